// The live gauge list and the Gauges page offscreen: row texts and colours, counters, frame
// data item columns, reordering and selection; the page's one box per gauge-bearing card; the
// units followed after a change; a grab() of the coloured rows.
#include "DesktopTestEnvironment.h"
#include "FakeUnit.h"
#include "GrabArtifact.h"

#include "CardPanelFactory.h"
#include "DeskHooks.h"
#include "GaugeControllers.h"
#include "GaugeListRows.h"
#include "MODBUSMasterCardController.h"
#include "MainWindow.h"
#include "SCADAConnection.h"
#include "UnitCommands.h"
#include "UnitsCatalogue.h"
#include "wgtGaugeList.h"
#include "wgtGaugeListOverview.h"
#include "wgtSCADAConnection.h"

#include <QtTest/QSignalSpy>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QTableWidget>

#include <gtest/gtest.h>

#include <functional>

namespace
{
QString cell(const wgtGaugeList &list, int row, int column)
{
    const QTableWidgetItem *item = list.table()->item(row, column);
    return item ? item->text() : QStringLiteral("<none>");
}

QString header(const wgtGaugeList &list, int column)
{
    const QTableWidgetItem *item = list.table()->horizontalHeaderItem(column);
    return item ? item->text() : QStringLiteral("<none>");
}

// Unlike cell(), this dereferences the item directly, so the cell must already have been filled,
// for example by info() or pressure(); foreground() has the same precondition.
QColor background(const wgtGaugeList &list, int row, int column)
{
    return list.table()->item(row, column)->background().color();
}

QColor foreground(const wgtGaugeList &list, int row, int column)
{
    return list.table()->item(row, column)->foreground().color();
}

// The catalogue's current units for the test and back to the built-in choice afterwards.
class Units
{
public:
    // The conversions must exist before findUnitsClass() can look one up by name. The choice is
    // held outside this object and shared by the whole process, which is why the destructor has to
    // put it back. Tests declare Units ahead of their widgets, so the choice outlives them.
    Units(const char *pressure, const char *temperature)
    {
        createDefaultUnitsConversions();
        findUnitsClass(QStringLiteral("Pressure")).setCurrentConversion(QLatin1String(pressure));
        findUnitsClass(QStringLiteral("Temperature")).setCurrentConversion(QLatin1String(temperature));
    }
    // Resets to fixed values, psi and degF, not to whatever was current at construction. Nesting
    // two Units objects would therefore not bring back the outer one's choice.
    ~Units()
    {
        findUnitsClass(QStringLiteral("Pressure")).setCurrentConversion(QStringLiteral("Pressure.PSI"));
        findUnitsClass(QStringLiteral("Temperature"))
            .setCurrentConversion(QStringLiteral("Temperature.degF"));
    }
};

// Builds the byte stream that gaugeFrameDataItems() takes. The items are floats without a units
// class, and the listed flag decides whether the gauge list may show them; passing false makes
// items that must not get a column.
QByteArray frameItems(const QList<QPair<QString, float>> &items, bool listed = true)
{
    GenericGaugeFrame frame;
    // One pass declares the items and a second sets their values by name, so every name is known
    // before any value arrives.
    for (const auto &item : items)
        frame.addDataItem(GaugeFrameDataItem(item.first, Mnemonic::Float, QString(),
                                             GaugeFrameDataItem::SourceDecoder, QString(), listed));
    for (const auto &item : items)
        frame.setDataItem(item.first, item.second);
    return frame.serializeDataItems();
}
} // namespace

TEST(GaugeListRows, AddressesDetailsAndRowStatesFollowTheirTables)
{
    // In MODBUS mode the low byte is the slave and the high byte a zero-based position shown plus
    // one: 0x0105 has low byte 5 and high byte 1, giving "5-2", and 7 has high byte 0, giving
    // "7-1". Without the mode the same 0x0105 is plain decimal 261.
    const struct {
        int address;
        bool modbus;
        const char *text;
    } addresses[] = {{33, false, "33"},
                     {0x0105, true, "5-2"},
                     {0x0105, false, "261"},
                     {7, true, "7-1"},
                     {0xFFFF, true, "255-256"}};
    for (const auto &c : addresses)
        EXPECT_EQ(GaugeListRows::addressText(c.address, c.modbus), QLatin1String(c.text)) << c.address;

    // Each known code prints its label, its count and a trailing space, in ascending code order
    // even where the entries are written in descending order here. Codes without a label, such as
    // 200 and -1, are left out, so a map holding only those gives an empty text.
    const struct {
        QMap<int, int> counts;
        const char *text;
    } details[] = {
        {{}, ""},
        {{{100, 2}, {0, 1}}, "Good packets: 1 Timeouts: 2 "},
        {{{200, 5}}, ""},
        {{{600, 1}, {500, 2}, {400, 3}, {300, 4}, {-1, 9}},
         "Frame errors: 4 Bad CRCs: 3 Quality errors: 2 Corrected temps: 1 "},
    };
    for (const auto &c : details)
        EXPECT_EQ(GaugeListRows::detailsText(c.counts), QLatin1String(c.text));

    // The first three cases keep corrected true to show that it yields to both selection and
    // timeout. Selection and timeout together make a state of their own instead of one hiding the
    // other.
    const struct {
        bool selected, timedOut, corrected;
        GaugeRowState state;
    } states[] = {
        {true, true, true, GaugeRowState::SelectedTimedOut}, {true, false, true, GaugeRowState::Selected},
        {false, true, true, GaugeRowState::TimedOut},        {false, false, true, GaugeRowState::Corrected},
        {false, false, false, GaugeRowState::Plain},
    };
    for (const auto &c : states) {
        GaugeListRow row;
        row.selected = c.selected;
        row.timedOut = c.timedOut;
        row.corrected = c.corrected;
        EXPECT_EQ(GaugeListRows::state(row), c.state) << c.selected << c.timedOut << c.corrected;
    }

    GaugeListRow row;
    // The array is flat, code then count, and the last argument counts pairs rather than ints:
    // these four ints are 2 pairs, code 0 with count 12 and code 100 with count 3.
    const int pairs[] = {0, 12, 100, 3};
    GaugeListRows::setErrorCounts(row, pairs, 2);
    EXPECT_EQ(row.errorCounts, (QMap<int, int>{{0, 12}, {100, 3}}));
    // A negative pair count reads nothing from the array but still clears the earlier counts,
    // because each call replaces the map and does not merge into it.
    GaugeListRows::setErrorCounts(row, pairs, -4);
    EXPECT_TRUE(row.errorCounts.isEmpty());
}

TEST(GaugeList, RowsShowNamesValuesAndCountersOnlyForKnownAddresses)
{
    Units units("Pressure.PSI", "Temperature.degC");
    wgtGaugeList list(nullptr);
    EXPECT_EQ(header(list, 0), QStringLiteral("Gauge"));
    EXPECT_EQ(header(list, 1), QStringLiteral("Pressure (psi)"));
    EXPECT_EQ(header(list, 2), QStringLiteral("Temp (degC)"));
    EXPECT_EQ(header(list, 3), QStringLiteral("Details"));

    // address() only makes the row; its cells stay without items until info() or a reading fills
    // them.
    list.address(33);
    ASSERT_EQ(list.table()->rowCount(), 1);
    EXPECT_EQ(list.table()->item(0, 0), nullptr);
    list.info(QStringLiteral("Gauge1"), 33);
    EXPECT_EQ(cell(list, 0, 0), QStringLiteral("Gauge1 (33)"));
    // A gauge that has sent no reading shows "NULL" rather than zero, so a missing value can't be
    // mistaken for a measured one.
    EXPECT_EQ(cell(list, 0, 1), QStringLiteral("NULL"));
    EXPECT_EQ(cell(list, 0, 2), QStringLiteral("NULL"));
    EXPECT_EQ(cell(list, 0, 3), QString());
    EXPECT_EQ(list.nameForAddress(33), QStringLiteral("Gauge1"));
    EXPECT_EQ(list.nameForAddress(34), QString());

    // Unknown addresses change nothing and add no row.
    list.pressure(34, 100.0f);
    list.temperature(34, 20.0f, false);
    list.info(QStringLiteral("Ghost"), 34);
    list.gaugeTimeout(34);
    list.errorMessage(34, 100, "timeout");
    EXPECT_EQ(list.table()->rowCount(), 1);

    // Readings arrive in psi and degC whatever units are displayed. With those same units chosen
    // the numbers pass through unchanged, and only the formatting shows: two decimals for
    // pressure, one for temperature.
    list.pressure(33, 2500.0f);
    list.temperature(33, 85.0f, false);
    EXPECT_EQ(cell(list, 0, 1), QStringLiteral("2500.00"));
    EXPECT_EQ(cell(list, 0, 2), QStringLiteral("85.0"));
    EXPECT_EQ(background(list, 0, 1), QColor(Qt::black));
    EXPECT_EQ(foreground(list, 0, 1), QColor(Qt::green));
    EXPECT_EQ(list.table()->item(0, 1)->font().pointSize(), 16);
    EXPECT_FALSE(list.table()->item(0, 1)->flags() & Qt::ItemIsEditable);
    // This value is shown as "NULL", just like a reading that never came, and it replaces the
    // 2500.00 already in the cell.
    list.pressure(33, -999.0f);
    EXPECT_EQ(cell(list, 0, 1), QStringLiteral("NULL"));

    // Each errorMessage() adds one to the count for its code and redraws at once: two calls with
    // 100 and one with 0 give 2 timeouts and 1 good packet. The message text isn't displayed, and
    // code 200 has no label, so it leaves the cell alone.
    list.errorMessage(33, 100, "t");
    list.errorMessage(33, 100, "t");
    list.errorMessage(33, 0, "ok");
    list.errorMessage(33, 200, "unshown");
    EXPECT_EQ(cell(list, 0, 3), QStringLiteral("Good packets: 1 Timeouts: 2 "));

    // Counters from the unit show at the next redraw only.
    int counts[] = {0, 40, 400, 2};
    list.gaugeErrorCounts(33, counts, 2);
    EXPECT_EQ(cell(list, 0, 3), QStringLiteral("Good packets: 1 Timeouts: 2 "));
    // The redraw shows that the unit's counters replaced the local ones: good packets go from 1 to
    // 40, and the 2 timeouts vanish because code 100 was not in the array.
    list.updateRowForAddress(33);
    EXPECT_EQ(cell(list, 0, 3), QStringLiteral("Good packets: 40 Bad CRCs: 2 "));

    list.removeGauge(33);
    EXPECT_EQ(list.table()->rowCount(), 0);
    EXPECT_EQ(list.nameForAddress(33), QString());
}

TEST(GaugeList, RowColoursFollowTimeoutCorrectionAndSelection)
{
    wgtGaugeList list(nullptr);
    for (int address : {33, 34}) {
        list.address(address);
        list.info(QStringLiteral("G%1").arg(address), address);
    }
    // The steps run in order on one list and each starts from the state the previous one left, so
    // moving or removing a step changes what the later ones should expect.
    const struct {
        const char *step;
        std::function<void()> act;
        // A default-constructed QColor is invalid and stands for the plain look: no brush on the
        // name cell, green on black in the value cells.
        QColor background, text; // of row 0's name cell
    } steps[] = {
        {"timeout", [&] { list.gaugeTimeout(33); }, Qt::red, Qt::white},
        {"pressure clears", [&] { list.pressure(33, 10.0f); }, QColor(), QColor()},
        {"corrected", [&] { list.temperature(33, 20.0f, true); }, Qt::blue, Qt::white},
        {"not corrected", [&] { list.temperature(33, 20.0f, false); }, QColor(), QColor()},
        {"selected", [&] { list.selectGauge(33); }, Qt::yellow, Qt::black},
        {"selected times out", [&] { list.gaugeTimeout(33); }, QColor(255, 200, 0), Qt::black},
        {"unknown selection keeps it", [&] { list.selectGauge(99); }, QColor(255, 200, 0), Qt::black},
        {"other selected", [&] { list.selectGauge(34); }, Qt::red, Qt::white},
        {"temperature clears", [&] { list.temperature(33, 21.0f, false); }, QColor(), QColor()},
    };
    for (const auto &step : steps) {
        // Any reading, pressure or temperature, ends a timeout. Selecting another gauge doesn't,
        // so row 33 falls back from the combined orange to red when 34 is selected.
        step.act();
        const QTableWidgetItem *name = list.table()->item(0, 0);
        if (step.background.isValid()) {
            EXPECT_EQ(name->background().color(), step.background) << step.step;
            EXPECT_EQ(name->foreground().color(), step.text) << step.step;
        } else {
            // The brush style is checked rather than its colour because an unset QBrush also
            // reports black, which would look the same as a cell painted black.
            EXPECT_EQ(name->background().style(), Qt::NoBrush) << step.step;
            EXPECT_EQ(background(list, 0, 1), QColor(Qt::black)) << step.step;
            EXPECT_EQ(foreground(list, 0, 1), QColor(Qt::green)) << step.step;
        }
    }
    EXPECT_EQ(background(list, 1, 0), QColor(Qt::yellow));
}

TEST(GaugeList, FrameDataItemsGetAColumnBeforeDetailsSharedByName)
{
    wgtGaugeList list(nullptr);
    // The list compares this slot with the one sent along with the frame items. It must be set
    // before they arrive, and the items for slot 3 below are dropped because of it.
    list.slot = 2;
    for (int address : {33, 34}) {
        list.address(address);
        list.info(QStringLiteral("G%1").arg(address), address);
    }
    list.gaugeFrameDataItems(3, 33, frameItems({{QStringLiteral("Vib"), 1.5f}}));
    EXPECT_EQ(list.table()->columnCount(), 4);

    // The new column goes in at index 3 and pushes Details to 4, so code that writes Details can't
    // rely on a fixed column number.
    list.gaugeFrameDataItems(2, 33, frameItems({{QStringLiteral("Vib"), 1.5f}}));
    ASSERT_EQ(list.table()->columnCount(), 5);
    EXPECT_EQ(header(list, 3), QStringLiteral("Vib"));
    EXPECT_EQ(header(list, 4), QStringLiteral("Details"));
    const QString first = cell(list, 0, 3);
    EXPECT_FALSE(first.isEmpty());

    // Vib already has column 3 and is reused for the second gauge, while Flow is new and goes in
    // at 4, moving Details to 5. Gauge 33 never sent Flow, so its cell there has no item at all.
    list.gaugeFrameDataItems(2, 34,
                             frameItems({{QStringLiteral("Vib"), 2.5f}, {QStringLiteral("Flow"), 7.0f}}));
    ASSERT_EQ(list.table()->columnCount(), 6);
    EXPECT_EQ(header(list, 4), QStringLiteral("Flow"));
    EXPECT_EQ(header(list, 5), QStringLiteral("Details"));
    EXPECT_NE(cell(list, 1, 3), first);
    EXPECT_EQ(cell(list, 0, 4), QStringLiteral("<none>"));

    // Items not meant for the list, a damaged stream and an unknown gauge add nothing.
    list.gaugeFrameDataItems(2, 33, frameItems({{QStringLiteral("Hidden"), 1.0f}}, false));
    // The explicit length of 9 keeps the bytes after the embedded zero; without it QByteArray
    // would stop there and hold a single byte.
    list.gaugeFrameDataItems(2, 33, QByteArray("\x7f\x00garbage", 9));
    // Address 35 was never added, so its items make neither a column nor a row.
    list.gaugeFrameDataItems(2, 35, frameItems({{QStringLiteral("Other"), 1.0f}}));
    EXPECT_EQ(list.table()->columnCount(), 6);
    EXPECT_EQ(list.table()->rowCount(), 2);
    // Counters still land in the moved Details column.
    list.errorMessage(33, 0, "");
    EXPECT_EQ(cell(list, 0, 5), QStringLiteral("Good packets: 1 "));
}

TEST(GaugeList, AVibrationGaugesItemsShowInTheirUnitsWithTheUnitsInTheHeader)
{
    Units units("Pressure.PSI", "Temperature.degC");
    wgtGaugeList list(nullptr);
    list.slot = 2;
    list.address(35);
    list.info(QStringLiteral("VIB35"), 35);
    list.pressure(35, 1500.0f);
    list.temperature(35, 80.5f, false);
    // As the HXR decoder makes them: float items of the units class "Vibration", and one plain item.
    GenericGaugeFrame frame;
    for (const char *name : {"VX", "VY"})
        frame.addDataItem(GaugeFrameDataItem(QLatin1String(name), Mnemonic::Float,
                                             QStringLiteral("Vibration"), GaugeFrameDataItem::SourceDecoder,
                                             QString(), true));
    // The item without a units class is the contrast case: its header is the bare name and its
    // value prints as "2", while the Vibration items get "(g)" in the header and three decimals,
    // so -0.5 becomes "-0.500".
    frame.addDataItem(GaugeFrameDataItem(QStringLiteral("Node"), Mnemonic::Float, QString(),
                                         GaugeFrameDataItem::SourceDecoder, QString(), true));
    frame.setDataItem(QStringLiteral("VX"), 1.234f);
    frame.setDataItem(QStringLiteral("VY"), -0.5f);
    frame.setDataItem(QStringLiteral("Node"), 2.0f);
    list.gaugeFrameDataItems(2, 35, frame.serializeDataItems());

    // The four standard columns plus three items make seven, with Details last at index 6.
    ASSERT_EQ(list.table()->columnCount(), 7);
    EXPECT_EQ(header(list, 3), QStringLiteral("VX (g)"));
    EXPECT_EQ(header(list, 4), QStringLiteral("VY (g)"));
    EXPECT_EQ(header(list, 5), QStringLiteral("Node"));
    EXPECT_EQ(cell(list, 0, 3), QStringLiteral("1.234"));
    EXPECT_EQ(cell(list, 0, 4), QStringLiteral("-0.500"));
    EXPECT_EQ(cell(list, 0, 5), QStringLiteral("2"));

    // The list is sized and shown before anything is measured, so that the column widths read
    // below come from a real layout.
    list.resize(900, 120);
    list.show();
    DesktopTest::saveGrab(&list, QStringLiteral("gauge-list-vibration"));
    // The whole value fits its cell: no elided text.
    const QFontMetrics metrics(list.table()->item(0, 3)->font());
    EXPECT_LE(metrics.horizontalAdvance(cell(list, 0, 3)),
              list.table()->visualItemRect(list.table()->item(0, 3)).width());
}

TEST(GaugeList, ReorderMovesOneRecordAndRefusesIndexesOutsideTheRows)
{
    // Collects the debug output. It has to exist before the first reorder(), because the messages
    // are the only sign of why an index was refused.
    DebugLines debug;
    wgtGaugeList list(nullptr);
    for (int address : {33, 34, 35}) {
        list.address(address);
        list.info(QStringLiteral("G%1").arg(address), address);
    }
    // The moved row is taken out and put in at the target, so the rows above its old place shift
    // down by one: 33, 34, 35 becomes 35, 33, 34.
    list.reorder(35, 0);
    EXPECT_TRUE(debug.contains(QStringLiteral("reorder address 35 to index 0 (currently row 2)")));
    EXPECT_EQ(cell(list, 0, 0), QStringLiteral("G35 (35)"));
    EXPECT_EQ(cell(list, 1, 0), QStringLiteral("G33 (33)"));
    EXPECT_EQ(cell(list, 2, 0), QStringLiteral("G34 (34)"));
    EXPECT_EQ(list.nameForAddress(35), QStringLiteral("G35"));
    list.pressure(33, 5.0f); // the record moved with its row
    EXPECT_EQ(cell(list, 1, 1).toDouble(), 5.0);

    // With three rows the valid indexes are 0 to 2. The cases are the first index past the end,
    // one far past it and a negative one; each must log the refusal and leave gauge 34 in row 2.
    for (int index : {3, 9, -1}) {
        // Cleared on every pass, otherwise the message from an earlier index would satisfy the
        // check for this one.
        debug.lines.clear();
        list.reorder(34, index);
        EXPECT_TRUE(debug.contains(QStringLiteral("index out of range (multi-delete must have occurred)")))
            << index;
        EXPECT_EQ(cell(list, 2, 0), QStringLiteral("G34 (34)")) << index;
    }
    debug.lines.clear();
    // Index 2 is the last valid one and also the gauge's present row, so a move that changes
    // nothing still counts as in range.
    list.reorder(34, 2);
    EXPECT_FALSE(debug.contains(QStringLiteral("out of range")));
    // A reorder for an unknown gauge makes its row.
    list.reorder(40, 0);
    EXPECT_EQ(list.table()->rowCount(), 4);
    // The new row goes to the requested index 0. No info() has named the gauge, so the text starts
    // with the space that normally separates name and address.
    EXPECT_EQ(cell(list, 0, 0), QStringLiteral(" (40)"));
}

TEST(GaugeList, MODBUSMasterModeShowsSlaveAndPosition)
{
    wgtGaugeList list(nullptr);
    // The mode is set before info() writes the name cell, so the address is formatted as slave and
    // position from the start.
    list.setMODBUSMasterMode();
    list.address(0x0105);
    list.info(QStringLiteral("Pump"), 0x0105);
    EXPECT_EQ(cell(list, 0, 0), QStringLiteral("Pump (5-2)"));
}

TEST(GaugeList, ValuesAndHeadersFollowAUnitsChange)
{
    Units units("Pressure.PSI", "Temperature.degC");
    // The test connects nothing to this window itself, yet the list reacts to its signal. The
    // window is therefore built first, so it already exists when the list is made.
    MainWindow main{StartOptions{}};
    wgtGaugeList list(nullptr);
    list.address(33);
    list.pressure(33, 1000.0f);
    list.temperature(33, 60.0f, false);
    EXPECT_EQ(cell(list, 0, 1), QStringLiteral("1000.00"));

    findUnitsClass(QStringLiteral("Pressure")).setCurrentConversion(QStringLiteral("Pressure.kPa"));
    findUnitsClass(QStringLiteral("Temperature")).setCurrentConversion(QStringLiteral("Temperature.degF"));
    // As the units window announces a choice (without writing the choice to the settings).
    emit main.unitsConversionChanged(QStringLiteral("Pressure.kPa"));
    // The signal names only the pressure choice, but the temperature header and values are
    // refreshed too.
    EXPECT_EQ(header(list, 1), QStringLiteral("Pressure (kPa)"));
    EXPECT_EQ(header(list, 2), QStringLiteral("Temp (degF)"));
    // 1000 psi times 6.894757 is 6894.76 kPa, and 60 degC times 9/5 plus 32 is 140.0 degF.
    EXPECT_EQ(cell(list, 0, 1), QStringLiteral("6894.76"));
    EXPECT_EQ(cell(list, 0, 2), QStringLiteral("140.0"));
}

namespace
{
// A gauge-driver controller whose signals the test raises itself.
class Cards : public ::testing::Test
{
protected:
    Cards() : connection(DesktopTest::freshFolder(QStringLiteral("gauge-overview"))) {}
    GaugeDriverCardController *gaugeDriver(int slot, int type = int(CardType::GaugeDriver))
    {
        auto *c = new GaugeDriverCardController(&connection, type, slot, &connection);
        c->setName(QStringLiteral("Line %1").arg(slot));
        return c;
    }
    // As a fixture member it outlives the overviews declared in the test bodies, so their pointer
    // to it stays valid until they are gone.
    SCADAConnection connection;
};
} // namespace

TEST_F(Cards, TheOverviewHasOneBoxPerGaugeBearingCardInAnnouncedOrder)
{
    Units units("Pressure.PSI", "Temperature.degC");
    wgtGaugeListOverview overview(&connection, nullptr);
    GaugeDriverCardController *line = gaugeDriver(2);
    auto *modbus = new MODBUSMasterCardController(&connection, 4, &connection);
    modbus->setName(QStringLiteral("MODBUS Master"));
    auto *relays = new PlaceholderCardController(&connection, 5, int(CardType::VKDRelay), &connection);
    relays->setName(QStringLiteral("Relays"));
    GaugeDriverCardController *vkdLine = gaugeDriver(7, int(CardType::GaugeDriverVKD));

    // Five announcements must give three boxes: the relay card bears no gauges, and the second
    // announcement of line must not add another box.
    for (CardController *c : std::initializer_list<CardController *>{line, modbus, relays, line, vkdLine})
        emit connection.cardAdded(c);
    // Only direct children are searched, so group boxes nested deeper would not be counted. Qt
    // returns children in the order they were added, which lets the indexes below check the
    // announced order.
    const QList<QGroupBox *> boxes =
        overview.findChildren<QGroupBox *>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_EQ(boxes.size(), 3);
    EXPECT_EQ(boxes[0]->title(), QStringLiteral("Line 2"));
    EXPECT_EQ(boxes[1]->title(), QStringLiteral("MODBUS Master"));
    EXPECT_EQ(boxes[2]->title(), QStringLiteral("Line 7"));
    EXPECT_EQ(overview.listFor(relays), nullptr);

    // The controller's signals reach its own list only.
    wgtGaugeList *lineList = overview.listFor(line);
    ASSERT_NE(lineList, nullptr);
    EXPECT_EQ(lineList->slot, 2);
    emit line->eventAddGauge(33);
    emit line->eventInfo(QStringLiteral("HXR33"), 33);
    emit line->eventPressure(33, 2500.0f);
    emit line->eventGaugeTimeout(33);
    EXPECT_EQ(cell(*lineList, 0, 0), QStringLiteral("HXR33 (33)"));
    EXPECT_EQ(cell(*lineList, 0, 1), QStringLiteral("2500.00"));
    EXPECT_EQ(background(*lineList, 0, 0), QColor(Qt::red));
    EXPECT_EQ(overview.listFor(vkdLine)->table()->rowCount(), 0);
    // Frame items come from the connection with a slot number, not from the card, so every list
    // has to filter them itself. The list for slot 2 gains a column, and the one for slot 7 keeps
    // its four.
    emit connection.gaugeFrameDataItems(2, 33, frameItems({{QStringLiteral("Vib"), 1.0f}}));
    EXPECT_EQ(lineList->table()->columnCount(), 5);
    EXPECT_EQ(overview.listFor(vkdLine)->table()->columnCount(), 4);

    // The MODBUS master's list shows slave addresses.
    wgtGaugeList *modbusList = overview.listFor(modbus);
    modbusList->address(0x0105);
    modbusList->info(QStringLiteral("Pump"), 0x0105);
    EXPECT_EQ(cell(*modbusList, 0, 0), QStringLiteral("Pump (5-2)"));

    // The spy must be in place before connectionClosed is raised, as it records only what is
    // emitted after its construction.
    QSignalSpy closed(&overview, &wgtGaugeListOverview::closed);
    emit connection.connectionClosed();
    EXPECT_EQ(closed.count(), 1);
}

// Every card kind the page shows feeds its list through the gauge signals of the shared base,
// each signal to its own slot; the simulator gets no box.
TEST_F(Cards, EachShownCardKindFeedsItsListThroughTheSharedGaugeSignals)
{
    Units units("Pressure.PSI", "Temperature.degC");
    // The entries hold functions rather than finished cards, so each card is created inside the
    // loop with its own slot. Different controller classes are returned through the shared base
    // pointer, which is the type the signals below are raised on.
    const struct {
        const char *kind;
        std::function<GenericGaugeCardController *(int slot)> make;
        QString firstName;
    } kinds[] = {
        {"gauge driver", [&](int slot) { return gaugeDriver(slot); }, QStringLiteral("HXR (33)")},
        {"TEC line", [&](int slot) { return gaugeDriver(slot, int(CardType::GaugeDriverVKD)); },
         QStringLiteral("HXR (33)")},
        {"MODBUS master",
         [&](int slot) { return new MODBUSMasterCardController(&connection, slot, &connection); },
         QStringLiteral("HXR (33-1)")},
    };
    wgtGaugeListOverview overview(&connection, nullptr);
    auto *sim = new GaugeSimCardController(&connection, 1, &connection);
    emit connection.cardAdded(sim);
    EXPECT_EQ(overview.listFor(sim), nullptr);
    // Slot 1 is taken by the simulator, so the three kinds get slots 2, 3 and 4.
    int slot = 2;
    for (const auto &kind : kinds) {
        SCOPED_TRACE(kind.kind);
        GenericGaugeCardController *card = kind.make(slot++);
        emit connection.cardAdded(card);
        wgtGaugeList *list = overview.listFor(card);
        ASSERT_NE(list, nullptr);
        // Two gauges are needed so that the later reorder has a row to move past and the removal
        // leaves one behind.
        emit card->eventAddGauge(33);
        emit card->eventAddGauge(34);
        ASSERT_EQ(list->table()->rowCount(), 2);
        emit card->eventInfo(QStringLiteral("HXR"), 33);
        EXPECT_EQ(cell(*list, 0, 0), kind.firstName);
        emit card->eventPressure(33, 1500.0f);
        // The flags build up on one row: the corrected temperature turns it blue, the timeout
        // overrides that with red, and selection turns the timed-out row orange.
        emit card->eventTemperature(33, 21.5f, true);
        EXPECT_EQ(cell(*list, 0, 1), QStringLiteral("1500.00"));
        EXPECT_EQ(cell(*list, 0, 2), QStringLiteral("21.5"));
        EXPECT_EQ(background(*list, 0, 0), QColor(Qt::blue));
        emit card->eventGaugeTimeout(33);
        EXPECT_EQ(background(*list, 0, 0), QColor(Qt::red));
        emit card->eventSelectGauge(33);
        EXPECT_EQ(background(*list, 0, 0), QColor(255, 200, 0));
        int counts[] = {0, 12, 100, 3};
        // This call only stores the counters; the signal after it redraws the row.
        emit card->eventGaugeErrorCounts(33, counts, 2);
        emit card->eventUpdateRowForAddress(33);
        EXPECT_EQ(cell(*list, 0, 3), QStringLiteral("Good packets: 12 Timeouts: 3 "));
        // A single message adds to the counts the unit sent, so code 400 starts at 1 while the 12
        // and 3 remain.
        emit card->eventErrorMessage(33, 400, "bad CRC");
        EXPECT_EQ(cell(*list, 0, 3), QStringLiteral("Good packets: 12 Timeouts: 3 Bad CRCs: 1 "));
        emit card->eventReorder(34, 0);
        // The prefix stops before the closing bracket so that it fits both "HXR (33)" and the
        // MODBUS form "HXR (33-1)".
        EXPECT_TRUE(cell(*list, 1, 0).startsWith(QStringLiteral("HXR (33")))
            << cell(*list, 1, 0).toStdString();
        emit card->eventRemoveGauge(33);
        ASSERT_EQ(list->table()->rowCount(), 1);
        EXPECT_FALSE(cell(*list, 0, 0).startsWith(QStringLiteral("HXR (33")));
    }
}

TEST_F(Cards, TheUnitWindowOpensOnTheGaugesPage)
{
    MainWindow main{StartOptions{}};
    auto *owned = new SCADAConnection(DesktopTest::freshFolder(QStringLiteral("gauges-window")));
    // The window is also handed main, and QPointer turns null if something else destroys it first.
    // The delete at the end would then do nothing instead of freeing it twice.
    QPointer<wgtSCADAConnection> window = new wgtSCADAConnection(owned, &main);
    auto *tabs = window->findChild<QTabWidget *>(QStringLiteral("tabs"));
    ASSERT_NE(tabs, nullptr);
    EXPECT_EQ(tabs->tabText(0), QStringLiteral("Gauges"));
    EXPECT_EQ(tabs->currentIndex(), 0);
    EXPECT_EQ(tabs->widget(0), window->gaugesPage());
    delete window.data();
}

// The window makes the card's page before the Gauges page makes its box, so the box carries
// the name the page gave the card.
TEST_F(Cards, TheMODBUSMasterBoxCarriesTheNameOfTheCardsPage)
{
    // The factory has to be installed before the card is announced, since the announcement is what
    // makes the card's page.
    installCardPanelFactory();
    MainWindow main{StartOptions{}};
    auto *owned = new SCADAConnection(DesktopTest::freshFolder(QStringLiteral("gauges-window-modbus")));
    QPointer<wgtSCADAConnection> window = new wgtSCADAConnection(owned, &main);
    auto *modbus = new MODBUSMasterCardController(owned, 8, owned);
    modbus->setName(QStringLiteral("MODBUS Master"));
    emit owned->cardAdded(modbus);

    auto *tabs = window->findChild<QTabWidget *>(QStringLiteral("tabs"));
    ASSERT_NE(tabs, nullptr);
    // The page extends the controller's name "MODBUS Master" with the port. The box title below
    // must show the extended form, which it can only do if the page was made first.
    EXPECT_EQ(tabs->tabText(tabs->count() - 1), QStringLiteral("MODBUS Master (port 1)"));
    // The box's object name ends in the card's slot, 8 here, which is how it is found without
    // going through listFor().
    auto *box = window->gaugesPage()->findChild<QGroupBox *>(QStringLiteral("grpGauges8"));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->title(), QStringLiteral("MODBUS Master (port 1)"));
    window->gaugesPage()->resize(700, 260);
    DesktopTest::saveGrab(window->gaugesPage(), QStringLiteral("gauges-modbus-box"));
    delete window.data();
    // The hook is global, so the factory is taken out again to keep later tests from getting real
    // card pages.
    DeskHooks::setPanelFactory(nullptr);
}

TEST_F(Cards, AFaultedGaugeRowIsDrawnRed)
{
    Units units("Pressure.PSI", "Temperature.degC");
    wgtGaugeListOverview overview(&connection, nullptr);
    GaugeDriverCardController *line = gaugeDriver(2);
    emit connection.cardAdded(line);
    for (int address : {33, 34}) {
        emit line->eventAddGauge(address);
        emit line->eventInfo(QStringLiteral("HXR%1").arg(address), address);
        emit line->eventPressure(address, address * 10.0f);
        emit line->eventTemperature(address, 20.0f, false);
    }
    // Raised after the readings because a pressure or temperature arriving later would clear the
    // timeout and the red with it.
    emit line->eventGaugeTimeout(33);
    overview.resize(700, 260);
    overview.show();
    QTableWidget *table = overview.listFor(line)->table();
    // The viewport is grabbed rather than the whole table because visualItemRect() gives viewport
    // coordinates, so the rectangles fit the image without allowing for the headers.
    const QImage image = table->viewport()->grab().toImage();
    DesktopTest::saveGrab(&overview, QStringLiteral("gauge-list-fault"));
    const auto pixelAt = [&](int row, int column) {
        const QRect r = table->visualItemRect(table->item(row, column));
        // Samples three pixels inside the left edge at mid height, aiming for the cell's fill
        // rather than its text or border.
        return image.pixelColor(r.left() + 3, r.center().y());
    };
    EXPECT_EQ(pixelAt(0, 0), QColor(Qt::red));
    // The timeout colours the whole row, so the pressure cell turns red as well, while the healthy
    // gauge below keeps black there.
    EXPECT_EQ(pixelAt(0, 1), QColor(Qt::red));
    EXPECT_EQ(pixelAt(1, 1), QColor(Qt::black));
    EXPECT_NE(pixelAt(1, 0), QColor(Qt::red));
}
