// The work of one explorer index, done on a thread of its own: reads the index file and the
// summary directories, checks every data file against its record, reads the new and changed
// files, and writes the summary file (each file's summaries as soon as it is read, then freed)
// and the index file, both staged. It touches no fragment, source or widget; what it found is
// handed back through a Progress that the GUI thread polls.
#pragma once

#include "DEIndexRecord.h"
#include "DESummaryFile.h"

#include <QtCore/QMap>
#include <QtCore/QString>
#include <QtCore/QVector>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

struct DEIndexEntry {
    QString relPath;
    DEIndexRecord record;
    // Where its summaries lie in the summary file; null when it has none there.
    std::shared_ptr<const DEStoredSummary> stored;
};

namespace DEIndexBuild
{

// One data file of the index: its path relative to the job folder (as the index names it, and
// in the file-name codec) and its location.
struct Task {
    QString relPath;
    QByteArray relName;
    QString location;
};

struct Plan {
    QString indexFolder;
    QString indexFile;
    QString summaryFile;
    bool overview = false;
    QString name; // the fragment name the mnemonics are named after
    QVector<Task> tasks;
};

// What one task came to: its record and stored summaries, or (opened false) a file that does
// not open as a data file.
struct Result {
    int task = -1;
    bool opened = false;
    DEIndexRecord record;
    std::shared_ptr<const DEStoredSummary> stored;
    // Where the file was found damaged (-1: it was not read, or holds none) and its clock there.
    // A damaged file's record is not stored: each opening reads it again, and tells it.
    qint64 damageAt = -1;
    quint32 damageTime = 0;
};

struct Progress {
    std::atomic<bool> cancel{false};
    // The stage the worker is in (the index's Validating, Scanning and Writing).
    std::atomic<int> stage{0};
    std::mutex mutex;
    std::condition_variable changed;
    // Guarded by mutex.
    int handled = 0; // tasks checked or read so far
    bool finished = false;
    QVector<Result> results; // every task's, once finished (none when cancelled)
    QMap<QString, DEIndexEntry> entries;
    qint64 bytesRead = 0; // of the index file
    QString writeFailure; // why the summary or index file could not be written, or empty

    void countHandled();
};

// Runs the plan to its end (or until cancel is set) and then sets finished.
void run(const Plan &plan, Progress &progress);

// The entries of an index file by relative path, reading each record only as far as its head
// asks; rewrite is set when the file stops short of its end (damaged or padded).
QMap<QString, DEIndexEntry> readIndexFile(const QString &fileName, qint64 &bytesRead, bool &rewrite);
// The directories of a summary file by relative path; rewrite is set when it is of another
// version or damaged.
QMap<QString, std::shared_ptr<const DEStoredSummary>> readSummaryFile(const QString &fileName, bool &rewrite);

} // namespace DEIndexBuild
