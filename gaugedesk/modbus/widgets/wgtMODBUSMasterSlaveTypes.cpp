// The unit's slave type library.
#include "wgtMODBUSMasterSlaveTypes.h"

#include "DeskLog.h"
#include "MODBUSMasterForms.h"
#include "MODBUSMasterSlaveType.h"
#include "SCADAConnection.h"
#include "UnitNames.h"
#include "UserPrompt.h"
#include "WidgetDialog.h"
#include "wgtMODBUSMasterSlaveTypeConfigure.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QtEndian>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTreeWidget>
#include <QtWidgets/QVBoxLayout>

namespace
{
const QString RemoteFolder = QStringLiteral("/root/config/slavetypes");

// The bytes are read in place as unsigned char, so the address needs no alignment. That matters
// because directory entries vary in length and their numbers can start at odd offsets.
quint32 le32(const char *bytes)
{
    return qFromLittleEndian<quint32>(reinterpret_cast<const uchar *>(bytes));
}
} // namespace

// Builds the page in code: a download row with label and bar, the two-column tree and a row of
// buttons. The object names given here are part of the wiring, since Qt finds the on_<object
// name>_<signal> slots through them.
wgtMODBUSMasterSlaveTypes::wgtMODBUSMasterSlaveTypes(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("wgtMODBUSMasterSlaveTypes"));
    setWindowTitle(QStringLiteral("Form"));
    auto *layout = new QVBoxLayout(this);
    auto *downloadRow = new QHBoxLayout;
    m_downloadLabel = new QLabel(this);
    m_downloadLabel->setObjectName(QStringLiteral("lblDownload"));
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("progress"));
    downloadRow->addWidget(m_downloadLabel);
    downloadRow->addWidget(m_progress, 1);
    layout->addLayout(downloadRow);
    m_tree = new QTreeWidget(this);
    m_tree->setObjectName(QStringLiteral("treeTypes"));
    m_tree->setColumnCount(2);
    m_tree->setHeaderLabels({QStringLiteral("Slave type"), QStringLiteral("Description")});
    m_tree->setAlternatingRowColors(true);
    // One selected row at most, which is why chosenType and the removal can take the first
    // selected item as the choice.
    m_tree->setSelectionMode(QAbstractItemView::SingleSelection);
    m_tree->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_tree->setRootIsDecorated(false);
    layout->addWidget(m_tree, 1);
    auto *buttons = new QHBoxLayout;
    // Each pair is an object name and a caption. The caption may change freely, but a changed
    // object name cuts the button off from its on_..._clicked slot.
    for (const auto &[name, text] :
         {std::pair{"btnConfigure", "Configure slave type"}, std::pair{"btnAddSlaveType", "Add slave type"},
          std::pair{"btnCopySlaveType", "Copy slave type"},
          std::pair{"btnRemoveSlaveType", "Remove slave type"}}) {
        auto *button = new QPushButton(QLatin1String(text), this);
        button->setObjectName(QLatin1String(name));
        buttons->addWidget(button);
    }
    buttons->addStretch(1);
    layout->addLayout(buttons);
    // Looks up child widgets by object name, so it has to run after the tree and the buttons exist
    // and are named.
    QMetaObject::connectSlotsByName(this);
    showDownload(false);
}

// The list holds plain pointers that this widget owns. A type leaves the list either here or in
// the removal slot, which deletes it itself.
wgtMODBUSMasterSlaveTypes::~wgtMODBUSMasterSlaveTypes()
{
    qDeleteAll(slaveTypes);
}

QString wgtMODBUSMasterSlaveTypes::unitFolder() const
{
    return MODBUSMasterForms::unitFolder(m_connection);
}

// Showing the row also puts the bar back to 0, so a new batch does not start with the previous
// one's value.
void wgtMODBUSMasterSlaveTypes::showDownload(bool shown)
{
    m_downloadLabel->setVisible(shown);
    m_progress->setVisible(shown);
    if (shown)
        m_progress->setValue(0);
}

void wgtMODBUSMasterSlaveTypes::setConnection(SCADAConnection *connection)
{
    // Stored before anything else because unitFolder() reads the member, not the argument.
    m_connection = connection;
    if (!connection)
        return;
    const QString folder = unitFolder();
    // An empty folder name means there is nowhere to store the files yet. The callback handed to
    // retryWhenNamed runs this whole method again; when it returns true, this call ends without
    // logging or downloading.
    if (folder.isEmpty()) {
        if (MODBUSMasterForms::retryWhenNamed(this, connection,
                                              [this, connection] { setConnection(connection); }))
            return;
        DeskLog::line(QStringLiteral("Slave types: the unit's serial number cannot name a folder"));
        return;
    }
    QDir().mkpath(folder + QStringLiteral("/config"));
    QDir().mkpath(folder + QStringLiteral("/slavetypes"));
    // First of two batches: it fetches only the directory listing. The id is kept in
    // m_directoryJob, and the lzf slots compare against that member to tell which batch a report
    // belongs to.
    connection->startLZFDownload(RemoteFolder, folder + QStringLiteral("/.files..root.config.slavetypes"),
                                 this, &m_directoryJob);
    m_downloadLabel->setText(QStringLiteral("MODBUS slave type definitions download:"));
    showDownload(true);
}

// Each entry has a 13-byte head: the kind at 0, then little-endian size at 1, time at 5 and name
// length at 9, with the name itself from 13. With 20 bytes and a name length of 5, the first entry
// takes 18; the 2 left over are too few for a head and the loop ends.
QStringList wgtMODBUSMasterSlaveTypes::directoryNames(const QByteArray &directory)
{
    QStringList names;
    qsizetype at = 0;
    while (directory.size() - at > 12) {
        const char *entry = directory.constData() + at;
        const quint32 size = le32(entry + 1);
        const quint32 modified = le32(entry + 5);
        // The length is read as signed and then widened, so 0xFFFFFFFF becomes -1 and stops the
        // walk, and adding 13 to a very large length cannot overflow. A length of 6 with 18 bytes
        // left needs 19 and stops it too; names found before that are still returned.
        const qint64 length = qint32(le32(entry + 9));
        if (length < 0 || directory.size() - at < 13 + length)
            break;
        const QString name = QString::fromLatin1(entry + 13, int(length));
        DeskLog::linef("Dir file size %d, lastModified %d, name \"%s\"", int(size), int(modified),
                       name.toLatin1().constData());
        names << name;
        at += 13 + length;
    }
    return names;
}

// Handles both batches. The directory file is turned into a list of names that starts the second
// batch; a record of that second batch is loaded as one slave type. The tests for ids below zero
// keep the initial -1 from matching a report.
void wgtMODBUSMasterSlaveTypes::lzfRecordSuccess(int downloadID, QString localFile)
{
    if (downloadID == m_directoryJob && m_directoryJob >= 0) {
        showDownload(false);
        QFile file(localFile);
        if (!file.open(QIODevice::ReadOnly)) {
            UserPrompt::critical(this, QStringLiteral("Failed Directory"),
                                 QStringLiteral("Failed to get the slave types directory information!"));
            return;
        }
        QStringList remote;
        QStringList local;
        for (const QString &name : directoryNames(file.readAll())) {
            // The name comes from the unit and becomes part of both a remote and a local path. A
            // name that fails the check is logged and skipped, and the other entries still go
            // ahead.
            if (!UnitNames::isSafe(name)) {
                DeskLog::linef("Slave types: skipped the unsafe name \"%s\"",
                               UnitNames::shown(name).toLatin1().constData());
                continue;
            }
            remote << RemoteFolder + QLatin1Char('/') + name;
            local << unitFolder() + QStringLiteral("/slavetypes/") + name;
        }
        if (remote.isEmpty() || !m_connection)
            return;
        // Both lists grow in the same pass of the loop, so the nth remote path and the nth local
        // path belong to the same file.
        m_connection->startLZFDownload(remote.join(QLatin1Char('\n')), local.join(QLatin1Char('\n')), this,
                                       &m_definitionsJob);
        showDownload(true);
        return;
    }
    if (downloadID != m_definitionsJob || m_definitionsJob < 0)
        return;
    DeskLog::linef("lzfRecordSuccess(%s)", localFile.toLatin1().constData());
    auto *type = new MODBUSMasterSlaveType;
    // A file that does not load adds to neither list, which keeps slaveTypes and sourceFiles
    // matched by position.
    if (!type->load(localFile)) {
        delete type;
        return;
    }
    slaveTypes.append(type);
    sourceFiles.append(QFileInfo(localFile).fileName());
}

void wgtMODBUSMasterSlaveTypes::lzfRecordFailed(int downloadID, QString localFile, QString errorMessage)
{
    if (downloadID != m_directoryJob && downloadID != m_definitionsJob)
        return;
    DeskLog::linef("lzfRecordFailed(%s) error %s", localFile.toLatin1().constData(),
                   errorMessage.toLatin1().constData());
    showDownload(false);
    // A failed directory download shows no message box, and the error text "Missing" enables the
    // add button. A failed definition file is reported to the user.
    if (downloadID == m_directoryJob) {
        if (errorMessage == QLatin1String("Missing"))
            findChild<QPushButton *>(QStringLiteral("btnAddSlaveType"))->setEnabled(true);
        return;
    }
    UserPrompt::critical(this, QStringLiteral("Slave Type Download Failed"),
                         QStringLiteral("Failed to download the slave type definition!"));
}

void wgtMODBUSMasterSlaveTypes::lzfRecordProgress(int downloadID, QString localFile, int bytesSoFar)
{
    if (downloadID == m_directoryJob || downloadID == m_definitionsJob)
        DeskLog::linef("lzfRecordProgress(%s, %d)", localFile.toLatin1().constData(), bytesSoFar);
}

void wgtMODBUSMasterSlaveTypes::lzfJobComplete(int downloadID, int goodCount, int badCount)
{
    if (downloadID != m_directoryJob && downloadID != m_definitionsJob)
        return;
    DeskLog::linef("lzfJobComplete good %d bad %d", goodCount, badCount);
    if (downloadID == m_directoryJob) {
        // Once the definitions batch has an id the progress row belongs to it, so the row is
        // hidden here only when no such batch was started.
        if (m_definitionsJob < 0)
            showDownload(false);
        return;
    }
    showDownload(false);
    // The tree is filled once, at the end of the batch, with the types that loaded by then.
    populate();
}

void wgtMODBUSMasterSlaveTypes::fileProgress(int fileID, double percentComplete)
{
    if (fileID == m_fileJob && m_fileJob >= 0)
        m_progress->setValue(qRound(percentComplete));
}

void wgtMODBUSMasterSlaveTypes::fileFailed(int fileID)
{
    if (fileID != m_fileJob || m_fileJob < 0)
        return;
    showDownload(false);
    UserPrompt::critical(this, QStringLiteral("Save Failed!"),
                         QStringLiteral("The unit failed to save the MODBUS slave type definitions."));
}

void wgtMODBUSMasterSlaveTypes::fileSuccess(int fileID)
{
    if (fileID == m_fileJob && m_fileJob >= 0)
        showDownload(false);
}

void wgtMODBUSMasterSlaveTypes::populate()
{
    m_tree->clear();
    for (const MODBUSMasterSlaveType *type : slaveTypes) {
        auto *item = new QTreeWidgetItem(m_tree, {type->name(), type->description()});
        // chosenType reads this name back to find the type that belongs to the row.
        item->setData(0, Qt::UserRole, type->name());
    }
    for (int column = 0; column < m_tree->columnCount(); ++column)
        m_tree->resizeColumnToContents(column);
}

// Goes from the tree row to the list through the stored name. With firstWhenNone the top row
// stands in for a missing selection; an empty tree gives a null item and so -1.
int wgtMODBUSMasterSlaveTypes::chosenType(bool firstWhenNone) const
{
    const QList<QTreeWidgetItem *> selected = m_tree->selectedItems();
    QTreeWidgetItem *item =
        selected.isEmpty() ? (firstWhenNone ? m_tree->topLevelItem(0) : nullptr) : selected.first();
    if (!item)
        return -1;
    const QString name = item->data(0, Qt::UserRole).toString();
    for (int i = 0; i < slaveTypes.size(); ++i)
        if (slaveTypes[i]->name() == name)
            return i;
    return -1;
}

void wgtMODBUSMasterSlaveTypes::runEditor(const QString &title, MODBUSMasterSlaveType *loaded,
                                          MODBUSMasterSlaveType *keepEdits)
{
    auto *editor = new wgtMODBUSMasterSlaveTypeConfigure(m_connection, nullptr);
    if (loaded)
        editor->setSlaveType(loaded);
    QPointer<WidgetDialog> dialog = new WidgetDialog(this, title, editor, 1024, 800);
    // Lets the editor outlive the dialog, because its slaveType is still read after the dialog is
    // deleted. The editor is then deleted at the end of this method.
    dialog->setKeepWidget();
    dialog->exec();
    // The guarded pointer turns null if the dialog was destroyed while exec() ran, and deleting
    // null does nothing.
    delete dialog;
    // Copies into the existing object, so pointers held in slaveTypes stay valid. It must come
    // before the editor is deleted.
    if (keepEdits && editor->slaveType)
        keepEdits->copyFrom(editor->slaveType);
    delete editor;
}

void wgtMODBUSMasterSlaveTypes::on_btnConfigure_clicked()
{
    const int chosen = chosenType(true);
    if (chosen < 0)
        return;
    MODBUSMasterSlaveType *type = slaveTypes[chosen];
    // The same type is source and target: the editor works on its own copy, and the listed type
    // changes only when edits are copied back.
    runEditor(QStringLiteral("Edit MODBUS Slave Type"), type, type);
}

void wgtMODBUSMasterSlaveTypes::on_treeTypes_itemDoubleClicked(QTreeWidgetItem *, int)
{
    on_btnConfigure_clicked();
}

void wgtMODBUSMasterSlaveTypes::on_btnAddSlaveType_clicked()
{
    // With both pointers null the editor starts without a loaded type and nothing is read back
    // into slaveTypes.
    runEditor(QStringLiteral("Add MODBUS Slave Type"), nullptr, nullptr);
}

void wgtMODBUSMasterSlaveTypes::on_btnCopySlaveType_clicked()
{
    const int chosen = chosenType(true);
    if (chosen < 0)
        return;
    // A local object is enough, since the editor takes its own copy and runEditor returns only
    // after the dialog closes. A type named "Pump" opens as "COPY OF Pump".
    MODBUSMasterSlaveType copy;
    copy.copyFrom(slaveTypes[chosen]);
    copy.setName(QStringLiteral("COPY OF %1").arg(slaveTypes[chosen]->name()));
    runEditor(QStringLiteral("Add MODBUS Slave Type"), &copy, nullptr);
}

void wgtMODBUSMasterSlaveTypes::on_btnRemoveSlaveType_clicked()
{
    // Unlike editing and copying, removal does not fall back to the first row; without a selection
    // nothing happens.
    const int chosen = chosenType(false);
    if (chosen < 0 || !m_connection)
        return;
    MODBUSMasterSlaveType *type = slaveTypes[chosen];
    if (UserPrompt::question(
            this, QStringLiteral("Delete Slave Type?"),
            QStringLiteral("Delete slave type \"%1\"? This action is not reversible.").arg(type->name())) !=
        QMessageBox::Yes)
        return;
    // The file the type was read from, whatever its name says.
    m_connection->removeSlaveType(RemoteFolder + QLatin1Char('/') + sourceFiles[chosen]);
    delete m_tree->selectedItems().first();
    // Both lists drop the same index so that later positions still match. The local pointer keeps
    // the type reachable for the delete that follows.
    slaveTypes.removeAt(chosen);
    sourceFiles.removeAt(chosen);
    delete type;
}
