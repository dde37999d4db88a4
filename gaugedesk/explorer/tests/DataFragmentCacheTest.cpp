// The fragment's caching read and the sample-set operations.
#include "MemoryFragment.h"

#include <limits>

#include <gtest/gtest.h>

namespace
{

using Range = QPair<quint32, quint32>;

// The caller owns the fragment returned, so the tests wrap it in a unique_ptr at once. Both ends
// are included and each value equals its time: 0 to 1000 gives 1001 points. The fragment's name
// "G" goes in front of the added name, so requests ask for "G:Calc:Pressure".
MemoryFragment *everySecond(quint32 from, quint32 to)
{
    auto *f = new MemoryFragment(nullptr, "G", from, to);
    for (quint32 t = from; t <= to; ++t)
        f->add("Calc:Pressure", t, float(t));
    return f;
}

// A mnemonic the set does not hold gives an empty list, just as a series without points does.
// Where that difference matters, a test must look at the set's series as well.
QVector<quint32> times(const DEDataSet &set, const QString &mnemonic)
{
    QVector<quint32> out;
    if (const DEDataSeries *s = set.find(mnemonic))
        for (const DEDataPoint &p : s->points)
            out.append(p.time);
    return out;
}

// The list a gapless, ordered answer must equal, both ends included. As the loop runs while t <=
// to, the end must stay below the largest quint32.
QVector<quint32> span(quint32 from, quint32 to)
{
    QVector<quint32> out;
    for (quint32 t = from; t <= to; ++t)
        out.append(t);
    return out;
}

struct OverlapCase {
    const char *what;
    Range request;
    QVector<Range> loads; // what the second request reads from the store
    // Compared with the cache's stated start and end and also with the points it holds, so the two
    // cannot drift apart unnoticed.
    Range cacheAfter;
};

class CacheOverlap : public ::testing::TestWithParam<OverlapCase>
{
};

TEST_P(CacheOverlap, ReadsOnlyWhatTheCacheLacksAndAnswersTheWholeRangeInOrder)
{
    const OverlapCase &c = GetParam();
    // The store reaches well past every range requested below, so the fragment's own ends never
    // shorten an answer.
    std::unique_ptr<MemoryFragment> f(everySecond(0, 1000));
    const QStringList names{"G:Calc:Pressure"};
    DEDataSet first;
    first.setMnemonics(names, true);
    ASSERT_TRUE(f->getData(names, 100, 200, first));
    // The first read filled the cache with 100 to 200. Its load is forgotten here so that the list
    // compared below holds the second request's reads alone.
    f->loads.clear();

    DEDataSet out;
    out.setMnemonics(names, true);
    ASSERT_TRUE(f->getData(names, c.request.first, c.request.second, out)) << c.what;
    EXPECT_EQ(f->loads, c.loads) << c.what;
    // The answer is joined from cached and freshly read points. For 150 to 260 the seam lies
    // between 200 and 201: a second read twice, left out or put in the wrong order fails here.
    EXPECT_EQ(times(out, names[0]), span(c.request.first, c.request.second)) << c.what;
    EXPECT_EQ(f->cacheStart(), c.cacheAfter.first) << c.what;
    EXPECT_EQ(f->cacheEnd(), c.cacheAfter.second) << c.what;
    EXPECT_EQ(times(f->cache(), names[0]), span(c.cacheAfter.first, c.cacheAfter.second)) << c.what;
}

// The cache stays one unbroken range. A request for 300 to 400 leaves a gap after 200, so it
// replaces the cache, and 50 to 260 overhangs on both sides and is read whole in one load. With 40
// to 100 the shared second 100 comes from the cache, so only 40 to 99 is read.
INSTANTIATE_TEST_SUITE_P(
    Ranges, CacheOverlap,
    ::testing::Values(OverlapCase{"inside", {120, 180}, {}, {100, 200}},
                      OverlapCase{"same", {100, 200}, {}, {100, 200}},
                      OverlapCase{"extends after", {150, 260}, {{201, 260}}, {100, 260}},
                      OverlapCase{"extends before", {50, 180}, {{50, 99}}, {50, 200}},
                      OverlapCase{"after, no overlap", {300, 400}, {{300, 400}}, {300, 400}},
                      OverlapCase{"past both ends", {50, 260}, {{50, 260}}, {50, 260}},
                      OverlapCase{"before, touching", {40, 100}, {{40, 99}}, {40, 200}}));

TEST(DataFragmentCache, OutsideTheFragmentAnswersFalseAndLeavesTheSetAlone)
{
    std::unique_ptr<MemoryFragment> f(everySecond(100, 200));
    const QStringList names{"G:Calc:Pressure"};
    DEDataSet out;
    out.setMnemonics(names, true);
    // A marker point: a refused request must neither clear the caller's set nor add to it.
    out.series[0].points.append({5, 1.0f});
    // 201 and, below, 99 each miss the fragment's range by a single second.
    EXPECT_FALSE(f->getData(names, 201, 300, out));
    EXPECT_FALSE(f->getData(names, 0, 99, out));
    EXPECT_EQ(out.series[0].points.size(), 1);
    EXPECT_TRUE(f->loads.isEmpty());
}

TEST(DataFragmentCache, WithoutKeepLoadedEveryRequestReadsTheStore)
{
    std::unique_ptr<MemoryFragment> f(everySecond(0, 500));
    f->setKeepLoaded(false);
    const QStringList names{"G:Calc:Pressure"};
    for (int i = 0; i < 2; ++i) {
        DEDataSet out;
        out.setMnemonics(names, true);
        ASSERT_TRUE(f->getData(names, 10, 20, out));
        EXPECT_EQ(times(out, names[0]), span(10, 20));
    }
    // Two equal requests, two loads: nothing of the first was kept for the second.
    EXPECT_EQ(f->loads.size(), 2);
    EXPECT_TRUE(f->cache().series.isEmpty());
}

TEST(DataFragmentCache, ANewMnemonicReloadsAndFewerMnemonicsKeepTheCache)
{
    std::unique_ptr<MemoryFragment> f(everySecond(0, 500));
    for (quint32 t = 0; t <= 500; ++t)
        f->add("Calc:Temperature", t, 1.0f);
    const QStringList one{"G:Calc:Pressure"};
    const QStringList both{"G:Calc:Pressure", "G:Calc:Temperature"};
    DEDataSet out;
    out.setMnemonics(one, true);
    f->getData(one, 100, 200, out);
    out.setMnemonics(both, true);
    f->loads.clear();
    f->getData(both, 150, 160, out);
    // The cached times cover 150 to 160, but not for the temperature, so the requested range is
    // read again, in one load for both names.
    EXPECT_EQ(f->loads, (QVector<Range>{{150, 160}}));
    EXPECT_EQ(times(out, both[1]), span(150, 160));
    f->loads.clear();
    out.setMnemonics(one, true);
    f->getData(one, 152, 158, out);
    EXPECT_TRUE(f->loads.isEmpty());
    // A request for fewer names needs no load, yet the cache is cut down to the names asked for.
    EXPECT_EQ(f->cache().series.size(), 1);
    EXPECT_EQ(times(out, one[0]), span(152, 158));
}

TEST(DataFragmentCache, DiscardFromTruncatesOrEmptiesTheCache)
{
    std::unique_ptr<MemoryFragment> f(everySecond(0, 500));
    const QStringList names{"G:Calc:Pressure"};
    DEDataSet out;
    out.setMnemonics(names, true);
    f->getData(names, 100, 200, out);
    // The given second itself goes too, so the cache then ends at 149. Discarding from the cache's
    // first second leaves nothing, and the series go with the points.
    f->discardFrom(150);
    EXPECT_EQ(f->cacheEnd(), 149u);
    EXPECT_EQ(times(f->cache(), names[0]), span(100, 149));
    f->discardFrom(100);
    EXPECT_TRUE(f->cache().series.isEmpty());
}

TEST(DataSet, CopyRangeOutOfOrderCopiesOnlyInRangePointsInStoredOrder)
{
    DEDataSet source;
    // Time 5 stands between 20 and 30, so copying everything from the first match to the last
    // would take it along. Each point has to be tested by itself.
    source.series.append({"a", {{10, 1}, {20, 2}, {5, 3}, {30, 4}, {40, 5}}});
    DEDataSet target;
    target.setMnemonics({"a", "b"}, true);
    target.copyRange(source, 10, 30);
    EXPECT_EQ(times(target, "a"), (QVector<quint32>{10, 20, 30}));
    EXPECT_TRUE(target.find("b")->points.isEmpty());
}

TEST(DataSet, SetMnemonicsKeepsOrClearsPointsAndSortsByName)
{
    DEDataSet set;
    bool added = false;
    set.setMnemonics({"b", "a"}, false, &added);
    EXPECT_TRUE(added);
    ASSERT_EQ(set.series.size(), 2);
    EXPECT_EQ(set.series[0].mnemonic, "a");
    set.find("b")->points.append({1, 1});
    // Dropping "a" is not an addition, so the flag is set back to false, and the point in "b"
    // survives because clearing was not asked for.
    set.setMnemonics({"b"}, false, &added);
    EXPECT_FALSE(added);
    EXPECT_EQ(set.find("b")->points.size(), 1);
    set.setMnemonics({"b", "B"}, true, &added);
    EXPECT_TRUE(added);
    // Names that differ only in case are two mnemonics, and capitals sort before small letters.
    EXPECT_EQ(set.series[0].mnemonic, "B");
    EXPECT_TRUE(set.find("b")->points.isEmpty());
}

TEST(DataSet, MergeAndTimeRange)
{
    DEDataSet set;
    // Any value but a plausible result will do: a set without points must leave both variables as
    // they were.
    quint32 s = 7;
    quint32 e = 7;
    set.setMnemonics({"a", "b"}, true);
    EXPECT_FALSE(set.timeRange(s, e));
    EXPECT_EQ(s, 7u);
    DEDataSet other;
    other.series.append({"a", {{50, 1}, {60, 1}}});
    other.series.append({"c", {{5, 1}, {90, 1}}});
    // With true, only series the set already has take points, so "c" is passed over. The second
    // merge, with false, adds "c" and appends the points of "a" once more: 2 + 2 = 4, with no
    // check for duplicates.
    set.merge(other, true);
    EXPECT_EQ(set.series.size(), 2);
    set.merge(other, false);
    EXPECT_EQ(set.series.size(), 3);
    EXPECT_EQ(set.find("a")->points.size(), 4);
    ASSERT_TRUE(set.timeRange(s, e));
    EXPECT_EQ(s, 5u);
    EXPECT_EQ(e, 90u);
}

TEST(MnemonicInfo, UpdateRangeOverTheWindowOnly)
{
    DEMnemonicInfo info;
    // Only times 2 and 3 lie in the window, so the values 4 and -2 count and the mean is (4 - 2) /
    // 2 = 1.
    info.updateRange({{1, 100}, {2, 4}, {3, -2}, {9, 50}}, 2, 3);
    EXPECT_TRUE(info.rangeValid);
    EXPECT_DOUBLE_EQ(info.minimum, -2);
    EXPECT_DOUBLE_EQ(info.maximum, 4);
    EXPECT_DOUBLE_EQ(info.mean, 1);
    // No reading (-999) and values that are not finite are not counted.
    info.updateRange({{2, -999},
                      {2, 6},
                      {3, std::numeric_limits<float>::quiet_NaN()},
                      {3, std::numeric_limits<float>::infinity()},
                      {3, 2}},
                     2, 3);
    // Each call starts afresh: the earlier minimum of -2 is gone, and 6 and 2 give a mean of 4.
    EXPECT_DOUBLE_EQ(info.minimum, 2);
    EXPECT_DOUBLE_EQ(info.maximum, 6);
    EXPECT_DOUBLE_EQ(info.mean, 4);
    info.updateRange({{2, -999}}, 2, 3);
    EXPECT_DOUBLE_EQ(info.minimum, 1e300);
    // With no value counted, the limits keep their starting values, minimum above maximum, and the
    // mean is 0 instead of a division by zero.
    info.updateRange({{1, 100}}, 2, 3);
    EXPECT_DOUBLE_EQ(info.minimum, 1e300);
    EXPECT_DOUBLE_EQ(info.maximum, -1e300);
    EXPECT_DOUBLE_EQ(info.mean, 0);
}

} // namespace
