// Ports for the programs a test or a demo starts, claimed so that no other test or demo on
// this machine is handed the same one between the choice and the program's own bind.
#pragma once

#include <QList>
#include <QString>

namespace PortClaim
{

// The shared folder of claim files: one file per port, claimed by an exclusive lock.
QString claimFolder();

// The ports a claim chooses from: those below and above the kernel's ephemeral range, which no
// bind to port 0 and no outgoing connection is ever handed, as [first, last] pairs.
struct Range {
    int first;
    int last;
};
QList<Range> candidateRanges();

// Claims a port of the ranges for the rest of this process: its file in the folder locked, and
// the port bound once right now over TCP (and UDP when asked) on every address. 0 when every
// port tried was claimed or in use.
int claim(const QList<Range> &ranges, bool withUdp, const QString &folder = claimFolder());

} // namespace PortClaim
