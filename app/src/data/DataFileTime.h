// The three time records of a data file's record stream (ids 1 to 3), stepped in one place
// for every reader of the unit and the desktop: id 1 sets the time, ids 2 and 3 step it.
#pragma once

#include <QtGlobal>

namespace DataFileTime
{
// True when the record (type byte first, `length` bytes in all) is a time record; the time
// is then moved. Id 1 carries a 4-byte time, or 3 bytes in version-0 files, which hold the
// low 24 bits: the time nearest the running one with those bits is taken. A time record too
// short for its payload is still a time record but leaves the time alone. Nothing past
// `length` bytes is read.
bool apply(const char *record, int length, qint64 &time);
// The same on an unsigned running time, which a step below zero wraps.
bool apply(const char *record, int length, quint32 &time);
bool apply(const char *record, int length, quint64 &time);
} // namespace DataFileTime
