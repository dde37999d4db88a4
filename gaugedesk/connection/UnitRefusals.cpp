#include "UnitRefusals.h"

#include "UnitCommands.h"

#include "Message.h"

#include <cstring>

namespace
{

// Commands whose "c" 0 reply is their success and whose refusal is the bare reply: the
// clock (the exit status of setting it) and the SNMP switch.
bool zeroIsSuccess(int command)
{
    return command == MESSAGE_SET_SYSTEM_TIME || command == MESSAGE_SNMP_SET_STATUS;
}

bool isZero(const Message &reply)
{
    return std::strcmp(reply.formatString(), "c") == 0 && reply.parameterAsInt8(0) == 0;
}

bool isBare(const Message &reply)
{
    return reply.formatString()[0] == '\0';
}

UnitCommand::Effect effectOf(int command)
{
    const UnitCommand::SentCommand *row = UnitCommand::sentCommand(command);
    return row ? row->effect : UnitCommand::Effect::Asks;
}

} // namespace

namespace UnitRefusals
{

bool isChange(int command)
{
    return effectOf(command) != UnitCommand::Effect::Asks;
}

bool isRefusal(const Message &reply)
{
    const int command = reply.command();
    if (effectOf(command) != UnitCommand::Effect::Changes)
        return false;
    if ((command == MESSAGE_SET_NETWORK_SETTINGS || zeroIsSuccess(command)) && isBare(reply))
        return true;
    if (zeroIsSuccess(command))
        return command == MESSAGE_SET_SYSTEM_TIME && std::strcmp(reply.formatString(), "c") == 0
               && reply.parameterAsInt8(0) != 0;
    return isZero(reply);
}

bool isUnplaced(const Message &reply)
{
    return !UnitCommand::sentCommand(reply.command()) && isZero(reply);
}

bool isAcceptance(const Message &reply)
{
    switch (reply.command()) {
    case MESSAGE_SET_NETWORK_SETTINGS:
        return std::strcmp(reply.formatString(), "c") == 0 && reply.parameterAsInt8(0) != 0;
    case MESSAGE_QUIT_PROGRAM:
        return isBare(reply);
    default:
        return false;
    }
}

QString subject(int command)
{
    if (const UnitCommand::SentCommand *row = UnitCommand::sentCommand(command))
        return QString::fromLatin1(row->words);
    return QStringLiteral("the change sent as command 0x%1").arg(command, 4, 16, QLatin1Char('0'));
}

QString text(int command, Refused refused)
{
    const QString what = subject(command);
    switch (refused) {
    case Refused::NoUsers:
        return QStringLiteral("The unit refused %1. This unit has no users, so no right was missing: the unit "
                              "could not make or save the change. Nothing was changed.")
            .arg(what);
    case Refused::Administrator:
        return QStringLiteral("The unit refused %1. It could not make or save the change. Nothing was changed.")
            .arg(what);
    case Refused::UnitUser:
    default:
        return QStringLiteral("The unit refused %1. The unit user you logged in with may not change the unit's "
                              "settings (it needs \"May change the unit's settings\"), or the unit could not save "
                              "the change. Nothing was changed.")
            .arg(what);
    }
}

} // namespace UnitRefusals
