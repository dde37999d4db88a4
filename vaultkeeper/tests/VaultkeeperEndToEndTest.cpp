// vaultkeeper end to end: the bus daemon and vaultkeeper in a temporary unit root, the test
// and vaultkeeper-probe playing scada and a desktop connection, lzfstream-unpack and the
// shell's md5sum, head, find and cmp checking what comes out.
#include "LZFDownloadRecord.h"
#include "UnitTestSupport.h"

#include "LinkCommandTable.h"
#include "LinkConstants.h"
#include "PubSubInterface.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTimeZone>

#include <cstring>
#include <unistd.h>

#include <gtest/gtest.h>

namespace
{

// Runs a shell command line (test tools only); its exit status and standard output.
int shell(const QString &command, QByteArray *output = nullptr)
{
    QProcess process;
    // Errors go to the test's own output, so the captured text is only what the command printed
    // and can be compared byte for byte.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
    if (!process.waitForStarted(10000))
        return -1;
    // Gives the command an end of input, so a tool that reads standard input does not wait until
    // the time limit.
    process.closeWriteChannel();
    // On a timeout the process object is destroyed on return, which kills the command.
    if (!process.waitForFinished(120000))
        return -1;
    if (output)
        *output = process.readAllStandardOutput();
    // A command that crashed also gives -1, which no ordinary exit status can equal.
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// Inside single quotes the shell changes nothing, so only the quote itself needs care: a'b becomes
// 'a'\''b'. Paths of the temporary root go through here before they enter a command line.
QString quoted(const QString &text)
{
    QString q = text;
    q.replace(QLatin1String("'"), QLatin1String("'\\''"));
    return QLatin1Char('\'') + q + QLatin1Char('\'');
}

// Bytes that compress in part: runs of random words and runs of repeated text.
QByteArray sampleBytes(int size, quint32 seed)
{
    // The seed fixes both the random words and the choice between the two kinds of run, so a
    // failing size can be repeated. A random run adds 2048 bytes and a text run 1600.
    QRandomGenerator random(seed);
    QByteArray bytes;
    bytes.reserve(size);
    while (bytes.size() < size) {
        if (random.bounded(2)) {
            for (int i = 0; i < 512; ++i) {
                const quint32 word = random.generate();
                bytes.append(reinterpret_cast<const char *>(&word), 4);
            }
        } else {
            bytes.append(QByteArray("0001,2015-03-01 12:00:00,1234.5678,98.6\n").repeated(40));
        }
    }
    // Runs are added whole and may overshoot the size, so the surplus is cut off.
    bytes.truncate(size);
    return bytes;
}

// Large sample files: one megabyte of sample bytes, stamped with its copy number.
QByteArray largeSampleBytes(int size, quint32 seed)
{
    // Only one megabyte is generated; the rest are copies, which keeps a file of 100 million bytes
    // quick to make. That size takes 96 copies, the last one cut.
    const QByteArray chunk = sampleBytes(1 << 20, seed);
    QByteArray bytes;
    bytes.reserve(size);
    for (quint32 copy = 0; bytes.size() < size; ++copy) {
        QByteArray stamped = chunk;
        // The number makes the copies differ. Without it, a block repeated or put a whole number
        // of megabytes out of place would pass the comparison.
        memcpy(stamped.data(), &copy, 4);
        bytes.append(stamped);
    }
    bytes.truncate(size);
    return bytes;
}

// Lowest byte first, as the day file's header and time records need it; the callers have already
// made room for the four bytes.
void putU32(QByteArray &b, int at, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = char((v >> (8 * i)) & 0xFF);
}

// A day file: the header for (id, stored length) types, then the records.
QByteArray dayFile(quint32 created, const std::vector<std::pair<int, int>> &types, const QByteArray &records)
{
    // The type entries follow the 80 fixed bytes, 1024 bytes apart. For the first, the id is at
    // offset 111 and the stored length at 112, and a file with one type has a header of 1104
    // bytes, the value stored at offset 8. An id's stored length must match its records.
    QByteArray h(80 + 1024 * int(types.size()), 0);
    putU32(h, 0, 2);
    putU32(h, 4, created);
    putU32(h, 8, quint32(h.size()));
    putU32(h, 76, quint32(types.size()));
    for (size_t i = 0; i < types.size(); ++i) {
        h[int(80 + 1024 * i + 31)] = char(types[i].first);
        h[int(80 + 1024 * i + 32)] = char(types[i].second);
    }
    return h + records;
}

// Five bytes: the type 1 and the time in seconds. It dates the record appended after it.
QByteArray timeRecord(quint32 t)
{
    QByteArray r(5, 0);
    r[0] = 1;
    putU32(r, 1, t);
    return r;
}

// Ten bytes, the stored length that the day files here declare for type 5. The status takes the
// last byte, so only values from 0 to 255 survive.
QByteArray calcRecord(float pressure, float temperature, int status)
{
    QByteArray r(10, 0);
    r[0] = 5;
    memcpy(r.data() + 1, &pressure, 4);
    memcpy(r.data() + 5, &temperature, 4);
    r[9] = char(status);
    return r;
}

// Built in UTC so that the expected times do not depend on the time zone of the machine running
// the tests.
quint32 utcTime(int y, int m, int d, int h = 0, int min = 0, int s = 0)
{
    return quint32(QDateTime(QDate(y, m, d), QTime(h, min, s), QTimeZone::utc()).toSecsSinceEpoch());
}

// Each test gets a bus daemon, a temporary unit root and a vaultkeeper process of its own. The
// scada client plays the peers directly on the bus, while probe() and send() go through the
// command line tool. Both reach the same process, so their effects can be mixed in one test.
class VaultkeeperEndToEnd : public ::testing::Test
{
protected:
    // Members are destroyed in reverse order, so the bus client and the process go before the unit
    // whose bus and folders they use.
    TestUnit unit;
    TestProcess keeper;
    TestBusClient scada;

    // The order counts: the bus must run before a client joins, and the storage folders must exist
    // before vaultkeeper starts.
    void SetUp() override
    {
        ASSERT_TRUE(unit.start());
        unit.enterEnvironment();
        for (const char *folder : {"/root/config", "/root/data", "/mmc"})
            ASSERT_TRUE(QDir().mkpath(unit.root() + QLatin1String(folder)));
        ASSERT_TRUE(scada.join(QStringLiteral("scada")));
        // Debug lines are watched before the process starts, since the line that tells it is ready
        // could otherwise pass unseen.
        ASSERT_TRUE(scada.watchDebug(QStringLiteral("vaultkeeper")));
        ASSERT_TRUE(scada.watchDebug(QStringLiteral("LZFDownloadRemoteJob")));
        ASSERT_TRUE(keeper.start(unitBinDir() + QStringLiteral("/vaultkeeper"), {}, unit.environment()));
        // Wait for the main loop, so that a test's first message is not sent before vaultkeeper
        // listens. On failure the process's own output is shown.
        ASSERT_TRUE(scada.waitForDebugLine(QStringLiteral("vaultkeeper"), "loop", 10000))
            << keeper.output().constData();
        // This token's name contains the process id, so it can only be asked for after the start.
        ASSERT_TRUE(scada.want(QStringLiteral("Message.ExtProc.from.%1").arg(keeper.pid())));
    }
    // Command 1 asks vaultkeeper to end, and a clean exit status is part of each test. The guard
    // matters because this also runs after a failed start-up or when the process has already gone.
    void TearDown() override
    {
        if (keeper.pid() > 0 && keeper.running()) {
            scada.send(QStringLiteral("Message.ExtProc.to.%1").arg(keeper.pid()), makeMessage(1));
            EXPECT_EQ(keeper.wait(10000), 0);
        }
    }
    QString path(const QString &unitPath) const { return unit.root() + unitPath; }
    // Missing parent folders are made first, so tests can name deep paths directly.
    bool write(const QString &unitPath, const QByteArray &bytes)
    {
        QDir().mkpath(QFileInfo(path(unitPath)).path());
        return writeFile(path(unitPath), bytes);
    }
    // The process id tells the probe which vaultkeeper to talk to. The result is shell text, so
    // arguments holding paths must be quoted by the caller.
    QString probe(const QString &arguments) const
    {
        return quoted(unitBinDir() + QStringLiteral("/vaultkeeper-probe")) +
               QStringLiteral(" --pid %1 ").arg(keeper.pid()) + arguments;
    }
    // One desktop command through the probe; its reply lines.
    QList<QByteArray> send(const QString &arguments, int connection = 1)
    {
        // The first line names the reply's command and format, and the lines after it hold an
        // index, a type letter and a value. Parameter 0 is therefore at list position 1. The final
        // line feed adds an empty last element. An empty format is how a refused or failed command
        // shows.
        QByteArray out;
        EXPECT_EQ(shell(probe(QStringLiteral("--connection %1 send ").arg(connection) + arguments), &out), 0)
            << arguments.toStdString();
        return out.split('\n');
    }
};

TEST_F(VaultkeeperEndToEnd, KeepalivesAreAnsweredWithItsOwnPid)
{
    // The number sent, 12345, must not be echoed: the reply carries vaultkeeper's process id
    // instead, by which a parent can tell who answered.
    ASSERT_TRUE(
        scada.send(QStringLiteral("Message.ExtProc.to.%1").arg(keeper.pid()), keepaliveMessage(12345)));
    ReceivedRecord reply;
    const QString from = QStringLiteral("Message.ExtProc.from.%1").arg(keeper.pid());
    // Matching on both token and command skips other traffic that may arrive first.
    ASSERT_TRUE(scada.waitFor(
        [&](const ReceivedRecord &r) { return r.token == from && r.message.command() == 0; }, 10000, &reply));
    EXPECT_EQ(reply.message.parameterAsInt32(0), keeper.pid());
}

TEST_F(VaultkeeperEndToEnd, FileCommandsAndDigestsMatchMd5sum)
{
    const QByteArray content = sampleBytes(300000, 5);
    ASSERT_TRUE(write("/root/data/job/a.gdf", content));
    // Opening gives back the path, a handle and the size, in that order, so the handle is on the
    // third line.
    const QList<QByteArray> opened = send(QStringLiteral("0x1400 Si /root/data/job/a.gdf 1"));
    ASSERT_GE(opened.size(), 4);
    EXPECT_EQ(opened[1], "0 S /root/data/job/a.gdf");
    EXPECT_EQ(opened[3], "2 i 300000");
    // Cuts off "1 i " and leaves the handle's digits for the commands that follow.
    const QByteArray handle = opened[2].mid(4);
    // Zero asks for the digest of no bytes, which is still a digest, and the last length is an odd
    // one inside the file rather than its end.
    for (int length : {0, 1, 4096, 250001}) {
        const QList<QByteArray> digest =
            send(QStringLiteral("0x1404 iii %1 0 %2").arg(QString::fromLatin1(handle)).arg(length));
        QByteArray expected;
        ASSERT_EQ(shell(QStringLiteral("head -c %1 %2 | md5sum")
                            .arg(length)
                            .arg(quoted(path("/root/data/job/a.gdf"))),
                        &expected),
                  0);
        ASSERT_GE(digest.size(), 4);
        // md5sum prints 32 hexadecimal digits and then a name, so only the digits are compared.
        EXPECT_EQ(digest[3], "2 B " + expected.left(32)) << length;
    }
    // Another connection does not reach the handle.
    EXPECT_EQ(send(QStringLiteral("0x1402 iii %1 0 16").arg(QString::fromLatin1(handle)), 2)[0],
              "command 0x1402 format \"\"");
    // The refused attempt from the other connection must not have disturbed the handle: its owner
    // still reads 16 bytes from offset 1000.
    const QList<QByteArray> read =
        send(QStringLiteral("0x1402 iii %1 1000 16").arg(QString::fromLatin1(handle)));
    EXPECT_EQ(read[3], "2 B " + content.mid(1000, 16).toHex());
    // An upload, a move to the card and a delete.
    const QList<QByteArray> upload = send(QStringLiteral("0x1400 Si /root/config/new.xml 11"));
    const QByteArray uploadHandle = upload[2].mid(4);
    // The bytes 3c783e are the text "<x>", and the reply's 3 is the number of bytes written.
    EXPECT_EQ(send(QStringLiteral("0x1403 iiB %1 0 3c783e").arg(QString::fromLatin1(uploadHandle)))[2],
              "1 i 3");
    // The upload is closed before it is moved, so what is read back from the card is the finished
    // file.
    send(QStringLiteral("0x1401 i %1").arg(QString::fromLatin1(uploadHandle)));
    EXPECT_EQ(send(QStringLiteral("0x1411 SS /root/config/new.xml /mmc/new.xml"))[2], "1 S /mmc/new.xml");
    QFile moved(path("/mmc/new.xml"));
    ASSERT_TRUE(moved.open(QIODevice::ReadOnly));
    EXPECT_EQ(moved.readAll(), "<x>");
    EXPECT_EQ(send(QStringLiteral("0x1410 S /mmc/new.xml"))[1], "0 S /mmc/new.xml");
    EXPECT_FALSE(QFile::exists(path("/mmc/new.xml")));
    // A path outside the roots gets the empty reply, although its name begins like the card's.
    EXPECT_EQ(send(QStringLiteral("0x1410 S /mmc2/x"))[0], "command 0x1410 format \"\"");
}

TEST_F(VaultkeeperEndToEnd, ABatchOfATreeUnpacksToTheTree)
{
    // Large enough to need very many blocks, so pacing, record borders and message borders are
    // tested together in a real exchange.
    const QByteArray big = largeSampleBytes(100 * 1000 * 1000, 1);
    ASSERT_TRUE(write("/root/data/job/big.gdf", big));
    ASSERT_TRUE(write("/root/data/job/empty.gdf", QByteArray()));
    ASSERT_TRUE(QDir().mkpath(path("/root/data/job/emptyfolder")));
    const QByteArray part1 = sampleBytes(200000, 2), part2 = sampleBytes(70000, 3),
                     part3 = sampleBytes(90000, 4);
    ASSERT_TRUE(write("/mmc/job/p1.gdf", part1));
    ASSERT_TRUE(write("/mmc/job/p2.gdf", part2));
    ASSERT_TRUE(write("/mmc/job/p3.gdf", part3));

    // The desktop's partial copies: p1 half, p2 whole, p3 with other bytes.
    const QString out = unit.root() + QStringLiteral("/unpacked");
    ASSERT_TRUE(QDir().mkpath(out + QStringLiteral("/mmc/job")));
    // The first 123456 bytes of p1 are right, so only its remaining 76544 bytes should be sent.
    ASSERT_TRUE(writeFile(out + QStringLiteral("/mmc/job/p1.gdf"), part1.left(123456)));
    ASSERT_TRUE(writeFile(out + QStringLiteral("/mmc/job/p2.gdf"), part2));
    // These bytes are not the start of p3, so its digest will not match and the file must be sent
    // whole and replace them.
    ASSERT_TRUE(writeFile(out + QStringLiteral("/mmc/job/p3.gdf"), QByteArray(1000, 'z')));
    auto hash = [](const QByteArray &b) {
        return QCryptographicHash::hash(b, QCryptographicHash::Md5).toBase64();
    };
    // Entries count from 0 in the order of this list, which is where the 3 in "error 3" and the 7
    // in "listing 7" below come from. The missing file sits in the middle to show that the entries
    // after it still arrive.
    const QByteArray list = "/root/data/job/empty.gdf\n"
                            "/root/data/job/big.gdf\n"
                            "/root/data/job/emptyfolder\n"
                            "/root/data/job/none.gdf\n"
                            "/mmc/job/p1.gdf|" +
                            hash(part1.left(123456)) +
                            "|123456\n"
                            "/mmc/job/p2.gdf|" +
                            hash(part2) +
                            "|70000\n"
                            "/mmc/job/p3.gdf|" +
                            hash(QByteArray(1000, 'z')) +
                            "|1000\n"
                            "/root/data\n";
    const QString listFile = unit.root() + QStringLiteral("/list.txt");
    const QString streamFile = unit.root() + QStringLiteral("/stream.bin");
    ASSERT_TRUE(writeFile(listFile, list));
    // The stream goes to a file unchanged, because it is read twice: once by the unpacking tool
    // and once by this test's own reader.
    ASSERT_EQ(shell(probe(QStringLiteral("batch %1 > %2").arg(quoted(listFile), quoted(streamFile)))), 0);

    QByteArray unpacked;
    // Unpacks over the partial copies, so a resumed entry comes out right only if its tail is
    // appended at the correct place.
    ASSERT_EQ(shell(quoted(unitBinDir() + QStringLiteral("/lzfstream-unpack")) + QLatin1Char(' ') +
                        quoted(streamFile) + QLatin1Char(' ') + quoted(listFile) + QLatin1Char(' ') +
                        quoted(out),
                    &unpacked),
              0);
    // The untouched source and the unpacked file must be equal, whether the file was new, resumed,
    // already complete or replaced.
    for (const char *file : {"/root/data/job/empty.gdf", "/root/data/job/big.gdf", "/mmc/job/p1.gdf",
                             "/mmc/job/p2.gdf", "/mmc/job/p3.gdf"})
        EXPECT_EQ(shell(QStringLiteral("cmp %1 %2")
                            .arg(quoted(path(QLatin1String(file))), quoted(out + QLatin1String(file)))),
                  0)
            << file;
    EXPECT_TRUE(QFileInfo(out + QStringLiteral("/root/data/job/emptyfolder")).isDir());
    EXPECT_TRUE(unpacked.contains("error 3 Missing\n")) << unpacked.constData();

    // The listing of "/root/data" itself equals find's.
    QByteArray found;
    // find prints type, size, whole seconds and name in the layout of the unpacking tool; sed only
    // turns its type letters into capitals.
    ASSERT_EQ(
        shell(QStringLiteral("cd %1 && find . -mindepth 1 -maxdepth 1 -printf 'listing 7 %y %s %Ts %f\\n' | "
                             "sed 's/ d / D /; s/ f / F /' | sort")
                  .arg(quoted(path("/root/data"))),
              &found),
        0);
    QList<QByteArray> lines;
    for (const QByteArray &line : unpacked.split('\n'))
        if (line.startsWith("listing 7 ")) {
            // A folder's size is what the file system reports; find's %s gives the same.
            lines << line;
        }
    // Both sides are sorted, so the order in which the folder was read does not matter. join()
    // leaves out the last line feed, which is added for the comparison.
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines.join('\n') + '\n', found);

    // Resumes carry only the tail.
    QFile stream(streamFile);
    // Correct files alone do not prove a resume, since sending everything again would give the
    // same result. The stream itself is therefore measured.
    ASSERT_TRUE(stream.open(QIODevice::ReadOnly));
    LZFDownloadStreamReader reader;
    reader.feed(stream.readAll());
    LZFDownloadRecord record;
    int entry = -1;
    // Eight places for the eight entries of the list, indexed by the running entry number.
    qint64 bytes[8] = {};
    quint8 first[8] = {};
    while (reader.next(&record) && !record.isEnd()) {
        // Only an entry's first record moves the counter; the type is kept for its resume bit.
        if (record.isFirst())
            first[++entry] = record.type;
        QByteArray data;
        if (record.decodeData(&data))
            bytes[entry] += data.size();
    }
    EXPECT_EQ(entry, 7);
    EXPECT_EQ(first[4] & 0x10, 0x10);
    // Sizes are counted after decoding: 76544 bytes for the resumed p1, none for the complete p2,
    // and all 90000 for p3, whose digest did not match.
    EXPECT_EQ(bytes[4], 200000 - 123456);
    EXPECT_EQ(first[5], 0x15);
    EXPECT_EQ(bytes[5], 0);
    EXPECT_EQ(first[6] & 0x10, 0);
    EXPECT_EQ(bytes[6], 90000);
}

// The download's entry passes every check when the request arrives and is replaced by a
// link to the users' keys before vaultkeeper opens it: the stream carries the storage
// process's failure record for that entry, the next entry whole, and no byte of the keys.
TEST_F(VaultkeeperEndToEnd, AnEntryReplacedByALinkAfterTheRequestIsRefusedWhereItIsOpened)
{
    const QByteArray keys = "<system><user name=\"chief\" key=\"0123456789abcdef-secret\"/></system>";
    ASSERT_TRUE(write("/root/config/system.xml", keys));
    ASSERT_TRUE(write("/root/data/job/a.gdf", "plain data"));
    ASSERT_TRUE(write("/root/data/job/b.gdf", "other data"));
    // Both tokens are asked for before the request goes out, or the first question and the first
    // blocks could be missed.
    ASSERT_TRUE(scada.want(QStringLiteral("ConnectionManager.to")));
    ASSERT_TRUE(scada.want(QStringLiteral("ConnectionManager.clientMessage")));
    ASSERT_TRUE(scada.send(QStringLiteral("Message.ExtProc.to.%1").arg(keeper.pid()), keepaliveMessage(1)));

    Message request;
    ASSERT_TRUE(request.construct(MESSAGE_LZF_DOWNLOAD, "iS", qint32(5),
                                  QByteArray("/root/data/job/a.gdf\n/root/data/job/b.gdf")));
    // On this token the message is preceded by four bytes with the connection number in host
    // order. The replies come back with the same prefix.
    QByteArray tagged(4, '\0');
    const qint32 connection = 1;
    memcpy(tagged.data(), &connection, 4);
    tagged.append(request.buffer(), request.length());
    ASSERT_GT(
        scada.bus().sendToken(QStringLiteral("Message.storage"), tagged.constData(), int(tagged.size())), 0);
    // The job exists once it asks for the connection's write count; it opens nothing before
    // the answer.
    ASSERT_TRUE(scada.waitFor(
        [](const ReceivedRecord &r) {
            return r.token == QLatin1String("ConnectionManager.to") &&
                   r.message.command() == LinkConstants::LinkWriteCount;
        },
        10000));
    ASSERT_TRUE(QFile::remove(path("/root/data/job/a.gdf")));
    // The relative link is resolved from its own folder: two levels up from job is the unit's root
    // folder, so it reaches the settings file.
    ASSERT_TRUE(QFile::link(QStringLiteral("../../config/system.xml"), path("/root/data/job/a.gdf")));
    // Proves the link really leads to the keys. With a broken link the open error would come for
    // the wrong reason.
    ASSERT_EQ(QFileInfo(path("/root/data/job/a.gdf")).canonicalFilePath(),
              QFileInfo(path("/root/config/system.xml")).canonicalFilePath());
    Message count;
    // Zero pending bytes release the waiting job, so from here on it opens its entries and finds
    // the link.
    ASSERT_TRUE(count.construct(LinkConstants::LinkWriteCount, "ii", connection, qint32(0)));
    ASSERT_TRUE(scada.send(QStringLiteral("ConnectionManager.writeCount.1"), count));

    LZFDownloadStreamReader reader;
    QByteArray bytes;
    std::vector<LZFDownloadRecord> records;
    // Blocks are taken until the end record appears, since their number is not known beforehand;
    // the wait's time limit keeps a stalled stream from hanging the test.
    for (bool ended = false; !ended;) {
        ReceivedRecord block;
        ASSERT_TRUE(scada.waitFor(
            [](const ReceivedRecord &r) {
                return r.token == QLatin1String("ConnectionManager.clientMessage");
            },
            10000, &block))
            << "the stream did not end";
        Message reply;
        // Skips the connection number to get at the message itself.
        ASSERT_TRUE(reply.construct(block.payload.constData() + 4, int(block.payload.size() - 4)));
        ASSERT_EQ(reply.command(), 0x14B0);
        const QByteArray data = reply.parameterAsByteArray(1);
        bytes += data;
        // The reader keeps an incomplete record until the next block brings the rest, so one block
        // may give no record or several.
        reader.feed(data);
        LZFDownloadRecord record;
        while (reader.next(&record)) {
            records.push_back(record);
            ended = ended || record.isEnd();
        }
    }
    // One failure, one file and the end: the refused entry leaves exactly one record behind.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].type, 0x84);
    EXPECT_EQ(records[0].payload, QByteArray("Open error"));
    QByteArray second;
    ASSERT_TRUE(records[1].decodeData(&second));
    EXPECT_EQ(second, QByteArray("other data"));
    EXPECT_TRUE(records[2].isEnd());
    // The raw stream is searched as well as the records, so keys sent in an unexpected place would
    // also be found.
    EXPECT_FALSE(bytes.contains("secret")) << "bytes of the keys went out";
    EXPECT_TRUE(scada.waitForDebugLine(QStringLiteral("LZFDownloadRemoteJob"), "destroyed", 10000));
}

TEST_F(VaultkeeperEndToEnd, CancelAndAClosedConnectionEndTheDownload)
{
    // Twenty million bytes against a limit of 100000: the download is still under way when the
    // probe cancels it or drops its connection.
    ASSERT_TRUE(write("/root/data/job/big.gdf", largeSampleBytes(20 * 1000 * 1000, 9)));
    const QString listFile = unit.root() + QStringLiteral("/list.txt");
    ASSERT_TRUE(writeFile(listFile, "/root/data/job/big.gdf\n"));
    const struct {
        const char *option;
        const char *line;
    } cases[] = {{"--cancel-after 100000", "ended: cancelled"},
                 {"--drop-after 100000", "ended: connection closed"}};
    int download = 1;
    for (const auto &c : cases) {
        // Each round uses a new download number, so what is left of the first cannot be confused
        // with the second. The probe reports an early end with exit status 3, which differs from
        // the 0 of a complete batch.
        EXPECT_EQ(shell(probe(QStringLiteral("--download %1 %2 batch %3 > /dev/null")
                                  .arg(download++)
                                  .arg(QLatin1String(c.option), quoted(listFile)))),
                  3)
            << c.option;
        // The job gives its own reason, which shows that it ended because of this option and not
        // for another cause.
        EXPECT_TRUE(scada.waitForDebugLine(QStringLiteral("LZFDownloadRemoteJob"), c.line, 10000))
            << c.option;
        // Waiting for the job's destruction keeps the next round from starting while this one
        // still holds its resources.
        EXPECT_TRUE(scada.waitForDebugLine(QStringLiteral("LZFDownloadRemoteJob"), "destroyed", 10000))
            << c.option;
    }
}

TEST_F(VaultkeeperEndToEnd, BackupHoldsTheSettingsAndRestoreBringsThemBack)
{
    // Asked for before the restore, because the restart request is sent while the probe is still
    // waiting or just after.
    ASSERT_TRUE(scada.want(QStringLiteral("System.restartApplication")));
    // Each file holds its own path as content, so a file restored to the wrong place would be
    // noticed.
    for (const char *file :
         {"/root/config/system.xml", "/root/config/modbus1.xml", "/root/config/job.xml",
          "/root/config/user-mnemonics.xml", "/root/config/job1/gauges/slt1_adr1/gauge.xml"})
        ASSERT_TRUE(write(QLatin1String(file), QByteArray("<root>") + file + "</root>"));
    EXPECT_EQ(send(QStringLiteral("0x14C0 SS job1 unit.CONFIGBACKUP"))[1], "0 i 1");
    // The folder in which the backup is gathered must be gone once the archive is written.
    EXPECT_FALSE(QFileInfo::exists(path("/root/config/configBackup")));
    QByteArray members;
    ASSERT_EQ(shell(QStringLiteral("tar tzf %1 | sort").arg(quoted(path("/root/config/unit.CONFIGBACKUP"))),
                    &members),
              0);
    // The archive holds the job folder, the MODBUS file, job.xml and the mnemonics, but not
    // system.xml. Sorting makes the comparison independent of the order in which members were
    // added.
    EXPECT_EQ(members, "root/config/configBackup/\n"
                       "root/config/configBackup/job.xml\n"
                       "root/config/configBackup/job1/\n"
                       "root/config/configBackup/job1/gauges/\n"
                       "root/config/configBackup/job1/gauges/slt1_adr1/\n"
                       "root/config/configBackup/job1/gauges/slt1_adr1/gauge.xml\n"
                       "root/config/configBackup/modbus1.xml\n"
                       "root/config/configBackup/user-mnemonics.xml\n");

    // Settings change; the restore brings the job folder, the MODBUS files and job.xml back.
    ASSERT_TRUE(write("/root/config/job1/gauges/slt1_adr1/gauge.xml", "changed"));
    // A file the backup does not know: it must vanish, which shows that the job folder is replaced
    // and not merged.
    ASSERT_TRUE(write("/root/config/job1/extra.xml", "extra"));
    ASSERT_TRUE(write("/root/config/modbus1.xml", "changed"));
    ASSERT_TRUE(write("/root/config/system.xml", "kept"));
    EXPECT_EQ(send(QStringLiteral("0x14C1 SS job1 unit.CONFIGBACKUP"))[1], "0 i 1");
    EXPECT_TRUE(scada.waitFor(
        [](const ReceivedRecord &r) { return r.token == QLatin1String("System.restartApplication"); },
        10000));
    // A missing file gives its own text, so it cannot be mistaken for an empty one.
    auto content = [&](const char *file) {
        QFile f(path(QLatin1String(file)));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
    };
    EXPECT_EQ(content("/root/config/job1/gauges/slt1_adr1/gauge.xml"),
              "<root>/root/config/job1/gauges/slt1_adr1/gauge.xml</root>");
    EXPECT_EQ(content("/root/config/job1/extra.xml"), "(missing)");
    EXPECT_EQ(content("/root/config/modbus1.xml"), "<root>/root/config/modbus1.xml</root>");
    // system.xml was not in the archive, so the text written after the backup must remain.
    EXPECT_EQ(content("/root/config/system.xml"), "kept");
    // A successful restore uses up the archive and leaves no working folder behind.
    EXPECT_FALSE(QFileInfo::exists(path("/root/config/unit.CONFIGBACKUP")));
    EXPECT_FALSE(QFileInfo::exists(path("/root/config/configBackup")));
}

TEST_F(VaultkeeperEndToEnd, AHostileArchiveChangesNothing)
{
    // Both the job folder and a file beside it get known contents, so a restore that was only
    // partly applied shows in one or the other.
    ASSERT_TRUE(write("/root/config/job1/gauges/g.xml", "current"));
    ASSERT_TRUE(write("/root/config/modbus1.xml", "current"));
    // Archives with a link, a climbing name, an absolute name, a device, and without the job.
    const char *script = R"(
import io, sys, tarfile
folder = sys.argv[1]
def make(name, members):
    with tarfile.open(folder + "/" + name, "w:gz") as tar:
        for info, data in members:
            tar.addfile(info, io.BytesIO(data) if data is not None else None)
def file(name, data=b"x"):
    info = tarfile.TarInfo(name); info.size = len(data); return (info, data)
def special(name, kind, target=""):
    info = tarfile.TarInfo(name); info.type = kind; info.linkname = target; return (info, None)
base = "root/config/configBackup/"
make("link.configBackup", [file(base + "modbus1.xml"), special(base + "job1", tarfile.SYMTYPE, "/etc")])
make("climb.configBackup", [file(base + "job1/g.xml"), file(base + "job1/../../../../modbus1.xml")])
make("absolute.configBackup", [file(base + "job1/g.xml"), file("/" + base + "job1/h.xml")])
make("device.configBackup", [file(base + "job1/g.xml"), special(base + "job1/dev", tarfile.CHRTYPE)])
make("nojob.configBackup", [file(base + "modbus1.xml", b"evil")])
make("outside.configBackup", [file(base + "job1/g.xml"), file("root/config/modbus1.xml", b"evil")])
)";
    ASSERT_TRUE(writeFile(unit.root() + QStringLiteral("/make.py"), script));
    // The archives are written straight into the settings folder, where the restore command looks
    // for them by name. Several contain an acceptable member before the bad one, so unpacking as
    // it goes would already have changed something.
    ASSERT_EQ(shell(QStringLiteral("python3 %1 %2")
                        .arg(quoted(unit.root() + QStringLiteral("/make.py")), quoted(path("/root/config")))),
              0);
    // All six are tried against the same folder, so a change made by one would also be seen in the
    // rounds after it.
    for (const char *archive : {"link", "climb", "absolute", "device", "nojob", "outside"}) {
        EXPECT_EQ(send(QStringLiteral("0x14C1 SS job1 %1.configBackup").arg(QLatin1String(archive)))[1],
                  "0 i 0")
            << archive;
        QFile g(path("/root/config/job1/gauges/g.xml")), m(path("/root/config/modbus1.xml"));
        ASSERT_TRUE(g.open(QIODevice::ReadOnly) && m.open(QIODevice::ReadOnly)) << archive;
        EXPECT_EQ(g.readAll(), "current") << archive;
        EXPECT_EQ(m.readAll(), "current") << archive;
        // A refusal has to clear away its working folder, or the next restore would find old
        // contents there.
        EXPECT_FALSE(QFileInfo::exists(path("/root/config/configBackup"))) << archive;
    }
    // The eight are the job folder, modbus1.xml and the six archives: a refused archive stays
    // where it was. Hidden entries are listed too, so a leftover temporary file would raise the
    // count.
    EXPECT_EQ(
        QDir(path("/root/config")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(),
        8);
}

TEST_F(VaultkeeperEndToEnd, DaysFromScadaBecomeThumbnailsLikeAnIndependentPlacement)
{
    ASSERT_TRUE(scada.want(QStringLiteral("ConnectionManager.to")));
    ASSERT_TRUE(scada.want(QStringLiteral("Notification.add")));
    // The days are out of order on purpose: the month's file must come out the same whichever day
    // is added first.
    const char *days[] = {"2015-03-31", "2015-03-02", "2015-03-15"};
    QStringList dayFiles;
    for (const char *day : days) {
        const QDate date = QDate::fromString(QLatin1String(day), QStringLiteral("yyyy-MM-dd"));
        const quint32 midnight = utcTime(date.year(), date.month(), date.day());
        QByteArray records;
        // Data covers 97 * 599 = 58103 seconds, so it stays within the day. Where i % 7 is 3, the
        // time is 30 seconds earlier: the fourth record is at 261 s, making the gaps around it 67
        // and 127 seconds instead of 97.
        for (int i = 0; i < 600; ++i) // every 97 s, with a step back now and then
            records += timeRecord(midnight + quint32(97 * i - (i % 7 == 3 ? 30 : 0))) +
                       calcRecord(float(i), 20.0f, i % 256);
        const QString file =
            QStringLiteral("/mmc/job1/gauges/%1/slt1_adr2/calcData.gdf").arg(QLatin1String(day));
        ASSERT_TRUE(write(file, dayFile(midnight, {{5, 10}}, records)));
        // Collected in sending order, so the independent script places the days in the same order
        // as vaultkeeper.
        dayFiles << quoted(path(file));
        Message request;
        ASSERT_TRUE(request.construct(220, "SS", "job1", day));
        ASSERT_TRUE(scada.send(QStringLiteral("StorageManager.to"), request));
    }
    for (const char *day : days) {
        // Each day has its own answer, command 221 with the job and day. Both are compared,
        // because the answers for the three days differ in nothing else that is checked here.
        ASSERT_TRUE(scada.waitFor(
            [&](const ReceivedRecord &r) {
                return r.token == QLatin1String("ConnectionManager.to") && r.message.command() == 221 &&
                       qstrcmp(r.message.parameterAsString(0), "job1") == 0 &&
                       qstrcmp(r.message.parameterAsString(1), day) == 0;
            },
            20000))
            << day;
    }
    EXPECT_TRUE(scada.waitFor(
        [](const ReceivedRecord &r) { return r.token == QLatin1String("Notification.add"); }, 5000));
    const QString expected = unit.root() + QStringLiteral("/expected.gdt");
    // The expected file is computed by a separate script from the same day files, so an error in
    // vaultkeeper's placement is not repeated in the expectation.
    ASSERT_EQ(shell(QStringLiteral("python3 %1 5 %2 %3")
                        .arg(quoted(QStringLiteral(VAULTKEEPER_TEST_DATA "/thumbnail_placement.py")),
                             quoted(expected), dayFiles.join(QLatin1Char(' ')))),
              0);
    // The three days share one file named after the month and the gauge, and it must match in
    // every byte.
    EXPECT_EQ(shell(QStringLiteral("cmp %1 %2")
                        .arg(quoted(expected),
                             quoted(path("/root/data/job1/gauges/thumbnails/2015-03-slt1_adr2.gdt")))),
              0);
    // A refused day is dropped with a line; a day of another job is written under that job.
    Message refused;
    // The job name would climb out of the data folder. No answer comes for it, so the debug line
    // is what the test waits for.
    ASSERT_TRUE(refused.construct(220, "SS", "../x", "2015-03-02"));
    ASSERT_TRUE(scada.send(QStringLiteral("StorageManager.to"), refused));
    EXPECT_TRUE(scada.waitForDebugLine(QStringLiteral("vaultkeeper"), "thumbnail day refused", 10000));
}

TEST_F(VaultkeeperEndToEnd, ALookupGivesOneBlockPerGaugeThenTheCompletion)
{
    ASSERT_TRUE(scada.want(QStringLiteral("HistoricalData.gaugeData")));
    const quint32 start = utcTime(2015, 3, 1, 12);
    QByteArray records;
    // One record in each of ten minutes, one second after the minute begins, so the block should
    // hold ten values without gaps.
    for (int i = 0; i < 10; ++i)
        records += timeRecord(start + quint32(60 * i + 1)) + calcRecord(float(i), float(100 + i), 0);
    ASSERT_TRUE(write("/root/data/job1/gauges/2015-03-01/slt1_adr1/calcData.gdf",
                      dayFile(utcTime(2015, 3, 1), {{5, 10}}, records)));
    Message request;
    // The 1 picks the second float, the temperature, and the 7 comes back unchanged in each block.
    // The two gauges are separated by a line feed, and the second one has no file.
    ASSERT_TRUE(
        request.construct(230, "SiiSSS", "job1", 1, 7, "2015-03-01", "12:00:00", "slt1_adr1\nslt9_adr9"));
    ASSERT_TRUE(scada.send(QStringLiteral("StorageManager.to"), request));
    ReceivedRecord record;
    auto onToken = [](const ReceivedRecord &r) {
        return r.token == QLatin1String("HistoricalData.gaugeData");
    };
    // Blocks come in the order of the request, numbered from 0. A gauge without data still gets
    // its block, with length 0, so a client can count them.
    for (int gauge = 0; gauge < 2; ++gauge) {
        ASSERT_TRUE(scada.waitFor(onToken, 10000, &record));
        EXPECT_EQ(record.message.command(), 1);
        EXPECT_EQ(record.message.parameterAsInt32(0), gauge);
        EXPECT_EQ(record.message.parameterAsInt32(1), 1);
        EXPECT_EQ(record.message.parameterAsInt32(2), 7);
        int length = 0;
        const char *bytes = record.message.parameterAsBLOB(3, &length);
        EXPECT_EQ(length, gauge == 0 ? 40 : 0);
        if (gauge == 0 && length == 40) {
            // Ten floats take 40 bytes, so the last begins at offset 36. Its value is 100 + 9 =
            // 109, which a pressure, at most 9, could not be.
            float last;
            memcpy(&last, bytes + 36, 4);
            EXPECT_EQ(last, 109.0f);
        }
    }
    // Command 0 on the same token closes the lookup and repeats the start time, here as a signed
    // number.
    ASSERT_TRUE(scada.waitFor(onToken, 10000, &record));
    EXPECT_EQ(record.message.command(), 0);
    EXPECT_EQ(record.message.parameterAsInt32(2), qint32(start));
    // An invalid start still completes, with start 0.
    ASSERT_TRUE(request.construct(230, "SiiSSS", "job1", 0, 0, "2015-13-01", "12:00:00", "slt1_adr1"));
    ASSERT_TRUE(scada.send(QStringLiteral("StorageManager.to"), request));
    // The very next message is the completion: with an invalid date no gauge block is sent at all.
    ASSERT_TRUE(scada.waitFor(onToken, 10000, &record));
    EXPECT_EQ(record.message.command(), 0);
    EXPECT_EQ(record.message.parameterAsInt32(2), 0);
}

TEST_F(VaultkeeperEndToEnd, AReplayClientGetsMergedBlocksUnderStopAndWait)
{
    // The replay's start is given as local time, so the seconds and the folder's date are both
    // derived from the same local value.
    const QDateTime startLocal(QDate(2015, 3, 1), QTime(12, 0, 0));
    const quint32 start = quint32(startLocal.toSecsSinceEpoch());
    const QString day = startLocal.date().toString(QStringLiteral("yyyy-MM-dd"));
    QByteArray card, internal;
    // The card's records fall on even seconds and the internal ones on odd seconds. Merging by
    // time must therefore alternate between the two gauges from the first record to the last.
    for (int i = 0; i < 200; ++i) {
        card += timeRecord(start + quint32(2 * i)) + calcRecord(float(i), 1.0f, 1);
        internal += timeRecord(start + quint32(2 * i + 1)) + calcRecord(float(i), 2.0f, 2);
    }
    ASSERT_TRUE(write(QStringLiteral("/mmc/job1/gauges/%1/slt1_adr1/calcData.gdf").arg(day),
                      dayFile(start - 3600, {{5, 10}}, card)));
    ASSERT_TRUE(write(QStringLiteral("/root/data/job1/gauges/%1/slt2_adr1/calcData.gdf").arg(day),
                      dayFile(start - 3600, {{5, 10}}, internal)));
    // A third gauge with data that is not selected below; if it were replayed, the total size
    // would be too large.
    ASSERT_TRUE(write(QStringLiteral("/root/data/job1/gauges/%1/slt3_adr1/calcData.gdf").arg(day),
                      dayFile(start - 3600, {{5, 10}}, internal)));
    const QString from = QStringLiteral("Message.ExtProc.from.%1").arg(keeper.pid());
    Message begin;
    ASSERT_TRUE(
        begin.construct(231, "SS", "job1", startLocal.toString(QStringLiteral("yyyyMMddhhmmss")).toLatin1()));
    ASSERT_TRUE(scada.send(QStringLiteral("StorageManager.to"), begin));
    ReceivedRecord record;
    // Command 232 hands out the id that the client must put into its selection and its
    // acknowledgements.
    ASSERT_TRUE(
        scada.waitFor([&](const ReceivedRecord &r) { return r.token == from && r.message.command() == 232; },
                      10000, &record));
    const int id = record.message.parameterAsInt32(0);
    Message next;
    // Each folder is given a gauge number, which then becomes part of the item names: 1 gives
    // "G1P" and 12 gives "G12P".
    ASSERT_TRUE(next.construct(232, "iS", qint32(id), "slt1_adr1=1|slt2_adr1=12"));
    ASSERT_TRUE(scada.send(QStringLiteral("StorageManager.to"), next));
    QByteArray items;
    // The blocks are numbered from 1. The loop ends when three seconds pass without a new one, and
    // the size check afterwards shows whether that was the real end of the data.
    for (int sequence = 1;; ++sequence) {
        if (!scada.waitFor(
                [&](const ReceivedRecord &r) { return r.token == from && r.message.command() == 233; }, 3000,
                &record))
            break;
        EXPECT_EQ(record.message.parameterAsInt32(0), id);
        EXPECT_EQ(record.message.parameterAsInt32(1), sequence);
        // The start time is repeated in each block, so a client can tell which replay it belongs
        // to.
        EXPECT_EQ(record.message.parameterAsInt32(2), qint32(start));
        int length = 0;
        const char *bytes = record.message.parameterAsBLOB(3, &length);
        EXPECT_LE(length, 4096);
        items.append(bytes, length);
        // A keepalive now is answered by vaultkeeper alone.
        scada.send(QStringLiteral("Message.ExtProc.to.%1").arg(keeper.pid()), keepaliveMessage(1));
        Message ack;
        // The acknowledgement names the sequence number just received, and the next block waits
        // for it.
        ASSERT_TRUE(ack.construct(234, "ii", qint32(id), qint32(sequence)));
        ASSERT_TRUE(scada.send(QStringLiteral("StorageManager.to"), ack));
    }
    // 200 records of each selected gauge, 32 and 35 bytes of items each, merged by time.
    EXPECT_EQ(items.size(), 200 * 32 + 200 * 35);
    // The first card record's items fill bytes 0 to 31. The next item's kind byte is at 32, so its
    // name "G12P" begins at 33, just as "G1P" begins at 1. This confirms both the order and the
    // absence of padding.
    EXPECT_EQ(items.indexOf("G12P"), 33);
    EXPECT_EQ(items.indexOf("G1P"), 1);
    // Command 0 on this token is a keepalive answer. Checking the recorded ones shows that the
    // replay, which uses the same token, did not answer under another id.
    for (const ReceivedRecord &r : scada.records()) {
        if (r.token == from && r.message.command() == 0) {
            EXPECT_EQ(r.message.parameterAsInt32(0), keeper.pid());
        }
    }
}

TEST_F(VaultkeeperEndToEnd, AListingRequestIsAnsweredWithAListingEqualToFind)
{
    // Files at different depths and of different sizes, so the listing has to walk the whole tree.
    ASSERT_TRUE(write("/mmc/job1/2015-03-01/slt1_adr1/calcData.gdf", sampleBytes(5000, 1)));
    ASSERT_TRUE(write("/mmc/job1/2015-03-01/system/systemData.gdf", sampleBytes(700, 2)));
    ASSERT_TRUE(write("/mmc/job1/2015-03-02/notes.txt", "n"));
    ASSERT_TRUE(QDir().mkpath(path("/root/data/job1")));
    const QList<QByteArray> reply = send(QStringLiteral("0x14A0 SS job1 /mmc/job1"));
    ASSERT_GE(reply.size(), 3);
    EXPECT_EQ(reply[0], "command 0x14A1 format \"SS\"");
    EXPECT_EQ(reply[1], "0 S /mmc/job1");
    // The reply does not hold the listing but the unit path of a file with it; the leading slash
    // tells success from an empty answer.
    ASSERT_TRUE(reply[2].startsWith("1 S /")) << reply[2].constData();
    QByteArray listing, found;
    // The order of the lines is not part of the promise, so both sides are sorted with the same
    // tool.
    ASSERT_EQ(
        shell(QStringLiteral("sort %1").arg(quoted(path(QString::fromLatin1(reply[2].mid(4))))), &listing),
        0);
    // Run from the unit's root so that the paths come out relative; the added slash turns them
    // into unit paths. Hidden files are left out on this side, and the listing must agree.
    ASSERT_EQ(
        shell(QStringLiteral("cd %1 && find mmc/job1 -type f ! -name '.*' -printf '%s,%Ts,/%p\\n' | sort")
                  .arg(quoted(unit.root())),
              &found),
        0);
    EXPECT_EQ(listing, found);
    // A refused job name or folder still gets an answer, with an empty file name, so the client is
    // not left waiting.
    EXPECT_EQ(send(QStringLiteral("0x14A0 SS .. /mmc/job1"))[2], "1 S ");
    EXPECT_EQ(send(QStringLiteral("0x14A0 SS job1 /mmc2"))[2], "1 S ");
}

} // namespace

namespace
{

// vaultkeeper in a mount namespace of its own whose "/mmc" is a small tmpfs, so that moves
// between internal storage and the card cross file systems as on the unit.
class VaultkeeperAcrossFilesystems : public VaultkeeperEndToEnd
{
protected:
    // Takes the place of the base class's start-up instead of calling it, because vaultkeeper must
    // be started through unshare. Private propagation keeps the mount on "/mmc" invisible to the
    // test itself.
    void SetUp() override
    {
        QStringList arguments = {QStringLiteral("--mount"), QStringLiteral("--propagation"),
                                 QStringLiteral("private")};
        // Mounting needs root's rights, so an ordinary user is mapped to root in a user namespace
        // of its own.
        if (::getuid() != 0)
            arguments << QStringLiteral("--map-root-user");
        if (shell(QStringLiteral("unshare %1 -- /bin/sh -c 'd=$(mktemp -d) && mount -t tmpfs -o size=1m "
                                 "tmpfs \"$d\" && umount \"$d\"; rmdir \"$d\"'")
                      .arg(arguments.join(QLatin1Char(' ')))) != 0)
            GTEST_SKIP() << "mount namespaces with tmpfs are refused here";
        ASSERT_TRUE(unit.start());
        unit.enterEnvironment();
        for (const char *folder : {"/root/config", "/root/data", "/mmc"})
            ASSERT_TRUE(QDir().mkpath(unit.root() + QLatin1String(folder)));
        ASSERT_TRUE(scada.join(QStringLiteral("scada")));
        ASSERT_TRUE(scada.watchDebug(QStringLiteral("vaultkeeper")));
        // unshare and the shell exec in turn: the pid stays vaultkeeper's.
        arguments << QStringLiteral("--") << QStringLiteral("/bin/sh") << QStringLiteral("-c")
                  << QStringLiteral("mount -t tmpfs -o size=1m tmpfs \"$0\" && exec \"$1\"") << path("/mmc")
                  << unitBinDir() + QStringLiteral("/vaultkeeper");
        // The shell receives the card's folder as $0 and the program as $1, so neither path has to
        // be quoted inside the script.
        ASSERT_TRUE(keeper.start(QStringLiteral("/usr/bin/unshare"), arguments, unit.environment()));
        ASSERT_TRUE(scada.waitForDebugLine(QStringLiteral("vaultkeeper"), "loop", 10000))
            << keeper.output().constData();
        // Needs the process id that unshare was started with, which is still vaultkeeper's after
        // both exec steps.
        ASSERT_TRUE(scada.want(QStringLiteral("Message.ExtProc.from.%1").arg(keeper.pid())));
    }
    // The card as vaultkeeper's namespace shows it.
    QString card(const QString &rest) const
    {
        // The kernel shows a process's own view of the file system under its "root" entry. The
        // plain path would reach the folder beneath the mount instead.
        return QStringLiteral("/proc/%1/root%2/mmc%3").arg(keeper.pid()).arg(unit.root(), rest);
    }
};

} // namespace

TEST_F(VaultkeeperAcrossFilesystems, MovesOntoTheCardCopyThenRemoveAndAFailedCopyChangesNothing)
{
    // Small enough for the card's one megabyte, so the first moves must succeed.
    const QByteArray small = sampleBytes(300000, 11);
    ASSERT_TRUE(write("/root/data/job/a.gdf", small));
    ASSERT_TRUE(writeFile(card("/old.gdf"), "the old target"));
    EXPECT_FALSE(QFile::exists(path("/mmc/old.gdf"))); // the card is the namespace's own

    // Over an existing target, across file systems: the target holds the source, the source goes.
    EXPECT_EQ(send(QStringLiteral("0x1411 SS /root/data/job/a.gdf /mmc/old.gdf"))[2], "1 S /mmc/old.gdf");
    QFile moved(card("/old.gdf"));
    ASSERT_TRUE(moved.open(QIODevice::ReadOnly));
    // Compared with == inside EXPECT_TRUE so that a failure does not print 300000 bytes.
    EXPECT_TRUE(moved.readAll() == small);
    EXPECT_FALSE(QFile::exists(path("/root/data/job/a.gdf")));

    // Back again, card to internal storage.
    EXPECT_EQ(send(QStringLiteral("0x1411 SS /mmc/old.gdf /root/data/job/b.gdf"))[2],
              "1 S /root/data/job/b.gdf");
    QFile back(path("/root/data/job/b.gdf"));
    ASSERT_TRUE(back.open(QIODevice::ReadOnly));
    EXPECT_TRUE(back.readAll() == small);
    EXPECT_FALSE(QFile::exists(card("/old.gdf")));

    // Larger than the card: the empty reply, the source whole, the target as it was, no
    // temporary file left behind.
    const QByteArray large = sampleBytes(2 * 1024 * 1024, 12);
    // Two megabytes cannot fit on a card of one, so the copy runs out of space partway.
    ASSERT_TRUE(write("/root/data/job/large.gdf", large));
    ASSERT_TRUE(writeFile(card("/keep.gdf"), "kept"));
    EXPECT_EQ(send(QStringLiteral("0x1411 SS /root/data/job/large.gdf /mmc/keep.gdf"))[0],
              "command 0x1411 format \"\"");
    // The source may go only after a complete copy, so here it must still be whole.
    QFile source(path("/root/data/job/large.gdf"));
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    EXPECT_TRUE(source.readAll() == large);
    QFile kept(card("/keep.gdf"));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "kept");
    // The earlier file was moved back to internal storage, so only keep.gdf may remain. Hidden
    // files are listed too, to catch a partial copy under a temporary name.
    EXPECT_EQ(QDir(card(QString())).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("keep.gdf")});
}
