// The whole unit: topicsvcd, cardrack-sim and scada, which starts panelkeeper for the
// display in slot 5; a reboot asked on the bus shows scada's notice on the panel; restart,
// reboot and brightness chosen with the panel's keys reach the real scada.
#include "ChildProcesses.h"
#include "LinkConstants.h"
#include "PubSubInterface.h"
#include "SystemActions.h"
#include "UnitTestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

namespace
{

struct WholeUnit {
    explicit WholeUnit(bool oled) : oled(oled) {}
    ~WholeUnit()
    {
        if (scada.running()) {
            scada.signal(SIGTERM);
            scada.wait(15000);
        }
    }

    bool start()
    {
        if (!unit.start())
            return false;
        unit.enterEnvironment();
        const QString root = unit.root();
        const QByteArray rack = QByteArray("slot 2 gauge-driver\n  fpga 0x00000A05\n  stream-rate 0\n") +
                                (oled ? "slot 5 display-oled\n" : "slot 5 display\n") + "  fpga 0x00000301\n";
        QDir().mkpath(root + QStringLiteral("/sys/fsl_otp"));
        QDir().mkpath(root + QStringLiteral("/root/data/updates"));
        if (!writeFile(root + QStringLiteral("/rack.txt"), rack) ||
            !writeFile(root + QStringLiteral("/sys/fsl_otp/HW_OCOTP_CUST1"), "0x00000064\n") ||
            !writeFile(root + QStringLiteral("/root/version.txt"), "3.32\n"))
            return false;
        // Programs that would change the machine are stand-ins that record their calls.
        QString error;
        if (!SystemActions::installStandIns(root, QString(), &error)) {
            ADD_FAILURE() << error.toStdString();
            return false;
        }
        if (!rackProcess.start(
                unitBinDir() + QStringLiteral("/cardrack-sim"),
                {QStringLiteral("--rack"), root + QStringLiteral("/rack.txt"), QStringLiteral("--quiet")},
                unit.environment()) ||
            !rackProcess.waitForOutput("ready", 10000))
            return false;
        if (!bus.join(QStringLiteral("paneltest")) || !bus.watchDebug(QStringLiteral("panelkeeper")))
            return false;
        return scada.start(unitBinDir() + QStringLiteral("/scada"), {}, unit.environment(), -1,
                           TestProcess::Capture::Nothing);
    }

    std::string screen()
    {
        const std::string reply = rackControl(unit.root(), "screen 5");
        return reply.compare(0, 3, "ok\n") == 0 ? reply.substr(3) : reply;
    }
    bool waitForText(const std::string &text, int timeoutMs = 20000)
    {
        const long long deadline = testNowMs() + timeoutMs;
        while (testNowMs() < deadline) {
            if (screen().find(text) != std::string::npos)
                return true;
            bus.poll(50000);
        }
        return false;
    }
    bool keys(const std::string &letters)
    {
        return rackControl(unit.root(), "key 5 " + letters).compare(0, 3, "ok\n") == 0;
    }
    bool waitForCard(const std::string &text, int timeoutMs = 20000)
    {
        const long long deadline = testNowMs() + timeoutMs;
        while (testNowMs() < deadline) {
            if (rackControl(unit.root(), "card 5").find(text) != std::string::npos)
                return true;
            bus.poll(50000);
        }
        return false;
    }
    QByteArray unitFile(const QString &unitPath)
    {
        QFile file(unit.root() + unitPath);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // From MAIN to an entry of the menu list (no sensor hub: gauge status, line status,
    // system status, display settings, restart/reboot/halt, display off).
    bool openFromMenuList(int downs)
    {
        return keys("S") && waitForText("Main Menu") && keys(std::string(size_t(downs), 'D') + "S");
    }
    // The panelkeeper scada started, waited for.
    pid_t panelkeeper()
    {
        const long long deadline = testNowMs() + 20000;
        while (testNowMs() < deadline) {
            const QList<pid_t> found = childrenOf(scada.pid(), "panelkeeper");
            if (found.size() == 1)
                return found.front();
            bus.poll(50000);
        }
        return -1;
    }
    bool ends(pid_t pid, int timeoutMs = 20000)
    {
        const long long deadline = testNowMs() + timeoutMs;
        while (alive(pid) && testNowMs() < deadline)
            bus.poll(50000);
        return !alive(pid);
    }
    // The calls of programs that would reboot, halt or power off the machine.
    QStringList machineCalls()
    {
        QStringList calls;
        for (const QStringList &call : SystemActions::readStandInLog(unit.root())) {
            if (!call.isEmpty() &&
                (call[0] == QLatin1String("reboot") || call[0] == QLatin1String("halt") ||
                 call[0] == QLatin1String("poweroff") || call[0] == QLatin1String("shutdown")))
                calls << call.join(QLatin1Char(' '));
        }
        return calls;
    }

    bool oled;
    TestUnit unit;
    TestProcess rackProcess;
    TestProcess scada;
    TestBusClient bus;
};

class PanelWholeUnit : public ::testing::TestWithParam<bool>
{
};

} // namespace

TEST_P(PanelWholeUnit, RebootAskedOnTheBusShowsTheStaticMessage)
{
    WholeUnit u(GetParam());
    ASSERT_TRUE(u.start());
    ASSERT_TRUE(u.waitForText("v3.32 lo", 30000));
    const QByteArray wrong("reboot\0", 7);
    u.bus.bus().sendToken("System.rebootSystem", wrong.constData(), int(wrong.size()));
    const QByteArray key = QByteArray(LinkConstants::RebootConfirmation) + '\0';
    u.bus.bus().sendToken("System.rebootSystem", key.constData(), int(key.size()));
    u.bus.bus().flush();
    EXPECT_TRUE(u.waitForText("REBOOTING SYSTEM...")) << u.screen();
    EXPECT_EQ(u.scada.wait(30000), 0);
    EXPECT_EQ(u.unitFile(QStringLiteral("/root/data/updates/needs_reboot")), QByteArray("yes"));
}

TEST_P(PanelWholeUnit, RestartChosenOnThePanelEndsScadaWithZero)
{
    WholeUnit u(GetParam());
    ASSERT_TRUE(u.start());
    // The start-up screen, then MAIN, where the keys begin.
    ASSERT_TRUE(u.waitForText("v3.32 lo", 30000)) << u.screen();
    ASSERT_TRUE(u.waitForText("SN300", 30000)) << u.screen();
    const pid_t panel = u.panelkeeper();
    ASSERT_GT(panel, 0);
    ASSERT_TRUE(u.openFromMenuList(4));
    ASSERT_TRUE(u.waitForText("Restart application")) << u.screen();
    ASSERT_TRUE(u.keys("S"));
    EXPECT_TRUE(u.waitForText("Restarting app")) << u.screen();
    // scada takes the request as the user's restart: its log line, then an orderly end.
    EXPECT_EQ(u.scada.wait(30000), 0);
    EXPECT_TRUE(
        u.unitFile(QStringLiteral("/root/data/messages.txt")).contains("User initiated application restart"))
        << u.unitFile(QStringLiteral("/root/data/messages.txt")).constData();
    EXPECT_FALSE(QFile::exists(u.unit.root() + QStringLiteral("/root/data/updates/needs_reboot")));
    EXPECT_TRUE(u.machineCalls().isEmpty()) << u.machineCalls().join(QLatin1String("; ")).toStdString();
    EXPECT_TRUE(u.ends(panel));
}

TEST_P(PanelWholeUnit, RebootChosenOnThePanelLeavesTheMarkerAndItsNotice)
{
    WholeUnit u(GetParam());
    ASSERT_TRUE(u.start());
    // The start-up screen, then MAIN, where the keys begin.
    ASSERT_TRUE(u.waitForText("v3.32 lo", 30000)) << u.screen();
    ASSERT_TRUE(u.waitForText("SN300", 30000)) << u.screen();
    const pid_t panel = u.panelkeeper();
    ASSERT_GT(panel, 0);
    ASSERT_TRUE(u.openFromMenuList(4));
    ASSERT_TRUE(u.waitForText("Reboot system")) << u.screen();
    ASSERT_TRUE(u.keys("DS"));
    EXPECT_TRUE(u.waitForText("Rebooting system")) << u.screen();
    EXPECT_EQ(u.scada.wait(30000), 0);
    EXPECT_EQ(u.unitFile(QStringLiteral("/root/data/updates/needs_reboot")), QByteArray("yes"));
    EXPECT_TRUE(
        u.unitFile(QStringLiteral("/root/data/messages.txt")).contains("User initiated system reboot"))
        << u.unitFile(QStringLiteral("/root/data/messages.txt")).constData();
    // The reboot itself is left to what starts scada: nothing here reboots or halts.
    EXPECT_TRUE(u.machineCalls().isEmpty()) << u.machineCalls().join(QLatin1String("; ")).toStdString();
    EXPECT_TRUE(u.ends(panel));
    EXPECT_NE(u.screen().find("Rebooting system"), std::string::npos) << u.screen();
}

TEST_P(PanelWholeUnit, BrightnessEditedOnThePanelIsStoredPublishedAndApplied)
{
    WholeUnit u(GetParam());
    ASSERT_TRUE(u.start());
    ASSERT_TRUE(u.bus.want(QStringLiteral("System.property.value")));
    // The start-up screen, then MAIN, where the keys begin.
    ASSERT_TRUE(u.waitForText("v3.32 lo", 30000)) << u.screen();
    ASSERT_TRUE(u.waitForText("SN300", 30000)) << u.screen();
    ASSERT_TRUE(u.openFromMenuList(3));
    ASSERT_TRUE(u.waitForText("Brightness")) << u.screen();
    // From the default 5 up to 7, then confirmed.
    ASSERT_TRUE(u.keys("SUUS"));
    // scada stores the new value and announces it (an earlier announcement answered the
    // panel's start-up question with the empty default).
    EXPECT_TRUE(u.bus.waitFor(
        [](const ReceivedRecord &r) {
            return r.token == QLatin1String("System.property.value") && r.message.isValid() &&
                   qstrcmp(r.message.parameterAsString(0), "Display.brightness") == 0 &&
                   r.message.parameterAsByteArray(1) == QByteArray("7\0", 2);
        },
        20000));
    EXPECT_EQ(u.unitFile(QStringLiteral("/root/config/properties/Display.brightness.prop")),
              QByteArray("7\0", 2));
    const std::string wanted = u.oled ? "contrast 0x0000009E" : "brightness 7";
    EXPECT_TRUE(u.waitForCard(wanted)) << rackControl(u.unit.root(), "card 5");
    EXPECT_TRUE(u.scada.running());
}

INSTANTIATE_TEST_SUITE_P(BothDisplays, PanelWholeUnit, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "oled" : "text");
                         });
