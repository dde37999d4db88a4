// The download planning, one listed file at a time: listing lines, names the unit cannot be
// asked for, and the held, resume or whole decision against a local copy.
#include "DownloadPlan.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDateTime>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimeZone>

#include <gtest/gtest.h>

#include <optional>

using DownloadPlan::LocalCopy;

// Each case builds its own local copy, asks for a decision and then checks the request text made
// from that decision.
TEST(DownloadPlan, HeldResumeOrWholeByTheLocalCopy)
{
    const quint32 listed = 1762000000;
    struct Case {
        const char *what;
        std::optional<QByteArray> local; // none: no local copy
        // Counted in seconds: -1 makes the local file one second older than the listed time, 3600
        // an hour newer.
        qint64 localTimeOffset;          // local modification time - listed time
        qint64 remoteSize;
        LocalCopy use;
    };
    const QByteArray bytes(5000, 'x');
    // Size is settled first: a unit file smaller than the local copy means Whole (4000 or 0
    // against 5000), a larger one means Resume (9000 against 5000 or 0). With equal sizes the time
    // decides: 0, -1, 3600 and -3601 seconds off still count as held, while 2 and 86400 do not.
    const Case cases[] = {
        {"missing locally", std::nullopt, 0, 5000, LocalCopy::Whole},
        {"same size and time", bytes, 0, 5000, LocalCopy::Held},
        {"same size, time 1 s off", bytes, -1, 5000, LocalCopy::Held},
        {"same size, a daylight-saving hour off", bytes, 3600, 5000, LocalCopy::Held},
        {"same size, an hour and 1 s off", bytes, -3601, 5000, LocalCopy::Held},
        {"same size, other time (maybe other digest)", bytes, 2, 5000, LocalCopy::Resume},
        {"same size, a day off", bytes, 86400, 5000, LocalCopy::Resume},
        {"grew on the unit", bytes, 0, 9000, LocalCopy::Resume},
        {"an empty local copy", QByteArray(), 0, 9000, LocalCopy::Resume},
        {"shrank on the unit", bytes, 0, 4000, LocalCopy::Whole},
        {"emptied on the unit", bytes, 0, 0, LocalCopy::Whole},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new folder for each case, so a copy written by one case cannot turn up in the "missing
        // locally" case of another order.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("calcData.gdf"));
        // An empty QByteArray is still a value here, so that case creates a file of zero bytes,
        // whereas nullopt leaves the path without a file.
        if (c.local) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(*c.local);
            ASSERT_TRUE(file.flush()); // before the time is set: a later write would change it
            // setFileTime needs the file open, so it runs before the QFile leaves its scope. The
            // offset is a qint64, so the sum is done in 64 bits and a negative offset simply moves
            // the time back.
            ASSERT_TRUE(
                file.setFileTime(QDateTime::fromSecsSinceEpoch(listed + c.localTimeOffset, QTimeZone::utc()),
                                 QFileDevice::FileModificationTime));
        }
        const LocalCopy use = DownloadPlan::decide(c.remoteSize, listed, path);
        EXPECT_EQ(int(use), int(c.use));
        const QString unitPath = QStringLiteral("/root/data/wellA/gauges/2025-11-01/slt1_adr1/calcData.gdf");
        const QString request = DownloadPlan::request(unitPath, path, use);
        // The branch follows the decision returned, not the one expected, so the request form is
        // checked against the value it was made from.
        if (use == LocalCopy::Resume) {
            // The unit compares the digest of the bytes held and sends the rest, or all.
            const QByteArray digest = QCryptographicHash::hash(*c.local, QCryptographicHash::Md5).toBase64();
            // Path, base64 MD5 and byte count joined by bars. The empty local copy takes this form
            // too, with the digest of no bytes and a count of 0.
            EXPECT_EQ(request, unitPath + QLatin1Char('|') + QString::fromLatin1(digest) + QLatin1Char('|') +
                                   QString::number(c.local->size()));
        } else {
            // Held and Whole give the same text, the bare path, so the request alone does not tell
            // these two apart.
            EXPECT_EQ(request, unitPath);
        }
    }
    // A folder where the copy belongs is no copy.
    QTemporaryDir dir;
    // The listed size of 0 leaves size no reason to refuse the folder, so the answer has to come
    // from its not being a file.
    EXPECT_EQ(int(DownloadPlan::decide(0, listed, dir.path())), int(LocalCopy::Whole));
}

TEST(DownloadPlan, ListingLinesAndNamesTheUnitCannotBeAskedFor)
{
    struct Line {
        QString text;
        bool entry;
        qint64 size;
        quint32 mtime;
        QString path;
    };
    // Only the first two commas separate fields: "0,0,/root/data/wellA/a,b.gdf" keeps the comma in
    // its name. Size and time must both be numbers, the size not negative, and the path must start
    // with a slash. In these literals \\n is a backslash and an n, as on the wire, while \n in the
    // expected path is a real line break.
    const Line lines[] = {
        {"1234,1762000000,/root/data/wellA/a.gdf", true, 1234, 1762000000, "/root/data/wellA/a.gdf"},
        {"0,0,/root/data/wellA/a,b.gdf", true, 0, 0, "/root/data/wellA/a,b.gdf"},
        {"b.gdf", false, 0, 0, ""},
        {"", false, 0, 0, ""},
        {"12,34", false, 0, 0, ""},
        {"-1,34,/x", false, 0, 0, ""},
        {"x,34,/x", false, 0, 0, ""},
        {"12,,/x", false, 0, 0, ""},
        {"12,34,relative", false, 0, 0, ""},
        // The unit's escapes are read back; a backslash it did not escape stays.
        {"5,6,/root/data/wellA/two\\nlines.gdf", true, 5, 6, "/root/data/wellA/two\nlines.gdf"},
        {"5,6,/root/data/wellA/carriage\\rreturn.gdf", true, 5, 6, "/root/data/wellA/carriage\rreturn.gdf"},
        {"5,6,/root/data/wellA/back\\\\n slash.gdf", true, 5, 6, "/root/data/wellA/back\\n slash.gdf"},
        {"5,6,/root/data/wellA/\\n", true, 5, 6, "/root/data/wellA/\n"},
        {"5,6,/root/data/wellA/lone\\x\\", true, 5, 6, "/root/data/wellA/lone\\x\\"},
    };
    for (const Line &line : lines) {
        DownloadPlan::ListingEntry entry;
        EXPECT_EQ(DownloadPlan::parseListingLine(line.text, &entry), line.entry) << line.text.toStdString();
        // For a refused line only the return value is checked; what the entry then holds is left
        // open.
        if (line.entry) {
            EXPECT_EQ(entry.size, line.size);
            EXPECT_EQ(entry.mtime, line.mtime);
            EXPECT_EQ(entry.path, line.path);
        }
    }
    struct Name {
        QString path;
        bool fetchable;
    };
    // A question mark, a line break or a carriage return makes a name unfetchable, while an
    // accented letter does not. An empty reason is the sign for fetchable.
    const Name names[] = {
        {"/root/data/wellA/gauges/2025-11-01/slt1_adr1/calcData.gdf", true},
        {QString::fromUtf8("/root/data/wellA/caf\u00e9.gdf"), true},
        {"/root/data/wellA/caf?.gdf", false},
        {"/root/data/wellA/line\nbreak.gdf", false},
        {"/root/data/wellA/carriage\rreturn.gdf", false},
    };
    for (const Name &name : names)
        EXPECT_EQ(DownloadPlan::unfetchableReason(name.path).isEmpty(), name.fetchable)
            << name.path.toStdString();
}
