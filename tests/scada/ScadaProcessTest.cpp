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
#include <functional>
#include <optional>

namespace {

// The unit root with its bus daemon, scada, and a bus client of the test's own.
class ScadaProcess : public ::testing::Test {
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
        for (const char *token : {"System.cardTypes.response", "MnemonicChanged.float", "MnemonicChanged.int",
                                  "MnemonicChanged.Text", "System.gaugeList.response", "System.property.value"})
            ASSERT_TRUE(bus.want(QString::fromLatin1(token)));
        ASSERT_TRUE(launchScada());
        ASSERT_TRUE(request("System.cardTypes.request", QByteArray(), "System.cardTypes.response", 20000).has_value())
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
    bool waitForRecord(const QString &token, int deadlineMs, const std::function<bool(const QByteArray &)> &test)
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
        return payload == QByteArray("Ssn\0\x0a\0\0\0" "300\0", 12);
    }));
    EXPECT_TRUE(waitForRecord(QStringLiteral("MnemonicChanged.int"), 15000, [](const QByteArray &payload) {
        return payload.size() == 7 + 4 && payload.startsWith("Suptime");
    }));
    EXPECT_TRUE(waitForRecord(QStringLiteral("MnemonicChanged.float"), 15000, [](const QByteArray &payload) {
        return payload.size() == 5 + 4 && payload.startsWith("Sload");
    }));
}

TEST_F(ScadaProcess, RestartRequestEndsTheProgram)
{
    startScada();
    ASSERT_GT(bus.bus().sendToken("System.restartApplication", nullptr, 0), 0);
    // Exited (not killed, not timed out) with status 0.
    ASSERT_EQ(scada.wait(10000), 0);
    EXPECT_TRUE(messagesLog().contains(" : User initiated application restart\n"));
    EXPECT_TRUE(messagesLog().contains(" : SCADA application version v3.32 started.\n"));
}

TEST_F(ScadaProcess, SigintEndsTheProgramWithStatus0AfterTheTurn)
{
    startScada();
    ASSERT_EQ(kill(scada.pid(), SIGINT), 0);
    ASSERT_EQ(scada.wait(10000), 0);
    EXPECT_TRUE(messagesLog().contains(" : **** CAUGHT SIGINT EXCEPTION (value 2).\n"));
}

TEST_F(ScadaProcess, MissingSerialNumberGivesExitStatus255)
{
    ASSERT_TRUE(launchScada());
    ASSERT_EQ(scada.wait(20000), 255);
}
