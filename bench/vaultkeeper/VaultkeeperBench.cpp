// Batch download rate: .gdf files through vaultkeeper, the bus and a link stand-in that
// writes every block to a loopback TCP socket and reports the socket's unsent bytes as the
// write count, against a raw TCP copy of the same files. Also the rate with write counts
// at most every 100 ms (scada's limit) and the ceiling that limit implies, and
// vaultkeeper's peak memory for a 10 MB and a large file.
//
// usage: vaultkeeper_bench [TOTAL_MB]   (default 128, about a minute; 1024 and more by option)
#include "LZFDownloadRecord.h"
#include "UnitTestSupport.h"

#include "LinkCommandTable.h"
#include "LinkConstants.h"
#include "Message.h"
#include "PubSubInterface.h"
#include "PubSubMessage.h"

#include <QDir>
#include <QFile>

#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace
{

// A loopback sink that reads and drops everything; counts bytes.
struct Sink {
    int listener = -1;
    int port = 0;
    // The thread started by start() adds to this counter. rawCopy reads it after finish() has
    // joined that thread, so the total is complete by then.
    std::atomic<long long> bytes{0};
    std::thread thread;
    // The zeroed address leaves the port at 0, so the kernel picks a free one and getsockname
    // reads it back for connectTo. Two runs on one machine therefore cannot collide on a fixed
    // port. Call this before connectTo, and finish() only when it returned true.
    bool start()
    {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (bind(listener, reinterpret_cast<sockaddr *>(&a), n) != 0 || listen(listener, 1) != 0 ||
            getsockname(listener, reinterpret_cast<sockaddr *>(&a), &n) != 0)
            return false;
        port = ntohs(a.sin_port);
        // The thread holds a pointer to this object, so the Sink must stay in place until finish()
        // has joined it. It serves one connection and ends when read returns 0 at the end of the
        // stream or a negative value on an error.
        thread = std::thread([this] {
            const int fd = accept(listener, nullptr, nullptr);
            std::vector<char> buffer(1 << 20);
            for (;;) {
                const ssize_t r = read(fd, buffer.data(), buffer.size());
                if (r <= 0)
                    break;
                bytes += r;
            }
            close(fd);
        });
        return true;
    }
    int connectTo() const
    {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(quint16(port));
        return ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 ? fd : -1;
    }
    // The order matters. Shutting down the write side lets the reader drain what is queued and
    // then see the end of the stream; the join waits for that, and the listener is closed once the
    // thread no longer uses it. Without the shutdown or close the join would wait for ever.
    void finish(int fd)
    {
        shutdown(fd, SHUT_WR);
        close(fd);
        thread.join();
        close(listener);
    }
};

// write may take just part of the data, so the loop moves on by what was taken until nothing is
// left. A size of 0 succeeds at once, and the first failed or empty write ends it with false.
bool writeAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t w = write(fd, data, size);
        if (w <= 0)
            return false;
        data += w;
        size -= size_t(w);
    }
    return true;
}

// Day-file-like bytes: time records and calculated records with slowly moving values.
void makeFile(const QString &path, long long size, quint32 seed)
{
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    // One block of at least 1 MiB is built and then written repeatedly, which keeps the cost of
    // making large files low. With 15 bytes a record it ends at 69,906 records, or 1,048,590
    // bytes.
    QByteArray chunk;
    // Unsigned arithmetic wraps by definition, so the same seed gives the same file on each run.
    // Seed 0 starts at 1.
    quint32 x = seed * 2654435761u + 1;
    float pressure = 1000.0f;
    while (chunk.size() < (1 << 20)) {
        x = x * 1103515245u + 12345u;
        // The top byte of x lies in 0..255, so a step lies between -0.128 and +0.127 and
        // neighbouring records differ little, which leaves the data compressible as slowly
        // changing readings are.
        pressure += float(int(x >> 24) - 128) / 1000.0f;
        // Three fixed bytes, four bytes of the float, four of x, and four that stay zero from the
        // initialiser. memcpy is used because the offsets are not aligned for a float or an
        // integer.
        char record[15] = {2, 1, 5};
        memcpy(record + 3, &pressure, 4);
        memcpy(record + 7, &x, 4);
        chunk.append(record, 15);
    }
    // qMin cuts the last write so the file gets exactly the wanted size. For 8,388,608 bytes that
    // is seven whole blocks and a last one of 1,048,478 bytes.
    for (long long written = 0; written < size; written += chunk.size())
        f.write(chunk.constData(), qMin<long long>(chunk.size(), size - written));
}

double seconds(long long startMs)
{
    return double(testNowMs() - startMs) / 1000.0;
}

double rawCopy(const QStringList &files, long long *bytes)
{
    Sink sink;
    if (!sink.start())
        return 0;
    const int fd = sink.connectTo();
    std::vector<char> buffer(65536);
    // The clock starts once the connection stands, so making the socket and the thread is not part
    // of the measured time.
    const long long start = testNowMs();
    for (const QString &path : files) {
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        for (;;) {
            const qint64 n = f.read(buffer.data(), qint64(buffer.size()));
            if (n <= 0)
                break;
            writeAll(fd, buffer.data(), size_t(n));
        }
    }
    // finish() comes before the time is taken: it returns after the sink has read the last byte,
    // so data still waiting in socket buffers counts as time and not as free speed.
    sink.finish(fd);
    *bytes = sink.bytes;
    return seconds(start);
}

struct Link {
    PubSubInterface bus;
    std::deque<QByteArray> blocks;
    bool queried = false;
    bool answered = false; // vaultkeeper answered a keepalive: it is on the bus
    // Runs from within bus reads, with the Link passed as context. It just queues blocks and sets
    // flags; the loops in download() act on them afterwards.
    static void callback(void *context, PubSubMessage *record)
    {
        Link *self = static_cast<Link *>(context);
        const QString token = self->bus.tokenName(record->tokenID);
        // Four bytes precede the message in such a record, hence the offset below and the demand
        // for more than 4 bytes. download() puts the same kind of prefix before its own request.
        if (token == QLatin1String("ConnectionManager.clientMessage") && record->dataLength() > 4) {
            Message m;
            if (m.construct(record->data() + 4, record->dataLength() - 4) &&
                m.command() == MESSAGE_LZF_DOWNLOAD) {
                int length = 0;
                const char *bytes = m.parameterAsBLOB(1, &length);
                // This QByteArray constructor copies the bytes, so the queued block stays valid
                // after the message and the bus record are gone.
                self->blocks.push_back(QByteArray(bytes, length));
            }
        } else if (token == QLatin1String("ConnectionManager.to")) {
            self->queried = true;
        } else if (token.startsWith(QLatin1String("Message.ExtProc.from."))) {
            self->answered = true;
        }
    }
};

// One download through vaultkeeper; the seconds it took (0 on failure) and its peak memory.
double download(const TestUnit &unit, const QStringList &entries, int countIntervalMs, long long *streamBytes,
                long long *peakKiB)
{
    TestProcess keeper;
    if (!keeper.start(unitBinDir() + QStringLiteral("/vaultkeeper"), {}, unit.environment(), -1,
                      TestProcess::Capture::Nothing))
        return 0;
    Link link;
    if (!link.bus.initialize(QStringLiteral("linkstandin"), &Link::callback, &link, 4 << 20, 0, 0))
        return 0;
    link.bus.addWantedToken(QStringLiteral("ConnectionManager.clientMessage"));
    link.bus.addWantedToken(QStringLiteral("ConnectionManager.to"));
    // The keepalive tokens carry the process id, so they can be formed only after the process has
    // been started.
    const QString keepaliveToken = QStringLiteral("Message.ExtProc.to.%1").arg(keeper.pid());
    Message keepalive;
    keepalive.construct(0, "i", qint32(getpid()));
    // Wait until vaultkeeper listens: its keepalive answer.
    link.bus.addWantedToken(QStringLiteral("Message.ExtProc.from.%1").arg(keeper.pid()));
    Sink sink;
    sink.start();
    const int fd = sink.connectTo();
    Message request;
    request.construct(MESSAGE_LZF_DOWNLOAD, "iS", 1, entries.join(QLatin1Char('\n')).toLatin1());
    // The record is a four-byte prefix, 1 followed by three zeros, and then the message bytes. The
    // paths travel as one string with a newline between them.
    QByteArray record(4, 0);
    record[0] = 1;
    record.append(request.buffer(), request.length());
    // The keepalive is sent again on each pass because one sent before vaultkeeper is on the bus
    // would get no answer. The wait ends with the first answer or after 10 seconds, and the
    // request goes out after it.
    for (long long asked = testNowMs(); !link.answered && testNowMs() - asked < 10000;) {
        link.bus.sendTokenMessage(keepaliveToken, keepalive);
        link.bus.readWaitingMessages(100000);
    }
    link.bus.sendToken(QStringLiteral("Message.storage"), record.constData(), int(record.size()));
    LZFDownloadStreamReader reader;
    const long long start = testNowMs();
    long long lastKeepalive = start, lastCount = 0;
    // True while a write count is due. It stays set until the interval has passed, so several
    // blocks arriving meanwhile are covered by one count instead of one each.
    bool owed = false;
    // An hour without the end of the stream breaks the loop, and the result is then 0.
    while (!reader.ended() && testNowMs() - start < 3600 * 1000) {
        link.bus.readWaitingMessages(1000);
        while (!link.blocks.empty()) {
            const QByteArray bytes = link.blocks.front();
            link.blocks.pop_front();
            // The block goes to the socket before the queue is measured below, so the reported
            // count includes it. A full socket buffer holds this call up, which makes the link's
            // speed felt here.
            writeAll(fd, bytes.constData(), size_t(bytes.size()));
            *streamBytes += bytes.size();
            reader.feed(bytes);
            LZFDownloadRecord r;
            // The decoded records are dropped; what the function needs from the reader afterwards
            // is whether the stream has ended.
            while (reader.next(&r)) {
            }
            owed = true;
        }
        // A query on the bus also makes a count due, even when no block has arrived since the last
        // one.
        owed = owed || link.queried;
        link.queried = false;
        const long long now = testNowMs();
        // An interval of 0 lets a due count out on each pass; 100 allows at most about ten a
        // second, however many blocks came in.
        if (owed && now - lastCount >= countIntervalMs) {
            int unsent = 0;
            // On Linux this gives the bytes still in the TCP send queue, including sent ones that
            // the other side has not yet acknowledged.
            ioctl(fd, SIOCOUTQ, &unsent);
            Message count;
            count.construct(LinkConstants::LinkWriteCount, "ii", 1, qint32(unsent));
            link.bus.sendTokenMessage(QStringLiteral("ConnectionManager.writeCount.1"), count);
            lastCount = now;
            owed = false;
        }
        if (now - lastKeepalive > 2000) {
            link.bus.sendTokenMessage(keepaliveToken, keepalive);
            lastKeepalive = now;
        }
    }
    // The time is fixed before the status file is read and the process is stopped, so neither adds
    // to it.
    const double took = reader.ended() ? seconds(start) : 0;
    // This must be read while the process still runs, since its memory figures are gone once it
    // has ended. VmHWM is the peak resident size: from "VmHWM:  5120 kB" the code takes 5120.
    QFile status(QStringLiteral("/proc/%1/status").arg(keeper.pid()));
    if (status.open(QIODevice::ReadOnly))
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith("VmHWM:"))
                *peakKiB = line.mid(6).trimmed().split(' ').first().toLongLong();
    sink.finish(fd);
    keeper.signal(SIGKILL);
    keeper.wait(5000);
    return took;
}

} // namespace

int main(int argc, char **argv)
{
    // atoll gives 0 for text that is not a number, and qMax raises that and negative values to 1
    // MB.
    const long long totalMB = argc > 1 ? qMax(1LL, atoll(argv[1])) : 128;
    TestUnit unit;
    if (!unit.start()) {
        fprintf(stderr, "cannot start the bus\n");
        return 1;
    }
    unit.enterEnvironment();
    const QString folder = unit.root() + QStringLiteral("/root/data/job/bench");
    QDir().mkpath(folder);
    QStringList files, entries;
    const int count = 16;
    for (int i = 0; i < count; ++i) {
        const QString name = QStringLiteral("day%1.gdf").arg(i);
        // 1 MiB divides evenly by 16, so the files add up to exactly the requested total: 128 MB
        // gives 16 files of 8 MiB.
        makeFile(folder + QLatin1Char('/') + name, totalMB * 1024 * 1024 / count, quint32(i));
        files << folder + QLatin1Char('/') + name;
        // The request names files as seen from the unit's own root, while makeFile and rawCopy use
        // the real path below unit.root().
        entries << QStringLiteral("/root/data/job/bench/") + name;
    }
    const double fileMB = double(totalMB);
    long long rawBytes = 0;
    const double rawSeconds = rawCopy(files, &rawBytes);
    printf("raw TCP copy          : %8.1f MB/s (%lld bytes in %.2f s)\n", fileMB / rawSeconds, rawBytes,
           rawSeconds);

    long long stream = 0, peak = 0;
    const double vkSeconds = download(unit, entries, 0, &stream, &peak);
    printf("vaultkeeper batch     : %8.1f MB/s of files (%lld stream bytes in %.2f s), %.2fx the raw copy\n",
           fileMB / vkSeconds, stream, vkSeconds, (fileMB / vkSeconds) / (fileMB / rawSeconds));
    printf("peak memory, %lld MB   : %lld KiB\n", totalMB, peak);

    // Under scada's limit: one count per 100 ms lets at most 90,112 + 8,150 bytes out per count.
    const QString small = QStringLiteral("/root/data/job/bench/small.gdf");
    makeFile(unit.root() + small, 10 * 1024 * 1024, 99);
    long long smallStream = 0, smallPeak = 0;
    // download() starts a fresh vaultkeeper, so this peak belongs to the 10 MB file alone and not
    // to the batch before it.
    const double limited = download(unit, {small}, 100, &smallStream, &smallPeak);
    // The ceiling is ten counts a second times 98,262 bytes, or 982,620 bytes a second, which
    // prints as 0.94 MB/s.
    printf("with counts every 100 ms: %6.2f MB/s of stream (%lld bytes in %.2f s); ceiling %.2f MB/s\n",
           double(smallStream) / 1048576.0 / limited, smallStream, limited,
           (90112.0 + 8150.0) * 10 / 1048576.0);
    printf("peak memory, 10 MB    : %lld KiB\n", smallPeak);
    return 0;
}
