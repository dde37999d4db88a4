// clockwright as a process: a temporary unit root with its bus, the recording stand-ins, the
// NTP client stand-in in place of "ntpclient" and a local NTP server on a free port. The
// wrong clock of a freshly booted unit is faked with faketime.
#include "UnitTestSupport.h"

#include "SystemActions.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

// A file that cannot be opened reads as empty, so comparing the result with expected text also
// fails when the file is missing.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A UDP port on which nothing answers.
int deadPort()
{
    // The zeroed address asks for port 0, which lets the kernel choose a free port; getsockname()
    // then tells which one it was. After the close nothing listens there, so requests sent to it
    // get no NTP answer.
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
    getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

class ClockwrightProcess : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // TearDown() still runs after a skip, which is why it asks for a pid before it signals
        // anything.
        if (!QFileInfo::exists(QStringLiteral(FAKETIME_LIBRARY)))
            GTEST_SKIP() << "faketime is not installed";
        ASSERT_TRUE(unit.start());
        unit.enterEnvironment();
        for (const char *folder : {"/root/data", "/root/config"})
            QDir().mkpath(path(QLatin1String(folder)));
        QString error;
        ASSERT_TRUE(SystemActions::installStandIns(unit.root(), QString(), &error)) << error.toStdString();
        // The NTP client stand-in takes the place of the recording one.
        const QString client = SystemActions::standInFolder(unit.root()) + QStringLiteral("/ntpclient");
        QFile::remove(client);
        ASSERT_TRUE(QFile::link(unitBinDir() + QStringLiteral("/ntpclient-sim"), client));
        ASSERT_TRUE(bus.join(QStringLiteral("clocktest")));
        // Watching starts before a test launches clockwright, so its first lines are not lost.
        ASSERT_TRUE(bus.watchDebug(QStringLiteral("clockwright")));
    }

    // clockwright is stopped first, while its server can still answer, and then the server. Tests
    // that did not start one of them, or already ended it, pass the checks without a signal. The
    // waits keep processes from running on into the next test.
    void TearDown() override
    {
        if (clockwright.pid() > 0 && clockwright.running()) {
            clockwright.signal(SIGINT);
            clockwright.wait(10000);
        }
        if (server.pid() > 0 && server.running()) {
            server.signal(SIGTERM);
            server.wait(5000);
        }
    }

    QString path(const QString &unitPath) const { return unit.root() + unitPath; }

    // The server picks its own port and prints it as its first line, so the read also waits until
    // it is up. Failure gives -1 and a line that is no number gives 0; callers therefore require a
    // port above 0.
    int startServer()
    {
        if (!server.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(FAKE_NTP_SERVER)}, {}, -1,
                          TestProcess::Capture::OutputOnly))
            return -1;
        QByteArray line;
        if (!server.readLine(&line, 10000))
            return -1;
        return line.trimmed().toInt();
    }

    // Starts clockwright (under faketime at the given time when not empty).
    bool startClockwright(int port, const QStringList &arguments, const QString &fakeTime = QString(),
                          const QStringList &extra = {})
    {
        return startClockwright(clockwright, port, arguments, fakeTime, extra);
    }
    // Takes the process as a parameter so that a test can start a second clockwright while the
    // fixture's member still holds the first one's state.
    bool startClockwright(TestProcess &process, int port, const QStringList &arguments,
                          const QString &fakeTime = QString(), const QStringList &extra = {})
    {
        // The variables are handed to the child and not set in the test process. The port leads to
        // the test's server, TZ makes the written times UTC, and the interval shortens the
        // client's pause to 0.2 s. What a test adds in extra comes after these.
        QStringList environment = unit.environment();
        environment << QStringLiteral("NTP_SERVER_PORT=%1").arg(port) << QStringLiteral("TZ=UTC")
                    << QStringLiteral("NTPCLIENT_SIM_INTERVAL=0.2") << extra;
        const QString program = unitBinDir() + QStringLiteral("/clockwright");
        // The library itself rather than the faketime wrapper, so that the pid is clockwright's.
        if (!fakeTime.isEmpty())
            environment << QStringLiteral("LD_PRELOAD=" FAKETIME_LIBRARY)
                        << QStringLiteral("FAKETIME=@") + fakeTime
                        << QStringLiteral("FAKETIME_DONT_FAKE_MONOTONIC=1");
        // The output is not captured because the tests follow the process through its debug lines
        // on the bus.
        return process.start(program, arguments, environment, -1, TestProcess::Capture::Nothing);
    }

    // On a timeout the records still held by the client are listed as failures, so the log shows
    // what clockwright said instead. A debug payload ends its text with a NUL; the part after it
    // is cut off for printing.
    bool waitForLine(const char *text, int timeoutMs = 30000)
    {
        const bool found = bus.waitForDebugLine(QStringLiteral("clockwright"), QByteArray(text), timeoutMs);
        if (!found) {
            for (const ReceivedRecord &record : bus.records())
                ADD_FAILURE() << "seen: " << record.payload.left(record.payload.indexOf('\0')).constData();
        }
        return found;
    }

    // The first word of a logged call is the program and the rest are its arguments. value(0)
    // gives an empty string for an empty entry, where operator[] would not be allowed. The log
    // grows over the whole test, so counts include earlier runs.
    QList<QStringList> standInCalls(const QString &program) const
    {
        QList<QStringList> calls;
        for (const QStringList &call : SystemActions::readStandInLog(unit.root()))
            if (call.value(0) == program)
                calls << call;
        return calls;
    }

    TestUnit unit;
    TestBusClient bus;
    TestProcess server;
    TestProcess clockwright;
};

TEST_F(ClockwrightProcess, WrongClockIsSetFromTheServerAndTheFrequencyIsKeptForTheNextStart)
{
    const int port = startServer();
    ASSERT_GT(port, 0);
    ASSERT_TRUE(writeFile(path(QStringLiteral("/root/config/ntp_servers.txt")), "# local\n127.0.0.1\n"));
    ASSERT_TRUE(startClockwright(port, {QStringLiteral("k")}, QStringLiteral("2000-01-01 00:00:00"),
                                 {QStringLiteral("NTPCLIENT_SIM_FREQ=40000000")}));
    // The client is told to report a frequency of 40000000, but 32768000 is what gets applied; the
    // same limited number must turn up in the kept file and in the adjtimex call of the next
    // start.
    ASSERT_TRUE(waitForLine("CHANGED CLOCK FREQUENCY: 32768000"));
    ASSERT_TRUE(waitForLine("Latest skew from NTP server"));

    const QList<QByteArray> messages = readAll(path(QStringLiteral("/root/data/messages.txt"))).split('\n');
    ASSERT_GE(messages.size(), 3);
    // The first line still has the faked year 2000, which proves that the wrong time was in force
    // when the update began.
    EXPECT_TRUE(messages[0].startsWith("2000-01-01 ")) << messages[0].constData();
    EXPECT_TRUE(messages[0].endsWith(" : NTP SERVER TIME UPDATE")) << messages[0].constData();
    EXPECT_TRUE(messages[1].contains(" : BAD CLOCK TIMESTAMP : Setting clock to NTP server time "))
        << messages[1].constData();
    EXPECT_TRUE(messages[2].contains(" : system call : date ")) << messages[2].constData();
    ASSERT_GE(messages.size(), 4);
    EXPECT_TRUE(messages[3].contains(" : System time change: was 2000-01-01 ")) << messages[3].constData();

    const QList<QStringList> dates = standInCalls(QStringLiteral("date"));
    ASSERT_EQ(dates.size(), 1);
    ASSERT_EQ(dates[0].size(), 2);
    QDateTime set = QDateTime::fromString(dates[0][1], QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    ASSERT_TRUE(set.isValid()) << dates[0][1].toStdString();
    // The server's time: this machine's real one, written in the unit's zone (UTC here).
    set.setTimeSpec(Qt::UTC);
    // The two minutes allow for the time that passed between the setting of the clock and this
    // check.
    EXPECT_LT(std::abs(set.secsTo(QDateTime::currentDateTimeUtc())), 120);
    // The logged message and the argument of date must name the same time, so its end is compared
    // with the recorded call.
    EXPECT_TRUE(messages[1].endsWith(dates[0][1].toLatin1())) << messages[1].constData();
    // The hardware clock is written once from the system clock; otherwise the next boot would
    // bring the wrong time back.
    EXPECT_EQ(standInCalls(QStringLiteral("hwclock")), QList<QStringList>({{"hwclock", "-w"}}));
    EXPECT_EQ(readAll(path(QStringLiteral("/root/data/ntp_last_freq.txt"))), QByteArray("32768000\n"));

    clockwright.signal(SIGINT);
    EXPECT_EQ(clockwright.wait(10000), 0);

    // The next start applies the kept frequency; the clock is right now, so it is not set.
    TestProcess second;
    ASSERT_TRUE(startClockwright(second, port, {QStringLiteral("X"), QStringLiteral("k")}));
    EXPECT_EQ(second.wait(30000), 0);
    EXPECT_EQ(standInCalls(QStringLiteral("adjtimex")),
              QList<QStringList>({{"adjtimex", "-t", "10000", "-f", "32768000"}}));
    // The log still holds the first run's call, so a count of one means that the second run made
    // none.
    EXPECT_EQ(standInCalls(QStringLiteral("date")).size(), 1);
}

// Packet lines keep the monitor on its server: each restarts its wait, so it is never cycled
// while the server answers, however long that runs.
TEST_F(ClockwrightProcess, PacketLinesKeepTheMonitorLocked)
{
    const int port = startServer();
    ASSERT_GT(port, 0);
    ASSERT_TRUE(writeFile(path(QStringLiteral("/root/config/ntp_servers.txt")), "127.0.0.1\n127.0.0.2\n"));
    ASSERT_TRUE(startClockwright(port, {QStringLiteral("k")}));
    // This wait takes the first launch line off the client's records. Any further line with the
    // same text in the scan below is therefore a second launch.
    ASSERT_TRUE(waitForLine("-h 127.0.0.1 -l"));
    // 60 packets 0.2 s apart: longer than the 5 s and 10 s waits of a silent server.
    for (int packet = 0; packet < 60; ++packet)
        ASSERT_TRUE(waitForLine("Latest skew from NTP server")) << "packet " << packet;
    // Collects what has arrived since the last wait, so that the scan covers the end of the run
    // too.
    bus.poll(100000);
    for (const ReceivedRecord &record : bus.records()) {
        const QByteArray line = record.payload.left(record.payload.indexOf('\0'));
        EXPECT_FALSE(line.contains("TIMEOUT")) << line.constData();
        EXPECT_FALSE(line.contains("-h 127.0.0.2")) << line.constData();
        EXPECT_FALSE(line.contains("-h 127.0.0.1 -l")) << "monitor launched again: " << line.constData();
    }
    EXPECT_TRUE(standInCalls(QStringLiteral("date")).isEmpty());
}

// Follows the order of events on a port without a server: the failed test, the timeout of the
// monitor, then a launch with the second address. Without an answer there is no time to set, so
// date must not be called.
TEST_F(ClockwrightProcess, SilentServerIsCycled)
{
    ASSERT_TRUE(writeFile(path(QStringLiteral("/root/config/ntp_servers.txt")), "127.0.0.1\n127.0.0.2\n"));
    ASSERT_TRUE(startClockwright(deadPort(), {QStringLiteral("k")}));
    ASSERT_TRUE(waitForLine("Failed to get a response from a NTP server."));
    ASSERT_TRUE(waitForLine("TIMEOUT! Cycling NTP servers..."));
    ASSERT_TRUE(waitForLine("-h 127.0.0.2 -l"));
    EXPECT_TRUE(standInCalls(QStringLiteral("date")).isEmpty());
}

TEST_F(ClockwrightProcess, CommentOnlyListIsReplacedByTheBuiltInOne)
{
    ASSERT_TRUE(writeFile(path(QStringLiteral("/root/config/ntp_servers.txt")), "# nothing\n// here\n"));
    ASSERT_TRUE(startClockwright(deadPort(), {QStringLiteral("X"), QStringLiteral("k")}, QString(),
                                 {QStringLiteral("NTPCLIENT_SIM_MODE=fail")}));
    EXPECT_EQ(clockwright.wait(30000), 0);
    // Splitting at newlines gives one piece more than there are newlines, so 17 pieces mean 16
    // line ends, where the old file had two.
    EXPECT_EQ(readAll(path(QStringLiteral("/root/config/ntp_servers.txt"))).split('\n').size(), 17);
}

// The new list holds a comment and a line that is no valid server name, so it yields no entry. The
// old list must then be back under its name and in use, the .new file gone so that it is not tried
// again, and the .old copy left in place.
TEST_F(ClockwrightProcess, NewListWithoutEntriesGivesBackTheOldOne)
{
    const QString list = path(QStringLiteral("/root/config/ntp_servers.txt"));
    ASSERT_TRUE(writeFile(list, "127.0.0.9\n"));
    ASSERT_TRUE(writeFile(list + QStringLiteral(".new"), "# empty\nnot a server!\n"));
    ASSERT_TRUE(startClockwright(deadPort(), {QStringLiteral("X"), QStringLiteral("k")}, QString(),
                                 {QStringLiteral("NTPCLIENT_SIM_MODE=fail")}));
    ASSERT_TRUE(waitForLine("Adding NTP server 127.0.0.9"));
    EXPECT_EQ(clockwright.wait(30000), 0);
    EXPECT_EQ(readAll(list), QByteArray("127.0.0.9\n"));
    EXPECT_FALSE(QFileInfo::exists(list + QStringLiteral(".new")));
    EXPECT_EQ(readAll(list + QStringLiteral(".old")), QByteArray("127.0.0.9\n"));
}

TEST_F(ClockwrightProcess, MissingListsEverywhereEndWithMinusOne)
{
    // A list folder that cannot be written: no list, no built-in list, four passes.
    QDir(path(QStringLiteral("/root/config"))).removeRecursively();
    // A plain file under the folder's name makes every path below it fail to open or to be
    // created, even for root, whom folder permissions would not stop.
    ASSERT_TRUE(writeFile(path(QStringLiteral("/root/config")), "a file, not a folder"));
    ASSERT_TRUE(startClockwright(deadPort(), {QStringLiteral("k")}));
    ASSERT_TRUE(waitForLine("FAILED to load NTP server list!"));
    // An exit status has 8 bits, so -1 arrives here as 255.
    EXPECT_EQ(clockwright.wait(30000), 255);
}

TEST_F(ClockwrightProcess, SilentServersAtStartDoNotStopTheKeepalives)
{
    // Three servers that never answer take 15 s of tests, longer than the keepalive limit.
    ASSERT_TRUE(
        writeFile(path(QStringLiteral("/root/config/ntp_servers.txt")), "127.0.0.1\n127.0.0.2\n127.0.0.3\n"));
    ASSERT_TRUE(startClockwright(deadPort(), {}, QString(), {QStringLiteral("NTPCLIENT_SIM_MODE=silent")}));
    // The address contains the receiver's pid, so the process started must be clockwright itself
    // and not a wrapper around it.
    const QString token = QStringLiteral("Message.ExtProc.to.%1").arg(clockwright.pid());
    int answered = 0;
    bool failed = false;
    const long long deadline = testNowMs() + 40000;
    long long lastKeepalive = 0;
    // Sends a keepalive every 3 s and reads records in waits of 200 ms, so that neither job holds
    // up the other. The loop ends when clockwright reports that no server answered, or after 40 s.
    // Starting lastKeepalive at 0 sends the first one at once.
    while (!failed && testNowMs() < deadline) {
        if (testNowMs() - lastKeepalive >= 3000) {
            lastKeepalive = testNowMs();
            ASSERT_TRUE(bus.send(token, keepaliveMessage(qint32(getpid()))));
        }
        ReceivedRecord record;
        if (bus.waitFor([](const ReceivedRecord &r) { return r.token == QLatin1String("DTT_clockwright"); },
                        200, &record)) {
            answered += record.payload.contains("keepalive received and sent") ? 1 : 0;
            failed = record.payload.contains("Failed to get a response from a NTP server.");
            EXPECT_FALSE(record.payload.contains("no keepalive")) << record.payload.constData();
        }
    }
    EXPECT_TRUE(failed);
    // In about 15 s of tests the 3 s rhythm gives five keepalives, at 0, 3, 6, 9 and 12 s. Four
    // answers leave room for one that was sent before clockwright had joined the bus.
    EXPECT_GE(answered, 4);
    EXPECT_TRUE(clockwright.running());
}

} // namespace
