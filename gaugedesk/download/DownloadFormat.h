// Short texts for durations and byte counts shown in download progress and summaries.
#pragma once

#include <QtCore/QString>

// The largest non-zero unit and the next one below it when that is not zero
// ("2 days, 3 hours", "1 minute, 5 seconds"); empty for 0 seconds or less.
QString formatDuration(int seconds);

// The count in the default locale's notation: bytes below 1024, then KB, MB and GB
// (1024-based; one decimal below 10 of a unit and for GB). withUnit appends " bytes",
// " KB", " MB" or " GB". A negative count is shown as bytes.
QString formatByteSize(qint64 count, bool withUnit);
