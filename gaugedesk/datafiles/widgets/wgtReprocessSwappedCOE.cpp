/*
 * Lets the user pick two gauges of one job and a time window, then has ExportData reprocess the
 * pair with swapGaugeA and swapGaugeB set. fill() reads the job's day folders for the choices and
 * default times; on_btnCorrect_clicked checks the input and starts a run, whose signals come back
 * to the handlers. A set m_export means a run is in progress, and runEnded() clears it on
 * completion, error or cancellation so that another can begin.
 */
#include "wgtReprocessSwappedCOE.h"

#include "ExportData.h"
#include "UserPrompt.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTextStream>
#include <QTimeZone>
#include <QVBoxLayout>

namespace
{
const QString TimeFormat = QStringLiteral("yyyy-MM-dd hh:mm:ss");

// Sorted by name, which for yyyy-MM-dd folders is also date order.
QStringList subFolders(const QString &path)
{
    return QDir(path).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
}

QLabel *label(QWidget *parent, const char *name, const char *text)
{
    auto *l = new QLabel(QString::fromLatin1(text), parent);
    l->setObjectName(QLatin1String(name));
    return l;
}
} // namespace

wgtReprocessSwappedCOE::wgtReprocessSwappedCOE(const QString &dataFolder, const QString &serialNumber,
                                               const QString &jobName, QWidget *parent)
    : QWidget(parent), dataFolder(dataFolder), serialNumber(serialNumber), jobName(jobName)
{
    setWindowTitle(QStringLiteral("Form"));
    resize(372, 146);
    setMinimumHeight(146);
    setMaximumHeight(146);
    auto *horizontal = new QHBoxLayout(this);
    horizontal->setObjectName(QStringLiteral("horizontalLayout"));
    auto *grid = new QGridLayout;
    grid->setObjectName(QStringLiteral("gridLayout"));
    cmbGauge1 = new QComboBox(this);
    cmbGauge1->setObjectName(QStringLiteral("cmbGauge1"));
    cmbGauge2 = new QComboBox(this);
    cmbGauge2->setObjectName(QStringLiteral("cmbGauge2"));
    txtStartTime = new QLineEdit(this);
    txtStartTime->setObjectName(QStringLiteral("txtStartTime"));
    txtEndTime = new QLineEdit(this);
    txtEndTime->setObjectName(QStringLiteral("txtEndTime"));
    progress = new QProgressBar(this);
    progress->setObjectName(QStringLiteral("progress"));
    progress->setValue(0);
    grid->addWidget(label(this, "label", "Swapped gauge#1"), 0, 0);
    grid->addWidget(cmbGauge1, 0, 1);
    grid->addWidget(label(this, "label_2", "Swapped gauge #2"), 1, 0);
    grid->addWidget(cmbGauge2, 1, 1);
    grid->addWidget(label(this, "label_3", "Start time to correct"), 2, 0);
    grid->addWidget(txtStartTime, 2, 1);
    grid->addWidget(label(this, "label_4", "End time to correct"), 3, 0);
    grid->addWidget(txtEndTime, 3, 1);
    grid->addWidget(progress, 4, 0, 1, 2);
    horizontal->addLayout(grid);
    auto *buttons = new QVBoxLayout;
    buttons->setObjectName(QStringLiteral("verticalLayout"));
    btnCorrect = new QPushButton(QStringLiteral("CORRECT"), this);
    btnCorrect->setObjectName(QStringLiteral("btnCorrect"));
    btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    buttons->addWidget(btnCorrect);
    buttons->addWidget(btnCancel);
    buttons->addStretch();
    horizontal->addLayout(buttons);
    progress->hide();
    fill();
    // Binds the two on_..._clicked slots through the object names given above, so the buttons must
    // exist by now; changing an object name alone breaks the link without a compile error.
    QMetaObject::connectSlotsByName(this);
}

wgtReprocessSwappedCOE::~wgtReprocessSwappedCOE()
{
    // The run is a child of this widget and goes with the base class, so it is told to stop here,
    // while it still exists.
    if (m_export)
        m_export->cancelExport();
}

// Takes the text file named after the key in the job folder if it opens, else the name in
// gauge.xml, else the key itself.
QString wgtReprocessSwappedCOE::displayName(const QString &key) const
{
    const QString job = QStringLiteral("%1/SN_%2/%3").arg(dataFolder, serialNumber, jobName);
    QFile text(QStringLiteral("%1/%2.txt").arg(job, key));
    if (text.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString::fromUtf8(text.read(4096)).trimmed();
    QFile xml(QStringLiteral("%1/config/gauges/%2/gauge.xml").arg(job, key));
    if (xml.open(QIODevice::ReadOnly | QIODevice::Text)) {
        QString name;
        bool found = false;
        QTextStream in(&xml);
        // A line scan, not an XML parser: the tag must start the line, and with several such lines
        // the last one wins. mid(6) drops the six characters of the opening tag; without a closing
        // tag the rest of the line is the name.
        while (!in.atEnd()) {
            const QString line = in.readLine().trimmed();
            if (!line.startsWith(QLatin1String("<name>"), Qt::CaseInsensitive))
                continue;
            QString rest = line.mid(6);
            const int end = rest.indexOf(QLatin1String("</name>"), 0, Qt::CaseInsensitive);
            if (end >= 0)
                rest = rest.left(end);
            name = rest.trimmed();
            found = true;
        }
        if (found)
            return name;
    }
    return key;
}

// Collects the gauges of all days, so one recorded on a single day is offered too. They keep the
// order of first appearance: G1 and G3 on the first day, G2 on the second gives G1, G3, G2.
// Without day folders the boxes stay empty, which on_btnCorrect_clicked reports.
void wgtReprocessSwappedCOE::fill()
{
    const QString gauges = QStringLiteral("%1/SN_%2/%3/gauges").arg(dataFolder, serialNumber, jobName);
    QStringList days;
    for (const QString &day : subFolders(gauges))
        if (day.compare(QLatin1String("thumbnails"), Qt::CaseInsensitive) != 0)
            days << day;
    if (days.isEmpty())
        return;
    const QString first = days.first(), last = days.last();
    for (const QString &day : days)
        for (const QString &key : subFolders(gauges + QLatin1Char('/') + day))
            if (!gaugeKeys.contains(key))
                gaugeKeys << key;
    // The folder name is read as a UTC date but shown in local time: at UTC-5, 2024-01-05 becomes
    // 2024-01-04 19:00:00. A name that is no date leaves its field blank.
    const auto dayStart = [](const QString &name) {
        const QDate date = QDate::fromString(name, QStringLiteral("yyyy-MM-dd"));
        return date.isValid() ? QDateTime(date, QTime(0, 0), QTimeZone::utc()).toLocalTime() : QDateTime();
    };
    firstDay = dayStart(first);
    lastDay = dayStart(last);
    txtStartTime->setText(firstDay.isValid() ? firstDay.toString(TimeFormat) : QString());
    txtEndTime->setText(lastDay.isValid() ? lastDay.toString(TimeFormat) : QString());
    for (const QString &key : gaugeKeys) {
        const QString name = displayName(key);
        // One map holds both directions, name to key and key to name.
        gaugeLabels[name] = key;
        gaugeLabels[key] = name;
        cmbGauge1->addItem(name, key);
        cmbGauge2->addItem(name, key);
    }
    if (cmbGauge1->count() > 0)
        cmbGauge1->setCurrentIndex(0);
    if (cmbGauge2->count() > 1)
        cmbGauge2->setCurrentIndex(1);
}

// The input is checked before ExportData is created, so a refused entry leaves no run behind and
// the button enabled.
void wgtReprocessSwappedCOE::on_btnCorrect_clicked()
{
    if (m_export)
        return; // one run at a time
    const QString gaugeA = cmbGauge1->currentData().toString(), gaugeB = cmbGauge2->currentData().toString();
    const QDateTime start = QDateTime::fromString(txtStartTime->text().trimmed(), TimeFormat);
    const QDateTime end = QDateTime::fromString(txtEndTime->text().trimmed(), TimeFormat);
    if (gaugeA.isEmpty() || gaugeB.isEmpty()) {
        UserPrompt::critical(this, QStringLiteral("No Gauges"),
                             QStringLiteral("The job has no gauge data to reprocess."));
        return;
    }
    if (!start.isValid() || !end.isValid() || end < start) {
        UserPrompt::critical(
            this, QStringLiteral("Bad Time"),
            QStringLiteral("Enter the start and end times as yyyy-MM-dd hh:mm:ss, the start first."));
        return;
    }
    auto *run = new ExportData(dataFolder, serialNumber, jobName, this);
    m_export = run;
    run->setSliceBudgetMs(20);
    connect(run, &ExportData::progressValue, this, &wgtReprocessSwappedCOE::handleProgressValue);
    connect(run, &ExportData::exportComplete, this, &wgtReprocessSwappedCOE::handleExportComplete);
    connect(run, &ExportData::exportError, this, &wgtReprocessSwappedCOE::handleExportError);
    connect(run, &ExportData::exportCancelled, this, &wgtReprocessSwappedCOE::runEnded);
    // A reference into the run, so the times set after findGauges() still reach it before
    // startExport().
    ExportOptions &o = run->options;
    o.serialNumber = serialNumber;
    o.jobName = jobName;
    o.forceDSTOff = o.exportSystemData = o.exportLineData = o.exportInputs = o.exportRD1 = o.exportWireless =
        false;
    o.exportHubSensors = o.exportHubDetails = false;
    o.sampleInterval = 1;
    o.excludedGauges.clear();
    o.includedGauges = QStringList{gaugeA, gaugeB};
    o.maxTemperatureVariance = 0.0025;
    o.reprocess = o.regenerateCalculated = true;
    o.correctBadTemperatures = o.erraticTemperatureCompensation = false;
    o.timeZoneOffset = 0;
    o.timestampShift = 0;
    o.swapGaugeA = gaugeA;
    o.swapGaugeB = gaugeB;
    btnCorrect->setEnabled(false);
    progress->setValue(0);
    progress->show();
    run->findGauges();
    // One day, 86400 seconds, is added on each side. The default end is only the start of the last
    // day; an end of 2024-01-10 00:00:00 is passed on as 2024-01-11 00:00:00, which takes that day
    // in.
    o.startTime = start.toSecsSinceEpoch() - 86400;
    o.endTime = end.toSecsSinceEpoch() + 86400;
    run->startExport();
}

void wgtReprocessSwappedCOE::handleProgressValue(int percent)
{
    progress->setValue(percent);
}

// Shared end of a run. deleteLater() is used because the run may still be emitting the signal that
// led here; clearing m_export at once allows the next run.
void wgtReprocessSwappedCOE::runEnded()
{
    progress->hide();
    btnCorrect->setEnabled(true);
    if (m_export)
        m_export->deleteLater();
    m_export = nullptr;
}

void wgtReprocessSwappedCOE::handleExportComplete()
{
    // A day or file the run could not read is missing from what it wrote: said, and named.
    const QStringList unread = m_export ? m_export->unreadableNames() : QStringList();
    // Clears m_export, so the unread names had to be fetched first.
    runEnded();
    if (unread.isEmpty()) {
        UserPrompt::information(this, QStringLiteral("Reprocess Complete"),
                                QStringLiteral("The reprocessing of the two gauges' data is complete."));
        return;
    }
    UserPrompt::warning(
        this, QStringLiteral("Reprocess Incomplete"),
        QStringLiteral("The reprocessing of the two gauges' data is incomplete: these could not "
                       "be read, so their data is missing from it:\n%1")
            .arg(unread.join(QLatin1Char('\n'))));
}

void wgtReprocessSwappedCOE::handleExportError(QString title, QString message)
{
    runEnded();
    UserPrompt::information(this, title, message);
}

// Closes the form whether or not a run is active. deleteLater() lets the button's click finish
// before the button is destroyed with its parent.
void wgtReprocessSwappedCOE::on_btnCancel_clicked()
{
    if (m_export)
        m_export->cancelExport();
    emit closed();
    deleteLater();
}
