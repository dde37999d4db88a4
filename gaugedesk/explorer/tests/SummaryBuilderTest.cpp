// Summary buckets built sample by sample and coarsened level by level, against a plain fold of
// the same samples: the same buckets, bit for bit, for samples in and out of time order, with
// readings that are no readings, and at the widest levels.
#include "DESummary.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace
{

struct Sample {
    quint32 time;
    float value;
};

// One bucket per run of samples in the same 2^level seconds, in the samples' order.
std::vector<DESummaryBucket> plainFold(const std::vector<Sample> &samples, int level)
{
    std::vector<DESummaryBucket> out;
    // The starting value is not a bucket number: bucket 0 is a real one, so the out.empty() test
    // below opens the first bucket whatever current holds.
    quint32 current = 0;
    for (const Sample &s : samples) {
        // Skipped before any bucket is opened, so firstTime and firstValue come from the first
        // real reading, and samples without a reading yield no bucket.
        if (!deIsReading(s.value))
            continue;
        // Shifting a 32-bit value by 32 is undefined in C++, so from level 32 on all times share
        // bucket 0.
        const quint32 bucket = level >= 32 ? 0 : s.time >> level;
        // Only the latest bucket is compared, so a return to an earlier one opens another. At
        // level 4 the times 50, 20, 21, 60, 10, 10, 0xFFFFFFFF, 0 have the keys 3, 1, 1, 3, 0, 0,
        // 0x0FFFFFFF, 0 and make six buckets.
        if (out.empty() || bucket != current) {
            DESummaryBucket b;
            b.firstTime = s.time;
            b.firstValue = b.minimum = b.maximum = s.value;
            out.push_back(b);
            current = bucket;
        }
        // Taken after push_back, which may move the elements. The sample that opens a bucket is
        // summed and counted here too.
        DESummaryBucket &b = out.back();
        b.minimum = std::min(b.minimum, s.value);
        b.maximum = std::max(b.maximum, s.value);
        b.sum += double(s.value);
        ++b.count;
    }
    return out;
}

// The same buckets folded from finer ones.
std::vector<DESummaryBucket> plainCoarsen(const QVector<DESummaryBucket> &finer, int level)
{
    std::vector<DESummaryBucket> out;
    quint32 current = 0;
    for (const DESummaryBucket &b : finer) {
        // The first time stands for the whole finer bucket: widths are powers of two, so a finer
        // bucket lies entirely within one coarser bucket.
        const quint32 bucket = level >= 32 ? 0 : b.firstTime >> level;
        if (out.empty() || bucket != current) {
            out.push_back(b);
            current = bucket;
            continue;
        }
        DESummaryBucket &into = out.back();
        into.minimum = std::min(into.minimum, b.minimum);
        into.maximum = std::max(into.maximum, b.maximum);
        // Adds subtotals, which can round differently from adding sample by sample; bitwise checks
        // of coarsened sums therefore need this fold, not plainFold.
        into.sum += b.sum;
        into.count += b.count;
    }
    return out;
}

bool sameBits(double a, double b)
{
    // Unlike ==, this tells -0.0 from 0.0. Float arguments widen to double with their sign kept.
    return std::memcmp(&a, &b, sizeof a) == 0;
}

void expectSame(const QVector<DESummaryBucket> &made, const std::vector<DESummaryBucket> &plain,
                const std::string &what)
{
    // A fatal failure leaves only this function, before the loop can index past the shorter list;
    // callers need ASSERT_NO_FATAL_FAILURE to stop as well.
    ASSERT_EQ(size_t(made.size()), plain.size()) << what;
    for (size_t i = 0; i < plain.size(); ++i) {
        const DESummaryBucket &m = made[qsizetype(i)];
        const DESummaryBucket &p = plain[i];
        EXPECT_EQ(m.firstTime, p.firstTime) << what << " bucket " << i;
        EXPECT_TRUE(sameBits(m.firstValue, p.firstValue)) << what << " bucket " << i;
        EXPECT_EQ(m.minimum, p.minimum) << what << " bucket " << i;
        EXPECT_EQ(m.maximum, p.maximum) << what << " bucket " << i;
        EXPECT_EQ(m.count, p.count) << what << " bucket " << i;
        EXPECT_TRUE(sameBits(m.sum, p.sum)) << what << " bucket " << i << ": " << m.sum << " vs " << p.sum;
    }
}

} // namespace

TEST(SummaryBuilder, BucketsAndCoarserLevelsEqualAPlainFold)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<Sample> day;
    // The start is a multiple of 256 but not of 512, so at level 9 the day begins with half a
    // bucket: 256 samples, then 168 full buckets, then 128 samples.
    for (quint32 t = 0; t < 86400; t += 1)
        day.push_back({1577836800u + t, float(std::sin(t / 900.0) * 100.0 + (t % 7))});
    std::vector<Sample> holes = day;
    // The step of 13 is odd, so i alternates between even and odd and both kinds occur: NaN at 0,
    // -999 at 13, NaN at 26.
    for (size_t i = 0; i < holes.size(); i += 13)
        holes[i].value = i % 2 ? -999.0f : nan;
    const struct {
        const char *what;
        std::vector<Sample> samples;
    } cases[] = {
        {"no samples", {}},
        {"one sample", {{100, 1.5f}}},
        {"only no-readings", {{1, -999.0f}, {2, nan}, {3, inf}, {4, -inf}}},
        {"a day at 1 Hz", day},
        {"a day with no-readings", holes},
        {"negative zero", {{16, -0.0f}, {17, -0.0f}, {40, -0.0f}}},
        {"out of time order",
         {{50, 1}, {20, 2}, {21, 3}, {60, 4}, {10, 5}, {10, 6}, {0xFFFFFFFFu, 7}, {0, 8}}},
        {"the ends of time", {{0, 1}, {1, 2}, {0x7FFFFFFFu, 3}, {0x80000000u, 4}, {0xFFFFFFFFu, 5}}},
    };
    for (const auto &c : cases) {
        // Level 31 splits the time range in two at 0x80000000, and level 32 makes it one bucket.
        for (int level : {0, 4, 9, 31, 32}) {
            const std::string what = std::string(c.what) + " at level " + std::to_string(level);
            DESummaryBuilder builder(level);
            // Three is far below the 5400 buckets of the full day at level 4, so the reserved size
            // must not act as a limit.
            builder.reserve(level == 4 ? 3 : 0);
            for (const Sample &s : c.samples)
                builder.add(s.time, s.value);
            const DESummarySeries made = builder.finish();
            EXPECT_EQ(made.level, level) << what;
            ASSERT_NO_FATAL_FAILURE(expectSame(made.buckets, plainFold(c.samples, level), what));
            // A builder starts over after finish.
            for (const Sample &s : c.samples)
                builder.add(s.time, s.value);
            ASSERT_NO_FATAL_FAILURE(
                expectSame(builder.finish().buckets, plainFold(c.samples, level), what + ", again"));
            for (int coarser : {level + 1, level + 5, 31, 32}) {
                const DESummarySeries folded = made.coarsened(coarser);
                // Coarsening never refines: asking a level 32 series for 31 leaves it at 32 with
                // its buckets unchanged.
                EXPECT_EQ(folded.level, std::max(level, coarser)) << what;
                ASSERT_NO_FATAL_FAILURE(
                    expectSame(folded.buckets,
                               coarser <= level
                                   ? std::vector<DESummaryBucket>(made.buckets.cbegin(), made.buckets.cend())
                                   : plainCoarsen(made.buckets, coarser),
                               what + " coarsened to " + std::to_string(coarser)));
            }
            // The pyramid goes on to a level of one bucket, each level from the one below it.
            const QVector<DESummarySeries> levels = made.pyramid();
            ASSERT_FALSE(levels.isEmpty()) << what;
            for (qsizetype i = 1; i < levels.size(); ++i)
                ASSERT_NO_FATAL_FAILURE(
                    expectSame(levels[i].buckets, plainCoarsen(levels[i - 1].buckets, levels[i].level),
                               what + " pyramid level " + std::to_string(levels[i].level)));
            // One bucket cannot be demanded at level 31: times on both sides of 0x80000000 still
            // leave two there, and the unordered case leaves three.
            EXPECT_TRUE(levels.last().buckets.size() <= 1 || levels.last().level >= 31) << what;
        }
    }
}
