// Records per second and writer-to-reader latency through topicsvcd, beside a raw
// SOCK_SEQPACKET socketpair (the floor) and the mosquitto broker at QoS 0 on loopback.
#include "topicsvc_client.h"
#include "topicsvc_ioctl.h"

#include <mosquitto.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

struct Result {
    double recordsPerSecond = 0; // per subscriber, delivered
    long dropped = 0;
    double medianUs = 0;
    double p99Us = 0;
};

void summarise(std::vector<int64_t> &samples, Result &result)
{
    if (samples.empty())
        return;
    std::sort(samples.begin(), samples.end());
    result.medianUs = samples[samples.size() / 2] / 1000.0;
    result.p99Us = samples[samples.size() * 99 / 100] / 1000.0;
}

// Record layout: header, then sequence and send time.
struct Stamp {
    int32_t sequence;
    int32_t pad;
    int64_t sentNs;
};

pid_t spawnWithReadyLine(std::vector<std::string> arguments, const char *readyText, int readyFdNumber)
{
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) < 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ready[1], readyFdNumber);
    std::vector<char *> argv;
    for (auto &argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(ready[1]);
    if (spawned != 0) {
        close(ready[0]);
        return -1;
    }
    std::string seen;
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (seen.find(readyText) == std::string::npos && Clock::now() < deadline) {
        pollfd item = {ready[0], POLLIN, 0};
        if (poll(&item, 1, 200) == 1) {
            char text[256];
            ssize_t length = read(ready[0], text, sizeof(text));
            if (length <= 0)
                break;
            seen.append(text, static_cast<size_t>(length));
        }
    }
    close(ready[0]);
    if (seen.find(readyText) == std::string::npos) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return -1;
    }
    return pid;
}

void stop(pid_t pid)
{
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
}

// --- topicsvcd ---

long registerToken(tsv_endpoint *endpoint, const char *name)
{
    char block[64] = {};
    std::strncpy(block, name, sizeof(block) - 1);
    return tsv_ioctl(endpoint, TOPICSVC_TOKEN_REGISTER, block);
}

Result runDaemon(const std::string &socket, size_t size, int subscribers, int records, int latencySamples, bool posted)
{
    Result result;
    tsv_endpoint *writer = tsv_open_socket(socket.c_str(), TSV_MINOR_CLIENT, 0);
    tsv_set_posted_writes(writer, posted ? 1 : 0);
    int token = static_cast<int>(registerToken(writer, "Bench"));
    std::vector<tsv_endpoint *> readers;
    for (int i = 0; i < subscribers; i++) {
        tsv_endpoint *reader = tsv_open_socket(socket.c_str(), TSV_MINOR_CLIENT, 0);
        int32_t bytes = TOPICSVC_QUEUE_SIZE_MAX;
        tsv_ioctl(reader, TOPICSVC_SET_BUFFER_SIZE, &bytes);
        int32_t id = token;
        tsv_ioctl(reader, TOPICSVC_TOKEN_ADD_WANTED, &id);
        readers.push_back(reader);
    }
    std::vector<unsigned char> record(size);
    int32_t header[2] = {static_cast<int32_t>(size), token};
    std::memcpy(record.data(), header, 8);

    // Throughput: the writer runs free; each reader counts until the last record or a
    // quiet second.
    std::atomic<int64_t> lastNs{0};
    // The writer keeps at most half a queue of records ahead of the slowest reader, so
    // nothing is dropped and the figure is delivered records.
    std::vector<std::atomic<long>> received(static_cast<size_t>(subscribers));
    long window = std::max<long>(1, static_cast<long>(TOPICSVC_QUEUE_SIZE_MAX / size / 2));
    std::vector<std::thread> threads;
    for (int i = 0; i < subscribers; i++) {
        received[static_cast<size_t>(i)] = 0;
        threads.emplace_back([&, i] {
            tsv_endpoint *reader = readers[static_cast<size_t>(i)];
            std::vector<unsigned char> buffer(size);
            pollfd item = {tsv_poll_fd(reader), POLLIN, 0};
            tsv_set_nonblocking(reader, 1);
            for (;;) {
                long length = tsv_read(reader, buffer.data(), buffer.size());
                if (length == -EAGAIN) {
                    if (poll(&item, 1, 1000) != 1)
                        break;
                    continue;
                }
                if (length <= 0)
                    break;
                received[static_cast<size_t>(i)]++;
                Stamp stamp;
                std::memcpy(&stamp, buffer.data() + 8, sizeof(stamp));
                if (stamp.sequence == records - 1)
                    break;
            }
            tsv_set_nonblocking(reader, 0);
            int64_t now = nowNs();
            int64_t seen = lastNs.load();
            while (now > seen && !lastNs.compare_exchange_weak(seen, now)) {
            }
        });
    }
    auto slowest = [&] {
        long least = records;
        for (auto &count : received)
            least = std::min<long>(least, count.load());
        return least;
    };
    int64_t start = nowNs();
    for (int sequence = 0; sequence < records; sequence++) {
        while (sequence - slowest() >= window)
            std::this_thread::yield();
        Stamp stamp = {sequence, 0, nowNs()};
        std::memcpy(record.data() + 8, &stamp, sizeof(stamp));
        tsv_write(writer, record.data(), record.size());
    }
    for (auto &thread : threads)
        thread.join();
    long least = slowest();
    for (auto &count : received)
        result.dropped += records - count.load();
    result.recordsPerSecond = least / ((lastNs.load() - start) / 1e9);

    // Latency: readers wait in blocking reads; the next record goes once all have one.
    if (latencySamples > 0) {
        std::vector<std::vector<int64_t>> samples(static_cast<size_t>(subscribers));
        std::atomic<int> arrived{0};
        threads.clear();
        for (int i = 0; i < subscribers; i++) {
            threads.emplace_back([&, i] {
                std::vector<unsigned char> buffer(size);
                for (int n = 0; n < latencySamples; n++) {
                    if (tsv_read(readers[static_cast<size_t>(i)], buffer.data(), buffer.size()) <= 0)
                        break;
                    Stamp stamp;
                    std::memcpy(&stamp, buffer.data() + 8, sizeof(stamp));
                    samples[static_cast<size_t>(i)].push_back(nowNs() - stamp.sentNs);
                    arrived++;
                }
            });
        }
        for (int sequence = 0; sequence < latencySamples; sequence++) {
            Stamp stamp = {sequence, 0, nowNs()};
            std::memcpy(record.data() + 8, &stamp, sizeof(stamp));
            tsv_write(writer, record.data(), record.size());
            auto deadline = Clock::now() + std::chrono::seconds(1);
            while (arrived < (sequence + 1) * subscribers && Clock::now() < deadline)
                std::this_thread::yield();
        }
        for (auto &thread : threads)
            thread.join();
        std::vector<int64_t> all;
        for (auto &one : samples)
            all.insert(all.end(), one.begin(), one.end());
        summarise(all, result);
    }
    for (tsv_endpoint *reader : readers)
        tsv_close(reader);
    tsv_close(writer);
    return result;
}

// --- raw socketpair floor ---

Result runSocketpair(size_t size, int records, int latencySamples)
{
    Result result;
    int pair[2];
    socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair);
    int bytes = 4 * 1024 * 1024;
    setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &bytes, sizeof(bytes));
    setsockopt(pair[1], SOL_SOCKET, SO_RCVBUF, &bytes, sizeof(bytes));
    std::vector<unsigned char> record(size);
    int64_t end = 0;
    std::thread reader([&] {
        std::vector<unsigned char> buffer(size);
        for (int i = 0; i < records; i++)
            recv(pair[1], buffer.data(), buffer.size(), 0);
        end = nowNs();
    });
    int64_t start = nowNs();
    for (int i = 0; i < records; i++)
        send(pair[0], record.data(), record.size(), 0);
    reader.join();
    result.recordsPerSecond = records / ((end - start) / 1e9);

    // Ping-pong: the peer thread waits in recv, stamps the arrival and answers.
    std::vector<int64_t> samples;
    std::thread peer([&] {
        std::vector<unsigned char> buffer(size);
        for (int i = 0; i < latencySamples; i++) {
            recv(pair[1], buffer.data(), buffer.size(), 0);
            int64_t sent;
            std::memcpy(&sent, buffer.data(), sizeof(sent));
            samples.push_back(nowNs() - sent);
            send(pair[1], buffer.data(), 8, 0);
        }
    });
    std::vector<unsigned char> answer(size);
    for (int i = 0; i < latencySamples; i++) {
        int64_t sent = nowNs();
        std::memcpy(record.data(), &sent, sizeof(sent));
        send(pair[0], record.data(), record.size(), 0);
        recv(pair[0], answer.data(), answer.size(), 0);
    }
    peer.join();
    summarise(samples, result);
    close(pair[0]);
    close(pair[1]);
    return result;
}

// --- mosquitto at QoS 0 ---

struct MqttSubscriber {
    mosquitto *client = nullptr;
    std::atomic<long> received{0};
    std::atomic<int64_t> lastNs{0};
    std::atomic<bool> subscribed{false};
    int last = 0;
    std::vector<int64_t> *samples = nullptr;
};

Result runMosquitto(int port, size_t size, int subscribers, int records, int latencySamples)
{
    Result result;
    std::vector<std::unique_ptr<MqttSubscriber>> subs;
    for (int i = 0; i < subscribers; i++) {
        auto sub = std::make_unique<MqttSubscriber>();
        sub->last = records - 1;
        sub->client = mosquitto_new(nullptr, true, sub.get());
        mosquitto_subscribe_callback_set(sub->client, [](mosquitto *, void *self, int, int, const int *) {
            static_cast<MqttSubscriber *>(self)->subscribed = true;
        });
        mosquitto_message_callback_set(sub->client, [](mosquitto *, void *self, const mosquitto_message *) {
            auto *sub = static_cast<MqttSubscriber *>(self);
            sub->lastNs = nowNs(); // before the count, which the timing side waits on
            sub->received++;
        });
        mosquitto_connect(sub->client, "127.0.0.1", port, 60);
        mosquitto_subscribe(sub->client, nullptr, "bench", 0);
        mosquitto_loop_start(sub->client);
        subs.push_back(std::move(sub));
    }
    for (auto &sub : subs) {
        auto deadline = Clock::now() + std::chrono::seconds(5);
        while (!sub->subscribed && Clock::now() < deadline)
            std::this_thread::yield();
    }
    mosquitto *publisher = mosquitto_new(nullptr, true, nullptr);
    mosquitto_connect(publisher, "127.0.0.1", port, 60);
    mosquitto_loop_start(publisher);
    std::vector<unsigned char> payload(size - 8 > 16 ? size - 8 : 16);

    int64_t start = nowNs();
    for (int sequence = 0; sequence < records; sequence++)
        mosquitto_publish(publisher, nullptr, "bench", static_cast<int>(payload.size()), payload.data(), 0, false);
    // Done when every subscriber has all records or has been quiet for a second.
    for (auto &sub : subs) {
        long seen = -1;
        while (sub->received < records && sub->received != seen) {
            seen = sub->received;
            for (int i = 0; i < 100 && sub->received == seen && sub->received < records; i++)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    int64_t last = 0;
    long least = records;
    for (auto &sub : subs) {
        last = std::max<int64_t>(last, sub->lastNs);
        least = std::min<long>(least, sub->received);
        result.dropped += records - sub->received;
    }
    result.recordsPerSecond = least / ((last - start) / 1e9);

    std::vector<int64_t> samples;
    for (int i = 0; i < latencySamples; i++) {
        std::vector<long> before;
        for (auto &sub : subs)
            before.push_back(sub->received);
        int64_t sent = nowNs();
        mosquitto_publish(publisher, nullptr, "bench", static_cast<int>(payload.size()), payload.data(), 0, false);
        for (size_t s = 0; s < subs.size(); s++) {
            auto deadline = Clock::now() + std::chrono::seconds(1);
            while (subs[s]->received == before[s] && Clock::now() < deadline) {
            }
            samples.push_back(subs[s]->lastNs - sent);
        }
    }
    summarise(samples, result);
    mosquitto_loop_stop(publisher, true);
    mosquitto_destroy(publisher);
    for (auto &sub : subs) {
        mosquitto_disconnect(sub->client);
        mosquitto_loop_stop(sub->client, true);
        mosquitto_destroy(sub->client);
    }
    return result;
}

// Starts mosquitto and waits (with a deadline) until its port accepts connections.
pid_t spawnBroker(const std::string &config, int port)
{
    std::vector<std::string> arguments = {"/usr/sbin/mosquitto", "-c", config};
    std::vector<char *> argv;
    for (auto &argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int connected = connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address));
        close(fd);
        if (connected == 0)
            return pid;
        poll(nullptr, 0, 10);
    }
    stop(pid);
    return -1;
}

int freePort()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

} // namespace

int main(int argc, char **argv)
{
    int scale = argc > 1 ? std::max(1, atoi(argv[1])) : 1;
    char folderTemplate[] = "/tmp/bus-bench-XXXXXX";
    if (!mkdtemp(folderTemplate)) {
        perror("mkdtemp");
        return 1;
    }
    std::string folder = folderTemplate;
    std::string socket = folder + "/topicsvc.sock";
    pid_t daemon = spawnWithReadyLine({TOPICSVCD_PATH, "--socket", socket, "--ready-fd", "3"}, "ready", 3);
    if (daemon < 0) {
        fprintf(stderr, "bus_bench: topicsvcd did not start\n");
        return 1;
    }
    int port = freePort();
    std::string config = folder + "/mosquitto.conf";
    FILE *file = fopen(config.c_str(), "w");
    fprintf(file, "listener %d 127.0.0.1\nallow_anonymous true\nlog_dest none\n", port);
    fclose(file);
    pid_t broker = spawnBroker(config, port);
    if (broker < 0) {
        fprintf(stderr, "bus_bench: mosquitto did not start\n");
        stop(daemon);
        return 1;
    }
    mosquitto_lib_init();

    printf("%-6s %-4s | %11s %11s %6s %7s %7s | %11s %7s %7s | %11s %6s %6s | %6s %6s %6s\n", "size", "subs",
           "posted/s", "exact/s", "drops", "med us", "p99 us", "mosquitto/s", "med us", "p99 us", "socketpr/s",
           "med us", "p99 us", "thr x", "exct x", "lat x");
    for (size_t size : {size_t(64), size_t(1024), size_t(16384)}) {
        int records = (size >= 16384 ? 5000 : 20000) * scale;
        Result floor = runSocketpair(size, records, 2000);
        for (int subscribers : {1, 4, 8}) {
            Result bus = runDaemon(socket, size, subscribers, records, 1000, true);
            Result exact = runDaemon(socket, size, subscribers, records, 0, false);
            Result mqtt = runMosquitto(port, size, subscribers, records, 1000);
            printf("%-6zu %-4d | %11.0f %11.0f %6ld %7.1f %7.1f | %11.0f %7.1f %7.1f | %11.0f %6.1f %6.1f | %6.2f %6.2f "
                   "%6.2f\n",
                   size, subscribers, bus.recordsPerSecond, exact.recordsPerSecond, bus.dropped + exact.dropped,
                   bus.medianUs, bus.p99Us, mqtt.recordsPerSecond, mqtt.medianUs, mqtt.p99Us, floor.recordsPerSecond,
                   floor.medianUs, floor.p99Us, bus.recordsPerSecond / mqtt.recordsPerSecond,
                   exact.recordsPerSecond / mqtt.recordsPerSecond, bus.medianUs / floor.medianUs);
            fflush(stdout);
        }
    }
    printf("posted/s: tsv_set_posted_writes on; exact/s: every write waits for the daemon's reply\n"
           "targets: thr x >= 4 at 64 B and 1 KiB (topicsvcd / mosquitto records per second per subscriber);\n"
           "         lat x <= 3 with 1 subscriber (topicsvcd / socketpair median one-way latency)\n");
    mosquitto_lib_cleanup();
    stop(broker);
    stop(daemon);
    unlink(socket.c_str());
    unlink(config.c_str());
    rmdir(folder.c_str());
    return 0;
}
