// The incremental download of one unit's active job: the unit writes listings of its files,
// the desktop fetches them, compares each listed file with its local copy and fetches only
// what is missing or incomplete, in LZF batches, resuming partial copies.
#pragma once

#include "DownloadPlan.h"

#include <memory>

#include <QtCore/QDate>
#include <QtCore/QElapsedTimer>
#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <array>

class QTimer;
class SCADAConnection;

// One unit file the plan knows of.
struct RemoteFileRecord {
    QDate date;        // invalid: undated (inside every selection)
    QString request;   // unit path, or "path|base64 MD5|size" to resume
    QString localPath; // absolute local path
    int type = 0;      // download type; -1 listing files; 0 the memory-card listing
    qint32 size = 0;   // -1 for listing files
    quint32 mtime = 0;
    qint32 received = 0;
    qint32 held = 0;        // bytes of a partial local copy that a resume keeps
    qint64 digestedAt = -1; // modification time (ms) of the local copy the request's digest covers
    qint32 batchStart = 0;  // what was held when its batch started
    qint32 runStart = -1;   // what was held when its run started; -1 before its first batch
    bool done = false;
    bool givenUp = false;
    int failures = 0;
};

// A listed unit file that cannot be asked for by the name the listing gives.
struct UnfetchableFile {
    QDate date; // invalid: undated
    int type = 0;
    QString unitPath; // as the listing gives it
    QString reason;
};

// One download type's share of the selection.
struct DownloadTypeStatus {
    int type = 0;
    int filesAvailable = 0;
    qint64 bytesAvailable = 0;
    int filesChosen = 0;
    qint64 bytesChosen = 0;
    void *view = nullptr; // kept for the options dialog; never read here
};

class DownloadData : public QObject
{
    Q_OBJECT
public:
    explicit DownloadData(SCADAConnection *connection, QObject *parent = nullptr);
    ~DownloadData() override;

    void requestStorageLocation();
    void requestFileListings();
    void startDownload();
    void stopDownload();
    void updateSelection();
    void setSelectedDates(const QDate &first, const QDate &last);

    int state() const { return m_state; }
    QString stateMessage() const { return m_stateText; }
    // The state text last announced is already on the debug output (the selection summary
    // writes itself there): a receiver that logs state texts leaves it out.
    bool stateMessageLogged() const { return m_stateTextLogged; }
    const QList<RemoteFileRecord *> &fileRecords() const { return m_fileRecords; }
    const QStringList &dataDates() const { return m_dataDates; }
    const QList<DownloadTypeStatus *> &typeStatus() const { return m_typeStatus; }
    QDate firstValidDate() const { return m_firstValidDate; }
    QDate lastValidDate() const { return m_lastValidDate; }
    QDate selectedFirstDate() const { return m_selectedFirstDate; }
    QDate selectedLastDate() const { return m_selectedLastDate; }
    // Files of the last run given up after their fourth failure (local paths).
    const QStringList &givenUpFiles() const { return m_givenUpFiles; }
    // The files of the last run that the unit stopped because the user may no longer read them.
    const QStringList &withdrawnFiles() const { return m_withdrawnFiles; }
    // Files of the last run's selection skipped because the unit cannot be asked for them.
    const QList<UnfetchableFile> &skippedFiles() const { return m_skippedFiles; }
    int filesWanted() const { return m_filesWanted; }
    int filesHeld() const { return m_filesHeld; }
    qint64 bytesHeld() const { return m_bytesHeld; }
    // Longest planning slice in milliseconds (250 by default; pages use 20).
    void setPlanningSliceMs(int ms) { m_planningSliceMs = qMax(1, ms); }
    int planningSliceMs() const { return m_planningSliceMs; }
    int filesDownloaded() const { return m_filesDownloaded; }
    qint64 bytesDownloaded() const { return m_bytesDownloaded; }

    static int downloadPriority(int type);
    static bool downloadOrderLessThan(const RemoteFileRecord *a, const RemoteFileRecord *b);

signals:
    void fileDownloadNotification(QString filePath);
    void progressRangeChange(bool visible, int start, int end);
    void progressValueChange(int value);
    void stateMessageChange(QString message);
    void validDatesChanged(QDate first, QDate last);
    void selectedDatesChanged(QDate first, QDate last);
    void fileListingsProcessed();
    void downloadComplete();
    void downloadButtonChanged(QString text, QString styleSheet, bool enabled);
    void downloadOptionsTextChanged(QString text);
    void redrawCalendar();
    // The listing phase failed and no retry is left; no downloadComplete() follows.
    void downloadFailed(QString reason);

public slots:
    void gotStorageLocation(QString storageLocation);
    void fileListingReady(QString listingRoot, QString listingFile);
    void lzfRecordProgress(int downloadID, QString localFile, int bytesSoFar);
    void lzfRecordSuccess(int downloadID, QString localFile);
    void lzfRecordFailed(int downloadID, QString localFile, QString errorMessage);
    void lzfJobComplete(int downloadID, int goodCount, int badCount);
    void timerTimeout();

private:
    void setState(int state, int timeoutMs, const QString &text);
    void setStateText(const QString &text, bool logged = false);
    void enterFailure(const QString &text);
    QString unitFolder() const;
    QString jobFolder() const;
    QString job() const;
    bool hasExtraListings() const;

    void clearRecords();
    void addRecord(RemoteFileRecord *record);
    bool planFile(int type, qint32 size, quint32 mtime, const QString &dateText, const QString &remotePath,
                  const QString &localPath);
    static QString localHashSuffix(const QString &localPath);
    void readDirectoryScans();
    void processFileListings();
    void finishListingProcessing();
    void planDownload();
    void planLine(const QString &line);
    // Continues the digests of partial copies; false when the slice ran out first.
    bool advanceDigests(const QElapsedTimer &slice);
    // Makes the requests of local copies that changed since planning offer the bytes now held.
    void queueResumes();
    QString nextListingLine();
    void updateValidDates();
    void pruneFileRecords();
    void batchStep();
    void completeRun();
    void updateRate();
    void listingProgress(qint64 delta);
    void runProgress(qint64 delta);
    bool isChosen(const RemoteFileRecord *record) const;

    SCADAConnection *m_connection;
    int m_state = 0;
    QElapsedTimer m_stateTime;
    int m_stateTimeout = 0;
    int m_retriesLeft = 3;
    QString m_stateText;
    bool m_stateTextLogged = false;

    QElapsedTimer m_downloadTimer;
    qint64 m_bytesThisRun = 0;
    double m_averageRate = 65536.0;
    std::array<qint64, 300> m_rateHistory{};
    qint64 m_lastSecond = 0;
    int m_rate60 = 0;

    QString m_configListing, m_slaveTypesListing, m_templatesListing, m_dataListing;
    bool m_slaveTypesAnswered = false, m_templatesAnswered = false;
    QString m_listingText;
    qsizetype m_listingPosition = 0;
    int m_linesTotal = 0;
    int m_linesRead = 0;
    int m_listingFilesInBatch = 0;

    int m_filesWanted = 0;
    qint64 m_bytesWanted = 0;
    int m_filesSelected = 0;
    qint64 m_bytesSelected = 0;
    int m_filesDownloaded = 0;
    qint64 m_bytesDownloaded = 0;
    int m_filesHeld = 0;
    qint64 m_bytesHeld = 0;

    QList<RemoteFileRecord *> m_fileRecords;
    QHash<QString, QList<RemoteFileRecord *>> m_recordsByPath;
    RemoteFileRecord m_messagesRecord;
    QList<DownloadTypeStatus *> m_typeStatus;

    QDate m_firstValidDate, m_lastValidDate, m_selectedFirstDate, m_selectedLastDate;
    QStringList m_dataDates;
    QSet<QString> m_dataDateSet;
    QStringList m_givenUpFiles;
    QStringList m_withdrawnFiles;          // of the run: files the user may no longer read
    QList<UnfetchableFile> m_unfetchable;  // found by the planning
    QList<UnfetchableFile> m_skippedFiles; // of the last run

    int m_filesInBatch = 0;
    int m_lzfJobId = -1;
    QTimer *m_timer;
    int m_listingTimeoutMs = 30000;
    int m_retryDelayMs = 5000;
    int m_planningSliceMs = 250;
    // Partial copies waiting for their digest, and the one being hashed.
    QList<RemoteFileRecord *> m_digestQueue;
    std::unique_ptr<DownloadPlan::PieceDigest> m_digest;
};
