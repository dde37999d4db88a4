// Zenith requests read from line samples and replies drawn as intervals.
#include "ZenithSignal.h"

#include "HxrSignal.h"

#include <cmath>
#include <cstring>

namespace zenith
{

// Handles both directions of a gauge's serial line. decodeRequest() finds start bits in the
// sampled output levels, reads each byte at its bit centres and checks length and CRC. For the
// answer, replyBytes() packs the values and their CRC, and replyIntervals() turns those bytes into
// the tick counts between edges, with optional faults.
Request decodeRequest(const std::vector<uint32_t> &samples, double sampleRate)
{
    Request request;
    if (sampleRate <= 0) {
        request.error = "no sample rate";
        return request;
    }
    const double perBit = sampleRate / BaudRate;
    // Positions past the end read as 1, so a last stop bit cut off by the end of the samples still
    // counts as good.
    auto level = [&](double position) {
        const size_t k = static_cast<size_t>(position);
        if (k >= samples.size())
            return 1;
        return static_cast<int16_t>(samples[k] & 0xFFFF) < 0 ? 0 : 1;
    };
    size_t i = 0;
    while (i < samples.size()) {
        // The falling edge of a start bit.
        while (i < samples.size() && level(static_cast<double>(i)) == 1)
            i++;
        if (i >= samples.size())
            break;
        const double start = static_cast<double>(i);
        // A low level that is gone half a bit later is no start bit; the search moves on by one
        // sample.
        if (level(start + perBit / 2) != 0) {
            i++;
            continue;
        }
        uint8_t byte = 0;
        for (int b = 0; b < 8; b++)
            byte = static_cast<uint8_t>(byte | (level(start + perBit * (1.5 + b)) << b));
        if (level(start + perBit * 9.5) != 1) {
            request.error = "bad stop bit in byte " + std::to_string(request.bytes.size());
            return request;
        }
        request.bytes.push_back(byte);
        // Resumes inside the stop bit, so the falling edge of a byte that follows directly is not
        // missed. At 4 samples a bit that is 39 of the byte's 40 samples.
        i = static_cast<size_t>(start + perBit * 9.75);
    }
    if (request.bytes.size() != 8) {
        request.error = std::to_string(request.bytes.size()) + " bytes";
        return request;
    }
    const uint16_t crc = hxr::crc16(request.bytes.data(), 6);
    if ((crc & 0xFF) != request.bytes[6] || (crc >> 8) != request.bytes[7]) {
        request.error = "bad CRC";
        return request;
    }
    request.valid = true;
    return request;
}

// 1 + 6 * 4 + 4 + 2 CRC bytes make 31. Shifting from bit 24 down puts the high byte first whatever
// the host's byte order: 1.0 goes out as 3F 80 00 00.
std::vector<uint8_t> replyBytes(const Values &v)
{
    std::vector<uint8_t> bytes{v.u0};
    for (float f : {v.p1, v.t1, v.p2, v.t2, v.vx, v.vy}) {
        uint32_t word = 0;
        std::memcpy(&word, &f, 4);
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes.push_back(static_cast<uint8_t>(word >> shift));
    }
    bytes.insert(bytes.end(), v.u, v.u + 4);
    return hxr::withCrc(bytes);
}

std::vector<uint8_t> replyIntervals(const std::vector<uint8_t> &bytes, const Spoil &spoil)
{
    // The spoiled stop bit: the first byte whose low stop bit does not join the zeros
    // around it into a run the gauge's receiver takes for the end of the reply.
    size_t spoiled = bytes.size();
    if (spoil.badStopBit) {
        auto highZeros = [](uint8_t b) {
            int n = 0;
            while (n < 8 && !(b & (0x80 >> n)))
                n++;
            return n;
        };
        auto lowZeros = [](uint8_t b) {
            int n = 0;
            while (n < 8 && !(b & (1 << n)))
                n++;
            return n;
        };
        // Bits go out lowest first, so the zeros before the stop bit are the byte's high ones.
        // 0x01 before 0x01 gives 7 + 2 + 0 = 9 and is passed over; 0x41 gives 1 + 2 + 0 = 3 and is
        // taken. If no pair fits, no bit is spoiled.
        for (size_t i = 0; i + 1 < bytes.size() && spoiled == bytes.size(); i++)
            if (highZeros(bytes[i]) + 2 + lowZeros(bytes[i + 1]) <= 8)
                spoiled = i;
    }
    std::vector<int> bits(LeadInBits, 1);
    for (size_t i = 0; i < bytes.size(); i++) {
        bits.push_back(0);
        for (int b = 0; b < 8; b++)
            bits.push_back((bytes[i] >> b) & 1);
        bits.push_back(i == spoiled ? 0 : 1);
    }
    if (!spoil.idleTail)
        bits.insert(bits.end(), TailBits, 1);
    std::vector<uint8_t> out;
    double t = 0;
    long last = 0;
    for (int bit : bits) {
        const int intervals = bit ? 4 : 8;
        for (int k = 1; k <= intervals; k++) {
            // Edges are rounded from the running time, not from each interval, so the error does
            // not add up: bits ending at 216.67 and 433.33 ticks get 217 and 216.
            const long edge = std::lround(t + TicksPerBit * k / intervals);
            out.push_back(static_cast<uint8_t>(edge - last));
            last = edge;
        }
        t += TicksPerBit;
    }
    if (!spoil.idleTail)
        out.push_back(27); // the one low interval that closes the mark
    return out;
}

} // namespace zenith
