// The HXR gauge's frame history: the statistical check, delayed frames and ageing.
#include "HXRGauge.h"

#include <gtest/gtest.h>

namespace
{

// The raw temperature is taken from the time, so frames built with equal temperatures still differ
// in that field as well as in their time.
HXRFrame frameAt(qint64 time, float temperature)
{
    HXRFrame frame;
    frame.time = time;
    frame.temperature = temperature;
    frame.pressure = 100;
    frame._rawTemperature = static_cast<quint32>(time);
    return frame;
}

class HXRGaugeTest : public ::testing::Test
{
protected:
    HXRGaugeTest() : gauge(2, 33, QStringLiteral("G"))
    {
        // The clock is a lambda that reads `now` through `this`, so the gauge judges frame age
        // against 1000 and not against real time.
        gauge.setTimeSource([this] { return now; });
    }
    qint64 now = 1000;
    HXRGauge gauge;
};

TEST_F(HXRGaugeTest, FourFramesAreNotEnoughAndLeaveRatiosAlone)
{
    for (int i = 0; i < 4; ++i)
        gauge.addFrameHistory(frameAt(990 + i, 50), false);
    EXPECT_FALSE(gauge.hasEnoughHistory());
    EXPECT_FALSE(gauge.framePassesStdDevChecks(frameAt(994, 50)));
    // 1e300 is what an entry holds until its check is worked out; a check refused for too little
    // history must not overwrite it.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(gauge.frameHistory(i).deviationRatio, 1e300);
}

TEST_F(HXRGaugeTest, SteadyFramesPassAndASpikeFails)
{
    struct Case {
        const char *name;
        float newest;
        bool passes;
    };
    const Case cases[] = {{"steady", 50.0f, true}, {"small step", 55.0f, true}, {"spike", 80.0f, false}};
    for (const Case &c : cases) {
        HXRGauge g(2, 33, QStringLiteral("G"));
        g.setTimeSource([this] { return now; });
        // Temperatures alternate between 50.0 and 50.5, which gives the history a small spread
        // instead of zero. The frame under test then becomes the fifth entry, at index 4.
        for (int i = 0; i < 4; ++i)
            g.addFrameHistory(frameAt(990 + i, 50.0f + 0.5f * (i % 2)), false);
        g.addFrameHistory(frameAt(995, c.newest), false);
        ASSERT_TRUE(g.hasEnoughHistory()) << c.name;
        EXPECT_EQ(g.framePassesStdDevChecks(frameAt(995, c.newest)), c.passes) << c.name;
        // The spike gets a ratio stored too: failing the check is not the same as never having
        // been checked.
        EXPECT_LT(g.frameHistory(4).deviationRatio, 1e300) << c.name;
    }
}

TEST_F(HXRGaugeTest, DelayedFrameRules)
{
    for (int i = 0; i < 5; ++i)
        gauge.addFrameHistory(frameAt(990 + i, 50), false);
    // Offsets count back from the newest entry: 0 is the frame of 994, -1 the one before it, 993,
    // held at index 3.
    EXPECT_FALSE(gauge.hasDelayedFrame(0));
    EXPECT_TRUE(gauge.hasDelayedFrame(-1));
    // Entry 3 never had its check: against an ordinary successor it is bad.
    gauge.framePassesStdDevChecks(frameAt(994, 50));
    EXPECT_TRUE(gauge.delayedFrameIsBad(-1));
    gauge.markDelayedFrameAsSent(-1);
    EXPECT_FALSE(gauge.hasDelayedFrame(-1));
    EXPECT_FALSE(gauge.delayedFrameIsBad(-1));
    EXPECT_TRUE(gauge.removeFrameFromHistory(frameAt(992, 50)));
    EXPECT_EQ(gauge.frameHistoryCount(), 4);
    // Removing 992 closes the gap, so 993 moves from index 3 to index 2 and is still the entry at
    // offset -1. It was already marked as sent, and the test expects a frame with time 0 for it.
    EXPECT_EQ(gauge.frameHistory(2).frame.time, 993);
    EXPECT_EQ(gauge.getDelayedFrame(-1).time, 0);
}

TEST_F(HXRGaugeTest, ZeroSuccessorRatioMakesTheDelayedFrameBad)
{
    for (int i = 0; i < 5; ++i)
        gauge.addFrameHistory(frameAt(990 + i, 50), false);
    // A successor whose own spread is zero stores ratio 0.
    HXRGauge flat(2, 33, QStringLiteral("F"));
    flat.setTimeSource([this] { return now; });
    for (int i = 0; i < 5; ++i)
        flat.addFrameHistory(frameAt(990 + i, 50), false);
    flat.framePassesStdDevChecks(frameAt(994, 50));
    EXPECT_TRUE(flat.delayedFrameIsBad(-1));
}

TEST_F(HXRGaugeTest, OldAndFutureFramesAge)
{
    gauge.addFrameHistory(frameAt(600, 50), false);  // more than 300 s old
    gauge.addFrameHistory(frameAt(1500, 50), false); // in the future
    for (int i = 0; i < 4; ++i)
        gauge.addFrameHistory(frameAt(990 + i, 50), false);
    // Six frames went in and five remain, so one outlier left during the adds. The other leaves
    // only inside hasEnoughHistory(), which is why the count is read both before and after that
    // call.
    EXPECT_EQ(gauge.frameHistoryCount(), 5);
    EXPECT_FALSE(gauge.hasEnoughHistory());
    EXPECT_EQ(gauge.frameHistoryCount(), 4);
    EXPECT_EQ(gauge.frameHistory(0).frame.time, 990);
}

} // namespace
