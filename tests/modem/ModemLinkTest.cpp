// linkwarden in its modem role, with the test as its parent and scada: modem-sim on a
// pseudo-terminal, pppd-sim in place of pppd on the unit and network sides, the route
// stand-in and a routing table fixture.
#include "ModemLinkFixture.h"

#include <cerrno>
#include <fcntl.h>

namespace
{

class ModemLink : public ModemLinkBase, public ::testing::WithParamInterface<int>
{
};
class LinkFrame : public ModemLinkBase
{
};

// The power-up sequence of each type from a register at 0, then the power-down at exit.
const char *const registerWrites[] = {
    "0xc0000000 0x40000000 0x00000000 0x00000000 0x20000000 0x00000000 0x40000000 0xc0000000",
    "0xc0000000 0x40000000 0x00000000 0x40000000 0xc0000000",
    "0xc0000000 0x40000000 0x60000000 0x40000000 0x00000000 0x40000000 0xc0000000",
    "0xc0000000 0x40000000 0x60000000 0x40000000 0x00000000 0x40000000 0xc0000000",
};

const char *const apnSetting[] = {"vzwinternet", "m2m.att.example", "m2m.att.example", "vzwinternet"};

} // namespace

// Each modem type from power-up to the cloud server's route, frames passing both ways.
TEST_P(ModemLink, BringsTheLinkUpAndPassesFrames)
{
    const int type = GetParam();
    writeSettings(QByteArray("sim-pin=") + PinSetting + "\nsim-pin-att=" + PinSetting +
                  "\napn-att=m2m.att.example\napn-verizon=vzwinternet\ncloud-server=" + CloudServer +
                  "\ndm-domain=dm.badvendor.example\n");
    // Type 1 wants the other PIN key; the SIM asks for the PIN of the type's key.
    ASSERT_TRUE(startModem(type, {QStringLiteral("--pin"), QLatin1String(PinSetting)}));
    ASSERT_TRUE(startLink({QStringLiteral("om"), QStringLiteral("t%1").arg(type), QStringLiteral("k")}));

    // 102 after the identification: the modem's IMEI and ICCID.
    ReceivedRecord info;
    ASSERT_TRUE(reply(102, &info, 60000)) << fileText(root + "/run/standins.log").constData();
    EXPECT_EQ(info.message.formatString(), std::string("cSSS"));
    EXPECT_EQ(std::string(info.message.parameterAsString(1)), "353000110022334");
    EXPECT_EQ(std::string(info.message.parameterAsString(2)), "89011703278100011234");

    ASSERT_TRUE(waitForRouteAdd(60000)) << modemControl(ctl, "lines").join('\n').toStdString();
    writeRoutes(true);

    // The unit side's echo request crossed to the network side and its reply came back, timed.
    QByteArray line;
    ASSERT_TRUE(scada.waitForDebugLine(QStringLiteral("linkwarden"), "ping reply (", 30000, &line));
    EXPECT_FALSE(line.contains("ping reply (-1ms)")) << line.constData();
    const long long deadline = testNowMs() + 20000;
    while (!fileText(root + "/run/pppd-unit.log").contains("recv ping reply seq 1") && testNowMs() < deadline)
        scada.poll(100000);
    EXPECT_TRUE(fileText(root + "/run/pppd-unit.log").contains("ip up local 10.64.0.2 peer 10.64.0.1"));
    EXPECT_TRUE(fileText(root + "/run/pppd-net.log").contains("recv ping request seq 1 from 10.64.0.2"));
    EXPECT_TRUE(fileText(root + "/run/pppd-unit.log").contains("recv ping reply seq 1"));

    // The AT traffic: the type's dial, and the PIN never in clear where the modem logs lines.
    const QStringList lines = modemControl(ctl, "lines");
    EXPECT_TRUE(
        lines.contains(type == 0 ? QStringLiteral("AT+CGDATA=\"ppp\",3,1") : QStringLiteral("ATD*99***1#")));
    EXPECT_TRUE(lines.contains(QStringLiteral("AT+CPIN=\"****\"")));
    const QString apnLine = type == 0 ? QStringLiteral("AT+CGDCONT=3,\"IPV4V6\",\"%1\"").arg(apnSetting[type])
                                      : QStringLiteral("AT+CGDCONT=1,\"IP\",\"%1\"").arg(apnSetting[type]);
    if (type == 3) { // no context defined: the type 3 module's default APN counts as present
        EXPECT_TRUE(lines.filter(QStringLiteral("AT+CGDCONT=")).isEmpty()) << lines.join('\n').toStdString();
    } else {
        EXPECT_TRUE(lines.contains(apnLine)) << lines.join('\n').toStdString();
    }

    // Quit: the modem is powered down and the process ends with 0.
    Message quit = makeMessage(1);
    ASSERT_TRUE(scada.send(ExtProcProtocol::toChildToken(link.pid()), quit));
    EXPECT_EQ(link.wait(60000), 0);
    EXPECT_EQ(modemControl(ctl, "writes").join(QLatin1Char(' ')), QLatin1String(registerWrites[type]));
    for (const QStringList &call : SystemActions::readStandInLog(root))
        EXPECT_NE(call.value(0), QStringLiteral("date")) << "the clock was already set";
}

INSTANTIATE_TEST_SUITE_P(Types, ModemLink, ::testing::Values(0, 1, 2, 3));

// Bad command lines end the start with -1 and the reason.
TEST_F(LinkFrame, RoleAndChannelChecks)
{
    struct Case {
        QStringList arguments;
        const char *line;
    } cases[] = {
        {{}, "Must select either modem or wifi!"},
        {{"om", "ow"}, "Must select either modem or wifi!"},
        {{"om", "c5"}, "Invalid WiFi channel!  Must be 1, 6, or 11."},
        {{"ow", "c12"}, "Invalid WiFi channel!  Must be 1, 6, or 11."},
        // No modem device: the bring-up fails.
        {{"om", "t0"}, "No MDM handle!"},
    };
    for (const Case &c : cases) {
        TestProcess process;
        ASSERT_TRUE(
            process.start(unitBinDir() + QStringLiteral("/linkwarden"), c.arguments, unit.environment()));
        EXPECT_TRUE(scada.waitForDebugLine(QStringLiteral("linkwarden"), c.line, 20000))
            << c.arguments.join(' ').toStdString();
        EXPECT_EQ(process.wait(20000), 255) << c.arguments.join(' ').toStdString();
    }
}

// Keepalives are answered with the process's pid; 101 off is echoed and ends the modem role.
TEST_F(LinkFrame, KeepaliveAndModemDisable)
{
    writeSettings(standardSettings);
    ASSERT_TRUE(startModem(2));
    ASSERT_TRUE(startLink({QStringLiteral("om"), QStringLiteral("t2")}));
    // Its tokens are wanted once it opens the devices.
    ASSERT_TRUE(scada.waitForDebugLine(QStringLiteral("linkwarden"), "Modem Type:", 60000));
    const QString to = ExtProcProtocol::toChildToken(link.pid());
    ASSERT_TRUE(scada.send(to, keepaliveMessage(qint32(getpid()))));
    ReceivedRecord record;
    ASSERT_TRUE(reply(0, &record, 10000));
    EXPECT_EQ(record.message.parameterAsInt32(0), qint32(link.pid()));

    Message unknown = makeMessage(77);
    ASSERT_TRUE(scada.send(to, unknown));
    EXPECT_TRUE(
        scada.waitForDebugLine(QStringLiteral("linkwarden"), "processMessage UNKNOWN COMMAND 77", 10000));

    Message disable;
    ASSERT_TRUE(disable.construct(101, "c", 0));
    ASSERT_TRUE(scada.send(to, disable));
    ASSERT_TRUE(reply(101, &record, 10000));
    EXPECT_EQ(record.message.parameterAsInt8(0), 0);
    EXPECT_EQ(link.wait(60000), 0);
}

// Identification only: 102 goes out, the APN and the attach are left alone, exit 0.
TEST_F(LinkFrame, IdentifyOnly)
{
    writeSettings(standardSettings);
    ASSERT_TRUE(startModem(0));
    ASSERT_TRUE(
        startLink({QStringLiteral("om"), QStringLiteral("t0"), QStringLiteral("i"), QStringLiteral("k")}));
    ReceivedRecord record;
    ASSERT_TRUE(reply(102, &record, 60000));
    EXPECT_EQ(link.wait(60000), 0);
    const QStringList lines = modemControl(ctl, "lines");
    EXPECT_TRUE(lines.contains(QStringLiteral("AT+SQNCCID")));
    EXPECT_TRUE(lines.filter(QStringLiteral("AT+CGDCONT")).isEmpty()) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.filter(QStringLiteral("AT+CGATT")).isEmpty()) << lines.join('\n').toStdString();
}

// A wrong PIN fails the bring-up; in debug mode no line anywhere carries the PIN.
TEST_F(LinkFrame, WrongPinFailsWithoutShowingIt)
{
    writeSettings("sim-pin=9876\napn-verizon=vzwinternet\n");
    ASSERT_TRUE(startModem(2, {QStringLiteral("--pin"), QStringLiteral("1111")}));
    ASSERT_TRUE(
        startLink({QStringLiteral("om"), QStringLiteral("t2"), QStringLiteral("d"), QStringLiteral("k")}));
    ASSERT_TRUE(scada.waitForDebugLine(QStringLiteral("linkwarden"), "Failed to initialize modem!", 60000));
    EXPECT_EQ(link.wait(60000), 255);
    EXPECT_FALSE(link.output().contains("9876"));
    QByteArray leaked;
    EXPECT_FALSE(scada.waitForDebugLine(QStringLiteral("linkwarden"), "9876", 1, &leaked))
        << leaked.constData();
    EXPECT_TRUE(modemControl(ctl, "lines").contains(QStringLiteral("AT+CPIN=\"****\"")));
}

// A type 0 module whose management account names the configured domain (any case) is reset.
TEST_F(LinkFrame, FactoryResetOnForeignAccount)
{
    writeSettings(standardSettings);
    ASSERT_TRUE(
        startModem(0, {QStringLiteral("--account"), QStringLiteral("https://DM.BADVENDOR.EXAMPLE:443")}));
    ASSERT_TRUE(startLink({QStringLiteral("om"), QStringLiteral("t0"), QStringLiteral("k")}));
    ASSERT_TRUE(scada.waitForDebugLine(QStringLiteral("linkwarden"),
                                       "Nonstandard admin channel configuration, applying factory reset...",
                                       60000));
    ASSERT_TRUE(waitForRouteAdd(60000));
    const QStringList lines = modemControl(ctl, "lines");
    const int save = int(lines.indexOf(QStringLiteral("AT+PSISAVECURRENT")));
    ASSERT_GE(save, 0);
    EXPECT_EQ(lines.value(save + 1), QStringLiteral("AT+SQNSFACTORYRESET"));
    EXPECT_EQ(lines.value(save + 2), QStringLiteral("AT^RESET"));
}

// pppd ending is noticed, pppd is started again (at most once per 5 s) and the modem is
// brought up anew, back to the cloud server's route.
TEST_F(LinkFrame, PppdEndingRelaunchesAndReinitialises)
{
    writeSettings(standardSettings);
    ASSERT_TRUE(startModem(2));
    ASSERT_TRUE(startLink({QStringLiteral("om"), QStringLiteral("t2"), QStringLiteral("k")}));
    ASSERT_TRUE(waitForRouteAdd(60000));
    const QString log = root + QStringLiteral("/run/pppd-unit.log");
    const QList<QByteArray> starts = [&] {
        QList<QByteArray> found;
        for (const QByteArray &line : fileText(log).split('\n'))
            if (line.startsWith("start pid "))
                found << line;
        return found;
    }();
    ASSERT_EQ(starts.size(), 1);
    const pid_t pppd = pid_t(starts.first().split(' ').value(2).toInt());
    ASSERT_GT(pppd, 0);
    ASSERT_EQ(::kill(pppd, SIGKILL), 0);
    ASSERT_TRUE(scada.waitForDebugLine(QStringLiteral("linkwarden"), "pppd ended", 30000));
    // Started again, then a fresh bring-up that starts its own pppd for the dial.
    ASSERT_TRUE(scada.waitForDebugLine(QStringLiteral("linkwarden"), "Attaching to network...", 60000));
    const long long deadline = testNowMs() + 60000;
    int count = 0;
    while (testNowMs() < deadline) {
        count = int(fileText(log).count("start pid "));
        if (count >= 3)
            break;
        scada.poll(100000);
    }
    EXPECT_GE(count, 3);
    ASSERT_TRUE(scada.waitForDebugLine(QStringLiteral("linkwarden"), "Checking routing table", 60000));
}

namespace
{

// Runs a program to its end; its status (-1 when it cannot start or hangs).
int runTool(const QString &program, const QStringList &arguments, QByteArray *output = nullptr)
{
    TestProcess p;
    if (!p.start(program, arguments))
        return -1;
    const int status = p.wait(30000);
    if (output)
        *output = p.output();
    return status;
}

QString findProgram(const QStringList &candidates)
{
    for (const QString &c : candidates)
        if (::access(QFile::encodeName(c).constData(), X_OK) == 0)
            return c;
    return QString();
}

// Network namespaces of a test, removed at its end.
class ModemNamespaces : public ModemLinkBase
{
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "network namespaces need root";
        ip = ipTool();
        route = findProgram({QStringLiteral("/usr/sbin/route"), QStringLiteral("/sbin/route")});
        if (ip.isEmpty() || route.isEmpty())
            GTEST_SKIP() << "ip or route (net-tools) is missing";
        ModemLinkBase::SetUp();
        if (HasFatalFailure())
            return;
        // The namespace's own route program in place of its stand-in.
        const QString standIn = SystemActions::standInFolder(root) + QStringLiteral("/route");
        QFile::remove(standIn);
        ASSERT_TRUE(QFile::link(route, standIn));
    }

    void TearDown() override
    {
        ModemLinkBase::TearDown();
        for (const QString &name : names)
            runTool(ip, {QStringLiteral("netns"), QStringLiteral("del"), name});
    }

    // A namespace with its loopback up; skips the test when the machine refuses it.
    QString addNamespace(const QString &stem)
    {
        const QString name = stem + QString::number(getpid());
        QByteArray output;
        if (runTool(ip, {QStringLiteral("netns"), QStringLiteral("add"), name}, &output) != 0) {
            why = QString::fromLocal8Bit(output).trimmed();
            return QString();
        }
        names << name;
        runTool(ip, {QStringLiteral("-n"), name, QStringLiteral("link"), QStringLiteral("set"),
                     QStringLiteral("lo"), QStringLiteral("up")});
        return name;
    }

    bool inNamespace(const QString &name, const QStringList &command, QByteArray *output = nullptr)
    {
        QByteArray text;
        const int status = runTool(ip, QStringList{QStringLiteral("-n"), name} + command, &text);
        if (output)
            *output = text;
        return status == 0;
    }

    // The route to the cloud server as the namespace's own table shows it; waits for it.
    bool waitForKernelRoute(const QString &name, int timeoutMs, QByteArray *shown)
    {
        const long long deadline = testNowMs() + timeoutMs;
        while (testNowMs() < deadline) {
            inNamespace(name,
                        {QStringLiteral("-4"), QStringLiteral("route"), QStringLiteral("show"),
                         QLatin1String(CloudServer)},
                        shown);
            if (shown->contains("via 10.64.0.1 dev ppp0"))
                return true;
            scada.poll(200000);
        }
        return false;
    }

    int linesSoFar(const QByteArray &text)
    {
        scada.poll(1000);
        int n = 0;
        for (const ReceivedRecord &r : scada.records())
            n += r.token == QLatin1String("DTT_linkwarden") && r.payload.contains(text) ? 1 : 0;
        return n;
    }

    QString ip, route, why;
    QStringList names;
};

} // namespace

// A veth named ppp0 with a peer address gives linkwarden a real routing table: the
// namespace's own route program adds the cloud server's route, the re-read table shows it
// and the link is up (no more checks), while frames keep passing through the pump.
TEST_F(ModemNamespaces, RealRouteOnAVethNamedPpp0)
{
    const QString unitNs = addNamespace(QStringLiteral("lwmdm"));
    if (unitNs.isEmpty())
        GTEST_SKIP() << "cannot make network namespaces: " << why.toStdString();
    QByteArray output;
    ASSERT_TRUE(inNamespace(unitNs,
                            {QStringLiteral("link"), QStringLiteral("add"), QStringLiteral("ppp0"),
                             QStringLiteral("type"), QStringLiteral("veth"), QStringLiteral("peer"),
                             QStringLiteral("name"), QStringLiteral("pppnet0")},
                            &output))
        << output.constData();
    ASSERT_TRUE(inNamespace(unitNs,
                            {QStringLiteral("addr"), QStringLiteral("add"), QStringLiteral("10.64.0.2"),
                             QStringLiteral("peer"), QStringLiteral("10.64.0.1/32"), QStringLiteral("dev"),
                             QStringLiteral("ppp0")},
                            &output))
        << output.constData();
    for (const char *device : {"pppnet0", "ppp0"})
        ASSERT_TRUE(inNamespace(
            unitNs,
            {QStringLiteral("link"), QStringLiteral("set"), QLatin1String(device), QStringLiteral("up")},
            &output))
            << output.constData();

    writeSettings(standardSettings);
    ASSERT_TRUE(startModem(2));
    ASSERT_TRUE(startLink({QStringLiteral("om"), QStringLiteral("t2"), QStringLiteral("k")}, unitNs));
    QByteArray shown;
    ASSERT_TRUE(waitForKernelRoute(unitNs, 90000, &shown)) << shown.constData();
    // The real program ran, not the stand-in, and it succeeded the first time.
    for (const QStringList &call : SystemActions::readStandInLog(root))
        EXPECT_NE(call.value(0), QStringLiteral("route")) << call.join(' ').toStdString();
    QByteArray line;
    EXPECT_FALSE(scada.waitForDebugLine(QStringLiteral("linkwarden"), "route exited with", 1, &line))
        << line.constData();
    // Connected: the table is no longer checked (a check comes every second before).
    ASSERT_TRUE(scada.waitForDebugLine(QStringLiteral("linkwarden"), "ping reply (", 30000, &line));
    EXPECT_FALSE(line.contains("ping reply (-1ms)")) << line.constData();
    const int checks = linesSoFar("Checking routing table");
    const long long quiet = testNowMs() + 3000;
    while (testNowMs() < quiet)
        scada.poll(100000);
    EXPECT_EQ(linesSoFar("Checking routing table"), checks) << "the link did not reach Connected";
    EXPECT_FALSE(scada.waitForDebugLine(QStringLiteral("linkwarden"), "not in the table yet", 1, &line))
        << line.constData();

    ASSERT_TRUE(scada.send(ExtProcProtocol::toChildToken(link.pid()), makeMessage(1)));
    EXPECT_EQ(link.wait(60000), 0);
}

// Debian's pppd on both sides of the pump: the unit's in one namespace under linkwarden,
// the network side's in another under modem-sim; a ping of the peer crosses the modem.
// Needs the kernel's PPP ("/dev/ppp"); skips with that reason where it is missing.
TEST_F(ModemNamespaces, TwoRealPppdThroughThePump)
{
    const int ppp = ::open("/dev/ppp", O_RDWR | O_CLOEXEC);
    if (ppp < 0)
        GTEST_SKIP() << "\"/dev/ppp\" cannot be opened (" << strerror(errno)
                     << "): this kernel has no PPP, so two real pppd cannot run";
    ::close(ppp);
    const QString pppd = findProgram({QStringLiteral("/usr/sbin/pppd"), QStringLiteral("/sbin/pppd")});
    const QString ping = findProgram({QStringLiteral("/usr/bin/ping"), QStringLiteral("/bin/ping")});
    if (pppd.isEmpty() || ping.isEmpty())
        GTEST_SKIP() << "Debian's ppp or ping is missing";
    const QString unitNs = addNamespace(QStringLiteral("lwpppu"));
    const QString netNs = unitNs.isEmpty() ? QString() : addNamespace(QStringLiteral("lwpppn"));
    if (netNs.isEmpty())
        GTEST_SKIP() << "cannot make network namespaces: " << why.toStdString();

    // Both pppd speak on their standard input and output, logging to standard error.
    const QString common =
        QStringLiteral("nodetach notty noauth local logfd 2 noccp novj nobsdcomp nodeflate "
                       "lcp-echo-interval 0 nodefaultroute");
    const QString wrapper = SystemActions::standInFolder(root) + QStringLiteral("/pppd");
    QFile::remove(wrapper);
    ASSERT_TRUE(writeFile(
        wrapper, QStringLiteral("#!/bin/sh\nexec %1 %2 10.64.0.2:10.64.0.1 2>>%3/run/pppd-unit.log\n")
                     .arg(pppd, common, root)
                     .toLocal8Bit()));
    ::chmod(QFile::encodeName(wrapper).constData(), 0755);

    writeSettings(standardSettings);
    ASSERT_TRUE(startModem(2, {}, QStringLiteral("%1 %2 10.64.0.1:10.64.0.2").arg(pppd, common), netNs));
    ASSERT_TRUE(startLink({QStringLiteral("om"), QStringLiteral("t2"), QStringLiteral("k")}, unitNs));
    QByteArray shown;
    ASSERT_TRUE(waitForKernelRoute(unitNs, 120000, &shown))
        << shown.constData() << fileText(root + QStringLiteral("/run/pppd-unit.log")).constData();

    // A ping of the network side's end crosses pppd, the pump, the modem and the other pppd.
    TestProcess pinger;
    ASSERT_TRUE(pinger.start(ip, {QStringLiteral("netns"), QStringLiteral("exec"), unitNs, ping,
                                  QStringLiteral("-c"), QStringLiteral("3"), QStringLiteral("-W"),
                                  QStringLiteral("5"), QStringLiteral("10.64.0.1")}));
    int status = -1;
    const long long deadline = testNowMs() + 60000;
    while ((status = pinger.wait(100)) < 0 && testNowMs() < deadline)
        scada.poll(100000);
    EXPECT_EQ(status, 0) << pinger.output().constData();
    EXPECT_TRUE(pinger.output().contains("bytes from 10.64.0.1")) << pinger.output().constData();
    QByteArray line;
    EXPECT_TRUE(scada.waitForDebugLine(QStringLiteral("linkwarden"), "ping reply (", 30000, &line));
    EXPECT_FALSE(line.contains("ping reply (-1ms)")) << line.constData();

    ASSERT_TRUE(scada.send(ExtProcProtocol::toChildToken(link.pid()), makeMessage(1)));
    EXPECT_EQ(link.wait(60000), 0);
}
