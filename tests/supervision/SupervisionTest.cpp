// scada supervising real children over a real bus: keepalives, a stopped child closed and
// relaunched on the injected clock, a wrong-pid answer, one copy at a time, the children's
// notifications, and the scada program launching a configured child.
#include "ChildProcesses.h"
#include "RecordingClientLink.h"
#include "UnitTestSupport.h"

#include "FileSystemFacts.h"
#include "System.h"
#include "notifications/NotificationList.h"
#include "process/ExternalProcess.h"
#include "process/ExternalProcessManager.h"

#include "Clock.h"
#include "Message.h"
#include "ProcessProtocol.h"
#include "PubSubInterface.h"
#include "PubSubMessage.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cerrno>
#include <csignal>
#include <functional>
#include <unistd.h>
#include <vector>

namespace
{

// Internal storage and a card on file systems of their own, both with room.
class RoomyFileSystems : public FileSystemFacts
{
public:
    bool read(const QString &unitPath, FileSystemReading &reading) const override
    {
        reading.availableBlocks = 1 << 20;
        reading.totalBlocks = 1 << 21;
        reading.blockSize = reading.fragmentSize = 4096;
        reading.device = unitPath.startsWith(QLatin1String("/mmc")) ? 2 : 1;
        return true;
    }
};

bool gone(pid_t pid)
{
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// A System of members only on a manual clock whose own bus client is joined to a real bus
// and read by the test (no reader thread): records queue in System and are dispatched by
// its turn, in the main loop's order, before the turn's supervision.
class Supervision : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(unit.start());
        unit.enterEnvironment();
        SystemEnvironment environment;
        environment.clock = &clock;
        environment.startUp = false;
        // Both storages roomy and a card present: System's own storage notification stays away.
        environment.fileSystem = &fileSystems;
        system = std::make_unique<System>(environment);
        ASSERT_EQ(PubSubInterface::instance(), system->pubSubInterface());
        ASSERT_TRUE(system->pubSubInterface()->initialize(QStringLiteral("scada"), &Supervision::queue, this,
                                                          131072, 65536, 0));
        for (const QString &token : System::wantedTokens())
            ASSERT_TRUE(system->pubSubInterface()->addWantedToken(token));
        manager()->setClientLink(&link);
    }
    void TearDown() override { system.reset(); }

    ExternalProcessManager *manager() { return system->processManager(); }

    static void queue(void *context, PubSubMessage *record)
    {
        auto *self = static_cast<Supervision *>(context);
        if (self->holding)
            self->held.push_back(QByteArray(reinterpret_cast<const char *>(record), record->length));
        else
            self->system->handlePubSubMessage(record);
    }

    // Reads what the bus has, waiting up to the given microseconds.
    void pump(int microseconds) { system->pubSubInterface()->readWaitingMessages(microseconds); }

    // One main-loop turn after the clock moved on.
    void turn(qint64 advanceMs)
    {
        clock.advance(advanceMs);
        system->runSlice();
    }

    // Reads the bus and runs turns without moving the clock until the condition holds.
    bool settle(const std::function<bool()> &condition, int deadlineMs)
    {
        const long long deadline = testNowMs() + deadlineMs;
        while (testNowMs() < deadline) {
            pump(20000);
            turn(0);
            if (condition())
                return true;
        }
        return false;
    }

    // Turns of 3 s until a keepalive is answered (a child that has not joined the bus yet
    // misses the first ones); false when none is, within the silence limit.
    bool answered(ExternalProcess *process)
    {
        for (int attempt = 0; attempt < 6; ++attempt) {
            turn(ExtProcProtocol::KeepaliveIntervalMs + 1);
            if (settle([&] { return process->keepaliveReplyTime() == System::getCurrentSliceSystemTicks(); },
                       1500))
                return true;
        }
        return false;
    }

    TestUnit unit;
    ManualClock clock{QDateTime(QDate(2026, 3, 5), QTime(12, 0, 0)), 100000};
    RoomyFileSystems fileSystems;
    bool holding = false;
    std::vector<QByteArray> held;
    RecordingClientLink link;
    std::unique_ptr<System> system;
};

TEST_F(Supervision, ProgramThatCannotStartIsKeptAndTriedAgainOnTheRelaunchTiming)
{
    // An install folder without the program, as during an update.
    QTemporaryDir install;
    ASSERT_TRUE(install.isValid());
    const QByteArray realBin =
        qgetenv("UNIT_BIN_DIR").isEmpty() ? unitBinDir().toLocal8Bit() : qgetenv("UNIT_BIN_DIR");
    qputenv("UNIT_BIN_DIR", install.path().toLocal8Bit());
    const int handle = manager()->addProcess(QStringLiteral("testchild"), true, 0);
    ASSERT_GT(handle, 0) << "kept in the list";
    ExternalProcess *process = manager()->findProcess(handle);
    ASSERT_NE(process, nullptr);
    EXPECT_EQ(process->pid(), 0);

    // Still missing at the first retry: logged, kept, tried again later.
    turn(21000);
    EXPECT_EQ(process->pid(), 0);
    ASSERT_EQ(symlink((realBin + "/testchild").constData(),
                      QFile::encodeName(install.filePath("testchild")).constData()),
              0);
    turn(20000);
    EXPECT_EQ(process->pid(), 0) << "not before the relaunch delay";
    turn(6000);
    const pid_t pid = process->pid();
    qputenv("UNIT_BIN_DIR", realBin);
    ASSERT_GT(pid, 0) << "launched once the program is there";
    EXPECT_TRUE(answered(process));
}

TEST_F(Supervision, StoppedChildIsClosedAtTheSilenceLimitAndRelaunchedAlone)
{
    const int handle = manager()->addProcess(QStringLiteral("testchild"), true, 0);
    ASSERT_GT(handle, 0);
    ExternalProcess *process = manager()->findProcess(handle);
    const pid_t first = process->pid();
    ASSERT_TRUE(answered(process)) << "no keepalive answer";

    ASSERT_EQ(::kill(first, SIGSTOP), 0);
    int ticks = 0;
    while (process->pid() == first && ticks < 10) {
        turn(ExtProcProtocol::KeepaliveIntervalMs + 1);
        ++ticks;
    }
    EXPECT_EQ(ticks, 7) << "closed on the first keepalive tick past 20 s of silence";
    EXPECT_TRUE(gone(first)) << "the stopped copy is killed and reaped";
    EXPECT_EQ(process->pid(), 0);

    turn(10);
    const pid_t second = process->pid();
    EXPECT_GT(second, 0) << "relaunched on the next slice";
    EXPECT_NE(second, first);
    EXPECT_EQ(childrenOf(getpid(), "testchild").size(), 1);
    EXPECT_TRUE(answered(process)) << "the new copy answers";
}

TEST_F(Supervision, WrongPidAnswerClosesTheChild)
{
    const int handle = manager()->addProcess(QStringLiteral("testchild W"), true, 0);
    ASSERT_GT(handle, 0);
    ExternalProcess *process = manager()->findProcess(handle);
    const pid_t first = process->pid();
    bool refused = false;
    for (int attempt = 0; attempt < 6 && !refused; ++attempt) {
        turn(ExtProcProtocol::KeepaliveIntervalMs + 1);
        refused = settle(
            [&] { return process->keepaliveReplyTime() == System::getCurrentSliceSystemTicks() - 20001; },
            1500);
    }
    ASSERT_TRUE(refused) << "no answer";
    turn(ExtProcProtocol::KeepaliveIntervalMs + 1);
    EXPECT_EQ(process->pid(), 0) << "closed on the next keepalive tick";
    EXPECT_TRUE(gone(first));
    turn(10);
    EXPECT_GT(process->pid(), 0);
    EXPECT_EQ(childrenOf(getpid(), "testchild").size(), 1);
}

TEST_F(Supervision, AnswersQueuedDuringALongTurnCountBeforeTheSilenceCheck)
{
    const int handle = manager()->addProcess(QStringLiteral("testchild"), true, 0);
    ExternalProcess *process = manager()->findProcess(handle);
    const pid_t pid = process->pid();
    ASSERT_TRUE(answered(process));
    holding = true;
    turn(ExtProcProtocol::KeepaliveIntervalMs + 1); // a keepalive goes out
    const long long deadline = testNowMs() + 10000;
    while (held.empty() && testNowMs() < deadline)
        pump(20000);
    ASSERT_FALSE(held.empty()) << "no answer";
    // The main loop was stuck for 25 s meanwhile; its next turn drains the answer first.
    holding = false;
    for (const QByteArray &record : held)
        system->handlePubSubMessage(reinterpret_cast<const PubSubMessage *>(record.constData()));
    turn(25000);
    EXPECT_EQ(process->pid(), pid);
    EXPECT_TRUE(process->active());
}

TEST_F(Supervision, ChildNotificationsAppearUpdateExpireAndVanishWithTheChild)
{
    const int handle = manager()->addProcess(QStringLiteral("testchild"), true, 0);
    ExternalProcess *process = manager()->findProcess(handle);
    const qint32 pid = process->pid();
    ASSERT_TRUE(answered(process));

    TestBusClient child;
    ASSERT_TRUE(child.join(QStringLiteral("notifier")));
    const qint32 now = system->currentTime();
    Message add;
    ASSERT_TRUE(add.construct(0, "iiiSSiiii", pid, 3, now, "Scan", "searching", 0, 10, 1, 60));
    ASSERT_TRUE(child.send(QStringLiteral("Notification.add"), add));
    ASSERT_TRUE(add.construct(0, "iiiSSiiii", pid, 4, now, "Blink", "short", 0, 0, 0, 0));
    ASSERT_TRUE(child.send(QStringLiteral("Notification.add"), add));
    Message update;
    ASSERT_TRUE(update.construct(0, "iiiSSiiii", pid, 3, now, "Scan", "searching", 0, 10, 7, 60));
    ASSERT_TRUE(child.send(QStringLiteral("Notification.update"), update));
    settle([&] { return link.withCommand(MESSAGE_NOTIFICATION).size() >= 3; }, 10000);

    ASSERT_EQ(process->notifications().size(), 2);
    EXPECT_TRUE(system->notifications().isEmpty()) << "held by the child, not by System";
    const QList<Message> changed = link.withCommand(MESSAGE_NOTIFICATION);
    ASSERT_EQ(changed.size(), 3);
    EXPECT_EQ(changed[0].parameterAsInt32(1), -3);
    EXPECT_EQ(changed[2].parameterAsInt32(7), 7);

    // scada's own condition, beside the child's.
    qint32 ownID = -1;
    system->updateNotification(getpid(), ownID, quint32(now), "Invalid System Time", "", 0, 0, 0, 5, true);
    EXPECT_EQ(system->notifications().size(), 1);

    turn(10001); // the 10-second duties expire the short ones
    const QList<Message> deleted = link.withCommand(MESSAGE_NOTIFICATION_DELETED);
    ASSERT_EQ(deleted.size(), 2);
    EXPECT_EQ(deleted[0].parameterAsInt32(0), getpid());
    EXPECT_EQ(deleted[1].parameterAsInt32(1), -4);
    EXPECT_TRUE(system->notifications().isEmpty());
    ASSERT_EQ(process->notifications().size(), 1);

    EXPECT_TRUE(manager()->endProcess(handle));
    const QList<Message> afterClose = link.withCommand(MESSAGE_NOTIFICATION_DELETED);
    ASSERT_EQ(afterClose.size(), 3);
    EXPECT_EQ(afterClose[2].parameterAsInt32(0), pid);
    EXPECT_EQ(afterClose[2].parameterAsInt32(1), -3);
    EXPECT_TRUE(gone(pid));
}

// The real scada program with a configured child.
TEST(SupervisionProgram, ScadaLaunchesItsConfiguredChildWhichFollowsItsDeath)
{
    TestUnit unit;
    ASSERT_TRUE(unit.start());
    unit.enterEnvironment();
    ASSERT_TRUE(QDir().mkpath(unit.root() + QStringLiteral("/sys/fsl_otp")));
    ASSERT_TRUE(QDir().mkpath(unit.root() + QStringLiteral("/root/config")));
    ASSERT_TRUE(writeFile(unit.root() + QStringLiteral("/sys/fsl_otp/HW_OCOTP_CUST1"), "0x00000064\n"));
    ASSERT_TRUE(writeFile(unit.root() + QStringLiteral("/root/config/system.xml"),
                          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root><ExternalProcessManager>"
                          "<process>testchild</process></ExternalProcessManager></root>\n"));
    TestBusClient observer;
    ASSERT_TRUE(observer.join(QStringLiteral("observer")));
    ASSERT_TRUE(observer.watchDebug(QStringLiteral("ExternalProcess")));

    TestProcess scada;
    ASSERT_TRUE(scada.start(unitBinDir() + QStringLiteral("/scada"), {}, unit.environment()));
    QByteArray line;
    ASSERT_TRUE(
        observer.waitForDebugLine(QStringLiteral("ExternalProcess"), "fork() launched pid", 30000, &line))
        << scada.output().constData();
    const int at = line.indexOf("pid ") + 4;
    const pid_t child = pid_t(line.mid(at, line.indexOf(' ', at) - at).toInt());
    ASSERT_GT(child, 0) << line.constData();

    const QString replies = QStringLiteral("Message.ExtProc.from.%1").arg(child);
    ASSERT_TRUE(observer.want(replies));
    EXPECT_TRUE(observer.waitFor(
        [&](const ReceivedRecord &record) {
            return record.token == replies && record.message.command() == 0 &&
                   record.message.parameterAsInt32(0) == child;
        },
        15000))
        << "the child answers scada's keepalive";

    scada.signal(SIGKILL);
    scada.wait(5000);
    const long long deadline = testNowMs() + 5000;
    bool ended = false;
    while (!ended && testNowMs() < deadline) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(child));
        ended = !stat.open(QIODevice::ReadOnly) || stat.readAll().contains(") Z ");
        if (!ended)
            observer.poll(20000);
    }
    EXPECT_TRUE(ended) << "the child ends when scada dies";
}

} // namespace
