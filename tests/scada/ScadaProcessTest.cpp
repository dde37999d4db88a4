// scada end to end: the real program with the real bus daemon in a temporary unit root,
// driven and observed over the bus.
#include "Message.h"
#include "PubSubInterface.h"
#include "SystemActions.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>

namespace {

struct Received {
    QString token;
    QByteArray payload;
};

QString binDir()
{
    const QByteArray dir = qgetenv("UNIT_BIN_DIR");
    return dir.isEmpty() ? QStringLiteral(".") : QString::fromLocal8Bit(dir);
}

// The unit root, the bus daemon, scada, and a bus client of the test's own.
class ScadaProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        socket = root.path() + QStringLiteral("/run/topicsvc.sock");
        QDir().mkpath(root.path() + QStringLiteral("/run"));
        QDir().mkpath(root.path() + QStringLiteral("/root/data"));
        qputenv("SCADA_ROOT", root.path().toLocal8Bit());
        qputenv("TOPICSVC_SOCKET", socket.toLocal8Bit());
        environment = {QStringLiteral("SCADA_ROOT=") + root.path(), QStringLiteral("TOPICSVC_SOCKET=") + socket};

        daemon = launch(QStringLiteral("topicsvcd"));
        ASSERT_TRUE(daemon.started()) << daemon.errorText.toStdString();
        ASSERT_TRUE(waitUntil(10000, [&] { return QFileInfo(socket).exists(); })) << "no bus socket";
        ASSERT_TRUE(bus.initialize(QStringLiteral("scadatest"), &ScadaProcess::collect, this, 0, 0, 0));
    }

    void TearDown() override
    {
        bus.unRegisterAllTokens();
        for (pid_t pid : {scada.pid, daemon.pid}) {
            if (pid > 0 && SystemActions::waitForExit(pid, 0).outcome == SystemActions::Outcome::TimedOut) {
                kill(pid, SIGKILL);
                SystemActions::waitForExit(pid, 5000);
            }
        }
    }

    SystemActions::Launched launch(const QString &program)
    {
        SystemActions::LaunchOptions options;
        options.environment = environment;
        options.discardOutput = true;
        return SystemActions::launch(binDir() + QLatin1Char('/') + program, {}, options);
    }

    void writeSerialNumberFuse()
    {
        QDir().mkpath(root.path() + QStringLiteral("/sys/fsl_otp"));
        QFile fuse(root.path() + QStringLiteral("/sys/fsl_otp/HW_OCOTP_CUST1"));
        ASSERT_TRUE(fuse.open(QIODevice::WriteOnly));
        fuse.write("0x00000064\n"); // serial number 300
    }

    // Starts scada with a serial number and waits until its main loop answers on the bus.
    void startScada()
    {
        writeSerialNumberFuse();
        for (const char *token : {"System.cardTypes.response", "MnemonicChanged.float", "MnemonicChanged.int",
                                  "MnemonicChanged.Text", "System.gaugeList.response", "System.property.value"})
            ASSERT_TRUE(bus.addWantedToken(QString::fromLatin1(token)));
        scada = launch(QStringLiteral("scada"));
        ASSERT_TRUE(scada.started()) << scada.errorText.toStdString();
        ASSERT_TRUE(request("System.cardTypes.request", QByteArray(), "System.cardTypes.response", 20000).has_value())
            << "scada did not answer";
    }

    // Sends a request until its reply arrives or the deadline passes (a request sent
    // before scada wants the token is lost, so it is repeated).
    std::optional<QByteArray> request(const char *token, const QByteArray &payload, const char *replyToken,
                                      int deadlineMs)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < deadlineMs) {
            bus.sendToken(token, payload.constData(), int(payload.size()));
            QElapsedTimer round;
            round.start();
            while (round.elapsed() < 250) {
                bus.readWaitingMessages(50000);
                if (auto found = take(QString::fromLatin1(replyToken)))
                    return found;
            }
        }
        return std::nullopt;
    }

    // Removes and returns the first record received on a token.
    std::optional<QByteArray> take(const QString &token)
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (int i = 0; i < received.size(); ++i) {
            if (received[i].token == token)
                return received.takeAt(i).payload;
        }
        return std::nullopt;
    }

    // Waits for a record on a token whose payload passes the test.
    bool waitForRecord(const QString &token, int deadlineMs, const std::function<bool(const QByteArray &)> &test)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < deadlineMs) {
            bus.readWaitingMessages(50000);
            while (auto payload = take(token)) {
                if (test(*payload))
                    return true;
            }
        }
        return false;
    }

    static bool waitUntil(int deadlineMs, const std::function<bool()> &condition)
    {
        QElapsedTimer timer;
        timer.start();
        while (!condition()) {
            if (timer.elapsed() > deadlineMs)
                return false;
            QThread::msleep(10);
        }
        return true;
    }

    static void collect(void *context, PubSubMessage *record)
    {
        auto *self = static_cast<ScadaProcess *>(context);
        const QString token = self->bus.tokenName(record->tokenID);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->received.append({token, QByteArray(record->data(), record->dataLength())});
    }

    QByteArray messagesLog() const
    {
        QFile log(root.path() + QStringLiteral("/root/data/messages.txt"));
        return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
    }

    QTemporaryDir root;
    QString socket;
    QStringList environment;
    SystemActions::Launched daemon;
    SystemActions::Launched scada;
    PubSubInterface bus;
    std::mutex mutex;
    QList<Received> received;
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
    ASSERT_GT(bus.sendTokenMessage("System.property.set", set), 0);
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
    QFile file(root.path() + QStringLiteral("/root/config/properties/units.prop"));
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
    ASSERT_GT(bus.sendToken("System.restartApplication", nullptr, 0), 0);
    const SystemActions::Result ended = SystemActions::waitForExit(scada.pid, 10000);
    ASSERT_EQ(ended.outcome, SystemActions::Outcome::Exited);
    EXPECT_EQ(ended.exitCode, 0);
    scada.pid = -1;
    EXPECT_TRUE(messagesLog().contains(" : User initiated application restart\n"));
    EXPECT_TRUE(messagesLog().contains(" : SCADA application version v3.32 started.\n"));
}

TEST_F(ScadaProcess, SigintEndsTheProgramWithStatus0AfterTheTurn)
{
    startScada();
    ASSERT_EQ(kill(scada.pid, SIGINT), 0);
    const SystemActions::Result ended = SystemActions::waitForExit(scada.pid, 10000);
    ASSERT_EQ(ended.outcome, SystemActions::Outcome::Exited);
    EXPECT_EQ(ended.exitCode, 0);
    scada.pid = -1;
    EXPECT_TRUE(messagesLog().contains(" : **** CAUGHT SIGINT EXCEPTION (value 2).\n"));
}

TEST_F(ScadaProcess, MissingSerialNumberGivesExitStatus255)
{
    scada = launch(QStringLiteral("scada"));
    ASSERT_TRUE(scada.started());
    const SystemActions::Result ended = SystemActions::waitForExit(scada.pid, 20000);
    ASSERT_EQ(ended.outcome, SystemActions::Outcome::Exited);
    EXPECT_EQ(ended.exitCode, 255);
    scada.pid = -1;
}
