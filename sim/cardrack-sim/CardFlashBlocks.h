// Calibration blocks a rack file can put into a card's flash ("cal-block KIND"): the
// VKD I/O card's 253-byte block at 0x100000 and the wireless board's 23-byte block at
// 0xF0000, each valid, with a bad CRC, with a bad magic, or erased.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class SpiFlash;

// Dallas/Maxim CRC-8 (reflected 0x8C, start 0) of the bytes.
uint8_t crc8Maxim(const uint8_t *bytes, size_t count);
// The block bytes of a card type and kind; false with error for an unknown pair.
bool cardFlashBlock(const std::string &cardType, const std::string &kind, uint32_t &address,
                    std::vector<uint8_t> &bytes, std::string &error);
// Writes the block into the flash (no chip rules).
bool writeCardFlashBlock(const std::string &cardType, const std::string &kind, SpiFlash &flash,
                         std::string &error);
