// download_bench [days]: a unit (topicsvcd, scada and its children) in a temporary root holds
// a generated job of `days` days (default 4, about a minute; 60 and more by option) with 4
// gauges at 1 s. Times gaugedesk-cli downloading all of it over loopback, against a raw link
// client that logs in, sends one batch request for the same files and reads the replies
// without unpacking them. Prints socat's loopback TCP rate and lzf_decompress's rate for
// context.
#include "BenchUnit.h"
#include "JobTree.h"
#include "LinkConstants.h"
#include "Message.h"
#include "MessageFrameReader.h"
#include "SCADAConnection.h"
#include "SystemActions.h"
#include "UnitTestSupport.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QElapsedTimer>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>

#include <arpa/inet.h>
#include <cstdio>
#include <lzf.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
// startBenchScada, the gaugedesk-cli arguments and the raw client's login all take this one pair,
// so a change here reaches all three together.
const char *const User = "bench";
const char *const Password = "bench pass";

// A blocking client for one TCP connection. fill moves bytes from the socket into m_reader, and
// receive and drainBatch take whole messages out of it. What one call leaves in m_reader is there
// for the next, so the calls must follow the protocol's order.
class Link
{
public:
    ~Link()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // Call it once per object: m_fd is overwritten, and the destructor closes only the descriptor
    // it holds then.
    bool connect(int port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(quint16(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return ::connect(m_fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    }
    bool send(const Message &m)
    {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise
        // SIGPIPE would end the bench. A partial write also counts as failure, and the rest is not
        // sent.
        return ::send(m_fd, m.buffer(), size_t(m.length()), MSG_NOSIGNAL) == m.length();
    }
    // The next message of a command; false at the deadline.
    bool receive(int command, Message *found, int timeoutMs = 20000)
    {
        // The deadline is absolute, so a stream of messages with other commands cannot prolong the
        // wait: each fill gets only the time that is left.
        const long long deadline = testNowMs() + timeoutMs;
        for (;;) {
            Message message;
            // One read may bring several messages, so the reader is emptied before the socket is
            // waited on again. Invalid messages and other commands are dropped on the way.
            while (m_reader.next(message).status != MessageFrameReader::NeedMore)
                if (message.isValid() && message.command() == command) {
                    *found = message;
                    return true;
                }
            if (!fill(int(deadline - testNowMs())))
                return false;
        }
    }
    // Reads replies of the batch until its end record; the stream bytes received.
    qint64 drainBatch(int timeoutMs)
    {
        qint64 bytes = 0;
        // Records ignore message boundaries. recordLeft and head live outside the loops so that a
        // body, or even the three header bytes, can begin in one message and go on in the next.
        qint64 recordLeft = 0; // bytes of the current record still to come
        QByteArray head;
        const long long deadline = testNowMs() + timeoutMs;
        for (;;) {
            Message message;
            while (m_reader.next(message).status != MessageFrameReader::NeedMore) {
                if (!message.isValid() || message.command() != 0x14B0)
                    continue;
                int length = 0;
                const char *data = message.parameterAsBLOB(1, &length);
                // The whole block is counted before it is parsed, so the result includes the
                // record headers and the end record.
                bytes += length;
                for (int at = 0; at < length;) {
                    if (recordLeft > 0) {
                        // Skips the body without looking at it. With 5000 bytes left in the record
                        // and 1400 in this message, 1400 are taken and 3600 carry over to the next
                        // message.
                        const qint64 take = qMin<qint64>(recordLeft, length - at);
                        at += int(take);
                        recordLeft -= take;
                        continue;
                    }
                    head.append(data[at++]);
                    if (head.size() < 3)
                        continue;
                    // The length follows the first byte, low byte first: a header of 01 34 12
                    // announces 0x1234, or 4660, body bytes. The casts keep bytes of 0x80 and
                    // above from turning negative.
                    recordLeft = quint8(head[1]) | (quint8(head[2]) << 8);
                    // Both conditions are needed: a 0x04 record with a length is skipped like the
                    // others, and an empty record of another kind just leads to the next header.
                    if (quint8(head[0]) == 0x04 && recordLeft == 0)
                        return bytes; // the end record
                    head.clear();
                }
            }
            // A timeout, an error and a closed connection all give -1, which keeps them apart from
            // a count of bytes.
            if (!fill(int(deadline - testNowMs())))
                return -1;
        }
    }

private:
    bool fill(int timeoutMs)
    {
        // poll takes a negative timeout as no limit, so a deadline already passed has to be caught
        // here or the wait could last forever.
        if (timeoutMs <= 0)
            return false;
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0)
            return false;
        char buffer[65536];
        const ssize_t got = ::recv(m_fd, buffer, sizeof buffer, 0);
        // Zero means the peer closed the connection; it ends the wait as an error does.
        if (got <= 0)
            return false;
        m_reader.append(buffer, int(got));
        return true;
    }
    int m_fd = -1;
    MessageFrameReader m_reader{0x100000};
};

double seconds(const QElapsedTimer &clock)
{
    return clock.nsecsElapsed() / 1e9;
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // atoi gives 0 for text that is not a number, which becomes 1 day, as do negative values.
    const int days = argc > 1 ? qMax(1, atoi(argv[1])) : 4;
    TestUnit unit;
    JobTreeSpec spec;
    if (!prepareBenchUnit(unit) || !writeBenchJob(unit, days, &spec))
        return 1;
    const QString root = unit.root();
    QStringList unitPaths;
    qint64 total = 0;
    QDirIterator it(root + QStringLiteral("/root/data/wellA"), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        // Cutting off the temporary root leaves the path as the batch request names it, starting
        // with /root/data/wellA. Putting root back in front opens the same file locally.
        unitPaths << it.next().mid(root.size());
        total += it.fileInfo().size();
    }

    TestProcess scada;
    if (!startBenchScada(unit, scada, QString::fromLatin1(User), QString::fromLatin1(Password)))
        return 1;

    // The command-line program, the whole job.
    QTemporaryDir home;
    // This is the folder QSettings falls back to under the home directory when a program sets no
    // organization name.
    const QString settings = home.path() + QStringLiteral("/.config/Unknown Organization");
    QDir().mkpath(settings);
    writeFile(settings + QStringLiteral("/gaugedesk-cli.conf"), "[General]\ndownloadSettingsMask=2097151\n");
    QProcess cli;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    cli.setProcessEnvironment(env);
    // The relative "data" given with -D resolves against this folder, so the download goes away
    // with the temporary home.
    cli.setWorkingDirectory(home.path());
    cli.setStandardOutputFile(QStringLiteral("/dev/null"));
    cli.setStandardErrorFile(home.path() + QStringLiteral("/cli.log"));
    // scada leaves the job and storage-location requests to another program: the test relay
    // answers them and passes everything else on, frame by frame (its cost is in the figure).
    TestProcess relay;
    relay.start(QStringLiteral("/usr/bin/python3"),
                {QStringLiteral(COUNT_RELAY), QString::number(unit.linkPort()),
                 home.path() + QStringLiteral("/count"), "--job", spec.job, "--storage", "/root/data"},
                {}, -1, TestProcess::Capture::OutputOnly);
    QByteArray portLine;
    relay.waitForLine("PORT ", 10000, &portLine);
    QElapsedTimer clock;
    // The relay has been waited for by now, but the program's own start and login are inside the
    // measured time.
    clock.start();
    // mid(5) drops the "PORT " prefix: "PORT 40123" gives 40123. The program connects to the
    // relay, not to scada's own port.
    cli.start(unitBinDir() + QStringLiteral("/gaugedesk-cli"),
              {"-u", User, "-p", Password, "-P", QString::fromLatin1(portLine.mid(5).trimmed()), "-D", "data",
               "127.0.0.1"});
    // No time limit, because a job of many days can outlast the default 30 seconds.
    cli.waitForFinished(-1);
    const double cliSeconds = seconds(clock);

    // The raw client: one batch request for the same files, replies read and dropped.
    Link link;
    Message m, reply;
    // Goes straight to scada's link port, without the relay.
    link.connect(unit.linkPort());
    m.construct(MESSAGE_CUSTOMER_TYPE, "S", LinkConstants::CustomerWord);
    link.send(m);
    link.receive(0x1005, &reply);
    m.construct(MESSAGE_CHECK_LOGIN_REQUIRED, "");
    link.send(m);
    // Both figures stay at -1 if the reply 0x1010 does not come, so the printed rate turns
    // negative.
    double rawSeconds = -1;
    qint64 rawBytes = -1;
    if (link.receive(0x1010, &reply)) {
        // The answer is computed from the password and the first parameter of the 0x1010 reply, so
        // it cannot be prepared before that reply arrives.
        const QByteArray answer =
            SCADAConnection::loginResponse(QString::fromLatin1(Password), reply.parameterAsByteArray(0));
        m.construct(MESSAGE_LOGIN_RESPONSE, "SB", User, answer);
        link.send(m);
        link.receive(0x1011, &reply);
        clock.restart();
        // Lists of about 1000 characters, as the desktop sends them, one after the other.
        QString list;
        int id = 1000;
        auto flush = [&] {
            Message request;
            request.construct(MESSAGE_LZF_DOWNLOAD, "iS", id++, list.toLatin1());
            link.send(request);
            // Waiting for the end record here keeps one batch under way at a time; drainBatch does
            // not look at the id.
            const qint64 got = link.drainBatch(120000);
            rawBytes = got < 0 || rawBytes < 0 ? (got < 0 ? -1 : got) : rawBytes + got;
            list.clear();
        };
        rawBytes = 0;
        for (const QString &path : unitPaths) {
            // Checked before appending: a list of 980 characters and a path of 30 would make 1010,
            // so the list is sent first. A single path above 1000 still goes out, in a list of its
            // own.
            if (!list.isEmpty() && list.size() + path.size() > 1000)
                flush();
            list += path + QLatin1Char('\n');
        }
        // The loop sends a list only when the next path does not fit, so the last one is still
        // waiting here.
        if (!list.isEmpty())
            flush();
        rawSeconds = seconds(clock);
    }

    // Context: LZF decompression of the data, and socat over loopback TCP.
    QByteArray sample;
    for (const QString &path : unitPaths.mid(0, 8)) {
        QFile f(root + path);
        f.open(QIODevice::ReadOnly);
        sample += f.readAll();
    }
    // Blocks are 64512 bytes, so plain holds any of them unpacked, and packed has room even for a
    // block that does not shrink.
    QByteArray packed(sample.size() + 64, '\0'), plain(65536, '\0');
    qint64 expanded = 0;
    clock.restart();
    for (int round = 0; round < 5; ++round)
        for (qsizetype at = 0; at < sample.size(); at += 64512) {
            const int n = int(qMin<qsizetype>(64512, sample.size() - at));
            const unsigned c =
                lzf_compress(sample.constData() + at, unsigned(n), packed.data(), unsigned(packed.size()));
            if (c > 0)
                expanded += lzf_decompress(packed.constData(), c, plain.data(), unsigned(plain.size()));
        }
    const double lzfSeconds = seconds(clock);
    int freePort = 0;
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        // sin_port stays 0, which lets the kernel pick a free port; getsockname then reads back
        // its number.
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &size);
        freePort = ntohs(a.sin_port);
        ::close(fd);
    }
    QProcess sink;
    // Without the fork option socat serves one connection and exits, which is what the wait after
    // the transfer relies on.
    sink.start(
        QStringLiteral("socat"),
        {"-u", QStringLiteral("TCP-LISTEN:%1,bind=127.0.0.1,reuseaddr").arg(freePort), "OPEN:/dev/null"});
    sink.waitForStarted();
    ::usleep(300 * 1000); // socat has no ready signal; context figure only
    QProcess source;
    clock.restart();
    // The shell is needed for the pipe. As many zero bytes are sent as the job's files hold, so
    // the rates share one size.
    source.start(
        QStringLiteral("sh"),
        {"-c",
         QStringLiteral("head -c %1 /dev/zero | socat -u - TCP:127.0.0.1:%2").arg(total).arg(freePort)});
    source.waitForFinished(-1);
    const double socatSeconds = seconds(clock);
    sink.waitForFinished(5000);
    sink.kill();

    const double mb = total / 1048576.0;
    std::printf("job: %lld files, %.1f MB\n", static_cast<long long>(unitPaths.size()), mb);
    // The exit code stands beside the rate because a program that stopped early would otherwise
    // pass for a fast download.
    std::printf("gaugedesk-cli download:  %8.2f s  %8.1f MB/s (status %d)\n", cliSeconds, mb / cliSeconds,
                cli.exitCode());
    std::printf("raw link client:         %8.2f s  %8.1f MB/s (%lld stream bytes)\n", rawSeconds,
                mb / rawSeconds, static_cast<long long>(rawBytes));
    // Both sides cover the same files, so the ratio of times is the ratio of rates: 2 s raw
    // against 4 s for the program prints 0.50x.
    std::printf("download against the raw client: %.2fx (target at least 0.5x)\n", rawSeconds / cliSeconds);
    std::printf("lzf_decompress (context):         %8.1f MB/s\n", expanded / 1048576.0 / lzfSeconds);
    std::printf("socat loopback TCP, same size (context): %8.1f MB/s\n", mb / socatSeconds);
    // The target is only printed; missing it does not change the exit status.
    return 0;
}
