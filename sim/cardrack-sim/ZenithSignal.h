// The Zenith gauge's side of its line: reading the unit's request from the card's output
// levels (26 MHz / (0x303 + 1) samples a second; 0 V is a 1, a negative level a 0; 8-N-1
// at 1200 baud), building the 31-byte reply and drawing it as transition intervals in
// 130 kHz ticks (about 54 while the line is high for a 1, about 27 while it is low for a
// 0, 216.67 ticks per bit). Written apart from the unit's decoder so each checks the other.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zenith
{

constexpr double BaudRate = 1200.0;
constexpr double TicksPerBit = 650.0 / 3.0; // 216.67
constexpr int ReplyBytes = 31;
constexpr int LeadInBits = 6;
constexpr int TailBits = 12; // > 2000 ticks of mark after the last stop bit

struct Request {
    bool valid = false;
    std::string error;
    std::vector<uint8_t> bytes; // as received, CRC included
};
// The UART bytes of the output samples (low 16 bits) at the given sample rate; valid when
// eight bytes with good stop bits and a good CRC came out.
Request decodeRequest(const std::vector<uint32_t> &samples, double sampleRate);

// The values a reply carries.
struct Values {
    float p1 = 0, t1 = 0, p2 = 0, t2 = 0, vx = 0, vy = 0;
    uint8_t u0 = 0;
    uint8_t u[4] = {0, 0, 0, 0};
};
// 31 bytes: U0, six big-endian floats, U1..U4, CRC-16/MODBUS low byte first.
std::vector<uint8_t> replyBytes(const Values &values);

// How the reply goes wrong.
struct Spoil {
    bool badStopBit = false; // one byte's stop bit is 0 (the first where that keeps the reply whole)
    bool idleTail = false;   // the line goes idle right after the last stop bit
};
// Transition interval bytes of a reply: mark lead-in, 10 bits a byte, more than 2000 ticks
// of mark closed by one low interval (or nothing with idleTail).
std::vector<uint8_t> replyIntervals(const std::vector<uint8_t> &bytes, const Spoil &spoil);

} // namespace zenith
