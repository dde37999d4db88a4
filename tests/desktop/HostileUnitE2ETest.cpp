// gaugedesk under Xvfb against a fake unit that turns hostile (hostile_unit.py): with the unit
// window open on each page in turn, and on some pages with a dialog open, the unit sends every
// kind of message the desktop reads with random, short and oversized formats, unasked replies
// and floods, and closes the link at a random point. After each round the program still runs,
// it is back at the start screen, it never showed more than one box or login dialog at a time,
// its window stayed on the screen and its peak memory stays under the bound below.
//
// The short run is part of CI. A long run by hand (see docs/desktop.md):
//   HOSTILE_UNIT_PASSES=20 HOSTILE_UNIT_STEPS=600 HOSTILE_UNIT_FLOOD=5000 HOSTILE_UNIT_SEED=7
//   build/tests/gui_hostile_unit_e2e
// Each round's seed is in <test-artifacts>/gui_hostile_unit_e2e/fake-unit.log.
#include "DesktopHarness.h"
#include "FakeUnitProcess.h"

#include <QtCore/QRect>
#include <QtCore/QSet>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

namespace
{
// Peak resident memory the program may reach over the whole run, in MiB: the short run peaked
// at 92 MiB, a long one (3 passes, 600 steps, floods of 5000) at 127 MiB, flat in its last
// pass; before the caps a notification flood alone took the program past 450 MiB.
constexpr long long PeakBoundMiB = 200;
// Messages of each of the two equal notification floods, and how much the second may grow the
// resident memory beyond what the first left: it moves by 0.3 to 1.1 MiB from run to run (as
// much after floods three times as long); when each unasked count had the desktop ask for 64
// notifications, which a peer that reads nothing leaves queued, it grew by 23 MiB.
constexpr int NotificationFlood = 200000;
constexpr long long FloodAllowanceKiB = 2048;
// The test display's width (DesktopHarness::startDisplay).
constexpr int ScreenWidth = 1280;

struct PageCase {
    QStringList tabs;   // tabs opened in turn, outermost first
    QString pageShown;  // a widget of the page
    QStringList clicks; // buttons clicked in turn to open a dialog (none: the page alone)
    QString dialogShown;
};

const QList<PageCase> &pageCases()
{
    static const QList<PageCase> cases = {
        {{QStringLiteral("tabs/Gauges")}, QStringLiteral("tabs"), {}, {}},
        {{QStringLiteral("tabs/Plots")}, QStringLiteral("tabs"), {}, {}},
        {{QStringLiteral("tabs/Data")}, QStringLiteral("tabs"), {}, {}},
        {{QStringLiteral("tabs/System"), QStringLiteral("tabsSetup/Overview")},
         QStringLiteral("tabsSetup"),
         {},
         {}},
        {{QStringLiteral("tabs/System"), QStringLiteral("tabsSetup/Network")},
         QStringLiteral("btnSaveNetworkSettings"),
         {QStringLiteral("btnSaveNetworkSettings")},
         QStringLiteral("promptText")},
        {{QStringLiteral("tabs/System"), QStringLiteral("tabsSetup/General")},
         QStringLiteral("tabsSetup"),
         {},
         {}},
        {{QStringLiteral("tabs/System"), QStringLiteral("tabsSetup/SNMP")},
         QStringLiteral("tabsSetup"),
         {},
         {}},
        {{QStringLiteral("tabs/System"), QStringLiteral("tabsSetup/Debug")},
         QStringLiteral("tabsSetup"),
         {},
         {}},
        {{QStringLiteral("tabs/System")},
         QStringLiteral("btnSyncTime"),
         {QStringLiteral("btnSyncTime")},
         QStringLiteral("promptText")},
        {{QStringLiteral("tabs/Line 1")},
         QStringLiteral("btnConfigureGauges"),
         {QStringLiteral("btnConfigureGauges"), QStringLiteral("btnAddGaugeDialog")},
         QStringLiteral("cmbGaugeType")},
        {{QStringLiteral("tabs/Sim 2")}, QStringLiteral("tabs"), {}, {}},
        {{QStringLiteral("tabs/DOD")}, QStringLiteral("tabs"), {}, {}},
        {{QStringLiteral("tabs/DGH D5251")}, QStringLiteral("tabs"), {}, {}},
        {{QStringLiteral("tabs/Wireless")}, QStringLiteral("tabs"), {}, {}},
        {{QStringLiteral("tabs/Morningstar RD1")}, QStringLiteral("tabs"), {}, {}},
    };
    return cases;
}

int environmentNumber(const char *name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value > 0 ? value : fallback;
}

// What the UI map shows at one moment: how many boxes and login dialogs, and how far right the
// main window reaches.
struct Sighting {
    int boxes = 0;
    int logins = 0;
    int windowRight = 0;
};

Sighting look(const DesktopHarness &desk)
{
    Sighting seen;
    QSet<QString> boxWindows;
    for (const UiEntry &entry : desk.uiMap()) {
        if (entry.name == QLatin1String("promptText"))
            boxWindows.insert(entry.window + QString::number(entry.x) + QLatin1Char(',') +
                              QString::number(entry.y));
        else if (entry.name == QLatin1String("dlgLogin"))
            ++seen.logins;
        else if (entry.name == QLatin1String("MainWindow"))
            seen.windowRight = entry.x + entry.w;
    }
    seen.boxes = int(boxWindows.size());
    return seen;
}

// Waits until the main window stands still (it grows and moves back onto the screen when the
// unit window comes), so clicks land where the map says.
bool waitSteadyWindow(const DesktopHarness &desk, int timeoutMs)
{
    QRect last;
    int steady = 0;
    const long long deadline = testNowMs() + timeoutMs;
    while (testNowMs() < deadline) {
        const UiEntry window = desk.waitFor(QStringLiteral("MainWindow"), 1000);
        const QRect now(window.x, window.y, window.w, window.h);
        steady = now == last ? steady + 1 : 0;
        if (steady >= 3)
            return true;
        last = now;
        ::usleep(150 * 1000);
    }
    return false;
}

// Opens nested tabs like DesktopHarness::openTabs, with short waits: while the unit window
// fills after login its tabs move, and a click that opened another page is simply made again.
bool openPage(DesktopHarness &desk, const QStringList &tabs, const QString &shown)
{
    for (int attempt = 0; attempt < 10; ++attempt) {
        bool clicked = true;
        for (const QString &tab : tabs)
            clicked = clicked && desk.click(tab, 3000);
        if (clicked && desk.waitFor(shown, 2000).valid())
            return true;
    }
    return false;
}

TEST(HostileUnit, TheDesktopOutlivesEveryRoundOnEveryPageAndComesBackToTheStartScreen)
{
    const int passes = environmentNumber("HOSTILE_UNIT_PASSES", 1);
    const int steps = environmentNumber("HOSTILE_UNIT_STEPS", 200);
    const int seed = environmentNumber("HOSTILE_UNIT_SEED", 1);
    const int flood = environmentNumber("HOSTILE_UNIT_FLOOD", 1500);

    DesktopHarness desk(QStringLiteral("gui_hostile_unit_e2e"));
    if (!desk.startDisplay())
        GTEST_SKIP() << desk.reason().toStdString();
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    FakeUnitProcess fake;
    const QString log = desk.artifactsFolder() + QStringLiteral("/fake-unit.log");
    QFile::remove(log);
    ASSERT_TRUE(
        fake.start(folder.path(), seed, steps, log, {QStringLiteral("--flood"), QString::number(flood)}))
        << "python3 missing?";
    ASSERT_TRUE(desk.seedIdentity(
        QStringLiteral("Ada Field"), QStringLiteral("Kestrova"), QStringLiteral("Crew"),
        {QStringLiteral("fieldUser"), QStringLiteral("advancedFunctions"), QStringLiteral("control"),
         QStringLiteral("changeNetwork"), QStringLiteral("viewSystemTab"), QStringLiteral("viewData"),
         QStringLiteral("downloadData"), QStringLiteral("debug"), QStringLiteral("testFunctionality")}))
        << desk.reason().toStdString();
    ASSERT_TRUE(desk.startProgram());
    ASSERT_TRUE(desk.waitFor(QStringLiteral("txtDevice"), 30000).valid())
        << desk.program().output().constData();
    const pid_t pid = desk.program().pid();

    // Rows before the rounds, on one open link: what nobody asked for is never a refusal, and a
    // long notification flood leaves memory flat.
    {
        SCOPED_TRACE("unasked-and-floods");
        ASSERT_TRUE(desk.typeInto(QStringLiteral("txtDevice"), fake.hostArgument()));
        ASSERT_TRUE(desk.click(QStringLiteral("btnConnect")));
        ASSERT_TRUE(desk.waitFor(QStringLiteral("wgtSCADAConnection"), 30000).valid());
        waitSteadyWindow(desk, 5000);
        // The strip is read: the unit's no-users notice stands in it.
        ASSERT_TRUE(desk.waitForText(
            QStringLiteral("notificationText"),
            QStringLiteral("This unit has no users: anyone who reaches it can change it."), 20000));
        ASSERT_TRUE(fake.startPlay(QStringLiteral("unasked")));
        ASSERT_TRUE(fake.waitPlayed(QStringLiteral("unasked"), 1, 20000));
        // The notification sent after the replies stands in the strip once they were handled.
        ASSERT_TRUE(desk.waitForText(QStringLiteral("notificationText"),
                                     QStringLiteral("after the unasked replies"), 20000));
        QStringList stripTexts;
        for (const UiEntry &entry : desk.uiMap())
            if (entry.name == QLatin1String("notificationText"))
                stripTexts << entry.text;
        EXPECT_FALSE(
            stripTexts.join(QLatin1Char('\n')).contains(QLatin1String("refused"), Qt::CaseInsensitive))
            << stripTexts.join(QLatin1Char('\n')).toStdString();
        EXPECT_FALSE(desk.screenshot(QStringLiteral("unasked-replies")).isEmpty());

        // Two equal floods of notifications and notification counts nobody asked for, the fake
        // unit reading nothing: the second leaves the resident memory where the first left it,
        // within a small allowance.
        const QString floods = QStringLiteral("floods %1").arg(NotificationFlood);
        ASSERT_TRUE(fake.startPlay(floods));
        ASSERT_TRUE(desk.waitForText(QStringLiteral("lblJob"), QStringLiteral("Job: Flood1"), 120000));
        const long long afterFirst = procStatusKiB(pid, "VmRSS:");
        fake.go();
        ASSERT_TRUE(desk.waitForText(QStringLiteral("lblJob"), QStringLiteral("Job: Flood2"), 120000));
        const long long afterSecond = procStatusKiB(pid, "VmRSS:");
        fake.go();
        ASSERT_TRUE(fake.waitPlayed(floods, 1, 120000));
        std::printf("notification floods of %d: %lld KiB after the first, %lld KiB after the second\n",
                    NotificationFlood, afterFirst, afterSecond);
        EXPECT_LE(afterSecond - afterFirst, FloodAllowanceKiB) << "memory grew under the second flood";
        fake.closeLink();
        ASSERT_TRUE(desk.waitFor(QStringLiteral("txtDevice"), 30000).valid());
        ASSERT_TRUE(desk.waitGone(QStringLiteral("wgtSCADAConnection"), 30000));
    }

    Sighting most;
    for (int pass = 0; pass < passes; ++pass) {
        for (int index = 0; index < pageCases().size(); ++index) {
            const PageCase &page = pageCases().at(index);
            const QString row =
                QStringLiteral("pass%1-%2").arg(pass + 1).arg(page.tabs.last().section(QLatin1Char('/'), 1));
            SCOPED_TRACE(row.toStdString());
            const long long rowStart = testNowMs();
            ASSERT_TRUE(desk.typeInto(QStringLiteral("txtDevice"), fake.hostArgument()));
            ASSERT_TRUE(desk.click(QStringLiteral("btnConnect")));
            ASSERT_TRUE(desk.waitFor(QStringLiteral("wgtSCADAConnection"), 30000).valid());
            waitSteadyWindow(desk, 5000);
            ASSERT_TRUE(openPage(desk, page.tabs, page.pageShown))
                << desk.program().output().right(4000).constData();
            for (int i = 0; i < page.clicks.size(); ++i) {
                const QString next = i + 1 < page.clicks.size() ? page.clicks.at(i + 1) : page.dialogShown;
                ASSERT_TRUE(desk.clickUntil(page.clicks.at(i), next)) << page.clicks.at(i).toStdString();
            }
            if (pass == 0) {
                EXPECT_FALSE(desk.screenshot(row + QStringLiteral("-before")).isEmpty());
            }

            const long long roundStart = testNowMs();
            fake.hostileRound();
            // The round ends with the link closed; meanwhile the map is looked at as it changes.
            bool back = false, shownWide = false;
            const long long deadline = testNowMs() + 60000;
            while (testNowMs() < deadline && desk.program().running()) {
                desk.program().output(); // read on, so the program never waits on a full pipe
                const Sighting seen = look(desk);
                most.boxes = qMax(most.boxes, seen.boxes);
                most.logins = qMax(most.logins, seen.logins);
                most.windowRight = qMax(most.windowRight, seen.windowRight);
                if (seen.windowRight > ScreenWidth && !shownWide) {
                    shownWide = true;
                    desk.screenshot(row + QStringLiteral("-too-wide"));
                    // The widest widgets, to see which one pushed.
                    for (const UiEntry &entry : desk.uiMap()) {
                        if (entry.w > ScreenWidth * 3 / 4)
                            std::printf("  wide: %s %s %d px\n", qPrintable(entry.name),
                                        qPrintable(entry.className), entry.w);
                    }
                }
                bool unitWindow = false, startScreen = false;
                for (const UiEntry &entry : desk.uiMap()) {
                    unitWindow = unitWindow || entry.name == QLatin1String("wgtSCADAConnection");
                    startScreen = startScreen || entry.name == QLatin1String("txtDevice");
                }
                if (startScreen && !unitWindow) {
                    back = true;
                    break;
                }
                ::usleep(100 * 1000);
            }
            ASSERT_TRUE(desk.program().running()) << desk.program().output().right(8000).constData();
            EXPECT_TRUE(back) << "not back at the start screen";
            EXPECT_TRUE(desk.waitGone(QStringLiteral("promptText"), 30000));
            if (pass == 0) {
                EXPECT_FALSE(desk.screenshot(row + QStringLiteral("-after")).isEmpty());
            }
            const long long peakKiB = procStatusKiB(pid, "VmHWM:");
            std::printf("%s: peak %lld MiB, now %lld MiB; %lld ms to open, %lld ms the round\n",
                        qPrintable(row), peakKiB / 1024, procStatusKiB(pid, "VmRSS:") / 1024,
                        roundStart - rowStart, testNowMs() - roundStart);
            ASSERT_LT(peakKiB, PeakBoundMiB * 1024) << "peak resident memory";
        }
    }
    EXPECT_LE(most.boxes, 1);
    EXPECT_LE(most.logins, 1);
    EXPECT_LE(most.windowRight, ScreenWidth) << "the window reached past the screen's right edge";
    std::printf(
        "at most %d box(es), %d login dialog(s); window's right edge at most at %d px; peak %lld MiB\n",
        most.boxes, most.logins, most.windowRight, procStatusKiB(pid, "VmHWM:") / 1024);
    ASSERT_TRUE(desk.program().running());
}
} // namespace
