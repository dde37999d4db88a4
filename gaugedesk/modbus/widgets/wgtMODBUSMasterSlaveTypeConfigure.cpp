// The slave type editor.
#include "wgtMODBUSMasterSlaveTypeConfigure.h"

#include "DeskHost.h"
#include "DeskLog.h"
#include "MODBUSMap.h"
#include "MODBUSMasterForms.h"
#include "MODBUSMasterSlaveType.h"
#include "SCADAConnection.h"
#include "SlaveTypeScriptTest.h"
#include "StagedFile.h"
#include "UserPrompt.h"
#include "WidgetDialog.h"
#include "dlgMODBUSMasterSlaveTypeHelp.h"
#include "wgtDynamicSettings.h"
#include "wgtMODBUSMap.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTimer>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

using Flag = MODBUSMasterSlaveType::Flag;

namespace
{
// The script folder is remembered by the host under its own key, apart from the folders of other
// file kinds.
const QString ScriptKind = QStringLiteral("MODBUSScript");
const QString ScriptFilter = QStringLiteral("MODBUS script files (*.MODBUSScript)");

QString scriptFolder()
{
    // Without a host the script dialogs start in the process's current directory.
    return deskHost() ? deskHost()->saveDir(ScriptKind) : QDir::currentPath();
}

QFileDialog::Options dialogOptions()
{
    return deskHost() ? QFileDialog::Options(deskHost()->fileDialogOptions()) : QFileDialog::Options();
}
} // namespace

// A capability box: its flag, text, the name the script must hold and the stub added when not.
struct wgtMODBUSMasterSlaveTypeConfigure::Capability {
    // Doubles as the index into m_boxes, so it must lie below MODBUSMasterSlaveType::FlagCount.
    Flag flag;
    // Ties the box to its on_..._stateChanged() slot and to the findChild() lookups made with the
    // names in SlaveTypeScriptTest::Capabilities; a changed name has to be changed in all of these
    // places.
    const char *objectName;
    const char *text;
    // Null for a capability that needs nothing in the script; addStub() then skips the row and
    // does not read the stub.
    const char *lookedFor;
    const char *stub;
    // Cell in the capability grid; two rows with the same pair would put their boxes on top of
    // each other.
    int row;
    int column;
};

// The stubs give the script a definition to fill in. Most return false until that is done, while
// the two naming stubs return a usable text at once: gauge index 3 gives "gauge03" and address 12
// gives "adr12". A new flag needs a row here, because setSlaveType() and formType() use its box
// without a null check.
const wgtMODBUSMasterSlaveTypeConfigure::Capability wgtMODBUSMasterSlaveTypeConfigure::Capabilities[] = {
    {Flag::CanSetAddress, "chkCanSetAddress", "Can set address", "setAddress",
     "\n\nbool setAddress(int address)\n{\n\treturn false;\n}\n", 0, 0},
    {Flag::CanReadAddress, "chkCanReadAddress", "Can read address", "getAddress",
     "\n\nbool getAddress()\n{\n\tADDRESS = 0;\n\treturn false;\n}\n", 1, 0},
    {Flag::CanSetCalibration, "chkCanSetCalibration", "Can set calibration", "setCalibration",
     "\n\nbool setCalibration()\n{\n\treturn false;\n}\n", 0, 1},
    {Flag::CanReadCalibration, "chkCanReadCalibration", "Can read calibration", "readCalibration",
     "\n\nbool readCalibration()\n{\n\treturn false;\n}\n", 1, 1},
    {Flag::SlaveDoesCalibration, "chkSlaveDoesCalibration", "Slave does calibration", nullptr, nullptr, 2, 0},
    {Flag::CanSetLineVoltage, "chkCanSetLineVoltage", "Can set line voltage", "setLineVoltage",
     "\n\nbool setLineVoltage(float voltage)\n{\n\treturn false;\n}\n", 0, 2},
    {Flag::CanReadLineData, "chkCanReadLineData", "Can read line data", "readLineData",
     "\n\nbool readLineData()\n{\n\tLINE_VOLTAGE = 0.0;\n\tLINE_CURRENT = 0.0;\n\n\treturn false;\n}\n", 1,
     2},
    {Flag::HasGlobalAddress, "chkHasGlobalAddress", "Has global address", "GLOBAL_ADDRESS",
     "\n\nint GLOBAL_ADDRESS = 253;\n", 0, 3},
    {Flag::HasNewGaugeNameFunction, "chkHasNewGaugeNameFunction", "Has new gauge name function",
     "newGaugeName",
     "\n\nbool newGaugeName(int address, int gaugeIndex, char* name)\n{\n\tsprintf(name, \"gauge%02d\", "
     "gaugeIndex);\n\treturn true;\n}\n",
     2, 1},
    {Flag::CanReadSerialNumber, "chkCanReadSerialNumber", "Can read serial number", "getSerialNumber",
     "\n\nbool getSerialNumber(int address, char* serial)\n{\n\tsprintf(serial, \"adr%d\", "
     "address);\n\treturn "
     "true;\n}\n",
     1, 3},
};

// The position in the list is the stored endian mode, so entries must not be reordered. The three
// digits are the index in binary, 1 meaning little endian: the left one stands for registers, the
// middle one for ints, the right one for floats. Index 3 is 011, registers big with ints and
// floats little.
QStringList wgtMODBUSMasterSlaveTypeConfigure::endianModeTexts()
{
    return {QStringLiteral("000 - All big endian (second most common)"),
            QStringLiteral("001 - Registers & ints big, floats little"),
            QStringLiteral("010 - Registers & floats big, ints little"),
            QStringLiteral("011 - Registers big, ints & floats little (default)"),
            QStringLiteral("100 - Registers little, ints & floats big"),
            QStringLiteral("101 - Registers & floats little, ints big"),
            QStringLiteral("110 - Registers & ints little, floats big"),
            QStringLiteral("111 - All little endian")};
}

wgtMODBUSMasterSlaveTypeConfigure::wgtMODBUSMasterSlaveTypeConfigure(SCADAConnection *connection,
                                                                     QWidget *parent)
    : QWidget(parent), m_connection(connection)
{
    setObjectName(QStringLiteral("wgtMODBUSMasterSlaveTypeConfigure"));
    setWindowTitle(QStringLiteral("Form"));
    // The form works on its own type and its own register map, both released in the destructor.
    // Edits to the map stay in m_map until a save, so the type does not see them before.
    slaveType = new MODBUSMasterSlaveType;
    m_map = new MODBUSMap;
    auto named = [](auto *widget, const char *name) {
        widget->setObjectName(QLatin1String(name));
        return widget;
    };
    auto *layout = new QVBoxLayout(this);
    auto *grid = new QGridLayout;
    auto label = [&](const char *text, int row) {
        grid->addWidget(new QLabel(QLatin1String(text), this), row, 0);
    };
    label("Slave type name", 0);
    m_name = named(new QLineEdit(this), "txtName");
    grid->addWidget(m_name, 0, 1);
    label("Description", 1);
    m_description = named(new QLineEdit(this), "txtDescription");
    grid->addWidget(m_description, 1, 1);
    label("Max gauge count", 2);
    m_maxGauges = named(new QLineEdit(QStringLiteral("0"), this), "txtMaxGaugeCount");
    grid->addWidget(m_maxGauges, 2, 1);
    label("Endian mode", 3);
    m_endian = named(new QComboBox(this), "cmbEndianMode");
    m_endian->addItems(endianModeTexts());
    m_endian->setCurrentIndex(MODBUSMasterSlaveType::DefaultEndianMode);
    grid->addWidget(m_endian, 3, 1);
    auto *mapRow = new QHBoxLayout;
    m_registerCount =
        named(new QLabel(QStringLiteral("0 registers defined"), this), "lblMODBUSRegisterCount");
    auto *configureMap =
        named(new QPushButton(QStringLiteral("Configure register map"), this), "btnConfigureMap");
    mapRow->addWidget(m_registerCount);
    mapRow->addWidget(configureMap);
    mapRow->addStretch(1);
    grid->addLayout(mapRow, 4, 1);
    grid->setColumnStretch(1, 1);
    layout->addLayout(grid);

    auto *settingsGroup = new QGroupBox(QStringLiteral("Settings"), this);
    auto *settingsLayout = new QVBoxLayout(settingsGroup);
    m_settings = named(new wgtDynamicSettings(settingsGroup), "widgetDynamicSettings");
    m_settings->editable = true;
    m_settings->setMinimumHeight(100);
    // Starts with an empty definition; setSlaveType() puts in the real one when an existing type
    // is opened.
    m_settings->setSettings(QString(), QByteArray(), false);
    settingsLayout->addWidget(m_settings);
    layout->addWidget(settingsGroup);

    auto *capabilities = new QGroupBox(QStringLiteral("Capabilities"), this);
    auto *boxes = new QGridLayout(capabilities);
    // Filled with nulls first so that the boxes can be stored by flag value, whatever the order of
    // the rows in Capabilities.
    for (int flag = 0; flag < MODBUSMasterSlaveType::FlagCount; ++flag)
        m_boxes.append(nullptr);
    for (const Capability &capability : Capabilities) {
        auto *check =
            named(new QCheckBox(QLatin1String(capability.text), capabilities), capability.objectName);
        boxes->addWidget(check, capability.row, capability.column);
        m_boxes[capability.flag] = check;
    }
    layout->addWidget(capabilities);

    auto *scriptRow = new QHBoxLayout;
    scriptRow->addWidget(new QLabel(QStringLiteral("Script"), this));
    scriptRow->addStretch(1);
    for (const auto &[name, text] :
         {std::pair{"btnLoadScript", "Load script"}, std::pair{"btnSaveScript", "Save script"},
          std::pair{"btnScriptHelp", "Script help"}})
        scriptRow->addWidget(named(new QPushButton(QLatin1String(text), this), name));
    layout->addLayout(scriptRow);
    m_script = named(new QPlainTextEdit(this), "pteScript");
    m_script->setLineWrapMode(QPlainTextEdit::NoWrap);
    QFont fixed(QStringLiteral("DejaVu Sans Mono"));
    fixed.setStyleHint(QFont::Monospace);
    m_script->setFont(fixed);
    layout->addWidget(m_script, 1);
    m_status = named(new QLabel(QStringLiteral("Status: <status>"), this), "lblStatus");
    // Status texts may quote script code; as plain text, something like <name> is shown literally
    // instead of being taken for markup.
    m_status->setTextFormat(Qt::PlainText);
    layout->addWidget(m_status);

    auto *uploadRow = new QHBoxLayout;
    m_uploadLabel =
        named(new QLabel(QStringLiteral("MODBUS slave type definition upload:"), this), "lblUpload");
    m_progress = named(new QProgressBar(this), "progress");
    uploadRow->addWidget(m_uploadLabel);
    uploadRow->addWidget(m_progress, 1);
    layout->addLayout(uploadRow);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(named(new QPushButton(QStringLiteral("SAVE"), this), "btnSave"));
    buttons->addWidget(named(new QPushButton(QStringLiteral("Cancel"), this), "btnCancel"));
    layout->addLayout(buttons);
    // Connects the button and check box slots by object name, so it must come after all of them
    // exist. From here on, checking a box can add a stub to the script.
    QMetaObject::connectSlotsByName(this);

    m_uploadLabel->hide();
    m_progress->hide();
    m_timer = new QTimer(this);
    m_timer->setInterval(TestPeriodMs);
    connect(m_timer, &QTimer::timeout, this, &wgtMODBUSMasterSlaveTypeConfigure::onTimer);
    // The script test repeats for as long as the form exists, so status and box colours follow the
    // typing without a button.
    m_timer->start();
}

wgtMODBUSMasterSlaveTypeConfigure::~wgtMODBUSMasterSlaveTypeConfigure()
{
    // slaveType is null after a cancel, which delete accepts.
    delete slaveType;
    delete m_pending;
    delete m_map;
}

// Returns null for a flag outside the list, as QList::value() gives a default instead of failing.
QCheckBox *wgtMODBUSMasterSlaveTypeConfigure::box(int flag) const
{
    return m_boxes.value(flag);
}

void wgtMODBUSMasterSlaveTypeConfigure::showRegisterCount()
{
    m_registerCount->setText(QStringLiteral("%1 registers defined").arg(m_map->registers().size()));
}

void wgtMODBUSMasterSlaveTypeConfigure::setSlaveType(const MODBUSMasterSlaveType *type)
{
    // After a cancel slaveType is null and the call is ignored, as it is for a null type.
    if (!type || !slaveType)
        return;
    // The caller's type is copied, so nothing done in the form reaches it.
    slaveType->copyFrom(type);
    m_map->copyFrom(slaveType->map());
    m_name->setText(slaveType->name());
    // The name is also the file name used by on_btnSave_clicked(). Changing it for an existing
    // type would write a second file and leave the first in place, so it is locked.
    m_name->setReadOnly(true);
    m_name->setEnabled(false);
    m_description->setText(slaveType->description());
    m_maxGauges->setText(QString::number(slaveType->maxGaugeCount()));
    m_endian->setCurrentIndex(slaveType->endianMode());
    // Has to come before the boxes are set: checking one calls addStub(), which searches this
    // text. With the script loaded later, stubs would go into the old text and be overwritten.
    m_script->setPlainText(slaveType->script());
    showRegisterCount();
    m_settings->setSettings(slaveType->dynamicSettingsDefinition(), QByteArray(), false);
    // The order decides in which sequence missing stubs are appended. The global address comes
    // first, so its variable is placed ahead of the functions added after it.
    const Flag order[] = {Flag::HasGlobalAddress,   Flag::CanSetAddress,      Flag::CanReadAddress,
                          Flag::CanSetCalibration,  Flag::CanReadCalibration, Flag::SlaveDoesCalibration,
                          Flag::CanSetLineVoltage,  Flag::CanReadLineData,    Flag::HasNewGaugeNameFunction,
                          Flag::CanReadSerialNumber};
    // A box whose state does not change emits no signal, so stubs are added just for boxes that
    // become checked here, and only if the script lacks the name.
    for (Flag flag : order)
        box(flag)->setChecked(slaveType->flag(flag));
    // Tests the loaded script right away instead of showing the old status until the next timer
    // tick.
    onTimer();
}

// Acts on checking alone; unchecking leaves the script as it is, so code already written is not
// lost. The search is a plain substring match: a script holding "setAddress" anywhere gets no
// stub, and checking the box again does not add a second one.
void wgtMODBUSMasterSlaveTypeConfigure::addStub(int flag, int state)
{
    if (state != Qt::Checked)
        return;
    for (const Capability &capability : Capabilities) {
        if (capability.flag != flag || !capability.lookedFor)
            continue;
        if (!m_script->toPlainText().contains(QLatin1String(capability.lookedFor)))
            m_script->setPlainText(m_script->toPlainText() + QLatin1String(capability.stub));
    }
}

// This slot and the ones below are bound by name in the constructor and differ in the flag they
// pass. "Slave does calibration" has none, since it has no stub to add.
void wgtMODBUSMasterSlaveTypeConfigure::on_chkCanSetAddress_stateChanged(int state)
{
    addStub(Flag::CanSetAddress, state);
}

void wgtMODBUSMasterSlaveTypeConfigure::on_chkCanSetCalibration_stateChanged(int state)
{
    addStub(Flag::CanSetCalibration, state);
}

void wgtMODBUSMasterSlaveTypeConfigure::on_chkCanSetLineVoltage_stateChanged(int state)
{
    addStub(Flag::CanSetLineVoltage, state);
}

void wgtMODBUSMasterSlaveTypeConfigure::on_chkHasGlobalAddress_stateChanged(int state)
{
    addStub(Flag::HasGlobalAddress, state);
}

void wgtMODBUSMasterSlaveTypeConfigure::on_chkCanReadAddress_stateChanged(int state)
{
    addStub(Flag::CanReadAddress, state);
}

void wgtMODBUSMasterSlaveTypeConfigure::on_chkCanReadCalibration_stateChanged(int state)
{
    addStub(Flag::CanReadCalibration, state);
}

void wgtMODBUSMasterSlaveTypeConfigure::on_chkCanReadLineData_stateChanged(int state)
{
    addStub(Flag::CanReadLineData, state);
}

void wgtMODBUSMasterSlaveTypeConfigure::on_chkHasNewGaugeNameFunction_stateChanged(int state)
{
    addStub(Flag::HasNewGaugeNameFunction, state);
}

void wgtMODBUSMasterSlaveTypeConfigure::on_chkCanReadSerialNumber_stateChanged(int state)
{
    addStub(Flag::CanReadSerialNumber, state);
}

// The result follows the order of SlaveTypeScriptTest::Capabilities, not the flag values. A box
// that cannot be found counts as unchecked but still takes its place, so later entries keep their
// index.
QList<bool> wgtMODBUSMasterSlaveTypeConfigure::checkedCapabilities() const
{
    QList<bool> checked;
    for (const SlaveTypeScriptTest::Capability &capability : SlaveTypeScriptTest::Capabilities) {
        const QCheckBox *check = findChild<QCheckBox *>(QLatin1String(capability.checkBox));
        checked << (check && check->isChecked());
    }
    return checked;
}

void wgtMODBUSMasterSlaveTypeConfigure::showStatus(const SlaveTypeScriptTest::Result &result)
{
    m_status->setText(SlaveTypeScriptTest::statusText(result));
    m_status->setStyleSheet(SlaveTypeScriptTest::statusStyle(result));
}

// Tests the text as it stands in the form, saved or not, together with the settings definition and
// the checked boxes. It changes the status line and box colours only.
void wgtMODBUSMasterSlaveTypeConfigure::onTimer()
{
    const SlaveTypeScriptTest::Periodic periodic = SlaveTypeScriptTest::periodicTest(
        m_script->toPlainText(), m_settings->definition(), checkedCapabilities());
    showStatus(periodic.result);
    // Bounded by both lengths, so a result with fewer entries than there are capabilities is not
    // read past its end.
    for (int i = 0; i < SlaveTypeScriptTest::CapabilityCount && i < periodic.boxes.size(); ++i) {
        QCheckBox *check =
            findChild<QCheckBox *>(QLatin1String(SlaveTypeScriptTest::Capabilities[i].checkBox));
        // A negative entry leaves the box's colour as it was, 1 paints it red and 0 clears the
        // colour again.
        if (check && periodic.boxes[i] >= 0)
            check->setStyleSheet(periodic.boxes[i] == 1 ? QStringLiteral("background: red") : QString());
    }
}

// Runs the current script with an extra snippet, shows the outcome in the status line and returns
// whether it passed. Unlike onTimer() it leaves the box colours alone.
bool wgtMODBUSMasterSlaveTypeConfigure::testScript(const QString &snippet)
{
    SlaveTypeScriptTest::Result result;
    const bool ok =
        SlaveTypeScriptTest::testScript(m_script->toPlainText(), m_settings->definition(), snippet, &result);
    showStatus(result);
    return ok;
}

void wgtMODBUSMasterSlaveTypeConfigure::on_btnLoadScript_clicked()
{
    const QString chosen = UserPrompt::openFileName(this, QStringLiteral("Select Script File"),
                                                    scriptFolder(), ScriptFilter, nullptr, dialogOptions());
    // A cancelled dialog keeps the present script, and so does a failed open, because the text is
    // replaced only after the file has been opened.
    if (chosen.isEmpty())
        return;
    QFile file(chosen);
    if (!file.open(QIODevice::ReadOnly)) {
        fail(QStringLiteral("Open Failed"), QStringLiteral("Failed to open the specified script file!"));
        return;
    }
    m_script->setPlainText(QString::fromLatin1(file.readAll()));
}

void wgtMODBUSMasterSlaveTypeConfigure::on_btnSaveScript_clicked()
{
    const QString chosen = UserPrompt::saveFileName(this, QStringLiteral("Save Script File"), scriptFolder(),
                                                    ScriptFilter, nullptr, dialogOptions());
    if (chosen.isEmpty())
        return;
    if (!StagedFile::writeAll(chosen, m_script->toPlainText().toUtf8())) {
        fail(QStringLiteral("Save Failed"), QStringLiteral("Failed to save the script file!"));
        return;
    }
    UserPrompt::information(this, QStringLiteral("Script File Saved"),
                            QStringLiteral("The script file has been saved."));
}

void wgtMODBUSMasterSlaveTypeConfigure::on_btnScriptHelp_clicked()
{
    // The earlier help window is removed first, so repeated clicks leave one open instead of
    // piling them up. The new one belongs to this form and goes with it.
    delete m_help;
    m_help = new dlgMODBUSMasterSlaveTypeHelp(this);
    m_help->show();
}

void wgtMODBUSMasterSlaveTypeConfigure::on_btnConfigureMap_clicked()
{
    if (!slaveType)
        return;
    // The editor works on a copy of m_map. It is held by a QPointer because exec() runs an event
    // loop in which the editor may be destroyed; the test after the dialog relies on that.
    QPointer<wgtMODBUSMap> editor = new wgtMODBUSMap(this);
    editor->map->copyFrom(*m_map);
    QPointer<WidgetDialog> dialog =
        new WidgetDialog(this, QStringLiteral("Slave Type MODBUS Registers"), editor, 1024, 800);
    // The editor's map is read after the dialog has been deleted, so the dialog must not take the
    // editor with it.
    dialog->setKeepWidget();
    editor->refreshRegisters();
    dialog->exec();
    delete dialog;
    // However the dialog closed, the form keeps what the editor holds; the type takes it once
    // the unit has it.
    if (editor)
        m_map->copyFrom(*editor->map);
    showRegisterCount();
    delete editor;
}

void wgtMODBUSMasterSlaveTypeConfigure::fail(const QString &title, const QString &text)
{
    UserPrompt::critical(this, title, text);
}

// All checks come before the first setter, so a false return leaves the given type untouched. Each
// failure is reported here, one at a time, and the caller only has to discard its copy.
bool wgtMODBUSMasterSlaveTypeConfigure::formType(MODBUSMasterSlaveType *type)
{
    // Trimmed before the test: a name of blanks alone counts as missing, and outer blanks do not
    // get into the file name.
    const QString name = m_name->text().trimmed();
    if (name.isEmpty()) {
        fail(QStringLiteral("Missing Name"), QStringLiteral("The slave type must have a name!"));
        return false;
    }
    if (!MODBUSMasterForms::isPlainName(name)) {
        fail(QStringLiteral("Bad Name"),
             QStringLiteral("The name can only contain a-z, A-Z, 0-1, '_', and spaces."));
        return false;
    }
    const QString description = m_description->text().trimmed();
    if (description.isEmpty()) {
        fail(QStringLiteral("Missing Description"),
             QStringLiteral("The slave type must have a description!"));
        return false;
    }
    bool ok = false;
    // Base 10 is fixed, so "08" is read as 8 and "0x10" is refused. An empty field fails as well,
    // while 0 is accepted.
    const int count = m_maxGauges->text().trimmed().toInt(&ok, 10);
    if (!ok || count < 0) {
        fail(QStringLiteral("Bad Max Gauge Count"),
             QStringLiteral("The max gauge count must be zero or a valid positive integer."));
        return false;
    }
    type->setName(name);
    type->setDescription(description);
    type->setMaxGaugeCount(count);
    // The list index is the mode itself, which ties this line to the order of endianModeTexts().
    type->setEndianMode(m_endian->currentIndex());
    type->setScript(m_script->toPlainText());
    type->setDynamicSettingsDefinition(m_settings->definition());
    for (int flag = 0; flag < MODBUSMasterSlaveType::FlagCount; ++flag)
        type->setFlag(Flag(flag), box(flag)->isChecked());
    return true;
}

// Works in steps, each ending the save on failure: form fields, script test, local file, upload.
// The edits go into a separate copy, so slaveType stays unchanged until fileSuccess() takes them
// over.
void wgtMODBUSMasterSlaveTypeConfigure::on_btnSave_clicked()
{
    if (!slaveType || !m_connection)
        return;
    auto *pending = new MODBUSMasterSlaveType;
    pending->copyFrom(slaveType);
    // The form's own map replaces the one copied from the type, since edits made in the register
    // editor are held in m_map.
    pending->map().copyFrom(*m_map);
    if (!formType(pending)) {
        delete pending;
        return;
    }
    QString failureTitle;
    QString failureText;
    if (!SlaveTypeScriptTest::saveTest(pending->script(), pending->dynamicSettingsDefinition(),
                                       checkedCapabilities(), &failureTitle, &failureText)) {
        // Until it is handed to m_pending the copy belongs to this method, so each early return
        // has to delete it.
        delete pending;
        fail(failureTitle, failureText);
        return;
    }
    const QString unit = MODBUSMasterForms::unitFolder(m_connection);
    QString local;
    // Without a unit folder the path stays empty, and the test below then reports a failed save
    // instead of writing to some other place.
    if (!unit.isEmpty()) {
        const QString folder = unit + QStringLiteral("/slavetypes");
        QDir().mkpath(folder);
        // For a type named "Flow 2" this gives <unit folder>/slavetypes/Flow 2.xml; the upload
        // uses the same file name in the unit's slave type folder.
        local = QStringLiteral("%1/%2.xml").arg(folder, pending->name());
    }
    if (local.isEmpty() || !pending->save(local)) {
        delete pending;
        fail(QStringLiteral("Save Failed"),
             QStringLiteral("Saving the slave type to the local filesystem has failed."));
        return;
    }
    // Replaces the copy left by an earlier save. It happens only after the local file was written,
    // so a save refused before this point does not disturb the previous copy.
    delete m_pending;
    m_pending = pending;
    // Passing this and &m_uploadId links the upload to the form: the three file slots below
    // compare the id they are given with m_uploadId and ignore other transfers.
    m_connection->uploadFile(
        local, QStringLiteral("%1/%2.xml").arg(MODBUSMasterSlaveType::slaveTypeFolder(), pending->name()),
        this, &m_uploadId);
    m_progress->setValue(0);
    m_uploadLabel->show();
    m_progress->show();
}

void wgtMODBUSMasterSlaveTypeConfigure::fileProgress(int fileID, double percentComplete)
{
    // The fraction is cut off, so 99.7 shows as 99 and the bar is full only at 100.
    if (fileID == m_uploadId)
        m_progress->setValue(int(percentComplete));
}

void wgtMODBUSMasterSlaveTypeConfigure::fileFailed(int fileID)
{
    if (fileID != m_uploadId)
        return;
    // The form stays open with its contents and slaveType keeps its former state, so the user can
    // press SAVE again; the unused copy is replaced at that point.
    m_uploadLabel->hide();
    m_progress->hide();
    fail(QStringLiteral("Save Failed"),
         QStringLiteral("Saving the slave type on the %1 has failed!").arg(QStringLiteral("Strovik Lite")));
}

void wgtMODBUSMasterSlaveTypeConfigure::fileSuccess(int fileID)
{
    if (fileID != m_uploadId)
        return;
    m_uploadLabel->hide();
    m_progress->hide();
    // The edits become the type's only once the unit holds them.
    if (slaveType && m_pending)
        slaveType->copyFrom(m_pending);
    // Asks for the types to be loaded again, now that the new definition is on the unit. closed()
    // comes last, when the type is already up to date for whoever reacts to it.
    if (m_connection)
        m_connection->reloadSlaveTypes();
    emit closed();
}

void wgtMODBUSMasterSlaveTypeConfigure::on_btnCancel_clicked()
{
    // Drops the type together with the edits. The null pointer then marks the form as cancelled:
    // setSlaveType(), the map editor and the save return at once, and fileSuccess() skips its
    // copy. It must be set before closed() is emitted, so that receivers do not meet a dangling
    // pointer.
    delete slaveType;
    slaveType = nullptr;
    emit closed();
}
