// The MODBUS master card: slaves in the configuration, bus arbitration, the port process's
// records, adding and removing slaves.
#include "MODBUSMaster.h"

#include "MODBUSMasterSlave.h"
#include "MODBUSMasterSlaveType.h"
#include "System.h"
#include "cards/CardProcessLink.h"
#include "gauges/Gauge.h"
#include "gauges/GaugeManager.h"
#include "process/ClientLink.h"

#include "DebugText.h"
#include "LinkCommandTable.h"
#include "Message.h"

#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>
#include <cstdarg>

// Runs a MODBUS master card: it keeps the slaves, lends the one bus to a single slave at a time,
// and carries messages between the slaves, the port process and the clients. m_slaves decides
// which slaves exist; the bus owner and the bus queue are bare pointers that are checked against
// it. Loading and adding create slaves with their gauges, after which slaves are sorted and gauges
// renumbered. runSlice() settles the bus before it runs the slaves. Adding and removing save the
// configuration before the port process is told, and are undone when the save fails.
MODBUSMaster::MODBUSMaster(int slot, QObject *parent)
    : ExpansionCard(slot, parent), m_gaugeManager(new GaugeManager(this)),
      m_debugTarget(new DebugTextTarget(QStringLiteral("MODBUSMaster")))
{
    log("MODBUSMaster()");
}

// The owner, the queue and the list are emptied first, so a slave that calls back while being
// deleted finds no bus to pass on. The slaves go before the gauge manager, and the debug target
// goes last because log() writes to it.
MODBUSMaster::~MODBUSMaster()
{
    m_busOwner = nullptr;
    m_busQueue.clear();
    const QList<MODBUSMasterSlave *> slaves = m_slaves;
    m_slaves.clear();
    for (MODBUSMasterSlave *slave : slaves) {
        slave->busReleased();
        delete slave;
    }
    delete m_gaugeManager;
    m_gaugeManager = nullptr;
    delete m_debugTarget;
}

void MODBUSMaster::log(const char *format, ...) const
{
    va_list values;
    va_start(values, format);
    m_debugTarget->sendv(format, values);
    va_end(values);
}

ClientLink &MODBUSMaster::clientLink() const
{
    return m_link ? *m_link : ClientLink::connectionManagerLink();
}

// The port is derived from the card's slot; a result above zero counts as sent.
bool MODBUSMaster::sendProcessMessage(const Message &message)
{
    return CardProcessLink::sendProcessMessage(CardProcessLink::portOfSlot(slot()), message) > 0;
}

// Accepts a reader that already stands on the card's element or one still before it. Gauge
// elements are passed over, since loadGauges() makes the gauges anew.
bool MODBUSMaster::load(QXmlStreamReader &reader)
{
    log("load()");
    // A new virtual card reads an empty text: no section, only its gauges.
    if (!reader.isStartElement()) {
        // atEnd() is also true after a reading error, so broken text ends this loop as well.
        while (!reader.atEnd() && !reader.isStartElement())
            reader.readNext();
    }
    if (reader.isStartElement()) {
        while (reader.readNextStartElement()) {
            const QString name = reader.name().toString();
            if (name == QLatin1String("gauge")) {
                reader.skipCurrentElement();
            } else if (name == QLatin1String("slave")) {
                bool ok = false;
                const int address = reader.attributes().value(QLatin1String("address")).toInt(&ok);
                const QString typeName = reader.attributes().value(QLatin1String("slave_type")).toString();
                if (!ok || address < 0 || address > 255) {
                    log("load() slave address \"%s\" is not 0-255; slave left out",
                        reader.attributes().value(QLatin1String("address")).toLatin1().constData());
                    // Passes over the whole element, so the loop goes on with the next slave and
                    // not with this one's children. The other slaves still load.
                    reader.skipCurrentElement();
                    continue;
                }
                // A type that is not found gives null, and the slave is created all the same, so
                // the next save still writes it. Adding a slave for a client is stricter and
                // refuses an unknown type.
                const MODBUSMasterSlaveType *type = g_pSystem ? g_pSystem->findSlaveType(typeName) : nullptr;
                auto *slave = new MODBUSMasterSlave(this, address, type, this);
                m_slaves.append(slave);
                slave->load(reader);
            } else {
                log("load() unexpected element %s", name.toLatin1().constData());
                return false;
            }
        }
        // The loop ends in the same way for a finished section and for broken XML; only this check
        // tells them apart.
        if (reader.hasError()) {
            log("load() card section unreadable: %s", reader.errorString().toLatin1().constData());
            return false;
        }
    }
    return initialize();
}

bool MODBUSMaster::save(QXmlStreamWriter &writer) const
{
    writer.writeStartElement(QStringLiteral("expansionCard"));
    writer.writeAttribute(QStringLiteral("slot"), QString::number(slot()));
    writer.writeAttribute(QStringLiteral("type"), typeText());
    for (const MODBUSMasterSlave *slave : m_slaves)
        slave->save(writer);
    writer.writeEndElement();
    return true;
}

bool MODBUSMaster::defaultSettings()
{
    log("defaultSettings()");
    return initialize();
}

bool MODBUSMaster::initialize()
{
    loadGauges();
    return true;
}

void MODBUSMaster::loadGauges()
{
    // Gauge settings files are not kept in this build: a slave of a known type comes back
    // with its first gauge, so its readings resume after a restart.
    for (MODBUSMasterSlave *slave : std::as_const(m_slaves)) {
        // The gauge count is tested so that a slave which already has a gauge gets no second one.
        // An empty type name marks a slave without a known type, which gets none.
        if (!slave->slaveType()->name().isEmpty() && slave->gaugeCount() == 0)
            slave->addGauge(0);
    }
    sortMODBUSMasterSlavesAndRenumberGauges();
}

// Puts the slaves in address order, then numbers the gauges in one run across all slaves. It has
// to follow each change to the slaves or their gauges.
void MODBUSMaster::sortMODBUSMasterSlavesAndRenumberGauges()
{
    std::stable_sort(
        m_slaves.begin(), m_slaves.end(),
        [](const MODBUSMasterSlave *a, const MODBUSMasterSlave *b) { return a->address() < b->address(); });
    int index = 0;
    for (const MODBUSMasterSlave *slave : std::as_const(m_slaves)) {
        for (int j = 0; j < 256; ++j) {
            // A gauge's address holds its number in the high byte and the slave's address in the
            // low byte: gauge 2 of slave 5 is 0x205, or 517. All 256 numbers are tried, so gaps
            // between gauges do no harm.
            const int address = (j << 8) | slave->address();
            for (Gauge *gauge : m_gaugeManager->gauges()) {
                if (gauge->address() == address) {
                    if (gauge->gaugeIndex() != index)
                        gauge->setGaugeIndex(index);
                    ++index;
                    break;
                }
            }
        }
    }
    if (g_pSystem)
        g_pSystem->renumberGauges();
}

// Only enters the slave in the list; null and repeated pointers are ignored. Nothing is sorted,
// saved or sent, unlike in the overload that takes an address.
void MODBUSMaster::addSlave(MODBUSMasterSlave *slave)
{
    if (slave && !m_slaves.contains(slave))
        m_slaves.append(slave);
}

MODBUSMasterSlave *MODBUSMaster::findSlaveForSlaveAddress(int address) const
{
    for (MODBUSMasterSlave *slave : m_slaves) {
        if (slave->address() == address)
            return slave;
    }
    return nullptr;
}

int MODBUSMaster::firstGaugeAddressForSlave(int address) const
{
    for (const Gauge *gauge : m_gaugeManager->gauges()) {
        // The low byte of a gauge's address is its slave's address. A slave without gauges gets 0.
        if ((gauge->address() & 0xFF) == address)
            return gauge->address();
    }
    return 0;
}

// True means that the slave holds the bus on return. A free bus goes to the caller at once, even
// when others are queued; a busy one puts the caller in the queue, at most once.
bool MODBUSMaster::requestBus(MODBUSMasterSlave *slave)
{
    if (m_busOwner) {
        if (m_busOwner != slave && !m_busQueue.contains(slave))
            m_busQueue.append(slave);
        return m_busOwner == slave;
    }
    m_busOwner = slave;
    m_busQueue.removeAll(slave);
    validateActiveSlave();
    if (m_busOwner)
        m_busOwner->busGranted();
    // Compared again instead of returning true, because the slave may have been dropped as unknown
    // or may have given the bus back inside busGranted().
    return m_busOwner == slave;
}

// Only the owner can release. The owner is cleared before the callback, so a request made inside
// it finds the bus free.
void MODBUSMaster::releaseBus(MODBUSMasterSlave *slave)
{
    if (!slave || slave != m_busOwner)
        return;
    m_busOwner = nullptr;
    slave->busReleased();
    // The next slave is only told to get ready and stays in the queue; runSlice() grants it the
    // bus.
    if (!m_busQueue.isEmpty())
        m_busQueue.first()->prepareForBus();
}

// Compares pointers without following them, so it also works for a slave that has already been
// deleted.
void MODBUSMaster::validateActiveSlave()
{
    if (m_busOwner && !m_slaves.contains(m_busOwner))
        m_busOwner = nullptr;
}

void MODBUSMaster::runSlice()
{
    validateActiveSlave();
    m_busQueue.erase(std::remove_if(m_busQueue.begin(), m_busQueue.end(),
                                    [this](MODBUSMasterSlave *s) { return !m_slaves.contains(s); }),
                     m_busQueue.end());
    // A slave may give the bus back while it is being granted, so this goes on until one keeps it
    // or the queue is empty.
    while (!m_busOwner && !m_busQueue.isEmpty()) {
        m_busOwner = m_busQueue.takeFirst();
        validateActiveSlave();
        if (m_busOwner)
            m_busOwner->busGranted();
    }
    // Walks a copy, because a slave can be removed while the slaves run. Each pointer is looked up
    // in the real list again before it is used.
    const QList<MODBUSMasterSlave *> slaves = m_slaves;
    for (MODBUSMasterSlave *slave : slaves) {
        if (m_slaves.contains(slave))
            slave->runSlice();
    }
}

void MODBUSMaster::sendSlave(MODBUSMasterSlave *slave)
{
    log("sending slave %d:%s...", slave->address(), slave->slaveType()->name().toLatin1().constData());
    Message add;
    if (add.construct(AddSlave, "cBB", slave->address(), slave->slaveType()->serialized(),
                      slave->dynamicSettingsData()))
        sendProcessMessage(add);
    else
        log("slave %d does not fit in one message", slave->address());
}

void MODBUSMaster::handleModbusMessage(const Message &message)
{
    // Handled before the parameter check, because this request needs no slave address.
    if (message.command() == RequestSlaveList) {
        log("slave list requested: %d slave(s)", int(m_slaves.size()));
        for (MODBUSMasterSlave *slave : std::as_const(m_slaves))
            sendSlave(slave);
        return;
    }
    if (message.parameterCount() < 1)
        return;
    // The address travels as a signed byte: 200 arrives as -56 and is turned back into 200 here.
    const int address = quint8(message.parameterAsInt8(0));
    if (MODBUSMasterSlave *slave = findSlaveForSlaveAddress(address))
        slave->handleModbusMessage(message);
}

// Only the low byte of the address counts, so the gauge address 517 selects slave 5. For an
// unknown slave nothing is sent.
void MODBUSMaster::readRegisters(int connectionID, int slaveAddress, int functionCode, int firstRegister,
                                 int count)
{
    const int address = slaveAddress & 0xFF;
    if (!findSlaveForSlaveAddress(address))
        return;
    Message read;
    if (read.construct(ReadRegisters, "ccssi", address, functionCode & 0xFF, firstRegister & 0xFFFF,
                       count & 0xFFFF, connectionID))
        sendProcessMessage(read);
}

// Clients are answered with the address on success and its negative on refusal: 5 or -5. An
// address outside 0-255, one already in use, or an unknown type is refused before anything
// changes.
void MODBUSMaster::addSlave(int address, const QString &typeName)
{
    const MODBUSMasterSlaveType *type = g_pSystem ? g_pSystem->findSlaveType(typeName) : nullptr;
    Message reply;
    if (address < 0 || address > 255 || findSlaveForSlaveAddress(address) || !type) {
        if (reply.construct(MESSAGE_MODBUSMASTER_ADD_SLAVE, "cc", slot(), qint8(-address)))
            clientLink().broadcast(reply);
        return;
    }
    auto *slave = new MODBUSMasterSlave(this, address, type, this);
    // Must be in the list before the save below, which writes the slaves found there.
    m_slaves.append(slave);
    bool kept = slave->addGauge(0);
    if (kept && g_pSystem && !g_pSystem->save(QString())) {
        // Not in the saved configuration: the slave and its gauge go again.
        log("slave %d not added: the configuration could not be saved", address);
        // Walks a copy of the gauge list, since removing gauges changes the manager's own.
        const QList<Gauge *> gauges = m_gaugeManager->gauges();
        for (Gauge *gauge : gauges) {
            if ((gauge->address() & 0xFF) == address)
                m_gaugeManager->removeGauge(gauge);
        }
        kept = false;
    }
    if (!kept) {
        m_slaves.removeAll(slave);
        delete slave;
        slave = nullptr;
    }
    // Also runs after a refusal, so the numbering matches the gauges that are left.
    sortMODBUSMasterSlavesAndRenumberGauges();
    if (slave)
        sendSlave(slave); // the port process learns of it at once
    if (reply.construct(MESSAGE_MODBUSMASTER_ADD_SLAVE, "cc", slot(), qint8(kept ? address : -address)))
        clientLink().broadcast(reply);
}

// An existing slave is only marked; its answer is sent by completeSlaveDeletion(). An unknown
// address is refused at once.
void MODBUSMaster::removeSlave(int address)
{
    if (MODBUSMasterSlave *slave = findSlaveForSlaveAddress(address)) {
        slave->markForDeletion();
        return;
    }
    Message reply;
    if (reply.construct(MESSAGE_MODBUSMASTER_REMOVE_SLAVE, "cc", slot(), qint8(-address)))
        clientLink().broadcast(reply);
}

// Finishes a removal in an order that can still be undone until the save has succeeded. The slave
// is deleted here, so a caller must not use the pointer afterwards.
void MODBUSMaster::completeSlaveDeletion(MODBUSMasterSlave *slave)
{
    if (!slave || !m_slaves.contains(slave))
        return;
    // Kept because the messages below need it after the slave is gone.
    const int address = slave->address();
    m_slaves.removeAll(slave);
    // The configuration without the slave is saved first: when it cannot be, the slave and
    // its gauges stay, and the removal is answered as refused.
    if (g_pSystem && !g_pSystem->save(QString())) {
        log("slave %d not removed: the configuration could not be saved", address);
        // Appended at the end; the sort that follows puts it back in its place.
        m_slaves.append(slave);
        slave->cancelDeletion();
        sortMODBUSMasterSlavesAndRenumberGauges();
        Message refused;
        if (refused.construct(MESSAGE_MODBUSMASTER_REMOVE_SLAVE, "cc", slot(), qint8(-address)))
            clientLink().broadcast(refused);
        return;
    }
    m_busQueue.removeAll(slave);
    slave->removeGauges();
    // The bus is only freed here; the next runSlice() grants it to a waiting slave.
    if (m_busOwner == slave) {
        m_busOwner = nullptr;
        slave->busReleased();
    }
    delete slave;
    sortMODBUSMasterSlavesAndRenumberGauges();
    Message reply;
    if (reply.construct(MESSAGE_MODBUSMASTER_REMOVE_SLAVE, "cc", slot(), qint8(address)))
        clientLink().broadcast(reply);
    Message remove;
    if (remove.construct(RemoveSlave, "c", address))
        sendProcessMessage(remove);
}

// Slaves are matched by the name of their type and only told that an update is pending.
void MODBUSMaster::handleSlaveUpdated(const QString &typeName)
{
    for (MODBUSMasterSlave *slave : std::as_const(m_slaves)) {
        if (slave->slaveType()->name() == typeName)
            slave->pendingSlaveTypeUpdate();
    }
}

// The first slave that refuses settles the answer, and the ones after it are not asked.
bool MODBUSMaster::safeForFileRollover(const QString &date)
{
    for (MODBUSMasterSlave *slave : std::as_const(m_slaves)) {
        if (!slave->safeForFileRollover(date))
            return false;
    }
    return true;
}

bool MODBUSMaster::dateStringInUse(const QString &date) const
{
    for (const MODBUSMasterSlave *slave : m_slaves) {
        if (slave->dateStringInUse(date))
            return true;
    }
    return false;
}

// Checks the gauges first, then asks each slave about its own files. The first one on another day
// ends the check; for a gauge, the slot, address and day are also logged.
bool MODBUSMaster::allFilesAreOnDate(const QString &date) const
{
    if (m_gaugeManager) {
        // A gauge with day files of its own (none open yet: no day) must be on the date.
        for (const Gauge *gauge : m_gaugeManager->gauges()) {
            if (gauge->currentDateString().isEmpty() || gauge->currentDateString() == date)
                continue;
            if (g_pSystem)
                g_pSystem->logSystemMessage(
                    QStringLiteral("allFilesAreOnDate(%1) MODBUSMasterSlave gauge slt%2 adr%3 is on %4")
                        .arg(date)
                        .arg(slot())
                        .arg(gauge->address())
                        .arg(gauge->currentDateString()));
            return false;
        }
    }
    for (const MODBUSMasterSlave *slave : m_slaves) {
        if (!slave->allFilesAreOnDate(date))
            return false;
    }
    return true;
}
