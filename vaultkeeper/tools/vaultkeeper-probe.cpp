// vaultkeeper-probe: plays scada and one desktop connection towards a running vaultkeeper
// on the bus: keepalives, write counts as it drains, single commands, batch downloads.
//
//   vaultkeeper-probe --pid PID [options] send NUMBER FORMAT [VALUE...]
//   vaultkeeper-probe --pid PID [options] batch LISTFILE
//
// send: one desktop command (NUMBER decimal or 0x hex; FORMAT letters "csiSB", "-" for
// none; a "B" value is hex bytes or @FILE); prints the reply, one line per parameter.
// batch: asks for the entries of LISTFILE (one per line) and writes the raw 0x14B0 stream
// to standard output until its end record.
//
// Options: --connection ID (default 1), --download ID (default 1), --timeout MS (default
// 30000, per wait), --count-interval MS (least time between write counts, as scada's 100),
// --cancel-after BYTES (send 0x14B1), --drop-after BYTES (announce 101 for the connection),
// --stall-after BYTES (stop answering with write counts). After a cancel, drop or stall the
// probe waits until no block came for 2 s and exits 3.
#include "LZFDownloadRecord.h"
#include "LinkCommandTable.h"
#include "LinkConstants.h"
#include "Message.h"
#include "PubSubInterface.h"
#include "PubSubMessage.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <unistd.h>

namespace
{

// Reads the steady clock, so setting the system time cannot stretch or cut a wait. The origin is
// arbitrary: only differences between two results mean anything.
long long nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Holds the state the bus callback shares with the two run loops. The callback only filters and
// queues; runSend takes from replies, and runBatch takes from blocks and answers queried. join
// hands this object's address to the bus as the callback context, so a Probe must stay where it is
// from then on.
struct Probe {
    PubSubInterface bus;
    int pid = 0;
    int connection = 1;
    int downloadID = 1;
    int timeoutMs = 30000;
    int countIntervalMs = 0;
    // The three thresholds count received stream bytes. A negative value switches one off, while 0
    // makes it act on the first pass, before a block is needed.
    long long cancelAfter = -1;
    long long dropAfter = -1;
    long long stallAfter = -1;
    long long lastKeepalive = 0;
    // Lies far in the past so that the first write count is due at once: at clock 5000 with an
    // interval of 100, 1005000 ms seem to have gone by.
    long long lastCount = -1000000;
    // Set by a block or a query and cleared by sendCount. Several causes within one interval
    // therefore merge into a single count.
    bool countOwed = false;
    std::deque<Message> replies;   // desktop replies for our connection
    std::deque<QByteArray> blocks; // stream bytes of our download
    bool queried = false;          // an 80 "i" for our connection arrived
    QString writeCountToken;

    // Sorts each bus record by its token name. It is static because the bus takes a plain function
    // with a context pointer, which join sets to the Probe.
    static void callback(void *context, PubSubMessage *record)
    {
        Probe *self = static_cast<Probe *>(context);
        const QString token = self->bus.tokenName(record->tokenID);
        const QByteArray payload(record->data(), record->dataLength());
        if (token == QLatin1String("ConnectionManager.clientMessage")) {
            // The record starts with the connection ID as four bytes in host order, and the
            // message proper follows. Shorter records are dropped before the copy, which would
            // otherwise read past the end.
            if (payload.size() < 4)
                return;
            qint32 id;
            memcpy(&id, payload.constData(), 4);
            if (id != self->connection)
                return;
            Message m;
            if (!m.construct(payload.constData() + 4, int(payload.size() - 4)))
                return;
            // Only the "iB" form is a stream block. The same command in another format goes on to
            // the replies, so a send of that command can still print it.
            if (m.command() == MESSAGE_LZF_DOWNLOAD && qstrcmp(m.formatString(), "iB") == 0) {
                if (m.parameterAsInt32(0) != self->downloadID)
                    return;
                int length = 0;
                const char *bytes = m.parameterAsBLOB(1, &length);
                // QByteArray makes its own copy here, so the queued block does not depend on the
                // message, which ends with this call.
                self->blocks.push_back(QByteArray(bytes, length));
                return;
            }
            self->replies.push_back(m);
        } else if (token == QLatin1String("ConnectionManager.to")) {
            Message m;
            // Only notes the query. runBatch answers it from its loop, where the stall and
            // interval rules apply.
            if (m.construct(payload) && m.command() == LinkConstants::LinkWriteCount &&
                m.parameterAsInt32(0) == self->connection)
                self->queried = true;
        }
    }

    // Must run after the options are parsed, because the process ID and the connection are built
    // into the token names, and before either run function, which use the bus and writeCountToken.
    bool join()
    {
        if (!bus.initialize(QStringLiteral("vaultkeeper-probe"), &Probe::callback, this, 4 << 20, 0, 0))
            return false;
        bus.addWantedToken(QStringLiteral("ConnectionManager.clientMessage"));
        bus.addWantedToken(QStringLiteral("ConnectionManager.to"));
        bus.addWantedToken(QStringLiteral("Message.ExtProc.from.%1").arg(pid));
        writeCountToken = QStringLiteral("ConnectionManager.writeCount.%1").arg(connection);
        // Forced, because lastKeepalive is still 0 and the clock's origin is arbitrary, so the age
        // test alone could not promise a first keepalive.
        keepalive(true);
        return true;
    }

    // Sends at most one keepalive every 3 s unless forced: after one at 10000, a call at 12999
    // does nothing and one at 13000 sends. It has no timer of its own and relies on poll being
    // called often.
    void keepalive(bool force)
    {
        const long long now = nowMs();
        if (!force && now - lastKeepalive < 3000)
            return;
        lastKeepalive = now;
        Message m;
        if (m.construct(0, "i", qint32(getpid())))
            bus.sendTokenMessage(QStringLiteral("Message.ExtProc.to.%1").arg(pid), m);
    }

    // Stamps lastCount and clears countOwed, the two values runBatch uses to space the counts.
    void sendCount(qint32 pending)
    {
        Message m;
        if (m.construct(LinkConstants::LinkWriteCount, "ii", qint32(connection), pending))
            bus.sendTokenMessage(writeCountToken, m);
        lastCount = nowMs();
        countOwed = false;
    }

    // Puts the connection ID before the message as four host-order bytes, the same layout that
    // callback takes apart for the opposite direction.
    void sendDesktop(const Message &message)
    {
        QByteArray record(4, 0);
        const qint32 id = connection;
        memcpy(record.data(), &id, 4);
        record.append(message.buffer(), message.length());
        bus.sendToken(QStringLiteral("Message.storage"), record.constData(), int(record.size()));
    }

    // Both run loops must wait through this method, since nothing else repeats the keepalive after
    // join.
    void poll(int microseconds)
    {
        keepalive(false);
        bus.readWaitingMessages(microseconds);
    }
};

// Base 0 lets strtoll choose by prefix: "0x10" gives 16, "16" gives 16, and a leading zero means
// octal, so "010" gives 8. Empty text and trailing characters such as "12x" return false, yet
// *value has been written by then.
bool parseNumber(const char *text, long long *value)
{
    char *end = nullptr;
    *value = strtoll(text, &end, 0);
    return end && *end == 0 && end != text;
}

// An unreadable file gives an empty value, just as empty text does. In the hex form Qt skips
// characters that are not hex digits, so "0a 0b" and "0a0b" give the same two bytes.
QByteArray parseBlob(const QString &text)
{
    if (text.startsWith(QLatin1Char('@'))) {
        QFile file(text.mid(1));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    return QByteArray::fromHex(text.toLatin1());
}

void printReply(const Message &m)
{
    printf("command 0x%04X format \"%s\"\n", m.command(), m.formatString());
    for (int i = 0; i < m.parameterCount(); ++i) {
        switch (m.parameterType(i)) {
        case Message::TypeString:
            printf("%d S %s\n", i, m.parameterAsString(i));
            break;
        case Message::TypeBlob: {
            int length = 0;
            const char *bytes = m.parameterAsBLOB(i, &length);
            // The temporary array lives until printf returns, which keeps its constData pointer
            // valid for the call.
            printf("%d B %s\n", i, QByteArray(bytes, length).toHex().constData());
            break;
        }
        case Message::TypeFloat:
            printf("%d f %g\n", i, double(m.parameterAsFloat(i)));
            break;
        // Every type without a case of its own is printed as a 32-bit integer, whatever its width
        // in the message.
        default:
            printf("%d i %d\n", i, m.parameterAsInt32(i));
            break;
        }
    }
}

int usage()
{
    fprintf(stderr, "usage: vaultkeeper-probe --pid PID [--connection ID] [--download ID] [--timeout MS]\n"
                    "         [--count-interval MS] [--cancel-after N] [--drop-after N] [--stall-after N]\n"
                    "         send NUMBER FORMAT [VALUE...] | batch LISTFILE\n");
    return 2;
}

// argc and argv begin after the word "send". Returns 0 once a matching reply is printed, 1 when
// none came in time and 2 for arguments that make no message.
int runSend(Probe &probe, int argc, char **argv)
{
    if (argc < 2)
        return usage();
    long long number = 0;
    if (!parseNumber(argv[0], &number))
        return usage();
    const QByteArray format = strcmp(argv[1], "-") == 0 ? QByteArray() : QByteArray(argv[1]);
    // Each format letter takes exactly one value: "iS" needs argc to be 4, the number, the format
    // and two values. The loop below relies on this when it indexes argv.
    if (format.size() != argc - 2) {
        fprintf(stderr, "vaultkeeper-probe: format \"%s\" needs %d values\n", format.constData(),
                int(format.size()));
        return 2;
    }
    std::vector<Message::Argument> values;
    // Keeps the bytes of the S and B values alive until the request is built. It gets its full
    // size up front because growing it would move the arrays already passed to Argument::from.
    std::vector<QByteArray> keep(size_t(format.size()) + 1);
    for (int i = 0; i < format.size(); ++i) {
        const char letter = format.at(i);
        if (letter == 'S') {
            keep[size_t(i)] = QByteArray(argv[2 + i]);
            values.push_back(Message::Argument::from(keep[size_t(i)]));
        } else if (letter == 'B') {
            keep[size_t(i)] = parseBlob(QString::fromLocal8Bit(argv[2 + i]));
            values.push_back(Message::Argument::from(keep[size_t(i)]));
        } else {
            long long v = 0;
            if (!parseNumber(argv[2 + i], &v))
                return usage();
            values.push_back(Message::Argument::from(qint32(v)));
        }
    }
    // A spare last element keeps the array from being empty when the format is "-". The count
    // passed below leaves it out, so that case passes 0 arguments.
    values.push_back(Message::Argument());
    Message request;
    if (!request.constructFromArguments(int(number), format.constData(), values.data(),
                                        int(values.size() - 1))) {
        fprintf(stderr, "vaultkeeper-probe: cannot build the message: %s\n", request.errorString());
        return 2;
    }
    probe.sendDesktop(request);
    // One deadline covers the whole wait, so unrelated replies do not extend it.
    const long long deadline = nowMs() + probe.timeoutMs;
    while (nowMs() < deadline) {
        probe.poll(100000);
        while (!probe.replies.empty()) {
            const Message m = probe.replies.front();
            probe.replies.pop_front();
            // A listing request is also answered by the command that says the listing is ready.
            // Replies that match neither are taken from the queue and discarded.
            if (m.command() == int(number) ||
                (number == MESSAGE_FILE_LISTING_GENERATE && m.command() == MESSAGE_FILE_LISTING_READY)) {
                printReply(m);
                return 0;
            }
        }
    }
    fprintf(stderr, "vaultkeeper-probe: no reply within %d ms\n", probe.timeoutMs);
    return 1;
}

// Each pass polls, drains the blocks, applies the interruptions, sends an owed count and then
// checks the silence. Returns 0 at the end record, 1 on a failed write or a timeout, 2 when the
// request cannot be made and 3 after an interruption.
int runBatch(Probe &probe, const char *listFile)
{
    QFile file(QString::fromLocal8Bit(listFile));
    if (!file.open(QIODevice::ReadOnly)) {
        fprintf(stderr, "vaultkeeper-probe: cannot read %s\n", listFile);
        return 2;
    }
    QByteArray list = file.readAll();
    // A final line feed ends the last line and does not start another entry. lzfstream-unpack
    // drops it in the same way, so both number the lines alike.
    if (list.endsWith('\n'))
        list.chop(1);
    probe.bus.addWantedToken(probe.writeCountToken);
    Message request;
    if (!request.construct(MESSAGE_LZF_DOWNLOAD, "iS", qint32(probe.downloadID), list)) {
        fprintf(stderr, "vaultkeeper-probe: list too long for one message\n");
        return 2;
    }
    probe.sendDesktop(request);
    LZFDownloadStreamReader reader;
    long long received = 0;
    bool interrupted = false;
    // Starting from now makes the timeout cover the wait for the first block too.
    long long lastBlock = nowMs();
    for (;;) {
        probe.poll(1000);
        const long long now = nowMs();
        // Worked out before the drain to decide about the query, and again after it because new
        // blocks may have crossed the threshold. During a stall the query stays unanswered.
        bool stalled = probe.stallAfter >= 0 && received >= probe.stallAfter;
        if (probe.queried && !stalled) {
            probe.queried = false;
            probe.countOwed = true;
        }
        while (!probe.blocks.empty()) {
            const QByteArray bytes = probe.blocks.front();
            probe.blocks.pop_front();
            lastBlock = now;
            if (fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout) != size_t(bytes.size()))
                return 1;
            received += bytes.size();
            reader.feed(bytes);
            LZFDownloadRecord record;
            // The records themselves are not needed, since the raw bytes were written above. They
            // are consumed only so that the reader can get to the end record.
            while (reader.next(&record)) {
            }
            probe.countOwed = true;
        }
        fflush(stdout);
        // Tested before the interruptions: a stream that ends in the same pass that reaches a
        // threshold still returns 0.
        if (reader.ended())
            return 0;
        stalled = probe.stallAfter >= 0 && received >= probe.stallAfter;
        // Thresholds are checked between passes, not inside a block: with 100000 and blocks of
        // 60000 bytes, the cancel goes out at 120000 or later. Setting interrupted keeps it to one
        // message and also rules out the drop below.
        if (!interrupted && probe.cancelAfter >= 0 && received >= probe.cancelAfter) {
            Message cancel;
            cancel.construct(MESSAGE_LZF_DOWNLOAD_CANCEL, "i", qint32(probe.downloadID));
            probe.sendDesktop(cancel);
            interrupted = true;
        }
        if (!interrupted && probe.dropAfter >= 0 && received >= probe.dropAfter) {
            Message dropped;
            dropped.construct(101, "i", qint32(probe.connection));
            probe.bus.sendTokenMessage(QStringLiteral("ConnectionManager.status"), dropped);
            interrupted = true;
        }
        // A stall sends nothing. Marking it as an interruption is what leads it to exit code 3.
        if (stalled)
            interrupted = true;
        // With an interval of 100, a block 20 ms after the last count leaves countOwed set, and a
        // later pass sends one count for everything up to then.
        if (probe.countOwed && !stalled && !interrupted && now - probe.lastCount >= probe.countIntervalMs)
            probe.sendCount(0); // everything received so far is written
        // Blocks already on their way move lastBlock on, so the 2 s start anew with each. This
        // test precedes the timeout, so 3 wins when both are due; a timeout under 2000 ms can
        // still come first and return 1.
        if (interrupted && now - lastBlock > 2000)
            return 3;
        if (now - lastBlock > probe.timeoutMs) {
            fprintf(stderr, "vaultkeeper-probe: no block within %d ms\n", probe.timeoutMs);
            return 1;
        }
    }
}

} // namespace

// Options come in pairs of name and numeric value and must precede the verb, as the loop stops at
// the first argument without "--".
int main(int argc, char **argv)
{
    Probe probe;
    int i = 1;
    for (; i < argc && strncmp(argv[i], "--", 2) == 0; i += 2) {
        if (i + 1 >= argc)
            return usage();
        long long v = 0;
        if (!parseNumber(argv[i + 1], &v))
            return usage();
        const char *option = argv[i];
        if (!strcmp(option, "--pid"))
            probe.pid = int(v);
        else if (!strcmp(option, "--connection"))
            probe.connection = int(v);
        else if (!strcmp(option, "--download"))
            probe.downloadID = int(v);
        else if (!strcmp(option, "--timeout"))
            probe.timeoutMs = int(v);
        else if (!strcmp(option, "--count-interval"))
            probe.countIntervalMs = int(v);
        else if (!strcmp(option, "--cancel-after"))
            probe.cancelAfter = v;
        else if (!strcmp(option, "--drop-after"))
            probe.dropAfter = v;
        else if (!strcmp(option, "--stall-after"))
            probe.stallAfter = v;
        else
            return usage();
    }
    if (probe.pid <= 0 || i >= argc)
        return usage();
    if (!probe.join()) {
        fprintf(stderr, "vaultkeeper-probe: cannot join the bus\n");
        return 1;
    }
    // Passes on only what follows the verb: for "--pid 7 send 20 i 5", argc is 7 and i is 3, so
    // runSend gets the three arguments "20", "i" and "5".
    if (!strcmp(argv[i], "send"))
        return runSend(probe, argc - i - 1, argv + i + 1);
    if (!strcmp(argv[i], "batch") && i + 1 < argc)
        return runBatch(probe, argv[i + 1]);
    return usage();
}
