// The AT engine against a scripted modem on a socket pair, with a manual clock.
#include "CellModem.h"
#include "LinkTestSupport.h"
#include "SerialIO.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace
{

// Reads what the engine writes and answers through a script: each line (ended by CR), or
// an escape ("+++", "~+++") as it comes, goes to the script, whose result is written back.
class ScriptedModem
{
public:
    using Script = std::function<QByteArray(const QByteArray &line)>;
    explicit ScriptedModem(Script script) : m_script(std::move(script))
    {
        int fds[2];
        socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
        m_unit = fds[0];
        m_modem = fds[1];
        fcntl(m_unit, F_SETFL, O_NONBLOCK);
        m_thread = std::thread([this] { run(); });
    }
    ~ScriptedModem()
    {
        m_stop = true;
        shutdown(m_modem, SHUT_RDWR);
        m_thread.join();
        close(m_unit);
        close(m_modem);
    }
    int unitFd() const { return m_unit; }
    QList<QByteArray> received()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_received;
    }
    void push(const QByteArray &bytes) { (void)!write(m_modem, bytes.constData(), size_t(bytes.size())); }

private:
    void run()
    {
        QByteArray pending;
        char buffer[4096];
        while (!m_stop) {
            const ssize_t n = read(m_modem, buffer, sizeof buffer);
            if (n <= 0)
                break;
            pending.append(buffer, int(n));
            for (;;) {
                QByteArray item;
                if (pending == "+++" || pending == "~+++") {
                    item = pending;
                    pending.clear();
                } else {
                    const int cr = int(pending.indexOf('\r'));
                    if (cr < 0)
                        break;
                    item = pending.left(cr);
                    pending.remove(0, cr + 1);
                }
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_received << item;
                }
                const QByteArray answer = m_script(item);
                if (!answer.isEmpty())
                    push(answer);
            }
        }
    }
    Script m_script;
    int m_unit = -1;
    int m_modem = -1;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    QList<QByteArray> m_received;
};

struct Engine {
    explicit Engine(ScriptedModem &modem, int type = 0)
        : log(clock), serial(log.process), control(ControlRegister::modem()), cell(log.process, control)
    {
        serial.setFDs(modem.unitFd());
        serial.setModem(&cell);
        cell.setSerialSockets(modem.unitFd());
        cell.setModemType(type);
        cell.setCallbacks(&serial, &SerialIO::receiveCallback, &SerialIO::sendCallback, nullptr, nullptr,
                          nullptr);
    }
    ManualClock clock;
    LoggingProcess log;
    SerialIO serial;
    ControlRegister control;
    CellModem cell;
};

} // namespace

TEST(AtEngine, ResendsWithinOneBudget)
{
    // Every try answers ERROR: 1 + maxRetries writes, then false.
    ScriptedModem modem([](const QByteArray &) { return QByteArray("\r\nERROR\r\n"); });
    Engine e(modem);
    QByteArray answer;
    EXPECT_FALSE(e.cell.sendATCommand("AT+CSQ", 2, "OK", "ERROR", 5000, &answer));
    EXPECT_EQ(modem.received().size(), 3);
    EXPECT_TRUE(answer.contains("ERROR"));
}

TEST(AtEngine, SuccessAndRetryTexts)
{
    struct Case {
        QList<QByteArray> answers; // per try
        int maxRetries;
        bool result;
        int writes;
    } cases[] = {
        {{"\r\nOK\r\n"}, 2, true, 1},
        {{"\r\nERROR\r\n", "\r\nOK\r\n"}, 2, true, 2},
        {{"\r\nERROR\r\n\r\nOK\r\n"}, 0, true, 1}, // both in one chunk: success wins
        {{"\r\nERROR\r\n", "\r\nOK\r\n"}, 0, false, 1},
        {{"\r\n+CSQ: 20,99\r\n"}, 2, false, 1}, // never OK: the budget ends it
    };
    for (const Case &c : cases) {
        std::atomic<int> tries{0};
        ScriptedModem modem([&](const QByteArray &) {
            const int i = tries++;
            return c.answers.value(std::min(i, int(c.answers.size()) - 1));
        });
        Engine e(modem);
        EXPECT_EQ(e.cell.sendATCommand("AT+CSQ", c.maxRetries, "OK", "ERROR", 3000), c.result)
            << c.answers.join('|').toStdString();
        EXPECT_EQ(modem.received().size(), c.writes) << c.answers.join('|').toStdString();
    }
}

TEST(AtEngine, PinNeverInTheLog)
{
    ScriptedModem modem([](const QByteArray &) { return QByteArray("\r\nOK\r\n"); });
    Engine e(modem);
    e.log.process.setLogHook([&](const QByteArray &line) { e.log.lines << line; });
    // The debug mode would show the traffic; the PIN stays hidden either way.
    EXPECT_EQ(CellModem::maskSecrets("AT+CPIN=\"4321\"\r"), QByteArray("AT+CPIN=\"****\"\r"));
    EXPECT_EQ(CellModem::maskSecrets("AT+CSQ\r"), QByteArray("AT+CSQ\r"));
    EXPECT_TRUE(e.cell.sendATCommand("AT+CPIN=\"4321\"", 1, "OK", "ERROR", 2000));
    EXPECT_EQ(modem.received().value(0), QByteArray("AT+CPIN=\"4321\""));
    for (const QByteArray &line : e.log.lines)
        EXPECT_FALSE(line.contains("4321")) << line.constData();
}

TEST(AtEngine, EscapeKeepsOrDropsDataBeforeTheAnswer)
{
    for (bool save : {true, false}) {
        ScriptedModem modem([](const QByteArray &item) {
            if (item == "+++")
                return QByteArray("\x7e\xff\x03pppdata\x7e\r\nOK\r\n", 17);
            return QByteArray();
        });
        Engine e(modem);
        ASSERT_TRUE(e.cell.forceCommandMode(save));
        if (save) {
            EXPECT_EQ(e.cell.interruptedReadData(), QByteArray("\x7e\xff\x03pppdata\x7e", 11));
        } else {
            EXPECT_TRUE(e.cell.interruptedReadData().isEmpty());
        }
    }
}

TEST(AtEngine, EscapeAnsweredAfterTheCarriageReturn)
{
    struct Case {
        int type;
        QByteArray answer;
        bool result;
    } cases[] = {
        {0, "\r\nERROR\r\n", true},
        {1, "ERROR\r", true},
        {0, "\r\nOK\r\n", true},
        {0, "garbage\r\n", false},
    };
    for (const Case &c : cases) {
        ScriptedModem modem([&](const QByteArray &item) {
            // Silent to the escape itself; the lone CR that follows gets the answer.
            return item.isEmpty() ? c.answer : QByteArray();
        });
        Engine e(modem, c.type);
        EXPECT_EQ(e.cell.forceCommandMode(false), c.result) << c.answer.toStdString();
        const QList<QByteArray> got = modem.received();
        ASSERT_GE(got.size(), 2);
        EXPECT_EQ(got.at(0), QByteArray("+++"));
        EXPECT_EQ(got.at(1), QByteArray());
        if (!c.result) {
            EXPECT_EQ(e.log.count("forceCommandMode() no valid response."), 1);
        }
    }
}

TEST(AtEngine, ReceiveWithoutDataReturnsAtOnce)
{
    ScriptedModem modem([](const QByteArray &) { return QByteArray(); });
    Engine e(modem);
    char buffer[4097];
    EXPECT_EQ(e.serial.receive(buffer, 4096, 1), 0);
    EXPECT_EQ(buffer[0], 0);
    // A chunk larger than the buffer stops at its size.
    modem.push(QByteArray(5000, 'a'));
    int total = 0;
    for (int i = 0; i < 10 && total < 5000; ++i) {
        const int n = e.serial.receive(buffer, 4096, 200);
        ASSERT_LE(n, 4096);
        total += n;
    }
    EXPECT_EQ(total, 5000);
}

TEST(AtEngine, HugeAnswerStaysBounded)
{
    // 64 KiB of chatter and then OK: found, and the kept answer is capped.
    ScriptedModem modem([](const QByteArray &) { return QByteArray(64 * 1024, 'z') + "\r\nOK\r\n"; });
    Engine e(modem);
    QByteArray answer;
    EXPECT_TRUE(e.cell.sendATCommand("ATI", 0, "OK", "ERROR", 20000, &answer));
    EXPECT_LE(answer.size(), CellModem::AnswerLimit);
}

namespace
{

// The command transport as two callbacks on the manual clock: a read hands out what is
// waiting at once, or waits (advancing the clock) and brings nothing; each write goes to
// a responder that may queue the modem's answer. Every call is noted with its tick.
struct FakeTransport {
    explicit FakeTransport(ManualClock &c) : clock(c) {}

    static int recv(void *context, char *buffer, int maxLength, int timeout)
    {
        auto *t = static_cast<FakeTransport *>(context);
        t->readTimeouts << timeout;
        if (t->readErrorAfterWrites >= 0 && t->writes.size() >= t->readErrorAfterWrites)
            return -1;
        if (t->waiting.isEmpty()) {
            t->clock.advance(t->emptyReadMs < 0 ? timeout : std::min(timeout, t->emptyReadMs));
            return 0;
        }
        const int n = std::min({maxLength, t->chunk, int(t->waiting.size())});
        memcpy(buffer, t->waiting.constData(), size_t(n));
        t->waiting.remove(0, n);
        buffer[n] = 0;
        return n;
    }
    static int send(void *context, const char *buffer, int length)
    {
        auto *t = static_cast<FakeTransport *>(context);
        const QByteArray bytes(buffer, length < 0 ? int(strlen(buffer)) : length);
        const bool fails = t->failWrite == t->writes.size();
        t->writes << qMakePair(t->clock.ticks(), bytes);
        if (fails)
            return -1;
        if (t->respond)
            t->waiting += t->respond(bytes);
        return int(bytes.size());
    }
    qint64 tickOf(const QByteArray &bytes) const
    {
        for (const auto &w : writes)
            if (w.second == bytes)
                return w.first;
        return -1;
    }

    ManualClock &clock;
    QByteArray waiting;
    std::function<QByteArray(const QByteArray &)> respond;
    int chunk = 4096;
    int emptyReadMs = -1;          // an empty read waits its whole time-out unless set
    int failWrite = -1;            // the index of the write that fails
    int readErrorAfterWrites = -1; // reads fail once this many writes were made
    QList<int> readTimeouts;
    QList<QPair<qint64, QByteArray>> writes;
};

struct FakeEngine {
    explicit FakeEngine(int type = 0)
        : log(clock), transport(clock), control(ControlRegister::modem()), cell(log.process, control)
    {
        cell.setModemType(type);
        cell.setCallbacks(&transport, &FakeTransport::recv, &FakeTransport::send, nullptr, nullptr, nullptr);
    }
    ManualClock clock;
    LoggingProcess log;
    FakeTransport transport;
    ControlRegister control;
    CellModem cell;
};

QByteArray okFor(int type)
{
    return type == 1 ? QByteArray("OK\r") : QByteArray("\r\nOK\r\n");
}

} // namespace

TEST(ForceCommandMode, WaitsForTheGuardTimeAfterTheLastWrite)
{
    // Since the last write -> the escape's distance from it (one 1 ms drain read first).
    const struct {
        int sinceMs;
        qint64 escapeAfter;
    } cases[] = {{0, 1100}, {300, 1100}, {1098, 1100}, {1099, 1100}, {1100, 1101}, {5000, 5001}};
    for (const auto &c : cases) {
        FakeEngine e;
        e.transport.respond = [](const QByteArray &) { return QByteArray("\r\nOK\r\n"); };
        ASSERT_TRUE(e.cell.sendATCommand("AT", 0, "OK", nullptr, 1000));
        const qint64 written = e.transport.tickOf("AT\r");
        e.clock.advance(c.sinceMs);
        ASSERT_TRUE(e.cell.forceCommandMode(false)) << c.sinceMs;
        EXPECT_EQ(e.transport.tickOf("+++") - written, c.escapeAfter) << c.sinceMs;
    }
}

TEST(ForceCommandMode, CarriageReturnComesAtLeast1100MsAfterAnUnansweredEscape)
{
    // The read after the escape ends early (200 ms) or waits its 1,500 ms.
    for (int emptyReadMs : {200, -1}) {
        FakeEngine e;
        e.transport.emptyReadMs = emptyReadMs;
        e.transport.respond = [](const QByteArray &bytes) {
            return bytes == "\r" ? QByteArray("\r\nOK\r\n") : QByteArray();
        };
        ASSERT_TRUE(e.cell.forceCommandMode(false));
        ASSERT_EQ(e.transport.writes.size(), 2);
        const qint64 gap = e.transport.tickOf("\r") - e.transport.tickOf("+++");
        EXPECT_EQ(gap, emptyReadMs < 0 ? 1500 : 1100) << emptyReadMs;
        // The escape's answer gets 1,500 ms, the answer to the CR 2,000 ms.
        const int escapeRead = int(e.transport.readTimeouts.indexOf(1500));
        EXPECT_GE(escapeRead, 0);
        EXPECT_GT(e.transport.readTimeouts.indexOf(2000), escapeRead);
    }
}

TEST(ForceCommandMode, EscapeTextAndAnswerFormPerType)
{
    const struct {
        int type;
        bool save;
        QByteArray escape;
        QByteArray answer;
        bool result;
    } cases[] = {
        {1, true, "~+++", "OK\r", true},
        {1, false, "+++", "OK\r", true},
        {1, false, "+++", "ERROR\r", true},
        {0, true, "+++", "\r\nOK\r\n", true},
        {3, false, "+++", "\r\nERROR\r\n", true},
        {2, true, "+++", "OK\r", false}, // the other types want the framed answer
        {0, false, "+++", "\r\nOKAY\r\n", false},
    };
    for (const auto &c : cases) {
        FakeEngine e(c.type);
        QByteArray seen;
        e.transport.respond = [&](const QByteArray &bytes) {
            if (seen.isEmpty())
                seen = bytes;
            return bytes == c.escape ? c.answer : QByteArray();
        };
        EXPECT_EQ(e.cell.forceCommandMode(c.save), c.result) << c.type << ' ' << c.answer.toStdString();
        EXPECT_EQ(seen, c.escape) << c.type;
        if (!c.result) {
            EXPECT_EQ(e.log.count("forceCommandMode() no valid response."), 1);
        }
    }
}

TEST(ForceCommandMode, OnlyAnAnswerAfterTheDrainedBytesCounts)
{
    // A stale OK waiting before the escape does not count; with no answer after it all
    // collected bytes go back to the PPP side when it asks for them.
    {
        FakeEngine e;
        e.transport.waiting = QByteArray("\r\nOK\r\n\x7e\xff\x03", 9);
        EXPECT_FALSE(e.cell.forceCommandMode(true));
        EXPECT_EQ(e.cell.interruptedReadData(), QByteArray("\r\nOK\r\n\x7e\xff\x03", 9));
        EXPECT_EQ(e.log.count("forceCommandMode() no valid response."), 1);
    }
    // Drained bytes and bytes before the answer are kept in order; the answer is not.
    for (bool save : {true, false}) {
        FakeEngine e;
        e.transport.waiting = "pppA";
        e.transport.respond = [](const QByteArray &bytes) {
            return bytes == "+++" ? QByteArray("pppB\r\nOK\r\nAT-text") : QByteArray();
        };
        ASSERT_TRUE(e.cell.forceCommandMode(save));
        EXPECT_EQ(e.cell.interruptedReadData(), save ? QByteArray("pppApppB") : QByteArray());
    }
}

TEST(ForceCommandMode, FailuresKeepOrDropTheCollectedBytes)
{
    enum Failure { EscapeWrite, CarriageReturnWrite, ReadAfterCarriageReturn };
    const struct {
        Failure failure;
        const char *logLine;
        bool keeps; // when saving
    } cases[] = {
        {EscapeWrite, "Failed to send data! (_send 3)", false},
        {CarriageReturnWrite, "Failed to send data! (_send 1)", true},
        {ReadAfterCarriageReturn, "No response!", true},
    };
    for (const auto &c : cases) {
        for (bool save : {true, false}) {
            FakeEngine e;
            e.transport.waiting = "ppp-before";
            if (c.failure == EscapeWrite)
                e.transport.failWrite = 0;
            else if (c.failure == CarriageReturnWrite)
                e.transport.failWrite = 1;
            else
                e.transport.readErrorAfterWrites = 2;
            EXPECT_FALSE(e.cell.forceCommandMode(save)) << c.logLine;
            EXPECT_EQ(e.log.count(c.logLine), 1) << c.logLine;
            EXPECT_EQ(e.cell.interruptedReadData(), save && c.keeps ? QByteArray("ppp-before") : QByteArray())
                << c.logLine << " save " << save;
        }
    }
}

TEST(ForceCommandMode, AFloodAfterTheEscapeStaysBounded)
{
    // 40 KiB of PPP bytes in 1 KiB reads, then the answer: found, and what goes back to the
    // PPP side is at most the last 8 KiB of it.
    for (int type : {0, 1}) {
        FakeEngine e(type);
        e.transport.chunk = 1024;
        e.transport.respond = [type](const QByteArray &bytes) {
            return bytes.endsWith("+++") ? QByteArray(40 * 1024, '\x42') + okFor(type) : QByteArray();
        };
        ASSERT_TRUE(e.cell.forceCommandMode(true)) << type;
        EXPECT_LE(e.cell.interruptedReadData().size(), 8192) << type;
        EXPECT_GT(e.cell.interruptedReadData().size(), 0) << type;
        EXPECT_EQ(e.cell.interruptedReadData().count('\x42'), e.cell.interruptedReadData().size());
    }
}

TEST(TestCommand, WritesTheTextAsItIsAndLogsTenSecondsOfAnswers)
{
    FakeEngine e;
    e.transport.emptyReadMs = 400;
    e.transport.respond = [](const QByteArray &bytes) {
        return bytes == "AT+CPIN=\"4321\"\r" ? QByteArray("\r\nOK\r\n") : QByteArray();
    };
    const qint64 start = e.clock.ticks();
    EXPECT_FALSE(e.cell.sendTestCommand(QStringLiteral("AT+CPIN=\"4321\"\r")));
    // No line end added; the PIN only in what went to the modem.
    ASSERT_EQ(e.transport.writes.size(), 1);
    EXPECT_EQ(e.transport.writes.first().second, QByteArray("AT+CPIN=\"4321\"\r"));
    EXPECT_EQ(e.log.count("sendTestCommand() sending AT+CPIN=\"****\"\r"), 1);
    EXPECT_EQ(e.log.count("sendTestCommand() received [\r\nOK\r\n]"), 1);
    for (const QByteArray &line : e.log.lines)
        EXPECT_FALSE(line.contains("4321")) << line.constData();
    // It listens for the whole 10 s, however early the answer came.
    EXPECT_GE(e.clock.ticks() - start, CellModem::TestCommandListenMs);
    EXPECT_LT(e.clock.ticks() - start, CellModem::TestCommandListenMs + 400);
}

TEST(TestCommand, AReadErrorEndsTheListening)
{
    FakeEngine e;
    e.transport.readErrorAfterWrites = 1;
    EXPECT_FALSE(e.cell.sendTestCommand(QStringLiteral("ATI")));
    EXPECT_EQ(e.log.count("sendTestCommand() sending ATI"), 1);
    EXPECT_EQ(e.log.count("sendTestCommand() received"), 0);
    EXPECT_EQ(e.transport.readTimeouts.size(), 1);
}
