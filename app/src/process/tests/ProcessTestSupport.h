// Test support for the process frame: a temporary unit root with its own bus daemon,
// child programs started by pid, a bus client that collects records, and socat port pairs.
#pragma once

#include "Message.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <sys/types.h>
#include <vector>

class PubSubInterface;

// Monotonic milliseconds for deadlines.
long long testNowMs();

// One started program; killed (SIGKILL) and reaped on destruction if still running.
class TestProcess {
public:
    TestProcess() = default;
    ~TestProcess();
    TestProcess(const TestProcess &) = delete;
    TestProcess &operator=(const TestProcess &) = delete;

    // Starts program with arguments; "NAME=value" entries are added to the environment.
    // Standard output and error are kept (read with output()). passFD becomes descriptor 3.
    bool start(const QString &program, const QStringList &arguments, const QStringList &environment = {},
               int passFD = -1);
    pid_t pid() const { return m_pid; }
    // The exit status (0..255), 128 + signal when killed, -1 at the deadline.
    int wait(int timeoutMs);
    bool running();
    void signal(int signalNumber);
    // Everything written to standard output and error so far.
    QByteArray output();
    // Waits until the output holds text; false at the deadline.
    bool waitForOutput(const QByteArray &text, int timeoutMs);

private:
    void drain(int timeoutMs);
    pid_t m_pid = -1;
    int m_pidFD = -1;
    int m_output = -1;
    QByteArray m_text;
    bool m_reaped = false;
    int m_status = 0;
};

// A temporary unit root served by its own topicsvcd; the root is removed at the end.
class TestUnit {
public:
    TestUnit() = default;
    ~TestUnit();

    // Creates the root (with "dev", "root", "run") and starts the daemon; false on failure.
    bool start();
    QString root() const { return m_root; }
    QString socketPath() const { return m_root + QStringLiteral("/run/topicsvc.sock"); }
    // "SCADA_ROOT=..." and "TOPICSVC_SOCKET=..." for programs on this bus.
    QStringList environment() const;
    // Sets the same two variables in this test process.
    void enterEnvironment() const;

private:
    QString m_root;
    TestProcess m_daemon;
};

// A record as a test client received it.
struct ReceivedRecord {
    QString token;
    QByteArray payload;
    Message message; // parsed payload (invalid when the payload is not a message)
};

// A bus client in the test process that keeps every record of the tokens it wants.
class TestBusClient {
public:
    TestBusClient();
    ~TestBusClient();

    bool join(const QString &label);
    PubSubInterface &bus() { return *m_bus; }
    bool want(const QString &token);
    bool send(const QString &token, const Message &message);
    // Waits until a record matches, taking it from the list; false at the deadline.
    bool waitFor(const std::function<bool(const ReceivedRecord &)> &match, int timeoutMs,
                 ReceivedRecord *found = nullptr);
    // Debug lines of a label received so far (watch them first with watchDebug).
    bool watchDebug(const QString &label);
    // Waits for a debug line of a label that contains text; false at the deadline.
    bool waitForDebugLine(const QString &label, const QByteArray &text, int timeoutMs, QByteArray *line = nullptr);
    // Reads what is waiting now (up to the given microseconds).
    void poll(int microseconds);
    std::vector<ReceivedRecord> &records() { return m_records; }

private:
    static void callback(void *context, struct PubSubMessage *record);
    std::unique_ptr<PubSubInterface> m_bus;
    std::vector<ReceivedRecord> m_records;
};

// A pseudo-terminal pair made by socat: the unit side at "<root>/dev/<unitName>", the
// test side at "<root>/dev/<peerName>".
class SocatPair {
public:
    ~SocatPair();
    bool start(const QString &root, const QString &unitName, const QString &peerName);
    QString unitPath() const { return m_unitPath; }
    QString peerPath() const { return m_peerPath; }

private:
    TestProcess m_process;
    QString m_unitPath;
    QString m_peerPath;
};

// The build's folder of unit programs.
QString unitBinDir();
// Writes a whole file (creating it); false on failure.
bool writeFile(const QString &path, const QByteArray &bytes);
