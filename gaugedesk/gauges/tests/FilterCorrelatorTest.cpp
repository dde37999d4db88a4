// Capture filters, correlation templates, the decoder model and the decoder's hand steps,
// checked against numpy oracles and synthetic lines.
#include "CaptureFilters.h"
#include "CorrelationDecoderFPGA.h"
#include "CorrelationSteps.h"
#include "CorrelationTemplates.h"

#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>
#include <QtCore/QRandomGenerator>
#include <QtCore/QTemporaryDir>
#include <QtCore/QtEndian>

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// Runs the Python script named by the FILTER_ORACLE macro and hands back its standard output. On a
// timeout or a non-zero exit it records a failure and returns an empty array; that does not stop
// the test, so callers compare sizes before they index the numbers.
QByteArray oracle(const QStringList &arguments)
{
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral(FILTER_ORACLE)} + arguments);
    // The wait is limited to 120 s, and the exit code is read only once the process has finished.
    if (!python.waitForFinished(120000) || python.exitCode() != 0) {
        ADD_FAILURE() << python.readAllStandardError().constData();
        return {};
    }
    return python.readAllStandardOutput();
}

// The file is flushed and closed when it goes out of scope at the return, so the values are
// complete on disk before the caller starts the oracle on the returned path.
template <typename T>
QString writeValues(const QTemporaryDir &dir, const QString &name, const QVector<T> &values)
{
    QFile file(dir.filePath(name));
    file.open(QIODevice::WriteOnly);
    // Seventeen significant digits let a double be read back exactly, so the text file adds no
    // rounding of its own to the comparison.
    for (const T v : values)
        file.write(QByteArray::number(double(v), 'g', 17) + '\n');
    return file.fileName();
}

// Reads one number per line. The blank piece that split() leaves after a final newline is skipped;
// otherwise every list would end in an extra 0.
QVector<double> numbers(const QByteArray &text)
{
    QVector<double> out;
    for (const QByteArray &line : text.split('\n')) {
        if (!line.trimmed().isEmpty())
            out.append(line.toDouble());
    }
    return out;
}

// The parameter pairs a bit pattern with the number of taps its template must have: 53 per bit, so
// "01" gives 2 x 53 = 106 and "00110" gives 5 x 53 = 265.
class TemplateOracle : public ::testing::TestWithParam<std::pair<const char *, int>>
{
};

TEST_P(TemplateOracle, TapsMatchNumpy)
{
    const auto [bits, count] = GetParam();
    const QVector<qint32> taps = CorrelationTemplates::buildCorrelationTemplate(QString::fromLatin1(bits));
    const QVector<double> expected = numbers(oracle({QStringLiteral("template"), QString::fromLatin1(bits)}));
    // Both sizes are asserted first, because the loop below indexes both lists up to count.
    ASSERT_EQ(taps.size(), count);
    ASSERT_EQ(expected.size(), count);
    // The taps are integers and the oracle's values are doubles, so a difference of up to one
    // integer step is accepted.
    for (int i = 0; i < count; ++i)
        ASSERT_NEAR(taps[i], expected[i], 1.0) << "tap " << i;
}

INSTANTIATE_TEST_SUITE_P(Patterns, TemplateOracle,
                         ::testing::Values(std::make_pair("01", 106), std::make_pair("00110", 265),
                                           std::make_pair("010", 159), std::make_pair("0011", 212)));

TEST(CorrelationModel, KeepsAtMost512TapsAndEmitsRawAndSixChannels)
{
    CorrelationDecoderFPGA model;
    const QVector<qint32> ten = CorrelationTemplates::buildCorrelationTemplate(QStringLiteral("0101101001"));
    ASSERT_EQ(ten.size(), 530);
    // Ten bits make 530 taps. The model keeps the first 512 and returns the number kept, not the
    // number offered.
    EXPECT_EQ(model.setCorrelationTemplate(0, ten.constData(), ten.size()), 512);
    EXPECT_EQ(model.correlationTemplate(0), ten.mid(0, 512));
    // Taps are fixed point with 16384 standing for 1.0, so 65536 is a gain of 4.0: the sample -7
    // must come out as -28 below.
    const qint32 unit = 65536;
    EXPECT_EQ(model.setCorrelationTemplate(4, &unit, 1), 1);
    EXPECT_EQ(model.tapCount(4), 1);
    // A count of zero is accepted and leaves the channel without taps, so its output stays 0.
    // Channel 6 is refused with -1, since the channels run from 0 to 5.
    EXPECT_EQ(model.setCorrelationTemplate(5, &unit, 0), 0);
    EXPECT_EQ(model.setCorrelationTemplate(6, &unit, 1), -1);

    // Two taps of gain 100 make this channel 100 times the sum of the current and the previous
    // sample, which shows both the history and the saturation.
    const qint32 big[2] = {16384 * 100, 16384 * 100};
    model.setCorrelationTemplate(1, big, 2);
    int mask = 0, points = 0;
    QByteArray data;
    // The connection is direct, so mask, data and points are filled by the time process() returns,
    // and each later process() call replaces them.
    QObject::connect(&model, &CorrelationDecoderFPGA::newOutputData, [&](int m, const QByteArray &d, int n) {
        mask = m;
        data = d;
        points = n;
    });
    model.process({100, -7, 300});
    // 0x3F1 has bit 0 set for the raw samples and bits 4 to 9 for the six channels: seven values
    // per point, channels without taps included.
    EXPECT_EQ(mask, 0x3F1);
    ASSERT_EQ(points, 3);
    ASSERT_EQ(data.size(), 3 * 7 * 2);
    // The output is interleaved by point: slot 0 is the raw sample and slot n + 1 is channel n,
    // each a little-endian 16-bit value.
    const auto value = [&](int point, int slot) {
        return qFromLittleEndian<qint16>(data.constData() + (point * 7 + slot) * 2);
    };
    EXPECT_EQ(value(1, 0), -7);    // raw
    EXPECT_EQ(value(1, 5), -28);   // channel 4: one tap of 4.0
    EXPECT_EQ(value(0, 2), 10000); // channel 1: 100 x 100
    EXPECT_EQ(value(2, 2), 29300); // 100 x (300 - 7)
    EXPECT_EQ(value(2, 6), 0);     // channel 5: no taps
    // At the second point channel 1 reaches 100 x (300 + 300) = 60000, which does not fit 16 bits
    // and must clamp to 32767 instead of wrapping negative.
    model.process({300, 300});
    EXPECT_EQ(qFromLittleEndian<qint16>(data.constData() + (1 * 7 + 2) * 2), 32767); // saturated
}

TEST(CaptureFilters, ConvolveCurrentMatchesNumpyCorrelate)
{
    QTemporaryDir dir;
    // The constant seed gives the same signal on each run, so a failure can be repeated.
    QRandomGenerator random(5);
    QVector<CapturePoint> points(3000);
    QVector<float> currents;
    for (CapturePoint &p : points) {
        p.current = float(random.bounded(4.0) - 2.0);
        // A constant voltage shows that convolving the current carries the voltage over unchanged.
        p.voltage = 7.0f;
        currents.append(p.current);
    }
    for (const QVector<float> &kernel :
         {CaptureFilters::parseCoefficients(CaptureFilters::defaultCoefficientText()),
          CaptureFilters::preambleBandPass()}) {
        QVector<CapturePoint> out;
        CaptureFilters::convolveCurrent(points, out, kernel);
        const QVector<double> expected =
            numbers(oracle({QStringLiteral("correlate"), writeValues(dir, QStringLiteral("signal"), currents),
                            writeValues(dir, QStringLiteral("kernel"), kernel)}));
        const int n = kernel.size();
        ASSERT_EQ(expected.size(), points.size() - n + 1);
        for (int i = 0; i < points.size(); ++i) {
            // The oracle returns whole windows only, and the filter stores window w at point w + n
            // / 2. With 177 taps and 3000 points there are 2824 windows, landing on points 88 to
            // 2911; the points outside that range must be 0.
            const int window = i - n / 2;
            const double want = window >= 0 && window < expected.size() ? expected[window] : 0.0;
            ASSERT_NEAR(out[i].current, want, 1e-5) << "point " << i << " of a " << n << "-tap kernel";
            ASSERT_EQ(out[i].voltage, 7.0f);
        }
    }
}

TEST(CaptureFilters, TablesMeetTheirSumsSymmetryAndBandEdges)
{
    QTemporaryDir dir;
    const QVector<float> lowPass =
        CaptureFilters::parseCoefficients(CaptureFilters::defaultCoefficientText());
    ASSERT_EQ(lowPass.size(), 177);
    EXPECT_EQ(CaptureFilters::defaultCoefficientText().section(QLatin1Char('\n'), 0, 0),
              QStringLiteral("0.000045544644861377035"));
    QJsonObject low = QJsonDocument::fromJson(oracle({QStringLiteral("response"),
                                                      writeValues(dir, QStringLiteral("low"), lowPass),
                                                      QStringLiteral("0.1935")}))
                          .object();
    EXPECT_NEAR(low["sum"].toDouble(), 0.9794, 1e-4);
    EXPECT_LT(low["asymmetry"].toDouble(), 1e-12);
    // -3 dB is an amplitude ratio of about 0.708, taken here against the response at zero
    // frequency.
    EXPECT_NEAR(20 * std::log10(low["at"].toArray()[0].toDouble() / low["dc"].toDouble()), -3.0, 0.05);
    // Tap 88 is the centre of the 177 symmetric taps.
    EXPECT_NEAR(lowPass[88], 0.39258429131690853f, 1e-9);

    const QVector<float> bandPass = CaptureFilters::preambleBandPass();
    ASSERT_EQ(bandPass.size(), 100);
    QJsonObject band = QJsonDocument::fromJson(oracle({QStringLiteral("response"),
                                                       writeValues(dir, QStringLiteral("band"), bandPass),
                                                       QStringLiteral("0.0515"), QStringLiteral("0.1595")}))
                           .object();
    // The taps sum to about zero, so a constant current is rejected. The zero-frequency response
    // therefore cannot serve as a reference, and the band edges below are measured against the
    // peak.
    EXPECT_NEAR(band["sum"].toDouble(), 0.0, 1e-5);
    EXPECT_LT(band["asymmetry"].toDouble(), 1e-9);
    EXPECT_NEAR(band["peak"].toDouble(), 1.003, 0.002);
    EXPECT_NEAR(band["peakAt"].toDouble(), 0.07, 0.005);
    for (const QJsonValue edge : band["at"].toArray())
        EXPECT_NEAR(20 * std::log10(edge.toDouble() / band["peak"].toDouble()), -3.0, 0.1);
    EXPECT_EQ(bandPass[0], -0.000116f);
    EXPECT_EQ(bandPass[49], 0.2191838f);
}

TEST(CaptureFilters, KernelLengthsAndCapacity)
{
    QVector<float> kernel;
    // At 10,000 samples per second a 1219.17 Hz period is about 8.2 samples and a 609.585 Hz
    // period about 16.4, so the lengths 16 and 32 are each roughly two periods.
    ASSERT_TRUE(CaptureFilters::buildSineKernel(kernel, 10000.0f, CaptureFilters::FastTone));
    EXPECT_EQ(kernel.size(), 16);
    ASSERT_TRUE(CaptureFilters::buildSineKernel(kernel, 10000.0f, CaptureFilters::SlowTone));
    EXPECT_EQ(kernel.size(), 32);
    EXPECT_NEAR(kernel[4], -1.0f, 0.01); // about a quarter period in: -sin(pi/2)
    // A zero rate counts as success but leaves an empty kernel, while a rate that needs too many
    // taps, or an infinite one, returns false.
    ASSERT_TRUE(CaptureFilters::buildSineKernel(kernel, 0.0f, CaptureFilters::FastTone));
    EXPECT_TRUE(kernel.isEmpty());
    EXPECT_FALSE(CaptureFilters::buildSineKernel(kernel, 700000.0f, CaptureFilters::FastTone));
    EXPECT_FALSE(CaptureFilters::buildSineKernel(kernel, std::numeric_limits<float>::infinity(),
                                                 CaptureFilters::FastTone));

    int length = 0;
    ASSERT_TRUE(
        CaptureFilters::buildPatternKernel(true, kernel, 10000.0f, QStringLiteral("xxxxx0000"), &length));
    EXPECT_EQ(length, 90);
    ASSERT_TRUE(
        CaptureFilters::buildPatternKernel(false, kernel, 10000.0f, QStringLiteral("xxxxx0000"), &length));
    EXPECT_EQ(length, 131);
    // A pattern too long for the kernel is refused, and the taps of the previous call are cleared
    // rather than left for the caller to use.
    EXPECT_FALSE(
        CaptureFilters::buildPatternKernel(false, kernel, 10000.0f, QString(200, QLatin1Char('1')), &length));
    EXPECT_TRUE(kernel.isEmpty());
}

// Points whose current is a tone of the frequency at 10,000 samples per second.
QVector<CapturePoint> tone(double frequency, int count)
{
    QVector<CapturePoint> points(count);
    for (int i = 0; i < count; ++i)
        points[i].current = float(std::sin(2 * M_PI * frequency * i / 10000.0));
    return points;
}

// Takes the largest magnitude, so a strong negative swing counts as much as a positive one; an
// empty list gives 0.
float peakVoltage(const QVector<CapturePoint> &points)
{
    float best = 0.0f;
    for (const CapturePoint &p : points)
        best = std::max(best, std::fabs(p.voltage));
    return best;
}

TEST(CaptureFilters, FilterAnswersItsOwnToneOnly)
{
    QVector<float> kernel;
    CaptureFilters::buildSineKernel(kernel, 10000.0f, CaptureFilters::FastTone);
    QVector<CapturePoint> fast = tone(1219.17, 2000), slow = tone(609.585, 2000), other = tone(3000.0, 2000);
    for (QVector<CapturePoint> *points : {&fast, &slow, &other})
        CaptureFilters::correlateIntoVoltage(*points, kernel, false);
    // Sixteen unit-amplitude taps lined up with their own tone add up to about 16 / 2 = 8, so 7
    // leaves a little room for phase and sampling.
    EXPECT_GT(peakVoltage(fast), 7.0f);
    EXPECT_LT(peakVoltage(slow), 0.25f * peakVoltage(fast));
    EXPECT_LT(peakVoltage(other), 0.25f * peakVoltage(fast));
    // The first 8 and the last 7 points have no whole window.
    EXPECT_EQ(fast[7].voltage, 0.0f);
    // With 16 taps the first whole window covers points 0 to 15 and is stored at point 8; the last
    // starts at 1984 and is stored at 1992, which is 2000 - 8.
    EXPECT_NE(fast[8].voltage, 0.0f);
    EXPECT_EQ(fast[2000 - 7].voltage, 0.0f);
    EXPECT_NE(fast[2000 - 8].voltage, 0.0f);
}

TEST(CaptureFilters, ShownKernelAndTypedCoefficients)
{
    QVector<CapturePoint> points = tone(1000.0, 100);
    const QVector<CapturePoint> before = points;
    // Only the "1" survives parsing: blanks around it are ignored and the unreadable line adds no
    // tap. A single tap of 1 copies the current into the voltage.
    CaptureFilters::correlateIntoVoltage(
        points, CaptureFilters::parseCoefficients(QStringLiteral(" 1 \nnot a number\n")), false);
    for (int i = 0; i < points.size(); ++i) {
        ASSERT_EQ(points[i].voltage, before[i].current);
        ASSERT_EQ(points[i].current, before[i].current);
    }
    // An empty kernel must overwrite the voltages left by the previous call with zeros, not leave
    // them standing.
    CaptureFilters::correlateIntoVoltage(points, CaptureFilters::parseCoefficients(QString()), false);
    EXPECT_EQ(peakVoltage(points), 0.0f);
    QVector<float> kernel;
    CaptureFilters::buildSineKernel(kernel, 10000.0f, CaptureFilters::SlowTone);
    // With the last argument true the kernel itself is written to the voltage trace, repeated
    // every 32 points, instead of the correlation.
    CaptureFilters::correlateIntoVoltage(points, kernel, true);
    for (int i = 0; i < points.size(); ++i)
        ASSERT_EQ(points[i].voltage, kernel[i % 32]);
}

TEST(CaptureFilters, PreambleMarksASplicedPreamble)
{
    for (const bool fast : {true, false}) {
        QVector<float> reference;
        int length = 0;
        CaptureFilters::buildPatternKernel(fast, reference, 10000.0f, QStringLiteral("xxxxx0000"), &length);
        // The background is the tone opposite to the flag, scaled to a fifth, so that the
        // full-amplitude preamble spliced in at 1100 gives the strongest match.
        QVector<CapturePoint> points = tone(fast ? 609.585 : 1219.17, 3000);
        for (CapturePoint &p : points)
            p.current *= 0.2f;
        const int at = 1100;
        for (int i = 0; i < length; ++i)
            points[at + i].current = reference[i];
        // The result is the index of the preamble's middle, not its start: for the fast case 1100
        // + 90 / 2 = 1145, within 5 points. The marks overwrite the current in place, -5 at the
        // match and 2 at points 0 and length.
        const int marked = CaptureFilters::markPreamble(points, fast);
        EXPECT_NEAR(marked, at + length / 2, 5) << (fast ? "fast idle" : "slow idle");
        EXPECT_EQ(points[marked].current, -5.0f);
        EXPECT_EQ(points[0].current, 2.0f);
        EXPECT_EQ(points[length].current, 2.0f);
    }
    // A capture without signal still yields index 0; only an empty one yields -1.
    QVector<CapturePoint> flat(300);
    EXPECT_EQ(CaptureFilters::markPreamble(flat, true), 0);
    QVector<CapturePoint> none;
    EXPECT_EQ(CaptureFilters::markPreamble(none, true), -1);
}

// Writes decoder traces that read back as the symbols ("L" low, "H" high), the first read
// at position -10.
void drawSymbols(CorrelationSteps &steps, const QString &symbols)
{
    // From a given position a low symbol is looked for 20 samples on and a high one 12 samples on;
    // the position then advances by 18 or 8. The first low peak thus lies at -10 + 20 = 10, the
    // sync position the test below expects.
    int position = -10;
    QVector<qint16> &low = steps.trace(CorrelationSteps::LowTrace);
    QVector<qint16> &high = steps.trace(CorrelationSteps::HighTrace);
    // No symbol advances the position by more than 18, so 18 per symbol plus 200 keeps each peak
    // inside the traces and leaves a quiet tail.
    const int length = symbols.size() * 18 + 200;
    low.fill(0, length);
    high.fill(0, length);
    for (const QChar s : symbols) {
        if (s == QLatin1Char('L')) {
            low[position + 20] = 1000;
            position += 18;
        } else {
            high[position + 12] = 1000;
            position += 8;
        }
    }
}

TEST(CorrelationSteps, SyncFrameAndBitsFromSyntheticTraces)
{
    // A sync run, the frame start, 42 bits and the frame's end.
    const QString data = QStringLiteral("10110011100011110000101010110100110010101");
    QString symbols(30, QLatin1Char('L'));
    symbols += QStringLiteral("HLH");
    // Throughout the loop, expected is the level of the last symbol drawn. A "0" is one symbol of
    // the other level; a "1" repeats the last level and then changes. After the frame start "HLH",
    // the bits "10" therefore draw "HL" and then "H".
    bool expected = false; // after the frame start the line expects "H"
    const auto level = [](bool low) { return low ? QLatin1Char('L') : QLatin1Char('H'); };
    for (const QChar bit : data + QStringLiteral("0")) {
        if (bit == QLatin1Char('0')) {
            symbols += level(!expected);
        } else {
            symbols += level(expected);
            symbols += level(!expected);
        }
        expected = !expected;
    }
    // With the last symbol of the final bit this makes three equal symbols in a row, which no bit
    // can produce, so decoding stops here.
    symbols += level(expected);
    symbols += level(expected);

    CorrelationSteps steps;
    QStringList log;
    int markers = 0;
    steps.log = [&](const QString &line) { log.append(line); };
    steps.mark = [&](const StepMarker &) { ++markers; };
    drawSymbols(steps, symbols);
    // Sync, frame and decode run in this order on one object, as each step carries on from the
    // position the one before it left. The log is cleared in between so that each size check
    // counts one step's lines.
    steps.findSync();
    ASSERT_TRUE(log.contains(QStringLiteral("SYNC PASSED decode test."))) << log.join('\n').toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("FOUND POSSIBLE SYNC AT POSITION 10")));
    log.clear();
    steps.findFrame();
    ASSERT_EQ(log.size(), 1) << log.join('\n').toStdString();
    EXPECT_TRUE(log[0].startsWith(QStringLiteral("FRAME found at ")));
    log.clear();
    steps.decodeFrame();
    // The frame's end: a "1" whose second symbol fails.
    ASSERT_EQ(log.size(), 2) << log.join('\n').toStdString();
    EXPECT_TRUE(log[0].startsWith(QStringLiteral("Decoding ERROR at ")));
    EXPECT_TRUE(log[1].startsWith(QStringLiteral("DECODED frame 000") + data + QStringLiteral(" at ")))
        << log[1].toStdString();
    EXPECT_GT(markers, 100);
}

TEST(CorrelationSteps, EmptyTracesAndTheLineRunningOut)
{
    CorrelationSteps steps;
    QStringList log;
    steps.log = [&](const QString &line) { log.append(line); };
    steps.findSync();
    EXPECT_TRUE(log.isEmpty());
    steps.findFrame();
    EXPECT_EQ(log, QStringList{QStringLiteral("FAILED to find FRAME.")});
    log.clear();
    // Bits past the end of the traces read nothing and are not counted.
    drawSymbols(steps, QStringLiteral("LLL"));
    // Three symbols give traces of 3 x 18 + 200 = 254 samples. From position 240 a low symbol
    // would be read at 260, past their end.
    steps.setPosition(240);
    steps.decodeFrame();
    EXPECT_TRUE(steps.decodedBits().isEmpty());
    EXPECT_TRUE(log.last().startsWith(QStringLiteral("Frame end ERROR at ")));
}

TEST(CorrelationSteps, OutputGroupsFillTheirTracesAndShiftedDisplay)
{
    CorrelationSteps steps;
    QByteArray data;
    for (qint16 v : {1, 2, 3, 4, 5, 6}) {
        char le[2];
        qToLittleEndian(v, le);
        data.append(le, 2);
    }
    // Mask 0x31 has bits 0, 4 and 5 set, which select traces 0, 2 and 3, so each point holds three
    // values. The return value is a different mask, with one bit per trace that was filled.
    EXPECT_EQ(steps.appendOutput(0x31, data, 2), 1 << 0 | 1 << 2 | 1 << 3);
    EXPECT_EQ(steps.trace(0), (QVector<qint16>{1, 4}));
    EXPECT_EQ(steps.trace(2), (QVector<qint16>{2, 5}));
    EXPECT_EQ(steps.trace(3), (QVector<qint16>{3, 6}));
    // A group the data does not hold whole is not read.
    EXPECT_EQ(steps.appendOutput(0x31, data.left(11), 2), 1 << 0 | 1 << 2 | 1 << 3);
    EXPECT_EQ(steps.trace(0).size(), 3);

    // The traces are emptied first so that trace 2 holds exactly 0 to 29, each value equal to its
    // index.
    steps.clearTraces();
    for (int i = 0; i < 30; ++i)
        steps.trace(2).append(qint16(i));
    // Shown point i is sample i + 10, so of the 25 points asked for only the first 20 have a
    // sample; the rest take the filler -999.
    const QVector<float> shown = steps.shiftedTrace(2, 25);
    EXPECT_EQ(shown[0], 10.0f); // "low" is shifted by half of its delay of 20
    EXPECT_EQ(shown[19], 29.0f);
    EXPECT_EQ(shown[20], -999.0f);
    EXPECT_EQ(steps.shiftedTrace(0, 3), QVector<float>(3, -999.0f)); // nothing received on "Raw"
}
} // namespace
