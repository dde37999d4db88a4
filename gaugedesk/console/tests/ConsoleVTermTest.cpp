// The console and its VT100 decoder against libvterm on the same bytes.
#include "Console.h"
#include "Screen.h"
#include "VTermReference.h"

#include <QtCore/QByteArray>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <sstream>
#include <string>

namespace
{
constexpr int Columns = 80;
constexpr int Rows = 24;

struct Subject {
    Console::Console console;
    QByteArray replies;
    Subject()
    {
        console.resize(Columns, Rows);
        QObject::connect(&console, &Console::Console::pipeDataOut,
                         [this](const QByteArray &d) { replies += d; });
    }
};

// Compares cells (characters; attribute flags of written cells), the cursor and the replies.
::testing::AssertionResult sameScreen(Subject &ours, VTermReference &ref, const std::string &replies)
{
    std::ostringstream diff;
    for (int y = 0; y < Rows; ++y)
        for (int x = 0; x < Columns; ++x) {
            const Console::Block *b = ours.console.screen()->blockAt(x, y);
            const VTermScreenCell c = ref.cell(x, y);
            const int mine = b->character == 0 ? 32 : b->character;
            const int theirs = c.chars[0] == 0 ? 32 : static_cast<int>(c.chars[0]);
            if (mine != theirs) {
                diff << "cell (" << x << "," << y << ") '" << char(mine) << "' vs '" << char(theirs) << "'\n";
                continue;
            }
            if (mine == 32)
                continue;
            const int a = b->attributes;
            if (bool(a & Console::AttrBold) != bool(c.attrs.bold) ||
                bool(a & Console::AttrItalic) != bool(c.attrs.italic) ||
                bool(a & Console::AttrUnderline) != bool(c.attrs.underline) ||
                bool(a & Console::AttrBlink) != bool(c.attrs.blink) ||
                bool(a & Console::AttrInverse) != bool(c.attrs.reverse))
                diff << "attributes at (" << x << "," << y << ") " << a << "\n";
        }
    const VTermPos pos = ref.cursor();
    if (pos.col != ours.console.cursor().x || pos.row != ours.console.cursor().y)
        diff << "cursor (" << ours.console.cursor().x << "," << ours.console.cursor().y << ") vs (" << pos.col
             << "," << pos.row << ")\n";
    if (ours.replies.toStdString() != replies)
        diff << "replies '" << ours.replies.toStdString() << "' vs '" << replies << "'\n";
    if (diff.str().empty())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << diff.str().substr(0, 2000);
}

std::string printable(std::mt19937 &rng, int maxLen)
{
    std::uniform_int_distribution<int> len(1, maxLen), ch(0x20, 0x7E);
    std::string s;
    for (int i = len(rng); i > 0; --i)
        s += char(ch(rng));
    return s;
}

// A stream of what both terminals do alike. Relative moves and restores run only while the
// region is the whole screen; with a smaller region the cursor is placed inside it first.
std::string randomStream(std::mt19937 &rng, int ops)
{
    std::string s;
    int top = 1, bottom = Rows;
    bool fullRegion = true;
    auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    auto csi = [&s](const std::string &body) { s += "\033[" + body; };
    auto placeInRegion = [&] {
        csi(std::to_string(pick(top, bottom)) + ";" + std::to_string(pick(1, Columns)) + "H");
    };
    for (int i = 0; i < ops; ++i) {
        switch (pick(0, 22)) {
        case 0:
        case 1:
        case 2:
            s += printable(rng, 120);
            break;
        case 3:
            s += "\r\n\b\t\x0b\x0c"[pick(0, 5)];
            break;
        case 4:
            placeInRegion();
            break;
        case 5:
            if (fullRegion)
                csi(std::to_string(pick(1, 30)) + "ABCD"[pick(0, 3)]);
            break;
        case 6:
            csi(std::string(pick(0, 1) ? "" : std::to_string(pick(0, 1))) + "J");
            break;
        case 7:
            csi(std::string(pick(0, 1) ? "" : std::to_string(pick(0, 2))) + "K");
            break;
        case 8:
            csi(std::to_string(pick(1, 90)) + "P");
            break;
        case 9:
            csi(std::to_string(pick(1, 90)) + "X");
            break;
        case 10:
            csi(pick(0, 1) ? "4h" : "4l");
            break;
        case 11:
            s += "\0337";
            break;
        case 12:
            if (fullRegion)
                s += "\0338";
            break;
        case 13:
            if (pick(0, 2) == 0) {
                top = 1;
                bottom = Rows;
                csi("r");
            } else {
                top = pick(1, Rows - 1);
                bottom = pick(top + 1, Rows);
                csi(std::to_string(top) + ";" + std::to_string(bottom) + "r");
            }
            fullRegion = top == 1 && bottom == Rows;
            placeInRegion();
            break;
        case 14:
            if (!fullRegion)
                placeInRegion();
            csi(std::to_string(pick(1, 30)) + (pick(0, 1) ? "S" : "T"));
            break;
        case 15: {
            static const char *const sgr[] = {"1",  "3",  "4",  "5", "7", "22",    "23",
                                              "24", "25", "27", "0", "",  "1;4;7", "31;1"};
            csi(std::string(sgr[pick(0, 13)]) + "m");
            break;
        }
        case 16:
            csi("6n");
            break;
        case 17:
            csi(std::to_string(pick(1, 9)) + (pick(0, 1) ? "\x18" : "\x1a"));
            s += printable(rng, 3);
            break;
        case 18:
            s += printable(rng, 80) + "\r\n";
            break;
        case 19: {
            // Index, next line, reverse index; at the region's edges they scroll it.
            static const char *const moves[] = {"\033D", "\033E", "\033M"};
            if (!fullRegion)
                placeInRegion();
            for (int n = pick(1, 30); n > 0; --n)
                s += moves[pick(0, 2)];
            break;
        }
        default:
            s += printable(rng, 30);
        }
    }
    return s;
}

TEST(ConsoleVTerm, RandomStreamsAgreeWholeAndByteByByte)
{
    for (unsigned seed = 1; seed <= 150; ++seed) {
        std::mt19937 rng(seed);
        const std::string stream = randomStream(rng, 60);
        VTermReference ref(Columns, Rows);
        ref.write(stream);
        const std::string replies = ref.takeReplies();

        Subject whole;
        whole.console.pipeDataIn(QByteArray::fromStdString(stream));
        ASSERT_TRUE(sameScreen(whole, ref, replies))
            << "seed " << seed << " stream "
            << QByteArray::fromStdString(stream).toPercentEncoding().constData();

        Subject split;
        for (char c : stream)
            split.console.pipeDataIn(QByteArray(1, c));
        ASSERT_TRUE(sameScreen(split, ref, replies)) << "seed " << seed << " split at every byte";
    }
}

// Every split point of one stream that holds each kind of sequence.
TEST(ConsoleVTerm, EverySplitPointOfAMixedStream)
{
    const std::string stream = "ab\033[5;10Hcd\033[2Aef\033[1;4mgh\033[6n\033[3;20r\033[10;1H"
                               "\033[2Sij\033[0m\0337\033[12\x18"
                               "C\033[4hkl\033[4l\033[3P\033[2X\0338\033[K";
    VTermReference ref(Columns, Rows);
    ref.write(stream);
    const std::string replies = ref.takeReplies();
    for (size_t at = 0; at <= stream.size(); ++at) {
        Subject ours;
        ours.console.pipeDataIn(QByteArray::fromStdString(stream.substr(0, at)));
        ours.console.pipeDataIn(QByteArray::fromStdString(stream.substr(at)));
        ASSERT_TRUE(sameScreen(ours, ref, replies)) << "split at " << at;
    }
}

struct Capture {
    const char *name;
    const char *keys;
    QStringList command;
};

class ShellCapture : public ::testing::TestWithParam<Capture>
{
};

// Real shell output, captured in a pseudo-terminal of the same size, agrees too.
TEST_P(ShellCapture, AgreesWithVTerm)
{
    QProcess capture;
    capture.setWorkingDirectory(QStringLiteral("/tmp"));
    capture.start(QStringLiteral("python3"),
                  QStringList{QStringLiteral(CAPTURE_PTY_SCRIPT), QString::fromLatin1(GetParam().keys)} +
                      GetParam().command);
    ASSERT_TRUE(capture.waitForFinished(60000));
    const QByteArray bytes = capture.readAllStandardOutput();
    ASSERT_GT(bytes.size(), 100) << capture.readAllStandardError().constData();
    VTermReference ref(Columns, Rows);
    ref.write(bytes.constData(), size_t(bytes.size()));
    const std::string replies = ref.takeReplies();
    Subject ours;
    // Chunks of an odd size, as a link would deliver them.
    for (qsizetype at = 0; at < bytes.size(); at += 97)
        ours.console.pipeDataIn(bytes.mid(at, 97));
    EXPECT_TRUE(sameScreen(ours, ref, replies));
}

const Capture Captures[] = {
    {"LsColour", "", {"sh", "-c", "ls -l --color=always /usr/share/doc /usr/include | head -300"}},
    {"Seq", "", {"sh", "-c", "seq 1 3000"}},
    {"ReadlineEditingPastTheLineEnd",
     "echo "
     "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
     "xxxxxxxxxxxxxxx"
     "\\x1b[D\\x1b[D\\x1b[DINS\\x01\\x05yy\\rls -l --color=always /usr/include | tail -30\\rexit\\r",
     {"bash", "--norc", "--noprofile", "-i"}},
};

INSTANTIATE_TEST_SUITE_P(Captured, ShellCapture, ::testing::ValuesIn(Captures),
                         [](const auto &info) { return std::string(info.param.name); });

// vttest's menus 1 (cursor movements) and 2 (screen features), recorded in a pseudo-terminal:
// each screen, up to its "Push <RETURN>", is compared with libvterm's. vttest shows things
// libvterm and a VT100 render differently (double width, 132 columns, soft scroll), so the
// differences are reported, not asserted.
TEST(ConsoleVTerm, VttestMenusOneAndTwoReported)
{
    if (QStandardPaths::findExecutable(QStringLiteral("vttest")).isEmpty())
        GTEST_SKIP() << "vttest is not installed";
    QProcess capture;
    capture.setWorkingDirectory(QStringLiteral("/tmp"));
    capture.start(QStringLiteral("python3"),
                  QStringList{QStringLiteral(CAPTURE_PTY_SCRIPT), QStringLiteral("--vttest"),
                              QStringLiteral("1"), QStringLiteral("2")});
    ASSERT_TRUE(capture.waitForFinished(90000));
    const QByteArray bytes = capture.readAllStandardOutput();
    ASSERT_GT(bytes.size(), 1000) << capture.readAllStandardError().constData();

    VTermReference ref(Columns, Rows);
    Subject ours;
    const QByteArray mark("Push <RETURN>");
    qsizetype from = 0;
    int screens = 0, differing = 0;
    std::ostringstream report;
    while (from < bytes.size()) {
        qsizetype end = bytes.indexOf(mark, from);
        end = end < 0 ? bytes.size() : end + mark.size();
        const QByteArray chunk = bytes.mid(from, end - from);
        ref.write(chunk.constData(), size_t(chunk.size()));
        ours.console.pipeDataIn(chunk);
        from = end;
        ++screens;
        const std::string replies = ref.takeReplies();
        const ::testing::AssertionResult same = sameScreen(ours, ref, replies);
        ours.replies.clear();
        if (!same) {
            ++differing;
            const std::string detail = same.message();
            report << "screen " << screens << ": " << detail.substr(0, 300)
                   << (detail.size() > 300 ? "...\n" : "");
            // VTTEST_DUMP=1 prints both screens side by side.
            if (qEnvironmentVariableIsSet("VTTEST_DUMP"))
                for (int y = 0; y < Rows; ++y) {
                    std::string mine, theirs;
                    for (int x = 0; x < Columns; ++x) {
                        const int a = ours.console.screen()->blockAt(x, y)->character;
                        const int b = static_cast<int>(ref.cell(x, y).chars[0]);
                        mine += a >= 32 && a < 127 ? char(a) : '.';
                        theirs += b >= 32 && b < 127 ? char(b) : (b == 0 ? ' ' : '.');
                    }
                    report << mine << " | " << theirs << "\n";
                }
        }
    }
    std::printf("vttest menus 1-2: %d screens, %d differ from libvterm\n%s", screens, differing,
                report.str().c_str());
    RecordProperty("vttest_screens", screens);
    RecordProperty("vttest_screens_differing", differing);
    EXPECT_GT(screens, 10) << "vttest's screens were not all recorded";
}
} // namespace
