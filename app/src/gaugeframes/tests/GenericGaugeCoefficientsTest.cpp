// The generic COE reader and its typed-field form: recognition, the three blocks in both
// byte orders, the text rebuilt from them, the polynomial, the temperature search and the
// fixed-temperature and constant rewrites read back.
#include "GenericGaugeCoefficients.h"
#include "GenericGaugeFrame.h"

#include <QtEndian>
#include <gtest/gtest.h>

#include <cmath>

namespace
{

// A COE text with the given orders and coefficients (in text order).
QString coeText(int nT, int nP, const QList<double> &c, const QString &head = QStringLiteral("Model GG-7"))
{
    // Three head lines come first. The tests expect the first in the header block and the third in
    // the second 32-byte field of the text block.
    QString text = head + QStringLiteral("\nSerial 1234\nMaker text\n");
    // Eight numbers follow, four for temperature and then four for pressure: order, extra number,
    // scale and offset. With nT = 2 the temperature group reads 2, 7, 0.001, 1000.
    text += QStringLiteral("%1\n7\n0.001\n1000\n%2\n3\n0.01\n2000\n").arg(nT).arg(nP);
    // Seventeen significant digits are enough for a double to survive the trip through text
    // unchanged, so a difference found later does not come from this helper.
    for (double v : c)
        text += QString::number(v, 'g', 17) + QLatin1Char('\n');
    // Two trailing numbers and six closing texts end the file. Two of the texts start with "-"
    // because the fixed-temperature rewrite treats such lines differently from the others.
    text += QStringLiteral("1.5\n2.5\nline a\n-line b\nline c\nline d\n-line e\nline f\n");
    return text;
}

// Builds values of alternating sign with growing size: 1/7, -2/7, 3/7 and so on. None is zero, so
// a used coefficient slot can be told from a zero-filled one, and a swap of two neighbours changes
// the result.
QList<double> coefficients(int count)
{
    QList<double> c;
    for (int i = 0; i < count; ++i)
        c << (i % 2 ? -1.0 : 1.0) * (1.0 + i) / 7.0;
    return c;
}

TEST(GenericGaugeCoefficientsTest, RecognisesAGenericText)
{
    struct Case {
        const char *name;
        QByteArray bytes;
        bool accepted;
    };
    // The name must stand alone on a line, with blanks around it allowed and case respected; LF,
    // CRLF, a lone CR or the end of the data may close the line. The explicit length 19 (5 + 1 +
    // 12 + 1) keeps the bytes behind the nul, which a plain literal conversion would drop, so that
    // case really has the name after it.
    const Case cases[] = {
        {"own line", "Head\nGenericGauge\n", true},
        {"blanks around", "Head\n GenericGauge \n", true},
        {"crlf", "Head\r\nGenericGauge\r\nmore", true},
        {"lone cr", "Head\rGenericGauge", true},
        {"lower case", "genericgauge\n", false},
        {"part of a line", "GenericGauge 2\n", false},
        {"after a nul", QByteArray("Head\n\0GenericGauge\n", 19), false},
        {"empty", "", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        GenericGaugeCoefficients coe;
        EXPECT_EQ(coe.loadContents(QStringLiteral("g.coe"), c.bytes), c.accepted);
        // Recognition fills nothing.
        EXPECT_EQ(coe.coeText(), QString());
    }
    // With nothing parsed, calibrate still reports success and leaves the pressure as it was. 12.5
    // is exact in binary, so plain equality is enough.
    GenericGaugeCoefficients coe;
    GenericGaugeFrame frame;
    frame.pressure = 12.5f;
    EXPECT_TRUE(coe.calibrate(nullptr, &frame));
    EXPECT_EQ(frame.pressure, 12.5f);
    EXPECT_FALSE(coe.save(QStringLiteral("/nonexistent/never.coe")));
}

TEST(GenericGaugeCoefficientsTest, ParsesOrdersCoefficientsAndBlocks)
{
    struct Case {
        const char *name;
        QString text;
        bool ok;
        int nT, nP;
    };
    // The number of coefficients is (nT + 1) * (nP + 1) and the block has room for 25. Orders 4
    // and 4 fill it exactly, while 5 and 4 need 30 and are refused, though the orders just read
    // stay visible. Negative orders count as 0, which leaves one coefficient. Cutting 7 characters
    // removes the whole last line, "line f" and its newline.
    const Case cases[] = {
        {"one by one", coeText(1, 1, coefficients(4)), true, 1, 1},
        {"four by four", coeText(4, 4, coefficients(25)), true, 4, 4},
        {"pressure only", coeText(0, 3, coefficients(4)), true, 0, 3},
        {"thirty coefficients", coeText(5, 4, coefficients(30)), false, 5, 4},
        {"negative orders", coeText(-2, -1, coefficients(1)), true, 0, 0},
        {"crlf", coeText(1, 1, coefficients(4)).replace(QLatin1String("\n"), QLatin1String("\r\n")), true, 1,
         1},
        {"last text missing", coeText(1, 1, coefficients(4)).left(coeText(1, 1, coefficients(4)).size() - 7),
         false, 1, 1},
        {"only a header", QStringLiteral("Model\n"), false, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (bool little : {true, false}) {
            GenericGaugeCoefficients coe;
            QByteArray header, texts, values;
            EXPECT_EQ(coe.parseFile(c.text, header, texts, values, little), c.ok);
            EXPECT_EQ(coe.temperatureOrder(), c.nT);
            EXPECT_EQ(coe.pressureOrder(), c.nP);
            // The header block has its full size even when parsing fails, so this check stands
            // before the early continue.
            EXPECT_EQ(header.size(), GenericGaugeCoefficients::HeaderBlockBytes);
            if (!c.ok)
                continue;
            EXPECT_EQ(texts.size(), GenericGaugeCoefficients::TextBlockBytes);
            // This must stop the test on failure, because the lambdas below read at fixed offsets
            // straight from the block's memory.
            ASSERT_EQ(values.size(), GenericGaugeCoefficients::ValueBlockBytes);
            EXPECT_EQ(coe.temperatureExtra(), 7);
            EXPECT_EQ(coe.pressureExtra(), 3);
            EXPECT_EQ(coe.temperatureOffset(), 1000u);
            EXPECT_EQ(coe.pressureOffset(), 2000u);
            EXPECT_EQ(coe.trailing1(), 1.5f);
            EXPECT_EQ(coe.trailing2(), 2.5f);
            // The blocks in the asked byte order.
            auto u16 = [&](int at) {
                // The Qt readers take an unaligned address, so any byte offset in the block may be
                // used here.
                return little ? qFromLittleEndian<quint16>(values.constData() + at)
                              : qFromBigEndian<quint16>(values.constData() + at);
            };
            auto f32 = [&](int at) {
                return little ? qFromLittleEndian<float>(values.constData() + at)
                              : qFromBigEndian<float>(values.constData() + at);
            };
            auto f64 = [&](int at) {
                return little ? qFromLittleEndian<double>(values.constData() + at)
                              : qFromBigEndian<double>(values.constData() + at);
            };
            // Expected values are float literals because the block holds the scales as 32-bit
            // floats; the double 0.01 would not compare equal to the stored number.
            EXPECT_EQ(f32(4), 0.001f);
            EXPECT_EQ(u16(14), 3);
            EXPECT_EQ(f32(16), 0.01f);
            EXPECT_EQ(f32(224), 1.5f);
            EXPECT_EQ(f32(228), 2.5f);
            // c.nT and c.nP are the orders after clamping, so the case with negative orders gives
            // 1 * 1 = 1 used slot.
            const int count = (c.nT + 1) * (c.nP + 1);
            // Coefficients start at byte 24 and take 8 bytes each, so the 25 slots end at 24 + 200
            // = 224, where the first trailing number begins. With orders 1 and 1, slots 0 to 3 are
            // filled and slots 4 to 24 must be zero.
            for (int i = 0; i < 25; ++i)
                EXPECT_EQ(f64(24 + 8 * i), i < count ? coe.coefficient(i) : 0.0) << i;
            // A negative order goes into the block as read while the member is 0.
            if (QLatin1String(c.name) == QLatin1String("negative orders")) {
                // As 16-bit two's complement, -2 is 0xFFFE and -1 is 0xFFFF.
                EXPECT_EQ(u16(0), 0xFFFE);
                EXPECT_EQ(u16(12), 0xFFFF);
            }
            // Texts lie in 32-byte fields padded with blanks, not ended by a nul. Offset 32 is
            // field 1 and offset 96 is field 3.
            EXPECT_EQ(header, QByteArray("Model GG-7").leftJustified(32, ' '));
            EXPECT_EQ(texts.mid(32, 32), QByteArray("Maker text").leftJustified(32, ' '));
            EXPECT_EQ(texts.mid(96, 32), QByteArray("-line b").leftJustified(32, ' '));
        }
    }
}

TEST(GenericGaugeCoefficientsTest, MatrixFollowsTheOrders)
{
    GenericGaugeCoefficients coe;
    QByteArray h, t, v;
    // The first index of matrix is the power of XP and the second the power of XT. The place in
    // the list is p * (nT + 1) + t, so matrix(1, 0) is item 2, which is 3. An index above its
    // order gives 0.
    ASSERT_TRUE(coe.parseFile(coeText(1, 1, {1, 2, 3, 4}), h, t, v, true));
    EXPECT_EQ(coe.matrix(0, 0), 1.0);
    EXPECT_EQ(coe.matrix(0, 1), 2.0);
    EXPECT_EQ(coe.matrix(1, 0), 3.0);
    EXPECT_EQ(coe.matrix(1, 1), 4.0);
    EXPECT_EQ(coe.matrix(0, 2), 0.0);
    EXPECT_EQ(coe.matrix(2, 0), 0.0);
    // value = 1 + 2 XT + 3 XP + 4 XP XT, XP = 0.01 (p - 2000), XT = 0.001 (t - 1000)
    const double xp = double(0.01f) * (2500.0 - 2000.0);
    // The scales are widened from float, as the class stores them. The double 0.001 differs from
    // 0.001f by far more than the few last-place units that EXPECT_DOUBLE_EQ allows.
    const double xt = double(0.001f) * (1500.0 - 1000.0);
    EXPECT_DOUBLE_EQ(coe.computeXP(2500), xp);
    EXPECT_DOUBLE_EQ(coe.computeXT(1500), xt);
    // XP is about 5 and XT about 0.5, so the sum is roughly 1 + 1 + 15 + 10 = 27.
    EXPECT_DOUBLE_EQ(coe.calculate(2500, 1500), 1 + 2 * xt + 3 * xp + 4 * xp * xt);
    // Counts below the offsets give negative X, not a wrapped unsigned value.
    EXPECT_LT(coe.computeXP(0), 0.0);
}

TEST(GenericGaugeCoefficientsTest, BlocksBuildTheTextBackInBothByteOrders)
{
    for (bool little : {true, false}) {
        SCOPED_TRACE(little);
        GenericGaugeCoefficients first;
        QByteArray h, t, v;
        ASSERT_TRUE(first.parseFile(coeText(2, 1, coefficients(6)), h, t, v, little));
        QString built = QStringLiteral("untouched");
        // The checks above read up to byte 232 of the value block, so 200 bytes are too few. The
        // builder must notice this before it writes to the output string.
        EXPECT_FALSE(GenericGaugeCoefficients::buildFile(built, h, t, v.left(200), little));
        EXPECT_EQ(built, QStringLiteral("untouched"));
        ASSERT_TRUE(GenericGaugeCoefficients::buildFile(built, h, t, v, little));
        // Every line of the built text starts with a blank; 25 coefficient lines whatever
        // the orders, so it reads back with the block's own orders only when they fit.
        const QStringList lines = built.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // Three head lines, 8 numbers, 25 coefficients, 2 trailing numbers and 6 texts make 44
        // lines. The assertion also guards the fixed indexes used below.
        ASSERT_EQ(lines.size(), 3 + 8 + 25 + 2 + 6);
        for (const QString &line : lines)
            EXPECT_TRUE(line.startsWith(QLatin1Char(' '))) << line.toStdString();
        EXPECT_EQ(lines[0], QStringLiteral(" Model GG-7"));
        EXPECT_EQ(lines[3], QStringLiteral(" 2"));
        // Index 36 is 3 + 8 + 25, the first line after the coefficients; index 38 is the first
        // closing text.
        EXPECT_EQ(lines[36], QStringLiteral(" 1.5"));
        EXPECT_EQ(lines[38], QStringLiteral(" line a"));

        // Read back: the same blocks and values (coefficients to 12 digits).
        GenericGaugeCoefficients second;
        QByteArray h2, t2, v2;
        // The result is left unchecked on purpose. Orders 2 and 1 make the reader take 6
        // coefficients, so the remaining 19 coefficient lines are read as what follows. That is
        // why just the first 64 bytes of the text block are compared below.
        second.parseFile(built, h2, t2, v2, little);
        EXPECT_EQ(h2, h);
        EXPECT_EQ(t2.left(64), t.left(64));
        EXPECT_EQ(second.temperatureOrder(), 2);
        EXPECT_EQ(second.pressureOrder(), 1);
        // Rounding to 12 significant digits changes a number by at most 5e-12 of its size, which
        // is within the relative limit of 1e-11.
        for (int i = 0; i < 6; ++i)
            EXPECT_NEAR(second.coefficient(i), first.coefficient(i), 1e-11 * std::fabs(first.coefficient(i)));
    }
}

TEST(GenericGaugeCoefficientsTest, FindsTheTemperatureCountsOfAValue)
{
    GenericGaugeCoefficients coe;
    QByteArray h, t, v;
    ASSERT_TRUE(coe.parseFile(coeText(1, 1, {1, 2, 3, 4}), h, t, v, true));
    // At pressure 2500 XP is about 5, so the value is about 16 + 22 XT. It rises by about 0.022
    // per count, which means that one count alone matches the target.
    const double target = coe.calculate(2500, 1234);
    EXPECT_EQ(coe.findTempCounts(target, 2500, 1000, 1500), 1234u);
    // A target between two counts takes the nearer.
    EXPECT_EQ(coe.findTempCounts(target + 0.1 * (coe.calculate(2500, 1235) - target), 2500, 1000, 1500),
              1234u);
    // Out of the range: its nearest end.
    EXPECT_EQ(coe.findTempCounts(target, 2500, 1300, 1400), 1300u);
    // An empty range answers 0; a range ending at the largest count ends.
    EXPECT_EQ(coe.findTempCounts(target, 2500, 1500, 1000), 0u);
    // The values near the top of the range are about 9.4e7, so for a target of 1e12 the last count
    // is the nearest. A 32-bit counter tested with <= would wrap to 0 after this end and never
    // leave the loop.
    EXPECT_EQ(coe.findTempCounts(1e12, 2500, 0xFFFFFFF0u, 0xFFFFFFFFu), 0xFFFFFFFFu);

    // A constant polynomial: every count is as good, the first wins.
    GenericGaugeCoefficients flat;
    // With just the constant term left, the error is the same at all counts from 700 to 900.
    ASSERT_TRUE(flat.parseFile(coeText(1, 1, {5, 0, 0, 0}), h, t, v, true));
    EXPECT_EQ(flat.findTempCounts(5.0, 2500, 700, 900), 700u);
}

TEST(GenericGaugeCoefficientsTest, FixedTemperatureRewriteReadsBackAsTheCollapsedPolynomial)
{
    GenericGaugeCoefficients coe;
    QByteArray h, t, v;
    const QString original = coeText(2, 2, coefficients(9));
    ASSERT_TRUE(coe.parseFile(original, h, t, v, false));
    const quint32 fixedCounts = 1400;
    // The pressures lie below, at and far above the offset of 2000, so XP is negative, zero and
    // large in turn.
    const quint32 pressures[] = {0, 1500, 2000, 2600, 90000};
    double expected[5];
    // These values must be taken before the collapse, which changes the coefficients that
    // calculate uses.
    for (int i = 0; i < 5; ++i)
        expected[i] = coe.calculate(pressures[i], fixedCounts);

    // The temperature terms fold into one coefficient per power of XP. At 1400 counts XT is 0.4,
    // so the constant becomes 1/7 - 2/7 * 0.4 + 3/7 * 0.16, about 0.097. The loop then asks at 1
    // count instead of 1400 to show that temperature has no more effect.
    coe.generateFixedTempCoefficients(fixedCounts);
    EXPECT_EQ(coe.temperatureOrder(), 0);
    for (int i = 0; i < 5; ++i)
        EXPECT_NEAR(coe.calculate(pressures[i], 1), expected[i], 1e-9 * (1 + std::fabs(expected[i])));

    QString rewritten;
    // The rewrite joins the kept text with the collapsed polynomial: the model line stays as it
    // was, the temperature order becomes 0, its extra number goes from 7 to 1, and the pressure
    // order at index 3 + 4 stays 2.
    ASSERT_TRUE(coe.replaceCFF(rewritten));
    const QStringList lines = rewritten.split(QLatin1Char('\n'));
    EXPECT_EQ(lines[0], QStringLiteral("Model GG-7"));
    EXPECT_EQ(lines[3], QStringLiteral(" 0"));
    EXPECT_EQ(lines[4], QStringLiteral(" 1"));
    EXPECT_EQ(lines[7], QStringLiteral(" 2"));
    // The six closing texts: the first four with a blank unless they start with "-".
    EXPECT_TRUE(rewritten.endsWith(QStringLiteral(" line a\n-line b\n line c\n line d\n-line e\nline f\n")))
        << rewritten.toStdString();

    GenericGaugeCoefficients back;
    // The first parse used big-endian blocks and this one little-endian; the rewritten text must
    // not depend on that choice.
    ASSERT_TRUE(back.parseFile(rewritten, h, t, v, true)) << rewritten.toStdString();
    EXPECT_EQ(back.temperatureOrder(), 0);
    EXPECT_EQ(back.pressureOrder(), 2);
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(pressures[i]);
        // The limit grows with the expected value but never falls below 1e-9, so results near zero
        // do not fail on rounding alone.
        for (quint32 any : {0u, 1000u, 4000000000u})
            EXPECT_NEAR(back.calculate(pressures[i], any), expected[i], 1e-9 * (1 + std::fabs(expected[i])));
    }
}

TEST(GenericGaugeCoefficientsTest, ConstantRewriteReadsBackAsTheValue)
{
    for (double value : {42.5, -3.25, 0.0, 123456.789}) {
        SCOPED_TRACE(value);
        GenericGaugeCoefficients coe;
        QByteArray h, t, v;
        ASSERT_TRUE(coe.parseFile(coeText(2, 1, coefficients(6)), h, t, v, true));
        QString rewritten;
        // The source has orders 2 and 1 with six coefficients, while the rewrite comes back with
        // orders 1 and 1 and therefore four. The pressure offset is carried over.
        ASSERT_TRUE(coe.replaceCFT(rewritten, value));
        GenericGaugeCoefficients back;
        ASSERT_TRUE(back.parseFile(rewritten, h, t, v, true)) << rewritten.toStdString();
        EXPECT_EQ(back.temperatureOrder(), 1);
        EXPECT_EQ(back.pressureOrder(), 1);
        EXPECT_EQ(back.pressureOffset(), 2000u);
        // Two pressures and two temperatures make four points, as many as a polynomial of orders 1
        // and 1 has coefficients. A leftover slope in either count would show at one of them.
        for (quint32 p : {0u, 2500u})
            for (quint32 temp : {0u, 1700u})
                EXPECT_DOUBLE_EQ(back.calculate(p, temp), value);
    }
    // A stored text that is cut short still gives a whole rewrite and says so.
    GenericGaugeCoefficients cut;
    QByteArray h, t, v;
    // The text ends after the temperature order, so seven numbers and all that follows are absent.
    EXPECT_FALSE(cut.parseFile(QStringLiteral("Model\nA\nB\n1\n"), h, t, v, true));
    QString rewritten;
    EXPECT_FALSE(cut.replaceCFT(rewritten, 1.0));
    // The output still has 3 + 8 + 4 + 2 + 6 = 23 lines; the false result is the sign that the
    // stored text was incomplete.
    EXPECT_EQ(rewritten.count(QLatin1Char('\n')), 3 + 8 + 4 + 2 + 6);
}

} // namespace
