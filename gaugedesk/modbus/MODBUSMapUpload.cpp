// Uploading a register map and restarting the unit's MODBUS TCP server.
#include "MODBUSMapUpload.h"

#include "DeskLog.h"
#include "MODBUSPortFile.h"
#include "SCADAConnection.h"

// The connection is also the QObject parent, so this object is destroyed with it at the latest.
MODBUSMapUpload::MODBUSMapUpload(SCADAConnection *connection, const QString &localFile,
                                 const QString &remotePath)
    : QObject(connection), m_connection(connection), m_localFile(localFile), m_remotePath(remotePath)
{
    upload();
}

void MODBUSMapUpload::upload()
{
    // The connection gets the address of m_transferId; the file slots compare against that member
    // to ignore other transfers.
    if (m_connection)
        m_connection->uploadFile(m_localFile, m_remotePath, this, &m_transferId);
}

void MODBUSMapUpload::fileProgress(int, double) {}

void MODBUSMapUpload::fileFailed(int fileID)
{
    if (fileID != m_transferId || m_transferId < 0)
        return;
    DeskLog::linef("fileFailed(%d)", fileID);
    // Failures 1 and 2 start the upload again, the third gives up.
    if (++m_failures < MaxTransferFailures) {
        upload();
        return;
    }
    m_transferId = -1;
    emit failed();
    deleteLater();
}

void MODBUSMapUpload::fileSuccess(int fileID)
{
    if (fileID != m_transferId || m_transferId < 0)
        return;
    m_transferId = -1;
    if (!m_connection) {
        deleteLater();
        return;
    }
    m_awaitingRestart = true;
    // Connected before the requests go out, so that no answer is missed.
    connect(m_connection, &SCADAConnection::modbusRestartFailed, this, [this] { restartAnswered(true); });
    connect(m_connection, &SCADAConnection::canPowerCycle, this, [this] { restartAnswered(false); });
    m_connection->restartMODBUSProcess(MODBUSPortFile::TCPServerPort);
    m_connection->requestCanPowerCycle();
    emit restartRequested();
}

void MODBUSMapUpload::restartAnswered(bool failed)
{
    // The first answer decides. deleteLater() only takes effect in the event loop, so a second
    // answer can still arrive and must not emit restarted() after a failure.
    if (!m_awaitingRestart)
        return;
    m_awaitingRestart = false;
    if (!failed)
        emit restarted();
    deleteLater();
}
