// gaugedesk under Xvfb against the simulated HXR unit: start under a seeded identity, add the
// unit to the device list, poll it, connect, and the unit's window; a screenshot after each step.
#include "DesktopHarness.h"
#include "LinkGaugeUnit.h"

#include <gtest/gtest.h>

#include <QtNetwork/QUdpSocket>

namespace
{
class DesktopShell : public LinkGaugeUnit
{
protected:
    void SetUp() override
    {
        LinkGaugeUnit::SetUp();
        if (HasFatalFailure())
            return;
        if (!desk.startDisplay())
            GTEST_SKIP() << desk.reason().toStdString();
    }
    void TearDown() override { LinkGaugeUnit::TearDown(); }

    // The unit answers searches through the loopback stand-in interface.
    QStringList searchEnvironment() const
    {
        QUdpSocket probe;
        probe.bind(QHostAddress::LocalHost, 0);
        QStringList env = environment();
        env << QStringLiteral("GAUGEDESK_SEARCH_INTERFACES=127.0.0.1/8")
            << QStringLiteral("GAUGEDESK_SEARCH_BIND_PORT=%1").arg(probe.localPort());
        return env;
    }
    QString shot(const QString &step)
    {
        const QString path = desk.screenshot(step);
        EXPECT_FALSE(path.isEmpty()) << "no screenshot for " << step.toStdString();
        return path;
    }

    DesktopHarness desk{QStringLiteral("gui_desktop_shell_e2e")};
};
} // namespace

TEST_F(DesktopShell, StartAddPollConnect)
{
    startGaugeUnit();
    ASSERT_TRUE(desk.seedIdentity(QStringLiteral("Ada Field"), QStringLiteral("Kestrova"), QStringLiteral("Crew"),
                                  {QStringLiteral("control"), QStringLiteral("viewData"), QStringLiteral("diagnostics"),
                                   QStringLiteral("viewSystemTab")}))
        << desk.reason().toStdString();
    ASSERT_TRUE(desk.startProgram({}, searchEnvironment()));
    ASSERT_TRUE(desk.waitFor(QStringLiteral("treeWidget"), 30000).valid()) << desk.program().output().constData();
    shot(QStringLiteral("start"));

    // The unit and an address nobody answers from.
    ASSERT_TRUE(desk.typeInto(QStringLiteral("txtDevice"), QStringLiteral("127.0.0.1")));
    ASSERT_TRUE(desk.click(QStringLiteral("btnAddDevice")));
    ASSERT_TRUE(desk.waitForText(QStringLiteral("treeWidget/0"), QStringLiteral("127.0.0.1")));
    ASSERT_TRUE(desk.typeInto(QStringLiteral("txtDevice"), QStringLiteral("127.0.0.2")));
    ASSERT_TRUE(desk.click(QStringLiteral("btnAddDevice")));
    ASSERT_TRUE(desk.waitForText(QStringLiteral("treeWidget/1"), QStringLiteral("127.0.0.2")));
    shot(QStringLiteral("devices-added"));

    ASSERT_TRUE(desk.click(QStringLiteral("chkPollDevices")));
    EXPECT_TRUE(desk.waitForText(QStringLiteral("treeWidget/0"), QStringLiteral("last polled"), 20000))
        << desk.program().output().constData();
    EXPECT_TRUE(desk.waitForText(QStringLiteral("treeWidget/1"), QStringLiteral("No response"), 20000));
    shot(QStringLiteral("polled"));

    ASSERT_TRUE(desk.doubleClick(QStringLiteral("treeWidget/0")));
    ASSERT_TRUE(desk.waitFor(QStringLiteral("wgtSCADAConnection"), 30000).valid()) << desk.program().output().constData();
    EXPECT_TRUE(desk.waitGone(QStringLiteral("dlgConnectionStatus"), 10000));
    shot(QStringLiteral("connected"));
}
