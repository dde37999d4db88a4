// The HXR decoder on drawn line samples and transition intervals: tolerance of the bit
// decisions, the exchange states, and the parsing verdicts.
#include "HXRDecoder.h"
#include "Clock.h"
#include "GaugeManager.h"
#include "HXRGauge.h"
#include "HxrSignal.h"
#include "LineSignal.h"
#include "LogSink.h"

#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>
#include <cmath>
#include <gtest/gtest.h>

#include <functional>
#include <random>

namespace
{

// Runs the decoder against drawn answers with a gauge, manager and log that record what reaches
// them. The fixture wires these together. Each exchange selects the gauge, announces the command
// and then feeds either current and voltage samples through addData or transition intervals
// through addDataTR. Tests then compare the raw records, decoded frames, capture events, service
// answers and log lines. Clock, sequence number, frame history and log carry over between
// exchanges of one test, so tests clear the lists they are about to judge.
class CollectingLog : public LogSink
{
public:
    void log(const QString &label, const QString &text) override { lines << label + ": " + text; }
    // Searches the lines kept since the last clear, so a test that judges a single exchange has to
    // empty the list first, or an earlier exchange's message would satisfy it.
    bool contains(const QString &part) const
    {
        for (const QString &line : lines)
            if (line.contains(part))
                return true;
        return false;
    }
    QStringList lines;
};

// A gauge that keeps the raw frames and errors its decoder hands it.
class RecordingGauge : public HXRGauge
{
public:
    using HXRGauge::HXRGauge;
    // Keeps a copy of the frame in place of the base class's record writing. The cast is to a
    // reference, so a frame of another type throws instead of being stored wrongly.
    bool writeRawRecord(const GaugeFrame &frame) override
    {
        raw.append(dynamic_cast<const HXRFrame &>(frame));
        return true;
    }
    // Unlike the raw record, the error is also passed on to the base class after it is noted, so
    // the gauge's own error handling still runs.
    bool writeErrorRecord(qint64 time, qint32 code, const QString &text) override
    {
        errors.append(qMakePair(code, text));
        return HXRGauge::writeErrorRecord(time, code, text);
    }
    // Counts the call and then does the real work; DataItemsBySubType compares the count to see
    // that vibration frames stay out of the history.
    void addFrameToMnemonicHistory(const GaugeFrame &frame) override
    {
        ++historyFrames;
        HXRGauge::addFrameToMnemonicHistory(frame);
    }
    QList<HXRFrame> raw;
    QList<QPair<qint32, QString>> errors;
    int historyFrames = 0;
};

// Ends service answers here instead of in the real handlers and keeps them for comparison. The
// bytes are copied, so the lists do not depend on the decoder's buffer, and answers and badCrcs
// grow together, one entry per search answer.
class ServiceManager : public GaugeManager
{
public:
    using GaugeManager::GaugeManager;
    void handleGaugeSearchResponse(const unsigned char *bytes, int count, bool crcBad) override
    {
        answers.append(QByteArray(reinterpret_cast<const char *>(bytes), count));
        badCrcs.append(crcBad);
    }
    void handleHXRGaugeInfoResponse(const unsigned char *bytes, int count, bool) override
    {
        infoAnswers.append(QByteArray(reinterpret_cast<const char *>(bytes), count));
    }
    QList<QByteArray> answers;
    QList<bool> badCrcs;
    QList<QByteArray> infoAnswers;
};

class HXRDecoderTest : public ::testing::Test
{
protected:
    HXRDecoderTest()
        : clock(QDateTime::fromSecsSinceEpoch(1767225600), 1000), manager(nullptr),
          gauge(new RecordingGauge(2, 33, QStringLiteral("G33")))
    {
        manager.setClock(&clock);
        manager.setLog(&log);
        manager.setIdleCurrentRaw(58);
        manager.addGauge(gauge);
        // Ages the gauge's frame history by the manager's time. Frames count for 300 seconds and
        // an exchange moves the clock by one, so a test's few exchanges stay within one history.
        gauge->setTimeSource([this] { return manager.currentTime(); });
        decoder = new HXRDecoder(&manager, &log);
        decoder->initialize();
        decoder->addGauge(gauge);
        // The connection has no receiver object, so the lambda runs directly inside the emit and
        // the lists are filled by the time addData returns. The frame is copied because the list
        // must outlive it.
        QObject::connect(decoder, &GaugeDecoder::decodedFrame, [this](Gauge *, GaugeFrame *frame) {
            decoded.append(*dynamic_cast<HXRFrame *>(frame));
        });
        QObject::connect(decoder, &GaugeDecoder::dataEvent,
                         [this](Gauge *, const DataEvent &event) { events.push_back(event); });
        // Past the first answer after power-on.
        gauge->hxrAddPacketCount();
        gauge->hxrAddPacketCount();
    }
    // The decoder holds pointers to the manager and the log, so it goes first; the destructor body
    // runs before the members are destroyed.
    ~HXRDecoderTest() override { delete decoder; }

    // One poll exchange through the decoder in 25 ms blocks.
    void exchange(const std::vector<uint8_t> &answer, const LineSignalOptions &options = {},
                  int commandSamples = 393)
    {
        decoder->setCurrentGauge(gauge);
        decoder->sentCommand(commandSamples);
        // The drawn line holds both the poll and its answer. Blocks of 250 samples are 25 ms at 10
        // kHz, so commands, bits and bytes fall across block borders as they would on a live line.
        std::vector<quint32> line = drawExchange(pollCommandSamples(33), answer, options);
        for (size_t offset = 0; offset < line.size(); offset += 250) {
            const int n = static_cast<int>(std::min<size_t>(250, line.size() - offset));
            decoder->addData(line.data() + offset, n, sequence);
            // Each block continues the numbering where the last one ended, across exchanges too; a
            // gap would look like lost samples.
            sequence += static_cast<quint32>(n);
        }
        clock.advance(1000);
    }

    void exchangeTR(const std::vector<uint8_t> &answer, const hxr::AnswerStyle &style, int preamble = 20,
                    unsigned seed = 1)
    {
        exchangeBitsTR(hxr::answerBits(answer, preamble), 0, style, seed);
    }

    // One transition-mode exchange of answer bits (preamble included); a special command's
    // answer when nonStandardBits is above 0.
    void exchangeBitsTR(const std::vector<int> &bits, int nonStandardBits = 0,
                        const hxr::AnswerStyle &style = hxr::AnswerStyle(), unsigned seed = 1)
    {
        decoder->setCurrentGauge(gauge);
        decoder->sentCommand(393);
        // The length is given after sentCommand, the order the other tests use as well. A poll
        // leaves it out and relies on the decoder expecting its standard answer again.
        if (nonStandardBits > 0)
            decoder->setNonStandardResponse(nonStandardBits);
        std::mt19937 random(seed);
        // Eight idle intervals lead in, so the answer does not begin at the very edge of the
        // block.
        std::vector<uint8_t> bytes(8, hxr::IdleInterval);
        const std::vector<uint8_t> intervals = hxr::answerIntervals(bits, style, random);
        bytes.insert(bytes.end(), intervals.begin(), intervals.end());
        // Adds eight idle intervals and then fills up to whole words. With 65 bytes so far, 8 + 3
        // more give 76, or 19 words of four intervals.
        bytes.resize(bytes.size() + 8 + (4 - bytes.size() % 4) % 4, hxr::IdleInterval);
        std::vector<quint32> words(bytes.size() / 4);
        // Four intervals share a word, the earliest in the low byte.
        for (size_t i = 0; i < words.size(); ++i)
            words[i] = qFromLittleEndian<quint32>(bytes.data() + 4 * i);
        decoder->addDataTR(words.data(), static_cast<int>(words.size()));
        clock.advance(1000);
    }

    // The clock and log are declared before the manager that points to them, so they are destroyed
    // after it.
    ManualClock clock;
    CollectingLog log;
    ServiceManager manager;
    RecordingGauge *gauge;
    HXRDecoder *decoder = nullptr;
    QList<HXRFrame> decoded;
    std::vector<DataEvent> events;
    quint32 sequence = 1000;
};

// The two top bits of an answer's CRC (the high byte's bits 6 and 7).
int crcTopBits(const std::vector<uint8_t> &answer)
{
    // The CRC goes out low byte first, so the last byte is its high byte, and the shift leaves a
    // value from 0 to 3. The answer must not be empty; the search loop that uses this tests for
    // that first.
    return answer.back() >> 6;
}

// Address 33 reporting 85 degrees and 2500 psi: 3 bytes of head, 4 of temperature, 4 of pressure
// and 2 of CRC. At 10 bits a byte, these 13 bytes make 130 bits on the line.
const std::vector<uint8_t> kAnswer =
    hxr::pollAnswer(33, hxr::rawTemperatureOf(85.0), hxr::rawPressureOf(2500.0));

TEST_F(HXRDecoderTest, ToleranceOfSampleMode)
{
    struct Case {
        const char *name;
        double amplitude;
        int preamble;
        double noise;
        double phase;
        double rateError;
        bool decodes;
        hxr::AnswerStyle::Shape shape = hxr::AnswerStyle::Sine;
    };
    constexpr auto Unipolar = hxr::AnswerStyle::Unipolar;
    constexpr auto Square = hxr::AnswerStyle::Square;
    // The rows bracket the limits: amplitude 30 decodes and 25 does not, noise of 1 count passes
    // and 6 does not. A clock error of 1% adds up to 1.3 bit lengths over 130 bits, so those rows
    // decode only if the decoder follows the gauge's timing rather than a fixed grid.
    const Case cases[] = {
        {"default", 40, 20, 0, 0, 0, true},
        {"least amplitude the gauges use", 35, 20, 0, 0, 0, true},
        {"amplitude 30 on a quiet line", 30, 20, 0, 0.5, 0, true},
        {"shortest preamble", 40, 8, 0, 0, 0, true},
        {"noise 1 count", 40, 20, 1, 0, 0, true},
        {"noise 1 count, least amplitude", 35, 20, 1, 0.3, 0, true},
        {"quarter sample late", 40, 20, 0, 0.25, 0, true},
        {"half sample late", 40, 20, 0, 0.5, 0, true},
        {"three quarters late", 35, 8, 1, 0.75, 0, true},
        {"gauge clock 1% fast", 40, 20, 0, 0, 0.01, true},
        {"gauge clock 1% slow", 40, 20, 0, 0, -0.01, true},
        // Current-only gauges: the first preamble bits correlate weakly.
        {"unipolar, 8 preamble bits", 40, 8, 0, 0, 0, true, Unipolar},
        {"unipolar, 8 preamble bits, half sample late", 40, 8, 0, 0.5, 0, true, Unipolar},
        {"unipolar, 9 preamble bits, noise 1 count", 40, 9, 1, 0.3, 0, true, Unipolar},
        {"unipolar, 10 preamble bits", 40, 10, 0, 0.2, 0, true, Unipolar},
        {"unipolar, 11 preamble bits", 40, 11, 0, 0.7, 0, true, Unipolar},
        {"unipolar, 12 preamble bits", 40, 12, 0, 0.9, 0, true, Unipolar},
        {"square, 8 preamble bits", 40, 8, 0, 0, 0, true, Square},
        {"square, 8 preamble bits, three quarters late", 40, 8, 0, 0.75, 0, true, Square},
        {"square, 10 preamble bits", 40, 10, 0, 0.4, 0, true, Square},
        {"square, 12 preamble bits, noise 1 count", 40, 12, 1, 0.6, 0, true, Square},
        {"no answer", 0, 20, 0, 0, 0, false},
        {"amplitude 25", 25, 20, 0, 0, 0, false},
        {"noise 6 counts", 40, 20, 6, 0, 0, false},
        {"tones buried in noise", 10, 20, 12, 0, 0, false},
    };
    unsigned seed = 1;
    for (const Case &c : cases) {
        LineSignalOptions options;
        options.style.amplitude = c.amplitude;
        options.preambleBits = c.preamble;
        options.style.noise = c.noise;
        options.phase = c.phase;
        options.style.bitRateError = c.rateError;
        options.style.shape = c.shape;
        // Every row gets its own noise, yet the same noise on each run, so a failing row can be
        // repeated.
        options.seed = seed++;
        gauge->raw.clear();
        exchange(kAnswer, options);
        // Decoding means exactly one good frame with both words right. A row marked false is
        // therefore met by silence as well as by a frame with a bad CRC.
        const bool good = gauge->raw.size() == 1 && gauge->raw[0]._status == HXRFrame::StatusGood &&
                          gauge->raw[0]._rawPressure == hxr::rawPressureOf(2500.0) &&
                          gauge->raw[0]._rawTemperature == hxr::rawTemperatureOf(85.0);
        EXPECT_EQ(good, c.decodes) << c.name;
    }
}

TEST_F(HXRDecoderTest, MarkerWordsStandInForThePreviousSample)
{
    // A sample holds the current in its high half and the voltage in its low half: 0x003A is 58
    // and 0x02A6 is 678. High halves of 0xFFFE and 0xFFFF mark the words that are not samples. The
    // two real samples differ, which shows which one replaced each marker.
    std::vector<quint32> block = {0x003A02A6u, 0xFFFE0123u, 0x003B02A7u, 0xFFFF02A7u};
    decoder->setCurrentGauge(gauge);
    decoder->addData(block.data(), 4, 1);
    // The decoder rewrites the caller's block in place, so a block that is needed again must be
    // copied before the call.
    EXPECT_EQ(block[1], 0x003A02A6u);
    EXPECT_EQ(block[3], 0x003B02A7u);
    EXPECT_EQ(decoder->stateText(), QStringLiteral("LookingForCommand"));
    // The escaped card marker alone changes nothing.
    decoder->setCurrentGauge(gauge);
    std::vector<quint32> escaped = {0x003A02A6u, 0xFFFE0123u};
    decoder->addData(escaped.data(), 2, 10);
    EXPECT_EQ(decoder->stateText(), QStringLiteral("WaitingForMarker"));
}

TEST_F(HXRDecoderTest, EscapedCardMarkerBeforeTheCommandDecodes)
{
    LineSignalOptions options;
    options.escapedCardMarker = true;
    exchange(kAnswer, options);
    // A single good frame shows that the escaped marker neither started the search for the command
    // too early nor disturbed the answer's timing.
    ASSERT_EQ(gauge->raw.size(), 1);
    EXPECT_EQ(gauge->raw[0]._status, HXRFrame::StatusGood);
}

TEST_F(HXRDecoderTest, CommandSwingOf33IsNotFoundAnd34Is)
{
    // The two values sit on either side of the limit: a voltage swing of 34 counts is the smallest
    // taken as a command.
    for (int swing : {33, 34}) {
        LineSignalOptions options;
        options.voltageSwing = swing;
        // Another 5000 samples, half a second at 10 kHz, leave room for the search to reach its
        // end in either case.
        options.trailingSamples = 5000;
        // Without this, the failure logged for 33 would still be found when 34 is judged.
        log.lines.clear();
        exchange(kAnswer, options);
        EXPECT_EQ(log.contains(QStringLiteral("FAILED to find the start of the command")), swing == 33)
            << swing;
    }
}

TEST_F(HXRDecoderTest, FramesPassAfterHistoryAndFollowTheValues)
{
    for (int i = 0; i < 8; ++i)
        exchange(hxr::pollAnswer(33, hxr::rawTemperatureOf(85.0), hxr::rawPressureOf(2500.0 + i)));
    // The first answers are held until there is history to judge them by, so fewer than eight
    // frames are certain to come out. The assertion also protects last() from an empty list.
    ASSERT_GE(decoded.size(), 3);
    // The eighth answer carries 2500 + 7. Finding it here shows that, once the history is filled,
    // a steadily rising value is handed on in its own exchange and not some polls later.
    EXPECT_FLOAT_EQ(decoded.last().pressure, 2507.0f);
    EXPECT_NEAR(decoded.last().temperature, 85.0f, 0.001f);
    EXPECT_FLOAT_EQ(static_cast<float>(gauge->lastPressure()), 2507.0f);
    EXPECT_TRUE(log.contains(QStringLiteral("DELAYING PACKET UNTIL WE HAVE ENOUGH HISTORY")));
}

TEST_F(HXRDecoderTest, ParsingVerdicts)
{
    std::vector<uint8_t> badCrc = kAnswer;
    // Flips a bit of the CRC itself, leaving address and values intact.
    badCrc.back() ^= 0x40;
    std::vector<uint8_t> otherAddress =
        hxr::pollAnswer(35, hxr::rawTemperatureOf(85.0), hxr::rawPressureOf(2500.0));
    // Removes the CRC made for address 35, so that one made for address 33 can be put over the
    // same values.
    otherAddress.resize(otherAddress.size() - 2);
    otherAddress[0] = 33;
    otherAddress = hxr::withCrc(otherAddress);
    otherAddress[0] = 35; // CRC made for 33: right only with the gauge's address
    const std::vector<uint8_t> powerOn = hxr::pollAnswer(33, hxr::rawTemperatureOf(85.0), 0x80000000u);
    std::vector<uint8_t> truncated = kAnswer;
    // Only 6 of the 13 bytes are sent, so the decoder runs out of valid bytes before the answer is
    // complete.
    truncated.resize(6);

    struct Case {
        const char *name;
        std::vector<uint8_t> answer;
        int rawFrames;
        int status;
        const char *logged;
        int errorCode;
    };
    // A raw record is written for a bad CRC and for the power-on word too, the latter with a good
    // status although the packet is then ignored; only the framing error leaves none. An error
    // code of -1 means that errors are not checked for that row, not that there must be none.
    const Case cases[] = {
        {"bad CRC", badCrc, 1, HXRFrame::StatusBadCRC, " : BAD CRC", Gauge::BadCRC},
        {"corrected address", otherAddress, 1, HXRFrame::StatusGood, "(corrected)", -1},
        {"power-on word", powerOn, 1, HXRFrame::StatusGood, "IGNORING FIRST PACKET AFTER POWER ON (b)", -1},
        {"truncated", truncated, 0, 0, "FRAME ERROR expected start bit", Gauge::FramingError},
    };
    for (const Case &c : cases) {
        gauge->raw.clear();
        gauge->errors.clear();
        log.lines.clear();
        exchange(c.answer);
        EXPECT_EQ(gauge->raw.size(), c.rawFrames) << c.name;
        if (!gauge->raw.isEmpty()) {
            EXPECT_EQ(gauge->raw[0]._status, c.status) << c.name;
        }
        EXPECT_TRUE(log.contains(QString::fromLatin1(c.logged))) << c.name << "\n"
                                                                 << log.lines.join("\n").toStdString();
        if (c.errorCode >= 0) {
            ASSERT_FALSE(gauge->errors.isEmpty()) << c.name;
            EXPECT_EQ(gauge->errors[0].first, c.errorCode) << c.name;
        }
    }
}

TEST_F(HXRDecoderTest, FirstAnswerAfterPowerOnIsDropped)
{
    // Takes back the packets the fixture counted, so the next answer is again the first after
    // power-on.
    gauge->notifyPowerIsOff();
    exchange(kAnswer);
    EXPECT_TRUE(log.contains(QStringLiteral("IGNORING FIRST PACKET AFTER POWER ON (a)")));
    EXPECT_EQ(manager.ignoredPackets(), 1);
    log.lines.clear();
    exchange(kAnswer);
    // Only the first answer is dropped; the count has moved on by the second.
    EXPECT_FALSE(log.contains(QStringLiteral("POWER ON (a)")));
}

TEST_F(HXRDecoderTest, SpikeIsHeldBackAndDropped)
{
    // Seven equal answers are more than the five frames the history holds, so the spike is judged
    // against a full and steady history.
    for (int i = 0; i < 7; ++i)
        exchange(kAnswer);
    const int before = decoded.size();
    exchange(hxr::pollAnswer(33, hxr::rawTemperatureOf(140.0), hxr::rawPressureOf(2500.0)));
    // The spike is stored but not handed on in its own exchange.
    EXPECT_EQ(decoded.size(), before);
    EXPECT_TRUE(log.contains(QStringLiteral("DELAYING PACKET WITH BAD STATISTICS")));
    // Two normal answers follow the spike, giving the decoder later frames to compare it with
    // before it drops it.
    exchange(kAnswer);
    exchange(kAnswer);
    // Looks at the whole run, since a held frame could also come out late, after the exchange that
    // brought it.
    for (const HXRFrame &frame : decoded)
        EXPECT_NEAR(frame.temperature, 85.0f, 0.01f);
    EXPECT_TRUE(log.contains(QStringLiteral("DROPPING DELAYED FRAME")));
}

TEST_F(HXRDecoderTest, OutOfRangeValuesAreNotHandedOn)
{
    for (int i = 0; i < 6; ++i)
        exchange(kAnswer);
    // The history is full by now, so lack of history cannot be why the next frame stays back.
    const int before = decoded.size();
    exchange(hxr::pollAnswer(33, hxr::rawTemperatureOf(85.0), 0x7FFFFFFFu));
    EXPECT_EQ(decoded.size(), before);
    EXPECT_TRUE(log.contains(QStringLiteral("OUT OF RANGE VALUES")));
}

TEST_F(HXRDecoderTest, VibrationNodeFrames)
{
    gauge->setGaugeSubType(2);
    // The words are signed thousandths, high byte first: 0x01F4 is 500, giving 0.5, and 0xFE70 is
    // -400, giving -0.4.
    std::vector<uint8_t> answer = hxr::withCrc({33, 3, 4, 0x01, 0xF4, 0xFE, 0x70}); // 0.5, -0.4
    decoder->setCurrentGauge(gauge);
    exchange(answer);
    // Sub type 2 shortens the expected answer to 3 + 4 + 2 = 9 bytes, or 90 bits.
    EXPECT_EQ(decoder->expectedBits(), 90);
    // The very first answer comes out, so vibration frames do not wait for history as pressure
    // frames do.
    ASSERT_EQ(decoded.size(), 1);
    EXPECT_FLOAT_EQ(decoded[0].dataItem(0).mnemonic()->floatValue(), 0.5f);
    EXPECT_FLOAT_EQ(decoded[0].dataItem(1).mnemonic()->floatValue(), -0.4f);
    EXPECT_EQ(decoded[0].dataItem(1).mnemonic()->name(), QStringLiteral("VY"));
}

TEST_F(HXRDecoderTest, TestModeAltersFramesOnlyWhileOn)
{
    // The order is temperature, pressure, packet, so only pressure is set to fail. The mode itself
    // is still off, and the first exchange must come through unchanged.
    decoder->setTestFailPercentages(0, 100, 0);
    exchange(kAnswer);
    ASSERT_EQ(gauge->raw.size(), 1);
    EXPECT_EQ(gauge->raw[0]._rawPressure, hxr::rawPressureOf(2500.0));
    EXPECT_FALSE(log.contains(QStringLiteral("FAILING PRESSURE")));
    decoder->setTestMode(true);
    for (int i = 0; i < 7; ++i)
        exchange(kAnswer);
    EXPECT_TRUE(log.contains(QStringLiteral("FAILING PRESSURE")));
    // Altered frames carry a status of their own, by which invented values can be told from
    // measured ones further on.
    for (const HXRFrame &frame : decoded)
        EXPECT_EQ(frame._status, HXRFrame::StatusTestAltered);
}

TEST_F(HXRDecoderTest, NonStandardAnswerGoesToTheServiceEvenWithBadCrc)
{
    // The manager's state decides who gets a special answer; in this state it goes to
    // handleGaugeSearchResponse.
    manager.setState(GaugeManager::HXRGaugeSearchWaitingForResponse);
    std::vector<uint8_t> answer = hxr::withCrc({33, 0x41, 0x12, 0x34, 0x56});
    for (bool corrupt : {false, true}) {
        std::vector<uint8_t> a = answer;
        // Changes a data byte after the CRC was made, so the check fails while the framing stays
        // right.
        if (corrupt)
            a[3] ^= 1;
        decoder->setCurrentGauge(gauge);
        decoder->sentCommand(393);
        // Seven bytes of 10 bits, CRC included.
        decoder->setNonStandardResponse(70);
        std::vector<quint32> line = drawExchange(pollCommandSamples(33), a, LineSignalOptions());
        decoder->addData(line.data(), static_cast<int>(line.size()), sequence);
        sequence += static_cast<quint32>(line.size());
    }
    ASSERT_EQ(manager.answers.size(), 2);
    // The service receives the whole answer, address and CRC included.
    EXPECT_EQ(manager.answers[0], QByteArray::fromRawData(reinterpret_cast<const char *>(answer.data()), 7));
    EXPECT_FALSE(manager.badCrcs[0]);
    EXPECT_TRUE(manager.badCrcs[1]);
}

TEST_F(HXRDecoderTest, TransitionModeWithJitter)
{
    struct Case {
        const char *name;
        double jitter;
        double rateError;
        int preamble;
    };
    const Case cases[] = {
        {"exact", 0, 0, 20},
        {"half tick jitter", 0.5, 0, 20},
        {"two ticks jitter", 2.0, 0, 20},
        {"three ticks jitter, short preamble", 3.0, 0, 8},
        {"clock 1% slow, jitter", 1.5, -0.01, 20},
        {"clock 1% fast, jitter", 1.5, 0.01, 20},
    };
    unsigned seed = 7;
    for (const Case &c : cases) {
        // Each run takes a fresh seed, so a row must hold for five different patterns of jitter
        // and not for one lucky one.
        for (int run = 0; run < 5; ++run) {
            hxr::AnswerStyle style;
            style.jitterTicks = c.jitter;
            style.bitRateError = c.rateError;
            gauge->raw.clear();
            exchangeTR(kAnswer, style, c.preamble, seed++);
            ASSERT_EQ(gauge->raw.size(), 1) << c.name << " run " << run << "\n"
                                            << log.lines.mid(log.lines.size() - 6).join("\n").toStdString();
            EXPECT_EQ(gauge->raw[0]._status, HXRFrame::StatusGood) << c.name << " run " << run;
            EXPECT_EQ(gauge->raw[0]._rawPressure, hxr::rawPressureOf(2500.0)) << c.name;
            // All bits were used up by the parse; leftovers would shift the next answer.
            EXPECT_EQ(decoder->bitCount(), 0) << c.name;
        }
    }
    EXPECT_TRUE(decoder->transitionMode());
}

TEST_F(HXRDecoderTest, TransitionModeEndsAfterFiveSecondsOfSamples)
{
    exchangeTR(kAnswer, hxr::AnswerStyle());
    ASSERT_TRUE(decoder->transitionMode());
    std::vector<quint32> block(8, 0x003A02A6u);
    clock.advance(4000); // 5000 ms after the transition block (the helper moved 1000)
    decoder->addData(block.data(), 8, 1);
    // Exactly 5000 ms still counts as transition mode; the limit has to be passed.
    EXPECT_TRUE(decoder->transitionMode());
    clock.advance(1);
    decoder->addData(block.data(), 8, 9);
    // One millisecond more ends it, although samples arrived in between, so sample blocks do not
    // extend the mode.
    EXPECT_FALSE(decoder->transitionMode());
}

// Hostile line data: random words (markers, escapes and huge current swings among them),
// answers cut anywhere, bursts of noise and transition blocks of any byte; the decoder
// keeps going and then decodes a clean answer again.
TEST_F(HXRDecoderTest, HostileLineDataNeverStopsTheDecoder)
{
    // The fixed seed makes all 200 rounds repeatable.
    std::mt19937 random(12345);
    const std::vector<quint32> clean = drawExchange(pollCommandSamples(33), kAnswer, LineSignalOptions());
    for (int round = 0; round < 200; ++round) {
        decoder->setCurrentGauge(gauge);
        // The announced length runs from 0 to 69999 samples and so hardly ever fits the line that
        // follows.
        decoder->sentCommand(int(random() % 70000));
        if (round % 3 == 0)
            decoder->setNonStandardResponse(int(random() % 400));
        std::vector<quint32> line;
        switch (round % 4) {
        case 0: // an answer cut short at any sample
            // The cut can fall at 0, which leaves an empty line, and the loop below then feeds
            // nothing.
            line.assign(clean.begin(), clean.begin() + long(random() % clean.size()));
            break;
        case 1: // random words, any value
            line.resize(random() % 3000);
            for (quint32 &w : line)
                w = quint32(random());
            break;
        case 2: { // an answer with random words spliced in
            line = clean;
            for (int k = 0; k < 20; ++k)
                line[random() % line.size()] = quint32(random());
            break;
        }
        case 3: { // transition data of any bytes
            std::vector<quint32> words(random() % 400);
            for (quint32 &w : words)
                w = quint32(random());
            if (!words.empty())
                decoder->addDataTR(words.data(), int(words.size()));
            break;
        }
        }
        // For a transition round the line is empty and this loop is skipped; its data has already
        // gone in through addDataTR.
        for (size_t offset = 0; offset < line.size(); offset += 250) {
            const int n = int(std::min<size_t>(250, line.size() - offset));
            decoder->addData(line.data() + offset, n, sequence);
            sequence += quint32(n);
        }
        // Drops the bits of the broken answer, so that each round starts without remains of the
        // last.
        decoder->clearPartialFrame();
        clock.advance(6000); // any transition mode ends
    }
    gauge->raw.clear();
    exchange(kAnswer);
    ASSERT_EQ(gauge->raw.size(), 1) << log.lines.mid(log.lines.size() - 10).join("\n").toStdString();
    EXPECT_EQ(gauge->raw[0]._rawPressure, hxr::rawPressureOf(2500.0));
}

// A marker's low half is the line voltage of its sample: it is the first reading of the
// command's swing.
TEST_F(HXRDecoderTest, MarkerVoltageCountsTowardTheCommandSwing)
{
    struct Case {
        quint32 markerVoltage;
        const char *state;
    };
    const Case cases[] = {
        {678 + 34, "SkippingCommand"}, {678 + 33, "LookingForCommand"}, {678, "LookingForCommand"}};
    for (const Case &c : cases) {
        decoder->setCurrentGauge(gauge);
        decoder->sentCommand(393);
        // The samples around the marker all stand at 678, so only the marker's own voltage can
        // provide the swing. With 712 the difference is 34 and the command is found; with 711 it
        // is 33 and the search goes on.
        std::vector<quint32> block = {58u << 16 | 678u, 0xFFFF0000u | c.markerVoltage, 58u << 16 | 678u,
                                      58u << 16 | 678u};
        decoder->addData(block.data(), 4, sequence);
        sequence += 4;
        EXPECT_EQ(decoder->stateText(), QString::fromLatin1(c.state)) << c.markerVoltage;
    }
}

// Answers whose end the line does not show: in transition mode an idle byte parses a
// standard answer from 127 bits on (its missing CRC bits taken from the computed CRC) and a
// special command's answer from 3 bits short of its length. The decoder's bit store holds
// the opposite CRC bits from an earlier answer, so only the computed ones can pass.
TEST_F(HXRDecoderTest, CutAnswersArePaddedFromTheComputedCrc)
{
    // A standard answer and one whose CRC has the other two top bits.
    const std::vector<uint8_t> answer = kAnswer;
    std::vector<uint8_t> other;
    // Raises the pressure by 1 psi at a time until both top CRC bits are the opposite of the
    // answer's, for instance 2 where the answer has 1. The empty test comes first because
    // crcTopBits reads the last byte.
    for (double psi = 2501.0; other.empty() || crcTopBits(other) != (crcTopBits(answer) ^ 3); psi += 1.0)
        other = hxr::pollAnswer(33, hxr::rawTemperatureOf(85.0), hxr::rawPressureOf(psi));
    std::vector<uint8_t> corrupt = answer;
    // Damages one pressure bit and keeps the old CRC. Filling in two missing CRC bits must not
    // hide this, as the other 14 still come from the line.
    corrupt[8] ^= 0x10;
    // The same for a probe answer (7 bytes), where only the CRC's top bit can be missing.
    const std::vector<uint8_t> probe = hxr::withCrc({33, 3, 2, 0x12, 0x34});
    std::vector<uint8_t> otherProbe;
    // Looks for a probe answer with the opposite top CRC bit by counting up its last data byte.
    for (int v = 0; otherProbe.empty() || (otherProbe.back() >> 7) == (probe.back() >> 7); ++v)
        otherProbe = hxr::withCrc({33, 3, 2, 0x56, static_cast<uint8_t>(v)});

    struct Case {
        const char *name;
        const std::vector<uint8_t> *answer;
        const std::vector<uint8_t> *before;
        int keptBits;  // answer bits after the preamble
        int special;   // expected bits of a special command, 0 for a poll
        int rawFrames; // poll: raw records written
        int status;    // poll: status of that record
        int bytes;     // special: bytes handed to the service, -1 none
        bool crcBad;   // special
    };
    // The last byte of a poll answer has its start bit at position 120, data bits 0 to 7 at 121 to
    // 128 and its stop bit at 129. Keeping 129 bits loses the stop bit, 128 also CRC bit 7, and
    // 127 also CRC bit 6. For the 70-bit probe, 67 bits are still parsed, but as 6 bytes with a
    // bad CRC.
    const Case cases[] = {
        {"whole poll answer", &answer, &other, 130, 0, 1, HXRFrame::StatusGood, -1, false},
        {"stop bit missing", &answer, &other, 129, 0, 1, HXRFrame::StatusGood, -1, false},
        {"CRC bit 7 missing", &answer, &other, 128, 0, 1, HXRFrame::StatusGood, -1, false},
        {"CRC bits 6 and 7 missing", &answer, &other, 127, 0, 1, HXRFrame::StatusGood, -1, false},
        {"cut to 127, pressure bit wrong", &corrupt, &other, 127, 0, 1, HXRFrame::StatusBadCRC, -1, false},
        {"cut to 126 bits", &answer, &other, 126, 0, 0, 0, -1, false},
        {"whole probe answer", &probe, &otherProbe, 70, 70, 0, 0, 7, false},
        {"probe, stop bit missing", &probe, &otherProbe, 69, 70, 0, 0, 7, false},
        {"probe, CRC bit 7 missing", &probe, &otherProbe, 68, 70, 0, 0, 7, false},
        {"probe cut to 67 bits", &probe, &otherProbe, 67, 70, 0, 0, 6, true},
        {"probe cut to 66 bits", &probe, &otherProbe, 66, 70, 0, 0, -1, false},
    };
    for (const Case &c : cases) {
        // (A held-back poll answer asks the manager to retry its service: set it each time.)
        manager.setState(GaugeManager::HXRGaugeSearchWaitingForResponse);
        // Sends the complete other answer first, so the bit store is filled with the opposite CRC
        // bits.
        exchangeBitsTR(hxr::answerBits(*c.before, 20), c.special);
        manager.setState(GaugeManager::HXRGaugeSearchWaitingForResponse);
        // Forgets what the preparing answer produced; only the cut one is judged.
        gauge->raw.clear();
        manager.answers.clear();
        manager.badCrcs.clear();
        std::vector<int> bits = hxr::answerBits(*c.answer, 20);
        // Removes the missing bits from the end and leaves the 20 preamble bits alone: for 127
        // kept bits, 150 - (130 - 127) = 147.
        bits.resize(bits.size() - (c.answer->size() * 10 - static_cast<size_t>(c.keptBits)));
        exchangeBitsTR(bits, c.special);
        if (c.special == 0) {
            ASSERT_EQ(gauge->raw.size(), c.rawFrames) << c.name;
            if (c.rawFrames > 0) {
                EXPECT_EQ(gauge->raw[0]._status, c.status) << c.name;
            }
        } else if (c.bytes < 0) {
            EXPECT_TRUE(manager.answers.isEmpty()) << c.name;
        } else {
            ASSERT_EQ(manager.answers.size(), 1)
                << c.name << "\n"
                << log.lines.mid(log.lines.size() - 12).join("\n").toStdString();
            EXPECT_EQ(manager.answers[0].size(), c.bytes) << c.name;
            EXPECT_EQ(manager.badCrcs[0], c.crcBad) << c.name;
            // With a bad CRC only the size is checked, since the last byte did not arrive whole.
            if (!c.crcBad) {
                EXPECT_EQ(manager.answers[0],
                          QByteArray(reinterpret_cast<const char *>(c.answer->data()), c.bytes))
                    << c.name;
            }
        }
        // An answer too short to parse leaves its bits in the store, 126 or 66 of them with the
        // preamble not counted; a parsed one leaves none.
        EXPECT_EQ(decoder->bitCount(), c.bytes < 0 && c.rawFrames == 0 ? c.keptBits : 0) << c.name;
    }
}

// The bits of an answer cut too short to parse are not parsed with the next exchange.
TEST_F(HXRDecoderTest, ACutAnswerIsNotParsedWithTheNextExchange)
{
    std::vector<int> cut = hxr::answerBits(kAnswer, 20);
    // Keeps the preamble and 100 of the 130 answer bits, too few for the idle line to trigger a
    // parse.
    cut.resize(20 + 100);
    exchangeBitsTR(cut);
    EXPECT_TRUE(gauge->raw.isEmpty());
    manager.setState(GaugeManager::HXRGaugeSearchWaitingForResponse);
    const std::vector<uint8_t> probe = hxr::withCrc({33, 3, 2, 0x12, 0x34});
    // If the 100 old bits were still counted, the 70 bits expected here would be reached at once
    // and the wrong bytes would be handed on.
    exchangeBitsTR(hxr::answerBits(probe, 20), 70);
    ASSERT_EQ(manager.answers.size(), 1);
    EXPECT_EQ(manager.answers[0], QByteArray(reinterpret_cast<const char *>(probe.data()), 7));
    EXPECT_FALSE(manager.badCrcs[0]);
}

// A wrong start or stop bit names the byte and the byte count, in the error record, the
// capture's event (two spaces after "stop") and the log.
TEST_F(HXRDecoderTest, FramingErrorsNameTheirByte)
{
    struct Case {
        int flippedBit; // position in the answer after the preamble
        const char *record;
        const char *event;
        const char *logged;
    };
    // Position 20 is the start bit of the third byte, 49 the stop bit of the fifth (4 * 10 + 9)
    // and 120 the start bit of the last. The record and the event count bytes from 1, the log line
    // from 0, so byte 3 appears there as byte 2.
    const Case cases[] = {
        {20, "FramingError: start bit error on byte 3/13", "FramingError: start bit error on byte 3/13",
         "FRAME ERROR expected start bit on byte 2 "},
        {49, "FramingError: stop bit error on byte 5/13", "FramingError: stop  bit error on byte 5/13",
         "FRAME ERROR expected stop bit on byte 4 "},
        {120, "FramingError: start bit error on byte 13/13", "FramingError: start bit error on byte 13/13",
         "FRAME ERROR expected start bit on byte 12 "},
    };
    for (const Case &c : cases) {
        std::vector<int> bits = hxr::answerBits(kAnswer, 20);
        bits[20 + static_cast<size_t>(c.flippedBit)] ^= 1;
        gauge->raw.clear();
        gauge->errors.clear();
        events.clear();
        log.lines.clear();
        exchangeBitsTR(bits);
        EXPECT_TRUE(gauge->raw.isEmpty()) << c.record;
        // One wrong bit gives one error, not a further one for each byte behind it.
        ASSERT_EQ(gauge->errors.size(), 1) << c.record;
        EXPECT_EQ(gauge->errors[0].first, Gauge::FramingError);
        EXPECT_EQ(gauge->errors[0].second.toStdString(), c.record);
        bool evented = false;
        for (const DataEvent &e : events)
            evented =
                evented || (e.type() == DataEvent::ErrorFrame && e.text() == QString::fromLatin1(c.event));
        EXPECT_TRUE(evented) << c.event;
        EXPECT_TRUE(log.contains(QString::fromLatin1(c.logged))) << c.logged;
        // The rest of the answer is thrown away with the error, so the next exchange begins with
        // an empty store.
        EXPECT_EQ(decoder->bitCount(), 0);
    }
}

// The capture's CRC event spans the answer from its first bit to its 44th, whatever its length.
TEST_F(HXRDecoderTest, CrcEventEndsAtTheFortyFourthBit)
{
    std::vector<uint8_t> poll = kAnswer;
    poll[9] ^= 0x01;
    std::vector<uint8_t> info = {33, 3, 24};
    for (int i = 0; i < 24; ++i)
        info.push_back(static_cast<uint8_t>('A' + i));
    // 3 bytes of head, 24 of text and 2 of CRC make 29 bytes, the 290 bits announced below. The
    // flip that follows comes after the CRC is made and so breaks it.
    info = hxr::withCrc(info);
    info[20] ^= 0x80;
    manager.setState(GaugeManager::HXRGaugeSearchWaitingForResponse);
    for (int special : {0, 290}) {
        events.clear();
        decoder->setCurrentGauge(gauge);
        decoder->sentCommand(393);
        if (special)
            decoder->setNonStandardResponse(special);
        std::vector<quint32> line =
            drawExchange(pollCommandSamples(33), special ? info : poll, LineSignalOptions());
        decoder->addData(line.data(), static_cast<int>(line.size()), sequence);
        sequence += static_cast<quint32>(line.size());
        std::vector<qint32> bitStarts;
        const DataEvent *crc = nullptr;
        // The bit events appear in line order, so their index is the bit's place in the answer.
        // The pointer to the CRC event stays valid because the events are not changed until the
        // next round clears them.
        for (const DataEvent &e : events) {
            if (e.type() == DataEvent::Bit0 || e.type() == DataEvent::Bit1)
                bitStarts.push_back(e.start());
            if (e.type() == DataEvent::ErrorCRC)
                crc = &e;
        }
        ASSERT_EQ(bitStarts.size(), special ? 290u : 130u);
        ASSERT_NE(crc, nullptr) << special;
        EXPECT_EQ(crc->start(), bitStarts[0]);
        // Index 43 is the 44th bit, for the answer of 130 bits as well as for that of 290.
        EXPECT_EQ(crc->end(), bitStarts[43]) << special;
    }
    // Only the special answer reaches the service; the poll's bad CRC stays with the gauge.
    ASSERT_EQ(manager.badCrcs.size(), 1);
    EXPECT_TRUE(manager.badCrcs[0]);
}

// Data items by sub type: a sub type 1 gauge's frames carry fixed values; a vibration node's
// carry VX and VY and leave the gauge's pressure and temperature histories alone.
TEST_F(HXRDecoderTest, DataItemsBySubType)
{
    gauge->setGaugeSubType(1);
    for (int i = 0; i < 7; ++i)
        exchange(kAnswer);
    ASSERT_FALSE(decoded.isEmpty());
    HXRFrame frame = decoded.last();
    // Asserted because the loop below reads four items.
    ASSERT_EQ(frame.dataItemCount(), 4);
    const char *names[] = {"PRESSURE2", "TEMP2", "VX", "VY"};
    const float values[] = {2.0f, 3.0f, 0.5f, 0.4f};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(frame.dataItem(i).mnemonic()->name(), QString::fromLatin1(names[i]));
        EXPECT_FLOAT_EQ(frame.dataItem(i).mnemonic()->floatValue(), values[i]) << names[i];
    }
    // The fixed values come in addition: the pressure measured by the gauge is still the one from
    // the answer.
    EXPECT_FLOAT_EQ(frame.pressure, 2500.0f);

    gauge->setGaugeSubType(2);
    decoded.clear();
    const int history = gauge->historyFrames;
    // 0xFF38 is -200 and 0x0064 is 100, in thousandths.
    exchange(hxr::withCrc({33, 3, 4, 0xFF, 0x38, 0x00, 0x64})); // -0.2, 0.1
    ASSERT_EQ(decoded.size(), 1);
    ASSERT_EQ(decoded[0].dataItemCount(), 2);
    EXPECT_FLOAT_EQ(decoded[0].dataItem(0).mnemonic()->floatValue(), -0.2f);
    EXPECT_FLOAT_EQ(decoded[0].dataItem(1).mnemonic()->floatValue(), 0.1f);
    EXPECT_EQ(gauge->historyFrames, history);
}

// While the manager reads a gauge's information, answers neither count as packets nor are
// dropped as the first after power-on.
TEST_F(HXRDecoderTest, InformationReadNeitherCountsNorDropsTheFirstAnswer)
{
    gauge->notifyPowerIsOff();
    // Taken after the power-off, so the checks below compare with the count that call left behind.
    const int packets = gauge->hxrPacketsSincePowerOn();
    manager.setState(GaugeManager::HXRReadGaugeInfoWaitingForResponse);
    exchangeBitsTR(hxr::answerBits(hxr::withCrc({33, 3, 2, 0x12, 0x34}), 20), 70);
    EXPECT_EQ(gauge->hxrPacketsSincePowerOn(), packets);
    EXPECT_FALSE(log.contains(QStringLiteral("IGNORING FIRST PACKET")));
    ASSERT_EQ(manager.infoAnswers.size(), 1);
    EXPECT_EQ(manager.infoAnswers[0].size(), 7);
    // The same answer in another state now counts as the first packet, which shows that the
    // information read did not use up that place.
    manager.setState(GaugeManager::HXRGaugeSearchWaitingForResponse);
    exchangeBitsTR(hxr::answerBits(hxr::withCrc({33, 3, 2, 0x12, 0x34}), 20), 70);
    EXPECT_EQ(gauge->hxrPacketsSincePowerOn(), packets + 1);
    EXPECT_TRUE(log.contains(QStringLiteral("IGNORING FIRST PACKET AFTER POWER ON (a)")));
    // The dropped answer does not reach the service either, so a search must ask again after
    // power-on.
    EXPECT_TRUE(manager.answers.isEmpty());
}

// Range limits: pressure up to 20000 psi and temperature from -100 to 450 degrees are
// values; a raw word 0x7FFFFFFF never is.
TEST_F(HXRDecoderTest, RangeLimitsOfValues)
{
    struct Case {
        quint32 rawTemperature;
        quint32 rawPressure;
        bool outOfRange;
    };
    // Raw pressure is in thousandths of a psi, so 20000000 is exactly 20000 and still a value,
    // while 20000010 is 20000.01 and too high. The temperatures lie a tenth of a degree to either
    // side of their limits.
    const Case cases[] = {
        {hxr::rawTemperatureOf(85.0), 20000000u, false},
        {hxr::rawTemperatureOf(85.0), 20000010u, true},
        {hxr::rawTemperatureOf(85.0), 0x7FFFFFFFu, true},
        {0x7FFFFFFFu, hxr::rawPressureOf(2500.0), true},
        {hxr::rawTemperatureOf(449.9), hxr::rawPressureOf(2500.0), false},
        {hxr::rawTemperatureOf(450.1), hxr::rawPressureOf(2500.0), true},
        {hxr::rawTemperatureOf(-100.1), hxr::rawPressureOf(2500.0), true},
    };
    for (const Case &c : cases) {
        log.lines.clear();
        exchange(hxr::pollAnswer(33, c.rawTemperature, c.rawPressure));
        // The message is expected from the second row on, when the history is nowhere near full,
        // so the range check does not wait for history.
        EXPECT_EQ(log.contains(QStringLiteral(" : OUT OF RANGE VALUES ")), c.outOfRange)
            << c.rawTemperature << " " << c.rawPressure;
    }
}

// Test mode draws one number per set percentage and logs each verdict; percentage 0 draws
// and logs nothing.
TEST_F(HXRDecoderTest, TestModeLogsEveryDraw)
{
    struct Case {
        float temperature, pressure, packet;
        std::vector<const char *> logged;
        std::vector<const char *> absent;
        int status; // of the raw record; -1 when the packet is lost
    };
    // 0.0001 is above 0, so the draw is made and logged, yet it is small enough for the value to
    // be left alone. Raw records keep the good status even in the failing rows, as the alteration
    // shows only in what is handed on.
    const Case cases[] = {
        {0, 0, 0, {}, {"FailPercentage"}, HXRFrame::StatusGood},
        {100,
         0,
         0,
         {"temperatureFailPercentage check", "FAILING TEMPERATURE"},
         {"pressureFailPercentage", "packetFail"},
         HXRFrame::StatusGood},
        {0.0001f,
         0.0001f,
         0.0001f,
         {"temperatureFailPercentage check", "leaving temperature alone", "pressureFailPercentage check",
          "leaving pressure alone", "leaving packet alone"},
         {"FAILING"},
         HXRFrame::StatusGood},
        {0, 0, 100, {"FAILING PACKET"}, {"temperatureFail", "pressureFail"}, HXRFrame::StatusGood},
    };
    decoder->setTestMode(true);
    for (const Case &c : cases) {
        std::srand(1); // draws of 0.00 would fail even the smallest percentage
        decoder->setTestFailPercentages(c.temperature, c.pressure, c.packet);
        log.lines.clear();
        gauge->raw.clear();
        exchange(kAnswer);
        for (const char *text : c.logged)
            EXPECT_TRUE(log.contains(QString::fromLatin1(text))) << text;
        for (const char *text : c.absent)
            EXPECT_FALSE(log.contains(QString::fromLatin1(text))) << text;
        // The raw record is expected in each row, the one with the failing packet included.
        ASSERT_EQ(gauge->raw.size(), 1);
        EXPECT_EQ(gauge->raw[0]._status, c.status);
    }
}

// Hostile calls: huge and negative counts, sequence numbers that jump back, operations out
// of their order, a decoder without a current gauge; a clean answer decodes afterwards.
TEST_F(HXRDecoderTest, HostileCountsAndOrderLeaveTheDecoderWorking)
{
    const std::vector<quint32> clean = drawExchange(pollCommandSamples(33), kAnswer, LineSignalOptions());
    struct Step {
        const char *name;
        std::function<void()> run;
    };
    const std::vector<Step> steps = {
        {"huge command", [&] { decoder->sentCommand(2147483647); }},
        {"negative command", [&] { decoder->sentCommand(-2147483647 - 1); }},
        {"huge special answer", [&] { decoder->setNonStandardResponse(2147483647); }},
        {"negative special answer", [&] { decoder->setNonStandardResponse(-5); }},
        {"negative block",
         [&] {
             // The pointers are null, so a negative count has to be turned away before any word is
             // read.
             decoder->addData(nullptr, -8, 0);
             decoder->addDataTR(nullptr, -3);
         }},
        {"sequence running back",
         [&] {
             // A copy is needed because addData writes into its block, and the later steps use the
             // clean line again. The sequence numbers start at the top of the 32-bit range and
             // fall by 250 per block while the samples run forward.
             std::vector<quint32> line = clean;
             for (size_t offset = 0; offset < line.size(); offset += 250)
                 decoder->addData(line.data() + offset, int(std::min<size_t>(250, line.size() - offset)),
                                  quint32(0xFFFFFFFFu - offset));
         }},
        {"answer before its command",
         [&] {
             // Leaves out the first 120 ms at 10 kHz; the command takes about 82 ms (393 samples
             // at 4800 Hz). The line is played before sentCommand announces anything.
             std::vector<quint32> line(clean.begin() + 1200, clean.end());
             decoder->addData(line.data(), int(line.size()), 5);
             decoder->sentCommand(393);
         }},
        {"no current gauge",
         [&] {
             // Both kinds of data and the clearing must work without a gauge to credit them to.
             // The loop below selects the gauge again for the next step.
             decoder->setCurrentGauge(nullptr);
             decoder->sentCommand(393);
             std::vector<quint32> line = clean;
             decoder->addData(line.data(), int(line.size()), 5);
             std::vector<quint32> transitions(64, 0x1B1B3636u);
             transitions.push_back(0xFFFFFFFFu);
             decoder->addDataTR(transitions.data(), int(transitions.size()));
             decoder->clearPartialFrame();
         }},
        {"parse of nothing", [&] { decoder->parseFrame(); }},
        {"clear mid answer",
         [&] {
             std::vector<quint32> line(clean.begin(), clean.begin() + long(clean.size() / 2));
             decoder->addData(line.data(), int(line.size()), 7);
             decoder->clearPartialFrame();
         }},
    };
    // The steps share one decoder, so damage left by one would also show in the exchanges after
    // later ones.
    for (const Step &step : steps) {
        decoder->setCurrentGauge(gauge);
        step.run();
        // Six seconds is past the five that transition mode lasts, so the clean answer is read as
        // samples.
        clock.advance(6000);
        gauge->raw.clear();
        exchange(kAnswer);
        ASSERT_EQ(gauge->raw.size(), 1) << step.name;
        EXPECT_EQ(gauge->raw[0]._rawPressure, hxr::rawPressureOf(2500.0)) << step.name;
    }
}

// minimodem draws the answer in the same tones (phase-continuous, not restarted at each
// bit); taken at the line's sample rate and scaled to the gauges' 40 counts it decodes like the gauges' own.
TEST_F(HXRDecoderTest, MinimodemAnswerDecodes)
{
    if (!QFile::exists(QStringLiteral(GAUGES_TEST_MINIMODEM)))
        GTEST_SKIP() << "minimodem is not installed (scripts/install-deps.sh)";
    QTemporaryDir dir;
    const QString wav = dir.filePath(QStringLiteral("answer.wav"));
    QProcess modem;
    modem.start(QStringLiteral(GAUGES_TEST_MINIMODEM),
                {QStringLiteral("--tx"), QStringLiteral("-q"), QStringLiteral("-R"), QStringLiteral("48000"),
                 QStringLiteral("-M"), QStringLiteral("1200"), QStringLiteral("-S"), QStringLiteral("2400"),
                 QStringLiteral("-f"), wav, QStringLiteral("1200")});
    ASSERT_TRUE(modem.waitForStarted(10000));
    modem.write(QByteArray(reinterpret_cast<const char *>(kAnswer.data()), static_cast<int>(kAnswer.size())));
    // Ends the program's input; it would otherwise wait for more bytes and never finish the file.
    modem.closeWriteChannel();
    ASSERT_TRUE(modem.waitForFinished(30000));
    QFile file(wav);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray contents = file.readAll();
    const int data = contents.indexOf("data");
    ASSERT_GT(data, 0);
    // minimodem leads with about two mark bits; the gauges send a longer preamble, so 24
    // more bits of mark (whole cycles, phase-continuous with minimodem's start) go first.
    std::vector<double> audio;
    // 200 samples at 10 kHz are 20 ms, which is 24 whole cycles of 1200 Hz.
    for (int k = 0; k < 200; ++k)
        audio.push_back(32767.0 * std::sin(2.0 * M_PI * 1200.0 * k / 10000.0));
    // Starting at 1 keeps the later division valid even if the audio were silent.
    double peak = 1;
    // minimodem keeps whole samples per bit, so it draws at 48 kHz (40 per bit) and the
    // line's 10 kHz samples are read from that.
    std::vector<double> wide;
    // Skips the chunk's name and its size, 4 bytes each, to reach the first 16-bit sample.
    for (int i = data + 8; i + 1 < contents.size(); i += 2)
        wide.push_back(qFromLittleEndian<qint16>(contents.constData() + i));
    for (int k = 0;; ++k) {
        // 48000 / 10000 = 4.8 input samples for each output sample, read by straight-line
        // interpolation: output 1 lies at 4.8, which is sample 4 plus 0.8 of the step to sample 5.
        const double at = k * 4.8;
        const size_t i = static_cast<size_t>(at);
        if (i + 1 >= wide.size())
            break;
        audio.push_back(wide[i] + (wide[i + 1] - wide[i]) * (at - static_cast<double>(i)));
    }
    for (double a : audio)
        peak = std::max(peak, std::abs(a));
    decoder->setCurrentGauge(gauge);
    decoder->sentCommand(393);
    std::vector<quint32> line = drawExchange(pollCommandSamples(33), {}, LineSignalOptions());
    // Shortens the quiet stretch after the command by 150 ms, so the answer added next does not
    // come too late.
    line.resize(line.size() - 1500);
    // Scales the loudest point to 20 counts either side of the idle current 58, which is 40 from
    // peak to peak, and keeps the voltage at its resting 678.
    for (double a : audio)
        line.push_back(static_cast<quint32>(std::lround(58 + a / peak * 20)) << 16 | 678u);
    // 30 ms of idle line let the decoder finish the last bits.
    line.insert(line.end(), 300, 58u << 16 | 678u);
    decoder->addData(line.data(), static_cast<int>(line.size()), sequence);
    ASSERT_EQ(gauge->raw.size(), 1) << log.lines.join("\n").toStdString();
    EXPECT_EQ(gauge->raw[0]._rawPressure, hxr::rawPressureOf(2500.0));
}

} // namespace
