// The three time records of a data file's record stream, decoded in one place for every
// reader of the desktop: id 1 sets the time, ids 2 and 3 step it.
#pragma once

#include "DataFileTime.h"

namespace GdfTimeRecord
{
// True when the record (type byte first, `length` bytes in all) is a time record; the
// clock is then moved (version-0 files' 3-byte times included).
inline bool apply(const char *record, int length, qint64 &clock)
{
    return DataFileTime::apply(record, length, clock);
}
} // namespace GdfTimeRecord
