/*
 * Shows a card's gauges as a table, one row per address, with name, pressure, temperature, extra
 * frame items and details. Incoming reports find their row through rowForAddress, change the
 * record in m_rows, and mostly finish in updateRow, which rebuilds the row's cells from that
 * record. Rows of m_rows and m_table are matched by index, so adding, moving and removing must be
 * done to both together. Decoded frame items are kept apart in m_frames by address, and each new
 * item name gains a column just before Details. Values are stored as received and converted when
 * drawn, so a change of units needs a redraw and no new data.
 */
#include "wgtGaugeList.h"

#include "DeskHost.h"
#include "DeskLog.h"
#include "TableStyles.h"
#include "UnitsCatalogue.h"

#include <QtCore/QMutexLocker>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QVBoxLayout>

namespace
{
constexpr int NameColumn = 0;
constexpr int PressureColumn = 1;
constexpr int TemperatureColumn = 2;
constexpr int ValuePointSize = 16;

QString valueText(const char *unitsClassName, double value)
{
    // The marker is tested before conversion, since converting it would turn "no reading" into an
    // ordinary-looking number.
    if (value == GaugeListRow::NoValue)
        return QStringLiteral("NULL");
    return findUnitsClass(QLatin1String(unitsClassName)).currentConversion.formatValue(value, 0);
}

QString unitsTextOf(const QString &unitsClassName)
{
    return findUnitsClass(unitsClassName).currentConversion.unitsText;
}

// A number of a known units class through that class's current conversion; anything else as
// the item gives it.
QString itemText(const GaugeFrameDataItem &item)
{
    // An unknown units class comes back with an empty name. Such items, and those that aren't
    // floats, have no conversion to go through and use their own text.
    const unitsClass &units = findUnitsClass(item.unitsClass());
    if (units.name.isEmpty() || item.mnemonic()->type() != Mnemonic::Float)
        return item.toString();
    return units.currentConversion.formatValue(item.mnemonic()->floatValue(), 0);
}
} // namespace

wgtGaugeList::wgtGaugeList(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("wgtGaugeList"));
    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(4);
    layout->setContentsMargins(0, 0, 0, 0);
    m_table = new QTableWidget(0, 4, this);
    m_table->setObjectName(QStringLiteral("table"));
    m_table->setStyleSheet(TableStyles::watermarkTable());
    QHeaderView *header = m_table->horizontalHeader();
    header->setCascadingSectionResizes(true);
    header->setDefaultSectionSize(150);
    header->setStretchLastSection(true);
    m_table->verticalHeader()->setVisible(false);
    layout->addWidget(m_table);
    writeHeaders();
    // The headers are already written by now, so without a host the list still works but hears
    // nothing of later unit changes.
    if (deskHost())
        deskHost()->onUnitsConversionChanged(this, [this](const QString &) { unitsChanged(); });
}

// Rewrites the whole header row from the current units, so it serves both the first build and a
// change of units. Item columns are found through m_columnForItem, and their units class through
// m_itemUnitsClass, because no frame item is at hand here. An item without a units class gets its
// bare name.
void wgtGaugeList::writeHeaders()
{
    m_table->setHorizontalHeaderItem(NameColumn, new QTableWidgetItem(QStringLiteral("Gauge")));
    m_table->setHorizontalHeaderItem(
        PressureColumn,
        new QTableWidgetItem(QStringLiteral("Pressure (%1)").arg(unitsTextOf(QStringLiteral("Pressure")))));
    m_table->setHorizontalHeaderItem(
        TemperatureColumn,
        new QTableWidgetItem(QStringLiteral("Temp (%1)").arg(unitsTextOf(QStringLiteral("Temperature")))));
    for (auto it = m_columnForItem.cbegin(); it != m_columnForItem.cend(); ++it) {
        const QString unitsClassName = m_itemUnitsClass.value(it.key());
        const QString text = unitsClassName.isEmpty()
                                 ? it.key()
                                 : QStringLiteral("%1 (%2)").arg(it.key(), unitsTextOf(unitsClassName));
        m_table->setHorizontalHeaderItem(it.value(), new QTableWidgetItem(text));
    }
    m_table->setHorizontalHeaderItem(m_detailsColumn, new QTableWidgetItem(QStringLiteral("Details")));
}

// Headers and cells must change together, or numbers in one unit would stand under the name of
// another.
void wgtGaugeList::unitsChanged()
{
    writeHeaders();
    for (int i = 0; i < m_rows.count(); ++i)
        updateRow(i);
}

void wgtGaugeList::setMODBUSMasterMode()
{
    m_modbusMaster = true;
}

QString wgtGaugeList::nameForAddress(int address)
{
    const int row = m_rows.rowForAddress(address, false);
    return row < 0 ? QString() : m_rows.row(row).name;
}

// The one place where a table row is added for a new record, keeping the two in step. The table
// row goes at the end, so this relies on m_rows appending new records too. Returns a negative row
// when the address is unknown and create is false.
int wgtGaugeList::rowForAddress(int address, bool create)
{
    bool created = false;
    const int row = m_rows.rowForAddress(address, create, &created);
    if (created)
        m_table->insertRow(m_table->rowCount());
    return row;
}

void wgtGaugeList::address(int address)
{
    rowForAddress(address, true);
}

// Looks up without creating, as the other reports do, so a late report for a removed gauge can't
// bring its row back. Rows come from address and reorder.
void wgtGaugeList::info(QString name, int address)
{
    const int row = rowForAddress(address, false);
    if (row < 0)
        return;
    m_rows.row(row).name = name;
    updateRow(row);
}

void wgtGaugeList::pressure(int address, float pressurePSI)
{
    const int row = rowForAddress(address, false);
    if (row < 0)
        return;
    m_rows.row(row).pressure = pressurePSI;
    // A reading proves the gauge is answering again, so it ends the timed-out state that
    // gaugeTimeout set.
    m_rows.row(row).timedOut = false;
    updateRow(row);
}

void wgtGaugeList::temperature(int address, float temperatureC, bool corrected)
{
    const int row = rowForAddress(address, false);
    if (row < 0)
        return;
    m_rows.row(row).temperature = temperatureC;
    m_rows.row(row).corrected = corrected;
    m_rows.row(row).timedOut = false;
    updateRow(row);
}

// Sets the flag and leaves the last readings in place, so the row changes colour but still shows
// its old values.
void wgtGaugeList::gaugeTimeout(int address)
{
    const int row = rowForAddress(address, false);
    if (row < 0)
        return;
    m_rows.row(row).timedOut = true;
    updateRow(row);
}

void wgtGaugeList::errorMessage(int address, int errorCode, const char *errorString)
{
    Q_UNUSED(errorString);
    const int row = rowForAddress(address, false);
    if (row < 0)
        return;
    ++m_rows.row(row).errorCounts[errorCode];
    updateRow(row);
}

void wgtGaugeList::gaugeErrorCounts(int address, int *countArray, int entries)
{
    const int row = rowForAddress(address, false);
    if (row < 0)
        return;
    GaugeListRows::setErrorCounts(m_rows.row(row), countArray, entries);
}

void wgtGaugeList::updateRowForAddress(int address)
{
    const int row = rowForAddress(address, false);
    if (row >= 0)
        updateRow(row);
}

// select returns the rows whose look has to be redrawn. The lock is held until they are repainted.
void wgtGaugeList::selectGauge(int address)
{
    QMutexLocker locker(&m_rows.lock());
    for (int row : m_rows.select(address))
        updateRow(row);
}

void wgtGaugeList::reorder(int address, int index)
{
    const int current = rowForAddress(address, true);
    DeskLog::linef("reorder address %d to index %d (currently row %d)", address, index, current);
    if (index == current)
        return;
    if (!m_rows.isRow(index)) {
        DeskLog::line(QStringLiteral("index out of range (multi-delete must have occurred)"));
        return;
    }
    // The record moves first because updateRow reads it at the new index. Moving a gauge from row
    // 3 to index 1 takes table row 3 out, puts an empty row in at 1 and fills it from record 1;
    // the rows between shift down by one in both.
    m_rows.move(current, index);
    m_table->removeRow(current);
    m_table->insertRow(index);
    updateRow(index);
}

void wgtGaugeList::removeGauge(int address)
{
    const int row = rowForAddress(address, false);
    if (row < 0)
        return;
    m_rows.removeAt(row);
    // Frames are keyed by address and not by row, so they need their own removal; otherwise a
    // gauge added later at this address would show the old items.
    m_frames.remove(address);
    m_table->removeRow(row);
}

void wgtGaugeList::gaugeFrameDataItems(int slot, int address, QByteArray serialized)
{
    // Addresses are looked up without a slot, so items from another slot could land on a gauge
    // here that has the same address.
    if (slot != this->slot)
        return;
    QMutexLocker locker(&m_rows.lock());
    // Checked before m_frames is touched, because indexing m_frames creates an entry for an
    // address that has none.
    const int row = rowForAddress(address, false);
    if (row < 0)
        return;
    // A damaged stream leaves the row without items (and its last cells as they were).
    if (!m_frames[address].deserializeDataItems(serialized))
        DeskLog::linef("gauge %d: unreadable frame data items dropped", address);
    updateRow(row);
}

void wgtGaugeList::decodeText(int address, QString text)
{
    Q_UNUSED(address);
    Q_UNUSED(text);
}

QTableWidgetItem *wgtGaugeList::valueCell(const QString &text)
{
    auto *cell = new QTableWidgetItem(text);
    QFont font(this->font().family(), ValuePointSize);
    cell->setFont(font);
    cell->setTextAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    return cell;
}

// Must run after a cell's default colours are set: a state colour replaces them, while Plain
// leaves them alone. It also makes the cell neither selectable nor editable.
void wgtGaugeList::applyRowColours(int row, QTableWidgetItem *cell)
{
    cell->setFlags(cell->flags() & ~(Qt::ItemIsSelectable | Qt::ItemIsEditable));
    switch (GaugeListRows::state(m_rows.row(row))) {
    case GaugeRowState::SelectedTimedOut:
        cell->setBackground(QColor(255, 200, 0));
        cell->setForeground(Qt::black);
        break;
    case GaugeRowState::Selected:
        cell->setBackground(Qt::yellow);
        cell->setForeground(Qt::black);
        break;
    case GaugeRowState::TimedOut:
        cell->setBackground(Qt::red);
        cell->setForeground(Qt::white);
        break;
    case GaugeRowState::Corrected:
        cell->setBackground(Qt::blue);
        cell->setForeground(Qt::white);
        break;
    case GaugeRowState::Plain:
        break;
    }
}

QString wgtGaugeList::itemHeader(const GaugeFrameDataItem &item) const
{
    const QString name = item.mnemonic()->name();
    if (item.unitsClass().isEmpty())
        return name;
    return QStringLiteral("%1 (%2)").arg(name, unitsTextOf(item.unitsClass()));
}

// Builds fresh cells each time; setItem takes ownership of the new one and deletes the one it
// replaces.
void wgtGaugeList::updateRow(int row)
{
    if (!m_rows.isRow(row))
        return;
    const GaugeListRow &record = m_rows.row(row);
    const QString addressText = GaugeListRows::addressText(record.address, m_modbusMaster);

    auto *name = new QTableWidgetItem(QStringLiteral("%1 (%2)").arg(record.name, addressText));
    applyRowColours(row, name);
    m_table->setItem(row, NameColumn, name);

    const struct {
        int column;
        const char *unitsClassName;
        double value;
    } values[] = {{PressureColumn, "Pressure", record.pressure},
                  {TemperatureColumn, "Temperature", record.temperature}};
    for (const auto &value : values) {
        QTableWidgetItem *cell = valueCell(valueText(value.unitsClassName, value.value));
        // Green on black is the look of a plain row; applyRowColours then overrides it for a
        // selected, timed-out or corrected gauge.
        cell->setBackground(Qt::black);
        cell->setForeground(Qt::green);
        applyRowColours(row, cell);
        m_table->setItem(row, value.column, cell);
    }

    auto *details = new QTableWidgetItem(GaugeListRows::detailsText(record.errorCounts));
    applyRowColours(row, details);
    m_table->setItem(row, m_detailsColumn, details);

    const auto frame = m_frames.find(record.address);
    if (frame == m_frames.end())
        return;
    for (int i = 0; i < frame->dataItemCount(); ++i) {
        const GaugeFrameDataItem &item = frame->dataItem(i);
        if (!item.showInList())
            continue;
        const QString itemName = item.mnemonic()->name();
        // Columns are keyed by mnemonic name, so gauges that report the same item share one. The
        // new column takes the place of Details, which moves right: with m_detailsColumn at 3, the
        // item gets column 3, Details goes to 4, and insertColumn shifts the Details cells already
        // set, including this row's.
        if (!m_columnForItem.contains(itemName)) {
            const int column = m_detailsColumn++;
            m_columnForItem.insert(itemName, column);
            m_itemUnitsClass.insert(itemName, item.unitsClass());
            m_table->insertColumn(column);
            m_table->setHorizontalHeaderItem(column, new QTableWidgetItem(itemHeader(item)));
        }
        QTableWidgetItem *cell = valueCell(itemText(item));
        applyRowColours(row, cell);
        m_table->setItem(row, m_columnForItem.value(itemName), cell);
    }
}
