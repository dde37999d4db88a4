// Replies in which the unit turns down a change: which replies they are and the words the
// desktop shows for them. The unit answers a refused change with "c" 0 under the command's
// number (the network settings also with the bare reply), and so it answers a change it
// could not save; the clock and the SNMP switch, whose "c" 0 is their success, are refused
// with the bare reply (the clock also fails with a non-zero status).
#pragma once

#include <QtCore/QString>

class Message;

namespace UnitRefusals
{
// Whether the reply turns down a change the desktop asked for.
bool isRefusal(const Message &reply);
// Whether the reply confirms a change that the desktop waits for: the network settings
// ("c" 1) and the restart of the unit program (the bare reply).
bool isAcceptance(const Message &reply);
// What was turned down, as words ("the network settings", "a card register write", "the
// deletion of a gauge", ...) for every change the desktop sends; else the command's number.
QString subject(int command);
// The whole text shown for a refused command.
QString text(int command);
} // namespace UnitRefusals
