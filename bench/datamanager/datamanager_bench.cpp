// datamanager_bench [days] [gauges]: writes a job of `days` days with `gauges` gauges (600
// seconds of records a day), then prints the files per second of a DataFileJobSet scan
// (slices run back to back, no timer waits) against `find -type f -printf '%s %T@ %p\n'` over the same
// tree, their ratio (target >= 0.5x) and the longest slice (target at most 20 ms). Each is
// measured three times on a warm cache; the best run counts.
#include "DataFileJobSet.h"
#include "JobTree.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int days = argc > 1 ? qMax(1, atoi(argv[1])) : 365;
    const int gauges = argc > 2 ? qMax(1, atoi(argv[2])) : 20;
    QTemporaryDir dir;
    JobTreeSpec spec;
    spec.root = dir.path();
    spec.days = days;
    spec.gauges = gauges;
    spec.secondsPerDay = 600;
    spec.firstDay = QDate(2024, 1, 1);
    QString error;
    std::printf("writing a job of %d days, %d gauges...\n", days, gauges);
    if (!writeJobTree(spec, &error)) {
        std::fprintf(stderr, "datamanager_bench: %s\n", qPrintable(error));
        return 1;
    }
    const QString job = dir.path() + QStringLiteral("/root/data/") + spec.job;

    double bestScan = 1e30;
    qint64 longestSlice = 0;
    int files = 0;
    for (int run = 0; run < 3; ++run) {
        DataFileJobSet set(job);
        set.startScan();
        QElapsedTimer clock;
        clock.start();
        while (!set.isComplete()) {
            QElapsedTimer slice;
            slice.start();
            set.runSlice();
            longestSlice = qMax(longestSlice, slice.elapsed());
        }
        bestScan = qMin(bestScan, clock.nsecsElapsed() / 1e9);
        files = int(set.files().size());
    }

    double bestFind = 1e30;
    int findLines = 0;
    for (int run = 0; run < 3; ++run) {
        QProcess find;
        QElapsedTimer clock;
        clock.start();
        find.start(QStringLiteral("find"), {job, QStringLiteral("-type"), QStringLiteral("f"), QStringLiteral("-printf"), QStringLiteral("%s %T@ %p\\n")});
        find.waitForFinished(-1);
        bestFind = qMin(bestFind, clock.nsecsElapsed() / 1e9);
        findLines = int(find.readAllStandardOutput().count('\n'));
    }

    const double scanRate = files / bestScan;
    const double findRate = findLines / bestFind;
    std::printf("job-set scan   %7d files in %8.3f s  %10.0f files/s\n", files, bestScan, scanRate);
    std::printf("find -printf   %7d lines in %8.3f s  %10.0f lines/s\n", findLines, bestFind, findRate);
    std::printf("ratio          %.2fx (target >= 0.5x)\n", scanRate / findRate);
    std::printf("longest slice  %lld ms (target at most 20 ms)\n",
                static_cast<long long>(longestSlice));
    return 0;
}
