// The menu controls: number and choice editing, and the bar graph on both displays.
#include "MenuControl.h"

#include "DisplayMenu.h"

#include <algorithm>
#include <cctype>
#include <cstring>

// Edits and draws menu fields from key input. Select copies the stored value, padded, into the
// shared edit buffer; later keys change that buffer alone, and a second Select turns it back into
// the value and emits valueChanged if it differs, while Back leaves the value as it was. draw()
// shows the buffer during editing and the stored value otherwise. Outside editing, keys other than
// Select are returned as unhandled. The graph takes no keys: new points shift through an array,
// and its draw() scales them to OLED pixels or to one byte of bits per column, once per change.
MenuControl::MenuControl(DisplayMenu *menu, bool editable) : QObject(menu), m_menu(menu), m_editable(editable)
{
    // Blanks plus a terminator in the last of the 21 bytes keep strlen() and editText() bounded
    // before the first edit.
    std::memset(m_edit, ' ', 20);
    m_edit[20] = '\0';
}

void MenuControl::setSize(int width, int height)
{
    m_width = width;
    m_height = height;
}

DisplayInterface *MenuControl::display() const
{
    return m_menu->interface();
}

// The upper limit of 20 leaves room for the terminator, and a negative width yields an empty
// buffer. Longer text loses its right end: at width 3, "1234" becomes "123".
void MenuControl::fillEditBuffer(const QString &text)
{
    const QByteArray bytes = text.toLatin1();
    const int count = std::clamp(std::min<int>(int(bytes.size()), m_width), 0, 20);
    std::memcpy(m_edit, bytes.constData(), size_t(count));
    m_edit[count] = '\0';
}

// ---- number ---------------------------------------------------------------------------------

MenuControlNumber::MenuControlNumber(DisplayMenu *menu, bool editable, int value, int minimum, int maximum)
    : MenuControl(menu, editable), m_value(value), m_minimum(minimum), m_maximum(maximum)
{
}

// Pads on the left but does not shorten: at width 3, 7 becomes "  7", while 1234 stays four
// characters long, so callers that need a fixed width cut the result themselves.
QString MenuControlNumber::rightAligned(int value) const
{
    return QString::number(value).rightJustified(std::clamp(m_width, 1, 20), QLatin1Char(' '));
}

void MenuControlNumber::draw()
{
    m_height = 1;
    DisplayInterface *d = display();
    d->setPosition(m_x, m_y);
    // While editing, the cells are sent one at a time so that inversion can be switched on for the
    // cursor's cell alone.
    if (m_editMode) {
        const int width = std::clamp(m_width, 1, 20);
        const int length = int(std::strlen(m_edit));
        for (int i = 0; i < width; ++i) {
            const bool atCursor = i == m_cursor;
            if (atCursor)
                d->setInvertMode(true);
            // Cells past the terminator are sent as blanks, so the full width is overwritten and
            // no old characters stay on the screen.
            d->sendText(QString(QLatin1Char(i < length ? m_edit[i] : ' ')));
            if (atCursor)
                d->setInvertMode(false);
        }
        return;
    }
    if (m_focus)
        d->setInvertMode(true);
    d->sendText(rightAligned(m_value));
    if (m_focus)
        d->setInvertMode(false);
}

// Runs after a digit changes, so the range holds while typing: with a maximum of 15, " 19" turns
// into " 15" at once. Text that is not a number counts as 0 before clamping. The minimum must not
// exceed the maximum, as std::clamp requires.
void MenuControlNumber::normalizeBuffer()
{
    bool ok = false;
    int value = QString::fromLatin1(m_edit).trimmed().toInt(&ok);
    if (!ok)
        value = 0;
    value = std::clamp(value, m_minimum, m_maximum);
    fillEditBuffer(rightAligned(value).right(std::clamp(m_width, 1, 20)));
}

bool MenuControlNumber::handleKey(DisplayInterface::Keys key)
{
    const int width = std::clamp(m_width, 1, 20);
    if (!m_editMode) {
        if (key != DisplayInterface::KeySelect)
            return false;
        // A read-only control still consumes Select, but does not enter edit mode.
        if (!m_editable)
            return true;
        fillEditBuffer(rightAligned(m_value).left(width));
        // Skips the padding so that the cursor starts on the first character of the number: "  7"
        // gives index 2. The bound of width - 1 keeps it inside an all-blank field.
        int first = 0;
        while (first < width && m_edit[first] == ' ')
            ++first;
        m_cursor = std::min(first, width - 1);
        m_editMode = true;
        return true;
    }
    switch (key) {
    // The range is applied here again because entering edit mode does not normalize: a stored
    // value outside the range is corrected even if no digit was touched. Edit mode ends before the
    // signal, so a slot sees the finished state and the new value.
    case DisplayInterface::KeySelect: {
        bool ok = false;
        int value = QString::fromLatin1(m_edit).trimmed().toInt(&ok);
        if (!ok)
            value = 0;
        value = std::clamp(value, m_minimum, m_maximum);
        m_editMode = false;
        if (value != m_value) {
            m_value = value;
            emit valueChanged();
        }
        break;
    }
    case DisplayInterface::KeyBack:
        m_editMode = false;
        break;
    case DisplayInterface::KeyLeft:
        m_cursor = std::max(0, m_cursor - 1);
        break;
    case DisplayInterface::KeyRight:
        m_cursor = std::min(width - 1, m_cursor + 1);
        break;
    case DisplayInterface::KeyUp: {
        if (m_cursor < 0 || m_cursor >= width)
            break;
        char &c = m_edit[m_cursor];
        if (c == '9')
            break;
        // A blank becomes 1 rather than 0, since a leading 0 would vanish again in
        // normalizeBuffer(). A minus sign also becomes 1.
        c = c == ' ' ? '1' : char(std::isdigit(static_cast<unsigned char>(c)) ? c + 1 : '1');
        // Blanks to the right of the new digit must become zeros, or the text would not parse:
        // with the cursor at 0, "  50" becomes "1 50" and then "1050".
        for (int i = m_cursor + 1; i < width; ++i)
            if (m_edit[i] == ' ')
                m_edit[i] = '0';
        normalizeBuffer();
        break;
    }
    case DisplayInterface::KeyDown: {
        if (m_cursor < 0 || m_cursor >= width)
            break;
        char &c = m_edit[m_cursor];
        if (c == ' ')
            break;
        // A digit stops at 0. A leading 1 that drops to 0 is turned into a blank by the
        // normalization, so with a minimum of 0, "150" becomes " 50" and the cursor stays on the
        // blank.
        if (c > '0')
            c = char(c - 1);
        normalizeBuffer();
        break;
    }
    default:
        break;
    }
    return true;
}

// ---- choice ---------------------------------------------------------------------------------

MenuControlTextSelect::MenuControlTextSelect(DisplayMenu *menu, bool editable, const QStringList &choices,
                                             const QString &value)
    : MenuControl(menu, editable), m_value(value), m_choices(choices)
{
}

QString MenuControlTextSelect::rightAligned(const QString &text) const
{
    return text.rightJustified(std::clamp(m_width, 1, 20), QLatin1Char(' '));
}

void MenuControlTextSelect::draw()
{
    m_height = 1;
    DisplayInterface *d = display();
    d->setPosition(m_x, m_y);
    if (m_editMode) {
        // The whole field is inverted here, padding included, which sets editing apart from mere
        // focus.
        d->setInvertMode(true);
        d->sendText(editText());
        d->setInvertMode(false);
        return;
    }
    // The padding goes out before inversion starts, so focus highlights just the text. It is
    // skipped when the value fills or exceeds the width.
    const int pad = std::min(m_width - int(m_value.size()), 20);
    if (pad > 0)
        d->sendText(QString(pad, QLatin1Char(' ')));
    if (m_focus)
        d->setInvertMode(true);
    d->sendText(m_value);
    if (m_focus)
        d->setInvertMode(false);
}

// Searches for the text in the edit buffer, not the stored value, so repeated keys walk through
// the list. The match is exact after trimming, so choices must fit the control's width and have no
// outer blanks. Unknown text leads to the first choice, and the first choice stays put.
QString MenuControlTextSelect::getPreviousChoice() const
{
    if (m_choices.isEmpty())
        return QString();
    const int at = int(m_choices.indexOf(editText().trimmed()));
    return at < 0 ? m_choices.first() : m_choices.at(std::max(0, at - 1));
}

QString MenuControlTextSelect::getNextChoice() const
{
    if (m_choices.isEmpty())
        return QString();
    const int at = int(m_choices.indexOf(editText().trimmed()));
    // The last choice does not wrap: with three choices, index 2 gives min(2, 3) = 2.
    return at < 0 ? m_choices.first() : m_choices.at(std::min(int(m_choices.size()) - 1, at + 1));
}

bool MenuControlTextSelect::handleKey(DisplayInterface::Keys key)
{
    if (!m_editMode) {
        if (key != DisplayInterface::KeySelect)
            return false;
        if (!m_editable)
            return true;
        fillEditBuffer(rightAligned(m_value));
        m_editMode = true;
        return true;
    }
    switch (key) {
    case DisplayInterface::KeySelect: {
        // The padding has to go before the comparison, otherwise an unchanged choice would look
        // new and emit the signal.
        const QString value = editText().trimmed();
        m_editMode = false;
        if (value != m_value) {
            m_value = value;
            emit valueChanged();
        }
        break;
    }
    case DisplayInterface::KeyBack:
        m_editMode = false;
        break;
    case DisplayInterface::KeyUp:
    case DisplayInterface::KeyLeft:
        fillEditBuffer(rightAligned(getPreviousChoice()));
        break;
    case DisplayInterface::KeyDown:
    case DisplayInterface::KeyRight:
        fillEditBuffer(rightAligned(getNextChoice()));
        break;
    default:
        break;
    }
    return true;
}

// ---- graph ----------------------------------------------------------------------------------

MenuControlGraph::MenuControlGraph(DisplayMenu *menu) : MenuControl(menu, false)
{
    // Columns not yet filled count as 0 to 0 and take part in the scale until enough points have
    // been added.
    std::memset(m_points, 0, sizeof m_points);
}

// Moves the visible columns one place left and puts the new point in the rightmost one; the oldest
// is dropped.
void MenuControlGraph::addPoint(int low, int high)
{
    const int width = std::clamp(m_width, 1, MaxPoints);
    for (int i = 0; i + 1 < width; ++i) {
        m_points[i][0] = m_points[i + 1][0];
        m_points[i][1] = m_points[i + 1][1];
    }
    m_points[width - 1][0] = low;
    m_points[width - 1][1] = high;
    m_redraw = true;
}

void MenuControlGraph::computeScale(int *low, int *high) const
{
    const int width = std::clamp(m_width, 1, MaxPoints);
    int lo = m_points[0][0];
    int hi = m_points[0][1];
    for (int i = 0; i < width; ++i) {
        lo = std::min(lo, m_points[i][0]);
        hi = std::max(hi, m_points[i][1]);
    }
    // Keeps the span above zero, because draw() divides by it.
    if (hi == lo)
        hi = lo + 1;
    if (hi - lo < m_minDelta) {
        // Splits the missing span over both ends, the odd unit going to the top. With all points
        // at 10 and a minimum of 10, the range 10 to 11 lacks 9, so it becomes 6 to 16.
        const int d = m_minDelta - (hi - lo);
        lo -= d / 2;
        hi += d - d / 2;
    }
    *low = lo;
    *high = hi;
}

void MenuControlGraph::draw()
{
    if (m_height <= 0)
        m_height = 1;
    // Moving or resizing the graph does not set this flag, so after such a change forceUpdate() is
    // needed to see it drawn.
    if (!m_redraw)
        return;
    m_redraw = false;
    const int width = std::clamp(m_width, 1, MaxPoints);
    int lo = 0, hi = 1;
    computeScale(&lo, &hi);
    m_scaleLow = lo;
    m_scaleHigh = hi;
    DisplayInterface *d = display();
    if (d->isOLED()) {
        quint8 *screen = d->oledScreen();
        const int h = 8 * m_height;
        for (int j = 0; j < width; ++j) {
            const int low = m_points[j][0];
            const int high = m_points[j][1];
            // The bar's lower edge is taken one unit above the low value unless the range is
            // empty. For 0 to 6 on a scale of 0 to 6 with 8 rows, top is 8 - 6 = 2 and bottom is 8
            // - 1 = 7.
            const int k = high >= low + 1 ? low + 1 : low;
            const int top = h - int(float(high - lo) * float(h - 2) / float(hi - lo) + 0.5f);
            const int bottom = h - int(float(k - lo) * float(h - 2) / float(hi - lo) + 0.5f);
            const int column = m_x + j;
            // Columns and rows outside the 128 by 64 pixels are skipped, so a graph placed partly
            // off the screen does not write past the buffer.
            if (column < 0 || column >= 128)
                continue;
            for (int l = 0; l < h; ++l) {
                const int pixelRow = 8 * m_y + l;
                if (pixelRow < 0 || pixelRow >= 64)
                    continue;
                int level;
                // The frame is tested first, so it covers the bar at the edges.
                if (j == 0 || j == width - 1 || l == 0 || l == h - 1)
                    level = 12;
                else if (l < top)
                    level = 0;
                else if (l > bottom)
                    level = 3;
                else
                    level = 15;
                // Two pixels share a byte, the even column in the low half, so the neighbour's
                // half must be kept. Column 11 is the high half of byte 5 in its row.
                quint8 &byte = screen[pixelRow * 64 + column / 2];
                byte = column % 2 ? quint8((byte & 0x0F) | level << 4) : quint8((byte & 0xF0) | level);
            }
        }
        // The horizontal bounds are in bytes and the vertical ones in pixel rows: columns 10 to 13
        // are bytes 5 to 6.
        d->oledMarkDirty(m_x / 2, 8 * m_y, (m_x + width - 1) / 2, 8 * m_y + h - 1);
        return;
    }
    QByteArray columns(width, '\0');
    for (int j = 0; j < width; ++j) {
        // Both ends map to bits 0 to 7 and the bits between them are set: 2 to 4 on a scale of 0
        // to 7 gives 0x1C.
        const int a = std::clamp(int((m_points[j][0] - lo) * 7.0 / (hi - lo)), 0, 7);
        const int b = std::clamp(int((m_points[j][1] - lo) * 7.0 / (hi - lo)), 0, 7);
        quint8 bits = 0;
        for (int bit = a; bit <= b; ++bit)
            bits |= quint8(1u << bit);
        columns[j] = char(bits);
    }
    d->setPosition(m_x, m_y);
    d->drawBitmap(width, 1, columns.constData());
}
