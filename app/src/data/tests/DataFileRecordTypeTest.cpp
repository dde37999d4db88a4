// Record fields and record types: value bytes, record layout, zero padding, template fields.
#include "DataFileRecordType.h"
#include "BuiltInTemplates.h"
#include "DataFileTestSupport.h"

#include <gtest/gtest.h>

namespace
{

// Checks how typed values become bytes in a field and how fields line up into a record of one id
// byte followed by the field values. A field holds a type code, an element count and value bytes,
// and its length comes from the first two. A record type goes through its fields in the order they
// were added, both for writing and for taking a record apart. A field can also be made from a
// template, which gives it a description but no value yet.
TEST(DataFileMnemonic, SetValueGivesTypeCountAndBytes)
{
    struct Case {
        const char *name;
        // The argument type inside each lambda selects the setValue overload, hence the casts: a
        // plain -3 would go in as int.
        std::function<void(DataFileMnemonic &)> set;
        int type;
        int count;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"float", [](DataFileMnemonic &m) { m.setValue(1.5f); }, 6, 1, hex("0000C03F")},
        {"int", [](DataFileMnemonic &m) { m.setValue(-2); }, 0, 1, hex("FEFFFFFF")},
        {"unsigned", [](DataFileMnemonic &m) { m.setValue(0x01020304u); }, 1, 1, hex("04030201")},
        {"short", [](DataFileMnemonic &m) { m.setValue(short(-3)); }, 2, 1, hex("FDFF")},
        {"unsigned short", [](DataFileMnemonic &m) { m.setValue((unsigned short)(0xABCD)); }, 3, 1,
         hex("CDAB")},
        {"signed char", [](DataFileMnemonic &m) { m.setValue((signed char)(-1)); }, 4, 1, hex("FF")},
        {"unsigned char", [](DataFileMnemonic &m) { m.setValue((unsigned char)(7)); }, 5, 1, hex("07")},
        {"empty text", [](DataFileMnemonic &m) { m.setValue(""); }, 5, 1, hex("00")},
        {"text", [](DataFileMnemonic &m) { m.setValue("abc"); }, 5, 4, hex("61626300")},
    };
    for (const Case &c : cases) {
        DataFileMnemonic m;
        c.set(m);
        EXPECT_EQ(c.type, m.valueType()) << c.name;
        EXPECT_EQ(c.count, m.count()) << c.name;
        EXPECT_EQ(c.bytes, m.value()) << c.name;
        EXPECT_EQ(c.bytes.size(), m.dataLength()) << c.name;
    }
}

TEST(DataFileMnemonic, DataLengthIsCountTimesWidth)
{
    // Type 9 counts as 4 bytes wide, and a count of -5 gives 0 rather than -20.
    struct Case {
        int type;
        int count;
        int length;
    } cases[] = {{5, 123, 123}, {2, 3, 6}, {6, 2, 8}, {9, 2, 8}, {4, 0, 0}, {1, -5, 0}};
    for (const Case &c : cases) {
        DataFileMnemonic m;
        m.setValueType(c.type);
        m.setCount(c.count);
        EXPECT_EQ(c.length, m.dataLength()) << c.type << "x" << c.count;
    }
}

// The order of adding fixes the offsets: id 5 at 0, pressure at 1, temperature at 5, status at 9,
// so 1 + 4 + 4 + 1 = 10 bytes.
DataFileRecordType calcType(float pressure, float temperature, unsigned char status)
{
    DataFileRecordType type(5);
    DataFileMnemonic p, t, s;
    p.setName(QStringLiteral("Pressure"));
    p.setValue(pressure);
    t.setName(QStringLiteral("Temperature"));
    t.setValue(temperature);
    s.setName(QStringLiteral("Status"));
    s.setValue(status);
    type.addField(p);
    type.addField(t);
    type.addField(s);
    return type;
}

TEST(DataFileRecordType, WritesAndTakesApartARecord)
{
    const DataFileRecordType written = calcType(1.5f, 20.0f, 0);
    EXPECT_EQ(10, written.recordLength());
    char bytes[16];
    ASSERT_EQ(10, written.writeToRecord(bytes, sizeof bytes));
    EXPECT_EQ(hex("05 0000C03F 0000A041 00"), QByteArray(bytes, 10));
    // With one byte too few the write is refused as a whole; the last field is not just left out.
    EXPECT_EQ(-1, written.writeToRecord(bytes, 9));

    // Starts from other values, so that equal fields afterwards must come from the record; status
    // 9 has to become 0.
    DataFileRecordType read = calcType(0, 0, 9);
    ASSERT_EQ(10, read.extractFromRecord(bytes, 10));
    EXPECT_EQ(written.fields()[0].value(), read.fields()[0].value());
    EXPECT_EQ(written.fields()[1].value(), read.fields()[1].value());
    EXPECT_EQ(hex("00"), read.fields()[2].value());
    EXPECT_EQ(-1, read.extractFromRecord(bytes, 9));
}

TEST(DataFileRecordType, ShortValuesArePaddedWithZeros)
{
    auto system = BuiltInTemplates::build(QStringLiteral("System"));
    auto message = DataFileMnemonic::fromTemplate(253, QStringLiteral("Message"), *system);
    ASSERT_NE(nullptr, message);
    EXPECT_EQ(127, message->dataLength());
    EXPECT_TRUE(message->value().isEmpty());

    DataFileRecordType type(253);
    type.addField(*message);
    // The 0x55 filler would show through wherever padding was not written. No capacity is passed
    // below, so the caller must bring the room: 1 id byte and 127 for the field.
    QByteArray record(128, '\x55');
    ASSERT_EQ(128, type.writeToRecord(record.data()));
    EXPECT_EQ(QByteArray(1, char(253)) + QByteArray(127, '\0'), record);

    type.fields()[0].setValue("hi"); // count 3 now: the field shrinks with its text
    // Widens the field again without adding value bytes, so the two letters are followed by 125
    // zeros.
    type.fields()[0].setCount(127);
    ASSERT_EQ(128, type.writeToRecord(record.data()));
    EXPECT_EQ(QByteArray(1, char(253)) + "hi" + QByteArray(125, '\0'), record);
}

TEST(DataFileRecordType, FieldFromTemplateCopiesItsDescription)
{
    auto system = BuiltInTemplates::build(QStringLiteral("System"));
    auto pressure = DataFileMnemonic::fromTemplate(5, QStringLiteral("Pressure"), *system);
    ASSERT_NE(nullptr, pressure);
    EXPECT_EQ(QStringLiteral("Pressure"), pressure->unitsClass());
    EXPECT_EQ(QStringLiteral("Pressure"), pressure->scaleGroup());
    EXPECT_EQ(1, pressure->categoryBits());
    EXPECT_EQ(6, pressure->valueType());
    EXPECT_EQ(1, pressure->count());
    // Both the id and the exact spelling must match; otherwise the result is a null pointer that
    // the caller has to test for.
    EXPECT_EQ(nullptr, DataFileMnemonic::fromTemplate(6, QStringLiteral("Pressure"), *system));
    EXPECT_EQ(nullptr, DataFileMnemonic::fromTemplate(5, QStringLiteral("pressure"), *system));
}

} // namespace
