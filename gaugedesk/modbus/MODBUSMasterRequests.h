// The requests of the MODBUS master card's pages: card commands, sent through the card's
// connection with the card's slot as their first value. Each returns false, sending nothing,
// without a card or when the values do not fit one message (a line is logged); a page that
// sends what its user typed tells the user.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

class MODBUSMasterCardController;
class SCADAConnection;

namespace MODBUSMasterRequests
{
// The card's slaves (answered with the slave list) and its gauges.
bool requestSlaveList(MODBUSMasterCardController *card);
bool requestGaugeList(MODBUSMasterCardController *card);

// A slave on the card at its MODBUS address, of the named slave type; and its removal.
bool addSlave(MODBUSMasterCardController *card, int slaveAddress, const QString &slaveTypeName);
bool removeSlave(MODBUSMasterCardController *card, int slaveAddress);

// A slave's settings: its line voltage and its packed settings values.
bool requestSlaveSettings(MODBUSMasterCardController *card, int slaveAddress);
bool setSlaveSettings(MODBUSMasterCardController *card, int slaveAddress, float lineVoltage,
                      const QByteArray &settingsValues);
// The configuration of the named slave type as the card holds it.
bool requestSlaveTypeConfig(MODBUSMasterCardController *card, const QString &slaveTypeName);

// One gauge's calibration (its address: low byte the slave's MODBUS address, next byte the
// gauge's index on the slave less one): read, and written as its two texts.
bool readCalibration(MODBUSMasterCardController *card, int gaugeAddress);
bool writeCalibration(MODBUSMasterCardController *card, int gaugeAddress, const QString &pressureText,
                      const QString &temperatureText);

// A MODBUS read of count registers from firstRegister (the function's own numbering) of the
// slave on the card in slot, answered with the connection's registersRead.
bool readRegisters(SCADAConnection *connection, int slot, int slaveAddress, int functionCode,
                   int firstRegister, int count);
} // namespace MODBUSMasterRequests
