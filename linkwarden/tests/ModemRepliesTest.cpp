/*
 * Checks the parsers for modem answers against literal reply lines, with accepted and refused
 * forms side by side. Each parser gets one line of text, returns whether it was usable and writes
 * the value through a pointer, so the tests look at the return first and at the value after it.
 * Further tests cover the address conversions, the reading of the kernel's route table, the text
 * check and the splitting of an answer into lines. No modem or process is involved, and no test
 * depends on another.
 */
#include "ModemReplies.h"

#include <gtest/gtest.h>

using namespace ModemReplies;

TEST(ModemReplies, SignalStrength)
{
    // The accepted readings follow 2 * n - 113: 0 gives -113, 20 gives -73 and 31 gives -51. The
    // reading 99 is also accepted and becomes -1, while 32 and anything larger or negative is
    // refused.
    struct Case {
        const char *line;
        bool parsed;
        int rssi;
    } cases[] = {
        {"+CSQ: 99,99", true, -1}, {"+CSQ: 31,99", true, -51},
        {"+CSQ: 0,0", true, -113}, {"  +CSQ: 20,99 ", true, -73},
        {"+CSQ: ,99", false, 0},   {"+CSQ:", false, 0},
        {"CSQ: 5,1", false, 0},    {"+CSQ: x,1", false, 0},
        {"+CSQ: 32,99", false, 0}, {"+CSQ: 1540765783,99", false, 0},
        {"+CSQ: -1,99", false, 0},
    };
    for (const Case &c : cases) {
        // Starts from a value no row expects, so a parser that returns true without writing the
        // result fails the comparison.
        int rssi = 12345;
        EXPECT_EQ(parseCSQ(QString::fromLatin1(c.line), &rssi), c.parsed) << c.line;
        if (c.parsed) {
            EXPECT_EQ(rssi, c.rssi) << c.line;
        }
    }
}

TEST(ModemReplies, Registration)
{
    Registration r;
    ASSERT_TRUE(parseCEREG(QStringLiteral("+CEREG: 2,5,\"2B0C\",\"0000002A\",7"), &r));
    // The network's state 5 is stored as status 6, the same mapping the table further down checks.
    // The area and cell fields are hexadecimal, so 0000002A reads as 42.
    EXPECT_EQ(r.status, 6);
    EXPECT_EQ(r.tac, 0x2B0C);
    EXPECT_EQ(r.cid, 42u);

    // Four fields are refused and reported with their count.
    EXPECT_FALSE(parseCEREG(QStringLiteral("+CEREG: 2,1,\"2B0C\",\"0000002A\""), &r));
    // The count is written even on refusal, so the reused struct shows 4 here and 0 for a line
    // that is no registration report.
    EXPECT_EQ(r.fieldCount, 4);
    EXPECT_FALSE(parseCEREG(QStringLiteral("OK"), &r));
    EXPECT_EQ(r.fieldCount, 0);

    // Unquoted or short area and cell fields read as 0.
    ASSERT_TRUE(parseCEREG(QStringLiteral("+CEREG: 2,1,2B0C,2A,7"), &r));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.tac, 0);
    EXPECT_EQ(r.cid, 0u);

    // Pairs of reported state and expected status. States 4, 6 and -1 share status 16.
    const int states[][2] = {{0, 0}, {1, 2}, {2, 1}, {3, 8}, {4, 16}, {5, 6}, {6, 16}, {-1, 16}};
    for (const auto &s : states)
        EXPECT_EQ(registrationStatus(s[0]), s[1]) << s[0];

    // Unlike parseCEREG, this one accepts the two-field form. A line with no second field gives
    // -1.
    EXPECT_EQ(ceregState(QStringLiteral("+CEREG: 2,5,\"2B0C\",\"0000002A\",7")), 5);
    EXPECT_EQ(ceregState(QStringLiteral("+CEREG: 0,1")), 1);
    EXPECT_EQ(ceregState(QStringLiteral("+CEREG: 0")), -1);
}

TEST(ModemReplies, NetworkTime)
{
    // The zone counts quarter hours and is subtracted to get UTC: -20 is five hours behind, so
    // 12:00 becomes 17:00, and +08 is two hours ahead, so 12:00 becomes 10:00.
    struct Case {
        const char *line;
        const char *utc; // null: refused
    } cases[] = {
        {"+CCLK: \"24/03/01,12:00:00-20\"", "2024-03-01 17:00:00"},
        {"+CCLK: \"24/03/01,12:00:00+08\"", "2024-03-01 10:00:00"},
        {"+CCLK: 24/12/31,23:59:59+00", "2024-12-31 23:59:59"},
        {"+CCLK: \"24/02/30,12:00:00+00\"", nullptr}, // no such day
        {"+CCLK: \"24/13/01,12:00:00+00\"", nullptr},
        {"+CCLK: \"24/03/01,24:00:00+00\"", nullptr},
        {"+CCLK: \"24/03/01,12:60:00+00\"", nullptr},
        {"+CCLK: \"24/03/01,12:00:00+97\"", nullptr}, // zone beyond 24 h
        {"+CCLK: \"24/03/01,12:00:00*08\"", nullptr},
        {"+CCLK: \"2a/03/01,12:00:00+00\"", nullptr},
        {"+CCLK: \"24/03/01,12:00:00\"", nullptr},
        {"+CCLK: \"\"", nullptr},
        {"+CCLK: \"24/03/01;12:00:00+00\"", nullptr},
    };
    for (const Case &c : cases) {
        QDateTime utc;
        const bool ok = parseCCLK(QString::fromLatin1(c.line), &utc);
        EXPECT_EQ(ok, c.utc != nullptr) << c.line;
        if (ok && c.utc) {
            EXPECT_EQ(utc.toUTC().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")), QLatin1String(c.utc))
                << c.line;
        }
    }
}

TEST(ModemReplies, ContextAddresses)
{
    QString ip;
    // The number after the line is the context asked for. With two addresses the first is taken,
    // and the quotes are optional.
    ASSERT_TRUE(parseCGPADDR(QStringLiteral("+CGPADDR: 3,\"10.64.0.2\",\"FE80:0:0:0:0:0:0:1\""), 3, &ip));
    EXPECT_EQ(ip, QStringLiteral("10.64.0.2"));
    ASSERT_TRUE(parseCGPADDR(QStringLiteral("+CGPADDR: 1,\"10.1.2.3\""), 1, &ip));
    EXPECT_EQ(ip, QStringLiteral("10.1.2.3"));
    ASSERT_TRUE(parseCGPADDR(QStringLiteral("+CGPADDR: 1,10.1.2.4"), 1, &ip));
    EXPECT_EQ(ip, QStringLiteral("10.1.2.4"));
    EXPECT_FALSE(parseCGPADDR(QStringLiteral("+CGPADDR: 1,\"10.1.2.3\""), 3, &ip));
    // Context 30 must not pass for context 3, so the number has to match as a whole and not by its
    // first digit.
    EXPECT_FALSE(parseCGPADDR(QStringLiteral("+CGPADDR: 30,\"10.1.2.3\""), 3, &ip));

    QString number;
    // The first quoted field is empty here; the number is taken from the second.
    ASSERT_TRUE(parseCNUM(QStringLiteral("+CNUM: \"\",\"15551230000\",129"), &number));
    EXPECT_EQ(number, QStringLiteral("15551230000"));
    QString iccid;
    ASSERT_TRUE(parseICCID(QStringLiteral("+SQNCCID: \"8901\",\"\""), QStringLiteral("+SQNCCID: "), &iccid));
    EXPECT_EQ(iccid, QStringLiteral("8901"));
    ASSERT_TRUE(parseICCID(QStringLiteral("+CCID: 8902"), QStringLiteral("+CCID: "), &iccid));
    EXPECT_EQ(iccid, QStringLiteral("8902"));
    int cfun = -1;
    ASSERT_TRUE(parseCFUN(QStringLiteral("+CFUN: 1"), &cfun));
    EXPECT_EQ(cfun, 1);
    EXPECT_FALSE(parseCFUN(QStringLiteral("+CFUN: "), &cfun));
}

TEST(ModemReplies, AddressForms)
{
    EXPECT_EQ(toHexIP(QStringLiteral("10.0.0.1")), QStringLiteral("0100000a"));
    EXPECT_EQ(toHexIP(QStringLiteral("192.168.1.254")), QStringLiteral("fe01a8c0"));
    EXPECT_EQ(toHexIP(QStringLiteral("10.0.1")), QString());
    EXPECT_EQ(toHexIP(QString()), QString());
    const quint32 v = encodeIP(QStringLiteral("10.0.0.1"));
    const unsigned char *b = reinterpret_cast<const unsigned char *>(&v);
    EXPECT_EQ(v & 0xFF, 10u);
    EXPECT_EQ((v >> 24) & 0xFF, 1u);
    EXPECT_EQ(b[0], 10); // network order in memory on this little-endian machine
    EXPECT_EQ(encodeIP(QStringLiteral("10.0.1")), 0u);
    // 266 is 0x10A, so its low byte is 10. Range checking is left to isDottedIPv4, which refuses
    // 256 and trailing text.
    EXPECT_EQ(encodeIP(QStringLiteral("266.0.0.1")) & 0xFF, 10u); // only the low eight bits count
    EXPECT_TRUE(isDottedIPv4(QStringLiteral("203.0.113.9")));
    for (const char *bad : {"203.0.113", "203.0.113.256", "a.b.c.d", "1..2.3", "1.2.3.4 ; reboot", ""})
        EXPECT_FALSE(isDottedIPv4(QString::fromLatin1(bad))) << bad;
}

TEST(ModemReplies, RouteTable)
{
    const QByteArray header =
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
    const QByteArray peer = "ppp0\t0100000A\t00000000\t0005\t0\t0\t0\tFFFFFFFF\t0\t0\t0\n";
    // The destination has nine digits instead of eight, so it must not be taken for the server's
    // address.
    const QByteArray route = "ppp0\t0971000CB\t0100000A\t0007\t0\t0\t0\tFFFFFFFF\t0\t0\t0\n";
    const QByteArray serverRoute = "ppp0\t097100CB\t0100000A\t0007\t0\t0\t0\tFFFFFFFF\t0\t0\t0\n";
    const QByteArray eth = "eth0\t097100CB\t0101A8C0\t0003\t0\t0\t0\tFFFFFFFF\t0\t0\t0\n";

    // The gateway is the destination of the ppp0 line whose own gateway column is zero, the far
    // end of the link.
    RouteCheck c = checkRouteTable(header + peer, QStringLiteral("203.0.113.9"));
    EXPECT_EQ(c.gateway, QStringLiteral("10.0.0.1"));
    EXPECT_FALSE(c.routeExists);
    c = checkRouteTable(header + peer + serverRoute, QStringLiteral("203.0.113.9"));
    EXPECT_TRUE(c.routeExists);
    // A route to the server on another interface, or a malformed one, is not the link's.
    c = checkRouteTable(header + eth + route, QStringLiteral("203.0.113.9"));
    EXPECT_FALSE(c.routeExists);
    EXPECT_TRUE(c.gateway.isEmpty());
    c = checkRouteTable(header, QStringLiteral("203.0.113.9"));
    EXPECT_TRUE(c.gateway.isEmpty());
    // Lines with too few columns, empty lines and a destination that is not hex are passed over.
    c = checkRouteTable("ppp0\n\n\t\tppp0\tzz\t00000000\nppp0\t0100000A\n", QStringLiteral("203.0.113.9"));
    EXPECT_TRUE(c.gateway.isEmpty());
}

TEST(ModemReplies, TextTest)
{
    EXPECT_TRUE(isText("\r\n\t", 3));
    EXPECT_TRUE(isText("", 0));
    // A length of -1 measures the string up to its terminator. With an explicit length of 3, the
    // zero byte inside the last example counts as data and makes it not text.
    EXPECT_TRUE(isText("AT+CSQ\r", -1));
    EXPECT_FALSE(isText("\x7e\x81", 2));
    EXPECT_FALSE(isText("A\0B", 3));
}

TEST(ModemReplies, AnswerLines)
{
    const QByteArray answer = "\r\nSimWorks\r\nSVZM20\r\n\r\nUE5\r\n\r\nOK\r\n";
    // The limit of three keeps the closing OK out of the list; blank lines do not use it up.
    EXPECT_EQ(nonEmptyLines(answer, 3), (QStringList{"SimWorks", "SVZM20", "UE5"}));
    EXPECT_EQ(nonEmptyLines(QByteArray(), 3), QStringList());
}
