// panelkeeper's process frame in this test process on a ManualClock, against topicsvcd
// and the simulated display card: the keepalive limit, the "k" switch and missing devices.
#include "CardRackProcess.h"
#include "PanelKeeper.h"
#include "PubSubInterface.h"
#include "UnitTestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace
{

// Each test drives a PanelKeeper by hand: startUp, then single runPass calls between steps of the
// manual clock, then in most tests shutDown for the exit code. runPass returning false is how the
// keeper says it is finished. FrameUnit supplies the bus and the card rack, and its start must
// succeed before startUp because it exports the root folder and bus socket once both are running.
struct FrameUnit {
    FrameUnit() : rack("slot 5 display\n  fpga 0x00000301\n") {}
    bool start()
    {
        if (!unit.start() || !rack.start())
            return false;
        setenv("SCADA_ROOT", rack.root().c_str(), 1);
        setenv("TOPICSVC_SOCKET", unit.socketPath().toLocal8Bit().constData(), 1);
        return true;
    }
    TestUnit unit;
    CardRackProcess rack;
};

} // namespace

TEST(PanelKeeperFrame, EndsWithMinusSevenAfterFifteenSilentSeconds)
{
    FrameUnit f;
    ASSERT_TRUE(f.start());
    ManualClock clock;
    PanelKeeper keeper(clock);
    keeper.setSignalHandling(false);
    keeper.setDelayFunction([](int) {});
    ASSERT_TRUE(keeper.startUp({}));
    ASSERT_NE(keeper.displayInterface(), nullptr);
    EXPECT_TRUE(keeper.runPass());
    clock.advance(15000);
    EXPECT_TRUE(keeper.runPass());
    // The limit is exclusive: a silence of exactly 15000 ms still passes, 15001 ms ends the run.
    clock.advance(1);
    EXPECT_FALSE(keeper.runPass());
    EXPECT_EQ(keeper.exitCode(), -7);
    EXPECT_EQ(keeper.shutDown(), -7);
}

TEST(PanelKeeperFrame, AKeepaliveWithinFifteenSecondsKeepsItRunning)
{
    FrameUnit f;
    ASSERT_TRUE(f.start());
    TestBusClient scada;
    ASSERT_TRUE(scada.join(QStringLiteral("scada")));
    ManualClock clock;
    PanelKeeper keeper(clock);
    keeper.setSignalHandling(false);
    keeper.setDelayFunction([](int) {});
    ASSERT_TRUE(keeper.startUp({}));
    // Moving off the start time lets a new keepalive stamp differ from the old one, which the loop
    // below waits for.
    clock.advance(14000);
    const qint64 before = keeper.lastKeepalive();
    // Any sender's pid is accepted.
    ASSERT_TRUE(scada.send(QStringLiteral("Message.ExtProc.to.%1").arg(getpid()), keepaliveMessage(12345)));
    scada.bus().flush();
    // The wait is bounded by testNowMs, since the manual clock stands still while passes run.
    const long long deadline = testNowMs() + 10000;
    while (keeper.lastKeepalive() == before && testNowMs() < deadline)
        ASSERT_TRUE(keeper.runPass());
    ASSERT_NE(keeper.lastKeepalive(), before);
    // The silence counts from the keepalive at 14000 ms, so the pass at 29000 ms succeeds and the
    // one at 29001 ms fails.
    clock.advance(15000);
    EXPECT_TRUE(keeper.runPass());
    clock.advance(1);
    EXPECT_FALSE(keeper.runPass());
}

TEST(PanelKeeperFrame, TheKSwitchTurnsTheLimitOff)
{
    FrameUnit f;
    ASSERT_TRUE(f.start());
    ManualClock clock;
    PanelKeeper keeper(clock);
    keeper.setSignalHandling(false);
    keeper.setDelayFunction([](int) {});
    ASSERT_TRUE(keeper.startUp({QStringLiteral("keepalive-off")}));
    clock.advance(3600 * 1000);
    EXPECT_TRUE(keeper.runPass());
    // With the limit off, a requested quit ends the passes, and the exit code is 0 instead of -7.
    keeper.requestQuit();
    EXPECT_FALSE(keeper.runPass());
    EXPECT_EQ(keeper.shutDown(), 0);
}

TEST(PanelKeeperFrame, MissingDevicesEndTheProcessWithZero)
{
    TestUnit unit;
    ASSERT_TRUE(unit.start());
    unit.enterEnvironment();
    ManualClock clock;
    PanelKeeper keeper(clock);
    keeper.setSignalHandling(false);
    keeper.setOpenAttempts(2, 10);
    // Start-up succeeds even without a display; the null interface and the first pass returning
    // false reveal it.
    ASSERT_TRUE(keeper.startUp({}));
    EXPECT_EQ(keeper.displayInterface(), nullptr);
    EXPECT_FALSE(keeper.runPass());
    EXPECT_EQ(keeper.shutDown(), 0);
}
