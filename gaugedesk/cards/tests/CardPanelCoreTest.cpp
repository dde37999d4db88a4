// What the card pages need of the widget-free core: card lookup by type, the 4-20 mA card's
// readings, the wireless board's controller, the sensor hub's configuration block and the
// panels' texts.
#include "ConnectedUnit.h"

#include "DeskHooks.h"
#include "GaugeControllers.h"
#include "PanelTexts.h"
#include "TarvixConfig.h"
#include "UnitsCatalogue.h"
#include "WirelessController.h"

#include <QtTest/QSignalSpy>

#include <gtest/gtest.h>

using namespace UnitCommand;

namespace
{
// Adds two blocking helpers to the connected-unit fixture. Both send through the fake unit and
// wait for the effect on the connection, so the checks after them do not race with message
// delivery.
class CardCoreTest : public ConnectedUnitTest
{
protected:
    // Gives the unit one card type per slot, the first entry being slot 1 and 0 an empty slot. A
    // failed ASSERT in here leaves just this helper, not the calling test.
    void cardList(const std::vector<qint32> &types)
    {
        // The spy is in place before the list is sent, so the signal cannot be missed.
        QSignalSpy got(connection.get(), &SCADAConnection::gotCardList);
        unit.send(MESSAGE_GET_CARD_LIST, "A", types);
        ASSERT_TRUE(waitUntil([&] { return got.count() == 1; }));
    }
    // A barrier: once the job sent here has arrived, the messages sent before it have been handled
    // as well. Tests need it above all to show that something did not happen, where there is no
    // event to wait for.
    void sync()
    {
        // The counter outlives the single call and makes each marker new, so a job name left by an
        // earlier sync() cannot end the wait too soon.
        static int n = 0;
        const QString marker = QStringLiteral("sync%1").arg(++n);
        unit.send(MESSAGE_GET_JOB, "S", marker.toLatin1().constData());
        ASSERT_TRUE(waitUntil([&] { return connection->job() == marker; }));
    }
};

// A gauge-driver panel that records the input rows written into it.
class RecordingDriverPanel : public GaugeDriverPanel
{
public:
    void addReceivedSamples(int count) override { samples += count; }
    void beginRemoteUpdate() override {}
    void endRemoteUpdate() override {}
    void setVoltageDial(int) override {}
    void setCurrentLimitDial(int) override {}
    void setGraphCalibration(float, float, float, float) override {}
    void setGraphFlashData(const QByteArray &) override {}
    void setInputRow(int row, const QString &power, const QString &current, const QString &scaled) override
    {
        // Builds "row power current scaled", such as "0 Yes 4.00 12.500". The three texts are
        // filled in by one arg() call, so a percent sign inside one of them is not taken as a
        // place marker.
        rows << QStringLiteral("%1 %2 %3 %4").arg(row).arg(power, current, scaled);
    }
    QStringList rows;
    int samples = 0;
};

// A panel that is a Qt object, as the desktop's pages are; counts what its controller writes.
class ObjectPanel : public QObject, public GaugeDriverPanel, public ValueTablePanel, public TarvixPanel
{
public:
    // The write counter and the alive flag belong to the test and are reached by pointer, so both
    // can still be read after the panel has been deleted. They must outlive the panel, because the
    // destructor writes the flag.
    ObjectPanel(int *writes, bool *alive) : m_writes(writes), m_alive(alive) { *m_alive = true; }
    ~ObjectPanel() override { *m_alive = false; }
    // The counting overrides are the ones that the reports of the deleted-panel test can reach;
    // the remaining ones do nothing.
    void addReceivedSamples(int) override { ++*m_writes; }
    void beginRemoteUpdate() override {}
    void endRemoteUpdate() override {}
    void setVoltageDial(int) override { ++*m_writes; }
    void setCurrentLimitDial(int) override {}
    void setGraphCalibration(float, float, float, float) override {}
    void setGraphFlashData(const QByteArray &) override {}
    void setInputRow(int, const QString &, const QString &, const QString &) override {}
    void setCell(int, int, const QString &) override { ++*m_writes; }
    void setSensorList(const QByteArray &, int) override {}
    void setReadings(int, const QByteArray &, int) override { ++*m_writes; }
    void gotConfig(const QByteArray &) override {}
    void configSet(bool) override {}
    void updateConfigIfChanged(const QByteArray &) override {}

private:
    int *m_writes;
    bool *m_alive;
};

// Plays the connection window and its live data view at once: liveData() returns the object
// itself, so one object handed to the connection receives the wireless readings.
class RecordingLive : public LiveDataView, public ConnectionWindow
{
public:
    void addGaugeCalc(int, int, int, float, float, int) override {}
    void addGaugeCalcAVTemp(int, int, int, float, int) override {}
    void addGaugeCardData(int, int, int, int, float, float) override {}
    void addAvReport(int, int, int, const QList<QVariant> &) override {}
    void addInputCardData(int, int, const float *, const float *, int) override {}
    void addRD1Data(int, int, float, float) override {}
    void addTarvixSensorData(int, int, const QByteArray &, int) override {}
    void addTarvixStatus(int, int, const QByteArray &) override {}
    void addWirelessData(int time, int rssi, int status, int tac, int cid) override
    {
        // Numbers are recorded in decimal, so a TAC of 0x1a2b appears as 6699 and a CID of 0x1F as
        // 31.
        wireless << QStringLiteral("%1 %2 %3 %4 %5").arg(time).arg(rssi).arg(status).arg(tac).arg(cid);
    }
    LiveDataView *liveData() override { return this; }
    QStringList wireless;
};
} // namespace

TEST_F(CardCoreTest, SlotOfCardTypeIsTheFirstSlotHoldingTheType)
{
    // Slot 2 is empty and slots 3 and 4 hold the same type, so the lookup must count the empty
    // slot and stop at 3. A type that no slot holds gives -1.
    cardList({qint32(CardType::GaugeDriver), 0, qint32(CardType::Analog420Input),
              qint32(CardType::Analog420Input)});
    EXPECT_EQ(connection->slotOfCardType(int(CardType::GaugeDriver)), 1);
    EXPECT_EQ(connection->slotOfCardType(int(CardType::Analog420Input)), 3);
    EXPECT_EQ(connection->slotOfCardType(int(CardType::Tarvix)), -1);
}

// Each case sets up a card list, gives the line card in slot 1 a recording panel, sends one
// reading and counts the rows written. The inputs are shown when there is a single line card, for
// readings from the input card's slot or from the line card's own slot.
TEST_F(CardCoreTest, InputCardReadingsReachTheLineCardThatShowsTheInputsTab)
{
    struct Case {
        std::vector<qint32> cards;
        // The slot named in the reading message, which need not hold an input card.
        int readingsSlot;
        int rowsExpected; // rows written into the first line card's panel
    } cases[] = {
        {{qint32(CardType::GaugeDriver), 0, qint32(CardType::Analog420Input)}, 3, 4},
        {{qint32(CardType::GaugeDriver), 0, qint32(CardType::Analog420Input)}, 1, 4},
        // Two line cards: neither shows the inputs, the input card's readings go nowhere.
        {{qint32(CardType::GaugeDriver), qint32(CardType::GaugeDriver), qint32(CardType::Analog420Input)},
         3,
         0},
        // A reading from a slot that holds no input card is not taken.
        {{qint32(CardType::GaugeDriver), 0, 0}, 3, 0},
    };
    for (const Case &c : cases) {
        RecordingDriverPanel panel;
        // Just the controller in slot 1 gets the panel; a second line card in slot 2 gets null.
        // The lambda holds the local panel by reference, so the factory has to be replaced before
        // the panel goes out of scope.
        DeskHooks::setPanelFactory([&](CardController *controller, QObject *) -> CardPanel * {
            return controller->slot() == 1 ? &panel : nullptr;
        });
        // Drops the controllers of the previous case, so that none of them carries over a panel or
        // state.
        connection->deleteCardControllers();
        cardList(c.cards);
        // The static cast holds because each case puts a gauge driver in slot 1.
        auto *driver = static_cast<GaugeDriverCardController *>(connection->controllerForSlot(1));
        driver->createPanel(nullptr);
        // After the slot come one flag for each of the four inputs, then four currents and four
        // scaled values. Input 0 has flag 1, 4.0 and 12.5, which makes the row "0 Yes 4.00 12.500"
        // expected below.
        unit.send(MESSAGE_A420IN_LINE_VALUES, "cccccffffffff", c.readingsSlot, 1, 0, 1, 1, 4.0f, 12.0f, 20.0f,
                  0.0f, 12.5f, 50.0f, 100.0f, -1.0f);
        // Two of the cases expect no rows, so there is no write to wait for; the barrier shows
        // that the reading has been dealt with.
        sync();
        // Fatal on a mismatch, so first() is not called on an empty list.
        ASSERT_EQ(panel.rows.size(), c.rowsExpected) << c.readingsSlot;
        if (c.rowsExpected) {
            EXPECT_EQ(panel.rows.first(), QStringLiteral("0 Yes 4.00 12.500"));
        }

        // The controller holds the panel; it must not delete this one.
        DeskHooks::setPanelFactory(nullptr);
        driver->createPanel(nullptr);
    }
}

// Runs two lifetimes for each card type. First the panel has no parent and the controller goes
// first; then the panel is the child of a page that is deleted while the controller lives on. In
// the second, a report must write nothing, and deleting the controller must not delete the panel
// again.
TEST_F(CardCoreTest, PanelDeletedByItsParentIsNeitherWrittenNorDeletedAgain)
{
    const struct {
        unsigned type;
        // Whether the controller deletes its panel along with itself; the DGH_D5251 controller
        // leaves it to the panel's parent.
        bool ownsPanel;
        std::function<void(FakeUnit &)> report; // a message the controller writes into its panel
    } cases[] = {
        {CardType::GaugeDriver, true,
         [](FakeUnit &u) {
             u.send(MESSAGE_GET_GAUGEDRIVER_STATUS, "cffffff", 1, 24.0f, 0.1f, 0.0f, 1.0f, 0.0f, 1.0f);
         }},
        {CardType::MorningstarRD1, true,
         [](FakeUnit &u) { u.send(MESSAGE_MORNINGSTAR_RD1_LINE_VALUES, "ciff", 1, 100, 12.5f, 20.0f); }},
        {CardType::Tarvix, true,
         [](FakeUnit &u) { u.send(MESSAGE_TARVIX_GET_SENSOR_DATA, "ciB", 1, 100, QByteArray(12, '\0')); }},
        {CardType::DGH_D5251, false,
         [](FakeUnit &u) {
             u.send(MESSAGE_DGH_D5251_LINE_VALUES, "ciffffffff", 1, 100, 4.0f, 8.0f, 12.0f, 16.0f, 0.f, 1.f,
                    2.f, 3.f);
         }},
    };
    for (const auto &c : cases) {
        // Adds the card type to any failure message from this round of the loop.
        SCOPED_TRACE(int(c.type));
        int writes = 0;
        bool alive = false;
        ObjectPanel *made = nullptr;
        // Makes a new panel on each call under the parent passed in, and keeps its address in made
        // so that the test can delete a panel its controller does not own.
        DeskHooks::setPanelFactory([&](CardController *, QObject *parent) -> CardPanel * {
            made = new ObjectPanel(&writes, &alive);
            made->setParent(parent);
            // ObjectPanel has several panel bases; the cast fixes GaugeDriverPanel as the route to
            // the CardPanel pointer.
            return static_cast<GaugeDriverPanel *>(made);
        });
        connection->deleteCardControllers();
        cardList({qint32(c.type)});
        CardController *controller = connection->controllerForSlot(1);
        ASSERT_NE(controller, nullptr);

        // A living panel is written, and its owning controller deletes it with itself.
        controller->createPanel(nullptr);
        c.report(unit);
        sync();
        // Proves that the report does reach a living panel; without this, the zero writes expected
        // later would mean nothing.
        EXPECT_GT(writes, 0);
        connection->deleteCardControllers();
        // The destructor clears alive, so it stays true exactly for the type that does not own its
        // panel.
        EXPECT_EQ(alive, !c.ownsPanel);
        if (alive)
            delete made; // the panel was its parent's, and it has none here

        // The page's parent goes first: the controller lets the dead panel be.
        cardList({qint32(c.type)});
        controller = connection->controllerForSlot(1);
        auto *page = new QObject;
        controller->createPanel(page);
        // A QObject deletes its children, so this runs the panel's destructor while the controller
        // still exists.
        delete page;
        // Checks the starting point of the second half: the panel must really be gone before the
        // report is sent.
        ASSERT_FALSE(alive);
        // The first lifetime has already counted writes, so the counter starts again from zero.
        writes = 0;
        c.report(unit);
        sync();
        EXPECT_EQ(writes, 0);
        // No check follows: the point is that this deletion passes without touching the panel that
        // is already gone.
        connection->deleteCardControllers();
    }
    // The last factory refers to locals of the loop body, so it must not stay installed for later
    // tests.
    DeskHooks::setPanelFactory(nullptr);
}

// Follows the board in both directions: the four queries its controller sends on creation, then
// the messages from the unit, which must come out as signals of the connection, as live data or,
// for a wrong layout, as a debug line.
TEST_F(CardCoreTest, WirelessBoardAsksItsStateAndTurnsItsMessagesIntoSignals)
{
    RecordingLive window;
    connection->setConnectionWindow(&window);
    // Five empty slots put the board in slot 6.
    cardList({0, 0, 0, 0, 0, qint32(CardType::BottomWirelessBoard)});
    auto *wireless = qobject_cast<WirelessController *>(connection->controllerForSlot(6));
    ASSERT_NE(wireless, nullptr);
    // This is the last of the four queries, so once it has arrived the list of commands holds the
    // other three too.
    ASSERT_TRUE(unit.waitFor(MESSAGE_CELLMODEM_WIFI_STATUS));
    std::vector<int> asked;
    // Keeps the commands whose second byte marks the wireless range, so that other traffic between
    // desk and unit does not disturb the comparison of order.
    for (int command : unit.commands())
        if ((command & 0xFF00) == WirelessMask)
            asked.push_back(command);
    EXPECT_EQ(asked, (std::vector<int>{MESSAGE_CELLMODEM_MODEM_INFO, MESSAGE_CELLMODEM_MODEM_STATUS,
                                       MESSAGE_CELLMODEM_WIFI_INFO, MESSAGE_CELLMODEM_WIFI_STATUS}));

    // The spies sit on the connection, not on the controller, so the chaining of the signals is
    // tested along with the parsing.
    QSignalSpy modemInfo(connection.get(), &SCADAConnection::modemInfo);
    QSignalSpy modemStatus(connection.get(), &SCADAConnection::modemStatus);
    QSignalSpy wifiInfo(connection.get(), &SCADAConnection::wifiInfo);
    QSignalSpy wifiStatus(connection.get(), &SCADAConnection::wifiStatus);
    DebugLines debug;
    unit.send(MESSAGE_CELLMODEM_MODEM_INFO, "cSSS", 1, "356938035643809", "8914800000", "10.1.2.3");
    // The seventh field is the time; it appears in the live data but not among the six signal
    // arguments. -71 travels in an 8-bit field and must come back signed.
    unit.send(MESSAGE_CELLMODEM_MODEM_STATUS, "ccsiiii", -71, 2, 0x1a2b, 0x1F, 1000, 500, 1700000000);
    // A signal strength of -1 still gives a signal, the second one counted below, but no live data
    // row.
    unit.send(MESSAGE_CELLMODEM_MODEM_STATUS, "ccsiiii", -1, -1, -1, -1, 0, 0, 1700000001); // modem off
    unit.send(MESSAGE_CELLMODEM_WIFI_INFO, "ccSSS", 1, 11, "unit-ap", "02:00:00:00:00:01", "192.168.4.1");
    unit.send(MESSAGE_CELLMODEM_WIFI_STATUS, "cii", 2, 1000, 500);
    // Layouts the board does not send are dropped, each with its line.
    unit.send(MESSAGE_CELLMODEM_MODEM_STATUS, "cc", -71, 2);
    unit.send(MESSAGE_CELLMODEM_MODEM_INFO, "c", 1);
    unit.send(MESSAGE_CELLMODEM_WIFI_INFO, "ccSS", 1, 11, "a", "b");
    unit.send(MESSAGE_CELLMODEM_WIFI_STATUS, "ciii", 1, 2, 3, 4);
    // Has no case of its own in the controller, so it must pass without a signal.
    unit.send(MESSAGE_CELLMODEM_MODEM_ENABLE, "c", 1); // the switch's answer
    sync();

    // One signal, though two information messages were sent: the second had too few fields.
    ASSERT_EQ(modemInfo.count(), 1);
    EXPECT_EQ(modemInfo.at(0).at(1).toString(), QStringLiteral("356938035643809"));
    EXPECT_EQ(modemInfo.at(0).at(3).toString(), QStringLiteral("10.1.2.3"));
    ASSERT_EQ(modemStatus.count(), 2);
    EXPECT_EQ(modemStatus.at(0), (QList<QVariant>{-71, 2, 0x1a2b, 0x1F, 1000, 500}));
    EXPECT_EQ(modemStatus.at(1), (QList<QVariant>{-1, -1, -1, -1, 0, 0}));
    ASSERT_EQ(wifiInfo.count(), 1);
    EXPECT_EQ(wifiInfo.at(0).at(1).toInt(), 11);
    EXPECT_EQ(wifiInfo.at(0).at(2).toString(), QStringLiteral("unit-ap"));
    ASSERT_EQ(wifiStatus.count(), 1);
    EXPECT_EQ(wifiStatus.at(0), (QList<QVariant>{2, 1000, 500}));
    // Only a known signal strength becomes live data.
    EXPECT_EQ(window.wireless, QStringList{QStringLiteral("1700000000 -71 2 6699 31")});
    // Four layouts were wrong, one for each kind of report, and each must have left a line naming
    // its message.
    for (const char *line :
         {"MESSAGE_CELLMODEM_MODEM_STATUS : BAD RETURN", "MESSAGE_CELLMODEM_MODEM_INFO : BAD RETURN",
          "MESSAGE_CELLMODEM_WIFI_INFO : BAD RETURN", "MESSAGE_CELLMODEM_WIFI_STATUS : BAD RETURN"})
        EXPECT_TRUE(debug.contains(QLatin1String(line))) << line;
    // The window is a local of this test, so the connection must let go of it before it is
    // destroyed.
    connection->setConnectionWindow(nullptr);
}

// Each row changes one control of a common base and checks the one 16-bit field it should affect.
// After the table, a block with baud code 7 is decoded and encoded again.
TEST(TarvixConfig, FieldsOfTheControlsBecomeTheHubsBytes)
{
    struct Case {
        const char *what;
        TarvixConfig::Settings settings;
        // The byte offset of the field checked, written as a number so that the test also pins the
        // block's layout.
        int offset;
        int value;
    };
    TarvixConfig::Settings base;
    base.slaveAddress = QStringLiteral("8");
    base.secondsPerSample = QStringLiteral("30");
    base.gsmId = QStringLiteral("1");
    base.flowUnits = QStringLiteral("0");
    base.absoluteOffset = QStringLiteral("14.7");
    base.baudIndex = 5;
    // Changes a copy of the base, so the rows do not influence one another.
    auto with = [&](auto change) {
        TarvixConfig::Settings s = base;
        change(s);
        return s;
    };
    using S = TarvixConfig::Settings;
    const Case cases[] = {
        {"address 300 clamps to 247", with([](S &s) { s.slaveAddress = QStringLiteral("300"); }), 0, 247},
        {"address 0 clamps to 1", with([](S &s) { s.slaveAddress = QStringLiteral("0"); }), 0, 1},
        {"address no number gives 1", with([](S &s) { s.slaveAddress = QStringLiteral("eight"); }), 0, 1},
        {"sample period 300 clamps to 255", with([](S &s) { s.secondsPerSample = QStringLiteral("300"); }), 4,
         255},
        {"huge sample period clamps",
         with([](S &s) { s.secondsPerSample = QStringLiteral("99999999999999"); }), 4, 255},
        {"push value always 15", base, 6, 15},
        {"GSM ID clamps to 65535", with([](S &s) { s.gsmId = QStringLiteral("70000"); }), 8, 65535},
        {"offset 12.34 is 123 tenths", with([](S &s) { s.absoluteOffset = QStringLiteral(" 12.34 "); }), 12,
         123},
        {"offset above 6553.5 clamps", with([](S &s) { s.absoluteOffset = QStringLiteral("7000"); }), 12,
         65535},
        {"negative offset clamps to 0", with([](S &s) { s.absoluteOffset = QStringLiteral("-3"); }), 12, 0},
        {"psi", with([](S &s) { s.pressureUnits = 1; }), 10, 1},
        {"gauge reading", with([](S &s) { s.pressureMode = 1; }), 14, 1},
        {"Fahrenheit", with([](S &s) { s.temperatureUnits = 1; }), 16, 1},
        {"38400 baud, no parity, one stop bit, RS485", base, 2, 5},
        {"even parity", with([](S &s) { s.parityIndex = 1; }), 2, 5 | 0x10 | 0x20},
        {"odd parity", with([](S &s) { s.parityIndex = 2; }), 2, 5 | 0x10},
        {"two stop bits", with([](S &s) { s.stopBitsIndex = 1; }), 2, 5 | 0x08},
        {"RS232", with([](S &s) { s.portMode = 1; }), 2, 5 | 0x80},
    };
    // With an all-zero stored block, the baud bits found in the result can have come only from
    // baudIndex.
    const QByteArray stored(20, '\0');
    for (const Case &c : cases) {
        const QByteArray block = TarvixConfig::encode(c.settings, stored);
        // Checked first because field() answers 0 for a block that is too short, which could pass
        // for a real value.
        ASSERT_EQ(block.size(), 20);
        EXPECT_EQ(TarvixConfig::field(block, c.offset), c.value) << c.what;
    }
    // With no baud entry (the hub reported code 7), the stored bits 0-2 stay.
    QByteArray sevenStored(20, '\0');
    // 0x87 is baud code 7 together with the RS232 flag. Decoding gives NoBaudEntry and port mode
    // 1; encoding takes the 7 from the stored bits and sets 0x80 again from the mode, which makes
    // 0x87.
    TarvixConfig::setField(sevenStored, TarvixConfig::PortConfiguration, 0x07 | 0x80);
    const TarvixConfig::Settings shown = TarvixConfig::decode(sevenStored);
    EXPECT_EQ(shown.baudIndex, TarvixConfig::NoBaudEntry);
    EXPECT_EQ(shown.portMode, 1);
    EXPECT_EQ(TarvixConfig::field(TarvixConfig::encode(shown, sevenStored), TarvixConfig::PortConfiguration),
              0x87);
}

TEST(TarvixConfig, StoredBlockShowsAsTheControlsAndRoundTrips)
{
    // Ten values, low byte first, in register order. 3500 is 0x35, baud code 5 with even parity;
    // 7b00 is 123 tenths, shown as 12.3.
    QByteArray block = QByteArray::fromHex("0800"
                                           "3500"
                                           "1e00"
                                           "0f00"
                                           "0100"
                                           "0100"
                                           "7b00"
                                           "0100"
                                           "0000"
                                           "0200");
    const TarvixConfig::Settings s = TarvixConfig::decode(block);
    EXPECT_EQ(s.slaveAddress, QStringLiteral("8"));
    EXPECT_EQ(s.baudIndex, 5);
    EXPECT_EQ(s.parityIndex, 1);
    EXPECT_EQ(s.stopBitsIndex, 0);
    EXPECT_EQ(s.secondsPerSample, QStringLiteral("30"));
    EXPECT_EQ(s.absoluteOffset, QStringLiteral("12.3"));
    EXPECT_EQ(s.pressureUnits, 1);
    EXPECT_EQ(s.pressureMode, 1);
    EXPECT_EQ(s.temperatureUnits, 0);
    EXPECT_EQ(s.flowUnits, QStringLiteral("2"));
    // Byte equality holds because the block contains just what encode() can write: push value 15,
    // units and modes of 0 or 1, and numbers within their limits.
    EXPECT_EQ(TarvixConfig::encode(s, block), block);
    // A short block reads as zeros rather than past its end.
    EXPECT_EQ(TarvixConfig::field(QByteArray(3, '\1'), 2), 0);
}

TEST(PanelTexts, WirelessStatusTexts)
{
    // 6 is 2 + 4, Online with Roaming. 9 is 1 + 8, where Searching comes before RegError. -1 has
    // all bits set, so it has to be recognised before the bits are looked at.
    const struct {
        int status;
        const char *text;
    } statuses[] = {{-1, "Status: Powered off"}, {6, "Status: Online, Roaming"}, {9, "Status: Searching"},
                    {0, "Status: Unknown"},      {8, "Status: RegError"},        {16, "Status: Invalid"},
                    {2, "Status: Online"},       {4, "Status: Unknown, Roaming"}};
    for (const auto &c : statuses)
        EXPECT_EQ(PanelTexts::modemStatusText(c.status), QLatin1String(c.text)) << c.status;
    // Small values are padded to four digits, and the CID below to eight.
    EXPECT_EQ(PanelTexts::tacText(0x2B), QStringLiteral("TAC: 0x002b"));
    EXPECT_EQ(PanelTexts::tacText(-1), QStringLiteral("TAC: Unknown"));
    EXPECT_EQ(PanelTexts::tacText(0x1a2b), QStringLiteral("TAC: 0x1a2b"));
    EXPECT_EQ(PanelTexts::cidText(0x1F), QStringLiteral("CID: 0x0000001f"));
    EXPECT_EQ(PanelTexts::cidText(-1), QStringLiteral("CID: Unknown"));
    // Just -1 means unknown; other negative numbers are shown as their unsigned 32-bit pattern.
    EXPECT_EQ(PanelTexts::cidText(-2), QStringLiteral("CID: 0xfffffffe"));
    EXPECT_EQ(PanelTexts::rssiText(-71), QStringLiteral("RSSI: -71 dbm"));
    EXPECT_EQ(PanelTexts::rssiText(-1), QStringLiteral("RSSI: Unknown"));
    // Channel 3 is not among the choices and falls to entry 0, which stands for channel 6. The two
    // functions are therefore inverse for 6, 11 and 1 alone.
    const int channels[][2] = {{6, 0}, {11, 1}, {1, 2}, {3, 0}};
    for (const auto &c : channels)
        EXPECT_EQ(PanelTexts::wifiChannelEntry(c[0]), c[1]) << c[0];
    EXPECT_EQ(PanelTexts::wifiChannelOfEntry(0), 6);
    EXPECT_EQ(PanelTexts::wifiChannelOfEntry(1), 11);
    EXPECT_EQ(PanelTexts::wifiChannelOfEntry(2), 1);
}

TEST(PanelTexts, SpanChoicesInSeconds)
{
    // The leading number is multiplied by the unit word: 5 minutes are 5 × 60 = 300 and 3 hours 3
    // × 3600 = 10800. A text without a leading number, the empty one included, gives 0.
    const struct {
        const char *text;
        int seconds;
    } spans[] = {{"1 second view", 1},
                 {"5 second view", 5},
                 {"90 second view", 90},
                 {"5 minute view", 300},
                 {"30 minute view", 1800},
                 {"1 hour view", 3600},
                 {"3 hour view", 10800},
                 {"view", 0},
                 {"", 0}};
    for (const auto &c : spans)
        EXPECT_EQ(PanelTexts::spanSeconds(QLatin1String(c.text)), c.seconds) << c.text;
}

TEST(PanelTexts, FieldsReadInTheShownUnitAndStoredRaw)
{
    // The expected values are worked out through the same conversion, so the test holds whichever
    // pressure unit is current.
    unitsConversion conversion = findUnitsClass(QStringLiteral("Pressure")).currentConversion;
    // Qt reads "inf" and "nan" as numbers, so these two rows show that a value must also be
    // finite. The fallback is already raw: 10000 has to come back as 10000, without conversion.
    const struct {
        const char *text;
        float fallback;
        bool converts;
    } fields[] = {{"1e3", 0.0f, true}, {" 12.5 ", 0.0f, true}, {"abc", 10000.0f, false},
                  {"", 0.0f, false},   {"inf", 7.0f, false},   {"nan", 7.0f, false}};
    for (const auto &c : fields) {
        const float raw = PanelTexts::fieldToRaw(QLatin1String(c.text), conversion, c.fallback);
        // A converted value is compared with a tolerance for float rounding; the fallback passes
        // through no arithmetic and must match exactly.
        if (c.converts)
            EXPECT_FLOAT_EQ(raw,
                            float(conversion.fromScaled(QString::fromLatin1(c.text).trimmed().toDouble())))
                << c.text;
        else
            EXPECT_EQ(raw, c.fallback) << c.text;
    }
    EXPECT_EQ(PanelTexts::milliampText(4), QStringLiteral("4.000"));
}
