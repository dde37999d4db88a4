// The access panel's serial port: opening, the per-turn poll, line framing, decoding the
// latest line into the status readings, and commands to the panel.
#include "System.h"

#include "AccessPanelProtocol.h"
#include "UnitPaths.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace
{

constexpr quint32 ReopenDelayMs = 2000;
constexpr int BufferLimit = 100; // a longer buffer loses its first DropBytes
constexpr int DropBytes = 50;

// Sets or clears one modem line; a pseudo-terminal that refuses it is logged and ignored.
bool setModemLine(int fd, int bit, bool on)
{
    int bits = 0;
    // TIOCMSET replaces the whole set of modem lines, so the current ones are read first and just
    // the one bit is changed.
    if (::ioctl(fd, TIOCMGET, &bits) != 0)
        return false;
    bits = on ? (bits | bit) : (bits & ~bit);
    return ::ioctl(fd, TIOCMSET, &bits) == 0;
}

// The first position of a letter, -1 when absent.
int find(const QByteArray &line, char letter)
{
    return int(line.indexOf(letter));
}

} // namespace

bool rts_enable(int fd, int on)
{
    return setModemLine(fd, TIOCM_RTS, on != 0);
}

bool dtr_enable(int fd, int on)
{
    return setModemLine(fd, TIOCM_DTR, on != 0);
}

// Reads decimal digits from position up to the first other character. The last byte of the line is
// never read, as framing leaves the newline there. In "@v12500c3\n" position 2 gives 12500; no
// digit at the position gives 0.
unsigned getNumber(const QByteArray &line, int position)
{
    if (position < 0)
        position = 0;
    quint64 value = 0;
    int i = position;
    while (i < line.size() - 1 && line[i] >= '0' && line[i] <= '9') {
        // The step is done in 64 bits and capped, so a run of digits too long for 32 bits stays at
        // 4294967295 instead of wrapping.
        value = qMin<quint64>(value * 10 + quint64(line[i] - '0'), 0xFFFFFFFFu);
        ++i;
    }
    return unsigned(value);
}

bool System::openAccessPanelPort()
{
    if (m_accessPanelPort >= 0) {
        ::close(m_accessPanelPort);
        m_accessPanelPort = -1;
    }
    // Set before the attempt, so a failed open also starts the reopen delay.
    m_accessPanelLastOpenAttempt = m_sliceTick;
    const QByteArray path =
        QFile::encodeName(UnitPaths::machinePath(QLatin1String(AccessPanelProtocol::PortPath)));
    const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        debug("*** failed to open Access Panel port.");
        return false;
    }
    struct termios settings;
    ::tcgetattr(fd, &settings);
    ::cfmakeraw(&settings);
    // Assigning the whole field drops parity, a second stop bit and flow control. It also clears
    // the speed bits, so the speed calls have to come after it.
    settings.c_cflag = CS8 | CREAD | CLOCAL;
    settings.c_iflag = IGNPAR;
    settings.c_oflag = 0;
    settings.c_lflag = 0;
    // Zero for both makes a read return at once with what has arrived, which ends the read loop in
    // checkAccessPanelPort.
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    ::cfsetispeed(&settings, B9600);
    ::cfsetospeed(&settings, B9600);
    ::tcflush(fd, TCIFLUSH);
    if (::tcsetattr(fd, TCSANOW, &settings) != 0)
        debug("Access Panel port settings refused (%d)", errno);
    if (!rts_enable(fd, 1) || !dtr_enable(fd, 1))
        debug("Access Panel port modem lines refused (%d), ignored", errno);
    m_accessPanelPort = fd;
    // Leftovers of the former connection go, so getLatestAccessPanelPort reports no line until the
    // new connection has delivered a complete one.
    m_accessPanelBuffer.clear();
    m_accessPanelLastLine.clear();
    debug("*** opened Access Panel port.");
    return true;
}

bool System::closeAccessPanelPort()
{
    if (m_accessPanelPort >= 0)
        ::close(m_accessPanelPort);
    m_accessPanelPort = -1;
    return true;
}

bool System::checkAccessPanelPort()
{
    if (m_accessPanelPort < 0) {
        // Unsigned 32-bit subtraction survives a wrap of the tick: from 4294967000 to 2000 gives
        // 2296, which is past the delay.
        if (quint32(m_sliceTick - m_accessPanelLastOpenAttempt) > ReopenDelayMs)
            openAccessPanelPort();
        if (m_accessPanelPort < 0)
            return false;
    }
    const char poll = AccessPanelProtocol::Poll;
    if (::write(m_accessPanelPort, &poll, 1) < 0 && errno == EIO) {
        // The other side of the line is gone; open it again after the delay.
        closeAccessPanelPort();
        m_accessPanelLastOpenAttempt = m_sliceTick;
        return false;
    }
    char byte;
    while (::read(m_accessPanelPort, &byte, 1) == 1)
        m_accessPanelBuffer.append(byte);
    frameAccessPanelBuffer();
    return true;
}

// Keeps just the newest complete line: from "xx@v1\n@v2\n@v" the xx is dropped, "@v1\n" is taken
// and then replaced by "@v2\n", and "@v" waits in the buffer for its rest.
void System::frameAccessPanelBuffer()
{
    bool tookLine = true;
    while (tookLine) {
        tookLine = false;
        if (m_accessPanelBuffer.size() > BufferLimit)
            m_accessPanelBuffer.remove(0, DropBytes);
        while (m_accessPanelBuffer.size() > 1 && m_accessPanelBuffer[0] != AccessPanelProtocol::LineStart)
            m_accessPanelBuffer.remove(0, 1);
        const int end = int(m_accessPanelBuffer.indexOf('\n'));
        if (m_accessPanelBuffer.isEmpty() || end < 0)
            break;
        m_accessPanelLastLine = m_accessPanelBuffer.left(end + 1);
        m_accessPanelBuffer.remove(0, end + 1);
        tookLine = true;
    }
}

void System::receiveAccessPanelBytes(const QByteArray &bytes)
{
    m_accessPanelBuffer.append(bytes);
    frameAccessPanelBuffer();
}

// Writes until all bytes are taken, since one write may accept only some. False can mean that a
// first part has already gone out.
bool System::sendAccessPanel(const QByteArray &bytes)
{
    if (m_accessPanelPort < 0)
        return false;
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n =
            ::write(m_accessPanelPort, bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        written += n;
    }
    ::fsync(m_accessPanelPort);
    return true;
}

// Readings are reset first, so without a line they hold -1 or 0. m_canPowerCycle is not reset and
// keeps its former value then.
bool System::getLatestAccessPanelPort()
{
    m_status.systemVoltage = -1.0f;
    m_status.systemCurrent = -1.0f;
    m_status.systemTemperature = -1.0f;
    m_status.apvcc = 0;
    m_status.flags = 0;
    m_status.accessPanelSeries = 0;
    m_status.accessPanelID = -1;
    const QByteArray &line = m_accessPanelLastLine;
    if (!line.startsWith(AccessPanelProtocol::LineStart)) {
        debug("getLatestAccessPanelPort : no current line!");
        return false;
    }
    // An absent letter reads from the line's start ("@"), that is 0.
    const auto field = [&line](char letter) { return getNumber(line, find(line, letter) + 1); };
    // Needed because field() gives 0 both for an absent letter and for a real zero. Letter case
    // matters: r and R are different fields.
    const auto present = [&line](char letter) { return find(line, letter) >= 0; };
    // v and c come in thousandths, t in tenths: v12500 gives 12.5, c1500 gives 1.5 (1.55 without
    // I), t253 gives 25.3.
    m_status.systemVoltage = float(field('v') / 1000.0);
    m_status.systemCurrent = float(field('c') / 1000.0);
    if (!present('I'))
        m_status.systemCurrent += 0.05f;
    m_status.systemTemperature = float(field('t') / 10.0);
    m_status.apvcc = quint16(field('r'));
    quint8 flags = 0;
    if (present('w') && field('w') != 0)
        flags |= 0x01;
    if (present('R') && field('R') != 0)
        flags |= 0x02;
    // P fills the upper four bits, capped at 15 so it cannot overflow them: w1, R1 and P3 give
    // 0x33.
    if (present('P'))
        flags |= quint8(qMin(field('P'), 15u) << 4);
    m_status.flags = flags;
    if (present('S'))
        m_status.accessPanelSeries = qint32(field('S'));
    if (present('I'))
        m_status.accessPanelID = qint32(field('I'));
    m_canPowerCycle = present('Z') || present('T');
    debug("sysVoltage=%f sysCurrent=%f sysTemp=%f sysAPVCC=%d sysFlags=%d series=%d id=%d",
          double(m_status.systemVoltage), double(m_status.systemCurrent), double(m_status.systemTemperature),
          int(m_status.apvcc), int(m_status.flags), int(m_status.accessPanelSeries),
          int(m_status.accessPanelID));
    return true;
}
