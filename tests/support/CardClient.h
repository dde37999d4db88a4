// A test client of one slot's control device through carddev: register requests and
// the SPI flash sequences that the unit program sends.
#pragma once

#include "carddev.h"
#include "carddev_protocol.h"

#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <string>
#include <vector>

// Sends register requests to a control device and builds the flash commands on top of them. A
// write goes out as one record of header and words; a read sends a header and then fetches the
// answer. Each flash command is a series of register accesses between control(1) and control(0),
// so one must be finished before the next begins. program() and eraseSector() return without
// waiting, and waitWhileBusy() tells when the flash is done.
class CardClient
{
public:
    CardClient(const std::string &controlPath) { fd_ = carddev_open(controlPath.c_str(), O_RDWR); }
    ~CardClient()
    {
        if (fd_ >= 0)
            carddev_close(fd_);
    }
    bool isOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    ssize_t write(uint16_t reg, const std::vector<uint32_t> &values)
    {
        // Two values take the header plus 8 bytes, the second one starting 4 bytes after the
        // header. The count field has 16 bits, so one record describes at most 65535 values.
        std::vector<uint8_t> record(CARDDEV_REQUEST_HEADER_SIZE + 4 * values.size());
        carddev_put_request_header(record.data(), reg, CARDDEV_OP_WRITE,
                                   static_cast<uint16_t>(values.size()));
        for (size_t i = 0; i < values.size(); i++)
            carddev_put_u32(record.data() + CARDDEV_REQUEST_HEADER_SIZE + 4 * i, values[i]);
        return carddev_write(fd_, record.data(), record.size());
    }
    // Naming the vector type selects the overload above; a bare number would call this one again.
    void write(uint16_t reg, uint32_t value) { write(reg, std::vector<uint32_t>{value}); }

    std::vector<uint32_t> request(uint16_t reg, uint8_t operation, uint16_t count)
    {
        uint8_t header[CARDDEV_REQUEST_HEADER_SIZE];
        carddev_put_request_header(header, reg, operation, count);
        if (carddev_write(fd_, header, sizeof(header)) != sizeof(header))
            return {};
        std::vector<uint8_t> answer(4u * count);
        ssize_t length = carddev_read(fd_, answer.data(), answer.size());
        std::vector<uint32_t> words;
        // A failed read gives a negative length and so no words. Only whole words are taken: 10
        // bytes yield two.
        for (ssize_t at = 0; at + 4 <= length; at += 4)
            words.push_back(carddev_get_u32(answer.data() + at));
        return words;
    }
    uint32_t read(uint16_t reg)
    {
        std::vector<uint32_t> words = request(reg, CARDDEV_OP_READ, 1);
        // A failed request also reads as 0; request() tells the two apart by its empty result.
        return words.empty() ? 0 : words[0];
    }

    // SPI flash, as the unit program drives it.
    void control(uint32_t value) { write(CARDDEV_REG_FLASH_CONTROL, value); }
    void byte(uint8_t value) { write(CARDDEV_REG_FLASH_BYTE, value); }
    uint32_t status()
    {
        control(1);
        byte(CARDDEV_FLASH_READ_STATUS);
        // The flash shifts its status out while this filler byte is shifted in, so it has to
        // precede the read.
        byte(0);
        uint32_t word = read(CARDDEV_REG_FLASH_WORD);
        control(0);
        return word;
    }
    bool waitWhileBusy(int milliseconds = 10000)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        // Bit 0 of the status stays set while a program or erase is under way.
        while (std::chrono::steady_clock::now() < deadline)
            if ((status() & 1) == 0)
                return true;
        return false;
    }
    void writeEnable()
    {
        // The enable is a command of its own, and the flash drops it after each program or erase,
        // so it is sent anew every time.
        control(1);
        byte(CARDDEV_FLASH_WRITE_ENABLE);
        control(0);
    }
    std::vector<uint8_t> readFlash(uint32_t address, size_t count)
    {
        std::vector<uint8_t> bytes;
        control(1);
        // The command is the top byte and the address the lower 24 bits: 0x001234 gives
        // 0x03001234. A larger address would alter the command.
        write(CARDDEV_REG_FLASH_WORD, 0x03000000u | address);
        while (count - bytes.size() >= 4) {
            // The write clocks four bytes in, which the read then collects, lowest byte first:
            // 0x44332211 becomes 11 22 33 44.
            write(CARDDEV_REG_FLASH_DATA, 0);
            uint32_t word = read(CARDDEV_REG_FLASH_DATA);
            for (int i = 0; i < 4; i++)
                bytes.push_back(static_cast<uint8_t>(word >> (8 * i)));
        }
        while (bytes.size() < count) {
            byte(0);
            bytes.push_back(static_cast<uint8_t>(read(CARDDEV_REG_FLASH_BYTE)));
        }
        control(0);
        return bytes;
    }
    // Page program without the write enable when enable is false.
    void program(uint32_t address, const std::vector<uint8_t> &bytes, bool enable = true)
    {
        if (enable)
            writeEnable();
        control(1);
        write(CARDDEV_REG_FLASH_WORD, 0x02000000u | address);
        size_t at = 0;
        // Packs the first byte lowest, matching readFlash(). Six bytes go out as one word and two
        // single bytes.
        for (; at + 4 <= bytes.size(); at += 4)
            write(CARDDEV_REG_FLASH_DATA, uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 |
                                              uint32_t(bytes[at + 2]) << 16 | uint32_t(bytes[at + 3]) << 24);
        for (; at < bytes.size(); at++)
            byte(bytes[at]);
        control(0);
    }
    void eraseSector(uint32_t address)
    {
        writeEnable();
        control(1);
        write(CARDDEV_REG_FLASH_WORD, 0xD8000000u | address);
        control(0);
    }

private:
    int fd_ = -1;
};
