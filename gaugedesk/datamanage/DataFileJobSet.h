// Takes stock of one downloaded job folder: walks it in short slices on the caller's thread,
// sorts every file into a download type by its path inside the job, and keeps per type the
// number of files, their bytes and their first and last day, plus a selection by types and
// days. Symbolic links are neither listed nor followed.
#pragma once

#include <QtCore/QDate>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <memory>

class QDirIterator;
class QElapsedTimer;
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

    void selectFiles(const QDate &first, const QDate &last, const QList<int> &types);
    quint64 totalSize() const;
    // Drops the records of these paths and recomputes every count, sum, date and day.
    void removeFiles(const QStringList &paths);

    QString jobFolder() const { return m_jobFolder; }
    const QList<TypeRecord> &fileTypes() const { return m_fileTypes; }
    const QList<FileRecord> &files() const { return m_files; }
    const QStringList &dates() const { return m_dates; }
    QDate firstDate() const { return m_firstDate; }
    QDate lastDate() const { return m_lastDate; }
    bool isComplete() const { return m_complete; }

    // The type and day of a path relative to a job folder.
    static Classification classify(const QString &relativePath);

    // Slice length of the scan (ms); tests shorten it.
    void setSliceBudget(int ms) { m_sliceBudget = ms; }

signals:
    void fileListComplete(QString jobFolder);

public slots:
    void updatedFiles(const QStringList &files);
    void runSlice();

private:
    void resetTypes();
    // Lists the folder in hand until it ends (true) or the slice's time is up (false).
    bool scanEntries(const QElapsedTimer &stopwatch);
    void classifyFile(const QFileInfo &info, const QString &relativePath);
    void addFile(int type, quint64 size, quint32 modified, const QString &dayText, const QString &path);
    void count(const FileRecord &record);
    TypeRecord *findType(int type);

    QString m_jobFolder;
    QList<TypeRecord> m_fileTypes;
    QList<FileRecord> m_files;
    QStringList m_dates;
    QDate m_firstDate;
    QDate m_lastDate;
    QStringList m_foldersToScan;
    int m_nextFolder = 0;
    std::unique_ptr<QDirIterator> m_listing; // the folder in hand
    QTimer *m_scanTimer = nullptr;
    bool m_complete = false;
    int m_sliceBudget = 20;
};
