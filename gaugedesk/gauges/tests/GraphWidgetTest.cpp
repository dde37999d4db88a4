// wgtGraph on grab() images at 640 x 240: colours, line pixels at their computed columns,
// gaps, grid labels, an empty window, a low plot, markers, and the view window that mouse
// panning and box zooming set and announce.
#include "GrabArtifact.h"

#include "UnitsCatalogue.h"
#include "wgtGraph.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QImage>
#include <QtGui/QMouseEvent>
#include <QtTest/QSignalSpy>

#include <gtest/gtest.h>

#include <functional>

namespace
{
// The plot area covers rows 24 to 224 of the 240: Bottom is the row of the range's minimum, Bottom
// - Plot the row of its maximum. The literal 24s in later tests are this same top row and must
// change together with these constants.
const int W = 640, H = 240, Bottom = H - 16, Plot = H - 40;

// The size is fixed before the grab because the tests' column and row arithmetic holds only at W x
// H. RGB32 makes each pixel opaque, so it can be compared directly with qRgb(). Image coordinates
// equal widget coordinates only at a device pixel ratio of 1.
QImage grabbed(wgtGraph &graph, const QString &name)
{
    graph.setFixedSize(W, H);
    DesktopTest::saveGrab(&graph, name);
    return graph.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Matches only the full Qt::red that the tests give the graph, so a red blended with the
// background does not count.
bool isRed(QRgb pixel)
{
    return qRed(pixel) == 255 && qGreen(pixel) == 0 && qBlue(pixel) == 0;
}

// Zero means that the trace does not touch the column at all. x must lie inside the image.
int redInColumn(const QImage &image, int x)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        n += isRed(image.pixel(x, y));
    return n;
}

// Follows Qt's convention: button is the one that caused the event, NoButton for a move, and held
// is the state after it, so a release passes NoButton there. The row stays at 100, inside the
// plot, while x may lie outside the widget. sendEvent() returns after delivery, so the result can
// be checked at once and the event may live on the stack.
void mouse(QWidget &widget, QEvent::Type type, Qt::MouseButton button, int x, Qt::MouseButtons held)
{
    QMouseEvent event(type, QPointF(x, 100), widget.mapToGlobal(QPointF(x, 100)), button, held,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(&widget, &event);
}

// 160 samples: 40 of 1.0, 40 of 3.0, 10 without value, 70 of 2.0; sample k lies in column 4k.
QVector<float> steps()
{
    QVector<float> samples;
    samples.fill(1.0f, 40);
    samples += QVector<float>(40, 3.0f);
    samples += QVector<float>(10, wgtGraph::NoValue);
    samples += QVector<float>(70, 2.0f);
    return samples;
}

// Maps linearly and cuts off the fraction. With minimum 1 and range 2, value 1 gives row 224, 2
// gives 124 and 3 gives 24. The range must not be zero.
int rowOf(float value, float minimum, float range)
{
    return int(Bottom - (value - minimum) / range * Plot);
}

TEST(GraphWidget, ColoursLinePixelsAndTheGap)
{
    wgtGraph graph;
    graph.setColor(Qt::red);
    graph.addData(steps());
    const QImage image = grabbed(graph, QStringLiteral("graph_steps"));
    EXPECT_EQ(image.pixel(600, 2), qRgb(0, 0, 0)) << "above the plot";
    EXPECT_EQ(image.pixel(600, Bottom + 8), qRgb(0, 0, 0)) << "below the plot";
    EXPECT_EQ(image.pixel(100, 100), qRgb(0, 0, 64)) << "plot area";
    // Samples from inside the three runs, two from each, away from the steps: columns 40 and 120
    // at row 224, 200 and 280 at row 24, 400 and 600 at row 124.
    for (const int k : {10, 30, 50, 70, 100, 150}) {
        const float v = steps()[k];
        EXPECT_TRUE(isRed(image.pixel(4 * k, rowOf(v, 1.0f, 2.0f)))) << "sample " << k;
    }
    // The line breaks over the samples without value and starts again without a joint.
    for (int x = 4 * 80 + 1; x < 4 * 90; ++x)
        EXPECT_EQ(redInColumn(image, x), 0) << "column " << x;
    // Sample 79 is the last one before the gap. Red in its column shows that the trace runs right
    // up to the gap.
    EXPECT_GT(redInColumn(image, 4 * 79), 0);
    // The step from 1 to 3 is drawn whole between its two columns.
    int covered = 0;
    for (int y = Bottom - Plot; y <= Bottom; ++y) {
        bool red = false;
        // The step may cross a row in any of the columns 156 to 160, so one red pixel among the
        // five is enough.
        for (int x = 4 * 39; x <= 4 * 40; ++x)
            red = red || isRed(image.pixel(x, y));
        covered += red;
    }
    // The loop visits 201 rows and Plot is 200, so a single row may be missed.
    EXPECT_GE(covered, Plot);
}

TEST(GraphWidget, ZoomedOutColumnsSpanTheirSamples)
{
    // 6400 samples on 640 columns: sample k lies in column int(k / 10 + 0.5).
    QVector<float> samples(6400);
    // The fixed seed gives the same samples on every run. The unsigned arithmetic wraps at 32 bits
    // by definition, and the upper half modulo 1000 yields whole values from 0 to 999.
    quint32 seed = 7;
    for (float &v : samples) {
        seed = seed * 1103515245u + 12345u;
        v = float((seed >> 16) % 1000);
    }
    // These two pin the range to 0..999, which the rowOf() calls below take for granted. Both fall
    // in column 0, which is not among the checked ones.
    samples[0] = 0.0f;
    samples[1] = 999.0f;
    // Columns 300 and 310 still hold some valid samples: 2995 to 2999 and 3100 to 3104. Only
    // columns 301 to 309 lie wholly in the gap.
    for (int k = 3000; k < 3100; ++k)
        samples[k] = wgtGraph::NoValue;
    wgtGraph graph;
    graph.setColor(Qt::red);
    graph.addData(samples);
    const QImage image = grabbed(graph, QStringLiteral("graph_zoomed_out"));
    // None of these columns holds a sample without value, which would spoil low. 299 and 311 are
    // the nearest such columns on either side of the gap.
    for (const int x : {20, 150, 299, 311, 500, 638}) {
        float low = 1e9f, high = -1e9f;
        for (int k = 0; k < samples.size(); ++k) {
            if (int(640.0 * k / 6400 + 0.5) == x) {
                low = std::min(low, samples[k]);
                high = std::max(high, samples[k]);
            }
        }
        EXPECT_TRUE(isRed(image.pixel(x, rowOf(high, 0.0f, 999.0f)))) << "top of column " << x;
        EXPECT_TRUE(isRed(image.pixel(x, rowOf(low, 0.0f, 999.0f)))) << "bottom of column " << x;
    }
    for (int x = 301; x < 310; ++x)
        EXPECT_EQ(redInColumn(image, x), 0) << "gap column " << x;
}

TEST(GraphWidget, GridLabels)
{
    // A rounding remainder must read as a plain zero, without sign or exponent, while 0.0001 below
    // is still a value of its own.
    EXPECT_EQ(wgtGraph::gridLabel(-1e-17), QStringLiteral("0"));
    EXPECT_EQ(wgtGraph::gridLabel(2.5), QStringLiteral("2.5"));
    EXPECT_EQ(wgtGraph::gridLabel(3), QStringLiteral("3"));
    EXPECT_EQ(wgtGraph::gridLabel(-120), QStringLiteral("-120"));
    EXPECT_EQ(wgtGraph::gridLabel(0.0001), QStringLiteral("0.0001"));
}

TEST(GraphWidget, RangeStartsAtTheFirstValidSample)
{
    wgtGraph graph;
    graph.setColor(Qt::red);
    QVector<float> samples(20, wgtGraph::NoValue);
    // Each sample is 32 columns wide, so samples 12 and 17, checked below, lie in columns 384 and
    // 544. Had -999 been the minimum, 5 would land near row 24 instead of 224.
    for (int k = 10; k < 20; ++k)
        samples[k] = k < 15 ? 5.0f : 6.0f;
    graph.addData(samples);
    const QImage image = grabbed(graph, QStringLiteral("graph_leading_gap"));
    // 5 lies on the bottom row, 6 on the top: the gap's -999.0 took no part in the range.
    EXPECT_TRUE(isRed(image.pixel(int(W * 12.0 / 20 + 0.5), Bottom)));
    EXPECT_TRUE(isRed(image.pixel(int(W * 17.0 / 20 + 0.5), Bottom - Plot)));
}

TEST(GraphWidget, NoValidSampleDrawsNoGridLineOrReadout)
{
    wgtGraph graph;
    graph.setColor(Qt::red);
    graph.addData(QVector<float>(50, wgtGraph::NoValue));
    graph.addMarker(
        GraphMarker(GraphMarker::Span, 10, 20, -999.0f, QStringLiteral("S"), Qt::yellow, QColor(0, 120, 0)));
    const QImage image = grabbed(graph, QStringLiteral("graph_no_values"));
    int other = 0;
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            const QRgb p = image.pixel(x, y);
            const bool background = p == qRgb(0, 0, 0) || p == qRgb(0, 0, 64) || p == qRgb(0, 120, 0);
            // Equal red and green with hardly any blue is yellow of any strength. A grey or white
            // pixel has blue as well and a red one has no green, so grid lines, readout and trace
            // would all be counted.
            other += !background && !(qRed(p) == qGreen(p) && qBlue(p) < 10) ? 1 : 0;
        }
    }
    EXPECT_EQ(other, 0) << "only backgrounds, the span and its yellow lines and caption";
    // With 50 samples a sample takes 12.8 columns, so sample 15, the middle of the span, is column
    // 192.
    EXPECT_EQ(image.pixel(int(W * 15.0 / 50), 100), qRgb(0, 120, 0));
}

TEST(GraphWidget, LowPlotGetsOneGridInterval)
{
    wgtGraph graph;
    graph.setColor(Qt::red);
    graph.addData(steps());
    // Set by hand, since grabbed() would force the height back to 240. At 60 the plot is only 20
    // rows high, from row 24 to 44.
    graph.setFixedSize(W, 60);
    DesktopTest::saveGrab(&graph, QStringLiteral("graph_low"));
    const QImage image = graph.grab().toImage().convertToFormat(QImage::Format_RGB32);
    int grey = 0;
    // Column 323 lies in the gap of steps(), so the trace cannot hide a grid line there. The limit
    // of 60 rules out the black and the dark blue backgrounds, whose red is 0. Row 44, the plot's
    // bottom, is not scanned.
    for (int y = 24; y < 44; ++y)
        grey += qRed(image.pixel(W / 2 + 3, y)) == qGreen(image.pixel(W / 2 + 3, y)) &&
                qRed(image.pixel(W / 2 + 3, y)) > 60;
    EXPECT_GE(grey, 1);
}

TEST(GraphWidget, ZoomClampsItsWindow)
{
    wgtGraph graph;
    // Without samples the offset has nothing to point at and stays 0.
    graph.zoom(5, 5);
    EXPECT_EQ(graph.viewOffset(), 0);
    graph.addData(QVector<float>(1000, 1.0f));
    // The offset is limited first, to the last sample, and the width then to what remains: 1000 -
    // 999 = 1. The window is not moved back to make room for the requested 10.
    graph.zoom(5000, 10);
    EXPECT_EQ(graph.viewOffset(), 999);
    EXPECT_EQ(graph.viewWidth(), 1);
    // A width of 0 is raised to 1, so the window is never empty here.
    graph.zoom(10, 0);
    EXPECT_EQ(graph.viewWidth(), 1);
    graph.zoom(-3, 5000);
    EXPECT_EQ(graph.viewOffset(), 0);
    EXPECT_EQ(graph.viewWidth(), 1000);
}

TEST(GraphWidget, PanAndBoxZoomAnnounceTheirWindow)
{
    wgtGraph graph;
    graph.setFixedSize(W, H);
    graph.setColor(Qt::red);
    QVector<float> ramp;
    for (int i = 0; i < 1000; ++i)
        ramp.append(float(i % 100));
    graph.addData(ramp);
    // Created after addData() and before the first drag, so the counts and indexes below refer to
    // the mouse actions alone.
    QSignalSpy zoomed(&graph, &wgtGraph::zoomEvent);

    // Right drag from 160 to 480: the middle half.
    mouse(graph, QEvent::MouseButtonPress, Qt::RightButton, 160, Qt::RightButton);
    // 1000 samples on 640 columns make 1.5625 samples a column: 160 becomes 250, 480 becomes 750,
    // hence a window of 250 + 500.
    mouse(graph, QEvent::MouseMove, Qt::NoButton, 480, Qt::RightButton);
    // Grabbed before the release, while the box is still shown; its yellow left edge stands in the
    // column of the press.
    const QImage box = grabbed(graph, QStringLiteral("graph_zoom_box"));
    EXPECT_EQ(box.pixel(160, 60), qRgb(255, 255, 0));
    mouse(graph, QEvent::MouseButtonRelease, Qt::RightButton, 480, Qt::NoButton);
    // An ASSERT, because the next line reads element 0.
    ASSERT_EQ(zoomed.size(), 1);
    EXPECT_EQ(zoomed[0], (QList<QVariant>{250, 500}));
    EXPECT_EQ(graph.viewOffset(), 250);

    // Left drag 64 pixels to the left: 50 samples on.
    mouse(graph, QEvent::MouseButtonPress, Qt::LeftButton, 300, Qt::LeftButton);
    // The window now holds 500 samples, 0.78125 a column, so 64 columns are 50 samples and the
    // offset goes from 250 to 300. Panning announces itself on the move, without waiting for the
    // release.
    mouse(graph, QEvent::MouseMove, Qt::NoButton, 236, Qt::LeftButton);
    ASSERT_EQ(zoomed.size(), 2);
    EXPECT_EQ(zoomed[1], (QList<QVariant>{300, 500}));
    // Far past the end stops at samples - width.
    mouse(graph, QEvent::MouseMove, Qt::NoButton, -3000, Qt::LeftButton);
    EXPECT_EQ(zoomed.last(), (QList<QVariant>{500, 500}));
    mouse(graph, QEvent::MouseButtonRelease, Qt::LeftButton, -3000, Qt::NoButton);

    // A right click shows everything; while pressed the plot says so.
    mouse(graph, QEvent::MouseButtonPress, Qt::RightButton, 200, Qt::RightButton);
    const QImage out = grabbed(graph, QStringLiteral("graph_zoom_out"));
    int yellow = 0;
    // Searches a band of 20 rows and 140 columns around the plot's centre. The loose colour limits
    // and the low count accept smoothed letters in different fonts.
    for (int y = 24 + Plot / 2 - 10; y < 24 + Plot / 2 + 10; ++y) {
        for (int x = 250; x < 390; ++x) {
            const QRgb p = out.pixel(x, y);
            yellow += qRed(p) > 200 && qGreen(p) > 200 && qBlue(p) < 60;
        }
    }
    EXPECT_GT(yellow, 5) << "ZOOM OUT";
    // The button comes up two pixels from where it went down and this still counts as a click, not
    // as a box.
    mouse(graph, QEvent::MouseButtonRelease, Qt::RightButton, 202, Qt::NoButton);
    EXPECT_EQ(zoomed.last(), (QList<QVariant>{0, 1000}));
    EXPECT_EQ(graph.viewWidth(), 1000);
}

TEST(GraphWidget, MarkersOverTheLine)
{
    wgtGraph graph;
    graph.setColor(Qt::red);
    graph.setUnitsClass(QStringLiteral("Scientific"));
    graph.minimumSpan = 0.5f;
    graph.addData(steps());
    graph.addMarker(GraphMarker(GraphMarker::Span, 100, 120, -999.0f, QStringLiteral("1"), QColor(0, 0, 255),
                                QColor(0, 0, 100)));
    graph.addMarker(
        GraphMarker(GraphMarker::Line, 60, -1, -999.0f, QStringLiteral("FrameStart"), QColor(255, 0, 255)));
    graph.addMarker(GraphMarker(GraphMarker::Point, 20, -1, 1.0f, QStringLiteral("L"), QColor(0, 255, 255)));
    const QImage image = grabbed(graph, QStringLiteral("graph_markers"));
    // Row 60 keeps clear of the trace: samples 100 to 120 are 2.0, at row 124, and sample 60 is
    // 3.0, at row 24.
    EXPECT_EQ(image.pixel(4 * 110, 60), qRgb(0, 0, 100)) << "span fill";
    EXPECT_EQ(image.pixel(4 * 100, 60), qRgb(0, 0, 255)) << "span edge";
    EXPECT_EQ(image.pixel(4 * 60, 60), qRgb(255, 0, 255)) << "line";
}
} // namespace

// The graph keeps its picture between paints: every change it depends on shows at the next
// paint, and a paint without a change draws the same picture.
TEST(GraphWidget, EveryChangeShowsAtTheNextPaint)
{
    // The catalogue is shared by the whole process, so it is filled only if the lookup finds no
    // entry yet.
    if (findUnitsConversion(QStringLiteral("Current.A")).name.isEmpty())
        createDefaultUnitsConversions();
    ensureUnitsClass(QStringLiteral("Current"));
    ensureUnitsClass(QStringLiteral("Voltage"));
    // Remembered by name, to be put back at the end, because the cases change the shared
    // catalogue.
    const QString conversion = findUnitsClass(QStringLiteral("Current")).currentConversion.name;
    // Each case makes one change to a fresh graph. A new property that affects the picture needs
    // its own entry here, with a value that differs visibly from the setup in the loop.
    const struct {
        const char *change;
        std::function<void(wgtGraph &)> apply;
    } cases[] = {
        {"colour", [](wgtGraph &g) { g.setColor(Qt::green); }},
        {"minimum span", [](wgtGraph &g) { g.minimumSpan = 10.0f; }},
        {"marker",
         [](wgtGraph &g) {
             g.addMarker(GraphMarker(GraphMarker::Line, 40, -1, 0, QStringLiteral("M"), Qt::cyan, Qt::white));
         }},
        {"window", [](wgtGraph &g) { g.zoom(20, 60); }},
        {"samples", [](wgtGraph &g) { g.addData(QVector<float>(40, 2.5f)); }},
        {"cleared", [](wgtGraph &g) { g.clear(); }},
        {"units class", [](wgtGraph &g) { g.setUnitsClass(QStringLiteral("Voltage")); }},
        {"conversion",
         [](wgtGraph &) {
             // The graph itself is not touched. The change is made only in the shared catalogue,
             // so the graph has to notice it when it paints.
             findUnitsClass(QStringLiteral("Current")).setCurrentConversion(QStringLiteral("Current.A"));
         }},
        {"size", [](wgtGraph &g) { g.setFixedSize(W, H - 20); }},
        {"font",
         [](wgtGraph &g) {
             QFont bigger = g.font();
             bigger.setPointSize(bigger.pointSize() + 4);
             g.setFont(bigger);
         }},
    };
    for (const auto &c : cases) {
        // Reset for every case: the conversion case leaves Current.A behind, which would otherwise
        // carry over into the size and font cases.
        ASSERT_TRUE(
            findUnitsClass(QStringLiteral("Current")).setCurrentConversion(QStringLiteral("Current.mA")));
        wgtGraph graph;
        graph.setColor(Qt::red);
        graph.setUnitsClass(QStringLiteral("Current"));
        graph.addData(steps());
        graph.setFixedSize(W, H);
        const QImage before = graph.grab().toImage();
        // The second grab checks that the kept picture equals the freshly drawn one. Without this,
        // the inequality below could come from unstable drawing and not from the change.
        EXPECT_EQ(graph.grab().toImage(), before) << c.change << ": a paint without a change";
        c.apply(graph);
        EXPECT_NE(graph.grab().toImage(), before) << c.change;
    }
    findUnitsClass(QStringLiteral("Current")).setCurrentConversion(conversion);
}

namespace
{
// A capture's worth of decoder markers: bit spans narrower than a pixel, character cells with
// see-through fills and boundary lines, a point and a line with a caption.
void addDenseMarkers(wgtGraph &graph)
{
    QVector<float> samples(20000);
    for (int i = 0; i < samples.size(); ++i)
        samples[i] = (i / 40) % 2 ? 14.0f : 10.0f;
    graph.addData(samples);
    // Yields 399 bits of 50 samples each. With 36 character cells, 36 boundary lines, one point
    // and one captioned line that makes 473 markers.
    for (int at = 0, bit = 0; at + 50 < samples.size(); at += 50, ++bit) {
        graph.addMarker(GraphMarker(GraphMarker::Span, at, at + 49, 12.0f,
                                    bit % 2 ? QStringLiteral("1") : QStringLiteral("0"),
                                    QColor(127, 127, 255), QColor(0, 0, 180, 200)));
        // Runs once in 11 bits, after the bits it covers: at bit 10, at is 500, the cell spans 0
        // to 450 and the line stands at 200. As the fills are see-through, the order of drawing
        // shows in the pixels.
        if (bit % 11 == 10) {
            graph.addMarker(GraphMarker(GraphMarker::Span, at - 500, at - 50, 0, QStringLiteral("A"),
                                        QColor(200, 200, 255), QColor(0, 0, 200, 100)));
            graph.addMarker(
                GraphMarker(GraphMarker::Line, at - 300, -1, 0, QString(), QColor(200, 200, 255, 80)));
        }
        if (bit == 100)
            graph.addMarker(GraphMarker(GraphMarker::Point, at, -1, 12.0f, QStringLiteral("L"), Qt::cyan));
    }
    graph.addMarker(
        GraphMarker(GraphMarker::Line, 9000, -1, 0, QStringLiteral("FrameStart"), Qt::magenta, Qt::white));
}
} // namespace

// A picture with more markers than one turn draws is finished over the following turns, and
// ends up the same, pixel for pixel, as the one drawn in a single turn, at every window.
TEST(GraphWidget, ManyMarkersAreDrawnOverTurnsToTheSamePicture)
{
    // The windows show the whole recording, a tenth of it, and 120 samples at more than five
    // columns each. The last one starts at the point marker, at sample 5000.
    for (const auto &[offset, width] : {std::pair{0, 20000}, {3000, 2000}, {5000, 120}}) {
        wgtGraph whole, inTurns;
        for (wgtGraph *graph : {&whole, &inTurns}) {
            graph->setColor(Qt::red);
            graph->setFixedSize(W, H);
            addDenseMarkers(*graph);
            graph->zoom(offset, width);
        }
        // Far above the 473 markers, so one turn suffices, while 50 a turn needs several for the
        // full window.
        whole.markersPerTurn = 1 << 30;
        inTurns.markersPerTurn = 50;
        // Equal for both graphs, so that the marker limit is their only difference.
        whole.turnMilliseconds = inTurns.turnMilliseconds = 0;
        const QImage expected = whole.grab().toImage();
        EXPECT_TRUE(whole.pictureComplete());
        QImage image = inTurns.grab().toImage();
        // Checked only for the full window, because a narrow one may hold few enough markers to be
        // finished in its first turn.
        if (offset == 0) {
            EXPECT_FALSE(inTurns.pictureComplete()) << "one turn drew every marker";
        }
        // Each grab() paints and so performs one more turn. The limit of 1000 ends the loop if the
        // picture never completes, and the ASSERT below then reports it.
        for (int turn = 0; turn < 1000 && !inTurns.pictureComplete(); ++turn)
            image = inTurns.grab().toImage();
        ASSERT_TRUE(inTurns.pictureComplete()) << offset;
        EXPECT_EQ(image, expected) << "window " << offset << "+" << width;
        if (offset == 0)
            DesktopTest::saveGrab(&inTurns, QStringLiteral("graph_dense_markers"));
    }
}

// A marker's edges are single blends of its colour down the whole plot, and a see-through span
// fill is blended once.
TEST(GraphWidget, MarkerEdgesAndFillsAreBlendedOnce)
{
    wgtGraph graph;
    graph.setColor(Qt::red);
    graph.addData(QVector<float>(160, 1.0f));
    graph.addMarker(GraphMarker(GraphMarker::Span, 20, 60, 0, QString(), QColor(255, 255, 255, 128),
                                QColor(255, 255, 255, 128)));
    const QImage image = grabbed(graph, QStringLiteral("graph_marker_blend"));
    const QRgb edge = image.pixel(4 * 20, 30);
    const QRgb fill = image.pixel(4 * 40, 30);
    // Half white over the plot's dark blue (0, 0, 64), once.
    EXPECT_NEAR(qRed(fill), 128, 2);
    // Alpha 128 of 255 leaves 0.498 of the blue: 64 * 0.498 + 128 is about 160. A second blend of
    // the fill would raise red from 128 to about 191, well outside the tolerance of 2.
    EXPECT_NEAR(qBlue(fill), 160, 2);
    // The edge lies over the fill: a second half white.
    EXPECT_NEAR(qRed(edge), 191, 2);
    // Rows near the top, the middle and the bottom of the plot must match row 30 exactly. A
    // stretch of the edge blended twice would come out brighter.
    for (const int y : {25, 100, Bottom - 1})
        EXPECT_EQ(image.pixel(4 * 60, y), image.pixel(4 * 60, 30)) << "edge row " << y;
}
