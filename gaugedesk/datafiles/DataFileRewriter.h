// Writes a time-corrected copy of a job's data files into the job folder's ".corrected"
// twin: every recorded time goes through a table of corrections, time records are written
// anew and data records are copied unchanged, re-split into day files by corrected time.
// The work proceeds in steps (start, step within a budget, cancel); each day file is staged
// and takes its name only at its good end, once every byte of it is synced; those syncs run
// beside the writing of the next day files.
#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include "StagedCommitQueue.h"

#include <array>
#include <memory>
#include <vector>

class DataFile;
class StagedFile;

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
    // Reads each input a block at a time (the default) or one record at a time through the
    // data file's reader; the output is the same.
    void setReadInBlocks(bool blocks) { m_readInBlocks = blocks; }
    // Ends the run: the day file being written is dropped; processCancelled() follows.
    void cancel();
    bool isRunning() const { return m_running; }
    // File entries done, of fileList().size().
    int progressValue() const { return m_entry; }
    // Of the last run: corrected day files in place, and "Error:" messages.
    int filesWritten() const { return m_filesWritten; }
    int errorCount() const { return m_errors; }
    // Of those errors, day files that were not there to open.
    int missingDayFileCount() const { return m_missingDayFiles; }
    // "16 errors, 15 of them missing day files", "1 error", "2 errors, 1 of them a missing day file".
    static QString errorSummary(int errors, int missingDayFiles);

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
    // The table entry whose segment holds t, from the cursor.
    int findSegment(quint32 t, int &cursor) const;
    // The interpolated part of an entry's offset, sinceStart seconds after its time.
    qint64 interpolation(int segment, quint32 sinceStart) const;
    // correctedTime with the run's cursor, the interpolated part reused while it holds.
    quint32 correctRecordedTime(quint32 t);
    struct SteadyPart {
        int segment = -1;
        quint32 from = 0, to = 0; // seconds since the entry's time over which `part` holds
        qint64 part = 0;
    };
    SteadyPart steadyPart(int segment, quint32 since) const;
    // Recorded times whose corrected time is the time plus `offset`, as the last correction
    // found; empty when from > to.
    struct QuickSpan {
        quint32 from = 1, to = 0;
        quint32 offset = 0;
    };
    // available: the bytes readable from record on.
    bool takeRecordQuickly(const char *record, int length, quint8 id, qint64 available);
    bool openNextDay();
    void rewriteRecords(int budgetMs, bool &outOfTime);
    // One record of the input, type byte first: false when its day file cannot be created,
    // which ends that input.
    bool takeRecord(const char *record, int length, quint8 id);
    // Hands the gathered records over for the open output; a refused write fails its day file.
    void writeRun();
    bool createOutput(quint32 corrected);
    // The header of a day file of the input, in m_composedHeader; false (reported) when the
    // input's record types cannot be copied.
    bool composeHeader(const QString &path);
    void closeOutput(bool keep);
    void closeInput();
    // Waits for the day files handed to the committer and counts or reports each.
    void collectCommits();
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
    SteadyPart m_steady;
    QuickSpan m_quick;
    std::unique_ptr<DataFile> m_input;
    qint64 m_clock = 0;
    quint32 m_corrected = 0;
    bool m_haveCorrected = false;
    StagedCommitQueue m_committer; // writes the open day file, staged, and names the written ones
    bool m_outputOpen = false;
    QString m_outputPath;
    // The header composed for inputs of one layout (their header less its creation time).
    QByteArray m_composedFor;
    QString m_composedSource;
    QByteArray m_composedHeader;
    int m_uncopiedType = -1; // a record type of that layout whose records cannot be copied
    quint64 m_dayEnd = 0;
    // Record types of the open output, and the input's ids whose layout differs from them.
    QHash<int, QByteArray> m_outputLayouts;
    std::array<bool, 256> m_foreignTypes{};
    // Records before this corrected time belong to a day that failed: they are dropped.
    quint64 m_failedDayEnd = 0;
    std::vector<char> m_buffer;
    std::vector<char> m_block; // input bytes read at once
    bool m_readInBlocks = true;
    // Record lengths by type id the blocks are cut by; 0: through the reader.
    std::array<int, 256> m_knownLength{};
    std::vector<char> m_run; // records for the output not yet written
    size_t m_runLength = 0;
    quint32 m_outputTime = 0; // the output's time after its last time record
    int m_filesWritten = 0;
    int m_errors = 0;
    int m_missingDayFiles = 0;
};
