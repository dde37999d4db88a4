// MODBUS process test support: the child, the feed and the tools.
#include "ModbusTestSupport.h"

#include "ProcessProtocol.h"
#include "PubSubInterface.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

// Runs outside tools to their end, speaks MODBUS ASCII over a terminal, and drives a MODBUS child
// process over the bus. The ASCII side builds a frame, sends it and checks the answer under one
// deadline before register words are taken out of it. The fixture joins the bus as scada, starts a
// child held back until its token is wanted, then feeds it definitions and values as messages.
// Both feeds end in a barrier, so a caller can read registers right after. The fixture's calls
// address the child started last, so startChild() has to come first.
ToolRun runTool(const QString &program, const QStringList &arguments, int timeoutMs)
{
    ToolRun run;
    TestProcess process;
    // A program that does not start gives status -1 and empty output.
    if (!process.start(program, arguments, {}, -1, TestProcess::Capture::OutputAndErrors))
        return run;
    run.status = process.wait(timeoutMs);
    run.output = process.output();
    return run;
}

QList<QByteArray> mbpollValues(const QByteArray &output)
{
    QList<QByteArray> values;
    for (const QByteArray &line : output.split('\n')) {
        // The search is for both characters, so colon is the position of the bracket and the value
        // begins two further on; trimming takes off the tab before it.
        const int colon = line.indexOf("]:");
        if (line.startsWith('[') && colon > 0)
            values << line.mid(colon + 2).trimmed();
    }
    return values;
}

QString systemPython()
{
    // The full path comes first so that another python3 earlier in PATH is not picked up.
    return QFileInfo::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                                 : QStringLiteral("python3");
}

// open() can fail after the descriptor was obtained, for instance on a path that is no terminal;
// it is closed here in that case too.
AsciiMaster::~AsciiMaster()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool AsciiMaster::open(const QString &path, QString *error)
{
    // Non-blocking mode matters to request(): its discarding loop ends only because a read of an
    // empty line fails instead of waiting.
    m_fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m_fd < 0) {
        *error = QStringLiteral("open %1: %2").arg(path, QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    termios settings{};
    if (tcgetattr(m_fd, &settings) != 0) {
        *error =
            QStringLiteral("%1 is not a terminal: %2").arg(path, QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    // The settings found are kept unchanged beside the raw copy, to judge the line by if the
    // change is refused.
    termios raw = settings;
    cfmakeraw(&raw);
    if (tcsetattr(m_fd, TCSANOW, &raw) == 0)
        return true;
    // Some pseudo-terminals refuse new settings; the line is usable when it is raw already.
    const int refused = errno;
    // Raw here means no line editing, echo or signal characters, no CR/LF translation or bit
    // stripping on input, and no output processing. A translated CR or LF would hide the end of an
    // answer from request().
    const bool alreadyRaw = !(settings.c_lflag & (ICANON | ECHO | ISIG)) &&
                            !(settings.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP)) &&
                            !(settings.c_oflag & OPOST);
    if (!alreadyRaw)
        *error = QStringLiteral("%1: settings refused (%2) and the line is not raw")
                     .arg(path, QString::fromLocal8Bit(strerror(refused)));
    return alreadyRaw;
}

// The LRC is the two's complement of the byte sum, modulo 256. Slave 1 with pdu 03 00 00 00 04
// sums to 08, so the LRC is F8 and the frame is ":010300000004F8" with CR LF.
QByteArray AsciiMaster::frame(int slave, const QByteArray &pdu)
{
    QByteArray bytes = QByteArray(1, char(slave)) + pdu;
    quint8 sum = 0;
    for (char byte : bytes)
        sum = quint8(sum + quint8(byte));
    bytes.append(char(quint8(-sum)));
    return ':' + bytes.toHex().toUpper() + "\r\n";
}

bool AsciiMaster::request(int slave, const QByteArray &pdu, QByteArray *answer, int timeoutMs, QString *error)
{
    if (m_fd < 0 || pdu.isEmpty())
        return false;
    // Bytes left from an earlier request, such as an answer that came after its timeout, must not
    // be read as the answer to this one.
    char discard[256];
    while (::read(m_fd, discard, sizeof discard) > 0) {
    }
    const QByteArray out = frame(slave, pdu);
    // One deadline covers sending and waiting, so a slow write shortens the time left for the
    // answer.
    const long long deadline = testNowMs() + timeoutMs;
    qsizetype sent = 0;
    while (sent < out.size() && testNowMs() < deadline) {
        // A write may take only part of the frame; the rest follows once the line has room.
        const ssize_t n = ::write(m_fd, out.constData() + sent, size_t(out.size() - sent));
        if (n > 0) {
            sent += n;
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            *error = QStringLiteral("write: %1").arg(QString::fromLocal8Bit(strerror(errno)));
            return false;
        }
        pollfd pfd{m_fd, POLLOUT, 0};
        ::poll(&pfd, 1, 50);
    }
    QByteArray line;
    // An answer can arrive in pieces, so they are joined until the line ends in CR LF.
    while (testNowMs() < deadline && !line.endsWith("\r\n")) {
        pollfd pfd{m_fd, POLLIN, 0};
        const long long left = deadline - testNowMs();
        if (::poll(&pfd, 1, int(left > 0 ? left : 0)) <= 0)
            break;
        const ssize_t n = ::read(m_fd, discard, sizeof discard);
        if (n > 0)
            line.append(discard, int(n));
        else if (n < 0 && errno != EAGAIN && errno != EINTR)
            break;
    }
    const qsizetype start = line.indexOf(':');
    if (start < 0 || !line.endsWith("\r\n")) {
        *error = QStringLiteral("no answer (%1)").arg(QString::fromLatin1(line.toHex()));
        return false;
    }
    // Three characters go besides what precedes the colon: the colon, CR and LF. ":0183027A" with
    // CR LF is 11 long and leaves the 8 digits 0183027A.
    const QByteArray hex = line.mid(start + 1, line.size() - start - 3);
    const QByteArray bytes = QByteArray::fromHex(hex);
    quint8 sum = 0;
    for (char byte : bytes)
        sum = quint8(sum + quint8(byte));
    // fromHex() skips characters that are not hex, which shows as a length mismatch. The shortest
    // answer is address, function, one data byte and LRC; with the LRC included an intact frame
    // sums to 0, as 01+83+02+7A does.
    if (hex.size() != 2 * bytes.size() || bytes.size() < 4 || sum != 0) {
        *error = QStringLiteral("bad answer %1").arg(QString::fromLatin1(line));
        return false;
    }
    const quint8 function = quint8(bytes[1]);
    // An exception answer carries the function with its high bit set: 0x83 masked with 0x7F is 3,
    // which matches a request of function 3.
    if (quint8(bytes[0]) != slave || (function & 0x7F) != quint8(pdu[0])) {
        *error = QStringLiteral("answer of another request %1").arg(QString::fromLatin1(line));
        return false;
    }
    *answer = bytes.mid(1, bytes.size() - 2);
    return true;
}

bool AsciiMaster::readHolding(int slave, int address, int count, QList<quint16> *values, int *exception,
                              int timeoutMs, QString *error)
{
    QByteArray pdu(1, char(0x03));
    // MODBUS sends the high byte first: a count of 4 goes out as 00 04.
    for (int word : {address, count}) {
        pdu.append(char(word >> 8));
        pdu.append(char(word & 0xFF));
    }
    QByteArray answer;
    QString why;
    *exception = 0;
    // Cleared up front, so a failed read leaves no words of an earlier one.
    values->clear();
    // request() writes its reason through the pointer, so a local string stands in when the caller
    // passed none.
    if (!request(slave, pdu, &answer, timeoutMs, error ? error : &why))
        return false;
    if (quint8(answer[0]) & 0x80) {
        *exception = answer.size() > 1 ? quint8(answer[1]) : -1;
        return false;
    }
    // The answer is function, byte count, then two bytes a register: four registers make 10 bytes
    // with a byte count of 8.
    if (answer.size() != 2 + 2 * count || quint8(answer[1]) != 2 * count)
        return false;
    for (int i = 0; i < count; ++i)
        values->append(quint16((quint8(answer[2 + 2 * i]) << 8) | quint8(answer[3 + 2 * i])));
    return true;
}

void ModbusProcessFixture::SetUp()
{
    ASSERT_TRUE(unit.start());
    unit.enterEnvironment();
    ASSERT_TRUE(scada.join(QStringLiteral("scada")));
}

void ModbusProcessFixture::TearDown()
{
    for (const std::unique_ptr<TestProcess> &process : children) {
        if (!process->running())
            continue;
        scada.send(ExtProcProtocol::toChildToken(process->pid()), makeMessage(ExtProcProtocol::CommandQuit));
        // The quit has to leave before wait() blocks on the child's end.
        scada.bus().flush();
        if (process->wait(5000) < 0) {
            // Not answering the bus: SIGINT still ends it through its own handler.
            process->signal(SIGINT);
            process->wait(5000);
        }
    }
}

bool ModbusProcessFixture::startChild(const QString &program, const QStringList &arguments,
                                      const QByteArray &readyLine, const QStringList &environment,
                                      QByteArray *line)
{
    // Watched before the start, so that an early ready line is not missed.
    if (!scada.watchDebug(program))
        return false;
    QStringList env = unit.environment();
    env << environment;
    // The child may send its first message (linepoller's slave-list request) as soon as it
    // runs, and only once: a shell holds it until its token is wanted, then becomes it (same
    // pid, the test still its parent).
    int gate[2];
    // Close-on-exec keeps the write end out of the child; a copy held there would keep its read
    // from ever seeing end of input.
    if (pipe2(gate, O_CLOEXEC) != 0)
        return false;
    // Program and arguments travel as $0 and $@, not as script text, so spaces and quotes in them
    // survive. Descriptor 3 is closed before the program takes over.
    QStringList held{QStringLiteral("-c"), QStringLiteral("read -r _ <&3; exec 3<&- \"$0\" \"$@\""),
                     unitBinDir() + QStringLiteral("/") + program};
    held << arguments;
    children.push_back(std::make_unique<TestProcess>());
    const bool started = child().start(QStringLiteral("/bin/sh"), held, env, gate[0]);
    ::close(gate[0]);
    // The token is made from the pid, so it can only be wanted once the shell exists.
    const bool wanted = started && scada.want(ExtProcProtocol::fromChildToken(child().pid()));
    // End of input opens the gate (also when the want failed, so that the child is not left waiting).
    ::close(gate[1]);
    if (!wanted)
        return false;
    return scada.waitForDebugLine(program, readyLine, 20000, line);
}

bool ModbusProcessFixture::sendToChild(const Message &message)
{
    return scada.send(ExtProcProtocol::toChildToken(child().pid()), message);
}

bool ModbusProcessFixture::reply(int command, ReceivedRecord *found, int timeoutMs)
{
    // Matching the token as well as the command keeps out messages of other children.
    const QString token = ExtProcProtocol::fromChildToken(child().pid());
    return scada.waitFor(
        [&](const ReceivedRecord &r) { return r.token == token && r.message.command() == command; },
        timeoutMs, found);
}

bool ModbusProcessFixture::barrier()
{
    if (!sendToChild(keepaliveMessage(qint32(getpid()))))
        return false;
    ReceivedRecord answer;
    return reply(ExtProcProtocol::CommandKeepalive, &answer);
}

bool ModbusProcessFixture::define(const std::vector<FeedDefinition> &definitions)
{
    // 23 definitions go out as blocks of 10, 10 and 3; an empty list sends just the barrier.
    for (size_t at = 0; at < definitions.size(); at += 10) {
        QByteArray block;
        int count = 0;
        for (size_t i = at; i < definitions.size() && i < at + 10; ++i, ++count) {
            // A record is four 32-bit integers in native byte order, 16 bytes in all.
            const qint32 record[4] = {definitions[i].mode, definitions[i].start, definitions[i].type,
                                      definitions[i].value};
            block.append(reinterpret_cast<const char *>(record), sizeof(record));
        }
        Message message;
        if (!message.construct(12, "cB", count, Message::Blob{block.constData(), int(block.size())}) ||
            !sendToChild(message))
            return false;
    }
    return barrier();
}

bool ModbusProcessFixture::feedValues(int mode, int start, const std::vector<quint16> &words)
{
    QByteArray block;
    // Low byte first: 0x1234 becomes 34 12. The message counts words, while the blob's length is
    // in bytes.
    for (quint16 word : words) {
        block.append(char(word & 0xFF));
        block.append(char(word >> 8));
    }
    Message message;
    return message.construct(10, "cssB", mode, start, int(words.size()),
                             Message::Blob{block.constData(), int(block.size())}) &&
           sendToChild(message) && barrier();
}

// The low word goes to the lower register: 1500.5 is 0x44BB9000, so start gets 0x9000 and start +
// 1 gets 0x44BB.
bool ModbusProcessFixture::feedFloat(int mode, int start, float value)
{
    quint32 bits = 0;
    std::memcpy(&bits, &value, 4);
    return feedValues(mode, start, {quint16(bits & 0xFFFF), quint16(bits >> 16)});
}

// The port is read from the ready line, "listening on port 41234" giving 41234; -1 means the child
// did not start or never printed that line.
int ModbusProcessFixture::startNetResponder(const QStringList &arguments)
{
    QByteArray line;
    if (!startChild(QStringLiteral("netresponder"), arguments, "listening on port",
                    {QStringLiteral("MODBUS_TCP_PORT=0")}, &line))
        return -1;
    const int at = line.indexOf("listening on port ");
    return line.mid(at + int(strlen("listening on port "))).trimmed().toInt();
}
