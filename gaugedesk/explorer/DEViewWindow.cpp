// Window arithmetic of the explorer graphs.
#include "DEViewWindow.h"

#include <algorithm>
#include <cmath>

namespace DEViewWindowMath
{

namespace
{
// Computes new time windows from an old one and the source range S to E. setViewWidth(),
// centerOnTime() and pan() choose a start and let placed() fit it into the range, while zoom()
// clamps both ends itself and scrollTo() does not know E.
quint32 toTime(qint64 t)
{
    return quint32(std::clamp<qint64>(t, 0, 0xFFFFFFFFLL));
}

// end = start + span; when past E, the window moves left to end at E and stops at S.
DEViewWindow placed(qint64 start, qint64 span, quint32 S, quint32 E)
{
    start = std::clamp<qint64>(start, S, std::max<qint64>(S, E));
    qint64 end = start + span;
    if (end > E) {
        end = E;
        // With S 0 and E 1000, a start of 900 and a span of 300 become 700 to 1000; a span longer
        // than the range gives S to E.
        start = qint64(E) - span;
        if (start < S)
            start = S;
    }
    return {toTime(start), toTime(end)};
}
} // namespace

double secondsPerPixel(const DEViewWindow &w, int plotWidth)
{
    if (plotWidth <= 0)
        return 0.0;
    return (double(w.end) - double(w.start)) / plotWidth;
}

quint32 timeAt(const DEViewWindow &w, int x, int axisWidth, int plotWidth)
{
    const double t = double(w.start) + secondsPerPixel(w, plotWidth) * (x - axisWidth);
    // The clamp comes before the integer conversion, which is undefined for a double out of range.
    return toTime(qint64(std::trunc(std::clamp(t, -1.0, 4294967295.0))));
}

DEViewWindow setViewWidth(DEViewWindow w, quint32 S, quint32 E, int seconds, bool moveToEnd)
{
    if (moveToEnd) {
        qint64 start = qint64(E) - seconds;
        if (start < S)
            start = S;
        return {toTime(start), E};
    }
    // Keeps the middle: 1000 to 2000 narrowed to 400 seconds becomes 1300 to 1700.
    const qint64 start = qint64(w.start) + qint64(w.span()) / 2 - seconds / 2;
    return placed(start, seconds, S, E);
}

DEViewWindow centerOnTime(DEViewWindow w, quint32 S, quint32 E, quint32 time)
{
    const qint64 span = w.span();
    return placed(qint64(time) - span / 2, span, S, E);
}

DEViewWindow scrollTo(DEViewWindow w, quint32 S, int value)
{
    const qint64 span = std::max<qint64>(w.span(), 60);
    const qint64 start = qint64(S) + value;
    return {toTime(start), toTime(start + span)};
}

DEViewWindow pan(DEViewWindow w, quint32 S, quint32 E, quint32 pressStart, int pressX, int x, int plotWidth)
{
    const double spp = secondsPerPixel(w, plotWidth);
    // Measured from the window at the press, so truncation does not add up over a drag; moving
    // right shows earlier times.
    const qint64 start = qint64(pressStart) + qint64(std::trunc(spp * (pressX - x)));
    return placed(start, w.span(), S, E);
}

DEViewWindow zoom(DEViewWindow w, quint32 S, quint32 E, int pressX, int x, int axisWidth, int plotWidth)
{
    const int d = std::abs(x - pressX);
    const qint64 span = w.span();
    qint64 start = w.start;
    qint64 end = w.end;
    if (d <= 10) {
        // A window of 4000 to 5000 becomes 3750 to 5250.
        start = start - span / 4;
        end = start + qint64(span * 1.5);
        if (end > E) {
            // What overshoots one end is moved to the other, so the wider span survives while the
            // range has room.
            start -= end - E;
            end = E;
            if (start < S)
                start = S;
        } else if (start < S) {
            end += S - start;
            start = S;
            if (end > E)
                end = E;
        }
    } else {
        const double spp = secondsPerPixel(w, plotWidth);
        const qint64 newSpan = std::max<qint64>(qint64(spp * (d + 1)), 60);
        start = start + qint64(std::trunc(spp * (std::min(pressX, x) - axisWidth)));
        end = start + newSpan;
    }
    start = std::max<qint64>(start, S);
    // A band widened to 60 seconds near E is cut here, not moved left.
    end = std::min<qint64>(end, E);
    return {toTime(start), toTime(end)};
}

DEViewWindow initialMain(quint32 S, quint32 E)
{
    if (tooShort(S, E))
        return {S, E};
    // Leaving out one second makes a short range start at S + 1; tooShort() has ensured that back
    // is at least 1.
    const qint64 back = std::min<qint64>(qint64(E) - S - 1, 86400);
    return {toTime(qint64(E) - back), E};
}

quint32 lastOutside(quint32 S, quint32 E, const QVector<QPair<quint32, quint32>> &spans)
{
    qint64 t = E;
    // Going backwards, a step out of a later span can land in the one before it, which is tested
    // next.
    for (auto span = spans.crbegin(); span != spans.crend(); ++span)
        if (span->first <= t && t <= span->second)
            t = qint64(span->first) - 1;
    return t >= qint64(S) ? toTime(t) : E;
}

bool tooShort(quint32 S, quint32 E)
{
    // E < S is tested first because the unsigned difference would wrap.
    return E < S || E - S < 2;
}

} // namespace DEViewWindowMath
