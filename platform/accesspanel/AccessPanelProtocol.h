// The access panel's serial protocol, shared by scada and the panel simulator: the poll
// byte, the status line, the auxiliary clock's set command and the power-cycle command.
//
// Wire format (9600 8N1, raw):
//   unit -> panel  "D"                      poll; the panel answers with one status line
//   panel -> unit  "@" fields "\n"          each field a letter and decimal digits, e.g.
//                                           "@v12500c1200t251r3300w0R0b89.89.35.49.18.36.2B0\n"
//                  v  supply voltage, mV          c  supply current, mA
//                  t  temperature, tenths          r  panel supply counts (APVCC)
//                  w, R  flag bits 0 and 1         P  flags bits 4..7 (0..15)
//                  S  series                       I  panel id
//                  Z or T  the panel can cycle the unit's power
//                  b  auxiliary clock: seven BCD bytes written in decimal, "." apart:
//                     second, minute, hour, day, month, year - 2000, weekday
//                     (255 in any of them: the clock is not set); the clock holds UTC
//                  B  auxiliary clock status byte (bit 7 oscillator failure, bit 2
//                     battery low, bit 1 battery critically low, bit 0 power failed)
//   unit -> panel  set clock, 15 bytes: "crcS", second, minute, hour, day, month,
//                  year - 2000, weekday - 1 (Monday 0), all BCD, then "cscR"
//   unit -> panel  power cycle, the 6 bytes of PowerCycleCommand
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace AccessPanelProtocol
{

// Unit side of the panel's serial port.
constexpr const char *PortPath = "/dev/ttySP3";

// Poll byte: the panel answers with one status line.
constexpr char Poll = 'D';
// First character of a status line; a line ends with a line feed.
constexpr char LineStart = '@';

// Set command of the auxiliary clock.
constexpr int SetClockLength = 15;
constexpr char SetClockHead[4] = {'c', 'r', 'c', 'S'};
constexpr char SetClockTail[4] = {'c', 's', 'c', 'R'};

// Asks the panel to switch the unit's power off and on again.
constexpr std::array<uint8_t, 6> PowerCycleCommand = {'c', 'r', 'c', 'P', 'W', 'R'};

// Clock status bits.
constexpr uint8_t StatusOscillatorFailure = 0x80;
constexpr uint8_t StatusBatteryLow = 0x04;
constexpr uint8_t StatusBatteryCritical = 0x02;
constexpr uint8_t StatusPowerFailed = 0x01;

// A clock byte that reads 255 means the clock is not set.
constexpr int UnsetClockByte = 255;

constexpr uint8_t toBCD(int value)
{
    return uint8_t((value / 10) * 16 + (value % 10));
}
constexpr int fromBCD(int value)
{
    return (value >> 4) * 10 + (value & 15);
}

// One time of the auxiliary clock (UTC).
struct ClockTime {
    int second = 0, minute = 0, hour = 0, day = 1, month = 1, year = 2000;
    int weekday = 1; // 1 Monday .. 7 Sunday
};

// The 15-byte set command for a time.
inline std::array<uint8_t, SetClockLength> setClockCommand(const ClockTime &t)
{
    std::array<uint8_t, SetClockLength> bytes{};
    for (int i = 0; i < 4; ++i) {
        bytes[std::size_t(i)] = uint8_t(SetClockHead[i]);
        bytes[std::size_t(11 + i)] = uint8_t(SetClockTail[i]);
    }
    bytes[4] = toBCD(t.second);
    bytes[5] = toBCD(t.minute);
    bytes[6] = toBCD(t.hour);
    bytes[7] = toBCD(t.day);
    bytes[8] = toBCD(t.month);
    bytes[9] = toBCD(t.year - 2000);
    bytes[10] = toBCD(t.weekday - 1);
    return bytes;
}

// Reads a set command; false unless head and tail match.
inline bool parseSetClockCommand(const uint8_t *bytes, ClockTime &t)
{
    for (int i = 0; i < 4; ++i) {
        if (bytes[i] != uint8_t(SetClockHead[i]) || bytes[11 + i] != uint8_t(SetClockTail[i]))
            return false;
    }
    t.second = fromBCD(bytes[4]);
    t.minute = fromBCD(bytes[5]);
    t.hour = fromBCD(bytes[6]);
    t.day = fromBCD(bytes[7]);
    t.month = fromBCD(bytes[8]);
    t.year = fromBCD(bytes[9]) + 2000;
    t.weekday = fromBCD(bytes[10]) + 1;
    return true;
}

} // namespace AccessPanelProtocol
