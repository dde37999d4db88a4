// The expansion cards in a whole unit: topicsvcd, the card-rack simulator with cards.rack,
// scada loading the cards-unit fixture, a desktop on the link and mbpoll on the unit's
// MODBUS TCP port. The VKD I/O and 4-20 mA inputs follow the simulator into mnemonics,
// "frame" records and desktop messages; MODBUS writes and the gauge move the VKD outputs.
// The fixture's serial ports are pseudo-terminals with instruments behind them: a WITS
// receiver, the relay board, the DGH module, the RD-1 and the sensor hub (libmodbus RTU
// servers, the hub behind the RS-485 echo line).
#include "CardsUnit.h"
#include "LinkTestSupport.h"

#include <gtest/gtest.h>

#include "CliHarness.h"
#include "LinkCommandTable.h"

#include <QDate>
#include <QProcess>
#include <QtEndian>

#include <cmath>

namespace
{

// The records of a data file as read_gdf.py prints them: (id, bytes).
QList<QPair<int, QByteArray>> readBack(const QString &python, const QString &path)
{
    QList<QPair<int, QByteArray>> records;
    QProcess reader;
    reader.start(python, {QStringLiteral(READ_GDF_SCRIPT), QStringLiteral("--file"), path});
    if (!reader.waitForFinished(30000) || reader.exitCode() != 0)
        return records;
    for (const QByteArray &line : reader.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> words = line.split(' ');
        if (words.size() == 4 && words[0] == "record")
            records.append({words[2].toInt(), QByteArray::fromHex(words[3])});
    }
    return records;
}

class CardsInUnit : public LinkEndToEnd
{
protected:
    void startCardsUnit()
    {
        ASSERT_TRUE(cards.start(root(), environment(), python)) << cards.error().toStdString();
        ASSERT_TRUE(bus.join(QStringLiteral("cardsunit")));
        ASSERT_TRUE(bus.want(QStringLiteral("MnemonicChanged.float")));
        ASSERT_TRUE(bus.want(QStringLiteral("MnemonicChanged.int")));
        ASSERT_TRUE(bus.watchDebug(QStringLiteral("VKDIOCard")));
        ASSERT_TRUE(bus.watchDebug(QStringLiteral("iokeeper")));
        ASSERT_TRUE(cards.startScada(scada)) << cards.error().toStdString();
        const long long served = testNowMs() + 40000;
        while (testNowMs() < served) {
            if (link.connect(port) && link.identify(2000))
                return;
            link.close();
            ::usleep(100 * 1000);
        }
        FAIL() << "the unit did not answer on port " << port;
    }
    void TearDown() override { CardsUnit::stopScada(scada); }
    bool waitForValue(const char *name, float wanted, float tolerance, int timeoutMs)
    {
        return bus.waitForFloat(name, wanted, tolerance, timeoutMs);
    }
    std::string control(const std::string &command) { return cards.control(command); }
    // iokeeper kept up with the gauge line all along.
    bool lineDataKeptUp()
    {
        // Its once-a-second "loop" line shows the right log is watched.
        const bool heard = bus.waitForDebugLine(QStringLiteral("iokeeper"), "loop", 5000);
        return heard && !bus.waitForDebugLine(QStringLiteral("iokeeper"), "buffer overrun!", 0);
    }
    int dac(int line) { return cards.dac(line); }
    QString dayFile(const char *kind, int slot) const
    {
        return QStringLiteral("%1/root/data/Default/%2/%3/slt%4/rawData.gdf")
            .arg(root(), QLatin1String(kind), QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")))
            .arg(slot);
    }
    QString inputFile(int slot) const { return dayFile("inputs", slot); }
    // The payloads of a record id in a day file, waiting until at least one is there.
    QList<QByteArray> waitForRecords(const QString &file, int id, int timeoutMs)
    {
        QList<QByteArray> found;
        const long long deadline = testNowMs() + timeoutMs;
        while (found.isEmpty() && testNowMs() < deadline) {
            for (const auto &record : readBack(python, file))
                if (record.first == id)
                    found << record.second;
            if (found.isEmpty())
                bus.poll(500000);
        }
        return found;
    }
    int mbpollWrite(int reg, int value) { return cards.mbpollWrite(reg, value); }

    bool waitForInt(const char *name, qint32 wanted, int timeoutMs)
    {
        const QByteArray key(name);
        return bus.waitFor(
            [&](const ReceivedRecord &r) {
                return r.token == QLatin1String("MnemonicChanged.int") &&
                       r.payload.size() == key.size() + 4 && r.payload.startsWith(key) &&
                       qFromLittleEndian<qint32>(r.payload.constData() + key.size()) == wanted;
            },
            timeoutMs);
    }

    CardsUnit cards;
    TestBusClient bus;
    RawLink link;
};

TEST_F(CardsInUnit, InputsOutputsAndTheirCommandsEndToEnd)
{
    ASSERT_NO_FATAL_FAILURE(startCardsUnit());
    // VKD line 0 at 12 mA and the 4-20 mA card's powered line 3 at 20 mA, as in the rack file.
    ASSERT_TRUE(waitForValue("I1F", 12.0f, 0.01f, 60000)) << control("card 3");
    ASSERT_TRUE(waitForValue("I4F", 20.0006f, 0.01f, 30000)) << control("card 4");
    // They follow the simulator.
    ASSERT_EQ(control("set 3 input 0 1383060").substr(0, 2), "ok");
    ASSERT_EQ(control("set 4 input 3 3194").substr(0, 2), "ok");
    ASSERT_TRUE(waitForValue("I1F", 20.0f, 0.01f, 30000));
    ASSERT_TRUE(waitForValue("I4F", 4.0006f, 0.01f, 30000));

    // The desktop: the 4-20 mA card's values come every sample, the VKD inputs on request.
    Message values;
    const long long deadline = testNowMs() + 30000;
    bool seen = false;
    while (!seen && testNowMs() < deadline && link.receive(0x2300, &values, 5000))
        seen = values.parameterAsInt8(0) == 4 && std::fabs(values.parameterAsFloat(8) - 4.0006f) < 0.01f;
    ASSERT_TRUE(seen);
    EXPECT_STREQ(values.formatString(), "cccccffffffff");
    EXPECT_EQ(values.parameterAsInt8(4), 1); // line 3 powered
    EXPECT_EQ(values.parameterAsInt8(1), 0);
    ASSERT_TRUE(link.request(&values, 10000, 0x2330, "c", 3));
    EXPECT_STREQ(values.formatString(), "cffffff");
    EXPECT_NEAR(values.parameterAsFloat(1), 20.0f, 0.01f);
    EXPECT_NEAR(values.parameterAsFloat(4), 10000.0f, 1.0f);
    ASSERT_TRUE(link.request(&values, 10000, 0x233F, "c", 3));
    EXPECT_EQ(values.parameterAsByteArray(1), QByteArray("\x01\x01\x01", 3));
    EXPECT_EQ(values.parameterAsByteArray(2), QByteArray("\x01\x01", 2));
    // Scaling of VKD line 1 and power of 4-20 mA line 0, answered and in force.
    ASSERT_TRUE(link.request(&values, 10000, 0x2331, "ccff", 3, 1, 100.0f, 200.0f));
    EXPECT_EQ(values.parameterAsInt8(2), 1);
    ASSERT_TRUE(link.request(&values, 10000, 0x2332, "cc", 3, 1));
    EXPECT_EQ(values.parameterAsFloat(3), 200.0f);
    ASSERT_TRUE(link.request(&values, 10000, 0x2310, "ccc", 4, 0, 1));
    EXPECT_EQ(values.parameterAsInt8(2), 1);
    EXPECT_NE(control("card 4").find("input 0 0 powered"), std::string::npos) << control("card 4");
    ASSERT_TRUE(link.request(&values, 10000, 0x2343, "cc", 3, 7));
    EXPECT_STREQ(values.formatString(), "") << "a refused line answers empty";

    // MODBUS: 16 mA on output 0 reaches the DAC (the block's 10000..50000 counts). The
    // output follows a gauge that never reads first, so no manual value replaces the current.
    ASSERT_TRUE(link.request(&values, 10000, 0x2340, "cccsfff", 3, 0, 1, qint16(49), 0.0f, 10000.0f, 0.0f));
    EXPECT_STRNE(values.formatString(), "");
    QByteArray line;
    ASSERT_EQ(mbpollWrite(6001, 16000), 0);
    EXPECT_TRUE(bus.waitForDebugLine(QStringLiteral("VKDIOCard"), "setOutputMA(0, 16.000000) counts 40000",
                                     20000, &line));
    const long long written = testNowMs() + 20000;
    while (dac(0) != 40000 && testNowMs() < written)
        bus.poll(200000);
    EXPECT_EQ(dac(0), 40000) << control("card 3");
    // Output 1 follows the gauge's pressure (about 2500 of 0..10000: 8 mA, 20000 counts).
    ASSERT_TRUE(bus.waitForDebugLine(QStringLiteral("VKDIOCard"), "setOutput(1, 25", 60000, &line));
    const long long moved = testNowMs() + 20000;
    while (std::abs(dac(1) - 20000) > 100 && testNowMs() < moved)
        bus.poll(200000);
    EXPECT_NEAR(dac(1), 20000, 100) << control("card 3");

    // "frame" records of both cards.
    for (int slot : {3, 4}) {
        int frames = 0;
        for (const auto &record : readBack(python, inputFile(slot)))
            frames += record.first == 100 && record.second.size() == 11 ? 1 : 0;
        EXPECT_GT(frames, 0) << slot;
    }
    EXPECT_TRUE(lineDataKeptUp());
}

TEST_F(CardsInUnit, TheWirelessBoardTurnsTheLinkProcessReportsIntoMnemonicsAndRecords)
{
    ASSERT_NO_FATAL_FAILURE(startCardsUnit());
    // The stand-in reports the modem's status every second: RSSI -71, TAC 0x1A2B; the
    // board's valid flash block gave modem type 2, so status 3.
    ASSERT_TRUE(waitForInt("SmdmRSSI", -71, 60000));
    ASSERT_TRUE(waitForInt("SmdmTAC", 0x1A2B, 10000));
    ASSERT_TRUE(waitForInt("SmdmStatus", 3, 10000));
    ASSERT_TRUE(waitForInt("SmdmIPint", 0x11024000 | 10, 10000));
    // The divisor of the block reached register 3.
    EXPECT_NE(control("card 6").find("baud-divisor 42\n"), std::string::npos) << control("card 6");
    // "WR" records: -71, status 3, TAC, cell id.
    const QString file = QStringLiteral("%1/root/data/Default/wireless/%2/slt6/rawData.gdf")
                             .arg(root(), QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")));
    const long long deadline = testNowMs() + 20000;
    QByteArray last;
    while (testNowMs() < deadline) {
        for (const auto &record : readBack(python, file))
            if (record.first == 20)
                last = record.second;
        if (!last.isEmpty())
            break;
        bus.poll(200000);
    }
    EXPECT_EQ(last, QByteArray::fromHex("b9032b1aeeffc000"));
    // The desktop asks for the modem information.
    Message info;
    ASSERT_TRUE(link.request(&info, 10000, 0x2A01, ""));
    EXPECT_STREQ(info.formatString(), "cSSS");
    EXPECT_EQ(info.parameterAsInt8(0), 1);
    EXPECT_EQ(QByteArray(info.parameterAsString(1)), QByteArray("356938035643809"));
}

TEST_F(CardsInUnit, SerialDevicesReachTheirCardsAndFeeds)
{
    ASSERT_NO_FATAL_FAILURE(startCardsUnit());
    RawLink other;
    ASSERT_TRUE(other.connect(port) && other.identify(10000));

    // The DGH module behind voltsampler: slot 10 numbers its lines after the 4-20 mA card's.
    ASSERT_TRUE(waitForValue("I8F", 20.0f, 0.001f, 40000)) << cards.dghModule.output().constData();
    ASSERT_TRUE(waitForValue("I6F", 8.0f, 0.001f, 10000));
    EXPECT_TRUE(waitForValue("I8Fuser", 10000.0f, 0.5f, 10000));
    const QList<QByteArray> dgh = waitForRecords(inputFile(10), 105, 20000);
    ASSERT_FALSE(dgh.isEmpty());
    ASSERT_EQ(dgh.last().size(), 32);
    EXPECT_EQ(qFromLittleEndian<float>(dgh.last().constData() + 12), 20.0f);
    Message values;
    ASSERT_TRUE(link.receive(0x2500, &values, 15000));
    EXPECT_STREQ(values.formatString(), "ciffffffff");
    EXPECT_EQ(values.parameterAsInt8(0), 10);

    // The RD-1 behind chargewatch.
    ASSERT_TRUE(waitForValue("RD1_BATV", 39.2105f, 0.001f, 30000)) << cards.rd1.output().constData();
    ASSERT_TRUE(waitForValue("RD1_TEMP", 25.0f, 0.0f, 10000));
    ASSERT_TRUE(link.receive(0x2700, &values, 15000));
    EXPECT_EQ(values.parameterAsInt8(0), 13);
    EXPECT_NEAR(values.parameterAsFloat(2), 39.2105f, 0.001f);

    // The hub behind tarvix: its settings words, the reading of channel 1 and the desktop's view.
    ASSERT_TRUE(waitForInt("TRVXSN", 4321, 30000)) << cards.hub.output().constData();
    ASSERT_TRUE(waitForValue("TRVXSREAD1", 1.0f, 0.0f, 10000));
    ASSERT_TRUE(link.request(&values, 10000, 0x2480, "c", 12));
    ASSERT_STREQ(values.formatString(), "cB");
    // The hub's configuration words as the hub holds them.
    QByteArray held(20, '\0');
    for (int i = 0; i < 10; ++i)
        qToLittleEndian<quint16>(quint16(CardsUnit::HubConfiguration[i]), held.data() + 2 * i);
    EXPECT_EQ(values.parameterAsByteArray(1).toHex(), held.toHex());
    // Only channel 1 has a sensor type: one 12-byte reading record.
    ASSERT_TRUE(link.request(&values, 10000, 0x2483, "c", 12));
    ASSERT_STREQ(values.formatString(), "ciB");
    const QByteArray sensors = values.parameterAsByteArray(2);
    ASSERT_EQ(sensors.size(), 12);
    EXPECT_EQ(sensors.at(0), 1);
    EXPECT_EQ(qFromLittleEndian<float>(sensors.constData() + 4), 1.0f);
    // The configuration goes to registers 2-11; only the asking desktop hears the outcome.
    QByteArray config(20, '\0');
    for (int i = 0; i < 10; ++i)
        qToLittleEndian<quint16>(quint16(500 + i), config.data() + 2 * i);
    ASSERT_TRUE(link.request(&values, 20000, 0x2481, "cB", 12, config));
    ASSERT_STREQ(values.formatString(), "cc");
    EXPECT_EQ(values.parameterAsInt8(0), 12);
    EXPECT_EQ(values.parameterAsInt8(1), 1);
    EXPECT_TRUE(cards.hub.waitForOutput("WROTE start=2 count=10 first=500", 5000))
        << cards.hub.output().constData();
    ASSERT_TRUE(other.send(0x2480, "c", 12));
    Message seen;
    bool answered = false;
    while (!answered && other.receiveAny(&seen, 10000)) {
        EXPECT_NE(seen.command(), 0x2481) << "the outcome reached another desktop";
        answered = seen.command() == MESSAGE_TARVIX_GET_CONFIG;
    }
    EXPECT_TRUE(answered);
    ASSERT_TRUE(link.request(&values, 20000, 0x2481, "cB", 12, config.left(19)));
    EXPECT_STREQ(values.formatString(), "") << "a block of 19 bytes is refused";
    EXPECT_FALSE(waitForRecords(dayFile("tarvix", 12), 101, 10000).isEmpty());

    // MODBUS 46301 switches relay 0 on through relaydriver; the port's baud rate started nothing.
    ASSERT_EQ(mbpollWrite(6301, 1), 0);
    ASSERT_TRUE(cards.relayBoard.waitForOutput("CMD cA", 20000)) << cards.relayBoard.output().constData();
    EXPECT_FALSE(cards.relayBoard.output().contains("CMD cB")) << cards.relayBoard.output().constData();

    // The WITS receiver reads gauge 1's pressure as the unit published it (the pressure
    // moves, so some item of the feed carries one of the values seen on the bus).
    QList<QByteArray> published;
    QList<QByteArray> items;
    bool matched = false;
    const long long deadline = testNowMs() + 60000;
    while (!matched && testNowMs() < deadline) {
        bus.waitFor(
            [&](const ReceivedRecord &r) {
                const float v = floatOf(r, "G1P");
                if (!std::isnan(v))
                    published << QByteArray::number(double(v), 'f', 6);
                return false;
            },
            200);
        QByteArray line;
        while (cards.witsReader.readLine(&line, 0)) {
            if (line.startsWith("ITEM 0435 "))
                items << line.mid(10).trimmed();
        }
        for (const QByteArray &item : std::as_const(items))
            matched = matched || published.contains(item);
    }
    EXPECT_TRUE(matched) << "items " << items.join(' ').constData() << " published "
                         << published.join(' ').constData();
    EXPECT_FALSE(cards.witsReader.output().contains("BAD")) << cards.witsReader.output().constData();

    // Records of the RD-1 come every 30 s.
    const QList<QByteArray> rd1Records = waitForRecords(dayFile("chargewatch", 13), 97, 40000);
    ASSERT_FALSE(rd1Records.isEmpty());
    EXPECT_NEAR(qFromLittleEndian<float>(rd1Records.last().constData()), 39.2105f, 0.001f);
    EXPECT_TRUE(lineDataKeptUp());
}

// The command-line client reads the live values of the unit with every kind of card.
TEST_F(CardsInUnit, TheCommandLineClientReadsLiveValues)
{
    ASSERT_NO_FATAL_FAILURE(startCardsUnit());
    ASSERT_TRUE(waitForValue("I1F", 12.0f, 0.01f, 60000));
    // Gauge 33 has read once.
    ASSERT_TRUE(bus.waitFor([](const ReceivedRecord &r) { return !std::isnan(floatOf(r, "G1P")); }, 90000));
    CliWorkspace space;
    const CliResult r = space.run({QStringLiteral("-liveonly"), QStringLiteral("-cto"), QStringLiteral("20"),
                                   QStringLiteral("-P"), QString::number(port), QStringLiteral("-D"),
                                   QStringLiteral("data"), QStringLiteral("127.0.0.1")},
                                  QStringLiteral("UTC"), 90000);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.status, 0) << r.err.constData();
    EXPECT_NE(r.out.indexOf("DATETIME,"), -1) << r.out.constData();
    EXPECT_NE(r.err.indexOf("exiting..."), -1) << r.err.constData();
}

} // namespace
