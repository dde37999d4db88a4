/*
 * Builds the stock of a job folder in one Contents value and puts it in place whole when the walk
 * ends. startScan() runs a single Walk, either on a pool thread through Worker or in timer slices
 * through runSlice(). Both ways end in finishScan(), which takes the result, logs, replays the
 * changes held back in m_afterScan and then emits fileListComplete. classify() judges a file by
 * its path alone, and classifyFile(), addFile() and count() turn that into records and sums.
 * updatedFiles() and removeFiles() edit the same Contents, so they queue themselves while m_walk
 * or m_worker is set.
 */
#include "DataFileJobSet.h"

#include "DayName.h"
#include "DeskLog.h"
#include "DownloadManager.h"
#include "LocalJobLayout.h"

#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QSet>
#include <QtCore/QThreadPool>
#include <QtCore/QTimer>

#include <dirent.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace
{
struct DataGroup {
    const char *prefix;     // "gauges/"
    const char *thumbnails; // "gauges/thumbnails/"
};

// The data groups with their day folders, in the order they are tested.
const DataGroup kGroups[] = {
    {"gauges/", "gauges/thumbnails/"},           {"gaugecards/", "gaugecards/thumbnails/"},
    {"chargewatch/", "chargewatch/thumbnails/"}, {"wireless/", "wireless/thumbnails/"},
    {"tarvix/", "tarvix/thumbnails/"},           {"inputs/", "inputs/thumbnails/"},
    {"system/", "system/thumbnails/"},
};

// Ignores case, unlike the folder prefixes, which are compared exactly:
// "gauges/2024-03-05/RAWDATA.GDF" is still a raw file, but a path under "Gauges/" belongs to no
// group.
bool endsWith(const QString &path, const char *suffix)
{
    return path.endsWith(QLatin1String(suffix), Qt::CaseInsensitive);
}

// The type of a dated file below a data group (0 for gauges handled apart).
int groupFileType(const QString &prefix, const QString &path)
{
    if (prefix == QLatin1String("gauges/")) {
        if (endsWith(path, "calcData.gdf"))
            return DownloadType::GaugeCalculated;
        if (endsWith(path, "rawData.gdf"))
            return DownloadType::GaugeRaw;
        if (endsWith(path, "errData.gdf"))
            return DownloadType::GaugeError;
        return DownloadType::GaugeMisc;
    }
    if (prefix == QLatin1String("system/"))
        return endsWith(path, "systemData.gdf") ? DownloadType::System : DownloadType::SystemMisc;
    const bool raw = endsWith(path, "rawData.gdf");
    if (prefix == QLatin1String("gaugecards/"))
        return raw ? DownloadType::Line : DownloadType::LineMisc;
    if (prefix == QLatin1String("chargewatch/"))
        return raw ? DownloadType::RD1Raw : DownloadType::RD1Other;
    if (prefix == QLatin1String("wireless/"))
        return raw ? DownloadType::WirelessRaw : DownloadType::WirelessOther;
    if (prefix == QLatin1String("tarvix/"))
        return raw ? DownloadType::DOD : DownloadType::DODOther;
    // Reached for "inputs/" because the other six groups have returned above. A group added to
    // kGroups needs its own branch, or its files are counted as inputs.
    return raw ? DownloadType::Input : DownloadType::InputMisc; // inputs/
}

// Whether a folder's entries can be read (QDirIterator lists an unreadable folder as empty).
bool canList(const QString &folder)
{
    // Opening is the whole test; the handle is closed at once, and the iterator opens the folder
    // again for itself.
    DIR *listing = ::opendir(QFile::encodeName(folder).constData());
    if (!listing)
        return false;
    ::closedir(listing);
    return true;
}

// Ten characters with "-" at places 4 and 7: a name that stands where a day stands.
bool hasDayShape(const QString &text)
{
    // Tests the shape alone, so "2024-13-40" passes. classify() uses the difference to tell a
    // false day from a folder that is not meant as one.
    return text.size() == 10 && text.at(4) == QLatin1Char('-') && text.at(7) == QLatin1Char('-');
}
} // namespace

// The breadth-first walk of a job folder, in the file system's order; the same on a worker
// and in slices.
class DataFileJobSet::Walk
{
public:
    explicit Walk(const QString &jobFolder) : m_jobFolder(jobFolder), m_foldersToScan{jobFolder}
    {
        // Gives each known type a zero record up front, because count() passes over a type that
        // has none.
        m_contents.resetTypes();
    }
    // Lists entries until the walk ends (true) or stop() answers true after an entry (false).
    template <typename Stop> bool run(Stop stop)
    {
        // Length of the job folder plus its slash: for "/d/J1" it is 6, so "/d/J1/config/a.txt"
        // becomes "config/a.txt". This needs an absolute job folder without a trailing slash.
        const int skip = m_jobFolder.size() + 1;
        for (;;) {
            // The iterator outlives a call, so a run() that stopped inside a folder goes on with
            // that folder's next entry.
            if (!m_listing) {
                if (m_nextFolder >= m_foldersToScan.size())
                    return true;
                const QString folder = m_foldersToScan.at(m_nextFolder++);
                if (!canList(folder)) {
                    // Nothing of it is counted; the page names it.
                    m_contents.unreadableFolders.append(folder == m_jobFolder ? QStringLiteral(".")
                                                                              : folder.mid(skip));
                    continue;
                }
                // Without QDir::Hidden in the filter, hidden files and folders stay out of the
                // stock.
                m_listing.reset(
                    new QDirIterator(folder, {QStringLiteral("*")},
                                     QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot | QDir::NoSymLinks));
            }
            // A large folder is listed over as many slices as it needs.
            while (m_listing->hasNext()) {
                m_listing->next();
                const QFileInfo info = m_listing->fileInfo();
                const QString path = info.absoluteFilePath();
                if (info.isDir())
                    m_foldersToScan.append(path);
                else
                    m_contents.classifyFile(info, path.mid(skip));
                // A stop counts only while work is left. If it falls on the very last entry, the
                // loop runs out and run() answers true, which saves a further empty slice.
                if (stop() && (m_listing->hasNext() || m_nextFolder < m_foldersToScan.size()))
                    return false;
            }
            m_listing.reset();
        }
    }
    Contents &contents() { return m_contents; }

private:
    QString m_jobFolder;
    QStringList m_foldersToScan;
    int m_nextFolder = 0;
    std::unique_ptr<QDirIterator> m_listing; // the folder in hand
    Contents m_contents;
};

// A scan on a pool thread. The job set may go before it ends: it then only sets `cancelled`,
// and the worker, which tells the job set of its end under the same lock, stops at its next
// entry without touching the job set.
struct DataFileJobSet::Worker {
    explicit Worker(const QString &jobFolder) : walk(jobFolder) {}
    Walk walk; // the worker's own until `finished`
    // Atomic because the walk reads it after each entry without taking the lock.
    std::atomic<bool> cancelled{false};
    std::mutex lock; // guards `finished` and the job set's end of life
    std::condition_variable changed;
    bool finished = false;
};

DataFileJobSet::DataFileJobSet(const QString &jobFolder, QObject *parent)
    : QObject(parent), m_jobFolder(jobFolder), m_scanTimer(new QTimer(this))
{
    // The size test keeps a job folder of "/" from becoming empty; "/d/J1//" is cut to "/d/J1".
    while (m_jobFolder.size() > 1 && m_jobFolder.endsWith(QLatin1Char('/')))
        m_jobFolder.chop(1);
    m_scanTimer->setInterval(10);
    connect(m_scanTimer, &QTimer::timeout, this, &DataFileJobSet::runSlice);
}

DataFileJobSet::~DataFileJobSet()
{
    // The worker takes this lock only after its walk has ended, so the destructor does not wait
    // for the walk. If the worker has already posted its call, Qt discards that event together
    // with this object.
    if (m_worker) {
        std::lock_guard<std::mutex> hold(m_worker->lock);
        m_worker->cancelled = true;
    }
}

// Leaves one empty, unselected record per known type, in the order of downloadTypeList(). Files,
// days and ranges are not touched.
void DataFileJobSet::Contents::resetTypes()
{
    fileTypes.clear();
    for (int type : DownloadManager::downloadTypeList()) {
        TypeRecord record;
        record.type = type;
        fileTypes.append(record);
    }
}

void DataFileJobSet::startScan()
{
    if (m_complete) {
        emit fileListComplete(m_jobFolder);
        return;
    }
    // Either pointer being set means a scan is running; a second start is dropped, and the running
    // scan reports for both.
    if (m_walk || m_worker)
        return;
    m_contents.resetTypes(); // counted as nothing until the scan's result is taken
    if (!m_onWorker) {
        m_walk.reset(new Walk(m_jobFolder));
        m_scanTimer->start();
        return;
    }
    // The task holds its own shared pointer, so the Worker and its Walk stay alive when the job
    // set is destroyed first.
    m_worker = std::make_shared<Worker>(m_jobFolder);
    QThreadPool::globalInstance()->start([worker = m_worker, this] {
        // The task may have waited in the pool's queue until after the job set was gone; then
        // nothing is walked. A relaxed read is enough inside the walk, since the flag carries no
        // data and is tested again under the lock before `this` is used.
        if (!worker->cancelled)
            worker->walk.run([&worker] { return worker->cancelled.load(std::memory_order_relaxed); });
        std::lock_guard<std::mutex> hold(worker->lock);
        worker->finished = true;
        worker->changed.notify_all();
        // Under the lock: the job set has not begun to go, and an event posted now goes with it.
        if (!worker->cancelled)
            QMetaObject::invokeMethod(this, &DataFileJobSet::takeWorkerResult, Qt::QueuedConnection);
    });
}

void DataFileJobSet::runSlice()
{
    if (m_worker) {
        takeWorkerResult();
        return;
    }
    if (!m_walk)
        return;
    QElapsedTimer stopwatch;
    stopwatch.start();
    // The clock is read after each entry, so even a budget of 0 ms moves the walk on by one entry
    // per slice.
    if (!m_walk->run([&] { return stopwatch.elapsed() >= m_sliceBudget; }))
        return;
    m_scanTimer->stop();
    Contents found = std::move(m_walk->contents());
    // The walk must be gone before finishScan(): the changes replayed there would otherwise see a
    // scan in progress and queue themselves again.
    m_walk.reset();
    finishScan(std::move(found));
}

void DataFileJobSet::takeWorkerResult()
{
    // A caller driving the scan through runSlice() may have taken the result before the queued
    // call arrives; that late call ends here.
    if (!m_worker)
        return;
    {
        std::unique_lock<std::mutex> hold(m_worker->lock);
        // The test of `finished` also covers a worker that ended before the wait began, so a
        // missed notification does no harm.
        m_worker->changed.wait(hold, [this] { return m_worker->finished; });
    }
    // Needs no lock: the worker sets `finished` after its last use of the walk.
    Contents found = std::move(m_worker->walk.contents());
    m_worker.reset();
    finishScan(std::move(found));
}

void DataFileJobSet::logUnclassified()
{
    for (const QString &relativePath : std::as_const(m_contents.unclassified))
        DeskLog::line(QStringLiteral("Unclassified file listing file ") +
                      QString::fromLatin1(relativePath.toLatin1()));
    // Emptied after logging, so that a later updatedFiles() logs just its own new paths.
    m_contents.unclassified.clear();
}

void DataFileJobSet::finishScan(Contents &&found)
{
    // Replaces everything held so far, which is why changes told during a scan are queued rather
    // than applied at once.
    m_contents = std::move(found);
    for (const QString &folder : std::as_const(m_contents.unreadableFolders))
        DeskLog::line(QStringLiteral("Cannot list folder ") + m_jobFolder + QLatin1Char('/') + folder);
    logUnclassified();
    // Set before the changes and the signal, so that receivers of fileListComplete already see a
    // complete job set.
    m_complete = true;
    // Takes the queue out before running it, so the loop does not depend on the member list.
    // Changes run in the order they were told: a file reported and then removed ends up removed.
    // The signal follows last and shows their effect.
    const auto afterScan = std::move(m_afterScan);
    m_afterScan.clear();
    for (const auto &change : afterScan)
        change();
    emit fileListComplete(m_jobFolder);
}

// Works on the text of the path without looking at the disk. The order of the tests matters: an
// ".idx" file is an index even inside a data group. "gauges/2024-03-05/a_rawData.gdf" gives
// GaugeRaw with day "2024-03-05", while "gauges/2024-03-05/note.txt" gives GaugeMisc with the same
// day.
DataFileJobSet::Classification DataFileJobSet::classify(const QString &relativePath)
{
    Classification result;
    const QString &path = relativePath;
    // From here on, a return that has set no type means unclassified: the file is recorded with
    // type 0.
    result.recorded = true;
    // The explorer's indexes, and the summary files it keeps beside them in "indexes/".
    if (endsWith(path, ".idx") || (path.startsWith(QLatin1String("indexes/")) && endsWith(path, ".sum"))) {
        // Dated by the first folder that stands where a day stands; one that is no day leaves
        // the index unclassified rather than undated.
        const QStringList parts = path.split(QLatin1Char('/'));
        // Stops short of the last part, which is the file name. "indexes/2024-03-05/x.idx" takes
        // its day from the second part; an index with no such folder keeps its type and has no
        // day.
        for (int i = 0; i + 1 < parts.size(); ++i) {
            if (!hasDayShape(parts.at(i)))
                continue;
            if (!DayName::dateOf(parts.at(i)).isValid())
                return result;
            result.dayText = parts.at(i);
            break;
        }
        result.type = DownloadType::DataViewerIndex;
        return result;
    }
    // The name of the folder right below a prefix; empty for a file lying in the prefix's folder.
    const auto folderAfter = [&path](int prefixLength) {
        // For "gauges/2024-03-05/a.gdf" and a prefix length of 7 the slash is found at 17, which
        // gives the ten characters "2024-03-05".
        const int slash = path.indexOf(QLatin1Char('/'), prefixLength);
        return slash < 0 ? QString() : path.mid(prefixLength, slash - prefixLength);
    };
    for (const DataGroup &group : kGroups) {
        const QString prefix = QLatin1String(group.prefix);
        // Must come before the group's own prefix, which these paths also start with: "thumbnails"
        // would be taken for a day folder there and leave the file unclassified. Thumbnails get no
        // day.
        if (path.startsWith(QLatin1String(group.thumbnails))) {
            result.type = DownloadType::Thumbnail;
            return result;
        }
        if (path.startsWith(prefix)) {
            const QString day = folderAfter(prefix.size());
            if (day.isEmpty()) {
                result.recorded = false;
                return result;
            }
            if (!DayName::dateOf(day).isValid())
                return result; // below a folder that is no day: unclassified, never in a date range
            result.type = groupFileType(prefix, path);
            result.dayText = day;
            return result;
        }
    }
    if (path.startsWith(QLatin1String("config/"))) {
        result.type = DownloadType::Configuration;
    } else if (path.startsWith(QLatin1String("diagnostics/"))) {
        // 12 is the length of "diagnostics/". Unlike in the data groups, a file lying right in
        // this folder is recorded, without a day.
        const QString day = folderAfter(12);
        if (!day.isEmpty() && !DayName::dateOf(day).isValid())
            return result;
        result.type = DownloadType::Diagnostic;
        result.dayText = day;
    } else if (path.startsWith(QLatin1String("failures"))) {
        // The prefix has no slash, so both "failures.txt" and "failures/a.txt" come here.
        result.type = DownloadType::Diagnostic;
    } else if (path == QLatin1String("messages.txt")) {
        result.type = DownloadType::SystemLog;
    }
    return result;
}

void DataFileJobSet::Contents::classifyFile(const QFileInfo &info, const QString &relativePath)
{
    const Classification kind = classify(relativePath);
    if (!kind.recorded)
        return;
    // An unclassified file is logged later but still enters the file list and totalSize().
    if (kind.type == 0)
        unclassified.append(relativePath);
    // Held to the 32 bits of the record instead of wrapping: a time before 1970 becomes 0, one
    // past 0xFFFFFFFF stays at that value.
    const qint64 seconds = info.lastModified().toSecsSinceEpoch();
    addFile(kind.type, quint64(qMax<qint64>(0, info.size())),
            quint32(qBound<qint64>(0, seconds, 0xFFFFFFFFLL)), kind.dayText, info.absoluteFilePath());
}

// The pointer leads into fileTypes and holds only until that list is changed; null when the type
// has no record.
DataFileJobSet::TypeRecord *DataFileJobSet::Contents::findType(int type)
{
    for (TypeRecord &record : fileTypes)
        if (record.type == type)
            return &record;
    return nullptr;
}

// Shared by addFile() and removeFiles(), so sums built up and sums recomputed follow the same
// rules. It can only widen a range, never narrow it.
void DataFileJobSet::Contents::count(const FileRecord &record)
{
    TypeRecord *type = findType(record.type);
    // A file without a type record changes neither the sums nor the job's overall first and last
    // day.
    if (!type)
        return;
    ++type->fileCount;
    type->totalBytes += record.size;
    // An undated file adds to its type's count and bytes but to no range.
    if (!record.date.isValid())
        return;
    if (!type->firstDate.isValid() || record.date < type->firstDate)
        type->firstDate = record.date;
    if (!type->lastDate.isValid() || record.date > type->lastDate)
        type->lastDate = record.date;
    if (!firstDate.isValid() || record.date < firstDate)
        firstDate = record.date;
    if (!lastDate.isValid() || record.date > lastDate)
        lastDate = record.date;
}

void DataFileJobSet::Contents::addFile(int type, quint64 size, quint32 modified, const QString &dayText,
                                       const QString &path)
{
    FileRecord record;
    record.path = path;
    record.size = size;
    record.modified = modified;
    record.type = type;
    record.date = DayName::dateOf(dayText);
    // The day texts are kept once each, in the order they are first met, not sorted.
    if (record.date.isValid()) {
        if (!dates.contains(dayText))
            dates.append(dayText);
    }
    files.append(record);
    count(record);
}

void DataFileJobSet::updatedFiles(const QStringList &files)
{
    // Applied now, the change would be lost when finishScan() replaces the contents. The copied
    // list waits in m_afterScan.
    if (m_walk || m_worker) {
        m_afterScan.append([this, files] { updatedFiles(files); });
        return;
    }
    // No scan has been started yet; without type records count() would pass over these files.
    if (m_contents.fileTypes.isEmpty())
        m_contents.resetTypes();
    // The closing slash keeps "/d/J10/a.txt" from being taken for a file of "/d/J1".
    const QString prefix = m_jobFolder + QLatin1Char('/');
    for (const QString &path : files) {
        if (!path.startsWith(prefix))
            continue;
        const QFileInfo info(path);
        // isFile() follows links, so links need their own test to be left out as in the scan.
        // Folders and paths that no longer exist drop out here too.
        if (info.isSymLink() || !info.isFile())
            continue;
        m_contents.classifyFile(info, path.mid(prefix.size()));
    }
    logUnclassified();
}

void DataFileJobSet::selectFiles(const QDate &first, const QDate &last, const QList<int> &types)
{
    for (TypeRecord &type : m_contents.fileTypes) {
        type.selectedCount = 0;
        type.selectedBytes = 0;
        type.selected = false;
    }
    for (FileRecord &file : m_contents.files)
        file.selected = false;
    // The old selection is already cleared, so an invalid day on either side deselects everything.
    if (!first.isValid() || !last.isValid())
        return;
    for (int flag : types) {
        for (TypeRecord &type : m_contents.fileTypes) {
            // A type listed twice is selected and logged once; one without a record is ignored.
            if (type.type == flag && !type.selected) {
                type.selected = true;
                DeskLog::line(QStringLiteral("selected fileType ") +
                              QString::fromLatin1(DownloadManager::downloadTypeName(flag).toLatin1()));
                break;
            }
        }
    }
    for (FileRecord &file : m_contents.files) {
        // The range includes both ends and binds only dated files. For 2024-03-02 to 2024-03-04 a
        // file of 03-05 is left out, while an undated configuration file passes and is selected if
        // its type is.
        if (file.type != DownloadType::Thumbnail && file.date.isValid() &&
            (file.date < first || file.date > last))
            continue;
        for (TypeRecord &type : m_contents.fileTypes) {
            if (type.selected && type.type == file.type) {
                ++type.selectedCount;
                type.selectedBytes += file.size;
                file.selected = true;
                break;
            }
        }
    }
}

// Sums over the file records, so files without a type record are included.
quint64 DataFileJobSet::totalSize() const
{
    quint64 total = 0;
    for (const FileRecord &file : m_contents.files)
        total += file.size;
    return total;
}

void DataFileJobSet::removeFiles(const QStringList &paths)
{
    if (m_walk || m_worker) {
        m_afterScan.append([this, paths] { removeFiles(paths); });
        return;
    }
    // Paths must match the recorded absolute paths exactly. Only the records go; nothing is
    // deleted on disk here.
    const QSet<QString> gone(paths.begin(), paths.end());
    QList<FileRecord> kept;
    kept.reserve(m_contents.files.size());
    for (const FileRecord &file : m_contents.files)
        if (!gone.contains(file.path))
            kept.append(file);
    m_contents.files = kept;

    // Counts, sums, dates and days follow the remaining files; the type selection stays.
    for (TypeRecord &type : m_contents.fileTypes) {
        type.fileCount = 0;
        type.totalBytes = 0;
        type.selectedCount = 0;
        type.selectedBytes = 0;
        type.firstDate = QDate();
        type.lastDate = QDate();
    }
    // Cleared first because count() only widens: with 03-05 gone from 03-02 to 03-05, the range
    // must shrink to the days still present.
    m_contents.firstDate = QDate();
    m_contents.lastDate = QDate();
    QStringList dates;
    const QStringList oldDates = m_contents.dates;
    QSet<QString> remainingDays;
    for (const FileRecord &file : m_contents.files) {
        m_contents.count(file);
        if (file.date.isValid())
            remainingDays.insert(file.date.toString(QStringLiteral("yyyy-MM-dd")));
        if (file.selected) {
            if (TypeRecord *type = m_contents.findType(file.type)) {
                ++type->selectedCount;
                type->selectedBytes += file.size;
            }
        }
    }
    // Goes through the old list to keep its order; a day stays if its text equals the yyyy-MM-dd
    // form of a remaining file's date.
    for (const QString &day : oldDates)
        if (remainingDays.contains(day))
            dates.append(day);
    m_contents.dates = dates;
}
