// Saves the connected unit's configuration into a local ".configBackup" file and loads one
// back. The unit packs and unpacks the archive; this dialog only moves it (a batch download
// one way, a file upload the other).
#pragma once

#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtWidgets/QDialog>

class QAbstractButton;
class QDialogButtonBox;
class QLabel;
class QPushButton;
class SCADAConnection;

class dlgSaveLoadConfig : public QDialog
{
    Q_OBJECT
public:
    dlgSaveLoadConfig(SCADAConnection *connection, const QString &startFolder, QWidget *parent);

    QString startFolder;
    QString localFile;
    QString backupName;
    int downloadId = -1;
    int uploadId = -1;

public slots:
    void on_btnSave_clicked();
    void configBackupSaved();
    void configBackupFailed();
    void lzfRecordSuccess(int downloadID, QString localFile);
    void lzfRecordFailed(int downloadID, QString localFile, QString errorMessage);
    void lzfRecordProgress(int downloadID, QString localFile, int bytesSoFar);
    void lzfJobComplete(int downloadID, int goodCount, int badCount);
    void on_btnLoad_clicked();
    void fileSuccess(int id);
    void fileFailed(int id);
    void fileProgress(int id, double percent);
    void on_buttonBox_clicked(QAbstractButton *button);

private:
    void setBackupName(const QString &path);
    QString unitArchivePath() const;

    QPointer<SCADAConnection> m_connection;
    QPushButton *m_load;
    QPushButton *m_save;
    QDialogButtonBox *m_buttonBox;
    QLabel *m_label;
    // A save is waiting for the unit's answer to its create command.
    bool m_createPending = false;
};
