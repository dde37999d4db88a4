// The connected-unit window's pages and gates offscreen against the in-process unit: which
// pages a user sees by rights, firmware, authorisation replies and the unit's display; the
// System page's commands and their questions; the Network, General, Display, SNMP and Debug
// pages; capture file names.
#include "CaptureDownloads.h"
#include "CardPanelFactory.h"
#include "DeskHooks.h"
#include "DesktopTestEnvironment.h"
#include "DownloadManager.h"
#include "FakeUnit.h"
#include "GrabArtifact.h"
#include "ModalSteps.h"
#include "RightsOnly.h"
#include "UnitWindowOpen.h"

#include "LinkCommandTable.h"
#include "MainWindow.h"
#include "NetworkRecord.h"
#include "SCADAConnection.h"
#include "SnmpMask.h"
#include "UnitCommands.h"
#include "UnitSnmpPage.h"
#include "UserPrompt.h"
#include "wgtNotification.h"
#include "wgtSCADAConnection.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtTest/QTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLayout>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabBar>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QTreeWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <memory>

using namespace UnitCommand;

namespace
{
using DesktopTest::RightsOnly;

// Takes the results of a transfer the test only queues.
class TransferSink : public QObject
{
public:
    // The bodies are empty because no step looks at how the transfer ends. The class has no
    // Q_OBJECT macro, so these are plain member functions and not slots known by name to Qt's
    // meta-object system.
    void fileSuccess(int) {}
    void fileFailed(int) {}
    void fileProgress(int, double) {}
};

// The default argument of UnitPages::open(). The rights table below starts from this full set and
// then takes subsets of it, so a right added here also needs its row there.
const QStringList AllRights{"debug",         "shell",         "testFunctionality", "control",
                            "changeNetwork", "viewSystemTab", "viewData",          "downloadData"};

QStringList captions(QTabWidget *tabs)
{
    // Captions come out in tab order, so comparing the list with an expected one checks the order
    // of the pages as well as their presence.
    QStringList list;
    for (int i = 0; i < tabs->count(); ++i)
        list << tabs->tabText(i);
    return list;
}

bool isPortPage(QTabWidget *tabs, int i)
{
    // The page is recognised by its widget's object name and not by its caption, so a port page
    // counts as one whether its tab is called "Modbus TCP" or "Serial 3", enabled or not.
    return tabs->widget(i)->objectName() == QLatin1String("wgtMODBUSPortConfig");
}

// The setup pages but the MODBUS and serial port pages, and those with their tab state.
QStringList pageCaptions(QTabWidget *tabs)
{
    QStringList list;
    for (int i = 0; i < tabs->count(); ++i)
        if (!isPortPage(tabs, i))
            list << tabs->tabText(i);
    return list;
}

QStringList portCaptions(QTabWidget *tabs)
{
    // The tab's state is folded into its text: a disabled "Serial 1" is listed as "Serial 1 (off)"
    // and an enabled one as "Serial 1". One comparison of lists then covers presence, order and
    // state.
    QStringList list;
    for (int i = 0; i < tabs->count(); ++i)
        if (isPortPage(tabs, i))
            list << tabs->tabText(i) + (tabs->isTabEnabled(i) ? QString() : QStringLiteral(" (off)"));
    return list;
}

// Holds one simulated unit, one main window and the unit window under test. A test calls open(),
// usually login(), then sends messages from the unit and looks at widgets, or clicks widgets and
// looks at what the unit received. The unit outlives every window opened in a test, so its message
// counts run on across a second open().
class UnitPages : public ::testing::Test
{
protected:
    // The main window is built at the first call and kept for later ones, so a test may alternate
    // open() and closeWindow() to try other rights or firmware. A window still open from before is
    // not closed here; call closeWindow() first.
    void open(const QStringList &rights = AllRights)
    {
        // The main window takes the environment's identity; the rights come after it.
        if (!main)
            main = std::make_unique<MainWindow>(StartOptions{});
        // The old rights object must be gone before the new one is built. The assignment below
        // would on its own construct the new object first and destroy the old one afterwards, so
        // the old one's destructor would run last.
        m_rights.reset();
        m_rights = std::make_unique<RightsOnly>(rights);
        window = DesktopTest::openUnitWindow(unit, main.get(), QStringLiteral("unit-pages"));
        ASSERT_NE(window, nullptr);
    }
    void closeWindow()
    {
        // The window goes before the rights it was opened with. The QPointer turns null once the
        // window is deleted, and deleting null does nothing, so TearDown() can call this again
        // after a test has closed the window itself.
        delete window.data();
        m_rights.reset();
    }
    void TearDown() override
    {
        // The unit window is deleted first, while the main window it was opened in still exists.
        closeWindow();
        main.reset();
    }
    // Logs in without a password on a unit of the given version and serial number.
    void login(const char *version = "v3.32", const char *serial = "1234")
    {
        // The rest is held back until the unit has received the question whether a login is
        // required. The system information, the job and the answer "no login" (0) then follow in
        // that order, and the job name seen on the connection shows that the replies are being
        // handled.
        unit.send(MESSAGE_VERSION, "S", version);
        ASSERT_TRUE(unit.waitFor(MESSAGE_CHECK_LOGIN_REQUIRED));
        unit.send(MESSAGE_GET_SYSTEM_INFO, "iSSS", 7, serial, version, "Rig");
        unit.send(MESSAGE_GET_JOB, "S", "Default");
        unit.send(MESSAGE_CHECK_LOGIN_REQUIRED, "c", 0);
        ASSERT_TRUE(waitUntil([&] { return window->connection()->job() == QLatin1String("Default"); }));
    }
    template <typename T> T *child(const char *name)
    {
        // EXPECT is used because ASSERT works only in functions returning void. A widget that is
        // not found is therefore reported by its name and null is returned to the caller.
        T *found = window->findChild<T *>(QLatin1String(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    void click(const char *name) { child<QPushButton>(name)->click(); }
    void sync()
    {
        // The unit sends a job name nobody has used yet and the test waits until the connection
        // reports it; what the unit sent earlier has then been handled. The counter is static so
        // that a marker never repeats, since a repeated one could match at once. As a side effect
        // the job is no longer "Default" but, say, "pagesync4", which matters to anything that
        // builds a path from the job.
        static int n = 0;
        const QString marker = QStringLiteral("pagesync%1").arg(++n);
        unit.send(MESSAGE_GET_JOB, "S", marker.toLatin1().constData());
        ASSERT_TRUE(waitUntil([&] { return window->connection()->job() == marker; }));
    }
    // The System tab with the given setup page in front.
    void grab(const QString &name, const char *setupPage)
    {
        // Both tab widgets are set before the window is shown, as the setup page lies inside the
        // System page. The fixed size gives each picture the same dimensions whatever size the
        // test used before, and the settle lets layout and painting run before the grab.
        window->tabs()->setCurrentWidget(window->findChild<QWidget *>(QStringLiteral("tabSystem")));
        window->setupTabs()->setCurrentWidget(window->findChild<QWidget *>(QLatin1String(setupPage)));
        main->resize(1100, 800);
        main->show();
        settle(30);
        DesktopTest::saveGrab(main.get(), name);
    }

    // Declared first and so destroyed last: members are destroyed in reverse order, and the
    // windows that talk to the unit must not outlive it.
    FakeUnit unit;
    std::unique_ptr<MainWindow> main;
    // A QPointer and not an owning pointer, because the window can also be deleted through its Qt
    // parent; it then reads null and closeWindow() does not delete twice.
    QPointer<wgtSCADAConnection> window;

private:
    // Exists exactly as long as a window opened with it; only open() and closeWindow() replace or
    // release it.
    std::unique_ptr<RightsOnly> m_rights;
};

TEST_F(UnitPages, RightsDecideThePagesAUserSees)
{
    // One user: the rights held, the window's main tabs and the setup pages without the port
    // pages. The setup list is also given for users who get no System tab, because the setup pages
    // are built all the same.
    struct Case {
        QStringList rights;
        QStringList tabs;
        QStringList setup;
    };
    // The full list in tab order. The rows below show the rules behind it: SNMP goes with
    // "control", Network with "changeNetwork", Debug and Shell with their own rights, while
    // General and Display are there for everybody. Overview takes two rights together: "viewData"
    // or "testFunctionality" alone does not bring it, both do.
    const QStringList everything{"Overview", "Network", "General", "SNMP", "Display", "Debug", "Shell"};
    const Case cases[] = {
        {AllRights, {"Gauges", "Plots", "Data", "System"}, everything},
        {{"viewSystemTab"}, {"Gauges", "System"}, {"General", "Display"}},
        {{"viewSystemTab", "control"}, {"Gauges", "System"}, {"General", "SNMP", "Display"}},
        {{"viewSystemTab", "viewData"}, {"Gauges", "Plots", "System"}, {"General", "Display"}},
        {{"viewSystemTab", "viewData", "testFunctionality"},
         {"Gauges", "Plots", "System"},
         {"Overview", "General", "Display"}},
        {{"viewSystemTab", "testFunctionality"}, {"Gauges", "System"}, {"General", "Display"}},
        {{"viewSystemTab", "changeNetwork", "debug"},
         {"Gauges", "System"},
         {"Network", "General", "Display", "Debug"}},
        {{"viewSystemTab", "shell"}, {"Gauges", "System"}, {"General", "Display", "Shell"}},
        {{"downloadData"}, {"Gauges", "Data"}, {"General", "Display"}},
        {{}, {"Gauges"}, {"General", "Display"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rights.join(QLatin1Char(',')).toStdString());
        // No login follows, so the pages are judged by rights alone, before the unit has said
        // anything about its firmware or cards.
        open(c.rights);
        EXPECT_EQ(captions(window->tabs()), c.tabs);
        EXPECT_EQ(pageCaptions(window->setupTabs()), c.setup);
        const bool control = c.rights.contains(QLatin1String("control"));
        EXPECT_EQ(child<QPushButton>("btnConfig")->text(), control ? "Save/load config" : "Save config");
        // The port pages, shut until login, only for a user with control; Users likewise.
        const QStringList shutPorts{"Modbus TCP (off)", "Serial 1 (off)", "Serial 2 (off)",
                                    "Serial 3 (off)",   "Serial 4 (off)", "Serial 5 (off)"};
        EXPECT_EQ(portCaptions(window->setupTabs()), control ? shutPorts : QStringList());
        EXPECT_EQ(child<QPushButton>("btnUserManager")->isHidden(), !control);
        EXPECT_EQ(child<QCheckBox>("chkTemperatureSTD")->isHidden(), !control);
        // The next row needs a window built under its own rights, so this one has to go first.
        closeWindow();
    }
}

// Every card kind the simulated unit offers at once: gauge lines, the simulator card, the VKD
// I/O and relay cards, the 4-20 mA inputs, the display, the wireless board, and on the serial
// ports and TCP the instruments and MODBUS masters.
const std::vector<qint32> WidestCardSet{
    qint32(CardType::GaugeDriver),    qint32(CardType::GaugeDriver),  qint32(CardType::VKDIO),
    qint32(CardType::Analog420Input), qint32(CardType::Display),      qint32(CardType::BottomWirelessBoard),
    qint32(CardType::GaugeSimulator), qint32(CardType::MODBUSMaster), qint32(CardType::DGH_D5251),
    qint32(CardType::MorningstarRD1), qint32(CardType::Tarvix),       qint32(CardType::MODBUSMaster),
    qint32(CardType::MODBUSMaster),   qint32(CardType::VKDRelay)};

// Where a tab bar shows tabs: its width less the scroll buttons it shows.
QRect tabRoom(const QTabBar *bar)
{
    // Starts with the whole bar and cuts off each visible button from the side it is on. In a bar
    // 640 pixels wide with buttons at 600 to 619 and 620 to 639, the right edge goes from 639 to
    // 599 in whichever order the buttons come, since the smaller value is kept. QRect edges are
    // inclusive, hence the steps of one pixel.
    QRect room = bar->rect();
    for (const QToolButton *button : bar->findChildren<QToolButton *>()) {
        if (!button->isVisible())
            continue;
        const QRect g = button->geometry();
        if (g.center().x() > room.center().x())
            room.setRight(std::min(room.right(), g.left() - 1));
        else
            room.setLeft(std::max(room.left(), g.right() + 1));
    }
    return room;
}

// What is wrong with reaching tab i of the bar the way a user does: by clicking the bar's
// scroll buttons until the tab shows whole, then clicking its middle. Empty when nothing.
QString reachTab(QTabBar *bar, int i)
{
    // Asked afresh each time, because scrolling moves the tab rectangles. The tab must lie wholly
    // in the room between the buttons, and the bar's own hit test must find it at its middle.
    const auto shownWhole = [&] {
        const QRect tab = bar->tabRect(i);
        return tabRoom(bar).contains(tab) && bar->tabAt(tab.center()) == i;
    };
    // QTabBar's scroll buttons have no public accessor, so they are told apart by their arrows. A
    // bar without such buttons leaves both null, which is reported as a fault only if the tab is
    // out of sight.
    QToolButton *back = nullptr, *forward = nullptr;
    for (QToolButton *button : bar->findChildren<QToolButton *>()) {
        if (button->arrowType() == Qt::LeftArrow)
            back = button;
        else if (button->arrowType() == Qt::RightArrow)
            forward = button;
    }
    // The bound stops a bar that scrolls without ever showing the tab whole: a bar of 15 tabs gets
    // at most 16 clicks.
    for (int clicks = 0; clicks <= bar->count() && !shownWhole(); ++clicks) {
        // The direction is chosen again for each click, from the tab's middle against the middle
        // of the visible room. With a room from 0 to 599 the middle is 299: a tab centred at 700
        // calls for the forward button, one centred at -50 for the back button.
        QToolButton *towards = bar->tabRect(i).center().x() < tabRoom(bar).center().x() ? back : forward;
        // A disabled button means the bar is at its end on that side. QToolButton's click() does
        // nothing on a disabled button, so without this check the loop would run out and give the
        // less exact message further down.
        if (!towards || !towards->isVisible() || !towards->isEnabled())
            return QStringLiteral("lies outside the bar with no scroll button towards it");
        towards->click();
    }
    if (!shownWhole())
        return QStringLiteral("never shows whole");
    const QRect tab = bar->tabRect(i);
    // A tab can be inside the room and still have its caption shortened, so its width is compared
    // with the width of the full text.
    if (tab.width() < bar->fontMetrics().horizontalAdvance(bar->tabText(i)))
        return QStringLiteral("is narrower than its caption");
    // A real mouse event at a position is sent, not setCurrentIndex(), so anything lying over the
    // tab or a wrong hit test shows up as another tab becoming current.
    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, tab.center());
    if (bar->currentIndex() != i)
        return QStringLiteral("a click on its middle chose tab %1").arg(bar->currentIndex());
    return QString();
}

TEST_F(UnitPages, EveryTabOfBothBarsCanBeReachedAtTheWidestCardSet)
{
    // The card pages counted below come from this factory, so it has to be in place before the
    // unit sends its card list.
    installCardPanelFactory();
    struct FactoryScope {
        // The hook is shared by the whole process. A destructor clears it even when a failed
        // ASSERT returns from the test early, so later tests do not inherit the factory.
        ~FactoryScope() { DeskHooks::setPanelFactory(nullptr); }
    } factory;
    open();
    login("v3.32", "299"); // every serial port's page
    // Both authorisations are granted before the setup tabs are counted, so that the Shell and
    // Debug pages belong to the widest set.
    unit.send(0x1012, "Si", "LaunchShell", 1);
    unit.send(0x1012, "Si", "DebugMessages", 1);
    unit.send(MESSAGE_GET_CARD_LIST, "A", WidestCardSet);
    // Gauges, Plots, Data, System and a page per card (the relays are tabs of the I/O page).
    ASSERT_TRUE(waitUntil([&] { return window->tabs()->count() == 15; }))
        << captions(window->tabs()).join(',').toStdString();
    // A separate wait from the one for the main tabs: the two bars are filled independently, and
    // the widths below mean something only when both are complete.
    ASSERT_TRUE(waitUntil([&] { return window->setupTabs()->count() == 14; }))
        << captions(window->setupTabs()).join(',').toStdString();
    main->show();
    // From a width with plenty of room down to a narrow one; the height plays no part in reaching
    // tabs and stays fixed.
    for (const int width : {1280, 883, 640}) {
        main->resize(width, 760);
        settle(30);
        // Walking the main bar clicks its tabs and so leaves some other page in front. The System
        // page is therefore brought back before each bar is walked; a setup bar on a hidden page
        // would show no scroll buttons and could not be judged.
        for (QTabWidget *tabs : {window->tabs(), window->setupTabs()}) {
            // The setup tabs are seen on the System page.
            window->tabs()->setCurrentWidget(window->findChild<QWidget *>(QStringLiteral("tabSystem")));
            settle(10);
            QTabBar *bar = tabs->tabBar();
            // From the last tab back to the first and on to the last: the bar scrolls both ways.
            QList<int> order;
            // With 14 tabs this gives 13 down to 0 and then 1 up to 13, 27 visits in all. The
            // first tab is not repeated at the turn.
            for (int i = bar->count() - 1; i >= 0; --i)
                order << i;
            for (int i = 1; i < bar->count(); ++i)
                order << i;
            for (const int i : order) {
                const QString fault = reachTab(bar, i);
                // EXPECT keeps the walk going, so one run lists each tab that cannot be reached,
                // with its width and its bar.
                EXPECT_TRUE(fault.isEmpty())
                    << "width " << width << ", " << tabs->objectName().toStdString() << " tab \""
                    << bar->tabText(i).toStdString() << "\" " << fault.toStdString();
            }
        }
        // One picture is enough; the last setup tab is put in front to show the bar scrolled to
        // its end.
        if (width == 883) {
            window->setupTabs()->setCurrentIndex(window->setupTabs()->count() - 1);
            DesktopTest::saveGrab(main.get(), QStringLiteral("unit-window-widest-cards"));
        }
    }
}

// Whether a label's or field's text is wider than the room it has.
bool isCut(const QWidget *widget)
{
    // A label that wraps its words is never counted as cut, since a long text takes more lines
    // there and not more width. Other labels are compared by the width inside their margins.
    if (const auto *label = qobject_cast<const QLabel *>(widget))
        return !label->wordWrap() &&
               label->fontMetrics().horizontalAdvance(label->text()) > label->contentsRect().width();
    // A field counts as cut unless it is at least 8 pixels wider than its text: in a field of 100
    // pixels a text of 92 fits and one of 93 is cut.
    if (const auto *field = qobject_cast<const QLineEdit *>(widget))
        return field->fontMetrics().horizontalAdvance(field->text()) + 8 > field->width();
    return false;
}

// The visible direct children of a bar that overlap, or cut texts without their whole text as
// tool tip; empty when there are none.
QStringList faultsOf(QWidget *bar)
{
    // Only visible children are compared, and isVisible() is false while any parent is hidden, so
    // the main window must be shown before this is called or the check finds nothing to compare.
    QList<QWidget *> parts;
    for (QObject *object : bar->children()) {
        auto *part = qobject_cast<QWidget *>(object);
        if (part && part->isVisible())
            parts << part;
    }
    QStringList faults;
    for (int i = 0; i < parts.size(); ++i) {
        // Starting at i + 1 looks at each pair once and never at a widget with itself. The
        // geometries share one parent and can be compared directly; widgets that merely touch do
        // not intersect.
        for (int j = i + 1; j < parts.size(); ++j) {
            if (parts[i]->geometry().intersects(parts[j]->geometry()))
                faults << parts[i]->objectName() + QStringLiteral(" overlaps ") + parts[j]->objectName();
        }
        // Widgets that are neither label nor field get an empty text here, which has no effect
        // because isCut() is false for them.
        const QString text = qobject_cast<QLabel *>(parts[i]) ? qobject_cast<QLabel *>(parts[i])->text()
                             : qobject_cast<QLineEdit *>(parts[i])
                                 ? qobject_cast<QLineEdit *>(parts[i])->text()
                                 : QString();
        // The tool tip has to equal the whole text; a tip saying something else does not make up
        // for a cut one.
        if (isCut(parts[i]) && parts[i]->toolTip() != text)
            faults << parts[i]->objectName() + QStringLiteral(" is cut without its text as tool tip");
    }
    return faults;
}

// The header and the status row at the window's opening width, at 883 and at 640 px: nothing
// overlaps, a cut text has its whole text as tool tip, the serial number and the version stay
// whole (the address, the time and the description give way), at the opening width the system
// time shows its year, and the System page's command buttons wrap instead of being cut.
TEST_F(UnitPages, TheHeaderAndStatusRowStayReadableAtEveryWidth)
{
    open();
    // Taken before the long texts arrive, so it is the width a user gets on opening and not one
    // the content has pushed.
    const int opening = main->width();
    login("v3.32", "2301-00417");
    // Repeats the serial number and version from the login and replaces the short description
    // "Rig" by a long one, so the description is what presses on the other parts.
    unit.send(MESSAGE_GET_SYSTEM_INFO, "iSSS", 7, "2301-00417", "v3.32",
              "North pad rig 7, second well of the campaign, gauges at 3100 m");
    // A long date and readings as wide as a unit sends them.
    const QDateTime longDate(QDate(2026, 9, 30), QTime(23, 59, 59));
    // The unit's time is sent as a signed 32-bit count of seconds. This date is near 1.79 thousand
    // million, below the limit of about 2.147 thousand million.
    unit.send(MESSAGE_GET_SYSTEM_TIME, "i", qint32(longDate.toSecsSinceEpoch()));
    // The format has 17 letters and 17 values follow, each of the type its letter calls for;
    // adding or dropping one means changing both.
    unit.send(MESSAGE_GET_SYSTEM_STATUS, "ffifciiiifffscfff", 41.5f, 24.25f, 123456789, 0.5f, 2, 987654321,
              123456789, 4096, 1000, 12.0f, 0.5f, 30.0f, 3300, 0, 40.4f, 59.7f, 0.0f);
    sync();
    auto *time = child<QLabel>("lblSystemTime");
    // These two checks make the layout checks worth something: the year proves that the long time
    // is on show, and the filled memory field that the status readings have arrived. With empty
    // texts nothing could be cut.
    ASSERT_TRUE(time->text().endsWith(QLatin1String("2026"))) << time->text().toStdString();
    ASSERT_FALSE(child<QLineEdit>("txtFreeMemory")->text().isEmpty());
    QWidget *header = child<QWidget>("wgtConnectionInfo");
    QWidget *status = child<QWidget>("wgtStatus");
    // A window manager may make the window narrower than its pages want (the System page's
    // button rows): the header and the status row must hold up all the same.
    main->layout()->setSizeConstraint(QLayout::SetNoConstraint);
    main->show();
    for (const int width : {opening, 883, 640}) {
        main->resize(width, 760);
        settle(30);
        // Confirms that the window really took the width. Held back by its pages' minimum size, it
        // would stay wider and the checks for the narrow widths would be made at the wrong one.
        EXPECT_EQ(main->width(), width);
        DesktopTest::saveGrab(main.get(), QStringLiteral("unit-header-status-%1").arg(width));
        for (QWidget *bar : {header, status}) {
            const QStringList faults = faultsOf(bar);
            EXPECT_TRUE(faults.isEmpty())
                << "width " << width << ": " << faults.join(QStringLiteral("; ")).toStdString();
        }
        // Only at the opening width must the time be whole. When narrower it may be cut, and
        // faultsOf() then asks for its tool tip.
        if (width == opening) {
            EXPECT_FALSE(isCut(time)) << "the system time is cut at the opening width " << width;
        }
        for (const char *name : {"lblSN", "lblVersion"}) {
            auto *label = child<QLabel>(name);
            // The label may carry other words around the value, so the value is looked for inside
            // it. The pair of checks matters: a label that shortened its own text would pass
            // isCut() but fail here.
            EXPECT_TRUE(label->text().contains(
                QLatin1String(name == QLatin1String("lblSN") ? "2301-00417" : "v3.32")))
                << label->text().toStdString();
            EXPECT_FALSE(isCut(label)) << "width " << width << ": " << name << " \""
                                       << label->text().toStdString() << "\" is cut to " << label->width();
        }
        // The command rows of the System page wrap: each button whole on the page.
        window->tabs()->setCurrentWidget(child<QWidget>("tabSystem"));
        settle(10);
        QWidget *page = child<QWidget>("tabSystem");
        for (const char *name : {"btnNewJob", "btnSetDescription", "btnSyncTime", "btnUserManager",
                                 "btnMODBUSMap", "btnMnemonics", "btnMODBUSSlaveTypes", "btnConfig",
                                 "btnUploadTest", "btnQuit", "btnReboot", "btnHalt", "btnPowerCycle"}) {
            auto *button = child<QPushButton>(name);
            // Buttons hidden for this user or unit are passed over, such as btnPowerCycle while
            // the unit has not said that it can cycle its power. Their geometry says nothing.
            if (!button->isVisibleTo(page))
                continue;
            // A button's own geometry is relative to its direct parent, so it is translated to the
            // page before the two rectangles are compared.
            const QRect onPage(button->mapTo(page, QPoint(0, 0)), button->size());
            EXPECT_TRUE(page->rect().contains(onPage))
                << "width " << width << ": " << name << " lies outside the page";
            // The minimum size hint has room for the caption, so a narrower button would show it
            // cut.
            EXPECT_GE(button->width(), button->minimumSizeHint().width())
                << "width " << width << ": " << name << " \"" << button->text().toStdString() << "\" is cut";
        }
        DesktopTest::saveGrab(main.get(), QStringLiteral("unit-system-page-%1").arg(width));
        // The next width starts on the first tab again, so each header picture is taken with the
        // same page below it.
        window->tabs()->setCurrentIndex(0);
        settle(10);
    }
}

// The unit's notification rows and the transfer list come and go while the System page is
// up: the strip keeps its height and the one-click commands stay where the pointer is.
TEST_F(UnitPages, TheStripKeepsItsHeightAndTheCommandsStayPutAsRowsComeAndGo)
{
    installCardPanelFactory();
    struct FactoryScope {
        ~FactoryScope() { DeskHooks::setPanelFactory(nullptr); }
    } factory;
    TransferSink transfers;
    open();
    login("v3.32", "299");
    unit.send(MESSAGE_GET_CARD_LIST, "A", WidestCardSet);
    ASSERT_TRUE(waitUntil([&] { return window->tabs()->count() == 15; }));
    window->tabs()->setCurrentWidget(window->findChild<QWidget *>(QStringLiteral("tabSystem")));
    main->resize(1100, 800);
    main->show();
    settle(30);
    auto *strip = window->findChild<wgtNotification *>();
    ASSERT_NE(strip, nullptr);
    EXPECT_TRUE(strip->isVisible());
    // Position and size are taken in the main window's coordinates. A row that pushed the strip,
    // the page or only the button itself would change the result either way.
    const auto where = [&](const char *name) {
        QWidget *button = child<QPushButton>(name);
        return QRect(button->mapTo(main.get(), QPoint(0, 0)), button->size());
    };
    // The reference values are taken after the window has settled and before any test row exists;
    // each step below is compared with them and not with the step before.
    const int height = strip->height();
    const QRect quit = where("btnQuit"), reboot = where("btnReboot");
    // Sent three times over as one row further down, which is long enough to need several lines.
    const QString sentence =
        QStringLiteral("The unit refused the change sent as command 0x1131. The unit user you "
                       "logged in with may not change the unit's settings. ");
    // One change to the rows or transfers and the number of rows expected once it is done, counted
    // from the base. A value of -1 marks the first step, which only records the base.
    struct Step {
        const char *what;
        std::function<void()> act;
        int rows; // the strip's rows afterwards
    };
    // The strip may already hold rows from the login, so the expected numbers are added to what
    // was there and not taken as totals.
    int base = 0;
    const Step steps[] = {
        {"no rows yet", [] {}, -1},
        {"one row",
         [&] {
             // The second number is the row's own: deletions below name 7 and this number. The
             // test uses 1, 2, 3 and 10 to 29, so no row replaces another by accident.
             unit.send(MESSAGE_NOTIFICATION, "iiiSSiii", 7, 1, 100, "Storage low", "Storage low", 0, 0, 0);
         },
         1},
        {"a row with a bar",
         [&] { unit.send(MESSAGE_NOTIFICATION, "iiiSSiii", 7, 2, 100, "Updating", "Updating", 0, 100, 30); },
         2},
        {"a long wrapping row",
         [&] {
             unit.send(MESSAGE_NOTIFICATION, "iiiSSiii", 7, 3, 100, "x",
                       qPrintable(sentence + sentence + sentence), 0, 0, 0);
         },
         3},
        {"many rows",
         [&] {
             // Twenty rows, numbers 10 to 29, join the three already there: 23.
             for (int i = 10; i < 30; ++i)
                 unit.send(MESSAGE_NOTIFICATION, "iiiSSiii", 7, i, 100, "n",
                           qPrintable(QStringLiteral("note %1").arg(i)), 0, 0, 0);
         },
         23},
        {"transfers queued",
         [&] {
             // A queued download fills the transfer list and not the notification rows, so the
             // expected count stays at 23 while the strip's height is checked with both in use.
             int id = -1;
             window->connection()->downloadFile(QStringLiteral("/root/data/a.gdf"),
                                                DesktopTest::freshFolder(QStringLiteral("strip")) +
                                                    QStringLiteral("/a.gdf"),
                                                &transfers, &id);
         },
         23},
        {"most rows gone",
         [&] {
             // Takes away the twenty numbered rows and the long one, 23 - 21 = 2, which leaves
             // rows 1 and 2 for the last step.
             for (int i = 10; i < 30; ++i)
                 unit.send(MESSAGE_NOTIFICATION_DELETED, "ii", 7, i);
             unit.send(MESSAGE_NOTIFICATION_DELETED, "ii", 7, 3);
         },
         2},
        {"every row gone",
         [&] {
             unit.send(MESSAGE_NOTIFICATION_DELETED, "ii", 7, 1);
             unit.send(MESSAGE_NOTIFICATION_DELETED, "ii", 7, 2);
         },
         0},
    };
    for (const Step &step : steps) {
        // Read before the step acts, because every later expectation is counted from it.
        if (step.rows == -1)
            base = strip->rowCount();
        step.act();
        sync();
        settle(300); // the transfer list's own slice
        if (step.rows >= 0) {
            EXPECT_EQ(strip->rowCount(), base + step.rows) << step.what;
        }
        EXPECT_EQ(strip->height(), height) << step.what;
        EXPECT_EQ(where("btnQuit"), quit) << step.what;
        EXPECT_EQ(where("btnReboot"), reboot) << step.what;
        // Turned into a std::string because comparing two char pointers would compare addresses
        // and not the words.
        if (std::string(step.what) == "many rows")
            DesktopTest::saveGrab(main.get(), QStringLiteral("unit-window-strip-many-rows"));
    }
}

TEST_F(UnitPages, FirmwareAuthorisationAndDisplayRepliesMovePages)
{
    open();
    // Version 1.99 takes away the Overview and SNMP pages which a user with all rights sees before
    // login, as the expected list below shows. The port captions carry no "(off)", so the login
    // has also enabled those pages.
    login("v1.99", "300");
    // Serial number 300 has no fourth serial port; the others open at login.
    EXPECT_EQ(portCaptions(window->setupTabs()),
              (QStringList{"Modbus TCP", "Serial 1", "Serial 2", "Serial 3", "Serial 5"}));
    EXPECT_EQ(pageCaptions(window->setupTabs()),
              (QStringList{"Network", "General", "Display", "Debug", "Shell"}));
    // At login both authorisations are asked; a refusal by the unit still shows the page to
    // a user who holds the right, and the pages end at 2 and 3 in either order.
    ASSERT_TRUE(unit.waitFor(MESASGE_GET_AUTH, 2));
    // The last message received as a whole is looked at, so this holds only while the client sends
    // nothing after its second authorisation question.
    EXPECT_STREQ(unit.received[unit.received.size() - 1]->parameterAsString(0), "DebugMessages");
    // Both pages are hidden by hand first; otherwise they would still be there from the opening
    // and the replies below would prove nothing.
    window->setShellTabVisible(false);
    window->setDebugTabVisible(false);
    EXPECT_EQ(pageCaptions(window->setupTabs()), (QStringList{"Network", "General", "Display"}));
    // The shell answer comes first here and the debug answer first in the second round. Each time
    // Debug must end at index 2 and Shell at 3, with Display pushed to 4, although only one of the
    // answers in this round is a yes.
    unit.send(0x1012, "Si", "LaunchShell", 1);
    unit.send(0x1012, "Si", "DebugMessages", 0);
    sync();
    EXPECT_EQ(pageCaptions(window->setupTabs()),
              (QStringList{"Network", "General", "Debug", "Shell", "Display"}));
    window->setShellTabVisible(false);
    window->setDebugTabVisible(false);
    unit.send(0x1012, "Si", "DebugMessages", 1);
    unit.send(0x1012, "Si", "LaunchShell", 1);
    unit.send(0x1012, "Si", "Other", 1);
    {
        // The collector has to exist before sync() runs, because that is when the waiting replies
        // are handled and the line about the unknown name "Other" is written.
        DebugLines debug;
        sync();
        EXPECT_TRUE(debug.contains("NO HANDLER FOR AUTH!"));
    }
    EXPECT_EQ(pageCaptions(window->setupTabs()),
              (QStringList{"Network", "General", "Debug", "Shell", "Display"}));
    // The page is there already, so this checks that a yes does no harm, and the no that follows
    // takes the page away.
    window->hasDisplay(true);
    EXPECT_TRUE(pageCaptions(window->setupTabs()).contains(QLatin1String("Display")));
    window->hasDisplay(false);
    EXPECT_FALSE(pageCaptions(window->setupTabs()).contains(QLatin1String("Display")));

    // Card list without a gauge-bearing card: the "Gauges" first page goes, once.
    ASSERT_EQ(window->tabs()->tabText(0), QStringLiteral("Gauges"));
    unit.send(MESSAGE_GET_CARD_LIST, "A", std::vector<qint32>{qint32(CardType::VKDIO)});
    ASSERT_TRUE(waitUntil([&] { return window->tabs()->tabText(0) != QLatin1String("Gauges"); }));
    const QStringList after = captions(window->tabs());
    // The handler is run a second time on the same cards. The first page is then a different one,
    // and removing by position without looking would lose it.
    window->handleGotCardList();
    EXPECT_EQ(captions(window->tabs()), after);

    // A unit that can cycle its power shows the button (asked above firmware 2.015 only).
    EXPECT_EQ(unit.count(MESSAGE_CAN_POWER_CYCLE), 0);
    unit.send(MESSAGE_CAN_POWER_CYCLE, "c", 1);
    ASSERT_TRUE(waitUntil([&] { return !child<QPushButton>("btnPowerCycle")->isHidden(); }));
    grab(QStringLiteral("unit-pages-gates"), "tabDebug");
}

TEST_F(UnitPages, CommandsAskWhereTheyMustAndNoSendsNothing)
{
    open();
    login();
    // With version 3.32 the client asks at login whether the unit can cycle its power. Waiting for
    // that question keeps it from arriving in the middle of the counts below.
    ASSERT_TRUE(unit.waitFor(MESSAGE_CAN_POWER_CYCLE));
    // The title is what the scripted answer is matched to, and the command is what must reach the
    // unit after a yes and only then.
    struct Case {
        const char *button;
        const char *title;
        int command;
    };
    const Case cases[] = {{"btnSyncTime", "Sync Time?", MESSAGE_SET_SYSTEM_TIME},
                          {"btnHalt", "Really Halt?", MESSAGE_HALT},
                          {"btnPowerCycle", "Really Cycle Power?", MESSAGE_POWER_CYCLE}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.button);
        {
            // Each script lives in its own block, so the answer "No" is gone before the box is
            // opened again without one.
            UserPrompt::Script script;
            script.answer(UserPrompt::Kind::Question, QLatin1String(c.title), int(QMessageBox::No));
            click(c.button);
            ASSERT_EQ(script.asked(UserPrompt::Kind::Question).size(), 1);
        }
        {
            UserPrompt::Script script; // closed box: no
            click(c.button);
        }
        // One sync covers both refusals above: whatever those clicks might have sent would have
        // reached the unit by now, so a count of 0 means something.
        sync();
        EXPECT_EQ(unit.count(c.command), 0);
        UserPrompt::Script script;
        script.answer(UserPrompt::Kind::Question, QLatin1String(c.title), int(QMessageBox::Yes));
        click(c.button);
        ASSERT_TRUE(unit.waitFor(c.command));
    }
    // The time goes out twice, the second value being the bitwise complement of the first: 1000
    // would be followed by -1001. The 60 seconds below allow for the time between the click and
    // the check.
    const qint32 sent = unit.last(MESSAGE_SET_SYSTEM_TIME)->parameterAsInt32(0);
    EXPECT_EQ(unit.last(MESSAGE_SET_SYSTEM_TIME)->parameterAsInt32(1), ~sent);
    EXPECT_NEAR(double(sent), double(QDateTime::currentSecsSinceEpoch()), 60.0);
    EXPECT_STREQ(unit.last(MESSAGE_HALT)->parameterAsString(0), "halt-whole-unit");
    EXPECT_STREQ(unit.last(MESSAGE_POWER_CYCLE)->parameterAsString(0), "power-cycle-whole-unit");
    // A script without answers still records what is asked. The empty list at the end, taken over
    // all kinds of box, shows that quitting and rebooting go out at once.
    UserPrompt::Script none;
    click("btnQuit");
    click("btnReboot");
    ASSERT_TRUE(unit.waitFor(MESSAGE_QUIT_PROGRAM));
    ASSERT_TRUE(unit.waitFor(MESSAGE_REBOOT));
    EXPECT_TRUE(none.asked().isEmpty());
}

QByteArray record(const char *dhcp, const char *ip, const char *mask, const char *bcast)
{
    // Builds the record as bytes, both to send as the unit's and to compare with what the page
    // sends. Gateway and name server are fixed to the values the test puts back into the fields
    // before each case. Only the text "1" switches DHCP on.
    SCADANetworkSettings s;
    s.dhcp = QByteArray(dhcp) == "1";
    s.ip = NetworkRecord::ipFromText(QLatin1String(ip));
    s.netmask = NetworkRecord::ipFromText(QLatin1String(mask));
    s.broadcast = NetworkRecord::ipFromText(QLatin1String(bcast));
    s.gateway = NetworkRecord::ipFromText(QStringLiteral("10.1.0.1"));
    s.nameserver = NetworkRecord::ipFromText(QStringLiteral("10.1.0.2"));
    return NetworkRecord::toBytes(s);
}

TEST_F(UnitPages, TheNetworkPageShowsTheRecordAndSendsOnlyUsableAddresses)
{
    open();
    unit.send(MESSAGE_GET_NETWORK_SETTINGS, "B", record("0", "10.1.2.3", "255.255.0.0", "10.1.255.255"));
    ASSERT_TRUE(
        waitUntil([&] { return child<QLineEdit>("txtIPAddress")->text() == QLatin1String("10.1.2.3"); }));
    EXPECT_FALSE(child<QCheckBox>("chkAutoNetmask")->isChecked());
    EXPECT_EQ(child<QLineEdit>("txtNetmask")->text(), QStringLiteral("255.255.0.0"));
    EXPECT_TRUE(child<QCheckBox>("chkAutoBroadcast")->isChecked());
    EXPECT_EQ(child<QLineEdit>("txtBroadcast")->text(), QStringLiteral("10.1.255.255"));
    EXPECT_NE(child<QPushButton>("btnSaveNetworkSettings")->styleSheet(), QStringLiteral("background:red"));

    // The new address stays in the same network, so the automatic broadcast address must not move
    // while the save button turns red.
    child<QLineEdit>("txtIPAddress")->setText(QStringLiteral("10.1.9.9"));
    EXPECT_EQ(child<QPushButton>("btnSaveNetworkSettings")->styleSheet(), QStringLiteral("background:red"));
    EXPECT_EQ(child<QLineEdit>("txtBroadcast")->text(), QStringLiteral("10.1.255.255"));

    // One field set to a text, and a word the warning must contain. An empty word marks the case
    // that is sent.
    struct Case {
        const char *field;
        const char *text;
        const char *named; // empty: sent
    };
    // The wrong ones are an address of three parts, a part above 255, a mask with a gap in its
    // ones and a mask of zeros. "etmask" matches the word with a capital or a small first letter.
    // The good case has to be last, because the others expect that no record at all has been sent
    // so far.
    const Case cases[] = {
        {"txtGateway", "10.1.0", "Gateway"},      {"txtNameserver", "10.1.0.300", "Nameserver"},
        {"txtNetmask", "255.0.255.0", "netmask"}, {"txtNetmask", "0.0.0.0", "etmask"},
        {"txtNameserver", "10.1.0.2", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.field);
        child<QLineEdit>("txtNetmask")->setText(QStringLiteral("255.255.0.0"));
        child<QLineEdit>("txtGateway")->setText(QStringLiteral("10.1.0.1"));
        child<QLineEdit>("txtNameserver")->setText(QStringLiteral("10.1.0.2"));
        child<QLineEdit>(c.field)->setText(QLatin1String(c.text));
        UserPrompt::Script script;
        click("btnSaveNetworkSettings");
        sync();
        if (*c.named) {
            ASSERT_EQ(script.asked(UserPrompt::Kind::Warning).size(), 1);
            EXPECT_TRUE(
                script.asked(UserPrompt::Kind::Warning).first().text.contains(QLatin1String(c.named)));
            EXPECT_EQ(unit.count(MESSAGE_SET_NETWORK_SETTINGS), 0);
        } else {
            ASSERT_TRUE(unit.waitFor(MESSAGE_SET_NETWORK_SETTINGS));
            // The whole record is compared byte for byte, so fields nobody touched must also go
            // out as they are shown.
            EXPECT_EQ(unit.last(MESSAGE_SET_NETWORK_SETTINGS)->parameterAsByteArray(0),
                      record("0", "10.1.9.9", "255.255.0.0", "10.1.255.255"));
            // The reboot box waits for the unit's answer.
            EXPECT_TRUE(script.asked(UserPrompt::Kind::Information).isEmpty());
            unit.send(MESSAGE_SET_NETWORK_SETTINGS, "c", 1);
            ASSERT_TRUE(waitUntil([&] { return !script.asked(UserPrompt::Kind::Information).isEmpty(); }));
            ASSERT_EQ(script.asked(UserPrompt::Kind::Information).size(), 1);
            EXPECT_EQ(script.asked(UserPrompt::Kind::Information).first().title,
                      QStringLiteral("Reboot Required"));
        }
    }
    // A unit that refuses the record: its refusal in words, no reboot box; an answer nobody
    // waits for shows nothing.
    for (const char *format : {"c", ""}) {
        SCOPED_TRACE(*format ? "c 0" : "bare reply");
        UserPrompt::Script script;
        click("btnSaveNetworkSettings");
        if (*format)
            unit.send(MESSAGE_SET_NETWORK_SETTINGS, "c", 0);
        else
            unit.send(MESSAGE_SET_NETWORK_SETTINGS, "");
        ASSERT_TRUE(waitUntil([&] { return !script.asked(UserPrompt::Kind::Warning).isEmpty(); }));
        EXPECT_EQ(script.asked(UserPrompt::Kind::Warning).first().title,
                  QStringLiteral("Network Settings Refused"));
        EXPECT_TRUE(script.asked(UserPrompt::Kind::Information).isEmpty());
        // The refusal has used up the waiting request, so this later yes belongs to nothing and
        // must not bring the reboot box.
        unit.send(MESSAGE_SET_NETWORK_SETTINGS, "c", 1);
        sync();
        EXPECT_TRUE(script.asked(UserPrompt::Kind::Information).isEmpty());
    }

    // DHCP: the fields and both Auto boxes are disabled; the addresses go as shown.
    child<QCheckBox>("chkUseDHCP")->click();
    EXPECT_FALSE(child<QLineEdit>("txtIPAddress")->isEnabled());
    EXPECT_FALSE(child<QCheckBox>("chkAutoBroadcast")->isEnabled());
    grab(QStringLiteral("unit-pages-network"), "tabSetup");
}

TEST_F(UnitPages, GeneralAndDisplayPagesRoundTripThroughTheUnit)
{
    open();
    login("v3.32");
    // The unit reports 0.02 and the field is expected to show 0.05, so the wait is for the
    // adjusted value and not for the one sent.
    unit.send(MESSAGE_GET_TEMPERATURE_STD_MAX, "cf", 1, 0.02f);
    ASSERT_TRUE(
        waitUntil([&] { return child<QLineEdit>("txtTemperatureSTD")->text() == QLatin1String("0.05"); }));
    EXPECT_TRUE(child<QCheckBox>("chkTemperatureSTD")->isChecked());
    // The text arrives as Latin-1, where 0xD6 is the capital O with two dots. The length is given
    // because a QByteArray made from a plain literal would stop at the zero: nine characters and
    // the closing zero make 10.
    unit.send(MESSAGE_GET_SYSTEM_PROPERTY, "SB", "Company", QByteArray("Nordal \xD6l\0", 10));
    unit.send(MESSAGE_GET_SYSTEM_PROPERTY, "SB", "Location", QByteArray("Block 7\0", 8));
    unit.send(MESSAGE_GET_SYSTEM_PROPERTY, "SB", "Display.brightness", QByteArray("3"));
    unit.send(MESSAGE_GET_SYSTEM_PROPERTY, "SB", "Display.timeout", QByteArray("30"));
    unit.send(MESSAGE_GET_SYSTEM_PROPERTY, "SB", "Display.startupMenu", QByteArray("MAIN"));
    unit.send(MESSAGE_GET_SYSTEM_PROPERTY, "SB", "Display.pressureUnits", QByteArray("PSI"));
    // Matched to its item without regard to case. The item "DEG F" still differs from the text the
    // unit holds, so the display page is marked unsaved straight away, and the save below sends
    // this property although nobody touched the box.
    unit.send(MESSAGE_GET_SYSTEM_PROPERTY, "SB", "Display.temperatureUnits", QByteArray("dEg f"));
    sync();
    EXPECT_EQ(child<QLineEdit>("txtCompany")->text(), QStringLiteral("Nordal Öl"));
    EXPECT_EQ(child<QComboBox>("cmbBrightness")->currentText(), QStringLiteral("3"));
    EXPECT_EQ(child<QComboBox>("cmbTemperatureUnits")->currentText(), QStringLiteral("DEG F"));
    EXPECT_EQ(child<QPushButton>("btnDisplaySaveSettings")->styleSheet(), QStringLiteral("background: red"));
    EXPECT_NE(child<QPushButton>("btnGeneralSettingsSave")->styleSheet(), QStringLiteral("background: red"));

    // A difference of 0.0005 from the 0.05 on show does not count as a change; 0.25 does.
    child<QLineEdit>("txtTemperatureSTD")->setText(QStringLiteral("0.0505"));
    EXPECT_NE(child<QPushButton>("btnGeneralSettingsSave")->styleSheet(), QStringLiteral("background: red"));
    child<QLineEdit>("txtTemperatureSTD")->setText(QStringLiteral("0.25"));
    child<QLineEdit>("txtCompany")->setText(QStringLiteral("Vest"));
    EXPECT_EQ(child<QPushButton>("btnGeneralSettingsSave")->styleSheet(), QStringLiteral("background: red"));
    const size_t before = unit.received.size();
    // Properties are also read at login, so the wait below counts from here and not from zero.
    const int reads = unit.count(MESSAGE_GET_SYSTEM_PROPERTY);
    click("btnGeneralSettingsSave");
    ASSERT_TRUE(unit.waitFor(MESSAGE_GET_SYSTEM_PROPERTY, reads + 2));
    // The order is part of the check: the temperature limit is written and read back first, then
    // come both property writes, then both reads. The two checks on before + 2 and before + 3 rely
    // on those places.
    EXPECT_EQ(unit.commands(before),
              (std::vector<int>{MESSAGE_SET_TEMPERATURE_STD_MAX, MESSAGE_GET_TEMPERATURE_STD_MAX,
                                MESSAGE_SET_SYSTEM_PROPERTY, MESSAGE_SET_SYSTEM_PROPERTY,
                                MESSAGE_GET_SYSTEM_PROPERTY, MESSAGE_GET_SYSTEM_PROPERTY}));
    EXPECT_FLOAT_EQ(unit.last(MESSAGE_SET_TEMPERATURE_STD_MAX)->parameterAsFloat(1), 0.25f);
    // Texts of this page go out with their closing zero, "Vest" as 5 bytes. The location is
    // written again although only the company was edited.
    EXPECT_EQ(unit.received[before + 2]->parameterAsByteArray(1), QByteArray("Vest\0", 5));
    EXPECT_EQ(unit.received[before + 3]->parameterAsByteArray(1), QByteArray("Block 7\0", 8));

    // Display: only the changed properties go, each followed by its read-back.
    child<QComboBox>("cmbPressureUnits")->setCurrentText(QStringLiteral("KPA"));
    const size_t display = unit.received.size();
    const int writes = unit.count(MESSAGE_SET_SYSTEM_PROPERTY);
    click("btnDisplaySaveSettings");
    ASSERT_TRUE(unit.waitFor(MESSAGE_SET_SYSTEM_PROPERTY, writes + 2));
    sync();
    std::vector<QByteArray> names;
    // Other messages, such as the read-backs, lie between the writes and are skipped; only the
    // names written since the click are collected, in order.
    for (size_t i = display; i < unit.received.size(); ++i)
        if (unit.received[i]->command() == MESSAGE_SET_SYSTEM_PROPERTY)
            names.push_back(unit.received[i]->parameterAsString(0));
    EXPECT_EQ(names, (std::vector<QByteArray>{"Display.pressureUnits", "Display.temperatureUnits"}));
    EXPECT_EQ(unit.last(MESSAGE_SET_SYSTEM_PROPERTY)->parameterAsByteArray(1), QByteArray("DEG F"));
    grab(QStringLiteral("unit-pages-general"), "tabGeneral");
    grab(QStringLiteral("unit-pages-display"), "tabDisplay");
}

TEST_F(UnitPages, TheDisplayPageOpensCleanAndOnlyAUsersChangeMarksIt)
{
    open();
    login("v3.32");
    auto *save = child<QPushButton>("btnDisplaySaveSettings");
    // The page shows unsaved changes only by the button's style, so the exact style text stands
    // for the state. The space after the colon belongs to it; the network page's button uses a
    // text without one.
    const auto unsaved = [save] { return save->styleSheet() == QLatin1String("background: red"); };
    EXPECT_FALSE(unsaved()) << "a page that nobody changed opens marked";
    // The unit answers an unset property with one zero byte; brightness alone is set.
    const QByteArray unset("\0", 1);
    unit.send(MESSAGE_GET_SYSTEM_PROPERTY, "SB", "Company", QByteArray("Nordal\0", 7));
    unit.send(MESSAGE_GET_SYSTEM_PROPERTY, "SB", "Display.brightness", QByteArray("3\0", 2));
    for (const char *name :
         {"Display.timeout", "Display.startupMenu", "Display.pressureUnits", "Display.temperatureUnits"})
        unit.send(MESSAGE_GET_SYSTEM_PROPERTY, "SB", name, unset);
    sync();
    EXPECT_EQ(child<QComboBox>("cmbBrightness")->currentText(), QStringLiteral("3"));
    EXPECT_TRUE(child<QLineEdit>("txtTimeout")->text().isEmpty());
    // Index -1 means that no item is chosen. Showing the first item instead would pass off a
    // default as the unit's setting.
    for (const char *name : {"cmbStartupMenu", "cmbPressureUnits", "cmbTemperatureUnits"})
        EXPECT_EQ(child<QComboBox>(name)->currentIndex(), -1)
            << name << " shows a value the unit does not hold";
    EXPECT_FALSE(unsaved());
    // Save on the untouched page writes nothing.
    const int writes = unit.count(MESSAGE_SET_SYSTEM_PROPERTY);
    click("btnDisplaySaveSettings");
    sync();
    EXPECT_EQ(unit.count(MESSAGE_SET_SYSTEM_PROPERTY), writes);

    // The steps build on each other, and each says whether the page is marked after it. The mark
    // follows the difference from the reported values, not the fact of an edit: brightness "3" is
    // item 2, so choosing item 0 sets the mark and item 2 clears it.
    struct Step {
        const char *what;
        std::function<void()> act;
        bool unsaved;
    };
    const Step steps[] = {
        {"time-out typed", [&] { child<QLineEdit>("txtTimeout")->setText(QStringLiteral("30")); }, true},
        {"time-out cleared", [&] { child<QLineEdit>("txtTimeout")->clear(); }, false},
        {"reported brightness changed", [&] { child<QComboBox>("cmbBrightness")->setCurrentIndex(0); }, true},
        {"brightness back", [&] { child<QComboBox>("cmbBrightness")->setCurrentIndex(2); }, false},
        {"unset menu chosen", [&] { child<QComboBox>("cmbStartupMenu")->setCurrentIndex(2); }, true},
    };
    for (const Step &step : steps) {
        step.act();
        EXPECT_EQ(unsaved(), step.unsaved) << step.what;
    }
    // Only the chosen menu goes out; its read-back clears the mark.
    const size_t before = unit.received.size();
    click("btnDisplaySaveSettings");
    ASSERT_TRUE(unit.waitFor(MESSAGE_SET_SYSTEM_PROPERTY, writes + 1));
    sync();
    std::vector<QByteArray> names;
    for (size_t i = before; i < unit.received.size(); ++i)
        if (unit.received[i]->command() == MESSAGE_SET_SYSTEM_PROPERTY)
            names.push_back(unit.received[i]->parameterAsString(0));
    EXPECT_EQ(names, (std::vector<QByteArray>{"Display.startupMenu"}));
    EXPECT_EQ(unit.last(MESSAGE_SET_SYSTEM_PROPERTY)->parameterAsByteArray(1), QByteArray("LINE_STAT"));
    // The mark goes once the unit reports the chosen value, 9 letters and a closing zero, which
    // the page compares without the zero.
    unit.send(MESSAGE_GET_SYSTEM_PROPERTY, "SB", "Display.startupMenu", QByteArray("LINE_STAT\0", 10));
    sync();
    EXPECT_FALSE(unsaved());
    grab(QStringLiteral("unit-pages-display-unset"), "tabDisplay");
    // A unit value no item matches leaves the box as it was and the page marked (its rule).
    unit.send(MESSAGE_GET_SYSTEM_PROPERTY, "SB", "Display.pressureUnits", QByteArray("ATM"));
    sync();
    EXPECT_TRUE(unsaved());
}

TEST_F(UnitPages, OlderFirmwareKeepsCompanyLocationAndDisplayOut)
{
    struct Case {
        const char *version;
        bool names;   // company and location shown and sent
        bool display; // display properties sent
    };
    const Case cases[] = {{"v1.68", false, false}, {"v1.76", true, false}, {"v1.77", true, true}};
    // All rounds share one unit whose counts go on rising, so each round compares with the counts
    // taken at its own start. The writes expected are 0 for v1.68, 2 for v1.76 (company and
    // location) and 3 for v1.77 (the chosen menu as well).
    for (const Case &c : cases) {
        SCOPED_TRACE(c.version);
        open();
        login(c.version);
        EXPECT_EQ(child<QLineEdit>("txtCompany")->isHidden(), !c.names);
        const int properties = unit.count(MESSAGE_SET_SYSTEM_PROPERTY);
        const int limits = unit.count(MESSAGE_SET_TEMPERATURE_STD_MAX);
        click("btnGeneralSettingsSave");
        // The temperature limit goes out on every version, so waiting for it shows that the click
        // was acted on even where no property may follow.
        ASSERT_TRUE(unit.waitFor(MESSAGE_SET_TEMPERATURE_STD_MAX, limits + 1));
        // Chosen on each version alike, so that the display save has something to send and a write
        // left out is due to the firmware.
        child<QComboBox>("cmbStartupMenu")->setCurrentText(QStringLiteral("SYS_STAT"));
        click("btnDisplaySaveSettings");
        sync();
        // Nothing is reported: only the chosen menu differs from the unit's (none).
        EXPECT_EQ(unit.count(MESSAGE_SET_SYSTEM_PROPERTY) - properties,
                  (c.names ? 2 : 0) + (c.display ? 1 : 0));
        closeWindow();
    }
}

TEST_F(UnitPages, TheSnmpPageShowsTheStatusAndMasksOnlyAcceptedPasswords)
{
    open();
    login();
    // Until the unit says its package is there, nothing on the page can be used.
    EXPECT_FALSE(child<QGroupBox>("grpSNMP")->isEnabled());
    EXPECT_FALSE(child<QPushButton>("btnSNMPSaveSettings")->isEnabled());
    // A status text, the style it must give the label, and whether the package is there, which
    // decides if the page can be used.
    struct Status {
        const char *text;
        const char *style;
        bool installed;
    };
    const Status statuses[] = {{"SNMP is enabled", "background: green; color: white;", true},
                               {"snmp PACKAGE not installed", "background: red; color: white;", false},
                               {"SNMP disabled due to no configured password", "background: yellow;", true},
                               {"SNMP has been disabled", "background: yellow;", true}};
    for (const Status &s : statuses) {
        // The first, third and fourth rows send the same three flags, yet the first is green and
        // the others yellow: the colour has to come from the text. The last row leaves the page
        // usable for the rest of the test.
        unit.send(MESSAGE_SNMP_GET_STATUS, "cccS", s.installed ? 1 : 0, 1, 0, s.text);
        ASSERT_TRUE(
            waitUntil([&] { return child<QLabel>("lblSNMPStatus")->text() == QLatin1String(s.text); }));
        EXPECT_EQ(child<QLabel>("lblSNMPStatus")->styleSheet(), QLatin1String(s.style));
        EXPECT_EQ(child<QGroupBox>("grpSNMP")->isEnabled(), s.installed) << s.text;
        EXPECT_EQ(child<QPushButton>("btnSNMPSaveSettings")->isEnabled(), s.installed) << s.text;
    }
    EXPECT_TRUE(child<QGroupBox>("grpSNMP")->isEnabled());
    EXPECT_FALSE(child<QCheckBox>("chkSNMPGaugeData")->isChecked());
    EXPECT_NE(child<QPushButton>("btnSNMPSaveSettings")->styleSheet(), QStringLiteral("background:red"));
    child<QGroupBox>("grpSNMP")->setChecked(false);
    // The check is called directly, so the result does not depend on which of the group box's
    // signals the page listens to.
    window->findChild<UnitSnmpPage *>()->checkSNMPSettingsChanged();
    EXPECT_EQ(child<QPushButton>("btnSNMPSaveSettings")->styleSheet(), QStringLiteral("background:red"));
    click("btnSNMPSaveSettings");
    ASSERT_TRUE(unit.waitFor(MESSAGE_SNMP_SET_STATUS));
    EXPECT_EQ(unit.last(MESSAGE_SNMP_SET_STATUS)->parameterAsInt8(0), 0);

    auto *page = window->findChild<UnitSnmpPage *>();
    // A pair of passwords and whether it may go out. Both ends of the range are tried: 3, 4 and 41
    // are refused, 8 and 40 accepted. Length goes by bytes, which is why the last one passes with
    // 7 letters.
    struct Case {
        QString auth, priv;
        bool sent;
    };
    const Case cases[] = {{"abc", "abcdefghij", false},
                          {"abcd", "abcdefghij", false},
                          {"abcdefgh", QString(41, QLatin1Char('p')), false},
                          {QString(40, QLatin1Char('a')), "abcdefgh", true},
                          {QStringLiteral("pässwör"), "abcdefgh", true}}; // 9 bytes in UTF-8
    for (const Case &c : cases) {
        UserPrompt::Script script;
        const int before = unit.count(MESSAGE_SNMP_SET_PASSWORD);
        // The return value, the unit's count and the error box must agree: either one message and
        // no box, or one box and no message.
        EXPECT_EQ(page->sendPasswords(c.auth, c.priv), c.sent) << c.auth.toStdString();
        sync();
        EXPECT_EQ(unit.count(MESSAGE_SNMP_SET_PASSWORD), before + (c.sent ? 1 : 0));
        EXPECT_EQ(script.asked(UserPrompt::Kind::Critical).size(), c.sent ? 0 : 1);
        if (!c.sent) {
            EXPECT_EQ(script.asked(UserPrompt::Kind::Critical).first().text,
                      QStringLiteral("The two keys must both be between 8 and 40 characters long."));
        }
    }
    const Message *m = unit.last(MESSAGE_SNMP_SET_PASSWORD);
    // Masking the sent bytes once more with the message's own first value and the same salt gives
    // back the plain text, so the test can compare what was typed.
    EXPECT_EQ(SnmpMask::mask(m->parameterAsByteArray(1), m->parameterAsByteArray(0), SnmpMask::salt()),
              QStringLiteral("pässwör").toUtf8());

    UserPrompt::Script script;
    unit.send(MESSAGE_SNMP_SET_PASSWORD, "c", 0);
    ASSERT_TRUE(waitUntil([&] { return script.asked(UserPrompt::Kind::Critical).size() == 1; }));
    EXPECT_EQ(script.asked(UserPrompt::Kind::Critical).first().title, QStringLiteral("Passwords NOT Set"));
    // Answers nobody waits for (a second one, or one before any request) open no box.
    {
        // Two accepted pairs above were never answered one by one, yet a single reply settles the
        // matter. The two replies sent here are therefore dropped: the box count stays at 1 and a
        // line in the log says so.
        DebugLines debug;
        unit.send(MESSAGE_SNMP_SET_PASSWORD, "c", 0);
        unit.send(MESSAGE_SNMP_SET_PASSWORD, "c", 1);
        sync();
        EXPECT_EQ(script.asked().size(), 1);
        EXPECT_TRUE(
            debug.contains(QStringLiteral("MESSAGE_SNMP_SET_PASSWORD : answer nobody asked for; dropped")));
    }
    // A new request is needed before a yes can count. It then brings an information box, and the
    // client asks for the status again.
    ASSERT_TRUE(page->sendPasswords(QStringLiteral("abcdefgh"), QStringLiteral("abcdefgh")));
    const int asks = unit.count(MESSAGE_SNMP_GET_STATUS);
    unit.send(MESSAGE_SNMP_SET_PASSWORD, "c", 1);
    ASSERT_TRUE(waitUntil([&] { return script.asked(UserPrompt::Kind::Information).size() == 1; }));
    ASSERT_TRUE(unit.waitFor(MESSAGE_SNMP_GET_STATUS, asks + 1));

    // The page's button: the dialog's two fields go out masked, the first as the
    // authentication password; a cancelled dialog sends nothing.
    unit.send(MESSAGE_SNMP_GET_STATUS, "cccS", 1, 1, 1, "SNMP is enabled");
    ASSERT_TRUE(waitUntil([&] { return child<QGroupBox>("grpSNMP")->isChecked(); }));
    for (const bool accept : {false, true}) {
        const int sent = unit.count(MESSAGE_SNMP_SET_PASSWORD);
        // Set up before the click, because the click does not return until the dialog is closed;
        // the step runs while the dialog is open and closes it. done() afterwards shows that a
        // dialog really appeared.
        DesktopTest::ModalSteps steps({[accept](QDialog *dialog) {
            EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Set SNMP Passwords"));
            QTest::keyClicks(dialog->findChild<QLineEdit *>(QStringLiteral("txtAuth")),
                             QStringLiteral("auth-key-1"));
            QTest::keyClicks(dialog->findChild<QLineEdit *>(QStringLiteral("txtPriv")),
                             QStringLiteral("priv-key-22"));
            dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))
                ->button(accept ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)
                ->click();
        }});
        click("btnSNMPSetPassword");
        EXPECT_TRUE(steps.done());
        sync();
        ASSERT_EQ(unit.count(MESSAGE_SNMP_SET_PASSWORD), sent + (accept ? 1 : 0));
    }
    // Value 1 must hold the first field and value 2 the second; unmasking both finds out if they
    // were swapped. The last comparison shows that the bytes sent are not the typed text itself.
    const Message *typed = unit.last(MESSAGE_SNMP_SET_PASSWORD);
    EXPECT_EQ(
        SnmpMask::mask(typed->parameterAsByteArray(1), typed->parameterAsByteArray(0), SnmpMask::salt()),
        QByteArray("auth-key-1"));
    EXPECT_EQ(
        SnmpMask::mask(typed->parameterAsByteArray(2), typed->parameterAsByteArray(0), SnmpMask::salt()),
        QByteArray("priv-key-22"));
    EXPECT_NE(typed->parameterAsByteArray(1), QByteArray("auth-key-1"));
    grab(QStringLiteral("unit-pages-snmp"), "tabSNMP");
}

TEST_F(UnitPages, TheDebugPageWatchesThePrefixAndLogsTextsAndMessages)
{
    open();
    auto *listen = child<QCheckBox>("chkListenForDebugMessages");
    // The prefix is read from the field at each click: it is still empty at the first, and
    // "gauges" by the second.
    listen->click();
    ASSERT_TRUE(unit.waitFor(MESSAGE_WATCH_DEBUG_TEXT));
    EXPECT_STREQ(unit.last(MESSAGE_WATCH_DEBUG_TEXT)->parameterAsString(0), "");
    child<QLineEdit>("txtDebugPrefix")->setText(QStringLiteral("gauges"));
    listen->click();
    ASSERT_TRUE(unit.waitFor(MESSAGE_UNWATCH_DEBUG_TEXT));
    EXPECT_STREQ(unit.last(MESSAGE_UNWATCH_DEBUG_TEXT)->parameterAsString(0), "gauges");

    // A real message packed inside a debug message. Its length is passed on explicitly because the
    // bytes are binary and may contain zeros.
    Message inner;
    inner.construct(MESSAGE_GAUGE_FRAME, "cs", 2, 33);
    unit.send(MESSAGE_DEBUG_TEXT, "SS", "gauges", "line 2 up");
    unit.send(MESSAGE_DEBUG_MESSAGE, "SB", "gauges", QByteArray(inner.buffer(), inner.length()));
    unit.send(MESSAGE_DEBUG_MESSAGE, "SB", "gauges", QByteArray("junk"));
    auto *log = child<QPlainTextEdit>("pteDebugMessages");
    // An empty document already counts as one line and the first entry fills it, so three lines
    // mean three entries.
    ASSERT_TRUE(waitUntil([&] { return log->document()->lineCount() >= 3; }));
    const QStringList lines = log->toPlainText().split(QLatin1Char('\n'));
    EXPECT_EQ(lines.at(0), QStringLiteral("gauges : line 2 up"));
    // 8704 is the command MESSAGE_GAUGE_FRAME written as a decimal number.
    EXPECT_EQ(lines.at(1), QStringLiteral("gauges : message command 8704 length %1").arg(inner.length()));
    EXPECT_TRUE(lines.at(2).startsWith(QLatin1String("gauges : undecodable")));
}

TEST_F(UnitPages, CapturesLandInTheCaptureFolderAndEveryFailureIsShown)
{
    open();
    // The serial number and the job "Default" set here become parts of the capture folder. For
    // that reason this test does not use sync(), which would put its marker in place of the job.
    login("v3.32", "1234");
    auto *captures = window->findChild<CaptureDownloads *>();
    ASSERT_NE(captures, nullptr);
    DownloadManager *transfers = window->connection()->downloadManager();
    const QString folder =
        window->connection()->dataLocation() + QStringLiteral("/SN_1234/Default/capturedDebugData");
    UserPrompt::Script script;
    // An empty path announces that a capture begins: the folder is created and named in a box, and
    // nothing is queued for download.
    captures->debugCaptureFileReady(2, QString());
    ASSERT_EQ(script.asked(UserPrompt::Kind::Information).size(), 1);
    EXPECT_EQ(script.asked(UserPrompt::Kind::Information).first().text,
              QStringLiteral("New capture data will be stored to:\n\n") + folder);
    EXPECT_TRUE(QDir(folder).exists());

    captures->debugCaptureFileReady(2, QStringLiteral("/mmc/capture/line1.rec"));
    captures->debugCaptureFileReady(2, QStringLiteral("/mmc/capture/line2.rec"));
    ASSERT_EQ(captures->pendingIds().size(), 2);
    // Other pages open their files at login too: the captures are found among the opens.
    const auto opened = [&](const char *path) {
        return std::any_of(unit.received.begin(), unit.received.end(), [&](const auto &m) {
            return m->command() == MESSAGE_FILE_OPEN && qstrcmp(m->parameterAsString(0), path) == 0;
        });
    };
    EXPECT_TRUE(
        waitUntil([&] { return opened("/mmc/capture/line1.rec") && opened("/mmc/capture/line2.rec"); }));
    const int first = captures->pendingIds().at(0);
    // Signals are public functions in Qt, so the test can play the download manager. An id that is
    // not pending must leave the captures alone.
    emit transfers->handleFailed(first + 1000); // not a capture
    EXPECT_TRUE(script.asked(UserPrompt::Kind::Critical).isEmpty());
    emit transfers->handleFailed(first);
    ASSERT_EQ(script.asked(UserPrompt::Kind::Critical).size(), 1);
    EXPECT_EQ(script.asked(UserPrompt::Kind::Critical).first().text,
              QStringLiteral("Failed to download capture data!"));
    // The second capture is still awaited: its result still arrives.
    ASSERT_EQ(captures->pendingIds().size(), 1);
    // Success is silent: the id leaves the pending list and the number of error boxes stays at 1.
    emit transfers->handleSuccess(captures->pendingIds().at(0));
    EXPECT_TRUE(captures->pendingIds().isEmpty());
    EXPECT_EQ(script.asked(UserPrompt::Kind::Critical).size(), 1);

    // Names from the unit that are no plain names start nothing and write nothing.
    captures->debugCaptureFileReady(2, QStringLiteral("/mmc/capture/.."));
    EXPECT_EQ(script.asked(UserPrompt::Kind::Critical).size(), 2);
    unit.send(MESSAGE_GET_SYSTEM_INFO, "iSSS", 7, "../../evil", "v3.32", "Rig");
    ASSERT_TRUE(
        waitUntil([&] { return window->connection()->serialNumber() == QLatin1String("../../evil"); }));
    // With such a serial number both the announcement and a file of a good name are refused, one
    // error box each, which takes the count from 2 to 4.
    captures->debugCaptureFileReady(2, QString());
    captures->debugCaptureFileReady(2, QStringLiteral("/mmc/capture/line3.rec"));
    EXPECT_EQ(script.asked(UserPrompt::Kind::Critical).size(), 4);
    EXPECT_TRUE(captures->pendingIds().isEmpty());
    // Taken as a relative path from the data location, "../../evil" would lie two levels above it,
    // so that is where the test looks for a folder that must not exist.
    QDir up(window->connection()->dataLocation());
    up.cdUp();
    up.cdUp();
    EXPECT_FALSE(QDir(up.filePath(QStringLiteral("evil"))).exists());
}
} // namespace
