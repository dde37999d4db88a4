// The menus of the real panelkeeper on both simulated displays, with the test playing
// scada: the gauge list, line status with its calibration and samples, the sensor hub,
// system status pages, display settings written as properties, and the data sampler.
#include "PanelUnit.h"

#include "PanelProtocol.h"
#include "PubSubInterface.h"

#include <QtEndian>

#include <gtest/gtest.h>

#include <cstring>

namespace
{

// Walks the panel's menus on both displays, pressing keys through the simulator and comparing each
// screen with a stored golden. The free functions below build the raw payloads that other parts of
// the unit would put on the bus, with numbers in little-endian order. Most tests start a fresh
// unit, send or register their data, open an entry of the menu list and then check the screen or
// the records the panel sent. Replies and subscriptions have to be in place before the key that
// triggers the request. The display's name leads each golden's file name, so one test body serves
// two sets of screens.
class PanelMenus : public ::testing::TestWithParam<PanelUnit::Kind>
{
protected:
    std::string golden(const char *name) const { return std::string(kindName(GetParam())) + "-" + name; }
    // From the start-up screen to an entry of the menu list.
    void openFromMenuList(PanelUnit &unit, int downs)
    {
        // The first S ends the start-up screen and the second opens the menu list from the main
        // screen. A failed ASSERT here leaves only this helper, so callers wait for the target
        // screen themselves.
        ASSERT_TRUE(unit.keys("SS"));
        ASSERT_TRUE(unit.waitForText("Main Menu"));
        // For example, 2 downs send "DDS" and 0 downs send just "S", which opens the first entry.
        ASSERT_TRUE(unit.keys(std::string(size_t(downs), 'D') + "S"));
    }
};

QByteArray nul(const char *text)
{
    // The extra byte keeps the terminating zero inside the payload; QByteArray(text) alone would
    // not count it in its size.
    return QByteArray(text, int(strlen(text)) + 1);
}

// The value follows the name directly, with no terminator or separator between them: "Svoltage"
// gives 8 + 4 = 12 bytes, the last four being the number.
QByteArray floatRecord(const char *name, float value)
{
    QByteArray payload(name);
    char bytes[4];
    qToLittleEndian<float>(value, bytes);
    return payload + QByteArray(bytes, 4);
}

// Same layout as floatRecord, with a signed number: -1 goes out as four 0xFF bytes.
QByteArray intRecord(const char *name, qint32 value)
{
    QByteArray payload(name);
    char bytes[4];
    qToLittleEndian<qint32>(value, bytes);
    return payload + QByteArray(bytes, 4);
}

// A gauge driver card's cleared calibration block: both polynomials the identity.
QByteArray identityCalibration(int slot)
{
    // One byte for the slot and then 177 bytes of calibration, which is why the offsets below all
    // begin with 1. Everything not set here stays zero, so only the factors of 1 remain in the
    // polynomials.
    QByteArray block(1 + 177, '\0');
    block[0] = char(slot);
    // The numbers land on odd offsets (57, 73, 141 and 161). qToLittleEndian writes to such
    // unaligned places correctly, where a cast to double or float pointers might not.
    qToLittleEndian<double>(1.0, block.data() + 1 + 56);
    qToLittleEndian<double>(1.0, block.data() + 1 + 72);
    qToLittleEndian<float>(1.0f, block.data() + 1 + 136 + 4);
    qToLittleEndian<float>(1.0f, block.data() + 1 + 156 + 4);
    return block;
}

// Four bytes for each of 20 slots, so slot 5 takes bytes 20 to 23. Slots not named stay zero, and
// a slot number must be 0 to 19 to stay inside the array.
QByteArray cardTypes(std::initializer_list<std::pair<int, quint32>> cards)
{
    QByteArray types(80, '\0');
    for (const auto &card : cards)
        qToLittleEndian<quint32>(card.second, types.data() + 4 * card.first);
    return types;
}

// The sequence number takes the first word and the samples follow, so four samples make 20 bytes.
// In the line test a sample holds the raw current in its high half and the raw voltage in its low
// half: 0x012C01F4 is 300 and 500.
QByteArray lineData(quint32 sequence, std::initializer_list<quint32> samples)
{
    QByteArray payload(4 * int(samples.size() + 1), '\0');
    qToLittleEndian<quint32>(sequence, payload.data());
    int at = 4;
    for (quint32 sample : samples) {
        qToLittleEndian<quint32>(sample, payload.data() + at);
        at += 4;
    }
    return payload;
}

// A hub map with sensors on channels 0 (pressure), 2 (temperature) and 5 (flow).
QByteArray hubMap()
{
    // Channels without a sensor stay all zero.
    QByteArray map(384, '\0');
    char *m = map.data();
    qToLittleEndian<quint16>(1, m + 14); // readings in psi
    qToLittleEndian<quint16>(0, m + 20); // and degrees C
    const struct {
        int channel;
        const char *name;
        quint16 type;
        float reading, second;
        quint16 signal, battery;
        qint16 temperature;
    } sensors[] = {{0, "WH1", 1, 100.0f, 0, 87, 100, 21},
                   {2, "TT2", 2, 21.5f, 0, 300, 55, -100},
                   {5, "FL5", 3, 50.0f, 65.0f, 12, 101, 999}};
    // The map holds a separate array for each kind of value, indexed by channel. For channel 5 the
    // name lands at 58, the type at 130, the second reading at 172 and the first reading at 340.
    for (const auto &s : sensors) {
        // Names are copied without their terminator into four-byte places. Three letters leave one
        // zero byte from the fill; a longer name would run into the next channel's place.
        std::memcpy(m + 38 + 4 * s.channel, s.name, strlen(s.name));
        qToLittleEndian<quint16>(s.type, m + 120 + 2 * s.channel);
        qToLittleEndian<float>(s.second, m + 152 + 4 * s.channel);
        // Signal, battery and temperature lie together in a six-byte group per channel, hence the
        // step of 6: channel 5 has them at 254, 256 and 258.
        qToLittleEndian<quint16>(s.signal, m + 224 + 6 * s.channel);
        qToLittleEndian<quint16>(s.battery, m + 226 + 6 * s.channel);
        qToLittleEndian<qint16>(s.temperature, m + 228 + 6 * s.channel);
        qToLittleEndian<float>(s.reading, m + 320 + 4 * s.channel);
    }
    return map;
}

// The literals join into one string in which '|' parts the gauges and '/' their fields. The
// records have 12, 9, 10 and 12 fields, and some readings are NULL, so the list covers short
// records and missing values too.
const char *fourGauges = "2/33/ZirUDU G6-0033/1013.2500000000/21.5000000000/NULL/0/120/100/3/600/4"
                         "|2/34/ZirUDUX/NULL/NULL/NULL/0/5/100"
                         "|3/1/Casing A/250.0000000000/60.0000000000/12.5/0/123456/300/2"
                         "|3/2/Tubing B/14.6959000000/-5.2500000000/NULL/400/1/500/1/700/9";

} // namespace

TEST_P(PanelMenus, GaugeStatusPagesAndDetail)
{
    // The reply is registered before start(), which subscribes to the request before panelkeeper
    // runs, so even an early request gets its answer.
    PanelUnit unit(GetParam());
    unit.setReply(QStringLiteral("System.gaugeList.request"), QStringLiteral("System.gaugeList.response"),
                  nul(fourGauges));
    ASSERT_TRUE(unit.start());
    openFromMenuList(unit, 0);
    ASSERT_TRUE(unit.waitForText("G01"));
    // The rows follow the list at once, the title's page count at a repaint: Left, Right.
    ASSERT_TRUE(unit.keys("LR"));
    EXPECT_TRUE(unit.matchesGolden(golden("gauges-values")));
    // The fourth gauge alone on page 2 (the title follows at the repaint Left, Right make).
    ASSERT_TRUE(unit.keys("DDDLR"));
    EXPECT_TRUE(unit.matchesGolden(golden("gauges-page2")));
    // Three Ups undo the three Downs above, so the first gauge is selected again when S opens the
    // detail.
    ASSERT_TRUE(unit.keys("UUUL"));
    EXPECT_TRUE(unit.matchesGolden(golden("gauges-counters")));
    ASSERT_TRUE(unit.keys("S"));
    EXPECT_TRUE(unit.waitForText("Good"));
    // Up and Down move within the detail; leaving and entering it again repaints the title.
    ASSERT_TRUE(unit.keys("DDLS"));
    EXPECT_TRUE(unit.matchesGolden(golden("gauges-detail")));
}

TEST_P(PanelMenus, LineStatusShowsVoltsAndMilliamperes)
{
    PanelUnit unit(GetParam());
    // Slot 5 is filled as well, yet the second line is expected to be slot 6, so the test also
    // shows that slot 5 is not listed as a line.
    unit.setReply(QStringLiteral("System.cardTypes.request"), QStringLiteral("System.cardTypes.response"),
                  cardTypes({{2, 0x00000B01}, {5, 0xD0D00B01}, {6, 0xDFFF0001}}));
    // The empty payload is not used here, because a given function takes its place. It returns the
    // block for the slot named in the request's first byte.
    unit.setReply(QStringLiteral("System.lineCalibration.request"),
                  QStringLiteral("System.lineCalibration.response"), QByteArray(),
                  [](const QByteArray &request) {
                      return identityCalibration(request.isEmpty() ? 0 : quint8(request[0]));
                  });
    ASSERT_TRUE(unit.start());
    openFromMenuList(unit, 1);
    ASSERT_TRUE(unit.waitForText("L1"));
    // QByteArray(1, 2) is a single byte of value 2, the slot. Once this wait succeeds the
    // calibration answer has been sent too, ahead of the samples below.
    ASSERT_TRUE(unit.waitForRequest(QStringLiteral("System.lineCalibration.request"), QByteArray(1, 2)));
    // Mean raw voltage 500, peak raw current 300 (the marker word keeps the last current).
    ASSERT_TRUE(unit.sendRaw(QStringLiteral("LineData.slot2"),
                             lineData(0, {0x012C01F4, 0x00C801F4, 0xFFFF01F4, 0x012C01F4})));
    ASSERT_TRUE(unit.waitForText("14.7 V"));
    EXPECT_TRUE(unit.matchesGolden(golden("line-status")));
    // The second line asks for its own card's calibration.
    ASSERT_TRUE(unit.keys("D"));
    EXPECT_TRUE(unit.waitForRequest(QStringLiteral("System.lineCalibration.request"), QByteArray(1, 6)));
}

TEST_P(PanelMenus, SensorHubListsItsSensors)
{
    PanelUnit unit(GetParam());
    ASSERT_TRUE(unit.start());
    // The map goes out before the menu list is opened, since hub sensors change the list: two
    // Downs lead to the hub here, but to system status in the next test.
    ASSERT_TRUE(unit.sendRaw(QStringLiteral("System.tarvix.map"), hubMap()));
    // With hub sensors the list has seven entries; the third opens the hub.
    openFromMenuList(unit, 2);
    ASSERT_TRUE(unit.waitForText("WH1"));
    EXPECT_TRUE(unit.matchesGolden(golden("hub-readings")));
    ASSERT_TRUE(unit.keys("L"));
    EXPECT_TRUE(unit.matchesGolden(golden("hub-status")));
}

TEST_P(PanelMenus, SystemStatusPages)
{
    PanelUnit unit(GetParam());
    ASSERT_TRUE(unit.start());
    const QString floats = QStringLiteral("MnemonicChanged.float");
    const QString ints = QStringLiteral("MnemonicChanged.int");
    unit.sendRaw(floats, floatRecord("Svoltage", 12.0f));
    unit.sendRaw(floats, floatRecord("Scurrent", 0.5f));
    unit.sendRaw(floats, floatRecord("Sambient", 24.25f));
    unit.sendRaw(floats, floatRecord("Sload", 0.37f));
    unit.sendRaw(ints, intRecord("Smemfreecard", -1));
    unit.sendRaw(ints, intRecord("Scardsize", 7580));
    unit.sendRaw(ints, intRecord("Sdiskfree", 1536));
    // This is 90061 seconds: one day, one hour, one minute and one second.
    unit.sendRaw(ints, intRecord("Suptime", 86400 + 3600 + 60 + 1));
    unit.sendRaw(ints, intRecord("SmdmStatus", 10));
    unit.sendRaw(ints, intRecord("SmdmRSSI", -75));
    openFromMenuList(unit, 2);
    ASSERT_TRUE(unit.waitForText("System power"));
    EXPECT_TRUE(unit.matchesGolden(golden("system-page1")));
    ASSERT_TRUE(unit.keys("D"));
    EXPECT_TRUE(unit.matchesGolden(golden("system-page2")));
    ASSERT_TRUE(unit.keys("D"));
    EXPECT_TRUE(unit.matchesGolden(golden("system-page3")));
}

TEST_P(PanelMenus, BrightnessEditIsWrittenAsAProperty)
{
    PanelUnit unit(GetParam());
    ASSERT_TRUE(unit.start());
    // start() subscribes only to property reads and registered requests, so the write has to be
    // asked for before the keys cause it.
    ASSERT_TRUE(unit.scada().want(QStringLiteral("System.property.set")));
    openFromMenuList(unit, 3);
    ASSERT_TRUE(unit.waitForText("Brightness"));
    EXPECT_TRUE(unit.matchesGolden(golden("settings")));
    // S begins the edit, two Ups raise the default 5 to 7, and the last S confirms.
    ASSERT_TRUE(unit.keys("SUUS"));
    ReceivedRecord set;
    ASSERT_TRUE(unit.scada().waitFor(
        [](const ReceivedRecord &r) { return r.token == QLatin1String("System.property.set"); }, 10000,
        &set));
    ASSERT_TRUE(set.message.isValid());
    EXPECT_STREQ(set.message.formatString(), "SB");
    EXPECT_STREQ(set.message.parameterAsString(0), "Display.brightness");
    // The value is text with its terminator, so the length 2 is given; without it the array would
    // end at the zero.
    EXPECT_EQ(set.message.parameterAsByteArray(1), QByteArray("7\0", 2));
    // scada stores it and announces the new value; the display applies it.
    unit.setProperty(QStringLiteral("Display.brightness"), QByteArray("7\0", 2));
    Message announcement;
    announcement.construct(4400, "SB", "Display.brightness", QByteArray("7\0", 2));
    ASSERT_TRUE(unit.sendOn(QStringLiteral("System.property.value"), announcement));
    unit.scada().bus().flush();
    // The two cards report the level differently: the OLED card as a contrast value, the text card
    // as the brightness number itself.
    const std::string wanted = GetParam() == PanelUnit::Oled ? "contrast 0x0000009E" : "brightness 7";
    const long long deadline = testNowMs() + 10000;
    std::string card;
    while (testNowMs() < deadline && card.find(wanted) == std::string::npos) {
        unit.pump(20000);
        card = unit.control("card 5");
    }
    EXPECT_NE(card.find(wanted), std::string::npos) << card;
}

TEST_P(PanelMenus, DataSamplerFallsBackWithoutAService)
{
    PanelUnit unit(GetParam());
    ASSERT_TRUE(unit.start());
    // The request is subscribed to but gets no reply, which plays a unit without the sampler
    // service.
    ASSERT_TRUE(unit.scada().want(QStringLiteral("System.dataSampler.start")));
    Message menu;
    menu.construct(PanelCommand::SwitchMenu, "S", "DATA_SAMPLER");
    ASSERT_TRUE(unit.sendToPanel(menu));
    ASSERT_TRUE(unit.waitForText("Start recording"));
    ASSERT_TRUE(unit.keys("S"));
    ASSERT_TRUE(unit.scada().waitFor(
        [](const ReceivedRecord &r) { return r.token == QLatin1String("System.dataSampler.start"); }, 10000));
    // The screen changes on the key alone, as nothing has answered the request yet.
    ASSERT_TRUE(unit.waitForText("Stop recording"));
    // Nothing reports: back to the last reported state after 5 s.
    ASSERT_TRUE(unit.waitForText("NO SERVICE", 15000));
    EXPECT_TRUE(unit.matchesGolden(golden("sampler-no-service")));
    // A report is shown as it comes.
    ASSERT_TRUE(unit.sendRaw(QStringLiteral("System.dataSampler.response"), nul("1|  day1.dat  |2048")));
    EXPECT_TRUE(unit.matchesGolden(golden("sampler-recording")));
}

// Runs each test once per display. The generated names become part of the test names, so they must
// differ and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(BothDisplays, PanelMenus, ::testing::Values(PanelUnit::TextDisplay, PanelUnit::Oled),
                         [](const ::testing::TestParamInfo<PanelUnit::Kind> &info) {
                             return std::string(kindName(info.param));
                         });
