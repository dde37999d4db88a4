// The traversal timing routine.
#include "TraversalTiming.h"

#include "UpdaterTask.h"

#include "SystemActions.h"
#include "UnitPaths.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>

#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fts.h>
#include <ftw.h>
#include <sys/stat.h>

namespace Updater
{

// Walks one folder tree in seven ways and reports how long each took and what it counted. doTest
// zeroes g_dirs and g_files, starts a timer, runs one walker and then reads both counters back.
// The walkers return nothing and only add to these two, so two walks must not overlap and a direct
// caller has to zero them first. Totals differ by method: for a folder holding one subfolder with
// one a.csv, do_readdir gives 2 dirs and 2 files, do_ftw 2 and 3, and do_diriterator 1 and 2.
int g_dirs = 0;
int g_files = 0;

namespace
{

// Tells a file from a folder by its name alone, without asking the file system. Case is ignored,
// so DATA.CSV counts as a file, while notes.md has no listed ending and is taken for a folder.
bool hasDataEnding(const QString &name)
{
    static const char *const endings[] = {".gdf", ".coe", ".gdt", ".rec", ".csv", ".txt", ".idx", ".xml"};
    for (const char *ending : endings) {
        if (name.endsWith(QLatin1String(ending), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

int do_ftw_callback(const char *, const struct stat *, int type, struct FTW *)
{
    // nftw reports the starting folder too, so it counts once as an entry and once as a folder.
    // Returning 0 keeps the walk going; another value would end it.
    ++g_files;
    if (type == FTW_D || type == FTW_DP || type == FTW_DNR)
        ++g_dirs;
    return 0;
}

} // namespace

bool dropFileCaches()
{
    QString error;
    if (!SystemActions::dropFileCaches(&error)) {
        console(QStringLiteral("system() call to drop caches failed (%1)").arg(error));
        return false;
    }
    return true;
}

void do_readdir(const char *path)
{
    ++g_dirs;
    DIR *dir = opendir(path);
    if (!dir) {
        console(QStringLiteral("failed to open dir %1").arg(QFile::decodeName(path)));
        return;
    }
    while (dirent *entry = readdir(dir)) {
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0)
            continue;
        ++g_files;
        // A symbolic link reports DT_LNK, so it is counted as an entry but not followed, and a
        // link back up the tree cannot cause endless recursion.
        if (entry->d_type != DT_DIR)
            continue;
        char child[1024];
        const int length = snprintf(child, sizeof child, "%s/%s", path, entry->d_name);
        // snprintf returns the length the full path would need, so 1024 or more means it was cut.
        // The longest path walked is 1023 bytes plus the terminator.
        if (length < 0 || size_t(length) >= sizeof child) {
            console(QStringLiteral("path too long, not walked: %1/%2")
                        .arg(QFile::decodeName(path), QFile::decodeName(entry->d_name)));
            continue;
        }
        // The parent's handle stays open during this call, so the walk holds one open folder per
        // level of depth.
        do_readdir(child);
    }
    closedir(dir);
}

void do_ftw(const char *path)
{
    // The walk may keep up to 1000 folders open, reports links without following them and stays on
    // the starting file system.
    nftw(path, do_ftw_callback, 1000, FTW_PHYS | FTW_MOUNT);
}

void do_fts(const char *path)
{
    char *paths[] = {const_cast<char *>(path), nullptr};
    // FTS_LOGICAL follows symbolic links, unlike the nftw walk, so a tree with links can give
    // different totals here.
    FTS *tree = fts_open(paths, FTS_LOGICAL | FTS_XDEV, nullptr);
    if (!tree) {
        console(QStringLiteral("fts_open FAILED!"));
        return;
    }
    while (FTSENT *entry = fts_read(tree)) {
        // fts returns each folder again after its contents, as FTS_DP. Counting only FTS_D keeps a
        // folder from being counted twice.
        if (entry->fts_info == FTS_D) {
            ++g_dirs;
            ++g_files;
        } else if (entry->fts_info == FTS_F) {
            ++g_files;
        }
    }
    fts_close(tree);
}

void do_entryList(const QString &path)
{
    const QStringList names = QDir(path).entryList(
        {QStringLiteral("*")}, QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot, QDir::Unsorted);
    if (names.isEmpty()) {
        console(QStringLiteral("entryList: no results for \"%1\"").arg(path));
        return;
    }
    ++g_dirs;
    for (const QString &name : names) {
        ++g_files;
        // A file without a known ending is also tried as a folder; its listing is empty, so the
        // call prints the "no results" line and leaves g_dirs alone.
        if (!hasDataEnding(name))
            do_entryList(path + QLatin1Char('/') + name);
    }
}

void do_entryInfoList(const QString &path)
{
    const QFileInfoList entries = QDir(path).entryInfoList(
        {QStringLiteral("*")}, QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot, QDir::Unsorted);
    if (entries.isEmpty())
        return;
    ++g_dirs;
    for (const QFileInfo &entry : entries) {
        ++g_files;
        // isDir() looks through a link to its target, so the isSymLink() test is what stops the
        // recursion from following links.
        if (entry.isDir() && !entry.isSymLink())
            do_entryInfoList(entry.filePath());
    }
}

void do_diriterator(const QString &path, bool fileInfo)
{
    QDirIterator it(path, QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString next = it.next();
        ++g_files;
        // The iterator descends by itself, so this choice affects only the count and the cost of
        // fileInfo(), not which folders are visited.
        if (fileInfo ? it.fileInfo().isDir() : !hasDataEnding(next))
            ++g_dirs;
    }
}

QList<TraversalResult> doTest(const QString &folder, bool dropCaches)
{
    struct Method {
        const char *label;
        const char *name;
        int kind;
    } methods[] = {
        {"readdir", "readdir", 0},
        {"ftw", "ftw", 1},
        {"fts", "fts", 2},
        {"Qt entryList", "entryList", 3},
        {"Qt entryInfoList", "entryInfoList", 4},
        {"Qt QDirIterator", "QDirIterator", 5},
        {"Qt QDirIterator w/fileInfo()", "QDirIterator w/fileInfo()", 6},
    };
    const QByteArray path = QFile::encodeName(folder);
    QList<TraversalResult> results;
    for (const Method &method : methods) {
        // The drop comes before the timer starts, so its cost is not measured. If it fails, the
        // walk still runs, with whatever is cached.
        if (dropCaches)
            dropFileCaches();
        console(QStringLiteral("Test traversal using %1: %2").arg(QLatin1String(method.label), folder));
        g_dirs = 0;
        g_files = 0;
        QElapsedTimer timer;
        timer.start();
        switch (method.kind) {
        case 0:
            do_readdir(path.constData());
            break;
        case 1:
            do_ftw(path.constData());
            break;
        case 2:
            do_fts(path.constData());
            break;
        case 3:
            do_entryList(folder);
            break;
        case 4:
            do_entryInfoList(folder);
            break;
        case 5:
            do_diriterator(folder, false);
            break;
        default:
            do_diriterator(folder, true);
            break;
        }
        TraversalResult result;
        result.method = QLatin1String(method.name);
        result.microseconds = timer.nsecsElapsed() / 1000;
        // Both divisions round down, so 1999 microseconds are reported as 1 ms.
        result.milliseconds = result.microseconds / 1000;
        result.dirs = g_dirs;
        result.files = g_files;
        console(QStringLiteral("\n%1 complete in %2 ms : %3 dirs, %4 files.")
                    .arg(result.method)
                    .arg(result.milliseconds)
                    .arg(result.dirs)
                    .arg(result.files));
        results << result;
    }
    return results;
}

QList<TraversalResult> doTest()
{
    return doTest(UnitPaths::machinePath(QStringLiteral("/mmc")));
}

} // namespace Updater
