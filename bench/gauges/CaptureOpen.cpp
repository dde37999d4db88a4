// The diagnostic tool (shown, 1280 x 768, offscreen) opening a 200,000-sample capture (800 KB
// of samples, without and with decoder events), Decode all over ten of them, and the
// correlation tool loading it: the time until the capture is shown and painted, and the
// longest stretch the GUI thread went without turning its event loop meanwhile (target: no
// stretch over 50 ms; the window answers in between).
#include "CaptureOpen.h"

#include "UserPrompt.h"
#include "wgtCorrelationDecoder.h"
#include "wgtDiagnosticAnalysis.h"
#include "wgtGraph.h"

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtCore/QtEndian>
#include <QtWidgets/QApplication>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace
{
constexpr int Samples = 200000;
constexpr int Runs = 5;
constexpr double TargetMs = 50.0;

// A versioned capture: header, line samples of a current between two levels, and with
// events the decoder's marks as dense as in the unit's captures (a bit every 50 samples): a
// frame start, then the bits and a character every 11 bits (4,300 events).
QByteArray capture(bool withEvents)
{
    QByteArray file(20 + 4 * Samples, '\0');
    qToLittleEndian<qint32>(-1, file.data());
    qToLittleEndian<qint32>(1, file.data() + 4);
    qToLittleEndian<qint32>(Samples, file.data() + 8);
    qToLittleEndian<qint32>(0, file.data() + 12);
    qToLittleEndian<qint32>(1000, file.data() + 16);
    for (int i = 0; i < Samples; ++i)
        qToLittleEndian<quint32>(quint32((i / 40) % 2 ? 1400 : 1000) << 16 | quint32(1500 + i % 7),
                                 file.data() + 20 + 4 * i);
    const auto event = [&](qint32 type, qint32 start, qint32 end, const QByteArray &text) {
        char head[16];
        qToLittleEndian<qint32>(type, head);
        qToLittleEndian<qint32>(start, head + 4);
        qToLittleEndian<qint32>(end, head + 8);
        qToLittleEndian<qint32>(qint32(text.size()), head + 12);
        file += QByteArray(head, 16) + text;
    };
    if (!withEvents)
        return file;
    event(2, 1000, -1, QByteArray());
    for (int at = 1050, bit = 0; at < 1000 + Samples; at += 50, ++bit) {
        event(16 + bit % 2, at, -1, QByteArray());
        if (bit % 11 == 10)
            event(18, at - 550, at, "A");
    }
    return file;
}

// The longest time between two turns of the event loop from start() until done() holds
// (done includes the paint of what was shown).
struct Stretch {
    double longestMs = 0;
    double totalMs = 0;
};

Stretch runUntil(const std::function<bool()> &done, const std::function<void()> &start)
{
    Stretch stretch;
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    QTimer turn;
    turn.setInterval(0);
    QObject::connect(&turn, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        stretch.longestMs = std::max(stretch.longestMs, double(now - last) / 1e6);
        last = now;
    });
    turn.start();
    start();
    // The call itself is a stretch of the GUI thread too.
    stretch.longestMs = std::max(stretch.longestMs, double(clock.nsecsElapsed()) / 1e6);
    last = clock.nsecsElapsed();
    while (!done() && clock.elapsed() < 120000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    stretch.totalMs = double(clock.nsecsElapsed()) / 1e6;
    return stretch;
}

// Every graph of the window has drawn the picture of what it holds.
bool graphsPainted(const QWidget &window)
{
    for (const wgtGraph *graph : window.findChildren<wgtGraph *>())
        if (!graph->pictureComplete())
            return false;
    return true;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

void report(const char *what, const std::vector<Stretch> &runs)
{
    std::vector<double> longest, total;
    for (const Stretch &s : runs) {
        longest.push_back(s.longestMs);
        total.push_back(s.totalMs);
    }
    const double worst = *std::max_element(longest.begin(), longest.end());
    std::printf("%-34s %10.1f %14.1f %14.1f  target <= %.0f ms: %s\n", what, median(total), median(longest),
                worst, TargetMs, worst <= TargetMs ? "met" : "NOT met");
}

// Opens and decodes the captures of one kind; 0 when it ran.
int openAndDecode(bool withEvents)
{
    QTemporaryDir job;
    const QString folder = job.path() + QStringLiteral("/diagnostics");
    const QByteArray bytes = capture(withEvents);
    QStringList paths;
    for (int i = 0; i < 10; ++i) {
        const QString path = QStringLiteral("%1/gauge/slt2_adr33_diagnostic-%2.rec").arg(folder).arg(i);
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
            std::printf("capture open: cannot write %s\n", qPrintable(path));
            return 1;
        }
        paths << path;
    }
    const QString first = folder + QStringLiteral("/slt2_adr33_diagnostic-0.rec");
    QFile::copy(paths.first(), first);

    UserPrompt::Script quiet; // no box waits for a click
    wgtDiagnosticAnalysis tool;
    const auto painted = [&tool] { return graphsPainted(tool); };
    tool.resize(1280, 768);
    tool.show();
    std::printf("%s (%lld bytes)\n", withEvents ? "capture with 4,300 events" : "capture of samples only",
                qint64(bytes.size()));
    std::vector<Stretch> opens;
    for (int run = 0; run < Runs; ++run) {
        tool.openDiagnosticFile(QString()); // forget the last one
        while (tool.loadingCapture())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        opens.push_back(
            runUntil([&] { return !tool.loadingCapture() && tool.points().size() == Samples && painted(); },
                     [&] { tool.openDiagnosticFile(paths.at(run)); }));
    }
    report("  open and show", opens);

    std::vector<Stretch> decodes;
    for (int run = 0; run < Runs; ++run) {
        tool.openDiagnosticFile(first);
        while (tool.loadingCapture())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        decodes.push_back(runUntil([&] { return !tool.decodingAll() && painted(); },
                                   [&] { tool.on_btnDecodeAllDiagnostics_clicked(); }));
    }
    report("  Decode all over ten", decodes);
    return 0;
}
// The correlation tool loading the capture: read, parsed and correlated on a worker.
int correlationLoad(bool withEvents)
{
    QTemporaryDir folder;
    const QString path = folder.path() + QStringLiteral("/slt2_adr33_diagnostic-0.rec");
    const QByteArray bytes = capture(withEvents);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return 1;
    file.close();
    wgtCorrelationDecoder tool;
    tool.resize(1280, 768);
    tool.show();
    std::vector<Stretch> loads;
    for (int run = 0; run < Runs; ++run) {
        bool loaded = false;
        const QMetaObject::Connection c = QObject::connect(&tool, &wgtCorrelationDecoder::captureLoaded,
                                                           [&](const QString &, bool ok) { loaded = ok; });
        loads.push_back(runUntil([&] { return loaded && tool.rawLength() == Samples && graphsPainted(tool); },
                                 [&] { tool.loadCapture(path); }));
        QObject::disconnect(c);
    }
    report("  correlation tool load", loads);
    return 0;
}
} // namespace

int captureOpen()
{
    std::printf("%-34s %10s %14s %14s\n", "diagnostic tool, 200,000 samples", "total (ms)", "longest (ms)",
                "worst (ms)");
    for (const bool withEvents : {false, true})
        if (openAndDecode(withEvents) != 0 || correlationLoad(withEvents) != 0)
            return 1;
    return 0;
}
