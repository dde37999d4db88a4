// The process frame run inside the test over a real bus daemon, with a manual clock.
#include "UnitProcess.h"
#include "UnitTestSupport.h"

#include "PubSubInterface.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

namespace
{

using namespace ExtProcProtocol;

// A frame that notes the commands it handles.
class RecordingProcess : public UnitProcess
{
public:
    using UnitProcess::UnitProcess;
    bool processMessage(Message &message) override
    {
        // Noted before the base class acts, so commands it does not know are recorded too. The
        // base's result is passed on, which leaves the frame's behaviour unchanged.
        handled.push_back(message.command());
        return UnitProcess::processMessage(message);
    }
    std::vector<int> handled;
};

// Frame and bus client share one process, so getpid() is the frame's own pid and getppid() the
// parent it expects. The frame moves only when a test calls runPass, and its time only when a test
// advances the clock. That makes the limits testable to the millisecond.
class UnitProcessFrameFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(unit.start());
        unit.enterEnvironment();
        ASSERT_TRUE(scada.join(QStringLiteral("scada")));
        // The frame's pid is the test's own, so the token can be asked for before any frame
        // exists.
        ASSERT_TRUE(scada.want(fromChildToken(getpid())));
        ASSERT_TRUE(scada.watchDebug(QStringLiteral("framechild")));
    }

    void startFrame(ProcessProfile profile, const QStringList &arguments = {})
    {
        // The test program keeps its own priorities.
        profile.changeNice = false;
        profile.changeIOPriority = false;
        frame.reset(new RecordingProcess(profile, clock));
        // Set before startUp, so that the frame does not take over the signals of the test program
        // it runs in.
        frame->setSignalHandling(false);
        ASSERT_TRUE(frame->startUp(arguments));
    }
    void startPlainFrame(const QStringList &arguments = {})
    {
        startFrame(ProcessProfile::forProgram(QStringLiteral("framechild")), arguments);
    }

    // Sends to the frame and waits until its bus descriptor has the record.
    void sendToFrame(const Message &message)
    {
        ASSERT_TRUE(scada.send(toChildToken(getpid()), message));
        // Sends are posted: wait until the daemon has queued this and every earlier record.
        ASSERT_EQ(scada.bus().flush(), 0);
        // runPass is called once after this, so the record must already be waiting. poll only
        // looks at the descriptor and leaves the record for the frame to read.
        pollfd pfd{frame->pubSubInterface()->fd(), POLLIN, 0};
        ASSERT_EQ(poll(&pfd, 1, 5000), 1);
    }

    bool replyArrives(qint32 expectedPid, int timeoutMs)
    {
        return scada.waitFor(
            [&](const ReceivedRecord &r) {
                return r.token == fromChildToken(getpid()) && r.message.command() == CommandKeepalive &&
                       r.message.parameterAsInt32(0) == expectedPid;
            },
            timeoutMs);
    }

    // The frame is declared last and so destroyed first, while its clock and the unit still exist.
    TestUnit unit;
    TestBusClient scada;
    ManualClock clock;
    std::unique_ptr<RecordingProcess> frame;
};

TEST_F(UnitProcessFrameFixture, AnswersAKeepaliveWithinOnePass)
{
    startPlainFrame();
    sendToFrame(keepaliveMessage(qint32(getppid())));
    ASSERT_TRUE(frame->runPass());
    EXPECT_TRUE(replyArrives(qint32(getpid()), 5000));
    EXPECT_TRUE(scada.waitForDebugLine(QStringLiteral("framechild"), "keepalive received and sent", 5000));
}

TEST_F(UnitProcessFrameFixture, EndsWithMinus7OnlyOnceMoreThan15SecondsPassWithoutAKeepalive)
{
    startPlainFrame();
    // The keepalive arrives at 10000. At 25000 exactly 15000 ms have passed and the loop goes on;
    // at 25001 the limit is exceeded and the pass fails.
    clock.advance(10000);
    sendToFrame(keepaliveMessage(qint32(getppid())));
    ASSERT_TRUE(frame->runPass());
    clock.advance(15000);
    EXPECT_TRUE(frame->runPass());
    clock.advance(1);
    EXPECT_FALSE(frame->runPass());
    EXPECT_EQ(frame->exitCode(), ExitNoKeepalive);
    // The frame returns the plain -7 here; 249 would appear only as a process's exit status.
    EXPECT_EQ(frame->shutDown(), -7);
    EXPECT_TRUE(scada.waitForDebugLine(QStringLiteral("framechild"), "no keepalive, aborting...", 5000));
}

TEST_F(UnitProcessFrameFixture, AKeepaliveWaitingInTheQueueCountsBeforeTheSilenceCheck)
{
    startPlainFrame();
    sendToFrame(keepaliveMessage(qint32(getppid())));
    // 20000 ms is over the limit, so a frame that checked the silence before reading its queue
    // would end here.
    clock.advance(20000); // a long step: the keepalive arrived meanwhile
    EXPECT_TRUE(frame->runPass());
    EXPECT_TRUE(replyArrives(qint32(getpid()), 5000));
}

TEST_F(UnitProcessFrameFixture, NoKeepaliveTimeoutWithTheLetterKWhereTheProgramTakesIt)
{
    // The profile keeps the linepoller label, while SetUp watches the lines of "framechild", so
    // the result of the pass is the only check.
    startFrame(ProcessProfile::forProgram(QStringLiteral("linepoller")), {QStringLiteral("k")});
    clock.advance(100000);
    EXPECT_TRUE(frame->runPass());
}

TEST_F(UnitProcessFrameFixture, QuitEndsTheLoopAtTheNextPassWithZero)
{
    startPlainFrame();
    sendToFrame(makeMessage(CommandQuit));
    // The pass that handles the quit still returns true; the request takes effect at the start of
    // the next one.
    EXPECT_TRUE(frame->runPass());
    EXPECT_FALSE(frame->runPass());
    EXPECT_EQ(frame->exitCode(), ExitQuit);
    EXPECT_TRUE(scada.waitForDebugLine(QStringLiteral("framechild"), "processMessage QUIT", 5000));
}

TEST_F(UnitProcessFrameFixture, RecordsArrivingTogetherAreHandledInOrderInOnePass)
{
    startPlainFrame();
    // The first two go out without waiting. The flush inside sendToFrame covers them as well, so
    // all three are queued before the single pass.
    ASSERT_TRUE(scada.send(toChildToken(getpid()), makeMessage(50)));
    ASSERT_TRUE(scada.send(toChildToken(getpid()), makeMessage(51)));
    sendToFrame(makeMessage(52));
    ASSERT_TRUE(frame->runPass());
    EXPECT_EQ(frame->handled, (std::vector<int>{50, 51, 52}));
    EXPECT_TRUE(
        scada.waitForDebugLine(QStringLiteral("framechild"), "processMessage UNKNOWN COMMAND 52", 5000));
}

TEST_F(UnitProcessFrameFixture, ARecordThatIsNotAMessageOrABadKeepaliveIsDroppedNotObeyed)
{
    startPlainFrame();
    const QByteArray token = toChildToken(getpid()).toLatin1();
    // Sends 7 raw bytes to the frame's token, bypassing the Message format.
    ASSERT_GE(scada.bus().sendToken(token.constData(), "garbage", 7), 0);
    Message textKeepalive;
    // The right command with the wrong content: text where the frame expects a number.
    textKeepalive.construct(CommandKeepalive, "S", "1234");
    sendToFrame(textKeepalive);
    ASSERT_TRUE(frame->runPass());
    EXPECT_TRUE(frame->runPass());
    EXPECT_FALSE(frame->quitRequested());
    // The raw bytes never reached processMessage, whereas the text keepalive did and was turned
    // down there.
    EXPECT_TRUE(frame->handled == std::vector<int>{CommandKeepalive});
    EXPECT_TRUE(scada.waitForDebugLine(QStringLiteral("framechild"), "that is not a message", 5000));
    EXPECT_TRUE(scada.waitForDebugLine(QStringLiteral("framechild"), "keepalive : BAD FORMAT", 5000));
}

TEST_F(UnitProcessFrameFixture, TheLetterXRunsOnePass)
{
    startPlainFrame({QStringLiteral("X")});
    // One full pass is allowed, and the second call ends the loop with the same code as a quit.
    EXPECT_TRUE(frame->runPass());
    EXPECT_FALSE(frame->runPass());
    EXPECT_EQ(frame->exitCode(), ExitQuit);
    EXPECT_TRUE(scada.waitForDebugLine(QStringLiteral("framechild"), "immediately quit flag set", 5000));
}

// A keepalive with a foreign pid, per program rule.
struct WrongPidCase {
    const char *program;
    bool loopGoesOn; // after the next pass
    bool replied;
    const char *line;
};

class UnitProcessFrameWrongPid : public UnitProcessFrameFixture,
                                 public ::testing::WithParamInterface<WrongPidCase>
{
};

TEST_P(UnitProcessFrameWrongPid, ActsAsTheProgramsRuleSays)
{
    const WrongPidCase c = GetParam();
    ProcessProfile profile = ProcessProfile::forProgram(QString::fromLatin1(c.program));
    // Keeps the program's rules but logs under the name SetUp watches, or the expected line would
    // not be seen.
    profile.label = QStringLiteral("framechild");
    startFrame(profile);
    const qint32 foreign = qint32(getppid()) + 4242;
    sendToFrame(keepaliveMessage(foreign));
    // The pass that reads the foreign pid returns true in every case. Whether the program gives up
    // shows only in the next one.
    ASSERT_TRUE(frame->runPass());
    EXPECT_EQ(frame->runPass(), c.loopGoesOn);
    if (!c.loopGoesOn) {
        EXPECT_EQ(frame->exitCode(), ExitQuit);
    }
    EXPECT_TRUE(scada.waitForDebugLine(QStringLiteral("framechild"), c.line, 5000));
    if (c.replied) {
        EXPECT_TRUE(replyArrives(qint32(getpid()), 5000));
    } else {
        // Nothing comes back; a later good keepalive (when the loop goes on) is answered.
        if (c.loopGoesOn) {
            // The answer to this good keepalive marks a point by which an answer to the foreign
            // one, sent earlier, would have come.
            sendToFrame(keepaliveMessage(qint32(getppid())));
            ASSERT_TRUE(frame->runPass());
            ASSERT_TRUE(replyArrives(qint32(getpid()), 5000));
        }
        scada.poll(100000);
        // replyArrives has already taken the good answer, so a record left with this token would
        // be a reply to the foreign pid.
        for (const ReceivedRecord &r : scada.records())
            EXPECT_NE(r.token, fromChildToken(getpid()));
    }
}

// The three rules in turn: give up without a reply, ignore without a reply, and answer as if the
// pid were right.
INSTANTIATE_TEST_SUITE_P(UnitProcessPrograms, UnitProcessFrameWrongPid,
                         ::testing::Values(WrongPidCase{"witsfeeder", false, false, "Aborting..."},
                                           WrongPidCase{"linepoller", true, false, "Ignoring..."},
                                           WrongPidCase{"vaultkeeper", true, true, "handled keepalive"}),
                         [](const ::testing::TestParamInfo<WrongPidCase> &info) {
                             return std::string(info.param.program);
                         });

} // namespace
