// The desktop link end to end: the real bus daemon, scada and the netbridge it starts, in a
// temporary unit root on a free port, driven by tests/link/linkclient.py and raw sockets.
#include "LinkTestSupport.h"

#include <algorithm>

#include "LinkConstants.h"
#include "Message.h"
#include "MessageFrameReader.h"
#include "PubSubInterface.h"
#include "SystemActions.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QStandardPaths>
#include <QTimeZone>

#include <csignal>
#include <functional>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace LinkConstants;

namespace
{

TEST_F(LinkEndToEnd, ADesktopFindsTheUnitCreatesAUserLogsInAndReadsItsState)
{
    startUnit();

    const ClientRun found = client(
        {QStringLiteral("--broadcast"), QStringLiteral("127.255.255.255"), QStringLiteral("discover")});
    ASSERT_EQ(found.status, 0) << found.output.constData();
    EXPECT_TRUE(found.output.contains("SCADA v")) << found.output.constData();
    EXPECT_TRUE(found.output.contains("BUSY 0"));
    EXPECT_TRUE(found.output.contains("SN 300")) << found.output.constData();

    const ClientRun wrongWord =
        client({QStringLiteral("--customer"), QStringLiteral("OTHER"), QStringLiteral("time")});
    EXPECT_EQ(wrongWord.status, 3) << wrongWord.output.constData();

    const ClientRun created = client({QStringLiteral("create-user"), QStringLiteral("chief"),
                                      QStringLiteral("s3cret pass"), QStringLiteral("--admin")});
    ASSERT_EQ(created.status, 0) << created.output.constData();
    EXPECT_TRUE(created.output.contains("0x1020 \"c\" 1"));
    EXPECT_TRUE(messagesLog().contains("Created user \"chief\" (isAdmin = yes)."));

    const ClientRun noLogin = client({QStringLiteral("time")});
    EXPECT_EQ(noLogin.status, 4) << noLogin.output.constData();

    const ClientRun refused =
        client({QStringLiteral("--user"), QStringLiteral("chief"), QStringLiteral("--password"),
                QStringLiteral("wrong"), QStringLiteral("time")});
    EXPECT_EQ(refused.status, 4) << refused.output.constData();
    EXPECT_TRUE(messagesLog().contains("BAD LOGIN FOR USER \"chief\""));
    EXPECT_FALSE(messagesLog().contains("wrong"));

    const QStringList login = {QStringLiteral("--user"), QStringLiteral("chief"),
                               QStringLiteral("--password"), QStringLiteral("s3cret pass")};
    const ClientRun state =
        client(login + QStringList{QStringLiteral("info"), QStringLiteral("status"), QStringLiteral("time"),
                                   QStringLiteral("cards"), QStringLiteral("mnemonics")});
    ASSERT_EQ(state.status, 0) << state.output.constData();
    EXPECT_TRUE(state.output.contains("0x1100 \"iSSS\"")) << state.output.constData();
    EXPECT_TRUE(state.output.contains("\"300\" \"v3.32\""));
    EXPECT_TRUE(state.output.contains("0x1101 \"ffifciiiifffscfff\""));
    EXPECT_TRUE(state.output.contains("0x1102 \"i\" "));
    EXPECT_TRUE(state.output.contains("0x1110 \"A\" [0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]"));
    EXPECT_TRUE(state.output.contains("0x1180 \"BBB\""));
    EXPECT_TRUE(state.output.contains("Sjobname 2"));
    EXPECT_TRUE(messagesLog().contains("LOGIN AS USER \"chief\" SUCCESSFUL"));
}

TEST_F(LinkEndToEnd, SystemCommandsAndTheClockThroughTheClient)
{
    startUnit();
    const ClientRun created = client({QStringLiteral("create-user"), QStringLiteral("chief"),
                                      QStringLiteral("s3cret pass"), QStringLiteral("--admin")});
    ASSERT_EQ(created.status, 0) << created.output.constData();
    const QStringList login = {QStringLiteral("--user"), QStringLiteral("chief"),
                               QStringLiteral("--password"), QStringLiteral("s3cret pass")};

    struct Call {
        QStringList arguments;
        QByteArray expected; // the start of the printed reply
    } calls[] = {
        {{QStringLiteral("0x1112")}, "0x1112 \"S\" \""},
        {{QStringLiteral("0x1121"), QStringLiteral("cf"), QStringLiteral("1"), QStringLiteral("2.5")},
         "0x1121 \"c\" 1"},
        {{QStringLiteral("0x1120")}, "0x1120 \"cf\" 1 2.5"},
        {{QStringLiteral("0x1131"), QStringLiteral("SB"), QStringLiteral("Company"),
          QStringLiteral("41426300")},
         "0x1131 \"c\" 1"},
        {{QStringLiteral("0x1130"), QStringLiteral("S"), QStringLiteral("Company")},
         "0x1130 \"SB\" \"Company\" 4142630000"},
        {{QStringLiteral("0x1132"), QStringLiteral("S"), QStringLiteral("Company")}, "0x1132 \"c\" 1"},
        {{QStringLiteral("0x1130"), QStringLiteral("S"), QStringLiteral("Company")},
         "0x1130 \"SB\" \"Company\" 00"},
        {{QStringLiteral("0x1181"), QStringLiteral("S"), QStringLiteral("Ssn")},
         "0x1181 \"SS\" \"Ssn\" \"300\""},
        {{QStringLiteral("0x1111"), QStringLiteral("c"), QStringLiteral("-1")}, "0x1111 \"cS\" -1 \"APB"},
    };
    for (const Call &call : calls) {
        const ClientRun run = client(login + QStringList{QStringLiteral("call")} + call.arguments);
        EXPECT_EQ(run.status, 0) << call.arguments.join(QLatin1Char(' ')).toStdString()
                                 << run.output.constData();
        EXPECT_TRUE(run.output.startsWith(call.expected)) << run.output.constData();
    }

    // The clock: a wrong guard changes nothing, the right one runs date and hwclock.
    const quint32 t = 1767225600; // 2026-01-01 00:00:00 UTC
    const ClientRun badGuard =
        client(login + QStringList{QStringLiteral("call"), QStringLiteral("0x1103"), QStringLiteral("ii"),
                                   QString::number(t), QString::number(qint32(t))});
    EXPECT_EQ(badGuard.status, 0);
    EXPECT_TRUE(badGuard.output.startsWith("0x1103 \"\"")) << badGuard.output.constData();
    EXPECT_TRUE(standInCalls(QStringLiteral("date")).isEmpty());
    const ClientRun setClock =
        client(login + QStringList{QStringLiteral("call"), QStringLiteral("0x1103"), QStringLiteral("ii"),
                                   QString::number(t), QString::number(qint32(clockGuard(t)))});
    EXPECT_EQ(setClock.status, 0);
    EXPECT_TRUE(setClock.output.startsWith("0x1103 \"c\" 0")) << setClock.output.constData();
    const auto dates = standInCalls(QStringLiteral("date"));
    ASSERT_EQ(dates.size(), 1);
    EXPECT_EQ(dates[0].size(), 2);
    EXPECT_EQ(dates[0].value(1),
              QDateTime::fromSecsSinceEpoch(t).toLocalTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));
    EXPECT_EQ(standInCalls(QStringLiteral("hwclock")).value(0),
              (QStringList{QStringLiteral("hwclock"), QStringLiteral("-w")}));
}

// A clock change is told in the log and the system data file once date took it, and goes on
// to the hardware clock (hwclock) and the access panel's clock. One that date refuses is
// answered with date's failing status, leaves neither record, reaches neither clock chip,
// and the log says it failed.
TEST_F(LinkEndToEnd, AClockChangeIsToldOnlyOnceDateTookIt)
{
    TestProcess panel;
    ASSERT_TRUE(panel.start(unitBinDir() + QStringLiteral("/accesspanel-sim"), {}, environment()));
    ASSERT_TRUE(panel.waitForOutput("ready", 20000));
    const auto panelSets = [this] {
        TestProcess control;
        if (!control.start(unitBinDir() + QStringLiteral("/accesspanel-sim"),
                           {QStringLiteral("--ctl"), QStringLiteral("status")}, environment()))
            return QByteArray();
        control.wait(20000);
        return control.output();
    };
    const auto panelSetText = [](quint32 time) {
        return "set " +
               QDateTime::fromSecsSinceEpoch(time, QTimeZone::utc())
                   .toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"))
                   .toLatin1() +
               "\n";
    };
    // The simulator prints "clock set <time>" as its clock takes one.
    const auto waitForPanelSet = [&](quint32 time) {
        return panel.waitForOutput("clock " + panelSetText(time), 20000);
    };
    startUnit();
    createUser(port, "chief", "s3cret pass");
    RawLink link;
    ASSERT_TRUE(link.connect(port) && link.identify());
    ASSERT_EQ(loginOn(link, "chief", "s3cret pass"), 1);
    auto records = [this] {
        int found = 0;
        QDirIterator it(root() + QStringLiteral("/root/data"), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            if (file.open(QIODevice::ReadOnly))
                found += int(file.readAll().count("TIME CHANGE BY USER"));
        }
        return found;
    };
    Message reply;
    const quint32 taken = 1767225600;
    ASSERT_TRUE(
        link.request(&reply, 10000, MESSAGE_SET_SYSTEM_TIME, "ii", qint32(taken), qint32(clockGuard(taken))));
    EXPECT_EQ(QByteArray(reply.formatString()), QByteArray("c"));
    EXPECT_EQ(reply.parameterAsInt8(0), 0);
    EXPECT_EQ(messagesLog().count("System time change: was "), 1);
    EXPECT_EQ(records(), 1);
    EXPECT_EQ(standInCalls(QStringLiteral("hwclock")).size(), 1);
    EXPECT_TRUE(waitForPanelSet(taken)) << panelSets().constData();

    ASSERT_TRUE(SystemActions::setStandInStatus(root(), QStringLiteral("date"), 3));
    const quint32 refused = taken + 86400;
    ASSERT_TRUE(link.request(&reply, 10000, MESSAGE_SET_SYSTEM_TIME, "ii", qint32(refused),
                             qint32(clockGuard(refused))));
    EXPECT_EQ(QByteArray(reply.formatString()), QByteArray("c"));
    EXPECT_EQ(reply.parameterAsInt8(0), 3) << "a refused change answered as a success";
    const QByteArray log = messagesLog();
    EXPECT_EQ(log.count("System time change: was "), 1) << "a change told that date refused";
    EXPECT_EQ(records(), 1) << "a time-change record for a change date refused";
    const QByteArray refusedText = QDateTime::fromSecsSinceEpoch(refused)
                                       .toLocalTime()
                                       .toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"))
                                       .toLatin1();
    EXPECT_TRUE(log.contains("System time change failed: still ")) << log.right(600).constData();
    EXPECT_TRUE(log.contains(", not set to " + refusedText + " (date: exited with status 3)"))
        << log.right(600).constData();
    EXPECT_EQ(standInCalls(QStringLiteral("date")).size(), 2);
    EXPECT_EQ(standInCalls(QStringLiteral("hwclock")).size(), 1) << "hwclock wrote a time date refused";

    // The panel takes its sets in order: once a later accepted change has reached it, a set of
    // the refused time would have come before.
    ASSERT_TRUE(SystemActions::setStandInStatus(root(), QStringLiteral("date"), 0));
    const quint32 later = refused + 86400;
    ASSERT_TRUE(
        link.request(&reply, 10000, MESSAGE_SET_SYSTEM_TIME, "ii", qint32(later), qint32(clockGuard(later))));
    EXPECT_EQ(reply.parameterAsInt8(0), 0);
    ASSERT_TRUE(waitForPanelSet(later)) << panelSets().constData();
    EXPECT_FALSE(panelSets().contains(panelSetText(refused))) << "the panel's clock took a refused time";
    EXPECT_EQ(standInCalls(QStringLiteral("hwclock")).size(), 2);
    panel.signal(SIGTERM);
    panel.wait(5000);
}

TEST_F(LinkEndToEnd, TheEleventhConnectionIsTurnedAwayAndTheTenGoOn)
{
    startUnit();
    std::vector<std::unique_ptr<RawLink>> links;
    for (int i = 0; i < 10; ++i) {
        links.push_back(std::make_unique<RawLink>());
        ASSERT_TRUE(links.back()->connect(port));
        ASSERT_TRUE(links.back()->send(MESSAGE_CUSTOMER_TYPE, "S", CustomerWord));
        Message reply;
        ASSERT_TRUE(links.back()->receive(MESSAGE_CUSTOMER_TYPE, &reply, 10000)) << "link " << i;
    }
    RawLink eleventh;
    ASSERT_TRUE(eleventh.connect(port));
    Message rejection;
    ASSERT_TRUE(eleventh.receive(MESSAGE_DEBUG_TEXT, &rejection, 10000));
    EXPECT_STREQ(rejection.parameterAsString(0), RejectionSource);
    EXPECT_STREQ(rejection.parameterAsString(1), RejectionText);
    EXPECT_TRUE(eleventh.waitForClose(10000));
    for (auto &link : links) {
        ASSERT_TRUE(link->send(MESSAGE_GET_SYSTEM_TIME, ""));
        Message reply;
        EXPECT_TRUE(link->receive(MESSAGE_GET_SYSTEM_TIME, &reply, 10000));
    }
}

// A client that sends many requests for large replies and stops reading is held back: no
// more is handed to netbridge than its ring holds, another client is served meanwhile, and
// when the first reads again every reply arrives whole and in order.
TEST_F(LinkEndToEnd, AClientThatStopsReadingIsHeldBackAndLosesNothing)
{
    startUnit();
    RawLink writer;
    ASSERT_TRUE(writer.connect(port));
    ASSERT_TRUE(writer.send(MESSAGE_CUSTOMER_TYPE, "S", CustomerWord));
    Message reply;
    ASSERT_TRUE(writer.receive(MESSAGE_CUSTOMER_TYPE, &reply, 10000));
    QByteArray bulk(60000, 'b');
    for (int i = 0; i < bulk.size(); i += 7)
        bulk[i] = char('a' + i % 26);
    ASSERT_TRUE(writer.send(MESSAGE_SET_SYSTEM_PROPERTY, "SB", "bulk", bulk));
    ASSERT_TRUE(writer.receive(MESSAGE_SET_SYSTEM_PROPERTY, &reply, 10000));

    TestBusClient observer;
    ASSERT_TRUE(observer.join(QStringLiteral("linkwatch")));
    ASSERT_TRUE(observer.want(QStringLiteral("ConnectionManager.to")));
    RawLink stalled;
    ASSERT_TRUE(stalled.connect(port, 4096));
    ASSERT_TRUE(stalled.send(MESSAGE_CUSTOMER_TYPE, "S", CustomerWord));
    ASSERT_TRUE(stalled.receive(MESSAGE_CUSTOMER_TYPE, &reply, 10000));
    constexpr int Requests = 150;
    for (int i = 0; i < Requests; ++i)
        ASSERT_TRUE(stalled.send(MESSAGE_GET_SYSTEM_PROPERTY, "S", "bulk"));

    // The other client is served while the stalled one's replies wait; nothing is closed.
    const long long until = testNowMs() + 3000;
    while (testNowMs() < until) {
        ASSERT_TRUE(writer.send(MESSAGE_GET_SYSTEM_TIME, ""));
        ASSERT_TRUE(writer.receive(MESSAGE_GET_SYSTEM_TIME, &reply, 10000));
        EXPECT_FALSE(
            observer.waitFor([](const ReceivedRecord &r) { return r.message.command() == LinkClosed; }, 50));
    }
    for (int i = 0; i < Requests; ++i) {
        ASSERT_TRUE(stalled.receive(MESSAGE_GET_SYSTEM_PROPERTY, &reply, 20000)) << "reply " << i;
        // The value as stored, with the unit's terminating zero.
        const QByteArray value = reply.parameterAsByteArray(1);
        ASSERT_EQ(value.size(), bulk.size() + 1) << "reply " << i;
        ASSERT_TRUE(value.startsWith(bulk))
            << "reply " << i << " differs from byte "
            << std::mismatch(bulk.begin(), bulk.end(), value.begin()).first - bulk.begin();
    }
    ASSERT_TRUE(writer.send(MESSAGE_GET_SYSTEM_TIME, ""));
    EXPECT_TRUE(writer.receive(MESSAGE_GET_SYSTEM_TIME, &reply, 10000));
}

// netbridge alone, with the test as its parent on the bus: twenty pending sockets, and the
// twenty-first is turned away by netbridge itself; pending sockets are closed after 10 s.
TEST_F(LinkEndToEnd, NetbridgeTurnsAwayTheTwentyFirstAndClosesUnopenedSockets)
{
    TestBusClient parent;
    ASSERT_TRUE(parent.join(QStringLiteral("linktest")));
    ASSERT_TRUE(parent.want(QStringLiteral("ConnectionManager.to")));
    TestProcess bridge;
    ASSERT_TRUE(bridge.start(unitBinDir() + QStringLiteral("/netbridge"), {}, environment(), -1,
                             TestProcess::Capture::Nothing));
    const QString keepaliveToken = QStringLiteral("Message.ExtProc.to.%1").arg(bridge.pid());
    auto keepalive = [&] { parent.send(keepaliveToken, keepaliveMessage(qint32(::getpid()))); };

    // Ready once the description request (90) arrives.
    ASSERT_TRUE(parent.waitFor([](const ReceivedRecord &r) { return r.message.command() == LinkDescription; },
                               20000));
    std::vector<std::unique_ptr<RawLink>> links;
    for (int i = 0; i < 20; ++i) {
        links.push_back(std::make_unique<RawLink>());
        // One address each: netbridge keeps only three unopened sockets of one address.
        const QByteArray source = "127.0.1." + QByteArray::number(i + 1);
        ASSERT_TRUE(links.back()->connect(port, 0, source.constData()));
        const int requestID = -(i + 1);
        ASSERT_TRUE(parent.waitFor(
            [&](const ReceivedRecord &r) {
                return r.message.command() == LinkOpened && r.message.parameterAsInt32(0) == requestID;
            },
            10000))
            << "request " << requestID;
        keepalive();
    }
    RawLink twentyFirst;
    ASSERT_TRUE(twentyFirst.connect(port, 0, "127.0.1.100"));
    Message rejection;
    ASSERT_TRUE(twentyFirst.receive(MESSAGE_DEBUG_TEXT, &rejection, 10000));
    EXPECT_STREQ(rejection.parameterAsString(1), RejectionText);
    // Nobody opens the twenty: after 10 s netbridge closes them.
    const long long deadline = testNowMs() + 20000;
    int closed = 0;
    while (testNowMs() < deadline && closed < 20) {
        keepalive();
        closed = 0;
        for (auto &link : links)
            closed += link->waitForClose(50) ? 1 : 0;
    }
    EXPECT_EQ(closed, 20);
    bridge.signal(SIGINT);
    bridge.wait(5000);
}

// Discovery across a real link: scada and netbridge in one network namespace behind a veth
// end named eth0, the client in another, searching by broadcast to the /24 with FORCE IP.
TEST_F(LinkEndToEnd, DiscoveryByBroadcastAcrossNamespacesForcesAnAddress)
{
    const QString ip = QStringLiteral("/usr/sbin/ip");
    auto run = [&](const QStringList &arguments) {
        TestProcess process;
        if (!process.start(ip, arguments, {}, -1, TestProcess::Capture::OutputAndErrors))
            return -1;
        return process.wait(10000);
    };
    const QString tag = QStringLiteral("lk%1").arg(::getpid() % 100000);
    const QString unitSpace = tag + QStringLiteral("u"), clientSpace = tag + QStringLiteral("c");
    const QString unitEnd = tag + QStringLiteral("a"), clientEnd = tag + QStringLiteral("b");
    if (!QFile::exists(ip) || run({QStringLiteral("netns"), QStringLiteral("add"), unitSpace}) != 0)
        GTEST_SKIP() << "this machine does not let the test create network namespaces (ip netns add failed)";
    struct Cleanup {
        std::function<void()> done;
        ~Cleanup() { done(); }
    } cleanup{[&] {
        scada.signal(SIGKILL);
        scada.wait(5000);
        run({QStringLiteral("netns"), QStringLiteral("del"), unitSpace});
        run({QStringLiteral("netns"), QStringLiteral("del"), clientSpace});
    }};
    const QString subnet = QStringLiteral("10.231.%1").arg(::getpid() % 200 + 10);
    const QList<QStringList> setUp = {
        {QStringLiteral("netns"), QStringLiteral("add"), clientSpace},
        {QStringLiteral("link"), QStringLiteral("add"), unitEnd, QStringLiteral("type"),
         QStringLiteral("veth"), QStringLiteral("peer"), QStringLiteral("name"), clientEnd},
        {QStringLiteral("link"), QStringLiteral("set"), unitEnd, QStringLiteral("netns"), unitSpace},
        {QStringLiteral("link"), QStringLiteral("set"), clientEnd, QStringLiteral("netns"), clientSpace},
        {QStringLiteral("-n"), unitSpace, QStringLiteral("link"), QStringLiteral("set"), unitEnd,
         QStringLiteral("name"), QStringLiteral("eth0")},
        {QStringLiteral("-n"), unitSpace, QStringLiteral("addr"), QStringLiteral("add"),
         subnet + QStringLiteral(".1/24"), QStringLiteral("broadcast"), subnet + QStringLiteral(".255"),
         QStringLiteral("dev"), QStringLiteral("eth0")},
        {QStringLiteral("-n"), unitSpace, QStringLiteral("link"), QStringLiteral("set"),
         QStringLiteral("eth0"), QStringLiteral("up")},
        {QStringLiteral("-n"), unitSpace, QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"),
         QStringLiteral("up")},
        {QStringLiteral("-n"), clientSpace, QStringLiteral("addr"), QStringLiteral("add"),
         subnet + QStringLiteral(".20/24"), QStringLiteral("broadcast"), subnet + QStringLiteral(".255"),
         QStringLiteral("dev"), clientEnd},
        {QStringLiteral("-n"), clientSpace, QStringLiteral("link"), QStringLiteral("set"), clientEnd,
         QStringLiteral("up")},
    };
    for (const QStringList &step : setUp)
        ASSERT_EQ(run(step), 0) << step.join(QLatin1Char(' ')).toStdString();

    ASSERT_TRUE(scada.start(
        ip,
        {QStringLiteral("netns"), QStringLiteral("exec"), unitSpace, unitBinDir() + QStringLiteral("/scada")},
        environment(), -1, TestProcess::Capture::Nothing));
    auto discover = [&](bool forceIp) {
        QStringList arguments = {QStringLiteral("netns"),
                                 QStringLiteral("exec"),
                                 clientSpace,
                                 python,
                                 QStringLiteral(LINK_CLIENT),
                                 QStringLiteral("--port"),
                                 QString::number(port),
                                 QStringLiteral("--timeout"),
                                 QStringLiteral("1"),
                                 QStringLiteral("--broadcast"),
                                 subnet + QStringLiteral(".255")};
        if (forceIp)
            arguments << QStringLiteral("--force-ip");
        arguments << QStringLiteral("discover");
        ClientRun run;
        TestProcess process;
        if (!process.start(ip, arguments, environment()))
            return run;
        run.status = process.wait(20000);
        run.output = process.output();
        return run;
    };
    // Plain searches until the unit answers with its identity (scada tells netbridge shortly
    // after start), then one forced search.
    ClientRun found;
    const long long deadline = testNowMs() + 40000;
    while (testNowMs() < deadline) {
        found = discover(false);
        if (found.status == 0 && found.output.contains("SN 300"))
            break;
    }
    ASSERT_TRUE(found.output.contains("SN 300")) << found.output.constData();
    EXPECT_TRUE(standInCalls(QStringLiteral("ifconfig")).isEmpty());
    int forcedSearches = 0;
    while (testNowMs() < deadline) {
        ++forcedSearches;
        found = discover(true);
        if (found.status == 0)
            break;
    }
    ASSERT_EQ(found.status, 0) << found.output.constData();
    EXPECT_TRUE(found.output.contains("unit at " + subnet.toLatin1() + ".1")) << found.output.constData();
    EXPECT_TRUE(found.output.contains("SN 300")) << found.output.constData();
    // A search within a second of the last answered one from the same address is dropped
    // unanswered; the forced ones that were answered set the address once.
    EXPECT_GE(forcedSearches, 1);
    const auto forced = standInCalls(QStringLiteral("ifconfig"));
    ASSERT_EQ(forced.size(), 1);
    ASSERT_EQ(forced[0].size(), 7);
    EXPECT_EQ(forced[0][1], QStringLiteral("eth0:0"));
    EXPECT_TRUE(forced[0][2].startsWith(subnet + QLatin1Char('.')));
    EXPECT_NE(forced[0][2], subnet + QStringLiteral(".20"));
    EXPECT_EQ(forced[0].mid(3), (QStringList{QStringLiteral("netmask"), QStringLiteral("255.255.255.0"),
                                             QStringLiteral("broadcast"), subnet + QStringLiteral(".255")}));
}

// Hand-built damaged frames carried by socat: the unit drops them and answers what follows.
TEST_F(LinkEndToEnd, DamagedFramesFromSocatAreDroppedAndTheRestAnswered)
{
    const QString socat = QStringLiteral("/usr/bin/socat");
    if (!QFile::exists(socat))
        GTEST_SKIP() << "socat is missing";
    startUnit();
    auto frameOf = [](int command, const char *format, auto... values) {
        Message message;
        message.construct(command, format, values...);
        return message.frame();
    };
    QByteArray badCheck = frameOf(MESSAGE_GET_SYSTEM_STATUS, "");
    badCheck[badCheck.size() - 1] = char(badCheck.at(badCheck.size() - 1) ^ 0x55);
    const QByteArray input = frameOf(MESSAGE_CUSTOMER_TYPE, "S", CustomerWord) + badCheck +
                             frameOf(MESSAGE_GET_SYSTEM_TIME, "") + QByteArray("\x03\x00", 2) +
                             frameOf(MESSAGE_GET_SYSTEM_INFO, "");
    const QString in = root() + QStringLiteral("/run/frames.in"),
                  out = root() + QStringLiteral("/run/frames.out");
    ASSERT_TRUE(writeFile(in, input));
    TestProcess carrier;
    ASSERT_TRUE(carrier.start(
        socat,
        {QStringLiteral("-T"),
         QStringLiteral("3"), // ends after 3 s without traffic
                              // ignoreeof: no half-close after the input, which a unit takes as the end
         QStringLiteral("OPEN:%1,rdonly,ignoreeof!!CREATE:%2").arg(in, out),
         QStringLiteral("TCP:127.0.0.1:%1").arg(port)}));
    EXPECT_EQ(carrier.wait(20000), 0) << carrier.output().constData();
    QFile replies(out);
    ASSERT_TRUE(replies.open(QIODevice::ReadOnly));
    const QByteArray bytes = replies.readAll();
    MessageFrameReader reader(0x100000);
    reader.append(bytes.constData(), int(bytes.size()));
    QList<int> commands;
    Message message;
    while (reader.next(message).status == MessageFrameReader::Frame)
        commands << message.command();
    EXPECT_EQ(commands,
              (QList<int>{MESSAGE_CUSTOMER_TYPE, MESSAGE_GET_SYSTEM_TIME, MESSAGE_GET_SYSTEM_INFO}));
}

// The hold after a wrong password belongs to the address it came from: a new connection
// from there is held too, while a desktop at another address logs in at once.
TEST_F(LinkEndToEnd, AWrongPasswordHoldsItsAddressAcrossReconnectsButNoOther)
{
    startUnit();
    createUser(port, "chief", "s3cret pass");
    // The first refusal of an address costs nothing (a typing slip); the second holds it.
    EXPECT_EQ(loginFrom(port, "127.0.0.2", "chief", "guess 1"), 0);
    EXPECT_EQ(loginFrom(port, "127.0.0.2", "chief", "guess 2"), 0);
    EXPECT_EQ(loginFrom(port, "127.0.0.2", "chief", "s3cret pass"), 0) << "a reconnect escaped the hold";
    EXPECT_EQ(loginFrom(port, "127.0.0.3", "chief", "s3cret pass"), 1) << "another address was held";
    EXPECT_TRUE(scada.running());
}

// Silent sockets that never pass the handshake, or pass it and never log in, lose their
// slots at the deadlines although they keep sending bytes; a desktop then gets in. The
// unit's options shorten the deadlines to 2 s and 3 s.
TEST_F(LinkEndToEnd, SocketsThatNeverPassTheGatesAreClosedAtTheirDeadlines)
{
    QDir().mkpath(root() + QStringLiteral("/root/config"));
    ASSERT_TRUE(writeFile(root() + QStringLiteral("/root/config/options.txt"),
                          "linkHandshakeSeconds=2\nlinkLoginSeconds=3\n"));
    TestBusClient observer;
    ASSERT_TRUE(observer.join(QStringLiteral("linkwatch")));
    ASSERT_TRUE(observer.want(QStringLiteral("ConnectionManager.status")));
    startUnit();
    createUser(port, "chief", "s3cret pass");
    // Every helper connection has been given back: as many closes (101) as opens (100).
    int opened = 0, dropped = 0;
    for (const long long deadline = testNowMs() + 10000;
         testNowMs() < deadline && (opened < 2 || opened != dropped);) {
        observer.poll(100000);
        opened = dropped = 0;
        for (const ReceivedRecord &r : observer.records()) {
            opened += r.message.command() == LinkAssigned ? 1 : 0;
            dropped += r.message.command() == LinkDrop ? 1 : 0;
        }
    }
    ASSERT_EQ(opened, dropped);
    observer.records().clear();
    auto commandSeen = [&observer](int command) {
        return observer.waitFor([command](const ReceivedRecord &r) { return r.message.command() == command; },
                                10000);
    };

    // One address each, so no address is over its share of connections that have not logged in.
    std::vector<std::unique_ptr<RawLink>> squatters;
    for (int i = 0; i < 10; ++i) {
        squatters.push_back(std::make_unique<RawLink>());
        const QByteArray source = "127.0.2." + QByteArray::number(i + 1);
        ASSERT_TRUE(squatters.back()->connect(port, 0, source.constData()));
        ASSERT_TRUE(commandSeen(LinkAssigned)) << "squatter " << i << " got no slot";
        if (i % 2 == 1) {
            ASSERT_TRUE(squatters.back()->identify()) << "squatter " << i;
        }
    }
    // The pool is full: an eleventh takes the place of the oldest and waits for its own deadline.
    {
        auto eleventh = std::make_unique<RawLink>();
        ASSERT_TRUE(eleventh->connect(port, 0, "127.0.2.100"));
        ASSERT_TRUE(squatters.front()->waitForClose(10000)) << "the oldest kept its place";
        squatters.front() = std::move(eleventh);
    }
    // A byte now and then from each, well inside the idle limit, until all are closed.
    int closed = 0;
    for (const long long deadline = testNowMs() + 20000; closed < 10 && testNowMs() < deadline;) {
        closed = 0;
        for (auto &squatter : squatters) {
            squatter->sendRaw(QByteArray(1, '\0'));
            closed += squatter->waitForClose(50) ? 1 : 0;
        }
    }
    EXPECT_EQ(closed, 10);
    EXPECT_EQ(loginFrom(port, "127.0.0.1", "chief", "s3cret pass"), 1);
}

// Long local-user texts before login, many times over and over new connections: the unit
// keeps running, each text reaches the log cut short, and the log stays small.
TEST_F(LinkEndToEnd, ALogFloodBeforeLoginNeitherStopsTheUnitNorFillsTheLog)
{
    startUnit();
    createUser(port, "chief", "s3cret pass");
    const QByteArray field(13000, 'x');
    Message reply;
    for (int connection = 0; connection < 5; ++connection) {
        RawLink flooder;
        ASSERT_TRUE(flooder.connect(port) && flooder.identify());
        for (int i = 0; i < 8; ++i) {
            ASSERT_TRUE(flooder.request(&reply, 10000, MESSAGE_SYSTEM_USER_INFO, "SSSSS", field, field, field,
                                        field, field))
                << "connection " << connection << " frame " << i;
        }
    }
    EXPECT_EQ(loginFrom(port, "127.0.0.5", "chief", "s3cret pass"), 1);
    EXPECT_TRUE(scada.running());
    const QByteArray log = messagesLog();
    EXPECT_LT(log.size(), 64 * 1024);
    const QByteArray cut =
        "Connected PC \"" + QByteArray(64, 'x') + "...\", account \"" + QByteArray(64, 'x') + "...\"";
    EXPECT_TRUE(log.contains(cut)) << log.left(2000).constData();
    EXPECT_TRUE(log.contains("LOGIN AS USER \"chief\" SUCCESSFUL"));
}

// Unit accounts through the Python client: verdicts, refusals for a plain user and for the
// last administrator, the new user's login, a deleted user's other session closed, and no
// password in any file of the unit.
TEST_F(LinkEndToEnd, UserAccountsAreManagedByAdministratorsAndOneAdministratorAlwaysRemains)
{
    startUnit();
    const QString chiefPass = QStringLiteral("Chief-Pass-4711");
    const QString opPass = QStringLiteral("Op-Pass-0815");
    const QStringList chief = {QStringLiteral("--user"), QStringLiteral("chief"),
                               QStringLiteral("--password"), chiefPass};
    const QStringList op = {QStringLiteral("--user"), QStringLiteral("op"), QStringLiteral("--password"),
                            opPass};

    // A first user who could not manage users is refused.
    const ClientRun plainFirst = client({QStringLiteral("create-user"), QStringLiteral("op"), opPass});
    EXPECT_EQ(plainFirst.status, 4) << plainFirst.output.constData();
    EXPECT_TRUE(plainFirst.output.contains("0x1020 \"c\" 0"));
    ASSERT_EQ(
        client({QStringLiteral("create-user"), QStringLiteral("chief"), chiefPass, QStringLiteral("--admin")})
            .status,
        0);
    const ClientRun created =
        client(chief + QStringList{QStringLiteral("create-user"), QStringLiteral("op"), opPass});
    ASSERT_EQ(created.status, 0) << created.output.constData();
    EXPECT_TRUE(messagesLog().contains("Created user \"op\" (isAdmin = no)."));

    struct Case {
        const char *name;
        QStringList login;
        QStringList request;
        QByteArray verdict;
    };
    const Case cases[] = {
        {"a plain user creates",
         op,
         {QStringLiteral("call"), QStringLiteral("0x1020"), QStringLiteral("SSc"), QStringLiteral("eve"),
          QStringLiteral("x"), QStringLiteral("1")},
         "0x1020 \"c\" 0"},
        {"a plain user deletes",
         op,
         {QStringLiteral("call"), QStringLiteral("0x1021"), QStringLiteral("S"), QStringLiteral("chief")},
         "0x1021 \"c\" 0"},
        {"the last administrator deletes itself",
         chief,
         {QStringLiteral("call"), QStringLiteral("0x1021"), QStringLiteral("S"), QStringLiteral("chief")},
         "0x1021 \"c\" 0"},
        {"the last administrator made plain",
         chief,
         {QStringLiteral("call"), QStringLiteral("0x1020"), QStringLiteral("SSc"), QStringLiteral("chief"),
          QStringLiteral("x"), QStringLiteral("0")},
         "0x1020 \"c\" 0"},
        {"an unknown user deleted",
         chief,
         {QStringLiteral("call"), QStringLiteral("0x1021"), QStringLiteral("S"), QStringLiteral("nobody")},
         "0x1021 \"c\" 0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ClientRun run = client(c.login + c.request);
        ASSERT_EQ(run.status, 0) << run.output.constData();
        EXPECT_TRUE(run.output.contains(c.verdict)) << run.output.constData();
    }
    // Both still log in with their own passwords.
    EXPECT_EQ(client(op + QStringList{QStringLiteral("time")}).status, 0);
    EXPECT_EQ(client(chief + QStringList{QStringLiteral("time")}).status, 0);
    EXPECT_FALSE(messagesLog().contains("Deleted user"));

    // A session of op ends when an administrator deletes op.
    RawLink session;
    Message reply;
    ASSERT_TRUE(session.connect(port) && session.identify());
    ASSERT_TRUE(session.request(&reply, 10000, MESSAGE_LOGIN_REQUEST, ""));
    ASSERT_TRUE(session.request(&reply, 10000, MESSAGE_LOGIN_RESPONSE, "SB", "op",
                                loginResponse(opPass.toLatin1(), reply.parameterAsByteArray(0))));
    ASSERT_EQ(reply.parameterAsInt8(0), 1);
    const ClientRun deleted = client(chief + QStringList{QStringLiteral("call"), QStringLiteral("0x1021"),
                                                         QStringLiteral("S"), QStringLiteral("op")});
    EXPECT_TRUE(deleted.output.contains("0x1021 \"c\" 1")) << deleted.output.constData();
    EXPECT_TRUE(session.waitForClose(10000));
    EXPECT_TRUE(messagesLog().contains("Deleted user \"op\"."));
    EXPECT_EQ(client(op + QStringList{QStringLiteral("time")}).status, 4);

    // No password in any file of the unit (message log, data files, configuration).
    QDirIterator files(root(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray bytes = file.readAll();
        for (const QString &secret : {chiefPass, opPass})
            EXPECT_FALSE(bytes.contains(secret.toLatin1())) << path.toStdString();
    }
}

} // namespace
