// The CSV exporter on a generated job in the local layout: rows, empty cells, quoting,
// test mode and write failures.
#include "../../../tests/datafiles/GdfFixture.h"
#include "DataFile.h"
#include "ExportData.h"
#include "ExportFileWriter.h"
#include "ExportRowText.h"
#include "FakeUnit.h"
#include "JobTree.h"
#include "TmpfsMount.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <QtCore/QTimeZone>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>

namespace
{
QString general(double value, int precision)
{
    char text[48];
    auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::general, precision);
    return QString::fromLatin1(text, int(result.ptr - text));
}

// Fixture that gives a test its own temporary folder with a generated job under data/SN_7/wellA.
// Most tests export it to out.csv beside data, outside the job, so the output is not among the
// files scanned. A test that needs other data calls makeJob again or overwrites single files of
// the job.
class Export : public ::testing::Test
{
protected:
    // A failed ASSERT in here, or in the makeJob it calls, keeps the test body from running, so no
    // test starts on a half-built job.
    void SetUp() override
    {
        testApplication();
        ASSERT_TRUE(dir.isValid());
        makeJob(1);
    }
    // Two hours of records a day, and no CPU records, which is why a system export of this job
    // leaves its CPU columns empty.
    void makeJob(int days)
    {
        JobTreeSpec spec;
        spec.days = days;
        spec.secondsPerDay = 7200;
        spec.cpu = false;
        makeJob(spec);
    }
    // Builds a job tree in a folder of its own and moves it to the place the exporter is pointed
    // at, replacing the job that was there. Called from a test body, a failed ASSERT leaves this
    // method only, not the test.
    void makeJob(JobTreeSpec spec)
    {
        // The counter gives a fresh root each time: SetUp builds in unit1, a test that calls
        // makeJob itself goes on with unit2.
        spec.root = dir.filePath(QStringLiteral("unit%1").arg(++m_jobs));
        QString error;
        ASSERT_TRUE(writeJobTree(spec, &error)) << error.toStdString();
        job = dir.filePath(QStringLiteral("data/SN_7/wellA"));
        // QDir::rename does not replace an existing folder, so the former job has to go first; its
        // parent must exist as well.
        QDir(job).removeRecursively();
        QDir().mkpath(dir.filePath(QStringLiteral("data/SN_7")));
        ASSERT_TRUE(QDir().rename(spec.root + QStringLiteral("/root/data/wellA"), job));
        // The generated tree keeps data and config side by side, while in the local layout the
        // config folder lies inside the job. So this second move has to come after the job folder
        // is in place.
        ASSERT_TRUE(
            QDir().rename(spec.root + QStringLiteral("/root/config/wellA"), job + QStringLiteral("/config")));
    }
    // Puts a known text at the path, replacing what is there. Tests compare with exactly this text
    // afterwards to see that the file was left alone. The text is on disk on return, as the QFile
    // closes when it goes out of scope.
    void keepEarlierFile(const QString &path)
    {
        QFile earlier(path);
        ASSERT_TRUE(earlier.open(QIODevice::WriteOnly | QIODevice::Truncate));
        earlier.write("earlier export\n");
    }
    // A file that is missing or cannot be opened reads as empty, so a comparison with expected
    // text fails without a separate check for existence.
    static QByteArray contents(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // The name is relative to the job folder; an existing file is replaced whole.
    void write(const QString &name, const QByteArray &bytes)
    {
        QFile file(job + QLatin1Char('/') + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    // Runs one export to the end; the error text, or empty.
    QString run(ExportData &exporter)
    {
        // The two signals are the two ends a run can have here. The error text joins title and
        // message with ": ", which is why callers match strings such as "Failed to Write Output
        // File: ...".
        bool complete = false;
        QString error;
        QObject::connect(&exporter, &ExportData::exportComplete, [&] { complete = true; });
        QObject::connect(&exporter, &ExportData::exportError, [&](QString title, QString message) {
            error = title + QStringLiteral(": ") + message;
        });
        // The scan comes before the start, and it runs again here even if the caller has scanned
        // already. Options that the scan fills in, such as the time range, therefore cannot be
        // preset by callers of this method.
        exporter.findGauges();
        exporter.startExport();
        // The wait is an EXPECT, so a run that does not end within 30 s fails the test but still
        // returns, with an empty text.
        EXPECT_TRUE(waitUntil([&] { return complete || !error.isEmpty(); }, 30000));
        return error;
    }
    // Reads what an export with utcOptions wrote; empty when there is no such file.
    QByteArray output() const
    {
        QFile file(dir.filePath(QStringLiteral("out.csv")));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Sends the export to out.csv and fixes the row times to UTC. The expected rows are built from
    // UTC midnight, so without the chosen zone they would depend on the computer's own zone.
    void utcOptions(ExportData &exporter) const
    {
        exporter.options.outputFileName = dir.filePath(QStringLiteral("out.csv"));
        exporter.options.zoneChosen = true;
        exporter.options.zoneOffset = 0;
    }

    // Removed with all its contents when the fixture is destroyed, the jobs and exports included.
    QTemporaryDir dir;
    QString job;
    // Number of job trees built so far in this test, used for their root names.
    int m_jobs = 0;
};
} // namespace

// Every system cell of a row comes from one record group, the first at or after the row time,
// although the group's records follow one another and the rows are sparser than the groups.
TEST_F(Export, EachRowTakesEverySystemCellFromOneRecordGroup)
{
    // The fixture's job is replaced by one whose system values differ from group to group. A cell
    // taken from a neighbouring group then shows as a wrong number instead of passing unseen.
    JobTreeSpec spec;
    spec.days = 1;
    spec.secondsPerDay = 3600;
    spec.systemInterval = 10; // groups at 00:00:11, 00:00:21, ...
    spec.changingSystem = true;
    makeJob(spec);
    const qint64 midnight = QDateTime(QDate(2025, 11, 1), QTime(0, 0), QTimeZone::utc()).toSecsSinceEpoch();
    // The last group within the 3600 s is at 11 + 358 * 10 = 3591; the next would be at 3601.
    const qint64 firstGroup = midnight + 11, lastGroup = midnight + 3591;
    // Fixed one decimal for the CPU cells, unlike gen6, which drops trailing zeros: 33.0 is "33.0"
    // here and "33" there.
    const auto fix1 = [](double v) {
        char text[48];
        std::snprintf(text, sizeof text, "%.1f", v);
        return QByteArray(text);
    };
    const auto gen6 = [](double v) { return general(v, 6).toLatin1(); };
    // The intervals cover rows sparser than the groups (60, 600), rows out of step with them (7)
    // and rows so dense that many find no group near enough (1).
    for (int interval : {60, 7, 1, 600}) {
        SCOPED_TRACE(interval);
        ExportData exporter(dir.filePath(QStringLiteral("data")), QStringLiteral("7"),
                            QStringLiteral("wellA"));
        utcOptions(exporter);
        exporter.options.exportSystemData = true;
        exporter.options.noGauges = true;
        exporter.options.sampleInterval = interval;
        ASSERT_EQ(run(exporter), QString());

        // The model: a row at T shows the first group at or after T when it lies within the
        // interval; a row without one is not written.
        QList<QByteArray> want;
        // Stopping at the last group means that the rounding up below cannot name a group that
        // does not exist.
        for (qint64 t = midnight; t <= lastGroup; t += interval) {
            // Rounds up to the next group time. For t = midnight + 60 the distance to the first
            // group is 49, (49 + 9) / 10 * 10 = 50, so the group is the one at midnight + 61.
            const qint64 group = t <= firstGroup ? firstGroup : firstGroup + (t - firstGroup + 9) / 10 * 10;
            // The limit itself still counts. With an interval of 7, the row at second 14 takes the
            // group at 21, exactly 7 away, while the row at second 0 is left out because the group
            // at 11 is too far.
            if (group - t > interval)
                continue;
            // The step k of that one group goes into all the cells below, which is what ties a row
            // to a single group.
            const int k = jobTreeSystemStep(group);
            QList<QByteArray> cells{QDateTime::fromSecsSinceEpoch(t, QTimeZone::utc())
                                        .toString(QStringLiteral("MM/dd/yyyy hh:mm:ss"))
                                        .toLatin1(),
                                    gen6(31.5 + k), gen6(45.25 + k), gen6(0.75 + k)};
            for (int base : {123456, 2, 1000, 2000, 4000})
                cells << QByteArray::number(base + k);
            // The order is that of the SYS_ and CPU_ columns. The last cell, the idle share, falls
            // by k while the others rise.
            cells << gen6(12.25 + k) << gen6(0.5 + k) << gen6(33.0 + k) << QByteArray::number(3300 + k)
                  << QByteArray::number(5 + k) << fix1(12.5 + k) << fix1(3.25 + k) << fix1(84.25 - k);
            want << cells.join(',');
        }
        // Lines ahead of the column heading are dropped, so the comparison starts at the first row
        // whether or not a title line precedes it.
        QList<QByteArray> lines = output().split('\n');
        while (!lines.isEmpty() && !lines.first().startsWith("DATETIME"))
            lines.removeFirst();
        ASSERT_FALSE(lines.isEmpty());
        lines.removeFirst();
        // The text ends with a newline, and split then leaves an empty last piece that is no row.
        if (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        // Checked before the loop: it catches rows too many or too few and keeps the indexing
        // below in range.
        ASSERT_EQ(lines.size(), want.size());
        for (int i = 0; i < want.size(); ++i)
            ASSERT_EQ(lines[i].toStdString(), want[i].toStdString()) << "row " << i;
    }
}

TEST_F(Export, RowsTakeTheFirstRecordAtOrAfterTheirTimeAndMissingValuesStayEmpty)
{
    // The comma in the description and the quotes in the gauge's name both force CSV quoting: the
    // cell is put in quotes and quotes inside it are doubled, so Lower "B"_PRESS becomes "Lower
    // ""B""_PRESS".
    write(QStringLiteral("description.txt"), "Well 9, north pad\n");
    write(QStringLiteral("slt1_adr2.txt"), "Lower \"B\"");
    ExportData exporter(dir.filePath(QStringLiteral("data")), QStringLiteral("7"), QStringLiteral("wellA"));
    utcOptions(exporter);
    exporter.options.exportSystemData = true;
    exporter.options.exportInputs = true;
    ASSERT_EQ(run(exporter), QString());
    // The name file changes the column heading but not the key: the gauges are still listed by
    // their folder names.
    EXPECT_EQ(exporter.gauges(), (QStringList{"slt1_adr1", "slt1_adr2"}));

    const QList<QByteArray> lines = output().split('\n');
    // The title, the heading and three rows are indexed below, so at least five pieces are needed.
    ASSERT_GT(lines.size(), 4);
    EXPECT_EQ(lines[0], "\"Well: Well 9, north pad\"");
    // Gauge 1 has no name file, so its key heads its columns. The columns come in the order
    // gauges, inputs, system, and for the inputs the four currents come before the four scaled
    // values.
    EXPECT_EQ(lines[1],
              "DATETIME,slt1_adr1_PRESS,slt1_adr1_TEMP,\"Lower \"\"B\"\"_PRESS\",\"Lower \"\"B\"\"_TEMP\","
              "IN_SP2_CURRENT1,IN_SP2_CURRENT2,IN_SP2_CURRENT3,IN_SP2_CURRENT4,IN_SP2_SCALED1,IN_SP2_SCALED2,"
              "IN_SP2_SCALED3,IN_SP2_SCALED4,SYS_AMBIENT,SYS_DIETEMP,SYS_CPULOAD,SYS_FREEMEMORY,SYS_"
              "CONNECTIONS,SYS_DISKFREE,"
              "SYS_CARDFREE,SYS_CARDSIZE,SYS_VOLTAGE,SYS_CURRENT,SYS_TEMP,SYS_APVCC,SYS_FLAGS,CPU_USER,"
              "CPU_SYSTEM,CPU_IDLE");
    // Records at 00:00:03 (gauge 1), 00:00:06 (gauge 2), 00:00:07 (inputs), 00:00:11 (system),
    // every 600 s; rows every 60 s while a record lies within 60 s after. The row at
    // midnight shows the day's first records, not the files' opening state.
    const qint64 midnight = QDateTime(QDate(2025, 11, 1), QTime(0, 0), QTimeZone::utc()).toSecsSinceEpoch();
    for (int row = 0; row < 2; ++row) {
        const qint64 at = midnight + 600 * row;
        // Splitting at commas is enough for the data rows, as no value in them is quoted. The
        // count is 1 time + 2 gauges * 2 + 8 input cells + 16 system cells = 29.
        const QList<QByteArray> cells = lines[2 + row].split(',');
        ASSERT_EQ(cells.size(), 29) << lines[2 + row].constData();
        EXPECT_EQ(cells[0], row == 0 ? "11/01/2025 00:00:00" : "11/01/2025 00:10:00");
        // Gauge values print with up to 10 significant digits, against 6 for the system values.
        EXPECT_EQ(cells[1], general(jobTreePressure(1, at + 3), 10).toLatin1());
        EXPECT_EQ(cells[2], general(jobTreeTemperature(1, at + 3), 10).toLatin1());
        EXPECT_EQ(cells[3], general(jobTreePressure(2, at + 6), 10).toLatin1());
        // Inputs: channels 3 (25 mA) and 4 (0.2 mA) are out of range: empty current and scaled.
        const qint64 input = at + 7;
        // For the midnight row, input is midnight + 7, and midnight is a multiple of both 16 and
        // 3. That gives 4 + 7 = 11 for the first current and 10 + 1 = 11 and 20 + 1 = 21 for the
        // scaled values. An unusable current empties its scaled cell too, so the last two cells of
        // both halves are empty.
        EXPECT_EQ(cells.mid(5, 8), (QList<QByteArray>{QByteArray::number(4 + input % 16), "12", "", "",
                                                      QByteArray::number(10 + input % 3),
                                                      QByteArray::number(20 + input % 3), "", ""}));
        // No "SyE3" records: the CPU cells stay empty, never the no-value mark.
        EXPECT_EQ(cells.mid(14, 4), (QList<QByteArray>{"45.25", "0.75", "123456", "2"}));
        // The last three cells are CPU_USER, CPU_SYSTEM and CPU_IDLE. The columns are there
        // although the job has no such records, so the number of cells does not depend on the
        // data.
        EXPECT_EQ(cells.mid(26, 3), (QList<QByteArray>{"", "", ""}));
    }
    EXPECT_FALSE(output().contains("e+30"));
    // 00:11:00 to 00:19:00 have nothing within 60 s: not written.
    EXPECT_TRUE(lines[4].startsWith("11/01/2025 00:20:00,")) << lines[4].constData();
}

TEST_F(Export, TestModeLeavesAnExistingFileAndWriteFailuresAreReported)
{
    {
        // The inner block closes the file, and so writes its text out, before the export starts.
        QFile existing(dir.filePath(QStringLiteral("out.csv")));
        ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
        existing.write("keep me\n");
    }
    ExportData test(dir.filePath(QStringLiteral("data")), QStringLiteral("7"), QStringLiteral("wellA"));
    utcOptions(test);
    test.options.testOnly = true;
    // A test-only run ends with the same exportComplete signal as a real one, but neither writes
    // to the named file nor keeps any sources afterwards.
    EXPECT_EQ(run(test), QString());
    EXPECT_EQ(output(), "keep me\n");
    EXPECT_TRUE(test.sources().isEmpty());

    // On Linux /dev/full can be opened, but writes to it fail with "no space left". The failure
    // thus comes from writing, not from creating the file. Systems without the device skip this
    // part.
    if (QFile::exists(QStringLiteral("/dev/full"))) {
        ExportData full(dir.filePath(QStringLiteral("data")), QStringLiteral("7"), QStringLiteral("wellA"));
        full.options.outputFileName = QStringLiteral("/dev/full");
        const QString error = run(full);
        EXPECT_TRUE(error.startsWith(QStringLiteral("Failed to Write Output File: "))) << error.toStdString();
        EXPECT_TRUE(error.contains(QStringLiteral("/dev/full")));
        // State 0 is idle: after a failure the exporter is back where it was before the start.
        EXPECT_EQ(full.exportState(), 0);
    }

    // Here the folder does not exist, so the file cannot even be created, and the error has a
    // title of its own.
    ExportData missing(dir.filePath(QStringLiteral("data")), QStringLiteral("7"), QStringLiteral("wellA"));
    missing.options.outputFileName = dir.filePath(QStringLiteral("no/such/folder/out.csv"));
    EXPECT_TRUE(run(missing).startsWith(
        QStringLiteral("Failed to Create Output File: Could not create the export file")));
}

// A gauge can be given by its key, which is its folder name, or by its name from the job. Lookups
// work once findGauges has run.
TEST_F(Export, GaugeChoiceByKeyOrNameAndTheScanOrder)
{
    ExportData exporter(dir.filePath(QStringLiteral("data")), QStringLiteral("7"), QStringLiteral("wellA"));
    exporter.findGauges();
    EXPECT_EQ(exporter.gaugeName(QStringLiteral("slt1_adr2")), QStringLiteral("G2 (2)"));
    // Positions count from 0 in scan order. An unknown key comes back as its own name and has the
    // position -1.
    EXPECT_EQ(exporter.gaugeIndex(QStringLiteral("slt1_adr2")), 1);
    EXPECT_EQ(exporter.gaugeName(QStringLiteral("slt9_adr9")), QStringLiteral("slt9_adr9"));
    EXPECT_EQ(exporter.gaugeIndex(QStringLiteral("slt9_adr9")), -1);
    // Names turn into keys in place and the order is kept. "G2" is found without the " (2)" that
    // gaugeName shows, a key stays as it is, and an entry that matches nothing stays in the list
    // unchanged.
    QStringList list{"G2", "slt1_adr1", "nobody"};
    exporter.resolveGaugeKeys(list);
    EXPECT_EQ(list, (QStringList{"slt1_adr2", "slt1_adr1", "nobody"}));
    const qint64 midnight = QDateTime(QDate(2025, 11, 1), QTime(0, 0), QTimeZone::utc()).toSecsSinceEpoch();
    // The range covers the whole day, up to 23:59:59, although the records stop after two hours:
    // it comes from the day, not from the records.
    EXPECT_EQ(exporter.firstTime(), midnight);
    EXPECT_EQ(exporter.lastTime(), midnight + 86399);

    utcOptions(exporter);
    // The exclusion is given by name and still takes out slt1_adr1, so one source is left. The
    // heading uses the key slt1_adr2, not the displayed "G2 (2)".
    exporter.options.excludedGauges = QStringList{"G1"};
    ASSERT_EQ(run(exporter), QString());
    ASSERT_EQ(exporter.sources().size(), 1);
    EXPECT_EQ(exporter.sources().first()->key, QStringLiteral("slt1_adr2"));
    EXPECT_TRUE(output().startsWith("DATETIME,slt1_adr2_PRESS,slt1_adr2_TEMP\n"))
        << output().left(80).constData();
}

TEST_F(Export, FoldersThatAreNoDaysGiveNeitherTimeNorColumns)
{
    // The clean export comes first, while the job holds its real day alone; its bytes are the
    // reference for the last check. They are read into memory here because the second export
    // writes to the same out.csv.
    ExportData clean(dir.filePath(QStringLiteral("data")), QStringLiteral("7"), QStringLiteral("wellA"));
    utcOptions(clean);
    clean.options.exportSystemData = true;
    ASSERT_EQ(run(clean), QString());
    const QByteArray cleanOutput = output();
    ASSERT_FALSE(cleanOutput.isEmpty());

    // Copies of a real day under names that are no day, each with a source of its own.
    const QString day = job + QStringLiteral("/gauges/2025-11-01/slt1_adr1/calcData.gdf");
    // The names cover letters, a month 13, 29 February in a year that is no leap year, a trailing
    // character, a one-digit month and a far year. The source folder names are new ones, so a
    // folder wrongly taken for a day would show as an extra gauge, line or input. Names before and
    // after the real day would also shift the time range.
    const char *odd[] = {"gauges/abcd-ef-gh/slt5_adr5", "gauges/2026-13-45/slt6_adr6",
                         "gauges/2025-02-29/slt7_adr7", "gauges/2025-11-01x/slt8_adr8",
                         "gauges/2025-1-05/slt9_adr9",  "gaugecards/2026-13-45/slt3",
                         "inputs/abcd-ef-gh/slt4",      "system/2099-99-99"};
    for (const char *folder : odd) {
        ASSERT_TRUE(QDir().mkpath(job + QLatin1Char('/') + QLatin1String(folder)));
        ASSERT_TRUE(QFile::copy(day, job + QLatin1Char('/') + QLatin1String(folder) +
                                         QStringLiteral("/calcData.gdf")));
    }
    ExportData exporter(dir.filePath(QStringLiteral("data")), QStringLiteral("7"), QStringLiteral("wellA"));
    utcOptions(exporter);
    exporter.options.exportSystemData = true;
    exporter.options.exportLineData = true;
    exporter.options.exportInputs = true;
    // The scan finds the sources and fills options.startTime and options.endTime from the range of
    // days.
    exporter.findGauges();
    const qint64 midnight = QDateTime(QDate(2025, 11, 1), QTime(0, 0), QTimeZone::utc()).toSecsSinceEpoch();
    EXPECT_EQ(exporter.firstTime(), midnight);
    EXPECT_EQ(exporter.lastTime(), midnight + 86399);
    EXPECT_EQ(exporter.options.startTime, midnight);
    EXPECT_EQ(exporter.options.endTime, midnight + 86399);
    EXPECT_EQ(exporter.gauges(), (QStringList{"slt1_adr1", "slt1_adr2"}));
    EXPECT_EQ(exporter.lineFolders(), QStringList{"slt1"});
    EXPECT_EQ(exporter.inputFolders(), QStringList{"slt9"});

    // The export of the same job reads the same days and writes the same file.
    exporter.options.exportLineData = false;
    // With line data and inputs off again, the options equal those of the clean run, and the two
    // outputs can be compared byte for byte.
    exporter.options.exportInputs = false;
    ASSERT_EQ(run(exporter), QString());
    EXPECT_EQ(exporter.days(), QStringList{"2025-11-01"});
    EXPECT_EQ(output(), cleanOutput);
}

TEST_F(Export, RegeneratedCalculatedFilesHoldOnlyTheirHeader)
{
    // The first round starts without a .new folder; the second finds the files of the first in
    // place and must end with the same result.
    for (int round = 0; round < 2; ++round) { // a second export recreates the files
        ExportData exporter(dir.filePath(QStringLiteral("data")), QStringLiteral("7"),
                            QStringLiteral("wellA"));
        utcOptions(exporter);
        exporter.options.regenerateCalculated = true;
        ASSERT_EQ(run(exporter), QString());
    }
    const qint64 midnight = QDateTime(QDate(2025, 11, 1), QTime(0, 0), QTimeZone::utc()).toSecsSinceEpoch();
    for (const char *gauge : {"slt1_adr1", "slt1_adr2"}) {
        // The regenerated files go into a folder beside the job, with the job's name and ".new",
        // under the same day and gauge folders.
        const QString folder = job + QStringLiteral(".new/gauges/2025-11-01/") + QLatin1String(gauge);
        // The listing shows that no other file is left next to the new one.
        EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{"calcData.gdf"}) << gauge;
        DataFile file(QStringLiteral("check"));
        ASSERT_TRUE(file.open(folder + QStringLiteral("/calcData.gdf")));
        // The creation time is the start of the file's day, not the time of the export.
        EXPECT_EQ(file.creationTime(), quint32(midnight));
        EXPECT_EQ(file.recordTypeCount(), 1);
        EXPECT_EQ(file.findRecordType(5), 0);
        // Type 5 is the gauge record: 1 type byte, 4 bytes of pressure, 4 of temperature and 1 of
        // status make 10.
        EXPECT_EQ(file.recordTypeLength(5), 10);
        // A file as long as its header has no records after it.
        EXPECT_EQ(file.size(), qint64(file.headerLength()));
    }
}

TEST_F(Export, CancelMidRunRemovesTheWorkingFileAndKeepsTheEarlierExport)
{
    // Three days are needed so that the cancel can fall between days, with rows of finished days
    // already on their way to the file.
    makeJob(3);
    // No outputFileName is set, so the export goes to its default place, export.csv in the job
    // folder. Rows are collected in export.csv.part until the run ends well.
    const QString target = job + QStringLiteral("/export.csv");
    keepEarlierFile(target);
    ExportData exporter(dir.filePath(QStringLiteral("data")), QStringLiteral("7"), QStringLiteral("wellA"));
    exporter.options.zoneChosen = true;
    int cancelled = 0, completed = 0, failed = 0;
    // Stays -1 if the progress never reaches 100, so the check below also fails when the handler
    // did not get as far as cancelling.
    qint64 writtenBeforeCancel = -1;
    QObject::connect(&exporter, &ExportData::exportCancelled, [&] { ++cancelled; });
    QObject::connect(&exporter, &ExportData::exportComplete, [&] { ++completed; });
    QObject::connect(&exporter, &ExportData::exportError, [&] { ++failed; });
    // Cancelled as the third day begins: two days of rows are handed to the writer thread by
    // then, and reach the working file.
    QObject::connect(&exporter, &ExportData::progressValue, [&](int percent) {
        // The last day's begin is told as 100 percent, so lower values are passed over.
        if (percent < 100)
            return;
        QElapsedTimer deadline;
        deadline.start();
        // The size of a missing file is 0, so the loop waits both for the working file to appear
        // and for its first bytes. A new QFileInfo each time avoids a cached size. Blocking here
        // does no harm, as a thread of its own does the writing, and the deadline keeps a failure
        // from hanging the test.
        while ((writtenBeforeCancel = QFileInfo(target + QStringLiteral(".part")).size()) <= 0 &&
               deadline.elapsed() < 10000)
            QThread::yieldCurrentThread();
        exporter.cancelExport();
    });
    exporter.findGauges();
    exporter.startExport();
    // Any of the three endings stops the wait; which one it was is checked afterwards, so a wrong
    // ending fails at once and not by timeout.
    ASSERT_TRUE(waitUntil([&] { return cancelled + completed + failed > 0; }, 30000));
    EXPECT_GT(writtenBeforeCancel, 0);
    EXPECT_EQ(cancelled, 1);
    EXPECT_EQ(completed + failed, 0);
    EXPECT_EQ(exporter.exportState(), 0);
    // The earlier export is replaced at a good end, not at the start, so a cancel leaves its text
    // as it was.
    EXPECT_EQ(contents(target), "earlier export\n");
    EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral(".part")));
    exporter.cancelExport(); // idle: nothing more happens
    EXPECT_EQ(cancelled, 1);

    // The same exporter runs again to the end and replaces the earlier file.
    QObject::disconnect(&exporter, &ExportData::progressValue, nullptr, nullptr);
    // The progress handler had to be disconnected first, or it would cancel this run as well.
    ASSERT_EQ(run(exporter), QString());
    EXPECT_TRUE(contents(target).startsWith("DATETIME,")) << contents(target).left(40).constData();
    // The wildcard would also match a working file left beside the target.
    EXPECT_EQ(QDir(job).entryList({QStringLiteral("export.csv*")}, QDir::Files | QDir::Hidden),
              QStringList{"export.csv"});
}

TEST_F(Export, FailedWritesLeaveNoNewFileAndTheEarlierExportUnchanged)
{
    const QString earlier = job + QStringLiteral("/export.csv");
    keepEarlierFile(earlier);
    // The listing is taken before the export, so that a working file put beside the device, such
    // as /dev/full.part, would show as a difference.
    const QStringList before =
        QDir(QStringLiteral("/dev")).entryList(QDir::AllEntries | QDir::System | QDir::Hidden);
    if (QFileInfo::exists(QStringLiteral("/dev/full"))) {
        ExportData full(dir.filePath(QStringLiteral("data")), QStringLiteral("7"), QStringLiteral("wellA"));
        full.options.outputFileName = QStringLiteral("/dev/full");
        const QString error = run(full);
        EXPECT_TRUE(error.startsWith(
            QStringLiteral("Failed to Write Output File: Could not write the export file \"/dev/full\"")))
            << error.toStdString();
        EXPECT_EQ(QDir(QStringLiteral("/dev")).entryList(QDir::AllEntries | QDir::System | QDir::Hidden),
                  before);
    }
    // A failing export to another path must not touch the file at the job's default place.
    EXPECT_EQ(contents(earlier), "earlier export\n");

    // A full disk: the earlier file there stays whole, no working file is left.
    TmpfsMount disk;
    // Mounting may not be possible where the test runs. The checks above have been made by then;
    // the rest is skipped with the reason.
    if (!disk.mount(256 * 1024))
        GTEST_SKIP() << disk.reason().toStdString();
    const QString target = disk.path(QStringLiteral("/export.csv"));
    // The earlier file has to be written while there is still room; filling the disk comes after
    // it.
    keepEarlierFile(target);
    ASSERT_TRUE(disk.fillLeaving(0));
    ExportData exporter(dir.filePath(QStringLiteral("data")), QStringLiteral("7"), QStringLiteral("wellA"));
    exporter.options.outputFileName = target;
    const QString error = run(exporter);
    // The message names the file the user asked for, not the working file in which the write
    // failed.
    EXPECT_TRUE(error.startsWith(
        QStringLiteral("Failed to Write Output File: Could not write the export file \"%1\"").arg(target)))
        << error.toStdString();
    EXPECT_EQ(exporter.exportState(), 0);
    EXPECT_EQ(contents(target), "earlier export\n");
    EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral(".part")));
}

TEST_F(Export, AGoodEndReplacesTheTargetKeepingItsModeAndLinks)
{
    // Reference rows: a plain run to a new file.
    ExportData reference(dir.filePath(QStringLiteral("data")), QStringLiteral("7"), QStringLiteral("wellA"));
    // The rows of a plain run to a new file are the bytes that the replaced target must hold
    // later.
    utcOptions(reference);
    ASSERT_EQ(run(reference), QString());
    const QByteArray rows = output();
    ASSERT_GT(rows.size(), 100);

    const QString real = dir.filePath(QStringLiteral("real.csv"));
    const QString link = dir.filePath(QStringLiteral("link.csv"));
    keepEarlierFile(real);
    // Readable by the group but not by others. A newly created file could easily get other rights,
    // so the checks at the end can tell whether the old ones were carried over.
    ASSERT_TRUE(QFile::setPermissions(real, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                QFileDevice::ReadGroup));
    // The export is pointed at the symbolic link. Renaming a finished file onto that path would
    // replace the link itself and leave real.csv with its old text.
    ASSERT_TRUE(QFile::link(real, link));
    // A working file left by a killed run, itself a link elsewhere, is replaced, not followed.
    const QString bystander = dir.filePath(QStringLiteral("bystander"));
    keepEarlierFile(bystander);
    // The working file belongs beside the real file, not beside the link. Opening this leftover
    // for writing would follow it and overwrite the bystander, so it has to be removed first.
    ASSERT_TRUE(QFile::link(bystander, real + QStringLiteral(".part")));

    ExportData exporter(dir.filePath(QStringLiteral("data")), QStringLiteral("7"), QStringLiteral("wellA"));
    utcOptions(exporter);
    exporter.options.outputFileName = link;
    ASSERT_EQ(run(exporter), QString());
    // The link is still a link and the new rows are in the file behind it.
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(contents(real), rows);
    const QFileDevice::Permissions mode = QFileInfo(real).permissions();
    EXPECT_TRUE(mode.testFlag(QFileDevice::ReadGroup));
    EXPECT_FALSE(mode.testFlag(QFileDevice::ReadOther));
    EXPECT_EQ(contents(bystander), "earlier export\n");
    // QFileInfo::exists follows links and is false for a dangling one, so isSymLink is asked as
    // well to find a leftover link.
    EXPECT_FALSE(QFileInfo::exists(real + QStringLiteral(".part")) ||
                 QFileInfo(real + QStringLiteral(".part")).isSymLink());
}

// The writer thread puts the chunks into the file in order whatever their sizes, tells of a
// refused write or sync, and goes quietly when abandoned with chunks still queued.
TEST(ExportFileWriter, WritesChunksInOrderReportsAFailureAndCanBeAbandoned)
{
    const auto waitDone = [](ExportFileWriter &writer) { return writer.waitDone(30000); };
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("rows.csv")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The writer works on the open file's descriptor, so the QFile must stay open until waitDone
    // returns. The second argument turns on syncing between the chunks.
    std::shared_ptr<ExportFileWriter> writer = ExportFileWriter::start(file.handle(), true);
    ASSERT_TRUE(writer);
    // The writer says once that it is done, before a wait for it returns; not once abandoned.
    std::atomic<int> told{0};
    // The callback may come from the writer's thread, hence the atomic counter.
    writer->whenDone([&told] { ++told; });
    QByteArray expected;
    // The sizes take in an empty chunk, both sides of the 4096 boundary, one byte past 64 KiB and
    // more than 2 MiB in one piece.
    for (const int size : {1, 0, 4095, 4096, 65537, 300000, 7, 2 * 1024 * 1024 + 3}) {
        // The fill letter depends on where the chunk starts: 'a' for the first, 'o' for the one at
        // 4096, since 4096 % 26 = 14. Chunks in the wrong order would therefore differ from the
        // expected bytes. The digits put in at every 997th byte also reveal a shift inside a
        // chunk.
        QByteArray chunk(size, char('a' + expected.size() % 26));
        for (int i = 0; i < size; i += 997)
            chunk[i] = char('0' + i % 10);
        ASSERT_TRUE(writer->append(chunk.constData(), chunk.size()));
        expected += chunk;
    }
    writer->finish();
    ASSERT_TRUE(waitDone(*writer));
    EXPECT_EQ(told.load(), 1);
    EXPECT_EQ(writer->error(), 0);
    EXPECT_EQ(writer->backlog(), 0);
    // After finish() nothing more is accepted, and the refusal is told by the return value.
    EXPECT_FALSE(writer->append("late", 4));
    file.close();
    QFile back(file.fileName());
    ASSERT_TRUE(back.open(QIODevice::ReadOnly));
    // Compared inside EXPECT_TRUE, so that a mismatch does not print megabytes of data.
    EXPECT_TRUE(back.readAll() == expected);

    if (QFileInfo::exists(QStringLiteral("/dev/full"))) {
        QFile full(QStringLiteral("/dev/full"));
        ASSERT_TRUE(full.open(QIODevice::WriteOnly));
        // Without syncing, so the error can come from the refused write alone.
        std::shared_ptr<ExportFileWriter> refused = ExportFileWriter::start(full.handle(), false);
        ASSERT_TRUE(refused);
        const QByteArray chunk(100000, 'x');
        refused->append(chunk.constData(), chunk.size());
        refused->finish();
        ASSERT_TRUE(waitDone(*refused));
        // The reason is kept as the errno value; later chunks are refused.
        EXPECT_EQ(refused->error(), ENOSPC);
        EXPECT_FALSE(refused->append(chunk.constData(), chunk.size()));
    }

    // A sync between the chunks that fails ends the writer with its reason at once, before the
    // end is asked for: a device that takes the bytes but cannot be synced, handed over as a file.
    if (QFileInfo::exists(QStringLiteral("/dev/null"))) {
        QFile null(QStringLiteral("/dev/null"));
        ASSERT_TRUE(null.open(QIODevice::WriteOnly));
        std::shared_ptr<ExportFileWriter> unsynced = ExportFileWriter::start(null.handle(), true);
        ASSERT_TRUE(unsynced);
        // One mebibyte is enough to bring on a sync without finish().
        const QByteArray chunk(1024 * 1024, 'z');
        ASSERT_TRUE(unsynced->append(chunk.constData(), chunk.size()));
        // The failed sync ends the thread, so this wait returns although nobody announced the end
        // of the data.
        ASSERT_TRUE(waitDone(*unsynced)); // without finish()
        // /dev/null accepts any bytes, but fsync on it gives EINVAL on Linux.
        EXPECT_EQ(unsynced->error(), EINVAL);
        EXPECT_EQ(unsynced->backlog(), 0);
        EXPECT_FALSE(unsynced->append(chunk.constData(), chunk.size()));
    }

    // Abandoned at once, or after some writes, with chunks queued: the threads end alone.
    const QByteArray big(1024 * 1024, 'y');
    // Even rounds abandon the writer right after the last append; odd rounds yield first, which
    // gives the thread a chance to be in the middle of a write. Forty rounds try many timings.
    for (int round = 0; round < 40; ++round) {
        QFile lost(dir.filePath(QStringLiteral("lost%1.csv").arg(round)));
        ASSERT_TRUE(lost.open(QIODevice::WriteOnly));
        std::shared_ptr<ExportFileWriter> gone = ExportFileWriter::start(lost.handle(), true);
        ASSERT_TRUE(gone);
        std::atomic<int> goneTold{0};
        gone->whenDone([&goneTold] { ++goneTold; });
        for (int i = 0; i < 4; ++i)
            gone->append(big.constData(), big.size());
        if (round % 2)
            QThread::yieldCurrentThread();
        gone->abandon();
        // The queue is empty as soon as abandon() returns, before the thread has ended.
        EXPECT_EQ(gone->backlog(), 0);
        EXPECT_FALSE(gone->append(big.constData(), big.size()));
        // The wait has to come before the round ends, because the file and the counter the
        // callback refers to go out of scope there.
        ASSERT_TRUE(waitDone(*gone));
        // An abandoned writer does not call back, though its thread has ended.
        EXPECT_EQ(goneTold.load(), 0);
    }
}

// The thread that hands on the last batch after finish() finishes the writer itself: nobody
// else tells the writer, and every row reaches the file in the batches' order.
TEST(ExportRowFormatter, TheLastBatchHandedOnFinishesTheWriterWithEveryRowInOrder)
{
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("rows.csv")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    std::shared_ptr<ExportFileWriter> writer = ExportFileWriter::start(file.handle(), true);
    ASSERT_TRUE(writer);
    ExportTimeStyle style;
    style.zoneChosen = true; // UTC
    // The formatter turns batches into text and hands that to the writer, so the test does not
    // append to the writer itself.
    std::shared_ptr<ExportRowFormatter> formatter = ExportRowFormatter::start(writer, style);
    ASSERT_TRUE(formatter);
    const unitsConversion conversions[4];
    const qint64 first = 1735689600; // 2025-01-01 00:00:00 UTC
    // 12 * 700 = 8400 rows, one a second, so they end at 02:19:59.
    const int batches = 12, rowsEach = 700;
    for (int b = 0; b < batches; ++b) {
        ExportRowBatch batch;
        // Two gauge sources make five cells a row: the time and two for each source. Values are
        // then added in this order for every row.
        batch.setLayout({quint8(ExportSource::gauge), quint8(ExportSource::gauge)}, conversions);
        for (int r = 0; r < rowsEach; ++r) {
            const int row = b * rowsEach + r;
            batch.addTime(first + row);
            ExportValues v;
            // These sums are exact in a float up to the last row's 9399.5, so the printed digits
            // can be compared as text.
            v.pressure = 1000.5f + float(row);
            v.temperature = 20.25f;
            batch.addValues(ExportSource::gauge, v);
            // The second source has no reading. Its two cells still have to be filled, or the
            // values of the next row would slip into them.
            batch.addEmpty(2);
        }
        ASSERT_TRUE(formatter->append(batch));
    }
    // The formatter alone is told of the end. writer->finish() is not called here, so the wait for
    // the writer succeeds only if the formatter passes the end on.
    formatter->finish();
    ASSERT_TRUE(formatter->waitDone(30000));
    ASSERT_TRUE(writer->waitDone(30000)) << "the writer was never told that the rows were all there";
    EXPECT_EQ(writer->error(), 0);
    file.close();
    QFile back(file.fileName());
    ASSERT_TRUE(back.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = back.readAll().split('\n');
    ASSERT_EQ(lines.size(), batches * rowsEach + 1); // the last line ends the file
    EXPECT_EQ(lines.at(0), "01/01/2025 00:00:00,1000.5,20.25,,");
    EXPECT_EQ(lines.at(1), "01/01/2025 00:00:01,1001.5,20.25,,");
    // Row 8399 lies 2 h 19 min 59 s after the first and has the pressure 1000.5 + 8399 = 9399.5.
    EXPECT_EQ(lines.at(batches * rowsEach - 1), "01/01/2025 02:19:59,9399.5,20.25,,");
    for (int row = 0; row < batches * rowsEach; ++row) {
        char pressure[32];
        // The commas on both sides make sure that the whole cell matches, not part of a longer
        // number.
        const int n = std::snprintf(pressure, sizeof pressure, ",%.10g,", double(1000.5f + float(row)));
        ASSERT_TRUE(lines.at(row).contains(QByteArray(pressure, n)))
            << row << " " << lines.at(row).constData();
    }
    EXPECT_TRUE(lines.last().isEmpty());
}

TEST(ExportZone, AChosenZoneSetsItsOffsetAndTheShiftFromTheComputersTime)
{
    const qint32 local = QDateTime::currentDateTime().offsetFromUtc();
    // From 12 hours behind UTC to 14 ahead, in seconds, with the half-hour zone 19800 (5 h 30 min)
    // among them.
    for (const qint32 offset : {-43200, -21600, 0, 19800, 50400}) {
        ExportOptions options;
        // A value that could not result by chance shows that chooseZone sets the field and does
        // not add to it.
        options.timeZoneOffset = 999;
        options.chooseZone(offset);
        EXPECT_TRUE(options.zoneChosen) << offset;
        EXPECT_EQ(options.zoneOffset, offset);
        // The shift is the chosen offset less the computer's. With the computer at 3600 and 19800
        // chosen it is 16200.
        EXPECT_EQ(options.timeZoneOffset, offset - local) << offset;
    }
}

TEST_F(Export, ShortSlicesStopInsideADayAndGoOnToTheSameRows)
{
    // The reference run with the normal time budget; its rows are what the sliced run must repeat
    // exactly.
    ExportData whole(dir.filePath(QStringLiteral("data")), QStringLiteral("7"), QStringLiteral("wellA"));
    utcOptions(whole);
    whole.options.sampleInterval = 10;
    ASSERT_EQ(run(whole), QString());
    const QByteArray rows = output();
    ASSERT_GT(rows.count('\n'), 10);

    ExportData sliced(dir.filePath(QStringLiteral("data")), QStringLiteral("7"), QStringLiteral("wellA"));
    utcOptions(sliced);
    sliced.options.sampleInterval = 10;
    sliced.options.outputFileName = dir.filePath(QStringLiteral("sliced.csv"));
    // A budget of 0 ms makes a slice stop at the first place where it can, so the exporter has to
    // resume inside the day many times.
    sliced.setSliceBudgetMs(0); // every slice ends at its first chance
    bool complete = false;
    QObject::connect(&sliced, &ExportData::exportComplete, [&] { complete = true; });
    sliced.findGauges();
    sliced.startExport();
    // Called by hand, before the event loop has run, so exactly one slice has been done when the
    // state is checked.
    sliced.exportTimer(); // one slice: the only day is begun, not finished
    EXPECT_FALSE(complete);
    // State 1 means that the export is running. The remaining slices come from the event loop
    // during the wait.
    EXPECT_EQ(sliced.exportState(), 1);
    ASSERT_TRUE(waitUntil([&] { return complete; }, 30000));
    EXPECT_EQ(contents(dir.filePath(QStringLiteral("sliced.csv"))), rows);
}

TEST_F(Export, VersionZeroFilesGiveTheirThreeByteTimes)
{
    // The first gauge's file in the oldest format: created at midnight, its first record an
    // hour later by a 3-byte absolute time, the next one 600 s on by a step record.
    const quint32 midnight =
        quint32(QDateTime(QDate(2025, 11, 1), QTime(0, 0), QTimeZone::utc()).toSecsSinceEpoch());
    const quint32 first = midnight + 3600;
    GdfBytes file(0, midnight);
    // Record 1 holds the low three bytes of the time, lowest first: 01:00:00 is 0x69055B90, stored
    // as 90 5B 05. The missing high byte 0x69 is the same in the file's creation time, midnight.
    file.u8(1).u8(quint8(first)).u8(quint8(first >> 8)).u8(quint8(first >> 16));
    // A gauge record: type 5, pressure, temperature, status.
    file.u8(5).f32(1.5f).f32(20.25f).u8(0);
    // Record 3 is a step in seconds as a 16-bit number; it puts the next record at 01:10:00.
    file.u8(3).u16(600);
    file.u8(5).f32(2.5f).f32(21.5f).u8(0);
    ASSERT_TRUE(file.save(job + QStringLiteral("/gauges/2025-11-01/slt1_adr1/calcData.gdf")));

    ExportData exporter(dir.filePath(QStringLiteral("data")), QStringLiteral("7"), QStringLiteral("wellA"));
    utcOptions(exporter);
    ASSERT_EQ(run(exporter), QString());
    QMap<QByteArray, QByteArray> firstGauge; // row time -> first gauge's pressure
    for (const QByteArray &line : output().split('\n')) {
        const QList<QByteArray> cells = line.split(',');
        // Passes over the empty piece after the last newline. The heading gets in as well but does
        // no harm, as its key is no time.
        if (cells.size() > 2)
            firstGauge.insert(cells[0], cells[1]);
    }
    // Gauge 2 has a record at 00:00:06, so the midnight row exists with the first gauge's cell
    // empty. A time wrongly taken from the file's creation would put 1.5 there.
    EXPECT_EQ(firstGauge.value("11/01/2025 00:00:00"), QByteArray()) << "nothing at the file's creation time";
    EXPECT_EQ(firstGauge.value("11/01/2025 01:00:00"), QByteArray("1.5"));
    EXPECT_EQ(firstGauge.value("11/01/2025 01:10:00"), QByteArray("2.5"));
}

TEST_F(Export, ATornLastRecordIsAbsentNotTheEarlierReading)
{
    // The first gauge records every 600 s from 00:00:30 to 00:40:30 and stops; the second
    // gauge goes on, so rows follow past the first gauge's end. Each tail after 00:40:30 must
    // export as the file cut just before it: the row at 00:50:00 never shows the 00:40:30
    // pressure as a reading of 00:50:30, and the last values stay one interval only.
    const quint32 midnight =
        quint32(QDateTime(QDate(2025, 11, 1), QTime(0, 0), QTimeZone::utc()).toSecsSinceEpoch());
    // Builds the file with five whole records, pressures 100.5 to 104.5, and then a tail. The
    // tails build on one another: 1 adds a step, 2 the step and half a record, 3 also that
    // record's temperature, so just its status byte is missing.
    const auto gaugeFile = [midnight](int tail) {
        GdfBytes file(2, midnight, {{5, 10}});
        file.field(0, "Pressure", 6, 4).field(0, "Temperature", 6, 4).field(0, "Status", 5, 1);
        for (int i = 0; i < 5; ++i)
            file.time(midnight + 30 + 600 * quint32(i)).u8(5).f32(100.5f + float(i)).f32(20.25f).u8(0);
        if (tail >= 1)
            file.u8(3).u16(600); // the next record's time
        // 999.5 occurs nowhere else, so it would stand out if the cut record were exported.
        if (tail >= 2)
            file.u8(5).f32(999.5f); // that record, cut inside (4 of its 9 payload bytes)
        if (tail >= 3)
            file.f32(21.5f); // cut after its temperature
        return file;
    };
    const QString gauge = job + QStringLiteral("/gauges/2025-11-01/slt1_adr1/calcData.gdf");
    // Replaces the first gauge's file and exports the job to a file of its own name, so that the
    // outputs can be compared side by side.
    const auto exportWith = [&](int tail, const QString &name) {
        EXPECT_TRUE(gaugeFile(tail).save(gauge));
        ExportData exporter(dir.filePath(QStringLiteral("data")), QStringLiteral("7"),
                            QStringLiteral("wellA"));
        utcOptions(exporter);
        exporter.options.outputFileName = dir.filePath(name);
        EXPECT_EQ(run(exporter), QString());
        return contents(dir.filePath(name));
    };

    // A gauge that stops mid-day: every gauge cell as the independent reader finds it.
    const QByteArray stopped = exportWith(0, QStringLiteral("stopped.csv"));
    QProcess python;
    python.start(QStringLiteral("python3"),
                 {QStringLiteral(READ_GDF_SCRIPT), QStringLiteral("--check-export"),
                  dir.filePath(QStringLiteral("stopped.csv")), QStringLiteral("--job"), job,
                  QStringLiteral("--interval"), QStringLiteral("60"), QStringLiteral("--gauge"),
                  QStringLiteral("slt1_adr1=slt1_adr1"), QStringLiteral("--gauge"),
                  QStringLiteral("slt1_adr2=slt1_adr2")});
    // This is also false when python3 cannot be started, so a missing interpreter fails the test.
    ASSERT_TRUE(python.waitForFinished(60000));
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardOutput().constData()
                                    << python.readAllStandardError().constData();
    // The 00:40:00 row took the 00:40:30 record, the last one, and its values stay for one
    // interval more. By 00:50:00 they are gone: the row is there for gauge 2, and gauge 1's cells
    // are empty.
    EXPECT_TRUE(stopped.contains("11/01/2025 00:41:00,104.5,20.25,"));
    EXPECT_TRUE(stopped.contains("\n11/01/2025 00:50:00,,,")) << stopped.constData();

    // A day file whose last record is cut: absent, so the same export.
    const char *const tails[] = {"", "a time record without its data record",
                                 "a data record cut after 4 bytes", "a data record cut after 8 bytes"};
    // Whole exports are compared, so a torn record may change neither the gauge's cells nor which
    // rows are written.
    for (int tail = 1; tail <= 3; ++tail)
        EXPECT_EQ(exportWith(tail, QStringLiteral("torn%1.csv").arg(tail)).toStdString(),
                  stopped.toStdString())
            << tails[tail];
}

// A byte of no known record type before each hour's second record, and an absolute time each
// hour: the bytes are stepped over (the rows are those of the file without them), and a file
// damaged all over is told in eight spans, each up to its next absolute time, the last taking in
// the rest up to the file's end.
TEST_F(Export, DamageAllOverAFileIsToldInAFewSpansEachUpToItsNextAbsoluteTime)
{
    const quint32 midnight =
        quint32(QDateTime(QDate(2025, 11, 1), QTime(0, 0), QTimeZone::utc()).toSecsSinceEpoch());
    // Builds the same twelve hours with or without the stray bytes. Offsets are taken before the
    // bytes are added, so each one names the first byte of its time record or of the damage.
    // Either list may be null.
    const auto gaugeFile = [midnight](bool damaged, QList<qint64> *damageAt, QList<qint64> *absoluteAt) {
        GdfBytes file(2, midnight, {{5, 10}});
        file.field(0, "Pressure", 6, 4).field(0, "Temperature", 6, 4).field(0, "Status", 5, 1);
        for (int h = 0; h < 12; ++h) {
            if (absoluteAt)
                absoluteAt->append(file.bytes().size());
            // Each hour starts with an absolute time at 30 s past; the two records after it rest
            // on steps of 60 s, at 1:30 and 2:30 past the hour. A stray byte thus puts in doubt
            // the times up to the next absolute one.
            file.time(midnight + 30 + 3600 * quint32(h)).u8(5).f32(100.5f + float(h)).f32(20.25f).u8(0);
            if (damaged) {
                if (damageAt)
                    damageAt->append(file.bytes().size());
                file.u8(0x3f);
            }
            for (int m = 1; m <= 2; ++m)
                file.step(60).u8(5).f32(100.5f + float(h) + 0.25f * float(m)).f32(20.25f).u8(0);
        }
        return file;
    };
    const QString gauge = job + QStringLiteral("/gauges/2025-11-01/slt1_adr1/calcData.gdf");
    // The exporter comes from the caller, because its list of damage is examined after the run.
    const auto exportOnce = [&](const GdfBytes &file, const QString &name, ExportData &exporter) {
        EXPECT_TRUE(file.save(gauge));
        utcOptions(exporter);
        exporter.options.outputFileName = dir.filePath(name);
        EXPECT_EQ(run(exporter), QString());
        return contents(dir.filePath(name));
    };
    ExportData whole(dir.filePath(QStringLiteral("data")), QStringLiteral("7"), QStringLiteral("wellA"));
    const QByteArray wholeRows =
        exportOnce(gaugeFile(false, nullptr, nullptr), QStringLiteral("whole.csv"), whole);
    EXPECT_TRUE(whole.damaged().isEmpty());
    // The 11:02:00 row takes the record at 11:02:30: 100.5 + 11 + 2 * 0.25 = 112.
    EXPECT_TRUE(wholeRows.contains("\n11/01/2025 11:02:00,112,20.25,")) << wholeRows.constData();

    QList<qint64> damageAt, absoluteAt;
    const GdfBytes damagedFile = gaugeFile(true, &damageAt, &absoluteAt);
    ExportData exporter(dir.filePath(QStringLiteral("data")), QStringLiteral("7"), QStringLiteral("wellA"));
    EXPECT_EQ(exportOnce(damagedFile, QStringLiteral("damaged.csv"), exporter).toStdString(),
              wholeRows.toStdString());
    const QList<ExportData::DamagedFile> &told = exporter.damaged();
    // Twelve places are damaged but eight spans are told. The first seven stand for one hour each,
    // the eighth for hours 7 to 11 together.
    ASSERT_EQ(told.size(), 8);
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        const ExportDamage &d = told[i].damage;
        EXPECT_EQ(told[i].path, QDir::cleanPath(gauge));
        EXPECT_EQ(d.offset, damageAt[i]);
        EXPECT_TRUE(d.recordsFollow);
        // A span begins with the time of the last record before the stray byte, at 30 s past the
        // hour.
        EXPECT_EQ(d.firstTime, midnight + 30 + 3600 * i);
        EXPECT_EQ(d.toEnd, i == 7);
        // A span ends where the next hour's absolute time record begins; the last one ends with
        // the file.
        EXPECT_EQ(d.endOffset, i < 7 ? absoluteAt[i + 1] : qint64(damagedFile.bytes().size()));
        // The last span ends at the final record, 11:00:30 plus two steps of 60 s, which is
        // 11:02:30.
        EXPECT_EQ(d.lastTime, i < 7 ? midnight + 30 + 3600 * (i + 1) : midnight + 30 + 3600 * 11 + 120);
    }
    const QStringList names = exporter.unreadableNames();
    // The damage makes one text for each span, with the path relative to the job and the times in
    // the zone of the export.
    ASSERT_EQ(names.size(), 8);
    EXPECT_EQ(names[0],
              QStringLiteral("gauges/2025-11-01/slt1_adr1/calcData.gdf, damaged at offset %1: the "
                             "times of its records from 11/01/2025 00:00:30 to 11/01/2025 01:00:30 rest "
                             "on what was lost (to its next absolute time, at offset %2)")
                  .arg(damageAt[0])
                  .arg(absoluteAt[1]));
    EXPECT_TRUE(
        names[7].endsWith(QStringLiteral("to 11/01/2025 11:02:30 rest on what was lost (to the file's end)")))
        << names[7].toStdString();
}

TEST_F(Export, SourcesThatEndApartKeepTheirOwnCellsOverWholeDaysOfRows)
{
    // Day 1: gauge 1 records every second all day and 5 s into the next; gauge 2 every second
    // until 01:00:00 only; gauge 3 has no file. Day 2: gauge 1's first reading is out of range,
    // so it shows the last plausible one read on day 1: the record at day 1's first row time
    // past its end, not one after it.
    makeJob(2);
    const quint32 midnight =
        quint32(QDateTime(QDate(2025, 11, 1), QTime(0, 0), QTimeZone::utc()).toSecsSinceEpoch());
    // Uses the same float arithmetic as the file below. Steps of 0.25 are exact there, so every
    // second has a reading of its own and a row that is off by one second is noticed.
    const auto pressure = [](qint64 i) { return general(double(1000.0f + 0.25f * float(i)), 10).toLatin1(); };
    // One absolute time and then steps of 1 s, so record i lies i seconds after the creation time.
    const auto gaugeFile = [](quint32 created, int records, bool firstOutOfRange) {
        GdfBytes file(2, created, {{5, 10}});
        file.field(0, "Pressure", 6, 4).field(0, "Temperature", 6, 4).field(0, "Status", 5, 1);
        file.time(created);
        for (int i = 0; i < records; ++i) {
            if (i > 0)
                file.step(1);
            // 60000 stands for a reading outside the plausible range; the temperature of that
            // record is an ordinary one.
            file.u8(5)
                .f32(i == 0 && firstOutOfRange ? 60000.0f : 1000.0f + 0.25f * float(i))
                .f32(20.5f)
                .u8(0);
        }
        return file;
    };
    const QString gauges = job + QStringLiteral("/gauges/");
    // 86406 records cover the seconds 0 to 86405, five into the next day; 3601 records end at
    // 01:00:00 sharp.
    ASSERT_TRUE(
        gaugeFile(midnight, 86406, false).save(gauges + QStringLiteral("2025-11-01/slt1_adr1/calcData.gdf")));
    ASSERT_TRUE(
        gaugeFile(midnight, 3601, false).save(gauges + QStringLiteral("2025-11-01/slt1_adr2/calcData.gdf")));
    ASSERT_TRUE(gaugeFile(midnight + 86400, 600, true)
                    .save(gauges + QStringLiteral("2025-11-02/slt1_adr1/calcData.gdf")));
    ASSERT_TRUE(gaugeFile(midnight + 86400, 600, false)
                    .save(gauges + QStringLiteral("2025-11-02/slt1_adr3/calcData.gdf")));

    struct Case {
        const char *name;
        int interval;
        qint64 end;  // seconds after day 1's midnight; 0: none
        bool sliced; // every slice ends at its first chance
    };
    // Steps of 7 and 13 do not divide the day or the hour, so rows miss both gauge 2's last record
    // and midnight. The sliced cases must give the same rows as runs in one go, also with an end
    // inside the day.
    const Case cases[] = {
        {"whole.csv", 1, 0, false},
        {"sliced.csv", 1, 0, true},
        {"seven.csv", 7, 0, false},
        {"ended.csv", 1, 5 * 3600 + 1800, false},
        {"ended-sliced.csv", 13, 12 * 3600 + 7, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ExportData exporter(dir.filePath(QStringLiteral("data")), QStringLiteral("7"),
                            QStringLiteral("wellA"));
        utcOptions(exporter);
        exporter.options.outputFileName = dir.filePath(QLatin1String(c.name));
        exporter.options.sampleInterval = c.interval;
        if (c.sliced)
            exporter.setSliceBudgetMs(0);
        bool complete = false;
        QString error;
        QObject::connect(&exporter, &ExportData::exportComplete, [&] { complete = true; });
        QObject::connect(&exporter, &ExportData::exportError,
                         [&](QString, QString message) { error = message; });
        // The run helper is not used, as the end time has to be set between the scan, which fills
        // it in, and the start.
        exporter.findGauges();
        ASSERT_EQ(exporter.gauges(), (QStringList{"slt1_adr1", "slt1_adr2", "slt1_adr3"}));
        if (c.end != 0)
            exporter.options.endTime = midnight + c.end;
        exporter.startExport();
        ASSERT_TRUE(waitUntil([&] { return complete || !error.isEmpty(); }, 30000));
        ASSERT_EQ(error, QString());
        QList<QByteArray> lines = contents(dir.filePath(QLatin1String(c.name))).split('\n');
        // The last piece after the final newline must be empty, which shows that the last row was
        // ended properly.
        ASSERT_TRUE(lines.size() > 2 && lines.takeLast().isEmpty());
        lines.removeFirst(); // the header

        // Day 1, row by row: gauge 1 its reading of the row's second; gauge 2 its own until
        // 01:00:00, then for one interval more the one its last row took; gauge 3 nothing.
        const qint64 lastRow = c.end != 0 ? c.end : 86399;
        int at = 0;
        for (qint64 t = 0; t <= lastRow; t += c.interval, ++at) {
            QByteArray want = QDateTime::fromSecsSinceEpoch(midnight + t, QTimeZone::utc())
                                  .toString(QStringLiteral("MM/dd/yyyy hh:mm:ss"))
                                  .toLatin1();
            // Seven cells are put together: the time, two for gauge 1, two for gauge 2 and the two
            // empty ones for gauge 3.
            want += ',' + pressure(t) + ",20.5,";
            // With an interval of 7 the last row with a reading is 3600 / 7 * 7 = 3598. The row at
            // 3605 is 7 s later and repeats pressure(3598); the row at 3612 is empty for gauge 2.
            const qint64 lastTaken = 3600 / c.interval * c.interval; // the last row time it had a reading for
            if (t <= 3600)
                want += pressure(t) + ",20.5";
            else if (t - lastTaken <= c.interval)
                want += pressure(lastTaken) + ",20.5";
            else
                want += ',';
            want += ",,";
            // value() gives an empty array past the end, so a file that is too short fails here
            // with its row number.
            ASSERT_EQ(lines.value(at), want) << "row " << at;
        }
        if (c.end != 0) {
            // A chosen end in day 1 leaves no row of day 2, and there is nothing more to check for
            // this case.
            EXPECT_EQ(lines.size(), at) << "rows past the end";
            continue;
        }
        ASSERT_GT(lines.size(), at + 1);
        const QList<QByteArray> first = lines[at].split(','), second = lines[at + 1].split(',');
        ASSERT_EQ(first.size(), 7);
        EXPECT_EQ(first[0], "11/02/2025 00:00:00");
        // With an interval of 7 the last row of day 1 is at 86394 and the next would be at 86401,
        // a record that day 1's file still has. Day 2 shows that reading, although its own rows
        // start again at midnight.
        EXPECT_EQ(first[1], pressure((86399 / c.interval + 1) * c.interval))
            << "gauge 1 carries the reading the day before took at its first row time past the day";
        // Cell 5 is gauge 3's pressure, which has a file on day 2 with a plausible first reading.
        EXPECT_EQ(first[5], pressure(0));
        ASSERT_EQ(second.size(), 7);
        // From the second row on gauge 1 has plausible readings of its own: the record c.interval
        // seconds into day 2's file.
        EXPECT_EQ(second[1], pressure(c.interval));
    }
}
