// The register map editor, its register form and the register groups dialog: the unit's map
// downloaded, edited, saved to disk and sent back with the port restart; refusals; the poll
// view's requests and values; the groups shown and toggled.
#include "CardPanelsTestSupport.h"

#include "DesktopTestEnvironment.h"
#include "GrabArtifact.h"
#include "MODBUSMap.h"
#include "MODBUSMapUpload.h"
#include "MODBUSRegisterGroup.h"
#include "ModalSteps.h"
#include "StagedFile.h"
#include "UserPrompt.h"
#include "WidgetDialog.h"
#include "wgtMODBUSMap.h"
#include "wgtMODBUSRegisterEditor.h"
#include "wgtMODBUSRegisterGroupEditor.h"
#include "wgtMODBUSRegisterGroups.h"

#include <QtCore/QFile>
#include <QtCore/QTimer>
#include <QtCore/QXmlStreamReader>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTreeWidget>

#include <functional>

using namespace UnitCommand;
using DesktopTest::ModalSteps;

namespace
{
// Two Float32 holding registers, each spanning two numbers (40001-40002 and 40003-40004). Many
// tests below count on this layout: two registers, G1P as the first row, and 40005 as the first
// free number.
const QByteArray UnitMap =
    "<map>\n"
    " <reg><name>G1P</name><desc>Gauge 1 pressure</desc><class>1</class><start>40001</start>"
    "<end>40002</end><type>3</type><mnemonic>G1P</mnemonic><floatval>0</floatval></reg>\n"
    " <reg><name>G1T</name><desc>Gauge 1 temperature</desc><class>1</class><start>40003</start>"
    "<end>40004</end><type>3</type><mnemonic>G1T</mnemonic><floatval>0</floatval></reg>\n"
    "</map>\n";

// Looks a widget up by object name at any depth under the parent. A missing name is recorded as a
// failure that quotes it. The check is an EXPECT because a function that returns a value cannot
// use ASSERT.
template <typename W> W *child(QWidget *parent, const char *name)
{
    W *found = parent->findChild<W *>(QLatin1String(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// A step that fills the register form and saves it.
DesktopTest::ModalSteps::Step fillRegister(const QString &number, const QString &name, int classIndex,
                                           int typeIndex, const QString &length = QStringLiteral("1"))
{
    // Captures by value, because the step runs later inside the dialog's event loop, when the
    // arguments passed to fillRegister are gone.
    return [=](QDialog *dialog) {
        // A null name, as opposed to an empty one, leaves the name field untouched. The Edit steps
        // rely on this, since the form there keeps the register's own name.
        if (!name.isNull())
            child<QLineEdit>(dialog, "txtName")->setText(name);
        child<QLineEdit>(dialog, "txtRegisterNumber")->setText(number);
        // The combo positions are not the stored codes. Class index 3 is stored as class 1
        // (holding), and a value type index is stored one higher, so index 2 becomes type 3
        // (Float32) and index 0 becomes type 1.
        child<QComboBox>(dialog, "cmbClass")->setCurrentIndex(classIndex);
        child<QComboBox>(dialog, "cmbValueType")->setCurrentIndex(typeIndex);
        // The default length of 1 does not shorten the wider types: with type index 2 a register
        // at 40005 still ends at 40006. With type index 3 the length decides, so 30001 with length
        // 8 ends at 30008.
        child<QLineEdit>(dialog, "txtLength")->setText(length);
        child<QPushButton>(dialog, "btnSave")->click();
    };
}

// Texts of one column from top to bottom, so a comparison checks the order of the rows as well as
// their contents.
QStringList column(QTreeWidget *tree, int column)
{
    QStringList texts;
    for (int row = 0; row < tree->topLevelItemCount(); ++row)
        texts << tree->topLevelItem(row)->text(column);
    return texts;
}
} // namespace

// Fixture for editors working against the test unit. No real file transfer takes place: a test
// puts a file where the transfer would have left it, then calls fileSuccess, fileFailed or
// fileProgress with the transfer's id, which is how the editor and the upload learn the outcome.
class ModbusMapEditor : public CardPageTest
{
protected:
    void SetUp() override
    {
        CardPageTest::SetUp();
        version("V3.32");
    }
    // Path of a file in the unit's own folder below the test directory. The downloaded map and the
    // map about to be sent share the name modbus-map.xml there, so after a save the tests read the
    // outgoing map from where the download was written.
    QString local(const char *name) const
    {
        return dir.path() + QStringLiteral("/SN_1234/") + QLatin1String(name);
    }
    // A file that cannot be opened reads as empty, so this does not tell a missing file from an
    // empty one.
    QByteArray read(const QString &path) const
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // An editor on the unit that has downloaded the map.
    std::unique_ptr<wgtMODBUSMap> unitEditor(const QByteArray &map = UnitMap)
    {
        auto editor = std::make_unique<wgtMODBUSMap>();
        editor->resize(1024, 700);
        editor->setConnection(connection.get());
        // Setting the connection has already requested the map, which is why there is a transfer
        // id before anything else is done.
        EXPECT_GE(editor->downloadId(), 0);
        // The file must be in place before the success call below, because that call carries no
        // more than the id and the editor takes the map from disk.
        EXPECT_TRUE(StagedFile::writeAll(local("modbus-map.xml"), map));
        editor->fileSuccess(editor->downloadId());
        return editor;
    }
    QTreeWidget *tree(QWidget *editor) { return child<QTreeWidget>(editor, "treeRegisters"); }
    bool enabled(QWidget *editor, const char *name) { return child<QPushButton>(editor, name)->isEnabled(); }
    // Asks isHidden rather than isVisible: most editors here are never shown on screen, and a
    // child of an unshown window is not visible even when nobody has hidden it.
    bool shown(QWidget *editor, const char *name) { return !child<QWidget>(editor, name)->isHidden(); }
};

// Follows a map through a whole save. The editor writes the file and starts an upload; when the
// transfer succeeds, the upload sends the restart and then a second question. A restart message
// arriving before the answer to that question means failure, and the answer alone means success.
// The three saves below go through failure, success and refusal.
TEST_F(ModbusMapEditor, UnitMapIsDownloadedEditedAndSentBackWithTheServersRestart)
{
    auto editor = std::make_unique<wgtMODBUSMap>();
    editor->setConnection(connection.get());
    EXPECT_TRUE(shown(editor.get(), "lblMapDownload"));
    EXPECT_TRUE(shown(editor.get(), "btnSaveSettings"));
    // Until the download has finished there is no map to work on, so the buttons are present but
    // disabled.
    for (const char *name :
         {"btnSaveSettings", "btnLoadSettings", "btnSaveToDisk", "btnGenerate", "btnAddRegister"})
        EXPECT_FALSE(enabled(editor.get(), name)) << name;
    // The bar takes whole percents and the progress is rounded, not cut off: 41.6 shows as 42.
    editor->fileProgress(editor->downloadId(), 41.6);
    EXPECT_EQ(child<QProgressBar>(editor.get(), "progressMap")->value(), 42);
    editor.reset();

    editor = unitEditor();
    EXPECT_FALSE(shown(editor.get(), "lblMapDownload"));
    // The columns checked here are 3 for the name, 1 for the class, 5 for the value type and 6 for
    // the register count, which is end - start + 1: 40002 - 40001 + 1 = 2.
    EXPECT_EQ(column(tree(editor.get()), 3), (QStringList{"G1P", "G1T"}));
    EXPECT_EQ(column(tree(editor.get()), 1), (QStringList{"Holding", "Holding"}));
    EXPECT_EQ(column(tree(editor.get()), 5), (QStringList{"Float32", "Float32"}));
    EXPECT_EQ(column(tree(editor.get()), 6), (QStringList{"2", "2"}));
    for (const char *name : {"btnSaveToDisk", "btnGenerate", "btnManageGroups", "btnAddRegister",
                             "btnEditRegister", "btnDeleteRegister"})
        EXPECT_TRUE(enabled(editor.get(), name)) << name;
    // Saving to the unit stays disabled because nothing has changed yet. It becomes available once
    // the register below has been added.
    for (const char *name : {"btnSaveSettings", "btnLoadSettings", "btnLoadFromDisk"})
        EXPECT_FALSE(enabled(editor.get(), name)) << name;

    // The steps must be set up before the click: the click opens a modal dialog and does not
    // return until a step has closed it.
    ModalSteps steps({fillRegister("40005", "G2P", 3, 2)});
    child<QPushButton>(editor.get(), "btnAddRegister")->click();
    EXPECT_EQ(steps.titles, QStringList{"Add Register"});
    EXPECT_EQ(column(tree(editor.get()), 2), (QStringList{"40001", "40003", "40005"}));
    EXPECT_TRUE(enabled(editor.get(), "btnSaveSettings"));
    DesktopTest::saveGrab(editor.get(), QStringLiteral("modbus-map-unit"));

    // Records the message boxes and answers them, so from here on the test can check what was
    // asked, and in which order, without a box blocking it.
    UserPrompt::Script script;
    child<QPushButton>(editor.get(), "btnSaveSettings")->click();
    // Disabled while the upload is under way, so a second save cannot start on top of the first.
    EXPECT_FALSE(enabled(editor.get(), "btnSaveSettings"));
    // Held through a QPointer because the upload deletes itself when it is done. The pointer
    // turning null is what the test checks further down.
    QPointer<MODBUSMapUpload> upload = editor->upload();
    ASSERT_NE(upload, nullptr);
    ASSERT_GE(upload->transferId(), 0);
    // What goes to the unit is what the unit's own reader takes.
    MODBUSMap sent;
    QXmlStreamReader reader(read(local("modbus-map.xml")));
    // Moves the reader onto the root element, where load expects it to stand when it compares the
    // name with "map".
    reader.readNextStartElement();
    ASSERT_TRUE(sent.load(reader, QStringLiteral("map")));
    ASSERT_EQ(sent.registers().size(), 3);
    EXPECT_EQ(sent.registers().value(40005)->name, QStringLiteral("G2P"));
    // Class index 3 of the form has become the stored class 1, and in the next check the Float32
    // type has given an end of 40005 + 2 - 1 = 40006.
    EXPECT_EQ(sent.registers().value(40005)->regClass, 1);
    EXPECT_EQ(sent.registers().value(40005)->end, 40006);

    // Counted beforehand because the question may already have been asked for other reasons. The
    // check below looks for exactly one more.
    const int probes = unit.count(MESSAGE_CAN_POWER_CYCLE);
    // An id that does not belong to this upload must be ignored. If it were accepted, the restart
    // could go out before the file had arrived, and the count of one below would not hold.
    upload->fileSuccess(upload->transferId() + 1); // another transfer
    upload->fileSuccess(upload->transferId());
    sync();
    const Message *restart = unit.last(MESSAGE_RESTART_MODBUS_PROCESS);
    ASSERT_NE(restart, nullptr);
    EXPECT_EQ(QString::fromLatin1(restart->formatString()), QStringLiteral("i"));
    EXPECT_EQ(restart->parameterAsInt32(0), -1);
    EXPECT_EQ(unit.count(MESSAGE_RESTART_MODBUS_PROCESS), 1);
    // The unit answers a restart only when it failed: a question it always answers follows.
    EXPECT_EQ(unit.count(MESSAGE_CAN_POWER_CYCLE), probes + 1);
    // No message yet: the file has arrived, but whether the restart worked is open until the
    // second question is answered.
    EXPECT_TRUE(script.asked().isEmpty());

    // The failure arrives first and the answer second. The order matters, because the answer is
    // what closes the wait, and a failure after it no longer counts.
    unit.sendBare(MESSAGE_RESTART_MODBUS_PROCESS);
    unit.send(MESSAGE_CAN_POWER_CYCLE, "c", 1);
    sync();
    ASSERT_EQ(script.asked().size(), 1);
    EXPECT_EQ(script.asked(UserPrompt::Kind::Critical)[0].title, QStringLiteral("Save Failed"));
    EXPECT_EQ(script.asked(UserPrompt::Kind::Critical)[0].text,
              QStringLiteral("The unit could not restart the port process."));
    // After a failed save the unit does not serve the edited map, so the user must be able to try
    // again without changing anything.
    EXPECT_TRUE(enabled(editor.get(), "btnSaveSettings"));
    // The upload is removed by a deferred delete, which plain event processing at this level does
    // not carry out. Sending those events explicitly makes the deletion happen now.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(upload.isNull()); // done, gone

    // Saved again; this time the answer comes without a failure before it.
    child<QPushButton>(editor.get(), "btnSaveSettings")->click();
    upload = editor->upload();
    ASSERT_NE(upload, nullptr);
    upload->fileSuccess(upload->transferId());
    sync();
    EXPECT_EQ(unit.count(MESSAGE_RESTART_MODBUS_PROCESS), 2);
    // The value in this answer does not decide the outcome: the failed save above was answered
    // with 1 and still reported as failed, while this one is answered with 0 and reported as
    // saved.
    unit.send(MESSAGE_CAN_POWER_CYCLE, "c", 0);
    sync();
    ASSERT_EQ(script.asked().size(), 2);
    EXPECT_EQ(script.asked()[1].kind, UserPrompt::Kind::Information);
    EXPECT_EQ(script.asked()[1].title, QStringLiteral("MODBUS Map Saved"));
    EXPECT_EQ(script.asked()[1].text,
              QStringLiteral("The MODBUS map has been saved to the unit and is being served."));
    unit.sendBare(MESSAGE_RESTART_MODBUS_PROCESS); // late: nothing is pending any more
    sync();
    EXPECT_EQ(script.asked().size(), 2);

    // A unit that refuses the restart to this user answers "c" 0: not saved either.
    EXPECT_FALSE(enabled(editor.get(), "btnSaveSettings")); // until the map changes again
    // Calls the slot directly, since clicking a disabled button does nothing.
    editor->on_btnSaveSettings_clicked();
    upload = editor->upload();
    ASSERT_NE(upload, nullptr);
    upload->fileSuccess(upload->transferId());
    // Unlike the bare message used for the failure above, the refusal carries a value. Both count
    // as a failed restart when they come before the answer that follows.
    unit.send(MESSAGE_RESTART_MODBUS_PROCESS, "c", 0);
    unit.send(MESSAGE_CAN_POWER_CYCLE, "c", 1);
    sync();
    ASSERT_EQ(script.asked().size(), 3);
    EXPECT_EQ(script.asked()[2].title, QStringLiteral("Save Failed"));
}

// BACK on a unit's map closes the dialog around it (shown, not run: no nested loop) and keeps the link.
TEST_F(ModbusMapEditor, BackOnAUnitsMapClosesItsDialogAndKeepsTheLink)
{
    // The dialog takes the editor in, so the unique_ptr has to give it up; otherwise the editor
    // would have two owners.
    wgtMODBUSMap *editor = unitEditor().release();
    WidgetDialog dialog(nullptr, QStringLiteral("MODBUS Map"), editor, 1024, 800);
    dialog.show();
    ASSERT_TRUE(dialog.isVisible());
    // The spy must be connected before the click, because it records only signals emitted after it
    // was created.
    QSignalSpy closed(editor, &wgtMODBUSMap::closed);
    child<QPushButton>(editor, "btnMODBUSDisplay")->click();
    EXPECT_EQ(closed.count(), 1);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), int(QDialog::Rejected));
    EXPECT_TRUE(connection->isOpen);
}

// Rows hold their register: two registers of one name or one start stay apart, and the problems
// of a map read from the unit are listed and must be resolved before it is saved.
TEST_F(ModbusMapEditor, RowsEditTheirOwnRegisterAndAMapsDuplicatesMustBeResolvedBeforeSaving)
{
    // Holds three separate problems: P2 is used at two places, A and B have the same single number
    // 40010, and D at 40021 falls on the second half of C, which covers 40020-40021.
    const QByteArray doubled =
        "<map>"
        "<reg><name>P2</name><class>1</class><start>40003</start><end>40004</end><type>3</type></reg>"
        "<reg><name>P2</name><class>1</class><start>40030</start><end>40031</end><type>3</type></reg>"
        "<reg><name>A</name><class>1</class><start>40010</start><end>40010</end><type>1</type></reg>"
        "<reg><name>B</name><class>1</class><start>40010</start><end>40010</end><type>1</type></reg>"
        "<reg><name>C</name><class>1</class><start>40020</start><end>40021</end><type>2</type></reg>"
        "<reg><name>D</name><class>1</class><start>40021</start><end>40021</end><type>1</type></reg>"
        "</map>";
    UserPrompt::Script script;
    auto editor = unitEditor(doubled);
    QTreeWidget *rows = tree(editor.get());
    // Rows are ordered by start and not by their place in the file: the second P2 moves from
    // second to last place. A and B, with equal starts, keep their file order.
    EXPECT_EQ(column(rows, 2), (QStringList{"40003", "40010", "40010", "40020", "40021", "40030"}));
    EXPECT_EQ(column(rows, 3), (QStringList{"P2", "A", "B", "C", "D", "P2"}));
    auto *problems = child<QLabel>(editor.get(), "lblMapProblems");
    EXPECT_FALSE(problems->isHidden());
    // The name clash is listed first, then the overlaps by start. A register of one number is
    // written as that number, a longer one as a range.
    EXPECT_EQ(problems->text(),
              QStringLiteral("Resolve before saving:\n"
                             "Registers 40003-40004 and 40030-40031 are both named \"P2\".\n"
                             "Register \"B\" (40010) overlaps register \"A\" (40010).\n"
                             "Register \"D\" (40021) overlaps register \"C\" (40020-40021)."));
    DesktopTest::saveGrab(editor.get(), QStringLiteral("modbus-map-problems"));

    // The first P2 is the one edited.
    QString shownNumber;
    {
        rows->topLevelItem(0)->setSelected(true);
        // The step may capture by reference, since it runs inside the click below while these
        // variables still exist. It reads the number before changing it, which shows that the form
        // was opened for the register at 40003 and not for its namesake at 40030.
        ModalSteps steps({[&](QDialog *dialog) {
            shownNumber = child<QLineEdit>(dialog, "txtRegisterNumber")->text();
            // 40005 with Float32 covers 40005-40006, which is free, so the edit is accepted
            // although the register still shares its name with another one.
            fillRegister(QStringLiteral("40005"), QString(), 3, 2)(dialog);
        }});
        child<QPushButton>(editor.get(), "btnEditRegister")->click();
    }
    EXPECT_EQ(shownNumber, QStringLiteral("40003"));
    EXPECT_EQ(column(rows, 2), (QStringList{"40005", "40010", "40010", "40020", "40021", "40030"}));
    EXPECT_EQ(column(rows, 3), (QStringList{"P2", "A", "B", "C", "D", "P2"}));

    // Deleting B deletes B; A stands for 40010 again.
    script.answer(UserPrompt::Kind::Question, QStringLiteral("Delete Register?"), int(QMessageBox::Yes));
    rows->topLevelItem(2)->setSelected(true);
    child<QPushButton>(editor.get(), "btnDeleteRegister")->click();
    EXPECT_EQ(column(rows, 3), (QStringList{"P2", "A", "C", "D", "P2"}));
    // The map returned by registers() is keyed by start, so it can show just one of two registers
    // with equal starts. With B deleted the key must lead to A, not to nothing and not to the
    // deleted register.
    ASSERT_NE(editor->map->registers().value(40010), nullptr);
    EXPECT_EQ(editor->map->registers().value(40010)->name, QStringLiteral("A"));

    // Neither save goes on while problems remain.
    child<QPushButton>(editor.get(), "btnSaveSettings")->click();
    // Saving to disk is held back by the same problems as saving to the unit. The P2 clash and the
    // overlap of C and D are still there, so each click gives one message.
    child<QPushButton>(editor.get(), "btnSaveToDisk")->click();
    ASSERT_EQ(script.asked(UserPrompt::Kind::Critical).size(), 2);
    for (const UserPrompt::Asked &asked : script.asked(UserPrompt::Kind::Critical)) {
        EXPECT_EQ(asked.title, QStringLiteral("Map Not Saved"));
        EXPECT_TRUE(asked.text.contains(QStringLiteral("both named \"P2\""))) << asked.text.toStdString();
    }
    // The save was stopped before an upload was created, so nothing is on its way to the unit.
    EXPECT_EQ(editor->upload(), nullptr);

    // The higher row goes first, because removing a row moves up those below it. With row 4 gone,
    // row 3 is still D.
    for (int row : {4, 3}) { // the second P2, then D
        script.answer(UserPrompt::Kind::Question, QStringLiteral("Delete Register?"), int(QMessageBox::Yes));
        // Without this an earlier selection could remain, and Delete might act on a different row
        // than the one chosen next.
        rows->clearSelection();
        rows->topLevelItem(row)->setSelected(true);
        child<QPushButton>(editor.get(), "btnDeleteRegister")->click();
    }
    EXPECT_EQ(column(rows, 3), (QStringList{"P2", "A", "C"}));
    EXPECT_TRUE(problems->isHidden());
    // The list of problems is now empty, so the same button that was refused above starts an
    // upload.
    child<QPushButton>(editor.get(), "btnSaveSettings")->click();
    ASSERT_NE(editor->upload(), nullptr);
    MODBUSMap sent;
    QXmlStreamReader reader(read(local("modbus-map.xml")));
    reader.readNextStartElement();
    ASSERT_TRUE(sent.load(reader, QStringLiteral("map")));
    EXPECT_EQ(sent.registers().keys(), (QList<qint32>{40005, 40010, 40020}));
    // registers() would hide a second register with an equal start. The equal count of three in
    // allRegisters() shows that nothing was sent in duplicate.
    EXPECT_EQ(sent.allRegisters().size(), 3);
}

// A register number outside its class would be served at another register: the form refuses it
// and names the register.
TEST_F(ModbusMapEditor, ANumberOutsideItsClassIsRefusedNamingTheRegister)
{
    auto editor = unitEditor();
    UserPrompt::Script script;
    // Class indexes 0 to 3 are coils, discrete inputs, input registers and holding registers. The
    // row for 49999 starts inside its class and fails through its end: a type of two registers
    // reaches 50000. The other rows start outside their class.
    const struct {
        const char *number;
        int classIndex;
        int typeIndex;
        const char *refusal;
    } outside[] = {
        {"105557", 3, 2, "Register \"X\" at 105557-105558 lies outside the holding registers (40001-49999)."},
        {"40001", 2, 0, "Register \"X\" at 40001 lies outside the input registers (30001-39999)."},
        {"49999", 3, 1, "Register \"X\" at 49999-50000 lies outside the holding registers (40001-49999)."},
        {"0", 0, 0, "Register \"X\" at 0 lies outside the coils (10001-19999)."},
        {"30001", 1, 0, "Register \"X\" at 30001 lies outside the discrete inputs (20001-29999)."},
    };
    for (const auto &c : outside) {
        SCOPED_TRACE(c.number);
        ModalSteps steps(
            {fillRegister(QLatin1String(c.number), QStringLiteral("X"), c.classIndex, c.typeIndex)});
        child<QPushButton>(editor.get(), "btnAddRegister")->click();
        // Must be fatal, because the lines below take the last entry of this list, and an empty
        // list has none.
        ASSERT_FALSE(script.asked(UserPrompt::Kind::Critical).isEmpty());
        EXPECT_EQ(script.asked(UserPrompt::Kind::Critical).last().title, QStringLiteral("Invalid Register"));
        EXPECT_EQ(script.asked(UserPrompt::Kind::Critical).last().text, QLatin1String(c.refusal));
        // Counted with allRegisters(), which would also show a register that had been added under
        // an already used start.
        EXPECT_EQ(editor->map->allRegisters().size(), 2);
    }
    {
        ModalSteps steps({fillRegister(QStringLiteral("105557"), QString(), 3, 2)}); // Edit of G1P
        child<QPushButton>(editor.get(), "btnEditRegister")->click();
    }
    EXPECT_EQ(script.asked(UserPrompt::Kind::Critical).last().text,
              QStringLiteral(
                  "Register \"G1P\" at 105557-105558 lies outside the holding registers (40001-49999)."));
    // The refused edit must leave G1P at its old place. Had the register been taken out before the
    // check, 40001 would be missing here.
    EXPECT_EQ(editor->map->registers().keys(), (QList<qint32>{40001, 40003}));
    {
        // The accepted case close to the limit: type index 0 takes one register, so this one ends
        // at 49998, inside the range that ends at 49999.
        ModalSteps steps({fillRegister(QStringLiteral("49998"), QStringLiteral("LAST"), 3, 0)});
        child<QPushButton>(editor.get(), "btnAddRegister")->click();
    }
    EXPECT_TRUE(editor->map->registers().contains(49998));

    // A unit map holding such a register shows it as a problem.
    auto aliased =
        unitEditor("<map><reg><name>Far</name><class>1</class><start>105557</start><end>105558</end>"
                   "<type>3</type></reg></map>");
    // The rule that refuses input in the form is also applied to a map read from the unit, but
    // there the register stays in the map and is listed as a problem.
    EXPECT_EQ(child<QLabel>(aliased.get(), "lblMapProblems")->text(),
              QStringLiteral(
                  "Resolve before saving:\n"
                  "Register \"Far\" at 105557-105558 lies outside the holding registers (40001-49999)."));
}

TEST_F(ModbusMapEditor, FailedTransfersAreReportedAndLeaveTheMapAlone)
{
    UserPrompt::Script script;
    auto editor = std::make_unique<wgtMODBUSMap>();
    editor->setConnection(connection.get());
    // A failure with an unknown id belongs to some other transfer and must cause neither a message
    // nor a change.
    editor->fileFailed(editor->downloadId() + 100); // another transfer
    EXPECT_TRUE(script.asked().isEmpty());
    editor->fileFailed(editor->downloadId());
    ASSERT_EQ(script.asked(UserPrompt::Kind::Critical).size(), 1);
    EXPECT_EQ(script.asked(UserPrompt::Kind::Critical)[0].title, QStringLiteral("Download Failed!"));
    EXPECT_EQ(script.asked(UserPrompt::Kind::Critical)[0].text,
              QStringLiteral("MODBUS Map Download Failed!"));
    EXPECT_FALSE(shown(editor.get(), "progressMap"));
    // With no map received, editing stays disabled, as do saving to disk and generating.
    for (const char *name : {"btnSaveToDisk", "btnGenerate", "btnManageGroups", "btnAddRegister"})
        EXPECT_FALSE(enabled(editor.get(), name)) << name;

    // Uploads: two repeats, then the failure is shown.
    editor = unitEditor();
    // Generate replaces the registers with a set of groups: the table is empty afterwards and the
    // editor holds 83 groups. It counts as a change, which makes the save below possible.
    editor->on_btnGenerate_clicked();
    EXPECT_EQ(tree(editor.get())->topLevelItemCount(), 0);
    EXPECT_EQ(editor->groups.size(), 83);
    child<QPushButton>(editor.get(), "btnSaveSettings")->click();
    QList<int> ids;
    MODBUSMapUpload *upload = editor->upload();
    ASSERT_NE(upload, nullptr);
    // Each failure but the last starts the transfer again under a new id, so the id has to be read
    // anew every time round. A stale id would be ignored as belonging to another transfer.
    for (int failure = 0; failure < MODBUSMapUpload::MaxTransferFailures; ++failure) {
        ids << upload->transferId();
        upload->fileFailed(upload->transferId());
    }
    // Three different ids mean one first attempt and two repeats. The message count that follows
    // is two because the failed download above contributed the first.
    EXPECT_EQ(QSet<int>(ids.begin(), ids.end()).size(), 3);
    ASSERT_EQ(script.asked(UserPrompt::Kind::Critical).size(), 2);
    EXPECT_EQ(script.asked(UserPrompt::Kind::Critical)[1].text,
              QStringLiteral("The port settings could not be transferred to the unit."));
    EXPECT_TRUE(enabled(editor.get(), "btnSaveSettings"));
    // The restart is tied to a successful transfer. A file that never arrived must not make the
    // unit restart its process.
    EXPECT_EQ(unit.count(MESSAGE_RESTART_MODBUS_PROCESS), 0);

    // Closing the editor while its map is on the way still gets the unit to read it.
    child<QPushButton>(editor.get(), "btnSaveSettings")->click();
    QPointer<MODBUSMapUpload> pending = editor->upload();
    ASSERT_NE(pending, nullptr);
    // The upload must not be owned by the editor: it has to outlive it to receive the success
    // below and send the restart.
    editor.reset();
    pending->fileSuccess(pending->transferId());
    sync();
    EXPECT_EQ(unit.count(MESSAGE_RESTART_MODBUS_PROCESS), 1);
    EXPECT_EQ(unit.last(MESSAGE_RESTART_MODBUS_PROCESS)->parameterAsInt32(0), -1);
}

// The unit keeps serving its last good map when its file does not parse: the editor must not offer
// the empty table it read as something to edit and send back.
TEST_F(ModbusMapEditor, AnUnreadableUnitMapIsReportedAndCannotBeEditedOrSentBack)
{
    // Four ways to fail. The first is cut just after the number 40001, so a name and a start have
    // already been read when the input ends. The third is well-formed XML and fails through its
    // root element alone.
    const struct {
        const char *what;
        QByteArray file;
    } unreadable[] = {
        {"cut short", UnitMap.left(UnitMap.indexOf("</start>"))},
        {"XML error", "<map><reg><name>G1P</nam></reg></map>"},
        {"other root", "<groups><reg><name>G1P</name><start>40001</start></reg></groups>"},
        {"empty", ""},
    };
    for (const auto &test : unreadable) {
        SCOPED_TRACE(test.what);
        // A new script for each case, so the count of one message below does not include those of
        // earlier cases.
        UserPrompt::Script script;
        auto editor = unitEditor(test.file);
        ASSERT_EQ(script.asked(UserPrompt::Kind::Critical).size(), 1);
        EXPECT_EQ(script.asked(UserPrompt::Kind::Critical)[0].title, QStringLiteral("MODBUS Map Unreadable"));
        EXPECT_TRUE(script.asked(UserPrompt::Kind::Critical)[0].text.startsWith(
            QStringLiteral("The unit's MODBUS map could not be read.")));
        EXPECT_EQ(tree(editor.get())->topLevelItemCount(), 0);
        for (const char *name : {"btnAddRegister", "btnEditRegister", "btnDeleteRegister", "btnSaveSettings"})
            EXPECT_FALSE(enabled(editor.get(), name)) << name;
        // These stay available, because none of them sends anything to the unit by itself.
        for (const char *name : {"btnSaveToDisk", "btnGenerate", "btnManageGroups"})
            EXPECT_TRUE(enabled(editor.get(), name)) << name;
        if (test.file.isEmpty())
            DesktopTest::saveGrab(editor.get(), QStringLiteral("modbus-map-unreadable"));
        // Generate clears the table here, but still nothing goes to the unit.
        editor->on_btnGenerate_clicked();
        // On a readable map Generate enables this button, as the end of this test shows. Here the
        // failed read must outweigh that change, or an almost empty map could replace the one the
        // unit still serves.
        EXPECT_FALSE(enabled(editor.get(), "btnSaveSettings"));
        EXPECT_EQ(editor->upload(), nullptr);
        // The file in the unit's folder must still hold what was downloaded, which shows that
        // nothing was written over it in preparation for an upload.
        EXPECT_EQ(read(local("modbus-map.xml")), test.file);
    }
    // The test unit lives through all four cases, so this one count covers them together.
    EXPECT_EQ(unit.count(MESSAGE_RESTART_MODBUS_PROCESS), 0);

    // A map that reads but holds no register is the unit's map: it can be edited.
    UserPrompt::Script script;
    // The counterpart to the cases above: an empty root element is a valid map with no registers,
    // so it gives no message and editing is allowed.
    auto editor = unitEditor("<map/>");
    EXPECT_TRUE(script.asked().isEmpty());
    for (const char *name : {"btnAddRegister", "btnEditRegister", "btnDeleteRegister"})
        EXPECT_TRUE(enabled(editor.get(), name)) << name;
    editor->on_btnGenerate_clicked();
    EXPECT_TRUE(enabled(editor.get(), "btnSaveSettings"));
}

TEST_F(ModbusMapEditor, RegistersAreRefusedForATakenNameOrStartAndEditsFileTheRegisterAgain)
{
    auto editor = unitEditor();
    UserPrompt::Script script;
    // Each row breaks one rule: the first has a free number and a used name, the second a new name
    // and a used number.
    const struct {
        const char *number;
        const char *name;
        const char *refusal;
    } refused[] = {
        {"40009", "G1T", "A register with that name already exists!"},
        {"40003", "G3P", "A register with that start address already exists!"},
    };
    for (const auto &c : refused) {
        ModalSteps steps({fillRegister(QLatin1String(c.number), QLatin1String(c.name), 3, 0)});
        child<QPushButton>(editor.get(), "btnAddRegister")->click();
        EXPECT_EQ(script.asked(UserPrompt::Kind::Critical).last().title,
                  QStringLiteral("Register Already Exists"));
        EXPECT_EQ(script.asked(UserPrompt::Kind::Critical).last().text, QLatin1String(c.refusal));
        EXPECT_EQ(editor->map->registers().size(), 2);
    }
    // A last register past the int limit: refused on Add and on Edit, the map as it was.
    const struct {
        // A row with a null name goes through Edit instead of Add, because the name cannot be
        // entered there.
        const char *number, *name;
        int typeIndex;
        const char *length;
    } outOfRange[] = {
        {"2147483647", "BIG", 2, "1"},
        {"40009", "LONG", 3, "2147483647"},
        {"2147483647", nullptr, 1, "1"}, // Edit of G1P
    };
    // The last register is start + count - 1. For 2147483647 with two registers that is
    // 2147483648, one more than an int can hold; for 40009 with a length of 2147483647 it is
    // 2147523655. The sum must be refused rather than wrap to a negative end.
    for (const auto &c : outOfRange) {
        ModalSteps steps({fillRegister(QLatin1String(c.number), c.name ? QLatin1String(c.name) : QString(), 3,
                                       c.typeIndex, QLatin1String(c.length))});
        child<QPushButton>(editor.get(), c.name ? "btnAddRegister" : "btnEditRegister")->click();
        // Makes sure the dialog really came up in this round. Without it, the message checked next
        // could be the one left over from the round before.
        EXPECT_TRUE(steps.done()) << c.number;
        EXPECT_EQ(script.asked(UserPrompt::Kind::Critical).last().title, QStringLiteral("Invalid Register"));
        EXPECT_EQ(script.asked(UserPrompt::Kind::Critical).last().text,
                  QStringLiteral("The register number and length give a last register out of range."));
        EXPECT_EQ(editor->map->registers().keys(), (QList<qint32>{40001, 40003}));
        // The end is checked as well as the key, because an edit that stored its values before
        // refusing them could leave a changed end at an unchanged start.
        EXPECT_EQ(editor->map->registers().value(40001)->end, 40002);
        EXPECT_FALSE(enabled(editor.get(), "btnSaveSettings"));
    }
    {
        // Cancel, and a form closed without SAVE, add nothing.
        ModalSteps steps({[](QDialog *dialog) {
                              child<QLineEdit>(dialog, "txtName")->setText(QStringLiteral("X"));
                              child<QPushButton>(dialog, "btnCancel")->click();
                          },
                          [](QDialog *dialog) {
                              child<QLineEdit>(dialog, "txtName")->setText(QStringLiteral("Y"));
                              // Closing the window has to count as Cancel, even though a name has
                              // been typed in.
                              dialog->close();
                          }});
        child<QPushButton>(editor.get(), "btnAddRegister")->click();
        child<QPushButton>(editor.get(), "btnAddRegister")->click();
        EXPECT_TRUE(steps.done());
        EXPECT_EQ(editor->map->registers().size(), 2);
    }

    // Edit with no selection takes the first row; its name cannot change.
    bool nameEnabled = true;
    {
        ModalSteps steps({[&](QDialog *dialog) {
            nameEnabled = child<QLineEdit>(dialog, "txtName")->isEnabled();
            // 40003 belongs to G1T. For an edit, the check for a used start has to look at the
            // other registers.
            fillRegister(QStringLiteral("40003"), QString(), 3, 0)(dialog);
        }});
        child<QPushButton>(editor.get(), "btnEditRegister")->click();
    }
    EXPECT_FALSE(nameEnabled);
    EXPECT_EQ(script.asked(UserPrompt::Kind::Critical).last().text,
              QStringLiteral("A register with that start address already exists!"));
    EXPECT_EQ(editor->map->registers().value(40001)->name, QStringLiteral("G1P"));
    {
        ModalSteps steps({fillRegister(QStringLiteral("40011"), QString(), 3, 0)});
        child<QPushButton>(editor.get(), "btnEditRegister")->click();
    }
    // Registers are filed by start, so changing the number must remove the old key as well as add
    // the new one. Otherwise G1P would be found at both 40001 and 40011.
    EXPECT_FALSE(editor->map->registers().contains(40001));
    ASSERT_TRUE(editor->map->registers().contains(40011));
    EXPECT_EQ(editor->map->registers().value(40011)->name, QStringLiteral("G1P"));
    EXPECT_EQ(editor->map->registers().value(40011)->type, 1);
    // The edited register has moved behind G1T, because 40011 sorts after 40003.
    EXPECT_EQ(column(tree(editor.get()), 3), (QStringList{"G1T", "G1P"}));

    // Delete asks; No keeps the register.
    tree(editor.get())->topLevelItem(1)->setSelected(true);
    // The answer has to be prepared before the click, since the question comes up and is answered
    // inside it.
    script.answer(UserPrompt::Kind::Question, QStringLiteral("Delete Register?"), int(QMessageBox::No));
    child<QPushButton>(editor.get(), "btnDeleteRegister")->click();
    EXPECT_EQ(script.asked(UserPrompt::Kind::Question).last().text,
              QStringLiteral("Really delete register \"G1P\"? This action cannot be undone."));
    EXPECT_EQ(editor->map->registers().size(), 2);
    script.answer(UserPrompt::Kind::Question, QStringLiteral("Delete Register?"), int(QMessageBox::Yes));
    // No row is selected again: after the No, the row of G1P is still the selected one, and this
    // second click deletes it.
    child<QPushButton>(editor.get(), "btnDeleteRegister")->click();
    EXPECT_EQ(column(tree(editor.get()), 3), QStringList{"G1T"});
    // The map also keeps an index by name. An entry left there would make the name count as used
    // and point to a register that is gone.
    EXPECT_FALSE(editor->map->registersByID().contains(QStringLiteral("G1P")));

    // An empty table: Edit and Delete do nothing.
    editor->on_btnGenerate_clicked();
    // Compares totals, so a question, an error or any other message from the two clicks would
    // show.
    const int asked = int(script.asked().size());
    child<QPushButton>(editor.get(), "btnEditRegister")->click();
    child<QPushButton>(editor.get(), "btnDeleteRegister")->click();
    EXPECT_EQ(script.asked().size(), asked);
}

// Without a connection the editor works on a map kept in files: the buttons for disk and BACK are
// offered, and those that deal with a unit are hidden, not merely disabled.
TEST_F(ModbusMapEditor, SlaveTypeMapsAreSavedToDiskAndLoadedIntoWhatIsThere)
{
    wgtMODBUSMap editor;
    editor.resize(1024, 600);
    for (const char *name : {"btnAddRegister", "btnSaveToDisk", "btnLoadFromDisk", "btnMODBUSDisplay"})
        EXPECT_TRUE(shown(&editor, name) && enabled(&editor, name)) << name;
    for (const char *name :
         {"btnLoadSettings", "btnSaveSettings", "btnGenerate", "btnManageGroups", "lblMapDownload"})
        EXPECT_FALSE(shown(&editor, name)) << name;
    // Columns 0 and 7 hold the tick box and the value read back. They belong to polling and stay
    // hidden while editing.
    EXPECT_TRUE(tree(&editor)->isColumnHidden(0));
    EXPECT_TRUE(tree(&editor)->isColumnHidden(7));
    {
        // Steps are used in order, one for each dialog that opens, so the first click gets T1 and
        // the second F1. T1 starts at 30001 with a length of 8 and therefore ends at 30001 + 8 - 1
        // = 30008.
        ModalSteps steps({fillRegister("30001", "T1", 2, 3, "8"), fillRegister("40020", "F1", 3, 2)});
        child<QPushButton>(&editor, "btnAddRegister")->click();
        child<QPushButton>(&editor, "btnAddRegister")->click();
    }
    ASSERT_EQ(editor.map->registers().size(), 2);
    EXPECT_EQ(editor.map->registers().value(30001)->type, 4);
    EXPECT_EQ(editor.map->registers().value(30001)->end, 30008);

    UserPrompt::Script script;
    const QString saved = dir.path() + QStringLiteral("/types/bigfloats-map.xml");
    // The folder is created here because saving does not create it: the save into a missing folder
    // further down ends with an error.
    QDir().mkpath(dir.path() + QStringLiteral("/types"));
    script.answer(UserPrompt::Kind::SaveFile, QStringLiteral("Enter MODBUS Map Filename"), saved);
    child<QPushButton>(&editor, "btnSaveToDisk")->click();
    EXPECT_EQ(script.asked(UserPrompt::Kind::Information).value(0).title, QStringLiteral("MODBUS Map Saved"));
    EXPECT_TRUE(read(saved).trimmed().startsWith("<map>\n <reg>\n  <name>T1</name>"))
        << read(saved).constData();
    // The map is written to a temporary file first. None may be left beside the result once the
    // save is complete.
    EXPECT_TRUE(StagedFile::temporariesOf(saved).isEmpty());

    script.answer(UserPrompt::Kind::SaveFile, QString(),
                  dir.path() + QStringLiteral("/missing/folder/map.xml"));
    child<QPushButton>(&editor, "btnSaveToDisk")->click();
    EXPECT_EQ(script.asked(UserPrompt::Kind::Critical).value(0).title,
              QStringLiteral("Failed To Create Map File"));

    // Loading adds to the map: a register at the same start takes that place, others stay.
    wgtMODBUSMap other;
    {
        // OLD sits at the start that T1 has in the saved file, and KEEP at a start the file does
        // not use. After loading, T1 has replaced OLD, KEEP is still there and F1 has been added,
        // in order of start.
        ModalSteps steps({fillRegister("30001", "OLD", 2, 0), fillRegister("30100", "KEEP", 2, 0)});
        child<QPushButton>(&other, "btnAddRegister")->click();
        child<QPushButton>(&other, "btnAddRegister")->click();
    }
    script.answer(UserPrompt::Kind::OpenFile, QStringLiteral("Select MODBUS Map Definition File"), saved);
    child<QPushButton>(&other, "btnLoadFromDisk")->click();
    EXPECT_EQ(column(tree(&other), 3), (QStringList{"T1", "KEEP", "F1"}));

    const QString notMap = dir.path() + QStringLiteral("/types/reg.xml");
    ASSERT_TRUE(StagedFile::writeAll(notMap, "<reg><name>X</name></reg>"));
    const QString broken = dir.path() + QStringLiteral("/types/broken.xml");
    ASSERT_TRUE(StagedFile::writeAll(broken, "<map><reg><name>X</name><start>1"));
    // Covers a well-formed file with the wrong root, a file that breaks off in the middle of a
    // register, and a path with no file. The first two fail on parsing and the last on opening, so
    // the titles differ.
    const struct {
        QString path;
        const char *title;
    } bad[] = {
        {notMap, "Failed To Parse Map File"},
        {broken, "Failed To Parse Map File"},
        {dir.path() + QStringLiteral("/types/none.xml"), "Failed To Open Map File"},
    };
    for (const auto &c : bad) {
        script.answer(UserPrompt::Kind::OpenFile, QString(), c.path);
        child<QPushButton>(&other, "btnLoadFromDisk")->click();
        EXPECT_EQ(script.asked(UserPrompt::Kind::Critical).last().title, QLatin1String(c.title));
        // A failed load must leave the table as it was. The broken file already contained a
        // register X when it ended, so a load that added registers while reading would show it
        // here.
        EXPECT_EQ(column(tree(&other), 3), (QStringList{"T1", "KEEP", "F1"}));
    }
    QSignalSpy closed(&other, &wgtMODBUSMap::closed);
    child<QPushButton>(&other, "btnMODBUSDisplay")->click();
    EXPECT_EQ(closed.count(), 1);
}

TEST_F(ModbusMapEditor, PollModeReadsTheTickedRegistersInTurnAndShowsWhatCameBack)
{
    wgtMODBUSMap editor;
    // Each entry gives name, start, class, end and type. They are added out of order, while the
    // rows appear by start.
    for (const auto &[name, start, regClass, end, type] :
         {std::tuple{"H10", 40010, 1, 40011, 3}, std::tuple{"I1", 30001, 0, 30001, 1},
          std::tuple{"H1", 40001, 1, 40002, 2}, std::tuple{"C3", 10003, 2, 10003, 0}}) {
        auto *reg = new MODBUSRegister;
        reg->name = QLatin1String(name);
        reg->start = start;
        reg->end = end;
        reg->regClass = regClass;
        reg->type = type;
        editor.map->addRegister(reg);
    }
    editor.endianMode = 0;
    // Polling is switched on before the connection is set. In the other order the connection would
    // start a map download, as it does in the editors above; here the download id stays -1. The
    // two numbers come back as the first two fields of every request.
    editor.startPolling(8, 17);
    editor.setConnection(connection.get());
    editor.refreshRegisters();
    EXPECT_FALSE(tree(&editor)->isColumnHidden(0));
    EXPECT_FALSE(tree(&editor)->isColumnHidden(7));
    for (const char *name :
         {"btnMODBUSDisplay", "btnAddRegister", "btnSaveToDisk", "btnLoadFromDisk", "btnSaveSettings"})
        EXPECT_FALSE(shown(&editor, name)) << name;
    EXPECT_EQ(editor.downloadId(), -1);

    // Marks the messages received so far, so that the requests examined below start after it.
    const size_t from = unit.received.size();
    // The timer function is called by hand, so the test does not wait for real time. With nothing
    // ticked it must send no request, or the list below would start with an extra one.
    editor.pollTimer(); // nothing ticked
    auto box = [&](int row) {
        return qobject_cast<QCheckBox *>(tree(&editor)->itemWidget(tree(&editor)->topLevelItem(row), 0));
    };
    // Rows by start: C3 10003, I1 30001, H1 40001, H10 40010.
    for (int row : {3, 1, 2, 0})
        box(row)->setChecked(true);
    // The boxes were ticked in the order 3, 1, 2, 0, but the list follows the rows. The polling
    // sequence therefore does not depend on the order of the clicks.
    EXPECT_EQ(editor.pollList(), (QStringList{"C3", "I1", "H1", "H10"}));
    box(0)->setChecked(false);
    // Three registers remain after C3 is unticked, so the fourth tick has to start again with the
    // first of them.
    for (int tick = 0; tick < 4; ++tick)
        editor.pollTimer();
    sync();
    std::vector<std::vector<int>> requests;
    for (size_t i = from; i < unit.received.size(); ++i) {
        const Message &m = *unit.received[i];
        // Other messages may arrive between the requests and are skipped. The order among the
        // requests is what counts.
        if (m.command() != MESSAGE_MODBUSMASTER_READ_REGISTERS)
            continue;
        EXPECT_EQ(QString::fromLatin1(m.formatString()), QStringLiteral("cccss"));
        requests.push_back({m.parameterAsInt8(0), m.parameterAsInt8(1), m.parameterAsInt8(2),
                            m.parameterAsInt16(3), m.parameterAsInt16(4)});
    }
    // After the two polling numbers come the Modbus function, the address counted from the start
    // of the class, and the number of registers. H10 gives function 3, address 40010 - 40001 = 9
    // and count 2. I1 is an input register and uses function 4. The last entry repeats the first,
    // since the turn starts over.
    const std::vector<std::vector<int>> expected = {
        {8, 17, 4, 0, 1}, {8, 17, 3, 0, 2}, {8, 17, 3, 9, 2}, {8, 17, 4, 0, 1}};
    EXPECT_EQ(requests, expected);

    // Answers as the card's controller hands them on; an unknown register is ignored.
    emit connection->registersRead(8, 17, 3, 0, 2, QByteArray::fromHex("00010002"));
    // An error comes in place of the count: the low byte 2 is the Modbus exception for an illegal
    // data address. The text names the register and not the address, 40001 + 9 = 40010.
    emit connection->registersRead(8, 17, 3, 9, 0x0302, QByteArray());
    // One register takes two bytes, so a single byte is reported as short instead of being shown
    // as a number.
    emit connection->registersRead(8, 17, 4, 0, 1, QByteArray::fromHex("12"));
    emit connection->registersRead(8, 17, 4, 77, 1, QByteArray::fromHex("0001"));
    // The value of H1 is built with the first word as the high one: 0x0001 * 65536 + 0x0002 =
    // 65538. C3 was not polled and stays blank.
    EXPECT_EQ(column(tree(&editor), 7),
              (QStringList{"", "ERROR: short reply", "65538", "ERROR: Illegal register address 40010"}));
    editor.resize(1024, 400);
    DesktopTest::saveGrab(&editor, QStringLiteral("modbus-map-poll"));
}

TEST(ModbusRegisterEditor, TheFormShowsWhatTheClassAndValueTypeNeed)
{
    wgtMODBUSRegisterEditor form;
    auto visible = [&](const char *name) { return !child<QWidget>(&form, name)->isHidden(); };
    EXPECT_EQ(child<QComboBox>(&form, "cmbClass")->currentText(), QStringLiteral("Input (3xxxx range)"));
    EXPECT_EQ(child<QLineEdit>(&form, "txtRegisterNumber")->text(), QStringLiteral("30001"));
    EXPECT_TRUE(visible("cmbValueType"));
    EXPECT_FALSE(visible("chkSingleRegister"));
    EXPECT_FALSE(visible("txtLength"));

    auto *type = child<QComboBox>(&form, "cmbValueType");
    type->setCurrentIndex(3);
    // Setting the index from code does not emit activated, which Qt keeps for choices made by the
    // user, so the slot has to be called for the form to adjust.
    form.on_cmbValueType_activated(3);
    EXPECT_TRUE(visible("chkSingleRegister"));
    EXPECT_TRUE(visible("txtLength"));
    child<QCheckBox>(&form, "chkSingleRegister")->setChecked(true);
    // With the single-register box ticked there is no length to enter, so the field is hidden.
    EXPECT_FALSE(visible("txtLength"));
    child<QComboBox>(&form, "cmbClass")->setCurrentIndex(0);
    form.on_cmbClass_activated(0);
    // Coils have no value type to choose. The box that depends on the value type has to go with
    // it, even though index 3 is still selected underneath.
    EXPECT_FALSE(visible("cmbValueType"));
    EXPECT_FALSE(visible("chkSingleRegister"));
    child<QComboBox>(&form, "cmbClass")->setCurrentIndex(3);
    form.on_cmbClass_activated(3);
    EXPECT_TRUE(visible("cmbValueType"));
    // The value type chosen before the change to coils has been kept, so its box appears again
    // with the class.
    EXPECT_TRUE(visible("chkSingleRegister"));
    // The form does not refuse text that is no number: Save accepts it and the start is stored as
    // 0. The map editor is the one that checks ranges.
    child<QLineEdit>(&form, "txtRegisterNumber")->setText(QStringLiteral("4x"));
    child<QLineEdit>(&form, "txtName")->setText(QStringLiteral("  N  "));
    child<QPushButton>(&form, "btnSave")->click();
    EXPECT_EQ(form.name(), QStringLiteral("N"));
    MODBUSRegister reg;
    form.storeRegister(&reg);
    EXPECT_EQ(reg.start, 0);
    EXPECT_EQ(reg.intval(), -1);
    EXPECT_EQ(reg.regClass, 1);
    form.resize(477, 214);
    DesktopTest::saveGrab(&form, QStringLiteral("modbus-register-editor"));
    // After Cancel the name is empty, which sets a cancelled form apart from a saved one, even if
    // it was saved earlier.
    child<QPushButton>(&form, "btnCancel")->click();
    EXPECT_TRUE(form.name().isEmpty());
}

TEST_F(ModbusMapEditor, GroupsComeFromTheUnitOrTheCatalogueAndAreToggledAndDeleted)
{
    // Without a unit: the catalogue, or the map editor's own groups.
    {
        wgtMODBUSRegisterGroups groups(nullptr);
        groups.resize(1024, 800);
        auto *table = child<QTreeWidget>(&groups, "treeGroups");
        // The same number of groups that Generate puts into the map editor.
        ASSERT_EQ(table->topLevelItemCount(), 83);
        EXPECT_EQ(table->topLevelItem(0)->text(0), QStringLiteral("30001"));
        EXPECT_EQ(table->topLevelItem(0)->text(1), QStringLiteral("System"));
        EXPECT_EQ(table->topLevelItem(0)->text(3), QStringLiteral("1 to 50"));
        EXPECT_EQ(table->topLevelItem(0)->text(4), QStringLiteral("100"));
        // A group that does not repeat has an empty range rather than one such as "1 to 1".
        EXPECT_EQ(table->topLevelItem(15)->text(3), QString());
        EXPECT_EQ(child<QPushButton>(&groups, "btnLoadSettings")->text(),
                  QStringLiteral("Load from Strovik Lite"));
        DesktopTest::saveGrab(&groups, QStringLiteral("modbus-register-groups"));
    }
    // Parent of the groups created below, which frees them at the end. It is declared before the
    // dialog and so outlives it.
    QObject owner;
    QList<MODBUSRegisterGroup *> mine;
    // Two groups that cannot be told apart by their contents, and a third with owner 0, which is
    // treated differently when deleted.
    for (const auto &[description, owner_] :
         {std::pair{"Twin", 1}, std::pair{"Twin", 1}, std::pair{"Built", 0}}) {
        auto *group = new MODBUSRegisterGroup(&owner);
        group->description = QLatin1String(description);
        group->owner = owner_;
        group->firstRegister = 40100;
        group->mnemonics << MODBUSGroupMnemonic(0, QStringLiteral("A{i}"), QString(), 1, 1, QString(), 0, 1,
                                                0)
                         << MODBUSGroupMnemonic(1, QStringLiteral("B{i}"), QString(), 3, 1, QString(), 0, 1,
                                                0);
        mine << group;
    }
    wgtMODBUSRegisterGroups groups(nullptr);
    groups.setGroups(mine);
    // The two negations cancel out: the Generate button must be hidden in this dialog.
    EXPECT_FALSE(!child<QWidget>(&groups, "btnGenerate")->isHidden());
    auto *table = child<QTreeWidget>(&groups, "treeGroups");
    ASSERT_EQ(table->topLevelItemCount(), 3);
    EXPECT_EQ(table->topLevelItem(0)->text(5), QStringLiteral("A{i},B{i}"));
    // Either row of the twins acts on the first of them.
    table->topLevelItem(1)->setSelected(true);
    // Row 1 is selected, yet row 0 becomes disabled, because the selected row leads to the first
    // group that matches it.
    groups.on_btnDisableGroup_clicked();
    EXPECT_EQ(table->topLevelItem(0)->text(0), QStringLiteral("<disabled>"));
    EXPECT_EQ(table->topLevelItem(1)->text(0), QStringLiteral("40100"));
    EXPECT_EQ(table->topLevelItem(0)->foreground(2).color(), QColor(Qt::gray));
    EXPECT_TRUE(mine[0]->enabled); // the dialog works on copies
    // The earlier selection has to go first, or Delete would act on more than the two rows chosen
    // here.
    table->clearSelection();
    table->topLevelItem(1)->setSelected(true);
    table->topLevelItem(2)->setSelected(true);
    groups.on_btnDeleteGroup_clicked();
    ASSERT_EQ(table->topLevelItemCount(), 2);
    // Selecting the second twin removed the first, the disabled one, so the remaining twin still
    // shows 40100. The group with owner 0 was not removed but disabled, which is why two rows are
    // left from three with two selected.
    EXPECT_EQ(column(table, 0), (QStringList{"40100", "<disabled>"}));
    EXPECT_EQ(groups.groups().size(), 2);
}

TEST_F(ModbusMapEditor, TheUnitsGroupFileDecidesWhatTheGroupsDialogShows)
{
    // A file that reads as a list of groups is followed even when it yields no rows: an element
    // without contents is not shown as a group. With no file, or after a failed transfer, the 83
    // groups of the catalogue are shown instead.
    const struct {
        QByteArray file;
        bool failed;
        int rows;
    } cases[] = {
        {"<groups><group/></groups>", false, 0},
        {"<groups/>", false, 0},
        {"", false, 83},
        {"<groups/>", true, 83},
    };
    for (const auto &c : cases) {
        wgtMODBUSRegisterGroups groups(connection.get());
        ASSERT_GE(groups.downloadId(), 0);
        EXPECT_TRUE(!child<QWidget>(&groups, "progressGroups")->isHidden());
        // Removes what the previous case left behind. An empty entry in the table stands for a
        // missing file, so nothing is written for it.
        QFile::remove(local("modbus-groups.xml"));
        if (!c.file.isEmpty()) {
            ASSERT_TRUE(StagedFile::writeAll(local("modbus-groups.xml"), c.file));
        }
        if (c.failed) {
            // The file on disk is readable in this case and would give no rows. The 83 rows
            // expected show that the reported failure decides, not what happens to lie in the
            // folder.
            groups.fileFailed(groups.downloadId());
        } else {
            groups.fileSuccess(groups.downloadId());
        }
        EXPECT_EQ(child<QTreeWidget>(&groups, "treeGroups")->topLevelItemCount(), c.rows)
            << c.file.constData();
        // The progress bar has to go after a failure too, otherwise the dialog would appear to be
        // still waiting.
        EXPECT_TRUE(child<QWidget>(&groups, "progressGroups")->isHidden());
    }
}

TEST(ModbusRegisterGroupEditor, TheRepeatBoxSwitchesTheRange)
{
    wgtMODBUSRegisterGroupEditor form;
    auto *repeat = child<QCheckBox>(&form, "chkRepeat");
    // Goes through both directions, so the range fields are seen to be enabled by ticking the box
    // and disabled again by clearing it.
    for (bool ticked : {true, false}) {
        repeat->setChecked(ticked);
        for (const char *name : {"lblRangeFrom", "txtRangeStart", "lblRangeTo", "txtRangeEnd"})
            EXPECT_EQ(child<QWidget>(&form, name)->isEnabled(), ticked) << name;
    }
    form.resize(800, 600);
    DesktopTest::saveGrab(&form, QStringLiteral("modbus-register-group-editor"));
}
