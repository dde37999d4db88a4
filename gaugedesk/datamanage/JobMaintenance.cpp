/*
 * Changes job folders on disk: deletes selected files or whole jobs, clears leftover diagnostics
 * and rebuilds thumbnail month files. deleteSelectedFiles() works from the selection in a
 * DataFileJobSet and reports back what was really removed, so that its counts follow the disk.
 * deleteJob() and ThumbnailRebuild::run() do their long work under a hidden name in the serial
 * folder and use renames to change what the user sees. Failures of these two go through
 * setError(), which logs the text and hands it to the caller.
 */
#include "JobMaintenance.h"

#include "DataFileJobSet.h"
#include "DayName.h"
#include "DeskLog.h"
#include "LocalDataListing.h"
#include "LogSink.h"
#include "StagedFile.h"
#include "ThumbnailManager.h"
#include "UnitNames.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QRandomGenerator>
#include <QtCore/QTemporaryDir>
#include <QtCore/QtEndian>

#include <cstdio>

namespace JobMaintenance
{
namespace
{
class DeskLogSink : public LogSink
{
public:
    void log(const QString &label, const QString &text) override
    {
        DeskLog::line(label + QStringLiteral(": ") + text);
    }
};

// The text is logged even when the caller passes no place for it.
void setError(QString *error, const QString &text)
{
    DeskLog::line(text);
    if (error)
        *error = text;
}

bool isLink(const QString &path)
{
    return QFileInfo(path).isSymLink();
}

// Removes now-empty folders from folder up to, not including, top.
void removeEmptyFolders(QString folder, const QString &top)
{
    while (LocalDataListing::isInside(folder, top) && !isLink(folder)) {
        // rmdir() refuses a folder that still has entries, and that ends the climb. After the last
        // file of gauges/2024-03-05 is deleted, the day folder goes, then "gauges" if nothing else
        // is in it.
        if (!QDir().rmdir(folder))
            return;
        DeskLog::line(QStringLiteral("Removed directory ") + folder);
        folder = QFileInfo(folder).path();
    }
}

// Works depth first and returns the number of files removed in the whole subtree; removed folders
// are not counted.
int cleanFolder(const QString &folder, bool top)
{
    int count = 0;
    // Hidden and system entries are asked for explicitly, as they would otherwise be left out.
    const QFileInfoList entries = QDir(folder).entryInfoList(
        QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::NoSort);
    for (const QFileInfo &entry : entries) {
        if (entry.isSymLink())
            continue; // neither followed nor removed
        const QString path = entry.absoluteFilePath();
        const QString name = entry.fileName();
        if (entry.isDir()) {
            count += cleanFolder(path, false);
        } else if (name.endsWith(QLatin1String("nextDiagnostic.txt")) ||
                   name.endsWith(QLatin1String("nextFailure.txt"))) {
            DeskLog::line(QStringLiteral("Dropping unnecessary file ") + path);
            if (QFile::remove(path))
                ++count;
        } else if ((name.endsWith(QLatin1String(".rec")) || name.endsWith(QLatin1String(".rec.bz2"))) &&
                   entry.size() <= 8) {
            // The limit includes 8 bytes: a recording of 8 bytes is dropped, one of 9 is kept.
            DeskLog::line(QStringLiteral("Dropping truncated file ") + path);
            if (QFile::remove(path))
                ++count;
        }
    }
    // A count of 0 says that nothing was removed below, not that the folder is empty. rmdir()
    // decides that: a folder with entries stays. The folder the caller named is kept in either
    // case.
    if (count == 0 && !top) {
        DeskLog::line(QStringLiteral("Empty directory, removing ") + folder);
        QDir().rmdir(folder);
    }
    return count;
}

// Whether the thumbnail builder can read a month file's header to add days to it.
bool readableMonthFile(const QByteArray &bytes)
{
    constexpr int HeadSize = 80;
    if (bytes.size() < HeadSize)
        return false;
    // The header states its own length in the four little-endian bytes at offset 8, which the size
    // test above has shown to be present.
    const quint32 field = qFromLittleEndian<quint32>(bytes.constData() + 8);
    // Compared unsigned and then widened, so a huge field cannot turn negative; it is replaced by
    // the fallback length.
    const qint64 length = field > quint32(ThumbnailManager::MaxHeaderLength)
                              ? ThumbnailManager::FallbackHeaderLength
                              : qint64(field);
    // The header must reach the 80 bytes read above and lie wholly in the file: a length of 100
    // needs at least 100 bytes, and a length of 40 is refused for a file of whatever size.
    return length >= HeadSize && bytes.size() >= length;
}

bool isMonthFile(const QString &name, const QString &month)
{
    if (!name.startsWith(month) || !name.endsWith(QLatin1String(".gdt")))
        return false;
    // For month "2024-03" it accepts "2024-03.gdt" (7 + 4 characters) and "2024-03-abc.gdt", but
    // not "2024-031.gdt".
    return name.size() == month.size() + 4 || name.at(month.size()) == QLatin1Char('-');
}
} // namespace

QStringList deleteSelectedFiles(DataFileJobSet &jobSet, const QString &serialFolder)
{
    QStringList removed;
    const QString jobFolder = jobSet.jobFolder();
    if (!LocalDataListing::isInside(jobFolder, serialFolder)) {
        DeskLog::line(QStringLiteral("Refusing to delete outside the serial folder: ") + jobFolder);
        return removed;
    }
    for (const DataFileJobSet::FileRecord &file : jobSet.files()) {
        if (!file.selected)
            continue;
        if (!LocalDataListing::isInside(file.path, jobFolder)) {
            DeskLog::line(QStringLiteral("Refusing to delete outside the job folder: ") + file.path);
            continue;
        }
        DeskLog::line(QStringLiteral("delete file ") + file.path);
        // A file that could not be removed keeps its record in the job set and is missing from the
        // returned list.
        if (!QFile::remove(file.path))
            continue;
        removed.append(file.path);
        int slash = file.path.lastIndexOf(QLatin1Char('/'));
        if (slash < 0)
            slash = file.path.lastIndexOf(QLatin1Char('\\'));
        if (slash > 0)
            removeEmptyFolders(file.path.left(slash), jobFolder);
    }
    // Must wait until the loop is over, because it replaces the list the loop runs through.
    jobSet.removeFiles(removed);
    return removed;
}

bool deleteJob(const QString &serialFolder, const QString &job, bool archived, QString *error)
{
    const QString failed = QStringLiteral("Failed to delete the job.");
    // The job name becomes part of a path that is deleted, so it is checked before the path is
    // built.
    if (!UnitNames::isSafe(job) || serialFolder.isEmpty()) {
        setError(error, failed);
        return false;
    }
    const QString name = archived ? QStringLiteral("Archive_%1.zip").arg(job) : job;
    const QString target = serialFolder + QLatin1Char('/') + name;
    const QFileInfo info(target);
    // Comes before exists(), which follows links and would report a dangling one as missing. Only
    // the link is removed; what it points to stays.
    if (info.isSymLink()) {
        if (QFile::remove(target))
            return true;
        setError(error, failed);
        return false;
    }
    // The kind must fit the request: a file for an archive, a folder for a job.
    if (!info.exists() || (archived ? !info.isFile() : !info.isDir())) {
        setError(error, failed);
        return false;
    }
    // The random part, eight hex digits padded with zeros, keeps the name apart from what an
    // earlier unfinished delete may have left, as in ".deleting-J1-00a3f21c".
    const QString hidden =
        serialFolder + QStringLiteral("/.deleting-%1-%2")
                           .arg(name)
                           .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
    // Renaming within the same folder takes the job out of sight in one step, before the slow
    // removal. If it fails, nothing has changed yet.
    if (std::rename(QFile::encodeName(target).constData(), QFile::encodeName(hidden).constData()) != 0) {
        setError(error, failed);
        return false;
    }
    const bool removed = archived ? QFile::remove(hidden) : QDir(hidden).removeRecursively();
    if (removed)
        return true;
    // Put what is left back where the user will look for it.
    if (!QFileInfo::exists(target))
        std::rename(QFile::encodeName(hidden).constData(), QFile::encodeName(target).constData());
    // Still a failure when the name is back, since a folder may return with part of its files
    // gone.
    setError(error, failed);
    return false;
}

int cleanDiagnostics(const QString &folder)
{
    // cleanFolder() skips links among the entries but does not test the folder it is given, so
    // that is done here.
    if (isLink(folder))
        return 0;
    return cleanFolder(folder, true);
}

ThumbnailRebuild::ThumbnailRebuild(const QString &serialFolder, const QString &job)
    : m_serialFolder(serialFolder), m_job(job)
{
}

bool ThumbnailRebuild::run(const QDate &first, const QDate &last, QString *error)
{
    const QString failed = QStringLiteral("Failed to update thumbnails.");
    m_days.clear();
    const QString jobFolder = m_serialFolder + QLatin1Char('/') + m_job;
    if (!first.isValid() || !last.isValid() || !UnitNames::isSafe(m_job) || m_serialFolder.isEmpty() ||
        !QFileInfo(jobFolder).isDir() || isLink(jobFolder) || isLink(m_serialFolder)) {
        setError(error, failed);
        return false;
    }
    QStringList months;
    // Tests the end after adding a day, so `first` is always included, even when it lies after
    // `last`. 2024-01-31 to 2024-02-01 gives two days and the months "2024-01" and "2024-02".
    for (QDate day = first;;) {
        const QString text = day.toString(QStringLiteral("yyyy-MM-dd"));
        m_days.append(text);
        if (!months.contains(text.left(7)))
            months.append(text.left(7));
        day = day.addDays(1);
        if (day > last)
            break;
    }

    // Placed in the serial folder so that the final renames stay near their targets, as rename()
    // cannot cross file systems. The stage is deleted with this object on every return, along with
    // whatever was not moved out.
    QTemporaryDir stage(m_serialFolder + QStringLiteral("/.thumbnails-XXXXXX"));
    if (!stage.isValid()) {
        setError(error, failed + QStringLiteral(" (") + stage.errorString() + QLatin1Char(')'));
        return false;
    }
    const QString stageJob = stage.path() + QLatin1Char('/') + m_job;

    // The month files the days add to, copied whole into the stage. One the builder cannot
    // read is left out and built anew from every day of its month.
    struct Unreadable {
        const ThumbnailManager::Kind *kind;
        QString month, source, path;
    };
    QList<Unreadable> unreadable;
    m_unrebuilt.clear();
    for (const ThumbnailManager::Kind &kind : ThumbnailManager::kinds()) {
        const QString relative = QLatin1String(kind.folder) + QStringLiteral("/thumbnails");
        const QString source = jobFolder + QLatin1Char('/') + relative;
        // Thumbnails reached through a link, at either level, are not read into the stage.
        if (isLink(source) || isLink(jobFolder + QLatin1Char('/') + QLatin1String(kind.folder)))
            continue;
        const QFileInfoList files = QDir(source).entryInfoList(QDir::Files | QDir::NoSymLinks, QDir::Name);
        for (const QFileInfo &file : files) {
            QString fileMonth;
            for (const QString &month : months)
                if (isMonthFile(file.fileName(), month))
                    fileMonth = month;
            // Files of other months are not staged, so their originals are not replaced.
            if (fileMonth.isEmpty())
                continue;
            QFile in(file.absoluteFilePath());
            QString why;
            if (!QDir().mkpath(stageJob + QLatin1Char('/') + relative) || !in.open(QIODevice::ReadOnly)) {
                setError(error, failed + QStringLiteral(" (cannot copy ") + file.absoluteFilePath() +
                                    QLatin1Char(')'));
                return false;
            }
            const QByteArray bytes = in.readAll();
            // Only a file read in full is judged by its header. A short read falls through to the
            // next test and fails the run, rather than passing for a damaged file.
            if (bytes.size() == file.size() && !readableMonthFile(bytes)) {
                const QString name = file.fileName();
                // "2024-03-abc.gdt" has 15 characters, more than 7 + 4, and gives "abc";
                // "2024-03.gdt" gives an empty source.
                const QString source = name.size() > fileMonth.size() + 4
                                           ? name.mid(fileMonth.size() + 1).chopped(4)
                                           : QString();
                DeskLog::line(
                    QStringLiteral("Thumbnail file %1 cannot be read: built anew from its month's days")
                        .arg(file.absoluteFilePath()));
                unreadable.append({&kind, fileMonth, source, relative + QLatin1Char('/') + name});
                continue;
            }
            if (bytes.size() != file.size() || !StagedFile::writeAll(stageJob + QLatin1Char('/') + relative +
                                                                         QLatin1Char('/') + file.fileName(),
                                                                     bytes, &why)) {
                setError(error, failed + QStringLiteral(" (") + why + QLatin1Char(')'));
                return false;
            }
        }
    }

    DeskLogSink sink;
    ThumbnailManager manager(&sink);
    // The stage takes the place of the root, so the job's own month files stay untouched while
    // days are being added.
    manager.setRootAndArchiveFolder(stage.path(), m_serialFolder);
    manager.setJob(m_job);
    for (const QString &day : m_days) {
        manager.appendDayPasses(day);
        if (m_afterDay)
            m_afterDay();
    }
    for (const Unreadable &file : std::as_const(unreadable)) {
        const QDate start = DayName::dateOf(file.month + QStringLiteral("-01"));
        // Ends when the month changes, so February 2024 runs through 29 days.
        for (QDate day = start; day.isValid() && day.month() == start.month(); day = day.addDays(1)) {
            const QString text = day.toString(QStringLiteral("yyyy-MM-dd"));
            // The loop above has already passed this day to the manager; a second pass would
            // repeat it.
            if (m_days.contains(text))
                continue;
            manager.appendDaySingle(*file.kind, text, file.source);
            if (m_afterDay)
                m_afterDay();
        }
        // No day produced the file, so the unreadable original stays where it is. It is listed in
        // m_unrebuilt and does not by itself fail the run.
        if (!QFileInfo::exists(stageJob + QLatin1Char('/') + file.path)) {
            DeskLog::line(
                QStringLiteral("Thumbnail file %1 cannot be read and no day of its month rebuilt it")
                    .arg(jobFolder + QLatin1Char('/') + file.path));
            m_unrebuilt.append(file.path);
        }
    }
    // Checked before the first rename, so a failed write leaves all originals as they were.
    if (manager.writeFailures() > 0) {
        setError(error, failed + QStringLiteral(" (%1 failed writes)").arg(manager.writeFailures()));
        return false;
    }

    // Every staged month file replaces its original in one rename.
    bool whole = true;
    for (const ThumbnailManager::Kind &kind : ThumbnailManager::kinds()) {
        const QString relative = QLatin1String(kind.folder) + QStringLiteral("/thumbnails");
        const QFileInfoList files =
            QDir(stageJob + QLatin1Char('/') + relative)
                .entryInfoList({QStringLiteral("*.gdt")}, QDir::Files | QDir::NoSymLinks, QDir::Name);
        // A kind with nothing staged gets no empty thumbnails folder in the job.
        if (files.isEmpty())
            continue;
        const QString targetFolder = jobFolder + QLatin1Char('/') + relative;
        if (isLink(targetFolder) || !QDir().mkpath(targetFolder)) {
            whole = false;
            continue;
        }
        for (const QFileInfo &file : files) {
            const QString target = targetFolder + QLatin1Char('/') + file.fileName();
            // One failed rename does not stop the others. Files already replaced stay replaced,
            // and the run then reports failure.
            if (std::rename(QFile::encodeName(file.absoluteFilePath()).constData(),
                            QFile::encodeName(target).constData()) != 0) {
                DeskLog::line(QStringLiteral("Cannot replace thumbnail file ") + target);
                whole = false;
            }
        }
    }
    if (!whole) {
        setError(error, failed);
        return false;
    }
    return true;
}
} // namespace JobMaintenance
