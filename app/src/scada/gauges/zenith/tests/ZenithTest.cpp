// The Zenith family: request encoding, the decoder on replies drawn by the simulator's own
// Zenith signal code, frame messages, custom command sequences, the COE factory, and the
// line state machine polling a simulated Zenith gauge in process.
#include "Clock.h"
#include "GaugeLine.h"
#include "GaugeManager.h"
#include "LinkCommandTable.h"
#include "LogSink.h"
#include "Message.h"
#include "Rack.h"
#include "RackFile.h"
#include "System.h"
#include "ZenithSignal.h"
#include "hxr/HXRGauge.h"
#include "zenith/ZenithCommand.h"
#include "zenith/ZenithDecoder.h"
#include "zenith/ZenithGauge.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

namespace
{

// Exercises the gauge family without hardware: requests are encoded and read back, replies drawn
// by the simulator go through the real decoder, and the in-process line test joins both
// directions. CollectingLog and TestLine keep what would be logged, sent or written to a card, and
// the tests assert on those lists. ZenithDecoderTest sets up a line with one gauge and gathers its
// frames; tests that expect a frame must first use up the two ignored replies. Timed tests move a
// ManualClock by hand, so limits can be hit to the millisecond. The peer tests run installed
// programs as child processes.
class CollectingLog : public LogSink
{
public:
    void log(const QString &label, const QString &text) override { lines << label + ": " + text; }
    // Counts matching lines, not matches: contains() adds 0 or 1, so a line that holds the part
    // twice still counts once.
    int count(const QString &part) const
    {
        int n = 0;
        for (const QString &line : lines)
            n += line.contains(part);
        return n;
    }
    QStringList lines;
};

// A line without a card: what it would send or set is kept for the test.
class TestLine : public GaugeManager
{
public:
    TestLine() : GaugeManager(nullptr) {}
    bool writeCardRegister(int reg, quint32 value) override
    {
        registers << qMakePair(reg, value);
        return true;
    }
    // Acknowledges inside the call, as if the samples had gone out at once, so the line does not
    // wait for a card. The tick is stored before the acknowledgement and marks the moment of
    // sending.
    void transmitCommand(const QVector<qint32> &samples, int triggerRegister, qint32) override
    {
        commands << samples;
        triggers << triggerRegister;
        commandTicks << sliceTicks();
        handleCommandSentACK();
    }
    int slot() const override { return 1; }
    void setMnemonic(const QString &name, float value) override { floats[name] = value; }
    void setMnemonic(const QString &, int) override {}
    void setMnemonic(const QString &, const QString &, int) override {}
    int gaugeIndexOffset() const override { return 0; }
    int lineNumber() const override { return 1; }
    void lowVoltageNotification(bool) override {}
    void sendToDesktop(int, const Message &message) override { sent << message; }
    // Reads parameter 2, which is the text in messages built as slot, address, text. For a command
    // with another layout the result would be meaningless.
    QStringList textsOf(int command) const
    {
        QStringList texts;
        for (const Message &m : sent)
            if (m.command() == command)
                texts << QString::fromLocal8Bit(m.parameterAsString(2));
        return texts;
    }

    QList<QPair<int, quint32>> registers;
    QList<QVector<qint32>> commands;
    QList<int> triggers;
    QList<quint32> commandTicks;
    QList<Message> sent;
    QMap<QString, float> floats;
};

// ---- Encoding ---------------------------------------------------------------------------

// The low halves of the encoded words as signed levels.
std::vector<qint16> levels(const std::vector<char> &buffer, int bytes)
{
    std::vector<qint16> out;
    for (int i = 0; i < bytes; i += 4) {
        const quint32 word = qFromLittleEndian<quint32>(buffer.data() + i);
        // A sample lives in the low 16 bits and the upper half must be clear. The cast restores
        // the sign: 0xFE5A becomes 65114 - 65536 = -422.
        EXPECT_EQ(word >> 16, 0u);
        out.push_back(static_cast<qint16>(word & 0xFFFF));
    }
    return out;
}

TEST(ZenithCommandTest, EncodingTable)
{
    struct Case {
        int baud;
        ZenithCommand::Parity parity;
        int samples;
    };
    // Rates are held between 300 and 2400, so 100 gives the length of 300 and 9600 that of 2400.
    // At 1200 baud a bit is 26000 / 1200 = 21.67 samples and 80 bits are 1733.3; the idle samples
    // at both ends and rounding make up the rest of 1739. The parity bit raises the count to 88
    // bits.
    const Case cases[] = {
        {1200, ZenithCommand::NoParity, 1739}, {100, ZenithCommand::NoParity, 6939},
        {300, ZenithCommand::NoParity, 6939},  {9600, ZenithCommand::NoParity, 873},
        {2400, ZenithCommand::NoParity, 873},  {1200, ZenithCommand::ZeroParityBit, 1913},
    };
    TestLine line;
    auto *gauge = new ZenithGauge(1, 1, QStringLiteral("Z"));
    // The line takes the gauge over, so the test does not delete it. Being on the line is also
    // what lets the gauge find its manager.
    ASSERT_TRUE(line.addGauge(gauge));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.baud);
        ZenithCommand command(gauge, c.baud, c.parity, 0, 4, 2, 4);
        std::vector<char> buffer(ZenithCommand::BufferBytes);
        const int bytes = command.buildCommand(buffer.data());
        ASSERT_EQ(bytes, 4 * c.samples);
        const std::vector<qint16> l = levels(buffer, bytes);
        EXPECT_EQ(l.front(), 0);
        for (int i = 1; i <= 4; ++i)
            EXPECT_EQ(l[l.size() - size_t(i)], 0);
        // Just two levels may occur, 0 and -422; any other value would be a half-drawn edge.
        for (qint16 v : l)
            EXPECT_TRUE(v == 0 || quint16(v) == 0xFE5A) << v;
        // Read back at the bit centres: 10 or 11 bits a byte, the tenth 0 with parity.
        const double perBit = 26000.0 / qBound(300, c.baud, 2400);
        const int bitsPerByte = c.parity ? 11 : 10;
        // The whole request for address 1: the address, five fixed bytes and the two CRC bytes, in
        // the order they go out.
        const unsigned char expected[] = {0x01, 0x04, 0x00, 0x02, 0x00, 0x04, 0x50, 0x09};
        for (int b = 0; b < 8; ++b) {
            auto bit = [&](int k) {
                // The 1 skips the idle sample in front and the 0.5 aims at the middle of the bit,
                // where rounded edges do no harm. At 1200 baud the start bit of byte 1 is read at
                // 1 + 10.5 x 21.67 = 228.5, so at sample 228.
                const size_t at = size_t(1 + (b * bitsPerByte + k + 0.5) * perBit);
                // The line is inverted against its level: 0 is a logical 1, the negative level a
                // logical 0.
                return l[at] == 0 ? 1 : 0;
            };
            EXPECT_EQ(bit(0), 0);
            int value = 0;
            // Data bits come lowest first, directly behind the start bit.
            for (int k = 0; k < 8; ++k)
                value |= bit(1 + k) << k;
            EXPECT_EQ(value, expected[b]) << "byte " << b;
            if (c.parity) {
                // This parity mode sends a constant 0, whatever the number of ones in the byte.
                EXPECT_EQ(bit(9), 0);
            }
            EXPECT_EQ(bit(bitsPerByte - 1), 1);
        }
    }
}

TEST(ZenithCommandTest, FirstBitsAndLevels)
{
    // No gauge is needed here because the bytes are passed in; the address would otherwise have to
    // come from the gauge.
    ZenithCommand command(nullptr, 1200, ZenithCommand::NoParity, 0, 4, 2, 4);
    std::vector<char> buffer(ZenithCommand::BufferBytes);
    const unsigned char zeros[] = {0x00};
    const int bytes = command.buildCommand(buffer.data(), 1200, zeros, 1);
    const std::vector<qint16> l = levels(buffer, bytes);
    // A zero byte: start and eight data bits low, stop bit high.
    std::vector<int> runs;
    // Collects the lengths of equal stretches. The loop starts at 1 to leave out the idle sample
    // in front and stops four short to leave out the idle tail, which would otherwise lengthen the
    // stop bit's run.
    for (size_t i = 1; i < l.size() - 4; ++i) {
        if (i == 1 || l[i] != l[i - 1])
            runs.push_back(0);
        ++runs.back();
    }
    ASSERT_EQ(runs.size(), 2u);
    // Nine low bits of 21.67 samples would be 195. Each edge falls on a whole sample, so bits are
    // 21 or 22 long, and the first takes 23, which brings the run to 196.
    EXPECT_EQ(runs[0], 23 + 21 + 22 + 22 + 21 + 22 + 22 + 21 + 22);
    // The low level in volts and its count; as a 16-bit word this is the 0xFE5A of the table test.
    EXPECT_EQ(ZenithCommand::levelCounts(-6.2f), -422);
    EXPECT_EQ(ZenithCommand::levelCounts(0.0f), 0);
    // Nothing that does not fit is written.
    std::vector<char> small(64);
    // 64 bytes hold 16 samples, while a single byte at 1200 baud needs over 200. The answer is 0,
    // not a shortened block.
    EXPECT_EQ(command.buildCommand(small.data(), 1200, zeros, 1, int(small.size())), 0);
    EXPECT_EQ(command.buildCommand(buffer.data(), 1200, zeros, -1), 0);
    unsigned char request[8];
    ZenithCommand(nullptr, 1200, ZenithCommand::NoParity, 0, 4, 2, 4).requestBytes(7, request);
    const unsigned char seven[] = {0x07, 0x04, 0x00, 0x02, 0x00, 0x04};
    // Compares the six bytes ahead of the CRC; the CRC itself is covered by the encoding table and
    // the peer test.
    EXPECT_EQ(std::memcmp(request, seven, 6), 0);
}

TEST(ZenithCommandTest, SimulatedGaugeReadsTheRequest)
{
    TestLine line;
    auto *gauge = new ZenithGauge(1, 17, QStringLiteral("Z"));
    ASSERT_TRUE(line.addGauge(gauge));
    std::unique_ptr<GaugeCommand> command(gauge->prepareCommand());
    EXPECT_EQ(command->type(), QStringLiteral("zenith"));
    EXPECT_EQ(gauge->sendCommand(command.get()), 1739);
    ASSERT_EQ(line.commands.size(), 1);
    EXPECT_EQ(line.triggers.first(), 784);
    EXPECT_TRUE(line.registers.contains(qMakePair(772, 1u)));
    EXPECT_TRUE(line.registers.contains(qMakePair(0x303, 999u)));
    std::vector<uint32_t> samples(line.commands.first().begin(), line.commands.first().end());
    const zenith::Request request = zenith::decodeRequest(samples, 26000.0);
    ASSERT_TRUE(request.valid) << request.error;
    EXPECT_EQ(request.bytes, (std::vector<uint8_t>{17, 4, 0, 2, 0, 4, 0x52, 0x99}));
    // A gauge without an address sends nothing.
    gauge->setAddress(0);
    // The address check comes before the transmit, so the list of sent commands must stay at one
    // entry as well as the result being 0.
    EXPECT_EQ(gauge->sendCommand(command.get()), 0);
    EXPECT_EQ(line.commands.size(), 1);
}

// With a test node address in the unit's settings, every request goes to that address.
TEST(ZenithCommandTest, TestNodeAddressReplacesTheGauges)
{
    QTemporaryDir root;
    // Points the program at the temporary directory, so the settings written below are used in
    // place of the unit's own. It has to be set before the System is created and loads them.
    qputenv("SCADA_ROOT", root.path().toLocal8Bit());
    QDir().mkpath(root.path() + QStringLiteral("/root/config"));
    QFile config(root.path() + QStringLiteral("/root/config/system.xml"));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    config.write("<?xml version=\"1.0\"?>\n<root>\n<testNodeAddress>7</testNodeAddress>\n</root>\n");
    config.close();
    ManualClock clock(QDateTime::fromSecsSinceEpoch(1767225600), 1000);
    SystemEnvironment environment;
    environment.clock = &clock;
    environment.publish = [](const QString &, const QByteArray &payload) { return int(payload.size()); };
    environment.startUp = false;
    {
        // The scope ends the System, and the line declared after it, while the clock, the
        // environment and the directory still exist. Only then is SCADA_ROOT taken back, so later
        // tests do not see it.
        System system(environment);
        system.load(QString());
        ASSERT_EQ(qint32(system.testNodeAddress()), 7);
        TestLine line;
        // Address 3 differs from the 7 in the settings, so the first request byte shows which of
        // the two was used.
        auto *gauge = new ZenithGauge(1, 3, QStringLiteral("Z"));
        ASSERT_TRUE(line.addGauge(gauge));
        std::unique_ptr<GaugeCommand> command(gauge->prepareCommand());
        ASSERT_EQ(gauge->sendCommand(command.get()), 1739);
        std::vector<uint32_t> samples(line.commands.first().begin(), line.commands.first().end());
        const zenith::Request request = zenith::decodeRequest(samples, 26000.0);
        ASSERT_TRUE(request.valid) << request.error; // the CRC covers the 7
        EXPECT_EQ(request.bytes[0], 7);
    }
    qunsetenv("SCADA_ROOT");
}

// ---- Decoder ----------------------------------------------------------------------------

class ZenithDecoderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Clock and log are set before the gauge is added, since adding it creates the decoder and
        // both should be in place by then.
        line.setClock(&clock);
        line.setLog(&log);
        gauge = new ZenithGauge(1, 1, QStringLiteral("Z"));
        // With these coefficients pressure and temperature come out as they were sent, which is
        // why the tests can compare exact floats with the simulator's input.
        ASSERT_TRUE(gauge->coeffs()->loadContents(QString(), "Zenith\nZ150A\n1\n1\n1\n0\n0\n"));
        ASSERT_TRUE(line.addGauge(gauge));
        ASSERT_EQ(line.decoders().size(), 1);
        decoder = qobject_cast<ZenithDecoder *>(line.decoders().first());
        ASSERT_NE(decoder, nullptr);
        EXPECT_EQ(decoder->decoderType(), 10421);
        decoder->setCurrentGauge(gauge);
        // The frame is copied by value inside the signal, so the list does not depend on how long
        // the decoder keeps it. The static_cast holds because this decoder emits frames of its own
        // family.
        QObject::connect(decoder, &GaugeDecoder::decodedFrame, [this](Gauge *, GaugeFrame *frame) {
            frames << *static_cast<ZenithFrame *>(frame);
        });
    }
    // Pressure and temperature vary between tests and the rest stays fixed. Each value differs
    // from the others, so swapped fields in the decoder would show up.
    static zenith::Values values(float p1 = 1500.25f, float t1 = 75.5f)
    {
        zenith::Values v;
        v.p1 = p1;
        v.t1 = t1;
        v.p2 = 1.5f;
        v.t2 = -2.25f;
        v.vx = 0.125f;
        v.vy = 1e-3f;
        v.u0 = 1;
        v.u[0] = 0xA0;
        v.u[3] = 0xA3;
        return v;
    }
    // The reply's intervals between idle bytes, as transition words.
    void feed(const std::vector<uint8_t> &intervals)
    {
        // Eight idle bytes of 255 add up to 2040 ticks, above the EndOfReplyTicks of 2000. The
        // tail also fills the last word: after 8 + 5 = 13 bytes it adds 8 + 3 and gives 24 bytes,
        // or six words. The outer % 4 turns a filler of 4 into 0 when the length already fits.
        std::vector<uint8_t> bytes(8, 255);
        bytes.insert(bytes.end(), intervals.begin(), intervals.end());
        bytes.insert(bytes.end(), 8 + (4 - bytes.size() % 4) % 4, 255);
        std::vector<quint32> words(bytes.size() / 4);
        // Four intervals share a word in memory order, so on a little-endian host the earliest one
        // sits in the lowest byte.
        std::memcpy(words.data(), bytes.data(), bytes.size());
        decoder->addDataTR(words.data(), int(words.size()));
    }
    void feedReply(const std::vector<uint8_t> &bytes, zenith::Spoil spoil = {})
    {
        feed(zenith::replyIntervals(bytes, spoil));
    }
    void passIgnoredReplies()
    {
        // Two replies match RepliesIgnoredAfterPowerOn. The 310 bits in the log are 31 bytes of
        // ten bits, so the replies were cut in full and then dropped. A failed ASSERT here leaves
        // this helper only, and the calling test goes on.
        feedReply(zenith::replyBytes(values()));
        feedReply(zenith::replyBytes(values()));
        ASSERT_TRUE(frames.isEmpty());
        ASSERT_EQ(log.count(QStringLiteral("Ignoring packet after power on (310 bits)")), 2);
    }

    // Clock and log stand before the line because members are destroyed in reverse order: the line
    // holds both and must go first.
    ManualClock clock{QDateTime::fromSecsSinceEpoch(1767225600), 1000};
    CollectingLog log;
    TestLine line;
    ZenithGauge *gauge = nullptr;
    ZenithDecoder *decoder = nullptr;
    QList<ZenithFrame> frames;
};

TEST_F(ZenithDecoderTest, ThirdReplyIsDecodedWithEveryValue)
{
    passIgnoredReplies();
    feedReply(zenith::replyBytes(values()));
    ASSERT_EQ(frames.size(), 1);
    const ZenithFrame &f = frames.first();
    EXPECT_EQ(f.pressure, 1500.25f);
    EXPECT_EQ(f.temperature, 75.5f);
    EXPECT_EQ(f.raw[ZenithFrame::P2], 1.5f);
    EXPECT_EQ(f.raw[ZenithFrame::T2], -2.25f);
    EXPECT_EQ(f.raw[ZenithFrame::VX], 0.125f);
    EXPECT_EQ(f.raw[ZenithFrame::VY], 1e-3f);
    EXPECT_EQ(f.rawBytes[0], 1);
    // The simulator's u0 is raw byte 0 and its u array follows, so u[0] lands at index 1 and u[3]
    // at index 4.
    EXPECT_EQ(f.rawBytes[1], 0xA0);
    EXPECT_EQ(f.rawBytes[4], 0xA3);
    EXPECT_EQ(f.status, 0);
    EXPECT_EQ(f.time, 1767225600);
    EXPECT_EQ(gauge->lastValidTemperatureTimestamp(), 1767225600);
    // The line's frame path published it and the gauge kept it.
    EXPECT_EQ(line.floats.value(QStringLiteral("G1P")), 1500.25f);
    EXPECT_EQ(line.floats.value(QStringLiteral("G1PH000")), 1500.25f);
    EXPECT_EQ(gauge->lastPressure(), 1500.25);
    // One good packet after three replies: the two ignored ones must not be counted.
    EXPECT_EQ(gauge->errorCount(Gauge::GoodPacket), 1);
    EXPECT_EQ(decoder->replyBytes().size(), 31u);
}

TEST_F(ZenithDecoderTest, FaultyRepliesTable)
{
    passIgnoredReplies();
    struct Case {
        const char *name;
        // Changes the reply after its CRC was computed, or asks the simulator to draw it wrongly.
        // Each row starts from a fresh good reply, so faults do not add up.
        std::function<void(std::vector<uint8_t> &, zenith::Spoil &)> spoil;
        bool frame;
        qint32 code; // error code counted (0: none)
        const char *logged;
    };
    const Case cases[] = {
        {"good", [](auto &, auto &) {}, true, 0, "(CRC OK)"},
        {"idle right after the last stop bit", [](auto &, zenith::Spoil &s) { s.idleTail = true; }, true, 0,
         "(CRC OK)"},
        {"swapped crc", [](std::vector<uint8_t> &b, auto &) { std::swap(b[29], b[30]); }, false,
         Gauge::BadCRC, "(CRC error)"},
        {"30 bytes", [](std::vector<uint8_t> &b, auto &) { b.pop_back(); }, false, Gauge::FramingError,
         "MESSAGE TOO SHORT"},
        {"32 bytes", [](std::vector<uint8_t> &b, auto &) { b.push_back(0); }, false, Gauge::FramingError,
         "MESSAGE TOO LONG"},
        {"bad stop bit", [](auto &, zenith::Spoil &s) { s.badStopBit = true; }, false, Gauge::FramingError,
         "FRAME ERROR BAD STOP byte "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        frames.clear();
        log.lines.clear();
        gauge->clearErrorCounts();
        std::vector<uint8_t> bytes = zenith::replyBytes(values());
        zenith::Spoil spoil;
        c.spoil(bytes, spoil);
        feedReply(bytes, spoil);
        EXPECT_EQ(frames.size(), c.frame ? 1 : 0);
        if (c.code) {
            EXPECT_EQ(gauge->errorCount(c.code), 1);
        }
        // Checks the other error code too, so a fault that is counted under the wrong kind, or
        // under both, fails the row.
        for (qint32 code : {Gauge::FramingError, Gauge::BadCRC}) {
            if (code != c.code) {
                EXPECT_EQ(gauge->errorCount(code), 0) << code;
            }
        }
        EXPECT_EQ(log.count(QString::fromLatin1(c.logged)), 1)
            << log.lines.join(QLatin1Char('\n')).toStdString();
    }
    // The CRC error names both values in decimal.
    std::vector<uint8_t> bytes = zenith::replyBytes(values());
    // The CRC travels low byte first, so byte 29 is the low half. After the swap the decoder reads
    // the halves exchanged; in the expected text the quint16 cast cuts off the bits that good << 8
    // pushes past 16.
    const quint16 good = quint16(bytes[29] | bytes[30] << 8);
    std::swap(bytes[29], bytes[30]);
    QStringList texts;
    QObject::connect(gauge, &Gauge::errorRecorded, [&](qint32, const QString &text) { texts << text; });
    feedReply(bytes);
    ASSERT_EQ(texts.size(), 1);
    EXPECT_EQ(texts.first(),
              QStringLiteral("BadCRC: got %1, expected %2").arg(quint16(good >> 8 | good << 8)).arg(good));
}

TEST_F(ZenithDecoderTest, PowerOffIgnoresTheNextTwoReplies)
{
    passIgnoredReplies();
    feedReply(zenith::replyBytes(values()));
    ASSERT_EQ(frames.size(), 1);
    // Starts the count of ignored replies again. Pressures 1 and 2 must vanish, and the 3 shows
    // that it is the third reply that came through and not an earlier one.
    decoder->notifyPowerOff();
    feedReply(zenith::replyBytes(values(1.0f)));
    feedReply(zenith::replyBytes(values(2.0f)));
    feedReply(zenith::replyBytes(values(3.0f)));
    ASSERT_EQ(frames.size(), 2);
    EXPECT_EQ(frames.last().pressure, 3.0f);
}

TEST_F(ZenithDecoderTest, VarianceFlagsTheTemperatureAndCarriesTheLastValidOne)
{
    passIgnoredReplies();
    QStringList texts;
    QObject::connect(gauge, &Gauge::errorRecorded, [&](qint32, const QString &text) { texts << text; });
    gauge->setTemperatureHistoryStandardDeviationSquaredMax(1.0f);
    // Three equal readings at seconds 600, 601 and 602 of the clock give a history without spread.
    // The clock then stands at 603, so the last valid temperature is one second old when the
    // outlier arrives, as the error text below says.
    for (float t : {75.5f, 75.5f, 75.5f}) {
        feedReply(zenith::replyBytes(values(1500.25f, t)));
        clock.advance(1000);
    }
    // 19.5 above the three readings before it, which lifts the squared deviation far over the
    // limit of 1. The frame is still delivered, but with the earlier 75.5 and the corrected
    // status.
    feedReply(zenith::replyBytes(values(1500.25f, 95.0f)));
    ASSERT_EQ(frames.size(), 4);
    EXPECT_EQ(frames.last().status, ZenithFrame::StatusCorrectedTemperature);
    EXPECT_EQ(frames.last().temperature, 75.5f);
    EXPECT_EQ(gauge->errorCount(Gauge::CorrectedTemperature), 1);
    EXPECT_EQ(gauge->lastValidTemperatureTimestamp(), 1767225602);
    ASSERT_EQ(texts.size(), 1);
    EXPECT_TRUE(texts.first().startsWith(QStringLiteral("CorrectedTemperature: high STD DEV SQUARED (")))
        << texts.first().toStdString();
    EXPECT_TRUE(texts.first().endsWith(QStringLiteral(" > 1), using 1 second old temperature reading.")))
        << texts.first().toStdString();
    // With the limit off nothing is flagged.
    gauge->setTemperatureHistoryStandardDeviationSquaredMax(0.0f);
    feedReply(zenith::replyBytes(values(1500.25f, 20.0f)));
    EXPECT_EQ(frames.last().status, 0);
    EXPECT_EQ(frames.last().temperature, 20.0f);
}

TEST_F(ZenithDecoderTest, PacketFailPercentageOnlyInTestMode)
{
    passIgnoredReplies();
    struct Case {
        float percentage;
        bool testMode;
        bool kept;
    };
    // 100 and 0 percent take the chance out of the random drop. The middle row shows that even 100
    // percent has no effect outside test mode.
    const Case cases[] = {{100, true, false}, {100, false, true}, {0, true, true}};
    for (const Case &c : cases) {
        frames.clear();
        decoder->setTestFailPercentages(0, 0, c.percentage);
        decoder->setTestMode(c.testMode);
        feedReply(zenith::replyBytes(values()));
        EXPECT_EQ(frames.size(), c.kept ? 1 : 0) << c.percentage << " " << c.testMode;
    }
}

TEST_F(ZenithDecoderTest, HostileTransitionData)
{
    passIgnoredReplies();
    // Bits beyond the array, a run of nothing but edges, all zeros: no frame, no crash.
    std::vector<uint8_t> many;
    // Alternating intervals of 54 and 27 come to 810000 ticks over 20000 entries. At 216.67 ticks
    // a bit that is about 3738 bits, well past the BitCapacity of 2048.
    for (int i = 0; i < 20000; ++i)
        many.push_back(i % 2 ? 27 : 54);
    feed(many);
    feed(std::vector<uint8_t>(4000, 1));
    feed(std::vector<uint8_t>(4000, 254));
    feed({});
    // A null pointer with a count above zero must be turned away before the first word is read.
    decoder->addDataTR(nullptr, 3);
    EXPECT_TRUE(frames.isEmpty());
    // Still decodes afterwards.
    feedReply(zenith::replyBytes(values()));
    EXPECT_EQ(frames.size(), 1);
}

TEST_F(ZenithDecoderTest, RawSamplesFollowTheCommand)
{
    // The decoder turns the 1739 samples sent into 668 samples of the raw data, the length it has
    // to skip on the line.
    decoder->sentCommand(1739);
    EXPECT_EQ(decoder->commandSamples(), 668);
    // Draws the line as 20 idle samples at 678, the marker, 10 more idle samples, the command at
    // 468 and 10 idle samples again. The step of 210 is well above the StepThreshold of 33. The
    // marker has its upper half set and the sample count in the lower.
    std::vector<quint32> words(20, 678);
    words.push_back(0xFFFF0000u | 1739);
    for (int i = 0; i < 10; ++i)
        words.push_back(678);
    for (int i = 0; i < 668; ++i)
        words.push_back(468);
    for (int i = 0; i < 10; ++i)
        words.push_back(678);
    // The first block ends exactly on the marker, so the state shows what the marker alone brings
    // about.
    ASSERT_TRUE(decoder->addData(words.data(), 21, 0));
    EXPECT_EQ(decoder->stateText(), QStringLiteral("LookingForCommand"));
    // The marker was replaced by the word before it.
    EXPECT_EQ(words[20], 678u);
    // Ten idle samples and the first low one: the block stops on the step itself. The third
    // argument carries the sequence on from block to block, 0, 21 and 32.
    ASSERT_TRUE(decoder->addData(words.data() + 21, 11, 21));
    EXPECT_EQ(decoder->stateText(), QStringLiteral("SkippingCommand"));
    ASSERT_TRUE(decoder->addData(words.data() + 32, int(words.size()) - 32, 32));
    EXPECT_EQ(decoder->stateText(), QStringLiteral("Waiting for start"));
    // Transition data holds the raw path off for 3 s.
    feed({54, 54});
    EXPECT_FALSE(decoder->addData(words.data(), 5, 0));
    // At 2999 ms the raw path is still refused and at 3000 ms it is open, so the limit itself
    // counts as elapsed. The refused calls in between must not start the hold again.
    clock.advance(2999);
    EXPECT_FALSE(decoder->addData(words.data(), 5, 0));
    clock.advance(1);
    EXPECT_TRUE(decoder->addData(words.data(), 5, 0));
    EXPECT_FALSE(decoder->transitionMode());
    // No step within 5000 samples after a marker: back to waiting.
    decoder->setCurrentGauge(gauge);
    // The marker and 5001 level samples, one more than the 5000 in which a step may come.
    std::vector<quint32> flat(5002, 678);
    flat[0] = 0xFFFF0000u | 1739;
    decoder->addData(flat.data(), int(flat.size()), 100);
    EXPECT_EQ(decoder->stateText(), QStringLiteral("Waiting for start"));
    EXPECT_EQ(log.count(QStringLiteral("FAILED to find the start of the command")), 1);
}

// ---- Gauge ------------------------------------------------------------------------------

TEST(ZenithGaugeTest, FrameMessageIntegers)
{
    struct Case {
        float value;
        qint32 scaled;
    };
    // 85.25 x 100000 fits and stays exact. The two values of 1e30 go beyond int32 and must stop at
    // its limits, and NaN has no integer and gives 0.
    const Case cases[] = {{85.25f, 8525000},
                          {-1.5f, -150000},
                          {0.0f, 0},
                          {1e30f, std::numeric_limits<qint32>::max()},
                          {-1e30f, std::numeric_limits<qint32>::min()},
                          {std::nanf(""), 0}};
    for (const Case &c : cases)
        EXPECT_EQ(ZenithGauge::scaledInteger(c.value), c.scaled) << c.value;
    // A gauge without a line is enough, because building the message uses only its slot, its
    // address and the frame.
    ZenithGauge gauge(3, 9, QStringLiteral("Z"));
    // A gauge that has not read yet has no last frame to send.
    EXPECT_FALSE(gauge.sendLastFrame());
    ZenithFrame frame;
    frame.time = 1234;
    frame.pressure = 1500.25f;
    frame.temperature = 85.25f;
    frame.rawBytes[0] = 9;
    frame.crc = 0xBEEF;
    frame.status = 100;
    Message message;
    ASSERT_TRUE(gauge.constructGaugeFrameMessage(frame, message));
    EXPECT_EQ(message.command(), 0x2200);
    EXPECT_EQ(message.parameterAsInt8(0), 3);
    EXPECT_EQ(message.parameterAsInt16(1), 9);
    EXPECT_EQ(message.parameterAsInt32(2), 1234);
    // The float product: 1500.25 x 100000 is 150024992 in single precision.
    EXPECT_EQ(message.parameterAsInt32(6), qint32(1500.25f * 100000.0f));
    EXPECT_EQ(message.parameterAsInt32(11), 8525000);
    // The CRC is sent as a signed 16-bit value and would read as negative; the cast gives 0xBEEF
    // back. The status below needs the same for values above 127.
    EXPECT_EQ(quint16(message.parameterAsInt16(12)), 0xBEEF);
    EXPECT_EQ(quint8(message.parameterAsInt8(14)), 100);
}

TEST(ZenithGaugeTest, CustomCommandTexts)
{
    struct Case {
        const char *text;
        bool queued;
        int command;
        int number;
        bool report;
    };
    // Rows one to three fail on an empty command, on lower case and on a prefix that is not at the
    // start. 300 is cut to 300 - 256 = 44, -1 becomes 255, and spaces around the number are
    // ignored. The R counts only directly behind the command character.
    const Case cases[] = {
        {"CMD:", false, 0, 0, false},         {"cmd:1", false, 0, 0, false},
        {"XCMD:1", false, 0, 0, false},       {"CMD:7", true, 7, 0, false},
        {"CMD:2RNUM:300", true, 2, 44, true}, {"CMD:3R NUM:12", true, 3, 12, true},
        {"CMD:1 NUM: x", true, 1, 0, false},  {"CMD:5 NUM:  -1 ", true, 5, 255, false},
        {"CMD:A", true, 17, 0, false},
    };
    for (const Case &c : cases) {
        ZenithGauge gauge(1, 1, QStringLiteral("Z"));
        EXPECT_EQ(gauge.initiateCustomCommand(QString::fromLatin1(c.text)), c.queued) << c.text;
        EXPECT_EQ(gauge.hasCustomCommandSequence(), c.queued) << c.text;
        if (!c.queued)
            continue;
        const auto &pending = gauge.pendingCommands().first();
        EXPECT_EQ(pending.command, c.command) << c.text;
        EXPECT_EQ(pending.number, c.number) << c.text;
        EXPECT_EQ(pending.report, c.report) << c.text;
    }
}

TEST(ZenithGaugeTest, SequenceSendsAndReports)
{
    ManualClock clock(QDateTime::fromSecsSinceEpoch(1767225600), 1000);
    TestLine line;
    line.setClock(&clock);
    auto *gauge = new ZenithGauge(1, 1, QStringLiteral("Z"));
    ASSERT_TRUE(line.addGauge(gauge));
    ASSERT_TRUE(gauge->initiateCustomCommand(QStringLiteral("CMD:1")));
    ASSERT_TRUE(gauge->initiateCustomCommand(QStringLiteral("CMD:3R NUM:12")));
    const quint32 start = line.sliceTicks();
    int turns = 0;
    // Each turn is 10 ticks and two commands take a little over 2 x 2750 ticks, so about 550 turns
    // suffice. The bound of 1000 keeps a sequence that does not finish from hanging the test.
    while (gauge->commandSequenceRunSlice() && turns < 1000) {
        clock.advance(10);
        ++turns;
    }
    ASSERT_LT(turns, 1000);
    ASSERT_EQ(line.commands.size(), 2);
    EXPECT_GT(line.commandTicks[0] - start, 750u);
    // The 2000 ticks of waiting after the first send and the 750 before the second.
    EXPECT_GT(line.commandTicks[1] - line.commandTicks[0], 2750u);
    EXPECT_EQ(line.commands[1].size(), 1739);
    // The first command has no R and leaves no status. For the second, the waiting text appears
    // once although many slices ask for it, because repeated texts are dropped. The idle text
    // shows up again at the end since others came in between.
    EXPECT_EQ(line.textsOf(MESSAGE_GET_GAUGE_EXTENDED_STATE),
              (QStringList{QStringLiteral("Idle|Idle"),
                           QStringLiteral("Sending command: Unknown(3) (num=12)|Sending"),
                           QStringLiteral("Waiting for response: Unknown(3) (num=12)|Waiting"),
                           QStringLiteral("Idle|Idle")}));
    EXPECT_EQ(line.textsOf(MESSAGE_GAUGE_LOG_LINE),
              (QStringList{QStringLiteral("Sending 150A command: Unknown(1)(1) num 0"),
                           QStringLiteral("Sending 150A command: Unknown(3)(3) num 12")}));
    EXPECT_FALSE(gauge->inCustomCommandSequence());
    // Each send selected the gauge on its decoder.
    int selected = 0;
    for (const Message &m : line.sent)
        selected += m.command() == MESSAGE_GAUGE_SELECTED;
    EXPECT_EQ(selected, 2);
    EXPECT_EQ(line.decoders().first()->currentGauge(), gauge);
}

TEST(ZenithGaugeTest, CoefficientFactoryTriesZenithThenHxr)
{
    struct Case {
        QByteArray text;
        QString family;
    };
    // The family name is case-sensitive and may be followed by more text or by a carriage return.
    // Empty text and 100000 bytes of 0xFF must give no gauge instead of a crash.
    const Case cases[] = {
        {"Zenith\nZ150A\n1\n1\n1\n0\n0\n", QStringLiteral("zenith")},
        {"Zenith 150A\r\nM\r\n", QStringLiteral("zenith")},
        {"HXR\nHXR00033\n33\n", QStringLiteral("hxr")},
        {"zenith\nM\n", QString()},
        {"", QString()},
        {QByteArray(100000, '\xff'), QString()},
    };
    for (const Case &c : cases) {
        std::unique_ptr<Gauge> gauge(Gauge::createGaugeFromCOE(QStringLiteral("x.coe"), c.text));
        // No gauge is compared as an empty family name, so rows with and without a result share
        // one check.
        EXPECT_EQ(gauge ? gauge->typeString() : QString(), c.family) << c.text.left(20).constData();
    }
    TestLine line;
    std::unique_ptr<Gauge> made(line.constructGaugeFromTypeString(QStringLiteral("zenith")));
    ASSERT_TRUE(made);
    EXPECT_EQ(made->preferredDecoderType(), 10421);
}

// ---- The line in process ----------------------------------------------------------------

// A line whose card is the simulator's transition-mode card with Zenith gauge 1.
class SimulatedZenithLine : public TestLine
{
public:
    explicit SimulatedZenithLine(Rack &rack) : rack(rack) {}
    bool writeCardRegister(int reg, quint32 value) override
    {
        rack.writeRegisters(1, static_cast<uint16_t>(reg), &value, 1);
        return true;
    }
    quint32 readCardRegister(int reg) override
    {
        uint32_t value = 0;
        rack.readRegisters(1, static_cast<uint16_t>(reg), 1, &value);
        return value;
    }
    void transmitCommand(const QVector<qint32> &samples, int triggerRegister, qint32 triggerValue) override
    {
        std::vector<uint32_t> words(samples.begin(), samples.end());
        // The samples are handed over before the trigger register is written, since the trigger
        // makes the card send what it holds.
        rack.takeCommandSamples(1, words.data(), words.size());
        const uint32_t value = static_cast<uint32_t>(triggerValue);
        rack.writeRegisters(1, static_cast<uint16_t>(triggerRegister), &value, 1);
        commands << samples;
        // iokeeper's acknowledgement comes with a later turn of the loop.
        ackDue = true;
    }
    bool ackDue = false;
    void setLineVoltage(double volts, bool) override
    {
        // Scales 60 V to 4095 counts and rounds to the nearest: 20 V gives 20 x 4095 / 60 = 1365.
        const uint32_t counts = static_cast<uint32_t>(volts * 4095 / 60 + 0.5);
        writeCardRegister(0x100, counts);
    }
    double configuredVoltage() const override { return 20.0; }
    // Held by reference, so the rack must be declared before the line and outlive it.
    Rack &rack;
};

TEST(ZenithLineTest, PollsTheSimulatedGauge)
{
    QTemporaryDir state;
    RackDescription description;
    std::string error;
    ASSERT_TRUE(parseRackText("slot 1 gauge-driver-vkd\n  fpga 0x00000021\n  stream-rate 500\n"
                              "  gauge 1 zenith pressure 1500.25 temperature 75.5\n",
                              "t.rack", state.path().toStdString(), description, error))
        << error;
    Rack rack;
    ASSERT_TRUE(rack.load(description, error)) << error;
    qputenv("SCADA_ROOT", state.path().toLocal8Bit());
    ManualClock clock(QDateTime::fromSecsSinceEpoch(1767225600), 1000);
    CollectingLog log;
    SimulatedZenithLine line(rack);
    line.setClock(&clock);
    line.setLog(&log);
    line.setTRTypeCard();
    line.setLineVoltage(20.0, false);
    auto *gauge = new ZenithGauge(1, 1, QStringLiteral("Z"));
    ASSERT_TRUE(gauge->coeffs()->loadContents(QString(), "Zenith\nZ150A\n1\n1\n1\n0\n0\n"));
    ASSERT_TRUE(line.addGauge(gauge));
    QStringList errors;
    QObject::connect(gauge, &Gauge::errorRecorded, [&](qint32 code, const QString &text) {
        errors << QStringLiteral("%1 %2 at %3").arg(code).arg(text).arg(clock.ticks());
    });
    // The cast relies on slot 1 being declared as a gauge driver in the rack text above; another
    // card there would make it invalid.
    auto &simulated = static_cast<GaugeLine &>(*rack.slot(1).line);
    std::vector<uint32_t> words, transitions;
    // Moves simulator and line forward together in steps of 25 ms: the line gets the samples and
    // transitions of the step, then the clock advances and the state machine takes its turn. The
    // acknowledgement comes after runSlice, so it does not arrive while the command is still being
    // sent.
    auto run = [&](double seconds) {
        for (double t = 0; t < seconds; t += 0.025) {
            rack.idleSamples(1, 0.025, 1u << 20, words);
            std::vector<quint32> block(words.begin(), words.end());
            if (!block.empty())
                line.addData(block.data(), int(block.size()), 0);
            transitions.clear();
            simulated.transitionWords(0.025, transitions);
            if (!transitions.empty())
                line.addDataTR(transitions.data(), int(transitions.size()));
            clock.advance(25);
            line.runSlice();
            if (line.ackDue) {
                line.ackDue = false;
                line.handleCommandSentACK();
            }
        }
    };
    // The first two replies after power-on are ignored: their polls time out (10 s each
    // while the decoder waits for a marker the transition-mode card never sends).
    run(40);
    EXPECT_EQ(log.count(QStringLiteral("Ignoring packet after power on")), 2);
    EXPECT_EQ(line.floats.value(QStringLiteral("G1P")), 1500.25f)
        << log.lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(line.floats.value(QStringLiteral("G1T")), 75.5f);
    const int good = gauge->errorCount(Gauge::GoodPacket);
    // Of the 40 s, two polls of 10 s are lost to the ignored replies, which leaves about 20 s for
    // polls that succeed.
    EXPECT_GE(good, 5);
    EXPECT_EQ(gauge->errorCount(Gauge::NoResponse), 2)
        << errors.join(QLatin1Char('\n')).toStdString()
        << log.lines
               .filter(QRegularExpression(
                   QStringLiteral("Ignoring|CRC OK|sendCommand|command to be sent|state ->|ERROR")))
               .join(QLatin1Char('\n'))
               .toStdString();
    std::string reply;
    ASSERT_TRUE(simulated.control({"gauge", "1", "1", "pressure", "1600"}, reply));
    // Spoils one reply only. The replies after it are good again, so the new pressure of 1600 must
    // still arrive while exactly one CRC error is counted.
    ASSERT_TRUE(simulated.control({"gauge", "1", "1", "fault", "swapped-crc", "1"}, reply));
    run(15);
    EXPECT_EQ(line.floats.value(QStringLiteral("G1P")), 1600.0f);
    EXPECT_EQ(gauge->errorCount(Gauge::BadCRC), 1);
    ASSERT_TRUE(simulated.control({"gauge", "1", "1", "fault", "silence", "on"}, reply));
    run(15);
    EXPECT_GE(gauge->errorCount(Gauge::NoResponse), 1);
    qunsetenv("SCADA_ROOT");
}

// ---- Outside peers ------------------------------------------------------------------------

// sigrok-cli's UART decoder reads the encoded request (one logic sample per line sample:
// 1 at 0 V, 0 at the low level).
TEST(ZenithPeersTest, SigrokReadsTheRequest)
{
    // A missing program fails the test instead of skipping it, so the check cannot drop out
    // unnoticed.
    ASSERT_TRUE(QFile::exists(QStringLiteral("/usr/bin/sigrok-cli")))
        << "sigrok-cli is missing (scripts/install-deps.sh)";
    QTemporaryDir dir;
    const struct {
        int address;
        QByteArray expected;
    } cases[] = {{1, "01 04 00 02 00 04 50 09"}, {17, "11 04 00 02 00 04 52 99"}};
    for (const auto &c : cases) {
        ZenithCommand command(nullptr, 1200, ZenithCommand::NoParity, 0, 4, 2, 4);
        unsigned char request[8];
        command.requestBytes(c.address, request);
        std::vector<char> buffer(ZenithCommand::BufferBytes);
        const int bytes = command.buildCommand(buffer.data(), 1200, request, 8);
        QByteArray logic;
        // Writes one byte per sample, which is the binary input described to sigrok-cli below. The
        // sample rate given there must be the 26000 of the encoder, or the bit times would not
        // fit.
        for (qint16 level : levels(buffer, bytes))
            logic.append(level == 0 ? char(1) : char(0));
        const QString path = dir.filePath(QStringLiteral("request.bin"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(logic);
        file.close();
        QProcess sigrok;
        sigrok.start(QStringLiteral("/usr/bin/sigrok-cli"),
                     {QStringLiteral("-I"), QStringLiteral("binary:numchannels=1:samplerate=26000"),
                      QStringLiteral("-i"), path, QStringLiteral("-P"),
                      QStringLiteral("uart:rx=0:baudrate=1200:data_bits=8:parity=none:stop_bits=1"),
                      QStringLiteral("-A"), QStringLiteral("uart=rx-data")});
        ASSERT_TRUE(sigrok.waitForFinished(60000));
        QByteArrayList got;
        // Decoded bytes come one to a line behind the prefix "uart-1: ", whose eight characters
        // mid(8) removes; other output is ignored.
        for (const QByteArray &line : sigrok.readAllStandardOutput().split('\n'))
            if (line.startsWith("uart-1: "))
                got << line.mid(8).trimmed();
        EXPECT_EQ(got.join(' '), c.expected) << sigrok.readAllStandardError().constData();
    }
}

// python3-crcmod's MODBUS CRC agrees with the replies the simulator draws and the decoder cuts.
TEST_F(ZenithDecoderTest, CrcmodChecksTheDecodedReplies)
{
    passIgnoredReplies();
    // Zero, a negative, a very large value and one without an exact binary form give replies with
    // quite different bit patterns, and so different CRCs.
    const float pressures[] = {1500.25f, 0.0f, -14.7f, 1e9f, 3.14159f};
    QStringList hexes;
    for (float p : pressures) {
        feedReply(zenith::replyBytes(values(p, p / 10)));
        // Refers to the decoder's own buffer, which the next reply overwrites, so the bytes are
        // turned into hex within this turn.
        const std::vector<quint8> &bytes = decoder->replyBytes();
        ASSERT_EQ(bytes.size(), 31u);
        hexes << QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(bytes.data()), 31).toHex());
    }
    ASSERT_EQ(frames.size(), 5);
    QProcess python;
    // The script takes the replies as hex arguments, computes the CRC over the first 29 bytes and
    // compares it with bytes 29 and 30, low byte first. It prints one line per reply, so five
    // times ok also proves that none was left out.
    python.start(
        QStringLiteral("/usr/bin/python3"),
        QStringList{QStringLiteral("-c"),
                    QStringLiteral("import sys, crcmod.predefined\n"
                                   "f = crcmod.predefined.mkCrcFun('modbus')\n"
                                   "for h in sys.argv[1:]:\n"
                                   "    b = bytes.fromhex(h)\n"
                                   "    print('ok' if f(b[:29]) == b[29] | b[30] << 8 else 'bad ' + h)\n")} +
            hexes);
    ASSERT_TRUE(python.waitForFinished(60000));
    EXPECT_EQ(python.readAllStandardOutput(), QByteArray("ok\nok\nok\nok\nok\n"))
        << python.readAllStandardError().constData();
}

} // namespace
