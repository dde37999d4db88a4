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
    case UnitCommand::SetTemperatureStdMax:
        return QStringLiteral("the temperature limit");
    case UnitCommand::SetSystemProperty:
        return QStringLiteral("a system property");
    case UnitCommand::SaveConfiguration:
        return QStringLiteral("the saving of the configuration");
    case UnitCommand::SetJob:
        return QStringLiteral("the change of the job");
    case UnitCommand::DeleteJob:
        return QStringLiteral("the deletion of a job");
    case UnitCommand::ReloadUserMnemonics:
        return QStringLiteral("the reload of the user mnemonics");
    case UnitCommand::Reboot:
        return QStringLiteral("the reboot of the unit");
    case UnitCommand::Halt:
        return QStringLiteral("the halt of the unit");
    case UnitCommand::PowerCycle:
        return QStringLiteral("the power cycle of the unit");
    case UnitCommand::RestartModbusProcess:
        return QStringLiteral("the restart of a MODBUS process");
    case UnitCommand::SetGaugeDriverLineVoltage:
        return QStringLiteral("the line voltage");
    case UnitCommand::SetGaugeDriverCurrentLimit:
        return QStringLiteral("the current limit");
    case UnitCommand::DeleteGauge:
        return QStringLiteral("the deletion of a gauge");
    case UnitCommand::SetGaugeInfo:
        return QStringLiteral("a gauge's settings");
    case UnitCommand::SetGaugeCoefficients:
        return QStringLiteral("a gauge's coefficients");
    case UnitCommand::SetGaugeEnabled:
        return QStringLiteral("the enabling or disabling of a gauge");
    case UnitCommand::ReorderGauge:
        return QStringLiteral("the new order of the gauges");
    case UnitCommand::DoCustomCommand:
        return QStringLiteral("a gauge command");
    case UnitCommand::HxrGaugeSearch:
        return QStringLiteral("the search for gauges");
    case UnitCommand::HxrAutoVoltage:
        return QStringLiteral("the automatic line voltage");
    case UnitCommand::HxrChangeAddress:
        return QStringLiteral("the change of a gauge's address");
    case UnitCommand::CaptureDebugData:
        return QStringLiteral("the capture of gauge debug data");
    case UnitCommand::ClearGaugeErrorCounts:
        return QStringLiteral("the clearing of the gauges' error counters");
    case UnitCommand::CardWriteFlash:
        return QStringLiteral("a card flash write");
    case UnitCommand::CardEraseFlashPage:
        return QStringLiteral("a card flash erase");
    case UnitCommand::A420InSetLinePower:
        return QStringLiteral("the switching of the line power");
    case UnitCommand::A420InSetSampleRate:
    case UnitCommand::DghD5251SetSampleRate:
        return QStringLiteral("the sample rate");
    case UnitCommand::A420InSetScaling:
    case UnitCommand::DghD5251SetScaling:
        return QStringLiteral("the scaling");
    case UnitCommand::VkdioSetInputSettings:
        return QStringLiteral("the input settings");
    case UnitCommand::VkdioSetOutputSettings:
        return QStringLiteral("the output settings");
    case UnitCommand::VkdRelaySetSettings:
        return QStringLiteral("the relay settings");
    case UnitCommand::TarvixSetConfig:
        return QStringLiteral("the sensor hub's settings");
    case UnitCommand::ModbusMasterWriteCal:
        return QStringLiteral("a MODBUS slave's calibration");
    case UnitCommand::ModbusMasterSetSlaveAddress:
        return QStringLiteral("a MODBUS slave's address");
    case UnitCommand::ModbusMasterAddSlave:
        return QStringLiteral("the adding of a MODBUS slave");
    case UnitCommand::ModbusMasterRemoveSlave:
        return QStringLiteral("the removal of a MODBUS slave");
    case UnitCommand::ModbusMasterSetVoltage:
        return QStringLiteral("a MODBUS slave's voltage");
    case UnitCommand::ModbusMasterSetSlaveSettings:
        return QStringLiteral("a MODBUS slave's settings");
    case UnitCommand::ModbusMasterReloadSlaveTypes:
        return QStringLiteral("the reload of the slave types");
    case UnitCommand::ModbusMasterSetSlaveTypeConfig:
        return QStringLiteral("a slave type's change");
    case UnitCommand::ModbusMasterReadRegisters:
        return QStringLiteral("a MODBUS request to a slave");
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
