#pragma once

// The peak memory of installing one book whose pages are all at the length
// bound, beside the peak of inserting the same pages bare (their text and
// normal form, the full-text rows) into a store of its own. Each is measured
// in a child process of its own, as the rise of its resident set at its peak.
//
// Then the same book package installed by this build's executable
// (`quorvel --dist-install`) and, when one is named, by another build's, each
// in a process of its own taking turns, beside each build's install of a
// book of one short page (what the process holds whatever the book): the
// peak resident set of each, as the kernel accounts it to the child. A build
// trusts only releases signed with its own key; each executable's is read
// from the signing folder of its build (the key files can be named instead).

#include <QString>

namespace quorvel::bench {

struct LongPagesRun {
    int pages = 0;
    int rounds = 1;
    QString quorvel;  // this build's executable
    QString key;      // the secret key its releases are signed with
    QString vs;       // another build's executable, or none
    QString vsKey;
};

// Prints the peaks and the installs' times; 0, or 1 when an install failed.
int longPagesPeak(const LongPagesRun& run);

// The secret key a build's sample release is signed with, beside its executable.
QString buildSigningKey(const QString& quorvel);

} // namespace quorvel::bench
