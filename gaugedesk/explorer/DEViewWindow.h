// The window of time an explorer graph shows and how slots and the mouse move it, bounded by
// the source's first and last time. All arithmetic is signed 64-bit, so no step wraps.
#pragma once

#include <QtCore/QPair>
#include <QtCore/QVector>
#include <QtCore/QtGlobal>

struct DEViewWindow {
    quint32 start = 0;
    quint32 end = 1;

    quint32 span() const { return end >= start ? end - start : 0; }
    bool operator==(const DEViewWindow &o) const { return start == o.start && end == o.end; }
};

namespace DEViewWindowMath
{
// Seconds per pixel over a plot of plotWidth pixels; 0 when there is no plot width.
double secondsPerPixel(const DEViewWindow &w, int plotWidth);
// The time under pixel x of a plot starting at axisWidth, truncated to whole seconds, never below 0.
quint32 timeAt(const DEViewWindow &w, int x, int axisWidth, int plotWidth);

DEViewWindow setViewWidth(DEViewWindow w, quint32 S, quint32 E, int seconds, bool moveToEnd);
DEViewWindow centerOnTime(DEViewWindow w, quint32 S, quint32 E, quint32 time);
DEViewWindow scrollTo(DEViewWindow w, quint32 S, int value);
// Left-button drag from pressX (window pressStart) to x, the span kept.
DEViewWindow pan(DEViewWindow w, quint32 S, quint32 E, quint32 pressStart, int pressX, int x, int plotWidth);
// Right-button release: 10 pixels or less zooms out 1.5 times about the middle, more zooms to the
// band (at least 60 s). xs are clamped into the plot by the caller.
DEViewWindow zoom(DEViewWindow w, quint32 S, quint32 E, int pressX, int x, int axisWidth, int plotWidth);
// The window a main view opens on: the last day, or the whole range less one second.
DEViewWindow initialMain(quint32 S, quint32 E);
// The last time at or before E outside the spans (in order and apart); E itself when every
// time from S to E lies in them.
quint32 lastOutside(quint32 S, quint32 E, const QVector<QPair<quint32, quint32>> &spans);
// Whether a source's range is too short for a main view (under two seconds).
bool tooShort(quint32 S, quint32 E);
} // namespace DEViewWindowMath
