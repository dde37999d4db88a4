// The batch download job's stream, byte for byte, its pacing and how it ends.
#include "FakeStorageBus.h"
#include "Filesystem.h"
#include "LZFDownloadRecord.h"
#include "LZFDownloadRemoteJob.h"
#include "LinkCommandTable.h"
#include "RemoteJob.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <sys/time.h>

namespace
{

// Random bytes do not shrink under compression, so the tests can predict stored sizes. The fixed
// seed repeats the same bytes on each run.
QByteArray noise(int size, quint32 seed)
{
    QRandomGenerator random(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char(random.generate() & 0xFF);
    return bytes;
}

// Runs the storage side in process on a fake bus. Nothing moves by itself: a job advances when
// runSlice() is called, time when the bus clock is advanced, and the link when writeCount()
// reports its backlog.
class BatchDownload : public ::testing::Test
{
protected:
    // The order of these three matters: the job manager refers to the bus and the file system to
    // both, so they must be constructed in this order and destroyed in reverse.
    FakeStorageBus bus;
    RemoteJobManager jobs{bus};
    Filesystem fs{bus, jobs};

    // The list holds one entry per line. It goes through handleMessage() as a peer's request
    // would, so the checks made on arrival are part of each test.
    void request(const QByteArray &list, int connection = 1, int id = 7)
    {
        Message m;
        ASSERT_TRUE(m.construct(MESSAGE_LZF_DOWNLOAD, "iS", qint32(id), list));
        fs.handleMessage(connection, m);
    }
    // Plays the connection's answer about how many bytes still wait to be written. A download
    // sends no block before it has received one.
    void writeCount(int pending, int connection = 1)
    {
        Message m;
        ASSERT_TRUE(m.construct(LinkConstants::LinkWriteCount, "ii", qint32(connection), qint32(pending)));
        fs.handleMessage(connection, m);
    }
    // Runs slices, the connection draining after each block message, until no job is left.
    void runToEnd(int maxSlices = 100000)
    {
        // The slice limit turns a job that does not end into a failure instead of a hang. A count
        // is sent only after a slice that produced a reply.
        for (int i = 0; i < maxSlices && !jobs.jobs().empty(); ++i) {
            const size_t before = bus.replies.size();
            jobs.runSlice();
            if (bus.replies.size() != before)
                writeCount(0);
        }
        ASSERT_TRUE(jobs.jobs().empty());
    }
    std::vector<int> messageSizes() const
    {
        std::vector<int> sizes;
        for (const auto &reply : bus.replies)
            if (reply.second.command() == MESSAGE_LZF_DOWNLOAD)
                sizes.push_back(reply.second.parameterSize(1));
        return sizes;
    }
    // Joins the blocks in the order they were sent, since a record may begin in one message and
    // end in a later one.
    QByteArray stream() const
    {
        QByteArray bytes;
        for (const auto &reply : bus.replies) {
            if (reply.second.command() != 0x14B0)
                continue;
            int length = 0;
            const char *data = reply.second.parameterAsBLOB(1, &length);
            bytes.append(data, length);
        }
        return bytes;
    }
    // No bytes may be left pending: that proves the stream stopped exactly at the end of a record.
    std::vector<LZFDownloadRecord> records() const
    {
        LZFDownloadStreamReader reader;
        reader.feed(stream());
        std::vector<LZFDownloadRecord> out;
        LZFDownloadRecord record;
        while (reader.next(&record))
            out.push_back(record);
        EXPECT_EQ(reader.pendingBytes(), 0);
        return out;
    }
};

// Each record is a type byte, a two-byte length with the low byte first, and the payload. Here 84,
// 07 00 and "Missing" take ten bytes, and the end record 04 00 00 the other three.
TEST_F(BatchDownload, AMissingEntryIsThirteenBytes)
{
    request("/root/data/none");
    writeCount(0);
    runToEnd();
    EXPECT_EQ(stream().toHex(' '), QByteArray("84 07 00 4d 69 73 73 69 6e 67 04 00 00"));
    EXPECT_TRUE(bus.held.isEmpty()); // both tokens given back
}

// An entry replaced by a link after the request was accepted, and a folder among its path
// replaced by one, are open errors where they are opened: no byte of the file linked to.
TEST_F(BatchDownload, AnEntrySwappedForALinkAfterTheRequestIsAnOpenError)
{
    const QByteArray keys = "<users key=\"secret-key-bytes\"/>";
    ASSERT_TRUE(bus.write("/root/config/system.xml", keys));
    ASSERT_TRUE(bus.write("/root/data/job/a.gdf", "data bytes"));
    ASSERT_TRUE(bus.write("/root/data/job/sub/b.gdf", "more bytes"));
    ASSERT_TRUE(bus.write("/root/data/job/c.gdf", "kept bytes"));
    request("/root/data/job/a.gdf\n/root/data/job/sub/b.gdf\n/root/data/job/c.gdf\n/root/data/job/sub");
    // The swap, after the request and before the job opens anything.
    ASSERT_TRUE(QFile::remove(bus.path("/root/data/job/a.gdf")));
    // The link points at an existing, readable file, so an ordinary open would succeed and send
    // the keys.
    ASSERT_TRUE(QFile::link(bus.path("/root/config/system.xml"), bus.path("/root/data/job/a.gdf")));
    ASSERT_TRUE(QDir(bus.path("/root/data/job/sub")).removeRecursively());
    ASSERT_TRUE(QFile::link(bus.path("/root/config"), bus.path("/root/data/job/sub")));
    // Gives the replaced folder a real b.gdf holding the keys. Without it the second entry would
    // fail merely because the file is absent, and the test would prove nothing about the linked
    // folder.
    ASSERT_TRUE(QFile::copy(bus.path("/root/config/system.xml"), bus.path("/root/config/b.gdf")));
    writeCount(0);
    runToEnd();
    const auto list = records();
    // Four entries and the end record: each failure takes one record and does not stop the entries
    // behind it.
    ASSERT_EQ(list.size(), 5u);
    for (int entry : {0, 1, 3}) {
        EXPECT_EQ(list[size_t(entry)].type, 0x84) << entry;
        EXPECT_EQ(list[size_t(entry)].payload, QByteArray("Open error")) << entry;
    }
    QByteArray data;
    ASSERT_TRUE(list[2].decodeData(&data));
    EXPECT_EQ(data, QByteArray("kept bytes"));
    EXPECT_TRUE(list[4].isEnd());
    EXPECT_FALSE(stream().contains("secret-key-bytes"));
}

// The item is a zero byte, the size 300 as 2c 01 00 00, the time, the name length 5 and the five
// bytes of "a.gdf": 1 + 4 + 4 + 4 + 5 = 18.
TEST_F(BatchDownload, AFolderWithOneFileIsOneEighteenByteItem)
{
    ASSERT_TRUE(bus.write("/root/data/f/a.gdf", QByteArray(300, 'x')));
    const QString file = bus.path("/root/data/f/a.gdf");
    // Pins the modification time so the item's bytes are known: 1400000000 is 0x53724E00, stored
    // as 00 4e 72 53.
    struct timeval times[2] = {{1400000000, 0}, {1400000000, 0}};
    ASSERT_EQ(utimes(QFile::encodeName(file).constData(), times), 0);
    request("/root/data/f");
    writeCount(0);
    runToEnd();
    const auto list = records();
    ASSERT_EQ(list.size(), 2u);
    // Either record form is accepted here, because decodeData() gives back the same item from
    // both.
    EXPECT_TRUE(list[0].type == 0x0D || list[0].type == 0x0E);
    QByteArray item;
    ASSERT_TRUE(list[0].decodeData(&item));
    EXPECT_EQ(item.toHex(' '), QByteArray("00 2c 01 00 00 00 4e 72 53 05 00 00 00 61 2e 67 64 66"));
    EXPECT_TRUE(list[1].isEnd());
}

// The file is split into records of 64512 and 35488 bytes. With three bytes of header for each and
// three for the end record, the stream is 100009 bytes: twelve messages of 8150 and one of 2209.
// Message borders therefore ignore record borders.
TEST_F(BatchDownload, OneHundredThousandBytesGoOutInThirteenMessages)
{
    const QByteArray content = noise(100000, 1);
    ASSERT_TRUE(bus.write("/root/data/big.gdf", content));
    request("/root/data/big.gdf");
    writeCount(0);
    runToEnd();
    std::vector<int> expected(12, 8150);
    expected.push_back(2209);
    EXPECT_EQ(messageSizes(), expected);
    const auto list = records();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].type, 0x05);
    EXPECT_EQ(list[0].payload.size(), 64512);
    EXPECT_EQ(list[1].type, 0x01);
    EXPECT_EQ(list[1].payload.size(), 35488);
    EXPECT_EQ(list[0].payload + list[1].payload, content);
}

TEST_F(BatchDownload, EntriesOfEveryKindInOneStream)
{
    // 13 bytes repeated 20000 times give 260000 bytes, enough for several records, so the decoded
    // parts must be joined before comparing.
    const QByteArray text = QByteArray("line of data\n").repeated(20000); // compresses
    ASSERT_TRUE(bus.write("/mmc/job/text.gdf", text));
    ASSERT_TRUE(bus.write("/mmc/job/empty.gdf", QByteArray()));
    ASSERT_TRUE(QDir().mkpath(bus.path("/mmc/job/emptyfolder")));
    request("/mmc/job/text.gdf\n/mmc/job/empty.gdf\n/mmc/job/emptyfolder\n/mmc/job/none\n/etc/passwd\n");
    writeCount(0);
    runToEnd();
    const auto list = records();
    QByteArray decoded;
    int entry = -1;
    std::vector<std::vector<quint8>> types(6);
    for (const LZFDownloadRecord &record : list) {
        // The end record is tested first because its type 0x04 has the same bit that marks an
        // entry's first record, and it must not be counted as an entry.
        if (record.isEnd())
            break;
        if (record.isFirst())
            ++entry;
        // Protects the index below: a stream that began with a continuation record would leave the
        // entry at -1.
        ASSERT_GE(entry, 0);
        types[size_t(entry)].push_back(record.type);
        QByteArray data;
        if (entry == 0 && record.decodeData(&data))
            decoded += data;
    }
    EXPECT_EQ(entry, 5); // the trailing line feed is one more, empty entry
    EXPECT_EQ(decoded, text);
    // The first record is of the compressed kind, 0x06, where the random data in the other tests
    // gives 0x05. An empty file still takes one record, and a path outside the roots gets the same
    // type as a missing one.
    EXPECT_EQ(types[0].front(), 0x06);
    EXPECT_EQ(types[1], std::vector<quint8>{0x05});
    EXPECT_EQ(types[2], std::vector<quint8>{0x0D});
    EXPECT_EQ(types[3], std::vector<quint8>{0x84});
    EXPECT_EQ(types[4], std::vector<quint8>{0x84});
    EXPECT_EQ(types[5], std::vector<quint8>{0x84});
}

TEST_F(BatchDownload, ResumedEntriesCarryOnlyTheTail)
{
    const QByteArray content = noise(100000, 2);
    ASSERT_TRUE(bus.write("/root/data/r.gdf", content));
    // Hashes the first n bytes, as a peer would hash the partial copy it already holds.
    auto hash = [&](int n) {
        return QCryptographicHash::hash(content.left(n), QCryptographicHash::Md5).toBase64();
    };
    // Each line is the path, the Base64 MD5 of the bytes held, and their count. The third line
    // hashes five bytes but claims six, and the fourth has a negative count; both must fall back
    // to the whole file.
    request("/root/data/r.gdf|" + hash(70000) +
            "|70000\n" // resumes
            "/root/data/r.gdf|" +
            hash(100000) +
            "|100000\n" // nothing left
            "/root/data/r.gdf|" +
            hash(5) +
            "|6\n" // hash does not match
            "/root/data/r.gdf|" +
            hash(0) + "|-5"); // no resume
    writeCount(0);
    runToEnd();
    const auto list = records();
    std::vector<QByteArray> data(4);
    std::vector<quint8> first(4);
    int entry = -1;
    for (const LZFDownloadRecord &record : list) {
        if (record.isEnd())
            break;
        // The bit 0x04 marks the first record, so the counter moves once per entry, and later
        // records add to the same entry's data.
        if (record.isFirst())
            first[size_t(++entry)] = record.type;
        QByteArray bytes;
        ASSERT_TRUE(record.decodeData(&bytes));
        data[size_t(entry)] += bytes;
    }
    // Bit 0x10 tells the receiver to append to its copy instead of starting over. Entry 0 then
    // carries just the last 30000 bytes, and entry 1 one empty record, 0x15, because its copy was
    // complete.
    EXPECT_EQ(first[0] & 0x10, 0x10);
    EXPECT_EQ(data[0], content.mid(70000));
    EXPECT_EQ(first[1], 0x15);
    EXPECT_TRUE(data[1].isEmpty());
    EXPECT_EQ(first[2] & 0x10, 0);
    EXPECT_EQ(data[2], content);
    EXPECT_EQ(first[3] & 0x10, 0);
    EXPECT_EQ(data[3], content);
}

TEST_F(BatchDownload, AReadErrorAfterTheFirstBlockIsMarkedWithoutANewEntry)
{
    ASSERT_TRUE(bus.write("/root/data/shrinks.gdf", noise(100000, 3)));
    ASSERT_TRUE(bus.write("/root/data/next.gdf", "next"));
    request("/root/data/shrinks.gdf\n/root/data/next.gdf");
    writeCount(0);
    jobs.runSlice(); // opens the file
    jobs.runSlice(); // first block
    // The first block has already gone out, so cutting the file to ten bytes makes the next read
    // fail in the middle of the entry.
    ASSERT_TRUE(QFile::resize(bus.path("/root/data/shrinks.gdf"), 10));
    runToEnd();
    const auto list = records();
    ASSERT_GE(list.size(), 4u);
    EXPECT_EQ(list[0].type & 0x04, 0x04);
    // The error type 0x80 lacks the first-record bit 0x04. A receiver counting entries by that bit
    // therefore still matches the next record, 0x05, with the second path.
    EXPECT_EQ(list[1].type, 0x80);
    EXPECT_EQ(list[1].payload, "Read error");
    EXPECT_TRUE(list[1].isMidEntryError());
    EXPECT_EQ(list[2].type, 0x05);
    EXPECT_EQ(list[2].payload, "next");
}

TEST_F(BatchDownload, PacingLetsNinetyThousandOneHundredTwelveThrough)
{
    ASSERT_TRUE(bus.write("/root/data/a", "a"));
    request("/root/data/a");
    for (int i = 0; i < 5; ++i)
        jobs.runSlice(); // no count yet: nothing
    EXPECT_TRUE(messageSizes().empty());
    // The limit is inclusive: at 90113 pending bytes the job holds back, at 90112 it goes on.
    writeCount(90113);
    for (int i = 0; i < 5; ++i)
        jobs.runSlice();
    EXPECT_TRUE(messageSizes().empty());
    writeCount(90112);
    // The job may finish within fewer slices, so the loop also stops once no job is left.
    for (int i = 0; i < 5 && !jobs.jobs().empty(); ++i)
        jobs.runSlice();
    EXPECT_FALSE(messageSizes().empty());
}

TEST_F(BatchDownload, AStalledLinkIsAskedAgainAndEndsAfterSixtySeconds)
{
    ASSERT_TRUE(bus.write("/root/data/a", "a"));
    request("/root/data/a");
    // Counts the questions about the connection's backlog. The first is sent with the request
    // itself, before a slice has run.
    auto queries = [&] {
        int n = 0;
        for (const auto &m : bus.tokenMessages)
            n += m.first == QLatin1String("ConnectionManager.to") && m.second.command() == 0x50;
        return n;
    };
    EXPECT_EQ(queries(), 1);
    jobs.runSlice();
    bus.clock().advance(100);
    jobs.runSlice();
    EXPECT_EQ(queries(), 1); // at most every 250 ms
    bus.clock().advance(150);
    jobs.runSlice();
    EXPECT_EQ(queries(), 2);
    // Brings the total to 59250 ms without an answer, still short of the limit; the next second
    // takes it to 60250 and ends the job with nothing sent.
    bus.clock().advance(59000);
    jobs.runSlice();
    EXPECT_EQ(jobs.jobs().size(), 1u);
    bus.clock().advance(1000);
    jobs.runSlice();
    EXPECT_TRUE(jobs.jobs().empty());
    EXPECT_TRUE(messageSizes().empty());
}

TEST_F(BatchDownload, CancelAndAClosedConnectionEndTheirDownloadsOnly)
{
    ASSERT_TRUE(bus.write("/root/data/a", "a"));
    // Two downloads share a connection and two share the id 7, so ending one by connection alone
    // or by id alone would take a wrong job with it.
    request("/root/data/a", 1, 7);
    request("/root/data/a", 1, 8);
    request("/root/data/a", 2, 7);
    ASSERT_EQ(jobs.jobs().size(), 3u);
    Message cancel;
    ASSERT_TRUE(cancel.construct(MESSAGE_LZF_DOWNLOAD_CANCEL, "i", 7));
    fs.handleMessage(1, cancel);
    // The cancel and the closed connection only mark a job; the slice that follows is what removes
    // it from the list.
    jobs.runSlice();
    ASSERT_EQ(jobs.jobs().size(), 2u);
    // The first download's end leaves the second one its write counts.
    EXPECT_EQ(bus.held.value(QStringLiteral("ConnectionManager.writeCount.1")), 1);
    fs.connectionClosed(2);
    jobs.runSlice();
    ASSERT_EQ(jobs.jobs().size(), 1u);
    EXPECT_EQ(static_cast<LZFDownloadRemoteJob *>(jobs.jobs().front())->downloadID(), 8);
    // The cancel alone is answered, with its download id, to its connection: no block follows it.
    ASSERT_EQ(bus.replies.size(), 1u);
    EXPECT_EQ(bus.replies.front().first, 1);
    EXPECT_EQ(bus.replies.front().second.command(), int(MESSAGE_LZF_DOWNLOAD_CANCEL));
    EXPECT_TRUE(bus.replies.front().second.formatIs("i"));
    EXPECT_EQ(bus.replies.front().second.parameterAsInt32(0), 7);
    writeCount(0);
    runToEnd();
}

// A download whose cancel was answered holds no place: the relay counts it gone on that answer,
// so a download asked at once after it (before the job is cleared away) is taken, at every bound.
TEST_F(BatchDownload, ADownloadCancelledHoldsNoPlaceOnceItsCancelIsAnswered)
{
    ASSERT_TRUE(bus.write("/root/data/a", "a"));
    // The bound is tried at its smallest value, just above it and at a large one, since freeing a
    // place too late shows only when all places are taken.
    for (const int bound : {1, 2, 64}) {
        SCOPED_TRACE(bound);
        fs.setHandlesPerConnection(bound);
        // Replies of the previous round are dropped, or its expected refusal would be taken for
        // one in this round.
        bus.replies.clear();
        for (int id = 1; id <= bound; ++id)
            request("/root/data/a", 1, id);
        Message cancel;
        ASSERT_TRUE(cancel.construct(MESSAGE_LZF_DOWNLOAD_CANCEL, "i", 1));
        fs.handleMessage(1, cancel);
        // No slice runs between the cancel and this request, so the cancelled job is still in the
        // list when the new one is judged.
        request("/root/data/a", 1, 100);
        // A refusal is the download command without parameters, which tells it apart from a block.
        for (const auto &reply : bus.replies)
            EXPECT_FALSE(reply.second.command() == MESSAGE_LZF_DOWNLOAD && reply.second.parameterCount() == 0)
                << "the download after the cancel was refused at the bound";
        // One past the bound is still refused.
        request("/root/data/a", 1, 101);
        ASSERT_FALSE(bus.replies.empty());
        EXPECT_EQ(bus.replies.back().second.command(), int(MESSAGE_LZF_DOWNLOAD));
        EXPECT_EQ(bus.replies.back().second.parameterCount(), 0);
        // Lets the remaining downloads finish so the next bound starts with no places taken.
        writeCount(0);
        runToEnd();
    }
}

// Ticks are compared by their distance, not their value: 16 - 0xFFFFFFF0 is 32 in 32-bit
// arithmetic, so 16 is the later one. The order of the arguments must not matter.
TEST(RemoteJobManagerTicks, TheNewerTimeWinsAcrossTheWrap)
{
    EXPECT_EQ(RemoteJobManager::newer(0xFFFFFFF0u, 16u), 16u);
    EXPECT_EQ(RemoteJobManager::newer(16u, 0xFFFFFFF0u), 16u);
    EXPECT_EQ(RemoteJobManager::newer(100u, 200u), 200u);
}

} // namespace
