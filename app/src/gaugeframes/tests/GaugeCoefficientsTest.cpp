// The HXR COE reader, the calibrations and polynomials.
#include "GaugeCoefficients.h"
#include "HXRFrame.h"
#include "Polynomial.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace
{

// Checks the HXR COE reader on texts in memory and on files, the HXR calibrations with their
// inverses, and Polynomial::doPoly. The text cases share one table, and each row gets a fresh
// HXRCoefficients so that no values carry over. The file tests write into a QTemporaryDir, which
// removes its content when the test ends.
TEST(GaugeCoefficientsTest, FixNewlinesMakesLineFeedsAndAppendsZero)
{
    // The explicit size 6 keeps the closing NUL in the expected array; without a size it would end
    // at c.
    EXPECT_EQ(GaugeCoefficients::fixNewlines(QByteArray("a\rb\r\nc")), QByteArray("a\nb\nc\0", 6));
}

TEST(GaugeCoefficientsTest, CoeTexts)
{
    struct Case {
        const char *name;
        QByteArray text;
        bool accepted;
        QByteArray id;
        int address;
        bool simulated;
        QString model;
    };
    // A refused text is expected to show an empty id, address 0 and model K210, the same model an
    // accepted text without a usable model line gets. Ids are cut to 63 bytes. In the overlong row
    // the id line breaks after 1024 characters, so the address is the leftover 12 and not 34.
    const Case cases[] = {
        {"crlf", "HXR\r\nABC123\r\n17\r\n", true, "ABC123", 17, false, "K210"},
        {"simulated with model", "HXR\nID\nsimulated\n5\nHXR K230\n", true, "ID", 5, true, "K230"},
        {"last line without line end", "HXR 2\nGAUGE\n33", true, "GAUGE", 33, false, "K210"},
        {"lone cr", "HXR\rX\r12\r", true, "X", 12, false, "K210"},
        {"lower-case head", "hxr\nID\n5\n", false, "", 0, false, "K210"},
        {"address not a number", "HXR\nID\nabc\n", true, "ID", 0, false, "K210"},
        {"other model line", "HXR\nID\n5\nK999\n", true, "ID", 5, false, "K210"},
        {"empty", "", false, "", 0, false, "K210"},
        {"long id", "HXR\n" + QByteArray(100, 'x') + "\n7\n", true, QByteArray(63, 'x'), 7, false, "K210"},
        {"binary garbage", QByteArray("HXR\n\xff\xfe\x00\x01 9\n", 11), true, "\xff\xfe", 0, false, "K210"},
        {"address beyond int", "HXR\nID\n99999999999999999999\n", true, "ID", 0, false, "K210"},
        {"negative address", "HXR\nID\n-5\n", true, "ID", -5, false, "K210"},
        {"only the head", "HXR", true, "", 0, false, "K210"},
        // A line longer than 1024 characters is cut: its rest is read as the next line.
        {"overlong id line", "HXR\n" + QByteArray(1024, 'a') + "12\n34\n", true, QByteArray(63, 'a'), 12,
         false, "K210"},
    };
    // EXPECT goes on after a failed row, and the streamed name tells which row it was.
    for (const Case &c : cases) {
        HXRCoefficients coefficients;
        EXPECT_EQ(coefficients.loadContents(QStringLiteral("x.coe"), c.text), c.accepted) << c.name;
        EXPECT_EQ(coefficients.gaugeId(), c.id) << c.name;
        EXPECT_EQ(coefficients.address(), c.address) << c.name;
        EXPECT_EQ(coefficients.simulated(), c.simulated) << c.name;
        EXPECT_EQ(coefficients.model(), c.model) << c.name;
    }
}

TEST(GaugeCoefficientsTest, LoadFromFileAndUnreadableFileKeepsValues)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("gauge.coe"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("HXR\nSERIAL 1\n34\n");
    // Closed first, so that the buffered text is on disk before load opens the path.
    file.close();
    HXRCoefficients coefficients;
    ASSERT_TRUE(coefficients.load(path));
    EXPECT_EQ(coefficients.address(), 34);
    // The failed load has to leave the 34 of the earlier one.
    EXPECT_FALSE(coefficients.load(dir.filePath(QStringLiteral("missing.coe"))));
    EXPECT_EQ(coefficients.address(), 34);
    EXPECT_FALSE(coefficients.save(path));
}

TEST(GaugeCoefficientsTest, AHugeFileIsReadOnlyAsFarAsAnyCoeText)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("huge.coe"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("HXR\nBIG\n21\nHXR K250\n");
    // 64 MiB of trailing lines: sparse on disk, never read into memory.
    ASSERT_TRUE(file.resize(64ll << 20));
    file.close();
    HXRCoefficients coefficients;
    ASSERT_TRUE(coefficients.load(path));
    EXPECT_EQ(coefficients.address(), 21);
    // The model stands on the fourth line, so the bounded read still has to reach past the
    // address.
    EXPECT_EQ(coefficients.model(), QStringLiteral("K250"));
}

TEST(GaugeCoefficientsTest, CalibrationsAndTheirInverses)
{
    EXPECT_FLOAT_EQ(HXRCoefficients::calibratePressure(14696), 14.696f);
    // Counts are thousandths of the pressure unit. The way back has to land on the same count
    // although 14.696 has no exact float.
    EXPECT_EQ(HXRCoefficients::unCalibratePressure(14.696f), 14696);
    // Counts are thousandths of a degree Fahrenheit and the result is Celsius: (212 - 32) / 1.8 =
    // 100.
    EXPECT_FLOAT_EQ(HXRCoefficients::calibrateTemperature(212000), 100.0f);
    EXPECT_EQ(HXRCoefficients::unCalibrateTemperature(100.0f), 212000);

    HXRCoefficients coefficients;
    HXRFrame frame;
    frame._rawPressure = 2500000;
    frame._rawTemperature = 32000;
    ASSERT_TRUE(coefficients.calibrate(nullptr, &frame));
    EXPECT_FLOAT_EQ(frame.pressure, 2500.0f);
    EXPECT_FLOAT_EQ(frame.temperature, 0.0f);
    // A plain frame has no raw words to convert, so calibrate has to refuse it.
    GaugeFrame plain;
    EXPECT_FALSE(coefficients.calibrate(nullptr, &plain));
}

TEST(GaugeCoefficientsTest, DoPoly)
{
    const float c[] = {1, 2, 3};
    EXPECT_FLOAT_EQ(Polynomial::doPoly(2, c, 3), 17.0f);
    EXPECT_FLOAT_EQ(Polynomial::doPoly(2, c, 0), 0.0f);
    EXPECT_FLOAT_EQ(Polynomial::doPoly(2, c, -1), 0.0f);
}

} // namespace
