// The data source: fragments, descriptors and range requests.
#include "DECacheBudget.h"
#include "DEDataSource.h"
#include "DEDeferredRelease.h"
#include "MemoryFragment.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtTest/QSignalSpy>

#include <gtest/gtest.h>

namespace
{

// The explorer's timers need an application object.
class ApplicationEnvironment : public ::testing::Environment
{
public:
    // Runs once before the first test. The arguments are static because QCoreApplication keeps
    // referring to them for as long as it lives, and the check is there because a process may have
    // only one such object.
    void SetUp() override
    {
        static int argc = 1;
        static char name[] = "gaugedesk_explorer_tests";
        static char *argv[] = {name, nullptr};
        if (!QCoreApplication::instance())
            m_app = new QCoreApplication(argc, argv);
    }

private:
    QCoreApplication *m_app = nullptr;
};
// Registered while the file's globals are set up, which is before the tests start to run. The test
// framework takes ownership of the environment, so it must not be deleted here.
const auto *const applicationEnvironment = ::testing::AddGlobalTestEnvironment(new ApplicationEnvironment);

class PlainSource : public DEDataSource
{
public:
    bool reloadFragment(DEDataFragment *) override { return false; }
};

// A point every ten seconds from the start: 0 to 90 gives ten. The source takes over the fragment,
// so the pointer returned is only borrowed and ends with it.
MemoryFragment *fragment(PlainSource &source, const QString &name, quint32 start, quint32 end)
{
    auto *f = new MemoryFragment(nullptr, name, start, end);
    for (quint32 t = start; t <= end; t += 10)
        f->add("Calc:Pressure", t, float(t));
    source.addFragment(f);
    return f;
}

TEST(DataSource, RequestWithoutReachingFragmentsAnswersFalseWithEmptySeries)
{
    PlainSource source;
    const QStringList names{"G:Calc:Pressure", "G:Calc:Temperature"};
    DEDataSet set;
    // The answer is false, yet the set gets a series for each name, so callers may index into it
    // either way.
    EXPECT_FALSE(source.getDataForRange(names, 0, 100, set));
    EXPECT_EQ(set.series.size(), 2);
    fragment(source, "G", 0, 100);
    // 101 is one second past the fragment's end.
    EXPECT_FALSE(source.getDataForRange(names, 101, 200, set));
    ASSERT_EQ(set.series.size(), 2);
    EXPECT_TRUE(set.series[0].points.isEmpty());
}

TEST(DataSource, WalksFromTheFirstReachingFragmentAndStopsPastThirtyTwoDays)
{
    PlainSource source;
    MemoryFragment *before = fragment(source, "G", 0, 90);
    MemoryFragment *a = fragment(source, "G", 100, 190);
    MemoryFragment *b = fragment(source, "G", 200, 290);
    // 2764800 seconds are 32 days, so this fragment starts one second beyond that limit, counted
    // from 290, where both the request and b end.
    const quint32 far = 290 + 2764800 + 1;
    MemoryFragment *c = fragment(source, "G", far, far + 100);
    MemoryFragment *d = fragment(source, "G", far + 200, far + 300);
    source.sortFragments();
    DEDataSet set;
    ASSERT_TRUE(source.getDataForRange({"G:Calc:Pressure"}, 150, 290, set));
    EXPECT_TRUE(before->loads.isEmpty());
    EXPECT_FALSE(a->loads.isEmpty());
    EXPECT_FALSE(b->loads.isEmpty());
    // c is asked (it answers nothing for the range) and ends the walk; d is not reached.
    EXPECT_TRUE(c->loads.isEmpty());
    EXPECT_TRUE(d->loads.isEmpty());
    const DEDataSeries &s = set.series[0];
    // Every ten seconds from 150 to 190 makes 5 points, and from 200 to 290 makes 10.
    ASSERT_EQ(s.points.size(), 15);
    EXPECT_EQ(s.points.first().time, 150u);
    EXPECT_EQ(s.points.last().time, 290u);
}

TEST(DataSource, DescriptorsKeepTheFirstAndUnknownNamesShareOneEmptyDescriptor)
{
    PlainSource source;
    QSignalSpy added(&source, &DEDataSource::mnemonicAdded);
    source.addMnemonic({"x", "first", "Pressure"});
    source.addMnemonic({"x", "second", "Temperature"});
    // The second descriptor for "x" is ignored: it neither announces itself nor replaces the first
    // description.
    EXPECT_EQ(added.count(), 1);
    EXPECT_EQ(source.mnemonicInfo("x").description, "first");
    // Unknown names give a reference to one common object, so anything written through it would
    // show up for every other unknown name.
    DEMnemonicInfo &a = source.mnemonicInfo("nope");
    DEMnemonicInfo &b = source.mnemonicInfo("other");
    EXPECT_EQ(&a, &b);
    EXPECT_TRUE(a.name.isEmpty());
    // Callers may hold on to this reference: a hundred further descriptors must not move the one
    // it refers to.
    DEMnemonicInfo &x = source.mnemonicInfo("x");
    for (int i = 0; i < 100; ++i)
        source.addMnemonic({QString::number(i), {}, {}});
    EXPECT_EQ(&x, &source.mnemonicInfo("x"));
}

TEST(DataSource, RemoveBeforeKeepsEqualEndAndOwnedFragmentsAreDeleted)
{
    PlainSource source;
    // A QPointer turns null when its object is deleted, which is how the test sees what the source
    // did with its fragments.
    QPointer<MemoryFragment> old = fragment(source, "G", 0, 99);
    MemoryFragment lent(nullptr, "L", 0, 50);
    // Not owned: the source may drop this fragment but must not delete it, as it lives on the
    // stack.
    lent.owned = false;
    source.addFragment(&lent);
    QPointer<MemoryFragment> edge = fragment(source, "G", 100, 100);
    // Fragments ending at 99 and 50 go. The one ending at 100 stays, because only an end before
    // the given time counts.
    EXPECT_EQ(source.removeFragmentsBefore(100), 2);
    EXPECT_TRUE(old.isNull());
    EXPECT_FALSE(edge.isNull());
    EXPECT_EQ(lent.source(), nullptr);
    EXPECT_EQ(source.fragments().size(), 1);
}

TEST(DataSource, StartAndEndPassOverEmptyFragments)
{
    struct EmptyFragment : MemoryFragment {
        using MemoryFragment::MemoryFragment;
        bool isEmpty() override { return true; }
    };
    PlainSource source;
    // It carries the times 5 to 10, so a source that failed to pass over it would answer with them
    // instead of 0.
    source.addFragment(new EmptyFragment(nullptr, "E", 5, 10));
    EXPECT_EQ(source.startTime(), 0u);
    EXPECT_EQ(source.endTime(), 0u);
    fragment(source, "G", 20, 30);
    fragment(source, "G", 40, 50);
    source.addFragment(new EmptyFragment(nullptr, "E", 60, 70));
    EXPECT_EQ(source.startTime(), 20u);
    EXPECT_EQ(source.endTime(), 50u);
}

// Spans not indexed merge where they overlap or touch; a span an index covers is cut out of them.
TEST(DataSource, UnindexedSpansMergeAndCoveredOnesAreCutOut)
{
    using Spans = QVector<QPair<quint32, quint32>>;
    // Steps are applied in order, and a covered span cuts only what earlier steps have marked.
    // Both ends belong to the span.
    struct Step {
        quint32 start, end;
        bool covered;
    };
    struct Case {
        const char *what;
        QVector<Step> steps;
        Spans expected;
    } cases[] = {
        {"apart, added out of order", {{50, 60, false}, {10, 20, false}}, {{10, 20}, {50, 60}}},
        {"touching and overlapping merge", {{10, 20, false}, {21, 30, false}, {25, 40, false}}, {{10, 40}}},
        {"one joins two", {{10, 20, false}, {30, 40, false}, {15, 35, false}}, {{10, 40}}},
        {"covered in the middle splits", {{10, 40, false}, {20, 29, true}}, {{10, 19}, {30, 40}}},
        {"covered across two cuts both",
         {{10, 20, false}, {30, 40, false}, {15, 35, true}},
         {{10, 14}, {36, 40}}},
        {"covered whole goes", {{10, 20, false}, {30, 40, false}, {5, 45, true}}, {}},
        {"covered beside leaves it", {{10, 20, false}, {21, 30, true}}, {{10, 20}}},
        {"covered from zero", {{0, 20, false}, {0, 5, true}}, {{6, 20}}},
        {"backwards is nothing", {{20, 10, false}}, {}},
    };
    // Ends are inclusive, so 10 to 20 and 21 to 30 touch and become one, and cutting 20 to 29 out
    // of 10 to 40 leaves 10 to 19 and 30 to 40. A cut that starts at 0 leaves no piece before it:
    // 0 - 1 would wrap round to the largest quint32.
    for (const Case &c : cases) {
        PlainSource source;
        for (const Step &step : c.steps)
            source.markUnindexed(step.start, step.end, step.covered);
        EXPECT_EQ(source.unindexedSpans(), c.expected) << c.what;
    }
}

TEST(DataSource, NewDataDiscardsTheFragmentsCacheAndTellsTheViews)
{
    PlainSource source;
    MemoryFragment *f = fragment(source, "G", 0, 100);
    DEDataSet set;
    // Fills the cache up to 100, so that there is something to discard.
    source.getDataForRange({"G:Calc:Pressure"}, 0, 100, set);
    QSignalSpy told(&source, qOverload<quint32, quint32>(&DEDataSource::newDataAvailable));
    f->setTimes(0, 200);
    // The news begins at 50, inside the cached range, so everything from that second on is stale
    // and the cache ends at 49. The longer times are set first, so views that ask again find them.
    f->announce(50, 200);
    ASSERT_EQ(told.count(), 1);
    EXPECT_EQ(told[0][0].toUInt(), 50u);
    EXPECT_EQ(f->cacheEnd(), 49u);
}

TEST(DataSource, ALentFragmentDeletedByItsOwnerLeavesTheSource)
{
    PlainSource source;
    auto *lent = new MemoryFragment(nullptr, "L", 0, 50);
    lent->owned = false;
    source.addFragment(lent);
    delete lent;
    EXPECT_TRUE(source.fragments().isEmpty());
    DEDataSet set;
    // The source must have dropped the pointer when the owner deleted the fragment, or this
    // request would reach freed memory.
    EXPECT_FALSE(source.getDataForRange({"L:Calc:Pressure"}, 0, 10, set));
}

TEST(DataSource, AnOwnedFragmentDeletedOtherwiseLeavesTheSource)
{
    PlainSource source;
    MemoryFragment *f = fragment(source, "G", 0, 100);
    fragment(source, "H", 200, 300);
    delete f;
    ASSERT_EQ(source.fragments().size(), 1);
    EXPECT_EQ(source.findFragment("memory/G"), nullptr);
    DEDataSet set;
    source.getDataForRange({"G:Calc:Pressure"}, 0, 100, set);
    ASSERT_EQ(set.series.size(), 1);
    // The fragment left over covers 200 to 300, outside the request, so the series is there but
    // without points.
    EXPECT_TRUE(set.series[0].points.isEmpty());
}

TEST(DataSource, AGoingSourceFreesItsFragmentsAfterItselfAndTheyForgetIt)
{
    auto source = std::make_unique<PlainSource>();
    QPointer<DEDataFragment> owned = fragment(*source, "G", 0, 100);
    auto *made = new MemoryFragment(source.get(), "M", 0, 10);
    // Puts the fragment under the object that holds the source's fragments, which lets it outlive
    // the source until the deferred release frees it.
    made->setParent(source->fragmentParent());
    source->addFragment(made);
    QPointer<DEDataFragment> madeHere = made;
    // Made for the source but never added: it forgets the source too.
    QPointer<DEDataFragment> unlisted = new MemoryFragment(source.get(), "U", 0, 10);
    unlisted->setParent(source->fragmentParent());
    auto *lent = new MemoryFragment(nullptr, "L", 0, 50);
    lent->owned = false;
    source->addFragment(lent);
    // The budget is shared by the whole process, so the test compares with this figure and not
    // with zero.
    const qint64 before = DECacheBudget::instance().usedBytes();
    DEDataSet set;
    source->getDataForRange({"G:Calc:Pressure"}, 0, 100, set);
    ASSERT_FALSE(owned->cache().series.isEmpty());
    ASSERT_GT(DECacheBudget::instance().usedBytes(), before);

    source.reset();
    // What waits to be freed is charged no more.
    EXPECT_EQ(DECacheBudget::instance().usedBytes(), before);
    // Right after the source is gone its fragments still exist, but they must no longer point to
    // it.
    ASSERT_TRUE(owned);
    ASSERT_TRUE(madeHere);
    ASSERT_TRUE(unlisted);
    EXPECT_EQ(owned->source(), nullptr);
    EXPECT_EQ(madeHere->source(), nullptr);
    EXPECT_EQ(unlisted->source(), nullptr);
    // Freeing goes on in the event loop, so events are processed until nothing waits. The limit of
    // 1000 rounds turns a release that never ends into a failure instead of a hang.
    for (int i = 0; i < 1000 && DEDeferredRelease::waiting() > 0; ++i)
        QCoreApplication::processEvents();
    EXPECT_FALSE(owned);
    EXPECT_FALSE(madeHere);
    EXPECT_FALSE(unlisted);
    // The lent one stays its owner's.
    EXPECT_EQ(lent->source(), nullptr);
    delete lent;
}

} // namespace
