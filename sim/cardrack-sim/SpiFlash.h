// The SPI flash chip behind a card's flash registers: the command state machine, busy
// timing, fault injection and the image file that keeps its contents across runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

class SpiFlash
{
public:
    using Clock = std::chrono::steady_clock;

    SpiFlash();
    ~SpiFlash();
    SpiFlash(const SpiFlash &) = delete;
    SpiFlash &operator=(const SpiFlash &) = delete;

    // Opens the image file, creating it erased (all 0xFF) when missing. A file of
    // another size is refused. False with error set on failure.
    bool open(const std::string &path, std::string &error);
    const std::string &path() const { return path_; }

    void setTiming(uint32_t pageProgramMicros, uint32_t sectorEraseMillis);

    // The chip-select line and one byte clocked each way.
    void select();
    void release();
    uint8_t transfer(uint8_t out);

    uint8_t status() const;
    bool busy() const;

    // Direct access for the control socket and image identification (no chip rules).
    void readDirect(uint32_t address, uint32_t count, uint8_t *out) const;
    void writeDirect(uint32_t address, const uint8_t *bytes, uint32_t count);
    bool matches(uint32_t address, const std::vector<uint8_t> &image) const;

    // Fault injection: counts of the next operations that go wrong; stuck busy holds the
    // busy bit until cleared.
    int readCorruptions = 0; // read commands whose bytes come back altered
    int programFailures = 0; // page programs that leave the flash unchanged
    int eraseFailures = 0;   // sector erases that leave the flash unchanged
    bool stuckBusy = false;

    // Counters shown by the control socket.
    uint32_t programs = 0;
    uint32_t erases = 0;
    uint32_t reads = 0;
    uint32_t ignoredWhileBusy = 0;
    uint32_t refusedWithoutWriteEnable = 0;

private:
    void finishCommand();
    void persist(uint32_t address, uint32_t count);

    std::string path_;
    int fd_ = -1;
    std::vector<uint8_t> memory_;
    uint32_t pageProgramMicros_ = 100;
    uint32_t sectorEraseMillis_ = 20;
    Clock::time_point busyUntil_;
    bool writeEnabled_ = false;

    // The command being clocked in while the chip is selected.
    bool selected_ = false;
    int command_ = -1;
    int addressBytes_ = 0;
    uint32_t address_ = 0;
    bool corruptThisRead_ = false;
    std::vector<int> pageBuffer_; // -1 = byte not sent
    bool commandIgnored_ = false;
};
