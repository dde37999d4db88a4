// The MODBUS master card's page.
#include "wgtMODBUSMaster.h"

#include "CardPanelLook.h"
#include "MODBUSMasterCardController.h"
#include "MODBUSMasterForms.h"
#include "MODBUSMasterRequests.h"
#include "SCADAConnection.h"
#include "UserPrompt.h"
#include "wgtGaugeList.h"
#include "wgtMODBUSMasterSlave.h"
#include "wgtMODBUSMasterSlaveCalibration.h"
#include "wgtMODBUSMasterSlaveList.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QVBoxLayout>

namespace
{
// The two captions double as page state: on_btnConfiguration_clicked compares the button's text
// with this one to decide where to go, so the text must be set from these constants only.
const QString ConfigurationText = QStringLiteral("Configuration");
const QString GaugeListText = QStringLiteral("Gauge list");
} // namespace

// Builds the page, then wires it to the controller, which must not be null because it is
// dereferenced here without a test.
wgtMODBUSMaster::wgtMODBUSMaster(MODBUSMasterCardController *controller, QWidget *parent)
    : QWidget(parent), m_controller(controller)
{
    setObjectName(QStringLiteral("wgtMODBUSMaster"));
    setWindowTitle(QStringLiteral("MODBUS Master"));
    auto *outer = new QVBoxLayout(this);
    outer->setSpacing(4);
    outer->setContentsMargins(0, 0, 0, 0);
    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QStringLiteral("tabs"));
    m_tabs->setDocumentMode(false);
    m_tabs->setAutoFillBackground(false);
    outer->addWidget(m_tabs);

    auto *gauges = new QWidget;
    gauges->setObjectName(QStringLiteral("gauges"));
    auto *page = new QVBoxLayout(gauges);
    page->setSpacing(4);
    page->setContentsMargins(6, 6, 6, 6);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(4);
    m_configuration = new QPushButton(ConfigurationText, gauges);
    m_configuration->setObjectName(QStringLiteral("btnConfiguration"));
    m_clearCounts = new QPushButton(QStringLiteral("Clear counters"), gauges);
    m_clearCounts->setObjectName(QStringLiteral("btnClearErrorCounts"));
    buttons->addWidget(m_configuration);
    buttons->addWidget(m_clearCounts);
    buttons->addStretch(1);
    // Stretch 1 against 1000 for each panel leaves nearly all spare height to the visible panels;
    // hidden ones take no room in the layout.
    page->addLayout(buttons, 1);
    m_gauges = new wgtGaugeList(gauges);
    m_gauges->setObjectName(QStringLiteral("wgtGaugesList"));
    page->addWidget(m_gauges, 1000);
    m_slaveList = new wgtMODBUSMasterSlaveList(gauges);
    m_slaveList->setObjectName(QStringLiteral("wgtSlaveList"));
    page->addWidget(m_slaveList, 1000);
    m_calibration = new wgtMODBUSMasterSlaveCalibration(gauges);
    m_calibration->setObjectName(QStringLiteral("wgtCalibration"));
    page->addWidget(m_calibration, 1000);
    m_slave = new wgtMODBUSMasterSlave(gauges);
    m_slave->setObjectName(QStringLiteral("wgtConfigureSlave"));
    page->addWidget(m_slave, 1000);
    m_tabs->addTab(gauges, QStringLiteral("Gauges"));
    setTabOrder(m_tabs, m_configuration);
    setTabOrder(m_configuration, m_clearCounts);
    // Also binds on_btnSaveSettings_clicked to the slave panel's button, after its own handler.
    QMetaObject::connectSlotsByName(this);

    SCADAConnection *connection = controller->connection();
    connect(connection, &SCADAConnection::gaugeFrameDataItems, m_gauges, &wgtGaugeList::gaugeFrameDataItems);
    m_gauges->slot = controller->slot();
    m_gauges->setMODBUSMasterMode();
    // Without the control permission, the gauge view stays and the page offers no button that
    // leaves it.
    if (!CardPanelLook::hasPermission("control")) {
        m_configuration->hide();
        m_clearCounts->hide();
    }
    // Together with the two hide() calls below this gives the same state as
    // showView(View::Gauges), which matches the button's first caption.
    m_slaveList->setActive(false);
    m_calibration->setController(controller);
    m_slave->setController(controller);
    m_slaveList->setController(controller);
    m_calibration->hide();
    m_slave->hide();
    controller->setName(cardName(controller->slot()));

    using C = MODBUSMasterCardController;
    connect(controller, &C::eventAddGauge, m_gauges, &wgtGaugeList::address);
    connect(controller, &C::eventRemoveGauge, m_gauges, &wgtGaugeList::removeGauge);
    connect(controller, &C::eventGaugeErrorCounts, m_gauges, &wgtGaugeList::gaugeErrorCounts);
    connect(controller, &C::eventUpdateRowForAddress, m_gauges, &wgtGaugeList::updateRowForAddress);
    connect(controller, &C::eventSelectGauge, m_gauges, &wgtGaugeList::selectGauge);
    connect(controller, &C::eventGaugeTimeout, m_gauges, &wgtGaugeList::gaugeTimeout);
    connect(controller, &C::eventErrorMessage, m_gauges, &wgtGaugeList::errorMessage);
    connect(controller, &C::eventInfo, m_gauges, &wgtGaugeList::info);
    connect(controller, &C::eventReorder, m_gauges, &wgtGaugeList::reorder);
    connect(controller, &C::eventPressure, m_gauges, &wgtGaugeList::pressure);
    connect(controller, &C::eventTemperature, m_gauges, &wgtGaugeList::temperature);
    connect(controller, &C::eventDecodeText, m_gauges, &wgtGaugeList::decodeText);
    // Gauge data comes through the page and not straight to the table, because gaugeDataPoint
    // carries a name that has to be looked up first.
    connect(controller, &C::eventHandleGaugeData, this, &wgtMODBUSMaster::handleGaugeData);
    // Gauges the card listed before the page was made.
    for (GaugeController *gauge : controller->gauges) {
        // The signals connected above report later changes only. As with eventAddGauge, address()
        // comes first, then info() supplies the name for that address.
        m_gauges->address(gauge->address());
        m_gauges->info(gauge->name(), gauge->address());
    }
}

// Slot 10 is below 13, so it gives 10 - 7 = port 3. Slots below 8 are not expected: 7 would read
// as port 0.
QString wgtMODBUSMaster::cardName(int slot)
{
    if (slot >= 13)
        return QStringLiteral("MODBUS Master (TCP)");
    return QStringLiteral("MODBUS Master (port %1)").arg(slot - 7);
}

// Sets the visibility of all four panels from the view, so a switch never depends on the view
// before. The slave list shows in two views but is active only in Configuration. The button's
// caption is left to the callers.
void wgtMODBUSMaster::showView(View view)
{
    m_gauges->setVisible(view == View::Gauges);
    m_slaveList->setVisible(view == View::Gauges || view == View::Configuration);
    m_slaveList->setActive(view == View::Configuration);
    m_slave->setVisible(view == View::Slave);
    m_calibration->setVisible(view == View::Calibration);
}

// Replaces the address with the name the gauge table holds for it and passes the sample on.
void wgtMODBUSMaster::handleGaugeData(int address, quint32 timestamp, float pressure, float temperature)
{
    emit gaugeDataPoint(m_gauges->nameForAddress(address), time_t(timestamp), pressure, temperature);
}

void wgtMODBUSMaster::inactivated() {}

void wgtMODBUSMaster::activated() {}

// By the time this runs, the slave panel's handler has handed a successful change to
// setSlaveDynamicConfig, so the saved configuration can include it.
void wgtMODBUSMaster::on_btnSaveSettings_clicked()
{
    if (m_controller)
        m_controller->saveConfiguration();
}

// The slave panel's Back button ends here too. The caption is set so that the next click on the
// button leads to the gauges.
void wgtMODBUSMaster::backFromCalibration()
{
    m_configuration->setText(GaugeListText);
    showView(View::Configuration);
}

// The address goes in before the panel is shown, so the previous slave's rows and controls are
// already cleared when it appears. The caption stays as it was.
void wgtMODBUSMaster::configureSlave(int slaveAddress)
{
    m_slave->setSlaveAddress(slaveAddress);
    showView(View::Slave);
}

void wgtMODBUSMaster::calibrateGauge(int gaugeAddress)
{
    m_calibration->setGaugeAddress(gaugeAddress);
    showView(View::Calibration);
}

// The caption names the view a click leads to. From a slave or calibration view opened out of the
// configuration it still reads "Gauge list", so one click returns to the gauges without passing
// the slave list.
void wgtMODBUSMaster::on_btnConfiguration_clicked()
{
    if (m_configuration->text() == ConfigurationText) {
        m_configuration->setText(GaugeListText);
        showView(View::Configuration);
    } else {
        m_configuration->setText(ConfigurationText);
        showView(View::Gauges);
    }
}

// Counters are cleared only after a Yes.
void wgtMODBUSMaster::on_btnClearErrorCounts_clicked()
{
    if (UserPrompt::question(
            this, QStringLiteral("Clear Counters?"),
            QStringLiteral("Are you sure you want to clear the packet and error counters?")) ==
            QMessageBox::Yes &&
        m_controller)
        m_controller->clearGaugeErrorCounts();
}
