// Handlers of the MODBUS master card commands: slaves, their settings and registers, and the
// slave-type library.
#include "Connection.h"
#include "ConnectionManager.h"
#include "LinkCommandTable.h"
#include "LinkHandlers.h"
#include "LinkText.h"

#include "MODBUSMasterSlaveType.h"
#include "System.h"
#include "modbus/MODBUSMaster.h"
#include "modbus/MODBUSMasterSlave.h"

#include "Message.h"
#include "StagedFile.h"
#include "UnitPaths.h"

#include <QBuffer>
#include <QXmlStreamWriter>

namespace
{

// Answers link requests about a MODBUS master card, its slaves and the library of slave types.
// Card requests carry the slot in parameter 0 and go through one shared check of format and card;
// when it fails, that check has already sent the empty reply, so a handler just returns. Slave
// requests then take the slave address from parameter 1. Type requests work on the library held by
// the system object, where a changed type is saved before the cards hear of it. The handlers are
// reached through the table filled at the end, which pairs each command with the access it
// demands.
MODBUSMaster *masterIn(int slot)
{
    ExpansionCard *card = g_pSystem->cardInSlot(slot);
    // The type tag is tested before the cast, so a card of another type gives null whatever its
    // class. The cast can give null as well, so callers have to test the result in either case.
    if (!card || card->type() != CardType::MODBUSMaster)
        return nullptr;
    return qobject_cast<MODBUSMaster *>(card);
}

// A request may come without a connection; -1 then takes the place of the id in the calls to the
// card and the slave.
int connectionIdOf(const LinkRequest &request)
{
    return request.connection ? request.connection->connectionID() : -1;
}

// The card of a request of the format (slot first); null after the empty reply.
MODBUSMaster *checkedMaster(const LinkRequest &request, const char *format)
{
    // The format is tested first, because parameter 0 may be read as a slot only once the format
    // has shown that it is there.
    MODBUSMaster *master =
        request.message.formatIs(format) ? masterIn(request.message.parameterAsInt8(0)) : nullptr;
    // A wrong format and a slot without a MODBUS master end in the same empty reply. It is sent
    // here, so a caller that gets null must not answer again.
    if (!master)
        request.replyEmpty();
    return master;
}

// Parameter 1 is read as a signed byte, and the cast brings addresses above 127 back: 0xF7 reads
// as -9 and becomes 247. Call it only after a format with "c" in second place was accepted.
int slaveAddressOf(const Message &message)
{
    return quint8(message.parameterAsInt8(1));
}

// Calibration, address and voltage requests end with the slave lookup. Calibration requests
// may name the slave by a gauge address ("cs"/"csSS"): the slave is its low byte.
void handleLookupOnly(const LinkRequest &request)
{
    const Message &message = request.message;
    // Slot and slave address, one byte each. READ_CAL keeps this format and only adds a gauge form
    // to it.
    const char *format = "cc";
    // Null means that the command has no gauge form, and the test after the switch is then
    // skipped.
    const char *gaugeFormat = nullptr;
    switch (message.command()) {
    case MESSAGE_MODBUSMASTER_READ_CAL:
        gaugeFormat = "cs";
        break;
    case MESSAGE_MODBUSMASTER_WRITE_CAL:
        format = "ccSS";
        gaugeFormat = "csSS";
        break;
    case MESSAGE_MODBUSMASTER_SET_SLAVE_ADDRESS:
        format = "ccc";
        break;
    case MESSAGE_MODBUSMASTER_SET_VOLTAGE:
        format = "ccc";
        break;
    default:
        break;
    }
    // The gauge form is tried first and the plain format is the fallback, so a calibration message
    // that matches neither gets its empty reply from the second check.
    if (gaugeFormat && message.formatIs(gaugeFormat)) {
        // Gauge address 0x0305 leads to slave 5, since the mask drops the high byte.
        if (MODBUSMaster *master = checkedMaster(request, gaugeFormat))
            master->findSlaveForSlaveAddress(quint16(message.parameterAsInt16(1)) & 0xFF);
        return;
    }
    if (MODBUSMaster *master = checkedMaster(request, format))
        master->findSlaveForSlaveAddress(slaveAddressOf(message));
}

// Only a failed check is answered from here. When the card is found, the address and the text of
// parameter 2 are handed to it and this handler sends nothing itself.
void handleAddSlave(const LinkRequest &request)
{
    if (MODBUSMaster *master = checkedMaster(request, "ccS"))
        master->addSlave(slaveAddressOf(request.message),
                         QString::fromLatin1(request.message.parameterAsString(2)));
}

void handleRemoveSlave(const LinkRequest &request)
{
    // As with adding, the empty reply of the failed check is the only one sent from here.
    if (MODBUSMaster *master = checkedMaster(request, "cc"))
        master->removeSlave(slaveAddressOf(request.message));
}

void handleSlaveList(const LinkRequest &request)
{
    MODBUSMaster *master = checkedMaster(request, "c");
    if (!master)
        return;
    QStringList lines;
    int counter = 0;
    // One line per slave in the card's own order: running number from 0, address, gauge count.
    // Slaves at 5 and 9 with 2 and 4 gauges give "0;5;2" and "1;9;4".
    for (const MODBUSMasterSlave *slave : master->slaveList())
        lines << QStringLiteral("%1;%2;%3").arg(counter++).arg(slave->address()).arg(slave->gaugeCount());
    // The newline stands between the lines, not after the last one; a card without slaves is
    // answered with its slot and an empty text.
    request.reply("cS", master->slot(), lines.join(QLatin1Char('\n')).toLatin1());
}

void handleSlaveSettings(const LinkRequest &request)
{
    MODBUSMaster *master = checkedMaster(request, "cc");
    if (!master)
        return;
    const int address = slaveAddressOf(request.message);
    MODBUSMasterSlave *slave = master->findSlaveForSlaveAddress(address);
    // The name and the settings definition come from the type, so a slave without a type cannot be
    // described and is answered like an absent one.
    if (!slave || !slave->slaveType()) {
        request.replyEmpty();
        return;
    }
    const MODBUSMasterSlaveType *type = slave->slaveType();
    Message reply;
    // The definition comes from the type, while the voltage and the data bytes belong to this one
    // slave. The same format string is given again to sendBuilt, so change both together.
    reply.construct(request.message.command(), "ccfSSB", master->slot(), address, slave->lineVoltage(),
                    type->name().toLatin1(), type->dynamicSettingsDefinition().toLatin1(),
                    slave->dynamicSettingsData());
    request.sendBuilt(reply, "ccfSSB", true);
}

void handleSetSlaveSettings(const LinkRequest &request)
{
    MODBUSMaster *master = checkedMaster(request, "ccfB");
    if (!master)
        return;
    MODBUSMasterSlave *slave = master->findSlaveForSlaveAddress(slaveAddressOf(request.message));
    // Unlike the reading side, a slave without a type is let through here; only a missing slave
    // gets the empty reply.
    if (!slave) {
        request.replyEmpty();
        return;
    }
    // Parameters 2 and 3 stand where the settings reply carries the line voltage and the settings
    // data.
    slave->writeSettings(connectionIdOf(request), request.message.parameterAsFloat(2),
                         request.message.parameterAsByteArray(3));
}

void handleSlaveTypes(const LinkRequest &request)
{
    // The list is sent by the system object to a connection id, so without a connection there is
    // nobody to send it to.
    if (request.connection)
        g_pSystem->sendSlaveTypes(request.connection->connectionID());
}

void handleReloadSlaveTypes(const LinkRequest &)
{
    g_pSystem->updateSlaveTypes();
}

void handleSlaveTypeConfig(const LinkRequest &request)
{
    if (!request.message.formatIs("cS")) {
        request.replyEmpty();
        return;
    }
    // Kept as bytes because the name is needed in three forms: decoded for the lookup, as a C
    // string for the debug line and unchanged in the reply.
    const QByteArray name(request.message.parameterAsString(1));
    const MODBUSMasterSlaveType *type = g_pSystem->findSlaveType(QString::fromLatin1(name));
    if (!type) {
        request.replyEmpty();
        return;
    }
    const QByteArray serialized = type->serialized();
    request.manager.debug("Received request for slave type definition \"%s\" (%d bytes)", name.constData(),
                          int(serialized.size()));
    Message reply;
    // The slot is echoed as it came and not checked for a card, since the type was found in the
    // library and not on a card.
    reply.construct(request.message.command(), "cSB", int(request.message.parameterAsInt8(0)), name,
                    serialized);
    request.sendBuilt(reply, "cSB", true);
}

// Writes the type's file through a temporary file and a rename.
bool saveSlaveType(const MODBUSMasterSlaveType &type)
{
    // The whole document is built in memory first, so a type that fails to write itself returns
    // false before its file is touched.
    QByteArray xml;
    QBuffer buffer(&xml);
    buffer.open(QIODevice::WriteOnly);
    QXmlStreamWriter writer(&buffer);
    writer.setAutoFormatting(true);
    writer.writeStartDocument();
    if (!type.save(writer))
        return false;
    writer.writeEndDocument();
    // The type's name becomes part of the path, which is why the setter below lets only names
    // through that pass isPlainName.
    const QString path = UnitPaths::machinePath(
        QStringLiteral("%1/%2.xml").arg(MODBUSMasterSlaveType::slaveTypeFolder(), type.name()));
    return StagedFile::writeAll(path, xml, StagedFile::readableByAll());
}

void handleSetSlaveTypeConfig(const LinkRequest &request)
{
    if (!request.message.formatIs("cSB")) {
        request.replyEmpty();
        return;
    }
    const QString name = QString::fromLatin1(request.message.parameterAsString(1));
    // A name that is not plain is handled like an unknown one and reaches neither the lookup nor a
    // file path. The type must exist already; this command does not create one.
    MODBUSMasterSlaveType *type = isPlainName(name) ? g_pSystem->findSlaveType(name) : nullptr;
    if (!type) {
        request.replyEmpty();
        return;
    }
    // Loaded apart first: a form that does not load, or names another type, changes nothing.
    MODBUSMasterSlaveType incoming;
    // The name inside the form must equal the requested one, or the type found under this name
    // would take on another name and be saved to another file.
    if (!incoming.deserialize(request.message.parameterAsByteArray(2)) || incoming.name() != name) {
        request.manager.debug("MESSAGE_MODBUSMASTER_SET_SLAVE_TYPE_CONFIG: \"%s\" refused",
                              name.toLatin1().constData());
        request.replyEmpty();
        return;
    }
    // The library keeps the type its file holds when the new one cannot be saved.
    MODBUSMasterSlaveType former;
    // This copy has to be taken before the next line overwrites the type, as it is what a failed
    // save goes back to.
    former.copyFrom(type);
    // The content is copied into the existing object, so pointers to the type that were handed out
    // earlier still lead to the current one.
    type->copyFrom(&incoming);
    if (!saveSlaveType(*type)) {
        request.manager.debug("MESSAGE_MODBUSMASTER_SET_SLAVE_TYPE_CONFIG: \"%s\" not saved",
                              name.toLatin1().constData());
        type->copyFrom(&former);
        // The client can tell the outcomes apart: an empty reply means refused, a lone 0 means not
        // saved, and slot, name and 1 mean done.
        request.reply("c", 0);
        return;
    }
    // Reached only after the save, so no card is told of a type that is then taken back. Slots
    // without a MODBUS master give null and are passed over.
    for (int slot = 1; slot <= 19; ++slot) {
        if (MODBUSMaster *master = masterIn(slot))
            master->handleSlaveUpdated(name);
    }
    request.reply("cSc", int(request.message.parameterAsInt8(0)), name.toLatin1(), 1);
}

void handleReadRegisters(const LinkRequest &request)
{
    MODBUSMaster *master = checkedMaster(request, "cccss");
    if (!master)
        return;
    const Message &m = request.message;
    // The casts undo the sign of the message's integers: 40000 arrives in 16 bits as -25536 and
    // becomes 40000 again.
    master->readRegisters(connectionIdOf(request), slaveAddressOf(m), quint8(m.parameterAsInt8(2)),
                          quint16(m.parameterAsInt16(3)), quint16(m.parameterAsInt16(4)));
}

} // namespace

void registerModbusMasterHandlers(LinkHandlerTable &table)
{
    // Four commands share this handler, which tells them apart by the command in the message. A
    // further command entered with it would be read as "cc" until it gets its own case there.
    table.add(MESSAGE_MODBUSMASTER_READ_CAL, handleLookupOnly, loginOnly());
    table.add(MESSAGE_MODBUSMASTER_WRITE_CAL, handleLookupOnly,
              controlAccess("Unauthorized attempt to write a MODBUS slave's calibration!"));
    table.add(MESSAGE_MODBUSMASTER_SET_SLAVE_ADDRESS, handleLookupOnly,
              controlAccess("Unauthorized attempt to change a MODBUS slave's address!"));
    table.add(MESSAGE_MODBUSMASTER_SET_VOLTAGE, handleLookupOnly,
              controlAccess("Unauthorized attempt to change a MODBUS slave's voltage!"));
    table.add(MESSAGE_MODBUSMASTER_ADD_SLAVE, handleAddSlave,
              controlAccess("Unauthorized attempt to add a MODBUS slave!"));
    table.add(MESSAGE_MODBUSMASTER_REMOVE_SLAVE, handleRemoveSlave,
              controlAccess("Unauthorized attempt to remove a MODBUS slave!"));
    table.add(MESSAGE_MODBUSMASTER_GET_SLAVE_LIST, handleSlaveList, loginOnly());
    table.add(MESSAGE_MODBUSMASTER_GET_SLAVE_SETTINGS, handleSlaveSettings, loginOnly());
    table.add(MESSAGE_MODBUSMASTER_SET_SLAVE_SETTINGS, handleSetSlaveSettings,
              controlAccess("Unauthorized attempt to change a MODBUS slave's settings!"));
    table.add(MESSAGE_MODBUSMASTER_GET_SLAVE_TYPES, handleSlaveTypes, loginOnly());
    table.add(MESSAGE_MODBUSMASTER_RELOAD_SLAVE_TYPES, handleReloadSlaveTypes,
              controlAccess("Unauthorized attempt to reload the slave types!"));
    table.add(MESSAGE_MODBUSMASTER_GET_SLAVE_TYPE_CONFIG, handleSlaveTypeConfig, loginOnly());
    table.add(MESSAGE_MODBUSMASTER_SET_SLAVE_TYPE_CONFIG, handleSetSlaveTypeConfig,
              adminAccess("Unauthorized attempt to change a slave type!"));
    // The function code goes on the line as given: a writing code writes the slave's register.
    table.add(MESSAGE_MODBUSMASTER_READ_REGISTERS, handleReadRegisters,
              controlAccess("Unauthorized attempt to send a MODBUS request to a slave!"));
}
