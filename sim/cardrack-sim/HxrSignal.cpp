// HXR line signals: command reading, answer bytes and the answer's current and intervals.
#include "HxrSignal.h"

#include <algorithm>
#include <cmath>

namespace hxr
{

// Turns command samples into checked bytes, and answer bytes into what the line shows.
// decodeCommand goes from sample levels to bit cells, then framed bytes, and finally checks the
// CRC. In the other direction pollAnswer builds a message, withCrc closes it and answerBits frames
// it; answerCurrent or answerIntervals then renders those same bits as current or as timing. The
// functions keep no state between calls, though answerIntervals advances the generator its caller
// passes in.
uint16_t crc16(const uint8_t *bytes, size_t length)
{
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < length; i++) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; bit++)
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
    }
    return crc;
}

std::vector<uint8_t> withCrc(std::vector<uint8_t> message)
{
    const uint16_t crc = crc16(message.data(), message.size());
    // decodeCommand compares the CRC bytes in this same low-then-high order, so the two must
    // change together.
    message.push_back(static_cast<uint8_t>(crc & 0xFF));
    message.push_back(static_cast<uint8_t>(crc >> 8));
    return message;
}

Command decodeCommand(const std::vector<uint32_t> &samples)
{
    Command command;
    uint32_t level = 0;
    for (uint32_t s : samples)
        level = std::max(level, s & 0xFFFF);
    if (level == 0) {
        command.error = "no signal";
        return command;
    }
    // A sample is on when it exceeds half the peak: with a peak of 1000, 501 is on and 500 is off.
    // Indexes past the end read as off, so a last cell whose trailing off samples were cut still
    // decodes.
    auto on = [&](size_t i) { return i < samples.size() && (samples[i] & 0xFFFF) * 2 > level; };
    size_t i = 0;
    while (i < samples.size() && !on(i))
        i++;
    // Cells: 1 = on,on,off,off; 0 = on,off,on,off.
    std::vector<int> bits;
    // Cells are taken in steps of four from the first on sample, without realigning. A cell that
    // starts off ends the command, and whatever follows it is ignored.
    for (; i + 3 < samples.size() + 3 && on(i); i += 4) {
        const bool a = on(i + 1), b = on(i + 2), c = on(i + 3);
        if (a && !b && !c)
            bits.push_back(1);
        else if (!a && b && !c)
            bits.push_back(0);
        else {
            command.error = "bad bit cell at sample " + std::to_string(i);
            return command;
        }
    }
    // Leading ones are preamble; the first 0 must be the start bit of the first byte.
    size_t k = 0;
    while (k < bits.size() && bits[k] == 1)
        k++;
    command.preambleCells = static_cast<int>(k);
    std::vector<uint8_t> bytes;
    for (; k + 10 <= bits.size(); k += 10) {
        if (bits[k] != 0 || bits[k + 9] != 1) {
            command.error = "framing error in byte " + std::to_string(bytes.size());
            return command;
        }
        uint8_t byte = 0;
        for (int b = 0; b < 8; b++)
            byte |= static_cast<uint8_t>(bits[k + 1 + b] << b);
        bytes.push_back(byte);
    }
    if (k != bits.size()) {
        command.error = "partial byte at the end";
        return command;
    }
    // Four bytes are the least: address, function code and two CRC bytes. This also keeps the size
    // - 2 below from wrapping.
    if (bytes.size() < 4) {
        command.error = "too short";
        return command;
    }
    const uint16_t crc = crc16(bytes.data(), bytes.size() - 2);
    if (bytes[bytes.size() - 2] != (crc & 0xFF) || bytes[bytes.size() - 1] != (crc >> 8)) {
        command.error = "bad CRC";
        return command;
    }
    bytes.resize(bytes.size() - 2);
    command.bytes = bytes;
    command.valid = true;
    return command;
}

// A 13-byte poll answer with 20 preamble bits gives 20 + 13 * 10 = 150 bits, or 0.125 s at 1200
// bits per second. A negative preamble count is taken as none.
std::vector<int> answerBits(const std::vector<uint8_t> &bytes, int preambleBits)
{
    std::vector<int> bits(static_cast<size_t>(std::max(0, preambleBits)), 1);
    for (uint8_t byte : bytes) {
        bits.push_back(0);
        for (int b = 0; b < 8; b++)
            bits.push_back((byte >> b) & 1);
        bits.push_back(1);
    }
    return bits;
}

double answerSeconds(const std::vector<int> &bits, const AnswerStyle &style)
{
    return static_cast<double>(bits.size()) / (BitRate * (1.0 + style.bitRateError));
}

double answerCurrent(const std::vector<int> &bits, double t, const AnswerStyle &style)
{
    const double bitTime = 1.0 / (BitRate * (1.0 + style.bitRateError));
    if (t < 0)
        return 0;
    const size_t index = static_cast<size_t>(t / bitTime);
    if (index >= bits.size())
        return 0;
    const double phase = (t - static_cast<double>(index) * bitTime) / bitTime; // 0..1 within the bit
    // Both tones fit whole cycles into a bit, so the wave is at zero at each bit boundary and
    // needs no phase carried over.
    const double cycles = bits[index] ? 1.0 : 2.0;
    const double wave = std::sin(2.0 * M_PI * cycles * phase);
    switch (style.shape) {
    case AnswerStyle::Unipolar:
        return style.amplitude * std::max(0.0, wave);
    case AnswerStyle::Square:
        return wave > 0 ? style.amplitude : 0.0;
    case AnswerStyle::Sine:
        break;
    }
    // The amplitude is peak to peak, so the sine swings half of it each way: 40 gives -20 to 20,
    // while the other two shapes go from 0 to 40.
    return style.amplitude / 2.0 * wave;
}

std::vector<uint8_t> answerIntervals(const std::vector<int> &bits, const AnswerStyle &style,
                                     std::mt19937 &random)
{
    const double ticksPerBit = TransitionClock / (BitRate * (1.0 + style.bitRateError));
    // The distribution needs a positive deviation; the 1.0 is a placeholder that is not drawn from
    // when jitter is off.
    std::normal_distribution<double> jitter(0.0, style.jitterTicks > 0 ? style.jitterTicks : 1.0);
    std::vector<double> crossings{0.0};
    double t = 0;
    for (size_t i = 0; i < bits.size(); i++) {
        // A bit lasts about 108.3 ticks, so a 1 gives two intervals near 54 and a 0 four near 27.
        const int halves = bits[i] ? 2 : 4;
        for (int h = 1; h <= halves; h++)
            crossings.push_back(t + ticksPerBit * h / halves);
        t += ticksPerBit;
    }
    crossings.pop_back(); // the final stop bit's closing crossing is not seen
    std::vector<long> rounded;
    // Absolute crossing times are rounded, not the intervals, so rounding errors do not add up
    // along the answer.
    for (size_t i = 0; i < crossings.size(); i++)
        rounded.push_back(
            std::lround(crossings[i] + (style.jitterTicks > 0 && i > 0 ? jitter(random) : 0.0)));
    std::vector<uint8_t> intervals;
    for (size_t i = 1; i < rounded.size(); i++) {
        const long d = rounded[i] - rounded[i - 1];
        // The clamp keeps 255 free, which is IdleInterval, and prevents zero or negative intervals
        // when jitter swaps two crossings.
        intervals.push_back(static_cast<uint8_t>(std::min(254L, std::max(1L, d))));
    }
    return intervals;
}

std::vector<uint8_t> pollAnswer(uint8_t address, uint32_t rawTemperature, uint32_t rawPressure)
{
    std::vector<uint8_t> message{address, 3, 8};
    for (uint32_t word : {rawTemperature, rawPressure})
        for (int shift = 24; shift >= 0; shift -= 8)
            message.push_back(static_cast<uint8_t>(word >> shift));
    return withCrc(message);
}

uint32_t rawTemperatureOf(double celsius)
{
    // 25 degrees C is 77 degrees F and becomes 77000. Values below 0 degrees F wrap modulo 2^32:
    // -40 becomes 4294927296.
    return static_cast<uint32_t>(std::lround((celsius * 1.8 + 32.0) * 1000.0));
}

uint32_t rawPressureOf(double psi)
{
    return static_cast<uint32_t>(std::lround(psi * 1000.0));
}

} // namespace hxr
