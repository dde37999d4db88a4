// The job-set source: stages, timed slices, file classification, labels and range requests.
#include "DEDataFragmentDataFile.h"
#include "DEDataIndex.h"
#include "DEDataSourceJobSet.h"
#include "GdfFixture.h"
#include "JobSetTicks.h"

#include <QtCore/QDateTime>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QScopeGuard>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <QtTest/QSignalSpy>

#include <gtest/gtest.h>

namespace
{

using Kind = DEDataSourceJobSet::JobSetKind;
using jobsetticks::tickUntil;

// QFile does not make missing folders, so the path above the file is made first. An existing file
// is emptied by WriteOnly. ASSERT_TRUE leaves only this helper: a failed open is recorded against
// the test, but the caller runs on.
void touch(const QString &path, const QByteArray &bytes = {})
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Built in UTC so that the expected times do not shift with the time zone of the machine. For
// example, 2025-01-01 at 0:00:00 gives 1735689600.
quint32 at(const QDate &d, int h, int m, int s)
{
    return quint32(QDateTime(d, QTime(h, m, s), Qt::UTC).toSecsSinceEpoch());
}

// Runs the scan to its end by calling the timer slots; the stage texts in order.
QStringList runScan(DEDataSourceJobSet &source)
{
    QStringList stages;
    // The slot holds a reference to the local list and reads the text at the moment of the change.
    // A text set by initialize() before this call, such as "Starting", is therefore not in the
    // result.
    const QMetaObject::Connection watch = QObject::connect(&source, &DEDataSourceJobSet::stateChanged,
                                                           [&] { stages.append(source.stateText()); });
    // The source outlives this function, and a test may run a scan on it again. Without the
    // disconnect, a later state change would append to a list that is gone.
    const auto unwatch = qScopeGuard([&] { QObject::disconnect(watch); });
    tickUntil(source, [&] { return source.isInitialized(); });
    return stages;
}

// Checks that stages with nothing to scan are still passed through in order, and that the end is
// signalled once. The job folder is empty, so the texts depend on the mode alone.
TEST(JobSetSource, EmptyJobRunsEveryStageOfItsModeAndFinishes)
{
    QTemporaryDir dir;
    for (bool overview : {false, true}) {
        DEDataSourceJobSet source(nullptr, overview);
        source.initialize(dir.path(), QDate(2025, 1, 1), QDate(2025, 1, 31));
        EXPECT_EQ(source.stateText(), "Starting");
        QSignalSpy done(&source, &DEDataSourceJobSet::initialized);
        QStringList stages = runScan(source);
        // The full mode passes through 11 texts, and the overview mode through 9, as it leaves out
        // the error and raw files.
        QStringList expected{"Scanning gauge data"};
        if (!overview)
            expected << "Scanning gauge data (error files)"
                     << "Scanning gauge data (raw files)";
        expected << "Scanning gauge card data"
                 << "Scanning input data"
                 << "Scanning RD1 data"
                 << "Scanning DOD data"
                 << "Scanning wireless data"
                 << "Scanning system data"
                 << "Indexing data"
                 << "Launching viewer";
        EXPECT_EQ(stages, expected) << overview;
        EXPECT_EQ(done.count(), 1);
        EXPECT_TRUE(source.fragments().isEmpty());
        // The DOD and wireless stages are run but not listed here, so the 11 stages of the full
        // mode give 9 texts and the 9 of the overview mode give 7.
        EXPECT_EQ(source.stageTexts().size(), overview ? 7 : 9);
        EXPECT_FALSE(source.stageTexts().contains("Scanning DOD data"));
        EXPECT_FALSE(source.stageTexts().contains("Scanning wireless data"));
    }
}

// Counts the entries handled in each timer call by means of a clock that moves only when it is
// read, so the result does not depend on the speed of the machine.
TEST(JobSetSource, AThousandEntriesOfOneMillisecondEachRunInSlicesOfTwentyMilliseconds)
{
    QTemporaryDir dir;
    for (int i = 0; i < 1000; ++i)
        QDir().mkpath(dir.path() + QStringLiteral("/gauges/x%1").arg(i, 4, 10, QChar('0')));
    DEDataSourceJobSet source(nullptr, false);
    qint64 now = 0;
    source.initialize(dir.path(), QDate(2025, 1, 1), QDate(2025, 1, 31));
    // Every reading of the clock after an entry is 1 ms later.
    source.setClock([&] { return now++; });
    QSignalSpy progress(&source, &DEDataSourceJobSet::stateProgress);
    // This tick only enters the gauge stage. It stays outside the measured loop so that the first
    // slice counted is one that handles entries.
    source.initializeTimer(); // state 0 -> 101
    QList<int> sliceSizes;
    while (source.state() == 101) {
        const qint64 before = now;
        source.initializeTimer();
        // A slice reads the clock once at its start and once after each entry. With 21 entries the
        // clock moves by 22, and taking off the first reading leaves 21.
        sliceSizes.append(int(now - before - 1));
    }
    // A slice ends after the entry during which 20 ms passed: 47 of 21 entries, then 13.
    QList<int> expected(47, 21);
    // 47 slices of 21 entries handle 987 of the 1000, which leaves 13 for the last one. That slice
    // also changes the state, which ends the loop after its size is noted.
    expected.append(13);
    EXPECT_EQ(sliceSizes, expected);
    // Only a slice that leaves entries over reports progress, so the 48th gives none. The
    // percentages are cut to whole numbers: 21 of 1000 gives 2, 24 slices or 504 entries give 50,
    // and 987 entries give 98.
    ASSERT_EQ(progress.count(), 47);
    EXPECT_EQ(progress[0][0].toInt(), 2);
    EXPECT_EQ(progress[23][0].toInt(), 50);
    EXPECT_EQ(progress[46][0].toInt(), 98);
    // The next stage has been entered but has handled nothing yet, so there is no percentage to
    // give and -1 stands for that.
    EXPECT_EQ(source.progress(), -1);
    EXPECT_EQ(source.stateText(), "Scanning gauge data (error files)");
}

struct ThumbCase {
    const char *what;
    Kind kind;
    const char *name;
    QDate start, end;
    // When this is false, the fields after it are not looked at; the test only checks that no
    // fragment was made.
    bool taken;
    const char *sourceName;
    // The expected span of the fragment in seconds, both ends included: the part of the month that
    // lies within start and end.
    quint32 from, to;
    // The end date of the source after the file was added. It can be later than end, because a
    // thumbnail covers a whole month: a range ending on 20 May is raised to 31 May, while one
    // ending on 20 June stays.
    QDate endAfter;
};

TEST(JobSetClassification, ThumbnailFiles)
{
    const ThumbCase cases[] = {
        {"gauge month clipped to the range",
         Kind::Gauge,
         "2013-05-slt1_adr2.gdt",
         {2013, 5, 10},
         {2013, 6, 20},
         true,
         "Gauge.slt1_adr2.Calc",
         at({2013, 5, 10}, 0, 0, 0),
         at({2013, 5, 31}, 23, 59, 59),
         {2013, 6, 20}},
        {"range ends inside the month",
         Kind::Gauge,
         "2013-05-slt1_adr2.gdt",
         {2013, 5, 10},
         {2013, 5, 20},
         true,
         "Gauge.slt1_adr2.Calc",
         at({2013, 5, 10}, 0, 0, 0),
         at({2013, 5, 20}, 23, 59, 59),
         {2013, 5, 31}},
        {"system month",
         Kind::System,
         "2013-07.gdt",
         {2013, 7, 1},
         {2013, 7, 31},
         true,
         "System.Raw",
         at({2013, 7, 1}, 0, 0, 0),
         at({2013, 7, 31}, 23, 59, 59),
         {2013, 7, 31}},
        {"system name in the gauge folder",
         Kind::Gauge,
         "2013-07.gdt",
         {2013, 7, 1},
         {2013, 7, 31},
         false,
         "",
         0,
         0,
         {}},
        {"month before the range",
         Kind::Gauge,
         "2013-04-slt1_adr2.gdt",
         {2013, 5, 1},
         {2013, 5, 31},
         false,
         "",
         0,
         0,
         {}},
        {"month after the range",
         Kind::Gauge,
         "2013-06-slt1_adr2.gdt",
         {2013, 5, 1},
         {2013, 5, 31},
         false,
         "",
         0,
         0,
         {}},
        {"wireless",
         Kind::Wireless,
         "2013-05-slt3.gdt",
         {2013, 5, 1},
         {2013, 5, 31},
         true,
         "WI.Raw",
         at({2013, 5, 1}, 0, 0, 0),
         at({2013, 5, 31}, 23, 59, 59),
         {2013, 5, 31}},
        {"short name", Kind::Gauge, "2013-", {2013, 5, 1}, {2013, 5, 31}, false, "", 0, 0, {}},
        {"not a month", Kind::Gauge, "2013-xx-slt1.gdt", {2013, 5, 1}, {2013, 5, 31}, false, "", 0, 0, {}},
    };
    for (const ThumbCase &c : cases) {
        // Each row gets a new source, since a file that is taken can raise the end date and so
        // change the outcome of the next row. No thumbnail is written to the folder: the decision
        // rests on the name, the kind and the range.
        QTemporaryDir dir;
        DEDataSourceJobSet source(nullptr, true);
        source.initialize(dir.path(), c.start, c.end);
        const QString folder = dir.path() + "/gauges/thumbnails";
        EXPECT_EQ(source.addThumbnailFile(folder, c.name, c.kind, {}), c.taken) << c.what;
        if (!c.taken) {
            EXPECT_TRUE(source.fragments().isEmpty()) << c.what;
            continue;
        }
        ASSERT_EQ(source.fragments().size(), 1) << c.what;
        DEDataFragment *f = source.fragments()[0];
        EXPECT_EQ(f->name(), c.sourceName) << c.what;
        EXPECT_EQ(f->startTime(), c.from) << c.what;
        EXPECT_EQ(f->endTime(), c.to) << c.what;
        // The fragment is clipped to the range as it was before the end date was raised. In the
        // row ending on 20 May, the fragment ends that day at 23:59:59 although the source now
        // ends on 31 May.
        EXPECT_EQ(source.endDate(), c.endAfter) << c.what;
        ASSERT_EQ(source.indexes().size(), 1) << c.what;
        EXPECT_EQ(source.indexes()[0]->prefix(), folder) << c.what;
        EXPECT_EQ(source.indexes()[0]->month(), QString(c.name).left(7)) << c.what;
    }
}

// Shows that the order of adding matters. The first file raises the end date from 20 to 31 May, so
// the second is clipped against the raised date and gets the whole rest of the month.
TEST(JobSetClassification, SecondMayThumbnailAfterTheRangeWasRaisedEndsAtTheMonthsEnd)
{
    QTemporaryDir dir;
    DEDataSourceJobSet source(nullptr, true);
    source.initialize(dir.path(), {2013, 5, 10}, {2013, 5, 20});
    const QString folder = dir.path() + "/gauges/thumbnails";
    ASSERT_TRUE(source.addThumbnailFile(folder, "2013-05-slt1_adr2.gdt", Kind::Gauge, {}));
    ASSERT_TRUE(source.addThumbnailFile(folder, "2013-05-slt1_adr3.gdt", Kind::Gauge, {}));
    EXPECT_EQ(source.fragments()[1]->endTime(), at({2013, 5, 31}, 23, 59, 59));
}

TEST(JobSetClassification, DayFoldersMakeAFragmentPerChannelFolderAndRefuseBadNames)
{
    QTemporaryDir dir;
    // The channel folders are left empty. A fragment is made for the folder and the file name
    // asked for, whether or not that file is there.
    QDir().mkpath(dir.path() + "/gauges/2013-05-01/slt1_adr2");
    QDir().mkpath(dir.path() + "/gauges/2013-05-01/slt2_adr1");
    DEDataSourceJobSet source(nullptr, false);
    source.initialize(dir.path(), {2013, 5, 1}, {2013, 5, 31});
    const QString gauges = dir.path() + "/gauges";
    // In turn: a month and day without leading zeros, the wrong separators, the day before the
    // range starts, and a month that does not exist.
    for (const char *bad : {"2013-5-1", "2013_05_01", "2013-04-30", "2013-13-01"})
        EXPECT_FALSE(source.addDayFolder(gauges, Kind::Gauge, "errData.gdf", bad, {}, {})) << bad;
    // With an empty channel name, the channel folders are looked up under the day. A caller that
    // knows the channel can pass it instead, as the test of monthly indexes does.
    ASSERT_TRUE(source.addDayFolder(gauges, Kind::Gauge, "errData.gdf", "2013-05-01", {}, {}));
    QStringList names;
    for (DEDataFragment *f : source.fragments())
        names.append(f->name());
    EXPECT_EQ(names, (QStringList{"Gauge.slt1_adr2.Err", "Gauge.slt2_adr1.Err"}));
    EXPECT_EQ(source.fragments()[0]->startTime(), at({2013, 5, 1}, 0, 0, 0));
    EXPECT_EQ(source.fragments()[0]->endTime(), at({2013, 5, 1}, 23, 59, 59));
    // The same day again adds nothing: one fragment per file.
    ASSERT_TRUE(source.addDayFolder(gauges, Kind::Gauge, "errData.gdf", "2013-05-01", {}, {}));
    EXPECT_EQ(source.fragments().size(), 2);
}

TEST(JobSetClassification, DownloadedFiles)
{
    QTemporaryDir dir;
    const QString job = dir.path();
    struct Case {
        const char *relative;
        bool taken;
        const char *sourceName; // of the fragment made
        const char *file;       // the fragment's file, relative
    } cases[] = {
        {"wireless/2013-05-01/slt3/readme.txt", true, "WI.Raw", "wireless/2013-05-01/slt3/rawData.gdf"},
        {"gauges/2013-05-02/slt1_adr1/CALCDATA.GDF", true, "Gauge.slt1_adr1.Calc",
         "gauges/2013-05-02/slt1_adr1/calcData.gdf"},
        {"gauges/2013-05-02/slt1_adr1/other.gdf", false, "", ""},
        {"system/2013-06-20/systemData.gdf", true, "System.Raw", "system/2013-06-20/systemData.gdf"},
        {"inputs/2013-05-03/slt4/rawData.gdf", true, "Input.slt4.Raw", "inputs/2013-05-03/slt4/rawData.gdf"},
        {"gauges/x", false, "", ""},
        {"unknown/2013-05-01/slt1/rawData.gdf", false, "", ""},
        {"gauges/2013-04-01/slt1_adr1/calcData.gdf", false, "", ""},
    };
    DEDataSourceJobSet source(nullptr, false);
    // All rows share this source, so their order counts: the system file of 20 June raises the end
    // date for the rows after it. The start date is not lowered, and the file of April is still
    // refused.
    source.initialize(job, {2013, 5, 1}, {2013, 5, 31});
    // A path outside the job folder is refused, even though its last parts look like a valid gauge
    // file.
    EXPECT_FALSE(source.addDownloadedFile(nullptr, "/elsewhere/gauges/2013-05-01/slt1_adr1/calcData.gdf"));
    for (const Case &c : cases) {
        const int before = int(source.fragments().size());
        EXPECT_EQ(source.addDownloadedFile(nullptr, job + "/" + c.relative), c.taken) << c.relative;
        if (!c.taken)
            continue;
        ASSERT_EQ(source.fragments().size(), before + 1) << c.relative;
        // A new fragment is appended, so the last one belongs to this row.
        DEDataFragment *f = source.fragments().last();
        EXPECT_EQ(f->name(), c.sourceName) << c.relative;
        // The location uses the file name fixed for the kind, not the downloaded one. CALCDATA.GDF
        // leads to calcData.gdf, and the readme.txt in a wireless folder leads to rawData.gdf
        // beside it.
        EXPECT_EQ(f->location(), job + "/" + c.file) << c.relative;
    }
    // The file after the end date raised it.
    EXPECT_EQ(source.endDate(), QDate(2013, 6, 20));
    // followNewData is off again: a later day folder is refused by the scan's adder.
    EXPECT_FALSE(source.addDayFolder(job + "/system", Kind::System, "systemData.gdf", "2013-06-21", {}, {}));
}

TEST(JobSetClassification, DailyFilesOfOneChannelShareAnIndexPerMonth)
{
    QTemporaryDir dir;
    DEDataSourceJobSet source(nullptr, false);
    source.initialize(dir.path(), {2013, 5, 1}, {2013, 6, 30});
    const QString gauges = dir.path() + "/gauges";
    for (const char *day : {"2013-05-01", "2013-05-02", "2013-06-01"})
        source.addDayFolder(gauges, Kind::Gauge, "calcData.gdf", day, "slt1_adr1", {});
    // Three day files make two indexes: 1 and 2 May go into one, and 1 June starts another. The
    // month is taken from the day folder's name, as no data file exists here.
    ASSERT_EQ(source.indexes().size(), 2);
    EXPECT_EQ(source.indexes()[0]->fragments().size(), 2);
    EXPECT_EQ(source.indexes()[0]->prefix(), gauges);
    EXPECT_EQ(source.indexes()[1]->month(), "2013-06");
}

TEST(JobSetLabels, LabelsByKind)
{
    QTemporaryDir dir;
    // The text of this file becomes the label of the gauge, with the blanks and the line end
    // around it taken off.
    touch(dir.path() + "/slt1_adr2.txt", "  Upper gauge \n");
    // The name in capitals does not match the channel slt1_adr3, so that gauge keeps its channel
    // name as label. The file still appears in gaugeNames().
    touch(dir.path() + "/SLT1_ADR3.TXT", "never");
    DEDataSourceJobSet source(nullptr, false);
    source.initialize(dir.path(), {2013, 5, 1}, {2013, 5, 31});
    // Doubles are dropped and the rest is numbered in sorted order, not in the order given: slt2
    // becomes 1 and slt5 becomes 2.
    const auto dayMap = DEDataSourceJobSet::dayFolderOrdinals({"slt5", "slt2", "slt2"});
    // Thumbnail channels are numbered in text order, where slt10 comes before slt2, so they become
    // L1 and L2. The name without a channel takes no number.
    const auto thumbMap =
        DEDataSourceJobSet::thumbnailOrdinals({"2013-05-slt10.gdt", "2013-05-slt2.gdt", "2013-05.gdt"});
    // Cards are sorted as numbers, so 2 comes first and 10 second, the reverse of the thumbnail
    // map above. The RD1 rows check both maps against the same two channels.
    const auto cardMap = DEDataSourceJobSet::cardOrdinals({10, 2});
    const struct {
        Kind kind;
        const char *channel;
        const DEDataSourceJobSet::OrdinalMap *map;
        const char *label;
    } cases[] = {
        {Kind::Gauge, "slt1_adr2", nullptr, "Upper gauge"},
        {Kind::Gauge, "slt1_adr3", nullptr, "slt1_adr3"},
        {Kind::Gauge, "slt3_adr1", nullptr, "slt3_adr1"},
        {Kind::GaugeCard, "slt2", &dayMap, "L1"},
        {Kind::GaugeCard, "slt5", &dayMap, "L2"},
        {Kind::Input, "slt7", nullptr, "S7"},
        {Kind::Input, "cfg", nullptr, ""},
        {Kind::RD1, "slt10", &thumbMap, "L1"},
        {Kind::RD1, "slt2", &thumbMap, "L2"},
        {Kind::RD1, "slt2", &cardMap, "L1"},
        {Kind::RD1, "slt10", &cardMap, "L2"},
        {Kind::SensorHub, "slt4-adr3", nullptr, "DOD CH3"},
        {Kind::SensorHub, "slt4", nullptr, "DOD"},
        {Kind::System, "anything", &cardMap, "System"},
        {Kind::Wireless, "slt3", &cardMap, "Wireless"},
    };
    // A null map in the table stands for an empty one. System and Wireless are given a filled map
    // to show that their labels do not depend on it.
    for (const auto &c : cases)
        EXPECT_EQ(source.channelLabel(c.kind, c.channel, c.map ? *c.map : DEDataSourceJobSet::OrdinalMap()),
                  c.label)
            << c.channel;
    EXPECT_TRUE(source.gaugeNames().contains("SLT1_ADR3.TXT"));
}

// Each gauge day gives a Calc, an Err and a Raw fragment for its own channel folders, whichever
// gauge files they hold; a scan started again sees the folders as they are then.
TEST(JobSetSource, EveryGaugeStageTakesEachDaysOwnChannelFolders)
{
    QTemporaryDir dir;
    const QString gauges = dir.path() + "/gauges";
    // Three folders hold one different file each and the fourth holds none, so a stage that looked
    // for its own file would miss folders that are expected below.
    touch(gauges + "/2025-12-01/slt1_adr1/calcData.gdf");
    touch(gauges + "/2025-12-01/slt2_adr1/rawData.gdf");
    touch(gauges + "/2025-12-02/slt3_adr1/errData.gdf");
    QDir().mkpath(gauges + "/2025-12-02/slt4_adr1");
    // Cuts the path after "/gauges/", which is 8 characters long, so the temporary folder drops
    // out. The list is sorted because the stages add the fragments kind by kind, while the
    // expected names are built folder by folder.
    const auto fragmentNames = [](DEDataSourceJobSet &source) {
        QStringList names;
        for (DEDataFragment *f : source.fragments()) {
            const QString path = f->location();
            names.append(f->name() + " " + path.mid(path.indexOf("/gauges/") + 8));
        }
        names.sort();
        return names;
    };
    QStringList expected;
    for (const char *channel :
         {"2025-12-01/slt1_adr1", "2025-12-01/slt2_adr1", "2025-12-02/slt3_adr1", "2025-12-02/slt4_adr1"}) {
        const QString folder = QString::fromLatin1(channel);
        // The day and its slash take 11 characters, so the rest of "2025-12-01/slt1_adr1" is the
        // channel.
        const QString name = "Gauge." + folder.mid(11);
        expected << name + ".Calc " + folder + "/calcData.gdf" << name + ".Err " + folder + "/errData.gdf"
                 << name + ".Raw " + folder + "/rawData.gdf";
    }
    expected.sort();
    DEDataSourceJobSet source(nullptr, false);
    source.initialize(dir.path(), QDate(2025, 12, 1), QDate(2025, 12, 2));
    runScan(source);
    ASSERT_TRUE(source.isInitialized());
    EXPECT_EQ(fragmentNames(source), expected);

    QDir().mkpath(gauges + "/2025-12-01/slt5_adr1");
    // Starting again on the same source must drop the earlier fragments and list the folders
    // afresh. The 12 names then become 15; kept fragments would show up as doubles, and a kept
    // folder list would miss slt5_adr1.
    source.initialize(dir.path(), QDate(2025, 12, 1), QDate(2025, 12, 2));
    runScan(source);
    ASSERT_TRUE(source.isInitialized());
    for (const char *file : {"calcData.gdf", "errData.gdf", "rawData.gdf"})
        expected << QString("Gauge.slt5_adr1.%1 2025-12-01/slt5_adr1/%2")
                        .arg(QString::fromLatin1(file).startsWith("calc")  ? "Calc"
                             : QString::fromLatin1(file).startsWith("err") ? "Err"
                                                                           : "Raw",
                             QString::fromLatin1(file));
    expected.sort();
    EXPECT_EQ(fragmentNames(source), expected);
}

// Indexes whose workers are done are handed over in one step, in order, not one per tick.
TEST(JobSetSource, OneStepHandsOverEveryIndexWhoseWorkerIsDone)
{
    QTemporaryDir dir;
    // Four months are still indexed in one go; with more, the months between would be put off
    // until after the opening. The quotes in the date pattern keep letters of the path, such as
    // the d in adr1, from being read as parts of the date.
    for (int month = 1; month <= 4; ++month) {
        const QDate day(2025, month, 1);
        const quint32 t0 = at(day, 0, 0, 0);
        ASSERT_TRUE(
            gdffixture::writeCalc(dir.path() + day.toString("/'gauges'/yyyy-MM-dd/'slt1_adr1/calcData.gdf'"),
                                  t0 - 1, gdffixture::every(t0, t0 + 600, 60)));
    }
    DEDataSourceJobSet source(nullptr, false);
    // The clock stands still, so no step can end because its time is used up. What one step hands
    // over then depends only on which workers are done.
    source.setClock([] { return qint64(0); });
    source.initialize(dir.path(), QDate(2025, 1, 1), QDate(2025, 4, 30));
    while (source.state() != 700 && !source.isInitialized())
        source.initializeTimer();
    // Four months with a Calc, an Err and a Raw index each make 12.
    ASSERT_EQ(source.indexes().size(), 12);
    // The first tick in this state starts workers, so the loop below finds indexes underway in its
    // first round.
    source.initializeTimer();
    for (int round = 0; round < 100 && source.state() == 700; ++round) {
        // Noted before the step, because the same step can start further indexes whose workers are
        // not yet done.
        QList<DEDataIndex *> started;
        for (DEDataIndex *index : source.indexes())
            if (index->state() != DEDataIndex::Idle && !index->isReady())
                started.append(index);
        ASSERT_FALSE(started.isEmpty());
        for (DEDataIndex *index : std::as_const(started)) {
            // Waits without ticking the source, so nothing is handed over until every worker noted
            // above is through. The deadline keeps a stuck worker from hanging the test; the check
            // after the step then fails.
            const QDeadlineTimer deadline(60000);
            while (!index->hasFinishedWork() && !deadline.hasExpired())
                QThread::usleep(500);
        }
        source.initializeTimer();
        for (DEDataIndex *index : std::as_const(started))
            EXPECT_TRUE(index->isReady()) << qPrintable(index->indexFileName());
    }
    source.initializeTimer();
    ASSERT_TRUE(source.isInitialized());
    QStringList names = source.mnemonicNames();
    EXPECT_TRUE(names.contains("Gauge.slt1_adr1.Calc:Calc:Pressure"));
    // removeDuplicates() returns how many entries it removed, so 0 means that the four months of
    // one channel gave each name once.
    EXPECT_EQ(names.removeDuplicates(), 0);
    // The end is that of the last sample, ten minutes into 1 April, not the end of the range asked
    // for.
    EXPECT_EQ(source.endTime(), at(QDate(2025, 4, 1), 0, 10, 0));
}

// A job of six months, one day file each (the 15th), one gauge channel.
void writeSixMonths(const QString &job)
{
    for (int month = 1; month <= 6; ++month) {
        const QDate day(2025, month, 15);
        const quint32 t0 = at(day, 0, 0, 0);
        // ASSERT_TRUE needs a function returning void and leaves only this one, so a failed write
        // ends the helper but not the calling test.
        ASSERT_TRUE(gdffixture::writeCalc(job + day.toString("/'gauges'/yyyy-MM-dd/'slt1_adr1/calcData.gdf'"),
                                          t0 - 1, gdffixture::every(t0, t0 + 600, 60)));
    }
}

// The month of each calculated-data fragment's day folder, in the source's order.
QStringList monthsOf(const DEDataSourceJobSet &source)
{
    QStringList months;
    // Only calcData.gdf is counted, as the Err and Raw fragments would repeat each month. The
    // third part from the end of ".../2025-01-15/slt1_adr1/calcData.gdf" is the day, and its first
    // 7 characters give 2025-01.
    for (DEDataFragment *fragment : source.fragments())
        if (fragment->location().endsWith("calcData.gdf"))
            months.append(fragment->location().section('/', -3, -3).left(7));
    return months;
}

// Over more than four months the first and last are scanned and indexed before the views
// open; the days between are scanned afterwards and come in as one more batch. The clock stands
// still, so the batch waits for every worker however slowly they run.
TEST(JobSetSource, TheDaysBetweenTheFirstAndLastMonthsAreScannedAfterTheViewsOpen)
{
    QTemporaryDir dir;
    writeSixMonths(dir.path());
    DEDataSourceJobSet source(nullptr, false);
    source.setClock([] { return qint64(0); });
    // The signal has more than one form, so the one with a start and an end time has to be picked
    // out.
    QSignalSpy newData(&source, qOverload<quint32, quint32>(&DEDataSource::newDataAvailable));
    source.initialize(dir.path(), QDate(2025, 1, 1), QDate(2025, 6, 30));
    runScan(source);
    ASSERT_TRUE(source.isInitialized());
    EXPECT_EQ(monthsOf(source), (QStringList{"2025-01", "2025-06"}));
    EXPECT_EQ(source.startTime(), at(QDate(2025, 1, 15), 0, 0, 0));
    EXPECT_EQ(source.endTime(), at(QDate(2025, 6, 15), 0, 10, 0));
    EXPECT_TRUE(source.mnemonicNames().contains("Gauge.slt1_adr1.Calc:Calc:Pressure"));
    const QStringList namesAtOpen = source.mnemonicNames();

    // isInitialized() is already true when the views open, so it cannot tell when the later batch
    // is in. State 1000 is reached only after that.
    tickUntil(source, [&] { return source.state() == 1000; });
    ASSERT_EQ(source.state(), 1000);
    // In time order, each file once.
    EXPECT_EQ(monthsOf(source),
              (QStringList{"2025-01", "2025-02", "2025-03", "2025-04", "2025-05", "2025-06"}));
    for (DEDataIndex *index : source.indexes()) {
        EXPECT_TRUE(index->isReady());
        // This covers the Err and Raw indexes too: their data files were not written, yet an index
        // file is saved for them.
        EXPECT_TRUE(QFile::exists(index->indexFileName())) << qPrintable(index->indexFileName());
    }
    for (DEDataFragment *fragment : source.fragments()) {
        // The other fragments have no data file behind them, so names are required only of the
        // calculated data.
        if (fragment->location().endsWith("calcData.gdf")) {
            EXPECT_FALSE(fragment->mnemonics().isEmpty()) << qPrintable(fragment->location());
        }
    }
    EXPECT_EQ(source.mnemonicNames(), namesAtOpen);
    // The views were told of the months that came in.
    ASSERT_FALSE(newData.isEmpty());
    // The range told must span the months between in full, from 1 February to the end of 31 May,
    // and not just the samples on the 15th of each. A wider range is accepted.
    EXPECT_LE(newData.last()[0].toUInt(), at(QDate(2025, 2, 1), 0, 0, 0));
    EXPECT_GE(newData.last()[1].toUInt(), at(QDate(2025, 5, 31), 23, 59, 59));
}

// A Cancel before the views open ends the opening there: the months between are not scanned
// afterwards, and no index of theirs is written.
TEST(JobSetSource, ACancelBeforeTheViewsOpenLeavesTheMonthsBetweenOut)
{
    QTemporaryDir dir;
    writeSixMonths(dir.path());
    DEDataSourceJobSet source(nullptr, false);
    source.initialize(dir.path(), QDate(2025, 1, 1), QDate(2025, 6, 30));
    // The count limits the ticks, so a scan that never reaches the indexing fails at the check
    // below instead of looping forever.
    for (int i = 0; i < 1000 && source.state() != 700; ++i)
        source.initializeTimer();
    ASSERT_TRUE(source.canCancelLoading());
    source.cancelLoading();
    // The cancel does not finish the opening by itself; the source still needs ticks to get there.
    for (int i = 0; i < 1000 && !source.isInitialized(); ++i)
        source.initializeTimer();
    ASSERT_TRUE(source.isInitialized());
    // Here the final state comes together with the opening. Without a cancel, this job would open
    // first and reach 1000 only after the months between were scanned.
    EXPECT_EQ(source.state(), 1000);
    const QStringList months = monthsOf(source);
    for (const QString &month : months)
        EXPECT_TRUE(month == "2025-01" || month == "2025-06") << qPrintable(month);
    // The list may be empty, depending on how far the workers got before the cancel. What counts
    // is that no file of February to May is among them.
    for (const QString &name : QDir(dir.path() + "/indexes").entryList(QDir::Files))
        EXPECT_TRUE(name.startsWith("2025-01") || name.startsWith("2025-06")) << qPrintable(name);
}

TEST(JobSetSource, ScansIndexesAndAnswersWithEveryDataFileClosed)
{
    QTemporaryDir dir;
    const QDate day(2025, 12, 1);
    const quint32 t0 = at(day, 0, 0, 0);
    ASSERT_TRUE(gdffixture::writeCalc(dir.path() + "/gauges/2025-12-01/slt1_adr1/calcData.gdf", t0 - 1,
                                      gdffixture::every(t0, t0 + 3600, 60)));
    DEDataSourceJobSet source(nullptr, false);
    source.initialize(dir.path(), day, day);
    runScan(source);
    ASSERT_TRUE(source.isInitialized());
    // Calc, Err and Raw fragments, one index each.
    EXPECT_EQ(source.fragments().size(), 3);
    EXPECT_EQ(source.indexes().size(), 3);
    EXPECT_TRUE(source.mnemonicNames().contains("Gauge.slt1_adr1.Calc:Calc:Pressure"));
    // The times come from the samples and not from the day asked for: the range is a whole day,
    // but the data ends after one hour.
    EXPECT_EQ(source.startTime(), t0);
    EXPECT_EQ(source.endTime(), t0 + 3600);
    DEDataSet set;
    ASSERT_TRUE(source.getDataForRange({"Gauge.slt1_adr1.Calc:Calc:Pressure"}, t0 + 60, t0 + 600, set));
    // Both ends of the range are included: samples from 60 to 600 seconds, one every 60, make 10.
    EXPECT_EQ(set.series[0].points.size(), 10);
    // The cast relies on the scan having made data file fragments only. The files must be closed
    // again after both the indexing and the request above.
    for (DEDataFragment *f : source.fragments())
        EXPECT_FALSE(static_cast<DEDataFragmentDataFile *>(f)->isOpenFile());
    EXPECT_TRUE(QFile::exists(dir.path() + "/indexes/2025-12.Gauge.slt1_adr1.Calc.idx"));
    EXPECT_TRUE(source.reloadFragment(source.fragments()[0]));
    DEDataSourceJobSet other(nullptr, false);
    // This fragment belongs to the other source, so the first one must refuse to reload it. The
    // other source is declared first so that it outlives the fragment pointing to it.
    DEDataFragmentDataFile stray(false, "/x", QFileInfo(), "x", "", "", 0, 0, &other);
    EXPECT_FALSE(source.reloadFragment(&stray));
}

} // namespace
