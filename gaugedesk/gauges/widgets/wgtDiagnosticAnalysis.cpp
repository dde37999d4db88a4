// Diagnostic analysis tool.
#include "wgtDiagnosticAnalysis.h"

#include "CaptureFilters.h"
#include "DeskHost.h"
#include "DeskLog.h"
#include "GaugeCoefficients.h"
#include "GaugeControllers.h"
#include "GenericGaugeCoefficients.h"
#include "LocalJobLayout.h"
#include "SCADAConnection.h"
#include "TableStyles.h"
#include "UnitNames.h"
#include "UserPrompt.h"
#include "WorkerRun.h"
#include "ZenithCoefficients.h"
#include "wgtGraph.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QEasingCurve>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QParallelAnimationGroup>
#include <QtCore/QPropertyAnimation>
#include <QtCore/QSequentialAnimationGroup>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QSplitter>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QTreeWidget>
#include <QtWidgets/QVBoxLayout>

#include <cmath>
#include <utility>

namespace
{
// Every child gets an object name, and buildForm and the constructor depend on it:
// connectSlotsByName matches on_<name>_<signal> slots against these names, and findChild looks
// widgets up by them. Renaming one breaks its slot or lookup at run time, not at compile time.
QPushButton *button(QWidget *parent, const char *name, const QString &text)
{
    auto *b = new QPushButton(text, parent);
    b->setObjectName(QLatin1String(name));
    return b;
}

QLabel *label(QWidget *parent, const char *name, const QString &text)
{
    auto *l = new QLabel(text, parent);
    l->setObjectName(QLatin1String(name));
    return l;
}

// The value of the leading decimal digits; 0 without any.
int leadingNumber(const QString &text)
{
    // The value is held in 64 bits and capped at INT_MAX after each digit, so a long run of digits
    // can overflow neither the multiplication nor the int returned. "2_adr14" gives 2, "007" gives
    // 7 and "_adr" gives 0.
    qint64 value = 0;
    for (const QChar c : text) {
        // QChar::isDigit also accepts decimal digits of other scripts, which lie above '9'; the
        // second test ends the number there, so that subtracting '0' yields 0 to 9.
        if (!c.isDigit() || c.unicode() > '9')
            break;
        value = qMin<qint64>(value * 10 + (c.unicode() - '0'), INT_MAX);
    }
    return int(value);
}

// First file of the folder, by name ignoring case, whose name ends in ".COE" (any case).
QString firstCOE(const QString &folder)
{
    // Listed by "*" and tested by hand, so the match on the ending ignores case on every platform.
    // Only plain files are listed, so a folder named like a COE file is passed over. A folder that
    // does not exist lists nothing and gives a null string.
    const QStringList files =
        QDir(folder).entryList({QStringLiteral("*")}, QDir::Files, QDir::Name | QDir::IgnoreCase);
    for (const QString &name : files) {
        if (name.endsWith(QLatin1String(".COE"), Qt::CaseInsensitive))
            return QStringLiteral("%1/%2").arg(folder, name);
    }
    return QString();
}

// Without a desk host nothing is permitted, so the tool then comes up with its advanced controls
// hidden.
bool permitted(const char *name)
{
    return deskHost() && deskHost()->hasPermission(QString::fromLatin1(name));
}
} // namespace

// Swallows wheel events for the widgets it is installed on, here the two graphs; other events go
// on to the default handling.
bool NoWheelEvents::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Wheel) {
        // Qt offers a wheel event that was not accepted to the parent widget next, so it is
        // accepted as well as stopped by the true result.
        event->accept();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

// buildForm must come first: the graphs, tabs and buttons used below are created there. The rest
// trims the form to what the user may see, and the hidden widgets stay in place, so lookups by
// name and slots that read them keep working.
wgtDiagnosticAnalysis::wgtDiagnosticAnalysis(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("wgtDiagnosticAnalysis"));
    buildForm();
    auto *noWheel = new NoWheelEvents(this);
    m_plotCurrent->installEventFilter(noWheel);
    m_plotVoltage->installEventFilter(noWheel);
    m_roc->hide();
    m_zarn->hide();
    const bool advanced = permitted("advancedFunctions");
    m_decodeAllButton->setVisible(advanced);
    updateDecodeAll();
    // A zoom made on the voltage graph is carried over to the current graph, so both show the same
    // stretch of the capture. Nothing is connected here in the other direction.
    connect(m_plotVoltage, &wgtGraph::zoomEvent, m_plotCurrent, &wgtGraph::zoom);
    if (!advanced) {
        // The names must match those given in buildForm: the result of findChild is used without a
        // test, so a name with no widget behind it would be a null dereference.
        for (const char *name : {"btnFilter", "btnFilter2", "btnPreamble", "lblSampleRate", "txtSampleRate",
                                 "chkShowCoeffs", "btnSetCoefficients", "lblAddress", "txtAddress"})
            findChild<QWidget *>(QLatin1String(name))->hide();
        for (const QString &title : {QStringLiteral("Coefficients"), QStringLiteral("Decoded bits")}) {
            for (int i = 0; i < m_tabs->count(); ++i) {
                // Removing a tab moves the later ones down by one, so the index steps back to look
                // at the tab now in that place. removeTab does not delete the page, so m_decoded
                // and m_coeffs stay valid and can still be written and read.
                if (m_tabs->tabText(i) == title)
                    m_tabs->removeTab(i--);
            }
        }
    }
    // Hidden for everyone, whatever the advanced permission says.
    findChild<QPushButton *>(QStringLiteral("btnTRUVAN_ESP"))->hide();
}

// Builds the whole form in code: the capture list on the left, and on the right the two graphs
// above the COE file, ROC and processing panels, divided by splitters. Widgets created without a
// parent here get one when a layout, splitter or tab widget takes them.
void wgtDiagnosticAnalysis::buildForm()
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(6, 6, 6, 6);

    auto *list = new QVBoxLayout;
    auto *heading = label(this, "label", QStringLiteral("Diagnostic files"));
    heading->setAlignment(Qt::AlignCenter);
    list->addWidget(heading);
    list->addWidget(button(this, "btnReloadList", QStringLiteral("Reload list")));
    list->addWidget(button(this, "btnLoadLocalFile", QStringLiteral("Load local file")));
    // Row n of this table stands for m_entries[n]: refreshDiagnosticList fills it that way and
    // on_btnView_clicked turns the current row back into an entry. Sorting the table alone would
    // fetch the wrong capture.
    m_files = new QTableWidget(0, 3, this);
    m_files->setObjectName(QStringLiteral("tableWidget"));
    m_files->setHorizontalHeaderLabels(
        {QStringLiteral("Time"), QStringLiteral("Slot"), QStringLiteral("Addr")});
    m_files->setMaximumWidth(310);
    m_files->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_files->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_files->verticalHeader()->hide();
    m_files->setStyleSheet(TableStyles::watermarkTable());
    m_files->setColumnWidth(0, 160);
    m_files->setColumnWidth(1, 45);
    // The columns take 160 + 45 + 45 = 250 pixels; the frame and the scroll bar are added to that,
    // and the sum is capped at 310 so that the minimum never exceeds the maximum width set above.
    m_files->setColumnWidth(2, 45);
    // Wide enough for the three columns and a scroll bar.
    m_files->setMinimumWidth(qMin(310, 160 + 45 + 45 + 2 * m_files->frameWidth() +
                                           m_files->verticalScrollBar()->sizeHint().width()));
    list->addWidget(m_files, 1);
    list->addWidget(button(this, "btnView", QStringLiteral("View")));
    row->addLayout(list, 50);

    auto *splitterHost = new QWidget(this);
    splitterHost->setObjectName(QStringLiteral("splSplitter"));
    auto *hostLayout = new QVBoxLayout(splitterHost);
    hostLayout->setContentsMargins(0, 0, 0, 0);
    row->addWidget(splitterHost, 150);

    m_plotVoltage = new wgtGraph;
    m_plotVoltage->setObjectName(QStringLiteral("plotVoltage"));
    m_plotVoltage->setMinimumHeight(100);
    m_plotCurrent = new wgtGraph;
    m_plotCurrent->setObjectName(QStringLiteral("plotCurrent"));
    m_plotCurrent->setMinimumHeight(100);

    auto *bottom = new QWidget;
    bottom->setObjectName(QStringLiteral("bottom"));
    auto *bottomLayout = new QVBoxLayout(bottom);
    bottomLayout->setContentsMargins(0, 0, 0, 0);
    auto *coeRow = new QHBoxLayout;
    coeRow->addWidget(label(bottom, "lblCOEFile", QStringLiteral("COE file")));
    m_coeFile = new QLineEdit(bottom);
    m_coeFile->setObjectName(QStringLiteral("txtCOEFile"));
    coeRow->addWidget(m_coeFile, 1);
    coeRow->addWidget(button(bottom, "btnBrowseCOE", QStringLiteral("...")));
    coeRow->addWidget(button(bottom, "btnTRUVAN_ESP", QStringLiteral("TRUVAN ESP")));
    bottomLayout->addLayout(coeRow);

    m_zarn = new QWidget(bottom);
    m_zarn->setObjectName(QStringLiteral("wgtZarn"));
    auto *zarn = new QHBoxLayout(m_zarn);
    zarn->addWidget(new QLabel(QStringLiteral("Gauge type"), m_zarn));
    m_gaugeType = new QComboBox(m_zarn);
    m_gaugeType->setObjectName(QStringLiteral("cmbZarnGaugeType"));
    m_gaugeType->addItems({QStringLiteral("Weatherford quartz"), QStringLiteral("DOD gauge w/vibration"),
                           QStringLiteral("DOD quartz"), QStringLiteral("Schlumberger quartz"),
                           QStringLiteral("Weatherford quartz")});
    zarn->addWidget(m_gaugeType);
    zarn->addWidget(new QLabel(QStringLiteral("Loading"), m_zarn));
    m_loadingMethod = new QComboBox(m_zarn);
    m_loadingMethod->setObjectName(QStringLiteral("cmbZarnLoadingMethod"));
    m_loadingMethod->addItems({QStringLiteral("Transitions"), QStringLiteral("Samples")});
    zarn->addWidget(m_loadingMethod);
    auto *skipGraphs = new QCheckBox(QStringLiteral("Skip graphs"), m_zarn);
    skipGraphs->setObjectName(QStringLiteral("chkZarnSkipGraphs"));
    skipGraphs->setChecked(true);
    zarn->addWidget(skipGraphs);
    auto *testDecode = new QLineEdit(QStringLiteral("79.9,4764.5070891"), m_zarn);
    testDecode->setObjectName(QStringLiteral("txtTestDecode"));
    zarn->addWidget(testDecode);
    auto *testDecode2 = new QLineEdit(QStringLiteral("55307,37719"), m_zarn);
    testDecode2->setObjectName(QStringLiteral("txtTestDecode2"));
    zarn->addWidget(testDecode2);
    zarn->addWidget(button(m_zarn, "btnZarnFindCounts", QStringLiteral("Find counts")));
    zarn->addWidget(button(m_zarn, "btnZarnProcess", QStringLiteral("Decode")));
    auto *decoded = new QPlainTextEdit(m_zarn);
    decoded->setObjectName(QStringLiteral("pteZarnDecodedData"));
    decoded->setLineWrapMode(QPlainTextEdit::NoWrap);
    decoded->setFont(QFont(QStringLiteral("Source Code Pro")));
    zarn->addWidget(decoded);
    bottomLayout->addWidget(m_zarn);

    m_roc = new QWidget(bottom);
    m_roc->setObjectName(QStringLiteral("widgetROC"));
    auto *rocLayout = new QVBoxLayout(m_roc);
    m_rocTree = new QTreeWidget(m_roc);
    m_rocTree->setObjectName(QStringLiteral("treeROC"));
    m_rocTree->setAlternatingRowColors(true);
    m_rocTree->setHeaderLabels(
        {QStringLiteral("Sample"), QStringLiteral("Value"), QStringLiteral("Comment")});
    rocLayout->addWidget(m_rocTree);
    bottomLayout->addWidget(m_roc);

    m_processing = new QWidget(bottom);
    m_processing->setObjectName(QStringLiteral("widgetProcessing"));
    auto *processing = new QVBoxLayout(m_processing);
    processing->setContentsMargins(0, 0, 0, 0);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(button(m_processing, "btnFilter", QStringLiteral("Filter")));
    buttons->addWidget(button(m_processing, "btnFilter2", QStringLiteral("Filter2")));
    buttons->addWidget(button(m_processing, "btnPreamble", QStringLiteral("Preamble")));
    m_fastIdle = new QCheckBox(QStringLiteral("Fast idle"), m_processing);
    m_fastIdle->setObjectName(QStringLiteral("chkFastIdle"));
    buttons->addWidget(m_fastIdle);
    m_decodeAllButton = button(m_processing, "btnDecodeAllDiagnostics",
                               QStringLiteral("Decode all diagnostics\nfor this job"));
    buttons->addWidget(m_decodeAllButton);
    buttons->addWidget(button(m_processing, "btnProcess", QStringLiteral("Process")));
    buttons->addStretch(1);
    processing->addLayout(buttons);
    auto *rate = new QHBoxLayout;
    rate->addWidget(label(m_processing, "lblSampleRate", QStringLiteral("Sample rate")));
    // Free text: filterTone reads it as a number at each use, and takes 0 when it is not one.
    m_sampleRate = new QLineEdit(QStringLiteral("10000"), m_processing);
    m_sampleRate->setObjectName(QStringLiteral("txtSampleRate"));
    rate->addWidget(m_sampleRate);
    m_showCoeffs = new QCheckBox(QStringLiteral("Show coeffs"), m_processing);
    m_showCoeffs->setObjectName(QStringLiteral("chkShowCoeffs"));
    rate->addWidget(m_showCoeffs);
    rate->addStretch(1);
    processing->addLayout(rate);

    m_tabs = new QTabWidget(m_processing);
    m_tabs->setObjectName(QStringLiteral("tabWidget"));
    auto *decodedTab = new QWidget;
    decodedTab->setObjectName(QStringLiteral("tabDecoded"));
    auto *decodedLayout = new QVBoxLayout(decodedTab);
    m_decoded = new QTableWidget(0, 3, decodedTab);
    m_decoded->setObjectName(QStringLiteral("table"));
    m_decoded->setHorizontalHeaderLabels(
        {QStringLiteral("Type"), QStringLiteral("Index"), QStringLiteral("Text")});
    m_decoded->setStyleSheet(TableStyles::watermarkTable());
    decodedLayout->addWidget(m_decoded);
    m_tabs->addTab(decodedTab, QStringLiteral("Decoded bits"));
    auto *packetTab = new QWidget;
    packetTab->setObjectName(QStringLiteral("tabPacketResults"));
    auto *packetLayout = new QVBoxLayout(packetTab);
    auto *address = new QHBoxLayout;
    address->addWidget(label(packetTab, "lblAddress", QStringLiteral("Sent to address")));
    auto *addressText = new QLineEdit(packetTab);
    addressText->setObjectName(QStringLiteral("txtAddress"));
    address->addWidget(addressText);
    packetLayout->addLayout(address);
    auto *packets = new QTableWidget(0, 5, packetTab);
    packets->setObjectName(QStringLiteral("tablePacket"));
    packets->setAlternatingRowColors(true);
    packets->setHorizontalHeaderLabels({QStringLiteral("FCODE"), QStringLiteral("FCNT"),
                                        QStringLiteral("RCNT"), QStringLiteral("CRC"),
                                        QStringLiteral("Status")});
    packets->setStyleSheet(TableStyles::watermarkTable());
    packetLayout->addWidget(packets);
    m_tabs->addTab(packetTab, QStringLiteral("Packet results"));
    auto *coeffTab = new QWidget;
    coeffTab->setObjectName(QStringLiteral("tab"));
    auto *coeffLayout = new QVBoxLayout(coeffTab);
    coeffLayout->addWidget(
        button(coeffTab, "btnSetCoefficients", QStringLiteral("Filter with these coefficients")));
    // Starts out with the default coefficients, so the filter button beside it has something to
    // work with before anything is typed.
    m_coeffs = new QPlainTextEdit(CaptureFilters::defaultCoefficientText(), coeffTab);
    m_coeffs->setObjectName(QStringLiteral("pteCoeffs"));
    coeffLayout->addWidget(m_coeffs);
    m_tabs->addTab(coeffTab, QStringLiteral("Coefficients"));
    m_tabs->setCurrentIndex(0);
    processing->addWidget(m_tabs);
    bottomLayout->addWidget(m_processing, 1);

    auto *inner = new QSplitter(Qt::Vertical);
    inner->addWidget(m_plotVoltage);
    inner->addWidget(m_plotCurrent);
    auto *outer = new QSplitter(Qt::Vertical);
    outer->addWidget(inner);
    outer->addWidget(bottom);
    hostLayout->addWidget(outer);
    // The height may still be small while the form is being built, so at least 450 is used. That
    // gives the graphs 300 and the panels below 150, a two to one split which the splitter scales
    // to the height it really gets.
    const int h = qMax(height(), 450);
    outer->setSizes({(2 * h) / 3, h / 3});

    // Must stay last: it connects the on_..._... slots to the named children that exist at this
    // moment, and a widget added later would not be connected.
    QMetaObject::connectSlotsByName(this);
}

// ---- list and transfer ----

void wgtDiagnosticAnalysis::setCardController(GaugeDriverCardController *controller)
{
    // Drops every connection from the former controller to this tool. Late answers from the old
    // card then no longer reach the list, and setting the same controller again does not deliver
    // each answer twice.
    if (m_controller)
        disconnect(m_controller, nullptr, this, nullptr);
    m_controller = controller;
    // Null is a valid argument and leaves the tool without a controller: list requests, fetching a
    // capture and captureFolder then do nothing or come back empty.
    if (!controller)
        return;
    connect(controller, &GaugeDriverCardController::gaugeDiagnosticInfo, this,
            &wgtDiagnosticAnalysis::gaugeDiagnosticInfo);
    connect(controller, &GaugeDriverCardController::gaugeDiagnosticData, this,
            &wgtDiagnosticAnalysis::gaugeDiagnosticData);
    connect(controller, &GaugeDriverCardController::gaugeDiagnosticHash, this,
            &wgtDiagnosticAnalysis::gaugeDiagnosticHash);
}

// Builds its own GaugeController for each gauge from the card and address, with this tool as
// parent, instead of keeping the caller's objects. The capture list is then asked for anew, as it
// depends on which gauges there are.
void wgtDiagnosticAnalysis::setGauges(const QList<GaugeController *> &gauges)
{
    m_gauges.clear();
    for (GaugeController *gauge : gauges)
        m_gauges.append(new GaugeController(gauge->card(), gauge->address(), this));
    reloadDiagnosticList();
}

// A controller that is not a driver card still hands over its gauges but does not replace
// m_controller, whose signals feed the list. A null controller leaves both as they are and only
// redraws the table.
void wgtDiagnosticAnalysis::newGaugeList(GenericGaugeCardController *controller)
{
    auto *driver = qobject_cast<GaugeDriverCardController *>(controller);
    if (driver && driver != m_controller)
        setCardController(driver);
    if (controller)
        setGauges(controller->gauges);
    refreshDiagnosticList();
}

void wgtDiagnosticAnalysis::on_btnReloadList_clicked()
{
    reloadDiagnosticList();
}

// ---- decoder reports ----

void wgtDiagnosticAnalysis::addDecodedRow(const QString &type, const QString &index, const QString &text)
{
    const int row = m_decoded->rowCount();
    m_decoded->insertRow(row);
    m_decoded->setItem(row, 0, new QTableWidgetItem(type));
    m_decoded->setItem(row, 1, new QTableWidgetItem(index));
    m_decoded->setItem(row, 2, new QTableWidgetItem(text));
}

// Text from the decoder goes into the decoded table as a row with an empty index, since it belongs
// to no position in the capture.
void wgtDiagnosticAnalysis::debugText(GaugeDecoder *, const QString &text)
{
    addDecodedRow(QStringLiteral("debugText"), QString(), text);
}

void wgtDiagnosticAnalysis::stateChange(GaugeDecoder *, int state)
{
    addDecodedRow(QStringLiteral("stateChange"), QString(), QStringLiteral("%1").arg(state));
}

// Nothing is done with decoded bits, frames or mnemonics here. The rows of the decoded table come
// from debugText, stateChange and dataEvent.
void wgtDiagnosticAnalysis::decodedBits(Gauge *, quint64, int, int *) {}

void wgtDiagnosticAnalysis::decodedFrame(Gauge *, GaugeFrame *) {}

void wgtDiagnosticAnalysis::mnemonic(Gauge *, quint64, const QString &, float) {}

// Besides its row, the event is kept in m_events, from which showCapture builds the display. It
// therefore reaches the graphs with the next redraw, not at once.
void wgtDiagnosticAnalysis::dataEvent(Gauge *, const DataEvent &event)
{
    // An event at a single position shows one number, such as 120; one that covers a range shows
    // both ends, such as 120:131.
    const QString index = event.start() == event.end()
                              ? QStringLiteral("%1").arg(event.start())
                              : QStringLiteral("%1:%2").arg(event.start()).arg(event.end());
    const QString type = DataEvent::typeString(event.type());
    addDecodedRow(QStringLiteral("dataEvent"), index,
                  event.text().isEmpty() ? type : QStringLiteral("%1 : \"%2\"").arg(type, event.text()));
    m_events.append(event);
}

// Starts the list over by asking each gauge for its file at index 0; every answer then asks for
// the next one (gaugeDiagnosticInfo). The entries are cleared before the first request, so an
// answer that arrives during the loop is kept.
void wgtDiagnosticAnalysis::reloadDiagnosticList()
{
    m_entries.clear();
    if (m_controller) {
        // A gauge without a card is asked for under the slot of the main controller.
        for (GaugeController *gauge : m_gauges)
            requestDiagnosticList(gauge->card() ? gauge->card()->slot() : m_controller->slot(),
                                  gauge->address(), 0);
    }
    refreshDiagnosticList();
}

void wgtDiagnosticAnalysis::refreshDiagnosticList()
{
    // Changing the row count keeps the items of the remaining rows, so below only their text is
    // changed and new items are made for new rows alone. The user's current row survives the
    // refresh that follows each answer.
    m_files->setRowCount(m_entries.size());
    for (int row = 0; row < m_entries.size(); ++row) {
        const DiagnosticFileEntry &entry = m_entries[row];
        const QString time = QDateTime::fromSecsSinceEpoch(entry.creationTime)
                                 .toLocalTime()
                                 .toString(QStringLiteral("MM/dd/yyyy hh:mm:ss"));
        const QString cells[3] = {time, QStringLiteral("%1").arg(entry.slot),
                                  QStringLiteral("%1").arg(entry.address)};
        for (int column = 0; column < 3; ++column) {
            if (QTableWidgetItem *item = m_files->item(row, column))
                item->setText(cells[column]);
            else
                m_files->setItem(row, column, new QTableWidgetItem(cells[column]));
        }
    }
}

// The main controller is tried before the gauges' own cards. Null means that no known card sits in
// the slot, and callers must test for it; they then send no request.
GenericGaugeCardController *wgtDiagnosticAnalysis::cardForSlot(int slot) const
{
    if (!m_controller)
        return nullptr;
    if (m_controller->slot() == slot)
        return m_controller;
    for (const GaugeController *gauge : m_gauges)
        if (gauge->card() && gauge->card()->slot() == slot)
            return gauge->card();
    return nullptr;
}

void wgtDiagnosticAnalysis::requestDiagnosticList(int slot, int address, int index)
{
    if (GenericGaugeCardController *card = cardForSlot(slot))
        card->requestDiagnosticFileLength(address, index);
}

// One step of the walk through a gauge's files. Each answer adds its entry and asks for index + 1,
// so the walk ends by itself when a request goes unanswered. With several gauges the walks run
// side by side, and entries stand in the order their answers came.
void wgtDiagnosticAnalysis::gaugeDiagnosticInfo(int slot, int address, int index, int length, int timestamp)
{
    DeskLog::linef("Got DIAGNOSTIC INFO slt%d adr%d index%d = l%d t%d", slot, address, index, length,
                   timestamp);
    // The values are given by position, so their order must follow the fields of
    // DiagnosticFileEntry; most are plain integers, and a swap would still compile.
    m_entries.append({index, timestamp, slot, address, length});
    refreshDiagnosticList();
    requestDiagnosticList(slot, address, index + 1);
}

// Where fetched captures are stored: the "diagnostics" folder of the connected unit's job. Empty
// without a connection, or when the serial number or job fails the name check, which comes first
// because both become parts of a path. findCOEForCapture later finds the job again by this folder
// name.
QString wgtDiagnosticAnalysis::captureFolder() const
{
    if (!m_controller || !m_controller->connection())
        return QString();
    const SCADAConnection *connection = m_controller->connection();
    if (!UnitNames::isSafe(connection->serialNumber()) || !UnitNames::isSafe(connection->job()))
        return QString();
    return LocalJobLayout::jobFolder(connection->dataLocation(), connection->serialNumber(),
                                     connection->job()) +
           QStringLiteral("/diagnostics");
}

// Starts fetching the selected capture by asking for its digest, not its data. What happens next
// is decided by the answer, in gaugeDiagnosticHash and followTransfer.
void wgtDiagnosticAnalysis::on_btnView_clicked()
{
    const int row = m_files->currentRow();
    if (row < 0 || row >= m_entries.size() || !m_controller)
        return;
    const QString folder = captureFolder();
    if (folder.isEmpty()) {
        DeskLog::line(
            QStringLiteral("Capture not fetched: the unit's serial number or job is not a safe folder name"));
        return;
    }
    const DiagnosticFileEntry &entry = m_entries[row];
    const DiagnosticFileKey key{entry.slot, entry.address, entry.index};
    // The folder and the key are registered before the request goes out, so that the answer finds
    // its transfer whenever it arrives. The digest is asked for over the whole file, from offset 0
    // for the entry's full length.
    m_transfers.setFolder(folder);
    m_transfers.digestRequested(key);
    if (GenericGaugeCardController *card = cardForSlot(key.slot))
        card->requestDiagnosticFileHash(key.address, key.index, 0, entry.length);
}

// Hands the digest to m_transfers and carries out the step it names. A data pointer that is not
// null must have 16 bytes behind it: that many are copied whatever dataLength says, since
// dataLength is passed on as a number of its own. A null pointer gives an empty digest.
void wgtDiagnosticAnalysis::gaugeDiagnosticHash(int slot, int address, int index, int offset,
                                                const char *data, int dataLength)
{
    DeskLog::linef("HASH slt%d adr%d-%d offset%d length%d", slot, address, index, offset, dataLength);
    const DiagnosticFileKey key{slot, address, index};
    DiagnosticBlock next;
    QString error;
    const DiagnosticTransfers::Step step =
        m_transfers.digestReceived(key, QByteArray(data, data ? 16 : 0), dataLength, &next, &error);
    followTransfer(key, int(step), next, QStringLiteral("Failed to Download File"), error);
}

void wgtDiagnosticAnalysis::gaugeDiagnosticData(int slot, int address, int index, int offset,
                                                const char *data, int dataLength)
{
    DeskLog::linef("DATA slt%d adr%d-%d offset%d length%d", slot, address, index, offset, dataLength);
    const DiagnosticFileKey key{slot, address, index};
    DiagnosticBlock next;
    QString error;
    // A length of zero or less gives an empty array: QByteArray would take a negative length to
    // mean a text ending in a zero byte and search for its end.
    const QByteArray bytes = data && dataLength > 0 ? QByteArray(data, dataLength) : QByteArray();
    const DiagnosticTransfers::Step step = m_transfers.dataReceived(key, offset, bytes, &next, &error);
    followTransfer(key, int(step), next, QStringLiteral("Failed to Download Diagnostic File"), error);
}

// The common end of digest and data answers. Request asks for the next block, whose answer comes
// back here through gaugeDiagnosticData, so a transfer keeps itself going until a step opens the
// local file, fails or is ignored.
void wgtDiagnosticAnalysis::followTransfer(const DiagnosticFileKey &key, int step,
                                           const DiagnosticBlock &next, const QString &failureTitle,
                                           const QString &error)
{
    switch (DiagnosticTransfers::Step(step)) {
    case DiagnosticTransfers::Step::OpenLocal:
        openDiagnosticFile(m_transfers.localPath(key));
        break;
    case DiagnosticTransfers::Step::Request:
        if (GenericGaugeCardController *card = cardForSlot(key.slot))
            card->requestDiagnosticFileData(key.address, key.index, next.offset, next.length);
        break;
    case DiagnosticTransfers::Step::Failed:
        UserPrompt::critical(this, failureTitle, error);
        break;
    case DiagnosticTransfers::Step::Ignored:
        break;
    }
}

// ---- opening a capture ----

void wgtDiagnosticAnalysis::openDiagnosticFile(const QString &path)
{
    // The graphs stay frozen from here until releasePaint, which the load's end calls on success
    // and on failure. A new way out of that path must call it too, or the graphs stay unpainted.
    m_plotVoltage->paintSuppressed = true;
    m_plotCurrent->paintSuppressed = true;
    m_currentFile = path;
    m_events.clear();
    updateDecodeAll();
    // A read still in hand (a slow disk, a pipe) is dropped, not waited for: its result goes
    // unseen, and the reader's history runs on from the captures shown.
    if (m_loading) {
        // After the disconnect the dropped watcher no longer reports to this tool, so it is set to
        // delete itself when its worker ends. captureOpened is still sent for the dropped path, so
        // that a listener waiting for it gets an answer.
        m_loading->disconnect(this);
        connect(m_loading, &QFutureWatcherBase::finished, m_loading, &QObject::deleteLater);
        m_loading = nullptr;
        emit captureOpened(std::exchange(m_loadingPath, QString()));
    }
    startLoad(path);
}

void wgtDiagnosticAnalysis::startLoad(const QString &path)
{
    // The form's settings go into m_reader before the worker takes its copy of it; changes made in
    // the form during the read count from the next load on.
    m_reader.setGaugeType(m_gaugeType->currentText());
    m_reader.setLoadingMethod(m_loadingMethod->currentIndex());
    m_loadingPath = path;
    // The worker holds copies only: the tool may go while it reads.
    m_loading = runOnWorker<CaptureOpening>(
        this,
        [path, reader = m_reader]() mutable {
            // The COE search and the building of the display are done here as well, to keep them
            // off the user interface thread. This code has no access to the tool, so
            // findCOEForCapture must stay static and must not touch widgets.
            CaptureOpening opening;
            opening.path = path;
            opening.read = readCaptureFile(path, reader);
            // The reader is sent back with whatever the read changed in it. It becomes m_reader in
            // loadFinished, so a dropped load leaves the history untouched.
            opening.reader = reader;
            if (opening.read.outcome == CaptureFileRead::Loaded) {
                opening.coe = findCOEForCapture(path);
                const CaptureLoad &load = opening.read.load;
                if (load.show)
                    opening.display = buildCaptureDisplay(load.points, load.events);
            }
            return opening;
        },
        [this](QFutureWatcher<CaptureOpening> *watcher) { loadFinished(watcher); });
}

void wgtDiagnosticAnalysis::loadFinished(QFutureWatcher<CaptureOpening> *watcher)
{
    // A watcher that is no longer the current one belongs to a dropped load. Returning without
    // releasing the graphs is right here, as the newer load does that when it ends.
    if (watcher != m_loading)
        return;
    // Cleared before anything is shown: a prompt below runs its own event loop, in which the user
    // may already start another load.
    m_loading = nullptr;
    watcher->deleteLater();
    const QString path = std::exchange(m_loadingPath, QString());
    if (watcher->future().resultCount() < 1) { // the worker failed: nothing was read
        DeskLog::line(QStringLiteral("Capture %1 not read").arg(path));
        releasePaint();
        emit captureOpened(path);
        return;
    }
    const CaptureOpening opening = watcher->result();
    m_reader = opening.reader;
    // Prompts in showOpening run an event loop in which this tool may be deleted. The guarded
    // pointer is then null, and the signal is not sent from a destroyed object.
    const QPointer<wgtDiagnosticAnalysis> self(this);
    showOpening(opening);
    if (self)
        emit captureOpened(opening.path);
}

// Lets the graphs paint again and asks for a repaint, so that they show what changed while they
// were frozen.
void wgtDiagnosticAnalysis::releasePaint()
{
    m_plotVoltage->paintSuppressed = false;
    m_plotCurrent->paintSuppressed = false;
    m_plotVoltage->update();
    m_plotCurrent->update();
}

// Brings one finished read to the screen. The failure cases release the graphs before their
// prompt, so the earlier capture can be painted behind it; a loaded capture releases them only
// after its data and its COE file are in place.
void wgtDiagnosticAnalysis::showOpening(const CaptureOpening &opening)
{
    const QString &path = opening.path;
    switch (opening.read.outcome) {
    case CaptureFileRead::NotOpened:
        releasePaint();
        tell(true, QStringLiteral("Failed To Open File"),
             QStringLiteral("Could not open the file \"%1\".").arg(path));
        return;
    case CaptureFileRead::NoCapture:
        showCapture();
        releasePaint();
        return;
    case CaptureFileRead::TooLarge:
        releasePaint();
        DeskLog::line(QStringLiteral("Capture %1 is larger than %2 bytes: not read")
                          .arg(path)
                          .arg(CaptureReader::MaximumBytes));
        tell(false, QStringLiteral("ERROR parsing file!"),
             QStringLiteral("There was an error parsing this file."));
        return;
    case CaptureFileRead::Loaded:
        break;
    }
    showLoad(opening.read.load, &opening.display);
    const QString &coe = opening.coe;
    // The COE found beside the capture replaces the field without asking only when the field is
    // empty or still holds what the tool last put there (m_coeSource). A file picked by hand or
    // typed in differs from m_coeSource, so the user is asked first; on refusal both stay as they
    // are.
    if (!coe.isEmpty() && coe != m_coeFile->text()) {
        if (m_coeFile->text().isEmpty() || m_coeFile->text() == m_coeSource || askLoadCOE()) {
            m_coeFile->setText(coe);
            m_coeSource = coe;
        }
    }
    releasePaint();
    // Only a capture picked with "Load local file" is announced, and only once: the exchange
    // clears the name even when it turns out to be that of another file. The two flags were set
    // just before, by showLoad.
    if (!m_announceFormatOf.isNull() && std::exchange(m_announceFormatOf, QString()) == path &&
        m_versionedHeader && m_hasTransitions)
        UserPrompt::information(
            this, QStringLiteral("New REC Version"),
            QStringLiteral(
                "This diagnostic file is a new format that is not fully supported by this tool yet."));
}

// Loads bytes already in memory, on the calling thread and with m_reader itself. No prepared
// display is passed on, so showLoad builds one from the points.
void wgtDiagnosticAnalysis::loadRecFile(const QByteArray &fileBytes, bool compressed, bool oldSampler)
{
    m_reader.setGaugeType(m_gaugeType->currentText());
    m_reader.setLoadingMethod(m_loadingMethod->currentIndex());
    showLoad(m_reader.load(fileBytes, compressed, oldSampler));
}

// Takes over the result of a read. Log lines, flags and prompts come first and apply even to a
// load that is not to be shown; in that case the points, events and transitions of the earlier
// capture stay. display may be null and must otherwise have been built from this same load.
void wgtDiagnosticAnalysis::showLoad(const CaptureLoad &load, const CaptureDisplay *display)
{
    for (const QString &line : load.log)
        DeskLog::line(line);
    m_versionedHeader = load.versionedHeader;
    m_hasTransitions = load.hasTransitions;
    if (!load.problem.isEmpty())
        DeskLog::line(QStringLiteral("Capture %1: %2").arg(m_currentFile, load.problem));
    if (load.parseError)
        tell(false, QStringLiteral("ERROR parsing file!"),
             QStringLiteral("There was an error parsing this file."));
    if (load.noTransitions)
        tell(true, QStringLiteral("No Transitions"),
             QStringLiteral("There are no transitions detected in this file."));
    if (!load.show)
        return;
    m_points = load.points;
    m_events = load.events;
    m_transitions = load.transitions;
    if (display)
        showDisplay(*display);
    else
        showCapture();
}

// Finds the gauge's COE from the capture's path alone. For "/d/job7/diagnostics/slt2_adr14.rec"
// the slot is 2, the address 14 and the job "/d/job7", so "/d/job7/config/gauges/slt2_adr14" is
// searched. The path must use forward slashes. An empty result means that no COE was found or the
// name does not fit.
QString wgtDiagnosticAnalysis::findCOEForCapture(const QString &path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    const QString name = path.mid(slash + 1);
    if (name.isEmpty() || !name.startsWith(QLatin1String("slt")))
        return QString();
    const int adr = name.indexOf(QLatin1String("_adr"));
    if (adr < 0)
        return QString();
    const int slot = leadingNumber(name.mid(3));
    const int address = leadingNumber(name.mid(adr + 4));
    QString job;
    // The markers are tried in this order and the first one present decides, wherever it stands in
    // the path. The job is all that comes before its first occurrence.
    for (const QLatin1String marker : {QLatin1String("/diagnostics/"), QLatin1String("/failures/"),
                                       QLatin1String("/capturedDebugData/")}) {
        const int at = path.indexOf(marker);
        if (at >= 0) {
            job = path.left(at);
            break;
        }
    }
    if (job.isEmpty())
        return QString();
    const QString gauges = QStringLiteral("%1/config/gauges/slt%2_adr%3").arg(job).arg(slot).arg(address);
    // The plain config folder is searched only when the gauges folder does not exist. A gauges
    // folder without a COE file gives an empty result and no second search.
    if (QFileInfo(gauges).isDir())
        return firstCOE(gauges);
    return firstCOE(QStringLiteral("%1/config/slt%2_adr%3").arg(job).arg(slot).arg(address));
}

// ---- buttons ----

void wgtDiagnosticAnalysis::on_btnLoadLocalFile_clicked()
{
    const QString folder = deskHost() ? deskHost()->saveDir(QStringLiteral("DiagnosticFiles")) : QString();
    const QString chosen = UserPrompt::openFileName(
        this, QStringLiteral("Select REC File"), folder, QStringLiteral("*.rec"), nullptr,
        QFileDialog::Options::fromInt(deskHost() ? deskHost()->fileDialogOptions() : 0));
    if (chosen.isEmpty())
        return;
    const QString path = QDir::current().absoluteFilePath(chosen);
    DeskLog::linef("Saving DiagnosticFiles directory %s", qPrintable(path));
    if (deskHost())
        deskHost()->setSaveDir(QStringLiteral("DiagnosticFiles"), path);
    // Must be set before the load starts, and as the same absolute path, because showOpening
    // compares it with the path that comes back.
    m_announceFormatOf = path;
    openDiagnosticFile(path);
}

void wgtDiagnosticAnalysis::on_btnBrowseCOE_clicked()
{
    const QString folder = deskHost() ? deskHost()->saveDir(QStringLiteral("COE")) : QString();
    const QString chosen = UserPrompt::openFileName(
        this, QStringLiteral("Select COE File"), folder, QStringLiteral("COE files (*.COE)"), nullptr,
        QFileDialog::Options::fromInt(deskHost() ? deskHost()->fileDialogOptions() : 0));
    if (chosen.isEmpty())
        return;
    const QString path = QDir::current().absoluteFilePath(chosen);
    // No real path equals this text, so the next capture with a different COE asks before it
    // replaces the field.
    m_coeSource = QStringLiteral("<manually selected file>");
    if (deskHost())
        deskHost()->setSaveDir(QStringLiteral("COE"), path);
    // Read as the unit reads a gauge's COE: generic, Zenith, then HXR.
    QFile file(path);
    // At most MaximumContentBytes are read, so a huge file cannot fill the memory. A file that
    // does not open leaves the bytes empty and ends in the same message as one that does not
    // parse.
    QByteArray bytes;
    if (file.open(QIODevice::ReadOnly))
        bytes = file.read(GaugeCoefficients::MaximumContentBytes);
    bool parsed = false;
    // The three parsers serve only as a check: each is tried when those before it have refused,
    // and its object is then dropped. What is kept is the path in the field.
    if (!bytes.isEmpty()) {
        if (GenericGaugeCoefficients generic; generic.loadContents(path, bytes))
            parsed = true;
        else if (ZenithCoefficients zenith; zenith.loadContents(path, bytes))
            parsed = true;
        else if (HXRCoefficients hxr; hxr.loadContents(path, bytes))
            parsed = true;
    }
    if (parsed) {
        m_coeFile->setText(path);
        return;
    }
    DeskLog::line(QStringLiteral("COE file %1 not parsed").arg(path));
    UserPrompt::critical(this, QStringLiteral("Failed"),
                         QStringLiteral("Failed to parse the selected COE file!"));
}

void wgtDiagnosticAnalysis::on_btnProcess_clicked()
{
    tell(true, QStringLiteral("Coefficients Error"), QStringLiteral("Failed to load coefficients file!"));
}

// ---- display ----

void wgtDiagnosticAnalysis::showCapture()
{
    showDisplay(buildCaptureDisplay(m_points, m_events));
}

void wgtDiagnosticAnalysis::showDisplay(const CaptureDisplay &display)
{
    m_plotVoltage->clear();
    m_plotCurrent->clear();
    m_plotVoltage->minimumSpan = 0.5f;
    m_plotCurrent->minimumSpan = 0.005f;
    m_plotCurrent->setUnitsClass(QStringLiteral("Current"));
    m_plotVoltage->setUnitsClass(QStringLiteral("Voltage"));
    m_plotCurrent->setColor(Qt::red);
    m_plotVoltage->setColor(Qt::yellow);
    m_plotVoltage->addData(display.voltages);
    m_plotCurrent->addData(display.currents);
    m_plotCurrent->addMarkers(display.markers);
    // A capture that gives no bit length leaves the former value standing; on_treeROC_itemClicked
    // uses it for the width of its zoom.
    if (display.samplesPerBit)
        m_samplesPerBit = *display.samplesPerBit;
    m_rocTree->clear();
    QList<QTreeWidgetItem *> items;
    items.reserve(display.roc.size());
    // Column 0 must stay a plain sample number, as on_treeROC_itemClicked reads it back as the
    // position to zoom to.
    for (const CaptureDisplay::RocRow &row : display.roc)
        items.append(new QTreeWidgetItem({QString::number(row.sample), row.text, QString()}));
    m_rocTree->addTopLevelItems(items);
    // The processing panel stays: its buttons work on the capture shown.
    m_roc->hide();
}

// Moves both graphs together, with the width last set, so that they keep showing the same samples.
// setZoomWidth does the same for the width.
void wgtDiagnosticAnalysis::setZoomStart(int start)
{
    m_zoomStart = start;
    m_plotVoltage->zoom(int(m_zoomStart), int(m_zoomWidth));
    m_plotCurrent->zoom(int(m_zoomStart), int(m_zoomWidth));
}

void wgtDiagnosticAnalysis::setZoomWidth(int width)
{
    m_zoomWidth = width;
    m_plotVoltage->zoom(int(m_zoomStart), int(m_zoomWidth));
    m_plotCurrent->zoom(int(m_zoomStart), int(m_zoomWidth));
}

// Glides both graphs to the clicked sample by animating offset and width side by side for half a
// second.
void wgtDiagnosticAnalysis::on_treeROC_itemClicked(QTreeWidgetItem *item, int)
{
    if (!item)
        return;
    // The user may have zoomed the graph by other means since, so the glide starts from what the
    // voltage graph shows now, not from the values last set.
    m_zoomStart = m_plotVoltage->viewOffset();
    m_zoomWidth = m_plotVoltage->viewWidth();
    const int targetStart = item->text(0).toInt();
    // Eleven bit lengths wide, rounded to the nearest sample: at 41.6 samples per bit, 457.6 + 0.5
    // is cut to 458.
    const int targetWidth = int(m_samplesPerBit * 11 + 0.5f);
    auto *sequence = new QSequentialAnimationGroup(this);
    auto *parallel = new QParallelAnimationGroup;
    for (const auto &[property, from, to] :
         {std::make_tuple(QByteArray("_zoomStart"), int(m_zoomStart), targetStart),
          std::make_tuple(QByteArray("_zoomWidth"), int(m_zoomWidth), targetWidth)}) {
        // The property is looked up by name at run time, so both names must match properties that
        // the class declares; a wrong one only gives a warning and no movement. Each group takes
        // ownership of what is added to it, and the outer one belongs to this tool.
        auto *animation = new QPropertyAnimation(this, property);
        animation->setDuration(500);
        animation->setEasingCurve(QEasingCurve::InOutQuad);
        animation->setStartValue(from);
        animation->setEndValue(to);
        parallel->addAnimation(animation);
    }
    sequence->addAnimation(parallel);
    sequence->start();
}

// ---- filters ----

void wgtDiagnosticAnalysis::filterTone(float frequency)
{
    bool ok = false;
    float rate = m_sampleRate->text().trimmed().toFloat(&ok);
    if (!ok)
        rate = 0.0f;
    QVector<float> kernel;
    if (!CaptureFilters::buildSineKernel(kernel, rate, frequency)) {
        UserPrompt::critical(this, QStringLiteral("Sample Rate Too High"),
                             QStringLiteral("At %1 samples per second the filter needs more than %2 values.")
                                 .arg(m_sampleRate->text().trimmed())
                                 .arg(CaptureFilters::MaximumToneKernel));
        return;
    }
    // The filter works on m_points, so the graphs must be rebuilt from them afterwards to show its
    // result.
    CaptureFilters::correlateIntoVoltage(m_points, kernel, m_showCoeffs->isChecked());
    showCapture();
}

void wgtDiagnosticAnalysis::on_btnFilter_clicked()
{
    filterTone(CaptureFilters::FastTone);
}

void wgtDiagnosticAnalysis::on_btnFilter2_clicked()
{
    filterTone(CaptureFilters::SlowTone);
}

// The same filter path as filterTone, but with the coefficients parsed from the text of the
// Coefficients tab as it stands at the click; the sample rate plays no part.
void wgtDiagnosticAnalysis::on_btnSetCoefficients_clicked()
{
    CaptureFilters::correlateIntoVoltage(m_points, CaptureFilters::parseCoefficients(m_coeffs->toPlainText()),
                                         m_showCoeffs->isChecked());
    showCapture();
}

void wgtDiagnosticAnalysis::on_btnPreamble_clicked()
{
    CaptureFilters::markPreamble(m_points, m_fastIdle->isChecked());
}
