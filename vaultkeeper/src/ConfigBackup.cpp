// Configuration backup and restore: tar and cp run as argument vectors, the archive is
// checked before anything is unpacked, and the job folder is swapped only once complete.
#include "Filesystem.h"

#include "StorageBus.h"
#include "SystemActions.h"
#include "UnitPaths.h"

#include "Message.h"
#include "ReplacedCopy.h"

#include <QDir>

#include <cstdio>

namespace
{

// Packs one job's folder and settings files into an archive in the config folder, and puts such an
// archive back. Both directions work in one shared staging folder, cleared before and after use,
// so two runs must not overlap. Creating packs to a hidden temporary name and renames it into
// place. Restoring checks the member list first, unpacks into staging, prepares hidden copies
// beside the live job and settings, and only then swaps by rename, so a failure before the swap
// leaves the live ones as they were.
const char *const StagingUnitPath = "/root/config/configBackup";
// The staging path again without its leading slash, because tar stores members relative to its -C
// folder. The two constants must stay in step, or a new archive would fail the prefix check on
// restore.
const char *const MemberPrefix = "root/config/configBackup";

QString staging()
{
    return UnitPaths::machinePath(QString::fromLatin1(StagingUnitPath));
}

// The folder that holds "root/config" of this unit on the machine.
QString unitRootFolder()
{
    // An empty root means unit paths are machine paths; tar -C still needs a folder, hence "/".
    const QString root = UnitPaths::root();
    return root.isEmpty() ? QStringLiteral("/") : root;
}

bool run(const QString &program, const QStringList &arguments, QByteArray *output = nullptr)
{
    // Each command gets two minutes and up to 16 MiB of captured output, which has to hold the
    // whole listing that archiveIsSafe reads.
    SystemActions::RunOptions options;
    options.timeoutMs = 120000;
    options.captureLimit = 16 * 1024 * 1024;
    const SystemActions::Result result = SystemActions::run(program, arguments, options);
    if (output)
        *output = result.output;
    return result.succeeded();
}

bool hasSuffix(const QString &archive)
{
    return archive.endsWith(QLatin1String(".configBackup"), Qt::CaseInsensitive);
}

// Every member lies under the staging prefix, is a plain file or folder, and climbs nowhere.
bool archiveIsSafe(const QString &archive)
{
    QByteArray names;
    QByteArray verbose;
    if (!run(QStringLiteral("tar"), {QStringLiteral("-tzf"), archive}, &names) ||
        !run(QStringLiteral("tar"), {QStringLiteral("-tvzf"), archive}, &verbose))
        return false;
    // The two listings are paired by index: line i of the plain one gives the name, line i of the
    // verbose one its type. Unequal counts would pair a name with another member's type, so they
    // are refused. The empty piece after the last newline is skipped below.
    const QList<QByteArray> nameLines = names.split('\n');
    const QList<QByteArray> typeLines = verbose.split('\n');
    if (nameLines.size() != typeLines.size())
        return false;
    bool any = false;
    for (int i = 0; i < nameLines.size(); ++i) {
        const QByteArray &name = nameLines.at(i);
        if (name.isEmpty())
            continue;
        any = true;
        // A verbose line starts with its type letter as in "ls -l": "-rw-r--r--" is a file,
        // "drwxr-xr-x" a folder, "lrwxrwxrwx" a link.
        const char type = typeLines.at(i).isEmpty() ? '?' : typeLines.at(i).at(0);
        if (type != '-' && type != 'd')
            return false; // links, devices, pipes
        if (name.startsWith('/'))
            return false;
        // Whole segments are compared, so "a..b" passes while "a/../b" is refused.
        for (const QByteArray &segment : name.split('/'))
            if (segment == "..")
                return false;
        if (name != QByteArray(MemberPrefix) + "/" && !name.startsWith(QByteArray(MemberPrefix) + "/"))
            return false;
    }
    return any;
}

} // namespace

// Names that pass hold no slash, so joined to the config folder they stay directly inside it. A
// leading "-" is harmless because the callers always put a folder path in front.
bool Filesystem::isPlainName(const QString &name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (const QChar c : name) {
        const ushort u = c.unicode();
        // The cast to char drops the high byte: U+012E would turn into "." and count as plain,
        // which is why the test above 127 follows.
        const bool plain = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
                           QByteArrayView("._-+,%@~!^#").contains(char(u));
        if (!plain || u > 127)
            return false;
    }
    return true;
}

bool Filesystem::createConfigBackupFile(const QString &job, const QString &archive)
{
    if (!hasSuffix(archive) || !isPlainName(job) || !isPlainName(archive))
        return false;
    const QString config = UnitPaths::machinePath(UnitPaths::configFolder());
    const QString jobFolder = config + QLatin1Char('/') + job;
    if (!QFileInfo(jobFolder).isDir())
        return false;
    // Files left by an interrupted run would otherwise be packed too.
    QDir(staging()).removeRecursively();
    if (!QDir().mkpath(staging()))
        return false;
    bool ok = true;
    QStringList copyArguments;
    for (const QString &name : QDir(config).entryList({QStringLiteral("*.xml")}, QDir::Files))
        if (name != QLatin1String("system.xml"))
            copyArguments << config + QLatin1Char('/') + name;
    // With no settings file to copy, cp would fail for want of a source, so the step is skipped
    // and does not count as an error.
    if (!copyArguments.isEmpty())
        ok = run(QStringLiteral("cp"), QStringList{QStringLiteral("-p")} + copyArguments +
                                           QStringList{staging() + QLatin1Char('/')});
    ok = ok &&
         run(QStringLiteral("cp"), {QStringLiteral("-a"), jobFolder, staging() + QLatin1Char('/') + job});
    const QString target = config + QLatin1Char('/') + archive;
    const QString temporary = config + QStringLiteral("/.") + archive + QStringLiteral(".part");
    // Hard links are stored as plain files, since archiveIsSafe refuses link members. The
    // temporary file lies in the target's own folder, so the later rename stays on one file
    // system.
    ok = ok && run(QStringLiteral("tar"),
                   {QStringLiteral("--hard-dereference"), QStringLiteral("-czf"), temporary,
                    QStringLiteral("-C"), unitRootFolder(), QString::fromLatin1(MemberPrefix)});
    if (ok) {
        // A backup replaced leaves no readable copy behind a hard link.
        ReplacedCopy replaced(target);
        // QFile::rename does not overwrite, so the old archive has to go first.
        QFile::remove(target);
        ok = QFile::rename(temporary, target);
        logReplaced(replaced.settle());
    }
    QFile::remove(temporary);
    QDir(staging()).removeRecursively();
    return ok;
}

bool Filesystem::loadConfigBackupFile(const QString &job, const QString &archive)
{
    if (!hasSuffix(archive) || !isPlainName(job) || !isPlainName(archive))
        return false;
    const QString config = UnitPaths::machinePath(UnitPaths::configFolder());
    const QString archivePath = config + QLatin1Char('/') + archive;
    if (!QFileInfo(archivePath).isFile() || !archiveIsSafe(archivePath))
        return false;
    QDir(staging()).removeRecursively();
    if (!QDir().mkpath(staging()))
        return false;
    // Members keep their full path when unpacked, so the saved files end up in
    // staging/root/config/configBackup.
    const QString saved = staging() + QLatin1Char('/') + QString::fromLatin1(MemberPrefix);
    const QString newJob = config + QStringLiteral("/.") + job + QStringLiteral(".restore");
    const QString oldJob = config + QStringLiteral("/.") + job + QStringLiteral(".old");
    QStringList stagedFiles; // names of the settings files to put in place
    bool ok = run(QStringLiteral("tar"),
                  {QStringLiteral("-xzf"), archivePath, QStringLiteral("-C"), staging(),
                   QStringLiteral("--no-same-owner"), QStringLiteral("--no-same-permissions"),
                   QString::fromLatin1(MemberPrefix)});
    ok = ok && QFileInfo(saved + QLatin1Char('/') + job).isDir();
    // If this folder existed, cp -R would copy the job inside it instead of creating it under this
    // name.
    QDir(newJob).removeRecursively();
    ok = ok && run(QStringLiteral("cp"), {QStringLiteral("-R"), saved + QLatin1Char('/') + job, newJob});
    if (ok) {
        // Only these files are put back, although an archive made above holds every settings file
        // except system.xml.
        QStringList names = QDir(saved).entryList({QStringLiteral("modbus*xml")}, QDir::Files);
        if (QFileInfo(saved + QStringLiteral("/job.xml")).isFile())
            names << QStringLiteral("job.xml");
        for (const QString &name : names) {
            const QString part = config + QStringLiteral("/.") + name + QStringLiteral(".restore");
            // QFile::copy refuses an existing target, so a leftover part file would make the
            // restore fail.
            QFile::remove(part);
            if (!QFile::copy(saved + QLatin1Char('/') + name, part)) {
                ok = false;
                break;
            }
            stagedFiles << name;
        }
    }
    if (ok) {
        // Everything is staged: swap the job folder, then the settings files.
        const QString current = config + QLatin1Char('/') + job;
        QDir(oldJob).removeRecursively();
        const bool hadJob = QFileInfo::exists(current);
        // Two renames: the current job steps aside, then the new one takes its name. If the second
        // fails, the name is vacant and the old job is moved back; if the first fails, the current
        // job never moved.
        ok = (!hadJob || QDir().rename(current, oldJob)) && QDir().rename(newJob, current);
        if (!ok && hadJob && !QFileInfo::exists(current))
            QDir().rename(oldJob, current);
    }
    if (ok) {
        for (const QString &name : stagedFiles) {
            // The plain rename call replaces an existing settings file in one step, which
            // QFile::rename would refuse to do.
            const QString part = config + QStringLiteral("/.") + name + QStringLiteral(".restore");
            ::rename(QFile::encodeName(part).constData(),
                     QFile::encodeName(config + QLatin1Char('/') + name).constData());
        }
        QDir(oldJob).removeRecursively();
        ReplacedCopy removed(archivePath);
        // A successful restore uses the archive up; after a failed one it stays for another try.
        QFile::remove(archivePath);
        logReplaced(removed.settle());
    }
    for (const QString &name : stagedFiles)
        QFile::remove(config + QStringLiteral("/.") + name + QStringLiteral(".restore"));
    QDir(newJob).removeRecursively();
    QDir(staging()).removeRecursively();
    if (!ok)
        return false;
    m_bus.sendToken(QStringLiteral("System.restartApplication"), QByteArray());
    return true;
}
