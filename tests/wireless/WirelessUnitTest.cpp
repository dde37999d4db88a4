// The desktop's wireless commands on a whole unit: the bus daemon, the card-rack simulator
// with the wireless board in slot 6, scada with its I/O process and netbridge, and the real
// linkwarden that scada starts and stops, against wifi-sim (Wi-Fi) or modem-sim with
// pppd-sim (modem). Everything runs in a network namespace of the test's own, so that the
// access point's tap and the link port touch nothing else on the machine; without root
// the tests skip with the reason.
#include "LinkTestSupport.h"
#include "ModemControl.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QRegularExpression>

#include <csignal>
#include <functional>
#include <sched.h>

using namespace LinkConstants;

namespace
{

const char *const Imei = "353000110022334";
const char *const Iccid = "89011703278100011234";

QString findTool(const QStringList &candidates)
{
    for (const QString &c : candidates)
        if (QFileInfo(c).isExecutable())
            return c;
    return QString();
}

QByteArray fileText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The children of a process whose program is linkwarden, with their argument words.
QList<QPair<pid_t, QStringList>> linkwardenChildren(pid_t parent)
{
    QList<QPair<pid_t, QStringList>> found;
    QDirIterator it(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        const QString folder = it.next();
        bool ok = false;
        const pid_t pid = pid_t(QFileInfo(folder).fileName().toInt(&ok));
        if (!ok)
            continue;
        // "pid (name) state ppid ...": the fields after the name's closing parenthesis.
        const QByteArray stat = fileText(folder + QStringLiteral("/stat"));
        const int close = int(stat.lastIndexOf(')'));
        if (close < 0)
            continue;
        const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
        if (fields.size() < 2 || fields[0] == "Z" || fields[1].toInt() != parent)
            continue;
        QStringList words;
        for (const QByteArray &word : fileText(folder + QStringLiteral("/cmdline")).split('\0'))
            if (!word.isEmpty())
                words << QString::fromLocal8Bit(word);
        if (!words.isEmpty() && words.first().endsWith(QLatin1String("linkwarden")))
            found << qMakePair(pid, words.mid(1));
    }
    return found;
}

// True once the process is gone or a zombie.
bool ended(pid_t pid)
{
    const QByteArray stat = fileText(QStringLiteral("/proc/%1/stat").arg(pid));
    const int close = int(stat.lastIndexOf(')'));
    return stat.isEmpty() || (close >= 0 && stat.mid(close + 2, 1) == "Z");
}

class WirelessUnit : public LinkEndToEnd
{
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "a network namespace of the test's own needs root";
        ip = findTool(
            {QStringLiteral("/usr/sbin/ip"), QStringLiteral("/sbin/ip"), QStringLiteral("/usr/bin/ip")});
        if (ip.isEmpty())
            GTEST_SKIP() << "the ip program is missing";
        // This process and everything it starts from here on share a fresh network namespace.
        if (unshare(CLONE_NEWNET) != 0)
            GTEST_SKIP() << "cannot make a network namespace: " << strerror(errno);
        {
            TestProcess up;
            ASSERT_TRUE(up.start(ip, {QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"),
                                      QStringLiteral("up")}));
            ASSERT_EQ(up.wait(30000), 0) << up.output().constData();
        }
        LinkEndToEnd::SetUp();
        if (HasFatalFailure())
            return;
        // What the board, the process manager and linkwarden say, shown when a step fails.
        ASSERT_TRUE(bus.join(QStringLiteral("wirelesstest")));
        for (const char *label : {"linkwarden", "BottomWirelessBoard", "ExternalProcess",
                                  "ExternalProcessManager", "ConnectionManager"})
            ASSERT_TRUE(bus.watchDebug(QLatin1String(label)));
        ASSERT_TRUE(QDir().mkpath(root() + QStringLiteral("/root/config")));
        ASSERT_TRUE(QDir().mkpath(root() + QStringLiteral("/root/data/Default")));
        ASSERT_TRUE(QDir().mkpath(root() + QStringLiteral("/proc/net")));
        // The board in slot 6 with both links off; the flash block names modem type 2.
        ASSERT_TRUE(writeFile(root() + QStringLiteral("/root/config/system.xml"),
                              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root>\n"
                              "    <expansionCard slot=\"6\" type=\"bottom-wireless-board\">\n"
                              "        <modem-enabled value=\"0\"/>\n"
                              "        <modem-type value=\"0\"/>\n"
                              "        <baud-divisor value=\"84\"/>\n"
                              "        <wifi-enabled value=\"0\"/>\n"
                              "        <wifi-channel value=\"6\"/>\n"
                              "    </expansionCard>\n    <MODBUSManager/>\n</root>\n"));
        ASSERT_TRUE(writeFile(
            root() + QStringLiteral("/root/config/job.xml"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root>\n    <name>Default</name>\n</root>\n"));
        ASSERT_TRUE(writeFile(root() + QStringLiteral("/root/data/Default/.exists"), ""));
        const QString rackFile = root() + QStringLiteral("/wireless.rack");
        ASSERT_TRUE(
            writeFile(rackFile, "slot 6 bottom-wireless-board\n  fpga 0x00010101\n  cal-block valid\n"));
        ASSERT_TRUE(rack.start(unitBinDir() + QStringLiteral("/cardrack-sim"),
                               {QStringLiteral("--rack"), rackFile, QStringLiteral("--quiet")}, environment(),
                               -1, TestProcess::Capture::Nothing));
        const long long deadline = testNowMs() + 15000;
        while (rackControl(root(), "status").rfind("ok", 0) != 0 && testNowMs() < deadline)
            ::usleep(50 * 1000);
        ASSERT_EQ(rackControl(root(), "status").rfind("ok", 0), 0u) << "the simulator did not come up";
    }

    void TearDown() override
    {
        if (scada.pid() > 0 && scada.running()) {
            scada.signal(SIGTERM);
            scada.wait(20000);
        }
        qunsetenv("SCADA_PROC_ROOT");
        for (TestProcess *p : {&wifi, &modem}) {
            if (p->pid() > 0 && p->running()) {
                p->signal(SIGTERM);
                p->wait(10000);
            }
        }
    }

    // The type 2 modem of modem-sim with pppd-sim on both sides, the settings and a routing
    // table that holds the cloud server's route; extra control lines go to the simulator first.
    void startModemSim(const QList<QByteArray> &control = {})
    {
        const QString py = QStringLiteral(WIRELESS_TEST_PYTHON);
        QDir().mkpath(root() + QStringLiteral("/run"));
        // pppd's table: the peer route and the route to the cloud server.
        ASSERT_TRUE(
            writeFile(root() + QStringLiteral("/proc/net/route"),
                      "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
                      "ppp0\t0100400A\t00000000\t0005\t0\t0\t0\tFFFFFFFF\t0\t0\t0\n"
                      "ppp0\t097100CB\t0100400A\t0007\t0\t0\t0\tFFFFFFFF\t0\t0\t0\n"));
        const QString settings = root() + QStringLiteral("/root/config/linkwarden.conf");
        ASSERT_TRUE(writeFile(settings, "sim-pin=4321\nsim-pin-att=4321\napn-att=m2m.att.example\n"
                                        "apn-verizon=vzwinternet\ncloud-server=203.0.113.9\n"));
        QFile::setPermissions(settings, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        const QString wrapper = SystemActions::standInFolder(root()) + QStringLiteral("/pppd");
        QFile::remove(wrapper);
        ASSERT_TRUE(writeFile(
            wrapper, QStringLiteral("#!/bin/sh\nexec %1 %2/pppd-sim --quiet --log %3/run/pppd-unit.log "
                                    "--local 10.64.0.2 --peer 10.64.0.1 \"$@\"\n")
                         .arg(py, unitBinDir(), root())
                         .toLocal8Bit()));
        QFile::setPermissions(wrapper,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        ASSERT_TRUE(modem.start(
            py,
            {unitBinDir() + QStringLiteral("/modem-sim"), QStringLiteral("--type"), QStringLiteral("2"),
             QStringLiteral("--device"), root() + QStringLiteral("/dev/scada_mdm"), QStringLiteral("--ctl"),
             root() + QStringLiteral("/run/modem.ctl"), QStringLiteral("--peer"),
             QStringLiteral(
                 "%1 %2/pppd-sim --quiet --log %3/run/pppd-net.log --local 10.64.0.1 --peer 10.64.0.2")
                 .arg(py, unitBinDir(), root())},
            {}, -1, TestProcess::Capture::OutputOnly));
        ASSERT_TRUE(modem.waitForLine("ready", 20000)) << modem.output().constData();
        for (const QByteArray &line : control)
            ASSERT_TRUE(modemControl(root() + QStringLiteral("/run/modem.ctl"), line).isEmpty())
                << line.constData();
    }

    // The one linkwarden child of scada, waiting for it to appear.
    pid_t waitForLinkwarden(const QStringList &arguments, int timeoutMs)
    {
        const long long deadline = testNowMs() + timeoutMs;
        while (testNowMs() < deadline) {
            for (const auto &child : linkwardenChildren(scada.pid()))
                if (child.second == arguments)
                    return child.first;
            keepLinkAlive();
            ::usleep(50 * 1000);
        }
        return -1;
    }

    bool waitForEnd(pid_t pid, int timeoutMs)
    {
        const long long deadline = testNowMs() + timeoutMs;
        while (!ended(pid) && testNowMs() < deadline) {
            keepLinkAlive();
            ::usleep(50 * 1000);
        }
        return ended(pid);
    }

    // The next broadcast of a command that satisfies the check; false at the deadline. The
    // desktop link drops a silent connection, so a time request goes out every few seconds.
    bool waitForBroadcast(int command, const std::function<bool(const Message &)> &check, int timeoutMs,
                          Message *found)
    {
        const long long deadline = testNowMs() + timeoutMs;
        while (testNowMs() < deadline) {
            if (!link.send(MESSAGE_GET_SYSTEM_TIME, ""))
                return false;
            Message message;
            if (!link.receive(command, &message,
                              int(std::min<long long>(5000, std::max<long long>(1, deadline - testNowMs())))))
                continue;
            if (check(message)) {
                *found = message;
                return true;
            }
        }
        return false;
    }

    // A time request now and then, so that the unit keeps the desktop connection.
    void keepLinkAlive()
    {
        if (link.fd() < 0 || testNowMs() - lastRequest < 5000)
            return;
        lastRequest = testNowMs();
        link.send(MESSAGE_GET_SYSTEM_TIME, "");
    }

    // The last debug lines received (the newest last).
    std::string debugLines(int count = 80)
    {
        bus.poll(1000);
        QList<QByteArray> lines;
        for (const ReceivedRecord &r : bus.records())
            if (r.token.startsWith(QLatin1String("DTT_")))
                lines << r.token.mid(4).toLatin1() + ": " + r.payload.left(r.payload.indexOf('\0'));
        return lines.mid(std::max(0, int(lines.size()) - count)).join('\n').toStdString();
    }

    // Everything the unit sent before now is read (and dropped).
    void sync()
    {
        Message reply;
        ASSERT_TRUE(link.request(&reply, 10000, MESSAGE_GET_SYSTEM_TIME, ""));
    }

    QString ip;
    TestBusClient bus;
    TestProcess rack;
    TestProcess wifi;
    TestProcess modem;
    RawLink link;
    long long lastRequest = 0;
};

} // namespace

// 0x2A80 on starts the access point on the chosen channel, 0x2A81 broadcasts what the access
// point reported, a repeated 0x2A80 changes nothing, 0x2A80 off stops it; 0x2A82 reads 0.
TEST_F(WirelessUnit, WifiCommandsStartReportAndStopTheAccessPoint)
{
    ASSERT_TRUE(wifi.start(unitBinDir() + QStringLiteral("/wifi-sim"),
                           {QStringLiteral("--device"), root() + QStringLiteral("/dev/scada_wifi"),
                            QStringLiteral("--tap"), QStringLiteral("air0")},
                           {}, -1, TestProcess::Capture::OutputOnly));
    ASSERT_TRUE(wifi.waitForOutput("ready\n", 20000)) << wifi.output().constData();
    startUnit();
    ASSERT_TRUE(link.connect(port) && link.identify());

    Message reply;
    ASSERT_TRUE(link.request(&reply, 10000, 0x2A81, ""));
    ASSERT_STREQ(reply.formatString(), "ccSSS");
    EXPECT_EQ(reply.parameterAsInt8(0), 0);
    EXPECT_STREQ(reply.parameterAsString(2), "");
    ASSERT_TRUE(link.request(&reply, 10000, 0x2A80, "i", 1));
    EXPECT_STREQ(reply.formatString(), "") << "a wrong shape gets the empty reply";

    ASSERT_TRUE(link.request(&reply, 10000, 0x2A80, "cc", 1, 11));
    ASSERT_STREQ(reply.formatString(), "c");
    EXPECT_EQ(reply.parameterAsInt8(0), 1);
    const pid_t first = waitForLinkwarden({QStringLiteral("ow"), QStringLiteral("c11")}, 20000);
    ASSERT_GT(first, 0) << "scada did not start linkwarden ow c11";

    // The access point's report reaches the desktop as 0x2A81.
    Message info;
    ASSERT_TRUE(waitForBroadcast(
        0x2A81, [](const Message &m) { return m.parameterAsInt8(0) == 1 && *m.parameterAsString(2); }, 60000,
        &info))
        << wifi.output().constData() << debugLines();
    ASSERT_STREQ(info.formatString(), "ccSSS");
    EXPECT_EQ(info.parameterAsInt8(1), 11);
    EXPECT_STREQ(info.parameterAsString(2), "Brevant_SN300");
    const QString mac = QString::fromLatin1(info.parameterAsString(3));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^([0-9a-f]{2}:){5}[0-9a-f]{2}$")).match(mac).hasMatch())
        << mac.toStdString();
    EXPECT_STREQ(info.parameterAsString(4), "10.219.0.1");
    // The chip was set up with what the desktop sees.
    EXPECT_TRUE(wifi.waitForOutput(
        QStringLiteral("access point ssid=Brevant_SN300 channel=11 open mac=%1").arg(mac).toLatin1(), 10000))
        << wifi.output().constData();

    // Asked again, the board repeats the last report.
    ASSERT_TRUE(link.request(&reply, 10000, 0x2A81, ""));
    EXPECT_EQ(reply.parameterAsInt8(0), 1);
    EXPECT_STREQ(reply.parameterAsString(3), info.parameterAsString(3));
    ASSERT_TRUE(link.request(&reply, 10000, 0x2A82, ""));
    ASSERT_STREQ(reply.formatString(), "cii");
    EXPECT_EQ(reply.parameterAsInt8(0), 0);
    EXPECT_EQ(reply.parameterAsInt32(1), 0);
    EXPECT_EQ(reply.parameterAsInt32(2), 0);

    // The same switch and channel again: the running process stays.
    ASSERT_TRUE(link.request(&reply, 10000, 0x2A80, "cc", 1, 11));
    EXPECT_EQ(reply.parameterAsInt8(0), 1);
    sync();
    EXPECT_FALSE(ended(first));
    EXPECT_EQ(waitForLinkwarden({QStringLiteral("ow"), QStringLiteral("c11")}, 1000), first);

    // Off: the process ends, the board's texts empty.
    ASSERT_TRUE(link.request(&reply, 10000, 0x2A80, "cc", 0, 11));
    EXPECT_EQ(reply.parameterAsInt8(0), 1);
    EXPECT_TRUE(waitForEnd(first, 30000)) << "linkwarden still runs after 0x2A80 off";
    sync();
    ASSERT_TRUE(link.request(&reply, 10000, 0x2A81, ""));
    EXPECT_EQ(reply.parameterAsInt8(0), 0);
    EXPECT_STREQ(reply.parameterAsString(2), "");
    EXPECT_STREQ(reply.parameterAsString(3), "");
    EXPECT_STREQ(reply.parameterAsString(4), "");
    ASSERT_TRUE(link.request(&reply, 10000, 0x2A82, ""));
    EXPECT_EQ(reply.parameterAsInt8(0), 0);
    EXPECT_TRUE(linkwardenChildren(scada.pid()).isEmpty());
}

// 0x2A00 on starts the modem role with the flash block's modem type; its identification
// and status reach the desktop as 0x2A01 and 0x2A02; off stops it and the status reads
// -1, -1, -1, -1, 0, 0.
TEST_F(WirelessUnit, ModemCommandsStartReportAndStopTheModemRole)
{
    ASSERT_NO_FATAL_FAILURE(startModemSim());
    // scada and the linkwarden it starts read the routing table fixture.
    qputenv("SCADA_PROC_ROOT", QFile::encodeName(root() + QStringLiteral("/proc")));
    startUnit();
    ASSERT_TRUE(link.connect(port) && link.identify());

    // Off: no texts, the status -1 four times and zero counts.
    Message reply;
    ASSERT_TRUE(link.request(&reply, 10000, 0x2A02, ""));
    ASSERT_STREQ(reply.formatString(), "ccsiiii");
    EXPECT_EQ(reply.parameterAsInt8(0), -1);
    EXPECT_EQ(reply.parameterAsInt8(1), -1);
    EXPECT_EQ(reply.parameterAsInt16(2), -1);
    EXPECT_EQ(reply.parameterAsInt32(3), -1);
    EXPECT_EQ(reply.parameterAsInt32(4), 0);
    EXPECT_EQ(reply.parameterAsInt32(5), 0);
    ASSERT_TRUE(link.request(&reply, 10000, 0x2A01, ""));
    ASSERT_STREQ(reply.formatString(), "cSSS");
    EXPECT_EQ(reply.parameterAsInt8(0), 0);
    EXPECT_STREQ(reply.parameterAsString(1), "");

    ASSERT_TRUE(link.request(&reply, 10000, 0x2A00, "c", 1));
    ASSERT_STREQ(reply.formatString(), "c");
    EXPECT_EQ(reply.parameterAsInt8(0), 1);
    // The modem type comes from the board's flash block (2), not from the settings (0).
    const pid_t role = waitForLinkwarden({QStringLiteral("om"), QStringLiteral("t2")}, 20000);
    ASSERT_GT(role, 0) << "scada did not start linkwarden om t2";

    Message info;
    ASSERT_TRUE(waitForBroadcast(
        0x2A01, [](const Message &m) { return *m.parameterAsString(1) != 0; }, 90000, &info))
        << fileText(root() + QStringLiteral("/run/standins.log")).constData() << debugLines();
    EXPECT_EQ(info.parameterAsInt8(0), 1);
    EXPECT_STREQ(info.parameterAsString(1), Imei);
    EXPECT_STREQ(info.parameterAsString(2), Iccid);
    // Registered at attach, with the signal in dBm (the cell's codes follow with the first
    // housekeeping, 30 s later).
    Message status;
    ASSERT_TRUE(waitForBroadcast(
        0x2A02, [](const Message &m) { return m.parameterAsInt8(1) > 0; }, 90000, &status))
        << debugLines();
    EXPECT_EQ(status.parameterAsInt8(0), -73) << "CSQ 20 in dBm";
    EXPECT_GT(status.parameterAsInt32(6), 0) << "the time of the reading";

    ASSERT_TRUE(link.request(&reply, 10000, 0x2A00, "c", 0));
    EXPECT_EQ(reply.parameterAsInt8(0), 1);
    EXPECT_TRUE(waitForEnd(role, 60000)) << "linkwarden still runs after 0x2A00 off";
    sync();
    ASSERT_TRUE(link.request(&reply, 10000, 0x2A02, ""));
    EXPECT_EQ(reply.parameterAsInt8(0), -1);
    EXPECT_EQ(reply.parameterAsInt8(1), -1);
    EXPECT_EQ(reply.parameterAsInt16(2), -1);
    EXPECT_EQ(reply.parameterAsInt32(3), -1);
    EXPECT_EQ(reply.parameterAsInt32(4), 0);
    EXPECT_EQ(reply.parameterAsInt32(5), 0);
    EXPECT_GE(reply.parameterAsInt32(6), status.parameterAsInt32(6)) << "the time of the last reading stays";
    ASSERT_TRUE(link.request(&reply, 10000, 0x2A01, ""));
    EXPECT_EQ(reply.parameterAsInt8(0), 0);
    EXPECT_STREQ(reply.parameterAsString(1), "");
    EXPECT_STREQ(reply.parameterAsString(2), "");
}

// A bring-up that fails at start ends linkwarden with -1, and scada starts it again 25 s
// later: a modem silent for its first 30 s is connected by the second linkwarden without
// anybody doing anything.
TEST_F(WirelessUnit, AModemSilentAtStartIsBroughtUpByTheRestartedProcess)
{
    ASSERT_NO_FATAL_FAILURE(startModemSim({"silent on 30"}));
    const long long silent = testNowMs();
    qputenv("SCADA_PROC_ROOT", QFile::encodeName(root() + QStringLiteral("/proc")));
    startUnit();
    ASSERT_TRUE(link.connect(port) && link.identify());
    Message reply;
    ASSERT_TRUE(link.request(&reply, 10000, 0x2A00, "c", 1));
    const QStringList arguments{QStringLiteral("om"), QStringLiteral("t2")};
    const pid_t first = waitForLinkwarden(arguments, 20000);
    ASSERT_GT(first, 0) << "scada did not start linkwarden om t2";
    ASSERT_TRUE(waitForEnd(first, 60000)) << debugLines();
    EXPECT_TRUE(bus.waitForDebugLine(QStringLiteral("linkwarden"), "Failed to initialize modem!", 1))
        << debugLines();

    pid_t second = -1;
    const long long deadline = testNowMs() + 60000;
    while (second < 0 && testNowMs() < deadline) {
        for (const auto &child : linkwardenChildren(scada.pid()))
            if (child.second == arguments && child.first != first)
                second = child.first;
        keepLinkAlive();
        ::usleep(50 * 1000);
    }
    ASSERT_GT(second, 0) << "scada did not start linkwarden again" << debugLines();
    Message info;
    ASSERT_TRUE(waitForBroadcast(
        0x2A01, [](const Message &m) { return *m.parameterAsString(1) != 0; }, 90000, &info))
        << debugLines();
    EXPECT_STREQ(info.parameterAsString(1), Imei);
    EXPECT_GE(testNowMs() - silent, 30000);
    EXPECT_FALSE(ended(second));
}
