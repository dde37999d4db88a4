// The register groups dialog.
#include "wgtMODBUSRegisterGroups.h"

#include "ButtonStyles.h"
#include "MODBUSMasterForms.h"
#include "MODBUSRegisterGroup.h"
#include "MODBUSRegisterGroupCatalogue.h"
#include "SCADAConnection.h"
#include "WidgetDialog.h"
#include "wgtMODBUSRegisterGroupEditor.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTreeWidget>
#include <QtWidgets/QVBoxLayout>

// Lists the MODBUS register groups of a unit and lets the user toggle, delete and open them. The
// constructor starts a download of the unit's groups file; fileSuccess loads it, while a failed
// transfer, a missing unit or an empty file leads to the built-in groups. m_groups holds the data
// and the tree mirrors it row by row, so whatever changes one must change the other in the same
// step. The buttons work from the selected descriptions, which groupNamed turns back into groups.
const QString wgtMODBUSRegisterGroups::UnitGroupsPath = QStringLiteral("/root/config/modbus-groups.xml");

namespace
{
// The order must match the header labels set in the constructor. DescriptionColumn is also read
// back, to find the group behind a selected row.
enum Column {
    RegisterColumn,
    TypeColumn,
    DescriptionColumn,
    RangeColumn,
    RegistersUsedColumn,
    MnemonicsColumn
};
constexpr int SystemOwner = 0; // the built-in groups'
} // namespace

wgtMODBUSRegisterGroups::wgtMODBUSRegisterGroups(SCADAConnection *connection, QWidget *parent)
    : QWidget(parent), m_connection(connection)
{
    setObjectName(QStringLiteral("wgtMODBUSRegisterGroups"));
    setWindowTitle(QStringLiteral("Form"));
    auto button = [this](const char *name, const QString &text) {
        auto *made = new QPushButton(text, this);
        made->setObjectName(QLatin1String(name));
        made->setStyleSheet(ButtonStyles::common());
        return made;
    };
    m_loadSettings =
        button("btnLoadSettings", QStringLiteral("Load from %1").arg(QStringLiteral("Strovik Lite")));
    m_saveSettings = button("btnSaveSettings", QStringLiteral("SAVE SETTINGS"));
    m_saveToDisk = button("btnSaveToDisk", QStringLiteral("Save register groups to disk"));
    m_loadFromDisk = button("btnLoadFromDisk", QStringLiteral("Load register groups from disk"));
    m_generate = button("btnGenerate", QStringLiteral("Generate default groups"));
    QPushButton *printPdf = button("btnPrintPDF", QStringLiteral("Print map as PDF"));
    QPushButton *quickView = button("btnQuickView", QStringLiteral("QUICK VIEW"));
    auto *everyRegister = new QCheckBox(QStringLiteral("Show every register in PDF/quick view"), this);
    everyRegister->setObjectName(QStringLiteral("chkShowEveryRegister"));
    // These keep their place on the form but do nothing.
    for (QWidget *inert : {static_cast<QWidget *>(m_loadSettings), static_cast<QWidget *>(m_saveSettings),
                           static_cast<QWidget *>(m_saveToDisk), static_cast<QWidget *>(m_loadFromDisk),
                           static_cast<QWidget *>(m_generate), static_cast<QWidget *>(printPdf),
                           static_cast<QWidget *>(quickView), static_cast<QWidget *>(everyRegister)})
        inert->setEnabled(false);
    m_downloadLabel = new QLabel(QStringLiteral("Register groups file download:"), this);
    m_downloadLabel->setObjectName(QStringLiteral("lblGroupsDownload"));
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("progressGroups"));
    m_tree = new QTreeWidget(this);
    m_tree->setObjectName(QStringLiteral("treeGroups"));
    m_tree->setRootIsDecorated(false);
    m_tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_tree->setHeaderLabels({QStringLiteral("Register"), QStringLiteral("Type"),
                             QStringLiteral("Description"), QStringLiteral("Range"),
                             QStringLiteral("Registers used"), QStringLiteral("Mnemonics")});

    auto *layout = new QVBoxLayout(this);
    auto *files = new QHBoxLayout;
    for (QWidget *made : {static_cast<QWidget *>(m_loadSettings), static_cast<QWidget *>(m_saveSettings),
                          static_cast<QWidget *>(m_saveToDisk), static_cast<QWidget *>(m_loadFromDisk),
                          static_cast<QWidget *>(m_generate)})
        files->addWidget(made);
    files->addStretch(1);
    auto *print = new QHBoxLayout;
    print->addWidget(printPdf);
    print->addWidget(quickView);
    print->addWidget(everyRegister);
    print->addStretch(1);
    layout->addLayout(files);
    layout->addLayout(print);
    layout->addWidget(m_downloadLabel);
    layout->addWidget(m_progress);
    auto *table = new QHBoxLayout;
    table->addWidget(m_tree, 1);
    auto *groupButtons = new QVBoxLayout;
    groupButtons->addWidget(button("btnAddGroup", QStringLiteral("Add")));
    groupButtons->addWidget(button("btnEditGroup", QStringLiteral("Edit")));
    groupButtons->addWidget(button("btnDeleteGroup", QStringLiteral("Delete")));
    groupButtons->addWidget(button("btnDisableGroup", QStringLiteral("Toggle")));
    groupButtons->addStretch(1);
    table->addLayout(groupButtons);
    layout->addLayout(table, 1);
    // Runs once all buttons exist, including the four beside the table, which are reached only by
    // their names.
    QMetaObject::connectSlotsByName(this);

    m_downloadLabel->hide();
    m_progress->hide();
    const QString unit = MODBUSMasterForms::unitFolder(connection);
    // Without a connection or a folder name for the unit there is nowhere to fetch from or to
    // store, so the dialog is filled at once and the progress widgets stay hidden.
    if (!connection || unit.isEmpty()) {
        useBuiltInGroups();
        return;
    }
    // The download writes into this folder, so it is created first.
    QDir().mkpath(unit);
    m_downloadLabel->show();
    m_progress->setValue(0);
    m_progress->show();
    // The transfer ends later, in fileSuccess or fileFailed; until then the table is empty. Those
    // slots recognise it by m_downloadId, whose address is passed here.
    connection->downloadFile(UnitGroupsPath, localGroupsFile(), this, &m_downloadId);
}

QString wgtMODBUSRegisterGroups::localGroupsFile() const
{
    const QString unit = MODBUSMasterForms::unitFolder(m_connection);
    return unit.isEmpty() ? QString() : unit + QStringLiteral("/modbus-groups.xml");
}

void wgtMODBUSRegisterGroups::useBuiltInGroups()
{
    // The old groups are deleted before the list is refilled, since clear() alone drops the
    // pointers and not the objects.
    qDeleteAll(m_groups);
    m_groups.clear();
    buildDefaultRegisterGroups(m_groups, this);
    refreshGroups();
}

void wgtMODBUSRegisterGroups::setGroups(const QList<MODBUSRegisterGroup *> &groups)
{
    qDeleteAll(m_groups);
    m_groups.clear();
    // Each group is copied with this dialog as its parent, so the caller keeps its own. The list
    // passed in must not hold the dialog's own groups, because those have just been deleted.
    for (const MODBUSRegisterGroup *group : groups)
        m_groups.append(new MODBUSRegisterGroup(*group, this));
    // Groups handed in this way come from neither the unit nor the defaults, so the buttons for
    // those sources are taken away.
    for (QWidget *hidden : {m_generate, m_loadSettings, m_saveSettings})
        hidden->hide();
    refreshGroups();
}

void wgtMODBUSRegisterGroups::refreshGroups()
{
    m_tree->clear();
    for (int row = 0; row < m_groups.size(); ++row) {
        // The empty row has to be there first, because fillGroupRow looks its item up by row
        // number and returns if there is none. Rebuilding the tree also drops the selection.
        m_tree->addTopLevelItem(new QTreeWidgetItem);
        fillGroupRow(row, m_groups.at(row));
    }
    for (int column = 0; column < m_tree->columnCount(); ++column)
        m_tree->resizeColumnToContents(column);
}

void wgtMODBUSRegisterGroups::fillGroupRow(int row, const MODBUSRegisterGroup *group)
{
    QTreeWidgetItem *item = m_tree->topLevelItem(row);
    if (!item || !group)
        return;
    QStringList mnemonics;
    for (const MODBUSGroupMnemonic &entry : group->mnemonics)
        mnemonics << entry.mnemonic;
    item->setText(RegisterColumn,
                  group->enabled ? QString::number(group->firstRegister) : QStringLiteral("<disabled>"));
    item->setText(TypeColumn, group->ownerText());
    item->setText(DescriptionColumn, group->description);
    // A range is shown only when it repeats something: 1 and 4 give "1 to 4", while 1 and 1 leave
    // the cell blank.
    item->setText(RangeColumn, group->rangeStart != group->rangeEnd
                                   ? QStringLiteral("%1 to %2").arg(group->rangeStart).arg(group->rangeEnd)
                                   : QString());
    item->setText(RegistersUsedColumn, QString::number(group->registersUsed()));
    item->setText(MnemonicsColumn, mnemonics.join(QLatin1Char(',')));
    // The colour is set on both branches, so a group that is enabled again loses its grey.
    const QColor colour = group->enabled ? QColor(Qt::black) : QColor(Qt::gray);
    for (int column = 0; column < m_tree->columnCount(); ++column)
        item->setForeground(column, colour);
}

void wgtMODBUSRegisterGroups::fileProgress(int fileID, double percentComplete)
{
    // Reports about other transfers, and any that come before this one has an id, are ignored; the
    // two slots below test the same.
    if (fileID != m_downloadId || m_downloadId < 0)
        return;
    // Adding 0.5 before the cut rounds to the nearest percent: 49.6 becomes 50 and 49.4 becomes
    // 49.
    m_progress->setValue(int(percentComplete + 0.5));
}

void wgtMODBUSRegisterGroups::fileFailed(int fileID)
{
    if (fileID != m_downloadId || m_downloadId < 0)
        return;
    m_downloadLabel->hide();
    m_progress->hide();
    // There is no second attempt; one failed transfer is enough to fall back.
    useBuiltInGroups();
}

void wgtMODBUSRegisterGroups::fileSuccess(int fileID)
{
    if (fileID != m_downloadId || m_downloadId < 0)
        return;
    m_downloadLabel->hide();
    m_progress->hide();
    loadDownloadedGroups();
}

void wgtMODBUSRegisterGroups::loadDownloadedGroups()
{
    QFile file(localGroupsFile());
    // The path is tested first, and size() is also 0 for a file that does not exist, so a missing
    // file and an empty one both lead to the built-in groups.
    if (localGroupsFile().isEmpty() || file.size() == 0 || !file.open(QIODevice::ReadOnly)) {
        useBuiltInGroups();
        return;
    }
    qDeleteAll(m_groups);
    m_groups.clear();
    // Passes nullptr where the built-in groups get this dialog, so the list may hold groups
    // without a parent; the delete slot allows for that.
    loadRegisterGroups(m_groups, &file, nullptr);
    refreshGroups();
}

// The description serves as the key. If two groups share one, the first in the list is returned;
// if none has it, the result is nullptr.
MODBUSRegisterGroup *wgtMODBUSRegisterGroups::groupNamed(const QString &description) const
{
    for (MODBUSRegisterGroup *group : m_groups)
        if (group->description == description)
            return group;
    return nullptr;
}

QStringList wgtMODBUSRegisterGroups::selectedDescriptions() const
{
    QList<int> rows;
    for (QTreeWidgetItem *item : m_tree->selectedItems())
        rows << m_tree->indexOfTopLevelItem(item);
    // selectedItems() does not promise row order, so the rows are sorted to make the buttons work
    // from top to bottom.
    std::sort(rows.begin(), rows.end());
    QStringList descriptions;
    // Texts are returned and not rows, because deleting shifts the rows. With rows 1 and 3
    // selected, removing row 1 turns row 3 into row 2, but its description still finds it.
    for (int row : rows)
        descriptions << m_tree->topLevelItem(row)->text(DescriptionColumn);
    return descriptions;
}

// Rows follow the list's order, so a group's row is its place in the list.
void wgtMODBUSRegisterGroups::on_btnDisableGroup_clicked()
{
    for (const QString &description : selectedDescriptions()) {
        MODBUSRegisterGroup *group = groupNamed(description);
        if (!group)
            continue;
        group->enabled = !group->enabled;
        fillGroupRow(int(m_groups.indexOf(group)), group);
    }
    // The first column switches between a number and the longer "<disabled>", so its width is
    // measured again.
    m_tree->resizeColumnToContents(RegisterColumn);
}

void wgtMODBUSRegisterGroups::on_btnDeleteGroup_clicked()
{
    for (const QString &description : selectedDescriptions()) {
        MODBUSRegisterGroup *group = groupNamed(description);
        if (!group)
            continue;
        const int row = int(m_groups.indexOf(group));
        // Built-in groups cannot be removed, only disabled. Deleting one that is already disabled
        // changes nothing, unlike Toggle, which would enable it again.
        if (group->owner == SystemOwner) {
            group->enabled = false;
            fillGroupRow(row, group);
            continue;
        }
        // List and tree lose the same row together, which keeps a group's place in the list equal
        // to its row. takeTopLevelItem passes the item to the caller, hence the delete.
        m_groups.removeAt(row);
        delete m_tree->takeTopLevelItem(row);
        // Groups without a parent, or with this dialog as parent, belong to the dialog. One with
        // another parent only leaves the list and is left for that parent to delete.
        if (!group->parent() || group->parent() == this)
            delete group;
    }
    m_tree->resizeColumnToContents(RegisterColumn);
}

void wgtMODBUSRegisterGroups::runGroupEditor(const QString &title)
{
    // exec() runs its own event loop, in which the dialog and the form could be destroyed along
    // with this widget. The guarded pointers are then null and the deletes below do nothing; the
    // same holds if deleting the dialog takes the form with it.
    QPointer<wgtMODBUSRegisterGroupEditor> editor = new wgtMODBUSRegisterGroupEditor(this);
    QPointer<WidgetDialog> dialog = new WidgetDialog(this, title, editor, 800, 600);
    dialog->exec();
    delete dialog;
    delete editor;
}

void wgtMODBUSRegisterGroups::on_btnAddGroup_clicked()
{
    runGroupEditor(QStringLiteral("Add MODBUS Register Group"));
}

void wgtMODBUSRegisterGroups::on_btnEditGroup_clicked()
{
    runGroupEditor(QStringLiteral("Edit MODBUS Register Group"));
}

// Bound by name like the working slots, but its button is disabled in the constructor, as are
// those of the slots below.
void wgtMODBUSRegisterGroups::on_btnLoadSettings_clicked() {}

void wgtMODBUSRegisterGroups::on_btnSaveSettings_clicked() {}

void wgtMODBUSRegisterGroups::on_btnSaveToDisk_clicked() {}

void wgtMODBUSRegisterGroups::on_btnLoadFromDisk_clicked() {}

void wgtMODBUSRegisterGroups::on_btnGenerate_clicked() {}

void wgtMODBUSRegisterGroups::on_btnPrintPDF_clicked() {}

void wgtMODBUSRegisterGroups::on_btnQuickView_clicked() {}
