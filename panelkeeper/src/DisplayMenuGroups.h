// "MENU": the list of status, settings and shutdown menus.
#pragma once

#include "DisplayMenu.h"

// Offers the other menus as a list; moving the selection repaints the whole list at once, so the
// empty updateDisplay has nothing to add.
class DisplayMenuGroups : public DisplayMenu
{
    Q_OBJECT

public:
    explicit DisplayMenuGroups(DisplayInterface *displayInterface) : DisplayMenu(displayInterface) {}
    QString menuName() const override { return QStringLiteral("MENU"); }
    void updateDisplay() override {}
    void repaintDisplay() override;
    bool handleKey(DisplayInterface::Keys key) override;

private:
    QStringList entries();
    int m_selected = 0;
};
