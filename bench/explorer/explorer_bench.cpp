// explorer_bench [--spans 1d,5y] [--series 4] [--budget-mb 256] [--dir D] [--keep]
// For each span: a job of two gauges at 1 Hz (system every 30 s) as a download leaves it, then
// in a process of its own the explorer's main view at 1600x600 offscreen and, in another, the
// floor: the same samples' min/max at 2^k-second levels in plain arrays, one stroke per pixel
// column with QPainter. Both run the same 40 pans and zooms from the full span; the median
// frame of each and the peak RSS are printed per span, and the last line sums up the longest.
#include "DEDataIndex.h"
#include "DEDataSourceJobSet.h"
#include "DECacheBudget.h"
#include "DEJobSetView.h"
#include "JobTree.h"
#include "StartupRegistrations.h"

#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QElapsedTimer>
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
#include <vector>

namespace
{
constexpr int Width = 1600;
constexpr int Height = 600;
constexpr int Frames = 40;
const QDate FirstDay(2020, 1, 1);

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

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

int measureExplorer(const QString &job, int days, qint64 budgetMb)
{
    runStartupRegistrations();
    DECacheBudget::instance().setBudgetBytes(budgetMb * 1024 * 1024);
    DEDataSourceJobSet source(nullptr, false);
    source.initialize(job, FirstDay, FirstDay.addDays(days - 1));
    while (!source.isInitialized()) {
        source.initializeTimer();
        for (DEDataIndex *index : source.indexes())
            if (!index->isReady() && index->state() != DEDataIndex::Idle)
                index->stateTimer();
    }
    DEJobSetView view;
    view.resize(Width, Height);
    view.setSource(&source);
    view.sourceInitializeComplete();
    view.buildDisplaySet(0x3);
    QImage image(Width, Height, QImage::Format_ARGB32_Premultiplied);
    std::vector<double> frames;
    for (const auto &[start, end] : script(source.startTime(), source.endTime())) {
        view.setViewWidth(int(end - start), false);
        view.centerOnTime(start + (end - start) / 2);
        QElapsedTimer timer;
        timer.start();
        view.render(&image);
        frames.push_back(timer.nsecsElapsed() / 1e6);
    }
    int curve = 0;
    const QRgb background = image.pixel(Width - 1, 0);
    for (int y = 0; y < Height; ++y)
        for (int x = view.axisWidth(); x < Width; ++x)
            curve += image.pixel(x, y) != background;
    std::printf("frame_ms=%.3f rss_mb=%.1f curve_pixels=%d series=%d\n", median(frames), peakRssMb(), curve,
                int(view.selectedMnemonics().size()));
    return 0;
}

// Minimal reader of the calculated files: (time, pressure, temperature) per record.
struct Series {
    std::vector<quint32> times;
    std::vector<float> values;
};

void readCalc(const QString &path, Series &pressure, Series &temperature)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QByteArray data = file.readAll();
    const char *d = data.constData();
    auto u32 = [d](qsizetype at) { quint32 v; std::memcpy(&v, d + at, 4); return v; };
    quint32 now = u32(4);
    const qsizetype header = u32(8);
    const int types = int(u32(76));
    int calcId = -1, length = 0;
    for (int t = 0; t < types; ++t) {
        const qsizetype base = 80 + 1024 * qsizetype(t);
        if (std::strncmp(d + base, "Calc", 5) == 0) {
            calcId = quint8(d[base + 31]);
            length = quint8(d[base + 32]);
        }
    }
    for (qsizetype pos = header; pos < data.size();) {
        const int id = quint8(d[pos]);
        if (id == 1) { now = u32(pos + 1); pos += 5; continue; }
        if (id == 2) { now += qint8(d[pos + 1]); pos += 2; continue; }
        if (id == 3) { qint16 s; std::memcpy(&s, d + pos + 1, 2); now += s; pos += 3; continue; }
        if (id != calcId || pos + length > data.size())
            break;
        float p, t;
        std::memcpy(&p, d + pos + 1, 4);
        std::memcpy(&t, d + pos + 5, 4);
        pressure.times.push_back(now);
        pressure.values.push_back(p);
        temperature.times.push_back(now);
        temperature.values.push_back(t);
        pos += length;
    }
}

// Min/max of 2^k-second buckets (k = 0..31 while buckets remain), each level over the last.
struct Pyramid {
    quint32 start = 0;
    std::vector<std::vector<float>> minimum, maximum;
    void build(const Series &s)
    {
        if (s.times.empty())
            return;
        start = s.times.front();
        const size_t n = s.times.back() - start + 1;
        minimum.assign(1, std::vector<float>(n, NAN));
        maximum.assign(1, std::vector<float>(n, NAN));
        for (size_t i = 0; i < s.times.size(); ++i) {
            const size_t at = s.times[i] - start;
            minimum[0][at] = std::isnan(minimum[0][at]) ? s.values[i] : std::min(minimum[0][at], s.values[i]);
            maximum[0][at] = std::isnan(maximum[0][at]) ? s.values[i] : std::max(maximum[0][at], s.values[i]);
        }
        while (minimum.back().size() > 1) {
            const auto &lo = minimum.back(), &hi = maximum.back();
            std::vector<float> a((lo.size() + 1) / 2), b((lo.size() + 1) / 2);
            for (size_t i = 0; i < a.size(); ++i) {
                const float l2 = 2 * i + 1 < lo.size() ? lo[2 * i + 1] : NAN;
                const float h2 = 2 * i + 1 < hi.size() ? hi[2 * i + 1] : NAN;
                a[i] = std::fmin(lo[2 * i], l2);
                b[i] = std::fmax(hi[2 * i], h2);
            }
            minimum.push_back(std::move(a));
            maximum.push_back(std::move(b));
        }
    }
};

int measureFloor(const QString &job, int days)
{
    std::vector<Series> series(4);
    for (int d = 0; d < days; ++d) {
        const QString day = FirstDay.addDays(d).toString(Qt::ISODate);
        for (int g = 0; g < 2; ++g)
            readCalc(QStringLiteral("%1/gauges/%2/slt1_adr%3/calcData.gdf").arg(job, day).arg(g + 1), series[2 * g],
                     series[2 * g + 1]);
    }
    std::vector<Pyramid> pyramids(series.size());
    quint32 start = 0xFFFFFFFF, end = 0;
    for (size_t i = 0; i < series.size(); ++i) {
        pyramids[i].build(series[i]);
        if (!series[i].times.empty()) {
            start = std::min(start, series[i].times.front());
            end = std::max(end, series[i].times.back());
        }
    }
    QImage image(Width, Height, QImage::Format_ARGB32_Premultiplied);
    std::vector<double> frames;
    for (const auto &[from, to] : script(start, end)) {
        QElapsedTimer timer;
        timer.start();
        image.fill(Qt::black);
        QPainter painter(&image);
        const double perColumn = double(to - from) / Width;
        int level = 0;
        while ((1u << (level + 1)) <= perColumn / 16.0 && level < 30)
            ++level;
        for (size_t i = 0; i < pyramids.size(); ++i) {
            const Pyramid &p = pyramids[i];
            if (p.minimum.empty() || level >= int(p.minimum.size()))
                continue;
            const auto &lo = p.minimum[level], &hi = p.maximum[level];
            float top = -INFINITY, bottom = INFINITY;
            std::vector<float> cmin(Width, INFINITY), cmax(Width, -INFINITY);
            const qint64 first = std::max<qint64>(0, (qint64(from) - p.start) >> level);
            const qint64 last = std::min<qint64>(qint64(lo.size()) - 1, (qint64(to) - p.start) >> level);
            for (qint64 b = first; b <= last; ++b) {
                if (std::isnan(lo[b]))
                    continue;
                const int column = int((double(p.start + (quint64(b) << level)) - from) / perColumn);
                if (column < 0 || column >= Width)
                    continue;
                cmin[column] = std::min(cmin[column], lo[b]);
                cmax[column] = std::max(cmax[column], hi[b]);
                top = std::max(top, hi[b]);
                bottom = std::min(bottom, lo[b]);
            }
            painter.setPen(QColor::fromHsv(int(i) * 70, 200, 255));
            const double scale = top > bottom ? (Height - 1) / double(top - bottom) : 0;
            for (int x = 0; x < Width; ++x)
                if (cmin[x] <= cmax[x])
                    painter.drawLine(x, int((top - cmax[x]) * scale), x, int((top - cmin[x]) * scale));
        }
        painter.end();
        frames.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::printf("frame_ms=%.3f rss_mb=%.1f\n", median(frames), peakRssMb());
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
} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("TZ", "UTC");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.value(1) == QLatin1String("--measure-explorer"))
        return measureExplorer(args.value(2), args.value(3).toInt(), args.value(4).toLongLong());
    if (args.value(1) == QLatin1String("--measure-floor"))
        return measureFloor(args.value(2), args.value(3).toInt());

    QStringList spans{QStringLiteral("1d"), QStringLiteral("5y")};
    qint64 budgetMb = 256;
    QString dir;
    bool keep = false;
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--spans") && i + 1 < args.size())
            spans = args[++i].split(',');
        else if (args[i] == QLatin1String("--series") && i + 1 < args.size())
            ++i; // two gauges' pressure and temperature
        else if (args[i] == QLatin1String("--budget-mb") && i + 1 < args.size())
            budgetMb = args[++i].toLongLong();
        else if (args[i] == QLatin1String("--dir") && i + 1 < args.size())
            dir = args[++i];
        else if (args[i] == QLatin1String("--keep"))
            keep = true;
    }
    QTemporaryDir temporary;
    if (dir.isEmpty())
        dir = temporary.path();
    temporary.setAutoRemove(!keep);
    QMap<QString, QString> last, lastFloor;
    double rssShort = 0;
    for (const QString &span : spans) {
        const int days = spanDays(span);
        JobTreeSpec spec;
        spec.job = QStringLiteral("bench%1").arg(span);
        spec.firstDay = FirstDay;
        spec.days = days;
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
        const auto explorer = runChild(QStringList{QStringLiteral("--measure-explorer")} + daysArg +
                                       QStringList{QString::number(budgetMb)});
        const auto floor = runChild(QStringList{QStringLiteral("--measure-floor")} + daysArg);
        const double ratio = floor.value("frame_ms").toDouble() / std::max(1e-6, explorer.value("frame_ms").toDouble());
        std::printf("span %s: explorer %s ms (rss %s MB), floor %s ms (rss %s MB), speed ratio %.2f\n",
                    qPrintable(span), qPrintable(explorer.value("frame_ms")), qPrintable(explorer.value("rss_mb")),
                    qPrintable(floor.value("frame_ms")), qPrintable(floor.value("rss_mb")), ratio);
        if (rssShort == 0)
            rssShort = explorer.value("rss_mb").toDouble();
        last = explorer;
        lastFloor = floor;
    }
    const double ratio = lastFloor.value("frame_ms").toDouble() / std::max(1e-6, last.value("frame_ms").toDouble());
    std::printf("speed_ratio=%.2f explorer_ms=%s floor_ms=%s rss_short_mb=%.1f rss_long_mb=%s budget_mb=%lld "
                "curve_pixels=%s\n",
                ratio, qPrintable(last.value("frame_ms")), qPrintable(lastFloor.value("frame_ms")), rssShort,
                qPrintable(last.value("rss_mb")), budgetMb, qPrintable(last.value("curve_pixels")));
    return 0;
}
