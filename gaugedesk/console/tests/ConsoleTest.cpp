// The console model, the VT100 decoder's edge cases, the code page and the key map.
#include "Console.h"
#include "KeyEventFilter.h"
#include "KeyMap.h"
#include "OutputBacklog.h"
#include "Screen.h"

#include <QtCore/QByteArray>
#include <QtCore/QProcess>
#include <QtGui/QKeyEvent>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace
{
using Console::Block;

QString rowText(Console::Console &c, int y)
{
    return c.rowTexts().value(y);
}

void fillDigits(Console::Console &c, int y)
{
    c.moveCursor(0, y);
    c.writeText("0123456789");
}

struct EdgeCase {
    const char *name;
    std::function<void(Console::Console &, QByteArray &)> act;
    std::function<void(Console::Console &, const QByteArray &)> check;
};

class ConsoleEdge : public ::testing::TestWithParam<EdgeCase>
{
};

TEST_P(ConsoleEdge, Holds)
{
    Console::Console console;
    QByteArray out;
    QObject::connect(&console, &Console::Console::pipeDataOut, [&out](const QByteArray &d) { out += d; });
    GetParam().act(console, out);
    GetParam().check(console, out);
}

QByteArray esc(const char *s)
{
    return QByteArray("\033") + s;
}

const EdgeCase Cases[] = {
    {"WrapIsDeferredToTheNextCharacter", [](auto &c, auto &) { c.writeText(std::string(80, 'x').c_str()); },
     [](auto &c, auto &) {
         EXPECT_EQ(c.cursor().x, 79);
         EXPECT_EQ(c.cursor().y, 0);
         EXPECT_TRUE(c.wrapPending());
     }},
    {"EightyFirstCharacterWraps", [](auto &c, auto &) { c.writeText((std::string(80, 'x') + "y").c_str()); },
     [](auto &c, auto &) {
         EXPECT_EQ(rowText(c, 1), "y");
         EXPECT_EQ(c.cursor().x, 1);
     }},
    {"WrapOnRegionBottomScrollsTheRegion",
     [](auto &c, auto &) { c.pipeDataIn(esc("[3;5r") + esc("[5;1H") + QByteArray(81, 'z')); },
     [](auto &c, auto &) {
         EXPECT_EQ(c.cursor().y, 4);
         EXPECT_EQ(rowText(c, 3), QString(80, 'z'));
         EXPECT_EQ(rowText(c, 4), "z");
     }},
    {"AutoWrapOffOverwritesTheLastColumn",
     [](auto &c, auto &) { c.pipeDataIn(esc("[?7l") + QByteArray(80, 'a') + "b"); },
     [](auto &c, auto &) {
         EXPECT_EQ(rowText(c, 0), QString(79, 'a') + "b");
         EXPECT_EQ(c.cursor().x, 79);
         EXPECT_EQ(rowText(c, 1), "");
     }},
    {"InsertModeShiftsTheRow",
     [](auto &c, auto &) {
         fillDigits(c, 0);
         c.moveCursor(2, 0);
         c.setInsertMode(true);
         c.writeText("ab");
     },
     [](auto &c, auto &) {
         EXPECT_EQ(rowText(c, 0), "01ab23456789");
         EXPECT_EQ(c.cursor().x, 4);
     }},
    {"ScrollUpWithinRegion",
     [](auto &c, auto &) {
         for (int y = 0; y < 25; ++y) {
             c.moveCursor(0, y);
             c.writeText(QByteArray::number(y).constData());
         }
         c.setScrollRegion(QRect(QPoint(0, 5), QPoint(79, 10)));
         c.moveCursor(0, 7);
         c.scrollLines(-3);
     },
     [](auto &c, auto &) {
         EXPECT_EQ(rowText(c, 4), "4");
         EXPECT_EQ(rowText(c, 5), "8");
         EXPECT_EQ(rowText(c, 7), "10");
         EXPECT_EQ(rowText(c, 8), "");
         EXPECT_EQ(rowText(c, 10), "");
         EXPECT_EQ(rowText(c, 11), "11");
     }},
    {"ScrollOutsideRegionMovesTheWholeScreen",
     [](auto &c, auto &) {
         for (int y = 0; y < 25; ++y) {
             c.moveCursor(0, y);
             c.writeText(QByteArray::number(y).constData());
         }
         c.setScrollRegion(QRect(QPoint(0, 5), QPoint(79, 10)));
         c.moveCursor(0, 12);
         c.scrollLines(-3);
     },
     [](auto &c, auto &) {
         EXPECT_EQ(rowText(c, 0), "3");
         EXPECT_EQ(rowText(c, 21), "24");
         EXPECT_EQ(rowText(c, 22), "");
     }},
    {"ScrollDownWithinRegionOnTheAlternateScreenLeavesThePrimary",
     [](auto &c, auto &) {
         for (int y = 0; y < 25; ++y) {
             c.moveCursor(0, y);
             c.writeText(QByteArray::number(y).constData());
         }
         c.setAlternateScreen(true);
         for (int y = 0; y < 25; ++y) {
             c.moveCursor(0, y);
             c.writeText(("a" + QByteArray::number(y)).constData());
         }
         c.setScrollRegion(QRect(QPoint(0, 5), QPoint(79, 10)));
         c.moveCursor(0, 5);
         c.reverseLineFeed();
         c.reverseLineFeed();
         c.moveCursor(0, 10);
         for (int i = 0; i < 7; ++i)
             c.lineFeed(); // more than the region holds: every row of it comes in blank
         c.writeText("z");
     },
     [](auto &c, auto &) {
         EXPECT_EQ(rowText(c, 4), "a4");
         EXPECT_EQ(rowText(c, 9), "");
         EXPECT_EQ(rowText(c, 10), "z");
         EXPECT_EQ(rowText(c, 11), "a11");
         c.setAlternateScreen(false);
         for (int y = 0; y < 25; ++y)
             EXPECT_EQ(rowText(c, y), QString::number(y));
     }},
    {"ReverseLineFeedAtTheRegionTopScrollsItDown",
     [](auto &c, auto &) {
         for (int y = 0; y < 25; ++y) {
             c.moveCursor(0, y);
             c.writeText(QByteArray::number(y).constData());
         }
         c.setScrollRegion(QRect(QPoint(0, 5), QPoint(79, 10)));
         c.moveCursor(3, 5);
         c.reverseLineFeed();
     },
     [](auto &c, auto &) {
         EXPECT_EQ(rowText(c, 4), "4");
         EXPECT_EQ(rowText(c, 5), "");
         EXPECT_EQ(rowText(c, 6), "5");
         EXPECT_EQ(rowText(c, 10), "9");
         EXPECT_EQ(rowText(c, 11), "11");
     }},
    {"HugeScrollBlanksEveryRow",
     [](auto &c, auto &) {
         fillDigits(c, 0);
         fillDigits(c, 24);
         c.scrollLines(40);
         c.scrollLines(INT_MIN);
     },
     [](auto &c, auto &) { EXPECT_EQ(c.rowTexts().join(""), ""); }},
    {"EraseWholeLineKeepsTheCursor",
     [](auto &c, auto &) {
         c.moveCursor(0, 3);
         c.writeText(std::string(80, 'q').c_str());
         c.moveCursor(30, 3);
         c.eraseLine(2);
     },
     [](auto &c, auto &) {
         EXPECT_EQ(rowText(c, 3), "");
         EXPECT_EQ(c.cursor().x, 30);
     }},
    {"ResizeToZeroGivesOneByOne", [](auto &c, auto &) { c.resize(QSize(0, 0)); },
     [](auto &c, auto &) {
         EXPECT_EQ(c.width(), 1);
         EXPECT_EQ(c.height(), 1);
         EXPECT_EQ(c.screen()->width(), 1);
     }},
    {"ResizeIsCappedAt1024",
     [](auto &c, auto &) {
         c.resize(QSize(5000, 100000));
         c.moveCursor(100000, 100000);
         c.writeText("x");
     },
     [](auto &c, auto &) {
         EXPECT_EQ(c.width(), 1024);
         EXPECT_EQ(c.height(), 1024);
         EXPECT_EQ(c.cursor().x, 1023);
     }},
    {"ShrinkKeepsTopLeftAndClampsCursor",
     [](auto &c, auto &) {
         fillDigits(c, 9);
         c.moveCursor(70, 20);
         c.resize(QSize(40, 10));
     },
     [](auto &c, auto &) {
         EXPECT_EQ(rowText(c, 9), "0123456789");
         EXPECT_EQ(c.cursor().x, 39);
         EXPECT_EQ(c.cursor().y, 9);
         EXPECT_EQ(c.scrollRegion(), QRect(QPoint(0, 0), QPoint(39, 9)));
     }},
    {"TabStopsEveryEightColumnsAndAfterResize",
     [](auto &c, auto &) { c.pipeDataIn("ab\tc\033[?3h\033[1;121H\td"); },
     [](auto &c, auto &) {
         EXPECT_EQ(rowText(c, 0).left(9), "ab      c");
         EXPECT_EQ(c.screen()->blockAt(128, 0)->character, 'd');
     }},
    {"ClearedTabStopsGoToTheLastColumn", [](auto &c, auto &) { c.pipeDataIn("\033[3g\033[1;6H\t"); },
     [](auto &c, auto &) { EXPECT_EQ(c.cursor().x, 79); }},
    {"CodePageSelectionIsLimited",
     [](auto &c, auto &) {
         c.setCodePage(5);
         c.assignCodePageValue(1, 65, 66);
     },
     [](auto &c, auto &) {
         EXPECT_EQ(c.codePageCharacter(65), 66);
         c.setCodePage(-1);
         EXPECT_EQ(c.codePageCharacter(65), 65);
         EXPECT_EQ(c.codePageCharacter(0xB3), 0x2502);
         EXPECT_EQ(c.codePageCharacter(0x7F), '~');
     }},
    {"AlternateScreenKeepsBoth",
     [](auto &c, auto &) {
         c.writeText("primary");
         c.pipeDataIn("\033[?47h\033[1;1Halt\033[?47l");
     },
     [](auto &c, auto &) {
         EXPECT_EQ(rowText(c, 0), "primary");
         c.setAlternateScreen(true);
         EXPECT_EQ(rowText(c, 0), "alt");
     }},
    {"ClearAndHome", [](auto &c, auto &) { c.pipeDataIn("junk\033[5;5Hx\033[2J\033[H"); },
     [](auto &c, auto &) {
         EXPECT_EQ(c.rowTexts().join(""), "");
         EXPECT_EQ(c.cursor().x, 0);
         EXPECT_EQ(c.cursor().y, 0);
     }},
    {"CursorPositionForms",
     [](auto &c, auto &o) {
         c.pipeDataIn("\033[5;10H\033[6n\033[7H\033[6n\033[;3H\033[6n");
         (void)o;
     },
     [](auto &, auto &o) { EXPECT_EQ(o, QByteArray("\033[5;10R\033[7;10R\033[1;3R")); }},
    {"ZeroCountMovesNothingEmptyMovesOne",
     [](auto &c, auto &) { c.pipeDataIn("\033[5;5H\033[0A\033[6n\033[A\033[6n"); },
     [](auto &, auto &o) { EXPECT_EQ(o, QByteArray("\033[5;5R\033[4;5R")); }},
    {"DeviceAttributes", [](auto &c, auto &) { c.pipeDataIn("\033[c\033[?6c"); },
     [](auto &, auto &o) { EXPECT_EQ(o, QByteArray("I am a VT102")); }},
    {"BoldBrightensOnlyLaterColours",
     [](auto &c, auto &) { c.pipeDataIn("\033[1;31ma\033[0m\033[31;1mb\033[1;;32mc\033[m"); },
     [](auto &c, auto &) {
         EXPECT_EQ(c.screen()->blockAt(0, 0)->foreground, 9);
         EXPECT_EQ(c.screen()->blockAt(1, 0)->foreground, 1);
         EXPECT_EQ(c.screen()->blockAt(1, 0)->attributes, Console::AttrBold);
         EXPECT_EQ(c.screen()->blockAt(2, 0)->foreground, 10);
         EXPECT_EQ(c.currentStyle().foreground, 7);
         EXPECT_EQ(c.currentStyle().background, 0);
     }},
    {"InverseSwapsOnce", [](auto &c, auto &) { c.pipeDataIn("\033[32;44m\033[7m\033[7m"); },
     [](auto &c, auto &) {
         EXPECT_EQ(c.currentStyle().foreground, 4);
         EXPECT_EQ(c.currentStyle().background, 2);
         c.pipeDataIn("\033[27m\033[27m");
         EXPECT_EQ(c.currentStyle().foreground, 2);
         EXPECT_EQ(c.currentStyle().background, 4);
     }},
    {"DeleteCharactersOnTenColumns",
     [](auto &c, auto &) {
         c.resize(10, 3);
         fillDigits(c, 0);
         c.pipeDataIn("\033[1;4H\033[2P\033[0P");
     },
     [](auto &c, auto &) {
         EXPECT_EQ(rowText(c, 0).left(8), "01256789");
         EXPECT_EQ(c.screen()->blockAt(9, 0)->character, 0);
     }},
    {"ScrollRegionForms", [](auto &c, auto &) { c.pipeDataIn("\033[10;10H\033[3;20r"); },
     [](auto &c, auto &) {
         EXPECT_EQ(c.scrollRegion(), QRect(QPoint(0, 2), QPoint(79, 19)));
         EXPECT_EQ(c.cursor().x, 0);
         EXPECT_EQ(c.cursor().y, 0);
         c.pipeDataIn("\033[20;3r\033[7;7H\033[r");
         EXPECT_EQ(c.scrollRegion(), QRect(QPoint(0, 0), QPoint(79, 24)));
         EXPECT_EQ(c.cursor().y, 6);
     }},
    {"CursorKeyModeFollowsTheDecoder",
     [](auto &c, auto &) {
         c.pipeDataIn("\033[?1h");
         c.keyMap()->sendKeyCode(Console::KeyMap::KeyUp);
         c.pipeDataIn("\033[?1l");
         c.keyMap()->sendKeyCode(Console::KeyMap::KeyUp);
     },
     [](auto &, auto &o) { EXPECT_EQ(o, QByteArray("\033OA\033[A")); }},
    {"OscTitleIgnoredLongOneDroppedThenText",
     [](auto &c, auto &) {
         c.pipeDataIn("\033]0;title\007A");
         c.pipeDataIn("\r\n\033]0;" + QByteArray(70, 't'));
     },
     [](auto &c, auto &) {
         EXPECT_EQ(rowText(c, 0), "A");
         EXPECT_EQ(rowText(c, 1), QString(70 - 60, 't'));
     }},
    {"SequenceSplitOverCalls",
     [](auto &c, auto &) {
         c.pipeDataIn("\033[12");
         c.pipeDataIn("C");
     },
     [](auto &c, auto &) { EXPECT_EQ(c.cursor().x, 12); }},
    {"CancelAbandonsTheSequence", [](auto &c, auto &) { c.pipeDataIn("\033[12\030C"); },
     [](auto &c, auto &) { EXPECT_EQ(rowText(c, 0), "C"); }},
    {"LineDrawingDesignationTranslatesNothing", [](auto &c, auto &) { c.pipeDataIn("\033(0q"); },
     [](auto &c, auto &) { EXPECT_EQ(rowText(c, 0), "q"); }},
    {"NulBytesIgnoredEvenInsideSequences",
     [](auto &c, auto &) {
         c.pipeDataIn(QByteArray("a\0\033[\0"
                                 "3C\0b",
                                 9));
     },
     [](auto &c, auto &) { EXPECT_EQ(rowText(c, 0), "a   b"); }},
    {"VerticalTabAndFormFeedActAsLineFeed",
     [](auto &c, auto &) {
         c.pipeDataIn("a\x0b"
                      "b\x0c"
                      "c");
     },
     [](auto &c, auto &) {
         EXPECT_EQ(rowText(c, 1), "b");
         EXPECT_EQ(rowText(c, 2), "c");
     }},
    {"NoBracketRecoveryAfterASequence", [](auto &c, auto &) { c.pipeDataIn("\033[31m[1A"); },
     [](auto &c, auto &) { EXPECT_EQ(rowText(c, 0), "[1A"); }},
    {"HugeNumbersSaturate",
     [](auto &c, auto &) {
         c.pipeDataIn("\033[99999999999999999999;99999999999999999999H\033[6n"
                      "\033[99999999999999999999D\033[99999999999999999999A\033[99999999999999999999P"
                      "\033[99999999999999999999X\033[99999999999999999999S\033[99999999999999999999;1r");
     },
     [](auto &c, auto &o) {
         EXPECT_EQ(o, QByteArray("\033[25;80R"));
         EXPECT_EQ(c.cursor().x, 0);
         EXPECT_EQ(c.cursor().y, 0);
     }},
};

INSTANTIATE_TEST_SUITE_P(Table, ConsoleEdge, ::testing::ValuesIn(Cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(ConsoleCodePage, UpperHalfMatchesIconvCp437)
{
    QProcess iconv;
    iconv.start("iconv", {"-f", "CP437", "-t", "UTF-16LE"});
    ASSERT_TRUE(iconv.waitForStarted());
    QByteArray upper;
    for (int b = 128; b < 256; ++b)
        upper += char(b);
    iconv.write(upper);
    iconv.closeWriteChannel();
    ASSERT_TRUE(iconv.waitForFinished());
    const QByteArray out = iconv.readAllStandardOutput();
    ASSERT_EQ(out.size(), 256);
    Console::Console console;
    for (int b = 128; b < 256; ++b) {
        const int expected = uchar(out[(b - 128) * 2]) | (uchar(out[(b - 128) * 2 + 1]) << 8);
        EXPECT_EQ(console.codePageCharacter(b), expected) << "byte " << b;
    }
}

struct KeyCase {
    const char *name;
    int key;
    Qt::KeyboardModifiers modifiers;
    QByteArray expected;
};

class KeyTable : public ::testing::TestWithParam<KeyCase>
{
};

TEST_P(KeyTable, Sends)
{
    Console::Console console;
    QByteArray out;
    QObject::connect(&console, &Console::Console::pipeDataOut, [&out](const QByteArray &d) { out += d; });
    QKeyEvent press(QEvent::KeyPress, GetParam().key, GetParam().modifiers);
    console.keyPressed(&press);
    EXPECT_EQ(out.toHex(), GetParam().expected.toHex());
}

const KeyCase Keys[] = {
    {"LowerA", Qt::Key_A, Qt::NoModifier, "a"},
    {"ShiftA", Qt::Key_A, Qt::ShiftModifier, "A"},
    {"CtrlC", Qt::Key_C, Qt::ControlModifier, "\x03"},
    {"CtrlBackspace", Qt::Key_Backspace, Qt::ControlModifier, "\x7f"},
    {"Digit", Qt::Key_5, Qt::NoModifier, "5"},
    {"Escape", Qt::Key_Escape, Qt::NoModifier, "\x1b"},
    {"Tab", Qt::Key_Tab, Qt::NoModifier, "\t"},
    {"Backspace", Qt::Key_Backspace, Qt::NoModifier, "\x08"},
    {"Return", Qt::Key_Return, Qt::NoModifier, "\n"},
    {"Enter", Qt::Key_Enter, Qt::NoModifier, "\n"},
    {"Delete", Qt::Key_Delete, Qt::NoModifier, "\x7f"},
    {"Pause", Qt::Key_Pause, Qt::NoModifier, QByteArray(1, '\0')},
    {"Backtab", Qt::Key_Backtab, Qt::NoModifier, ""},
    {"Up", Qt::Key_Up, Qt::NoModifier, "\033[A"},
    {"Down", Qt::Key_Down, Qt::NoModifier, "\033[B"},
    {"Right", Qt::Key_Right, Qt::NoModifier, "\033[C"},
    {"Left", Qt::Key_Left, Qt::NoModifier, "\033[D"},
    {"HomeHasNoEntry", Qt::Key_Home, Qt::NoModifier, ""},
    {"F1HasNoEntry", Qt::Key_F1, Qt::AltModifier, ""},
    {"AltLetterHasNoEntry", Qt::Key_X, Qt::AltModifier, ""},
    {"ShiftAloneSendsNothing", Qt::Key_Shift, Qt::NoModifier, ""},
};

INSTANTIATE_TEST_SUITE_P(Table, KeyTable, ::testing::ValuesIn(Keys),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(KeyMapCounters, NeverBelowZeroAndCapsLockOnlyWhileHeld)
{
    Console::Console console;
    QByteArray out;
    QObject::connect(&console, &Console::Console::pipeDataOut, [&out](const QByteArray &d) { out += d; });
    QKeyEvent shiftUp(QEvent::KeyRelease, Qt::Key_Shift, Qt::NoModifier);
    console.keyReleased(&shiftUp);
    console.keyReleased(&shiftUp);
    EXPECT_EQ(console.keyMap()->counter(Console::KeyMap::Shift), 0);
    QKeyEvent caps(QEvent::KeyPress, Qt::Key_CapsLock, Qt::NoModifier);
    QKeyEvent capsUp(QEvent::KeyRelease, Qt::Key_CapsLock, Qt::NoModifier);
    QKeyEvent b(QEvent::KeyPress, Qt::Key_B, Qt::NoModifier);
    console.keyPressed(&caps);
    console.keyPressed(&b);
    console.keyReleased(&capsUp);
    console.keyPressed(&b);
    EXPECT_EQ(out, QByteArray("Bb"));
}

TEST(OutputBacklogTest, FeedsInOrderInChunksAndDropsTheOldestBeyondItsCapacity)
{
    Console::OutputBacklog backlog(10000);
    QByteArray sent;
    for (int i = 0; i < 2000; ++i)
        sent += QByteArray::number(i) + ' '; // about two chunks
    backlog.append(sent.left(1000));
    backlog.append(sent.mid(1000));
    QByteArray fed;
    int chunks = 0;
    const auto take = [&](const QByteArray &chunk) {
        EXPECT_LE(chunk.size(), Console::OutputBacklog::ChunkSize);
        fed += chunk;
        ++chunks;
    };
    // A budget of 0 still moves one chunk a turn.
    EXPECT_FALSE(backlog.feed(take, 0));
    EXPECT_EQ(chunks, 1);
    EXPECT_TRUE(backlog.feed(take, 60000));
    EXPECT_EQ(fed, sent);
    EXPECT_TRUE(backlog.isEmpty());

    // Beyond the capacity the newest output stays.
    const QByteArray flood = QByteArray("0123456789").repeated(1500);
    backlog.append(flood.left(6000));
    backlog.append(flood.mid(6000));
    EXPECT_EQ(backlog.size(), 10000);
    EXPECT_EQ(backlog.dropped(), 5000);
    fed.clear();
    EXPECT_TRUE(backlog.feed(take, 60000));
    EXPECT_EQ(fed, flood.right(10000));
    backlog.append(QByteArray(25000, 'x'));
    EXPECT_EQ(backlog.size(), 10000);
    backlog.clear();
    EXPECT_TRUE(backlog.isEmpty());
    EXPECT_EQ(backlog.dropped(), 0);
}

TEST(KeyEventFilterTest, ConsumesKeysAndForwardsOnlyWhenEnabled)
{
    Console::Console console;
    QObject target;
    Console::KeyEventFilter filter(&console, nullptr);
    QByteArray out;
    QObject::connect(&console, &Console::Console::pipeDataOut, [&out](const QByteArray &d) { out += d; });
    QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
    EXPECT_TRUE(filter.eventFilter(&target, &tab));
    EXPECT_TRUE(out.isEmpty());
    filter.setEnabled(true);
    EXPECT_TRUE(filter.eventFilter(&target, &tab));
    EXPECT_EQ(out, QByteArray("\t"));
    QEvent other(QEvent::FocusIn);
    EXPECT_FALSE(filter.eventFilter(&target, &other));
}
} // namespace
