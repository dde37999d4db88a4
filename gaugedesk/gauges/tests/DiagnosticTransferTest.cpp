// Capture transfers: blocks of 1024 bytes into "<name>.part", the local copy reused while its
// MD5 matches, stray replies and a wrong digest changing nothing.
#include "DiagnosticTransfer.h"
#include "CaptureReader.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

namespace
{
using Step = DiagnosticTransfers::Step;

QByteArray md5(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5);
}

// A missing file gives a text of its own, so that comparing with an empty array also proves that
// the file exists.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// A unit that answers block requests from its capture.
struct Fetch {
    // A reference, so several fetches can work on the same transfers and the local copies they
    // know; the capture is the fetch's own.
    DiagnosticTransfers &transfers;
    DiagnosticFileKey key;
    QByteArray capture;
    QList<QPair<int, int>> requests;
    Step last = Step::Ignored;
    QString error;

    // Plays both sides of a transfer. The digest must be requested first, since an unasked answer
    // is ignored. While the step is Request, next names the block wanted; it is recorded and
    // answered from the capture, and the call overwrites next with the following one. A step other
    // than Request ends the loop, so a matching local copy returns with no request recorded.
    Step view(const QByteArray &digest)
    {
        transfers.digestRequested(key);
        DiagnosticBlock next;
        last = transfers.digestReceived(key, digest, capture.size(), &next, &error);
        while (last == Step::Request) {
            requests.append({next.offset, next.length});
            last = transfers.dataReceived(key, next.offset, capture.mid(next.offset, next.length), &next,
                                          &error);
        }
        return last;
    }
};

class CaptureTransfer : public ::testing::Test
{
protected:
    CaptureTransfer()
    {
        transfers.setFolder(dir.filePath(QStringLiteral("SN_7/job/diagnostics")));
        // 2500 bytes are two full blocks of 1024 and a last one of 452, so the short final block
        // is covered too.
        for (int i = 0; i < 2500; ++i)
            capture.append(char(i * 7 + 3));
    }
    // Declared before transfers and therefore destroyed after it: the folder still exists while
    // transfers cleans up.
    QTemporaryDir dir;
    DiagnosticTransfers transfers;
    DiagnosticFileKey key{2, 34, 3};
    QByteArray capture;
};

TEST_F(CaptureTransfer, FetchesInBlocksThenReusesTheUnchangedCopy)
{
    Fetch fetch{transfers, key, capture, {}, Step::Ignored, {}};
    EXPECT_EQ(fetch.view(md5(capture)), Step::OpenLocal);
    EXPECT_EQ(fetch.requests, (QList<QPair<int, int>>{{0, 1024}, {1024, 1024}, {2048, 452}}));
    const QString path = transfers.localPath(key);
    // The three numbers of the key, 2, 34 and 3, appear in this order in the file name.
    EXPECT_TRUE(path.endsWith(QStringLiteral("/SN_7/job/diagnostics/slt2_adr34_diagnostic-3.rec")));
    EXPECT_EQ(fileBytes(path), capture);
    EXPECT_FALSE(QFile::exists(path + QStringLiteral(".part")));

    fetch.requests.clear();
    EXPECT_EQ(fetch.view(md5(capture)), Step::OpenLocal);
    EXPECT_TRUE(fetch.requests.isEmpty()) << "a second View sends no block";

    // One byte changed locally: the whole file comes again from offset 0.
    QByteArray changed = capture;
    // One bit flips and the length stays the same, so only the digest can show that the copy
    // differs.
    changed[100] = char(changed[100] ^ 0x20);
    {
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(changed);
    }
    EXPECT_EQ(fetch.view(md5(capture)), Step::OpenLocal);
    EXPECT_EQ(fetch.requests.size(), 3);
    EXPECT_EQ(fetch.requests.first(), qMakePair(0, 1024));
    EXPECT_EQ(fileBytes(path), capture);
}

// The digest fits neither the local copy nor the bytes sent. All blocks are therefore fetched, and
// the mismatch appears only once the last has arrived; the part file must then go without having
// replaced the old capture.
TEST_F(CaptureTransfer, WrongDigestKeepsTheOldFile)
{
    Fetch first{transfers, key, capture, {}, Step::Ignored, {}};
    ASSERT_EQ(first.view(md5(capture)), Step::OpenLocal);
    QByteArray newer = capture;
    newer[5] = 'x';
    Fetch second{transfers, key, newer, {}, Step::Ignored, {}};
    EXPECT_EQ(second.view(md5("something else")), Step::Failed);
    EXPECT_FALSE(second.error.isEmpty());
    EXPECT_EQ(fileBytes(transfers.localPath(key)), capture);
    EXPECT_FALSE(QFile::exists(transfers.localPath(key) + QStringLiteral(".part")));
}

TEST_F(CaptureTransfer, AFetchBrokenOffLeavesNoPartFileAndTheOldCopyWhole)
{
    Fetch first{transfers, key, capture, {}, Step::Ignored, {}};
    ASSERT_EQ(first.view(md5(capture)), Step::OpenLocal);
    const QString path = transfers.localPath(key);
    QByteArray newer = capture;
    newer[5] = 'x';
    {
        // The tool goes with the link after the first block of the newer capture.
        DiagnosticTransfers broken;
        // A second object on the same folder, so that its destruction at the end of the scope
        // stands for the tool closing in the middle of a transfer.
        broken.setFolder(transfers.folder());
        broken.digestRequested(key);
        DiagnosticBlock next;
        QString error;
        ASSERT_EQ(broken.digestReceived(key, md5(newer), newer.size(), &next, &error), Step::Request);
        ASSERT_EQ(broken.dataReceived(key, next.offset, newer.mid(next.offset, next.length), &next, &error),
                  Step::Request);
        // Shows that the part file was there, so its absence after the scope proves that the
        // destructor removed it.
        ASSERT_TRUE(QFile::exists(path + QStringLiteral(".part")));
    }
    EXPECT_FALSE(QFile::exists(path + QStringLiteral(".part")));
    EXPECT_EQ(fileBytes(path), capture);
}

TEST_F(CaptureTransfer, StrayRepliesChangeNothing)
{
    DiagnosticBlock next;
    QString error;
    // Nothing asked for yet.
    EXPECT_EQ(transfers.digestReceived(key, md5(capture), capture.size(), &next, &error), Step::Ignored);
    EXPECT_EQ(transfers.dataReceived(key, 0, capture.left(1024), &next, &error), Step::Ignored);
    // An ignored reply must not even create the folder.
    EXPECT_FALSE(QDir(transfers.folder()).exists());

    transfers.digestRequested(key);
    ASSERT_EQ(transfers.digestReceived(key, md5(capture), capture.size(), &next, &error), Step::Request);
    EXPECT_EQ(transfers.digestReceived(key, md5(capture), capture.size(), &next, &error), Step::Ignored)
        << "a second digest answer";
    // One block is outstanding: offset 0, 1024 bytes. The strays differ from it by another gauge's
    // key, by a later offset, by one byte too many and by having no data.
    const DiagnosticFileKey other{2, 35, 3};
    const struct {
        DiagnosticFileKey key;
        int offset;
        QByteArray data;
    } strays[] = {{other, 0, capture.left(1024)},
                  {key, 1024, capture.mid(1024, 1024)},
                  {key, 0, capture.left(1025)},
                  {key, 0, QByteArray()}};
    for (const auto &stray : strays)
        EXPECT_EQ(transfers.dataReceived(stray.key, stray.offset, stray.data, &next, &error), Step::Ignored);
    // The part file exists but is still empty: none of the strays was written, and a missing file
    // would have read as "<missing>".
    EXPECT_EQ(fileBytes(transfers.localPath(key) + QStringLiteral(".part")), QByteArray());
    EXPECT_FALSE(QFile::exists(transfers.localPath(key)));
    // The outstanding block still completes the transfer.
    ASSERT_EQ(transfers.dataReceived(key, 0, capture.left(1024), &next, &error), Step::Request);
    EXPECT_EQ(next.offset, 1024);
}

TEST_F(CaptureTransfer, UnusableDigestAndAnEmptyFile)
{
    DiagnosticBlock next;
    QString error;
    transfers.digestRequested(key);
    // An MD5 digest has 16 bytes, so 15 cannot be one.
    EXPECT_EQ(transfers.digestReceived(key, QByteArray(15, 'a'), 100, &next, &error), Step::Ignored);
    transfers.digestRequested(key);
    EXPECT_EQ(transfers.digestReceived(key, md5(capture), -4, &next, &error), Step::Ignored);
    // Longer than the reader takes: nothing is fetched.
    transfers.digestRequested(key);
    EXPECT_EQ(
        transfers.digestReceived(key, md5(capture), int(CaptureReader::MaximumBytes) + 1, &next, &error),
        Step::Ignored);
    // A refused answer also ends the request, leaving nothing outstanding for the key.
    EXPECT_FALSE(transfers.busy(key));
    EXPECT_FALSE(QFile::exists(transfers.localPath(key) + QStringLiteral(".part")));
    transfers.digestRequested(key);
    // A size of 0 needs no block, so the digest answer alone completes the transfer and leaves an
    // empty file.
    EXPECT_EQ(transfers.digestReceived(key, md5(QByteArray()), 0, &next, &error), Step::OpenLocal);
    EXPECT_EQ(fileBytes(transfers.localPath(key)), QByteArray());
}
} // namespace
