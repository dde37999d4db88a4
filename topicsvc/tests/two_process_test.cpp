// Processes exchanging records through a real topicsvcd: a writer, two readers that
// receive everything in order, and a stalled reader that loses records exactly when its
// queue is full, while the writer never blocks.
#include "daemon_process.h"
#include "topicsvc_client.h"
#include "topicsvc_ioctl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

constexpr int kRecordSize = 100;
constexpr int kStalledFits = 8192 / kRecordSize; // 81 records, then 92 bytes free

long intCommand(tsv_endpoint *endpoint, unsigned long command, int32_t value)
{
    return tsv_ioctl(endpoint, command, &value);
}

long lookupOrRegister(tsv_endpoint *endpoint, const char *name)
{
    char block[64] = {};
    std::strncpy(block, name, sizeof(block) - 1);
    return tsv_ioctl(endpoint, TOPICSVC_TOKEN_REGISTER, block);
}

bool waitReadable(int fd, int milliseconds)
{
    pollfd item = {fd, POLLIN, 0};
    return poll(&item, 1, milliseconds) == 1;
}

// Each child reports one int on its own pipe when set up, and exits 0 on success.
struct Child {
    pid_t pid = -1;
    int report = -1; // read end
    int go = -1;     // write end
};

template <typename Body> Child spawnChild(Body body)
{
    int report[2], go[2];
    if (pipe(report) < 0 || pipe(go) < 0)
        return {};
    pid_t pid = fork();
    if (pid == 0) {
        close(report[0]);
        close(go[1]);
        _exit(body(report[1], go[0]));
    }
    close(report[1]);
    close(go[0]);
    return {pid, report[0], go[1]};
}

int sendInt(int fd, int value)
{
    return write(fd, &value, sizeof(value)) == sizeof(value) ? 0 : -1;
}

bool waitGo(int fd)
{
    char byte;
    return waitReadable(fd, 30000) && read(fd, &byte, 1) == 1;
}

// Reads count records whose sequence numbers run 0, 1, 2 ...: 0, 3 for a wrong length,
// 4 for a sequence out of order (the reader's exit codes).
int readInSequence(tsv_endpoint *endpoint, int count)
{
    unsigned char buffer[kRecordSize];
    for (int sequence = 0; sequence < count; sequence++) {
        int got;
        if (tsv_read(endpoint, buffer, sizeof(buffer)) != kRecordSize)
            return 3;
        std::memcpy(&got, buffer + 8, 4);
        if (got != sequence)
            return 4;
    }
    return 0;
}

int exitStatus(pid_t pid)
{
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// Exact writes, and posted writes (the writer flushes before it reports). Posted writes
// arrive in bursts the daemon handles at once: their losses are kept within what the
// 16 KiB trace ring holds between two reads of the drain below.
struct FlowCase {
    const char *name;
    bool posted;
    int records;
};

class TopicsvcTwoProcess : public ::testing::TestWithParam<FlowCase>
{
};

TEST_P(TopicsvcTwoProcess, ReadersGetEveryRecordInOrderAndAStalledReaderLosesExactlyWhenFull)
{
    const bool posted = GetParam().posted;
    const int kRecords = GetParam().records;
    DaemonProcess daemon;
    ASSERT_TRUE(daemon.started());
    const char *path = daemon.socketPath().c_str();

    tsv_endpoint *trace = tsv_open_socket(path, TSV_MINOR_DEBUG, 0);
    tsv_endpoint *setup = tsv_open_socket(path, TSV_MINOR_CLIENT, 0);
    ASSERT_TRUE(trace && setup);
    int token = static_cast<int>(lookupOrRegister(setup, "Flow"));
    ASSERT_GT(token, 0);

    auto reader = [&](int report, int go) -> int {
        tsv_endpoint *endpoint = tsv_open_socket(path, TSV_MINOR_CLIENT, 0);
        if (!endpoint || intCommand(endpoint, TOPICSVC_SET_BUFFER_SIZE, kRecords * kRecordSize) != 0 ||
            intCommand(endpoint, TOPICSVC_TOKEN_ADD_WANTED, token) != 1)
            return 2;
        sendInt(report, tsv_client_id(endpoint));
        (void)go;
        const int result = readInSequence(endpoint, kRecords);
        tsv_close(endpoint);
        return result;
    };
    auto stalled = [&](int report, int go) -> int {
        tsv_endpoint *endpoint = tsv_open_socket(path, TSV_MINOR_CLIENT, TSV_OPEN_NONBLOCK);
        if (!endpoint || intCommand(endpoint, TOPICSVC_TOKEN_ADD_WANTED, token) != 1)
            return 2;
        sendInt(report, tsv_client_id(endpoint));
        if (!waitGo(go)) // reads only once the writer is done
            return 5;
        const int result = readInSequence(endpoint, kStalledFits);
        if (result != 0)
            return result;
        unsigned char buffer[kRecordSize];
        return tsv_read(endpoint, buffer, sizeof(buffer)) == -EAGAIN ? 0 : 6;
    };
    auto writer = [&](int report, int go) -> int {
        tsv_endpoint *endpoint = tsv_open_socket(path, TSV_MINOR_CLIENT, 0);
        if (!endpoint)
            return 2;
        if (posted && tsv_set_posted_writes(endpoint, 1) != 0)
            return 2;
        sendInt(report, tsv_client_id(endpoint));
        if (!waitGo(go))
            return 5;
        for (int sequence = 0; sequence < kRecords; sequence++) {
            unsigned char record[kRecordSize] = {};
            int32_t header[3] = {kRecordSize, token, sequence};
            std::memcpy(record, header, sizeof(header));
            if (tsv_write(endpoint, record, sizeof(record)) != kRecordSize)
                return 3;
        }
        return tsv_flush(endpoint) == 0 ? 0 : 6;
    };

    Child b = spawnChild(reader);
    Child c = spawnChild(reader);
    Child d = spawnChild(stalled);
    Child a = spawnChild(writer);
    ASSERT_TRUE(b.pid > 0 && c.pid > 0 && d.pid > 0 && a.pid > 0);
    int ids[4];
    Child *children[4] = {&b, &c, &d, &a};
    for (int i = 0; i < 4; i++) {
        ASSERT_TRUE(waitReadable(children[i]->report, 10000)) << "child " << i << " did not set up";
        ASSERT_EQ(read(children[i]->report, &ids[i], sizeof(int)), static_cast<ssize_t>(sizeof(int)));
    }

    // The trace ring holds 16 KiB: keep draining it while the records flow.
    std::string text;
    std::atomic<bool> stop{false};
    std::thread drain([&] {
        char buffer[4096];
        while (!stop) {
            if (!waitReadable(tsv_poll_fd(trace), 50))
                continue;
            long length = tsv_read(trace, buffer, sizeof(buffer));
            if (length > 0)
                text.append(buffer, static_cast<size_t>(length));
        }
    });

    ASSERT_EQ(write(a.go, "g", 1), 1);
    EXPECT_EQ(exitStatus(a.pid), 0) << "the writer failed or blocked";
    EXPECT_EQ(exitStatus(b.pid), 0);
    EXPECT_EQ(exitStatus(c.pid), 0);
    ASSERT_EQ(write(d.go, "g", 1), 1);
    EXPECT_EQ(exitStatus(d.pid), 0) << "the stalled reader did not hold exactly the first records";

    // Everything traced before the stalled reader exited is in the ring by now.
    while (waitReadable(tsv_poll_fd(trace), 0)) {
    }
    stop = true;
    drain.join();
    char rest[4096];
    tsv_set_nonblocking(trace, 1);
    long length;
    while ((length = tsv_read(trace, rest, sizeof(rest))) > 0)
        text.append(rest, static_cast<size_t>(length));

    std::string stalledPrefix =
        "topicsvc client_write client id " + std::to_string(ids[2]) + " kfifo_in NO SPACE";
    int losses = 0;
    for (size_t at = text.find(stalledPrefix); at != std::string::npos; at = text.find(stalledPrefix, at + 1))
        losses++;
    EXPECT_EQ(losses, kRecords - kStalledFits);
    std::string first = stalledPrefix + " FOR MESSAGE got 92, needed 100\n";
    EXPECT_NE(text.find(first), std::string::npos);
    for (int i : {0, 1}) {
        EXPECT_EQ(text.find("client id " + std::to_string(ids[i]) + " kfifo_in NO SPACE"), std::string::npos)
            << "reader " << i << " lost a record";
    }
    tsv_close(setup);
    tsv_close(trace);
}

INSTANTIATE_TEST_SUITE_P(Writes, TopicsvcTwoProcess,
                         ::testing::Values(FlowCase{"exact", false, 300}, FlowCase{"posted", true, 150}),
                         [](const ::testing::TestParamInfo<FlowCase> &info) { return info.param.name; });

struct StopCase {
    const char *name;
    int signal;
};

// A stop signal ends the daemon with status 0: connected clients are released (their
// next call fails at once) and the socket file is gone.
class TopicsvcdStop : public ::testing::TestWithParam<StopCase>
{
};

TEST_P(TopicsvcdStop, ExitsCleanlyReleasingClientsAndRemovingItsSocket)
{
    DaemonProcess daemon;
    ASSERT_TRUE(daemon.started());
    tsv_endpoint *client = tsv_open_socket(daemon.socketPath().c_str(), TSV_MINOR_CLIENT, 0);
    ASSERT_NE(client, nullptr);
    int token = static_cast<int>(lookupOrRegister(client, "Stopping"));
    ASSERT_GT(token, 0);
    ASSERT_EQ(intCommand(client, TOPICSVC_TOKEN_ADD_WANTED, token), 1);

    int status = daemon.stop(GetParam().signal);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_NE(access(daemon.socketPath().c_str(), F_OK), 0) << "the socket file stayed behind";
    // The release reached the client: its read ends at once, and so does a control call.
    unsigned char buffer[64];
    EXPECT_EQ(tsv_read(client, buffer, sizeof(buffer)), -EPIPE);
    EXPECT_LT(lookupOrRegister(client, "Stopping"), 0);
    tsv_close(client);
}

INSTANTIATE_TEST_SUITE_P(Signals, TopicsvcdStop,
                         ::testing::Values(StopCase{"SIGTERM", SIGTERM}, StopCase{"SIGINT", SIGINT}),
                         [](const ::testing::TestParamInfo<StopCase> &info) { return info.param.name; });

} // namespace
