// The console widget offscreen: grid from the font, runs, cursor, veil and the visible text.
#include "ConsoleWidget.h"
#include "Console.h"

#include <QtGui/QFontMetrics>
#include <QtGui/QImage>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QApplication>

#include <gtest/gtest.h>

#include <memory>

namespace
{
// Keeps one QApplication alive for the whole test run, since widgets cannot be made without one,
// and destroys it before main returns.
class OffscreenApp : public ::testing::Environment
{
public:
    void SetUp() override
    {
        // The platform plugin is chosen while QApplication is constructed, so the variable has to
        // be set first.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        // QApplication keeps references to argc and argv, so they are static and outlive SetUp.
        static int argc = 1;
        static char name[] = "gaugedesk_console_widget_tests";
        static char *argv[] = {name, nullptr};
        app_ = std::make_unique<QApplication>(argc, argv);
    }
    void TearDown() override { app_.reset(); }

private:
    std::unique_ptr<QApplication> app_;
};

// GoogleTest takes ownership of the environment and deletes it.
const auto *const Env = ::testing::AddGlobalTestEnvironment(new OffscreenApp);

struct Grid {
    int cellWidth;
    int cellHeight;
};

class ConsoleWidgetTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        widget.setConsoleFont(QStringLiteral("DejaVu Sans Mono"), 12);
        const QFontMetrics metrics(widget.font());
        grid = {metrics.horizontalAdvance(QLatin1Char('W')), metrics.height()};
        // Painting steps by maxWidth and the grid by the advance of W. The pixel positions below
        // hold when the two are equal.
        ASSERT_EQ(metrics.maxWidth(), grid.cellWidth) << "pinned font is not monospaced";
        // Connected before the resize and show, so the first size of the grid is recorded too.
        QObject::connect(&widget, &Console::Widget::consoleResized,
                         [this](const QSize &s) { sizes.append(s); });
        // Ten columns, four rows and a few spare pixels at the top and right.
        widget.resize(10 * grid.cellWidth + 3, 4 * grid.cellHeight + 5);
        widget.show();
    }

    // Samples one pixel, by default one in from the cell's top left corner. Rows count from the
    // top of the bottom-anchored area, which here starts 5 pixels down.
    QColor cellColour(const QImage &image, int column, int row, int dx = 1, int dy = 1) const
    {
        const int top = widget.height() - 4 * grid.cellHeight;
        return image.pixelColor(column * grid.cellWidth + dx, top + row * grid.cellHeight + dy);
    }

    Console::Widget widget;
    Grid grid{};
    QList<QSize> sizes;
};

TEST_F(ConsoleWidgetTest, GridFollowsTheWidgetSize)
{
    ASSERT_FALSE(sizes.isEmpty());
    EXPECT_EQ(sizes.last(), QSize(10, 4));
    EXPECT_EQ(widget.console()->width(), 10);
    EXPECT_EQ(widget.console()->height(), 4);
    // Smaller than one cell, so recomputeGrid returns before it resizes the console or emits.
    widget.resize(3, 3);
    EXPECT_EQ(sizes.last(), QSize(10, 4)) << "a grid without columns is not reported";
}

TEST_F(ConsoleWidgetTest, PaintsRunsCursorAndBottomAnchoredArea)
{
    widget.setKeyboardEnabled(true);
    // Three red blanks in row 0, blue W letters on green in row 1, then the cursor at row 4,
    // column 5, which is cell (4, 3) counted from zero.
    widget.pipeDataIn("\033[41m   \033[0m\033[2;1H\033[42;34mWWW\033[0m\033[4;5H");
    const QImage image = widget.grab().toImage();
    EXPECT_EQ(image.pixelColor(widget.width() - 1, 0), QColor(127, 127, 127)) << "outside the text area";
    EXPECT_EQ(cellColour(image, 1, 0), QColor(205, 0, 0));
    EXPECT_EQ(cellColour(image, 4, 0), QColor(0, 0, 0));
    // The green run is drawn with blue glyphs.
    bool blueGlyph = false;
    for (int dx = 0; dx < 3 * grid.cellWidth; ++dx)
        for (int dy = 0; dy < grid.cellHeight; ++dy) {
            const QColor c = cellColour(image, 0, 1, dx, dy);
            // The background is (0, 205, 0) and the pen (0, 0, 238), so much blue with little
            // green can come from a glyph alone.
            blueGlyph |= c.blue() > 150 && c.green() < 150;
        }
    EXPECT_TRUE(blueGlyph);
    EXPECT_EQ(cellColour(image, 7, 1), QColor(0, 0, 0));
    // Translucent yellow over the black cursor cell.
    const QColor cursor = cellColour(image, 4, 3);
    EXPECT_NEAR(cursor.red(), 128, 3);
    EXPECT_NEAR(cursor.green(), 128, 3);
    EXPECT_EQ(cursor.blue(), 0);
}

TEST_F(ConsoleWidgetTest, VeilCoversTheWidgetWithoutAShell)
{
    widget.pipeDataIn("\033[41m \033[0m");
    const QImage image = widget.grab().toImage();
    const QColor red = cellColour(image, 0, 0);
    // White at alpha 128 leaves about half of what is below: 205 gives 205 * 127 / 255 + 128 =
    // 230, 0 gives 128 and the grey 127 gives 191.
    EXPECT_NEAR(red.red(), 230, 3);
    EXPECT_NEAR(red.green(), 128, 3);
    const QColor black = cellColour(image, 5, 2);
    EXPECT_NEAR(black.red(), 128, 3);
    EXPECT_NEAR(image.pixelColor(widget.width() - 1, 0).red(), 191, 3);
    // No shell: keys are swallowed and send nothing.
    QByteArray out;
    QObject::connect(&widget, &Console::Widget::pipeDataOut, [&out](const QByteArray &d) { out += d; });
    QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);
    QApplication::sendEvent(&widget, &key);
    EXPECT_TRUE(out.isEmpty());
    widget.setKeyboardEnabled(true);
    QApplication::sendEvent(&widget, &key);
    EXPECT_EQ(out, QByteArray("a"));
}

TEST_F(ConsoleWidgetTest, AFloodOfOutputIsTakenInOverLaterTurnsAndEndsOnItsLastLines)
{
    QByteArray flood;
    for (int i = 0; i < 200000; ++i)
        flood += QByteArray::number(i) + "\r\n";
    flood += "end";
    widget.pipeDataIn(flood);
    EXPECT_GT(widget.pendingBytes(), 0); // nothing that size is decoded inside the call
    widget.pipeDataIn("!");              // waits behind it, in order
    // The limit on turns makes the test fail instead of hanging if the backlog does not drain.
    for (int turn = 0; widget.pendingBytes() > 0 && turn < 100000; ++turn)
        QCoreApplication::processEvents();
    EXPECT_EQ(widget.pendingBytes(), 0);
    EXPECT_EQ(widget.visibleText(), QStringLiteral("199997\n199998\n199999\nend!"));
}

TEST_F(ConsoleWidgetTest, VisibleTextIsTheShownRows)
{
    widget.pipeDataIn("one\r\ntwo\r\n\r\nfour and more text");
    // The last line wraps after ten columns, which makes five lines for four rows, so "one" has
    // scrolled out.
    EXPECT_EQ(widget.visibleText(), QStringLiteral("one\ntwo\n\nfour and m\nore text").section('\n', -4));
    widget.resize(10 * grid.cellWidth, 2 * grid.cellHeight);
    EXPECT_EQ(widget.visibleText().count('\n'), 1);
}
} // namespace
