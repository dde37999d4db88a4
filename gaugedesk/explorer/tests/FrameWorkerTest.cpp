// Frames read off the GUI thread: the answer of the frame builder equals a plain minimum and
// maximum per pixel column over the samples, from samples and from stored buckets at several
// levels, with exact window statistics; a stored level is read by range; a damaged summary
// falls back to the samples; only the newest request is built and delivered, and a worker
// stops cleanly with its request running and its source gone.
#include "DEFrameBuilder.h"
#include "DEFrameWorker.h"
#include "DESummaryReader.h"
#include "SummaryJobFixture.h"

#include <gtest/gtest.h>

// The ThreadSanitizer build runs the same tests under suite names of its own.
#ifdef FRAME_WORKER_TSAN
#define FrameWorker FrameWorkerTsan
#endif

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace
{

using namespace summaryjob;

// Every sample the fixture wrote for the days, in time order.
QVector<DEDataPoint> samplesOf(const QList<int> &days)
{
    QVector<DEDataPoint> out;
    for (int day : days) {
        const quint32 midnight = Day + quint32(day - 1) * 86400;
        for (quint32 t = midnight; t <= midnight + 86399; ++t)
            out.append({t, level(t)});
    }
    return out;
}

// Waits, with a deadline, until pred holds under the mutex.
template <typename Pred> bool waitFor(std::mutex &mutex, std::condition_variable &changed, Pred pred)
{
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(30), pred);
}

} // namespace

TEST(FrameWorker, AnswerEqualsAPlainMinMaxPerColumnOverTheSamples)
{
    Job job;
    for (int day = 1; day <= 3; ++day)
        ASSERT_TRUE(job.writeDay(day, 0, 86399, 0));
    auto opening = job.open({1, 2, 3});
    const QVector<DEDataPoint> samples = samplesOf({1, 2, 3});

    struct Case {
        quint32 from; // seconds after the first midnight, a whole number of columns
        quint32 columns;
        quint32 columnSeconds;
        quint32 bucketSeconds;    // 0: read as samples
        quint32 cutStart, cutEnd; // the statistics window lies this far inside
    } cases[] = {
        {3600, 1200, 2, 0, 0, 0},            // a few samples per column: read as samples
        {80000, 1000, 8, 0, 17, 3},          // across a midnight, statistics cut by the edges
        {0, 1600, 64, 0, 0, 0},              // one kept bucket a column is too coarse: read as samples
        {0, 1600, 128, 64, 0, 0},            // two: the finest kept buckets (64 samples each)
        {86400 - 6400, 200, 128, 64, 5, 29}, // across a midnight, window edges inside buckets
        {0, 250, 1024, 64, 100, 1000},       // level 6 over the three days
        {384, 15, 16384, 1024, 7, 4000},     // level 10 (columns on 1024 s bounds): 15 columns
    };
    for (const Case &c : cases) {
        const quint32 start = Day + c.from;
        const quint32 end = start + c.columns * c.columnSeconds - 1;
        const quint32 viewStart = start + c.cutStart;
        const quint32 viewEnd = end - c.cutEnd;
        SCOPED_TRACE(testing::Message() << "from " << c.from << ", " << c.columnSeconds << " s per column");
        const DEFrameRequest request =
            requestFor(*opening->source, start, end, viewStart, viewEnd, c.columnSeconds);
        DEFrameBuilder builder;
        const DEFrameAnswer answer = builder.build(request);
        EXPECT_EQ(answer.bucketSeconds, c.bucketSeconds);
        ASSERT_EQ(answer.data.series.size(), 1);
        const QVector<DEDataPoint> &points = answer.data.series[0].points;
        expectColumns(points, plainColumns(samples, start, end, start, c.columnSeconds));
        DEWindowStatistics plainStats;
        for (const DEDataPoint &p : samples)
            if (p.time >= viewStart && p.time <= viewEnd)
                plainStats.add(p.value);
        const DEWindowStatistics stats = answer.statistics.value(Level);
        EXPECT_EQ(stats.count, plainStats.count);
        EXPECT_EQ(stats.minimum, plainStats.minimum);
        EXPECT_EQ(stats.maximum, plainStats.maximum);
        EXPECT_NEAR(stats.mean(), plainStats.mean(), 1e-9 * std::abs(plainStats.mean()));
    }
}

TEST(FrameWorker, AStoredLevelIsReadByRangeAfterItsFirstCheck)
{
    Job job;
    ASSERT_TRUE(job.writeDay(1, 0, 86399, 0));
    auto opening = job.open({1});
    const DEStoredSummary *stored = opening->fragments[0]->storedSummary();
    ASSERT_NE(stored, nullptr);
    // A day at 1 Hz keeps 64 s buckets and coarser.
    const DEStoredSummary::Level *finest = stored->levelFor(Level, DESummaryFile::FinestLevel);
    ASSERT_NE(finest, nullptr);
    ASSERT_EQ(finest->level, 6);
    DESummarySeries whole;
    ASSERT_TRUE(DESummaryFile::readLevel(*stored, *finest, whole));

    DESummaryReader reader;
    QVector<DESummaryBucket> first;
    ASSERT_TRUE(reader.read(*stored, *finest, Day, Day + 86399, first));
    EXPECT_EQ(first.size(), whole.buckets.size());
    const qint64 checked = reader.bytesRead();
    EXPECT_GE(checked, qint64(finest->buckets) * DESummaryFile::BucketSize);

    // An hour in the afternoon: its 57 buckets and a search, not the day's 1350.
    const quint32 from = Day + 50000, to = Day + 53599;
    QVector<DESummaryBucket> hour;
    ASSERT_TRUE(reader.read(*stored, *finest, from, to, hour));
    EXPECT_LT(reader.bytesRead() - checked, 300 * DESummaryFile::BucketSize);
    QVector<DESummaryBucket> expected;
    for (const DESummaryBucket &b : whole.buckets)
        if (b.firstTime >= from && b.firstTime <= to)
            expected.append(b);
    ASSERT_EQ(hour.size(), expected.size());
    for (qsizetype i = 0; i < hour.size(); ++i) {
        EXPECT_EQ(hour[i].firstTime, expected[i].firstTime);
        EXPECT_EQ(hour[i].minimum, expected[i].minimum);
        EXPECT_EQ(hour[i].maximum, expected[i].maximum);
        EXPECT_EQ(hour[i].count, expected[i].count);
    }
}

TEST(FrameWorker, ADamagedSummaryIsToldAndTheFrameComesFromTheSamples)
{
    Job job;
    ASSERT_TRUE(job.writeDay(1, 0, 86399, 0));
    auto opening = job.open({1});
    const DEStoredSummary *stored = opening->fragments[0]->storedSummary();
    ASSERT_NE(stored, nullptr);
    const DEStoredSummary::Level *finest = stored->levelFor(Level, DESummaryFile::FinestLevel);
    // One bucket's minimum changed on disk.
    QFile file(job.summaryPath());
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.seek(stored->recordAt + finest->offset + 100 * DESummaryFile::BucketSize + 8));
    ASSERT_EQ(file.write("\x7f\x7f\x7f\x7f", 4), 4);
    file.close();

    const quint32 start = Day, end = Day + 675 * 128 - 1;
    const DEFrameRequest request = requestFor(*opening->source, start, end, start, end, 128);
    const DEFrameAnswer answer = DEFrameBuilder().build(request);
    EXPECT_EQ(answer.damagedSummaries, QStringList{job.summaryPath()});
    EXPECT_EQ(answer.bucketSeconds, 0u);
    const std::map<qint64, Column> plain = plainColumns(samplesOf({1}), start, end, start, 128);
    ASSERT_EQ(answer.data.series[0].points.size(), qsizetype(plain.size() * 3));
    EXPECT_EQ(answer.data.series[0].points[100 / 2 * 3 + 1].value, plain.at(100 / 2).minimum);

    // The source forgets it: the file goes, and the fragments read their samples.
    opening->source->forgetStoredSummary(job.summaryPath());
    EXPECT_FALSE(QFile::exists(job.summaryPath()));
    EXPECT_EQ(opening->fragments[0]->storedSummary(), nullptr);
}

TEST(FrameWorker, OnlyTheNewestRequestIsBuiltAndDelivered)
{
    Job job;
    ASSERT_TRUE(job.writeDay(1, 0, 86399, 0));
    auto opening = job.open({1});

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<quint64> delivered, started;
    bool released = false;
    DEFrameWorker worker([&](DEFrameAnswer &&answer) {
        std::lock_guard<std::mutex> lock(mutex);
        delivered.push_back(answer.generation);
        changed.notify_all();
    });
    worker.setBeforeBuild([&](quint64 generation, const std::atomic<bool> &) {
        std::unique_lock<std::mutex> lock(mutex);
        started.push_back(generation);
        changed.notify_all();
        changed.wait(lock, [&] { return released; });
    });
    auto post = [&](quint64 generation, quint32 from) {
        DEFrameRequest request =
            requestFor(*opening->source, Day + from, Day + from + 3599, Day + from, Day + from + 3599, 4);
        request.generation = generation;
        worker.post(std::move(request));
    };
    post(1, 0);
    ASSERT_TRUE(waitFor(mutex, changed, [&] { return started.size() == 1; }));
    post(2, 3600); // replaces nothing; stops the running first
    post(3, 7200); // replaces the second before it starts
    {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
    }
    changed.notify_all();
    ASSERT_TRUE(waitFor(mutex, changed, [&] { return delivered.size() == 1; }));
    EXPECT_EQ(delivered, std::vector<quint64>{3});
    EXPECT_EQ(started, (std::vector<quint64>{1, 3}));
    EXPECT_EQ(worker.builtCount(), 1);
    EXPECT_EQ(worker.supersededCount(), 2);
    EXPECT_FALSE(worker.busy());
}

TEST(FrameWorker, TheSameWindowAskedAgainLetsTheRunningFrameFinish)
{
    // New data asks for the window shown again: the frame being read still comes.
    Job job;
    ASSERT_TRUE(job.writeDay(1, 0, 86399, 0));
    auto opening = job.open({1});
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<quint64> delivered;
    bool started = false, released = false;
    DEFrameWorker worker([&](DEFrameAnswer &&answer) {
        std::lock_guard<std::mutex> lock(mutex);
        delivered.push_back(answer.generation);
        changed.notify_all();
    });
    worker.setBeforeBuild([&](quint64, const std::atomic<bool> &) {
        std::unique_lock<std::mutex> lock(mutex);
        started = true;
        changed.notify_all();
        changed.wait(lock, [&] { return released; });
    });
    for (quint64 generation = 1; generation <= 3; ++generation) {
        DEFrameRequest request = requestFor(*opening->source, Day, Day + 3599, Day, Day + 3599, 4);
        request.generation = generation;
        worker.post(std::move(request));
        if (generation == 1) {
            ASSERT_TRUE(waitFor(mutex, changed, [&] { return started; }));
        }
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
    }
    changed.notify_all();
    ASSERT_TRUE(waitFor(mutex, changed, [&] { return delivered.size() == 2; }));
    EXPECT_EQ(delivered, (std::vector<quint64>{1, 3}));
}

TEST(FrameWorker, StopsCleanlyWithItsRequestRunningAndItsSourceGone)
{
    Job job;
    for (int day = 1; day <= 2; ++day)
        ASSERT_TRUE(job.writeDay(day, 0, 86399, 0));
    auto opening = job.open({1, 2});
    std::mutex mutex;
    std::condition_variable changed;
    bool started = false, released = false;
    std::vector<DEFrameAnswer> delivered;
    auto worker = std::make_unique<DEFrameWorker>([&](DEFrameAnswer &&answer) {
        std::lock_guard<std::mutex> lock(mutex);
        delivered.push_back(std::move(answer));
        changed.notify_all();
    });
    worker->setBeforeBuild([&](quint64, const std::atomic<bool> &stop) {
        std::unique_lock<std::mutex> lock(mutex);
        started = true;
        changed.notify_all();
        // Held until released or stopped (the destructor stops it).
        while (!released && !stop)
            changed.wait_for(lock, std::chrono::milliseconds(5));
    });
    worker->post(requestFor(*opening->source, Day, Day + 2 * 86400 - 1, Day, Day + 2 * 86400 - 1, 108));
    ASSERT_TRUE(waitFor(mutex, changed, [&] { return started; }));
    // The source and its fragments go while the request runs: the worker reads its own copies.
    opening.reset();
    {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
    }
    changed.notify_all();
    ASSERT_TRUE(waitFor(mutex, changed, [&] { return delivered.size() == 1; }));
    EXPECT_EQ(delivered[0].data.series[0].points.size(), 1600 * 3);
    EXPECT_EQ(delivered[0].statistics.value(Level).count, 2 * 86400);

    // And destroyed while the next one is held: it returns, and nothing more comes.
    {
        std::lock_guard<std::mutex> lock(mutex);
        started = released = false;
    }
    Job other;
    ASSERT_TRUE(other.writeDay(1, 0, 86399, 0));
    auto second = other.open({1});
    worker->post(requestFor(*second->source, Day, Day + 86399, Day, Day + 86399, 54));
    ASSERT_TRUE(waitFor(mutex, changed, [&] { return started; }));
    worker.reset();
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(delivered.size(), 1u);
}
