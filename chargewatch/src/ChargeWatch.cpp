// chargewatch: the register read and its failure count.
#include "ChargeWatch.h"

namespace
{

SerialUnitProcess::Features chargeWatchFeatures()
{
    SerialUnitProcess::Features features;
    features.baudRate = 9600;
    features.parity = 0;
    features.stopBits = 1;
    features.settingsCommands = false;
    features.rs485Letter = false; // RTS and DTR are set here, whatever the mode
    features.rs485 = 0;           // the "4" letter is read here
    return features;
}

} // namespace

ChargeWatch::ChargeWatch(Clock &clock)
    : SerialUnitProcess(ProcessProfile::forProgram(QStringLiteral("chargewatch")), chargeWatchFeatures(),
                        clock),
      m_rtu(*this, RtuPolicy::forVariant(RtuPolicy::MorningstarRD1))
{
}

// Three letters go on to the base class. The others are accepted without effect, so a shared
// command line does not stop the program. A "4" with text that is not a number keeps the earlier
// value, which starts as 1.
bool ChargeWatch::parseArgument(char letter, const QString &value)
{
    switch (letter) {
    case 'x':
    case 'd':
    case 'C':
        return SerialUnitProcess::parseArgument(letter, value);
    case '4': {
        bool ok = false;
        const int mode = value.toInt(&ok);
        if (ok)
            m_rs485Request = mode;
        return true;
    }
    default:
        return true; // "b", "p", "a", "e" and the rest: fixed here
    }
}

// The base class opens the port first, as the line settings need an open one. With the default
// request of 1 the driver's RS-485 handling is switched off; only "4" with 0 leaves it alone.
bool ChargeWatch::openDevices()
{
    if (!SerialUnitProcess::openDevices())
        return false;
    port().rts_enable(1);
    port().dtr_enable(1);
    if (m_rs485Request != 0)
        port().disableKernelRS485(m_rs485Request);
    return true;
}

void ChargeWatch::readRegisters(Message &message)
{
    log("processMessage MORNINGSTAR_RD1_READ_REGISTERS");
    bool ok = false;
    // The tag is read before the format check so that the refusal can still carry it; when it
    // cannot be read, 0 is sent instead.
    const int tag = message.parameterAsInt8(0, &ok);
    const int function = quint8(message.parameterAsInt8(1));
    // The cast keeps the upper half of the range from turning negative: a register sent as 0xFFFE
    // arrives as -2 and becomes 65534.
    const int first = quint16(message.parameterAsInt16(2));
    const int count = quint16(message.parameterAsInt16(3));
    Message reply;
    if (qstrcmp(message.formatString(), "ccss") != 0) {
        log("processMessage MORNINGSTAR_RD1_READ_REGISTERS : BAD FORMAT \"%s\"", message.formatString());
        if (reply.construct(MORNINGSTAR_RD1_READ_REGISTERS, "cc", ok ? tag : 0, 0))
            sendMessage(reply);
        return;
    }
    m_rtu.send_request(SlaveAddress, function, first, count);
    unsigned char answer[RtuMaxFrame];
    int length = 0;
    // A frame holds address, function, byte count, two bytes for each register and a two-byte
    // checksum, so 4 registers need 13 bytes. The check also keeps the reply's data within what
    // was received.
    const bool good = m_rtu.read_response(answer, length) && length >= count * 2 + 5;
    if (!good) {
        log("processMessage MORNINGSTAR_RD1_READ_REGISTERS read_response failed!");
        // The count is raised before the comparison, so with a limit of 5 the sixth failure in a
        // row asks for the end. The failure reply is still sent after that.
        if (++m_failCount > FailLimit)
            requestQuit();
        if (reply.construct(MORNINGSTAR_RD1_READ_REGISTERS, "cc", tag, 0))
            sendMessage(reply);
        return;
    }
    log("processMessage MORNINGSTAR_RD1_READ_REGISTERS read_response ok!");
    m_failCount = 0;
    // The data starts after address, function and byte count, hence the offset of 3. The bytes are
    // passed on in the order the device sent them.
    if (reply.construct(MORNINGSTAR_RD1_READ_REGISTERS, "ccssB", tag, function, first, count,
                        Message::Blob{answer + 3, count * 2}))
        sendMessage(reply);
}

bool ChargeWatch::processMessage(Message &message)
{
    if (message.command() == MORNINGSTAR_RD1_READ_REGISTERS) {
        readRegisters(message);
        return true;
    }
    return SerialUnitProcess::processMessage(message);
}
