// The batch download stream's encoding: records, directory items and the stream reader.
#include "LZFDownloadRecord.h"

#include <gtest/gtest.h>

#include <lzf.h>

namespace
{

// Checks the byte layout of download records and directory items, and how a reader rebuilds
// records from a stream cut at arbitrary points. A record is a type byte, a two-byte length with
// the low byte first, and the payload, so "Missing" follows 07 00 and the end record is only 04 00
// 00. The reader takes bytes through feed() and hands out finished records through next(); each
// record then decodes its own payload.
TEST(LZFDownloadRecord, EncodesTheMissingEntryAndTheEndRecord)
{
    const QByteArray stream =
        LZFDownloadRecord::encode(0x84, "Missing") + LZFDownloadRecord::encode(0x04, QByteArray());
    EXPECT_EQ(stream.toHex(' '), QByteArray("84 07 00 4d 69 73 73 69 6e 67 04 00 00"));
}

// The layout is one folder flag, then size, time and name length in four bytes each with the low
// byte first, then the name: 1 + 4 + 4 + 4 + 5 = 18. Size 300 is 2c 01 00 00. Items follow each
// other without a separator, so the name length alone tells where the next one starts.
TEST(LZFDirectoryEntry, EncodesOneFileAsEighteenBytesAndDecodesIt)
{
    LZFDirectoryEntry entry;
    entry.size = 300;
    entry.modificationTime = 1400000000;
    entry.name = QStringLiteral("a.gdf");
    const QByteArray bytes = entry.encode();
    EXPECT_EQ(bytes.toHex(' '), QByteArray("00 2c 01 00 00 00 4e 72 53 05 00 00 00 61 2e 67 64 66"));
    QList<LZFDirectoryEntry> items;
    LZFDirectoryEntry folder;
    folder.folder = true;
    folder.name = QStringLiteral("sub");
    ASSERT_TRUE(LZFDirectoryEntry::decodeList(bytes + folder.encode(), &items));
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0].name, QStringLiteral("a.gdf"));
    EXPECT_EQ(items[0].size, 300);
    EXPECT_EQ(items[0].modificationTime, 1400000000u);
    EXPECT_TRUE(items[1].folder);
}

TEST(LZFDirectoryEntry, RefusesDamagedListings)
{
    const QByteArray good = LZFDirectoryEntry{false, 1, 2, QStringLiteral("name")}.encode();
    QByteArray negative = good;
    // Bytes 9 to 12 hold the name length; four times FF makes it -1.
    negative[9] = char(0xFF);
    negative[10] = char(0xFF);
    negative[11] = char(0xFF);
    negative[12] = char(0xFF);
    // In order: a cut inside the 13 fixed bytes, a name one byte short, the negative length, and
    // five stray bytes after a whole item. The null list asks for the check alone.
    for (const QByteArray &bad :
         {good.left(12), good.left(good.size() - 1), negative, good + QByteArray(5, 0)})
        EXPECT_FALSE(LZFDirectoryEntry::decodeList(bad, nullptr)) << bad.toHex().constData();
}

TEST(LZFDownloadStreamReader, JoinsRecordsCutAcrossMessages)
{
    QByteArray block(64512, 0);
    for (int i = 0; i < block.size(); ++i)
        block[i] = char(i % 251);
    QByteArray compressed(block.size(), 0);
    // lzf_compress returns 0 when the result does not fit, so a limit one below the input size
    // makes success mean that the block really shrank.
    const unsigned n = lzf_compress(block.constData(), unsigned(block.size()), compressed.data(),
                                    unsigned(compressed.size() - 1));
    ASSERT_GT(n, 0u);
    compressed.resize(int(n));
    const QByteArray stream = LZFDownloadRecord::encode(0x06, compressed) +
                              LZFDownloadRecord::encode(0x80, "Read error") +
                              LZFDownloadRecord::encode(0x04, QByteArray());
    LZFDownloadStreamReader reader;
    std::vector<LZFDownloadRecord> records;
    // Steps of 7 bytes cut through headers and payloads alike. One message can also complete more
    // than one record, so next() is called until it has none left.
    for (int at = 0; at < stream.size(); at += 7) {
        reader.feed(stream.mid(at, 7));
        LZFDownloadRecord record;
        while (reader.next(&record))
            records.push_back(record);
    }
    ASSERT_EQ(records.size(), 3u);
    QByteArray data;
    ASSERT_TRUE(records[0].decodeData(&data));
    EXPECT_EQ(data, block);
    EXPECT_TRUE(records[0].isFirst());
    EXPECT_TRUE(records[1].isMidEntryError());
    EXPECT_FALSE(records[1].decodeData(&data));
    EXPECT_TRUE(records[2].isEnd());
    EXPECT_TRUE(reader.ended());
    EXPECT_EQ(reader.pendingBytes(), 0);
    // A compressed payload that is damaged does not decode.
    LZFDownloadRecord damaged{0x02, QByteArray("\xff\xff\xff", 3)};
    // In LZF a first byte of FF starts a back reference, which has no earlier output to point to
    // here.
    EXPECT_FALSE(damaged.decodeData(&data));
}

} // namespace
