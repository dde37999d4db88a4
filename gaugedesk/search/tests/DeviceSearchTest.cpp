// The device search without widgets: the query datagram, the answer parser and the result
// list as tables, and the sockets against socat, which captures what they send and injects
// the answers of a unit.
#include "DeviceSearchReply.h"
#include "DeviceSearchResults.h"
#include "DeviceSearchSockets.h"
#include "FakeUnit.h"

#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QUdpSocket>
#include <QtTest/QSignalSpy>

#include <gtest/gtest.h>

namespace
{
TEST(DeviceSearchQuery, HoldsTheSearchLineTheVersionLineAndTheForceLineOnlyWhenAsked)
{
    EXPECT_EQ(DeviceSearch::queryDatagram(false), QByteArray("SCADA SEARCH\nHOST VERSION p3.32"));
    EXPECT_EQ(DeviceSearch::queryDatagram(false).size(), 31);
    EXPECT_EQ(DeviceSearch::queryDatagram(true), QByteArray("SCADA SEARCH\nHOST VERSION p3.32\nFORCE IP"));
    EXPECT_EQ(DeviceSearch::queryDatagram(true).size(), 40);
}

TEST(DeviceSearchReply, ParsesEveryLayoutAUnitOrAStrangerCanSend)
{
    struct Case {
        QByteArray datagram;
        bool parses;
        QString version, serial, comments;
    };
    // Some literals are split on purpose: "\0" followed by "34" would be read as one octal escape,
    // and "\xb5" followed by "1" as one hexadecimal escape. The explicit length 30 carries the
    // datagram past its NUL, so the test can show that "34" and the line after it are ignored. In
    // rows that must not parse the expected texts are unused.
    const Case cases[] = {
        {"SCADA v3.32", true, "v3.32", "", ""},
        {"SCADA v3.32\nBUSY 1", true, "v3.32", "", ""},
        {"SCADA v3.32\nBUSY 1\n", true, "v3.32", "", ""},
        {"SCADA v3.32\nBUSY 1\nSN 1234", true, "v3.32", "1234", ""},
        {"SCADA v3.32\nBUSY 1\nSN 1234\nWell 7", true, "v3.32", "1234", "Well 7"},
        {"SCADA v3.32\nBUSY 0\n1234\nWell 7", true, "v3.32", "1234", "Well 7"},
        {"SCADA v3.32\nBUSY 0\nSN 1234\nRig 7\nnorth pad", true, "v3.32", "1234", "Rig 7\nnorth pad"},
        {"SCADA v3.32\nBUSY 0\nSN 1234\nSERIALS 11 12\nWell 7", true, "v3.32", "1234", "Well 7"},
        {"SCADA v3.32\nBUSY 0\nSN 1234\nSERIALS 11 12", true, "v3.32", "1234", "SERIALS 11 12"},
        {"SCADA v3.32\nBUSY 0\nsn 1234\n", true, "v3.32", "sn 1234", ""},
        {"SCADA v3.32\nBUSY 0\nSN \n", true, "v3.32", "", ""},
        {QByteArray("SCADA v3.32\nBUSY 0\nSN 12\0"
                    "34\nhidden",
                    30),
         true, "v3.32", "12", ""},
        {"SCADA \n\n\n", true, "", "", ""},
        {"SCADA v\xe9\nB\nSN \xb5"
         "1\nD\xfc",
         true, QString::fromLatin1("v\xe9"),
         QString::fromLatin1("\xb5"
                             "1"),
         QString::fromLatin1("D\xfc")},
        {"SCADA SEARCH\nHOST VERSION p3.32", false, "", "", ""},
        {"SCADA SEARCH\nHOST VERSION p3.32\nFORCE IP", false, "", "", ""},
        {"scada v3.32", false, "", "", ""},
        {"SCADAv3.32", false, "", "", ""},
        {"SCADA", false, "", "", ""},
        {"", false, "", "", ""},
        {QByteArray("\0SCADA v1", 9), false, "", "", ""},
    };
    const QHostAddress sender(QStringLiteral("192.168.1.20"));
    for (const Case &c : cases) {
        DeviceSearchResult result;
        // The marker shows that a rejected datagram leaves the caller's result as it was.
        result.version = QStringLiteral("untouched");
        const bool parsed = DeviceSearch::parseReply(c.datagram, sender, &result);
        SCOPED_TRACE(c.datagram.toStdString());
        ASSERT_EQ(parsed, c.parses);
        if (!parsed) {
            EXPECT_EQ(result.version, QStringLiteral("untouched"));
            continue;
        }
        EXPECT_EQ(result.host, sender);
        EXPECT_EQ(result.hostString, QStringLiteral("192.168.1.20"));
        EXPECT_EQ(result.version, c.version);
        EXPECT_EQ(result.serialNumber, c.serial);
        EXPECT_EQ(result.comments, c.comments);
    }
}

TEST(DeviceSearchReply, AHugeAnswerIsCutToTheReadSize)
{
    const QByteArray datagram = "SCADA v1\nBUSY 0\nSN 7\n" + QByteArray(100000, 'x');
    DeviceSearchResult result;
    ASSERT_TRUE(DeviceSearch::parseReply(datagram, QHostAddress::LocalHost, &result));
    // The three header lines take 9 + 7 + 5 = 21 bytes including their breaks, so of the 8191
    // bytes read 8170 remain for the description.
    EXPECT_EQ(result.comments.size(), DeviceSearch::MaxReplyBytes - 21);
}

// The host text is the string given and not the address formatted again, so the rows compare with
// exactly what a step spells out.
DeviceSearchResult reply(const char *host, const char *serial, const char *version = "v3.32",
                         const char *comments = "")
{
    DeviceSearchResult r;
    r.host = QHostAddress(QString::fromLatin1(host));
    r.hostString = QString::fromLatin1(host);
    r.serialNumber = QString::fromLatin1(serial);
    r.version = QString::fromLatin1(version);
    r.comments = QString::fromLatin1(comments);
    return r;
}

QStringList rows(const DeviceSearchResults &results)
{
    QStringList list;
    for (const DeviceSearchResult &r : results.entries())
        list << r.hostString + QLatin1Char(' ') + r.serialNumber + QLatin1Char(' ') + r.comments;
    return list.isEmpty() ? QStringList() : list;
}

TEST(DeviceSearchResults, KeepsOneRowPerHostAndSerialAndMovesAChangedUnitToTheEnd)
{
    struct Step {
        DeviceSearchResult reply;
        QList<int> removed;
        bool appended;
        QStringList after;
    };
    const Step steps[] = {
        {reply("10.0.0.1", "100"), {}, true, {"10.0.0.1 100 "}},
        // The same answer twice: one row.
        {reply("10.0.0.1", "100"), {}, false, {"10.0.0.1 100 "}},
        {reply("10.0.0.2", "200"), {}, true, {"10.0.0.1 100 ", "10.0.0.2 200 "}},
        // A new description moves the unit to the end.
        {reply("10.0.0.1", "100", "v3.32", "Rig 7 north"),
         {0},
         true,
         {"10.0.0.2 200 ", "10.0.0.1 100 Rig 7 north"}},
        // The same serial number from another address replaces the row.
        {reply("10.0.0.9", "200"), {0}, true, {"10.0.0.1 100 Rig 7 north", "10.0.0.9 200 "}},
        // An answer that matches one row by host and another by serial removes both.
        {reply("10.0.0.1", "200"), {0, 0}, true, {"10.0.0.1 200 "}},
        // Two units without a serial number replace each other.
        {reply("10.0.0.5", ""), {}, true, {"10.0.0.1 200 ", "10.0.0.5  "}},
        {reply("10.0.0.6", ""), {1}, true, {"10.0.0.1 200 ", "10.0.0.6  "}},
    };
    DeviceSearchResults results;
    for (const Step &step : steps) {
        SCOPED_TRACE(step.reply.hostString.toStdString() + " " + step.reply.serialNumber.toStdString());
        const DeviceSearchResults::Change change = results.update(step.reply);
        EXPECT_EQ(change.removedRows, step.removed);
        EXPECT_EQ(change.appended, step.appended);
        EXPECT_EQ(rows(results), step.after);
    }
}

// A free UDP port on the loopback address.
int freeUdpPort()
{
    // Port 0 lets the system choose a free one. The probe closes on return, so the number is free
    // at that moment but not reserved.
    QUdpSocket probe;
    probe.bind(QHostAddress::LocalHost, 0);
    return probe.localPort();
}

// The search's environment for one test, put back afterwards.
class SearchEnvironment
{
public:
    // Must be created before the sockets are opened, because the addresses and the ports are read
    // from these variables at run time. Separate link and bind ports let socat take the unit's
    // place on the same host.
    SearchEnvironment(const QByteArray &interfaces, int linkPort, int bindPort)
    {
        set("GAUGEDESK_SEARCH_INTERFACES", interfaces);
        set("SCADA_LINK_PORT", QByteArray::number(linkPort));
        set("GAUGEDESK_SEARCH_BIND_PORT", QByteArray::number(bindPort));
    }
    ~SearchEnvironment()
    {
        for (auto it = m_saved.begin(); it != m_saved.end(); ++it) {
            // A null value marks a variable that was not set before; it is removed again instead
            // of being left behind empty.
            if (it.value().isNull())
                qunsetenv(it.key().constData());
            else
                qputenv(it.key().constData(), it.value());
        }
    }

private:
    void set(const char *name, const QByteArray &value)
    {
        // The old value is read before it is overwritten. Setting the same name twice would save
        // the test's own value, so each name is set once.
        m_saved.insert(name, qEnvironmentVariableIsSet(name) ? qgetenv(name) : QByteArray());
        qputenv(name, value);
    }
    QMap<QByteArray, QByteArray> m_saved;
};

class DeviceSearchSocat : public ::testing::Test
{
protected:
    void SetUp() override
    {
        testApplication();
        socat = QStandardPaths::findExecutable(QStringLiteral("socat"));
        // A skip in SetUp() keeps the test body from running, but TearDown() still runs and
        // therefore checks the process state first.
        if (socat.isEmpty())
            GTEST_SKIP() << "socat is not installed";
        unitPort = freeUdpPort();
        bindPort = freeUdpPort();
        // The first probe is closed before the second one asks, so the system may hand out the
        // same number twice. With equal ports socat and the tested sockets would compete for the
        // same datagrams.
        ASSERT_NE(unitPort, bindPort);
    }
    void TearDown() override
    {
        if (capture.state() != QProcess::NotRunning) {
            capture.kill();
            capture.waitForFinished(5000);
        }
    }
    // socat stands where the unit would: every datagram to the link port lands in a file.
    void startCapture(const QString &file)
    {
        // One test captures twice into different files, and the earlier socat must release the
        // port before the next one takes it.
        if (capture.state() != QProcess::NotRunning) {
            capture.kill();
            capture.waitForFinished(5000);
        }
        capture.start(socat, {QStringLiteral("-u"), QStringLiteral("UDP-RECV:%1,reuseaddr").arg(unitPort),
                              QStringLiteral("CREATE:%1").arg(file)});
        // This shows only that the process runs, not that it has opened its port yet;
        // capturedQuery() allows for that by sending repeatedly.
        ASSERT_TRUE(capture.waitForStarted(5000));
    }
    // Queries until socat has one; the file then holds whole copies of the datagram.
    QByteArray capturedQuery(DeviceSearchSockets &sockets, const QString &file, int expectedSize)
    {
        QByteArray bytes;
        // The query is sent again on every round, since datagrams that arrive before socat listens
        // are lost.
        waitUntil([&] {
            sockets.broadcastQuery();
            QFile f(file);
            bytes = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
            return !bytes.isEmpty();
        });
        // Several rounds may land in the file: 62 bytes for an expected 31 are two copies, and the
        // first is returned. With any other size the bytes come back whole, so that the caller's
        // comparison fails and shows them.
        if (bytes.isEmpty() || bytes.size() % expectedSize != 0)
            return bytes;
        return bytes.left(expectedSize);
    }
    bool inject(const QByteArray &datagram)
    {
        QProcess sender;
        // socat sends what it reads from its standard input as a datagram to the port the tested
        // sockets are bound to, so the answer's sender is 127.0.0.1.
        sender.start(socat, {QStringLiteral("-u"), QStringLiteral("-"),
                             QStringLiteral("UDP-SENDTO:127.0.0.1:%1").arg(bindPort)});
        if (!sender.waitForStarted(5000))
            return false;
        sender.write(datagram);
        // Closing the input is what makes socat finish; otherwise the wait below would run into
        // its time limit.
        sender.closeWriteChannel();
        return sender.waitForFinished(5000) && sender.exitCode() == 0;
    }

    QString socat;
    int unitPort = 0;
    int bindPort = 0;
    QProcess capture;
    QTemporaryDir dir;
};

TEST_F(DeviceSearchSocat, QueriesGoToTheDirectedBroadcastAndInjectedAnswersAreRead)
{
    SearchEnvironment environment("127.0.0.1/8", unitPort, bindPort);
    DebugLines debug;
    DeviceSearchSockets sockets;
    bool force = false;
    // The lambda refers to the local variable, so changing it later affects the next query without
    // setting a new source.
    sockets.setForceAddressSource([&] { return force; });
    ASSERT_TRUE(sockets.openSockets());
    ASSERT_EQ(sockets.interfaces().size(), 1);
    EXPECT_EQ(sockets.interfaces().first().broadcast, QHostAddress(QStringLiteral("127.255.255.255")));
    EXPECT_TRUE(
        debug.contains(QStringLiteral("Bound to address 127.255.255.255(IPV4) port %1").arg(bindPort)));

    const QString plain = dir.filePath(QStringLiteral("plain.bin"));
    startCapture(plain);
    EXPECT_EQ(capturedQuery(sockets, plain, 31), QByteArray("SCADA SEARCH\nHOST VERSION p3.32"));
    EXPECT_TRUE(debug.contains(QStringLiteral(
        "sendQueryPacket(127.255.255.255) ON INTERFACE 127.0.0.1 (broadcast 127.255.255.255)")));

    force = true;
    const QString forced = dir.filePath(QStringLiteral("forced.bin"));
    // A new file keeps the 31-byte queries captured before apart from the 40-byte ones expected
    // now.
    startCapture(forced);
    EXPECT_EQ(capturedQuery(sockets, forced, 40), QByteArray("SCADA SEARCH\nHOST VERSION p3.32\nFORCE IP"));

    QSignalSpy replies(&sockets, &DeviceSearchSockets::replyReceived);
    ASSERT_TRUE(inject("SCADA v3.32\nBUSY 0\nSN 1234\nRig 7 north"));
    // A query must not be reported as a unit. The valid answer sent after it makes the count of 2
    // meaningful: once that one has arrived, the query was passed over and is not just still on
    // its way.
    ASSERT_TRUE(inject("SCADA SEARCH\nHOST VERSION p3.32"));
    ASSERT_TRUE(inject("SCADA v3.30"));
    ASSERT_TRUE(waitUntil([&] { return replies.count() == 2; }));
    const auto first = replies.at(0).at(0).value<DeviceSearchResult>();
    EXPECT_EQ(first.hostString, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(first.serialNumber, QStringLiteral("1234"));
    EXPECT_EQ(first.version, QStringLiteral("v3.32"));
    EXPECT_EQ(first.comments, QStringLiteral("Rig 7 north"));
    EXPECT_EQ(replies.at(1).at(0).value<DeviceSearchResult>().version, QStringLiteral("v3.30"));
}

TEST_F(DeviceSearchSocat, APollReachesOnlyAUnitInsideALocalNetwork)
{
    SearchEnvironment environment("127.0.0.1/8", unitPort, bindPort);
    DebugLines debug;
    DeviceSearchSockets sockets;
    ASSERT_TRUE(sockets.openSockets());
    const QString file = dir.filePath(QStringLiteral("poll.bin"));
    startCapture(file);

    sockets.queryHost(QHostAddress(QStringLiteral("192.0.2.7")));
    EXPECT_FALSE(debug.contains(QStringLiteral("sendQueryPacket")));

    QByteArray bytes;
    // The poll is repeated because the first ones may be sent before socat listens.
    waitUntil([&] {
        sockets.queryHost(QHostAddress(QStringLiteral("127.0.0.1")));
        QFile f(file);
        bytes = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        return !bytes.isEmpty();
    });
    // The file may hold several copies by now, so only the first 31 bytes are compared.
    EXPECT_EQ(bytes.left(31), QByteArray("SCADA SEARCH\nHOST VERSION p3.32"));
    EXPECT_TRUE(debug.contains(
        QStringLiteral("sendQueryPacket(127.0.0.1) ON INTERFACE 127.0.0.1 (broadcast 127.255.255.255)")));
    // Polling drops an interface only when its socket could not be bound again, so a working one
    // is still listed.
    EXPECT_EQ(sockets.interfaces().size(), 1);
}

TEST(DeviceSearchSockets, AnAddressThatCannotBeBoundIsReportedAndTriedAgain)
{
    testApplication();
    // 192.0.2.1 (a documentation network) is no address of this machine; the bad entry is skipped.
    SearchEnvironment environment("192.0.2.1/24 nonsense 10.0.0.1/99", freeUdpPort(), freeUdpPort());
    DebugLines debug;
    DeviceSearchSockets sockets;
    EXPECT_FALSE(sockets.openSockets());
    EXPECT_FALSE(sockets.openSockets());
    EXPECT_EQ(debug.lines.filter(QStringLiteral("FAILED to bind to address 192.0.2.255(IPV4)")).size(), 2);
    EXPECT_TRUE(debug.contains(QStringLiteral("GAUGEDESK_SEARCH_INTERFACES: ignored \"nonsense\"")));
    // A prefix of 99 is beyond the 32 bits of an IPv4 address, so the entry is refused although
    // its address part is valid.
    EXPECT_TRUE(debug.contains(QStringLiteral("GAUGEDESK_SEARCH_INTERFACES: ignored \"10.0.0.1/99\"")));
    EXPECT_TRUE(sockets.interfaces().isEmpty());
}
} // namespace
