// linepoller: start-up, the command set and the direct register transactions.
#include "LinePoller.h"

#include "PubSubInterface.h"
#include "ReadAnswerCheck.h"

#include <cstdio>

namespace
{

// Serves Modbus RTU requests that arrive as bus messages, one at a time and in place.
// processMessage picks a handler by command, and the handler checks the parameter format before it
// reads any parameter. Register commands go straight to the line through m_rtu: a request is sent,
// its answer awaited and the outcome sent back with reply. The other commands work on slave
// objects in m_slaves, which addSlave fills and removeSlave empties, keyed by signed 8-bit
// address. Where a slave reports failure, the usual reply code is 0, and -1 where it lacks the
// ability; success is mostly just logged here.
SerialUnitProcess::Features linePollerFeatures()
{
    SerialUnitProcess::Features features;
    features.variant = SerialLogVariant::Newer;
    features.settingsCommands = true;
    features.logReferences = true;
    features.rs485Letter = true;
    features.baudRate = 19200;
    features.parity = 1; // even
    features.stopBits = 1;
    features.portNumber = 0;
    features.portType = -1;
    features.rs485 = 1;
    return features;
}

// The two bytes that copy16 leaves in host are joined low byte first: 0x2C and 0x01 give 0x012C,
// 300. Going through a local pair also means that bytes needn't be aligned for a 16-bit read.
quint16 word(const unsigned char *bytes)
{
    unsigned char host[2];
    copy16(host, bytes);
    return quint16(host[0] | (host[1] << 8));
}

} // namespace

// The base class is complete before m_rtu is built, but m_rtu receives this object while the
// LinePoller part is still under construction.
LinePoller::LinePoller(Clock &clock)
    : SerialUnitProcess(ProcessProfile::forProgram(QStringLiteral("linepoller")), linePollerFeatures(),
                        clock),
      m_rtu(*this, RtuPolicy::forVariant(RtuPolicy::LinePoller)), m_slaveFactory(defaultSlaveFactory())
{
}

LinePoller::~LinePoller()
{
    // Slaves are created with a reference to this object, so they are destroyed first, while m_rtu
    // and the other members still exist. After cleanUp the map is already empty and this does
    // nothing.
    m_slaves.clear();
}

bool LinePoller::parseArgument(char letter, const QString &value)
{
    switch (letter) {
    case 'e':
        // A decimal prefix; no digits gives 0.
        m_endianMode = 0;
        // Stops at the first character that is not a digit, so "12x" gives 12.
        for (QChar c : value) {
            if (!c.isDigit())
                break;
            m_endianMode = m_endianMode * 10 + c.digitValue();
            // Keeps the multiplication from overflowing. The value is at most 1,000,000 before a
            // step, hence at most 10,000,009 after it; "99999999" stops at 9999999.
            if (m_endianMode > 1000000)
                break;
        }
        return true;
    case 'a':
    case 's':
        return true; // passed by scada for other port processes; no effect here
    default:
        return SerialUnitProcess::parseArgument(letter, value);
    }
}

bool LinePoller::openDevices()
{
    // The base class opens its devices first, and if that fails no slaves are asked for.
    if (!SerialUnitProcess::openDevices())
        return false;
    // The map starts empty, so the slaves are requested here; they arrive later as
    // MODBUSMASTER_ADD_SLAVE messages. A request that can't be built does not fail the start-up.
    Message request;
    if (request.construct(MODBUSMASTER_REQUEST_SLAVES, ""))
        reply(request);
    return true;
}

void LinePoller::runOwnWork()
{
    m_rtu.wait_for_comms(10000);
}

void LinePoller::cleanUp()
{
    // The slaves go before the base class cleans up, since they refer to this process and should
    // not outlive what it takes down.
    m_slaves.clear();
    SerialUnitProcess::cleanUp();
}

void LinePoller::reply(const Message &message)
{
    // The qualified name calls UnitProcess's own version directly and passes by any override of
    // sendMessage.
    UnitProcess::sendMessage(message);
}

void LinePoller::debugLine(const QString &label, const QByteArray &line)
{
    // An empty label or this process's own goes to its log, any other to the debug output of that
    // name. The line is passed as an argument to "%s", so percent signs in it are printed and not
    // taken as formats.
    if (label.isEmpty() || label == debugLabel())
        log("%s", line.constData());
    else
        DebugText::send(label, "%s", line.constData());
}

// Returns null for an unknown address. The cast makes 200 and -56 the same key, which matches
// addresses read from messages as signed bytes. The map keeps ownership: the pointer is good only
// until that slave is removed or replaced.
MODBUSSlaveInterface *LinePoller::slave(int address) const
{
    const auto it = m_slaves.find(qint8(address));
    return it == m_slaves.end() ? nullptr : it->second.get();
}

// The handlers call this before reading parameters, because the parameter indexes they use hold
// only for the expected format. A message that fails is logged and dropped without a reply; the
// name serves the log alone.
bool LinePoller::formatIs(const Message &message, const char *format, const char *name)
{
    if (message.formatIs(format))
        return true;
    log("%s : BAD FORMAT", name);
    return false;
}

// As slave(), but an unknown address is logged. Callers then return without a reply, so the
// requester learns nothing from the bus.
MODBUSSlaveInterface *LinePoller::lookUp(int address)
{
    MODBUSSlaveInterface *found = slave(address);
    if (!found)
        log("g_pSlaveMap does not contain slave address %d", address);
    return found;
}

// The short reply of address and code. Codes used here are 1 for a confirmed single write, 0 for a
// failure and -1 for something the slave can't do.
void LinePoller::replyCodes(int command, int address, int code)
{
    Message message;
    if (message.construct(command, "cc", address, code))
        reply(message);
}

void LinePoller::readRegisters(const Message &message)
{
    if (!formatIs(message, "ccssi", "MODBUSMASTER_SLAVE_READ_REGISTERS"))
        return;
    const int address = message.parameterAsInt8(0);
    const int function = quint8(message.parameterAsInt8(1));
    // Start and count are taken as unsigned, so 0xFFFF means 65535 and not -1.
    const int start = quint16(message.parameterAsInt16(2));
    const int count = quint16(message.parameterAsInt16(3));
    const qint32 requester = message.parameterAsInt32(4);
    log("Reading registers on slaveAddress %d start register %d count %d", address, start, count);
    // The address stays signed for the replies and is masked for the line: -56 goes out as 200.
    m_rtu.send_request(address & 0xFF, function, start, count);
    unsigned char answer[RtuMaxFrame];
    int length = 0;
    const bool received = m_rtu.read_response(answer, length);
    Message out;
    // All outcomes but success are answered in one format, "ccscci"; data comes as "ccssBi". The
    // requester is the last field in both, so it can recognise its own answer.
    switch (checkReadAnswer(address, function, count, answer, length, received)) {
    case ReadAnswer::Exception:
        log("ERROR RESPONSE 0x%02X code 0x%02X!", answer[1], answer[2]);
        if (out.construct(MODBUSMASTER_SLAVE_READ_REGISTERS, "ccscci", address, function, start,
                          qint8(answer[1]), qint8(answer[2]), requester))
            reply(out);
        return;
    case ReadAnswer::Data:
        log("Success reading registers!");
        // The register bytes follow address, function and byte count, hence the offset of 3. Each
        // register takes two bytes, so a count of 10 gives a block of 20.
        if (out.construct(MODBUSMASTER_SLAVE_READ_REGISTERS, "ccssBi", address, function, start, count,
                          Message::Blob{answer + 3, count * 2}, requester))
            reply(out);
        return;
    case ReadAnswer::NoAnswer:
        break;
    }
    log("NO RESPONSE!");
    // Silence is reported in the form of a Modbus exception: the function with its top bit set and
    // code 4. For function 3 that is 0x83, so a requester can handle both cases alike.
    if (out.construct(MODBUSMASTER_SLAVE_READ_REGISTERS, "ccscci", address, function, start,
                      qint8((function | 0x80) & 0xFF), 4, requester))
        reply(out);
}

void LinePoller::writeSingleRegister(const Message &message)
{
    if (!formatIs(message, "css", "MODBUSMASTER_SLAVE_WRITE_SINGLE_REGISTER"))
        return;
    const int address = message.parameterAsInt8(0);
    const quint16 reg = quint16(message.parameterAsInt16(1));
    const quint16 value = quint16(message.parameterAsInt16(2));
    log("MODBUSMASTER_SLAVE_WRITE_SINGLE_REGISTER sending request addr 0x%02X reg %d value %d",
        address & 0xFF, reg, value);
    m_rtu.send_write_request(address & 0xFF, reg, value);
    unsigned char answer[RtuMaxFrame];
    int length = 0;
    int result = 0;
    // A slave confirms a single write by echoing register and value, at bytes 2 and 4. The length
    // test comes first so that both words lie within the answer, and it also turns away the
    // shorter exception answers. Silence, a short answer and a wrong echo all leave the result 0.
    if (m_rtu.read_response(answer, length) && length > 6)
        result = word(answer + 2) == reg && word(answer + 4) == value ? 1 : 0;
    replyCodes(MODBUSMASTER_SLAVE_WRITE_SINGLE_REGISTER, address, result);
}

void LinePoller::writeMultipleRegisters(const Message &message)
{
    if (!formatIs(message, "cssB", "MODBUSMASTER_SLAVE_MULTIPLE_REGISTERS"))
        return;
    const int address = message.parameterAsInt8(0);
    const quint16 start = quint16(message.parameterAsInt16(1));
    const quint16 count = quint16(message.parameterAsInt16(2));
    int length = 0;
    const char *block = message.parameterAsBLOB(3, &length);
    log("MODBUSMASTER_SLAVE_MULTIPLE_REGISTERS rc %d, len %d", count, length);
    // Each register needs two bytes, so a count of 3 requires a block of 6. The check has to come
    // before sending, which would otherwise read past the end of a short block. The product is
    // computed as int, so a count of 65535 does not wrap.
    if (!block || length != count * 2) {
        log("MODBUSMASTER_SLAVE_MULTIPLE_REGISTERS bad blob length (%d != %d)", length, count * 2);
        replyCodes(MODBUSMASTER_SLAVE_MULTIPLE_REGISTERS, address, 0);
        return;
    }
    if (!m_rtu.send_multi_write_request(address & 0xFF, start, count,
                                        reinterpret_cast<const unsigned char *>(block))) {
        // More registers than one request may carry: nothing went on the line.
        log("MODBUSMASTER_SLAVE_MULTIPLE_REGISTERS read_response failed");
        replyCodes(MODBUSMASTER_SLAVE_MULTIPLE_REGISTERS, address, 0);
        return;
    }
    unsigned char answer[RtuMaxFrame];
    int answerLength = 0;
    // No answer and an answer too short for the echoed start and count are treated alike; an
    // exception answer is among the short ones.
    if (!m_rtu.read_response(answer, answerLength) || answerLength <= 6) {
        log("MODBUSMASTER_SLAVE_MULTIPLE_REGISTERS read_response failed");
        replyCodes(MODBUSMASTER_SLAVE_MULTIPLE_REGISTERS, address, 0);
        return;
    }
    const quint16 echoedStart = word(answer + 2);
    const quint16 echoedCount = word(answer + 4);
    log("MODBUSMASTER_SLAVE_MULTIPLE_REGISTERS success!  s=%d, c=%d", echoedStart, echoedCount);
    // The slave echoes start and count, not the values. Success is told by the reply's format:
    // "css" with both numbers, against "cc" with code 0 for a failure.
    if (echoedStart == start && echoedCount == count) {
        Message out;
        if (out.construct(MODBUSMASTER_SLAVE_MULTIPLE_REGISTERS, "css", address, echoedStart, echoedCount))
            reply(out);
    } else {
        replyCodes(MODBUSMASTER_SLAVE_MULTIPLE_REGISTERS, address, 0);
    }
}

void LinePoller::addSlave(const Message &message)
{
    if (!formatIs(message, "cBB", "MODBUSMASTER_ADD_SLAVE"))
        return;
    const int address = message.parameterAsInt8(0);
    const QByteArray typeBytes = message.parameterAsByteArray(1);
    const QByteArray dynamicData = message.parameterAsByteArray(2);
    bool typeLoaded = false;
    // Without a factory typeLoaded stays false, so that case ends in the first check below. The
    // two checks tell a type that couldn't be read from a slave that couldn't be made.
    std::unique_ptr<MODBUSSlaveInterface> created =
        m_slaveFactory ? m_slaveFactory->createSlave(address, typeBytes, dynamicData, *this, &typeLoaded)
                       : nullptr;
    if (!typeLoaded) {
        log("MODBUSMASTER_ADD_SLAVE : failed to deserialize slave type!");
        return;
    }
    if (!created) {
        log("MODBUSMASTER_ADD_SLAVE : no slave could be made at address %d", address);
        return;
    }
    log("MODBUSMASTER_ADD_SLAVE : starting initialization...");
    const QByteArray typeName = created->typeName().toLocal8Bit();
    // Initialised before it enters the map. If this fails, the new slave is destroyed on return
    // and one already held at the address stays as it was.
    if (!created->initialize()) {
        log("MODBUSMASTER_ADD_SLAVE : initialization failed for slave %p at address %d, type %s",
            static_cast<void *>(created.get()), address, typeName.constData());
        return;
    }
    // Taken before the move, after which created is null and could no longer give the pointer for
    // the log.
    void *identity = created.get();
    // A slave already at this address is replaced and destroyed here, which ends the life of
    // pointers obtained from slave() for it.
    m_slaves[qint8(address)] = std::move(created);
    log("MODBUSMASTER_ADD_SLAVE : added slave %p at address %d, type %s", identity, address,
        typeName.constData());
}

void LinePoller::removeSlave(const Message &message)
{
    if (!formatIs(message, "c", "MODBUSMASTER_REMOVE_SLAVE"))
        return;
    const int address = message.parameterAsInt8(0);
    const auto it = m_slaves.find(qint8(address));
    if (it == m_slaves.end()) {
        log("MODBUSMASTER_REMOVE_SLAVE : NO SLAVE AT ADDRESS %d", address);
        return;
    }
    log("MODBUSMASTER_REMOVE_SLAVE : removing slave at address %d", address);
    // Erasing the entry destroys the slave, as the map owns it.
    m_slaves.erase(it);
}

// An unknown address is only logged, a slave without this ability gives -1 and a failed change
// gives 0. The reply carries the address the request came in with, not the new one.
void LinePoller::setAddress(const Message &message)
{
    if (!formatIs(message, "cc", "MODBUSMASTER_SET_ADDRESS"))
        return;
    const int address = message.parameterAsInt8(0);
    MODBUSSlaveInterface *target = lookUp(address);
    if (!target)
        return;
    if (!target->canSetAddress()) {
        replyCodes(MODBUSMASTER_SET_ADDRESS, address, -1);
        return;
    }
    const int newAddress = message.parameterAsInt8(1);
    log("adr %d setAddress(%d)", address, newAddress);
    if (target->setAddress(newAddress)) {
        log("adr %d setAddress() returned TRUE", address);
    } else {
        log("adr %d setAddress() returned FALSE", address);
        replyCodes(MODBUSMASTER_SET_ADDRESS, address, 0);
    }
}

// The outcomes follow setAddress: -1 if the slave can't read line data, 0 if the reading failed.
// On success this handler itself sends nothing.
void LinePoller::getLineData(const Message &message)
{
    if (!formatIs(message, "c", "MODBUSMASTER_GET_LINE_DATA"))
        return;
    const int address = message.parameterAsInt8(0);
    MODBUSSlaveInterface *target = lookUp(address);
    if (!target)
        return;
    if (!target->canReadLineData()) {
        replyCodes(MODBUSMASTER_GET_LINE_DATA, address, -1);
        return;
    }
    if (target->readLineData()) {
        log("slave address %d readLineData() returned TRUE", address);
    } else {
        log("slave address %d readLineData() returned FALSE", address);
        replyCodes(MODBUSMASTER_GET_LINE_DATA, address, 0);
    }
}

void LinePoller::setLineVoltage(const Message &message)
{
    if (!formatIs(message, "cf", "MODBUSMASTER_SET_LINE_VOLTAGE"))
        return;
    const int address = message.parameterAsInt8(0);
    MODBUSSlaveInterface *target = lookUp(address);
    if (!target)
        return;
    // Asked before the voltage is read or passed on, so -1 means that the slave was not told to
    // change anything.
    if (!target->canSetLineVoltage()) {
        replyCodes(MODBUSMASTER_SET_LINE_VOLTAGE, address, -1);
        return;
    }
    const float volts = message.parameterAsFloat(1);
    log("adr %d setLineVoltage(%lf)", address, double(volts));
    if (target->setLineVoltage(volts)) {
        log("adr %d setLineVoltage() returned TRUE", address);
    } else {
        log("adr %d setLineVoltage() returned FALSE", address);
        replyCodes(MODBUSMASTER_SET_LINE_VOLTAGE, address, 0);
    }
}

void LinePoller::pollGauge(const Message &message)
{
    if (!formatIs(message, "cs", "MODBUSMASTER_POLL_GAUGE"))
        return;
    const int address = message.parameterAsInt8(0);
    MODBUSSlaveInterface *target = lookUp(address);
    if (!target)
        return;
    const qint16 gaugeAddress = message.parameterAsInt16(1);
    // The upper byte selects the gauge: 0x0203 gives index 2. It has to be set before
    // takeReadings, which has no parameter to name the gauge.
    target->setActiveGaugeIndex(gaugeAddress >> 8);
    if (target->takeReadings()) {
        log("slave address %d takeReadings() returned TRUE", address);
        return;
    }
    log("slave address %d takeReadings() returned FALSE", address);
    Message out;
    // A failure returns the whole gauge address and not a code, so the receiver can tell which
    // poll failed.
    if (out.construct(MODBUSMASTER_POLL_GAUGE, "cs", address, gaugeAddress))
        reply(out);
}

void LinePoller::updateSlaveType(const Message &message)
{
    if (!formatIs(message, "cB", "MODBUSMASTER_UPDATE_SLAVE_TYPE"))
        return;
    const int address = message.parameterAsInt8(0);
    // Uses slave() and not lookUp, so an update for an address that isn't held passes without a
    // log line.
    MODBUSSlaveInterface *target = slave(address);
    if (!target)
        return;
    if (!target->updateSlaveType(message.parameterAsByteArray(1))) {
        log("MODBUSMASTER_UPDATE_SLAVE_TYPE slaveAddress %d FAILED TO DESERIALIZE SLAVE TYPE UPDATE!",
            address);
        return;
    }
    log("MODBUSMASTER_UPDATE_SLAVE_TYPE slaveAddress %d updated slave type \"%s\"", address,
        target->typeName().toLocal8Bit().constData());
}

// False both for an unknown address and for values the slave refuses; the caller can't tell the
// two apart.
bool LinePoller::setDynamicData(int address, const QByteArray &values)
{
    MODBUSSlaveInterface *target = slave(address);
    return target && target->setDynamicData(values);
}

void LinePoller::setDynamicDataCommand(const Message &message)
{
    if (qstrcmp(message.formatString(), "cBci") != 0) {
        log("MODBUSMASTER_SET_DYNAMIC_DATA bad parameters!");
        return;
    }
    const int address = message.parameterAsInt8(0);
    const QByteArray values = message.parameterAsByteArray(1);
    const qint32 requester = message.parameterAsInt32(3);
    Message out;
    // Once the format is right, a reply is sent for an unknown address too, with 0 as the result.
    // The requester's number is returned with it.
    if (out.construct(MODBUSMASTER_SET_DYNAMIC_DATA, "cic", address, requester,
                      setDynamicData(address, values) ? 1 : 0))
        reply(out);
}

// True means that the command belongs to this class, not that it succeeded: a message with a bad
// format counts as handled too. Other commands go on to the base class, so a new command needs its
// case here to be seen.
bool LinePoller::processMessage(Message &message)
{
    switch (message.command()) {
    case MODBUSMASTER_SLAVE_READ_REGISTERS:
        readRegisters(message);
        return true;
    case MODBUSMASTER_SLAVE_WRITE_SINGLE_REGISTER:
        writeSingleRegister(message);
        return true;
    case MODBUSMASTER_SLAVE_MULTIPLE_REGISTERS:
        writeMultipleRegisters(message);
        return true;
    case MODBUSMASTER_ADD_SLAVE:
        addSlave(message);
        return true;
    case MODBUSMASTER_REMOVE_SLAVE:
        removeSlave(message);
        return true;
    case MODBUSMASTER_SET_ADDRESS:
        setAddress(message);
        return true;
    case MODBUSMASTER_GET_LINE_DATA:
        getLineData(message);
        return true;
    case MODBUSMASTER_SET_LINE_VOLTAGE:
        setLineVoltage(message);
        return true;
    case MODBUSMASTER_POLL_GAUGE:
        pollGauge(message);
        return true;
    case MODBUSMASTER_UPDATE_SLAVE_TYPE:
        updateSlaveType(message);
        return true;
    case MODBUSMASTER_SET_DYNAMIC_DATA:
        setDynamicDataCommand(message);
        return true;
    default:
        return SerialUnitProcess::processMessage(message);
    }
}
