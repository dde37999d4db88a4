// Zenith request layout and line encoding.
#include "ZenithCommand.h"

#include "LogSink.h"
#include "MODBUSInterface.h"
#include "System.h"
#include "gauges/Gauge.h"
#include "gauges/GaugeManager.h"

#include <QtEndian>

// The baud rate is kept as given and clamped when encoding, so baud() can return a value outside
// 300 to 2400.
ZenithCommand::ZenithCommand(Gauge *gauge, int baud, Parity parity, int spare, int function, int firstWord,
                             int secondWord)
    : GaugeCommand(gauge), m_baud(baud), m_parity(parity), m_spare(spare), m_function(function),
      m_firstWord(firstWord), m_secondWord(secondWord)
{
}

// Scales 60 V to 4095 counts, then cuts towards zero: -6.2 V gives -423.15 + 0.5 = -422.65, hence
// -422.
qint16 ZenithCommand::levelCounts(float volts)
{
    return static_cast<qint16>(static_cast<int>(double(volts) * 4095.0 / 60.0 + 0.5));
}

// The count is cast to 16 bits first, so -422 becomes 0x0000FE5A with a clear top half. Nothing
// checks the room at out, and the result counts words, so callers multiply it by 4.
int ZenithCommand::addBit(char *out, int count, float level)
{
    const quint32 word = quint16(levelCounts(level));
    for (int i = 0; i < count; ++i)
        qToLittleEndian<quint32>(word, out + 4 * i);
    return count;
}

void ZenithCommand::requestBytes(int address, unsigned char bytes[RequestBytes]) const
{
    bytes[0] = static_cast<unsigned char>(address & 0xFF);
    bytes[1] = static_cast<unsigned char>(m_function & 0xFF);
    bytes[2] = static_cast<unsigned char>((m_firstWord >> 8) & 0xFF);
    bytes[3] = static_cast<unsigned char>(m_firstWord & 0xFF);
    bytes[4] = static_cast<unsigned char>((m_secondWord >> 8) & 0xFF);
    bytes[5] = static_cast<unsigned char>(m_secondWord & 0xFF);
    const quint16 crc = MODBUSInterface::calcCRC(bytes, 6, 0xFFFF);
    bytes[6] = static_cast<unsigned char>(crc & 0xFF);
    bytes[7] = static_cast<unsigned char>(crc >> 8);
}

int ZenithCommand::buildCommand(char *out, int capacity)
{
    // A test node address of 0 or more replaces the gauge's own; a negative one leaves it alone.
    int address = _gauge ? _gauge->address() : 0;
    if (g_pSystem && qint32(g_pSystem->testNodeAddress()) >= 0)
        address = qint32(g_pSystem->testNodeAddress());
    unsigned char bytes[RequestBytes];
    requestBytes(address, bytes);
    return buildCommand(out, qBound(LowestBaud, m_baud, HighestBaud), bytes, RequestBytes, capacity);
}

// Repeats the timing arithmetic of buildCommand() without writing, so a change to one must be made
// in both. Eight bytes without parity at 300 baud are 80 bits of 86.67 samples: 6934 with the
// extra one of the first bit, plus 1 before and 4 after, makes 6939 words.
int ZenithCommand::samplesFor(int baud, int length) const
{
    const float samplesPerBit = static_cast<float>(SamplesPerSecond / qBound(LowestBaud, baud, HighestBaud));
    const int bits = length * (m_parity != NoParity ? 11 : 10);
    float sum = 0;
    int count = 0;
    for (int i = 0; i < bits; ++i) {
        const int end = static_cast<int>(static_cast<double>(static_cast<float>(sum + samplesPerBit)) + 0.5);
        count += end - count + 1 > 0 ? end - count + 1 : 0;
        sum += samplesPerBit;
    }
    return 1 + count + 4;
}

int ZenithCommand::buildCommand(char *out, int baud, const unsigned char *data, int length, int capacity)
{
    baud = qBound(LowestBaud, baud, HighestBaud);
    if (length < 0 || (length > 0 && !data))
        return 0;
    // Beyond this a block could not be sent in one command anyway (65,535 samples).
    if (length > 0x10000 / 100 || 4 * samplesFor(baud, length) > capacity)
        return 0;
    const float samplesPerBit = static_cast<float>(SamplesPerSecond / baud);
    char *p = out;
    p += 4 * addBit(p, 1, OneLevel);
    float sum = 0;
    int count = 0;
    auto bit = [&](int value) {
        // Rounds the running end of the bit, not its width, so rounding errors do not add up over
        // a block. At 2400 baud the first bit gets 12 samples and the second 11.
        const int end = static_cast<int>(static_cast<double>(static_cast<float>(sum + samplesPerBit)) + 0.5);
        const int n = end - count + 1 > 0 ? end - count + 1 : 0;
        p += 4 * addBit(p, n, value ? OneLevel : ZeroLevel);
        sum += samplesPerBit;
        count += n;
    };
    // Low bit first: 0x01 is sent as 0, 1, seven zeros, then the stop bit 1.
    for (int i = 0; i < length; ++i) {
        bit(0);
        for (int b = 0; b < 8; ++b)
            bit((data[i] >> b) & 1);
        if (m_parity != NoParity)
            bit(0);
        bit(1);
    }
    p += 4 * addBit(p, 4, OneLevel);
    const int written = int(p - out);
    logSamples(written / 4);
    return written;
}

// Without a gauge, or with a parent that is no GaugeManager, nothing is logged and the encoding is
// unaffected.
void ZenithCommand::logSamples(int samples) const
{
    auto *manager = _gauge ? qobject_cast<GaugeManager *>(_gauge->parent()) : nullptr;
    if (manager && manager->log())
        manager->log()->log(QStringLiteral("ZenithCommand"),
                            QStringLiteral("Command samples: %1").arg(samples));
}
