// Jobs: the active job kept in "job.xml", job changes with their old-job markers, deleting
// a job in a forked worker, and moving the days of a job that was left.
#include "System.h"

#include "StagedFile.h"
#include "StorageManager.h"

#include "Clock.h"
#include "FileHashManager.h"
#include "ForkedWorker.h"
#include "UnitPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <cerrno>
#include <unistd.h>

namespace
{

// Elements read from "job.xml" before the rest is ignored: the file holds one name.
constexpr int MaximumJobFileElements = 1000;
// The root element counts as depth 1, so loadJob() stops reading at the 17th nested level.
constexpr int MaximumJobFileDepth = 16;

// Reading and saving both take the path from here, so they cannot drift apart.
QString jobFilePath()
{
    return UnitPaths::machinePath(System::configDirectory() + QStringLiteral("/job.xml"));
}

// The writer escapes characters such as "&" in the job name, and the XML reader in loadJob() turns
// them back, so names need no escaping of their own.
QByteArray jobFileText(const QString &job)
{
    QByteArray text;
    QXmlStreamWriter writer(&text);
    writer.setAutoFormatting(true);
    writer.writeStartDocument();
    writer.writeStartElement(QStringLiteral("root"));
    writer.writeTextElement(QStringLiteral("name"), job);
    writer.writeEndElement();
    writer.writeEndDocument();
    return text;
}

// Folders of the storage roots that belong to the unit, not to a job.
const char *const UnitStorageFolders[] = {"updates",  "system",      "inputs",           "gauges",
                                          "failures", "diagnostics", "capturedDebugData"};
// Folders of "/root/config" that belong to the unit; a job's own folder there is named after it.
const char *const UnitConfigFolders[] = {"properties", "slavetypes", "templates", "configBackup"};

// Letter case is ignored, so "Templates" is reserved just like "templates".
bool isUnitConfigFolder(const QString &name)
{
    for (const char *reserved : UnitConfigFolders) {
        if (name.compare(QLatin1String(reserved), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// A real folder (not a link) at a unit path.
bool isFolder(const QString &unitPath)
{
    // isDir() follows links, so a link to a folder would pass on its own; the second test rules it
    // out.
    const QFileInfo info(UnitPaths::machinePath(unitPath));
    return info.isDir() && !info.isSymLink();
}

// Removes a folder and everything in it; a folder that does not exist is no error.
bool removeFolder(const QString &unitPath)
{
    QDir folder(UnitPaths::machinePath(unitPath));
    // False means that something in the folder could not be removed; the rest may already be gone.
    return !folder.exists() || folder.removeRecursively();
}

} // namespace

bool System::isValidJobName(const QString &job)
{
    return FileHashManager::isValidJobName(job);
}

// Stricter than isValidJobName(). Names read from files and names given by callers both pass
// through here before they are used as the active job, deleted or moved, so a new reserved folder
// has to be added to the lists above.
bool System::isJobName(const QString &name)
{
    // Refusing a leading dot also rules out "." and "..", which would point a job's path at the
    // data folder itself or its parent.
    if (!isValidJobName(name) || name.startsWith(QLatin1Char('.')) || isUnitConfigFolder(name))
        return false;
    for (const QChar c : name) {
        // Control characters are refused, among them the line break, which would split the "Job:"
        // line of an old-job marker.
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return false;
    }
    for (const char *reserved : UnitStorageFolders) {
        if (name.compare(QLatin1String(reserved), Qt::CaseInsensitive) == 0)
            return false;
    }
    return true;
}

// False is returned only when "job.xml" cannot be opened, and the job is then "Default" and new. A
// file that is malformed or holds no usable name still returns true and leaves m_job as it was.
bool System::loadJob()
{
    debug("loadJob()");
    m_newJob = false;
    QFile file(jobFilePath());
    if (!file.open(QIODevice::ReadOnly)) {
        m_newJob = true;
        m_job = QStringLiteral("Default");
        return false;
    }
    QXmlStreamReader reader(&file);
    int elements = 0;
    int depth = 0;
    // atEnd() also turns true on an XML error, so broken text ends the loop instead of repeating
    // it.
    while (!reader.atEnd() && elements < MaximumJobFileElements) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::EndElement) {
            --depth;
            continue;
        }
        if (token != QXmlStreamReader::StartElement)
            continue;
        ++elements;
        if (++depth > MaximumJobFileDepth)
            break;
        debug("loadjob() element %s", reader.name().toLatin1().constData());
        if (reader.name() == QLatin1String("name")) {
            const QString name = reader.readElementText(QXmlStreamReader::SkipChildElements);
            // readElementText() has already consumed the closing tag, so the EndElement branch
            // above never sees it and the depth must be lowered here.
            --depth;
            if (!isJobName(name)) {
                debug("loadJob() refused job name \"%s\", keeping \"%s\"", name.toLatin1().constData(),
                      m_job.toLatin1().constData());
                continue;
            }
            // Reading goes on after a match, so with several name elements the last accepted one
            // wins.
            m_job = name;
            debug("loadJob() read name as %s", m_job.toLatin1().constData());
        }
    }
    file.close();

    // A job is new when its data folder has no ".exists" file. The file is created at that point,
    // so the next load finds it and the job no longer counts as new. If it cannot be created, the
    // job is still reported as new.
    QFile exists(UnitPaths::machinePath(QStringLiteral("/root/data/%1/.exists").arg(m_job)));
    if (exists.open(QIODevice::ReadOnly)) {
        exists.close();
        debug("loadJob() not a new job.");
    } else {
        debug("loadJob() NEW JOB");
        if (exists.open(QIODevice::WriteOnly | QIODevice::Truncate))
            exists.write("we exist!\n");
        m_newJob = true;
    }
    return true;
}

bool System::saveJob()
{
    return saveJobFile(m_job);
}

// Takes the name as a parameter instead of using m_job, so setJob() can save the new job before it
// becomes the active one. True is returned only after sync() has run.
bool System::saveJobFile(const QString &job)
{
    debug("saveJob()");
    QString why;
    if (!StagedFile::writeAll(jobFilePath(), jobFileText(job), StagedFile::readableByAll(), &why)) {
        debug("saveJob() failed!");
        return false;
    }
    ::sync();
    return true;
}

// Returns the bare file name, which setJob() needs to remove the marker again, or an empty string
// when writing failed.
QString System::writeOldJobMarker(const QString &job, const QString &date)
{
    const QString folder = UnitPaths::machinePath(configDirectory());
    const QString stamp = QString::number(currentTime());
    // A second change within the same second keeps the first marker.
    QString name = QStringLiteral("oldJob-%1.txt").arg(stamp);
    // With a stamp of 1700000000 the names run "oldJob-1700000000.txt", "oldJob-1700000000-2.txt"
    // and so on. All of them fit the "oldJob-*.txt" pattern that checkForOldJobToMove() looks for.
    for (int n = 2; QFile::exists(folder + QLatin1Char('/') + name); ++n)
        name = QStringLiteral("oldJob-%1-%2.txt").arg(stamp).arg(n);
    // The prefixes "Job:" and "CurrentDate:" must match those that checkForOldJobToMove() looks
    // for.
    const QByteArray text = QStringLiteral("Job:%1\nCurrentDate:%2\n").arg(job, date).toLatin1();
    if (!StagedFile::writeAll(folder + QLatin1Char('/') + name, text, StagedFile::readableByAll()))
        return QString();
    return name;
}

bool System::setJob(const QString &job)
{
    if (!isJobName(job))
        return false;
    // Choosing the active job again succeeds without writing a marker or the job file.
    if (job == m_job)
        return true;
    // The marker records the job being left, so it has to be written while m_job still holds the
    // old name. Failing to write it is logged but does not stop the change.
    const QString marker = writeOldJobMarker(m_job, m_currentDateString);
    if (marker.isEmpty())
        logSystemMessage(QStringLiteral("* Failed to save old job name for job cleanup"));
    // The job changes only once the file that carries it across the restart is saved.
    if (!saveJobFile(job)) {
        // The old job stays active, so its marker must go, or it would describe a change that
        // never happened.
        if (!marker.isEmpty())
            QFile::remove(UnitPaths::machinePath(configDirectory() + QLatin1Char('/') + marker));
        return false;
    }
    m_job = job;
    saveSystemDataFileMessage(QStringLiteral("Setting job to \"%1\"").arg(job).toLatin1().constData());
    return true;
}

// True means that the worker was started, not that the folders are gone: the removal runs in the
// child, and its failures appear only in the system log.
bool System::deleteJob(const QString &job)
{
    // Only a job folder that exists in the data area: the name also names a folder of the
    // configuration, which must never be one of the unit's own.
    if (!isJobName(job) || !(isFolder(UnitPaths::dataFolder() + QLatin1Char('/') + job) ||
                             isFolder(UnitPaths::memoryCardFolder() + QLatin1Char('/') + job))) {
        debug("deleteJob : invalid job name");
        return false;
    }
    // Letter case is ignored because on a file system that does the same, "site7" and "Site7" are
    // one folder.
    if (job.compare(m_job, Qt::CaseInsensitive) == 0) {
        debug("deleteJob : cannot delete the active job");
        return false;
    }
    saveSystemDataFileMessage(QStringLiteral("Deleting job \"%1\"").arg(job).toLatin1().constData());

    // The job name is captured by value, so the worker has its own copy and does not depend on the
    // caller's string.
    const pid_t child = ForkedWorker::start(&m_pubSubInterface, [this, job]() {
        const QString internalData = UnitPaths::dataFolder() + QLatin1Char('/') + job;
        const QString config = configDirectory() + QLatin1Char('/') + job;
        const QString card = UnitPaths::memoryCardFolder() + QLatin1Char('/') + job;
        for (const QString &folder : {internalData, config}) {
            logSystemMessage(QStringLiteral("(forked process)deleteJob system call : %1").arg(folder));
            // A failure is logged and the next folder is still tried. A job need not have all
            // three folders, since removeFolder() accepts a missing one.
            if (!removeFolder(folder))
                logSystemMessage(
                    QStringLiteral("(forked process)deleteJob ERROR DELETING INTERNAL JOB DATA"));
        }
        logSystemMessage(QStringLiteral("deleteJob system call : %1").arg(card));
        if (!removeFolder(card))
            logSystemMessage(QStringLiteral("(forked process)deleteJob ERROR DELETING CARD JOB DATA"));
        logSystemMessage(QStringLiteral("(forked process)deleteJob : done."));
        return 0;
    });
    if (child < 0) {
        logSystemMessage(
            QStringLiteral("deleteJob : fork() failed with error %1, restarting application...").arg(errno));
        // A failed fork is treated as a reason to end the run, not just as a failed deletion.
        g_quit = true;
        return false;
    }
    return true;
}

void System::checkForOldJobToMove()
{
    // The names are collected before any is handled, because handling a marker can delete its
    // file.
    const QStringList markers = QDir(UnitPaths::machinePath(configDirectory()))
                                    .entryList({QStringLiteral("oldJob-*.txt")}, QDir::Files, QDir::Unsorted);
    debug("oldJob files found: %d", int(markers.size()));
    for (const QString &marker : markers)
        checkForOldJobToMove(marker);
}

void System::checkForOldJobToMove(const QString &markerName)
{
    const QString unitPath = configDirectory() + QLatin1Char('/') + markerName;
    debug("checkForOldJobToMove(%s)", unitPath.toLatin1().constData());
    QFile file(UnitPaths::machinePath(unitPath));
    if (!file.exists()) {
        debug("file doesn't exist!");
        return;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        logSystemMessage(QStringLiteral("* Problem opening old job name file"));
        return;
    }
    QString job;
    QString date;
    // A marker is two short lines; anything past 64 KiB is not one.
    for (const QByteArray &raw : file.read(65536).split('\n')) {
        const QString line = QString::fromLatin1(raw).trimmed();
        // The numbers 4 and 12 are the lengths of the two prefixes. Lines may come in either
        // order, and others are ignored.
        if (line.startsWith(QLatin1String("Job:")))
            job = line.mid(4).trimmed();
        else if (line.startsWith(QLatin1String("CurrentDate:")))
            date = line.mid(12).trimmed();
    }
    file.close();

    // The marker stays on disk while its date is still the current one, so a later call can handle
    // it once the date has changed.
    if (date == m_currentDateString && job != m_job) {
        logSystemMessage(QStringLiteral(
            "Saving old job file marker for tomorrow... can't move an old job on the current day."));
        return;
    }
    if (job == m_job)
        logSystemMessage(QStringLiteral("Deleting old job marker for a reactivated job"));
    // Removed before the contents are checked, so a marker that is incomplete or names a refused
    // job does not come back on every call.
    if (!file.remove())
        logSystemMessage(QStringLiteral("* Failed to remove old job name file"));
    if (job.isEmpty() || date.isEmpty()) {
        debug("empty job (%s) or dateString (%s)", job.toLatin1().constData(), date.toLatin1().constData());
        return;
    }
    // The name comes from a file, so it has to meet the same rules as one given to setJob() before
    // it reaches the storage manager.
    if (!isJobName(job)) {
        logSystemMessage(QStringLiteral("* Refused job name \"%1\" in old job name file").arg(job));
        return;
    }
    if (m_storageManager)
        m_storageManager->moveFiles(job, date);
}
