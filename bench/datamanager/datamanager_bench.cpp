// datamanager_bench [days] [gauges]: writes a job of `days` days with `gauges` gauges (600
// seconds of records a day), then prints the files per second of a DataFileJobSet scan against
// `find -type f -printf '%s %T@ %p\n'` over the same tree and their ratio (target >= 0.5x): on
// its worker, with the longest the GUI thread went without turning its event loop meanwhile
// (the target is at most 20 ms), and in slices run back to back, with the longest slice. Each
// is measured three times on a warm cache; the best run counts.
#include "DataFileJobSet.h"
#include "JobTree.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>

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

    // On the worker: a 1 ms timer on the GUI thread notes the longest wait between its turns.
    double bestWorker = 1e30;
    double longestGap = 0;
    int workerFiles = 0;
    for (int run = 0; run < 3; ++run) {
        DataFileJobSet set(job);
        QEventLoop loop;
        QObject::connect(&set, &DataFileJobSet::fileListComplete, &loop, &QEventLoop::quit);
        QElapsedTimer clock, sinceTurn;
        QTimer ticks;
        ticks.setInterval(1);
        QObject::connect(&ticks, &QTimer::timeout, [&] {
            longestGap = qMax(longestGap, sinceTurn.nsecsElapsed() / 1e6);
            sinceTurn.restart();
        });
        clock.start();
        sinceTurn.start();
        ticks.start();
        set.startScan();
        loop.exec();
        longestGap = qMax(longestGap, sinceTurn.nsecsElapsed() / 1e6); // the result's take-over
        bestWorker = qMin(bestWorker, clock.nsecsElapsed() / 1e9);
        workerFiles = int(set.files().size());
    }

    double bestScan = 1e30;
    qint64 longestSlice = 0;
    int files = 0;
    for (int run = 0; run < 3; ++run) {
        DataFileJobSet set(job);
        set.setScanOnWorker(false);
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
        find.start(QStringLiteral("find"), {job, QStringLiteral("-type"), QStringLiteral("f"),
                                            QStringLiteral("-printf"), QStringLiteral("%s %T@ %p\\n")});
        find.waitForFinished(-1);
        bestFind = qMin(bestFind, clock.nsecsElapsed() / 1e9);
        findLines = int(find.readAllStandardOutput().count('\n'));
    }

    const double scanRate = files / bestScan;
    const double workerRate = workerFiles / bestWorker;
    const double findRate = findLines / bestFind;
    std::printf("find -printf   %7d lines in %8.3f s  %10.0f lines/s\n", findLines, bestFind, findRate);
    std::printf("worker scan    %7d files in %8.3f s  %10.0f files/s  ratio %.2fx (target >= 0.5x)\n",
                workerFiles, bestWorker, workerRate, workerRate / findRate);
    std::printf("               longest GUI-thread gap %.1f ms (target at most 20 ms)\n", longestGap);
    std::printf("sliced scan    %7d files in %8.3f s  %10.0f files/s  ratio %.2fx\n", files, bestScan,
                scanRate, scanRate / findRate);
    std::printf("               longest slice %lld ms (budget 20 ms; a loaded machine can stretch it)\n",
                static_cast<long long>(longestSlice));
    return workerFiles == files ? 0 : 1;
}
