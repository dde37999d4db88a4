// Where the unit's data lives: the two storage roots, the job folder tree and the day folders
// every data-file writer is handed.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <sys/types.h>

class Message;
class PubSubInterface;
class QDate;

class Clock;
class LogSink;
class QXmlStreamReader;
class QXmlStreamWriter;

// Paths are unit paths ("/root/data/Default/..."): they are what writers, PCs and other
// processes exchange. Folders are made at their machine paths (UnitPaths::machinePath), so
// a writer maps a returned folder the same way before opening a file in it.
//
// The job name and the date are read anew at every call, so a job change or a new day shows
// at the next call. Debug lines go to the log sink under "StorageManager".
class StorageManager : public QObject
{
    Q_OBJECT

public:
    // The active job's name, asked at every call.
    using JobName = std::function<QString()>;

    static QString defaultInternalStorageLocation() { return QStringLiteral("/root/data"); }
    static QString defaultCardStorageLocation() { return QStringLiteral("/mmc"); }

    // Starts on the default roots and creates the job's folder tree on them
    // (createJobFolders). The clock dates the day folders; without a sink lines are dropped.
    StorageManager(JobName jobName, const Clock &clock, LogSink *log = nullptr, QObject *parent = nullptr);

    // The storage keywords (kinds of data folder) in the order every walk of the folders
    // follows: "gauges", "gaugecards", "relays", "chargewatch", "inputs", "tarvix",
    // "wireless", "system".
    static QStringList keywordList();

    // Creates, with missing parents, "updates" on the internal root, then job/keyword on the
    // internal and on the card root for every keyword, then job/diagnostics on both. A folder
    // that cannot be made is passed over: its writers report their own failure.
    void createJobFolders();

    // Reads the storage section of the system configuration. False, reading nothing, unless
    // the reader stands on a start element named elementName. Children
    // "internalStorageLocation" and "cardStorageLocation" set the roots; other children are
    // skipped whole. A root that is not an absolute unit path without ".." is logged and the
    // previous root kept. False when the XML breaks inside the section.
    bool load(QXmlStreamReader &reader, const QString &elementName);

    // Writes the section under elementName, holding each root that differs from its
    // default, so configured roots survive a rewrite of the configuration. Writes nothing
    // while both roots are the defaults. Always true.
    bool save(QXmlStreamWriter &writer, const QString &elementName) const;

    QString internalStorageLocation() const { return m_internalStorageLocation; }
    QString cardStorageLocation() const { return m_cardStorageLocation; }

    // Today's folder of one data source on the internal root, ending in "/"; each call
    // creates it (with missing parents) and returns it whether or not that worked.
    QString filePrefixForGauge(int slot, int address) const;        // gauges/<date>/slt%1_adr%2/
    QString filePrefixForGaugeCard(int slot, int address) const;    // gaugecards/<date>/slt%1/ (address < 0)
                                                                    // or .../slt%1-adr%2/
    QString filePrefixForInputCard(int slot) const;                 // inputs/<date>/slt%1/
    QString filePrefixForRelayCard(int slot) const;                 // relays/<date>/slt%1/
    QString filePrefixForTarvixCard(int slot) const;                // tarvix/<date>/slt%1/
    QString filePrefixForTarvixSensor(int slot, int address) const; // tarvix/<date>/slt%1-adr%2/
    QString filePrefixForWirelessCard(int slot) const;              // wireless/<date>/slt%1/
    QString filePrefixForMorningstarRD1Card(int slot) const;        // chargewatch/<date>/slt%1/
    QString filePrefixForDiagnostics() const;                       // diagnostics/ (no date level)
    QString filePrefixForSystem() const;                            // system/<date>/

    // ---- What the upkeep and the move need from the program (StorageUpkeep.cpp,
    // StorageMove.cpp). System fills them in; without them the upkeep sees no readings.
    struct Services {
        std::function<qint32()> internalFree;               // KiB, latest reading
        std::function<qint32()> cardFree;                   // KiB, negative: no card mounted
        std::function<quint64()> diskReadings;              // number of storage readings taken so far
        std::function<bool(const QString &)> dateInUse;     // a day a writer still uses
        std::function<void(const QString &)> systemMessage; // the messages log
        std::function<bool()> cardWritable;                 // the card test (with its remount)
        std::function<int()> nextNotificationId;
        std::function<void(const QString &token, const Message &message)> publish;
        std::function<void()> requestQuit; // end the program after this turn
        PubSubInterface *bus = nullptr;    // bracket of the worker fork
    };
    void setServices(const Services &services) { m_services = services; }

    // The system day folder of a date (one clock reading names folder and date).
    QString filePrefixForSystem(const QDate &date) const;

    // ---- Free-space upkeep ----
    // Whether the storage has less free space than threshold + 64 MiB (KiB, unsigned).
    bool freeSpaceBelowThreshold(bool card, int threshold, quint32 &free, quint32 &limit);
    // One step: deletes the oldest day folder not in use when space is short. A removal
    // runs in a child the turn does not wait for, one per storage at a time; the next
    // decision waits for its end and for fresh storage readings.
    void deleteOldFilesIfRequired(bool card, int threshold);
    void removeDataFromOldestDay(bool card);
    // Day folders of one keyword under root/job that may go: directories whose last 10
    // characters are a valid date not in use ("thumbnails" and short names never).
    void removeDataFromOldestDayHelper(const QString &root, QStringList &candidates,
                                       const QString &keyword) const;
    static bool OldestDirsSORT(const QString &first, const QString &second);
    // Thins the card's diagnostic captures of the active job by age.
    void thinDiagnostics();
    // Captures kept per prefix for a day that many days old (1000 without a schedule row).
    static int capturesKeptForAge(int daysAgo);
    bool removalInProgress(bool card) const;

    // ---- Moves to the memory card ----
    bool moveOldDateFiles(const QString &currentDate);
    // Starts the move worker; false without a card or when the fork failed. One worker runs
    // at a time: a request made while one runs waits for startWaitingMove.
    bool moveFiles(const QString &job, const QString &currentDate);
    bool moveInProgress();
    // Starts the oldest waiting move once the running one has ended.
    void startWaitingMove();
    // The worker's body (in the forked child; tests call it directly). Exit status.
    int runMoveWorker(const QString &job, const QString &currentDate, int notificationPid,
                      int notificationId);
    // False at the first difference, or when either side cannot be listed (machine paths).
    bool compareFolders(const QString &source, const QString &copy) const;
    bool compareFiles(const QString &source, const QString &copy) const;
    // The worker's pauses (5 s; tests shorten them).
    void setWorkerPauseMs(int milliseconds) { m_workerPauseMs = milliseconds; }

private:
    // "<internal root>/<job>/<keyword>/<today>/<source>/", created; no source level when empty.
    QString dayFolder(const QString &keyword, const QString &source) const;
    bool acceptLocation(const QString &element, const QString &location) const;
    void log(const QString &text) const;

    QString m_internalStorageLocation;
    QString m_cardStorageLocation;
    JobName m_jobName;
    const Clock &m_clock;
    LogSink *m_log;

    // One keyword's day folders; false when the card turned read-only (the worker ends).
    QString todayText() const;
    bool moveFilesHelper(const QString &job, const QString &currentDate, QStringList &movedDates,
                         const QString &keyword, const QString &tag);
    void moveDiagnostics(const QString &job, const QString &tag);
    // Runs cp or rm (one argument per path); false only when it could not be started.
    bool runCommand(const QString &program, const QStringList &arguments, const QString &logPrefix);
    void systemMessage(const QString &text) const;
    void pause() const;

    struct Removal {
        pid_t pid = -1;
        int pidfd = -1;
        bool waitingForReadings = false;
        quint64 endedAtReading = 0;
    };
    Removal m_removal[2]; // internal, card
    int m_movePidfd = -1;
    QList<QPair<QString, QString>> m_waitingMoves; // job, current date
    Services m_services;
    bool m_inWorker = false; // inside the move worker: removals run to their end
    int m_workerPauseMs = 5000;
};
