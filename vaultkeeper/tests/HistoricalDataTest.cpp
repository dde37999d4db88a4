// Historical data: the lookup's one-minute slots and the replay's items.
#include "FakeStorageBus.h"
#include "HistoricalDataManager.h"

#include <QDateTime>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <cstring>

namespace
{

// Stores v with its lowest byte first whatever the host's byte order: 1104 (0x450) becomes 50 04
// 00 00. Callers size the array beforehand.
void putU32(QByteArray &b, int at, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = char((v >> (8 * i)) & 0xFF);
}

// Builds the smallest day file header: 80 fixed bytes and one 1024-byte type entry. The size at
// offset 8 is therefore 1104. Within the entry, byte 31 is the record type 5 and byte 32 its
// stored length 10, which must match what calc() writes.
QByteArray header(quint32 created)
{
    QByteArray h(80 + 1024, 0);
    putU32(h, 0, 2);
    putU32(h, 4, created);
    putU32(h, 8, quint32(h.size()));
    putU32(h, 76, 1);
    h[80 + 31] = 5;
    h[80 + 32] = 10;
    return h;
}

// A time record stands before the data it dates; the data records themselves hold no time.
QByteArray timeRecord(quint32 t)
{
    QByteArray r(5, 0);
    r[0] = 1;
    putU32(r, 1, t);
    return r;
}

// Type byte, then two floats copied in host order; the tenth byte stays zero to fill the stored
// length the header declares.
QByteArray calc(float pressure, float temperature)
{
    QByteArray r(10, 0);
    r[0] = 5;
    memcpy(r.data() + 1, &pressure, 4);
    memcpy(r.data() + 5, &temperature, 4);
    return r;
}

// Copying avoids reading floats at an unaligned address. An empty block gives an empty vector,
// which the case without values relies on.
std::vector<float> floats(const QByteArray &block)
{
    std::vector<float> values(size_t(block.size() / 4));
    memcpy(values.data(), block.constData(), size_t(values.size() * 4));
    return values;
}

quint32 utc(int y, int m, int d, int h, int min, int s)
{
    return quint32(QDateTime(QDate(y, m, d), QTime(h, min, s), QTimeZone::utc()).toSecsSinceEpoch());
}

struct LookupCase {
    const char *name;
    std::vector<std::pair<int, float>> records; // seconds after the start, pressure
    std::vector<float> expected;
};

// A record's slot is its offset divided by 60, and the first record in a slot wins. So 59 s loses
// to 0 s, while 190 s lands in slot 3 and leaves slots 1 and 2 at zero.
TEST(HistoricalLookup, OneValuePerMinuteFromTheStart)
{
    const quint32 start = utc(2015, 3, 1, 12, 0, 0);
    std::vector<float> thirty(30);
    for (int i = 0; i < 30; ++i)
        thirty[size_t(i)] = float(i);
    // Forty minutes of data, one record in each, to run past the limit of 30 values.
    std::vector<std::pair<int, float>> many;
    for (int i = 0; i < 40; ++i)
        many.push_back({60 * i + 5, float(i)});
    const LookupCase cases[] = {
        {"at the start and 59 s after", {{0, 1.5f}, {59, 2.5f}}, {1.5f}},
        {"gaps close with zeros", {{10, 1.0f}, {190, 4.0f}}, {1.0f, 0.0f, 0.0f, 4.0f}},
        {"before the start is never taken", {{-30, 9.0f}, {65, 3.0f}}, {0.0f, 3.0f}},
        {"more than 30 minutes stops at 30", many, thirty},
        {"nothing after the start", {{-100, 1.0f}}, {}},
    };
    for (const LookupCase &c : cases) {
        FakeStorageBus bus;
        QByteArray file = header(utc(2015, 3, 1, 0, 0, 0));
        // A negative offset works because unsigned addition wraps: adding quint32(-30) subtracts
        // 30. The temperature differs from the pressure, so taking the wrong float would show.
        for (const auto &r : c.records)
            file += timeRecord(start + quint32(r.first)) + calc(r.second, 100.0f + r.second);
        ASSERT_TRUE(bus.write("/root/data/job/gauges/2015-03-01/slt1_adr2/calcData.gdf", file));
        const QByteArray block =
            HistoricalDataManager::sampleGauge("job", "2015-03-01", start, "slt1_adr2", 0, 0);
        EXPECT_EQ(floats(block), c.expected) << c.name;
    }
}

// The start is the day's last minute, so start + 61 is 00:00:01 of the next day and belongs to
// slot 1. The first day lies in internal storage and the second on the card.
TEST(HistoricalLookup, ContinuesIntoTheNextDayFromTheCardAndPicksTheFloat)
{
    FakeStorageBus bus;
    const quint32 start = utc(2015, 3, 1, 23, 59, 0);
    ASSERT_TRUE(bus.write("/root/data/job/gauges/2015-03-01/g/calcData.gdf",
                          header(utc(2015, 3, 1, 0, 0, 0)) + timeRecord(start + 1) + calc(1.0f, 11.0f)));
    ASSERT_TRUE(bus.write("/mmc/job/gauges/2015-03-02/g/calcData.gdf",
                          header(utc(2015, 3, 2, 0, 0, 0)) + timeRecord(start + 61) + calc(2.0f, 22.0f)));
    // A record that would fill slot 2 if the lookup went on to a third day's folder; the two-value
    // results show that it does not.
    ASSERT_TRUE(bus.write("/mmc/job/gauges/2015-03-03/g/calcData.gdf",
                          header(utc(2015, 3, 3, 0, 0, 0)) + timeRecord(start + 121) + calc(3.0f, 33.0f)));
    EXPECT_EQ(floats(HistoricalDataManager::sampleGauge("job", "2015-03-01", start, "g", 0, 0)),
              (std::vector<float>{1.0f, 2.0f}));
    EXPECT_EQ(floats(HistoricalDataManager::sampleGauge("job", "2015-03-01", start, "g", 1, 0)),
              (std::vector<float>{11.0f, 22.0f}));
    // A folder name that climbs out gives nothing.
    EXPECT_TRUE(HistoricalDataManager::sampleGauge("job", "2015-03-01", start, "..", 0, 0).isEmpty());
    quint32 parsed = 0;
    EXPECT_FALSE(HistoricalDataManager::lookupStart("2015-13-01", "00:00:00", &parsed));
    EXPECT_TRUE(HistoricalDataManager::lookupStart("2015-03-01", "23:59:00", &parsed));
    EXPECT_EQ(parsed, start);
}

TEST(HistoricalReplay, ItemSizesFollowTheRecordTypes)
{
    struct {
        int type;
        int number;
        int bytes;
    } cases[] = {{255, 0, 70}, {5, 1, 32}, {5, 12, 35}, {254, 0, 15 + 15 + 15}, {90, 0, 8 + 8}, {4, 0, 0}};
    for (const auto &c : cases) {
        HistoricalDataManager::ReplayData block;
        // The record is zero apart from its type, so only the type and gauge number decide the
        // size.
        QByteArray record(40, 0);
        record[0] = char(c.type);
        HistoricalDataManager::addRecordItems(&block, record.constData(), record.size(), c.number);
        EXPECT_EQ(block.fill, c.bytes) << c.type << " " << c.number;
    }
    // An item is written as kind, name, zero, value; one that does not fit marks the block full.
    HistoricalDataManager::ReplayData block;
    // One kind byte, eight name bytes, a zero and four value bytes make 14. The explicit length is
    // needed because the expected literal contains zeros.
    HistoricalDataManager::replayAddInt(&block, "G1status", 7);
    EXPECT_EQ(QByteArray(block.bytes, block.fill), QByteArray("\x00G1status\x00\x07\x00\x00\x00", 14));
    // Ten bytes are left and "Sambient" needs 14. The fill must stay as it was, so no part of an
    // item is written.
    block.fill = HistoricalDataManager::BlockBytes - 10;
    HistoricalDataManager::replayAddFloat(&block, "Sambient", 1.0f);
    EXPECT_TRUE(block.full);
    EXPECT_EQ(block.fill, HistoricalDataManager::BlockBytes - 10);
}

// Names are kept exactly, including the space before "=", while the number may have spaces around
// it. A later duplicate replaces the earlier one, text that is no number counts as 0, and a part
// without "=" is dropped.
TEST(HistoricalReplay, SourcesNameFoldersByNumber)
{
    const QMap<QString, int> sources =
        HistoricalDataManager::parseSources("slt1_adr1=1|slt2_adr3 = 2|nothing|x=abc|slt1_adr1=4");
    EXPECT_EQ(sources.value("slt1_adr1"), 4);
    EXPECT_EQ(sources.value("slt2_adr3 "), 2);
    EXPECT_FALSE(sources.contains("slt2_adr3"));
    EXPECT_EQ(sources.value("x", -1), 0);
    EXPECT_FALSE(sources.contains("nothing"));
}

} // namespace
