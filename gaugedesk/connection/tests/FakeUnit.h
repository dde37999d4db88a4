// An in-process stand-in for a unit's link server: a loopback TCP listener that frames
// messages both ways and records what the desktop sent. Also the event-loop helpers.
#pragma once

#include "DeskLog.h"
#include "Message.h"
#include "MessageStream.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QStringList>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>

#include <functional>
#include <memory>
#include <vector>

inline QCoreApplication &testApplication()
{
    // QCoreApplication keeps a reference to argc and goes on using argv, so all three are static
    // and last as long as the application.
    static int argc = 1;
    static char name[] = "gaugedesk_tests";
    static char *argv[] = {name, nullptr};
    // Qt allows one application object per process, so an instance created elsewhere is reused.
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);
    return *QCoreApplication::instance();
}

// Runs the event loop until the condition holds or the deadline passes.
inline bool waitUntil(const std::function<bool()> &condition, int deadlineMs = 10000)
{
    testApplication();
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        // The condition is tested before the clock, so one that already holds returns true without
        // running any events.
        if (clock.elapsed() > deadlineMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

// Lets queued work run for a moment (used where nothing must happen).
inline void settle(int ms = 100)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Collects the core's debug lines while it lives.
class DebugLines
{
public:
    DebugLines()
    {
        // The handler captures this, so the destructor has to remove it; a debug line logged later
        // would otherwise write into a destroyed list.
        DeskLog::setHandler([this](const QString &line) { lines << line; });
    }
    ~DebugLines() { DeskLog::setHandler(nullptr); }
    bool contains(const QString &text) const
    {
        for (const QString &line : lines)
            if (line.contains(text))
                return true;
        return false;
    }
    QStringList lines;
};

// Bytes from the peer go into m_stream, whose newMessage signal fills received; send() goes the
// other way, through outputDataAdded to the socket. The handlers run on the test's own event loop,
// so a test must wait with waitFor() or waitUntil() before it looks at received.
class FakeUnit : public QObject
{
public:
    FakeUnit()
    {
        testApplication();
        // Port 0 lets the system choose a free port, which port() then reports.
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            m_peer = m_server.nextPendingConnection();
            QObject::connect(m_peer, &QTcpSocket::readyRead, this,
                             [this] { m_stream.addInputBytes(m_peer->readAll()); });
        });
        QObject::connect(&m_stream, &MessageStream::newMessage, this, [this](Message *message) {
            // The copy is taken before the message is given back to the stream, so received owns
            // what it holds.
            received.push_back(std::make_unique<Message>(*message));
            m_stream.addFreeMessage(message);
        });
        QObject::connect(&m_stream, &MessageStream::outputDataAdded, this, [this] {
            if (m_peer)
                m_stream.writeOutputData(m_peer);
        });
    }
    int port() const { return m_server.serverPort(); }
    bool connected() const { return m_peer != nullptr; }

    template <typename... Args> void send(int command, const char *format, Args &&...values)
    {
        Message message;
        message.construct(command, format, std::forward<Args>(values)...);
        m_stream.sendMessage(&message);
    }
    void sendBare(int command) { m_stream.sendMessage(command); }
    void close()
    {
        if (m_peer)
            m_peer->disconnectFromHost();
    }

    // Commands received so far, in order, from index `from`.
    std::vector<int> commands(size_t from = 0) const
    {
        // A test can save received.size() before a step and pass it as from to see just the later
        // commands; an index at or past the end gives an empty list.
        std::vector<int> list;
        for (size_t i = from; i < received.size(); ++i)
            list.push_back(received[i]->command());
        return list;
    }
    const Message *last(int command) const
    {
        // Searches backwards for the newest match. The pointer stays owned by received, and stays
        // good while that vector grows because the messages are held by unique_ptr.
        for (auto it = received.rbegin(); it != received.rend(); ++it)
            if ((*it)->command() == command)
                return it->get();
        return nullptr;
    }
    int count(int command) const
    {
        int n = 0;
        for (const auto &m : received)
            n += m->command() == command;
        return n;
    }
    bool waitFor(int command, int times = 1) const
    {
        // Counts from construction, not from this call: to wait for a second message of the same
        // command, pass times = 2.
        return waitUntil([&] { return count(command) >= times; });
    }

    std::vector<std::unique_ptr<Message>> received;

private:
    QTcpServer m_server;
    QTcpSocket *m_peer = nullptr;
    MessageStream m_stream;
};
