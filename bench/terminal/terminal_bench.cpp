// terminal_bench: bytes per second through TermVT100 into an 80x24 console, against libvterm
// on the same bytes in the same run. The corpus is captured in a pseudo-terminal at start:
// `seq 1 200000`, a coloured `ls -lR` and, when vttest is installed, vttest's first screens.
#include "Console.h"
#include "VTermReference.h"

#include <QtCore/QByteArray>
#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>

#include <cstdio>

namespace
{
// Returns what the helper script wrote within 5 minutes. If it can't be started the result is
// empty, which main reports as a capture that is too short.
QByteArray capture(const QString &keys, const QStringList &command)
{
    QProcess p;
    p.setWorkingDirectory(QStringLiteral("/tmp"));
    p.start(QStringLiteral("python3"), QStringList{QStringLiteral(CAPTURE_PTY_SCRIPT), keys} + command);
    p.waitForFinished(300000);
    return p.readAllStandardOutput();
}

// Best of a few passes, in bytes per second.
template <typename Feed> double rate(const QByteArray &bytes, Feed feed)
{
    double best = 0;
    for (int pass = 0; pass < 5; ++pass) {
        QElapsedTimer clock;
        clock.start();
        feed();
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        // Skips a pass too short for the clock to measure, which would otherwise divide by zero.
        if (seconds > 0)
            best = std::max(best, double(bytes.size()) / seconds);
    }
    return best;
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    struct Corpus {
        const char *name;
        QByteArray bytes;
    };
    std::vector<Corpus> corpora;
    // Each corpus is captured once, before any timing, so both terminals get identical bytes.
    corpora.push_back({"seq 1 200000", capture({}, {"sh", "-c", "seq 1 200000"})});
    corpora.push_back(
        {"ls -lR coloured",
         capture({}, {"sh", "-c", "ls -lR --color=always /usr/share/doc /usr/include | head -60000"})});
    if (!QStandardPaths::findExecutable(QStringLiteral("vttest")).isEmpty())
        corpora.push_back({"vttest menus 1-2", capture(QStringLiteral("--vttest"), {"1", "2"})});
    std::printf("%-20s %12s %14s %14s %8s\n", "corpus", "bytes", "console B/s", "libvterm B/s", "ratio");
    for (const Corpus &c : corpora) {
        // A failed or tiny capture would give meaningless rates, so it is reported and the next
        // corpus still runs.
        if (c.bytes.size() < 4096) {
            std::printf("%-20s (capture too short: %lld bytes)\n", c.name,
                        static_cast<long long>(c.bytes.size()));
            continue;
        }
        // Every pass builds a new console, so no state carries over; the construction is timed on
        // both sides.
        const double ours = rate(c.bytes, [&] {
            Console::Console console;
            console.resize(80, 24);
            for (qsizetype at = 0; at < c.bytes.size(); at += 4096)
                console.pipeDataIn(c.bytes.mid(at, 4096));
        });
        const double theirs = rate(c.bytes, [&] {
            VTermReference ref(80, 24);
            // The last piece is cut by hand because a raw pointer has no bounds: 10,000 bytes go
            // in as 4096, 4096 and 1808. For the console, mid() does the same.
            for (qsizetype at = 0; at < c.bytes.size(); at += 4096)
                ref.write(c.bytes.constData() + at, size_t(std::min<qsizetype>(4096, c.bytes.size() - at)));
        });
        // A ratio above 1 means that the console is faster than libvterm.
        std::printf("%-20s %12lld %14.0f %14.0f %7.2fx\n", c.name, static_cast<long long>(c.bytes.size()),
                    ours, theirs, theirs > 0 ? ours / theirs : 0.0);
    }
    return 0;
}
