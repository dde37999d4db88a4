/*
 * Reads units and jobs straight from the disk on each call and keeps nothing between calls.
 * listSystems sorts the unit folders, drops those with an unusable serial or without jobs, and
 * reads a description for the rest. listJobs and countJobs start from the same directory entries
 * but filter them separately, so a change to what counts as a job has to be made in both. The path
 * builders answer an unusable name with an empty string, which a caller must test before using the
 * path.
 */
#include "LocalDataListing.h"

#include "DeskLog.h"
#include "UnitNames.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTextStream>

#include <algorithm>

namespace LocalDataListing
{
namespace
{
const QString kSerialPrefix = QStringLiteral("SN_");
const QString kArchivePrefix = QStringLiteral("Archive_");
const QString kArchiveSuffix = QStringLiteral(".zip");

// Stops at the first character that is no digit: "9a" gives 9, while "x" and an empty text give 0.
qint64 leadingNumber(const QString &text)
{
    qint64 value = 0;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            break;
        // Below 2^58 one more digit gives at most about 2.9e18, which fits a qint64. Past that
        // bound further digits are dropped, so twenty nines end as eighteen.
        if (value < (Q_INT64_C(1) << 58))
            value = value * 10 + (c.unicode() - '0');
    }
    return value;
}

// The job named by an archive file name, or empty.
QString archiveJob(const QString &name)
{
    // "Archive_.zip" is exactly 8 + 4 characters and names no job. "Archive_X.zip" has 13, so
    // mid(8, 1) gives "X".
    if (!name.startsWith(kArchivePrefix) || !name.endsWith(kArchiveSuffix) ||
        name.size() <= kArchivePrefix.size() + kArchiveSuffix.size())
        return QString();
    return name.mid(kArchivePrefix.size(), name.size() - kArchivePrefix.size() - kArchiveSuffix.size());
}

QFileInfoList serialEntries(const QString &serialFolder)
{
    // QDir::Hidden is not asked for, so on Unix a job renamed to a dot name while it is being
    // deleted is neither listed nor counted.
    return QDir(serialFolder).entryInfoList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
}
} // namespace

bool serialFolderLessThan(const QString &a, const QString &b)
{
    // The prefix is matched with its case, so "sn_5" falls through to the text comparison and
    // sorts after the "SN_" names. Equal numbers fall through as well, which puts "SN_9" before
    // "SN_9a".
    if (a.startsWith(kSerialPrefix) && b.startsWith(kSerialPrefix)) {
        const qint64 na = leadingNumber(a.mid(kSerialPrefix.size()));
        const qint64 nb = leadingNumber(b.mid(kSerialPrefix.size()));
        if (na != nb)
            return na < nb;
    }
    return a < b;
}

QString serialFolder(const QString &dataFolder, const QString &serial)
{
    // An empty data folder would otherwise give a path at the root of the file system.
    if (!UnitNames::isSafe(serial) || dataFolder.isEmpty())
        return QString();
    return QDir::cleanPath(dataFolder) + QStringLiteral("/SN_") + serial;
}

QString jobFolder(const QString &dataFolder, const QString &serial, const QString &job)
{
    const QString serialPath = serialFolder(dataFolder, serial);
    if (serialPath.isEmpty() || !UnitNames::isSafe(job))
        return QString();
    return serialPath + QLatin1Char('/') + job;
}

int countJobs(const QString &serialFolder)
{
    int jobs = 0;
    for (const QFileInfo &entry : serialEntries(serialFolder)) {
        const QString name = entry.fileName();
        if (name == QLatin1String("capturedDebugData") || entry.isSymLink() || !UnitNames::isSafe(name))
            continue;
        // A file that is no archive yields an empty job name here, which isSafe refuses.
        if (entry.isDir() || (entry.isFile() && UnitNames::isSafe(archiveJob(name))))
            ++jobs;
    }
    return jobs;
}

QString systemDescription(const QString &serialFolder, const QString &serial)
{
    QFile file(serialFolder + QStringLiteral("/systemInfo.txt"));
    if (QFileInfo(file.fileName()).isSymLink() || !file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QStringLiteral("System %1").arg(serial);
    QString description;
    QTextStream in(&file);
    // A description line is short; a huge file is read line by line and never kept whole.
    while (!in.atEnd()) {
        const QString line = in.readLine(64 * 1024).trimmed();
        // A later match overwrites an earlier one. A readable file without such a line gives an
        // empty description, not the "System" text.
        if (line.startsWith(QLatin1String("Comments:"), Qt::CaseInsensitive))
            description = line.mid(9).trimmed();
    }
    return description;
}

QList<SystemEntry> listSystems(const QString &dataFolder)
{
    QFileInfoList folders =
        QDir(dataFolder).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::NoSort);
    std::sort(folders.begin(), folders.end(), [](const QFileInfo &a, const QFileInfo &b) {
        return serialFolderLessThan(a.fileName(), b.fileName());
    });
    QList<SystemEntry> systems;
    for (const QFileInfo &folder : folders) {
        const QString name = folder.fileName();
        if (!name.startsWith(kSerialPrefix, Qt::CaseInsensitive))
            continue;
        SystemEntry entry;
        entry.serial = name.mid(3);
        if (!UnitNames::isSafe(entry.serial)) {
            DeskLog::line(QStringLiteral("Skipping serial folder with an unusable name: ") +
                          UnitNames::shown(name));
            continue;
        }
        if (countJobs(folder.absoluteFilePath()) <= 0)
            continue;
        entry.description = systemDescription(folder.absoluteFilePath(), entry.serial);
        systems.append(entry);
    }
    return systems;
}

QList<JobRecord> listJobs(const QString &serialFolder)
{
    QList<JobRecord> jobs;
    for (const QFileInfo &entry : serialEntries(serialFolder)) {
        const QString name = entry.fileName();
        if (name == QLatin1String("capturedDebugData") || name == QLatin1String("properties"))
            continue;
        if (entry.isSymLink()) {
            DeskLog::line(QStringLiteral("Skipping link in serial folder: ") + UnitNames::shown(name));
            continue;
        }
        JobRecord record;
        if (entry.isDir()) {
            record.name = name;
            record.folder = serialFolder + QLatin1Char('/') + name;
        } else if (entry.isFile()) {
            record.name = archiveJob(name);
            record.size = entry.size();
            record.archived = true;
        }
        if (!UnitNames::isSafe(record.name))
            continue;
        // A folder and an archive can name the same job; the entry later in name order replaces
        // the earlier, so the job appears once. For "Archive_X.zip" and "X" the folder is kept.
        auto same = std::find_if(jobs.begin(), jobs.end(),
                                 [&](const JobRecord &job) { return job.name == record.name; });
        if (same != jobs.end())
            *same = record;
        else
            jobs.append(record);
    }
    // Archives were read in the order of their "Archive_" names, so the job names need a sort of
    // their own.
    std::sort(jobs.begin(), jobs.end(),
              [](const JobRecord &a, const JobRecord &b) { return a.name < b.name; });
    return jobs;
}

bool isInside(const QString &path, const QString &folder)
{
    if (path.isEmpty() || folder.isEmpty())
        return false;
    // The comparison is on cleaned text and does not resolve links. The added slash keeps
    // "/d/SN_70" from passing as inside "/d/SN_7".
    const QString cleanFolder = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    const QString cleanPath = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    return cleanPath.startsWith(cleanFolder + QLatin1Char('/')) && cleanPath.size() > cleanFolder.size() + 1;
}
} // namespace LocalDataListing
