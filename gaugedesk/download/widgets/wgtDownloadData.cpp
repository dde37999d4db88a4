/*
 * Runs the download page for one connection, putting a calendar, a progress line and buttons in
 * front of its DownloadData. The constructor builds an idle page and setConnection ties it to a
 * connection. From then on DownloadData's signals update the widgets, while clicks travel the
 * other way as date selections and requests to list, start or stop. The calendar reads
 * DownloadData's lists through pointers, so it is redrawn on notification. Once the listings are
 * processed the page may select and download the last three days by itself, then select all dates
 * again.
 */
#include "wgtDownloadData.h"

#include "ButtonStyles.h"
#include "DeskHost.h"
#include "DeskLog.h"
#include "DownloadData.h"
#include "SCADAConnection.h"
#include "UserPrompt.h"
#include "WidgetDialog.h"
#include "dlgDownloadDataOptions.h"
#include "wgtCalendar.h"
#include "wgtExportData.h"

#include <QtCore/QDateTime>
#include <QtCore/QPointer>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSpacerItem>
#include <QtWidgets/QTextEdit>
#include <QtWidgets/QVBoxLayout>

namespace
{
// Put on the download button while a click on it would stop the download.
const char *const StopButtonStyle =
    "QPushButton { margin: 6px; padding: 4px; border: 1px solid black; border-radius: 6px; color: white; "
    "background: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 rgba(150, 0, 0, 255), "
    "stop: 1 rgba(100, 0, 0, 255)); }\n"
    "QPushButton:pressed { margin: 6px; padding: 4px; border: 1px solid black; border-radius: 6px; color: "
    "white; "
    "background: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 rgba(100, 0, 0, 255), "
    "stop: 1 rgba(60, 0, 0, 255)); }";

// on_btnDownload_clicked recognises this mode by comparing the button's text with this string,
// newlines included. The text arrives through handleDownloadButtonChanged, so translating or
// rewording it on one side alone would turn the click into a download start.
const char *const CheckForNewData = "\nCheck for new data\n";

QPushButton *pageButton(const QString &name, const QString &text, const QString &style, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setStyleSheet(style);
    button->setMinimumWidth(180);
    return button;
}
} // namespace

wgtDownloadData::wgtDownloadData(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("wgtDownloadData"));
    setWindowTitle(QStringLiteral("Form"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("progress"));
    m_progress->setValue(0);
    m_status = new QLabel(tr("Checking gauge data dates..."), this);
    m_status->setObjectName(QStringLiteral("lblStatus"));
    m_status->setAlignment(Qt::AlignCenter);
    // Plain text makes the label show a message literally, even if it contains characters that
    // look like markup.
    m_status->setTextFormat(Qt::PlainText);
    layout->addWidget(m_status);
    layout->addWidget(m_progress);

    auto *body = new QHBoxLayout;
    auto *left = new QVBoxLayout;
    m_calendar = new wgtCalendar(this);
    m_calendar->setObjectName(QStringLiteral("wgtDate"));
    m_options = new QTextEdit(this);
    m_options->setObjectName(QStringLiteral("textDownloadOptions"));
    m_options->setReadOnly(true);
    // With both scroll bars off, text that does not fit could not be reached, so
    // handleDownloadOptionsTextChanged raises the minimum height to suit the text.
    m_options->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_options->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_options->setMinimumHeight(150);
    m_options->setStyleSheet(QStringLiteral("background: #fafafa"));
    left->addWidget(m_calendar, 1000);
    left->addWidget(m_options, 500);
    body->addLayout(left, 1);

    auto *buttons = new QVBoxLayout;
    m_btnDownloadOptions = pageButton(QStringLiteral("btnDownloadOptions"), tr("Change download options"),
                                      ButtonStyles::common(), this);
    m_btnSelectAllDates = pageButton(QStringLiteral("btnSelectAllDates"), tr("Select all available dates"),
                                     ButtonStyles::common(), this);
    m_btnDownload = pageButton(QStringLiteral("btnDownload"), tr("Nothing to download\n\nDOWNLOAD"),
                               ButtonStyles::common(), this);
    m_btnGenerateThumbnails =
        pageButton(QStringLiteral("btnGenerateThumbnails"), tr("Thumbnails"), ButtonStyles::common(), this);
    m_btnManageData =
        pageButton(QStringLiteral("btnManageData"), tr("Manage data"), ButtonStyles::mainAction(), this);
    m_btnAdvancedExport = pageButton(QStringLiteral("btnAdvancedExport"), tr("Export to CSV"),
                                     ButtonStyles::mainAction(), this);
    buttons->addWidget(m_btnDownloadOptions);
    buttons->addWidget(m_btnSelectAllDates);
    buttons->addWidget(m_btnDownload);
    buttons->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    buttons->addWidget(m_btnGenerateThumbnails);
    buttons->addWidget(m_btnManageData);
    buttons->addWidget(m_btnAdvancedExport);
    body->addLayout(buttons);
    layout->addLayout(body, 1);
    setTabOrder(m_options, m_btnDownloadOptions);
    setTabOrder(m_btnDownloadOptions, m_btnSelectAllDates);
    setTabOrder(m_btnSelectAllDates, m_btnDownload);
    setTabOrder(m_btnDownload, m_btnGenerateThumbnails);
    setTabOrder(m_btnGenerateThumbnails, m_btnManageData);
    setTabOrder(m_btnManageData, m_btnAdvancedExport);

    connect(m_btnDownloadOptions, &QPushButton::clicked, this,
            &wgtDownloadData::on_btnDownloadOptions_clicked);
    connect(m_btnSelectAllDates, &QPushButton::clicked, this, &wgtDownloadData::on_btnSelectAllDates_clicked);
    connect(m_btnDownload, &QPushButton::clicked, this, &wgtDownloadData::on_btnDownload_clicked);
    connect(m_btnGenerateThumbnails, &QPushButton::clicked, this,
            &wgtDownloadData::on_btnGenerateThumbnails_clicked);
    connect(m_btnManageData, &QPushButton::clicked, this, &wgtDownloadData::on_btnManageData_clicked);
    connect(m_btnAdvancedExport, &QPushButton::clicked, this, &wgtDownloadData::on_btnAdvancedExport_clicked);

    m_progress->hide();
    // Stays disabled until handleFileListingsProcessed or handleDownloadButtonChanged enables it.
    m_btnDownload->setEnabled(false);
}

QDate wgtDownloadData::todayUtc() const
{
    // m_today, when set, replaces the system clock. The day is taken in UTC, which can differ from
    // the local date around midnight.
    return m_today ? m_today() : QDateTime::currentDateTimeUtc().date();
}

// Expects to be called once for a page, with a connection that has a DownloadData: the signal
// connections to it are added afresh on each call. A null connection attaches nothing, and the
// button slots return early while their pointers are null.
void wgtDownloadData::setConnection(SCADAConnection *connection)
{
    m_connection = connection;
    if (!connection)
        return;
    m_downloadData = connection->downloadData();
    DownloadData *data = m_downloadData;
    // Short planning slices keep the window responsive.
    data->setPlanningSliceMs(20);
    connect(data, &DownloadData::validDatesChanged, this, &wgtDownloadData::handleValidDatesChanged);
    connect(data, &DownloadData::selectedDatesChanged, this, &wgtDownloadData::handleSelectedDatesChanged);
    connect(data, &DownloadData::fileDownloadNotification, this,
            &wgtDownloadData::handleFileDownloadNotification);
    connect(data, &DownloadData::progressRangeChange, this, &wgtDownloadData::handleProgressRangeChange);
    connect(data, &DownloadData::progressValueChange, this, &wgtDownloadData::handleProgressValueChange);
    connect(data, &DownloadData::stateMessageChange, this, &wgtDownloadData::handleStateMessageChange);
    connect(data, &DownloadData::fileListingsProcessed, this, &wgtDownloadData::handleFileListingsProcessed);
    connect(data, &DownloadData::downloadComplete, this, &wgtDownloadData::handleDownloadComplete);
    connect(data, &DownloadData::downloadOptionsTextChanged, this,
            &wgtDownloadData::handleDownloadOptionsTextChanged);
    connect(data, &DownloadData::downloadButtonChanged, this, &wgtDownloadData::handleDownloadButtonChanged);
    connect(data, &DownloadData::redrawCalendar, this, &wgtDownloadData::handleRedrawCalendar);

    // The end of the connection closes the page and closing deletes it, so whoever holds a pointer
    // to the page must expect it to vanish.
    setAttribute(Qt::WA_DeleteOnClose);
    // Removing the connection first keeps it single if it was already made; otherwise close would
    // run twice.
    disconnect(connection, &SCADAConnection::connectionClosed, this, &QWidget::close);
    connect(connection, &SCADAConnection::connectionClosed, this, &QWidget::close);

    // These are addresses of objects held by DownloadData and the connection, not copies. Changes
    // made there in place show at the calendar's next refresh, and both owners must outlive the
    // calendar's use of them.
    m_calendar->setDataDates(&data->dataDates());
    m_calendar->setUnitRecords(&data->fileRecords());
    m_calendar->setTypeMask(&connection->downloadSettingsMask());
    connect(m_calendar, &wgtCalendar::dayClicked, this, &wgtDownloadData::dayClicked);

    // Messages sent before the signals were connected have been missed, so the current one is
    // fetched directly.
    m_status->setText(data->stateMessage());
    m_progress->hide();
    // A page made after the dates are known starts from them.
    if (data->firstValidDate().isValid())
        m_calendar->setValidDates(data->firstValidDate(), data->lastValidDate());
}

void wgtDownloadData::handleValidDatesChanged(QDate first, QDate last)
{
    m_calendar->setValidDates(first, last);
}

void wgtDownloadData::handleSelectedDatesChanged(QDate first, QDate last)
{
    // Covers selection changes that do not start on this page, so that the calendar follows
    // DownloadData.
    m_calendar->setSelectedDates(first, last);
}

void wgtDownloadData::handleFileDownloadNotification(QString)
{
    // Which file it was does not matter: the refresh adds up the whole month again and leaves out
    // the records now marked done.
    m_calendar->refresh();
}

void wgtDownloadData::handleProgressRangeChange(bool visible, int start, int end)
{
    m_progress->setVisible(visible);
    // The range must be set before the value, because QProgressBar ignores a value outside its
    // current range.
    m_progress->setRange(start, end);
    m_progress->setValue(start);
}

void wgtDownloadData::handleProgressValueChange(int value)
{
    m_progress->setValue(value);
}

void wgtDownloadData::handleStateMessageChange(QString message)
{
    m_status->setText(message);
}

void wgtDownloadData::handleFileListingsProcessed()
{
    m_btnDownload->setEnabled(true);
    m_autoDownloadActive = false;
    // selectRecentDays comes last on purpose: it changes the selection and uses up the one
    // attempt, so it must not run while the option is off. If the option is switched on later, the
    // next processed listing can still trigger the download.
    if (!m_recentCheckDone && m_connection && m_connection->downloadSettingsAutoDownloadLast3Days() &&
        selectRecentDays()) {
        // Set before the download starts, so that handleDownloadComplete sees it even if
        // completion is signalled straight away.
        m_autoDownloadActive = true;
        on_btnDownload_clicked();
    }
}

void wgtDownloadData::handleDownloadComplete()
{
    // After a download the user started, the selection stays as it is. After the automatic one it
    // widens from the recent days to all dates.
    if (!m_autoDownloadActive)
        return;
    m_autoDownloadActive = false;
    on_btnSelectAllDates_clicked();
}

void wgtDownloadData::handleDownloadOptionsTextChanged(QString text)
{
    m_options->setPlainText(text);
    // The document's height is read after the new text is in. A document 200 high with a frame of
    // 1 gives 206; one 120 high gives 126 and is held at the minimum of 150.
    const int height = int(m_options->document()->size().height()) + 2 * m_options->frameWidth() + 4;
    m_options->setMinimumHeight(qMax(150, height));
}

void wgtDownloadData::handleDownloadButtonChanged(QString text, QString styleSheet, bool enabled)
{
    // Replaces whatever on_btnDownload_clicked put on the button for the time being, such as
    // "Checking..." or the stop text.
    m_btnDownload->setText(text);
    m_btnDownload->setStyleSheet(styleSheet);
    m_btnDownload->setEnabled(enabled);
}

void wgtDownloadData::handleRedrawCalendar()
{
    m_calendar->refresh();
}

bool wgtDownloadData::selectRecentDays()
{
    // Set before anything is looked up, so the attempt is spent even when no recent record is
    // found, and later listings do not change the user's selection.
    m_recentCheckDone = true;
    if (!m_downloadData)
        return false;
    const QDate today = todayUtc();
    // Both ends count, so going back two days makes three: on the 10th the range is the 8th to the
    // 10th.
    const QDate start = today.addDays(-2);
    for (const RemoteFileRecord *record : m_downloadData->fileRecords()) {
        // One record in the window is enough to select all three days. Records without a valid
        // date or dated after today do not count.
        if (record->date.isValid() && record->date >= start && record->date <= today) {
            m_downloadData->setSelectedDates(start, today);
            m_downloadData->updateSelection();
            return true;
        }
    }
    return false;
}

void wgtDownloadData::dayClicked(QDate date)
{
    DeskLog::line(QStringLiteral("from day clicked: %1").arg(date.toString()));
    if (!m_downloadData)
        return;
    QDate first, last;
    // Must use the previous click before it is overwritten below. Clicks on the 12th and then the
    // 9th give 9 to 12; on the first click there is no previous day, so first is invalid and last
    // is the clicked day.
    wgtCalendar::rangeOfClicks(m_lastClickedDate, date, &first, &last);
    m_downloadData->setSelectedDates(first, last);
    m_lastClickedDate = date;
    // The calendar is given what DownloadData now holds, not the clicked range, so the two agree
    // even if the selection was adjusted there.
    m_calendar->setSelectedDates(m_downloadData->selectedFirstDate(), m_downloadData->selectedLastDate());
    m_downloadData->updateSelection();
}

void wgtDownloadData::on_btnSelectAllDates_clicked()
{
    if (!m_downloadData)
        return;
    // The last clicked day is kept, so the next click forms a range with it and not with this
    // selection.
    m_downloadData->setSelectedDates(m_downloadData->firstValidDate(), m_downloadData->lastValidDate());
    m_calendar->setSelectedDates(m_downloadData->selectedFirstDate(), m_downloadData->selectedLastDate());
    m_downloadData->updateSelection();
}

void wgtDownloadData::on_btnDownload_clicked()
{
    if (!m_downloadData)
        return;
    // One button serves three purposes, tested in this order: stop in state 7, ask for new
    // listings when the label says so, and otherwise start a download.
    if (m_downloadData->state() == 7) {
        m_downloadData->stopDownload();
        return;
    }
    if (m_btnDownload->text() == QLatin1String(CheckForNewData)) {
        m_btnDownload->setText(QStringLiteral("\nChecking...\n"));
        m_btnDownload->setStyleSheet(QString());
        // Disabled so that a second click cannot send another request while this one is pending.
        m_btnDownload->setEnabled(false);
        m_downloadData->requestFileListings();
        return;
    }
    m_downloadData->startDownload();
    // Set after startDownload, so it replaces any label set during that call; a later
    // downloadButtonChanged signal replaces it in turn.
    m_btnDownload->setText(QStringLiteral("STOP\n\nDOWNLOAD"));
    m_btnDownload->setStyleSheet(QLatin1String(StopButtonStyle));
    if (!m_downloadData->selectedFirstDate().isValid())
        UserPrompt::critical(this, tr("No Dates Selected"), tr("Please select dates to download."));
}

void wgtDownloadData::on_btnDownloadOptions_clicked()
{
    if (!m_connection)
        return;
    // On the heap: the end of the link takes the page, and the dialog with it, while it runs.
    QPointer<dlgDownloadDataOptions> dialog = new dlgDownloadDataOptions(m_connection, this);
    // The result is not looked at: the selection is updated after Cancel as well as after OK.
    dialog->exec();
    delete dialog;
    if (m_downloadData)
        m_downloadData->updateSelection();
}

void wgtDownloadData::on_btnGenerateThumbnails_clicked()
{
    if (!m_downloadData || !m_connection)
        return;
    QDate first = m_downloadData->selectedFirstDate();
    QDate last = m_downloadData->selectedLastDate();
    // With no valid start selected, yesterday and today are used instead.
    if (!first.isValid()) {
        const QDate today = todayUtc();
        first = today.addDays(-1);
        last = today;
    }
    // An invalid last day counts as day 0, so a selection without an end stops here as well as a
    // reversed one.
    if (wgtCalendar::dayNumber(first) > wgtCalendar::dayNumber(last))
        return;
    // One request for each day, both ends included: the 3rd to the 5th sends three.
    for (QDate day = first; day <= last; day = day.addDays(1))
        m_connection->generateThumbnails(day);
}

void wgtDownloadData::on_btnAdvancedExport_clicked()
{
    if (!m_connection)
        return;
    // The host's data location takes precedence; the connection's is used when there is no host.
    const QString dataLocation = deskHost() ? deskHost()->dataLocation() : m_connection->dataLocation();
    // Both objects are held in QPointers because either may be gone after exec, through this page
    // closing or the dialog taking its content with it. A pointer to a destroyed object reads as
    // null, so the deletes below cannot free anything twice.
    QPointer<wgtExportData> page =
        new wgtExportData(dataLocation, m_connection->serialNumber(), m_connection->job(), this);
    QPointer<WidgetDialog> dialog = new WidgetDialog(this, tr("Export Data"), page, 400, 450);
    dialog->exec();
    delete dialog;
    delete page;
}

void wgtDownloadData::on_btnManageData_clicked()
{
    // Opening the data manager is left to the host, so without a host or a connection the button
    // does nothing.
    if (deskHost() && m_connection)
        deskHost()->showManageData(m_connection, true);
}
