// The HXR gauge line's signals, as a gauge on the line sees and makes them: reading a
// command from the card's output levels (four samples per bit cell: on,on,off,off is a 1,
// on,off,on,off a 0), building answer bytes, and drawing an answer as line-current samples
// (10000 per second: a 1 is one 1200 Hz cycle per bit, a 0 two 2400 Hz cycles) or as
// zero-crossing intervals in 130 kHz ticks. Written apart from the unit's decoder so each
// checks the other.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace hxr
{

constexpr double BitRate = 1200.0;
constexpr double LineSampleRate = 10000.0;
constexpr double TransitionClock = 130000.0;
constexpr uint8_t IdleInterval = 255;

// CRC-16/MODBUS.
uint16_t crc16(const uint8_t *bytes, size_t length);

// Appends the CRC (low byte first) to a message.
std::vector<uint8_t> withCrc(std::vector<uint8_t> message);

// A command read from the card's output samples (low 16 bits of each word).
struct Command {
    bool valid = false;
    std::string error;          // why it is not valid
    std::vector<uint8_t> bytes; // address, function code, data (CRC removed when valid)
    int preambleCells = 0;
};
Command decodeCommand(const std::vector<uint32_t> &samples);

// The answer's bits on the line: preamble ones, then each byte as start 0, eight data
// bits least significant first, stop 1.
std::vector<int> answerBits(const std::vector<uint8_t> &bytes, int preambleBits);

// How a gauge draws its answer.
struct AnswerStyle {
    // The tones' wave form: a sine about the idle current, or current drawn only above it
    // (a gauge that can only sink current): half sine waves or square pulses.
    enum Shape { Sine, Unipolar, Square };

    double amplitude = 40.0;   // peak-to-peak current counts of the tones
    double noise = 0.0;        // standard deviation of added current noise, counts
    double bitRateError = 0.0; // relative error of the gauge's bit clock
    double jitterTicks = 0.0;  // standard deviation of each zero crossing, transition ticks
    Shape shape = Sine;
};

// The current deviation from idle at time t seconds after the answer's start (0 outside).
double answerCurrent(const std::vector<int> &bits, double t, const AnswerStyle &style);
// Seconds the answer lasts.
double answerSeconds(const std::vector<int> &bits, const AnswerStyle &style);

// Zero-crossing intervals of the answer in ticks (1..254), without the last half cycle of
// the final stop bit, which the line does not show.
std::vector<uint8_t> answerIntervals(const std::vector<int> &bits, const AnswerStyle &style,
                                     std::mt19937 &random);

// Answer bytes of a standard poll: raw temperature and pressure words big-endian.
std::vector<uint8_t> pollAnswer(uint8_t address, uint32_t rawTemperature, uint32_t rawPressure);
// Raw words of engineering values: thousandths of degrees F and of psi.
uint32_t rawTemperatureOf(double celsius);
uint32_t rawPressureOf(double psi);

} // namespace hxr
