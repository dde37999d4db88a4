// explorer_bench [--spans 1d,1y,5y] [--gauges 4] [--budget-mb 256] [--dir D]
// For each span: a job of four gauges at 1 Hz (system every 30 s) as a download leaves it. First
// a plain read of its data files (every record, nothing kept; again after the opening without an
// index, which the build is held against); then, in a process of its own,
// the explorer's main view at 1600x600 offscreen opening the job without an index (the index and
// summary files are removed first and built by the opening), to its first frame and over 40
// scripted pans and zooms; then the same in another process with the index present (warm).
// Each gives the time to the first frame, the frames' p50 and p95 (from the window's change to
// the paint of its frame, read on the view's worker), the longest single piece of GUI-thread
// work (scan slice, index slice, paint, or taking in a frame), the peak RSS and the opening's
// time to its index. The floor, in a further process, runs the same windows as a plain
// min/max-per-column pass over the stored buckets, holding none of the span's samples. The job's
// data and summary bytes on disk follow; the last line states the targets.
#include "DECacheBudget.h"
#include "DEDataIndex.h"
#include "DEDataSourceJobSet.h"
#include "DEJobSetView.h"
#include "DESummaryFile.h"
#include "DataFile.h"
#include "DataFileRecord.h"
#include "JobTree.h"
#include "StartupRegistrations.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimeZone>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

namespace
{
constexpr int Width = 1600;
constexpr int Height = 600;
constexpr int Frames = 40;
const QDate FirstDay(2020, 1, 1);

double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// The GUI thread's CPU time of each event it handles, from the outermost delivery: while the
// bench waits for a frame the event loop also runs the index slices, each a piece of its own.
class PieceTimingApplication : public QApplication
{
public:
    using QApplication::QApplication;
    double longestPieceMs = 0;
    bool notify(QObject *receiver, QEvent *event) override
    {
        if (m_depth > 0)
            return QApplication::notify(receiver, event);
        ++m_depth;
        const double began = threadCpuMs();
        const bool handled = QApplication::notify(receiver, event);
        longestPieceMs = std::max(longestPieceMs, threadCpuMs() - began);
        --m_depth;
        return handled;
    }

private:
    int m_depth = 0;
};

double peakRssMb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

int spanDays(const QString &text)
{
    const int n = text.left(text.size() - 1).toInt();
    return text.endsWith('y') ? n * 365 : n;
}

// The windows both sides draw: from the full span, zooms in and out and pans.
std::vector<std::pair<quint32, quint32>> script(quint32 start, quint32 end)
{
    std::vector<std::pair<quint32, quint32>> windows;
    const double span = double(end - start);
    double width = span, centre = start + span / 2;
    for (int i = 0; i < Frames; ++i) {
        if (i % 4 == 1)
            width = std::max(600.0, width / 7.0);
        else if (i % 4 == 3)
            width = std::min(span, width * 3.0);
        else
            centre += (i % 8 < 4 ? 0.37 : -0.29) * width;
        centre = std::clamp(centre, start + width / 2, end - width / 2);
        windows.push_back({quint32(centre - width / 2), quint32(centre + width / 2)});
    }
    return windows;
}

double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

// Runs the job set's scan and indexing on the event loop, as the desktop does, until the view
// may open; with gap, the longest single piece of GUI-thread work meanwhile; with listed, the
// milliseconds until the folders were listed and the indexing began.
void scanJob(DEDataSourceJobSet &source, const QString &job, int days, double *gap, double *listed = nullptr)
{
    QElapsedTimer sinceStart;
    sinceStart.start();
    auto *app = static_cast<PieceTimingApplication *>(QCoreApplication::instance());
    app->longestPieceMs = 0;
    const QMetaObject::Connection noted = QObject::connect(&source, &DEDataSourceJobSet::stateChanged, [&] {
        if (listed && *listed <= 0 && source.state() >= 700)
            *listed = sinceStart.nsecsElapsed() / 1e6;
    });
    source.initialize(job, FirstDay, FirstDay.addDays(days - 1));
    while (!source.isInitialized())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    QObject::disconnect(noted);
    if (gap)
        *gap = std::max(*gap, app->longestPieceMs);
}

// After the view opened: runs the indexing still going on to its end.
void finishIndexing(DEDataSourceJobSet &source, double *gap)
{
    auto *app = static_cast<PieceTimingApplication *>(QCoreApplication::instance());
    app->longestPieceMs = 0;
    while (source.state() != 1000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    QCoreApplication::processEvents();
    *gap = std::max(*gap, app->longestPieceMs);
}

// The job's data files under its data folders (not its indexes).
QStringList dataFiles(const QString &job)
{
    QStringList files;
    for (const char *folder :
         {"gauges", "gaugecards", "inputs", "chargewatch", "wireless", "tarvix", "system"}) {
        QDirIterator it(job + '/' + QLatin1String(folder), {QStringLiteral("*.gdf")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            files.append(it.next());
    }
    return files;
}

qint64 bytesOf(const QStringList &files)
{
    qint64 total = 0;
    for (const QString &file : files)
        total += QFileInfo(file).size();
    return total;
}

// A plain pass over every record of the job's data files.
int measureRead(const QString &job)
{
    QElapsedTimer timer;
    timer.start();
    const QStringList files = dataFiles(job);
    QByteArray buffer(1 << 16, Qt::Uninitialized);
    qint64 records = 0;
    for (const QString &path : files) {
        DataFile file(QStringLiteral("explorer_bench"));
        if (!file.openForReading(path, 8192))
            continue;
        file.seekToFirstRecord();
        DataFileRecord::Type id;
        while (file.readRecord(buffer.data(), int(buffer.size()), id) >= 0)
            ++records;
        file.close();
    }
    std::printf("read_ms=%.1f files=%d records=%lld\n", timer.nsecsElapsed() / 1e6, int(files.size()),
                records);
    return 0;
}

int measureExplorer(const QString &job, int days, qint64 budgetMb, bool withoutIndex)
{
    runStartupRegistrations();
    // The desktop draws text long before it opens a job: the font engine's start-up (tens of
    // milliseconds, once per process) is not the opening's.
    {
        QImage text(200, 40, QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&text);
        painter.drawText(text.rect(), Qt::AlignCenter,
                         QStringLiteral("Scanning gauge data 0.123 2020-01-01"));
    }
    if (withoutIndex)
        QDir(job + QStringLiteral("/indexes")).removeRecursively();
    DECacheBudget::instance().setBudgetBytes(budgetMb * 1024 * 1024);
    QElapsedTimer sinceStart;
    sinceStart.start();
    double scanGap = 0, paintGap = 0, takeGap = 0;
    auto owned = std::make_unique<DEDataSourceJobSet>(nullptr, false);
    DEDataSourceJobSet &source = *owned;
    const double cpuAtStart = threadCpuMs();
    double listed = 0;
    scanJob(source, job, days, &scanGap, &listed);
    const double scanned = sinceStart.nsecsElapsed() / 1e6;
    const double scanCpu = threadCpuMs() - cpuAtStart;
    DEJobSetView view;
    view.resize(Width, Height);
    view.setSource(&source);
    view.sourceInitializeComplete();
    view.buildDisplaySet(0x3);
    QImage image(Width, Height, QImage::Format_ARGB32_Premultiplied);
    // One frame: the paint that asks for it (drawing the last frame meanwhile), the wait for the
    // worker's answer, and the paint of the answer. Each paint is one piece of GUI-thread work;
    // so is each event handled while it waits (taking in the answer, an index slice).
    auto frame = [&] {
        QElapsedTimer timer;
        timer.start();
        auto paint = [&] {
            QElapsedTimer piece;
            piece.start();
            view.render(&image);
            paintGap = std::max(paintGap, piece.nsecsElapsed() / 1e6);
        };
        paint();
        if (view.framePending()) {
            QEventLoop wait;
            QObject::connect(&view, &DEJobSetView::frameArrived, &wait, &QEventLoop::quit);
            auto *app = static_cast<PieceTimingApplication *>(QCoreApplication::instance());
            app->longestPieceMs = 0;
            wait.exec();
            takeGap = std::max(takeGap, app->longestPieceMs);
            paint();
        }
        return timer.nsecsElapsed() / 1e6;
    };
    const bool complete = source.state() == 1000;
    frame();
    const double first = sinceStart.nsecsElapsed() / 1e6;
    // A view that opened before every month was indexed: the rest hands over now, each piece
    // timed like the scan's, and the pans and zooms below see the whole job.
    finishIndexing(source, &scanGap);
    const double indexed = complete ? scanned : sinceStart.nsecsElapsed() / 1e6;
    std::vector<double> frames;
    for (const auto &[start, end] : script(source.startTime(), source.endTime())) {
        view.setViewWidth(int(end - start), false);
        view.centerOnTime(start + (end - start) / 2);
        frames.push_back(frame());
    }
    // Closing the job: the source and its fragments go, on the GUI thread.
    view.setSource(nullptr);
    QElapsedTimer closing;
    closing.start();
    owned.reset();
    const double closeMs = closing.nsecsElapsed() / 1e6;
    int curve = 0;
    const QRgb background = image.pixel(Width - 1, 0);
    for (int y = 0; y < Height; ++y)
        for (int x = view.axisWidth(); x < Width; ++x)
            curve += image.pixel(x, y) != background;
    const double gap = std::max({scanGap, paintGap, takeGap, closeMs});
    const QFileInfoList sums =
        QDir(job + QStringLiteral("/indexes")).entryInfoList({QStringLiteral("*.sum")});
    qint64 summaryBytes = 0;
    for (const QFileInfo &sum : sums)
        summaryBytes += sum.size();
    std::printf("summary_bytes=%lld ", summaryBytes);
    // Each frame's time in the script's order, to find which windows are slow.
    QStringList each;
    for (const double f : frames)
        each.append(QString::number(f, 'f', 1));
    std::printf("frames_ms=%s ", qPrintable(each.join(',')));
    std::printf("listed_ms=%.1f indexed_ms=%.1f ", listed, indexed);
    std::printf("scan_ms=%.1f scan_cpu_ms=%.1f first_ms=%.1f p50_ms=%.3f p95_ms=%.3f gap_ms=%.1f "
                "scan_gap_ms=%.1f paint_gap_ms=%.1f "
                "take_gap_ms=%.1f close_ms=%.1f rss_mb=%.1f curve_pixels=%d series=%d\n",
                scanned, scanCpu, first, percentile(frames, 0.5), percentile(frames, 0.95), gap, scanGap,
                paintGap, takeGap, closeMs, peakRssMb(), curve, int(view.selectedMnemonics().size()));
    return 0;
}

// The floor: per frame a plain min/max-per-column pass over the stored buckets of the gauges'
// files (read from the summary files, nothing kept between frames), one stroke per column.
int measureFloor(const QString &job)
{
    struct Stored {
        quint32 dayStart;
        DEStoredSummary summary;
    };
    std::vector<Stored> files;
    QStringList mnemonics;
    quint32 start = 0xFFFFFFFF, end = 0;
    const QFileInfoList sums =
        QDir(job + QStringLiteral("/indexes")).entryInfoList({QStringLiteral("*.Gauge.*.sum")});
    for (const QFileInfo &info : sums) {
        QFile file(info.filePath());
        if (!file.open(QIODevice::ReadOnly) ||
            file.read(DESummaryFile::fileHead().size()) != DESummaryFile::fileHead())
            continue;
        QByteArray name;
        DEStoredSummary stored;
        while (!file.atEnd() && DESummaryFile::readDirectory(file, name, stored)) {
            // "gauges/yyyy-MM-dd/<channel>/calcData.gdf"
            const QDate day = QDate::fromString(QString::fromLatin1(name.mid(7, 10)), Qt::ISODate);
            if (!day.isValid() || !name.endsWith("calcData.gdf"))
                continue;
            const quint32 dayStart =
                quint32(QDateTime(day, QTime(0, 0), QTimeZone::utc()).toSecsSinceEpoch());
            start = std::min(start, dayStart);
            end = std::max(end, dayStart + 86399);
            for (auto it = stored.series.cbegin(); it != stored.series.cend(); ++it)
                if (!mnemonics.contains(it.key()))
                    mnemonics.append(it.key());
            files.push_back({dayStart, stored});
        }
    }
    QImage image(Width, Height, QImage::Format_ARGB32_Premultiplied);
    std::vector<double> frames;
    std::vector<float> cmin(Width), cmax(Width);
    for (const auto &[from, to] : script(start, end)) {
        QElapsedTimer timer;
        timer.start();
        image.fill(Qt::black);
        QPainter painter(&image);
        const double perColumn = double(to - from) / Width;
        const int level = std::clamp(int(std::floor(std::log2(std::max(1.0, perColumn / 4.0)))),
                                     DESummaryFile::FinestLevel, 31);
        for (int m = 0; m < mnemonics.size(); ++m) {
            std::fill(cmin.begin(), cmin.end(), INFINITY);
            std::fill(cmax.begin(), cmax.end(), -INFINITY);
            float top = -INFINITY, bottom = INFINITY;
            for (const Stored &f : files) {
                if (f.dayStart > to || f.dayStart + 86399 < from)
                    continue;
                const DEStoredSummary::Level *stored = f.summary.levelFor(mnemonics[m], level);
                DESummarySeries buckets;
                if (!stored || !DESummaryFile::readLevel(f.summary, *stored, buckets))
                    continue;
                for (const DESummaryBucket &b : buckets.buckets) {
                    if (b.firstTime < from || b.firstTime > to)
                        continue;
                    const int column = std::min(Width - 1, int((b.firstTime - from) / perColumn));
                    cmin[column] = std::min(cmin[column], b.minimum);
                    cmax[column] = std::max(cmax[column], b.maximum);
                    top = std::max(top, b.maximum);
                    bottom = std::min(bottom, b.minimum);
                }
            }
            painter.setPen(QColor::fromHsv(m * 40 % 360, 200, 255));
            const double scale = top > bottom ? (Height - 1) / double(top - bottom) : 0;
            for (int x = 0; x < Width; ++x)
                if (cmin[x] <= cmax[x])
                    painter.drawLine(x, int((top - cmax[x]) * scale), x, int((top - cmin[x]) * scale) + 1);
        }
        painter.end();
        frames.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::printf("p50_ms=%.3f p95_ms=%.3f rss_mb=%.1f files=%d\n", percentile(frames, 0.5),
                percentile(frames, 0.95), peakRssMb(), int(files.size()));
    return 0;
}

QMap<QString, QString> runChild(const QStringList &arguments)
{
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), arguments);
    child.waitForFinished(-1);
    QMap<QString, QString> values;
    for (const QByteArray &word : child.readAllStandardOutput().simplified().split(' ')) {
        const int eq = word.indexOf('=');
        if (eq > 0)
            values.insert(QString::fromLatin1(word.left(eq)), QString::fromLatin1(word.mid(eq + 1)));
    }
    if (child.exitCode() != 0 || values.isEmpty())
        std::fprintf(stderr, "explorer_bench: %s failed: %s\n", qPrintable(arguments.join(' ')),
                     child.readAllStandardError().constData());
    return values;
}
void usage(FILE *to)
{
    std::fprintf(to, "usage: explorer_bench [--spans 1d,1y,5y] [--gauges 4] [--budget-mb 256] [--dir D]\n");
}

void printRow(const char *what, const QString &span, const QMap<QString, QString> &m,
              const QMap<QString, QString> &floor)
{
    const double ratio = floor.value("p50_ms").toDouble() / std::max(1e-6, m.value("p50_ms").toDouble());
    std::printf("%-5s %-8s %9s ms %7s ms %7s ms %7s ms %7s MB %9s ms %8s ms %8s ms %8.2fx\n",
                qPrintable(span), what, qPrintable(m.value("first_ms")), qPrintable(m.value("p50_ms")),
                qPrintable(m.value("p95_ms")), qPrintable(m.value("gap_ms")), qPrintable(m.value("rss_mb")),
                qPrintable(m.value("indexed_ms")), qPrintable(floor.value("p50_ms")),
                qPrintable(floor.value("p95_ms")), ratio);
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("TZ", "UTC");
    PieceTimingApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.value(1) == QLatin1String("--measure-read"))
        return measureRead(args.value(2));
    if (args.value(1) == QLatin1String("--measure-explorer"))
        return measureExplorer(args.value(2), args.value(3).toInt(), args.value(4).toLongLong(),
                               args.value(5) == QLatin1String("cold"));
    if (args.value(1) == QLatin1String("--measure-floor"))
        return measureFloor(args.value(2));

    QStringList spans{QStringLiteral("1d"), QStringLiteral("1y"), QStringLiteral("5y")};
    qint64 budgetMb = 256;
    int gauges = 4;
    QString dir;
    for (int i = 1; i < args.size(); ++i) {
        const bool valued = i + 1 < args.size();
        if (args[i] == QLatin1String("--help") || args[i] == QLatin1String("-h")) {
            usage(stdout);
            return 0;
        }
        if (args[i] == QLatin1String("--spans") && valued) {
            spans = args[++i].split(',');
            for (const QString &span : std::as_const(spans))
                if (spanDays(span) <= 0 || !(span.endsWith('d') || span.endsWith('y'))) {
                    std::fprintf(stderr, "explorer_bench: bad span \"%s\" (days as 30d, years as 5y)\n",
                                 qPrintable(span));
                    usage(stderr);
                    return 2;
                }
        } else if (args[i] == QLatin1String("--gauges") && valued) {
            gauges = std::max(1, args[++i].toInt());
        } else if (args[i] == QLatin1String("--budget-mb") && valued) {
            budgetMb = args[++i].toLongLong();
        } else if (args[i] == QLatin1String("--dir") && valued) {
            dir = args[++i];
        } else {
            std::fprintf(stderr, "explorer_bench: unknown option or missing value: %s\n",
                         qPrintable(args[i]));
            usage(stderr);
            return 2;
        }
    }
    // Without --dir the jobs go to a temporary folder; with it they stay there and later runs
    // reuse them (the 5-year job takes minutes to write).
    QTemporaryDir temporary;
    if (dir.isEmpty())
        dir = temporary.path();
    std::printf("%-5s %-8s %12s %10s %10s %10s %10s %12s %11s %11s %9s\n", "span", "index", "first frame",
                "p50", "p95", "gui gap", "peak rss", "to index", "floor p50", "floor p95", "vs floor");
    QMap<QString, QMap<QString, QString>> warmResults, coldResults;
    for (const QString &span : spans) {
        const int days = spanDays(span);
        JobTreeSpec spec;
        spec.job = QStringLiteral("bench%1g%2").arg(span).arg(gauges);
        spec.firstDay = FirstDay;
        spec.days = days;
        spec.gauges = gauges;
        spec.interval = 1;
        spec.systemInterval = 30;
        spec.wave = true;
        spec.extras = false;
        const QString job = dir + QStringLiteral("/SN_300/") + spec.job;
        QString error;
        if (!QDir(job).exists() && !writeLocalJobTree(spec, dir, QStringLiteral("300"), &error)) {
            std::fprintf(stderr, "explorer_bench: %s\n", qPrintable(error));
            return 1;
        }
        const QStringList daysArg{job, QString::number(days)};
        const QStringList explorerArgs = QStringList{QStringLiteral("--measure-explorer")} + daysArg +
                                         QStringList{QString::number(budgetMb)};
        // The read before the opening brings the files into the page cache as a download leaves
        // them; the one after it is what the build is held against.
        const auto firstRead = runChild({QStringLiteral("--measure-read"), job});
        const auto cold = runChild(explorerArgs + QStringList{QStringLiteral("cold")});
        const auto read = runChild({QStringLiteral("--measure-read"), job});
        const auto warm = runChild(explorerArgs);
        const auto floor = runChild(QStringList{QStringLiteral("--measure-floor"), job});
        printRow("none", span, cold, floor);
        printRow("present", span, warm, floor);
        const double dataBytes = double(bytesOf(dataFiles(job)));
        const double summaryBytes = warm.value("summary_bytes").toDouble();
        std::printf("      data %.1f MB in %s files, summaries %.1f MB (%.1f %% of the data); plain read of "
                    "the data %s ms "
                    "(%s ms the first time), index built in %s ms (%.2fx the read)\n",
                    dataBytes / 1e6, qPrintable(read.value("files")), summaryBytes / 1e6,
                    100.0 * summaryBytes / std::max(1.0, dataBytes), qPrintable(read.value("read_ms")),
                    qPrintable(firstRead.value("read_ms")), qPrintable(cold.value("indexed_ms")),
                    cold.value("indexed_ms").toDouble() / std::max(1e-6, read.value("read_ms").toDouble()));
        for (const auto *m : {&cold, &warm})
            std::printf("      %s: the view opens after %s ms, the index is complete after %s ms (first scan "
                        "done after %s ms; %s ms of GUI-thread CPU to the view); longest GUI-thread pieces: "
                        "scan or index slice %s ms, "
                        "paint %s ms, taking in a frame %s ms, closing the job %s ms\n",
                        m == &cold ? "no index" : "warm", qPrintable(m->value("scan_ms")),
                        qPrintable(m->value("indexed_ms")), qPrintable(m->value("listed_ms")),
                        qPrintable(m->value("scan_cpu_ms")), qPrintable(m->value("scan_gap_ms")),
                        qPrintable(m->value("paint_gap_ms")), qPrintable(m->value("take_gap_ms")),
                        qPrintable(m->value("close_ms")));
        std::fflush(stdout);
        warmResults.insert(span, warm);
        coldResults.insert(span, cold);
        coldResults[span].insert("read_ms", read.value("read_ms"));
        coldResults[span].insert("data_bytes", QString::number(dataBytes, 'f', 0));
    }
    // The targets, over the last span given and the first (the 1-day memory).
    const auto shortest = warmResults.value(spans.first());
    const auto longest = warmResults.value(spans.last());
    const auto longestCold = coldResults.value(spans.last());
    const double rssLimit = shortest.value("rss_mb").toDouble() + double(budgetMb) + 64.0;
    std::printf(
        "targets (%s, %lld MB): first frame %s ms (<= 300), p95 %s ms (<= 100), gui gap %s ms (<= 50), "
        "peak rss %s MB (<= %.0f)",
        qPrintable(spans.last()), budgetMb, qPrintable(longest.value("first_ms")),
        qPrintable(longest.value("p95_ms")), qPrintable(longest.value("gap_ms")),
        qPrintable(longest.value("rss_mb")), rssLimit);
    std::printf(
        "; without an index: gui gap %s ms (<= 50), peak rss %s MB (<= %.0f), index %.2fx the read (<= 2), "
        "summaries %.1f %% of the data (<= 25)",
        qPrintable(longestCold.value("gap_ms")), qPrintable(longestCold.value("rss_mb")), rssLimit,
        longestCold.value("indexed_ms").toDouble() / std::max(1e-6, longestCold.value("read_ms").toDouble()),
        100.0 * longest.value("summary_bytes").toDouble() /
            std::max(1.0, longestCold.value("data_bytes").toDouble()));
    if (warmResults.contains(QStringLiteral("1y")) && warmResults.contains(QStringLiteral("5y"))) {
        const auto &y1 = warmResults["1y"];
        const auto &y5 = warmResults["5y"];
        std::printf(", first frame 5y/1y %.2f (<= 2), frame 5y/1y %.2f (<= 1.5)",
                    y5.value("first_ms").toDouble() / std::max(1e-6, y1.value("first_ms").toDouble()),
                    y5.value("p50_ms").toDouble() / std::max(1e-6, y1.value("p50_ms").toDouble()));
    }
    std::printf("\n");
    return 0;
}
