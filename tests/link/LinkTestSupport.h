// What the desktop link's end-to-end tests share: a raw desktop connection speaking frames
// built with Message, and a fixture with the bus daemon, a unit root and the Python client.
#pragma once

#include "UnitTestSupport.h"

#include "LinkConstants.h"
#include "Message.h"
#include "MessageFrameReader.h"
#include "PubSubInterface.h"
#include "SystemActions.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <arpa/inet.h>
#include <cerrno>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// A raw desktop connection that speaks frames built with Message.
class RawLink
{
public:
    ~RawLink() { close(); }
    // source: the local loopback address to connect from (e.g. "127.0.0.2"); empty: any.
    bool connect(int port, int receiveBuffer = 0, const char *source = nullptr)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (receiveBuffer > 0)
            ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        if (source) {
            sockaddr_in local{};
            local.sin_family = AF_INET;
            if (::inet_pton(AF_INET, source, &local.sin_addr) != 1 ||
                ::bind(m_fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0)
                return false;
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(quint16(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return ::connect(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    }
    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }
    template <typename... Args> bool send(int command, const char *format, Args &&...values)
    {
        Message message;
        if (!message.construct(command, format, std::forward<Args>(values)...))
            return false;
        return ::send(m_fd, message.buffer(), size_t(message.length()), MSG_NOSIGNAL) == message.length();
    }
    // The next message of the command (others are skipped); false at the deadline or close.
    bool receive(int command, Message *found, int timeoutMs)
    {
        const long long deadline = testNowMs() + timeoutMs;
        for (;;) {
            Message message;
            while (m_reader.next(message).status != MessageFrameReader::NeedMore) {
                if (message.isValid() && (command < 0 || message.command() == command)) {
                    *found = message;
                    return true;
                }
            }
            const long long left = deadline - testNowMs();
            if (left <= 0)
                return false;
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, int(left)) <= 0)
                continue;
            char buffer[65536];
            const ssize_t got = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (got <= 0) {
                m_closed = true;
                return false;
            }
            m_reader.append(buffer, int(got));
        }
    }
    // The next message whatever its command; false at the deadline or close.
    bool receiveAny(Message *found, int timeoutMs) { return receive(-1, found, timeoutMs); }
    // Sends and waits for the message of the same command.
    template <typename... Args>
    bool request(Message *reply, int timeoutMs, int command, const char *format, Args &&...values)
    {
        return send(command, format, std::forward<Args>(values)...) && receive(command, reply, timeoutMs);
    }
    // The handshake with the unit's own customer word.
    bool identify(int timeoutMs = 10000)
    {
        Message reply;
        return send(MESSAGE_CUSTOMER_TYPE, "S", LinkConstants::CustomerWord) &&
               receive(MESSAGE_CUSTOMER_TYPE, &reply, timeoutMs);
    }

    // Connects and identifies, again and again until the unit answers or the time is up;
    // wait runs between two attempts.
    bool connectWhenReady(int port, int timeoutMs, const std::function<void()> &wait)
    {
        const long long deadline = testNowMs() + timeoutMs;
        while (testNowMs() < deadline) {
            close();
            if (connect(port) && identify(2000))
                return true;
            wait();
        }
        return false;
    }

    // True when the peer closes within the deadline (whatever arrives first is read).
    bool waitForClose(int timeoutMs)
    {
        const long long deadline = testNowMs() + timeoutMs;
        char buffer[65536];
        while (!m_closed && testNowMs() < deadline) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            const ssize_t got = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (got <= 0)
                m_closed = true;
            else
                m_reader.append(buffer, int(qMin<ssize_t>(got, m_reader.freeSpace())));
        }
        return m_closed;
    }
    int fd() const { return m_fd; }
    // Bytes as they are, outside any frame.
    bool sendRaw(const QByteArray &bytes)
    {
        return ::send(m_fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) == bytes.size();
    }

private:
    int m_fd = -1;
    bool m_closed = false;
    MessageFrameReader m_reader{0x100000};
};

// The response to a login challenge for a password, as a desktop computes it.
// An SNMP password masked as the desktop masks it for the unit (the default salt).
inline QByteArray maskedSnmpPassword(const QByteArray &plain, const QByteArray &nonce)
{
    const QByteArray digest =
        QCryptographicHash::hash(nonce + LinkConstants::SnmpMaskSaltDefault, QCryptographicHash::Sha1);
    QByteArray masked = plain;
    for (int i = 0; i < masked.size() && i < digest.size(); ++i)
        masked[i] = char(masked.at(i) ^ digest.at(i));
    return masked;
}

inline QByteArray loginResponse(const QByteArray &password, const QByteArray &challenge)
{
    QByteArray padded = password.left(511);
    padded.append(QByteArray((8 - padded.size() % 8) % 8, '\0'));
    return QCryptographicHash::hash(padded + challenge, QCryptographicHash::Sha1);
}

// Logs in on an identified link: the "c" of the reply (-1: none).
inline int loginOn(RawLink &link, const char *user, const QByteArray &password)
{
    Message reply;
    if (!link.request(&reply, 10000, MESSAGE_LOGIN_REQUEST, ""))
        return -1;
    const QByteArray response = loginResponse(password, reply.parameterAsByteArray(0));
    if (!link.request(&reply, 10000, MESSAGE_LOGIN_RESPONSE, "SB", user, response))
        return -1;
    return reply.parameterAsInt8(0);
}

// One login over a new connection from the source address: the "c" of the reply (-1: none).
inline int loginFrom(int port, const char *source, const char *user, const QByteArray &password)
{
    RawLink link;
    if (!link.connect(port, 0, source) || !link.identify())
        return -1;
    return loginOn(link, user, password);
}

// Creates an administrator over a new connection (the unit has no user or needs no login).
inline void createUser(int port, const char *user, const char *password)
{
    RawLink link;
    Message reply;
    ASSERT_TRUE(link.connect(port) && link.identify());
    ASSERT_TRUE(link.request(&reply, 10000, MESSAGE_CREATE_USER, "SSc", user, password, 1));
    ASSERT_EQ(reply.parameterAsInt8(0), 1);
}

struct ClientRun {
    int status = -1;
    QByteArray output;
};

class LinkEndToEnd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(unit.start()) << "no bus daemon";
        QDir().mkpath(root() + QStringLiteral("/root/data"));
        QDir().mkpath(root() + QStringLiteral("/sys/fsl_otp"));
        writeFile(root() + QStringLiteral("/sys/fsl_otp/HW_OCOTP_CUST1"), "0x00000064\n"); // serial 300
        QString error;
        ASSERT_TRUE(SystemActions::installStandIns(root(), QString(), &error)) << error.toStdString();
        unit.enterEnvironment();
        port = unit.linkPort();
        ASSERT_GT(port, 0);
        // The system's own interpreter first: wrappers on the search path can take seconds to start.
        python = QFile::exists(QStringLiteral("/usr/bin/python3"))
                     ? QStringLiteral("/usr/bin/python3")
                     : QStandardPaths::findExecutable(QStringLiteral("python3"));
        ASSERT_FALSE(python.isEmpty()) << "python3 is missing";
    }

    QString root() const { return unit.root(); }
    QStringList environment() const { return unit.environment(); }

    // Starts scada (through the wrapper program and its arguments, when given) and waits until
    // a client is served through netbridge.
    void startUnit(const QStringList &wrapper = {})
    {
        const QString program = unitBinDir() + QStringLiteral("/scada");
        ASSERT_TRUE(scada.start(wrapper.isEmpty() ? program : wrapper.first(),
                                wrapper.isEmpty() ? QStringList() : wrapper.mid(1) << program, environment(),
                                -1, TestProcess::Capture::Nothing));
        const long long deadline = testNowMs() + 40000;
        while (testNowMs() < deadline) {
            RawLink probe;
            if (probe.connect(port) && probe.send(MESSAGE_CUSTOMER_TYPE, "S", LinkConstants::CustomerWord)) {
                Message reply;
                if (probe.receive(MESSAGE_CUSTOMER_TYPE, &reply, 2000))
                    return;
            }
            ::usleep(100 * 1000);
        }
        FAIL() << "the unit did not answer on port " << port;
    }

    ClientRun client(const QStringList &arguments, int timeoutMs = 30000)
    {
        TestProcess process;
        ClientRun run;
        QStringList all = {QStringLiteral(LINK_CLIENT), QStringLiteral("--port"), QString::number(port)};
        all << arguments;
        if (!process.start(python, all, environment()))
            return run;
        run.status = process.wait(timeoutMs);
        run.output = process.output();
        return run;
    }

    QByteArray messagesLog() const
    {
        QFile log(root() + QStringLiteral("/root/data/messages.txt"));
        return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
    }

    QList<QStringList> standInCalls(const QString &program) const
    {
        QList<QStringList> calls;
        for (const QStringList &call : SystemActions::readStandInLog(root()))
            if (!call.isEmpty() && call.first() == program)
                calls << call;
        return calls;
    }

    TestUnit unit;
    TestProcess scada;
    int port = -1;
    QString python;
};
