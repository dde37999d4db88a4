// The time records of a data file's record stream, as every reader steps them.
#include "DataFileTime.h"

#include <QByteArray>
#include <gtest/gtest.h>

namespace
{

// One row of the table below: a raw record, the running time before it, and the answer and time
// expected from DataFileTime::apply. The first byte of a record is its kind, and the remaining
// bytes are its payload, least significant byte first.
struct Case {
    const char *what;
    QByteArray record;
    qint64 before;
    bool isTime;
    qint64 after;
};

// Each int is narrowed to a char, so values above 0x7F keep their bit pattern: 0xFE becomes the
// byte that reads as -2.
QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out.append(char(v));
    return out;
}

} // namespace

TEST(DataFileTime, StepsTheRunningTimeByEachTimeRecord)
{
    // A 3-byte time holds only the low 24 bits, and the upper part comes from whichever candidate
    // lies nearest the running time: 0x000010 after 0x12FFFFF0 gives 0x13000010, not 0x12000010.
    // Time records cut short still answer true but leave the time as it was.
    const Case cases[] = {
        {"4-byte absolute time", bytes({1, 0x78, 0x56, 0x34, 0x12}), 5, true, 0x12345678},
        {"3-byte version-0 time near the running one", bytes({1, 0x10, 0x00, 0x00}), 0x12FFFFF0, true,
         0x13000010},
        {"3-byte time just behind the running one", bytes({1, 0xF0, 0xFF, 0xFF}), 0x13000010, true,
         0x12FFFFF0},
        {"3-byte time from zero", bytes({1, 0x05, 0x00, 0x00}), 0, true, 5},
        {"8-bit step back", bytes({2, 0xFE}), 100, true, 98},
        {"8-bit step on", bytes({2, 0x7F}), 100, true, 227},
        {"16-bit step back", bytes({3, 0x00, 0x80}), 40000, true, 40000 - 32768},
        {"16-bit step on", bytes({3, 0x10, 0x0E}), 0, true, 3600},
        {"absolute time without its bytes", bytes({1, 0x01, 0x02}), 7, true, 7},
        {"8-bit step without its byte", bytes({2}), 7, true, 7},
        {"16-bit step cut short", bytes({3, 0x01}), 7, true, 7},
        {"a calc record", bytes({5, 1, 2, 3, 4, 5, 6, 7, 8, 0}), 7, false, 7},
        {"padding", bytes({0}), 7, false, 7},
    };
    for (const Case &c : cases) {
        qint64 t = c.before;
        EXPECT_EQ(DataFileTime::apply(c.record.constData(), c.record.size(), t), c.isTime) << c.what;
        EXPECT_EQ(t, c.after) << c.what;
    }
    // Null data and a zero size are both refused, and neither touches the time.
    qint64 t = 9;
    EXPECT_FALSE(DataFileTime::apply(nullptr, 5, t));
    EXPECT_FALSE(DataFileTime::apply("\x01", 0, t));
    EXPECT_EQ(t, 9);
}

TEST(DataFileTime, UnsignedRunningTimesWrapAStepBelowZero)
{
    const QByteArray back = bytes({2, 0xFB}); // -5
    quint32 t32 = 3;
    EXPECT_TRUE(DataFileTime::apply(back.constData(), back.size(), t32));
    // 3 - 5 wraps modulo 2^32 to 0xFFFFFFFE.
    EXPECT_EQ(t32, quint32(0) - 2);
    quint64 t64 = 3;
    EXPECT_TRUE(DataFileTime::apply(back.constData(), back.size(), t64));
    EXPECT_EQ(t64, quint64(0) - 2);
    // Stepping on from the wrapped time comes back above zero.
    const QByteArray on = bytes({2, 0x0A});
    // 0xFFFFFFFE + 10 wraps again, to 8.
    EXPECT_TRUE(DataFileTime::apply(on.constData(), on.size(), t32));
    EXPECT_EQ(t32, 8u);
}
