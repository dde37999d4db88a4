// Debian's snmpd as the AgentX master of a temporary unit root, and its command-line tools
// as the SNMP manager.
#pragma once

#include "UnitTestSupport.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>

class SnmpPeer
{
public:
    ~SnmpPeer();
    // Starts snmpd on a free UDP port of 127.0.0.1 with its AgentX socket under root and
    // its log in logPath(), with any further arguments; waits until the socket exists.
    bool start(const QString &root, const QStringList &extraArguments = {});
    QString logPath() const;
    void stop();
    bool running() { return m_daemon && m_daemon->pid() > 0 && m_daemon->running(); }
    int port() const { return m_port; }
    QString agentAddress() const { return QStringLiteral("udp:127.0.0.1:%1").arg(m_port); }

    // Runs an SNMP tool (snmpget, snmpwalk, ...) with the community, numeric OIDs, and the
    // arguments; standard output and error together; the exit status in *status.
    QByteArray tool(const QString &program, const QStringList &arguments, int *status = nullptr) const;
    // snmptable of one of the module's tables by name (the module's MIB from mibFolder),
    // cells separated by "|", the row number first.
    QByteArray table(const QString &mibFolder, const QString &name, const QStringList &options,
                     int *status = nullptr) const;

    // "OID = TYPE: value" lines of a tool's output, as (numeric OID, rest) pairs.
    static QList<QPair<QString, QString>> parse(const QByteArray &output);

private:
    QString m_root;
    int m_port = 0;
    std::unique_ptr<TestProcess> m_daemon;
};

// Whether Debian's snmpd and tools are installed.
bool snmpToolsPresent();
