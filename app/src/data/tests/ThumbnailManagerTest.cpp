// Thumbnail files: slot tables from headers, record placement, sampling windows, passes.
#include "ThumbnailManager.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace
{

// Checks month thumbnail files that are built by sampling day files. The helpers put together
// small day files byte by byte: a header, then time records that set the clock for the data
// records after them. The fixture writes these under an archive folder, lets the manager append a
// day and reads the month file back from the root folder. A month file has a slot for each 900 s
// from the start of the month, so the tests work out a record's place from its time.
void putU32(QByteArray &b, int at, quint32 v)
{
    // Low byte first: a header size of 1104, or 0x450, becomes 50 04 00 00.
    for (int i = 0; i < 4; ++i)
        b[at + i] = char((v >> (8 * i)) & 0xFF);
}

quint32 utc(int y, int m, int d, int h = 0, int min = 0, int s = 0)
{
    return quint32(QDateTime(QDate(y, m, d), QTime(h, min, s), QTimeZone::utc()).toSecsSinceEpoch());
}

// A day file header with the given (id, stored length) types.
QByteArray dayHeader(quint32 created, const std::vector<std::pair<int, int>> &types)
{
    QByteArray h(80 + 1024 * int(types.size()), 0);
    putU32(h, 0, 2);
    putU32(h, 4, created);
    putU32(h, 8, quint32(h.size()));
    memcpy(h.data() + 12, "test", 4);
    putU32(h, 76, quint32(types.size()));
    for (size_t i = 0; i < types.size(); ++i) {
        h[int(80 + 1024 * i + 31)] = char(types[i].first);
        h[int(80 + 1024 * i + 32)] = char(types[i].second);
    }
    return h;
}

// Five bytes: id 1, then the time with the low byte first. A thumbnail slot starts with these same
// five bytes.
QByteArray timeRecord(quint32 t)
{
    QByteArray r(5, 0);
    r[0] = 1;
    putU32(r, 1, t);
    return r;
}

// A "Calc" record (stored length 10) whose payload carries a marker.
QByteArray calcRecord(int marker)
{
    QByteArray r(10, char(marker));
    r[0] = 5;
    return r;
}

// Gives each test its own temporary folder tree. The manager is declared after the folder, so it
// is destroyed before the folder is removed.
class Thumbnails : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    ThumbnailManager manager;
    void SetUp() override
    {
        manager.setRootAndArchiveFolder(dir.path() + QStringLiteral("/root"),
                                        dir.path() + QStringLiteral("/mmc"));
        manager.setJob(QStringLiteral("job"));
    }
    QString gaugeDayFile(const QString &day) const
    {
        return dir.path() + QStringLiteral("/mmc/job/gauges/") + day +
               QStringLiteral("/slt1_adr2/calcData.gdf");
    }
    // The ASSERTs leave only this helper, so after a failed write the test itself goes on.
    void writeDay(const QString &path, const QByteArray &bytes)
    {
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(f.write(bytes), bytes.size());
    }
    // Gives an empty array for a file that cannot be opened, so a missing file fails a comparison
    // with known bytes.
    QByteArray read(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // A gauge day: one Calc record per 300 s from midnight for the given hours.
    QByteArray gaugeDay(int year, int month, int day, int hours)
    {
        QByteArray bytes = dayHeader(utc(year, month, day), {{5, 10}});
        // The markers run from 1 to 200, so they fit a byte and never look like an empty, zeroed
        // slot.
        for (int i = 0; i < hours * 12; ++i)
            bytes += timeRecord(utc(year, month, day) + quint32(300 * i)) + calcRecord(i % 200 + 1);
        return bytes;
    }
};

// The types of a header and the default type to fall back on, with the entry lengths and the slot
// length expected from them.
struct SlotCase {
    std::vector<std::pair<int, int>> types;
    int defaultType;
    std::vector<int> lengths;
    int slotLength;
};

// An entry is the five-byte time record plus the stored length, so 10 gives 15; type 100 is
// expected to take one byte more, 17 for 11. A type with a stored length of 120 or 124 gets no
// entry, while 119 still does. A header with no types or with eight gives the single entry of the
// default type.
TEST(ThumbnailSlotTable, FollowsTheHeaderTypes)
{
    const SlotCase cases[] = {
        {{{5, 10}}, 5, {15}, 15},
        {{{90, 13}}, 90, {18}, 18},
        {{{100, 11}}, 100, {17}, 17},
        {{{101, 38}, {102, 49}}, 101, {43, 54}, 97},
        {{{255, 18}, {254, 13}, {252, 16}, {251, 13}, {253, 124}}, 255, {23, 18, 21, 18}, 80},
        {{{5, 119}, {6, 120}}, 5, {124}, 124},
        {{}, 5, {15}, 15}, // no types: the default
        {{{1, 9}, {2, 9}, {3, 9}, {4, 9}, {5, 9}, {6, 9}, {7, 9}, {8, 9}}, 90, {18}, 18}, // eight
    };
    for (const SlotCase &c : cases) {
        const ThumbnailSlotTable table = ThumbnailSlotTable::fromHeader(dayHeader(0, c.types), c.defaultType);
        std::vector<int> lengths;
        int offset = 0;
        for (const auto &entry : table.entries) {
            lengths.push_back(entry.length);
            // Entries lie one after another without gaps, so an offset is the sum of the lengths
            // before it.
            EXPECT_EQ(entry.offset, offset);
            offset += entry.length;
        }
        EXPECT_EQ(lengths, c.lengths);
        EXPECT_EQ(table.slotLength, c.slotLength);
    }
}

// The 14 days before the 15th take 14 * 96 = 1344 slots. Two hours give 24 records 300 s apart and
// so 8 windows of 900 s; window k keeps record 3k, whose marker is 3k + 1. The file ends right
// after the last slot written.
TEST_F(Thumbnails, TheFifteenthComesFirstAndSitsAtItsSlots)
{
    writeDay(gaugeDayFile(QStringLiteral("2015-03-15")), gaugeDay(2015, 3, 15, 2));
    ThumbnailManager::Kind gauges = ThumbnailManager::kinds().front();
    EXPECT_EQ(manager.appendDaySingle(gauges, QStringLiteral("2015-03-15"), QStringLiteral("slt1_adr2")), 8);
    const QByteArray thumb =
        read(dir.path() + QStringLiteral("/root/job/gauges/thumbnails/2015-03-slt1_adr2.gdt"));
    const int H = 80 + 1024;
    const int S = 15;
    ASSERT_EQ(thumb.size(), H + (1344 + 7) * S + S);
    // The header holds the month's start.
    const uchar *p = reinterpret_cast<const uchar *>(thumb.constData());
    EXPECT_EQ(quint32(p[4]) | quint32(p[5]) << 8 | quint32(p[6]) << 16 | quint32(p[7]) << 24,
              utc(2015, 3, 1));
    // Every earlier slot is zero; the 15th's slot k holds the first record of its window.
    EXPECT_EQ(thumb.mid(H, 1344 * S), QByteArray(1344 * S, 0));
    for (int k = 0; k < 8; ++k) {
        const QByteArray record = thumb.mid(H + (1344 + k) * S, S);
        EXPECT_EQ(record.left(5), timeRecord(utc(2015, 3, 15) + quint32(900 * k))) << k;
        EXPECT_EQ(record.mid(5), calcRecord(3 * k + 1)) << k;
    }
}

// A slot's place depends only on its time, so neither the order of the days nor a repeat changes
// the file. Adding the 31st first means that the 2nd is written into earlier slots of a file that
// is already longer.
TEST_F(Thumbnails, ADayAddedTwiceAndDaysInAnyOrderGiveTheSameFile)
{
    writeDay(gaugeDayFile(QStringLiteral("2015-03-02")), gaugeDay(2015, 3, 2, 24));
    writeDay(gaugeDayFile(QStringLiteral("2015-03-31")), gaugeDay(2015, 3, 31, 3));
    const QString path = dir.path() + QStringLiteral("/root/job/gauges/thumbnails/2015-03-slt1_adr2.gdt");
    manager.appendDayPasses(QStringLiteral("2015-03-31"));
    manager.appendDayPasses(QStringLiteral("2015-03-02"));
    const QByteArray first = read(path);
    manager.appendDayPasses(QStringLiteral("2015-03-02"));
    EXPECT_EQ(read(path), first);
    // Removing the file makes the second order start from nothing instead of rewriting finished
    // slots.
    QFile::remove(path);
    manager.appendDayPasses(QStringLiteral("2015-03-02"));
    manager.appendDayPasses(QStringLiteral("2015-03-31"));
    EXPECT_EQ(read(path), first);
    EXPECT_FALSE(QFile::exists(path + QStringLiteral(".new")));
    // Every kind's thumbnail folder exists, also without sources.
    for (const char *kind : {"gauges", "gaugecards", "inputs", "wireless", "tarvix", "system"})
        EXPECT_TRUE(QFileInfo(dir.path() + QStringLiteral("/root/job/") + QLatin1String(kind) +
                              QStringLiteral("/thumbnails"))
                        .isDir());
}

// The 10th starts at slot 9 * 96 = 864. Times 100, 1000 and 10800 s into the day fall into its
// slots 0, 1 and 12, as 10800 / 900 = 12. The refused record would have been slot 96, which
// already belongs to the 11th, so the file ends after slot 12.
TEST_F(Thumbnails, WindowsFollowTheClockAndSkipRecordsOutsideTheDay)
{
    const quint32 day = utc(2015, 4, 10);
    QByteArray bytes = dayHeader(day, {{5, 10}});
    bytes += calcRecord(99);                               // before any time record: never written
    bytes += timeRecord(day + 100) + calcRecord(1);        // opens the first window
    bytes += QByteArray("\x02\xF6", 2) + calcRecord(2);    // 10 s back: no window
    bytes += timeRecord(day + 1000) + calcRecord(3);       // 900 s later: a window
    bytes += timeRecord(day + 3 * 3600) + calcRecord(4);   // an hour jump: a window
    bytes += timeRecord(day + 86400 + 10) + calcRecord(5); // the next day: refused
    writeDay(gaugeDayFile(QStringLiteral("2015-04-10")), bytes);
    EXPECT_EQ(manager.appendDaySingle(ThumbnailManager::kinds().front(), QStringLiteral("2015-04-10"),
                                      QStringLiteral("slt1_adr2")),
              3);
    const QByteArray thumb =
        read(dir.path() + QStringLiteral("/root/job/gauges/thumbnails/2015-04-slt1_adr2.gdt"));
    const int H = 80 + 1024, S = 15, first = 9 * 96;
    EXPECT_EQ(thumb.mid(H + first * S + 5, 10), calcRecord(1));
    EXPECT_EQ(thumb.mid(H + (first + 1) * S + 5, 10), calcRecord(3));
    EXPECT_EQ(thumb.mid(H + (first + 12) * S + 5, 10), calcRecord(4));
    EXPECT_EQ(thumb.size(), H + (first + 13) * S);
}

// The result is -1 for a day in the wrong form, a valid day without a source file and a date that
// does not exist.
TEST_F(Thumbnails, InvalidDaysAndMissingFilesWriteNothing)
{
    EXPECT_EQ(
        manager.appendDaySingle(ThumbnailManager::kinds().back(), QStringLiteral("15-03-01"), QString()), -1);
    EXPECT_EQ(
        manager.appendDaySingle(ThumbnailManager::kinds().back(), QStringLiteral("2015-03-01"), QString()),
        -1);
    EXPECT_EQ(
        manager.appendDaySingle(ThumbnailManager::kinds().back(), QStringLiteral("2015-02-30"), QString()),
        -1);
    // A damaged month file is left alone.
    writeDay(gaugeDayFile(QStringLiteral("2015-05-01")), gaugeDay(2015, 5, 1, 1));
    const QString thumb = dir.path() + QStringLiteral("/root/job/gauges/thumbnails/2015-05-slt1_adr2.gdt");
    // 40 bytes are shorter than the fixed part of a header. The source day is valid, so the -1
    // comes from the month file, which must keep its bytes.
    writeDay(thumb, QByteArray(40, 1));
    EXPECT_EQ(manager.appendDaySingle(ThumbnailManager::kinds().front(), QStringLiteral("2015-05-01"),
                                      QStringLiteral("slt1_adr2")),
              -1);
    EXPECT_EQ(read(thumb), QByteArray(40, 1));
}

} // namespace
