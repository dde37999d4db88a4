// The time axis of the explorer graphs: how densely it is labelled and where its hour ticks
// fall, in local time.
#pragma once

#include <QtCore/QString>
#include <QtCore/QVector>
#include <QtCore/Qt>

struct DETimeTick {
    enum Kind { Midnight, SixthHour, Hour, Filler };

    quint32 time = 0;
    int x = 0;
    Kind kind = Hour;
    int tickLength = 0;
    // Empty when the tick carries no label at this level.
    QString label;
    // 0 when no line runs over the plot area.
    int lineWidth = 0;
    Qt::PenStyle lineStyle = Qt::NoPen;
};

namespace DETimeAxis
{
// -1 (no ticks), or 0 (midnights only) to 3 (every hour labelled), from the pixels per second.
int level(double pixelsPerSecond);

// The ticks of a window, from 01:00 local of the start's day while before the end; each
// tick's hour is its own local hour, so the walk stays right across daylight-saving changes.
QVector<DETimeTick> ticks(quint32 viewStart, quint32 viewEnd, double pixelsPerSecond, int axisWidth);

// When fewer than two of the ticks inside the window carry a label, labelled ticks at the
// smallest even step (seconds to months, local time) whose labels stay apart, leaving out the
// times the ticks already label; none otherwise.
QVector<DETimeTick> fillerTicks(const QVector<DETimeTick> &ticks, quint32 viewStart, quint32 viewEnd,
                                double pixelsPerSecond, int axisWidth);

// Left edge of a label box of boxWidth centred on x, moved inside [left, right]; -1 when x
// itself lies outside (the tick is not drawn, nor its label).
int labelLeft(int x, int boxWidth, int left, int right);

// "yyyy-MM-dd hh:mm:ss" in local time.
QString formatTime(quint32 time);
} // namespace DETimeAxis
