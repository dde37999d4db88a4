// The two battery-backed clocks: the main clock ("/dev/rtc0", "/proc/driver/rtc") and the
// access panel's auxiliary clock. Both hold UTC. Health notifications, the daily
// adjustment, and the system time recovered from a clock after a power loss.
#include "System.h"

#include "AccessPanelProtocol.h"

#include "Clock.h"
#include "SystemActions.h"
#include "UnitPaths.h"
#include "carddev.h"

#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <linux/rtc.h>
#include <unistd.h>

namespace
{

constexpr qint64 ValidTimeLimit = 978307199; // 2000-12-31 23:59:59 UTC
constexpr qint64 PanelClockEnd = 4102444800; // 2100-01-01 00:00:00 UTC: the panel holds 2000..2099

// A time the auxiliary clock may be given or give: set (after 2000) and one it can hold.
bool isValidPanelTime(const QDateTime &time)
{
    if (!time.isValid())
        return false;
    const qint64 seconds = time.toSecsSinceEpoch();
    return seconds > ValidTimeLimit && seconds < PanelClockEnd;
}

// Both hex digits must be 0 to 9: 89 is 0x59 and passes, 90 is 0x5A and fails.
bool isBCD(int value)
{
    return (value & 0x0F) <= 9 && (value >> 4) <= 9;
}
// More than this many seconds must have passed, so the next run comes after 86400 seconds, a full
// day.
constexpr quint32 DailyPeriod = 86399;
// Bounds the loop in adjustRTCToSystemTime that reads, corrects and reads again, in case the two
// clocks never come to agree.
constexpr int AdjustAttempts = 50;
constexpr quint32 RecoveryRetrySeconds = 60;
constexpr qint32 ClockNotificationTimeout = 30;

QString timeText(const QDateTime &time)
{
    return time.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

QByteArray asctimeText(time_t seconds)
{
    struct tm broken;
    char text[32] = {};
    ::gmtime_r(&seconds, &broken);
    ::asctime_r(&broken, text);
    return QByteArray(text).trimmed();
}

// Texts for one clock: title and text pairs for notifications, and the Line members for the log.
// MainClock and AuxClock fill it by position, so reordering the members would silently swap texts.
struct ClockNotice {
    const char *failureTitle, *failureText;
    const char *badTitle, *badText;
    const char *lowTitle, *lowText;
    const char *failureLine, *badLine, *lowLine, *powerLine, *deleteLine;
};

const ClockNotice MainClock = {
    "Main RTC Failure!",
    "The CPU's main clock chip has failed and needs to be repaired!",
    "Main RTC Battery Bad!",
    "The CPU's main clock battery is critically low or dead and needs to be replaced!",
    "Main RTC Battery Low",
    "The CPU's main clock battery is low and should be replaced.",
    "checkMainRTCBattery() RTC oscillator failure!",
    "checkMainRTCBattery() RTC CRITICALLY low battery bit set!",
    "checkMainRTCBattery() RTC low battery bit set.",
    "checkMainRTCBattery() RTC power fail bit set!",
    "checkMainRTCBattery() delete notification"};

const ClockNotice AuxClock = {
    "Access Panel RTC Failure!",
    "The access panel's clock chip has failed and needs to be repaired!",
    "Access Panel RTC Battery Bad!",
    "The access panel's clock battery is critically low or dead and needs to be replaced!",
    "Access Panel RTC Battery Low",
    "The access panel's clock battery is low and should be replaced.",
    "checkAuxRTC() RTC oscillator failure!",
    "checkAuxRTC() RTC CRITICALLY low battery bit set!",
    "checkAuxRTC() RTC low battery bit set.",
    "checkAuxRTC() access panel's RTC power fail bit set!",
    "checkAuxRTC() delete notification"};

// The text after a letter up to the next letter.
QByteArray fieldText(const QByteArray &line, int letterPosition)
{
    // A field without a following letter runs to the end of the line, where trimmed drops the
    // newline. In "B4b89.48\n" the B field is "4" and the b field is "89.48".
    int end = letterPosition + 1;
    while (end < line.size()) {
        const char c = line[end];
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
            break;
        ++end;
    }
    return line.mid(letterPosition + 1, end - letterPosition - 1).trimmed();
}

} // namespace

// Takes out an offset of about one hour, so clocks an hour apart count as equal. 3605 becomes 5
// and -3598 becomes 2; 7200 stays, since it would still be 3600 off after the shift.
qint64 System::foldClockDifference(qint64 difference)
{
    if (qAbs(difference) > 1800) {
        if (qAbs(difference - 3600) <= 1800)
            difference -= 3600;
        else if (qAbs(difference + 3600) <= 1800)
            difference += 3600;
    }
    return difference;
}

// The panel's clock is checked before the adjustment. With an unset system time setAuxRTC refuses
// to write, so the panel's own time is still there when adjustRTCToSystemTime needs it for
// recovery.
void System::checkRTCs()
{
    checkMainRTCBattery();
    checkAuxRTC();
    adjustRTCToSystemTime();
}

// Returns the main clock as seconds since 1970, or -1 when it cannot be read. systemTime is filled
// once the device is open, and is meant for comparison with that same reading.
qint64 System::getRTCTime(qint64 &systemTime)
{
    const QByteArray path = QFile::encodeName(UnitPaths::machinePath(QStringLiteral("/dev/rtc0")));
    const int fd = carddev_open(path.constData(), O_RDONLY);
    if (fd < 0) {
        debug("FAILED to open /dev/rtc0!");
        return -1;
    }
    struct rtc_time clock = {};
    const int result = carddev_ioctl(fd, RTC_RD_TIME, reinterpret_cast<unsigned long>(&clock));
    // Taken straight after the clock, before closing and logging, so the two times belong to the
    // same moment.
    systemTime = m_clock->now().toSecsSinceEpoch();
    carddev_close(fd);
    if (result != 0) {
        debug("RTC_RD_TIME failed (%d)", errno);
        return -1;
    }
    struct tm broken = {};
    broken.tm_sec = clock.tm_sec;
    broken.tm_min = clock.tm_min;
    broken.tm_hour = clock.tm_hour;
    broken.tm_mday = clock.tm_mday;
    broken.tm_mon = clock.tm_mon;
    broken.tm_year = clock.tm_year;
    // timegm takes the fields as UTC, as the clock holds them; mktime would shift them by the
    // local zone.
    const qint64 seconds = qint64(::timegm(&broken));
    debug("RTC time: %u %s", unsigned(seconds), asctimeText(time_t(seconds)).constData());
    debug("System time: %u %s", unsigned(systemTime), asctimeText(time_t(systemTime)).constData());
    return seconds;
}

// Reads both times, corrects one side and reads again until they differ by at most a second. A set
// system time is written to the main clock; an unset one is recovered from the main clock, or from
// the panel's when the main clock is unset too.
void System::adjustRTCToSystemTime()
{
    // A system time that is not set is recovered at once (once a minute at most), not a
    // day later.
    const quint32 now = quint32(currentTime());
    const bool timeNotSet = qint64(now) <= ValidTimeLimit;
    if (!timeNotSet && now - m_lastMainClockAdjustment <= DailyPeriod)
        return;
    // m_recoveryAttempted lets the first try after a loss run without waiting; a good system time
    // clears it again below.
    if (timeNotSet && m_recoveryAttempted && now - m_lastMainClockAdjustment < RecoveryRetrySeconds)
        return;
    m_recoveryAttempted = timeNotSet;
    // Stamped before the work, so a failed reading also waits for the next period.
    m_lastMainClockAdjustment = now;
    bool systemTimeWasSet = false;
    for (int attempt = 0; attempt < AdjustAttempts; ++attempt) {
        qint64 systemTime = 0;
        const qint64 clock = getRTCTime(systemTime);
        if (clock < 0)
            return; // no reading: nothing to compare
        // Without this a date command that has no effect would be run again on each of the
        // attempts.
        if (systemTimeWasSet && systemTime <= ValidTimeLimit) {
            debug("adjustRTCToSystemTime() the system time did not change, trying again later");
            return;
        }
        const qint64 difference = foldClockDifference(clock - systemTime);
        if (qAbs(difference) <= 1) {
            debug("adjustRTCToSystemTime() delta %d < 2, no update", int(difference));
            return;
        }
        QDateTime newTime;
        // The default for a set system time: it is the reference, and the main clock is
        // overwritten from it.
        bool writeClock = true;
        bool setSystemTime = false;
        if (systemTime <= ValidTimeLimit) {
            // An unset system time must not be copied over a main clock that may still be right.
            writeClock = false;
            QDateTime auxTime;
            quint8 auxStatus = 0;
            if (clock > ValidTimeLimit) {
                logSystemMessage(QStringLiteral("RECOVER CLOCK FROM MAIN RTC"));
                newTime = QDateTime::fromSecsSinceEpoch(clock, Qt::UTC);
                setSystemTime = true;
            } else if (getAuxRTC(auxTime, auxStatus) && isValidPanelTime(auxTime)) {
                logSystemMessage(QStringLiteral("RECOVER CLOCK FROM AUX RTC"));
                newTime = auxTime;
                setSystemTime = true;
                // Here the main clock is unset as well, so it is written too. date has to run
                // first, since hwclock copies the system time.
                writeClock = true;
            }
        }
        if (setSystemTime) {
            const QString was = timeText(m_clock->now().toUTC());
            const QString newText = timeText(newTime.toUTC());
            // The date and the time of day are one list element, so the space between them does
            // not split the argument.
            const QStringList arguments = {QStringLiteral("-u"), QStringLiteral("-s"), newText};
            logSystemMessage(QStringLiteral("system call : date %1").arg(arguments.join(QLatin1Char(' '))));
            const SystemActions::Result result = SystemActions::run(QStringLiteral("date"), arguments);
            debug("Set time command: \"date -u -s %s\" returned %d", newText.toLatin1().constData(),
                  result.exitCode);
            // The change is told once the clock took it.
            if (result.succeeded()) {
                logSystemMessage(QStringLiteral("System time change: was %1, now %2").arg(was, newText));
                saveSystemDataFileMessage(QStringLiteral("TIME CHANGE FROM AUX RTC: was %1, now %2")
                                              .arg(was, newText)
                                              .toLatin1()
                                              .constData());
            } else {
                logSystemMessage(
                    QStringLiteral("System time change failed: still %1, not set to %2 (date: %3)")
                        .arg(was, newText, result.errorText));
            }
            // Set after a failed command too; the next reading shows whether the time really
            // moved.
            systemTimeWasSet = true;
        }
        if (writeClock) {
            const SystemActions::Result result =
                SystemActions::run(QStringLiteral("hwclock"), {QStringLiteral("-w"), QStringLiteral("-u")});
            debug("adjustRTCToSystemTime() 'hwclock -w' returned %d", result.exitCode);
        }
        // Neither clock holds a usable time, so another round would find the same.
        if (!setSystemTime && !writeClock)
            return;
    }
}

// Takes the first line starting with status_reg; "status_reg (0x1c)" is cut to "1c" and gives 28.
// Without a 0x prefix the label stays in the text and the number is refused. On false the status
// is left as it was.
bool System::parseRTCStatus(const QByteArray &text, quint8 &status)
{
    for (const QByteArray &raw : text.split('\n')) {
        QByteArray line = raw.trimmed();
        if (!line.startsWith("status_reg"))
            continue;
        const int hex = int(line.indexOf("0x"));
        if (hex >= 0)
            line = line.mid(hex + 2);
        const int close = int(line.indexOf(')', 1));
        if (close >= 0)
            line.truncate(close);
        bool ok = false;
        const uint value = line.trimmed().toUInt(&ok, 16);
        if (!ok)
            return false;
        status = quint8(value & 0xFF);
        return true;
    }
    return false;
}

// One id per clock means one notification at a time: oscillator failure comes first, then
// critical, then low. It is withdrawn only when none of the three bits is set.
void System::applyClockStatus(quint8 status, bool main)
{
    const ClockNotice &n = main ? MainClock : AuxClock;
    // A reference, so the -1 set at the end lands in the member of the chosen clock.
    qint32 &id = main ? m_mainClockNotificationID : m_auxClockNotificationID;
    const auto raise = [&](const char *title, const char *text) {
        updateNotification(qint32(::getpid()), id, quint32(currentTime()), QString::fromLatin1(title),
                           QString::fromLatin1(text), 0, 0, 0, ClockNotificationTimeout, true);
    };
    if (status & AccessPanelProtocol::StatusOscillatorFailure) {
        debug("%s", n.failureLine);
        raise(n.failureTitle, n.failureText);
        return;
    }
    const bool critical = status & AccessPanelProtocol::StatusBatteryCritical;
    const bool low = status & AccessPanelProtocol::StatusBatteryLow;
    if (critical) {
        debug("%s", n.badLine);
        raise(n.badTitle, n.badText);
    } else if (low) {
        debug("%s", n.lowLine);
        raise(n.lowTitle, n.lowText);
    }
    // A power failure is just logged; it raises no notification and does not stop an old one from
    // being withdrawn.
    if (status & AccessPanelProtocol::StatusPowerFailed)
        debug("%s", n.powerLine);
    if (!critical && !low && id >= 0) {
        debug("%s", n.deleteLine);
        deleteNotification(qint32(::getpid()), id);
        id = -1;
    }
}

void System::checkMainRTCBattery()
{
    QFile file(UnitPaths::procPath(QStringLiteral("/proc/driver/rtc")));
    if (!file.open(QIODevice::ReadOnly)) {
        debug("checkMainRTCBattery() failed to open RTC information file!");
        return;
    }
    quint8 status = 0;
    if (!parseRTCStatus(file.read(65536), status)) {
        debug("checkMainRTCBattery() Error parsing RTC information file!");
        return;
    }
    applyClockStatus(status, true);
}

// False means the latest line has no usable clock fields. True with an invalid time means the
// status was read but the clock bytes make no date, which checkAuxRTC answers by setting the
// clock.
bool System::getAuxRTC(QDateTime &time, quint8 &status) const
{
    const QByteArray &line = m_accessPanelLastLine;
    if (!line.startsWith('@') || !line.contains('v') || !line.contains('c') || !line.contains('b') ||
        !line.contains('B'))
        return false;
    bool ok = false;
    const uint statusValue = fieldText(line, int(line.indexOf('B'))).toUInt(&ok, 10);
    if (!ok || statusValue > 255)
        return false;
    status = quint8(statusValue);
    const QList<QByteArray> parts = fieldText(line, int(line.indexOf('b'))).split('.');
    if (parts.size() != 7)
        return false;
    int values[7];
    for (int i = 0; i < 7; ++i) {
        values[i] = parts[i].toInt(&ok, 10);
        if (!ok || values[i] == AccessPanelProtocol::UnsetClockByte || values[i] < 0 || values[i] > 255)
            return false;
    }
    // A byte that is no BCD number is no time; the caller sets the clock again.
    for (int i = 0; i < 6; ++i) {
        if (!isBCD(values[i])) {
            time = QDateTime();
            return true;
        }
    }
    using AccessPanelProtocol::fromBCD;
    // The order is second, minute, hour, day, month, year: 89.48.18.49.5.36 is 0x59, 0x30, 0x12,
    // 0x31, 0x05, 0x24, that is 2024-05-31 12:30:59. The seventh byte is range checked but not
    // used. A month such as 0x13 passes isBCD and still gives an invalid time.
    time = QDateTime(QDate(fromBCD(values[5]) + 2000, fromBCD(values[4]), fromBCD(values[3])),
                     QTime(fromBCD(values[2]), fromBCD(values[1]), fromBCD(values[0])), Qt::UTC);
    return true;
}

void System::checkAuxRTC()
{
    QDateTime time;
    quint8 status = 0;
    if (!getAuxRTC(time, status))
        return;
    if (status & AccessPanelProtocol::StatusOscillatorFailure) {
        applyClockStatus(status, false);
        return;
    }
    applyClockStatus(status, false);
    if (time.isValid())
        debug("Aux RTC timestamp: %s", timeText(time).toLatin1().constData());
    else
        debug("Aux RTC timestamp INVALID");
    const QDateTime nowUtc = m_clock->now().toUTC();
    // An unset panel clock is set at once, outside the daily period.
    if (!time.isValid() || time.date().year() <= 2000) {
        setAuxRTC(nowUtc);
        return;
    }
    if (quint32(currentTime()) - m_lastAuxClockCheck > DailyPeriod) {
        m_lastAuxClockCheck = quint32(currentTime());
        const qint64 difference = foldClockDifference(time.toSecsSinceEpoch() - nowUtc.toSecsSinceEpoch());
        if (qAbs(difference) <= 1)
            debug("checkAuxRTC() delta %d < 2, no update", int(difference));
        else if (nowUtc.toSecsSinceEpoch() > ValidTimeLimit)
            setAuxRTC(nowUtc);
    }
}

void System::setAuxRTC(const QDateTime &time)
{
    const QDateTime utc = time.toUTC();
    // An unset system time would reach the panel as a year that is no BCD byte, and come
    // back later as a plausible year that recovers the system clock to it.
    if (!isValidPanelTime(utc)) {
        debug("setAuxRTC() time %s is not valid, aux RTC left as it is",
              timeText(utc).toLatin1().constData());
        return;
    }
    AccessPanelProtocol::ClockTime t;
    t.second = utc.time().second();
    t.minute = utc.time().minute();
    t.hour = utc.time().hour();
    t.day = utc.date().day();
    t.month = utc.date().month();
    t.year = utc.date().year();
    // Qt counts weekdays from 1 for Monday to 7 for Sunday.
    t.weekday = utc.date().dayOfWeek();
    const auto bytes = AccessPanelProtocol::setClockCommand(t);
    sendAccessPanel(QByteArray(reinterpret_cast<const char *>(bytes.data()), int(bytes.size())));
    debug("setAuxRTC() setting aux RTC to: %s", timeText(utc).toLatin1().constData());
}

void System::getKernelVersion()
{
    QFile file(UnitPaths::procPath(QStringLiteral("/proc/version")));
    if (!file.open(QIODevice::ReadOnly)) {
        debug("getKernelVersion() failed to read kernel version!");
        // An old version text is not kept after a failed read.
        m_kernelVersion.clear();
        return;
    }
    m_kernelVersion = QString::fromLatin1(file.read(4096)).trimmed();
    debug("Kernel version: %s", m_kernelVersion.toLatin1().constData());
}
