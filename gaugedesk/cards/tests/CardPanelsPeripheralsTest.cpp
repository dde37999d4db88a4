// The pages of the other cards against an in-process unit: the wireless board, the DGH D5251
// and RD-1 readers, the sensor hub, the VKD I/O and relay cards and the gauge simulator.
#include "CardPanelsTestSupport.h"

#include "GaugeControllers.h"
#include "UserPrompt.h"
#include "VKDControllers.h"
#include "WirelessController.h"
#include "wgtDGHD5251InputCard.h"
#include "wgtGaugeList.h"
#include "wgtGaugeSimCard.h"
#include "wgtMorningstarRD1Card.h"
#include "wgtSCADAConnection.h"
#include "wgtTarvixCard.h"
#include "wgtVKDIOCard.h"
#include "wgtVKDIORelaySettings.h"
#include "wgtWireless.h"
#include "widgetGraph.h"

#include <QtWidgets/QComboBox>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QTableWidget>

#include <QtCore/QPointer>

#include <memory>

using namespace UnitCommand;

namespace
{
// The name is a parameter because the VKD page calls its tab widget "tabWidget" where the others
// use "tabs".
QStringList tabTitles(QWidget *page, const char *name = "tabs")
{
    auto *tabs = page->findChild<QTabWidget *>(QLatin1String(name));
    QStringList titles;
    for (int i = 0; i < tabs->count(); ++i)
        titles << tabs->tabText(i);
    return titles;
}

QString labelText(QWidget *page, const char *name)
{
    return page->findChild<QLabel *>(QLatin1String(name))->text();
}

// Creates a page that the test owns and deletes at its end, before the fixture's connection goes.
// It does not fit a page its controller deletes, such as the hub's, which would then be deleted
// twice. The result is null when the controller makes another kind of page.
template <typename Page> std::unique_ptr<Page> pageOf(CardController *controller)
{
    return std::unique_ptr<Page>(dynamic_cast<Page *>(controller->createPanel(nullptr)));
}
} // namespace

TEST_F(CardPageTest, WirelessPageShowsTheBoardAndSavesItsSwitchesInOrder)
{
    version("V2.1");
    // The list starts at slot 1, so five zeros put the board in slot 6.
    cardList({0, 0, 0, 0, 0, qint32(CardType::BottomWirelessBoard)});
    auto page = pageOf<wgtWireless>(connection->controllerForSlot(6));
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(tabTitles(page.get()), (QStringList{"Status", "Settings"}));
    unit.send(MESSAGE_CELLMODEM_MODEM_INFO, "cSSS", 0, "356938035643809", "8914800000", "10.1.2.3");
    // -71 is the signal strength and 6 becomes "Online, Roaming". The two hexadecimal numbers are
    // padded to different widths on the labels: 0x1a2b fills four digits, while 0x1F is shown as
    // 0x0000001f.
    unit.send(MESSAGE_CELLMODEM_MODEM_STATUS, "ccsiiii", -71, 6, 0x1a2b, 0x1F, 1000, 500, 1700000000);
    unit.send(MESSAGE_CELLMODEM_WIFI_INFO, "ccSSS", 1, 3, "unit-ap", "02:00:00:00:00:01", "192.168.4.1");
    sync();
    EXPECT_EQ(labelText(page.get(), "lblIMEI"), QStringLiteral("IMEI: 356938035643809"));
    EXPECT_EQ(labelText(page.get(), "lblSIM"), QStringLiteral("ICCID: 8914800000"));
    EXPECT_EQ(labelText(page.get(), "lblModemRSSI"), QStringLiteral("RSSI: -71 dbm"));
    EXPECT_EQ(labelText(page.get(), "lblModemStatus"), QStringLiteral("Status: Online, Roaming"));
    EXPECT_EQ(labelText(page.get(), "lblTAC"), QStringLiteral("TAC: 0x1a2b"));
    EXPECT_EQ(labelText(page.get(), "lblCID"), QStringLiteral("CID: 0x0000001f"));
    EXPECT_EQ(labelText(page.get(), "lblWifiSSID"), QStringLiteral("SSID: unit-ap"));
    EXPECT_EQ(labelText(page.get(), "lblWifiChannel"), QStringLiteral("Channel: 3"));
    EXPECT_FALSE(page->findChild<QGroupBox *>(QStringLiteral("grpModem"))->isChecked());
    // The label above shows channel 3 while this combo still reads 6: the wifi info reply fills
    // the Status tab, not the setting to be saved.
    EXPECT_EQ(page->findChild<QComboBox *>(QStringLiteral("cmbWifiChannel"))->currentText(),
              QStringLiteral("6"));

    page->findChild<QGroupBox *>(QStringLiteral("grpWifi"))->setChecked(false);
    page->findChild<QComboBox *>(QStringLiteral("cmbWifiChannel"))->setCurrentIndex(1);
    const size_t from = unit.received.size();
    page->findChild<QPushButton *>(QStringLiteral("btnSaveSettings"))->click();
    sync();
    // commands() lists everything the unit received, including the request behind sync(), which
    // comes last and is taken off before comparing.
    std::vector<int> sent = unit.commands(from);
    sent.pop_back(); // the sync request
    // Both switches must go out before the save command, or the stored configuration would miss
    // them. The four requests after it read the board's state back.
    EXPECT_EQ(sent, (std::vector<int>{MESSAGE_CELLMODEM_MODEM_ENABLE, MESSAGE_CELLMODEM_WIFI_ENABLE,
                                      MESSAGE_SAVE_CONFIGURATION, MESSAGE_CELLMODEM_MODEM_INFO,
                                      MESSAGE_CELLMODEM_MODEM_STATUS, MESSAGE_CELLMODEM_WIFI_INFO,
                                      MESSAGE_CELLMODEM_WIFI_STATUS}));
    EXPECT_EQ(unit.last(MESSAGE_CELLMODEM_MODEM_ENABLE)->parameterAsInt8(0), 0);
    EXPECT_EQ(unit.last(MESSAGE_CELLMODEM_WIFI_ENABLE)->parameterAsInt8(0), 0);
    // The channel itself is sent, 11, not the combo's index of 1. It goes along even though the
    // wifi is being switched off.
    EXPECT_EQ(unit.last(MESSAGE_CELLMODEM_WIFI_ENABLE)->parameterAsInt8(1), 11);
    EXPECT_EQ(unit.last(MESSAGE_SAVE_CONFIGURATION)->parameterAsInt8(0), 1);

    // Declared only now, so the first page was built with full rights and just the second one is
    // limited.
    RightsScope scope(rightsWithout(QString(PermissionNames::control)));
    auto limited = pageOf<wgtWireless>(connection->controllerForSlot(6));
    EXPECT_EQ(tabTitles(limited.get()), QStringList{"Status"});
}

TEST_F(CardPageTest, ReaderPagesWaitThenShowTheUnitsValues)
{
    version("V2.1");
    cardList({qint32(CardType::DGH_D5251), qint32(CardType::MorningstarRD1)});
    auto dgh = pageOf<wgtDGHD5251InputCard>(connection->controllerForSlot(1));
    // Kept as a plain pointer that the test does not delete, unlike the DGH page, which the test
    // owns.
    auto *rd1 = dynamic_cast<wgtMorningstarRD1Card *>(connection->controllerForSlot(2)->createPanel(nullptr));
    ASSERT_TRUE(dgh && rd1);
    auto *dghTable = dgh->findChild<QTableWidget *>(QStringLiteral("tableInputs"));
    auto *rd1Table = rd1->findChild<QTableWidget *>(QStringLiteral("tableMRD1"));
    // Both readers start with one placeholder row until the unit's first values replace it.
    for (QTableWidget *table : {dghTable, rd1Table}) {
        ASSERT_EQ(table->rowCount(), 1);
        EXPECT_EQ(table->item(0, 0)->text(), QStringLiteral("..."));
        EXPECT_EQ(table->item(0, 1)->text(), QStringLiteral("Waiting for data"));
    }
    // After the slot and the time come four raw values, then four converted ones. Row 1 takes the
    // second of each: 12.0 is shown with five decimals and 50.0 with three.
    unit.send(MESSAGE_DGH_D5251_LINE_VALUES, "ciffffffff", 1, 1700000000, 4.0f, 12.0f, 20.0f, 8.0f, 0.0f,
              50.0f, 100.0f, 25.0f);
    // The second value, -999, stands for no reading and must leave its cell blank, while the 12.5
    // beside it is shown.
    unit.send(MESSAGE_MORNINGSTAR_RD1_LINE_VALUES, "ciff", 2, 1700000000, 12.5f, -999.0f);
    sync();
    ASSERT_EQ(dghTable->rowCount(), 4);
    EXPECT_EQ(dghTable->item(1, 0)->text(), QStringLiteral("12.00000"));
    EXPECT_EQ(dghTable->item(1, 1)->text(), QStringLiteral("50.000"));
    ASSERT_EQ(rd1Table->rowCount(), 1);
    EXPECT_FALSE(rd1Table->item(0, 0)->text().isEmpty());
    EXPECT_EQ(rd1Table->item(0, 1)->text(), QString()); // no value
    // Only the start is compared, since a unit follows in the brackets.
    EXPECT_TRUE(rd1Table->horizontalHeaderItem(0)->text().startsWith(QStringLiteral("Battery voltage (")));

    const size_t from = unit.received.size();
    dgh->findChild<QPushButton *>(QStringLiteral("btnInputSave"))->click();
    sync();
    EXPECT_EQ(cardCommands(from), std::vector<int>{MESSAGE_SAVE_CONFIGURATION});

    RightsScope scope(rightsWithout(QString(PermissionNames::control)));
    // Built under the reduced rights while the first page is still alive, so the buttons' state
    // belongs to each page by itself.
    auto limited = pageOf<wgtDGHD5251InputCard>(connection->controllerForSlot(1));
    for (const char *name : {"btnInputScaling", "btnInputSampleRate", "btnInputSave"})
        EXPECT_TRUE(limited->findChild<QPushButton *>(QLatin1String(name))->isHidden()) << name;
}

TEST_F(CardPageTest, HubPageSavesOnlyAShownConfigurationAndAsksAgainAfterTheAnswer)
{
    version("V2.1");
    cardList({0, 0, 0, 0, 0, 0, 0, 0, qint32(CardType::Tarvix)});
    CardController *hub = connection->controllerForSlot(9);
    auto *page = dynamic_cast<wgtTarvixCard *>(hub->createPanel(nullptr)); // the controller deletes it
    ASSERT_NE(page, nullptr);
    auto *save = page->findChild<QPushButton *>(QStringLiteral("btnSaveSettings"));
    // Nothing can be saved until the unit's configuration has been shown, since there is no block
    // yet to put the changed fields into.
    EXPECT_FALSE(save->isEnabled());
    EXPECT_TRUE(labelText(page, "lblWarning").contains(QStringLiteral("System->Serial 2 ")));

    // Ten 16-bit words with the low byte first. The third, 0a00, is the sample rate of 10; the
    // seventh, 9300, is 0x93 = 147, shown in tenths as 14.7.
    QByteArray block = QByteArray::fromHex("0800"
                                           "3500"
                                           "0a00"
                                           "0f00"
                                           "0100"
                                           "0000"
                                           "9300"
                                           "0000"
                                           "0000"
                                           "0000");
    unit.send(MESSAGE_TARVIX_GET_CONFIG, "cB", 9, block);
    sync();
    auto *rate = page->findChild<QLineEdit *>(QStringLiteral("txtSampleRate"));
    EXPECT_EQ(rate->text(), QStringLiteral("10"));
    EXPECT_EQ(page->findChild<QLineEdit *>(QStringLiteral("txtAbsoluteOffset"))->text(),
              QStringLiteral("14.7"));
    // Filling the fields from the reply must not count as an edit.
    EXPECT_FALSE(save->isEnabled());
    rate->setText(QStringLiteral("30"));
    // The button follows a comparison with the unit's values, not the mere fact of typing: 30
    // differs from 10 and turns the field red, and going back to 10 disables the button again.
    EXPECT_TRUE(save->isEnabled());
    EXPECT_EQ(rate->styleSheet(), QStringLiteral("background:red"));
    rate->setText(QStringLiteral("10"));
    EXPECT_FALSE(save->isEnabled());
    // Left in place for the save further down.
    rate->setText(QStringLiteral("30"));

    // An answer before any write is dropped: no box, no new request.
    {
        // The inner block ends this script and log before the real write, so neither picks up
        // anything from it.
        UserPrompt::Script unasked;
        DebugLines log;
        unit.send(MESSAGE_TARVIX_SET_CONFIG, "cc", 9, 0);
        sync();
        EXPECT_TRUE(unasked.asked(UserPrompt::Kind::Critical).isEmpty());
        // The single request is the one made at the start; a dropped answer must not cause
        // another.
        EXPECT_EQ(unit.count(MESSAGE_TARVIX_GET_CONFIG), 1);
        EXPECT_TRUE(
            log.contains(QStringLiteral("MESSAGE_TARVIX_SET_CONFIG : answer nobody asked for; dropped")));
    }

    const size_t from = unit.received.size();
    save->click();
    sync();
    ASSERT_EQ(cardCommands(from), std::vector<int>{MESSAGE_TARVIX_SET_CONFIG});
    int length = 0;
    const char *sent = unit.last(MESSAGE_TARVIX_SET_CONFIG)->parameterAsBLOB(1, &length);
    // The block goes back at its full 20 bytes, so the comparison below covers all of it.
    ASSERT_EQ(length, 20);
    QByteArray expected = block;
    // The rate is the third word, so its low byte is at offset 4. Everything else must return
    // exactly as the unit sent it, including words the page does not show as a field.
    expected[4] = 30;
    EXPECT_EQ(QByteArray(sent, length).toHex(), expected.toHex());

    // Set up before the answer arrives, because the box comes up while sync() handles that answer.
    UserPrompt::Script script;
    unit.send(MESSAGE_TARVIX_SET_CONFIG, "cc", 9, 0);
    sync();
    EXPECT_EQ(script.asked(UserPrompt::Kind::Critical).size(), 1);
    EXPECT_EQ(unit.count(MESSAGE_TARVIX_GET_CONFIG), 2); // at start and after the answer
    // The write is answered once; a second answer is dropped.
    unit.send(MESSAGE_TARVIX_SET_CONFIG, "cc", 9, 0);
    sync();
    EXPECT_EQ(script.asked(UserPrompt::Kind::Critical).size(), 1);
    EXPECT_EQ(unit.count(MESSAGE_TARVIX_GET_CONFIG), 2);

    // Sensors, readings and the K factor column.
    QByteArray sensors(128, '\0');
    // Each sensor takes 8 bytes: its type at offset 1 and its name from offset 2. Entries 0 and 2
    // are filled, the others keep type 0.
    sensors[1] = 1;
    sensors.replace(2, 4, "P001");
    sensors[8 * 2 + 1] = 3;
    sensors.replace(8 * 2 + 2, 4, "FLOW");
    unit.send(MESSAGE_TARVIX_GET_SENSOR_INFO, "cB", 9, sensors);
    sync();
    auto *table = page->findChild<QTableWidget *>(QStringLiteral("tableTarvix"));
    // Entries of type 0 get no row, so entry 2, at bytes 16 to 23, appears as the second row. Its
    // type 3 reads "Flow".
    ASSERT_EQ(table->rowCount(), 2);
    EXPECT_EQ(table->item(1, 1)->text(), QStringLiteral("FLOW"));
    EXPECT_EQ(table->item(1, 2)->text(), QStringLiteral("Flow"));
    EXPECT_FALSE(table->isColumnHidden(4));
    // No readings have been sent, so the value column is blank rather than zero.
    EXPECT_EQ(table->item(0, 3)->text(), QString());
}

TEST_F(CardPageTest, VkdPageTabsPerLineAndRelaysBeforeAndAfter)
{
    version("V2.1");
    cardList({qint32(CardType::VKDRelay), qint32(CardType::VKDIO)});
    auto *io = qobject_cast<VKDIOCardController *>(connection->controllerForSlot(2));
    // Lets the controllers' start-up requests arrive first, so the counts below belong to the page
    // and its tabs.
    sync();
    const size_t from = unit.received.size();
    auto page = pageOf<wgtVKDIOCard>(io);
    ASSERT_NE(page, nullptr);
    // The relay tabs come from the relay card in slot 1, though the page is made by the I/O card
    // in slot 2. They are there before the I/O card has said which lines it has.
    EXPECT_EQ(tabTitles(page.get(), "tabWidget"), (QStringList{"Relay 1", "Relay 2"}));
    // One byte per line, 1 for a line in use: three inputs and two outputs. Their tabs go in front
    // of the relay tabs.
    unit.send(MESSAGE_VKDIO_IO_VALIDITY, "cBB", 2, QByteArray("\1\1\1", 3), QByteArray("\1\1", 2));
    sync();
    EXPECT_EQ(tabTitles(page.get(), "tabWidget"),
              (QStringList{"Input 1", "Input 2", "Input 3", "Output 1", "Output 2", "Relay 1", "Relay 2"}));
    // The lines are taken from the first answer. A later one for the same slot, here with fewer
    // lines, changes nothing, and neither does one for slot 5.
    unit.send(MESSAGE_VKDIO_IO_VALIDITY, "cBB", 2, QByteArray("\1", 1), QByteArray("\1", 1));
    unit.send(MESSAGE_VKDIO_IO_VALIDITY, "cBB", 5, QByteArray(16, '\1'),
              QByteArray(16, '\1')); // another slot
    sync();
    // 3 inputs + 2 outputs + 2 relays = 7.
    EXPECT_EQ(tabTitles(page.get(), "tabWidget").size(), 7);
    // Each tab asks once for its settings and once for its value. Had a repeated answer built tabs
    // anew, these counts would be higher.
    const std::vector<int> sent = cardCommands(from);
    auto count = [&](int command) { return int(std::count(sent.begin(), sent.end(), command)); };
    EXPECT_EQ(count(MESSAGE_VKD_RELAY_GET_SETTINGS), 2);
    EXPECT_EQ(count(MESSAGE_VKD_RELAY_GET_VALUE), 2);
    EXPECT_EQ(count(MESSAGE_VKDIO_GET_INPUT_SETTINGS), 3);
    EXPECT_EQ(count(MESSAGE_VKDIO_INPUT_VALUES), 3);
    EXPECT_EQ(count(MESSAGE_VKDIO_GET_OUTPUT_SETTINGS), 2);
    EXPECT_EQ(count(MESSAGE_VKDIO_OUTPUT_VALUES), 2);

    auto *tabs = page->findChild<QTabWidget *>(QStringLiteral("tabWidget"));
    // With three inputs and two outputs in front, the relays sit at 5 and 6. The cast gives null
    // if another kind of tab is there, which the assertion below catches.
    QList<wgtVKDIORelaySettings *> relays = {qobject_cast<wgtVKDIORelaySettings *>(tabs->widget(5)),
                                             qobject_cast<wgtVKDIORelaySettings *>(tabs->widget(6))};
    ASSERT_TRUE(relays[0] && relays[1]);
    auto *state = relays[0]->findChild<QLabel *>(QStringLiteral("txtCurrentValue"));
    EXPECT_EQ(state->text(), QStringLiteral("?"));
    relays[0]->onTimer();
    sync();
    // Counted over the whole test: one request per relay tab when built, plus the one from this
    // timer call.
    EXPECT_EQ(unit.count(MESSAGE_VKD_RELAY_GET_VALUE), 3);
    // The relay number starts at 0, so the tab "Relay 1" takes the message with 0 in second place.
    // The last parameter is the state: 1 shows ON, 0 shows OFF.
    unit.send(MESSAGE_VKD_RELAY_GET_VALUE, "ccfc", 1, 0, 1234.9f, 1);
    unit.send(MESSAGE_VKD_RELAY_GET_VALUE, "ccfc", 1, 1, 0.0f, 0);
    sync();
    EXPECT_EQ(state->text(), QStringLiteral("ON"));
    EXPECT_EQ(relays[1]->findChild<QLabel *>(QStringLiteral("txtCurrentValue"))->text(),
              QStringLiteral("OFF"));
    EXPECT_TRUE(labelText(relays[1], "lblInfo").contains(QStringLiteral("46302")));

    relays[0]->findChild<QPushButton *>(QStringLiteral("btnRelayOn"))->click();
    sync();
    // The button sends the relay's whole settings message with the wanted state in it, not a
    // command of its own. Parameter 1 is the relay, counted from 0, and parameter 8, the last, is
    // the state.
    const Message *set = unit.last(MESSAGE_VKD_RELAY_SET_SETTINGS);
    ASSERT_NE(set, nullptr);
    EXPECT_STREQ(set->formatString(), "cccscfcfc");
    EXPECT_EQ(set->parameterAsInt8(1), 0);
    EXPECT_EQ(set->parameterAsInt8(2), 0);
    EXPECT_EQ(set->parameterAsInt8(8), 1);

    // A relay card announced after the page adds its own pair.
    emit connection->cardAdded(connection->controllerForSlot(1));
    // The seven tabs and the new pair make nine; the pair goes to the end, so its second tab has
    // index 8.
    EXPECT_EQ(tabs->count(), 9);
    EXPECT_EQ(tabs->tabText(8), QStringLiteral("Relay 2"));
}

TEST_F(CardPageTest, RelayTabsAreReadOnlyWithoutControl)
{
    // Has to be in force before the page is built, because that is when the buttons are hidden.
    RightsScope scope(rightsWithout(QString(PermissionNames::control)));
    version("V2.1");
    cardList({qint32(CardType::VKDRelay), qint32(CardType::VKDIO)});
    auto page = pageOf<wgtVKDIOCard>(connection->controllerForSlot(2));
    auto relays = page->findChildren<wgtVKDIORelaySettings *>();
    ASSERT_EQ(relays.size(), 2);
    for (const char *name : {"btnSaveSettingsRelay", "btnRelayOn", "btnRelayOff"})
        EXPECT_TRUE(relays[0]->findChild<QPushButton *>(QLatin1String(name))->isHidden()) << name;
    const size_t from = unit.received.size();
    // The handlers are called directly, since the buttons that lead to them are hidden: they must
    // refuse on their own.
    relays[0]->on_btnSaveSettingsRelay_clicked();
    relays[0]->on_btnRelayOn_clicked();
    sync();
    // Other requests may still go out, so the check is for this one command and not for an empty
    // list.
    for (int command : cardCommands(from))
        EXPECT_NE(command, MESSAGE_VKD_RELAY_SET_SETTINGS);
}

TEST_F(CardPageTest, SimulatorPageWritesTheViewAndSubscribesOnComms)
{
    version("V2.1");
    cardList({0, 0, 0, qint32(CardType::GaugeSimulator)});
    auto *sim = connection->controllerForSlot(4);
    auto page = pageOf<wgtGaugeSimCard>(sim);
    ASSERT_NE(page, nullptr);
    // The list comes first and names address 33; the info that follows gives that address the name
    // the table shows.
    unit.send(MESSAGE_GET_GAUGE_LIST_FOR_CARD, "cA", 4, std::vector<qint32>{33});
    unit.send(MESSAGE_GET_GAUGE_INFO, "cscSSSiiiiic", 4, 33, 1, "sim33", "1:1000:25", "", 1, 1, 3, 3, 1800,
              1);
    sync();
    auto *gauges = page->findChild<wgtGaugeList *>(QStringLiteral("wgtGaugesList"));
    ASSERT_NE(gauges, nullptr);
    ASSERT_EQ(gauges->table()->rowCount(), 1);
    EXPECT_TRUE(gauges->table()->item(0, 0)->text().contains(QStringLiteral("sim33")));
    EXPECT_EQ(gauges->nameForAddress(33), QStringLiteral("sim33"));

    page->findChild<QComboBox *>(QStringLiteral("cbxView"))->setCurrentIndex(8);
    page->findChild<QComboBox *>(QStringLiteral("cbxZoom"))->setCurrentIndex(2);
    sync();
    // The view was changed before the zoom, yet the last register write is still the view's: entry
    // 8 gives 256.
    EXPECT_EQ(unit.last(MESSAGE_WRITE_REGISTER)->parameterAsInt16(1), 0x510);
    EXPECT_EQ(unit.last(MESSAGE_WRITE_REGISTER)->parameterAsInt32Array(2)[0], 256);
    EXPECT_EQ(page->graph()->viewMode(), 256);
    // The zoom is checked on the graph, where entry 2 means a factor of 4.
    EXPECT_EQ(page->graph()->zoom(), 4);
    auto *tabs = page->findChild<QTabWidget *>(QStringLiteral("tabs"));
    // Index 1 is the Comms tab. The simulator uses the same subscription message and on flag as
    // the gauge driver.
    tabs->setCurrentIndex(1);
    sync();
    EXPECT_EQ(unit.last(MESSAGE_GAUGEDRIVER_WAVEFORM_SUBSCRIBE)->parameterAsInt8(1), 1);
    page->inactivated();
    sync();
    EXPECT_EQ(unit.last(MESSAGE_GAUGEDRIVER_WAVEFORM_SUBSCRIBE)->parameterAsInt8(1), 0);

    const size_t from = unit.received.size();
    page->findChild<QPushButton *>(QStringLiteral("btnSaveSettings"))->click();
    sync();
    // The table's own save stores the configuration, then the page's handler once more.
    EXPECT_EQ(cardCommands(from), std::vector<int>({MESSAGE_SAVE_CONFIGURATION, MESSAGE_SAVE_CONFIGURATION}));
}

// The unit window: a page per card titled with its controller's name (none for the relay
// card), the current page told so, and every page gone with the window without a fault.
TEST_F(CardPageTest, UnitWindowAddsCardPagesAndTellsTheCurrentOne)
{
    SCADAConnection *owned = connection.get();
    // The window takes over the connection. The QPointer turns null when the window is deleted,
    // which the last check relies on.
    QPointer<wgtSCADAConnection> window = new wgtSCADAConnection(connection.release(), nullptr);
    // From here until the release at the end, both the fixture and the window hold the connection.
    // Use EXPECT and not ASSERT in between: an early return would skip that release and leave the
    // fixture to delete it.
    connection.reset(owned); // read back below; the window ends it
    version("V2.1");
    // Slots 1 to 6 in order, with slot 5 left empty. The line and simulator titles carry their
    // slot number.
    cardList({qint32(CardType::GaugeDriver), qint32(CardType::GaugeSimulator), qint32(CardType::VKDIO),
              qint32(CardType::VKDRelay), 0, qint32(CardType::BottomWirelessBoard)});
    // Card pages have a tab widget of this name as well; findChild returns the most direct match,
    // which is the window's own.
    auto *tabs = window->findChild<QTabWidget *>(QStringLiteral("tabs"));
    QStringList titles;
    for (int i = 0; i < tabs->count(); ++i)
        titles << tabs->tabText(i);
    for (const char *title : {"Line 1", "Sim 2", "Peripherals", "Wireless"})
        EXPECT_TRUE(titles.contains(QLatin1String(title))) << title;
    EXPECT_FALSE(titles.contains(QStringLiteral("Relays")));

    QWidget *line = tabs->widget(int(titles.indexOf(QStringLiteral("Line 1"))));
    // Searched from the card's page, so this is the inner tab widget and not the window's.
    auto *lineTabs = line->findChild<QTabWidget *>(QStringLiteral("tabs"));
    lineTabs->setCurrentWidget(line->findChild<QWidget *>(QStringLiteral("comms")));
    sync();
    EXPECT_EQ(unit.last(MESSAGE_GAUGEDRIVER_WAVEFORM_SUBSCRIBE)->parameterAsInt8(1), 1);
    // Moves away in the window's tabs while the inner Comms tab stays selected, so the message can
    // come only from the window telling the page.
    tabs->setCurrentIndex(int(titles.indexOf(QStringLiteral("Wireless"))));
    sync(); // the queued inactivated() runs here
    // The first sync runs the queued call, which sends the message; the second waits until the
    // unit has it.
    sync();
    const Message *off = unit.last(MESSAGE_GAUGEDRIVER_WAVEFORM_SUBSCRIBE);
    // Slot 1 shows that the line card's page sent it, since the simulator page in slot 2 uses the
    // same command.
    EXPECT_EQ(off->parameterAsInt8(0), 1);
    EXPECT_EQ(off->parameterAsInt8(1), 0);
    tabs->setCurrentWidget(line);
    sync();
    sync();
    // Coming back is enough to subscribe again, because the inner tab is still Comms.
    EXPECT_EQ(unit.last(MESSAGE_GAUGEDRIVER_WAVEFORM_SUBSCRIBE)->parameterAsInt8(1), 1);

    (void)connection.release();
    // The fixture has let go of the connection just before, so the window is the one to end it,
    // together with the card pages.
    delete window.data();
    EXPECT_TRUE(window.isNull());
}
