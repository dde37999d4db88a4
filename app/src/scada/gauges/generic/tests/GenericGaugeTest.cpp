// Generic gauges on a line without a card: the decoder completes each answer through its
// frame path (raw "GEN" record, calc record, one-minute histories, last frame), test
// failures only in test mode, time-outs, the day files' recounts after reset marks, the
// histories rebuilt from the files, and the frame message.
#include "GenericGauge.h"
#include "DataFile.h"
#include "DataFileRecord.h"
#include "DayFileRecords.h"
#include "GaugeManager.h"
#include "GenericGaugeCoefficients.h"
#include "GenericGaugeDecoder.h"
#include "Message.h"
#include "ScadaTestSupport.h"
#include "StorageManager.h"
#include "UnitPaths.h"
#include "cards/CardProcessLink.h"
#include "hxr/HXRGauge.h"
#include "zenith/ZenithGauge.h"

#include <QFile>
#include <QtEndian>
#include <gtest/gtest.h>

#include <memory>

namespace
{

// A line without a card: mnemonics and desktop messages are kept for the test.
class TestLine : public GaugeManager
{
public:
    TestLine() : GaugeManager(nullptr) {}
    bool writeCardRegister(int, quint32) override { return true; }
    // There is no card to wait for, so each command is acknowledged at once, inside the call.
    void transmitCommand(const QVector<qint32> &, int, qint32) override { handleCommandSentACK(); }
    int slot() const override { return 9; }
    // Only float mnemonics are kept, because the histories are published as floats; the two
    // overloads below drop theirs.
    void setMnemonic(const QString &name, float value) override { floats[name] = value; }
    void setMnemonic(const QString &, int) override {}
    void setMnemonic(const QString &, const QString &, int) override {}
    int gaugeIndexOffset() const override { return 2; }
    int lineNumber() const override { return 1; }
    void lowVoltageNotification(bool) override {}
    void sendToDesktop(int, const Message &message) override { sent << message; }
    // Keeps the order of sending, so last() is the newest message of that command and front() the
    // oldest.
    QList<Message> withCommand(int command) const
    {
        QList<Message> found;
        for (const Message &m : sent)
            if (m.command() == command)
                found << m;
        return found;
    }

    QList<Message> sent;
    QMap<QString, float> floats;
};

// The record ids and bytes of a day file, time records left out.
QList<QPair<int, QByteArray>> records(const QString &unitPath)
{
    // The bytes begin with the id itself, so the first field of a record is at offset 1.
    return dayFileRecordsById(unitPath);
}

// Each test gets a fresh line with one created gauge, a storage manager and a clock that moves
// only when the test advances it. What the gauge sends lands in line->sent, and what the decoder
// sends through CardProcessLink lands in fromDecoder.
class GenericGaugeTest : public ::testing::Test
{
protected:
    static constexpr int Address = 0x0105; // gauge 2 of slave 5

    void SetUp() override
    {
        fixture.system->adoptStorageManager(
            new StorageManager([] { return QStringLiteral("Default"); }, fixture.clock));
        fixture.system->setStorageReadings(100000000, -1, -1);
        // The sender is shared by the whole process and this one captures the fixture, so
        // TearDown() must take it out again.
        CardProcessLink::setDesktopSender([this](const Message &message) {
            fromDecoder << message;
            return 1;
        });
        line = std::make_unique<TestLine>();
        gauge = addGauge(true);
    }
    void TearDown() override
    {
        // The line goes first, while the sender and the system are still in place.
        line.reset();
        CardProcessLink::setDesktopSender(nullptr);
    }
    GenericGauge *addGauge(bool create)
    {
        auto *g = new GenericGauge(9, Address, QStringLiteral("gen"));
        // The gauge needs the line as its parent during create() or load(), or manager() would be
        // null and the histories read at load would not be published on this line.
        g->setParent(line.get());
        if (create)
            EXPECT_TRUE(g->create(QString(), 9, Address, true, QStringLiteral("gen"), QStringLiteral("SN"),
                                  QStringLiteral("..."), QString()));
        else
            EXPECT_TRUE(g->load(QString()));
        // The gauge is handed to addGauge() without a parent, like the gauges other tests add
        // directly.
        g->setParent(nullptr);
        EXPECT_TRUE(line->addGauge(g, false));
        return g;
    }
    // Takes the gauge off the line and loads it again from its settings and files.
    void reload()
    {
        // Replaces the pointer in gauge, so a test must read it again after reload() and not use
        // an older copy.
        line->removeGauge(gauge);
        gauge = addGauge(false);
    }
    // Null when the line's decoder is of another type, so tests assert on it first. The gauge is
    // made current because the decoder drops answers without one.
    GenericGaugeDecoder *decoder() const
    {
        auto *d = qobject_cast<GenericGaugeDecoder *>(line->decoderForGauge(gauge));
        if (d && d->currentGauge() != gauge)
            d->setCurrentGauge(gauge);
        return d;
    }
    // The address stands in decimal in the folder name: 0x0105 gives slt9_adr261.
    QString folder() const
    {
        return QStringLiteral("/root/data/Default/gauges/%1/slt9_adr%2/")
            .arg(fixture.clock.now().date().toString(QStringLiteral("yyyy-MM-dd")))
            .arg(Address);
    }
    qint64 now() const { return fixture.clock.now().toSecsSinceEpoch(); }

    SystemFixture fixture;
    std::unique_ptr<TestLine> line;
    GenericGauge *gauge = nullptr;
    QList<Message> fromDecoder;
};

TEST_F(GenericGaugeTest, AnswersGoThroughTheFramePath)
{
    GenericGaugeDecoder *d = decoder();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->decoderType(), 123);
    d->handleGaugeRecord(5, 2500.5f, 85.25f);
    // The clock counts in milliseconds: one whole minute on, so the histories take a step.
    fixture.clock.advance(60000);
    d->handleGaugeRecord(5, 2600.0f, 86.0f);

    // Raw "GEN" records (the device gives no raw words) and calc records, both stamped.
    const auto raw = records(folder() + "rawData.gdf");
    ASSERT_EQ(raw.size(), 2);
    EXPECT_EQ(raw[0].first, 240);
    // The id 240 is 0xF0, followed by two zero words. The length is given because the bytes
    // contain NULs, which would end a plain C string.
    EXPECT_EQ(raw[0].second, QByteArray("\xF0\0\0\0\0\0\0\0\0", 9));
    const auto calc = records(folder() + "calcData.gdf");
    ASSERT_EQ(calc.size(), 2);
    // One id byte, two 4-byte floats and the status byte: the floats start at 1 and 5, the status
    // is at 9.
    EXPECT_EQ(calc[1].second.size(), 10);
    EXPECT_EQ(qFromLittleEndian<float>(calc[1].second.constData() + 1), 2600.0f);
    EXPECT_EQ(qFromLittleEndian<float>(calc[1].second.constData() + 5), 86.0f);
    EXPECT_EQ(calc[1].second.at(9), 0);
    // The one-minute histories move on, published under the gauge's place on the unit
    // (index 0 + the slot's offset 2 + 1).
    EXPECT_EQ(line->floats.value(QStringLiteral("G3PH000")), 2600.0f);
    EXPECT_EQ(line->floats.value(QStringLiteral("G3PH001")), 2500.5f);
    EXPECT_EQ(line->floats.value(QStringLiteral("G3TH001")), 85.25f);
    // The default of -1 tells a missing mnemonic from one published as 0. Entry 029 is the last of
    // 30 and has no reading yet, so it must be present and 0.
    EXPECT_EQ(line->floats.value(QStringLiteral("G3TH029"), -1.0f), 0.0f);
    EXPECT_FALSE(line->floats.contains(QStringLiteral("G3PH030")));
    EXPECT_EQ(gauge->lastFrame().pressure, 2600.0f);
    EXPECT_EQ(gauge->lastFrame().time, now());
    EXPECT_EQ(gauge->lastPressure(), 2600.0);
    EXPECT_EQ(gauge->errorCount(Gauge::GoodPacket), 2);
    // Each calc record says "good" (0x2210 with code 0) and the frame goes out (0x2200).
    ASSERT_EQ(line->withCommand(0x2210).size(), 2);
    // Parameter 2 is the code, after slot and address.
    EXPECT_EQ(line->withCommand(0x2210).last().parameterAsInt32(2), 0);
    ASSERT_EQ(line->withCommand(0x2200).size(), 2);
    const Message frame = line->withCommand(0x2200).last();
    EXPECT_STREQ(frame.formatString(), "csiffii");
    EXPECT_EQ(frame.parameterAsInt8(0), 9);
    EXPECT_EQ(quint16(frame.parameterAsInt16(1)), Address);
    EXPECT_EQ(frame.parameterAsFloat(3), 2600.0f);

    // A second in the same minute leaves the histories alone.
    fixture.clock.advance(1000);
    d->handleGaugeRecord(5, 1.0f, 2.0f);
    EXPECT_EQ(line->floats.value(QStringLiteral("G3PH000")), 2600.0f);
    EXPECT_EQ(gauge->lastFrame().pressure, 1.0f);

    // Without a current gauge an answer is dropped.
    d->setCurrentGauge(nullptr);
    d->handleGaugeRecord(5, 7.0f, 7.0f);
    // Two answers from the start and the one within the same minute; the dropped one adds nothing.
    EXPECT_EQ(records(folder() + "rawData.gdf").size(), 3);
    EXPECT_EQ(gauge->lastFrame().pressure, 1.0f);
}

TEST_F(GenericGaugeTest, TestFailuresOnlyInTestMode)
{
    GenericGaugeDecoder *d = decoder();
    ASSERT_NE(d, nullptr);
    int draws = 0;
    int drawn = 0;
    // The draw is fixed by the test and counted, so a case can also show that no draw was made.
    d->setTestDraw([&] {
        ++draws;
        return drawn;
    });
    struct Case {
        const char *name;
        bool testMode;
        float temperatureFail, pressureFail;
        int draw;
        float pressure, temperature;
        int draws;
    };
    // With 100 percent even the highest draw, 9999 (99.99), fails. The pair 49 and 50 sits on both
    // sides of 0.5 percent: 0.49 is below it and 0.50 is not. The draw count follows from the
    // percentages: one for each above 0, and none outside test mode.
    const Case cases[] = {
        {"not in test mode", false, 100, 100, 0, 10, 20, 0},
        {"temperature always", true, 100, 0, 9999, 10, 0, 1},
        {"pressure always", true, 0, 100, 9999, 0, 20, 1},
        {"draw below both", true, 0.5f, 0.5f, 49, 0, 0, 2},
        {"draw at the percentage", true, 0.5f, 0.5f, 50, 10, 20, 2},
        {"no percentages, no draw", true, 0, 0, 0, 10, 20, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        draws = 0;
        drawn = c.draw;
        // Mode and percentages are read while the answer is handled, so they are set before it.
        d->setTestMode(c.testMode);
        d->setTestFailPercentages(c.temperatureFail, c.pressureFail, 0);
        d->handleGaugeRecord(5, 10.0f, 20.0f);
        EXPECT_EQ(gauge->lastFrame().pressure, c.pressure);
        EXPECT_EQ(gauge->lastFrame().temperature, c.temperature);
        EXPECT_EQ(draws, c.draws);
    }
}

TEST_F(GenericGaugeTest, TheLinesTestSettingsReachItsGenericDecoders)
{
    // A decoder made after the settings takes them...
    TestLine fresh;
    // Set before the gauge is added, when the line has no decoder yet that could take them.
    fresh.setTestFailPercentages(12.5f, 25.0f, 50.0f, true);
    auto *other = new GenericGauge(9, 0x0205, QStringLiteral("other"));
    ASSERT_TRUE(fresh.addGauge(other, false));
    auto *made = qobject_cast<GenericGaugeDecoder *>(fresh.decoderForGauge(other));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->temperatureFailPercentage(), 12.5f);
    EXPECT_EQ(made->pressureFailPercentage(), 25.0f);
    EXPECT_EQ(made->packetFailPercentage(), 50.0f);
    // ...and one already on the line follows a change.
    GenericGaugeDecoder *d = decoder();
    ASSERT_NE(d, nullptr);
    // The fixture's line was given no percentages, so its decoder starts at 0 and the change below
    // is visible.
    EXPECT_EQ(d->pressureFailPercentage(), 0.0f);
    line->setTestFailPercentages(1.0f, 2.0f, 3.0f, true);
    EXPECT_EQ(d->temperatureFailPercentage(), 1.0f);
    EXPECT_EQ(d->pressureFailPercentage(), 2.0f);
}

TEST_F(GenericGaugeTest, TimeoutIsAnErrorRecordWithoutAFrame)
{
    GenericGaugeDecoder *d = decoder();
    ASSERT_NE(d, nullptr);
    d->handleGaugeRecord(5, 2500.5f, 85.25f);
    // Time and frame count are kept from before the time-out. With the clock moved on 5 seconds, a
    // new stamp would differ from this one.
    const qint64 frameTime = d->frame().time;
    const int frames = line->withCommand(0x2200).size();
    fixture.clock.advance(5000);
    d->handleTimeout();
    EXPECT_EQ(d->frame().time, frameTime);
    EXPECT_EQ(d->frame().pressure, GaugeFrame::NoValue);
    EXPECT_EQ(line->withCommand(0x2200).size(), frames);
    EXPECT_EQ(gauge->errorCount(Gauge::NoResponse), 1);
    // Still the one raw record of the answer: a time-out writes none.
    EXPECT_EQ(records(folder() + "rawData.gdf").size(), 1);
    const auto err = records(folder() + "errData.gdf");
    ASSERT_EQ(err.size(), 1);
    // One id byte, a 4-byte code at offset 1 and 123 bytes of text at offset 5.
    EXPECT_EQ(err[0].second.size(), 128);
    EXPECT_EQ(qFromLittleEndian<qint32>(err[0].second.constData() + 1), 100);
    // Built from a char pointer, so the array ends at the first NUL and the rest of the fixed
    // field is left out.
    EXPECT_EQ(QByteArray(err[0].second.constData() + 5), QByteArray("No response from gauge"));
    const Message status = line->withCommand(0x2210).last();
    EXPECT_EQ(status.parameterAsInt32(2), 100);
    EXPECT_EQ(QByteArray(status.parameterAsString(3)), QByteArray("No response from gauge"));
    // The time-out message does not pass through the line; it is found with the sender set in
    // SetUp().
    ASSERT_FALSE(fromDecoder.isEmpty());
    EXPECT_EQ(fromDecoder.last().command(), 0x2202);
    EXPECT_STREQ(fromDecoder.last().formatString(), "cs");
    EXPECT_EQ(quint16(fromDecoder.last().parameterAsInt16(1)), Address);
}

TEST_F(GenericGaugeTest, RecountsStartAfterTheLastResetMark)
{
    GenericGaugeFrame frame;
    frame.time = now();
    frame.pressure = 1;
    // Written straight to the gauge without a decoder: writeCalcRecord() itself counts a good
    // packet.
    gauge->writeCalcRecord(frame);
    gauge->writeErrorRecord(now(), Gauge::BadCRC, QStringLiteral("x"));
    // Empties the counts in memory and puts a mark in both files. The one good record and the
    // BadCRC error now lie before the marks and must not come back at the reload.
    ASSERT_TRUE(gauge->resetErrorCounters());
    EXPECT_EQ(gauge->errorCount(Gauge::GoodPacket), 0);
    EXPECT_EQ(gauge->errorCount(Gauge::BadCRC), 0);
    gauge->writeCalcRecord(frame);
    gauge->writeCalcRecord(frame);
    // The broadcast carries a long text whole; the record keeps 122 characters.
    gauge->writeErrorRecord(now(), Gauge::NoResponse, QString(200, QLatin1Char('e')));
    gauge->writeErrorRecord(now(), Gauge::NoResponse, QStringLiteral("y"));
    // The long text is the last but one, since the status for "y" was sent after it.
    EXPECT_EQ(
        QByteArray(line->withCommand(0x2210).at(line->withCommand(0x2210).size() - 2).parameterAsString(3))
            .size(),
        200);

    reload();
    // Recounted from the files: only the two good records and two errors written after the marks.
    EXPECT_EQ(gauge->errorCount(Gauge::GoodPacket), 2);
    EXPECT_EQ(gauge->errorCount(Gauge::NoResponse), 2);
    EXPECT_EQ(gauge->errorCount(Gauge::BadCRC), 0);
    const auto err = records(folder() + "errData.gdf");
    // BadCRC, the reset mark, the long text and "y", in the order of writing.
    ASSERT_EQ(err.size(), 4);
    EXPECT_EQ(err[1].first, 11);
    // A mark is nothing but its id byte.
    EXPECT_EQ(err[1].second.size(), 1);
    // The text field has 123 bytes, and one is kept for the closing NUL: of 200 characters 122
    // remain.
    EXPECT_EQ(QByteArray(err[2].second.constData() + 5), QByteArray(122, 'e'));
    const auto calc = records(folder() + "calcData.gdf");
    // One good record, the mark, then two good records.
    ASSERT_EQ(calc.size(), 4);
    EXPECT_EQ(calc[1].first, 11);

    // A reset in the error file alone keeps the good frames of the calc file.
    ASSERT_TRUE(gauge->writeErrorResetCounterRecord());
    reload();
    EXPECT_EQ(gauge->errorCount(Gauge::GoodPacket), 2);
    // The new mark lies behind both NoResponse records, so neither is counted again.
    EXPECT_EQ(gauge->errorCount(Gauge::NoResponse), 0);
}

TEST_F(GenericGaugeTest, AGaugeWhoseFilesWereNeverOpenedMarksThemAtItsFirstReset)
{
    // A gauge put on the line without its settings or files: the reset opens today's
    // files, empties the counts and marks both files.
    constexpr int Bare = 0x0305;
    auto *bare = new GenericGauge(9, Bare, QStringLiteral("bare"));
    ASSERT_TRUE(line->addGauge(bare, false));
    // Null because neither create() nor load() ran and nothing has been written, so no file is
    // open.
    EXPECT_EQ(bare->calcData(), nullptr);
    // Changes the count without writing a record; the error file below holds the mark alone.
    bare->incrementErrorCount(Gauge::NoResponse);
    EXPECT_TRUE(bare->resetErrorCounters());
    EXPECT_EQ(bare->errorCount(Gauge::NoResponse), 0);
    const QString folder = QStringLiteral("/root/data/Default/gauges/%1/slt9_adr%2/")
                               .arg(fixture.clock.now().date().toString(QStringLiteral("yyyy-MM-dd")))
                               .arg(Bare);
    const auto err = records(folder + "errData.gdf");
    const auto calc = records(folder + "calcData.gdf");
    ASSERT_EQ(err.size(), 1);
    EXPECT_EQ(err[0].first, 11);
    ASSERT_EQ(calc.size(), 1);
    EXPECT_EQ(calc[0].first, 11);
}

TEST_F(GenericGaugeTest, HistoriesAreRebuiltFromTheFilesAsTheyWereLive)
{
    GenericGaugeDecoder *d = decoder();
    ASSERT_NE(d, nullptr);
    // Ten minutes of readings, a few a minute.
    for (int i = 0; i < 30; ++i) {
        d->handleGaugeRecord(5, 1000.0f + float(i), 50.0f + float(i) / 4);
        // Steps of 20 seconds give three readings a minute, 30 of them over ten minutes.
        fixture.clock.advance(20000);
    }
    const auto livePressure = gauge->pressureHistory().history();
    const auto liveTemperature = gauge->temperatureHistory().history();
    // The first reading of a minute stays in the history. The last minute holds readings 27, 28
    // and 29, so entry 0 is 1000 + 27.
    EXPECT_EQ(livePressure[0], 1027.0f);
    reload();
    // Compared exactly: whole numbers and quarters of this size have no rounding in a float, and
    // the calc file stores the same floats.
    EXPECT_EQ(gauge->pressureHistory().history(), livePressure);
    EXPECT_EQ(gauge->temperatureHistory().history(), liveTemperature);
    EXPECT_EQ(line->floats.value(QStringLiteral("G3PH000")), livePressure[0]);
    // Three minutes back is nine readings earlier: reading 18, or 1018.
    EXPECT_EQ(line->floats.value(QStringLiteral("G3PH003")), livePressure[3]);
}

TEST_F(GenericGaugeTest, FrameMessageLastFrameAndRecordTypes)
{
    GenericGaugeFrame frame;
    // Needs more than 32 bits on purpose, to show that the message carries the low 32, 0x23456789.
    frame.time = 0x123456789LL;
    frame.pressure = 1.5f;
    frame.temperature = 2.5f;
    frame.rawPressure = 7;
    frame.rawTemperature = 9;
    Message message;
    ASSERT_TRUE(gauge->constructGaugeFrameMessage(frame, message));
    EXPECT_EQ(message.command(), 0x2200);
    EXPECT_STREQ(message.formatString(), "csiffii");
    EXPECT_EQ(quint32(message.parameterAsInt32(2)), 0x23456789u);
    EXPECT_EQ(message.parameterAsInt32(5), 7);
    EXPECT_EQ(message.parameterAsInt32(6), 9);

    // Nothing to resend before a first reading; then the last frame as it was kept.
    line->sent.clear();
    EXPECT_FALSE(gauge->sendLastFrame());
    EXPECT_TRUE(line->sent.isEmpty());
    gauge->saveLastFrame(frame);
    EXPECT_TRUE(gauge->sendLastFrame());
    ASSERT_EQ(line->withCommand(0x2200).size(), 1);
    EXPECT_EQ(line->withCommand(0x2200).front().parameterAsFloat(4), 2.5f);
    // The raw word survives saveLastFrame(), although that takes the frame as a plain GaugeFrame.
    EXPECT_EQ(line->withCommand(0x2200).front().parameterAsInt32(5), 7);

    GenericGaugeFrame copy(frame);
    EXPECT_EQ(copy.rawPressure, 7u);
    GaugeFrame plain;
    // Copying from a plain frame must overwrite the raw words with 0 and not leave the old 7
    // behind.
    copy.copyFrom(plain);
    EXPECT_EQ(copy.rawPressure, 0u);
    EXPECT_EQ(copy.pressure, GaugeFrame::NoValue);

    // prepareCommand() returns a new object that the caller owns here.
    std::unique_ptr<GaugeCommand> command(gauge->prepareCommand());
    EXPECT_EQ(command->type(), QStringLiteral("Generic"));
    EXPECT_EQ(gauge->sendCommand(command.get()), 0);
    EXPECT_EQ(gauge->typeString(), QStringLiteral("genericgauge"));
    EXPECT_EQ(gauge->extendedInfo(), QString());
    EXPECT_FALSE(gauge->initiateCustomCommand(QStringLiteral("CMD:3R")));
    EXPECT_FALSE(gauge->loadCustomSetting(QStringLiteral("anything"), QStringLiteral("1")));
    EXPECT_EQ(gauge->lastValidTemperatureXT(), -1.234e30f);
    // The cast works only if the constructor's own coefficients are still in place.
    EXPECT_NE(dynamic_cast<GenericGaugeCoefficients *>(gauge->coeffs()), nullptr);

    // The record types of the three files.
    for (const auto &file :
         {std::pair<const char *, QList<QByteArray>>{"rawData.gdf", {"GEN", "PRAW", "TRAW"}},
          {"calcData.gdf", {"Calc", "Pressure", "Temperature", "Status"}},
          {"errData.gdf", {"Erro", "ErrorCode", "ErrorString"}}}) {
        DataFile data(QStringLiteral("r"));
        ASSERT_TRUE(data.open(UnitPaths::machinePath(folder() + QLatin1String(file.first)))) << file.first;
        const QByteArray header = data.header();
        // Looks for the bare names anywhere in the header; their sizes and order are not checked.
        for (const QByteArray &word : file.second)
            EXPECT_TRUE(header.contains(word)) << file.first << " " << word.constData();
    }
}

TEST(GenericGaugeFactory, TheGenericReaderIsTriedFirst)
{
    struct Case {
        const char *name;
        QByteArray bytes;
        const char *family;
    };
    // An empty family means that no gauge is made. The reader's word may have blanks and a CR
    // around it but must match in case. The text with the NUL is given its length, 5 + 1 + 12 + 1
    // = 19, or the array would end before the word; a word behind a NUL does not count.
    const Case cases[] = {
        {"generic", "Head\nGenericGauge\n1\n", "genericgauge"},
        {"generic with blanks and CR LF", "Head\r\n  GenericGauge \r\n", "genericgauge"},
        // A Zenith head with a generic line is a generic text: that reader goes first.
        {"zenith head, generic line", "Zenith\nGenericGauge\n", "genericgauge"},
        {"lower case", "genericgauge\n", ""},
        {"after a NUL", QByteArray("Head\n\0GenericGauge\n", 19), ""},
        {"zenith", "Zenith\nZ150A\n1\n1\n1\n0\n0\n", "zenith"},
        {"hxr", "HXR\nID\n33\n", "hxr"},
        {"empty", "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<Gauge> gauge(Gauge::createGaugeFromCOE(QStringLiteral("x.coe"), c.bytes));
        // A null gauge gives a null QString, which compares equal to the empty family name.
        EXPECT_EQ(gauge ? gauge->typeString() : QString(), QLatin1String(c.family));
    }
}

} // namespace
