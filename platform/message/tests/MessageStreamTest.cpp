// Tests of frame cutting: any slicing, resynchronisation after damage, bounded buffers,
// and two streams talking over a real TCP connection.
#include "MessageStream.h"
#include "FrameBytes.h"
#include "Message.h"
#include "MessageFrameReader.h"

#include <gtest/gtest.h>

#include <QtCore/QBuffer>
#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QPointer>
#include <QtNetwork/QHostAddress>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>

#include <random>
#include <vector>

using namespace framebytes;

namespace
{

// Builds frames with Message, feeds them to a MessageFrameReader or a MessageStream in various
// slicings, and compares what comes out with what went in. Reader tests call next() themselves and
// look at each result; stream tests listen to the signals, mostly through a Collector. Damage is
// made by altering finished frames or by sealing bad bodies with good check bytes. The last tests
// cover the output queue, with a device that takes little at a time, and a request and reply
// exchange over TCP.
QByteArray frameOf(int command, int value, const QByteArray &text)
{
    Message m;
    EXPECT_TRUE(m.construct(command, "iSB", value, text.constData(), text));
    return m.frame();
}

// A stream of frames with the commands 1..count and varied sizes.
QByteArray goodFrames(int count, std::vector<int> *commands = nullptr)
{
    QByteArray all;
    for (int i = 1; i <= count; ++i) {
        // Text lengths run from 0 to 96 and start over at i = 97, so frames with empty text are
        // covered too.
        all += frameOf(i, i * 3, QByteArray(i % 97, char('a' + i % 26)));
        if (commands)
            commands->push_back(i);
    }
    return all;
}

// Records what a stream delivers; gives every record back as the desktop does.
struct Collector {
    std::vector<int> commands;
    std::vector<int> values;
    QStringList errors;

    // The connections capture this collector and the stream by reference, so both must still exist
    // whenever the stream emits.
    void attach(MessageStream &stream)
    {
        QObject::connect(&stream, &MessageStream::newMessage, [this, &stream](Message *m) {
            commands.push_back(m->command());
            values.push_back(m->parameterAsInt32(0));
            // Given back last, because the stream clears a returned record and may fill it with
            // the next frame.
            stream.addFreeMessage(m);
        });
        QObject::connect(&stream, &MessageStream::streamError,
                         [this](const QString &text) { errors << text; });
    }
};

} // namespace

TEST(MessageStream, FramesFedByteByByteComeOutWhole)
{
    std::vector<int> expected;
    const QByteArray bytes = goodFrames(40, &expected);
    MessageStream stream;
    Collector got;
    got.attach(stream);
    // A frame can only come out on the call that brings its last byte, so this crosses every
    // possible split point.
    for (char c : bytes)
        stream.addInputBytes(&c, 1);
    EXPECT_EQ(got.commands, expected);
    EXPECT_TRUE(got.errors.isEmpty());
    // Nothing may be left over once the last frame has been taken.
    EXPECT_EQ(stream.bufferedInputBytes(), 0);
}

TEST(MessageStream, RandomSlicingsDeliverTheSameMessages)
{
    // Damaged frames mixed in: each costs exactly its own frame, the good ones all arrive.
    QByteArray bytes;
    std::vector<int> expected;
    int damaged = 0;
    for (int i = 1; i <= 200; ++i) {
        QByteArray f = frameOf(i, i, QByteArray(i * 7 % 300, 'x'));
        // Hits i = 17, 34 and so on up to 187: 11 damaged frames, which leaves 189 to arrive.
        if (i % 17 == 0) {
            // Only the last byte changes, so the declared length stays right and the reader can
            // drop exactly this frame.
            f[f.size() - 1] = char(f[f.size() - 1] ^ 0x20); // wrong complement
            ++damaged;
        } else {
            expected.push_back(i);
        }
        bytes += f;
    }
    for (unsigned seed : {1u, 2u, 3u, 42u, 1234u}) {
        // Fixed seeds make a failing slicing repeatable.
        std::mt19937 random(seed);
        MessageStream stream;
        Collector got;
        got.attach(stream);
        for (int at = 0; at < bytes.size();) {
            // Slices run from 1 to 700 bytes, so one may end inside a frame or span several.
            const int n = std::min<int>(int(bytes.size()) - at, int(random() % 700) + 1);
            stream.addInputBytes(bytes.constData() + at, n);
            at += n;
        }
        EXPECT_EQ(got.commands, expected) << "seed " << seed;
        EXPECT_EQ(got.errors.size(), damaged) << "seed " << seed;
        EXPECT_EQ(stream.bufferedInputBytes(), 0);
    }
}

// Damage at the front of the input, then a good frame: the stream reports the damage and
// finds the good frame.
struct DamageCase {
    const char *name;
    QByteArray damage;
    MessageFrameReader::Status status;
    int dropped; // by the first report
};

class MessageFrameReaderResync : public ::testing::TestWithParam<DamageCase>
{
};

// The first result is checked against the table; the loop then goes on until the good frame
// appears, which must leave the buffer empty.
TEST_P(MessageFrameReaderResync, ReportsDamageThenFindsTheNextFrame)
{
    const DamageCase &c = GetParam();
    const QByteArray next = frameOf(99, 5, "next");
    MessageFrameReader reader;
    reader.append(c.damage.constData(), int(c.damage.size()));
    reader.append(next.constData(), int(next.size()));
    Message m;
    const MessageFrameReader::Result first = reader.next(m);
    EXPECT_EQ(first.status, c.status);
    EXPECT_EQ(first.dropped, c.dropped);
    // A fragment that waits for bytes that never come is drained by its owner's stale
    // rule, one byte at a time.
    int guard = 0;
    MessageFrameReader::Result r = first;
    while (r.status != MessageFrameReader::Frame && ++guard < 100) {
        // Damage was already removed by next(), so only a wait needs a byte dropped by hand. In
        // the length_five case, once the 5 is gone the bytes 00 and 'z' declare 0x7A00 = 31232
        // bytes, which would never arrive.
        if (r.status == MessageFrameReader::NeedMore)
            reader.dropOldestByte();
        r = reader.next(m);
    }
    ASSERT_EQ(r.status, MessageFrameReader::Frame);
    EXPECT_EQ(m.command(), 99);
    EXPECT_EQ(reader.bufferedBytes(), 0);
}

QByteArray badChecksumFrame()
{
    QByteArray f = frameOf(1, 1, "bad");
    // Raises the sum byte by one and leaves the length alone, so the whole frame is what gets
    // dropped.
    f[f.size() - 2] = char(f[f.size() - 2] + 1);
    return f;
}

// Sealing adds 4 bytes to a body, which gives the expected drops: command 4, letter 1, terminator
// 1 and 4 more make 10 for "q", and two stray parameter bytes make 12 for "i". The explicit size
// on the length_five literal keeps its zero byte from ending the data. The case names become part
// of the test names, so they may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, MessageFrameReaderResync,
    ::testing::Values(
        DamageCase{"bad_checksum", badChecksumFrame(), MessageFrameReader::BadChecksum,
                   int(badChecksumFrame().size())},
        DamageCase{"length_zero", QByteArray(3, '\0'), MessageFrameReader::BadLength, 1},
        DamageCase{"length_five", QByteArray("\x05\x00zzz", 5), MessageFrameReader::BadLength, 1},
        DamageCase{"unknown_letter_good_checksum", seal(head(2, "q")), MessageFrameReader::BadMessage, 10},
        DamageCase{"truncated_parameter_good_checksum", seal(head(2, "i") + QByteArray(2, 'x')),
                   MessageFrameReader::BadMessage, 12}),
    [](const ::testing::TestParamInfo<DamageCase> &info) { return std::string(info.param.name); });

TEST(MessageFrameReader, ReportsTheCheckBytesOfABadFrame)
{
    QByteArray f = frameOf(1, 1, "x");
    // Saved before it is overwritten, as the value the reader should report as due.
    const quint8 sum = quint8(f[f.size() - 2]);
    // 0x12 and 0x34 are not complements of each other, so this pair is wrong whatever the frame
    // sums to.
    f[f.size() - 2] = char(0x12);
    f[f.size() - 1] = char(0x34);
    MessageFrameReader reader;
    reader.append(f.constData(), int(f.size()));
    Message m;
    const MessageFrameReader::Result r = reader.next(m);
    ASSERT_EQ(r.status, MessageFrameReader::BadChecksum);
    EXPECT_EQ(r.expectedCheck, sum);
    EXPECT_EQ(r.expectedComplement, quint8(~sum));
    EXPECT_EQ(r.receivedCheck, 0x12);
    EXPECT_EQ(r.receivedComplement, 0x34);
    EXPECT_EQ(r.declaredLength, f.size());
}

TEST(MessageFrameReader, WaitsForTheRestOfADeclaredFrame)
{
    const QByteArray f = frameOf(1, 1, QByteArray(100, 'w'));
    MessageFrameReader reader;
    Message m;
    reader.append(f.constData(), 3);
    EXPECT_EQ(reader.next(m).status, MessageFrameReader::NeedMore); // fewer than 6 bytes
    // Three bytes are already in, so adding size - 4 leaves the frame exactly one byte short.
    reader.append(f.constData() + 3, int(f.size()) - 4);
    const MessageFrameReader::Result waiting = reader.next(m);
    EXPECT_EQ(waiting.status, MessageFrameReader::NeedMore);
    // The declared length is reported even while the reader waits, and waiting removes nothing.
    EXPECT_EQ(waiting.declaredLength, f.size());
    EXPECT_EQ(reader.bufferedBytes(), f.size() - 1);
    reader.append(f.constData() + f.size() - 1, 1);
    EXPECT_EQ(reader.next(m).status, MessageFrameReader::Frame);
}

TEST(MessageFrameReader, CallerTakesFramesOneAtATime)
{
    std::vector<int> expected;
    const QByteArray bytes = goodFrames(11, &expected);
    MessageFrameReader reader;
    reader.append(bytes.constData(), int(bytes.size()));
    Message m;
    // The same Message is refilled each time, so after ten calls it holds frame 10 and the
    // eleventh is still buffered.
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(reader.next(m).status, MessageFrameReader::Frame);
    EXPECT_EQ(m.command(), 10);
    ASSERT_EQ(reader.next(m).status, MessageFrameReader::Frame);
    EXPECT_EQ(m.command(), 11);
    EXPECT_EQ(reader.next(m).status, MessageFrameReader::NeedMore);
}

TEST(MessageFrameReader, StaleFragmentDrainsByteByByte)
{
    MessageFrameReader reader;
    // Declares 0x20 = 32 bytes but supplies 5. The size is passed because the data contains a zero
    // byte.
    reader.append("\x20\x00\x01\x02\x03", 5);
    int drops = 0;
    while (reader.dropOldestByte())
        ++drops;
    EXPECT_EQ(drops, 5);
    EXPECT_EQ(reader.bufferedBytes(), 0);
}

TEST(MessageFrameReader, OverflowDropsTheOldestBytesAndStaysBounded)
{
    // The smallest capacity allowed, so that two chunks of 40000 bytes overflow it.
    MessageFrameReader reader(Message::MaxFrameLength);
    EXPECT_EQ(reader.capacity(), Message::MaxFrameLength);
    const QByteArray chunk(40000, 'o');
    EXPECT_EQ(reader.append(chunk.constData(), int(chunk.size())), 0);
    // The return value is the excess: 80000 bytes offered, less what the buffer can hold.
    EXPECT_EQ(reader.append(chunk.constData(), int(chunk.size())), 80000 - Message::MaxFrameLength);
    EXPECT_EQ(reader.bufferedBytes(), Message::MaxFrameLength);

    // After an overflow of garbage, a good frame is still found once the garbage is
    // stepped over.
    reader.clear();
    // Zeros declare length 0, so each costs a BadLength step of one byte, the slowest way through
    // garbage.
    const QByteArray zeros(40000, '\0');
    const QByteArray f = frameOf(7, 7, "after overflow");
    reader.append(zeros.constData(), int(zeros.size()));
    EXPECT_GT(reader.append(zeros.constData(), 30000) + reader.append(f.constData(), int(f.size())), 0);
    EXPECT_EQ(reader.bufferedBytes(), Message::MaxFrameLength);
    Message m;
    MessageFrameReader::Result r;
    int steps = 0;
    // Each pass removes at least one byte, by next() or by dropOldestByte(), so the step limit is
    // reached only if the reader stops making progress.
    do {
        r = reader.next(m);
        if (r.status == MessageFrameReader::NeedMore)
            reader.dropOldestByte();
    } while (r.status != MessageFrameReader::Frame && ++steps < 200000);
    ASSERT_EQ(r.status, MessageFrameReader::Frame);
    EXPECT_EQ(m.command(), 7);
}

TEST(MessageStream, ALargeChunkIsCutWithoutLosingBytes)
{
    std::vector<int> expected;
    const QByteArray bytes = goodFrames(5000, &expected); // well over the buffer capacity
    // Without this the chunk might fit in one go and the feeding in parts would not be tested.
    ASSERT_GT(bytes.size(), MessageFrameReader::DefaultCapacity);
    MessageStream stream;
    Collector got;
    got.attach(stream);
    int mostBuffered = 0;
    // Connected after the collector, so it runs when the record has already been given back; it
    // therefore ignores the message and only samples the buffer.
    QObject::connect(&stream, &MessageStream::newMessage,
                     [&](Message *) { mostBuffered = std::max(mostBuffered, stream.bufferedInputBytes()); });
    stream.addInputBytes(bytes);
    EXPECT_EQ(got.commands, expected);
    EXPECT_LE(mostBuffered, MessageFrameReader::DefaultCapacity);
    EXPECT_TRUE(got.errors.isEmpty());
}

TEST(MessageStream, RecordsAreReusedOnceGivenBack)
{
    MessageStream stream;
    std::vector<Message *> seen;
    // The addresses are kept for comparison only; the records are no longer the receiver's once
    // returned.
    QObject::connect(&stream, &MessageStream::newMessage, [&](Message *m) {
        seen.push_back(m);
        stream.addFreeMessage(m);
    });
    const QByteArray bytes = goodFrames(3);
    stream.addInputBytes(bytes);
    ASSERT_EQ(seen.size(), 3u);
    // The returned record is the only free one, so the next frame has to be delivered in it.
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(seen[1], seen[2]);

    Message foreign; // not delivered by the stream: ignored, never freed by it
    stream.addFreeMessage(&foreign);
    stream.addFreeMessage(nullptr);
}

TEST(MessageStream, RecordsKeptByTheReceiverStayValid)
{
    MessageStream stream;
    std::vector<Message *> kept;
    // Nothing is given back during delivery, so the stream has to create a new record for each
    // frame instead of overwriting an earlier one.
    QObject::connect(&stream, &MessageStream::newMessage, [&](Message *m) { kept.push_back(m); });
    stream.addInputBytes(goodFrames(3));
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept[0]->command(), 1);
    EXPECT_EQ(kept[2]->command(), 3);
    for (Message *m : kept)
        stream.addFreeMessage(m);
}

TEST(MessageStream, ClearFromAReceiverDropsTheRestOfTheChunk)
{
    MessageStream stream;
    int delivered = 0;
    QObject::connect(&stream, &MessageStream::newMessage, [&](Message *m) {
        ++delivered;
        stream.addFreeMessage(m);
        // Called while the stream is still cutting this chunk, so frames 2 to 5 must not follow.
        stream.clear();
    });
    stream.addInputBytes(goodFrames(5));
    EXPECT_EQ(delivered, 1);
    EXPECT_EQ(stream.bufferedInputBytes(), 0);
    stream.addInputBytes(goodFrames(2));
    // The stream works again after clear(), and the second chunk also stops after its first frame:
    // 1 + 1 = 2.
    EXPECT_EQ(delivered, 2);
}

TEST(MessageStream, AReceiverMayDestroyTheStream)
{
    // The QPointer turns null when the stream is deleted, which the last check relies on.
    QPointer<MessageStream> stream = new MessageStream;
    int delivered = 0;
    QObject::connect(stream.data(), &MessageStream::newMessage, [&](Message *) {
        ++delivered;
        // Frees the delivered record along with the stream, so the record is not given back first.
        delete stream.data();
    });
    stream->addInputBytes(goodFrames(4));
    EXPECT_EQ(delivered, 1);
    EXPECT_TRUE(stream.isNull());
}

TEST(MessageStream, SendFramesAtOnceAndWritesWhatTheDeviceTakes)
{
    MessageStream stream;
    int added = 0;
    QObject::connect(&stream, &MessageStream::outputDataAdded, [&] { ++added; });
    Message m;
    ASSERT_TRUE(m.construct(0x1003, "SS", "2.0", "desk"));
    EXPECT_TRUE(stream.sendMessage(&m));
    // Sending has copied the bytes, so this must not alter what is queued.
    m.construct(2, "i", 5); // the caller may reuse it at once
    EXPECT_TRUE(stream.sendMessage(0x1020));
    EXPECT_FALSE(stream.sendMessage(static_cast<const Message *>(nullptr)));
    EXPECT_FALSE(stream.sendMessage(Message()));
    // The null and the empty message were refused, and a refusal emits no signal.
    EXPECT_EQ(added, 2);

    QByteArray sink;
    QBuffer device(&sink);
    ASSERT_TRUE(device.open(QIODevice::WriteOnly));
    const int pending = stream.pendingOutputBytes();
    EXPECT_EQ(stream.writeOutputData(&device), pending);
    EXPECT_EQ(stream.pendingOutputBytes(), 0);

    // A second stream parses the written bytes, which shows that the frames left whole and in
    // order.
    MessageStream reader;
    Collector got;
    got.attach(reader);
    reader.addInputBytes(sink);
    EXPECT_EQ(got.commands, (std::vector<int>{0x1003, 0x1020}));
}

namespace
{
// A device that takes at most a few bytes per write, like a full socket buffer.
class TrickleDevice : public QIODevice
{
public:
    QByteArray taken;
    // Most bytes accepted by a single write.
    int perWrite = 5;
    // Bytes accepted in total until the test raises it; at zero the device reports 0 written, not
    // an error.
    int budget = 12;

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 length) override
    {
        // With the starting values, successive writes take 5, 5, 2 and then 0 bytes, which ends
        // the stream's write loop.
        const qint64 n = std::min<qint64>({length, perWrite, budget});
        budget -= int(n);
        taken.append(data, n);
        return n;
    }
};
} // namespace

TEST(MessageStream, UnwrittenOutputStaysQueued)
{
    MessageStream stream;
    ASSERT_TRUE(stream.sendMessage(0x1000));
    ASSERT_TRUE(stream.sendMessage(0x1001));
    const int total = stream.pendingOutputBytes();
    TrickleDevice device;
    ASSERT_TRUE(device.open(QIODevice::WriteOnly));
    // An empty message takes 9 bytes (length 2, command 4, terminator 1, check bytes 2), so 12 of
    // 18 stops inside the second frame and the queue must resume in mid-frame.
    EXPECT_EQ(stream.writeOutputData(&device), 12);
    EXPECT_EQ(stream.pendingOutputBytes(), total - 12);
    // Enough for the remaining 6 bytes, which leave as 5 and 1.
    device.budget = 1000;
    EXPECT_EQ(stream.writeOutputData(&device), total - 12);
    MessageStream reader;
    Collector got;
    got.attach(reader);
    reader.addInputBytes(device.taken);
    // Both commands can be read back only if no byte was lost or sent twice around the
    // interruption.
    EXPECT_EQ(got.commands, (std::vector<int>{0x1000, 0x1001}));

    ASSERT_TRUE(stream.sendMessage(0x1002));
    stream.clear();
    EXPECT_EQ(stream.pendingOutputBytes(), 0);
    EXPECT_TRUE(stream.takeOutputData().isEmpty());
}

// Two streams over a loopback TCP connection: requests one way, replies the other.
TEST(MessageStream, TwoStreamsTalkOverTcp)
{
    // The application object keeps references to argc and argv, so both are locals that outlive
    // it.
    int argc = 1;
    char name[] = "message_tests";
    char *argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);

    QTcpServer server;
    // Port 0 lets the system pick a free port, so parallel runs do not collide.
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, server.serverPort());
    ASSERT_TRUE(server.waitForNewConnection(5000));
    // The server owns this socket, so the test does not delete it.
    QTcpSocket *unitSide = server.nextPendingConnection();
    ASSERT_NE(unitSide, nullptr);
    ASSERT_TRUE(client.waitForConnected(5000));

    MessageStream desk, unit;
    // Each queued message is written to the socket at once, from inside sendMessage.
    QObject::connect(&desk, &MessageStream::outputDataAdded, [&] { desk.writeOutputData(&client); });
    QObject::connect(&unit, &MessageStream::outputDataAdded, [&] { unit.writeOutputData(unitSide); });
    QObject::connect(&client, &QTcpSocket::readyRead, [&] { desk.addInputBytes(client.readAll()); });
    QObject::connect(unitSide, &QTcpSocket::readyRead, [&] { unit.addInputBytes(unitSide->readAll()); });

    const int requests = 300;
    QObject::connect(&unit, &MessageStream::newMessage, [&](Message *m) {
        Message reply;
        // The reply echoes both parameters and sets the top bit of the command, so 0x1400 comes
        // back as 0x9400. It is built before the request is given back, since that clears the
        // record.
        reply.construct(m->command() | 0x8000, "iB", m->parameterAsInt32(0), m->parameterAsByteArray(1));
        unit.addFreeMessage(m);
        unit.sendMessage(reply);
    });
    std::vector<int> replies;
    bool intact = true;
    QEventLoop loop;
    QObject::connect(&desk, &MessageStream::newMessage, [&](Message *m) {
        const int i = m->parameterAsInt32(0);
        // Rebuilds the blob from the echoed number alone. Sizes wrap at 20000: i = 152 gives 19912
        // bytes and i = 153 gives 43, so large and small frames alternate on the link.
        intact = intact && m->parameterAsByteArray(1) == QByteArray(i * 131 % 20000, char(i));
        replies.push_back(i);
        desk.addFreeMessage(m);
        if (int(replies.size()) == requests)
            loop.quit();
    });
    // All requests are queued before events are processed, so the replies arrive in slices that do
    // not follow frame borders.
    for (int i = 0; i < requests; ++i) {
        Message request;
        ASSERT_TRUE(request.construct(0x1400, "iB", i, QByteArray(i * 131 % 20000, char(i))));
        desk.sendMessage(request);
    }
    // Limits the wait to 20 seconds, so a lost message fails the test instead of hanging it.
    QDeadlineTimer deadline(20000);
    while (int(replies.size()) < requests && !deadline.hasExpired())
        loop.processEvents(QEventLoop::WaitForMoreEvents, 100);
    // Has to stop the test on a mismatch, because the loop below indexes every reply.
    ASSERT_EQ(int(replies.size()), requests);
    for (int i = 0; i < requests; ++i)
        EXPECT_EQ(replies[size_t(i)], i);
    EXPECT_TRUE(intact);
}
