/*
 * Holds the state of a character-cell terminal and carries out the operations that change it.
 * Received bytes enter through pipeDataIn and go to the decoder, which works on this object;
 * outgoing bytes leave through keyDataOut as the pipeDataOut signal. Writing, erasing and
 * scrolling share the cursor, the current style, the scroll region and the cells of the screen.
 * The cursor is kept inside the grid, and the cell arithmetic relies on that without checking
 * again. A pending wrap is part of the cursor's state, so moving the cursor cancels it.
 */
#include "Console.h"

#include "ConsoleLog.h"
#include "KeyMap.h"
#include "Screen.h"
#include "TermVT100.h"

#include <QtCore/QStringList>

#include <algorithm>
#include <cstring>

namespace Console
{
Console::Console(QObject *parent) : QObject(parent)
{
    // The tables have no initial value of their own. With -1 everywhere, codePageCharacter returns
    // each byte unchanged.
    for (auto &page : codePages_)
        std::fill(std::begin(page), std::end(page), -1);
    setDefaultTabStops();
    screen_ = new Screen(this, width_, height_);
    keyMap_ = new KeyMap(this);
    decoder_ = new TermVT100(this);
}

Console::~Console() = default;

void Console::setDefaultTabStops()
{
    // With 80 columns the stops are 8, 16 and so on up to 72; column 0 is not among them.
    tabStops_.clear();
    for (int column = 8; column < width_; column += 8)
        tabStops_.append(column);
}

void Console::blankCells(Block *from, int count)
{
    // The blank takes the current colours and attributes, so cleared cells show the background
    // that is set at that moment.
    Block blank = style_;
    blank.character = 32;
    std::fill(from, from + count, blank);
}

bool Console::resize(int x, int y)
{
    return resize(QSize(x, y));
}

bool Console::resize(const QSize &size)
{
    // At least one row and one column remain, so width_ - 1 and height_ - 1 are valid positions
    // everywhere else.
    const int newWidth = std::clamp(size.width(), 1, MaxGridSize);
    const int newHeight = std::clamp(size.height(), 1, MaxGridSize);
    if (newWidth == width_ && newHeight == height_)
        return true;
    qCDebug(lcConsole, "RESIZING CONSOLE TO %dx%d", newWidth, newHeight);
    auto *fresh = new Screen(this, newWidth, newHeight);
    for (int y = 0; y < newHeight; ++y)
        blankCells(fresh->primaryRow(y), newWidth);
    const int keepWidth = std::min(width_, newWidth);
    const int keepHeight = std::min(height_, newHeight);
    // Rows and columns are kept from the top left; what lies beyond the new size is lost. The copy
    // has to come before the old screen is deleted.
    for (int y = 0; y < keepHeight; ++y)
        std::copy(screen_->row(y), screen_->row(y) + keepWidth, fresh->primaryRow(y));
    delete screen_;
    screen_ = fresh;
    const int dw = newWidth - width_;
    const int dh = newHeight - height_;
    width_ = newWidth;
    height_ = newHeight;
    // The right and bottom edges move with the size: going from 25 to 30 rows, a region ending at
    // row 24 ends at 29, and one ending at 10 ends at 15.
    int left = std::max(region_.left(), 0);
    int top = std::max(region_.top(), 0);
    int right = std::min(region_.right() + dw, width_ - 1);
    int bottom = std::min(region_.bottom() + dh, height_ - 1);
    region_ = QRect(QPoint(left, top), QPoint(right, bottom));
    // Tab stops set by addTabStop do not survive a change of size.
    setDefaultTabStops();
    // Moving the cursor to its own position clamps it to the new grid, so width_ and height_ must
    // already be updated.
    moveCursor(cursor_);
    return true;
}

void Console::clearScreen()
{
    for (int y = 0; y < height_; ++y)
        blankCells(screen_->row(y), width_);
    moveCursor(0, 0);
}

void Console::setForegroundColor(Color color)
{
    style_.foreground = color;
}
void Console::setBackgroundColor(Color color)
{
    style_.background = color;
}

void Console::moveCursor(int x, int y)
{
    moveCursor(CursorPos(x, y));
}

void Console::moveCursor(const CursorPos &pos)
{
    cursor_.x = std::clamp(pos.x, 0, width_ - 1);
    cursor_.y = std::clamp(pos.y, 0, height_ - 1);
    wrapPending_ = false;
}

void Console::moveCursorRelative(int dx, int dy)
{
    // Saturating: a huge step stops at the edge.
    const auto add = [](int a, int b) {
        // The sum is formed in 64 bits, because adding a step near the int limits would overflow.
        const long long sum = static_cast<long long>(a) + b;
        return static_cast<int>(std::clamp<long long>(sum, -MaxGridSize, MaxGridSize));
    };
    moveCursor(add(cursor_.x, dx), add(cursor_.y, dy));
}

void Console::moveEnd()
{
    int column = width_ > 1 ? width_ - 2 : 0;
    const Block *row = screen_->row(cursor_.y);
    for (int x = 0; x < width_ - 1; ++x)
        if (row[x].character > 32) {
            column = x;
            break;
        }
    moveCursor(column, cursor_.y);
}

void Console::showCursor()
{
    cursorVisible_ = true;
}
void Console::hideCursor()
{
    cursorVisible_ = false;
}
bool Console::isCursorVisible() const
{
    return cursorVisible_;
}

void Console::scrollLines(int n)
{
    if (n == 0)
        return;
    int top = 0;
    int bottom = height_ - 1;
    // The region applies only while the cursor is inside it; from outside, the whole screen
    // scrolls.
    if (cursor_.y >= region_.top() && cursor_.y <= region_.bottom()) {
        top = std::max(region_.top(), 0);
        bottom = std::min(region_.bottom(), height_ - 1);
    }
    const int count = bottom - top + 1;
    if (count <= 0)
        return;
    // A step larger than the area just clears it. The value is widened first because the smallest
    // int has no positive counterpart.
    const int k = static_cast<int>(std::min<long long>(std::llabs(static_cast<long long>(n)), count));
    // The rows move in the screen's row table; only the k rows that come in are blanked.
    screen_->scroll(top, bottom, n > 0 ? k : -k);
    // Positive n moves the rows down and opens blank ones at the top; negative n moves them up.
    // With 25 rows and n = -1, k is 1 and only row 24 is blanked.
    const int blankFrom = n > 0 ? top : bottom - k + 1;
    for (int y = blankFrom; y < blankFrom + k; ++y)
        blankCells(screen_->row(y), width_);
}

void Console::eraseData(EraseDataType type)
{
    // Both directions include the cursor's own cell, hence the + 1 in the second branch.
    if (type == 0) {
        blankCells(screen_->blockAt(cursor_.x, cursor_.y), width_ - cursor_.x);
        for (int y = cursor_.y + 1; y < height_; ++y)
            blankCells(screen_->row(y), width_);
    } else {
        for (int y = 0; y < cursor_.y; ++y)
            blankCells(screen_->row(y), width_);
        blankCells(screen_->row(cursor_.y), cursor_.x + 1);
    }
}

void Console::eraseLine(EraseLineType type)
{
    Block *row = screen_->row(cursor_.y);
    if (type == 0)
        blankCells(row + cursor_.x, width_ - cursor_.x);
    else if (type == 1)
        blankCells(row, cursor_.x + 1);
    else
        blankCells(row, width_);
}

void Console::writeChar(Block *block, int character)
{
    *block = style_;
    // The character is set after the style, because the assignment above overwrites the whole
    // cell.
    block->character = character;
}

void Console::writeText(const char *text)
{
    if (!text)
        return;
    writeBytes(text, static_cast<int>(std::strlen(text)));
}

void Console::lineFeed()
{
    wrapPending_ = false;
    // At the bottom of a region of rows 5 to 10, only those rows scroll. On the last screen row
    // below that region, scrollLines finds the cursor outside it and moves the whole screen.
    if (cursor_.y == region_.bottom() || cursor_.y == height_ - 1)
        scrollLines(-1);
    else
        cursor_.y = std::min(cursor_.y + 1, height_ - 1);
}

void Console::reverseLineFeed()
{
    wrapPending_ = false;
    if (cursor_.y == region_.top() || cursor_.y == 0)
        scrollLines(1);
    else
        cursor_.y = std::max(cursor_.y - 1, 0);
}

void Console::carriageReturn()
{
    cursor_.x = 0;
    wrapPending_ = false;
}

void Console::writeBytes(const char *text, int len)
{
    if (len <= 0)
        return;
    // The text need not end in a NUL; the temporary QByteArray supplies the one that %s needs.
    if (lcConsoleTraffic().isDebugEnabled())
        qCDebug(lcConsoleTraffic, "writeText: \"%s\"(0x%02X) (%d:%d) (%dx%d)",
                QByteArray(text, len).constData(), static_cast<unsigned char>(text[0]), style_.foreground,
                style_.background, cursor_.x, cursor_.y);
    for (int i = 0; i < len; ++i) {
        // Deferred wrap: a character written into the last column wraps only when the next arrives.
        if (wrapPending_) {
            wrapPending_ = false;
            cursor_.x = 0;
            lineFeed();
        }
        // The row is looked up after the wrap, which may have changed the cursor's row or scrolled
        // the screen.
        Block *row = screen_->row(cursor_.y);
        // Insert mode shifts the rest of the row right by one and drops its last cell. The ranges
        // overlap, so the copy has to run backwards.
        if (insertMode_ && cursor_.x < width_ - 1)
            std::copy_backward(row + cursor_.x, row + width_ - 1, row + width_);
        // Without the cast, bytes above 127 could become negative character codes.
        writeChar(row + cursor_.x, static_cast<unsigned char>(text[i]));
        // On 80 columns, the 80th character lands in column 79 and leaves the cursor there; the
        // 81st goes to column 0 of the next row. Without auto-wrap, later characters keep
        // overwriting the last cell.
        if (cursor_.x < width_ - 1)
            ++cursor_.x;
        else if (autoWrap_)
            wrapPending_ = true;
    }
}

void Console::writeDoubleChar(const char *text)
{
    const int saved = style_.attributes;
    style_.attributes |= AttrDouble;
    writeText(text);
    style_.attributes = saved;
}

void Console::keyDataOut(const QByteArray &data)
{
    emit pipeDataOut(data);
}

void Console::pipeDataIn(const QByteArray &data)
{
    qCDebug(lcConsoleTraffic, "Console::pipeDataIn() got %d bytes", static_cast<int>(data.size()));
    decoder_->handlePipeDataIn(data);
}

void Console::keyPressed(QKeyEvent *ke)
{
    keyMap_->keyPressed(ke);
}
void Console::keyReleased(QKeyEvent *ke)
{
    keyMap_->keyReleased(ke);
}

void Console::setCodePage(int page)
{
    // Any page number is accepted: negative ones become 0, and those above 1 become 1.
    codePage_ = pageIndex(page);
}

int Console::codePageCharacter(int in) const
{
    if (in >= 0 && in < 256) {
        const int out = codePages_[codePage_][in];
        return out < 0 ? in : out;
    }
    return codePageExtra_[codePage_].value(in, in);
}

void Console::assignCodePageValue(int page, int in, int out)
{
    const int p = pageIndex(page);
    if (in >= 0 && in < 256 && out >= 0)
        codePages_[p][in] = out;
    else
        codePageExtra_[p].insert(in, out);
}

void Console::clearCodePage(int page)
{
    const int p = pageIndex(page);
    std::fill(std::begin(codePages_[p]), std::end(codePages_[p]), -1);
    codePageExtra_[p].clear();
}

bool Console::usingAlternateScreen() const
{
    return screen_->alternate();
}
void Console::setAlternateScreen(bool alternate)
{
    screen_->setAlternate(alternate);
}

void Console::setAutoWrap(bool autoWrap)
{
    // A wrap still pending from before must be dropped as well, or the next character would move
    // to a new row.
    autoWrap_ = autoWrap;
    if (!autoWrap)
        wrapPending_ = false;
}

void Console::setScrollRegion(const QRect &region)
{
    // The rectangle is stored as given; scrollLines and resize limit it to the grid when they use
    // it.
    region_ = region;
}

void Console::addTabStop(int column)
{
    if (!tabStops_.contains(column))
        tabStops_.append(column);
}

void Console::clearTabStops()
{
    tabStops_.clear();
}

int Console::nextTabStop(int column) const
{
    // The list is not kept sorted, so all of it is searched. On 80 columns with the default stops,
    // column 10 leads to 16 and column 72 to 79.
    int best = width_ - 1;
    for (int stop : tabStops_)
        if (stop > column && stop < best)
            best = stop;
    return best;
}

QStringList Console::rowTexts() const
{
    QStringList rows;
    for (int y = 0; y < height_; ++y) {
        QString line;
        line.reserve(width_);
        const Block *row = screen_->row(y);
        for (int x = 0; x < width_; ++x) {
            const int c = row[x].character;
            // Cells that still hold character 0 are shown as spaces and skip the code page.
            line.append(c == 0 ? QChar(' ') : QChar(char16_t(codePageCharacter(c))));
        }
        while (line.endsWith(QLatin1Char(' ')))
            line.chop(1);
        rows.append(line);
    }
    return rows;
}
} // namespace Console
