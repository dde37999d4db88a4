// Free-space upkeep: the oldest day folder not in use goes when a storage runs short, and
// the card's diagnostic captures are thinned by age.
#include "StorageManager.h"

#include "Clock.h"
#include "LogSink.h"
#include "SystemActions.h"
#include "UnitPaths.h"

#include <QDate>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cstdlib>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// Last report that the card is not mounted (seconds since 1970); 0 at program start.
quint32 g_lastCardNotMountedMessage = 0;

namespace
{

// Added to the threshold of each check. With threshold 0 the limit is 65536: free space of 65535
// counts as low, 65536 does not.
constexpr quint32 SpaceMarginKiB = 65536;
// Twelve hours.
constexpr quint32 NotMountedReportSeconds = 43200;
constexpr int DefaultCapturesKept = 1000;
// In seconds, about eleven and a half days. Captures further apart than this are not treated as
// close neighbours when thinning.
constexpr qint64 ThinningGapLimit = 1000000;
constexpr int PidfdIdType = 3; // P_PIDFD of waitid

// For a folder older than age days, at most kept captures stay for each name prefix.
struct ScheduleRow {
    int age;
    int kept;
};
// Ages must rise from row to row, since capturesKeptForAge lets the last matching row win. The row
// with -1 ends the table.
const ScheduleRow ThinningSchedule[] = {{15, 5}, {30, 2}, {90, 1}, {-1, -1}};

const char *storageName(bool card)
{
    return card ? "CARD" : "INTERNAL";
}

// The length is tested as well, so the text has to fill exactly the ten characters that the
// callers cut from a folder name.
bool isDateText(const QString &text)
{
    return text.size() == 10 && QDate::fromString(text, QStringLiteral("yyyy-MM-dd")).isValid();
}

// Directories of a unit folder by name, hidden ones and links excepted.
QStringList directoriesOf(const QString &unitFolder)
{
    return QDir(UnitPaths::machinePath(unitFolder))
        .entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name);
}

// Negative when the process has already gone; the caller then has nothing to poll.
int openPidfd(pid_t pid)
{
    return int(::syscall(SYS_pidfd_open, pid, 0));
}

} // namespace

// Creates the folder as a side effect. The result ends in a slash and is still a unit path, so
// whoever opens a file with it has to apply machinePath.
QString StorageManager::filePrefixForSystem(const QDate &date) const
{
    const QString folder =
        QStringLiteral("%1/%2/system/%3/")
            .arg(m_internalStorageLocation, m_jobName(), date.toString(QStringLiteral("yyyy-MM-dd")));
    QDir().mkpath(UnitPaths::machinePath(folder));
    return folder;
}

void StorageManager::systemMessage(const QString &text) const
{
    if (m_services.systemMessage)
        m_services.systemMessage(text);
    else
        log(text);
}

// Both output values are set in every case; free stays 0 when no figure is available. A missing
// card or an unset internal service returns false, so that an unknown figure does not lead to a
// deletion.
bool StorageManager::freeSpaceBelowThreshold(bool card, int threshold, quint32 &free, quint32 &limit)
{
    free = 0;
    limit = quint32(threshold) + SpaceMarginKiB;
    if (card) {
        const qint32 cardFree = m_services.cardFree ? m_services.cardFree() : -1;
        if (cardFree < 0) {
            const quint32 now = quint32(m_clock.now().toSecsSinceEpoch());
            // Unsigned arithmetic: with the start value 0 the first report goes out at once, and a
            // clock set back behind the last report gives a huge difference, which also reports at
            // once.
            if (now - g_lastCardNotMountedMessage > NotMountedReportSeconds) {
                g_lastCardNotMountedMessage = now;
                systemMessage(QStringLiteral("freeSpaceBelowThreshold(%1, %2) : CARD NOT MOUNTED")
                                  .arg(QLatin1String("CARD"))
                                  .arg(threshold));
            }
            return false;
        }
        free = quint32(cardFree);
    } else {
        if (!m_services.internalFree)
            return false;
        free = quint32(m_services.internalFree());
    }
    return free < limit;
}

// Only looks: a result of 0 from poll means that rm is still running. Reaping the process and
// closing the descriptor is left to deleteOldFilesIfRequired. Index 0 is internal storage, index 1
// the card.
bool StorageManager::removalInProgress(bool card) const
{
    const Removal &removal = m_removal[card ? 1 : 0];
    if (removal.pidfd < 0)
        return false;
    struct pollfd p = {removal.pidfd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 0;
}

// Removes at most one folder per call and is meant to be called repeatedly. After a removal it
// waits for rm to end and then for a newer disk reading, because the old figure would still look
// low and cost another day that need not go.
void StorageManager::deleteOldFilesIfRequired(bool card, int threshold)
{
    Removal &removal = m_removal[card ? 1 : 0];
    const quint64 readings = m_services.diskReadings ? m_services.diskReadings() : 0;
    if (m_services.diskReadings && readings == 0)
        return; // no free space measured yet: an unset figure is not a full disk
    if (card && !m_inWorker && moveInProgress())
        return; // the move worker checks the card's space itself when its copies are done
    if (removal.pidfd >= 0) {
        if (removalInProgress(card))
            return;
        // The child is reaped through the descriptor, so this must come before the close. WNOHANG
        // keeps the call from blocking.
        siginfo_t info;
        ::waitid(static_cast<idtype_t>(PidfdIdType), id_t(removal.pidfd), &info,
                 WEXITED | WNOHANG); // unless reaped
        ::close(removal.pidfd);
        removal.pidfd = -1;
        removal.pid = -1;
        removal.waitingForReadings = true;
        // If rm is found ended at reading 41, calls return early until the count reaches 42.
        removal.endedAtReading = readings;
    }
    if (removal.waitingForReadings) {
        if (readings <= removal.endedAtReading)
            return; // the space it freed is not measured yet
        removal.waitingForReadings = false;
    }
    quint32 free = 0;
    quint32 limit = 0;
    if (!freeSpaceBelowThreshold(card, threshold, free, limit))
        return;
    systemMessage(QStringLiteral("deleteOldFilesIfRequired(%1, %2) free space is %3, threshold is %4")
                      .arg(QLatin1String(storageName(card)))
                      .arg(threshold)
                      .arg(free)
                      .arg(limit));
    systemMessage(QStringLiteral("deleteOldFilesIfRequired(%1, %2) DISK LOW, REMOVING OLDEST DAY")
                      .arg(QLatin1String(storageName(card)))
                      .arg(threshold));
    removeDataFromOldestDay(card);
}

// Compares the last ten characters, the date. Year, month and day stand in that order with leading
// zeros, so text order is date order, whatever folder the paths are in.
bool StorageManager::OldestDirsSORT(const QString &first, const QString &second)
{
    return first.right(10) < second.right(10);
}

// Collects the keyword's folders whose names end in a valid date that is not in use. Text before
// the date is allowed. The paths are unit paths, mapped to the machine only when one is deleted.
void StorageManager::removeDataFromOldestDayHelper(const QString &root, QStringList &candidates,
                                                   const QString &keyword) const
{
    const QString job = m_jobName();
    const QString folder = QStringLiteral("%1/%2/%3/").arg(root, job, keyword);
    for (const QString &entry : directoriesOf(folder)) {
        if (entry.size() < 10 || entry == QLatin1String("thumbnails") || entry.startsWith(QLatin1Char('.')))
            continue;
        const QString date = entry.right(10);
        if (!isDateText(date) || (m_services.dateInUse && m_services.dateInUse(date)))
            continue;
        candidates.append(QStringLiteral("%1/%2/%3/%4").arg(root, job, keyword, entry));
    }
}

// Deletes the first candidate only, which is one keyword's folder for the oldest date. Folders of
// the same date under other keywords go in later calls, if space is still short.
void StorageManager::removeDataFromOldestDay(bool card)
{
    const QString which = QLatin1String(storageName(card));
    systemMessage(QStringLiteral("removeDataFromOldestDay(%1)").arg(which));
    const QString root = card ? m_cardStorageLocation : m_internalStorageLocation;
    QStringList candidates;
    // Diagnostics are collected first; the stable sort keeps that order for equal dates, so on the
    // card a day's captures go before its data.
    if (card)
        removeDataFromOldestDayHelper(root, candidates, QStringLiteral("diagnostics"));
    for (const QString &keyword : keywordList())
        removeDataFromOldestDayHelper(root, candidates, keyword);
    std::stable_sort(candidates.begin(), candidates.end(), &StorageManager::OldestDirsSORT);
    if (candidates.isEmpty()) {
        systemMessage(
            QStringLiteral("removeDataFromOldestDay(%1) : NO INACTIVE FOLDERS FOUND TO DELETE").arg(which));
        return;
    }
    for (const QString &candidate : candidates)
        systemMessage(QStringLiteral("removeDataFromOldestDay(%1) : oldest dirs: %2").arg(which, candidate));
    const QString oldest = candidates.first();
    systemMessage(
        QStringLiteral("removeDataFromOldestDay(%1) : REMOVING OLD DATA FOLDER %2").arg(which, oldest));
    const QStringList arguments = {QStringLiteral("-rf"), UnitPaths::machinePath(oldest)};
    bool started = false;
    // The worker has to wait, because its removal state would vanish with the process and nobody
    // would follow the rm.
    if (m_inWorker) {
        const SystemActions::Result result = SystemActions::run(QStringLiteral("rm"), arguments);
        started = result.outcome != SystemActions::Outcome::NotFound &&
                  result.outcome != SystemActions::Outcome::StartFailed;
    } else {
        // The turn does not wait for a large day to go.
        SystemActions::LaunchOptions options;
        options.discardOutput = true;
        const SystemActions::Launched launched =
            SystemActions::launch(QStringLiteral("rm"), arguments, options);
        started = launched.started();
        if (started) {
            Removal &removal = m_removal[card ? 1 : 0];
            removal.pid = launched.pid;
            removal.pidfd = openPidfd(launched.pid);
            // With no descriptor there is no end to wait for, so the wait for a newer reading
            // starts now, counted from the reading stored below. When there is a descriptor, that
            // number is replaced once rm has ended.
            if (removal.pidfd < 0) // gone and reaped already
                removal.waitingForReadings = true;
            removal.endedAtReading = m_services.diskReadings ? m_services.diskReadings() : 0;
        }
    }
    if (!started)
        systemMessage(QStringLiteral("removeDataFromOldestDay(%1) : *** FAILED TO REMOVE FOLDER %2")
                          .arg(which, oldest));
}

// The age must be exceeded, not just reached: 15 days still gives 1000, 16 gives 5, 31 gives 2 and
// 91 gives 1. Today, and dates in the future, give 1000.
int StorageManager::capturesKeptForAge(int daysAgo)
{
    const ScheduleRow *applying = nullptr;
    for (const ScheduleRow &row : ThinningSchedule) {
        if (row.age <= 0)
            break;
        if (row.age < daysAgo)
            applying = &row;
    }
    return applying && applying->kept > 0 ? applying->kept : DefaultCapturesKept;
}

// Works on the current job's day folders on the card and skips dates in use. In each folder, text
// files and any entry named "diagnostics" go whatever their age; then captures are thinned prefix
// by prefix to the number allowed for the folder's age.
void StorageManager::thinDiagnostics()
{
    systemMessage(QStringLiteral("thinDiagnostics()"));
    const QString job = m_jobName();
    const QString base = QStringLiteral("%1/%2/diagnostics/").arg(m_cardStorageLocation, job);
    const QDate today = m_clock.now().date();
    const auto debugLine = [this](const QString &text) {
        if (m_log)
            m_log->log(QStringLiteral("storageManager"), text);
    };
    for (const QString &entry : directoriesOf(base)) {
        if (entry.size() < 10)
            continue;
        const QString dateText = entry.right(10);
        if (m_services.dateInUse && m_services.dateInUse(dateText))
            continue;
        const QDate date = QDate::fromString(dateText, QStringLiteral("yyyy-MM-dd"));
        // A name that does not end in a date counts as age 0, so its captures get the highest
        // allowance.
        const int daysAgo = date.isValid() ? int(date.daysTo(today)) : 0;
        const int kept = capturesKeptForAge(daysAgo);
        debugLine(QStringLiteral("thinDiagnostics() date %1 daysAgo %2 savePerDate %3")
                      .arg(dateText)
                      .arg(daysAgo)
                      .arg(kept));

        const QString day = UnitPaths::machinePath(base + entry);
        // Waits for rm but does not look at the result.
        const auto remove = [&](const QStringList &arguments) {
            debugLine(
                QStringLiteral("thinDiagnostics(JOB %1) : rm %2").arg(job, arguments.join(QLatin1Char(' '))));
            SystemActions::run(QStringLiteral("rm"), arguments);
        };
        QStringList prefixes;
        const QStringList names = QDir(day).entryList(
            QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name);
        for (const QString &name : names) {
            const QString path = day + QLatin1Char('/') + name;
            if (name == QLatin1String("diagnostics") ||
                name.endsWith(QLatin1String(".txt"), Qt::CaseInsensitive)) {
                remove({QStringLiteral("-rf"), path});
                continue;
            }
            // Only names with exactly one hyphen introduce a prefix: "gauge-17.png" gives "gauge".
            const QStringList parts = name.split(QLatin1Char('-'));
            if (parts.size() == 2 && !prefixes.contains(parts[0]))
                prefixes.append(parts[0]);
        }
        for (const QString &prefix : prefixes) {
            // Newest first, so neighbours in the list are neighbours in time, as the gap search
            // below needs.
            QFileInfoList files = QDir(day).entryInfoList({prefix + QStringLiteral("-*")},
                                                          QDir::Files | QDir::NoSymLinks, QDir::Time);
            // Each pass drops the newer file of the closest pair, which keeps the rest spread over
            // time. With times 1000, 500, 490 and 100 the gaps are 500, 10 and 390, so the file at
            // 500 goes; the gaps are then worked out afresh. Between equal gaps the newer pair is
            // chosen.
            while (files.size() > kept) {
                int chosen = 0;
                qint64 smallest = ThinningGapLimit;
                for (int i = 0; i + 1 < files.size(); ++i) {
                    const qint64 gap = qAbs(files[i].lastModified().toSecsSinceEpoch() -
                                            files[i + 1].lastModified().toSecsSinceEpoch());
                    if (gap < smallest) {
                        smallest = gap;
                        chosen = i;
                    }
                }
                remove({files[chosen].absoluteFilePath()});
                // Taken off the list whether or not rm succeeded, so the loop always comes to an
                // end.
                files.removeAt(chosen);
            }
        }
    }
}
