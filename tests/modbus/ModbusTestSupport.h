// Support of the MODBUS process tests: a unit root with its bus and a client standing in
// for scada, the MODBUS process started with the test as its parent, the register feed,
// and the outside MODBUS tools run by pid.
#pragma once

#include "UnitTestSupport.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

// One definition of the register feed (command 12 record).
struct FeedDefinition {
    int mode; // 0 input, 1 holding
    int start;
    int type; // 1 Int16, 2 Int32, 3 Float32, 4 Text
    qint32 value;
};

// A program run to its end; its exit status and standard output (errors go with it).
struct ToolRun {
    int status = -1;
    QByteArray output;
};
ToolRun runTool(const QString &program, const QStringList &arguments, int timeoutMs = 20000);
// The system Python with Debian's packages (pymodbus, pyserial).
QString systemPython();
// The values of mbpoll's output lines ("[1]: 42" gives "42"), in order.
QList<QByteArray> mbpollValues(const QByteArray &output);

// A MODBUS ASCII master of the test's own on a pseudo-terminal: ":", the hex pairs of
// address, function, data and LRC, then CR LF. It takes the line as socat set it up (raw)
// when the terminal refuses new settings.
class AsciiMaster
{
public:
    ~AsciiMaster();
    bool open(const QString &path, QString *error);
    // One request to a slave; the answer's function and data, checked (LRC, address, the
    // request's function or its exception form). False on silence or a bad answer.
    bool request(int slave, const QByteArray &pdu, QByteArray *answer, int timeoutMs, QString *error);
    // FC 3 from a 0-based register address; false on any failure, *exception set (else 0)
    // when the slave answered with an exception.
    bool readHolding(int slave, int address, int count, QList<quint16> *values, int *exception, int timeoutMs,
                     QString *error = nullptr);

    static QByteArray frame(int slave, const QByteArray &pdu);

private:
    int m_fd = -1;
};

class ModbusProcessFixture : public ::testing::Test
{
protected:
    void SetUp() override;
    // Asks every child still running to quit and waits for it, so that netresponder
    // gives its shared-memory segment back rather than leaving it to the machine.
    void TearDown() override;

    // Starts a MODBUS program of the build with the test as its parent, its reply token wanted
    // before the program runs; waits for readyLine.
    bool startChild(const QString &program, const QStringList &arguments, const QByteArray &readyLine,
                    const QStringList &environment = {}, QByteArray *line = nullptr);
    bool sendToChild(const Message &message);
    // A keepalive, and its answer: every command sent before it has been handled then.
    bool barrier();
    // Waits for a message of the child with that command.
    bool reply(int command, ReceivedRecord *found, int timeoutMs = 10000);
    // Command 12 in batches of at most ten, then a barrier.
    bool define(const std::vector<FeedDefinition> &definitions);
    // Command 10 with native little-endian words.
    bool feedValues(int mode, int start, const std::vector<quint16> &words);
    bool feedFloat(int mode, int start, float value);

    // Starts netresponder on a free port; the port it listens on.
    int startNetResponder(const QStringList &arguments);

    TestUnit unit;
    TestBusClient scada;
    // The MODBUS process under test: the last one started.
    TestProcess &child() { return *children.back(); }
    std::vector<std::unique_ptr<TestProcess>> children;
    std::vector<std::unique_ptr<SocatPair>> pairs;
};
