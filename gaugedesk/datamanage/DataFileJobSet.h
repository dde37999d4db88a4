// Takes stock of one downloaded job folder: walks it on a worker thread (or in short slices on
// the caller's thread), sorts every file into a download type by its path inside the job, and keeps per type
// the number of files, their bytes and their first and last day, plus a selection by types and days. Symbolic
// links are neither listed nor followed.
#pragma once

#include <QtCore/QDate>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <memory>

class QFileInfo;
class QTimer;

class DataFileJobSet : public QObject
{
    Q_OBJECT
public:
    struct TypeRecord {
        int type = 0;
        int fileCount = 0;
        quint64 totalBytes = 0;
        int selectedCount = 0;
        quint64 selectedBytes = 0;
        QDate firstDate;
        QDate lastDate;
        bool selected = false;
    };

    struct FileRecord {
        QString path;
        quint64 size = 0;
        quint32 modified = 0;
        int type = 0; // 0: unclassified
        QString extraText;
        QDate date;
        bool selected = false;
    };

    // One file's place in a job: its type and its day text. recorded is false for a file
    // lying right in a data folder; a file below a folder that is not a day is unclassified.
    struct Classification {
        bool recorded = false;
        int type = 0;
        QString dayText;
    };

    DataFileJobSet(const QString &jobFolder, QObject *parent = nullptr);
    ~DataFileJobSet() override;

    // Starts the scan; once complete, only reports completion again.
    void startScan();
    // Where the scan walks: on a worker thread (the default; the result is taken over on this
    // object's thread in one step) or in timed slices on this object's thread. Set before
    // startScan().
    void setScanOnWorker(bool onWorker) { m_onWorker = onWorker; }

    void selectFiles(const QDate &first, const QDate &last, const QList<int> &types);
    quint64 totalSize() const;
    // Drops the records of these paths and recomputes every count, sum, date and day.
    void removeFiles(const QStringList &paths);

    QString jobFolder() const { return m_jobFolder; }
    const QList<TypeRecord> &fileTypes() const { return m_contents.fileTypes; }
    const QList<FileRecord> &files() const { return m_contents.files; }
    const QStringList &dates() const { return m_contents.dates; }
    QDate firstDate() const { return m_contents.firstDate; }
    QDate lastDate() const { return m_contents.lastDate; }
    bool isComplete() const { return m_complete; }
    // Folders of the job (relative paths, "." for the job folder itself) that the scan could not
    // list: their files are in no count or range.
    const QStringList &unreadableFolders() const { return m_contents.unreadableFolders; }

    // The type and day of a path relative to a job folder.
    static Classification classify(const QString &relativePath);

    // Slice length of the scan (ms); tests shorten it.
    void setSliceBudget(int ms) { m_sliceBudget = ms; }

signals:
    void fileListComplete(QString jobFolder);

public slots:
    void updatedFiles(const QStringList &files);
    // One slice of a sliced scan. While a worker scans, waits for it and takes its result
    // (for callers that drive the scan themselves).
    void runSlice();

private:
    // What the scan has found so far.
    struct Contents {
        QList<TypeRecord> fileTypes;
        QList<FileRecord> files;
        QStringList dates;
        QDate firstDate;
        QDate lastDate;
        QStringList unclassified;      // relative paths, logged when the scan's result is taken
        QStringList unreadableFolders; // relative paths ("." for the job folder) that could not be listed
        void resetTypes();
        void classifyFile(const QFileInfo &info, const QString &relativePath);
        void addFile(int type, quint64 size, quint32 modified, const QString &dayText, const QString &path);
        void count(const FileRecord &record);
        TypeRecord *findType(int type);
    };
    class Walk;
    struct Worker;

    void finishScan(Contents &&found);
    void takeWorkerResult();
    void logUnclassified();

    QString m_jobFolder;
    Contents m_contents;
    std::unique_ptr<Walk> m_walk;             // a sliced scan in progress
    std::shared_ptr<Worker> m_worker;         // a worker's scan in progress
    QList<std::function<void()>> m_afterScan; // file changes told while a scan runs
    QTimer *m_scanTimer = nullptr;
    bool m_complete = false;
    bool m_onWorker = true;
    int m_sliceBudget = 20;
};
