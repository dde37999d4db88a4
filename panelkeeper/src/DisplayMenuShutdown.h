// "SHUTDOWN": restart the application, reboot or halt the unit.
#pragma once

#include "DisplayMenu.h"

// Keeps a selection that keys move; the periodic update does nothing, so changes show through
// repaintDisplay alone.
class DisplayMenuShutdown : public DisplayMenu
{
    Q_OBJECT

public:
    explicit DisplayMenuShutdown(DisplayInterface *displayInterface) : DisplayMenu(displayInterface) {}
    QString menuName() const override { return QStringLiteral("SHUTDOWN"); }
    void updateDisplay() override {}
    void repaintDisplay() override;
    bool handleKey(DisplayInterface::Keys key) override;

private:
    // Range 0..2; kept when the menu is left and entered again.
    int m_selected = 0;
};
