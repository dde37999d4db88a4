// The MODBUS master card's slave table.
#include "wgtMODBUSMasterSlaveList.h"

#include "DeskHooks.h"
#include "MODBUSMap.h"
#include "MODBUSMasterCardController.h"
#include "MODBUSMasterForms.h"
#include "MODBUSMasterRequests.h"
#include "MODBUSMasterSlaveType.h"
#include "SCADAConnection.h"
#include "UserPrompt.h"
#include "WidgetDialog.h"
#include "dlgMODBUSMasterSlaveAddRemove.h"
#include "wgtMODBUSMap.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSpacerItem>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QVBoxLayout>

#include <memory>

namespace
{
// Stands for a voltage or current without a reading and is compared exactly, so it has to be
// passed on unchanged. It lies below both lower limits in paintLineCells(), which makes such a
// cell red as well.
constexpr float NoValue = -999.0f;

// The unit lists its slaves itself from this version on.
bool listsSlaves(const SCADAConnection *connection)
{
    // A missing connection counts as a unit that does not list its slaves, which sends onTimer()
    // down the local refresh path.
    return connection && connection->firmwareVersion() > 1.775;
}

struct CellLook {
    QColor background;
    QColor selectedBackground;
    QColor text;
};

// Bad is tested first and wins over low. A line at 0.2 V meets both conditions in paintLineCells()
// and comes out red, not yellow.
CellLook lookFor(bool bad, bool low)
{
    if (bad)
        return {Qt::red, QColor(200, 0, 0), Qt::white};
    if (low)
        return {Qt::yellow, QColor(200, 200, 0), Qt::black};
    return {Qt::black, QColor(80, 80, 80), Qt::green};
}

void paintCell(QTableWidgetItem *item, const CellLook &look, bool selected, const QString &text)
{
    // With the selectable flag gone Qt does not highlight these cells, so the selection is drawn
    // by hand here through the darker background and the bold font. The caller supplies the
    // selected state from column 0.
    item->setFlags(item->flags() & ~(Qt::ItemIsSelectable | Qt::ItemIsEditable));
    item->setBackground(selected ? look.selectedBackground : look.background);
    item->setForeground(look.text);
    item->setText(text);
    QFont font = item->font();
    // The font is set only when boldness changes, which spares the item a needless update on each
    // refresh.
    if (font.bold() != selected) {
        font.setBold(selected);
        item->setFont(font);
    }
}
} // namespace

wgtMODBUSMasterSlaveList::wgtMODBUSMasterSlaveList(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("wgtMODBUSMasterSlaveList"));
    setWindowTitle(QStringLiteral("MODBUS Master Slave List"));
    auto *outer = new QVBoxLayout(this);
    outer->setSpacing(4);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *row = new QHBoxLayout;
    outer->addLayout(row);
    m_table = new QTableWidget(0, 4, this);
    m_table->setObjectName(QStringLiteral("tableWidget"));
    m_table->setHorizontalHeaderLabels({QStringLiteral("Slave address"), QStringLiteral("Gauge count"),
                                        QStringLiteral("Line voltage"), QStringLiteral("Line current")});
    m_table->setAlternatingRowColors(false);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->horizontalHeader()->setStretchLastSection(false);
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_table->verticalHeader()->hide();
    row->addWidget(m_table, 1);
    m_buttonColumn = new QVBoxLayout;
    m_buttonColumn->setObjectName(QStringLiteral("vlConfigure"));
    m_buttonColumn->setSpacing(2);
    auto button = [this](const char *name, const char *text) {
        auto *made = new QPushButton(QLatin1String(text), this);
        made->setObjectName(QLatin1String(name));
        return made;
    };
    m_configure = button("btnConfigure", "Configure slave");
    m_poll = button("btnPollRegisters", "Poll registers");
    m_add = button("btnAddSlave", "Add slave");
    m_remove = button("btnRemoveSlave", "Remove slave");
    m_buttonColumn->addWidget(m_configure);
    m_buttonColumn->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    m_buttonColumn->addWidget(m_poll);
    m_buttonColumn->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    m_buttonColumn->addWidget(m_add);
    m_buttonColumn->addWidget(m_remove);
    row->addLayout(m_buttonColumn);
    setTabOrder(m_table, m_configure);
    setTabOrder(m_configure, m_poll);
    setTabOrder(m_poll, m_add);
    setTabOrder(m_add, m_remove);
    // Binds the on_..._clicked() slots and on_tableWidget_itemSelectionChanged() by object name,
    // so the names given above must match the slot names.
    QMetaObject::connectSlotsByName(this);
    setActive(false);
    updateSlaveButtons();

    m_timer = new QTimer(this);
    m_timer->setInterval(RefreshMs);
    connect(m_timer, &QTimer::timeout, this, &wgtMODBUSMasterSlaveList::onTimer);
    // The timer runs before there is a controller; onTimer() returns at once until setController()
    // has supplied one.
    m_timer->start();
}

void wgtMODBUSMasterSlaveList::setController(MODBUSMasterCardController *controller)
{
    m_controller = controller;
    if (!controller)
        return;
    connect(controller, &MODBUSMasterCardController::lineData, this,
            &wgtMODBUSMasterSlaveList::handleLineData);
    connect(controller, &MODBUSMasterCardController::slaveList, this, &wgtMODBUSMasterSlaveList::slaveList);
    controller->connection()->requestSlaveTypes();
    // Runs one refresh cycle immediately, so the table does not stay empty for the first 5
    // seconds. It needs m_controller, which is why the pointer is stored first.
    onTimer();
}

void wgtMODBUSMasterSlaveList::setActive(bool active)
{
    m_active = active;
    m_configure->setVisible(active);
    m_add->setVisible(active);
    m_remove->setVisible(active);
    m_buttonColumn->setEnabled(active);
}

// The row is looked up by slave address and the items in it are used without a null check, so
// rowForNumber() has to return a valid row with its cells filled. Calling this again for the same
// address updates the row.
int wgtMODBUSMasterSlaveList::updateRow(const MODBUSMasterSlaveInfo &info)
{
    const int row = MODBUSMasterForms::rowForNumber(m_table, info.address, true);
    const Qt::Alignment centred = Qt::AlignHCenter | Qt::AlignVCenter;
    QTableWidgetItem *address = m_table->item(row, 0);
    address->setData(Qt::DisplayRole, info.address); // sorts as a number
    address->setTextAlignment(centred);
    address->setFlags(address->flags() & ~Qt::ItemIsEditable);
    QTableWidgetItem *gauges = m_table->item(row, 1);
    gauges->setData(Qt::DisplayRole, info.gaugeCount);
    gauges->setTextAlignment(centred);
    gauges->setFlags(gauges->flags() & ~Qt::ItemIsEditable);
    paintLineCells(row, info);
    return row;
}

// Colour and text are decided separately. 24 V is shown green on black, 11.5 V yellow and 31.5 V
// red, each with its number, while a stale row turns red and reads "<no data>" whatever its last
// values were. The limits themselves are still good: exactly 31.0 V is not bad.
void wgtMODBUSMasterSlaveList::paintLineCells(int row, const MODBUSMasterSlaveInfo &info)
{
    // A slave that has not reported yet has an invalid time and counts as stale too.
    const bool stale = !info.lastUpdate.isValid() || info.lastUpdate.msecsTo(QTime::currentTime()) > StaleMs;
    const bool selected = m_table->item(row, 0)->isSelected();
    const float voltage = info.voltage;
    const float current = info.current;
    paintCell(m_table->item(row, 2), lookFor(voltage < 0.5f || voltage > 31.0f || stale, voltage < 12.0f),
              selected,
              voltage == NoValue || stale ? QStringLiteral("<no data>")
                                          : QStringLiteral("%1 V").arg(double(voltage), 0, 'f', 2));
    // Same scheme for the current: 3.5 mA is yellow, 4.0 mA normal, and below 2 or above 50 mA
    // red.
    paintCell(m_table->item(row, 3), lookFor(current < 2.0f || current > 50.0f || stale, current < 4.0f),
              selected,
              current == NoValue || stale ? QStringLiteral("<no data>")
                                          : QStringLiteral("%1 mA").arg(double(current), 0, 'f', 2));
}

// The list text is not parsed here; the rows are rebuilt from the controller's own slave records.
void wgtMODBUSMasterSlaveList::slaveList(const QString &)
{
    refresh();
}

void wgtMODBUSMasterSlaveList::refresh()
{
    if (!m_controller)
        return;
    // Each row written is marked, and finish() has to come after the loop, when it is known which
    // rows still belong to a slave.
    MODBUSMasterForms::TableRefresh refresh(m_table);
    for (const MODBUSMasterSlaveInfo &info : m_controller->slaves())
        refresh.mark(updateRow(info));
    refresh.finish();
    // A selected slave that left the list takes its selection with it.
    updateSlaveButtons();
}

// Looks at column 0 alone, because the line cells are not selectable and could not tell.
int wgtMODBUSMasterSlaveList::selectedRow() const
{
    for (int row = 0; row < m_table->rowCount(); ++row)
        if (const QTableWidgetItem *address = m_table->item(row, 0); address && address->isSelected())
            return row;
    return -1;
}

void wgtMODBUSMasterSlaveList::updateSlaveButtons()
{
    const bool selected = selectedRow() >= 0;
    m_configure->setEnabled(selected);
    m_poll->setEnabled(selected);
}

// The reported values are not used directly: the row is painted from the controller's record,
// which also holds the time of the last update. An address the controller does not list changes
// nothing.
void wgtMODBUSMasterSlaveList::handleLineData(int, int address, float, float)
{
    if (!m_controller)
        return;
    for (const MODBUSMasterSlaveInfo &info : m_controller->slaves())
        if (info.address == address)
            updateRow(info);
}

void wgtMODBUSMasterSlaveList::on_tableWidget_itemSelectionChanged()
{
    updateSlaveButtons();
    if (!m_controller)
        return;
    // Every row is repainted, since the one that lost the selection needs its normal colours back
    // as much as the new one needs the selected ones.
    for (const MODBUSMasterSlaveInfo &info : m_controller->slaves())
        updateRow(info);
}

void wgtMODBUSMasterSlaveList::onTimer()
{
    if (!m_controller)
        return;
    // On units that list their slaves the table is redrawn when the answer reaches slaveList().
    // Otherwise refresh() runs here, which also lets rows turn stale when no line reports arrive.
    if (listsSlaves(m_controller->connection()))
        MODBUSMasterRequests::requestSlaveList(m_controller);
    else
        refresh();
}

void wgtMODBUSMasterSlaveList::on_btnConfigure_clicked()
{
    const int row = selectedRow();
    if (!m_controller || row < 0)
        return;
    if (MODBUSMasterPanel *panel = m_controller->panel())
        panel->configureSlave(m_table->item(row, 0)->text().toInt());
}

void wgtMODBUSMasterSlaveList::addOrRemove(bool add)
{
    if (!m_controller)
        return;
    // exec() runs its own event loop, during which the dialog may be destroyed along with its
    // parent. The QPointer then reads null, accepted becomes false and nothing of this object is
    // touched afterwards.
    QPointer<dlgMODBUSMasterSlaveAddRemove> asked =
        new dlgMODBUSMasterSlaveAddRemove(m_controller->connection(), add, this);
    const bool accepted = asked->exec() == QDialog::Accepted && asked;
    std::unique_ptr<dlgMODBUSMasterSlaveAddRemove> held(
        asked.data()); // goes with this call, its answers read
    if (!accepted)
        return;
    const dlgMODBUSMasterSlaveAddRemove &dialog = *held;
    const int address = dialog.enteredAddress;
    // Applies to adding and removing alike: 1 and 254 pass, 0 and 255 are refused before any
    // request is sent.
    if (address < 1 || address > 254) {
        UserPrompt::information(this, QStringLiteral("Invalid Address"),
                                QStringLiteral("The entered address is not a valid slave MODBUS address."));
        return;
    }
    if (add) {
        if (dialog.chosenTypeName.isEmpty()) {
            UserPrompt::critical(this, QStringLiteral("No Slave Type"),
                                 QStringLiteral("The slave type is empty!"));
            return;
        }
        if (!MODBUSMasterRequests::addSlave(m_controller, address, dialog.chosenTypeName)) {
            MODBUSMasterForms::tellNotSent(this);
            return;
        }
    } else {
        MODBUSMasterRequests::removeSlave(m_controller, address);
    }
    // Both lists are asked for again, as adding or removing a slave can change the gauges as well
    // as the slaves.
    MODBUSMasterRequests::requestGaugeList(m_controller);
    MODBUSMasterRequests::requestSlaveList(m_controller);
}

void wgtMODBUSMasterSlaveList::on_btnAddSlave_clicked()
{
    addOrRemove(true);
}

void wgtMODBUSMasterSlaveList::on_btnRemoveSlave_clicked()
{
    addOrRemove(false);
}

void wgtMODBUSMasterSlaveList::on_btnPollRegisters_clicked()
{
    const int row = selectedRow();
    if (!m_controller || row < 0)
        return;
    bool ok = false;
    const int address = m_table->item(row, 0)->text().toInt(&ok);
    // slaveInfo() is asked only for a number that parsed and is not negative. A negative address
    // in the record that comes back means there is no such slave, and the next test stops there.
    const MODBUSMasterSlaveInfo info =
        ok && address >= 0 ? m_controller->slaveInfo(address) : MODBUSMasterSlaveInfo();
    if (!ok || address < 0 || info.address < 0)
        return;
    QPointer<wgtMODBUSMap> editor = new wgtMODBUSMap(this);
    // A slave without a known type is still polled, but with the editor's own initial map and byte
    // order.
    if (info.slaveType) {
        editor->map->copyFrom(info.slaveType->map());
        editor->endianMode = info.slaveType->endianMode();
    }
    QPointer<WidgetDialog> dialog =
        new WidgetDialog(this, QStringLiteral("Slave Type MODBUS Registers"), editor, 1024, 800);
    // Slot, address and connection are handed over before the registers are refreshed and the
    // dialog starts.
    editor->startPolling(m_controller->slot(), address);
    editor->setConnection(m_controller->connection());
    editor->refreshRegisters();
    dialog->exec();
    // The dialog goes first. If the editor is destroyed with it, the QPointer turns null and the
    // second delete does nothing; otherwise the editor is released here.
    delete dialog;
    delete editor;
}
