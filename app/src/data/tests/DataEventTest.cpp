// Data events: the binary form, damaged streams, shifting and type names.
#include "DataEvent.h"
#include "DataFileTestSupport.h"

#include <QBuffer>

#include <gtest/gtest.h>

namespace
{

// Checks how an event is turned into bytes and back, going through in-memory buffers. One helper
// returns the bytes an event writes, the other feeds bytes to an existing event and reports
// whether it accepted them. The tests compare these bytes with hand-worked ones, reuse filled
// events to see what a read replaces, and also cover position shifting and the names of type
// numbers.
QByteArray serialized(const DataEvent &event)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    // A non-fatal check, because an ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_TRUE(event.serialize(&buffer));
    return buffer.data();
}

bool read(DataEvent &event, const QByteArray &bytes)
{
    QBuffer buffer;
    // The data must be set first: QBuffer ignores setData once it is open.
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return event.unSerialize(&buffer);
}

TEST(DataEvent, BinaryFormMatchesTheHandComputedBytes)
{
    DataEvent event;
    event.construct(DataEvent::SyncFound, 100, 120, QStringLiteral("abc"));
    const QByteArray bytes = serialized(event);
    EXPECT_EQ(hex("01000000 64000000 78000000 03000000 616263"), bytes);
    DataEvent back;
    ASSERT_TRUE(read(back, bytes));
    EXPECT_EQ(1, back.type());
    EXPECT_EQ(100, back.start());
    EXPECT_EQ(120, back.end());
    EXPECT_EQ(QStringLiteral("abc"), back.text());

    DataEvent empty;
    empty.construct(DataEvent::ErrorCRC, -1, 7, QString());
    EXPECT_EQ(hex("C9000000 FFFFFFFF 07000000 00000000"), serialized(empty));
    // The old text shows that a stored length of 0 clears the text instead of leaving it.
    back.construct(0, 0, 0, QStringLiteral("old"));
    ASSERT_TRUE(read(back, serialized(empty)));
    EXPECT_TRUE(back.text().isEmpty());

    DataEvent latin;
    latin.construct(0, 0, 0, QStringLiteral("\u00B0C \u20AC"));
    // Skips the four 32-bit fields, 16 bytes. The euro sign has no Latin-1 code and becomes 3F, a
    // question mark.
    EXPECT_EQ(hex("B0 43 20 3F"), serialized(latin).mid(16));
}

TEST(DataEvent, DamagedStreamsLeaveTheEventUnchanged)
{
    // The oversized length is 0x00100001, or 1048577. A text that ends early is accepted as far as
    // it goes: 5 bytes announced, 2 present, "ab" kept.
    struct Case {
        const char *name;
        QByteArray bytes;
        bool accepted;
        const char *text;
    } cases[] = {
        {"head cut short", hex("01000000 64000000 78"), false, "kept"},
        {"negative length", hex("01000000 64000000 78000000 FFFFFFFF 61"), false, "kept"},
        {"oversized length", hex("01000000 64000000 78000000 01001000 61"), false, "kept"},
        {"text cut short", hex("01000000 64000000 78000000 05000000 6162"), true, "ab"},
    };
    for (const Case &c : cases) {
        DataEvent event;
        event.construct(9, 1, 2, QStringLiteral("kept"));
        EXPECT_EQ(c.accepted, read(event, c.bytes)) << c.name;
        EXPECT_EQ(QString::fromLatin1(c.text), event.text()) << c.name;
        EXPECT_EQ(c.accepted ? 1 : 9, event.type()) << c.name;
    }
}

TEST(DataEvent, ShiftMovesOnlyPositionsThatAreSet)
{
    DataEvent event;
    event.construct(2, -1, 5, QString());
    // A position of -1 means not set and must stay -1 rather than become 9.
    event.shift(10);
    EXPECT_EQ(-1, event.start());
    EXPECT_EQ(15, event.end());
}

TEST(DataEvent, TypeNames)
{
    const QStringList names = {"Message", "SyncFound",  "FrameStart", "BitWindow",    "Bit0",
                               "Bit1",    "ErrorFrame", "ErrorCRC",   "ErrorQuality", "ErrorCalibration"};
    const int types[] = {0, 1, 2, 3, 16, 17, 200, 201, 202, 203};
    for (int i = 0; i < names.size(); ++i)
        EXPECT_EQ(names[i], DataEvent::typeString(types[i]));
    EXPECT_EQ(QStringLiteral("?(4)"), DataEvent::typeString(4));
    EXPECT_EQ(QStringLiteral("?(-7)"), DataEvent::typeString(-7));
}

} // namespace
