// The card pages' gauge list.
#include "CardGaugeList.h"

#include "CardPanelLook.h"
#include "UnitsCatalogue.h"

#include <QtWidgets/QHeaderView>

namespace
{
// Shows one table row per gauge address, fed by slots that match the controller's gauge events.
// Lookups go through rowOf, which reads the address back out of the cell text, so the table itself
// is the record of which gauges are listed. A row comes from address() or info(), while a reading
// for an unlisted address is dropped. The slots with empty bodies accept their events and change
// nothing. The enumerators are column numbers and must keep the order of the header labels.
enum Column { NameColumn, AddressColumn, PressureColumn, TemperatureColumn };

QString reading(const QString &unitsClass, float value)
{
    // -999 marks a missing reading and is compared before any unit conversion can change it; it
    // shows the same NULL a new row starts with.
    if (value == -999.0f)
        return QStringLiteral("NULL");
    return findUnitsClass(unitsClass).currentConversion.formatValue(value, 1);
}
} // namespace

CardGaugeList::CardGaugeList(QWidget *parent) : QTableWidget(0, 4, parent)
{
    setObjectName(QStringLiteral("wgtGaugesList"));
    setHorizontalHeaderLabels({QStringLiteral("Name"), QStringLiteral("Address"), QStringLiteral("Pressure"),
                               QStringLiteral("Temperature")});
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    verticalHeader()->hide();
    horizontalHeader()->setStretchLastSection(true);
    CardPanelLook::styleTable(this);
}

int CardGaugeList::rowOf(int address) const
{
    for (int row = 0; row < rowCount(); ++row)
        if (item(row, AddressColumn) && item(row, AddressColumn)->text().toInt() == address)
            return row;
    return -1;
}

QString CardGaugeList::nameForAddress(int address) const
{
    const int row = rowOf(address);
    return row < 0 || !item(row, NameColumn) ? QString() : item(row, NameColumn)->text();
}

void CardGaugeList::address(int address)
{
    // Announcing an address again keeps its row, name and readings.
    if (rowOf(address) >= 0)
        return;
    const int row = rowCount();
    setRowCount(row + 1);
    CardPanelLook::setCell(this, row, NameColumn, QString());
    CardPanelLook::setCell(this, row, AddressColumn, QString::number(address));
    CardPanelLook::setCell(this, row, PressureColumn, QStringLiteral("NULL"));
    CardPanelLook::setCell(this, row, TemperatureColumn, QStringLiteral("NULL"));
}

void CardGaugeList::removeGauge(int address)
{
    const int row = rowOf(address);
    if (row >= 0)
        removeRow(row);
}

void CardGaugeList::info(QString name, int address)
{
    // The name can arrive before the address was announced, so the row is made first to give it a
    // place.
    if (rowOf(address) < 0)
        this->address(address);
    CardPanelLook::setCell(this, rowOf(address), NameColumn, name);
    resizeColumnsToContents();
}

void CardGaugeList::pressure(int address, float pressure)
{
    const int row = rowOf(address);
    if (row >= 0)
        CardPanelLook::setCell(this, row, PressureColumn, reading(QStringLiteral("Pressure"), pressure));
}

void CardGaugeList::temperature(int address, float temperature, bool)
{
    const int row = rowOf(address);
    if (row >= 0)
        CardPanelLook::setCell(this, row, TemperatureColumn, reading(QStringLiteral("Temperature"), temperature));
}

void CardGaugeList::gaugeErrorCounts(int, int *, int) {}
void CardGaugeList::updateRowForAddress(int) {}
void CardGaugeList::selectGauge(int) {}
void CardGaugeList::gaugeTimeout(int) {}
void CardGaugeList::errorMessage(int, int, const char *) {}
void CardGaugeList::reorder(int, int) {}
void CardGaugeList::decodeText(int, QString) {}
void CardGaugeList::gaugeFrameDataItems(int, int, QByteArray) {}
