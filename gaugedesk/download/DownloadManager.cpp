// File transfers: every transfer reports failure until the transfer engine is built.
#include "DownloadManager.h"

#include <QtCore/QFileInfo>
#include <QtCore/QStringList>
#include <QtCore/QTimer>

DownloadManager::DownloadManager(SCADAConnection *)
{
}

void DownloadManager::handleMessage(SCADAConnection *, Message *)
{
}

int DownloadManager::uploadFile(const QString &localFile, const QString &, QObject *)
{
    if (!QFileInfo::exists(localFile))
        return -1;
    const int id = m_nextId++;
    QTimer::singleShot(0, this, [this, id] { emit handleFailed(id); });
    return id;
}

int DownloadManager::downloadFile(const QString &, const QString &, QObject *)
{
    const int id = m_nextId++;
    QTimer::singleShot(0, this, [this, id] { emit handleFailed(id); });
    return id;
}

int DownloadManager::startLZFDownload(const QString &, const QString &localFiles, QObject *receiver)
{
    const int id = m_nextId++;
    m_lzfReceivers[id] = receiver;
    const QStringList locals = localFiles.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QTimer::singleShot(0, this, [this, id, locals] {
        if (!m_lzfReceivers.contains(id))
            return;
        for (const QString &local : locals)
            emit lzfRecordFailed(id, local, QStringLiteral("Not available"));
        m_lzfReceivers.remove(id);
        emit lzfJobComplete(id, 0, int(locals.size()));
    });
    return id;
}

QObject *DownloadManager::cancelLZFDownload(int jobId)
{
    QPointer<QObject> receiver = m_lzfReceivers.take(jobId);
    return receiver.data();
}
