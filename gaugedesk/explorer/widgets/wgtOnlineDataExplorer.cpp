/*
 * Plots up to three days of gauge data for one serial number and job, with a legend, scroll bar,
 * range buttons and a list of display sets. Setup waits in setupCheck() until serial number, job
 * and data folder are known; then the source loads, sourceInitialized() brings view and legend up
 * to date, and finalSetup() sets a one-day view shortly after. From then on new data, scroll bar
 * and view adjust one another, and m_updateDepth marks the changes this code makes itself. The
 * legend gets its plot settings from the view or, during configuration, from the form.
 */
#include "wgtOnlineDataExplorer.h"

#include "DEDataFragmentLive.h"
#include "DEDataSourceJobSet.h"
#include "DEDisplaySetChoices.h"
#include "DEJobSetView.h"
#include "DELegendView.h"
#include "DEOnlineRanges.h"
#include "DEPlotSettings.h"
#include "DeskHost.h"
#include "DeskLog.h"
#include "UnitNames.h"
#include "UserPrompt.h"
#include "WidgetDialog.h"
#include "wgtDESelectMnemonics.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTimeZone>
#include <QtCore/QTimer>
#include <QtGui/QStandardItemModel>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

namespace
{
// Raises the page's update depth for one scope.
struct DepthGuard {
    explicit DepthGuard(int &depth) : depth(depth) { ++depth; }
    ~DepthGuard() { --depth; }
    int &depth;
};

// A header row is disabled, so it cannot be picked, and it carries no item data; the empty key is
// how the other methods tell it from a set.
void addHeader(QComboBox *combo, const QString &text)
{
    combo->addItem(text);
    if (auto *model = qobject_cast<QStandardItemModel *>(combo->model()))
        model->item(combo->count() - 1)->setEnabled(false);
}
} // namespace

wgtOnlineDataExplorer::wgtOnlineDataExplorer(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("wgtOnlineDataExplorerView"));
    m_source = new DEDataSourceJobSet(this, false);
    m_finalSetupTimer = new QTimer(this);
    m_finalSetupTimer->setSingleShot(true);
    m_finalSetupTimer->setInterval(250);
    connect(m_finalSetupTimer, &QTimer::timeout, this, &wgtOnlineDataExplorer::finalSetup);
    buildForm();

    connect(m_source, qOverload<quint32, quint32>(&DEDataSource::newDataAvailable), this,
            &wgtOnlineDataExplorer::newDataAvailable);
    connect(m_source, &DEDataSource::mnemonicAdded, this, &wgtOnlineDataExplorer::handleNewMnemonic);
    // A gauge's name came or changed: the legend and the graph's texts show it.
    connect(m_source, &DEDataSource::mnemonicDescribed, this, [this] {
        m_legend->update();
        m_view->update();
    });
    connect(m_scrollBar, &QScrollBar::valueChanged, this, &wgtOnlineDataExplorer::hsbValueChanged);
    connect(m_view, &DEJobSetView::viewTimeRangeChanged, this, &wgtOnlineDataExplorer::viewTimeRangeChanged);
    connect(m_view, &DEJobSetView::updated, this, &wgtOnlineDataExplorer::repaintLegend);
    connect(m_view, &DEJobSetView::scaleGroupClicked, this, &wgtOnlineDataExplorer::handleScaleGroupClicked);
    connect(m_view, &DEJobSetView::mnemonicClicked, this, &wgtOnlineDataExplorer::handleMnemonicClicked);
    connect(m_legend, &DELegendView::mnemonicClicked, this, &wgtOnlineDataExplorer::handleMnemonicClicked);

    fillDisplaySets();
    // The widgets have to be built and named by now. The setCurrentIndex() that follows can
    // already reach the display-set slot, which does no more than disable Delete while
    // m_initialized is false.
    QMetaObject::connectSlotsByName(this);
    m_displaySets->setCurrentIndex(1);
    m_delete->setEnabled(false);
}

wgtOnlineDataExplorer::~wgtOnlineDataExplorer() = default;

void wgtOnlineDataExplorer::buildForm()
{
    setWindowTitle(QStringLiteral("Form"));
    resize(781, 351);
    auto *outer = new QVBoxLayout(this);
    outer->setSpacing(4);
    outer->setContentsMargins(6, 6, 6, 6);

    m_notice = new QLabel(
        tr("Be sure to download data on the \"Data\" tab to ensure that you are working with the latest "
           "information. Use the \"Manage Data\" option on the \"Data\" tab to view downloaded historical "
           "data. "
           "This display shows up to three days of data."),
        this);
    m_notice->setObjectName(QStringLiteral("lblNotice"));
    m_notice->setAlignment(Qt::AlignCenter);
    m_notice->setWordWrap(true);
    outer->addWidget(m_notice, 1);

    auto *row = new QHBoxLayout;
    row->setSpacing(4);
    auto *label = new QLabel(tr("Display set"), this);
    label->setObjectName(QStringLiteral("lblDisplaySet"));
    m_displaySets = new QComboBox(this);
    m_displaySets->setObjectName(QStringLiteral("cmbDisplaySet"));
    m_configure = new QPushButton(tr("Configure"), this);
    m_configure->setObjectName(QStringLiteral("btnConfigureMnemonics"));
    m_delete = new QPushButton(tr("Delete"), this);
    m_delete->setObjectName(QStringLiteral("btnDelete"));
    m_showLegend = new QCheckBox(tr("Show legend "), this);
    m_showLegend->setObjectName(QStringLiteral("chkShowLegend"));
    m_showLegend->setChecked(true);
    m_alwaysShift = new QCheckBox(tr("Shift to display incoming data"), this);
    m_alwaysShift->setObjectName(QStringLiteral("chkAlwaysShift"));
    m_alwaysShift->setChecked(true);
    row->addWidget(label);
    row->addWidget(m_displaySets, 1000);
    row->addWidget(m_configure, 1);
    row->addWidget(m_delete, 1);
    row->addWidget(m_showLegend, 1);
    row->addWidget(m_alwaysShift, 1);
    outer->addLayout(row);

    auto *graph = new QWidget(this);
    graph->setObjectName(QStringLiteral("widget"));
    auto *graphLayout = new QVBoxLayout(graph);
    graphLayout->setSpacing(0);
    graphLayout->setContentsMargins(0, 0, 0, 0);
    m_view = new DEJobSetView(graph);
    m_view->setObjectName(QStringLiteral("wgtView"));
    m_view->setMinimumHeight(200);
    m_view->setStyleSheet(QStringLiteral("background: black;"));
    m_legend = new DELegendView(graph);
    m_legend->setObjectName(QStringLiteral("wgtLegend"));
    m_legend->setMinimumHeight(20);
    m_legend->setStyleSheet(QStringLiteral("background: black;"));
    m_scrollBar = new QScrollBar(Qt::Horizontal, graph);
    m_scrollBar->setObjectName(QStringLiteral("hsbView"));
    graphLayout->addWidget(m_view, 1000);
    graphLayout->addWidget(m_legend, 1);
    graphLayout->addWidget(m_scrollBar, 1);
    outer->addWidget(graph, 1000);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(4);
    // A button's place in this table is the number its slot passes to rangeButtonClicked(), and
    // its object name has to match a slot such as on_btn10Min_clicked(). Reordering the table
    // would give the buttons each other's widths.
    for (int i = 0; i < DEOnlineRanges::ButtonCount; ++i) {
        const DEOnlineRanges::RangeButton &b = DEOnlineRanges::buttons[i];
        m_rangeButtons[i] = new QPushButton(tr(b.text), this);
        m_rangeButtons[i]->setObjectName(QLatin1String(b.objectName));
        m_rangeButtons[i]->setCheckable(true);
        buttons->addWidget(m_rangeButtons[i]);
    }
    m_rangeButtons[DEOnlineRanges::FullRange]->setChecked(true);
    outer->addLayout(buttons);

    QWidget *order[] = {m_displaySets, m_configure, m_delete, m_showLegend, m_alwaysShift};
    for (size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);
    setTabOrder(m_alwaysShift, m_rangeButtons[0]);
    for (int i = 1; i < DEOnlineRanges::ButtonCount; ++i)
        setTabOrder(m_rangeButtons[i - 1], m_rangeButtons[i]);
}

// Signals are blocked because clearing and refilling change the current index, and the slot would
// run on a half-filled list. Callers choose the row themselves afterwards. The item data is the
// set's key, which starts with ":" for a standard set and is a file path for a saved one.
void wgtOnlineDataExplorer::fillDisplaySets()
{
    const QSignalBlocker blocker(m_displaySets);
    m_displaySets->clear();
    m_savedSetsHeaderShown = false;
    for (const DEDisplaySetChoice &choice : DEDisplaySetChoices::list(applicationDataLocation())) {
        if (choice.header) {
            addHeader(m_displaySets, tr(choice.text.toUtf8().constData()));
            m_savedSetsHeaderShown =
                m_savedSetsHeaderShown || choice.text == QLatin1String(DEDisplaySetChoices::SavedHeader);
        } else {
            m_displaySets->addItem(choice.text, choice.key);
        }
    }
}

// Folders given here win over those of the host and the connection, even when empty. A data folder
// set after setupCheck() has succeeded no longer changes the job folder.
void wgtOnlineDataExplorer::setFolders(const QString &applicationDataLocation, const QString &dataLocation)
{
    m_applicationDataLocation = applicationDataLocation;
    m_dataLocation = dataLocation;
    m_foldersSet = true;
    fillDisplaySets();
    m_displaySets->setCurrentIndex(1);
    m_delete->setEnabled(false);
}

QString wgtOnlineDataExplorer::applicationDataLocation() const
{
    if (m_foldersSet)
        return m_applicationDataLocation;
    return deskHost() ? deskHost()->applicationDataLocation() : QString();
}

QString wgtOnlineDataExplorer::dataLocation() const
{
    if (m_foldersSet)
        return m_dataLocation;
    if (deskHost())
        return deskHost()->dataLocation();
    return m_connection ? m_connection->dataLocation() : QString();
}

// The connection may have learned serial number and job before it was handed over, so they are
// read here too. Empty values do not overwrite what is already known.
void wgtOnlineDataExplorer::setConnection(SCADAConnection *connection)
{
    m_connection = connection;
    if (connection) {
        if (!connection->serialNumber().isEmpty())
            m_serialNumber = connection->serialNumber();
        if (!connection->job().isEmpty())
            m_jobName = connection->job();
    }
    setupCheck();
}

void wgtOnlineDataExplorer::systemInfo(QString, int, QString serialNumber, QString, QString)
{
    m_serialNumber = serialNumber;
    setupCheck();
}

void wgtOnlineDataExplorer::job(QString job)
{
    m_jobName = job;
    setupCheck();
}

// Called whenever a connection, serial number or job arrives, so the last missing piece starts the
// setup. The early returns leave m_initialized false and a later call tries again; once it is
// true, a changed serial number or job no longer affects the folder or the source.
void wgtOnlineDataExplorer::setupCheck()
{
    if (m_initialized || m_serialNumber.isEmpty() || m_jobName.isEmpty())
        return;
    // Names from the unit become folders only when they are plain path segments.
    if (!UnitNames::isSafe(m_serialNumber) || !UnitNames::isSafe(m_jobName)) {
        DeskLog::line(QStringLiteral("Plots: serial number or job unusable as a folder name, not plotting"));
        return;
    }
    const QString dataFolder = dataLocation();
    if (dataFolder.isEmpty())
        return;
    m_initialized = true;
    if (m_connection)
        connect(m_connection.data(), &SCADAConnection::fileDownloadNotification, this,
                &wgtOnlineDataExplorer::handleDownloadNotification);
    // Serial number 123 and job J7 give SN_123/J7 below the data folder. mkpath() makes the serial
    // number's folder; the job's folder is not made here.
    const QString serialFolder = dataFolder + QStringLiteral("/SN_%1").arg(m_serialNumber);
    QDir().mkpath(serialFolder);
    m_jobFolder = serialFolder + QLatin1Char('/') + m_jobName;
    // m_now, if set, replaces the system clock. The day is the UTC one, which may differ from the
    // local date.
    const QDate today = m_now ? QDateTime::fromSecsSinceEpoch(m_now(), QTimeZone::utc()).date()
                              : QDateTime::currentDateTimeUtc().date();
    ConnectionWindow *window = m_connection ? m_connection->connectionWindow() : nullptr;
    if (auto *live = window ? dynamic_cast<DEDataFragmentLive *>(window->liveData()) : nullptr)
        m_source->addFragment(live);
    // Connected before initialize(), so signals sent from inside that call are not missed.
    // qOverload picks the form of update() that takes no arguments.
    connect(m_source, &DEDataSourceJobSet::initialized, this, &wgtOnlineDataExplorer::sourceInitialized);
    connect(m_source, &DEDataSourceJobSet::stateChanged, m_view, qOverload<>(&QWidget::update));
    connect(m_source, &DEDataSourceJobSet::stateChanged, this, &wgtOnlineDataExplorer::repaintLegend);
    connect(m_source, &DEDataSourceJobSet::stateProgress, m_view, qOverload<>(&QWidget::update));
    connect(m_source, &DEDataSourceJobSet::stateProgress, this, &wgtOnlineDataExplorer::repaintLegend);
    // Two days back up to today makes three days: on the 10th it covers the 8th, 9th and 10th.
    m_source->initialize(m_jobFolder, today.addDays(-2), today);
    m_view->setSource(m_source);
    legendTakeSource();
    m_view->update();
}

// The view finishes first because legendTakeSource() passes on the view's plot settings. The
// single-shot timer then runs finalSetup() after 250 ms; starting it again within that time
// restarts the wait.
void wgtOnlineDataExplorer::sourceInitialized()
{
    m_view->sourceInitializeComplete();
    repaintLegend();
    legendTakeSource();
    m_view->update();
    m_finalSetupTimer->start();
}

// 86400 seconds is the 24-hour view, the one button 6 stands for. Because of the guard, range
// changes reported during the call reach viewTimeRangeChanged() at depth 2 and cannot switch off
// the following of new data.
void wgtOnlineDataExplorer::finalSetup()
{
    DepthGuard depth(m_updateDepth);
    clearChecks();
    m_rangeButtons[6]->setChecked(true);
    m_view->setViewWidth(86400, m_alwaysShift->isChecked());
    m_alwaysShift->setChecked(true);
    newDataAvailable(0, 0);
}

// The times are unsigned, so an end of 40 with a start of 100 would wrap to 4294967236; an end
// before the start gives 0 instead.
quint32 wgtOnlineDataExplorer::sourceSpan() const
{
    const quint32 start = m_source->startTime();
    const quint32 end = m_source->endTime();
    return end >= start ? end - start : 0;
}

// Scroll bar values are seconds from the start of the data. With a span of 100000 and a width of
// 86400 the maximum is 13601; a view wider than the data gives a negative or zero figure, held to
// 0. Signed 64-bit arithmetic keeps the differences from wrapping.
void wgtOnlineDataExplorer::viewTimeRangeChanged()
{
    DepthGuard depth(m_updateDepth);
    const qint64 span = sourceSpan();
    const qint64 width = m_view->viewWidth();
    const qint64 maximum = std::clamp<qint64>(span - width + 1, 0, INT_MAX);
    const qint64 position =
        std::clamp<qint64>(qint64(m_view->viewStartTime()) - m_source->startTime(), 0, INT_MAX);
    // A view more than 5 seconds short of the maximum stops following: with a maximum of 13601,
    // position 13595 unchecks the box and 13596 does not. Depth 1 is this method's own guard; at 2
    // or more a guarded caller such as newDataAvailable() is at work, where the end has merely
    // moved on.
    if (maximum > position + 5 && m_updateDepth < 2)
        m_alwaysShift->setChecked(false);
    // The range comes before the value, which would otherwise be held to the old maximum. The
    // guard makes hsbValueChanged() ignore the signals that these calls send.
    m_scrollBar->setRange(0, int(maximum));
    m_scrollBar->setPageStep(int(std::clamp<qint64>(width, 1, INT_MAX)));
    m_scrollBar->setValue(int(position));
    checkButtonForWidth();
}

void wgtOnlineDataExplorer::checkButtonForWidth()
{
    clearChecks();
    // A negative result means that no button fits the width, and then none stays checked.
    const int button = DEOnlineRanges::buttonForWidth(m_view->viewWidth(), sourceSpan());
    if (button >= 0)
        m_rangeButtons[button]->setChecked(true);
}

// Following is on exactly when the bar is at the end: for a span of 100000 and a width of 86400
// that is from 13600 on. setChecked() sends no clicked signal, so changing the box here does not
// start another jump.
void wgtOnlineDataExplorer::hsbValueChanged(int value)
{
    if (m_updateDepth != 0)
        return;
    const bool atEnd = qint64(value) >= qint64(sourceSpan()) - qint64(m_view->viewWidth());
    if (m_alwaysShift->isChecked() != atEnd)
        m_alwaysShift->setChecked(atEnd);
    m_view->hsbValueChanged(value);
}

void wgtOnlineDataExplorer::newDataAvailable(quint32, quint32)
{
    {
        // The braces end the guard before setValue() below. When no caller holds a guard, that
        // call reaches hsbValueChanged(), which moves the view; with this guard still up the bar
        // would move alone.
        DepthGuard depth(m_updateDepth);
        viewTimeRangeChanged();
    }
    if (m_alwaysShift->isChecked()) {
        const qint64 end = qint64(sourceSpan()) - qint64(m_view->viewWidth()) + 1;
        m_scrollBar->setValue(int(std::clamp<qint64>(end, 0, INT_MAX)));
    }
    m_view->update();
}

void wgtOnlineDataExplorer::on_chkAlwaysShift_clicked(bool checked)
{
    if (checked)
        newDataAvailable(0, 0);
}

void wgtOnlineDataExplorer::clearChecks()
{
    for (QPushButton *button : m_rangeButtons)
        button->setChecked(false);
}

void wgtOnlineDataExplorer::rangeButtonClicked(int button)
{
    // The buttons are checkable, so clicking the lit one has already switched it off; clearing
    // them all and setting one works in either case.
    clearChecks();
    m_rangeButtons[button]->setChecked(true);
    m_view->setViewWidth(DEOnlineRanges::buttons[button].seconds, m_alwaysShift->isChecked());
}

void wgtOnlineDataExplorer::on_btn10Min_clicked()
{
    rangeButtonClicked(0);
}
void wgtOnlineDataExplorer::on_btn30Min_clicked()
{
    rangeButtonClicked(1);
}
void wgtOnlineDataExplorer::on_btn1Hour_clicked()
{
    rangeButtonClicked(2);
}
void wgtOnlineDataExplorer::on_btn3Hours_clicked()
{
    rangeButtonClicked(3);
}
void wgtOnlineDataExplorer::on_btn6Hours_clicked()
{
    rangeButtonClicked(4);
}
void wgtOnlineDataExplorer::on_btn12Hours_clicked()
{
    rangeButtonClicked(5);
}
void wgtOnlineDataExplorer::on_btn24Hours_clicked()
{
    rangeButtonClicked(6);
}
void wgtOnlineDataExplorer::on_btnFullRange_clicked()
{
    rangeButtonClicked(7);
}

// A file the source already holds is just reloaded; an unknown one is added first and old
// fragments are dropped. The mnemonic names are noted beforehand, so that a change brought by the
// file shows at the end.
void wgtOnlineDataExplorer::handleDownloadNotification(QString filePath)
{
    DEDataFragment *fragment = m_source->findFragment(filePath);
    const QStringList namesBefore = m_source->mnemonicNames();
    if (!fragment) {
        if (!m_source->addDownloadedFile(m_connection, filePath))
            return;
        fragment = m_source->findFragment(filePath);
        if (!fragment)
            return;
        // The live fragment stays; a file dated in the future does not push today's data out.
        const qint64 now = m_now ? m_now() : QDateTime::currentSecsSinceEpoch();
        m_source->sortFragments();
        m_source->removeFragmentsBefore(DEOnlineRanges::dropBefore(m_source->endTime(), now), true);
        // Looked up again because removeFragmentsBefore() may have dropped the very file just
        // added, if it is old, which would leave the earlier pointer dangling.
        fragment = m_source->findFragment(filePath);
        if (!fragment)
            return;
    }
    if (m_source->reloadFragment(fragment))
        DeskLog::linef("Reloading fragment %s", filePath.toLatin1().constData());
    else
        DeskLog::linef("FAILED reloading fragment %s", filePath.toLatin1().constData());
    m_source->sortFragments();
    if (m_source->mnemonicNames() != namesBefore) {
        DeskLog::line(QStringLiteral("Fragment mnemonics changed!"));
        // The slot is called directly: the row has not changed, so the list would send no signal,
        // yet the chosen set has to be applied again.
        on_cmbDisplaySet_currentIndexChanged(m_displaySets->currentIndex());
    }
    m_view->update();
}

// A key starting with ":" is turned into a mask from which the view builds the set; another key is
// a file path. A header's empty key or a file that has gone leaves the view's settings alone and
// refreshes the legend.
void wgtOnlineDataExplorer::on_cmbDisplaySet_currentIndexChanged(int index)
{
    if (!m_initialized) {
        m_delete->setEnabled(false);
        return;
    }
    const QString key = m_displaySets->itemData(index).toString();
    if (key.startsWith(QLatin1Char(':'))) {
        qint32 mask = 0;
        if (DEDisplaySetChoices::standardMask(key, mask))
            m_view->buildDisplaySet(mask);
        m_delete->setEnabled(false);
    } else if (!key.isEmpty() && QFile::exists(key)) {
        m_delete->setEnabled(true);
        DEPlotSettings settings;
        if (!settings.load(key, false)) {
            UserPrompt::critical(this, tr("Load Failed"), tr("Failed to load the display set!"));
            return;
        }
        const QStringList names = DEDisplaySetChoices::activeMembers(settings);
        // The view takes the settings first, since legendTakeSettings() reads them from it.
        m_view->setPlotSettings(settings);
        legendTakeSettings();
        m_view->mnemonicListChanged(names);
    }
    legendTakeSource();
}

void wgtOnlineDataExplorer::handleNewMnemonic()
{
    on_cmbDisplaySet_currentIndexChanged(m_displaySets->currentIndex());
}

// Saving "night" when "Night" is listed keeps that row and its text and gives it the new path.
// Otherwise a row is added, below a header made for the first saved set.
void wgtOnlineDataExplorer::handleDisplaySetSaved(QString setName, QString filename)
{
    // Only saved sets are replaced; a set named like a standard one is added beside it.
    int index = -1;
    for (int i = 0; i < m_displaySets->count() && index < 0; ++i) {
        const QString key = m_displaySets->itemData(i).toString();
        if (!key.isEmpty() && !key.startsWith(QLatin1Char(':')) &&
            m_displaySets->itemText(i).compare(setName, Qt::CaseInsensitive) == 0)
            index = i;
    }
    if (index < 0) {
        if (!m_savedSetsHeaderShown) {
            addHeader(m_displaySets, tr(DEDisplaySetChoices::SavedHeader));
            m_savedSetsHeaderShown = true;
        }
        m_displaySets->addItem(setName);
        index = m_displaySets->count() - 1;
    }
    // The path goes in before the row is selected, because the slot reads it. If the row is
    // already current, setCurrentIndex() would send no signal, so the slot is called by hand.
    m_displaySets->setItemData(index, filename);
    if (m_displaySets->currentIndex() == index)
        on_cmbDisplaySet_currentIndexChanged(index);
    else
        m_displaySets->setCurrentIndex(index);
}

void wgtOnlineDataExplorer::on_btnDelete_clicked()
{
    const int index = m_displaySets->currentIndex();
    const QString path = m_displaySets->itemData(index).toString();
    if (path.isEmpty() || DEDisplaySetChoices::isStandardKey(path))
        return;
    const QString text =
        tr("Are you sure you want to delete the display set \"%1\" ?").arg(m_displaySets->itemText(index));
    if (UserPrompt::question(this, tr("Delete Display Set?"), text) != QMessageBox::Yes)
        return;
    QFile::remove(path);
    // Another row is selected before the removal, so the list does not have to pick a neighbour
    // itself. index still names the right row, as nothing has been removed yet.
    m_displaySets->setCurrentIndex(1);
    m_displaySets->removeItem(index);
    // If the header for saved sets is now the last row, no saved set is left and it goes too;
    // clearing the flag lets the next save add it again. The empty-data test tells it from a saved
    // set with the same text.
    const int last = m_displaySets->count() - 1;
    if (m_savedSetsHeaderShown && m_displaySets->itemText(last) == tr(DEDisplaySetChoices::SavedHeader) &&
        m_displaySets->itemData(last).toString().isEmpty()) {
        m_displaySets->removeItem(last);
        m_savedSetsHeaderShown = false;
    }
}

wgtDESelectMnemonics *wgtOnlineDataExplorer::configureForm() const
{
    return m_configureForm.data();
}

// One form is open at a time. It works on copies of the view's settings and shown names, and its
// signals update view and legend while the dialog runs.
void wgtOnlineDataExplorer::on_btnConfigureMnemonics_clicked()
{
    if (m_configureForm)
        return;
    m_configureForm =
        new wgtDESelectMnemonics(m_source, m_view->plotSettings(), m_view->selectedMnemonics(), this);
    connect(m_configureForm, &wgtDESelectMnemonics::plotSettingsChanged, this,
            &wgtOnlineDataExplorer::plotSettingsChanged);
    connect(m_configureForm, &wgtDESelectMnemonics::mnemonicsListChanged, m_view,
            &DEJobSetView::mnemonicListChanged);
    connect(m_configureForm, &wgtDESelectMnemonics::displaySetSaved, this,
            &wgtOnlineDataExplorer::handleDisplaySetSaved);
    // The form sends the request in the middle of moving an item, before it announces the new list
    // of mnemonics. Queued delivery lets the move finish first, so the view has that list when the
    // request arrives.
    connect(m_configureForm, &wgtDESelectMnemonics::requestScaleGroupDataRange, m_view,
            &DEJobSetView::handleRequestScaleGroupDataRange, Qt::QueuedConnection);
    connect(m_view, &DEJobSetView::scaleGroupDataRange, m_configureForm,
            &wgtDESelectMnemonics::handleScaleGroupDataRange);
    // This page can be destroyed while the dialog is running; self then turns null and no member
    // may be touched.
    QPointer<wgtOnlineDataExplorer> self(this);
    WidgetDialog::run(this, tr("Configure Mnemonics"), m_configureForm, 400, 450);
    if (!self)
        return;
    if (!m_view->plotSettings().saveDefaultColors(applicationDataLocation()))
        DeskLog::linef("Plots: %s", qPrintable(m_view->plotSettings().lastError()));
    delete m_configureForm.data();
    m_configureForm = nullptr;
}

void wgtOnlineDataExplorer::plotSettingsChanged()
{
    if (!m_configureForm)
        return;
    m_view->setOtherAlphaFactor(m_view->otherAlphaFactor());
    m_view->setPlotSettings(m_configureForm->plotSettings());
    m_legend->setPlotSettings(m_configureForm->plotSettings());
}

// View and legend are each told of a selection, so both calls are needed to keep them alike.
// Clicking the selected mnemonic again clears it, and the scale group with it.
void wgtOnlineDataExplorer::handleMnemonicClicked(QString mnemonic)
{
    if (mnemonic == m_view->selectedMnemonic()) {
        m_view->selectScaleGroup(QString());
        m_legend->selectScaleGroup(QString());
        m_view->selectMnemonic(QString());
        m_legend->selectMnemonic(QString());
    } else {
        m_view->selectMnemonic(mnemonic);
        m_legend->selectMnemonic(mnemonic);
    }
}

void wgtOnlineDataExplorer::handleScaleGroupClicked(QString scaleGroup)
{
    if (scaleGroup == m_view->selectedScaleGroup()) {
        m_view->selectMnemonic(QString());
        m_legend->selectMnemonic(QString());
        m_view->selectScaleGroup(QString());
        m_legend->selectScaleGroup(QString());
    } else {
        m_legend->selectMnemonic(QString());
        m_view->selectScaleGroup(scaleGroup);
        m_legend->selectScaleGroup(scaleGroup);
    }
}

void wgtOnlineDataExplorer::on_chkShowLegend_clicked(bool checked)
{
    m_legend->setVisible(checked);
}

void wgtOnlineDataExplorer::repaintLegend()
{
    m_legend->update();
}

// The settings come from the view, so the view has to be up to date before this is called; the
// same holds for legendTakeSettings().
void wgtOnlineDataExplorer::legendTakeSource()
{
    m_legend->setSource(m_source, m_view->plotSettings());
}

void wgtOnlineDataExplorer::legendTakeSettings()
{
    m_legend->setPlotSettings(m_view->plotSettings());
}
