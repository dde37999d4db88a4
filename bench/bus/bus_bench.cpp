// Bus fan-out and ping-pong as a unit program sees them: the writer goes through
// PubSubInterface (default writes and exact writes), every reader is a process of its
// own. Beside it: mosquitto at QoS 0 on loopback with its queue limits raised, a minimal
// batching relay over SOCK_SEQPACKET (one recvmmsg/sendmmsg loop: the floor for a
// daemon-based bus) and a raw socket pair (the floor for any bus).
//
// usage: bus_bench [--seconds S] [--pings N] [--rounds R] [--size BYTES] [--subscribers N] [--only LIST]
//   S seconds of writing per fan-out run (default 1), N round trips per ping-pong run
//   (default 2000); --size and --subscribers limit the runs to one payload size or one
//   subscriber count (default 64, 1024 and 16384 bytes; 1, 4 and 8 subscribers).
//   --rounds R repeats every measurement R times, interleaved, and prints the median.
//   --only runs just the listed transports (comma-separated: bus, exact, mosquitto,
//   relay, socketpair), e.g. to profile one of them; the others print as 0.
//   BUS_BENCH_DEBUG=1 prints what each reader of a fan-out run received.
#include "PubSubInterface.h"
#include "topicsvc_ioctl.h"

#include <mosquitto.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <new>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/epoll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Measures how fast records reach several reader processes and how long one round trip takes, for
// four transports behind one interface and for a bare socket pair. main() starts the bus daemon,
// the broker and the relay in a temporary folder, waits until each accepts connections, runs the
// measurements and compares ratios with targets. For each run a transport forks its readers or its
// echo, which raise a ready flag in shared memory before the parent opens its own end and sends.
// Arrival counts and times come back through that same memory.
extern char **environ;

namespace
{

using Clock = std::chrono::steady_clock;

// The steady clock is never set back, and on Linux its readings can be compared between processes.
// The parent relies on that when it subtracts its start time from a reader's last arrival.
int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// With no descriptors to watch, poll() simply sleeps until the timeout.
void pauseMs(int milliseconds)
{
    poll(nullptr, 0, milliseconds);
}

// Every payload starts with this; a negative sequence ends a reader or an echo.
struct Stamp {
    // Numbers the records of one run from 0, so a reader can tell from a jump how many it missed.
    int32_t sequence;
    int32_t pad;
    // Only the ping-pong run computes with this time, and it does so in the process that wrote it.
    int64_t sentNs;
};

// Sizes the arrays in Shared, so the --subscribers option is clamped to this value before a reader
// index can go past them.
constexpr int maxReaders = 8;
constexpr int relayBatch = 64;
// The largest payload plus room for the relay's 8-byte head: a 16384-byte payload travels as 16392
// bytes and the slot holds 16448. A larger payload limit in main() needs a larger slot here.
constexpr size_t relaySlot = 16384 + 64;
// Requested for both directions of a socket; the kernel may grant less.
constexpr int socketBytes = 4 * 1024 * 1024;

// Counters shared with the forked readers.
struct Shared {
    // Raised once the process can receive. The echo of a ping-pong run and the relay use entry 0
    // of their own Shared block for the same purpose.
    std::atomic<int> ready[maxReaders];
    std::atomic<long> received[maxReaders];
    // Records missing by sequence number. They appear only in the debug output; the reported drops
    // are sent minus received.
    std::atomic<long> gaps[maxReaders];
    std::atomic<int64_t> lastNs[maxReaders];
    // Set once by the parent after the counts have been read; the reader loops test it between
    // waits.
    std::atomic<int> stop;
};

// The mapping is shared and anonymous, so it has to exist before the fork: children inherit it and
// their writes show up in the parent. The caller unmaps it once the children that use it are
// reaped.
Shared *newShared()
{
    void *area = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED)
        return nullptr;
    return new (area) Shared();
}

// One record arrived at reader index: counted with its gap in sequence.
struct SequenceCounter {
    Shared *shared;
    int index;
    // The next sequence in order. After 0 and 1 it is 2; if 4 arrives then, two records are
    // counted as a gap and it becomes 5.
    int32_t expected = 0;
    void count(const void *payload, size_t length)
    {
        Stamp stamp;
        // A record too short for a stamp is ignored, as is an end marker with a negative sequence;
        // neither changes a counter.
        if (length < sizeof(stamp))
            return;
        std::memcpy(&stamp, payload, sizeof(stamp));
        if (stamp.sequence < 0)
            return;
        if (stamp.sequence > expected)
            shared->gaps[index] += stamp.sequence - expected;
        expected = stamp.sequence + 1;
        // The time is stored before the count is released. A parent that sees the new count
        // therefore also sees a time at least as recent, which the rate calculation needs.
        shared->lastNs[index].store(nowNs(), std::memory_order_relaxed);
        shared->received[index].fetch_add(1, std::memory_order_release);
    }
};

pid_t forkChild(const std::function<int()> &body)
{
    // Text still buffered in stdout would be copied into the child, so it is written out first.
    // The child leaves through _exit(), which runs none of the parent's exit handlers or static
    // destructors.
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0)
        _exit(body());
    return pid;
}

void endChild(pid_t pid)
{
    // A pid of -1 from a failed start must not reach kill(), where it would address every process
    // the caller may signal.
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
}

double median(std::vector<int64_t> samples)
{
    if (samples.empty())
        return 0;
    std::sort(samples.begin(), samples.end());
    // For an even number of samples this takes the upper of the two middle ones: with 2000 samples
    // it is index 1000. Dividing by 1000 turns nanoseconds into microseconds.
    return samples[samples.size() / 2] / 1000.0;
}

// ---- transports behind one writer interface ---------------------------------------

struct Transport {
    virtual ~Transport() = default;
    virtual const char *name() const = 0;
    // Runs in a forked reader: counts every record until shared->stop.
    virtual int reader(Shared *shared, int index, size_t size) = 0;
    // Parent: opens the writer; sends one payload; closes.
    virtual bool openWriter() = 0;
    // False ends the sending loop of a fan-out run; the records sent so far are still evaluated.
    virtual bool send(const void *payload, size_t length) = 0;
    virtual void closeWriter() = 0;
    // Ping-pong: a forked echo answers each ping; the parent sends and waits.
    virtual int echo(std::atomic<int> *ready) = 0;
    virtual bool openPinger() = 0;
    // Returns true once the answer is in. A negative sequence tells the echo to end and returns
    // without waiting, because no answer follows it.
    virtual bool ping(const void *payload, size_t length, int32_t sequence) = 0;
    virtual void closePinger() = 0;
};

// -- topicsvcd through PubSubInterface --

struct BusTransport : Transport {
    bool exact;
    PubSubInterface *writer = nullptr;
    // Pinger state.
    std::mutex mutex;
    std::condition_variable answered;
    // No ping that waits for an answer has the sequence -1, so the start value cannot pass for
    // one.
    int32_t lastAnswer = -1;

    explicit BusTransport(bool exactWrites) : exact(exactWrites) {}
    const char *name() const override { return exact ? "bus exact" : "bus"; }

    static PubSubInterface *join(const char *label, PubSubCallback callback, void *context, int queue,
                                 size_t size, bool exactWrites)
    {
        // The bus object belongs to the caller, who deletes it; after a failed initialize() it is
        // deleted here and null is returned.
        auto *bus = new PubSubInterface();
        if (!bus->initialize(QString::fromLatin1(label), callback, context, queue, int(size + 64), 0)) {
            delete bus;
            return nullptr;
        }
        bus->setExactWrites(exactWrites);
        return bus;
    }

    int reader(Shared *shared, int index, size_t size) override
    {
        SequenceCounter counter{shared, index};
        // The reader asks for the largest queue the bus offers. The lead that runFanOut() allows
        // the writer is worked out from the same constant.
        PubSubInterface *bus = join(
            "bench-reader",
            [](void *context, PubSubMessage *record) {
                static_cast<SequenceCounter *>(context)->count(record->data(), size_t(record->dataLength()));
            },
            &counter, TOPICSVC_QUEUE_SIZE_MAX, size, exact);
        if (!bus || !bus->addWantedToken(QStringLiteral("Bench.fanout")))
            return 1;
        // Raised only after the token was added, since the parent starts sending once all flags
        // are up.
        shared->ready[index] = 1;
        while (!shared->stop)
            if (bus->readWaitingMessages(100000) < 0)
                return 1;
        delete bus;
        return 0;
    }
    bool openWriter() override
    {
        writer = join("bench-writer", nullptr, nullptr, 0, 64, exact);
        // The token must be registered before send() can use it; a result of zero or less counts
        // as a failure.
        return writer && writer->registerToken(QStringLiteral("Bench.fanout")) > 0;
    }
    bool send(const void *payload, size_t length) override
    {
        return writer->sendToken("Bench.fanout", payload, int(length)) > 0;
    }
    void closeWriter() override
    {
        delete writer;
        writer = nullptr;
    }
    int echo(std::atomic<int> *ready) override
    {
        struct Context {
            PubSubInterface *bus;
            bool done;
        } context{nullptr, false};
        // The ping token is added only after the pointer is stored, because the callback sends its
        // answer through context.bus.
        context.bus = join(
            "bench-echo",
            [](void *self, PubSubMessage *record) {
                auto *context = static_cast<Context *>(self);
                Stamp stamp;
                std::memcpy(&stamp, record->data(), sizeof(stamp));
                // The end marker is not answered; it only sets the flag that the loop below tests.
                // Other records go back unchanged, so the pinger finds its own sequence in the
                // answer.
                if (stamp.sequence < 0)
                    context->done = true;
                else
                    context->bus->sendToken("Bench.pong", record->data(), record->dataLength());
            },
            &context, 0, 16384, exact);
        if (!context.bus || !context.bus->addWantedToken(QStringLiteral("Bench.ping")) ||
            context.bus->registerToken(QStringLiteral("Bench.pong")) <= 0)
            return 1;
        *ready = 1;
        while (!context.done)
            if (context.bus->readWaitingMessages(1000000) < 0)
                return 1;
        delete context.bus;
        return 0;
    }
    bool openPinger() override
    {
        writer = join(
            "bench-pinger",
            [](void *self, PubSubMessage *record) {
                auto *transport = static_cast<BusTransport *>(self);
                Stamp stamp;
                std::memcpy(&stamp, record->data(), sizeof(stamp));
                transport->lastAnswer = stamp.sequence;
            },
            this, 0, 16384, exact);
        // Subscribing to the answers comes before the first ping, otherwise the first answer could
        // be missed.
        return writer && writer->addWantedToken(QStringLiteral("Bench.pong")) &&
               writer->registerToken(QStringLiteral("Bench.ping")) > 0;
    }
    bool ping(const void *payload, size_t length, int32_t sequence) override
    {
        if (writer->sendToken("Bench.ping", payload, int(length)) <= 0)
            return false;
        if (sequence < 0)
            return true;
        // Waits at most about two seconds for the matching answer. Since the sequence is compared,
        // a late answer to an earlier ping does not end the wait.
        auto deadline = Clock::now() + std::chrono::seconds(2);
        while (lastAnswer != sequence && Clock::now() < deadline)
            writer->readWaitingMessages(1000000);
        return lastAnswer == sequence;
    }
    void closePinger() override { closeWriter(); }
};

// -- the batching relay --

int connectSeqpacket(const std::string &path, char role)
{
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // The address was zeroed and one byte is left out of the copy, so the path stays terminated
    // even when it is cut.
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    int bytes = socketBytes;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof(bytes));
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof(bytes));
    char ok = 0;
    // The one-byte role tells the relay whether this client wants packets. The relay replies only
    // after it has entered the client in its list, so from here on no packet for a receiving
    // client is missed.
    if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) < 0 ||
        send(fd, &role, 1, 0) != 1 || recv(fd, &ok, 1, 0) != 1) {
        close(fd);
        return -1;
    }
    return fd;
}

// The relay: every packet of a client goes, in batches, to every other client that
// receives. Blocking sends: a slow reader holds the relay back, nothing is dropped.
int relayMain(const std::string &path, std::atomic<int> *ready)
{
    int listener = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    // bind() fails on a path that already exists.
    unlink(path.c_str());
    if (bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof(address)) < 0 ||
        listen(listener, 64) < 0)
        return 1;
    int events = epoll_create1(EPOLL_CLOEXEC);
    epoll_event event = {};
    event.events = EPOLLIN;
    event.data.fd = listener;
    // The listener sits in the same epoll set as the clients, so one thread serves new connections
    // and traffic in turn.
    epoll_ctl(events, EPOLL_CTL_ADD, listener, &event);
    struct Client {
        int fd;
        bool receives;
    };
    std::vector<Client> clients;
    // One slot per packet of a batch. The vector is allocated once and reused, and 64 slots of
    // 16448 bytes take about 1 MB.
    std::vector<unsigned char> batch(relayBatch * relaySlot);
    mmsghdr messages[relayBatch];
    iovec parts[relayBatch];
    *ready = 1;
    for (;;) {
        epoll_event happened[16];
        int count = epoll_wait(events, happened, 16, -1);
        for (int e = 0; e < count; e++) {
            int fd = happened[e].data.fd;
            if (fd == listener) {
                int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                char role = 0;
                if (client < 0)
                    continue;
                int bytes = socketBytes;
                setsockopt(client, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof(bytes));
                setsockopt(client, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof(bytes));
                // Waits for the role byte before anything else is served. A connection closed
                // without one, as the start-up probe in main() does, is dropped here and never
                // enters the list.
                if (recv(client, &role, 1, 0) != 1) {
                    close(client);
                    continue;
                }
                clients.push_back({client, role == 'r'});
                event.data.fd = client;
                epoll_ctl(events, EPOLL_CTL_ADD, client, &event);
                // Confirms the client only after it is in the list and in the epoll set;
                // connectSeqpacket() returns on this byte.
                send(client, "k", 1, 0);
                continue;
            }
            // The lengths have to be set again for every batch, because forwarding shrinks each
            // one to the size of the packet it held. Without this a later, larger packet would be
            // cut.
            for (int i = 0; i < relayBatch; i++) {
                parts[i] = {batch.data() + size_t(i) * relaySlot, relaySlot};
                std::memset(&messages[i], 0, sizeof(messages[i]));
                messages[i].msg_hdr.msg_iov = &parts[i];
                messages[i].msg_hdr.msg_iovlen = 1;
            }
            // Takes what is already queued, up to one batch, and does not wait for the batch to
            // fill. That keeps a single ping from being held up for company.
            int received = recvmmsg(fd, messages, relayBatch, MSG_DONTWAIT, nullptr);
            bool closed = received == 0 || (received < 0 && errno != EAGAIN && errno != EINTR);
            int usable = 0;
            // A packet of length zero means the peer has closed. If 5 entries come back and the
            // third is empty, the first two are still forwarded and the client is removed
            // afterwards.
            for (; usable < received && messages[usable].msg_len > 0; usable++)
                parts[usable].iov_len = messages[usable].msg_len;
            if (usable < received)
                closed = true;
            if (usable > 0) {
                for (const Client &client : clients) {
                    if (client.fd == fd || !client.receives)
                        continue;
                    // sendmmsg() may take only part of the batch, so sending goes on from the
                    // first packet not yet taken. An interrupted call is repeated; another error
                    // gives up the rest of the batch for this client alone.
                    for (int sent = 0; sent < usable;) {
                        int result =
                            sendmmsg(client.fd, messages + sent, unsigned(usable - sent), MSG_NOSIGNAL);
                        if (result <= 0) {
                            if (result < 0 && errno == EINTR)
                                continue;
                            break;
                        }
                        sent += result;
                    }
                }
            }
            if (closed) {
                // Removal waits until the batch is forwarded, so the last packets of a client that
                // sends and closes still arrive.
                epoll_ctl(events, EPOLL_CTL_DEL, fd, nullptr);
                close(fd);
                clients.erase(std::remove_if(clients.begin(), clients.end(),
                                             [fd](const Client &client) { return client.fd == fd; }),
                              clients.end());
            }
        }
    }
}

struct RelayTransport : Transport {
    std::string path;
    int writer = -1;
    std::vector<unsigned char> packet;
    std::vector<unsigned char> answer;

    explicit RelayTransport(std::string socketPath) : path(std::move(socketPath)) {}
    const char *name() const override { return "relay"; }

    bool framed(const void *payload, size_t length)
    {
        // The same 8-byte head as a bus record.
        packet.resize(length + 8);
        // The head holds the full record length, itself included, and a 1: a 1024-byte payload
        // goes out as 1032 bytes. The relay does not look at it; it is there so that both
        // transports move the same number of bytes.
        int32_t head[2] = {int32_t(length + 8), 1};
        std::memcpy(packet.data(), head, 8);
        std::memcpy(packet.data() + 8, payload, length);
        for (;;) {
            // A sequenced-packet socket sends a record whole or not at all, so no remainder has to
            // be tracked and only an interrupted call is repeated.
            if (::send(writer, packet.data(), packet.size(), MSG_NOSIGNAL) == ssize_t(packet.size()))
                return true;
            if (errno != EINTR)
                return false;
        }
    }
    int reader(Shared *shared, int index, size_t size) override
    {
        SequenceCounter counter{shared, index};
        int fd = connectSeqpacket(path, 'r');
        if (fd < 0)
            return 1;
        std::vector<unsigned char> buffer(size + 64);
        shared->ready[index] = 1;
        while (!shared->stop) {
            // Waits at most 100 ms at a time, so the reader notices the stop flag even when
            // nothing arrives any more.
            pollfd item = {fd, POLLIN, 0};
            if (poll(&item, 1, 100) != 1)
                continue;
            ssize_t length = recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (length <= 0)
                continue;
            // Skips the 8-byte head that framed() put in front; the stamp starts right behind it.
            counter.count(buffer.data() + 8, size_t(length) - 8);
        }
        close(fd);
        return 0;
    }
    bool openWriter() override { return (writer = connectSeqpacket(path, 'w')) >= 0; }
    bool send(const void *payload, size_t length) override { return framed(payload, length); }
    void closeWriter() override
    {
        close(writer);
        writer = -1;
    }
    int echo(std::atomic<int> *ready) override
    {
        // Joins as a receiver, since the pings have to reach it. The relay never returns a packet
        // to its sender, so the echo does not see its own answers.
        int fd = connectSeqpacket(path, 'r');
        if (fd < 0)
            return 1;
        std::vector<unsigned char> buffer(16384 + 64);
        *ready = 1;
        for (;;) {
            ssize_t length = recv(fd, buffer.data(), buffer.size(), 0);
            // Eight bytes of head and the sequence field at the start of the stamp must be there
            // before it is read. Zero means the relay closed the connection and ends the echo
            // normally.
            if (length < 16)
                return length < 0 ? 1 : 0;
            Stamp stamp;
            std::memcpy(&stamp, buffer.data() + 8, sizeof(stamp));
            if (stamp.sequence < 0)
                return 0;
            ::send(fd, buffer.data(), size_t(length), MSG_NOSIGNAL);
        }
    }
    bool openPinger() override
    {
        answer.resize(16384 + 64);
        // The pinger needs the receiving role too: a client that joined with 'w' gets no answers.
        return (writer = connectSeqpacket(path, 'r')) >= 0;
    }
    bool ping(const void *payload, size_t length, int32_t sequence) override
    {
        if (!framed(payload, length))
            return false;
        if (sequence < 0)
            return true;
        // Only one ping is under way at a time and the echo is the only other sender, so the next
        // packet is taken as the answer without comparing its sequence.
        return recv(writer, answer.data(), answer.size(), 0) > 0;
    }
    void closePinger() override { closeWriter(); }
};

// -- mosquitto at QoS 0 --

struct MqttTransport : Transport {
    int port;
    mosquitto *writer = nullptr;
    std::mutex mutex;
    std::condition_variable answered;
    int32_t lastAnswer = -1;

    explicit MqttTransport(int brokerPort) : port(brokerPort) {}
    const char *name() const override { return "mosquitto"; }

    mosquitto *connectClient(void *context)
    {
        // Without a client id the library makes one up, which requires the clean session asked for
        // by the second argument. It also keeps the ids of parallel readers apart.
        mosquitto *client = mosquitto_new(nullptr, true, context);
        if (!client)
            return nullptr;
        // On failure the client is destroyed here, so a caller holds either a connected client or
        // null.
        if (mosquitto_connect(client, "127.0.0.1", port, 60) != MOSQ_ERR_SUCCESS) {
            mosquitto_destroy(client);
            return nullptr;
        }
        return client;
    }
    // Subscribes and runs the client's loop on this thread until the broker confirms.
    static bool subscribeAndWait(mosquitto *client, const char *topic)
    {
        // The callback is a plain C function pointer and cannot capture, and the client's context
        // pointer already serves the message callback. The flag is therefore static and is cleared
        // before each subscription.
        static bool subscribed;
        subscribed = false;
        mosquitto_subscribe_callback_set(
            client, [](mosquitto *, void *, int, int, const int *) { subscribed = true; });
        if (mosquitto_subscribe(client, nullptr, topic, 0) != MOSQ_ERR_SUCCESS)
            return false;
        // Gives up after five seconds. Each pass runs the network loop for up to 10 ms, without
        // which the confirmation would never be read.
        auto deadline = Clock::now() + std::chrono::seconds(5);
        while (!subscribed && Clock::now() < deadline)
            mosquitto_loop(client, 10, 1);
        return subscribed;
    }
    int reader(Shared *shared, int index, size_t) override
    {
        SequenceCounter counter{shared, index};
        mosquitto_lib_init();
        mosquitto *client = connectClient(&counter);
        if (!client)
            return 1;
        mosquitto_message_callback_set(client, [](mosquitto *, void *self, const mosquitto_message *message) {
            static_cast<SequenceCounter *>(self)->count(message->payload, size_t(message->payloadlen));
        });
        if (!subscribeAndWait(client, "bench/fanout"))
            return 1;
        // The broker has confirmed the subscription at this point, so records published from now
        // on are routed to this reader.
        shared->ready[index] = 1;
        while (!shared->stop)
            mosquitto_loop(client, 100, 1);
        mosquitto_destroy(client);
        return 0;
    }
    bool openWriter() override
    {
        writer = connectClient(nullptr);
        // Starts the library's own network thread, so the sending loop only publishes and never
        // has to run the client's loop.
        return writer && mosquitto_loop_start(writer) == MOSQ_ERR_SUCCESS;
    }
    bool send(const void *payload, size_t length) override
    {
        return mosquitto_publish(writer, nullptr, "bench/fanout", int(length), payload, 0, false) ==
               MOSQ_ERR_SUCCESS;
    }
    void closeWriter() override
    {
        // The network thread works on the client, so it is stopped before the client is freed.
        mosquitto_disconnect(writer);
        mosquitto_loop_stop(writer, true);
        mosquitto_destroy(writer);
        writer = nullptr;
    }
    int echo(std::atomic<int> *ready) override
    {
        mosquitto_lib_init();
        // Handed to the client as its context, which is how the callback below can end the loop of
        // this function.
        bool done = false;
        mosquitto *client = connectClient(&done);
        if (!client)
            return 1;
        mosquitto_message_callback_set(
            client, [](mosquitto *client, void *self, const mosquitto_message *message) {
                Stamp stamp;
                std::memcpy(&stamp, message->payload, sizeof(stamp));
                if (stamp.sequence < 0)
                    *static_cast<bool *>(self) = true;
                else
                    mosquitto_publish(client, nullptr, "bench/pong", message->payloadlen, message->payload, 0,
                                      false);
            });
        if (!subscribeAndWait(client, "bench/ping"))
            return 1;
        *ready = 1;
        while (!done)
            mosquitto_loop(client, 1000, 1);
        mosquitto_destroy(client);
        return 0;
    }
    bool openPinger() override
    {
        writer = connectClient(this);
        if (!writer)
            return false;
        mosquitto_message_callback_set(writer, [](mosquitto *, void *self, const mosquitto_message *message) {
            auto *transport = static_cast<MqttTransport *>(self);
            Stamp stamp;
            std::memcpy(&stamp, message->payload, sizeof(stamp));
            std::lock_guard<std::mutex> lock(transport->mutex);
            transport->lastAnswer = stamp.sequence;
            transport->answered.notify_all();
        });
        // The subscription runs the network loop on this thread, so it has to be complete before
        // the library's thread takes the loop over.
        if (!subscribeAndWait(writer, "bench/pong"))
            return false;
        return mosquitto_loop_start(writer) == MOSQ_ERR_SUCCESS;
    }
    bool ping(const void *payload, size_t length, int32_t sequence) override
    {
        if (mosquitto_publish(writer, nullptr, "bench/ping", int(length), payload, 0, false) !=
            MOSQ_ERR_SUCCESS)
            return false;
        if (sequence < 0)
            return true;
        // The answer arrives on the library's thread, hence the lock. The condition is tested
        // before waiting, so an answer that came in before this line is not missed.
        std::unique_lock<std::mutex> lock(mutex);
        return answered.wait_for(lock, std::chrono::seconds(2), [&] { return lastAnswer == sequence; });
    }
    void closePinger() override { closeWriter(); }
};

// ---- runs -------------------------------------------------------------------------

struct FanOut {
    double perSubscriber = 0; // delivered records per second, mean over the subscribers
    long sent = 0;
    // Added up over the subscribers: with 1000 records sent and 998 and 1000 received, this is 2.
    long dropped = 0;
};

// The writer sends for the window, keeping at most `ahead` records ahead of the slowest
// reader (half a 4 MiB bus queue), then waits until every reader has all it will get.
FanOut runFanOut(Transport &transport, size_t size, int subscribers, double seconds)
{
    FanOut result;
    Shared *shared = newShared();
    if (!shared)
        return result;
    std::vector<pid_t> readers;
    // Each child gets its own copy of the transport; only the counters in shared memory come back
    // to the parent.
    for (int i = 0; i < subscribers; i++)
        readers.push_back(forkChild([&, i] { return transport.reader(shared, i, size); }));
    auto allReady = [&] {
        for (int i = 0; i < subscribers; i++)
            if (!shared->ready[i])
                return false;
        return true;
    };
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!allReady() && Clock::now() < deadline)
        pauseMs(5);
    auto slowest = [&] {
        // Starts from the number sent, so the result never exceeds it and the lead computed from
        // it is never negative.
        long least = result.sent;
        for (int i = 0; i < subscribers; i++)
            least = std::min(least, shared->received[i].load(std::memory_order_acquire));
        return least;
    };
    // Eight bytes of head are added to each payload. With a 4 MiB queue and 64-byte payloads this
    // is 4194304 / 72 = 58254, halved to 29127 records; with 16384 bytes it is 127. At least 1
    // keeps the writer from waiting forever.
    const long ahead = std::max<long>(1, long(TOPICSVC_QUEUE_SIZE_MAX / (size + 8) / 2));
    std::vector<unsigned char> payload(std::max(size, sizeof(Stamp)), 'p');
    // If a reader did not report in time, nothing is sent and the result stays at zero.
    if (allReady() && transport.openWriter()) {
        // Taken after the writer is open, so connecting does not count against the rate.
        const int64_t start = nowNs();
        const int64_t end = start + int64_t(seconds * 1e9);
        Stamp stamp = {0, 0, 0};
        while (nowNs() < end) {
            // The time is tested here as well, so a reader that has stopped cannot hold the writer
            // beyond the window. The rate is then that of the slowest reader, not of a queue
            // filling up.
            while (result.sent - slowest() >= ahead && nowNs() < end)
                std::this_thread::yield();
            stamp.sequence = int32_t(result.sent);
            stamp.sentNs = nowNs();
            std::memcpy(payload.data(), &stamp, sizeof(stamp));
            if (!transport.send(payload.data(), payload.size()))
                break;
            result.sent++;
        }
        // Done once every reader has everything or has been quiet for a second.
        long seen = -1;
        auto quietSince = Clock::now();
        while (slowest() < result.sent && Clock::now() - quietSince < std::chrono::seconds(1)) {
            long now = 0;
            for (int i = 0; i < subscribers; i++)
                now += shared->received[i];
            // Any new arrival restarts the second of quiet. When records were lost the full count
            // is never reached, and this is what ends the wait.
            if (now != seen) {
                seen = now;
                quietSince = Clock::now();
            }
            pauseMs(2);
        }
        double sum = 0;
        for (int i = 0; i < subscribers; i++) {
            long received = shared->received[i];
            int64_t last = shared->lastNs[i];
            // Each reader is timed to its own last arrival, so draining the queue after the window
            // counts: 50000 records with the last one 1.25 s after the start give 40000 per
            // second. The wait for quiet does not count.
            if (received > 0 && last > start)
                sum += received / ((last - start) / 1e9);
            result.dropped += result.sent - received;
        }
        // Divides by all subscribers, so one that received nothing pulls the mean down.
        result.perSubscriber = sum / subscribers;
        if (getenv("BUS_BENCH_DEBUG"))
            for (int i = 0; i < subscribers; i++)
                fprintf(stderr, "%s reader %d: %ld of %ld, last at %.3f s, gaps %ld\n", transport.name(), i,
                        shared->received[i].load(), result.sent, (shared->lastNs[i] - start) / 1e9,
                        shared->gaps[i].load());
        transport.closeWriter();
    }
    // The readers leave their loops only on this flag, so it has to come before the waits below.
    // The memory is unmapped after the last of them has ended.
    shared->stop = 1;
    for (pid_t pid : readers) {
        waitpid(pid, nullptr, 0);
    }
    munmap(shared, sizeof(Shared));
    return result;
}

// Median round trip in microseconds: ping from here, echo in another process that both
// reads and writes.
double runPingPong(Transport &transport, size_t size, int pings)
{
    Shared *shared = newShared();
    if (!shared)
        return 0;
    pid_t echo = forkChild([&] { return transport.echo(&shared->ready[0]); });
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!shared->ready[0] && Clock::now() < deadline)
        pauseMs(5);
    std::vector<int64_t> samples;
    std::vector<unsigned char> payload(std::max(size, sizeof(Stamp)), 'q');
    if (shared->ready[0] && transport.openPinger()) {
        // The first 100 round trips are made but not recorded, which leaves start-up effects such
        // as cold caches out of the median.
        const int warmUp = 100;
        for (int i = 0; i < pings + warmUp; i++) {
            Stamp stamp = {i, 0, nowNs()};
            std::memcpy(payload.data(), &stamp, sizeof(stamp));
            if (!transport.ping(payload.data(), payload.size(), i))
                break;
            if (i >= warmUp)
                samples.push_back(nowNs() - stamp.sentNs);
        }
        // Tells the echo to end. It is sent even when a ping failed and the loop stopped early.
        Stamp last = {-1, 0, 0};
        std::memcpy(payload.data(), &last, sizeof(last));
        transport.ping(payload.data(), payload.size(), -1);
        transport.closePinger();
    }
    // An echo that missed its end is ended here.
    deadline = Clock::now() + std::chrono::seconds(2);
    int status;
    // Polls without blocking so the wait can be limited: an echo still running after two seconds,
    // for example because the pinger never opened, is terminated and reaped by endChild().
    while (waitpid(echo, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            endChild(echo);
            break;
        }
        pauseMs(5);
    }
    munmap(shared, sizeof(Shared));
    // A run that broke off counts as no measurement and gives 0, so a median over only part of the
    // pings is never reported.
    return int(samples.size()) == pings ? median(samples) : 0;
}

// ---- the raw socket pair floor ------------------------------------------------------

struct Floor {
    double recordsPerSecond = 0;
    double roundTripUs = 0;
};

// Runs two tests on one pair, first a one-way stream and then round trips. The first byte of a
// record steers the child: 'E' ends it, anything else is counted or sent back.
Floor runSocketpair(size_t size, double seconds, int pings)
{
    Floor result;
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair) < 0)
        return result;
    int bytes = socketBytes;
    setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &bytes, sizeof(bytes));
    setsockopt(pair[1], SOL_SOCKET, SO_RCVBUF, &bytes, sizeof(bytes));
    std::vector<unsigned char> record(size + 8, 'r');
    Shared *shared = newShared();
    pid_t reader = forkChild([&] {
        // The child keeps only its own end. The parent keeps both open, because the echo forked
        // for the second test inherits the same pair.
        close(pair[0]);
        std::vector<unsigned char> buffer(size + 8);
        for (;;) {
            ssize_t length = recv(pair[1], buffer.data(), buffer.size(), 0);
            if (length <= 0 || buffer[0] == 'E')
                break;
            shared->received[0]++;
            shared->lastNs[0] = nowNs();
        }
        return 0;
    });
    // The sends block when the socket buffer is full, so the reader sets the pace and nothing is
    // dropped.
    const int64_t start = nowNs();
    const int64_t end = start + int64_t(seconds * 1e9);
    while (nowNs() < end)
        send(pair[0], record.data(), record.size(), 0);
    record[0] = 'E';
    send(pair[0], record.data(), record.size(), 0);
    waitpid(reader, nullptr, 0);
    // Timed to the last arrival, like the fan-out runs, so the figures can be compared.
    result.recordsPerSecond = shared->received[0] / ((shared->lastNs[0] - start) / 1e9);
    munmap(shared, sizeof(Shared));

    pid_t echo = forkChild([&] {
        close(pair[0]);
        std::vector<unsigned char> buffer(size + 8);
        for (;;) {
            ssize_t length = recv(pair[1], buffer.data(), buffer.size(), 0);
            if (length <= 0 || buffer[0] == 'E')
                return 0;
            send(pair[1], buffer.data(), size_t(length), 0);
        }
    });
    std::vector<int64_t> samples;
    std::vector<unsigned char> answer(size + 8);
    record[0] = 'p';
    // Makes 100 extra round trips first and leaves them out, matching the warm-up of
    // runPingPong().
    for (int i = 0; i < pings + 100; i++) {
        int64_t sent = nowNs();
        send(pair[0], record.data(), record.size(), 0);
        recv(pair[0], answer.data(), answer.size(), 0);
        if (i >= 100)
            samples.push_back(nowNs() - sent);
    }
    record[0] = 'E';
    send(pair[0], record.data(), record.size(), 0);
    waitpid(echo, nullptr, 0);
    close(pair[0]);
    close(pair[1]);
    result.roundTripUs = median(samples);
    return result;
}

// ---- set-up -------------------------------------------------------------------------

bool waitForConnect(const std::function<int()> &attempt)
{
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
        // A negative descriptor means "not yet" and is tried again 10 ms later, for up to ten
        // seconds. The connection serves only as proof and is closed at once.
        int fd = attempt();
        if (fd >= 0) {
            close(fd);
            return true;
        }
        pauseMs(10);
    }
    return false;
}

// Takes the arguments by value because posix_spawn() wants pointers to writable strings. The first
// one must be the program's full path, as no search path is used.
pid_t spawn(std::vector<std::string> arguments)
{
    std::vector<char *> argv;
    for (auto &argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    return pid;
}

int connectTcp(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) < 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int connectUnix(const std::string &path)
{
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) < 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int freePort()
{
    // Binding with port 0 lets the kernel choose a free port, which getsockname() then reads back.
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

double ratio(double a, double b)
{
    // A transport that was not measured has the value 0, and its ratio prints as 0 instead of
    // dividing by it.
    return b > 0 ? a / b : 0;
}

// The median of the rounds of one measurement.
double middle(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    // Five rounds give index 2, the true middle; four rounds also give index 2, the upper of the
    // two middle values.
    return values[values.size() / 2];
}

// One line of the closing summary: a measured ratio against its target.
struct Check {
    std::string what;
    double value;
    double target;
    // False for throughput, where the value must reach at least the target.
    bool atMost; // the value must stay at or below the target (latency)
};

} // namespace

int main(int argc, char **argv)
{
    double seconds = 1.0;
    int pings = 2000;
    int rounds = 1;
    std::vector<size_t> sizes = {64, 1024, 16384};
    std::vector<int> subscriberCounts = {1, 4, 8};
    std::string only;
    for (int i = 1; i < argc; i++) {
        // An option without a value falls through to the usage text and exit status 2. Numbers out
        // of range are pulled to the nearest limit: a size of 4 becomes 16, which is exactly one
        // stamp, and 100000 becomes 16384, the most the relay's slots and the echo buffers are
        // made for.
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc)
            seconds = std::max(0.1, std::atof(argv[++i]));
        else if (std::strcmp(argv[i], "--pings") == 0 && i + 1 < argc)
            pings = std::max(10, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc)
            rounds = std::clamp(std::atoi(argv[++i]), 1, 15);
        else if (std::strcmp(argv[i], "--size") == 0 && i + 1 < argc)
            sizes = {size_t(std::clamp(std::atoi(argv[++i]), 16, 16384))};
        else if (std::strcmp(argv[i], "--subscribers") == 0 && i + 1 < argc)
            subscriberCounts = {std::clamp(std::atoi(argv[++i]), 1, maxReaders)};
        else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc)
            only = std::string(",") + argv[++i] + ",";
        else {
            fprintf(
                stderr,
                "usage: bus_bench [--seconds S] [--pings N] [--rounds R] [--size BYTES] [--subscribers N] "
                "[--only bus,exact,mosquitto,relay,socketpair]\n");
            return 2;
        }
    }
    auto wanted = [&](const char *name) {
        // Commas on both sides make this a match on whole names: with "--only exact,relay" the
        // list is ",exact,relay," and contains ",relay," but not ",bus,".
        return only.empty() || only.find(std::string(",") + name + ",") != std::string::npos;
    };
    // Writing to a socket whose other end is gone then fails with an error that the transports can
    // handle, where the signal would end the process.
    signal(SIGPIPE, SIG_IGN);
    // mkdtemp() writes the final name into this array, so it cannot be a pointer to a literal.
    char folderTemplate[] = "/tmp/bus-bench-XXXXXX";
    if (!mkdtemp(folderTemplate)) {
        perror("mkdtemp");
        return 1;
    }
    const std::string folder = folderTemplate;
    const std::string busSocket = folder + "/topicsvc.sock";
    const std::string relaySocket = folder + "/relay.sock";
    const std::string config = folder + "/mosquitto.conf";
    const int port = freePort();
    // Queue limits as far as the broker's configuration raises them: 0 is "no maximum".
    FILE *file = fopen(config.c_str(), "w");
    fprintf(file,
            "listener %d 127.0.0.1\nallow_anonymous true\nlog_dest none\npersistence false\n"
            "max_queued_messages 0\nmax_queued_bytes 0\nmax_inflight_messages 0\nmax_inflight_bytes 0\n"
            "set_tcp_nodelay true\n",
            port);
    fclose(file);
    // Set before the processes are started and forked, so all of them inherit it.
    setenv("TOPICSVC_SOCKET", busSocket.c_str(), 1);

    pid_t daemon = spawn({TOPICSVCD_PATH, "--socket", busSocket});
    pid_t broker = spawn({"/usr/sbin/mosquitto", "-c", config});
    // The relay reports through shared memory because it is a fork of this program, while the
    // daemon and the broker are separate programs that can only be probed by connecting.
    Shared *relayShared = newShared();
    pid_t relay = forkChild([&] { return relayMain(relaySocket, &relayShared->ready[0]); });
    // Each wait starts after the one before it succeeded, so the first service that fails to
    // answer ends the chain and the others are not waited for.
    bool up = waitForConnect([&] { return connectUnix(busSocket); }) &&
              waitForConnect([&] { return connectTcp(port); }) &&
              waitForConnect([&] { return relayShared->ready[0] ? connectUnix(relaySocket) : -1; });
    if (!up) {
        fprintf(stderr, "bus_bench: topicsvcd, mosquitto or the relay did not start\n");
        // A service that failed to start has the pid -1, which endChild() skips.
        endChild(relay);
        endChild(broker);
        endChild(daemon);
        return 1;
    }
    mosquitto_lib_init();

    BusTransport bus(false), exact(true);
    MqttTransport mqtt(port);
    RelayTransport batching(relaySocket);
    struct Column {
        const char *key;
        Transport *transport;
    };
    // The order is fixed: the rate, drop and latency arrays below use the same positions, and the
    // ratios pick 0 for the bus, 2 for mosquitto and 3 for the relay.
    const Column columns[] = {{"bus", &bus}, {"exact", &exact}, {"mosquitto", &mqtt}, {"relay", &batching}};
    std::vector<Check> checks;

    printf("Fan-out: delivered records per second per subscriber (%.1f s of writing per run, median of %d "
           "round%s); drops in brackets\n",
           seconds, rounds, rounds == 1 ? "" : "s");
    printf("%-6s %-4s | %12s %12s %12s %12s %12s | %7s %7s %7s\n", "bytes", "subs", "bus", "bus exact",
           "mosquitto", "relay", "socketpair", "bus/mq", "exct/mq", "bus/rly");
    for (size_t size : sizes) {
        double floor = 0;
        // Measured once per payload size, since a socket pair has only one reader. The value is
        // printed in the row for one subscriber, the other rows show 0.
        if (wanted("socketpair")) {
            std::vector<double> values;
            for (int round = 0; round < rounds; round++)
                values.push_back(runSocketpair(size, seconds, 10).recordsPerSecond);
            floor = middle(values);
        }
        for (int subscribers : subscriberCounts) {
            double rate[4] = {0, 0, 0, 0};
            long dropped[4] = {0, 0, 0, 0};
            std::vector<double> values[4];
            // Rounds interleave the transports, so a passing load touches them alike.
            for (int round = 0; round < rounds; round++)
                for (int c = 0; c < 4; c++) {
                    if (!wanted(columns[c].key))
                        continue;
                    FanOut run = runFanOut(*columns[c].transport, size, subscribers, seconds);
                    values[c].push_back(run.perSubscriber);
                    // Drops are added up over all rounds, while the rate is the median of the
                    // rounds, so one bad round still shows here.
                    dropped[c] += run.dropped;
                }
            for (int c = 0; c < 4; c++)
                rate[c] = middle(values[c]);
            printf("%-6zu %-4d | %12.0f %12.0f %12.0f %12.0f %12.0f | %7.2f %7.2f %7.2f\n", size, subscribers,
                   rate[0], rate[1], rate[2], rate[3], subscribers == 1 ? floor : 0.0,
                   ratio(rate[0], rate[2]), ratio(rate[1], rate[2]), ratio(rate[0], rate[3]));
            if (dropped[0] || dropped[1] || dropped[2] || dropped[3])
                printf("%-11s | %12ld %12ld %12ld %12ld   (drops)\n", "", dropped[0], dropped[1], dropped[2],
                       dropped[3]);
            fflush(stdout);
            char what[96];
            // A target is checked only when both transports delivered something, so a run limited
            // by --only does not report a miss. For example 400000 against 80000 records per
            // second is 5.00 and meets the 4.00 asked below 16384 bytes.
            if (rate[0] > 0 && rate[2] > 0) {
                snprintf(what, sizeof(what), "fan-out %zu B, %d sub%s: bus/mosquitto", size, subscribers,
                         subscribers == 1 ? "" : "s");
                checks.push_back({what, ratio(rate[0], rate[2]), size >= 16384 ? 2.0 : 4.0, false});
            }
            if (rate[0] > 0 && rate[3] > 0) {
                snprintf(what, sizeof(what), "fan-out %zu B, %d sub%s: bus/relay", size, subscribers,
                         subscribers == 1 ? "" : "s");
                checks.push_back({what, ratio(rate[0], rate[3]), 0.5, false});
            }
        }
    }

    printf("\nPing-pong: median round trip in microseconds (%d round trips, median of %d round%s), both ends "
           "read "
           "and write\n",
           pings, rounds, rounds == 1 ? "" : "s");
    printf("%-6s | %10s %10s %10s %10s %10s | %7s %7s\n", "bytes", "bus", "bus exact", "mosquitto", "relay",
           "socketpair", "bus/rly", "exct/rly");
    for (size_t size : sizes) {
        // Positions 0 to 3 follow the columns table and 4 is the socket pair.
        double latency[5] = {0, 0, 0, 0, 0};
        std::vector<double> values[5];
        for (int round = 0; round < rounds; round++) {
            for (int c = 0; c < 4; c++)
                if (wanted(columns[c].key))
                    values[c].push_back(runPingPong(*columns[c].transport, size, pings));
            // Only the round trip is used here, so the streaming part of the call is kept to a
            // tenth of a second.
            if (wanted("socketpair"))
                values[4].push_back(runSocketpair(size, 0.1, pings).roundTripUs);
        }
        for (int c = 0; c < 5; c++)
            latency[c] = middle(values[c]);
        printf("%-6zu | %10.1f %10.1f %10.1f %10.1f %10.1f | %7.2f %7.2f\n", size, latency[0], latency[1],
               latency[2], latency[3], latency[4], ratio(latency[0], latency[3]),
               ratio(latency[1], latency[3]));
        fflush(stdout);
        // Latency is better when lower, so this check is an upper limit: 12 us against 10 us for
        // the relay is 1.20 and stays within 1.50.
        if (latency[0] > 0 && latency[3] > 0) {
            char what[96];
            snprintf(what, sizeof(what), "ping-pong %zu B: bus/relay", size);
            checks.push_back({what, ratio(latency[0], latency[3]), 1.5, true});
        }
    }
    printf("\nbus: libtopicbus default writes; bus exact: setExactWrites(true), each send waits for "
           "topicsvcd.\n");
    if (!checks.empty()) {
        int met = 0;
        printf("\nTargets (bus through PubSubInterface):\n");
        for (const Check &check : checks) {
            // A missed target is only printed; the exit status stays 0.
            bool ok = check.atMost ? check.value <= check.target : check.value >= check.target;
            met += ok;
            printf("  %-44s %6.2f  %s %4.2f  %s\n", check.what.c_str(), check.value,
                   check.atMost ? "<=" : ">=", check.target, ok ? "met" : "MISSED");
        }
        printf("  %d of %zu targets met\n", met, checks.size());
    }
    mosquitto_lib_cleanup();
    // The services are ended and reaped before their sockets and the configuration are deleted,
    // and rmdir() comes last because it removes only an empty folder.
    endChild(relay);
    endChild(broker);
    endChild(daemon);
    unlink(busSocket.c_str());
    unlink(relaySocket.c_str());
    unlink(config.c_str());
    rmdir(folder.c_str());
    return 0;
}
