// Window hooks of the desktop core.
#include "DeskHooks.h"

namespace
{
DeskHooks::PanelFactory &factorySlot()
{
    static DeskHooks::PanelFactory factory;
    return factory;
}
bool closingFlag = false;
} // namespace

void DeskHooks::setPanelFactory(PanelFactory factory)
{
    factorySlot() = std::move(factory);
}

CardPanel *DeskHooks::createPanel(CardController *controller, QObject *parent)
{
    return factorySlot() ? factorySlot()(controller, parent) : nullptr;
}

bool DeskHooks::isClosing()
{
    return closingFlag;
}

void DeskHooks::setClosing(bool closing)
{
    closingFlag = closing;
}
