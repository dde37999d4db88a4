// The static-message screen.
#include "DisplayMenuStaticMessage.h"

// Shows texts through two lists, so that a message under construction stays off the screen. The
// caller starts with newQueue, adds lines with drawText and ends with applyQueue, which moves them
// to the shown list and marks it as new. The next updateDisplay then repaints.
DisplayMenuStaticMessage::DisplayMenuStaticMessage(DisplayInterface *displayInterface)
    : DisplayMenu(displayInterface), m_lastRepaint(displayInterface->monotonicSeconds())
{
}

void DisplayMenuStaticMessage::newQueue()
{
    m_pending.clear();
}

// Once 64 entries are waiting, further ones are dropped silently until newQueue or applyQueue
// empties the list.
void DisplayMenuStaticMessage::drawText(int x, int y, const QString &text, bool invert)
{
    // A bounded queue: scada sends a handful of lines per message.
    if (m_pending.size() < 64)
        m_pending.append({x, y, text, invert});
}

void DisplayMenuStaticMessage::applyQueue()
{
    m_shown = m_pending;
    m_pending.clear();
    m_newContent = true;
}

void DisplayMenuStaticMessage::updateDisplay()
{
    const qint64 now = interface()->monotonicSeconds();
    if (m_newContent || now - m_lastRepaint >= 6) {
        m_lastRepaint = now;
        repaintDisplay();
    }
}

void DisplayMenuStaticMessage::repaintDisplay()
{
    DisplayInterface *d = interface();
    bool inverted = false;
    d->setInvertMode(false);
    d->clearScreen();
    for (const DrawEntry &entry : m_shown) {
        d->setPosition(entry.x, entry.y);
        // The mode is sent just when it differs from the previous entry's, starting from the
        // normal mode set above.
        if (entry.invert != inverted) {
            inverted = entry.invert;
            d->setInvertMode(inverted);
        }
        d->sendText(entry.text);
    }
    d->setInvertMode(false);
    m_newContent = false;
}
