// Writes a time-corrected copy of a job's data files into the job folder's ".corrected"
// twin: every recorded time goes through a table of corrections, time records are written
// anew and data records are copied unchanged, re-split into day files by corrected time.
// The work proceeds in steps (start, step within a budget, cancel); each day file is
// written under "<name>.part" and renamed at its good end.
#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <memory>
#include <vector>

class DataFile;

struct TimeCorrection {
    quint32 time = 0;         // start of the segment, recorded seconds since 1970 UTC
    qint32 offset = 0;        // seconds added at `time`
    bool interpolate = false; // the offset moves linearly to the next entry's
};

struct RewriteFileEntry {
    QString kind;     // kind folder under the job folder
    QString source;   // source folder in each day folder; empty: the file lies in the day folder
    QString fileName; // the data file's name
    bool operator==(const RewriteFileEntry &other) const
    {
        return kind == other.kind && source == other.source && fileName == other.fileName;
    }
};

class DataFileRewriter : public QObject
{
    Q_OBJECT
public:
    // The end mark of every correction table.
    static constexpr quint32 EndMark = 2147483647u;

    DataFileRewriter(const QString &dataFolder, const QString &serialNumber, const QString &jobName,
                     QObject *parent = nullptr);
    ~DataFileRewriter() override;

    void addCorrection(const TimeCorrection &correction);
    const std::vector<TimeCorrection> &corrections() const { return m_table; }
    void buildFileList();
    const QList<RewriteFileEntry> &fileList() const { return m_files; }
    QString jobFolder() const { return m_jobFolder; }

    // The corrected time of a recorded time; the cursor speeds up time-ordered calls.
    quint32 correctedTime(quint32 recorded, int &cursor) const;

    // Runs the whole rewrite at once.
    void processFiles();
    // Step by step: start() once, then step() until it answers true.
    void start();
    bool step(int budgetMs);
    // Ends the run: the day file being written is dropped; processCancelled() follows.
    void cancel();
    bool isRunning() const { return m_running; }
    // File entries done, of fileList().size().
    int progressValue() const { return m_entry; }
    // Of the last run: corrected day files in place, and "Error:" messages.
    int filesWritten() const { return m_filesWritten; }
    int errorCount() const { return m_errors; }

signals:
    void message(const QString &text);
    void processFinished();
    void processCancelled();
    void progress();

public slots:
    void defaultMessageHandler(const QString &text);

private:
    void error(const QString &text)
    {
        ++m_errors;
        emit message(QStringLiteral("Error: %1").arg(text));
    }
    bool openNextDay();
    void rewriteRecords(int budgetMs, bool &outOfTime);
    // Writes the gathered data records to the open output.
    void writeRun();
    bool createOutput(quint32 corrected);
    void closeOutput(bool keep);
    void closeInput();
    void finishEntry();
    void noteForeignTypes();

    QString m_jobFolder;
    std::vector<TimeCorrection> m_table;
    QList<RewriteFileEntry> m_files;

    // Run state.
    bool m_running = false;
    bool m_cancelled = false;
    int m_entry = 0;
    bool m_entryStarted = false;
    QStringList m_days;
    int m_day = 0;
    int m_cursor = 0;
    std::unique_ptr<DataFile> m_input;
    qint64 m_clock = 0;
    quint32 m_corrected = 0;
    bool m_haveCorrected = false;
    std::unique_ptr<DataFile> m_output;
    QString m_outputPath;
    quint64 m_dayEnd = 0;
    // Record types of the open output, and the input's ids whose layout differs from them.
    QHash<int, QByteArray> m_outputLayouts;
    QSet<int> m_foreignTypes;
    // Records before this corrected time belong to a day that failed: they are dropped.
    quint64 m_failedDayEnd = 0;
    std::vector<char> m_buffer;
    std::vector<char> m_run;  // records for the output not yet written
    quint32 m_outputTime = 0; // the output's time after its last time record
    int m_filesWritten = 0;
    int m_errors = 0;
};
