// sondereader: the three register exchanges and their replies.
#include "SondeReader.h"

namespace
{

SerialUnitProcess::Features sondeReaderFeatures()
{
    SerialUnitProcess::Features features;
    features.baudRate = 19200;
    features.parity = 1;
    features.stopBits = 2;
    features.portType = 1; // always RS-485
    features.rs485 = 1;
    return features;
}

// Joins two bytes high byte first, the order Modbus uses on the wire: 0x01, 0x2C gives 300. The
// bytes must be unsigned, or a low byte of 0x80 and above would sign-extend and spoil the result.
int word(const unsigned char *bytes)
{
    return (bytes[0] << 8) | bytes[1];
}

} // namespace

// The base class is built before m_rtu, so the reference handed to m_rtu already has a complete
// SerialUnitProcess behind it.
SondeReader::SondeReader(Clock &clock)
    : SerialUnitProcess(ProcessProfile::forProgram(QStringLiteral("sondereader")), sondeReaderFeatures(),
                        clock),
      m_rtu(*this, RtuPolicy::forVariant(RtuPolicy::ZirUdu))
{
}

bool SondeReader::parseArgument(char letter, const QString &value)
{
    bool ok = false;
    switch (letter) {
    case 'a': {
        const int address = value.toInt(&ok);
        // Text that isn't a number leaves the earlier address in place, and the option still
        // counts as handled.
        if (ok)
            m_slaveAddress = address;
        return true;
    }
    // Accepted without effect; these letters never reach the base class's parser.
    case 'e':
    case 'M':
    case 's':
        return true;
    default:
        return SerialUnitProcess::parseArgument(letter, value);
    }
}

bool SondeReader::openDevices()
{
    log("slaveAddress %d", m_slaveAddress);
    // Has to precede the base call, which does the opening.
    port().setPortTypeValue(1);
    return SerialUnitProcess::openDevices();
}

// Sends the address with a zero result byte under the request's own command number, so the
// requester can match the failure to what it asked.
void SondeReader::replyFailure(int command, int address)
{
    Message reply;
    if (reply.construct(command, "cc", address, 0))
        sendMessage(reply);
}

void SondeReader::readRegisters(Message &message)
{
    // Parameters are fetched before the format check so that a badly formed request can still be
    // answered with its address, or with 0 if even that can't be read. The unsigned casts keep
    // large values positive: register 40000 held in a signed 16-bit parameter would otherwise read
    // as -25536.
    bool ok[4] = {};
    const int address = quint8(message.parameterAsInt8(0, &ok[0]));
    const int function = quint8(message.parameterAsInt8(1, &ok[1]));
    const int first = quint16(message.parameterAsInt16(2, &ok[2]));
    const int count = quint16(message.parameterAsInt16(3, &ok[3]));
    if (qstrcmp(message.formatString(), "ccss") != 0) {
        log("processMessage ZIRUDU_G6_READ_REGISTERS : BAD FORMAT \"%s\"", message.formatString());
        replyFailure(ZIRUDU_G6_READ_REGISTERS, ok[0] ? address : 0);
        return;
    }
    m_rtu.send_request(address, function, first, count);
    unsigned char answer[RtuMaxFrame];
    int length = 0;
    Message reply;
    if (!m_rtu.read_response(answer, length)) {
        replyFailure(ZIRUDU_G6_READ_REGISTERS, address);
        return;
    }
    // A full answer is address, function, byte count, two bytes per register and a two-byte CRC,
    // so 10 registers need 25 bytes. A Modbus exception has only 5; its function and exception
    // code go back to the requester in place of data, with 0 for a byte that never arrived.
    if (length < count * 2 + 5) {
        if (reply.construct(ZIRUDU_G6_READ_REGISTERS, "ccscc", address, function, first,
                            length > 1 ? answer[1] : 0, length > 2 ? answer[2] : 0))
            sendMessage(reply);
        return;
    }
    // The data starts after the three header bytes and is passed on in wire order, without
    // swapping.
    if (reply.construct(ZIRUDU_G6_READ_REGISTERS, "ccssB", address, function, first, count,
                        Message::Blob{answer + 3, count * 2}))
        sendMessage(reply);
}

void SondeReader::writeSingle(Message &message)
{
    bool ok = false;
    const int address = quint8(message.parameterAsInt8(0, &ok));
    const int reg = quint16(message.parameterAsInt16(1));
    const int value = quint16(message.parameterAsInt16(2));
    if (qstrcmp(message.formatString(), "css") != 0) {
        log("processMessage ZIRUDU_G6_WRITE_SINGLE_REGISTER : BAD FORMAT \"%s\"", message.formatString());
        replyFailure(ZIRUDU_G6_WRITE_SINGLE_REGISTER, ok ? address : 0);
        return;
    }
    log("ZIRUDU_G6_WRITE_SINGLE_REGISTER sending request addr 0x%02X reg %d value %d", address, reg, value);
    m_rtu.send_write_request(address, reg, quint16(value));
    unsigned char answer[RtuMaxFrame];
    int length = 0;
    int result = 0;
    // A slave confirms a single write by echoing register and value at bytes 2 to 5. The length
    // test keeps those reads inside the received bytes and rules out a 5-byte exception. No
    // answer, a short one or a different echo all give result 0.
    if (m_rtu.read_response(answer, length) && length > 6)
        result = word(answer + 2) == reg && word(answer + 4) == value ? 1 : 0;
    Message reply;
    if (reply.construct(ZIRUDU_G6_WRITE_SINGLE_REGISTER, "cc", address, result))
        sendMessage(reply);
}

void SondeReader::writeMultiple(Message &message)
{
    bool ok = false;
    const int address = quint8(message.parameterAsInt8(0, &ok));
    const int first = quint16(message.parameterAsInt16(1));
    const int count = quint16(message.parameterAsInt16(2));
    int length = 0;
    const char *block = message.parameterAsBLOB(3, &length);
    if (qstrcmp(message.formatString(), "cssB") != 0 || !block) {
        log("processMessage ZIRUDU_G6_MULTIPLE_REGISTERS : BAD FORMAT \"%s\"", message.formatString());
        replyFailure(ZIRUDU_G6_MULTIPLE_REGISTERS, ok ? address : 0);
        return;
    }
    log("ZIRUDU_G6_MULTIPLE_REGISTERS rc %d, len %d", count, length);
    // The send call gets only a pointer and the register count, so this check is what ties the
    // block's size to the count: 3 registers need exactly 6 bytes.
    if (length != count * 2) {
        log("ZIRUDU_G6_MULTIPLE_REGISTERS bad blob length (%d != %d)", length, count * 2);
        replyFailure(ZIRUDU_G6_MULTIPLE_REGISTERS, address);
        return;
    }
    if (!m_rtu.send_multi_write_request(address, first, count,
                                        reinterpret_cast<const unsigned char *>(block))) {
        replyFailure(ZIRUDU_G6_MULTIPLE_REGISTERS, address);
        return;
    }
    unsigned char answer[RtuMaxFrame];
    int answerLength = 0;
    if (!m_rtu.read_response(answer, answerLength) || answerLength <= 6) {
        log("ZIRUDU_G6_MULTIPLE_REGISTERS read_response failed");
        replyFailure(ZIRUDU_G6_MULTIPLE_REGISTERS, address);
        return;
    }
    const int echoedFirst = word(answer + 2);
    const int echoedCount = word(answer + 4);
    log("ZIRUDU_G6_MULTIPLE_REGISTERS success!  s=%d, c=%d", echoedFirst, echoedCount);
    Message reply;
    // The confirmation carries the first register and the count, not the values. Only when both
    // match the request does the requester get the "css" reply; otherwise it gets the two-byte
    // failure form.
    if (echoedFirst == first && echoedCount == count) {
        if (reply.construct(ZIRUDU_G6_MULTIPLE_REGISTERS, "css", address, first, count))
            sendMessage(reply);
    } else {
        replyFailure(ZIRUDU_G6_MULTIPLE_REGISTERS, address);
    }
}

// The three register commands return true even when the exchange fails, because the handler
// reports the failure in its own reply. Other commands go to the base class.
bool SondeReader::processMessage(Message &message)
{
    switch (message.command()) {
    case ZIRUDU_G6_READ_REGISTERS:
        readRegisters(message);
        return true;
    case ZIRUDU_G6_WRITE_SINGLE_REGISTER:
        writeSingle(message);
        return true;
    case ZIRUDU_G6_MULTIPLE_REGISTERS:
        writeMultiple(message);
        return true;
    default:
        return SerialUnitProcess::processMessage(message);
    }
}
