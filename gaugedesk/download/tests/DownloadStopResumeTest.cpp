// The incremental download stopped while a large file is partly here, then started again:
// the next request offers the local bytes by their digest and the copy ends equal to the
// unit's file. The in-process unit answers listings and batches from a folder of its own
// and checks offered digests as a unit does.
#include "ConnectedUnit.h"

#include "BatchDownloadText.h"
#include "BatchRecords.h"
#include "DownloadData.h"
#include "DownloadFormat.h"
#include "DownloadManager.h"
#include "DownloadPlan.h"
#include "TmpfsMount.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>

namespace
{
const QString Job = QStringLiteral("wellA");
// Payload bytes in one full record. The large test file and the point where it is held are
// multiples of this, so a stop falls exactly between two records.
constexpr int Block = 64512;

// Plain blocks; the first carries the entry's start flag (and the resumed flag when given).
QByteArray blocks(const QByteArray &data, quint8 firstExtra)
{
    // Without this an empty file would give no record at all, as the loop below never runs for it,
    // and its entry would be lost from the stream.
    if (data.isEmpty())
        return batchRecord(0x05 | firstExtra, {});
    QByteArray stream;
    // mid() stops at the end of the data, so the last record may be short: 645897 bytes give ten
    // records of 64512 and one of 777. Only the record at offset 0 gets the extra flags.
    for (qsizetype at = 0; at < data.size(); at += Block)
        stream += batchRecord(at == 0 ? (0x05 | firstExtra) : 0x01, data.mid(at, Block));
    return stream;
}

// The text returned for a file that cannot be opened keeps a missing file from comparing equal to
// an empty one.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Listings and batches served from `root`, a folder standing for the unit's file system.
// The first entry larger than `holdAt` bytes is sent only that far, and the batch rests there.
class BatchUnit
{
public:
    // The unit is held by reference and must outlive this object. Reading starts at the first
    // message in its received list, so a new BatchUnit also works through messages already there;
    // a number of batches therefore means something only against one taken earlier.
    BatchUnit(FakeUnit &unit, const QString &root) : m_unit(unit), m_root(root) {}

    QStringList batches; // the entries of each batch request
    // Negative means no holding. It works once: batch() sets it back to -1 when it cuts a file, so
    // the next run gets the same file in full without the test resetting anything.
    qint64 holdAt = -1;
    QStringList withdrawn; // unit paths the user may no longer read: cut before their start

    // Answers the messages that came in since the last call. m_seen moves past each one, whether
    // it was of interest or not, so repeated polling does not answer a request twice.
    void serve()
    {
        for (; m_seen < m_unit.received.size(); ++m_seen) {
            const Message &m = *m_unit.received[m_seen];
            if (m.command() == MESSAGE_FILE_LISTING_GENERATE)
                list(QString::fromLatin1(m.parameterAsString(1)));
            else if (m.command() == MESSAGE_LZF_DOWNLOAD)
                batch(m.parameterAsInt32(0), QString::fromLatin1(m.parameterAsString(1)));
        }
    }
    // Nothing answers the client in the background: requests are served only while a test waits in
    // here. Serving comes before the condition in each round, so the condition sees the state
    // after the latest answers were sent.
    bool until(const std::function<bool()> &condition)
    {
        return waitUntil(
            [&] {
                serve();
                return condition();
            },
            30000);
    }

private:
    // Writes the listing to a file under the root and sends only its path. A batch request naming
    // that path is then served like one for any other file.
    void list(const QString &folder)
    {
        QString text;
        // Other folders get an empty listing, but the ready message still goes out, so the client
        // is not left waiting for them.
        if (folder.startsWith(QLatin1String("/root/data/"))) {
            // The filter does not ask for hidden files, so the .listing left in the folder by an
            // earlier request does not appear among the unit's files.
            QDirIterator it(m_root + folder, QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QFileInfo file(it.next());
                // Same form as the lines DownloadPlan parses: size, seconds since the epoch, path.
                // Cutting off the root turns the host path back into a unit path starting with
                // /root/data/.
                text += QStringLiteral("%1,%2,%3\n")
                            .arg(file.size())
                            .arg(file.lastModified().toSecsSinceEpoch())
                            .arg(file.filePath().mid(m_root.size()));
            }
        }
        const QString listing = folder + QStringLiteral("/.listing");
        QFile file(m_root + listing);
        // WriteOnly empties an existing file, so a second listing replaces the first. It does not
        // create folders, so the folder asked for must already exist under the root.
        file.open(QIODevice::WriteOnly);
        file.write(text.toLatin1());
        file.close();
        m_unit.send(MESSAGE_FILE_LISTING_READY, "SS", folder.toLatin1(), listing.toLatin1());
    }

    // Builds the whole answer first, entry by entry in the order asked, then sends it in pieces
    // under the request's id. An entry is either a bare path or path|digest|size.
    void batch(qint32 id, const QString &entries)
    {
        batches << entries;
        QByteArray stream;
        bool held = false;
        for (const QString &entry : entries.split(QLatin1Char('\n'))) {
            const QStringList parts = entry.split(QLatin1Char('|'));
            const QFileInfo info(m_root + parts.first());
            // The test for an empty entry is needed besides exists(): an empty path added to the
            // root names the root folder itself, which does exist. Either way the batch goes on
            // with the next entry.
            if (entry.isEmpty() || !info.exists()) {
                stream += batchRecord(0x84, "Missing");
                continue;
            }
            if (withdrawn.contains(parts.first())) {
                stream += batchRecord(0x84, BatchDownloadText::RightWithdrawn);
                continue;
            }
            if (info.isDir()) {
                stream += batchRecord(0x0D, {}); // an empty folder scan
                continue;
            }
            const QByteArray data = readFile(info.filePath());
            // A bare path has one part and gives 0, as does a size that is not a number; both lead
            // to the whole file being sent.
            const qint64 offset = parts.size() == 3 ? parts[2].toLongLong() : 0;
            // The digest is taken over just the first offset bytes of the unit's file. On a match
            // only the rest goes out, with the extra flag 0x10; if nothing is left, blocks() still
            // sends one empty record. An offset past the end or a different digest falls through
            // to sending from the start.
            if (offset > 0 && offset <= data.size() &&
                QCryptographicHash::hash(data.left(offset), QCryptographicHash::Md5).toBase64() ==
                    parts[1].toLatin1()) {
                stream += blocks(data.mid(offset), 0x10);
                continue;
            }
            // Strictly larger: with holdAt at 258048 the 5000-byte file passes whole and the large
            // one is cut after four full records. Leaving the loop also leaves every later entry
            // of the batch unanswered. A resumed entry never gets here.
            if (holdAt >= 0 && data.size() > holdAt) {
                stream += blocks(data.left(holdAt), 0);
                holdAt = -1;
                held = true;
                break;
            }
            stream += blocks(data, 0);
        }
        // The closing record is withheld for a held batch, so the client has no sign that the
        // batch is over and stays in the middle of the transfer.
        if (!held)
            stream += batchRecord(0x04, {});
        // The cuts ignore record borders: a full record is far longer than 8192 bytes, so the
        // receiver has to join several messages to get one.
        for (qsizetype at = 0; at < stream.size(); at += 8192)
            m_unit.send(MESSAGE_LZF_DOWNLOAD, "iB", id, stream.mid(at, 8192));
    }

    FakeUnit &m_unit;
    QString m_root;
    size_t m_seen = 0;
};

// Gives each test a client that already knows its unit and job, and a temporary folder that
// BatchUnit serves as the unit's file system.
class DownloadStopResume : public ConnectedUnitTest
{
protected:
    void SetUp() override
    {
        ConnectedUnitTest::SetUp();
        // A failed ASSERT in the base class returns only from the base SetUp, so the failure has
        // to be looked for here before the connection is used.
        if (HasFatalFailure())
            return;
        unit.send(MESSAGE_GET_SYSTEM_INFO, "iSSS", qint32(7), QByteArray("300"), QByteArray("v1.50"),
                  QByteArray("rig"));
        unit.send(MESSAGE_GET_JOB, "S", Job.toLatin1());
        // Both answers must have arrived before a test starts, because the local paths the tests
        // expect contain them: SN_300 from the serial number and wellA from the job.
        ASSERT_TRUE(
            waitUntil([&] { return connection->job() == Job && connection->serialNumber() == "300"; }));
        // 2097151 is 0x1FFFFF, the lowest 21 bits all set. A test that wants a kind of file left
        // out clears its bit afterwards.
        connection->downloadSettingsMask() = 2097151;
        ASSERT_TRUE(unitRoot.isValid());
        QDir().mkpath(unitRoot.path() + QStringLiteral("/root/config"));
    }
    // Creates the parent folders, then writes the file, whose contents are complete once the QFile
    // closes on return. The time of writing becomes the modification time that list() reports.
    QString writeUnitFile(const QString &unitPath, const QByteArray &bytes)
    {
        QDir().mkpath(QFileInfo(unitRoot.path() + unitPath).absolutePath());
        QFile file(unitRoot.path() + unitPath);
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        return unitRoot.path() + unitPath;
    }
    // Finds a record by its local path, or gives null before a listing has named the file. The
    // tests look the record up at each use and do not keep the pointer over a new listing.
    const RemoteFileRecord *recordOf(const QString &localPath) const
    {
        for (const RemoteFileRecord *r : connection->downloadData()->fileRecords())
            if (r->localPath == localPath)
                return r;
        return nullptr;
    }

    QTemporaryDir unitRoot;
};
} // namespace

// Each case lists, downloads until the large file is held, stops, perhaps damages or lists again,
// and runs once more. With an intact copy the unit sends the missing bytes; with a damaged one the
// digest fails and it sends the whole file. The result must be the same.
TEST_F(DownloadStopResume, TheNextRunOffersThePartialCopyAndEndsEqualToTheUnit)
{
    struct Case {
        const char *what;
        bool damaged;     // a byte of the partial copy changed after the stop
        bool listedAgain; // the unit's files listed again before the next run
        bool damagedLast; // the damage comes after the new listing's digest
    };
    const Case cases[] = {{"partial copy intact", false, false, false},
                          {"partial copy damaged", true, false, false},
                          {"partial copy damaged, then listed again", true, true, false},
                          {"partial copy listed again, then damaged", true, true, true}};
    const QString bulkPath = QStringLiteral("/root/data/wellA/gauges/2025-11-01/slt1_adr1/rawData.gdf");
    const QString calcPath = QStringLiteral("/root/data/wellA/gauges/2025-11-01/slt1_adr1/calcData.gdf");
    // 645897 bytes: ten full blocks and a short one.
    QByteArray bulk(10 * Block + 777, Qt::Uninitialized);
    // The index is 64 bits wide, so the product cannot overflow, and the mask keeps the low byte.
    // Byte 100, the one damaged later, is 13100 + 14 = 13114, low byte 58.
    for (qsizetype i = 0; i < bulk.size(); ++i)
        bulk[i] = char((i * 131 + i / 7) & 0xFF);
    writeUnitFile(bulkPath, bulk);
    writeUnitFile(calcPath, QByteArray(5000, 'c'));
    const QString jobFolder = connection->dataLocation() + QStringLiteral("/SN_300/wellA");
    const QString bulkLocal = jobFolder + QStringLiteral("/gauges/2025-11-01/slt1_adr1/rawData.gdf");
    DownloadData *data = connection->downloadData();
    QStringList options, button; // the selection summary and the Download button's text
    QObject::connect(data, &DownloadData::downloadOptionsTextChanged,
                     [&](const QString &text) { options << text; });
    QObject::connect(data, &DownloadData::downloadButtonChanged,
                     [&](const QString &text, const QString &, bool) { button << text; });

    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one unit and one job folder. Without this the finished file of the case
        // before would count as held and there would be nothing to stop.
        QDir(jobFolder).removeRecursively();
        BatchUnit server(unit, unitRoot.path());
        data->requestFileListings();
        // State 6 is what the tests wait for both after a listing and after a run.
        ASSERT_TRUE(server.until([&] { return data->state() == 6; })) << data->stateMessage().toStdString();
        ASSERT_NE(recordOf(bulkLocal), nullptr);

        // Stopped with four blocks of the large file here.
        const qint64 holdAt = 4 * Block;
        // Set only after the listing is done, so that no earlier batch can use up the single hold.
        server.holdAt = holdAt;
        const qsizetype batchesBefore = server.batches.size();
        const int cancels = unit.count(MESSAGE_LZF_DOWNLOAD_CANCEL);
        data->startDownload();
        // Waits until the client itself has counted the four blocks, not merely until they were
        // sent; stopping sooner could leave a shorter partial copy than the sizes checked below.
        ASSERT_TRUE(server.until([&] {
            const RemoteFileRecord *r = recordOf(bulkLocal);
            return r && r->received >= holdAt;
        }));
        data->stopDownload();
        // The count is compared with the one taken before the run, since earlier cases have sent
        // cancels of their own.
        EXPECT_TRUE(unit.waitFor(MESSAGE_LZF_DOWNLOAD_CANCEL, cancels + 1));
        // The partial copy waits under its working name; nothing under the file's own name.
        const QString working = bulkLocal + QStringLiteral(".xfer");
        ASSERT_EQ(QFileInfo(working).size(), holdAt);
        EXPECT_FALSE(QFileInfo::exists(bulkLocal));
        // The selection counts what is still to move: of the partial copy only its missing bytes.
        const bool calcLanded =
            QFileInfo::exists(jobFolder + QStringLiteral("/gauges/2025-11-01/slt1_adr1/calcData.gdf"));
        // Which file comes first in the batch is not fixed here. If the small one came first it
        // has landed; if the held one did, the small one was never sent and is still to move.
        const int filesLeft = calcLanded ? 1 : 2;
        // 645897 - 258048 = 387849 bytes, or 392849 with the small file still to come.
        const qint64 toMove = bulk.size() - holdAt + (calcLanded ? 0 : 5000);
        EXPECT_TRUE(data->stateMessage().startsWith(QStringLiteral("Selected %1 file%2 (%3)\n")
                                                        .arg(filesLeft)
                                                        .arg(filesLeft == 1 ? "" : "s")
                                                        .arg(formatByteSize(toMove, true))))
            << data->stateMessage().toStdString();
        // Both figures are the 387849 missing bytes: the part already here is left out of the
        // type's total as well as of its selected amount.
        EXPECT_TRUE(
            options.last().contains(QStringLiteral("%1 data (1/1 files, %2/%3)")
                                        .arg(DownloadManager::downloadTypeName(recordOf(bulkLocal)->type),
                                             formatByteSize(bulk.size() - holdAt, false),
                                             formatByteSize(bulk.size() - holdAt, true))))
            << options.last().toStdString();
        EXPECT_TRUE(button.last().startsWith(QStringLiteral("%1 file%2, %3\n")
                                                 .arg(filesLeft)
                                                 .arg(filesLeft == 1 ? "" : "s")
                                                 .arg(formatByteSize(toMove, true))))
            << button.last().toStdString();
        // Inverting the byte is certain to change it, and the file keeps its length, so only the
        // digest can show the damage. ReadWrite is needed because WriteOnly alone would empty the
        // file.
        const auto damage = [&] {
            QFile file(working);
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            file.seek(100);
            file.putChar(char(~bulk[100]));
        };
        if (c.damaged && !c.damagedLast)
            damage();
        if (c.listedAgain) {
            // The new plan counts the partial copy the same way.
            data->requestFileListings();
            ASSERT_TRUE(server.until([&] { return data->state() == 6; }))
                << data->stateMessage().toStdString();
            EXPECT_TRUE(data->stateMessage().startsWith(QStringLiteral("Selected %1 file%2 (%3)\n")
                                                            .arg(filesLeft)
                                                            .arg(filesLeft == 1 ? "" : "s")
                                                            .arg(formatByteSize(toMove, true))))
                << data->stateMessage().toStdString();
        }
        // Damage at this point comes after the new plan was made. A digest remembered from the
        // listing would no longer fit the file, so the request must carry one of the bytes as they
        // are when the run starts.
        if (c.damaged && c.damagedLast)
            damage();
        // Read before the run, because the working file is gone once the run has finished.
        const QByteArray partial = readFile(working);
        const qsizetype batchesBeforeRerun = server.batches.size();

        data->startDownload();
        // The state is already 6 from before, so this wait relies on startDownload() having left
        // that state by the time it returns.
        ASSERT_TRUE(server.until([&] { return data->state() == 6; })) << data->stateMessage().toStdString();
        ASSERT_GE(batchesBeforeRerun, batchesBefore + 1);
        // Exactly one more batch, damaged or not: when the digest does not match, the unit sends
        // the whole file in the same answer and no second request is needed.
        ASSERT_EQ(server.batches.size(), batchesBeforeRerun + 1);
        // The digest comes from the partial copy as it was just before the run, damage included,
        // with the count 258048.
        const QString offered =
            bulkPath + QLatin1Char('|') +
            QString::fromLatin1(QCryptographicHash::hash(partial, QCryptographicHash::Md5).toBase64()) +
            QStringLiteral("|%1").arg(holdAt);
        // Splitting first makes the match cover a whole entry, so a longer line that merely
        // contains this text does not pass.
        EXPECT_TRUE(server.batches.last().split(QLatin1Char('\n')).contains(offered))
            << server.batches.last().toStdString();
        // Compared inside EXPECT_TRUE so that a failure does not print both files' bytes.
        EXPECT_TRUE(readFile(bulkLocal) == bulk);
        EXPECT_FALSE(QFileInfo::exists(working));
        EXPECT_EQ(readFile(jobFolder + QStringLiteral("/gauges/2025-11-01/slt1_adr1/calcData.gdf")),
                  QByteArray(5000, 'c'));
        EXPECT_TRUE(data->givenUpFiles().isEmpty());
    }
}

// The disk has room for one large file but not two. The run must end with whole files under their
// own names, the other large one kept as a partial copy, and a later run with more room must go on
// from that copy.
TEST_F(DownloadStopResume, AFullDiskLeavesNoFileThatLooksWholeAndTheRerunContinues)
{
    TmpfsMount disk;
    // Mounting can be refused where the tests run; the test is then skipped with the reason
    // instead of failing.
    if (!disk.mount(2 * 1024 * 1024))
        GTEST_SKIP() << disk.reason().toStdString();
    // The unit's local folder lies on the small file system.
    ASSERT_TRUE(QDir().mkpath(connection->dataLocation()));
    // A link cannot be made over an existing name, so a folder already there has to go first.
    QDir(connection->dataLocation() + QStringLiteral("/SN_300")).removeRecursively();
    // Through this link the client's usual path for the unit leads onto the small file system,
    // with no change to its settings.
    ASSERT_TRUE(QFile::link(disk.path(), connection->dataLocation() + QStringLiteral("/SN_300")));
    const QString jobFolder = connection->dataLocation() + QStringLiteral("/SN_300/wellA");
    struct File {
        QString unitPath, localPath;
        QByteArray bytes;
    };
    std::vector<File> files;
    for (auto [unitPath, size] :
         {std::pair{"/root/data/wellA/gauges/2025-11-01/slt1_adr1/calcData.gdf", 200000},
          {"/root/data/wellA/system/2025-11-01/systemData.gdf", 200000},
          {"/root/data/wellA/gauges/2025-11-01/slt1_adr1/errData.gdf", 3000}}) {
        QByteArray bytes(size, Qt::Uninitialized);
        for (int i = 0; i < size; ++i)
            bytes[i] = char((i * 37 + size / 1000 + i / 251) & 0xFF);
        writeUnitFile(QLatin1String(unitPath), bytes);
        // Dropping the 16 characters of /root/data/wellA leaves /gauges/... or /system/..., which
        // is appended to the local job folder.
        files.push_back({QLatin1String(unitPath),
                         jobFolder + QLatin1String(unitPath).mid(int(qstrlen("/root/data/wellA"))), bytes});
    }
    DownloadData *data = connection->downloadData();
    QStringList texts;
    QObject::connect(data, &DownloadData::stateMessageChange,
                     [&texts](const QString &text) { texts << text; });
    BatchUnit server(unit, unitRoot.path());
    data->requestFileListings();
    ASSERT_TRUE(server.until([&] { return data->state() == 6; })) << data->stateMessage().toStdString();
    // A negative total in a progress text would show up as " of -".
    for (const QString &text : texts)
        EXPECT_FALSE(text.contains(QStringLiteral(" of -"))) << text.toStdString();
    for (const File &file : files)
        ASSERT_NE(recordOf(file.localPath), nullptr) << file.localPath.toStdString();

    // Room for one large file and a little: the other large one cannot land.
    ASSERT_TRUE(disk.fillLeaving(250 * 1024));
    // Dropping the texts of the listing lets the checks below count the messages of this run
    // alone.
    texts.clear();
    data->startDownload();
    ASSERT_TRUE(server.until([&] { return data->state() == 6; })) << data->stateMessage().toStdString();
    int landed = 0;
    qint64 landedBytes = 0;
    QString partialPath;
    for (const File &file : files) {
        SCOPED_TRACE(file.localPath.toStdString());
        // Presence under the final name is taken as landed, and such a file must then match byte
        // for byte; a cut one may exist only under its working name.
        if (QFileInfo::exists(file.localPath)) {
            EXPECT_TRUE(readFile(file.localPath) == file.bytes) << "a file under its own name is whole";
            ++landed;
            landedBytes += file.bytes.size();
        } else if (file.bytes.size() > 100000) {
            partialPath = file.localPath;
        }
    }
    // With 256000 bytes free, 200000 + 3000 fit but 400000 do not, so at least one large file must
    // be missing. Whether the small one lands depends on the order and on how much the partial
    // copy takes, so one or two files may land.
    ASSERT_GE(landed, 1);
    ASSERT_FALSE(partialPath.isEmpty());
    const QString summary = QStringLiteral("Downloaded %1 file%2 (%3) in ")
                                .arg(landed)
                                .arg(landed == 1 ? "" : "s")
                                .arg(formatByteSize(landedBytes, true));
    // One message for the run, and the next check makes sure that this same message has the right
    // count and size, summed from the files found on disk.
    EXPECT_EQ(texts.filter(QStringLiteral("Downloaded ")).size(), 1) << texts.join('\n').toStdString();
    EXPECT_EQ(texts.filter(summary).size(), 1) << summary.toStdString() << "\n"
                                               << texts.join('\n').toStdString();
    // The run's time is always said, "under a second" for a short one.
    for (const QString &text : texts.filter(summary))
        EXPECT_TRUE(QRegularExpression(
                        QStringLiteral("^Downloaded [^\n]* in (under a second|[0-9]+ (second|minute)s?.*)$"),
                        QRegularExpression::MultilineOption)
                        .match(text)
                        .hasMatch())
            << text.toStdString();
    // Each of the three files either landed or was given up on; none drops out without being
    // reported.
    EXPECT_EQ(data->givenUpFiles().size(), int(files.size()) - landed);

    // With room again the next run continues the partial copy and every file ends whole.
    QFile::remove(disk.path(QStringLiteral("/filler")));
    const QByteArray partial = readFile(partialPath + QStringLiteral(".xfer"));
    // An empty copy would leave nothing to continue from, and the check of the offer below would
    // prove little.
    ASSERT_GT(partial.size(), 0);
    data->startDownload();
    ASSERT_TRUE(server.until([&] { return data->state() == 6; })) << data->stateMessage().toStdString();
    // The result can be used without comparing it to end(), as partialPath was taken from this
    // same list.
    const File &resumed =
        *std::find_if(files.begin(), files.end(), [&](const File &f) { return f.localPath == partialPath; });
    const QString offered =
        resumed.unitPath + QLatin1Char('|') +
        QString::fromLatin1(QCryptographicHash::hash(partial, QCryptographicHash::Md5).toBase64()) +
        QStringLiteral("|%1").arg(partial.size());
    EXPECT_TRUE(server.batches.last().split(QLatin1Char('\n')).contains(offered))
        << server.batches.last().toStdString();
    // This covers the files that landed in the first run too: the second run must leave them
    // whole, and no working copy may stay beside any of them.
    for (const File &file : files) {
        EXPECT_TRUE(readFile(file.localPath) == file.bytes) << file.localPath.toStdString();
        EXPECT_FALSE(QFileInfo::exists(file.localPath + QStringLiteral(".xfer")));
    }
}

// After a run the summary counts what the job still lacks: the days left out of the selection
// after a partial run, nothing after a complete one, and nothing on the next listing.
TEST_F(DownloadStopResume, TheSummaryCountsWhatIsStillToDownloadAfterEachRun)
{
    // Different lengths let the sizes in the texts show which of the two files is meant.
    const QByteArray first(3000, 'a'), second(5000, 'b');
    writeUnitFile(QStringLiteral("/root/data/wellA/gauges/2025-11-01/slt1_adr1/calcData.gdf"), first);
    writeUnitFile(QStringLiteral("/root/data/wellA/gauges/2025-11-02/slt1_adr1/calcData.gdf"), second);
    DownloadData *data = connection->downloadData();
    BatchUnit server(unit, unitRoot.path());
    data->requestFileListings();
    ASSERT_TRUE(server.until([&] { return data->state() == 6; })) << data->stateMessage().toStdString();
    // Files other than these two may already count as held after the listing, so later counts are
    // given relative to this one.
    const int heldBefore = data->filesHeld();
    const auto files = [](int n) { return QStringLiteral("%1 file%2").arg(n).arg(n == 1 ? "" : "s"); };
    // arg() fills both places marked %1, so the selection and the whole job must show the same
    // 8000 bytes.
    EXPECT_TRUE(data->stateMessage().startsWith(
        QStringLiteral("Selected 2 files (%1)\nStill to download for the whole job: 2 files (%1); ")
            .arg(formatByteSize(first.size() + second.size(), true))))
        << data->stateMessage().toStdString();

    // The first day only: the second is still to download.
    data->setSelectedDates(QDate(2025, 11, 1), QDate(2025, 11, 1));
    data->updateSelection();
    data->startDownload();
    ASSERT_TRUE(server.until([&] { return data->state() == 6; })) << data->stateMessage().toStdString();
    // The whole text is compared here. The selected day has nothing left, the 5000 bytes of the
    // second day remain for the job, and one more file is held than before.
    EXPECT_EQ(data->stateMessage().toStdString(),
              QStringLiteral(
                  "Selected 0 files (%1)\nStill to download for the whole job: 1 file (%2); already have "
                  "%3 (%4)")
                  .arg(formatByteSize(0, true), formatByteSize(second.size(), true), files(heldBefore + 1),
                       formatByteSize(data->bytesHeld(), true))
                  .toStdString());

    // The rest: the job is complete, and a new listing finds it so.
    data->setSelectedDates(QDate(2025, 11, 1), QDate(2025, 11, 2));
    data->updateSelection();
    data->startDownload();
    ASSERT_TRUE(server.until([&] { return data->state() == 6; })) << data->stateMessage().toStdString();
    // Two more files held than at the start. The size comes from bytesHeld(), so the text has to
    // agree with what the data object reports.
    const QString complete = QStringLiteral("Already have the whole job: %1 (%2)")
                                 .arg(files(heldBefore + 2), formatByteSize(data->bytesHeld(), true));
    EXPECT_EQ(data->stateMessage().toStdString(), complete.toStdString());
    // This listing plans afresh, so it has to recognise the files on disk as held instead of
    // relying on the run just finished.
    data->requestFileListings();
    ASSERT_TRUE(server.until([&] { return data->state() == 6; })) << data->stateMessage().toStdString();
    EXPECT_TRUE(data->stateMessage().startsWith(QStringLiteral("Already have the whole job: ")))
        << data->stateMessage().toStdString();
    EXPECT_TRUE(data->givenUpFiles().isEmpty());
}

// Files of kinds the download options leave out are still to download after every run, and
// the summary says that this is why.
TEST_F(DownloadStopResume, TheSummarySaysWhenWhatIsStillToDownloadIsOfKindsNotChosen)
{
    const QByteArray calculated(3000, 'a'), raw(5000, 'b');
    writeUnitFile(QStringLiteral("/root/data/wellA/gauges/2025-11-01/slt1_adr1/calcData.gdf"), calculated);
    writeUnitFile(QStringLiteral("/root/data/wellA/gauges/2025-11-01/slt1_adr1/rawData.gdf"), raw);
    DownloadData *data = connection->downloadData();
    BatchUnit server(unit, unitRoot.path());
    // Cleared before the listing, so the first plan already leaves the raw file out of the
    // selection while still counting it for the job.
    connection->downloadSettingsMask() &= ~0x4; // no raw gauge files
    data->requestFileListings();
    ASSERT_TRUE(server.until([&] { return data->state() == 6; })) << data->stateMessage().toStdString();
    // Both files are missing, 8000 bytes together, and the text points out the one that a run with
    // these options will not fetch.
    EXPECT_TRUE(
        data->stateMessage().contains(QStringLiteral("Still to download for the whole job: 2 files (%1), 1 "
                                                     "of them of kinds not chosen in the download "
                                                     "options (downloadSettingsMask); ")
                                          .arg(formatByteSize(calculated.size() + raw.size(), true))))
        << data->stateMessage().toStdString();

    data->startDownload();
    ASSERT_TRUE(server.until([&] { return data->state() == 6; })) << data->stateMessage().toStdString();
    // Now everything that remains is of a kind not chosen, so the wording changes from "1 of them
    // of kinds" to plain "of kinds", with 5000 bytes left.
    EXPECT_TRUE(data->stateMessage().contains(
        QStringLiteral(
            "Still to download for the whole job: 1 file (%1), of kinds not chosen in the download "
            "options (downloadSettingsMask); ")
            .arg(formatByteSize(raw.size(), true))))
        << data->stateMessage().toStdString();
    // The check holds for every record, so a raw file marked done or any other file left undone
    // fails it.
    for (const RemoteFileRecord *record : data->fileRecords())
        EXPECT_EQ(record->done, !record->localPath.endsWith(QStringLiteral("rawData.gdf")))
            << record->localPath.toStdString();
}

// A file the unit stops because the user may no longer read it is not asked for again in the
// run, is not among the files given up on, and is named as no longer readable.
TEST_F(DownloadStopResume, AFileNoLongerReadableIsNamedAndNotAskedAgain)
{
    const QString kept = QStringLiteral("/root/data/wellA/gauges/2025-11-01/slt1_adr1/calcData.gdf");
    const QString barred = QStringLiteral("/root/data/wellA/gauges/2025-11-02/slt1_adr1/calcData.gdf");
    writeUnitFile(kept, QByteArray(3000, 'a'));
    writeUnitFile(barred, QByteArray(5000, 'b'));
    DownloadData *data = connection->downloadData();
    BatchUnit server(unit, unitRoot.path());
    // The listing pays no attention to this, so the file is listed and planned like the other and
    // is refused only when the batch reaches it.
    server.withdrawn << barred;
    data->requestFileListings();
    ASSERT_TRUE(server.until([&] { return data->state() == 6; })) << data->stateMessage().toStdString();
    data->setSelectedDates(QDate(2025, 11, 1), QDate(2025, 11, 2));
    data->updateSelection();
    const int batchesBefore = int(server.batches.size());
    QStringList texts;
    QObject::connect(data, &DownloadData::stateMessageChange, data,
                     [&](const QString &text) { texts << text; });
    data->startDownload();
    ASSERT_TRUE(server.until([&] { return data->state() == 6; })) << data->stateMessage().toStdString();
    // Counts the batches of this run that name the barred file. More than one would mean it was
    // retried after the refusal.
    int asked = 0;
    for (int i = batchesBefore; i < server.batches.size(); ++i)
        asked += server.batches[i].contains(barred) ? 1 : 0;
    EXPECT_EQ(asked, 1) << server.batches.join(QStringLiteral(" / ")).toStdString();
    // Has to stop the test on failure, because first() is used on this list from here on.
    ASSERT_EQ(data->withdrawnFiles().size(), 1);
    EXPECT_TRUE(data->withdrawnFiles().first().endsWith(QStringLiteral("2025-11-02/slt1_adr1/calcData.gdf")))
        << data->withdrawnFiles().first().toStdString();
    EXPECT_TRUE(data->givenUpFiles().isEmpty());
    // The run's summary on the page says so, and gives up on nothing.
    const QStringList summaries = texts.filter(QStringLiteral("Downloaded "));
    ASSERT_EQ(summaries.size(), 1) << texts.join('\n').toStdString();
    // The notice must be the end of the summary, with the file's local path as its last words, so
    // nothing may follow it.
    EXPECT_TRUE(summaries.first().endsWith(
        QStringLiteral("\nThe unit user you logged in with may no longer read 1 file: ") +
        data->withdrawnFiles().first()))
        << summaries.first().toStdString();
    EXPECT_FALSE(summaries.first().contains(QStringLiteral("Gave up"))) << summaries.first().toStdString();
    // The refusal came before any content, so neither the file nor a working copy of it may be on
    // disk.
    EXPECT_FALSE(QFile::exists(data->withdrawnFiles().first()));
    EXPECT_FALSE(QFile::exists(DownloadPlan::workingName(data->withdrawnFiles().first())));
}
