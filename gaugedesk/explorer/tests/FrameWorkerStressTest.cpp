// The frame worker reads its own copies: while it builds frame after frame, this thread re-reads
// the fragments' files, drops their caches and summaries, answers requests of its own and
// reorders the fragments. Run under ThreadSanitizer too (gaugedesk_explorer_tsan_tests).
#include "DEFrameWorker.h"
#include "SummaryJobFixture.h"

#include <gtest/gtest.h>

// The ThreadSanitizer build runs the same tests under suite names of its own.
#ifdef FRAME_WORKER_TSAN
#define FrameWorkerStress FrameWorkerStressTsan
#endif

#include <chrono>
#include <condition_variable>
#include <mutex>

using namespace summaryjob;

TEST(FrameWorkerStress, TheWorkerReadsItsOwnCopiesWhileTheFragmentsChange)
{
    Job job;
    for (int day = 1; day <= 3; ++day)
        ASSERT_TRUE(job.writeDay(day, 0, 86399, 7));
    auto opening = job.open({1, 2, 3});
    DEDataSource &source = *opening->source;

    std::mutex mutex;
    std::condition_variable changed;
    quint64 lastDelivered = 0;
    qint64 lastCount = 0;
    DEFrameWorker worker([&](DEFrameAnswer &&answer) {
        std::lock_guard<std::mutex> lock(mutex);
        lastDelivered = answer.generation;
        lastCount = answer.statistics.value(Level).count;
        changed.notify_all();
    });
    const quint32 spans[] = {3 * 86400, 86400, 3600, 600, 2 * 86400};
    quint64 generation = 0;
    for (int round = 0; round < 40; ++round) {
        const quint32 span = spans[round % 5];
        const quint32 start = Day + quint32(round * 3331) % (3 * 86400 - span + 1);
        DEFrameRequest request;
        request.generation = ++generation;
        source.planFrame({Level}, start, start + span - 1, start, start + span - 1, start, 1600.0 / span,
                         request);
        worker.post(std::move(request));
        // Meanwhile the fragments change under the worker's feet.
        DEDataFragmentDataFile *fragment = opening->fragments[round % 3];
        switch (round % 4) {
        case 0:
            fragment->buildIndexRecord(); // re-reads the file: new time index, fields, no summary
            break;
        case 1:
            fragment->dropCache();
            break;
        case 2: {
            DEDataSet set;
            source.getColumnsForRange({Level}, start, start + span - 1, set, start, 1600.0 / span);
            break;
        }
        default:
            source.sortFragments();
            break;
        }
    }
    // The last request is answered, and whole: every sample of its window (one in 7 left out).
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(
        changed.wait_for(lock, std::chrono::seconds(120), [&] { return lastDelivered == generation; }));
    const quint32 span = spans[39 % 5];
    const quint32 start = Day + quint32(39 * 3331) % (3 * 86400 - span + 1);
    qint64 expected = 0;
    for (quint32 t = start; t < start + span; ++t)
        expected += t % 7 != 0;
    EXPECT_EQ(lastCount, expected);
}
