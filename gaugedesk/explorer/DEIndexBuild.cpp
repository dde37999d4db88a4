// The index's worker: checking, reading and writing ".idx" and ".sum" files.
#include "DEIndexBuild.h"

#include "DEDataFragmentDataFile.h"
#include "StagedFile.h"

#include <QtCore/QDateTime>
#include <QtCore/QDebug>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <algorithm>

namespace
{

// Brings an index file and a summary file up to date with the data files of a plan. run() loads
// both, keeps the entries whose size, time and stored summaries still fit, and scans the other
// files; if there was anything to scan, or damage was met, it writes both anew. A file is spared a
// scan only when its index record and its summary record agree, so a loss in either leads to a new
// scan. The results stay local to run() until finish() publishes them under the Progress mutex.
constexpr qint64 DataFileHeadSize = 80;

// Accepts a difference of up to one second, or of an hour give or take a second: a recorded 10000
// matches 10001 and 13601, but not 10002 or 13602.
bool timesMatch(quint32 recorded, quint32 actual)
{
    // Takes the smaller from the larger, since an unsigned difference below zero would wrap.
    const quint32 d = recorded > actual ? recorded - actual : actual - recorded;
    return d == 0 || d == 1 || d == 3599 || d == 3600 || d == 3601;
}

using StoredMap = QMap<QString, std::shared_ptr<const DEStoredSummary>>;

// A stored record that still describes the entry's file; null when none.
std::shared_ptr<const DEStoredSummary> storedFor(const StoredMap &stored, const DEIndexEntry &entry)
{
    const std::shared_ptr<const DEStoredSummary> found = stored.value(entry.relPath);
    // Compared exactly, without the tolerance of timesMatch(): one scan writes the same size and
    // time to both files.
    if (!found || found->fileSize != entry.record.fileSize ||
        found->modificationTime != entry.record.modificationTime)
        return nullptr;
    return found;
}

// The index image of the entries, in their order; records with the same record-type entries
// share the first one's.
QByteArray indexImage(const QMap<QString, DEIndexEntry> &entries)
{
    struct Written {
        qint64 at;
        quint32 hash;
        // Points into the entries passed in, which outlive this list.
        const QByteArray *bytes;
    };
    QVector<Written> written;
    QByteArray image;
    // The map runs in path order, and a record can refer only to one already written, as
    // DEIndexRecord::read() demands.
    for (const DEIndexEntry &entry : entries) {
        qint64 shared = -1;
        // The hash only saves byte comparisons; equal bytes decide, so different entries with the
        // same hash are not mixed up.
        if (entry.record.recordTypeCount() > 0)
            for (const Written &w : std::as_const(written))
                if (w.hash == entry.record.headerHash && *w.bytes == entry.record.recordTypes) {
                    shared = w.at;
                    break;
                }
        const qint64 typesAt = entry.record.appendTo(image, shared);
        if (shared < 0 && entry.record.recordTypeCount() > 0)
            written.append({typesAt, entry.record.headerHash, &entry.record.recordTypes});
    }
    return image;
}

// Publishes everything in one locked step, so whoever sees finished set also sees the rest
// complete. A cancelled run comes through here too, with empty results, so a waiter is still
// released.
void finish(DEIndexBuild::Progress &progress, QVector<DEIndexBuild::Result> results,
            QMap<QString, DEIndexEntry> entries, qint64 bytesRead)
{
    {
        std::lock_guard<std::mutex> lock(progress.mutex);
        progress.results = std::move(results);
        progress.entries = std::move(entries);
        progress.bytesRead = bytesRead;
        progress.finished = true;
    }
    progress.changed.notify_all();
}

} // namespace

namespace DEIndexBuild
{

void Progress::countHandled()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++handled;
    }
    changed.notify_all();
}

QMap<QString, DEIndexEntry> readIndexFile(const QString &fileName, qint64 &bytesRead, bool &rewrite)
{
    QMap<QString, DEIndexEntry> entries;
    QFile file(fileName);
    // Unbuffered: each read is one of the file's own, with no buffer to make and free per read
    // (years of indexes read on several workers at once).
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return entries;
    // Record by record, each only as far as its head asks: junk after the records (or a huge
    // file) costs one head, not the file's size. A record sharing another's record-type
    // entries points back into what was read before it.
    QByteArray image;
    const qint64 fileSize = file.size();
    int records = 0;
    // The image grows by what is read, so its size is also the file offset of the next record, and
    // the positions stored in records apply to it directly.
    while (image.size() < fileSize) {
        const qint64 at = image.size();
        char head[DEIndexRecord::HeadSize];
        const qint64 got = file.read(head, sizeof head);
        bytesRead += std::max<qint64>(0, got);
        const qint64 size = got == qint64(sizeof head) ? DEIndexRecord::sizeFromHead(head) : -1;
        DEIndexRecord record;
        // The size the head claims is held against what is left of the file before the image is
        // resized to it.
        bool read = size > 0 && size <= fileSize - at;
        if (read) {
            image.append(head, sizeof head);
            image.resize(at + size);
            const qint64 body = file.read(image.data() + at + sizeof head, size - qint64(sizeof head));
            bytesRead += std::max<qint64>(0, body);
            read = body == size - qint64(sizeof head) && DEIndexRecord::read(image, at, record);
        }
        if (!read) {
            qDebug("Index %s: record %d at offset %lld is damaged; the files after it are read again and "
                   "the index is written anew",
                   qPrintable(fileName), records, at);
            rewrite = true;
            break;
        }
        DEIndexEntry entry;
        entry.relPath = QFile::decodeName(record.name);
        entry.record = std::move(record);
        // Of two records with the same path, the later one wins.
        entries.insert(entry.relPath, entry);
        ++records;
    }
    return entries;
}

QMap<QString, std::shared_ptr<const DEStoredSummary>> readSummaryFile(const QString &fileName, bool &rewrite)
{
    StoredMap stored;
    QFile file(fileName);
    // Unbuffered: a record's head and directory are two reads, and its buckets are skipped.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return stored;
    const QByteArray head = DESummaryFile::fileHead();
    if (file.read(head.size()) != head) {
        qDebug("Summary file %s is of another version or damaged; written anew", qPrintable(fileName));
        rewrite = true;
        return stored;
    }
    // Only the directories: the buckets are read when a view asks for them.
    while (!file.atEnd()) {
        QByteArray name;
        auto one = std::make_shared<DEStoredSummary>();
        if (!DESummaryFile::readDirectory(file, name, *one)) {
            qDebug("Summary file %s: record %d is damaged; its files are read again", qPrintable(fileName),
                   int(stored.size()));
            // Directories read so far are kept. A file without one gets null from storedFor(),
            // which makes run() scan it even if its index record fits.
            rewrite = true;
            break;
        }
        stored.insert(QFile::decodeName(name), std::move(one));
    }
    return stored;
}

void run(const Plan &plan, Progress &progress)
{
    qint64 bytesRead = 0;
    bool rewrite = false;
    // Both readers only ever set rewrite, so damage in either file is enough to have the two
    // written again. A file that can't be opened leaves it alone and just yields no records.
    QMap<QString, DEIndexEntry> entries = readIndexFile(plan.indexFile, bytesRead, rewrite);
    StoredMap stored = readSummaryFile(plan.summaryFile, rewrite);

    // Files whose record and summaries still describe them open from there; the others are read.
    progress.stage = 10;
    QVector<int> toRead;
    for (int i = 0; i < plan.tasks.size(); ++i) {
        const Task &task = plan.tasks[i];
        const auto found = entries.find(task.relPath);
        bool valid = false;
        if (found != entries.end()) {
            const QFileInfo info(task.location);
            // A missing file still counts as present if its record has no record types, which is
            // how the scan below records a file that is missing or too short.
            const bool present = info.exists() || found->record.recordTypeCount() == 0;
            // The record holds 32 bits of the size, so the actual size is cut the same way:
            // 5368709120 bytes compare as 1073741824.
            const bool sameSize = quint32(info.size()) == found->record.fileSize;
            const bool sameTime =
                timesMatch(found->record.modificationTime, quint32(info.lastModified().toSecsSinceEpoch()));
            found->stored = storedFor(stored, *found);
            valid = present && sameSize && sameTime && found->stored;
            // Dropped now, so a file whose scan then fails is left with no entry at all.
            if (!valid)
                entries.erase(found);
        }
        if (valid)
            progress.countHandled();
        else
            toRead.append(i);
    }

    QVector<bool> failed(plan.tasks.size(), false);
    QVector<QPair<qint64, quint32>> damage(plan.tasks.size(), {-1, 0});
    // With nothing to scan and no damage met, neither file is written.
    if (!toRead.isEmpty() || rewrite) {
        progress.stage = 20;
        QDir().mkpath(plan.indexFolder);
        // The old summary file must stay readable until commit(), because the records of unchanged
        // files are copied out of it.
        StagedFile summaries(plan.summaryFile);
        // Once a write fails this stays false and later writes are skipped, but the scans go on,
        // so the run still has a result for each task.
        bool writing = summaries.open() && summaries.write(DESummaryFile::fileHead());
        // Unchanged files keep their records, copied from the file being replaced.
        for (const DEIndexEntry &entry : std::as_const(entries))
            if (writing && entry.stored)
                writing = summaries.write(DESummaryFile::readRecordBytes(*entry.stored));
        for (int i : std::as_const(toRead)) {
            // Checked between files, so a scan under way runs to its end first. The staged
            // summaries are dropped and the index file is left as it was.
            if (progress.cancel) {
                summaries.cancel();
                finish(progress, {}, {}, bytesRead);
                return;
            }
            const Task &task = plan.tasks[i];
            const QFileInfo info(task.location);
            DEFileScan scan;
            if (!info.exists() || info.size() < DataFileHeadSize) {
                scan.record.fileSize = quint32(info.size());
            } else if (!DEDataFragmentDataFile::scanPath(task.location, plan.overview, plan.name, scan)) {
                qDebug("FAILED to open fragment %s", qPrintable(task.relPath));
                // No entry is made, so the result comes out as not opened and the next run tries
                // the file again.
                failed[i] = true;
                progress.countHandled();
                continue;
            }
            scan.record.name = task.relName;
            scan.record.modificationTime = quint32(info.lastModified().toSecsSinceEpoch());
            damage[i] = {scan.damageAt, scan.damageTime};
            // Its summaries go to the file now and are freed.
            if (scan.damageAt < 0) {
                QByteArray record;
                DESummaryFile::appendRecord(record, scan.record.name, scan.record.fileSize,
                                            scan.record.modificationTime, scan.summaries, scan.samples);
                if (writing)
                    writing = summaries.write(record);
            }
            scan.summaries.clear();
            DEIndexEntry entry;
            entry.relPath = task.relPath;
            entry.record = std::move(scan.record);
            entries.insert(entry.relPath, std::move(entry));
            progress.countHandled();
        }
        progress.stage = 100;
        QString writeFailure;
        // If this fails, the index is written all the same: the next run scans again any file
        // whose record finds no matching summaries.
        if (!writing || !summaries.commit()) {
            qDebug("FAILED to write the summary file %s (%s)", qPrintable(plan.summaryFile),
                   qPrintable(summaries.errorString()));
            writeFailure = summaries.errorString();
        }
        qDebug("Index for %s", qPrintable(plan.indexFile));
        QString error;
        QMap<QString, DEIndexEntry> kept = entries;
        // Removed from the copy only; entries keeps the records of damaged files, so this run's
        // results still carry them.
        for (int i = 0; i < plan.tasks.size(); ++i)
            if (damage[i].first >= 0)
                kept.remove(plan.tasks[i].relPath);
        if (!StagedFile::writeAll(plan.indexFile, indexImage(kept), &error)) {
            qDebug("FAILED to write to new index file %s (%s)", qPrintable(plan.indexFile),
                   qPrintable(error));
            if (writeFailure.isEmpty())
                writeFailure = error;
        }
        if (!writeFailure.isEmpty()) {
            std::lock_guard<std::mutex> lock(progress.mutex);
            progress.writeFailure = writeFailure.isEmpty() ? QStringLiteral("write failed") : writeFailure;
        }
        // The fragments read their buckets from the new file from now on.
        bool damaged = false;
        // Records may lie at other offsets in the new file, so the directories read at the start
        // are replaced. An entry without a match, such as a damaged file's, gets null.
        stored = readSummaryFile(plan.summaryFile, damaged);
        for (DEIndexEntry &entry : entries)
            entry.stored = storedFor(stored, entry);
    }

    QVector<Result> results;
    results.reserve(plan.tasks.size());
    // One result per task, in task order, so failed and damage are looked up by the same number.
    for (int i = 0; i < plan.tasks.size(); ++i) {
        Result result;
        result.task = i;
        const auto found = entries.constFind(plan.tasks[i].relPath);
        result.opened = !failed[i] && found != entries.constEnd();
        if (result.opened) {
            result.record = found->record;
            result.stored = found->stored;
            result.damageAt = damage[i].first;
            result.damageTime = damage[i].second;
        }
        results.append(std::move(result));
    }
    finish(progress, std::move(results), std::move(entries), bytesRead);
}

} // namespace DEIndexBuild
