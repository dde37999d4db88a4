// The one day rule: a name is a day only when the whole name is a valid calendar date.
#include "DayName.h"

#include <gtest/gtest.h>

TEST(DayName, OnlyWholeValidDatesAreDays)
{
    struct Case {
        const char *name;
        QDate date; // invalid: not a day
    };
    const Case cases[] = {
        {"2026-12-15", QDate(2026, 12, 15)},
        {"2026-01-01", QDate(2026, 1, 1)},
        {"1999-12-31", QDate(1999, 12, 31)},
        {"2024-02-29", QDate(2024, 2, 29)},
        {"2016-02-29", QDate(2016, 2, 29)},
        {"2026-02-29", QDate()},
        {"2015-02-30", QDate()},
        {"2026-04-31", QDate()},
        {"2026-13-45", QDate()},
        {"2026-00-10", QDate()},
        {"2026-12-00", QDate()},
        {"0000-01-01", QDate()},
        {"abcd-ef-gh", QDate()},
        {"2026-1-05", QDate()},
        {"2026-01-5 ", QDate()},
        {"2026-12-15x", QDate()},
        {" 2026-12-15", QDate()},
        {"2026/12/15", QDate()},
        {"2026-+1-05", QDate()},
        {"+026-01-05", QDate()},
        {"2026-\xd9\xa1\xd9\xa2-15", QDate()}, // Arabic-Indic digits
        {"20261215", QDate()},
        {"", QDate()},
    };
    for (const Case &c : cases) {
        const QString name = QString::fromUtf8(c.name);
        EXPECT_EQ(DayName::dateOf(name), c.date) << c.name;
        EXPECT_EQ(DayName::isDay(name), c.date.isValid()) << c.name;
    }
}
