// Option parsing into the export options and time-outs, run under the time zone that the
// test's environment names (registered once each for UTC, America/Chicago and Asia/Tokyo).
#include "CommandLineInterface.h"
#include "SCADAConnection.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimeZone>

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
// Feeds argument lists straight to the option parser, without starting the program, and compares
// the stored options with expected values. Each parse happens in a temporary working folder
// against a fresh connection object, and the results are copied out before those objects go.
// Expected times are computed in the system time zone, so the same tables hold whichever zone TZ
// names. The application object is created once on first use and shared by every parse; its argc
// and argv are static because QCoreApplication keeps referring to them as long as it lives.
QCoreApplication &application()
{
    static int argc = 1;
    static char name[] = "cli_options_tests";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

struct Parsed {
    ExportOptions options;
    int timeout = 0;
    int status = 0;
    bool done = false;
};

// The folder is declared first and so is destroyed last, after the parser and the connection that
// were given its path. The working folder is switched back before the return, since otherwise the
// process would be left standing in a deleted folder.
Parsed parse(QStringList arguments)
{
    application();
    QTemporaryDir dir;
    const QString previous = QDir::currentPath();
    QDir::setCurrent(dir.path()); // the units files land here
    SCADAConnection connection(dir.path());
    arguments.prepend(QStringLiteral("gaugedesk-cli"));
    CommandLineInterface cli(arguments, &connection);
    Parsed parsed{cli.options(), cli.connectTimeout(), cli.startupStatus(), cli.isDone()};
    QDir::setCurrent(previous);
    return parsed;
}

// Seconds of a local wall-clock time in the zone under test.
qint64 local(int year, int month, int day, int h, int m, int s)
{
    return QDateTime(QDate(year, month, day), QTime(h, m, s), QTimeZone::systemTimeZone()).toSecsSinceEpoch();
}

// Days are counted on the calendar and the clock time is set afterwards, so a day of 23 or 25
// hours in between does not shift the result, as subtracting 86400 seconds per day would.
qint64 daysAgoLocal(int days, int h, int m, int s)
{
    return QDateTime(QDate::currentDate().addDays(-days), QTime(h, m, s), QTimeZone::systemTimeZone())
        .toSecsSinceEpoch();
}
} // namespace

TEST(CliOptions, TimesAreReadInTheRightZone)
{
    const char *zone = std::getenv("TZ");
    SCOPED_TRACE(zone ? zone : "(none)");
    struct Case {
        QStringList args;
        qint64 start, end;
    };
    // Options act in the order given. With -utc before -st, 2024-01-01 00:00 is UTC, 1704067200;
    // with -utc after it, the time has already been read as local. In the same way -rsto counts
    // only after -rsdo: the other way round the start falls back to midnight. An end that is not
    // given is 4294967295, the largest unsigned 32-bit value, and a start that is not given is 0.
    const Case cases[] = {
        {{"-utc", "-st", "20240101000000"}, 1704067200, 4294967295LL},
        {{"-st", "20240101000000", "-utc"}, local(2024, 1, 1, 0, 0, 0), 4294967295LL},
        {{"-st", "20240101000000", "-et", "20240102123000"},
         local(2024, 1, 1, 0, 0, 0),
         local(2024, 1, 2, 12, 30, 0)},
        {{"-rsdo", "1", "-rsto", "063000"}, daysAgoLocal(1, 6, 30, 0), 4294967295LL},
        {{"-rsto", "063000", "-rsdo", "1"}, daysAgoLocal(1, 0, 0, 0), 4294967295LL},
        {{"-redo", "0", "-reto", "120000"}, 0, daysAgoLocal(0, 12, 0, 0)},
    };
    for (const Case &c : cases) {
        // The added options complete a run without a host: -nodownload needs -csv, and -csv needs
        // a serial number and a job.
        Parsed p = parse(c.args + QStringList{"-nodownload", "-csv", "x.csv", "-sn", "1", "-job", "j"});
        EXPECT_EQ(p.status, 0) << c.args.join(' ').toStdString();
        EXPECT_EQ(p.options.startTime, c.start) << c.args.join(' ').toStdString();
        EXPECT_EQ(p.options.endTime, c.end) << c.args.join(' ').toStdString();
    }
}

TEST(CliOptions, ValuesAreStoredAsTheExporterTakesThem)
{
    Parsed p = parse({"-fixbadtimestamps",
                      "20120601000000",
                      "-erratictempcomp",
                      "2.5",
                      "-interval",
                      "15",
                      "-gon",
                      "A",
                      "-gon",
                      "B",
                      "-goff",
                      "C",
                      "-t",
                      "-noheader",
                      "-linedata",
                      "-nodownload",
                      "-csv",
                      "x.csv",
                      "-sn",
                      "1",
                      "-job",
                      "j"});
    EXPECT_EQ(p.status, 0);
    // 2012-06-01 00:00 UTC is 1338508800, and less 946684800 (2000-01-01 UTC) that leaves
    // 391824000. The number is the same in every zone tested, so neither date may be read as local
    // time.
    EXPECT_EQ(p.options.timestampShift, 391824000);
    EXPECT_TRUE(p.options.erraticTemperatureCompensation);
    // The limit is stored squared: 2.5 * 2.5 = 6.25.
    EXPECT_DOUBLE_EQ(p.options.maxTemperatureVariance, 6.25);
    EXPECT_EQ(p.options.sampleInterval, 15);
    EXPECT_EQ(p.options.includedGauges, (QStringList{"A", "B"}));
    EXPECT_EQ(p.options.excludedGauges, (QStringList{"C"}));
    EXPECT_TRUE(p.options.testOnly && p.options.noHeader && p.options.exportLineData);

    // The offset correction is the given offset minus the computer's own.
    Parsed tz = parse({"-tzoffset", "3600", "-nodownload", "-csv", "x.csv", "-sn", "1", "-job", "j"});
    // In Tokyo, 32400 seconds ahead of UTC, this gives 3600 - 32400 = -28800.
    EXPECT_EQ(tz.options.timeZoneOffset, 3600 - QDateTime::currentDateTime().offsetFromUtc());

    // Zero and negative time-outs are raised to 1 second and are not an error; 45 passes through
    // unchanged.
    for (const char *timeout : {"0", "-5", "1"}) {
        Parsed t = parse({"-cto", timeout, "10.0.0.1"});
        EXPECT_EQ(t.timeout, 1) << timeout;
        EXPECT_FALSE(t.done);
    }
    EXPECT_EQ(parse({"-cto", "45", "10.0.0.1"}).timeout, 45);
}

// The usage text lists every option the parser takes (the help words aside).
TEST(CliOptions, TheUsageTextListsEveryOption)
{
    const QString usage = CommandLineInterface::usageText();
    for (const QString &word : CommandLineInterface::optionWords()) {
        if (word == QLatin1String("-h") || word == QLatin1String("-?") || word == QLatin1String("--help"))
            continue;
        // The tab before and the space after make the match exact, so -pf in the text cannot stand
        // in for a missing -p.
        EXPECT_TRUE(usage.contains(QLatin1Char('\t') + word + QLatin1Char(' ')))
            << word.toStdString() << " is missing from the usage text";
    }
}
