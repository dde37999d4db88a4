// Gauge frames and the stream form of their data items.
#include "GaugeFrame.h"

#include <QDataStream>
#include <gtest/gtest.h>

namespace
{

// Pins down how a GaugeFrame treats its data items: clearing, lookup by index, setting by name and
// type, and the byte stream written by serializeDataItems and read by deserializeDataItems.
// vibrationItem builds the float item that several tests share. Two tests spell the expected
// stream out in hex, so a changed layout or version fails there even when writer and reader still
// agree with each other.
GaugeFrameDataItem vibrationItem(const QString &name)
{
    return GaugeFrameDataItem(name, Mnemonic::Float, QStringLiteral("Vibration"),
                              GaugeFrameDataItem::SourceDecoder, QStringLiteral("Vibration X"), true);
}

TEST(GaugeFrameTest, ClearedFrameHasNoValueAndNoItems)
{
    GaugeFrame frame;
    frame.time = 5;
    frame.pressure = 1;
    frame.addDataItem(vibrationItem("VX"));
    frame.clear();
    EXPECT_EQ(frame.time, 0);
    // A cleared frame holds -999 and not 0, which could be a real reading.
    EXPECT_FLOAT_EQ(frame.pressure, -999.0f);
    EXPECT_FLOAT_EQ(frame.temperature, -999.0f);
    EXPECT_FALSE(frame.hasDataItems());
}

TEST(GaugeFrameTest, EmptyFrameSerializesToVersionAndZeroCount)
{
    GaugeFrame frame;
    // Two big-endian 32-bit words: version 1, then an item count of 0.
    EXPECT_EQ(frame.serializeDataItems(), QByteArray::fromHex("0000000100000000"));
}

TEST(GaugeFrameTest, DefaultItemWritesSourceAloneAndFloatAsDouble)
{
    GaugeFrame frame;
    frame.addDataItem(GaugeFrameDataItem(QStringLiteral("A"), Mnemonic::Float));
    frame.setDataItem(QStringLiteral("A"), 1.5f);
    const QByteArray bytes = frame.serializeDataItems();
    // version, count, name "A" (4 + 2), type, double 1.5, null description (4), flags.
    const QByteArray expected = QByteArray::fromHex("00000001"
                                                    "00000001"
                                                    "000000020041"
                                                    "00000000"
                                                    "3ff8000000000000"
                                                    "ffffffff"
                                                    "00000000");
    // Compared as hex so that a failure prints readable bytes.
    EXPECT_EQ(bytes.toHex(), expected.toHex());
}

TEST(GaugeFrameTest, RoundTripKeepsEveryField)
{
    GaugeFrame frame;
    frame.addDataItem(vibrationItem("VX"));
    // The auxiliary texts and numbers all differ, so two fields swapped between writer and reader
    // would fail the checks below.
    frame.addDataItem(GaugeFrameDataItem(QStringLiteral("COUNT"), Mnemonic::Int, QString(),
                                         GaugeFrameDataItem::SourceDecoder, QStringLiteral("Count"), false,
                                         QStringLiteral("aux"), 7, QStringLiteral("aux2"), 3));
    frame.addDataItem(GaugeFrameDataItem(QStringLiteral("NOTE"), Mnemonic::Text));
    frame.setDataItem(QStringLiteral("VX"), 0.25);
    frame.setDataItem(QStringLiteral("COUNT"), 42);
    // The 12 is a width of its own and not the text's length, which is 5; it has to come back as
    // stringWidth.
    frame.setDataItem(QStringLiteral("NOTE"), QStringLiteral("hello"), 12);

    GaugeFrame copy;
    ASSERT_TRUE(copy.deserializeDataItems(frame.serializeDataItems()));
    // Stops the test on a wrong count, since the checks below go by index.
    ASSERT_EQ(copy.dataItemCount(), 3);
    EXPECT_EQ(copy.dataItem(0).mnemonic()->name(), "VX");
    EXPECT_FLOAT_EQ(copy.dataItem(0).mnemonic()->floatValue(), 0.25f);
    EXPECT_EQ(copy.dataItem(0).unitsClass(), "Vibration");
    EXPECT_TRUE(copy.dataItem(0).showInList());
    EXPECT_EQ(copy.dataItem(0).mnemonic()->description(), "Vibration X");
    EXPECT_EQ(copy.dataItem(1).mnemonic()->intValue(), 42);
    EXPECT_EQ(copy.dataItem(1).auxText(), "aux");
    EXPECT_EQ(copy.dataItem(1).auxByte(), 7);
    EXPECT_EQ(copy.dataItem(1).auxText2(), "aux2");
    EXPECT_EQ(copy.dataItem(1).auxIndex(), 3);
    EXPECT_FALSE(copy.dataItem(1).showInList());
    EXPECT_EQ(copy.dataItem(2).mnemonic()->stringValue(), "hello");
    EXPECT_EQ(copy.dataItem(2).mnemonic()->stringWidth(), 12);
    // NOTE was added without an auxiliary index, and the -1 that marks this has to survive the
    // stream too.
    EXPECT_EQ(copy.dataItem(2).auxIndex(), -1);
}

TEST(GaugeFrameTest, DamagedStreamsAreRefusedWithNoItems)
{
    GaugeFrame good;
    good.addDataItem(vibrationItem("VX"));
    const QByteArray bytes = good.serializeDataItems();

    struct Case {
        const char *name;
        QByteArray bytes;
    };
    // Announces 2147483647 items with no bytes behind them, so the reader has to fail on the count
    // or on the first item.
    QByteArray hugeCount = QByteArray::fromHex("00000001") + QByteArray::fromHex("7fffffff");
    QByteArray badType = bytes;
    // Index 16 is the highest byte of the big-endian type word, so the type reads as 0x09000000.
    badType[8 + 4 + 4] = 9; // the type word after the 8-byte head and the name "VX"
    // The first row differs from the valid stream of an empty frame in its version alone, 2
    // instead of 1.
    const Case cases[] = {
        {"later version", QByteArray::fromHex("0000000200000000")},
        {"empty", QByteArray()},
        {"cut short", bytes.left(bytes.size() - 3)},
        {"impossible count", hugeCount},
        {"negative count", QByteArray::fromHex("00000001ffffffff")},
        {"unknown type", badType},
    };
    for (const Case &c : cases) {
        GaugeFrame frame;
        // An item is already there, so the count of 0 below shows that a refused stream also drops
        // what the frame held before.
        frame.addDataItem(vibrationItem("OLD"));
        EXPECT_FALSE(frame.deserializeDataItems(c.bytes)) << c.name;
        EXPECT_EQ(frame.dataItemCount(), 0) << c.name;
    }
}

TEST(GaugeFrameTest, ItemPastTheEndIsTheSharedEmptyItem)
{
    GaugeFrame frame;
    frame.addDataItem(vibrationItem("VX"));
    frame.addDataItem(vibrationItem("VY"));
    // With two items, 5 and -1 lie outside on either side. Both lookups have to give a usable item
    // with no name, type Float and auxiliary index -1.
    EXPECT_TRUE(frame.dataItem(5).mnemonic()->name().isEmpty());
    EXPECT_EQ(frame.dataItem(-1).mnemonic()->type(), Mnemonic::Float);
    EXPECT_EQ(frame.dataItem(5).auxIndex(), -1);
}

TEST(GaugeFrameTest, SetDataItemChangesOnlyTheFirstMatchingItemOfThatKind)
{
    GaugeFrame frame;
    // Setting a name that no item has must not add one.
    frame.setDataItem(QStringLiteral("VX"), 1.0f);
    EXPECT_EQ(frame.dataItemCount(), 0);
    frame.addDataItem(vibrationItem("VX"));
    frame.addDataItem(vibrationItem("VX"));
    frame.setDataItem(QStringLiteral("VX"), 2.0f);
    frame.setDataItem(QStringLiteral("VX"), 7); // an int into a float item is ignored
    EXPECT_FLOAT_EQ(frame.dataItem(0).mnemonic()->floatValue(), 2.0f);
    // The second VX keeps its initial 0, because the search ends at the first match.
    EXPECT_FLOAT_EQ(frame.dataItem(1).mnemonic()->floatValue(), 0.0f);
    // Names are compared with their case: vx matches nothing, so the first item keeps 2.
    frame.setDataItem(QStringLiteral("vx"), 3.0f);
    EXPECT_FLOAT_EQ(frame.dataItem(0).mnemonic()->floatValue(), 2.0f);
}

} // namespace
