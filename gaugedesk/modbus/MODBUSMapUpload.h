// Sends a register map file to the unit: uploads it (repeating a failed transfer twice), then
// has the unit re-read its map and restart its MODBUS TCP server. The unit answers a restart
// only when it failed, so a question it always answers follows: its answer without a failure
// before it means the map is served. It lives with the connection, so a save goes through
// when the form that started it is closed first, and ends itself.
#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>

class SCADAConnection;

class MODBUSMapUpload : public QObject
{
    Q_OBJECT
public:
    // Starts the upload of localFile to remotePath.
    MODBUSMapUpload(SCADAConnection *connection, const QString &localFile, const QString &remotePath);

    int transferId() const { return m_transferId; }

    static constexpr int MaxTransferFailures = 3;

signals:
    // The unit has the file and was asked to re-read it.
    void restartRequested();
    // The unit re-read the map and restarted its server.
    void restarted();
    // The transfer failed three times; nothing was asked of the unit.
    void failed();

public slots:
    void fileProgress(int fileID, double percentComplete);
    void fileFailed(int fileID);
    void fileSuccess(int fileID);

private:
    void upload();
    void restartAnswered(bool failed);

    QPointer<SCADAConnection> m_connection;
    QString m_localFile;
    QString m_remotePath;
    int m_transferId = -1;
    int m_failures = 0;
    bool m_awaitingRestart = false;
};
