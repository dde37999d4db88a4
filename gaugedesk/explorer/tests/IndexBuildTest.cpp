// The index built on its worker: a job of months without an index opens while the event loop
// keeps running, and comes out as scanning each file in one step would have it; the summaries
// it keeps stay a small part of their data and answer as a plain min/max over the samples.
#include "DEDataFragmentDataFile.h"
#include "DEDataIndex.h"
#include "DEDataSourceJobSet.h"
#include "DEFrameBuilder.h"
#include "DESummaryFile.h"
#include "GdfFixture.h"
#include "StagedFile.h"
#include "SummaryJobFixture.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>

#include <gtest/gtest.h>

#include <cmath>

namespace
{

using namespace gdffixture;

// The span is chosen to cross two month ends: 11 days of November, 31 of December and 3 of January
// make 45. Indexes are kept per month, so changing either constant also changes the month count
// expected at the end of the first test.
const QDate FirstDay(2025, 11, 20);
constexpr int Days = 45; // 2025-11-20 to 2026-01-03: three months

// Midnight is taken in UTC, so each day starts on a multiple of 86400 whatever the time zone of
// the machine running the test.
quint32 midnightOf(const QDate &day)
{
    return quint32(QDateTime(day, QTime(0, 0), Qt::UTC).toSecsSinceEpoch());
}

// A value that depends only on the time and the field, so a file can be rewritten identically.
// Field 0 swings 10 around 100 and field 1 swings 10 around 200, at different speeds. The time is
// reduced to seconds of the day first: a float has 24 bits of mantissa and could not tell
// neighbouring seconds since 1970 apart.
float wave(quint32 t, int field)
{
    return 100.0f * float(field + 1) + 10.0f * std::sin(float(t % 86400) / (500.0f + 90.0f * field));
}

// A gauge's calculated-data file as a unit writes it: two floats and a status byte per record.
bool writeGaugeDay(const QString &path, quint32 from, quint32 to, quint32 spacing)
{
    // The creation time lies one second before the first sample. With its type byte a record takes
    // 1 + 4 + 4 + 1 = 10 bytes, and the offsets 0, 4 and 8 used below count from after that byte.
    // Both ends of the time range are included, which is why callers pass the start plus the span
    // minus 1.
    return write(path, from - 1, "Calc", 5, {{"Pressure", 6, 4}, {"Temperature", 6, 4}, {"Status", 5, 1}},
                 every(from, to, spacing), [](quint32 t, char *p) {
                     putFloat(p, wave(t, 0));
                     putFloat(p + 4, wave(t, 1));
                     // The status is 1 on times divisible by 7 and 0 otherwise, so this field
                     // changes between neighbouring samples while the two floats move slowly.
                     p[8] = char(t % 7 == 0);
                 });
}

// Runs the event loop until the source is initialized; the longest the loop went without
// serving a 5 ms watchdog timer.
qint64 openWatched(DEDataSourceJobSet &source, const QString &job, const QDate &from, const QDate &to)
{
    // A local loop serves the events the source needs to load. Two things end it, the initialized
    // signal and the give-up timer, and the returned time does not tell which, so the caller has
    // to check isInitialized() afterwards.
    QEventLoop loop;
    QObject::connect(&source, &DEDataSourceJobSet::initialized, &loop, &QEventLoop::quit);
    QTimer watchdog;
    watchdog.setInterval(5);
    QElapsedTimer sinceTick;
    qint64 longest = 0;
    // restart() returns the milliseconds since the previous tick and begins the next measurement.
    // An undisturbed loop gives about 5; one step that holds the thread for 80 ms gives at least
    // 80, and the maximum keeps it.
    QObject::connect(&watchdog, &QTimer::timeout, [&] { longest = std::max(longest, sinceTick.restart()); });
    QTimer giveUp;
    giveUp.setSingleShot(true);
    QObject::connect(&giveUp, &QTimer::timeout, &loop, &QEventLoop::quit);
    giveUp.start(120000);
    source.initialize(job, from, to);
    // Started after initialize() returns, so the time spent inside that call is not counted, and
    // before the loop runs, because restart() needs a timer that has been started.
    sinceTick.start();
    watchdog.start();
    loop.exec();
    return longest;
}

// Opens the job through the source's own index build, then scans every existing file again with a
// separate fragment and compares the two: index record, times, mnemonics and each summary bucket
// as read back from disk.
TEST(IndexBuild, MonthsWithoutAnIndexOpenWithTheEventLoopRunningAndEqualAOneStepScan)
{
    // Declared before the source, so it is destroyed after it and the folder outlives everything
    // that reads from it.
    QTemporaryDir dir;
    const QString job = dir.path();
    for (int d = 0; d < Days; ++d) {
        const QDate day = FirstDay.addDays(d);
        const quint32 midnight = midnightOf(day);
        const QString folder = QStringLiteral("%1/gauges/%2/slt1_adr1").arg(job, day.toString(Qt::ISODate));
        // Six hours at one sample a second: 21600 records per day file, the last at 05:59:59.
        ASSERT_TRUE(writeGaugeDay(folder + "/calcData.gdf", midnight, midnight + 6 * 3600 - 1, 1));
    }
    DEDataSourceJobSet source(nullptr, false);
    const qint64 longest = openWatched(source, job, FirstDay, FirstDay.addDays(Days - 1));
    ASSERT_TRUE(source.isInitialized());
    // The limit is ten watchdog intervals, which leaves room for ordinary scheduling delays while
    // still catching a long step on this thread.
    EXPECT_LE(longest, 50) << "the event loop waited that long (ms) while the index was built";

    // The gauge's three months (besides those of its error and raw files, which it lacks).
    int files = 0, months = 0;
    for (DEDataIndex *index : source.indexes()) {
        ASSERT_TRUE(index->isReady());
        EXPECT_TRUE(QFile::exists(index->indexFileName())) << qPrintable(index->month());
        EXPECT_TRUE(QFile::exists(index->summaryFileName())) << qPrintable(index->month());
        // The comparison adds 1 or 0, so only the indexes of calculated data are counted, although
        // all indexes have to be ready and have both files on disk.
        months += index->name().endsWith(".Calc");
        for (DEDataFragmentDataFile *fragment : index->fragments()) {
            SCOPED_TRACE(qPrintable(fragment->location()));
            // A day without a file still has a fragment. It must be empty, and it is left out of
            // the file count.
            if (!QFile::exists(fragment->location())) {
                EXPECT_TRUE(fragment->isEmpty());
                continue;
            }
            ++files;
            // The same file scanned in one step by a fragment of its own.
            DEDataFragmentDataFile alone(false, fragment->location(), QFileInfo(fragment->location()),
                                         fragment->name(), fragment->channel(), fragment->label(),
                                         fragment->startTime(), fragment->endTime(), &source);
            // The scan needs the file open, and the summaries it gathers stay in the fragment
            // until takeScannedSummaries() hands them over, so the order is open, scan, close,
            // take.
            ASSERT_TRUE(alone.open());
            const DEIndexRecord scanned = alone.scanFile();
            alone.close();
            QHash<QString, QVector<DESummarySeries>> summaries;
            QHash<QString, quint32> samples;
            alone.takeScannedSummaries(summaries, samples);

            // Entries are keyed by the path relative to the index. A missing key yields a default
            // entry, whose record then has to match the scanned one like any other.
            const DEIndexEntry entry = index->entries().value(index->relativePath(fragment));
            EXPECT_EQ(entry.record.toBytes(), scanned.toBytes());
            EXPECT_EQ(fragment->startTime(), alone.startTime());
            EXPECT_EQ(fragment->endTime(), alone.endTime());
            EXPECT_EQ(fragment->mnemonics(), alone.mnemonics());
            EXPECT_EQ(fragment->timeIndex().size(), alone.timeIndex().size());
            const DEStoredSummary *stored = fragment->storedSummary();
            ASSERT_NE(stored, nullptr);
            // Equal sizes rule out extra series in the stored summary; the loop below then looks
            // up each scanned one by its key.
            ASSERT_EQ(stored->series.size(), summaries.size());
            for (auto it = summaries.cbegin(); it != summaries.cend(); ++it) {
                EXPECT_EQ(stored->samples(it.key()), qint64(samples.value(it.key())));
                const QVector<DEStoredSummary::Level> &levels = stored->series.value(it.key()).levels;
                ASSERT_EQ(levels.size(), it.value().size()) << qPrintable(it.key());
                for (int l = 0; l < levels.size(); ++l) {
                    DESummarySeries read;
                    // The stored summary describes where a level lies; its buckets are read from
                    // the file here, so the comparison covers what was written and not only what
                    // was held in memory.
                    ASSERT_TRUE(DESummaryFile::readLevel(*stored, levels[l], read));
                    const DESummarySeries &want = it.value()[l];
                    ASSERT_EQ(read.level, want.level);
                    ASSERT_EQ(read.buckets.size(), want.buckets.size());
                    for (qsizetype b = 0; b < read.buckets.size(); ++b) {
                        EXPECT_EQ(read.buckets[b].firstTime, want.buckets[b].firstTime);
                        EXPECT_EQ(read.buckets[b].minimum, want.buckets[b].minimum);
                        EXPECT_EQ(read.buckets[b].maximum, want.buckets[b].maximum);
                        EXPECT_EQ(read.buckets[b].count, want.buckets[b].count);
                        // The sum is compared exactly, without a tolerance: both scans are
                        // expected to add the same samples to the same result.
                        EXPECT_EQ(read.buckets[b].sum, want.buckets[b].sum);
                    }
                }
            }
        }
    }
    // This count keeps the test honest about skipped fragments: if the paths were wrong, each
    // fragment would take the empty branch above and no file would be compared.
    EXPECT_EQ(files, Days);
    EXPECT_EQ(months, 3);
}

// Stops the first index just after it starts, inspects the folder once the source is gone, then
// opens the same job again. The 20 days cover two months, 11 days in November and 9 in December.
TEST(IndexBuild, ACancelledBuildLeavesNoHalfWrittenFileAndTheNextOpeningBuildsIt)
{
    QTemporaryDir dir;
    const QString job = dir.path();
    for (int d = 0; d < 20; ++d) {
        const QDate day = FirstDay.addDays(d);
        const quint32 midnight = midnightOf(day);
        const QString folder = QStringLiteral("%1/gauges/%2/slt1_adr1").arg(job, day.toString(Qt::ISODate));
        ASSERT_TRUE(writeGaugeDay(folder + "/calcData.gdf", midnight, midnight + 3 * 3600 - 1, 1));
    }
    {
        // The block ends the first source's life before the folder is examined, so its destructor
        // has also run by then.
        DEDataSourceJobSet source(nullptr, false);
        source.initialize(job, FirstDay, FirstDay.addDays(19));
        // The opening is stepped by hand instead of by an event loop, so that it halts at a known
        // state, right before an index starts.
        while (source.state() != 700)
            source.initializeTimer();
        source.initializeTimer(); // the first index starts
        ASSERT_FALSE(source.indexes().isEmpty());
        source.indexes().first()->cancel();
        // Checked with no event handled in between: cancel() itself must leave the index ready, so
        // that code waiting for it does not wait forever.
        EXPECT_TRUE(source.indexes().first()->isReady());
    }
    // The staged files are gone with the cancelled build; nothing half-written is named.
    for (const QString &name : QDir(job + "/indexes").entryList(QDir::Files)) {
        EXPECT_TRUE(name.endsWith(".idx") || name.endsWith(".sum")) << qPrintable(name);
        EXPECT_TRUE(StagedFile::temporariesOf(job + "/indexes/" + name).isEmpty()) << qPrintable(name);
    }
    DEDataSourceJobSet again(nullptr, false);
    openWatched(again, job, FirstDay, FirstDay.addDays(19));
    ASSERT_TRUE(again.isInitialized());
    // A stored summary on every fragment shows that the second opening built both months, the
    // cancelled one included.
    for (DEDataIndex *index : again.indexes())
        for (DEDataFragmentDataFile *fragment : index->fragments())
            EXPECT_NE(fragment->storedSummary(), nullptr) << qPrintable(fragment->location());
}

// Summary bytes against data bytes, and the kept buckets' answers, over sample spacings and
// spans of a day file.
TEST(IndexBuild, SummariesStayUnderAQuarterOfTheirDataAndAnswerAsAPlainMinMax)
{
    using namespace summaryjob;
    // The cases run from 360 records (60 s over six hours) to 86400 (1 s over a day), so that both
    // files with and without kept buckets occur.
    const struct {
        quint32 spacing;
        quint32 span;
    } cases[] = {
        {1, 3600}, {1, 6 * 3600}, {1, 86400}, {30, 6 * 3600}, {30, 86400}, {60, 6 * 3600}, {60, 86400},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.spacing << " s over " << c.span << " s");
        Job job;
        const QString path = job.path(dayFile(1));
        ASSERT_TRUE(writeGaugeDay(path, Day, Day + c.span - 1, c.spacing));
        FolderSource source(job.dir.path());
        auto *index = new DEDataIndex(&source, false, Name, job.path("gauges"), "2025-12", &source);
        auto *fragment = new DEDataFragmentDataFile(false, path, QFileInfo(path), Name, "slt1_adr1",
                                                    "Gauge 1", Day, Day + 86399, &source);
        source.addFragment(fragment);
        ASSERT_TRUE(index->addFragment(fragment));
        index->startLoad();
        QElapsedTimer waited;
        waited.start();
        // No event loop runs here, so the index advances only through these calls, for at most a
        // minute.
        while (!index->isReady() && waited.elapsed() < 60000)
            index->stateTimer();
        ASSERT_TRUE(index->isReady());

        const qint64 dataBytes = QFileInfo(path).size();
        const qint64 summaryBytes = QFileInfo(index->summaryFileName()).size();
        // Multiplying the summary size avoids the rounding that dividing the data size by four
        // would bring.
        EXPECT_LE(summaryBytes * 4, dataBytes)
            << summaryBytes << " summary bytes for " << dataBytes << " of data";

        const DEStoredSummary *stored = fragment->storedSummary();
        ASSERT_NE(stored, nullptr);
        DEDataSet all;
        all.setMnemonics(fragment->mnemonics(), true);
        // The range covers every possible 32-bit time, so the reference holds all samples of the
        // file.
        ASSERT_TRUE(fragment->loadData(0, 0xFFFFFFFFu, all));
        for (const DEDataSeries &series : std::as_const(all.series)) {
            const auto levels = stored->series.value(series.mnemonic).levels;
            // A day of 30 s samples keeps buckets; an hour's or a few hundred samples need none.
            if (series.points.size() >= 2 * DESummaryFile::MinimumBucketSamples) {
                ASSERT_FALSE(levels.isEmpty()) << qPrintable(series.mnemonic);
                // A bucket of level n spans 2^n seconds. With samples 30 s apart, level 4 (16 s)
                // would fail this and level 5 (32 s) is the finest that passes.
                EXPECT_GE(double(quint64(1) << levels.first().level), double(c.spacing));
            }
            for (const DEStoredSummary::Level &level : levels) {
                // On average a bucket must stand for at least the minimum number of samples. A day
                // at 1 s in 64 s buckets gives 1350 buckets of 64 samples.
                EXPECT_LE(qint64(level.buckets) * DESummaryFile::MinimumBucketSamples, series.points.size());
                DESummarySeries read;
                ASSERT_TRUE(DESummaryFile::readLevel(*stored, level, read));
                // Columns as wide as the buckets: each one's plain minimum and maximum.
                const std::map<qint64, Column> plain =
                    plainColumns(series.points, 0, 0xFFFFFFFFu, 0, quint32(1) << level.level);
                // Both sides list only intervals that hold samples, in time order. Their sizes
                // must agree before the loop below walks them in step, or the iterator could run
                // past the end of the map.
                ASSERT_EQ(size_t(read.buckets.size()), plain.size()) << qPrintable(series.mnemonic);
                auto p = plain.begin();
                for (const DESummaryBucket &b : std::as_const(read.buckets)) {
                    EXPECT_EQ(b.firstTime, p->second.firstTime);
                    EXPECT_EQ(b.firstValue, p->second.first);
                    EXPECT_EQ(b.minimum, p->second.minimum);
                    EXPECT_EQ(b.maximum, p->second.maximum);
                    ++p;
                }
            }
        }
        // A frame whose columns take two of the finest kept buckets answers from them, as the
        // plain min/max per column.
        const auto levels = stored->series.value(Name + ":Calc:Pressure").levels;
        if (levels.isEmpty())
            continue;
        // Columns on the buckets' bounds (aligned to 1970, as the buckets are).
        const quint32 columnSeconds = quint32(2) << levels.first().level;
        // Rounds down to a column bound. For level 6 the columns are 128 s wide, and a midnight is
        // already a multiple of 128.
        const quint32 start = Day / columnSeconds * columnSeconds;
        // Adds the column that contains the end of the data, so a partly filled last column is
        // included whole. With 128 s columns and a full day from midnight, 675 columns hold the
        // data and the end falls at second 86527, one empty column further.
        const quint32 end =
            start + (Day + c.span - start) / columnSeconds * columnSeconds + columnSeconds - 1;
        DEFrameRequest request;
        request.generation = 1;
        const QString pressure = Name + ":Calc:Pressure";
        source.sortFragments();
        // The range and the statistics window have the same bounds. The scale is in columns per
        // second, so 128 s columns give 1/128.
        source.planFrame({pressure}, start, end, start, end, start, 1.0 / columnSeconds, request);
        const DEFrameAnswer answer = DEFrameBuilder().build(request);
        // The width is 0 when a frame is read from samples, so this also proves that the stored
        // buckets were used.
        EXPECT_EQ(answer.bucketSeconds, quint32(1) << levels.first().level);
        const DEDataSeries *samples = all.find(pressure);
        ASSERT_NE(samples, nullptr);
        ASSERT_EQ(answer.data.series.size(), 1);
        expectColumns(answer.data.series[0].points,
                      plainColumns(samples->points, start, end, start, columnSeconds));
    }
}

} // namespace
