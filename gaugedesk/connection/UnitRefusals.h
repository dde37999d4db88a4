// Replies in which the unit turns down a change: which replies they are and the words the
// desktop shows for them. The unit answers a refused change with "c" 0 under the command's
// number (the network settings also with the bare reply), and so it answers a change it
// could not save; the clock and the SNMP switch, whose "c" 0 is their success, are refused
// with the bare reply (the clock also fails with a non-zero status). Only the changes of the
// table of sent commands (UnitCommands.h) can be refused; the connection shows a refusal only
// for a change it sent and still waits on.
#pragma once

#include <QtCore/QString>

class Message;

namespace UnitRefusals
{
// Whether the command changes the unit, so that the desktop waits for its answer.
bool isChange(int command);
// Whether the reply turns down a change of the table (when the desktop waits for one).
bool isRefusal(const Message &reply);
// Whether the reply reads like a refusal ("c" 0) under a number the desktop never sends.
bool isUnplaced(const Message &reply);
// Whether the reply confirms a change that the desktop waits for: the network settings
// ("c" 1) and the restart of the unit program (the bare reply).
bool isAcceptance(const Message &reply);
// What was turned down, as the table of sent commands names it ("the network settings", "the
// unit's description", ...); a number the table lacks is told as a number.
QString subject(int command);

// The unit right the command needs ("UserAdmin", "Control", ...; LinkRights.h), and the
// words the desktop shows for it.
const char *neededItem(int command);
QString itemWords(const char *item);

// What the desktop knows of the one who was refused.
enum class Refused {
    UnitUser,      // a unit user whose hold of the command's right the desktop does not know
    NoUsers,       // a unit without users: every right is open to anyone
    Administrator, // a unit user holding "UserAdmin", which every change allows
    LacksItem,     // a unit user known not to hold the right the command needs
    HoldsItem,     // a unit user known to hold the right the command needs
};
// The whole text shown for a refused command: it names the right the command needs.
QString text(int command, Refused refused = Refused::UnitUser);
// Whether the reply is the clock's failure (a non-zero status), which tells no right: either
// the system clock refused the time, or it took it and the hardware clock did not.
bool isClockFailure(const Message &reply);
// The text shown for the clock's failure: it may have been set, so it never says nothing changed.
QString clockFailureText();
} // namespace UnitRefusals
