// The explorer graph's arithmetic: windows, value grid, column layout, curve thinning, overlay
// placement, legend cells and the exponential fit (checked against numpy).
#include "DEViewColumns.h"
#include "DEViewCurve.h"
#include "DEViewFit.h"
#include "DEViewGrid.h"
#include "DEViewLegendLayout.h"
#include "DEViewOverlays.h"
#include "DEViewWindow.h"

#include <QtCore/QFile>
#include <QtCore/QProcess>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace DEViewWindowMath;

namespace
{
struct Sample {
    quint32 time;
    float value;
};
} // namespace

TEST(DEViewWindow, SlotsAndMouseKeepTheWindowInsideTheSource)
{
    const quint32 S = 100000, E = 200000;
    struct Case {
        const char *what;
        DEViewWindow got;
        DEViewWindow expected;
    } cases[] = {
        {"width to the end", setViewWidth({150000, 160000}, S, E, 3600, true), {E - 3600, E}},
        {"width to the end, longer than the source",
         setViewWidth({150000, 160000}, S, E, 500000, true),
         {S, E}},
        {"width about the middle", setViewWidth({150000, 160000}, S, E, 2000, false), {154000, 156000}},
        {"width about the middle past the end",
         setViewWidth({195000, 199000}, S, E, 20000, false),
         {180000, E}},
        {"width wider than the source", setViewWidth({150000, 160000}, S, E, 300000, false), {S, E}},
        {"centre", centerOnTime({150000, 160000}, S, E, 120000), {115000, 125000}},
        {"centre before the start", centerOnTime({150000, 160000}, S, E, 50), {S, 110000}},
        {"centre after the end", centerOnTime({150000, 160000}, S, E, 4000000000u), {190000, E}},
        {"scroll bar", scrollTo({150000, 160000}, S, 500), {100500, 110500}},
        {"scroll bar keeps at least a minute", scrollTo({150000, 150010}, S, 0), {S, S + 60}},
        // 1000 px over 10000 s: 10 s a pixel.
        {"pan right by 10 pixels", pan({150000, 160000}, S, E, 150000, 500, 490, 1000), {150100, 160100}},
        {"pan left by 33 pixels", pan({150000, 160000}, S, E, 150000, 500, 533, 1000), {149670, 159670}},
        {"pan past the start", pan({101000, 111000}, S, E, 101000, 0, 900, 1000), {S, 110000}},
        {"pan past the end", pan({189000, 199000}, S, E, 189000, 900, 0, 1000), {190000, E}},
        {"short click zooms out 1.5x", zoom({150000, 160000}, S, E, 500, 505, 0, 1000), {147500, 162500}},
        {"zoom out at the end moves left", zoom({196000, E}, S, E, 500, 500, 0, 1000), {194000, E}},
        {"zoom out at the start moves right", zoom({100000, 104000}, S, E, 500, 500, 0, 1000), {S, 106000}},
        {"zoom out beyond the source is cut", zoom({101000, 199000}, S, E, 10, 0, 0, 1000), {S, E}},
        {"11 pixels zooms to the band", zoom({150000, 160000}, S, E, 100, 111, 0, 1000), {151000, 151120}},
        {"band left of the press", zoom({150000, 160000}, S, E, 300, 200, 50, 1000), {151500, 152510}},
        {"the band never goes below a minute",
         zoom({150000, 151000}, S, E, 100, 112, 0, 1000),
         {150100, 150160}},
        {"opens on the last day", initialMain(S, E), {E - 86400, E}},
        {"opens on all but a second of a short source", initialMain(S, S + 500), {S + 1, S + 500}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.got.start, c.expected.start) << c.what;
        EXPECT_EQ(c.got.end, c.expected.end) << c.what;
    }
    // The last time outside the spans not indexed.
    const QVector<QPair<quint32, quint32>> gaps{{120000, 130000}, {130001, 150000}, {190000, E}};
    EXPECT_EQ(lastOutside(S, E, gaps), 189999u);
    EXPECT_EQ(lastOutside(S, 150000, gaps), 119999u);
    EXPECT_EQ(lastOutside(S, 185000, gaps), 185000u);
    EXPECT_EQ(lastOutside(S, E, {{S, E}}), E) << "all of it not indexed";
    EXPECT_EQ(lastOutside(S, E, {}), E);
    EXPECT_TRUE(tooShort(S, S + 1));
    EXPECT_FALSE(tooShort(S, S + 2));
    EXPECT_TRUE(tooShort(S + 5, S));
    EXPECT_EQ(timeAt({1000, 2000}, 150, 50, 1000), 1100u);
    EXPECT_EQ(timeAt({1000, 2000}, 0, 50, 0), 1000u);
}

TEST(DEViewGrid, StepsMajorLinesAndLabels)
{
    // -1..10 over 250 pixels: 5 ticks of 2, major lines on whole tens only.
    auto lines = DEViewGrid::lines(-1.0, 10.0, 0, 250, 0.0);
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(lines[0].y, 227);
    EXPECT_TRUE(lines[0].major);
    // A line on the band's lower edge lies outside the band.
    EXPECT_EQ(DEViewGrid::lines(0.0, 10.0, 0, 250, 0.0).first().value, 2.0);
    EXPECT_EQ(lines[0].label, QStringLiteral("0"));
    EXPECT_FALSE(lines[1].major);
    EXPECT_TRUE(lines[1].label.isEmpty());

    // Negative values are major only on whole decades of the step.
    auto negative = DEViewGrid::lines(-30.0, -5.0, 100, 250, 0.0);
    int majors = 0;
    for (const DEGridLine &l : negative) {
        EXPECT_GE(l.y, 100);
        EXPECT_LT(l.y, 350);
        if (l.major) {
            ++majors;
            EXPECT_EQ(std::fmod(l.value, 10.0), 0.0) << l.value;
        }
    }
    EXPECT_EQ(majors, 2); // -20, -10 (-30 lies on the lower edge)

    // A unit epsilon larger than the step takes over.
    auto coarse = DEViewGrid::lines(0.0, 1.0, 0, 500, 0.5);
    ASSERT_EQ(coarse.size(), 1);
    EXPECT_EQ(coarse[0].value, 0.5);

    struct NoGrid {
        const char *what;
        double lo, hi;
        int band;
    } none[] = {{"band under 50 pixels", 0, 10, 49},
                {"empty range", 5, 5, 300},
                {"reversed range", 5, 1, 300},
                {"unbounded range", 0, std::numeric_limits<double>::infinity(), 300},
                {"no number", 0, std::nan(""), 300}};
    for (const NoGrid &c : none)
        EXPECT_TRUE(DEViewGrid::lines(c.lo, c.hi, 0, c.band, 0.0).isEmpty()) << c.what;
    // Huge values with a step below their precision end, a bounded number of lines.
    EXPECT_LE(DEViewGrid::lines(1e20, 1e20 + 1e5, 0, 5000, 0.0).size(), 1000);

    struct Label {
        double value;
        const char *text;
    } labels[] = {{2.5000000000, "2.5"}, {3.0, "3"},         {4e-16, "0"},
                  {-4e-16, "0"},         {-12.25, "-12.25"}, {1e-10, "0.0000000001"}};
    for (const Label &l : labels)
        EXPECT_EQ(DEViewGrid::label(l.value), QString::fromLatin1(l.text)) << l.value;
}

TEST(DEViewColumns, GroupsShareTheirColumnsWidestCell)
{
    const auto c = DEViewColumns::layout(
        {{true, 1, 40}, {true, 1, 55}, {false, 2, 300}, {true, 0, 30}, {true, 99, 20}, {true, 3, 45}});
    EXPECT_EQ(c.width[1], 55); // columns 0 and below join column 1
    EXPECT_EQ(c.groups[1], 3);
    EXPECT_EQ(c.width[2], 0); // inactive groups take no room
    EXPECT_EQ(c.x[3], 55);
    EXPECT_EQ(c.x[63], 100);
    EXPECT_EQ(c.axisWidth, 120);
    EXPECT_EQ(c.usedColumns, 3);
}

TEST(DEViewCurve, OneStrokePerColumnJoinedAcrossSmallGapsOnly)
{
    DEViewCurveMapping m;
    m.viewStart = 1000;
    m.pixelsPerSecond = 0.1; // 10 s a pixel
    m.axisWidth = 50;
    m.top = 0;
    m.bandHeight = 100;
    m.displayMin = 0;
    m.displayMax = 100;
    m.gapLimit = 120;

    // All in one column: one stroke from the lowest to the highest point, ending a row past it
    // so that flat caps cover the highest point's row too.
    const Sample one[] = {{1000, 10}, {1003, 90}, {1009, 40}};
    auto c = DEViewCurveMath::thin(m, one, 3);
    ASSERT_EQ(c.segments.size(), 1);
    EXPECT_EQ(c.segments[0], QLine(50, 10, 50, 91));

    // Rising columns join top to bottom; a 120 s gap is not joined; adjacent overlapping
    // columns are not joined; far overlapping ones join middle to middle.
    const Sample joined[] = {{1000, 10}, {1010, 50}, {1130, 60}, {1140, 55}, {1200, 58}};
    c = DEViewCurveMath::thin(m, joined, 5);
    const QVector<QLine> expected = {
        QLine(50, 90, 50, 91), QLine(51, 50, 51, 51), QLine(50, 90, 51, 50), // 50 -> 51 joined, rising
        QLine(63, 40, 63, 41),                                               // 120 s after: not joined
        QLine(64, 45, 64, 46), QLine(63, 40, 64, 45), // falling: previous low to current high
        QLine(70, 42, 70, 43), QLine(64, 45, 70, 42),
    };
    EXPECT_EQ(c.segments, expected);
    EXPECT_EQ(c.columnStarts.size(), 5);

    const Sample overlap[] = {{1000, 10}, {1001, 90}, {1010, 20}, {1011, 80}, {1040, 30}, {1041, 70}};
    c = DEViewCurveMath::thin(m, overlap, 6);
    const QVector<QLine> overlapping = {QLine(50, 10, 50, 91), QLine(51, 20, 51, 81), QLine(54, 30, 54, 71),
                                        QLine(51, 50, 54, 50)};
    EXPECT_EQ(c.segments, overlapping);

    // The overview's 1800 s limit joins what the main view leaves apart.
    m.gapLimit = 1800;
    const Sample gap[] = {{1000, 50}, {1130, 50}};
    EXPECT_EQ(DEViewCurveMath::thin(m, gap, 2).segments.size(), 3);
    m.gapLimit = 120;
    EXPECT_EQ(DEViewCurveMath::thin(m, gap, 2).segments.size(), 2);

    // Values that are no number and the no-value marker are not drawn.
    const Sample holes[] = {{1000, std::numeric_limits<float>::quiet_NaN()}, {1010, -999.0f}, {1020, 50}};
    c = DEViewCurveMath::thin(m, holes, 3);
    ASSERT_EQ(c.segments.size(), 1);
    EXPECT_EQ(c.segments[0].x1(), 52);

    // The display maximum lies on the band's first row and the minimum on its last, inside the
    // clip; values below the minimum stay outside.
    m.displayMin = 0;
    m.displayMax = 100;
    EXPECT_EQ(DEViewCurveMath::yOf(m, 100), 0);
    EXPECT_EQ(DEViewCurveMath::yOf(m, 0), 99);
    EXPECT_EQ(DEViewCurveMath::yOf(m, 0.5), 99);
    EXPECT_GE(DEViewCurveMath::yOf(m, -1), 100);

    // A zero-range group runs its curve across the middle of its band.
    m.displayMin = m.displayMax = 7;
    EXPECT_EQ(DEViewCurveMath::yOf(m, 7), 50);
    // Points before the window (its margin) lie left of the plot rather than wrapping.
    EXPECT_LT(DEViewCurveMath::xOf(m, 900), 50);
}

TEST(DEViewCover, CurvesCutWhereLaterOnesPaintOverLeaveTheSamePicture)
{
    // Curves as column strokes, in drawing order, each with the band it is clipped to.
    struct Curve {
        QVector<QRect> strokes;
        QRect clip;
    };
    auto stroke = [](int x, int top, int bottom) { return QRect(x, top, 1, bottom - top + 1); };
    const QRect all(0, 0, 40, 40);
    auto wave = [&](int phase, int height) {
        QVector<QRect> w;
        for (int x = 0; x < 40; ++x) {
            const int mid = 20 + int(12 * std::sin((x + phase) / 4.0));
            w.append(stroke(x, mid - height / 2 - x % 3, mid + height / 2));
        }
        return w;
    };
    const struct {
        const char *name;
        QVector<Curve> curves;
    } cases[] = {
        {"one above another", {{{stroke(3, 5, 20)}, all}, {{stroke(3, 8, 12)}, all}}},
        {"apart", {{{stroke(3, 5, 9)}, all}, {{stroke(3, 15, 20)}, all}, {{stroke(3, 0, 30)}, all}}},
        {"a later curve clipped to its band",
         {{{stroke(3, 0, 30)}, all}, {{stroke(3, 5, 25)}, QRect(0, 10, 40, 5)}}},
        {"outside the columns",
         {{{stroke(-2, 0, 9), stroke(45, 0, 9)}, all}, {{stroke(-2, 0, 9), stroke(45, 0, 9)}, all}}},
        {"waves", {{wave(0, 20), all}, {wave(7, 6), all}, {wave(3, 30), all}, {wave(11, 2), all}}},
    };
    for (const auto &c : cases) {
        // Per pixel, the last curve that paints it.
        auto picture = [](const QVector<Curve> &curves) {
            std::map<std::pair<int, int>, int> owner;
            for (int k = 0; k < curves.size(); ++k)
                for (const QRect &s : curves[k].strokes)
                    for (int y = s.top(); y <= s.bottom(); ++y)
                        if (curves[k].clip.contains(s.left(), y))
                            owner[{s.left(), y}] = k;
            return owner;
        };
        QVector<Curve> cut = c.curves;
        DEViewCover cover(0, 39);
        for (qsizetype k = cut.size() - 1; k >= 0; --k)
            cover.cutAndCover(cut[k].strokes, cut[k].clip);
        EXPECT_EQ(picture(cut), picture(c.curves)) << c.name;
    }
    // The first case: the lower curve keeps only what shows.
    QVector<QRect> under{stroke(3, 5, 20)}, over{stroke(3, 8, 12)};
    DEViewCover cover(0, 39);
    cover.cutAndCover(over, all);
    cover.cutAndCover(under, all);
    EXPECT_EQ(under, (QVector<QRect>{stroke(3, 5, 7), stroke(3, 13, 20)}));
}

TEST(DEViewOverlays, ReadoutBoxOpensTowardsThePlotsInside)
{
    const QSize box(100, 60);
    // axis 50, width 800, plot height 400
    struct Case {
        QPoint sample;
        QRect expected;
    } cases[] = {
        {{100, 50}, QRect(150, 100, 100, 60)},  // right and below
        {{700, 50}, QRect(550, 100, 100, 60)},  // near the right: to the left, right edge at x - 51
        {{100, 350}, QRect(150, 240, 100, 60)}, // lower half: above
        {{790, 395}, QRect(640, 285, 100, 60)}, // corner: left and above
        {{60, 380}, QRect(110, 270, 100, 60)},
        {{430, 200}, QRect(280, 250, 100, 60)}, // right half by ten pixels: left
    };
    for (const Case &c : cases) {
        const QRect r = DEViewOverlays::readoutBox(c.sample, box, 50, 800, 400);
        EXPECT_EQ(r, c.expected) << c.sample.x() << "," << c.sample.y();
        EXPECT_GE(r.left(), 50);
        EXPECT_LE(r.right(), 799);
        EXPECT_LE(r.bottom(), 399);
    }
    // A huge box is pinned into the plot.
    const QRect big = DEViewOverlays::readoutBox({400, 200}, QSize(900, 500), 50, 800, 400);
    EXPECT_EQ(big.left(), 50);
    EXPECT_EQ(big.top(), 0);
    EXPECT_EQ(DEViewOverlays::nearestCorner(QRect(150, 100, 100, 60), {100, 50}), QPoint(150, 100));
    EXPECT_EQ(DEViewOverlays::nearestCorner(QRect(550, 100, 100, 60), {700, 50}), QPoint(649, 100));
}

TEST(DEViewOverlays, ZoomBandNeedsMoreThanTenPixels)
{
    struct Case {
        int press, mouse;
        bool shown;
        int x1, x2;
    } cases[] = {{100, 110, false, 100, 110}, {100, 111, true, 100, 111}, {300, 100, true, 100, 300},
                 {10, 200, true, 50, 200},    {700, 900, true, 700, 799}, {60, 40, false, 50, 60}};
    for (const Case &c : cases) {
        const auto band = DEViewOverlays::zoomBand(c.press, c.mouse, 50, 800);
        EXPECT_EQ(band.shown, c.shown) << c.press << "->" << c.mouse;
        EXPECT_EQ(band.x1, c.x1);
        EXPECT_EQ(band.x2, c.x2);
    }
    // Wide band: text centred; narrow: right of it, or left of it near the right edge.
    EXPECT_EQ(DEViewOverlays::zoomTextBox({true, 100, 500}, QSize(120, 40), 50, 800, 400),
              QRect(240, 180, 120, 40));
    EXPECT_EQ(DEViewOverlays::zoomTextBox({true, 100, 200}, QSize(120, 40), 50, 800, 400).left(), 220);
    EXPECT_EQ(DEViewOverlays::zoomTextBox({true, 600, 700}, QSize(120, 40), 50, 800, 400).left(), 460);
}

TEST(DEViewLegendLayout, RowsOfEqualCellsTheLastRowCentred)
{
    // Five entries, two cells a row: three rows, the single last entry centred.
    const auto l = DEViewLegendLayout::layout(5, 74, 14, 250, 60);
    EXPECT_EQ(l.cellWidth, 100);
    EXPECT_EQ(l.columns, 2);
    EXPECT_EQ(l.rows, 3);
    EXPECT_EQ(l.wantedHeight, 60);
    ASSERT_EQ(l.cells.size(), 5);
    EXPECT_EQ(l.cells[0], QRect(25, 0, 100, 20));
    EXPECT_EQ(l.cells[1], QRect(125, 0, 100, 20));
    EXPECT_EQ(l.cells[4], QRect(75, 40, 100, 20));
    // No entry still takes one row; a cell wider than the widget still gives one column.
    const auto empty = DEViewLegendLayout::layout(0, 0, 14, 250, 0);
    EXPECT_EQ(empty.rows, 1);
    EXPECT_EQ(empty.wantedHeight, 20);
    EXPECT_EQ(DEViewLegendLayout::layout(3, 500, 14, 100, 0).columns, 1);
}

TEST(DEViewFit, MatchesNumpyPolyfitOnLogY)
{
    // Points before and after a marker on two exponentials with a little wobble.
    const quint32 marker = 1700000000;
    QVector<QPair<quint32, double>> points;
    for (int i = 1; i <= 6; ++i)
        points.append({marker - 10 * i, 50.0 * std::exp(-0.02 * 10 * i) * (1.0 + 0.01 * (i % 3))});
    for (int i = 1; i <= 7; ++i)
        points.append({marker + 15 * i, 80.0 * std::exp(-0.01 * 15 * i) * (1.0 - 0.005 * (i % 2))});
    points.append({marker, 1234.0}); // at the marker: on neither side
    const DEFitReadout r = DEViewFit::readout(points, marker);
    ASSERT_TRUE(r.before.valid);
    ASSERT_TRUE(r.after.valid);
    ASSERT_TRUE(r.valid);

    QString script = QStringLiteral("import numpy as np\n");
    auto side = [&](bool before) {
        QStringList xs, ys;
        for (const auto &p : points) {
            if (before ? p.first < marker : p.first > marker) {
                xs << QString::number(before ? marker - p.first : p.first - marker);
                ys << QString::number(p.second, 'g', 17);
            }
        }
        return QStringLiteral("b,la=np.polyfit(np.array([%1],float),np.log(np.array([%2])),1);print(repr("
                              "float(np.exp(la))),repr(float(b)))\n")
            .arg(xs.join(','), ys.join(','));
    };
    script += side(true) + side(false);
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), script});
    ASSERT_TRUE(python.waitForFinished(60000));
    const QStringList out =
        QString::fromLatin1(python.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(out.size(), 2) << python.readAllStandardError().constData();
    const QStringList before = out[0].split(' '), after = out[1].split(' ');
    EXPECT_NEAR(r.before.a, before[0].toDouble(), 1e-9 * std::fabs(before[0].toDouble()));
    EXPECT_NEAR(r.before.b, before[1].toDouble(), 1e-9);
    EXPECT_NEAR(r.after.a, after[0].toDouble(), 1e-9 * std::fabs(after[0].toDouble()));
    EXPECT_NEAR(r.after.b, after[1].toDouble(), 1e-9);
    const double etimeA = std::log(r.after.a / r.before.a) / r.before.b;
    const double etimeB = std::log(r.before.a / r.after.a) / r.after.b;
    EXPECT_DOUBLE_EQ(r.result, std::fabs(etimeA + etimeB) * 0.5);
    EXPECT_TRUE(r.clipboardText.startsWith(QString::number(marker) + QLatin1Char(',')));
}

TEST(DEViewFit, NothingForTheClipboardUnlessBothSidesFit)
{
    const quint32 marker = 5000;
    auto make = [&](int before, int after, double value) {
        QVector<QPair<quint32, double>> p;
        for (int i = 1; i <= before; ++i)
            p.append({marker - i, value * i});
        for (int i = 1; i <= after; ++i)
            p.append({marker + i, value * i});
        return p;
    };
    struct Case {
        const char *what;
        QVector<QPair<quint32, double>> points;
    } cases[] = {
        {"two points", make(1, 1, 1.0)},
        {"three before, four after", make(3, 4, 1.0)},
        {"129 after", make(4, 129, 1.0)},
        {"zero values (no logarithm)", make(5, 5, 0.0)},
        {"negative values", make(5, 5, -2.0)},
        {"all at one time: no slope", QVector<QPair<quint32, double>>(10, {marker + 3, 2.0})},
    };
    for (const Case &c : cases) {
        const DEFitReadout r = DEViewFit::readout(c.points, marker);
        EXPECT_FALSE(r.valid) << c.what;
        EXPECT_TRUE(r.clipboardText.isEmpty()) << c.what;
    }
}
