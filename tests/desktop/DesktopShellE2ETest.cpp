// gaugedesk under Xvfb against the simulated HXR unit, started under a seeded identity; a
// screenshot after each step.
#include "DesktopHarness.h"
#include "LinkGaugeUnit.h"

#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtNetwork/QUdpSocket>

#include <csignal>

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

    static QByteArray readAll(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    static bool runTool(const QString &program, const QStringList &arguments, QByteArray *output)
    {
        QProcess process;
        process.start(program, arguments);
        if (!process.waitForFinished(30000))
            return false;
        *output = process.readAllStandardOutput();
        return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }

    DesktopHarness desk{QStringLiteral("gui_desktop_shell_e2e")};
};
} // namespace

// The whole first session of a field engineer: the tools on the start screen, search, a
// mistyped and a right password, the unit's description and a configuration backup, back to
// the list, polling until the unit stops, a units choice, and the settings and device list
// written when the window closes.
TEST_F(DesktopShell, SearchLoginDescribeBackUpPollAndClose)
{
    startGaugeUnit();
    Message created;
    ASSERT_TRUE(link.request(&created, 10000, 0x1020, "SSc", "chief", "s3cret pass", 1));
    ASSERT_EQ(created.parameterAsInt8(0), 1);
    ASSERT_TRUE(desk.seedIdentity(QStringLiteral("Ada Field"), QStringLiteral("Kestrova"),
                                  QStringLiteral("Crew"),
                                  {QStringLiteral("control"), QStringLiteral("viewData"),
                                   QStringLiteral("diagnostics"), QStringLiteral("viewSystemTab")}))
        << desk.reason().toStdString();
    ASSERT_TRUE(desk.startProgram({}, searchEnvironment()));
    ASSERT_TRUE(desk.waitFor(QStringLiteral("treeWidget"), 30000).valid())
        << desk.program().output().constData();
    shot(QStringLiteral("start"));

    // The tools a user finds before any unit: the Tools menu, data management, diagnostics.
    ASSERT_TRUE(desk.click(QStringLiteral("menuBar/Tools")));
    ASSERT_TRUE(desk.waitFor(QStringLiteral("menuTools/Export GDF data to CSV")).valid());
    shot(QStringLiteral("tools-menu"));
    ASSERT_TRUE(desk.click(QStringLiteral("menuTools/Export GDF data to CSV")));
    ASSERT_TRUE(desk.waitFor(QStringLiteral("fileNameEdit")).valid());
    shot(QStringLiteral("export-chooser"));
    ASSERT_TRUE(desk.key(QStringLiteral("Escape")));
    ASSERT_TRUE(desk.waitGone(QStringLiteral("fileNameEdit")));
    ASSERT_TRUE(desk.click(QStringLiteral("btnManageData")));
    ASSERT_TRUE(desk.waitFor(QStringLiteral("wgtManageData")).valid());
    shot(QStringLiteral("manage-data"));
    ASSERT_TRUE(desk.click(QStringLiteral("btnBack")));
    ASSERT_TRUE(desk.waitFor(QStringLiteral("treeWidget")).valid());
    ASSERT_TRUE(desk.click(QStringLiteral("btnExamineDiagnostics")));
    ASSERT_TRUE(desk.waitFor(QStringLiteral("wgtDiagnosticAnalysis")).valid());
    shot(QStringLiteral("diagnostics"));
    ASSERT_TRUE(desk.key(QStringLiteral("Escape")));
    ASSERT_TRUE(desk.waitGone(QStringLiteral("wgtDiagnosticAnalysis")));

    // Search: the unit answers with its serial number and version.
    ASSERT_TRUE(desk.click(QStringLiteral("btnDeviceSearch")));
    const UiEntry found = desk.waitFor(QStringLiteral("tree/0"), 20000, [](const UiEntry &e) {
        return e.text.startsWith(QLatin1String("127.0.0.1 | 300 | v3.32"));
    });
    ASSERT_TRUE(found.valid()) << desk.program().output().constData();
    shot(QStringLiteral("search"));
    ASSERT_TRUE(desk.doubleClick(QStringLiteral("tree/0")));

    // A mistyped password brings a second login; the right one the unit's header.
    ASSERT_TRUE(desk.typeInto(QStringLiteral("txtUsername"), QStringLiteral("chief"), 30000))
        << desk.program().output().constData();
    ASSERT_TRUE(desk.typeSecret(QStringLiteral("txtPassword"), QStringLiteral("not it")));
    shot(QStringLiteral("login"));
    ASSERT_TRUE(desk.click(QStringLiteral("buttonBox/OK")));
    ASSERT_TRUE(desk.waitFor(QStringLiteral("txtUsername"), 15000,
                             [](const UiEntry &e) {
                                 return e.window == QLatin1String("dlgLogin") && e.text.isEmpty();
                             })
                    .valid());
    EXPECT_TRUE(messagesLog().contains("BAD LOGIN FOR USER \"chief\""));
    shot(QStringLiteral("second-login"));
    ASSERT_TRUE(desk.typeInto(QStringLiteral("txtUsername"), QStringLiteral("chief")));
    ASSERT_TRUE(desk.typeSecret(QStringLiteral("txtPassword"), QStringLiteral("s3cret pass")));
    ASSERT_TRUE(desk.click(QStringLiteral("buttonBox/OK")));
    EXPECT_TRUE(desk.waitForText(QStringLiteral("lblSN"), QStringLiteral("SN: 300"), 20000));
    EXPECT_TRUE(desk.waitForText(QStringLiteral("lblVersion"), QStringLiteral("v3.32")));
    EXPECT_TRUE(desk.waitGone(QStringLiteral("dlgLogin")));
    shot(QStringLiteral("logged-in"));

    // The unit's commands are on its System page. Pages and notifications still arriving after
    // login move the tab bar and the page: the path is clicked again until the dialog shows.
    ASSERT_TRUE(desk.openTabs({QStringLiteral("tabs/System"), QStringLiteral("btnSetDescription")},
                              QStringLiteral("txtDesc")));
    ASSERT_TRUE(desk.typeInto(QStringLiteral("txtDesc"), QStringLiteral("Rig 7 north")));
    shot(QStringLiteral("description-typed"));
    ASSERT_TRUE(desk.click(QStringLiteral("buttonBox/OK")));
    EXPECT_TRUE(
        desk.waitForText(QStringLiteral("lblComments"), QStringLiteral("Description: Rig 7 north"), 20000));
    shot(QStringLiteral("description-set"));

    // A configuration backup through the file chooser; it holds the unit's backup folder only.
    const QString backup = desk.home() + QStringLiteral("/rig7.configBackup");
    ASSERT_TRUE(desk.click(QStringLiteral("btnConfig")));
    ASSERT_TRUE(desk.click(QStringLiteral("btnSave")));
    ASSERT_TRUE(desk.typeInto(QStringLiteral("fileNameEdit"), backup));
    shot(QStringLiteral("backup-chooser"));
    ASSERT_TRUE(desk.key(QStringLiteral("Return")));
    EXPECT_TRUE(desk.waitForText(QStringLiteral("promptText"), QStringLiteral("has been saved"), 30000))
        << desk.program().output().constData();
    shot(QStringLiteral("backup-saved"));
    ASSERT_TRUE(desk.click(QStringLiteral("promptButtonOk")));
    ASSERT_TRUE(desk.click(QStringLiteral("buttonBox/Close")));
    QByteArray members;
    ASSERT_TRUE(runTool(QStringLiteral("tar"), {QStringLiteral("tzf"), backup}, &members));
    EXPECT_FALSE(members.trimmed().isEmpty());
    for (const QByteArray &member : members.trimmed().split('\n'))
        EXPECT_TRUE(member.startsWith("root/config/configBackup/")) << member.constData();

    ASSERT_TRUE(desk.click(QStringLiteral("btnDisconnect")));
    ASSERT_TRUE(desk.waitFor(QStringLiteral("treeWidget"), 15000).valid());
    EXPECT_TRUE(desk.waitGone(QStringLiteral("wgtSCADAConnection")));
    shot(QStringLiteral("disconnected"));

    // The unit and an address nobody answers from, polled.
    ASSERT_TRUE(desk.typeInto(QStringLiteral("txtDevice"), QStringLiteral("127.0.0.1")));
    ASSERT_TRUE(desk.click(QStringLiteral("btnAddDevice")));
    ASSERT_TRUE(desk.waitForText(QStringLiteral("treeWidget/0"), QStringLiteral("127.0.0.1")));
    ASSERT_TRUE(desk.typeInto(QStringLiteral("txtDevice"), QStringLiteral("127.0.0.2")));
    ASSERT_TRUE(desk.click(QStringLiteral("btnAddDevice")));
    ASSERT_TRUE(desk.waitForText(QStringLiteral("treeWidget/1"), QStringLiteral("127.0.0.2")));
    ASSERT_TRUE(desk.click(QStringLiteral("chkPollDevices")));
    EXPECT_TRUE(desk.waitFor(QStringLiteral("treeWidget/0"), 20000,
                             [](const UiEntry &e) {
                                 return e.text.contains(QLatin1String("Rig 7 north")) &&
                                        e.text.contains(QLatin1String("last polled"));
                             })
                    .valid())
        << desk.program().output().constData();
    EXPECT_TRUE(desk.waitForText(QStringLiteral("treeWidget/1"), QStringLiteral("No response"), 20000));
    shot(QStringLiteral("polled"));

    scada.signal(SIGTERM);
    EXPECT_EQ(scada.wait(20000), 0);
    EXPECT_TRUE(desk.waitForText(QStringLiteral("treeWidget/0"), QStringLiteral("No response"), 30000));
    shot(QStringLiteral("unit-stopped"));

    // Settings: pressures in kPa, kept in the units file at once.
    ASSERT_TRUE(desk.click(QStringLiteral("btnSettings")));
    ASSERT_TRUE(desk.choose(QStringLiteral("units_Pressure"), QStringLiteral("kPa")));
    shot(QStringLiteral("settings-kpa"));
    const QString appData = desk.home() + QStringLiteral("/.local/share/Kestrova/gaugedesk");
    EXPECT_TRUE(readAll(appData + QStringLiteral("/unitsClasses.xml")).contains("Pressure.kPa"));
    ASSERT_TRUE(desk.key(QStringLiteral("Escape")));
    EXPECT_TRUE(desk.waitGone(QStringLiteral("wgtMainSettings")));

    // Closing the window writes the device list and the settings.
    ASSERT_TRUE(desk.closeWindow(QStringLiteral("Strovik Lite Gauge Interface")));
    EXPECT_EQ(desk.program().wait(20000), 0) << desk.program().output().constData();
    shot(QStringLiteral("closed"));
    const QByteArray list = readAll(appData + QStringLiteral("/default.dl"));
    EXPECT_TRUE(list.contains("127.0.0.1")) << list.constData();
    EXPECT_TRUE(list.contains("127.0.0.2"));
    EXPECT_TRUE(list.contains("Rig 7 north"));
    const QByteArray ini = readAll(desk.home() + QStringLiteral("/.config/Kestrova/gaugedesk/SCADA.ini"));
    EXPECT_TRUE(ini.contains("DeviceListFilename=default.dl")) << ini.constData();
    EXPECT_TRUE(ini.contains("StrovikDataLocation="));
}
