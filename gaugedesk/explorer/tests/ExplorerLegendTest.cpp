// The explorer's legend on grab() images and under the mouse: entries of active groups with
// samples in the window, rows of equal cells with the last row centred, highlights of the
// selected group or mnemonic, and clicks reported by the press position.
#include "ExplorerTestSupport.h"
#include "GrabArtifact.h"

#include "DELegendView.h"

#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#include <gtest/gtest.h>

using namespace ExplorerTest;

namespace
{
constexpr quint32 T0 = 1699920600;
const QColor Background(25, 25, 25);
const QColor SelectedBackground(50, 50, 50);

QString name(int i)
{
    return QStringLiteral("Well.Calc:Calc:P%1").arg(i);
}

// A source of n mnemonics "Well.Calc:Calc:P<i>" described "P<i> description", each with a
// valid range unless listed in withoutRange.
void fill(TestSource &source, int n, const QList<int> &withoutRange = {})
{
    DEDataSet set;
    for (int i = 0; i < n; ++i)
        set.series.append(series(name(i), {{T0, 1.0f}, {T0 + 60, 2.0f}}));
    source.addSamples(set);
    for (int i = 0; i < n; ++i)
        source.mnemonicInfo(name(i)).rangeValid = !withoutRange.contains(i);
}

// Groups "A" (P0, P1) and "B" (the rest), both active unless told otherwise; colours red,
// green, blue, ... by mnemonic.
DEPlotSettings settingsFor(int n, bool bActive = true)
{
    static const QColor colours[] = {Qt::red, Qt::green, Qt::blue, Qt::cyan, Qt::magenta, Qt::yellow};
    DEPlotSettings settings;
    DEScaleGroup &a = settings.scaleGroupNamed(QStringLiteral("A"));
    a.setActive(true);
    a.addMnemonic(name(0));
    a.addMnemonic(name(1));
    DEScaleGroup &b = settings.scaleGroupNamed(QStringLiteral("B"));
    b.setActive(bActive);
    for (int i = 2; i < n; ++i)
        b.addMnemonic(name(i));
    for (int i = 0; i < n; ++i)
        settings.mnemonicPlotSettingsFor(name(i)).setColor(colours[i % 6]);
    return settings;
}

// The centre of an entry's colour square.
QPoint squareCentre(const QRect &cell)
{
    return QPoint(cell.left() + 12, cell.center().y());
}
} // namespace

TEST(ExplorerLegend, WithoutSourceOnlyTheBackgroundAndTheHeightKept)
{
    DELegendView legend;
    legend.resize(300, 57);
    legend.setPlotSettings(settingsFor(3));
    const QImage image = grabImage(&legend);
    EXPECT_EQ(countColour(image, Background), 300 * 57);
    EXPECT_EQ(legend.height(), 57);
    EXPECT_TRUE(legend.entryRects().isEmpty());
}

TEST(ExplorerLegend, EntriesAreMembersOfActiveGroupsWithSamplesInTheWindow)
{
    struct Case {
        const char *what;
        int mnemonics;
        QList<int> withoutRange;
        bool bActive;
        QStringList expected;
    } cases[] = {
        {"all", 4, {}, true, {name(0), name(1), name(2), name(3)}},
        {"no range for P1 and P3", 4, {1, 3}, true, {name(0), name(2)}},
        {"group B inactive", 4, {}, false, {name(0), name(1)}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TestSource source;
        fill(source, c.mnemonics, c.withoutRange);
        DELegendView legend;
        legend.resize(800, 40);
        legend.setSource(&source, settingsFor(c.mnemonics, c.bActive));
        grabImage(&legend);
        EXPECT_EQ(legend.entryRects().keys(), c.expected);
    }

    // A member the source does not know has no entry.
    TestSource source;
    fill(source, 2);
    DEPlotSettings settings = settingsFor(2);
    settings.scaleGroups()[0].addMnemonic(QStringLiteral("Well.Calc:Calc:Unknown"));
    DELegendView legend;
    legend.resize(800, 40);
    legend.setSource(&source, settings);
    grabImage(&legend);
    EXPECT_EQ(legend.entryRects().keys(), (QStringList{name(0), name(1)}));
}

TEST(ExplorerLegend, RowsOfEqualCellsTheLastRowCentredAndTheHeightFitted)
{
    TestSource source;
    fill(source, 5);
    DELegendView legend;
    legend.setSource(&source, settingsFor(5));
    QFont bold = legend.font();
    bold.setWeight(QFont::Bold);
    const QFontMetrics metrics(bold);
    const int cellWidth = metrics.horizontalAdvance(QStringLiteral("Well.Calc:Calc:P0 description")) + 26;
    const int rowHeight = metrics.height() + 6;
    // Two cells and a bit per row.
    const int width = 2 * cellWidth + 10;
    legend.resize(width, 10);
    grabImage(&legend);
    EXPECT_EQ(legend.minimumHeight(), 3 * rowHeight);
    EXPECT_EQ(legend.maximumHeight(), 3 * rowHeight);
    legend.resize(width, 3 * rowHeight);
    const QImage image = grabImage(&legend);
    DesktopTest::saveGrab(&legend, QStringLiteral("explorer-legend-five-entries"));
    const QMap<QString, QRect> rects = legend.entryRects();
    ASSERT_EQ(rects.size(), 5);
    const int x0 = (width - 2 * cellWidth) / 2;
    EXPECT_EQ(rects.value(name(0)), QRect(x0, 0, cellWidth, rowHeight));
    EXPECT_EQ(rects.value(name(1)), QRect(x0 + cellWidth, 0, cellWidth, rowHeight));
    EXPECT_EQ(rects.value(name(3)), QRect(x0 + cellWidth, rowHeight, cellWidth, rowHeight));
    // The single entry of the third row stands in the middle.
    EXPECT_EQ(rects.value(name(4)), QRect(x0 + cellWidth / 2, 2 * rowHeight, cellWidth, rowHeight));
    // Its square is drawn in its colour (faded: nothing is selected), with a white outline.
    const QRgb square = image.pixel(squareCentre(rects.value(name(4))));
    EXPECT_FALSE(isColour(square, Qt::magenta));
    EXPECT_GT(qRed(square), 100);
    EXPECT_LT(qGreen(square), 40);
    EXPECT_TRUE(
        isColour(image.pixel(rects.value(name(4)).left() + 2, rects.value(name(4)).top() + 2), Qt::white));

    // No entry at all: the height of one row.
    TestSource empty;
    DELegendView none;
    none.resize(width, 100);
    none.setSource(&empty, DEPlotSettings());
    grabImage(&none);
    EXPECT_EQ(none.maximumHeight(), rowHeight);
}

TEST(ExplorerLegend, SelectedGroupOrMnemonicIsHighlighted)
{
    TestSource source;
    fill(source, 4);
    DEPlotSettings settings = settingsFor(4);
    DELegendView legend;
    legend.resize(1200, 30);
    legend.setSource(&source, settings);
    grabImage(&legend);
    legend.resize(1200, legend.maximumHeight());

    struct Case {
        const char *what;
        QString group, mnemonic;
        // per mnemonic P0..P3: highlighted background, exact colour expected in the square
        bool highlighted[4];
        QColor exact[4]; // invalid: faded by the colour-squares alpha
    } cases[] = {
        {"nothing selected",
         QString(),
         QString(),
         {false, false, false, false},
         {QColor(), QColor(), QColor(), QColor()}},
        {"group A",
         QStringLiteral("A"),
         QString(),
         {true, true, false, false},
         {Qt::red, Qt::green, QColor(), QColor()}},
        {"mnemonic P2",
         QStringLiteral("B"),
         name(2),
         {false, false, true, false},
         {QColor(), QColor(), Qt::white, QColor()}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        legend.selectScaleGroup(c.group);
        legend.selectMnemonic(c.mnemonic);
        const QImage image = grabImage(&legend);
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE(i);
            const QRect cell = legend.entryRects().value(name(i));
            ASSERT_FALSE(cell.isNull());
            const QRgb corner = image.pixel(cell.right() - 1, cell.top());
            EXPECT_TRUE(isColour(corner, c.highlighted[i] ? SelectedBackground : Background));
            const QRgb square = image.pixel(squareCentre(cell));
            if (c.exact[i].isValid())
                EXPECT_TRUE(isColour(square, c.exact[i])) << QColor(square).name().toStdString();
            else
                EXPECT_TRUE(qMax(qRed(square), qMax(qGreen(square), qBlue(square))) < 200)
                    << QColor(square).name().toStdString();
        }
    }
    DesktopTest::saveGrab(&legend, QStringLiteral("explorer-legend-mnemonic-selected"));
}

TEST(ExplorerLegend, AClickReportsTheEntryUnderThePressNotTheRelease)
{
    TestSource source;
    fill(source, 3);
    DELegendView legend;
    legend.resize(1200, 30);
    legend.setSource(&source, settingsFor(3));
    legend.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&legend));
    grabImage(&legend);
    QSignalSpy clicked(&legend, &DELegendView::mnemonicClicked);
    const QRect p1 = legend.entryRects().value(name(1));
    const QRect p2 = legend.entryRects().value(name(2));
    ASSERT_FALSE(p1.isNull());

    QTest::mouseClick(&legend, Qt::LeftButton, {}, p1.center());
    ASSERT_EQ(clicked.size(), 1);
    EXPECT_EQ(clicked.at(0).at(0).toString(), name(1));

    // Pressed over P2, released over P1: P2. Any button clicks.
    QTest::mousePress(&legend, Qt::RightButton, {}, p2.center());
    QTest::mouseRelease(&legend, Qt::RightButton, {}, p1.center());
    ASSERT_EQ(clicked.size(), 2);
    EXPECT_EQ(clicked.at(1).at(0).toString(), name(2));

    // Outside every cell: nothing.
    QTest::mouseClick(&legend, Qt::LeftButton, {}, QPoint(2, 2));
    EXPECT_EQ(clicked.size(), 2);
}
