// lineresponder: arguments, the layer's set-up steps, commands and the poll.
#include "LineResponder.h"

#include "MODBUSServerProtocol.h"
#include "PubSubInterface.h"
#include "mb.h"

#include <cerrno>
#include <cstring>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace
{

// The layer's register callbacks are plain C functions with no object argument, so they find the
// process through this pointer. The last object constructed holds it.
LineResponder *s_current = nullptr;

ProcessProfile lineResponderProfile()
{
    ProcessProfile profile = ProcessProfile::forProgram(QStringLiteral("lineresponder"));
    profile.changeNice = false;
    profile.changeIOPriority = false;
    profile.waitMicroseconds = 0; // the layer's poll waits on the bus descriptor too
    profile.passSleepMs = 0;
    profile.pidCheck = ProcessProfile::PidQuit;
    return profile;
}

// The serial slave layer numbers parity its own way.
eMBParity modbusParity(int parity)
{
    // Any value other than None or Odd becomes even parity, which is also the default of m_parity.
    switch (parity) {
    case SerialParity::None:
        return MB_PAR_NONE;
    case SerialParity::Odd:
        return MB_PAR_ODD;
    default:
        return MB_PAR_EVEN;
    }
}

} // namespace

LineResponder::LineResponder(Clock &clock) : UnitProcess(lineResponderProfile(), clock)
{
    s_current = this;
}

LineResponder::~LineResponder()
{
    // The check keeps an older object from unhooking a newer one that has taken the pointer over.
    if (s_current == this)
        s_current = nullptr;
}

LineResponder *LineResponder::current()
{
    return s_current;
}

// The order matters: the port is given the serial log, and the rules are built on the map, so each
// must exist first. cleanUp() takes them down in reverse.
void LineResponder::prepare()
{
    m_serialLog.serialLogInit();
    m_port.reset(
        new SerialPort([this](const QByteArray &line) { log("%s", line.constData()); }, &m_serialLog));
    m_map.reset(
        new MODBUSMapSimple(QString(), [this](const QByteArray &line) { log("%s", line.constData()); }));
    m_rules.reset(new MODBUSRegisterRules(
        *m_map, [this](int reg, qint32 value) { publishWrite(reg, value); },
        [this](const QByteArray &line) { log("%s", line.constData()); },
        MODBUSRegisterRules::LogRegisterOnly));
}

// Returns true for every known letter, even when its value is unusable; the setting then keeps
// what it had. False means the letter itself is unknown here.
bool LineResponder::parseArgument(char letter, const QString &value)
{
    bool ok = false;
    const int number = value.toInt(&ok);
    switch (letter) {
    case 'b':
        if (ok)
            m_baudRate = number;
        return true;
    case 'p':
        if (SerialParity::fromText(value) >= 0)
            m_parity = SerialParity::fromText(value);
        return true;
    case 'm':
        if (value.startsWith(QLatin1Char('a')))
            m_framing = 1;
        else if (value.startsWith(QLatin1Char('b')))
            m_framing = 0;
        return true;
    case 'a':
        // Keeps the low byte, so 257 becomes 1.
        if (ok)
            m_slaveAddress = number & 0xFF;
        return true;
    case 's':
        // The text is parsed as a signed int, so an id word with the top bit set has to be given
        // as a negative number: -1 becomes 0xFFFFFFFF. Larger positive numbers do not parse and
        // are ignored.
        if (ok)
            m_slaveIdWord = quint32(number);
        return true;
    case 'd':
        if (ok)
            m_portNumber = number;
        return true;
    case 'e':
        if (ok)
            m_endianBits = number;
        return true;
    case '4':
        if (ok)
            m_rtsMode = number;
        return true;
    case 'M':
        if (ok)
            m_portType = number;
        return true;
    case 'C':
        if (!ok || number < 0)
            return true;
        // The argument closes a descriptor by number, such as one inherited from the parent.
        // Closing one the process itself uses would break it, so that is refused and logged.
        if (ownsDescriptor(number))
            log("argument C%d refused: descriptor %d belongs to the process", number, number);
        else
            ::close(number);
        return true;
    default:
        return false;
    }
}

// Records the failure but stops nothing: callers return or request the quit themselves, and
// cleanUp() turns the code into the exit code.
void LineResponder::fail(int code, const char *line)
{
    log("%s", line);
    m_failureCode = code;
}

bool LineResponder::openDevices()
{
    // A negative type means that none was given, so it follows the RTS mode: 1 when RTS is used,
    // otherwise 0.
    if (m_portType < 0)
        m_portType = m_rtsMode != 0 ? 1 : 0;
    log("mode %s, slaveAddress %d", m_framing == 1 ? "ASCII" : "RTU", m_slaveAddress);
    m_port->setPortNumber(m_portNumber);
    m_port->setPortType(m_portType);

    // Installed before eMBInit so that messages from opening the port reach the log as well.
    xMBPortSerialSetPortLogFunction(&portLogFunction);
    if (eMBInit(m_framing == 1 ? MB_ASCII : MB_RTU, UCHAR(m_slaveAddress), UCHAR(m_portNumber & 0xFF),
                ULONG(m_baudRate), modbusParity(m_parity)) != MB_ENOERR) {
        fail(ExitInitFailed, "ERROR Failed to initialize freemodbus");
        return false;
    }
    // Set as soon as the layer is open, so cleanUp() closes it even when a later step here fails.
    m_stackOpen = true;
    if (m_rtsMode != 0) {
        const int fd = xMBPortSerialGetHandle();
        serial_rs485 settings;
        std::memset(&settings, 0, sizeof(settings));
        if (ioctl(fd, TIOCGRS485, &settings) != 0)
            log("TIOCGRS485 refused (errno %d)", errno);
        std::memset(&settings, 0, sizeof(settings));
        // An all-zero structure has SER_RS485_ENABLED clear, which turns off the kernel's own
        // direction control before the layer is told how to drive RTS. A driver that refuses is
        // logged and the set-up goes on.
        if (ioctl(fd, TIOCSRS485, &settings) != 0)
            log("TIOCSRS485 refused (errno %d)", errno);
        log("RTS mode %d", m_rtsMode);
        if (m_rtsMode == 1)
            xMBPortSerialSetRTSFlags(0, 1);
        else if (m_rtsMode == 2)
            xMBPortSerialSetRTSFlags(1, 0);
        else
            xMBPortSerialSetRTSFlags(1, 1);
    }
    // The id word is split from the low end: 0x04030201 gives slave id 0x01 and the extra bytes
    // 0x02, 0x03, 0x04.
    const UCHAR extra[3] = {UCHAR(m_slaveIdWord >> 8), UCHAR(m_slaveIdWord >> 16),
                            UCHAR(m_slaveIdWord >> 24)};
    if (eMBSetSlaveID(UCHAR(m_slaveIdWord & 0xFF), 1, extra, 3) != MB_ENOERR) {
        fail(ExitSlaveIdRefused, "ERROR Failed to set our slave id");
        return false;
    }
    // Each bit picks one order, and a set bit means little endian. With 5, 16-bit and float values
    // are little endian and 32-bit integers big endian. This is done before eMBEnable, so the
    // first request already sees the right order.
    m_map->_endianMode = (m_endianBits & 4) ? MODBUSMapSimple::LittleEndian : MODBUSMapSimple::BigEndian;
    m_map->_endianModeInt32 = (m_endianBits & 2) ? MODBUSMapSimple::LittleEndian : MODBUSMapSimple::BigEndian;
    m_map->_endianModeFloat32 =
        (m_endianBits & 1) ? MODBUSMapSimple::LittleEndian : MODBUSMapSimple::BigEndian;
    // The process does not wait by itself (waitMicroseconds is 0); eMBPoll does. Without these
    // descriptors a message or signal would not end that wait.
    if (pubSubInterface())
        eMBPollAddExtraFD(pubSubInterface()->fd());
    if (signalFD() >= 0)
        eMBPollAddExtraFD(signalFD());
    if (eMBEnable() != MB_ENOERR) {
        fail(ExitEnableFailed, "ERROR Failed to enable stack");
        return false;
    }
    return true;
}

void LineResponder::publishWrite(int reg, qint32 value)
{
    Message record;
    // The format "ii" expects two 32-bit integers, hence the cast of reg. A record that cannot be
    // built is not sent.
    if (record.construct(MODBUSWriteCommand, "ii", qint32(reg), value))
        sendTokenMessage(QString::fromLatin1(MODBUSWriteToken), record);
}

void LineResponder::sendPendingOutput()
{
    m_serialLog.sendSerialLogEntries(
        m_portNumber, clock().secondsSinceEpoch(), [this](const Message &record) { sendMessage(record); },
        [this](const QByteArray &line) { log("%s", line.constData()); });
}

void LineResponder::runOwnWork()
{
    // After a failure the layer is not polled again while the process shuts down, which also keeps
    // the first failure code from being overwritten.
    if (m_failureCode != 0)
        return;
    if (eMBPoll() != MB_ENOERR) {
        fail(ExitPollFailed, "ERROR eMBPoll failed");
        requestQuit();
    }
}

void LineResponder::closeDevicesOnQuit()
{
    // Disables the layer on an orderly quit; eMBClose follows in cleanUp(). After an earlier
    // failure the step is skipped, so its exit code stands.
    if (m_failureCode != 0 || !m_stackOpen)
        return;
    if (eMBDisable() != MB_ENOERR)
        fail(ExitDisableFailed, "ERROR Failed to disable stack");
}

void LineResponder::handleSerialLogReference(const Message &message)
{
    if (qstrcmp(message.formatString(), "c") != 0)
        return;
    const int value = message.parameterAsInt8(0);
    log("port %d refs %d", m_portNumber, value);
    // Positive adds a reference and zero releases one. A negative value carries a count as its
    // complement: -1 resets to 0, -4 to 3.
    if (value > 0)
        m_serialLog.serialLogAddReference();
    else if (value == 0)
        m_serialLog.serialLogReleaseReference();
    else
        m_serialLog.serialLogResetReferenceCounts(~value);
}

bool LineResponder::processMessage(Message &message)
{
    if (message.command() == ExtProcProtocol::CommandSerialLogReference) {
        handleSerialLogReference(message);
        return true;
    }
    // The map is null before prepare() and after cleanUp(), so messages then go straight to the
    // base class. Otherwise the base sees just what the MODBUS handler did not take.
    if (m_map && MODBUSServerProtocol::handle(message, *m_map))
        return true;
    return UnitProcess::processMessage(message);
}

// The layer is closed first because its callbacks use the rules, and the log function is removed
// after that so closing can still log. The rules go before their map, and the port before the
// serial log it points to.
void LineResponder::cleanUp()
{
    if (m_stackOpen) {
        eMBClose();
        m_stackOpen = false;
    }
    xMBPortSerialSetPortLogFunction(nullptr);
    m_rules.reset();
    m_map.reset();
    m_port.reset();
    m_serialLog.serialLogCleanup();
    if (m_failureCode != 0)
        setExitCode(m_failureCode);
}

// The layer's register callbacks: the shared rules, with the layer's error numbers.
namespace
{

eMBErrorCode layerError(MODBUSError error)
{
    // Anything but success and MB_Invalid becomes MB_ENOREG, which the layer reports to the master
    // as an illegal data address.
    switch (error) {
    case MB_NoError:
        return MB_ENOERR;
    case MB_Invalid:
        return MB_EINVAL;
    default:
        return MB_ENOREG;
    }
}

} // namespace

extern "C" eMBErrorCode eMBRegInputCB(UCHAR *pucRegBuffer, USHORT usAddress, USHORT usNRegs)
{
    LineResponder *responder = LineResponder::current();
    if (!responder)
        return MB_ENOREG;
    return layerError(responder->rules().callbackInputRegisters(pucRegBuffer, usAddress, usNRegs));
}

extern "C" eMBErrorCode eMBRegHoldingCB(UCHAR *pucRegBuffer, USHORT usAddress, USHORT usNRegs,
                                        eMBRegisterMode eMode)
{
    LineResponder *responder = LineResponder::current();
    if (!responder)
        return MB_ENOREG;
    // One callback serves both directions. Everything that is not MB_REG_READ is treated as a
    // write, and the rules then pass written values on through publishWrite().
    return layerError(responder->rules().callbackHoldingRegisters(pucRegBuffer, usAddress, usNRegs,
                                                                  eMode == MB_REG_READ ? MB_Read : MB_Write));
}

extern "C" eMBErrorCode eMBRegCoilsCB(UCHAR *, USHORT, USHORT, eMBRegisterMode)
{
    // Coils are refused, as are discrete inputs below, but the layer calls both functions by name,
    // so they must be defined.
    return MB_ENOREG;
}

extern "C" eMBErrorCode eMBRegDiscreteCB(UCHAR *, USHORT, USHORT)
{
    return MB_ENOREG;
}
