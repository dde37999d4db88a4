// The MODBUS master card's requests.
#include "MODBUSMasterRequests.h"

#include "LinkCommandTable.h"
#include "LinkRequest.h"
#include "MODBUSMasterCardController.h"

namespace MODBUSMasterRequests
{
namespace
{
// A card command: the card's slot, then the values.
template <typename... Args>
bool sendToCard(MODBUSMasterCardController *card, int command, const char *format, const Args &...values)
{
    // A missing card ends the request here, before connection() and slot() are called on it, so
    // the card functions below need no check of their own.
    if (!card)
        return false;
    // The slot goes in ahead of the values, so a caller's format has one letter more than the
    // values it passes: "ccS" covers the slot, the address and the name.
    return LinkRequest::send(card->connection(), command, format, card->slot(), values...);
}
} // namespace

bool requestSlaveList(MODBUSMasterCardController *card)
{
    return sendToCard(card, MESSAGE_MODBUSMASTER_GET_SLAVE_LIST, "c");
}

bool requestGaugeList(MODBUSMasterCardController *card)
{
    return sendToCard(card, MESSAGE_GET_GAUGE_LIST_FOR_CARD, "c");
}

bool addSlave(MODBUSMasterCardController *card, int slaveAddress, const QString &slaveTypeName)
{
    // The name leaves as Latin-1 bytes, so a character outside that set does not survive the
    // conversion.
    return sendToCard(card, MESSAGE_MODBUSMASTER_ADD_SLAVE, "ccS", slaveAddress, slaveTypeName.toLatin1());
}

bool removeSlave(MODBUSMasterCardController *card, int slaveAddress)
{
    return sendToCard(card, MESSAGE_MODBUSMASTER_REMOVE_SLAVE, "cc", slaveAddress);
}

bool requestSlaveSettings(MODBUSMasterCardController *card, int slaveAddress)
{
    // Just the low eight bits of the address go out: 257 is sent as 1.
    return sendToCard(card, MESSAGE_MODBUSMASTER_GET_SLAVE_SETTINGS, "cc", slaveAddress & 0xFF);
}

bool setSlaveSettings(MODBUSMasterCardController *card, int slaveAddress, float lineVoltage,
                      const QByteArray &settingsValues)
{
    return sendToCard(card, MESSAGE_MODBUSMASTER_SET_SLAVE_SETTINGS, "ccfB", slaveAddress & 0xFF, lineVoltage,
                      settingsValues);
}

bool requestSlaveTypeConfig(MODBUSMasterCardController *card, const QString &slaveTypeName)
{
    return sendToCard(card, MESSAGE_MODBUSMASTER_GET_SLAVE_TYPE_CONFIG, "cS", slaveTypeName.toLatin1());
}

bool readCalibration(MODBUSMasterCardController *card, int gaugeAddress)
{
    // The address takes "s" here because it holds two bytes: the third gauge on slave 5 is 2 * 256
    // + 5 = 517.
    return sendToCard(card, MESSAGE_MODBUSMASTER_READ_CAL, "cs", gaugeAddress);
}

bool writeCalibration(MODBUSMasterCardController *card, int gaugeAddress, const QString &pressureText,
                      const QString &temperatureText)
{
    return sendToCard(card, MESSAGE_MODBUSMASTER_WRITE_CAL, "csSS", gaugeAddress, pressureText.toLatin1(),
                      temperatureText.toLatin1());
}

bool readRegisters(SCADAConnection *connection, int slot, int slaveAddress, int functionCode,
                   int firstRegister, int count)
{
    // Starts from a connection and a slot instead of a card, so it does not go through
    // sendToCard() and lists the slot itself as the first of its five values.
    return LinkRequest::send(connection, MESSAGE_MODBUSMASTER_READ_REGISTERS, "cccss", slot, slaveAddress,
                             functionCode, firstRegister, count);
}
} // namespace MODBUSMasterRequests
