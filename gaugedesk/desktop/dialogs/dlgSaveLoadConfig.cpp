// The configuration backup dialog.
#include "dlgSaveLoadConfig.h"

#include "ButtonStyles.h"
#include "DownloadManager.h"
#include "FileChoosers.h"
#include "MainWindow.h"
#include "SCADAConnection.h"
#include "UserPrompt.h"

#include <QtCore/QFileInfo>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

namespace
{
// Compared with case: "site.ConfigBackup" does not count as having this ending. Filter has to name
// the same one.
const char Extension[] = ".configBackup";
const char Filter[] = "ConfigBackup Files (*.configBackup)";

const char FullText[] =
    "This screen loads and saves the system configuration using ConfigBackup files.\n\n"
    "This stores the gauges and their configuration, modbus settings, and the job name.\n\n"
    "IMPORTANT: Network settings, line voltage/current settings, and temperature correction "
    "settings are NOT stored.";
const char SaveOnlyText[] =
    "This screen saves the system configuration as a ConfigBackup file.\n\n"
    "This stores the gauges and their configuration, modbus settings, and the job name.\n\n"
    "IMPORTANT: Network settings, line voltage/current settings, and temperature correction "
    "settings are NOT stored.";

int fileDialogOptions()
{
    return mainWindow ? mainWindow->fileDialogOptions() : 0;
}
} // namespace

// m_connection is a QPointer and turns null when the connection is destroyed, so the slots that
// use it test it first. Without a connection the dialog still opens, but neither button gets past
// the file choice.
dlgSaveLoadConfig::dlgSaveLoadConfig(SCADAConnection *connection, const QString &startFolder, QWidget *parent)
    : QDialog(parent), startFolder(startFolder), m_connection(connection)
{
    setObjectName(QStringLiteral("dlgSaveLoadConfig"));
    setWindowTitle(QStringLiteral("Dialog"));
    resize(444, 216);
    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(4);
    layout->setContentsMargins(6, 6, 6, 6);
    auto *top = new QHBoxLayout;
    top->setSpacing(4);
    auto *buttons = new QVBoxLayout;
    m_load = new QPushButton(QStringLiteral("Load configuration from ConfigBackup file"), this);
    m_load->setObjectName(QStringLiteral("btnLoad"));
    m_save = new QPushButton(QStringLiteral("Save configuration to ConfigBackup file"), this);
    m_save->setObjectName(QStringLiteral("btnSave"));
    buttons->addWidget(m_load);
    buttons->addWidget(m_save);
    top->addLayout(buttons, 1);
    m_buttonBox = new QDialogButtonBox(QDialogButtonBox::Close, Qt::Vertical, this);
    m_buttonBox->setObjectName(QStringLiteral("buttonBox"));
    top->addWidget(m_buttonBox);
    for (QWidget *button : {static_cast<QWidget *>(m_load), static_cast<QWidget *>(m_save),
                            static_cast<QWidget *>(m_buttonBox)})
        button->setStyleSheet(ButtonStyles::common());
    layout->addLayout(top, 1);
    m_label = new QLabel(QString::fromLatin1(FullText), this);
    m_label->setObjectName(QStringLiteral("label"));
    m_label->setWordWrap(true);
    m_label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(m_label, 1000);

    // Loading overwrites the unit's settings, so it takes the "control" permission; without it, or
    // without a main window to ask, only saving is offered and the text says so.
    if (!mainWindow || !mainWindow->hasPermission(QStringLiteral("control"))) {
        m_load->hide();
        setWindowTitle(QStringLiteral("Save Configuration"));
        m_label->setText(QString::fromLatin1(SaveOnlyText));
    }

    connect(m_load, &QPushButton::clicked, this, &dlgSaveLoadConfig::on_btnLoad_clicked);
    connect(m_save, &QPushButton::clicked, this, &dlgSaveLoadConfig::on_btnSave_clicked);
    connect(m_buttonBox, &QDialogButtonBox::clicked, this, &dlgSaveLoadConfig::on_buttonBox_clicked);
    if (m_connection) {
        // Neither direction can go on once the link is gone, so the dialog closes with it.
        connect(m_connection, &SCADAConnection::connectionClosed, this, &QDialog::reject);
        connect(m_connection, &SCADAConnection::configBackupSaved, this,
                &dlgSaveLoadConfig::configBackupSaved);
        connect(m_connection, &SCADAConnection::configBackupFailed, this,
                &dlgSaveLoadConfig::configBackupFailed);
    }
}

// Keeps what follows the last slash: "/home/site.configBackup" gives "site.configBackup", and a
// path without a slash is taken whole.
void dlgSaveLoadConfig::setBackupName(const QString &path)
{
    const int slash = int(path.lastIndexOf(QLatin1Char('/')));
    backupName = slash < 0 ? path : path.mid(slash + 1);
}

// Built anew from backupName on each call, so it follows the last setBackupName(). The create and
// restore commands take the bare name; the transfers and the deletion take this full path.
QString dlgSaveLoadConfig::unitArchivePath() const
{
    return QStringLiteral("/root/config/") + backupName;
}

// First step of a save: the unit is asked to pack its settings under the name of the local file.
// Its answer arrives as configBackupSaved() or configBackupFailed(); the first starts the
// download, which ends in lzfRecordSuccess() or lzfRecordFailed().
void dlgSaveLoadConfig::on_btnSave_clicked()
{
    localFile = askSaveFileName(this, QStringLiteral("Select Target Filename For ConfigBackup File"),
                                startFolder, QString::fromLatin1(Filter), nullptr, fileDialogOptions());
    if (localFile.isEmpty() || !m_connection)
        return;
    // "site" becomes "site.configBackup"; on_btnLoad_clicked() refuses a file without this ending.
    if (!localFile.endsWith(QLatin1String(Extension)))
        localFile += QLatin1String(Extension);
    setBackupName(localFile);
    // Set before the command goes out, so that an answer arriving during the call is not dropped.
    // When the call returns false, no answer is awaited.
    m_createPending = true;
    if (!m_connection->createConfigBackup(backupName))
        m_createPending = false;
}

// The signal comes from the connection, not from one request, so it counts only while this dialog
// waits for it. Clearing the flag first keeps a repeated signal from starting a second download.
void dlgSaveLoadConfig::configBackupSaved()
{
    if (!m_connection || !m_createPending)
        return;
    m_createPending = false;
    m_connection->startLZFDownload(unitArchivePath(), localFile, this, &downloadId);
}

void dlgSaveLoadConfig::configBackupFailed()
{
    if (!m_createPending)
        return;
    // The unit made no archive: nothing to fetch.
    m_createPending = false;
    UserPrompt::critical(
        this, QStringLiteral("Failed To Download ConfigBackup File"),
        QStringLiteral("Error: %1").arg(QStringLiteral("The unit could not create the ConfigBackup file.")));
}

// The unit's archive is needed only for the transfer, so it is deleted once the download reports
// success. Reports with another id are passed over.
void dlgSaveLoadConfig::lzfRecordSuccess(int id, QString file)
{
    if (id != downloadId || !m_connection)
        return;
    m_connection->deleteUnitFile(unitArchivePath());
    UserPrompt::information(
        this, QStringLiteral("Downloaded ConfigBackup File"),
        QStringLiteral("The system configuration has been saved in the file:\n\n%1").arg(file));
}

void dlgSaveLoadConfig::lzfRecordFailed(int id, QString, QString errorMessage)
{
    if (id != downloadId)
        return;
    UserPrompt::critical(this, QStringLiteral("Failed To Download ConfigBackup File"),
                         QStringLiteral("Error: %1").arg(errorMessage));
}

// Progress is not shown; the outcome comes through the success and failure slots.
void dlgSaveLoadConfig::lzfRecordProgress(int, QString, int) {}

void dlgSaveLoadConfig::lzfJobComplete(int, int, int) {}

// The warning comes before the file choice, and an answer other than Yes ends the load. After the
// upload fileSuccess() tells the unit to restore.
void dlgSaveLoadConfig::on_btnLoad_clicked()
{
    if (UserPrompt::question(
            this, QStringLiteral("Really Load ConfigBackup File?"),
            QStringLiteral("Loading a ConfigBackup file will OVERWRITE the current gauges, modbus "
                           "settings, etc. Once completed, the Strovik Lite software application "
                           "will restart. Are you sure you want to do this?"),
            QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;
    const QString chosen = askOpenFileName(this, QStringLiteral("Select ConfigBackup File"), startFolder,
                                           QString::fromLatin1(Filter), nullptr, fileDialogOptions());
    // Only a ConfigBackup archive may be sent: nothing else of the unit's configuration
    // folder can be overwritten this way.
    if (chosen.isEmpty() || !QFileInfo(chosen).isFile() || !chosen.endsWith(QLatin1String(Extension)) ||
        !m_connection)
        return;
    // Set only after the checks, so a refused or cancelled choice leaves the names of an earlier
    // transfer alone.
    localFile = chosen;
    setBackupName(localFile);
    m_connection->uploadFile(localFile, unitArchivePath(), this, &uploadId);
}

// The upload only places the archive in the unit's folder; it is the restore command that puts its
// settings to use.
void dlgSaveLoadConfig::fileSuccess(int id)
{
    if (id != uploadId || !m_connection)
        return;
    m_connection->disconnectFileSignals(this);
    m_connection->restoreConfigBackup(backupName);
}

// After a failed upload no restore is sent, and the dialog stays open for another try.
void dlgSaveLoadConfig::fileFailed(int id)
{
    if (id != uploadId || !m_connection)
        return;
    m_connection->disconnectFileSignals(this);
    UserPrompt::critical(this, QStringLiteral("Failed To Upload ConfigBackup File"),
                         QStringLiteral("There was an error uploading the specified ConfigBackup file."));
}

void dlgSaveLoadConfig::fileProgress(int, double) {}

// Close is the box's only button, so there is no need to look at which one was clicked.
void dlgSaveLoadConfig::on_buttonBox_clicked(QAbstractButton *)
{
    accept();
}
