/*
 * Shows a card's gauges as table rows and takes the user's edits back to the unit. The table works
 * on its own copies of the gauge records, with copy i behind row i. Edits stay in the cells until
 * they are saved; only then are they written into the copy and sent, while the enable box in
 * column 0 acts at once. Controller signals refresh or remove a copy together with its row,
 * matched by address. A timer compares cells with copies to colour the save button, and
 * m_fillDepth tells the table's own writing from the user's.
 */
#include "ConfigureGaugesTable.h"

#include "ConfigureGaugesItemDelegate.h"
#include "DeskLog.h"
#include "GaugeControllers.h"
#include "GaugeTableRules.h"
#include "SCADAConnection.h"
#include "TableStyles.h"
#include "UserPrompt.h"

#include <QtCore/QTimer>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

namespace
{
// Editing is left out, so by default a Yes/No cell can be ticked but its text cannot be typed
// over.
constexpr Qt::ItemFlags CheckFlags = Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsUserCheckable;

// The object name given to each button is the key that button() searches by. Buttons are added to
// tabOrder as they are made, so the order of the calls decides the order of the Tab key.
QHBoxLayout *buttonRow(QWidget *parent, const QList<ConfigureGaugesTable::ButtonSpec> &specs,
                       QList<QWidget *> *tabOrder)
{
    auto *row = new QHBoxLayout;
    row->setSpacing(4);
    for (const auto &spec : specs) {
        auto *b = new QPushButton(spec.caption, parent);
        b->setObjectName(QLatin1String(spec.name));
        row->addWidget(b);
        tabOrder->append(b);
    }
    return row;
}
} // namespace

ConfigureGaugesTable::ConfigureGaugesTable(const FormSpec &form, QWidget *parent) : QWidget(parent)
{
    setWindowTitle(QStringLiteral("Form"));
    resize(612, 370);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(4);
    QList<QWidget *> tabOrder;
    // The form's own buttons come first in this row and last in the next one.
    const QList<ButtonSpec> firstRow =
        form.firstRowStart + QList<ButtonSpec>{{"btnLoadSet", QStringLiteral("Load set")},
                                               {"btnSaveSet", QStringLiteral("Save set")},
                                               {"btnSaveSettings", QStringLiteral("Save settings")}};
    const QList<ButtonSpec> secondRow = QList<ButtonSpec>{{"btnEnableAll", QStringLiteral("Enable all")},
                                                          {"btnDisableAll", QStringLiteral("Disable all")},
                                                          {"btnUp", QStringLiteral("Up")},
                                                          {"btnDown", QStringLiteral("Down")}} +
                                        form.secondRowEnd;
    layout->addLayout(buttonRow(this, firstRow, &tabOrder));
    layout->addLayout(buttonRow(this, secondRow, &tabOrder));
    m_help = new QLabel(form.help, this);
    m_help->setObjectName(QStringLiteral("label"));
    m_help->setTextFormat(Qt::AutoText);
    m_help->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_help);

    m_table = new QTableWidget(this);
    m_table->setObjectName(QStringLiteral("tableWidget"));
    m_table->setColumnCount(form.headers.size());
    m_table->setHorizontalHeaderLabels(form.headers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_table->setContextMenuPolicy(Qt::CustomContextMenu);
    m_table->setDropIndicatorShown(false);
    m_table->setDragDropOverwriteMode(false);
    m_table->horizontalHeader()->setCascadingSectionResizes(true);
    m_table->horizontalHeader()->setDefaultSectionSize(90);
    m_table->horizontalHeader()->setSortIndicatorShown(false);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->setStyleSheet(TableStyles::watermarkTable());
    layout->addWidget(m_table, 1);
    tabOrder.append(m_table);
    // Links each widget to the one before it, ending at the table. It has to wait until both
    // button rows and the table exist.
    for (int i = 1; i < tabOrder.size(); ++i)
        setTabOrder(tabOrder.at(i - 1), tabOrder.at(i));

    // No action is attached to these two.
    button("btnLoadSet")->setEnabled(false);
    button("btnSaveSet")->setEnabled(false);

    // Changes are found by polling twice a second, so the save button also follows a copy that was
    // refreshed by the controller, not only typing.
    m_checkTimer = new QTimer(this);
    m_checkTimer->setInterval(500);
    connect(m_checkTimer, &QTimer::timeout, this, &ConfigureGaugesTable::onTimeout);
    m_checkTimer->start();
}

// Only the copies made in setGauges() are deleted; the controller's own records are left alone.
ConfigureGaugesTable::~ConfigureGaugesTable()
{
    qDeleteAll(m_copies);
}

// Returns null for an unknown name. The callers here use the result unchecked, so a name they pass
// must be one of the buttons made in the constructor.
QPushButton *ConfigureGaugesTable::button(const char *name) const
{
    return findChild<QPushButton *>(QLatin1String(name));
}

// ---- Filling ----

QTableWidgetItem *ConfigureGaugesTable::checkItem(bool checked, bool editable) const
{
    // The word and the check state say the same thing twice, so code that changes one must change
    // the other.
    auto *item = new QTableWidgetItem(checked ? QStringLiteral("Yes") : QStringLiteral("No"));
    item->setFlags(editable ? CheckFlags | Qt::ItemIsEditable : CheckFlags);
    item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    return item;
}

QTableWidgetItem *ConfigureGaugesTable::textItem(const QString &text, bool editable) const
{
    auto *item = new QTableWidgetItem(text);
    // A new table item is editable by default, so only the read-only case needs a change.
    if (!editable)
        item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    return item;
}

// A cell that has no item yet counts as not checked.
bool ConfigureGaugesTable::isChecked(int row, int column) const
{
    const QTableWidgetItem *item = m_table->item(row, column);
    return item && item->checkState() == Qt::Checked;
}

QString ConfigureGaugesTable::cellText(int row, int column) const
{
    const QTableWidgetItem *item = m_table->item(row, column);
    return item ? item->text() : QString();
}

// The depth is a counter because refillTable() calls this while it is filling too: it goes 1, 2, 1
// for each row and back to 0 at the end. A plain flag would be cleared after the first row, and
// the remaining rows would pass for user edits.
void ConfigureGaugesTable::fillRow(int row, const GaugeController *gauge)
{
    ++m_fillDepth;
    fillRowItems(row, gauge);
    --m_fillDepth;
}

void ConfigureGaugesTable::refillTable()
{
    ++m_fillDepth;
    // Sets one row for each copy, which is the pairing that the methods using a row as an index
    // into m_copies rely on.
    m_table->setRowCount(m_copies.size());
    for (int i = 0; i < m_copies.size(); ++i)
        fillRow(i, m_copies.at(i));
    m_table->resizeColumnsToContents();
    --m_fillDepth;
}

// Replaces the whole set, so edits not yet saved are dropped. The given records are only read; the
// table keeps copies, which lets a cell be compared with the last known value.
void ConfigureGaugesTable::setGauges(const QList<GaugeController *> &gauges)
{
    DeskLog::line(QStringLiteral("setGauges() called"));
    qDeleteAll(m_copies);
    m_copies.clear();
    for (const GaugeController *gauge : gauges) {
        auto *copy = new GaugeController(gauge->card(), gauge->address(), this);
        copy->copyFrom(*gauge);
        m_copies.append(copy);
    }
    // The first gauge stands for the list when looking for a card to listen to. An empty list, or
    // a first gauge without a card, connects nothing.
    if (!gauges.isEmpty() && gauges.first()->card())
        connectController(gauges.first()->card());
    refillTable();
}

// newGaugeList() and setGauges() may both connect the same controller. Unique connections keep a
// signal from running its slot twice.
void ConfigureGaugesTable::connectController(GenericGaugeCardController *controller)
{
    for (RefreshSignal signal : refreshSignals())
        connect(controller, signal, this, &ConfigureGaugesTable::gaugeChanged, Qt::UniqueConnection);
    connect(controller, &GenericGaugeCardController::eventRemoveGauge, this,
            &ConfigureGaugesTable::gaugeRemoved, Qt::UniqueConnection);
}

void ConfigureGaugesTable::newGaugeList(GenericGaugeCardController *controller)
{
    // Stored even when null. The rows then stay on view, but methods that send find no controller
    // and stop.
    m_controller = controller;
    if (!controller)
        return;
    // Reordering is switched off for firmware below 1.595. Without a connection there is no
    // version to ask, and the buttons keep their state.
    if (controller->connection() && controller->connection()->firmwareVersion() < 1.595) {
        button("btnDown")->setEnabled(false);
        button("btnUp")->setEnabled(false);
    }
    // The controller is needed for the deletion answer also while its list is empty.
    connectController(controller);
    setGauges(controller->gauges);
    refillTable();
}

// The address is what ties a copy to the controller's record, as the two lists may differ in
// order. Returns -1 when no copy has it.
int ConfigureGaugesTable::copyIndexForAddress(int address) const
{
    for (int i = 0; i < m_copies.size(); ++i)
        if (m_copies.at(i)->address() == address)
            return i;
    return -1;
}

void ConfigureGaugesTable::gaugeChanged(GenericGaugeCardController *controller, int address)
{
    if (!controller)
        return;
    GaugeController *record = controller->gaugeForAddress(address);
    const int copyIndex = copyIndexForAddress(address);
    // Either side may be gone, or the gauge may have no copy here; such a signal is ignored.
    if (!record || copyIndex < 0 || copyIndex >= m_table->rowCount())
        return;
    GaugeController *copy = m_copies.at(copyIndex);
    DeskLog::linef("Replacing gauge index %d address %d name %s with index %d name %s", copy->gaugeIndex(),
                   address, copy->name().toLatin1().constData(), record->gaugeIndex(),
                   record->name().toLatin1().constData());
    // Edits in this row that were not saved give way to the record's values. Other rows are not
    // rewritten.
    copy->copyFrom(*record);
    // The copy's own row: the controller's list may be in another order for a moment.
    fillRow(copyIndex, copy);
    m_table->resizeColumnsToContents();
}

void ConfigureGaugesTable::gaugeRemoved(int address)
{
    const int index = copyIndexForAddress(address);
    if (index < 0)
        return;
    // Taken out of the list before the refill, which sets the row count from the list and writes
    // the later copies one row higher.
    delete m_copies.takeAt(index);
    refillTable();
}

// ---- Editing ----

void ConfigureGaugesTable::on_tableWidget_cellChanged(int row, int column)
{
    // Filling changes cells too, and each of those changes arrives here as if the user had made
    // it.
    if (m_fillDepth > 0)
        return;
    DeskLog::linef("CELL row %d col %d", row, column);
    if (isCheckColumn(column)) {
        // Setting the word raises cellChanged again. The raised depth makes that inner call return
        // at once.
        ++m_fillDepth;
        if (QTableWidgetItem *item = m_table->item(row, column))
            item->setText(item->checkState() == Qt::Checked ? QStringLiteral("Yes") : QStringLiteral("No"));
        --m_fillDepth;
    }
    if (column == 0 && row >= 0 && row < m_copies.size()) {
        GaugeController *copy = m_copies.at(row);
        // Without a controller the new state goes into the copy only, and no connection is asked
        // for.
        if (m_controller && !checkConnected()) {
            // The box goes back, the row's other edits stay: the unit did not hear of it.
            ++m_fillDepth;
            if (QTableWidgetItem *item = m_table->item(row, 0)) {
                item->setCheckState(copy->enabled() ? Qt::Checked : Qt::Unchecked);
                item->setText(copy->enabled() ? QStringLiteral("Yes") : QStringLiteral("No"));
            }
            --m_fillDepth;
            return;
        }
        // The copy takes the new state first, and the value sent is then read from it.
        copy->setEnabled(isChecked(row, 0));
        if (m_controller)
            m_controller->setGaugeEnabled(copy->address(), copy->enabled());
    }
    m_table->resizeColumnsToContents();
}

// One differing row is enough, so the loop stops at the first. The style is set on each tick,
// which also clears the red once cells and copies agree again.
void ConfigureGaugesTable::onTimeout()
{
    bool changed = false;
    for (int row = 0; row < m_table->rowCount() && row < m_copies.size() && !changed; ++row)
        changed = rowDiffers(row, m_copies.at(row));
    button("btnSaveSettings")->setStyleSheet(changed ? QStringLiteral("background: red") : QString());
}

// Asks only whether there is a connection object, without a prompt. Whether the link is open is
// left to checkConnected().
bool ConfigureGaugesTable::sendsToUnit() const
{
    return m_controller && m_controller->connection();
}

// Tells the user when the link is down, so it belongs after the silent checks in a condition.
// Called earlier, it would raise a prompt for a click that had nothing to do.
bool ConfigureGaugesTable::checkConnected()
{
    if (m_controller && m_controller->connection() && m_controller->connection()->isOpen)
        return true;
    UserPrompt::critical(this, QStringLiteral("Not connected"), QStringLiteral("Not connected"));
    return false;
}

void ConfigureGaugesTable::on_btnSaveSettings_clicked()
{
    if (!sendsToUnit() || !checkConnected())
        return;
    button("btnSaveSettings")->setStyleSheet(QString());
    QStringList unsent;
    for (int row = 0; row < m_table->rowCount() && row < m_copies.size(); ++row) {
        GaugeController *copy = m_copies.at(row);
        // Rows that match their copy are not sent again.
        if (!rowDiffers(row, copy))
            continue;
        DeskLog::linef("Gauge row %d name %s adr %d", row, copy->name().toLatin1().constData(),
                       copy->address());
        // Keeps the old values for a way back. The cells must go into the copy before sending,
        // because sendSettings() works on the copy.
        GaugeController before(copy->card(), copy->address());
        before.copyFrom(*copy);
        saveRowIntoCopy(row, copy);
        if (!copy->sendSettings()) {
            // The row keeps its edits and stays marked as changed.
            copy->copyFrom(before);
            // Collected and reported in one prompt after the loop, so a row that does not fit does
            // not hold up the rows after it.
            unsent << QString::number(copy->address());
            continue;
        }
        m_controller->requestGaugeInfo(copy->address());
    }
    // Asked for once, after the rows, and also when no row differed or some could not be sent.
    m_controller->saveConfiguration();
    if (!unsent.isEmpty())
        UserPrompt::critical(
            this, QStringLiteral("Save Failed"),
            QStringLiteral("The settings of gauge %1 do not fit in a message to the unit and were not sent.")
                .arg(unsent.join(QStringLiteral(", "))));
}

// Does for each row what ticking its box does, after a single check of the link.
void ConfigureGaugesTable::setAllEnabled(bool enabled)
{
    if (!m_controller || !checkConnected())
        return;
    for (int j = 0; j < m_copies.size() && j < m_table->rowCount(); ++j) {
        if (QTableWidgetItem *item = m_table->item(j, 0)) {
            item->setCheckState(enabled ? Qt::Checked : Qt::Unchecked);
            item->setText(enabled ? QStringLiteral("Yes") : QStringLiteral("No"));
        }
        // Outside the check for an item, so the copy and the unit are updated even when the cell
        // is empty.
        m_copies.at(j)->setEnabled(enabled);
        m_controller->setGaugeEnabled(m_copies.at(j)->address(), enabled);
    }
}

void ConfigureGaugesTable::on_btnEnableAll_clicked()
{
    setAllEnabled(true);
}

void ConfigureGaugesTable::on_btnDisableAll_clicked()
{
    setAllEnabled(false);
}

void ConfigureGaugesTable::on_btnUp_clicked()
{
    const int row = m_table->currentRow();
    // A row below 1 covers both the top row and no current row, which is -1. The link is tested
    // last, so neither case raises a prompt.
    if (!m_controller || row < 1 || row >= m_copies.size() || !checkConnected())
        return;
    // Only asks for the new place; neither the copies nor the rows are moved here.
    m_controller->reorderGauge(m_copies.at(row)->address(), row - 1);
}

void ConfigureGaugesTable::on_btnDown_clicked()
{
    const int row = m_table->currentRow();
    // The last row has nowhere to go: with three gauges, rows 0 and 1 pass and row 2 stops here.
    if (!m_controller || row < 0 || row >= m_copies.size() - 1 || !checkConnected())
        return;
    m_controller->reorderGauge(m_copies.at(row)->address(), row + 1);
}

// ---- Context menu ----

QList<int> ConfigureGaugesTable::selectedRows() const
{
    QList<int> rows;
    // Whole rows are selected, so the selection holds an index for each cell of a row. The test
    // keeps each row once.
    for (const QModelIndex &index : m_table->selectionModel()->selectedIndexes())
        if (!rows.contains(index.row()))
            rows.append(index.row());
    // The selection need not come in table order, and the prompts list the rows and names in the
    // order returned here.
    std::sort(rows.begin(), rows.end());
    return rows;
}

// Returns null when the click missed the items. Otherwise the caller has to dispose of the menu,
// which would stay a child of this widget until the widget goes.
QMenu *ConfigureGaugesTable::buildContextMenu(const QPoint &pos)
{
    if (!m_table->itemAt(pos))
        return nullptr;
    const QList<int> rows = selectedRows();
    const int n = rows.size();
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("gaugeTableMenu"));
    // With a single row there is no other gauge to copy to.
    if (m_table->rowCount() > 1) {
        menu->addAction(QStringLiteral("Copy the selected gauge's settings to all gauges"), this,
                        &ConfigureGaugesTable::copyGaugeSettings);
        menu->addSeparator();
    }
    menu->addAction(n == 1 ? QStringLiteral("Reset 1 gauge to default settings")
                           : QStringLiteral("Reset %1 gauges to default settings").arg(n),
                    this, &ConfigureGaugesTable::defaultGauge);
    menu->addSeparator();
    menu->addAction(n == 1 ? QStringLiteral("Delete 1 gauge") : QStringLiteral("Delete %1 gauges").arg(n),
                    this, &ConfigureGaugesTable::deleteGauge);
    // These entries act on one gauge, so they need exactly one selected row and a copy behind it.
    if (n == 1 && rows.first() < m_copies.size())
        addSingleGaugeEntries(menu, rows.first());
    return menu;
}

void ConfigureGaugesTable::on_tableWidget_customContextMenuRequested(const QPoint &pos)
{
    // Watched: the table, and the menu with it, may go while the menu runs.
    QPointer<QMenu> menu = buildContextMenu(pos);
    if (!menu)
        return;
    // The position is relative to the viewport, without the headers, so it must be mapped through
    // the viewport and not the table.
    menu->exec(m_table->viewport()->mapToGlobal(pos));
    if (menu)
        menu->deleteLater();
}

void ConfigureGaugesTable::copyGaugeSettings()
{
    // The source is the current row, whatever else is selected. The prompt counts from one, so row
    // 0 is called gauge 1.
    const int from = m_table->currentRow();
    if (from < 0)
        return;
    if (UserPrompt::question(
            this, QStringLiteral("Copy Gauge %1's Settings?").arg(from + 1),
            QStringLiteral("Are you sure you want to copy gauge %1's settings to the other gauges?")
                .arg(from + 1),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton) != QMessageBox::Yes)
        return;
    for (int row = 0; row < m_table->rowCount(); ++row)
        if (row != from)
            copyRowSettings(from, row);
}

// Drops selected rows that have no copy, so the callers can index m_copies with the result.
QList<int> ConfigureGaugesTable::selectedCopyRows() const
{
    QList<int> rows;
    for (int row : selectedRows())
        if (row < m_copies.size())
            rows << row;
    return rows;
}

// Both strings must contain %1 for the plural "s" and %2 for the list: rows in the title, names in
// the text. Rows must come from selectedCopyRows(), since each is used as an index without a
// check.
bool ConfigureGaugesTable::confirmForRows(const QList<int> &rows, const QString &title, const QString &text)
{
    QStringList names;
    for (int row : rows)
        names << m_copies.at(row)->name();
    const QString plural = rows.size() > 1 ? QStringLiteral("s") : QString();
    // The two values are put in by one arg() call, so a gauge name that itself contains "%1" is
    // not replaced. An answer other than Yes counts as a refusal.
    return UserPrompt::question(this, title.arg(plural, GaugeTableRules::joinedRows(rows)),
                                text.arg(plural, GaugeTableRules::joinedNames(names)),
                                QMessageBox::Yes | QMessageBox::No,
                                QMessageBox::NoButton) == QMessageBox::Yes;
}

// An empty selection ends here without a question.
void ConfigureGaugesTable::defaultGauge()
{
    const QList<int> rows = selectedCopyRows();
    if (rows.isEmpty())
        return;
    if (!confirmForRows(
            rows, QStringLiteral("Reset To Defaults Gauge%1 %2?"),
            QStringLiteral("Are you sure you want to reset gauge%1 %2 back to the default settings?")))
        return;
    for (int row : rows)
        resetRowSettings(row);
}

void ConfigureGaugesTable::deleteGauge()
{
    if (!m_controller)
        return;
    const QList<int> rows = selectedCopyRows();
    // The link is tested before the question, so the user is not asked to confirm a deletion that
    // could not be sent.
    if (rows.isEmpty() || !checkConnected())
        return;
    if (!confirmForRows(rows, QStringLiteral("Delete Gauge%1 %2?"),
                        QStringLiteral("Are you sure you want to delete gauge%1 %2?")))
        return;
    // Row, copy and record go when the unit confirms (gaugeRemoved); a refusal leaves them.
    for (int row : rows) {
        GaugeController *copy = m_copies.at(row);
        // The gauge's own card is preferred, and the table's controller serves copies that have
        // none. m_controller can be null by now, hence the test before use.
        GenericGaugeCardController *card = copy->card() ? copy->card() : m_controller.data();
        if (card)
            card->deleteGauge(copy->address());
    }
}
