// The menu controls: number and choice editing key by key, and the graph's scale and
// column bits.
#include "PanelTestSupport.h"

#include "DisplayMenu.h"
#include "MenuControl.h"

#include <gtest/gtest.h>

namespace
{

// Drives the controls directly on a test panel. Keys go straight to handleKey(), and the results
// are read from the edit buffer, the stored value and a count of signals; drawing is checked
// through the recorded register writes or the OLED screen buffer. The menu is a stub that draws
// nothing and takes no keys, so the output examined comes from the control under test. The fixture
// builds the panel first, because the menu is created on its display.
class TestMenu : public DisplayMenu
{
public:
    using DisplayMenu::DisplayMenu;
    QString menuName() const override { return QStringLiteral("TEST"); }
    void updateDisplay() override {}
    void repaintDisplay() override {}
    bool handleKey(DisplayInterface::Keys) override { return false; }
};

using K = DisplayInterface::Keys;
constexpr K S = DisplayInterface::KeySelect, U = DisplayInterface::KeyUp, D = DisplayInterface::KeyDown,
            L = DisplayInterface::KeyLeft, R = DisplayInterface::KeyRight, B = DisplayInterface::KeyBack;

struct ControlFixture {
    explicit ControlFixture(quint32 cardType = DisplayInterface::CardTypeText)
        : panel(cardType), menu(new TestMenu(panel.display.get()))
    {
    }
    PanelFixture panel;
    TestMenu *menu;
};

} // namespace

TEST(MenuControlNumber, EditsDigitByDigit)
{
    // Each key list begins with the Select that opens editing. In ClampedToMaximum, "  7" rises to
    // "  9", the cursor moves to the blank, and " 19" is cut to " 15". In NineClampedBack, 8 rises
    // to 9 and is clamped to 8 again, so the value is unchanged and no signal is expected.
    const struct {
        const char *name;
        int value, width, minimum, maximum;
        std::vector<K> keys;
        const char *buffer; // edit buffer after the keys (before a final Select)
        int stored;
        int emitted;
    } cases[] = {
        {"UpToNine", 7, 3, 0, 100, {S, U, U, U}, "  9", 9, 1},
        {"SpaceBecomesOne", 7, 3, 0, 100, {S, U, U, L, U}, " 19", 19, 1},
        {"ClampedToMaximum", 7, 3, 0, 15, {S, U, U, L, U}, " 15", 15, 1},
        {"SpacesBetweenBecomeZero", 50, 4, 0, 3600, {S, L, L, U}, "1050", 1050, 1},
        {"OneLeft", 50, 4, 0, 3600, {S, L, U}, " 150", 150, 1},
        {"NineClampedBack", 8, 1, 1, 8, {S, U}, "8", 8, 0},
        {"DownOne", 8, 1, 1, 8, {S, U, D}, "7", 7, 1},
        {"DownOnSpaceDoesNothing", 5, 3, 0, 999, {S, L, D}, "  5", 5, 0},
        {"RightStopsAtTheEnd", 5, 3, 0, 999, {S, R, R, U}, "  6", 6, 1},
        {"LeftStopsAtZero", 5, 2, 0, 99, {S, L, L, L, U}, "15", 15, 1},
    };
    for (const auto &c : cases) {
        ControlFixture f;
        // The control is a local object whose QObject parent is the menu, so it must be declared
        // after the fixture: it is then destroyed first and removes itself from the parent, which
        // would otherwise delete it too.
        MenuControlNumber control(f.menu, true, c.value, c.minimum, c.maximum);
        control.setSize(c.width, 1);
        int emitted = 0;
        QObject::connect(&control, &MenuControlNumber::valueChanged, [&emitted] { ++emitted; });
        for (K key : c.keys)
            EXPECT_TRUE(control.handleKey(key)) << c.name;
        EXPECT_EQ(control.editText(), QString::fromLatin1(c.buffer)) << c.name;
        // This Select commits the buffer; the stored value and the signal count are meaningful
        // only after it.
        EXPECT_TRUE(control.handleKey(S));
        EXPECT_FALSE(control.inEditMode()) << c.name;
        EXPECT_EQ(control.value(), c.stored) << c.name;
        EXPECT_EQ(emitted, c.emitted) << c.name;
    }
}

TEST(MenuControlNumber, SelectPutsTheCursorOnTheFirstDigit)
{
    ControlFixture f;
    MenuControlNumber control(f.menu, true, 7, 0, 999);
    control.setSize(3, 1);
    EXPECT_TRUE(control.handleKey(S));
    EXPECT_TRUE(control.inEditMode());
    EXPECT_EQ(control.editText(), QStringLiteral("  7"));
    // Two blanks stand before the 7, so the first digit is at index 2.
    EXPECT_EQ(control.cursorPos(), 2);
}

TEST(MenuControlNumber, BackCancelsAndOtherKeysPassWhenNotEditing)
{
    ControlFixture f;
    MenuControlNumber control(f.menu, true, 50, 0, 3600);
    control.setSize(4, 1);
    int emitted = 0;
    QObject::connect(&control, &MenuControlNumber::valueChanged, [&emitted] { ++emitted; });
    // Before editing starts, Up and Back are refused and left to the caller.
    EXPECT_FALSE(control.handleKey(U));
    EXPECT_FALSE(control.handleKey(B));
    control.handleKey(S);
    control.handleKey(U);
    // Up had changed the buffer from "  50" to "  60"; Back drops that text without storing it or
    // emitting the signal.
    EXPECT_TRUE(control.handleKey(B));
    EXPECT_FALSE(control.inEditMode());
    EXPECT_EQ(control.value(), 50);
    EXPECT_EQ(emitted, 0);

    // A read-only control reports Select as handled, yet stays out of edit mode.
    MenuControlNumber fixed(f.menu, false, 3, 0, 9);
    EXPECT_TRUE(fixed.handleKey(S));
    EXPECT_FALSE(fixed.inEditMode());
}

TEST(MenuControlNumber, DrawsTheCursorInvertedWhileEditing)
{
    ControlFixture f;
    MenuControlNumber control(f.menu, true, 7, 0, 999);
    control.setSize(3, 1);
    control.setPosition(70, 2);
    // Focus is what inverts the whole number in the first draw. While editing, the inversion
    // follows the cursor instead.
    control.setFocus(true);
    control.draw();
    QList<RegisterWrite> writes = f.panel.peer.take();
    // Position, invert on, "  7", invert off.
    ASSERT_EQ(writes.size(), 4);
    EXPECT_EQ(writes[1].words, QList<quint32>({0x1F, 0x72, 1}));
    EXPECT_EQ(writes[2].words, QList<quint32>({' ', ' ', '7'}));
    control.handleKey(S);
    control.draw();
    writes = f.panel.peer.take();
    // Position, then ' ', ' ', and '7' between invert on and off.
    ASSERT_EQ(writes.size(), 6);
    EXPECT_EQ(writes[3].words, QList<quint32>({0x1F, 0x72, 1}));
    EXPECT_EQ(writes[4].words, QList<quint32>({'7'}));
}

TEST(MenuControlTextSelect, ChoicesDoNotWrap)
{
    ControlFixture f;
    MenuControlTextSelect control(f.menu, true, {"A", "B", "C"}, "B");
    control.setSize(1, 1);
    int emitted = 0;
    QObject::connect(&control, &MenuControlTextSelect::valueChanged, [&emitted] { ++emitted; });
    control.handleKey(S);
    control.handleKey(D);
    EXPECT_EQ(control.editText(), QStringLiteral("C"));
    // C is the last choice, so another step forward leaves it in place.
    control.handleKey(R);
    EXPECT_EQ(control.editText(), QStringLiteral("C"));
    control.handleKey(U);
    EXPECT_EQ(control.editText(), QStringLiteral("B"));
    // The buffer passed through C but is back at the stored B, so this commit must not emit.
    control.handleKey(S);
    EXPECT_EQ(control.value(), QStringLiteral("B"));
    EXPECT_EQ(emitted, 0);
    control.handleKey(S);
    control.handleKey(L);
    // The first Left already reached A; the second one checks that the list does not wrap to C.
    control.handleKey(L);
    control.handleKey(S);
    EXPECT_EQ(control.value(), QStringLiteral("A"));
    EXPECT_EQ(emitted, 1);
}

TEST(MenuControlTextSelect, AnUnknownValueStartsFromTheFirstChoice)
{
    ControlFixture f;
    MenuControlTextSelect control(f.menu, true, {"PSI", "KPA", "BAR"}, QString());
    control.setSize(3, 1);
    control.handleKey(S);
    // The empty value is padded to the width. Trimmed, it is an empty string that the list does
    // not contain, so both directions offer the first choice.
    EXPECT_EQ(control.editText(), QStringLiteral("   "));
    EXPECT_EQ(control.getNextChoice(), QStringLiteral("PSI"));
    EXPECT_EQ(control.getPreviousChoice(), QStringLiteral("PSI"));
    // The first Down picks PSI as the starting point and the second moves on to KPA.
    control.handleKey(D);
    control.handleKey(D);
    EXPECT_EQ(control.editText(), QStringLiteral("KPA"));
    control.handleKey(B);
    EXPECT_EQ(control.value(), QString());
}

TEST(MenuControlGraph, ScaleIsWidenedToTheMinimumSpan)
{
    // The second case widens equal ends by 1, which already meets its minimum. The third spans 100
    // and stays as it is. In the last, 100 to 110 lacks 127 of the required 137, so 63 goes below
    // and 64 above, giving 37 to 174.
    const struct {
        QList<QPair<int, int>> points;
        int minimum, low, high;
    } cases[] = {
        {{{10, 10}, {10, 10}, {10, 10}}, 10, 6, 16},
        {{{10, 10}, {10, 10}, {10, 10}}, 1, 10, 11},
        {{{0, 100}, {50, 60}, {20, 30}}, 26, 0, 100},
        {{{100, 110}, {100, 105}, {101, 103}}, 137, 37, 174},
    };
    for (const auto &c : cases) {
        ControlFixture f;
        MenuControlGraph graph(f.menu);
        graph.setSize(3, 1);
        graph.setMinDelta(c.minimum);
        // Three points fill all three columns, so none of the initial zeros is left to pull the
        // scale down.
        for (const auto &point : c.points)
            graph.addPoint(point.first, point.second);
        int low = 0, high = 0;
        graph.computeScale(&low, &high);
        EXPECT_EQ(low, c.low);
        EXPECT_EQ(high, c.high);
    }
}

TEST(MenuControlGraph, TextColumnsSetTheBitsOfTheirRange)
{
    ControlFixture f;
    MenuControlGraph graph(f.menu);
    graph.setSize(3, 1);
    graph.setPosition(14, 2);
    graph.addPoint(0, 7);
    graph.addPoint(7, 7);
    graph.addPoint(2, 4);
    graph.draw();
    QList<RegisterWrite> writes = f.panel.peer.take();
    ASSERT_EQ(writes.size(), 2);
    // The last three words are the columns on a scale of 0 to 7: the range 0 to 7 sets all bits, 7
    // to 7 sets the top bit, and 2 to 4 sets bits 2, 3 and 4.
    EXPECT_EQ(writes[1].words, QList<quint32>({0x1F, 0x28, 0x66, 0x11, 3, 0, 1, 0, 1, 0xFF, 0x80, 0x1C}));
    // Nothing new: no redraw.
    graph.draw();
    EXPECT_TRUE(f.panel.peer.take().isEmpty());
}

TEST(MenuControlGraph, OledColumnsAreFramedAndFilled)
{
    ControlFixture f(DisplayInterface::CardTypeOLED);
    MenuControlGraph graph(f.menu);
    graph.setSize(4, 1);
    // With a width of 4 and one text row, the graph covers pixel columns 10 to 13 and pixel rows 8
    // to 15.
    graph.setPosition(10, 1);
    // Equal points give a scale of 0 to 6. The bar then reaches from row 2 to row 7 of the graph,
    // which is 10 to 15 on the screen, with the frame drawn over its last row.
    for (int i = 0; i < 4; ++i)
        graph.addPoint(0, 6);
    graph.draw();
    const quint8 *screen = f.panel.display->oledScreen();
    // Unpacks a pixel the way draw() packs it: odd columns are in the high half of the byte, even
    // ones in the low half.
    auto level = [&](int x, int y) {
        return x % 2 ? screen[y * 64 + x / 2] >> 4 : screen[y * 64 + x / 2] & 0x0F;
    };
    // Frame: first and last column, first and last row.
    EXPECT_EQ(level(10, 12), 12);
    EXPECT_EQ(level(13, 12), 12);
    EXPECT_EQ(level(11, 8), 12);
    EXPECT_EQ(level(11, 15), 12);
    // Inside: lit from top to bottom of the range (scale 0..6 over 6 pixel steps).
    EXPECT_EQ(level(11, 10), 15);
    EXPECT_EQ(level(12, 13), 15);
}
