// The register rules: number moves, writable ranges, range tests, 32-bit pairs, the
// word-order registers and the whole-request check before publishing.
#include "MODBUSRegisterRules.h"
#include "MODBUSMapSimple.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <utility>
#include <vector>

namespace
{

using M = MODBUSMapSimple;
using Published = std::vector<std::pair<int, qint32>>;

// Calls the register rules directly, in place of a connection, and records what they publish and
// log. Register numbers here count from 1, so 1 and 40001 name the same holding register. write()
// takes the values as hex in wire order and derives the register count from their length, and
// readHolding() returns the raw answer bytes. The word-order registers change fields of the map
// itself, and those fields decide how later requests are decoded.
class RegisterRules : public ::testing::Test
{
protected:
    RegisterRules()
        : rules(
              map,
              [this](int reg, qint32 value) {
                  published.push_back({reg, value});
              },
              [this](const QByteArray &line) { lines.push_back(line); })
    {
    }

    MODBUSError write(quint16 n, const char *hexValues)
    {
        QByteArray bytes = QByteArray::fromHex(hexValues);
        return rules.callbackHoldingRegisters(reinterpret_cast<quint8 *>(bytes.data()), n,
                                              quint16(bytes.size() / 2), MB_Write);
    }

    QByteArray readHolding(quint16 n, int count, MODBUSError *error = nullptr)
    {
        // The filler is not zero, so zeros in a result were really written by the callback.
        QByteArray bytes(2 * count, char(0x77));
        const MODBUSError e = rules.callbackHoldingRegisters(reinterpret_cast<quint8 *>(bytes.data()), n,
                                                             quint16(count), MB_Read);
        if (error)
            *error = e;
        return bytes;
    }

    M map;
    Published published;
    std::vector<QByteArray> lines;
    // Declared last because it refers to the map and its callbacks fill the two lists above; it is
    // also destroyed first.
    MODBUSRegisterRules rules;
};

// An empty published list means that the request must have no effect outside the rules.
struct WriteCase {
    const char *name;
    quint16 n;
    const char *values; // hex, two bytes per register
    MODBUSError expected;
    Published published;
};

class RegisterRulesWrite : public RegisterRules, public ::testing::WithParamInterface<WriteCase>
{
};

// The whole list is compared, so an extra, missing or reordered register fails as well as a wrong
// value.
TEST_P(RegisterRulesWrite, PublishesAcceptedRegistersOnly)
{
    const WriteCase &c = GetParam();
    EXPECT_EQ(write(c.n, c.values), c.expected) << c.name;
    EXPECT_EQ(published, c.published) << c.name;
}

// 0x04d2 is 1234. For a pair, the registers 0000 and 3f80 join to 0x3F800000, the float 1.0 or
// 1065353216 as an integer, published once under the first number. The request at 46099 covers
// 46099 to 46101, and 46101 would start a pair with no register left for its second half. In the
// request at 49975 the year 0x07da (2010) is valid but the month 0 is not, so the year is not
// published either.
INSTANTIATE_TEST_SUITE_P(
    Table, RegisterRulesWrite,
    ::testing::Values(
        WriteCase{"analogue output thousandths", 46001, "04d2", MB_NoError, {{46001, 1234}}},
        WriteCase{"PDU address form moves too", 6001, "04d2", MB_NoError, {{46001, 1234}}},
        WriteCase{"scaled output", 46100, "ffff", MB_NoError, {{46100, 65535}}},
        WriteCase{"relay", 46302, "0001", MB_NoError, {{46302, 1}}},
        WriteCase{"relay range ends", 46303, "0001", MB_NoRegister, {}},
        WriteCase{"float pair", 46101, "00003f80", MB_NoError, {{46101, 1065353216}}},
        WriteCase{"float pair upper range", 46299, "00003f80", MB_NoError, {{46299, 1065353216}}},
        WriteCase{"float needs two registers", 46101, "0001", MB_NoRegister, {}},
        WriteCase{"last register of a request cannot start a pair", 46099, "000100020003", MB_NoRegister, {}},
        WriteCase{"year below range", 49975, "07d9", MB_Invalid, {}},
        WriteCase{"year in range", 49975, "07da", MB_NoError, {{49975, 2010}}},
        WriteCase{"month zero", 49976, "0000", MB_Invalid, {}},
        WriteCase{"units any value", 49974, "ffff", MB_NoError, {{49974, 65535}}},
        WriteCase{"pressure units", 49971, "0001", MB_NoError, {{49971, 1}}},
        WriteCase{"pressure units out of range", 49971, "0004", MB_Invalid, {}},
        WriteCase{"history command", 49981, "0001", MB_NoError, {{49981, 1}}},
        WriteCase{"gap between ranges", 49990, "0001", MB_NoRegister, {}},
        WriteCase{"read-only map register", 40001, "0001", MB_NoRegister, {}},
        WriteCase{"a refused later register publishes nothing", 49970, "00000001", MB_NoRegister, {}},
        WriteCase{"an invalid later value publishes nothing", 49975, "07da0000", MB_Invalid, {}},
        WriteCase{
            "run of settings", 49978, "0017003b003b", MB_NoError, {{49978, 23}, {49979, 59}, {49980, 59}}},
        WriteCase{"outputs then pair",
                  46100,
                  "0005"
                  "00003f80",
                  MB_NoError,
                  {{46100, 5}, {46101, 1065353216}}}));

TEST_F(RegisterRules, ByteOrderRegisterChangesHowValuesAreDecoded)
{
    ASSERT_EQ(write(49997, "0001"), MB_NoError);
    // Order registers are settled inside the rules and are not passed on.
    EXPECT_TRUE(published.empty());
    EXPECT_EQ(map._endianMode, M::LittleEndian);
    ASSERT_EQ(write(46001, "04d2"), MB_NoError);
    // The same bytes, 04 d2, now read as 0xd204, which is 53764.
    EXPECT_EQ(published, (Published{{46001, 53764}}));
}

TEST_F(RegisterRules, FloatWordOrderRegisterSwapsTheHalvesOfAPairWrite)
{
    ASSERT_EQ(write(49999, "0100"), MB_NoError); // either byte set means little-endian
    EXPECT_EQ(map._endianModeFloat32, M::LittleEndian);
    // The high half now comes first on the wire, and the published number is again the float 1.0.
    ASSERT_EQ(write(46101, "3f800000"), MB_NoError);
    EXPECT_EQ(published, (Published{{46101, 1065353216}}));
}

TEST_F(RegisterRules, WordOrderRegisterWriteHandlesOnlyTheFirstRegister)
{
    // The request covers 49997 to 49999 with a 1 for each, yet only the byte order changes.
    ASSERT_EQ(write(49997, "000100010001"), MB_NoError);
    EXPECT_EQ(map._endianMode, M::LittleEndian);
    EXPECT_EQ(map._endianModeInt32, M::BigEndian);
    EXPECT_EQ(map._endianModeFloat32, M::BigEndian);
    // Zero has the same bytes in both orders, so this write restores big-endian whatever order is
    // active.
    ASSERT_EQ(write(49997, "0000"), MB_NoError);
    EXPECT_EQ(map._endianMode, M::BigEndian);
}

TEST_F(RegisterRules, WordOrderRegistersReadInTheCurrentByteOrderWithZerosAfter)
{
    EXPECT_EQ(readHolding(49997, 1).toHex(), QByteArray("0000"));
    map._endianModeInt32 = M::LittleEndian;
    // A little-endian setting reads as 1, sent here in the still big-endian byte order.
    EXPECT_EQ(readHolding(49998, 1).toHex(), QByteArray("0001"));
    map._endianMode = M::LittleEndian;
    // The 1 now goes out as 0100. The Int32 order at 49998 is little-endian as well but shows as
    // 0, because only the first register of the run is filled in.
    EXPECT_EQ(readHolding(49997, 3).toHex(), QByteArray("010000000000"));
    // The short form 9998 is moved to 49998, so this run starts with the Int32 order.
    EXPECT_EQ(readHolding(9998, 2).toHex(), QByteArray("01000000"));
}

TEST_F(RegisterRules, ReadsMoveBothAddressFormsAndRefuseUndefinedRegisters)
{
    ASSERT_TRUE(map.defineRegisters(M::Holding, M::Int16, 40001, 1, 0xBEEF));
    ASSERT_TRUE(map.defineRegisters(M::Input, M::Int16, 30001, 1, 0x1234));
    EXPECT_EQ(readHolding(1, 1).toHex(), QByteArray("beef"));
    EXPECT_EQ(readHolding(40001, 1).toHex(), QByteArray("beef"));
    quint8 input[2] = {};
    EXPECT_EQ(rules.callbackInputRegisters(input, 1, 1), MB_NoError);
    EXPECT_EQ(input[0], 0x12);
    EXPECT_EQ(rules.callbackInputRegisters(input, 30001, 1), MB_NoError);
    MODBUSError error = MB_NoError;
    readHolding(2, 1, &error);
    EXPECT_EQ(error, MB_NoRegister);
    // 39999 lies just past the last input register, 39998.
    EXPECT_EQ(rules.callbackInputRegisters(input, 39999, 1), MB_NoRegister);
}

TEST(RegisterRulesRanges, RangeTestedValuesMatchTheirSettings)
{
    struct Range {
        int reg, low, high;
    };
    // Both limits are inclusive. Each row is tried at its ends and one step outside; for a lower
    // limit of 0 that step is -1.
    const Range ranges[] = {{49971, 0, 3},  {49972, 0, 1},  {49973, 0, 1},  {49975, 2010, 2200},
                            {49976, 1, 12}, {49977, 1, 31}, {49978, 0, 23}, {49979, 0, 59},
                            {49980, 0, 59}, {49981, 0, 2}};
    for (const Range &r : ranges) {
        EXPECT_FALSE(MODBUSRegisterRules::rangeTestedValueAccepted(r.reg, r.low - 1)) << r.reg;
        EXPECT_TRUE(MODBUSRegisterRules::rangeTestedValueAccepted(r.reg, r.low)) << r.reg;
        EXPECT_TRUE(MODBUSRegisterRules::rangeTestedValueAccepted(r.reg, r.high)) << r.reg;
        EXPECT_FALSE(MODBUSRegisterRules::rangeTestedValueAccepted(r.reg, r.high + 1)) << r.reg;
    }
    // 49974 is not in the table because it takes any 16-bit value.
    EXPECT_TRUE(MODBUSRegisterRules::rangeTestedValueAccepted(49974, 0));
    EXPECT_TRUE(MODBUSRegisterRules::rangeTestedValueAccepted(49974, 65535));
}

} // namespace
