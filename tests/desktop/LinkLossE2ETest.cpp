// gaugedesk under Xvfb with a dialog of the unit window open while the link ends: for each kind
// of dialog (a prompt, a WidgetDialog, a page's message box) and each way the link ends (the
// fake unit closes it; the real unit's scada is killed), the program lives on, the dialog is
// gone and the start screen is back, from which the same program connects for the next row.
// The same for each dialog of the gauge table with the unit killed, which keeps its gauges.
// Screenshots under test-artifacts/gui_link_loss_e2e/.
#include "DesktopHarness.h"
#include "FakeUnitProcess.h"
#include "GaugeTableDesk.h"
#include "LinkGaugeUnit.h"

#include <QtCore/QDirIterator>

#include <gtest/gtest.h>

namespace
{
struct DialogCase {
    const char *name;
    QStringList tabs;    // tabs opened in turn, outermost first
    QString pageShown;   // a widget of the page
    QStringList clicks;  // buttons clicked in turn
    QString dialogShown; // a widget of the open dialog
};

const QList<DialogCase> &dialogCases()
{
    static const QList<DialogCase> cases = {
        {"prompt",
         {QStringLiteral("tabs/System")},
         QStringLiteral("btnSyncTime"),
         {QStringLiteral("btnSyncTime")},
         QStringLiteral("promptText")},
        {"widget-dialog",
         {QStringLiteral("tabs/Line 1")},
         QStringLiteral("btnConfigureGauges"),
         {QStringLiteral("btnConfigureGauges"), QStringLiteral("btnAddGaugeDialog")},
         QStringLiteral("cmbGaugeType")},
        {"page-message-box",
         {QStringLiteral("tabs/System"), QStringLiteral("tabsSetup/Network")},
         QStringLiteral("btnSaveNetworkSettings"),
         {QStringLiteral("btnSaveNetworkSettings")},
         QStringLiteral("promptText")},
    };
    return cases;
}

// A step towards a gauge-table dialog: a row's context menu opened on the entry, the entry
// picked, a button clicked until the next step's widget shows, or text typed into a field.
struct GaugeTableStep {
    enum Kind { Menu, Pick, Click, Type } kind;
    QString name;
    QString text; // Menu: the row's text; Type: what is typed
};

struct GaugeTableDialog {
    const char *name;
    QList<GaugeTableStep> steps;
    QString dialogShown;
};

const QList<GaugeTableDialog> &gaugeTableDialogs()
{
    using S = GaugeTableStep;
    const QString row = QStringLiteral("| 33 |");
    static const QList<GaugeTableDialog> cases = {
        {"gauge-menu",
         {{S::Menu, QStringLiteral("Delete 1 gauge"), row}},
         QStringLiteral("gaugeTableMenu/Delete 1 gauge")},
        {"delete-question",
         {{S::Menu, QStringLiteral("Delete 1 gauge"), row}, {S::Pick, QStringLiteral("Delete 1 gauge"), {}}},
         QStringLiteral("promptText")},
        {"address-form",
         {{S::Menu, QStringLiteral("Change HXR gauge address"), row},
          {S::Pick, QStringLiteral("Change HXR gauge address"), {}}},
         QStringLiteral("txtNewAddress")},
        {"address-question",
         {{S::Menu, QStringLiteral("Change HXR gauge address"), row},
          {S::Pick, QStringLiteral("Change HXR gauge address"), {}},
          {S::Type, QStringLiteral("txtNewAddress"), QStringLiteral("106")},
          {S::Click, QStringLiteral("btnSetAddress"), {}}},
         QStringLiteral("promptText")},
        {"add-gauge-search-question",
         {{S::Click, QStringLiteral("btnAddGaugeDialog"), {}},
          {S::Click, QStringLiteral("btnHXRGaugeSearch"), {}}},
         QStringLiteral("promptText")},
    };
    return cases;
}

enum class LinkEnd { FakeUnitCloses, ScadaKilled };

// Children of a process, read from /proc.
QList<pid_t> childrenOf(pid_t parent)
{
    QList<pid_t> children;
    QDirIterator it(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        const QString entry = it.next();
        bool number = false;
        const pid_t pid = pid_t(QFileInfo(entry).fileName().toInt(&number));
        if (!number)
            continue;
        QFile stat(entry + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        // "pid (name) state ppid ...": the name may hold spaces, so read after the last ')'.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields.at(1).toInt() == parent)
            children << pid;
    }
    return children;
}

class LinkLoss : public LinkGaugeUnit
{
protected:
    // The unit dies at once: scada and every process it started.
    void killUnit()
    {
        const QList<pid_t> children = childrenOf(scada.pid());
        scada.signal(SIGKILL);
        for (pid_t child : children)
            ::kill(child, SIGKILL);
        scada.wait(10000);
    }
};

TEST_F(LinkLoss, EveryKindOfUnitDialogOutlivesTheLinkAndTheStartScreenReturns)
{
    startGaugeUnit();
    if (HasFatalFailure())
        return;
    FakeUnitProcess fake;
    ASSERT_TRUE(fake.start(root(), 1, 100, root() + QStringLiteral("/fake-unit.log"))) << "python3 missing?";
    DesktopHarness desk(QStringLiteral("gui_link_loss_e2e"));
    if (!desk.startDisplay())
        GTEST_SKIP() << desk.reason().toStdString();
    ASSERT_TRUE(desk.seedIdentity(QStringLiteral("Ada Field"), QStringLiteral("Kestrova"),
                                  QStringLiteral("Crew"),
                                  {QStringLiteral("fieldUser"), QStringLiteral("advancedFunctions"),
                                   QStringLiteral("control"), QStringLiteral("changeNetwork"),
                                   QStringLiteral("viewSystemTab"), QStringLiteral("testFunctionality")}))
        << desk.reason().toStdString();
    // One program for every row: after each end of the link it connects again from the start screen.
    ASSERT_TRUE(desk.startProgram());
    ASSERT_TRUE(desk.waitFor(QStringLiteral("txtDevice"), 30000).valid())
        << desk.program().output().constData();

    for (const LinkEnd end : {LinkEnd::FakeUnitCloses, LinkEnd::ScadaKilled}) {
        for (const DialogCase &dialog : dialogCases()) {
            const QString row = QLatin1String(dialog.name) + (end == LinkEnd::FakeUnitCloses
                                                                  ? QStringLiteral("-fake-unit-closes")
                                                                  : QStringLiteral("-scada-killed"));
            SCOPED_TRACE(row.toStdString());
            const QString host = end == LinkEnd::FakeUnitCloses ? fake.hostArgument()
                                                                : QStringLiteral("127.0.0.1:%1").arg(port);
            ASSERT_TRUE(desk.typeInto(QStringLiteral("txtDevice"), host));
            ASSERT_TRUE(desk.click(QStringLiteral("btnConnect")));
            ASSERT_TRUE(desk.openTabs(dialog.tabs, dialog.pageShown)) << desk.program().output().constData();
            for (int i = 0; i < dialog.clicks.size(); ++i) {
                const QString next =
                    i + 1 < dialog.clicks.size() ? dialog.clicks.at(i + 1) : dialog.dialogShown;
                ASSERT_TRUE(desk.clickUntil(dialog.clicks.at(i), next)) << dialog.clicks.at(i).toStdString();
            }
            EXPECT_FALSE(desk.screenshot(row + QStringLiteral("-dialog-open")).isEmpty());

            if (end == LinkEnd::FakeUnitCloses)
                fake.closeLink();
            else
                killUnit();
            EXPECT_TRUE(desk.waitGone(dialog.dialogShown, 30000));
            EXPECT_TRUE(desk.waitGone(QStringLiteral("wgtSCADAConnection"), 30000));
            EXPECT_TRUE(desk.waitFor(QStringLiteral("txtDevice"), 30000).valid());
            EXPECT_FALSE(desk.screenshot(row + QStringLiteral("-start-screen")).isEmpty());
            ASSERT_TRUE(desk.program().running()) << desk.program().output().constData();
            if (end == LinkEnd::ScadaKilled) {
                ASSERT_NO_FATAL_FAILURE(startUnit());
            }
        }
    }
}

TEST_F(LinkLoss, EveryGaugeTableDialogOutlivesTheUnitsEndWhichKeepsItsGauges)
{
    startGaugeUnit();
    if (HasFatalFailure())
        return;
    DesktopHarness desk(QStringLiteral("gui_link_loss_e2e/gauge-table"));
    if (!desk.startDisplay())
        GTEST_SKIP() << desk.reason().toStdString();
    ASSERT_TRUE(desk.seedIdentity(QStringLiteral("Ada Field"), QStringLiteral("Kestrova"),
                                  QStringLiteral("Crew"),
                                  {QStringLiteral("fieldUser"), QStringLiteral("advancedFunctions"),
                                   QStringLiteral("control"), QStringLiteral("testFunctionality")}))
        << desk.reason().toStdString();
    ASSERT_TRUE(desk.startProgram());
    ASSERT_TRUE(desk.waitFor(QStringLiteral("txtDevice"), 30000).valid())
        << desk.program().output().constData();

    for (const GaugeTableDialog &dialog : gaugeTableDialogs()) {
        const QString row = QLatin1String(dialog.name) + QStringLiteral("-scada-killed");
        SCOPED_TRACE(row.toStdString());
        ASSERT_TRUE(desk.typeInto(QStringLiteral("txtDevice"), QStringLiteral("127.0.0.1:%1").arg(port)));
        ASSERT_TRUE(desk.click(QStringLiteral("btnConnect")));
        ASSERT_TRUE(desk.openTabs({QStringLiteral("tabs/Line 1")}, QStringLiteral("btnConfigureGauges")))
            << desk.program().output().constData();
        ASSERT_TRUE(
            desk.clickUntil(QStringLiteral("btnConfigureGauges"), QStringLiteral("btnAddGaugeDialog")));
        ASSERT_FALSE(GaugeTableDesk::row(desk, QStringLiteral("| 33 |")).isEmpty());
        for (int i = 0; i < dialog.steps.size(); ++i) {
            const GaugeTableStep &step = dialog.steps.at(i);
            const QString next =
                i + 1 < dialog.steps.size() && dialog.steps.at(i + 1).kind != GaugeTableStep::Pick
                    ? dialog.steps.at(i + 1).name
                    : dialog.dialogShown;
            switch (step.kind) {
            case GaugeTableStep::Menu:
                ASSERT_TRUE(GaugeTableDesk::openMenu(desk, step.text, step.name)) << step.name.toStdString();
                break;
            case GaugeTableStep::Pick:
                ASSERT_TRUE(GaugeTableDesk::pickEntry(desk, step.name)) << step.name.toStdString();
                ASSERT_TRUE(desk.waitFor(next, 15000).valid()) << next.toStdString();
                break;
            case GaugeTableStep::Click:
                ASSERT_TRUE(desk.clickUntil(step.name, next)) << step.name.toStdString();
                break;
            case GaugeTableStep::Type:
                ASSERT_TRUE(desk.typeInto(step.name, step.text)) << step.name.toStdString();
                break;
            }
        }
        EXPECT_FALSE(desk.screenshot(row + QStringLiteral("-dialog-open")).isEmpty());

        killUnit();
        EXPECT_TRUE(desk.waitGone(dialog.dialogShown, 30000));
        EXPECT_TRUE(desk.waitGone(QStringLiteral("wgtSCADAConnection"), 30000));
        EXPECT_TRUE(desk.waitFor(QStringLiteral("txtDevice"), 30000).valid());
        EXPECT_FALSE(desk.screenshot(row + QStringLiteral("-start-screen")).isEmpty());
        ASSERT_TRUE(desk.program().running()) << desk.program().output().constData();

        // The dialog the link's end closed asked the unit nothing: its gauges are all there.
        ASSERT_NO_FATAL_FAILURE(startUnit());
        ASSERT_TRUE(link.connect(port) && link.identify());
        QList<int> gauges;
        for (const long long deadline = testNowMs() + 30000;
             testNowMs() < deadline && gauges != fixtureGauges;) {
            gauges = gaugeList();
            if (gauges != fixtureGauges)
                ::usleep(200 * 1000);
        }
        EXPECT_EQ(gauges, fixtureGauges);
    }
}
} // namespace
