// The main view over more samples than half the budget holds draws from per-column summaries:
// its answer is summarised and its frame equals the frame of every sample but in columns where
// an extreme lies within a bucket of the column's edge.
#include "ExplorerTestSupport.h"

#include "DECacheBudget.h"
#include "DEJobSetView.h"

#include <QtTest/QTest>

#include <algorithm>

#include <gtest/gtest.h>

using namespace ExplorerTest;

namespace
{
const quint32 T0 = 1700000000;
const QString Level = QStringLiteral("Tank.Raw:Rec:Level");
const QColor Red(255, 0, 0);

// Samples in memory that, as a data file does, know how many they hold in a range.
class CountingFragment : public MemoryFragment
{
public:
    CountingFragment(DEDataSource *source, const DEDataSet &samples, quint32 start, quint32 end)
        : MemoryFragment(source, QStringLiteral("counted"), samples, start, end),
          m_points(samples.series[0].points)
    {
    }
    qint64 estimateSamples(const QStringList &, quint32 start, quint32 end) override
    {
        return std::count_if(m_points.begin(), m_points.end(),
                             [&](const DEDataPoint &p) { return p.time >= start && p.time <= end; });
    }

private:
    QVector<DEDataPoint> m_points;
};

// A frame of the view over the samples with the given budget.
QImage frame(TestSource &source, qint64 budgetBytes, quint32 &bucketSeconds, qint64 &points)
{
    const qint64 was = DECacheBudget::instance().budgetBytes();
    DECacheBudget::instance().setBudgetBytes(budgetBytes);
    DEJobSetView view;
    view.setSource(&source);
    view.resize(1000, 300);
    view.sourceInitializeComplete();
    view.buildDisplaySet(-1);
    DEPlotSettings settings = view.plotSettings();
    settings.mnemonicPlotSettingsFor(Level).setColor(Red);
    view.setPlotSettings(settings);
    view.setViewWidth(400000, false);
    const QImage image = grabImage(&view);
    bucketSeconds = view.data().bucketSeconds;
    points = view.data().pointCount();
    DECacheBudget::instance().setBudgetBytes(was);
    return image;
}
} // namespace

TEST(ExplorerSummaryView, BeyondHalfTheBudgetTheViewDrawsFromSummariesAndTheFrameStaysTheSame)
{
    ScopedZone zone("UTC");
    QVector<DEDataPoint> points;
    for (quint32 t = 0; t < 400000; ++t)
        points.append({T0 + t, float((t * 7919u) % 1000u) / 10.0f + float(t % 86400u) / 1000.0f});
    DEDataSet set;
    set.series.append(series(Level, points));
    TestSource source;
    source.addFragment(new CountingFragment(&source, set, T0, T0 + 399999));
    DEMnemonicInfo info;
    info.name = Level;
    source.addMnemonic(info);

    quint32 fullBucket = 0, summaryBucket = 0;
    qint64 fullPoints = 0, summaryPoints = 0;
    const QImage full = frame(source, 256ll << 20, fullBucket, fullPoints);
    const QImage summary = frame(source, 1ll << 20, summaryBucket, summaryPoints);
    EXPECT_EQ(fullBucket, 0u);
    EXPECT_GT(summaryBucket, 0u);
    // Either way the answer holds first, minimum and maximum per pixel column, not a copy of
    // the 400,000 samples.
    EXPECT_GT(fullPoints, 0);
    EXPECT_LE(fullPoints, 3 * 1100);
    EXPECT_LE(summaryPoints, 3 * 1100);
    ASSERT_EQ(full.size(), summary.size());
    int columns = 0, same = 0;
    for (int x = 0; x < full.width(); ++x) {
        bool equal = true, curve = false;
        for (int y = 0; y < full.height(); ++y) {
            equal = equal && full.pixel(x, y) == summary.pixel(x, y);
            curve = curve || isColour(full.pixel(x, y), Red);
        }
        columns += curve;
        same += curve && equal;
    }
    EXPECT_GT(columns, 500);
    EXPECT_GE(same, columns * 9 / 10) << same << " of " << columns << " curve columns equal";
}

// -999 (no reading, as the live CPU idle sends) stays out of the axis range and the window
// statistics, whether the view holds every sample or summaries.
TEST(ExplorerSummaryView, NoReadingValuesStayOutOfTheRangeAndTheStatistics)
{
    ScopedZone zone("UTC");
    QVector<DEDataPoint> points;
    for (quint32 t = 0; t < 400000; ++t)
        points.append({T0 + t, t % 10 == 3 ? -999.0f : float(40 + (t * 7919u) % 21u)});
    DEDataSet set;
    set.series.append(series(Level, points));
    TestSource source;
    source.addFragment(new CountingFragment(&source, set, T0, T0 + 399999));
    DEMnemonicInfo described;
    described.name = Level;
    source.addMnemonic(described);

    const qint64 was = DECacheBudget::instance().budgetBytes();
    for (const qint64 budget : {256ll << 20, 1ll << 20}) {
        SCOPED_TRACE(budget);
        DECacheBudget::instance().setBudgetBytes(budget);
        DEJobSetView view;
        view.setSource(&source);
        view.resize(1000, 300);
        view.sourceInitializeComplete();
        view.buildDisplaySet(-1);
        view.setViewWidth(400000, false);
        grabImage(&view);
        EXPECT_EQ(view.data().bucketSeconds > 0, budget < (256ll << 20));
        const DEMnemonicInfo &info = source.mnemonicInfo(Level);
        EXPECT_TRUE(info.rangeValid);
        EXPECT_DOUBLE_EQ(info.minimum, 40.0);
        EXPECT_DOUBLE_EQ(info.maximum, 60.0);
        EXPECT_NEAR(info.mean, 50.0, 0.5);
        int active = 0;
        for (const DEScaleGroup &group : view.plotSettings().scaleGroups()) {
            if (!group.active())
                continue;
            ++active;
            EXPECT_GE(group.displayMin(), 30.0);
            EXPECT_LE(group.displayMax(), 70.0);
        }
        EXPECT_EQ(active, 1);
    }
    DECacheBudget::instance().setBudgetBytes(was);
}
