// Card-to-process and card-to-desktop sending, with the test stand-ins.
#include "CardProcessLink.h"

#include "Message.h"
#include "System.h"
#include "link/ConnectionManager.h"
#include "modbus/MODBUSManager.h"

namespace CardProcessLink
{

namespace
{

// Routes messages from the cards to the process of a port or to the desktop connections. Each send
// function tries a replaceable sender first and otherwise goes through a manager of g_pSystem,
// returning 0 when that manager is absent. The senders are function-local statics, so one pair
// serves the whole program and exists from its first use.
PortSender &portSender()
{
    static PortSender sender;
    return sender;
}

DesktopSender &desktopSender()
{
    static DesktopSender sender;
    return sender;
}

} // namespace

int sendProcessMessage(int port, const Message &message)
{
    // An empty std::function tests false, so a null sender falls through to the manager.
    if (portSender())
        return portSender()(port, message);
    if (!g_pSystem || !g_pSystem->modbusManager())
        return 0;
    return g_pSystem->modbusManager()->sendProcessMessage(port, message);
}

int broadcastMessage(const Message &message)
{
    if (desktopSender())
        return desktopSender()(message);
    if (!g_pSystem || !g_pSystem->connectionManager())
        return 0;
    return g_pSystem->connectionManager()->broadcastMessage(message);
}

void setPortSender(PortSender sender)
{
    portSender() = std::move(sender);
}

void setDesktopSender(DesktopSender sender)
{
    desktopSender() = std::move(sender);
}

} // namespace CardProcessLink
