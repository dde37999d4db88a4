// The whole unit: topicsvcd, cardrack-sim and scada, which starts panelkeeper for the
// display in slot 5; a reboot asked on the bus shows scada's notice on the panel.
#include "LinkConstants.h"
#include "PubSubInterface.h"
#include "UnitTestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <csignal>

namespace {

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
        if (!rackProcess.start(unitBinDir() + QStringLiteral("/cardrack-sim"),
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
    // From MAIN to an entry of the menu list.
    bool openFromMenuList(int downs)
    {
        return keys("S") && waitForText("Main Menu") && keys(std::string(size_t(downs), 'D') + "S");
    }

    bool oled;
    TestUnit unit;
    TestProcess rackProcess;
    TestProcess scada;
    TestBusClient bus;
};

class PanelWholeUnit : public ::testing::TestWithParam<bool> {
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

INSTANTIATE_TEST_SUITE_P(BothDisplays, PanelWholeUnit, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "oled" : "text");
                         });
