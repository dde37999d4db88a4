/*
 * Decodes the shell's byte stream into calls on the console. Plain bytes go there directly; an ESC
 * or CSI byte starts a sequence, which handleByte collects in buffer_ and examines again after
 * each byte until it is complete. Because buffer_ and fill_ outlive a call, a sequence may be
 * split between two calls of handlePipeDataIn. Control sequences are cut into final letter, text
 * and numbers, then executed. Replies go out through the key map.
 */
#include "TermVT100.h"

#include "Console.h"
#include "ConsoleLog.h"
#include "KeyMap.h"
#include "Screen.h"

#include <algorithm>
#include <climits>

namespace Console
{
namespace
{
constexpr unsigned char ESC = 0x1B;
constexpr unsigned char CSI = 0x9B;

// Display characters of the bytes 128-255 (code page 437).
constexpr char16_t UpperHalf[128] = {
    0xc7,   0xfc,   0xe9,   0xe2,   0xe4,   0xe0,   0xe5,   0xe7,   0xea,   0xeb,   0xe8,   0xef,   0xee,
    0xec,   0xc4,   0xc5,   0xc9,   0xe6,   0xc6,   0xf4,   0xf6,   0xf2,   0xfb,   0xf9,   0xff,   0xd6,
    0xdc,   0xa2,   0xa3,   0xa5,   0x20a7, 0x192,  0xe1,   0xed,   0xf3,   0xfa,   0xf1,   0xd1,   0xaa,
    0xba,   0xbf,   0x2310, 0xac,   0xbd,   0xbc,   0xa1,   0xab,   0xbb,   0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255d, 0x255c, 0x255b, 0x2510, 0x2514,
    0x2534, 0x252c, 0x251c, 0x2500, 0x253c, 0x255e, 0x255f, 0x255a, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256c, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256b, 0x256a, 0x2518, 0x250c,
    0x2588, 0x2584, 0x258c, 0x2590, 0x2580, 0x3b1,  0xdf,   0x393,  0x3c0,  0x3a3,  0x3c3,  0xb5,   0x3c4,
    0x3a6,  0x398,  0x3a9,  0x3b4,  0x221e, 0x3c6,  0x3b5,  0x2229, 0x2261, 0xb1,   0x2265, 0x2264, 0x2320,
    0x2321, 0xf7,   0x2248, 0xb0,   0x2219, 0xb7,   0x221a, 0x207f, 0xb2,   0x25a0, 0xa0,
};

// Latin-1 letters end a control sequence.
bool isFinal(unsigned char c)
{
    // 0xD7 and 0xF7 are the multiplication and division signs, which Latin-1 places among its
    // letters.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == 0xAA || c == 0xB5 || c == 0xBA ||
           (c >= 0xC0 && c != 0xD7 && c != 0xF7);
}

// Bytes acted on by themselves outside a sequence; every other byte is written as a character.
bool isControl(unsigned char c)
{
    // This must list each byte that handleByte or singleByte treats specially, or handlePipeDataIn
    // would write it as text within a run. NUL is here so that handleByte can drop it.
    return c == 0 || (c >= 0x07 && c <= 0x0D) || c == ESC || c == CSI;
}

// Reads a run of digits at text[i], saturating; returns false when none is there.
bool readNumber(const char *text, int len, int &i, int &value)
{
    if (i >= len || text[i] < '0' || text[i] > '9')
        return false;
    long long v = 0;
    while (i < len && text[i] >= '0' && text[i] <= '9') {
        // Capping at every digit keeps v within INT_MAX, so the next multiplication by 10 cannot
        // overflow a long long, however many digits come.
        v = std::min<long long>(v * 10 + (text[i] - '0'), INT_MAX);
        ++i;
    }
    value = static_cast<int>(v);
    return true;
}
} // namespace

TermVT100::TermVT100(Console *console) : TerminalEmulator(console)
{
    clearBuffer();
    // Both pages get the same characters. Byte 0xB3, for example, takes entry 51, 0x2502, a
    // vertical line.
    for (int page = 0; page < 2; ++page) {
        for (int b = 128; b < 256; ++b)
            console->assignCodePageValue(page, b, UpperHalf[b - 128]);
        console->assignCodePageValue(page, 127, '~');
    }
}

void TermVT100::handlePipeDataIn(const QByteArray &data)
{
    // Bytes are compared unsigned: where char is signed, 0x9B would be negative and never equal
    // CSI.
    const auto *bytes = reinterpret_cast<const unsigned char *>(data.constData());
    const int len = static_cast<int>(data.size());
    // With the trace on, every byte takes the slow way through handleByte, where it is logged.
    const bool trace = lcConsoleTraffic().isDebugEnabled();
    int i = 0;
    while (i < len) {
        // Outside a sequence, runs of plain bytes go to the console in one call.
        if (fill_ == 0 && !trace && !isControl(bytes[i])) {
            int end = i + 1;
            while (end < len && !isControl(bytes[end]))
                ++end;
            console_->writeBytes(reinterpret_cast<const char *>(bytes + i), end - i);
            i = end;
            continue;
        }
        handleByte(bytes[i]);
        ++i;
    }
}

void TermVT100::handleByte(unsigned char byte)
{
    // NUL is dropped inside a sequence too, so it neither ends the sequence nor takes room in it.
    if (byte == 0)
        return;
    qCDebug(lcConsoleTraffic, "handlePipeDataIn() '%c' 0x%02X", byte >= 0x20 && byte < 0x7F ? byte : '.',
            byte);
    buffer_[fill_++] = static_cast<char>(byte);
    // fill_ can equal BufferSize here, so buffer_ needs BufferSize + 1 places for this closing
    // zero.
    buffer_[fill_] = 0;
    if (fill_ >= BufferSize) {
        // Too long for a sequence: dropped with the byte that overflowed.
        clearBuffer();
        return;
    }
    // The first byte tells which kind of sequence is being collected. The two sequence methods
    // return without clearing the buffer while bytes are still to come.
    const auto first = static_cast<unsigned char>(buffer_[0]);
    if (first == ESC)
        escapeSequence();
    else if (first == CSI)
        controlSequence(1);
    else {
        // The buffer is emptied first: a byte that stands alone must not leave fill_ above 0, or
        // the next byte would join it.
        clearBuffer();
        singleByte(byte);
    }
}

void TermVT100::singleByte(unsigned char byte)
{
    switch (byte) {
    case 0x07:
        break;
    case 0x08:
        // Backspace moves the cursor without erasing, and stops at column 0 instead of going back
        // to the row above.
        if (console_->cursor().x > 0)
            console_->moveCursor(console_->cursor().x - 1, console_->cursor().y);
        break;
    case 0x09:
        console_->moveCursor(console_->nextTabStop(console_->cursor().x), console_->cursor().y);
        break;
    case 0x0D:
        console_->carriageReturn();
        break;
    case 0x0A:
    case 0x0B:
    case 0x0C:
        // LF, VT and FF also return the carriage, so lines ending in a bare LF start at the left.
        // ESC D gives the line feed alone.
        console_->lineFeed();
        console_->carriageReturn();
        break;
    default: {
        const char c = static_cast<char>(byte);
        console_->writeBytes(&c, 1);
    }
    }
}

void TermVT100::escapeSequence()
{
    if (fill_ < 2)
        return;
    const auto second = static_cast<unsigned char>(buffer_[1]);
    // A case that breaks is finished and the buffer is cleared after the switch; a case that
    // returns early is waiting for another byte.
    switch (second) {
    case '7':
        // The saved position is shared with the control sequences s and u, so a later s replaces
        // it. The style is saved and restored by ESC 7 and ESC 8 alone.
        savedCursor_ = console_->cursor();
        savedStyle_ = console_->style();
        break;
    case '8':
        console_->moveCursor(savedCursor_);
        console_->style() = savedStyle_;
        break;
    case 'H':
        console_->addTabStop(console_->cursor().x);
        break;
    // Index, next line and reverse index: what the vt100 terminal description gives programs
    // for scrolling (a pager scrolling back, an editor's cursor leaving the top row).
    case 'D':
        console_->lineFeed();
        break;
    case 'E':
        console_->carriageReturn();
        console_->lineFeed();
        break;
    case 'M':
        console_->reverseLineFeed();
        break;
    // These are recognized so that they are consumed quietly; they change nothing.
    case '=':
    case '>':
    case 'g':
        break;
    case '(':
    case ')':
    case '*':
    case '+': {
        if (fill_ < 3)
            return;
        const auto third = static_cast<unsigned char>(buffer_[2]);
        bool ok = false;
        // A byte from 0x20 to 0x2F is an intermediate, so the sequence has a fourth byte: ESC ( B
        // is complete at three bytes, ESC ( % 5 at four. Either way the character set stays as it
        // is.
        if (third >= 0x20 && third <= 0x2F) {
            if (fill_ < 4)
                return;
            const auto fourth = static_cast<unsigned char>(buffer_[3]);
            ok = fourth >= 0x30 && fourth <= 0x7E;
        } else {
            ok = third >= 0x20 && third <= 0x7E;
            if (ok && third == '0')
                qCDebug(lcConsole, "SET LINE DRAWING CODE PAGE for G%dD4",
                        second == '('   ? 1
                        : second == ')' ? 2
                        : second == '*' ? 3
                                        : 4);
        }
        if (!ok)
            qCDebug(lcConsole, "GZD4-like sequence failed parsing");
        break;
    }
    case ']': {
        if (fill_ < 3)
            return;
        const auto third = static_cast<unsigned char>(buffer_[2]);
        if (third >= '0' && third <= '9') {
            // With a digit after the bracket, bytes are collected until BEL or 0x9C and then
            // dropped as a whole: ESC ] 0 ; t BEL is six bytes with no effect on the screen.
            const auto last = static_cast<unsigned char>(buffer_[fill_ - 1]);
            if (last != 0x07 && last != 0x9C)
                return;
            qCDebug(lcConsole, "IGNORED ESC ] n command");
        } else
            qCDebug(lcConsole, "ESC different '%c'", second);
        break;
    }
    case '[':
        // controlSequence clears the buffer itself once the sequence ends, so this case must not
        // reach the clearBuffer below.
        controlSequence(2);
        return;
    default:
        qCDebug(lcConsole, "ESC different '%c'", second);
    }
    clearBuffer();
}

void TermVT100::controlSequence(int textStart)
{
    // textStart is the length of the introducer: 1 for the single CSI byte, 2 for ESC [. Nothing
    // can be decided until a byte follows it.
    if (fill_ <= textStart)
        return;
    const auto last = static_cast<unsigned char>(buffer_[fill_ - 1]);
    // CAN and SUB cancel a sequence: what was collected is dropped and nothing is executed.
    if (last == 0x18 || last == 0x1A) {
        clearBuffer();
        return;
    }
    if (!isFinal(last))
        return;
    // Copy out: executing may send a reply, which must not see a half-used buffer.
    char text[BufferSize];
    // The text lies between introducer and final letter. ESC [ 3 1 m has fill_ 5 and textStart 2,
    // so textLen is 2 and the text is "31". fill_ is below BufferSize here, so text has room for
    // the closing zero.
    const int textLen = fill_ - 1 - textStart;
    std::copy(buffer_ + textStart, buffer_ + fill_ - 1, text);
    text[textLen] = 0;
    clearBuffer();
    execute(static_cast<char>(last), text, textLen);
}

void TermVT100::execute(char final, const char *text, int textLen)
{
    int i = 0;
    const bool priv = textLen > 0 && text[0] == '?';
    if (priv)
        ++i;
    // A missing number stays -1, which keeps it apart from a given 0. With the text ";5", n is -1
    // and m is 5. Reading stops after four numbers or at a byte that is not a semicolon.
    int numbers[4] = {-1, -1, -1, -1};
    for (int k = 0; k < 4; ++k) {
        if (k > 0) {
            if (i >= textLen || text[i] != ';')
                break;
            ++i;
        }
        int value = 0;
        if (readNumber(text, textLen, i, value))
            numbers[k] = value;
    }
    const int n = numbers[0], m = numbers[1], o = numbers[2], p = numbers[3];
    qCDebug(lcConsoleTraffic, "ESC CODE '%c' \"%s\" q=%d n=%d m=%d o=%d p=%d", final, text, priv ? 1 : 0, n,
            m, o, p);
    const int N = n < 0 ? 1 : n;
    // This is a copy, so it keeps the position from before the command.
    const CursorPos cur = console_->cursor();

    if (priv) {
        if (final == 'c') {
            if (n == 6)
                reply(QStringLiteral("I am a VT102"));
            else
                qCDebug(lcConsole, "UNKNOWN DA-like COMMAND Q'%c' \"%s\"", final, text);
        } else if (final == 'h' || final == 'l') {
            const bool set = final == 'h';
            switch (n) {
            case 1:
                // 2 and 1 are CursorApplication and CursorNormal of KeyMap.
                console_->keyMap()->setCursorKeyMode(set ? 2 : 1);
                break;
            case 3:
                console_->resize(set ? 132 : 80, console_->height());
                break;
            case 7:
                console_->setAutoWrap(set);
                break;
            case 25:
                set ? console_->showCursor() : console_->hideCursor();
                break;
            case 47:
                console_->setAlternateScreen(set);
                break;
            default:
                qCDebug(lcConsole, "UNKNOWN private COMMAND Q'%c' \"%s\"", final, text);
            }
        } else
            qCDebug(lcConsole, "UNKNOWN ESCAPE COMMAND Q'%c' \"%s\"", final, text);
        return;
    }

    switch (final) {
    case 'A':
        console_->moveCursorRelative(0, -N);
        break;
    case 'B':
        console_->moveCursorRelative(0, N);
        break;
    case 'C':
        console_->moveCursorRelative(N, 0);
        break;
    case 'D':
        console_->moveCursorRelative(-N, 0);
        break;
    case 'E':
        // N can be as large as INT_MAX, so the sum is made in long long and capped before it goes
        // back to int.
        console_->moveCursor(
            0, static_cast<int>(std::min<long long>(static_cast<long long>(cur.y) + N, INT_MAX)));
        break;
    case 'F':
        // Going up by MaxGridSize rows already passes the top of the largest grid, so the cap
        // loses nothing and keeps the subtraction small.
        console_->moveCursor(0, cur.y - std::min(N, MaxGridSize));
        break;
    case 'G':
        // Columns count from 1 in the sequence and from 0 in the console: 5 G goes to column 4.
        // The cap of MaxGridSize + 1 still leaves a position past the last column of the largest
        // grid.
        console_->moveCursor(std::min(N, MaxGridSize + 1) - 1, cur.y);
        break;
    case 'H':
    case 'f':
        // The sequence gives row then column, from 1; moveCursor takes column then row, from 0.
        // 3;10 H therefore goes to (9, 2).
        if (n < 0 && m < 0)
            console_->moveCursor(0, 0);
        else if (n < 0)
            console_->moveCursor(m - 1, 0);
        else if (m < 0)
            console_->moveCursor(cur.x, n - 1);
        else
            console_->moveCursor(m - 1, n - 1);
        break;
    case 'J':
        if (n <= 0)
            console_->eraseData(0);
        else if (n == 1)
            console_->eraseData(1);
        else if (n == 2)
            console_->clearScreen();
        break;
    case 'K':
        // A missing number means 0; 1 and 2 have the same meaning in EraseLineType and are passed
        // on as they are. Other numbers erase nothing.
        if (n <= 0)
            console_->eraseLine(0);
        else if (n == 1 || n == 2)
            console_->eraseLine(n);
        break;
    case 'P':
        deleteChars(N);
        break;
    case 'X':
        eraseChars(N);
        break;
    case 'S':
        // Up is negative and down is positive, the same signs as in Screen::scroll.
        console_->scrollLines(-std::min(N, MaxGridSize));
        break;
    case 'T':
        console_->scrollLines(std::min(N, MaxGridSize));
        break;
    case 'n':
        // The report is row then column, counted from 1: a cursor at (9, 2) is answered with ESC [
        // 3 ; 10 R.
        if (n == 6) {
            // Within a pending wrap the cursor still stands in the last column.
            reply(QStringLiteral("\033[%1;%2R").arg(cur.y + 1).arg(cur.x + 1));
        } else
            qCDebug(lcConsole, "UNKNOWN DSR-like COMMAND '%c' \"%s\"", final, text);
        break;
    case 'c':
        qCDebug(lcConsole, "UNKNOWN DA-like COMMAND '%c' \"%s\"", final, text);
        break;
    case 'g':
        if (n == 3 || n == 5)
            console_->clearTabStops();
        else
            qCDebug(lcConsole, "UNSUPPORTED TAB CLEAR COMMAND number '%c' \"%s\"", final, text);
        break;
    case 'h':
        if (n == 4)
            console_->setInsertMode(true);
        else
            qCDebug(lcConsole, "UNKNOWN private mode set COMMAND '%c' \"%s\"", final, text);
        break;
    case 'l':
        if (n == 4)
            console_->setInsertMode(false);
        else
            qCDebug(lcConsole, "IGNORED private mode clear COMMAND '%c' \"%s\"", final, text);
        break;
    case 'm':
        // The text is passed on instead of the numbers because a list of styles may hold more than
        // four values.
        selectGraphicRendition(text, textLen);
        break;
    case 'r':
        scrollRegion(n, m, o, p);
        break;
    case 's':
        savedCursor_ = cur;
        break;
    case 'u':
        console_->moveCursor(savedCursor_);
        break;
    default:
        qCDebug(lcConsole, "UNKNOWN ESCAPE COMMAND (%c) \"%s\"", final, text);
    }
}

void TermVT100::scrollRegion(int n, int m, int o, int p)
{
    const int w = console_->width();
    const int h = console_->height();
    // Without numbers the region becomes the whole grid again.
    if (n < 0 && m < 0 && o < 0 && p < 0) {
        console_->setScrollRegion(QRect(QPoint(0, 0), QPoint(w - 1, h - 1)));
        return;
    }
    const int top = std::min(n < 0 ? 1 : n, MaxGridSize + 1);
    const int bottom = std::min(m < 0 ? h : m, MaxGridSize + 1);
    // Margins in the wrong order leave the present region and the cursor as they are; the same
    // goes for left and right below.
    if (top > bottom)
        return;
    int left = 1;
    int right = w;
    if (o >= 0 || p >= 0) {
        left = std::min(o < 0 ? 1 : o, MaxGridSize + 1);
        right = std::min(p < 0 ? w : p, MaxGridSize + 1);
        if (left > right)
            return;
    }
    // Margins are kept inside the grid.
    const auto clampTo = [](int v, int limit) { return std::clamp(v, 0, limit - 1); };
    // QRect built from two points includes both, so the margins need no further correction. On 24
    // rows, 5;10 gives rows 4 to 9, and 0;99 is clamped from -1 and 98 to rows 0 and 23.
    console_->setScrollRegion(QRect(QPoint(clampTo(left - 1, w), clampTo(top - 1, h)),
                                    QPoint(clampTo(right - 1, w), clampTo(bottom - 1, h))));
    console_->moveCursor(0, 0);
}

void TermVT100::deleteChars(int count)
{
    if (count <= 0)
        return;
    const int w = console_->width();
    const CursorPos cur = console_->cursor();
    Block *row = console_->screen()->row(cur.y);
    // Columns from the cursor to the right edge are the most that can go. With 80 columns, the
    // cursor at 10 and a count of 3, cells 13-79 move to 10-76 and 77-79 are blanked.
    const int k = std::min(count, w - cur.x);
    // Source and target overlap; copying forward is right because the target starts further left.
    std::copy(row + cur.x + k, row + w, row + cur.x);
    // Blank cells take the current style, so the space opened at the right edge has the current
    // background.
    Block blank = console_->style();
    blank.character = 0;
    std::fill(row + w - k, row + w, blank);
}

void TermVT100::eraseChars(int count)
{
    if (count <= 0)
        return;
    const int w = console_->width();
    const CursorPos cur = console_->cursor();
    Block *row = console_->screen()->row(cur.y);
    // Unlike deleteChars, nothing moves: with 80 columns, the cursor at 78 and a count of 5, k is
    // 2 and just columns 78 and 79 are blanked.
    const int k = std::min(count, w - cur.x);
    Block blank = console_->style();
    blank.character = 0;
    std::fill(row + cur.x, row + cur.x + k, blank);
}

void TermVT100::selectGraphicRendition(const char *text, int textLen)
{
    // This is a reference to the console's own style, so each code takes effect at once and stays
    // for later sequences.
    Block &style = console_->style();
    const auto reset = [&style] {
        style.attributes = 0;
        style.foreground = DefaultForeground;
        style.background = DefaultBackground;
    };
    if (textLen == 0) {
        reset();
        return;
    }
    int i = 0;
    while (i < textLen) {
        int value = 0;
        if (!readNumber(text, textLen, i, value)) {
            // An empty value or a byte that starts no number: skip to the next ";".
            while (i < textLen && text[i] != ';')
                ++i;
            ++i;
            continue;
        }
        // Whatever stands between a number and the next semicolon is ignored, so "4:3" counts as
        // 4. The step after it may go one past textLen, which ends the loop.
        while (i < textLen && text[i] != ';')
            ++i;
        ++i;
        // Worked out anew for every code, so order matters: 1;31 gives colour 1 + 8 = 9, while
        // 31;1 leaves colour 1 and sets bold.
        const int bright = (style.attributes & AttrBold) ? 8 : 0;
        switch (value) {
        case 0:
            reset();
            break;
        case 1:
            style.attributes |= AttrBold;
            break;
        case 3:
            style.attributes |= AttrItalic;
            break;
        case 4:
            style.attributes |= AttrUnderline;
            break;
        case 5:
            style.attributes |= AttrBlink;
            break;
        case 7:
            // Inverse is done by swapping the stored colours. The attribute records that they are
            // swapped, so a second 7 does not swap them back, and 27 swaps just when they are.
            if (!(style.attributes & AttrInverse))
                std::swap(style.foreground, style.background);
            style.attributes |= AttrInverse;
            break;
        case 22:
            // Colours already chosen keep their bright index; the cleared bit affects colour codes
            // that come later.
            style.attributes &= ~AttrBold;
            break;
        case 23:
            style.attributes &= ~AttrItalic;
            break;
        case 24:
            style.attributes &= ~AttrUnderline;
            break;
        case 25:
            style.attributes &= ~AttrBlink;
            break;
        case 27:
            if (style.attributes & AttrInverse)
                std::swap(style.foreground, style.background);
            style.attributes &= ~AttrInverse;
            break;
        case 39:
            style.foreground = DefaultForeground;
            break;
        case 49:
            style.background = DefaultBackground;
            break;
        default:
            if (value >= 30 && value <= 37)
                style.foreground = value - 30 + bright;
            else if (value >= 40 && value <= 47)
                style.background = value - 40 + bright;
            else if (value >= 90 && value <= 97) {
                style.attributes |= AttrBold;
                // Codes 90-97 map to the bright half of the palette, 8-15: 91 - 82 = 9. For
                // backgrounds, 100-107 less 92 gives the same range.
                style.foreground = value - 82;
            } else if (value >= 100 && value <= 107) {
                style.attributes |= AttrBold;
                style.background = value - 92;
            } else
                qCDebug(lcConsole, "UNKNOWN SGR CODE %d", value);
        }
    }
}

void TermVT100::reply(const QString &text)
{
    // A reply ends in keyDataOut like a typed key, so the shell receives it as input.
    console_->keyMap()->sendString(text);
}
} // namespace Console
