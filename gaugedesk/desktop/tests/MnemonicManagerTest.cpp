// The mnemonic manager offscreen without a unit: the table as rows, user entries added,
// edited and deleted, files loaded and saved, and the editor's results.
#include "DesktopTestEnvironment.h"
#include "GrabArtifact.h"

#include "FakeUnit.h"
#include "MainWindow.h"
#include "Mnemonic.h"
#include "MnemonicManager.h"
#include "SCADAConnection.h"
#include "StartOptions.h"
#include "UnitCommands.h"
#include "UserPrompt.h"
#include "WidgetDialog.h"
#include "wgtMnemonicManager.h"
#include "wgtMnemonicManagerEditMnemonic.h"
#include "wgtSCADAConnection.h"

#include <QtCore/QFile>
#include <QtCore/QTimer>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTreeWidget>

#include <gtest/gtest.h>

using UserPrompt::Kind;

namespace
{
// Finds a button by its object name. The result is null for an unknown name, and the tests mostly
// use it without a check.
QPushButton *buttonOf(QWidget *w, const char *name)
{
    return w->findChild<QPushButton *>(QLatin1String(name));
}

QTreeWidget *treeOf(QWidget *w)
{
    return w->findChild<QTreeWidget *>(QStringLiteral("treeMnemonics"));
}

// Returns the four cells of a top-level row: name, owner, type and description. An index past the
// end gives an empty list, because topLevelItem returns null, so a missing row shows up as a
// failed comparison and not as a crash.
QStringList row(QTreeWidget *tree, int index)
{
    QStringList cells;
    QTreeWidgetItem *item = tree->topLevelItem(index);
    for (int column = 0; item && column < 4; ++column)
        cells << item->text(column);
    return cells;
}

// Selects the one row whose first column equals the name. The ASSERT needs a function returning
// void and leaves just this helper, so after a failure the calling test goes on with the old
// selection.
void selectRow(QTreeWidget *tree, const QString &name)
{
    const QList<QTreeWidgetItem *> found = tree->findItems(name, Qt::MatchExactly, 0);
    ASSERT_EQ(found.size(), 1);
    tree->setCurrentItem(found.first());
}

// Succeeds when the file opens and the full byte count is written. Empty input also succeeds, as 0
// equals 0, and the empty-file case below relies on that.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

TEST(MnemonicManagerPage, UserEntriesComeFirstInBoldAndOnlyTheyChange)
{
    UserPrompt::Script script;
    wgtMnemonicManager manager(nullptr);
    manager.show();
    QTreeWidget *tree = treeOf(&manager);
    // The size of the standard set is taken from the page itself, so the later counts are relative
    // and survive additions to the set.
    const int standard = tree->topLevelItemCount();
    EXPECT_GT(standard, 300);
    EXPECT_FALSE(buttonOf(&manager, "btnSaveSettings")->isEnabled());
    EXPECT_EQ(buttonOf(&manager, "btnLoadSettings")->text(), QStringLiteral("Load from Strovik Lite"));
    EXPECT_FALSE(manager.findChild<QWidget *>(QStringLiteral("progressMnemonics"))->isVisible());

    // Blank names do nothing; a name is trimmed; a standard name is replaced by the user one.
    manager.addUserMnemonic(QStringLiteral("   "), QStringLiteral("x"), 0);
    EXPECT_EQ(tree->topLevelItemCount(), standard);
    EXPECT_FALSE(buttonOf(&manager, "btnSaveSettings")->isEnabled());
    // Borrows the first name of the sorted table. As it is a standard name, adding it as a user
    // entry must replace a row and not add one.
    const QString standardName = manager.table()->mnemonics().firstKey();
    manager.addUserMnemonic(QStringLiteral("  PumpRate "), QStringLiteral(" strokes "), 1);
    manager.addUserMnemonic(standardName, QStringLiteral("mine now"), 2);
    // Of the three calls, the blank name adds nothing, PumpRate adds one row and the standard name
    // swaps one, which gives standard + 1.
    EXPECT_EQ(tree->topLevelItemCount(), standard + 1);
    EXPECT_EQ(row(tree, 0), (QStringList{standardName, "User", "Text", "mine now"}));
    EXPECT_EQ(row(tree, 1), (QStringList{"PumpRate", "User", "Int", "strokes"}));
    EXPECT_TRUE(tree->topLevelItem(1)->font(3).bold());
    EXPECT_EQ(row(tree, 2).value(1), QStringLiteral("System"));
    EXPECT_FALSE(tree->topLevelItem(2)->font(0).bold());
    EXPECT_TRUE(buttonOf(&manager, "btnSaveSettings")->isEnabled());
    EXPECT_EQ(buttonOf(&manager, "btnSaveSettings")->styleSheet(), QStringLiteral("background: red"));
    DesktopTest::saveGrab(&manager, QStringLiteral("mnemonic_manager"));

    // The row keeps its place while type and description change. The type index 0 shows as Float,
    // just as 1 showed as Int and 2 as Text above.
    manager.editUserMnemonic(QStringLiteral("PumpRate"), QStringLiteral("per minute"), 0);
    EXPECT_EQ(row(tree, 1), (QStringList{"PumpRate", "User", "Float", "per minute"}));

    // Standard entries refuse Edit and Delete; a user entry goes at once.
    selectRow(tree, row(tree, 2).value(0));
    buttonOf(&manager, "btnEditGroup")->click();
    buttonOf(&manager, "btnDeleteGroup")->click();
    ASSERT_EQ(script.asked().size(), 2);
    EXPECT_EQ(script.asked().at(0).title, QStringLiteral("Can't Edit"));
    EXPECT_EQ(script.asked().at(1).text, QStringLiteral("Only user-defined mnemonics can be deleted."));
    EXPECT_EQ(tree->topLevelItemCount(), standard + 1);
    selectRow(tree, QStringLiteral("PumpRate"));
    buttonOf(&manager, "btnDeleteGroup")->click();
    // The count is back at the standard size although one user entry remains, because that entry
    // took the place of a standard one.
    EXPECT_EQ(tree->topLevelItemCount(), standard);
    EXPECT_EQ(manager.table()->findMnemonic(QStringLiteral("PumpRate")), nullptr);
}

TEST(MnemonicManagerPage, FilesOnDiskRoundTripAndForeignFilesKeepTheStandardSet)
{
    const QString folder = DesktopTest::freshFolder(QStringLiteral("mnemonic-files"));
    UserPrompt::Script script;
    wgtMnemonicManager manager(nullptr);
    QTreeWidget *tree = treeOf(&manager);
    const int standard = tree->topLevelItemCount();
    // Angle brackets, an ampersand and quotes have a special meaning in XML, so the round trip
    // fails unless they are escaped on saving and restored on loading.
    manager.addUserMnemonic(QStringLiteral("Flow<&>\"1\""), QStringLiteral("a \"quoted\" <text>"), 0);

    const QString saved = folder + QStringLiteral("/copy.xml");
    script.answer(Kind::SaveFile, QStringLiteral("Save Mnemonics File"), saved);
    buttonOf(&manager, "btnSaveToDisk")->click();
    ASSERT_TRUE(QFile::exists(saved));

    // A second page does the loading, so the entry can only have come from the file and not from
    // the first page's memory.
    wgtMnemonicManager other(nullptr);
    script.answer(Kind::OpenFile, QStringLiteral("Load Mnemonics File"), saved);
    buttonOf(&other, "btnLoadFromDisk")->click();
    EXPECT_EQ(row(treeOf(&other), 0), (QStringList{"Flow<&>\"1\"", "User", "Float", "a \"quoted\" <text>"}));
    EXPECT_EQ(treeOf(&other)->topLevelItemCount(), standard + 1);
    // Loading from disk counts as a change, so saving becomes possible without an edit.
    EXPECT_TRUE(buttonOf(&other, "btnSaveSettings")->isEnabled());

    // Another root, an empty-rooted table, a truncated file: a message and the standard set.
    struct Case {
        const char *name;
        QByteArray bytes;
        int rows;
        bool warned;
    };
    // Unreadable content or a foreign root brings a warning, whereas an empty table and an empty
    // file are accepted silently. The page holds standard + 1 rows before the first case, so
    // ending at the standard count shows that the old table was really replaced.
    const Case cases[] = {
        {"other root",
         "<?xml version=\"1.0\"?><gauges><m n=\"X\" o=\"User\" t=\"Float\" d=\"\" f=\"1\"/></gauges>",
         standard, true},
        {"not xml", "\x01\x02garbage", standard, true},
        {"no mnemonics", "<mnemonics/>", standard, false},
        {"empty file", "", standard, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = folder + QStringLiteral("/case.xml");
        ASSERT_TRUE(writeFile(path, c.bytes));
        // The script keeps collecting prompts across the cases, so the warnings are counted as a
        // difference.
        const int warnings = script.asked(Kind::Warning).size();
        script.answer(Kind::OpenFile, QString(), path);
        buttonOf(&other, "btnLoadFromDisk")->click();
        EXPECT_EQ(treeOf(&other)->topLevelItemCount(), c.rows);
        EXPECT_EQ(script.asked(Kind::Warning).size() - warnings, c.warned ? 1 : 0);
    }

    // A save that cannot be written is reported.
    script.answer(Kind::SaveFile, QString(), folder + QStringLiteral("/missing/folder/copy.xml"));
    // The parent folders do not exist and QFile does not create them, so opening the file for
    // writing fails.
    buttonOf(&manager, "btnSaveToDisk")->click();
    ASSERT_FALSE(script.asked(Kind::Critical).isEmpty());
    EXPECT_EQ(script.asked(Kind::Critical).last().title, QStringLiteral("Failed to Save"));

    // Generate asks first; No keeps the table.
    script.answer(Kind::Question, QStringLiteral("Replace Existing Mnemonics?"), int(QMessageBox::No));
    // This page still holds its user entry, so the count tells the answers apart: No keeps
    // standard + 1 and Yes brings it down to the standard set.
    buttonOf(&manager, "btnGenerate")->click();
    EXPECT_EQ(treeOf(&manager)->topLevelItemCount(), standard + 1);
    script.answer(Kind::Question, QStringLiteral("Replace Existing Mnemonics?"), int(QMessageBox::Yes));
    buttonOf(&manager, "btnGenerate")->click();
    EXPECT_EQ(treeOf(&manager)->topLevelItemCount(), standard);
    EXPECT_TRUE(buttonOf(&manager, "btnLoadSettings")->isEnabled());
    // A freshly generated table counts as unchanged, so there is nothing to save.
    EXPECT_FALSE(buttonOf(&manager, "btnSaveSettings")->isEnabled());
}

TEST(MnemonicManagerPage, TheEditorTrimsOnSaveAndCancelLeavesNoName)
{
    wgtMnemonicManagerEditMnemonic editor(nullptr);
    editor.findChild<QLineEdit *>(QStringLiteral("txtMnemonic"))->setText(QStringLiteral("  Depth2 "));
    editor.findChild<QLineEdit *>(QStringLiteral("txtDescription"))->setText(QStringLiteral(" bit depth  "));
    editor.findChild<QComboBox *>(QStringLiteral("cmbValueType"))->setCurrentIndex(2);
    // Counts the closed signal, which is expected after Save as well as after Cancel, hence 2 at
    // the end.
    int closed = 0;
    QObject::connect(&editor, &wgtMnemonicManagerEditMnemonic::closed, [&] { ++closed; });
    buttonOf(&editor, "btnSave")->click();
    EXPECT_EQ(editor.name(), QStringLiteral("Depth2"));
    EXPECT_EQ(editor.description(), QStringLiteral("bit depth"));
    EXPECT_EQ(editor.valueType(), 2);
    buttonOf(&editor, "btnCancel")->click();
    // Cancel empties the name, so a caller can tell it from Save by the name although both emit
    // the same signal.
    EXPECT_TRUE(editor.name().isEmpty());
    EXPECT_EQ(closed, 2);

    Mnemonic existing(QStringLiteral("Rate"), Mnemonic::Int);
    existing.setDescription(QStringLiteral("pump"));
    // Passing an existing mnemonic opens the editor on it with the name locked, since the name
    // identifies the entry. The type reads "Integer" here but "Int" in the table.
    wgtMnemonicManagerEditMnemonic edit(&existing);
    EXPECT_TRUE(edit.findChild<QLineEdit *>(QStringLiteral("txtMnemonic"))->isReadOnly());
    EXPECT_EQ(edit.findChild<QComboBox *>(QStringLiteral("cmbValueType"))->currentText(),
              QStringLiteral("Integer"));
    EXPECT_FALSE(edit.findChild<QLineEdit *>(QStringLiteral("txtOwner"))->isEnabled());
}

// The System page's "Mnemonic definitions" opens the manager in its dialog; without a known
// serial number nothing is fetched or written and the standard set is shown.
TEST(MnemonicManagerPage, TheUnitWindowOpensItFromTheSystemPage)
{
    FakeUnit unit;
    auto main = std::make_unique<MainWindow>(StartOptions{});
    auto *connection = new SCADAConnection(DesktopTest::freshFolder(QStringLiteral("mnemonic-window")));
    connection->connectToHost(QHostAddress::LocalHost, unit.port());
    // Both ends must see the link before the window is built, and both learn of it through the
    // event loop.
    ASSERT_TRUE(waitUntil([&] { return unit.connected() && connection->isOpen; }));
    // QPointer turns null if the window is destroyed elsewhere, and deleting null at the end does
    // nothing.
    QPointer<wgtSCADAConnection> window = new wgtSCADAConnection(connection, main.get());
    auto *button = window->findChild<QPushButton *>(QStringLiteral("btnMnemonics"));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), QStringLiteral("Mnemonic definitions"));
    QString title;
    // The -1, like the empty title, stays in place if the dialog does not open, so the checks
    // after the click fail.
    int rows = -1;
    // The click below blocks while the dialog is open, so this look inside is queued first. It
    // reads the title and the row count, then leaves through the page's Back button so that the
    // click can return.
    QTimer::singleShot(0, [&] {
        auto *dialog = qobject_cast<WidgetDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        title = dialog->windowTitle();
        if (auto *manager = dialog->findChild<wgtMnemonicManager *>()) {
            rows = treeOf(manager)->topLevelItemCount();
            buttonOf(manager, "btnBack")->click();
        }
    });
    button->click();
    EXPECT_EQ(title, QStringLiteral("Mnemonic Definitions"));
    EXPECT_GT(rows, 300);
    // Goes through the commands the fake unit received and fails if one lies in the file transfer
    // range, both ends included.
    for (int command : unit.commands())
        EXPECT_FALSE(command >= UnitCommand::FileTransferFirst && command <= UnitCommand::FileTransferLast)
            << "no transfer without the unit's serial number";
    delete window.data();
}
} // namespace
