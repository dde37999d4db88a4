/*
 * Carries the driver's transfers over a device descriptor as a stream of 32-bit words.
 * nm_bus_ioctl hands a transfer to spi_write_read, which frames it between start and end words and
 * writes it in one go; for a read it first drains old input, then writes a request and waits for
 * the answer. Descriptor, debug flag and log sink sit in one shared state, and the descriptor must
 * be set before the first transfer. There is no locking, so calls must not overlap.
 */
#include "nm_bus.h"

#include <QByteArray>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <sys/select.h>
#include <unistd.h>

// The host driver layer derives its chunk size from this value, so changing it changes the size of
// its transfers.
tstrNmBusCapabilities egstrNmBusCapabilities = {1550};

namespace
{

struct PortState {
    int fd = -1;
    bool debug = false;
    std::function<void(const std::string &)> log;
};

PortState &port()
{
    static PortState state;
    return state;
}

// The format attribute can only be attached to a declaration, hence the separate prototype; it
// lets the compiler check arguments against the format.
void portLog(const char *format, ...) __attribute__((format(printf, 1, 2)));
void portLog(const char *format, ...)
{
    if (!port().log)
        return;
    va_list values;
    va_start(values, format);
    // Longer lines are cut to 511 characters, which is why hex dumps go through portLogDump.
    char line[512];
    vsnprintf(line, sizeof line, format, values);
    va_end(values);
    port().log(line);
}

// A log line with a hex dump too long for the fixed line buffer.
void portLogDump(const char *prefix, int count, const char *middle, const uint8_t *bytes, int length)
{
    if (!port().log)
        return;
    const QByteArray hex = QByteArray(reinterpret_cast<const char *>(bytes), length).toHex();
    port().log(std::string(prefix) + " " + std::to_string(count) + middle + " [" + hex.toStdString() + "]");
}

// 0 not readable, 1 readable, -1 select failure.
int waitReadable(int fd, long microseconds)
{
    // select may modify both the set and the timeout, so they are rebuilt on each turn. An
    // interrupted wait starts again with the full time.
    for (;;) {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(fd, &set);
        struct timeval wait;
        wait.tv_sec = microseconds / 1000000;
        wait.tv_usec = microseconds % 1000000;
        const int result = select(fd + 1, &set, nullptr, nullptr, &wait);
        if (result < 0 && errno == EINTR)
            continue;
        return result < 0 ? -1 : (result > 0 ? 1 : 0);
    }
}

// Repeats only when interrupted. A short write is returned as it is, and the caller compares the
// count.
ssize_t writeAll(int fd, const void *bytes, size_t length)
{
    ssize_t result;
    do {
        result = ::write(fd, bytes, length);
    } while (result < 0 && errno == EINTR);
    return result;
}

// Like writeAll, a single call that may return fewer bytes than asked.
ssize_t readOnce(int fd, void *bytes, size_t length)
{
    ssize_t result;
    do {
        result = ::read(fd, bytes, length);
    } while (result < 0 && errno == EINTR);
    return result;
}

// Fixes the byte order on the wire whatever the host's own order is.
void putWord(uint8_t *out, uint32_t word)
{
    out[0] = uint8_t(word);
    out[1] = uint8_t(word >> 8);
    out[2] = uint8_t(word >> 16);
    out[3] = uint8_t(word >> 24);
}

} // namespace

void nm_bus_set_device(int fd)
{
    port().fd = fd;
}
int nm_bus_device()
{
    return port().fd;
}
void nm_bus_set_debug(bool on)
{
    port().debug = on;
}
void nm_bus_set_log(std::function<void(const std::string &)> log)
{
    port().log = std::move(log);
}

// Init, deinit and reinit leave the descriptor alone; it changes only through nm_bus_set_device.
int8_t nm_bus_init(void *)
{
    return 0;
}
int8_t nm_bus_deinit(void)
{
    return 0;
}
int8_t nm_bus_reinit(void *)
{
    return 0;
}

int8_t nm_bus_ioctl(uint8_t request, void *parameter)
{
    if (request == NM_BUS_IOCTL_RW && parameter != nullptr) {
        auto *transfer = static_cast<tstrNmSpiRw *>(parameter);
        return spi_write_read(transfer->pu8InBuf, transfer->pu8OutBuf, transfer->u16Sz);
    }
    std::printf("(APP)(ERR)[%s][%d]", "nm_bus_ioctl", 98);
    std::printf("invalide ioclt cmd\r");
    std::fflush(stdout);
    return -1;
}

// Packs up to four bytes a word, lowest byte first. A word with fewer carries 0xE0 plus its byte
// count on top, so a data byte from 0xE0 to 0xE3 may not stand there. Example: 11 22 33 E1 becomes
// 0xE3332211, then 0xE10000E1.
int byteBufferToWordBuffer(const uint8_t *bytes, uint32_t *words, int count)
{
    // Even an empty body yields one word, so the framing always has something between start and
    // end.
    if (count <= 0) {
        words[0] = NM_WORD_NO_DATA;
        return 1;
    }
    int written = 0;
    int position = 0;
    while (position < count) {
        const int left = count - position;
        uint32_t word = bytes[position];
        int packed = 1;
        if (left >= 2) {
            word |= uint32_t(bytes[position + 1]) << 8;
            packed = 2;
        }
        if (left >= 3) {
            word |= uint32_t(bytes[position + 2]) << 16;
            packed = 3;
        }
        // A fourth byte that looks like a marker top byte goes to the next word.
        if (left >= 4 && (bytes[position + 3] < 0xE0 || bytes[position + 3] > 0xE3)) {
            word |= uint32_t(bytes[position + 3]) << 24;
            packed = 4;
        }
        if (packed < 4)
            word |= uint32_t(0xE0 + packed) << 24;
        words[written++] = word;
        position += packed;
    }
    return written;
}

int8_t spi_write_read(const uint8_t *writeBuffer, uint8_t *readBuffer, uint16_t size)
{
    const int fd = port().fd;
    if (fd == -1) {
        portLog("spi_write_read WIFI device not open!");
        return -6;
    }
    if (writeBuffer == nullptr && readBuffer == nullptr) {
        portLog("spi_write_read both buffers are null!");
        return -6;
    }
    // Every transfer must fit the word buffer (the driver's are at most 1,550 bytes).
    if (size > NM_MAX_TRANSFER) {
        portLog("spi_write_read transfer of %d bytes too large!", int(size));
        return -6;
    }
    // Worst case is three bytes a word: 12000 / 3 = 4000 words plus 3 framing words, within 4096.
    uint32_t words[NM_WORD_BUFFER_WORDS];
    uint8_t bytes[NM_WORD_BUFFER_WORDS * 4];
    int count = 0;

    // The null read buffer decides the direction; when both buffers are given, the transfer is a
    // read and writeBuffer is ignored.
    if (readBuffer == nullptr) {
        if (port().debug)
            portLogDump("spi write", size, " bytes:", writeBuffer, size);
        words[count++] = NM_WORD_WRITE_START;
        count += byteBufferToWordBuffer(writeBuffer, words + count, size);
        words[count++] = NM_WORD_END;
        words[count++] = NM_WORD_ONE_BYTE;
        if (port().debug) {
            std::string text;
            char word[16];
            for (int i = 0; i < count; ++i) {
                std::snprintf(word, sizeof word, "%08x ", words[i]);
                text += word;
            }
            if (port().log)
                port().log("spi write " + std::to_string(count) + " words: [" + text + "]");
        }
        for (int i = 0; i < count; ++i)
            putWord(bytes + 4 * i, words[i]);
        const ssize_t written = writeAll(fd, bytes, size_t(4 * count));
        if (written != 4 * count) {
            portLog("spi_write_read write() returned %d (expecting %d)!", int(written), 4 * count);
            return -1;
        }
        return 0;
    }

    // Drop whatever an earlier transfer left in the device.
    for (;;) {
        // Waits only 10 microseconds per turn, so an empty device costs little. Without this step,
        // stale bytes would be taken for the start of the new answer.
        const int ready = waitReadable(fd, 10);
        if (ready < 0) {
            portLog("spi_write_read select error!");
            return -6;
        }
        if (ready == 0)
            break;
        uint8_t leftover[4096];
        const ssize_t got = readOnce(fd, leftover, sizeof leftover);
        if (got <= 0)
            break;
        portLogDump("Cleared", int(got), " bytes from input buffer:", leftover, int(got));
    }

    words[count++] = NM_WORD_READ_START;
    // The request holds one zero word per four bytes wanted and a marker word for the rest: 1542
    // bytes give 385 zero words and 0xE2000000, while a 4-byte header gives a single zero word.
    for (int i = 0; i < size / 4; ++i)
        words[count++] = 0;
    if (size % 4)
        words[count++] = 0xE0000000u + (uint32_t(size % 4) << 24);
    words[count++] = NM_WORD_END;
    words[count++] = NM_WORD_ONE_BYTE;
    for (int i = 0; i < count; ++i)
        putWord(bytes + 4 * i, words[i]);
    const ssize_t written = writeAll(fd, bytes, size_t(4 * count));
    if (written != 4 * count) {
        portLog("spi_write_read read write() returned %d bytes (expected %d)", int(written), 4 * count);
        return -1;
    }
    // The device has 100 milliseconds to begin answering before the transfer fails with -4.
    const int ready = waitReadable(fd, 100000);
    if (ready < 0) {
        portLog("spi_write_read select error!");
        return -6;
    }
    if (ready == 0) {
        portLog("spi_write_read timeout!");
        return -4;
    }
    // The whole answer must arrive in this one read; a shorter count fails with -2, though
    // readBuffer may already be partly filled.
    const ssize_t got = readOnce(fd, readBuffer, size);
    if (got != size) {
        portLog("spi_write_read read() returned %d (expecting %d)!", int(got), int(size));
        return -2;
    }
    if (port().debug)
        portLogDump("spi read", size, " bytes:", readBuffer, size);
    return 0;
}
