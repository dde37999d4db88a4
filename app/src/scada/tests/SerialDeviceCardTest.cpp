// The virtual cards of the serial device processes (relay board, RD-1, DGH D5251) in a
// members-only System on a manual clock: what they send their process and the desktops,
// their settings, mnemonics and day-file records.
#include "System.h"

#include "Message.h"
#include "MnemonicManager.h"
#include "ScadaTestSupport.h"
#include "StorageManager.h"
#include "UnitPaths.h"
#include "cards/CardProcessLink.h"
#include "cards/DGH_D5251_Card.h"
#include "cards/MorningstarRD1Card.h"
#include "cards/VKDRelay_Card.h"

#include "DayFileRecords.h"
#include "LinkCommandTable.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <QtEndian>

namespace
{

struct Sent {
    int port;
    Message message;
};

class SerialDeviceCardTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fixture.system->adoptStorageManager(
            new StorageManager([] { return QStringLiteral("Job"); }, fixture.clock));
        CardProcessLink::setPortSender([this](int port, const Message &message) {
            toProcess.push_back({port, message});
            return 1;
        });
        CardProcessLink::setDesktopSender([this](const Message &message) {
            toDesktops.push_back(message);
            return 1;
        });
    }
    void TearDown() override
    {
        CardProcessLink::setPortSender(nullptr);
        CardProcessLink::setDesktopSender(nullptr);
    }
    template <typename Card> Card *add(Card *card)
    {
        card->setEnabled(true);
        fixture.system->appendCard(card);
        fixture.system->enterCardInTable(card);
        return card;
    }
    void turn(qint64 milliseconds)
    {
        fixture.clock.advance(milliseconds);
        fixture.system->runSlice();
    }
    // The records of a day file, time records left out.
    static QList<QByteArray> records(const QString &unitPath) { return dayFileRecords(unitPath); }
    MnemonicManager &mnemonics() { return *fixture.system->mnemonicManager(); }

    SystemFixture fixture;
    std::vector<Sent> toProcess;
    std::vector<Message> toDesktops;
};

TEST_F(SerialDeviceCardTest, RelayCardAnswersTheProcessAndChecksSettings)
{
    auto *card = add(new VKDRelay_Card(9, fixture.system.get()));
    ASSERT_TRUE(card->defaultSettings());
    Message ask;
    ASSERT_TRUE(ask.construct(MESSAGE_VKD_RELAY_GET_SETTINGS, "cc", -1, 0));
    card->handleModbusMessage(ask);
    ASSERT_EQ(toProcess.size(), 1u);
    EXPECT_EQ(toProcess[0].port, 1);
    const Message &s = toProcess[0].message;
    EXPECT_STREQ(s.formatString(), "cccscfcfc");
    EXPECT_EQ(s.parameterAsInt8(0), 9);
    EXPECT_EQ(s.parameterAsInt8(1), 0);
    EXPECT_EQ(s.parameterAsFloat(5), 2000.0f);
    EXPECT_EQ(s.parameterAsFloat(7), 1000.0f);
    EXPECT_EQ(s.parameterAsInt8(8), 0);

    struct Case {
        int relay, source, gauge, onType, offType;
        bool accepted;
    } cases[] = {{0, 1, 0, 1, 2, true},  {0, 1, 50, 1, 2, false}, {0, 1, 0, 3, 2, false},
                 {2, 0, 0, 0, 0, false}, {1, 3, 0, 0, 0, false},  {1, 2, 49, 2, 1, true}};
    for (const Case &c : cases) {
        const size_t before = toProcess.size();
        EXPECT_EQ(
            card->setRelaySettings(c.relay, c.source, c.gauge, c.onType, 2000.0f, c.offType, 1000.0f, false),
            c.accepted)
            << c.relay << " " << c.gauge << " " << c.onType;
        EXPECT_EQ(toProcess.size(), before + (c.accepted ? 1 : 0));
    }
    // A manual value makes a gauge relay manual; its thresholds stay.
    ASSERT_TRUE(card->setRelayValue(0, true));
    EXPECT_EQ(card->relay(0).sourceType, 0);
    EXPECT_TRUE(card->relay(0).value);
    EXPECT_EQ(card->relay(0).thresholdOnType, 1);
    EXPECT_EQ(toProcess.back().message.parameterAsInt8(8), 1);

    // Every change recorded both relays in one 29-byte record.
    const QString file =
        fixture.system->storageManager()->filePrefixForRelayCard(9) + QStringLiteral("rawData.gdf");
    const QList<QByteArray> written = records(file);
    ASSERT_EQ(written.size(), 3);
    EXPECT_EQ(written.last(), card->rawRecord());
    EXPECT_EQ(written.last().size(), 29);
    EXPECT_EQ(quint8(written.last().at(0)), 107);
    EXPECT_EQ(written.last().at(14), 1);                                       // relay 0 manual on
    EXPECT_EQ(qFromLittleEndian<qint16>(written.last().constData() + 16), 49); // relay 1 gauge index

    // A value report goes to the desktops with the card's own slot.
    Message report;
    ASSERT_TRUE(report.construct(MESSAGE_VKD_RELAY_GET_VALUE, "ccfc", 2, 1, 1500.0f, 1));
    card->handleModbusMessage(report);
    ASSERT_EQ(toDesktops.size(), 1u);
    EXPECT_EQ(toDesktops[0].parameterAsInt8(0), 9);
    EXPECT_EQ(toDesktops[0].parameterAsFloat(2), 1500.0f);
    ASSERT_TRUE(report.construct(MESSAGE_VKD_RELAY_GET_VALUE, "ccfc", 2, 5, 1500.0f, 1));
    card->handleModbusMessage(report);
    EXPECT_EQ(toDesktops.size(), 1u);
}

TEST_F(SerialDeviceCardTest, RelayCardSettingsRoundTripAndOutOfRangeOnesKeepDefaults)
{
    const QByteArray xml = "<expansionCard slot=\"10\" type=\"vkdrelay-driver\">"
                           "<relay line=\"0\" source_type=\"1\" gauge_index=\"3\" threshold_on_type=\"1\" "
                           "threshold_on=\"2500.5\""
                           " threshold_off_type=\"2\" threshold_off=\"900\" value=\"7\"/>"
                           "<relay line=\"1\" source_type=\"1\" gauge_index=\"50\"/>"
                           "<other/><relay line=\"5\"/></expansionCard>";
    QXmlStreamReader reader(xml);
    reader.readNextStartElement();
    auto *card = add(new VKDRelay_Card(10, fixture.system.get()));
    ASSERT_TRUE(card->load(reader));
    EXPECT_EQ(card->relay(0).gaugeIndex, 3);
    EXPECT_EQ(card->relay(0).thresholdOn, 2500.5f);
    EXPECT_TRUE(card->relay(0).value);
    EXPECT_EQ(card->relay(1).sourceType, 0); // gauge 50 refused: defaults
    EXPECT_EQ(card->relay(1).gaugeIndex, 0);
    EXPECT_TRUE(DebugLineCollector::containsStart(
        QStringLiteral("VKDRelay_Card|load() relay 1 settings out of range")));

    QByteArray saved;
    QXmlStreamWriter writer(&saved);
    card->save(writer);
    EXPECT_TRUE(saved.contains("threshold_on=\"2500.5\""));
    QXmlStreamReader again(saved);
    again.readNextStartElement();
    auto *copy = add(new VKDRelay_Card(11, fixture.system.get()));
    ASSERT_TRUE(copy->load(again));
    EXPECT_EQ(copy->rawRecord(), card->rawRecord());
}

QByteArray registers(std::initializer_list<std::pair<int, quint16>> values, int count = 12)
{
    QByteArray block(count * 2, '\0');
    for (const auto &v : values)
        qToBigEndian<quint16>(v.second, block.data() + 2 * v.first);
    return block;
}

Message rd1Reply(int first, int count, const QByteArray &block)
{
    Message m;
    m.construct(110, "ccssB", 1, 3, first, count, block);
    return m;
}

TEST_F(SerialDeviceCardTest, RD1CardPollsDecodesAndRecordsEveryThirtySeconds)
{
    auto *card = add(new MorningstarRD1Card(11, fixture.system.get()));
    ASSERT_TRUE(card->defaultSettings());
    turn(10);
    ASSERT_EQ(toProcess.size(), 1u);
    EXPECT_EQ(toProcess[0].port, 3);
    EXPECT_STREQ(toProcess[0].message.formatString(), "ccss");
    EXPECT_EQ(toProcess[0].message.parameterAsInt16(3), 12);
    turn(1000);
    EXPECT_EQ(toProcess.size(), 1u); // no answer yet: the retry waits 2 s
    turn(1100);
    EXPECT_EQ(toProcess.size(), 2u);

    card->handleModbusMessage(rd1Reply(0, 11, registers({{0, 0x4000}}, 11)));      // another range: ignored
    card->handleModbusMessage(rd1Reply(0, 12, registers({{0, 0x4000}}).left(20))); // short block: dropped
    EXPECT_EQ(card->batteryVoltage(), 0.0f);
    card->handleModbusMessage(rd1Reply(0, 12, registers({{0, 0x4000}, {5, 0xFFEC}})));
    EXPECT_NEAR(card->batteryVoltage(), 39.2105f, 0.0001f);
    EXPECT_EQ(card->temperature(), -20.0f); // signed register
    EXPECT_NEAR(mnemonics().mnemonicValueAsFloat(QStringLiteral("RD1_BATV")), 39.2105f, 0.0001f);
    EXPECT_EQ(mnemonics().mnemonicValueAsFloat(QStringLiteral("RD1_TEMP")), -20.0f);
    ASSERT_EQ(toDesktops.size(), 1u);
    EXPECT_STREQ(toDesktops[0].formatString(), "ciff");
    EXPECT_EQ(toDesktops[0].parameterAsInt8(0), 11);

    // Held after a reading: a second reply is dropped; the next request follows 2 s later.
    card->handleModbusMessage(rd1Reply(0, 12, registers({{0, 0xFFFF}})));
    EXPECT_NEAR(card->batteryVoltage(), 39.2105f, 0.0001f);
    const size_t before = toProcess.size();
    turn(600);
    turn(1500);
    EXPECT_EQ(toProcess.size(), before + 1);

    // One record every 30 s from the card's start, with the last values.
    const QString file =
        fixture.system->storageManager()->filePrefixForMorningstarRD1Card(11) + QStringLiteral("rawData.gdf");
    EXPECT_TRUE(records(file).isEmpty());
    turn(30000);
    const QList<QByteArray> written = records(file);
    ASSERT_EQ(written.size(), 1);
    EXPECT_EQ(written[0].size(), 9);
    EXPECT_EQ(qFromLittleEndian<float>(written[0].constData() + 5), -20.0f);
}

TEST_F(SerialDeviceCardTest, RD1CardWithChildElementsFailsToLoad)
{
    QXmlStreamReader reader(
        QByteArray("<expansionCard slot=\"8\" type=\"chargewatch-driver\"><x/></expansionCard>"));
    reader.readNextStartElement();
    MorningstarRD1Card card(8, fixture.system.get());
    EXPECT_FALSE(card.load(reader));
}

Message dghReply(const double (&milliamperes)[4])
{
    unsigned char block[32];
    for (int i = 0; i < 4; ++i)
        qToLittleEndian<double>(milliamperes[i], block + 8 * i);
    Message m;
    m.construct(110, "cB", 0, Message::Blob{block, 32});
    return m;
}

TEST_F(SerialDeviceCardTest, DGHCardScalesPublishesAndRecordsItsFourLines)
{
    auto *card = add(new DGH_D5251_Card(8, fixture.system.get()));
    ASSERT_TRUE(card->defaultSettings()) << DebugLineCollector::lines().join(QLatin1Char('\n')).toStdString();
    card->setScaling(1, 100.0f, 200.0f);
    turn(10);
    ASSERT_EQ(toProcess.size(), 1u);
    EXPECT_EQ(toProcess[0].port, 0);
    EXPECT_STREQ(toProcess[0].message.formatString(), "c");

    card->handleModbusMessage(dghReply({4.0, 20.0, 12.0, 25.0}));
    struct Line {
        int n;
        float scaled;
        int counts, user;
    } lines[] = {
        {1, 0.0f, 10486, 0}, {2, 200.0f, 52428, 200}, {3, 5000.0f, 31457, 5000}, {4, 13125.0f, 65535, 13125}};
    for (const Line &l : lines) {
        const QString p = QStringLiteral("I%1").arg(l.n);
        EXPECT_FLOAT_EQ(mnemonics().mnemonicValueAsFloat(p + QStringLiteral("Fuser")), l.scaled) << l.n;
        EXPECT_EQ(mnemonics().mnemonicValueAsInt(p + QStringLiteral("I")), l.counts) << l.n;
        EXPECT_EQ(mnemonics().mnemonicValueAsInt(p + QStringLiteral("Iuser")), l.user) << l.n;
        EXPECT_EQ(mnemonics().mnemonicValueAsString(p + QStringLiteral("name")),
                  QStringLiteral("s8l%1").arg(l.n));
    }
    ASSERT_EQ(toDesktops.size(), 1u);
    EXPECT_STREQ(toDesktops[0].formatString(), "ciffffffff");
    const QList<QByteArray> written =
        records(fixture.system->storageManager()->filePrefixForInputCard(8) + QStringLiteral("rawData.gdf"));
    ASSERT_EQ(written.size(), 1);
    EXPECT_EQ(written[0].size(), 33);
    EXPECT_EQ(qFromLittleEndian<float>(written[0].constData() + 1 + 4), 20.0f);

    // Malformed replies are logged and change nothing.
    Message failure;
    ASSERT_TRUE(failure.construct(110, "cc", 0, 0));
    card->handleModbusMessage(failure);
    EXPECT_TRUE(DebugLineCollector::containsStart(
        QStringLiteral("DGH_D5251_Card|DGH_D5251_READ_INPUTS : BAD FORMAT \"cc\"")));
    Message shortBlock;
    ASSERT_TRUE(shortBlock.construct(110, "cB", 0, QByteArray(24, '\0')));
    card->handleModbusMessage(shortBlock);
    EXPECT_TRUE(DebugLineCollector::containsStart(
        QStringLiteral("DGH_D5251_Card|DGH_D5251_READ_INPUTS : BAD INPUT COUNT")));
    EXPECT_EQ(
        records(fixture.system->storageManager()->filePrefixForInputCard(8) + QStringLiteral("rawData.gdf"))
            .size(),
        1);
}

TEST_F(SerialDeviceCardTest, DGHCardRequestsOncePerIntervalAndAtOnceAfterTheClockWentBack)
{
    auto *card = add(new DGH_D5251_Card(8, fixture.system.get()));
    QXmlStreamReader reader(
        QByteArray("<expansionCard slot=\"8\" type=\"voltsampler-driver\"><sample-rate value=\"0\"/>"
                   "<unknown/><output-4ma line=\"9\" value=\"5\"/></expansionCard>"));
    reader.readNextStartElement();
    ASSERT_TRUE(card->load(reader));
    EXPECT_EQ(card->sampleRate(), 1);
    card->setSampleRate(5000);
    EXPECT_EQ(card->sampleRate(), 3600);
    card->setSampleRate(10);
    turn(10);
    EXPECT_EQ(toProcess.size(), 1u);
    turn(9000);
    EXPECT_EQ(toProcess.size(), 1u);
    turn(1000);
    EXPECT_EQ(toProcess.size(), 2u);
    fixture.clock.setNow(fixture.clock.now().addSecs(-3600));
    turn(10);
    EXPECT_EQ(toProcess.size(), 3u);
    turn(5000);
    EXPECT_EQ(toProcess.size(), 3u);
}

} // namespace
