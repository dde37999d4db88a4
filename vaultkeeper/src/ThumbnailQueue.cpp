// The thumbnail day queue and its worker.
#include "ThumbnailQueue.h"

#include "DayName.h"
#include "FileHashManager.h"
#include "LogSink.h"
#include "ThumbnailManager.h"
#include "UnitPaths.h"
#include "Vaultkeeper.h"

#include "DebugText.h"
#include "Message.h"
#include "PubSubInterface.h"

#include <QDateTime>
#include <QFile>
#include <QStringList>

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{

const char *const TodoFile = "/root/data/thumbnailTodo.txt";
const char *const CompleteFile = "/root/data/thumbnailsComplete.txt";

// The builder's lines go to its own debug target.
class ThumbnailSink : public LogSink
{
public:
    void log(const QString &label, const QString &text) override
    {
        DebugText::send(label, "%s", text.toLatin1().constData());
    }
};

} // namespace

ThumbnailQueue::ThumbnailQueue(Vaultkeeper &process) : m_process(process) {}

bool ThumbnailQueue::enqueue(const QString &job, const QString &date, bool fromFile)
{
    if (!FileHashManager::isValidJobName(job) || job.contains(QLatin1Char('\\')) || !DayName::isDay(date)) {
        m_process.log("thumbnail day refused: job \"%s\" day \"%s\"", job.toLatin1().constData(),
                      date.toLatin1().constData());
        return false;
    }
    m_days.push_back(ThumbnailDate{date, job, fromFile});
    return true;
}

void ThumbnailQueue::loadTodoFiles()
{
    bool any = false;
    QFile todo(UnitPaths::machinePath(QString::fromLatin1(TodoFile)));
    if (todo.open(QIODevice::ReadOnly)) {
        while (!todo.atEnd()) {
            const QStringList fields = QString::fromLatin1(todo.readLine()).trimmed().split(QLatin1Char(','));
            if (fields.size() == 2 && enqueue(fields.at(0), fields.at(1), true))
                any = true;
        }
    }
    QFile complete(UnitPaths::machinePath(QString::fromLatin1(CompleteFile)));
    if (complete.open(QIODevice::ReadOnly)) {
        while (!complete.atEnd()) {
            const QString line = QString::fromLatin1(complete.readLine()).trimmed();
            if (line.isEmpty())
                continue;
            // Each line takes out one queued day of that date, whatever its job: with a date
            // queued twice, two lines are needed to clear it.
            for (auto it = m_days.begin(); it != m_days.end(); ++it) {
                if (it->date == line) {
                    m_days.erase(it);
                    break;
                }
            }
        }
    }
    if (any && m_days.empty()) {
        QFile::remove(todo.fileName());
        QFile::remove(complete.fileName());
    }
}

void ThumbnailQueue::notify(const char *token, const QString &date)
{
    Message m;
    const quint32 now = quint32(m_process.clock().now().toSecsSinceEpoch());
    if (m.construct(0, "iiiSSiiii", qint32(getpid()), qint32(m_notificationID), qint32(now),
                    "Updating thumbnails",
                    QStringLiteral("Updating thumbnails for date %1").arg(date).toLatin1(), 0, 0, 0, 3600))
        m_process.sendTokenMessage(QString::fromLatin1(token), m);
}

// A pidfd becomes readable when its process ends, so processEnded() can ask with a poll of timeout
// 0, without blocking.
static int openProcessFD(pid_t pid)
{
    return int(syscall(SYS_pidfd_open, pid, 0));
}

static bool processEnded(int fd)
{
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
}

void ThumbnailQueue::step()
{
    if (m_workerFD >= 0 && processEnded(m_workerFD)) {
        close(m_workerFD);
        m_workerFD = -1;
        m_worker = -1;
        // The child may have ended with its notice still on the way, so its end alone does not
        // finish the day; it starts the grace time.
        if (m_outstanding > 0) {
            m_workerEnded = true;
            m_workerEndedAt = quint32(m_process.clock().ticks());
        }
    }
    // A worker that ended without its notice counts as finished.
    if (m_outstanding > 0 && m_workerEnded &&
        quint32(m_process.clock().ticks()) - m_workerEndedAt > FinishGraceMs) {
        m_process.log("thumbnail worker for %s ended without finishing", m_currentDay.toLatin1().constData());
        finishDay(m_currentDay);
    }
    if (!m_days.empty() && m_outstanding == 0) {
        const ThumbnailDate day = m_days.front();
        m_days.pop_front();
        // One notification covers a run of days: added with the first, updated for each further
        // one, and deleted by the branch below once the queue is empty.
        if (m_notificationID < 1) {
            m_notificationID = m_process.getNextRemoteID();
            notify("Notification.add", day.date);
        } else {
            notify("Notification.update", day.date);
        }
        // Set before startDay(), because a failed fork calls finishDay() at once, which lowers the
        // count and reads m_dayFromFile.
        ++m_outstanding;
        m_dayFromFile = day.fromFile;
        m_currentDay = day.date;
        startDay(day);
    } else if (m_outstanding == 0 && m_notificationID > 0) {
        Message m;
        if (m.construct(0, "ii", qint32(getpid()), qint32(m_notificationID)))
            m_process.sendTokenMessage(QStringLiteral("Notification.delete"), m);
        m_notificationID = 0;
    }
}

void ThumbnailQueue::startDay(const ThumbnailDate &day)
{
    PubSubInterface *bus = m_process.pubSubInterface();
    m_workerEnded = false;
    if (bus)
        bus->enterSafeToFork();
    const pid_t pid = fork();
    if (pid == 0) {
        PubSubInterface::setProcessPriority(15);
        PubSubInterface::setThreadIOPriority(3);
        DebugText::send("ThumbnailManager", "appendDay(%s)", day.date.toLatin1().constData());
        ThumbnailSink sink;
        ThumbnailManager builder(&sink);
        builder.setRootAndArchiveFolder(UnitPaths::machinePath(UnitPaths::dataFolder()),
                                        UnitPaths::machinePath(UnitPaths::memoryCardFolder()));
        builder.setJob(day.job);
        builder.appendDayPasses(day.date);
        Message finished;
        if (bus && finished.construct(221, "SS", day.job.toLatin1(), day.date.toLatin1()))
            bus->sendTokenMessage(QStringLiteral("ConnectionManager.to"), finished);
        const QByteArray text = day.date.toLatin1() + '\0';
        if (bus)
            bus->sendToken(QStringLiteral("ThumbnailManager.dayFinished"), text.constData(),
                           int(text.size()));
        // _exit skips the exit handlers and static destructors the child inherited from the
        // parent.
        _exit(0);
    }
    // Reached by the parent only, also after a failed fork, so each enter is matched by a leave.
    if (bus)
        bus->leaveSafeToFork();
    if (pid < 0) {
        m_process.log("thumbnail worker for %s could not start", day.date.toLatin1().constData());
        finishDay(day.date);
        return;
    }
    m_worker = pid;
    m_workerFD = openProcessFD(pid);
    if (m_workerFD < 0) {
        // Without a handle on the worker its end is only learnt from its notice.
        m_process.log("thumbnail worker %d cannot be watched", int(pid));
    }
}

void ThumbnailQueue::dayFinished(const QByteArray &payload)
{
    // At most 32 bytes are taken and the last is dropped: a day of 10 characters arrives as 11
    // bytes and gives 10. Anything behind an earlier zero byte is cut as well.
    QByteArray text = payload.left(32);
    if (!text.isEmpty())
        text.chop(1); // the sender's zero byte (or the 32nd byte)
    const int zero = text.indexOf('\0');
    if (zero >= 0)
        text.truncate(zero);
    finishDay(QString::fromLatin1(text));
}

void ThumbnailQueue::finishDay(const QString &day)
{
    // Held at 0 for a notice that comes when nothing is outstanding any more, such as one after
    // the grace time.
    m_outstanding = qMax(0, m_outstanding - 1);
    m_workerEnded = false;
    m_process.log("ThumbnailManager dayFinished %s (outstanding %d)", day.toLatin1().constData(),
                  m_outstanding);
    // A day whose child failed is noted too, so it is not tried again from the file. The flag is
    // cleared so that a second notice adds no second line.
    if (m_dayFromFile) {
        m_dayFromFile = false;
        QFile complete(UnitPaths::machinePath(QString::fromLatin1(CompleteFile)));
        if (complete.open(QIODevice::WriteOnly | QIODevice::Append))
            complete.write(day.toLatin1() + '\n');
    }
}
