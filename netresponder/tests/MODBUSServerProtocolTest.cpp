// The register feed as the store receives it: formats, short blocks, batches, word-order
// registers.
#include "MODBUSServerProtocol.h"
#include "MODBUSMapSimple.h"
#include "Message.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <cstring>

namespace
{

using M = MODBUSMapSimple;
using MODBUSServerProtocol::RegisterEntry;

// Copies each record's bytes as they lie in memory, back to back with no separators. Four
// int-sized fields make 16 bytes a record, so tests can cut a block at a byte offset and know
// which record is split.
QByteArray entries(std::initializer_list<RegisterEntry> list)
{
    QByteArray bytes;
    for (const RegisterEntry &e : list)
        bytes.append(reinterpret_cast<const char *>(&e), sizeof(e));
    return bytes;
}

// The format letters and the values must agree in number and kind. A failed construct is recorded
// with EXPECT, so the message is still returned and the test goes on.
template <typename... Args> Message message(int command, const char *format, Args... values)
{
    Message m;
    EXPECT_TRUE(m.construct(command, format, values...));
    return m;
}

TEST(MODBUSServerProtocol, DefineTextCountAndInt32Pair)
{
    M map;
    // The leading 0 selects the input table and 1 the holding table. For Text the last value is a
    // register count, so 6 from 30001 covers 30001 to 30006.
    EXPECT_TRUE(MODBUSServerProtocol::handle(message(11, "csci", 0, 30001, M::Text, 6), map));
    for (int reg = 30001; reg <= 30006; ++reg)
        EXPECT_EQ(map.registerType(M::Input, reg), M::Text) << reg;
    EXPECT_EQ(map.registerType(M::Input, 30007), M::None);
    // 65538 is 0x00010002. The low word, 2, lands in the first register and the high word, 1, in
    // the next.
    EXPECT_TRUE(MODBUSServerProtocol::handle(message(11, "csci", 1, 40001, M::Int32, 65538), map));
    EXPECT_EQ(map.registerValue(M::Holding, 40001), 2);
    EXPECT_EQ(map.registerValue(M::Holding, 40002), 1);
}

TEST(MODBUSServerProtocol, BatchIsClampedToTenRecordsAndToWhatTheBlockHolds)
{
    M map;
    QByteArray block;
    // Record i defines 40001 + i with the value 100 + i, so a surviving register shows which
    // record wrote it.
    for (int i = 0; i < 15; ++i)
        block += entries({{1, 40001 + i, M::Int16, i + 100}});
    ASSERT_TRUE(MODBUSServerProtocol::handle(
        message(12, "cB", 15, Message::Blob{block.constData(), int(block.size())}), map));
    // 40010 comes from record i = 9, the tenth and last one taken, hence 109. 40011 would be the
    // eleventh.
    EXPECT_EQ(map.registerType(M::Holding, 40010), M::Int16);
    EXPECT_EQ(map.registerValue(M::Holding, 40010), 109);
    EXPECT_EQ(map.registerType(M::Holding, 40011), M::None);

    M other;
    // A negative count is accepted as a message but applies no record, though the block is full.
    ASSERT_TRUE(MODBUSServerProtocol::handle(
        message(12, "cB", -1, Message::Blob{block.constData(), int(block.size())}), other));
    EXPECT_EQ(other.registerType(M::Holding, 40001), M::None);

    // Three records announced, two and a half sent: only the two whole ones apply.
    M shortBlock;
    // 40 bytes at 16 a record are two whole records and 8 bytes of a third.
    const QByteArray cut = block.left(40);
    ASSERT_TRUE(MODBUSServerProtocol::handle(
        message(12, "cB", 3, Message::Blob{cut.constData(), int(cut.size())}), shortBlock));
    EXPECT_EQ(shortBlock.registerType(M::Holding, 40002), M::Int16);
    EXPECT_EQ(shortBlock.registerType(M::Holding, 40003), M::None);
}

TEST(MODBUSServerProtocol, RegisterDataStoresNativeWordsAndSkipsWordOrderRegisters)
{
    M map;
    ASSERT_TRUE(map.defineRegisters(M::Holding, M::Int16, 49996, 3, 0));
    // Each register is sent low byte first, so 0x34, 0x12 reads back as 0x1234. The casts are
    // needed because 0xBC and 0x9A do not fit a signed char in a braced list.
    const char words[] = {0x34, 0x12, 0x78, 0x56, char(0xBC), char(0x9A)};
    // The start number decides the skip, not the registers covered: this run starts at 49996 and
    // still fills 49997 and 49998.
    ASSERT_TRUE(MODBUSServerProtocol::handle(message(10, "cssB", 1, 49996, 3, Message::Blob{words, 6}), map));
    EXPECT_EQ(map.registerValue(M::Holding, 49996), 0x1234);
    EXPECT_EQ(map.registerValue(M::Holding, 49997), 0x5678);
    EXPECT_EQ(map.registerValue(M::Holding, 49998), 0x9ABC);
    // The numbers are tried with and without the leading 4. A fresh map each round keeps one
    // start's result from hiding another's.
    for (int start : {49997, 49998, 49999, 9997, 9998, 9999}) {
        M fresh;
        ASSERT_TRUE(fresh.defineRegisters(M::Holding, M::Int16, 49997, 2, 0));
        ASSERT_TRUE(
            MODBUSServerProtocol::handle(message(10, "cssB", 1, start, 1, Message::Blob{words, 2}), fresh));
        EXPECT_EQ(fresh.registerValue(M::Holding, 49997), 0) << start;
        EXPECT_EQ(fresh.registerValue(M::Holding, 49998), 0) << start;
    }
    // Input registers of those numbers are ordinary ones.
    M input;
    ASSERT_TRUE(
        MODBUSServerProtocol::handle(message(10, "cssB", 0, 39997, 1, Message::Blob{words, 2}), input));
    EXPECT_EQ(input.registerValue(M::Input, 39997), 0x1234);
}

TEST(MODBUSServerProtocol, ShortValueBlockStoresOnlyItsWholeRegisters)
{
    M map;
    const char words[] = {0x01, 0x00, 0x02, 0x00, 0x03};
    // Ten registers are announced but 5 bytes sent, so 5 / 2 = 2 registers are stored and the odd
    // byte 0x03 must not show up in 30003.
    ASSERT_TRUE(
        MODBUSServerProtocol::handle(message(10, "cssB", 0, 30001, 10, Message::Blob{words, 5}), map));
    EXPECT_EQ(map.registerValue(M::Input, 30001), 1);
    EXPECT_EQ(map.registerValue(M::Input, 30002), 2);
    EXPECT_EQ(map.registerValue(M::Input, 30003), 0);
}

TEST(MODBUSServerProtocol, WrongFormatsAreTakenAndDropped)
{
    M map;
    const char words[] = {0x01, 0x00};
    // Known commands with a wrong format still return true, meaning the message was consumed,
    // while the map must stay untouched.
    EXPECT_TRUE(MODBUSServerProtocol::handle(message(10, "cssS", 0, 30001, 1, "x"), map));
    EXPECT_TRUE(MODBUSServerProtocol::handle(message(11, "cscc", 0, 30001, M::Int16, 5), map));
    EXPECT_TRUE(MODBUSServerProtocol::handle(message(12, "cS", 1, "x"), map));
    EXPECT_TRUE(MODBUSServerProtocol::handle(message(10, "css", 0, 30001, 1), map));
    EXPECT_EQ(map.registerType(M::Input, 30001), M::None);
    EXPECT_EQ(map.registerValue(M::Input, 30001), 0);
    // Here the format is a good one and the command number is not, so false tells the caller that
    // the message was not taken.
    EXPECT_FALSE(
        MODBUSServerProtocol::handle(message(13, "cssB", 0, 30001, 1, Message::Blob{words, 2}), map));
}

} // namespace
