// traversal_bench: the updater's seven tree walks against find(1) on one generated tree of
// day folders, warm cache by default. "--cold" drops the kernel's caches before each walk:
// only outside a rooted run (it changes this machine's caches), and only when asked.
//
//   build/bin/traversal_bench [--days N] [--files N] [--cold] [--keep]
#include "TraversalTiming.h"
#include "UpdaterTask.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

namespace
{

void quiet(const QString &, void *) {}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    int days = 60;
    int files = 40;
    bool cold = false;
    bool keep = false;
    const QStringList arguments = application.arguments();
    for (int i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--days") && i + 1 < arguments.size())
            days = arguments[++i].toInt();
        else if (arguments[i] == QLatin1String("--files") && i + 1 < arguments.size())
            files = arguments[++i].toInt();
        else if (arguments[i] == QLatin1String("--cold"))
            cold = true;
        else if (arguments[i] == QLatin1String("--keep"))
            keep = true;
        else {
            fprintf(stderr, "usage: traversal_bench [--days N] [--files N] [--cold] [--keep]\n");
            return 2;
        }
    }
    if (cold && !qEnvironmentVariableIsEmpty("SCADA_ROOT")) {
        fprintf(stderr, "--cold drops this machine's caches: not in a rooted run\n");
        return 2;
    }
    QTemporaryDir tree;
    tree.setAutoRemove(!keep);
    // The card's layout: a job with gauge and system day folders of data files.
    for (const char *kind : {"gauges", "system"}) {
        for (int d = 0; d < days; ++d) {
            const QString day = QStringLiteral("%1/Job/%2/%3")
                                    .arg(tree.path(), QLatin1String(kind))
                                    .arg(QDate(2024, 1, 1).addDays(d).toString(Qt::ISODate));
            QDir().mkpath(day + QStringLiteral("/sub"));
            for (int f = 0; f < files; ++f) {
                QFile file(day + QStringLiteral("/g%1.gdf").arg(f));
                file.open(QIODevice::WriteOnly);
                file.write(QByteArray(64, 'x'));
            }
        }
    }
    printf("tree %s: %d day folders of %d files each, %s cache\n", qPrintable(tree.path()), 2 * days, files,
           cold ? "cold" : "warm");
    Updater::setConsoleSink(&quiet, nullptr);
    // One untimed pass warms the cache for the warm runs.
    if (!cold)
        Updater::doTest(tree.path(), false);
    const QList<Updater::TraversalResult> results = Updater::doTest(tree.path(), cold);
    Updater::setConsoleSink(nullptr, nullptr);

    // find(1) over the same tree, as a baseline.
    if (cold)
        Updater::dropFileCaches();
    QElapsedTimer timer;
    timer.start();
    QProcess find;
    find.start(QStringLiteral("find"), {tree.path()});
    find.waitForFinished(-1);
    const qint64 findUs = timer.nsecsElapsed() / 1000;
    const int findEntries = int(find.readAllStandardOutput().count('\n'));
    printf("%-28s %10s %8s %8s %10s\n", "method", "ms", "dirs", "entries", "vs find");
    printf("%-28s %10.2f %8s %8d %10s\n", "find (process)", findUs / 1000.0, "-", findEntries, "1.00");
    for (const Updater::TraversalResult &result : results) {
        const double ratio = findUs > 0 ? double(result.microseconds) / double(findUs) : 0.0;
        printf("%-28s %10.2f %8d %8d %10.2f\n", qPrintable(result.method), result.microseconds / 1000.0,
               result.dirs, result.files, ratio);
    }
    return 0;
}
