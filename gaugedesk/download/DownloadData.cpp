// The incremental download: listings, directory scans, planning, runs and progress texts.
#include "DownloadData.h"
#include "LinkRequest.h"

#include "CardController.h"
#include "DayName.h"
#include "DeskLog.h"
#include "DownloadFormat.h"
#include "DownloadManager.h"
#include "DownloadPlan.h"
#include "GaugeControllers.h"
#include "LocalJobLayout.h"
#include "Message.h"
#include "SCADAConnection.h"
#include "StagedFile.h"
#include "UnitCommands.h"
#include "UnitNames.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QLocale>
#include <QtCore/QSettings>
#include <QtCore/QTimeZone>
#include <QtCore/QTimer>

#include <algorithm>
#include <climits>

namespace
{
// Limit on the request text of one batch, counted in characters of the unit's paths with their
// resume suffixes and line breaks, not in bytes of file content.
constexpr int MaxBatchCharacters = 1000;
// Compared with "greater than" after counting up, so a file is given up at its fourth failure in a
// run.
constexpr int MaxFailures = 3;

const char *const GreenButtonStyle =
    "QPushButton { margin: 6px; padding: 4px; border: 1px solid black; border-radius: 6px; color: white; "
    "background: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 rgba(0, 150, 0, 255), "
    "stop: 1 rgba(0, 100, 0, 255)); }\n"
    "QPushButton:pressed { margin: 6px; padding: 4px; border: 1px solid black; border-radius: 6px; color: "
    "white; "
    "background: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 rgba(0, 100, 0, 255), "
    "stop: 1 rgba(0, 60, 0, 255)); }";

QString plural(qint64 count)
{
    return count == 1 ? QString() : QStringLiteral("s");
}

QString localeNumber(qint64 count)
{
    return QLocale().toString(count);
}

// Percent of done over total; 0 for a total of 0 or less.
int percentOf(qint64 done, qint64 total)
{
    if (total <= 0)
        return 0;
    // Integer division rounds down, and the clamp holds the bar inside its range: 999 of 1000
    // gives 99, 150 of 100 gives 100.
    return int(qBound<qint64>(qint64(0), done * 100 / total, qint64(100)));
}

// The bytes of a file's partial local copy that a resume keeps; 0 when it comes whole.
qint32 resumableBytes(const QString &localPath, qint32 size)
{
    // For a unit file of 1000 bytes, a partial copy of 400 counts as 400; one of 1200 cannot be
    // its beginning and counts as 0.
    const QFileInfo source(DownloadPlan::resumeSource(localPath));
    return source.isFile() && source.size() <= size ? qint32(source.size()) : 0;
}

// What a file still has to move: a partial copy counts only its missing bytes.
qint64 bytesToMove(const RemoteFileRecord *record)
{
    return qint64(record->size) - record->held;
}

bool writeText(const QString &path, const QString &text)
{
    return StagedFile::writeAll(path, text.toLatin1());
}

} // namespace

DownloadData::DownloadData(SCADAConnection *connection, QObject *parent)
    : QObject(parent), m_connection(connection), m_timer(new QTimer(this))
{
    QSettings settings;
    // The lower bound of 1 matters because timerTimeout takes a timeout of 0 as "wait without
    // end"; a setting that is no number reads as 0 and becomes 1.
    m_listingTimeoutMs = qMax(1, settings.value(QStringLiteral("download/listingTimeoutMs"), 30000).toInt());
    m_retryDelayMs = qMax(1, settings.value(QStringLiteral("download/retryDelayMs"), 5000).toInt());
    m_state = 0;
    m_stateText = QStringLiteral("No connection");
    m_stateTime.start();
    m_downloadTimer.start();
    for (int type : DownloadManager::downloadTypeList()) {
        auto *status = new DownloadTypeStatus;
        status->type = type;
        m_typeStatus.append(status);
    }
    // This tick drives whatever is not driven by a reply: listing timeouts, the retry delay,
    // slices of planning and the start of the next batch.
    m_timer->setInterval(50);
    connect(m_timer, &QTimer::timeout, this, &DownloadData::timerTimeout);
    m_timer->start();
}

DownloadData::~DownloadData()
{
    // The record list and the type list own their objects. The path index and the digest queue
    // only point into the record list.
    qDeleteAll(m_fileRecords);
    qDeleteAll(m_typeStatus);
}

// ---- State and texts ----

void DownloadData::setStateText(const QString &text, bool logged)
{
    m_stateText = text;
    m_stateTextLogged = logged;
    emit stateMessageChange(text);
}

// States as used here: 0 no connection, 1 asking for the storage location, 2 waiting for listings,
// 3 fetching directory scans, 4 fetching listings, 5 planning, 6 planned or finished, 7
// downloading, 9 failed or stopped. The clock restarts with the state because timerTimeout
// measures the timeout from here; a timeout of 0 means none.
void DownloadData::setState(int state, int timeoutMs, const QString &text)
{
    m_state = state;
    m_stateTimeout = timeoutMs;
    m_stateTime.restart();
    setStateText(text);
}

// State 9 with a delay is a pause, not the end: while retries are left, timerTimeout uses one up
// and begins again from the listings. With none left the failure is announced through
// downloadFailed, and the state stays until something else changes it.
void DownloadData::enterFailure(const QString &text)
{
    setState(9, m_retryDelayMs, text);
    emit progressRangeChange(false, 0, 1);
    if (m_retriesLeft <= 0) {
        DeskLog::linef("Download gave up: %s", text.toLocal8Bit().constData());
        emit downloadFailed(text);
    }
}

QString DownloadData::job() const
{
    return m_connection->job();
}

QString DownloadData::unitFolder() const
{
    return LocalJobLayout::unitFolder(m_connection->dataLocation(), m_connection->serialNumber());
}

QString DownloadData::jobFolder() const
{
    return LocalJobLayout::jobFolder(m_connection->dataLocation(), m_connection->serialNumber(), job());
}

bool DownloadData::hasExtraListings() const
{
    // Strictly greater: a unit at exactly 3.275 is not asked for the templates and slavetypes
    // folders, and nothing waits for them.
    return m_connection->firmwareVersion() > 3.275;
}

// ---- Listings ----

void DownloadData::requestStorageLocation()
{
    setState(1, 0, QStringLiteral("Getting storage location"));
    // Disconnecting first keeps a repeated request from leaving two connections, which would run
    // the slot twice for one answer.
    disconnect(m_connection, &SCADAConnection::gotStorageLocation, this, &DownloadData::gotStorageLocation);
    connect(m_connection, &SCADAConnection::gotStorageLocation, this, &DownloadData::gotStorageLocation);
    m_connection->requestStorageLocation();
}

void DownloadData::gotStorageLocation(QString)
{
    // One answer is enough; a later one, perhaps asked for elsewhere, must not start the listings
    // again.
    disconnect(m_connection, &SCADAConnection::gotStorageLocation, this, &DownloadData::gotStorageLocation);
    requestFileListings();
}

void DownloadData::requestFileListings()
{
    m_dataDates.clear();
    m_dataDateSet.clear();
    disconnect(m_connection, &SCADAConnection::fileListingReady, this, &DownloadData::fileListingReady);
    // Both names become part of local paths, and the job also part of the unit's. Asking again
    // would not change them, so the retries are zeroed first, which makes enterFailure report at
    // once.
    if (!UnitNames::isSafe(job()) || !UnitNames::isSafe(m_connection->serialNumber())) {
        m_retriesLeft = 0;
        enterFailure(QStringLiteral("The unit's job or serial number cannot be used as a folder name."));
        return;
    }
    connect(m_connection, &SCADAConnection::fileListingReady, this, &DownloadData::fileListingReady);
    QStringList folders = {QStringLiteral("/root/data/%1").arg(job()), QStringLiteral("/root/config")};
    if (hasExtraListings())
        folders << QStringLiteral("/root/config/templates") << QStringLiteral("/root/config/slavetypes");
    for (const QString &folder : folders) {
        Message message;
        if (message.construct(MESSAGE_FILE_LISTING_GENERATE, "SS", job().toLatin1(), folder.toLatin1()))
            LinkRequest::sendBuilt(m_connection, message);
    }
    setState(2, m_listingTimeoutMs, QStringLiteral("Building file listings"));
    // Emptied for each round, because fileListingReady takes a non-empty name as an answer;
    // leftovers of an earlier round would complete this one too early.
    m_configListing.clear();
    m_slaveTypesListing.clear();
    m_templatesListing.clear();
    m_dataListing.clear();
    m_slaveTypesAnswered = m_templatesAnswered = false;
}

// Gathers the replies, which may come in any order, and goes on when the last one needed is in. A
// reply outside state 2 is ignored.
void DownloadData::fileListingReady(QString listingRoot, QString listingFile)
{
    DeskLog::linef("fileListingReady(%s, %s)", listingRoot.toLocal8Bit().constData(),
                   listingFile.toLocal8Bit().constData());
    if (m_state != 2)
        return;
    const bool isData = listingRoot == QStringLiteral("/root/data/%1").arg(job());
    const bool isConfig = listingRoot == QLatin1String("/root/config");
    // The job's data and the configuration are indispensable, so an empty listing name for either
    // fails the round. The two extra folders may answer empty; that is why they have separate
    // "answered" flags.
    if ((isData || isConfig) && listingFile.isEmpty()) {
        disconnect(m_connection, &SCADAConnection::fileListingReady, this, &DownloadData::fileListingReady);
        enterFailure(QStringLiteral("The unit could not list \"%1\".").arg(listingRoot));
        return;
    }
    if (isConfig)
        m_configListing = listingFile;
    else if (isData)
        m_dataListing = listingFile;
    else if (listingRoot == QLatin1String("/root/config/slavetypes")) {
        m_slaveTypesListing = listingFile;
        m_slaveTypesAnswered = true;
    } else if (listingRoot == QLatin1String("/root/config/templates")) {
        m_templatesListing = listingFile;
        m_templatesAnswered = true;
    }
    if (m_configListing.isEmpty() || m_dataListing.isEmpty())
        return;
    if (hasExtraListings() && (!m_slaveTypesAnswered || !m_templatesAnswered))
        return;

    disconnect(m_connection, &SCADAConnection::fileListingReady, this, &DownloadData::fileListingReady);
    setState(3, 0, QStringLiteral("Scanning directories..."));
    emit progressRangeChange(false, 0, 1);
    clearRecords();
    QDir().mkpath(unitFolder());
    QDir().mkpath(jobFolder());
    // The two texts are parallel lists: line n of the remote text is stored at the path on line n
    // of the local text. Both must keep the same order and number of lines.
    const QString remote = QStringLiteral("/root/data/%1\n/root/data\n").arg(job());
    const QString local = QStringLiteral("%1/.dir.root.data.%2\n%1/.dir.root.data\n").arg(jobFolder(), job());
    m_connection->startLZFDownload(remote, local, this, &m_lzfJobId);
}

// The end of a transfer job means something different in each state: scans are read, listings are
// processed, or the batch count drops to 0, which lets the next timer tick build another batch. In
// other states, such as after a failure, only the job id is cleared.
void DownloadData::lzfJobComplete(int, int, int)
{
    m_lzfJobId = -1;
    if (m_state == 3) {
        readDirectoryScans();
    } else if (m_state == 4) {
        emit progressRangeChange(false, 0, 1);
        processFileListings();
    } else if (m_state == 7) {
        m_filesInBatch = 0;
    }
}

namespace
{
struct ScanEntry {
    qint32 size;
    quint32 mtime;
    QString name;
};

// The items of a folder listing as the unit sent it; reading stops at an item that does
// not fit.
QList<ScanEntry> readScan(const QString &path)
{
    QList<ScanEntry> entries;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return entries;
    const QByteArray bytes = file.readAll();
    const auto *p = reinterpret_cast<const uchar *>(bytes.constData());
    qsizetype at = 0;
    const qsizetype size = bytes.size();
    auto u32 = [p](qsizetype offset) {
        return quint32(p[offset]) | quint32(p[offset + 1]) << 8 | quint32(p[offset + 2]) << 16 |
               quint32(p[offset + 3]) << 24;
    };
    // An item is one byte not used here, then size, time and name length as 4-byte little-endian
    // numbers, then the name: 13 bytes plus the name. "messages.txt" with its 12 letters takes 25
    // bytes. The loop needs at least 13 bytes left before it reads a header.
    while (size - at > 12) {
        const qint32 entrySize = qint32(u32(at + 1));
        const quint32 mtime = u32(at + 5);
        const qint32 n = qint32(u32(at + 9));
        // The length comes from the unit's data, so it is checked against the bytes left before
        // the name is read; a negative one would also move the position backwards.
        if (n < 0 || n > size - at - 13)
            break;
        entries.append({entrySize, mtime, QString::fromLatin1(bytes.constData() + at + 13, n)});
        at += 13 + n;
    }
    return entries;
}
} // namespace

// Uses the two directory scans to learn the size and time of the card listing and of the message
// log, then requests the listings themselves. The card listing is fetched only when the local copy
// does not already match.
void DownloadData::readDirectoryScans()
{
    clearRecords();
    m_filesWanted = 0;
    m_bytesWanted = 0;
    m_filesDownloaded = 0;
    m_bytesDownloaded = 0;
    QDir().mkpath(unitFolder());

    bool cardListing = false;
    const QString cardName = QStringLiteral(".files..mmc.%1").arg(job());
    for (const ScanEntry &entry : readScan(QStringLiteral("%1/.dir.root.data.%2").arg(jobFolder(), job()))) {
        if (entry.name != cardName)
            continue;
        // planFile returns true when the file has to be fetched, and then has also added a record,
        // so progress reports for this path find it.
        cardListing = planFile(0, entry.size, entry.mtime, QString(),
                               QStringLiteral("/root/data/%1/%2").arg(job(), cardName),
                               QStringLiteral("%1/.files..mmc.%2").arg(jobFolder(), job()));
        if (!cardListing)
            DeskLog::line(QStringLiteral("MMC file listing is up to date"));
    }
    for (const ScanEntry &entry : readScan(QStringLiteral("%1/.dir.root.data").arg(jobFolder()))) {
        if (entry.name != QLatin1String("messages.txt"))
            continue;
        // Kept by value outside the record list, because processFileListings clears that list
        // before it plans the job's files and adds the log from this copy.
        m_messagesRecord = RemoteFileRecord();
        m_messagesRecord.request = QStringLiteral("/root/data/messages.txt");
        m_messagesRecord.localPath = jobFolder() + QStringLiteral("/messages.txt");
        m_messagesRecord.type = DownloadType::SystemLog;
        m_messagesRecord.size = entry.size;
        m_messagesRecord.mtime = entry.mtime;
    }

    m_downloadTimer.restart();
    m_bytesThisRun = 0;

    QString remote, local;
    QList<QPair<QString, QString>> listings;
    if (cardListing) {
        remote += QStringLiteral("/root/data/%1/%2\n").arg(job(), cardName);
        local += QStringLiteral("%1/.files..mmc.%2\n").arg(jobFolder(), job());
    }
    const QString configCopy = jobFolder() + QStringLiteral("/.files..root.config");
    // This request carries the digest and size of the copy already here; the others in this list
    // go out as plain names.
    listings.append({m_configListing + localHashSuffix(configCopy), configCopy});
    listings.append({m_dataListing, QStringLiteral("%1/.files..root.data.%2").arg(jobFolder(), job())});
    if (hasExtraListings()) {
        if (!m_slaveTypesListing.isEmpty())
            listings.append(
                {m_slaveTypesListing, jobFolder() + QStringLiteral("/.files..root.config.slavetypes")});
        if (!m_templatesListing.isEmpty())
            listings.append(
                {m_templatesListing, jobFolder() + QStringLiteral("/.files..root.config.templates")});
    }
    for (const auto &listing : listings) {
        remote += listing.first + QLatin1Char('\n');
        local += listing.second + QLatin1Char('\n');
        auto *record = new RemoteFileRecord;
        record->request = listing.first;
        record->localPath = listing.second;
        // Size -1 marks a listing whose length is not known: listingProgress then shows no total,
        // and queueResumes passes over it. These records last until processFileListings clears the
        // list.
        record->type = -1;
        record->size = -1;
        addRecord(record);
    }
    // The card listing was put into the texts above without joining the list, so it is counted
    // separately.
    m_listingFilesInBatch = int(listings.size()) + (cardListing ? 1 : 0);
    m_state = 4;
    m_stateTimeout = 0;
    m_stateTime.restart();
    emit progressRangeChange(true, 0, 1);
    setStateText(QStringLiteral("Reading file listings... (%1 of %2)")
                     .arg(m_filesDownloaded + 1)
                     .arg(m_listingFilesInBatch));
    m_connection->startLZFDownload(remote, local, this, &m_lzfJobId);
}

void DownloadData::processFileListings()
{
    setStateText(QStringLiteral("Processing file listings..."));
    QDir().mkpath(unitFolder());
    m_listingText.clear();
    auto readAll = [](const QString &path, bool *ok) {
        QFile file(path);
        *ok = file.open(QIODevice::ReadOnly);
        return *ok ? QString::fromLatin1(file.readAll()) : QString();
    };
    bool ok = false;
    // The card listing may be missing: the result of this read is not looked at, and an unreadable
    // file just adds no text. The next two files must both be readable.
    m_listingText += readAll(QStringLiteral("%1/.files..mmc.%2").arg(jobFolder(), job()), &ok);
    bool configOk = false, dataOk = false;
    const QString config = readAll(jobFolder() + QStringLiteral("/.files..root.config"), &configOk);
    const QString data = readAll(QStringLiteral("%1/.files..root.data.%2").arg(jobFolder(), job()), &dataOk);
    if (!configOk || !dataOk) {
        enterFailure(QStringLiteral("Failed to process file listings."));
        finishListingProcessing();
        return;
    }
    // Without the line break, the last entry of one listing and the first of the next would run
    // together into one line. An empty listing stays empty and adds no blank line.
    auto joined = [](QString text) {
        if (!text.isEmpty() && !text.endsWith(QLatin1Char('\n')))
            text += QLatin1Char('\n');
        return text;
    };
    m_listingText = joined(m_listingText) + joined(config) + joined(data);

    // From here on the records stand for files of the job, no longer for listings, so the totals
    // begin again at 0.
    clearRecords();
    m_filesWanted = 0;
    m_bytesWanted = 0;
    m_filesDownloaded = 0;
    m_bytesDownloaded = 0;
    m_filesHeld = 0;
    m_bytesHeld = 0;
    m_unfetchable.clear();
    if (!m_messagesRecord.request.isEmpty())
        planFile(m_messagesRecord.type, m_messagesRecord.size, m_messagesRecord.mtime, QString(),
                 m_messagesRecord.request, m_messagesRecord.localPath);

    m_linesTotal = int(m_listingText.count(QLatin1Char('\n')));
    m_listingPosition = 0;
    m_state = 5;
    m_stateTimeout = 0;
    m_stateTime.restart();
    m_linesRead = 0;
    emit stateMessageChange(m_stateText);
    emit progressRangeChange(true, 0, m_linesTotal);
    emit progressValueChange(0);
    // The first slice runs at once; if it does not finish, state 5 makes the timer call
    // planDownload again until it does.
    planDownload();
}

void DownloadData::finishListingProcessing()
{
    // Processing that ended in a failure has already been reported by enterFailure and is not
    // announced as a success.
    if (m_state != 9)
        emit fileListingsProcessed();
}

// ---- Planning ----

void DownloadData::clearRecords()
{
    // The queue points at records and the running digest belongs to its first one, so both go
    // before the records are deleted.
    m_digestQueue.clear();
    m_digest.reset();
    qDeleteAll(m_fileRecords);
    m_fileRecords.clear();
    m_recordsByPath.clear();
}

void DownloadData::addRecord(RemoteFileRecord *record)
{
    m_fileRecords.append(record);
    // Batch reports name only the local file. The index leads from that path to its records, and
    // holds a list because more than one record can share a path.
    m_recordsByPath[record->localPath].append(record);
}

// Gives "|digest|size" with the MD5 in Base64; a 2048-byte copy ends in "|2048". When the copy
// cannot be read the result is empty and the request stays a plain path.
QString DownloadData::localHashSuffix(const QString &localPath)
{
    const QString source = DownloadPlan::resumeSource(localPath);
    bool ok = false;
    const QByteArray digest = DownloadPlan::fileMd5(source, &ok);
    if (!ok)
        return QString();
    return QStringLiteral("|%1|%2").arg(QString::fromLatin1(digest.toBase64())).arg(QFileInfo(source).size());
}

// Compares a unit file with its local copy. A file already held is only counted and gives false;
// any other gets a record and gives true. For a partial copy the record keeps the file's full
// size, with the bytes already here in "held", so bytesToMove yields the difference: 1000 less 400
// is 600.
bool DownloadData::planFile(int type, qint32 size, quint32 mtime, const QString &dateText,
                            const QString &remotePath, const QString &localPath)
{
    const DownloadPlan::LocalCopy use = DownloadPlan::decide(size, mtime, localPath);
    if (use == DownloadPlan::LocalCopy::Held) {
        ++m_filesHeld;
        m_bytesHeld += size;
        return false;
    }
    ++m_filesWanted;
    auto *record = new RemoteFileRecord;
    record->date = DayName::dateOf(dateText);
    record->request = remotePath;
    if (use == DownloadPlan::LocalCopy::Resume) {
        m_digestQueue.append(record); // the digest of the local bytes follows in pieces
        record->held = resumableBytes(localPath, size);
    }
    record->localPath = localPath;
    record->type = type;
    record->size = size;
    record->mtime = mtime;
    addRecord(record);
    return true;
}

// Turns one listing entry into a planned file, an unfetchable one, or nothing. A name that cannot
// be requested or stored still has to be classified, since the report at the end of a run counts
// skipped files by kind and day; its placeholder path serves for that.
void DownloadData::planLine(const QString &line)
{
    DownloadPlan::ListingEntry entry;
    if (!DownloadPlan::parseListingLine(line, &entry))
        return;
    const QString &path = entry.path;
    QString unfetchable = DownloadPlan::unfetchableReason(path);
    QString why;
    if (unfetchable.isEmpty() && !LocalJobLayout::isSafeUnitPath(path, &why))
        unfetchable = QStringLiteral("the desktop cannot store a file under its name (%1)").arg(why);
    // A name that is not fetched is classified by its place alone.
    const QString placed = unfetchable.isEmpty() ? path : LocalJobLayout::placeholderPath(path);
    const LocalJobLayout::Classification c = LocalJobLayout::classify(placed, job());
    if (!c.planned)
        return;
    if (!unfetchable.isEmpty()) {
        DeskLog::linef("Skipped the unit file \"%s\": %s", path.toLocal8Bit().constData(),
                       unfetchable.toLocal8Bit().constData());
        m_unfetchable.append({DayName::dateOf(c.dayText), c.type, path, unfetchable});
        return;
    }
    const QString localPath = jobFolder() + QLatin1Char('/') + LocalJobLayout::localName(path, job());
    // Record sizes are 32-bit, so a larger size from the listing is capped at 2147483647 instead
    // of wrapping to a negative number.
    planFile(c.type, qint32(qMin<qint64>(entry.size, INT_MAX)), entry.mtime, c.dayText, path, localPath);
    // The set answers quickly whether the day was seen; the list is what planDownload sorts and
    // updateValidDates reads.
    if (c.addsDataDate && !m_dataDateSet.contains(c.dayText)) {
        m_dataDateSet.insert(c.dayText);
        m_dataDates.append(c.dayText);
    }
}

// Works for a last line without a line break too: the end is then the text's size and the position
// lands one past it. Callers therefore test with "less than" or "at least", not for equality.
QString DownloadData::nextListingLine()
{
    qsizetype end = m_listingText.indexOf(QLatin1Char('\n'), m_listingPosition);
    if (end < 0)
        end = m_listingText.size();
    const QString line = m_listingText.mid(m_listingPosition, end - m_listingPosition);
    m_listingPosition = end + 1;
    ++m_linesRead;
    return line;
}

// Works through the queued digests in pieces of 1048576 bytes and returns true once the queue is
// empty. Time is checked between pieces, so a large file spreads over several calls; the half-done
// digest stays in m_digest and continues at the next call. Without this the event loop would stand
// still while a big partial copy is read.
bool DownloadData::advanceDigests(const QElapsedTimer &slice)
{
    constexpr qint64 PieceBytes = 1 << 20;
    while (!m_digestQueue.isEmpty()) {
        RemoteFileRecord *record = m_digestQueue.first();
        if (!m_digest)
            m_digest.reset(new DownloadPlan::PieceDigest(DownloadPlan::resumeSource(record->localPath)));
        while (!m_digest->step(PieceBytes))
            if (slice.elapsed() > m_planningSliceMs)
                return false;
        record->request = DownloadPlan::resumeRequest(record->request, *m_digest);
        // Remembers which version of the copy the digest describes. queueResumes compares this
        // time and the offered size with the file before the next run.
        record->digestedAt =
            QFileInfo(DownloadPlan::resumeSource(record->localPath)).lastModified().toMSecsSinceEpoch();
        m_digest.reset();
        m_digestQueue.removeFirst();
        if (slice.elapsed() > m_planningSliceMs)
            return m_digestQueue.isEmpty();
    }
    return true;
}

// Brings the resume offers up to date before a run, since partial copies may have grown, changed
// or vanished since planning. Offers that no longer fit are stripped and, where a usable copy
// exists, queued for a new digest.
void DownloadData::queueResumes()
{
    m_digestQueue.clear();
    m_digest.reset();
    for (RemoteFileRecord *record : m_fileRecords) {
        if (record->done || record->size < 0)
            continue;
        // The number after the last bar is the size of the copy offered to the unit; a request
        // without a bar offers nothing, which counts as 0.
        const int bar = record->request.lastIndexOf(QLatin1Char('|'));
        const qint64 offered = bar > 0 ? record->request.mid(bar + 1).toLongLong() : 0;
        const QFileInfo local(DownloadPlan::resumeSource(record->localPath));
        const qint64 held = local.isFile() ? local.size() : 0;
        // A copy changed since its digest (even at the same size) is digested again: the old
        // digest would let the unit continue a copy whose bytes no longer match its file.
        if (held == offered && local.lastModified().toMSecsSinceEpoch() == record->digestedAt)
            continue;
        // Back to the plain path, since advanceDigests builds the new offer from this text and
        // would otherwise add a second suffix to the old one.
        record->request = record->request.section(QLatin1Char('|'), 0, 0);
        // A copy longer than the unit's file is fetched whole.
        if (held > 0 && held <= record->size)
            m_digestQueue.append(record);
    }
}

// Plans in time slices and returns early when one is used up; position, line count and queue are
// members, so the next tick goes on where this one stopped. Sorting, dates and totals follow once,
// after the last line and the last digest.
void DownloadData::planDownload()
{
    QElapsedTimer slice;
    slice.start();
    while (m_listingPosition < m_listingText.size() || !m_digestQueue.isEmpty()) {
        // Digests go first, so a partial copy found by the previous line is finished before
        // another line is read.
        if (!advanceDigests(slice) || slice.elapsed() > m_planningSliceMs) {
            emit progressValueChange(m_linesRead);
            return;
        }
        if (m_listingPosition >= m_listingText.size())
            continue;
        QString line = nextListingLine();
        // Lines that are no entry continue the name of the entry before them: a file name
        // with line breaks.
        while (m_listingPosition < m_listingText.size()) {
            // Reads one line ahead. When that line turns out to be an entry of its own, position
            // and count are set back so the next round reads it again.
            const qsizetype keep = m_listingPosition;
            const int keepRead = m_linesRead;
            DownloadPlan::ListingEntry next;
            const QString following = nextListingLine();
            if (DownloadPlan::parseListingLine(following, &next)) {
                m_listingPosition = keep;
                m_linesRead = keepRead;
                break;
            }
            line += QLatin1Char('\n') + following;
        }
        planLine(line);
    }
    m_listingText.clear();
    m_listingPosition = 0;
    std::sort(m_fileRecords.begin(), m_fileRecords.end(), &DownloadData::downloadOrderLessThan);
    std::sort(m_dataDates.begin(), m_dataDates.end());
    // Must come before updateSelection: it may reset the selected days, and the selection is
    // counted by them.
    updateValidDates();
    for (const RemoteFileRecord *record : m_fileRecords)
        m_bytesWanted += record->size;
    updateSelection();
    // Set before the end is announced, so that receivers of fileListingsProcessed find the planned
    // state.
    m_state = 6;
    m_stateTimeout = 0;
    m_stateTime.restart();
    emit progressRangeChange(false, 0, 1);
    finishListingProcessing();
}

int DownloadData::downloadPriority(int type)
{
    return LocalJobLayout::downloadPriority(type);
}

// Higher priority first, and within one priority the newest file first: of two files with times
// 100 and 200, the one with 200 is fetched earlier.
bool DownloadData::downloadOrderLessThan(const RemoteFileRecord *a, const RemoteFileRecord *b)
{
    const int pa = downloadPriority(a->type), pb = downloadPriority(b->type);
    if (pa != pb)
        return pa > pb;
    return a->mtime > b->mtime;
}

// The range only widens here. With days 3 to 10 known, a new day 12 makes it 3 to 12 and resets
// the selection to the whole range; a refresh that brings no day outside the range leaves the
// user's selection alone.
void DownloadData::updateValidDates()
{
    bool changed = false;
    for (const QString &text : m_dataDates) {
        const QDate date = DayName::dateOf(text);
        if (!date.isValid())
            continue;
        if (!m_firstValidDate.isValid() || m_firstValidDate > date) {
            m_firstValidDate = date;
            changed = true;
        }
        if (!m_lastValidDate.isValid() || m_lastValidDate < date) {
            m_lastValidDate = date;
            changed = true;
        }
    }
    if (!changed)
        return;
    emit validDatesChanged(m_firstValidDate, m_lastValidDate);
    m_selectedFirstDate = m_firstValidDate;
    m_selectedLastDate = m_lastValidDate;
    emit selectedDatesChanged(m_selectedFirstDate, m_selectedLastDate);
}

// Stores and announces the days but recounts nothing; the totals follow at the next
// updateSelection.
void DownloadData::setSelectedDates(const QDate &first, const QDate &last)
{
    m_selectedFirstDate = first;
    m_selectedLastDate = last;
    emit selectedDatesChanged(first, last);
}

// Types are bits tested against the settings mask. Both end days belong to the selection, and a
// file without a valid date is chosen whatever the days are.
bool DownloadData::isChosen(const RemoteFileRecord *record) const
{
    if ((record->type & m_connection->downloadSettingsMask()) == 0)
        return false;
    if (!record->date.isValid())
        return true;
    return record->date >= m_selectedFirstDate && record->date <= m_selectedLastDate;
}

// ---- Runs ----

void DownloadData::startDownload()
{
    m_state = 7;
    m_stateTimeout = 0;
    m_stateTime.restart();
    m_retriesLeft = 3;
    m_filesInBatch = 0;
    m_givenUpFiles.clear();
    m_withdrawnFiles.clear();
    m_skippedFiles.clear();
    emit progressRangeChange(true, 0, 100);
    m_downloadTimer.restart();
    m_bytesThisRun = 0;
    // The order matters: pruning reads runStart of the previous run to find partial copies to
    // measure again, so it is reset only afterwards. The resume queue comes last, because pruning
    // deletes records it could point at.
    pruneFileRecords();
    for (RemoteFileRecord *record : m_fileRecords)
        record->runStart = -1;
    queueResumes();
    QDir().mkpath(jobFolder());
    writeText(jobFolder() + QStringLiteral("/description.txt"), job());
    // Leaves the gauge names beside the data, one small file per gauge: address 5 on the card in
    // slot 2 is written to "slt2_adr5.txt". The type check is what permits the cast to a gauge
    // card.
    for (CardController *card : m_connection->cards()) {
        const unsigned type = unsigned(card->cardType());
        if (!CardType::isGaugeDriver(type))
            continue;
        for (GaugeController *gauge : static_cast<GenericGaugeCardController *>(card)->gauges)
            writeText(
                QStringLiteral("%1/slt%2_adr%3.txt").arg(jobFolder()).arg(card->slot()).arg(gauge->address()),
                gauge->name());
    }
}

// Runs on each tick of state 7 and does nothing while a batch is under way. Otherwise it collects
// the next files in download order, and when none is left it ends the run. Failed files are simply
// still not done, so a later batch picks them up again.
void DownloadData::batchStep()
{
    if (m_filesInBatch != 0)
        return;
    // The digests of partial copies, in slices like the planning's.
    QElapsedTimer slice;
    slice.start();
    // A request is complete only once its digest is in, so no batch is built while the queue still
    // holds work.
    if (!advanceDigests(slice))
        return;
    QDir().mkpath(jobFolder());
    QString remote, local;
    for (RemoteFileRecord *record : m_fileRecords) {
        if (record->done || !isChosen(record))
            continue;
        // The first file goes in however long its request is, or it could not be sent at all.
        // After that, 950 characters plus a request of 60 exceed 1000 and end the batch; stopping
        // here instead of looking for a shorter one keeps the order.
        if (m_filesInBatch > 0 && remote.size() + record->request.size() > MaxBatchCharacters)
            break;
        const QString path = record->request.section(QLatin1Char('|'), 0, 0);
        const QString name = LocalJobLayout::localName(path, job());
        if (name.isEmpty())
            continue;
        ++m_filesInBatch;
        remote += record->request + QLatin1Char('\n');
        // Must spell the same path as the record's localPath, because progress, success and
        // failure are matched to records by this text.
        local += QStringLiteral("%1/%2\n").arg(jobFolder(), name);
        // A resumed file's progress starts where its local copy ends.
        const int bar = record->request.lastIndexOf(QLatin1Char('|'));
        record->received = bar > 0 ? record->request.mid(bar + 1).toInt() : 0;
        // batchStart is where a failed attempt falls back to; runStart is set once per run and
        // gives the base for the bytes the whole run brought.
        record->batchStart = record->received;
        if (record->runStart < 0)
            record->runStart = record->received;
    }
    if (m_filesInBatch > 0) {
        m_connection->startLZFDownload(remote, local, this, &m_lzfJobId);
        return;
    }
    completeRun();
}

// Ends a run with a summary. It has to read the records before pruneFileRecords deletes the landed
// ones and clears the marks of those given up.
void DownloadData::completeRun()
{
    const qint64 seconds = m_downloadTimer.elapsed() / 1000;
    // The bytes of the files that landed, whichever batch of the run brought them.
    m_bytesDownloaded = 0;
    // A file of 1000 bytes resumed at 400 adds 600. Files given up also carry the done mark and
    // are left out here.
    for (const RemoteFileRecord *record : m_fileRecords)
        if (record->done && !record->givenUp && record->runStart >= 0)
            m_bytesDownloaded += record->received - record->runStart;
    QString text = QStringLiteral("Downloaded %1 file%2 (%3) in %4")
                       .arg(localeNumber(m_filesDownloaded), plural(m_filesDownloaded),
                            formatByteSize(m_bytesDownloaded, true),
                            seconds < 1 ? QStringLiteral("under a second") : formatDuration(int(seconds)));
    m_givenUpFiles.clear();
    // Files whose reading right was withdrawn are marked given up too, but have their own sentence
    // below and should not appear in both.
    for (const RemoteFileRecord *record : m_fileRecords)
        if (record->givenUp && !m_withdrawnFiles.contains(record->localPath))
            m_givenUpFiles.append(record->localPath);
    if (!m_givenUpFiles.isEmpty())
        text += QStringLiteral("\nGave up on %1 file%2: %3")
                    .arg(m_givenUpFiles.size())
                    .arg(plural(m_givenUpFiles.size()), m_givenUpFiles.join(QStringLiteral(", ")));
    if (!m_withdrawnFiles.isEmpty())
        text += QStringLiteral("\nThe unit user you logged in with may no longer read %1 file%2: %3")
                    .arg(m_withdrawnFiles.size())
                    .arg(plural(m_withdrawnFiles.size()), m_withdrawnFiles.join(QStringLiteral(", ")));
    m_skippedFiles.clear();
    for (const UnfetchableFile &file : m_unfetchable) {
        // A throwaway record lets the skipped files go through the same kind and day test as the
        // fetched ones, so the user hears only about files that were selected.
        RemoteFileRecord placed;
        placed.date = file.date;
        placed.type = file.type;
        if (isChosen(&placed))
            m_skippedFiles.append(file);
    }
    if (!m_skippedFiles.isEmpty())
        text += QStringLiteral("\nSkipped %1 file%2 whose name the unit cannot be asked for")
                    .arg(m_skippedFiles.size())
                    .arg(plural(m_skippedFiles.size()));
    m_state = 6;
    m_stateTimeout = 0;
    m_stateTime.restart();
    setStateText(text);
    emit progressValueChange(100);
    emit progressRangeChange(false, 0, 1);
    pruneFileRecords();
    // Emits a text of its own, so listeners get the run's summary first and the new selection
    // after it.
    updateSelection();
    emit downloadComplete();
}

void DownloadData::stopDownload()
{
    if (m_state != 7)
        return;
    if (m_lzfJobId != -1) {
        m_connection->cancelLZFDownload(m_lzfJobId);
        m_lzfJobId = -1;
    }
    m_filesInBatch = 0;
    // No retries and a timeout of 0 together keep timerTimeout from starting again what the user
    // stopped.
    m_retriesLeft = 0;
    m_digestQueue.clear();
    m_digest.reset();
    setState(9, 0, QStringLiteral("Download aborted!"));
    emit progressRangeChange(false, 0, 1);
    pruneFileRecords();
    updateSelection();
}

// Makes the records ready for another run: landed files move to the held totals and are deleted,
// the rest start afresh with no failures counted.
void DownloadData::pruneFileRecords()
{
    m_filesSelected = 0;
    m_bytesSelected = 0;
    m_filesDownloaded = 0;
    m_bytesDownloaded = 0;
    QList<RemoteFileRecord *> kept;
    for (RemoteFileRecord *record : m_fileRecords) {
        // Comes before the test for done: a given-up file carries that mark only to keep it out of
        // further batches, and would otherwise be counted as held and deleted.
        if (record->givenUp) {
            record->givenUp = false;
            record->done = false;
        }
        if (record->done) {
            m_bytesHeld += record->size;
            ++m_filesHeld;
            delete record;
            continue;
        }
        record->received = 0;
        record->failures = 0;
        // A stopped or failed run may have left part of a file of its batches here.
        if (record->runStart >= 0)
            record->held = resumableBytes(record->localPath, record->size);
        if (isChosen(record)) {
            ++m_filesSelected;
            m_bytesSelected += bytesToMove(record);
        }
        kept.append(record);
    }
    m_fileRecords = kept;
    // Rebuilt from the kept records, since the old index still points at deleted ones.
    m_recordsByPath.clear();
    for (RemoteFileRecord *record : m_fileRecords)
        m_recordsByPath[record->localPath].append(record);
}

// ---- Batch reports ----

void DownloadData::lzfRecordProgress(int, QString localFile, int bytesSoFar)
{
    // The report gives the bytes of the file so far, not those since the last report: after 400, a
    // report of 1000 adds 600. A path without records leaves the delta at 0.
    qint64 delta = 0;
    for (RemoteFileRecord *record : m_recordsByPath.value(localFile)) {
        delta += bytesSoFar - record->received;
        record->received = bytesSoFar;
    }
    m_bytesDownloaded += delta;
    if (m_state == 4)
        listingProgress(delta);
    else if (m_state == 7)
        runProgress(delta);
}

void DownloadData::lzfRecordSuccess(int, QString localFile)
{
    DeskLog::linef("File downloaded: %s", localFile.toLocal8Bit().constData());
    const QList<RemoteFileRecord *> records = m_recordsByPath.value(localFile);
    for (RemoteFileRecord *record : records) {
        // The test keeps a repeated report from counting the file twice.
        if (!record->done) {
            record->done = true;
            ++m_filesDownloaded;
        }
    }
    // Gives the local file the unit's time, the value planFile compares by at the next planning.
    // Listing records have no time set and are passed over. A failure here is only logged; the
    // file still counts as downloaded.
    if (!records.isEmpty() && records.first()->mtime != 0) {
        QFile file(localFile);
        const QDateTime when = QDateTime::fromSecsSinceEpoch(records.first()->mtime, QTimeZone::utc());
        if (!file.open(QIODevice::ReadOnly) || !file.setFileTime(when, QFileDevice::FileModificationTime))
            DeskLog::linef("attempt to update lastModified time error %d on file %s", int(file.error()),
                           localFile.toLocal8Bit().constData());
    }
    emit fileDownloadNotification(localFile);
}

void DownloadData::lzfRecordFailed(int, QString localFile, QString errorMessage)
{
    if (localFile.isEmpty())
        return;
    DeskLog::linef("Download failed: %s (%s)", localFile.toLocal8Bit().constData(),
                   errorMessage.toLocal8Bit().constData());
    // Bytes of a file that did not land are not downloaded.
    for (RemoteFileRecord *record : m_recordsByPath.value(localFile)) {
        // Takes back what this attempt had added: resumed at 400 and failed at 700, 300 bytes come
        // off the total.
        m_bytesDownloaded -= record->received - record->batchStart;
        record->received = record->batchStart;
    }
    const bool withdrawn = errorMessage == DownloadManager::rightWithdrawnText();
    // A scan or listing that does not arrive leaves nothing to plan from, so one failure ends the
    // whole round instead of being counted against a single file.
    if (m_state == 3 || m_state == 4) {
        if (m_retriesLeft > 0 || m_state != 9)
            enterFailure(withdrawn ? QStringLiteral("The unit user you logged in with may no longer read the "
                                                    "unit's file listings.")
                                   : QStringLiteral("Aborted due to download error."));
        return;
    }
    const QList<RemoteFileRecord *> records = m_recordsByPath.value(localFile);
    if (records.isEmpty())
        return;
    RemoteFileRecord *record = records.first();
    if (withdrawn) {
        // Not asked again in this run: the unit would refuse it.
        if (!record->done && !m_withdrawnFiles.contains(record->localPath))
            m_withdrawnFiles.append(record->localPath);
        // Done keeps the file out of later batches; givenUp keeps it from counting as landed and
        // lets pruneFileRecords offer it again in a new run.
        record->done = true;
        record->givenUp = true;
        return;
    }
    if (++record->failures > MaxFailures && !record->done) {
        record->done = true;
        record->givenUp = true;
    }
}

void DownloadData::timerTimeout()
{
    updateRate();
    // One test serves two waits: in state 2 the unit has not listed in time, in state 9 the pause
    // before a retry is over. Both use up a retry and ask for the listings again.
    if ((m_state == 2 || m_state == 9) && m_stateTimeout > 0 && m_stateTime.elapsed() >= m_stateTimeout) {
        if (m_retriesLeft > 0) {
            --m_retriesLeft;
            requestFileListings();
        } else if (m_state == 2) {
            // A listing that arrives after giving up should no longer be heard. With no retries
            // left, enterFailure also announces the failure.
            disconnect(m_connection, &SCADAConnection::fileListingReady, this,
                       &DownloadData::fileListingReady);
            enterFailure(QStringLiteral("The unit did not list its files."));
        }
    } else if (m_state == 5) {
        planDownload();
    } else if (m_state == 7) {
        batchStep();
    }
}

// ---- Progress and rates ----

void DownloadData::updateRate()
{
    const qint64 second = QDateTime::currentSecsSinceEpoch();
    // The timer ticks many times a second, but the history takes one value per second.
    if (second == m_lastSecond)
        return;
    m_lastSecond = second;
    // A ring of 300 seconds holding the run's byte count. At second 1000 the count goes to slot
    // 100, and the one of a minute before is read from slot 40; their difference over 60 is the
    // rate.
    m_rateHistory[size_t(second % 300)] = m_bytesThisRun;
    m_rate60 = int((m_bytesThisRun - m_rateHistory[size_t(((second - 60) % 300 + 300) % 300)]) / 60);
}

void DownloadData::listingProgress(qint64 delta)
{
    // Listing files come without a size: while one is unknown there is no total to show.
    qint64 sizeTotal = 0, receivedTotal = 0;
    bool sizesKnown = true;
    for (const RemoteFileRecord *record : m_fileRecords) {
        sizesKnown = sizesKnown && record->size >= 0;
        sizeTotal += qMax<qint64>(0, record->size);
        receivedTotal += record->received;
    }
    QString text;
    if (!sizesKnown) {
        text = QStringLiteral("Reading file listings... (%1 of %2 files, %3)")
                   .arg(m_filesDownloaded + 1)
                   .arg(m_listingFilesInBatch)
                   .arg(formatByteSize(receivedTotal, true));
    } else if (m_downloadTimer.elapsed() < 501) {
        text = QStringLiteral("Reading file listings... (%1 of %2 files, %3 of %4)")
                   .arg(m_filesDownloaded + 1)
                   .arg(m_listingFilesInBatch)
                   .arg(formatByteSize(receivedTotal, false), formatByteSize(sizeTotal, true));
    } else {
        // Until a rate is measured, 65536 bytes a second is assumed: 131072 bytes left then show
        // as 2 seconds.
        const double rate = m_averageRate > 0 ? m_averageRate : 65536.0;
        const qint64 remaining = qMax<qint64>(1, qint64(qMax<qint64>(0, sizeTotal - receivedTotal) / rate));
        text =
            QStringLiteral(
                "Reading file listings... (%1 of %2 files, %3 of %4, %5/sec)\nEstimated time remaining: %6")
                .arg(m_filesDownloaded + 1)
                .arg(m_listingFilesInBatch)
                .arg(formatByteSize(receivedTotal, false), formatByteSize(sizeTotal, true),
                     formatByteSize(qint64(m_averageRate + 0.5), true), formatDuration(int(remaining)));
    }
    setStateText(text);
    if (sizesKnown)
        emit progressValueChange(percentOf(receivedTotal, sizeTotal));
    m_bytesThisRun += delta;
    const qint64 elapsed = m_downloadTimer.elapsed();
    // Updated after the text, so the text shows the rate as of the previous report.
    m_averageRate = elapsed > 0 ? m_bytesThisRun * 1000.0 / elapsed : 65536.0;
}

void DownloadData::runProgress(qint64 delta)
{
    m_bytesThisRun += delta;
    const qint64 elapsed = m_downloadTimer.elapsed();
    m_averageRate = elapsed > 0 ? m_bytesThisRun * 1000.0 / elapsed : 65536.0;
    // The one-minute rate is used only after a full minute. Before that its older value dates from
    // before this run, whose byte count started again at 0, so the average since the start is
    // shown.
    qint64 rate = elapsed >= 60000 ? m_rate60 : qint64(m_averageRate);
    if (rate <= 0)
        rate = 65536;
    // The rate was raised above 0 just before, so the division holds. With 6000000 bytes left at
    // 2000000 a second this gives 3, and the shortest time shown is 1 second.
    const qint64 remaining = qMax<qint64>(1, qMax<qint64>(0, m_bytesSelected - m_bytesDownloaded) / rate);
    const QString text =
        QStringLiteral("Downloading files... (%1/%2 files, %3/%4, %5/sec)\nEstimated time remaining: %6")
            .arg(m_filesDownloaded + 1)
            .arg(m_filesSelected)
            .arg(formatByteSize(m_bytesDownloaded, true), formatByteSize(m_bytesSelected, true),
                 formatByteSize(rate, true), formatDuration(int(remaining)));
    setStateText(text);
    emit progressValueChange(percentOf(m_bytesDownloaded, m_bytesSelected));
}

// Recounts everything the user sees about the selection: files per kind, the download button and
// the status text. It counts the same choice as isChosen, but in steps, because the texts also
// need the files that are missing or available without being chosen.
void DownloadData::updateSelection()
{
    m_filesSelected = 0;
    m_bytesSelected = 0;
    const int mask = m_connection->downloadSettingsMask();
    QHash<int, DownloadTypeStatus *> byType;
    for (DownloadTypeStatus *status : m_typeStatus) {
        status->filesAvailable = status->filesChosen = 0;
        status->bytesAvailable = status->bytesChosen = 0;
        byType.insert(status->type, status);
    }
    // What the whole job still lacks: the records not fetched yet, whatever the selection.
    int filesMissing = 0;
    int filesMissingOfKindsNotChosen = 0;
    qint64 bytesMissing = 0;
    for (const RemoteFileRecord *record : m_fileRecords) {
        if (record->done)
            continue;
        ++filesMissing;
        bytesMissing += bytesToMove(record);
        if ((record->type & mask) == 0)
            ++filesMissingOfKindsNotChosen;
        // Comes after the missing totals, which cover the whole job, and before the available
        // ones, which cover just the selected days. Files without a date pass.
        if (record->date.isValid() &&
            (record->date < m_selectedFirstDate || record->date > m_selectedLastDate))
            continue;
        DownloadTypeStatus *status = byType.value(record->type);
        if (!status)
            continue;
        ++status->filesAvailable;
        status->bytesAvailable += bytesToMove(record);
        if (status->type & mask) {
            ++status->filesChosen;
            status->bytesChosen += bytesToMove(record);
            ++m_filesSelected;
            m_bytesSelected += bytesToMove(record);
        }
    }
    QStringList lines;
    for (const DownloadTypeStatus *status : m_typeStatus) {
        if (status->filesAvailable <= 0)
            continue;
        lines << QStringLiteral("%1 data (%2/%3 files, %4/%5)")
                     .arg(DownloadManager::downloadTypeName(status->type), localeNumber(status->filesChosen),
                          localeNumber(status->filesAvailable), formatByteSize(status->bytesChosen, false),
                          formatByteSize(status->bytesAvailable, true));
    }
    emit downloadOptionsTextChanged(lines.join(QLatin1Char('\n')));

    QString button;
    if (m_filesSelected > 0) {
        // The bounds keep the estimate from dividing by 0 and from promising more than 163840
        // bytes a second: 1638400 bytes show as at least 10 seconds.
        const qint64 rate = qBound<qint64>(qint64(1), qint64(m_averageRate), qint64(163840));
        button = QStringLiteral("%1 file%2, %3\n%4 @ %5/sec\nDOWNLOAD")
                     .arg(m_filesSelected)
                     .arg(plural(m_filesSelected), formatByteSize(m_bytesSelected, true),
                          formatDuration(int(m_bytesSelected / rate)), formatByteSize(rate, true));
    } else {
        button = QStringLiteral("\nCheck for new data\n");
    }
    emit downloadButtonChanged(button, QLatin1String(GreenButtonStyle), true);

    QString text;
    if (filesMissing > 0) {
        // Files of kinds the download options leave out stay missing however often it runs.
        QString notChosen;
        if (filesMissingOfKindsNotChosen == filesMissing)
            notChosen =
                QStringLiteral(", of kinds not chosen in the download options (downloadSettingsMask)");
        else if (filesMissingOfKindsNotChosen > 0)
            notChosen = QStringLiteral(
                            ", %1 of them of kinds not chosen in the download options (downloadSettingsMask)")
                            .arg(localeNumber(filesMissingOfKindsNotChosen));
        const QString missing = QStringLiteral("%1 file%2 (%3)%4")
                                    .arg(localeNumber(filesMissing), plural(filesMissing),
                                         formatByteSize(bytesMissing, true), notChosen);
        text = QStringLiteral("Selected %1 file%2 (%3)\nStill to download for the whole job: %4; "
                              "already have %5 file%6 (%7)")
                   .arg(localeNumber(m_filesSelected), plural(m_filesSelected),
                        formatByteSize(m_bytesSelected, true), missing, localeNumber(m_filesHeld),
                        plural(m_filesHeld), formatByteSize(m_bytesHeld, true));
    } else
        text = QStringLiteral("Already have the whole job: %1 file%2 (%3)")
                   .arg(localeNumber(m_filesHeld), plural(m_filesHeld), formatByteSize(m_bytesHeld, true));
    // Logged line by line, after which the text is passed on with its logged mark set.
    for (const QString &line : text.split(QLatin1Char('\n')))
        DeskLog::line(line);
    setStateText(text, true);
    emit redrawCalendar();
}
