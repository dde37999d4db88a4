// The main window's frame offscreen: its Tools menu, where it opens, the start screen as a
// user first sees it (a grab() under test-artifacts), the rights that hide the start screen's
// tool buttons, the old units keys moved into the units catalogue, and the UI map's lines.
#include "DesktopTestEnvironment.h"
#include "GrabArtifact.h"
#include "RightsOnly.h"

#include "MainWindow.h"
#include "UiMap.h"
#include "UnitsCatalogue.h"
#include "UserPrompt.h"
#include "wgtMainScreen.h"
#include "wgtSCADAConnection.h"

#include <gtest/gtest.h>

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QSettings>
#include <QtGui/QAction>
#include <QtGui/QImage>
#include <QtGui/QScreen>
#include <QtWidgets/QAbstractItemView>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialog>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTextEdit>
#include <QtWidgets/QVBoxLayout>

using UserPrompt::Kind;

// Checks the menu's entries by position, object name and text, then triggers each to see which
// prompt it raises.
TEST(MainWindowFrame, TheToolsMenuOffersTheTwoDataFileActions)
{
    MainWindow window(StartOptions{});
    ASSERT_TRUE(window.isReady());
    QMenuBar *bar = window.menuBar();
    ASSERT_NE(bar, nullptr);
    // The menu bar holds a single entry; asserted, because first() below needs one.
    ASSERT_EQ(bar->actions().size(), 1);
    EXPECT_EQ(bar->actions().first()->text(), QStringLiteral("&Tools"));
    const struct {
        const char *name;
        const char *text;
    } actions[] = {
        {"actionExport_GDF_data_to_CSV", "Export GDF data to CSV"},
        {"actionReprocess_data_with_new_COE", "Reprocess data with new COE"},
    };
    auto *tools = window.findChild<QMenu *>(QStringLiteral("menuTools"));
    ASSERT_NE(tools, nullptr);
    ASSERT_EQ(tools->actions().size(), 2);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(actions[i].name);
        QAction *action = tools->actions().at(i);
        EXPECT_EQ(action->objectName(), QLatin1String(actions[i].name));
        EXPECT_EQ(action->text(), QLatin1String(actions[i].text));
        // Each action asks for its data file in the data folder, once; cancelled, nothing more.
        UserPrompt::Script script;
        // The script was given no answers, so the prompt ends as cancelled. It is made anew in
        // each pass, so asked() holds this action's prompts alone.
        action->trigger();
        ASSERT_EQ(script.asked().size(), 1);
        EXPECT_EQ(script.asked().first().kind, Kind::OpenFile);
        // For a file prompt the recorded text is the folder it starts in.
        EXPECT_EQ(script.asked().first().text, window.dataLocation());
    }
}

// Expects the window's middle on the middle of the free screen area, moved right or down where
// that would put its corner outside.
TEST(MainWindowFrame, OpensAtItsOwnSizeCentredOnTheScreen)
{
    MainWindow window(StartOptions{});
    ASSERT_TRUE(window.isReady());
    EXPECT_EQ(window.size(), QSize(934, 570));
    const QRect free = window.screen()->availableGeometry();
    const QPoint centre = free.center() - QPoint(934 / 2, 570 / 2);
    // On a free area of 1920 by 1080 at 0,0 the centre is 959,539 and the window opens at 492,254.
    // On 800 by 600 the centre is 399,299, which gives -68,14; qMax then lifts x to 0, so the top
    // left corner and the menu stay reachable.
    EXPECT_EQ(window.pos(), QPoint(qMax(free.left(), centre.x()), qMax(free.top(), centre.y())));
    EXPECT_TRUE(free.contains(window.pos()));
}

// The start screen as it opens: every control the user needs is shown inside the window, none
// lies over another, the banner names the program's version, and the picture is no blank.
TEST(StartScreenLook, EveryControlIsShownSideBySideUnderTheBanner)
{
    MainWindow window(StartOptions{});
    ASSERT_TRUE(window.isReady());
    window.show();
    // Positions are settled only once the show and layout events have run; read earlier, the
    // rectangles would not be those the user sees.
    QApplication::processEvents();
    QWidget *screen = window.mainScreen();
    ASSERT_NE(screen, nullptr);

    const QStringList names = {
        "txtDevice",        "btnConnect",     "btnDeviceSearch", "treeWidget",
        "btnAddDevice",     "btnFindDevice",  "btnRemoveDevice", "btnChangeName",
        "btnTogglePolling", "btnMoveUp",      "btnMoveDown",     "chkPollDevices",
        "btnLoadDevices",   "btnSaveDevices", "btnSettings",     "btnExamineDiagnostics",
        "btnManageData",    "lblLogo",        "textEdit",        "lblLogoRight"};
    QList<QRect> placed;
    for (const QString &name : names) {
        SCOPED_TRACE(name.toStdString());
        auto *w = screen->findChild<QWidget *>(name);
        ASSERT_NE(w, nullptr);
        EXPECT_TRUE(w->isVisible());
        // The controls may have different parents, so each rectangle is mapped into the window's
        // coordinates before any two are compared.
        const QRect r(w->mapTo(&window, QPoint(0, 0)), w->size());
        EXPECT_TRUE(window.rect().contains(r))
            << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
        // A layout short of room could squeeze a control below the height its content needs, and
        // it would still count as visible.
        EXPECT_GE(r.height(), w->minimumSizeHint().height());
        // Comparing with those already placed tests each pair once, 190 pairs for the 20 names.
        // Rectangles that merely touch don't intersect.
        for (const QRect &other : placed)
            EXPECT_FALSE(r.intersects(other));
        placed << r;
    }
    EXPECT_TRUE(screen->findChild<QTextEdit *>(QStringLiteral("textEdit"))
                    ->toPlainText()
                    .contains(QStringLiteral("Version p3.32")));
    // The banner lies under the menu bar, the list between the connect row and the tools.
    const auto top = [&](const char *name) {
        // Gives a control's upper edge in window coordinates, the same base as the menu bar's
        // height.
        return screen->findChild<QWidget *>(QLatin1String(name))->mapTo(&window, QPoint(0, 0)).y();
    };
    EXPECT_GE(top("lblLogo"), window.menuBar()->height());
    EXPECT_LT(top("lblLogo"), top("btnConnect"));
    EXPECT_LT(top("btnConnect"), top("treeWidget"));
    EXPECT_LT(top("treeWidget"), top("btnManageData"));

    const QImage image = window.grab().toImage();
    DesktopTest::saveGrab(&window, QStringLiteral("start-screen"));
    // A grab is measured in device pixels, so on a scaled screen it is larger than the window's
    // own size by that ratio.
    ASSERT_EQ(image.size(), window.size() * image.devicePixelRatio());
    QSet<QRgb> colours;
    // Every seventh pixel both ways is enough to tell a drawn screen from a blank one, which would
    // give one colour or a few, and far cheaper than reading them all.
    for (int y = 0; y < image.height(); y += 7)
        for (int x = 0; x < image.width(); x += 7)
            colours.insert(image.pixel(x, y));
    EXPECT_GT(colours.size(), 20);
}

// Builds a new start screen for each set of rights and asks which tool buttons it would show.
TEST(StartScreenLook, RightsDecideTheDiagnosticsAndManageDataButtons)
{
    MainWindow window(StartOptions{});
    ASSERT_TRUE(window.isReady());
    // The four rows cover every combination of the two rights, so a button tied to the wrong
    // right, or to both, fails at least one.
    const struct {
        QStringList rights;
        bool diagnostics;
        bool manageData;
    } cases[] = {
        {{}, false, false},
        {{"diagnostics"}, true, false},
        {{"viewData"}, false, true},
        {{"diagnostics", "viewData"}, true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.rights.join(QLatin1Char(',')).toStdString());
        // Has to come before the screen, which is built under these rights. At the end of the pass
        // the screen goes first and the former identity is put back after it.
        DesktopTest::RightsOnly rights(c.rights);
        wgtMainScreen screen(&window);
        // The screen itself is never shown, so isVisible() would be false for every button;
        // isVisibleTo() asks whether the button would appear if the screen did.
        EXPECT_EQ(
            screen.findChild<QPushButton *>(QStringLiteral("btnExamineDiagnostics"))->isVisibleTo(&screen),
            c.diagnostics);
        EXPECT_EQ(screen.findChild<QPushButton *>(QStringLiteral("btnManageData"))->isVisibleTo(&screen),
                  c.manageData);
        for (const char *hidden :
             {"btnMODBUSSlaveTypes", "btnVelmor", "btnManageCertificates", "btnMODBUS"}) {
            auto *button = screen.findChild<QWidget *>(QLatin1String(hidden));
            // Passes for a button that doesn't exist as well as for one that is hidden.
            EXPECT_TRUE(!button || !button->isVisibleTo(&screen)) << hidden;
        }
        EXPECT_TRUE(screen.findChild<QPushButton *>(QStringLiteral("btnSettings"))->isVisibleTo(&screen));
    }
}

// Writes the old keys into the settings, lets a new MainWindow take them over, and checks both the
// catalogue's current conversions and that the keys are gone.
TEST(MainWindowFrame, OldUnitsKeysMoveIntoTheCatalogueAndAreRemoved)
{
    // "psi" and "degC", written just so, select PSI and degC. The other spellings here, such as
    // "PSI" and "DEGC", end at kPa and degF.
    const struct {
        const char *pressure;
        const char *temperature;
        const char *pressureConversion;
        const char *temperatureConversion;
    } cases[] = {
        {"psi", "degC", "Pressure.PSI", "Temperature.degC"},
        {"PSI", "degF", "Pressure.kPa", "Temperature.degF"}, // the test is exact
        {"kPa", "DEGC", "Pressure.kPa", "Temperature.degF"},
    };
    const QStringList keys = {"pressureUnits",       "pressureAutoscale",   "pressureMinRange",
                              "pressureMinValid",    "pressureMaxValid",    "pressureMin",
                              "pressureMax",         "temperatureUnits",    "temperatureAutoscale",
                              "temperatureMinRange", "temperatureMinValid", "temperatureMaxValid",
                              "temperatureMin",      "temperatureMax"};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pressure);
        {
            // Lives in a block of its own, so its destructor has written the values before the
            // window reads them.
            QSettings settings;
            // Every old key gets some value, so the check for removal can't pass merely because a
            // key was never there. The two units keys are then overwritten with the case's texts.
            for (const QString &key : keys)
                settings.setValue(key, 5);
            settings.setValue(QStringLiteral("pressureUnits"), QLatin1String(c.pressure));
            settings.setValue(QStringLiteral("temperatureUnits"), QLatin1String(c.temperature));
            // A key that has nothing to do with units; it must survive the move unchanged.
            settings.setValue(QStringLiteral("host"), QStringLiteral("10.1.2.3"));
        }
        // Constructing the window is what carries out the move; nothing else is called before the
        // checks.
        MainWindow window(StartOptions{});
        ASSERT_TRUE(window.isReady());
        EXPECT_EQ(findUnitsClass(QStringLiteral("Pressure")).currentConversion.name,
                  QLatin1String(c.pressureConversion));
        EXPECT_EQ(findUnitsClass(QStringLiteral("Temperature")).currentConversion.name,
                  QLatin1String(c.temperatureConversion));
        // Opened after the window was built, to read the settings as the move left them.
        QSettings settings;
        for (const QString &key : keys)
            EXPECT_FALSE(settings.contains(key)) << key.toStdString();
        EXPECT_EQ(settings.value(QStringLiteral("host")).toString(), QStringLiteral("10.1.2.3"));
        // Back to the stored catalogue for the tests that follow.
        loadUnitsClasses(window.applicationDataLocation() + QStringLiteral("/unitsClasses.xml"));
    }
    // The host was written by this test alone as a witness, and would otherwise stay in the
    // settings for later tests.
    QSettings().remove(QStringLiteral("host"));
}

namespace
{
// The map holds one JSON object per line. The empty piece after a final line break is skipped; a
// line that is not valid JSON becomes an empty object, which no name will match.
QList<QJsonObject> mapLines(const QByteArray &map)
{
    QList<QJsonObject> lines;
    for (const QByteArray &line : map.split('\n')) {
        if (!line.isEmpty())
            lines << QJsonDocument::fromJson(line).object();
    }
    return lines;
}

// Returns the first line with that name, or an empty object when there is none, so callers test
// isEmpty() for a missing entry.
QJsonObject lineNamed(const QList<QJsonObject> &lines, const QString &name)
{
    for (const QJsonObject &line : lines) {
        if (line.value(QStringLiteral("name")).toString() == name)
            return line;
    }
    return {};
}
} // namespace

// Builds a small dialog with each kind of control, takes a snapshot of the open windows, and looks
// up the lines by name.
TEST(UiMapTest, ButtonBoxButtonsAndMenuEntriesGetLinesOfTheirOwn)
{
    QDialog dialog;
    dialog.setObjectName(QStringLiteral("dlgSample"));
    auto *layout = new QVBoxLayout(&dialog);
    auto *bar = new QMenuBar(&dialog);
    bar->setObjectName(QStringLiteral("menuBar"));
    layout->setMenuBar(bar);
    QMenu *tools = bar->addMenu(QStringLiteral("&Tools"));
    tools->setObjectName(QStringLiteral("menuTools"));
    // In Qt a doubled ampersand stands for a real one and a single one marks the shortcut letter.
    // The map gives the text as the user sees it: "Save & quit", and "Tools" for "&Tools".
    tools->addAction(QStringLiteral("Save && quit"));
    QAction *off = bar->addAction(QStringLiteral("Off"));
    // The disabled state shows up in the line's text as " [disabled]", while its name stays
    // "menuBar/Off", so a lookup by name works in either state.
    off->setEnabled(false);
    auto *label = new QLabel(QStringLiteral("Rig 7 north"), &dialog);
    label->setObjectName(QStringLiteral("lblName"));
    layout->addWidget(label);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    buttons->setObjectName(QStringLiteral("buttonBox"));
    layout->addWidget(buttons);
    dialog.show();
    // Without this the widgets might not have their final places yet when the snapshot reads them.
    QApplication::processEvents();

    const QList<QJsonObject> lines = mapLines(UiMap::snapshot());
    // An ordinary widget goes by its object name; a button of the box or an entry of the menu bar
    // by its container's object name, a slash and its visible text.
    const struct {
        const char *name;
        const char *className;
        const char *text;
    } expected[] = {
        {"lblName", "QLabel", "Rig 7 north"},        {"buttonBox/OK", "button", "OK"},
        {"buttonBox/Cancel", "button", "Cancel"},    {"menuBar/Tools", "action", "Tools"},
        {"menuBar/Off", "action", "Off [disabled]"},
    };
    for (const auto &e : expected) {
        SCOPED_TRACE(e.name);
        const QJsonObject line = lineNamed(lines, QLatin1String(e.name));
        ASSERT_FALSE(line.isEmpty());
        EXPECT_EQ(line.value(QStringLiteral("window")).toString(), QStringLiteral("dlgSample"));
        EXPECT_EQ(line.value(QStringLiteral("class")).toString(), QLatin1String(e.className));
        EXPECT_EQ(line.value(QStringLiteral("text")).toString(), QLatin1String(e.text));
        // A line without width would give a click nothing to aim at.
        EXPECT_GT(line.value(QStringLiteral("w")).toInt(), 0);
    }
    // The OK button's line lies where the button is.
    QAbstractButton *ok = buttons->button(QDialogButtonBox::Ok);
    const QJsonObject okLine = lineNamed(lines, QStringLiteral("buttonBox/OK"));
    // The map's x and y are screen coordinates, not relative to the window, hence mapToGlobal().
    EXPECT_EQ(QPoint(okLine.value(QStringLiteral("x")).toInt(), okLine.value(QStringLiteral("y")).toInt()),
              ok->mapToGlobal(QPoint(0, 0)));

    // An open menu lists its entries under its own name.
    tools->popup(QPoint(10, 10));
    QApplication::processEvents();
    // The popup is a window of its own, so the entry is listed under menuTools and not under
    // dlgSample, though the menu was made from the dialog's bar.
    const QJsonObject entry = lineNamed(mapLines(UiMap::snapshot()), QStringLiteral("menuTools/Save & quit"));
    EXPECT_EQ(entry.value(QStringLiteral("window")).toString(), QStringLiteral("menuTools"));
    tools->close();
}

// Checks that rows exist in the map just while the list is open, and that their rectangles agree
// with the view's own hit test.
TEST(UiMapTest, AnOpenComboBoxListsItsEntriesAsRowsOfTheBox)
{
    QWidget window;
    window.setObjectName(QStringLiteral("wgtSample"));
    auto *combo = new QComboBox(&window);
    combo->setObjectName(QStringLiteral("cmbUnits"));
    combo->addItems({QStringLiteral("bar"), QStringLiteral("kPa"), QStringLiteral("psi")});
    window.show();
    QApplication::processEvents();
    // Closed, the box offers no rows to click, so none may be listed.
    EXPECT_TRUE(lineNamed(mapLines(UiMap::snapshot()), QStringLiteral("cmbUnits/0")).isEmpty());

    combo->showPopup();
    QApplication::processEvents();
    // view() is the list inside the popup; its visibility tells whether the popup is really open.
    QAbstractItemView *list = combo->view();
    ASSERT_TRUE(list->isVisible());
    const QList<QJsonObject> lines = mapLines(UiMap::snapshot());
    for (int row = 0; row < combo->count(); ++row) {
        SCOPED_TRACE(row);
        // Rows are named by their index, "cmbUnits/0" to "cmbUnits/2", and carry the entry in
        // their text, so two entries with equal texts would still have different names.
        const QJsonObject line = lineNamed(lines, QStringLiteral("cmbUnits/%1").arg(row));
        ASSERT_FALSE(line.isEmpty());
        // Although the popup is a separate window, the row is listed under the window that holds
        // the box.
        EXPECT_EQ(line.value(QStringLiteral("window")).toString(), QStringLiteral("wgtSample"));
        EXPECT_EQ(line.value(QStringLiteral("text")).toString(), combo->itemText(row));
        // The line lies where the entry is shown, so a click on its middle picks it.
        const QRect shown(line.value(QStringLiteral("x")).toInt(), line.value(QStringLiteral("y")).toInt(),
                          line.value(QStringLiteral("w")).toInt(), line.value(QStringLiteral("h")).toInt());
        const QModelIndex index = list->model()->index(row, combo->modelColumn());
        // indexAt() expects viewport coordinates while the map gives screen ones, so the middle is
        // mapped back first. Landing on the same index means a click there picks this row.
        EXPECT_EQ(list->indexAt(list->viewport()->mapFromGlobal(shown.center())), index);
    }
    combo->hidePopup();
    QApplication::processEvents();
    ASSERT_FALSE(list->isVisible());
    // The rows must go with the popup, or a test could click where nothing is shown any more.
    EXPECT_TRUE(lineNamed(mapLines(UiMap::snapshot()), QStringLiteral("cmbUnits/0")).isEmpty());
}

// Builds the unit window with no connection, so no report can arrive and each header label must
// show its caption alone.
TEST(UnitWindowHeader, ShowsEmptyValuesUntilTheUnitReports)
{
    MainWindow main(StartOptions{});
    wgtSCADAConnection window(nullptr, nullptr);
    const struct {
        const char *name;
        const char *text;
    } labels[] = {{"lblSystemName", "System: "},
                  {"lblSID", "SID: "},
                  {"lblSN", "SN: "},
                  {"lblVersion", "Ver: "},
                  {"lblSystemTime", "System time: "},
                  {"lblComments", "Description: "},
                  {"lblJob", "Job: "}};
    for (const auto &l : labels) {
        auto *label = window.findChild<QLabel *>(QLatin1String(l.name));
        ASSERT_NE(label, nullptr) << l.name;
        // The comparison includes the space after the colon: the value is empty, but the caption
        // stays complete.
        EXPECT_EQ(label->text(), QLatin1String(l.text));
    }
}
