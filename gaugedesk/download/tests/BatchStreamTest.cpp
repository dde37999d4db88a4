// The batch download reader fed the unit's record stream in random slices: compressed and
// plain blocks, empty files, resumed files, errors at an entry's start and in its middle,
// a block that does not decompress, folder listings, and a stream that stops.
#include "BatchDownloadText.h"
#include "BatchRecords.h"
#include "DownloadManager.h"
#include "DownloadPlan.h"
#include "FakeUnit.h"
#include "LinkCommandTable.h"
#include "Message.h"
#include "SCADAConnection.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QFile>
#include <QtCore/QRandomGenerator>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <lzf.h>

namespace
{
QByteArray compressed(const QByteArray &data)
{
    QByteArray out(data.size() + 64, '\0');
    const unsigned n =
        lzf_compress(data.constData(), unsigned(data.size()), out.data(), unsigned(out.size()));
    out.resize(int(n));
    return out;
}

// A file as the unit sends it: 64,512-byte blocks, compressed when that is smaller.
QByteArray fileRecords(const QByteArray &data, quint8 firstExtra = 0)
{
    QByteArray stream;
    for (qsizetype at = 0; at < data.size(); at += 64512) {
        const QByteArray block = data.mid(at, 64512);
        const QByteArray packed = compressed(block);
        quint8 type = !packed.isEmpty() && packed.size() < block.size() ? 0x02 : 0x01;
        if (at == 0)
            type |= 0x04 | firstExtra;
        stream += batchRecord(type, type & 0x02 ? packed : block);
    }
    return stream;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

struct Outcome {
    QStringList succeeded;
    QStringList failed; // "name: error"
    int good = -1, bad = -1;
};

class BatchStream : public ::testing::Test
{
protected:
    void SetUp() override
    {
        testApplication();
        ASSERT_TRUE(dir.isValid());
        connection = std::make_unique<SCADAConnection>(dir.path());
        manager = std::make_unique<DownloadManager>(connection.get());
        QObject::connect(manager.get(), &DownloadManager::lzfRecordSuccess,
                         [this](int, QString file) { outcome.succeeded << file.section('/', -1); });
        QObject::connect(manager.get(), &DownloadManager::lzfRecordFailed,
                         [this](int, QString file, QString error) {
                             outcome.failed << file.section('/', -1) + QStringLiteral(": ") + error;
                         });
        QObject::connect(manager.get(), &DownloadManager::lzfJobComplete, [this](int, int good, int bad) {
            outcome.good = good;
            outcome.bad = bad;
        });
    }
    QString local(const char *name) const
    {
        return dir.filePath(QStringLiteral("job/") + QLatin1String(name));
    }
    void feed(int job, const QByteArray &stream, quint32 seed)
    {
        QRandomGenerator random(seed);
        for (qsizetype at = 0; at < stream.size();) {
            const int n = int(qMin<qsizetype>(stream.size() - at, 1 + random.bounded(300)));
            Message message;
            ASSERT_TRUE(message.construct(MESSAGE_LZF_DOWNLOAD, "iB", job, stream.mid(at, n)));
            manager->handleMessage(&message);
            at += n;
        }
    }

    QTemporaryDir dir;
    std::unique_ptr<SCADAConnection> connection;
    std::unique_ptr<DownloadManager> manager;
    Outcome outcome;
};
} // namespace

TEST_F(BatchStream, EveryKindOfEntryInRandomSlices)
{
    QByteArray big;
    for (int i = 0; i < 150000; ++i)
        big.append(char('a' + (i * 7 + i / 13) % 26));
    QByteArray noise(70000, Qt::Uninitialized);
    QRandomGenerator(7).fillRange(reinterpret_cast<quint32 *>(noise.data()), noise.size() / 4);
    QByteArray listing;
    // A folder listing item: kind, size, time, name length, name.
    for (auto [folder, size, name] : {std::tuple{1, 0, "2025-11-01"}, {0, 42, "messages.txt"}}) {
        listing.append(char(folder));
        for (qint32 v : {qint32(size), qint32(1762000000), qint32(qstrlen(name))})
            listing.append(reinterpret_cast<const char *>(&v), 4);
        listing.append(name);
    }

    for (quint32 seed : {1u, 2u, 3u}) {
        outcome = Outcome();
        QDir(dir.filePath(QStringLiteral("job"))).removeRecursively();
        QDir().mkpath(dir.filePath(QStringLiteral("job")));
        // Local copies that resumed entries continue.
        {
            QFile f(local("c"));
            f.open(QIODevice::WriteOnly);
            f.write("hello");
        }
        {
            QFile f(local("d"));
            f.open(QIODevice::WriteOnly);
            f.write("abcXXX");
        }

        const QStringList names = {"a", "n", "b", "c", "d", "e", "f", "g", "h", ""};
        QString remote, locals;
        for (const QString &name : names) {
            remote += (name == QLatin1String("c")   ? QStringLiteral("/u/c|x|5")
                       : name == QLatin1String("d") ? QStringLiteral("/u/d|x|3")
                                                    : QStringLiteral("/u/") + name) +
                      QLatin1Char('\n');
            locals += (name.isEmpty() ? QString() : local(name.toLatin1().constData())) + QLatin1Char('\n');
        }
        remote.chop(1);
        locals.chop(1);
        const int job = manager->startLZFDownload(remote, locals, nullptr);

        QByteArray stream;
        stream += fileRecords(big);             // a: compressed blocks
        stream += fileRecords(noise);           // n: plain blocks
        stream += batchRecord(0x05, {});        // b: empty file
        stream += batchRecord(0x15, {});        // c: resumed, already complete
        stream += batchRecord(0x15, "def");     // d: resumed at 3
        stream += batchRecord(0x84, "Missing"); // e
        stream +=
            batchRecord(0x05, "part1") + batchRecord(0x80, "Read error") + batchRecord(0x01, "late"); // f
        stream += batchRecord(0x06, "\xff\xff\xff\xff") + batchRecord(0x01, "more");                  // g
        stream += batchRecord(0x0D, listing);   // h: folder listing
        stream += batchRecord(0x84, "Missing"); // the empty last entry
        stream += batchRecord(0x04, {});        // the end
        feed(job, stream, seed);

        EXPECT_EQ(outcome.succeeded, (QStringList{"a", "n", "b", "c", "d", "h"})) << seed;
        EXPECT_EQ(outcome.failed,
                  (QStringList{"e: Missing", "f: Read error", "g: Decompression error", ": Missing"}));
        EXPECT_EQ(outcome.good, 6);
        EXPECT_EQ(outcome.bad, 4);
        EXPECT_EQ(readFile(local("a")), big);
        EXPECT_EQ(readFile(local("n")), noise);
        EXPECT_EQ(readFile(local("b")), QByteArray());
        EXPECT_TRUE(QFile::exists(local("b")));
        EXPECT_EQ(readFile(local("c")), "hello");
        EXPECT_EQ(readFile(local("d")), "abcdef");
        EXPECT_FALSE(QFile::exists(local("e")));
        // A failed entry keeps what it had under its working name, for a rerun to continue.
        EXPECT_FALSE(QFile::exists(local("f")));
        EXPECT_EQ(readFile(local("f") + QStringLiteral(".xfer")), "part1"); // nothing after the error
        EXPECT_FALSE(QFile::exists(local("g"))); // failed at its first block: never opened
        EXPECT_FALSE(QFile::exists(local("g") + QStringLiteral(".xfer")));
        for (const char *name : {"a", "n", "b", "c", "d", "h"})
            EXPECT_FALSE(QFile::exists(local(name) + QStringLiteral(".xfer"))) << name;
        EXPECT_EQ(readFile(local("h")), listing);
        EXPECT_TRUE(manager->lzfJobs().isEmpty());
    }
}

// The unit cuts a stream when the user's right to read it goes, anywhere in it: the record in
// progress is closed with zero bytes, the entry begun gets an error record, each entry left its
// own, then the end. Whatever the cut record held (a compressed block ends in zeros and may not
// decompress), the entries from the one in progress on fail as no longer readable, and none of
// them stays on disk, under its own name or its working name, nor an old working copy.
TEST_F(BatchStream, AStreamCutForALostRightFailsEveryEntryLeftAndKeepsNoCopy)
{
    QByteArray text;
    for (int i = 0; i < 90000; ++i)
        text.append(char('a' + (i * 7 + i / 13) % 26));
    QByteArray noise(70000, Qt::Uninitialized);
    QRandomGenerator(9).fillRange(reinterpret_cast<quint32 *>(noise.data()), noise.size() / 4);
    const QByteArray a = fileRecords(text), n = fileRecords(noise);
    const QByteArray stream = a + n;
    const QByteArray error(BatchDownloadText::RightWithdrawn);
    const struct {
        const char *name;
        qsizetype cut;         // stream bytes sent before it
        QStringList succeeded; // entries that landed
    } rows[] = {
        {"before any record", 0, {}},
        {"inside the first header", 2, {}},
        {"inside a compressed block", 1000, {}},
        {"inside the second compressed block", a.size() - 5, {}},
        {"after the first file's last record", a.size(), {}},
        {"inside a plain block's header", a.size() + 1, {QStringLiteral("a")}},
        {"inside a plain block", a.size() + 30000, {QStringLiteral("a")}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        outcome = Outcome();
        QDir(dir.filePath(QStringLiteral("job"))).removeRecursively();
        QDir().mkpath(dir.filePath(QStringLiteral("job")));
        // A working copy of the last entry from an earlier run.
        {
            QFile stale(DownloadPlan::workingName(local("z")));
            ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
            stale.write("earlier");
        }
        const int job = manager->startLZFDownload(
            QStringLiteral("/u/a\n/u/n\n/u/z"),
            local("a") + QLatin1Char('\n') + local("n") + QLatin1Char('\n') + local("z"), nullptr);
        // The closing, as an independent walk of the records sent finds it.
        QByteArray cut = stream.left(row.cut);
        int started = 0;
        for (qsizetype at = 0; at < row.cut;) {
            const quint8 type = quint8(stream[at]);
            started += (type & 0x04) ? 1 : 0;
            const int length = quint8(stream[at + 1]) | quint8(stream[at + 2]) << 8;
            if (at + 3 + length > row.cut) {
                const qsizetype sentPayload = qMax<qsizetype>(0, row.cut - at - 3);
                const qsizetype sentHeader = qMin<qsizetype>(3, row.cut - at);
                const int declared = sentHeader == 1 ? 0 : sentHeader == 2 ? quint8(stream[at + 1]) : length;
                cut.append(QByteArray(3 - sentHeader + declared - sentPayload, '\0'));
            }
            at += 3 + length;
        }
        if (started > 0)
            cut += batchRecord(0x80, error);
        for (int left = 3 - started; left > 0; --left)
            cut += batchRecord(0x84, error);
        cut += batchRecord(0x04, {});
        feed(job, cut, 5);

        QStringList failed;
        for (const char *name : {"a", "n", "z"})
            if (!row.succeeded.contains(QLatin1String(name)))
                failed << QLatin1String(name) + QStringLiteral(": ") + DownloadManager::rightWithdrawnText();
        EXPECT_EQ(outcome.succeeded, row.succeeded);
        EXPECT_EQ(outcome.failed, failed);
        EXPECT_EQ(outcome.good + outcome.bad, 3);
        for (const char *name : {"a", "n", "z"}) {
            if (row.succeeded.contains(QLatin1String(name)))
                continue;
            EXPECT_FALSE(QFile::exists(local(name))) << name;
            EXPECT_FALSE(QFile::exists(DownloadPlan::workingName(local(name)))) << name;
        }
        if (row.succeeded.contains(QStringLiteral("a"))) {
            EXPECT_EQ(readFile(local("a")), text);
        }
        EXPECT_TRUE(manager->lzfJobs().isEmpty());
    }
}

TEST_F(BatchStream, ResumedEntryWithoutOffsetAndUnsafeLocalNamesFail)
{
    const QString remote = QStringLiteral("/u/a\n/u/b");
    const QString locals = local("a") + QLatin1Char('\n') + dir.path() + QStringLiteral("/job/../escape");
    const int job = manager->startLZFDownload(remote, locals, nullptr);
    feed(job, batchRecord(0x15, "x") + batchRecord(0x05, "y") + batchRecord(0x04, {}), 1);
    EXPECT_EQ(outcome.failed, (QStringList{"a: Failed to decode file offset from remote filename",
                                           "escape: Refused local path"}));
    EXPECT_FALSE(QFile::exists(dir.path() + QStringLiteral("/escape")));
}

TEST_F(BatchStream, DataForAnUnknownJobIsIgnoredAndACancelledJobSendsNothingMore)
{
    Message message;
    ASSERT_TRUE(message.construct(MESSAGE_LZF_DOWNLOAD, "iB", 99, QByteArray("\x05\0\0", 3)));
    EXPECT_FALSE(manager->handleMessage(&message));
    QObject receiver;
    const int job = manager->startLZFDownload(QStringLiteral("/u/a"), local("a"), &receiver);
    EXPECT_EQ(manager->cancelLZFDownload(job), &receiver);
    EXPECT_EQ(manager->cancelLZFDownload(job), nullptr);
    feed(job, batchRecord(0x05, "x") + batchRecord(0x04, {}), 1);
    EXPECT_EQ(outcome.good, -1);
}

TEST_F(BatchStream, AStalledJobIsCancelledItsOpenEntriesFailedAndItEnds)
{
    manager->setBatchStallMs(300);
    const int job =
        manager->startLZFDownload(QStringLiteral("/u/a\n/u/b\n"),
                                  local("a") + QLatin1Char('\n') + local("b") + QLatin1Char('\n'), nullptr);
    feed(job, batchRecord(0x05, "first") + QByteArray("\x01\x10", 2), 1); // a record that never completes
    ASSERT_TRUE(waitUntil([&] { return outcome.good >= 0; }, 10000));
    EXPECT_EQ(outcome.failed,
              (QStringList{"a: Download stalled", "b: Download stalled", ": Download stalled"}));
    EXPECT_EQ(outcome.good, 0);
    EXPECT_EQ(outcome.bad, 3);
    EXPECT_TRUE(manager->lzfJobs().isEmpty());
}
