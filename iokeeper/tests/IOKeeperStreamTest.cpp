// iokeeper against the card-rack simulator: records of 250 words with continuous
// sequence numbers, the acknowledgement window, the command marker and its escape, and a
// gauge command reaching the card before its trigger.
#include "UnitTestSupport.h"

#include "IOKeeperProtocol.h"
#include "Message.h"
#include "PubSubInterface.h"

#include <gtest/gtest.h>

#include <QtEndian>

#include <csignal>
#include <string>
#include <unistd.h>

namespace
{

// Starts the card-rack simulator and iokeeper as separate processes and judges iokeeper from
// outside, by what it puts on the bus. A test pushes words into a simulated card with rackControl,
// reads them back with nextRecord or collect, and sends acknowledgements and gauge commands as bus
// messages. The words of push-seq count up by one, so a lost, doubled or reordered word shows up
// as a wrong value. The second fixture derives from the first and adds helpers for the command
// tests. That a record does not come can only be shown by a deadline running out, so those checks
// take their full time.
const char *const rackText = "flash-erase-ms 1\n"
                             "slot 2 gauge-driver\n"
                             "  fpga 0x00000A05\n"
                             "  stream-rate 0\n"
                             "slot 3 gauge-driver\n"
                             "  fpga 0x00000A05\n"
                             "  stream-rate 0\n";

// One decoded record. The sequence is that of its first word, so the next record of the slot
// should start at sequence + words.size().
struct LineRecord {
    quint32 sequence = 0;
    QVector<quint32> words;
};

// googletest builds a new fixture object for each test, so each one has its own rack and its own
// iokeeper process, and its sequences start at 0 again.
class IOKeeperStream : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(unit.start());
        ASSERT_TRUE(writeFile(unit.root() + QStringLiteral("/rack.txt"), rackText));
        ASSERT_TRUE(rack.start(
            unitBinDir() + QStringLiteral("/cardrack-sim"),
            {QStringLiteral("--rack"), unit.root() + QStringLiteral("/rack.txt"), QStringLiteral("--quiet")},
            unit.environment()));
        // iokeeper opens the card devices as it starts, so the simulator has to be ready before it
        // is launched.
        ASSERT_TRUE(rack.waitForOutput("ready", 10000)) << rack.output().constData();
        unit.enterEnvironment();
        ASSERT_TRUE(bus.join(QStringLiteral("iokeepertest")));
        // The subscriptions come before iokeeper's start; otherwise its first records, or the loop
        // line awaited below, could go by before anyone listens.
        for (const char *token :
             {"LineData.slot2", "LineData.slot3", "GaugeCommand.sentACK", "GaugeCommand.latestSequences"})
            ASSERT_TRUE(bus.want(QString::fromLatin1(token)));
        ASSERT_TRUE(bus.watchDebug(QStringLiteral("iokeeper")));
        ASSERT_TRUE(keeper.start(unitBinDir() + QStringLiteral("/iokeeper"),
                                 {QStringLiteral("2"), QStringLiteral("3")}, unit.environment()));
        // Running once its loop reports.
        ASSERT_TRUE(bus.waitForDebugLine(QStringLiteral("iokeeper"), "loop", 10000))
            << keeper.output().constData();
        // The token contains the process id, so it can be built only after the start.
        toKeeper = QStringLiteral("Message.ExtProc.to.%1").arg(keeper.pid());
    }

    void TearDown() override
    {
        // iokeeper is asked to leave by message and gets up to 3 seconds to do so.
        Message quit;
        if (quit.construct(1, ""))
            bus.send(toKeeper, quit);
        keeper.wait(3000);
    }

    // The next "LineData.slot<slot>" record within the deadline.
    bool nextRecord(int slot, LineRecord *record, int timeoutMs)
    {
        const QString token = QStringLiteral("LineData.slot%1").arg(slot);
        ReceivedRecord found;
        if (!bus.waitFor([&](const ReceivedRecord &r) { return r.token == token; }, timeoutMs, &found))
            return false;
        const QByteArray &payload = found.payload;
        // A record is a 4-byte sequence and then 4-byte words, little endian; a full block takes 4
        // + 250 * 4 = 1004 bytes. Fewer than 8 bytes would mean no word at all. Because that is
        // refused here, a true result promises at least one word, which callers using
        // words.first() rely on.
        if (payload.size() < 8 || payload.size() % 4 != 0)
            return false;
        record->sequence = qFromLittleEndian<quint32>(payload.constData());
        record->words.clear();
        for (int at = 4; at < payload.size(); at += 4)
            record->words.append(qFromLittleEndian<quint32>(payload.constData() + at));
        return true;
    }

    // The count is a number of samples, not a sequence number: it says how many more samples have
    // been taken in. A failed ASSERT in here leaves only this helper; the test that called it runs
    // on.
    void acknowledge(int slot, int count)
    {
        Message ack;
        ASSERT_TRUE(ack.construct(IOProcessProtocol::LineDataAck, "ci", qint8(slot), qint32(count)));
        ASSERT_TRUE(bus.send(toKeeper, ack));
    }

    // Returns once iokeeper has handled everything sent to it so far: records from one
    // sender reach it in order, so its answer to a keepalive comes after them.
    void waitUntilHandled()
    {
        const QString fromKeeper = QStringLiteral("Message.ExtProc.from.%1").arg(keeper.pid());
        // Subscribed before the keepalive goes out, so that a quick answer is not missed.
        ASSERT_TRUE(bus.want(fromKeeper));
        Message keepalive;
        ASSERT_TRUE(keepalive.construct(0, "i", qint32(getpid())));
        ASSERT_TRUE(bus.send(toKeeper, keepalive));
        ASSERT_TRUE(
            bus.waitFor([&](const ReceivedRecord &r) { return r.token == fromKeeper; }, 5000, nullptr));
    }

    // Members are destroyed in reverse order: the bus client goes first, then the two processes,
    // and the unit whose directory and environment they use goes last.
    TestUnit unit;
    TestProcess rack;
    TestProcess keeper;
    TestBusClient bus;
    QString toKeeper;
};

TEST_F(IOKeeperStream, PublishesFullBlocksThenThePartialRestWithContinuousSequences)
{
    ASSERT_EQ(rackControl(unit.root(), "push-seq 2 600 0").substr(0, 2), "ok");
    quint32 expectedWord = 0;
    // 600 words make two full blocks and a rest of 100. The rest can't fill a block, so it goes
    // out on its age (PartialBlockAgeMs, 500 ms), well within the 5 second deadline.
    const int sizes[] = {250, 250, 100};
    for (int size : sizes) {
        LineRecord record;
        ASSERT_TRUE(nextRecord(2, &record, 5000));
        // Both the sequences and the pushed words start at 0 and rise by one, so one counter
        // checks both.
        EXPECT_EQ(record.sequence, expectedWord);
        ASSERT_EQ(record.words.size(), size);
        for (quint32 word : record.words)
            EXPECT_EQ(word, expectedWord++);
    }
}

TEST_F(IOKeeperStream, StopsAtTheWindowAndResumesOnAcknowledgement)
{
    // 1,000 words more than the window of 6,000 holds, so the stream has to stop with data still
    // waiting in its buffer.
    ASSERT_EQ(rackControl(unit.root(), "push-seq 2 7000 0").substr(0, 2), "ok");
    ASSERT_EQ(rackControl(unit.root(), "push-seq 3 300 0").substr(0, 2), "ok");
    quint32 next = 0;
    int published = 0;
    while (published < 6000) {
        LineRecord record;
        ASSERT_TRUE(nextRecord(2, &record, 5000)) << "after " << published;
        ASSERT_EQ(record.sequence, next);
        next += quint32(record.words.size());
        published += int(record.words.size());
    }
    // The loop also ends on an overshoot, such as 6,250, and it is this line that catches it.
    EXPECT_EQ(published, 6000);
    // The full window blocks slot 2 only: slot 3 still publishes.
    LineRecord other;
    ASSERT_TRUE(nextRecord(3, &other, 5000));
    EXPECT_EQ(other.sequence, 0u);
    EXPECT_TRUE(bus.waitForDebugLine(QStringLiteral("iokeeper"),
                                     "slt2 waiting for acks (6000 samples outstanding) 10X", 5000));
    LineRecord blocked;
    // The wait of 700 ms is longer than the 500 ms after which a partial block is due, so silence
    // here means that the window holds the samples back and not that a block is still filling.
    EXPECT_FALSE(nextRecord(2, &blocked, 700));

    // 6,000 out less 1,000 acknowledged leaves 5,000, which makes room for exactly the 1,000 words
    // still waiting.
    acknowledge(2, 1000);
    while (published < 7000) {
        LineRecord record;
        ASSERT_TRUE(nextRecord(2, &record, 5000)) << "after " << published;
        ASSERT_EQ(record.sequence, next);
        EXPECT_EQ(record.words.first(), next); // the pushed words run on unbroken
        next += quint32(record.words.size());
        published += int(record.words.size());
    }
    EXPECT_EQ(published, 7000);
}

TEST_F(IOKeeperStream, ExcessAcknowledgementsDoNotWidenTheWindow)
{
    // A stale acknowledgement larger than what is out must not let more than 6,000 out.
    acknowledge(2, 50000);
    // The acknowledgement must be handled while nothing is out. If it came in after the first
    // blocks, it would rightly release them and more than 6,000 could follow.
    waitUntilHandled();
    ASSERT_EQ(rackControl(unit.root(), "push-seq 2 6500 0").substr(0, 2), "ok");
    int published = 0;
    LineRecord record;
    // Nothing is acknowledged in this loop, so it ends when 1.5 seconds pass without a record. Of
    // the 6,500 words, 500 must still be held back then.
    while (nextRecord(2, &record, 1500))
        published += int(record.words.size());
    EXPECT_EQ(published, 6000);
}

TEST_F(IOKeeperStream, CommandReachesTheCardBeforeItsTriggerAndMarksTheNextRead)
{
    // A card word that looks like a marker is escaped.
    ASSERT_EQ(rackControl(unit.root(), "push 2 0xFFFF1234 0x00010002").substr(0, 2), "ok");
    LineRecord escaped;
    ASSERT_TRUE(nextRecord(2, &escaped, 5000));
    ASSERT_EQ(escaped.words.size(), 2);
    // Only the upper half changes, from 0xFFFF to 0xFFFE; the lower half 0x1234 is kept. A reader
    // can thus take an upper half of 0xFFFF for a command marker and nothing else.
    EXPECT_EQ(escaped.words[0], 0xFFFE1234u);
    EXPECT_EQ(escaped.words[1], 0x00010002u);

    const qint32 samples[] = {0x111, 0x222, 0x333};
    const qint32 trigger[] = {5};
    Message command;
    ASSERT_TRUE(command.construct(IOProcessProtocol::GaugeCommand, "cAsA", qint8(2),
                                  Message::Int32Array{samples, 3}, qint16(0x310),
                                  Message::Int32Array{trigger, 1}));
    ASSERT_TRUE(bus.send(QStringLiteral("GaugeCommand.sent"), command));
    ReceivedRecord ack;
    ASSERT_TRUE(
        bus.waitFor([](const ReceivedRecord &r) { return r.token == QLatin1String("GaugeCommand.sentACK"); },
                    5000, &ack));
    EXPECT_EQ(ack.message.command(), 0);
    EXPECT_EQ(ack.message.parameterAsInt8(0), 2);
    ReceivedRecord latest;
    ASSERT_TRUE(bus.waitFor(
        [](const ReceivedRecord &r) { return r.token == QLatin1String("GaugeCommand.latestSequences"); },
        5000, &latest));
    int count = 0;
    const qint32 *sequences = latest.message.parameterAsInt32Array(0, &count);
    // One entry per slot, indexed by slot number, including slot 0 and the slots that are not in
    // use.
    ASSERT_EQ(count, 8);
    EXPECT_EQ(sequences[0], 0);
    EXPECT_EQ(sequences[1], 0);
    EXPECT_EQ(sequences[2], 2); // two samples published before the command
    EXPECT_EQ(sequences[3], 0);

    const std::string commands = rackControl(unit.root(), "commands 2");
    // The simulator lists the samples with the register write, so a match shows the three samples
    // in their order together with the trigger value.
    EXPECT_NE(
        commands.find("register 0x00000310 values 0x00000005 samples 3: 0x00000111 0x00000222 0x00000333"),
        std::string::npos)
        << commands;

    ASSERT_EQ(rackControl(unit.root(), "push 2 0x00050006 0x00070008").substr(0, 2), "ok");
    LineRecord marked;
    ASSERT_TRUE(nextRecord(2, &marked, 5000));
    ASSERT_FALSE(marked.words.isEmpty());
    // Only the upper half is compared, since the marker replaces that half alone. The loop below
    // starts at 1 because just the first word may carry it.
    EXPECT_EQ(marked.words[0] & 0xFFFF0000u, 0xFFFF0000u);
    for (int i = 1; i < marked.words.size(); ++i)
        EXPECT_NE(marked.words[i] & 0xFFFF0000u, 0xFFFF0000u);
}

TEST_F(IOKeeperStream, CommandForASlotOutsideTheRackIsIgnored)
{
    // Slots run from 0 to 7, so 9 must bring neither an acknowledgement nor a list of sequences.
    // The prefix in the wait below covers both tokens.
    const qint32 samples[] = {1};
    Message command;
    ASSERT_TRUE(command.construct(IOProcessProtocol::GaugeCommand, "cAsA", qint8(9),
                                  Message::Int32Array{samples, 1}, qint16(0x310),
                                  Message::Int32Array{samples, 1}));
    ASSERT_TRUE(bus.send(QStringLiteral("GaugeCommand.sent"), command));
    EXPECT_FALSE(bus.waitFor(
        [](const ReceivedRecord &r) { return r.token.startsWith(QLatin1String("GaugeCommand")); }, 700));
}

} // namespace

namespace
{

// The fixture's command helpers for the tests below.
class IOKeeperCommand : public IOKeeperStream
{
protected:
    // Samples may be empty, which sends an array of length 0. The register and trigger value are
    // the same for each call, so tests differ only in slot and samples.
    void sendCommand(int slot, const QVector<qint32> &samples)
    {
        const qint32 trigger[] = {5};
        Message command;
        ASSERT_TRUE(command.construct(IOProcessProtocol::GaugeCommand, "cAsA", qint8(slot),
                                      Message::Int32Array{samples.constData(), int(samples.size())},
                                      qint16(0x310), Message::Int32Array{trigger, 1}));
        ASSERT_TRUE(bus.send(QStringLiteral("GaugeCommand.sent"), command));
    }

    // The sequence iokeeper reported for a slot after its last command.
    qint32 latestSequence(int slot)
    {
        ReceivedRecord latest;
        // EXPECT is used because a googletest ASSERT can't leave a function that returns a value.
        // If the list is too short for the slot, the result is -1, which no test expects.
        EXPECT_TRUE(bus.waitFor(
            [](const ReceivedRecord &r) { return r.token == QLatin1String("GaugeCommand.latestSequences"); },
            5000, &latest));
        int count = 0;
        const qint32 *sequences = latest.message.parameterAsInt32Array(0, &count);
        return count > slot ? sequences[slot] : -1;
    }

    // Collects slot 2's words until expected words arrived (or the deadline).
    QVector<quint32> collect(int expected)
    {
        QVector<quint32> words;
        LineRecord record;
        // The deadline holds for each record, not for the whole collection. Records are added
        // whole, so the result can be longer than asked for, or shorter after a timeout; callers
        // therefore check the size first.
        while (words.size() < expected && nextRecord(2, &record, 5000))
            words += record.words;
        return words;
    }
};

TEST_F(IOKeeperCommand, CommandWithoutSamplesKeepsTheDeviceStreaming)
{
    sendCommand(2, {});
    EXPECT_EQ(latestSequence(2), 0);
    // The list of sequences may go out before the command is finished. The keepalive's answer
    // shows that it is, so the words pushed next come after it.
    waitUntilHandled();
    ASSERT_EQ(rackControl(unit.root(), "push-seq 2 300 0").substr(0, 2), "ok");
    // The card's own marker of the command comes first, then every pushed word.
    QVector<quint32> words = collect(301);
    ASSERT_EQ(words.size(), 301);
    EXPECT_EQ(words.takeFirst() & 0xFFFF0000u, 0xFFFF0000u);
    // The pushed values 0 to 299 fit in the lower half, so the mask loses none of them and leaves
    // the upper half unchecked. With the first word taken off, index and value agree again.
    for (int i = 0; i < words.size(); ++i)
        EXPECT_EQ(words[i] & 0xFFFF, quint32(i)) << i;
    EXPECT_NE(rackControl(unit.root(), "status").find("bad-records 0"), std::string::npos);
}

TEST_F(IOKeeperCommand, EveryQueuedRecordIsReadBeforeTheCommandIsMarked)
{
    // iokeeper is held while 40 short records queue on its device and the command waits
    // on the bus; once it runs, the marker must land after all of them.
    keeper.signal(SIGSTOP);
    // 80 words in records of 2 make the 40 queued records. They are pushed before the command is
    // sent and while iokeeper is stopped, so both are waiting when it continues.
    ASSERT_EQ(rackControl(unit.root(), "push-seq 2 80 0 2").substr(0, 2), "ok");
    sendCommand(2, {0x111});
    keeper.signal(SIGCONT);
    EXPECT_EQ(latestSequence(2), 80);
    ASSERT_EQ(rackControl(unit.root(), "push 2 0x00050006").substr(0, 2), "ok");
    // Every queued word comes unmarked; the marker follows them (on the card's own marker
    // of the command), and the word pushed afterwards ends the stream.
    const QVector<quint32> words = collect(82);
    ASSERT_EQ(words.size(), 82);
    for (int i = 0; i < 80; ++i)
        ASSERT_EQ(words[i], quint32(i)) << "at " << i;
    EXPECT_EQ(words[80] & 0xFFFF0000u, 0xFFFF0000u);
    EXPECT_EQ(words[81] & 0xFFFF, 0x0006u);
}

TEST_F(IOKeeperCommand, DeviceClosedAtTheCardEndIsReopenedAndStreamsAgain)
{
    ASSERT_EQ(rackControl(unit.root(), "push-seq 2 10 0").substr(0, 2), "ok");
    // Shows that the stream works before the hang-up, so a later failure points to the reopening.
    ASSERT_EQ(collect(10).size(), 10);
    ASSERT_EQ(rackControl(unit.root(), "hang-up 2").substr(0, 2), "ok");
    // Words are pushed only after the reopening is reported, so they meet an open device. They
    // start at 100 to be told from the first ten.
    ASSERT_TRUE(bus.waitForDebugLine(QStringLiteral("iokeeper"), "slot 2 devices reopened", 10000));
    ASSERT_EQ(rackControl(unit.root(), "push-seq 2 10 100").substr(0, 2), "ok");
    const QVector<quint32> words = collect(10);
    ASSERT_EQ(words.size(), 10);
    EXPECT_EQ(words[0], 100u);
    EXPECT_EQ(words[9], 109u);
}

} // namespace
