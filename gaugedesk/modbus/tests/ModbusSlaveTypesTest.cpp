// The slave type list and editor against an in-process unit: the directory walk, the listed
// types, removal, copying, and the editor's checks, stubs and save.
#include "CardPanelsTestSupport.h"

#include "DesktopTestEnvironment.h"
#include "GrabArtifact.h"
#include "MODBUSMap.h"
#include "MODBUSMasterSlaveType.h"
#include "ModalSteps.h"
#include "StagedFile.h"
#include "UserPrompt.h"
#include "WidgetDialog.h"
#include "wgtMODBUSMap.h"
#include "wgtMODBUSMasterSlaveTypeConfigure.h"
#include "wgtMODBUSMasterSlaveTypes.h"

#include <QtCore/QDir>
#include <QtCore/QTimer>
#include <QtCore/QtEndian>
#include <QtTest/QSignalSpy>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTextBrowser>
#include <QtWidgets/QTreeWidget>

using namespace UnitCommand;

namespace
{
// Builds one record of the unit's directory listing: a kind byte, then three little-endian 32-bit
// fields at offsets 1, 5 and 9 (size, time, name length), then the name without a terminator.
// entry("a.xml") is 18 bytes long, with size 50 and name length 5. Records are concatenated with
// nothing between them, so a reader finds the next one only through the name length.
QByteArray entry(const QByteArray &name, int kind = 0)
{
    QByteArray bytes(13, '\0');
    bytes[0] = char(kind);
    qToLittleEndian<quint32>(quint32(name.size() * 10), bytes.data() + 1);
    qToLittleEndian<quint32>(1700000000u, bytes.data() + 5);
    qToLittleEndian<quint32>(quint32(name.size()), bytes.data() + 9);
    return bytes + name;
}

// Goes through the production serializer rather than hand-written text, so the list is fed the
// format that the editor's save writes.
QByteArray typeFile(const QString &name, const QString &description, const QString &script = QString())
{
    MODBUSMasterSlaveType type;
    type.setName(name);
    type.setDescription(description);
    type.setScript(script);
    return type.serialized();
}
} // namespace

TEST(ModbusSlaveTypeDirectory, EntriesAreReadUntilOneIsCutShort)
{
    // The name length at offset 9 becomes 0xFFFFFFFF, which is -1 when read as signed. Reading has
    // to stop at this record, because without a usable length the start of the next one is
    // unknown. That is why "c.xml" behind it is not expected either.
    QByteArray negative = entry("x");
    qToLittleEndian<quint32>(0xFFFFFFFFu, negative.data() + 9);
    // The third case keeps 15 bytes of "b.xml": the whole 13-byte header but 2 of the 5 name
    // characters, so the record is dropped and "a.xml" before it stays. The last case is 12 zero
    // bytes, one short of a header. An entry of kind 1 is returned like the others, so
    // directoryNames does not filter by kind.
    const struct {
        QByteArray bytes;
        QStringList names;
    } cases[] = {
        {QByteArray(), {}},
        {entry("a.xml") + entry("sub", 1) + entry("b.xml"), {"a.xml", "sub", "b.xml"}},
        {entry("a.xml") + entry("b.xml").left(15), {"a.xml"}},
        {entry("a.xml") + negative + entry("c.xml"), {"a.xml"}},
        {QByteArray(12, '\0'), {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(wgtMODBUSMasterSlaveTypes::directoryNames(c.bytes), c.names)
            << c.bytes.toHex().toStdString();
}

// Fixture for the list widget. It plays the transfer layer by hand: files are put where a download
// would leave them and the widget's lzf callbacks are then called with its own job ids, so no real
// transfer has to finish.
class ModbusSlaveTypes : public CardPageTest
{
protected:
    // A list that has read the directory and the type files given (file name, content).
    void list(const QList<QPair<QByteArray, QByteArray>> &files)
    {
        // The unit has to name itself before the widget is connected; otherwise directoryJob() is
        // still negative and the assertion below stops the helper. A failed ASSERT returns from
        // list() alone, so the calling test carries on with an incomplete list.
        version("V3.32");
        types = std::make_unique<wgtMODBUSMasterSlaveTypes>();
        types->setConnection(connection.get());
        ASSERT_GE(types->directoryJob(), 0);
        const QString unit = dir.path() + QStringLiteral("/SN_1234");
        QByteArray directory;
        for (const auto &file : files)
            directory += entry(file.first);
        // An extra record whose name climbs out of the directory. It gets no matching file below,
        // and the first test checks that nothing appears at the path it would resolve to.
        directory += entry("../escape.xml");
        ASSERT_TRUE(
            StagedFile::writeAll(unit + QStringLiteral("/.files..root.config.slavetypes"), directory));
        // Hands over the staged directory as if its download had just ended. The widget reads it
        // here and starts the second job for the type files, so definitionsJob() has a valid id
        // only after this call.
        types->lzfRecordSuccess(types->directoryJob(),
                                unit + QStringLiteral("/.files..root.config.slavetypes"));
        ASSERT_GE(types->definitionsJob(), 0);
        // The file must be on disk before its success is reported, since the widget is given just
        // the job id and the local path.
        for (const auto &file : files) {
            const QString local = unit + QStringLiteral("/slavetypes/") + QString::fromLatin1(file.first);
            ASSERT_TRUE(StagedFile::writeAll(local, file.second));
            types->lzfRecordSuccess(types->definitionsJob(), local);
        }
        types->lzfJobComplete(types->definitionsJob(), files.size(), 0);
    }
    QTreeWidget *tree() { return types->findChild<QTreeWidget *>(QStringLiteral("treeTypes")); }
    // Collects column 0 of the top-level rows in display order, so comparisons with it check the
    // order as well as the content.
    QStringList names()
    {
        QStringList listed;
        for (int i = 0; i < tree()->topLevelItemCount(); ++i)
            listed << tree()->topLevelItem(i)->text(0);
        return listed;
    }

    // Filled by list() or by the test itself, not in SetUp, so that a test can choose whether the
    // widget exists before or after the unit names itself. As a member of the derived fixture it
    // is destroyed before the members of CardPageTest.
    std::unique_ptr<wgtMODBUSMasterSlaveTypes> types;
};

TEST_F(ModbusSlaveTypes, ListShowsTheTypesThatReadAndRemovesTheFileATypeCameFrom)
{
    // "zirudu" is stored in old-name.xml on purpose, so file name and type name differ and a
    // delete built from the type name would show up below. notes.txt does not parse as a type and
    // must be left out without stopping the others.
    list({{"bigfloats.xml", typeFile("bigfloats", "Big floats gauge")},
          {"old-name.xml", typeFile("zirudu", "Zirudu gauge")},
          {"notes.txt", "not a slave type"}});
    EXPECT_EQ(names(), (QStringList{"bigfloats", "zirudu"}));
    EXPECT_EQ(tree()->topLevelItem(1)->text(1), QStringLiteral("Zirudu gauge"));
    // "slavetypes/../escape.xml" resolves to this path, one level above the directory the type
    // files belong in.
    EXPECT_FALSE(QFile::exists(dir.path() + QStringLiteral("/SN_1234/escape.xml")));

    {
        UserPrompt::Script script;
        // Answering No must send neither the delete nor the reload. The row selected here stays
        // selected, which is why the second click further down needs no new selection.
        script.answer(UserPrompt::Kind::Question, QStringLiteral("Delete Slave Type?"), int(QMessageBox::No));
        tree()->topLevelItem(1)->setSelected(true);
        const size_t from = unit.received.size();
        types->findChild<QPushButton *>(QStringLiteral("btnRemoveSlaveType"))->click();
        // Gives anything the click may have sent the chance to reach the unit before the counts
        // are read; a zero taken too early would prove nothing.
        sync();
        EXPECT_EQ(unit.count(MESSAGE_FILE_DELETE), 0);
        EXPECT_EQ(unit.count(MESSAGE_MODBUSMASTER_RELOAD_SLAVE_TYPES), 0);
        (void)from;
    }
    UserPrompt::Script script;
    script.answer(UserPrompt::Kind::Question, QStringLiteral("Delete Slave Type?"), int(QMessageBox::Yes));
    // Remembers how much the unit had received, so that the commands read back start with this
    // click.
    const size_t from = unit.received.size();
    types->findChild<QPushButton *>(QStringLiteral("btnRemoveSlaveType"))->click();
    sync();
    EXPECT_EQ(script.asked(UserPrompt::Kind::Question).value(0).text,
              QStringLiteral("Delete slave type \"zirudu\"? This action is not reversible."));
    // Other traffic may arrive in between, so just these two commands are kept, in order. The
    // delete must come before the reload, or the unit would reload its types while the file is
    // still there.
    std::vector<int> sent;
    for (int command : unit.commands(from))
        if (command == MESSAGE_FILE_DELETE || command == MESSAGE_MODBUSMASTER_RELOAD_SLAVE_TYPES)
            sent.push_back(command);
    EXPECT_EQ(sent, (std::vector<int>{MESSAGE_FILE_DELETE, MESSAGE_MODBUSMASTER_RELOAD_SLAVE_TYPES}));
    // The path is built from the file the type was read from, old-name.xml, and not from the name
    // "zirudu".
    EXPECT_EQ(QString::fromLatin1(unit.last(MESSAGE_FILE_DELETE)->parameterAsString(0)),
              QStringLiteral("/root/config/slavetypes/old-name.xml"));
    // The row and the model entry both go without the test supplying a new directory, so the
    // widget updates itself after the delete.
    EXPECT_EQ(names(), QStringList{"bigfloats"});
    EXPECT_EQ(types->slaveTypes.size(), 1);
}

// Opened before the unit gave its serial number (a slow link), the list asks for the unit's
// slave types once the number comes, instead of staying empty.
TEST_F(ModbusSlaveTypes, AListOpenedBeforeTheUnitNamedItselfAsksOnceTheNameComes)
{
    // Built by hand because list() would announce the unit first, and this test needs the opposite
    // order. A negative directoryJob() means that no request is running.
    types = std::make_unique<wgtMODBUSMasterSlaveTypes>();
    types->setConnection(connection.get());
    EXPECT_LT(types->directoryJob(), 0);
    version("V3.32");
    EXPECT_GE(types->directoryJob(), 0) << "the list never asked for the unit's slave types";
    // An unchanged job id is the proof that the repeated system information started no second
    // request.
    const int job = types->directoryJob();
    version("V3.32");
    EXPECT_EQ(types->directoryJob(), job) << "a second system information asked again";
}

TEST_F(ModbusSlaveTypes, CopyOpensTheEditorOnARenamedCopyAndCancelKeepsTheList)
{
    list({{"bigfloats.xml", typeFile("bigfloats", "Big floats gauge", "int takeReadings() { return 1; }")}});
    QString title;
    QString name;
    // Starts as true so that the later EXPECT_FALSE can pass only if the timer callback really
    // reached the dialog and read the field.
    bool nameEditable = true;
    // The copy button opens a modal dialog and its click() does not return until that dialog
    // closes. The timer fires inside the dialog's own event loop, where the fields can be read and
    // Cancel pressed. It must be started before the click, since code after the click would run
    // too late.
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        auto *dialog = qobject_cast<WidgetDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        // Stopped before anything else, so the callback does not run a second time while the
        // dialog is closing. The values are copied into locals because the dialog need not outlive
        // the click.
        watcher.stop();
        title = dialog->windowTitle();
        auto *field = dialog->findChild<QLineEdit *>(QStringLiteral("txtName"));
        name = field->text();
        nameEditable = field->isEnabled();
        dialog->findChild<QPushButton *>(QStringLiteral("btnCancel"))->click();
    });
    watcher.start(5);
    types->findChild<QPushButton *>(QStringLiteral("btnCopySlaveType"))->click();
    EXPECT_EQ(title, QStringLiteral("Add MODBUS Slave Type"));
    EXPECT_EQ(name, QStringLiteral("COPY OF bigfloats"));
    EXPECT_FALSE(nameEditable);
    EXPECT_EQ(names(), QStringList{"bigfloats"});
}

// Fixture for the editor. The base SetUp runs first, then the unit names itself, and the editor is
// built last, because a save writes below the SN_1234 directory that belongs to the unit's serial
// number.
class ModbusSlaveTypeEditor : public CardPageTest
{
protected:
    void SetUp() override
    {
        CardPageTest::SetUp();
        version("V3.32");
        editor = std::make_unique<wgtMODBUSMasterSlaveTypeConfigure>(connection.get());
    }
    // Finds a child by object name and type. The result is null if either does not match, so
    // renaming a widget in the form breaks these tests at the point of use.
    template <typename W> W *child(const char *name) { return editor->findChild<W *>(QLatin1String(name)); }
    std::unique_ptr<wgtMODBUSMasterSlaveTypeConfigure> editor;
};

TEST_F(ModbusSlaveTypeEditor, SaveRefusesBadFieldsBeforeAnythingIsWritten)
{
    // Each row has one bad field and expects the title of that field's check. Blanks count as
    // empty, a hyphen is not allowed in a name, and both a negative and a non-numeric count give
    // the same title. The script is empty throughout, so these checks must run before the script
    // test, which would otherwise report a missing takeReadings().
    const struct {
        const char *name;
        const char *description;
        const char *count;
        const char *title;
    } cases[] = {
        {"  ", "d", "0", "Missing Name"},
        {"big-floats", "d", "0", "Bad Name"},
        {"bigfloats", " ", "0", "Missing Description"},
        {"bigfloats", "d", "-1", "Bad Max Gauge Count"},
        {"bigfloats", "d", "two", "Bad Max Gauge Count"},
    };
    for (const auto &c : cases) {
        child<QLineEdit>("txtName")->setText(QLatin1String(c.name));
        child<QLineEdit>("txtDescription")->setText(QLatin1String(c.description));
        child<QLineEdit>("txtMaxGaugeCount")->setText(QLatin1String(c.count));
        // A new prompt script per case makes value(0) the prompt of this case. If no prompt came,
        // value(0) yields an empty default and the comparison fails instead of crashing.
        UserPrompt::Script script;
        child<QPushButton>("btnSave")->click();
        EXPECT_EQ(script.asked(UserPrompt::Kind::Critical).value(0).title, QLatin1String(c.title)) << c.name;
        EXPECT_EQ(editor->uploadId(), -1);
    }
    // Not even the staging directory may exist, which shows that the refusals come before any file
    // is written.
    EXPECT_FALSE(QDir(dir.path() + QStringLiteral("/SN_1234/slavetypes")).exists());
}

TEST_F(ModbusSlaveTypeEditor, CheckedCapabilitiesAddTheirStubOnce)
{
    auto *script = child<QPlainTextEdit>("pteScript");
    // The capability's function name occurs only in a comment here, yet no stub is added: the
    // check looks for the text and does not parse the script.
    script->setPlainText(QStringLiteral("// setAddress is done elsewhere"));
    child<QCheckBox>("chkCanSetAddress")->setChecked(true);
    EXPECT_EQ(script->toPlainText(), QStringLiteral("// setAddress is done elsewhere"));
    script->clear();
    child<QCheckBox>("chkHasGlobalAddress")->setChecked(true);
    EXPECT_EQ(script->toPlainText(), QStringLiteral("\n\nint GLOBAL_ADDRESS = 253;\n"));
    // Unchecking leaves the stub in the script, and checking again finds GLOBAL_ADDRESS already
    // there, so the text stays the same and edits to the stub are not lost.
    child<QCheckBox>("chkHasGlobalAddress")->setChecked(false);
    child<QCheckBox>("chkHasGlobalAddress")->setChecked(true);
    EXPECT_EQ(script->toPlainText(), QStringLiteral("\n\nint GLOBAL_ADDRESS = 253;\n"));

    // A loaded type that claims a capability its script lacks gets the stub.
    MODBUSMasterSlaveType type;
    type.setName(QStringLiteral("bigfloats"));
    type.setScript(QStringLiteral("int x;"));
    type.setFlag(MODBUSMasterSlaveType::CanReadLineData, true);
    type.setEndianMode(5);
    // A second editor on the same connection, so that the type is loaded into fresh controls
    // without the boxes and script from above.
    wgtMODBUSMasterSlaveTypeConfigure loaded(connection.get());
    loaded.setSlaveType(&type);
    EXPECT_TRUE(loaded.findChild<QPlainTextEdit *>(QStringLiteral("pteScript"))
                    ->toPlainText()
                    .contains(QStringLiteral("bool readLineData()")));
    EXPECT_EQ(loaded.findChild<QComboBox *>(QStringLiteral("cmbEndianMode"))->currentIndex(), 5);
    EXPECT_FALSE(loaded.findChild<QLineEdit *>(QStringLiteral("txtName"))->isEnabled());
}

TEST_F(ModbusSlaveTypeEditor, TheTypeTakesTheEditsOnlyOnceTheUploadSucceeded)
{
    child<QLineEdit>("txtName")->setText(QStringLiteral("bigfloats"));
    child<QLineEdit>("txtDescription")->setText(QStringLiteral("Big floats gauge"));
    child<QLineEdit>("txtMaxGaugeCount")->setText(QStringLiteral("2"));
    // The save runs the script test too, so a working takeReadings() is needed to get as far as
    // the upload.
    child<QPlainTextEdit>("pteScript")->setPlainText(QStringLiteral("int takeReadings() { return 1; }"));
    QSignalSpy closed(editor.get(), &wgtMODBUSMasterSlaveTypeConfigure::closed);
    child<QPushButton>("btnSave")->click();
    ASSERT_GE(editor->uploadId(), 0);
    const QString local = dir.path() + QStringLiteral("/SN_1234/slavetypes/bigfloats.xml");
    MODBUSMasterSlaveType written;
    // Save writes the local file first and then starts the upload. Loading it back shows what
    // would reach the unit, while the editor's own type is still empty.
    ASSERT_TRUE(written.load(local));
    EXPECT_EQ(written.maxGaugeCount(), 2);
    EXPECT_TRUE(editor->slaveType->name().isEmpty());

    // The prompt script must exist before fileFailed() is called, since that call raises the error
    // prompt. A failed upload leaves the type untouched and the editor open, so the user can try
    // again.
    UserPrompt::Script script;
    editor->fileFailed(editor->uploadId());
    EXPECT_EQ(script.asked(UserPrompt::Kind::Critical).value(0).text,
              QStringLiteral("Saving the slave type on the Strovik Lite has failed!"));
    EXPECT_TRUE(editor->slaveType->name().isEmpty());
    EXPECT_EQ(closed.count(), 0);

    // The callbacks are matched by transfer id. One with a different id must not trigger the
    // reload, the close or the taking over of the edits.
    editor->fileSuccess(editor->uploadId() + 1); // another transfer
    sync();
    EXPECT_EQ(unit.count(MESSAGE_MODBUSMASTER_RELOAD_SLAVE_TYPES), 0);
    editor->fileSuccess(editor->uploadId());
    sync();
    EXPECT_EQ(unit.count(MESSAGE_MODBUSMASTER_RELOAD_SLAVE_TYPES), 1);
    EXPECT_EQ(closed.count(), 1);
    EXPECT_EQ(editor->slaveType->name(), QStringLiteral("bigfloats"));
    EXPECT_EQ(editor->slaveType->maxGaugeCount(), 2);
}

TEST_F(ModbusSlaveTypeEditor, TheRegisterMapIsEditedInItsDialogAndSavedWithTheType)
{
    MODBUSMasterSlaveType type;
    type.setName(QStringLiteral("bigfloats"));
    type.setDescription(QStringLiteral("Big floats gauge"));
    type.setScript(QStringLiteral("int takeReadings() { return 1; }"));
    auto *first = new MODBUSRegister;
    first->name = QStringLiteral("P1");
    // A Float32 fills two 16-bit registers, hence 40001 to 40002.
    first->start = 40001;
    first->end = 40002;
    first->regClass = MODBUSRegister::Holding;
    first->type = MODBUSRegister::Float32;
    type.map().addRegister(first);
    editor->setSlaveType(&type);
    EXPECT_EQ(child<QLabel>("lblMODBUSRegisterCount")->text(), QStringLiteral("1 registers defined"));

    QStringList shown;
    // One step per modal dialog, run in order while the click on btnConfigureMap is still blocked:
    // the map, the Add Register dialog on top of it, then the map again once that is saved.
    DesktopTest::ModalSteps steps(
        {[&](QDialog *dialog) {
             shown << dialog->findChild<QTreeWidget *>(QStringLiteral("treeRegisters"))
                          ->topLevelItem(0)
                          ->text(3);
             dialog->resize(1024, 500);
             DesktopTest::saveGrab(dialog, QStringLiteral("modbus_slave_type_map"));
             // Clicking directly would open the next dialog inside this step and keep it from
             // returning. The zero timer delays the click until the step is over, so the second
             // step can handle the new dialog.
             QTimer::singleShot(0, dialog->findChild<QPushButton *>(QStringLiteral("btnAddRegister")),
                                &QPushButton::click);
         },
         [](QDialog *dialog) {
             dialog->findChild<QLineEdit *>(QStringLiteral("txtRegisterNumber"))
                 ->setText(QStringLiteral("40003"));
             dialog->findChild<QLineEdit *>(QStringLiteral("txtName"))->setText(QStringLiteral("P2"));
             dialog->findChild<QComboBox *>(QStringLiteral("cmbClass"))->setCurrentIndex(3);
             dialog->findChild<QComboBox *>(QStringLiteral("cmbValueType"))->setCurrentIndex(2);
             dialog->findChild<QPushButton *>(QStringLiteral("btnSave"))->click();
         },
         [](QDialog *dialog) { dialog->close(); }});
    child<QPushButton>("btnConfigureMap")->click();
    EXPECT_EQ(steps.titles,
              (QStringList{"Slave Type MODBUS Registers", "Add Register", "Slave Type MODBUS Registers"}));
    EXPECT_EQ(shown, QStringList{"P1"});
    // The label already counts the new register although the type still holds one. The map being
    // edited and the type's map are separate until the upload succeeds.
    EXPECT_EQ(child<QLabel>("lblMODBUSRegisterCount")->text(), QStringLiteral("2 registers defined"));
    // The map widget must not stay behind as a child of the editor after its dialog has closed.
    EXPECT_TRUE(editor->findChildren<wgtMODBUSMap *>().isEmpty());
    // The type takes the map with the other edits, once the unit has it.
    EXPECT_EQ(editor->slaveType->map().registers().size(), 1);
    UserPrompt::Script script;
    child<QPushButton>("btnSave")->click();
    EXPECT_TRUE(script.asked().isEmpty());
    ASSERT_GE(editor->uploadId(), 0);
    MODBUSMasterSlaveType written;
    ASSERT_TRUE(written.load(dir.path() + QStringLiteral("/SN_1234/slavetypes/bigfloats.xml")));
    ASSERT_EQ(written.map().registers().size(), 2);
    // The map is keyed by start register, so the new entry is found under 40003. Index 2 of the
    // value type box is expected to be stored as Float32.
    EXPECT_EQ(written.map().registers().value(40003)->name, QStringLiteral("P2"));
    EXPECT_EQ(written.map().registers().value(40003)->type, MODBUSRegister::Float32);
    editor->fileSuccess(editor->uploadId());
    EXPECT_EQ(editor->slaveType->map().registers().size(), 2);
}

TEST_F(ModbusSlaveTypeEditor, ScriptTestsColourTheBoxesAndGuardTheSave)
{
    // Name and description are filled in so that the save passes the field checks and reaches the
    // script test. The script is still empty at that point.
    child<QLineEdit>("txtName")->setText(QStringLiteral("bigfloats"));
    child<QLineEdit>("txtDescription")->setText(QStringLiteral("Big floats gauge"));
    auto *script = child<QPlainTextEdit>("pteScript");
    auto *status = child<QLabel>("lblStatus");
    {
        UserPrompt::Script prompts;
        child<QPushButton>("btnSave")->click();
        EXPECT_EQ(prompts.asked(UserPrompt::Kind::Critical).value(0).title,
                  QStringLiteral("Required Function Missing"));
        EXPECT_EQ(prompts.asked(UserPrompt::Kind::Critical).value(0).text,
                  QStringLiteral("The \"takeReadings()\" function is missing or does not work."));
        EXPECT_EQ(editor->uploadId(), -1);
    }
    script->setPlainText(QStringLiteral("int takeReadings() { return 1; }"));
    auto *setAddress = child<QCheckBox>("chkCanSetAddress");
    setAddress->setChecked(true); // adds the stub
    // Called directly instead of waiting for the periodic run, so the colours are settled when
    // they are checked.
    editor->onTimer();
    EXPECT_TRUE(status->text().startsWith(QStringLiteral("Status: OK, "))) << status->text().toStdString();
    EXPECT_TRUE(setAddress->styleSheet().isEmpty());
    // Replacing the whole text drops the stub while the box stays checked, which is the mismatch
    // that the red background reports.
    script->setPlainText(QStringLiteral("int takeReadings() { return 1; }"));
    editor->onTimer();
    EXPECT_EQ(setAddress->styleSheet(), QStringLiteral("background: red"));
    {
        // takeReadings() works now, so the title changes from "Required Function Missing" to the
        // one used for a checked capability.
        UserPrompt::Script prompts;
        child<QPushButton>("btnSave")->click();
        EXPECT_EQ(prompts.asked(UserPrompt::Kind::Critical).value(0).title,
                  QStringLiteral("Function Missing"));
    }
    // A script that does not compile gives no verdict on single functions, so the boxes keep their
    // last colour and only the status label reports the error.
    script->setPlainText(QStringLiteral("int takeReadings( {"));
    editor->onTimer();
    EXPECT_TRUE(status->text().startsWith(QStringLiteral("Status: COMPILE ERROR, ")))
        << status->text().toStdString();
    EXPECT_EQ(status->styleSheet(), QStringLiteral("background: red"));
    EXPECT_EQ(setAddress->styleSheet(), QStringLiteral("background: red")); // kept
}

TEST_F(ModbusSlaveTypeEditor, ScriptHelpListsTheScriptEnvironment)
{
    QFile page(QStringLiteral(":/modbus-script-help.html"));
    ASSERT_TRUE(page.open(QIODevice::ReadOnly));
    const QByteArray html = page.readAll();
    EXPECT_TRUE(html.contains("<h1>MODBUS Scripting Help</h1>\r\n"));
    EXPECT_TRUE(html.contains("int GLOBAL_ADDRESS = &lt;value&gt;"));
    EXPECT_TRUE(html.contains("int INT_RESULT;"));
    EXPECT_TRUE(html.contains("int modbusReadFloat(int reg, float* value);"));
    EXPECT_FALSE(html.contains("RAW_PRESSURE"));
    // Equal counts mean that no line feed stands without its carriage return, so the page uses
    // CRLF throughout.
    EXPECT_EQ(html.count("\n"), html.count("\r\n"));
    child<QPushButton>("btnScriptHelp")->click();
    auto *browser = editor->findChild<QTextBrowser *>(QStringLiteral("textBrowser"));
    ASSERT_NE(browser, nullptr);
    EXPECT_TRUE(browser->toPlainText().contains(QStringLiteral("// global MODBUS address for the slave")));
    browser->window()->resize(729, 684);
    DesktopTest::saveGrab(browser->window(), QStringLiteral("modbus_script_help"));
}
