// snmpd and the SNMP tools for tests.
#include "SnmpPeer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

// Runs snmpd as a child on a loopback UDP port and queries it with the net-snmp command-line
// tools. start() stores the root and the port that logPath(), tool() and table() build on, so it
// has to come before them. Both query methods put their arguments together and hand them to one
// blocking runner, and parse() splits the numeric output of tool() into pairs.
int freeUdpPort()
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port is still 0 here, so the kernel assigns a free one, and getsockname() reads it back
    // in network byte order.
    bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
    getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

} // namespace

bool snmpToolsPresent()
{
    return QFileInfo::exists(QStringLiteral("/usr/sbin/snmpd")) &&
           QFileInfo::exists(QStringLiteral("/usr/bin/snmpget"));
}

SnmpPeer::~SnmpPeer()
{
    // The body runs before the members are destroyed, so the daemon gets its SIGTERM while
    // m_daemon still exists.
    stop();
}

bool SnmpPeer::start(const QString &root, const QStringList &extraArguments)
{
    m_root = root;
    QDir().mkpath(root + QStringLiteral("/var/agentx"));
    QDir().mkpath(root + QStringLiteral("/var/net-snmp"));
    // A socket file left by an earlier run would satisfy the wait loop below before the new daemon
    // has created its own.
    QFile::remove(root + QStringLiteral("/var/agentx/master"));
    // Chosen once per object, so a second start() keeps the same agentAddress().
    if (m_port == 0)
        m_port = freeUdpPort();
    const QString config = root + QStringLiteral("/run/snmpd.conf");
    QDir().mkpath(root + QStringLiteral("/run"));
    // agentXPerms opens the socket and its folder to subagents of any user. rocommunity grants
    // read access only, from loopback, to the community that tool() and table() pass.
    const QByteArray text = QStringLiteral("master agentx\n"
                                           "agentXSocket %1/var/agentx/master\n"
                                           "agentXPerms 0777 0777\n"
                                           "agentaddress udp:127.0.0.1:%2\n"
                                           "rocommunity public 127.0.0.1\n")
                                .arg(root)
                                .arg(m_port)
                                .toLocal8Bit();
    if (!writeFile(config, text))
        return false;
    // Its log goes to a file: a pipe nobody reads between the waits would fill during a
    // long test and stop the daemon in the middle of an answer.
    QStringList arguments = {QStringLiteral("-f"),
                             QStringLiteral("-Lf"),
                             logPath(),
                             QStringLiteral("-C"),
                             QStringLiteral("-c"),
                             config,
                             QStringLiteral("-p"),
                             root + QStringLiteral("/run/snmpd.pid")};
    // The -f above keeps snmpd in the foreground, so m_daemon tracks the daemon itself and not a
    // parent that exits early. With -C the default configuration files are left out and only the
    // file written above counts.
    arguments += extraArguments;
    m_daemon.reset(new TestProcess);
    if (!m_daemon->start(QStringLiteral("/usr/sbin/snmpd"), arguments,
                         {QStringLiteral("SNMP_PERSISTENT_DIR=") + root + QStringLiteral("/var/net-snmp"),
                          QStringLiteral("MIBS=")},
                         -1, TestProcess::Capture::Nothing))
        return false;
    const long long deadline = testNowMs() + 20000;
    while (testNowMs() < deadline) {
        if (QFileInfo::exists(root + QStringLiteral("/var/agentx/master")))
            return true;
        // A daemon that has ended will not create the socket any more, so the failure is reported
        // without using up the 20 s.
        if (!m_daemon->running())
            return false;
        m_daemon->wait(100); // ends at once should the daemon end
    }
    return false;
}

QString SnmpPeer::logPath() const
{
    return m_root + QStringLiteral("/run/snmpd.log");
}

void SnmpPeer::stop()
{
    // Covers a call before start(), a failed start and a daemon that has already ended, so a test
    // may stop it and the destructor can call this again.
    if (m_daemon && m_daemon->pid() > 0 && m_daemon->running()) {
        m_daemon->signal(SIGTERM);
        m_daemon->wait(10000);
    }
}

namespace
{

QByteArray runSnmpTool(const QString &root, const QString &program, const QStringList &arguments, int *status)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("MIBS"), QString());
    environment.insert(QStringLiteral("SNMP_PERSISTENT_DIR"), root + QStringLiteral("/var/net-snmp"));
    process.setProcessEnvironment(environment);
    // Error text ends up in the returned bytes, where a failing test can show it.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // With -t 2 and -r 1 an unanswered request is given up after two tries of 2 s, about 4 s. The
    // 60 s leave room for walks of many requests.
    process.waitForFinished(60000);
    // A tool ended by a signal has no exit code of its own and is reported as -1.
    if (status)
        *status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return process.readAll();
}

} // namespace

QByteArray SnmpPeer::table(const QString &mibFolder, const QString &name, const QStringList &options,
                           int *status) const
{
    // Names, not numbers: snmptable takes its columns from the MIB.
    QStringList all = {QStringLiteral("-v2c"),
                       QStringLiteral("-c"),
                       QStringLiteral("public"),
                       QStringLiteral("-t"),
                       QStringLiteral("2"),
                       QStringLiteral("-r"),
                       QStringLiteral("1"),
                       QStringLiteral("-M"),
                       QStringLiteral("+") + mibFolder,
                       QStringLiteral("-m"),
                       QStringLiteral("ZEB-SCADA-MIB"),
                       QStringLiteral("-Cf"),
                       QStringLiteral("|"),
                       QStringLiteral("-Ci")};
    all += options;
    // Options have to stand before the agent address, and the table name after it, so the caller's
    // options are added first.
    all << agentAddress() << QStringLiteral("ZEB-SCADA-MIB::") + name;
    return runSnmpTool(m_root, QStringLiteral("snmptable"), all, status);
}

QByteArray SnmpPeer::tool(const QString &program, const QStringList &arguments, int *status) const
{
    // The caller's arguments follow the agent address and are therefore OIDs, not options. -On
    // prints OIDs as numbers with a leading dot, which parse() relies on.
    QStringList all = {QStringLiteral("-v2c"), QStringLiteral("-c"), QStringLiteral("public"),
                       QStringLiteral("-On"),  QStringLiteral("-t"), QStringLiteral("2"),
                       QStringLiteral("-r"),   QStringLiteral("1"),  agentAddress()};
    all += arguments;
    return runSnmpTool(m_root, program, all, status);
}

QList<QPair<QString, QString>> SnmpPeer::parse(const QByteArray &output)
{
    QList<QPair<QString, QString>> lines;
    for (const QByteArray &raw : output.split('\n')) {
        const QString line = QString::fromLatin1(raw);
        const int at = int(line.indexOf(QLatin1String(" = ")));
        // Drops error messages, continuation lines of long values and the empty piece after the
        // last newline.
        if (!line.startsWith(QLatin1Char('.')) || at < 0)
            continue;
        // For ".1.3.0 = INTEGER: 5" at is 6, giving ".1.3.0" and, from position 9, "INTEGER: 5". A
        // later " = " stays in the value, as the first one splits.
        lines.append({line.left(at), line.mid(at + 3)});
    }
    return lines;
}
