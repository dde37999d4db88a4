// scada end to end: the real program with the real bus daemon in a temporary unit root,
// driven and observed over the bus.
#include "UnitTestSupport.h"

#include "Message.h"
#include "PubSubInterface.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <poll.h>
#include <unistd.h>

namespace
{

// The unit root with its bus daemon, scada, and a bus client of the test's own.
class ScadaProcess : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(unit.start()) << "no bus daemon";
        QDir().mkpath(root() + QStringLiteral("/root/data"));
        unit.enterEnvironment();
        ASSERT_TRUE(bus.join(QStringLiteral("scadatest")));
    }

    QString root() const { return unit.root(); }

    bool launchScada()
    {
        return scada.start(unitBinDir() + QStringLiteral("/scada"), {}, unit.environment(), -1,
                           TestProcess::Capture::Nothing);
    }

    void writeSerialNumberFuse()
    {
        QDir().mkpath(root() + QStringLiteral("/sys/fsl_otp"));
        QFile fuse(root() + QStringLiteral("/sys/fsl_otp/HW_OCOTP_CUST1"));
        ASSERT_TRUE(fuse.open(QIODevice::WriteOnly));
        fuse.write("0x00000064\n"); // serial number 300
    }

    // Starts scada with a serial number and waits until its main loop answers on the bus.
    void startScada()
    {
        writeSerialNumberFuse();
        for (const char *token :
             {"System.cardTypes.response", "MnemonicChanged.float", "MnemonicChanged.int",
              "MnemonicChanged.Text", "System.gaugeList.response", "System.property.value"})
            ASSERT_TRUE(bus.want(QString::fromLatin1(token)));
        ASSERT_TRUE(launchScada());
        ASSERT_TRUE(
            request("System.cardTypes.request", QByteArray(), "System.cardTypes.response", 20000).has_value())
            << "scada did not answer";
    }

    // Sends a request until its reply arrives or the deadline passes (a request sent
    // before scada wants the token is lost, so it is repeated).
    std::optional<QByteArray> request(const char *token, const QByteArray &payload, const char *replyToken,
                                      int deadlineMs)
    {
        const QString reply = QString::fromLatin1(replyToken);
        const long long deadline = testNowMs() + deadlineMs;
        while (testNowMs() < deadline) {
            bus.bus().sendToken(token, payload.constData(), int(payload.size()));
            ReceivedRecord found;
            if (bus.waitFor([&](const ReceivedRecord &record) { return record.token == reply; }, 250, &found))
                return found.payload;
        }
        return std::nullopt;
    }

    // Waits for a record on a token whose payload passes the test; records of the token
    // that fail it are dropped.
    bool waitForRecord(const QString &token, int deadlineMs,
                       const std::function<bool(const QByteArray &)> &test)
    {
        const long long deadline = testNowMs() + deadlineMs;
        ReceivedRecord found;
        for (;;) {
            const long long left = deadline - testNowMs();
            if (left <= 0 || !bus.waitFor([&](const ReceivedRecord &record) { return record.token == token; },
                                          int(left), &found))
                return false;
            if (test(found.payload))
                return true;
        }
    }

    QByteArray messagesLog() const
    {
        QFile log(root() + QStringLiteral("/root/data/messages.txt"));
        return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
    }

    TestUnit unit;
    TestBusClient bus;
    TestProcess scada;
};

// CPU time (user and system, in clock ticks) a process has used so far; -1 when unknown.
long long cpuTicks(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // Fields after the command name's closing parenthesis: state is field 3, utime 14, stime 15.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    return fields[11].toLongLong() + fields[12].toLongLong();
}

TEST(ScadaWithoutBus, IdlesUntilTheBusAppearsAndThenJoinsIt)
{
    TestUnit unit;
    ASSERT_TRUE(unit.start());
    unit.stop(); // no daemon behind the socket path scada is given
    QDir().mkpath(unit.root() + QStringLiteral("/root/data"));
    QDir().mkpath(unit.root() + QStringLiteral("/sys/fsl_otp"));
    ASSERT_TRUE(writeFile(unit.root() + QStringLiteral("/sys/fsl_otp/HW_OCOTP_CUST1"), "0x00000064\n"));
    TestProcess scada;
    ASSERT_TRUE(scada.start(unitBinDir() + QStringLiteral("/scada"), {}, unit.environment(), -1,
                            TestProcess::Capture::Nothing));

    // Once past its start-up, waiting takes at most a small share of one processor.
    poll(nullptr, 0, 2000);
    const long long ticksPerSecond = sysconf(_SC_CLK_TCK);
    const long long before = cpuTicks(scada.pid());
    ASSERT_GE(before, 0);
    poll(nullptr, 0, 2000);
    const long long used = cpuTicks(scada.pid()) - before;
    EXPECT_LT(used, ticksPerSecond) << "scada used " << used << " ticks in 2 s without a bus";
    ASSERT_TRUE(scada.running());

    // The bus appears at the same path: scada joins it and answers.
    int ready[2];
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
    TestProcess daemon;
    ASSERT_TRUE(daemon.start(
        unitBinDir() + QStringLiteral("/topicsvcd"),
        {QStringLiteral("--socket"), unit.socketPath(), QStringLiteral("--ready-fd"), QStringLiteral("3")},
        {QStringLiteral("SCADA_ROOT=") + unit.root()}, ready[1]));
    close(ready[1]);
    pollfd pfd{ready[0], POLLIN, 0};
    ASSERT_EQ(poll(&pfd, 1, 10000), 1);
    close(ready[0]);

    unit.enterEnvironment();
    TestBusClient bus;
    ASSERT_TRUE(bus.join(QStringLiteral("scadatest")));
    ASSERT_TRUE(bus.want(QStringLiteral("System.cardTypes.response")));
    bool answered = false;
    const long long deadline = testNowMs() + 30000;
    while (!answered && testNowMs() < deadline) {
        bus.bus().sendToken("System.cardTypes.request", nullptr, 0);
        answered = bus.waitFor(
            [](const ReceivedRecord &record) {
                return record.token == QLatin1String("System.cardTypes.response");
            },
            250);
    }
    EXPECT_TRUE(answered) << "scada never joined the bus";
    scada.signal(SIGINT);
    EXPECT_EQ(scada.wait(10000), 0);
    daemon.signal(SIGTERM);
    daemon.wait(5000);
}

} // namespace

TEST_F(ScadaProcess, AnswersCardTypesAndGaugeListOfAnEmptyRack)
{
    startScada();
    const auto types = request("System.cardTypes.request", QByteArray(), "System.cardTypes.response", 5000);
    ASSERT_TRUE(types.has_value());
    EXPECT_EQ(*types, QByteArray(80, '\0'));
    const auto list = request("System.gaugeList.request", QByteArray(), "System.gaugeList.response", 5000);
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ(*list, QByteArray(1, '\0'));
}

TEST_F(ScadaProcess, StoresAndAnswersProperties)
{
    startScada();
    Message set;
    ASSERT_TRUE(set.construct(0, "SB", "units", QByteArray("psi")));
    ASSERT_GT(bus.bus().sendTokenMessage("System.property.set", set), 0);
    ASSERT_TRUE(waitForRecord(QStringLiteral("System.property.value"), 5000, [](const QByteArray &payload) {
        Message message;
        return message.construct(payload) && message.command() == 4400;
    }));
    const auto value = request("System.property.get", QByteArray("units", 6), "System.property.value", 5000);
    ASSERT_TRUE(value.has_value());
    Message answer;
    ASSERT_TRUE(answer.construct(*value));
    EXPECT_EQ(answer.command(), 0);
    EXPECT_STREQ(answer.parameterAsString(0), "units");
    EXPECT_EQ(answer.parameterAsByteArray(1), QByteArray("psi"));
    QFile file(root() + QStringLiteral("/root/config/properties/units.prop"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("psi"));
}

TEST_F(ScadaProcess, PublishesItsMnemonicsOnTheThreeTokens)
{
    startScada();
    // The status mnemonics come with the 10-second duties: the serial number as text, the
    // uptime as int, the load as float.
    EXPECT_TRUE(waitForRecord(QStringLiteral("MnemonicChanged.Text"), 15000, [](const QByteArray &payload) {
        return payload == QByteArray("Ssn\0\x0a\0\0\0"
                                     "300\0",
                                     12);
    }));
    EXPECT_TRUE(waitForRecord(QStringLiteral("MnemonicChanged.int"), 15000, [](const QByteArray &payload) {
        return payload.size() == 7 + 4 && payload.startsWith("Suptime");
    }));
    EXPECT_TRUE(waitForRecord(QStringLiteral("MnemonicChanged.float"), 15000, [](const QByteArray &payload) {
        return payload.size() == 5 + 4 && payload.startsWith("Sload");
    }));
}

TEST_F(ScadaProcess, WritesTheBuiltInTemplatesAtStart)
{
    startScada();
    for (const char *name : {"System", "Zenith", "HXR", "HXRVib"}) {
        QFile file(root() + QStringLiteral("/root/config/templates/%1.gdft").arg(QLatin1String(name)));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name;
        EXPECT_GT(file.size(), 0) << name;
    }
}

TEST_F(ScadaProcess, NewMnemonicsAreLoggedOnTheMnemonicManagerTarget)
{
    ASSERT_TRUE(bus.watchDebug(QStringLiteral("MnemonicManager")));
    ASSERT_TRUE(bus.watchDebug(QStringLiteral("System")));
    startScada();
    EXPECT_TRUE(bus.waitForDebugLine(QStringLiteral("MnemonicManager"), "NEW MNEMONIC ", 10000));
    EXPECT_FALSE(bus.waitForDebugLine(QStringLiteral("System"), "NEW MNEMONIC ", 500));
}

TEST_F(ScadaProcess, RestartRequestEndsTheProgram)
{
    startScada();
    ASSERT_GT(bus.bus().sendToken("System.restartApplication", nullptr, 0), 0);
    // Exited (not killed, not timed out) with status 0.
    ASSERT_EQ(scada.wait(10000), 0);
    EXPECT_TRUE(messagesLog().contains(" : User initiated application restart\n"));
    EXPECT_TRUE(messagesLog().contains(" : SCADA application version v3.32 started.\n"));
    // The System was torn down: its files were closed on the way out.
    EXPECT_TRUE(messagesLog().contains(" : SCADA application shutdown.\n"));
}

TEST_F(ScadaProcess, SigintEndsTheProgramWithStatus0AfterTheTurn)
{
    startScada();
    ASSERT_EQ(kill(scada.pid(), SIGINT), 0);
    ASSERT_EQ(scada.wait(10000), 0);
    EXPECT_TRUE(messagesLog().contains(" : **** CAUGHT SIGINT EXCEPTION (value 2).\n"));
    EXPECT_TRUE(messagesLog().contains(" : SCADA application shutdown.\n"));
}

TEST_F(ScadaProcess, MissingSerialNumberGivesExitStatus255)
{
    ASSERT_TRUE(launchScada());
    ASSERT_EQ(scada.wait(20000), 255);
}
