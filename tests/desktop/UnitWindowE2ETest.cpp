// gaugedesk under Xvfb on the simulated HXR unit, the way a field engineer meets its window:
// started with --autoconnect, the unit's login, the Gauges page with both gauges' readings, the
// System page's shell and Disconnect; a screenshot after each step.
#include "DesktopHarness.h"
#include "LinkGaugeUnit.h"

#include <QtCore/QFile>
#include <QtCore/QHash>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <unistd.h>

namespace
{
const char UnitUser[] = "field";
const char UnitPassword[] = "Wellhead-7 key";

// "HXR33 (33) | 2500.00 | 185.0 | ..." holds a number in the pressure and temperature cells.
bool rowHasValues(const UiEntry &row)
{
    const QStringList cells = row.text.split(QStringLiteral(" | "));
    if (cells.size() < 3)
        return false;
    bool pressure = false, temperature = false;
    cells.at(1).toDouble(&pressure);
    cells.at(2).toDouble(&temperature);
    return pressure && temperature;
}

class UnitWindowE2E : public LinkGaugeUnit
{
protected:
    void SetUp() override
    {
        LinkGaugeUnit::SetUp();
        if (HasFatalFailure())
            return;
        // The smallest screen the desktop is made for.
        if (!desk.startDisplay(DesktopHarness::smallestScreen()))
            GTEST_SKIP() << desk.reason().toStdString();
    }
    QString shot(const QString &step)
    {
        const QString path = desk.screenshot(step);
        EXPECT_FALSE(path.isEmpty()) << "no screenshot for " << step.toStdString();
        return path;
    }
    // The Gauges page row of a gauge, once it shows its name (and its readings when asked).
    UiEntry gaugeRow(int address, bool withReadings, int timeoutMs)
    {
        const QString name = QStringLiteral("(%1)").arg(address);
        for (int row = 0; row < 2; ++row) {
            const UiEntry entry =
                desk.waitFor(QStringLiteral("table/%1").arg(row), timeoutMs, [&](const UiEntry &e) {
                    return e.text.contains(name) && (!withReadings || rowHasValues(e));
                });
            if (entry.valid())
                return entry;
            timeoutMs = 1000;
        }
        return UiEntry();
    }

    // A page name for a screenshot file: letters and digits, the rest as "-".
    static QString fileWord(const QString &caption)
    {
        QString word;
        for (const QChar c : caption)
            word += c.isLetterOrNumber() ? c.toLower() : QLatin1Char('-');
        return word;
    }
    // The tabs of the bar (its tab widget's object name) the map shows now, in bar order.
    QList<UiEntry> tabsOf(const QString &bar) const
    {
        QList<UiEntry> tabs;
        for (const UiEntry &e : desk.uiMap())
            if (e.className == QLatin1String("tab") && e.name.startsWith(bar + QLatin1Char('/')))
                tabs << e;
        return tabs;
    }
    // Brings the tab into its bar with the bar's scroll buttons, as a user does, and clicks it.
    bool openTab(const QString &bar, const QString &caption)
    {
        const QString name = bar + QLatin1Char('/') + caption;
        for (int tries = 0; tries < 30; ++tries) {
            const UiEntry widget = desk.waitFor(bar);
            const UiEntry tab = desk.waitFor(name);
            if (!widget.valid() || !tab.valid())
                return false;
            // The tabs of this bar: those on the tab's row.
            int first = tab.x, last = tab.x + tab.w;
            for (const UiEntry &other : tabsOf(bar))
                if (other.y == tab.y) {
                    first = std::min(first, other.x);
                    last = std::max(last, other.x + other.w);
                }
            // A bar that scrolls has its two scroll buttons in its last 50 pixels.
            const bool scrolls = first < widget.x || last > widget.x + widget.w;
            // (The bar stands a few pixels inside its tab widget's frame.)
            const int right = widget.x + widget.w - (scrolls ? 50 : 0) + 6;
            if (tab.x >= widget.x && tab.x + tab.w <= right)
                return desk.clickEntry(tab, 1);
            const bool forward = tab.x + tab.w > right;
            if (!desk.clickAt(bar, widget.w - (forward ? 13 : 38), tab.y - widget.y + tab.h / 2))
                return false;
            ::usleep(100 * 1000);
        }
        return false;
    }
    // Opens every tab of the bar in order with a screenshot each; the notification strip keeps
    // its height. The object a page shows, when known, must appear.
    void visitTabs(const QString &bar, const QString &prefix, int stripHeight,
                   const std::function<void(const QString &)> &inside = nullptr)
    {
        QStringList captions;
        for (const UiEntry &tab : tabsOf(bar))
            captions << tab.text;
        ASSERT_FALSE(captions.isEmpty()) << bar.toStdString();
        for (const QString &caption : captions) {
            EXPECT_TRUE(openTab(bar, caption)) << bar.toStdString() << " " << caption.toStdString();
            const QString shown = PageShows.value(caption);
            if (!shown.isEmpty()) {
                EXPECT_TRUE(desk.waitFor(shown, 20000).valid())
                    << caption.toStdString() << " shows no " << shown.toStdString();
            } else {
                ::usleep(300 * 1000);
            }
            shot(prefix + fileWord(caption));
            EXPECT_EQ(desk.waitFor(QStringLiteral("wgtNotification")).h, stripHeight)
                << "on " << caption.toStdString();
            if (inside)
                inside(caption);
        }
    }
    // What each page shows once it is open.
    const QHash<QString, QString> PageShows{
        {QStringLiteral("Gauges"), QStringLiteral("table/0")},
        {QStringLiteral("Network"), QStringLiteral("txtIPAddress")},
        {QStringLiteral("General"), QStringLiteral("txtCompany")},
        {QStringLiteral("SNMP"), QStringLiteral("lblSNMPStatus")},
        {QStringLiteral("Display"), QStringLiteral("cmbBrightness")},
        {QStringLiteral("Debug"), QStringLiteral("pteDebugMessages")},
        {QStringLiteral("Shell"), QStringLiteral("btnConnectShell")},
        {QStringLiteral("Overview"), QStringLiteral("scrollOverview")},
    };

    DesktopHarness desk{QStringLiteral("gui_unit_window_e2e")};
};
} // namespace

TEST_F(UnitWindowE2E, AutoconnectLoginGaugesShellDisconnect)
{
    startConstantGaugeUnit();
    // A unit user: from now on the unit asks every desktop to log in.
    Message created;
    ASSERT_TRUE(link.request(&created, 10000, 0x1020, "SSc", UnitUser, UnitPassword, 1));
    ASSERT_EQ(created.parameterAsInt8(0), 1);
    // The shell needs the unit's LaunchShell authorisation (taken at login).
    const ClientRun grant = client(
        {QStringLiteral("--user"), QLatin1String(UnitUser), QStringLiteral("--password"),
         QLatin1String(UnitPassword), QStringLiteral("call"), QStringLiteral("0x1022"), QStringLiteral("SSi"),
         QLatin1String(UnitUser), QStringLiteral("LaunchShell"), QStringLiteral("1")});
    ASSERT_TRUE(grant.output.startsWith("0x1022 \"c\" 1")) << grant.output.constData();
    ASSERT_TRUE(desk.seedIdentity(
        QStringLiteral("Ada Field"), QStringLiteral("Kestrova"), QStringLiteral("Crew"),
        {QStringLiteral("control"), QStringLiteral("viewData"), QStringLiteral("diagnostics"),
         QStringLiteral("viewSystemTab"), QStringLiteral("shell"), QStringLiteral("downloadData"),
         QStringLiteral("debug"), QStringLiteral("testFunctionality"), QStringLiteral("changeNetwork")}))
        << desk.reason().toStdString();

    // Started pointed at the unit, the program connects by itself and the unit asks for a login.
    ASSERT_TRUE(
        desk.startProgram({QStringLiteral("--autoconnect"), QStringLiteral("127.0.0.1:%1").arg(port)}));
    ASSERT_TRUE(desk.typeInto(QStringLiteral("txtUsername"), QLatin1String(UnitUser), 60000))
        << desk.program().output().constData();
    ASSERT_TRUE(desk.typeSecret(QStringLiteral("txtPassword"), QLatin1String(UnitPassword)));
    shot(QStringLiteral("login"));
    ASSERT_TRUE(desk.click(QStringLiteral("buttonBox/OK")));
    EXPECT_TRUE(desk.waitForText(QStringLiteral("lblSN"), QStringLiteral("SN: 300"), 20000));
    EXPECT_TRUE(desk.waitGone(QStringLiteral("dlgLogin")));

    // The unit window opens on the Gauges page: both gauges of the line with their readings
    // (the built-in units: psi and degF).
    EXPECT_TRUE(desk.waitFor(QStringLiteral("tabs/Gauges")).valid());
    const UiEntry hxr33 = gaugeRow(33, true, 90000);
    const UiEntry hxr34 = gaugeRow(34, true, 30000);
    ASSERT_TRUE(hxr33.valid()) << "HXR33 shows no readings";
    ASSERT_TRUE(hxr34.valid()) << "HXR34 shows no readings";
    EXPECT_TRUE(hxr33.text.startsWith(QStringLiteral("HXR33 (33) | 2500.0"))) << hxr33.text.toStdString();
    EXPECT_TRUE(hxr34.text.startsWith(QStringLiteral("HXR34 (34) | 1000.0"))) << hxr34.text.toStdString();
    EXPECT_TRUE(hxr33.text.contains(QStringLiteral(" | 185.0 | "))) << hxr33.text.toStdString();
    EXPECT_TRUE(hxr34.text.contains(QStringLiteral(" | 140.0 | "))) << hxr34.text.toStdString();
    shot(QStringLiteral("gauges"));

    // Every page of the window as a field engineer goes through them, the card pages' own tabs
    // and the System page's setup tabs with them: a screenshot each, the strip of one height.
    const int stripHeight = desk.waitFor(QStringLiteral("wgtNotification")).h;
    EXPECT_GT(stripHeight, 0);
    QStringList topLevel;
    for (const UiEntry &tab : tabsOf(QStringLiteral("tabs")))
        topLevel << tab.name;
    visitTabs(QStringLiteral("tabs"), QStringLiteral("page-"), stripHeight, [&](const QString &caption) {
        if (caption == QLatin1String("System")) {
            visitTabs(QStringLiteral("tabsSetup"), QStringLiteral("system-"), stripHeight);
            return;
        }
        // A card page's own tabs (its tab widget shares the name): those the top bar lacks.
        QStringList inner;
        for (const UiEntry &tab : tabsOf(QStringLiteral("tabs")))
            if (!topLevel.contains(tab.name))
                inner << tab.text;
        for (const QString &page : inner) {
            EXPECT_TRUE(desk.click(QStringLiteral("tabs/") + page))
                << caption.toStdString() << " " << page.toStdString();
            ::usleep(300 * 1000);
            shot(QStringLiteral("page-") + fileWord(caption) + QLatin1Char('-') + fileWord(page));
        }
        if (!inner.isEmpty()) {
            EXPECT_TRUE(desk.click(QStringLiteral("tabs/") + inner.first()));
        }
    });

    // System -> Shell -> Connect: a shell on the unit, the command typed into its console.
    ASSERT_TRUE(desk.click(QStringLiteral("tabs/System")));
    ASSERT_TRUE(desk.click(QStringLiteral("tabsSetup/Shell")));
    ASSERT_TRUE(desk.click(QStringLiteral("btnConnectShell")));
    const bool started = desk.waitForText(QStringLiteral("btnConnectShell"), QStringLiteral("Close"), 20000);
    shot(QStringLiteral("shell_connected"));
    ASSERT_TRUE(started) << "the unit started no shell";
    const QString shellFile = root() + QStringLiteral("/gui-shell.txt");
    ASSERT_TRUE(desk.typeText(QStringLiteral("echo gui-shell-$((6*7)) | tee ") + shellFile));
    ASSERT_TRUE(desk.key(QStringLiteral("Return")));
    // The typed line reads "$((6*7))": only the shell's output holds the 42.
    EXPECT_TRUE(desk.waitForText(QStringLiteral("console"), QStringLiteral("gui-shell-42"), 20000));
    QFile written(shellFile);
    for (const long long deadline = testNowMs() + 20000; written.size() < 13 && testNowMs() < deadline;)
        ::usleep(50 * 1000);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), QByteArray("gui-shell-42\n"));
    shot(QStringLiteral("shell_typed"));
    // Return in the command field closes the shell as the button does.
    ASSERT_TRUE(desk.click(QStringLiteral("txtShellCommand")));
    ASSERT_TRUE(desk.key(QStringLiteral("Return")));
    EXPECT_TRUE(desk.waitForText(QStringLiteral("btnConnectShell"), QStringLiteral("Connect"), 20000));
    EXPECT_TRUE(desk.waitForText(QStringLiteral("console"), QStringLiteral("*** Session closed at"), 20000));
    shot(QStringLiteral("shell_closed"));

    ASSERT_TRUE(desk.click(QStringLiteral("btnDisconnect")));
    EXPECT_TRUE(desk.waitGone(QStringLiteral("wgtSCADAConnection"), 20000));
    EXPECT_TRUE(desk.waitFor(QStringLiteral("treeWidget"), 20000).valid());
    shot(QStringLiteral("disconnected"));
}
