/*
 * Maps each gauge's polling and recovery settings to table columns and hosts the forms and
 * commands for HXR gauges. The base class keeps m_copies, the editable records behind the rows:
 * the overrides fill cells from a record, compare the two, and write cells back. When the unit
 * reports a new position for a gauge, reorder renumbers and sorts these copies and refills the
 * rows. Commands go to the controller directly, through a confirmation, or by way of a hosted
 * dialog that may delete its own form.
 */
#include "wgtConfigureGauges.h"

#include "ConfigureGaugesItemDelegate.h"
#include "DeskLog.h"
#include "GaugeControllers.h"
#include "GaugeTableRules.h"
#include "SCADAConnection.h"
#include "UserPrompt.h"
#include "WidgetDialog.h"
#include "wgtAddGauge.h"
#include "wgtHXRChangeAddress.h"

#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTableWidget>

#include <algorithm>

using GaugeTableRules::cellInteger;

namespace
{
// The order of the headers fixes the column numbers that IntegerColumns, the row methods and
// isCheckColumn rely on.
ConfigureGaugesTable::FormSpec gaugeForm()
{
    ConfigureGaugesTable::FormSpec form;
    form.firstRowStart = {{"btnAddGaugeDialog", QStringLiteral("Add gauge")},
                          {"btnAddGauge", QStringLiteral("Import COE")}};
    form.secondRowEnd = {{"btnGaugeSearch", QStringLiteral("Gauge search")}};
    form.headers = {QStringLiteral("Enabled"),
                    QStringLiteral("Name"),
                    QStringLiteral("SN"),
                    QStringLiteral("Address"),
                    QStringLiteral("Interval"),
                    QStringLiteral("Log Interval"),
                    QStringLiteral("Retries"),
                    QStringLiteral("Power cycle"),
                    QStringLiteral("Cycles until ignored"),
                    QStringLiteral("Seconds ignored")};
    form.help = QStringLiteral(
        "<html><body>"
        "<p><b>Interval</b> = how often the gauge is queried <i>(0 = as fast as possible)</i><br/>"
        "<b>Log interval</b> = how often the gauge value is stored <i>(0 = as fast as possible)</i><br/>"
        "<b>Retries</b> = number of failure passes before performing a power cycle or ignore <i>(0 = "
        "never)</i><br/>"
        "<b>Power cycles until ignored</b> = how many power cycles until the gauge is ignored <i>(0 = "
        "never)</i><br/>"
        "<b>Seconds ignored</b> = how long to ignore a failed gauge until trying to talk to it again</p>"
        "</body></html>");
    return form;
}

// Integer columns and the record values they show.
struct IntegerColumn {
    int column;
    int (GaugeController::*get)() const;
    void (GaugeController::*set)(int);
};
// One entry makes a column take part in filling, comparing, saving and copying. Columns 0 to 3 and
// the check box in column 7 are handled separately. resetRowSettings has its own list of the same
// column numbers, so a new integer column needs an entry there as well.
const IntegerColumn IntegerColumns[] = {
    {4, &GaugeController::secondsPerSample, &GaugeController::setSecondsPerSample},
    {5, &GaugeController::secondsPerLogWrite, &GaugeController::setSecondsPerLogWrite},
    {6, &GaugeController::retryCountBeforePowerCycle, &GaugeController::setRetryCountBeforePowerCycle},
    {8, &GaugeController::powerCyclesUntilIgnored, &GaugeController::setPowerCyclesUntilIgnored},
    {9, &GaugeController::secondsIgnoredUntilRetry, &GaugeController::setSecondsIgnoredUntilRetry},
};
} // namespace

wgtConfigureGauges::wgtConfigureGauges(QWidget *parent) : ConfigureGaugesTable(gaugeForm(), parent)
{
    setObjectName(QStringLiteral("wgtConfigureGaugeList"));
    m_table->setItemDelegate(new ConfigureGaugesItemDelegate(this));
    // Both buttons come with the form specification and are only hidden, so they still exist and
    // can be looked up by name.
    button("btnAddGauge")->hide();
    button("btnGaugeSearch")->hide();
    QMetaObject::connectSlotsByName(this);
}

QList<ConfigureGaugesTable::RefreshSignal> wgtConfigureGauges::refreshSignals() const
{
    return {&GenericGaugeCardController::gaugeChanged, &GenericGaugeCardController::gaugeExtendedInfo};
}

// Cells are filled with new items, so item pointers held from an earlier fill must not be used
// afterwards.
void wgtConfigureGauges::fillRowItems(int row, const GaugeController *gauge)
{
    m_table->setItem(row, 0, checkItem(gauge->enabled(), false));
    m_table->setItem(row, 1, textItem(gauge->name()));
    m_table->setItem(row, 2, textItem(gauge->serialNumber()));
    m_table->setItem(row, 3, textItem(QStringLiteral("%1").arg(gauge->address()), false));
    for (const IntegerColumn &c : IntegerColumns)
        m_table->setItem(row, c.column, textItem(QStringLiteral("%1").arg((gauge->*c.get)())));
    m_table->setItem(row, 7, checkItem(gauge->powerCycleRecovery(), true));
}

// Must cover the same values that saveRowIntoCopy stores, or an edit would go unnoticed. The
// address is left out because that method does not store it.
bool wgtConfigureGauges::rowDiffers(int row, const GaugeController *copy) const
{
    if (isChecked(row, 0) != copy->enabled() || cellText(row, 1) != copy->name() ||
        cellText(row, 2) != copy->serialNumber())
        return true;
    for (const IntegerColumn &c : IntegerColumns) {
        // The check box of column 7 is compared just before column 8, which keeps the comparison
        // in column order. It depends on the entry for column 8: taking that out of IntegerColumns
        // would drop this test too.
        if (c.column == 8 && isChecked(row, 7) != copy->powerCycleRecovery())
            return true;
        if (cellInteger(cellText(row, c.column)) != (copy->*c.get)())
            return true;
    }
    return false;
}

// Writes to the copy alone; nothing is sent to the controller from here.
void wgtConfigureGauges::saveRowIntoCopy(int row, GaugeController *copy)
{
    copy->setEnabled(isChecked(row, 0));
    copy->setName(cellText(row, 1));
    copy->setSerialNumber(cellText(row, 2));
    for (const IntegerColumn &c : IntegerColumns)
        (copy->*c.set)(cellInteger(cellText(row, c.column)));
    copy->setPowerCycleRecovery(isChecked(row, 7));
}

// Carries over the polling and recovery settings but not enabled state, name, serial number or
// address, which belong to the individual gauge.
void wgtConfigureGauges::copyRowSettings(int from, int to)
{
    for (const IntegerColumn &c : IntegerColumns)
        if (QTableWidgetItem *item = m_table->item(to, c.column))
            item->setText(cellText(from, c.column));
    if (QTableWidgetItem *item = m_table->item(to, 7))
        item->setCheckState(isChecked(from, 7) ? Qt::Checked : Qt::Unchecked);
}

// Resets to sampling and logging as fast as possible, 3 retries, power cycling on, never ignored
// by cycle count, and 1800 seconds (30 minutes) of ignoring. Only the cells change; the copy
// follows when the row is saved.
void wgtConfigureGauges::resetRowSettings(int row)
{
    const struct {
        int column;
        const char *text;
    } defaults[] = {{4, "0"}, {5, "0"}, {6, "3"}, {8, "0"}, {9, "1800"}};
    for (const auto &d : defaults)
        if (QTableWidgetItem *item = m_table->item(row, d.column))
            item->setText(QLatin1String(d.text));
    if (QTableWidgetItem *item = m_table->item(row, 7))
        item->setCheckState(Qt::Checked);
}

void wgtConfigureGauges::addSingleGaugeEntries(QMenu *menu, int row)
{
    const GaugeController *gauge = m_copies.at(row);
    // Compares the first three characters regardless of case, so "hxr k210" qualifies. Other
    // gauges get no extra entries.
    if (gauge->extendedInfo().left(3).toUpper() != QLatin1String("HXR"))
        return;
    menu->addSeparator();
    menu->addAction(QStringLiteral("Run HXR gauge search"), this, &wgtConfigureGauges::runGaugeSearch);
    menu->addAction(QStringLiteral("Run HXR AutoVolt process"), this, &wgtConfigureGauges::runAutoVolt);
    menu->addSeparator();
    // Remembered now because the action runs later and runGaugeInfo takes no argument; it uses
    // this address even if the selection has changed since.
    m_infoAddress = gauge->address();
    menu->addAction(QStringLiteral("Get HXR gauge info"), this, &wgtConfigureGauges::runGaugeInfo);
    menu->addSeparator();
    menu->addAction(QStringLiteral("Change HXR gauge address"), this, &wgtConfigureGauges::changeAddress);
}

// ---- The unit's order ----

void wgtConfigureGauges::reorder(int address, int index)
{
    // Read before anything is sorted, because reorderedIndices needs the selected row in the old
    // order to work out which row to select afterwards.
    const int current = m_table->currentRow();
    int moved = -1;
    for (int i = 0; i < m_copies.size() && moved < 0; ++i)
        if (m_copies.at(i)->address() == address)
            moved = i;
    // An address without a copy, or a copy whose index is negative, leaves the order untouched.
    if (moved < 0 || m_copies.at(moved)->gaugeIndex() < 0)
        return;
    QList<int> indices;
    for (const GaugeController *copy : m_copies)
        indices << copy->gaugeIndex();
    int select = 0;
    // The list runs parallel to m_copies: entry i is the index of copy i both before and after the
    // call.
    indices = GaugeTableRules::reorderedIndices(indices, moved, index, current, &select);
    for (int i = 0; i < m_copies.size(); ++i)
        m_copies[i]->setGaugeIndex(indices.at(i));
    // The new indices have to be stored first, as they are the sort key. Copies A, B, C given 2,
    // 0, 1 end up as B, C, A. The stable sort keeps copies with equal indices in their present
    // order.
    std::stable_sort(
        m_copies.begin(), m_copies.end(),
        [](const GaugeController *a, const GaugeController *b) { return a->gaugeIndex() < b->gaugeIndex(); });
    if (m_controller)
        m_controller->sortGauges();
    // Rows are added when there are too few but not removed here.
    if (m_table->rowCount() < m_copies.size())
        m_table->setRowCount(m_copies.size());
    for (int position = 0; position < m_copies.size(); ++position) {
        GaugeController *copy = m_copies.at(position);
        DeskLog::linef("sorted gauge index %d is %s", position, copy->name().toLatin1().constData());
        // Renumbers to the row position, which closes gaps: 0, 2, 5 becomes 0, 1, 2. It comes
        // before fillRow so that the row is built from the final record.
        copy->setGaugeIndex(position);
        fillRow(position, copy);
    }
    m_table->setCurrentCell(select, 0, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

// Rebuilds the rows from the controller's list, which is why createAddGaugeForm connects
// addedGauge to it.
void wgtConfigureGauges::handleAddedGauge()
{
    if (m_controller)
        setGauges(m_controller->gauges);
}

// ---- Hosted forms and HXR commands ----

wgtAddGauge *wgtConfigureGauges::createAddGaugeForm()
{
    auto *form = new wgtAddGauge(m_controller, this);
    connect(form, &wgtAddGauge::addedGauge, this, &wgtConfigureGauges::handleAddedGauge);
    return form;
}

void wgtConfigureGauges::on_btnAddGaugeDialog_clicked()
{
    if (!m_controller)
        return;
    // A QPointer is needed because ADD and Cancel make the form delete itself, possibly before run
    // returns. If the dialog was closed some other way, the form is still there as a child of the
    // table and is deleted here.
    QPointer<wgtAddGauge> form = createAddGaugeForm();
    WidgetDialog::run(this, QStringLiteral("Add Gauge"), form, 350, 140);
    if (form)
        form->deleteLater();
}

wgtHXRChangeAddress *wgtConfigureGauges::createChangeAddressForm()
{
    // Gives nullptr unless exactly one row is selected and a copy stands behind it, so callers
    // have to test the result.
    const QList<int> rows = selectedRows();
    if (!m_controller || rows.size() != 1 || rows.first() >= m_copies.size())
        return nullptr;
    auto *form = new wgtHXRChangeAddress(m_controller, m_copies.at(rows.first())->address(), this);
    // No gauge is skipped, so the current address of the gauge being changed is among the used
    // ones.
    for (const GaugeController *gauge : m_controller->gauges)
        form->addUsedAddress(gauge->address());
    return form;
}

void wgtConfigureGauges::changeAddress()
{
    QPointer<wgtHXRChangeAddress> form = createChangeAddressForm();
    if (!form)
        return;
    WidgetDialog::run(this, QStringLiteral("Change HXR Address"), form, 300, 150);
    if (form)
        form->deleteLater();
}

void wgtConfigureGauges::confirmAndSend(const QString &title, const QString &text,
                                        bool (GenericGaugeCardController::*request)())
{
    // The order of the conditions matters: the user is asked only once a controller and a
    // connection are known to exist.
    if (m_controller && checkConnected() &&
        UserPrompt::question(this, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton) ==
            QMessageBox::Yes)
        (m_controller.data()->*request)();
}

void wgtConfigureGauges::runGaugeSearch()
{
    confirmAndSend(QStringLiteral("Perform HXR Gauge Search?"),
                   QStringLiteral("Do you want to search for HXR gauges?"),
                   &GenericGaugeCardController::startHXRGaugeSearch);
}

void wgtConfigureGauges::runAutoVolt()
{
    confirmAndSend(QStringLiteral("Perform HXR Auto Voltage Process?"),
                   QStringLiteral("Do you want to run the HXR auto voltage process?"),
                   &GenericGaugeCardController::startHXRAutoVoltage);
}

// Sent without a question, unlike the search and auto-voltage commands. The address is the one
// stored when the context menu was built.
void wgtConfigureGauges::runGaugeInfo()
{
    if (m_controller && checkConnected())
        m_controller->readHXRGaugeInfo(m_infoAddress);
}
