// Storage figures of scada_bench:
//   3. the longest main-loop turn while the upkeep deletes a 10,000-file day, and while a
//      move to the card runs, against the idle turn (target: at most twice);
//   4. moving a day of many megabytes (1 GB by default) against cp -a plus md5sum of both
//      trees on the same file system (target: at most 1.5 times).
#include "StorageBench.h"

#include "StorageManager.h"
#include "System.h"

#include "Clock.h"
#include "Message.h"
#include "SystemActions.h"
#include "UnitPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace
{

// Missing parent folders are made first and an existing file is emptied. The result is false when
// the file can't be opened or a write falls short, and a size of 0 leaves an empty file.
bool writeBytes(const QString &path, qint64 size)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray block(1 << 20, 'x');
    for (qint64 written = 0; written < size;) {
        block[0] = char(written);
        // The last block is cut to what is left: 2.5 MiB goes out as 1 MiB, 1 MiB and 512 KiB.
        const qint64 n = std::min<qint64>(block.size(), size - written);
        if (file.write(block.constData(), n) != n)
            return false;
        written += n;
    }
    return true;
}

// The longest turn (ms) while `until` is false, at most the given seconds.
double longestTurn(System &system, double seconds, const std::function<bool()> &until,
                   const std::function<void()> &eachTurn = {})
{
    QElapsedTimer timer;
    timer.start();
    qint64 longest = 0;
    // The time limit and `until` are checked between turns, so a turn that has begun is timed to
    // its end even past the limit. An empty `until` makes the loop run for the full time.
    while (timer.nsecsElapsed() < qint64(seconds * 1e9) && !(until && until())) {
        QElapsedTimer turn;
        turn.start();
        // The callback runs inside the timed turn, so its own cost counts towards the longest
        // turn.
        if (eachTurn)
            eachTurn();
        system.runSlice();
        QCoreApplication::processEvents();
        longest = std::max(longest, turn.nsecsElapsed());
    }
    return double(longest) / 1e6;
}

} // namespace

// The idle figure comes first because both ratios of part 3 divide by it. Parts 3a and 3b use the
// unit root of `system`, while part 4 switches SCADA_ROOT to a temporary folder and puts the old
// value back at the end.
void runStorageBenchmarks(System &system, double seconds, qint64 moveBytes)
{
    StorageManager *storage = system.storageManager();
    const QString root = UnitPaths::root();
    const double idle = longestTurn(system, seconds, {});
    std::printf("longest idle turn:                          %.1f ms\n", idle);

    // 3a. The upkeep deletes a 10,000-file day in a child.
    const QString day = QStringLiteral("/root/data/%1/gauges/2020-01-01").arg(system.job());
    // Each file gets a folder of its own: i = 1234 becomes slt12_adr34/rawData.gdf, so the day
    // holds 10,000 folders as well as 10,000 files.
    for (int i = 0; i < 10000; ++i)
        writeBytes(UnitPaths::machinePath(
                       day + QStringLiteral("/slt%1_adr%2/rawData.gdf").arg(i / 100).arg(i % 100)),
                   512);
    system.setStorageReadings(1000, -1, -1);
    QElapsedTimer removal;
    removal.start();
    // The day counts as deleted once its folder no longer exists, with a limit of 60 s. The upkeep
    // is called on every turn, so starting the removal is part of the figure.
    const double deleting = longestTurn(
        system, 60, [&] { return !QFileInfo::exists(UnitPaths::machinePath(day)); },
        [&] { storage->deleteOldFilesIfRequired(false, 0); });
    std::printf("longest turn while a 10,000-file day goes:  %.1f ms (%.1fx idle; day gone in %.1f s)\n",
                deleting, deleting / idle, removal.elapsed() / 1000.0);

    // 3b. A move runs in its worker.
    const QString moveDay = QStringLiteral("/root/data/%1/gauges/2020-01-02").arg(system.job());
    for (int i = 0; i < 200; ++i)
        writeBytes(UnitPaths::machinePath(moveDay + QStringLiteral("/slt%1_adr0/rawData.gdf").arg(i)),
                   256 * 1024);
    system.setStorageReadings(10000000, 10000000, 100000);
    storage->setWorkerPauseMs(0);
    // The move is requested once, before the timed turns, so the cost of this call is not in the
    // figure.
    storage->moveFiles(system.job(), system.currentDateString());
    const double moving =
        longestTurn(system, 60, [&] { return !QFileInfo::exists(UnitPaths::machinePath(moveDay)); });
    std::printf("longest turn while a move runs:             %.1f ms (%.1fx idle)\n", moving, moving / idle);

    // 4. A large day moved in-process against cp -a and md5sum of both trees.
    QTemporaryDir shm(QFileInfo::exists(QStringLiteral("/dev/shm"))
                          ? QStringLiteral("/dev/shm/scada-bench-XXXXXX")
                          : QString());
    const QByteArray previousRoot = qgetenv("SCADA_ROOT");
    qputenv("SCADA_ROOT", shm.path().toLocal8Bit());
    const int files = 100;
    // The division drops the remainder: 1,073,741,824 bytes make 100 files of 10,737,418 bytes, 24
    // bytes less in total.
    for (int i = 0; i < files; ++i)
        writeBytes(shm.path() +
                       QStringLiteral("/root/data/J/gauges/2020-01-03/slt%1_adr0/rawData.gdf").arg(i),
                   moveBytes / files);
    // The clock stands on the day after the folder 2020-01-03, and the same date is handed to the
    // worker below.
    ManualClock clock(QDateTime(QDate(2020, 1, 4), QTime(12, 0)));
    StorageManager mover([] { return QStringLiteral("J"); }, clock);
    StorageManager::Services services;
    services.cardFree = [] { return 10000000; };
    services.internalFree = [] { return 10000000; };
    mover.setServices(services);
    mover.setWorkerPauseMs(0);
    QElapsedTimer moveTimer;
    moveTimer.start();
    // The worker is called directly and not through moveFiles, so no main-loop turns are mixed
    // into the time.
    mover.runMoveWorker(QStringLiteral("J"), QStringLiteral("2020-01-04"), 0, -1);
    const double moveSeconds = moveTimer.elapsed() / 1000.0;

    const QString source = shm.path() + QStringLiteral("/peer-source");
    // The moved day becomes the source of the copy. Renaming inside the temporary folder copies no
    // data, so cp reads the same files on the same file system.
    QDir().rename(shm.path() + QStringLiteral("/mmc/J/gauges/2020-01-03"), source);
    QElapsedTimer peerTimer;
    peerTimer.start();
    SystemActions::run(QStringLiteral("cp"),
                       {QStringLiteral("-a"), source, shm.path() + QStringLiteral("/peer-copy")});
    QStringList sums;
    // The names repeat the pattern used when writing, which gives md5sum 200 files, 100 from each
    // tree.
    for (const QString &tree : {source, shm.path() + QStringLiteral("/peer-copy")}) {
        for (int i = 0; i < files; ++i)
            sums << tree + QStringLiteral("/slt%1_adr0/rawData.gdf").arg(i);
    }
    SystemActions::RunOptions quiet;
    // Without this the 200 checksum lines would land among the printed figures.
    quiet.output = SystemActions::Stream::Discard;
    SystemActions::run(QStringLiteral("md5sum"), sums, quiet);
    const double peerSeconds = peerTimer.elapsed() / 1000.0;
    std::printf("moving a %lld MB day:                       %.2f s\n", moveBytes >> 20, moveSeconds);
    std::printf("cp -a and md5sum of both trees:             %.2f s (move is %.2fx)\n", peerSeconds,
                moveSeconds / peerSeconds);
    qputenv("SCADA_ROOT", previousRoot);
}
