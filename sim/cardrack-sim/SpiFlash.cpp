// SPI flash chip model: read, page program (AND into the page, wrapping within it),
// write enable, status, sector erase, each program or erase saved to the image file.
#include "SpiFlash.h"
#include "carddev_protocol.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Models the chip as a byte-at-a-time state machine over an array in memory. select() clears the
// command state, the first transfer() after it is the command byte, and later transfers carry
// address and data. Status and read data are answered during transfer(), while write enable,
// program and erase take effect in finishCommand(), when the chip is released or selected again.
// Changed ranges go through persist() to the image file that open() attached, so an instance with
// no open file works from memory alone.
SpiFlash::SpiFlash() : memory_(CARDDEV_FLASH_SIZE, 0xFF), busyUntil_(Clock::now()) {}

SpiFlash::~SpiFlash()
{
    if (fd_ >= 0)
        close(fd_);
}

bool SpiFlash::open(const std::string &path, std::string &error)
{
    // Set before the file is tried, so path() names the image even when this call fails.
    path_ = path;
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = "cannot open flash image " + path + ": " + strerror(errno);
        return false;
    }
    struct stat info;
    fstat(fd, &info);
    // Size zero covers a file O_CREAT has just made as well as an existing empty one. Filling it
    // with 0xFF lets the full-size read below succeed.
    if (info.st_size == 0) {
        std::vector<uint8_t> erased(CARDDEV_FLASH_SIZE, 0xFF);
        if (pwrite(fd, erased.data(), erased.size(), 0) != (ssize_t)erased.size()) {
            error = "cannot write flash image " + path + ": " + strerror(errno);
            close(fd);
            return false;
        }
    } else if (info.st_size != (off_t)CARDDEV_FLASH_SIZE) {
        error = "flash image " + path + " is " + std::to_string(info.st_size) + " bytes, expected " +
                std::to_string(CARDDEV_FLASH_SIZE);
        close(fd);
        return false;
    }
    if (pread(fd, memory_.data(), memory_.size(), 0) != (ssize_t)memory_.size()) {
        error = "cannot read flash image " + path;
        close(fd);
        return false;
    }
    // Kept only after the whole image was read, so persist() does not get a descriptor that a
    // failure path has closed.
    fd_ = fd;
    return true;
}

void SpiFlash::setTiming(uint32_t pageProgramMicros, uint32_t sectorEraseMillis)
{
    pageProgramMicros_ = pageProgramMicros;
    sectorEraseMillis_ = sectorEraseMillis;
}

bool SpiFlash::busy() const
{
    // The comparison is strict, so an operation with a duration of zero is finished at once.
    // stuckBusy overrides the clock until it is cleared.
    return stuckBusy || Clock::now() < busyUntil_;
}

uint8_t SpiFlash::status() const
{
    return (busy() ? CARDDEV_FLASH_STATUS_BUSY : 0) |
           (writeEnabled_ ? CARDDEV_FLASH_STATUS_WRITE_ENABLED : 0);
}

void SpiFlash::select()
{
    // A second select() without a release() ends the earlier command just as release() would, so a
    // pending program or erase still runs.
    if (selected_)
        finishCommand();
    selected_ = true;
    command_ = -1;
    addressBytes_ = 0;
    address_ = 0;
    commandIgnored_ = false;
    corruptThisRead_ = false;
}

void SpiFlash::release()
{
    if (selected_)
        finishCommand();
    selected_ = false;
}

uint8_t SpiFlash::transfer(uint8_t out)
{
    if (!selected_)
        return 0xFF;
    // Whether a command is ignored is settled once, at its first byte. One sent while busy stays
    // ignored up to release, even if the chip becomes ready halfway through.
    if (command_ < 0) {
        command_ = out;
        // A busy chip answers only status reads.
        commandIgnored_ = busy() && out != CARDDEV_FLASH_READ_STATUS;
        if (commandIgnored_)
            ignoredWhileBusy++;
        if (out == CARDDEV_FLASH_PAGE_PROGRAM)
            pageBuffer_.assign(CARDDEV_FLASH_PAGE_SIZE, -1);
        if (out == CARDDEV_FLASH_READ && !commandIgnored_) {
            reads++;
            // The injected fault is used up by the read command itself, not by its bytes, and
            // alters the data of that whole read.
            if (readCorruptions > 0) {
                readCorruptions--;
                corruptThisRead_ = true;
            }
        }
        return 0xFF;
    }
    if (commandIgnored_)
        return 0xFF;
    switch (command_) {
    case CARDDEV_FLASH_READ_STATUS:
        // Worked out afresh for every byte clocked, so a client can keep the chip selected and
        // poll until busy drops.
        return status();
    case CARDDEV_FLASH_READ:
    case CARDDEV_FLASH_PAGE_PROGRAM:
    case CARDDEV_FLASH_SECTOR_ERASE:
        // The address arrives most significant byte first: 0x0F, 0x01, 0xFE builds 0x0F, 0x0F01,
        // then 0xF01FE. The mask needs a flash size that is a power of two.
        if (addressBytes_ < 3) {
            address_ = ((address_ << 8) | out) & (CARDDEV_FLASH_SIZE - 1);
            addressBytes_++;
            return 0xFF;
        }
        if (command_ == CARDDEV_FLASH_READ) {
            uint8_t value = memory_[address_];
            // A read that passes the last byte of the chip goes on at address 0.
            address_ = (address_ + 1) & (CARDDEV_FLASH_SIZE - 1);
            return corruptThisRead_ ? static_cast<uint8_t>(value ^ 0xA5) : value;
        }
        if (command_ == CARDDEV_FLASH_PAGE_PROGRAM) {
            // Data beyond the page end wraps to the page start, as on the chip.
            uint32_t offset = address_ & (CARDDEV_FLASH_PAGE_SIZE - 1);
            pageBuffer_[offset] = out;
            // Steps the offset and keeps the page bits, so with 256-byte pages 0xF01FF is followed
            // by 0xF0100.
            address_ =
                (address_ & ~(CARDDEV_FLASH_PAGE_SIZE - 1)) | ((offset + 1) & (CARDDEV_FLASH_PAGE_SIZE - 1));
        }
        return 0xFF;
    default:
        return 0xFF;
    }
}

void SpiFlash::finishCommand()
{
    int command = command_;
    command_ = -1;
    // Selecting and releasing without a byte does nothing, and an ignored command was already
    // counted in transfer().
    if (command < 0 || commandIgnored_)
        return;
    // Shared start of a page program or sector erase. True when the array is to change;
    // false when the address was cut short, write enable is missing (counted as refused) or
    // an injected failure takes this operation. Once write enable was set, it drops, the
    // chip goes busy and the operation is counted, whether or not it then fails.
    auto startWrite = [this](uint32_t &count, int &failures, Clock::duration busyFor) {
        if (addressBytes_ < 3)
            return false;
        if (!writeEnabled_) {
            refusedWithoutWriteEnable++;
            return false;
        }
        writeEnabled_ = false;
        count++;
        busyUntil_ = Clock::now() + busyFor;
        if (failures > 0) {
            failures--;
            return false;
        }
        return true;
    };
    switch (command) {
    case CARDDEV_FLASH_WRITE_ENABLE:
        writeEnabled_ = true;
        break;
    case CARDDEV_FLASH_WRITE_DISABLE:
        writeEnabled_ = false;
        break;
    case CARDDEV_FLASH_PAGE_PROGRAM: {
        if (!startWrite(programs, programFailures, std::chrono::microseconds(pageProgramMicros_)))
            break;
        // address_ has moved on with the data, but only within its page, so masking it still gives
        // the page that was addressed.
        uint32_t page = address_ & ~(CARDDEV_FLASH_PAGE_SIZE - 1);
        for (uint32_t i = 0; i < CARDDEV_FLASH_PAGE_SIZE; i++)
            if (pageBuffer_[i] >= 0)
                memory_[page + i] &= static_cast<uint8_t>(pageBuffer_[i]);
        persist(page, CARDDEV_FLASH_PAGE_SIZE);
        break;
    }
    case CARDDEV_FLASH_SECTOR_ERASE: {
        if (!startWrite(erases, eraseFailures, std::chrono::milliseconds(sectorEraseMillis_)))
            break;
        // An address inside the sector selects all of it: 0xF1234 also erases 0xF0000.
        uint32_t sector = address_ & ~(CARDDEV_FLASH_SECTOR_SIZE - 1);
        memset(memory_.data() + sector, 0xFF, CARDDEV_FLASH_SECTOR_SIZE);
        persist(sector, CARDDEV_FLASH_SECTOR_SIZE);
        break;
    }
    default:
        break;
    }
}

void SpiFlash::persist(uint32_t address, uint32_t count)
{
    // File offsets equal flash addresses. The result of the write is dropped on purpose; reads are
    // served from memory_, not from the file.
    if (fd_ >= 0)
        (void)!pwrite(fd_, memory_.data() + address, count, address);
}

void SpiFlash::readDirect(uint32_t address, uint32_t count, uint8_t *out) const
{
    for (uint32_t i = 0; i < count; i++)
        out[i] = memory_[(address + i) & (CARDDEV_FLASH_SIZE - 1)];
}

void SpiFlash::writeDirect(uint32_t address, const uint8_t *bytes, uint32_t count)
{
    for (uint32_t i = 0; i < count; i++)
        memory_[(address + i) & (CARDDEV_FLASH_SIZE - 1)] = bytes[i];
    // A range that wrapped past the end lies in two pieces, so the whole image is saved instead.
    if (address + count <= CARDDEV_FLASH_SIZE)
        persist(address, count);
    else
        persist(0, CARDDEV_FLASH_SIZE);
}

bool SpiFlash::matches(uint32_t address, const std::vector<uint8_t> &image) const
{
    // An empty image matches nothing, and one that would run past the end is refused rather than
    // wrapped as readDirect() does.
    if (image.empty() || address + image.size() > memory_.size())
        return false;
    return memcmp(memory_.data() + address, image.data(), image.size()) == 0;
}
