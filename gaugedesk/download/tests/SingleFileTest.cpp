// Single-file transfers against a scripted unit: only full replies count, bare failure
// replies change nothing, an empty file goes straight to its digest, digest mismatches
// restart at most three times, and a close reply without its working file fails.
#include "DownloadManager.h"
#include "FakeUnit.h"
#include "SCADAConnection.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

namespace
{
// Records what arrives at the slots, so a test can compare whole id lists and catch a result
// delivered twice. Q_OBJECT in a .cpp file needs its own moc output, which is why the file ends by
// including SingleFileTest.moc.
class FileReceiver : public QObject
{
    Q_OBJECT
public slots:
    void fileSuccess(int id) { succeeded << id; }
    void fileFailed(int id) { failed << id; }
    void fileProgress(int, double) { ++progress; }

public:
    QList<int> succeeded, failed;
    int progress = 0;
};

// Gives each test a fresh unit, folder and connection, so handles, message counts and ids never
// carry over. The connection is declared after the unit and the folder and is therefore destroyed
// before both of them.
class SingleFile : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        connection = std::make_unique<SCADAConnection>(dir.path());
        manager = connection->downloadManager();
        connection->connectToHost(QHostAddress::LocalHost, unit.port());
        // Both ends must agree that the link is up before a test queues a transfer: the unit has
        // accepted, and the connection counts itself open.
        ASSERT_TRUE(waitUntil([&] { return unit.connected() && connection->isOpen; }));
        QObject::connect(manager, &DownloadManager::handleSuccess, [this](int id) { succeeded << id; });
        QObject::connect(manager, &DownloadManager::handleFailed, [this](int id) { failed << id; });
        QObject::connect(manager, &DownloadManager::handleProgress, [this](int, double p) { progress << p; });
    }
    // Waits until the unit has received the command times times since the test began, then returns
    // the latest such message. The count is cumulative: a second download in the same test waits
    // for its open with 2, not 1. EXPECT is used because ASSERT cannot stand in a function that
    // returns a value, so a timeout is noted and the test runs on.
    const Message *waitFor(int command, int times)
    {
        EXPECT_TRUE(unit.waitFor(command, times)) << std::hex << command;
        return unit.last(command);
    }
    QString local(const char *name) const { return dir.filePath(QLatin1String(name)); }

    FakeUnit unit;
    QTemporaryDir dir;
    std::unique_ptr<SCADAConnection> connection;
    DownloadManager *manager = nullptr;
    QList<int> succeeded, failed;
    QList<double> progress;
};
} // namespace

TEST_F(SingleFile, BareRepliesAreIgnoredAndFullRepliesCompleteTheDownload)
{
    QByteArray content(10000, Qt::Uninitialized);
    // The pattern repeats after 251 bytes, which does not divide 4096, so the blocks differ from
    // each other (the second starts at phase 80). A block written at the wrong offset therefore
    // shows in the final comparison.
    for (int i = 0; i < content.size(); ++i)
        content[i] = char(i * 31 % 251);
    const int id = manager->downloadFile(QStringLiteral("/root/data/j/f.gdf"), local("f.gdf"), nullptr);
    waitFor(0x1400, 1);
    unit.sendBare(0x1400);
    unit.send(0x1400, "Sii", "/root/data/j/f.gdf", 7, int(content.size()));
    const Message *read = waitFor(0x1402, 2); // two blocks in flight
    // The first read asked for offset 0, and the second goes out before any reply has come.
    EXPECT_EQ(read->parameterAsInt32(1), 4096);
    unit.sendBare(0x1402);
    unit.sendBare(0x1401);
    unit.sendBare(0x1404);
    unit.send(0x1402, "iiB", 7, 0, content.left(4096));
    unit.send(0x1402, "iiB", 7, 4096, content.mid(4096, 4096));
    const Message *last = waitFor(0x1402, 3);
    EXPECT_EQ(last->parameterAsInt32(1), 8192);
    // The last read is cut to what remains: 10000 - 8192 = 1808 bytes.
    EXPECT_EQ(last->parameterAsInt32(2), 1808);
    unit.send(0x1402, "iiB", 7, 8192, content.mid(8192));
    const Message *hash = waitFor(0x1404, 1);
    // The digest is requested over the whole length, and only after the third block has arrived.
    EXPECT_EQ(hash->parameterAsInt32(2), 10000);
    unit.send(0x1404, "iiB", 7, 0, QByteArray(8, 'x')); // not a digest: ignored
    unit.send(0x1404, "iiB", 7, 0, QCryptographicHash::hash(content, QCryptographicHash::Md5));
    waitFor(0x1401, 1);
    // The close reply ends the download: the content then stands under its final name and the
    // .xfer working file is gone.
    unit.send(0x1401, "i", 7);
    ASSERT_TRUE(waitUntil([&] { return !succeeded.isEmpty(); }));
    EXPECT_EQ(succeeded, QList<int>{id});
    EXPECT_TRUE(failed.isEmpty());
    QFile file(local("f.gdf"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll() == content);
    EXPECT_FALSE(QFile::exists(local("f.gdf.xfer")));
    // One progress signal for each of the three blocks; the bare replies added none.
    EXPECT_EQ(progress.size(), 3);
}

TEST_F(SingleFile, AnEmptyFileGoesToItsDigestAndMismatchesRestartThreeTimesAtMost)
{
    const int empty = manager->downloadFile(QStringLiteral("/e"), local("e"), nullptr);
    waitFor(0x1400, 1);
    // A size of 0 leaves nothing to read, so the next message has to be the digest request.
    unit.send(0x1400, "Sii", "/e", 3, 0);
    waitFor(0x1404, 1);
    EXPECT_EQ(unit.count(0x1402), 0);
    unit.send(0x1404, "iiB", 3, 0, QCryptographicHash::hash(QByteArray(), QCryptographicHash::Md5));
    waitFor(0x1401, 1);
    unit.send(0x1401, "i", 3);
    ASSERT_TRUE(waitUntil([&] { return succeeded.contains(empty); }));
    EXPECT_TRUE(QFile::exists(local("e")));

    const int bad = manager->downloadFile(QStringLiteral("/b"), local("b"), nullptr);
    waitFor(0x1400, 2);
    unit.send(0x1400, "Sii", "/b", 4, 5);
    // One first attempt and three restarts make four rounds. The digest count is one ahead of the
    // attempt because the empty file above already asked for one, while it sent no read at all.
    for (int attempt = 1; attempt <= 4; ++attempt) {
        waitFor(0x1402, attempt);
        unit.send(0x1402, "iiB", 4, 0, QByteArray("hello"));
        waitFor(0x1404, 1 + attempt);
        // Sixteen bytes have the length of an MD5 digest, so this reply is compared and fails,
        // unlike the eight bytes in the test above, which are ignored.
        unit.send(0x1404, "iiB", 4, 0, QByteArray(16, 'z'));
    }
    ASSERT_TRUE(waitUntil([&] { return failed.contains(bad); }));
    EXPECT_EQ(unit.count(0x1402), 4);
    EXPECT_FALSE(QFile::exists(local("b.xfer")));
    EXPECT_FALSE(QFile::exists(local("b")));
}

TEST_F(SingleFile, LocalFailuresAndAVanishedWorkingFileEndInFailure)
{
    // The parent folder does not exist, so the working file cannot be created. The download still
    // gets an id and reports through handleFailed, whereas an upload without a source file returns
    // -1 at once.
    const int uncreatable = manager->downloadFile(QStringLiteral("/x"), local("no/folder/x"), nullptr);
    ASSERT_TRUE(waitUntil([&] { return failed.contains(uncreatable); }));
    EXPECT_EQ(unit.count(0x1400), 0); // nothing went to the unit
    EXPECT_EQ(manager->uploadFile(local("missing"), QStringLiteral("/y"), nullptr), -1);

    const int vanished = manager->downloadFile(QStringLiteral("/v"), local("v"), nullptr);
    waitFor(0x1400, 1);
    unit.send(0x1400, "Sii", "/v", 9, 2);
    waitFor(0x1402, 1);
    unit.send(0x1402, "iiB", 9, 0, QByteArray("ok"));
    waitFor(0x1404, 1);
    unit.send(0x1404, "iiB", 9, 0, QCryptographicHash::hash("ok", QCryptographicHash::Md5));
    waitFor(0x1401, 1);
    // Removed after the digest has matched and before the close reply, so the only step left to
    // fail is giving the file its final name.
    QFile::remove(local("v.xfer"));
    unit.send(0x1401, "i", 9);
    ASSERT_TRUE(waitUntil([&] { return failed.contains(vanished); }));
    EXPECT_FALSE(succeeded.contains(vanished));
}

TEST_F(SingleFile, AnUploadSendsItsDigestCloseAndMoveOnce)
{
    {
        // The inner scope closes the file, which flushes its 5000 bytes to disk before the upload
        // reads them.
        QFile source(local("up.bin"));
        ASSERT_TRUE(source.open(QIODevice::WriteOnly));
        source.write(QByteArray(5000, 'u'));
    }
    const int id = manager->uploadFile(local("up.bin"), QStringLiteral("/root/config/up.bin"), nullptr);
    const Message *open = waitFor(0x1400, 1);
    // The upload goes to a .xfer name on the unit and takes its real name by the move at the end.
    EXPECT_STREQ(open->parameterAsString(0), "/root/config/up.bin.xfer");
    EXPECT_EQ(open->parameterAsInt32(1), 11);
    unit.send(0x1400, "Sii", "/root/config/up.bin.xfer", 5, 0);
    // Two writes carry the content, 4096 and 904 bytes. The first reply releases a third, empty
    // one at offset 5000.
    waitFor(0x1403, 2);
    unit.send(0x1403, "ii", 5, 4096);
    const Message *final = waitFor(0x1403, 3);
    EXPECT_EQ(final->parameterAsInt32(1), 5000); // the empty write at the end offset
    unit.send(0x1403, "ii", 5, 904);
    unit.send(0x1403, "ii", 5, 0);
    waitFor(0x1404, 1);
    unit.send(0x1404, "iiB", 5, 0, QCryptographicHash::hash(QByteArray(5000, 'u'), QCryptographicHash::Md5));
    waitFor(0x1401, 1);
    unit.send(0x1401, "i", 5);
    const Message *move = waitFor(0x1411, 1);
    EXPECT_STREQ(move->parameterAsString(1), "/root/config/up.bin");
    unit.send(0x1411, "SS", "/root/config/up.bin.xfer", "/root/config/up.bin");
    ASSERT_TRUE(waitUntil([&] { return succeeded.contains(id); }));
    // Leaves time for a repeated digest, close or move to reach the unit; without the pause the
    // counts below could pass too early.
    settle(300);
    EXPECT_EQ(unit.count(0x1404), 1);
    EXPECT_EQ(unit.count(0x1401), 1);
    EXPECT_EQ(unit.count(0x1411), 1);
}

TEST_F(SingleFile, ACancelledDownloadLeavesNoWorkingFileAndSignalsNothing)
{
    const QByteArray content(6000, 'c');
    // Three stages side by side: one download whose open is never answered before its cancel, one
    // cancelled between its two blocks, and one that has to survive both cancels.
    const int waiting = manager->downloadFile(QStringLiteral("/root/data/j/w.gdf"), local("w.gdf"), nullptr);
    const int reading = manager->downloadFile(QStringLiteral("/root/data/j/r.gdf"), local("r.gdf"), nullptr);
    const int kept = manager->downloadFile(QStringLiteral("/root/data/j/k.gdf"), local("k.gdf"), nullptr);
    waitFor(0x1400, 3);
    unit.send(0x1400, "Sii", "/root/data/j/r.gdf", 7, int(content.size()));
    waitFor(0x1402, 2);
    unit.send(0x1402, "iiB", 7, 0, content.left(4096));
    ASSERT_TRUE(waitUntil([&] { return !progress.isEmpty(); }));
    ASSERT_TRUE(QFile::exists(local("r.gdf.xfer")));
    const int progressBeforeCancel = progress.size();

    EXPECT_TRUE(manager->cancelTransfer(reading));
    // Checked without waiting: the working file is already gone when cancelTransfer returns.
    EXPECT_FALSE(QFile::exists(local("r.gdf.xfer")));
    const Message *close = waitFor(0x1401, 1); // the unit's handle is given back
    EXPECT_EQ(close->parameterAsInt32(0), 7);
    EXPECT_TRUE(manager->cancelTransfer(waiting));
    // A cancelled id is no longer known, so a second cancel is refused just like an id that was
    // never given out.
    EXPECT_FALSE(manager->cancelTransfer(waiting));
    EXPECT_FALSE(manager->cancelTransfer(-5));
    ASSERT_EQ(manager->transfers().size(), 1);
    EXPECT_EQ(manager->transfers().first()->id, kept);

    // Late replies for the cancelled transfers change nothing; the remaining one completes.
    unit.send(0x1402, "iiB", 7, 4096, content.mid(4096));
    unit.send(0x1401, "i", 7);
    unit.send(0x1400, "Sii", "/root/data/j/w.gdf", 8, 10);
    unit.send(0x1400, "Sii", "/root/data/j/k.gdf", 9, 3);
    // The cancelled 6000-byte file had already used two reads, for 4096 and 1904 bytes, so the
    // third can only belong to k.gdf.
    waitFor(0x1402, 3);
    unit.send(0x1402, "iiB", 9, 0, QByteArray("abc"));
    waitFor(0x1404, 1);
    unit.send(0x1404, "iiB", 9, 0, QCryptographicHash::hash("abc", QCryptographicHash::Md5));
    waitFor(0x1401, 2);
    unit.send(0x1401, "i", 9);
    ASSERT_TRUE(waitUntil([&] { return !succeeded.isEmpty(); }));
    EXPECT_EQ(succeeded, QList<int>{kept});
    EXPECT_TRUE(failed.isEmpty());
    EXPECT_EQ(progress.size(), progressBeforeCancel + 1); // k.gdf's only block
    EXPECT_FALSE(QFile::exists(local("r.gdf")) || QFile::exists(local("w.gdf")) ||
                 QFile::exists(local("w.gdf.xfer")));
}

TEST_F(SingleFile, AReceiverOfSeveralTransfersHearsEachResultOnce)
{
    FileReceiver receiver;
    int first = -1, second = -1;
    // The same receiver is handed over three times. Connecting it anew for each transfer would
    // deliver every result more than once, which the list comparisons below would show.
    connection->downloadFile(QStringLiteral("/root/data/j/a.gdf"), local("a.gdf"), &receiver, &first);
    connection->downloadFile(QStringLiteral("/root/data/j/b.gdf"), local("b.gdf"), &receiver, &second);
    connection->uploadFile(local("missing"), QStringLiteral("/root/config/c"), &receiver, nullptr);
    // The signals are emitted by hand, so the test covers the wiring alone and needs no replies
    // from the unit.
    emit manager->handleSuccess(first);
    emit manager->handleFailed(second);
    emit manager->handleProgress(first, 0.5);
    EXPECT_EQ(receiver.succeeded, QList<int>{first});
    // The upload of the missing file adds no failure here; only the emitted one arrives.
    EXPECT_EQ(receiver.failed, QList<int>{second});
    EXPECT_EQ(receiver.progress, 1);

    connection->disconnectFileSignals(&receiver);
    emit manager->handleSuccess(first);
    EXPECT_EQ(receiver.succeeded.size(), 1);
}

#include "SingleFileTest.moc"
