// The one check a name supplied by a unit (serial number, job, gauge, property) passes
// before it becomes part of a local path, and the one form in which unit texts are shown.
#pragma once

#include <QtCore/QString>

namespace UnitNames
{
// True when the name may be used as one path segment: not empty, not "." or "..", and
// free of "/", "\", ":", NUL and control characters.
bool isSafe(const QString &name);

// A text supplied by a unit as it may reach a terminal: control characters (C0, DEL and
// C1, line breaks included) written as "\xNN", everything else unchanged.
QString shown(const QString &text);

// A unit text as a label shows it: shown() and cut to at most maxCharacters, "..." ending a
// cut text, so no text a unit sends can grow a window.
QString shownInLabel(const QString &text, int maxCharacters = 120);
} // namespace UnitNames
