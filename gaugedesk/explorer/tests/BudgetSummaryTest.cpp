// The one budget and the summaries: eviction of the least recently used, summarised answers
// whose column extremes equal the full samples', and exact window statistics.
#include "DECacheBudget.h"
#include "DEDataSource.h"
#include "MemoryFragment.h"

#include <QtCore/QtMath>

#include <gtest/gtest.h>

#include <map>

namespace
{

// Checks how a data source answers when the process-wide cache budget is ample or tight. day()
// fills fragments with generated samples and adds them to a source, BudgetScope sets the budget
// for the length of a scope, and the tests compare the source's answers with figures worked out
// from the raw samples. In the first test the same request is made twice, so the budget alone
// decides between samples and summary buckets.
class PlainSource : public DEDataSource
{
public:
    bool reloadFragment(DEDataFragment *) override { return false; }
};

// The budget outlives a test, so the old value must be put back; the destructor does so even when
// an ASSERT returns early. The member is initialised before the constructor body changes the
// budget, so it holds the old value.
struct BudgetScope {
    explicit BudgetScope(qint64 bytes) : was(DECacheBudget::instance().budgetBytes())
    {
        DECacheBudget::instance().setBudgetBytes(bytes);
    }
    ~BudgetScope() { DECacheBudget::instance().setBudgetBytes(was); }
    qint64 was;
};

// A day of 1 Hz samples: a drifting wave with spikes.
MemoryFragment *day(PlainSource &source, quint32 start)
{
    // The fragment's end is inclusive, hence 86,399 here against 86,400 samples in the loop.
    auto *f = new MemoryFragment(nullptr, "G", start, start + 86399);
    for (quint32 t = start; t < start + 86400; ++t) {
        float v = float(100.0 + 10.0 * std::sin(double(t) / 3000.0) + double(t % 97) * 0.01);
        // A spike lifts a value to about 140 or more while the others stay below 111, so a limit
        // of 120 separates them.
        if (t % 7919 == 0)
            v += 50.0f;
        f->add("Calc:Pressure", t, v);
    }
    source.addFragment(f);
    return f;
}

// Smallest and largest value per pixel column of a set's first series.
std::map<int, std::pair<float, float>> columns(const DEDataSet &set, quint32 start, double secondsPerColumn)
{
    std::map<int, std::pair<float, float>> out;
    for (const DEDataPoint &p : set.series[0].points) {
        // Times are unsigned: an earlier one would wrap to a huge offset in the subtraction below.
        if (p.time < start)
            continue;
        const int column = int((p.time - start) / secondsPerColumn);
        auto found = out.find(column);
        if (found == out.end())
            out[column] = {p.value, p.value};
        else
            found->second = {std::min(found->second.first, p.value), std::max(found->second.second, p.value)};
    }
    return out;
}

// A multiple of 86,400, so both the days and the 16 s buckets begin exactly here.
constexpr quint32 T0 = 1764547200;

TEST(BudgetSummary, SummarisedAnswerHasTheFullColumnsExtremesButNearColumnEdges)
{
    PlainSource source;
    for (int d = 0; d < 4; ++d)
        day(source, T0 + quint32(d) * 86400);
    source.sortFragments();
    const QStringList names{"G:Calc:Pressure"};
    const quint32 end = T0 + 4 * 86400 - 1;
    const double perColumn = 4 * 86400 / 800.0; // 432 s: buckets of 16 s

    DEDataSet full;
    {
        BudgetScope big(qint64(256) << 20);
        ASSERT_TRUE(source.getDataForRange(names, T0, end, full, perColumn));
        EXPECT_EQ(full.bucketSeconds, 0u);
        EXPECT_EQ(full.series[0].points.size(), 4 * 86400);
    }
    DEDataSet summarised;
    {
        // The four day caches take 4 × 691,200 = 2,764,800 bytes; a full answer of the same size
        // on top would pass 4 MiB.
        BudgetScope small(qint64(4) << 20);
        ASSERT_TRUE(source.getDataForRange(names, T0, end, summarised, perColumn));
        EXPECT_EQ(summarised.bucketSeconds, 16u);
        // At most three points for each of the 21,600 buckets, 64,800 in all.
        EXPECT_LE(summarised.series[0].points.size(), 3 * 4 * 86400 / 16);
        EXPECT_LE(DECacheBudget::instance().usedBytes(), qint64(4) << 20);
    }
    const auto a = columns(full, T0, perColumn);
    const auto b = columns(summarised, T0, perColumn);
    ASSERT_EQ(a.size(), b.size());
    int differing = 0;
    for (const auto &[column, range] : a) {
        if (b.at(column) != range) {
            // Only a bucket that straddles a column edge may put an extreme in the next column.
            ++differing;
        }
    }
    // 345,600 s in columns of 432 s make 800 columns, so fewer than 80 may differ.
    EXPECT_LT(differing, int(a.size()) / 10);

    // Statistics stay exact.
    source.updateRanges(summarised, T0 + 1000, end - 1000);
    // 1000 s is 62.5 buckets, so the window cuts through buckets and whole ones alone could not
    // give these figures.
    DEMnemonicInfo exact;
    exact.updateRange(full.series[0].points, T0 + 1000, end - 1000);
    const DEMnemonicInfo &info = source.mnemonicInfo("G:Calc:Pressure");
    EXPECT_DOUBLE_EQ(info.minimum, exact.minimum);
    EXPECT_DOUBLE_EQ(info.maximum, exact.maximum);
    EXPECT_NEAR(info.mean, exact.mean, 1e-9 * std::abs(exact.mean));
}

TEST(BudgetSummary, RangeCheckedStatisticsLeaveInvalidValuesOut)
{
    BudgetScope small(qint64(1) << 20);
    PlainSource source;
    MemoryFragment *f = day(source, T0);
    DEDataSet set;
    source.getDataForRange({"G:Calc:Pressure"}, T0, T0 + 86399, set, 86400 / 100.0);
    ASSERT_NE(f->summary("G:Calc:Pressure"), nullptr);
    DEWindowStatistics stats;
    ASSERT_TRUE(source.windowStatistics("G:Calc:Pressure", T0 + 17, T0 + 80000, stats, true, 0.0, 120.0));
    DEWindowStatistics expected;
    // Only the upper limit needs testing here: the generated values stay near 90 or above, far
    // from the lower limit of 0.
    for (const DEDataPoint &p : f->samples["G:Calc:Pressure"])
        if (p.time >= T0 + 17 && p.time <= T0 + 80000 && p.value <= 120.0f)
            expected.add(p.value);
    EXPECT_EQ(stats.count, expected.count);
    EXPECT_DOUBLE_EQ(stats.maximum, expected.maximum);
    EXPECT_DOUBLE_EQ(stats.minimum, expected.minimum);
    EXPECT_NEAR(stats.sum, expected.sum, 1e-6 * expected.sum);
}

TEST(BudgetSummary, LeastRecentlyUsedCachesGoFirstAndTheRequestsOwnStay)
{
    BudgetScope small(qint64(2) << 20); // 262,144 samples
    PlainSource source;
    QVector<MemoryFragment *> days;
    for (int d = 0; d < 4; ++d)
        days.append(day(source, T0 + quint32(d) * 86400));
    const QStringList names{"G:Calc:Pressure"};
    for (int d = 0; d < 4; ++d) {
        DEDataSet set;
        source.getDataForRange(names, T0 + quint32(d) * 86400, T0 + quint32(d) * 86400 + 86399, set);
        EXPECT_FALSE(days[d]->cache().series.isEmpty()) << d;
        set.clear();
        source.getDataForRange(names, 0, 0, set); // the answer's samples leave the budget
    }
    // Each day's cache is 691,200 bytes: three fit, the oldest went.
    EXPECT_TRUE(days[0]->cache().series.isEmpty());
    EXPECT_FALSE(days[3]->cache().series.isEmpty());
    EXPECT_LE(DECacheBudget::instance().usedBytes(), DECacheBudget::instance().budgetBytes());
    days[1]->loads.clear();
    DEDataSet again;
    source.getDataForRange(names, T0 + 86400 + 10, T0 + 86400 + 20, again);
    // Both ends are inclusive, so seconds 10 to 20 give 11 samples.
    EXPECT_EQ(again.series[0].points.size(), 11);
}

TEST(BudgetSummary, SummaryLevelIsAtMostASixteenthColumn)
{
    // For 98,550 s a sixteenth is about 6,159 s, and the largest power of two within it is 4,096 =
    // 2^12. Narrow columns stay at level 0 and huge ones stop at 31.
    const struct {
        double perColumn;
        int level;
    } cases[] = {{0.5, 0}, {16, 0}, {32, 1}, {98550, 12}, {1e12, 31}};
    for (const auto &c : cases)
        EXPECT_EQ(DEDataSource::summaryLevel(c.perColumn), c.level) << c.perColumn;
}

} // namespace
