// The display-set editor offscreen: moving mnemonics and groups between the trees with the
// signals the graphs follow, opacities, role colours, the configuration dialogs, and loading,
// saving (checked by xmllint) and reverting display sets.
#include "DesktopTestEnvironment.h"
#include "ExplorerTestSupport.h"
#include "GrabArtifact.h"

#include "UserPrompt.h"
#include "WidgetDialog.h"
#include "wgtColorChooser.h"
#include "wgtDEScaleGroupConfig.h"
#include "wgtDESelectMnemonics.h"

#include <QtCore/QProcess>
#include <QtCore/QTimer>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QTreeWidget>

#include <gtest/gtest.h>

using namespace ExplorerTest;

namespace
{
// Each test builds the same four mnemonics in two scale groups, opens the editor with only A1
// shown, and drives it through its slots, buttons or mouse events. The two trees are read back as
// strings with shape(), while signal spies and plotSettings() tell what was announced and what was
// changed. Spy counts and tree contents carry over from step to step within a test, so a step
// added in the middle shifts the numbers expected after it. Widgets are looked up by object name,
// so a renamed widget shows only at run time.
constexpr quint32 T0 = 1699920600;
const QString A1 = QStringLiteral("W.Calc:Calc:A1");
const QString A2 = QStringLiteral("W.Calc:Calc:A2");
const QString B1 = QStringLiteral("W.Calc:Calc:B1");
const QString C1 = QStringLiteral("W.Calc:Calc:C1"); // in no group

// Four mnemonics for the source but only three in groups: C1 has data and no group, which
// separates "known to the source" from "listed in a tree".
struct Fixture {
    TestSource source;
    DEPlotSettings settings;
    Fixture()
    {
        DEDataSet set;
        for (const QString &name : {A1, A2, B1, C1})
            set.series.append(series(name, {{T0, 1.0f}, {T0 + 60, 2.0f}}));
        source.addSamples(set);
        // GA has to be made before GB: SaveLoadAndRevert addresses them as scaleGroups()[0] and
        // [1]. GA is also filled completely before GB is asked for, so its reference is not used
        // after the list of groups may have grown.
        DEScaleGroup &ga = settings.scaleGroupNamed(QStringLiteral("GA"));
        ga.addMnemonic(A1);
        ga.addMnemonic(A2);
        ga.setActive(true);
        DEScaleGroup &gb = settings.scaleGroupNamed(QStringLiteral("GB"));
        gb.addMnemonic(B1);
        // Three different colours, so that an item's background tells which mnemonic it was taken
        // from.
        settings.mnemonicPlotSettingsFor(A1).setColor(Qt::red);
        settings.mnemonicPlotSettingsFor(A2).setColor(Qt::green);
        settings.mnemonicPlotSettingsFor(B1).setColor(Qt::blue);
    }
};

// The name must be that of a tree in the form: findChild gives null otherwise, and shape() and
// findItem() use the pointer unchecked.
QTreeWidget *tree(wgtDESelectMnemonics &form, const char *name)
{
    return form.findChild<QTreeWidget *>(QLatin1String(name));
}

// "GROUP[member description, ...]" per top-level item, in tree order.
QStringList shape(QTreeWidget *t)
{
    QStringList out;
    for (int i = 0; i < t->topLevelItemCount(); ++i) {
        QTreeWidgetItem *item = t->topLevelItem(i);
        QStringList children;
        for (int c = 0; c < item->childCount(); ++c)
            children << item->child(c)->text(1);
        // The brackets are written for a group without members too, so an empty group left behind
        // reads "GA[]" and fails the comparison instead of going unnoticed.
        out << item->text(1) + QLatin1Char('[') + children.join(QLatin1Char(',')) + QLatin1Char(']');
    }
    return out;
}

// Looks for a group name or a system mnemonic in the key stored on column 0, two levels deep, and
// gives null when the tree has neither. Moves change the trees, so the tests look an item up anew
// for each step and do not keep it.
QTreeWidgetItem *findItem(QTreeWidget *t, const QString &key)
{
    for (int i = 0; i < t->topLevelItemCount(); ++i) {
        QTreeWidgetItem *item = t->topLevelItem(i);
        if (item->data(0, wgtDESelectMnemonics::KeyRole).toString() == key)
            return item;
        for (int c = 0; c < item->childCount(); ++c)
            if (item->child(c)->data(0, wgtDESelectMnemonics::KeyRole).toString() == key)
                return item->child(c);
    }
    return nullptr;
}

// The result points into the settings passed in, so callers use it within the same expression;
// null means that no group has that name.
const DEScaleGroup *group(const DEPlotSettings &settings, const QString &name)
{
    for (const DEScaleGroup &g : settings.scaleGroups())
        if (g.name() == name)
            return &g;
    return nullptr;
}

// The text the trees are expected to show for a mnemonic, so that expected shapes can be written
// with the keys: A1 reads "W.Calc:Calc:A1 description".
QString d(const QString &mnemonic)
{
    return mnemonic + QStringLiteral(" description");
}
} // namespace

// GA has one shown and one hidden member, so it must stand in both trees, each time with its own
// part of the members. GB has nothing shown and is found under Available only, and C1 is in
// neither tree.
TEST(ExplorerDisplaySetEditor, TreesFollowTheActiveGroupsAndTheShownList)
{
    Fixture f;
    wgtDESelectMnemonics form(&f.source, f.settings, {A1});
    form.resize(980, 600);
    EXPECT_EQ(shape(tree(form, "tableAvailable")), (QStringList{"GA[" + d(A2) + "]", "GB[" + d(B1) + "]"}));
    EXPECT_EQ(shape(tree(form, "tableShowing")), (QStringList{"GA[" + d(A1) + "]"}));
    // A group item takes its first member's colour; a mnemonic its own.
    EXPECT_EQ(findItem(tree(form, "tableShowing"), QStringLiteral("GA"))->background(0).color(),
              QColor(Qt::red));
    EXPECT_EQ(findItem(tree(form, "tableAvailable"), B1)->background(0).color(), QColor(Qt::blue));
    DesktopTest::saveGrab(&form, QStringLiteral("explorer-display-set-editor"));
}

// One continuous run over a single form: each block starts from the trees, the shown list and the
// spy counts the block before it left.
TEST(ExplorerDisplaySetEditor, MovingGroupsAndMnemonicsBetweenTheTrees)
{
    Fixture f;
    wgtDESelectMnemonics form(&f.source, f.settings, {A1});
    QSignalSpy lists(&form, &wgtDESelectMnemonics::mnemonicsListChanged);
    QSignalSpy changed(&form, &wgtDESelectMnemonics::plotSettingsChanged);
    QSignalSpy requests(&form, &wgtDESelectMnemonics::requestScaleGroupDataRange);
    QTreeWidget *available = tree(form, "tableAvailable");
    QTreeWidget *showing = tree(form, "tableShowing");

    // A group double-clicked in Available: its members move under one new group item, one
    // data-range request, no empty group left behind.
    form.on_tableAvailable_itemDoubleClicked(findItem(available, QStringLiteral("GB")), 1);
    EXPECT_EQ(shape(available), (QStringList{"GA[" + d(A2) + "]"}));
    EXPECT_EQ(shape(showing), (QStringList{"GA[" + d(A1) + "]", "GB[" + d(B1) + "]"}));
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests.at(0).at(0).toString(), QStringLiteral("GB"));
    EXPECT_EQ(form.shownMnemonics(), (QStringList{A1, B1}));
    EXPECT_TRUE(group(form.plotSettings(), QStringLiteral("GB"))->active());
    // A whole group moves with one list signal and one settings signal, not one for each member,
    // so that followers update once.
    ASSERT_EQ(lists.size(), 1);
    EXPECT_EQ(lists.last().at(0).toStringList(), (QStringList{A1, B1}));
    EXPECT_EQ(changed.size(), 1);

    // The last mnemonic of GA leaves Selected: its group item goes and the group is inactive.
    form.on_tableShowing_itemDoubleClicked(findItem(showing, A1), 1);
    EXPECT_EQ(shape(showing), (QStringList{"GB[" + d(B1) + "]"}));
    // A1 returns to its place before A2, although A2 was already there: members are not listed in
    // order of arrival.
    EXPECT_EQ(shape(available), (QStringList{"GA[" + d(A1) + "," + d(A2) + "]"}));
    EXPECT_FALSE(group(form.plotSettings(), QStringLiteral("GA"))->active());
    EXPECT_EQ(form.shownMnemonics(), (QStringList{B1}));
    EXPECT_EQ(requests.size(), 1); // no request for a move to Available

    // ">" with nothing selected does nothing; with A2 selected it moves A2.
    form.findChild<QPushButton *>(QStringLiteral("btnItemAdd"))->click();
    EXPECT_EQ(form.shownMnemonics(), (QStringList{B1}));
    findItem(available, A2)->setSelected(true);
    form.findChild<QPushButton *>(QStringLiteral("btnItemAdd"))->click();
    // The shown list does keep the order of arrival here: A2 comes after B1, although its group GA
    // stands before GB.
    EXPECT_EQ(form.shownMnemonics(), (QStringList{B1, A2}));
    // GA had left Selected together with A1, so A2 brings the group back and its data range is
    // asked for again.
    EXPECT_EQ(requests.size(), 2);

    // ">>" shows every mnemonic of the source, C1 too (which no tree lists); "<<" none.
    form.findChild<QPushButton *>(QStringLiteral("btnItemAddAll"))->click();
    // The list is now in the order of the source and no longer B1, A2 as before the click.
    EXPECT_EQ(form.shownMnemonics(), (QStringList{A1, A2, B1, C1}));
    EXPECT_EQ(shape(available), QStringList());
    EXPECT_EQ(shape(showing), (QStringList{"GA[" + d(A1) + "," + d(A2) + "]", "GB[" + d(B1) + "]"}));
    form.findChild<QPushButton *>(QStringLiteral("btnItemRemoveAll"))->click();
    EXPECT_TRUE(form.shownMnemonics().isEmpty());
    EXPECT_EQ(shape(showing), QStringList());
    // Hiding everything must also switch off each group, as activity is part of the settings and
    // not only of the trees.
    for (const DEScaleGroup &g : form.plotSettings().scaleGroups())
        EXPECT_FALSE(g.active()) << g.name().toStdString();
}

// Opacity is kept as 0 to 255 but typed and shown as a percentage with one decimal: 51 / 255 is
// 20.0 and 150 / 255 is 58.8.
TEST(ExplorerDisplaySetEditor, OpacitiesAntialiasingAndRoleColours)
{
    Fixture f;
    wgtDESelectMnemonics form(&f.source, f.settings, {A1});
    auto *lines = form.findChild<QLineEdit *>(QStringLiteral("txtOtherAlpha"));
    auto *squares = form.findChild<QLineEdit *>(QStringLiteral("txtOtherAlphaSquares"));
    EXPECT_EQ(lines->text(), QStringLiteral("20.0"));   // 51
    EXPECT_EQ(squares->text(), QStringLiteral("58.8")); // 150
    // Input is held to 0 to 100 percent, text that is no number counts as 0, and the stored value
    // is rounded down. So 50 gives 127.5, stored as 127, and the field is rewritten from that: 127
    // / 255 shows as 49.8 and not as the 50 typed.
    struct Case {
        const char *typed;
        int alpha;
        const char *shown;
    } cases[] = {{"50", 127, "49.8"},
                 {"150", 255, "100.0"},
                 {"-3", 0, "0.0"},
                 {"abc", 0, "0.0"},
                 {"100", 255, "100.0"}};
    for (const Case &c : cases) {
        lines->setText(QLatin1String(c.typed));
        form.on_txtOtherAlpha_returnPressed();
        EXPECT_EQ(form.plotSettings().linesAlpha(), c.alpha) << c.typed;
        EXPECT_EQ(lines->text(), QLatin1String(c.shown)) << c.typed;
        // The square opacity is checked in every case because the two fields must not write to
        // each other's value.
        EXPECT_EQ(form.plotSettings().colorSquaresAlpha(), 150) << c.typed;
    }
    squares->setText(QStringLiteral("10"));
    form.on_txtOtherAlphaSquares_editingFinished();
    // 10 percent of 255 is 25.5, rounded down to 25. This field goes through editingFinished, the
    // way taken when the user leaves it without Return.
    EXPECT_EQ(form.plotSettings().colorSquaresAlpha(), 25);

    form.findChild<QCheckBox *>(QStringLiteral("chkAntialiasing"))->click();
    EXPECT_TRUE(form.plotSettings().antialias());

    // Row 5 chosen and a colour picked: only that role changes.
    auto *table = form.findChild<QTableWidget *>(QStringLiteral("tableColors"));
    auto *chooser = form.findChild<wgtColorChooser *>(QStringLiteral("widgetColorChooser"));
    EXPECT_EQ(table->rowCount(), 12);
    EXPECT_EQ(table->item(3, 0)->text(), QStringLiteral("Timeline background"));
    // The row has to be current before a colour is picked, since the chooser edits the role of the
    // current row. Choosing the row first loads that role's colour into the chooser, here its
    // default grey.
    table->setCurrentCell(5, 0);
    EXPECT_EQ(chooser->color(), QColor(120, 120, 120));
    chooser->setColor(QColor(10, 200, 30));
    // All twelve roles are compared, so a colour written to the wrong row, or while the chooser
    // was being loaded, shows up as well.
    for (int role = 0; role < 12; ++role)
        EXPECT_EQ(form.plotSettings().color(role),
                  role == 5 ? QColor(10, 200, 30) : DEPlotSettings::defaultColor(role))
            << role;
    EXPECT_EQ(table->item(5, 1)->background().color(), QColor(10, 200, 30));
}

TEST(ExplorerDisplaySetEditor, ConfigureOpensTheScaleGroupFormWhoseEditsReachTheWorkingSet)
{
    Fixture f;
    wgtDESelectMnemonics form(&f.source, f.settings, {A1});
    QSignalSpy changed(&form, &wgtDESelectMnemonics::plotSettingsChanged);
    // Nothing selected: nothing opens.
    form.on_btnConfigure_clicked();
    findItem(tree(form, "tableShowing"), QStringLiteral("GA"))->setSelected(true);
    QString title;
    // The slot blocks in the dialog's own event loop, so the steps inside the dialog are queued
    // beforehand and run once that loop is up. The earlier call without a selection had no such
    // timer and returns only because no dialog opens.
    QTimer::singleShot(0, [&] {
        auto *dialog = qobject_cast<WidgetDialog *>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        title = dialog->windowTitle();
        auto *config = dialog->findChild<wgtDEScaleGroupConfig *>();
        ASSERT_NE(config, nullptr);
        auto *column = config->findChild<QLineEdit *>(QStringLiteral("txtColumn"));
        column->setText(QStringLiteral("3"));
        // setText does not emit returnPressed, so the slot is called by hand to take the typed
        // column over.
        config->on_txtColumn_returnPressed();
        // Saving ends the dialog; without it the call that opened the dialog would not return.
        config->on_btnSave_clicked();
    });
    form.on_btnConfigure_clicked();
    EXPECT_EQ(title, QStringLiteral("Scale Group Configuration"));
    EXPECT_EQ(group(form.plotSettings(), QStringLiteral("GA"))->graphColumn(), 3);
    EXPECT_GE(changed.size(), 1);
    // The configuration form must not stay behind as a child of the editor after the dialog has
    // closed.
    EXPECT_EQ(form.findChildren<wgtDEScaleGroupConfig *>().size(), 0);
}

TEST(ExplorerDisplaySetEditor, SaveLoadAndRevert)
{
    Fixture f;
    const QString folder = wgtDESelectMnemonics::displaySetsFolder();
    // Removed before the form opens, so files of an earlier run cannot influence the checks and
    // the first save starts without a folder.
    QDir(folder).removeRecursively();
    wgtDESelectMnemonics form(&f.source, f.settings, {A1});
    QSignalSpy saved(&form, &wgtDESelectMnemonics::displaySetSaved);
    QSignalSpy lists(&form, &wgtDESelectMnemonics::mnemonicsListChanged);

    // Saved as "Well A.deds": the name is announced with the full path; xmllint reads it.
    const QString path = folder + QStringLiteral("/Well A.deds");
    {
        // The script covers only its own block, so answers and recorded prompts of one step are
        // not mixed with those of the next.
        UserPrompt::Script script;
        script.answer(UserPrompt::Kind::SaveFile, QStringLiteral("Save Display Set File"), path);
        form.on_btnSaveSet_clicked();
        ASSERT_EQ(script.asked().size(), 1);
        EXPECT_EQ(script.asked().at(0).text, folder);
        EXPECT_EQ(script.asked().at(0).choices,
                  QStringList{QStringLiteral("Data Explorer display set files (*.deds)")});
    }
    ASSERT_EQ(saved.size(), 1);
    EXPECT_EQ(saved.at(0).at(0).toString(), QStringLiteral("Well A"));
    EXPECT_EQ(saved.at(0).at(1).toString(), path);
    QProcess xmllint;
    xmllint.start(QStringLiteral("xmllint"), {QStringLiteral("--noout"), path});
    // False also when xmllint could not be started, so the test needs the tool on the machine it
    // runs on.
    ASSERT_TRUE(xmllint.waitForFinished(30000));
    EXPECT_EQ(xmllint.exitCode(), 0) << xmllint.readAllStandardError().toStdString();
    DEPlotSettings back;
    ASSERT_TRUE(back.load(path, false));
    // Comparing the XML of the reloaded set with that of the form covers all that is written to
    // the file, without naming single fields.
    EXPECT_EQ(back.toXml(false), form.plotSettings().toXml(false));

    // A save that cannot be written: "Save Failed", nothing announced.
    {
        UserPrompt::Script script;
        // Nothing creates the folder "missing", so the file cannot be opened for writing and the
        // save has to fail.
        script.answer(UserPrompt::Kind::SaveFile, QString(), folder + QStringLiteral("/missing/x.deds"));
        form.on_btnSaveSet_clicked();
        ASSERT_EQ(script.asked(UserPrompt::Kind::Critical).size(), 1);
        EXPECT_EQ(script.asked(UserPrompt::Kind::Critical).at(0).title, QStringLiteral("Save Failed"));
        EXPECT_EQ(script.asked(UserPrompt::Kind::Critical).at(0).text,
                  QStringLiteral("Failed to save the display set!"));
    }
    EXPECT_EQ(saved.size(), 1);

    // Loading a set where only GB is active shows B1; Revert returns to the opening set.
    DEPlotSettings other = f.settings;
    // The copy has the activity of the two groups swapped, so the shown list must change from A1
    // to B1 if the file is really applied.
    other.scaleGroups()[0].setActive(false);
    other.scaleGroups()[1].setActive(true);
    const QString otherPath = folder + QStringLiteral("/other.deds");
    ASSERT_TRUE(other.save(otherPath, false));
    {
        UserPrompt::Script script;
        script.answer(UserPrompt::Kind::OpenFile, QStringLiteral("Load Display Set File"), otherPath);
        form.on_btnLoadSet_clicked();
    }
    EXPECT_EQ(form.shownMnemonics(), QStringList{B1});
    EXPECT_EQ(lists.last().at(0).toStringList(), QStringList{B1});
    EXPECT_EQ(shape(tree(form, "tableShowing")), (QStringList{"GB[" + d(B1) + "]"}));

    // A file that is no display set: "Load Failed", the form as it was.
    const QString broken = folder + QStringLiteral("/broken.deds");
    {
        // The inner block closes the file, and so flushes it, before the form reads it.
        QFile file(broken);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Well-formed XML with a foreign root element: the load has to be refused for its content,
        // not for a parse error.
        file.write("<?xml version=\"1.0\"?><notPlotSettings/>");
    }
    {
        UserPrompt::Script script;
        script.answer(UserPrompt::Kind::OpenFile, QString(), broken);
        form.on_btnLoadSet_clicked();
        ASSERT_EQ(script.asked(UserPrompt::Kind::Critical).size(), 1);
        EXPECT_EQ(script.asked(UserPrompt::Kind::Critical).at(0).title, QStringLiteral("Load Failed"));
    }
    EXPECT_EQ(form.shownMnemonics(), QStringList{B1});

    form.on_btnRevert_clicked();
    // Revert brings back the shown list of the opening and not merely the settings: GA is active
    // in them with A1 and A2, yet only A1 is shown.
    EXPECT_EQ(form.shownMnemonics(), QStringList{A1});
    EXPECT_EQ(form.plotSettings().toXml(false), f.settings.toXml(false));
    EXPECT_EQ(shape(tree(form, "tableShowing")), (QStringList{"GA[" + d(A1) + "]"}));

    // A cancelled chooser does nothing.
    {
        // A script without any answer stands for a user who cancels each chooser.
        UserPrompt::Script script;
        form.on_btnLoadSet_clicked();
        form.on_btnSaveSet_clicked();
    }
    EXPECT_EQ(saved.size(), 1);
    // The name ends at the first ".deds" of the path, even when that belongs to a folder, and
    // begins after the slash before it: "/a/b.deds/c/x.deds" gives "b", not "x".
    EXPECT_EQ(wgtDESelectMnemonics::displaySetName(QStringLiteral("/a/b.deds/c/x.deds")),
              QStringLiteral("b"));
}

// The other tests call the double-click slot themselves; this one sends mouse events and so also
// covers the connection from the tree to the slot.
TEST(ExplorerDisplaySetEditor, ADoubleClickWithTheMouseMovesTheMnemonic)
{
    Fixture f;
    wgtDESelectMnemonics form(&f.source, f.settings, {A1});
    form.resize(980, 600);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    QTreeWidget *available = tree(form, "tableAvailable");
    QTreeWidgetItem *a2 = findItem(available, A2);
    ASSERT_NE(a2, nullptr);
    // visualItemRect is in viewport coordinates, which is why the events below go to viewport()
    // and not to the tree itself. A2 has a rectangle only while its group is expanded.
    const QPoint at = available->visualItemRect(a2).center();
    // A user's double-click: a click, then the second press seen as a double-click.
    QTest::mouseClick(available->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(available->viewport(), Qt::LeftButton, {}, at);
    EXPECT_EQ(form.shownMnemonics(), (QStringList{A1, A2}));
    EXPECT_EQ(shape(tree(form, "tableShowing")), (QStringList{"GA[" + d(A1) + "," + d(A2) + "]"}));
}
