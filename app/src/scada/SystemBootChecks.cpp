// Checks an operator must hear of: a reboot since the last start, a clock that started
// from the epoch, a system time that is not set, and a missing or full memory card.
#include "System.h"

#include "CPUUsageTracker.h"
#include "StagedFile.h"

#include "UnitPaths.h"

#include <QDateTime>
#include <QFile>

#include <unistd.h>

namespace
{

constexpr quint32 PlausibleTimeLimit = 1262303999; // 2009-12-31 23:59:59 UTC
// Seconds since the epoch: a start within the first five minutes of 1970 counts as a clock that
// was reset.
constexpr quint32 ClockResetLimit = 300;
constexpr qint32 LowSpaceLimit = 32767; // KiB
constexpr qint32 CheckNotificationTimeout = 30;

QString lastBootPath()
{
    return UnitPaths::machinePath(QStringLiteral("/root/data/lastboot.txt"));
}

} // namespace

// Compares the boot time with the one stored at an earlier start. A difference is logged as a
// reboot; the file is rewritten when it differs or is missing, so later starts with the same boot
// time stay silent.
void System::checkIfRebooted()
{
    const qint64 bootTime = m_cpuUsageTracker ? m_cpuUsageTracker->bootTime64() : 0;
    // Starts equal to bootTime, so a missing file is created without a reboot being reported.
    qint64 stored = bootTime;
    bool missing = false;
    QFile file(lastBootPath());
    if (file.open(QIODevice::ReadOnly)) {
        bool ok = false;
        stored = QString::fromLatin1(file.read(64)).trimmed().toLongLong(&ok, 10);
        // Unreadable text counts as boot time 0, which differs from a real one and so reports a
        // reboot and replaces the file.
        if (!ok)
            stored = 0;
        file.close();
    } else {
        logSystemMessage(QStringLiteral("Missing last boot file."));
        missing = true;
    }
    if (!missing && stored == bootTime)
        return;
    if (stored != bootTime) {
        const QString when = QDateTime::fromSecsSinceEpoch(bootTime, Qt::UTC)
                                 .toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"))
                                 .trimmed();
        logSystemMessage(QStringLiteral("*** SYSTEM REBOOT DETECTED AT %1 GMT ***").arg(when));
    }
    if (!StagedFile::writeAll(lastBootPath(), QByteArray::number(bootTime), StagedFile::readableByAll()))
        logSystemMessage(QStringLiteral("Failed to update last boot time file!"));
}

void System::validateSystemClock()
{
    if (m_startTime <= ClockResetLimit)
        logSystemMessage(QStringLiteral("*** SYSTEM CLOCK RESET DETECTED ***"));
}

void System::checkSystemClock()
{
    // The notification is updated on each check while the time is implausible and withdrawn once
    // it is not; an id below 0 means there is none to withdraw.
    if (quint32(currentTime()) <= PlausibleTimeLimit) {
        updateNotification(
            qint32(::getpid()), m_clockNotificationID, quint32(currentTime()),
            QStringLiteral("Invalid System Time"),
            QStringLiteral("The system time is not set correctly. Please synchronize time from the "
                           "System menu."),
            0, 0, 0, CheckNotificationTimeout, true);
    } else if (m_clockNotificationID >= 0) {
        deleteNotification(qint32(::getpid()), m_clockNotificationID);
        m_clockNotificationID = -1;
    }
}

// One storage notification covers four cases, and just the first that applies is shown: a missing
// card hides low internal space, and both being low has to be tested before either alone.
void System::checkCardInserted()
{
    QString title;
    QString text;
    const qint32 internalFree = m_status.internalFree;
    const qint32 cardFree = m_status.cardFree;
    if (m_status.cardSize <= 0) {
        title = QStringLiteral("Memory Card Missing");
        text = QStringLiteral(
            "The memory card is not present! Please turn off the unit and replace the memory card.");
    } else if (internalFree <= LowSpaceLimit && cardFree <= LowSpaceLimit) {
        // The text shows whole megabytes, rounded down: 20000 KiB appears as 19. The warning ends
        // at 32768 KiB, that is 32 MB.
        title = QStringLiteral("Critically Low Storage");
        text = QStringLiteral(
                   "CRITICAL: Internal storage at %1 MB free, memory card at %2 MB free!  Free some space.")
                   .arg(internalFree / 1024)
                   .arg(cardFree / 1024);
    } else if (internalFree <= LowSpaceLimit) {
        title = QStringLiteral("Interal Storage Low Space");
        text = QStringLiteral("The internal storage only has %1 MB free.  Please free some space.")
                   .arg(internalFree / 1024);
    } else if (cardFree <= LowSpaceLimit) {
        title = QStringLiteral("Memory Card Low Space");
        text = QStringLiteral("The memory card only has %1 MB free.  Please free some space.")
                   .arg(cardFree / 1024);
    }
    // An empty title stands for no problem found, so a new case has to set one or its notification
    // is never raised.
    if (!title.isEmpty()) {
        updateNotification(qint32(::getpid()), m_storageNotificationID, quint32(currentTime()), title, text,
                           0, 0, 0, CheckNotificationTimeout, true);
    } else if (m_storageNotificationID >= 0) {
        deleteNotification(qint32(::getpid()), m_storageNotificationID);
        m_storageNotificationID = -1;
    }
}
