// Time axis ticks and labels.
#include "DETimeAxis.h"

#include <QtCore/QDateTime>

#include <algorithm>

namespace DETimeAxis {

int level(double pixelsPerSecond)
{
    const double perDay = pixelsPerSecond * 86400.0;
    const double perSixHours = pixelsPerSecond * 21600.0;
    const double perHour = pixelsPerSecond * 3600.0;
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
    qint64 time = QDateTime(startDay, QTime(1, 0)).toSecsSinceEpoch();
    for (; time < qint64(viewEnd); time += 3600) {
        const QDateTime local = QDateTime::fromSecsSinceEpoch(time);
        const int hour = local.time().hour();
        DETimeTick tick;
        tick.time = quint32(time);
        const double x = (double(time) - double(viewStart)) * pixelsPerSecond + axisWidth;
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

QString formatTime(quint32 time)
{
    return QDateTime::fromSecsSinceEpoch(time).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

} // namespace DETimeAxis
