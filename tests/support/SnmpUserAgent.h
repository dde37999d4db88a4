// Debian's snmpd answering one SNMPv3 user from a unit's users file, and snmpget asking it with
// a pair of passwords: shows that the passwords a unit wrote are the ones that work.
#pragma once

#include "UnitTestSupport.h"

#include <QByteArray>
#include <QString>

#include <memory>

class SnmpUserAgent
{
public:
    ~SnmpUserAgent();
    // Whether snmpd and snmpget are installed.
    static bool toolsPresent();
    // Starts snmpd on a free UDP port of 127.0.0.1 with the read-only user of usersFile
    // (state and configuration under workFolder). False when it cannot start.
    bool start(const QString &usersFile, const QString &workFolder);
    // snmpget -v3 authPriv (SHA, AES) of sysName.0 as the user: snmpget's exit status, or -1.
    int get(const QString &authPassword, const QString &privacyPassword, QByteArray *output) const;
    // Asks with the right passwords until the agent answers (within timeoutMs): 0 then.
    int waitForAnswer(const QString &authPassword, const QString &privacyPassword, QByteArray *output,
                      int timeoutMs = 30000);
    QByteArray log() { return m_daemon ? m_daemon->output() : QByteArray(); }
    static constexpr const char *User = "snmpbridge-ro";
    static constexpr const char *SystemName = "linkunit";

private:
    QString m_work;
    int m_port = 0;
    std::unique_ptr<TestProcess> m_daemon;
};
