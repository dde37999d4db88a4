// Shared support for tests that run unit programs: a temporary unit root with its own bus
// daemon, child programs started by pid with their output kept, a bus client that collects
// records and debug lines, socat port pairs, and the card-rack simulator's control socket.
#pragma once

#include "Message.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

class PubSubInterface;

// Monotonic milliseconds for deadlines.
long long testNowMs();

// One started program; killed (SIGKILL) and reaped on destruction if still running.
class TestProcess
{
public:
    // What the test keeps of the program's output: standard output and error, standard
    // output only (errors go where the test's own go), or nothing (both to /dev/null).
    enum class Capture { OutputAndErrors, OutputOnly, Nothing };

    TestProcess() = default;
    ~TestProcess();
    TestProcess(const TestProcess &) = delete;
    TestProcess &operator=(const TestProcess &) = delete;

    // Starts program with arguments; "NAME=value" entries are added to (or replace those of)
    // the environment. The captured output is read with output() or line by line.
    // passFD becomes descriptor 3. A program this object started before is killed (SIGKILL)
    // and reaped first if still running, and its output is dropped.
    bool start(const QString &program, const QStringList &arguments, const QStringList &environment = {},
               int passFD = -1, Capture capture = Capture::OutputAndErrors);
    pid_t pid() const { return m_pid; }
    // The exit status (0..255), 128 + signal when killed, -1 at the deadline.
    int wait(int timeoutMs);
    bool running();
    void signal(int signalNumber);
    // Everything captured so far.
    QByteArray output();
    // Waits until the output holds text; false at the deadline or once the output ended
    // without it.
    bool waitForOutput(const QByteArray &text, int timeoutMs);
    // Waits until the output holds text at least count times; false at the deadline or once
    // the output ended with fewer.
    bool waitForOutputCount(const QByteArray &text, qsizetype count, int timeoutMs);
    // The next line of captured output not read as a line yet (without its line feed);
    // false at the deadline or at the end of the output.
    bool readLine(QByteArray *line, int timeoutMs);
    // Reads lines until one starts with prefix; false at the deadline or end of output.
    bool waitForLine(const QByteArray &prefix, int timeoutMs, QByteArray *line = nullptr);

private:
    // Reads what is waiting (waiting up to timeoutMs for the first bytes); false once the
    // output has ended.
    bool drain(int timeoutMs);
    // Kills and reaps the program if still running, closes its descriptors and forgets it.
    void release();
    pid_t m_pid = -1;
    int m_pidFD = -1;
    int m_output = -1;
    QByteArray m_text;
    int m_lineStart = 0;
    bool m_reaped = false;
    int m_status = 0;
};

// A temporary unit root (with "dev", "root" and "run") served by its own topicsvcd; the
// daemon is ended and the root removed at the end.
class TestUnit
{
public:
    TestUnit() = default;
    ~TestUnit();
    TestUnit(const TestUnit &) = delete;
    TestUnit &operator=(const TestUnit &) = delete;

    // Creates the root and starts the daemon, waiting until it is ready; false on failure.
    bool start(int timeoutMs = 10000);
    // Ends the daemon (SIGTERM, SIGKILL after 5 s) and waits for it.
    void stop();
    QString root() const { return m_root; }
    QString socketPath() const { return m_root + QStringLiteral("/run/topicsvc.sock"); }
    // "SCADA_ROOT=...", "TOPICSVC_SOCKET=..." and "SCADA_LINK_PORT=..." for programs on
    // this bus.
    QStringList environment() const;
    // Sets the same variables in this test process.
    void enterEnvironment() const;
    // The desktop link port of this unit (TCP and UDP), free when the unit started, so that
    // a scada started here never takes the machine's fixed port.
    int linkPort() const { return m_linkPort; }
    TestProcess &daemon() { return m_daemon; }

private:
    QString m_root;
    TestProcess m_daemon;
    int m_linkPort = 0;
};

// A record as a test client received it.
struct ReceivedRecord {
    QString token;
    QByteArray payload;
    Message message; // parsed payload (invalid when the payload is not a message)
};

// The value of a "MnemonicChanged.float" record for the name, or NaN.
float floatOf(const ReceivedRecord &record, const char *name);

// A bus client in the test process that keeps every record of the tokens it wants.
class TestBusClient
{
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
    // Waits for a published value of the float mnemonic within tolerance of the wanted one.
    bool waitForFloat(const char *name, float wanted, float tolerance, int timeoutMs);
    // Debug lines of a label received so far (watch them first with watchDebug).
    bool watchDebug(const QString &label);
    // Waits for a debug line of a label that contains text; false at the deadline.
    bool waitForDebugLine(const QString &label, const QByteArray &text, int timeoutMs,
                          QByteArray *line = nullptr);
    // Reads what is waiting now (up to the given microseconds).
    void poll(int microseconds);
    std::vector<ReceivedRecord> &records() { return m_records; }

private:
    static void callback(void *context, struct PubSubMessage *record);
    std::unique_ptr<PubSubInterface> m_bus;
    std::vector<ReceivedRecord> m_records;
};

// A message with a command and parameters of a format, as scada sends to its children.
Message makeMessage(int command, const char *format = "");
// A keepalive carrying a pid.
Message keepaliveMessage(qint32 pid);

// A pseudo-terminal pair made by socat: the unit side at "<root>/dev/<unitName>", the
// test side at "<root>/dev/<peerName>".
class SocatPair
{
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

// The build's folder of unit programs ($UNIT_BIN_DIR, else the build's own).
QString unitBinDir();
// A port free for both TCP and UDP, claimed for this process: no other test or demo is handed
// it while this process lives (0 when none was found).
int freeLinkPort();
// A TCP port claimed the same way (-1 when none was found).
int freeTcpPort();
// Writes a whole file (creating it); false on failure.
bool writeFile(const QString &path, const QByteArray &bytes);
// One command on the control socket of the card-rack simulator serving a unit root; the
// whole reply ("ok\n..." or "error: ..."), "error: no simulator" when it cannot be reached.
std::string rackControl(const std::string &root, const std::string &command);
std::string rackControl(const QString &root, const std::string &command);
