// Gauge, card and file commands end to end on a unit with one simulated HXR line: the bus
// daemon, the card-rack simulator (gauges 33 and 34 on slot 2), scada with its iokeeper and
// netbridge, in a temporary root made from the hxr-unit fixture. Waveforms are decoded by
// the Python client with Debian's liblzf; digests are checked against md5sum.
#include "LinkCommandTable.h"
#include "LinkGaugeUnit.h"

#include <QCryptographicHash>
#include <QDate>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>

#include <csignal>

using namespace LinkConstants;

namespace
{

// md5sum's digest of a byte range of a file, cut with dd.
QByteArray md5sumOf(const QString &path, qint64 offset, qint64 length)
{
    QProcess shell;
    shell.start(
        QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"),
         QStringLiteral("dd if=\"$1\" bs=1 skip=%1 count=%2 2>/dev/null | md5sum").arg(offset).arg(length),
         QStringLiteral("md5"), path});
    shell.waitForFinished(60000);
    return QByteArray::fromHex(shell.readAllStandardOutput().left(32));
}

// One table over every command class: a well-formed request, a wrong shape and a missing
// target each, with the answer expected. Slot 2 holds the gauge-driver card, slot 6 the
// display, slot 9 nothing.
TEST_F(LinkGaugeUnit, EveryCommandClassAnswersItsFormsForShapesAndMissingTargets)
{
    startGaugeUnit();
    enum Expect { Reply, Empty, Silence };
    struct Row {
        const char *what;
        Message request;
        Expect expect;
        const char *format; // of a Reply
    };
    auto m = [](int command, const char *format, auto... values) {
        Message message;
        message.construct(command, format, values...);
        return message;
    };
    const QByteArray hex16(16, 'x');
    QFile coefficientFile(QStringLiteral(LINK_HXR_FIXTURE "/config/Default/gauges/slt2_adr33/HXR33.coe"));
    ASSERT_TRUE(coefficientFile.open(QIODevice::ReadOnly));
    const QByteArray coefficients = coefficientFile.readAll();
    const std::vector<Row> rows = {
        // Settings and jobs.
        {"job", m(0x1220, ""), Reply, "S"},
        {"set network, 23 bytes", m(0x1202, "B", QByteArray(23, 'a')), Empty, ""},
        {"serial log, wrong shape", m(0x1240, "i", 1), Empty, ""},
        {"snmp switches, wrong shape", m(0x1261, "c", 1), Empty, ""},
        {"snmp passwords, wrong shape", m(0x1262, "BB", hex16, hex16), Empty, ""},
        // Shells, power, notifications, flash, wireless.
        {"notification count", m(0x16C0, ""), Reply, "i"},
        // (0x16C1 past the end is silent, but the unit also sends 0x16C1 unasked whenever
        // a notification changes, so silence cannot be told from here.)
        {"can power cycle", m(0x1517, ""), Reply, "c"},
        {"quit, wrong shape", m(0x1500, "i", 1), Silence, ""},
        {"flash read", m(0x21F0, "cis", 2, 0xF0000, qint16(16)), Reply, "cisB"},
        {"flash read, empty slot", m(0x21F0, "cis", 9, 0, qint16(16)), Silence, ""},
        {"flash read, slot 20", m(0x21F0, "cis", 20, 0, qint16(16)), Silence, ""},
        {"flash read, 1025 bytes", m(0x21F0, "cis", 2, 0, qint16(1025)), Silence, ""},
        {"flash write, count not the block's",
         m(0x21F1, "ciisB", 2, qint32(FlashWriteGuard), 0x100000, qint16(3), QByteArray("ab")), Silence, ""},
        {"modem enable without a board", m(0x2A00, "c", 1), Reply, "c"},
        {"modem enable, wrong shape", m(0x2A00, "i", 1), Empty, ""},
        {"modem info without a board", m(0x2A01, ""), Silence, ""},
        {"wifi status without a board", m(0x2A82, ""), Silence, ""},
        // Gauge lines.
        {"sample rate", m(0x2006, "c", 2), Reply, "cf"},
        {"sample rate, display card", m(0x2006, "c", 6), Empty, ""},
        {"line status", m(0x2101, "c", 2), Reply, "cffffff"},
        {"line status, two parameters", m(0x2101, "cc", 2, 0), Empty, ""},
        {"calibration block", m(0x2105, "c", 2), Reply, "cB"},
        {"waveform off, slot 25", m(0x2104, "cc", 25, 0), Reply, "cc"},
        {"waveform, wrong shape", m(0x2104, "c", 2), Empty, ""},
        {"hxr auto voltage, display card", m(0x212B, "c", 6), Empty, ""},
        {"hxr auto voltage, wrong shape", m(0x212B, "cc", 2, 0), Empty, ""},
        {"hxr address 250", m(0x212C, "css", 2, qint16(33), qint16(250)), Empty, ""},
        {"hxr info, no gauge", m(0x212D, "cs", 2, qint16(77)), Empty, ""},
        // Cards.
        {"4-20 mA power, empty slot", m(0x2310, "ccc", 9, 0, 1), Empty, ""},
        {"relay settings, gauge card", m(0x2351, "cc", 2, 0), Empty, ""},
        {"relay value, wrong shape", m(0x2352, "cc", 2, 0), Empty, ""},
        {"hub config, 19 bytes", m(0x2481, "cB", 9, QByteArray(19, 'h')), Empty, ""},
        {"DGH rate, empty slot", m(0x2511, "ci", 9, 5), Empty, ""},
        // MODBUS master.
        {"slave list, no master", m(0x2418, "c", 2), Empty, ""},
        {"registers, no master", m(0x241F, "cccss", 2, 1, 3, qint16(0), qint16(2)), Empty, ""},
        {"slave type, unknown", m(0x241D, "cS", 2, "NoSuchType"), Empty, ""},
        {"slave types", m(0x241B, "c", 0), Reply, "SS"},
        // Gauges.
        {"gauge list", m(0x2100, "c", 2), Reply, "cA"},
        {"gauge list, empty slot", m(0x2100, "c", 9), Empty, ""},
        {"gauge info, no gauge", m(0x2110, "cs", 2, qint16(77)), Empty, ""},
        {"gauge info, short form", m(0x2111, "cscSSiiiiic", 2, qint16(33), 1, "n", "d", 1, 1, 1, 1, 1, 1),
         Empty, ""},
        {"extended info", m(0x2121, "cs", 2, qint16(33)), Reply, "csS"},
        {"extended state", m(0x2123, "cs", 2, qint16(33)), Reply, "csS"},
        {"custom command", m(0x2126, "csS", 2, qint16(33), "x"), Reply, "csc"},
        {"error counts", m(0x2140, "cs", 2, qint16(33)), Reply, "csA"},
        {"unused 0x2120", m(0x2120, "c", 2), Silence, ""},
        {"delete, lower case", m(0x210F, "csS", 2, qint16(33), "yes"), Empty, ""},
        {"coefficients", m(0x2112, "cs", 2, qint16(33)), Reply, "csSB"},
        {"coefficients, no gauge", m(0x2112, "cs", 2, qint16(77)), Empty, ""},
        {"coefficients named as the settings file",
         m(0x2113, "csSB", 2, qint16(33), "gauge.xml", coefficients), Empty, ""},
        {"coefficients under a hidden name", m(0x2113, "csSB", 2, qint16(33), ".HXR33.coe", coefficients),
         Empty, ""},
        {"coefficients under a path", m(0x2113, "csSB", 2, qint16(33), "../HXR33.coe", coefficients), Empty,
         ""},
        // Files.
        {"system data file length", m(0x2130, "csc", 9, qint16(-1), 0), Reply, "csci"},
        {"gauge -1 type 1", m(0x2130, "csc", 9, qint16(-1), 1), Empty, ""},
        {"gauge file, negative length", m(0x2131, "cscii", 2, qint16(33), 1, 0, -5), Empty, ""},
        {"gauge file hash, no card", m(0x2132, "cscii", 9, qint16(33), 1, 0, 5), Empty, ""},
        {"diagnostic length, none", m(0x2135, "css", 2, qint16(33), qint16(41)), Empty, ""},
        {"diagnostic hash, wrong shape", m(0x2137, "css", 2, qint16(33), qint16(41)), Empty, ""},
    };
    // The commands that run fully on this unit's rack; the others answer their missing-target
    // form here, for the rack has no such card (hub, 4-20 mA, VKD I/O, wireless board): the
    // cards', families' and wireless whole-unit tests run them on racks that have.
    RecordProperty(
        "fully_built",
        "0x1200-0x1262 0x1300-0x1304 0x1500-0x1520 0x16C0 0x16C1 0x21F0-0x21F4 0x2006 0x2101-0x2105 "
        "0x2141 0x212A-0x212D 0x2100-0x2143 (HXR gauges) 0x2130-0x2137 0x2350-0x2353 0x2511 "
        "0x2521 0x2410-0x241F");
    for (const Row &row : rows) {
        ASSERT_TRUE(row.request.isValid()) << row.what;
        ASSERT_EQ(::send(link.fd(), row.request.buffer(), size_t(row.request.length()), MSG_NOSIGNAL),
                  row.request.length());
        // A time request behind every row: the answer, if any, comes before its reply.
        ASSERT_TRUE(link.send(MESSAGE_GET_SYSTEM_TIME, ""));
        Message first;
        bool answered = false;
        Message answer;
        for (;;) {
            ASSERT_TRUE(link.receiveAny(&first, 10000)) << row.what;
            if (first.command() == MESSAGE_GET_SYSTEM_TIME)
                break;
            if (first.command() == row.request.command() && !answered) {
                answered = true;
                answer = first;
            }
        }
        switch (row.expect) {
        case Silence:
            EXPECT_FALSE(answered) << row.what << ": got \"" << answer.formatString() << "\"";
            break;
        case Empty:
            ASSERT_TRUE(answered) << row.what;
            EXPECT_STREQ(answer.formatString(), "") << row.what;
            break;
        case Reply:
            ASSERT_TRUE(answered) << row.what;
            EXPECT_STREQ(answer.formatString(), row.format) << row.what;
            break;
        }
    }
}

// The automatic line voltage probes the line's gauges and sends its proposal to every
// connection. The gauges answer with a 70-count swing, about 12 mA above the idle current
// (the simulator's default 40 counts stay below the process's least communication current).
TEST_F(LinkGaugeUnit, AutoVoltageSendsItsProposalToEveryConnection)
{
    startGaugeUnit(rackWithGaugeSettings(QStringLiteral("amplitude 70")));
    RawLink other;
    ASSERT_TRUE(other.connect(port) && other.identify());
    Message reply;
    ASSERT_TRUE(link.request(&reply, 10000, 0x212B, "c", 2));
    ASSERT_STREQ(reply.formatString(), "cc");
    EXPECT_EQ(reply.parameterAsInt8(0), 2);
    EXPECT_EQ(reply.parameterAsInt8(1), 1);
    for (RawLink *connection : {&link, &other}) {
        Message result;
        ASSERT_TRUE(connection->receive(0x212E, &result, 90000)) << "no auto-voltage result";
        ASSERT_STREQ(result.formatString(), "cfff");
        EXPECT_EQ(result.parameterAsInt8(0), 2);
        const float current = result.parameterAsFloat(1);
        const float idleVoltage = result.parameterAsFloat(2);
        const float selected = result.parameterAsFloat(3);
        EXPECT_NEAR(current, 35.0 / 2908.0, 0.0025) << "communication current, A";
        EXPECT_NEAR(idleVoltage, 20.0, 1.0);
        // The proposal from the measured current: the line's resistance from the head's
        // drop (868 ohm), 2% of it above 18 V, pulled to 35% of its distance from 18 V
        // (loosely: the probes' lowest and highest currents may differ a little).
        const float resistance = (idleVoltage - (current + 0.0005f) * 868.0f) / (current + 0.0005f);
        const float target = 18.0f + resistance * 0.02f;
        EXPECT_NEAR(selected, qMin(25.0f, (target - 18.0f) * 0.35f + 18.0f), 0.5f);
        EXPECT_GE(selected, 18.0f);
        EXPECT_LE(selected, 25.0f);
    }
}

TEST_F(LinkGaugeUnit, CardFlashIsWrittenReadAndErasedOnTheSimulatedCard)
{
    startGaugeUnit();
    const int address = 0x180000;
    const QByteArray bytes = QByteArray::fromHex("00112233445566778899aabbccddeeff");
    Message reply;
    // A wrong guard changes nothing (and answers nothing).
    ASSERT_TRUE(
        link.send(0x21F1, "ciisB", 2, qint32(FlashWriteGuard ^ 1), address, qint16(bytes.size()), bytes));
    ASSERT_TRUE(link.request(&reply, 10000, MESSAGE_GET_SYSTEM_TIME, ""));
    EXPECT_EQ(rackControl(root(), "flash-read 2 1572864 16"), "ok\nffffffffffffffffffffffffffffffff\n");

    ASSERT_TRUE(link.request(&reply, 10000, 0x21F1, "ciisB", 2, qint32(FlashWriteGuard), address,
                             qint16(bytes.size()), bytes));
    ASSERT_STREQ(reply.formatString(), "cisc");
    EXPECT_EQ(reply.parameterAsInt8(3), 1);
    EXPECT_EQ(rackControl(root(), "flash-read 2 1572864 16"), "ok\n00112233445566778899aabbccddeeff\n");
    ASSERT_TRUE(link.request(&reply, 10000, 0x21F0, "cis", 2, address, qint16(bytes.size())));
    ASSERT_STREQ(reply.formatString(), "cisB");
    EXPECT_EQ(reply.parameterAsByteArray(3), bytes);

    ASSERT_TRUE(link.request(&reply, 10000, 0x21F4, "cii", 2, qint32(FlashWriteGuard), address + 5));
    ASSERT_STREQ(reply.formatString(), "cic");
    EXPECT_EQ(rackControl(root(), "flash-read 2 1572864 16"), "ok\nffffffffffffffffffffffffffffffff\n");
    // A read of nothing answers an empty block.
    ASSERT_TRUE(link.request(&reply, 10000, 0x21F0, "cis", 2, address, qint16(0)));
    EXPECT_EQ(reply.parameterAsByteArray(3).size(), 0);
}

TEST_F(LinkGaugeUnit, WaveformsArriveThinnedAndLzfDecodesToTheSameWords)
{
    startGaugeUnit();
    Message reply;
    // Switching on with a new skip makes the unit clear the desktop's display first.
    ASSERT_TRUE(link.send(0x2104, "cci", 2, 1, 0));
    // Broadcasts (gauge frames, states) may come first; the switch's answer or line data follows.
    Message first;
    const long long switchDeadline = testNowMs() + 10000;
    bool switched = false;
    while (!switched && testNowMs() < switchDeadline && link.receiveAny(&first, 10000))
        switched = first.command() == MESSAGE_GAUGEDRIVER_WAVEFORM_SUBSCRIBE ||
                   first.command() == MESSAGE_GAUGEDRIVER_LINE_DATA;
    ASSERT_TRUE(switched) << std::hex << first.command();

    TestProcess watcher;
    ASSERT_TRUE(watcher.start(python,
                              {QStringLiteral(LINK_CLIENT), QStringLiteral("--port"), QString::number(port),
                               QStringLiteral("--version-first"), QStringLiteral("--skip"),
                               QStringLiteral("9"), QStringLiteral("--frames"), QStringLiteral("30"),
                               QStringLiteral("waveform"), QStringLiteral("2")},
                              environment()));
    QList<qint32> raw;
    const long long deadline = testNowMs() + 30000;
    while (watcher.running() && testNowMs() < deadline) {
        Message data;
        if (link.receive(0x2000, &data, 500)) {
            int count = 0;
            const qint32 *words = data.parameterAsInt32Array(1, &count);
            for (int i = 0; i < count; ++i)
                raw << words[i];
        }
    }
    ASSERT_EQ(watcher.wait(10000), 0) << watcher.output().constData();
    // The same line data reached this connection too; take what is still on its way.
    const long long tail = testNowMs() + 1000;
    while (testNowMs() < tail) {
        Message data;
        if (link.receive(0x2000, &data, 200)) {
            int count = 0;
            const qint32 *words = data.parameterAsInt32Array(1, &count);
            for (int i = 0; i < count; ++i)
                raw << words[i];
        }
    }
    const QList<QByteArray> lines = watcher.output().split('\n');
    EXPECT_TRUE(watcher.output().contains("0x2005 \"c\" 2")) << "the display is cleared for the new skip";
    QList<qint32> thinned;
    int compressed = 0;
    for (const QByteArray &line : lines) {
        if (!line.startsWith("0x2002 words ") && !line.startsWith("0x2000 words "))
            continue;
        compressed += line.startsWith("0x2002") ? 1 : 0;
        for (const QByteArray &word : line.mid(13).split(','))
            thinned << word.toInt();
    }
    EXPECT_GT(compressed, 0) << "a desktop that reported its version gets compressed line data";
    ASSERT_GE(thinned.size(), 20);
    ASSERT_GT(raw.size(), thinned.size() * 10);
    // The thinned words are every tenth word of the full stream from some place on.
    bool found = false;
    for (int start = 0; start + 10 * (thinned.size() - 1) < raw.size() && !found; ++start) {
        bool same = true;
        for (int i = 0; i < thinned.size() && same; ++i)
            same = raw[start + 10 * i] == thinned[i];
        found = same;
    }
    EXPECT_TRUE(found) << "thinned words are not every tenth of the line's words";
    ASSERT_TRUE(link.request(&reply, 10000, 0x2104, "cc", 2, 0));
    EXPECT_EQ(reply.parameterAsInt8(1), 0);
}

TEST_F(LinkGaugeUnit, CoefficientsCreateReorderAndDeleteGauges)
{
    startGaugeUnit();
    RawLink other;
    ASSERT_TRUE(other.connect(port) && other.identify());
    Message reply;
    const QString newFolder = root() + QStringLiteral("/root/config/Default/gauges/slt2_adr36");

    // Names that are no plain file names write nothing.
    const QByteArray coe = "HXR\nHXR00036\n36\nHXR K210\n";
    ASSERT_TRUE(link.request(&reply, 10000, 0x2113, "csSB", 2, qint16(36), "../../x", coe));
    EXPECT_STREQ(reply.formatString(), "");
    EXPECT_FALSE(QFile::exists(root() + QStringLiteral("/root/config/x")));
    EXPECT_FALSE(QFile::exists(newFolder));
    // Bytes no parser takes create nothing.
    ASSERT_TRUE(link.request(&reply, 10000, 0x2113, "csSB", 2, qint16(36), "junk.coe", QByteArray("junk")));
    EXPECT_STREQ(reply.formatString(), "");

    ASSERT_TRUE(link.request(&reply, 10000, 0x2113, "csSB", 2, qint16(36), "__HXR__.abcdef", coe));
    ASSERT_STREQ(reply.formatString(), "csc");
    EXPECT_EQ(reply.parameterAsInt8(2), 1);
    EXPECT_EQ(QFile(newFolder + QStringLiteral("/__HXR__.abcdef")).size(), coe.size());
    EXPECT_EQ(gaugeList(), fixtureGauges + QList<int>{36});

    ASSERT_TRUE(link.send(0x2110, "cs", 2, qint16(36)));
    ASSERT_TRUE(link.receiveAny(&reply, 10000));
    while (reply.command() != 0x2110)
        ASSERT_TRUE(link.receiveAny(&reply, 10000));
    ASSERT_STREQ(reply.formatString(), "cscSSSiiiiiciS");
    EXPECT_STREQ(reply.parameterAsString(3), "HXR_36");
    EXPECT_STREQ(reply.parameterAsString(5), "__HXR__.abcdef");
    EXPECT_STREQ(reply.parameterAsString(13), "SN?");
    EXPECT_EQ(reply.parameterAsInt32(12), fixtureGauges.size());
    ASSERT_TRUE(link.receiveAny(&reply, 10000));
    EXPECT_EQ(reply.command(), 0x2121);
    EXPECT_STREQ(reply.parameterAsString(2), "hxr");
    ASSERT_TRUE(link.request(&reply, 10000, 0x2112, "cs", 2, qint16(36)));
    EXPECT_EQ(reply.parameterAsByteArray(3), coe);

    // Coefficients the gauge's parser refuses never replace good ones.
    const QString coe33 = root() + QStringLiteral("/root/config/Default/gauges/slt2_adr33/HXR33.coe");
    QFile before(coe33);
    ASSERT_TRUE(before.open(QIODevice::ReadOnly));
    const QByteArray kept = before.readAll();
    ASSERT_TRUE(
        link.request(&reply, 10000, 0x2113, "csSB", 2, qint16(33), "HXR33.coe", QByteArray("garbage")));
    EXPECT_EQ(reply.parameterAsInt8(2), 0);
    QFile after(coe33);
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), kept);

    // The new gauge to the front: every desktop hears the new order of the whole line.
    ASSERT_TRUE(link.request(&reply, 10000, 0x2115, "csi", 2, qint16(36), 0));
    EXPECT_EQ(reply.parameterAsInt8(2), 1);
    QList<int> heard, expected;
    const QList<int> reordered = QList<int>{36} + fixtureGauges;
    for (int i = 0; i < reordered.size(); ++i)
        expected << reordered[i] * 100 + i;
    while (heard.size() < expected.size()) {
        Message order;
        ASSERT_TRUE(other.receive(0x2116, &order, 10000));
        heard << order.parameterAsInt16(1) * 100 + order.parameterAsInt32(2);
    }
    EXPECT_EQ(heard, expected);
    EXPECT_EQ(gaugeList(), reordered);

    ASSERT_TRUE(link.request(&reply, 10000, 0x210F, "csS", 2, qint16(36), "YES"));
    ASSERT_STREQ(reply.formatString(), "cs");
    EXPECT_EQ(gaugeList(), fixtureGauges);
    EXPECT_FALSE(QFile::exists(newFolder));
}

TEST_F(LinkGaugeUnit, GaugeAndDiagnosticFilesAreFetchedAndDigested)
{
    startGaugeUnit();
    Message reply;
    // Today's calc file of gauge 33, once it holds records.
    int length = 0;
    const long long deadline = testNowMs() + 60000;
    while (length < 200 && testNowMs() < deadline) {
        ASSERT_TRUE(link.request(&reply, 10000, 0x2130, "csc", 2, qint16(33), 1));
        ASSERT_STREQ(reply.formatString(), "csci");
        length = reply.parameterAsInt32(3);
        if (length < 200)
            ::usleep(500 * 1000);
    }
    ASSERT_GE(length, 200);
    QByteArray fetched;
    while (fetched.size() < length) {
        ASSERT_TRUE(link.request(&reply, 10000, 0x2131, "cscii", 2, qint16(33), 1, int(fetched.size()), 64));
        ASSERT_STREQ(reply.formatString(), "csciiB");
        const QByteArray block = reply.parameterAsByteArray(5);
        ASSERT_EQ(reply.parameterAsInt32(4), block.size());
        ASSERT_GT(block.size(), 0);
        fetched += block;
    }
    fetched.truncate(length);
    const QString calc =
        QStringLiteral("%1/root/data/Default/gauges/%2/slt2_adr33/calcData.gdf").arg(root(), today());
    ASSERT_TRUE(QFile::exists(calc)) << calc.toStdString();
    ASSERT_TRUE(link.request(&reply, 10000, 0x2132, "cscii", 2, qint16(33), 1, 0, length));
    ASSERT_STREQ(reply.formatString(), "csciiB");
    EXPECT_EQ(reply.parameterAsByteArray(5), QCryptographicHash::hash(fetched, QCryptographicHash::Md5));
    EXPECT_EQ(reply.parameterAsByteArray(5), md5sumOf(calc, 0, length));
    // Past the end of a gauge file: a zero-length block; a huge request: one frame's worth.
    ASSERT_TRUE(link.request(&reply, 10000, 0x2131, "cscii", 2, qint16(33), 1, 1 << 30, 10));
    EXPECT_EQ(reply.parameterAsInt32(4), 0);
    ASSERT_TRUE(link.request(&reply, 10000, 0x2131, "cscii", 2, qint16(33), 1, 0, 1 << 30));
    ASSERT_STREQ(reply.formatString(), "csciiB");
    EXPECT_EQ(reply.parameterAsInt32(4), reply.parameterAsByteArray(5).size());
    ASSERT_TRUE(link.request(&reply, 10000, 0x2131, "cscii", 2, qint16(33), 1, -1, 10));
    EXPECT_STREQ(reply.formatString(), "");

    // A diagnostic capture of 1,000 bytes.
    const QString folder = root() + QStringLiteral("/root/data/Default/diagnostics");
    QDir().mkpath(folder);
    QByteArray capture;
    for (int i = 0; i < 1000; ++i)
        capture.append(char((i * 7) & 0xFF));
    const QString rec = folder + QStringLiteral("/slt2_adr33_diagnostic-4.rec");
    ASSERT_TRUE(writeFile(rec, capture));
    ASSERT_TRUE(link.request(&reply, 10000, 0x2135, "css", 2, qint16(33), qint16(4)));
    ASSERT_STREQ(reply.formatString(), "cssii");
    EXPECT_EQ(reply.parameterAsInt32(3), 1000);
    EXPECT_NEAR(reply.parameterAsInt32(4), QFileInfo(rec).metadataChangeTime().toSecsSinceEpoch(), 2);

    struct Range {
        int offset, length;
        bool refused;
    } ranges[] = {{0, 1000, false}, {900, 100, false}, {1000, 0, false}, {0, 0, false},
                  {900, 200, true}, {-1, 10, true},    {10, -1, true}};
    for (const Range &r : ranges) {
        ASSERT_TRUE(
            link.request(&reply, 10000, 0x2136, "cssii", 2, qint16(33), qint16(4), r.offset, r.length));
        if (r.refused) {
            EXPECT_STREQ(reply.formatString(), "") << r.offset << "+" << r.length;
        } else {
            ASSERT_STREQ(reply.formatString(), "cssiiB") << r.offset << "+" << r.length;
            EXPECT_EQ(reply.parameterAsByteArray(5), capture.mid(r.offset, r.length));
        }
        ASSERT_TRUE(
            link.request(&reply, 10000, 0x2137, "cssii", 2, qint16(33), qint16(4), r.offset, r.length));
        if (r.refused) {
            EXPECT_STREQ(reply.formatString(), "");
        } else {
            ASSERT_STREQ(reply.formatString(), "cssiiB");
            EXPECT_EQ(reply.parameterAsByteArray(5), md5sumOf(rec, r.offset, r.length))
                << r.offset << "+" << r.length;
        }
    }
    ASSERT_TRUE(link.request(&reply, 10000, 0x2137, "cssii", 2, qint16(33), qint16(5), 0, 0));
    EXPECT_STREQ(reply.formatString(), "");
}

} // namespace
