// linkwarden's modem role with the test as its parent and scada: modem-sim on a
// pseudo-terminal, pppd-sim in place of pppd on the unit and network sides, the route
// stand-in and a routing table fixture.
#pragma once

#include "ModemControl.h"
#include "ProcessProtocol.h"
#include "PubSubInterface.h"
#include "SystemActions.h"
#include "UnitTestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <csignal>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

const char *const CloudServer = "203.0.113.9";
// Has to equal the PIN in standardSettings when a test gives the simulated SIM this one.
const char *const PinSetting = "4321";

inline QString python()
{
    return QStringLiteral(MODEM_TEST_PYTHON);
}

class ModemLinkBase : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(unit.start());
        unit.enterEnvironment();
        root = unit.root();
        ASSERT_TRUE(scada.join(QStringLiteral("scada")));
        ASSERT_TRUE(scada.watchDebug(QStringLiteral("linkwarden")));
        QString error;
        ASSERT_TRUE(SystemActions::installStandIns(root, QString(), &error)) << error.toStdString();
        QDir().mkpath(root + QStringLiteral("/root/config"));
        QDir().mkpath(root + QStringLiteral("/proc/net"));
        QDir().mkpath(root + QStringLiteral("/run"));
        // pppd on the unit side: pppd-sim, which also sends one echo request to the server.
        const QString wrapper = SystemActions::standInFolder(root) + QStringLiteral("/pppd");
        QFile::remove(wrapper);
        // exec replaces the shell, so the pid linkwarden started is the simulator's own and a
        // signal to it hits the simulator. "$@" passes on the options linkwarden gives pppd.
        ASSERT_TRUE(writeFile(
            wrapper, QStringLiteral("#!/bin/sh\nexec %1 %2/pppd-sim --quiet --log %3/run/pppd-unit.log "
                                    "--local 10.64.0.2 --peer 10.64.0.1 --ping %4 \"$@\"\n")
                         .arg(python(), unitBinDir(), root, QLatin1String(CloudServer))
                         .toLocal8Bit()));
        ::chmod(QFile::encodeName(wrapper).constData(), 0755);
        // Starts without the server's route, so linkwarden has to add it itself; a test calls
        // writeRoutes(true) to show it as present.
        writeRoutes(false);
    }

    // Also runs after a failed SetUp or a test that already ended its processes, hence the running
    // checks. The link goes first, so it never sees its modem vanish, and SIGKILL skips its
    // orderly shutdown.
    void TearDown() override
    {
        if (link.running()) {
            link.signal(SIGKILL);
            link.wait(5000);
        }
        if (modem.running()) {
            modem.signal(SIGTERM);
            modem.wait(5000);
        }
    }

    void writeSettings(const QByteArray &text)
    {
        const QString path = root + QStringLiteral("/root/config/linkwarden.conf");
        ASSERT_TRUE(writeFile(path, text));
        ::chmod(QFile::encodeName(path).constData(), 0600);
    }

    // pppd's route to its peer 10.64.0.1, and with server also the route to the cloud server.
    void writeRoutes(bool server)
    {
        QByteArray table =
            "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
            "eth0\t00000000\t0101A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"
            "ppp0\t0100400A\t00000000\t0005\t0\t0\t0\tFFFFFFFF\t0\t0\t0\n";
        if (server)
            table += "ppp0\t097100CB\t0100400A\t0007\t0\t0\t0\tFFFFFFFF\t0\t0\t0\n";
        ASSERT_TRUE(writeFile(root + QStringLiteral("/proc/net/route"), table));
    }

    // The simulated modem; its network side is pppd-sim unless peer names another program,
    // and it runs in the network namespace netns when one is named.
    bool startModem(int type, const QStringList &extra = {}, const QString &peer = QString(),
                    const QString &netns = QString())
    {
        ctl = root + QStringLiteral("/run/modem.ctl");
        QStringList arguments{unitBinDir() + QStringLiteral("/modem-sim"),
                              QStringLiteral("--type"),
                              QString::number(type),
                              QStringLiteral("--device"),
                              root + QStringLiteral("/root/scada_mdm"),
                              QStringLiteral("--ctl"),
                              ctl,
                              QStringLiteral("--peer"),
                              peer.isEmpty()
                                  ? QStringLiteral("%1 %2/pppd-sim --quiet --log %3/run/pppd-net.log "
                                                   "--local 10.64.0.1 --peer 10.64.0.2")
                                        .arg(python(), unitBinDir(), root)
                                  : peer};
        arguments << extra;
        // The ready line is read from the captured output, so both branches need OutputOnly.
        const bool started =
            netns.isEmpty()
                ? modem.start(python(), arguments, {}, -1, TestProcess::Capture::OutputOnly)
                : modem.start(ipTool(),
                              QStringList{QStringLiteral("netns"), QStringLiteral("exec"), netns, python()} +
                                  arguments,
                              {}, -1, TestProcess::Capture::OutputOnly);
        return started && modem.waitForLine("ready", 20000);
    }

    // linkwarden with the routing table fixture, or (netns named) in that network namespace
    // with the namespace's own table.
    bool startLink(const QStringList &arguments, const QString &netns = QString())
    {
        // "ip netns exec" replaces itself with the program, so link.pid() is linkwarden's pid in
        // both branches and the tokens built from it fit. In a namespace SCADA_PROC_ROOT is not
        // added, so writeRoutes has no effect on what linkwarden reads.
        QStringList environment = unit.environment();
        if (netns.isEmpty()) {
            environment << QStringLiteral("SCADA_PROC_ROOT=%1/proc").arg(root);
            if (!link.start(unitBinDir() + QStringLiteral("/linkwarden"), arguments, environment))
                return false;
        } else if (!link.start(ipTool(),
                               QStringList{QStringLiteral("netns"), QStringLiteral("exec"), netns,
                                           unitBinDir() + QStringLiteral("/linkwarden")} +
                                   arguments,
                               environment)) {
            return false;
        }
        // The token is built from the child's pid, so it can be asked for only after the start.
        return scada.want(ExtProcProtocol::fromChildToken(link.pid()));
    }

    static QString ipTool()
    {
        for (const char *path : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip"})
            if (::access(path, X_OK) == 0)
                return QLatin1String(path);
        return QString();
    }

    bool reply(int command, ReceivedRecord *found, int timeoutMs)
    {
        const QString token = ExtProcProtocol::fromChildToken(link.pid());
        return scada.waitFor(
            [&](const ReceivedRecord &r) { return r.token == token && r.message.command() == command; },
            timeoutMs, found);
    }

    bool waitForRouteAdd(int timeoutMs)
    {
        const long long deadline = testNowMs() + timeoutMs;
        while (testNowMs() < deadline) {
            for (const QStringList &call : SystemActions::readStandInLog(root)) {
                if (call == QStringList{QStringLiteral("route"), QStringLiteral("add"),
                                        QLatin1String(CloudServer), QStringLiteral("gw"),
                                        QStringLiteral("10.64.0.1")})
                    return true;
            }
            // Paces the loop and keeps taking in bus messages while waiting.
            scada.poll(100000);
        }
        return false;
    }

    // A missing file reads as empty, so callers can poll a log before its program has created it.
    QByteArray fileText(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Members are destroyed in reverse order, so both processes and the bus client go before the
    // unit they run in.
    TestUnit unit;
    TestBusClient scada;
    TestProcess modem;
    TestProcess link;
    QString root;
    QString ctl;
};

// Both PIN keys hold the same value, so these settings suit each modem type whichever key it
// reads. The server address must match CloudServer, which waitForRouteAdd looks for.
const QByteArray standardSettings = QByteArray("sim-pin=4321\nsim-pin-att=4321\napn-att=m2m.att.example\n"
                                               "apn-verizon=vzwinternet\ncloud-server=203.0.113.9\n"
                                               "dm-domain=dm.badvendor.example\n");
