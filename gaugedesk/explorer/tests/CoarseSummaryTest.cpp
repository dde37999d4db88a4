// The coarse levels merged across a source's files: over spans at every merged level the frame
// equals a plain minimum and maximum per pixel column over the samples, with exact window
// statistics, and equals the frame read file by file; a damaged level leaves its file to its
// samples; the merged levels are made anew when a file's plan changes, leave out a file not
// handed over yet, are charged to the cache budget while they live, and are not built past their
// limit.
#include "DECacheBudget.h"
#include "DECoarseSummary.h"
#include "DEFrameBuilder.h"
#include "SummaryJobFixture.h"

#include <gtest/gtest.h>

namespace
{

using namespace summaryjob;

// Eight days; the fifth leaves a sample out every 7 s, the seventh holds only its morning.
const QList<int> Days{1, 2, 3, 4, 5, 6, 7, 8};
constexpr quint32 Hole5 = 7;
constexpr quint32 MorningEnd = 43199;

bool writeDays(Job &job)
{
    for (int day : Days)
        if (!job.writeDay(day, 0, day == 7 ? MorningEnd : 86399, day == 5 ? Hole5 : 0))
            return false;
    return true;
}

QVector<DEDataPoint> allSamples()
{
    QVector<DEDataPoint> out;
    for (int day : Days) {
        const quint32 midnight = Day + quint32(day - 1) * 86400;
        for (quint32 t = midnight; t <= midnight + (day == 7 ? MorningEnd : 86399); ++t)
            if (day != 5 || t % Hole5 != 0)
                out.append({t, level(t)});
    }
    return out;
}

DEWindowStatistics plainStatistics(const QVector<DEDataPoint> &samples, quint32 from, quint32 to)
{
    DEWindowStatistics stats;
    for (const DEDataPoint &p : samples)
        if (p.time >= from && p.time <= to)
            stats.add(p.value);
    return stats;
}

// The first time at or after t on a bound of 2^level s.
quint32 alignedUp(quint32 t, int level)
{
    const quint32 width = quint32(1) << level;
    return (t + width - 1) / width * width;
}

void expectPlain(const DEFrameAnswer &answer, const QVector<DEDataPoint> &samples, quint32 start, quint32 end,
                 quint32 viewStart, quint32 viewEnd, quint32 columnSeconds)
{
    ASSERT_EQ(answer.data.series.size(), 1);
    expectColumns(answer.data.series[0].points, plainColumns(samples, start, end, start, columnSeconds));
    const DEWindowStatistics expected = plainStatistics(samples, viewStart, viewEnd);
    const DEWindowStatistics stats = answer.statistics.value(Level);
    EXPECT_EQ(stats.count, expected.count);
    EXPECT_EQ(stats.minimum, expected.minimum);
    EXPECT_EQ(stats.maximum, expected.maximum);
    EXPECT_NEAR(stats.mean(), expected.mean(), 1e-9 * std::abs(expected.mean()));
}

} // namespace

TEST(CoarseSummary, MergedLevelsAnswerAsAPlainMinMaxOverTheSamplesAtEverySpan)
{
    Job job;
    ASSERT_TRUE(writeDays(job));
    auto opening = job.open(Days);
    const QVector<DEDataPoint> samples = allSamples();

    struct Case {
        int level;     // of the columns: a column is 16 buckets of it
        int merged;    // the merged level read
        quint32 after; // the first column starts on the first bound of the level this far after the first
                       // midnight
        quint32 columns;
        quint32 cutStart, cutEnd; // the statistics window lies this far inside
    } cases[] = {
        {9, 9, 0, 80, 7, 4000},            // the eight days in 80 columns, edges inside buckets
        {10, 10, 3 * 86400, 10, 0, 0},     // two days in the middle, files on both sides
        {11, 10, 0, 20, 100, 100},         // over the day with holes and the short day
        {12, 12, 0, 10, 0, 0},             // whole buckets only
        {13, 12, 86400, 4, 5000, 3},       // from the second day
        {14, 14, 0, 2, 86400, 86400 + 17}, // two columns of three days, a day cut at each end
        {16, 16, 0, 1, 1, 1},              // the coarsest merged level: one column over all
    };
    for (const Case &c : cases) {
        const quint32 columnSeconds = quint32(16) << c.level;
        const quint32 start = alignedUp(Day + c.after, c.level);
        const quint32 end = start + c.columns * columnSeconds - 1;
        const quint32 viewStart = start + c.cutStart;
        const quint32 viewEnd = end - c.cutEnd;
        SCOPED_TRACE(testing::Message() << "level " << c.level << " from " << start - Day << " s");
        DEFrameRequest request = requestFor(*opening->source, start, end, viewStart, viewEnd, columnSeconds);
        ASSERT_TRUE(request.coarse);
        DEFrameBuilder merged;
        const DEFrameAnswer answer = merged.build(request);
        EXPECT_EQ(answer.bucketSeconds, quint32(1) << c.merged);
        EXPECT_TRUE(answer.damagedSummaries.isEmpty());
        expectPlain(answer, samples, start, end, viewStart, viewEnd, columnSeconds);
        EXPECT_GT(request.coarse->bytes(), 0);

        // File by file, the same answer.
        request.coarse.reset();
        const DEFrameAnswer byFile = DEFrameBuilder().build(request);
        expectPlain(byFile, samples, start, end, viewStart, viewEnd, columnSeconds);
    }
}

TEST(CoarseSummary, ADamagedLevelLeavesItsFileToItsSamples)
{
    Job job;
    ASSERT_TRUE(writeDays(job));
    auto opening = job.open(Days);
    const DEStoredSummary *stored = opening->fragments[2]->storedSummary();
    ASSERT_NE(stored, nullptr);
    const DEStoredSummary::Level *level12 = stored->levelFor(Level, 12);
    ASSERT_NE(level12, nullptr);
    ASSERT_EQ(level12->level, 12);
    // One bucket's maximum of the third day changed on disk.
    QFile file(job.summaryPath());
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.seek(stored->recordAt + level12->offset + 3 * DESummaryFile::BucketSize + 12));
    ASSERT_EQ(file.write("\x7f\x7f\x7f\x7f", 4), 4);
    file.close();

    const quint32 columnSeconds = 16 << 12;
    const quint32 start = alignedUp(Day, 12), end = start + 10 * columnSeconds - 1;
    const DEFrameRequest request = requestFor(*opening->source, start, end, start, end, columnSeconds);
    const DEFrameAnswer answer = DEFrameBuilder().build(request);
    EXPECT_EQ(answer.damagedSummaries, QStringList{job.summaryPath()});
    expectPlain(answer, allSamples(), start, end, start, end, columnSeconds);
    QStringList damaged;
    const auto series = request.coarse->series(Level, nullptr, damaged);
    ASSERT_TRUE(series);
    const int third = request.coarse->indexOf(opening->fragments[2]->filePlan().get());
    const int fourth = request.coarse->indexOf(opening->fragments[3]->filePlan().get());
    ASSERT_GE(third, 0);
    ASSERT_GE(fourth, 0);
    EXPECT_FALSE(series->includes(size_t(third), 12));
    EXPECT_TRUE(series->includes(size_t(fourth), 12));
}

TEST(CoarseSummary, AFileOfSparseSamplesIsMergedIntoTheCoarserLevelsOnly)
{
    // Days 3 and 6 hold a sample every 30 s: they keep no level finer than 2^11 s.
    Job job;
    QVector<DEDataPoint> samples;
    for (int day : Days) {
        const quint32 midnight = Day + quint32(day - 1) * 86400;
        const QList<quint32> times =
            gdffixture::every(midnight, midnight + 86399, day == 3 || day == 6 ? 30 : 1);
        ASSERT_TRUE(gdffixture::write(job.path(dayFile(day)), midnight - 1, "Calc", 5, {{"Level", 6, 4}},
                                      times, [](quint32 t, char *p) { gdffixture::putFloat(p, level(t)); }));
        for (quint32 t : times)
            samples.append({t, level(t)});
    }
    auto opening = job.open(Days);
    std::shared_ptr<DECoarseSummary> coarse;
    for (int merged : {9, 10, 12, 14}) {
        SCOPED_TRACE(testing::Message() << "merged level " << merged);
        const quint32 columnSeconds = 16u << merged;
        const quint32 start = alignedUp(Day, merged + 4);
        const quint32 columns = (Day + 8 * 86400 - start) / columnSeconds;
        ASSERT_GE(columns, 1u);
        const quint32 end = start + columns * columnSeconds - 1;
        const DEFrameRequest request =
            requestFor(*opening->source, start, end, start + 333, end - 777, columnSeconds);
        ASSERT_TRUE(request.coarse);
        expectPlain(DEFrameBuilder().build(request), samples, start, end, start + 333, end - 777,
                    columnSeconds);
        coarse = request.coarse;
    }
    QStringList damaged;
    const auto series = coarse->series(Level, nullptr, damaged);
    ASSERT_TRUE(series);
    const int dense = coarse->indexOf(opening->fragments[1]->filePlan().get());
    const int sparse = coarse->indexOf(opening->fragments[2]->filePlan().get());
    ASSERT_GE(dense, 0);
    ASSERT_GE(sparse, 0);
    EXPECT_TRUE(series->includes(size_t(dense), 9));
    EXPECT_FALSE(series->includes(size_t(sparse), 10));
    EXPECT_TRUE(series->includes(size_t(sparse), 12));
    EXPECT_TRUE(damaged.isEmpty());
}

TEST(CoarseSummary, MergedLevelsFollowTheFilesAndAreChargedWhileTheyLive)
{
    Job job;
    ASSERT_TRUE(writeDays(job));
    auto opening = job.open(Days);
    DECacheBudget &budget = DECacheBudget::instance();
    const qint64 before = budget.usedBytes();

    const quint32 columnSeconds = 16 << 10;
    const quint32 start = alignedUp(Day, 10), end = start + 40 * columnSeconds - 1;
    const DEFrameRequest request = requestFor(*opening->source, start, end, start, end, columnSeconds);
    DEFrameBuilder().build(request);
    const std::shared_ptr<DECoarseSummary> coarse = opening->source->coarseSummary();
    EXPECT_EQ(coarse, request.coarse);
    ASSERT_GT(coarse->bytes(), 0);
    EXPECT_EQ(budget.usedBytes() - before, coarse->bytes());

    // A file whose summaries are forgotten has a plan of its own now: the levels are made anew.
    opening->source->forgetStoredSummary(job.summaryPath());
    const std::shared_ptr<DECoarseSummary> fresh = opening->source->coarseSummary();
    ASSERT_TRUE(fresh);
    EXPECT_NE(fresh, coarse);
    EXPECT_EQ(fresh->indexOf(request.files.first().get()), -1);
    EXPECT_EQ(budget.usedBytes() - before, fresh->bytes());

    opening->source.reset();
    EXPECT_EQ(budget.usedBytes(), before);
}

TEST(CoarseSummary, AFileNotHandedOverYetStaysOutOfTheMergedLevelsAndTheFrameIsUnchanged)
{
    Job job;
    ASSERT_TRUE(writeDays(job));
    ASSERT_TRUE(job.writeDay(9, 0, 86399, 0));
    auto opening = job.open(Days);
    // The ninth day is in the source, but its index has not handed it over: it provides nothing.
    const QString path = job.path(dayFile(9));
    const quint32 ninth = Day + 8 * 86400;
    auto *waiting = new DEDataFragmentDataFile(false, path, QFileInfo(path), Name, "slt1_adr1", "Gauge 1",
                                               ninth, ninth + 86399, opening->source.get());
    opening->source->addFragment(waiting);
    opening->source->sortFragments();
    ASSERT_TRUE(waiting->mnemonics().isEmpty());

    const quint32 columnSeconds = 16 << 10;
    const quint32 start = alignedUp(Day, 10), end = start + 40 * columnSeconds - 1;
    const DEFrameRequest first = requestFor(*opening->source, start, end, start, end, columnSeconds);
    ASSERT_TRUE(first.coarse);
    EXPECT_EQ(first.coarse->plans().size(), Days.size());
    EXPECT_EQ(first.coarse->indexOf(waiting->filePlan().get()), -1);
    expectPlain(DEFrameBuilder().build(first), allSamples(), start, end, start, end, columnSeconds);
    // The next frame keeps the same merged levels.
    const DEFrameRequest second = requestFor(*opening->source, start, end, start, end, columnSeconds);
    EXPECT_EQ(second.coarse, first.coarse);
}

TEST(CoarseSummary, LevelsPastTheLimitAreNotBuiltAndTheFrameReadsTheFiles)
{
    Job job;
    ASSERT_TRUE(writeDays(job));
    auto opening = job.open(Days);
    const quint32 columnSeconds = 16 << 11;
    const quint32 start = alignedUp(Day, 11), end = start + 20 * columnSeconds - 1;
    DEFrameRequest request = requestFor(*opening->source, start, end, start + 9, end - 9, columnSeconds);
    request.coarse = std::make_shared<DECoarseSummary>(request.coarse->plans(), 1000);
    const DEFrameAnswer answer = DEFrameBuilder().build(request);
    QStringList damaged;
    EXPECT_FALSE(request.coarse->series(Level, nullptr, damaged));
    EXPECT_EQ(request.coarse->bytes(), 0);
    expectPlain(answer, allSamples(), start, end, start + 9, end - 9, columnSeconds);
}
