// A MODBUS master slave: its poll and line-data state machine, the port process's answers,
// its settings and its gauges.
#include "MODBUSMasterSlave.h"

#include "MODBUSMaster.h"
#include "MODBUSMasterSlaveType.h"
#include "MnemonicManager.h"
#include "System.h"
#include "gauges/GaugeDecoder.h"
#include "gauges/GaugeManager.h"
#include "gauges/generic/GenericGauge.h"
#include "gauges/generic/GenericGaugeDecoder.h"
#include "process/ClientLink.h"

#include "StorageManager.h"

#include "Clock.h"
#include "DataFile.h"
#include "DebugText.h"
#include "LinkCommandTable.h"
#include "Message.h"

#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <QtEndian>

#include <cstdarg>
#include <cstring>

namespace
{

// Master protocol commands (records with the port process).
enum Command {
    // Class scope has states with some of these names, so the methods write ::PollGauge and
    // ::GetLineData for the record commands. The bare names there mean the State values.
    ReadRegisters = 110,
    WriteSingleRegister = 120,
    WriteMultipleRegisters = 130,
    GetLineData = 180,
    SetLineVoltage = 190,
    PollGauge = 220,
    UpdateSlaveType = 230,
    SetDynamicData = 240,
    SlaveSettings = 250,
};

} // namespace

// The slave works on its own copy of the type, so a change in the library reaches it only through
// copyFrom(). A null type leaves the fresh MODBUSMasterSlaveType as constructed.
MODBUSMasterSlave::MODBUSMasterSlave(MODBUSMaster *card, int address, const MODBUSMasterSlaveType *type,
                                     QObject *parent)
    : QObject(parent), m_card(card), m_address(address), m_slaveType(new MODBUSMasterSlaveType(this)),
      m_debugTarget(new DebugTextTarget(QStringLiteral("MODBUSMasterSlave")))
{
    m_stateSince = now();
    // Starting the record timer now holds back the first line record until a full
    // LineRecordIntervalMs has passed.
    m_lastLineRecordTicks = now();
    m_lineValuesSince = now();
    if (type)
        m_slaveType->copyFrom(type);
    log("MODBUSMasterSlave() address %d", address);
}

// A held bus goes back to the card first, or the card would keep a deleted slave as owner. The
// type copy needs no delete, because it is a QObject child of this slave.
MODBUSMasterSlave::~MODBUSMasterSlave()
{
    if (m_busHeld && m_card)
        m_card->releaseBus(this);
    delete m_debugTarget;
}

void MODBUSMasterSlave::log(const char *format, ...) const
{
    va_list values;
    va_start(values, format);
    m_debugTarget->sendv(format, values);
    va_end(values);
}

// Time base of all the timers here. Elapsed times are taken as quint32 differences, which stay
// right when the counter wraps: from 4294967290 to 5 is 11 ticks.
quint32 MODBUSMasterSlave::now() const
{
    return System::getCurrentSliceSystemTicks();
}

QString MODBUSMasterSlave::stateText(int state)
{
    switch (state) {
    case Idle:
        return QStringLiteral("Idle");
    case PollGauge:
        return QStringLiteral("PollGauge");
    case GetLineData:
        return QStringLiteral("GetLineData");
    case InvalidState:
        return QStringLiteral("InvalidState");
    default:
        return QStringLiteral("Unknown(%1)").arg(state);
    }
}

// For a type the library lacks, this gives the name read from the settings, because m_slaveType
// was not filled from the library then.
QString MODBUSMasterSlave::slaveTypeName() const
{
    return m_typeMissing ? m_missingTypeName : m_slaveType->name();
}

// Restarts the state timeout as well, so every change of state through here gets a full
// StateTimeoutMs.
void MODBUSMasterSlave::setState(State state)
{
    m_state = state;
    m_stateSince = now();
}

// The way out of every request, answered or not: it ends the state and passes the line on. The
// card may already have taken the bus away, hence the test before the release.
void MODBUSMasterSlave::goIdle()
{
    setState(Idle);
    if (m_busHeld)
        m_card->releaseBus(this);
}

void MODBUSMasterSlave::sendToProcess(const Message &message)
{
    m_card->sendProcessMessage(message);
}

// Searches all gauges of the card, not only this slave's. An address is index * 256 + slave
// address, so index 2 on slave 5 is 517. A negative address stands for no gauge and gives null.
Gauge *MODBUSMasterSlave::gaugeAt(int address) const
{
    if (address < 0)
        return nullptr;
    for (Gauge *gauge : m_card->gaugeManager()->gauges()) {
        if (gauge->address() == address)
            return gauge;
    }
    return nullptr;
}

// One pass of the slave: deletion first, then a waiting type update, then the state machine, then
// the line record. The first two wait for Idle so that they never cut into a running request.
void MODBUSMasterSlave::runSlice()
{
    // A slave marked while it waits for an answer stays until that answer or the state timeout
    // brings it to Idle.
    if (m_markedForDeletion && m_state == Idle) {
        m_card->completeSlaveDeletion(this);
        return; // this slave is gone
    }
    if (m_typeUpdatePending && m_state == Idle) {
        // Cleared before the lookup, so the update is tried once. If the library no longer has the
        // type, the slave goes on with its present copy.
        m_typeUpdatePending = false;
        const MODBUSMasterSlaveType *library =
            g_pSystem ? g_pSystem->findSlaveType(m_slaveType->name()) : nullptr;
        if (library) {
            m_slaveType->copyFrom(library);
            // The port process is told of the new definition too, after the own copy has been
            // replaced, since the record carries that copy.
            Message update;
            if (update.construct(UpdateSlaveType, "cB", m_address, m_slaveType->serialized()))
                sendToProcess(update);
        }
    }
    checkState();

    const quint32 tick = now();
    // A record needs three things: the interval has passed, the last good line values are still
    // fresh, and there is a real voltage, not the -999 of no reading. While one is lacking the
    // timer is not moved, so the record follows in the first slice where all three hold.
    if (quint32(tick - m_lastLineRecordTicks) > LineRecordIntervalMs &&
        quint32(tick - m_lineValuesSince) <= LineValuesFreshMs && m_lineVoltageReading != -999.0f) {
        m_lastLineRecordTicks = tick;
        // Must come before writeRawRecord(), so that the record goes into the file of the current
        // folder. It also opens the file for the first record.
        checkForFileRollover();
        const qint32 time = g_pSystem ? g_pSystem->currentTime() : 0;
        Message average;
        if (average.construct(MESSAGE_GAUGEDRIVER_AVERAGE_DATA, "ciiffc", m_card->slot(), time, -1,
                              m_lineVoltageReading, m_lineCurrentReading, m_address))
            m_card->clientLink().broadcast(average);
        writeRawRecord(quint32(time), m_lineVoltageReading, m_lineCurrentReading);
        if (g_pSystem && g_pSystem->mnemonicManager()) {
            // Lines are numbered from 1: offset 0 sets L1V and L1C.
            const int line = g_pSystem->getGaugeLineOffsetForSlot(m_card->slot(), m_address) + 1;
            g_pSystem->mnemonicManager()->setMnemonicValue(QStringLiteral("L%1V").arg(line),
                                                           m_lineVoltageReading);
            // The mnemonic takes the current times 1000, so a reading of 0.025 shows as 25. The
            // broadcast and the raw record keep the unscaled value.
            g_pSystem->mnemonicManager()->setMnemonicValue(QStringLiteral("L%1C").arg(line),
                                                           m_lineCurrentReading * 1000.0f);
        }
    }
}

// Starts at most one request per call. Line data is looked at before the gauge poll, so it goes
// first when both are due, and the poll follows once the line data is done.
void MODBUSMasterSlave::checkState()
{
    const quint32 tick = now();
    // Without this an unanswered request would hold the bus for good. The call goes on after
    // goIdle(), so a due request can ask for the bus again in the same pass.
    if (m_state != Idle && quint32(tick - m_stateSince) > StateTimeoutMs) {
        log("checkState() state timeout : state was %s", stateText(m_state).toLatin1().constData());
        goIdle();
    }
    // A slave that is to go asks nothing more: a silent port process cannot keep it.
    if (m_markedForDeletion)
        return;
    if (m_state == Idle && quint32(tick - m_lastLineDataTicks) > LineDataIntervalMs) {
        // When the bus is refused, the reason is kept for prepareForBus() and m_lastLineDataTicks
        // stays as it is, so the request remains due.
        if (!m_busHeld && !m_card->requestBus(this)) {
            m_pendingBusReason = ReasonLineData;
            m_stateSince = tick;
            return;
        }
        // Stamped when the request goes out, not when it is answered, so a failing line is asked
        // at the same interval as a working one.
        m_lastLineDataTicks = tick;
        setState(GetLineData);
        log("checkState() new state is %s", stateText(m_state).toLatin1().constData());
        sendStateRequest();
        return;
    }
    if (m_state == Idle && quint32(tick - m_lastPollTicks) > PollIntervalMs) {
        // Each poll round begins at the slave's first gauge; nextGauge() leads through the rest.
        // If the card knows no gauge for the slave and gives a negative address, gaugeAt() turns
        // it into null.
        const int first = m_card->firstGaugeAddressForSlave(m_address);
        Gauge *gauge = gaugeAt(first);
        if (!gauge) {
            // Nothing to poll: the bus stays free for the others.
            if (m_busHeld)
                m_card->releaseBus(this);
            // Counts as a poll, so a slave without gauges looks again after PollIntervalMs and not
            // in every slice.
            m_lastPollTicks = tick;
            return;
        }
        if (!m_busHeld && !m_card->requestBus(this)) {
            m_pendingBusReason = ReasonPoll;
            m_stateSince = tick;
            return;
        }
        m_lastPollTicks = tick;
        log("getting gauge for gaugeAddress %d address %d", first, m_address);
        // Has to be set before sendStateRequest(), which reads it to choose the gauge and fill the
        // record.
        m_activeGaugeAddress = gauge->address();
        setState(PollGauge);
        sendStateRequest();
        return;
    }
    // Reached when idle with nothing due. A slave that still holds the bus here has no use for it
    // and would block the others.
    if (m_state == Idle && m_busHeld)
        m_card->releaseBus(this);
}

// Sends the record that belongs to the current state and restarts the timeout. Callers set the
// state, and for a poll the active gauge, beforehand.
void MODBUSMasterSlave::sendStateRequest()
{
    log("sendStateRequest() adr%d state %s", m_address, stateText(m_state).toLatin1().constData());
    if (m_state == PollGauge) {
        setActiveGauge();
        // No record goes out, so no answer will come. The slave stays in PollGauge until
        // checkState() ends it by timeout.
        if (m_activeGaugeAddress < 0) {
            log("PollGauge - no active gauge for address %d!", m_address);
        } else {
            log("Sending MODBUSMASTER_POLL_GAUGE address %d gaugeAddress %d", m_address,
                m_activeGaugeAddress);
            Message poll;
            // The gauge address travels as 16 bits with the index in the high byte: slave 5 with
            // index 2 sends 5 and 517.
            if (poll.construct(::PollGauge, "cs", m_address, m_activeGaugeAddress))
                sendToProcess(poll);
        }
        m_stateSince = now();
    } else if (m_state == GetLineData) {
        log("Sending MODBUSMASTER_GET_LINE_DATA address %d gaugeAddress %d", m_address, m_activeGaugeAddress);
        Message request;
        if (request.construct(::GetLineData, "c", m_address))
            sendToProcess(request);
        m_stateSince = now();
    }
}

// Points the decoder at the gauge about to be polled. Desktops are told only when the gauge really
// changes, so repeated polls of a single gauge cause no messages.
void MODBUSMasterSlave::setActiveGauge()
{
    log("setActiveGauge() on slaveAddress %d", m_address);
    Gauge *gauge = gaugeAt(m_activeGaugeAddress);
    GaugeDecoder *decoder = gauge ? m_card->gaugeManager()->decoderForGauge(gauge) : nullptr;
    if (!gauge || !decoder)
        return;
    if (decoder->currentGauge() != gauge) {
        // Whatever is left of the previous gauge's frame must go before the switch, or it would be
        // joined to data of the new gauge.
        decoder->clearPartialFrame();
        decoder->setCurrentGauge(gauge);
        decoder->setLastFrameSlotAndAddress(gauge->slot(), gauge->address());
        Message selected;
        if (selected.construct(MESSAGE_GAUGE_SELECTED, "cs", m_card->slot(), gauge->address()))
            m_card->clientLink().broadcast(selected);
    }
}

// Carries a poll round on from one gauge to the next with the bus held throughout, and frees it
// after the last one.
void MODBUSMasterSlave::nextGauge()
{
    log("adr%d PollGauge going to next gauge", m_address);
    Gauge *active = gaugeAt(m_activeGaugeAddress);
    // The active gauge can be gone, for instance removed during the round. Its index is then
    // unknown, so the round ends and the next one starts at the first gauge.
    if (!active) {
        log("nextGauge() NO CURRENT GAUGE!  Going idle...");
        goIdle();
        return;
    }
    Gauge *next = nullptr;
    for (Gauge *gauge : m_card->gaugeManager()->gauges()) {
        // Takes the first match in list order, so the slave's gauges must stand in the list by
        // rising index. With 0, 1, 2 and 1 active, 2 is next; in the order 0, 2, 1 the gauge with
        // index 1 would be passed over after 0.
        if ((gauge->address() & 0xFF) == m_address && gauge->gaugeIndex() > active->gaugeIndex()) {
            next = gauge;
            break;
        }
    }
    // A slave marked for deletion stops after the gauge in hand, so runSlice() can complete the
    // deletion soon.
    if (next && !m_markedForDeletion) {
        log("adr%d : Next gauge address: %d", m_address, next->address());
        m_activeGaugeAddress = next->address();
        setState(PollGauge);
        sendStateRequest();
        return;
    }
    log("adr%d : No next gauge, going to Idle", m_address);
    goIdle();
}

// Called only with good values. After a failure the old ones stay and age until runSlice() finds
// them too old to record.
void MODBUSMasterSlave::handleLineValues(float voltage, float current)
{
    m_lineVoltageReading = voltage;
    m_lineCurrentReading = current;
    m_lineValuesSince = now();
}

// Makes the request that was refused the bus due again by setting its timer 10000 ticks back. This
// works only while the interval concerned is below 10000; the unsigned subtraction also holds when
// now() is smaller than that.
void MODBUSMasterSlave::prepareForBus()
{
    if (m_pendingBusReason == ReasonPoll)
        m_lastPollTicks = now() - 10000;
    else if (m_pendingBusReason == ReasonLineData)
        m_lastLineDataTicks = now() - 10000;
}

// Each command is told apart further by its parameter format, and a record with an unexpected
// format starts nothing new. Answers to a desktop's request carry its connection ID, which picks
// the receiver.
void MODBUSMasterSlave::handleModbusMessage(const Message &message)
{
    // Addresses above 127 arrive as negative bytes: 200 comes as -56 and the cast makes it 200
    // again.
    const int from = quint8(message.parameterAsInt8(0));
    switch (message.command()) {
    case ::PollGauge: {
        // Format csff is a reading with pressure and temperature, cs alone is a failed poll.
        const bool values = message.formatIs("csff");
        if (!values && !message.formatIs("cs"))
            return;
        const int field = quint16(message.parameterAsInt16(1));
        float pressure = NoReading;
        float temperature = NoReading;
        if (values) {
            pressure = message.parameterAsFloat(2);
            temperature = message.parameterAsFloat(3);
        }
        // A reading names its gauge by index within the slave, a failure by gauge address.
        const bool ours = m_activeGaugeAddress >= 0 &&
                          (values ? field == (m_activeGaugeAddress >> 8) : field == m_activeGaugeAddress);
        log("Recv MODBUSMASTER_POLL_GAUGE slaveAddress %d ga %d aa %d %s", from, field, m_activeGaugeAddress,
            ours ? "" : "WRONG GAUGE!");
        if (!ours)
            return;
        Gauge *gauge = gaugeAt(m_activeGaugeAddress);
        if (!gauge) {
            log("Can't find gauge for gauge address %d", m_activeGaugeAddress);
            if (m_state != Idle)
                goIdle();
            return;
        }
        // The cast gives null for a decoder of another kind as well as for none. Either way the
        // round ends here and the bus is freed at once, without waiting for the timeout.
        auto *decoder = qobject_cast<GenericGaugeDecoder *>(m_card->gaugeManager()->decoderForGauge(gauge));
        if (!decoder) {
            log("Can't find decoder for gauge type \"%s\"", gauge->typeString().toLatin1().constData());
            if (m_state != Idle)
                goIdle();
            return;
        }
        // The decoder may have been turned to another gauge since the request went out. It has to
        // be turned back first, or the reading would be booked to the wrong gauge.
        if (decoder->currentGauge() != gauge)
            setActiveGauge();
        if (values)
            decoder->handleGaugeRecord(field, pressure, temperature);
        else
            decoder->handleTimeout();
        // A late answer (the slave timed out meanwhile) is booked but starts no request:
        // the slave no longer holds the bus.
        if (m_state == PollGauge)
            nextGauge();
        return;
    }
    case ::GetLineData: {
        float voltage = NoReading;
        float current = NoReading;
        // Any other format is a failure: the stored values stay untouched, but the desktops are
        // still sent NoReading for both.
        if (message.formatIs("cff")) {
            voltage = message.parameterAsFloat(1);
            current = message.parameterAsFloat(2);
            handleLineValues(voltage, current);
        }
        log("Recv MODBUSMASTER_GET_LINE_DATA : slaveAddress %d lineVoltage %lf lineCurrent %lf", from,
            double(voltage), double(current));
        Message lineData;
        if (lineData.construct(MESSAGE_MODBUSMASTER_LINE_DATA, "ccff", m_card->slot(), from, voltage,
                               current))
            m_card->clientLink().broadcast(lineData);
        // Only an awaited answer ends the state; a late one just updates the values. Calling
        // checkState() at once lets a due gauge poll start without waiting for the next slice.
        if (m_state == GetLineData) {
            goIdle();
            checkState();
        }
        return;
    }
    case SetLineVoltage:
        return;
    // The process returns the connection ID that writeSettings() sent, so only the desktop that
    // wrote the settings gets the result, reduced to 1 or 0.
    case SetDynamicData:
        if (message.formatIs("cic") && from == m_address) {
            Message reply;
            if (reply.construct(MESSAGE_MODBUSMASTER_SET_SLAVE_SETTINGS, "ccc", m_card->slot(), m_address,
                                message.parameterAsInt8(2) != 0 ? 1 : 0))
                m_card->clientLink().sendToConnection(message.parameterAsInt32(1), reply);
        }
        return;
    // The settings reported by the process replace the stored ones, so the next save() writes
    // them. All desktops are told, since the record names no connection.
    case SlaveSettings:
        if (message.formatIs("cB") && from == m_address) {
            m_dynamicSettingsData = message.parameterAsByteArray(1);
            Message report;
            if (report.construct(MESSAGE_MODBUSMASTER_GET_SLAVE_SETTINGS, "ccfSSB", m_card->slot(), m_address,
                                 m_lineVoltage, m_slaveType->name().toLatin1(),
                                 m_slaveType->dynamicSettingsDefinition().toLatin1(), m_dynamicSettingsData))
                m_card->clientLink().broadcast(report);
        }
        return;
    case ReadRegisters: {
        log("handleModbusMessage() adr%d MODBUSMASTER_SLAVE_READ_REGISTERS", m_address);
        if (from != m_address)
            return;
        Message reply;
        // This form is a MODBUS exception, the other one carries register data. Both have the
        // connection ID as parameter 5, and it is left out of the reply.
        if (message.formatIs("ccscci")) {
            log("read registers adr 0x%x fc 0x%x reg %d exception fc 0x%x code 0x%x", from,
                quint8(message.parameterAsInt8(1)), quint16(message.parameterAsInt16(2)),
                quint8(message.parameterAsInt8(3)), quint8(message.parameterAsInt8(4)));
            // The casts keep bytes with the top bit set positive. An exception to function 0x03
            // has code 0x83, which would otherwise be -125.
            if (reply.construct(MESSAGE_MODBUSMASTER_READ_REGISTERS, "cccscc", m_card->slot(), m_address,
                                quint8(message.parameterAsInt8(1)), quint16(message.parameterAsInt16(2)),
                                quint8(message.parameterAsInt8(3)), quint8(message.parameterAsInt8(4))))
                m_card->clientLink().sendToConnection(message.parameterAsInt32(5), reply);
        } else if (message.formatIs("ccssBi")) {
            if (reply.construct(MESSAGE_MODBUSMASTER_READ_REGISTERS, "cccssB", m_card->slot(), m_address,
                                quint8(message.parameterAsInt8(1)), quint16(message.parameterAsInt16(2)),
                                quint16(message.parameterAsInt16(3)), message.parameterAsByteArray(4)))
                m_card->clientLink().sendToConnection(message.parameterAsInt32(5), reply);
        }
        return;
    }
    case WriteMultipleRegisters:
        log("handleModbusMessage() adr%d MODBUSMASTER_SLAVE_MULTIPLE_REGISTERS", m_address);
        return;
    case WriteSingleRegister:
        log("handleModbusMessage() adr%d MODBUSMASTER_SLAVE_WRITE_SINGLE_REGISTER", m_address);
        return;
    default:
        return;
    }
}

// Stores the settings and passes them to the process. The result comes back later as a
// SetDynamicData record, matched to the desktop by connectionID.
void MODBUSMasterSlave::writeSettings(int connectionID, float lineVoltage, const QByteArray &data)
{
    m_dynamicSettingsData = data;
    const bool canSet = m_slaveType->canSetLineVoltage();
    // For a type without a settable line voltage the given value is ignored and the old
    // m_lineVoltage kept. The flag in the settings record tells the process which case applies.
    if (canSet) {
        m_lineVoltage = lineVoltage;
        Message voltage;
        if (voltage.construct(SetLineVoltage, "cf", m_address, m_lineVoltage))
            sendToProcess(voltage);
    }
    Message settings;
    if (settings.construct(SetDynamicData, "cBci", m_address, data, canSet ? 1 : 0, connectionID))
        sendToProcess(settings);
}

// Index and slave address share one 16-bit number, so the index must fit in a byte. Index 2 on
// slave 5 gives address 517 and the name MODBUS-5-3, as names count from 1. An address already in
// use is refused.
bool MODBUSMasterSlave::addGauge(int index)
{
    if (index < 0 || index > 255)
        return false;
    const int address = (index << 8) | m_address;
    if (gaugeAt(address))
        return false;
    auto *gauge = new GenericGauge(m_card->slot(), address,
                                   QStringLiteral("MODBUS-%1-%2").arg(m_address).arg(index + 1));
    gauge->setSerialNumber(QStringLiteral("SN?"));
    if (!addGauge(gauge)) {
        // The gauge manager has refused the gauge, so it still belongs to this method.
        delete gauge;
        return false;
    }
    return true;
}

bool MODBUSMasterSlave::addGauge(Gauge *gauge)
{
    if (!gauge)
        return false;
    log("addGauge() slave address %d name %s", m_address, gauge->name().toLocal8Bit().constData());
    return m_card->gaugeManager()->addGauge(gauge);
}

bool MODBUSMasterSlave::removeGauge(int index)
{
    return removeGauge(gaugeAt((index << 8) | m_address));
}

bool MODBUSMasterSlave::removeGauge(Gauge *gauge)
{
    if (!gauge)
        return false;
    // Forgetting the active gauge lets a poll still under way end by timeout, and its answer match
    // no gauge.
    if (gauge->address() == m_activeGaugeAddress)
        m_activeGaugeAddress = -1;
    // Read before the removal, because the gauge may not be used once the manager has dropped it.
    const int address = gauge->address();
    m_card->gaugeManager()->removeGauge(gauge);
    Message deleted;
    if (deleted.construct(MESSAGE_DELETE_GAUGE, "cs", m_card->slot(), address))
        m_card->clientLink().broadcast(deleted);
    return true;
}

void MODBUSMasterSlave::removeGauges()
{
    // The loop runs over a copy, since removeGauge() changes the manager's list.
    const QList<Gauge *> gauges = m_card->gaugeManager()->gauges();
    for (Gauge *gauge : gauges) {
        if ((gauge->address() & 0xFF) == m_address)
            removeGauge(gauge);
    }
}

int MODBUSMasterSlave::gaugeCount() const
{
    int count = 0;
    // The low byte of a gauge address is its slave address, so 5, 261 and 517 all count for slave
    // 5.
    for (const Gauge *gauge : m_card->gaugeManager()->gauges())
        count += (gauge->address() & 0xFF) == m_address ? 1 : 0;
    return count;
}

// The slot and address keep slaves apart: slot 10 with address 5 ends in slt10_adr5. The path
// changes with the job and with the address that load() sets.
QString MODBUSMasterSlave::configDirectory() const
{
    const QString job = g_pSystem ? g_pSystem->job() : QString();
    return QStringLiteral("%1/%2/slt%3_adr%4")
        .arg(System::configDirectory(), job)
        .arg(m_card->slot())
        .arg(m_address);
}

// Takes everything from the attributes of the slave element and leaves the reader at its end tag,
// also on failure, so the caller can go on with the next element. An unreadable address keeps the
// one from the constructor.
bool MODBUSMasterSlave::load(QXmlStreamReader &reader)
{
    log("load()");
    const QXmlStreamAttributes attributes = reader.attributes();
    bool ok = false;
    const int address = attributes.value(QLatin1String("address")).toInt(&ok);
    if (ok)
        m_address = address;
    const QString typeName = attributes.value(QLatin1String("slave_type")).toString();
    const MODBUSMasterSlaveType *library = g_pSystem ? g_pSystem->findSlaveType(typeName) : nullptr;
    if (!library) {
        log("load() missing slave type \"%s\"", typeName.toLocal8Bit().constData());
        m_typeMissing = true;
        // The attributes are kept as raw text so that save() can write them back unchanged.
        // Otherwise a load and save while the type is missing from the library would lose the
        // slave's settings.
        m_missingTypeName = typeName;
        m_missingLineVoltage = attributes.value(QLatin1String("line_voltage")).toString();
        m_missingDynamicData = attributes.value(QLatin1String("dynamic_data")).toString();
        reader.skipCurrentElement();
        return false;
    }
    m_typeMissing = false;
    m_slaveType->copyFrom(library);
    m_dynamicSettingsData =
        attributes.hasAttribute(QLatin1String("dynamic_data"))
            ? QByteArray::fromHex(attributes.value(QLatin1String("dynamic_data")).toLatin1())
            : QByteArray();
    m_lineVoltage = attributes.hasAttribute(QLatin1String("line_voltage"))
                        ? attributes.value(QLatin1String("line_voltage")).toFloat()
                        : 0.0f;
    log("load() got address %d", m_address);
    // The slave element may have no children. On finding one, the rest of the element is skipped
    // and the load fails, though the attributes are already applied.
    if (reader.readNextStartElement()) {
        log("load() unexpected element %s", reader.name().toLatin1().constData());
        reader.skipCurrentElement();
        while (reader.readNextStartElement())
            reader.skipCurrentElement();
        return false;
    }
    return true;
}

// Counterpart of load(): the attribute names and the hex form of the settings must agree in both.
bool MODBUSMasterSlave::save(QXmlStreamWriter &writer) const
{
    writer.writeStartElement(QStringLiteral("slave"));
    writer.writeAttribute(QStringLiteral("address"), QString::number(m_address));
    if (m_typeMissing) {
        writer.writeAttribute(QStringLiteral("slave_type"), m_missingTypeName);
        writer.writeAttribute(QStringLiteral("line_voltage"), m_missingLineVoltage);
        writer.writeAttribute(QStringLiteral("dynamic_data"), m_missingDynamicData);
    } else {
        writer.writeAttribute(QStringLiteral("slave_type"), m_slaveType->name());
        // Sixteen digits are more than a float needs, so load() gets the same value back: 0.1f is
        // written as 0.1000000014901161.
        writer.writeAttribute(QStringLiteral("line_voltage"),
                              QString::number(double(m_lineVoltage), 'g', 16));
        writer.writeAttribute(QStringLiteral("dynamic_data"),
                              QString::fromLatin1(m_dynamicSettingsData.toHex()));
    }
    writer.writeEndElement();
    return true;
}

// Clears out old files before the new one is made for today's date. Without a system or storage
// manager it returns false and leaves the present file as it is.
bool MODBUSMasterSlave::recreateFiles()
{
    if (!g_pSystem || !g_pSystem->storageManager())
        return false;
    StorageManager *storage = g_pSystem->storageManager();
    storage->deleteOldFilesIfRequired(false, 0);
    storage->deleteOldFilesIfRequired(true, 0);
    const QString folder = storage->filePrefixForGaugeCard(m_card->slot(), m_address);
    const QString date = g_pSystem->clock().now().date().toString(QStringLiteral("yyyy-MM-dd"));
    return m_rawData.recreate(folder, date, folder + QStringLiteral("rawData.gdf"),
                              &MODBUSMasterSlave::addRawRecordTypes, *m_debugTarget, CardDayFile::Texts());
}

// Compares the folder the storage manager gives now with that of the open file, so the files are
// made anew only when it has changed.
void MODBUSMasterSlave::checkForFileRollover()
{
    if (!g_pSystem || !g_pSystem->storageManager())
        return;
    if (g_pSystem->storageManager()->filePrefixForGaugeCard(m_card->slot(), m_address) != m_rawData.folder())
        recreateFiles();
}

// Describes the record to the data file. Voltage and Current must be added in the order in which
// writeRawRecord() lays them out.
bool MODBUSMasterSlave::addRawRecordTypes(DataFile &file)
{
    const int index = file.addRecordType(QStringLiteral("MBML"), LineRecordID);
    return index >= 0 && file.addRecordTypeMnemonic(index, QStringLiteral("Voltage"), 6, 4) &&
           file.addRecordTypeMnemonic(index, QStringLiteral("Current"), 6, 4);
}

bool MODBUSMasterSlave::writeRawRecord(quint32 time, float voltage, float current)
{
    // One byte of ID and two 4-byte floats at offsets 1 and 5, nine bytes in all. The floats are
    // little-endian whatever the host, so the file reads the same everywhere.
    char record[9];
    record[0] = char(LineRecordID);
    qToLittleEndian<float>(voltage, record + 1);
    qToLittleEndian<float>(current, record + 5);
    return m_rawData.writeRecord(time, record, 9, *m_debugTarget);
}

// Does more than ask: a file on another date is made anew at once, and the answer tells whether it
// is now on the wanted date.
bool MODBUSMasterSlave::safeForFileRollover(const QString &date)
{
    if (g_pSystem)
        g_pSystem->logSystemMessage(QStringLiteral("System::checkForFileRollover() : found g6 on date \"%1\"")
                                        .arg(m_rawData.dateString()));
    if (date != m_rawData.dateString()) {
        recreateFiles();
        return date == m_rawData.dateString();
    }
    return true;
}

bool MODBUSMasterSlave::dateStringInUse(const QString &date) const
{
    return date == m_rawData.dateString();
}

bool MODBUSMasterSlave::allFilesAreOnDate(const QString &date) const
{
    // A slave opens its day file with its first line record.
    if (date == m_rawData.dateString() || m_rawData.dateString().isEmpty())
        return true;
    // Names the slave and its file date in the system log, so it can be seen which one holds the
    // rollover up.
    if (g_pSystem)
        g_pSystem->logSystemMessage(QStringLiteral("allFilesAreOnDate(%1) MODBUSMaster slave slt%2 is on %3")
                                        .arg(date)
                                        .arg(m_card->slot())
                                        .arg(m_rawData.dateString()));
    return false;
}
