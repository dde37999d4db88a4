// The register map editor.
#include "wgtMODBUSMap.h"

#include "ButtonStyles.h"
#include "DeskHost.h"
#include "DeskLog.h"
#include "MODBUSMap.h"
#include "MODBUSMapUpload.h"
#include "MODBUSMapView.h"
#include "MODBUSMasterForms.h"
#include "MODBUSMasterRequests.h"
#include "MODBUSRegisterGroup.h"
#include "MODBUSRegisterGroupCatalogue.h"
#include "SCADAConnection.h"
#include "StagedFile.h"
#include "UserPrompt.h"
#include "WidgetDialog.h"
#include "wgtMODBUSRegisterEditor.h"
#include "wgtMODBUSRegisterGroups.h"

#include <QtCore/QBuffer>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QSet>
#include <QtCore/QTimer>
#include <QtCore/QXmlStreamReader>
#include <QtCore/QXmlStreamWriter>
#include <QtGui/QColor>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTreeWidget>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <climits>

// Holds a register map in memory, shows it as a table sorted by start, and moves it between disk
// files and a unit. setConnection starts the download, the file slots follow it by id, and
// loadDownloadedMap parses the result and unlocks the buttons. An edit changes the map, then calls
// refreshRegisters to rebuild the rows and the problem list, then mapChanged, which may enable
// saving. uploadMap writes a local copy and hands it to an upload object. In poll mode the same
// table reads the ticked registers in turn instead; startPolling has to run before setConnection,
// which branches on that mode.
const QString wgtMODBUSMap::UnitMapPath = QStringLiteral("/root/config/modbus-map.xml");

namespace
{
// The order is tied to the constructor: the header labels are listed in this sequence, and the
// column count of 8 matches these values.
enum Column {
    PollColumn,
    ModeColumn,
    RegisterColumn,
    NameColumn,
    DescriptionColumn,
    TypeColumn,
    LengthColumn,
    ValueColumn
};
const QString MapTag = QStringLiteral("map");
const QString MapFilter = QStringLiteral("*.xml");
} // namespace

// Builds the form in its state without a unit: the disk, add, edit and delete buttons are usable,
// while the unit and group buttons stay hidden until setConnection shows them.
wgtMODBUSMap::wgtMODBUSMap(QWidget *parent) : QWidget(parent), map(new MODBUSMap)
{
    setObjectName(QStringLiteral("wgtMODBUSMap"));
    setWindowTitle(QStringLiteral("MODBUS"));
    // The object name given here is functional: connectSlotsByName pairs it with the
    // on_<name>_clicked slots, so renaming one side alone disconnects the button.
    auto button = [this](const char *name, const char *text) {
        auto *made = new QPushButton(QLatin1String(text), this);
        made->setObjectName(QLatin1String(name));
        made->setStyleSheet(ButtonStyles::common());
        return made;
    };
    m_back = button("btnMODBUSDisplay", "BACK");
    m_back->setStyleSheet(ButtonStyles::close());
    m_loadSettings = button("btnLoadSettings", "Load from Brevant");
    m_saveSettings = button("btnSaveSettings", "SAVE SETTINGS");
    m_saveToDisk = button("btnSaveToDisk", "Save register definitions to disk");
    m_loadFromDisk = button("btnLoadFromDisk", "Load register definitions from disk");
    m_generate = button("btnGenerate", "Generate default map");
    m_manageGroups = button("btnManageGroups", "Manage register groups");
    m_add = button("btnAddRegister", "Add register");
    m_edit = button("btnEditRegister", "Edit register");
    m_delete = button("btnDeleteRegister", "Delete register");
    m_loadSettings->setEnabled(false);
    m_saveSettings->setEnabled(false);
    m_downloadLabel = new QLabel(QStringLiteral("MODBUS map file download:"), this);
    m_downloadLabel->setObjectName(QStringLiteral("lblMapDownload"));
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("progressMap"));
    m_problemsLabel = new QLabel(this);
    m_problemsLabel->setObjectName(QStringLiteral("lblMapProblems"));
    m_problemsLabel->setWordWrap(true);
    m_problemsLabel->setStyleSheet(QStringLiteral("color: rgb(170, 0, 0);"));
    m_problemsLabel->hide();
    m_tree = new QTreeWidget(this);
    m_tree->setObjectName(QStringLiteral("treeRegisters"));
    m_tree->setAlternatingRowColors(true);
    m_tree->setRootIsDecorated(false);
    m_tree->setColumnCount(8);
    m_tree->setHeaderLabels({QStringLiteral("Poll"), QStringLiteral("Mode"), QStringLiteral("Register"),
                             QStringLiteral("Name"), QStringLiteral("Description"), QStringLiteral("Type"),
                             QStringLiteral("Length"), QStringLiteral("Value")});

    // Two lines of buttons: the whole set does not fit the dialog's width in one.
    auto *layout = new QVBoxLayout(this);
    auto *files = new QHBoxLayout;
    for (QPushButton *made : {m_back, m_saveToDisk, m_loadFromDisk})
        files->addWidget(made);
    files->addStretch(1);
    files->addWidget(m_loadSettings);
    files->addWidget(m_saveSettings);
    auto *registers = new QHBoxLayout;
    for (QPushButton *made : {m_generate, m_manageGroups, m_add, m_edit, m_delete})
        registers->addWidget(made);
    registers->addStretch(1);
    layout->addLayout(files, 1);
    layout->addLayout(registers, 1);
    layout->addWidget(m_downloadLabel, 1);
    layout->addWidget(m_progress, 1);
    layout->addWidget(m_problemsLabel, 1);
    // The large stretch against 1 for the other lines gives the table nearly all the spare height.
    layout->addWidget(m_tree, 1000);
    // Has to come after the buttons exist as named children, because it connects just the children
    // it finds at this moment.
    QMetaObject::connectSlotsByName(this);

    // These two columns serve polling; startPolling shows them again.
    m_tree->setColumnHidden(PollColumn, true);
    m_tree->setColumnHidden(ValueColumn, true);
    // The casts give the braced list a single element type, which the loop needs because the
    // widgets are of different classes.
    for (QWidget *hidden : {static_cast<QWidget *>(m_downloadLabel), static_cast<QWidget *>(m_progress),
                            static_cast<QWidget *>(m_loadSettings), static_cast<QWidget *>(m_saveSettings),
                            static_cast<QWidget *>(m_generate), static_cast<QWidget *>(m_manageGroups)})
        hidden->hide();
}

wgtMODBUSMap::~wgtMODBUSMap()
{
    delete map;
}

// The desk host's folder takes precedence over the connection's; with neither, the user's home
// folder is used.
QString wgtMODBUSMap::dataLocation() const
{
    if (deskHost())
        return deskHost()->dataLocation();
    return m_connection ? m_connection->dataLocation() : QDir::homePath();
}

// Empty when the unit has no usable folder name. Callers must test for that, as uploadMap does, or
// stop earlier, as setConnection does.
QString wgtMODBUSMap::unitMapFile() const
{
    const QString unit = MODBUSMasterForms::unitFolder(m_connection);
    return unit.isEmpty() ? QString() : unit + QStringLiteral("/modbus-map.xml");
}

// Can run more than once for the same connection, since the retry callback below calls it again.
// In poll mode it just hooks up the replies and hides the editing buttons; otherwise it locks all
// editing and starts the download. A null connection leaves the editor locked.
void wgtMODBUSMap::setConnection(SCADAConnection *connection)
{
    m_connection = connection;
    const QString unit = MODBUSMasterForms::unitFolder(connection);
    if (!unit.isEmpty())
        QDir().mkpath(unit);
    if (m_pollMode) {
        // The unique connection keeps a repeated call from delivering each reply twice.
        if (connection)
            connect(connection, &SCADAConnection::registersRead, this, &wgtMODBUSMap::handleRegistersRead,
                    Qt::UniqueConnection);
        for (QPushButton *hidden : {m_add, m_edit, m_delete, m_saveToDisk, m_loadFromDisk})
            hidden->hide();
        return;
    }
    for (QPushButton *shown : {m_loadSettings, m_saveSettings, m_generate, m_manageGroups})
        shown->show();
    // Editing waits for the unit's map.
    for (QPushButton *disabled : {m_loadSettings, m_saveSettings, m_saveToDisk, m_loadFromDisk, m_generate,
                                  m_manageGroups, m_add, m_edit, m_delete})
        disabled->setEnabled(false);
    if (!connection)
        return;
    connect(connection, &SCADAConnection::modbusRestartFailed, this, &wgtMODBUSMap::restartFailed,
            Qt::UniqueConnection);
    if (unit.isEmpty()) {
        // On true this call ends here, and the callback starts the whole method afresh once it is
        // invoked. On false the editor stays locked and the reason goes to the log.
        if (MODBUSMasterForms::retryWhenNamed(this, connection,
                                              [this, connection] { setConnection(connection); }))
            return;
        DeskLog::line(QStringLiteral("MODBUS map: the unit's serial number cannot name a folder"));
        return;
    }
    m_downloadLabel->show();
    m_progress->setValue(0);
    m_progress->show();
    // The id is handed over by address; fileProgress, fileFailed and fileSuccess compare against
    // it to tell this download from others.
    connection->downloadFile(UnitMapPath, unitMapFile(), this, &m_downloadId);
}

// Switches the form to poll mode for one slot and slave address. Call it before setConnection:
// called later, the mode is set but registersRead has not been connected, so no values would
// appear.
void wgtMODBUSMap::startPolling(int slot, int slaveAddress)
{
    m_pollMode = true;
    m_pollSlot = slot;
    m_pollAddress = slaveAddress;
    m_pollIndex = 0;
    m_tree->setColumnHidden(PollColumn, false);
    m_tree->setColumnHidden(ValueColumn, false);
    m_back->hide();
    // Created once, so a second call restarts the same timer with the new address instead of
    // adding another that polls alongside it.
    if (!m_pollTimer) {
        m_pollTimer = new QTimer(this);
        connect(m_pollTimer, &QTimer::timeout, this, &wgtMODBUSMap::pollTimer);
    }
    m_pollTimer->start(PollPeriodMs);
}

// Rebuilds the table from the map and must follow each change to the map's registers. Row number,
// m_rowRegisters and m_rows are filled together and have to agree: registers starting at 40010 and
// 40001 become rows 1 and 0. The raw pointers held for the rows go stale if a register is deleted
// without this call.
void wgtMODBUSMap::refreshRegisters()
{
    m_tree->setUpdatesEnabled(false);
    // The boxes go first: the table forgets the widgets of rows it clears.
    qDeleteAll(m_checkboxes.keys());
    m_checkboxes.clear();
    m_rows.clear();
    m_rowRegisters.clear();
    m_tree->clear();
    QList<MODBUSRegister *> ordered = map->allRegisters();
    // Sorts a local list, so the map's own order is untouched. Registers sharing a start keep
    // their relative order.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const MODBUSRegister *a, const MODBUSRegister *b) { return a->start < b->start; });
    for (MODBUSRegister *reg : std::as_const(ordered)) {
        m_rowRegisters.append(reg);
        auto *box = new QCheckBox(this);
        connect(box, &QCheckBox::stateChanged, this, &wgtMODBUSMap::handleCheckboxStateChanged);
        // Boxes are tied to names rather than pointers, and the poll list stores names too, so a
        // tick does not hold on to a register object.
        m_checkboxes.insert(box, reg->name);
        const int row = m_tree->topLevelItemCount();
        m_rows.insert(reg->name, row);
        auto *item = new QTreeWidgetItem;
        item->setData(ModeColumn, Qt::UserRole, reg->name);
        // The item must be in the tree before the next steps: fillRegisterRow finds it by row
        // number, and setItemWidget works on items the tree already holds.
        m_tree->addTopLevelItem(item);
        fillRegisterRow(row, reg);
        m_tree->setItemWidget(item, PollColumn, box);
    }
    // Needs the finished rows, because it colours them by their position in m_rowRegisters.
    showProblems();
    for (int column = 0; column < m_tree->columnCount(); ++column)
        m_tree->resizeColumnToContents(column);
    m_tree->setUpdatesEnabled(true);
}

// Refills m_problems, which readyToSave relies on, and returns true when the map has none. It sets
// the warning colour but does not remove it, so it belongs after a rebuild with new items; on old
// rows a solved problem would stay red.
bool wgtMODBUSMap::showProblems()
{
    m_problems.clear();
    // A register can take part in several problems; the set makes the row test below a single
    // lookup.
    QSet<const MODBUSRegister *> involved;
    for (const MODBUSMapView::MapProblem &problem : MODBUSMapView::mapProblems(map->allRegisters())) {
        m_problems.append(problem.text);
        for (const MODBUSRegister *reg : problem.registers)
            involved.insert(reg);
    }
    for (int row = 0; row < m_rowRegisters.size(); ++row) {
        if (!involved.contains(m_rowRegisters.at(row)))
            continue;
        QTreeWidgetItem *item = m_tree->topLevelItem(row);
        for (int column = 0; item && column < m_tree->columnCount(); ++column)
            item->setBackground(column, QColor(255, 200, 200));
    }
    m_problemsLabel->setText(QStringLiteral("Resolve before saving:\n") + m_problems.join(QLatin1Char('\n')));
    m_problemsLabel->setVisible(!m_problems.isEmpty());
    return m_problems.isEmpty();
}

// Judges by the list from the last showProblems call and does not examine the map again, so a
// change must go through refreshRegisters before a save is attempted.
bool wgtMODBUSMap::readyToSave()
{
    if (m_problems.isEmpty())
        return true;
    UserPrompt::critical(this, QStringLiteral("Map Not Saved"),
                         QStringLiteral("Resolve these problems of the map first:\n") +
                             m_problems.join(QLatin1Char('\n')));
    return false;
}

void wgtMODBUSMap::fillRegisterRow(int row, const MODBUSRegister *reg)
{
    QTreeWidgetItem *item = m_tree->topLevelItem(row);
    if (!item || !reg)
        return;
    item->setText(ModeColumn, MODBUSMapView::classText(reg->regClass));
    item->setText(RegisterColumn, QString::number(reg->start));
    item->setText(NameColumn, reg->name);
    item->setText(DescriptionColumn, reg->desc);
    item->setText(TypeColumn, MODBUSMapView::registerTypeText(reg->type));
    // The end is inclusive, hence the added 1: start 40001 and end 40002 give length 2.
    item->setText(LengthColumn, QString::number(reg->end - reg->start + 1));
}

void wgtMODBUSMap::fileProgress(int fileID, double percentComplete)
{
    // The second test keeps a negative id from matching, even when both ids are equal.
    if (fileID != m_downloadId || m_downloadId < 0)
        return;
    // Adding 0.5 before the cut rounds to the nearest whole percent: 49.6 becomes 50.1 and shows
    // as 50.
    m_progress->setValue(int(percentComplete + 0.5));
}

// The editing buttons stay locked as setConnection left them, because loadDownloadedMap, which
// unlocks them, is not reached.
void wgtMODBUSMap::fileFailed(int fileID)
{
    if (fileID != m_downloadId || m_downloadId < 0)
        return;
    m_downloadLabel->hide();
    m_progress->hide();
    UserPrompt::critical(this, QStringLiteral("Download Failed!"),
                         QStringLiteral("MODBUS Map Download Failed!"));
}

void wgtMODBUSMap::fileSuccess(int fileID)
{
    if (fileID != m_downloadId || m_downloadId < 0)
        return;
    m_downloadLabel->hide();
    m_progress->hide();
    loadDownloadedMap();
}

// Replaces the map with the downloaded file and records in m_unitMapRead whether that worked. The
// flag decides whether registers can be edited here and, through mapChanged, whether the map may
// be sent back.
void wgtMODBUSMap::loadDownloadedMap()
{
    QFile file(unitMapFile());
    m_unitMapRead = false;
    if (file.open(QIODevice::ReadOnly)) {
        // Clearing first keeps earlier registers from mixing with the unit's; loading from disk
        // leaves this out on purpose of merging.
        map->clear();
        QXmlStreamReader reader(&file);
        // Moves the reader onto the root element, which load then receives together with the
        // expected tag.
        reader.readNextStartElement();
        m_unitMapRead = map->load(reader, MapTag);
    }
    refreshRegisters();
    for (QPushButton *enabled : {m_manageGroups, m_saveToDisk, m_generate})
        enabled->setEnabled(true);
    // The unit keeps serving its last good map: a table that is not that map must never replace it.
    for (QPushButton *editing : {m_add, m_edit, m_delete})
        editing->setEnabled(m_unitMapRead);
    if (!m_unitMapRead) {
        DeskLog::line(QStringLiteral("MODBUS map: the unit's map file holds no readable map"));
        UserPrompt::critical(
            this, QStringLiteral("MODBUS Map Unreadable"),
            QStringLiteral("The unit's MODBUS map could not be read. Its registers cannot be "
                           "changed or saved to the unit from here."));
    }
}

// Serialises the map in memory, so the disk file and the unit's copy come from the same format and
// a file is touched only once the whole text is ready.
QByteArray wgtMODBUSMap::mapDocument() const
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QXmlStreamWriter writer(&buffer);
    writer.setAutoFormatting(true);
    writer.setAutoFormattingIndent(1);
    map->save(writer, MapTag);
    return bytes;
}

// Refuses a map with open problems, then asks for a path; an empty path means the user cancelled
// and nothing is written.
void wgtMODBUSMap::on_btnSaveToDisk_clicked()
{
    if (!readyToSave())
        return;
    QDir().mkpath(dataLocation());
    const QString path =
        UserPrompt::saveFileName(this, QStringLiteral("Enter MODBUS Map Filename"),
                                 dataLocation() + QStringLiteral("/modbus-map.xml"), MapFilter);
    if (path.isEmpty())
        return;
    StagedFile file(path);
    if (!file.open()) {
        DeskLog::line(QStringLiteral("MODBUS map: %1").arg(file.errorString()));
        UserPrompt::critical(this, QStringLiteral("Failed To Create Map File"),
                             QStringLiteral("Failed to create the MODBUS mapping definition file!"));
        return;
    }
    // The commit is attempted only after a successful write, and a failure of either is reported
    // as a failed write.
    if (!file.write(mapDocument()) || !file.commit()) {
        DeskLog::line(QStringLiteral("MODBUS map: %1").arg(file.errorString()));
        UserPrompt::critical(this, QStringLiteral("Failed To Write Map File"),
                             QStringLiteral("Failed to write the MODBUS mapping definition file!"));
        return;
    }
    UserPrompt::information(this, QStringLiteral("MODBUS Map Saved"),
                            QStringLiteral("The MODBUS mapping definition file has been saved."));
}

// Adds the file's registers to the current map instead of replacing it, so registers at starts the
// file does not mention remain.
void wgtMODBUSMap::on_btnLoadFromDisk_clicked()
{
    QDir().mkpath(dataLocation());
    const QString path =
        UserPrompt::openFileName(this, QStringLiteral("Select MODBUS Map Definition File"),
                                 dataLocation() + QStringLiteral("/modbus-map.xml"), MapFilter);
    if (path.isEmpty())
        return;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        UserPrompt::critical(this, QStringLiteral("Failed To Open Map File"),
                             QStringLiteral("Failed to open the MODBUS mapping definition file!"));
        return;
    }
    QXmlStreamReader reader(&file);
    reader.readNextStartElement();
    if (!map->load(reader, MapTag)) {
        UserPrompt::critical(
            this, QStringLiteral("Failed To Parse Map File"),
            QStringLiteral(
                "The selected file does not appear to be a valid MODBUS mapping definition file."));
        return;
    }
    // A register of the file takes the place of the one at its start: the one replaced goes.
    for (MODBUSRegister *reg : QList<MODBUSRegister *>(map->allRegisters())) {
        // The index by start holds one register per number. If it now gives B for 40001, an older
        // A with that start is no longer the indexed one and goes. The loop walks a copy of the
        // list because removal changes the original.
        if (map->registers().value(reg->start) != reg) {
            map->removeRegister(reg);
            delete reg;
        }
    }
    // The rows may still point at registers deleted above, so they are rebuilt before anything
    // else can use them.
    refreshRegisters();
    mapChanged();
}

void wgtMODBUSMap::on_btnSaveToUnit_clicked() {}

void wgtMODBUSMap::on_btnLoadFromUnit_clicked() {}

// Discards the current map and the old groups before building the defaults. The group pointers are
// freed first and the list emptied next, so the builder does not receive dangling entries.
void wgtMODBUSMap::on_btnGenerate_clicked()
{
    map->clear();
    qDeleteAll(groups);
    groups.clear();
    buildDefaultRegisterGroups(groups, this);
    refreshRegisters();
    mapChanged();
}

void wgtMODBUSMap::on_btnMODBUSDisplay_clicked()
{
    // Closes the hosting dialog; a unit's map returns to its unit window.
    emit closed();
}

void wgtMODBUSMap::on_btnManageGroups_clicked()
{
    // Guarded pointers, because the form may be destroyed along with the dialog or its parent; the
    // later delete then acts on null, which is harmless.
    QPointer<wgtMODBUSRegisterGroups> groupsForm = new wgtMODBUSRegisterGroups(m_connection, this);
    if (!m_connection)
        groupsForm->setGroups(groups);
    QPointer<WidgetDialog> dialog =
        new WidgetDialog(this, QStringLiteral("MODBUS Register Groups"), groupsForm, 1024, 800);
    dialog->exec();
    delete dialog;
    delete groupsForm;
}

// Runs the editor dialog and writes to values only when the entry passes all checks; on false,
// values is unchanged. A null loadFrom opens the editor without loading a register.
bool wgtMODBUSMap::runRegisterEditor(const MODBUSRegister *loadFrom, MODBUSRegister *values)
{
    QPointer<wgtMODBUSRegisterEditor> editor = new wgtMODBUSRegisterEditor(this);
    if (loadFrom)
        editor->loadRegister(loadFrom);
    QPointer<WidgetDialog> dialog = new WidgetDialog(this, QStringLiteral("Add Register"), editor, 800, 400);
    // The entered fields are read after the dialog has been deleted, so the editor has to outlive
    // it.
    dialog->setKeepWidget();
    dialog->exec();
    delete dialog;
    if (!editor)
        return false;
    // An empty name counts as cancelled and returns false without a message.
    bool saved = !editor->name().isEmpty();
    if (saved && !editor->values().fits()) {
        saved = false;
        UserPrompt::critical(
            this, QStringLiteral("Invalid Register"),
            QStringLiteral("The register number and length give a last register out of range."));
    }
    if (saved) {
        // The class check needs a complete register, so the entry is stored in a copy first; a
        // refusal then leaves the caller's object alone.
        MODBUSRegister probe = *values;
        editor->storeRegister(&probe);
        const QString outside = probe.classRangeProblem();
        if (!outside.isEmpty()) {
            saved = false;
            UserPrompt::critical(this, QStringLiteral("Invalid Register"), outside);
        }
    }
    if (saved)
        editor->storeRegister(values);
    delete editor;
    return saved;
}

// Pass the register being edited as except, so that it does not clash with itself; null makes any
// holder count.
bool wgtMODBUSMap::startAlreadyUsed(int start, const MODBUSRegister *except) const
{
    const MODBUSRegister *holder = map->registers().value(start);
    return holder && holder != except;
}

void wgtMODBUSMap::on_btnAddRegister_clicked()
{
    // Owned by this method until addRegister takes it into the map, so both the cancelled and the
    // refused path delete it.
    auto *reg = new MODBUSRegister;
    if (!runRegisterEditor(nullptr, reg)) {
        delete reg;
        return;
    }
    QString refusal;
    // Names and starts must both be unique, as the map is looked up by either. When both clash,
    // the name is the one reported.
    if (map->registersByID().contains(reg->name))
        refusal = QStringLiteral("A register with that name already exists!");
    else if (startAlreadyUsed(reg->start, nullptr))
        refusal = QStringLiteral("A register with that start address already exists!");
    if (!refusal.isEmpty()) {
        delete reg;
        UserPrompt::critical(this, QStringLiteral("Register Already Exists"), refusal);
        return;
    }
    map->addRegister(reg);
    refreshRegisters();
    mapChanged();
}

// Falls back to the first row when nothing is selected, and returns null for an empty table. The
// final check compares pointers without following them, so a row whose register has left the map
// yields null.
MODBUSRegister *wgtMODBUSMap::chosenRegister() const
{
    const QList<QTreeWidgetItem *> selected = m_tree->selectedItems();
    QTreeWidgetItem *item = selected.isEmpty() ? m_tree->topLevelItem(0) : selected.first();
    const int row = item ? m_tree->indexOfTopLevelItem(item) : -1;
    if (row < 0 || row >= m_rowRegisters.size())
        return nullptr;
    MODBUSRegister *reg = m_rowRegisters.at(row);
    return map->allRegisters().contains(reg) ? reg : nullptr;
}

void wgtMODBUSMap::on_btnEditRegister_clicked()
{
    MODBUSRegister *reg = chosenRegister();
    if (!reg)
        return;
    // The dialog works on a copy, so a cancelled edit or a taken start leaves the map as it was.
    MODBUSRegister edited = *reg;
    if (!runRegisterEditor(reg, &edited))
        return;
    // The map is indexed by start: a new start must be free, and the register is filed again.
    if (edited.start != reg->start && startAlreadyUsed(edited.start, reg)) {
        UserPrompt::critical(this, QStringLiteral("Register Already Exists"),
                             QStringLiteral("A register with that start address already exists!"));
        return;
    }
    // Taken out while it still carries its old start and name, then overwritten and filed again.
    // The same object is kept, so its address does not change.
    map->removeRegister(reg);
    *reg = edited;
    map->addRegister(reg);
    refreshRegisters();
    mapChanged();
}

// With nothing selected this targets the first row, which is why the question names the register.
void wgtMODBUSMap::on_btnDeleteRegister_clicked()
{
    MODBUSRegister *reg = chosenRegister();
    if (!reg)
        return;
    const auto answer = UserPrompt::question(
        this, QStringLiteral("Delete Register?"),
        QStringLiteral("Really delete register \"%1\"? This action cannot be undone.").arg(reg->name),
        QMessageBox::Yes | QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;
    // removeRegister takes the register out of the map without freeing it, so the delete is this
    // method's job.
    map->removeRegister(reg);
    delete reg;
    refreshRegisters();
    mapChanged();
}

// Enables saving only for an editor with a connection, a started download and a unit map that
// could be read. After an unreadable map, generating defaults therefore still leaves the button
// disabled.
void wgtMODBUSMap::mapChanged()
{
    if (m_connection && !m_pollMode && m_downloadId >= 0 && m_unitMapRead)
        m_saveSettings->setEnabled(true);
}

void wgtMODBUSMap::on_btnSaveSettings_clicked()
{
    uploadMap();
}

// Writes the map to the unit's local file, then starts the transfer from that file. The tests run
// in order, so a missing connection or an empty path stops before anything is written.
void wgtMODBUSMap::uploadMap()
{
    if (!readyToSave())
        return;
    const QString local = unitMapFile();
    QString error;
    if (!m_connection || local.isEmpty() || !QDir().mkpath(QFileInfo(local).absolutePath()) ||
        !StagedFile::writeAll(local, mapDocument(), &error)) {
        DeskLog::line(QStringLiteral("MODBUS map: %1").arg(error));
        saveFailed(QStringLiteral("Could not write the local port settings file."));
        return;
    }
    // Stays disabled after a success until the next map change; saveFailed enables it again for
    // another try.
    m_saveSettings->setEnabled(false);
    m_restartPending = false;
    // The upload belongs to the connection: closing the editor does not stop it.
    m_upload = new MODBUSMapUpload(m_connection, local, UnitMapPath);
    // Passing this form as context drops the handlers when it closes, so an upload still running
    // does not call into a destroyed editor.
    connect(m_upload, &MODBUSMapUpload::restartRequested, this, [this] { m_restartPending = true; });
    connect(m_upload, &MODBUSMapUpload::restarted, this, [this] {
        m_restartPending = false;
        UserPrompt::information(
            this, QStringLiteral("MODBUS Map Saved"),
            QStringLiteral("The MODBUS map has been saved to the unit and is being served."));
    });
    connect(m_upload, &MODBUSMapUpload::failed, this, [this] {
        saveFailed(QStringLiteral("The port settings could not be transferred to the unit."));
    });
}

// The signal comes from the shared connection, so the flag limits the message to a restart
// requested by this editor's upload. It is cleared before the prompt, so a repeated signal is
// ignored.
void wgtMODBUSMap::restartFailed()
{
    if (!m_restartPending)
        return;
    m_restartPending = false;
    saveFailed(QStringLiteral("The unit could not restart the port process."));
}

void wgtMODBUSMap::saveFailed(const QString &text)
{
    m_saveSettings->setEnabled(true);
    UserPrompt::critical(this, QStringLiteral("Save Failed"), text);
}

// The argument is the check state, not a position; anything but unchecked counts as polled.
void wgtMODBUSMap::handleCheckboxStateChanged(int index)
{
    auto *box = qobject_cast<QCheckBox *>(sender());
    if (!box || !m_checkboxes.contains(box))
        return;
    setRegisterPolled(m_checkboxes.value(box), index != Qt::Unchecked);
}

// Keeps the poll list free of duplicates and sorted by start, so ticking 40010 and then 40001
// polls 40001 first.
void wgtMODBUSMap::setRegisterPolled(const QString &name, bool polled)
{
    if (!map->registersByID().contains(name))
        return;
    if (polled) {
        if (!m_pollList.contains(name))
            m_pollList.append(name);
    } else {
        m_pollList.removeAll(name);
    }
    // Names whose register went read last.
    const auto start = [this](const QString &polledName) {
        const MODBUSRegister *reg = map->registersByID().value(polledName);
        return reg ? reg->start : INT_MAX;
    };
    std::stable_sort(m_pollList.begin(), m_pollList.end(),
                     [&](const QString &a, const QString &b) { return start(a) < start(b); });
}

// Requests one register per tick and goes round the list, so with three names a given one comes up
// every third tick.
void wgtMODBUSMap::pollTimer()
{
    if (!m_connection || m_pollList.isEmpty())
        return;
    // The list can shrink between ticks: an index of 4 with two names left starts again at 0.
    if (m_pollIndex < 0 || m_pollIndex >= m_pollList.size())
        m_pollIndex = 0;
    const QString name = m_pollList.at(m_pollIndex);
    // Advanced before the lookup, so a name no longer in the map costs one tick and does not stall
    // the round.
    m_pollIndex = (m_pollIndex + 1) % m_pollList.size();
    const MODBUSRegister *reg = name.isEmpty() ? nullptr : map->registersByID().value(name);
    if (!reg)
        return;
    const MODBUSMapView::ReadRequest request = MODBUSMapView::readRequest(reg->regClass);
    // The request takes an address relative to the class's base: with a base of 40001, register
    // 40003 is asked for as 2.
    if (!MODBUSMasterRequests::readRegisters(m_connection, m_pollSlot, m_pollAddress, request.functionCode,
                                             reg->start - request.base, reg->end - reg->start + 1))
        DeskLog::line(QStringLiteral("MODBUS map: register %1 cannot be read").arg(reg->name));
}

// Reverses the conversion made in pollTimer: address 2 with a base of 40001 is register 40003
// again. The two base values must agree, or replies miss their rows.
void wgtMODBUSMap::handleRegistersRead(int, int, int functionCode, int startRegister, int registerCount,
                                       QByteArray data)
{
    const int number = startRegister + MODBUSMapView::baseOfFunction(functionCode);
    // Matches a reply by its first register, so one that begins in the middle of a longer register
    // is ignored.
    const MODBUSRegister *reg = map->registers().value(number);
    if (!reg || !m_rows.contains(reg->name))
        return;
    QTreeWidgetItem *item = m_tree->topLevelItem(m_rows.value(reg->name));
    if (!item)
        return;
    item->setText(ValueColumn, MODBUSMapView::replyText(reg->type, endianMode, number, registerCount, data));
}
