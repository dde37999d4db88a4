#include "UnitRefusals.h"

#include "UnitCommands.h"

#include "Message.h"

#include <cstring>

namespace
{

// Commands whose "c" 0 reply means something other than a refused change: login verdicts,
// the user manager's own verdicts, answers to questions.
bool zeroHasItsOwnMeaning(int command)
{
    switch (command) {
    case UnitCommand::LoginResponse:
    case UnitCommand::CheckLoginRequired:
    case UnitCommand::CreateUser:
    case UnitCommand::DeleteUser:
    case UnitCommand::CanPowerCycle:
    case UnitCommand::SnmpSetPassword:
    case UnitCommand::CellModemModemEnable:
    case UnitCommand::CellModemWifiEnable:
        return true;
    default:
        return false;
    }
}

// Commands whose "c" 0 reply is their success and whose refusal is the bare reply: the
// clock (the exit status of setting it) and the SNMP switch.
bool zeroIsSuccess(int command)
{
    return command == UnitCommand::SetSystemTime || command == UnitCommand::SnmpSetStatus;
}

bool isZero(const Message &reply)
{
    return std::strcmp(reply.formatString(), "c") == 0 && reply.parameterAsInt8(0) == 0;
}

bool isBare(const Message &reply)
{
    return reply.formatString()[0] == '\0';
}

} // namespace

namespace UnitRefusals
{

bool isRefusal(const Message &reply)
{
    const int command = reply.command();
    if ((command == UnitCommand::SetNetworkSettings || zeroIsSuccess(command)) && isBare(reply))
        return true;
    if (zeroIsSuccess(command))
        return command == UnitCommand::SetSystemTime && std::strcmp(reply.formatString(), "c") == 0
               && reply.parameterAsInt8(0) != 0;
    return isZero(reply) && !zeroHasItsOwnMeaning(command);
}

bool isAcceptance(const Message &reply)
{
    switch (reply.command()) {
    case UnitCommand::SetNetworkSettings:
        return std::strcmp(reply.formatString(), "c") == 0 && reply.parameterAsInt8(0) != 0;
    case UnitCommand::QuitProgram:
        return isBare(reply);
    default:
        return false;
    }
}

QString subject(int command)
{
    switch (command) {
    case UnitCommand::SetNetworkSettings:
        return QStringLiteral("the network settings");
    case UnitCommand::QuitProgram:
        return QStringLiteral("the restart of the unit program");
    case UnitCommand::WriteRegister:
        return QStringLiteral("a card register write");
    case UnitCommand::SetSystemTime:
        return QStringLiteral("the clock setting");
    case UnitCommand::SnmpSetStatus:
        return QStringLiteral("the SNMP settings");
    default:
        return QStringLiteral("the change sent as command 0x%1").arg(command, 4, 16, QLatin1Char('0'));
    }
}

QString text(int command)
{
    return QStringLiteral("The unit refused %1. The unit user you logged in with may not change the unit's "
                          "settings (it needs \"May change the unit's settings\"), or the unit could not save "
                          "the change. Nothing was changed.")
        .arg(subject(command));
}

} // namespace UnitRefusals
