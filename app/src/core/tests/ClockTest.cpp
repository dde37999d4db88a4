/*
 * Checks that a manual clock's advance() moves wall time and ticks together, that setNow() moves
 * wall time alone, and that system ticks do not decrease between two reads.
 */
#include "Clock.h"

#include <gtest/gtest.h>

TEST(ManualClock, AdvanceMovesWallTimeAndTicksTogether)
{
    ManualClock clock(QDateTime(QDate(2026, 3, 1), QTime(23, 59, 50)), 500);
    // 15 s cross midnight, from 23:59:50 to 00:00:05 the next day.
    clock.advance(15000);
    EXPECT_EQ(clock.now(), QDateTime(QDate(2026, 3, 2), QTime(0, 0, 5)));
    EXPECT_EQ(clock.ticks(), 15500);
}

TEST(ManualClock, WallJumpLeavesTicksAlone)
{
    ManualClock clock;
    const qint64 before = clock.ticks();
    clock.setNow(QDateTime(QDate(2030, 1, 1), QTime(0, 0)));
    EXPECT_EQ(clock.ticks(), before);
}

TEST(SystemClock, TicksNeverGoBackwards)
{
    const qint64 first = Clock::system().ticks();
    EXPECT_LE(first, Clock::system().ticks());
}
