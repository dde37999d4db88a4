// The gauge-driver card's page.
#include "wgtGaugeDriverCard.h"

#include "CardPanelLook.h"
#include "CardTypeTable.h"
#include "DeskLog.h"
#include "GaugeControllers.h"
#include "PanelTexts.h"
#include "SCADAConnection.h"
#include "UserPrompt.h"
#include "WidgetDialog.h"
#include "dlgInputPower.h"
#include "dlgInputSampleRate.h"
#include "dlgInputScaling.h"
#include "wgtAVControl.h"
#include "wgtConfigureGauges.h"
#include "wgtDiagnosticAnalysis.h"
#include "wgtGaugeList.h"
#include "widgetGraph.h"

#include <QtCore/QPointer>
#include <QtCore/QTime>
#include <QtGui/QTextBlock>
#include <QtGui/QTextCursor>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDial>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QTextEdit>
#include <QtWidgets/QVBoxLayout>

namespace
{
// Runs the gauge-driver page: tabs for gauges, auto-voltage log, inputs, waveform and line
// settings, wired to one controller. Controller signals feed the gauge list, the graph and the
// log, while the controller's own writes come in through the setters. User actions go back as
// controller calls, mostly after a permission check. m_updateCounter tells the two directions
// apart: above 0, a changed dial or view list updates the page but sends nothing. Tabs that are
// not wanted are removed, yet their pages stay alive, so the member pointers to their widgets
// remain usable.
constexpr int AvLogLines = 1000;
constexpr int ViewRegister = 0x510;

QPushButton *button(QWidget *parent, const char *name, const QString &caption)
{
    auto *b = new QPushButton(caption, parent);
    b->setObjectName(QLatin1String(name));
    return b;
}
} // namespace

wgtGaugeDriverCard::wgtGaugeDriverCard(GaugeDriverCardController *controller, bool hideInputs,
                                       QWidget *parent)
    : QWidget(parent), m_controller(controller)
{
    // Kept hidden until the diagnostics button puts it in a dialog; it is created here so that
    // gauge list changes reach it from the start.
    m_diagnostic = new wgtDiagnosticAnalysis(this);
    m_diagnostic->hide();
    // The timer is a member and is destroyed before the QObject base deletes its children, so
    // having this page as parent does not delete it twice.
    m_rateTimer.setParent(this);
    m_rateTimer.setInterval(500);
    connect(&m_rateTimer, &QTimer::timeout, this, &wgtGaugeDriverCard::timeout);

    DeskLog::line(QStringLiteral("wgtGaugeDriverCard calling setupUi"));
    // Creates the widgets that the rest of the constructor connects and fills, so it has to come
    // before them.
    buildForm();
    DeskLog::line(QStringLiteral("wgtGaugeDriverCard back from setupUi"));
    CardPanelLook::styleTable(m_inputs);

    // This signal belongs to the connection rather than to this card's controller; the list is
    // told the card's slot just below.
    connect(controller->connection(), &SCADAConnection::gaugeFrameDataItems, m_gaugeList,
            &wgtGaugeList::gaugeFrameDataItems);
    connect(controller, &CardController::registerWriteRefused, this,
            &wgtGaugeDriverCard::registerWriteRefused);
    m_gaugeList->slot = controller->slot();

    // removeTab takes the page out of the tabs without deleting it. The flag must match the real
    // state, because onTimer relies on it to decide between inserting and removing.
    m_tabs->removeTab(m_tabs->indexOf(m_avPage));
    m_avTabRemoved = true;
    if (hideInputs)
        m_tabs->removeTab(m_tabs->indexOf(m_inputsPage));
    // The Gauges tab starts with the gauge list showing; on_btnConfigureGauges_clicked swaps the
    // two.
    m_configureGauges->hide();
    applyPermissions();

    // newData is a signal of this page that only passes through: the controller's newData is
    // connected to it further down, and from here it goes on to the graph.
    connect(this, &wgtGaugeDriverCard::newData, m_graph, &widgetGraph::handleNewData);
    m_avLog->append(QStringLiteral("Ready."));
    m_graph->setController(controller);
    m_graph->setSlot(controller->slot());
    m_configureGauges->setGauges(controller->gauges);
    connect(controller, &GaugeDriverCardController::avMessage, this, &wgtGaugeDriverCard::avMessage);
    connect(controller, &GaugeDriverCardController::lineIdleLevels, m_graph,
            &widgetGraph::handleLineIdleLevels);
    connect(controller, &GaugeDriverCardController::lineDataClear, m_graph, &widgetGraph::handleDataClear);
    connect(controller, &GaugeDriverCardController::sampleRate, m_graph, &widgetGraph::handleSampleRate);

    m_inputs->setColumnCount(3);
    CardPanelLook::showWaiting(m_inputs);

    m_diagnostic->setCardController(controller);
    m_diagnostic->setGauges(controller->gauges);

    // A second timer, separate from the rate timer, which runs as long as the page exists and
    // looks twice a second for auto-voltage gauges.
    auto *avTimer = new QTimer(this);
    avTimer->setInterval(500);
    connect(avTimer, &QTimer::timeout, this, &wgtGaugeDriverCard::onTimer);
    avTimer->start();

    // Index 2 is the 5 second view. The slots were connected in buildForm, so this also runs
    // on_cbxSpeed_currentTextChanged and sets the starting span.
    m_speed->setCurrentIndex(2);

    connect(controller, &GaugeDriverCardController::eventAddGauge, m_gaugeList, &wgtGaugeList::address);
    connect(controller, &GaugeDriverCardController::eventRemoveGauge, m_gaugeList,
            &wgtGaugeList::removeGauge);
    connect(controller, &GaugeDriverCardController::eventGaugeErrorCounts, m_gaugeList,
            &wgtGaugeList::gaugeErrorCounts);
    connect(controller, &GaugeDriverCardController::eventUpdateRowForAddress, m_gaugeList,
            &wgtGaugeList::updateRowForAddress);
    connect(controller, &GaugeDriverCardController::eventSelectGauge, m_gaugeList,
            &wgtGaugeList::selectGauge);
    connect(controller, &GaugeDriverCardController::eventGaugeTimeout, m_gaugeList,
            &wgtGaugeList::gaugeTimeout);
    connect(controller, &GaugeDriverCardController::eventErrorMessage, m_gaugeList,
            &wgtGaugeList::errorMessage);
    connect(controller, &GaugeDriverCardController::eventInfo, m_gaugeList, &wgtGaugeList::info);
    connect(controller, &GaugeDriverCardController::eventReorder, m_gaugeList, &wgtGaugeList::reorder);
    connect(controller, &GaugeDriverCardController::eventReorder, m_configureGauges,
            &wgtConfigureGauges::reorder);
    connect(controller, &GaugeDriverCardController::eventPressure, m_gaugeList, &wgtGaugeList::pressure);
    connect(controller, &GaugeDriverCardController::eventTemperature, m_gaugeList,
            &wgtGaugeList::temperature);
    connect(controller, &GaugeDriverCardController::eventDecodeText, m_gaugeList, &wgtGaugeList::decodeText);
    // Goes through this page rather than straight to the list, because handleGaugeData adds the
    // gauge's name before passing the point on.
    connect(controller, &GaugeDriverCardController::eventHandleGaugeData, this,
            &wgtGaugeDriverCard::handleGaugeData);
    // What the controller's own panel hook wires: line data and the gauge list replacement.
    connect(controller, &GaugeDriverCardController::newData, this, &wgtGaugeDriverCard::newData);
    connect(controller, &GaugeDriverCardController::newGaugeList, m_configureGauges,
            &wgtConfigureGauges::newGaugeList);
    connect(controller, &GaugeDriverCardController::newGaugeList, m_diagnostic,
            &wgtDiagnosticAnalysis::newGaugeList);
    // Gauges listed before the page existed.
    for (GaugeController *gauge : controller->gauges) {
        // Signals sent before the connections above never reached the list, so their effect is
        // repeated: the address first, then the name if the gauge's info has arrived.
        m_gaugeList->address(gauge->address());
        if (gauge->infoReceived())
            m_gaugeList->info(gauge->name(), gauge->address());
    }
    // Handlers take a count of 0 for a user's edit. This decrement has no matching increment in
    // the constructor, so the count has to start at 1, which keeps the view list and dials from
    // sending anything during construction.
    --m_updateCounter;
}

wgtGaugeDriverCard::~wgtGaugeDriverCard() = default;

void wgtGaugeDriverCard::buildForm()
{
    setWindowTitle(QStringLiteral("Form"));
    resize(958, 308);
    auto *outer = new QVBoxLayout(this);
    outer->setSpacing(4);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *row = new QHBoxLayout;
    outer->addLayout(row);
    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QStringLiteral("tabs"));
    m_tabs->setAutoFillBackground(false);
    m_tabs->setDocumentMode(false);
    row->addWidget(m_tabs);
    // All five pages are built whatever the permissions are. Tabs are taken away afterwards, so
    // code that reaches for the graph, dials or tables needs no null checks.
    m_gaugesPage = buildGaugesPage();
    m_avPage = buildAvPage();
    m_inputsPage = buildInputsPage();
    m_commsPage = buildCommsPage();
    m_settingsPage = buildSettingsPage();
    m_tabs->addTab(m_gaugesPage, QStringLiteral("Gauges"));
    m_tabs->addTab(m_avPage, QStringLiteral("AVAs"));
    m_tabs->addTab(m_inputsPage, QStringLiteral("Inputs"));
    m_tabs->addTab(m_commsPage, QStringLiteral("Comms"));
    m_tabs->addTab(m_settingsPage, QStringLiteral("Settings"));
    m_tabs->setCurrentIndex(0);
    // Matches the on_<object name>_<signal> slots to children by name, so a renamed object loses
    // its handler without a build error. It must run after the addTab calls, which make the pages
    // children of this widget.
    QMetaObject::connectSlotsByName(this);
}

QWidget *wgtGaugeDriverCard::buildGaugesPage()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("gauges"));
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(4);
    auto *buttons = new QHBoxLayout;
    m_configureButton = button(page, "btnConfigureGauges", QStringLiteral("Configure gauges"));
    buttons->addWidget(m_configureButton);
    buttons->addWidget(button(page, "btnClearErrorCounts", QStringLiteral("Clear counters")));
    buttons->addWidget(button(page, "btnTestDecoder", QStringLiteral("Calibration calculator")));
    buttons->addStretch(1);
    layout->addLayout(buttons, 1);
    // This widget and the gauge list share one place in the layout: both have stretch 1000 and one
    // of them is hidden, so the visible one takes nearly all the height.
    m_configureGauges = new wgtConfigureGauges(page);
    layout->addWidget(m_configureGauges, 1000);
    m_gaugeList = new wgtGaugeList(page);
    m_gaugeList->setObjectName(QStringLiteral("wgtGaugesList"));
    layout->addWidget(m_gaugeList, 1000);
    return page;
}

QWidget *wgtGaugeDriverCard::buildAvPage()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("avs"));
    auto *layout = new QHBoxLayout(page);
    auto *av = new wgtAVControl(page);
    av->setObjectName(QStringLiteral("avwidget"));
    layout->addWidget(av, 100);
    auto *column = new QVBoxLayout;
    auto *label = new QLabel(QStringLiteral("AVA communications log"), page);
    label->setObjectName(QStringLiteral("label"));
    label->setAlignment(Qt::AlignCenter);
    column->addWidget(label);
    m_avLog = new QTextEdit(page);
    m_avLog->setObjectName(QStringLiteral("textAVDebug"));
    m_avLog->setLineWrapMode(QTextEdit::NoWrap);
    m_avLog->setReadOnly(true);
    column->addWidget(m_avLog);
    layout->addLayout(column, 50);
    return page;
}

QWidget *wgtGaugeDriverCard::buildInputsPage()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("tabInputs"));
    auto *layout = new QVBoxLayout(page);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(button(page, "btnInputPower", QStringLiteral("Set line power")));
    auto *scaling = button(page, "btnInputScaling", QStringLiteral("Set scaling"));
    buttons->addWidget(scaling);
    buttons->addWidget(button(page, "btnInputSampleRate", QStringLiteral("Set sample rate")));
    buttons->addWidget(button(page, "btnInputSave", QStringLiteral("Save settings")));
    buttons->addStretch(1);
    layout->addLayout(buttons);
    m_inputs = new QTableWidget(0, 3, page);
    m_inputs->setObjectName(QStringLiteral("tableInputs"));
    m_inputs->setHorizontalHeaderLabels(
        {QStringLiteral("Power"), QStringLiteral("Current (mA)"), QStringLiteral("Output (scaled)")});
    m_inputs->setEditTriggers(QAbstractItemView::NoEditTriggers);
    layout->addWidget(m_inputs);
    return page;
}

QWidget *wgtGaugeDriverCard::buildCommsPage()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("comms"));
    auto *layout = new QVBoxLayout(page);
    auto *controls = new QHBoxLayout;
    m_start = button(page, "btnStart", QStringLiteral("Start"));
    controls->addWidget(m_start);
    m_zoom = new QComboBox(page);
    m_zoom->setObjectName(QStringLiteral("cbxZoom"));
    // The order matters: on_cbxZoom_currentIndexChanged uses the index as a power of two, so entry
    // 0 is zoom 1 and entry 4, 16X, is zoom 16.
    m_zoom->addItems({QStringLiteral("Full zoom"), QStringLiteral("2X"), QStringLiteral("4X"),
                      QStringLiteral("8X"), QStringLiteral("16X")});
    controls->addWidget(m_zoom);
    m_view = new QComboBox(page);
    m_view->setObjectName(QStringLiteral("cbxView"));
    // The position of an entry is its bit number in on_cbxView_currentIndexChanged. Inserting or
    // reordering entries changes the value sent to the unit.
    m_view->addItems({QStringLiteral("Raw data"), QStringLiteral("Filter 1"), QStringLiteral("Filter 2"),
                      QStringLiteral("Filter 3"), QStringLiteral("Filter 4"), QStringLiteral("Filter 5"),
                      QStringLiteral("Filter 6"), QStringLiteral("Filters 1 & 2"),
                      QStringLiteral("Filters 3 & 4"), QStringLiteral("Filters 5 & 6")});
    controls->addWidget(m_view);
    m_speed = new QComboBox(page);
    m_speed->setObjectName(QStringLiteral("cbxSpeed"));
    // These captions are also input: PanelTexts::spanSeconds works out the span from the text, so
    // new wording has to be something it can read.
    m_speed->addItems(
        {QStringLiteral("1 second view"), QStringLiteral("2 second view"), QStringLiteral("5 second view"),
         QStringLiteral("10 second view"), QStringLiteral("30 second view"), QStringLiteral("60 second view"),
         QStringLiteral("90 second view"), QStringLiteral("5 minute view"), QStringLiteral("10 minute view"),
         QStringLiteral("30 minute view"), QStringLiteral("1 hour view"), QStringLiteral("3 hour view")});
    controls->addWidget(m_speed);
    auto *pause = button(page, "btnPause", QStringLiteral("Pause"));
    // Being checkable makes clicked carry the new state, which on_btnPause_clicked passes to the
    // graph.
    pause->setCheckable(true);
    controls->addWidget(pause);
    controls->addStretch(1);
    controls->addWidget(button(page, "btnDiagnosticAnalysis", QStringLiteral("Examine diagnostics")));
    controls->addWidget(button(page, "btnCaptureDebug", QStringLiteral("Capture debug data")));
    controls->addWidget(button(page, "btnAVTest", QStringLiteral("AV test")));
    layout->addLayout(controls, 1);
    m_graph = new widgetGraph(page);
    m_graph->setObjectName(QStringLiteral("widget"));
    m_graph->setMinimumSize(100, 100);
    layout->addWidget(m_graph, 1000);
    return page;
}

QWidget *wgtGaugeDriverCard::buildSettingsPage()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("settings"));
    auto *layout = new QVBoxLayout(page);

    auto *dials = new QHBoxLayout;
    // Builds one column of heading, dial, text field and unit label, and hands the dial and the
    // field back through the two pointer arguments so the members can be set.
    auto column = [page](const char *heading, const QString &headingText, QDial **dial, const char *dialName,
                         int maximum, QLineEdit **box, const char *boxName, const QString &boxText,
                         const char *unitName, const QString &unitText) {
        auto *v = new QVBoxLayout;
        auto *label = new QLabel(headingText, page);
        label->setObjectName(QLatin1String(heading));
        label->setAlignment(Qt::AlignCenter);
        v->addWidget(label);
        *dial = new QDial(page);
        (*dial)->setObjectName(QLatin1String(dialName));
        (*dial)->setRange(0, maximum);
        (*dial)->setValue(0);
        (*dial)->setNotchesVisible(true);
        v->addWidget(*dial);
        auto *h = new QHBoxLayout;
        *box = new QLineEdit(boxText, page);
        (*box)->setObjectName(QLatin1String(boxName));
        h->addWidget(*box);
        auto *unit = new QLabel(unitText, page);
        unit->setObjectName(QLatin1String(unitName));
        h->addWidget(unit);
        v->addLayout(h);
        return v;
    };
    // The dial counts tenths of a volt, so its end at 600 is 60.0 V.
    dials->addLayout(column("lblSetVoltage", QStringLiteral("Set voltage"), &m_voltageDial, "dialSetVoltage",
                            600, &m_voltageText, "txtSetVoltage", QStringLiteral("30.0"),
                            "lblSetVoltageUnits", QStringLiteral("V")));
    // This dial counts thousandths of an ampere, so 750 is 0.75 A, and the raw number is also the
    // milliamperes shown.
    dials->addLayout(column("lblCurrentLimit", QStringLiteral("Current limit"), &m_currentDial,
                            "dialSetCurrentLimit", 750, &m_currentText, "txtSetCurrentLimit",
                            QStringLiteral("100"), "lblSetCurrentLimitUnits", QStringLiteral("mA")));
    layout->addLayout(dials, 1);

    auto *presets = new QHBoxLayout;
    auto *steps = new QVBoxLayout;
    steps->addWidget(button(page, "btnVoltageUp", QStringLiteral("V+")));
    steps->addWidget(button(page, "btnVoltageDown", QStringLiteral("V-")));
    presets->addLayout(steps);
    presets->addWidget(button(page, "btnSetVoltage0", QStringLiteral("0 V")));
    auto *voltages = new QGridLayout;
    // The first index is the grid column, as the loop below places [c][r] at row r, column c: 15,
    // 20 and 24 V run down the left column. Names and captions must stay in the same order.
    const char *voltageNames[3][3] = {{"btnSetVoltage15", "btnSetVoltage20", "btnSetVoltage24"},
                                      {"btnSetVoltage25", "btnSetVoltage30", "btnSetVoltage40"},
                                      {"btnSetVoltage45", "btnSetVoltage48", "btnSetVoltage60"}};
    const char *voltageCaptions[3][3] = {
        {"15V", "20V", "24V"}, {"25 V", "30 V", "40 V "}, {"45 V ", "48 V ", "60 V"}};
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r)
            voltages->addWidget(button(page, voltageNames[c][r], QLatin1String(voltageCaptions[c][r])), r, c);
    presets->addLayout(voltages);
    auto *currents = new QGridLayout;
    // Ten buttons in two rows of five: i / 5 is the row and i % 5 the column, so entry 6,
    // btnCurrent_5, goes to row 1, column 1. The captions below run parallel to the names.
    const char *currentNames[10] = {"btnCurrent_0", "btnCurrent_1", "btnCurrent_1_3", "btnCurrent_2",
                                    "btnCurrent_3", "btnCurrent_4", "btnCurrent_5",   "btnCurrent_6",
                                    "btnCurrent_7", "btnCurrent_8"};
    const char *currentCaptions[10] = {"0 mA",   "100 mA", "130 mA", "200 mA", "300 mA",
                                       "400 mA", "500 mA", "600 mA", "700 mA", "MAX mA"};
    for (int i = 0; i < 10; ++i)
        currents->addWidget(button(page, currentNames[i], QLatin1String(currentCaptions[i])), i / 5, i % 5);
    presets->addLayout(currents);
    layout->addLayout(presets);

    auto *bottom = new QHBoxLayout;
    bottom->addWidget(button(page, "btnSendCoefficients", QStringLiteral("Send coefficients")));
    bottom->addStretch(1);
    bottom->addWidget(button(page, "btnSaveSettings", QStringLiteral("Save settings")));
    layout->addLayout(bottom);
    return page;
}

void wgtGaugeDriverCard::applyPermissions()
{
    // Looks widgets up by object name and skips a name it cannot find. A removed tab's page stays
    // a descendant of this widget, so its buttons are still found.
    auto hide = [this](std::initializer_list<const char *> names) {
        for (const char *name : names)
            if (auto *w = findChild<QWidget *>(QLatin1String(name)))
                w->hide();
    };
    if (!CardPanelLook::hasPermission("advancedFunctions"))
        hide({"cbxZoom", "cbxView", "btnStart", "btnSendCoefficients", "btnTestDecoder"});
    if (!CardPanelLook::hasPermission("control")) {
        hide({"btnClearErrorCounts", "btnConfigureGauges", "btnInputPower", "btnInputSampleRate",
              "btnInputSave", "btnInputScaling"});
        // Only the tab goes; the dials live on and still take the values the controller sets.
        m_tabs->removeTab(m_tabs->indexOf(m_settingsPage));
    }
    // Remembered because onTimer needs it later: the AVAs tab is offered only to users who may
    // view data. Without the Comms tab, updateWaveform never sees that page as current and keeps
    // the waveform off.
    m_viewData = CardPanelLook::hasPermission("viewData");
    if (!m_viewData)
        m_tabs->removeTab(m_tabs->indexOf(m_commsPage));
    if (!CardPanelLook::hasPermission("downloadData"))
        hide({"btnCaptureDebug"});
    if (!CardPanelLook::hasPermission("diagnostics"))
        hide({"btnDiagnosticAnalysis"});
    // Buttons without an action yet.
    hide({"btnAVTest", "btnTestDecoder"});
}

// ---- what the controller writes ----

void wgtGaugeDriverCard::addReceivedSamples(int count)
{
    // Counts up until the next click on Start sets it back to 0; timeout() turns it into a rate.
    m_sampleCount += count;
}

void wgtGaugeDriverCard::beginRemoteUpdate()
{
    // Each call needs its endRemoteUpdate, or the page stops sending the user's edits. Being a
    // count and not a flag, it allows nested updates.
    ++m_updateCounter;
}

void wgtGaugeDriverCard::endRemoteUpdate()
{
    --m_updateCounter;
}

void wgtGaugeDriverCard::setVoltageDial(int tenthsOfVolt)
{
    // The dial limits the value to 0..600 and signals only a real change; its handler then updates
    // the text and m_lineVoltage. Outside beginRemoteUpdate and endRemoteUpdate the handler would
    // take this for a user's edit and send it back.
    m_voltageDial->setValue(tenthsOfVolt);
}

void wgtGaugeDriverCard::setCurrentLimitDial(int thousandths)
{
    m_currentDial->setValue(thousandths);
}

void wgtGaugeDriverCard::setGraphCalibration(float voltageOffset, float voltageFactor, float currentOffset,
                                             float currentFactor)
{
    m_graph->setCalibration(voltageOffset, voltageFactor, currentOffset, currentFactor);
}

void wgtGaugeDriverCard::setGraphFlashData(const QByteArray &block)
{
    m_graph->setCalibration(block);
}

void wgtGaugeDriverCard::setInputRow(int row, const QString &power, const QString &current,
                                     const QString &scaled)
{
    // The table has room for four inputs, rows 0 to 3; other rows are dropped.
    if (row < 0 || row > 3)
        return;
    // The first reading turns the single waiting row into four rows. Later calls leave the row
    // count alone.
    if (m_inputs->rowCount() != 4)
        m_inputs->setRowCount(4);
    m_inputs->setItem(row, 0, new QTableWidgetItem(power));
    m_inputs->setItem(row, 1, new QTableWidgetItem(current));
    m_inputs->setItem(row, 2, new QTableWidgetItem(scaled));
}

// ---- Gauges and AVAs ----

void wgtGaugeDriverCard::handleGaugeData(int address, quint32 timestamp, float pressure, float temperature)
{
    // Listeners get the gauge by name, as the list knows it, instead of by address.
    emit gaugeDataPoint(m_gaugeList->nameForAddress(address), time_t(timestamp), pressure, temperature);
}

void wgtGaugeDriverCard::avMessage(int slot, int address, QString message)
{
    // The message carries its own slot number, and one for another card is ignored.
    if (slot != m_controller->slot())
        return;
    // The address must belong to a known auto-voltage gauge; the gauge also supplies the name for
    // the log line.
    GaugeController *gauge = m_controller->gaugeForAddress(address);
    if (!gauge || !gauge->isAutoVoltage())
        return;
    m_avLog->append(
        QStringLiteral("%1 : %2 : %3")
            .arg(QTime::currentTime().toString(QStringLiteral("hh:mm:ss")), gauge->name(), message));
    QTextDocument *document = m_avLog->document();
    // Trims from the top, so the newest 1000 lines stay: once a message makes 1001, the oldest is
    // removed.
    while (document->blockCount() > AvLogLines) {
        QTextCursor cursor(document->firstBlock());
        cursor.select(QTextCursor::BlockUnderCursor);
        // Extends the selection over the line's end as well. Without it the text would go but an
        // empty line would remain, and the block count would not fall.
        cursor.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    }
}

void wgtGaugeDriverCard::handleAVPromptToRecord(int, bool) {}

void wgtGaugeDriverCard::onTimer()
{
    // The flag keeps each change to one insertion or one removal, although this runs every half
    // second.
    if (m_avTabRemoved) {
        if (m_viewData && m_controller->hasAVGauge()) {
            m_avTabRemoved = false;
            // The tab goes to position 2, or to the end when there are fewer tabs. With Gauges,
            // Inputs, Comms and Settings present it lands between Inputs and Comms.
            m_tabs->insertTab(qMin(2, m_tabs->count()), m_avPage, QStringLiteral("AVAs"));
        }
    } else if (!m_controller->hasAVGauge()) {
        m_avTabRemoved = true;
        // If this was the current tab, Qt selects another one, and on_tabs_currentChanged then
        // decides about the waveform.
        m_tabs->removeTab(m_tabs->indexOf(m_avPage));
    }
}

void wgtGaugeDriverCard::on_btnConfigureGauges_clicked()
{
    // isHidden() reports the widget's own state. isVisible() would also be false whenever the tab
    // or window around it is not showing, and the toggle would go wrong.
    const bool showTable = m_configureGauges->isHidden();
    m_configureGauges->setVisible(showTable);
    m_gaugeList->setVisible(!showTable);
    m_configureButton->setText(showTable ? QStringLiteral("Show gauge panel")
                                         : QStringLiteral("Configure gauges"));
}

void wgtGaugeDriverCard::on_btnClearErrorCounts_clicked()
{
    if (!CardPanelLook::hasPermission("control"))
        return;
    // Any answer other than Yes leaves the counters alone.
    if (UserPrompt::question(this, QStringLiteral("Clear Counters?"),
                             QStringLiteral("Are you sure you want to clear the packet and error counters?"),
                             QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton) != QMessageBox::Yes)
        return;
    m_controller->clearGaugeErrorCounts();
}

void wgtGaugeDriverCard::on_btnTestDecoder_clicked() {}

void wgtGaugeDriverCard::on_btnAVTest_clicked() {}

// ---- Inputs ----

void wgtGaugeDriverCard::on_btnInputPower_clicked()
{
    // The three input dialogs work on the slot of the connection's Analog420Input card, not on
    // this driver card's own slot.
    SCADAConnection *connection = m_controller->connection();
    // The page can be destroyed while exec() runs its event loop, taking the dialog with it; the
    // QPointer is then null and the delete is harmless.
    QPointer<dlgInputPower> dialog =
        new dlgInputPower(connection, connection->slotOfCardType(int(CardType::Analog420Input)), this);
    dialog->exec();
    delete dialog.data();
}

void wgtGaugeDriverCard::on_btnInputScaling_clicked()
{
    SCADAConnection *connection = m_controller->connection();
    QPointer<dlgInputScaling> dialog =
        new dlgInputScaling(connection, connection->slotOfCardType(int(CardType::Analog420Input)),
                            int(CardType::Analog420Input), this);
    dialog->exec();
    delete dialog.data();
}

void wgtGaugeDriverCard::on_btnInputSampleRate_clicked()
{
    SCADAConnection *connection = m_controller->connection();
    QPointer<dlgInputSampleRate> dialog =
        new dlgInputSampleRate(connection, connection->slotOfCardType(int(CardType::Analog420Input)),
                               int(CardType::Analog420Input), this);
    dialog->exec();
    delete dialog.data();
}

void wgtGaugeDriverCard::on_btnInputSave_clicked()
{
    // Does nothing while a remote update is in progress, so a half-applied set of values is not
    // saved.
    if (m_updateCounter == 0 && CardPanelLook::hasPermission("control"))
        m_controller->saveConfiguration();
}

// ---- Comms ----

void wgtGaugeDriverCard::updateWaveform(QWidget *currentPage)
{
    // The waveform is wanted only while the Comms page is in front and the graph is not paused. A
    // null page, as when no tab is left, counts as not wanted, and the graph is cleared so no old
    // trace remains.
    const bool enabled = currentPage == m_commsPage && !m_graph->isPaused();
    m_controller->setWaveformEnabled(enabled);
    if (!enabled)
        m_graph->handleDataClear();
}

void wgtGaugeDriverCard::on_tabs_currentChanged(int index)
{
    updateWaveform(m_tabs->widget(index));
}

void wgtGaugeDriverCard::activated()
{
    // inactivated() switches the waveform off whatever tab is open, so on return the current tab
    // has to be looked at again.
    updateWaveform(m_tabs->currentWidget());
}

void wgtGaugeDriverCard::inactivated()
{
    // Called without asking which tab is open, since a page out of use needs no waveform.
    m_controller->setWaveformEnabled(false);
    m_graph->handleDataClear();
}

void wgtGaugeDriverCard::on_cbxSpeed_currentTextChanged(const QString &text)
{
    const int seconds = PanelTexts::spanSeconds(text);
    // Above firmware 1.775 the span is set through the controller, as seconds less one, so 5
    // seconds is passed as 4. For older firmware the graph sets its own speed and drops the data
    // collected at the previous one.
    if (m_controller->connection()->firmwareVersion() > 1.775) {
        m_controller->setWaveformView(seconds - 1);
    } else {
        m_graph->setSpeed(seconds);
        m_graph->handleDataClear();
    }
}

void wgtGaugeDriverCard::on_cbxZoom_currentIndexChanged(int index)
{
    // A combo box without a selection reports -1, which must not reach the shift. Index 3, 8X,
    // gives 1 << 3 = 8.
    if (index >= 0)
        m_graph->setZoom(1 << index);
}

void wgtGaugeDriverCard::on_cbxView_currentIndexChanged(int index)
{
    if (index < 0)
        return;
    // One bit per list entry: Raw data is 1, Filter 1 is 2, and Filters 1 & 2 at index 7 is 128.
    const int bit = 1 << index;
    m_graph->setViewMode(bit);
    // The graph has already followed the choice above; the unit is written only for a user's own
    // change and with the control permission.
    if (m_updateCounter == 0 && CardPanelLook::hasPermission("control")) {
        // Set before the write so that a refusal can be shown under this name.
        m_registerWriteAction = QStringLiteral("Filters");
        m_controller->writeRegister(ViewRegister, bit);
    }
}

void wgtGaugeDriverCard::registerWriteRefused(const QString &text)
{
    // Register writes have no answer unless the unit refuses them; the refusal belongs to the
    // last action of this panel that wrote registers, and is shown once for it.
    if (m_registerWriteAction.isEmpty())
        return;
    // Copied and cleared before the prompt, so a second refusal that arrives while the prompt is
    // open finds no action and is not shown.
    const QString action = m_registerWriteAction;
    m_registerWriteAction.clear();
    UserPrompt::warning(this, QStringLiteral("%1 Refused").arg(action), text);
}

void wgtGaugeDriverCard::on_btnPause_clicked(bool checked)
{
    // Only the graph is told. updateWaveform reads the paused state at the next tab change or
    // activation.
    m_graph->setPaused(checked);
}

void wgtGaugeDriverCard::on_btnStart_clicked()
{
    // Clock and count are reset together, because the rate divides one by the other. A further
    // click starts a new measurement, and the timer keeps going afterwards.
    m_rateClock.restart();
    m_sampleCount = 0;
    m_rateTimer.start();
}

void wgtGaugeDriverCard::timeout()
{
    // Guards the division below: an unstarted clock or zero milliseconds gives a rate of 0.
    const qint64 elapsed = m_rateClock.isValid() ? m_rateClock.elapsed() : 0;
    // For example, 450 samples in 1500 ms give 450 / 1.5, shown as 300.000 on the Start button
    // itself.
    const double rate = elapsed > 0 ? m_sampleCount / (elapsed / 1000.0) : 0.0;
    m_start->setText(QString::number(rate, 'f', 3));
}

void wgtGaugeDriverCard::on_btnDiagnosticAnalysis_clicked()
{
    // Each click wraps the same m_diagnostic in a new dialog, so the widget has to outlive each
    // dialog; setKeepWidget is called before the dialog is shown for that reason.
    auto *dialog = new WidgetDialog(this, QStringLiteral("Diagnostic File Analysis"), m_diagnostic, 400, 450);
    dialog->setKeepWidget();
    dialog->showMaximized();
}

void wgtGaugeDriverCard::on_btnCaptureDebug_clicked()
{
    // Hiding the button reflects the permission when the page was built; this check uses the one
    // at the click.
    if (CardPanelLook::hasPermission("downloadData"))
        m_controller->requestCapture();
}

// ---- Settings ----

void wgtGaugeDriverCard::on_dialSetVoltage_valueChanged(int value)
{
    // Both the dial and the preset buttons end here. A dial value of 275 becomes 27.5 V and the
    // text 27.5.
    m_lineVoltage = value / 10.0;
    m_voltageText->setText(QString::number(m_lineVoltage, 'f', 1));
    // The value and the text are updated first, so the page also follows changes that come from
    // the controller; only the sending is skipped for those.
    if (m_updateCounter > 0 || !CardPanelLook::hasPermission("control"))
        return;
    m_controller->setLineVoltage(float(m_lineVoltage));
}

void wgtGaugeDriverCard::on_dialSetCurrentLimit_valueChanged(int value)
{
    // Held in amperes but shown in milliamperes: dial value 130 is stored as 0.13 and shown as
    // 130.
    m_currentLimit = value / 1000.0;
    m_currentText->setText(QString::number(m_currentLimit * 1000.0, 'f', 0));
    // As with the voltage, a value that came from the controller or a user without control changes
    // the display only.
    if (m_updateCounter > 0 || !CardPanelLook::hasPermission("control"))
        return;
    m_controller->setCurrentLimit(float(m_currentLimit));
}

void wgtGaugeDriverCard::setVoltage(double volts)
{
    m_lineVoltage = volts;
    // Moving the dial does the rest through its valueChanged handler: text, permission check and
    // sending. If the dial is already at this value, Qt sends no signal and nothing goes to the
    // controller. Rounding keeps a product just under a whole number from losing a step.
    m_voltageDial->setValue(qRound(volts * 10.0));
}

void wgtGaugeDriverCard::setCurrentLimit(double amperes)
{
    m_currentLimit = amperes;
    // The same route as setVoltage, in thousandths: 0.13 A moves the dial to 130, and an unchanged
    // dial sends nothing.
    m_currentDial->setValue(qRound(amperes * 1000.0));
}

void wgtGaugeDriverCard::on_btnVoltageUp_clicked()
{
    // Stops at the dial's upper end: from 59.0 V a step of 2.5 would give 61.5, so 60.0 is set.
    setVoltage(qMin(60.0, m_lineVoltage + 2.5));
}

void wgtGaugeDriverCard::on_btnVoltageDown_clicked()
{
    // Stops at zero: from 1.0 V the step down gives 0.0 and not -1.5.
    setVoltage(qMax(0.0, m_lineVoltage - 2.5));
}

void wgtGaugeDriverCard::on_btnSetVoltage0_clicked()
{
    // The presets only name a voltage; setVoltage and the dial's handler apply the permission and
    // counter checks to all of them.
    setVoltage(0.0);
}
void wgtGaugeDriverCard::on_btnSetVoltage15_clicked()
{
    setVoltage(15.0);
}
void wgtGaugeDriverCard::on_btnSetVoltage20_clicked()
{
    setVoltage(20.0);
}
void wgtGaugeDriverCard::on_btnSetVoltage24_clicked()
{
    setVoltage(24.0);
}
void wgtGaugeDriverCard::on_btnSetVoltage25_clicked()
{
    setVoltage(25.0);
}
void wgtGaugeDriverCard::on_btnSetVoltage30_clicked()
{
    setVoltage(30.0);
}
void wgtGaugeDriverCard::on_btnSetVoltage40_clicked()
{
    setVoltage(40.0);
}
void wgtGaugeDriverCard::on_btnSetVoltage45_clicked()
{
    setVoltage(45.0);
}
void wgtGaugeDriverCard::on_btnSetVoltage48_clicked()
{
    setVoltage(48.0);
}
void wgtGaugeDriverCard::on_btnSetVoltage60_clicked()
{
    setVoltage(60.0);
}
void wgtGaugeDriverCard::on_btnCurrent_0_clicked()
{
    // The current presets are given in amperes, although their captions are in milliamperes.
    setCurrentLimit(0.0);
}
void wgtGaugeDriverCard::on_btnCurrent_1_clicked()
{
    setCurrentLimit(0.1);
}
void wgtGaugeDriverCard::on_btnCurrent_1_3_clicked()
{
    setCurrentLimit(0.13);
}
void wgtGaugeDriverCard::on_btnCurrent_2_clicked()
{
    setCurrentLimit(0.2);
}
void wgtGaugeDriverCard::on_btnCurrent_3_clicked()
{
    setCurrentLimit(0.3);
}
void wgtGaugeDriverCard::on_btnCurrent_4_clicked()
{
    setCurrentLimit(0.4);
}
void wgtGaugeDriverCard::on_btnCurrent_5_clicked()
{
    setCurrentLimit(0.5);
}
void wgtGaugeDriverCard::on_btnCurrent_6_clicked()
{
    setCurrentLimit(0.6);
}
void wgtGaugeDriverCard::on_btnCurrent_7_clicked()
{
    setCurrentLimit(0.7);
}
void wgtGaugeDriverCard::on_btnCurrent_8_clicked()
{
    // 0.75 A is 750 on the dial, its upper end, which is why this button is captioned MAX.
    setCurrentLimit(0.75);
}

void wgtGaugeDriverCard::on_btnSaveSettings_clicked()
{
    // The Settings tab is missing without control, but the slot is public and checks for itself.
    if (CardPanelLook::hasPermission("control"))
        m_controller->saveConfiguration();
}

void wgtGaugeDriverCard::on_btnSendCoefficients_clicked()
{
    // This needs advancedFunctions and not control, matching the permission that hides the button.
    if (!CardPanelLook::hasPermission("advancedFunctions"))
        return;
    // Back to back: nothing else runs between the writes.
    static const int ones[13] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    // One name covers the seven writes below. The first refusal shows it and clears it, so further
    // refusals from the same batch stay silent.
    m_registerWriteAction = QStringLiteral("Send Coefficients");
    // Register 0x210 is set to 0 before the other writes and to 1 after them, so it has to stay
    // first and last in the sequence.
    m_controller->writeRegister(0x210, 0);
    m_controller->writeRegister(0x500, 7);
    // The same 13 is the length of ones and the count passed with it below, so a change in the
    // number of values has to be made in all three places.
    m_controller->writeRegister(0x502, 13);
    m_controller->writeRegister(0x503, 1);
    m_controller->writeRegister(0x501, ones, 13);
    // Repeats the earlier write to 0x500, this time after the values have gone out; the order of
    // the calls is part of the sequence.
    m_controller->writeRegister(0x500, 7);
    m_controller->writeRegister(0x210, 1);
}
