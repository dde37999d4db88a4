// The time keeper's rules on their own: server list entries, the frequency text, the NTP
// client's output lines and the ladder of servers and silence limits.
#include "NtpRules.h"

#include <gtest/gtest.h>

using namespace NtpRules;

// Checks the parsing rules and the server ladder with fixed texts and call sequences, without a
// process, a file or a network. The parsing tests mostly walk tables of input and expected result,
// and print the input when a row fails. The ladder tests replay the calls around a monitor start:
// pick a server, start, then note a time-out, a packet or nothing. That order matters, because
// each pick depends on what was noted since the one before.
TEST(NtpServerList, EntriesAreAddressesOrHostNamesAndEverythingElseIsSkipped)
{
    const QByteArray text = "# comment\n"
                            "// another comment\n"
                            "\n"
                            "  10.0.0.1  \n"
                            "pool.example.org\n"
                            "host -x y\n"
                            "-h\n"
                            "a;b\n"
                            "1.2.3.4.5\n"
                            "256.1.1.1\n"
                            "time.a.b.c\n"
                            "$(reboot)\n"
                            "\r\n";
    QStringList skipped;
    const QStringList entries = parseServerList(text, &skipped);
    EXPECT_EQ(entries, QStringList({"10.0.0.1", "pool.example.org", "1.2.3.4.5", "256.1.1.1", "time.a.b.c"}));
    EXPECT_EQ(skipped, QStringList({"host -x y", "-h", "a;b", "$(reboot)"}));
}

TEST(NtpServerList, DottedAddressesAndHostNames)
{
    struct Case {
        const char *entry;
        bool dotted;
        bool host;
    } cases[] = {
        {"192.168.1.1", true, true}, {"0.0.0.0", true, true},   {"255.255.255.255", true, true},
        {"256.1.1.1", false, true},  {"1.2.3", false, true},    {"1.2.3.4.5", false, true},
        {"a.b.c.d", false, true},    {"1.2.3.x", false, true},  {"1..2.3", false, true},
        {"-bad", false, false},      {"a b", false, false},     {"", false, false},
        {"x_y", false, false},       {"1.2.3.-4", false, true},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(isDottedAddress(QString::fromLatin1(c.entry)), c.dotted) << c.entry;
        EXPECT_EQ(isHostName(QString::fromLatin1(c.entry)), c.host) << c.entry;
    }
    // The two sides of the length limit: 253 characters pass, 254 do not.
    EXPECT_TRUE(isHostName(QString(253, QLatin1Char('a'))));
    EXPECT_FALSE(isHostName(QString(254, QLatin1Char('a'))));
}

TEST(NtpServerList, BuiltInListIsAHostNameThenFifteenAddresses)
{
    // The list goes through the same parser as a list from a file, so a built-in entry that broke
    // the rules would show up as a count below 16.
    const QStringList entries = parseServerList(defaultServerList());
    ASSERT_EQ(entries.size(), 16);
    EXPECT_EQ(entries.first(), dnsProbeHost());
    EXPECT_FALSE(isDottedAddress(entries.first()));
    for (int i = 1; i < entries.size(); ++i)
        EXPECT_TRUE(isDottedAddress(entries[i])) << entries[i].toStdString();
    EXPECT_TRUE(defaultServerList().endsWith('\n'));
}

TEST(NtpFrequency, FileTextIsOneIntegerLimitedToFiveHundredPpm)
{
    // A number that fits 64 bits but passes the limit is cut to it, as with "-99999999999". The
    // last row does not fit 64 bits, so it is refused instead of limited.
    struct Case {
        const char *text;
        bool ok;
        qint64 value;
    } cases[] = {
        {"12345\n", true, 12345},
        {"  -7 \n", true, -7},
        {"", false, 0},
        {"\n", false, 0},
        {"abc", false, 0},
        {"12 34", false, 0},
        {"40000000", true, 32768000},
        {"-99999999999", true, -32768000},
        {"99999999999999999999999", false, 0},
    };
    for (const Case &c : cases) {
        qint64 value = 0;
        EXPECT_EQ(parseFrequency(QByteArray(c.text), &value), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

TEST(NtpMonitorLines, KindsOfLines)
{
    struct Case {
        const char *line;
        MonitorLine::Kind kind;
        int fields;
    } cases[] = {
        {"# day second elapsed stall skew dispersion freq", MonitorLine::Comment, 0},
        {"46371 18840.153 561 0 70.8 0.0 40000000", MonitorLine::Packet, 7},
        {"46371 18840.153 561 0 70.8 0.0", MonitorLine::BadPacket, 6},
        {"46371 18840.153 561 0 70.8 0.0 1 2", MonitorLine::BadPacket, 8},
        {"garbage", MonitorLine::BadPacket, 1},
        {"computed_freq 40000000", MonitorLine::Frequency, 0},
        {"x computed_freq -12", MonitorLine::Frequency, 0},
    };
    for (const Case &c : cases) {
        const MonitorLine parsed = parseMonitorLine(QString::fromLatin1(c.line));
        EXPECT_EQ(parsed.kind, c.kind) << c.line;
        // fieldCount is filled in only after the comment and frequency checks, so it means nothing
        // for those two kinds.
        if (c.kind != MonitorLine::Frequency && c.kind != MonitorLine::Comment) {
            EXPECT_EQ(parsed.fieldCount, c.fields) << c.line;
        }
    }
    const MonitorLine packet = parseMonitorLine(QStringLiteral("2 10.5 561 0 -70.25 0.0 655360"));
    // Day 2 and second 10.5 make 2 * 86400 + 10.5 = 172810.5.
    EXPECT_DOUBLE_EQ(packet.packetTime, 2 * 86400 + 10.5);
    EXPECT_DOUBLE_EQ(packet.skewUs, -70.25);
    EXPECT_DOUBLE_EQ(packet.freq, 655360);
    // 40000000 lies beyond 500 ppm (500 * 65536 = 32768000), so both signs come back at the limit,
    // while -12 below passes unchanged.
    EXPECT_EQ(parseMonitorLine(QStringLiteral("computed_freq 40000000")).frequency, 32768000);
    EXPECT_EQ(parseMonitorLine(QStringLiteral("computed_freq -40000000")).frequency, -32768000);
    EXPECT_EQ(parseMonitorLine(QStringLiteral("x computed_freq -12")).frequency, -12);
}

TEST(NtpMonitorLines, ReadsSplitAnywhereGiveTheSameLines)
{
    const QByteArray output = "# head\n1 2 3 4 5 6 7\ncomputed_freq 99\n";
    // Both ends are included, so the first or the second read may be empty. Each cut gets a fresh
    // splitter, as a leftover fragment would join the next round's text.
    for (int cut = 0; cut <= output.size(); ++cut) {
        LineSplitter splitter;
        QStringList lines = splitter.feed(output.left(cut));
        lines += splitter.feed(output.mid(cut));
        EXPECT_EQ(lines, QStringList({"# head", "1 2 3 4 5 6 7", "computed_freq 99"})) << cut;
        EXPECT_TRUE(splitter.pending().isEmpty());
    }
    LineSplitter splitter;
    // 10000 bytes without a line end exceed the 4096 that may wait. The "ok" fed afterwards must
    // come out without any of them in front.
    EXPECT_TRUE(splitter.feed(QByteArray(10000, 'x')).isEmpty());
    EXPECT_TRUE(splitter.pending().isEmpty()); // an endless line is dropped, not kept
    EXPECT_EQ(splitter.feed("ok\n"), QStringList({"ok"}));
}

TEST(NtpServerTest, OutputNeedsBothTheTimeAndTheSkew)
{
    double time = 0;
    double skew = 0;
    // The blanks before "Receive" show that lines are trimmed before the prefix is compared, and
    // "junk" that other lines are ignored. The time becomes 3155673600.5 - 2208988800 =
    // 946684800.5.
    EXPECT_TRUE(parseTestOutput("junk\n  Receive 3155673600.5 \nSkew: -250.5\n", &time, &skew));
    EXPECT_DOUBLE_EQ(time, 3155673600.5 - NtpUnixOffset);
    EXPECT_DOUBLE_EQ(skew, -250.5);
    // time and skew still hold the values of the first call, so only the return value tells that a
    // half is missing or unreadable.
    EXPECT_FALSE(parseTestOutput("Receive 3155673600.5\n", &time, &skew));
    EXPECT_FALSE(parseTestOutput("Skew: 1\n", &time, &skew));
    EXPECT_FALSE(parseTestOutput("Receive nothing\nSkew: 1\n", &time, &skew));
    EXPECT_FALSE(parseTestOutput(QByteArray(), &time, &skew));
}

TEST(NtpLadder, SilentServersAreCycledWithGrowingLimits)
{
    ServerLadder ladder;
    ladder.setServers({"a", "b", "c"});
    struct Step {
        const char *server;
        qint64 limitMs;
    } expected[] = {
        {"a", 5000},  {"b", 5000},  {"c", 5000},  {"a", 10000}, {"b", 10000},
        {"c", 10000}, {"a", 15000}, {"b", 15000}, {"c", 15000}, {"a", 30000},
    };
    // The first pick stays on "a" because no time-out has been noted yet. The fourth wraps from
    // "c" to "a" with no packets seen, which raises the level and gives 10 s.
    for (const Step &step : expected) {
        EXPECT_EQ(ladder.pickNextServer(), QString::fromLatin1(step.server));
        ladder.startMonitor();
        EXPECT_EQ(ladder.startTimeoutMs(), step.limitMs) << step.server;
        ladder.noteTimeout();
    }
    // The limits stop growing at the last level.
    for (int i = 0; i < 100; ++i) {
        // The steps above end at level 3. The last level, 10, needs seven more wraps of three
        // picks, so 21 rounds reach it and the rest try to go past it.
        ladder.pickNextServer();
        ladder.startMonitor();
        ladder.noteTimeout();
    }
    EXPECT_EQ(ladder.startTimeoutMs(), 1800000);
    // A packet resets the level: the next start is at 5 s again, on the same server.
    ladder.pickNextServer();
    ladder.startMonitor();
    // Read after the pick, so it names the server that the packet is then noted for.
    const QString current = ladder.servers().at(ladder.currentIndex());
    ladder.notePacket();
    EXPECT_EQ(ladder.attemptLevel(), 0);
    // notePacket cleared the failure count, so this pick does not advance.
    EXPECT_EQ(ladder.pickNextServer(), current);
    EXPECT_EQ(ladder.startTimeoutMs(), 5000);
    EXPECT_EQ(LockedTimeoutMs, 3630000);
}

TEST(NtpLadder, ChildEndWithoutTimeoutKeepsTheServer)
{
    ServerLadder ladder;
    ladder.setServers({"a", "b"});
    EXPECT_EQ(ladder.pickNextServer(), QStringLiteral("a"));
    ladder.startMonitor();
    // Only noteTimeout makes a pick advance. It was not called here, so the index stays at 0.
    EXPECT_EQ(ladder.pickNextServer(), QStringLiteral("a")); // relaunch after an end, no time-out
}

TEST(NtpLadder, NumericEntriesArePassedOverWhileIgnored)
{
    ServerLadder ladder;
    ladder.setServers({"1.2.3.4", "host.example", "5.6.7.8"});
    ladder.setIgnoreNumeric(true);
    EXPECT_EQ(ladder.pickNextServer(), QStringLiteral("host.example"));
    ladder.startMonitor();
    ladder.noteTimeout();
    // The time-out moves the index from 1 to 2, and the two numeric entries are passed over by way
    // of 0 back to 1. The only host name is therefore tried again.
    EXPECT_EQ(ladder.pickNextServer(), QStringLiteral("host.example"));
    // Only numeric entries: the search ends after one pass and names one of them.
    ServerLadder numeric;
    numeric.setServers({"1.2.3.4", "5.6.7.8"});
    numeric.setIgnoreNumeric(true);
    EXPECT_FALSE(numeric.pickNextServer().isEmpty());
    ServerLadder empty;
    EXPECT_TRUE(empty.pickNextServer().isEmpty());
}
