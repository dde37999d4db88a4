// The Zenith COE reader and writer, the calibration, the Zenith frame and the MODBUS byte
// operations.
#include "ZenithCoefficients.h"
#include "MODBUSInterface.h"
#include "ZenithFrame.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{

TEST(ZenithCoefficientsTest, CoeTexts)
{
    struct Case {
        const char *name;
        QByteArray text;
        bool accepted;
        QString model;
        int address;
        // A refused text leaves all numbers at -1 and the model empty. In an accepted text, a
        // value whose line is absent or malformed is 0, so -1 tells "not loaded" from "loaded but
        // empty".
        double pressSpan, tempSpan, pressZero, tempZero;
    };
    // After the head line the order is model, address, pressure span, temperature span, pressure
    // zero, temperature zero. A blank line still uses up its place. In the huge case the 5000
    // characters split into four pieces of 1024 and one of 904: the first is the model, the other
    // four are read as numbers and give 0, and the 4 lands in the last value.
    const Case cases[] = {
        {"lf", "Zenith\nZ150A\n7\n1.5\n0.5\n-2\n3.25\n", true, "Z150A", 7, 1.5, 0.5, -2, 3.25},
        {"crlf", "Zenith\r\nZ150A\r\n7\r\n1.5\r\n0.5\r\n-2\r\n3.25\r\n", true, "Z150A", 7, 1.5, 0.5, -2,
         3.25},
        {"lone cr", "Zenith\rZ150A\r7\r1.5\r0.5\r-2\r3.25", true, "Z150A", 7, 1.5, 0.5, -2, 3.25},
        {"head continues", "Zenith 150A\n M1 \n1\n1\n1\n0\n0\n", true, "M1", 1, 1, 1, 0, 0},
        {"lower-case head", "zenith\nM\n1\n1\n1\n0\n0\n", false, "", -1, -1, -1, -1, -1},
        {"hxr text", "HXR\nID\n5\n", false, "", -1, -1, -1, -1, -1},
        {"empty", "", false, "", -1, -1, -1, -1, -1},
        {"two lines only", "Zenith\nM2\n", true, "M2", 0, 0, 0, 0, 0},
        {"malformed numbers", "Zenith\nM\nx\n1e\nabc\n\n--1\n", true, "M", 0, 0, 0, 0, 0},
        {"stops at nul", QByteArray("Zenith\nM\n3\n2\0\n9\n9\n9\n", 21), true, "M", 3, 2, 0, 0, 0},
        // An overlong line is read 1024 characters at a time: its rest takes the next values.
        {"huge line", "Zenith\n" + QByteArray(5000, 'm') + "\n4\n", true, QString(1024, QLatin1Char('m')), 0,
         0, 0, 0, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ZenithCoefficients coe;
        EXPECT_EQ(coe.loadContents(QStringLiteral("x.coe"), c.text), c.accepted);
        EXPECT_EQ(coe.model(), c.model);
        EXPECT_EQ(coe.address(), c.address);
        EXPECT_EQ(coe.pressSpan(), c.pressSpan);
        EXPECT_EQ(coe.tempSpan(), c.tempSpan);
        EXPECT_EQ(coe.pressZero(), c.pressZero);
        EXPECT_EQ(coe.tempZero(), c.tempZero);
    }
}

TEST(ZenithCoefficientsTest, WrittenValuesReadBackUnchanged)
{
    // These values are hard to keep in text: 1/3 has no finite decimal form, nextafter(1, 2)
    // differs from 1 in the last bit, and denorm_min is the smallest positive double. Too few
    // digits in the writer would break the exact comparisons below.
    const double values[][4] = {
        {1.0, 1.0, 0.0, 0.0},
        {0.1, 1.0 / 3.0, -1e-300, 6.02214076e23},
        {std::nextafter(1.0, 2.0), -0.0, 123456789.123456789, std::numeric_limits<double>::denorm_min()},
    };
    QTemporaryDir dir;
    for (const auto &v : values) {
        ZenithCoefficients written;
        written.setValues(QStringLiteral("Z150A"), 12, v[0], v[1], v[2], v[3]);
        // The same path serves all rounds, so save must replace the content of the round before.
        const QString path = dir.filePath(QStringLiteral("g.coe"));
        ASSERT_TRUE(written.save(path));
        ZenithCoefficients read;
        ASSERT_TRUE(read.load(path));
        EXPECT_EQ(read.model(), QStringLiteral("Z150A"));
        EXPECT_EQ(read.address(), 12);
        EXPECT_EQ(read.pressSpan(), v[0]);
        EXPECT_EQ(read.tempSpan(), v[1]);
        EXPECT_EQ(read.pressZero(), v[2]);
        EXPECT_EQ(read.tempZero(), v[3]);
        EXPECT_TRUE(written.buildFile().startsWith("Zenith\nZ150A\n12\n"));
    }
    ZenithCoefficients unwritable;
    // The directory "missing" is never created, so the file cannot be opened and save must report
    // it.
    EXPECT_FALSE(unwritable.save(dir.filePath(QStringLiteral("missing/g.coe"))));
}

TEST(ZenithCoefficientsTest, Calibration)
{
    struct Case {
        const char *text;
        float p1, t1, pressure, temperature;
    };
    // The result is span * raw + zero for pressure and temperature alike. The third case gives 2 *
    // 100 - 10 = 190 and 0.5 * 80 + 1 = 41. The cleared one gives -1 * 2 - 1 = -3 and -1 * 3 - 1 =
    // -4.
    const Case cases[] = {
        {nullptr, 2, 3, -3, -4}, // cleared: spans and zeros -1
        {"Zenith\nM\n1\n1\n1\n0\n0\n", 1500.25f, 75.5f, 1500.25f, 75.5f},
        {"Zenith\nM\n1\n2\n0.5\n-10\n1\n", 100, 80, 190, 41},
        {"Zenith\nM\n", 55, 66, 0, 0},
    };
    for (const Case &c : cases) {
        ZenithCoefficients coe;
        // A null text means that nothing is loaded, so the object is used just as it was
        // constructed.
        if (c.text) {
            ASSERT_TRUE(coe.loadContents(QString(), c.text));
        }
        ZenithFrame frame;
        frame.raw[ZenithFrame::P1] = c.p1;
        frame.raw[ZenithFrame::T1] = c.t1;
        ASSERT_TRUE(coe.calibrate(nullptr, &frame));
        EXPECT_FLOAT_EQ(frame.pressure, c.pressure);
        EXPECT_FLOAT_EQ(frame.temperature, c.temperature);
    }
    GaugeFrame plain;
    ZenithCoefficients coe;
    // A plain GaugeFrame has no raw P1 and T1 to work from, so calibrate refuses it.
    EXPECT_FALSE(coe.calibrate(nullptr, &plain));
}

TEST(ZenithFrameTest, ClearAndCopy)
{
    ZenithFrame a;
    a.time = 77;
    a.pressure = 1;
    a.temperature = 2;
    // Each slot gets a value that tells its index: raw[5] is 5.5 and rawBytes[4] is 4 + 10 = 14.
    // The checks on the copy thus also catch a shifted element.
    for (int i = 0; i < ZenithFrame::RawValueCount; ++i)
        a.raw[i] = float(i) + 0.5f;
    for (int i = 0; i < ZenithFrame::RawByteCount; ++i)
        a.rawBytes[i] = quint8(i + 10);
    a.crc = 0x1234;
    a.status = ZenithFrame::StatusCorrectedTemperature;
    ZenithFrame b;
    b.copyFrom(a);
    EXPECT_EQ(b.time, 77);
    EXPECT_EQ(b.raw[ZenithFrame::VY], 5.5f);
    EXPECT_EQ(b.rawBytes[4], 14);
    EXPECT_EQ(b.crc, 0x1234);
    EXPECT_EQ(b.status, 100);
    b.clear();
    EXPECT_EQ(b.time, 0);
    EXPECT_EQ(b.pressure, -999.0f);
    EXPECT_EQ(b.temperature, -999.0f);
    EXPECT_EQ(b.raw[ZenithFrame::P1], 0.0f);
    EXPECT_EQ(b.crc, 0);
    EXPECT_EQ(b.status, 0);
    // Copying a plain frame keeps its base part and clears the Zenith fields.
    GaugeFrame plain;
    plain.pressure = 9;
    a.copyFrom(plain);
    EXPECT_EQ(a.pressure, 9.0f);
    EXPECT_EQ(a.crc, 0);
    EXPECT_EQ(a.raw[ZenithFrame::T1], 0.0f);
}

TEST(MODBUSInterfaceTest, CrcAndSwap)
{
    const unsigned char request[] = {0x01, 0x04, 0x00, 0x02, 0x00, 0x04};
    EXPECT_EQ(MODBUSInterface::calcCRC(request, 6), 0x0950); // on the wire 50 09
    const unsigned char check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    // 0x4B37 is the published check value of the MODBUS CRC for the digits 1 to 9.
    EXPECT_EQ(MODBUSInterface::calcCRC(check, 9, 0xFFFF), 0x4B37);
    EXPECT_EQ(MODBUSInterface::calcCRC(check, 0, 0xFFFF), 0xFFFF);
    // With no bytes the start value comes back unchanged. This is what lets a CRC be continued in
    // pieces, as the next check does by feeding the result for the first 4 bytes into the last 5.
    EXPECT_EQ(MODBUSInterface::calcCRC(check, 0, 0x1234), 0x1234);
    // Continuing from a partial CRC equals the CRC of the whole.
    EXPECT_EQ(MODBUSInterface::calcCRC(check + 4, 5, MODBUSInterface::calcCRC(check, 4)), 0x4B37);
    const unsigned char in[] = {1, 2, 3, 4};
    unsigned char out[4] = {};
    // swapCopy returns its destination, so the call can be used inside an expression.
    EXPECT_EQ(MODBUSInterface::swapCopy(out, in, 4), out);
    EXPECT_EQ(out[0], 2);
    EXPECT_EQ(out[1], 1);
    EXPECT_EQ(out[2], 4);
    EXPECT_EQ(out[3], 3);
}

} // namespace
