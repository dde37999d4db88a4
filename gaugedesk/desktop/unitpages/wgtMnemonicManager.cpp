/*
 * Edits a unit's set of mnemonics, held in m_table and mirrored in a tree that populate()
 * rebuilds. On start the unit's XML file is downloaded to a local copy and loaded; if that can't
 * be done, the standard set takes its place. Changes to the table mark it as unsaved, and saving
 * writes the local copy first and then uploads it. Transfers finish later through fileProgress(),
 * fileSuccess() and fileFailed(), which recognise their own by m_downloadId and m_uploadId, where
 * -1 stands for none.
 */
#include "wgtMnemonicManager.h"

#include "ButtonStyles.h"
#include "MainWindow.h"
#include "Mnemonic.h"
#include "MnemonicManager.h"
#include "SCADAConnection.h"
#include "UserPrompt.h"
#include "WidgetDialog.h"
#include "wgtMnemonicManagerEditMnemonic.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTreeWidget>
#include <QtWidgets/QVBoxLayout>

#include <cmath>

namespace
{
// Both the download and the upload use this path on the unit, so a saved set is what the next
// download brings back.
const char UnitFile[] = "/root/config/user-mnemonics.xml";

QPushButton *button(const char *name, const char *text, QWidget *parent)
{
    auto *b = new QPushButton(QLatin1String(text), parent);
    b->setObjectName(QLatin1String(name));
    b->setStyleSheet(ButtonStyles::common());
    return b;
}
} // namespace

wgtMnemonicManager::wgtMnemonicManager(SCADAConnection *connection, QWidget *parent)
    : QWidget(parent), m_connection(connection)
{
    setObjectName(QStringLiteral("wgtMnemonicManager"));
    resize(752, 702);
    auto *layout = new QVBoxLayout(this);

    auto *top = new QHBoxLayout;
    m_back = new QPushButton(QStringLiteral("BACK"), this);
    m_back->setObjectName(QStringLiteral("btnBack"));
    m_back->setStyleSheet(ButtonStyles::close());
    m_back->setMinimumSize(100, 44);
    top->addWidget(m_back);
    auto *settings = new QVBoxLayout;
    m_loadSettings = button("btnLoadSettings", "", this);
    m_loadSettings->setText(QStringLiteral("Load from %1").arg(QStringLiteral("Strovik Lite")));
    m_saveSettings = button("btnSaveSettings", "SAVE SETTINGS", this);
    // Both stay off until a load, a failed download or a change gives them something to do.
    m_loadSettings->setEnabled(false);
    m_saveSettings->setEnabled(false);
    settings->addWidget(m_loadSettings);
    settings->addWidget(m_saveSettings);
    top->addLayout(settings);
    auto *files = new QVBoxLayout;
    m_saveToDisk = button("btnSaveToDisk", "Save mnemonics to disk", this);
    m_loadFromDisk = button("btnLoadFromDisk", "Load mnemonics from disk", this);
    m_generate = button("btnGenerate", "Generate default mnemonics", this);
    files->addWidget(m_saveToDisk);
    files->addWidget(m_loadFromDisk);
    files->addWidget(m_generate);
    top->addLayout(files);
    layout->addLayout(top);

    m_transferLabel = new QLabel(QStringLiteral("Mnemonics file download:"), this);
    m_transferLabel->setObjectName(QStringLiteral("lblMnemonicsDownload"));
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("progressMnemonics"));
    layout->addWidget(m_transferLabel);
    layout->addWidget(m_progress);

    auto *body = new QHBoxLayout;
    m_tree = new QTreeWidget(this);
    m_tree->setObjectName(QStringLiteral("treeMnemonics"));
    m_tree->setAlternatingRowColors(true);
    m_tree->setSelectionMode(QAbstractItemView::SingleSelection);
    m_tree->setRootIsDecorated(false);
    m_tree->setHeaderLabels({QStringLiteral("Mnemonic"), QStringLiteral("Type"), QStringLiteral("Value type"),
                             QStringLiteral("Description")});
    body->addWidget(m_tree, 1);
    auto *editing = new QVBoxLayout;
    m_add = button("btnAddGroup", "Add", this);
    m_edit = button("btnEditGroup", "Edit", this);
    m_delete = button("btnDeleteGroup", "Delete", this);
    editing->addWidget(m_add);
    editing->addWidget(m_edit);
    editing->addWidget(m_delete);
    editing->addStretch(1);
    body->addLayout(editing);
    layout->addLayout(body, 1);

    connect(m_back, &QPushButton::clicked, this, &wgtMnemonicManager::on_btnBack_clicked);
    connect(m_loadSettings, &QPushButton::clicked, this, &wgtMnemonicManager::on_btnLoadSettings_clicked);
    connect(m_saveSettings, &QPushButton::clicked, this, &wgtMnemonicManager::on_btnSaveSettings_clicked);
    connect(m_saveToDisk, &QPushButton::clicked, this, &wgtMnemonicManager::on_btnSaveToDisk_clicked);
    connect(m_loadFromDisk, &QPushButton::clicked, this, &wgtMnemonicManager::on_btnLoadFromDisk_clicked);
    connect(m_generate, &QPushButton::clicked, this, &wgtMnemonicManager::on_btnGenerate_clicked);
    connect(m_add, &QPushButton::clicked, this, &wgtMnemonicManager::on_btnAddGroup_clicked);
    connect(m_edit, &QPushButton::clicked, this, &wgtMnemonicManager::on_btnEditGroup_clicked);
    connect(m_delete, &QPushButton::clicked, this, &wgtMnemonicManager::on_btnDeleteGroup_clicked);

    // Hides the label and the progress bar until a transfer starts.
    showTransfer(QString(), false);
    // Must exist before startDownload(), which falls back to filling the table at once when no
    // local folder can be made.
    m_table = new MnemonicManager(this);
    if (m_connection) {
        startDownload();
    } else {
        // With no connection there is nothing to download, so the standard set is shown directly
        // and both settings buttons stay off.
        m_table->clear();
        m_table->defineStandardMnemonics();
        populate();
    }
}

QString wgtMnemonicManager::localFile() const
{
    // An empty result means there is no connection or the connection gave no path; callers test
    // for that before using it.
    QString path;
    if (!m_connection || !m_connection->mnemonicFile(&path))
        return QString();
    return path;
}

bool wgtMnemonicManager::makeLocalFolder() const
{
    const QString file = localFile();
    if (file.isEmpty())
        return false; // the connection has logged why
    // mkpath() also succeeds when the folder already exists, so this can be called before every
    // transfer.
    return QDir().mkpath(QFileInfo(file).absolutePath());
}

void wgtMnemonicManager::showTransfer(const QString &text, bool shown)
{
    // An empty text keeps the former label, which lets callers hide the row without naming a
    // transfer.
    if (!text.isEmpty())
        m_transferLabel->setText(text);
    // Reset on showing and on hiding alike, so a new transfer doesn't begin with the last one's
    // progress.
    m_progress->setValue(0);
    m_transferLabel->setVisible(shown);
    m_progress->setVisible(shown);
}

void wgtMnemonicManager::setFileButtonsEnabled(bool enabled)
{
    for (QPushButton *b : {m_loadFromDisk, m_saveToDisk, m_generate})
        b->setEnabled(enabled);
}

void wgtMnemonicManager::startDownload()
{
    if (!m_connection || !makeLocalFolder()) {
        // Clears the id so that a late report of an earlier download no longer matches.
        m_downloadId = -1;
        generateStandardSet();
        return;
    }
    // The connection is given the address of m_downloadId; the report methods compare the ids they
    // receive with that member.
    m_connection->downloadFile(QLatin1String(UnitFile), localFile(), this, &m_downloadId);
    showTransfer(QStringLiteral("Mnemonics file download:"), true);
    // Keeps the user from replacing or exporting the table by these buttons while the file that
    // will overwrite it is on its way. fileSuccess() and generateStandardSet() turn them on again.
    setFileButtonsEnabled(false);
    m_saveSettings->setEnabled(false);
    m_loadSettings->setEnabled(false);
}

void wgtMnemonicManager::fileProgress(int id, double percent)
{
    // Negative ids are refused first, because an idle m_downloadId or m_uploadId is -1 and would
    // match one. Reports on transfers of others are ignored as well.
    if (id < 0 || (id != m_downloadId && id != m_uploadId))
        return;
    // Rounds to the nearest whole percent, so 49.6 shows as 50.
    m_progress->setValue(int(std::lround(percent)));
}

void wgtMnemonicManager::fileSuccess(int id)
{
    if (id < 0)
        return;
    if (id == m_downloadId) {
        // Freed before the file is loaded, as loading may open a warning box; a repeated report
        // then finds no match.
        m_downloadId = -1;
        showTransfer(QString(), false);
        // This always leaves a usable table, since loadFile() falls back to the standard set, but
        // the tree has to be rebuilt after it.
        loadFile(localFile());
        populate();
        setFileButtonsEnabled(true);
        m_saveSettings->setEnabled(false);
        m_loadSettings->setEnabled(false);
    } else if (id == m_uploadId) {
        m_uploadId = -1;
        showTransfer(QString(), false);
        // Removes the red of markChanged() now that the unit has the file; a failed upload leaves
        // it in place.
        m_saveSettings->setStyleSheet(QString());
        // Comes after the upload has succeeded, so the new file is in place when the reload is
        // asked for.
        if (m_connection)
            m_connection->reloadUserMnemonics();
    }
}

void wgtMnemonicManager::fileFailed(int id)
{
    if (id == m_downloadId && id >= 0) {
        m_downloadId = -1;
        showTransfer(QString(), false);
        // A failed download opens no box: the user gets the standard set, and the load button is
        // on for another try.
        generateStandardSet();
    } else if (id == m_uploadId && id >= 0) {
        // Only the transfer ends here. The table keeps its changes and the save button its state,
        // so saving can be tried again.
        m_uploadId = -1;
        showTransfer(QString(), false);
        UserPrompt::critical(this, QStringLiteral("Save Failed!"),
                             QStringLiteral("The unit failed to save the mnemonics."));
    }
}

// Replaces the whole table with the contents of a file, or with the standard set. The tree is not
// touched, so each caller has to call populate() afterwards.
void wgtMnemonicManager::loadFile(const QString &path)
{
    m_table->clear();
    QFile file(path);
    // A missing or empty file has size 0 and takes the quiet path to the standard set; the warning
    // is kept for a file with contents that can't be read.
    if (!path.isEmpty() && file.size() > 0 && file.open(QIODevice::ReadOnly)) {
        if (!m_table->load(file)) {
            // Not a mnemonics file (or a damaged one): the standard set stays.
            m_table->clear();
            m_table->defineStandardMnemonics();
            UserPrompt::warning(
                this, QStringLiteral("Not a Mnemonics File"),
                QStringLiteral("The file %1 holds no readable mnemonics; the standard set is kept.")
                    .arg(QDir::toNativeSeparators(path)));
        }
    } else {
        m_table->defineStandardMnemonics();
    }
    // A fresh load counts as unchanged. A caller that wants the set to be savable must call
    // markChanged() after this.
    m_loadSettings->setEnabled(false);
    m_saveSettings->setEnabled(false);
}

// Serves as the fallback for a failed download and as the action of the generate button. It undoes
// the button states of startDownload() and turns loading on, so the unit's file can be fetched
// again.
void wgtMnemonicManager::generateStandardSet()
{
    m_table->clear();
    m_table->defineStandardMnemonics();
    populate();
    setFileButtonsEnabled(true);
    m_loadSettings->setEnabled(true);
    m_saveSettings->setEnabled(false);
}

void wgtMnemonicManager::markChanged()
{
    // Loading is turned on too, because there is now a change that fetching the unit's file would
    // undo.
    m_loadSettings->setEnabled(true);
    m_saveSettings->setEnabled(true);
    m_saveSettings->setStyleSheet(QStringLiteral("background: red"));
}

void wgtMnemonicManager::populate()
{
    m_tree->clear();
    QList<QTreeWidgetItem *> rows;
    // Two passes over the table put the user's own mnemonics above the system ones and keep the
    // table's order within each group. With A and C owned by the system and B by the user, the
    // rows are B, A, C.
    for (int pass = 0; pass < 2; ++pass) {
        const Mnemonic::Owner wanted = pass == 0 ? Mnemonic::User : Mnemonic::System;
        for (const Mnemonic *m : m_table->mnemonics()) {
            if (m->owner() != wanted)
                continue;
            // Column 0 must hold the bare name, since selectedName() reads it back to find the
            // mnemonic. The "Type" column shows the owner and "Value type" the mnemonic's own
            // type.
            auto *item =
                new QTreeWidgetItem(QStringList{m->name(), m->ownerText(), m->typeText(), m->description()});
            if (wanted == Mnemonic::User)
                for (int column = 0; column < 4; ++column) {
                    QFont font = item->font(column);
                    font.setBold(true);
                    item->setFont(column, font);
                }
            rows << item;
        }
    }
    // The rows have no parent until here, where the tree takes ownership of them all in one step.
    m_tree->addTopLevelItems(rows);
    for (int column = 0; column < 4; ++column)
        m_tree->resizeColumnToContents(column);
}

void wgtMnemonicManager::on_btnLoadSettings_clicked()
{
    if (UserPrompt::question(
            this, QStringLiteral("Replace Existing Mnemonics?"),
            QStringLiteral("Loading the mnemonics from the unit will remove any customizations "
                           "already done.  Are you sure?"),
            QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;
    // The present table stays until the transfer ends, then it is replaced whether the download
    // succeeds or fails.
    startDownload();
}

void wgtMnemonicManager::on_btnSaveSettings_clicked()
{
    if (!m_connection)
        return;
    // makeLocalFolder() goes first, as it also fails on an empty path, so save() is not called
    // without a file name. Either failure leaves the unit's file untouched.
    if (!makeLocalFolder() || !m_table->save(localFile())) {
        UserPrompt::critical(this, QStringLiteral("Failed to Save"),
                             QStringLiteral("Could not save the mnemonics!"));
        return;
    }
    // Only starts the upload; whether the unit took the file is known in fileSuccess() or
    // fileFailed().
    m_connection->uploadFile(localFile(), QLatin1String(UnitFile), this, &m_uploadId);
    showTransfer(QStringLiteral("Saving mnemonics:"), true);
}

void wgtMnemonicManager::on_btnSaveToDisk_clicked()
{
    const QString path = UserPrompt::saveFileName(
        this, QStringLiteral("Save Mnemonics File"), QString(), QStringLiteral("XML Files (*.XML)"), nullptr,
        QFileDialog::Options(mainWindow ? mainWindow->fileDialogOptions() : 0));
    if (path.isEmpty())
        return;
    // This is a copy for the user. It doesn't count as saving to the unit, so the marks on the
    // settings buttons stay as they are.
    if (!m_table->save(path))
        UserPrompt::critical(this, QStringLiteral("Failed to Save"),
                             QStringLiteral("Could not save the mnemonics!"));
}

void wgtMnemonicManager::on_btnLoadFromDisk_clicked()
{
    const QString path = UserPrompt::openFileName(this, QStringLiteral("Load Mnemonics File"), QString(),
                                                  QStringLiteral("XML Files (*.XML)"));
    if (path.isEmpty())
        return;
    // The order matters: loadFile() turns the save button off and markChanged() turns it on again.
    // The other way round, a set loaded from disk could not be sent to the unit.
    loadFile(path);
    markChanged();
    populate();
}

void wgtMnemonicManager::on_btnGenerate_clicked()
{
    if (UserPrompt::question(
            this, QStringLiteral("Replace Existing Mnemonics?"),
            QStringLiteral("Generating a default mnemonics set will remove any customizations "
                           "already done.  Are you sure?"),
            QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;
    generateStandardSet();
}

// Shows the editor in a modal dialog and returns true when it ends with a name filled in and this
// widget still exists. The editor stays the caller's to read and delete.
bool wgtMnemonicManager::runEditor(wgtMnemonicManagerEditMnemonic *editor)
{
    // The event loop inside exec() may destroy this widget. Returning false then keeps the caller
    // from using its members; it goes on to delete only its own editor.
    QPointer<wgtMnemonicManager> self(this);
    QPointer<WidgetDialog> dialog = new WidgetDialog(this, QStringLiteral("Add Mnemonic"), editor, 386, 136);
    dialog->setKeepWidget(); // its closed() ends the dialog; the results are read after
    dialog->exec();
    delete dialog;
    return self && !editor->name().isEmpty();
}

void wgtMnemonicManager::addUserMnemonic(const QString &name, const QString &description, int valueType)
{
    // A name of nothing but blanks trims to empty and adds no mnemonic.
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        return;
    // The value type is forced into 0 to 2 before the cast, so 7 becomes 2 and -1 becomes 0.
    auto *mnemonic = new Mnemonic(trimmed, Mnemonic::Type(qBound(0, valueType, 2)));
    mnemonic->setOwner(Mnemonic::User);
    mnemonic->setDescription(description.trimmed());
    m_table->addMnemonic(mnemonic);
    populate();
    markChanged();
}

void wgtMnemonicManager::editUserMnemonic(const QString &name, const QString &description, int valueType)
{
    // Looked up again by name, because the table may have been refilled while the editor was open.
    // If the mnemonic is gone or no longer the user's, the edit is dropped.
    Mnemonic *mnemonic = m_table->findMnemonic(name);
    if (!mnemonic || mnemonic->owner() != Mnemonic::User)
        return;
    // Description and value type are all that an edit changes; the name is the key and stays as it
    // was.
    mnemonic->setDescription(description.trimmed());
    const auto type = Mnemonic::Type(qBound(0, valueType, 2));
    if (type != mnemonic->type())
        mnemonic->setValueType(type);
    populate();
    markChanged();
}

void wgtMnemonicManager::on_btnAddGroup_clicked()
{
    // Created without a parent, so it has to be deleted below whatever the outcome.
    auto *editor = new wgtMnemonicManagerEditMnemonic(nullptr, nullptr);
    if (runEditor(editor))
        addUserMnemonic(editor->name(), editor->description(), editor->valueType());
    delete editor;
}

QString wgtMnemonicManager::selectedName() const
{
    const QList<QTreeWidgetItem *> selected = m_tree->selectedItems();
    // Gives an empty name when no row is selected. The tree allows a single selection, so the
    // first item is the one.
    return selected.isEmpty() ? QString() : selected.first()->text(0);
}

void wgtMnemonicManager::on_btnEditGroup_clicked()
{
    Mnemonic *mnemonic = m_table->findMnemonic(selectedName());
    if (!mnemonic)
        return;
    // System mnemonics are shown in the same tree but can't be edited; the check comes before the
    // editor opens, so no input is lost.
    if (mnemonic->owner() != Mnemonic::User) {
        UserPrompt::warning(this, QStringLiteral("Can't Edit"),
                            QStringLiteral("Only user-defined mnemonics can be edited."));
        return;
    }
    // Copied before the editor runs. A download that ends meanwhile clears the table, and the
    // pointer must not be used after that.
    const QString name = mnemonic->name();
    auto *editor = new wgtMnemonicManagerEditMnemonic(mnemonic, nullptr);
    if (runEditor(editor))
        editUserMnemonic(name, editor->description(), editor->valueType());
    delete editor;
}

void wgtMnemonicManager::on_btnDeleteGroup_clicked()
{
    const QString name = selectedName();
    Mnemonic *mnemonic = m_table->findMnemonic(name);
    if (!mnemonic)
        return;
    if (mnemonic->owner() != Mnemonic::User) {
        UserPrompt::warning(this, QStringLiteral("Can't Delete"),
                            QStringLiteral("Only user-defined mnemonics can be deleted."));
        return;
    }
    m_table->removeMnemonic(mnemonic);
    // Deleting a tree item also takes it out of the tree, so the list needs no rebuild and keeps
    // its scroll position. value(0) is null for an empty selection, and deleting null does
    // nothing.
    delete m_tree->selectedItems().value(0);
    markChanged();
}

void wgtMnemonicManager::on_btnBack_clicked()
{
    // The widget doesn't close itself; whoever is connected to this signal does that.
    emit closed();
}
