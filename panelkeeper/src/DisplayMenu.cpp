// The menu base and its list drawing.
#include "DisplayMenu.h"

#include "PubSubMessage.h"

// Draws titles, list rows and values through the shared DisplayInterface, and supplies defaults
// that ignore tokens and values. Width mode, font size, position and inversion stay set in the
// interface between calls, so the helpers set width mode and position before they send text. The
// row helpers blank the row with 20 spaces first, then write over it. The interface is also the
// QObject parent.
DisplayMenu::DisplayMenu(DisplayInterface *displayInterface)
    : QObject(displayInterface), m_interface(displayInterface)
{
}

bool DisplayMenu::handleToken(const QString &, PubSubMessage *)
{
    return false;
}

void DisplayMenu::handleMnemonic(const QString &, float) {}
void DisplayMenu::handleMnemonic(const QString &, int) {}
void DisplayMenu::handleMnemonic(const QString &, const QString &) {}

void DisplayMenu::textAt(int x, int row, const QString &text, int widthMode)
{
    m_interface->setDisplayWidth(widthMode);
    m_interface->setPosition(x, row);
    m_interface->sendText(text);
}

void DisplayMenu::drawTitle(int row, const QString &title, int page, int pageCount)
{
    DisplayInterface *d = m_interface;
    d->setInvertMode(true);
    d->setFontSize(1, 1);
    d->setDisplayWidth(1);
    d->setPosition(0, row);
    d->sendText(QString(20, QLatin1Char(' ')));
    d->setPosition(0, row);
    d->setDisplayWidth(2);
    d->sendText(title);
    const QString pages = QStringLiteral("%1 of %2").arg(page).arg(pageCount);
    // Right-aligned at 7 dots a character: "1 of 2" has 6 characters, so it starts at 140 - 42 =
    // 98.
    d->setPosition(140 - 7 * int(pages.size()), row);
    d->setDisplayWidth(1);
    d->sendText(pages);
    d->setInvertMode(false);
}

void DisplayMenu::drawMenuItem(int x, int item, int firstRow, int lastRow, int selected, const QString &text)
{
    const int perPage = lastRow - firstRow + 1;
    // Only items on the selected item's page are drawn. With rows 1 to 3, item 4 and selection 5
    // share page 1, and item 4 lands on row 1 + 4 % 3 = 2, while item 2 is skipped. An empty row
    // range returns before the division.
    if (perPage <= 0 || item / perPage != selected / perPage)
        return;
    const int row = firstRow + item % perPage;
    DisplayInterface *d = m_interface;
    // Inverting before the blanks are sent makes the highlight span the whole row.
    if (item == selected)
        d->setInvertMode(true);
    d->setFontSize(1, 1);
    d->setDisplayWidth(1);
    d->setPosition(0, row);
    d->sendText(QString(20, QLatin1Char(' ')));
    d->setPosition(x, row);
    d->setDisplayWidth(2);
    d->sendText(text);
    if (item == selected)
        d->setInvertMode(false);
    d->setPosition(0, 0);
}

void DisplayMenu::drawMenuText(int x, int item, int firstRow, int lastRow, int selected, const QString &label,
                               const QString &value, InvertMode mode)
{
    const int perPage = lastRow - firstRow + 1;
    if (perPage <= 0 || item / perPage != selected / perPage)
        return;
    const int row = firstRow + item % perPage;
    DisplayInterface *d = m_interface;
    d->setFontSize(1, 1);
    d->setDisplayWidth(1);
    d->setPosition(0, row);
    d->sendText(QString(20, QLatin1Char(' ')));
    d->setPosition(x, row);
    d->setDisplayWidth(2);
    d->sendText(label);
    // Only the value is inverted; the label has already been sent in the current mode.
    const bool invert = mode != InvertNone && item == selected;
    if (invert)
        d->setInvertMode(true);
    d->setDisplayWidth(1);
    d->setPosition(140 - 7 * int(value.size()), row);
    d->sendText(value);
    if (invert)
        d->setInvertMode(false);
    d->setPosition(0, 0);
}

QByteArray recordPayload(const PubSubMessage *record)
{
    if (!record || record->dataLength() <= 0)
        return QByteArray();
    return QByteArray(record->data(), record->dataLength());
}

QByteArray textUpToNul(const QByteArray &bytes)
{
    const int end = int(bytes.indexOf('\0'));
    return end < 0 ? bytes : bytes.left(end);
}
