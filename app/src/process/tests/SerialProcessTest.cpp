// A serial testchild on a socat pseudo-terminal pair under the unit root: settings commands,
// the traffic log over the bus, refused modem lines, and the port left as found on quit.
#include "ProcessProtocol.h"
#include "SerialLog.h"
#include "UnitTestSupport.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace
{

using namespace ExtProcProtocol;

// Joins three parties: the child on the unit side of the terminal pair, this test on the peer
// side, and a bus client playing "scada". Bytes written to the peer are echoed by the child, while
// commands, replies and debug lines travel over the bus. SetUp builds the unit, pair and client;
// each test then starts the child with its own arguments.
class UnitProcessSerialChildFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(unit.start());
        unit.enterEnvironment();
        ASSERT_TRUE(pair.start(unit.root(), QStringLiteral("ttySP3"), QStringLiteral("peer3")));
        // O_NOCTTY keeps the terminal from becoming the test's controlling terminal, and O_CLOEXEC
        // keeps this descriptor out of the child.
        peer = open(pair.peerPath().toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(peer, 0);
        ASSERT_TRUE(scada.join(QStringLiteral("scada")));
        // Watching begins before any child exists, so that its earliest lines can be caught.
        ASSERT_TRUE(scada.watchDebug(QStringLiteral("testchild")));
    }
    void TearDown() override
    {
        // The descriptor is still -1 when SetUp stopped before opening the peer.
        if (peer >= 0)
            close(peer);
    }

    void startChild(const QStringList &arguments)
    {
        ASSERT_TRUE(child.start(unitBinDir() + QStringLiteral("/testchild"), arguments, unit.environment()));
        // The token contains the child's pid, so it can be asked for only after the start. Waiting
        // for "loop" then holds back commands until the child is running its passes.
        ASSERT_TRUE(scada.want(fromChildToken(child.pid())));
        ASSERT_TRUE(scada.waitForDebugLine(QStringLiteral("testchild"), "loop", 10000))
            << child.output().constData();
    }

    bool sendToChild(const Message &message) { return scada.send(toChildToken(child.pid()), message); }

    // Matches on sender and command together. Tests ask the same command twice and expect new
    // values the second time, so they rely on a matched record not being found again.
    bool reply(int command, ReceivedRecord *found, int timeoutMs = 5000)
    {
        return scada.waitFor(
            [&](const ReceivedRecord &r) {
                return r.token == fromChildToken(child.pid()) && r.message.command() == command;
            },
            timeoutMs, found);
    }

    // Writes to the peer side and waits for the child's echo of the same bytes.
    QByteArray roundTrip(const QByteArray &bytes)
    {
        EXPECT_EQ(write(peer, bytes.constData(), size_t(bytes.size())), bytes.size());
        QByteArray echoed;
        const long long deadline = testNowMs() + 5000;
        // The echo may come back in pieces, so they are gathered until the length fits or five
        // seconds are over. Each poll waits at most 100 ms to keep the deadline checked. On a
        // time-out the part received so far is returned and the caller's comparison fails.
        while (echoed.size() < bytes.size() && testNowMs() < deadline) {
            pollfd pfd{peer, POLLIN, 0};
            if (poll(&pfd, 1, 100) == 1) {
                char buffer[256];
                const ssize_t count = read(peer, buffer, sizeof(buffer));
                if (count > 0)
                    echoed.append(buffer, int(count));
            }
        }
        return echoed;
    }

    termios unitSideSettings()
    {
        // Zeroed, so that a failed open returns defined contents after the failure has been
        // recorded.
        termios tio{};
        // A short-lived second descriptor is enough, because the terminal's settings are shared by
        // all its descriptors, including the child's.
        const int fd = open(pair.unitPath().toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        EXPECT_GE(fd, 0);
        if (fd >= 0) {
            EXPECT_EQ(tcgetattr(fd, &tio), 0);
            close(fd);
        }
        return tio;
    }

    // Members are destroyed in reverse order: the child first, then the bus client, the terminal
    // pair and the unit they all depend on.
    TestUnit unit;
    SocatPair pair;
    TestBusClient scada;
    TestProcess child;
    int peer = -1;
};

TEST_F(UnitProcessSerialChildFixture, SettingsCommandsRoundTripAndReachThePort)
{
    // The arguments come back in the first reply: "b9600" as 9600, "pe" as parity 1 (even) and
    // "x2" as 2 stop bits. "d3" selects ttySP3.
    startChild({QStringLiteral("s1"), QStringLiteral("d3"), QStringLiteral("b9600"), QStringLiteral("pe"),
                QStringLiteral("x2")});
    ReceivedRecord found;
    ASSERT_TRUE(sendToChild(makeMessage(CommandGetSerialSettings)));
    ASSERT_TRUE(reply(CommandGetSerialSettings, &found));
    // One 32-bit baud rate followed by two 8-bit values, parity and stop bits. Data bits are not
    // part of the command.
    EXPECT_STREQ(found.message.formatString(), "icc");
    EXPECT_EQ(found.message.parameterAsInt32(0), 9600);
    EXPECT_EQ(found.message.parameterAsInt8(1), 1);
    EXPECT_EQ(found.message.parameterAsInt8(2), 2);

    Message set;
    ASSERT_TRUE(set.construct(CommandSetSerialSettings, "icc", 19200, 2, 1));
    ASSERT_TRUE(sendToChild(set));
    ASSERT_TRUE(reply(CommandSetSerialSettings, &found));
    EXPECT_STREQ(found.message.formatString(), "c");
    EXPECT_EQ(found.message.parameterAsInt8(0), 1);

    // Asking again shows that the child kept the new values; the terminal's own settings are
    // checked separately below.
    ASSERT_TRUE(sendToChild(makeMessage(CommandGetSerialSettings)));
    ASSERT_TRUE(reply(CommandGetSerialSettings, &found));
    EXPECT_EQ(found.message.parameterAsInt32(0), 19200);
    EXPECT_EQ(found.message.parameterAsInt8(1), 2);
    EXPECT_EQ(found.message.parameterAsInt8(2), 1);

    const termios tio = unitSideSettings();
    // Parity 2 sets PARODD, and going from 2 stop bits to 1 clears CSTOPB, so PARODD alone must
    // remain.
    EXPECT_EQ(cfgetospeed(&tio), speed_t(B19200));
    // A pseudo-terminal forces 8 bits without parity; the parity sense and stop bits stay.
    EXPECT_EQ(tio.c_cflag & (PARODD | CSTOPB), tcflag_t(PARODD));
    // Without "/dev/scada_ctl" the port type goes to "/root/scada_debug": RS-232 here.
    QFile typeFile(unit.root() + QStringLiteral("/root/scada_debug"));
    ASSERT_TRUE(typeFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(typeFile.readAll(), QByteArray("M30\n"));
}

struct TrafficCase {
    int protocol;
    // The payload as the debug line shows it. The doubled backslashes make this the visible
    // characters \r and \n, not control bytes.
    const char *shown;
};

class UnitProcessSerialTraffic : public UnitProcessSerialChildFixture,
                                 public ::testing::WithParamInterface<TrafficCase>
{
};

TEST_P(UnitProcessSerialTraffic, WatchedPortsReportTheirBytesAs900Records)
{
    const TrafficCase c = GetParam();
    startChild({QStringLiteral("s1"), QStringLiteral("d3"), QStringLiteral("r%1").arg(c.protocol)});
    Message watch;
    ASSERT_TRUE(watch.construct(CommandSerialLogReference, "c", 1));
    ASSERT_TRUE(sendToChild(watch));
    // The bytes may be sent only once the child has counted the watcher; traffic that passed
    // earlier could go unreported.
    ASSERT_TRUE(scada.waitForDebugLine(QStringLiteral("testchild"), "port 3 refs 1", 5000));

    const QByteArray bytes("A\r\n");
    EXPECT_EQ(roundTrip(bytes), bytes);
    // The child reads the bytes and writes the same ones back, so one round trip must give a
    // record for each direction.
    for (int type : {LogTypeRead, LogTypeWrite}) {
        ReceivedRecord found;
        ASSERT_TRUE(scada.waitFor(
            [&](const ReceivedRecord &r) {
                return r.token == fromChildToken(child.pid()) &&
                       r.message.command() == CommandSerialLogEntry && r.message.parameterAsInt8(2) == type;
            },
            5000, &found));
        // The fields in order: port, time in seconds, entry type, protocol and the raw bytes.
        EXPECT_STREQ(found.message.formatString(), "ciccB");
        EXPECT_EQ(found.message.parameterAsInt8(0), 3);
        EXPECT_EQ(quint8(found.message.parameterAsInt8(3)), c.protocol);
        EXPECT_EQ(found.message.parameterAsByteArray(4), bytes);
        // The child stamps the entry itself, so the time is compared with now, allowing 60 seconds
        // either way.
        EXPECT_NEAR(found.message.parameterAsInt32(1), double(QDateTime::currentSecsSinceEpoch()), 60);
    }
    // The count is of raw bytes, not of shown characters: 41 0D 0A is 3 bytes, though the escaped
    // form has 5 characters. Passing both values to one arg() call keeps a percent sign in the
    // first from being taken as a place marker.
    const QByteArray line = QStringLiteral("PORT READ:%1 (3 bytes) : %2")
                                .arg(logProtocolText(quint8(c.protocol)), QLatin1String(c.shown))
                                .toLatin1();
    EXPECT_TRUE(scada.waitForDebugLine(QStringLiteral("testchild"), line, 5000)) << line.constData();
}

INSTANTIATE_TEST_SUITE_P(UnitProcessProtocols, UnitProcessSerialTraffic,
                         ::testing::Values(TrafficCase{LogProtocolDebugMessage, "A\\r\\n"},
                                           TrafficCase{LogProtocolMODBUS_RTU_Master, "[410D0A]"},
                                           TrafficCase{LogProtocolSerialStreamer_Master, "A\\r\\n"}),
                         [](const ::testing::TestParamInfo<TrafficCase> &info) {
                             // Named by number, because the shown text contains characters that
                             // test names do not allow.
                             return "protocol" + std::to_string(info.param.protocol);
                         });

TEST_F(UnitProcessSerialChildFixture, UnwatchedPortsAndOlderBuildsSendNoTraffic)
{
    startChild({QStringLiteral("s0"), QStringLiteral("d3")});
    Message watch;
    ASSERT_TRUE(watch.construct(CommandSerialLogReference, "c", 1));
    ASSERT_TRUE(sendToChild(watch)); // the older build has no 901
    ASSERT_TRUE(
        scada.waitForDebugLine(QStringLiteral("testchild"), "processMessage UNKNOWN COMMAND 901", 5000));
    // Traffic has to pass for the missing log records to mean anything.
    EXPECT_EQ(roundTrip("xyz"), QByteArray("xyz"));
    ASSERT_TRUE(sendToChild(makeMessage(CommandGetSerialSettings)));
    ReceivedRecord found;
    ASSERT_TRUE(reply(CommandGetSerialSettings, &found)); // everything before it was sent
    for (const ReceivedRecord &r : scada.records())
        EXPECT_NE(r.message.command(), CommandSerialLogEntry);
}

TEST_F(UnitProcessSerialChildFixture, ModemLinesRefusedByTheTerminalAreLoggedAndThePortCarriesOn)
{
    // The argument "42" leads to RTS mode 2. The terminal refuses each request behind it, and the
    // echo below shows that the child serves the port all the same.
    startChild({QStringLiteral("s1"), QStringLiteral("d3"), QStringLiteral("42")});
    EXPECT_TRUE(scada.waitForDebugLine(QStringLiteral("testchild"), "RTS on not set", 5000));
    EXPECT_TRUE(scada.waitForDebugLine(QStringLiteral("testchild"), "DTR on not set", 5000));
    EXPECT_TRUE(scada.waitForDebugLine(QStringLiteral("testchild"), "RS-485 settings not read", 5000));
    EXPECT_TRUE(scada.waitForDebugLine(QStringLiteral("testchild"), "RTS mode 2", 5000));
    EXPECT_EQ(roundTrip("ok"), QByteArray("ok"));
    // RS-485 mode makes the port RS-485/422 for the driver.
    QFile typeFile(unit.root() + QStringLiteral("/root/scada_debug"));
    ASSERT_TRUE(typeFile.open(QIODevice::ReadOnly));
    // Port 3 with type 1, although no type was asked for separately.
    EXPECT_EQ(typeFile.readAll(), QByteArray("M31\n"));
}

TEST_F(UnitProcessSerialChildFixture, QuitLeavesThePortWithTheSettingsFoundAtStart)
{
    const termios before = unitSideSettings();
    startChild({QStringLiteral("s1"), QStringLiteral("d3"), QStringLiteral("b115200"), QStringLiteral("po")});
    // Shows that the child really changed the speed. Without this, equal settings before and after
    // would prove nothing.
    const termios running = unitSideSettings();
    EXPECT_EQ(cfgetospeed(&running), speed_t(B115200));
    ASSERT_TRUE(sendToChild(makeMessage(CommandQuit)));
    // The settings are put back while the child ends, so they may be compared only after its exit.
    EXPECT_EQ(child.wait(10000), 0);
    const termios after = unitSideSettings();
    EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
    EXPECT_EQ(after.c_cflag, before.c_cflag);
}

TEST_F(UnitProcessSerialChildFixture, APortThatDoesNotOpenEndsTheStartWithMinus1)
{
    // SetUp provides only ttySP3, so port 7 cannot be opened. startChild is not used because it
    // would wait for a "loop" line.
    ASSERT_TRUE(child.start(unitBinDir() + QStringLiteral("/testchild"),
                            {QStringLiteral("s1"), QStringLiteral("d7")}, unit.environment()));
    // An exit status keeps only the low 8 bits, so -1 arrives as 255.
    EXPECT_EQ(child.wait(10000), 255);
    EXPECT_TRUE(child.output().contains("*** failed to open port."));
}

TEST_F(UnitProcessSerialChildFixture, StartingLineReachesTheBus)
{
    startChild({QStringLiteral("s1"), QStringLiteral("d3")});
    EXPECT_TRUE(scada.waitForDebugLine(QStringLiteral("testchild"), "starting", 5000));
}

// "C<n>" closes an inherited descriptor; the process's own ones (standard streams, the
// signal pipe made before the arguments are read) are refused, so a signal afterwards is
// still handled and the child keeps answering.
class UnitProcessSerialDescriptorArgument : public UnitProcessSerialChildFixture,
                                            public ::testing::WithParamInterface<const char *>
{
};

TEST_P(UnitProcessSerialDescriptorArgument, OwnDescriptorsAreRefusedAndSignalsStillWork)
{
    // The child starts with the standard streams only (whatever this test inherited stays
    // here), so its signal pipe takes descriptors 3 and 4.
    for (int fd = 3; fd < 1024; ++fd) {
        // fcntl returns -1 for numbers that are not open, and these are skipped. The flag takes
        // effect at exec, so the descriptors stay open in the test itself.
        const int flags = fcntl(fd, F_GETFD);
        if (flags >= 0)
            fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
    startChild(
        {QStringLiteral("s1"), QStringLiteral("d3"), QStringLiteral("e"), QString::fromLatin1(GetParam())});
    EXPECT_TRUE(child.waitForOutput("refused", 5000)) << child.output().constData();
    // The default action of SIGPIPE would end the child. The logged line therefore shows that its
    // handler and the signal pipe behind it still work.
    child.signal(SIGPIPE);
    ASSERT_TRUE(scada.waitForDebugLine(QStringLiteral("testchild"), "SIGPIPE exception", 5000));
    ReceivedRecord found;
    ASSERT_TRUE(sendToChild(makeMessage(CommandGetSerialSettings)));
    ASSERT_TRUE(reply(CommandGetSerialSettings, &found));
    EXPECT_EQ(roundTrip("ok"), QByteArray("ok"));
    ASSERT_TRUE(sendToChild(makeMessage(CommandQuit)));
    EXPECT_EQ(child.wait(10000), 0);
}

// C0 to C2 name the standard streams, C3 and C4 the two ends of the signal pipe.
INSTANTIATE_TEST_SUITE_P(Descriptors, UnitProcessSerialDescriptorArgument,
                         ::testing::Values("C0", "C1", "C2", "C3", "C4"));

TEST_F(UnitProcessSerialChildFixture, AnInheritedDescriptorIsClosed)
{
    int ends[2];
    // O_CLOEXEC keeps stray copies of both ends out of the child. An extra write end there would
    // hold the pipe open even after descriptor 3 is closed.
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    // The write end becomes the child's descriptor 3; once the child closes it the read
    // end sees the end of the pipe.
    ASSERT_TRUE(child.start(unitBinDir() + QStringLiteral("/testchild"),
                            {QStringLiteral("s1"), QStringLiteral("d3"), QStringLiteral("C3")},
                            unit.environment(), ends[1]));
    // The reader sees the end only when every write end is closed, so the test must give up its
    // own copy first.
    close(ends[1]);
    pollfd pfd{ends[0], POLLIN, 0};
    // poll also returns 1 for a hang-up, which it reports without being asked. The read of 0 bytes
    // then confirms the end of the pipe rather than data.
    ASSERT_EQ(poll(&pfd, 1, 10000), 1);
    char byte;
    EXPECT_EQ(read(ends[0], &byte, 1), 0);
    close(ends[0]);
    ASSERT_TRUE(scada.want(fromChildToken(child.pid())));
    ASSERT_TRUE(scada.waitForDebugLine(QStringLiteral("testchild"), "loop", 10000));
    ASSERT_TRUE(sendToChild(makeMessage(CommandQuit)));
    EXPECT_EQ(child.wait(10000), 0);
}

} // namespace
