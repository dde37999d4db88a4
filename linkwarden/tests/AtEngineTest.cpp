// The AT engine against a scripted modem on a socket pair, with a manual clock.
#include "CellModem.h"
#include "LinkTestSupport.h"
#include "SerialIO.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// Reads what the engine writes and answers through a script: each line (ended by CR), or
// an escape ("+++", "~+++") as it comes, goes to the script, whose result is written back.
class ScriptedModem {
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
        cell.setCallbacks(&serial, &SerialIO::receiveCallback, &SerialIO::sendCallback, nullptr, nullptr, nullptr);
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
        if (save)
            EXPECT_EQ(e.cell.interruptedReadData(), QByteArray("\x7e\xff\x03pppdata\x7e", 11));
        else
            EXPECT_TRUE(e.cell.interruptedReadData().isEmpty());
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
        if (!c.result)
            EXPECT_EQ(e.log.count("forceCommandMode() no valid response."), 1);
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
