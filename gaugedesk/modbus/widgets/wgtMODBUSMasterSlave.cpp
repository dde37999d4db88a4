// The MODBUS master card's slave panel.
#include "wgtMODBUSMasterSlave.h"

#include "DeskHooks.h"
#include "MODBUSMasterCardController.h"
#include "MODBUSMasterForms.h"
#include "MODBUSMasterRequests.h"
#include "MODBUSMasterSlaveType.h"
#include "UserPrompt.h"
#include "dlgMODBUSMasterCreateGauge.h"
#include "wgtDynamicSettings.h"

#include <QtCore/QPointer>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSpacerItem>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QVBoxLayout>

#include <memory>

using namespace MODBUSMasterForms;

// Builds the controls only. The panel has no data until setController connects it and
// setSlaveAddress picks a slave and sends the requests.
wgtMODBUSMasterSlave::wgtMODBUSMasterSlave(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("wgtMODBUSMasterSlave"));
    setWindowTitle(QStringLiteral("MODBUS Master Slave"));
    // The names matter beyond styling: connectSlotsByName pairs them with the on_<name>_clicked
    // slots. If a button is renamed without its slot, it still compiles but a click does nothing.
    auto named = [](QWidget *widget, const char *name) {
        widget->setObjectName(QLatin1String(name));
        return widget;
    };
    auto *layout = new QVBoxLayout(this);
    auto *back = new QPushButton(QStringLiteral("Back to slave list"), this);
    named(back, "btnBack");
    auto *backRow = new QHBoxLayout;
    backRow->addWidget(back);
    backRow->addStretch(1);
    layout->addLayout(backRow);

    auto *group = new QGroupBox(QStringLiteral("Slave settings"), this);
    named(group, "groupBox");
    auto *grid = new QGridLayout(group);
    m_addressLabel = new QLabel(QStringLiteral("Slave address"), group);
    named(m_addressLabel, "lblAddress");
    m_addressValue = new QLabel(QStringLiteral("<address>"), group);
    named(m_addressValue, "lblAddressValue");
    // A label guesses by default whether its text is markup. Plain text makes the placeholder in
    // angle brackets, and any value set later, show exactly as written.
    m_addressValue->setTextFormat(Qt::PlainText);
    m_save = new QPushButton(QStringLiteral("Save slave settings"), group);
    named(m_save, "btnSaveSettings");
    auto *typeLabel = new QLabel(QStringLiteral("Slave type"), group);
    named(typeLabel, "lblSlaveType");
    m_typeText = new QLabel(QStringLiteral("<slave type>"), group);
    named(m_typeText, "lblSlaveTypeText");
    m_typeText->setTextFormat(Qt::PlainText);
    m_changeAddress = new QPushButton(QStringLiteral("Change address"), group);
    named(m_changeAddress, "btnChangeAddress");
    m_changeAddress->setEnabled(false); // no action of its own
    m_lineVoltageLabel = new QLabel(QStringLiteral("Line voltage"), group);
    named(m_lineVoltageLabel, "lblLineVoltage");
    m_lineVoltage = new QLineEdit(group);
    named(m_lineVoltage, "txtLineVoltage");
    m_lineCurrent = new QLabel(QStringLiteral("Current: <current> mA"), group);
    named(m_lineCurrent, "lblLineCurrentValue");
    m_lineCurrent->setTextFormat(Qt::PlainText);
    m_setLineVoltage = new QPushButton(QStringLiteral("Set line voltage"), group);
    named(m_setLineVoltage, "btnSetLineVoltage");
    m_setLineVoltage->setEnabled(false); // no action of its own
    m_settings = new wgtDynamicSettings(group);
    named(m_settings, "widgetDynamicSettings");
    grid->addWidget(m_addressLabel, 0, 0);
    grid->addWidget(m_addressValue, 0, 1);
    grid->addWidget(m_save, 0, 3);
    grid->addWidget(typeLabel, 1, 0);
    grid->addWidget(m_typeText, 1, 1);
    grid->addWidget(m_changeAddress, 1, 3);
    grid->addWidget(m_lineVoltageLabel, 2, 0);
    grid->addWidget(m_lineVoltage, 2, 1);
    grid->addWidget(m_lineCurrent, 2, 2);
    grid->addWidget(m_setLineVoltage, 2, 3);
    grid->addWidget(m_settings, 3, 0, 1, 4);
    // Spare width goes to the value column, so labels and buttons keep their natural size.
    grid->setColumnStretch(1, 1);
    layout->addWidget(group);

    auto *gauges = new QGroupBox(QStringLiteral("Gauges"), this);
    named(gauges, "grpGauges");
    auto *gaugesLayout = new QVBoxLayout(gauges);
    auto *warning =
        new QLabel(QStringLiteral("WARNING: Changes in this section take effect immediately !"), gauges);
    named(warning, "label");
    warning->setAlignment(Qt::AlignCenter);
    gaugesLayout->addWidget(warning);
    auto *row = new QHBoxLayout;
    // Column 0 holds the gauge index and column 1 the name. currentIndex() and the refresh code
    // rely on that order.
    m_table = new QTableWidget(0, 2, gauges);
    named(m_table, "tableWidget");
    m_table->setHorizontalHeaderLabels({QStringLiteral("Index"), QStringLiteral("Gauge name")});
    m_table->setAlternatingRowColors(true);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->verticalHeader()->hide();
    row->addWidget(m_table, 1);
    auto *buttons = new QVBoxLayout;
    m_addGauge = new QPushButton(QStringLiteral("Add gauge"), gauges);
    named(m_addGauge, "btnAddGauge");
    m_removeGauge = new QPushButton(QStringLiteral("Remove gauge"), gauges);
    named(m_removeGauge, "btnRemoveGauge");
    m_renameGauge = new QPushButton(QStringLiteral("Rename gauge"), gauges);
    named(m_renameGauge, "btnRenameGauge");
    m_calibrate = new QPushButton(QStringLiteral("Gauge calibration"), gauges);
    named(m_calibrate, "btnCalibrateGauge");
    buttons->addWidget(m_addGauge);
    buttons->addWidget(m_removeGauge);
    buttons->addWidget(m_renameGauge);
    // The expanding spacer pushes the calibration button to the bottom, apart from the buttons
    // that change the gauge list.
    buttons->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    buttons->addWidget(m_calibrate);
    row->addLayout(buttons);
    gaugesLayout->addLayout(row);
    layout->addWidget(gauges, 1);

    // setTabOrder links one pair at a time, so the loop starts at 1 and joins each widget to the
    // one before it: ten entries give nine links. A new control goes into the array at its place
    // in the sequence.
    QWidget *order[] = {back,    m_save,     m_changeAddress, m_lineVoltage, m_setLineVoltage,
                        m_table, m_addGauge, m_removeGauge,   m_renameGauge, m_calibrate};
    for (size_t i = 1; i < sizeof(order) / sizeof(order[0]); ++i)
        setTabOrder(order[i - 1], order[i]);
    // Has to stay last: it only finds children that already exist and have their names.
    QMetaObject::connectSlotsByName(this);
}

// A null controller is stored and nothing is connected; the slots that need one test for it. Call
// this once for a controller: the connections are neither unique nor undone, so a second call
// would run each handler twice per signal.
void wgtMODBUSMasterSlave::setController(MODBUSMasterCardController *controller)
{
    m_controller = controller;
    if (!controller)
        return;
    using C = MODBUSMasterCardController;
    connect(controller, &C::newGaugeList, this, &wgtMODBUSMasterSlave::newGaugeList);
    connect(controller, &C::gaugeChanged, this, &wgtMODBUSMasterSlave::gaugeChanged);
    connect(controller, &C::slaveSettings, this, &wgtMODBUSMasterSlave::handleSlaveSettings);
    connect(controller, &C::slaveTypeConfig, this, &wgtMODBUSMasterSlave::handleSlaveTypeConfig);
    connect(controller, &C::lineData, this, &wgtMODBUSMasterSlave::handleLineData);
    m_addGauge->show();
    m_removeGauge->show();
    m_renameGauge->show();
    m_save->show();
}

// Called with all flags false when a slave is picked, and with the abilities of its type once
// these are known.
void wgtMODBUSMasterSlave::showTypeControls(bool setAddress, bool lineVoltage, bool lineCurrent,
                                            bool setLineVoltage, bool calibration)
{
    m_changeAddress->setVisible(setAddress);
    m_lineVoltageLabel->setVisible(lineVoltage);
    m_lineVoltage->setVisible(lineVoltage);
    m_lineCurrent->setVisible(lineCurrent);
    m_setLineVoltage->setVisible(setLineVoltage);
    m_calibrate->setVisible(calibration);
}

// Clears what belongs to the previous slave and starts a chain of replies: the settings reply
// brings the type name, handleSlaveSettings then asks for the type's configuration, and
// handleSlaveTypeConfig shows the controls that type supports. m_address must be set before the
// requests, since the handlers use it to pick out their replies.
void wgtMODBUSMasterSlave::setSlaveAddress(int address)
{
    m_address = address;
    m_addressLabel->setText(QStringLiteral("Slave address: %1").arg(address));
    m_save->setEnabled(true);
    m_table->setRowCount(0);
    showTypeControls(false, false, false, false, false);
    m_settings->hide();
    MODBUSMasterRequests::requestSlaveSettings(m_controller, address);
    MODBUSMasterRequests::requestGaugeList(m_controller);
}

// A reply for another slave, such as one that arrives after the user has moved on, is dropped by
// the address test.
void wgtMODBUSMasterSlave::handleSlaveSettings(int address, float lineVoltage, const QString &slaveTypeName,
                                               const QString &dynamicSettingsDef,
                                               const QByteArray &dynamicConfig)
{
    if (address != m_address)
        return;
    m_addressValue->setText(QString::number(address));
    m_lineVoltage->setText(QString::number(double(lineVoltage), 'f', 3));
    m_settings->setSettings(dynamicSettingsDef, dynamicConfig, false);
    // A slave type without settings of its own leaves no empty area in the group box.
    m_settings->setVisible(m_settings->settingCount() > 0);
    // The type can only be asked for here, because its name arrives with this reply.
    MODBUSMasterRequests::requestSlaveTypeConfig(m_controller, slaveTypeName);
}

// The reply names a type but no slave, so it is matched against the type the controller has
// recorded for the current slave. The configuration bytes are not used here; the abilities come
// from the type object in that record.
void wgtMODBUSMasterSlave::handleSlaveTypeConfig(const QString &slaveTypeName, const QByteArray &)
{
    if (!m_controller)
        return;
    const MODBUSMasterSlaveInfo info = m_controller->slaveInfo(m_address);
    if (info.index < 0 || info.slaveTypeName != slaveTypeName)
        return;
    const MODBUSMasterSlaveType *type = info.slaveType.data();
    // Without a type object the bare type name is shown, and the controls stay hidden as
    // setSlaveAddress left them.
    m_typeText->setText(type ? type->description() : info.slaveTypeName);
    if (!type)
        return;
    // The voltage field serves two purposes. A type that reads line data but cannot set the
    // voltage shows the field and the current, while the set button stays hidden.
    showTypeControls(type->canSetAddress(), type->canSetLineVoltage() || type->canReadLineData(),
                     type->canReadLineData(), type->canSetLineVoltage(), type->canSetCalibration());
}

// Only the address and the current are used. A current of 12.5 is shown as "Current: 12.500 mA".
void wgtMODBUSMasterSlave::handleLineData(int, int address, float, float lineCurrent)
{
    if (address == m_address)
        m_lineCurrent->setText(QStringLiteral("Current: %1 mA").arg(double(lineCurrent), 0, 'f', 3));
}

// Brings the table in line with the controller's gauge list, keeping only the gauges of this
// slave. The signal passes the general controller type, so the pointer is compared to make sure it
// is this card's.
void wgtMODBUSMasterSlave::newGaugeList(GenericGaugeCardController *controller)
{
    if (!m_controller || controller != m_controller)
        return;
    TableRefresh refresh(m_table);
    for (const GaugeController *gauge : m_controller->gauges) {
        // A gauge address holds both slave and index. The slave part is compared with the low byte
        // of m_address, so 261 would compare as 5.
        if (slaveOf(gauge->address()) != (m_address & 0xFF))
            continue;
        const int index = indexOf(gauge->address());
        // With true the returned row is used unchecked and must have items in both columns;
        // gaugeChanged passes false and tests for a negative row.
        const int row = rowForNumber(m_table, index, true);
        QTableWidgetItem *indexItem = m_table->item(row, 0);
        QTableWidgetItem *nameItem = m_table->item(row, 1);
        // Stored as a number, not as text, so the column would sort 2 before 10; currentIndex()
        // still reads it back through text().
        indexItem->setData(Qt::DisplayRole, index);
        nameItem->setText(gauge->name());
        refresh.mark(row);
        // Both cells are read-only. The index cell tells the buttons which gauge is meant, so an
        // edit there would aim them at another one, and names are changed through the rename
        // dialog.
        indexItem->setFlags(indexItem->flags() & ~Qt::ItemIsEditable);
        nameItem->setFlags(nameItem->flags() & ~Qt::ItemIsEditable);
    }
    // Must follow the loop, when each row still in use has been marked.
    refresh.finish();
    m_table->resizeColumnToContents(1);
}

// Updates the name in one existing row. It adds no row, and a gauge the controller no longer knows
// leaves the names as they are; newGaugeList handles additions.
void wgtMODBUSMasterSlave::gaugeChanged(GenericGaugeCardController *controller, int address)
{
    if (!m_controller || controller != m_controller || slaveOf(address) != (m_address & 0xFF))
        return;
    GaugeController *gauge = m_controller->gaugeForAddress(address);
    const int row = gauge ? rowForNumber(m_table, indexOf(address), false) : -1;
    if (row >= 0)
        m_table->item(row, 1)->setText(gauge->name());
    m_table->resizeColumnToContents(1);
}

// Returns the gauge index shown in the selected row, not the row number, since indexes may have
// gaps. It is -1 when nothing is selected.
int wgtMODBUSMasterSlave::currentIndex() const
{
    const int row = m_table->currentRow();
    return row >= 0 && m_table->item(row, 0) ? m_table->item(row, 0)->text().toInt() : -1;
}

// Testing for an index above 0 covers both the -1 of an empty selection and a cell that does not
// hold a number, which reads as 0. Callers must expect null.
GaugeController *wgtMODBUSMasterSlave::gaugeOfIndex(int index) const
{
    return m_controller && index > 0 ? m_controller->gaugeForAddress(gaugeAddress(m_address, index))
                                     : nullptr;
}

// Checks everything first, then sends, then updates the controller's record, so a refused value or
// a failed send leaves the record unchanged.
void wgtMODBUSMasterSlave::on_btnSaveSettings_clicked()
{
    if (!m_controller)
        return;
    bool isNumber = false;
    // Parsing expects a decimal point whatever the system language, which matches how
    // handleSlaveSettings writes the field: "12,5" is refused, "12.5" accepted.
    float voltage = m_lineVoltage->text().trimmed().toFloat(&isNumber);
    const MODBUSMasterSlaveInfo info = m_controller->slaveInfo(m_address);
    if (info.index < 0)
        return;
    // A type that cannot set the voltage gets 0, and the field's text is ignored, so it cannot
    // block saving the other settings.
    if (!info.slaveType || !info.slaveType->canSetLineVoltage()) {
        voltage = 0.0f;
    } else if (!isNumber) {
        UserPrompt::critical(this, QStringLiteral("Bad Line Voltage"),
                             QStringLiteral("The entered line voltage is not valid."));
        return;
    }
    QString error;
    // Has to succeed before values() is read below; on failure it supplies the text for the
    // message.
    if (!m_settings->applyValues(error)) {
        UserPrompt::critical(this, QStringLiteral("Save Failed!"), error);
        return;
    }
    const QByteArray values = m_settings->values();
    if (!MODBUSMasterRequests::setSlaveSettings(m_controller, m_address, voltage, values)) {
        MODBUSMasterForms::tellNotSent(this);
        return;
    }
    m_controller->setSlaveDynamicConfig(m_address, values);
}

void wgtMODBUSMasterSlave::on_btnAddGauge_clicked()
{
    if (!m_controller)
        return;
    const MODBUSMasterSlaveInfo info = m_controller->slaveInfo(m_address);
    if (info.address != m_address || info.index < 0)
        return;
    // With a maximum of 8, a slave with 7 gauges passes and one with 8 is refused before the
    // dialog opens.
    if (info.gaugeCount >= info.maxGauges) {
        UserPrompt::critical(
            this, QStringLiteral("Too Many Gauges"),
            QStringLiteral("You can't have more than %1 gauges on this slave.").arg(info.maxGauges));
        return;
    }
    // Index -1 and an empty name stand for a new gauge; the rename handler passes the existing
    // ones.
    QPointer<dlgMODBUSMasterCreateGauge> asked =
        new dlgMODBUSMasterCreateGauge(m_controller, m_address, -1, QString(), this);
    // exec() runs its own event loop, in which this panel and its child dialog can be destroyed.
    // The QPointer then turns null, the result counts as not accepted, and the handler returns
    // without touching a member.
    const bool accepted = asked->exec() == QDialog::Accepted && asked;
    std::unique_ptr<dlgMODBUSMasterCreateGauge> held(asked.data()); // goes with this call, its answers read
    if (!accepted)
        return;
    const dlgMODBUSMasterCreateGauge &dialog = *held;
    if (dialog.enteredIndex < 1 || dialog.enteredIndex > 8) {
        UserPrompt::critical(this, QStringLiteral("Bad Gauge Index"),
                             QStringLiteral("The gauge index must be between 1 and 8."));
        return;
    }
    // The table is not changed here; it follows when the controller signals newGaugeList.
    m_controller->addGenericGauge(gaugeAddress(m_address, dialog.enteredIndex), dialog.enteredName);
    MODBUSMasterRequests::requestGaugeList(m_controller);
}

void wgtMODBUSMasterSlave::on_btnRemoveGauge_clicked()
{
    const int index = currentIndex();
    GaugeController *gauge = gaugeOfIndex(index);
    if (!gauge)
        return;
    // The name is filled in last, so percent signs inside it are not taken for placeholders.
    if (UserPrompt::question(this, QStringLiteral("Delete Gauge?"),
                             QStringLiteral("Are you sure you want to delete gauge #%1 (%2)?")
                                 .arg(index)
                                 .arg(gauge->name())) != QMessageBox::Yes)
        return;
    // The address is read from the record before removeGauge takes that record out, so these two
    // calls must keep their order.
    m_controller->deleteGauge(gauge->address());
    m_controller->removeGauge(gauge);
    MODBUSMasterRequests::requestGaugeList(m_controller);
}

void wgtMODBUSMasterSlave::on_btnRenameGauge_clicked()
{
    const int index = currentIndex();
    GaugeController *gauge = gaugeOfIndex(index);
    if (!gauge)
        return;
    // Kept apart from the pointer, which may no longer be valid once the dialog closes; the gauge
    // is looked up again by this address.
    const int address = gauge->address();
    QPointer<dlgMODBUSMasterCreateGauge> asked =
        new dlgMODBUSMasterCreateGauge(m_controller, m_address, index, gauge->name(), this);
    const bool accepted = asked->exec() == QDialog::Accepted && asked;
    std::unique_ptr<dlgMODBUSMasterCreateGauge> held(asked.data()); // goes with this call, its answers read
    if (!accepted)
        return;
    const dlgMODBUSMasterCreateGauge &dialog = *held;
    gauge = m_controller->gaugeForAddress(address); // the list may have changed meanwhile
    if (!gauge)
        return;
    // The name goes into the record first because sendSettings takes no arguments. Only the name
    // is taken from the dialog, so a rename cannot move a gauge to another index.
    gauge->setName(dialog.enteredName);
    const bool sent = gauge->sendSettings();
    // The unit's answer puts its own name back into the record.
    m_controller->requestGaugeInfo(address);
    if (!sent)
        UserPrompt::critical(
            this, QStringLiteral("Rename Failed"),
            QStringLiteral("The new name of gauge #%1 could not be sent to the unit.").arg(index));
}

// Needs only the index, not a gauge record. The switch goes through the panel interface because
// the page, not this widget, decides which view is visible; without a panel nothing happens.
void wgtMODBUSMasterSlave::on_btnCalibrateGauge_clicked()
{
    const int index = currentIndex();
    if (index < 0 || !m_controller)
        return;
    if (MODBUSMasterPanel *panel = m_controller->panel())
        panel->calibrateGauge(gaugeAddress(m_address, index));
}

// Leads to the slave list, like the return from calibration. Nothing is saved: unsent edits give
// way to the slave's own settings when their reply arrives after the next setSlaveAddress.
void wgtMODBUSMasterSlave::on_btnBack_clicked()
{
    if (m_controller)
        if (MODBUSMasterPanel *panel = m_controller->panel())
            panel->backFromCalibration();
}
