// The register store: bounds, definitions, encodings in every byte and word order, the
// shared segment.
#include "MODBUSMapSimple.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QUuid>

namespace
{

using M = MODBUSMapSimple;

// Exercises the register store directly, without rules or connection. Definitions give a register
// its type and first value, feed data replaces values, and a read encodes them by type and by
// three separately configured orders. This helper does the reads: it returns two bytes per
// register, or an empty array on failure, with the flag telling the two apart. Its buffer is
// prefilled with a pattern and has 8 spare bytes beyond the registers asked for.
QByteArray read(M &map, int mode, int start, int count, bool *ok = nullptr)
{
    QByteArray buffer(2 * count + 8, char(0x5A));
    const bool result = map.readRegisters(mode, reinterpret_cast<quint8 *>(buffer.data()), start, count);
    if (ok)
        *ok = result;
    return result ? buffer.left(2 * count) : QByteArray();
}

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

TEST(MODBUSMapSimple, Int32PairKeepsLowHalfFirstAndTypesOnlyTheFirstRegister)
{
    M map;
    // 65538 is 0x00010002, so the low half, 2, goes to 40001 and the high half, 1, to 40002.
    ASSERT_TRUE(map.defineRegisters(M::Holding, M::Int32, 40001, 1, 65538));
    EXPECT_EQ(map.registerValue(M::Holding, 40001), 2);
    EXPECT_EQ(map.registerValue(M::Holding, 40002), 1);
    EXPECT_EQ(map.registerType(M::Holding, 40001), M::Int32);
    // The untyped second register is what makes a read that starts in the middle of a pair fail.
    EXPECT_EQ(map.registerType(M::Holding, 40002), M::None);
}

struct EncodingCase {
    int type;
    quint32 value;
    // The byte order works inside each register; the other two set which half of an Int32 or a
    // Float32 comes first.
    M::EndianMode byteOrder, int32Order, floatOrder;
    int count;
    const char *expected; // hex; empty: the read fails
};

class MODBUSMapSimpleEncoding : public ::testing::TestWithParam<EncodingCase>
{
};

// An empty expected string stands for a read that must fail, so the bytes are compared only in the
// other cases.
TEST_P(MODBUSMapSimpleEncoding, ReadsInTheConfiguredOrders)
{
    const EncodingCase &c = GetParam();
    M map;
    map._endianMode = c.byteOrder;
    map._endianModeInt32 = c.int32Order;
    map._endianModeFloat32 = c.floatOrder;
    ASSERT_TRUE(map.defineRegisters(M::Holding, c.type, 40001, 1, c.value));
    bool ok = false;
    const QByteArray bytes = read(map, M::Holding, 40001, c.count, &ok);
    if (!*c.expected) {
        EXPECT_FALSE(ok);
        return;
    }
    ASSERT_TRUE(ok);
    EXPECT_EQ(bytes.toHex(), hex(c.expected).toHex());
}

constexpr auto B = M::BigEndian;
constexpr auto L = M::LittleEndian;

// 65538 has the halves 0001 and 0002. Little-endian Int32 order sends 0002 first, and
// little-endian byte order then turns each half around, giving 0200 0100. A one-register read
// returns whichever half comes first. 0x3F800000 is the float 1.0. Text 0x4241 holds 'A' (0x41) in
// its low byte and reads as 4142 in both byte orders.
INSTANTIATE_TEST_SUITE_P(
    Table, MODBUSMapSimpleEncoding,
    ::testing::Values(
        EncodingCase{M::Int32, 65538, B, B, B, 2, "00010002"},
        EncodingCase{M::Int32, 65538, B, L, B, 2, "00020001"},
        EncodingCase{M::Int32, 65538, L, L, B, 2, "02000100"},
        EncodingCase{M::Int32, 65538, L, B, B, 2, "01000200"},
        EncodingCase{M::Int32, 65538, B, B, L, 2, "00010002"}, // the float order does not touch Int32
        EncodingCase{M::Int32, 65538, B, B, B, 1, "0001"},     // a run that ends inside the pair
        EncodingCase{M::Int32, 65538, B, L, B, 1, "0002"},
        EncodingCase{M::Float32, 0x3F800000, B, B, B, 2, "3f800000"},
        EncodingCase{M::Float32, 0x3F800000, B, B, L, 2, "00003f80"},
        EncodingCase{M::Float32, 0x3F800000, L, B, L, 2, "0000803f"},
        EncodingCase{M::Float32, 0x3F800000, B, L, B, 2, "3f800000"}, // the Int32 order does not touch floats
        EncodingCase{M::Int16, 0x1234, B, B, B, 1, "1234"},
        EncodingCase{M::Int16, 0x1234, L, B, B, 1, "3412"},
        EncodingCase{M::Int16, 0x1234, B, B, B, 2, ""},    // the next register is undefined
        EncodingCase{M::Text, 0x4241, B, B, B, 1, "4142"}, // characters come out in text order
        EncodingCase{M::Text, 0x4241, L, L, L, 1, "4142"},
        EncodingCase{M::SpecialRegisterEndianMode, 1, B, B, B, 1, ""}));

TEST(MODBUSMapSimple, SecondRegisterOfAPairAloneIsUndefined)
{
    M map;
    ASSERT_TRUE(map.defineRegisters(M::Holding, M::Int32, 40001, 1, 65538));
    // Starts as true so that the check proves the read has set it to false.
    bool ok = true;
    read(map, M::Holding, 40002, 1, &ok);
    EXPECT_FALSE(ok);
}

TEST(MODBUSMapSimple, ReadingRunsMixedTypesAndFailsWholeOnAGap)
{
    M map;
    ASSERT_TRUE(map.defineRegisters(M::Input, M::Int16, 30001, 1, 7));
    // The float takes 30002 and 30003, so the text has to start at 30004 to leave no gap.
    ASSERT_TRUE(map.defineRegisters(M::Input, M::Float32, 30002, 1, 0x40490FDB));
    ASSERT_TRUE(map.defineRegisters(M::Input, M::Text, 30004, 2, 0));
    const quint8 text[4] = {'O', 'K', '!', 0};
    ASSERT_TRUE(map.receiveNewRegisterData(M::Input, text, 30004, 2));
    // Five registers give 0007, then 40490fdb for the float, then 4f4b and 2100 for "OK!" with its
    // closing zero.
    EXPECT_EQ(read(map, M::Input, 30001, 5).toHex(), QByteArray("000740490fdb4f4b2100"));
    bool ok = true;
    // The sixth register, 30006, has no definition. The read fails as a whole instead of returning
    // the five good ones.
    read(map, M::Input, 30001, 6, &ok);
    EXPECT_FALSE(ok);
}

// The last field is the expected result of a definition with the given mode, type, start and
// count.
struct BoundsCase {
    int mode, type, start, n;
    bool accepted;
};

class MODBUSMapSimpleBounds : public ::testing::TestWithParam<BoundsCase>
{
};

TEST_P(MODBUSMapSimpleBounds, DefinitionsStayInsideTheModesRange)
{
    const BoundsCase &c = GetParam();
    M map;
    EXPECT_EQ(map.defineRegisters(c.mode, c.type, c.start, c.n, 1), c.accepted);
    // A refused definition must leave no trace. This matters for an Int32 at 49998, where the
    // first register is in range and only its second half is not. The type is looked up only for
    // starts that are register numbers.
    if (!c.accepted && c.start >= 30001 && c.start <= 49998) {
        EXPECT_EQ(map.registerType(c.mode, c.start), M::None);
    }
}

// Holding registers run from 40001 to 49998 and input registers from 30001 to 39998. An Int32
// needs two, so 49997 is its last start. The huge counts would overflow 32 bits: 0x40000000 pairs
// are 0x80000000 registers, which is negative as a signed int and would slip past a simple upper
// limit.
INSTANTIATE_TEST_SUITE_P(
    Table, MODBUSMapSimpleBounds,
    ::testing::Values(
        BoundsCase{M::Holding, M::Int16, 49998, 1, true}, BoundsCase{M::Holding, M::Int16, 49999, 1, false},
        BoundsCase{M::Holding, M::Int32, 49998, 1, false}, BoundsCase{M::Holding, M::Int32, 49997, 1, true},
        BoundsCase{M::Holding, M::Int16, 40000, 1, false}, BoundsCase{M::Input, M::Int16, 39998, 1, true},
        BoundsCase{M::Input, M::Int16, 39999, 1, false}, BoundsCase{M::Input, M::Int16, 40001, 1, false},
        BoundsCase{M::Input, M::Text, 30001, 0x7FFFFFFF, false}, // no count passes by wrapping
        BoundsCase{M::Input, M::Int32, 30001, 0x40000000, false},
        BoundsCase{M::Holding, M::Int16, 40001, -5, true}, // defines nothing
        BoundsCase{2, M::Int16, 40001, 1, false}, BoundsCase{-1, M::Int16, 30001, 1, false}));

TEST(MODBUSMapSimple, FeedValuesWaitForTheirDefinition)
{
    M map;
    // Native byte order, low byte first, so this is 0x1234.
    const quint8 block[2] = {0x34, 0x12};
    // Data for an undefined register is accepted, as the feed may arrive before the definition,
    // but the register stays unreadable.
    ASSERT_TRUE(map.receiveNewRegisterData(M::Holding, block, 40010, 1));
    bool ok = true;
    read(map, M::Holding, 40010, 1, &ok);
    EXPECT_FALSE(ok);
    ASSERT_TRUE(map.defineRegisters(M::Holding, M::Int16, 40010, 1, 0));
    // Defining stores the definition's value; the feed's next refresh brings it back.
    ASSERT_TRUE(map.receiveNewRegisterData(M::Holding, block, 40010, 1));
    EXPECT_EQ(read(map, M::Holding, 40010, 1).toHex(), QByteArray("1234"));
    EXPECT_FALSE(map.receiveNewRegisterData(M::Holding, block, 49999, 1));
    // The register is defined by now, and writeRegisters() still refuses: values enter the store
    // through the feed and through definitions.
    EXPECT_FALSE(map.writeRegisters(block, 40010, 1));
}

TEST(MODBUSMapSimple, SharedSegmentIsSeenByASecondStoreAndClearedByANewInstance)
{
    // A fresh key per run keeps the test away from segments of other runs and of a running server.
    const QString key = QStringLiteral("netresponder-test-") + QUuid::createUuid().toString(QUuid::Id128);
    M first(key);
    ASSERT_FALSE(first.hasFailed());
    EXPECT_TRUE(first.createdSegment());
    ASSERT_TRUE(first.defineRegisters(M::Holding, M::Int16, 40001, 1, 99));
    first.setLatestTimestamp(1234);
    {
        // A second store on the key attaches; a new instance always starts from an empty
        // map, since scada defines everything again after a restart.
        M second(key);
        ASSERT_FALSE(second.hasFailed());
        EXPECT_FALSE(second.createdSegment());
        // The first store's definition of 40001 is gone, because attaching cleared the segment
        // they share.
        EXPECT_EQ(second.registerType(M::Holding, 40001), M::None);
        EXPECT_EQ(second.getLatestTimestamp(), 0);
        ASSERT_TRUE(second.defineRegisters(M::Holding, M::Int16, 40002, 1, 5));
        second.setLatestTimestamp(77);
    }
    // The second store has been destroyed here. Its register and timestamp are still visible, so
    // the segment lives on as long as the first store uses it.
    EXPECT_EQ(first.registerValue(M::Holding, 40002), 5);
    EXPECT_EQ(first.getLatestTimestamp(), 77);
}

} // namespace
