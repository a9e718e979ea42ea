#pragma once

// The peak memory of a piece of work: the rise of the resident set at its
// peak over what the process held when the work began, with the work's time.
// Read from the kernel's accounting of the process (Linux only).

#include <QtGlobal>

#include <QStringList>

#include <functional>

namespace quorvel::bench {

struct Peak {
    qint64 nanoseconds = 0;
    long long riseKB = -1; // -1: the work failed or could not be measured

    double seconds() const { return double(nanoseconds) / 1e9; }
    double ms() const { return double(nanoseconds) / 1e6; }
};

// Runs `work` in this process, its peak started afresh from the present
// resident set.
Peak measurePeak(const std::function<void()>& work);

// Runs `work` in a child process of its own, so that memory this process
// holds or freed before does not hide the work's peak; riseKB is -1 when the
// work returned false or the child could not be started.
Peak inChild(const std::function<bool()>& work);

// Runs `program` with `arguments` as a child process, its output written to
// the file `log`, and reads its peak resident set from the kernel's account
// of the child once it has ended (ru_maxrss): the whole set at its peak, not
// a rise, so that another build's executable is measured as this one's is.
// riseKB is -1 when it could not be started or did not end with status 0.
Peak ofProgram(const QString& program, const QStringList& arguments, const QString& log);

} // namespace quorvel::bench
