// Settings, jobs, SNMP, shells and power commands end to end: the bus daemon, scada and its
// netbridge in a temporary unit root, reached with raw frames and the Python client; the
// SNMP passwords checked with Debian's snmpd and snmpget.
#include "LinkTestSupport.h"
#include "SnmpUserAgent.h"

#include <QDate>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>

#include <csignal>

#include <sys/stat.h>

using namespace LinkConstants;

namespace
{

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The 24-byte settings block: flag, address, netmask, broadcast, gateway, name server.
QByteArray settingsBlock(quint32 dhcp, std::initializer_list<std::array<quint8, 4>> addresses)
{
    QByteArray block;
    block.append(reinterpret_cast<const char *>(&dhcp), 4);
    for (const auto &a : addresses)
        block.append(reinterpret_cast<const char *>(a.data()), 4);
    return block;
}

class LinkSettings : public LinkEndToEnd
{
protected:
    // The next message on the link must be the command's (nothing else in between).
    void expectNext(RawLink &link, int command, Message *message = nullptr)
    {
        Message next;
        ASSERT_TRUE(link.receiveAny(&next, 10000)) << "nothing arrived, expected 0x" << std::hex << command;
        EXPECT_EQ(next.command(), command) << std::hex << "got 0x" << next.command();
        if (message)
            *message = next;
    }
    // Nothing answers the commands: up to the reply of a time request sent after them,
    // none of them comes back (messages the unit sends unasked may).
    void expectSilence(RawLink &link, std::initializer_list<int> silent)
    {
        ASSERT_TRUE(link.send(MESSAGE_GET_SYSTEM_TIME, ""));
        for (;;) {
            Message next;
            ASSERT_TRUE(link.receiveAny(&next, 10000));
            if (next.command() == MESSAGE_GET_SYSTEM_TIME)
                return;
            for (int command : silent)
                EXPECT_NE(next.command(), command) << std::hex << "0x" << command << " answered";
        }
    }
    QString path(const QString &unitPath) const { return root() + unitPath; }
};

TEST_F(LinkSettings, SettingsJobsAndSnmpSwitchesOverTheLink)
{
    const QByteArray rcConf =
        "# network\nexport HOSTNAME=unit\nexport IPADDR0=10.0.0.5\nexport NETMASK0=255.0.0.0\n";
    QDir().mkpath(path(QStringLiteral("/etc/rc.d")));
    ASSERT_TRUE(writeFile(path(QStringLiteral("/etc/rc.d/rc.conf")), rcConf));
    for (const char *folder : {"Job2", "system", ".trash", "Job1", "Updates", "gauges", "Diagnostics"})
        QDir().mkpath(path(QStringLiteral("/mmc/")) + QLatin1String(folder));
    ASSERT_TRUE(writeFile(path(QStringLiteral("/mmc/Job1/file.gdf")), "data"));
    const QByteArray packages = "base 1.0\nSNMP_Core 2.1\n";
    ASSERT_TRUE(writeFile(path(QStringLiteral("/root/installed_packages.txt")), packages));
    startUnit();

    TestBusClient observer;
    ASSERT_TRUE(observer.join(QStringLiteral("settingswatch")));
    ASSERT_TRUE(observer.want(QStringLiteral("StorageManager.to")));

    RawLink a, b;
    ASSERT_TRUE(a.connect(port) && a.identify());
    ASSERT_TRUE(b.connect(port) && b.identify());
    Message reply;

    ASSERT_TRUE(a.request(&reply, 10000, 0x1200, "c", 1));
    EXPECT_STREQ(reply.formatString(), "c");
    EXPECT_EQ(reply.parameterAsInt8(0), 1);
    EXPECT_TRUE(QFile::exists(path(QStringLiteral("/root/config/system.xml"))));

    // A 23-byte block: the empty reply, the file untouched.
    ASSERT_TRUE(a.request(&reply, 10000, 0x1202, "B", QByteArray(23, '\1')));
    EXPECT_STREQ(reply.formatString(), "");
    EXPECT_EQ(readAll(path(QStringLiteral("/etc/rc.d/rc.conf"))), rcConf);

    // Fixed addresses: every admitted desktop hears 0x1201 before the asker's reply.
    const QByteArray block = settingsBlock(0, {{{192, 168, 1, 10}},
                                               {{255, 255, 255, 0}},
                                               {{192, 168, 1, 255}},
                                               {{192, 168, 1, 1}},
                                               {{192, 168, 1, 2}}});
    ASSERT_TRUE(a.send(0x1202, "B", block));
    expectNext(a, 0x1201, &reply);
    EXPECT_EQ(reply.parameterAsByteArray(0), block);
    expectNext(a, 0x1202, &reply);
    EXPECT_EQ(reply.parameterAsInt8(0), 1);
    ASSERT_TRUE(b.receive(0x1201, &reply, 10000));
    EXPECT_EQ(reply.parameterAsByteArray(0), block);
    const QByteArray written = readAll(path(QStringLiteral("/etc/rc.d/rc.conf")));
    EXPECT_TRUE(written.contains("192.168.1.10")) << written.constData();
    EXPECT_TRUE(written.contains("HOSTNAME=unit")) << written.constData();
    EXPECT_TRUE(messagesLog().contains("Network settings changed. (IP 192.168.1.10 MASK 255.255.255.0 "
                                       "GW 192.168.1.1 BCAST 192.168.1.255 NS 192.168.1.2)"))
        << messagesLog().constData();
    ASSERT_TRUE(a.request(&reply, 10000, 0x1201, ""));
    EXPECT_EQ(reply.parameterAsByteArray(0), block);
    ASSERT_TRUE(a.request(
        &reply, 10000, 0x1202, "B",
        settingsBlock(1, {{{0, 0, 0, 0}}, {{0, 0, 0, 0}}, {{0, 0, 0, 0}}, {{0, 0, 0, 0}}, {{0, 0, 0, 0}}})));
    EXPECT_TRUE(messagesLog().contains("Network settings changed. (DHCP ON)"));

    ASSERT_TRUE(a.request(&reply, 10000, 0x1210, ""));
    EXPECT_STREQ(reply.parameterAsString(0), "/root/data");
    ASSERT_TRUE(a.request(&reply, 10000, 0x1220, ""));
    const QByteArray job = reply.parameterAsString(0);
    EXPECT_FALSE(job.isEmpty());

    // Jobs on the card: hidden and reserved folders are not jobs (the active job's folder is).
    ASSERT_TRUE(a.request(&reply, 10000, 0x1222, ""));
    EXPECT_EQ(QByteArray(reply.parameterAsString(0)), job + ",Job1,Job2");
    ASSERT_TRUE(a.request(&reply, 10000, 0x1223, "SS", "Job1", "Job1 "));
    EXPECT_EQ(reply.parameterAsInt8(0), 0);
    EXPECT_TRUE(QFile::exists(path(QStringLiteral("/mmc/Job1/file.gdf"))));
    ASSERT_TRUE(a.request(&reply, 10000, 0x1223, "SS", job.constData(), job.constData()));
    EXPECT_EQ(reply.parameterAsInt8(0), 0) << "the active job is never deleted";
    ASSERT_TRUE(a.request(&reply, 10000, 0x1223, "S", "Job1"));
    EXPECT_STREQ(reply.formatString(), "");
    ASSERT_TRUE(a.request(&reply, 10000, 0x1223, "SS", "Job1", "Job1"));
    EXPECT_EQ(reply.parameterAsInt8(0), 1);
    const long long deadline = testNowMs() + 20000;
    while (QFile::exists(path(QStringLiteral("/mmc/Job1"))) && testNowMs() < deadline)
        observer.poll(100000);
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("/mmc/Job1"))));
    EXPECT_TRUE(QFile::exists(path(QStringLiteral("/mmc/Job2"))));
    EXPECT_TRUE(messagesLog().contains("DELETING job Job1"));

    ASSERT_TRUE(a.request(&reply, 10000, 0x1228, ""));
    EXPECT_EQ(reply.parameterAsInt8(0), 1);

    // Thumbnails: only a real day reaches the storage process; no reply either way.
    ASSERT_TRUE(a.send(0x1231, "S", "2026-13-45"));
    ASSERT_TRUE(a.send(0x1231, "S", "2026-02-03"));
    expectSilence(a, {0x1231});
    ReceivedRecord queued;
    ASSERT_TRUE(
        observer.waitFor([](const ReceivedRecord &r) { return r.message.command() == 220; }, 10000, &queued));
    EXPECT_EQ(QByteArray(queued.message.parameterAsString(0)), job);
    EXPECT_STREQ(queued.message.parameterAsString(1), "2026-02-03");

    // Serial log: the wrong shape gets the empty reply, a good one nothing.
    ASSERT_TRUE(a.request(&reply, 10000, 0x1240, "c", 1));
    EXPECT_STREQ(reply.formatString(), "");
    ASSERT_TRUE(a.send(0x1240, "cc", -1, 1));
    ASSERT_TRUE(a.send(0x1240, "cc", 9, 1));
    expectSilence(a, {0x1240});

    ASSERT_TRUE(a.request(&reply, 10000, 0x1250, ""));
    EXPECT_EQ(QByteArray(reply.parameterAsString(0)), packages);

    // SNMP: installed (the list names it in capitals), no password yet.
    ASSERT_TRUE(a.request(&reply, 10000, 0x1260, ""));
    ASSERT_STREQ(reply.formatString(), "cccS");
    EXPECT_EQ(reply.parameterAsInt8(0), 1);
    EXPECT_EQ(reply.parameterAsInt8(1), 0);
    EXPECT_STREQ(reply.parameterAsString(3), "SNMP disabled due to no configured password");
    ASSERT_TRUE(a.request(&reply, 10000, 0x1261, "c", 1));
    EXPECT_STREQ(reply.formatString(), "");
    ASSERT_TRUE(a.request(&reply, 10000, 0x1261, "cc", 0, 1));
    EXPECT_EQ(reply.parameterAsInt8(0), 0);
    EXPECT_EQ(readAll(path(QStringLiteral("/root/config/snmp.txt"))),
              "# AUTOGENERATED DO NOT EDIT\nEnabled:no\nGaugeDataEnabled:yes\n");
    ASSERT_TRUE(a.request(&reply, 10000, 0x1261, "cc", 1, 1));
    ASSERT_TRUE(a.request(&reply, 10000, 0x1260, ""));
    EXPECT_EQ(reply.parameterAsInt8(1), 1);
    EXPECT_EQ(reply.parameterAsInt8(2), 1);

    // The cloud and certificate commands never answer.
    for (int command : {0x1270, 0x1271, 0x1280, 0x1281, 0x1282, 0x1283, 0x1284, 0x1285, 0x1286, 0x1287})
        ASSERT_TRUE(a.send(command, "c", 1));
    expectSilence(a, {0x1270, 0x1271, 0x1280, 0x1281, 0x1282, 0x1283, 0x1284, 0x1285, 0x1286, 0x1287});

    // A job that is no plain name is refused and the program keeps running; a good one is
    // answered and the program then ends by itself.
    for (const char *bad : {"../x", "a/b", "", "tab\there"}) {
        ASSERT_TRUE(a.request(&reply, 10000, 0x1221, "S", bad));
        EXPECT_EQ(reply.parameterAsInt8(0), 0) << bad;
    }
    expectSilence(a, {});
    ASSERT_TRUE(a.request(&reply, 10000, 0x1221, "S", "Job9"));
    EXPECT_EQ(reply.parameterAsInt8(0), 1);
    EXPECT_EQ(scada.wait(30000), 0);
    EXPECT_TRUE(messagesLog().contains("Set job to Job9"));
}

TEST_F(LinkSettings, SnmpPasswordsAreWrittenSafelyAndReachDebianSnmpd)
{
    const QByteArray packages = "snmp_core 1\n";
    ASSERT_TRUE(writeFile(path(QStringLiteral("/root/installed_packages.txt")), packages));
    startUnit();
    const QString users = path(QStringLiteral("/var/net-snmp/snmpd.conf"));

    // Lengths out of range and unsafe characters change nothing.
    for (const QStringList &passwords :
         {QStringList{QStringLiteral("short"), QStringLiteral("privpass22")},
          QStringList{QStringLiteral("authpass1"), QString(41, QLatin1Char('x'))},
          QStringList{QStringLiteral("auth\npass1"), QStringLiteral("privpass22")},
          QStringList{QStringLiteral("authpass1"), QStringLiteral("priv pass22")},
          QStringList{QStringLiteral("auth#pass1"), QStringLiteral("privpass22")},
          QStringList{QStringLiteral("authpass1"), QStringLiteral("priv\"pass")}}) {
        const ClientRun refused = client(QStringList{QStringLiteral("snmp-password")} + passwords);
        EXPECT_EQ(refused.status, 6) << passwords.join(QLatin1Char('|')).toStdString()
                                     << refused.output.constData();
        EXPECT_TRUE(refused.output.contains("0x1262 \"c\" 0")) << refused.output.constData();
        EXPECT_FALSE(QFile::exists(users));
    }

    // 30 bytes: the first 20 unmasked, the last 10 as they came.
    const QString auth = QStringLiteral("auth-pass-0123456789-abcdefghi");
    const QString privacy = QStringLiteral("privacy-pass-1");
    const ClientRun set = client({QStringLiteral("snmp-password"), auth, privacy});
    ASSERT_EQ(set.status, 0) << set.output.constData();
    EXPECT_TRUE(set.output.contains("0x1262 \"c\" 1"));
    EXPECT_EQ(readAll(users),
              "createUser snmpbridge-ro SHA " + auth.toLatin1() + " AES " + privacy.toLatin1() + "\n");
    struct stat info {
    };
    ASSERT_EQ(::stat(users.toLocal8Bit().constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_FALSE(messagesLog().contains(auth.toLatin1()));
    const auto killed = standInCalls(QStringLiteral("killall"));
    ASSERT_EQ(killed.size(), 3);
    EXPECT_EQ(killed[0].value(1), QStringLiteral("snmpbridge"));
    EXPECT_EQ(killed[2].value(1), QStringLiteral("snmpd"));

    // A masked password with a newline leaves the file as it is.
    const ClientRun newline =
        client({QStringLiteral("snmp-password"), QStringLiteral("another\npass"), privacy});
    EXPECT_EQ(newline.status, 6);
    EXPECT_EQ(readAll(users),
              "createUser snmpbridge-ro SHA " + auth.toLatin1() + " AES " + privacy.toLatin1() + "\n");
    // A password is now set; SNMP itself is still switched off.
    const ClientRun status = client({QStringLiteral("call"), QStringLiteral("0x1260")});
    EXPECT_TRUE(status.output.contains("\"SNMP has been disabled\"")) << status.output.constData();

    if (!SnmpUserAgent::toolsPresent())
        GTEST_SKIP() << "snmpd and snmpget are not installed";
    SnmpUserAgent snmpd;
    ASSERT_TRUE(snmpd.start(users, path(QStringLiteral("/run"))));
    QByteArray output;
    ASSERT_EQ(snmpd.waitForAnswer(auth, privacy, &output), 0)
        << output.constData() << snmpd.log().constData();
    EXPECT_TRUE(output.contains(SnmpUserAgent::SystemName)) << output.constData();
    EXPECT_NE(snmpd.get(auth, QStringLiteral("wrong-privacy"), &output), 0) << output.constData();
    EXPECT_NE(snmpd.get(QStringLiteral("wrong-auth-pass"), privacy, &output), 0) << output.constData();
}

TEST_F(LinkSettings, AdminCommandsAndShellsNeedTheirRights)
{
    startUnit();
    const QStringList chief = {QStringLiteral("--user"), QStringLiteral("chief"),
                               QStringLiteral("--password"), QStringLiteral("chief pass")};
    const QStringList op = {QStringLiteral("--user"), QStringLiteral("op"), QStringLiteral("--password"),
                            QStringLiteral("op pass")};
    ASSERT_EQ(client({QStringLiteral("create-user"), QStringLiteral("chief"), QStringLiteral("chief pass"),
                      QStringLiteral("--admin")})
                  .status,
              0);
    ASSERT_EQ(client(chief + QStringList{QStringLiteral("create-user"), QStringLiteral("op"),
                                         QStringLiteral("op pass")})
                  .status,
              0);

    // Without "UserAdmin": the refusal reply ("c" 0, or the empty reply where "c" 0 is the
    // command's answer when it succeeds) and the refusal in the log; nothing changes.
    struct Refused {
        QStringList call;
        QByteArray reply;
        QByteArray logLine;
    } refused[] = {
        {{QStringLiteral("0x1221"), QStringLiteral("S"), QStringLiteral("Other")},
         "0x1221 \"c\" 0",
         "Unauthorized attempt to change the job!"},
        {{QStringLiteral("0x1261"), QStringLiteral("cc"), QStringLiteral("1"), QStringLiteral("1")},
         "0x1261 \"\"",
         "Unauthorized attempt to change the SNMP settings!"},
        {{QStringLiteral("0x1500"), QStringLiteral("S"), QString::fromLatin1(RestartConfirmation)},
         "0x1500 \"c\" 0",
         "Unauthorized attempt to restart the unit program!"},
        {{QStringLiteral("0x21F4"), QStringLiteral("cii"), QStringLiteral("2"),
          QString::number(FlashWriteGuard), QStringLiteral("0")},
         "0x21F4 \"c\" 0",
         "Unauthorized attempt to erase card flash!"},
    };
    for (const Refused &r : refused) {
        const ClientRun run = client(op + QStringList{QStringLiteral("call")} + r.call);
        EXPECT_EQ(run.status, 0) << run.output.constData();
        EXPECT_TRUE(run.output.startsWith(r.reply)) << run.output.constData();
        EXPECT_TRUE(messagesLog().contains(r.logLine)) << r.logLine.constData();
    }
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("/root/config/snmp.txt"))));
    const ClientRun time = client(op + QStringList{QStringLiteral("time")});
    EXPECT_EQ(time.status, 0) << "the program still runs";

    // Without "LaunchShell": -1 and the refusal line; with it, the shell runs.
    const ClientRun noShell =
        client(op + QStringList{QStringLiteral("shell"), QStringLiteral("/bin/echo hi")});
    EXPECT_EQ(noShell.status, 6) << noShell.output.constData();
    EXPECT_TRUE(messagesLog().contains("Unauthorized attempt to launch interactive session!"));
    const ClientRun noOutput = client(op + QStringList{QStringLiteral("call"), QStringLiteral("0x1303"),
                                                       QStringLiteral("i"), QStringLiteral("1")});
    EXPECT_TRUE(noOutput.output.startsWith("0x1303 \"iBB\" -1  ")) << noOutput.output.constData();
    const ClientRun grant =
        client(chief + QStringList{QStringLiteral("call"), QStringLiteral("0x1022"), QStringLiteral("SSi"),
                                   QStringLiteral("op"), QStringLiteral("LaunchShell"), QStringLiteral("1")});
    ASSERT_TRUE(grant.output.startsWith("0x1022 \"c\" 1")) << grant.output.constData();
    const ClientRun shell =
        client(op + QStringList{QStringLiteral("shell"), QStringLiteral("/bin/echo shell-out")});
    EXPECT_EQ(shell.status, 0) << shell.output.constData();
    EXPECT_TRUE(shell.output.contains("shell-out")) << shell.output.constData();
    EXPECT_TRUE(messagesLog().contains("Interactive session launched"));
}

TEST_F(LinkSettings, ShellsRunOnAPseudoTerminalAndEnd)
{
    startUnit();
    const QStringList login = {QStringLiteral("--user"), QStringLiteral("chief"),
                               QStringLiteral("--password"), QStringLiteral("chief pass")};
    ASSERT_EQ(client({QStringLiteral("create-user"), QStringLiteral("chief"), QStringLiteral("chief pass"),
                      QStringLiteral("--admin")})
                  .status,
              0);
    const ClientRun grant = client(login + QStringList{QStringLiteral("call"), QStringLiteral("0x1022"),
                                                       QStringLiteral("SSi"), QStringLiteral("chief"),
                                                       QStringLiteral("LaunchShell"), QStringLiteral("1")});
    ASSERT_TRUE(grant.output.startsWith("0x1022 \"c\" 1")) << grant.output.constData();

    const ClientRun echo =
        client(login + QStringList{QStringLiteral("shell"), QStringLiteral("/bin/echo hello from the unit")});
    EXPECT_EQ(echo.status, 0) << echo.output.constData();
    EXPECT_TRUE(echo.output.contains("hello from the unit")) << echo.output.constData();

    // The size set by 0x1304 is what the child's terminal reports (read after the input).
    const QString script = path(QStringLiteral("/run/size.sh"));
    ASSERT_TRUE(writeFile(script, "read x\nstty size\n"));
    const ClientRun size = client(
        login + QStringList{QStringLiteral("--columns"), QStringLiteral("132"), QStringLiteral("--rows"),
                            QStringLiteral("40"), QStringLiteral("--input"), QStringLiteral("go\n"),
                            QStringLiteral("shell"), QStringLiteral("/bin/sh ") + script});
    EXPECT_EQ(size.status, 0) << size.output.constData();
    EXPECT_TRUE(size.output.contains("40 132")) << size.output.constData();

    // A handle that is no session of this connection gets no answer.
    const ClientRun stray =
        client(login + QStringList{QStringLiteral("--wait"), QStringLiteral("1"), QStringLiteral("send"),
                                   QStringLiteral("0x1302"), QStringLiteral("iB"), QStringLiteral("999"),
                                   QStringLiteral("78")});
    EXPECT_EQ(stray.status, 0);
    EXPECT_FALSE(stray.output.contains("0x1302")) << stray.output.constData();
}

// A confirmed power cycle from a desktop: the unit tells the access panel to cut its power
// (the panel's power-cycle bytes, ten times), halts (the stand-in records "halt") and scada
// ends. The panel's "Z" field is what lets the unit offer the command.
TEST_F(LinkSettings, PowerCycleGoesThroughTheAccessPanelAndHalts)
{
    TestProcess panel;
    ASSERT_TRUE(panel.start(unitBinDir() + QStringLiteral("/accesspanel-sim"), {}, environment()));
    ASSERT_TRUE(panel.waitForOutput("ready", 20000));
    const auto panelControl = [this](const QString &command) {
        TestProcess control;
        QStringList arguments = {QStringLiteral("--ctl")};
        arguments << command.split(QLatin1Char(' '));
        if (!control.start(unitBinDir() + QStringLiteral("/accesspanel-sim"), arguments, environment()))
            return QByteArray();
        control.wait(20000);
        return control.output();
    };
    ASSERT_TRUE(panelControl(QStringLiteral("fields v12500c1200t251r3300w0R0Z1")).startsWith("ok"));
    startUnit();
    RawLink link;
    ASSERT_TRUE(link.connect(port) && link.identify());
    Message reply;
    bool offered = false;
    for (const long long deadline = testNowMs() + 30000; !offered && testNowMs() < deadline;) {
        ASSERT_TRUE(link.request(&reply, 10000, 0x1517, ""));
        offered = reply.parameterAsInt8(0) == 1;
        if (!offered)
            ::usleep(200 * 1000);
    }
    ASSERT_TRUE(offered) << "the unit never saw the panel's power-cycle field";

    ASSERT_TRUE(link.request(&reply, 10000, 0x1516, "S", PowerCycleConfirmation));
    EXPECT_STREQ(reply.formatString(), "");
    EXPECT_EQ(scada.wait(30000), 0);
    EXPECT_EQ(standInCalls(QStringLiteral("halt")).size(), 1);
    EXPECT_TRUE(messagesLog().contains("CYCLING POWER TO SYSTEM"));
    QByteArray status;
    for (const long long deadline = testNowMs() + 20000; testNowMs() < deadline; ::usleep(100 * 1000)) {
        status = panelControl(QStringLiteral("status"));
        if (status.contains("power-cycles 10\n"))
            break;
    }
    EXPECT_TRUE(status.contains("power-cycles 10\n")) << status.constData();
    panel.signal(SIGTERM);
    panel.wait(5000);
}

// Deleting a job: a worker removes the job's folder from internal data, configuration and
// the card, each whole, logging each step; the name never reaches a shell, a link inside
// the job is removed without what it points to, and other jobs stay. Refused names (the
// unit's own configuration folders and names without a job folder among them) start no
// worker.
TEST_F(LinkSettings, DeletingAJobRemovesItsThreeFoldersInAWorker)
{
    const QByteArray job = "a b;\"$(touch pwned)'";
    const QStringList roots = {QStringLiteral("/root/data/"), QStringLiteral("/root/config/"),
                               QStringLiteral("/mmc/")};
    for (const QString &r : roots) {
        for (const char *name : {"2026-03-04/slt1_adr33/rawData.gdf", "notes.txt"}) {
            const QString file = path(r + QString::fromLatin1(job) + QLatin1Char('/') + QLatin1String(name));
            QDir().mkpath(QFileInfo(file).path());
            ASSERT_TRUE(writeFile(file, "data"));
        }
        QDir().mkpath(path(r + QStringLiteral("a b")));
        ASSERT_TRUE(writeFile(path(r + QStringLiteral("a b/keep.txt")), "keep"));
    }
    // The unit's own configuration folders, one of them also a folder of the data area.
    const QStringList unitFolders = {
        QStringLiteral("/root/config/properties"), QStringLiteral("/root/config/templates"),
        QStringLiteral("/root/config/slavetypes"), QStringLiteral("/root/data/properties")};
    for (const QString &folder : unitFolders) {
        QDir().mkpath(path(folder));
        ASSERT_TRUE(writeFile(path(folder + QStringLiteral("/keep.txt")), "keep"));
    }
    QDir().mkpath(path(QStringLiteral("/outside")));
    ASSERT_TRUE(writeFile(path(QStringLiteral("/outside/keep.txt")), "keep"));
    ASSERT_TRUE(QFile::link(
        path(QStringLiteral("/outside")),
        path(QStringLiteral("/root/data/") + QString::fromLatin1(job) + QStringLiteral("/escape"))));
    startUnit();
    RawLink link;
    ASSERT_TRUE(link.connect(port) && link.identify());
    Message reply;
    ASSERT_TRUE(link.request(&reply, 10000, 0x1220, ""));
    const QByteArray active = reply.parameterAsString(0);
    ASSERT_FALSE(active.isEmpty());

    struct Refused {
        QByteArray first, second;
    };
    const Refused refused[] = {
        {"UPDATES", "UPDATES"},
        {"a..b", "a..b"},
        {"", ""},
        {"..", ".."},
        {"a b/../x", "a b/../x"},
        {active.toUpper(), active.toUpper()},
        {job, job + " "},
        {"properties", "properties"},
        {"Templates", "Templates"},
        {"slavetypes", "slavetypes"},
        {"no such job", "no such job"},
    };
    for (const Refused &r : refused) {
        ASSERT_TRUE(link.request(&reply, 10000, 0x1223, "SS", r.first.constData(), r.second.constData()));
        EXPECT_EQ(reply.parameterAsInt8(0), 0) << r.first.constData();
    }
    ASSERT_TRUE(link.request(&reply, 10000, 0x1223, "SS", job.constData(), job.constData()));
    EXPECT_EQ(reply.parameterAsInt8(0), 1);
    const long long deadline = testNowMs() + 30000;
    while (!messagesLog().contains("(forked process)deleteJob : done.") && testNowMs() < deadline)
        ::usleep(50 * 1000);
    const QByteArray log = messagesLog();
    ASSERT_TRUE(log.contains("(forked process)deleteJob : done.")) << log.constData();
    EXPECT_EQ(log.count("(forked process)deleteJob : done."), 1) << "one worker, for the accepted name only";
    // The worker's steps in their order, naming each folder.
    const QByteArray steps[] = {"(forked process)deleteJob system call : /root/data/" + job,
                                "(forked process)deleteJob system call : /root/config/" + job,
                                "deleteJob system call : /mmc/" + job, "(forked process)deleteJob : done."};
    qsizetype at = 0;
    for (const QByteArray &step : steps) {
        const qsizetype found = log.indexOf(step, at);
        EXPECT_GE(found, at) << step.constData();
        at = qMax(at, found);
    }
    EXPECT_FALSE(log.contains("ERROR DELETING")) << log.constData();
    for (const QString &r : roots) {
        EXPECT_FALSE(QFileInfo::exists(path(r + QString::fromLatin1(job)))) << r.toStdString();
        EXPECT_TRUE(QFile::exists(path(r + QStringLiteral("a b/keep.txt")))) << r.toStdString();
    }
    EXPECT_TRUE(QFile::exists(path(QStringLiteral("/outside/keep.txt"))));
    for (const QString &folder : unitFolders)
        EXPECT_TRUE(QFile::exists(path(folder + QStringLiteral("/keep.txt")))) << folder.toStdString();
    QDirIterator everything(root(), {QStringLiteral("pwned")}, QDir::Files, QDirIterator::Subdirectories);
    EXPECT_FALSE(everything.hasNext()) << "a shell ran the name";
}

TEST_F(LinkSettings, PowerCommandsNeedTheirConfirmation)
{
    startUnit();
    RawLink link;
    ASSERT_TRUE(link.connect(port) && link.identify());
    Message reply;
    ASSERT_TRUE(link.request(&reply, 10000, 0x1517, ""));
    EXPECT_STREQ(reply.formatString(), "c");
    for (int command : {0x1500, 0x1510, 0x1515, 0x1516}) {
        ASSERT_TRUE(link.request(&reply, 10000, command, "S", "wrong-words"));
        EXPECT_STREQ(reply.formatString(), "");
    }
    ASSERT_TRUE(link.send(0x1500, "c", 1)); // bad shape: only a debug line
    ASSERT_TRUE(link.request(&reply, 10000, MESSAGE_GET_SYSTEM_TIME, ""));
    EXPECT_TRUE(standInCalls(QStringLiteral("halt")).isEmpty());
    EXPECT_TRUE(scada.running());

    ASSERT_TRUE(link.request(&reply, 10000, 0x1500, "S", RestartConfirmation));
    EXPECT_STREQ(reply.formatString(), "");
    EXPECT_EQ(scada.wait(30000), 0);
    EXPECT_TRUE(messagesLog().contains("User initiated application restart"));
}

} // namespace
