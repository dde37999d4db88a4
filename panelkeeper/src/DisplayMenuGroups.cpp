// The groups menu.
#include "DisplayMenuGroups.h"

#include <QStringList>

// Builds the main menu's entries, draws them in pages and opens the one selected. The list is made
// anew for each repaint and key, since the Tarvix entry is present only with its sensor and shifts
// the entries after it. handleKey therefore picks the target by the entry's text, not its index,
// while m_selected carries the position from one call to the next.
QStringList DisplayMenuGroups::entries()
{
    QStringList list = {QStringLiteral("Gauge status"), QStringLiteral("Line status")};
    if (interface()->hasTarvixSensor())
        list << QStringLiteral("Tarvix status");
    list << QStringLiteral("System status") << QStringLiteral("Display settings")
         << QStringLiteral("Restart/reboot/halt") << QStringLiteral("Display off");
    return list;
}

void DisplayMenuGroups::repaintDisplay()
{
    DisplayInterface *d = interface();
    const QStringList list = entries();
    // The title takes one row. The page count rounds up: 7 entries at 3 per page give (7 + 2) / 3
    // = 3.
    const int perPage = d->rowCount() - 1;
    const int pages = (int(list.size()) + perPage - 1) / perPage;
    d->clearScreen();
    d->setDisplayWidth(2);
    d->setFontSize(1, 1);
    drawTitle(0, QStringLiteral("Main Menu"), m_selected / perPage + 1, pages);
    for (int i = 0; i < list.size(); ++i)
        drawMenuItem(0, i, 1, perPage, m_selected, list[i]);
}

bool DisplayMenuGroups::handleKey(DisplayInterface::Keys key)
{
    DisplayInterface *d = interface();
    const QStringList list = entries();
    switch (key) {
    case DisplayInterface::KeyBack:
    case DisplayInterface::KeyRight:
        d->switchToMenu(QStringLiteral("MAIN"));
        return false;
    case DisplayInterface::KeyUp:
        m_selected = qMax(0, m_selected - 1);
        repaintDisplay();
        return false;
    case DisplayInterface::KeyDown:
        m_selected = qMin(int(list.size()) - 1, m_selected + 1);
        repaintDisplay();
        return false;
    case DisplayInterface::KeySelect:
    case DisplayInterface::KeyLeft: {
        // m_selected can outlast a longer list: index 6 is valid with 7 entries but not with 6, so
        // it is checked before indexing.
        if (m_selected < 0 || m_selected >= list.size())
            return true;
        const QString entry = list[m_selected];
        // These texts must match those in entries() exactly; an entry without a branch here does
        // nothing when chosen.
        if (entry == QLatin1String("Gauge status"))
            d->switchToMenu(QStringLiteral("GAUGE_STAT"));
        else if (entry == QLatin1String("Line status"))
            d->switchToMenu(QStringLiteral("LINE_STAT"));
        else if (entry == QLatin1String("Tarvix status"))
            d->switchToMenu(QStringLiteral("TARVIX"));
        else if (entry == QLatin1String("System status"))
            d->switchToMenu(QStringLiteral("SYS_STAT"));
        else if (entry == QLatin1String("Display settings"))
            d->switchToMenu(QStringLiteral("DISP_SETUP"));
        else if (entry == QLatin1String("Restart/reboot/halt"))
            d->switchToMenu(QStringLiteral("SHUTDOWN"));
        else if (entry == QLatin1String("Display off"))
            d->forceDisplayTimeout();
        return true;
    }
    default:
        return false;
    }
}
