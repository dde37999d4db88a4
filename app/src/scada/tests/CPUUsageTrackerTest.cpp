// The CPU usage tracker: parsing "/proc/stat", the percentages, and the windows on a manual
// clock with fixture files.
#include "CPUUsageTracker.h"

#include "Clock.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>

namespace
{

// Checks the tracker's arithmetic on text passed in directly, and its timed windows on a stat file
// in a temporary folder with a clock moved by hand. The same text builder serves both kinds of
// test. In the window tests the file has to be written before the tracker is constructed or the
// clock is advanced for an update, since those are the points where it is sampled.
QByteArray statText(qint64 user, qint64 nice, qint64 system, qint64 idle, const char *extra = "")
{
    // Six zeros follow the four given counters, and the extra text is joined straight to the tenth
    // number, so it must begin with a blank.
    return QStringLiteral(
               "cpu  %1 %2 %3 %4 0 0 0 0 0 0%5\ncpu0 1 1 1 1 1 1 1 1 1 1\nctxt 77\nbtime 1700000000\n"
               "processes 42\n")
        .arg(user)
        .arg(nice)
        .arg(system)
        .arg(idle)
        .arg(QLatin1String(extra))
        .toLatin1();
}

TEST(CPUUsageTracker, ParsesTheAggregateLineAndItsNeighbours)
{
    qint64 boot = 0;
    // Twelve numbers on the line: with 11 and 12 after the tenth, further is 12 and not their sum.
    // The btime line comes last here, so the order of the neighbours does not matter.
    const CPUUsageTracker::Sample s = CPUUsageTracker::parseStats(
        "cpu  1 2 3 4 5 6 7 8 9 10 11 12\nctxt 99\nprocesses 5\nbtime 123\n", &boot);
    EXPECT_TRUE(s.valid);
    EXPECT_EQ(s.user, 1);
    EXPECT_EQ(s.steal, 8);
    EXPECT_EQ(s.guestNice, 10);
    EXPECT_EQ(s.further, 12);
    EXPECT_EQ(s.contextSwitches, 99);
    EXPECT_EQ(s.processes, 5);
    EXPECT_EQ(boot, 123);

    // Fewer than ten numbers leave the counters at 0; a per-processor line is not the aggregate.
    const CPUUsageTracker::Sample shortLine =
        CPUUsageTracker::parseStats("cpu 1 2 3\ncpu0 5 5 5 5 5 5 5 5 5 5\n", nullptr);
    EXPECT_EQ(shortLine.user, 0);
    EXPECT_EQ(shortLine.idle, 0);
}

TEST(CPUUsageTracker, PercentagesSplitTheTotalWithoutGuestTime)
{
    // Each row holds two samples and the expected split of their difference. In the guest row 30,
    // 20 and 50 make the total of 100, and the guest values 25 and 5 add nothing. In the further
    // row 30 + 20 + 40 + 10 make 100 and the 10 is reported as system, hence 30; the 7 is not
    // counted. Equal samples must give 0 although the total is 0.
    struct Case {
        const char *name;
        QByteArray before, after;
        float user, system, idle;
    } cases[] = {
        {"no nice", statText(0, 0, 0, 0), statText(30, 0, 20, 50), 30, 20, 50},
        {"nice counts as user", statText(0, 0, 0, 0), statText(20, 10, 20, 50), 30, 20, 50},
        {"guest stays out", "cpu  0 0 0 0 0 0 0 0 0 0\n", "cpu  30 0 20 50 0 0 0 0 25 5\n", 30, 20, 50},
        {"further counts in the total", statText(0, 0, 0, 0), statText(30, 0, 20, 40, " 7 10"), 30, 30, 40},
        {"no change", statText(5, 5, 5, 5), statText(5, 5, 5, 5), 0, 0, 0},
    };
    for (const Case &c : cases) {
        // Starting at -1 shows that all three results are written, even in the row where nothing
        // changed.
        float user = -1, system = -1, idle = -1;
        CPUUsageTracker::percentages(CPUUsageTracker::parseStats(c.before, nullptr),
                                     CPUUsageTracker::parseStats(c.after, nullptr), user, system, idle);
        EXPECT_FLOAT_EQ(user, c.user) << c.name;
        EXPECT_FLOAT_EQ(system, c.system) << c.name;
        EXPECT_FLOAT_EQ(idle, c.idle) << c.name;
    }
}

class CPUUsageTrackerWindows : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fixture.isValid());
        // Set before the test body runs, because the trackers are constructed there.
        setenv("SCADA_PROC_ROOT", fixture.path().toLocal8Bit().constData(), 1);
    }
    void TearDown() override { unsetenv("SCADA_PROC_ROOT"); }
    void writeStat(const QByteArray &text)
    {
        // The local file is flushed and closed on return, so the tracker finds the whole text.
        QFile file(fixture.path() + QStringLiteral("/stat"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    }

    QTemporaryDir fixture;
    ManualClock clock;
};

TEST_F(CPUUsageTrackerWindows, TenSecondWindowReportsTheLastCompletedPeriod)
{
    writeStat(statText(0, 0, 0, 0));
    CPUUsageTracker tracker(clock);
    EXPECT_EQ(tracker.getStats().valid, true);
    EXPECT_EQ(tracker.bootTime64(), 1700000000);

    float user, system, idle;
    // 999 ms after construction is too early; the next millisecond completes the first second.
    clock.advance(999);
    EXPECT_FALSE(tracker.update());
    clock.advance(1);
    EXPECT_TRUE(tracker.update());
    tracker.getUsageHistory(user, system, idle, 2);
    EXPECT_EQ(user + system + idle, 0.0f); // window 2 not completed yet

    // First completion at 10 s covers everything since boot; the second the last 10 s.
    writeStat(statText(10, 0, 10, 80));
    // 1000 + 9000 ms reach the 10 s mark. The counters 10, 10 and 80 sum to 100, so they read
    // directly as percentages.
    clock.advance(9000);
    EXPECT_TRUE(tracker.update());
    tracker.getUsageHistory(user, system, idle, 2);
    EXPECT_FLOAT_EQ(user, 10);
    EXPECT_FLOAT_EQ(idle, 80);
    // Against the previous sample user grows by 50, system by 0 and idle by 50, again 100 in
    // total.
    writeStat(statText(60, 0, 10, 130));
    clock.advance(10000);
    EXPECT_TRUE(tracker.update());
    tracker.getUsageHistory(user, system, idle, 2);
    EXPECT_FLOAT_EQ(user, 50);
    EXPECT_FLOAT_EQ(system, 0);
    EXPECT_FLOAT_EQ(idle, 50);

    // Out-of-range windows: 8 and 12 fall back to the one-day window, -3 to window 0.
    float u2, s2, i2;
    // u2 keeps the result for window 8 and is compared with windows 12 and 6, the latter being the
    // window they fall back to.
    tracker.getUsageHistory(u2, s2, i2, 8);
    tracker.getUsageHistory(user, system, idle, 12);
    EXPECT_EQ(u2, user);
    tracker.getUsageHistory(user, system, idle, 6);
    EXPECT_EQ(u2, user);
    tracker.getUsageHistory(user, system, idle, -3);
    float u0, s0, i0;
    tracker.getUsageHistory(u0, s0, i0, 0);
    EXPECT_EQ(user, u0);
}

TEST_F(CPUUsageTrackerWindows, AnUnreadableSampleIsNotStored)
{
    writeStat(statText(10, 0, 10, 80));
    CPUUsageTracker tracker(clock);
    clock.advance(10000);
    ASSERT_TRUE(tracker.update());
    // An empty file stands for an unreadable one.
    writeStat(QByteArray());
    clock.advance(10000);
    // The update still reports true, but window 2 keeps the 10 and 80 of the first period.
    ASSERT_TRUE(tracker.update());
    float user, system, idle;
    tracker.getUsageHistory(user, system, idle, 2);
    EXPECT_FLOAT_EQ(user, 10);
    EXPECT_FLOAT_EQ(idle, 80);
}

} // namespace
