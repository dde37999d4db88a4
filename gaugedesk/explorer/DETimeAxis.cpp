// Time axis ticks and labels.
#include "DETimeAxis.h"

#include <QtCore/QDateTime>

#include <algorithm>

namespace DETimeAxis
{

// Computes where a time axis gets its ticks, how each is drawn and what it says, all in local
// time. The zoom in pixels per second is first reduced to a level from -1 (no ticks) to 3 (hours
// labelled), which ticks uses to decide on labels while walking hour by hour. fillerTicks takes
// that result and adds labelled ticks at a finer or coarser step when fewer than two labels are in
// view. The functions keep no state between calls.
int level(double pixelsPerSecond)
{
    const double perDay = pixelsPerSecond * 86400.0;
    const double perSixHours = pixelsPerSecond * 21600.0;
    const double perHour = pixelsPerSecond * 3600.0;
    // Written as a negation so that NaN also ends here. As examples, 0.002 pixels per second gives
    // 172.8 per day but 43.2 per six hours, so level 1; 0.01 gives 216 per six hours and 36 per
    // hour, so level 2.
    if (!(perDay >= 15.0))
        return -1;
    if (perDay < 150.0)
        return 0;
    if (perSixHours < 100.0)
        return 1;
    if (perHour < 100.0)
        return 2;
    return 3;
}

QVector<DETimeTick> ticks(quint32 viewStart, quint32 viewEnd, double pixelsPerSecond, int axisWidth)
{
    QVector<DETimeTick> result;
    const int tickLevel = level(pixelsPerSecond);
    if (tickLevel < 0 || viewEnd <= viewStart)
        return result;
    const double perSixHours = pixelsPerSecond * 21600.0;
    const double perHour = pixelsPerSecond * 3600.0;

    const QDate startDay = QDateTime::fromSecsSinceEpoch(viewStart).date();
    // Starting from the local day rather than from viewStart puts the ticks on full hours; those
    // before viewStart get an x left of axisWidth.
    qint64 time = QDateTime(startDay, QTime(1, 0)).toSecsSinceEpoch();
    for (; time < qint64(viewEnd); time += 3600) {
        const QDateTime local = QDateTime::fromSecsSinceEpoch(time);
        // The steps are 3600 real seconds and the hour is read back from local time, so where
        // clocks jump from 02:00 to 03:00 the tick after 01:00 is 03:00.
        const int hour = local.time().hour();
        DETimeTick tick;
        tick.time = quint32(time);
        const double x = (double(time) - double(viewStart)) * pixelsPerSecond + axisWidth;
        // Converting a double beyond the range of int is undefined, hence the clamp first.
        tick.x = int(std::clamp(x, -1.0e6, 1.0e6));
        if (hour == 0) {
            tick.kind = DETimeTick::Midnight;
            tick.tickLength = 8;
            if (tickLevel >= 1)
                tick.label = local.toString(QStringLiteral("yyyy-MM-dd"));
            tick.lineWidth = perSixHours > 50.0 ? 3 : 1;
            tick.lineStyle = Qt::SolidLine;
        } else if (hour % 6 == 0) {
            tick.kind = DETimeTick::SixthHour;
            tick.tickLength = 5;
            if (tickLevel >= 2)
                tick.label = local.toString(QStringLiteral("hh"));
            // Lines follow the spacing and not the level; when too dense, the tick keeps the width
            // and style of a new DETimeTick.
            if (perSixHours > 50.0) {
                tick.lineWidth = perHour > 50.0 ? 2 : 1;
                tick.lineStyle = Qt::DashLine;
            }
        } else {
            tick.kind = DETimeTick::Hour;
            tick.tickLength = 3;
            if (tickLevel == 3)
                tick.label = local.toString(QStringLiteral("hh"));
            if (perHour > 50.0) {
                tick.lineWidth = 1;
                tick.lineStyle = Qt::DashDotDotLine;
            }
        }
        result.append(tick);
    }
    return result;
}

namespace
{
struct FillerStep {
    qint64 seconds; // 0: months
    int months;
    const char *format;
    int spacing; // pixels between labels
};

// Must stay ascending, as fillerTicks takes the first step that fits.
const FillerStep FillerSteps[] = {
    {1, 0, "hh:mm:ss", 90},
    {2, 0, "hh:mm:ss", 90},
    {5, 0, "hh:mm:ss", 90},
    {10, 0, "hh:mm:ss", 90},
    {15, 0, "hh:mm:ss", 90},
    {30, 0, "hh:mm:ss", 90},
    {60, 0, "hh:mm", 60},
    {120, 0, "hh:mm", 60},
    {300, 0, "hh:mm", 60},
    {600, 0, "hh:mm", 60},
    {900, 0, "hh:mm", 60},
    {1800, 0, "hh:mm", 60},
    {3600, 0, "hh:mm", 60},
    {7200, 0, "hh:mm", 60},
    {10800, 0, "hh:mm", 60},
    {21600, 0, "hh:mm", 60},
    {43200, 0, "hh:mm", 60},
    {86400, 0, "yyyy-MM-dd", 100},
    {2 * 86400, 0, "yyyy-MM-dd", 100},
    {7 * 86400, 0, "yyyy-MM-dd", 100},
    {14 * 86400, 0, "yyyy-MM-dd", 100},
    {0, 1, "yyyy-MM", 80},
    {0, 2, "yyyy-MM", 80},
    {0, 3, "yyyy-MM", 80},
    {0, 6, "yyyy-MM", 80},
    {0, 12, "yyyy-MM", 80},
    {0, 24, "yyyy-MM", 80},
    {0, 60, "yyyy-MM", 80},
    {0, 120, "yyyy-MM", 80},
};

// The step's times in [viewStart, viewEnd], even in local time.
QVector<qint64> stepTimes(const FillerStep &step, quint32 viewStart, quint32 viewEnd)
{
    QVector<qint64> times;
    const QDateTime start = QDateTime::fromSecsSinceEpoch(viewStart);
    if (step.months > 0) {
        const QDate first = start.date();
        // Months counted through from year 0, so steps align to the calendar and not to the view.
        // March 2024 is 24290; for a step of 3 the remainder is 2, so 1 is added and the first
        // tick is April 2024.
        int month = first.year() * 12 + first.month() - 1;
        month += (step.months - month % step.months) % step.months;
        for (;; month += step.months) {
            const qint64 t = QDateTime(QDate(month / 12, month % 12 + 1, 1), QTime(0, 0)).toSecsSinceEpoch();
            if (t > qint64(viewEnd))
                break;
            // An already aligned month begins before viewStart unless the view starts right at its
            // beginning.
            if (t >= qint64(viewStart))
                times.append(t);
        }
        return times;
    }
    if (step.seconds >= 86400) {
        const int days = int(step.seconds / 86400);
        QDate day = start.date();
        // Aligned on the Julian day number, so the same days are chosen wherever the view starts;
        // steps of 7 fall on Mondays.
        day = day.addDays((days - day.toJulianDay() % days) % days);
        for (;; day = day.addDays(days)) {
            // Each day is converted on its own, which keeps ticks at local midnight when a day has
            // 23 or 25 hours.
            const qint64 t = QDateTime(day, QTime(0, 0)).toSecsSinceEpoch();
            if (t > qint64(viewEnd))
                break;
            if (t >= qint64(viewStart))
                times.append(t);
        }
        return times;
    }
    const qint64 ofDay = start.time().msecsSinceStartOfDay() / 1000;
    // Rounds up to the next multiple within the local day: 10:07:30 with a step of 900 is 450 s
    // past a multiple, so the first tick is 10:15. The outer remainder adds nothing when already
    // aligned.
    for (qint64 t = qint64(viewStart) + (step.seconds - ofDay % step.seconds) % step.seconds;
         t <= qint64(viewEnd); t += step.seconds)
        times.append(t);
    return times;
}
} // namespace

QVector<DETimeTick> fillerTicks(const QVector<DETimeTick> &ticks, quint32 viewStart, quint32 viewEnd,
                                double pixelsPerSecond, int axisWidth)
{
    QVector<DETimeTick> result;
    if (viewEnd <= viewStart || !(pixelsPerSecond > 0.0))
        return result;
    QVector<quint32> labelled;
    // Ticks before viewStart are in the list too and must not count as visible labels.
    for (const DETimeTick &tick : ticks)
        if (!tick.label.isEmpty() && tick.time >= viewStart && tick.time <= viewEnd)
            labelled.append(tick.time);
    if (labelled.size() >= 2)
        return result;
    // The first step whose labels stay apart; the widest one else.
    const FillerStep *step = std::end(FillerSteps) - 1;
    for (const FillerStep &candidate : FillerSteps) {
        // A month counts as 28 days, its shortest length, so real labels are never closer than
        // estimated.
        const double seconds =
            candidate.months > 0 ? candidate.months * 28.0 * 86400.0 : double(candidate.seconds);
        // At 0.02 pixels per second 1800 s is 36 pixels, too narrow for 60, and 3600 s is 72, so
        // hours are chosen.
        if (seconds * pixelsPerSecond >= candidate.spacing) {
            step = &candidate;
            break;
        }
    }
    for (const qint64 time : stepTimes(*step, viewStart, viewEnd)) {
        // That time already has its label from ticks.
        if (labelled.contains(quint32(time)))
            continue;
        DETimeTick tick;
        tick.time = quint32(time);
        const double x = (double(time) - double(viewStart)) * pixelsPerSecond + axisWidth;
        tick.x = int(std::clamp(x, -1.0e6, 1.0e6));
        tick.kind = DETimeTick::Filler;
        tick.tickLength = 3;
        tick.label = QDateTime::fromSecsSinceEpoch(time).toString(QString::fromLatin1(step->format));
        result.append(tick);
    }
    return result;
}

int labelLeft(int x, int boxWidth, int left, int right)
{
    // One pixel of slack at both ends; beyond it -1 stands for no label.
    if (x < left - 1 || x > right + 1)
        return -1;
    // Centres the box on x, then pushes it inside; right is inclusive. For a box of 40 in 60 to
    // 300, x = 295 gives 261, covering 261 to 300. A box wider than the range starts at left.
    return std::max(left, std::min(x - boxWidth / 2, right - boxWidth + 1));
}

QString formatTime(quint32 time)
{
    return QDateTime::fromSecsSinceEpoch(time).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

} // namespace DETimeAxis
