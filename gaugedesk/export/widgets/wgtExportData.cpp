/*
 * Leads the user through an export in steps: pick a serial number, find its jobs, find a job's
 * gauges, then choose data, times and zone and start the run. The page keeps its choices in the
 * options of one ExportData object, which does the searching and exporting and reports back
 * through signals. Times are kept as UTC seconds and appear in the editors as wall-clock times of
 * the chosen zone, so showTime and readTime must use the same m_zoneOffset. While m_exporting is
 * set, the controls are locked except CANCEL, and endRun unlocks them however the run ends.
 */
#include "wgtExportData.h"

#include "ButtonStyles.h"
#include "DeskHost.h"
#include "DeskLog.h"
#include "ExportData.h"
#include "UserPrompt.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QTimeZone>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDateTimeEdit>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QVBoxLayout>

namespace
{
// Both cells of a gauge's row carry its key under this role, so a double-click in either column
// can find the gauge.
constexpr int KeyRole = Qt::UserRole;
constexpr int IndexRole = Qt::UserRole + 1;
// 2000-01-01 00:00:00 UTC in Unix seconds, the point from which the timestamp shift is measured.
constexpr qint64 Year2000 = 946684800;
const char *const TimeFormat = "yyyy-MM-dd HH:mm:ss";

// Bare folder names sorted by name, without the path; a folder that doesn't exist gives an empty
// list.
QStringList subFolders(const QString &folder)
{
    return QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
}

// The cell can be ticked but not edited, and it carries the gauge's key for the export to collect.
// The table that receives it through setItem owns it.
QTableWidgetItem *exportTick(const QString &key, bool ticked)
{
    auto *item = new QTableWidgetItem;
    item->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    item->setCheckState(ticked ? Qt::Checked : Qt::Unchecked);
    item->setData(KeyRole, key);
    return item;
}

// "SN_1234" becomes "1234"; text without the prefix comes back unchanged. Folders and the combo
// box use the long form, the export options the short one.
QString stripSN(QString text)
{
    if (text.startsWith(QLatin1String("SN_")))
        text.remove(0, 3);
    return text;
}
} // namespace

// The position is the value: index 12 is GMT+0 and each step is one hour, so index 7 is GMT-5.
// Inserting or reordering an entry would shift the offsets computed from the index, and the upper
// bound 26 in the constructor must match the last entry.
QStringList wgtExportData::timezoneNames()
{
    return {QStringLiteral("GMT-12 "),
            QStringLiteral("GMT-11 "),
            QStringLiteral("GMT-10 "),
            QStringLiteral("GMT-9  "),
            QStringLiteral("GMT-8  (PST)"),
            QStringLiteral("GMT-7  (MST, PDT)"),
            QStringLiteral("GMT-6  (CST, MDT)"),
            QStringLiteral("GMT-5  (EST, CDT)"),
            QStringLiteral("GMT-4  (EDT)"),
            QStringLiteral("GMT-3  "),
            QStringLiteral("GMT-2  "),
            QStringLiteral("GMT-1  "),
            QStringLiteral("GMT+0  "),
            QStringLiteral("GMT+1  (CET)"),
            QStringLiteral("GMT+2  (EET, CEST)"),
            QStringLiteral("GMT+3  (EEST)"),
            QStringLiteral("GMT+4  "),
            QStringLiteral("GMT+5  "),
            QStringLiteral("GMT+6  "),
            QStringLiteral("GMT+7  "),
            QStringLiteral("GMT+8  "),
            QStringLiteral("GMT+9  "),
            QStringLiteral("GMT+10 "),
            QStringLiteral("GMT+11 "),
            QStringLiteral("GMT+12 "),
            QStringLiteral("GMT+13 "),
            QStringLiteral("GMT+14 ")};
}

// Entry for entry the same order as the table in intervalSeconds; a change to one needs the same
// change in the other.
QStringList wgtExportData::intervalNames()
{
    return {QStringLiteral("1 sec"),  QStringLiteral("2 sec"),  QStringLiteral("5 sec"),
            QStringLiteral("15 sec"), QStringLiteral("30 sec"), QStringLiteral("1 min"),
            QStringLiteral("2 min"),  QStringLiteral("3 min"),  QStringLiteral("5 min"),
            QStringLiteral("10 min"), QStringLiteral("15 min"), QStringLiteral("20 min"),
            QStringLiteral("30 min"), QStringLiteral("1 hr")};
}

int wgtExportData::intervalSeconds(int index)
{
    static const int seconds[14] = {1, 2, 5, 15, 30, 60, 120, 180, 300, 600, 900, 1200, 1800, 3600};
    // An index outside the table, such as the -1 of a combo box without a selection, falls back to
    // one second.
    return index >= 0 && index < 14 ? seconds[index] : 1;
}

wgtExportData::wgtExportData(const QString &dataFolder, const QString &serialNumber, const QString &jobName,
                             QWidget *parent)
    : QWidget(parent), m_dataFolder(dataFolder)
{
    // Comes first because the rest of the constructor, and the slots it calls, use the widgets
    // made here.
    buildForm();
    const QString serial = stripSN(serialNumber);
    m_export = new ExportData(dataFolder, serial, jobName, this);
    m_export->setSliceBudgetMs(SliceBudgetMs);
    connect(m_export, &ExportData::progressValue, this, &wgtExportData::handleProgressValue);
    connect(m_export, &ExportData::exportComplete, this, &wgtExportData::handleExportComplete);
    connect(m_export, &ExportData::exportError, this, &wgtExportData::handleExportError);
    connect(m_export, &ExportData::exportCancelled, this, &wgtExportData::handleExportCancelled);

    btnConfigureReprocess->hide();
    chkForceDSTOff->hide();
    progress->hide();
    // Without a host or the permission the box stays hidden and unticked.
    // on_chkReprocessRaw_clicked may enable it later but never shows it, so the option can't be
    // turned on.
    if (!deskHost() || !deskHost()->hasPermission(QStringLiteral("advancedFunctions"))) {
        chkRegenerateCalcData->hide();
        chkRegenerateCalcData->setChecked(false);
    }
    table->resizeColumnsToContents();

    {
        // Filling an empty combo box selects its first entry, which would run the zone slot for
        // GMT-12. With signals blocked, the offset is set once, below, from the final index.
        const QSignalBlocker block(cmbTimezone);
        cmbTimezone->addItems(timezoneNames());
        cmbTimezone->setCurrentIndex(qBound(0, m_export->localTimezoneIndex(), 26));
    }
    // Index 12 is GMT+0, so index 7 gives (7 - 12) * 3600 = -18000 seconds.
    m_zoneOffset = (cmbTimezone->currentIndex() - 12) * 3600;
    m_export->options.chooseZone(m_zoneOffset);

    // The job row appears once jobs are found and the options once gauges are searched, so the
    // page opens with just the serial number step.
    lblJob->hide();
    cmbJob->hide();
    btnFindGauges->hide();
    widget->hide();

    int select = 0;
    for (const QString &name : subFolders(dataFolder)) {
        if (!name.startsWith(QLatin1String("SN_")))
            continue;
        // The count before addItem is the index this entry is about to get. Without a match, the
        // first serial number stays selected.
        if (name.mid(3) == serial)
            select = cmbSerialNumber->count();
        cmbSerialNumber->addItem(name);
    }
    if (cmbSerialNumber->count() > 0)
        cmbSerialNumber->setCurrentIndex(select);
    // A page opened for a known serial number or job takes the search steps at once, as if the
    // buttons had been pressed. The second step returns early if the first found no jobs.
    if (!serial.isEmpty()) {
        on_btnFindJobs_clicked();
        if (!jobName.isEmpty())
            on_btnFindGauges_clicked();
    }
}

// The base class destructor, which deletes child objects, runs after this body, so m_export and
// the widgets can still be used while the run is being cancelled.
wgtExportData::~wgtExportData()
{
    // A run that outlives its page leaves nothing behind.
    if (m_exporting)
        m_export->cancelExport();
}

// Creates the widgets and connects their signals without touching m_export, which doesn't exist
// yet. The slots named on_..._clicked are connected by hand at the end, so connect-by-name must
// not be added on top of that.
void wgtExportData::buildForm()
{
    setObjectName(QStringLiteral("wgtExportData"));
    resize(507, 692);
    setWindowIcon(QIcon(QStringLiteral(":/images/SCADA-and-gauges-splash64.png")));
    auto *layout = new QVBoxLayout(this);
    // A null parent stands for the page itself. Labels inside the options area pass widget, so
    // that they are hidden and disabled along with it.
    auto label = [this](const char *name, const QString &text, QWidget *parent) {
        auto *l = new QLabel(text, parent ? parent : this);
        l->setObjectName(QLatin1String(name));
        return l;
    };
    auto button = [this](const char *name, const QString &text, const QString &style) {
        auto *b = new QPushButton(text, this);
        b->setObjectName(QLatin1String(name));
        b->setStyleSheet(style);
        return b;
    };

    auto *serialRow = new QHBoxLayout;
    cmbSerialNumber = new QComboBox(this);
    cmbSerialNumber->setObjectName(QStringLiteral("cmbSerialNumber"));
    btnFindJobs = button("btnFindJobs", tr("Find jobs"), ButtonStyles::common());
    serialRow->addWidget(label("lblSerialNumber", tr("Serial number"), nullptr));
    serialRow->addWidget(cmbSerialNumber, 1);
    serialRow->addWidget(btnFindJobs);
    layout->addLayout(serialRow);

    auto *jobRow = new QHBoxLayout;
    lblJob = label("lblJob", tr("Job"), nullptr);
    cmbJob = new QComboBox(this);
    cmbJob->setObjectName(QStringLiteral("cmbJob"));
    btnFindGauges = button("btnFindGauges", tr("Find gauges"), ButtonStyles::common());
    jobRow->addWidget(lblJob);
    jobRow->addWidget(cmbJob, 1);
    jobRow->addWidget(btnFindGauges);
    layout->addLayout(jobRow);

    widget = new QWidget(this);
    widget->setObjectName(QStringLiteral("widget"));
    auto *options = new QVBoxLayout(widget);
    options->setContentsMargins(0, 0, 0, 0);
    table = new QTableWidget(0, 2, widget);
    table->setObjectName(QStringLiteral("table"));
    table->setHorizontalHeaderLabels({tr("Export"), tr("Gauge")});
    table->horizontalHeader()->setStretchLastSection(true);
    table->setMinimumHeight(80);
    options->addWidget(table, 1);
    // Each box joins the layout as it is made, so the order of the calls below is the order on
    // screen.
    auto box = [widget = widget, options](const char *name, const QString &text) {
        auto *b = new QCheckBox(text, widget);
        b->setObjectName(QLatin1String(name));
        options->addWidget(b);
        return b;
    };
    chkSystemData = box("chkSystemData", tr("Export system data"));
    chkLineData = box("chkLineData", tr("Export TEC line data"));
    chkWireless = box("chkWireless", tr("Export wireless data"));
    chkMorningstarRD1 = box("chkMorningstarRD1", tr("Export chargewatch data"));
    chkExportInputs = box("chkExportInputs", tr("Export 4-20mA input data"));
    chkTarvix = box("chkTarvix", tr("Export DOD sensor data"));
    chkTarvixSystemInfo = box("chkTarvixSystemInfo", tr("Export DOD detailed unit data"));
    chkReprocessRaw = box("chkReprocessRaw", tr("Reprocess data from raw data and coefficient files"));
    btnConfigureReprocess = new QPushButton(tr("Configure"), widget);
    btnConfigureReprocess->setObjectName(QStringLiteral("btnConfigureReprocess"));
    options->addWidget(btnConfigureReprocess);
    chkRegenerateCalcData = box("chkRegenerateCalcData", tr("Regenerate calculated data"));
    chkCorrectBadTemperature = box("chkCorrectBadTemperature", tr("Correct bad temperature readings"));
    // Ticked though disabled: the export reads the tick and not the enabled state, so the
    // correction counts as chosen until the user enables the box and clears it.
    chkCorrectBadTemperature->setChecked(true);
    chkCorrectBadTemperature->setEnabled(false);
    chkTemperatureStdMax = box("chkTemperatureStdMax", tr("Erratic temperature compensation"));
    chkTemperatureStdMax->setEnabled(false);
    chkRegenerateCalcData->setEnabled(false);
    auto *stdRow = new QHBoxLayout;
    lblTemperatureStdMax =
        label("lblTemperatureStdMax", tr("Maximum temperature standard deviation"), widget);
    txtTemperatureStdMax = new QLineEdit(QStringLiteral("1.0"), widget);
    txtTemperatureStdMax->setObjectName(QStringLiteral("txtTemperatureStdMax"));
    lblTemperatureStdMax->setEnabled(false);
    txtTemperatureStdMax->setEnabled(false);
    stdRow->addWidget(lblTemperatureStdMax);
    stdRow->addWidget(txtTemperatureStdMax);
    options->addLayout(stdRow);
    chkFixStartDate = box("chkFixStartDate", tr("Fix bad timestamps"));
    options->addWidget(
        label("lblTimestampsWarning", tr("WARNING: fixed timestamps will not be in sorted order!"), widget));

    auto *grid = new QGridLayout;
    auto editor = [widget = widget](const char *name) {
        auto *e = new QDateTimeEdit(widget);
        e->setObjectName(QLatin1String(name));
        // UTC keeps the computer's own zone and daylight saving out of the editor; the chosen zone
        // is added by showTime and taken off by readTime.
        e->setTimeSpec(Qt::UTC);
        e->setDisplayFormat(QLatin1String(TimeFormat));
        e->setCalendarPopup(true);
        return e;
    };
    lblFixStartDate = label("lblFixStartDate", tr("Move 01/01/2000 to"), widget);
    dteFixStartDate = editor("dteFixStartDate");
    dteFixStartDate->setDateTime(QDateTime(QDate(2000, 1, 1), QTime(0, 0), QTimeZone::utc()));
    lblFixStartDate->setEnabled(false);
    dteFixStartDate->setEnabled(false);
    grid->addWidget(lblFixStartDate, 0, 0);
    grid->addWidget(dteFixStartDate, 0, 1);
    cmbTimezone = new QComboBox(widget);
    cmbTimezone->setObjectName(QStringLiteral("cmbTimezone"));
    grid->addWidget(label("lblTimezone", tr("Timezone:"), widget), 1, 0);
    grid->addWidget(cmbTimezone, 1, 1);
    chkForceDSTOff = new QCheckBox(tr("Force daylight savings time OFF"), widget);
    chkForceDSTOff->setObjectName(QStringLiteral("chkForceDSTOff"));
    grid->addWidget(chkForceDSTOff, 2, 1);
    cmbSampleInterval = new QComboBox(widget);
    cmbSampleInterval->setObjectName(QStringLiteral("cmbSampleInterval"));
    cmbSampleInterval->addItems(intervalNames());
    // Index 5 is "1 min", which intervalSeconds turns into 60.
    cmbSampleInterval->setCurrentIndex(5);
    grid->addWidget(label("lblSampleInterval", tr("Sample interval"), widget), 3, 0);
    grid->addWidget(cmbSampleInterval, 3, 1);
    // Lays out label, editor and button in one grid row and returns the button, which the caller
    // keeps for connecting. It captures by reference, so it must not outlive this function.
    auto timeRow = [&](int row, const char *labelName, const QString &labelText, QDateTimeEdit *edit,
                       const char *buttonName, const QString &buttonText) {
        auto *b = new QPushButton(buttonText, widget);
        b->setObjectName(QLatin1String(buttonName));
        grid->addWidget(label(labelName, labelText, widget), row, 0);
        grid->addWidget(edit, row, 1);
        grid->addWidget(b, row, 2);
        return b;
    };
    dtStart = editor("dtStart");
    btnFullRange = timeRow(4, "lblStart", tr("Start time"), dtStart, "btnFullRange", tr("Full range"));
    dtEnd = editor("dtEnd");
    btnLastDay = timeRow(5, "blEnd", tr("End time"), dtEnd, "btnLastDay", tr("Last day only"));
    grid->setColumnStretch(1, 1);
    options->addLayout(grid);
    layout->addWidget(widget, 1);

    widgetBlank = new QWidget(this);
    widgetBlank->setObjectName(QStringLiteral("widgetBlank"));
    // Takes up the free height while the options are hidden, which keeps the bar and the buttons
    // at the bottom; the gauge search swaps the two areas.
    widgetBlank->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    layout->addWidget(widgetBlank, 1);

    progress = new QProgressBar(this);
    progress->setObjectName(QStringLiteral("progress"));
    layout->addWidget(progress);
    auto *actions = new QHBoxLayout;
    btnExportData = button("btnExportData", tr("EXPORT DATA"), ButtonStyles::mainAction());
    btnCancel = button("btnCancel", tr("CANCEL"), ButtonStyles::close());
    actions->addWidget(btnExportData);
    actions->addWidget(btnCancel);
    layout->addLayout(actions);
    lblInfo = label("lblInfo", tr("Select a serial number and press \"Find jobs\""), nullptr);
    lblInfo->setAlignment(Qt::AlignCenter);
    lblInfo->setWordWrap(true); // a long name of what could not be read keeps the page's width
    layout->addWidget(lblInfo);

    connect(btnFindJobs, &QPushButton::clicked, this, &wgtExportData::on_btnFindJobs_clicked);
    connect(btnFindGauges, &QPushButton::clicked, this, &wgtExportData::on_btnFindGauges_clicked);
    connect(btnFullRange, &QPushButton::clicked, this, &wgtExportData::on_btnFullRange_clicked);
    connect(btnLastDay, &QPushButton::clicked, this, &wgtExportData::on_btnLastDay_clicked);
    connect(btnExportData, &QPushButton::clicked, this, &wgtExportData::on_btnExportData_clicked);
    connect(btnCancel, &QPushButton::clicked, this, &wgtExportData::on_btnCancel_clicked);
    connect(btnConfigureReprocess, &QPushButton::clicked, this,
            &wgtExportData::on_btnConfigureReprocess_clicked);
    // clicked reports only the user's clicks, not setChecked, so code that sets a tick must bring
    // the dependent controls into line itself.
    connect(chkReprocessRaw, &QCheckBox::clicked, this, &wgtExportData::on_chkReprocessRaw_clicked);
    connect(chkTemperatureStdMax, &QCheckBox::clicked, this, &wgtExportData::on_chkTemperatureStdMax_clicked);
    connect(chkFixStartDate, &QCheckBox::clicked, this, &wgtExportData::on_chkFixStartDate_clicked);
    connect(cmbTimezone, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &wgtExportData::on_cmbTimezone_currentIndexChanged);
    connect(table, &QTableWidget::itemDoubleClicked, this, &wgtExportData::on_table_itemDoubleClicked);
}

// Wall-clock times of the chosen zone, to the second.
void wgtExportData::showTime(QDateTimeEdit *editor, qint64 utc) const
{
    // The zone is added after the cast to 32 bits, so a negative offset can't wrap round. At
    // GMT-5, 1700000000 (22:13:20 UTC) shows as 17:13:20.
    editor->setDateTime(QDateTime::fromSecsSinceEpoch(qint64(quint32(utc)) + m_zoneOffset, QTimeZone::utc()));
}

// The reverse of showTime: the fields are read as if they were UTC, then the offset is taken off,
// so 17:13:20 at GMT-5 becomes 22:13:20 UTC again. With centuryFix a year before 1999 counts as a
// century later, 1924 as 2024.
qint64 wgtExportData::readTime(QDateTimeEdit *editor, bool centuryFix) const
{
    QDateTime wall = editor->dateTime();
    if (centuryFix && wall.date().year() < 1999)
        wall = wall.addYears(100);
    QDateTime utc(wall.date(), wall.time(), QTimeZone::utc());
    return utc.toSecsSinceEpoch() - m_zoneOffset;
}

void wgtExportData::on_btnFindJobs_clicked()
{
    const QString text = cmbSerialNumber->currentText();
    m_export->options.serialNumber = stripSN(text);
    // Uses the combo box text with its "SN_" prefix, since that is the folder's name on disk.
    const QString folder = m_dataFolder + QLatin1Char('/') + text;
    cmbJob->clear();
    int select = 0;
    if (!text.isEmpty()) {
        for (const QString &name : subFolders(folder)) {
            if (name == QLatin1String("capturedDebugData"))
                continue;
            // Keeps the job chosen earlier selected when the list is rebuilt; otherwise the first
            // one is taken.
            if (!m_export->options.jobName.isEmpty() && name == m_export->options.jobName)
                select = cmbJob->count();
            cmbJob->addItem(name);
        }
    }
    if (cmbJob->count() > 0) {
        cmbJob->setCurrentIndex(select);
        lblJob->show();
        cmbJob->show();
        btnFindGauges->show();
        lblInfo->setText(tr("Select a job and press \"Find gauges\""));
    } else {
        lblJob->hide();
        cmbJob->hide();
        btnFindGauges->hide();
        lblInfo->setText(tr("Select a serial number and press \"Find jobs\""));
        UserPrompt::critical(this, tr("No Jobs"),
                             tr("There are no jobs found for serial number %1").arg(text));
    }
}

void wgtExportData::on_btnFindGauges_clicked()
{
    if (cmbJob->currentIndex() < 0)
        return;
    ExportOptions &o = m_export->options;
    o.jobName = cmbJob->currentText();
    // The categories are all switched on for the search, whatever the user has ticked.
    // readCategorySwitches must follow findGauges, as it puts the ticked state back into the same
    // fields.
    o.exportSystemData = o.exportLineData = o.exportInputs = o.exportRD1 = o.exportWireless =
        o.exportHubSensors = o.exportHubDetails = true;
    m_export->findGauges();
    readCategorySwitches();

    widgetBlank->hide();
    widget->show();
    // Dropping the rows also deletes their items, so ticks from an earlier search are lost and
    // each gauge found starts ticked.
    table->setRowCount(0);
    for (const QString &key : m_export->gauges()) {
        const int row = table->rowCount();
        table->insertRow(row);
        table->setItem(row, 0, exportTick(key, true));
        auto *name = new QTableWidgetItem(m_export->gaugeName(key));
        name->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        name->setData(KeyRole, key);
        name->setData(IndexRole, m_export->gaugeIndex(key));
        table->setItem(row, 1, name);
    }
    table->resizeColumnsToContents();
    // Needs the first and last time that findGauges has just worked out.
    on_btnFullRange_clicked();
    const int found = int(m_export->gauges().size());
    const QStringList unread = m_export->unreadableNames();
    QString text;
    // Two zero times mean an empty job only if everything could be read. Otherwise the gauge count
    // is shown and the unreadable names are added below it; the ending makes it "1 gauge" but "2
    // gauges".
    if (m_export->firstTime() == 0 && m_export->lastTime() == 0 && unread.isEmpty())
        text = tr("Job %1 holds no day folders to export").arg(o.jobName);
    else
        text = tr("Found %1 gauge%2 in job %3: choose what to export and press \"EXPORT DATA\"")
                   .arg(found)
                   .arg(found == 1 ? QString() : QStringLiteral("s"), o.jobName);
    // A folder that could not be listed is named, not taken for one without data.
    if (!unread.isEmpty())
        text += QLatin1Char('\n') + tr("These could not be read: %1").arg(unread.join(QStringLiteral(", ")));
    lblInfo->setText(text);
}

// Runs after a gauge search and again when an export starts, so ticks changed in between count.
void wgtExportData::readCategorySwitches()
{
    ExportOptions &o = m_export->options;
    o.exportSystemData = chkSystemData->isChecked();
    o.exportLineData = chkLineData->isChecked();
    o.exportInputs = chkExportInputs->isChecked();
    o.exportRD1 = chkMorningstarRD1->isChecked();
    o.exportWireless = chkWireless->isChecked();
    o.exportHubSensors = chkTarvix->isChecked();
    o.exportHubDetails = chkTarvixSystemInfo->isChecked();
}

void wgtExportData::on_btnFullRange_clicked()
{
    showTime(dtStart, m_export->firstTime());
    showTime(dtEnd, m_export->lastTime());
}

void wgtExportData::on_btnLastDay_clicked()
{
    // The last 86400 seconds of data, not the last calendar day: data ending on 5 March at 14:00
    // starts on 4 March at 14:00. The start isn't held to firstTime, so it can lie before shorter
    // data.
    showTime(dtStart, m_export->lastTime() - 86400);
    showTime(dtEnd, m_export->lastTime());
}

void wgtExportData::on_cmbTimezone_currentIndexChanged(int index)
{
    const bool found = m_export->timeRangeFound();
    qint64 start = 0, end = 0;
    if (found) {
        // Both editors must be read with the old offset before it changes, then written with the
        // new one. The instants stay the same and only their display moves: 12:00 at GMT+0 becomes
        // 07:00 at GMT-5. Without a found range the editors are left alone.
        start = readTime(dtStart, false);
        end = readTime(dtEnd, false);
    }
    m_zoneOffset = (index - 12) * 3600;
    m_export->options.chooseZone(m_zoneOffset);
    if (found) {
        showTime(dtStart, start);
        showTime(dtEnd, end);
    }
}

// Brings the dependent controls into line with two ticks: reprocessing opens the temperature
// options, and the deviation field also needs its own box ticked.
void wgtExportData::on_chkReprocessRaw_clicked()
{
    const bool r = chkReprocessRaw->isChecked();
    const bool e = chkTemperatureStdMax->isChecked();
    chkCorrectBadTemperature->setEnabled(r);
    chkTemperatureStdMax->setEnabled(r);
    lblTemperatureStdMax->setEnabled(r && e);
    txtTemperatureStdMax->setEnabled(r && e);
    // Regenerating depends on reprocessing, so its tick is cleared and not just greyed out; the
    // export reads ticks even from disabled boxes.
    if (!r)
        chkRegenerateCalcData->setChecked(false);
    chkRegenerateCalcData->setEnabled(r);
}

void wgtExportData::on_chkTemperatureStdMax_clicked()
{
    // The deviation field depends on both boxes, so either click works out the whole state again.
    on_chkReprocessRaw_clicked();
}

void wgtExportData::on_chkFixStartDate_clicked(bool checked)
{
    lblFixStartDate->setEnabled(checked);
    dteFixStartDate->setEnabled(checked);
}

void wgtExportData::on_table_itemDoubleClicked(QTableWidgetItem *item)
{
    // Items without a gauge key are ignored.
    if (!item || item->data(KeyRole).toString().isEmpty())
        return;
    const int row = item->row();
    const QTableWidgetItem *old = table->item(row, 0);
    const bool ticked = old && old->checkState() == Qt::Checked;
    // Flips the tick by putting a new item in column 0. setItem deletes the old one, which may be
    // the very item clicked, so neither item nor old may be used after this line.
    table->setItem(row, 0, exportTick(item->data(KeyRole).toString(), !ticked));
}

void wgtExportData::on_btnConfigureReprocess_clicked() {}

void wgtExportData::on_btnExportData_clicked()
{
    // Refuses to start without a job or while a run is going on.
    if (cmbJob->currentIndex() < 0 || m_exporting)
        return;
    ExportOptions &o = m_export->options;
    o.serialNumber = stripSN(cmbSerialNumber->currentText());
    o.jobName = cmbJob->currentText();
    // Reads with the century fix, then keeps the low 32 bits, so the options hold an unsigned
    // 32-bit number of seconds.
    o.startTime = qint64(quint32(readTime(dtStart, true)));
    o.endTime = qint64(quint32(readTime(dtEnd, true)));
    DeskLog::line(QStringLiteral("Start %1, end %2").arg(o.startTime).arg(o.endTime));

    o.forceDSTOff = chkForceDSTOff->isChecked();
    readCategorySwitches();
    o.sampleInterval = intervalSeconds(cmbSampleInterval->currentIndex());

    o.excludedGauges.clear();
    o.includedGauges.clear();
    for (int row = 0; row < table->rowCount(); ++row) {
        const QTableWidgetItem *tick = table->item(row, 0);
        if (tick && tick->checkState() == Qt::Checked)
            o.includedGauges << tick->data(KeyRole).toString();
    }
    // The excluded list is filled only when nothing is ticked, and then names every gauge in the
    // table. With two of five ticked, the included list holds those two and the excluded list
    // stays empty.
    if (o.includedGauges.isEmpty())
        for (int row = 0; row < table->rowCount(); ++row)
            if (const QTableWidgetItem *tick = table->item(row, 0))
                o.excludedGauges << tick->data(KeyRole).toString();

    o.reprocess = chkReprocessRaw->isChecked();
    o.regenerateCalculated = chkRegenerateCalcData->isChecked();
    o.correctBadTemperatures = chkCorrectBadTemperature->isChecked();
    o.erraticTemperatureCompensation =
        chkCorrectBadTemperature->isChecked() && chkTemperatureStdMax->isChecked();
    bool ok = false;
    // The C locale makes "1.5" read the same whatever the computer's language settings.
    const double x = QLocale::c().toDouble(txtTemperatureStdMax->text().trimmed(), &ok);
    // The field holds a standard deviation but the option a variance, so 1.5 is stored as 2.25.
    // Text that isn't a number becomes 0 and is raised by the minimum below.
    o.maxTemperatureVariance = ok ? x * x : 0.0;
    // The smallest deviation is 0.05, a variance of 0.0025. An entry of 0.03 gives 0.0009, so the
    // limit is used instead and the field is changed to show it.
    if (o.maxTemperatureVariance < 0.05 * 0.05) {
        o.maxTemperatureVariance = 0.05 * 0.05;
        txtTemperatureStdMax->setText(QStringLiteral("0.05"));
    }
    o.chooseZone(m_zoneOffset);
    // The distance from 2000-01-01 UTC to the chosen date, which is read in the chosen zone:
    // 2000-01-02 00:00 gives 86400 at GMT+0 and 104400 at GMT-5.
    o.timestampShift = chkFixStartDate->isChecked() ? readTime(dteFixStartDate, false) - Year2000 : 0;

    // Saved before the export button's style is cleared, for endRun to restore.
    m_savedExportStyle = btnExportData->styleSheet();
    m_savedCancelStyle = btnCancel->styleSheet();
    btnExportData->setStyleSheet(QString());
    progress->setRange(0, 100);
    progress->setValue(0);
    progress->show();
    // Set before startExport, so that a signal emitted during that call already finds the run
    // marked as active; handleExportError calls endRun only then.
    setBusy(true);
    m_export->startExport();
}

// Switches only the page's direct children. Controls inside the options area follow their parent
// and keep their own disabled state, so unlocking the page doesn't enable options that were greyed
// out before the run.
void wgtExportData::setBusy(bool busy)
{
    m_exporting = busy;
    // Everything but CANCEL, which stops the run.
    for (QWidget *child : findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
        if (child != btnCancel && child != progress)
            child->setEnabled(!busy);
    if (busy)
        setCursor(Qt::BusyCursor);
    else
        unsetCursor();
}

// The common end of completed, failed and cancelled runs. It relies on the styles saved when the
// run started.
void wgtExportData::endRun()
{
    setBusy(false);
    progress->hide();
    btnExportData->setStyleSheet(m_savedExportStyle);
    btnCancel->setStyleSheet(m_savedCancelStyle);
}

void wgtExportData::handleProgressValue(int value)
{
    progress->setValue(value);
}

void wgtExportData::handleExportComplete()
{
    // Ends the run before the message box opens and the page closes; with m_exporting still set,
    // hideEvent would cancel a finished export.
    endRun();
    const QStringList names = m_export->unreadableNames();
    // A run can complete although some data couldn't be read; the user then gets the names and a
    // warning instead of the plain success message.
    if (names.isEmpty()) {
        lblInfo->setText(tr("The export is complete."));
        UserPrompt::information(this, tr("Export Complete"), tr("The export is complete."));
    } else {
        const QString text =
            tr("The export is incomplete: these could not be read, so their data is missing from it:\n%1")
                .arg(names.join(QLatin1Char('\n')));
        lblInfo->setText(text);
        UserPrompt::warning(this, tr("Export Incomplete"), text);
    }
    emit closed();
    close();
}

void wgtExportData::handleExportError(QString title, QString message)
{
    // An error may also arrive outside a run. endRun would then put back styles that were never
    // saved or belong to an earlier run. The page stays open, so the choices can be changed and
    // tried again.
    if (m_exporting)
        endRun();
    UserPrompt::critical(this, title, message);
}

void wgtExportData::handleExportCancelled()
{
    // The callers of cancelExport on this page check m_exporting first, so there is a run to end
    // here. The page stays open with its choices kept.
    endRun();
}

// During a run the button only asks the export to stop, and handleExportCancelled unlocks the page
// later. Otherwise it closes the page.
void wgtExportData::on_btnCancel_clicked()
{
    if (m_exporting) {
        m_export->cancelExport();
        return;
    }
    emit closed();
    close();
}

// Minimising a window also sends a hide event, but the widget still counts as visible then, so the
// isVisible test lets the run continue.
void wgtExportData::hideEvent(QHideEvent *event)
{
    // Closing the hosting dialog stops the run first.
    if (m_exporting && !isVisible())
        m_export->cancelExport();
    QWidget::hideEvent(event);
}
