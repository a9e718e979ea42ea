/*
 * Measures how long a piece of work takes and how far the resident set climbs while it runs, from
 * Linux's accounting of the process. measurePeak resets the kernel's peak, reads the present
 * resident set, runs the work and subtracts that reading from the new peak. inChild runs
 * measurePeak in a forked child and sends the Peak back through a pipe as raw bytes. ofProgram
 * forks, redirects output to a log, resets the peak and execs the program, then reads the child's
 * whole peak (ru_maxrss) from wait4. inChild and ofProgram report riseKB -1 for a run that failed
 * or could not be measured.
 */
#include "PeakMemory.h"

#include <QElapsedTimer>
#include <QFile>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace quorvel::bench {

namespace {

// The resident set now ("VmRSS:"), and its peak since the last reset
// ("VmHWM:"), in KB.
long long statusKB(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // Each status line is the field name followed by whitespace, the number and a unit. For
    // "VmHWM:\t  10240 kB" the rest is trimmed and split at spaces, giving 10240. A missing field
    // or an unreadable file gives -1.
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').first().toLongLong();
    return -1;
}

// Starts a new peak from the present resident set.
void resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

} // namespace

Peak measurePeak(const std::function<void()>& work)
{
    resetPeak();
    // This is read after the reset, so the rise and the peak start from the same resident set.
    const long long before = statusKB("VmRSS:");
    QElapsedTimer timer;
    timer.start();
    work();
    return {timer.nsecsElapsed(), statusKB("VmHWM:") - before};
}

Peak inChild(const std::function<bool()>& work)
{
    int channel[2];
    if (::pipe(channel) != 0)
        return {};
    const pid_t child = ::fork();
    if (child < 0)
        return {};
    if (child == 0) {
        ::close(channel[0]);
        bool ok = false;
        Peak peak = measurePeak([&] { ok = work(); });
        if (!ok)
            peak.riseKB = -1;
        // The write's result is ignored: a short or missing write reaches the parent as a short
        // read.
        [[maybe_unused]] const ssize_t n = ::write(channel[1], &peak, sizeof peak);
        ::_exit(0);
    }
    ::close(channel[1]);
    Peak peak;
    // A read of fewer bytes, including 0 when the child died before writing, leaves the default
    // Peak with riseKB -1.
    if (::read(channel[0], &peak, sizeof peak) != ssize_t(sizeof peak))
        peak = {};
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return peak;
}

Peak ofProgram(const QString& program, const QStringList& arguments, const QString& log)
{
    const QByteArray path = QFile::encodeName(program);
    const QByteArray logPath = QFile::encodeName(log);
    std::vector<QByteArray> words{path};
    for (const QString& argument : arguments)
        words.push_back(argument.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    QElapsedTimer timer;
    timer.start();
    const pid_t child = ::fork();
    if (child < 0)
        return {};
    if (child == 0) {
        // O_CLOEXEC closes only the original descriptor at exec. The dup2 copies on stdout and
        // stderr stay open for the program. Any failure here exits with 127, which the parent
        // turns into riseKB -1.
        const int out = ::open(logPath.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (out < 0 || ::dup2(out, STDOUT_FILENO) < 0 || ::dup2(out, STDERR_FILENO) < 0)
            ::_exit(127);
        // The kernel keeps the peak of the memory the child shares with
        // this process until it runs the program, and counts it as the
        // program's: it starts from what is resident now instead.
        const int clear = ::open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
        if (clear < 0 || ::write(clear, "5", 1) != 1)
            ::_exit(127);
        ::close(clear);
        ::execv(path.constData(), argv.data());
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    if (::wait4(child, &status, 0, &usage) != child)
        return {};
    Peak peak{timer.nsecsElapsed(), usage.ru_maxrss};
    // A killed child is not WIFEXITED, and a failed exec exits with 127, so both report -1.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        peak.riseKB = -1;
    return peak;
}

} // namespace quorvel::bench
