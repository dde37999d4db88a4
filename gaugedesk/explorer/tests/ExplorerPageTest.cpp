// The data viewer page offscreen on a gdf-jobtree job as a download leaves it: both sources
// finish before anything applies, the standard and saved display sets, deleting and saving
// sets, the selection shared by the graphs and the legend, and the page as a user sees it.
#include "DesktopTestEnvironment.h"
#include "ExplorerTestSupport.h"
#include "GrabArtifact.h"

#include "DEDataSourceJobSet.h"
#include "DEJobSetThumbnailView.h"
#include "DEJobSetView.h"
#include "DELegendView.h"
#include "JobTree.h"
#include "StartupRegistrations.h"
#include "UserPrompt.h"
#include "wgtDESelectMnemonics.h"
#include "wgtDataExplorer.h"

#include "wgtColorChooser.h"

#include <QtCore/QTimer>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QTableWidget>

#include <gtest/gtest.h>

using namespace ExplorerTest;

namespace
{
// The name ends in ":Calc:Pressure", the ending the "Pressures only" check looks for. The colour
// below is what the pixel counts expect for this curve under the default set, so a change to the
// default colours has to be followed here.
const QString Pressure1 = QStringLiteral("Gauge.slt1_adr1.Calc:Calc:Pressure");
const QColor FirstPressure(140, 140, 255);

// A two-day job of two gauges at one record a minute, written once per test run.
QString jobFolder()
{
    // The static path lets the tests of one run share the data: the first call writes the job,
    // later calls return the path at once. The tests must therefore leave the job folder as it is.
    static QString folder;
    if (folder.isEmpty()) {
        runStartupRegistrations(); // the plot defaults, as main fills them
        const QString data = DesktopTest::freshFolder(QStringLiteral("explorer-page-data"));
        JobTreeSpec spec;
        spec.firstDay = QDate(2025, 11, 1);
        spec.days = 2;
        spec.interval = 60;
        spec.systemInterval = 30;
        spec.wave = true;
        QString error;
        EXPECT_TRUE(writeLocalJobTree(spec, data, QStringLiteral("300"), &error)) << error.toStdString();
        // This path repeats the layout the writer produces, with the serial "300" passed above
        // turning into "SN_300". The pages are given the same serial and job name separately, so
        // the three must agree.
        folder = data + QStringLiteral("/SN_300/wellA");
    }
    return folder;
}

// Reads from a local copy of the settings, because the accessor used here is the one the tests
// also write colours through. The view's own settings stay untouched.
QColor colourOf(const DEJobSetView *view, const QString &mnemonic)
{
    DEPlotSettings settings = view->plotSettings();
    return settings.mnemonicPlotSettingsFor(mnemonic).color();
}

// Looks a widget up by object name and type at any depth below the parent. A function that returns
// a value cannot use ASSERT, so a wrong name or type is recorded as a failure and the caller still
// gets null.
template <typename T> T *child(QWidget *parent, const char *name)
{
    T *found = parent->findChild<T *>(QLatin1String(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// Returns the section headers along with the sets, so a position in this list is also the index to
// pass to setCurrentIndex().
QStringList comboTexts(QComboBox *combo)
{
    QStringList texts;
    for (int i = 0; i < combo->count(); ++i)
        texts << combo->itemText(i);
    return texts;
}

// A page on the job, shown at a fixed size, waited for until both sources are in.
struct Page {
    wgtDataExplorer page{nullptr};
    // The job is set before the page is shown and the event loop runs, so the queued start finds
    // it in place. A constructor cannot use ASSERT either: after a timeout the failure is recorded
    // and the test body still runs.
    Page()
    {
        page.setJob(jobFolder(), QStringLiteral("300"), QStringLiteral("wellA"), QDate(2025, 11, 1),
                    QDate(2025, 11, 2));
        page.resize(1280, 860);
        page.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&page));
        // The wait runs the event loop, which lets the queued start and the loading proceed. It
        // ends as soon as the page is ready, and 60000 ms is only the upper limit.
        EXPECT_TRUE(QTest::qWaitFor([this] { return page.isReady(); }, 60000));
    }
};

// The tests choose sets by position in this list. Index 0 is a header, "Default" is 1, "Pressures
// only" is 3 and "Everything" is 6. With saved sets present, their header takes 7 and the first
// saved set 8.
const QStringList Standard{"Standard display sets", "Default",  "Gauge data only", "Pressures only",
                           "Temperatures only",     "Detailed", "Everything"};
} // namespace

// The steps are called by hand and the test runs no event loop between them, so the order in which
// the two sources report is the order written here.
TEST(ExplorerPage, BothSourcesMustFinishBeforeAnythingApplies)
{
    ScopedZone zone("UTC");
    // Saved sets found in this folder are listed after the standard ones, so files left by another
    // test would break the comparison with the standard list. The folder has to go before the page
    // reads it.
    QDir(wgtDESelectMnemonics::displaySetsFolder()).removeRecursively();
    wgtDataExplorer page(nullptr);
    page.setJob(jobFolder(), QStringLiteral("300"), QStringLiteral("wellA"), QDate(2025, 11, 1),
                QDate(2025, 11, 2));
    EXPECT_EQ(child<QLabel>(&page, "lblDataViewer")->text(),
              QStringLiteral("Data Viewer\n\nSN: 300\nJob: wellA"));
    auto *combo = child<QComboBox>(&page, "cmbDisplaySet");
    // Before the queued start nothing is ready; each source alone changes nothing.
    page.initialize();
    EXPECT_FALSE(combo->isEnabled());
    page.overviewInitialized();
    EXPECT_FALSE(page.isReady());
    EXPECT_EQ(combo->count(), 0);
    page.viewInitialized();
    EXPECT_TRUE(page.isReady());
    EXPECT_TRUE(combo->isEnabled());
    EXPECT_EQ(comboTexts(combo), Standard);
    // The header at index 0 is passed over and the first real set is chosen. It is a standard set
    // with no file of its own to remove, hence the disabled delete button.
    EXPECT_EQ(combo->currentText(), QStringLiteral("Default"));
    EXPECT_FALSE(child<QPushButton>(&page, "btnDelete")->isEnabled());

    // The other order.
    wgtDataExplorer reverse(nullptr);
    // A second page is needed because the first is already ready and could no longer show which
    // report completed it.
    reverse.setJob(jobFolder(), QStringLiteral("300"), QStringLiteral("wellA"), QDate(2025, 11, 1),
                   QDate(2025, 11, 2));
    reverse.initialize();
    reverse.viewInitialized();
    EXPECT_FALSE(reverse.isReady());
    reverse.overviewInitialized();
    EXPECT_TRUE(reverse.isReady());
}

TEST(ExplorerPage, TheJobIsDrawnInBothGraphsAndTheLegend)
{
    ScopedZone zone("UTC");
    QDir(wgtDESelectMnemonics::displaySetsFolder()).removeRecursively();
    Page p;
    auto *view = child<DEJobSetView>(&p.page, "wgtView");
    auto *overview = child<DEJobSetThumbnailView>(&p.page, "wgtOverview");
    auto *legend = child<DELegendView>(&p.page, "wgtLegend");
    // ":Default" shows the calculated pressures and temperatures and the system temperatures.
    const QStringList shown = view->selectedMnemonics();
    EXPECT_TRUE(shown.contains(Pressure1));
    EXPECT_TRUE(shown.contains(QStringLiteral("Gauge.slt1_adr2.Calc:Calc:Temperature")));
    EXPECT_TRUE(shown.contains(QStringLiteral("System.Raw:Syst:TempAmbient")));
    EXPECT_FALSE(shown.contains(QStringLiteral("System.Raw:SyEx:DiskFree")));
    // Both graphs must hold the same names in the same order, since one display set feeds them.
    EXPECT_EQ(overview->selectedMnemonics(), shown);

    // The main view opens on the last day; the scroll bar covers the rest of the job.
    auto *hsbView = child<QScrollBar>(&p.page, "hsbView");
    // The scroll bar counts seconds from the start of the source, and its page is the visible
    // width. A view that begins one day into the job gives the value 86400.
    EXPECT_EQ(hsbView->pageStep(), int(view->viewWidth()));
    EXPECT_EQ(quint32(hsbView->value()), view->viewStartTime() - p.page.viewSource()->startTime());

    // Handles the events still pending after the load, so that the images show the settled state.
    QTest::qWait(0);
    const QImage main = grabImage(view);
    const QImage strip = grabImage(overview);
    // The limit of 50 pixels only proves that a curve was drawn. An exact count would depend on
    // the widget's size and the shape of the data.
    EXPECT_GT(countColour(main, FirstPressure), 50);
    EXPECT_GT(countColour(strip, FirstPressure), 50);
    grabImage(legend);
    EXPECT_TRUE(legend->entryRects().contains(Pressure1));
    DesktopTest::saveGrab(&p.page, QStringLiteral("explorer-page-default"));

    // "Pressures only", then "Everything".
    auto *combo = child<QComboBox>(&p.page, "cmbDisplaySet");
    // The set is applied inside setCurrentIndex(), which is why the checks follow without a wait.
    combo->setCurrentIndex(3);
    for (const QString &name : view->selectedMnemonics())
        EXPECT_TRUE(name.endsWith(QLatin1String(":Calc:Pressure"))) << name.toStdString();
    combo->setCurrentIndex(6);
    EXPECT_EQ(view->selectedMnemonics().size(), p.page.viewSource()->mnemonicNames().size());
    DesktopTest::saveGrab(&p.page, QStringLiteral("explorer-page-everything"));

    // Hiding the strip and the legend.
    child<QCheckBox>(&p.page, "chkShowOverview")->click();
    // isVisible() is also false for a child of a window that is not shown. The check means
    // something only because the page itself is on screen.
    EXPECT_FALSE(child<QWidget>(&p.page, "wgtOverviewContainer")->isVisible());
    child<QCheckBox>(&p.page, "chkShowLegend")->click();
    EXPECT_FALSE(legend->isVisible());
}

TEST(ExplorerPage, SavedDisplaySetsAreListedAppliedDeletedAndReplaced)
{
    ScopedZone zone("UTC");
    const QString folder = wgtDESelectMnemonics::displaySetsFolder();
    // The folder is emptied and made again, and the files are written before the page exists,
    // because the page fills its list while loading.
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    DEPlotSettings onlyPressure;
    DEScaleGroup &group = onlyPressure.scaleGroupNamed(QStringLiteral("Pressure"));
    group.addMnemonic(Pressure1);
    group.setActive(true);
    // Magenta differs from the default colour of this curve, so finding it in the view proves that
    // the saved colours were applied as well as the saved selection.
    onlyPressure.mnemonicPlotSettingsFor(Pressure1).setColor(QColor(255, 0, 255));
    ASSERT_TRUE(onlyPressure.save(folder + QStringLiteral("/Mine.deds"), false));
    {
        QFile broken(folder + QStringLiteral("/Broken.deds"));
        ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
        // Well-formed XML with a foreign root element. The set is still listed, and the failure
        // shows only when it is chosen.
        broken.write("<?xml version=\"1.0\"?>\n<other/>\n");
    }
    Page p;
    auto *combo = child<QComboBox>(&p.page, "cmbDisplaySet");
    auto *view = child<DEJobSetView>(&p.page, "wgtView");
    auto *btnDelete = child<QPushButton>(&p.page, "btnDelete");
    // Saved sets follow in alphabetical order: the header is at 7, "Broken" at 8 and "Mine" at 9.
    EXPECT_EQ(comboTexts(combo), (Standard + QStringList{"Saved display sets", "Broken", "Mine"}));

    // A saved set applies to both graphs and the legend.
    combo->setCurrentIndex(9);
    EXPECT_EQ(view->selectedMnemonics(), QStringList{Pressure1});
    EXPECT_EQ(colourOf(view, Pressure1), QColor(255, 0, 255));
    EXPECT_TRUE(btnDelete->isEnabled());
    QTest::qWait(0);
    EXPECT_GT(countColour(grabImage(view), QColor(255, 0, 255)), 50);

    // A broken one: "Load Failed", the graphs keep their set, the file can be deleted.
    {
        // The script has to exist before the index changes, because the message comes up during
        // that call. Each block has its own script, so the prompts counted are those of that block
        // alone.
        UserPrompt::Script script;
        combo->setCurrentIndex(8);
        ASSERT_EQ(script.asked(UserPrompt::Kind::Critical).size(), 1);
        EXPECT_EQ(script.asked(UserPrompt::Kind::Critical).at(0).title, QStringLiteral("Load Failed"));
        EXPECT_EQ(script.asked(UserPrompt::Kind::Critical).at(0).text,
                  QStringLiteral("Failed to load the display set!"));
    }
    // The graphs still show "Mine" while the list stands on "Broken". Deleting goes by the item in
    // the list, as the question below confirms by its name.
    EXPECT_EQ(view->selectedMnemonics(), QStringList{Pressure1});
    EXPECT_TRUE(btnDelete->isEnabled());
    {
        UserPrompt::Script script; // answered No
        btnDelete->click();
        EXPECT_EQ(script.asked(UserPrompt::Kind::Question).at(0).text,
                  QStringLiteral("Are you sure you want to delete the display set \"Broken\" ?"));
    }
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/Broken.deds")));
    {
        UserPrompt::Script script;
        script.answer(UserPrompt::Kind::Question, QStringLiteral("Delete Display Set?"),
                      int(QMessageBox::Yes));
        btnDelete->click();
    }
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/Broken.deds")));
    EXPECT_EQ(combo->currentText(), QStringLiteral("Default"));
    // With "Broken" gone, "Mine" moves up from index 9 to 8, the index used next.
    EXPECT_EQ(comboTexts(combo), (Standard + QStringList{"Saved display sets", "Mine"}));

    // Deleting the only saved set removes the header as well.
    combo->setCurrentIndex(8);
    {
        UserPrompt::Script script;
        script.answer(UserPrompt::Kind::Question, QString(), int(QMessageBox::Yes));
        btnDelete->click();
    }
    EXPECT_EQ(comboTexts(combo), Standard);

    // A set saved under a standard name in other letters takes that item; a new name is
    // appended under a new header. Choosing it reads the file.
    const QString path = folder + QStringLiteral("/pressures only.deds");
    ASSERT_TRUE(onlyPressure.save(path, false));
    // The item keeps its own spelling, so the list of texts is unchanged, but its data now holds
    // the file path. That path makes the choice read the file and not the built-in set.
    p.page.handleDisplaySetSaved(QStringLiteral("pressures only"), path);
    EXPECT_EQ(comboTexts(combo), Standard);
    EXPECT_EQ(combo->currentIndex(), 3);
    EXPECT_EQ(combo->currentData().toString(), path);
    EXPECT_EQ(colourOf(view, Pressure1), QColor(255, 0, 255));
    // The same path is passed under another name on purpose: the name decides which item is taken,
    // so "Fresh" gets an entry although item 3 already points to this file.
    p.page.handleDisplaySetSaved(QStringLiteral("Fresh"), path);
    EXPECT_EQ(comboTexts(combo), (Standard + QStringList{"Saved display sets", "Fresh"}));
    EXPECT_EQ(combo->currentText(), QStringLiteral("Fresh"));
}

TEST(ExplorerPage, ClickingTheSelectionAgainClearsItEverywhere)
{
    ScopedZone zone("UTC");
    Page p;
    auto *view = child<DEJobSetView>(&p.page, "wgtView");
    auto *overview = child<DEJobSetThumbnailView>(&p.page, "wgtOverview");
    p.page.handleMnemonicClicked(Pressure1);
    EXPECT_EQ(view->selectedMnemonic(), Pressure1);
    EXPECT_EQ(overview->selectedMnemonic(), Pressure1);
    p.page.handleMnemonicClicked(Pressure1);
    EXPECT_TRUE(view->selectedMnemonic().isEmpty());
    EXPECT_TRUE(overview->selectedMnemonic().isEmpty());

    p.page.handleMnemonicClicked(Pressure1);
    // Selecting a mnemonic also selects its scale group. The name is read from the view because
    // the default set forms the groups, and an empty one would make the comparisons below pass or
    // fail for the wrong reason.
    const QString group = view->selectedScaleGroup();
    ASSERT_FALSE(group.isEmpty());
    // The group is already selected through its mnemonic, so this counts as a second click and
    // clears both.
    p.page.handleScaleGroupClicked(group);
    // The group clears when the graphs' fade-in ends.
    view->animationInFinished();
    // Each graph runs its own animation, so both are ended by hand. Without these calls the group
    // would still be selected at the checks below.
    overview->animationInFinished();
    EXPECT_TRUE(view->selectedMnemonic().isEmpty());
    EXPECT_TRUE(view->selectedScaleGroup().isEmpty());
    EXPECT_TRUE(overview->selectedScaleGroup().isEmpty());
    p.page.handleScaleGroupClicked(group);
    EXPECT_EQ(view->selectedScaleGroup(), group);
    EXPECT_EQ(overview->selectedScaleGroup(), group);
    // The other groups fade out; the picture is taken once they have.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return view->otherAlphaFactor() == 0.0 && overview->otherAlphaFactor() == 0.0; }, 10000));
    DesktopTest::saveGrab(&p.page, QStringLiteral("explorer-page-group-selected"));
}

TEST(ExplorerPage, TheEditorDrivesTheGraphsAndItsColoursAreKept)
{
    ScopedZone zone("UTC");
    const QString colours = QFileInfo(wgtDESelectMnemonics::displaySetsFolder()).path() +
                            QStringLiteral("/DisplaySets/default.decolors");
    // Removing the file first keeps earlier colours out of the page and proves that the file read
    // at the end was written by this run.
    QFile::remove(colours);
    Page p;
    auto *view = child<DEJobSetView>(&p.page, "wgtView");
    auto *overview = child<DEJobSetThumbnailView>(&p.page, "wgtOverview");
    auto *legend = child<DELegendView>(&p.page, "wgtLegend");
    bool ran = false;
    // The button click further down does not return while the modal editor is open. The checks are
    // therefore queued beforehand and run from the editor's own event loop.
    QTimer::singleShot(0, [&] {
        wgtDESelectMnemonics *editor = p.page.editor();
        ASSERT_NE(editor, nullptr);
        EXPECT_EQ(QApplication::activeModalWidget()->windowTitle(), QStringLiteral("Configure Mnemonics"));
        // A second press while the editor is open opens nothing.
        p.page.on_btnConfigureMnemonics_clicked();
        // Everything off, then the timeline background changed: the graphs follow at once.
        editor->findChild<QPushButton *>(QStringLiteral("btnItemRemoveAll"))->click();
        EXPECT_TRUE(view->selectedMnemonics().isEmpty());
        EXPECT_TRUE(overview->selectedMnemonics().isEmpty());
        auto *table = editor->findChild<QTableWidget *>(QStringLiteral("tableColors"));
        // The colour role serves as the row number. The row must be current before the chooser is
        // set, because the chooser changes the colour of the current row.
        table->setCurrentCell(DEColorRole::TimelineBackground, 0);
        editor->findChild<wgtColorChooser *>(QStringLiteral("widgetColorChooser"))
            ->setColor(QColor(0, 0, 90));
        EXPECT_EQ(view->plotSettings().color(DEColorRole::TimelineBackground), QColor(0, 0, 90));
        EXPECT_EQ(legend->plotSettings().color(DEColorRole::TimelineBackground), QColor(0, 0, 90));
        // A failed ASSERT leaves only the lambda, not the test. This flag shows the outer code
        // that the steps above were reached and passed through.
        ran = true;
        // Must stay the last step: closing the editor ends its event loop and lets the click that
        // opened it return.
        editor->findChild<QPushButton *>(QStringLiteral("btnClose"))->click();
    });
    child<QPushButton>(&p.page, "btnConfigureMnemonics")->click();
    EXPECT_TRUE(ran);
    EXPECT_EQ(p.page.editor(), nullptr);
    // The colours are kept for the sets the graphs build next.
    DEPlotSettings kept;
    // Loading into fresh settings checks what is on disk, independent of the page's memory.
    ASSERT_TRUE(kept.load(colours, true));
    EXPECT_EQ(kept.color(DEColorRole::TimelineBackground), QColor(0, 0, 90));
    // A file left here would carry the dark blue background into the sets built by later pages.
    QFile::remove(colours);
}

TEST(ExplorerPage, AJobFolderThatIsNotThereShowsNothingAndStaysUsable)
{
    ScopedZone zone("UTC");
    wgtDataExplorer page(nullptr);
    page.setJob(DesktopTest::home() + QStringLiteral("/no/such/job"), QStringLiteral("1"),
                QStringLiteral("none"), QDate(2025, 11, 1), QDate(2025, 11, 2));
    page.resize(900, 600);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    // A source that finds no folder must still report that it has finished. Otherwise the page
    // would wait for it forever and keep the list disabled.
    ASSERT_TRUE(QTest::qWaitFor([&page] { return page.isReady(); }, 30000));
    auto *view = child<DEJobSetView>(&page, "wgtView");
    EXPECT_TRUE(view->selectedMnemonics().isEmpty());
    // "Everything" takes what the source knows, which is nothing here, so the selection stays
    // empty.
    child<QComboBox>(&page, "cmbDisplaySet")->setCurrentIndex(6);
    EXPECT_TRUE(view->selectedMnemonics().isEmpty());
    // The image is not compared. The call makes the page paint itself without data, which must
    // work with no curves and no entries.
    grabImage(&page);
}
