// The gauge simulator card's page.
#include "wgtGaugeSimCard.h"

#include "CardPanelLook.h"
#include "GaugeControllers.h"
#include "SCADAConnection.h"
#include "wgtConfigureGaugeSims.h"
#include "wgtGaugeList.h"
#include "widgetGraph.h"

#include <QtWidgets/QComboBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QVBoxLayout>

// Builds a gauge tab and a waveform tab, then wires them to the controller and enters the gauges
// it already holds. Gauge events go straight to the list, while line samples pass from the
// controller through this page's newData signal to the graph. The waveform is asked for only while
// the page is active, its Comms tab is in front and the graph is not paused. Widgets must exist
// and carry their object names before the slots are connected by name, and permissions then take
// away what the user may not use.
wgtGaugeSimCard::wgtGaugeSimCard(GaugeSimCardController *controller, QWidget *parent)
    : QWidget(parent), m_controller(controller)
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QStringLiteral("tabs"));
    m_tabs->setAutoFillBackground(false);
    outer->addWidget(m_tabs);

    auto *gauges = new QWidget;
    gauges->setObjectName(QStringLiteral("gauges"));
    auto *gaugesLayout = new QVBoxLayout(gauges);
    auto *row = new QHBoxLayout;
    m_configureButton = new QPushButton(QStringLiteral("Configure gauges"), gauges);
    m_configureButton->setObjectName(QStringLiteral("btnConfigureGauges"));
    row->addWidget(m_configureButton);
    row->addStretch(1);
    // Stretch 1 against 1000 keeps the button row thin. The table and the list have equal stretch
    // and trade places, so whichever is shown fills the rest.
    gaugesLayout->addLayout(row, 1);
    m_table = new wgtConfigureGaugeSims(gauges);
    gaugesLayout->addWidget(m_table, 1000);
    m_list = new wgtGaugeList(gauges);
    m_list->setObjectName(QStringLiteral("wgtGaugesList"));
    gaugesLayout->addWidget(m_list, 1000);
    m_tabs->addTab(gauges, QStringLiteral("Gauges"));

    m_comms = new QWidget;
    m_comms->setObjectName(QStringLiteral("comms"));
    auto *commsLayout = new QVBoxLayout(m_comms);
    auto *choices = new QHBoxLayout;
    auto *zoom = new QComboBox(m_comms);
    zoom->setObjectName(QStringLiteral("cbxZoom"));
    // The order matters: the index becomes a power of two, so "8X" at index 3 gives 1 << 3 = 8.
    zoom->addItems({QStringLiteral("Full zoom"), QStringLiteral("2X"), QStringLiteral("4X"),
                    QStringLiteral("8X"), QStringLiteral("16X")});
    choices->addWidget(zoom, 1);
    auto *view = new QComboBox(m_comms);
    view->setObjectName(QStringLiteral("cbxView"));
    // The order matters here too, since the index picks the bit written to the unit: "Filters 1 &
    // 2" at index 7 gives 0x80.
    view->addItems({QStringLiteral("Raw data"), QStringLiteral("Filter 1"), QStringLiteral("Filter 2"),
                    QStringLiteral("Filter 3"), QStringLiteral("Filter 4"), QStringLiteral("Filter 5"),
                    QStringLiteral("Filter 6"), QStringLiteral("Filters 1 & 2"),
                    QStringLiteral("Filters 3 & 4"), QStringLiteral("Filters 5 & 6")});
    choices->addWidget(view, 1);
    commsLayout->addLayout(choices, 1);
    m_graph = new widgetGraph(m_comms);
    m_graph->setObjectName(QStringLiteral("widget"));
    m_graph->setMinimumSize(100, 100);
    commsLayout->addWidget(m_graph, 1000);
    m_tabs->addTab(m_comms, QStringLiteral("Comms"));
    m_tabs->setCurrentIndex(0);
    QMetaObject::connectSlotsByName(this);

    connect(controller->connection(), &SCADAConnection::gaugeFrameDataItems, m_list,
            &wgtGaugeList::gaugeFrameDataItems);
    m_list->slot = controller->slot();
    if (!CardPanelLook::hasPermission("control"))
        m_configureButton->hide();
    // removeTab does not delete the page, so m_comms and the graph stay valid for the connections
    // below. The page can no longer be current, which keeps the waveform off.
    if (!CardPanelLook::hasPermission("viewData"))
        m_tabs->removeTab(m_tabs->indexOf(m_comms));
    m_table->hide();
    connect(this, &wgtGaugeSimCard::newData, m_graph, &widgetGraph::handleNewData);
    m_graph->setController(controller);
    m_graph->setSlot(controller->slot());
    m_table->setGauges(controller->gauges);
    connect(controller, &GaugeSimCardController::eventAddGauge, m_list, &wgtGaugeList::address);
    connect(controller, &GaugeSimCardController::eventRemoveGauge, m_list, &wgtGaugeList::removeGauge);
    connect(controller, &GaugeSimCardController::eventInfo, m_list, &wgtGaugeList::info);
    connect(controller, &GaugeSimCardController::eventErrorMessage, m_list, &wgtGaugeList::errorMessage);
    connect(controller, &GaugeSimCardController::eventReorder, m_list, &wgtGaugeList::reorder);
    connect(controller, &GaugeSimCardController::sampleRate, m_graph, &widgetGraph::handleSampleRate);
    // The controller's side of the page: its line data and gauge list.
    connect(controller, &GaugeSimCardController::newData, this, &wgtGaugeSimCard::newData);
    connect(controller, &GaugeSimCardController::newGaugeList, m_table, &wgtConfigureGaugeSims::newGaugeList);
    // The signals connected above report only later changes, so gauges known before the page was
    // built are entered here.
    for (GaugeController *gauge : controller->gauges) {
        m_list->address(gauge->address());
        m_list->info(gauge->name(), gauge->address());
    }
}

void wgtGaugeSimCard::on_btnConfigureGauges_clicked()
{
    // isHidden tells whether the table itself was hidden, whereas isVisible would also be false
    // whenever the whole page is off screen.
    const bool showTable = m_table->isHidden();
    m_table->setVisible(showTable);
    m_list->setVisible(!showTable);
    m_configureButton->setText(showTable ? QStringLiteral("Show gauge panel")
                                         : QStringLiteral("Configure gauges"));
}

void wgtGaugeSimCard::on_btnSaveSettings_clicked()
{
    m_controller->saveConfiguration();
}

void wgtGaugeSimCard::on_cbxZoom_currentIndexChanged(int index)
{
    // A combo box reports -1 when nothing is selected, and shifting by a negative count is
    // undefined.
    if (index >= 0)
        m_graph->setZoom(1 << index);
}

void wgtGaugeSimCard::on_cbxView_currentIndexChanged(int index)
{
    if (index < 0 || !m_controller)
        return;
    const int bit = 1 << index;
    // Without the control permission the unit's register is left alone, but the graph still
    // changes its view mode.
    if (CardPanelLook::hasPermission("control"))
        m_controller->writeRegister(0x510, bit);
    m_graph->setViewMode(bit);
}

void wgtGaugeSimCard::updateWaveform(QWidget *currentPage)
{
    m_controller->setWaveformEnabled(currentPage == m_comms && !m_graph->isPaused());
}

// The index can be -1 when no tab is left; widget() then returns null, which does not match
// m_comms, so the waveform goes off.
void wgtGaugeSimCard::on_tabs_currentChanged(int index)
{
    updateWaveform(m_tabs->widget(index));
}

void wgtGaugeSimCard::activated()
{
    updateWaveform(m_tabs->currentWidget());
}

// Switches off whatever tab is in front. The tab choice is kept, so activated() can work out the
// right state again.
void wgtGaugeSimCard::inactivated()
{
    m_controller->setWaveformEnabled(false);
}
