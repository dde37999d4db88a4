// File transfers over one unit connection: single files in both directions (4,096-byte
// blocks, two in flight, an MD5 check on both sides, ".xfer" working files) and the
// LZF-compressed batch downloads of many files or folder listings in one job.
#pragma once

#include "LinkConstants.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <deque>

class Message;
class QFile;
class QTimer;
class SCADAConnection;

// Type flags of a batch stream record (1 byte type, u16 little-endian length, payload).
namespace LZFFlag
{
enum : quint8 {
    Raw = 0x01,        // plain data
    Compressed = 0x02, // LZF data, at most 65,536 bytes expanded
    First = 0x04,      // starts the next entry; alone and empty: the end of the job
    Listing = 0x08,    // the entry is a folder listing
    Resumed = 0x10,    // continues the local file at the entry's offset
    Error = 0x80,      // the payload is the entry's error text
};
}

// One queued single-file transfer.
struct FileTransfer {
    int id = 0;
    int state = 0; // 0 open sent, 1 blocks, 2 digest, 3 close, 4 move, 5 complete, -1 failed locally
    bool download = true;
    QString localFileName;  // download: the working file; upload: the source
    QString remoteFileName; // download: the unit file; upload: the unit working file
    QString finalFileName;  // download: the local target; upload: the unit target
    qint32 totalSize = -1;
    qint32 transferred = 0;
    QElapsedTimer lastActivity;
    int retries = 0;
    int inFlight = 0;
    QObject *listArea = nullptr; // the transfer window's list (opaque here)
    QString label;               // the source path, or a failure text
    double percent = 0.0;
    qint32 handle = -1;
    QFile *file = nullptr;
    // Block requests sent and not answered: offset and length, in sending order.
    std::deque<std::pair<qint32, qint32>> pending;
    qint32 nextOffset = 0;       // where the next block request starts
    bool finalWriteSent = false; // uploads: the empty write at the end offset went out
    int digestRestarts = 0;
    bool failureAnnounced = false;
    bool optional = false; // a file the unit may lack
};

// One batch download job.
struct LZFDownloadJob {
    int id = 0;
    QPointer<QObject> receiver;
    QStringList remoteFiles;
    int remoteEntry = -1; // -1: before the first entry
    QStringList localFiles;
    int localEntry = -1;
    QFile *file = nullptr;
    QString error;
    QByteArray buffer;
    int bufferStart = 0;
    bool finished = false;
    int goodCount = 0;
    int badCount = 0;
    QElapsedTimer lastRecord;
    bool cancelled = false; // cancelled while its records were being handled
    bool withdrawn = false; // the entry in progress was stopped for want of the right to read it
};

class DownloadManager : public QObject
{
    Q_OBJECT
public:
    explicit DownloadManager(SCADAConnection *connection, QObject *parent = nullptr);
    ~DownloadManager() override;

    // An optional file the unit refuses to open counts as absent (isAbsent), not given up;
    // handleFailed still tells the caller.
    int downloadFile(const QString &remotePath, const QString &localFile, QObject *listArea,
                     bool optional = false);
    bool isAbsent(int id) const { return m_absent.contains(id); }
    // -1 when the local file does not exist.
    int uploadFile(const QString &localFile, const QString &remotePath, QObject *listArea);
    // Drops every queued transfer (partial downloads deleted) without signals.
    void cancelAll();
    // Drops one queued transfer without signals: a download's working file is deleted, and a
    // file the unit holds open for it is closed. False for an unknown id.
    bool cancelTransfer(int id);
    // Replies of the 0x14xx range; true when the reply belonged to a transfer or job.
    bool handleMessage(Message *message);

    int startLZFDownload(const QString &remoteFiles, const QString &localFiles, QObject *receiver);
    // Ends a batch on both sides without signals; hands back its receiver (none for an
    // unknown id). The local file of the entry in progress stays on disk.
    QObject *cancelLZFDownload(int jobId);

    // The failure of a batch entry that the unit stopped because the user's right to read it
    // went: its working copy is deleted, and the entries after it fail the same way.
    static QString rightWithdrawnText();

    static QString downloadTypeName(int type);
    static QList<int> downloadTypeList();

    // Time-outs (settings "download/transferTimeoutMs", default 30,000, and
    // "download/batchStallMs", default 60,000, read at construction).
    void setTransferTimeoutMs(int ms) { m_transferTimeoutMs = ms; }
    void setBatchStallMs(int ms) { m_batchStallMs = ms; }

    const QList<FileTransfer *> &transfers() const { return m_transfers; }
    const QList<LZFDownloadJob *> &lzfJobs() const { return m_lzfJobs; }

public slots:
    void runSlice();

signals:
    void handleSuccess(int id);
    void handleFailed(int id);
    void handleProgress(int id, double percent);
    void lzfRecordProgress(int id, QString localFile, int bytesSoFar);
    void lzfRecordSuccess(int id, QString localFile);
    void lzfRecordFailed(int id, QString localFile, QString error);
    void lzfJobComplete(int id, int goodCount, int badCount);
    void fileListingReady(QString listingRoot, QString listingFile);
    void configBackupSaved();
    // The unit answered a backup request without saving one.
    void configBackupFailed();

private:
    FileTransfer *createTransfer(bool download, const QString &local, const QString &remote,
                                 QObject *listArea);
    void requestOpen(FileTransfer *t);
    void requestBlocks(FileTransfer *t);
    void requestFileHash(FileTransfer *t);
    void requestClose(FileTransfer *t);
    void requestMove(FileTransfer *t);
    FileTransfer *findTransferByHandle(qint32 handle) const;
    void removeTransfer(FileTransfer *t, bool deletePartial);
    void failTransfer(FileTransfer *t);
    void localFailure(FileTransfer *t, const QString &text);
    void progress(FileTransfer *t);

    bool handleFileOpen(const QString &path, qint32 handle, qint32 length);
    bool handleFileRead(qint32 handle, qint32 offset, const QByteArray &bytes);
    bool handleFileWrite(qint32 handle, qint32 count);
    bool handleFileHash(qint32 handle, const QByteArray &digest);
    bool handleFileClose(qint32 handle);
    bool handleFileMove(const QString &source, const QString &target);

    bool handleLZFData(int jobId, const QByteArray &bytes);
    void handleLZFRecord(LZFDownloadJob *job, quint8 type, const char *payload, int length);
    void finishLZFEntry(LZFDownloadJob *job);
    void openLZFEntry(LZFDownloadJob *job, quint8 type);
    static bool startWorkingCopy(const QString &name, const QString &working, qint64 offset);
    void endLZFJob(LZFDownloadJob *job);
    void stallLZFJob(LZFDownloadJob *job);

    QList<FileTransfer *> m_transfers;
    QSet<int> m_absent; // optional downloads the unit refused to open
    qint32 m_nextTransferId = 0;
    SCADAConnection *m_connection;
    QList<LZFDownloadJob *> m_lzfJobs;
    int m_nextLZFJobId = 1;
    QTimer *m_timer;
    int m_transferTimeoutMs = 30000;
    int m_batchStallMs = 60000;
    QByteArray m_expanded;               // one 65,536-byte buffer for LZF blocks
    LZFDownloadJob *m_parsing = nullptr; // the job whose records are being handled
};

// MD5 of the first length bytes of an open file (read from its start in pieces of at most
// 8,192 bytes); empty when a read comes back short.
QByteArray calculateFileHash(QFile *file, qint64 length);
