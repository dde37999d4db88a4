// The display interface in process against a card peer: register words of the text
// display and the OLED, the LED refresh rule, the key debounce, the display properties,
// mnemonic routing and the shared formatters.
#include "PanelTestSupport.h"

#include "DisplayMenuMain.h"
#include "PanelImages.h"

#include <gtest/gtest.h>

namespace
{

// A braced list holds commas that the preprocessor would split into macro arguments inside
// EXPECT_EQ; the parentheses of a call keep them together.
QList<quint32> words(std::initializer_list<quint32> list)
{
    return QList<quint32>(list);
}

// The buffer has 64 bytes per pixel row. A cell is three bytes wide and eight rows high, after a
// margin of two bytes: column 19 covers bytes 59 to 61, so twenty cells fit. The character must be
// 32 or above, since the font table starts at the space and a lower code would index before it.
bool cellHoldsGlyph(DisplayInterface &display, int column, int row, char character)
{
    const quint8 *glyph = g_fontDefinitions + (character - 32) * PanelImages::GlyphBytes;
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 3; ++j)
            if (display.oledScreen()[(8 * row + i) * 64 + 3 * column + 2 + j] != glyph[3 * i + j])
                return false;
    return true;
}

} // namespace

TEST(PanelDevice, TextDisplayCommandsClampTheirValues)
{
    PanelFixture f;
    f.display->setPosition(-5, 9);
    f.display->setBrightness(0);
    f.display->setFontSize(7, 0);
    f.display->setDisplayWidth(9);
    const QList<RegisterWrite> writes = f.peer.take();
    ASSERT_EQ(writes.size(), 4);
    for (const RegisterWrite &write : writes)
        EXPECT_EQ(write.reg, 0);
    // Both values are sent low byte first. Column -5 is raised to 0, and row 9 is lowered to 3,
    // the last of four text rows.
    EXPECT_EQ(writes[0].words, words({0x1F, 0x24, 0, 0, 3, 0}));
    EXPECT_EQ(writes[1].words, words({0x1F, 0x58, 1, 0}));
    EXPECT_EQ(writes[2].words, words({0x1F, 0x28, 0x67, 0x40, 4, 1}));
    EXPECT_EQ(writes[3].words, words({0x1F, 0x28, 0x67, 0x03, 3}));
    // Clamping touches what is sent, not what is stored: the display gets 1 while the brightness
    // still reads 0.
    EXPECT_EQ(f.display->brightness(), 0);
}

TEST(PanelDevice, TheCardTypeChoosesTheDisplayKind)
{
    EXPECT_FALSE(PanelFixture(DisplayInterface::CardTypeText).display->isOLED());
    EXPECT_TRUE(PanelFixture(DisplayInterface::CardTypeOLED).display->isOLED());
    EXPECT_FALSE(PanelFixture(0x12345678).display->isOLED());
    EXPECT_EQ(PanelFixture(DisplayInterface::CardTypeOLED).display->rowCount(), 8);
}

TEST(PanelDevice, TextBitmapIsOneWriteColumnByColumn)
{
    PanelFixture f;
    const quint8 data[2 * 3] = {1, 2, 3, 0x10, 0x20, 0x30}; // two rows of three columns
    f.display->drawBitmap(3, 2, data);
    const QList<RegisterWrite> writes = f.peer.take();
    ASSERT_EQ(writes.size(), 1);
    // The input lies row by row, but the display takes each column from top to bottom, so 1 is
    // followed by 0x10, the byte below it. Width 3 and height 2 go ahead, low byte first.
    EXPECT_EQ(writes[0].words, words({0x1F, 0x28, 0x66, 0x11, 3, 0, 2, 0, 1, 1, 0x10, 2, 0x20, 3, 0x30}));
}

TEST(PanelDevice, OledContrastFollowsTheStoredBrightness)
{
    const struct {
        int brightness;
        // From 1 to 8 the contrast is 0x90 plus twice the brightness: 5 gives 0x9A. Values outside
        // that range are clamped for the contrast alone; brightness 12 sends 0xA0, as 8 does, but
        // still reads back as 12.
        quint32 contrast;
    } cases[] = {{0, 0x92}, {1, 0x92}, {5, 0x9A}, {8, 0xA0}, {12, 0xA0}};
    for (const auto &c : cases) {
        PanelFixture f(DisplayInterface::CardTypeOLED);
        f.display->setBrightness(c.brightness);
        EXPECT_EQ(f.display->brightness(), c.brightness);
        f.display->oledMarkDirty(0, 0, 0, 0);
        f.display->sendScreenBuffer();
        const QList<RegisterWrite> writes = f.peer.take();
        ASSERT_GE(writes.size(), 1);
        EXPECT_EQ(writes[0].words.value(1), c.contrast) << "brightness " << c.brightness;
    }
}

TEST(PanelDevice, OledTransferSendsWholeDirtyRows)
{
    PanelFixture f(DisplayInterface::CardTypeOLED);
    f.display->sendScreenBuffer(); // the turn-on clear
    f.peer.take();
    f.display->oledMarkDirty(2, 8, 4, 10);
    f.display->sendScreenBuffer();
    QList<RegisterWrite> writes = f.peer.take();
    ASSERT_EQ(writes.size(), 2);
    EXPECT_EQ(writes[0].reg, 0);
    EXPECT_EQ(writes[0].words, words({0x1C1, 0x9A, 0x115, 0x1C, 0x5B, 0x175, 8, 10, 0x15C}));
    EXPECT_EQ(writes[1].reg, 3);
    // Rows 8 to 10 are three rows of 64 bytes, which makes 192 bytes or 48 words. The columns 2 to
    // 4 do not narrow the transfer.
    EXPECT_EQ(writes[1].words.size(), 48);
    // Clean now: nothing more goes out.
    f.display->sendScreenBuffer();
    EXPECT_TRUE(f.peer.take().isEmpty());

    f.display->clearScreen();
    f.display->sendScreenBuffer();
    writes = f.peer.take();
    // The whole screen is 64 x 64 = 4096 bytes or 1024 words, sent as eight writes of 128 after
    // one command write.
    ASSERT_EQ(writes.size(), 9);
    for (int i = 1; i < 9; ++i) {
        EXPECT_EQ(writes[i].reg, 3);
        EXPECT_EQ(writes[i].words.size(), 128);
    }
}

TEST(PanelDevice, OledTextWrapsAtTwentyCellsAndAfterFourRows)
{
    PanelFixture f(DisplayInterface::CardTypeOLED);
    f.display->setPosition(0, 0);
    f.display->sendText(QString(20, QLatin1Char('A')) + QStringLiteral("B"));
    EXPECT_TRUE(cellHoldsGlyph(*f.display, 19, 0, 'A'));
    EXPECT_TRUE(cellHoldsGlyph(*f.display, 0, 1, 'B'));

    f.display->clearScreen();
    f.display->setPosition(0, 0);
    f.display->sendText(QString(80, QLatin1Char('A')) + QStringLiteral("Z"));
    // Twenty cells in four rows take 80 characters, so the 81st returns to the top left and
    // overwrites an A. The panel has eight rows, yet row 4 stays blank.
    EXPECT_TRUE(cellHoldsGlyph(*f.display, 0, 0, 'Z'));
    EXPECT_TRUE(cellHoldsGlyph(*f.display, 19, 3, 'A'));
    EXPECT_TRUE(cellHoldsGlyph(*f.display, 0, 4, ' '));
}

TEST(PanelDevice, OledSkipsUndrawableCharactersButMovesOn)
{
    PanelFixture f(DisplayInterface::CardTypeOLED);
    f.display->setPosition(0, 2);
    // The literal is split because a hex escape takes in every hex digit that follows: B and C are
    // hex digits and would become part of \x01 and \x7F.
    f.display->sendText(QString::fromLatin1("\x01"
                                            "B\x7F"
                                            "C"));
    EXPECT_TRUE(cellHoldsGlyph(*f.display, 0, 2, ' '));
    EXPECT_TRUE(cellHoldsGlyph(*f.display, 1, 2, 'B'));
    EXPECT_TRUE(cellHoldsGlyph(*f.display, 2, 2, ' '));
    EXPECT_TRUE(cellHoldsGlyph(*f.display, 3, 2, 'C'));
}

TEST(PanelDevice, OledDrawingStaysInsideTheBuffer)
{
    PanelFixture f(DisplayInterface::CardTypeOLED);
    // Cells beyond column 19 or row 7 and bitmaps hanging off the screen write nothing
    // outside the 4,096 bytes (the sanitizer build would catch it).
    f.display->setPosition(140 * 3, 12);
    f.display->sendText(QStringLiteral("XYZ"));
    f.display->setPosition(-70, -3);
    f.display->sendText(QStringLiteral("XYZ"));
    const QByteArray image(64 * 40, char(0x77));
    f.display->drawOLEDBitmap(100, 50, 64, 40, image.constData());
    f.display->drawOLEDBitmap(-20, -10, 64, 40, image.constData());
    // Index 4095 is the last byte of the buffer. Together with the first byte below it shows that
    // a bitmap hanging over an edge is clipped, not dropped: its visible part is still drawn.
    EXPECT_EQ(f.display->oledScreen()[63 * 64 + 63], 0x77);
    EXPECT_EQ(f.display->oledScreen()[0], 0x77);
}

TEST(PanelDevice, LedRegistersAreRewrittenOnChangeOrEveryTenSeconds)
{
    PanelFixture f;
    auto registers = [&f] {
        QList<int> list;
        for (const RegisterWrite &write : f.peer.take())
            list.append(write.reg);
        return list;
    };
    f.display->configureLED(1, 2, 1, 2600001, 2600000);
    EXPECT_EQ(registers(), QList<int>({48, 49, 50, 51, 52, 53, 54}));
    f.clock.advance(9999);
    f.display->configureLED(1, 2, 1, 2600001, 2600000);
    // Register 54 is written on each call; the other six wait for a changed value or for the ten
    // seconds to run out.
    EXPECT_EQ(registers(), QList<int>({54}));
    f.display->configureLED(1, 2, 0, 2600001, 7);
    // The third argument went from 1 to 0, which rewrites 48. The last went from 2600000 to 7,
    // which rewrites 52 and 53.
    EXPECT_EQ(registers(), QList<int>({48, 52, 53, 54}));
    f.clock.advance(10001);
    f.display->configureLED(1, 2, 0, 2600001, 7);
    EXPECT_EQ(registers(), QList<int>({48, 49, 50, 51, 52, 53, 54}));
    // LED 0 keeps its own times; odd numbers mean LED 1.
    f.display->configureLED(2, 0, 1, 0, 0);
    EXPECT_EQ(registers(), QList<int>({32, 33, 34, 35, 36, 37, 38}));
    f.display->configureLED(3, 2, 0, 2600001, 7);
    // Number 3 reaches LED 1 with the values it already has, and no time has passed, so 54 is the
    // one write. An LED with its own state would have shown seven.
    EXPECT_EQ(registers(), QList<int>({54}));
}

TEST(PanelDevice, KeyIsDeliveredOnceAfterFiftyQuietMilliseconds)
{
    PanelFixture f(DisplayInterface::CardTypeText, true);
    ASSERT_EQ(f.display->currentMenu()->menuName(), QStringLiteral("STARTUP"));
    f.peer.keys({0x04});
    // This slice reads the key and starts the fifty milliseconds; the clock steps of 49 and 1 then
    // test the exact limit.
    f.display->runSlice();
    f.clock.advance(49);
    f.display->runSlice();
    EXPECT_EQ(f.display->currentMenu()->menuName(), QStringLiteral("STARTUP"));
    f.clock.advance(1);
    f.display->runSlice();
    EXPECT_EQ(f.display->currentMenu()->menuName(), QStringLiteral("MAIN"));
    // Held on: no repeat.
    f.clock.advance(500);
    f.display->runSlice();
    EXPECT_EQ(f.display->currentMenu()->menuName(), QStringLiteral("MAIN"));
}

TEST(PanelDevice, OnlyTheLastSampleOfOneReadCounts)
{
    PanelFixture f(DisplayInterface::CardTypeText, true);
    // One read returns a press and then a release. The release comes last, so no key is pending,
    // and 60 ms, enough for a held key, change nothing.
    f.peer.keys({0x04, 0x00});
    f.display->runSlice();
    f.clock.advance(60);
    f.display->runSlice();
    EXPECT_EQ(f.display->currentMenu()->menuName(), QStringLiteral("STARTUP"));
}

TEST(PanelDevice, AKeyWakesTheDisplayAndIsUsedUp)
{
    PanelFixture f(DisplayInterface::CardTypeText, true);
    f.display->switchToMenu(QStringLiteral("MAIN"));
    f.display->forceDisplayTimeout();
    ASSERT_TRUE(f.display->isDisplayOff());
    const quint32 select = DisplayInterface::KeySelect;
    f.display->handleKeys(&select, 1);
    EXPECT_FALSE(f.display->isDisplayOff());
    EXPECT_EQ(f.display->currentMenu()->menuName(), QStringLiteral("MAIN"));
    f.display->handleKeys(&select, 1);
    EXPECT_EQ(f.display->currentMenu()->menuName(), QStringLiteral("MENU"));
}

TEST(PanelDevice, DisplayTimesOutOnTheMonotonicClockOnly)
{
    PanelFixture f(DisplayInterface::CardTypeText, true);
    f.display->setDisplayTimeout(180);
    // A wall-clock jump (NTP, modem) does not count as inactivity.
    f.clock.setNow(f.clock.now().addDays(3));
    f.display->runSlice();
    EXPECT_FALSE(f.display->isDisplayOff());
    f.clock.advance(181 * 1000);
    f.display->runSlice();
    EXPECT_TRUE(f.display->isDisplayOff());
    // A time-out of 0 turns it back on and keeps it on.
    f.display->setDisplayTimeout(0);
    EXPECT_FALSE(f.display->isDisplayOff());
    f.clock.advance(100000 * 1000LL);
    f.display->runSlice();
    EXPECT_FALSE(f.display->isDisplayOff());
}

TEST(PanelDevice, SwitchingToTheCurrentMenuDoesNothing)
{
    PanelFixture f(DisplayInterface::CardTypeText, true);
    EXPECT_TRUE(f.display->switchToMenu(QStringLiteral("MAIN")));
    // This drops what the first switch drew, so the last check sees the two refused switches
    // alone.
    f.peer.take();
    EXPECT_FALSE(f.display->switchToMenu(QStringLiteral("MAIN")));
    EXPECT_FALSE(f.display->switchToMenu(QStringLiteral("NOWHERE")));
    EXPECT_TRUE(f.peer.take().isEmpty());
}

TEST(PanelDevice, DisplayPropertiesAreApplied)
{
    PanelFixture f(DisplayInterface::CardTypeText, true);
    const auto value = [](const char *text) { return QByteArray(text, int(strlen(text)) + 1); };
    f.deliverProperty(QStringLiteral("Display.brightness"), value("7"), 4400);
    EXPECT_EQ(f.display->brightness(), 7);
    f.deliverProperty(QStringLiteral("Display.brightness"), QByteArray());
    // An empty value brings back the default of 5, while text that is not a number becomes 0, so
    // the two must not be handled alike.
    EXPECT_EQ(f.display->brightness(), 5);
    f.deliverProperty(QStringLiteral("Display.brightness"), value("bright"));
    EXPECT_EQ(f.display->brightness(), 0);
    f.deliverProperty(QStringLiteral("Display.timeout"), value("60"));
    EXPECT_EQ(f.display->displayTimeout(), 60);
    f.deliverProperty(QStringLiteral("Display.timeout"), QByteArray());
    EXPECT_EQ(f.display->displayTimeout(), 180);
    f.deliverProperty(QStringLiteral("Display.startupMenu"), value("  DISP_SETUP \n"));
    EXPECT_EQ(f.display->startupMenuName(), QStringLiteral("DISP_SETUP"));
    f.deliverProperty(QStringLiteral("Display.pressureUnits"), value("BAR"));
    EXPECT_EQ(f.display->pressureUnits(), QStringLiteral("BAR"));
    f.deliverProperty(QStringLiteral("Display.temperatureUnits"), QByteArray());
    EXPECT_EQ(f.display->temperatureUnits(), QStringLiteral("DEG F"));
    // Other formats, other names and bytes that are no message change nothing.
    Message other;
    other.construct(0, "SS", "Display.brightness", "3");
    f.deliver(QStringLiteral("System.property.value"), other.frame());
    f.deliverProperty(QStringLiteral("Display.contrast"), value("3"));
    f.deliver(QStringLiteral("System.property.value"), QByteArray("\x05\x00garbage", 9));
    f.deliver(QStringLiteral("System.property.value"), QByteArray());
    // The 0 left by "bright" is still there; a 3 would mean that one of the rejected records got
    // through.
    EXPECT_EQ(f.display->brightness(), 0);
}

TEST(PanelDevice, InitializeAsksForTheFiveDisplayProperties)
{
    PanelFixture f(DisplayInterface::CardTypeText, true);
    QStringList names;
    for (const SentRecord &record : f.bus.sentOn(QStringLiteral("System.property.get"))) {
        EXPECT_TRUE(record.payload.endsWith('\0'));
        names << QString::fromLatin1(record.payload.chopped(1));
    }
    EXPECT_EQ(names, QStringList({"Display.brightness", "Display.timeout", "Display.startupMenu",
                                  "Display.pressureUnits", "Display.temperatureUnits"}));
}

TEST(PanelDevice, SignalLevelFollowsTheModemMnemonics)
{
    PanelFixture f(DisplayInterface::CardTypeText, true);
    auto *main = qobject_cast<DisplayMenuMain *>(f.display->findMenu(QStringLiteral("MAIN")));
    ASSERT_NE(main, nullptr);
    // The rows share one menu and build on each other: the first -60 leaves the level at 0 and the
    // second lifts it to 5. The limits lie between -60 and -59 and between -110 and -111. Status 2
    // leaves the level alone, status 5 clears it, and an unknown name is taken without effect.
    const struct {
        const char *name;
        qint32 value;
        int level;
    } steps[] = {{"SmdmRSSI", -60, 0},  {"SmdmRSSI", -60, 5}, {"SmdmRSSI", -59, 6}, {"SmdmRSSI", -110, 2},
                 {"SmdmRSSI", -111, 1}, {"SmdmStatus", 2, 1}, {"SmdmStatus", 5, 0}, {"SmdmOther", -50, 0}};
    for (const auto &step : steps) {
        EXPECT_TRUE(f.deliver(QStringLiteral("MnemonicChanged.int"), intRecord(step.name, step.value)));
        EXPECT_EQ(main->signalLevel(), step.level) << step.name << " " << step.value;
    }
    // Records shorter than their layout are consumed and dropped.
    EXPECT_TRUE(f.deliver(QStringLiteral("MnemonicChanged.int"), QByteArray("abc")));
    // The explicit length of 17 is needed because the record has zero bytes inside; counting to
    // the first zero would stop after the name.
    EXPECT_TRUE(f.deliver(QStringLiteral("MnemonicChanged.Text"), QByteArray("SmdmRSSI\0\1\0\0\0text", 17)));
    EXPECT_EQ(main->signalLevel(), 0);
}

TEST(PanelFormat, PressureValues)
{
    PanelFixture f;
    // The value gets two decimals and is then fitted to the width. 1234.50 cut to five would end
    // in a bare point, which becomes a space. A width of 0 means no fitting. The marker -999 gives
    // NULL, which is not padded here even at width 8.
    const struct {
        double psi;
        const char *units;
        int width;
        const char *text;
    } cases[] = {
        {1234.5, "PSI", 6, "1234.5"},      {1234.5, "PSI", 4, "1234"},    {1234.5, "PSI", 5, "1234 "},
        {1234.5, "PSI", 10, "1234.50   "}, {100, "BAR", 0, "6.89"},       {100, "KPA", 0, "689.48"},
        {-999, "PSI", 8, "NULL"},          {-12.345, "psi", 0, "-12.35"}, {14.5, "PSI", 3, "14 "},
    };
    for (const auto &c : cases) {
        f.display->setPressureUnits(QString::fromLatin1(c.units));
        EXPECT_EQ(f.display->formatPressureValue(c.psi, c.width), QString::fromLatin1(c.text))
            << c.psi << " " << c.units << " " << c.width;
    }
}

TEST(PanelFormat, TemperatureValues)
{
    PanelFixture f;
    // The marker -999 is caught before conversion; in degrees F it would come out as -1766.2.
    // Unlike for pressure, NULL is padded to the width here.
    const struct {
        double celsius;
        const char *units;
        int width;
        const char *text;
    } cases[] = {
        {100, "DEG F", 0, "212.0"},   {100, "DEG C", 0, "100.0"}, {-999, "DEG F", 6, "NULL  "},
        {21.06, "DEG C", 5, "21.1 "}, {1000, "DEG F", 4, "1832"}, {-40, "DEG F", 0, "-40.0"},
    };
    for (const auto &c : cases) {
        f.display->setTemperatureUnits(QString::fromLatin1(c.units));
        EXPECT_EQ(f.display->formatTemperatureValue(c.celsius, c.width), QString::fromLatin1(c.text))
            << c.celsius << " " << c.units << " " << c.width;
    }
}

TEST(PanelFormat, SecondsToDaysHoursMinutesSeconds)
{
    // A time equal to one unit is shown in the next smaller one: 86400 s is 24h and 3600 s is 60m.
    // Parts that would pass the maximum length are dropped from the end, but the largest part
    // stays even when it is too long, as 100d with a limit of 2.
    const struct {
        int seconds;
        int maxLength;
        const char *text;
    } cases[] = {
        {86400 + 3600 + 60 + 1, 20, "1d1h1m1s"},
        {86400 + 3600 + 60 + 1, 4, "1d1h"},
        {0, 14, ""},
        {86400, 14, "24h"},
        {3600, 14, "60m"},
        {60, 14, "60s"},
        {59, 14, "59s"},
        {10 * 86400 + 5, 3, "10d"},
        {100 * 86400, 2, "100d"},
        {7322, 14, "2h2m2s"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(DisplayInterface::secondsToDHMSText(c.seconds, c.maxLength), QString::fromLatin1(c.text))
            << c.seconds << " " << c.maxLength;
}

TEST(PanelFont, EveryDrawnGlyphDiffersFromEveryOther)
{
    // The 95 characters run from the space to the tilde. Two equal glyphs would also let
    // cellHoldsGlyph accept the wrong character.
    for (int a = 0; a < 95; ++a)
        for (int b = a + 1; b < 95; ++b)
            EXPECT_NE(memcmp(g_fontDefinitions + a * 24, g_fontDefinitions + b * 24, 24), 0)
                << "characters " << char(32 + a) << " and " << char(32 + b);
}
