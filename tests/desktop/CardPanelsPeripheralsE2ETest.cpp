// gaugedesk under Xvfb against the unit with every kind of card (cards.rack, the cards-unit
// fixture, the serial instruments on socat pairs): the line's Inputs tab shows the 4-20 mA
// card, the VKD page's outputs and relays reach the simulated card and the relay board,
// the DGH, RD-1, sensor hub and wireless pages show their instruments and send their
// settings. Pressures in kPa. A screenshot after each step.
#include "CardsUnit.h"
#include "DesktopHarness.h"
#include "LinkTestSupport.h"

#include "UnitsCatalogue.h"

#include <gtest/gtest.h>

#include <QFile>

#include <cmath>
#include <functional>

namespace
{
// Drives the desktop program through its own pages against a unit with simulated cards and
// instruments, and checks changes from both sides: the text the page shows, and what the device,
// the unit or its settings file received. The test starts the cards, then scada, then waits for an
// answer, and writes the identity and units files before launching the program. From there it goes
// page by page, opening the tabs it needs each time. Values arrive late, so nearly all checks poll
// through waitForTexts, waitFor or eventually. The fixture's link is a second connection, used to
// question the unit without the program.
class CardPanelsPeripherals : public LinkEndToEnd
{
protected:
    void SetUp() override
    {
        LinkEndToEnd::SetUp();
        // A fatal failure in the base SetUp returns from that method alone, so it has to be
        // checked here before going on.
        if (HasFatalFailure())
            return;
        // A machine without a display skips the test instead of failing it.
        if (!desk.startDisplay())
            GTEST_SKIP() << desk.reason().toStdString();
    }
    // gtest also calls this after a failed or skipped test, so scada is stopped in those cases
    // too.
    void TearDown() override { CardsUnit::stopScada(scada); }

    void startCardsUnit()
    {
        // The cards come first, so that the instruments are there when scada starts.
        ASSERT_TRUE(cards.start(root(), environment(), python)) << cards.error().toStdString();
        ASSERT_TRUE(cards.startScada(scada)) << cards.error().toStdString();
        const long long served = testNowMs() + 40000;
        while (testNowMs() < served) {
            // Success takes an answer to identify, not just an open port. The link then stays open
            // for the request made in the sensor hub step; a failed try is closed before the next.
            if (link.connect(port) && link.identify(2000))
                return;
            link.close();
            ::usleep(100 * 1000);
        }
        FAIL() << "the unit did not answer on port " << port;
    }
    // A missing screenshot is recorded as a failure, but the test goes on.
    void shot(const QString &step) { EXPECT_FALSE(desk.screenshot(step).isEmpty()) << step.toStdString(); }
    // Waits until a shown entry's text holds all the parts.
    UiEntry waitForTexts(const QString &name, const QStringList &parts, int timeoutMs = 30000)
    {
        // The parts must all be in the same entry, in any order. A timeout shows in the result's
        // valid(), which callers test.
        return desk.waitFor(name, timeoutMs, [&](const UiEntry &e) {
            for (const QString &part : parts)
                if (!e.text.contains(part))
                    return false;
            return true;
        });
    }
    // Polls until the check holds; false at the deadline.
    static bool eventually(const std::function<bool()> &check, int timeoutMs)
    {
        // The check runs at least once, even with a timeout of 0. Time is looked at between
        // checks, so a slow one can run past the deadline.
        const long long deadline = testNowMs() + timeoutMs;
        while (!check()) {
            if (testNowMs() >= deadline)
                return false;
            ::usleep(200 * 1000);
        }
        return true;
    }
    QByteArray systemXml() const
    {
        QFile file(root() + QStringLiteral("/root/config/system.xml"));
        // A file that can't be opened gives an empty array, which a polling caller sees as "not
        // there yet".
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    QString tableText(const QString &table)
    {
        // Takes the entries named "table/..." and puts each on its own line, so a search can't
        // match a value made up from two neighbouring entries.
        QStringList rows;
        for (const UiEntry &e : desk.uiMap())
            if (e.name.startsWith(table + QLatin1Char('/')))
                rows << e.text;
        return rows.join(QLatin1Char('\n'));
    }

    // Members are destroyed in reverse order, so the desktop harness goes before the link and the
    // cards.
    CardsUnit cards;
    RawLink link;
    DesktopHarness desk{QStringLiteral("gui_card_panels_peripherals_e2e")};
};
} // namespace

TEST_F(CardPanelsPeripherals, EveryPeripheralCardsPageShowsAndSendsItsSettings)
{
    // The helper's assertions return from the helper alone; this stops the test if the unit didn't
    // come up.
    ASSERT_NO_FATAL_FAILURE(startCardsUnit());
    ASSERT_TRUE(desk.seedIdentity(
        QStringLiteral("Ada Field"), QStringLiteral("Kestrova"), QStringLiteral("Crew"),
        {QStringLiteral("fieldUser"), QStringLiteral("advancedFunctions"), QStringLiteral("diagnostics"),
         QStringLiteral("control"), QStringLiteral("viewData"), QStringLiteral("downloadData")}))
        << desk.reason().toStdString();
    // Pressures in kPa.
    clearUnitsCatalogue();
    // The catalogue is built in the test's own process and reaches the program as files, so it has
    // to be saved before startProgram.
    createDefaultUnitsConversions();
    ASSERT_TRUE(
        findUnitsClass(QStringLiteral("Pressure")).setCurrentConversion(QStringLiteral("Pressure.kPa")));
    for (const QString &folder :
         {desk.home(), desk.home() + QStringLiteral("/.local/share/Kestrova/gaugedesk")}) {
        // Makes the folder first, because the program hasn't run yet and may not have created it.
        QDir().mkpath(folder);
        ASSERT_TRUE(saveUnitsConversions(folder + QStringLiteral("/unitsConversions.xml")));
        ASSERT_TRUE(saveUnitsClasses(folder + QStringLiteral("/unitsClasses.xml")));
    }
    ASSERT_TRUE(
        desk.startProgram({QStringLiteral("--autoconnect"), QStringLiteral("127.0.0.1")}, environment()));

    // The line's Inputs tab: the 4-20 mA card's powered line 3 at 20 mA.
    ASSERT_TRUE(desk.openTabs({QStringLiteral("tabs/Line 1")}, QStringLiteral("tabs/Inputs")))
        << desk.program().output().constData();
    // Opened in two steps: the call above waits for the Inputs tab to appear, and this one goes
    // into it and waits for the table.
    ASSERT_TRUE(desk.openTabs({QStringLiteral("tabs/Line 1"), QStringLiteral("tabs/Inputs")},
                              QStringLiteral("tableInputs")));
    EXPECT_TRUE(eventually(
        [&] {
            // One entry has to hold both texts, so a "Yes" and a "20.00" from different lines
            // don't pass.
            for (const UiEntry &e : desk.uiMap())
                if (e.name.startsWith(QLatin1String("tableInputs/")) &&
                    e.text.contains(QLatin1String("Yes")) && e.text.contains(QLatin1String("20.00")))
                    return true;
            return false;
        },
        30000))
        << tableText(QStringLiteral("tableInputs")).toStdString();
    shot(QStringLiteral("line1-inputs"));

    // The VKD page: three inputs, two outputs, two relays.
    ASSERT_TRUE(desk.openTabs({QStringLiteral("tabs/Peripherals")}, QStringLiteral("tabWidget")));
    for (const char *tab : {"Input 1", "Input 2", "Input 3", "Output 1", "Output 2", "Relay 1", "Relay 2"})
        EXPECT_TRUE(desk.waitFor(QStringLiteral("tabWidget/") + QLatin1String(tab), 30000).valid()) << tab;
    // Looks without waiting, which is enough because the loop above has already seen the other
    // tabs appear.
    EXPECT_FALSE(desk.waitFor(QStringLiteral("tabWidget/Output 3"), 0).valid());
    shot(QStringLiteral("peripherals-input1"));

    // Output 1, manual 12 mA at first, follows gauge 1's pressure over 0..68947.6 kPa
    // (0..10000 psi): about 2500 psi gives 8 mA, 20000 counts on the DAC.
    ASSERT_TRUE(desk.openTabs({QStringLiteral("tabs/Peripherals"), QStringLiteral("tabWidget/Output 1")},
                              QStringLiteral("cmbSensor")));
    // Confirms the starting value, so the later 8 mA must come from the new settings.
    EXPECT_TRUE(waitForTexts(QStringLiteral("txtManualValue"), {QStringLiteral("12")}).valid());
    shot(QStringLiteral("output1-manual"));
    ASSERT_TRUE(desk.choose(QStringLiteral("cmbSensor"), QStringLiteral("Pressure")));
    // Choosing a sensor brings up the gauge number; the test waits for it before filling in the
    // range.
    EXPECT_TRUE(desk.waitFor(QStringLiteral("cmbGaugeNumber"), 15000,
                             [](const UiEntry &e) { return e.text == QLatin1String("Gauge 1"); })
                    .valid());
    ASSERT_TRUE(desk.typeInto(QStringLiteral("txtMinValue"), QStringLiteral("0")));
    ASSERT_TRUE(desk.key(QStringLiteral("Return")));
    ASSERT_TRUE(desk.typeInto(QStringLiteral("txtMaxValue"), QStringLiteral("68947.6")));
    ASSERT_TRUE(desk.key(QStringLiteral("Return")));
    ASSERT_TRUE(desk.click(QStringLiteral("btnSaveSettings")));
    EXPECT_TRUE(desk.waitFor(QStringLiteral("txtCurrentValue"), 30000,
                             [](const UiEntry &e) {
                                 bool ok = false;
                                 // Takes the number before the first space, so "8.00 mA" gives
                                 // 8.00; text that isn't a number is refused through ok. The
                                 // target is a quarter of the range: 4 + 0.25 * 16 = 8 mA. The 0.1
                                 // mA allowance is about 62 psi of gauge movement.
                                 const double mA = e.text.section(QLatin1Char(' '), 0, 0).toDouble(&ok);
                                 return ok && std::abs(mA - 8.0) < 0.1;
                             })
                    .valid())
        << desk.waitFor(QStringLiteral("txtCurrentValue")).text.toStdString();
    // Index 0 is Output 1. The allowance of 200 counts is 1 percent of the 20000 expected.
    EXPECT_TRUE(eventually([&] { return std::abs(cards.dac(0) - 20000) < 200; }, 30000))
        << cards.control("card 3");
    EXPECT_TRUE(waitForTexts(QStringLiteral("txtCurrentSourceValue"), {QStringLiteral("kPa")}).valid());
    shot(QStringLiteral("output1-gauge1-pressure"));

    // Relay 1 by hand: the relay board hears "cA" and "ca"; MODBUS switching it on shows "ON".
    ASSERT_TRUE(desk.openTabs({QStringLiteral("tabs/Peripherals"), QStringLiteral("tabWidget/Relay 1")},
                              QStringLiteral("cmbSensorRelay")));
    ASSERT_TRUE(desk.click(QStringLiteral("btnRelayOn"))) << desk.program().output().constData();
    // The board's own output proves that the command arrived; the page's text alone would not.
    EXPECT_TRUE(cards.relayBoard.waitForOutput("CMD cA", 20000)) << cards.relayBoard.output().constData();
    EXPECT_TRUE(waitForTexts(QStringLiteral("txtCurrentValue"), {QStringLiteral("ON")}).valid());
    shot(QStringLiteral("relay1-on"));
    ASSERT_TRUE(desk.click(QStringLiteral("btnRelayOff")));
    EXPECT_TRUE(cards.relayBoard.waitForOutput("CMD ca", 20000)) << cards.relayBoard.output().constData();
    EXPECT_TRUE(waitForTexts(QStringLiteral("txtCurrentValue"), {QStringLiteral("OFF")}).valid());
    shot(QStringLiteral("relay1-off"));
    // This switch bypasses the program, so the page can show it only by following the unit. "OFF"
    // was seen just before, so the "ON" awaited next can't be left over from the first click.
    ASSERT_EQ(cards.mbpollWrite(6301, 1), 0);
    EXPECT_TRUE(waitForTexts(QStringLiteral("txtCurrentValue"), {QStringLiteral("ON")}).valid());
    shot(QStringLiteral("relay1-on-by-modbus"));

    // The DGH module's four channels.
    ASSERT_TRUE(desk.openTabs({QStringLiteral("tabs/DGH D5251")}, QStringLiteral("tableInputs")));
    EXPECT_TRUE(eventually(
        [&] {
            // One reading of the table is used for both searches, so the two values must be shown
            // at the same time.
            const QString table = tableText(QStringLiteral("tableInputs"));
            return table.contains(QLatin1String("4.00000")) && table.contains(QLatin1String("20.00000"));
        },
        30000))
        << tableText(QStringLiteral("tableInputs")).toStdString();
    shot(QStringLiteral("dgh-d5251"));

    // The RD-1: 39.2105 V, 25 degrees.
    ASSERT_TRUE(desk.openTabs({QStringLiteral("tabs/Morningstar RD1")}, QStringLiteral("tableMRD1")));
    // Searches for the first two decimals, so the check holds whether the page shows 39.21 or
    // 39.2105.
    EXPECT_TRUE(eventually(
        [&] { return tableText(QStringLiteral("tableMRD1")).contains(QLatin1String("39.21")); }, 30000))
        << tableText(QStringLiteral("tableMRD1")).toStdString();
    shot(QStringLiteral("morningstar-rd1"));

    // The sensor hub: channel 1 reads 1.0; 30 seconds per sample reaches the hub and shows back.
    ASSERT_TRUE(desk.openTabs({QStringLiteral("tabs/DOD")}, QStringLiteral("tableTarvix")));
    EXPECT_TRUE(eventually(
        [&] { return tableText(QStringLiteral("tableTarvix")).contains(QLatin1String("1.000000")); }, 30000))
        << tableText(QStringLiteral("tableTarvix")).toStdString();
    shot(QStringLiteral("dod-readings"));
    ASSERT_TRUE(desk.openTabs({QStringLiteral("tabs/DOD"), QStringLiteral("tabs/Configuration")},
                              QStringLiteral("txtSampleRate")));
    // Waits for the value read from the hub before typing, so that its arrival can't overwrite the
    // edit.
    EXPECT_TRUE(waitForTexts(QStringLiteral("txtSampleRate"), {QStringLiteral("60")}).valid());
    ASSERT_TRUE(desk.typeInto(QStringLiteral("txtSampleRate"), QStringLiteral("30")));
    shot(QStringLiteral("dod-sample-rate-edited"));
    ASSERT_TRUE(desk.click(QStringLiteral("btnSaveSettings")));
    // The simulated hub prints each write it takes, which shows that the setting went past the
    // unit to the instrument.
    EXPECT_TRUE(cards.hub.waitForOutput("WROTE start=2 count=10 first=8", 30000))
        << cards.hub.output().constData();
    // Kept outside the lambda so that a failure can print the last block received.
    QByteArray held;
    EXPECT_TRUE(eventually(
        [&] {
            Message reply;
            held =
                link.request(&reply, 10000, 0x2480, "c", 12) ? reply.parameterAsByteArray(1) : QByteArray();
            // Bytes 4 and 5 hold the sample rate, low byte first: 30 is 1e 00, where the earlier
            // 60 would be 3c 00. The length of 2 is given because the literal contains a zero
            // byte. A failed request leaves the block empty, so the polling goes on.
            return held.mid(4, 2) == QByteArray("\x1e\x00", 2);
        },
        30000))
        << held.toHex().constData() << "\n"
        << cards.hub.output().constData();
    EXPECT_TRUE(waitForTexts(QStringLiteral("txtSampleRate"), {QStringLiteral("30")}).valid());
    // Waits for the button's normal caption to return before the screenshot.
    EXPECT_TRUE(desk.waitFor(QStringLiteral("btnSaveSettings"), 15000,
                             [](const UiEntry &e) { return e.text == QLatin1String("SAVE SETTINGS"); })
                    .valid());
    shot(QStringLiteral("dod-sample-rate-saved"));

    // The wireless board: the stand-in's modem, then the access point on at channel 11.
    ASSERT_TRUE(desk.openTabs({QStringLiteral("tabs/Wireless")}, QStringLiteral("lblModemRSSI")));
    // The status text comes from the simulated modem by way of the unit, so this also shows that
    // the wireless board is answering.
    EXPECT_TRUE(waitForTexts(QStringLiteral("lblModemRSSI"), {QStringLiteral("RSSI: -71 dbm")}).valid())
        << desk.waitFor(QStringLiteral("lblModemRSSI")).text.toStdString();
    shot(QStringLiteral("wireless-status"));
    ASSERT_TRUE(desk.openTabs({QStringLiteral("tabs/Wireless"), QStringLiteral("tabs/Settings")},
                              QStringLiteral("lblIMEI")));
    EXPECT_TRUE(waitForTexts(QStringLiteral("lblIMEI"), {QStringLiteral("356938035643809")}).valid());
    EXPECT_TRUE(waitForTexts(QStringLiteral("lblTAC"), {QStringLiteral("TAC: 0x1a2b")}).valid())
        << desk.waitFor(QStringLiteral("lblTAC")).text.toStdString();
    shot(QStringLiteral("wireless-settings"));
    // The access point's box is off in the fixture: its check box sits left of the title.
    ASSERT_TRUE(desk.clickAt(QStringLiteral("grpWifi"), 10, 8));
    // Has to follow the click on the group's check box, as Qt disables the controls inside an
    // unchecked group box.
    ASSERT_TRUE(desk.choose(QStringLiteral("cmbWifiChannel"), QStringLiteral("11")));
    ASSERT_TRUE(desk.click(QStringLiteral("btnSaveSettings")));
    // Goes back to the Status tab, which shows what the unit reports and not what was just
    // entered. The SSID gets a longer wait, 60 seconds, for the access point to come up.
    ASSERT_TRUE(desk.openTabs({QStringLiteral("tabs/Wireless"), QStringLiteral("tabs/Status")},
                              QStringLiteral("lblWifiSSID")));
    EXPECT_TRUE(waitForTexts(QStringLiteral("lblWifiSSID"), {QStringLiteral("SSID: unit-ap")}, 60000).valid())
        << desk.waitFor(QStringLiteral("lblWifiSSID")).text.toStdString();
    EXPECT_TRUE(waitForTexts(QStringLiteral("lblWifiChannel"), {QStringLiteral("Channel: 11")}).valid());
    EXPECT_TRUE(eventually(
        [&] {
            // The file is read anew on each poll, and both settings must be in the same reading.
            // This checks that the unit stored them as well as applied them.
            const QByteArray xml = systemXml();
            return xml.contains("<wifi-enabled value=\"1\"/>") &&
                   xml.contains("<wifi-channel value=\"11\"/>");
        },
        30000))
        << systemXml().constData();
    shot(QStringLiteral("wireless-wifi-on"));
}
