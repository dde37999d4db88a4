// Endian modes through the map's byte reordering.
#include "MODBUSMap.h"

#include <QByteArray>

#include <gtest/gtest.h>

// The table shows two bits at work. With 4 clear the bytes of each 16-bit word swap; with 1 clear
// the two words of a four-byte value swap. Mode 0 does both, giving 44332211, and mode 5 neither.
// The bit worth 2 changes nothing, and modes outside 0-7 leave the bytes alone.
TEST(EndianModes, EachModeReordersBytesAsItsBitsSay)
{
    struct Case {
        int mode;
        const char *four;
        const char *two;
    } cases[] = {
        {0, "44332211", "2211"}, {1, "22114433", "2211"}, {2, "44332211", "2211"},  {3, "22114433", "2211"},
        {4, "33441122", "1122"}, {5, "11223344", "1122"}, {6, "33441122", "1122"},  {7, "11223344", "1122"},
        {8, "11223344", "1122"}, {9, "11223344", "1122"}, {-1, "11223344", "1122"}, {-8, "11223344", "1122"},
    };
    // Each swap works in place, so every call gets a fresh array.
    for (const Case &c : cases) {
        unsigned char f[4] = {0x11, 0x22, 0x33, 0x44};
        MODBUSMap::swapFloat(c.mode, f);
        EXPECT_EQ(QByteArray(reinterpret_cast<char *>(f), 4).toHex(), QByteArray(c.four)) << c.mode;
        unsigned char i[4] = {0x11, 0x22, 0x33, 0x44};
        MODBUSMap::swapInt32(c.mode, i);
        EXPECT_EQ(QByteArray(reinterpret_cast<char *>(i), 4).toHex(), QByteArray(c.four)) << c.mode;
        unsigned char s[2] = {0x11, 0x22};
        MODBUSMap::swapInt16(c.mode, s);
        EXPECT_EQ(QByteArray(reinterpret_cast<char *>(s), 2).toHex(), QByteArray(c.two)) << c.mode;
    }
}

TEST(EndianModes, WireOrdersBecomeHostFloats)
{
    // 1.0f as two registers, each high byte first: mode 0 takes the high word first,
    // the slave-type default 3 the low word first.
    struct Case {
        int mode;
        unsigned char wire[4];
    } cases[] = {{0, {0x3F, 0x80, 0x00, 0x00}}, {3, {0x00, 0x00, 0x3F, 0x80}}, {5, {0x00, 0x00, 0x80, 0x3F}}};
    // The reference is not const because swapFloat rewrites the wire bytes. Mode 3 turns 00 00 3F
    // 80 into 00 00 80 3F, which is 1.0f on a little-endian host.
    for (Case &c : cases) {
        MODBUSMap::swapFloat(c.mode, c.wire);
        float value;
        memcpy(&value, c.wire, 4);
        EXPECT_EQ(value, 1.0f) << c.mode;
    }
}
