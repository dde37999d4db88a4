// The one rule for a day's name ("yyyy-MM-dd"), shared by the unit and the desktop.
#pragma once

#include <QtCore/QDate>
#include <QtCore/QString>

namespace DayName
{
// The calendar day a whole name states: four digits, '-', two digits, '-', two digits, and a
// real date ("2024-02-29" yes; "2026-02-29", "2026-13-45", "abcd-ef-gh", "2026-1-05" no).
// Invalid QDate for anything else.
QDate dateOf(const QString &name);

// True when the whole name is a valid calendar day.
bool isDay(const QString &name);
} // namespace DayName
