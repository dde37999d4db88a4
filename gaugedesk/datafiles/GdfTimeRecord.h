// The three time records of a data file's record stream, decoded in one place for every
// reader of the desktop: id 1 sets the time, ids 2 and 3 step it.
#pragma once

#include <QtGlobal>

namespace GdfTimeRecord
{
// True when the record (type byte first, `length` bytes in all) is a time record; the
// clock is then moved. Id 1 carries a 4-byte time, or 3 bytes in version-0 files, which
// hold the low 24 bits: the time nearest the clock with those bits is taken. A time record
// too short for its payload is still a time record but leaves the clock alone. Nothing
// past `length` bytes is read.
bool apply(const char *record, int length, qint64 &clock);
} // namespace GdfTimeRecord
