// The one check a name supplied by a unit (serial number, job, gauge, property) passes
// before it becomes part of a local path.
#pragma once

#include <QtCore/QString>

namespace UnitNames
{
// True when the name may be used as one path segment: not empty, not "." or "..", and
// free of "/", "\", ":", NUL and control characters.
bool isSafe(const QString &name);
} // namespace UnitNames
