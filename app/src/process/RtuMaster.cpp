// MODBUS RTU master requests: frames, line direction, answers, CRC verdicts, byte order.
#include "RtuMaster.h"

#include "SerialLog.h"
#include "SerialUnitProcess.h"

#include <cerrno>
#include <sched.h>
#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

namespace
{

// Silence before every request (the inter-frame gap).
constexpr int InterFrameGapUs = 1250;
// One quiet wait while an answer is read.
constexpr int QuietWaitUs = 5000;
// The RD-1's quiet wait.
constexpr int RD1QuietWaitUs = 25000;
// Quiet waits before an answer's first byte counts as no answer (about half a second).
constexpr int FirstByteWaits = 101;
// The idle count is tested before each wait, so 20 allows 19 waits of 25 ms, about 475 ms, close
// to the 500 ms of the other limit.
constexpr int RD1FirstByteWaits = 20;
// The sensor hub's whole answer time and longest answer.
constexpr int TarvixAnswerLimitMs = 5000;
// Compared with the count of all bytes kept or dropped for space, not with what fitted the buffer.
constexpr int TarvixLongestAnswer = 250;
// Bits of one character on the line: start, eight data, parity or a second stop, stop.
constexpr int BitsPerCharacter = 11;
// Rate assumed when the port reports none.
constexpr int FallbackBaudRate = 9600;

// Selects the pauses after writing; only the Tarvix and ZirUdu branches of sendFrame() look at it.
enum RequestKind { KindRead, KindWrite, KindMultiWrite };

// Covers everything already in the frame, so it has to be the last append. The low byte goes
// first, unlike the register words.
void appendCrc(QByteArray &frame)
{
    const quint16 crc =
        CRC16(reinterpret_cast<const unsigned char *>(frame.constData()), quint16(frame.size()));
    frame.append(char(crc & 0xFF));
    frame.append(char(crc >> 8));
}

// High byte first: 40001 is 0x9C41 and goes out as 9C 41. Bits above the lowest 16 are dropped.
void appendWord(QByteArray &frame, int value)
{
    frame.append(char((value >> 8) & 0xFF));
    frame.append(char(value & 0xFF));
}

void sleepMicroseconds(int microseconds)
{
    // A negative count would turn into a huge unsigned pause, so it is skipped along with zero.
    if (microseconds > 0)
        usleep(useconds_t(microseconds));
}

// Milliseconds the line takes to carry that many characters, rounded up.
qint64 lineTimeMs(int characters, int baudRate)
{
    // A rate of zero or less would break the division below. For example, 8 characters at 9600
    // baud take 88000 / 9600 = 9.17 ms, which rounds up to 10.
    const qint64 rate = baudRate > 0 ? baudRate : FallbackBaudRate;
    return (qint64(characters) * BitsPerCharacter * 1000 + rate - 1) / rate;
}

} // namespace

RtuPolicy RtuPolicy::forVariant(Variant variant)
{
    RtuPolicy policy;
    policy.variant = variant;
    switch (variant) {
    case LinePoller:
        policy.masterProtocol = LogProtocolMODBUS_RTU_Master;
        policy.slaveProtocol = LogProtocolMODBUS_RTU_Slave;
        break;
    case Tarvix:
        policy.masterProtocol = LogProtocolTarvix_Master;
        policy.slaveProtocol = LogProtocolTarvix_Slave;
        break;
    case ZirUdu:
        policy.masterProtocol = LogProtocolZirUdu_Master;
        policy.slaveProtocol = LogProtocolZirUdu_Slave;
        break;
    case MorningstarRD1:
        policy.masterProtocol = LogProtocolMorningStarRD1_Master;
        policy.slaveProtocol = LogProtocolMorningStarRD1_Slave;
        break;
    }
    return policy;
}

// Gives eight bytes: address, function, start and count as words, then the CRC. Two registers from
// 0 of slave 1 with function 3 start 01 03 00 00 00 02.
QByteArray rtuReadRequest(int slaveAddress, int functionCode, int startRegister, int registerCount)
{
    QByteArray frame;
    frame.append(char(slaveAddress & 0xFF));
    frame.append(char(functionCode & 0xFF));
    appendWord(frame, startRegister);
    appendWord(frame, registerCount);
    appendCrc(frame);
    return frame;
}

QByteArray rtuWriteRequest(int slaveAddress, int reg, quint16 value)
{
    QByteArray frame;
    frame.append(char(slaveAddress & 0xFF));
    frame.append(char(6));
    appendWord(frame, reg);
    appendWord(frame, value);
    appendCrc(frame);
    return frame;
}

QByteArray rtuMultiWriteRequest(int slaveAddress, int startRegister, int registerCount,
                                const unsigned char *values)
{
    // An empty result means refused. It can't be mistaken for a frame, since even a count of zero
    // yields nine bytes.
    if (registerCount < 0 || registerCount > RtuMaxWriteRegisters || (registerCount > 0 && !values))
        return QByteArray();
    QByteArray frame;
    frame.append(char(slaveAddress & 0xFF));
    frame.append(char(16));
    appendWord(frame, startRegister);
    appendWord(frame, registerCount);
    frame.append(char((registerCount * 2) & 0xFF));
    // The values are copied as they stand, so the caller must supply registerCount * 2 bytes
    // already in line order.
    frame.append(reinterpret_cast<const char *>(values), registerCount * 2);
    appendCrc(frame);
    return frame;
}

QByteArray rtuHex(const unsigned char *bytes, int length)
{
    return QByteArray(reinterpret_cast<const char *>(bytes), qMax(0, length)).toHex();
}

// Tries the CRC in the last two bytes first, then one byte earlier in case a stray byte trails the
// frame. For an 8-byte frame received as 9 bytes, the second try compares bytes 6 and 7 with the
// CRC of the first six and reports "CRC OK(B)". The good pointer may be null.
QByteArray rtuCrcVerdict(const unsigned char *message, int length, bool *good)
{
    bool ok = false;
    // Shorter input has no room for one byte of content and a CRC; it falls through to "CRC
    // ERROR".
    if (length >= 3) {
        const quint16 last = quint16(message[length - 2] | (message[length - 1] << 8));
        if (last == CRC16(message, quint16(length - 2))) {
            if (good)
                *good = true;
            return QByteArrayLiteral("CRC OK");
        }
        if (length >= 4) {
            const quint16 before = quint16(message[length - 3] | (message[length - 2] << 8));
            ok = before == CRC16(message, quint16(length - 3));
        }
    }
    if (good)
        *good = ok;
    return ok ? QByteArrayLiteral("CRC OK(B)") : QByteArrayLiteral("CRC ERROR");
}

void copy16(unsigned char *destination, const unsigned char *source)
{
    // Saved before the first write, so source and destination may be the same two bytes.
    const unsigned char high = source[0];
    destination[0] = source[1];
    destination[1] = high;
}

RtuMaster::RtuMaster(SerialUnitProcess &process, const RtuPolicy &policy)
    : m_process(process), m_policy(policy)
{
}

int RtuMaster::send_request(int slaveAddress, int functionCode, int startRegister, int registerCount)
{
    return sendFrame(rtuReadRequest(slaveAddress, functionCode, startRegister, registerCount), "Sent",
                     KindRead);
}

int RtuMaster::send_write_request(int slaveAddress, int reg, quint16 value)
{
    return sendFrame(rtuWriteRequest(slaveAddress, reg, value), "SentWrite", KindWrite);
}

int RtuMaster::send_multi_write_request(int slaveAddress, int startRegister, int registerCount,
                                        const unsigned char *values)
{
    const QByteArray frame = rtuMultiWriteRequest(slaveAddress, startRegister, registerCount, values);
    // A refused frame returns 0 here before anything touches the line.
    if (frame.isEmpty()) {
        m_process.log("multiple write of %d registers refused (at most %d)", registerCount,
                      RtuMaxWriteRegisters);
        return 0;
    }
    return sendFrame(frame, "SentMultiWrite", KindMultiWrite);
}

// Modes 1 and 2 drive RTS to opposite levels for sending; with any other mode the line is left
// alone. directionReceive() is the exact mirror and must stay so.
void RtuMaster::directionTransmit()
{
    const int mode = m_process.rs485Mode();
    if (mode == 1)
        m_process.port().rts_enable(0);
    else if (mode == 2)
        m_process.port().rts_enable(1);
}

void RtuMaster::directionReceive()
{
    const int mode = m_process.rs485Mode();
    if (mode == 1)
        m_process.port().rts_enable(1);
    else if (mode == 2)
        m_process.port().rts_enable(0);
}

// Has to run before the request is written; discarding input later could throw away the start of
// the answer.
void RtuMaster::flushInput(int fd)
{
    // Echo still owed by an earlier request (a dead line returns none) went with the
    // discarded input: only this request's echo is owed from here on.
    tcflush(fd, TCIFLUSH);
    m_pending = 0;
}

// Upper limit for one answer. With the LinePoller limits of 101 and 3 waits of 5 ms, the quiet
// part is 104 * 5 = 520 ms, and the line time of the owed echo and a longest frame is added. A
// slower port therefore gets a longer limit.
qint64 RtuMaster::answerDeadlineMs(int limitBefore, int limitAfter, int waitUs) const
{
    if (m_policy.variant == RtuPolicy::Tarvix)
        return TarvixAnswerLimitMs;
    // The quiet time before the first byte and after the last, and the line time of the
    // echo owed and of the longest frame.
    return qint64(limitBefore + limitAfter) * waitUs / 1000 +
           lineTimeMs(m_pending + RtuMaxFrame, m_process.port().currentBaudRate());
}

// Sends one frame in fixed stages: gap, preparation by variant, write and drain, log, then
// turnaround. Echo that the port will return is added to m_pending, which read_response() later
// counts down, so the two methods must agree on which variants echo.
int RtuMaster::sendFrame(const QByteArray &frame, const char *label, int kind)
{
    const int fd = m_process.port().fd();
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(frame.constData());
    const int length = int(frame.size());
    const RtuPolicy::Variant variant = m_policy.variant;

    // Before writing.
    sleepMicroseconds(InterFrameGapUs);
    switch (variant) {
    case RtuPolicy::LinePoller:
        flushInput(fd);
        directionTransmit();
        parse_message(label, bytes, length);
        sched_yield();
        break;
    case RtuPolicy::Tarvix:
        flushInput(fd);
        sched_yield();
        directionTransmit();
        sleepMicroseconds(100);
        parse_message(label, bytes, length);
        break;
    case RtuPolicy::ZirUdu:
        flushInput(fd);
        directionTransmit();
        sched_yield();
        parse_message(label, bytes, length);
        break;
    case RtuPolicy::MorningstarRD1:
        sched_yield();
        m_process.log("fd %d, sa %d, fc %d, sr %d, rc %d crc %d", fd, bytes[0], bytes[1],
                      (bytes[2] << 8) | bytes[3], (bytes[4] << 8) | bytes[5],
                      int(CRC16(bytes, quint16(length - 2))));
        break;
    }

    // The whole frame, drained before the direction may turn around.
    int written = 0;
    // A write may take only part of the frame, so the loop goes on from the first unsent byte. An
    // interrupted call is repeated; another error or a count of zero ends the loop.
    while (written < length) {
        const ssize_t count = ::write(fd, bytes + written, size_t(length - written));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        written += int(count);
    }
    // Waits until the bytes have left the port. Switching to receive while some are still queued
    // would cut off the end of the frame.
    tcdrain(fd);
    m_process.portLog(LogTypeWrite, m_policy.masterProtocol, bytes, length);

    // After writing.
    switch (variant) {
    case RtuPolicy::LinePoller:
        sleepMicroseconds(150);
        directionReceive();
        // On this port type the sent bytes come back as input, so as many have to be skipped
        // before the answer.
        if (m_process.port().portType() == 1)
            m_pending += length;
        break;
    case RtuPolicy::Tarvix: {
        const int baud = m_process.port().currentBaudRate();
        // The slower the line, the longer the driver is held on after the drain; rates other than
        // the two named share the shortest pause.
        int wait = baud == 9600 ? 8100 : baud == 19200 ? 4000 : 2500;
        if (kind == KindMultiWrite) {
            // Kept between 1 and 96, so a reported rate of 0 can't divide by zero. At 9600 baud, a
            // write of 10 registers is 29 bytes and adds (2900000 - 800000) / 96 = 21875 us; a
            // frame of 8 bytes or fewer would add nothing.
            const int divisor = qMax(1, qMin(96, baud / 100));
            const int extra = qMax(0, (length * 100000 - 800000) / divisor);
            m_process.log("extraTime: %d us", extra);
            wait += extra;
        }
        sleepMicroseconds(wait);
        directionReceive();
        m_pending += length;
        break;
    }
    case RtuPolicy::ZirUdu:
        // The hold time grows with the frame only for multiple writes: two registers make 13 bytes
        // and give 575 * 13 + 4000 = 11475 us.
        sleepMicroseconds(kind == KindRead ? 4500 : kind == KindWrite ? 6300 : 575 * length + 4000);
        directionReceive();
        sleepMicroseconds(kind == KindRead ? 5000 : 50000);
        m_pending += length;
        break;
    case RtuPolicy::MorningstarRD1:
        sleepMicroseconds(4500);
        // Sets RTS directly, whatever the RS-485 mode says.
        m_process.port().rts_enable(1);
        sleepMicroseconds(5000);
        break;
    }
    return 1;
}

// True when input is ready within the time; a time-out, a failed select and a closed port all give
// false.
bool RtuMaster::wait_for_comms(int timeoutMicroseconds)
{
    const int fd = m_process.port().fd();
    if (fd < 0)
        return false;
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(fd, &readable);
    // The seconds field stays 0, so the time is given wholly in microseconds; read_response()
    // passes 5000 or 25000.
    timeval timeout{0, timeoutMicroseconds};
    return select(fd + 1, &readable, nullptr, nullptr, &timeout) > 0;
}

// 1 means a byte was stored, 0 that nothing is there now, -1 that the port failed. An interrupted
// read counts as nothing there, so the caller just tries again.
int RtuMaster::readByte(unsigned char *byte)
{
    const ssize_t count = ::read(m_process.port().fd(), byte, 1);
    if (count == 1)
        return 1;
    if (count < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
        return -1;
    return 0;
}

// Reads byte by byte until the line has been quiet long enough, then judges the CRC. The buffer
// must hold RtuMaxFrame bytes. msgLength can be above zero on a false result, since a damaged
// answer is still handed back.
bool RtuMaster::read_response(unsigned char *message, int &msgLength, int retryAllowance)
{
    const RtuPolicy::Variant variant = m_policy.variant;
    // Quiet waits that end an answer before and after its first byte, and their length.
    int limitBefore = FirstByteWaits;
    // Counts empty reads in a row after data has arrived: two waits of 5 ms follow, and the third
    // empty read ends the answer.
    int limitAfter = 3;
    int waitUs = QuietWaitUs;
    switch (variant) {
    case RtuPolicy::LinePoller:
        break;
    case RtuPolicy::Tarvix:
        // With an allowance of 0 this gives 201, so 200 waits of 5 ms, or one second, for the
        // first byte. After data it is 6, so five waits or 25 ms.
        limitBefore = retryAllowance + 200 + 1;
        limitAfter = retryAllowance + 5 + 1;
        break;
    case RtuPolicy::ZirUdu:
        limitAfter = 2;
        break;
    case RtuPolicy::MorningstarRD1:
        limitBefore = RD1FirstByteWaits;
        limitAfter = 3;
        waitUs = RD1QuietWaitUs;
        break;
    }

    // One deadline per answer, whatever the line does: a device that never falls silent
    // must not hold the loop (and its keepalives).
    const qint64 deadlineMs = answerDeadlineMs(limitBefore, limitAfter, waitUs);
    const qint64 started = m_process.clock().ticks();
    msgLength = 0;
    int received = 0; // kept bytes, also those beyond the buffer
    bool hadData = false;
    int idle = 0;
    for (;;) {
        unsigned char byte = 0;
        const int result = readByte(&byte);
        if (result == 1) {
            idle = 0;
            // Echo of the request comes first and is dropped. After an 8-byte request, the first
            // eight bytes go here and the ninth starts the answer. hadData stays false meanwhile,
            // so the longer first-byte limit still applies.
            if (m_pending > 0) {
                --m_pending;
                continue;
            }
            if (!hadData && byte == 0)
                continue; // line noise before the answer
            // Bytes beyond the buffer are read and counted but not stored, which also clears them
            // from the port.
            if (msgLength < RtuMaxFrame)
                message[msgLength++] = byte;
            ++received;
            hadData = true;
            continue;
        }
        if (result < 0 && variant == RtuPolicy::LinePoller)
            m_process.log("read_response read() returned %d!", -1);
        ++idle;
        // Tested before waiting, so the round that reaches the limit ends at once without another
        // pause.
        if (idle >= (hadData ? limitAfter : limitBefore))
            break;
        if (m_process.clock().ticks() - started > deadlineMs) {
            if (variant != RtuPolicy::Tarvix)
                m_process.log("read_response no answer end within %d ms", int(deadlineMs));
            break;
        }
        if (result < 0) {
            // A failing port returns at once: wait the round out all the same.
            sleepMicroseconds(waitUs);
            continue;
        }
        wait_for_comms(waitUs);
    }

    bool good = false;
    switch (variant) {
    case RtuPolicy::MorningstarRD1:
        if (msgLength > 0) {
            m_process.log("read_reponse got %d bytes : [%s]", msgLength,
                          rtuHex(message, msgLength).constData());
            const QByteArray verdict = rtuCrcVerdict(message, msgLength, &good);
            m_process.log("Received: [%s] %s", rtuHex(message, msgLength).constData(),
                          good ? "CRC OK" : verdict.constData());
        } else {
            m_process.log("read_reponse got no data!");
        }
        break;
    case RtuPolicy::Tarvix:
        // Uses received because msgLength stops at the buffer size and could hide how long the
        // answer really was.
        if (received > TarvixLongestAnswer) {
            m_process.log("Bad response length %d!", received);
            good = false;
        } else if (msgLength > 0) {
            good = parse_message("Received", message, msgLength);
        }
        break;
    default:
        if (msgLength > 0)
            good = parse_message("Received", message, msgLength);
        break;
    }
    // Logged whether or not the CRC was right, and before an overlong Tarvix answer has its length
    // set to 0 below.
    if (msgLength > 0)
        m_process.portLog(LogTypeRead, m_policy.slaveProtocol, message, msgLength);
    if (!good && variant == RtuPolicy::LinePoller)
        m_process.log("read_response failure, hadData %d", hadData ? 1 : 0);
    if (variant == RtuPolicy::Tarvix && received > TarvixLongestAnswer)
        msgLength = 0;
    return good;
}

// Checks the CRC and writes the log line for frames in both directions: sendFrame() ignores the
// result, while read_response() takes it as the verdict. Tarvix messages of normal length are
// checked without a line of their own.
bool RtuMaster::parse_message(const char *label, const unsigned char *message, int msgLength)
{
    const RtuPolicy::Variant variant = m_policy.variant;
    if (variant == RtuPolicy::Tarvix && msgLength <= 2) {
        for (int i = 0; i < 5; ++i)
            m_process.log("*");
        m_process.log("parse_message message too short! (%d bytes)", msgLength);
        return false;
    }
    bool good = false;
    const QByteArray verdict = rtuCrcVerdict(message, msgLength, &good);
    // Only LinePoller shows the "(B)" mark for a CRC found one byte early; the other variants log
    // a plain "CRC OK".
    const QByteArray shown = good && variant != RtuPolicy::LinePoller ? QByteArrayLiteral("CRC OK") : verdict;
    switch (variant) {
    case RtuPolicy::LinePoller: {
        // A MODBUS CRC taken over a frame with its own CRC appended, low byte first, comes to 0,
        // so a remainder points to extra or damaged bytes. It is only noted in the log and doesn't
        // alter the result.
        const bool residue = msgLength > 0 && CRC16(message, quint16(msgLength)) != 0;
        m_process.log("%s: [%s] %s%s", label, rtuHex(message, msgLength).constData(), shown.constData(),
                      residue ? ",CRC != 0" : "");
        break;
    }
    case RtuPolicy::ZirUdu:
    case RtuPolicy::MorningstarRD1:
        m_process.log("%s: [%s] %s", label, rtuHex(message, msgLength).constData(), shown.constData());
        break;
    case RtuPolicy::Tarvix:
        break;
    }
    return good;
}
