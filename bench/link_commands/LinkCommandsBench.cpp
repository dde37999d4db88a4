// Measures two costs of the desktop commands, each beside the figure it is held against:
//   1. waveform fan-out inside scada's connection manager: 4 slots at 10,000 samples/s in
//      250-word line-data messages, 10 watching desktops, skip 0 and skip 9, as CPU share of
//      one core per second of line data, against a plain copy of the words to every watcher
//      (target: under 5% of a core), with the compression ratio of what is sent;
//   2. a 20 MB system data file fetched with 0x2131 and digested with 0x2132 through a real
//      unit (bus daemon, scada, netbridge), against dd and md5sum on the same file (targets:
//      fetch within 20% of the link's bulk rate, here held against dd; digest at least half
//      md5sum's rate).
// Usage: link_commands_bench [seconds of line data, default 10]
#include "UnitTestSupport.h"

#include "System.h"
#include "link/Connection.h"
#include "link/ConnectionManager.h"

#include "LinkConstants.h"
#include "Message.h"
#include "MessageFrameReader.h"
#include "SystemActions.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace
{

// Measures processor time for the waveform fan-out and wall-clock time for the file commands,
// which are two independent parts. fanOut() runs a System inside this process with a publish
// function that only counts bytes, so no unit or socket takes part. fileCommands() starts scada in
// a temporary unit, lets it create its data file, stops it, enlarges the file and starts it again
// before fetching and hashing over TCP. Both parts end by comparing with a plain reference: a copy
// loop for the first, dd and md5sum for the second.
double cpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

constexpr int Slots = 4;
constexpr int Watchers = 10;
// At 10,000 samples per second this makes 40 messages per second for each slot.
constexpr int WordsPerMessage = 250;
constexpr int SamplesPerSecond = 10000;

// Line samples as a gauge line gives them: current in the upper half, voltage in the lower,
// both near a level with a little noise, and now and then a gauge's answer.
std::vector<quint32> lineSamples(int count, std::mt19937 &random)
{
    std::vector<quint32> words(static_cast<size_t>(count));
    std::uniform_int_distribution<int> noise(-3, 3);
    for (int i = 0; i < count; ++i) {
        // Picks the first 300 samples of every fifth block of 2,000: indexes 0 to 299, 10,000 to
        // 10,299 and so on. At 10,000 samples per second that is a 30 ms answer once a second.
        const bool answering = (i / 2000) % 5 == 0 && (i % 2000) < 300;
        // During an answer the current switches every ten samples: about 1200 for samples 0 to 9,
        // about 1600 for 10 to 19.
        const quint32 current = quint32(1200 + (answering ? ((i / 10) % 2) * 400 : 0) + noise(random));
        const quint32 voltage = quint32(20000 + noise(random));
        // The voltage stays near 20,000 and so fits in 16 bits without touching the current. 1200
        // and 20000 give 78,663,200.
        words[size_t(i)] = (current << 16) | voltage;
    }
    return words;
}

void fanOut(int seconds)
{
    quint64 publishedBytes = 0;
    SystemEnvironment environment;
    environment.startUp = false;
    // Stands in for the bus: it adds up the payload sizes and reports the full size back, so the
    // figure holds the manager's own work and no transport.
    environment.publish = [&publishedBytes](const QString &, const QByteArray &payload) {
        publishedBytes += quint64(payload.size());
        return int(payload.size());
    };
    System system(environment);
    ConnectionManager *manager = system.connectionManager();
    // The fixed seed gives the same samples in each run, so the sent byte counts can be compared
    // between runs.
    std::mt19937 random(7);
    const std::vector<quint32> samples = lineSamples(SamplesPerSecond * seconds, random);
    const int messages = int(samples.size()) / WordsPerMessage;

    for (const int skip : {0, 9}) {
        std::vector<int> ids;
        for (int i = 0; i < Watchers; ++i) {
            const int id = manager->createConnection();
            Connection *connection = manager->findConnection(id);
            connection->setVersion(QStringLiteral("v3.32"));
            for (int slot = 1; slot <= Slots; ++slot)
                connection->setShowWaveform(slot, true, skip);
            ids.push_back(id);
        }
        // Cleared after the connections are set up, so that anything published during setup stays
        // out of the ratio.
        publishedBytes = 0;
        const double start = cpuSeconds();
        for (int m = 0; m < messages; ++m) {
            for (int slot = 1; slot <= Slots; ++slot)
                manager->broadcastWaveform(slot, samples.data() + m * WordsPerMessage, WordsPerMessage);
            // Acknowledges whatever is pending after each round of the four slots, as a desktop
            // that keeps up would, so that unacknowledged writes do not pile up over the run.
            for (int id : ids)
                manager->ackWriteData(id, manager->pendingWriteCount(id));
        }
        const double used = cpuSeconds() - start;
        const quint64 sentBytes = publishedBytes;

        // The same words copied to every watcher, thinned alike, as the plain reference.
        std::vector<quint32> copy(WordsPerMessage);
        // Being volatile, it makes the copied words count as used; without it the compiler could
        // drop the reference loop altogether.
        volatile quint32 sink = 0;
        const double copyStart = cpuSeconds();
        for (int m = 0; m < messages; ++m) {
            for (int slot = 1; slot <= Slots; ++slot) {
                for (int w = 0; w < Watchers; ++w) {
                    int taken = 0;
                    // Takes every (skip + 1)th word starting at the first: skip 9 copies indexes
                    // 0, 10 up to 240, which are 25 of the 250 words.
                    for (int i = 0; i < WordsPerMessage; i += skip + 1)
                        copy[size_t(taken++)] = samples[size_t(m * WordsPerMessage + i)];
                    sink = sink + copy[0];
                }
            }
        }
        const double copyUsed = cpuSeconds() - copyStart;
        // With 10 s of data there are 400 messages per slot: 16,000,000 bytes at skip 0 and
        // 1,600,000 at skip 9. The integer division is exact for both values; a skip that does not
        // divide evenly would need rounding up to match the copy loop.
        const double rawBytes = double(messages) * Slots * Watchers * (WordsPerMessage / (skip + 1)) * 4.0;
        std::printf(
            "waveform fan-out, skip %d: %.2f%% of a core per second of line data "
            "(plain copy %.3f%%); sent %.0f bytes for %.0f bytes of words (ratio %.2f, frames included)\n",
            skip, 100.0 * used / seconds, 100.0 * copyUsed / seconds, double(sentBytes), rawBytes,
            double(sentBytes) / rawBytes);
        std::printf("  target under 5%% of a core: %s\n", 100.0 * used / seconds < 5.0 ? "met" : "NOT met");
        // Removes these watchers so that the next skip value is measured with its own ten only.
        for (int id : ids)
            manager->deleteConnection(id);
    }
}

// ---- The file commands through a real unit ---------------------------------------------

int connectTo(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(quint16(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

struct Desk {
    int fd = -1;
    MessageFrameReader reader{0x100000};
    bool send(const Message &m)
    {
        // The message has to be accepted in a single call; a partial send is reported as failure.
        return ::send(fd, m.buffer(), size_t(m.length()), MSG_NOSIGNAL) == m.length();
    }
    bool receive(int command, Message *out, int timeoutMs = 20000)
    {
        // One deadline covers the whole call, however many other messages arrive. The 200 ms poll
        // below only sets how often it is checked.
        const long long deadline = testNowMs() + timeoutMs;
        Message m;
        for (;;) {
            while (reader.next(m).status != MessageFrameReader::NeedMore) {
                if (m.isValid() && m.command() == command) {
                    *out = m;
                    return true;
                }
            }
            if (testNowMs() > deadline)
                return false;
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 200) <= 0)
                continue;
            char buffer[65536];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                return false;
            reader.append(buffer, int(n));
        }
    }
    // Stops at the first step that fails. The reply is matched by command alone, so requests with
    // the same command must be made one after another, as fileCommands() does.
    template <typename... Args> bool request(Message *reply, int command, const char *format, Args... values)
    {
        Message m;
        return m.construct(command, format, values...) && send(m) && receive(command, reply);
    }
};

// Returns seconds of wall-clock time, including the start of the shell and of the command itself.
double timeCommand(const QString &shellLine)
{
    QElapsedTimer timer;
    timer.start();
    QProcess process;
    process.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), shellLine});
    process.waitForFinished(300000);
    return double(timer.nsecsElapsed()) / 1e9;
}

// Returns the first match in the folder tree, or a null string, which the caller's polling loop
// takes as not there yet.
QString findFile(const QString &folder, const QString &name)
{
    QDirIterator it(folder, {name}, QDir::Files, QDirIterator::Subdirectories);
    return it.hasNext() ? it.next() : QString();
}

bool startScada(TestUnit &unit, TestProcess &scada, int port)
{
    if (!scada.start(unitBinDir() + QStringLiteral("/scada"), {}, unit.environment(), -1,
                     TestProcess::Capture::Nothing))
        return false;
    // A started process is not yet a usable unit. It counts as up once a probe connection gets its
    // customer word answered, and failed probes are repeated every 100 ms for up to 40 s.
    const long long deadline = testNowMs() + 40000;
    while (testNowMs() < deadline) {
        Desk probe;
        probe.fd = connectTo(port);
        Message reply;
        if (probe.fd >= 0 && probe.request(&reply, MESSAGE_CUSTOMER_TYPE, "S", LinkConstants::CustomerWord)) {
            ::close(probe.fd);
            return true;
        }
        if (probe.fd >= 0)
            ::close(probe.fd);
        ::usleep(100 * 1000);
    }
    return false;
}

void fileCommands()
{
    TestUnit unit;
    if (!unit.start()) {
        std::printf("file commands: no bus daemon\n");
        return;
    }
    unit.enterEnvironment();
    const QString root = unit.root();
    QDir().mkpath(root + QStringLiteral("/root/data"));
    QDir().mkpath(root + QStringLiteral("/sys/fsl_otp"));
    writeFile(root + QStringLiteral("/sys/fsl_otp/HW_OCOTP_CUST1"), "0x00000064\n");
    SystemActions::installStandIns(root);
    const int port = unit.linkPort();
    TestProcess scada;
    if (!startScada(unit, scada, port)) {
        std::printf("file commands: the unit did not start\n");
        return;
    }
    QString path;
    // Looks up to 100 times with 100 ms between, about 10 s, because the file may appear some time
    // after the unit begins to answer.
    for (int i = 0; i < 100 && path.isEmpty(); ++i) {
        path = findFile(root + QStringLiteral("/root/data"), QStringLiteral("systemData.gdf"));
        ::usleep(100 * 1000);
    }
    // scada is stopped before the file is enlarged, so that the two do not write to it at the same
    // time.
    scada.signal(SIGTERM);
    scada.wait(20000);
    if (path.isEmpty()) {
        std::printf("file commands: no system data file\n");
        return;
    }
    // 20 MB more of bytes after the records; the unit keeps the file as it finds it.
    {
        // The inner scope closes the file, and so flushes it, before scada is started again and
        // opens it.
        QFile file(path);
        file.open(QIODevice::Append);
        std::mt19937 random(11);
        QByteArray block(1 << 20, Qt::Uninitialized);
        for (int i = 0; i < 20; ++i) {
            for (char &c : block)
                c = char(random());
            file.write(block);
        }
    }
    if (!startScada(unit, scada, port)) {
        std::printf("file commands: the unit did not restart\n");
        return;
    }
    Desk desk;
    desk.fd = connectTo(port);
    Message reply;
    desk.request(&reply, MESSAGE_CUSTOMER_TYPE, "S", LinkConstants::CustomerWord);
    desk.request(&reply, 0x2130, "csc", 0, qint16(-1), 0);
    // This length is both the limit of the fetch loop and the range asked of the digest command,
    // so both work on the same bytes.
    const int length = reply.parameterAsInt32(3);

    QElapsedTimer timer;
    timer.start();
    qint64 fetched = 0;
    QCryptographicHash local(QCryptographicHash::Md5);
    while (fetched < length) {
        // The offset is the number of bytes received so far, so a reply shorter than 60,000 bytes
        // is simply continued from its end.
        if (!desk.request(&reply, 0x2131, "cscii", 0, qint16(-1), 0, int(fetched), 60000) ||
            reply.parameterCount() != 6)
            break;
        const QByteArray bytes = reply.parameterAsByteArray(5);
        // An empty block would leave the offset where it is and repeat the request forever, so it
        // ends the loop, and the result line then says INCOMPLETE.
        if (bytes.isEmpty())
            break;
        // Hashing while fetching gives a digest to check 0x2132 against without reading the data
        // again. Its cost is part of the fetch time.
        local.addData(bytes);
        fetched += bytes.size();
    }
    const double fetchSeconds = double(timer.nsecsElapsed()) / 1e9;
    timer.restart();
    desk.request(&reply, 0x2132, "cscii", 0, qint16(-1), 0, 0, length);
    const double hashSeconds = double(timer.nsecsElapsed()) / 1e9;
    const bool same = reply.parameterAsByteArray(5) == local.result();

    // Reads in blocks of 60,000 bytes like the fetch requests, so both split the file alike.
    const double ddSeconds =
        timeCommand(QStringLiteral("dd if='%1' of=/dev/null bs=60000 2>/dev/null").arg(path));
    const double md5Seconds = timeCommand(QStringLiteral("md5sum '%1' >/dev/null").arg(path));
    const double mb = double(length) / 1e6;
    std::printf("0x2131 fetch of %.1f MB: %.1f MB/s (dd %.1f MB/s)%s\n", mb, mb / fetchSeconds,
                mb / ddSeconds, fetched == length ? "" : " INCOMPLETE");
    // Half of md5sum's rate means at most twice its time: if md5sum needs 0.05 s, the command may
    // take 0.10 s.
    std::printf(
        "0x2132 digest of %.1f MB: %.1f MB/s (md5sum %.1f MB/s), digest %s; target at least half: %s\n", mb,
        mb / hashSeconds, mb / md5Seconds, same ? "matches" : "DIFFERS",
        hashSeconds <= 2 * md5Seconds ? "met" : "NOT met");
    ::close(desk.fd);
    scada.signal(SIGTERM);
    scada.wait(20000);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    // At least one second, since fanOut() divides by this number and needs samples to send.
    const int seconds = argc > 1 ? qMax(1, std::atoi(argv[1])) : 10;
    fanOut(seconds);
    fileCommands();
    return 0;
}
