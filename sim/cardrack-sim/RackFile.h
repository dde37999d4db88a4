// The rack description file: which card sits in which slot, with its identity, flash
// image and model values. Format (one setting per line, '#' starts a comment):
//
//   die-temperature 41.5           rack settings, before the first slot
//   ambient-temperature 24.0
//   flash-program-us 100           busy time of a page program
//   flash-erase-ms 20              busy time of a sector erase
//   firmware-dir /some/folder      more folders of .bit files the FPGA can identify
//   image /some/file.bit 0x00010605  one bit file with its FPGA version
//
//   slot 1 gauge-driver            slot 1..7 and a card type (or a board ID in hex)
//     fpga 0x00000A05              FPGA version reported after power-up
//     subtype 0x0001               sets the version's upper 16 bits
//     board-id 0x00000B01          overrides the type's board ID
//     flash slot1.flash            flash image file (relative: to the state folder)
//     register 0x203 2600          initial register value
//     stream-rate 10000            line samples per second on the I/O device (0 = none)
//     stream-word 0x08000800       the idle line sample
//     marker on                    marker word in the stream where a command went out
//     input 0 9581                 model value of a line: input, input-fault, output-fault
//     cal-block valid              calibration block in flash (vkd-io, bottom-wireless-board):
//                                  valid, bad-crc, bad-magic or erased
//     gauge 33 hxr serial S pressure 0:2500,60:2600 temperature 85 ...
//                                  a simulated HXR gauge on a gauge driver card's line
//     gauge 1 zenith pressure 1500.25 temperature 75.5 [p2 V t2 V vx V vy V]
//                                  a simulated Zenith gauge on a transition-mode card's line
//     listen 2                     a gauge simulator card hears the commands slot 2 plays
//
// Numbers are decimal or 0x hexadecimal. Slots not named are empty.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ModelValue {
    std::string name;
    int line = 0;
    uint32_t value = 0;
    int sourceLine = 0;
};

struct CardDescription {
    int slot = 0;
    std::string typeName; // a card type name, or "" for a bare board ID
    uint32_t boardId = 0;
    uint32_t fpgaVersion = 0;
    std::string flashPath; // resolved
    std::vector<std::pair<uint16_t, uint32_t>> registers;
    std::vector<ModelValue> values;
    uint32_t streamRate = 0;
    uint32_t streamWord = 0x08000800;
    bool marker = true;
    std::vector<std::vector<std::string>> gauges; // words after "gauge", with their source line
    std::vector<int> gaugeLines;
    int listenSlot = 0;   // gauge simulator card: the slot whose commands it hears
    std::string calBlock; // "cal-block" kind, empty for none
    int calBlockLine = 0;
};

struct FirmwareImage {
    std::string path;
    uint32_t version = 0;
};

struct RackDescription {
    std::string fileName;
    double dieTemperature = 41.0;
    double ambientTemperature = 25.0;
    uint32_t pageProgramMicros = 100;
    uint32_t sectorEraseMillis = 20;
    std::vector<std::string> firmwareDirs;
    std::vector<FirmwareImage> images;
    std::vector<CardDescription> cards;
};

// Parses a rack file; relative flash paths are taken against stateDir. On failure
// returns false with error as "FILE:LINE: what is wrong".
bool parseRackFile(const std::string &path, const std::string &stateDir, RackDescription &rack,
                   std::string &error);
bool parseRackText(const std::string &text, const std::string &fileName, const std::string &stateDir,
                   RackDescription &rack, std::string &error);

// Parses a number: decimal or 0x hexadecimal, must fit 32 bits unsigned.
bool parseWord(const std::string &text, uint32_t &value);
