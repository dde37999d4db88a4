/*
 * Runs a private snmpd on a loopback UDP port and queries it with snmpget as an SNMPv3 user.
 * start() writes a small configuration and hands it to the daemon together with the caller's users
 * file. It does not wait for the daemon to answer; waitForAnswer() does that by repeating get().
 * All of them share the work folder and port that start() sets, so it has to come first.
 */
#include "SnmpUserAgent.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
// Port 0 lets the kernel choose, and getsockname() tells which port it chose. The socket is closed
// again so that snmpd can bind the port itself. 0 means failure.
int freeUdpPort()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}
} // namespace

SnmpUserAgent::~SnmpUserAgent()
{
    if (m_daemon && m_daemon->running()) {
        m_daemon->signal(SIGTERM);
        m_daemon->wait(10000);
    }
}

bool SnmpUserAgent::toolsPresent()
{
    return QFile::exists(QStringLiteral("/usr/sbin/snmpd")) &&
           QFile::exists(QStringLiteral("/usr/bin/snmpget"));
}

bool SnmpUserAgent::start(const QString &usersFile, const QString &workFolder)
{
    m_work = workFolder;
    m_port = freeUdpPort();
    if (m_port == 0 || !QDir().mkpath(m_work + QStringLiteral("/snmp-state")))
        return false;
    const QString config = m_work + QStringLiteral("/snmpd-user.conf");
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // "priv" admits the user only with authentication and encryption, matching the authPriv level
    // get() asks for.
    file.write(QStringLiteral("agentaddress udp:127.0.0.1:%1\nrouser %2 priv\nsysName %3\n")
                   .arg(m_port)
                   .arg(QLatin1String(User), QLatin1String(SystemName))
                   .toLatin1());
    // Closing flushes the text before snmpd reads it.
    file.close();
    m_daemon = std::make_unique<TestProcess>();
    // -f keeps snmpd in the foreground, so the process started here is the daemon that the
    // destructor signals. -C with -c limits it to the two named configuration files.
    return m_daemon->start(QStringLiteral("/usr/sbin/snmpd"),
                           {QStringLiteral("-f"), QStringLiteral("-Lo"), QStringLiteral("-C"),
                            QStringLiteral("-c"), config + QLatin1Char(',') + usersFile, QStringLiteral("-p"),
                            m_work + QStringLiteral("/snmpd-user.pid")},
                           {QStringLiteral("SNMP_PERSISTENT_DIR=") + m_work + QStringLiteral("/snmp-state"),
                            QStringLiteral("MIBS=")},
                           -1, TestProcess::Capture::OutputAndErrors);
}

// Asks for sysName.0, which the configuration sets to SystemName. The result is snmpget's exit
// status, or -1 when it crashed.
int SnmpUserAgent::get(const QString &authPassword, const QString &privacyPassword, QByteArray *output) const
{
    QProcess tool;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("MIBS"), QString());
    // The client keeps its persistent state apart from the daemon's.
    environment.insert(QStringLiteral("SNMP_PERSISTENT_DIR"), m_work + QStringLiteral("/snmp-client"));
    tool.setProcessEnvironment(environment);
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(QStringLiteral("/usr/bin/snmpget"),
               {QStringLiteral("-v3"), QStringLiteral("-l"), QStringLiteral("authPriv"), QStringLiteral("-u"),
                QLatin1String(User), QStringLiteral("-a"), QStringLiteral("SHA"), QStringLiteral("-A"),
                authPassword, QStringLiteral("-x"), QStringLiteral("AES"), QStringLiteral("-X"),
                privacyPassword, QStringLiteral("-t"), QStringLiteral("1"), QStringLiteral("-r"),
                QStringLiteral("1"), QStringLiteral("udp:127.0.0.1:%1").arg(m_port),
                QStringLiteral("1.3.6.1.2.1.1.5.0")});
    tool.waitForFinished(30000);
    if (output)
        *output = tool.readAll();
    return tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
}

// There is no pause between tries because snmpget itself waits 1 s and retries once when nothing
// answers. Wrong passwords are retried until the deadline too. The last status is returned, or -1
// when no try was made, and the loop ends early if the daemon dies.
int SnmpUserAgent::waitForAnswer(const QString &authPassword, const QString &privacyPassword,
                                 QByteArray *output, int timeoutMs)
{
    int result = -1;
    const long long deadline = testNowMs() + timeoutMs;
    while (testNowMs() < deadline && m_daemon && m_daemon->running()) {
        result = get(authPassword, privacyPassword, output);
        if (result == 0)
            break;
    }
    return result;
}
