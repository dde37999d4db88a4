// Serial port opening, line settings, modem-control lines, RS-485 and the MODBUS CRC.
#include "SerialPort.h"

#include "SerialLog.h"
#include "UnitPaths.h"

#include <QFileInfo>

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace
{

// Opens a serial device, sets its line to raw mode and drives its modem-control lines, reporting
// progress and failures through the debug callback. The sign of the port number picks the device
// family. openPort has to come before the calls that act on the descriptor, and saveCommSettings
// before setCommSettings if the earlier settings are to be restored. The checksum at the end is
// independent of the port and uses a table built at compile time.
const char *parityText(int parity)
{
    switch (parity) {
    case SerialParity::None:
        return "none";
    case SerialParity::Even:
        return "even";
    default:
        return "odd";
    }
}

} // namespace

// Only the first letter counts and it must be lower case: "even" and "e" match, while "Even" and
// an empty text give -1.
int SerialParity::fromText(const QString &value)
{
    if (value.startsWith(QLatin1Char('e')))
        return Even;
    if (value.startsWith(QLatin1Char('o')))
        return Odd;
    if (value.startsWith(QLatin1Char('n')))
        return None;
    return -1;
}

SerialPort::SerialPort(std::function<void(const QByteArray &)> debugLine, SerialLog *serialLog)
    : m_debugLine(std::move(debugLine)), m_serialLog(serialLog)
{
}

// Closing does not put saved line settings back; restoreCommSettings has to be called before this.
SerialPort::~SerialPort()
{
    closePort();
}

void SerialPort::log(const QString &text)
{
    if (m_debugLine)
        m_debugLine(text.toLatin1());
}

// Negative numbers mean USB adapters, and the bitwise complement gives their index: -1 is ttyUSB0,
// -2 is ttyUSB1. This leaves 0 free for ttySP0.
QString SerialPort::deviceName(int portNumber)
{
    if (portNumber < 0)
        return QStringLiteral("/dev/ttyUSB%1").arg(~portNumber);
    return QStringLiteral("/dev/ttySP%1").arg(portNumber);
}

QString SerialPort::displayName() const
{
    return deviceName(m_portNumber);
}

// USB ports have no type to switch and return at once. Port 1 as RS-485 writes "M11", port 0 as
// RS-232 writes "M00". A failure is only logged, so openPort carries on.
void SerialPort::setPortType(int portType)
{
    if (m_portNumber < 0)
        return;
    log(QStringLiteral("Setting port type for /dev/ttySP%1 to %2")
            .arg(m_portNumber)
            .arg(portType != 0 ? QStringLiteral("RS485/422") : QStringLiteral("RS232")));
    const QString folder = QFileInfo::exists(UnitPaths::machinePath(QStringLiteral("/dev/scada_ctl")))
                               ? QStringLiteral("/dev")
                               : QStringLiteral("/root");
    const QByteArray path = UnitPaths::machinePath(folder + QStringLiteral("/scada_debug")).toLocal8Bit();
    // The line "M<port><type>" goes straight to the driver's debug device: no shell.
    const QByteArray line = QStringLiteral("M%1%2\n").arg(m_portNumber).arg(portType != 0 ? 1 : 0).toLatin1();
    // The +1 here is paired with the -1 at the end, also when the open fails. A return added in
    // between would leave the counter raised.
    if (m_adjustIgnoreCounter)
        m_adjustIgnoreCounter(+1);
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd < 0) {
        log(QStringLiteral("port type not set: cannot open %1 (%2)")
                .arg(QString::fromLocal8Bit(path), QString::fromLocal8Bit(strerror(errno))));
    } else {
        if (::write(fd, line.constData(), size_t(line.size())) != line.size())
            log(QStringLiteral("port type not set: write failed (%1)")
                    .arg(QString::fromLocal8Bit(strerror(errno))));
        ::close(fd);
    }
    if (m_adjustIgnoreCounter)
        m_adjustIgnoreCounter(-1);
}

// An earlier descriptor is closed before the new open, so calling this again does not leak it, but
// saved settings are lost. Line settings are not touched here; setCommSettings has to follow.
bool SerialPort::openPort()
{
    setPortType(m_portType);
    if (m_portNumber < 0)
        log(QStringLiteral("Opening port /dev/ttyUSB%1").arg(~m_portNumber));
    else
        log(QStringLiteral("Opening port /dev/ttySP%1").arg(m_portNumber));
    closePort();
    const QByteArray path = UnitPaths::machinePath(deviceName(m_portNumber)).toLocal8Bit();
    // Opened without waiting for a carrier; blocking reads come back with the raw settings.
    m_fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    // With the flag cleared, a write waits for room in the output buffer instead of failing with
    // EAGAIN.
    if (m_fd >= 0) {
        const int flags = fcntl(m_fd, F_GETFL);
        if (flags >= 0)
            fcntl(m_fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    return m_fd >= 0;
}

// May be called repeatedly. The saved settings belong to the closed descriptor, so m_saved is
// dropped to keep them from being applied to another device.
void SerialPort::closePort()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_saved = false;
}

// A failed read also invalidates an earlier save, so restoreCommSettings then refuses.
bool SerialPort::saveCommSettings()
{
    m_saved = m_fd >= 0 && tcgetattr(m_fd, &m_saveTio) == 0;
    return m_saved;
}

// TCSANOW applies the settings at once, without waiting for output still in the buffer.
bool SerialPort::restoreCommSettings()
{
    return m_fd >= 0 && m_saved && tcsetattr(m_fd, TCSANOW, &m_saveTio) == 0;
}

// Unknown baud, parity and stop-bit values fall back to defaults instead of being refused. The
// return value is 1 in each case; the outcome of tcsetattr appears only in the debug line.
int SerialPort::setCommSettings(int baudRate, int parity, int dataBits, int stopBits)
{
    const QString portText = m_portNumber < 0 ? QStringLiteral("port /dev/ttyUSB%1").arg(~m_portNumber)
                                              : QStringLiteral("port /dev/ttySP%1").arg(m_portNumber);
    log(QStringLiteral("%1, baud %2, parity %3, db %4, sb %5")
            .arg(portText)
            .arg(baudRate)
            .arg(QLatin1String(parityText(parity)))
            .arg(dataBits)
            .arg(stopBits));

    termios tio;
    // The settings are built from zero, not read from the port, so no flag of an earlier user
    // survives.
    memset(&tio, 0, sizeof(tio));
    speed_t speed;
    switch (baudRate) {
    case 300:
        speed = B300;
        break;
    case 9600:
        speed = B9600;
        break;
    case 19200:
        speed = B19200;
        break;
    case 38400:
        speed = B38400;
        break;
    case 57600:
        speed = B57600;
        break;
    case 115200:
        speed = B115200;
        break;
    case 230400:
        speed = B230400;
        break;
    case 921600:
        speed = B921600;
        break;
    default:
        log(QStringLiteral("INVALID BAUD RATE %1, DEFAULTING TO 38400").arg(baudRate));
        speed = B38400;
        // The variable is corrected too, so the stored rate and the traffic log show what was set:
        // 4800 becomes 38400.
        baudRate = 38400;
        break;
    }
    // CREAD enables the receiver; CLOCAL ignores the modem status lines, so a missing carrier does
    // not block or hang up the port.
    tio.c_cflag = CREAD | CLOCAL;
    cfsetispeed(&tio, speed);
    cfsetospeed(&tio, speed);

    switch (dataBits) {
    case 7:
        tio.c_cflag |= CS7;
        break;
    case 6:
        tio.c_cflag |= CS6;
        break;
    case 5:
        tio.c_cflag |= CS5;
        break;
    default:
        tio.c_cflag |= CS8;
        break;
    }

    // INPCK stays clear, so received bytes are not checked for parity; PARENB below still makes
    // the port send a parity bit.
    tio.c_iflag = IGNPAR;
    switch (parity) {
    case 0:
        break;
    case 1:
        tio.c_cflag |= PARENB;
        break;
    case 2:
        // PARODD only selects the kind of parity and needs PARENB beside it; PARENB alone means
        // even.
        tio.c_cflag |= PARENB | PARODD;
        break;
    default:
        log(QStringLiteral("BAD PARITY VALUE, DEFAULTING TO NONE"));
        parity = 0;
        break;
    }

    switch (stopBits) {
    case 1:
        break;
    case 2:
        tio.c_cflag |= CSTOPB;
        break;
    default:
        log(QStringLiteral("BAD STOP BITS VALUE, DEFAULTING TO 1"));
        stopBits = 1;
        break;
    }

    // Raw: no output processing, no line discipline; reads return what is there.
    tio.c_oflag = 0;
    tio.c_lflag = 0;
    // With both values zero, a read returns 0 at once when nothing is waiting, so a caller has to
    // wait for input by other means.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;

    int result = -1;
    if (m_fd >= 0) {
        // Bytes received under the old settings are dropped, so they are not taken for input at
        // the new speed.
        tcflush(m_fd, TCIFLUSH);
        result = tcsetattr(m_fd, TCSANOW, &tio);
    }
    // These hold the values after any fallback, and they are stored even when no port is open.
    m_currentBaudRate = baudRate;
    m_currentParity = parity;
    m_currentStopBits = stopBits;
    log(QStringLiteral("set comm settings returned %1").arg(result));

    // Unlike the first debug line, this entry is built after the fallbacks: a request for 4800
    // baud is logged there as 4800 and here as 38400.
    if (m_serialLog) {
        const QByteArray text = QStringLiteral("%1, baud %2, parity %3, db %4, sb %5")
                                    .arg(portText)
                                    .arg(baudRate)
                                    .arg(QLatin1String(parityText(parity)))
                                    .arg(dataBits)
                                    .arg(stopBits)
                                    .toLatin1();
        m_serialLog->log(LogTypeChangePortSettings, LogProtocolPortSettings, text.constData(),
                         int(text.size()));
    }
    return 1;
}

// Reads all lines, changes the bits in line and writes the whole set back, so the other outputs
// keep their state. False means that nothing was changed.
bool SerialPort::setModemLine(int line, int on, const char *name)
{
    int status = 0;
    if (m_fd < 0 || ioctl(m_fd, TIOCMGET, &status) != 0) {
        // With no descriptor the ioctl never ran and errno would be stale, so EBADF is reported
        // instead.
        log(QStringLiteral("%1 %2 not set: the port has no modem-control lines (%3)")
                .arg(QLatin1String(name), on ? QStringLiteral("on") : QStringLiteral("off"),
                     QString::fromLocal8Bit(strerror(m_fd < 0 ? EBADF : errno))));
        return false;
    }
    if (on)
        status |= line;
    else
        status &= ~line;
    if (ioctl(m_fd, TIOCMSET, &status) != 0) {
        log(QStringLiteral("%1 %2 not set (%3)")
                .arg(QLatin1String(name), on ? QStringLiteral("on") : QStringLiteral("off"),
                     QString::fromLocal8Bit(strerror(errno))));
        return false;
    }
    return true;
}

// Kernel switching is turned off so that it does not compete with callers that drive RTS
// themselves. rs485Mode is only logged here, and a false result need not stop the caller.
bool SerialPort::disableKernelRS485(int rs485Mode)
{
    serial_rs485 config;
    memset(&config, 0, sizeof(config));
    bool ok = true;
    // The values read are thrown away; the call serves to find out whether the driver knows RS-485
    // settings, and the write is skipped if it fails.
    if (m_fd < 0 || ioctl(m_fd, TIOCGRS485, &config) != 0) {
        log(QStringLiteral("RS-485 settings not read (%1), port carries on")
                .arg(QString::fromLocal8Bit(strerror(m_fd < 0 ? EBADF : errno))));
        ok = false;
    }
    // Everything off: the kernel switches no direction of its own.
    memset(&config, 0, sizeof(config));
    if (ok && ioctl(m_fd, TIOCSRS485, &config) != 0) {
        log(QStringLiteral("RS-485 settings not written (%1), port carries on")
                .arg(QString::fromLocal8Bit(strerror(errno))));
        ok = false;
    }
    log(QStringLiteral("RTS mode %1").arg(rs485Mode));
    return ok;
}

namespace
{

// The MODBUS CRC tables as the serial-line standard lays them out: for each index the
// byte that goes to the running CRC's high and low halves.
struct CRCTables {
    // Holds the low byte of each table value; CRC16 combines it with the old high half to form the
    // new low half.
    std::array<unsigned char, 256> hi{};
    // Holds the high byte, which becomes the new high half unchanged.
    std::array<unsigned char, 256> lo{};
};

// Each index is shifted right eight times, with 0xA001, the bit-reversed form of polynomial
// 0x8005, applied whenever a 1 falls out. Index 1 ends as 0xC0C1, so hi[1] is 0xC1 and lo[1] is
// 0xC0.
constexpr CRCTables makeCRCTables()
{
    CRCTables tables;
    for (int i = 0; i < 256; ++i) {
        unsigned int crc = unsigned(i);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? (crc >> 1) ^ 0xA001u : crc >> 1;
        tables.hi[size_t(i)] = static_cast<unsigned char>(crc & 0xFF);
        tables.lo[size_t(i)] = static_cast<unsigned char>(crc >> 8);
    }
    return tables;
}

constexpr CRCTables crcTables = makeCRCTables();

} // namespace

// Starts from 0xFFFF, which is also the result for length 0. The single byte 0x01 gives index
// 0xFE, table bytes 0x81 and 0x80, and so 0x807E. Sent low byte first, as 7E 80, the checksum
// brings a run over the whole frame to 0, which holds for any good frame.
quint16 CRC16(const unsigned char *puchMsg, quint16 usDataLen)
{
    unsigned char uchCRCHi = 0xFF;
    unsigned char uchCRCLo = 0xFF;
    while (usDataLen--) {
        // One step handles a whole byte, equal to (crc >> 8) ^ table[(crc ^ byte) & 0xFF]. The low
        // half must be computed before the high half is overwritten, because it needs the old one.
        const unsigned int index = uchCRCLo ^ *puchMsg++;
        uchCRCLo = static_cast<unsigned char>(uchCRCHi ^ crcTables.hi[index]);
        uchCRCHi = crcTables.lo[index];
    }
    return quint16((uchCRCHi << 8) | uchCRCLo);
}
