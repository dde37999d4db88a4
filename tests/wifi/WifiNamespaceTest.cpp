// The Wi-Fi role end to end in network namespaces: linkwarden in a "unit" namespace drives
// wifi-sim, whose air side is a tap in an "air" namespace where Debian's clients (busybox
// udhcpc, dig, ping, arping) and a TCP client talk to the access point. Needs root to make
// namespaces; skips with the reason otherwise.
#include "UnitTestSupport.h"

#include "Message.h"
#include "SystemActions.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace
{

// The order of the candidates decides, and the first executable one wins. An empty result means
// none was found, which SetUp turns into a skip.
QString findTool(const QStringList &candidates)
{
    for (const QString &c : candidates)
        if (QFileInfo(c).isExecutable())
            return c;
    return QString();
}

// Runs a program to its end (outside any namespace of ours) and returns its status.
int runQuiet(const QString &program, const QStringList &arguments, QByteArray *output = nullptr)
{
    TestProcess p;
    // A program that cannot be started gives -1, so callers that compare with 0 need no separate
    // case; output is then left as it was.
    if (!p.start(program, arguments))
        return -1;
    const int status = p.wait(30000);
    if (output)
        *output = p.output();
    return status;
}

// A socket made inside a named network namespace (the thread that makes it enters the
// namespace; the socket stays there).
int socketInNamespace(const QString &name)
{
    // Stays -1 whether the namespace file, entering it or making the socket fails, so one check by
    // the caller covers all three.
    int result = -1;
    // setns moves just the calling thread. Doing it on a short-lived thread leaves the test's own
    // thread in its namespace, with nothing to switch back.
    std::thread maker([&] {
        const int ns =
            ::open(QByteArray("/var/run/netns/" + name.toLocal8Bit()).constData(), O_RDONLY | O_CLOEXEC);
        if (ns < 0)
            return;
        if (setns(ns, CLONE_NEWNET) == 0)
            result = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ::close(ns);
    });
    // The join must come before result is read, since the other thread writes it without a lock.
    maker.join();
    return result;
}

TEST(WifiRole, WithoutTheChipTheProcessEndsWithMinusOne)
{
    TestUnit unit;
    ASSERT_TRUE(unit.start());
    unit.enterEnvironment();
    TestBusClient bus;
    ASSERT_TRUE(bus.join(QStringLiteral("wifitest")));
    // Watching starts before the process does, so that a line printed early in its life is not
    // missed.
    ASSERT_TRUE(bus.watchDebug(QStringLiteral("linkwarden")));
    TestProcess linkwarden;
    ASSERT_TRUE(linkwarden.start(unitBinDir() + QStringLiteral("/linkwarden"),
                                 {QStringLiteral("ow"), QStringLiteral("c6")}, unit.environment()));
    // An exit status keeps 8 bits, so the process's -1 arrives as 255.
    EXPECT_EQ(linkwarden.wait(30000), 255) << linkwarden.output().constData();
    EXPECT_TRUE(
        bus.waitForDebugLine(QStringLiteral("linkwarden"), "Failed to read WIFI control register!", 10000));
}

// Owns the named namespaces a test makes and deletes them when it goes. They are entries in the
// system that outlive the process, so without the destructor each run would leave two behind.
class Namespaces
{
public:
    ~Namespaces()
    {
        for (const QString &n : m_names)
            runQuiet(m_ip, {QStringLiteral("netns"), QStringLiteral("del"), n});
    }
    bool add(const QString &ip, const QString &name, QString *why)
    {
        m_ip = ip;
        QByteArray output;
        if (runQuiet(ip, {QStringLiteral("netns"), QStringLiteral("add"), name}, &output) != 0) {
            *why = QString::fromLocal8Bit(output).trimmed();
            return false;
        }
        // Recorded after the command succeeded, so the destructor does not delete a namespace of
        // the same name that somebody else made.
        m_names << name;
        return true;
    }

private:
    QString m_ip;
    QStringList m_names;
};

class WifiNamespaces : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The checks that can skip come first and change nothing on the machine; the unit and the
        // simulator start once all of them have passed.
        if (geteuid() != 0)
            GTEST_SKIP() << "network namespaces need root";
        if (!QFileInfo::exists(QStringLiteral("/dev/net/tun")))
            GTEST_SKIP() << "no /dev/net/tun on this machine";
        ip = findTool(
            {QStringLiteral("/usr/sbin/ip"), QStringLiteral("/sbin/ip"), QStringLiteral("/usr/bin/ip")});
        busybox = findTool({QStringLiteral("/bin/busybox"), QStringLiteral("/usr/bin/busybox")});
        dig = findTool({QStringLiteral("/usr/bin/dig")});
        ping = findTool({QStringLiteral("/usr/bin/ping"), QStringLiteral("/bin/ping")});
        arping = findTool({QStringLiteral("/usr/sbin/arping"), QStringLiteral("/usr/bin/arping")});
        ifconfig = findTool({QStringLiteral("/usr/sbin/ifconfig"), QStringLiteral("/sbin/ifconfig")});
        const QStringList tools = {ip, busybox, dig, ping, arping, ifconfig};
        for (const QString &t : tools)
            if (t.isEmpty())
                GTEST_SKIP() << "a peer program is missing (ip, busybox, dig, ping, arping, ifconfig)";

        // The process id keeps two runs at the same time apart: process 4321 uses lwair4321 and
        // lwunit4321.
        const QString suffix = QString::number(getpid());
        air = QStringLiteral("lwair") + suffix;
        unitNs = QStringLiteral("lwunit") + suffix;
        QString why;
        if (!namespaces.add(ip, air, &why) || !namespaces.add(ip, unitNs, &why))
            GTEST_SKIP() << "cannot make network namespaces: " << why.toStdString();

        ASSERT_TRUE(unit.start());
        unit.enterEnvironment();
        const QString root = unit.root();
        ASSERT_TRUE(QDir(root).mkpath(QStringLiteral("root/config")));
        // The serial number comes back in the network name the test expects, Brevant_SN300.
        ASSERT_TRUE(writeFile(root + QStringLiteral("/root/config/system.xml"),
                              "<system>\n  <serialNumber>300</serialNumber>\n</system>\n"));
        // This domain has to match the one checked in the DHCP lease below.
        ASSERT_TRUE(writeFile(root + QStringLiteral("/root/config/linkwarden.conf"), "ap-domain=unit.lan\n"));
        QFile::setPermissions(root + QStringLiteral("/root/config/linkwarden.conf"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        ASSERT_TRUE(QDir(root).mkpath(QStringLiteral("procfix")));
        // The test hands this folder to linkwarden as SCADA_PROC_ROOT, so the module list it finds
        // there does not depend on the machine's kernel.
        ASSERT_TRUE(writeFile(root + QStringLiteral("/procfix/modules"), "tun 61440 2 - Live 0x0\n"));
        QString error;
        ASSERT_TRUE(SystemActions::installStandIns(root, QString(), &error)) << error.toStdString();
        // The unit namespace's real ifconfig configures the tap.
        const QString standIn = SystemActions::standInFolder(root) + QStringLiteral("/ifconfig");
        QFile::remove(standIn);
        ASSERT_TRUE(QFile::link(ifconfig, standIn));

        // A gate for the simulator: it gets the read end as descriptor 3, and the test later
        // writes one byte to let the chip answer. Close-on-exec keeps the write end out of the
        // child processes.
        int hold[2];
        ASSERT_EQ(pipe2(hold, O_CLOEXEC), 0);
        holdWrite = hold[1];
        ASSERT_TRUE(
            sim.start(ip,
                      {QStringLiteral("netns"), QStringLiteral("exec"), air, QStringLiteral(WIFI_SIM_PATH),
                       QStringLiteral("--device"), root + QStringLiteral("/root/scada_wifi"),
                       QStringLiteral("--tap"), QStringLiteral("air0"), QStringLiteral("--hold-fd"),
                       QStringLiteral("3"), QStringLiteral("--double-answer"), QStringLiteral("3")},
                      {}, hold[0], TestProcess::Capture::OutputOnly));
        ::close(hold[0]);
        // The simulator has to be ready before the test body starts linkwarden, which needs the
        // device it serves.
        ASSERT_TRUE(sim.waitForOutput("ready\n", 20000)) << sim.output().constData();
        ASSERT_TRUE(bus.join(QStringLiteral("wifitest")));
    }

    // GoogleTest calls this after a skipped or failed SetUp too, hence the checks for what was
    // really started. linkwarden is stopped before the simulator so that it still has a chip to
    // talk to while it shuts down.
    void TearDown() override
    {
        if (holdWrite >= 0)
            ::close(holdWrite);
        if (linkwarden.pid() > 0 && linkwarden.running()) {
            linkwarden.signal(SIGUSR1);
            linkwarden.wait(10000);
        }
        if (sim.pid() > 0 && sim.running()) {
            sim.signal(SIGTERM);
            sim.wait(10000);
        }
    }

    // Cheap enough to call from every waiting loop: calls less than 2 s after the last message
    // return at once. The message goes to a topic that carries linkwarden's process id.
    void keepalive()
    {
        if (testNowMs() - lastKeepalive < 2000)
            return;
        lastKeepalive = testNowMs();
        bus.send(QStringLiteral("Message.ExtProc.to.%1").arg(linkwarden.pid()),
                 keepaliveMessage(qint32(getpid())));
    }

    // Runs a client in the air namespace, keeping linkwarden alive meanwhile.
    int inAir(const QStringList &command, QByteArray *output, int timeoutMs = 30000)
    {
        TestProcess p;
        if (!p.start(ip, QStringList{QStringLiteral("netns"), QStringLiteral("exec"), air} + command))
            return -1;
        // Waiting in slices of 200 ms leaves room for keepalives, which one long wait would hold
        // back. A negative status means the client still runs, so a timeout returns -1, as a
        // failed start does; after a failed start output keeps its former content.
        const long long deadline = testNowMs() + timeoutMs;
        int status = -1;
        while ((status = p.wait(200)) < 0 && testNowMs() < deadline)
            keepalive();
        *output = p.output();
        return status;
    }

    QString ip, busybox, dig, ping, arping, ifconfig;
    QString air, unitNs;
    // Declared before the unit and the processes, and so destroyed after them: the namespaces are
    // deleted last.
    Namespaces namespaces;
    TestUnit unit;
    TestProcess sim;
    TestProcess linkwarden;
    TestBusClient bus;
    int holdWrite = -1;
    long long lastKeepalive = 0;
};

TEST_F(WifiNamespaces, TheAccessPointLeasesAnswersAndBridges)
{
    const QString root = unit.root();
    // "ip netns exec" replaces itself with the program it runs, so pid() is linkwarden's own
    // process id, which the bus topics below are built from.
    ASSERT_TRUE(linkwarden.start(
        ip,
        {QStringLiteral("netns"), QStringLiteral("exec"), unitNs,
         unitBinDir() + QStringLiteral("/linkwarden"), QStringLiteral("ow"), QStringLiteral("c6")},
        unit.environment() +
            QStringList{QStringLiteral("SCADA_PROC_ROOT=") + root + QStringLiteral("/procfix")}));
    // The topic contains the process id, so it can be asked for only after the start. The held
    // chip closes the gap: no report can come before the test listens.
    ASSERT_TRUE(bus.want(QStringLiteral("Message.ExtProc.from.%1").arg(linkwarden.pid())));
    ASSERT_TRUE(bus.watchDebug(QStringLiteral("linkwarden")));
    // The chip answers only once the test listens for the access point's report.
    ASSERT_EQ(::write(holdWrite, "g", 1), 1);
    ::close(holdWrite);
    // Marks the descriptor as closed, or TearDown would close the number again, by then perhaps in
    // use for something else.
    holdWrite = -1;

    ReceivedRecord info;
    ASSERT_TRUE(bus.waitFor([](const ReceivedRecord &r) { return r.message.command() == 121; }, 30000, &info))
        << linkwarden.output().constData();
    ASSERT_STREQ(info.message.formatString(), "ccSSS");
    // The chip answered its third read twice; the copy was drained before the next read.
    EXPECT_TRUE(bus.waitForDebugLine(QStringLiteral("linkwarden"), "bytes from input buffer: [", 1));
    // The access point is on, and its channel 6 comes from the argument "c6".
    EXPECT_EQ(info.message.parameterAsInt32(0), 1);
    EXPECT_EQ(info.message.parameterAsInt32(1), 6);
    EXPECT_STREQ(info.message.parameterAsString(2), "Brevant_SN300");
    const QString mac = QString::fromLatin1(info.message.parameterAsString(3));
    // The address is reported in lower case. The same text is looked for in the simulator's output
    // here and in arping's answer further down.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^([0-9a-f]{2}:){5}[0-9a-f]{2}$")).match(mac).hasMatch())
        << mac.toStdString();
    EXPECT_STREQ(info.message.parameterAsString(4), "10.219.0.1");
    ASSERT_TRUE(sim.waitForOutput(
        QStringLiteral("access point ssid=Brevant_SN300 channel=6 open mac=%1").arg(mac).toLatin1(), 10000))
        << sim.output().constData();

    // DHCP: busybox's client gets 10.219.X.Y/16 with our options, twice the same address.
    const QString script = root + QStringLiteral("/udhcpc.script");
    const QString leaseLog = root + QStringLiteral("/leases.txt");
    // udhcpc runs this script for several events, and just "bound" is handled. It then appends one
    // line of eight fields and gives the address to the interface, which the dig, ping and TCP
    // steps below depend on.
    ASSERT_TRUE(writeFile(
        script, QStringLiteral("#!%1 sh\n"
                               "[ \"$1\" = bound ] || exit 0\n"
                               "echo \"$ip $subnet $router $dns $domain $lease $serverid $broadcast\" >> %2\n"
                               "%1 ifconfig \"$interface\" \"$ip\" netmask \"$subnet\"\n")
                    .arg(busybox, leaseLog)
                    .toLocal8Bit()));
    // udhcpc executes the script directly, so it needs the execute bit.
    QFile::setPermissions(script, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    QByteArray output;
    // With -n and -q the client ends either way, without a lease or right after getting one, so
    // status 0 means a lease. Five tries of 2 s stay well inside the 30 s of inAir.
    const QStringList udhcpc = {busybox,
                                QStringLiteral("udhcpc"),
                                QStringLiteral("-i"),
                                QStringLiteral("air0"),
                                QStringLiteral("-n"),
                                QStringLiteral("-q"),
                                QStringLiteral("-f"),
                                QStringLiteral("-t"),
                                QStringLiteral("5"),
                                QStringLiteral("-T"),
                                QStringLiteral("2"),
                                QStringLiteral("-s"),
                                script};
    ASSERT_EQ(inAir(udhcpc, &output), 0) << output.constData();
    ASSERT_EQ(inAir(udhcpc, &output), 0) << output.constData();
    QFile leases(leaseLog);
    ASSERT_TRUE(leases.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = leases.readAll().trimmed().split('\n');
    // One line for each of the two runs; a run that got no lease would have added none.
    ASSERT_EQ(lines.size(), 2);
    const QList<QByteArray> fields = lines[0].split(' ');
    // split keeps empty parts, so an option the server left out still counts as a field and shows
    // up as a wrong value below, not as a shift of the others.
    ASSERT_EQ(fields.size(), 8) << lines[0].constData();
    EXPECT_TRUE(fields[0].startsWith("10.219.")) << lines[0].constData();
    EXPECT_EQ(fields[1], "255.255.0.0");
    EXPECT_EQ(fields[2], "10.219.0.1");
    EXPECT_EQ(fields[3], "10.219.0.1");
    EXPECT_EQ(fields[4], "unit.lan");
    // One day in seconds, 24 * 3600.
    EXPECT_EQ(fields[5], "86400");
    EXPECT_EQ(fields[6], "10.219.0.1");
    EXPECT_EQ(fields[7], "10.219.255.255");
    EXPECT_EQ(lines[1], lines[0]) << "the second lease is the same";

    // The offer's options come in the access point's order (scapy reads the raw offer).
    ASSERT_EQ(inAir({QStringLiteral("/usr/bin/python3"), QStringLiteral(DHCP_OPTIONS_SCRIPT),
                     QStringLiteral("air0"), QStringLiteral("5c:26:0a:77:00:01")},
                    &output),
              0)
        << output.constData();
    // The last line (scapy may warn before it).
    const QList<QByteArray> offer = output.trimmed().split('\n').last().split(' ');
    ASSERT_GE(offer.size(), 2) << output.constData();
    EXPECT_TRUE(offer[0].startsWith("10.219.")) << output.constData();
    // The script asks with another hardware address than udhcpc did, so getting the same address
    // would mean two clients sharing one.
    EXPECT_NE(offer[0], fields[0]) << "another client gets another address";
    // The option codes as they stand in the packet, from the message type (53) to the end mark
    // (255). Comparing one joined text checks both the set and the order.
    EXPECT_EQ(offer.mid(1).join(' '), QByteArray("53 54 51 58 59 1 28 15 6 3 255"));

    // DNS: one A record with a day's TTL; an unknown name gets none.
    ASSERT_EQ(inAir({dig, QStringLiteral("@10.219.0.1"), QStringLiteral("WIFI"), QStringLiteral("+noall"),
                     QStringLiteral("+answer"), QStringLiteral("+tries=2"), QStringLiteral("+time=3")},
                    &output),
              0)
        << output.constData();
    // With +noall +answer dig prints nothing but the answer records, one to a line, so the line
    // count is the record count.
    const QList<QByteArray> answers = output.trimmed().split('\n');
    ASSERT_EQ(answers.size(), 1) << output.constData();
    // dig separates the columns with tabs; simplified turns each run of white space into one
    // space.
    EXPECT_EQ(answers[0].simplified(), "WIFI. 86400 IN A 10.219.0.1");
    ASSERT_EQ(inAir({dig, QStringLiteral("@10.219.0.1"), QStringLiteral("nothing.example"),
                     QStringLiteral("+tries=2"), QStringLiteral("+time=3")},
                    &output),
              0)
        << output.constData();
    // dig ends with 0 for any reply it receives, so the kind of answer has to be read from its
    // text: an unknown name is answered without an error and with no records.
    EXPECT_TRUE(output.contains("status: NOERROR")) << output.constData();
    EXPECT_TRUE(output.contains("ANSWER: 0")) << output.constData();

    // Ping with 1,200 bytes: 940 come back (948 with the ICMP header).
    inAir({ping, QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("-W"), QStringLiteral("5"),
           QStringLiteral("-s"), QStringLiteral("1200"), QStringLiteral("10.219.0.1")},
          &output);
    // The exit status of ping is not looked at; the length it prints for the reply decides.
    EXPECT_TRUE(output.contains("948 bytes from 10.219.0.1")) << output.constData();

    // ARP names the access point's MAC.
    ASSERT_EQ(
        inAir({arping, QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("-w"), QStringLiteral("5"),
               QStringLiteral("-I"), QStringLiteral("air0"), QStringLiteral("10.219.0.1")},
              &output),
        0)
        << output.constData();
    // Lowered first, since the tool may print the address in capitals while mac is in lower case.
    EXPECT_TRUE(output.toLower().contains(mac.toLatin1())) << output.constData();

    // TCP from the air reaches a listener of the unit's own stack through the "wifi" tap.
    const int listener = socketInNamespace(unitNs);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Port 0 lets the kernel choose a free port; getsockname below writes it back into address,
    // which the client then connects to.
    address.sin_port = 0;
    inet_pton(AF_INET, "10.219.0.1", &address.sin_addr);
    // Binding to this address works only if the unit's namespace already has it on an interface,
    // so this also checks that the tap was configured.
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0) << strerror(errno);
    ASSERT_EQ(listen(listener, 1), 0);
    socklen_t length = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length);
    const int client = socketInNamespace(air);
    ASSERT_GE(client, 0);
    // Without blocking, connect returns at once and the handshake goes on in the background while
    // the loop below sends keepalives.
    fcntl(client, F_SETFL, O_NONBLOCK);
    ::connect(client, reinterpret_cast<sockaddr *>(&address), sizeof address);
    int accepted = -1;
    // One limit of 30 s for both loops: time spent waiting for the connection is taken from the
    // time left for the text.
    const long long deadline = testNowMs() + 30000;
    while (accepted < 0 && testNowMs() < deadline) {
        keepalive();
        pollfd p{listener, POLLIN, 0};
        if (poll(&p, 1, 200) > 0)
            accepted = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    }
    ASSERT_GE(accepted, 0) << "no connection through the tap";
    ASSERT_EQ(::write(accepted, "unit says hello", 15), 15);
    char got[32] = {};
    ssize_t n = -1;
    while (n <= 0 && testNowMs() < deadline) {
        keepalive();
        pollfd p{client, POLLIN, 0};
        if (poll(&p, 1, 200) > 0)
            n = ::read(client, got, sizeof got);
    }
    // If nothing arrived n is still -1; raising it to 0 gives an empty array, so the comparison
    // fails plainly instead of using a negative length.
    EXPECT_EQ(QByteArray(got, int(std::max<ssize_t>(n, 0))), QByteArray("unit says hello"));
    ::close(accepted);
    ::close(client);
    ::close(listener);

    // Quit: the chip ends held in reset and powered off.
    bus.send(QStringLiteral("Message.ExtProc.to.%1").arg(linkwarden.pid()), makeMessage(1));
    // The quit message must end the process with 0 by itself. TearDown then finds it no longer
    // running and sends no signal.
    EXPECT_EQ(linkwarden.wait(20000), 0) << linkwarden.output().constData();
    sim.signal(SIGTERM);
    sim.wait(10000);
}

} // namespace
