// The MODBUS master card's page against an in-process unit: card names, the views, the slave
// list with its line cells, adding and removing slaves, one slave's settings and gauges, and
// a gauge's calibration.
#include "CardPanelsTestSupport.h"

#include "DesktopTestEnvironment.h"
#include "DynamicSettingsManager.h"
#include "GrabArtifact.h"
#include "LinkConstants.h"
#include "MODBUSMap.h"
#include "MODBUSMasterCardController.h"
#include "MODBUSMasterSlaveType.h"
#include "ModalSteps.h"
#include "UserPrompt.h"
#include "dlgMODBUSMasterCreateGauge.h"
#include "dlgMODBUSMasterSlaveAddRemove.h"
#include "wgtDynamicSettings.h"
#include "wgtGaugeList.h"
#include "wgtGaugeListOverview.h"
#include "wgtMODBUSMap.h"
#include "wgtMODBUSMaster.h"
#include "wgtMODBUSMasterSlave.h"
#include "wgtMODBUSMasterSlaveCalibration.h"
#include "wgtMODBUSMasterSlaveList.h"

#include <QtCore/QFile>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QTreeWidget>

#include <functional>
#include <memory>

using namespace UnitCommand;

namespace
{
// Runs act on the first modal dialog of type D that opens (polled from the event loop).
template <typename D> std::unique_ptr<QTimer> onModal(std::function<void(D *)> act)
{
    // The caller must keep the returned timer in a variable until the dialog has closed, because
    // destroying it ends the polling. It has to be made before the click that opens the dialog: a
    // modal dialog runs its own event loop inside that click, and the timer fires from there.
    auto timer = std::make_unique<QTimer>();
    QTimer *raw = timer.get();
    QObject::connect(raw, &QTimer::timeout, [raw, act] {
        if (auto *dialog = qobject_cast<D *>(QApplication::activeModalWidget())) {
            // Stopping comes before act because act may itself run the event loop, through
            // waitUntil() or sync(), while the dialog is still the active modal widget. A timer
            // still running would then enter act a second time.
            raw->stop();
            act(dialog);
        }
    });
    raw->start(5);
    return timer;
}

// Searches the whole tree below parent, so a widget nested in a sub-panel is found too. EXPECT_NE
// reports a missing name without ending the test, so the null pointer goes back to the caller.
template <typename W> W *child(QWidget *parent, const char *name)
{
    W *found = parent->findChild<W *>(QLatin1String(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// Presses the real button instead of calling accept(), so whatever the dialog has connected to OK
// runs as it would for a user.
void clickOk(QDialog *dialog)
{
    child<QDialogButtonBox>(dialog, "buttonBox")->button(QDialogButtonBox::Ok)->click();
}

// Builds the blob that the unit sends as a slave type's configuration. Flags not listed stay as
// the type's constructor left them, and the default limit of one gauge is what the refusal of a
// second gauge relies on.
QByteArray slaveType(const QString &name, const QString &description,
                     std::initializer_list<MODBUSMasterSlaveType::Flag> flags, int maxGauges = 1)
{
    MODBUSMasterSlaveType type;
    type.setName(name);
    type.setDescription(description);
    type.setMaxGaugeCount(maxGauges);
    for (MODBUSMasterSlaveType::Flag flag : flags)
        type.setFlag(flag, true);
    return type.serialized();
}
} // namespace

// Tests go through open(), then slaves() or openSlave(), which play the unit's replies. To check
// what the page sends, a test notes unit.received.size(), acts, calls sync() so that the messages
// have arrived, and reads the commands from the noted position on. Without the sync the check
// would race with the link.
class ModbusMasterPage : public CardPageTest
{
protected:
    // A unit that lists its slaves, a MODBUS master card in the slot and its page.
    void open(int slot = 8, const char *firmware = "V1.800")
    {
        // The firmware version goes out before the card list, so it is in place when the card and
        // its page are made. The test with V1.775 depends on this.
        version(firmware);
        // Slot numbers start at 1 and the vector at 0. For slot 8 there are eight entries, seven
        // of them 0, and the card type stands at index 7.
        std::vector<qint32> types(size_t(slot), 0);
        types[size_t(slot - 1)] = qint32(CardType::MODBUSMaster);
        cardList(types);
        controller = dynamic_cast<MODBUSMasterCardController *>(connection->controllerForSlot(slot));
        // A failing ASSERT leaves open() alone, not the test that called it. A test that must stop
        // there wraps the call in ASSERT_NO_FATAL_FAILURE, as the register polling test does.
        ASSERT_NE(controller, nullptr);
        // The panel is made without a parent, so no other widget deletes it and the fixture's
        // unique_ptr can own it.
        page.reset(dynamic_cast<wgtMODBUSMaster *>(controller->createPanel(nullptr)));
        ASSERT_NE(page, nullptr);
        page->resize(900, 600);
        sync();
    }
    // Plays the unit's slave list, one line per slave with fields split by semicolons. The second
    // field is the address and the third the number of gauges, so "2;2;3" gives a row with address
    // 2 and 3 gauges. An empty string empties the table.
    void slaves(const char *list)
    {
        unit.send(MESSAGE_MODBUSMASTER_GET_SLAVE_LIST, "cS", controller->slot(), list);
        sync();
    }
    QTableWidget *slaveTable()
    {
        return child<QTableWidget>(child<QWidget>(page.get(), "wgtSlaveList"), "tableWidget");
    }
    // Collects the texts from the top row down, so a comparison checks the sort order as well as
    // the contents. The cells of that column must exist in the rows present.
    QStringList column(QTableWidget *table, int column)
    {
        QStringList texts;
        for (int row = 0; row < table->rowCount(); ++row)
            texts << table->item(row, column)->text();
        return texts;
    }
    // Opens a slave whose type has the flags, with the settings definition and one gauge per index.
    void openSlave(int address, std::initializer_list<MODBUSMasterSlaveType::Flag> flags,
                   const QString &definition = QString(), std::initializer_list<int> indexes = {},
                   int maxGauges = 1)
    {
        // The slave has to be in the list before its settings arrive and its view is opened. The
        // gauge count in the list line is taken from indexes, so it agrees with the gauge list
        // sent further down.
        slaves(qPrintable(QStringLiteral("0;%1;%2\n").arg(address).arg(int(indexes.size()))));
        // The fields are slot, slave address, line voltage, type name, settings definition and the
        // stored values, which are empty here. The same message is sent again once the slave's
        // view is open, so the view gets it as a fresh reply.
        unit.send(MESSAGE_MODBUSMASTER_GET_SLAVE_SETTINGS, "ccfSSB", controller->slot(), address, 24.0f,
                  "bigfloats", definition.toLatin1().constData(), QByteArray());
        sync();
        page->configureSlave(address);
        unit.send(MESSAGE_MODBUSMASTER_GET_SLAVE_SETTINGS, "ccfSSB", controller->slot(), address, 24.0f,
                  "bigfloats", definition.toLatin1().constData(), QByteArray());
        // The type configuration is matched to the slave by name, so "bigfloats" must be the same
        // here as in the settings message. It brings the description, the capability flags and the
        // gauge limit that the slave's view works with.
        unit.send(
            MESSAGE_MODBUSMASTER_GET_SLAVE_TYPE_CONFIG, "cSB", controller->slot(), "bigfloats",
            slaveType(QStringLiteral("bigfloats"), QStringLiteral("Big floats gauge"), flags, maxGauges));
        std::vector<qint32> addresses;
        // A gauge address carries the gauge index less one in the high byte and the slave address
        // in the low byte. Index 2 on slave 5 gives (1 << 8) | 5 = 0x0105.
        for (int index : indexes)
            addresses.push_back(((index - 1) << 8) | address);
        // The gauge list comes before the info messages, with a sync between, so that the gauges
        // are known by the time their names arrive.
        unit.send(MESSAGE_GET_GAUGE_LIST_FOR_CARD, "cA", controller->slot(), addresses);
        sync();
        for (int index : indexes) {
            const int gauge = ((index - 1) << 8) | address;
            unit.send(MESSAGE_GET_GAUGE_INFO, "cscSSSiiiiic", controller->slot(), gauge, 1,
                      qPrintable(QStringLiteral("Gauge %1").arg(index)), "", "", 0, 0, 0, 0, 0, 0);
        }
        sync();
    }
    wgtMODBUSMasterSlave *slavePanel()
    {
        return child<wgtMODBUSMasterSlave>(page.get(), "wgtConfigureSlave");
    }
    // The calibration panel of slave 7's first gauge, with the slave's texts read.
    wgtMODBUSMasterSlaveCalibration *calibrationOfSlaveSeven()
    {
        // Relies on open()'s default slot 8, which the reply below names as a number. Address
        // 0x0007 is index 1 on slave 7. Once the reply has been handled the panel holds the two
        // old texts instead of its loading state, which is where the file tests start.
        open();
        slaves("0;7;1\n");
        page->calibrateGauge(0x0007);
        auto *calibration = child<wgtMODBUSMasterSlaveCalibration>(page.get(), "wgtCalibration");
        unit.send(MESSAGE_MODBUSMASTER_READ_CAL, "csSS", 8, 0x0007, "old pressure", "old temperature");
        sync();
        return calibration;
    }

    // Borrowed from the connection and null until open() has run. The fixture must not delete it.
    MODBUSMasterCardController *controller = nullptr;
    // As a member of the derived fixture, the page is destroyed before the members of the base
    // class, so it goes while what the base holds is still there.
    std::unique_ptr<wgtMODBUSMaster> page;
};

TEST_F(ModbusMasterPage, CardIsNamedForItsPortAndAsksForTypesThenSlaves)
{
    // Serial ports are numbered from slot 8: slot 8 is port 1 and slot 12 is port 5, the slot less
    // 7. Slot 13 does not continue the count as port 6 but is the TCP card.
    EXPECT_EQ(wgtMODBUSMaster::cardName(8), QStringLiteral("MODBUS Master (port 1)"));
    EXPECT_EQ(wgtMODBUSMaster::cardName(12), QStringLiteral("MODBUS Master (port 5)"));
    EXPECT_EQ(wgtMODBUSMaster::cardName(13), QStringLiteral("MODBUS Master (TCP)"));
    // Noted before open(), because the requests under test are sent while the card and its page
    // are being set up.
    const size_t from = unit.received.size();
    open(13);
    EXPECT_EQ(controller->name(), QStringLiteral("MODBUS Master (TCP)"));
    std::vector<int> sent = unit.commands(from);
    std::vector<int> modbus;
    // Opening a card sends other requests as well, so the two of interest are picked out and their
    // order is compared. A repeated request would also show up here as an extra entry.
    for (int command : sent)
        if (command == MESSAGE_MODBUSMASTER_GET_SLAVE_TYPES || command == MESSAGE_MODBUSMASTER_GET_SLAVE_LIST)
            modbus.push_back(command);
    EXPECT_EQ(modbus,
              (std::vector<int>{MESSAGE_MODBUSMASTER_GET_SLAVE_TYPES, MESSAGE_MODBUSMASTER_GET_SLAVE_LIST}));
    EXPECT_EQ(unit.last(MESSAGE_MODBUSMASTER_GET_SLAVE_LIST)->parameterAsInt8(0), 13);
}

TEST_F(ModbusMasterPage, UnitOfVersionOneSevenSevenFiveIsNotAskedForItsSlaves)
{
    open(8, "V1.775");
    auto *list = child<wgtMODBUSMasterSlaveList>(page.get(), "wgtSlaveList");
    // The refresh is triggered by hand instead of waiting for the timer. The count below covers
    // the whole test, so neither opening the page nor the refresh may ask for the list on this
    // firmware.
    list->onTimer();
    sync();
    EXPECT_EQ(unit.count(MESSAGE_MODBUSMASTER_GET_SLAVE_LIST), 0);
}

TEST_F(ModbusMasterPage, ViewsFollowTheButtonsAndTheSubPanels)
{
    open();
    auto *configuration = child<QPushButton>(page.get(), "btnConfiguration");
    auto *gauges = child<QWidget>(page.get(), "wgtGaugesList");
    auto *list = child<wgtMODBUSMasterSlaveList>(page.get(), "wgtSlaveList");
    auto *slave = child<QWidget>(page.get(), "wgtConfigureSlave");
    auto *calibration = child<QWidget>(page.get(), "wgtCalibration");
    auto *add = child<QPushButton>(list, "btnAddSlave");
    // isHidden() reports what was set on the widget itself. isVisible() would be false throughout,
    // since the page has not been shown on screen. The order is gauge list, slave list, whether
    // the slave list is active, its add button, the slave's settings and the calibration.
    auto visible = [&] {
        return std::vector<bool>{!gauges->isHidden(), !list->isHidden(),  list->isActive(),
                                 !add->isHidden(),    !slave->isHidden(), !calibration->isHidden()};
    };
    // At the start both lists are shown, but the slave list is inactive and keeps its add button
    // hidden. The Configuration button hides the gauge list and activates the slave list, and a
    // second click returns to this state.
    EXPECT_EQ(visible(), (std::vector<bool>{true, true, false, false, false, false}));
    configuration->click();
    EXPECT_EQ(configuration->text(), QStringLiteral("Gauge list"));
    EXPECT_EQ(visible(), (std::vector<bool>{false, true, true, true, false, false}));
    configuration->click();
    EXPECT_EQ(configuration->text(), QStringLiteral("Configuration"));
    EXPECT_EQ(visible(), (std::vector<bool>{true, true, false, false, false, false}));

    slaves("0;7;1\n");
    // Goes through the controller's panel pointer, not the test's own page, so this also checks
    // that the controller knows the page it created. Both lists give way to the slave's settings.
    controller->panel()->configureSlave(7);
    EXPECT_EQ(visible(), (std::vector<bool>{false, false, false, false, true, false}));
    controller->panel()->calibrateGauge(0x0207);
    EXPECT_EQ(visible(), (std::vector<bool>{false, false, false, false, false, true}));
    // Back from a calibration leads to the active slave list, not to the settings view that was
    // open before it. The button text must still offer the way to the gauge list.
    child<QPushButton>(calibration, "btnBack")->click();
    EXPECT_EQ(configuration->text(), QStringLiteral("Gauge list"));
    EXPECT_EQ(visible(), (std::vector<bool>{false, true, true, true, false, false}));

    // The reduced rights must be in force before the second panel is built, since its buttons are
    // checked straight after creation. The first page was made with the rights still complete.
    RightsScope scope(rightsWithout(QString(PermissionNames::control)));
    std::unique_ptr<QWidget> limited(dynamic_cast<QWidget *>(controller->createPanel(nullptr)));
    EXPECT_TRUE(child<QPushButton>(limited.get(), "btnConfiguration")->isHidden());
    EXPECT_TRUE(child<QPushButton>(limited.get(), "btnClearErrorCounts")->isHidden());
}

TEST_F(ModbusMasterPage, ClearCountersAsksFirst)
{
    open();
    // Both answers are tried: No must send nothing, and Yes exactly one clear command. The script
    // is made anew in the loop, so the question read below belongs to this round.
    for (QMessageBox::StandardButton answer : {QMessageBox::No, QMessageBox::Yes}) {
        UserPrompt::Script script;
        script.answer(UserPrompt::Kind::Question, QStringLiteral("Clear Counters?"), int(answer));
        const size_t from = unit.received.size();
        child<QPushButton>(page.get(), "btnClearErrorCounts")->click();
        sync();
        EXPECT_EQ(cardCommands(from), answer == QMessageBox::Yes
                                          ? std::vector<int>{MESSAGE_CLEAR_GAUGE_ERROR_COUNTS}
                                          : std::vector<int>{});
        // value(0) yields an empty entry when no question was asked, so a missing prompt fails as
        // a text mismatch instead of reading past the end of the list.
        EXPECT_EQ(script.asked(UserPrompt::Kind::Question).value(0).text,
                  QStringLiteral("Are you sure you want to clear the packet and error counters?"));
    }
}

TEST_F(ModbusMasterPage, SlaveTableSortsAddressesAsNumbersAndFollowsTheList)
{
    open();
    // Sorted as text, 10 would come before 2. The expected order 2, 9, 10 shows a numeric sort,
    // and the gauge counts 3, 1, 0 show that the other cells move along with their address.
    slaves("0;9;1\n1;10;0\n2;2;3\n");
    QTableWidget *table = slaveTable();
    EXPECT_EQ(column(table, 0), (QStringList{"2", "9", "10"}));
    EXPECT_EQ(column(table, 1), (QStringList{"3", "1", "0"}));
    EXPECT_EQ(column(table, 2), (QStringList{"<no data>", "<no data>", "<no data>"}));
    // Row 2 holds address 10. In the next list the same address lands in row 1, below the new
    // address 4, and the current row must go with it: the selection is kept by address, not by row
    // number.
    table->setCurrentCell(2, 0);
    slaves("0;10;0\n1;4;0\n");
    EXPECT_EQ(column(table, 0), (QStringList{"4", "10"}));
    EXPECT_EQ(table->currentRow(), 1);
    slaves("");
    EXPECT_EQ(table->rowCount(), 0);
}

TEST_F(ModbusMasterPage, ConfigureAndPollAreOfferedOnlyWithASlaveSelected)
{
    open();
    auto *list = child<wgtMODBUSMasterSlaveList>(page.get(), "wgtSlaveList");
    list->setActive(true);
    auto *configure = child<QPushButton>(list, "btnConfigure");
    auto *poll = child<QPushButton>(list, "btnPollRegisters");
    auto *slave = child<QWidget>(page.get(), "wgtConfigureSlave");
    const auto offered = [&] { return std::vector<bool>{configure->isEnabled(), poll->isEnabled()}; };
    const std::vector<bool> none{false, false}, both{true, true};
    QTableWidget *table = slaveTable();
    // The steps share one table and run in order, each starting from the selection the one before
    // it left. Moving or removing a step changes what the later ones test.
    struct Step {
        const char *what;
        std::function<void()> act;
        std::vector<bool> offered;
    };
    // A repeated list keeps the selection, as the address is still there. Once the list has been
    // empty the selection is gone for good: when the same slaves come back nothing is selected and
    // both buttons stay disabled.
    const Step steps[] = {
        {"empty table", [] {}, none},
        {"slaves listed, none selected", [&] { slaves("0;9;1\n1;4;0\n"); }, none},
        {"a slave selected", [&] { table->selectRow(1); }, both},
        {"the list again, the slave still there", [&] { slaves("0;9;1\n1;4;0\n"); }, both},
        {"selection cleared", [&] { table->clearSelection(); }, none},
        {"selected again", [&] { table->selectRow(0); }, both},
        {"every slave gone", [&] { slaves(""); }, none},
        {"slaves back, none selected", [&] { slaves("0;9;1\n1;4;0\n"); }, none},
    };
    for (const Step &step : steps) {
        step.act();
        EXPECT_EQ(offered(), step.offered) << step.what;
    }
    // Whatever the table does with the selection when the selected slave leaves, the buttons
    // follow it.
    table->selectRow(0);
    // The list sorts to 4 and 9, so row 0 was address 4, the slave that is missing from this list.
    slaves("0;9;1\n");
    EXPECT_EQ(offered(), table->selectedItems().isEmpty() ? none : both);
    // A click with nothing selected (the buttons disabled) opens nothing.
    table->clearSelection();
    EXPECT_EQ(offered(), none);
    // The slot is called directly because click() does nothing on a disabled button. This reaches
    // the slot's own check for a selected slave.
    list->on_btnConfigure_clicked();
    EXPECT_TRUE(slave->isHidden());
    table->selectRow(0);
    configure->click();
    EXPECT_FALSE(slave->isHidden());
}

TEST_F(ModbusMasterPage, LineCellsColourVoltageAndCurrent)
{
    open();
    slaves("0;1;0\n");
    QTableWidget *table = slaveTable();
    struct Case {
        float volts;
        float amperes;
        QString voltage;
        QColor voltageBackground;
        QString current;
        QColor currentBackground;
    };
    const QColor red(Qt::red), yellow(Qt::yellow), black(Qt::black);
    // The readings lie on both sides of the limits. 11.9 V and 3.99 mA are yellow, while exactly
    // 12 V and 4 mA already count as normal. Values far too low, such as 0.4 V or 1 mA, are red
    // like those that are too high. Current arrives in amperes and is shown in milliamperes:
    // 0.0501 becomes "50.10 mA".
    const Case cases[] = {
        {11.9f, 0.00399f, "11.90 V", yellow, "3.99 mA", yellow},
        {12.0f, 0.004f, "12.00 V", black, "4.00 mA", black},
        {31.5f, 0.0501f, "31.50 V", red, "50.10 mA", red},
        {0.4f, 0.001f, "0.40 V", red, "1.00 mA", red},
        {-999.0f, -0.999f, "<no data>", red, "<no data>", red},
        // the unit's mark for a slave that cannot read its line
        {-1.234e30f, -1.234e30f, "<no data>", red, "<no data>", red},
    };
    for (const Case &c : cases) {
        // The fields are slot, slave address, volts and amperes. Slave 1 is the one row in the
        // table, so each case overwrites the cells of row 0.
        unit.send(MESSAGE_MODBUSMASTER_LINE_DATA, "ccff", 8, 1, c.volts, c.amperes);
        sync();
        EXPECT_EQ(table->item(0, 2)->text(), c.voltage) << c.volts;
        EXPECT_EQ(table->item(0, 2)->background().color(), c.voltageBackground) << c.volts;
        EXPECT_EQ(table->item(0, 3)->text(), c.current) << c.amperes;
        EXPECT_EQ(table->item(0, 3)->background().color(), c.currentBackground) << c.amperes;
    }
    // The last case left the cells red, so a normal reading is sent before looking at the
    // selection colours. Normal values are green on black, and selecting the row turns the black
    // into grey and the text bold.
    unit.send(MESSAGE_MODBUSMASTER_LINE_DATA, "ccff", 8, 1, 24.0f, 0.012f);
    sync();
    EXPECT_EQ(table->item(0, 2)->foreground().color(), QColor(Qt::green));
    EXPECT_FALSE(table->item(0, 2)->font().bold());
    table->selectRow(0);
    EXPECT_EQ(table->item(0, 2)->background().color(), QColor(80, 80, 80));
    EXPECT_TRUE(table->item(0, 2)->font().bold());
    child<QPushButton>(page.get(), "btnConfiguration")->click();
    DesktopTest::saveGrab(page.get(), QStringLiteral("modbus_master_slave_list"));
}

TEST_F(ModbusMasterPage, AddAndRemoveSlaveSendInOrderAndRefuseBadInput)
{
    open();
    auto *list = child<wgtMODBUSMasterSlaveList>(page.get(), "wgtSlaveList");
    list->setActive(true);
    // Add: the dialog shows descriptions and hands back the name.
    {
        // The click further down does not return until the dialog has closed, so everything done
        // inside the dialog has to be set up here first.
        auto watcher = onModal<dlgMODBUSMasterSlaveAddRemove>([this](dlgMODBUSMasterSlaveAddRemove *dialog) {
            // The dialog gets its types from this reply, sent while it is open. The two strings
            // are parallel lists split by '|': the second description, "Zirudu gauge", belongs to
            // the second name, "zirudu".
            unit.send(MESSAGE_MODBUSMASTER_GET_SLAVE_TYPES, "SS", "bigfloats|zirudu",
                      "Big floats gauge|Zirudu gauge");
            auto *types = child<QComboBox>(dialog, "cmbSlaveType");
            // The reply travels through the event loop, so the box is still empty at this point.
            // Choosing an entry before both have arrived would select nothing.
            EXPECT_TRUE(waitUntil([&] { return types->count() == 2; }));
            EXPECT_EQ(types->itemText(1), QStringLiteral("Zirudu gauge"));
            types->setCurrentIndex(1);
            child<QLineEdit>(dialog, "txtAddress")->setText(QStringLiteral("17"));
            clickOk(dialog);
        });
        const size_t from = unit.received.size();
        child<QPushButton>(list, "btnAddSlave")->click();
        sync();
        // The type request comes from opening the dialog. After the add command the page reads the
        // gauge list and the slave list again, so its tables come from the unit and not from an
        // assumption that the command worked.
        EXPECT_EQ(cardCommands(from),
                  (std::vector<int>{MESSAGE_MODBUSMASTER_GET_SLAVE_TYPES, MESSAGE_MODBUSMASTER_ADD_SLAVE,
                                    MESSAGE_GET_GAUGE_LIST_FOR_CARD, MESSAGE_MODBUSMASTER_GET_SLAVE_LIST}));
        const Message *add = unit.last(MESSAGE_MODBUSMASTER_ADD_SLAVE);
        EXPECT_EQ(QString::fromLatin1(add->formatString()), QStringLiteral("ccS"));
        EXPECT_EQ(add->parameterAsInt8(1), 17);
        EXPECT_EQ(QString::fromLatin1(add->parameterAsString(2)), QStringLiteral("zirudu"));
    }
    // Bad addresses and a missing type are refused with a box; nothing is sent.
    struct Case {
        const char *address;
        bool add;
        UserPrompt::Kind kind;
        QString title;
    };
    // "abc" is no number and 255 lies just above the highest address, 254. Address 5 is valid, but
    // no type list is sent to this dialog, so there is no type to choose and a different box
    // appears.
    const Case cases[] = {
        {"abc", true, UserPrompt::Kind::Information, "Invalid Address"},
        {"255", false, UserPrompt::Kind::Information, "Invalid Address"},
        {"5", true, UserPrompt::Kind::Critical, "No Slave Type"},
    };
    for (const Case &c : cases) {
        UserPrompt::Script script;
        auto watcher = onModal<dlgMODBUSMasterSlaveAddRemove>([&c](dlgMODBUSMasterSlaveAddRemove *dialog) {
            child<QLineEdit>(dialog, "txtAddress")->setText(QLatin1String(c.address));
            clickOk(dialog);
        });
        const size_t from = unit.received.size();
        child<QPushButton>(list, c.add ? "btnAddSlave" : "btnRemoveSlave")->click();
        sync();
        std::vector<int> sent = cardCommands(from);
        // Opening the dialog asks for the types even when the input is refused later. That request
        // is taken out, so what is left is what the refused OK sent, which must be nothing.
        sent.erase(std::remove(sent.begin(), sent.end(), int(MESSAGE_MODBUSMASTER_GET_SLAVE_TYPES)),
                   sent.end());
        EXPECT_TRUE(sent.empty()) << c.address;
        // Checked with ASSERT because the next line indexes the list, which would be out of range
        // if no box had appeared.
        ASSERT_EQ(script.asked(c.kind).size(), 1) << c.address;
        EXPECT_EQ(script.asked(c.kind)[0].title, c.title);
    }
    // Remove: any address 1-254, then the gauge and slave lists.
    auto watcher = onModal<dlgMODBUSMasterSlaveAddRemove>([](dlgMODBUSMasterSlaveAddRemove *dialog) {
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Remove Slave"));
        EXPECT_TRUE(child<QComboBox>(dialog, "cmbSlaveType")->isHidden());
        child<QLineEdit>(dialog, "txtAddress")->setText(QStringLiteral("254"));
        clickOk(dialog);
    });
    const size_t from = unit.received.size();
    child<QPushButton>(list, "btnRemoveSlave")->click();
    sync();
    EXPECT_EQ(cardCommands(from),
              (std::vector<int>{MESSAGE_MODBUSMASTER_GET_SLAVE_TYPES, MESSAGE_MODBUSMASTER_REMOVE_SLAVE,
                                MESSAGE_GET_GAUGE_LIST_FOR_CARD, MESSAGE_MODBUSMASTER_GET_SLAVE_LIST}));
    // The address travels as one byte and parameterAsInt8 reads it as signed, so 254 comes back as
    // -2. The cast to quint8 restores it.
    EXPECT_EQ(quint8(unit.last(MESSAGE_MODBUSMASTER_REMOVE_SLAVE)->parameterAsInt8(1)), 254);
}

TEST_F(ModbusMasterPage, SlaveControlsFollowTheTypesCapabilities)
{
    open();
    using F = MODBUSMasterSlaveType;
    struct Case {
        std::initializer_list<F::Flag> flags;
        std::vector<bool> shown; // change address, line voltage, current, set voltage, calibration
    };
    // The voltage field shows for two reasons: the slave can report its line data or can have its
    // voltage set. The set button needs CanSetLineVoltage, and the current needs CanReadLineData.
    // With no flags the five controls are hidden.
    const Case cases[] = {
        {{}, {false, false, false, false, false}},
        {{F::CanSetLineVoltage}, {false, true, false, true, false}},
        {{F::CanReadLineData, F::CanSetAddress}, {true, true, true, false, false}},
        {{F::CanSetCalibration}, {false, false, false, false, true}},
    };
    // Each round reopens the same slave with the same type name but other flags, so the panel has
    // to follow the latest configuration and drop the controls of the round before.
    for (const Case &c : cases) {
        openSlave(3, c.flags);
        wgtMODBUSMasterSlave *panel = slavePanel();
        std::vector<bool> shown;
        for (const char *name : {"btnChangeAddress", "txtLineVoltage", "lblLineCurrentValue",
                                 "btnSetLineVoltage", "btnCalibrateGauge"})
            shown.push_back(!child<QWidget>(panel, name)->isHidden());
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(child<QLabel>(panel, "lblSlaveTypeText")->text(), QStringLiteral("Big floats gauge"));
        EXPECT_EQ(child<QLabel>(panel, "lblAddressValue")->text(), QStringLiteral("3"));
        EXPECT_EQ(child<QLineEdit>(panel, "txtLineVoltage")->text(), QStringLiteral("24.000"));
    }
    // The view asks for the configuration by the type name it got from the slave's settings, which
    // is parameter 1 of the request after the slot.
    EXPECT_EQ(
        QString::fromLatin1(unit.last(MESSAGE_MODBUSMASTER_GET_SLAVE_TYPE_CONFIG)->parameterAsString(1)),
        QStringLiteral("bigfloats"));
}

TEST_F(ModbusMasterPage, SaveSlaveSettingsChecksTheVoltageThenSavesTheConfiguration)
{
    open();
    using F = MODBUSMasterSlaveType;
    struct Case {
        std::initializer_list<F::Flag> flags;
        QString text;
        bool refused;
        float sent;
    };
    // A decimal comma is refused, while blanks around a number are accepted. When the type cannot
    // set the voltage the text is not looked at: "rubbish" raises no error and 0 is sent.
    const Case cases[] = {
        {{F::CanSetLineVoltage}, "12,5", true, 0.0f},
        {{F::CanSetLineVoltage}, "  12.5 ", false, 12.5f},
        {{}, "rubbish", false, 0.0f},
    };
    for (const Case &c : cases) {
        openSlave(3, c.flags);
        // Has to follow openSlave(), which loads the field with 24.000 and would overwrite a text
        // typed earlier.
        child<QLineEdit>(slavePanel(), "txtLineVoltage")->setText(c.text);
        UserPrompt::Script script;
        const size_t from = unit.received.size();
        child<QPushButton>(slavePanel(), "btnSaveSettings")->click();
        sync();
        if (c.refused) {
            // A refused voltage holds back the settings message, but the command to save the
            // unit's configuration still goes out.
            EXPECT_EQ(cardCommands(from), std::vector<int>{MESSAGE_SAVE_CONFIGURATION})
                << c.text.toStdString();
            ASSERT_EQ(script.asked(UserPrompt::Kind::Critical).size(), 1);
            EXPECT_EQ(script.asked(UserPrompt::Kind::Critical)[0].title, QStringLiteral("Bad Line Voltage"));
        } else {
            EXPECT_EQ(cardCommands(from),
                      (std::vector<int>{MESSAGE_MODBUSMASTER_SET_SLAVE_SETTINGS, MESSAGE_SAVE_CONFIGURATION}))
                << c.text.toStdString();
            EXPECT_EQ(unit.last(MESSAGE_MODBUSMASTER_SET_SLAVE_SETTINGS)->parameterAsFloat(2), c.sent);
        }
    }
}

TEST_F(ModbusMasterPage, SlaveSettingsEditorShowsTheTypesSettingsAndSendsTheirValues)
{
    open();
    // One setting per line, with fields split by '|': the name, the label and at the end the
    // default. No stored values were sent with the slave, so the editor starts from the defaults:
    // 1.5 appears as "1.500000", and -999 stands for "no value".
    openSlave(3, {}, QStringLiteral("gain|Gain factor||0|0|||1.5\ncount|Count||1|0|||-999"));
    auto *settings = child<wgtDynamicSettings>(slavePanel(), "widgetDynamicSettings");
    EXPECT_FALSE(settings->isHidden());
    ASSERT_EQ(settings->settingCount(), 2);
    EXPECT_EQ(settings->valueField(0)->text(), QStringLiteral("1.500000"));
    // Text that is no number stops the settings message, and the box names the field by its label,
    // "Gain factor". The save command is sent all the same.
    settings->valueField(0)->setText(QStringLiteral("x"));
    UserPrompt::Script script;
    size_t from = unit.received.size();
    child<QPushButton>(slavePanel(), "btnSaveSettings")->click();
    sync();
    EXPECT_EQ(cardCommands(from), std::vector<int>{MESSAGE_SAVE_CONFIGURATION});
    ASSERT_EQ(script.asked(UserPrompt::Kind::Critical).size(), 1);
    EXPECT_EQ(script.asked(UserPrompt::Kind::Critical)[0].title, QStringLiteral("Save Failed!"));
    EXPECT_TRUE(script.asked(UserPrompt::Kind::Critical)[0].text.contains(QStringLiteral("Gain factor")));

    settings->valueField(0)->setText(QStringLiteral("2.25"));
    from = unit.received.size();
    child<QPushButton>(slavePanel(), "btnSaveSettings")->click();
    sync();
    ASSERT_EQ(cardCommands(from),
              (std::vector<int>{MESSAGE_MODBUSMASTER_SET_SLAVE_SETTINGS, MESSAGE_SAVE_CONFIGURATION}));
    int length = 0;
    // The values are binary and may contain zero bytes, so the length has to come from the
    // message. Treating the pointer as a C string could cut them short.
    const char *blob = unit.last(MESSAGE_MODBUSMASTER_SET_SLAVE_SETTINGS)->parameterAsBLOB(3, &length);
    const QByteArray values(blob, length);
    // The controller's record takes the new values when they are sent. The test plays no reply
    // from the unit in between.
    EXPECT_EQ(controller->slaveInfo(3).dynamicConfig, values);
    // Decodes the sent bytes with the same definition, so the check covers the round trip from the
    // edit field to the stored value instead of a fixed byte layout.
    DynamicSettingsManager read(settings->definition(), values);
    ASSERT_EQ(read.settings().size(), 2);
    EXPECT_DOUBLE_EQ(read.settings()[0].doubleValue, 2.25);
    EXPECT_EQ(read.settings()[1].intValue, -999); // an empty field keeps "no value"
}

TEST_F(ModbusMasterPage, GaugesOfTheSlaveAreAddedRenamedAndRemoved)
{
    open();
    // At its limit the slave refuses another gauge without a dialog.
    openSlave(3, {}, QString(), {1});
    QTableWidget *table = child<QTableWidget>(slavePanel(), "tableWidget");
    EXPECT_EQ(column(table, 1), QStringList{"Gauge 1"});
    {
        UserPrompt::Script script;
        child<QPushButton>(slavePanel(), "btnAddGauge")->click();
        ASSERT_EQ(script.asked(UserPrompt::Kind::Critical).size(), 1);
        EXPECT_EQ(script.asked(UserPrompt::Kind::Critical)[0].text,
                  QStringLiteral("You can't have more than 1 gauges on this slave."));
    }

    // A type for four gauges: the dialog proposes the first free index and checks what is typed.
    openSlave(5, {}, QString(), {1, 2}, 4);
    table = child<QTableWidget>(slavePanel(), "tableWidget");
    EXPECT_EQ(column(table, 0), (QStringList{"1", "2"}));
    // Indexes 1 and 2 are taken, so 3 is proposed together with the name MODBUS3. The type's limit
    // of four counts gauges, while the index may be 1 to 8, so 9 is refused, 2 is reported as used
    // and 8 is accepted.
    auto adder = onModal<dlgMODBUSMasterCreateGauge>([](dlgMODBUSMasterCreateGauge *dialog) {
        auto *index = child<QLineEdit>(dialog, "txtAddress");
        auto *status = child<QLabel>(dialog, "lblStatus");
        EXPECT_EQ(index->text(), QStringLiteral("3"));
        EXPECT_EQ(child<QLineEdit>(dialog, "txtName")->text(), QStringLiteral("MODBUS3"));
        index->setText(QStringLiteral("9"));
        EXPECT_EQ(status->text(), QStringLiteral("Status: Not a valid gauge index (must be 1-8)."));
        index->setText(QStringLiteral("2"));
        EXPECT_EQ(status->text(), QStringLiteral("Status: Gauge index 2 is already used."));
        EXPECT_EQ(status->styleSheet(), QStringLiteral("background: red"));
        index->setText(QStringLiteral("8"));
        EXPECT_EQ(status->text(), QStringLiteral("Status: OK"));
        clickOk(dialog);
    });
    size_t from = unit.received.size();
    child<QPushButton>(slavePanel(), "btnAddGauge")->click();
    sync();
    const Message *coefficients = unit.last(MESSAGE_SET_GAUGE_COEFFICIENTS);
    ASSERT_NE(coefficients, nullptr);
    // Index 8 on slave 5 is (7 << 8) | 5 = 0x0705. The name stays MODBUS3: changing the index in
    // the dialog does not renumber the proposed name.
    EXPECT_EQ(quint16(coefficients->parameterAsInt16(1)), 0x0705);
    EXPECT_EQ(QString::fromLatin1(coefficients->parameterAsString(2)), QStringLiteral("MODBUS3"));
    std::vector<int> sent = cardCommands(from);
    sent.pop_back(); // the sync request is no card command; the last is the gauge list
    EXPECT_EQ(unit.commands(from).at(unit.commands(from).size() - 2), int(MESSAGE_GET_GAUGE_LIST_FOR_CARD));

    // Rename keeps the index and sends the settings before the info request.
    table->setCurrentCell(1, 0);
    // Row 1 is the gauge with index 2. The list requested after adding has not been answered, so
    // the table still holds the two gauges from openSlave(). The address below is therefore (1 <<
    // 8) | 5 = 0x0105.
    auto renamer = onModal<dlgMODBUSMasterCreateGauge>([](dlgMODBUSMasterCreateGauge *dialog) {
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Rename Gauge"));
        EXPECT_FALSE(child<QLineEdit>(dialog, "txtAddress")->isEnabled());
        child<QLineEdit>(dialog, "txtName")->setText(QStringLiteral("Upper tank"));
        clickOk(dialog);
    });
    from = unit.received.size();
    child<QPushButton>(slavePanel(), "btnRenameGauge")->click();
    sync();
    sent = cardCommands(from);
    EXPECT_EQ(sent, (std::vector<int>{MESSAGE_SET_GAUGE_INFO, MESSAGE_GET_GAUGE_INFO}));
    EXPECT_EQ(QString::fromLatin1(unit.last(MESSAGE_SET_GAUGE_INFO)->parameterAsString(3)),
              QStringLiteral("Upper tank"));
    EXPECT_EQ(quint16(unit.last(MESSAGE_GET_GAUGE_INFO)->parameterAsInt16(1)), 0x0105);

    // A name that with the description makes no message is not sent, and the box says so; the
    // info request still goes, so the record takes the unit's name back.
    controller->gaugeForAddress(0x0105)->setDesc(QString(40000, QLatin1Char('d')));
    // Together with the description set above the texts come to 70000 characters. The dialog
    // accepts the long name, and the failure shows up when the message is built.
    auto longRenamer = onModal<dlgMODBUSMasterCreateGauge>([](dlgMODBUSMasterCreateGauge *dialog) {
        child<QLineEdit>(dialog, "txtName")->setText(QString(30000, QLatin1Char('n')));
        clickOk(dialog);
    });
    {
        UserPrompt::Script failed;
        from = unit.received.size();
        child<QPushButton>(slavePanel(), "btnRenameGauge")->click();
        sync();
        // Just the info request arrives, without the SET_GAUGE_INFO that went ahead of it in the
        // rename that worked.
        EXPECT_EQ(cardCommands(from), (std::vector<int>{MESSAGE_GET_GAUGE_INFO}));
        const auto boxes = failed.asked(UserPrompt::Kind::Critical);
        ASSERT_EQ(boxes.size(), 1);
        EXPECT_EQ(boxes.first().title, QStringLiteral("Rename Failed"));
        EXPECT_EQ(boxes.first().text,
                  QStringLiteral("The new name of gauge #2 could not be sent to the unit."));
    }

    // Remove asks, then deletes with the confirmation text and asks for the list.
    table->setCurrentCell(0, 0);
    // The answer is tied to the title of the question and must be in place before the click,
    // because the prompt is answered while the click is still running.
    UserPrompt::Script script;
    script.answer(UserPrompt::Kind::Question, QStringLiteral("Delete Gauge?"), int(QMessageBox::Yes));
    from = unit.received.size();
    child<QPushButton>(slavePanel(), "btnRemoveGauge")->click();
    sync();
    EXPECT_EQ(script.asked(UserPrompt::Kind::Question).value(0).text,
              QStringLiteral("Are you sure you want to delete gauge #1 (Gauge 1)?"));
    EXPECT_EQ(cardCommands(from), (std::vector<int>{MESSAGE_DELETE_GAUGE, MESSAGE_GET_GAUGE_LIST_FOR_CARD}));
    const Message *deletion = unit.last(MESSAGE_DELETE_GAUGE);
    EXPECT_EQ(QString::fromLatin1(deletion->formatString()), QStringLiteral("csS"));
    // Index 1 has a high byte of 0, so the gauge address equals the slave address, 5. The
    // confirmation text that goes with it is the shared constant and not something the user typed.
    EXPECT_EQ(quint16(deletion->parameterAsInt16(1)), 0x0005);
    EXPECT_EQ(QString::fromLatin1(deletion->parameterAsString(2)),
              QLatin1String(LinkConstants::DeleteGaugeConfirmation));
    // The controller drops its record once the deletion is sent. No new gauge list has been played
    // by the test at this point.
    EXPECT_EQ(controller->gaugeForAddress(0x0005), nullptr);
    page->resize(900, 600);
    DesktopTest::saveGrab(page.get(), QStringLiteral("modbus_master_slave"));
}

TEST_F(ModbusMasterPage, CalibrationLoadsFromTheSlaveAndWritesBack)
{
    open();
    slaves("0;7;1\n");
    // 0x0207 is slave 7 with a high byte of 2, which the label shows as gauge 3. Opening the view
    // sends the read request for that address by itself.
    page->calibrateGauge(0x0207);
    sync();
    auto *calibration = child<wgtMODBUSMasterSlaveCalibration>(page.get(), "wgtCalibration");
    EXPECT_EQ(child<QLabel>(calibration, "lblAddress")->text(), QStringLiteral("Slave address: 7, gauge 3"));
    const Message *read = unit.last(MESSAGE_MODBUSMASTER_READ_CAL);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(quint16(read->parameterAsInt16(1)), 0x0207);
    auto *pressure = child<QPlainTextEdit>(calibration, "ptePressure");
    auto *save = child<QPushButton>(calibration, "btnSaveToDisk");
    auto *write = child<QPushButton>(calibration, "btnWriteCalibration");
    EXPECT_EQ(pressure->toPlainText(), QStringLiteral("<loading>"));
    // While the texts are loading the editors hold a placeholder. With both buttons disabled,
    // "<loading>" can neither be saved to a file nor written to the slave as a calibration.
    EXPECT_FALSE(save->isEnabled());
    EXPECT_FALSE(write->isEnabled());

    // The reply for 0x0307 concerns gauge 4 on the same slave. The panel compares the whole gauge
    // address, not just the slave byte, and keeps waiting for its own reply.
    unit.send(MESSAGE_MODBUSMASTER_READ_CAL, "csSS", 8, 0x0307, "other", "gauge");
    sync();
    EXPECT_EQ(pressure->toPlainText(), QStringLiteral("<loading>"));
    unit.send(MESSAGE_MODBUSMASTER_READ_CAL, "csSS", 8, 0x0207, "P1=1.0\n", "T1=2.0\n");
    sync();
    EXPECT_EQ(pressure->toPlainText(), QStringLiteral("P1=1.0\n"));
    EXPECT_EQ(child<QPlainTextEdit>(calibration, "pteTemperature")->toPlainText(),
              QStringLiteral("T1=2.0\n"));
    EXPECT_TRUE(write->isEnabled());

    UserPrompt::Script script;
    script.answer(UserPrompt::Kind::Question, QStringLiteral("Really Update Calibration?"),
                  int(QMessageBox::Yes));
    size_t from = unit.received.size();
    // The two texts go out in one message after slot and gauge address, with pressure as parameter
    // 2 and temperature as parameter 3.
    write->click();
    sync();
    EXPECT_EQ(cardCommands(from), std::vector<int>{MESSAGE_MODBUSMASTER_WRITE_CAL});
    const Message *written = unit.last(MESSAGE_MODBUSMASTER_WRITE_CAL);
    EXPECT_EQ(QString::fromLatin1(written->formatString()), QStringLiteral("csSS"));
    EXPECT_EQ(QString::fromLatin1(written->parameterAsString(3)), QStringLiteral("T1=2.0\n"));
    from = unit.received.size();
    // The unit answers a write with one text, which is shown to the user as it is. After that the
    // page asks for the gauge's info again, so its record matches the unit after the new
    // calibration.
    unit.send(MESSAGE_MODBUSMASTER_WRITE_CAL, "csS", 8, 0x0207, "Calibration written");
    sync();
    EXPECT_EQ(script.asked(UserPrompt::Kind::Information).value(0).text,
              QStringLiteral("Calibration written"));
    EXPECT_EQ(cardCommands(from), std::vector<int>{MESSAGE_GET_GAUGE_INFO});
    page->resize(900, 600);
    DesktopTest::saveGrab(page.get(), QStringLiteral("modbus_master_calibration"));
}

TEST_F(ModbusMasterPage, CalibrationFilesAreReadAndSavedAsAPair)
{
    wgtMODBUSMasterSlaveCalibration *calibration = calibrationOfSlaveSeven();
    const QString folder = DesktopTest::freshFolder(QStringLiteral("modbus-cal"));
    {
        // The inner block closes both files when it ends. That flushes the data, so the page finds
        // the complete contents when it opens them.
        QFile one(folder + QStringLiteral("/a.COE"));
        ASSERT_TRUE(one.open(QIODevice::WriteOnly));
        // The length is given because a plain C string would end at the zero byte: 13 characters
        // of text, the zero and 7 more make 21. Reading the file must stop at the zero and leave
        // "pressure text".
        one.write(QByteArray("pressure text\0ignored", 21));
        QFile two(folder + QStringLiteral("/b.COE"));
        ASSERT_TRUE(two.open(QIODevice::WriteOnly));
        two.write("temperature text");
    }
    // Only the first file chosen: incomplete, nothing written to the slave.
    {
        // One file answer is scripted for two clicks, so the second browse finds none and counts
        // as cancelled.
        UserPrompt::Script script;
        script.answer(UserPrompt::Kind::OpenFile, QString(), folder + QStringLiteral("/a.COE"));
        child<QPushButton>(calibration, "btnBrowseCal1")->click();
        child<QPushButton>(calibration, "btnBrowseCal2")->click(); // cancelled
        EXPECT_EQ(calibration->calibrationText1(), QStringLiteral("pressure text"));
        // The temperature text read from the slave is gone as well. A newly chosen pressure file
        // is not paired with the slave's old temperature text, which is why writing is refused as
        // incomplete.
        EXPECT_TRUE(calibration->calibrationText2().isEmpty());
        child<QPushButton>(calibration, "btnWriteCalibration")->click();
        EXPECT_EQ(script.asked(UserPrompt::Kind::Critical).value(0).title,
                  QStringLiteral("Incomplete Calibration"));
    }
    UserPrompt::Script script;
    // The two open answers are used in order: b.COE for the browse that follows, and the missing
    // file for the last browse of the test.
    script.answer(UserPrompt::Kind::OpenFile, QString(), folder + QStringLiteral("/b.COE"));
    script.answer(UserPrompt::Kind::OpenFile, QString(), folder + QStringLiteral("/missing.COE"));
    child<QPushButton>(calibration, "btnBrowseCal2")->click();
    EXPECT_EQ(child<QLineEdit>(calibration, "txtCalFile2")->text(), folder + QStringLiteral("/b.COE"));
    EXPECT_TRUE(child<QPushButton>(calibration, "btnSaveToDisk")->isEnabled());
    // The two save dialogs differ in their titles, "Coefficients" for the first file and
    // "Coefficient" for the second, and each answer names the title it is meant for. Changing a
    // title in the panel means changing it here too.
    script.answer(UserPrompt::Kind::SaveFile, QStringLiteral("Save Coefficients File"),
                  folder + QStringLiteral("/out1.COE"));
    script.answer(UserPrompt::Kind::SaveFile, QStringLiteral("Save Coefficient File"),
                  folder + QStringLiteral("/out2.COE"));
    child<QPushButton>(calibration, "btnSaveToDisk")->click();
    QFile out1(folder + QStringLiteral("/out1.COE")), out2(folder + QStringLiteral("/out2.COE"));
    ASSERT_TRUE(out1.open(QIODevice::ReadOnly) && out2.open(QIODevice::ReadOnly));
    // The saved file holds the text up to the zero byte, so the bytes after it in a.COE are not
    // carried over.
    EXPECT_EQ(out1.readAll(), QByteArray("pressure text"));
    EXPECT_EQ(out2.readAll(), QByteArray("temperature text"));
    // A file that cannot be opened clears its side and says so.
    child<QPushButton>(calibration, "btnBrowseCal1")->click();
    EXPECT_EQ(script.asked(UserPrompt::Kind::Critical).value(0).text,
              QStringLiteral("Could not open the selected CFF file."));
    EXPECT_TRUE(calibration->calibrationText1().isEmpty());
}

TEST_F(ModbusMasterPage, CalibrationTooLargeForOneMessageIsNotSentAndTheUserIsTold)
{
    wgtMODBUSMasterSlaveCalibration *calibration = calibrationOfSlaveSeven();
    const QString folder = DesktopTest::freshFolder(QStringLiteral("modbus-cal-large"));
    for (const char *name : {"/a.COE", "/b.COE"}) {
        QFile file(folder + QLatin1String(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Each file has 40000 bytes, so the two texts come to 80000 in the single message that
        // carries the pair.
        file.write(QByteArray(40000, 'P'));
    }
    UserPrompt::Script script;
    script.answer(UserPrompt::Kind::OpenFile, QString(), folder + QStringLiteral("/a.COE"));
    script.answer(UserPrompt::Kind::OpenFile, QString(), folder + QStringLiteral("/b.COE"));
    child<QPushButton>(calibration, "btnBrowseCal1")->click();
    child<QPushButton>(calibration, "btnBrowseCal2")->click();
    script.answer(UserPrompt::Kind::Question, QStringLiteral("Really Update Calibration?"),
                  int(QMessageBox::Yes));
    // Must exist before the click, as the line it is meant to catch is written while the message
    // is being built.
    DebugLines log;
    const size_t from = unit.received.size();
    child<QPushButton>(calibration, "btnWriteCalibration")->click();
    sync();
    // The user has confirmed the question, yet nothing may reach the unit: there is no write of
    // one half and no shortened text.
    EXPECT_EQ(cardCommands(from), std::vector<int>{});
    ASSERT_EQ(script.asked(UserPrompt::Kind::Critical).size(), 1);
    EXPECT_EQ(script.asked(UserPrompt::Kind::Critical)[0].title, QStringLiteral("Send Failed"));
    EXPECT_TRUE(
        log.contains(QStringLiteral("Command 0x2411 (a MODBUS slave's calibration) could not be built")))
        << log.lines.join('\n').toStdString();
}

TEST_F(ModbusMasterPage, GaugeTablesOfThePageAndTheOverviewShowSlaveAndIndex)
{
    // Created and connected before open(), because cardAdded is emitted while the card list is
    // handled there. Connected later, the overview would miss the card and listFor() would have no
    // list for it.
    wgtGaugeListOverview overview(connection.get(), nullptr);
    QObject::connect(connection.get(), &SCADAConnection::cardAdded, &overview,
                     &wgtGaugeListOverview::handleCardAdded);
    open();
    wgtGaugeList *boxList = overview.listFor(controller);
    ASSERT_NE(boxList, nullptr);
    unit.send(MESSAGE_GET_GAUGE_LIST_FOR_CARD, "cA", 8, std::vector<qint32>{0x0105});
    sync();
    unit.send(MESSAGE_GET_GAUGE_INFO, "cscSSSiiiiic", 8, 0x0105, 1, "Pump", "", "", 0, 0, 0, 0, 0, 0);
    unit.send(MESSAGE_GAUGE_FRAME, "csiffii", 8, 0x0105, 1700000000, 3012.75f, 21.5f, 0, 0);
    sync();
    QSignalSpy points(page.get(), &wgtMODBUSMaster::gaugeDataPoint);
    auto *pageList = child<wgtGaugeList>(page.get(), "wgtGaugesList");
    // Both tables must show the same text. 0x0105 splits into slave 5 and a high byte of 1, which
    // is index 2, so the gauge named Pump appears as "Pump (5-2)".
    for (QTableWidget *table : {pageList->table(), boxList->table()}) {
        ASSERT_EQ(table->rowCount(), 1);
        EXPECT_EQ(table->item(0, 0)->text(), QStringLiteral("Pump (5-2)"));
    }
    page->handleGaugeData(0x0105, 1700000000u, 3012.75f, 21.5f);
    // No gauge is known at 0x0106. The data point is still passed on, with an empty name, so a
    // receiver has to cope with that.
    page->handleGaugeData(0x0106, 1700000000u, 1.0f, 2.0f);
    ASSERT_EQ(points.count(), 2);
    EXPECT_EQ(points[0][0].toString(), QStringLiteral("Pump"));
    EXPECT_TRUE(points[1][0].toString().isEmpty());
    DesktopTest::saveGrab(page.get(), QStringLiteral("modbus_master_gauges"));
}

TEST_F(ModbusMasterPage, PollRegistersReadsTheSlaveTypesRegistersThroughTheCard)
{
    ASSERT_NO_FATAL_FAILURE(open());
    slaves("0;1;0\n");
    MODBUSMasterSlaveType type;
    type.setName(QStringLiteral("bigfloats"));
    type.setDescription(QStringLiteral("Big floats gauge"));
    type.setEndianMode(3);
    // A 32-bit float fills two 16-bit registers, so P1 covers 40001 to 40002 and P2 covers 40003
    // to 40004. Both are holding registers, which are read with function 3.
    for (const auto &[name, start] : {std::pair{"P1", 40001}, std::pair{"P2", 40003}}) {
        auto *reg = new MODBUSRegister;
        reg->name = QLatin1String(name);
        reg->regClass = MODBUSRegister::Holding;
        reg->type = MODBUSRegister::Float32;
        reg->start = start;
        reg->end = start + 1;
        type.map().addRegister(reg);
    }
    // The settings tie slave 1 to the type by name, and the type's configuration brings the
    // register map. Both have to be handled before the poll dialog opens, as its tree is filled
    // from that map.
    unit.send(MESSAGE_MODBUSMASTER_GET_SLAVE_SETTINGS, "ccfSSB", controller->slot(), 1, 24.0f, "bigfloats",
              "", QByteArray());
    unit.send(MESSAGE_MODBUSMASTER_GET_SLAVE_TYPE_CONFIG, "cSB", controller->slot(), "bigfloats",
              type.serialized());
    sync();
    ASSERT_EQ(slaveTable()->rowCount(), 1);
    slaveTable()->setCurrentCell(0, 0);

    QStringList values;
    const size_t from = unit.received.size();
    // Runs inside the modal dialog that the click below opens, so it has to be set up first. The
    // dialog stays open until the step rejects it.
    DesktopTest::ModalSteps steps({[&](QDialog *dialog) {
        auto *editor = dialog->findChild<wgtMODBUSMap *>();
        ASSERT_NE(editor, nullptr);
        auto *tree = child<QTreeWidget>(editor, "treeRegisters");
        ASSERT_EQ(tree->topLevelItemCount(), 2);
        // Ticking the second entry alone leaves P1 out of the poll, so its value column stays
        // empty. That is the first of the collected values.
        qobject_cast<QCheckBox *>(tree->itemWidget(tree->topLevelItem(1), 0))->setChecked(true);
        // Called by hand to send one poll at a known moment. The sync makes sure the request has
        // gone out before the reply is played.
        editor->pollTimer();
        sync();
        // 3012.75 in the type's byte order (low word first).
        unit.send(MESSAGE_MODBUSMASTER_READ_REGISTERS, "cccssB", controller->slot(), 1, 3, 2, 2,
                  QByteArray::fromHex("4c00453c"));
        sync();
        values << tree->topLevelItem(0)->text(7) << tree->topLevelItem(1)->text(7);
        // A data reply without bytes is no exception the slave sent: it leaves the value; a real one shows.
        unit.send(MESSAGE_MODBUSMASTER_READ_REGISTERS, "cccssB", controller->slot(), 1, 3, 2, 2,
                  QByteArray());
        // Like the reply before it, this one has function 3 and no data, but it announces one
        // register instead of two. Neither may be shown as an error, so the value read earlier has
        // to stay.
        unit.send(MESSAGE_MODBUSMASTER_READ_REGISTERS, "cccssB", controller->slot(), 1, 3, 2, 1,
                  QByteArray());
        sync();
        values << tree->topLevelItem(1)->text(7);
        // A MODBUS exception repeats the function code with the top bit set, so 3 becomes 0x83.
        // The code 2 after it means an illegal data address, and the text names the first
        // register, 40003.
        unit.send(MESSAGE_MODBUSMASTER_READ_REGISTERS, "cccscc", controller->slot(), 1, 3, 2, 0x83, 2);
        sync();
        values << tree->topLevelItem(1)->text(7);
        // A good reply after an exception must replace the error text with the value again.
        unit.send(MESSAGE_MODBUSMASTER_READ_REGISTERS, "cccssB", controller->slot(), 1, 3, 2, 2,
                  QByteArray::fromHex("4c00453c"));
        sync();
        values << tree->topLevelItem(1)->text(7);
        dialog->resize(1024, 500);
        DesktopTest::saveGrab(dialog, QStringLiteral("modbus_master_poll_registers"));
        dialog->reject();
    }});
    child<QPushButton>(child<QWidget>(page.get(), "wgtSlaveList"), "btnPollRegisters")->click();
    EXPECT_EQ(steps.titles, QStringList{"Slave Type MODBUS Registers"});
    EXPECT_EQ(values,
              (QStringList{"", "3012.75", "3012.75", "ERROR: Illegal register address 40003", "3012.75"}));
    std::vector<int> reads;
    for (size_t i = from; i < unit.received.size(); ++i)
        if (unit.received[i]->command() == MESSAGE_MODBUSMASTER_READ_REGISTERS)
            for (int p = 0; p < 5; ++p)
                reads.push_back(unit.received[i]->parameterAsInt16(p));
    // One request of five numbers was sent: slot 8, slave 1, function 3, start 2 and count 2. The
    // start is the offset from 40001, so register 40003 becomes 2. The replies played in the
    // dialog caused no further reads.
    EXPECT_EQ(reads, (std::vector<int>{8, 1, 3, 2, 2}));
    // The register editor must be gone once the dialog has closed, so that opening it repeatedly
    // does not pile up editors under the page.
    EXPECT_TRUE(page->findChildren<wgtMODBUSMap *>().isEmpty());
}
