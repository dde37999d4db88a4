// gaugedesk under Xvfb with a dialog of the unit window open while the link ends: for each kind
// of dialog (a prompt, a WidgetDialog, a page's message box) and each way the link ends (the
// fake unit closes it; the real unit's scada is killed), the program lives on, the dialog is
// gone and the start screen is back, from which the same program connects for the next row.
// Screenshots under test-artifacts/gui_link_loss_e2e/.
#include "DesktopHarness.h"
#include "FakeUnitProcess.h"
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
    ASSERT_TRUE(desk.seedIdentity(QStringLiteral("Ada Field"), QStringLiteral("Kestrova"), QStringLiteral("Crew"),
                                  {QStringLiteral("fieldUser"), QStringLiteral("advancedFunctions"),
                                   QStringLiteral("control"), QStringLiteral("changeNetwork"),
                                   QStringLiteral("viewSystemTab"), QStringLiteral("testFunctionality")}))
        << desk.reason().toStdString();
    // One program for every row: after each end of the link it connects again from the start screen.
    ASSERT_TRUE(desk.startProgram());
    ASSERT_TRUE(desk.waitFor(QStringLiteral("txtDevice"), 30000).valid()) << desk.program().output().constData();

    for (const LinkEnd end : {LinkEnd::FakeUnitCloses, LinkEnd::ScadaKilled}) {
        for (const DialogCase &dialog : dialogCases()) {
            const QString row = QLatin1String(dialog.name) +
                                (end == LinkEnd::FakeUnitCloses ? QStringLiteral("-fake-unit-closes")
                                                                : QStringLiteral("-scada-killed"));
            SCOPED_TRACE(row.toStdString());
            const QString host = end == LinkEnd::FakeUnitCloses ? fake.hostArgument()
                                                                 : QStringLiteral("127.0.0.1:%1").arg(port);
            ASSERT_TRUE(desk.typeInto(QStringLiteral("txtDevice"), host));
            ASSERT_TRUE(desk.click(QStringLiteral("btnConnect")));
            ASSERT_TRUE(desk.openTabs(dialog.tabs, dialog.pageShown)) << desk.program().output().constData();
            for (int i = 0; i < dialog.clicks.size(); ++i) {
                const QString next = i + 1 < dialog.clicks.size() ? dialog.clicks.at(i + 1) : dialog.dialogShown;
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
            if (end == LinkEnd::ScadaKilled)
                ASSERT_NO_FATAL_FAILURE(startUnit());
        }
    }
}
} // namespace
