// Calibration blocks of the VKD I/O card and the wireless board.
#include "CardFlashBlocks.h"

#include "SpiFlash.h"

#include <cstring>

namespace
{

// Lowest byte first, whatever the host's byte order: 0x12AB34BE is stored as BE 34 AB 12.
void put32(std::vector<uint8_t> &bytes, size_t offset, uint32_t value)
{
    for (int i = 0; i < 4; i++)
        bytes[offset + i] = uint8_t(value >> (8 * i));
}

void putFloat(std::vector<uint8_t> &bytes, size_t offset, float value)
{
    uint32_t bits = 0;
    // Copies the bit pattern instead of converting the number; 10000.0f is 0x461C4000 and is
    // stored as 00 40 1C 46.
    std::memcpy(&bits, &value, 4);
    put32(bytes, offset, bits);
}

// VKD I/O: magic, version 1, size 253, 3 inputs, 2 outputs, inputs at 278770/1383060
// counts, outputs at 10000/50000 counts, CRC-8 of the first 252 bytes.
std::vector<uint8_t> vkdBlock()
{
    std::vector<uint8_t> b(253, 0);
    put32(b, 0, 0x12AB34BE);
    put32(b, 4, 1);
    b[8] = 253;
    b[9] = 0;
    b[10] = 3;
    b[11] = 2;
    // Four tables of 15 floats, 60 bytes each, start at 12, 72, 132 and 192 and end right before
    // the CRC at 252. All 15 places are filled, though only 3 inputs and 2 outputs are declared.
    for (int i = 0; i < 15; i++) {
        putFloat(b, 12 + 4 * i, 278770.0f);
        putFloat(b, 72 + 4 * i, 1383060.0f);
        putFloat(b, 132 + 4 * i, 10000.0f);
        putFloat(b, 192 + 4 * i, 50000.0f);
    }
    b[252] = crc8Maxim(b.data(), 252);
    return b;
}

// Wireless board: magic, baud divisor 42 at 12, 0x01020304 at 14, modem type 2 at 18,
// CRC-8 of bytes 0..21.
std::vector<uint8_t> wirelessBlock()
{
    std::vector<uint8_t> b(23, 0);
    put32(b, 0, 0x12AB35BF);
    b[12] = 42;
    b[13] = 0;
    put32(b, 14, 0x01020304);
    put32(b, 18, 2);
    b[22] = crc8Maxim(b.data(), 22);
    return b;
}

} // namespace

// Works from the lowest bit up, starting at 0; 0x8C is the polynomial 0x31 with its bits reversed.
// The single byte 0x01 gives 0x5E.
uint8_t crc8Maxim(const uint8_t *bytes, size_t count)
{
    uint8_t crc = 0;
    for (size_t i = 0; i < count; i++) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; bit++)
            crc = (crc & 1) ? uint8_t((crc >> 1) ^ 0x8C) : uint8_t(crc >> 1);
    }
    return crc;
}

// Builds the valid block first and then damages it as kind asks. When it returns false, error is
// set and the outputs must not be used.
bool cardFlashBlock(const std::string &cardType, const std::string &kind, uint32_t &address,
                    std::vector<uint8_t> &bytes, std::string &error)
{
    if (cardType == "vkd-io") {
        address = 0x100000;
        bytes = vkdBlock();
    } else if (cardType == "bottom-wireless-board") {
        address = 0xF0000;
        bytes = wirelessBlock();
    } else {
        error = "\"cal-block\" is for vkd-io and bottom-wireless-board cards";
        return false;
    }
    if (kind == "valid") {
    } else if (kind == "bad-crc") {
        // Flipping bits of the correct CRC guarantees a mismatch, while the data stays intact.
        bytes.back() ^= 0x5A;
    } else if (kind == "bad-magic") {
        bytes[0] ^= 0x01;
        // The CRC is computed again over the changed bytes, so that the magic is the only thing
        // wrong.
        bytes.back() = crc8Maxim(bytes.data(), bytes.size() - 1);
    } else if (kind == "erased") {
        // Erased flash reads as 0xFF.
        bytes.assign(bytes.size(), 0xFF);
    } else {
        error = "\"cal-block\" takes valid, bad-crc, bad-magic or erased";
        return false;
    }
    return true;
}

bool writeCardFlashBlock(const std::string &cardType, const std::string &kind, SpiFlash &flash,
                         std::string &error)
{
    uint32_t address = 0;
    std::vector<uint8_t> bytes;
    // The flash is touched only after the whole block has been built.
    if (!cardFlashBlock(cardType, kind, address, bytes, error))
        return false;
    flash.writeDirect(address, bytes.data(), uint32_t(bytes.size()));
    return true;
}
