// File transfers over one unit connection. This build has no transfer engine yet: every
// transfer is reported as failed, the way a real failure would be.
#pragma once

#include "Message.h"

#include <QtCore/QMap>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>

class SCADAConnection;

class DownloadManager : public QObject
{
    Q_OBJECT
public:
    explicit DownloadManager(SCADAConnection *connection);

    // Replies of the transfer range 0x1400-0x14FF.
    void handleMessage(SCADAConnection *connection, Message *message);

    // Each returns the transfer or job id (-1: a local file to upload is missing).
    int uploadFile(const QString &localFile, const QString &remotePath, QObject *transferList);
    int downloadFile(const QString &remotePath, const QString &localFile, QObject *transferList);
    int startLZFDownload(const QString &remoteFiles, const QString &localFiles, QObject *receiver);
    // Ends a batch; hands back its receiver (none for an unknown id).
    QObject *cancelLZFDownload(int jobId);

signals:
    void handleProgress(int id, double percent);
    void handleSuccess(int id);
    void handleFailed(int id);
    void lzfRecordProgress(int id, QString localFile, int bytes);
    void lzfRecordFailed(int id, QString localFile, QString error);
    void lzfRecordSuccess(int id, QString localFile);
    void lzfJobComplete(int id, int good, int bad);
    void fileListingReady(QString listingRoot, QString listingFile);
    void configBackupSaved();

private:
    int m_nextId = 0;
    QMap<int, QPointer<QObject>> m_lzfReceivers;
};
