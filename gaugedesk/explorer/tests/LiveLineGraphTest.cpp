// The live line graph: what it stores of the line samples and what it draws, on grab()
// images at 640 x 300.
#include "CardPanelsTestSupport.h"
#include "GrabArtifact.h"

#include "GaugeControllers.h"
#include "wgtGaugeDriverCard.h"
#include "widgetGraph.h"

#include <QtGui/QImage>

#include <vector>

extern "C" {
#include <lzf.h>
}

namespace
{
// A line sample word: voltage counts in the low half, current counts in the high half.
int word(int voltageCounts, int currentCounts)
{
    return int(quint32(currentCounts) << 16 | quint32(voltageCounts));
}

// A square wave: 100 samples high, 100 low, on both halves.
std::vector<int> squareWave(int count)
{
    std::vector<int> samples;
    for (int i = 0; i < count; ++i)
        samples.push_back((i / 100) % 2 ? word(2000, 1500) : word(1000, 500));
    return samples;
}

bool isColour(QRgb pixel, int r, int g, int b)
{
    return qRed(pixel) == r && qGreen(pixel) == g && qBlue(pixel) == b;
}

// Rows of a colour within a column range of the image.
int countColour(const QImage &image, int r, int g, int b, int x0 = 0, int x1 = -1, int y0 = 0, int y1 = -1)
{
    if (x1 < 0)
        x1 = image.width();
    if (y1 < 0)
        y1 = image.height();
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            n += isColour(image.pixel(x, y), r, g, b);
    return n;
}

QImage grabGraph(widgetGraph &graph, const QString &name)
{
    graph.setFixedSize(640, 300);
    DesktopTest::saveGrab(&graph, name);
    return graph.grab().toImage().convertToFormat(QImage::Format_RGB32);
}
} // namespace

TEST(LiveLineGraph, EmptyGraphShowsOnlyItsPlotAreasAndNames)
{
    widgetGraph graph;
    const QImage image = grabGraph(graph, QStringLiteral("graph-empty"));
    // H 300: plot height 110, current plot rows 174..283, voltage plot rows 24..133.
    EXPECT_TRUE(isColour(image.pixel(320, 230), 0, 0, 64));
    EXPECT_TRUE(isColour(image.pixel(320, 80), 0, 0, 64));
    EXPECT_TRUE(isColour(image.pixel(320, 150), 0, 0, 0));
    EXPECT_TRUE(isColour(image.pixel(320, 290), 0, 0, 0));
    // No trace: red and yellow only in the plots' names at the right.
    EXPECT_EQ(countColour(image, 255, 0, 0, 0, 560), 0);
    EXPECT_EQ(countColour(image, 255, 255, 0, 0, 560), 0);
}

TEST(LiveLineGraph, SyntheticBlockDrawsBothTracesInTheirRowsWithGridAndTexts)
{
    widgetGraph graph;
    std::vector<int> samples = squareWave(10000);
    graph.handleNewData(1, 0, samples.data(), int(samples.size()));
    const QImage image = grabGraph(graph, QStringLiteral("graph-square"));
    // Current in red inside the current plot, voltage in yellow inside the voltage plot.
    EXPECT_GT(countColour(image, 255, 0, 0, 0, 640, 174, 284), 300);
    EXPECT_EQ(countColour(image, 255, 0, 0, 0, 640, 0, 150), 0);
    EXPECT_GT(countColour(image, 255, 255, 0, 0, 640, 24, 134), 300);
    EXPECT_EQ(countColour(image, 255, 255, 0, 0, 640, 160, 300), 0);
    // Grid lines are grey across the full width (blended over the plot's blue).
    int greyRows = 0;
    for (int y = 174; y < 284; ++y) {
        const QRgb pixel = image.pixel(300, y);
        greyRows += qRed(pixel) == qGreen(pixel) && qRed(pixel) > 60 ? 1 : 0;
    }
    EXPECT_GT(greyRows, 0);
    // The two levels: the high current is drawn near the top of the plot, the low near its bottom.
    EXPECT_GT(countColour(image, 255, 0, 0, 0, 640, 174, 180), 0);
    EXPECT_GT(countColour(image, 255, 0, 0, 0, 640, 278, 284), 0);
}

TEST(LiveLineGraph, ResumeLeavesAGapAndPauseDropsData)
{
    widgetGraph graph;
    std::vector<int> samples = squareWave(8500);
    graph.handleNewData(1, 0, samples.data(), int(samples.size()));
    graph.setPaused(true);
    graph.handleNewData(1, 0, samples.data(), 500); // dropped while paused
    EXPECT_EQ(graph.storedCount(), 10000);
    graph.setPaused(false);
    // The newest 1500 stored samples are the gap.
    for (int i = 8500; i < 10000; ++i)
        ASSERT_EQ(graph.currentSample(i), widgetGraph::NoValue) << i;
    EXPECT_NE(graph.currentSample(8499), widgetGraph::NoValue);
    const QImage image = grabGraph(graph, QStringLiteral("graph-gap"));
    // Gap columns: x from 640 * 8500 / 10000 = 544 on; nothing red there (labels aside at the edge).
    EXPECT_EQ(countColour(image, 255, 0, 0, 548, 620, 174, 284), 0);
    EXPECT_GT(countColour(image, 255, 0, 0, 0, 540, 174, 284), 0);
}

TEST(LiveLineGraph, StoringFollowsSpeedMarkersViewAndLimits)
{
    widgetGraph graph;
    graph.setSlot(2);
    int one[] = {word(100, 50)};
    graph.handleNewData(1, 3, one, 1); // another slot
    graph.handleNewData(0, 2, one, 1); // no bucket size
    graph.handleNewData(-4, 2, one, 1);
    EXPECT_EQ(graph.currentSample(9999), widgetGraph::NoValue);

    // One in four stored, counting on across calls.
    graph.setSpeed(4);
    EXPECT_EQ(graph.speed(), 3);
    int six[] = {word(1, 1), word(2, 1), word(3, 1), word(4, 1), word(5, 1), word(6, 1)};
    graph.handleNewData(1, 2, six, 6);
    graph.handleNewData(1, 2, six, 6);
    // Stored: samples 0 and 4 of the first call, then 2 of the second (0-based across calls: 0, 4, 8).
    const double vScale = 2.0 * 3.52 / 4095.0 * 17.15508885298869;
    EXPECT_NEAR(graph.voltageSample(9997), float(1 * vScale), 1e-5);
    EXPECT_NEAR(graph.voltageSample(9998), float(5 * vScale), 1e-5);
    EXPECT_NEAR(graph.voltageSample(9999), float(3 * vScale), 1e-5);

    // A marker repeats the previous pair; a current of 0 counts stays 0.
    graph.setSpeed(1);
    int marked[] = {word(1000, 0), int(0xFFFF0000u | 77u)};
    graph.handleNewData(1, 2, marked, 2);
    EXPECT_EQ(graph.currentSample(9998), 0.0);
    EXPECT_EQ(graph.voltageSample(9999), graph.voltageSample(9998));

    // Raw views store the word as a signed number in the current trace.
    graph.setViewMode(4);
    int raw[] = {-5};
    graph.handleNewData(1, 2, raw, 1);
    EXPECT_EQ(graph.currentSample(9999), -5.0);
    EXPECT_EQ(graph.voltageSample(9999), widgetGraph::NoValue);

    // More than the buffers hold: the last 10,000 stay.
    std::vector<int> many(12000);
    for (int i = 0; i < 12000; ++i)
        many[size_t(i)] = i;
    graph.handleNewData(1, 2, many.data(), 12000);
    EXPECT_EQ(graph.storedCount(), 10000);
    EXPECT_EQ(graph.currentSample(0), 2000.0);
    EXPECT_EQ(graph.currentSample(9999), 11999.0);
}

TEST(LiveLineGraph, ZoomKeepsItsFactorAcrossSampleRates)
{
    widgetGraph graph;
    graph.setZoom(2);
    EXPECT_EQ(graph.zoom(), 2);
    graph.handleSampleRate(13000.0f);
    EXPECT_EQ(graph.zoom(), 1);
    graph.setZoom(2);
    EXPECT_EQ(graph.zoom(), 1);
    graph.setZoom(16);
    EXPECT_EQ(graph.zoom(), 12);
    graph.handleSampleRate(10000.0f);
    EXPECT_EQ(graph.zoom(), 15);
    for (float bad : {0.0f, -500.0f})
        graph.handleSampleRate(bad);
    EXPECT_EQ(graph.sampleRate(), 10000.0f);
    EXPECT_FALSE(graph.isPairMode());
    graph.handleSampleRate(500.0f);
    EXPECT_TRUE(graph.isPairMode());
    std::vector<int> samples = squareWave(10000);
    graph.handleNewData(1, 0, samples.data(), int(samples.size()));
    const QImage image = grabGraph(graph, QStringLiteral("graph-pairs"));
    EXPECT_GT(countColour(image, 255, 0, 0, 0, 640, 174, 284), 100);
}

TEST(LiveLineGraph, FlatCurrentIsWidenedAroundTheMiddleAndIdleLevelsShowForTenSeconds)
{
    widgetGraph graph;
    qint64 now = 1000000;
    graph.setClock([&] { return now; });
    std::vector<int> flat(10000, word(1000, 1000));
    graph.handleNewData(1, 0, flat.data(), int(flat.size()));
    QImage image = grabGraph(graph, QStringLiteral("graph-flat"));
    // A flat trace sits in the middle row of its plot (174 + 110 / 2).
    int redRow = -1;
    for (int y = 174; y < 284 && redRow < 0; ++y)
        if (isColour(image.pixel(320, y), 255, 0, 0))
            redRow = y;
    EXPECT_NEAR(redRow, 229, 2);
    graph.handleLineIdleLevels(24.0f, 0.01f);
    const QImage withIdle = grabGraph(graph, QStringLiteral("graph-idle"));
    EXPECT_NE(withIdle, image);
    now += 10001;
    EXPECT_EQ(graph.grab().toImage().convertToFormat(QImage::Format_RGB32), image);
}

// A grid line at a plot's edge keeps its label inside the plot: the rows above and below each
// plot, where its Max, Avg and Min texts stand, hold no label.
TEST(LiveLineGraph, GridLabelsAtThePlotsEdgesLeaveTheSummaryTextsClear)
{
    struct Case {
        const char *name;
        int lowCounts, highCounts; // voltage counts (x 0.0294918 V)
        int labelRow;              // near the labelled 20 V line
    };
    const Case cases[] = {
        {"graph-label-at-bottom", 678, 763, 128}, // 19.996 V to 22.502 V: 20 V on the last rows
        {"graph-label-at-top", 594, 679, 28},     // 17.518 V to 20.025 V: 20 V on the first rows
    };
    for (const Case &c : cases) {
        widgetGraph graph;
        std::vector<int> samples;
        for (int i = 0; i < 10000; ++i)
            samples.push_back(word((i / 100) % 2 ? c.highCounts : c.lowCounts, 0));
        graph.handleNewData(1, 0, samples.data(), int(samples.size()));
        const QImage image = grabGraph(graph, QLatin1String(c.name));
        // H 300: voltage plot rows 24..133, its texts on rows 4..23 and 135..152, the grey
        // divider on 153; current texts on rows 154..173 and 285..299.
        const auto greyPixels = [&](int y0, int y1) {
            int n = 0;
            for (int y = y0; y <= y1; ++y)
                for (int x = 0; x < image.width(); ++x) {
                    const QRgb p = image.pixel(x, y);
                    n += qRed(p) == qGreen(p) && qGreen(p) == qBlue(p) && qRed(p) > 40;
                }
            return n;
        };
        for (const auto &[y0, y1] :
             {std::pair{4, 23}, std::pair{135, 152}, std::pair{154, 173}, std::pair{285, 299}})
            EXPECT_EQ(greyPixels(y0, y1), 0) << c.name << ": a label in rows " << y0 << ".." << y1;
        // The label is still there, beside its line.
        EXPECT_GT(greyPixels(c.labelRow - 6, c.labelRow + 6), 20) << c.name;
        // And the summary texts are drawn (yellow).
        EXPECT_GT(countColour(image, 255, 255, 0, 0, 200, 135, 152), 0) << c.name << ": Min";
        EXPECT_GT(countColour(image, 255, 255, 0, 0, 200, 4, 23), 0) << c.name << ": Max";
    }
}

TEST_F(CardPageTest, CompressedLineDataDrawsTheSameAsPlainLineData)
{
    version("V2.1");
    cardList({qint32(CardType::GaugeDriver)});
    auto *controller = static_cast<GaugeDriverCardController *>(connection->controllerForSlot(1));
    auto *page = dynamic_cast<wgtGaugeDriverCard *>(controller->createPanel(nullptr));
    ASSERT_NE(page, nullptr);
    std::vector<int> samples = squareWave(2000);
    for (int block = 0; block < 5; ++block)
        unit.send(MESSAGE_GAUGEDRIVER_LINE_DATA, "cA", 1,
                  std::vector<qint32>(samples.begin() + block * 400, samples.begin() + (block + 1) * 400));
    sync();
    EXPECT_EQ(page->receivedSampleCount(), 2000);
    const QImage plain = grabGraph(*page->graph(), QStringLiteral("graph-plain-blocks"));
    page->graph()->handleDataClear();
    for (int block = 0; block < 5; ++block) {
        QByteArray compressed(4000, '\0');
        const unsigned length = lzf_compress(samples.data() + block * 400, 1600, compressed.data(), 4000);
        ASSERT_GT(length, 0u);
        compressed.truncate(int(length));
        unit.send(MESSAGE_GAUGEDRIVER_LINE_DATA_LZF, "cB", 1, compressed);
    }
    sync();
    EXPECT_EQ(page->receivedSampleCount(), 4000);
    const QImage lzf = grabGraph(*page->graph(), QStringLiteral("graph-lzf-blocks"));
    EXPECT_EQ(plain, lzf);
    EXPECT_GT(countColour(lzf, 255, 0, 0), 100);
}
