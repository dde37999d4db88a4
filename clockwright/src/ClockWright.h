// The clockwright process: sets the clock from the first NTP server that answers when it is
// plainly wrong, then runs the NTP client beside its loop, keeps its frequency correction and
// cycles through the servers when they fall silent.
#pragma once

#include "NtpRules.h"

#include "MessagesLog.h"
#include "SystemActions.h"
#include "UnitProcess.h"

#include <memory>

class ClockWright : public UnitProcess
{
public:
    explicit ClockWright(Clock &clock = Clock::system());
    ~ClockWright() override;

    // "X": the start-up steps only, then exit 0. The frame's own "X" would end after one
    // pass, so main takes the letter off the arguments and says it here.
    void setStartupOnly(bool only) { m_startupOnly = only; }
    static QStringList takeStartupOnlyLetter(const QStringList &arguments, bool *startupOnly);

    // Appends "<local time> : text" to "/root/data/messages.txt" through the unit's log
    // writer (a line goes in whole or not at all) and writes a debug line.
    void logSystemMessage(const QString &text);

    // For tests.
    const NtpRules::ServerLadder &ladder() const { return m_ladder; }
    bool monitorRunning() const { return m_monitor.pid > 0; }
    qint64 monitorTimeoutMs() const { return m_ntpTimeoutMs; }
    qint64 lastComputedFrequency() const { return m_lastComputedFreq; }
    bool startupDone() const { return m_phase == Phase::Monitoring || m_phase == Phase::Finished; }

protected:
    bool parseArgument(char letter, const QString &value) override;
    bool openDevices() override;
    void runOwnWork() override;
    void cleanUp() override;

private:
    enum class Phase { Dns, LoadList, TestServers, SetClock, Monitoring, Finished };

    struct Child {
        pid_t pid = -1;
        int output = -1;
        bool watched = false;
        qint64 launchedAt = 0;
        QByteArray collected;
    };

    // Start-up steps.
    void applyLastFrequency();
    void stepDns();
    void finishDns(bool haveDns, bool timedOut);
    bool loadServerList();
    void stepServerTest();
    void setClockIfNeeded();

    // Monitor.
    void startMonitor();
    void stopMonitor();
    void processMonitor();
    void checkHardwareClock();
    void handleMonitorLine(const QString &line);

    // Children.
    bool launchChild(Child &child, const QStringList &arguments);
    // Reads what waits (up to a bound); true when something came. Sets *ended at end of file.
    bool readChild(Child &child, QByteArray *bytes, bool *ended);
    // Checks without waiting whether the child ended; logs its end. True when it ended.
    bool childEnded(Child &child, qint64 since);
    void closeChild(Child &child);

    bool runAction(const QString &program, const QStringList &arguments, int *status = nullptr);
    bool copyListFile(const QString &from, const QString &to);
    bool writeFileAtomically(const QString &unitPath, const QByteArray &bytes);

    // Options.
    bool m_makeAdjustments = true;
    qint64 m_autosetThreshold = -1;
    bool m_ignoreNumeric = false;
    bool m_startupOnly = false;

    Phase m_phase = Phase::Dns;
    bool m_fatal = false;
    MessagesLog::Outage m_logOutage;

    // DNS probe.
    struct DnsRequest;
    DnsRequest *m_dns = nullptr;
    qint64 m_dnsStarted = 0;
    bool m_haveDns = false;

    // Server test.
    int m_testIndex = 0;
    Child m_test;
    bool m_testAnswered = false;
    double m_serverTime = -1;
    double m_serverSkewUs = 0;

    // Monitor.
    NtpRules::ServerLadder m_ladder;
    NtpRules::LineSplitter m_lines;
    Child m_monitor;
    QString m_monitorServer;
    qint64 m_ntpTimer = 0;
    qint64 m_ntpTimeoutMs = 0;
    bool m_relaunch = true;
    qint64 m_lastComputedFreq = 0;
    bool m_haveComputedFreq = false;
    qint64 m_lastRTCCheck = 0;
    bool m_havePreviousPacket = false;
    double m_previousPacketTime = 0;
    double m_previousSkewUs = 0;
};

namespace ClockWrightFiles
{
inline QString serverList()
{
    return QStringLiteral("/root/config/ntp_servers.txt");
}
inline QString newServerList()
{
    return QStringLiteral("/root/config/ntp_servers.txt.new");
}
inline QString oldServerList()
{
    return QStringLiteral("/root/config/ntp_servers.txt.old");
}
inline QString frequency()
{
    return QStringLiteral("/root/data/ntp_last_freq.txt");
}
inline QString messages()
{
    return MessagesLog::unitPath();
}
inline QString dnsMarker()
{
    return QStringLiteral("/root/data/.clockwright.checkingDNS");
}
inline QString rtcDate()
{
    return QStringLiteral("/sys/class/rtc/rtc0/date");
}
inline QString rtcTime()
{
    return QStringLiteral("/sys/class/rtc/rtc0/time");
}
} // namespace ClockWrightFiles
