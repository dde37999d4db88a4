/*
 * Matches a view width to its range button and computes the time before which downloaded data is
 * dropped, from fixed tables and the arguments alone.
 */
#include "DEOnlineRanges.h"

#include <algorithm>

namespace DEOnlineRanges
{
const RangeButton buttons[ButtonCount] = {
    {"btn10Min", "10 min", 600, 570, 630},           {"btn30Min", "30 min", 1800, 1740, 1860},
    {"btn1Hour", "1 hour", 3600, 3480, 3720},        {"btn3Hours", "3 hours", 10800, 10680, 10920},
    {"btn6Hours", "6 hours", 21600, 21420, 21780},   {"btn12Hours", "12 hours", 43200, 42960, 43440},
    {"btn24Hours", "24 hours", 86400, 86100, 86700}, {"btnFullRange", "Full range", 31536000, 0, 0},
};

int buttonForWidth(quint32 width, quint32 span)
{
    // Tested first, so with a span of 3600 a width of 3600 is "Full range", not "1 hour".
    if (0.95 * double(span) <= double(width) && double(width) <= 1.05 * double(span))
        return FullRange;
    for (int i = 0; i < FullRange; ++i)
        if (buttons[i].minWidth <= width && width <= buttons[i].maxWidth)
            return i;
    return -1;
}

quint32 dropBefore(quint32 sourceEnd, qint64 nowUtcSeconds)
{
    // The last second of today: 100000 lies in day 1, giving 172799.
    const qint64 endOfToday = (std::max<qint64>(nowUtcSeconds, 0) / 86400 + 1) * 86400 - 1;
    const qint64 end = std::min<qint64>(sourceEnd, endOfToday);
    return end > qint64(KeptSeconds) ? quint32(end - KeptSeconds) : 0;
}
} // namespace DEOnlineRanges
