/*
 * Checks that a manual clock's wall time and tick count advance together, that setting its wall
 * time leaves the ticks alone, and that the system clock's ticks do not decrease. For both clocks
 * the epoch seconds are compared with those of the clock's own wall time.
 */
#include "Clock.h"

#include <gtest/gtest.h>

TEST(ManualClock, AdvanceMovesWallTimeAndTicksTogether)
{
    ManualClock clock(QDateTime(QDate(2026, 3, 1), QTime(23, 59, 50)), 500);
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

TEST(ManualClock, SecondsSinceEpochFollowWallTime)
{
    ManualClock clock(QDateTime(QDate(2026, 3, 1), QTime(23, 59, 50)), 500);
    EXPECT_EQ(clock.secondsSinceEpoch(), clock.now().toSecsSinceEpoch());
    // Ends half way through a second, at 23:59:51.5, so a count that rounded up instead of
    // dropping the fraction would fail here.
    clock.advance(1500);
    EXPECT_EQ(clock.secondsSinceEpoch(), clock.now().toSecsSinceEpoch());
}

TEST(SystemClock, SecondsSinceEpochAgreeWithWallTime)
{
    // The cheap count is the same second as the local wall time's (taken around it).
    const qint64 before = Clock::system().now().toSecsSinceEpoch();
    const qint64 seconds = Clock::system().secondsSinceEpoch();
    const qint64 after = Clock::system().now().toSecsSinceEpoch();
    EXPECT_LE(before, seconds);
    EXPECT_LE(seconds, after);
}
