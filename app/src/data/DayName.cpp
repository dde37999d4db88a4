// The one rule for a day's name.
#include "DayName.h"

namespace DayName
{
namespace
{
int digitsAt(const QString &name, int from, int count)
{
    int value = 0;
    for (int i = from; i < from + count; ++i) {
        const QChar c = name.at(i);
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return -1;
        value = value * 10 + (c.unicode() - '0');
    }
    return value;
}
} // namespace

QDate dateOf(const QString &name)
{
    if (name.size() != 10 || name.at(4) != QLatin1Char('-') || name.at(7) != QLatin1Char('-'))
        return QDate();
    const int year = digitsAt(name, 0, 4), month = digitsAt(name, 5, 2), day = digitsAt(name, 8, 2);
    if (year < 0 || month < 0 || day < 0)
        return QDate();
    return QDate(year, month, day); // invalid for a month or day out of range
}

bool isDay(const QString &name)
{
    return dateOf(name).isValid();
}
} // namespace DayName
