// The chip bus port's word framing, byte for byte, with a peer on the other end of a socket
// pair standing in for the device.
#include "nm_bus.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <csignal>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

using Bytes = std::vector<uint8_t>;

// An empty string gives an empty vector, whose data() may be null; callers that need a non-null
// pointer for zero bytes have to supply one.
Bytes hex(const char *text)
{
    const QByteArray b = QByteArray::fromHex(QByteArray(text));
    return Bytes(b.begin(), b.end());
}

// Each test gets a fresh socket pair: the port holds pair[0] as its device, and the test plays the
// chip on pair[1].
class WifiBusPort : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Writing after the peer has closed would raise SIGPIPE and kill the test process.
        // Ignored, it becomes a write() result of -1, which the failure test checks.
        std::signal(SIGPIPE, SIG_IGN);
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        nm_bus_set_device(pair[0]);
        nm_bus_set_debug(false);
        nm_bus_set_log([this](const std::string &line) { logs.push_back(line); });
    }
    void TearDown() override
    {
        // The port's settings outlive the fixture, so the descriptor is withdrawn before it is
        // closed, and the log callback, which captures this, before the fixture is destroyed.
        nm_bus_set_device(-1);
        nm_bus_set_log(nullptr);
        if (pair[0] >= 0)
            close(pair[0]);
        if (pair[1] >= 0)
            close(pair[1]);
    }

    // Everything the port put on the device so far.
    Bytes device()
    {
        Bytes all;
        uint8_t chunk[4096];
        ssize_t n;
        // MSG_DONTWAIT makes recv return -1 once the socket is drained, which ends the loop
        // instead of blocking. Call this after the transfer has returned, when its bytes are
        // already queued.
        while ((n = recv(pair[1], chunk, sizeof chunk, MSG_DONTWAIT)) > 0)
            all.insert(all.end(), chunk, chunk + n);
        return all;
    }

    // Reads exactly n bytes the port wrote (blocking), then answers.
    std::thread peer(size_t requestBytes, Bytes answer, Bytes *request)
    {
        return std::thread([this, requestBytes, answer, request] {
            Bytes got(requestBytes);
            size_t have = 0;
            // A stream socket may hand over the request in pieces, so reads add up until the count
            // is reached. End of file or an error leaves the loop early, and the request is then
            // cut to what came.
            while (have < requestBytes) {
                const ssize_t n = read(pair[1], got.data() + have, requestBytes - have);
                if (n <= 0)
                    break;
                have += size_t(n);
            }
            got.resize(have);
            *request = got;
            // Answering only after the whole request has come keeps these bytes from being taken
            // for leftovers and drained before the read.
            if (!answer.empty())
                (void)!write(pair[1], answer.data(), answer.size());
        });
    }

    bool logged(const std::string &needle) const
    {
        for (const std::string &l : logs)
            if (l.find(needle) != std::string::npos)
                return true;
        return false;
    }

    int pair[2] = {-1, -1};
    std::vector<std::string> logs;
};

// A word holds up to four bytes, lowest first. Shorter words carry 0xE0 plus their byte count on
// top, so a full word may not have E0 to E3 as its fourth byte; such a byte moves to the next
// word. For 01 02 03 E0 the result is E3030201, then E10000E0.
TEST(WifiWordPacking, MarkerTopBytesNeverStartAFourByteWord)
{
    struct Case {
        const char *bytes;
        std::vector<uint32_t> words;
    };
    // In the eight-byte case E3 cannot be a fourth byte, so E0 E1 E2 go out under marker E3, which
    // happens to look like the raw word. E3 to E6 then fill a plain word, as E6 is no marker, and
    // E7 is left alone under E1.
    const std::vector<Case> cases = {
        {"", {0xE0000000u}},
        {"aa", {0xE10000AAu}},
        {"0102", {0xE2000201u}},
        {"010203", {0xE3030201u}},
        {"01020304", {0x04030201u}},
        {"010203e4", {0xE4030201u}},
        {"010203df", {0xDF030201u}},
        {"010203e0", {0xE3030201u, 0xE10000E0u}},
        {"010203e3ff", {0xE3030201u, 0xE200FFE3u}},
        {"e0e1e2e3e4e5e6e7", {0xE3E2E1E0u, 0xE6E5E4E3u, 0xE10000E7u}},
        {"0102030405", {0x04030201u, 0xE1000005u}},
    };
    for (const Case &c : cases) {
        const Bytes in = hex(c.bytes);
        uint32_t words[16] = {};
        const int n = byteBufferToWordBuffer(in.data(), words, int(in.size()));
        EXPECT_EQ(std::vector<uint32_t>(words, words + n), c.words) << c.bytes;
    }
}

TEST_F(WifiBusPort, WritesPutTheFramedWordsOnTheDevice)
{
    struct Case {
        const char *bytes;
        const char *device;
    };
    // On the wire each word is sent low byte first, so E00F0F0C appears as 0c0f0fe0. The body sits
    // between that opening word and the closing pair 0e0f0fe0 000000e1, and an empty write still
    // sends one E0000000 word.
    const std::vector<Case> cases = {
        {"0102030405", "0c0f0fe0"
                       "01020304"
                       "050000e1"
                       "0e0f0fe0"
                       "000000e1"},
        {"010203e2", "0c0f0fe0"
                     "010203e3"
                     "e20000e1"
                     "0e0f0fe0"
                     "000000e1"},
        {"010203e4", "0c0f0fe0"
                     "010203e4"
                     "0e0f0fe0"
                     "000000e1"},
        {"", "0c0f0fe0"
             "000000e0"
             "0e0f0fe0"
             "000000e1"},
    };
    for (const Case &c : cases) {
        const Bytes in = hex(c.bytes);
        uint8_t dummy = 0;
        // Two null buffers are an error of their own, so the empty case passes a dummy pointer to
        // remain a write of zero bytes.
        EXPECT_EQ(spi_write_read(in.empty() ? &dummy : in.data(), nullptr, uint16_t(in.size())), 0)
            << c.bytes;
        EXPECT_EQ(device(), hex(c.device)) << c.bytes;
    }
}

TEST_F(WifiBusPort, ReadsSendZeroBodiesAndTakeExactlyTheAnswer)
{
    struct Case {
        uint16_t size;
        const char *request;
    };
    // The zero body is framed like written data of the same size: 6 bytes give one full word and
    // one marked E2, 7 give a full word and E3, and 4 need no marker word.
    const std::vector<Case> cases = {
        {6, "0d0f0fe0"
            "00000000"
            "000000e2"
            "0e0f0fe0"
            "000000e1"},
        {4, "0d0f0fe0"
            "00000000"
            "0e0f0fe0"
            "000000e1"},
        {1, "0d0f0fe0"
            "000000e1"
            "0e0f0fe0"
            "000000e1"},
        {7, "0d0f0fe0"
            "00000000"
            "000000e3"
            "0e0f0fe0"
            "000000e1"},
    };
    for (const Case &c : cases) {
        const Bytes request = hex(c.request);
        Bytes answer(c.size);
        for (size_t i = 0; i < answer.size(); ++i)
            answer[i] = uint8_t(0xA0 + i);
        Bytes seen;
        // The peer must be running before the call, because spi_write_read waits for the answer on
        // this thread.
        std::thread t = peer(request.size(), answer, &seen);
        Bytes got(c.size, 0);
        EXPECT_EQ(spi_write_read(nullptr, got.data(), c.size), 0) << c.size;
        t.join();
        EXPECT_EQ(seen, request) << c.size;
        EXPECT_EQ(got, answer) << c.size;
    }
}

TEST_F(WifiBusPort, LeftoverBytesAreDrainedAndLoggedBeforeARead)
{
    const Bytes stale = hex("aabbcc");
    // These bytes are queued before the transfer starts, so they precede the real answer in the
    // stream and would shift it by three if they were not drained.
    ASSERT_EQ(write(pair[1], stale.data(), stale.size()), 3);
    Bytes seen;
    // A 6-byte read sends five words: one opening, two body and two closing, hence 20 bytes.
    std::thread t = peer(20, hex("0102030405ff"), &seen);
    uint8_t got[6];
    EXPECT_EQ(spi_write_read(nullptr, got, 6), 0);
    t.join();
    EXPECT_EQ(Bytes(got, got + 6), hex("0102030405ff"));
    EXPECT_TRUE(logged("Cleared 3 bytes from input buffer: [aabbcc]"));
}

TEST_F(WifiBusPort, DebugModeLogsBytesAndWords)
{
    nm_bus_set_debug(true);
    const Bytes in = hex("0102030405");
    EXPECT_EQ(spi_write_read(in.data(), nullptr, 5), 0);
    EXPECT_TRUE(logged("spi write 5 bytes: [0102030405]"));
    // Words are logged as values, not in wire order: the opening word reads e00f0f0c here but
    // leaves as 0c 0f 0f e0. The trailing blank inside the bracket belongs to the expected text.
    EXPECT_TRUE(logged("spi write 5 words: [e00f0f0c 04030201 e1000005 e00f0f0e e1000000 ]"));
}

TEST_F(WifiBusPort, FailuresAreNegativeResultsWithTheirLines)
{
    uint8_t buffer[8] = {};
    // No answer.
    Bytes seen;
    // This peer takes the whole request and sends nothing, so the write succeeds and only the wait
    // for the answer fails.
    std::thread silent = peer(20, Bytes(), &seen);
    EXPECT_EQ(spi_write_read(nullptr, buffer, 6), -4);
    silent.join();
    EXPECT_TRUE(logged("spi_write_read timeout!"));
    // A short answer.
    std::thread shortAnswer = peer(20, hex("0102"), &seen);
    EXPECT_EQ(spi_write_read(nullptr, buffer, 6), -2);
    shortAnswer.join();
    EXPECT_TRUE(logged("spi_write_read read() returned 2 (expecting 6)!"));
    // Neither buffer.
    EXPECT_EQ(spi_write_read(nullptr, nullptr, 4), -6);
    EXPECT_TRUE(logged("spi_write_read both buffers are null!"));
    // The device gone.
    close(pair[1]);
    // Marked as closed so that TearDown does not close the same descriptor number twice.
    pair[1] = -1;
    // Four zero bytes make one body word, which with the three framing words gives the 16 bytes
    // named in the log line.
    EXPECT_EQ(spi_write_read(buffer, nullptr, 4), -1);
    EXPECT_TRUE(logged("spi_write_read write() returned -1 (expecting 16)!"));
    nm_bus_set_device(-1);
    // A missing device returns -6 just as two null buffers do, so the log line is what tells the
    // two apart.
    EXPECT_EQ(spi_write_read(buffer, nullptr, 4), -6);
    EXPECT_TRUE(logged("spi_write_read WIFI device not open!"));
}

TEST_F(WifiBusPort, TheIoctlCarriesTransfersAndRefusesOtherRequests)
{
    uint8_t bytes[2] = {0x11, 0x22};
    // The fields are the bytes to send, the buffer to fill and the size; a null second pointer
    // makes this a write.
    tstrNmSpiRw transfer{bytes, nullptr, 2};
    EXPECT_EQ(nm_bus_ioctl(NM_BUS_IOCTL_RW, &transfer), 0);
    EXPECT_EQ(device(), hex("0c0f0fe0"
                            "112200e2"
                            "0e0f0fe0"
                            "000000e1"));
    // The refusal is printed to standard output and not to the log callback, so it has to be
    // captured. The text is compared whole, down to the line number in it and the closing carriage
    // return.
    testing::internal::CaptureStdout();
    EXPECT_EQ(nm_bus_ioctl(7, &transfer), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "(APP)(ERR)[nm_bus_ioctl][98]invalide ioclt cmd\r");
    EXPECT_EQ(egstrNmBusCapabilities.u16MaxTrxSz, 1550);
    EXPECT_EQ(nm_bsp_init(), 0);
    EXPECT_EQ(nm_bus_init(nullptr), 0);
    EXPECT_EQ(nm_bus_deinit(), 0);
}

} // namespace
