// gdf-jobtree ROOT [--job NAME] [--first yyyy-MM-dd] [--days N] [--gauges N] [--interval S]
//             [--system-interval S] [--seconds-per-day S] [--no-cpu] [--plain] [--wave]
//             [--no-thumbnails] [--bulk BYTES] [--odd NAME] [--card-days N] [--day-start S]
//             [--slot N] [--first-address A]
// gdf-jobtree --local DATAFOLDER [--serial N] [the same options]
// Writes a deterministic job into a unit root, or into a desktop data folder as a download
// leaves it (see JobTree.h).
#include "JobTree.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QStringList>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    JobTreeSpec spec;
    QString dataFolder;
    QString serial = QStringLiteral("300");
    for (int i = 1; i < args.size(); ++i) {
        const QString word = args.at(i);
        auto value = [&]() { return i + 1 < args.size() ? args.at(++i) : QString(); };
        if (word == QLatin1String("--job"))
            spec.job = value();
        else if (word == QLatin1String("--first"))
            spec.firstDay = QDate::fromString(value(), QStringLiteral("yyyy-MM-dd"));
        else if (word == QLatin1String("--days"))
            spec.days = value().toInt();
        else if (word == QLatin1String("--gauges"))
            spec.gauges = value().toInt();
        else if (word == QLatin1String("--interval"))
            spec.interval = qMax(1, value().toInt());
        else if (word == QLatin1String("--system-interval"))
            spec.systemInterval = qMax(1, value().toInt());
        else if (word == QLatin1String("--wave"))
            spec.wave = true;
        else if (word == QLatin1String("--no-thumbnails"))
            spec.thumbnails = false;
        else if (word == QLatin1String("--local"))
            dataFolder = value();
        else if (word == QLatin1String("--serial"))
            serial = value();
        else if (word == QLatin1String("--seconds-per-day"))
            spec.secondsPerDay = value().toInt();
        else if (word == QLatin1String("--no-cpu"))
            spec.cpu = false;
        else if (word == QLatin1String("--plain"))
            spec.extras = false;
        else if (word == QLatin1String("--no-job-file"))
            spec.writeJobFile = false;
        else if (word == QLatin1String("--bulk"))
            spec.bulkBytes = value().toLongLong();
        else if (word == QLatin1String("--odd"))
            spec.oddName = value();
        else if (word == QLatin1String("--card-days"))
            spec.cardDays = value().toInt();
        else if (word == QLatin1String("--day-start"))
            spec.dayStart = value().toInt();
        else if (word == QLatin1String("--slot"))
            spec.gaugeSlot = value().toInt();
        else if (word == QLatin1String("--first-address"))
            spec.firstAddress = value().toInt();
        else if (spec.root.isEmpty() && !word.startsWith(QLatin1Char('-')))
            spec.root = word;
        else {
            std::fprintf(stderr, "gdf-jobtree: unknown argument %s\n", qPrintable(word));
            return 1;
        }
    }
    if ((spec.root.isEmpty() == dataFolder.isEmpty()) || !spec.firstDay.isValid() || spec.job.isEmpty() ||
        serial.isEmpty()) {
        std::fprintf(
            stderr,
            "usage: gdf-jobtree ROOT [options] | gdf-jobtree --local DATAFOLDER [--serial N] [options]\n");
        return 1;
    }
    QString error;
    if (!(dataFolder.isEmpty() ? writeJobTree(spec, &error)
                               : writeLocalJobTree(spec, dataFolder, serial, &error))) {
        std::fprintf(stderr, "gdf-jobtree: %s\n", qPrintable(error));
        return 2;
    }
    return 0;
}
