// The explorer graph on grab() images at fixed size, font and time zone, and driven by the
// mouse: waiting screens, gaps, grid labels, zoom band, read-out, pan and zoom.
#include "ExplorerTestSupport.h"
#include "GrabArtifact.h"

#include "DEJobSetThumbnailView.h"
#include "DEJobSetView.h"

#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace ExplorerTest;

namespace
{
// 2023-11-14 00:10:00 UTC: a window of 3000 s from here crosses no hour.
constexpr quint32 T0 = 1699920600;
const QString Level = QStringLiteral("Tank.Raw:Rec:Level");
const QColor Red(255, 0, 0);
const QColor Yellow(255, 255, 0);
const QColor Grid(120, 120, 120);

// Samples every step seconds from T0 over span seconds, leaving out (gapFrom, gapTo).
DEDataSet samples(quint32 span, quint32 step, float (*value)(quint32), quint32 gapFrom = 0, quint32 gapTo = 0)
{
    QVector<DEDataPoint> points;
    for (quint32 t = 0; t <= span; t += step)
        if (!(gapFrom && t > gapFrom && t < gapTo))
            points.append({T0 + t, value(t)});
    DEDataSet set;
    set.series.append(series(Level, points));
    return set;
}

float constant(quint32)
{
    return 5.0f;
}

// Every window of a minute or more holds both -3 and 13, so the axis column keeps its width.
float square(quint32 t)
{
    return (t / 20) % 2 ? 13.0f : -3.0f;
}

float rising(quint32 t)
{
    return -3.0f + 16.0f * float(t) / 3000.0f;
}

// A main view over the source, every mnemonic shown, the curve drawn red.
void showAll(DEJobSetView &view, TestSource &source, int w, int h)
{
    view.setSource(&source);
    view.resize(w, h);
    view.sourceInitializeComplete();
    view.buildDisplaySet(-1);
    DEPlotSettings settings = view.plotSettings();
    settings.mnemonicPlotSettingsFor(Level).setColor(Red);
    view.setPlotSettings(settings);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
}

// The first row holding the colour right of the axis column.
int lineTop(const QImage &image, const QColor &colour, int axisWidth)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = axisWidth; x < image.width(); ++x)
            if (isColour(image.pixel(x, y), colour))
                return y;
    return -1;
}
} // namespace

TEST(ExplorerView, WaitingScreenShowsTheStagesAndTheProgressBar)
{
    TestSource source;
    source.initialized = false;
    source.stages =
        QStringList{QStringLiteral("Listing"), QStringLiteral("Indexing"), QStringLiteral("Loading")};
    source.state = QStringLiteral("Indexing");
    DEJobSetView view;
    view.setSource(&source);
    view.resize(800, 300);
    const int lineHeight = view.fontMetrics().height() + 6;
    const int y = (300 - lineHeight) / 2 + 1; // the current stage's line, above its text

    struct Case {
        int percent;
        int x;
        QColor colour;
    } cases[] = {{25, 199, QColor(100, 100, 0)},
                 {25, 200, QColor(70, 70, 0)},
                 {25, 0, QColor(100, 100, 0)},
                 {0, 0, QColor(70, 70, 0)},
                 {100, 799, QColor(100, 100, 0)}};
    for (const Case &c : cases) {
        source.percent = c.percent;
        const QImage image = grabImage(&view);
        EXPECT_TRUE(isColour(image.pixel(c.x, y), c.colour)) << c.percent << "% at x " << c.x;
        // The lines above and below are black.
        EXPECT_TRUE(isColour(image.pixel(c.x, y - lineHeight), Qt::black));
    }
    source.percent = 25;
    DesktopTest::saveGrab(&view, QStringLiteral("explorer-view-waiting-25"));

    // A state that is no stage is shown alone.
    source.state = QStringLiteral("Reading job folder");
    const QImage alone = grabImage(&view);
    EXPECT_TRUE(isColour(alone.pixel(5, y), Qt::black));
    EXPECT_GT(countColour(alone, Yellow), 0);
}

TEST(ExplorerView, MessagesWithoutSourceSelectionOrTwoSeconds)
{
    ScopedZone zone("UTC");
    DEJobSetView view;
    view.resize(400, 200);
    QImage image = grabImage(&view);
    EXPECT_GT(countColour(image, Yellow), 0); // "No source!"
    EXPECT_EQ(countColour(image, Qt::black) + countColour(image, Yellow) > 400 * 180, true);

    // A source of one second: "No data to view!", nothing asked of it.
    TestSource shortSource;
    DEDataSet oneSecond;
    oneSecond.series.append(series(Level, {{T0, 1.0f}, {T0 + 1, 2.0f}}));
    shortSource.addSamples(oneSecond);
    view.setSource(&shortSource);
    view.sourceInitializeComplete();
    view.buildDisplaySet(-1);
    ASSERT_EQ(view.selectedMnemonics(), QStringList{Level});
    image = grabImage(&view);
    EXPECT_GT(countColour(image, Yellow), 0);
    EXPECT_EQ(view.lastRequest().count, 0);

    // The overview strip without a selection waits for the main view.
    DEJobSetThumbnailView strip;
    strip.setSource(&shortSource);
    strip.resize(400, 100);
    EXPECT_GT(countColour(grabImage(&strip), Yellow), 0);
    EXPECT_TRUE(strip.isThumbnail());
}

TEST(ExplorerView, GapsOf120SecondsStayOpenShorterOnesAreJoined)
{
    ScopedZone zone("UTC");
    struct Case {
        quint32 gapTo;
        bool joined;
    } cases[] = {{1120, false}, {1110, true}};
    for (const Case &c : cases) {
        TestSource source;
        source.addSamples(samples(3000, 10, constant, 1000, c.gapTo));
        DEJobSetView view;
        showAll(view, source, 800, 300);
        const QImage image = grabImage(&view);
        DesktopTest::saveGrab(&view, QStringLiteral("explorer-view-gap-%1").arg(c.gapTo - 1000));
        const int y = lineTop(image, Red, view.axisWidth());
        ASSERT_GE(y, 0);
        const double pps = double(800 - view.axisWidth()) / view.viewWidth();
        const int x1 = view.axisWidth() + int((T0 + 1000 - view.viewStartTime()) * pps);
        const int x2 = view.axisWidth() + int((T0 + c.gapTo - view.viewStartTime()) * pps);
        const int inside = countColour(image, Red, QRect(QPoint(x1 + 2, y - 1), QPoint(x2 - 2, y + 1)));
        EXPECT_EQ(inside > 0, c.joined) << "gap " << c.gapTo - 1000 << " s";
        // The curve runs on both sides of the gap.
        EXPECT_GT(countColour(image, Red, QRect(QPoint(view.axisWidth(), y), QPoint(x1, y))),
                  (x1 - view.axisWidth()) / 2);
        // Constant samples in a group of no minimum span lie across the middle of the band.
    }
}

TEST(ExplorerView, SteadyReadingsDrawAPixelInEveryColumnAndTheDisplayEdgesInsideTheBand)
{
    ScopedZone zone("UTC");
    // 1 Hz samples over 3000 s: about four a pixel column, neighbouring columns often sharing a row.
    struct Case {
        const char *name;
        float (*value)(quint32);
        bool autoScale;
        double min, max;
        int row; // where every drawn pixel lies: -1 anywhere, -2 the band's last row, -3 its middle, else
                 // that row
    } cases[] = {
        // Auto-scaled: a span of its own around the value, the curve on the band's middle row
        // (5.5 lies on no labelled grid line, whose label would cover the curve's ends).
        {"constant", [](quint32) { return 5.5f; }, true, 0, 1, -3},
        {"slow-ramp", [](quint32 t) { return 50.0f + float(t) / 3000.0f; }, false, 0, 100, -1},
        {"at-display-minimum", [](quint32) { return 5.0f; }, false, 5, 10, -2},
        {"at-display-maximum", [](quint32) { return 10.0f; }, false, 5, 10, 0},
    };
    for (const Case &c : cases) {
        TestSource source;
        source.addSamples(samples(3000, 1, c.value));
        DEJobSetView view;
        showAll(view, source, 800, 300);
        DEPlotSettings settings = view.plotSettings();
        DEScaleGroup &group = settings.scaleGroupForMnemonic(Level);
        group.setAutoScale(c.autoScale);
        group.setMin(c.min);
        group.setMax(c.max);
        group.setMinDelta(0);
        view.setPlotSettings(settings);
        const QImage image = grabImage(&view);
        DesktopTest::saveGrab(&view, QStringLiteral("explorer-view-steady-%1").arg(QLatin1String(c.name)));
        const int plotHeight = 300 - 2 * view.fontMetrics().height() - 10;
        const QRect plot(QPoint(view.axisWidth(), 0), QPoint(799, plotHeight - 1));
        const int columns = columnsHolding(image, Red, plot);
        // The curve spans the window but for the first and last pixel or so.
        EXPECT_GE(columns, plot.width() - 3) << c.name;
        if (c.row == -1)
            continue;
        const int row = c.row == -2 ? plotHeight - 1 : c.row == -3 ? plotHeight / 2 : c.row;
        EXPECT_EQ(columnsHolding(image, Red, QRect(QPoint(plot.left(), row), QPoint(plot.right(), row))),
                  columns)
            << c.name;
        EXPECT_EQ(countColour(image, Red, plot), columns) << c.name << ": one pixel a column";
    }
}

// Rows (top to bottom) that hold the colour right of the axis column.
QList<int> rowsHolding(const QImage &image, const QColor &colour, int axisWidth)
{
    QList<int> rows;
    for (int y = 0; y < image.height(); ++y)
        if (countColour(image, colour, QRect(QPoint(axisWidth, y), QPoint(image.width() - 1, y))) > 0)
            rows << y;
    return rows;
}

// The HXR line's two gauges share the pressure axis, one steady at each of its ends, and the
// core temperature stands still on its own axis: in the data viewer and in the overview strip
// every curve lies inside its band, off the frame; the groups keep the data's range.
TEST(ExplorerView, AutoScaledGroupsKeepTheirExtremesAndAConstantSeriesOffTheFrame)
{
    ScopedZone zone("UTC");
    const QString high = QStringLiteral("Line1.Raw:HXR33:Pressure"),
                  low = QStringLiteral("Line1.Raw:HXR34:Pressure"),
                  temperature = QStringLiteral("System.Raw:Syst:TempCore");
    const QString ambient = QStringLiteral("System.Raw:Syst:TempAmbient"),
                  die = QStringLiteral("System.Raw:Syst:TempDie");
    const QColor Green(0, 255, 0), Blue(0, 0, 255), Magenta(255, 0, 255);
    DEDataSet set;
    QVector<DEDataPoint> p33, p34, core, outside, inside;
    for (quint32 t = 0; t <= 3000; t += 10) {
        p33.append({T0 + t, 2500.0f});
        p34.append({T0 + t, 1000.0f});
        core.append({T0 + t, 185.0f});
        outside.append({T0 + t, 24.0f});
        inside.append({T0 + t, 41.5f});
    }
    set.series << series(high, p33) << series(low, p34) << series(temperature, core)
               << series(ambient, outside) << series(die, inside);
    for (const bool overview : {false, true}) {
        SCOPED_TRACE(overview ? "overview strip" : "data viewer");
        TestSource source;
        source.addSamples(set);
        std::unique_ptr<DEJobSetView> view(overview ? new DEJobSetThumbnailView : new DEJobSetView);
        view->setSource(&source);
        view->resize(800, 300);
        view->sourceInitializeComplete();
        view->buildDisplaySet(-1);
        DEPlotSettings settings = view->plotSettings();
        settings.scaleGroups().clear();
        DEScaleGroup pressure(QStringLiteral("Pressure"));
        pressure.addMnemonic(high);
        pressure.addMnemonic(low);
        pressure.setGraphPosition(1, 0, 100);
        DEScaleGroup temperatures(QStringLiteral("Temperature"));
        temperatures.addMnemonic(temperature);
        temperatures.setGraphPosition(2, 0, 100);
        // A third group, also steady at both its ends.
        DEScaleGroup system(QStringLiteral("System temperature"));
        system.addMnemonic(ambient);
        system.addMnemonic(die);
        system.setGraphPosition(3, 0, 100);
        settings.scaleGroups() << pressure << temperatures << system;
        settings.mnemonicPlotSettingsFor(ambient).setColor(Magenta);
        settings.mnemonicPlotSettingsFor(die).setColor(Blue);
        settings.mnemonicPlotSettingsFor(high).setColor(Red);
        settings.mnemonicPlotSettingsFor(low).setColor(Yellow);
        settings.mnemonicPlotSettingsFor(temperature).setColor(Green);
        view->setPlotSettings(settings);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        grabImage(view.get());
        const QImage image = grabImage(view.get());
        DesktopTest::saveGrab(view.get(), overview ? QStringLiteral("explorer-overview-extremes")
                                                   : QStringLiteral("explorer-view-extremes"));
        const DEScaleGroup &drawn = view->plotSettings().scaleGroups().at(0);
        // Both groups span the plot's height (the overview strip keeps no cells).
        const int plotHeight = view->height() - 2 * view->fontMetrics().height() - 10;
        const QRect band(0, 0, view->width(), plotHeight);
        if (!overview) {
            EXPECT_EQ(drawn.rect().top(), band.top());
        }
        // Stored: the data's range; drawn: wider, on both sides.
        EXPECT_EQ(drawn.min(), 1000.0);
        EXPECT_EQ(drawn.max(), 2500.0);
        EXPECT_LT(drawn.displayMin(), 1000.0);
        EXPECT_GT(drawn.displayMax(), 2500.0);
        const int margin = band.height() / 40; // 5 % of the span is about 4.5 % of the band
        const QList<int> red = rowsHolding(image, Red, view->axisWidth());
        const QList<int> yellow = rowsHolding(image, Yellow, view->axisWidth());
        const QList<int> green = rowsHolding(image, Green, view->axisWidth());
        ASSERT_FALSE(red.isEmpty());
        ASSERT_FALSE(yellow.isEmpty());
        ASSERT_FALSE(green.isEmpty());
        EXPECT_GE(red.first(), band.top() + margin) << "the highest gauge on the frame";
        EXPECT_LE(red.last(), band.top() + band.height() / 10);
        EXPECT_LE(yellow.last(), band.bottom() - margin) << "the lowest gauge on the frame";
        EXPECT_GE(yellow.first(), band.bottom() - band.height() / 10);
        EXPECT_NEAR(green.first(), band.top() + band.height() / 2, 2)
            << "the steady temperature off the middle";
        EXPECT_NEAR(green.last(), band.top() + band.height() / 2, 2);
        // The other group's ends lie on rows of their own: no curve hides another.
        const QList<int> blue = rowsHolding(image, Blue, view->axisWidth());
        const QList<int> magenta = rowsHolding(image, Magenta, view->axisWidth());
        ASSERT_FALSE(blue.isEmpty());
        ASSERT_FALSE(magenta.isEmpty());
        EXPECT_GE(blue.first(), red.last() + 2) << "the die temperature over the higher gauge";
        EXPECT_LE(magenta.last(), yellow.first() - 2) << "the ambient temperature over the lower gauge";
        EXPECT_LE(blue.last(), band.top() + band.height() / 5);
        EXPECT_GE(magenta.first(), band.bottom() - band.height() / 5);
    }
}

TEST(ExplorerView, FilesThatCouldNotBeReadGiveOneNoteInTheView)
{
    ScopedZone zone("UTC");
    TestSource source;
    source.addSamples(samples(3000, 10, rising));
    DEJobSetView view;
    showAll(view, source, 800, 300);
    const QRect corner(QPoint(500, 0), QPoint(799, 40));
    EXPECT_EQ(countColour(grabImage(&view), Yellow, corner), 0);
    source.reportUnreadable(QStringLiteral("/job/a.gdt"), QStringLiteral("its times run backwards"));
    source.reportUnreadable(QStringLiteral("/job/a.gdt"), QStringLiteral("its times run backwards"));
    source.reportUnreadable(QStringLiteral("/job/b.gdf"), QStringLiteral("it does not open as a data file"));
    EXPECT_EQ(source.unreadableFiles(), QStringList({"/job/a.gdt", "/job/b.gdf"}));
    const QImage noted = grabImage(&view);
    DesktopTest::saveGrab(&view, QStringLiteral("explorer-view-unreadable"));
    EXPECT_GT(countColour(noted, Yellow, corner), 20);
    // Only the corner: the curve and the rest of the plot stay as they were.
    EXPECT_EQ(countColour(noted, Yellow, QRect(QPoint(0, 41), QPoint(799, 299))), 0);
}

TEST(ExplorerView, SingleColumnShowsGridLinesAndTheirLabelsOnBothSides)
{
    ScopedZone zone("UTC");
    TestSource source;
    source.addSamples(samples(3000, 10, rising));
    DEJobSetView view;
    showAll(view, source, 800, 300);
    QImage image = grabImage(&view);
    DesktopTest::saveGrab(&view, QStringLiteral("explorer-view-grid"));
    const QRect cell = view.scaleGroupRect(QStringLiteral("Rec:Level"));
    ASSERT_FALSE(cell.isNull());
    // -3..13 over the band: a step of 2, major lines at 0 and 10.
    const int lineHeight = view.fontMetrics().height();
    const int plotHeight = 300 - 2 * lineHeight - 10;
    // Rows of major lines: grey over most of the plot's width.
    QVector<int> majorRows;
    for (int y = 0; y < plotHeight; ++y)
        if (countColour(image, Grid, QRect(QPoint(view.axisWidth(), y), QPoint(799, y))) >
            (800 - view.axisWidth()) / 2)
            majorRows << y;
    ASSERT_EQ(majorRows.size(), 2); // minor lines are drawn at 150 of 255
    int labelled = 0;
    for (int y : majorRows) {
        if (countColour(image, Grid,
                        QRect(QPoint(view.axisWidth() + 12, y), QPoint(view.axisWidth() + 16, y))) >= 5)
            continue;
        ++labelled;
        const double value = y;
        // The labels break the line just right of the axis column and near the right edge.
        EXPECT_LT(countColour(image, Grid, QRect(QPoint(784, y), QPoint(789, y))), 5) << "row " << value;
    }
    EXPECT_EQ(labelled, 2); // 0 and 10
    // A band under 50 pixels has no grid.
    view.resize(800, 2 * lineHeight + 10 + 45);
    image = grabImage(&view);
    EXPECT_EQ(countColour(image, Grid, QRect(QPoint(view.axisWidth() + 1, 0), QPoint(798, 44))), 0);
}

TEST(ExplorerView, MousePansByExactSecondsAndZoomsWithTheRightButton)
{
    ScopedZone zone("UTC");
    TestSource source;
    source.addSamples(samples(40000, 10, square));
    DEJobSetView view;
    showAll(view, source, 800, 300);
    grabImage(&view);
    const int axis = view.axisWidth();
    ASSERT_GT(axis, 0);
    const int plot = 800 - axis;
    view.setViewWidth(plot * 4, false); // 4 s a pixel
    grabImage(&view);
    QSignalSpy changed(&view, &DEJobSetView::viewTimeRangeChanged);

    const quint32 start = view.viewStartTime();
    QTest::mousePress(&view, Qt::LeftButton, {}, QPoint(400, 100));
    QTest::mouseMove(&view, QPoint(390, 100));
    QTest::mouseRelease(&view, Qt::LeftButton, {}, QPoint(390, 100));
    EXPECT_EQ(view.viewStartTime(), start + 40);
    EXPECT_EQ(view.viewWidth(), quint32(plot * 4));
    QTest::mousePress(&view, Qt::LeftButton, {}, QPoint(400, 100));
    QTest::mouseMove(&view, QPoint(433, 100));
    QTest::mouseRelease(&view, Qt::LeftButton, {}, QPoint(433, 100));
    EXPECT_EQ(view.viewStartTime(), start + 40 - 132);
    EXPECT_GE(changed.count(), 2);

    // Right drag over 50 pixels: the band becomes the window.
    const quint32 before = view.viewStartTime();
    QTest::mousePress(&view, Qt::RightButton, {}, QPoint(300, 100));
    QTest::mouseMove(&view, QPoint(450, 100));
    const QImage band = grabImage(&view);
    DesktopTest::saveGrab(&view, QStringLiteral("explorer-view-zoom-band"));
    const int plotHeight = 300 - 2 * view.fontMetrics().height() - 10;
    EXPECT_GT(countColour(band, Yellow, QRect(QPoint(300, 0), QPoint(300, plotHeight - 1))), plotHeight / 2);
    EXPECT_GT(countColour(band, Yellow, QRect(QPoint(449, 0), QPoint(451, plotHeight - 1))), plotHeight / 2);
    QTest::mouseRelease(&view, Qt::RightButton, {}, QPoint(450, 100));
    EXPECT_EQ(view.viewStartTime(), before + 4 * (300 - axis));
    EXPECT_EQ(view.viewWidth(), 4u * 151);

    // A short drag zooms to no less than a minute.
    QTest::mousePress(&view, Qt::RightButton, {}, QPoint(300, 100));
    QTest::mouseRelease(&view, Qt::RightButton, {}, QPoint(320, 100));
    EXPECT_EQ(view.viewWidth(), 60u);
    // A short right click widens 1.5 times about the middle.
    const quint32 middle = view.viewStartTime() + 30;
    QTest::mousePress(&view, Qt::RightButton, {}, QPoint(300, 100));
    QTest::mouseRelease(&view, Qt::RightButton, {}, QPoint(305, 100));
    EXPECT_EQ(view.viewWidth(), 90u);
    EXPECT_EQ(view.viewStartTime(), middle - 45);
}

TEST(ExplorerView, ReadoutBoxNextToTheNearestSampleAndHitAreasInTheAxisColumn)
{
    ScopedZone zone("UTC");
    TestSource source;
    source.addSamples(samples(3000, 10, rising));
    DEJobSetView view;
    showAll(view, source, 800, 300);
    grabImage(&view);
    const QRect square = view.legendRect(Level);
    const QRect cell = view.scaleGroupRect(QStringLiteral("Rec:Level"));
    ASSERT_FALSE(square.isNull());
    ASSERT_TRUE(cell.contains(square));
    EXPECT_LT(cell.right(), view.axisWidth());

    QSignalSpy mnemonic(&view, &DEJobSetView::mnemonicClicked);
    QSignalSpy group(&view, &DEJobSetView::scaleGroupClicked);
    QTest::mouseClick(&view, Qt::LeftButton, {}, square.center());
    ASSERT_EQ(mnemonic.count(), 1);
    EXPECT_EQ(mnemonic.first().first().toString(), Level);
    EXPECT_EQ(group.count(), 0);
    QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(cell.left() + 5, cell.bottom() - 30));
    ASSERT_EQ(group.count(), 1);
    EXPECT_EQ(group.first().first().toString(), QStringLiteral("Rec:Level"));

    // With the group selected a held press shows the read-out of the nearest sample.
    view.selectScaleGroup(QStringLiteral("Rec:Level"));
    view.setOtherAlphaFactor(0.0);
    const QImage plain = grabImage(&view);
    const int x = view.axisWidth() + 100;
    int y = -1;
    for (int row = 0; row < plain.height() && y < 0; ++row)
        if (isColour(plain.pixel(x, row), Red))
            y = row;
    ASSERT_GE(y, 0);
    QTest::mousePress(&view, Qt::LeftButton, {}, QPoint(x + 2, y + 3));
    const QImage readout = grabImage(&view);
    DesktopTest::saveGrab(&view, QStringLiteral("explorer-view-readout"));
    EXPECT_GT(countColour(readout, Yellow, QRect(x - 8, y - 8, 17, 17)), 4);
    // In the plot's lower half the box opens 50 pixels right of and above the sample.
    ASSERT_GT(y, 130);
    EXPECT_GT(countColour(readout, Yellow, QRect(QPoint(x + 50, 0), QPoint(x + 300, y - 50))), 20);
    EXPECT_EQ(countColour(readout, Yellow, QRect(QPoint(x + 50, y + 5), QPoint(x + 300, y + 60))), 0);
    // Panning is off while a group is selected.
    const quint32 start = view.viewStartTime();
    QTest::mouseMove(&view, QPoint(x + 60, y + 3));
    QTest::mouseRelease(&view, Qt::LeftButton, {}, QPoint(x + 60, y + 3));
    EXPECT_EQ(view.viewStartTime(), start);
}
