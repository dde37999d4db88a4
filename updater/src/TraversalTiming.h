// Times seven ways of walking a folder tree (readdir, nftw, fts, and Qt's listings and
// iterator). No step of the update run calls it; the traversal benchmark does.
#pragma once

#include <QList>
#include <QString>

namespace Updater
{

struct TraversalResult {
    QString method;
    qint64 milliseconds = 0;
    qint64 microseconds = 0;
    int dirs = 0;
    int files = 0;
};

// Counters of the walk in progress.
extern int g_dirs;
extern int g_files;

// Walks the tree below folder (a machine path) with each method in turn, printing the
// start and result lines; drops the kernel's file caches before each walk when asked
// (through SystemActions: a stand-in in a rooted run).
QList<TraversalResult> doTest(const QString &folder, bool dropCaches = true);
// The same on "/mmc".
QList<TraversalResult> doTest();

bool dropFileCaches();
void do_readdir(const char *path);
void do_ftw(const char *path);
void do_fts(const char *path);
void do_entryList(const QString &path);
void do_entryInfoList(const QString &path);
void do_diriterator(const QString &path, bool fileInfo);

} // namespace Updater
