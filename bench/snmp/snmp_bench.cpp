// snmp_bench: requests per second and median latency of GETs and bulk walks through
// snmpd -> AgentX -> snmpbridge (30 scalars, gauge and input tables of 100 rows each),
// against snmpd's own objects in the same run. Starts its own bus daemon, snmpd and
// snmpbridge in a temporary unit root and plays scada (records and keepalives).
//
//   build/bin/snmp_bench [--seconds S]
#include "MibStore.h"

#include "Message.h"
#include "PubSubInterface.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

// POSIX leaves this declaration to the program; spawnProgram copies the inherited environment from
// it.
extern char **environ;

namespace
{

// The monotonic clock keeps deadlines and latencies right when the wall clock is set during a run.
double nowSeconds()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Returns the child's process id, or -1 when it can't be started. The first argument must be a
// path, because posix_spawn doesn't search PATH.
pid_t spawnProgram(const std::vector<std::string> &argv, const std::vector<std::string> &extraEnv)
{
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e)
        env.emplace_back(*e);
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    // These pointers refer to the strings in `env`, so they are collected only after the last
    // entry is in; a later insertion could move the strings. Both pointer lists must end in a null
    // pointer.
    std::vector<char *> envp;
    for (const std::string &e : env)
        envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The children's output is dropped so that it can't mix with the table of figures.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // posix_spawn returns an error number and may leave the process id undefined on failure, hence
    // the explicit -1.
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Asks with SIGTERM, polls for up to 100 x 50 ms = 5 s, then kills and waits. The check for ids of
// 0 or less matters: kill would take 0 as the caller's own process group and -1 as every process
// it may signal.
void stopProgram(pid_t pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        // A match also reaps the child, so no zombie is left and its id must not be signalled
        // again.
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        usleep(50000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// Polls every 20 ms; false means that the path had not appeared by the deadline.
bool waitForFile(const QString &path, double seconds)
{
    const double deadline = nowSeconds() + seconds;
    while (nowSeconds() < deadline) {
        if (QFileInfo::exists(path))
            return true;
        usleep(20000);
    }
    return false;
}

// Binding to port 0 makes the kernel choose a port, which getsockname then reads back. The socket
// is closed before returning so that snmpd can bind the same port.
int freeUdpPort()
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
    getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

// Plays scada's side on the bus: it packs records into the binary payloads below and sends
// keepalives to the bridge. `bridge` must hold the bridge's process id before the first keepalive,
// since the token is built from it.
struct Feeder {
    PubSubInterface bus;
    pid_t bridge = -1;
    double lastKeepalive = 0;

    static void ignore(void *, PubSubMessage *) {}
    // The payload is the name without a terminator, followed directly by four little-endian bytes.
    // "G12P" with 1012.0 has the bits 0x447D0000 and is sent as the four letters and then 00 00 7D
    // 44, 8 bytes in all.
    void number(const char *name, quint32 bits, const char *token)
    {
        QByteArray payload(name);
        uchar value[4];
        qToLittleEndian(bits, value);
        payload.append(reinterpret_cast<const char *>(value), 4);
        bus.sendToken(token, payload.constData(), int(payload.size()));
    }
    void integer(const char *name, qint32 value) { number(name, quint32(value), "MnemonicChanged.int"); }
    void real(const char *name, float value)
    {
        quint32 bits;
        // Copying the bytes keeps the float's bit pattern; a cast to an integer would convert the
        // value instead.
        memcpy(&bits, &value, 4);
        number(name, bits, "MnemonicChanged.float");
    }
    // The payload is the name and a zero byte, a four-byte little-endian width, then the value and
    // a zero byte. The width counts the value's terminator: "Ssn" with "300" has width 4 and takes
    // 3 + 1 + 4 + 3 + 1 = 12 bytes.
    void text(const char *name, const QByteArray &value)
    {
        QByteArray payload(name);
        payload.append('\0');
        uchar width[4];
        qToLittleEndian<qint32>(qint32(value.size() + 1), width);
        payload.append(reinterpret_cast<const char *>(width), 4);
        payload.append(value);
        payload.append('\0');
        bus.sendToken("MnemonicChanged.Text", payload.constData(), int(payload.size()));
    }
    // Sends at most once in 2 s, so the loops can call it on every round. It also handles the
    // feeder's incoming messages, as nothing else here reads them.
    void keepAlive()
    {
        if (nowSeconds() - lastKeepalive < 2.0)
            return;
        lastKeepalive = nowSeconds();
        Message message;
        message.construct(0, "i", qint32(getpid()));
        bus.sendTokenMessage(QStringLiteral("Message.ExtProc.to.%1").arg(bridge), message);
        bus.flush();
        bus.readWaitingMessages(0);
    }
};

// The benchmark loops reach the feeder through this pointer without a null check, so it must be
// set before they run. It is valid only while the feeder in main exists.
Feeder *s_feeder = nullptr;

netsnmp_session *openSession(int port)
{
    netsnmp_session session;
    snmp_sess_init(&session);
    static std::string peer;
    peer = "udp:127.0.0.1:" + std::to_string(port);
    session.peername = const_cast<char *>(peer.c_str());
    session.version = SNMP_VERSION_2c;
    session.community = reinterpret_cast<u_char *>(const_cast<char *>("public"));
    // The length counts the six letters of "public" without the terminator.
    session.community_len = 6;
    // The timeout is in microseconds: 2 s, after which the request is sent once more.
    session.timeout = 2000000;
    session.retries = 1;
    return snmp_open(&session);
}

struct Figures {
    double perSecond = 0;
    double p50Ms = 0;
    int objects = 0;
};

// Sorts the caller's list in place and takes the upper middle of an even count, index 2 of 4. The
// rate counts successful samples over the whole elapsed time, so failures lower it; with no
// samples all figures stay 0.
Figures medianOf(std::vector<double> &latencies, double elapsed)
{
    Figures figures;
    if (latencies.empty())
        return figures;
    std::sort(latencies.begin(), latencies.end());
    figures.perSecond = double(latencies.size()) / elapsed;
    figures.p50Ms = latencies[latencies.size() / 2] * 1000.0;
    return figures;
}

// Only one request is under way at a time, so the rate follows from the latency and is no measure
// of parallel load. The keepalive and the building of the request lie outside each latency but
// inside the elapsed time.
Figures benchGet(netsnmp_session *session, const oid *name, size_t length, double seconds)
{
    std::vector<double> latencies;
    const double start = nowSeconds();
    while (nowSeconds() - start < seconds) {
        s_feeder->keepAlive();
        netsnmp_pdu *pdu = snmp_pdu_create(SNMP_MSG_GET);
        snmp_add_null_var(pdu, name, length);
        netsnmp_pdu *response = nullptr;
        const double t0 = nowSeconds();
        // The library takes over the request and frees it; the response belongs to the caller and
        // is freed below.
        const int status = snmp_synch_response(session, pdu, &response);
        const double t1 = nowSeconds();
        if (status == STAT_SUCCESS && response && response->errstat == SNMP_ERR_NOERROR)
            latencies.push_back(t1 - t0);
        if (response)
            snmp_free_pdu(response);
    }
    return medianOf(latencies, nowSeconds() - start);
}

// One bulk walk of a subtree; the objects seen (at most limit), or -1 on a failure.
int bulkWalk(netsnmp_session *session, const oid *root, size_t rootLength, int limit, double *seconds)
{
    // Holds the last name accepted. Each request asks for what follows it, which is how the walk
    // moves on.
    oid at[MAX_OID_LEN];
    size_t atLength = rootLength;
    memcpy(at, root, rootLength * sizeof(oid));
    int objects = 0;
    const double t0 = nowSeconds();
    while (objects < limit) {
        netsnmp_pdu *pdu = snmp_pdu_create(SNMP_MSG_GETBULK);
        pdu->non_repeaters = 0;
        // A subtree of 60 objects takes three requests: 25, 25, then 10 and a first name outside
        // the subtree that ends the walk.
        pdu->max_repetitions = 25;
        snmp_add_null_var(pdu, at, atLength);
        netsnmp_pdu *response = nullptr;
        if (snmp_synch_response(session, pdu, &response) != STAT_SUCCESS || !response) {
            if (response)
                snmp_free_pdu(response);
            return -1;
        }
        // Starts as true so that a response without variables ends the walk instead of repeating
        // the same request forever.
        bool done = true;
        for (netsnmp_variable_list *var = response->variables; var; var = var->next_variable) {
            // The length is compared before memcmp, which would otherwise read beyond a name
            // shorter than the root. The limit is checked for each variable, so a limit of 30
            // takes 25 objects and then 5.
            if (var->type == SNMP_ENDOFMIBVIEW || var->name_length < rootLength ||
                memcmp(var->name, root, rootLength * sizeof(oid)) != 0 || objects >= limit) {
                done = true;
                break;
            }
            ++objects;
            memcpy(at, var->name, var->name_length * sizeof(oid));
            atLength = var->name_length;
            done = false;
        }
        snmp_free_pdu(response);
        if (done)
            break;
    }
    *seconds = nowSeconds() - t0;
    return objects;
}

// Each sample is a complete walk, so the rate is in walks per second. Failed and empty walks are
// left out, and the object count is that of the last good walk.
Figures benchWalk(netsnmp_session *session, const oid *root, size_t rootLength, int limit, double seconds)
{
    std::vector<double> latencies;
    int objects = 0;
    const double start = nowSeconds();
    while (nowSeconds() - start < seconds) {
        s_feeder->keepAlive();
        double took = 0;
        const int seen = bulkWalk(session, root, rootLength, limit, &took);
        if (seen > 0) {
            latencies.push_back(took);
            objects = seen;
        }
    }
    Figures figures = medianOf(latencies, nowSeconds() - start);
    figures.objects = objects;
    return figures;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    double seconds = 3.0;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--seconds") == 0 && i + 1 < argc)
            seconds = atof(argv[++i]);
    }
    const QString bin = QCoreApplication::applicationDirPath();
    // mkdtemp writes the final name into this text, so it must be a writable array.
    char folder[] = "/tmp/snmpb-XXXXXX";
    if (!mkdtemp(folder)) {
        perror("mkdtemp");
        return 1;
    }
    const QString root = QString::fromLocal8Bit(folder);
    for (const char *sub : {"/run", "/root/config", "/var/agentx", "/var/net-snmp"})
        QDir().mkpath(root + QLatin1String(sub));
    const std::string rootText = root.toStdString();
    const std::string socketPath = rootText + "/run/topicsvc.sock";
    const std::vector<std::string> unitEnv = {"SCADA_ROOT=" + rootText, "TOPICSVC_SOCKET=" + socketPath};

    pid_t daemon =
        spawnProgram({(bin + QStringLiteral("/topicsvcd")).toStdString(), "--socket", socketPath}, unitEnv);
    const int port = freeUdpPort();
    QFile config(root + QStringLiteral("/run/snmpd.conf"));
    config.open(QIODevice::WriteOnly);
    config.write(QStringLiteral("master agentx\nagentXSocket %1/var/agentx/master\nagentXPerms 0777 0777\n"
                                "agentaddress udp:127.0.0.1:%2\nrocommunity public 127.0.0.1\n")
                     .arg(root)
                     .arg(port)
                     .toLocal8Bit());
    config.close();
    // The tools' own state stays in the temporary root as well.
    qputenv("SNMP_PERSISTENT_DIR", (root + QStringLiteral("/var/net-snmp")).toLocal8Bit());
    qputenv("MIBS", "");
    // With -f snmpd stays in the foreground, so the process id returned here is the one to stop
    // later. -C together with -c limits it to the configuration written above.
    pid_t snmpd = spawnProgram({"/usr/sbin/snmpd", "-f", "-Lo", "-C", "-c",
                                (root + QStringLiteral("/run/snmpd.conf")).toStdString()},
                               {"SNMP_PERSISTENT_DIR=" + rootText + "/var/net-snmp", "MIBS="});
    QFile snmp(root + QStringLiteral("/root/config/snmp.txt"));
    snmp.open(QIODevice::WriteOnly);
    snmp.write("Enabled:yes\nGaugeDataEnabled:yes\n");
    snmp.close();
    // Stays 1 until the figures are printed, so every earlier way out reports failure. The
    // bridge's id is kept outside the feeder's block for the cleanup, and -1 makes stopProgram do
    // nothing.
    int status = 1;
    pid_t bridgePid = -1;
    // Both sockets must exist before the bridge is started, because it connects to the bus and to
    // snmpd.
    if (!waitForFile(QString::fromStdString(socketPath), 10) ||
        !waitForFile(root + QStringLiteral("/var/agentx/master"), 10)) {
        fprintf(stderr, "the bus daemon or snmpd did not start\n");
    } else {
        qputenv("TOPICSVC_SOCKET", QByteArray::fromStdString(socketPath));
        qputenv("SCADA_ROOT", root.toLocal8Bit());
        Feeder feeder;
        s_feeder = &feeder;
        feeder.bus.initialize(QStringLiteral("snmpbench"), &Feeder::ignore, nullptr, 65536, 65536, 0);
        feeder.bridge = spawnProgram({(bin + QStringLiteral("/snmpbridge")).toStdString()}, unitEnv);
        bridgePid = feeder.bridge;
        auto publish = [&] {
            // 30 scalars and two tables of 100 rows.
            for (int n = 1; n <= Mib::ScalarCount; ++n)
                feeder.real(QByteArray("S" + QByteArray::number(n)).constData(), 1.0f);
            feeder.text("Ssn", "300");
            feeder.real("Sambient", 23.7f);
            // These counts must agree with the loop below, and the readiness check waits for
            // exactly 100.
            feeder.integer("Sgaugecount", 100);
            feeder.integer("Sinputcount", 100);
            for (int r = 1; r <= 100; ++r) {
                const QByteArray n = QByteArray::number(r);
                feeder.real(("G" + n + "P").constData(), 1000.0f + r);
                feeder.real(("G" + n + "T").constData(), 80.0f);
                feeder.integer(("G" + n + "time").constData(), 1700000000);
                feeder.text(("G" + n + "name").constData(), "gauge " + n);
                feeder.real(("I" + n + "F").constData(), 12.0f);
                feeder.text(("I" + n + "name").constData(), "input " + n);
            }
            feeder.bus.flush();
        };
        init_snmp("snmp_bench");
        netsnmp_session *session = openSession(port);
        // The instance of a scalar is its object identifier followed by 0, and a GET needs the
        // full instance name.
        const Mib::Oid count = [] {
            Mib::Oid oid = Mib::scalarOid(6);
            oid.append(0);
            return oid;
        }();
        // Wait until the sub-agent answers with the rows; the records go out again until it
        // has joined the bus.
        bool ready = false;
        const double deadline = nowSeconds() + 30;
        double published = 0;
        // A session that could not be opened skips the loop and ends in the failure message.
        // Requests repeat about every 100 ms, but the records go out at most once a second.
        while (session && !ready && nowSeconds() < deadline) {
            feeder.keepAlive();
            if (nowSeconds() - published > 1.0) {
                published = nowSeconds();
                publish();
            }
            netsnmp_pdu *pdu = snmp_pdu_create(SNMP_MSG_GET);
            snmp_add_null_var(pdu, count.ids, size_t(count.length));
            netsnmp_pdu *response = nullptr;
            // The type is checked before the value is read as an integer, since a missing object
            // comes back with a different type and no value.
            if (snmp_synch_response(session, pdu, &response) == STAT_SUCCESS && response &&
                response->variables && response->variables->type == ASN_INTEGER &&
                *response->variables->val.integer == 100)
                ready = true;
            if (response)
                snmp_free_pdu(response);
            if (!ready)
                usleep(100000);
        }
        if (!ready) {
            fprintf(stderr, "snmpbridge did not answer\n");
        } else {
            Mib::Oid ours = Mib::scalarOid(12);
            ours.append(0);
            const oid sysUpTime[] = {1, 3, 6, 1, 2, 1, 1, 3, 0};
            const Mib::Oid module = Mib::moduleRoot();
            const oid mib2[] = {1, 3, 6, 1, 2, 1};
            const Figures getOurs = benchGet(session, ours.ids, size_t(ours.length), seconds);
            const Figures getTheirs = benchGet(session, sysUpTime, 9, seconds);
            const Figures walkOurs = benchWalk(session, module.ids, size_t(module.length), 100000, seconds);
            // Runs after our own walk because its object count is the limit here, which makes both
            // walks the same length. If ours found nothing, the limit is 0 and no ratio is
            // printed.
            const Figures walkTheirs = benchWalk(session, mib2, 6, walkOurs.objects, seconds);
            printf("%-34s %12s %10s %8s\n", "through snmpd", "requests/s", "p50 ms", "objects");
            printf("%-34s %12.0f %10.3f %8s\n", "GET snmpbridge scalar", getOurs.perSecond, getOurs.p50Ms,
                   "1");
            printf("%-34s %12.0f %10.3f %8s\n", "GET snmpd sysUpTime.0", getTheirs.perSecond, getTheirs.p50Ms,
                   "1");
            printf("%-34s %12.1f %10.3f %8d\n", "bulk walk snmpbridge module", walkOurs.perSecond,
                   walkOurs.p50Ms, walkOurs.objects);
            printf("%-34s %12.1f %10.3f %8d\n", "bulk walk snmpd mib-2 (same count)", walkTheirs.perSecond,
                   walkTheirs.p50Ms, walkTheirs.objects);
            if (getTheirs.perSecond > 0 && walkTheirs.perSecond > 0)
                printf("ratios (snmpbridge / snmpd): GET %.2f, bulk walk %.2f (target at least 0.20)\n",
                       getOurs.perSecond / getTheirs.perSecond, walkOurs.perSecond / walkTheirs.perSecond);
            status = 0;
        }
        if (session)
            snmp_close(session);
        // Cleared before the feeder goes out of scope, so the pointer never outlives it.
        s_feeder = nullptr;
    }
    // The programs stop in the reverse order of their start, and the folder goes last because they
    // keep their sockets and state in it.
    stopProgram(bridgePid);
    stopProgram(snmpd);
    stopProgram(daemon);
    QDir(root).removeRecursively();
    return status;
}
