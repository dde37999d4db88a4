// How the virtual cards of the serial device processes talk: requests to the process of
// their port (slot - 8) through the MODBUS manager, reports to every desktop connection.
// Tests stand in for the process and the desktops through the two senders.
#pragma once

#include <functional>

class Message;

namespace CardProcessLink
{

// The virtual slot of a serial port's device card, and back.
constexpr int VirtualSlotBase = 8;
inline int portOfSlot(int slot)
{
    return slot - VirtualSlotBase;
}

using PortSender = std::function<int(int port, const Message &message)>;
using DesktopSender = std::function<int(const Message &message)>;

// Sends to the first process started for the port; 0 when there is none.
int sendProcessMessage(int port, const Message &message);
// Sends to every open desktop connection; their number.
int broadcastMessage(const Message &message);

// Replace the MODBUS manager and the connection manager (null restores them).
void setPortSender(PortSender sender);
void setDesktopSender(DesktopSender sender);

} // namespace CardProcessLink
