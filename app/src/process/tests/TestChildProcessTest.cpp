// testchild as a real process on a real bus: keepalive, time-out, quit, parent check, signals.
#include "ProcessProtocol.h"
#include "UnitTestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

namespace
{

using namespace ExtProcProtocol;

// Runs testchild as a direct child of the test, so getpid() here is the parent pid the child
// expects in a keepalive. A clock file moves the child's notion of time forward, which lets the
// time-out be tested without waiting for it.
class UnitProcessChildFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(unit.start());
        unit.enterEnvironment();
        ASSERT_TRUE(scada.join(QStringLiteral("scada")));
        ASSERT_TRUE(scada.watchDebug(QStringLiteral("testchild")));
        clockFile = unit.root() + QStringLiteral("/run/testchild.clock");
        // Written before the start, so the child begins with an offset of zero.
        ASSERT_TRUE(writeFile(clockFile, "0"));
    }

    // Starts testchild and waits for its first pass.
    void startChild(const QStringList &arguments = {})
    {
        QStringList environment = unit.environment();
        environment << QStringLiteral("TESTCHILD_TICK_OFFSET_FILE=") + clockFile;
        ASSERT_TRUE(child.start(unitBinDir() + QStringLiteral("/testchild"), arguments, environment));
        ASSERT_TRUE(scada.want(fromChildToken(child.pid())));
        ASSERT_TRUE(scada.waitForDebugLine(QStringLiteral("testchild"), "loop", 10000))
            << child.output().constData();
    }

    bool sendToChild(const Message &message) { return scada.send(toChildToken(child.pid()), message); }

    bool replyArrives(int command, qint32 value, int timeoutMs = 5000)
    {
        return scada.waitFor(
            [&](const ReceivedRecord &r) {
                // The value matters for keepalives only. For other commands the test is cut short
                // before the parameter is read, so a record without a number can match.
                return r.token == fromChildToken(child.pid()) && r.message.command() == command &&
                       (command != CommandKeepalive || r.message.parameterAsInt32(0) == value);
            },
            timeoutMs);
    }

    // Proves the child is alive without touching its keepalive clock.
    bool answersEcho() { return sendToChild(makeMessage(100)) && replyArrives(100, 0); }

    TestUnit unit;
    TestBusClient scada;
    TestProcess child;
    QString clockFile;
};

TEST_F(UnitProcessChildFixture, AnswersTheParentsKeepaliveWithItsOwnPid)
{
    startChild();
    ASSERT_TRUE(sendToChild(keepaliveMessage(qint32(getpid()))));
    EXPECT_TRUE(replyArrives(CommandKeepalive, qint32(child.pid())));
    // A second round shows that the first answer was not a one-off and that the child keeps
    // serving.
    ASSERT_TRUE(sendToChild(keepaliveMessage(qint32(getpid()))));
    EXPECT_TRUE(replyArrives(CommandKeepalive, qint32(child.pid())));
    EXPECT_TRUE(child.running());
}

TEST_F(UnitProcessChildFixture, EndsWithMinus7OnceKeepalivesStopForMoreThan15Seconds)
{
    startChild();
    ASSERT_TRUE(sendToChild(keepaliveMessage(qint32(getpid()))));
    ASSERT_TRUE(replyArrives(CommandKeepalive, qint32(child.pid())));
    // The offset is in milliseconds: 14000 is still within the 15 second limit and leaves about a
    // second for the real time that passes meanwhile.
    ASSERT_TRUE(writeFile(clockFile, "14000"));
    EXPECT_TRUE(answersEcho());
    EXPECT_TRUE(child.running());
    // The echo answered at 14000 did not count as a keepalive. Had it restarted the count, only
    // 2000 ms would have passed here and the child would run on.
    ASSERT_TRUE(writeFile(clockFile, "16000"));
    EXPECT_EQ(child.wait(10000), 249); // -7
    EXPECT_TRUE(scada.waitForDebugLine(QStringLiteral("testchild"), "no keepalive, aborting...", 5000));
}

TEST_F(UnitProcessChildFixture, KeepsRunningWithoutKeepalivesWhereTheProgramHasNoTimeout)
{
    // "P" with a program name makes the child follow that program's rules. An offset of 100
    // seconds is far beyond the usual limit, yet the child still answers.
    startChild({QStringLiteral("Ptarvix")});
    ASSERT_TRUE(writeFile(clockFile, "100000"));
    EXPECT_TRUE(answersEcho());
    EXPECT_TRUE(child.running());
}

TEST_F(UnitProcessChildFixture, EndsWithZeroOnQuit)
{
    startChild();
    ASSERT_TRUE(sendToChild(makeMessage(CommandQuit)));
    EXPECT_EQ(child.wait(10000), 0);
    EXPECT_TRUE(scada.waitForDebugLine(QStringLiteral("testchild"), "processMessage QUIT", 5000));
}

TEST_F(UnitProcessChildFixture, AWrongParentPidEndsTheChildWithZeroAndNoReply)
{
    startChild();
    // Any pid other than the parent's will do; adding 4242 gives one that is certain to differ.
    ASSERT_TRUE(sendToChild(keepaliveMessage(qint32(getpid()) + 4242)));
    EXPECT_EQ(child.wait(10000), 0);
    QByteArray line;
    ASSERT_TRUE(scada.waitForDebugLine(QStringLiteral("testchild"), "keepalive expected pid", 5000, &line));
    // The expected pid comes first in the line, the received one second.
    EXPECT_EQ(line, QStringLiteral("keepalive expected pid %1, but we got %2.  Aborting...")
                        .arg(getpid())
                        .arg(getpid() + 4242)
                        .toLatin1());
    // Gives a late reply the chance to arrive before the records are checked. startChild asked for
    // this child's token, so a reply would show up among them.
    scada.poll(100000);
    for (const ReceivedRecord &r : scada.records())
        EXPECT_NE(r.token, fromChildToken(child.pid()));
}

TEST_F(UnitProcessChildFixture, AWrongParentPidIsIgnoredWhereTheProgramSaysSo)
{
    startChild({QStringLiteral("Plinepoller")});
    ASSERT_TRUE(sendToChild(keepaliveMessage(qint32(getpid()) + 4242)));
    EXPECT_TRUE(scada.waitForDebugLine(QStringLiteral("testchild"), "Ignoring...", 5000));
    EXPECT_TRUE(answersEcho());
    // Ignoring the foreign pid does not lift the time-out: 16000 ms without a good keepalive still
    // ends the child, and -7 appears as 249.
    ASSERT_TRUE(writeFile(clockFile, "16000"));
    EXPECT_EQ(child.wait(10000), 249);
}

TEST_F(UnitProcessChildFixture, CanAnswerWithAWrongPidForSupervisionTests)
{
    startChild({QStringLiteral("W")});
    ASSERT_TRUE(sendToChild(keepaliveMessage(qint32(getpid()))));
    // With "W" the child reports its pid plus one, so a supervisor's pid check can be made to fail
    // on purpose.
    EXPECT_TRUE(replyArrives(CommandKeepalive, qint32(child.pid()) + 1));
}

struct SignalCase {
    int signalNumber;
    // The number in brackets is the signal's own, with Linux's values: 2 for SIGINT and 10 for
    // SIGUSR1.
    const char *line;
};

class UnitProcessChildSignals : public UnitProcessChildFixture,
                                public ::testing::WithParamInterface<SignalCase>
{
};

TEST_P(UnitProcessChildSignals, EndWithZeroAndTheirLine)
{
    const SignalCase c = GetParam();
    startChild();
    child.signal(c.signalNumber);
    // By default either signal would kill the process before it could log, so the line and the
    // zero status together show an orderly end.
    EXPECT_EQ(child.wait(10000), 0);
    EXPECT_TRUE(scada.waitForDebugLine(QStringLiteral("testchild"), c.line, 5000));
}

INSTANTIATE_TEST_SUITE_P(UnitProcessSignals, UnitProcessChildSignals,
                         ::testing::Values(SignalCase{SIGINT, "SIGINT exception (2)! ****"},
                                           SignalCase{SIGUSR1, "SIGUSR1 exception (10)! ****"}),
                         [](const ::testing::TestParamInfo<SignalCase> &info) {
                             return info.param.signalNumber == SIGINT ? std::string("SIGINT")
                                                                      : std::string("SIGUSR1");
                         });

TEST_F(UnitProcessChildFixture, SIGPIPEIsLoggedAndTheChildGoesOn)
{
    startChild();
    // Unlike the two signals above, this one must not end the loop, which the echo afterwards
    // proves.
    child.signal(SIGPIPE);
    EXPECT_TRUE(scada.waitForDebugLine(QStringLiteral("testchild"), "SIGPIPE exception (13)!", 5000));
    EXPECT_TRUE(answersEcho());
}

TEST_F(UnitProcessChildFixture, TheLetterXEndsAfterOnePass)
{
    QStringList environment = unit.environment();
    // Started directly, because the child ends by itself and its keepalive clock needs no
    // steering.
    ASSERT_TRUE(child.start(unitBinDir() + QStringLiteral("/testchild"), {QStringLiteral("X")}, environment));
    EXPECT_EQ(child.wait(10000), 0);
}

} // namespace
