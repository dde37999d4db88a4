/*
 * Turns what the card hears on its line into commands and lets the simulated gauges answer them.
 * Line samples (addData) and ready-made interval lengths (addDataTR) fill the same ring of
 * intervals, and one state variable decides which step reads it next: sync, frame start or bits. A
 * full frame goes through parseFrame() and deliver() to the simulated gauges, and the one
 * addressed builds its answer and writes it through the decoder's GaugeSimIO. The steps share the
 * read position, the write position and the count of unread complete intervals, so these three
 * have to change together.
 */
#include "GaugeSimDecoderHXR.h"

#include "DebugText.h"
#include "System.h"
#include "UnitPaths.h"
#include "gauges/Gauge.h"

#include <QDateTime>
#include <QFileInfo>

#include <cstdlib>

namespace
{
// Both ring sizes are powers of two, so masking with size - 1 wraps a position. It also wraps a
// negative one: position -1 becomes 65535, which detectSync() needs when it looks back past entry
// 0.
constexpr int IntervalMask = GaugeSimDecoderHXR::IntervalRingSize - 1;
constexpr int BitMask = GaugeSimDecoderHXR::BitRingSize - 1;
// An idle line adds to its interval without end; past this the length stays put.
constexpr int IntervalCeiling = 0x7FFF0000;

// Falls back to the machine's clock when no system object exists.
qint64 unitSeconds()
{
    return g_pSystem ? qint64(g_pSystem->currentTime()) : QDateTime::currentSecsSinceEpoch();
}
} // namespace

GaugeSimDecoderHXR::GaugeSimDecoderHXR(GaugeSimCard *card, GaugeManager *manager)
    : GaugeSimDecoder(card, manager), m_average(AverageEntries, 0), m_intervals(IntervalRingSize, 0),
      m_bits(BitRingSize, 0)
{
    // Scales a transition byte to an interval length in samples: 13-51 give 1-3 (short), 52-90
    // give 4-6 (long). For example 27 gives 2 and 54 gives 4; bytes below 13 give 0, which is
    // neither and ends a frame being decoded.
    for (int b = 0; b < 256; ++b)
        m_byteInterval[b] = b / 13;
    debug(QStringLiteral("GaugeSimDecoderHXR()"));
}

GaugeSimDecoderHXR::~GaugeSimDecoderHXR() = default;

// The packet value is a percentage that parseFrame() compares with a random draw; 0 turns that
// test off.
void GaugeSimDecoderHXR::setTestFailPercentages(float temperature, float pressure, float packet)
{
    m_testTemperature = temperature;
    m_testPressure = pressure;
    m_testPacket = packet;
}

// Leaves the state at SearchingForSync, so the New checks in addData() and addDataTR() run it only
// once. The transition mode flag is left alone, because addDataTR() sets it before calling here.
void GaugeSimDecoderHXR::initialize()
{
    GaugeSimDecoder::initialize();
    io().writeRegister(slot(), 0x303, TransmitDivider);
    m_previousDifference = 0;
    std::fill(m_average.begin(), m_average.end(), 0);
    m_averagePosition = 0;
    m_averageSum = 0;
    std::fill(m_intervals.begin(), m_intervals.end(), 0);
    std::fill(m_bits.begin(), m_bits.end(), 0);
    m_writePosition = m_readPosition = 0;
    m_intervalCount = 0;
    m_bitWritePosition = 0;
    m_bitsDecoded = 0;
    m_lineLevel = 0;
    m_lastCurrent = m_lastVoltage = 0;
    m_sequence = 0;
    m_state = SearchingForSync;
}

// Closes the interval at the write position and opens an empty one after it. The count of unread
// intervals stops at the ring size, since by then older entries have been overwritten.
void GaugeSimDecoderHXR::startInterval()
{
    m_writePosition = (m_writePosition + 1) & IntervalMask;
    m_intervals[size_t(m_writePosition)] = 0;
    if (m_intervalCount < IntervalRingSize)
        ++m_intervalCount;
}

// Works in two passes: the first brings the moving average up to date with the whole block, the
// second compares each sample with that one average. Samples carry the current in the high 16 bits
// and the voltage in the low 16. The caller's buffer is changed where it holds markers.
bool GaugeSimDecoderHXR::addData(quint32 *samples, int count, quint32 firstSequence)
{
    if (count <= 0 || !samples)
        return true;
    // The unsigned difference stays right when the tick counter wraps round.
    if (m_transitionMode && quint32(io().ticks() - m_lastTransitionTicks) > TransitionIdleMs) {
        debug(QStringLiteral("Leaving TR mode..."));
        m_transitionMode = false;
    }
    if (m_state == New)
        initialize();

    for (int i = 0; i < count; ++i) {
        const int current = int(samples[i] >> 16);
        if (current == 0xFFFF)
            continue;
        // Adding the new value and taking off the one it replaces keeps the sum equal to the
        // ring's content without a rescan. The divisor is fixed at 167, so the zeros from
        // initialize() pull the average down until the ring has filled.
        m_averageSum += current - m_average[size_t(m_averagePosition)];
        m_average[size_t(m_averagePosition)] = current;
        m_averagePosition = (m_averagePosition + 1) % AverageEntries;
    }
    const int average = int(m_averageSum / AverageEntries);

    m_sequence = firstSequence;
    for (int i = 0; i < count; ++i) {
        quint32 current = samples[i] >> 16;
        if (current == 0xFFFF) {
            DebugText::send(QStringLiteral("GaugeSimDecoder"),
                            "addData() FOUND MARKER at sequence number %d (%d commandSamples)",
                            int(m_sequence), int(samples[i] & 0xFFFF));
            // The marker stands in for no line sample: the previous sample takes its place.
            samples[i] = (m_lastCurrent << 16) | (m_lastVoltage & 0xFFFF);
            current = m_lastCurrent;
        }
        // Two samples in a row on the far side of the average are needed to change the level, so a
        // single stray sample makes no edge. A sample equal to the average counts for neither
        // side.
        const int difference = int(current) - average;
        if (!m_transitionMode) {
            if (m_lineLevel == 0 && difference > 0 && m_previousDifference > 0) {
                m_lineLevel = 1;
                startInterval();
            } else if (m_lineLevel == 1 && difference < 0 && m_previousDifference < 0) {
                m_lineLevel = 0;
                startInterval();
                // Decoding is tried only when the line falls, so complete intervals arrive two at
                // a time. The chain tests the state once: after a sync is found, the search for
                // the frame start waits for the next falling edge. More than 12 complete intervals
                // cover the 11 that detectSync() reads.
                if (m_state == SearchingForSync && m_intervalCount > 12)
                    detectSync();
                else if (m_state == LookingForFrameStart)
                    detectFrame();
                else if (m_state == DecodingBits)
                    decodeFrame();
            }
        }
        m_previousDifference = difference;
        m_lastCurrent = current;
        m_lastVoltage = samples[i] & 0xFFFF;
        if (!m_transitionMode) {
            // Taken after the edge handling, so the sample that confirms an edge counts towards
            // the new interval. Each edge is seen one sample late, which shifts the intervals but
            // keeps their lengths.
            int &length = m_intervals[size_t(m_writePosition)];
            if (length < IntervalCeiling)
                ++length;
        }
        ++m_sequence;
    }
    return true;
}

// Takes intervals already measured, four to a word with the lowest byte first. While these keep
// coming, addData() still follows the average but leaves the intervals alone, so the two sources
// don't mix in the ring.
bool GaugeSimDecoderHXR::addDataTR(const quint32 *words, int count)
{
    if (count <= 0 || !words)
        return true;
    if (!m_transitionMode)
        debug(QStringLiteral("Entering TR mode..."));
    m_transitionMode = true;
    m_lastTransitionTicks = io().ticks();
    if (m_state == New)
        initialize();
    for (int i = 0; i < count; ++i) {
        for (int k = 0; k < 4; ++k) {
            const int byte = int((words[i] >> (8 * k)) & 0xFF);
            // An idle byte drops whatever was collected, including a half-read frame, and the
            // search for sync starts again from an empty ring.
            if (byte == 0xFF) {
                if (m_intervalCount > 0)
                    debug(QStringLiteral("TR mode idle, reset buffer..."));
                m_state = SearchingForSync;
                m_writePosition = m_readPosition = 0;
                m_intervals[0] = 0;
                m_intervalCount = 0;
                continue;
            }
            // The length is complete when it arrives, so it is stored first and closed at once.
            // Unlike in addData(), the decoding steps are tried after each interval.
            m_intervals[size_t(m_writePosition)] = m_byteInterval[byte];
            startInterval();
            if (m_state == SearchingForSync && m_intervalCount > 12)
                detectSync();
            else if (m_state == LookingForFrameStart)
                detectFrame();
            else if (m_state == DecodingBits)
                decodeFrame();
        }
    }
    return true;
}

// Looks at the 11 complete intervals just behind the write position; one of them may be off, as 10
// long ones are enough.
bool GaugeSimDecoderHXR::detectSync()
{
    debug(QStringLiteral("Searching for sync..."));
    int longCount = 0;
    QString lengths;
    for (int k = 1; k <= SyncWindow; ++k) {
        const int length = intervalAt(m_writePosition - k);
        if (isLong(length))
            ++longCount;
        lengths += QStringLiteral(" %1").arg(length);
    }
    const bool found = longCount >= SyncNeeded;
    if (found) {
        m_state = LookingForFrameStart;
        DebugText::send(QStringLiteral("GaugeSimDecoder"), "Detected SYNC! (tb: %d/%d)%s", SyncWindow + 1,
                        SyncWindow + 1, lengths.toLocal8Bit().constData());
    }
    // Found or not, the intervals seen so far are used up. After a miss, a new run of more than 12
    // has to build up before the next try; after a hit, the frame search starts at the interval
    // now growing.
    m_readPosition = m_writePosition;
    m_intervalCount = 0;
    return found;
}

// Skips the rest of the preamble up to the first short interval. That interval is not consumed,
// because it is the first quarter of the start bit, a 0, which decodeBit() reads next.
bool GaugeSimDecoderHXR::detectFrame()
{
    while (m_readPosition != m_writePosition) {
        const int length = intervalAt(m_readPosition);
        if (isShort(length)) {
            m_state = DecodingBits;
            m_bitWritePosition = 0;
            m_bitsDecoded = 0;
            DebugText::send(QStringLiteral("GaugeSimDecoder"), "Found the data frame! (lwh:%d tr:%d)", 0,
                            length);
            decodeFrame();
            return true;
        }
        m_readPosition = (m_readPosition + 1) & IntervalMask;
        if (m_intervalCount > 0)
            --m_intervalCount;
    }
    return false;
}

// Takes as many bits as the complete intervals allow. It stops when decodeBit() needs more of
// them, meets an error or has handed over a full frame.
bool GaugeSimDecoderHXR::decodeFrame()
{
    while (m_state == DecodingBits && decodeBit()) {
    }
    return true;
}

// Gives up the frame and goes back to looking for a preamble; the unread intervals are dropped
// with the count.
void GaugeSimDecoderHXR::frameError()
{
    debug(QStringLiteral(" ********* FRAME ERROR ******"));
    ++m_frameErrors;
    m_state = SearchingForSync;
    m_intervalCount = 0;
}

bool GaugeSimDecoderHXR::decodeBit()
{
    // Reached in the same decodeFrame() loop that stored the 80th bit, so a full frame is parsed
    // without waiting for another edge.
    if (m_bitsDecoded >= FrameBits) {
        parseFrame();
        m_state = SearchingForSync;
        m_readPosition = m_writePosition;
        m_intervalCount = 0;
        return false;
    }
    // The intervals from the read position up to the write position are complete; the one
    // at the write position is still growing.
    const int complete = m_intervalCount;
    if (complete < 1)
        return false;
    const int first = intervalAt(m_readPosition);
    int consumed = 0;
    quint8 bit = 0;
    if (isLong(first)) {
        if (m_bitsDecoded == FrameBits - 1) {
            // The last stop bit: its second half runs into the quiet line.
            consumed = 1;
        } else {
            // A bit that is not all there yet consumes nothing, so the next call starts again at
            // the same interval.
            if (complete < 2)
                return false;
            if (!isLong(intervalAt(m_readPosition + 1))) {
                m_readPosition = (m_readPosition + 1) & IntervalMask;
                frameError();
                return false;
            }
            consumed = 2;
        }
        bit = 1;
    } else if (isShort(first)) {
        if (complete < 4)
            return false;
        for (int k = 1; k < 4; ++k) {
            if (!isShort(intervalAt(m_readPosition + k))) {
                m_readPosition = (m_readPosition + k) & IntervalMask;
                frameError();
                return false;
            }
        }
        consumed = 4;
        bit = 0;
    } else {
        // Lengths of 0 or above 6 fit neither a 1 nor a 0.
        frameError();
        return false;
    }
    m_readPosition = (m_readPosition + consumed) & IntervalMask;
    m_intervalCount -= consumed;
    m_bits[size_t(m_bitWritePosition)] = bit;
    m_bitWritePosition = (m_bitWritePosition + 1) & BitMask;
    ++m_bitsDecoded;
    return true;
}

// The bits start at index 0 because detectFrame() resets the bit position, and 80 bits fit the
// ring of 512, so they can be indexed without wrapping.
void GaugeSimDecoderHXR::parseFrame()
{
    const int characters = m_bitsDecoded / 10;
    if (characters < 2)
        return;
    QByteArray bytes;
    for (int k = 0; k < characters; ++k) {
        // Each character is a start bit 0, eight data bits with the lowest first, and a stop bit
        // 1. One wrong start or stop bit rejects the whole frame.
        if (m_bits[size_t(10 * k)] != 0 || m_bits[size_t(10 * k + 9)] != 1) {
            frameError();
            m_writePosition = m_readPosition = 0;
            m_intervals[0] = 0;
            return;
        }
        quint8 byte = 0;
        for (int b = 0; b < 8; ++b)
            byte |= quint8(m_bits[size_t(10 * k + 1 + b)] << b);
        bytes.append(char(byte));
    }
    const auto *data = reinterpret_cast<const unsigned char *>(bytes.constData());
    // Of 8 characters, the first 6 are covered by the CRC and the last two hold it, low byte
    // first.
    const quint16 computed = HXRFrame::calcCRC(data, quint8(characters - 2));
    const quint16 received = quint16(data[characters - 2] | (data[characters - 1] << 8));
    if (m_testPacket > 0) {
        // The draw runs from 0.00 to 99.99, so 100 drops every packet. A dropped packet returns
        // before m_command is touched, so the previous command stays readable.
        const float draw = float(std::rand() % 10000) / 100.0f;
        if (m_testPacket > draw) {
            DebugText::send(QStringLiteral("GaugeSimDecoder"),
                            "packetFailPercentage check: %f < %f - FAILING PACKET", double(draw),
                            double(m_testPacket));
            return;
        }
        DebugText::send(QStringLiteral("GaugeSimDecoder"),
                        "packetFailPercentage check: %f >= %f - leaving packet alone", double(draw),
                        double(m_testPacket));
    }
    m_command.clear();
    m_command.time = unitSeconds();
    m_command._slaveAddress = data[0];
    m_command._functionCode = data[1];
    m_command._crc = received;
    // A command with a bad CRC is still stored and counted; messageForCommand() keeps it from the
    // gauges.
    m_command._status = received == computed ? HXRFrame::StatusGood : HXRFrame::StatusBadCRC;
    m_commandData = characters > 4 ? bytes.mid(2, characters - 4) : QByteArray();
    ++m_commandsDecoded;
    deliver();
}

// Packs the address above the command: a poll of address 33 gives 33 * 256 + 1 = 8449. The wide
// signed result leaves -1 free to mean no message. The data is compared with an explicit length of
// 4 because it contains zero bytes.
qint64 GaugeSimDecoderHXR::messageForCommand(quint8 status, quint8 address, quint8 function,
                                             const QByteArray &data)
{
    if (status != HXRFrame::StatusGood)
        return -1;
    const bool poll = function == 3 && (data == QByteArray("\x00\x11\x00\x04", 4) ||
                                        data == QByteArray("\x00\x15\x00\x02", 4));
    // Any other command reaches the gauges with its own function code, which they refuse;
    // a function 1 that is no poll is passed as 0 so that no gauge takes it for one.
    const quint8 command = poll ? 1 : (function == 1 ? 0 : function);
    return qint64(address) * 256 + command;
}

void GaugeSimDecoderHXR::deliver()
{
    const qint64 message =
        messageForCommand(m_command._status, m_command._slaveAddress, m_command._functionCode, m_commandData);
    if (message < 0)
        return;
    ++m_commandsDelivered;
    // Every gauge gets the message and checks the address itself.
    for (GaugeSimGauge *gauge : simulatedGauges())
        gauge->handleMessage(quint32(message));
}

// ---- Simulated HXR gauge ------------------------------------------------------------------

GaugeSimGaugeHXR::GaugeSimGaugeHXR(GaugeSimDecoder *decoder, Gauge *gauge)
    : GaugeSimGauge(decoder, gauge), m_bits(137, 0)
{
    m_debug = std::make_unique<DebugTextTarget>(QStringLiteral("GaugeSimGaugeHXR"));
    if (!gauge)
        return;
    setDesc(gauge->desc());
    // The coefficient file is a bare name in the gauge's folder.
    const QString name = gauge->coeffFile();
    if (!name.isEmpty() && !name.contains(QLatin1Char('/')) && name != QLatin1String("..") &&
        name != QLatin1String("."))
        m_coefficients.load(UnitPaths::machinePath(gauge->configFileDirectory() + QLatin1Char('/') + name));
}

GaugeSimGaugeHXR::~GaugeSimGaugeHXR() = default;

// A message for another address is passed over in silence, and a command other than 1 gets no
// answer on the line. The frame has to be created first, since sendFrame() sends what m_frame
// holds.
void GaugeSimGaugeHXR::handleMessage(quint32 message)
{
    const int address = int((message >> 8) & 0xFF);
    const int command = int(message & 0xFF);
    if (address != m_address)
        return;
    if (command != 1) {
        m_debug->send("INVALID command %d", command);
        return;
    }
    createFrame();
    sendFrame();
}

float GaugeSimGaugeHXR::createTemperatureValue()
{
    const float t = m_decoder->latestTemperature();
    const float r = m_decoder->random();
    const float value = float(double(t - 25.0f) + double(r) * 0.001) + m_baseTemperature;
    m_debug->send("createTemperatureValue() temp = %0.5f degC (baseTemperature %0.5f degC)", double(value),
                  double(m_baseTemperature));
    return value;
}

// A tenth of a psi for each degree the board is away from 25, plus noise of at most 0.05 psi. A
// board at 27, a base of 14.695949 and a draw of 0.5 give 14.920949.
float GaugeSimGaugeHXR::createPressureValue()
{
    const float t = m_decoder->latestTemperature();
    const float r = m_decoder->random();
    const float value = float(double(float(double(t - 25.0f) * 0.1)) + double(r) * 0.05) + m_basePressure;
    m_debug->send("createPressureValue() press = %0.5f psi (basePressure %0.5f psi)", double(value),
                  double(m_basePressure));
    return value;
}

// Not the characters sent: the CRC is taken over address, 0x03, 0x08 and the two raw words, low
// byte first, while answerBytes() puts other bytes in front of the words.
QByteArray GaugeSimGaugeHXR::crcBytes() const
{
    QByteArray bytes;
    bytes.append(char(m_address & 0xFF));
    bytes.append(char(0x03));
    bytes.append(char(0x08));
    for (quint32 word : {m_frame._rawTemperature, m_frame._rawPressure}) {
        for (int k = 0; k < 4; ++k)
            bytes.append(char((word >> (8 * k)) & 0xFF));
    }
    return bytes;
}

void GaugeSimGaugeHXR::createFrame()
{
    // Temperature draws its noise before pressure; swapping the two would change the values a
    // seeded test gets.
    const float temperature = createTemperatureValue();
    const float pressure = createPressureValue();
    m_frame.clear();
    m_frame.temperature = temperature;
    m_frame.pressure = pressure;
    m_frame._slaveAddress = quint8(m_address);
    m_frame._functionCode = 0x03;
    m_frame._rawTemperature = quint32(HXRCoefficients::unCalibrateTemperature(temperature));
    m_frame._rawPressure = quint32(HXRCoefficients::unCalibratePressure(pressure));
    // crcBytes() reads the raw words out of m_frame, so they must be set by now.
    const QByteArray bytes = crcBytes();
    m_frame._crc =
        HXRFrame::calcCRC(reinterpret_cast<const unsigned char *>(bytes.constData()), quint8(bytes.size()));
}

// Adds one 11-bit character: start bit 0, eight data bits lowest first, the ninth bit, stop bit 1.
// 0xAA with the ninth bit clear becomes 0 01010101 0 1. A character that would not fit whole is
// left out, so the buffer of 137 takes the 12 of an answer and no more.
void GaugeSimGaugeHXR::buildByte(quint8 byte, bool ninthBit)
{
    if (m_bitCount + 11 > int(m_bits.size()))
        return;
    m_bits[size_t(m_bitCount++)] = 0;
    for (int b = 0; b < 8; ++b)
        m_bits[size_t(m_bitCount++)] = (byte >> b) & 1;
    m_bits[size_t(m_bitCount++)] = ninthBit ? 1 : 0;
    m_bits[size_t(m_bitCount++)] = 1;
}

QByteArray GaugeSimGaugeHXR::answerBytes() const
{
    QByteArray bytes;
    bytes.append(char(0x01));
    bytes.append(char(0xAA));
    bytes.append(char(m_address & 0xFF));
    for (quint32 word : {m_frame._rawTemperature, m_frame._rawPressure}) {
        for (int k = 0; k < 4; ++k)
            bytes.append(char((word >> (8 * k)) & 0xFF));
    }
    // Only the low byte of the CRC goes into the answer.
    bytes.append(char(m_frame._crc & 0xFF));
    return bytes;
}

int GaugeSimGaugeHXR::sendFrame()
{
    // Starts the bit buffer again; without this a second answer would find no room in buildByte().
    m_bitCount = 0;
    const QByteArray bytes = answerBytes();
    // Only the third character, the address, carries a set ninth bit.
    for (int k = 0; k < bytes.size(); ++k)
        buildByte(quint8(bytes.at(k)), k == 2);
    std::vector<quint32> words(static_cast<size_t>(m_bitCount));
    for (int i = 0; i < m_bitCount; ++i)
        words[size_t(i)] = m_bits[size_t(i)] ? 0xFFFu : 0u;
    const int slot = m_decoder->slot();
    m_debug->send("Sending %d values to slot %d", m_bitCount, slot);
    // The answer's words are written before the send register, so they are already handed over
    // when the register is set.
    m_decoder->io().writeIO(slot, words.data(), m_bitCount);
    m_decoder->io().writeRegister(slot, SendRegister, 1);
    return m_bitCount;
}
