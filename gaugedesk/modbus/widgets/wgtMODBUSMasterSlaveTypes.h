// The unit's library of MODBUS slave types: downloaded from its slave type folder, listed by
// name and description, and opened for editing, added, copied or removed.
#pragma once

#include <QtCore/QList>
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

class MODBUSMasterSlaveType;
class QLabel;
class QProgressBar;
class QTreeWidget;
class QTreeWidgetItem;
class SCADAConnection;

class wgtMODBUSMasterSlaveTypes : public QWidget
{
    Q_OBJECT
public:
    explicit wgtMODBUSMasterSlaveTypes(QWidget *parent = nullptr);
    ~wgtMODBUSMasterSlaveTypes() override;

    // Stores the connection and starts downloading the unit's slave types.
    void setConnection(SCADAConnection *connection);
    SCADAConnection *connection() const { return m_connection; }

    // The types read from the downloaded files, in directory order.
    QList<MODBUSMasterSlaveType *> slaveTypes;
    // The unit file each type came from, by position in slaveTypes.
    QStringList sourceFiles;

    // Names in a directory file of the unit (kind, size, time, name length, name per entry);
    // a cut entry ends the walk.
    static QStringList directoryNames(const QByteArray &directory);
    // The ids of the two batch downloads; -1 before they start.
    int directoryJob() const { return m_directoryJob; }
    int definitionsJob() const { return m_definitionsJob; }

signals:
    void closed();

public slots:
    void populate();
    void lzfRecordProgress(int downloadID, QString localFile, int bytesSoFar);
    void lzfRecordSuccess(int downloadID, QString localFile);
    void lzfRecordFailed(int downloadID, QString localFile, QString errorMessage);
    void lzfJobComplete(int downloadID, int goodCount, int badCount);
    void fileProgress(int fileID, double percentComplete);
    void fileFailed(int fileID);
    void fileSuccess(int fileID);
    void on_btnAddSlaveType_clicked();
    void on_btnCopySlaveType_clicked();
    void on_btnRemoveSlaveType_clicked();
    void on_btnConfigure_clicked();
    void on_treeTypes_itemDoubleClicked(QTreeWidgetItem *item, int column);

private:
    QString unitFolder() const;
    void showDownload(bool shown);
    // The index in slaveTypes of the chosen type; -1 when none.
    int chosenType(bool firstWhenNone) const;
    // Runs the editor in a modal dialog; the editor's type when it was not cancelled.
    void runEditor(const QString &title, MODBUSMasterSlaveType *loaded, MODBUSMasterSlaveType *keepEdits);

    QPointer<SCADAConnection> m_connection;
    int m_directoryJob = -1;
    int m_definitionsJob = -1;
    int m_fileJob = -1;
    QLabel *m_downloadLabel;
    QProgressBar *m_progress;
    QTreeWidget *m_tree;
};
