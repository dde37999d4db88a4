// Moving finished day folders to the memory card in a forked worker: copy, compare, and
// only then delete the internal day; backups, diagnostics, the card listing and the
// storage process's messages.
#include "StorageManager.h"

#include "Clock.h"
#include "FileHashManager.h"
#include "ForkedWorker.h"
#include "LogSink.h"
#include "Message.h"
#include "SystemActions.h"
#include "UnitPaths.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <cerrno>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{

constexpr int MessageStorageNewDay = 220;
const QString kCardListingTitle = QStringLiteral("Creating file listings for card storage");
const QString kCardListingText =
    QStringLiteral("Creating file listings for card storage : data availability may be out of date");

// An empty result means the file could not be read, which compareFiles uses to tell a failed read
// from a digest. Hashing starts at the file's current position, so the caller passes a file it has
// just opened.
QByteArray md5Of(QFile &file)
{
    QCryptographicHash hash(QCryptographicHash::Md5);
    return hash.addData(&file) ? hash.result() : QByteArray();
}

// Sends the listing's progress as "Notification.update" through the program's publisher.
class PublishingReporter : public FileListingReporter
{
public:
    // Keeps its own copy of the callable, so the reporter does not depend on how long the caller's
    // object lives. An empty callable is allowed: update() then does nothing.
    explicit PublishingReporter(const std::function<void(const QString &, const Message &)> &publish)
        : m_publish(publish)
    {
    }
    // Nine values go out in a fixed order: pid, id, time, both texts, start, end, current,
    // timeout. The "Notification.add" message of runMoveWorker uses the same layout, so a change
    // here must be made there as well. A message that cannot be constructed is dropped and the
    // listing goes on.
    void update(const FileListingProgress &p) override
    {
        Message message;
        // Named variables, because construct() receives raw pointers into these byte arrays; they
        // have to live until it returns.
        const QByteArray text = p.text.toLatin1();
        const QByteArray longText = p.longText.toLatin1();
        if (m_publish && message.construct(0, "iiiSSiiii", p.pid, p.id, qint32(p.time), text.constData(),
                                           longText.constData(), p.start, p.end, p.current, p.timeout))
            m_publish(QStringLiteral("Notification.update"), message);
    }

private:
    std::function<void(const QString &, const Message &)> m_publish;
};

} // namespace

// Spaces out the worker's steps when a pause is configured; zero or a negative value means no
// wait.
void StorageManager::pause() const
{
    if (m_workerPauseMs > 0)
        QThread::msleep(ulong(m_workerPauseMs));
}

// True says only that the program was started. Its exit status is not looked at, so a cp that
// stopped half way also returns true. That is why moveFilesHelper and moveDiagnostics compare the
// copy before they delete anything. With an empty logPrefix the command is not reported.
bool StorageManager::runCommand(const QString &program, const QStringList &arguments,
                                const QString &logPrefix)
{
    if (!logPrefix.isEmpty())
        systemMessage(QStringLiteral("%1 : %2 %3").arg(logPrefix, program, arguments.join(QLatin1Char(' '))));
    SystemActions::RunOptions options;
    options.output = SystemActions::Stream::Discard;
    options.errors = SystemActions::Stream::Discard;
    const SystemActions::Result result = SystemActions::run(program, arguments, options);
    return result.outcome != SystemActions::Outcome::NotFound &&
           result.outcome != SystemActions::Outcome::StartFailed;
}

bool StorageManager::moveOldDateFiles(const QString &currentDate)
{
    return moveFiles(m_jobName(), currentDate);
}

// Returns true when a worker was started or the request was queued, not when the files have
// arrived. False means no card, a refused job name or a failed fork. An empty currentDate moves
// every day; otherwise that day and today stay on internal storage.
bool StorageManager::moveFiles(const QString &job, const QString &currentDate)
{
    // A negative figure stands for a missing card, and an unset service is treated the same way.
    const qint32 cardFree = m_services.cardFree ? m_services.cardFree() : -1;
    if (cardFree < 0) {
        systemMessage(QStringLiteral("moveFiles(%1,%2) NO CARD FOUND!").arg(job, currentDate));
        return false;
    }
    // The name becomes part of the paths that the worker later hands to rm -rf, so it is checked
    // before any path is built from it.
    if (!FileHashManager::isValidJobName(job)) {
        systemMessage(QStringLiteral("moveFiles(%1,%2) refused job name").arg(job, currentDate));
        return false;
    }
    // Two workers on one folder would copy what the other is deleting; so would a copy into a
    // card whose oldest day is being removed.
    const bool moving = moveInProgress();
    if (moving || removalInProgress(true)) {
        // Job and date together identify a request: asking again for the same pair while it waits
        // adds nothing, but the same job with another date is queued separately. startWaitingMove
        // takes the requests in the order they came.
        const QPair<QString, QString> request(job, currentDate);
        if (!m_waitingMoves.contains(request))
            m_waitingMoves.append(request);
        systemMessage(
            moving ? QStringLiteral("moveFiles(%1,%2) waits for the running move").arg(job, currentDate)
                   : QStringLiteral("moveFiles(%1,%2) waits for the card's clean-up").arg(job, currentDate));
        return true;
    }
    // Taken before the fork, so the notification carries the pid of this process; getpid() inside
    // the worker would give the child's. The worker uses the same pid and id to add, update and
    // delete the notification.
    const int pid = int(::getpid());
    const int id = m_services.nextNotificationId ? m_services.nextNotificationId() : -1;
    // Job, date and ids are captured by value, so the worker has its own. What it changes in this
    // object stays in the child's memory and does not come back to the parent.
    const pid_t child = ForkedWorker::start(m_services.bus, [this, job, currentDate, pid, id]() {
        return runMoveWorker(job, currentDate, pid, id);
    });
    if (child < 0) {
        systemMessage(
            QStringLiteral("moveFiles(%1,%2) fork() failed with error %3, restarting application...")
                .arg(job, currentDate)
                .arg(errno));
        if (m_services.requestQuit)
            m_services.requestQuit();
        return false;
    }
    // The descriptor is the only record of the running move; moveInProgress polls it and closes
    // it.
    m_movePidfd = int(::syscall(SYS_pidfd_open, child, 0)); // -1: already ended and reaped
    return true;
}

// Not a plain query: the first call after the worker has ended closes the descriptor and resets it
// to -1. Later calls then return false at once.
bool StorageManager::moveInProgress()
{
    if (m_movePidfd < 0)
        return false;
    struct pollfd p = {m_movePidfd, POLLIN, 0};
    // A pidfd becomes readable when its process ends, so with a zero timeout a result of 0 means
    // that the worker is still running.
    if (::poll(&p, 1, 0) == 0)
        return true;
    ::close(m_movePidfd);
    m_movePidfd = -1;
    return false;
}

// Starts at most one request per call and does nothing while a move or a card removal runs. The
// request leaves the queue before moveFiles repeats its own checks, so if the card has gone in the
// meantime the request is reported there and not kept.
void StorageManager::startWaitingMove()
{
    if (m_waitingMoves.isEmpty() || moveInProgress() || removalInProgress(true))
        return;
    const QPair<QString, QString> request = m_waitingMoves.takeFirst();
    moveFiles(request.first, request.second);
}

// Runs in the forked child. The order matters: config and message log are backed up first, then
// each keyword's days are moved, then the diagnostics, then the card is thinned and checked for
// space, and the listing is made last so that it describes the final state of the card. Returns -1
// when the card is read-only, otherwise 0.
int StorageManager::runMoveWorker(const QString &job, const QString &currentDate, int notificationPid,
                                  int notificationId)
{
    // Set in the child's copy only. It lets deleteOldFilesIfRequired work on the card during the
    // move, and makes removeDataFromOldestDay wait for its rm.
    m_inWorker = true;
    // Without a cardWritable service the card counts as writable.
    const auto cardWritable = [this]() { return !m_services.cardWritable || m_services.cardWritable(); };
    if (!cardWritable()) {
        systemMessage(QStringLiteral("moveFiles(%1,%2) CARD IS READ ONLY!").arg(job, currentDate));
        return -1;
    }
    pause();

    const QString internalJob = m_internalStorageLocation + QLatin1Char('/') + job;
    const QString cardJob = m_cardStorageLocation + QLatin1Char('/') + job;
    const QString trimmed = UnitPaths::machinePath(cardJob + QStringLiteral("/diagnostics/trimmed"));
    // The marker lets this early thinning, ahead of the copies, run once for the job on this card;
    // the thinning after the copies runs in each move that gets that far. The marker is a plain
    // file beside the day folders, and thinDiagnostics lists directories only, so it is not
    // touched.
    if (!QFile::exists(trimmed)) {
        thinDiagnostics();
        QDir().mkpath(QFileInfo(trimmed).path());
        QFile marker(trimmed);
        if (marker.open(QIODevice::WriteOnly | QIODevice::Truncate))
            marker.write("OK");
    }

    QString tag = QStringLiteral("JOB %1").arg(job);
    if (!currentDate.isEmpty())
        tag += QStringLiteral(", CURRENTDATE %1").arg(currentDate);
    if (currentDate.isEmpty())
        systemMessage(
            QStringLiteral("(forked process)moveFiles job %1 : moving all files to card storage").arg(job));
    else
        systemMessage(
            QStringLiteral("(forked process)moveFiles job %1 : moving all dates except %2 to card storage")
                .arg(job, currentDate));

    const QString backupPrefix = QStringLiteral("moveFiles(JOB %1)").arg(job);
    const QString configCopy = UnitPaths::machinePath(cardJob + QStringLiteral("/config"));
    QDir().mkpath(configCopy);
    // The trailing "/." copies the contents of the config folder, hidden files included, straight
    // into configCopy. Without it, cp would create another folder named after the job inside. A
    // backup that cannot start is reported and the move goes on.
    if (!runCommand(
            QStringLiteral("cp"),
            {QStringLiteral("-a"),
             UnitPaths::machinePath(QStringLiteral("/root/config/%1").arg(job)) + QStringLiteral("/."),
             configCopy},
            backupPrefix))
        systemMessage(
            QStringLiteral("(forked process)moveFiles failed to backup config files for job %1").arg(job));
    QDir().mkpath(UnitPaths::machinePath(cardJob));
    if (!runCommand(QStringLiteral("cp"),
                    {QStringLiteral("-a"), UnitPaths::machinePath(QStringLiteral("/root/data/messages.txt")),
                     UnitPaths::machinePath(cardJob) + QLatin1Char('/')},
                    backupPrefix))
        systemMessage(
            QStringLiteral("(forked process)moveFiles failed to backup system log for job %1").arg(job));
    ::sync();
    // A failure here is logged and does not stop the move.
    if (!SystemActions::dropFileCaches())
        log(QStringLiteral("system() failed"));

    QStringList movedDates;
    // The helper returns false only for a card that has become read-only, so going on to the next
    // keyword would be pointless. Ending here is before the notification is added, so none is left
    // standing.
    for (const QString &keyword : keywordList()) {
        if (!moveFilesHelper(job, currentDate, movedDates, keyword, tag))
            return -1;
    }
    moveDiagnostics(job, tag);

    // The notification belongs to the listing, which is made only when a current date was given;
    // moving a whole job does neither. The last four numbers are start, end, current and timeout,
    // here 0, 0, 0 and 3600.
    if (!currentDate.isEmpty() && m_services.publish) {
        Message add;
        const QByteArray title = kCardListingTitle.toLatin1();
        const QByteArray text = kCardListingText.toLatin1();
        if (add.construct(0, "iiiSSiiii", notificationPid, notificationId,
                          qint32(m_clock.now().toSecsSinceEpoch()), title.constData(), text.constData(), 0, 0,
                          0, 3600))
            m_services.publish(QStringLiteral("Notification.add"), add);
    }

    thinDiagnostics();
    // A threshold of 0 still leaves the fixed margin of SpaceMarginKiB in force. In the worker the
    // removal is finished before the listing below starts.
    deleteOldFilesIfRequired(true, 0);

    if (!currentDate.isEmpty()) {
        systemMessage(
            QStringLiteral("(forked process)moveFiles deleting file listings for /root/data/%1").arg(job));
        FileHashManager::removeUserFileListings(job, internalJob);
        systemMessage(
            QStringLiteral("(forked process)moveFiles generating file listing for /mmc/%1").arg(job));
        PublishingReporter reporter(m_services.publish);
        // The context holds a pointer to the reporter, so both stay in this block until
        // generateFileListing has returned. Without a log, a discarding sink takes its place,
        // because the context needs a reference.
        const FileListingContext context{m_log ? *m_log : LogSink::discard(), const_cast<Clock &>(m_clock),
                                         &reporter};
        FileHashManager::generateFileListing(job, cardJob, notificationPid, notificationId, context);
    }
    systemMessage(QStringLiteral("(forked process)moveFiles process completed"));
    if (!currentDate.isEmpty() && m_services.publish) {
        Message remove;
        if (remove.construct(0, "ii", notificationPid, notificationId))
            m_services.publish(QStringLiteral("Notification.delete"), remove);
    }
    // Sent only after the listing is complete. movedDates holds each date once even when several
    // keywords had a folder for it, so a date is announced by one message, with a pause after
    // each.
    for (const QString &date : movedDates) {
        Message newDay;
        const QByteArray jobText = job.toLatin1();
        const QByteArray dateText = date.toLatin1();
        if (m_services.publish &&
            newDay.construct(MessageStorageNewDay, "SS", jobText.constData(), dateText.constData()))
            m_services.publish(QStringLiteral("StorageManager.to"), newDay);
        pause();
    }
    return 0;
}

// A move asked for before midnight may run after it: the day just opened stays too.
QString StorageManager::todayText() const
{
    return m_clock.now().date().toString(QStringLiteral("yyyy-MM-dd"));
}

// Handles the day folders of one keyword. For each, the order is copy, check that the card is
// still writable, compare, delete; any failure before the delete leaves the internal folder where
// it is. A failed copy or mismatch affects that folder only, while a read-only card ends the loop
// with false.
bool StorageManager::moveFilesHelper(const QString &job, const QString &currentDate, QStringList &movedDates,
                                     const QString &keyword, const QString &tag)
{
    const QString source = QStringLiteral("%1/%2/%3").arg(m_internalStorageLocation, job, keyword);
    const QString target = QStringLiteral("%1/%2/%3").arg(m_cardStorageLocation, job, keyword);
    const QStringList entries =
        QDir(UnitPaths::machinePath(source))
            .entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name);
    const QString prefix = QStringLiteral("moveFiles(%1)").arg(tag);
    for (const QString &entry : entries) {
        // With an empty currentDate neither date test applies, and today's folder moves too. With
        // a date given, both that day and the day by the clock are kept, which matters when the
        // worker passes midnight.
        if (entry.startsWith(QLatin1Char('.')) || entry == QLatin1String("thumbnails") ||
            (!currentDate.isEmpty() && (entry == currentDate || entry == todayText())))
            continue;
        if (!movedDates.contains(entry))
            movedDates.append(entry);
        const QString from = UnitPaths::machinePath(source + QLatin1Char('/') + entry);
        const QString to = UnitPaths::machinePath(target);
        QDir().mkpath(to);
        // The target is the keyword folder, so cp puts the day at to/entry, the path compared
        // below. If the card already has that day, the files are merged into it.
        if (!runCommand(QStringLiteral("cp"), {QStringLiteral("-a"), from, to + QLatin1Char('/')}, prefix)) {
            systemMessage(QStringLiteral("(forked process)moveFiles failed to copy %2 files for date %1")
                              .arg(entry, keyword));
            continue;
        }
        // Asked again after each copy, because the card may turn read-only during the move. The
        // internal folder has not been deleted at this point.
        if (m_services.cardWritable && !m_services.cardWritable()) {
            systemMessage(QStringLiteral("moveFiles(%1) CARD IS READ ONLY!").arg(tag));
            return false;
        }
        if (compareFolders(from, to + QLatin1Char('/') + entry)) {
            if (!runCommand(QStringLiteral("rm"), {QStringLiteral("-rf"), from}, prefix))
                systemMessage(
                    QStringLiteral("(forked process)moveFiles failed to delete %2 files for date %1")
                        .arg(entry, keyword));
        } else {
            systemMessage(QStringLiteral("(forked process)moveFiles %2 folder copy mismatch for date %1!")
                              .arg(entry, keyword));
        }
    }
    return true;
}

// Captures go into the card folder of the day on which the move runs, whatever their own age.
// thinDiagnostics later works out their age from that folder's name.
void StorageManager::moveDiagnostics(const QString &job, const QString &tag)
{
    const QString today = m_clock.now().date().toString(QStringLiteral("yyyy-MM-dd"));
    const QString source =
        UnitPaths::machinePath(QStringLiteral("%1/%2/diagnostics").arg(m_internalStorageLocation, job));
    const QFileInfoList entries = QDir(source).entryInfoList(
        QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name);
    if (entries.isEmpty()) {
        systemMessage(QStringLiteral("(forked process)moveFiles no diagnostics files for job %1, date %2")
                          .arg(job, today));
        return;
    }
    // Captures join the day's folder on the card (earlier ones stay); only compared ones
    // leave internal storage.
    const QString target =
        UnitPaths::machinePath(QStringLiteral("%1/%2/diagnostics/%3").arg(m_cardStorageLocation, job, today));
    QDir().mkpath(target);
    const QString prefix = QStringLiteral("moveFiles(%1)").arg(tag);
    for (const QFileInfo &entry : entries) {
        const QString from = entry.absoluteFilePath();
        const QString to = target + QLatin1Char('/') + entry.fileName();
        if (!runCommand(QStringLiteral("cp"), {QStringLiteral("-a"), from, target + QLatin1Char('/')},
                        prefix)) {
            systemMessage(QStringLiteral("(forked process)moveFiles failed to copy diagnostics files"));
            continue;
        }
        const bool same = entry.isDir() ? compareFolders(from, to) : compareFiles(from, to);
        // The capture stays on internal storage, where the next move will find it again; for
        // files, compareFiles has already reported the reason.
        if (!same)
            continue;
        if (!runCommand(QStringLiteral("rm"), {QStringLiteral("-rf"), from}, prefix))
            systemMessage(QStringLiteral("(forked process)moveFiles failed to clear old diagnostics files"));
    }
}

// Goes one way only: each entry of the source must match in the copy, while extra files in the
// copy are ignored. That lets a day match when the card already held other files for it. An empty
// source folder matches any readable folder.
bool StorageManager::compareFolders(const QString &source, const QString &copy) const
{
    const QDir sourceDir(source);
    const QDir copyDir(copy);
    if (!sourceDir.exists() || !sourceDir.isReadable() || !copyDir.exists() || !copyDir.isReadable())
        return false;
    // Hidden files are compared too: the source goes once the copy matches.
    const QFileInfoList entries = sourceDir.entryInfoList(QDir::Files | QDir::Dirs | QDir::Hidden |
                                                          QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QFileInfo &entry : entries) {
        const QString other = copy + QLatin1Char('/') + entry.fileName();
        const bool same = entry.isDir() ? compareFolders(entry.absoluteFilePath(), other)
                                        : compareFiles(entry.absoluteFilePath(), other);
        if (!same)
            return false;
    }
    return true;
}

// The checks run from cheap to costly: open both, compare sizes, and only then read both files
// completely for their hashes.
bool StorageManager::compareFiles(const QString &source, const QString &copy) const
{
    QFile from(source);
    QFile to(copy);
    if (!from.open(QIODevice::ReadOnly)) {
        systemMessage(QStringLiteral("compareFiles(%1,%2) failed to open source file.").arg(source, copy));
        return false;
    }
    if (QFileInfo(copy).isDir() || !to.open(QIODevice::ReadOnly)) {
        systemMessage(
            QStringLiteral("compareFiles(%1,%2) failed to open destination file.").arg(source, copy));
        return false;
    }
    if (from.size() != to.size()) {
        systemMessage(QStringLiteral("compareFiles(%1,%2) files are different sizes.").arg(source, copy));
        return false;
    }
    const QByteArray a = md5Of(from);
    const QByteArray b = md5Of(to);
    // Two failed reads would give two equal empty results, so an empty hash counts as different.
    // If only b is empty, it differs from a anyway.
    if (a.isEmpty() || a != b) {
        systemMessage(QStringLiteral("compareFiles(%1,%2) file hashes are different.").arg(source, copy));
        return false;
    }
    log(QStringLiteral("Files match: %1 : %2").arg(source, copy));
    return true;
}
