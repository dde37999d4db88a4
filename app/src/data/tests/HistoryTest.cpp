// Minute histories (slot steps, clock jumps, halt mode) and temperature variance rings.
#include "MnemonicHistory.h"
#include "TemperatureHistory.h"

#include "LogSink.h"

#include <gtest/gtest.h>

#include <ostream>

#include <QStringList>

#include <limits>

namespace
{

using Values = std::array<float, MnemonicHistory::kSlots>;

// Pins the behaviour of two fixed-length histories: one keeps a value per minute in 30 slots with
// the newest in slot 0, the other keeps temperature samples in a ring of 20. The minute history
// shifts its values by the time passed since its slot time, so the tests feed it times and read
// back slots, count and slot time. A parameterised test covers clock jumps with and without halt
// mode. The temperature tests cover variance, overwriting and merging, and compare the debug
// output through a sink that collects its lines.
TEST(MnemonicHistory, NewHistoryIsEmptyAndWantsAnyTime)
{
    MnemonicHistory history(QStringLiteral("G1P"));
    EXPECT_TRUE(history.isEmpty());
    EXPECT_EQ(history.count(), 0);
    EXPECT_FALSE(history.isFull());
    for (quint64 t : {quint64(0), quint64(1000), std::numeric_limits<quint64>::max()})
        EXPECT_TRUE(history.timeForRecord(t));
}

TEST(MnemonicHistory, ValuesFillSlotsByMinute)
{
    MnemonicHistory history;
    history.addRecord(1000, 5.0f);
    EXPECT_EQ(history.history()[0], 5.0f);
    EXPECT_EQ(history.count(), 1);
    history.addRecord(1030, 6.0f);
    EXPECT_EQ(history.history()[0], 6.0f);
    EXPECT_EQ(history.count(), 1);
    history.addRecord(1130, 7.0f);
    EXPECT_EQ(history.history()[0], 7.0f);
    EXPECT_EQ(history.history()[1], 0.0f);
    EXPECT_EQ(history.history()[2], 6.0f);
    EXPECT_EQ(history.count(), 3);
    EXPECT_EQ(history.slotTime(), 1120u);

    // The minute is counted from the slot time 1120, not from the last record at 1130: 1179 is 59
    // s on, 1180 is 60 s on.
    EXPECT_FALSE(history.timeForRecord(1179));
    EXPECT_TRUE(history.timeForRecord(1180));
    EXPECT_TRUE(history.timeForRecord(100)); // earlier than the slot time

    history.addRecord(100, 9.0f); // earlier: replaces slot 0 without moving
    EXPECT_EQ(history.history()[0], 9.0f);
    EXPECT_EQ(history.count(), 3);
    EXPECT_EQ(history.slotTime(), 1120u);
}

// isEmpty() turns false once a start time is set although count() is still 0, so the two cannot
// stand in for each other. The first record at that time then fills slot 0 without a step.
TEST(MnemonicHistory, StartTimestampOpensFirstSlotAtThatTime)
{
    MnemonicHistory history;
    history.setStartTimestamp(1000);
    EXPECT_FALSE(history.isEmpty());
    EXPECT_EQ(history.count(), 0);
    history.addRecord(1000, 3.0f);
    EXPECT_EQ(history.history()[0], 3.0f);
    EXPECT_EQ(history.count(), 1);
    EXPECT_EQ(history.slotTime(), 1000u);
}

// A start time of 30 is less than one step above zero, so the first record has to count for being
// the first, not for the minutes since time 0.
TEST(MnemonicHistory, StartTimestampBelowOneMinuteStillOpensFirstSlot)
{
    MnemonicHistory history;
    history.setStartTimestamp(30);
    history.addRecord(30, 4.0f);
    EXPECT_EQ(history.count(), 1);
    EXPECT_EQ(history.slotTime(), 30u);
    EXPECT_EQ(history.history()[0], 4.0f);
}

// One clock jump: the history is filled minute by minute, then gets a single record jumpSeconds
// after its slot time.
struct JumpCase {
    const char *name;
    bool halt;
    int stepsBefore;     // one-minute records made after the first
    quint64 jumpSeconds; // from the slot time to the last record
    qint32 expectedCount;
    // False when halt mode stops the slots short of the record's minute; slot 0 then reads 0.0.
    bool lastValueKept;
    int oldestSurvivor; // value of slot 29 after the jump, -1 for 0.0
};

// Shows the case by name in test output.
void PrintTo(const JumpCase &c, std::ostream *os)
{
    *os << c.name;
}

class MnemonicHistoryJump : public ::testing::TestWithParam<JumpCase>
{
};

// Values are numbered 1.. by minute; a jump of any size is one arithmetic step.
TEST_P(MnemonicHistoryJump, ShiftsAtMostItsLength)
{
    const JumpCase c = GetParam();
    MnemonicHistory history;
    if (c.halt)
        history.setHaltWhenFull();
    const quint64 start = 1'000'000;
    // Runs stepsBefore + 1 times, so before the jump both the count and the value in slot 0 are
    // stepsBefore + 1.
    for (int i = 0; i <= c.stepsBefore; ++i)
        history.addRecord(start + quint64(i) * 60, float(i + 1));
    const quint64 slot = history.slotTime();
    // 999 lies outside the numbered values, so slot 0 shows whether the value of the jump itself
    // was kept.
    history.addRecord(slot + c.jumpSeconds, 999.0f);
    EXPECT_EQ(history.count(), c.expectedCount);
    EXPECT_EQ(history.history()[0], c.lastValueKept ? 999.0f : 0.0f);
    EXPECT_EQ(history.history()[29], c.oldestSurvivor < 0 ? 0.0f : float(c.oldestSurvivor));
    EXPECT_EQ(history.isFull(), c.expectedCount >= 30);
}

constexpr quint64 kTenYears = 10ull * 365 * 24 * 3600;

// A value in slot n moves to slot n + steps and is lost past slot 29, so 29 minutes carry value 1
// from slot 0 to slot 29 and 30 minutes drop it. Ten years are 5,256,000 minutes, which makes
// 5,256,006 after six records; a count beyond qint32 stays at its maximum. With halt on and 10
// records, 20 steps reach count 30 and move value 1 from slot 9 to slot 29.
INSTANTIATE_TEST_SUITE_P(
    Cases, MnemonicHistoryJump,
    ::testing::Values(
        // 40 steps without halt: count 41, the 30 newest kept (values 12..41, 41 in slot 0 then shifted).
        JumpCase{"FortyStepsKeepNewestThirty", false, 39, 60, 41, true, 12},
        JumpCase{"TwentyNineMinutesKeepsFirstValue", false, 0, 29 * 60, 30, true, 1},
        JumpCase{"ThirtyMinutesDropsFirstValue", false, 0, 30 * 60, 31, true, -1},
        JumpCase{"TenYearJumpClearsAndCountsArithmetically", false, 5, kTenYears, qint32(6 + kTenYears / 60),
                 true, -1},
        JumpCase{"CountSaturatesOnHugeJump", false, 0, std::numeric_limits<quint64>::max() / 2,
                 std::numeric_limits<qint32>::max(), true, -1},
        // Halt on and full: one step per call and the value of a far time is dropped.
        JumpCase{"HaltWhenFullStepsOnceAndDrops", true, 29, 600, 31, false, 2},
        // Halt on, count 10: advances to 30 only and drops the value.
        JumpCase{"HaltStopsAtThirty", true, 9, kTenYears, 30, false, 1},
        JumpCase{"HaltWithinReachKeepsValue", true, 9, 120, 12, true, -1}),
    [](const ::testing::TestParamInfo<JumpCase> &info) { return std::string(info.param.name); });

// clear() resets values and count but leaves the slot time at 500, so a non-zero slotTime() does
// not mean that the history holds anything.
TEST(MnemonicHistory, ClearKeepsSlotTimeAndMode)
{
    MnemonicHistory history;
    history.setHaltWhenFull();
    history.addRecord(500, 1.0f);
    history.clear();
    EXPECT_TRUE(history.isEmpty());
    EXPECT_EQ(history.count(), 0);
    EXPECT_EQ(history.slotTime(), 500u);
    EXPECT_TRUE(history.haltWhenFull());
    EXPECT_EQ(history.history()[0], 0.0f);
}

class TemperatureLog : public LogSink
{
public:
    void log(const QString &label, const QString &text) override
    {
        lines << label + QLatin1String(": ") + text;
    }
    QStringList lines;
};

// The divisor is n - 1. For 10 and 12 the squares sum to 2, over 1 gives 2; for 10, 12 and 14 they
// sum to 8, over 2 gives 4. A single sample gives 0 instead of a division by zero.
TEST(TemperatureHistory, VarianceIsSampleVarianceOfHeldSlots)
{
    TemperatureHistory history;
    history.add(100, 10.0f, 0.0f);
    EXPECT_EQ(history.standardDeviationSquared(), 0.0f);
    history.add(101, 12.0f, 0.0f);
    EXPECT_FLOAT_EQ(history.standardDeviationSquared(), 2.0f);
    history.add(102, 14.0f, 0.0f);
    EXPECT_FLOAT_EQ(history.standardDeviationSquared(), 4.0f);
}

// Samples 21 to 25 overwrite slots 0 to 4, which leaves the next index at 5 and times 6 to 25 in
// the ring.
TEST(TemperatureHistory, KeepsTwentyNewest)
{
    TemperatureHistory history;
    for (int i = 1; i <= 25; ++i)
        history.add(i, float(i), float(-i));
    EXPECT_EQ(history.count(), 20);
    EXPECT_EQ(history.nextIndex(), 5);
    for (int slot = 0; slot < 20; ++slot)
        EXPECT_GE(history.timestamps()[size_t(slot)], 6);
}

// A timestamp of 0 marks a slot as empty for the variance and the debug output, so 500.0 is stored
// but ignored by both. The count rises when the slot being written holds time 0: overwriting slot
// 0 (time 100) leaves it at 20, overwriting slot 1 raises it to 21.
TEST(TemperatureHistory, SampleAtTimeZeroIsKeptButCountsAsEmpty)
{
    TemperatureLog log;
    TemperatureHistory history;
    history.add(100, 10.0f, 1.0f);
    history.add(0, 500.0f, 2.0f);
    history.add(200, 12.0f, 3.0f);
    EXPECT_EQ(history.count(), 3); // the count follows the slots written, as the ring does
    EXPECT_EQ(history.temperatures()[1], 500.0f);
    EXPECT_FLOAT_EQ(history.standardDeviationSquared(), 2.0f);
    history.debugShowTemperatureHistory(log);
    EXPECT_EQ(
        log.lines,
        (QStringList{
            QStringLiteral("Gauge: History entry 0 : timestamp 100, temperature 10.000000, xt 1.000000"),
            QStringLiteral("Gauge: History entry 2 : timestamp 200, temperature 12.000000, xt 3.000000")}));
    for (int i = 0; i < 18; ++i)
        history.add(300 + i, 1.0f, 0.0f); // fills 3..19 then overwrites slot 0
    EXPECT_EQ(history.count(), 20);
    history.add(400, 1.0f, 0.0f); // the slot that held time 0: counted again
    EXPECT_EQ(history.count(), 21);
}

TEST(TemperatureHistory, MergeInterleavesByTimeAndEmptiesOther)
{
    TemperatureHistory mine;
    mine.add(100, 1.0f, 10.0f);
    mine.add(300, 3.0f, 30.0f);
    TemperatureHistory other;
    other.add(200, 2.0f, 20.0f);
    mine.merge(other);
    EXPECT_EQ(mine.count(), 3);
    EXPECT_EQ(mine.timestamps()[0], 100);
    EXPECT_EQ(mine.timestamps()[1], 200);
    EXPECT_EQ(mine.timestamps()[2], 300);
    EXPECT_EQ(mine.temperatures()[1], 2.0f);
    EXPECT_EQ(mine.rawValues()[1], 20.0f);
    EXPECT_EQ(other.count(), 0);
    EXPECT_EQ(other.timestamps()[0], 0);
    EXPECT_FLOAT_EQ(mine.standardDeviationSquared(), 1.0f);
}

// The 30 times run from 1000 to 1029 without a gap, alternating between the two histories, so the
// 20 newest start at 1010. An unfilled slot would hold 0 and fail the minimum too.
TEST(TemperatureHistory, MergeOfMoreThanTwentyKeepsNewest)
{
    TemperatureHistory mine;
    TemperatureHistory other;
    for (int i = 0; i < 15; ++i) {
        mine.add(1000 + 2 * i, 1.0f, 0.0f);
        other.add(1001 + 2 * i, 2.0f, 0.0f);
    }
    mine.merge(other);
    EXPECT_EQ(mine.count(), 20);
    qint32 oldest = std::numeric_limits<qint32>::max();
    for (qint32 t : mine.timestamps())
        oldest = std::min(oldest, t);
    EXPECT_EQ(oldest, 1010);
}

} // namespace
