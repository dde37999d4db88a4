// Measures the desktop link on a real unit (bus daemon, scada, netbridge) in a temporary
// unit root, each figure beside the peer it is held against:
//   1. round trips per second of 0x1102 on 1 and on 10 connections, against a raw TCP echo
//      of the same request and reply sizes (target: at least 1/20 of the echo);
//   2. bulk bytes per second of 0x1130 replies carrying a 60,000-byte property, against the
//      bus's own two hops (a record out and back between two clients; target: at least half).
// Usage: link_bench [seconds per measurement, default 2]
#include "UnitTestSupport.h"

#include "LinkConstants.h"
#include "Message.h"
#include "MessageFrameReader.h"
#include "PubSubInterface.h"
#include "PubSubMessage.h"
#include "SystemActions.h"

#include <QCoreApplication>
#include <QDir>

#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace LinkConstants;

namespace
{

// Drives a running unit over loopback TCP and sets each rate beside a reference measured in the
// same process. main() starts the unit and scada, admits ten Desk connections, and runs lockstep
// round trips through roundTrips(), which the echo reference shares so that both sides are timed
// alike. The bulk part stores one large property and reads it back with several requests
// outstanding, then busTwoHops() moves records of similar size between two bus clients. The
// connections admitted at the start stay open until all measurements are done.
int connectTo(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(quint16(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// send() may take only part of the buffer, so the loop goes on from where it stopped. MSG_NOSIGNAL
// turns a closed peer into a false return, where the process would otherwise get SIGPIPE.
bool sendAll(int fd, const char *bytes, int length)
{
    while (length > 0) {
        const ssize_t n = ::send(fd, bytes, size_t(length), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        bytes += n;
        length -= int(n);
    }
    return true;
}

// A desktop connection that cuts replies into messages.
struct Desk {
    int fd = -1;
    MessageFrameReader reader{0x100000};
    bool send(const Message &m) { return sendAll(fd, m.buffer(), m.length()); }
    // The next message of the command; false on close or after 10 s.
    bool receive(int command, Message *out = nullptr)
    {
        Message m;
        for (;;) {
            // Messages already buffered are used up before the socket is read again. Those with
            // another command are dropped, and whatever follows the match stays in the reader for
            // the next call, which the bulk loop needs when several replies arrive in one recv().
            while (reader.next(m).status != MessageFrameReader::NeedMore) {
                if (m.isValid() && m.command() == command) {
                    if (out)
                        *out = m;
                    return true;
                }
            }
            pollfd p{fd, POLLIN, 0};
            // The 10 s limit is for one silence on the socket and starts anew whenever bytes
            // arrive.
            if (::poll(&p, 1, 10000) <= 0)
                return false;
            char buffer[65536];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                return false;
            reader.append(buffer, int(n));
        }
    }
};

// A raw echo server on a port: whatever a client sends comes back, in replySize-byte answers
// to requestSize-byte requests.
class EchoServer
{
public:
    EchoServer(int requestSize, int replySize) : m_request(requestSize), m_reply(replySize)
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        // The zeroed address leaves the port at 0, so the kernel picks a free one and
        // getsockname() below reads it back for port().
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listen, reinterpret_cast<sockaddr *>(&a), sizeof a);
        socklen_t n = sizeof a;
        ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&a), &n);
        m_port = ntohs(a.sin_port);
        ::listen(m_listen, 32);
        // The thread starts last, when the socket is already listening and the members are set, so
        // a client may connect as soon as the constructor returns.
        m_thread = std::thread([this] { run(); });
    }
    ~EchoServer()
    {
        // run() looks at the flag at least every 50 ms because of its poll timeout. The listening
        // socket is closed only after the join, since the thread polls it until then.
        m_stop = true;
        m_thread.join();
        ::close(m_listen);
    }
    int port() const { return m_port; }

private:
    void run()
    {
        std::vector<int> clients;
        std::vector<int> pending;
        std::vector<char> reply(size_t(m_reply), 'r');
        while (!m_stop) {
            // Rebuilt on each pass with the listener at index 0, so fds[i] belongs to clients[i -
            // 1] and pending[i - 1]. The three must keep the same order.
            std::vector<pollfd> fds{{m_listen, POLLIN, 0}};
            for (int c : clients)
                fds.push_back({c, POLLIN, 0});
            if (::poll(fds.data(), nfds_t(fds.size()), 50) <= 0)
                continue;
            if (fds[0].revents & POLLIN) {
                const int c = ::accept(m_listen, nullptr, nullptr);
                const int on = 1;
                ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                // A client accepted here is not in fds yet. The loop below is bounded by
                // fds.size(), so this client is first read on the next pass.
                clients.push_back(c);
                pending.push_back(0);
            }
            for (size_t i = 1; i < fds.size(); ++i) {
                if (!(fds[i].revents & POLLIN))
                    continue;
                char buffer[65536];
                const ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
                if (n <= 0)
                    continue;
                pending[i - 1] += int(n);
                // Only bytes are counted, because requests may arrive split or joined. With
                // 12-byte requests, 30 pending bytes bring two replies and leave 6 for later.
                while (pending[i - 1] >= m_request) {
                    pending[i - 1] -= m_request;
                    sendAll(fds[i].fd, reply.data(), m_reply);
                }
            }
        }
        for (int c : clients)
            ::close(c);
    }
    int m_request, m_reply;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Round trips per second over n sockets in lockstep (each sends, then each waits its reply).
template <typename Exchange> double roundTrips(double seconds, int n, Exchange exchange)
{
    const long long end = testNowMs() + (long long)(seconds * 1000);
    const long long start = testNowMs();
    long long count = 0;
    // The clock is checked between exchanges only, so the last one may run past the end. The
    // division below therefore uses the time that really passed.
    while (testNowMs() < end) {
        if (!exchange())
            return -1;
        // One exchange covers all n connections: 300 exchanges over 10 connections in 2 s are
        // 3,000 round trips, or 1,500 per second.
        count += n;
    }
    return double(count) / (double(testNowMs() - start) / 1000.0);
}

double echoRoundTrips(double seconds, int n, int requestSize, int replySize)
{
    EchoServer echo(requestSize, replySize);
    std::vector<int> fds;
    for (int i = 0; i < n; ++i)
        fds.push_back(connectTo(echo.port()));
    std::vector<char> request(size_t(requestSize), 'q');
    std::vector<char> reply(static_cast<size_t>(replySize), 0);
    const double rate = roundTrips(seconds, n, [&] {
        // All requests go out before any reply is read, the same pattern main() uses on the desks,
        // so the server may have n requests waiting at once.
        for (int fd : fds)
            if (!sendAll(fd, request.data(), requestSize))
                return false;
        for (int fd : fds) {
            int got = 0;
            // A reply may come in pieces. Reading up to exactly replySize keeps the next exchange
            // from starting on leftover bytes.
            while (got < replySize) {
                const ssize_t r = ::recv(fd, reply.data() + got, size_t(replySize - got), 0);
                if (r <= 0)
                    return false;
                got += int(r);
            }
        }
        return true;
    });
    for (int fd : fds)
        ::close(fd);
    return rate;
}

// Bytes per second a record of `size` bytes makes out and back between two bus clients.
double busTwoHops(double seconds, int size)
{
    // The state of one bus client, handed to its callback as the context pointer. The counter is
    // atomic, so it can be raised in a callback and read in the sending loop without a lock.
    struct Hop {
        PubSubInterface bus;
        std::atomic<long long> received{0};
        QByteArray replyToken;
    };
    Hop echo, origin;
    echo.replyToken = "bench.back";
    // Returns each record's bytes unchanged under the hop's reply token, which makes the second of
    // the two hops.
    auto echoCallback = [](void *context, PubSubMessage *record) {
        auto *hop = static_cast<Hop *>(context);
        hop->bus.sendToken(hop->replyToken.constData(), record->data(), record->dataLength());
    };
    auto originCallback = [](void *context, PubSubMessage *) { ++static_cast<Hop *>(context)->received; };
    if (!echo.bus.initialize(QStringLiteral("bench-echo"), echoCallback, &echo, 0x40000, 0x10000, 0) ||
        !origin.bus.initialize(QStringLiteral("bench-origin"), originCallback, &origin, 0x40000, 0x10000, 0))
        return -1;
    // Both subscriptions are made before the first record is sent, so none is published without a
    // reader.
    echo.bus.addWantedToken(QStringLiteral("bench.out"));
    origin.bus.addWantedToken(QStringLiteral("bench.back"));
    std::atomic<bool> stop{false};
    std::thread echoThread([&] {
        while (!stop)
            echo.bus.readWaitingMessages(10000);
    });
    std::vector<char> payload(size_t(size), 'p');
    const long long start = testNowMs();
    const long long end = start + (long long)(seconds * 1000);
    long long sent = 0;
    while (testNowMs() < end) {
        // Two records in flight, like a paced bulk sender.
        while (sent - origin.received < 2) {
            origin.bus.sendToken("bench.out", payload.data(), size);
            ++sent;
        }
        origin.bus.readWaitingMessages(10000);
    }
    const long long done = origin.received;
    stop = true;
    // The thread uses echo and stop by reference, so it must have ended before this function
    // returns and they are destroyed.
    echoThread.join();
    // A record counts once although it crosses the bus twice: 500 records of 60,016 bytes in 2 s
    // give about 15.0 million bytes per second.
    return double(done) * size / (double(testNowMs() - start) / 1000.0);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    // Values below 0.2 s are raised to it, and so is text that is not a number, since atof()
    // returns 0 for that.
    const double seconds = argc > 1 ? std::max(0.2, atof(argv[1])) : 2.0;

    TestUnit unit;
    if (!unit.start()) {
        std::fprintf(stderr, "link_bench: no bus daemon\n");
        return 1;
    }
    QDir().mkpath(unit.root() + QStringLiteral("/root/data"));
    QDir().mkpath(unit.root() + QStringLiteral("/sys/fsl_otp"));
    writeFile(unit.root() + QStringLiteral("/sys/fsl_otp/HW_OCOTP_CUST1"), "0x00000064\n");
    SystemActions::installStandIns(unit.root());
    unit.enterEnvironment();
    const int port = unit.linkPort();
    const QStringList environment = unit.environment();
    TestProcess scada;
    if (!scada.start(unitBinDir() + QStringLiteral("/scada"), {}, environment, -1,
                     TestProcess::Capture::Nothing)) {
        std::fprintf(stderr, "link_bench: scada did not start\n");
        return 1;
    }

    // Ten admitted connections (the first waits for the unit to come up).
    std::vector<Desk> desks(10);
    Message word;
    word.construct(MESSAGE_CUSTOMER_TYPE, "S", CustomerWord);
    for (Desk &desk : desks) {
        // The 40 s apply to each desk separately. A failed try closes its socket, and the next one
        // begins with a new connection and the customer word again.
        const long long deadline = testNowMs() + 40000;
        for (;;) {
            desk.fd = connectTo(port);
            if (desk.fd >= 0 && desk.send(word) && desk.receive(MESSAGE_CUSTOMER_TYPE))
                break;
            if (desk.fd >= 0)
                ::close(desk.fd);
            if (testNowMs() > deadline) {
                std::fprintf(stderr, "link_bench: the unit did not answer\n");
                return 1;
            }
            ::usleep(100 * 1000);
        }
    }

    Message timeRequest;
    timeRequest.construct(MESSAGE_GET_SYSTEM_TIME, "");
    Message timeReply;
    // Never sent: it is built only for its length, so that the echo server answers with as many
    // bytes as a time reply of one integer takes.
    timeReply.construct(MESSAGE_GET_SYSTEM_TIME, "i", 0);
    std::printf("link_bench: %.1f s per measurement, port %d\n\n", seconds, port);
    std::printf("%-44s %14s %14s %8s\n", "round trips of 0x1102", "link /s", "echo /s", "ratio");
    for (int n : {1, 10}) {
        const double link = roundTrips(seconds, n, [&] {
            for (int i = 0; i < n; ++i)
                if (!desks[size_t(i)].send(timeRequest))
                    return false;
            for (int i = 0; i < n; ++i)
                if (!desks[size_t(i)].receive(MESSAGE_GET_SYSTEM_TIME))
                    return false;
            return true;
        });
        const double echo = echoRoundTrips(seconds, n, timeRequest.length(), timeReply.length());
        std::printf("%-44s %14.0f %14.0f %8.3f  (target >= 0.050)\n",
                    n == 1 ? "  1 connection" : " 10 connections", link, echo, echo > 0 ? link / echo : 0);
    }

    // Bulk: the 60,000-byte property read back, eight requests in flight (well under the
    // backlog at which scada pauses a connection).
    Message set;
    set.construct(MESSAGE_SET_SYSTEM_PROPERTY, "SB", "bench", QByteArray(60000, 'b'));
    desks[0].send(set);
    // Waits for the answer to the set request before the first read is sent, so the reads follow a
    // completed store.
    desks[0].receive(MESSAGE_SET_SYSTEM_PROPERTY);
    Message get;
    get.construct(MESSAGE_GET_SYSTEM_PROPERTY, "S", "bench");
    Message sample;
    long long bytes = 0;
    const long long start = testNowMs();
    const long long end = start + (long long)(seconds * 1000);
    int inFlight = 0;
    while (testNowMs() < end) {
        // The first pass sends eight requests and each later pass replaces the one just answered,
        // so the link does not sit idle for a round trip between replies. When time runs out seven
        // are still outstanding, and these are not counted.
        while (inFlight < 8) {
            desks[0].send(get);
            ++inFlight;
        }
        if (!desks[0].receive(MESSAGE_GET_SYSTEM_PROPERTY, &sample)) {
            std::fprintf(stderr, "link_bench: bulk reply missing\n");
            return 1;
        }
        --inFlight;
        // Counts the length of the complete message, not only the 60,000 bytes of the property.
        bytes += sample.length();
    }
    const double bulk = double(bytes) / (double(testNowMs() - start) / 1000.0);
    const double bus = busTwoHops(seconds, 60000 + 16);
    std::printf("\n%-44s %14s %14s %8s\n", "bulk 0x1130 with a 60,000-byte property", "link MB/s", "bus MB/s",
                "ratio");
    std::printf("%-44s %14.1f %14.1f %8.3f  (target >= 0.500)\n", "  replies vs the bus's two hops",
                bulk / 1e6, bus / 1e6, bus > 0 ? bulk / bus : 0);

    for (Desk &desk : desks)
        ::close(desk.fd);
    // scada gets up to 10 s to leave before the unit object, declared earlier, goes out of scope
    // with its bus daemon and root.
    scada.signal(SIGINT);
    scada.wait(10000);
    return 0;
}
