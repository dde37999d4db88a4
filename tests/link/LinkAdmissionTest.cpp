// Peers that hold the link without logging in, and a logged-in user who floods the log:
// neither keeps a desktop out nor stops the unit.
#include "LinkTestSupport.h"

#include <atomic>
#include <thread>
#include <vector>

#include <fcntl.h>

using namespace LinkConstants;

namespace
{

// Sockets that connect again as soon as they are closed, each of one kind: silent, passing
// the handshake then silent, or sending one byte every 100 ms. All run on one thread.
class Squatters
{
public:
    enum Kind { Silent, Identified, Dribbling };

    Squatters(int port) : m_port(port) {}
    ~Squatters() { stop(); }

    void add(Kind kind, const char *source, int count)
    {
        for (int i = 0; i < count; ++i)
            m_sockets.push_back(Socket{kind, source});
    }
    void start()
    {
        m_thread = std::thread([this] { run(); });
    }
    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        for (Socket &socket : m_sockets)
            closeSocket(socket);
    }
    // Connections made so far by the sockets of a kind.
    int connections(Kind kind) const { return m_connections[kind]; }

private:
    struct Socket {
        Kind kind;
        const char *source;
        int fd = -1;
        long long lastByte = 0;
    };

    static void closeSocket(Socket &socket)
    {
        if (socket.fd >= 0)
            ::close(socket.fd);
        socket.fd = -1;
    }

    bool open(Socket &socket)
    {
        socket.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, socket.source, &local.sin_addr);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(quint16(m_port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(socket.fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0 ||
            ::connect(socket.fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
            closeSocket(socket);
            return false;
        }
        ++m_connections[socket.kind];
        if (socket.kind == Identified) {
            Message word;
            if (word.construct(MESSAGE_CUSTOMER_TYPE, "S", CustomerWord))
                ::send(socket.fd, word.buffer(), size_t(word.length()), MSG_NOSIGNAL);
        }
        socket.lastByte = testNowMs();
        return true;
    }

    void run()
    {
        std::vector<pollfd> polled;
        while (!m_stop) {
            polled.clear();
            for (Socket &socket : m_sockets) {
                if (socket.fd < 0)
                    open(socket);
                if (socket.kind == Dribbling && socket.fd >= 0 && testNowMs() - socket.lastByte >= 100) {
                    ::send(socket.fd, "\0", 1, MSG_NOSIGNAL);
                    socket.lastByte = testNowMs();
                }
                polled.push_back(pollfd{socket.fd, POLLIN, 0});
            }
            if (::poll(polled.data(), polled.size(), 20) <= 0)
                continue;
            for (size_t i = 0; i < polled.size(); ++i) {
                if (polled[i].fd < 0 || !(polled[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                char buffer[4096];
                if (::recv(polled[i].fd, buffer, sizeof buffer, MSG_DONTWAIT) <= 0)
                    closeSocket(m_sockets[i]); // closed by the unit: again at once
            }
        }
    }

    int m_port;
    std::vector<Socket> m_sockets;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections[3] = {};
};

// Ten reconnecting squatters of each kind, each kind from an address of its own, hold every
// place they can get while a desktop at another address logs in ten times: every login
// succeeds, and the squatters kept coming back all along.
TEST_F(LinkEndToEnd, ReconnectingSquattersNeverKeepADesktopFromLoggingIn)
{
    startUnit();
    createUser(port, "chief", "s3cret pass");
    Squatters squatters(port);
    squatters.add(Squatters::Silent, "127.0.3.1", 10);
    squatters.add(Squatters::Identified, "127.0.3.2", 10);
    squatters.add(Squatters::Dribbling, "127.0.3.3", 10);
    squatters.start();
    for (const long long deadline = testNowMs() + 20000;
         testNowMs() < deadline && (squatters.connections(Squatters::Silent) < 20 ||
                                    squatters.connections(Squatters::Identified) < 20 ||
                                    squatters.connections(Squatters::Dribbling) < 20);)
        ::usleep(10 * 1000);
    for (int login = 0; login < 10; ++login)
        EXPECT_EQ(loginFrom(port, "127.0.0.1", "chief", "s3cret pass"), 1) << "login " << login;
    const int silent = squatters.connections(Squatters::Silent);
    const int identified = squatters.connections(Squatters::Identified);
    const int dribbling = squatters.connections(Squatters::Dribbling);
    squatters.stop();
    // More connections than squatters: they were turned away or replaced and came back.
    EXPECT_GT(silent, 10);
    EXPECT_GT(identified, 10);
    EXPECT_GT(dribbling, 10);
    EXPECT_TRUE(scada.running());
}

// A logged-in user without items sends 6,000 local-user frames, enough log lines to pass the
// log's limit: the unit keeps running and its log still names the user's login.
TEST_F(LinkEndToEnd, AViewersLogFloodLeavesTheUnitRunningAndItsLoginInTheLog)
{
    startUnit();
    createUser(port, "chief", "s3cret pass");
    {
        RawLink admin;
        Message reply;
        ASSERT_TRUE(admin.connect(port) && admin.identify());
        ASSERT_EQ(loginOn(admin, "chief", "s3cret pass"), 1);
        ASSERT_TRUE(admin.request(&reply, 10000, MESSAGE_CREATE_USER, "SSc", "viewer", "view pass", 0));
        ASSERT_EQ(reply.parameterAsInt8(0), 1);
    }
    RawLink viewer;
    ASSERT_TRUE(viewer.connect(port, 0, "127.0.0.7") && viewer.identify());
    ASSERT_EQ(loginOn(viewer, "viewer", "view pass"), 1);
    const QByteArray field(100, 'v');
    constexpr int Frames = 6000, Batch = 100;
    for (int sent = 0; sent < Frames; sent += Batch) {
        for (int i = 0; i < Batch; ++i)
            ASSERT_TRUE(viewer.send(MESSAGE_SYSTEM_USER_INFO, "SSSSS", field, field, field, field, field));
        for (int i = 0; i < Batch; ++i) {
            Message reply;
            ASSERT_TRUE(viewer.receive(MESSAGE_SYSTEM_USER_INFO, &reply, 20000)) << "frame " << sent + i;
        }
    }
    EXPECT_TRUE(scada.running());
    EXPECT_EQ(loginFrom(port, "127.0.0.1", "chief", "s3cret pass"), 1);
    const QByteArray log = messagesLog();
    EXPECT_TRUE(log.contains("LOGIN AS USER \"viewer\" SUCCESSFUL"));
    EXPECT_LT(log.size(), 256 * 1024);
}

// Fifty addresses send wrong passwords, in two rounds, while the right one comes from a
// fresh address after every ten guesses: every right login succeeds though the guesses pass
// the minute's bound, and an address that guessed wrong is slowed.
TEST_F(LinkEndToEnd, FiftyGuessingAddressesNeverKeepTheRightPasswordOut)
{
    startUnit();
    createUser(port, "chief", "s3cret pass");
    int rightLogins = 0, fresh = 0;
    for (int round = 0; round < 2; ++round) {
        for (int guesser = 0; guesser < 50; ++guesser) {
            const QByteArray source = "127.0.7." + QByteArray::number(10 + guesser);
            EXPECT_EQ(loginFrom(port, source.constData(), "chief", "wrong pass"), 0) << source.constData();
            if (guesser % 10 == 9) {
                const QByteArray right = "127.0.8." + QByteArray::number(10 + fresh++);
                EXPECT_EQ(loginFrom(port, right.constData(), "chief", "s3cret pass"), 1) << right.constData();
                ++rightLogins;
            }
        }
    }
    EXPECT_EQ(rightLogins, 10);
    // The last guesser's right password meets its hold.
    EXPECT_EQ(loginFrom(port, "127.0.7.59", "chief", "s3cret pass"), 0);
    const QByteArray log = messagesLog();
    EXPECT_GE(log.count("LOGIN AS USER \"chief\" SUCCESSFUL"), 10);
    EXPECT_TRUE(scada.running());
}

// More addresses than the unit keeps records for guess once each: the table runs full, and
// the right password from a fresh address still logs in every time.
TEST_F(LinkEndToEnd, AFullAddressTableNeverRefusesTheRightPassword)
{
    startUnit();
    createUser(port, "chief", "s3cret pass");
    const int guessers = 4300;
    for (int n = 0; n < guessers; ++n) {
        const QByteArray source = "127.20." + QByteArray::number(n / 256) + "." + QByteArray::number(n % 256);
        ASSERT_EQ(loginFrom(port, source.constData(), "chief", "wrong pass"), 0) << source.constData();
    }
    for (int fresh = 0; fresh < 12; ++fresh) {
        const QByteArray source = "127.21.0." + QByteArray::number(10 + fresh);
        EXPECT_EQ(loginFrom(port, source.constData(), "chief", "s3cret pass"), 1) << source.constData();
    }
    EXPECT_TRUE(scada.running());
}

// Ten sessions of one viewer hold no more than three places: an administrator logs in, and
// a fourth viewer session is refused.
TEST_F(LinkEndToEnd, TenSessionsOfOneViewerLeaveTheAdministratorAPlace)
{
    startUnit();
    createUser(port, "chief", "s3cret pass");
    {
        RawLink admin;
        Message reply;
        ASSERT_TRUE(admin.connect(port) && admin.identify());
        ASSERT_EQ(loginOn(admin, "chief", "s3cret pass"), 1);
        ASSERT_TRUE(admin.request(&reply, 10000, MESSAGE_CREATE_USER, "SSc", "viewer", "view pass", 0));
        ASSERT_EQ(reply.parameterAsInt8(0), 1);
    }
    std::vector<std::unique_ptr<RawLink>> viewers;
    int sessions = 0;
    for (int i = 0; i < 10; ++i) {
        const QByteArray source = "127.0.9." + QByteArray::number(10 + i);
        viewers.emplace_back(new RawLink);
        ASSERT_TRUE(viewers.back()->connect(port, 0, source.constData()) && viewers.back()->identify());
        sessions += loginOn(*viewers.back(), "viewer", "view pass") == 1;
    }
    EXPECT_EQ(sessions, 3);
    for (int attempt = 0; attempt < 4; ++attempt) {
        const QByteArray source = "127.0.10." + QByteArray::number(10 + attempt);
        EXPECT_EQ(loginFrom(port, source.constData(), "chief", "s3cret pass"), 1) << "attempt " << attempt;
    }
    EXPECT_EQ(loginFrom(port, "127.0.11.1", "viewer", "view pass"), 0) << "a fourth viewer session";
    EXPECT_TRUE(messagesLog().contains("LOGIN AS USER \"viewer\" REFUSED: 3 sessions of the user are open"));
}

// A burst of searches from forty loopback addresses at the real netbridge: however fast it
// goes, no address is answered more than once a second and no second answers more than
// twenty.
TEST_F(LinkEndToEnd, ABurstOfSearchesIsAnsweredAtTheBoundedRate)
{
    startUnit();
    constexpr int Sources = 40, Rounds = 5;
    sockaddr_in unit{};
    unit.sin_family = AF_INET;
    unit.sin_port = htons(quint16(port));
    unit.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::vector<int> sockets;
    for (int i = 0; i < Sources; ++i) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        const QByteArray address = "127.0.13." + QByteArray::number(10 + i);
        ::inet_pton(AF_INET, address.constData(), &local.sin_addr);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local), 0) << address.constData();
        sockets.push_back(fd);
    }
    // Discovery is up once one search from an address of its own is answered.
    bool up = false;
    for (int attempt = 0; attempt < 50 && !up; ++attempt) {
        const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        const QByteArray address = "127.0.14." + QByteArray::number(10 + attempt);
        ::inet_pton(AF_INET, address.constData(), &local.sin_addr);
        ::bind(probe, reinterpret_cast<sockaddr *>(&local), sizeof local);
        ::sendto(probe, SearchText, 12, 0, reinterpret_cast<const sockaddr *>(&unit), sizeof unit);
        pollfd polled{probe, POLLIN, 0};
        up = ::poll(&polled, 1, 200) == 1;
        ::close(probe);
    }
    ASSERT_TRUE(up) << "discovery never answered";
    const long long start = testNowMs();
    for (int round = 0; round < Rounds; ++round)
        for (int fd : sockets)
            ::sendto(fd, SearchText, 12, 0, reinterpret_cast<sockaddr *>(&unit), sizeof unit);
    std::vector<int> answers(Sources, 0);
    int total = 0;
    const long long lastSent = testNowMs();
    while (testNowMs() < lastSent + 1500) {
        for (int i = 0; i < Sources; ++i) {
            char buffer[4096];
            while (::recv(sockets[size_t(i)], buffer, sizeof buffer, 0) > 0) {
                ++answers[size_t(i)];
                ++total;
            }
        }
        ::usleep(10 * 1000);
    }
    // Every answer came within this many started seconds of the first search.
    const int seconds = int((testNowMs() - start) / 1000) + 1;
    EXPECT_GT(total, 0);
    EXPECT_LE(total, 20 * seconds) << "in " << seconds << " s";
    for (int i = 0; i < Sources; ++i)
        EXPECT_LE(answers[size_t(i)], seconds) << "source " << i;
    EXPECT_LT(total, Sources * Rounds);
    for (int fd : sockets)
        ::close(fd);
    EXPECT_TRUE(scada.running());
}

} // namespace
