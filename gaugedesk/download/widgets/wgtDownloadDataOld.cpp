/*
 * Lists the day folders a unit keeps under two storage roots, lets the user pick a span on a
 * calendar and copies the files of those days into the local data folder. Once both roots are
 * listed, a 50 ms timer works through m_phase: gauge configuration (1), gauges per day (2), inputs
 * per day (3), rest (4), download (5), export steps (6). Listings and transfers report through
 * callbacks that find their record by request id and lower m_activeCount. That shared count limits
 * how much runs at once and tells the timer when a listing phase may end.
 */
#include "wgtDownloadDataOld.h"

#include "CardTypeTable.h"
#include "DataFile.h"
#include "DeskHost.h"
#include "DeskLog.h"
#include "DownloadManager.h"
#include "GaugeControllers.h"
#include "GdfCsvConverter.h"
#include "SCADAConnection.h"
#include "StagedFile.h"
#include "UnitNames.h"
#include "UserPrompt.h"
#include "WidgetDialog.h"
#include "dlgExportProgress.h"
#include "wgtCalendar.h"
#include "wgtExportData.h"

#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFileInfo>
#include <QtCore/QTimer>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

namespace
{
// Upper bound for m_activeCount, tested before each start on the timer: open listings in phases 1
// to 3, running transfers in phase 5.
constexpr int MaxActive = 6;

// The disabled rule changes just the text colour, so the download button keeps its gradient while
// it is off during the listings.
const char *const OldButtonStyle =
    "QPushButton { padding: 4px; border: 1px solid black; border-radius: 6px; color: black; "
    "background: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 rgba(250, 250, 250, 255), "
    "stop: 1 rgba(180, 180, 180, 255)); }\n"
    "QPushButton:pressed { color: white; background: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, "
    "stop: 0 rgba(190, 190, 190, 255), stop: 1 rgba(110, 110, 110, 255)); }\n"
    "QPushButton:disabled { color: grey; }";

// English plural ending for the status texts: 1 gives "1 gauge", 0 and 2 give "0 gauges" and "2
// gauges".
QString plural(int n)
{
    return n == 1 ? QString() : QStringLiteral("s");
}
} // namespace

wgtDownloadDataOld::wgtDownloadDataOld(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("wgtDownloadDataOld"));
    setWindowTitle(QStringLiteral("Form"));
    resize(443, 118);
    auto *layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    m_status = new QLabel(tr("Checking gauge data dates..."), this);
    m_status->setObjectName(QStringLiteral("lblStatus"));
    m_status->setAlignment(Qt::AlignCenter);
    m_status->setTextFormat(Qt::PlainText);
    m_calendar = new wgtCalendar(this);
    m_calendar->setObjectName(QStringLiteral("wgtDate"));
    auto *row = new QHBoxLayout;
    row->setObjectName(QStringLiteral("horizontalLayout_2"));
    auto button = [this, row](const char *name, const QString &text) {
        auto *b = new QPushButton(text, this);
        b->setObjectName(QLatin1String(name));
        b->setStyleSheet(QLatin1String(OldButtonStyle));
        row->addWidget(b);
        return b;
    };
    m_btnDownload = button("btnDownload", tr("Download data"));
    m_btnExport = button("btnExport", tr("Export to CSV"));
    m_btnAdvancedExport = button("btnAdvancedExport", tr("Advanced Export"));
    // The stretch factors 1, 1000 and 1 give the calendar about 1000/1002 of the spare height, so
    // the status line and the button row stay near their natural size.
    layout->addWidget(m_status, 1);
    layout->addWidget(m_calendar, 1000);
    layout->addLayout(row, 1);
    connect(m_btnDownload, &QPushButton::clicked, this, &wgtDownloadDataOld::on_btnDownload_clicked);
    connect(m_btnExport, &QPushButton::clicked, this, &wgtDownloadDataOld::on_btnExport_clicked);
    connect(m_btnAdvancedExport, &QPushButton::clicked, this,
            &wgtDownloadDataOld::on_btnAdvancedExport_clicked);

    // The page hands the calendar a first and a last date but not which days between them have a
    // folder, so the calendar is told to treat every date as having data.
    m_calendar->setAllDatesHaveData(true);
    connect(m_calendar, &wgtCalendar::dayClicked, this, &wgtDownloadDataOld::dayClicked);
    // Stays off until the timer has finished phase 3; before that the day records a download is
    // built from are incomplete.
    m_btnDownload->setEnabled(false);
    // Runs from construction on. Ticks do nothing while there is no connection or while m_phase
    // has no case in timerTimeout, so it needs no starting or stopping between phases.
    m_timer = new QTimer(this);
    m_timer->setInterval(50);
    connect(m_timer, &QTimer::timeout, this, &wgtDownloadDataOld::timerTimeout);
    m_timer->start();
}

wgtDownloadDataOld::~wgtDownloadDataOld()
{
    if (!m_connection)
        return;
    // Listings still open and transfers still queued end with the page.
    if (m_dayListing >= 0)
        m_connection->closeDirectory(m_dayListing);
    // The close callbacks set requestId to -1, so what is still 0 or above here is a listing that
    // has not been closed yet.
    for (const DayRecord &record : m_dayRecords)
        if (record.requestId >= 0)
            m_connection->closeDirectory(record.requestId);
    for (const GaugeConfigRequest &request : m_gaugeConfigRequests)
        if (request.requestId >= 0)
            m_connection->closeDirectory(request.requestId);
    stopDownloads();
    m_connection->disconnectFileSignals(this);
}

// Both signals are connected before the storage location is requested, so the answer cannot arrive
// unheard. With WA_DeleteOnClose set, the connection's closing closes the page and thereby deletes
// it, which runs the destructor's cleanup.
void wgtDownloadDataOld::setConnection(SCADAConnection *connection)
{
    m_connection = connection;
    if (!connection)
        return;
    setAttribute(Qt::WA_DeleteOnClose);
    connect(connection, &SCADAConnection::connectionClosed, this, &QWidget::close);
    connect(connection, &SCADAConnection::gotStorageLocation, this, &wgtDownloadDataOld::gotStorageLocation);
    connection->requestStorageLocation();
}

QString wgtDownloadDataOld::job() const
{
    return m_connection ? m_connection->job() : QString();
}

// Uses m_connection without a test, so a caller must have one. A data location of "D:/data" and
// serial number "1234" give "D:/data/SN_1234".
QString wgtDownloadDataOld::unitFolder() const
{
    const QString data = deskHost() ? deskHost()->dataLocation() : m_connection->dataLocation();
    return QStringLiteral("%1/SN_%2").arg(data, m_connection->serialNumber());
}

void wgtDownloadDataOld::setStatus(const QString &text)
{
    m_status->setText(text);
}

// Returns an invalid date for a name that is not in the form yyyy-MM-dd or names no real day, such
// as "2024-02-30". The length is tested first because at(4) and at(7) need those characters to
// exist.
QDate wgtDownloadDataOld::dateOfName(const QString &name)
{
    if (name.size() != 10 || name.at(4) != QLatin1Char('-') || name.at(7) != QLatin1Char('-'))
        return QDate();
    return QDate::fromString(name, QStringLiteral("yyyy-MM-dd"));
}

// ---- Day folders ----

void wgtDownloadDataOld::gotStorageLocation(QString)
{
    if (!m_connection)
        return;
    // One answer is enough: a later gotStorageLocation would otherwise clear m_dayFolders and
    // start the listing again.
    disconnect(m_connection, &SCADAConnection::gotStorageLocation, this,
               &wgtDownloadDataOld::gotStorageLocation);
    m_dayFolders.clear();
    // The location in the signal is not used; the first pass reads this fixed root and
    // directoryRequestClose switches to the second one.
    m_storageRoot = QStringLiteral("/root/data");
    m_dayListing = m_connection->openDirectory(
        this,
        SCADAConnection::directoryListener(this, &wgtDownloadDataOld::directoryRequestOpen,
                                           &wgtDownloadDataOld::directoryRequestFile,
                                           &wgtDownloadDataOld::directoryRequestClose),
        QStringLiteral("%1/%2/gauges").arg(m_storageRoot, job()), QStringLiteral("*"));
}

void wgtDownloadDataOld::directoryRequestOpen(int, int count)
{
    m_dayListingCount = count;
    setStatus(tr("Retrieving data for date 0 of %1...").arg(count));
}

void wgtDownloadDataOld::directoryRequestFile(int, int index, QString name, int, int, int)
{
    setStatus(tr("Retrieving data for date %1 of %2...").arg(index).arg(m_dayListingCount));
    // A name the unit gives becomes part of a local path only when it is a plain name.
    if (!UnitNames::isSafe(name)) {
        DeskLog::line(QStringLiteral("Skipping day folder %1").arg(UnitNames::shown(name)));
        return;
    }
    // The root is kept with the name so that later paths lead back to the storage the day was
    // found on. A day present on both roots is entered twice, once for each.
    m_dayFolders.append({m_storageRoot, name});
    const QDate date = dateOfName(name);
    if (!date.isValid())
        return;
    // The first dated folder serves as the previous click, so that the user's first real click
    // already has a day to form a range with.
    if (!m_lastClickedDay.isValid())
        m_lastClickedDay = date;
    // The span grows as names arrive in whatever order: 2024-03-05, then 03-03, then 03-04 give
    // 05..05, 03..05 and no change. Each growth selects the whole span again, so the default
    // selection covers both passes. The dates are not reset between the roots.
    bool moved = false;
    if (!m_firstDate.isValid() || m_firstDate > date) {
        m_firstDate = date;
        moved = true;
    }
    if (!m_lastDate.isValid() || m_lastDate < date) {
        m_lastDate = date;
        moved = true;
    }
    if (moved) {
        m_selectionStart = m_firstDate;
        m_selectionEnd = m_lastDate;
        m_calendar->setValidDates(m_firstDate, m_lastDate);
        m_calendar->setSelectedDates(m_firstDate, m_lastDate);
    }
}

// Ends both passes. The first time it reopens the same listing on the second root with itself as
// the close callback; the second time it prepares the work lists and lets the timer begin with
// phase 1.
void wgtDownloadDataOld::directoryRequestClose(int)
{
    if (m_firstDate == m_lastDate)
        setStatus(tr("Found data for %1").arg(m_firstDate.toString(QStringLiteral("yyyy-MM-dd"))));
    else
        setStatus(tr("Found data for %1 through %2")
                      .arg(m_firstDate.toString(QStringLiteral("yyyy-MM-dd")),
                           m_lastDate.toString(QStringLiteral("yyyy-MM-dd"))));
    if (m_connection)
        m_connection->closeDirectory(m_dayListing);
    if (!m_secondPass) {
        m_secondPass = true;
        // Must change before the listing opens, because directoryRequestFile stores the current
        // root with each name it receives. m_dayFolders is kept, so the second pass adds to the
        // first.
        m_storageRoot = QStringLiteral("/mmc");
        m_dayListing =
            m_connection
                ? m_connection->openDirectory(
                      this,
                      SCADAConnection::directoryListener(this, &wgtDownloadDataOld::directoryRequestOpen,
                                                         &wgtDownloadDataOld::directoryRequestFile,
                                                         &wgtDownloadDataOld::directoryRequestClose),
                      QStringLiteral("%1/%2/gauges").arg(m_storageRoot, job()), QStringLiteral("*"))
                : -1;
        return;
    }
    m_dayListing = -1;
    m_dayRecords.clear();
    m_gaugeNames.clear();
    m_activeCount = 0;
    // Job and serial number become local folder names. If either fails the check, the page goes
    // straight to the resting phase, where the download button is still disabled, and no folder is
    // made.
    if (!m_connection || !UnitNames::isSafe(job()) || !UnitNames::isSafe(m_connection->serialNumber())) {
        setStatus(tr("The unit's job or serial number cannot name a local folder."));
        m_phase = 4;
        return;
    }
    QDir().mkpath(unitFolder());
    m_gaugeConfigRequests.clear();
    m_gaugeConfigQueue.clear();
    // Cards that are not gauge drivers have no configuration to list. For each gauge left, the
    // local folder is made now, and its slot and address wait for phase 1.
    for (CardController *card : m_connection->cards()) {
        auto *gaugeCard = qobject_cast<GenericGaugeCardController *>(card);
        if (!gaugeCard || !CardType::isGaugeDriver(quint32(card->cardType())))
            continue;
        for (GaugeController *gauge : gaugeCard->gauges) {
            QDir().mkpath(QStringLiteral("%1/%2/config/gauges/slt%3_adr%4")
                              .arg(unitFolder(), job())
                              .arg(card->slot())
                              .arg(gauge->address()));
            m_gaugeConfigQueue.append({card->slot(), gauge->address()});
        }
    }
    m_phase = 1;
    // Works on a copy, since phase 2 empties m_dayWork and phase 3 needs the same days again.
    m_dayWork = m_dayFolders;
}

// ---- Timer ----

void wgtDownloadDataOld::timerTimeout()
{
    if (!m_connection)
        return;
    switch (m_phase) {
    case 1:
        if (!m_gaugeConfigQueue.isEmpty() && m_activeCount < MaxActive) {
            const QPair<int, int> gauge = m_gaugeConfigQueue.takeFirst();
            GaugeConfigRequest request;
            request.folder = QStringLiteral("/root/config/%1/gauges/slt%2_adr%3")
                                 .arg(job())
                                 .arg(gauge.first)
                                 .arg(gauge.second);
            request.slot = gauge.first;
            request.address = gauge.second;
            request.requestId = m_connection->openDirectory(
                this,
                SCADAConnection::directoryListener(this, &wgtDownloadDataOld::GaugeInfoOpen,
                                                   &wgtDownloadDataOld::GaugeInfoFile,
                                                   &wgtDownloadDataOld::GaugeInfoClose),
                request.folder, QStringLiteral("*"));
            // The callbacks know a listing just by its id, so the request has to be in this list
            // for GaugeInfoFile to learn the slot and address.
            m_gaugeConfigRequests.append(request);
            ++m_activeCount;
            setStatus(tr("Retrieving gauge configuration for gauge slt%1_adr%2")
                          .arg(gauge.first)
                          .arg(gauge.second));
        } else if (m_gaugeConfigQueue.isEmpty() && m_activeCount == 0) {
            // An empty queue alone is not enough: up to six listings may still be delivering names
            // at that point.
            m_phase = 2;
        }
        break;
    case 2:
    // Phases 2 and 3 share this code and differ in the folder they list, "gauges" or "inputs", and
    // in which name list of the record is filled.
    case 3: {
        const bool gauges = m_phase == 2;
        if (!m_dayWork.isEmpty() && m_activeCount < MaxActive) {
            const QPair<QString, QString> day = m_dayWork.takeFirst();
            DayRecord record;
            record.root = day.first;
            record.folder =
                QStringLiteral("%1/%2/%3/%4")
                    .arg(day.first, job(), gauges ? QStringLiteral("gauges") : QStringLiteral("inputs"),
                         day.second);
            // Invalid for a folder whose name is not a date. Such a day is still listed and its
            // names are counted, but the download passes it over.
            record.date = dateOfName(day.second);
            record.gauges = gauges;
            record.requestId = m_connection->openDirectory(
                this,
                SCADAConnection::directoryListener(this, &wgtDownloadDataOld::dateInfoOpen,
                                                   &wgtDownloadDataOld::dateInfoFile,
                                                   &wgtDownloadDataOld::dateInfoClose),
                record.folder, QStringLiteral("*"));
            m_dayRecords.append(record);
            ++m_activeCount;
            setStatus(gauges ? tr("Retrieving gauges for date %1").arg(day.second)
                             : tr("Retrieving inputs for date %1").arg(day.second));
        } else if (m_dayWork.isEmpty() && m_activeCount == 0) {
            if (gauges) {
                // The inputs are looked up with the day names found under "gauges", so a day that
                // has inputs but no gauges folder is not visited.
                m_phase = 3;
                m_dayWork = m_dayFolders;
            } else {
                setStatus(tr("%1 gauge%2 and %3 input card%4 found from dates %5 to %6")
                              .arg(m_gaugeNames.size())
                              .arg(plural(int(m_gaugeNames.size())))
                              .arg(m_inputNames.size())
                              .arg(plural(int(m_inputNames.size())),
                                   m_firstDate.toString(QStringLiteral("yyyy-MM-dd")),
                                   m_lastDate.toString(QStringLiteral("yyyy-MM-dd"))));
                m_phase = 4;
                m_btnDownload->setEnabled(true);
            }
        }
        break;
    }
    case 5:
        // With nine files waiting and none finishing, the first tick shows "1 file downloading, 8
        // queued." and the sixth "6 files downloading, 3 queued."; further ticks then start
        // nothing until a transfer ends.
        if (m_waitingCount > 0 && m_activeCount < MaxActive) {
            for (QueuedDownload &download : m_downloads) {
                // The id doubles as the state: -1 waiting, 0 or above running, -2 done, -3 failed
                // or stopped. Entries stay in the list, so the search takes the oldest one still
                // waiting.
                if (download.id != -1)
                    continue;
                int id = -1;
                m_connection->downloadFile(download.remotePath, download.localPath, this, &id);
                download.id = id;
                --m_waitingCount;
                ++m_activeCount;
                break;
            }
            setStatus(tr("%1 file%2 downloading, %3 queued.")
                          .arg(m_activeCount)
                          .arg(plural(m_activeCount))
                          .arg(m_waitingCount));
        } else if (m_waitingCount == 0 && m_activeCount == 0) {
            // The phase stays 5 after the last file, so this repeats on each tick until a click
            // queues more work.
            setStatus(tr("Download completed."));
            m_queuedLocal.clear();
        }
        updateDownloadButton();
        break;
    case 6:
        exportStep();
        break;
    default:
        break;
    }
}

// ---- Listing callbacks ----

void wgtDownloadDataOld::GaugeInfoOpen(int id, int count)
{
    DeskLog::line(QStringLiteral("GaugeInfoOpen(%1, %2)").arg(id).arg(count));
}

// Queues the file at once, but the transfer waits for phase 5, so configuration files go along
// with the first download. The name is filled in last in both paths, so a percent sign in it
// cannot be taken for a place marker by a later arg.
void wgtDownloadDataOld::GaugeInfoFile(int id, int, QString name, int, int, int)
{
    if (!UnitNames::isSafe(name)) {
        DeskLog::line(QStringLiteral("Skipping configuration file %1").arg(UnitNames::shown(name)));
        return;
    }
    QDir().mkpath(unitFolder());
    for (const GaugeConfigRequest &request : m_gaugeConfigRequests) {
        if (request.requestId != id)
            continue;
        queue(QStringLiteral("/root/config/%1/gauges/slt%2_adr%3/%4")
                  .arg(job())
                  .arg(request.slot)
                  .arg(request.address)
                  .arg(name),
              QStringLiteral("%1/%2/config/gauges/slt%3_adr%4/%5")
                  .arg(unitFolder(), job())
                  .arg(request.slot)
                  .arg(request.address)
                  .arg(name));
        break;
    }
}

// Expects one call per opened listing. Phase 1 ends when m_activeCount is back at 0, so a close
// that never came would hold the timer there.
void wgtDownloadDataOld::GaugeInfoClose(int id)
{
    for (GaugeConfigRequest &request : m_gaugeConfigRequests)
        if (request.requestId == id)
            request.requestId = -1;
    if (m_connection)
        m_connection->closeDirectory(id);
    --m_activeCount;
}

void wgtDownloadDataOld::dateInfoOpen(int id, int count)
{
    DeskLog::line(QStringLiteral("dateInfoOpen(%1, %2)").arg(id).arg(count));
}

void wgtDownloadDataOld::dateInfoFile(int id, int, QString name, int, int, int)
{
    if (!UnitNames::isSafe(name)) {
        DeskLog::line(QStringLiteral("Skipping source folder %1").arg(UnitNames::shown(name)));
        return;
    }
    for (DayRecord &record : m_dayRecords) {
        if (record.requestId != id)
            continue;
        // The record keeps the names of its own day for the download, while the page-wide list
        // holds each name once for the summary: a gauge found on three days counts as one.
        QStringList &names = record.gauges ? record.gaugeNames : record.inputNames;
        QStringList &all = record.gauges ? m_gaugeNames : m_inputNames;
        names << name;
        if (!all.contains(name))
            all << name;
        break;
    }
}

void wgtDownloadDataOld::dateInfoClose(int id)
{
    for (DayRecord &record : m_dayRecords)
        if (record.requestId == id)
            record.requestId = -1;
    if (m_connection)
        m_connection->closeDirectory(id);
    --m_activeCount;
}

// ---- Download ----

void wgtDownloadDataOld::queue(const QString &remote, const QString &local)
{
    // A local path waiting or running is queued once.
    if (m_queuedLocal.contains(local))
        return;
    m_queuedLocal.insert(local);
    DeskLog::linef("queue remote file %s", remote.toLocal8Bit().constData());
    QueuedDownload download;
    download.remotePath = remote;
    download.localPath = local;
    m_downloads.append(download);
    ++m_waitingCount;
}

void wgtDownloadDataOld::updateDownloadButton()
{
    // The phase is part of the test because configuration files raise m_waitingCount, and listings
    // m_activeCount, before any download has been started.
    const bool busy = m_phase == 5 && (m_waitingCount > 0 || m_activeCount > 0);
    m_btnDownload->setText(busy ? tr("Stop download") : tr("Download data"));
}

// Used by the stop button and by the destructor. Without a connection or manager, the entries are
// still marked but no transfer is cancelled.
void wgtDownloadDataOld::stopDownloads()
{
    DownloadManager *manager = m_connection ? m_connection->downloadManager() : nullptr;
    for (QueuedDownload &download : m_downloads) {
        if (download.id >= 0 && manager)
            manager->cancelTransfer(download.id);
        if (download.id == -1 || download.id >= 0)
            download.id = -3;
    }
    m_waitingCount = 0;
    // In the other phases the count belongs to open listings, whose close callbacks will still
    // lower it.
    if (m_phase == 5)
        m_activeCount = 0;
    // Lets the next click queue the same files again.
    m_queuedLocal.clear();
}

// One button for two actions: while files are waiting or running it stops them, otherwise it
// queues the files of the selected days. The transfers themselves are started by the timer, not
// here.
void wgtDownloadDataOld::on_btnDownload_clicked()
{
    if (!m_connection)
        return;
    if (m_phase == 5 && (m_waitingCount > 0 || m_activeCount > 0)) {
        stopDownloads();
        // Idle: the timer would call a run with nothing left "completed".
        m_phase = 4;
        setStatus(tr("Download stopped."));
        updateDownloadButton();
        return;
    }
    m_phase = 5;
    m_dayWork.clear();
    if (!m_selectionStart.isValid()) {
        UserPrompt::critical(this, tr("No Dates Selected"), tr("Please select dates to download."));
        return;
    }
    const QString unit = unitFolder();
    QDir().mkpath(unit);
    // Comes from the first root whatever storage the days are on. It has no job folder on the unit
    // but is placed in the job's folder locally.
    queue(QStringLiteral("/root/data/messages.txt"), QStringLiteral("%1/%2/messages.txt").arg(unit, job()));
    for (const DayRecord &record : m_dayRecords) {
        // Both ends of the selection are included, so a selection of one day has the same start
        // and end and still matches.
        if (!record.date.isValid() || record.date < m_selectionStart || record.date > m_selectionEnd)
            continue;
        const QString day = record.date.toString(QStringLiteral("yyyy-MM-dd"));
        QDir().mkpath(QStringLiteral("%1/%2/system/%3").arg(unit, job(), day));
        // Each day has one record for gauges and one for inputs, and both ask for this file; queue
        // drops the second request because the local path is the same.
        queue(QStringLiteral("%1/%2/system/%3/systemData.gdf").arg(record.root, job(), day),
              QStringLiteral("%1/%2/system/%3/systemData.gdf").arg(unit, job(), day));
        for (const QString &input : record.inputNames) {
            QDir().mkpath(QStringLiteral("%1/%2/inputs/%3/%4").arg(unit, job(), day, input));
            queue(QStringLiteral("%1/%2/inputs/%3/%4/rawData.gdf").arg(record.root, job(), day, input),
                  QStringLiteral("%1/%2/inputs/%3/%4/rawData.gdf").arg(unit, job(), day, input));
        }
        for (const QString &gauge : record.gaugeNames) {
            QDir().mkpath(QStringLiteral("%1/%2/gauges/%3/%4").arg(unit, job(), day, gauge));
            // This form of arg replaces all five markers in one pass, so text inside a folder name
            // is not taken for a marker.
            for (const char *file : {"rawData.gdf", "calcData.gdf", "errData.gdf"})
                queue(QStringLiteral("%1/%2/gauges/%3/%4/%5")
                          .arg(record.root, job(), day, gauge, QLatin1String(file)),
                      QStringLiteral("%1/%2/gauges/%3/%4/%5")
                          .arg(unit, job(), day, gauge, QLatin1String(file)));
        }
    }
    QString error;
    // Written locally from what the connection already knows, not fetched. A failed write is
    // logged and the download goes on. Characters outside Latin-1 do not survive the conversion.
    if (!StagedFile::writeAll(QStringLiteral("%1/%2/description.txt").arg(unit, job()), job().toLatin1(),
                              &error))
        DeskLog::line(error);
    for (CardController *card : m_connection->cards()) {
        auto *gaugeCard = qobject_cast<GenericGaugeCardController *>(card);
        if (!gaugeCard || !CardType::isGaugeDriver(quint32(card->cardType())))
            continue;
        // The gauge in slot 2 with address 5 gets a file slt2_adr5.txt holding its name, which
        // ties the slot and address in the folder names to a readable name.
        for (GaugeController *gauge : gaugeCard->gauges)
            if (!StagedFile::writeAll(QStringLiteral("%1/%2/slt%3_adr%4.txt")
                                          .arg(unit, job())
                                          .arg(card->slot())
                                          .arg(gauge->address()),
                                      gauge->name().toLatin1(), &error))
                DeskLog::line(error);
    }
    // Shows the stop text at once instead of at the next tick.
    updateDownloadButton();
}

// An id that matches no entry, such as one already stopped, changes nothing. Releasing the local
// path allows the file to be downloaded again later.
void wgtDownloadDataOld::fileSuccess(int id)
{
    for (QueuedDownload &download : m_downloads) {
        if (download.id != id)
            continue;
        DeskLog::linef("FILE DOWNLOAD %d SUCCESS", id);
        download.id = -2;
        m_queuedLocal.remove(download.localPath);
        --m_activeCount;
        return;
    }
}

void wgtDownloadDataOld::fileFailed(int id)
{
    for (QueuedDownload &download : m_downloads) {
        if (download.id != id)
            continue;
        DeskLog::linef("FILE DOWNLOAD %d FAILED", id);
        DeskLog::linef("FAILED TO DOWNLOAD FILE %s to local %s",
                       download.remotePath.toLocal8Bit().constData(),
                       download.localPath.toLocal8Bit().constData());
        // Not -1, so the timer does not try the file again by itself; a later click can queue it,
        // since its local path is released below.
        download.id = -3;
        m_queuedLocal.remove(download.localPath);
        --m_activeCount;
        return;
    }
}

// Progress within a file is not shown; the status line counts whole files.
void wgtDownloadDataOld::fileProgress(int, double) {}

void wgtDownloadDataOld::dayClicked(QDate date)
{
    // Needs the previous click, so m_lastClickedDay is replaced only afterwards. Files already
    // queued are not affected; the new range counts from the next download click.
    wgtCalendar::rangeOfClicks(m_lastClickedDay, date, &m_selectionStart, &m_selectionEnd);
    m_lastClickedDay = date;
    m_calendar->setSelectedDates(m_selectionStart, m_selectionEnd);
}

// ---- Export ----

void wgtDownloadDataOld::on_btnAdvancedExport_clicked()
{
    if (!m_connection)
        return;
    const QString data = deskHost() ? deskHost()->dataLocation() : m_connection->dataLocation();
    // exec runs its own event loop, in which the connection may close and delete this page along
    // with its children. The QPointers then become null and the deletes below do nothing. After
    // exec, only these two locals are used, no members.
    QPointer<wgtExportData> page = new wgtExportData(data, m_connection->serialNumber(), job(), this);
    QPointer<WidgetDialog> dialog = new WidgetDialog(this, tr("Export Data"), page, 400, 450);
    dialog->exec();
    // The dialog goes first: if it owns the page, the page is deleted with it and the second
    // pointer is already null.
    delete dialog;
    delete page;
}
