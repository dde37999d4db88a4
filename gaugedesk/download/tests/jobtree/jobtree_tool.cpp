// Writes a deterministic job into a unit root, or into a desktop data folder as a download
// leaves it (see JobTree.h). The options are in usageText below (gdf-jobtree --help).
#include "JobTree.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QStringList>

#include <cstdio>

namespace
{
// Goes to stdout when asked for and to stderr after a bad command line. The values in parentheses
// repeat the initialisers of JobTreeSpec and of serial in main, so a changed default has to be
// changed here as well.
const char usageText[] =
    "usage: gdf-jobtree ROOT [options]\n"
    "       gdf-jobtree --local DATAFOLDER [--serial N] [options]\n"
    "\n"
    "Writes a job of deterministic gauge, system and line records: into the unit root ROOT\n"
    "(below root/data, root/config and mmc), or with --local into a desktop data folder as a\n"
    "download leaves it (DATAFOLDER/SN_<serial>/<job>/). An existing job folder is refused.\n"
    "\n"
    "  --local DATAFOLDER     write into a desktop data folder instead of a unit root\n"
    "  --serial N             the unit's serial number with --local (300)\n"
    "  --job NAME             the job's name (wellA)\n"
    "  --first yyyy-MM-dd     the first day (2025-11-01)\n"
    "  --days N               how many days (3)\n"
    "  --gauges N             how many gauges (2)\n"
    "  --slot N               the gauges' card slot (1)\n"
    "  --first-address A      the first gauge's address (1); folders slt<slot>_adr<address>\n"
    "  --interval S           seconds between a gauge's records (600)\n"
    "  --system-interval S    seconds between system records (as --interval)\n"
    "  --seconds-per-day S    records only in the first S seconds of each day (86400)\n"
    "  --day-start S          seconds after midnight (UTC) at which each day starts (0)\n"
    "  --wave                 drifting, noisy values with spikes and gaps\n"
    "  --no-cpu               system records without processor figures\n"
    "  --plain                gauge data and system data only: no gauge cards, inputs, errors,\n"
    "                         raw files or memory card\n"
    "  --no-thumbnails        no month thumbnails\n"
    "  --no-job-file          no root/config/job.xml naming the job\n"
    "  --card-days N          the first N days on the memory card only, as a midnight move\n"
    "                         leaves them\n"
    "  --bulk BYTES           an incompressible file of that size in the last day\n"
    "  --odd NAME             a file of that name in the first day folder\n"
    "  -h, --help             this text\n";
} // namespace

// Fills a JobTreeSpec from the command line in one pass, checks it, then hands it to one of the
// two writers. The exit code tells a script what happened: 0 for a written job or the help text, 1
// for arguments that were refused before anything was written, 2 for a writer that failed. A
// repeated option overwrites its earlier value.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Element 0 is the program's own name, so the loop below starts at 1.
    const QStringList args = app.arguments();
    JobTreeSpec spec;
    QString dataFolder;
    // Matters only with --local, since writeJobTree does not take it; an empty one is refused in
    // either mode.
    QString serial = QStringLiteral("300");
    for (int i = 1; i < args.size(); ++i) {
        const QString word = args.at(i);
        // Help ends the run at once, before the checks below, so it works without a destination.
        if (word == QLatin1String("-h") || word == QLatin1String("--help")) {
            std::fputs(usageText, stdout);
            return 0;
        }
        // Captures i by reference, so that taking a value also moves the loop past it: with
        // "--days 5 --wave", i goes from 1 to 2 for the "5" and the loop continues at 3. The next
        // word is taken as it stands, even with a leading dash. At the end of the line the result
        // is an empty string, which toInt() turns into 0 and which the check after the loop
        // refuses as a job name or a date.
        auto value = [&]() { return i + 1 < args.size() ? args.at(++i) : QString(); };
        // Text that is not a number becomes 0. The two intervals are raised to at least 1, so the
        // 0 that makes system records follow the gauge interval is reached by leaving
        // --system-interval out. The test for the unit root comes after the options and takes the
        // first word without a dash.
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
            // A second word without a dash also ends here, because the root is already set by
            // then.
            std::fprintf(stderr, "gdf-jobtree: unknown argument %s\n\n%s", qPrintable(word), usageText);
            return 1;
        }
    }
    // Comparing the two isEmpty() results demands exactly one destination: neither gives true ==
    // true, both give false == false, and each case is refused. An unparsable --first leaves an
    // invalid date and is caught here too.
    if ((spec.root.isEmpty() == dataFolder.isEmpty()) || !spec.firstDay.isValid() || spec.job.isEmpty() ||
        serial.isEmpty()) {
        std::fputs(usageText, stderr);
        return 1;
    }
    QString error;
    // The data folder decides the mode; in local mode spec.root is empty, and writeLocalJobTree
    // does not use it.
    if (!(dataFolder.isEmpty() ? writeJobTree(spec, &error)
                               : writeLocalJobTree(spec, dataFolder, serial, &error))) {
        std::fprintf(stderr, "gdf-jobtree: %s\n", qPrintable(error));
        return 2;
    }
    return 0;
}
