// carddev on plain files and on SOCK_SEQPACKET socket nodes: open, records, ioctl records.
#include "carddev.h"
#include "carddev_protocol.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <pthread.h>
#include <sys/syscall.h>
#include <thread>

// Exercises the carddev calls against a regular file and against a local SOCK_SEQPACKET socket
// that plays the device. Both kinds of node take the same name in a temporary folder made for the
// test, so teardown has one path to remove. The socket tests open the node first, accept the peer
// afterwards and compare what one end sends with what the other receives. One test adds a second
// thread to interrupt a blocked read.
class CarddevTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp fills in the X characters in place, so the template must be a writable array,
        // not a string literal.
        char folder[] = "/tmp/carddev-test-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        folder_ = folder;
    }
    void TearDown() override
    {
        // rmdir refuses a folder that still has an entry, so the node goes first; where a test
        // made none, unlink just fails.
        unlink((folder_ + "/node").c_str());
        rmdir(folder_.c_str());
    }
    // A listening SOCK_SEQPACKET node at <folder>/node.
    int listenNode()
    {
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        std::string path = folder_ + "/node";
        strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        EXPECT_EQ(bind(fd, (sockaddr *)&address, sizeof(address)), 0);
        EXPECT_EQ(listen(fd, 4), 0);
        return fd;
    }
    std::string folder_;
};

TEST_F(CarddevTest, MissingNodeFailsWithNoEntry)
{
    EXPECT_EQ(carddev_open((folder_ + "/absent").c_str(), O_RDWR), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(CarddevTest, PlainFileIsOpenedAsAFile)
{
    std::string path = folder_ + "/node";
    int fd = carddev_open(path.c_str(), O_RDWR | O_CREAT);
    EXPECT_EQ(fd, -1); // no O_CREAT semantics without an existing node
    close(open(path.c_str(), O_CREAT | O_WRONLY, 0600));
    fd = carddev_open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(carddev_is_socket(fd));
    EXPECT_EQ(carddev_write(fd, "abcd", 4), 4);
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    carddev_close(fd);
}

TEST_F(CarddevTest, SocketNodeCarriesWritesAndIoctlsAsRecords)
{
    int listener = listenNode();
    int fd = carddev_open((folder_ + "/node").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(carddev_is_socket(fd));
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    int peer = accept(listener, nullptr, nullptr);
    ASSERT_GE(peer, 0);

    uint8_t request[9];
    carddev_put_request_header(request, 0x7FE0, CARDDEV_OP_WRITE, 1);
    carddev_put_u32(request + 5, 0x03012345);
    ASSERT_EQ(carddev_write(fd, request, sizeof(request)), 9);
    int32_t on = 1;
    // This request passes a pointer to its value, the clock request below passes the value itself;
    // the peer must see the plain value for both.
    ASSERT_EQ(carddev_ioctl(fd, CARDDEV_IOCTL_STREAM_ON, reinterpret_cast<unsigned long>(&on)), 0);
    ASSERT_EQ(carddev_ioctl(fd, CARDDEV_IOCTL_SPI_CLOCK, (3ul << 28) | 6000000ul), 0);
    EXPECT_EQ(carddev_ioctl(fd, 0x5401, 0), -1);
    EXPECT_EQ(errno, ENOTTY);

    uint8_t record[64];
    ASSERT_EQ(recv(peer, record, sizeof(record), 0), 9);
    EXPECT_EQ(memcmp(record, request, 9), 0);
    ASSERT_EQ(recv(peer, record, sizeof(record), 0), CARDDEV_IOCTL_RECORD_SIZE);
    EXPECT_EQ(memcmp(record, "IOC", 3), 0);
    // Layout checked here: three letters, the request number at offset 3 and the value at offset
    // 7, four bytes each.
    EXPECT_EQ(carddev_get_u32(record + 3), CARDDEV_IOCTL_STREAM_ON);
    EXPECT_EQ(carddev_get_u32(record + 7), 1u); // the pointed value, not the pointer
    ASSERT_EQ(recv(peer, record, sizeof(record), 0), CARDDEV_IOCTL_RECORD_SIZE);
    EXPECT_EQ(carddev_get_u32(record + 7), (3u << 28) | 6000000u);

    // One answer record is one read, whatever follows it.
    ASSERT_EQ(send(peer, "\x01\x0B\x00\x00", 4, 0), 4);
    ASSERT_EQ(send(peer, "\x02\x00\x00\x00\x03\x00\x00\x00", 8, 0), 8);
    uint8_t answer[64];
    EXPECT_EQ(carddev_read(fd, answer, sizeof(answer)), 4);
    // Least significant byte first: 01 0B 00 00 reads as 0x0B01.
    EXPECT_EQ(carddev_get_u32(answer), 0x0B01u);
    EXPECT_EQ(carddev_read(fd, answer, sizeof(answer)), 8);
    close(peer);
    carddev_close(fd);
    close(listener);
}

TEST_F(CarddevTest, NodeWithoutListenerIsReportedAsNoDevice)
{
    int listener = listenNode();
    // Closing the listener leaves its name in the folder, so the open finds a socket node that
    // refuses connections, a different case from a missing node.
    close(listener);
    EXPECT_EQ(carddev_open((folder_ + "/node").c_str(), O_RDWR), -1);
    EXPECT_EQ(errno, ENXIO);
}

TEST_F(CarddevTest, EmptyWriteSendsNoRecord)
{
    int listener = listenNode();
    int fd = carddev_open((folder_ + "/node").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    int peer = accept(listener, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    // An empty record would read as the end of the connection at the other end.
    EXPECT_EQ(carddev_write(fd, "", 0), 0);
    ASSERT_EQ(carddev_write(fd, "abcd", 4), 4);
    uint8_t record[16];
    // Had the empty write produced a record, this first receive would return 0 instead of 4.
    EXPECT_EQ(recv(peer, record, sizeof(record), 0), 4);
    close(peer);
    carddev_close(fd);
    close(listener);
}

namespace
{

// A real handler is needed: with SIG_IGN the signal would be discarded and the blocked read not
// interrupted.
void ignoreSignal(int) {}

// The system call a thread is blocked in (from /proc), -1 when unknown.
long blockedSyscall(pid_t thread)
{
    std::string path = "/proc/self/task/" + std::to_string(thread) + "/syscall";
    FILE *file = fopen(path.c_str(), "r");
    if (!file)
        return -1;
    long number = -1;
    // For a running thread the file holds a word in place of a number, so the conversion fails and
    // the result is -1.
    if (fscanf(file, "%ld", &number) != 1)
        number = -1;
    fclose(file);
    return number;
}

} // namespace

TEST_F(CarddevTest, ReadInterruptedByASignalIsRepeated)
{
    // A handler without SA_RESTART, as a program's child-exit handler may be.
    struct sigaction action = {}, previous = {};
    action.sa_handler = ignoreSignal;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR2, &action, &previous), 0);

    int listener = listenNode();
    int fd = carddev_open((folder_ + "/node").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    int peer = accept(listener, nullptr, nullptr);
    ASSERT_GE(peer, 0);

    std::atomic<pid_t> readerThread{0};
    std::atomic<ssize_t> got{-2};
    uint8_t answer[16];
    std::thread reader([&] {
        readerThread = pid_t(syscall(SYS_gettid));
        got = carddev_read(fd, answer, sizeof(answer));
    });
    while (readerThread == 0)
        std::this_thread::yield();
    // Signals it once it is blocked in read(2), then answers.
    while (blockedSyscall(readerThread) != SYS_read)
        std::this_thread::yield();
    // The wait above looks for read itself, so it would not end if carddev_read blocked in another
    // call such as recv. The signal goes before the answer, since data already queued could let
    // the read finish uninterrupted.
    ASSERT_EQ(pthread_kill(reader.native_handle(), SIGUSR2), 0);
    ASSERT_EQ(send(peer, "\x01\x02\x03\x04", 4, 0), 4);
    reader.join();
    EXPECT_EQ(got.load(), 4);

    sigaction(SIGUSR2, &previous, nullptr);
    close(peer);
    carddev_close(fd);
    close(listener);
}
