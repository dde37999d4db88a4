// Window hooks of the desktop core.
#include "DeskHooks.h"

namespace
{
DeskHooks::PanelFactory &factorySlot()
{
    // A function-local static is built on first use, so a hook may be set even while other files'
    // globals are being initialised.
    static DeskHooks::PanelFactory factory;
    return factory;
}
bool closingFlag = false;
DeskHooks::ClosingHandler &closingHandler()
{
    static DeskHooks::ClosingHandler handler;
    return handler;
}
} // namespace

void DeskHooks::setPanelFactory(PanelFactory factory)
{
    factorySlot() = std::move(factory);
}

CardPanel *DeskHooks::createPanel(CardController *controller, QObject *parent)
{
    // Calling an empty std::function throws, hence the test.
    return factorySlot() ? factorySlot()(controller, parent) : nullptr;
}

bool DeskHooks::isClosing()
{
    return closingFlag;
}

void DeskHooks::setClosing(bool closing)
{
    if (closingFlag == closing)
        return;
    // Stored before the handler runs, so a handler that asks isClosing sees the new value.
    closingFlag = closing;
    if (closingHandler())
        closingHandler()(closing);
}

void DeskHooks::setClosingHandler(ClosingHandler handler)
{
    closingHandler() = std::move(handler);
}
