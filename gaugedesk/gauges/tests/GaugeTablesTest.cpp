// The gauge configuration tables of the gauge-driver and simulator pages against an in-process
// unit: cell editors, saving, the unit's order, enabling, deleting on the unit's word, the
// context menu, and the add-gauge and address forms they host.
#include "CardPanelsTestSupport.h"
#include "GrabArtifact.h"

#include "ConfigureGaugesItemDelegate.h"
#include "GaugeCoefficients.h"
#include "GaugeControllers.h"
#include "UserPrompt.h"
#include "WidgetDialog.h"
#include "wgtAddGauge.h"
#include "wgtConfigureGaugeSims.h"
#include "wgtConfigureGauges.h"
#include "wgtGaugeDriverCard.h"
#include "wgtGaugeSimCard.h"
#include "wgtHXRChangeAddress.h"

#include <QtCore/QDir>
#include <QtCore/QPointer>
#include <QtGui/QStandardItemModel>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTableWidget>

#include <functional>

using namespace UnitCommand;

namespace
{
// What the in-process unit reports about one gauge. The values that no test varies are constants
// in describe(). desc comes last with a default so that the short initializers below can leave it
// out.
struct GaugeRecord {
    int address;
    const char *name;
    const char *serial;
    int interval;
    const char *extendedInfo;
    const char *desc = "";
};

// The extended info decides whether a gauge counts as HXR, so there is one in upper case, one in
// lower case and one that is no HXR gauge. Tests rely on Bravo, in the middle, being HXR and
// having a neighbour on both sides.
const GaugeRecord ThreeGauges[] = {
    {33, "Alpha", "SN33", 5, "HXR K210"},
    {34, "Bravo", "SN34", 10, "hxr k230"},
    {35, "Charlie", "SN35", 15, "Zenith"},
};

// Separators become "-", so one list comparison checks the grouping of the entries as well as
// their texts and order.
QStringList menuTexts(QMenu *menu)
{
    QStringList texts;
    for (QAction *action : menu->actions())
        texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    return texts;
}

// The text has to match in full, count included, as in "Delete 1 gauge". The result is null when
// there is no such entry, so callers either assert on it or know that the entry is there.
QAction *menuAction(QMenu *menu, const QString &text)
{
    for (QAction *action : menu->actions())
        if (action->text() == text)
            return action;
    return nullptr;
}

// Tests call build() first, since the pointers are null until then. After that they act on the
// widgets, call sync() to let the messages through, and look at what the unit received or at the
// cells.
class GaugeTable : public CardPageTest
{
protected:
    // The gauge-driver page at slot 1 with its gauges listed and described by the unit.
    void build(const char *unitVersion = "V2.1",
               const QList<GaugeRecord> &gauges = {std::begin(ThreeGauges), std::end(ThreeGauges)})
    {
        version(unitVersion);
        // The controllers come from the card list, so it has to be sent before controllerForSlot()
        // is asked. The first entry is slot 1, and its type is what makes the static_cast below
        // valid.
        cardList({qint32(CardType::GaugeDriver)});
        controller = static_cast<GaugeDriverCardController *>(connection->controllerForSlot(1));
        ASSERT_NE(controller, nullptr);
        page = dynamic_cast<wgtGaugeDriverCard *>(controller->createPanel(nullptr));
        ASSERT_NE(page, nullptr);
        table = page->findChild<wgtConfigureGauges *>();
        ASSERT_NE(table, nullptr);
        listGauges(gauges);
    }
    // Sends the addresses first and then one description for each gauge, numbered by its place in
    // the list, so the rows come out in the order given. One sync() at the end covers them all.
    void listGauges(const QList<GaugeRecord> &gauges)
    {
        std::vector<qint32> addresses;
        for (const GaugeRecord &g : gauges)
            addresses.push_back(g.address);
        unit.send(MESSAGE_GET_GAUGE_LIST_FOR_CARD, "cA", 1, addresses);
        int index = 0;
        for (const GaugeRecord &g : gauges)
            describe(g, index++);
        sync();
    }
    void describe(const GaugeRecord &g, int index)
    {
        // After the interval come log interval 60, retries 3, 2 cycles until ignored, 1800 seconds
        // ignored and power cycle on. The power cycle flag follows the seconds here, while its
        // column stands before the cycles.
        unit.send(MESSAGE_GET_GAUGE_INFO, "cscSSSiiiiiciS", 1, g.address, 1, g.name, g.desc, "", g.interval,
                  60, 3, 2, 1800, 1, index, g.serial);
        // The extended info travels in a message of its own. Without it a gauge would not be known
        // as HXR and its menu would lack the HXR entries.
        unit.send(MESSAGE_GET_GAUGE_EXTENDED_INFO, "csS", 1, g.address, g.extendedInfo);
    }
    QTableWidget *grid() const { return table->findChild<QTableWidget *>(QStringLiteral("tableWidget")); }
    QPushButton *button(const char *name) const
    {
        return table->findChild<QPushButton *>(QLatin1String(name));
    }
    // The item is not checked for null, so the row and column must exist.
    QString cell(int row, int column) const { return grid()->item(row, column)->text(); }
    QStringList names() const
    {
        QStringList list;
        for (int row = 0; row < grid()->rowCount(); ++row)
            list << cell(row, 1);
        return list;
    }
    // Takes at least one row, because the first one is also made the current row. Selection and
    // current row are separate: deleting and resetting work on the selection, while Up, Down and
    // copying work on the current row.
    void selectRows(std::initializer_list<int> rows)
    {
        grid()->clearSelection();
        for (int row : rows)
            grid()->selectionModel()->select(grid()->model()->index(row, 0),
                                             QItemSelectionModel::Select | QItemSelectionModel::Rows);
        // NoUpdate moves the current cell and leaves the selection alone. A plain setCurrentCell()
        // would replace the rows just selected.
        grid()->setCurrentCell(*rows.begin(), 1, QItemSelectionModel::NoUpdate);
    }
    // visualItemRect() gives viewport coordinates, and buildContextMenu() looks for the item under
    // that point. The caller has to delete the menu.
    QMenu *menuFor(int row)
    {
        const QRect cellRect = grid()->visualItemRect(grid()->item(row, 1));
        return table->buildContextMenu(cellRect.center());
    }
    // The button turns red only when onTimeout() finds a cell that differs from its record, so
    // tests call onTimeout() before expecting a change here.
    bool isRed() const { return button("btnSaveSettings")->styleSheet() == QLatin1String("background: red"); }

    GaugeDriverCardController *controller = nullptr;
    wgtGaugeDriverCard *page = nullptr; // the controller deletes it
    wgtConfigureGauges *table = nullptr;
};
} // namespace

TEST(GaugeTableEditors, NumericColumnsTakeOnlyWhatTheirNumbersHold)
{
    // The delegate finds out which kind it is from its parent's "GaugeSim" property, so each kind
    // needs a parent widget of its own.
    QWidget gaugeParent;
    QWidget simParent;
    simParent.setProperty("GaugeSim", 0); // any valid value makes the simulated delegate
    ConfigureGaugesItemDelegate gauges(&gaugeParent);
    ConfigureGaugesItemDelegate simulated(&simParent);
    EXPECT_FALSE(gauges.isSimulated());
    EXPECT_TRUE(simulated.isSimulated());
    // The model only supplies valid indexes for the columns; its cells stay empty.
    QStandardItemModel model(1, 10);
    // Parent of the editors that createEditor() makes, so they are deleted with it when the test
    // ends.
    QWidget editorParent;
    const struct {
        ConfigureGaugesItemDelegate *delegate;
        int column;
        QStringList accepted;
        QStringList refused; // empty with no accepted: the standard editor
    } cases[] = {
        {&gauges, 4, {"0", "1800", "007"}, {"a", "-1", "+1", "1.5", "1 2"}},
        {&gauges, 5, {"60"}, {"x"}},
        {&gauges, 6, {"3"}, {"-"}},
        {&gauges, 8, {"0"}, {"e"}},
        {&gauges, 9, {"1800"}, {" "}},
        {&gauges, 1, {}, {}},
        {&gauges, 2, {}, {}},
        {&simulated, 4, {"14.0", "1e3", "-2.5E-1", "+-.."}, {"1 2", "TIME", "x"}},
        {&simulated, 5, {"25"}, {"a"}},
        {&simulated, 2, {"K210", "tolvar 43", ""}, {"K:210", ":"}},
        {&simulated, 1, {}, {}},
    };
    for (const auto &c : cases) {
        QWidget *editor =
            c.delegate->createEditor(&editorParent, QStyleOptionViewItem(), model.index(0, c.column));
        auto *line = qobject_cast<QLineEdit *>(editor);
        ASSERT_NE(line, nullptr) << c.column;
        // A column with no accepted texts is one that must have no validator at all, which is why
        // those cases stop after this check.
        const bool restricted = !c.accepted.isEmpty();
        EXPECT_EQ(line->validator() != nullptr, restricted) << c.column;
        if (!restricted)
            continue;
        // Taken by value because validate() wants a QString it may modify.
        for (QString text : c.accepted) {
            int pos = 0;
            // The validator looks at the characters and not at the number they form, which is why
            // "+-.." passes for the simulated pressure. Reading the cell turns such a text into 0.
            EXPECT_EQ(line->validator()->validate(text, pos), QValidator::Acceptable) << text.toStdString();
        }
        for (QString text : c.refused) {
            int pos = 0;
            // Invalid, and not merely Intermediate, is what makes a line edit refuse the key
            // press, so these texts cannot be typed in the first place.
            EXPECT_EQ(line->validator()->validate(text, pos), QValidator::Invalid) << text.toStdString();
        }
    }
}

TEST_F(GaugeTable, ShowsTheCardsGaugesOnCopiesOfTheirRecords)
{
    // An ASSERT inside build() only leaves build(). This wrapper ends the test as well, before it
    // can use a null table or page.
    ASSERT_NO_FATAL_FAILURE(build());
    ASSERT_EQ(grid()->rowCount(), 3);
    QStringList headers;
    for (int c = 0; c < grid()->columnCount(); ++c)
        headers << grid()->horizontalHeaderItem(c)->text();
    EXPECT_EQ(headers, QStringList({"Enabled", "Name", "SN", "Address", "Interval", "Log Interval", "Retries",
                                    "Power cycle", "Cycles until ignored", "Seconds ignored"}));
    // Row 1 holds Bravo, so these are its own values together with the constants from describe().
    EXPECT_EQ(QStringList({cell(1, 0), cell(1, 1), cell(1, 2), cell(1, 3), cell(1, 4), cell(1, 5), cell(1, 6),
                           cell(1, 7), cell(1, 8), cell(1, 9)}),
              QStringList({"Yes", "Bravo", "SN34", "34", "10", "60", "3", "Yes", "2", "1800"}));
    // The address names the gauge in every message about it, so it cannot be typed over here. The
    // Enabled column changes through its check box and not through its text.
    EXPECT_FALSE(grid()->item(0, 3)->flags() & Qt::ItemIsEditable);
    EXPECT_FALSE(grid()->item(0, 0)->flags() & Qt::ItemIsEditable);
    EXPECT_TRUE(grid()->item(0, 7)->flags() & Qt::ItemIsEditable);
    // The table works on its own objects, so an edit that is never saved cannot reach the
    // controller's records.
    for (GaugeController *copy : table->copies())
        EXPECT_FALSE(controller->gauges.contains(copy));
    // isHidden() tells whether the button itself was hidden. isVisible() would be false for every
    // button at this point, because the page has not been shown yet.
    EXPECT_TRUE(button("btnAddGauge")->isHidden());
    EXPECT_TRUE(button("btnGaugeSearch")->isHidden());
    EXPECT_FALSE(button("btnLoadSet")->isEnabled());
    EXPECT_FALSE(button("btnSaveSet")->isEnabled());

    page->findChild<QPushButton *>(QStringLiteral("btnConfigureGauges"))->click();
    page->resize(1000, 420);
    page->show();
    DesktopTest::saveGrab(page, QStringLiteral("gauge_table"));
    page->hide();
}

TEST_F(GaugeTable, SaveSendsChangedRowsInTheUnitVersionsFormThenStoresTheConfiguration)
{
    // V1.595 is the first version whose settings message ends with the gauge's index and serial
    // number, the final "iS", and the first for which Up and Down are enabled. V1.594 tests the
    // other side of that limit.
    const struct {
        const char *version;
        const char *format;
        bool upDown;
    } cases[] = {{"V1.594", "cscSSiiiiic", false}, {"V1.595", "cscSSiiiiiciS", true}};
    for (const auto &c : cases) {
        // The second pass needs a new controller for the other version. Deleting the old one
        // deletes its page too, so page and table are invalid until build() sets them again.
        connection->deleteCardControllers();
        ASSERT_NO_FATAL_FAILURE(build(c.version)) << c.version;
        EXPECT_EQ(button("btnUp")->isEnabled(), c.upDown) << c.version;
        EXPECT_EQ(button("btnDown")->isEnabled(), c.upDown) << c.version;
        table->onTimeout();
        EXPECT_FALSE(isRed());
        // Cells are compared as numbers: "010" reads as 10, which the record already holds.
        grid()->item(1, 4)->setText(QStringLiteral("010")); // same number: unchanged
        table->onTimeout();
        EXPECT_FALSE(isRed());
        // Two changed cells in one row must still give a single settings message.
        grid()->item(1, 4)->setText(QStringLiteral("42"));
        grid()->item(1, 1)->setText(QStringLiteral("Bravo two"));
        table->onTimeout();
        EXPECT_TRUE(isRed());

        // Marks where the unit's log stands, so that the traffic from build() is not counted
        // below.
        const size_t from = unit.received.size();
        button("btnSaveSettings")->click();
        sync();
        EXPECT_FALSE(isRed());
        std::vector<int> sent;
        // Keeps just the three commands whose order matters. The one changed row gives one SET and
        // one GET, and the configuration is stored once, after them.
        for (int command : unit.commands(from))
            if (command == MESSAGE_SET_GAUGE_INFO || command == MESSAGE_GET_GAUGE_INFO ||
                command == MESSAGE_SAVE_CONFIGURATION)
                sent.push_back(command);
        EXPECT_EQ(sent, std::vector<int>(
                            {MESSAGE_SET_GAUGE_INFO, MESSAGE_GET_GAUGE_INFO, MESSAGE_SAVE_CONFIGURATION}))
            << c.version;
        const Message *settings = unit.last(MESSAGE_SET_GAUGE_INFO);
        EXPECT_STREQ(settings->formatString(), c.format);
        // The parameters count from 0, which is the slot: 1 is the address, 3 the name and 5 the
        // interval.
        EXPECT_EQ(settings->parameterAsInt16(1), 34);
        EXPECT_STREQ(settings->parameterAsString(3), "Bravo two");
        EXPECT_EQ(settings->parameterAsInt32(5), 42);
        EXPECT_EQ(unit.last(MESSAGE_GET_GAUGE_INFO)->parameterAsInt16(1), 34);
        // The test has sent no answer to the GET. The button stays plain only if saving has
        // already put the new values into the table's copies.
        table->onTimeout();
        EXPECT_FALSE(isRed());
    }
}

TEST_F(GaugeTable, SaveWithTheLinkClosedSaysSoAndKeepsTheEdits)
{
    ASSERT_NO_FATAL_FAILURE(build());
    grid()->item(0, 4)->setText(QStringLiteral("99"));
    // Turns the button red before the save, so that the check below shows it is still red
    // afterwards.
    table->onTimeout();
    connection->isOpen = false; // closing for real ends the card controllers and their pages
    // The script takes the place of the message boxes, giving prepared answers and recording what
    // was asked. It has to exist before the click.
    UserPrompt::Script script;
    button("btnSaveSettings")->click();
    ASSERT_EQ(script.asked(UserPrompt::Kind::Critical).size(), 1);
    EXPECT_EQ(script.asked(UserPrompt::Kind::Critical).first().text, QStringLiteral("Not connected"));
    EXPECT_TRUE(isRed());
    EXPECT_EQ(cell(0, 4), QStringLiteral("99"));
    // The copy still has the old interval of 5. Had it taken the 99, the next onTimeout() would
    // see no difference and the unsaved edit would go unnoticed.
    EXPECT_EQ(table->copies().at(0)->secondsPerSample(), 5);
}

TEST_F(GaugeTable, ActionsThatAskTheUnitSayNotConnectedWhenTheLinkIsClosedAndChangeNothing)
{
    ASSERT_NO_FATAL_FAILURE(build());
    // A case with a function runs it; a case with nullptr is the text of a context menu entry to
    // trigger.
    const struct {
        const char *action;
        std::function<void()> run;
    } cases[] = {
        {"Up", [&] { button("btnUp")->click(); }},
        {"Down", [&] { button("btnDown")->click(); }},
        {"Enable all", [&] { button("btnEnableAll")->click(); }},
        {"Disable all", [&] { button("btnDisableAll")->click(); }},
        {"Enabled box", [&] { grid()->item(0, 0)->setCheckState(Qt::Unchecked); }},
        {"Delete 1 gauge", nullptr},
        {"Run HXR gauge search", nullptr},
        {"Run HXR AutoVolt process", nullptr},
        {"Get HXR gauge info", nullptr},
        {"SET ADDRESS",
         [&] {
             // The address form stays open with what was typed.
             wgtHXRChangeAddress *form = table->createChangeAddressForm();
             // The form needs a selected HXR gauge. The loop has selected Bravo, whose extended
             // info "hxr k230" makes it one.
             ASSERT_NE(form, nullptr);
             QSignalSpy closed(form, &wgtHXRChangeAddress::closed);
             // 106 lies in the allowed range and no gauge uses it, so the closed link is the only
             // reason to refuse it.
             form->findChild<QLineEdit *>(QStringLiteral("txtNewAddress"))->setText(QStringLiteral("106"));
             form->findChild<QPushButton *>(QStringLiteral("btnSetAddress"))->click();
             EXPECT_EQ(closed.count(), 0);
             EXPECT_EQ(form->findChild<QLineEdit *>(QStringLiteral("txtNewAddress"))->text(),
                       QStringLiteral("106"));
             // Nothing hosts the form here, so the test deletes it.
             delete form;
         }},
    };
    // One box is cleared while the link is still open, so the boxes differ. Enable all would then
    // show up in row 2, and Disable all in rows 0 and 1.
    grid()->item(2, 0)->setCheckState(Qt::Unchecked);
    grid()->item(0, 4)->setText(QStringLiteral("77")); // an edit not yet saved
    // Lets the message from the cleared box reach the unit before the link closes, so that it is
    // not counted against a case below.
    sync();
    connection->isOpen = false; // closing for real ends the card controllers and their pages
    // Reads the boxes themselves, because the Yes or No text next to them is a separate value.
    const auto enabledBoxes = [&] {
        QList<int> states;
        for (int row = 0; row < grid()->rowCount(); ++row)
            states << grid()->item(row, 0)->checkState();
        return states;
    };
    const QList<int> boxes = enabledBoxes();
    for (const auto &c : cases) {
        // Row 1 suits every case: it can move both up and down, and its gauge is HXR, so the menu
        // has all the entries named above.
        selectRows({1});
        std::unique_ptr<QMenu> menu(menuFor(1));
        UserPrompt::Script script;
        // A Yes is ready for any question, so an action that asked first and looked at the link
        // later would go on and be caught by the checks below.
        script.answer(UserPrompt::Kind::Question, QString(), int(QMessageBox::Yes));
        const size_t from = unit.received.size();
        if (c.run) {
            c.run();
        } else {
            QAction *entry = menuAction(menu.get(), QLatin1String(c.action));
            ASSERT_NE(entry, nullptr) << c.action;
            entry->trigger();
        }
        // What was sent while closed was dropped; the open flag lets sync() through.
        connection->isOpen = true;
        sync();
        connection->isOpen = false;
        // One box, before any question.
        ASSERT_EQ(script.asked().size(), 1) << c.action;
        EXPECT_EQ(script.asked().first().kind, UserPrompt::Kind::Critical) << c.action;
        EXPECT_EQ(script.asked().first().title, QStringLiteral("Not connected")) << c.action;
        EXPECT_EQ(script.asked().first().text, QStringLiteral("Not connected")) << c.action;
        EXPECT_TRUE(cardCommands(from).empty()) << c.action;
        EXPECT_EQ(names(), QStringList({"Alpha", "Bravo", "Charlie"})) << c.action;
        EXPECT_EQ(enabledBoxes(), boxes) << c.action;
        // For the Enabled box case the user has already cleared the box, so the refusal must put
        // back the box, its text and the copy's flag together.
        EXPECT_EQ(cell(0, 0), QStringLiteral("Yes")) << c.action;
        EXPECT_TRUE(table->copies().at(0)->enabled()) << c.action;
        // The typed 77 must outlast the refusal, so a box may not be put back by refilling the
        // whole table from the copies.
        EXPECT_EQ(cell(0, 4), QStringLiteral("77")) << c.action;
        EXPECT_EQ(table->copies().size(), 3) << c.action;
    }
    // With no row to move, Up and Down have nothing to say.
    UserPrompt::Script script;
    // The link is still closed here. Up on the first row and Down on the last have to stop before
    // the link is looked at, or a box would appear.
    grid()->setCurrentCell(0, 1);
    button("btnUp")->click();
    grid()->setCurrentCell(2, 1);
    button("btnDown")->click();
    EXPECT_TRUE(script.asked().isEmpty());
}

TEST_F(GaugeTable, RowTooLongForAMessageIsNotSentKeepsItsEditsAndSaysSo)
{
    ASSERT_NO_FATAL_FAILURE(build());
    // Name and serial number together pass the largest message; the other row still goes.
    const QString longText(40000, QLatin1Char('n'));
    grid()->item(0, 1)->setText(longText);
    grid()->item(0, 2)->setText(longText);
    // A change in a later row shows that the save carries on after the row it could not send.
    grid()->item(2, 4)->setText(QStringLiteral("77"));
    table->onTimeout();
    ASSERT_TRUE(isRed());

    const size_t from = unit.received.size();
    UserPrompt::Script script;
    button("btnSaveSettings")->click();
    sync();
    const auto boxes = script.asked(UserPrompt::Kind::Critical);
    // One box for the one row that failed. Its text names the gauge by address, 33, and not by
    // row.
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes.first().title, QStringLiteral("Save Failed"));
    EXPECT_EQ(
        boxes.first().text,
        QStringLiteral("The settings of gauge 33 do not fit in a message to the unit and were not sent."));
    std::vector<int> sent;
    for (int command : unit.commands(from))
        if (command == MESSAGE_SET_GAUGE_INFO || command == MESSAGE_GET_GAUGE_INFO ||
            command == MESSAGE_SAVE_CONFIGURATION)
            sent.push_back(command);
    // Row 0 gets neither a SET nor a GET, and the configuration is still stored for the row that
    // did go.
    EXPECT_EQ(sent,
              std::vector<int>({MESSAGE_SET_GAUGE_INFO, MESSAGE_GET_GAUGE_INFO, MESSAGE_SAVE_CONFIGURATION}));
    EXPECT_EQ(unit.last(MESSAGE_SET_GAUGE_INFO)->parameterAsInt16(1), 35);

    // The unsent row is as typed, its record as the unit has it, and the button still red.
    EXPECT_EQ(cell(0, 1), longText);
    // The record must not take the long texts. If it did, cells and record would agree, and the
    // onTimeout() below would turn the button plain although the unit never got the values.
    EXPECT_EQ(table->copies().at(0)->name(), QStringLiteral("Alpha"));
    EXPECT_EQ(table->copies().at(0)->serialNumber(), QStringLiteral("SN33"));
    table->onTimeout();
    EXPECT_TRUE(isRed());
}

TEST_F(GaugeTable, EnabledBoxActsAtOnceAndOtherCellsWaitForSave)
{
    ASSERT_NO_FATAL_FAILURE(build());
    const size_t from = unit.received.size();
    // Changing the check state is what a click on the box does. The message goes out from that
    // change, without Save.
    grid()->item(2, 0)->setCheckState(Qt::Unchecked);
    sync();
    // Exactly one command: no settings message and no storing of the configuration come with it.
    EXPECT_EQ(cardCommands(from), std::vector<int>({MESSAGE_SET_GAUGE_ENABLED}));
    const Message *enabled = unit.last(MESSAGE_SET_GAUGE_ENABLED);
    EXPECT_EQ(enabled->parameterAsInt16(1), 35);
    EXPECT_EQ(enabled->parameterAsInt8(2), 0);
    EXPECT_EQ(cell(2, 0), QStringLiteral("No"));
    // The copy has taken the new state as well, so the row does not count as edited.
    table->onTimeout();
    EXPECT_FALSE(isRed());
    // Power cycle is a check box too, but it belongs to the settings message. Its text follows at
    // once, and the change then waits for Save like a typed one.
    grid()->item(2, 7)->setCheckState(Qt::Unchecked);
    EXPECT_EQ(cell(2, 7), QStringLiteral("No"));
    table->onTimeout();
    EXPECT_TRUE(isRed());
}

TEST_F(GaugeTable, UpAndDownAskTheUnitAndItsOrderReportMovesTheRows)
{
    ASSERT_NO_FATAL_FAILURE(build());
    // The index asked for is the current row less or plus one: Bravo in row 1 asks for 0 or 2. The
    // unit sends no order report during these cases, so the rows stay put and each case starts
    // from the same order.
    const struct {
        const char *button;
        int row; // -1: no current row
        int address;
        int index; // -1: nothing sent
    } cases[] = {
        {"btnUp", 0, 0, -1}, {"btnDown", 2, 0, -1}, {"btnUp", -1, 0, -1},
        {"btnUp", 1, 34, 0}, {"btnDown", 1, 34, 2}, {"btnDown", -1, 0, -1},
    };
    for (const auto &c : cases) {
        // Row and column -1 take the current cell away, which is a different state from being on
        // row 0.
        grid()->setCurrentCell(c.row, c.row < 0 ? -1 : 1);
        const size_t from = unit.received.size();
        button(c.button)->click();
        sync();
        if (c.index < 0) {
            // Up on the first row, Down on the last, and either without a current row have no
            // place to go, so the unit is not asked.
            EXPECT_TRUE(cardCommands(from).empty()) << c.button << c.row;
            continue;
        }
        ASSERT_EQ(cardCommands(from), std::vector<int>({MESSAGE_REORDER_GAUGE}));
        const Message *m = unit.last(MESSAGE_REORDER_GAUGE);
        EXPECT_STREQ(m->formatString(), "csi");
        EXPECT_EQ(m->parameterAsInt16(1), c.address);
        EXPECT_EQ(m->parameterAsInt32(2), c.index);
    }
    // The unit moves Alpha from 0 to 1; the current row follows Alpha.
    grid()->setCurrentCell(0, 1);
    // An order report carries the slot, the address and the new index. The rows move on this
    // message and not on the click.
    unit.send(MESSAGE_GAUGE_ORDER, "csi", 1, 33, 1);
    sync();
    EXPECT_EQ(names(), QStringList({"Bravo", "Alpha", "Charlie"}));
    EXPECT_EQ(grid()->currentRow(), 1);
    QList<int> indices;
    for (GaugeController *copy : table->copies())
        indices << copy->gaugeIndex();
    // The same move in the rule tests gives {1, 0, 3}. The copies must end up numbered 0, 1, 2,
    // without that gap.
    EXPECT_EQ(indices, QList<int>({0, 1, 2}));
    // The controller keeps its own order until the unit reports the other gauge too; an answer
    // for Bravo meanwhile refreshes Bravo's own row.
    describe({34, "Bravo two", "SN34", 10, "hxr"}, 0);
    sync();
    EXPECT_EQ(names(), QStringList({"Bravo two", "Alpha", "Charlie"}));
    // A second report for the other gauge of the pair changes nothing more.
    unit.send(MESSAGE_GAUGE_ORDER, "csi", 1, 34, 0);
    sync();
    EXPECT_EQ(names(), QStringList({"Bravo two", "Alpha", "Charlie"}));
}

TEST_F(GaugeTable, DeletedGaugeLeavesOnlyWhenTheUnitConfirms)
{
    ASSERT_NO_FATAL_FAILURE(build());
    selectRows({1});
    QMenu *menu = menuFor(1);
    ASSERT_NE(menu, nullptr);
    UserPrompt::Script script;
    // The title gives the row number and the text gives the gauge's name, so both have to come
    // from the selected row.
    script.answer(UserPrompt::Kind::Question, QStringLiteral("Delete Gauge 1?"), int(QMessageBox::Yes));
    const size_t from = unit.received.size();
    menuAction(menu, QStringLiteral("Delete 1 gauge"))->trigger();
    sync();
    ASSERT_EQ(script.asked(UserPrompt::Kind::Question).size(), 1);
    EXPECT_EQ(script.asked(UserPrompt::Kind::Question).first().text,
              QStringLiteral("Are you sure you want to delete gauge Bravo?"));
    ASSERT_EQ(cardCommands(from), std::vector<int>({MESSAGE_DELETE_GAUGE}));
    const Message *request = unit.last(MESSAGE_DELETE_GAUGE);
    EXPECT_STREQ(request->formatString(), "csS");
    EXPECT_EQ(request->parameterAsInt16(1), 34);
    // The request carries the word "YES" after the address. The unit's confirmation, sent below,
    // has just the slot and the address.
    EXPECT_STREQ(request->parameterAsString(2), "YES");
    // The request alone removes nothing, because the unit may still refuse.
    EXPECT_EQ(names(), QStringList({"Alpha", "Bravo", "Charlie"}));

    // A refusal (an empty answer) leaves row, copy and record.
    unit.sendBare(MESSAGE_DELETE_GAUGE);
    sync();
    EXPECT_EQ(names(), QStringList({"Alpha", "Bravo", "Charlie"}));
    EXPECT_NE(controller->gaugeForAddress(34), nullptr);

    unit.send(MESSAGE_DELETE_GAUGE, "cs", 1, 34);
    sync();
    // The confirmation takes away three things together: the row, the table's copy and the
    // controller's record. One left behind would put rows and copies out of step.
    EXPECT_EQ(names(), QStringList({"Alpha", "Charlie"}));
    EXPECT_EQ(table->copies().size(), 2);
    EXPECT_EQ(controller->gaugeForAddress(34), nullptr);
    delete menu;
}

TEST_F(GaugeTable, ContextMenuOffersHxrToolsForOneHxrGaugeOnly)
{
    ASSERT_NO_FATAL_FAILURE(build());
    // The entries for a single gauge of any kind. The wording depends on the number of selected
    // rows, as the last case shows with two.
    const QStringList common = {"Copy the selected gauge's settings to all gauges", "-",
                                "Reset 1 gauge to default settings", "-", "Delete 1 gauge"};
    const QStringList hxr = {
        "-", "Run HXR gauge search",    "Run HXR AutoVolt process", "-", "Get HXR gauge info",
        "-", "Change HXR gauge address"};
    // Charlie has a single row selected but is no HXR gauge. Rows 0 and 1 are both HXR, yet two at
    // once get no HXR entries either.
    const struct {
        std::initializer_list<int> rows;
        QStringList texts;
    } cases[] = {
        {{0}, common + hxr},
        {{1}, common + hxr}, // "hxr" in lower case
        {{2}, common},
        {{0, 1},
         {"Copy the selected gauge's settings to all gauges", "-", "Reset 2 gauges to default settings", "-",
          "Delete 2 gauges"}},
    };
    for (const auto &c : cases) {
        selectRows(c.rows);
        std::unique_ptr<QMenu> menu(menuFor(*c.rows.begin()));
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(menuTexts(menu.get()), c.texts) << *c.rows.begin();
    }
    // No item under the pointer: no menu.
    EXPECT_EQ(table->buildContextMenu(QPoint(5, grid()->viewport()->height() - 2)), nullptr);

    selectRows({1});
    std::unique_ptr<QMenu> menu(menuFor(1));
    UserPrompt::Script script;
    // The answers go by title: Yes to the search and No to the voltage process. Two messages are
    // therefore expected from the three entries, the search and the reading of the gauge info.
    script.answer(UserPrompt::Kind::Question, QStringLiteral("Perform HXR Gauge Search?"),
                  int(QMessageBox::Yes));
    script.answer(UserPrompt::Kind::Question, QStringLiteral("Perform HXR Auto Voltage Process?"),
                  int(QMessageBox::No));
    const size_t from = unit.received.size();
    menuAction(menu.get(), QStringLiteral("Run HXR gauge search"))->trigger();
    menuAction(menu.get(), QStringLiteral("Run HXR AutoVolt process"))->trigger();
    menuAction(menu.get(), QStringLiteral("Get HXR gauge info"))->trigger();
    sync();
    EXPECT_EQ(cardCommands(from), std::vector<int>({MESSAGE_HXR_GAUGE_SEARCH, MESSAGE_HXR_READ_GAUGE_INFO}));
    // The info request goes to the address of the selected gauge, Bravo.
    EXPECT_EQ(unit.last(MESSAGE_HXR_READ_GAUGE_INFO)->parameterAsInt16(1), 34);
}

TEST_F(GaugeTable, ResetAndCopyAskByRowAndWaitForSave)
{
    ASSERT_NO_FATAL_FAILURE(build());
    // The two rows do not touch, so a reset that ran from the first to the last would also change
    // row 1.
    selectRows({0, 2});
    UserPrompt::Script script;
    // One answer for the reset and one for the copy further down.
    script.answer(UserPrompt::Kind::Question, QString(), int(QMessageBox::Yes));
    script.answer(UserPrompt::Kind::Question, QString(), int(QMessageBox::Yes));
    const size_t from = unit.received.size();
    table->defaultGauge();
    const auto asked = script.asked(UserPrompt::Kind::Question);
    ASSERT_EQ(asked.size(), 1);
    // The title lists row numbers and the text lists names, both in row order.
    EXPECT_EQ(asked.at(0).title, QStringLiteral("Reset To Defaults Gauges 0, 2?"));
    EXPECT_EQ(
        asked.at(0).text,
        QStringLiteral("Are you sure you want to reset gauges Alpha, Charlie back to the default settings?"));
    // Interval, log interval and cycles until ignored go to 0, retries to 3 and seconds ignored to
    // 1800. The name stays, because it belongs to the one gauge.
    EXPECT_EQ(QStringList({cell(0, 4), cell(0, 5), cell(0, 6), cell(0, 8), cell(0, 9), cell(0, 1)}),
              QStringList({"0", "0", "3", "0", "1800", "Alpha"}));
    EXPECT_EQ(cell(1, 4), QStringLiteral("10"));

    // The copy takes the current row as its source, and the title below shows row 2 as 3.
    grid()->setCurrentCell(2, 1);
    // The 77 is typed and not saved, so finding it in row 1 shows that copying reads the cells and
    // not the records.
    grid()->item(2, 5)->setText(QStringLiteral("77"));
    table->copyGaugeSettings();
    EXPECT_EQ(script.asked(UserPrompt::Kind::Question).at(1).title,
              QStringLiteral("Copy Gauge 3's Settings?"));
    EXPECT_EQ(cell(1, 5), QStringLiteral("77"));
    // The name is left out of the copy; otherwise all the gauges would end up with the same one.
    EXPECT_EQ(cell(1, 1), QStringLiteral("Bravo"));
    sync();
    // Both actions change cells and nothing else. They reach the unit only through Save, which is
    // why the button turns red.
    EXPECT_TRUE(cardCommands(from).empty());
    table->onTimeout();
    EXPECT_TRUE(isRed());
}

TEST_F(GaugeTable, WithoutTheCardControllerNothingIsSent)
{
    // build() is not called here, and no controller is given to this table. It gets its row
    // directly from setGauges().
    wgtConfigureGauges alone(nullptr);
    // This controller exists so that the record has one to belong to. The table is not told about
    // it.
    GaugeDriverCardController card(connection.get(), int(CardType::GaugeDriver), 1);
    GaugeController record(&card, 40);
    alone.setGauges({&record});
    ASSERT_EQ(alone.table()->rowCount(), 1);
    const size_t from = unit.received.size();
    // Gives the buttons a current row, so that an empty selection is not the reason for their
    // silence.
    alone.table()->setCurrentCell(0, 1);
    for (const char *name : {"btnSaveSettings", "btnEnableAll", "btnDisableAll", "btnUp", "btnDown"})
        alone.findChild<QPushButton *>(QLatin1String(name))->click();
    alone.table()->item(0, 0)->setCheckState(Qt::Checked);
    alone.deleteGauge();
    sync();
    EXPECT_TRUE(cardCommands(from).empty());
}

TEST_F(GaugeTable, AddingK240At40SendsItsFileAndLeavesNoTemporaryFile)
{
    ASSERT_NO_FATAL_FAILURE(build());
    auto *form = table->createAddGaugeForm();
    QSignalSpy added(form, &wgtAddGauge::addedGauge);
    QSignalSpy closed(form, &wgtAddGauge::closed);
    // Each spy records one signal, so neither can tell which of the two came first. This shared
    // list can.
    QList<QString> order;
    QObject::connect(form, &wgtAddGauge::addedGauge, [&] { order << QStringLiteral("added"); });
    QObject::connect(form, &wgtAddGauge::closed, [&] { order << QStringLiteral("closed"); });
    form->findChild<QComboBox *>(QStringLiteral("cmbGaugeType"))->setCurrentText(QStringLiteral("HXR K240"));
    // 40 is within 32 to 48 and is not among the addresses 33 to 35 already listed.
    form->findChild<QLineEdit *>(QStringLiteral("txtAddress"))->setText(QStringLiteral("40"));
    // Taken before the click and compared afterwards, so files that were already in the temporary
    // directory do not matter.
    const QStringList before = QDir::temp().entryList({QStringLiteral("__HXR__*")});
    const size_t from = unit.received.size();
    form->findChild<QPushButton *>(QStringLiteral("btnAdd"))->click();
    sync();
    // The new gauge is asked about first, then its coefficient file goes out, and the gauge info
    // is asked for again after it.
    EXPECT_EQ(cardCommands(from), std::vector<int>({MESSAGE_GET_GAUGE_INFO, MESSAGE_GET_GAUGE_ERROR_COUNTS,
                                                    MESSAGE_RESEND_GAUGE_FRAME,
                                                    MESSAGE_SET_GAUGE_COEFFICIENTS, MESSAGE_GET_GAUGE_INFO}));
    const Message *file = unit.last(MESSAGE_SET_GAUGE_COEFFICIENTS);
    ASSERT_NE(file, nullptr);
    EXPECT_STREQ(file->formatString(), "csSB");
    EXPECT_EQ(file->parameterAsInt16(1), 40);
    // Only the start of the file name is fixed here; the rest is left open.
    EXPECT_TRUE(QString::fromLatin1(file->parameterAsString(2)).startsWith(QLatin1String("__HXR__")));
    int length = 0;
    const char *bytes = file->parameterAsBLOB(3, &length);
    const QByteArray contents(bytes, length);
    // The same four lines that the rule tests expect from hxrCoefficientText() for address 40.
    EXPECT_EQ(contents, QByteArray("HXR\n__HXR__40\n40\nHXR K240\n"));
    HXRCoefficients coefficients;
    // The contents are read back with the coefficient reader, which shows that the generated text
    // is a file it accepts. The model comes out as "K240", without the leading "HXR".
    ASSERT_TRUE(coefficients.loadContents(QStringLiteral("__HXR__40"), contents));
    EXPECT_EQ(coefficients.address(), 40);
    EXPECT_EQ(coefficients.model(), QStringLiteral("K240"));
    EXPECT_EQ(order, QList<QString>({"added", "closed"}));
    EXPECT_NE(controller->gaugeForAddress(40), nullptr);
    EXPECT_EQ(QDir::temp().entryList({QStringLiteral("__HXR__*")}), before);
    // The table re-read the controller's list.
    EXPECT_EQ(grid()->rowCount(), 4);
}

TEST_F(GaugeTable, AddGaugeRefusesAddressesOutsideTheRangeOrInUse)
{
    ASSERT_NO_FATAL_FAILURE(build());
    auto *form = table->createAddGaugeForm();
    QSignalSpy closed(form, &wgtAddGauge::closed);
    // 31 and 49 are the nearest addresses outside the range. Text that is no number, or no text at
    // all, gets the same message as a number out of range.
    const struct {
        const char *address;
        const char *title;
    } cases[] = {{"31", "Invalid Address"},  {"49", "Invalid Address"},    {"0", "Invalid Address"},
                 {"-33", "Invalid Address"}, {"forty", "Invalid Address"}, {"", "Invalid Address"},
                 {"33", "Address Used"},     {"35", "Address Used"}};
    for (const auto &c : cases) {
        // A new script for each case, so that the count of boxes starts from none.
        UserPrompt::Script script;
        form->findChild<QLineEdit *>(QStringLiteral("txtAddress"))->setText(QLatin1String(c.address));
        const size_t from = unit.received.size();
        form->findChild<QPushButton *>(QStringLiteral("btnAdd"))->click();
        sync();
        EXPECT_TRUE(cardCommands(from).empty()) << c.address;
        ASSERT_EQ(script.asked(UserPrompt::Kind::Critical).size(), 1) << c.address;
        EXPECT_EQ(script.asked(UserPrompt::Kind::Critical).first().title, QLatin1String(c.title))
            << c.address;
        if (QLatin1String(c.title) == QLatin1String("Invalid Address")) {
            EXPECT_EQ(script.asked(UserPrompt::Kind::Critical).first().text,
                      QStringLiteral("The address must be between 32 and 48!"));
        }
        // What was typed stays in the field, so it can be corrected.
        EXPECT_EQ(form->findChild<QLineEdit *>(QStringLiteral("txtAddress"))->text(),
                  QLatin1String(c.address));
    }
    EXPECT_EQ(closed.count(), 0);
    EXPECT_EQ(QDir::temp().entryList({QStringLiteral("__HXR__*")}), QStringList());

    // The line procedures: No keeps the form, Yes sends and closes without adding.
    QSignalSpy added(form, &wgtAddGauge::addedGauge);
    {
        // This script ends with the block, before the one for the Yes answer is made.
        UserPrompt::Script script;
        script.answer(UserPrompt::Kind::Question, QStringLiteral("Perform HXR Gauge Search?"),
                      int(QMessageBox::No));
        const size_t from = unit.received.size();
        form->findChild<QPushButton *>(QStringLiteral("btnHXRGaugeSearch"))->click();
        sync();
        EXPECT_TRUE(cardCommands(from).empty());
        EXPECT_EQ(closed.count(), 0);
    }
    UserPrompt::Script script;
    script.answer(UserPrompt::Kind::Question, QStringLiteral("Perform HXR Auto Voltage Process?"),
                  int(QMessageBox::Yes));
    const size_t from = unit.received.size();
    form->findChild<QPushButton *>(QStringLiteral("cmbHXRAutoVoltage"))->click();
    sync();
    EXPECT_EQ(cardCommands(from), std::vector<int>({MESSAGE_HXR_AUTO_VOLTAGE}));
    // The form closes after Yes because the procedure has started, but it does not report a gauge
    // as added.
    EXPECT_EQ(closed.count(), 1);
    EXPECT_EQ(added.count(), 0);
}

TEST_F(GaugeTable, AddGaugeWithTheLinkClosedSaysSoAndStaysOpen)
{
    ASSERT_NO_FATAL_FAILURE(build());
    auto *form = table->createAddGaugeForm();
    QSignalSpy closed(form, &wgtAddGauge::closed);
    // A valid address that is not in use, so the closed link is all that stands in the way.
    form->findChild<QLineEdit *>(QStringLiteral("txtAddress"))->setText(QStringLiteral("41"));
    connection->isOpen = false; // closing for real ends the card controllers and their pages
    UserPrompt::Script script;
    form->findChild<QPushButton *>(QStringLiteral("btnAdd"))->click();
    ASSERT_EQ(script.asked(UserPrompt::Kind::Critical).size(), 1);
    EXPECT_EQ(script.asked(UserPrompt::Kind::Critical).first().text, QStringLiteral("Not connected"));
    EXPECT_EQ(closed.count(), 0);
    EXPECT_EQ(form->findChild<QLineEdit *>(QStringLiteral("txtAddress"))->text(), QStringLiteral("41"));
    // The gauge must not be entered in the controller before the link is known to be open;
    // otherwise a gauge the unit never heard of would remain listed.
    EXPECT_EQ(controller->gaugeForAddress(41), nullptr);
}

TEST_F(GaugeTable, AddressChangeChecksRangeSameAndUsedBeforeAsking)
{
    // 104 is the gauge to change and 102 takes up another address of the range 100 to 108.
    ASSERT_NO_FATAL_FAILURE(build("V2.1", {{33, "Alpha", "SN33", 5, "HXR K210"},
                                           {104, "Delta", "SN104", 5, "HXR K240"},
                                           {102, "Echo", "SN102", 5, "HXR K220"}}));
    selectRows({1});
    wgtHXRChangeAddress *form = table->createChangeAddressForm();
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->findChild<QLabel *>(QStringLiteral("lblOldAddress"))->text(),
              QStringLiteral("Old address: 104"));
    QSignalSpy closed(form, &wgtHXRChangeAddress::closed);
    // The ends of the range, 100 and 108, get as far as the question, while 99 and 109 do not. 104
    // is itself an address in use, so the check for the same address has to come before the one
    // for used addresses.
    const struct {
        const char *address;
        const char *title;
    } cases[] = {{"99", "Invalid Address"},      {"109", "Invalid Address"},    {"", "Invalid Address"},
                 {"abc", "Invalid Address"},     {"104", "Same Address"},       {"102", "Address Used"},
                 {"100", "Really Set Address?"}, {"108", "Really Set Address?"}};
    for (const auto &c : cases) {
        UserPrompt::Script script;
        // Refused addresses never reach this answer. For 100 and 108 the No stops the change, so
        // the form stays open for the next case.
        script.answer(UserPrompt::Kind::Question, QString(), int(QMessageBox::No));
        form->findChild<QLineEdit *>(QStringLiteral("txtNewAddress"))->setText(QLatin1String(c.address));
        const size_t from = unit.received.size();
        form->findChild<QPushButton *>(QStringLiteral("btnSetAddress"))->click();
        sync();
        EXPECT_TRUE(cardCommands(from).empty()) << c.address;
        // Counts boxes of every kind, so a refusal followed by the question would fail.
        ASSERT_EQ(script.asked().size(), 1) << c.address;
        EXPECT_EQ(script.asked().first().title, QLatin1String(c.title)) << c.address;
        EXPECT_EQ(form->findChild<QLineEdit *>(QStringLiteral("txtNewAddress"))->text(),
                  QLatin1String(c.address));
    }
    EXPECT_EQ(closed.count(), 0);
    UserPrompt::Script script;
    script.answer(UserPrompt::Kind::Question, QStringLiteral("Really Set Address?"), int(QMessageBox::Yes));
    form->findChild<QLineEdit *>(QStringLiteral("txtNewAddress"))->setText(QStringLiteral("106"));
    const size_t from = unit.received.size();
    form->findChild<QPushButton *>(QStringLiteral("btnSetAddress"))->click();
    sync();
    EXPECT_EQ(script.asked().first().text,
              QStringLiteral("Are you sure you want to change gauge address 104 to 106?"));
    ASSERT_EQ(cardCommands(from), std::vector<int>({MESSAGE_HXR_CHANGE_ADDRESS}));
    const Message *m = unit.last(MESSAGE_HXR_CHANGE_ADDRESS);
    // Slot, old address, new address, in that order.
    EXPECT_STREQ(m->formatString(), "css");
    EXPECT_EQ(m->parameterAsInt8(0), 1);
    EXPECT_EQ(m->parameterAsInt16(1), 104);
    EXPECT_EQ(m->parameterAsInt16(2), 106);
    // Once the request is sent the form closes. During all the refusals above it had not.
    EXPECT_EQ(closed.count(), 1);
}

TEST_F(GaugeTable, AddressFormGrowsToShowItsWholeWarning)
{
    ASSERT_NO_FATAL_FAILURE(build("V2.1", {{104, "Delta", "SN104", 5, "HXR K240"}}));
    // The font belongs to the whole application, so it is put back at the end for the tests that
    // follow.
    const QFont before = QApplication::font();
    // A larger font wraps the warning onto more lines, so a fixed height that suits 9 points could
    // cut it off at 14.
    for (int points : {9, 11, 14}) {
        QFont font = before;
        font.setPointSize(points);
        QApplication::setFont(font);
        QCoreApplication::processEvents(); // the table takes the font
        selectRows({0});
        // The QPointer turns null if the form is deleted, for example together with its dialog.
        QPointer<wgtHXRChangeAddress> form = table->createChangeAddressForm();
        ASSERT_NE(form, nullptr);
        // Hosted as the table hosts it.
        auto *dialog = new WidgetDialog(table, QStringLiteral("Change HXR Address"), form, 300, 150);
        dialog->show();
        QCoreApplication::processEvents();
        auto *warning = form->findChild<QLabel *>(QStringLiteral("label_2"));
        ASSERT_NE(warning, nullptr);
        EXPECT_TRUE(warning->wordWrap());
        // The 300 by 150 given to the dialog is a least size: larger text may make it grow, but it
        // must not come out smaller.
        EXPECT_GE(dialog->width(), 300) << points;
        EXPECT_GE(dialog->height(), 150) << points;
        EXPECT_GE(form->width(), 300) << points;
        EXPECT_GE(form->height(), 150) << points;
        // heightForWidth() is the height the wrapped text needs at the label's present width. If
        // it is more than the label's height, the last lines are cut off.
        EXPECT_LE(warning->heightForWidth(warning->width()), warning->height()) << points;
        EXPECT_TRUE(form->rect().contains(warning->geometry())) << points;
        EXPECT_TRUE(dialog->rect().contains(QRect(form->pos(), form->size()))) << points;
        // Growing the warning must not push a control out of the form or lie over one.
        for (const char *name : {"lblOldAddress", "btnSetAddress", "label", "txtNewAddress", "btnCancel"}) {
            QWidget *control = form->findChild<QWidget *>(QLatin1String(name));
            ASSERT_NE(control, nullptr) << name;
            EXPECT_TRUE(form->rect().contains(control->geometry())) << name << " " << points;
            EXPECT_FALSE(control->geometry().intersects(warning->geometry())) << name << " " << points;
        }
        DesktopTest::saveGrab(dialog, QStringLiteral("hxr_address_form_%1pt").arg(points));
        // Made as small as it lets itself be, the warning still fits.
        dialog->resize(dialog->minimumSize());
        QCoreApplication::processEvents();
        EXPECT_LE(warning->heightForWidth(warning->width()), warning->height()) << points << " smallest";
        EXPECT_TRUE(form->rect().contains(warning->geometry())) << points << " smallest";
        DesktopTest::saveGrab(dialog, QStringLiteral("hxr_address_form_%1pt_smallest").arg(points));
        // Cancel has to reach the dialog through the form, since it is the dialog that must
        // disappear.
        form->findChild<QPushButton *>(QStringLiteral("btnCancel"))->click();
        EXPECT_FALSE(dialog->isVisible()) << points;
        delete dialog;
    }
    QApplication::setFont(before);
}

// ---- The simulated-gauge table ----

namespace
{
// Like GaugeTable, but with the simulator card in slot 2, so a slot number fixed at 1 anywhere in
// the code would show up.
class SimTable : public CardPageTest
{
protected:
    void build()
    {
        version("V2.1");
        cardList({0, qint32(CardType::GaugeSimulator)});
        controller = static_cast<GaugeSimCardController *>(connection->controllerForSlot(2));
        ASSERT_NE(controller, nullptr);
        page.reset(dynamic_cast<wgtGaugeSimCard *>(controller->createPanel(nullptr)));
        ASSERT_NE(page, nullptr);
        table = page->findChild<wgtConfigureGaugeSims *>();
        ASSERT_NE(table, nullptr);
        unit.send(MESSAGE_GET_GAUGE_LIST_FOR_CARD, "cA", 2, std::vector<qint32>{33, 34});
        // The description holds type, pressure and temperature. The second gauge's "short" has
        // fewer than three parts and brings out the defaults.
        unit.send(MESSAGE_GET_GAUGE_INFO, "cscSSSiiiiiciS", 2, 33, 1, "sim33", "tolvar43:14.5:30", "", 0, 0,
                  3, 3, 1800, 1, 0, "");
        unit.send(MESSAGE_GET_GAUGE_INFO, "cscSSSiiiiiciS", 2, 34, 0, "sim34", "short", "", 0, 0, 3, 3, 1800,
                  1, 1, "");
        sync();
    }
    QTableWidget *grid() const { return table->table(); }
    QString cell(int row, int column) const { return grid()->item(row, column)->text(); }
    bool isRed() const
    {
        return table->findChild<QPushButton *>(QStringLiteral("btnSaveSettings"))->styleSheet() ==
               QLatin1String("background: red");
    }

    GaugeSimCardController *controller = nullptr;
    // The fixture owns this page, whereas the driver page is deleted by its controller. As a
    // member of the derived class it is destroyed before the members of the base.
    std::unique_ptr<wgtGaugeSimCard> page;
    wgtConfigureGaugeSims *table = nullptr;
};
} // namespace

TEST_F(SimTable, DescriptionsShowAsTypePressureAndTemperature)
{
    ASSERT_NO_FATAL_FAILURE(build());
    ASSERT_EQ(grid()->rowCount(), 2);
    // Pressure and temperature show three decimals, so the 14.5 and 30 of the description appear
    // as 14.500 and 30.000.
    EXPECT_EQ(QStringList({cell(0, 0), cell(0, 1), cell(0, 2), cell(0, 3), cell(0, 4), cell(0, 5)}),
              QStringList({"Yes", "sim33", "tolvar43", "33", "14.500", "30.000"}));
    // "short" cannot be split into three parts, so the row shows tolvar43, 14 and 25.
    EXPECT_EQ(QStringList({cell(1, 2), cell(1, 4), cell(1, 5)}),
              QStringList({"tolvar43", "14.000", "25.000"}));
    // Neither the added decimals nor the defaults count as an edit, so a table just filled is not
    // red.
    table->onTimeout();
    EXPECT_FALSE(isRed());
    page->findChild<QPushButton *>(QStringLiteral("btnConfigureGauges"))->click();
    page->resize(800, 360);
    page->show();
    DesktopTest::saveGrab(page.get(), QStringLiteral("simulated_gauge_table"));
    page->hide();
}

TEST_F(SimTable, SaveWritesTheDescriptionWithThreeDecimals)
{
    ASSERT_NO_FATAL_FAILURE(build());
    // The three edits test what saving does to a text: the spaces around the type go, 1234.5001 is
    // cut to three decimals, and "8e1" is read as 80.
    grid()->item(0, 2)->setText(QStringLiteral("  paros  "));
    grid()->item(0, 4)->setText(QStringLiteral("1234.5001"));
    grid()->item(0, 5)->setText(QStringLiteral("8e1"));
    table->onTimeout();
    EXPECT_TRUE(isRed());
    const size_t from = unit.received.size();
    table->on_btnSaveSettings_clicked();
    sync();
    // The three edited cells belong to one gauge and travel in its single description, so there is
    // one SET.
    EXPECT_EQ(cardCommands(from),
              std::vector<int>({MESSAGE_SET_GAUGE_INFO, MESSAGE_GET_GAUGE_INFO, MESSAGE_SAVE_CONFIGURATION}));
    const Message *settings = unit.last(MESSAGE_SET_GAUGE_INFO);
    EXPECT_EQ(settings->parameterAsInt16(1), 33);
    EXPECT_STREQ(settings->parameterAsString(4), "paros:1234.500:80.000");
    // 1234.5001 was saved as 1234.500: the row differs until the unit's answer rewrites it.
    table->onTimeout();
    EXPECT_TRUE(isRed());
    // The unit's answer repeats the saved description. The cells are rewritten from it, so "
    // paros  " becomes "paros" and cell and record agree again.
    unit.send(MESSAGE_GET_GAUGE_INFO, "cscSSSiiiiiciS", 2, 33, 1, "sim33", "paros:1234.500:80.000", "", 0, 0,
              3, 3, 1800, 1, 0, "");
    sync();
    EXPECT_EQ(cell(0, 2), QStringLiteral("paros"));
    table->onTimeout();
    EXPECT_FALSE(isRed());
}

TEST_F(SimTable, ImportNamesOnlyTheFilesThatFailed)
{
    ASSERT_NO_FATAL_FAILURE(build());
    const QString good = dir.filePath(QStringLiteral("good.COE"));
    const QString bad = dir.filePath(QStringLiteral("bad.COE"));
    const QString worse = dir.filePath(QStringLiteral("worse.COE"));
    // Only good and bad are written. worse is never created, so the cases cover a file that cannot
    // be understood and one that cannot be opened.
    for (const auto &[path, text] : {std::pair{good, QByteArray("HXR\nSIM1\n5\nHXR K230\n")},
                                     std::pair{bad, QByteArray("\x01\x02 not a coefficient file")}}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    // The message says "file" for one failure and "files" for two, with a path on each line. In
    // the first case good must not be named.
    const struct {
        QStringList files;
        QString text; // empty: no message
    } cases[] = {
        {{good, bad}, QStringLiteral("Failed to import the COE file:\n\n") + bad},
        {{bad, worse},
         QStringLiteral("Failed to import the COE files:\n\n") + bad + QLatin1Char('\n') + worse},
        {{good}, QString()},
    };
    // good is imported in the first and the last case, yet the table ends with 2 + 1 = 3 rows, so
    // importing it again adds no second row.
    for (const auto &c : cases) {
        UserPrompt::Script script;
        // Answers the file selection with this case's paths, in the order in which the message has
        // to list them.
        script.answer(UserPrompt::Kind::OpenFiles, QStringLiteral("Select COE File"), c.files);
        table->on_btnAddGauge_clicked();
        const auto failed = script.asked(UserPrompt::Kind::Critical);
        if (c.text.isEmpty()) {
            EXPECT_TRUE(failed.isEmpty());
            continue;
        }
        ASSERT_EQ(failed.size(), 1);
        EXPECT_EQ(failed.first().title, QStringLiteral("Failed"));
        EXPECT_EQ(failed.first().text, c.text);
    }
    // The good file's simulated gauge (address -1) is in the table.
    EXPECT_EQ(grid()->rowCount(), 3);
}
