// The online explorer's view range buttons and the span of downloaded data it keeps.
#pragma once

#include <QtCore/QtGlobal>

namespace DEOnlineRanges
{
struct RangeButton {
    const char *objectName;
    const char *text;
    int seconds;
    // Widths (inclusive) that check the button after a range change.
    quint32 minWidth;
    quint32 maxWidth;
};
constexpr int ButtonCount = 8;
constexpr int FullRange = 7;
extern const RangeButton buttons[ButtonCount];

// The button a view width shows as checked: "Full range" within 5 % of span, else the first
// whose interval holds width, else -1.
int buttonForWidth(quint32 width, quint32 span);

// Seconds of downloaded data the page keeps before the newest.
constexpr quint32 KeptSeconds = 259200;
// Fragments ending before this go: the earlier of the source's end and the end of today (UTC),
// less the kept span; 0 when that reaches before 1970.
quint32 dropBefore(quint32 sourceEnd, qint64 nowUtcSeconds);
} // namespace DEOnlineRanges
