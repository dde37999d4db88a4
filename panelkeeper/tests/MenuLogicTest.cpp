// The menus' own logic in process: the gauge list text, the system status values, the
// line samples and calibration, the hub entries, the settings writes, the data sampler's
// fallback and the start-up menu's choices.
#include "PanelTestSupport.h"

#include "CardTypeTable.h"
#include "DisplayMenuDataSampler.h"
#include "DisplayMenuDisplaySettings.h"
#include "DisplayMenuGauges.h"
#include "DisplayMenuLineStatus.h"
#include "DisplayMenuSystemStatus.h"
#include "DisplayMenuTarvix.h"
#include "MenuControl.h"

#include <QtEndian>

#include <gtest/gtest.h>

namespace
{

// The length is strlen plus one, so the payload keeps its terminating zero: nul("") is a record of
// one zero byte, not the empty array that QByteArray() gives, and the gauge list test feeds both.
QByteArray nul(const char *text)
{
    return QByteArray(text, int(strlen(text)) + 1);
}

template <class Menu> Menu *menu(PanelFixture &f, const char *name)
{
    return qobject_cast<Menu *>(f.display->findMenu(QString::fromLatin1(name)));
}

// The value is the last four bytes, low byte first. No zero separates it from the name, because
// QByteArray(name) leaves the terminator out of the joined array.
QByteArray floatRecord(const char *name, float value)
{
    char bytes[4];
    qToLittleEndian<float>(value, bytes);
    return QByteArray(name) + QByteArray(bytes, 4);
}

} // namespace

TEST(GaugeList, EntriesFieldsAndCounters)
{
    // Entries are split at the bar and fields at the slash: slot, address, name, pressure,
    // temperature, current, then pairs of a code and its count. The middle entry has just two
    // fields and is skipped, which leaves two gauges.
    const QList<DisplayGauge> gauges = parseGaugeList(
        nul("3/12/ZirUDU "
            "G6/NULL/NULL/NULL/0/5/100|short/entry|2/34/ZirUDUX/1013.25/21.5/12.5/0/120/600/4/100/3/300/"
            "1/400/2/500/6/999/8/0/7/100"));
    ASSERT_EQ(gauges.size(), 2);
    EXPECT_EQ(gauges[0].slot, 3u);
    EXPECT_EQ(gauges[0].address, 12u);
    // The sent name is "ZirUDU G6"; the leading word and its space are dropped and the rest is
    // padded to twenty characters. ZirUDUX has no space after those letters and stays whole.
    EXPECT_EQ(gauges[0].name, QStringLiteral("G6").leftJustified(20));
    EXPECT_EQ(gauges[0].pressure, -999);
    EXPECT_EQ(gauges[0].temperature, -999);
    EXPECT_EQ(gauges[0].current, -999);
    EXPECT_EQ(gauges[0].goodPackets, 5);
    EXPECT_EQ(gauges[0].badSum(), 0); // the trailing single field is ignored
    EXPECT_EQ(gauges[1].name, QStringLiteral("ZirUDUX").leftJustified(20));
    EXPECT_DOUBLE_EQ(gauges[1].pressure, 1013.25);
    EXPECT_DOUBLE_EQ(gauges[1].current, 12.5);
    EXPECT_EQ(gauges[1].goodPackets, 7); // a repeated code overwrites
    // Code 0 was sent as 120 and later as 7, and code 600 as 4. The sum is 7 + 4 = 11, so the
    // overwritten 120 must not linger in it.
    EXPECT_EQ(gauges[1].goodSum(), 11);
    // Codes 100, 300, 400 and 500 add up to 12. The 8 under code 999 is in neither sum, and the
    // unpaired 100 at the end does not disturb the 3 already stored.
    EXPECT_EQ(gauges[1].badSum(), 3 + 1 + 2 + 6);
    EXPECT_TRUE(parseGaugeList(nul("")).isEmpty());
    EXPECT_TRUE(parseGaugeList(QByteArray()).isEmpty());
    // Numbers that are not numbers read as 0.
    EXPECT_EQ(parseGaugeList(nul("x/y/n/p/t/c")).value(0).pressure, 0);
}

TEST(SystemStatus, ValueTexts)
{
    PanelFixture f(DisplayInterface::CardTypeText, true);
    auto *status = menu<DisplayMenuSystemStatus>(f, "SYS_STAT");
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->valueText(0), QStringLiteral("WAIT"));
    const QString ints = QStringLiteral("MnemonicChanged.int");
    const QString floats = QStringLiteral("MnemonicChanged.float");
    // The rows run in order on one menu and depend on each other. Item 0 is voltage times current:
    // 0.5 A before a voltage is known gives 0.0 W, and the same 0.5 A after 12.0 V gives 6.0 W.
    // Free sizes are divided by 1024 and rounded, so 1536 shows 2 MB and 1535 shows 1 MB, but
    // Scardsize is shown as sent. The integer -1 is a marker whose text depends on the item.
    const struct {
        bool isFloat;
        const char *name;
        double value;
        int item;
        const char *text;
    } cases[] = {
        {false, "Smemfreecard", -1, 5, "NO CARD"}, {false, "Smemfreecard", 2048, 5, "2 MB"},
        {false, "Sdiskfree", 1536, 6, "2 MB"},     {false, "Smemfree", 1535, 7, "1 MB"},
        {false, "Scardsize", 7580, 4, "7580 MB"},  {false, "Scardsize", -1, 4, "NO CARD"},
        {false, "SmdmStatus", 10, 17, "0x0a"},     {false, "SmdmStatus", -1, 17, "Unknown"},
        {false, "SmdmRSSI", -75, 16, "-75 dbm"},   {false, "SmdmRSSI", -1, 16, "POWERED OFF"},
        {false, "Suptime", 90061, 10, "1d1h1m1s"}, {false, "Suptime", 86400, 10, "24h"},
        {false, "SmdmCID", -1, 21, "Unknown"},     {false, "Sgaugecount", 4, 13, "4"},
        {true, "Scurrent", 0.5, 0, "0.0 W"},       {true, "Svoltage", 12.0, 8, "12.0 V"},
        {true, "Scurrent", 0.5, 9, "0.50 A"},      {true, "Scurrent", 0.5, 0, "6.0 W"},
        {true, "Sload", 1.234, 11, "1.23"},        {true, "Sdie", 55.55, 2, "55.5 C"},
        {false, "Sload", 3, 11, "1.23"}, // a float mnemonic arriving as an integer is ignored
    };
    for (const auto &c : cases) {
        if (c.isFloat)
            f.deliver(floats, floatRecord(c.name, float(c.value)));
        else
            f.deliver(ints, intRecord(c.name, qint32(c.value)));
        EXPECT_EQ(status->valueText(c.item), QString::fromLatin1(c.text)) << c.name << " " << c.value;
    }
}

TEST(SystemStatus, PagesTurnByThemselvesAndByKeys)
{
    PanelFixture f(DisplayInterface::CardTypeText, true);
    auto *status = menu<DisplayMenuSystemStatus>(f, "SYS_STAT");
    QList<int> shown;
    // topIndex is read before the repaint, so the list holds the page each repaint is about to
    // draw. Pages start four items apart, and the seventh round shows the step from 20 back to 0.
    for (int i = 0; i < 7; ++i) {
        shown << status->topIndex();
        status->repaintDisplay();
    }
    EXPECT_EQ(shown, QList<int>({0, 4, 8, 12, 16, 20, 0}));
    // topIndex is 4 now: Up goes to 0, the next repaint shows it again, then it moves on.
    status->handleKey(DisplayInterface::KeyUp);
    EXPECT_EQ(status->topIndex(), 0);
    status->handleKey(DisplayInterface::KeyUp);
    EXPECT_EQ(status->topIndex(), 0);
    status->repaintDisplay();
    EXPECT_EQ(status->topIndex(), 4);
}

TEST(LineStatus, SamplesCalibrationAndText)
{
    PanelFixture f(DisplayInterface::CardTypeText, true);
    auto *line = menu<DisplayMenuLineStatus>(f, "LINE_STAT");
    ASSERT_TRUE(f.display->switchToMenu(QStringLiteral("LINE_STAT")));
    EXPECT_EQ(f.bus.sentOn(QStringLiteral("System.cardTypes.request")).size(), 1);
    // One little-endian word per slot, twenty slots in 80 bytes, with slot n at offset 4n.
    QByteArray types(80, '\0');
    qToLittleEndian<quint32>(0x00000B01, types.data() + 4 * 2);
    qToLittleEndian<quint32>(0x00FFFB01, types.data() + 4 * 5);
    // The low half equals that of slot 2, yet this card is not counted as a line, so the low
    // sixteen bits alone do not decide.
    qToLittleEndian<quint32>(0xD0D00B01, types.data() + 4 * 6);
    EXPECT_FALSE(f.deliver(QStringLiteral("System.cardTypes.response"), types.left(79)));
    EXPECT_TRUE(f.deliver(QStringLiteral("System.cardTypes.response"), types));
    EXPECT_EQ(line->lineCount(), 2);
    EXPECT_GT(f.bus.wanted.value(QStringLiteral("LineData.slot2")), 0);
    EXPECT_GT(f.bus.wanted.value(QStringLiteral("LineData.slot5")), 0);
    // Calibration is asked for line by line, with the slot number as the one payload byte; the
    // line in slot 2 is selected first.
    EXPECT_EQ(f.bus.sentOn(QStringLiteral("System.lineCalibration.request")).value(0).payload,
              QByteArray(1, 2));

    // Two samples: voltage 800 and 816, the second without a current reading.
    QByteArray batch(12, '\0');
    // A batch is a four-byte head followed by samples of four bytes. The low half is the voltage
    // and the high half the current: 0x0320 is 800 and 0x0064 is 100.
    qToLittleEndian<quint32>(0x00640320, batch.data() + 4);
    // 0x0330 is 816, so the average is (800 + 816) / 2 = 808. The half 0xFFFF marks a missing
    // current; taken as a number it would make the peak 65535 instead of 100.
    qToLittleEndian<quint32>(0xFFFF0330, batch.data() + 8);
    EXPECT_TRUE(f.deliver(QStringLiteral("LineData.slot2"), batch));
    EXPECT_FLOAT_EQ(line->averageVoltageRaw(2), 808.0f);
    EXPECT_FLOAT_EQ(line->peakCurrentRaw(2), 100.0f);

    QByteArray identity(178, '\0');
    identity[0] = 2;
    DisplayMenuLineStatus::clearCalibration(reinterpret_cast<quint8 *>(identity.data() + 1));
    QByteArray batch2(12, '\0');
    // Both samples have voltage 500, with currents 300 and 200. A new batch replaces the one
    // before: the average at the end of the test is 500, with nothing left of 800 and 816.
    qToLittleEndian<quint32>(0x012C01F4, batch2.data() + 4);
    qToLittleEndian<quint32>(0x00C801F4, batch2.data() + 8);
    f.deliver(QStringLiteral("LineData.slot2"), batch2);
    EXPECT_EQ(line->valueText(), QStringLiteral("    14.7 V  103 mA"));

    // A calibration for another slot is dropped; doubled polynomials for this one apply.
    QByteArray doubled = identity;
    // One coefficient becomes 2 and changes the voltage alone. The factor acts before rounding,
    // which is why 14.7 V turns into 29.5 V and not 29.4 V.
    qToLittleEndian<float>(2.0f, doubled.data() + 1 + 136 + 4);
    doubled[0] = 5;
    // A complete record for the wrong slot still counts as taken from the bus, while the block cut
    // to 100 bytes further down is refused.
    EXPECT_TRUE(f.deliver(QStringLiteral("System.lineCalibration.response"), doubled));
    EXPECT_EQ(line->valueText(), QStringLiteral("    14.7 V  103 mA"));
    doubled[0] = 2;
    EXPECT_TRUE(f.deliver(QStringLiteral("System.lineCalibration.response"), doubled));
    EXPECT_EQ(line->valueText(), QStringLiteral("    29.5 V  103 mA"));
    EXPECT_FALSE(f.deliver(QStringLiteral("System.lineCalibration.response"), doubled.left(100)));

    // The next line asks for its own block and does not use line 1's.
    line->handleKey(DisplayInterface::KeyDown);
    EXPECT_EQ(line->selectedIndex(), 1);
    EXPECT_EQ(f.bus.sentOn(QStringLiteral("System.lineCalibration.request")).last().payload,
              QByteArray(1, 5));
    line->handleKey(DisplayInterface::KeyDown);
    EXPECT_EQ(line->selectedIndex(), 1);
    // A record without samples changes nothing; a slot nobody asked for is not taken.
    EXPECT_TRUE(f.deliver(QStringLiteral("LineData.slot2"), QByteArray(4, '\0')));
    EXPECT_FLOAT_EQ(line->averageVoltageRaw(2), 500.0f);
    EXPECT_FALSE(f.deliver(QStringLiteral("LineData.slot7"), batch));
}

// The line cards are the gauge drivers and the gauge simulator, as the card type table has
// them; every other card type, and an empty slot, is none.
TEST(LineStatus, LineCardsAreTheCardTypesThatCarryLineData)
{
    const struct {
        quint32 type;
        bool lineCard;
    } cases[] = {
        {CardType::GaugeDriver, true},     {CardType::GaugeDriverVKD, true},
        {CardType::GaugeSimulator, true},  {CardType::None, false},
        {CardType::MODBUSMaster, false},   {CardType::Analog420Input, false},
        {CardType::DGH_D5251, false},      {CardType::Tarvix, false},
        {CardType::VKDRelay, false},       {CardType::MorningstarRD1, false},
        {CardType::VKDIO, false},          {CardType::Display, false},
        {CardType::DisplayGraphic, false}, {CardType::BottomWirelessBoard, false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(DisplayMenuLineStatus::isLineCard(c.type), c.lineCard) << std::hex << c.type;
        EXPECT_EQ(CardType::carriesLineData(c.type), c.lineCard) << std::hex << c.type;
    }
    // The simulator carries line data without being a gauge driver, so isGaugeDriver cannot stand
    // in for carriesLineData.
    EXPECT_FALSE(CardType::isGaugeDriver(CardType::GaugeSimulator));

    // A rack of only the simulator card has one line, in its slot.
    PanelFixture f(DisplayInterface::CardTypeText, true);
    auto *line = menu<DisplayMenuLineStatus>(f, "LINE_STAT");
    ASSERT_TRUE(f.display->switchToMenu(QStringLiteral("LINE_STAT")));
    QByteArray types(80, '\0');
    qToLittleEndian<quint32>(CardType::GaugeSimulator, types.data() + 4 * 3);
    ASSERT_TRUE(f.deliver(QStringLiteral("System.cardTypes.response"), types));
    EXPECT_EQ(line->lineCount(), 1);
    EXPECT_GT(f.bus.wanted.value(QStringLiteral("LineData.slot3")), 0);
    EXPECT_EQ(f.bus.sentOn(QStringLiteral("System.lineCalibration.request")).value(0).payload,
              QByteArray(1, 3));
}

TEST(SensorHub, EntriesOfThePresentSensors)
{
    PanelFixture f(DisplayInterface::CardTypeText, true);
    auto *hub = menu<DisplayMenuTarvix>(f, "TARVIX");
    EXPECT_FALSE(f.display->hasTarvixSensor());
    QByteArray map(384, '\0');
    char *m = map.data();
    // The lambda writes through a pointer into map's own buffer, so map must not be resized
    // between the calls. Names have four bytes each and go in without a terminator; the zero fill
    // ends the shorter ones.
    auto sensor = [m](int channel, const char *name, quint16 type, float reading, float second) {
        memcpy(m + 38 + 4 * channel, name, strlen(name));
        qToLittleEndian<quint16>(type, m + 120 + 2 * channel);
        qToLittleEndian<float>(reading, m + 320 + 4 * channel);
        qToLittleEndian<float>(second, m + 152 + 4 * channel);
    };
    sensor(0, "P1", 1, 100.0f, 0);
    sensor(2, "T2", 4, 50.0f, 212.0f);
    sensor(5, "F5", 3, 10.0f, 65.0f);
    sensor(7, "Q7", 9, 1.0f, 0);
    qToLittleEndian<quint16>(0, m + 14); // kPa
    qToLittleEndian<quint16>(1, m + 20); // degrees F
    EXPECT_TRUE(f.deliver(QStringLiteral("System.tarvix.map"), map.left(383)));
    EXPECT_EQ(hub->channelCount(), 0);
    EXPECT_TRUE(f.deliver(QStringLiteral("System.tarvix.map"), map));
    // The channels in use are 0, 2, 5 and 7. Entries are packed, so entry 1 is channel 2; an entry
    // index is not a channel number.
    EXPECT_EQ(hub->channelCount(), 4);
    EXPECT_TRUE(f.display->hasTarvixSensor());
    f.display->setTemperatureUnits(QStringLiteral("DEG C"));
    EXPECT_EQ(hub->entryText(0), QStringLiteral(":  P1 PR 14.50    "));
    // The units were set after the map arrived and the text still follows them: 212 degrees F
    // shows as 100, and 50 kPa shows as 7.25 psi.
    EXPECT_EQ(hub->entryText(1), QStringLiteral(":  T2 PT 7.25/100 "));
    // The second value of this sensor is shown as a character: 65 is the code of the letter A.
    EXPECT_EQ(hub->entryText(2), QStringLiteral(":  F5 FL 1.45/   A"));
    EXPECT_EQ(hub->entryText(3), QStringLiteral(":  Q7 ?? "));
    EXPECT_EQ(hub->entryText(4), QString());
}

TEST(DisplaySettings, EditsAreWrittenOnceAndPropertyValuesFollow)
{
    PanelFixture f(DisplayInterface::CardTypeText, true);
    auto *settings = menu<DisplayMenuDisplaySettings>(f, "DISP_SETUP");
    ASSERT_TRUE(f.display->switchToMenu(QStringLiteral("DISP_SETUP")));
    auto writes = [&f] { return f.bus.sentOn(QStringLiteral("System.property.set")); };
    // Brightness edited to its own value: nothing is written.
    for (auto key : {DisplayInterface::KeySelect, DisplayInterface::KeySelect})
        settings->handleKey(key);
    EXPECT_TRUE(writes().isEmpty());
    // Two Up steps lead from 5 to 7. The write comes from the closing Select, so passing through 6
    // leaves no record of its own.
    for (auto key : {DisplayInterface::KeySelect, DisplayInterface::KeyUp, DisplayInterface::KeyUp,
                     DisplayInterface::KeySelect})
        settings->handleKey(key);
    ASSERT_EQ(writes().size(), 1);
    Message written;
    ASSERT_TRUE(written.construct(writes()[0].payload));
    EXPECT_STREQ(written.parameterAsString(0), "Display.brightness");
    // The value goes out as text with its terminator: two bytes for "7", eleven for GAUGE_STAT.
    EXPECT_EQ(written.parameterAsByteArray(1), QByteArray("7\0", 2));
    // The start menu edit is written too.
    settings->handleKey(DisplayInterface::KeyDown);
    settings->handleKey(DisplayInterface::KeyDown);
    EXPECT_EQ(settings->focusIndex(), 2);
    for (auto key : {DisplayInterface::KeySelect, DisplayInterface::KeyDown, DisplayInterface::KeySelect})
        settings->handleKey(key);
    ASSERT_EQ(writes().size(), 2);
    ASSERT_TRUE(written.construct(writes()[1].payload));
    EXPECT_STREQ(written.parameterAsString(0), "Display.startupMenu");
    EXPECT_EQ(written.parameterAsByteArray(1), QByteArray("GAUGE_STAT\0", 11));
    // Back inside an edit cancels it and stays in the menu.
    settings->handleKey(DisplayInterface::KeySelect);
    settings->handleKey(DisplayInterface::KeyBack);
    EXPECT_EQ(f.display->currentMenu(), settings);
    // An empty time-out shows 180 and writes nothing.
    f.deliverProperty(QStringLiteral("Display.timeout"), QByteArray());
    EXPECT_EQ(static_cast<MenuControlNumber *>(settings->control(1))->value(), 180);
    // A value that came in as a property must not be written back, or each change would cause
    // another.
    EXPECT_EQ(writes().size(), 2);
    settings->handleKey(DisplayInterface::KeyDown);
    settings->handleKey(DisplayInterface::KeyDown);
    settings->handleKey(DisplayInterface::KeyDown);
    // From index 2, three Down keys end at 4 and not 5: the focus stops at the last control.
    EXPECT_EQ(settings->focusIndex(), 4);
}

TEST(DataSampler, FallsBackWhenNoReportComes)
{
    PanelFixture f(DisplayInterface::CardTypeText, true);
    auto *sampler = menu<DisplayMenuDataSampler>(f, "DATA_SAMPLER");
    ASSERT_TRUE(f.display->switchToMenu(QStringLiteral("DATA_SAMPLER")));
    EXPECT_TRUE(sampler->handleKey(DisplayInterface::KeySelect));
    EXPECT_TRUE(sampler->recording());
    EXPECT_EQ(f.bus.sentOn(QStringLiteral("System.dataSampler.start")).size(), 1);
    f.clock.advance(4999);
    sampler->updateDisplay();
    EXPECT_TRUE(sampler->recording());
    f.clock.advance(1);
    // Taking the writes here empties the peer's log, so the text gathered below was drawn by the
    // fallback itself.
    f.peer.take();
    sampler->updateDisplay();
    EXPECT_FALSE(sampler->recording());
    QByteArray drawn;
    // The text is sent with one character in each word. Joining them across the writes finds it
    // even when it is spread over more than one.
    for (const RegisterWrite &write : f.peer.take())
        for (quint32 word : write.words)
            drawn.append(char(word));
    EXPECT_TRUE(drawn.contains("NO SERVICE")) << drawn.constData();
    // A report is taken as it is; a report without three fields is not.
    EXPECT_FALSE(f.deliver(QStringLiteral("System.dataSampler.response"), nul("1|x")));
    EXPECT_TRUE(f.deliver(QStringLiteral("System.dataSampler.response"), nul("1| a b |2048")));
    EXPECT_TRUE(sampler->recording());
    f.clock.advance(60000);
    // A minute passes without a new report and recording stays on: the five-second limit no longer
    // applies once a report has come.
    sampler->updateDisplay();
    EXPECT_TRUE(sampler->recording());
}

TEST(StartupMenu, AnUnknownStartMenuFallsBackToMain)
{
    PanelFixture f(DisplayInterface::CardTypeText, true);
    f.deliverProperty(QStringLiteral("Display.startupMenu"), nul("NOWHERE"));
    f.clock.advance(6000);
    f.display->runSlice(); // the 6-s repaint
    f.display->runSlice();
    EXPECT_EQ(f.display->currentMenu()->menuName(), QStringLiteral("MAIN"));
    EXPECT_EQ(f.display->startupMenuName(), QStringLiteral("MAIN"));
}

TEST(StartupMenu, TheStartMenuPropertyChoosesTheScreen)
{
    PanelFixture f(DisplayInterface::CardTypeText, true);
    f.deliverProperty(QStringLiteral("Display.startupMenu"), nul("DISP_SETUP"));
    // The property is known by now, yet the start-up screen has to stay until six seconds have
    // passed.
    f.clock.advance(5000);
    f.display->runSlice();
    EXPECT_EQ(f.display->currentMenu()->menuName(), QStringLiteral("STARTUP"));
    f.clock.advance(1000);
    f.display->runSlice(); // the 6-s repaint
    f.display->runSlice();
    EXPECT_EQ(f.display->currentMenu()->menuName(), QStringLiteral("DISP_SETUP"));
}
