// The sensor hub card and its sensors in a members-only System on a manual clock: register
// maps from the hub process become records, mnemonics, desktop messages and sensor day
// files; configurations go to the process.
#include "System.h"

#include "Message.h"
#include "MnemonicManager.h"
#include "ScadaTestSupport.h"
#include "ScopedZone.h"
#include "StorageManager.h"
#include "UnitPaths.h"
#include "cards/CardProcessLink.h"
#include "cards/TarvixCard.h"
#include "cards/TarvixSensor.h"

#include "DayFileRecords.h"

#include <gtest/gtest.h>

#include <QtEndian>

namespace
{

struct Sent {
    int port;
    Message message;
};

// A hub map: serial 1234, sample rate 10, kPa, channel 1 a pressure sensor "WELL",
// channel 2 a flow sensor "FLOW", hub time 2024-03-15 13:45:30.
QByteArray hubMap()
{
    // The map is 384 bytes of registers, low byte first. The blocks for 16 channels sit back to
    // back: 4-byte names from 38, the system id from 102, 2-byte types from 120, K-factor floats
    // from 152, the clock from 216, signal, battery and temperature words from 224, reading floats
    // from 320 to the end.
    QByteArray map(384, '\0');
    char *m = map.data();
    auto word = [m](int offset, quint16 value) { qToLittleEndian<quint16>(value, m + offset); };
    word(0, 1234);
    word(2, 7);    // configuration id
    word(4, 3);    // address
    word(8, 10);   // sample rate
    word(16, 101); // atmospheric pressure
    word(26, 0x1A2B);
    word(32, 99); // RES
    std::memcpy(m + 38, "WELL", 4);
    // The NUL inside the name makes the two ways of reading it differ: the mnemonic stops at "FL",
    // while the sensor info keeps all four bytes.
    std::memcpy(m + 42, "FL\0W", 4);
    std::memcpy(m + 102, "HUB-SYSTEM-ID-0001", 18);
    word(120, 1);
    word(122, 3);
    qToLittleEndian<float>(1.5f, m + 152 + 4);
    // Packed decimal digits: 0x24 is year 24 and 0x45 is minute 45. Bytes 3 and 7 stay zero.
    const char time[8] = {0x24, 0x03, 0x15, 0x00, 0x13, 0x45, 0x30, 0x00};
    std::memcpy(m + 216, time, 8);
    word(224, 71);                  // signal 1
    word(226, 88);                  // battery 1
    // A negative value tests the sign: -5 is stored as 0xFFFB and has to come back as -5 after
    // being cut to one byte.
    word(228, quint16(qint16(-5))); // temperature 1
    word(230, 60);
    word(232, 0xFFFF); // channel 2 without a reading
    word(234, 20);
    // Channels 3 to 16 get 0xFFFF as battery word, the same mark as channel 2. For i = 2 the
    // offset is 238, for i = 15 it is 316, just before the reading block.
    for (int i = 2; i < 16; ++i)
        word(226 + 6 * i, 0xFFFF);
    qToLittleEndian<float>(2500.25f, m + 320);
    qToLittleEndian<float>(12.5f, m + 324);
    return map;
}

class TarvixCardTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fixture.system->adoptStorageManager(
            new StorageManager([] { return QStringLiteral("Job"); }, fixture.clock));
        // Both senders are replaced by lambdas that store the message and return 1, so a test can
        // inspect what would have left the card.
        CardProcessLink::setPortSender([this](int port, const Message &message) {
            toProcess.push_back({port, message});
            return 1;
        });
        CardProcessLink::setDesktopSender([this](const Message &message) {
            toDesktops.push_back(message);
            return 1;
        });
        // The card sits in slot 9, which is why the file prefixes below are asked for with 9. It
        // is entered in the system before its default settings are made.
        card = new TarvixCard(9, fixture.system.get());
        card->setEnabled(true);
        fixture.system->appendCard(card);
        fixture.system->enterCardInTable(card);
        ASSERT_TRUE(card->defaultSettings());
    }
    void TearDown() override
    {
        // The senders are set without a card or system object and their lambdas capture this
        // fixture, so they are reset before it is destroyed. Otherwise a later call would reach a
        // dead object.
        CardProcessLink::setPortSender(nullptr);
        CardProcessLink::setDesktopSender(nullptr);
    }
    // Wraps a map in the message shape the card accepts: command 110 with a single byte array. The
    // assertion leaves only this helper when it fails, not the calling test.
    void send(const QByteArray &map)
    {
        Message m;
        ASSERT_TRUE(m.construct(110, "B", map));
        card->handleModbusMessage(m);
    }
    static QList<QByteArray> records(const QString &unitPath) { return dayFileRecords(unitPath); }
    QList<QByteArray> cardRecords()
    {
        return records(storage().filePrefixForTarvixCard(9) + QStringLiteral("rawData.gdf"));
    }
    QList<QByteArray> sensorRecords(int channel)
    {
        return records(storage().filePrefixForTarvixSensor(9, channel) + QStringLiteral("rawData.gdf"));
    }
    // Counts messages by command since toDesktops was last cleared, so a test can drop the output
    // of its first map and count from there.
    int sent(int command) const
    {
        int count = 0;
        for (const Message &m : toDesktops)
            count += m.command() == command ? 1 : 0;
        return count;
    }
    // A running total for the whole test. Clearing toDesktops does not reset it.
    int published() const { return fixture.publishedOn(QStringLiteral("System.tarvix.map")).size(); }
    StorageManager &storage() { return *fixture.system->storageManager(); }
    MnemonicManager &mnemonics() { return *fixture.system->mnemonicManager(); }

    // Day names and hub times read in UTC; the zone is put back after the fixture is gone.
    ScopedZone utc{"UTC"};
    SystemFixture fixture;
    TarvixCard *card = nullptr;
    std::vector<Sent> toProcess;
    std::vector<Message> toDesktops;
};

TEST_F(TarvixCardTest, AMapBecomesRecordsMnemonicsSensorFilesAndDesktopMessages)
{
    send(hubMap());
    EXPECT_EQ(published(), 1);
    EXPECT_EQ(card->map(), hubMap());

    // System record: PPSW then PPSI, 87 bytes in one write, read back as two records.
    const QList<QByteArray> system = cardRecords();
    ASSERT_EQ(system.size(), 2);
    // The two records are joined so that the offsets below run over both: the second one starts at
    // 38 and its offsets continue from there.
    const QByteArray r = system[0] + system[1];
    ASSERT_EQ(system[0].size(), 38);
    ASSERT_EQ(r.size(), 87);
    // The first byte tells the record kinds apart: 101 and 102 for the two system records, 103 for
    // a reading, 104 for a K-factor.
    EXPECT_EQ(quint8(r[0]), 101);
    EXPECT_EQ(qFromLittleEndian<quint16>(r.constData() + 1), 1234);
    EXPECT_EQ(qFromLittleEndian<quint16>(r.constData() + 3), 7);
    EXPECT_EQ(quint8(r[5]), 3);                                        // address, one byte
    EXPECT_EQ(quint8(r[7]), 10);                                       // sample rate
    EXPECT_EQ(qFromLittleEndian<quint16>(r.constData() + 17), 0x1A2B); // XBee network id
    // Two-byte map words shrink to one byte per channel here. Sixteen types from 22 end at 38, and
    // in the second record signals start at 39, batteries at 55 and temperatures at 71, which ends
    // at 87.
    EXPECT_EQ(quint8(r[22]), 1);                                       // STypeCH1
    EXPECT_EQ(quint8(r[23]), 3);                                       // STypeCH2
    EXPECT_EQ(quint8(r[38]), 102);
    EXPECT_EQ(quint8(r[39]), 71); // SSigCH1
    EXPECT_EQ(quint8(r[55]), 88); // SBatCH1
    EXPECT_EQ(qint8(r[71]), -5);  // STempCH1
    EXPECT_EQ(TarvixCard::systemRecord(hubMap()), r);

    // Hub mnemonics.
    EXPECT_EQ(mnemonics().mnemonicValueAsInt(QStringLiteral("TRVXSN")), 1234);
    EXPECT_EQ(mnemonics().mnemonicValueAsInt(QStringLiteral("TRVXRES")), 99);
    EXPECT_EQ(mnemonics().mnemonicValueAsString(QStringLiteral("TRVXSYSID")),
              QStringLiteral("HUB-SYSTEM-ID-0001"));
    EXPECT_EQ(mnemonics().mnemonicValueAsString(QStringLiteral("TRVXNAME1")), QStringLiteral("WELL"));
    EXPECT_EQ(mnemonics().mnemonicValueAsString(QStringLiteral("TRVXNAME2")), QStringLiteral("FL"));
    EXPECT_EQ(mnemonics().mnemonicValueAsInt(QStringLiteral("TRVXSTEMP1")), -5);
    // The battery word is taken as unsigned, so the mark for a missing reading shows as 65535,
    // whereas the temperature above is signed.
    EXPECT_EQ(mnemonics().mnemonicValueAsInt(QStringLiteral("TRVXSBAT2")), 0xFFFF);
    // Exact comparison works because 2500.25, 1.5 and 12.5 have exact binary float values.
    EXPECT_EQ(mnemonics().mnemonicValueAsFloat(QStringLiteral("TRVXSREAD1")), 2500.25f);
    EXPECT_EQ(mnemonics().mnemonicValueAsFloat(QStringLiteral("TRVXSFLK2")), 1.5f);

    // Sensors: a pressure sensor writes its reading, a flow sensor its K-factor first.
    EXPECT_EQ(card->sensor(0).type(), 1);
    EXPECT_EQ(card->sensor(1).type(), 3);
    const QList<QByteArray> pressure = sensorRecords(1);
    ASSERT_EQ(pressure.size(), 1);
    EXPECT_EQ(quint8(pressure[0][0]), 103);
    EXPECT_EQ(qFromLittleEndian<float>(pressure[0].constData() + 1), 2500.25f);
    const QList<QByteArray> flow = sensorRecords(2);
    ASSERT_EQ(flow.size(), 2);
    EXPECT_EQ(quint8(flow[0][0]), 104);
    EXPECT_EQ(qFromLittleEndian<float>(flow[0].constData() + 1), 1.5f);
    EXPECT_EQ(quint8(flow[1][0]), 103);
    EXPECT_EQ(qFromLittleEndian<float>(flow[1].constData() + 1), 12.5f);
    // Channel 3 has type 0 in the map, so no records are found for it.
    EXPECT_TRUE(sensorRecords(3).isEmpty());
    // sensor() counts from 0, while names and file prefixes count from 1: index 15 is adr16.
    EXPECT_EQ(card->sensor(15).sourceName(),
              QStringLiteral("sys%1_slt9_adr16.tarvix.raw").arg(fixture.system->serialNumber()));
    EXPECT_TRUE(storage().filePrefixForTarvixSensor(9, 16).endsWith(QStringLiteral("slt9-adr16/")));

    // Desktop messages: the map, then the readings of the two channels with sensors.
    ASSERT_EQ(toDesktops.size(), 2u);
    EXPECT_EQ(toDesktops[0].command(), 0x2484);
    EXPECT_STREQ(toDesktops[0].formatString(), "ciB");
    EXPECT_EQ(toDesktops[0].parameterAsByteArray(2), hubMap());
    EXPECT_EQ(toDesktops[1].command(), 0x2483);
    const QByteArray data = toDesktops[1].parameterAsByteArray(2);
    // Two entries of 12 bytes: channel, signal, battery and temperature in one byte each, then the
    // reading and the K-factor as floats. The second entry starts at 12, so its K-factor is at 20.
    ASSERT_EQ(data.size(), 24);
    // 71 is 0x47, 88 is 0x58 and -5 is 0xfb.
    EXPECT_EQ(QByteArray(data.constData(), 4), QByteArray::fromHex("014758fb")); // ch, sig, batt, temp
    EXPECT_EQ(qFromLittleEndian<float>(data.constData() + 4), 2500.25f);
    EXPECT_EQ(quint8(data[12]), 2);
    EXPECT_EQ(qFromLittleEndian<float>(data.constData() + 20), 1.5f);

    // The link server's views.
    quint32 hubTime = 0;
    int count = 0;
    EXPECT_EQ(card->fillSensorData(hubTime, count), data);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(hubTime, 1710510330u); // 2024-03-15 13:45:30 UTC
    // Unlike the sensor data, the info covers all 16 channels, with 8 bytes for each.
    EXPECT_EQ(card->fillSensorInfo(count).size(), 128);
    EXPECT_EQ(count, 16);
    // Channel 2's entry starts at 8: channel number, type, the four raw name bytes and two zeros.
    // The literal is split because "\x03F" would be read as one longer hex escape. The explicit
    // size keeps the embedded NULs.
    EXPECT_EQ(card->fillSensorInfo(count).mid(8, 8), QByteArray("\x02\x03"
                                                                "FL\0W\0\0",
                                                                8));
    // The configuration is the 20 bytes from the address at offset 4 up to offset 23, so the
    // network id at 26 lies outside it.
    EXPECT_EQ(card->config(), hubMap().mid(4, 20));
}

TEST_F(TarvixCardTest, RepeatsAndSmallChangesDoOnlyWhatChanged)
{
    send(hubMap());
    toDesktops.clear();
    // published and systemRecords are totals that include the first map, while the two message
    // counts start at zero after the clear. The third step shows that a new hub time sends the
    // data message but not the map. In the last step the bytes equal those of the step before, so
    // only the elapsed hour makes the card publish, record and send the map again.
    struct Step {
        const char *what;
        qint64 advanceMs;
        int readingChange; // added to channel 1's reading
        bool newHubTime;
        int published, systemRecords, mapMessages, dataMessages;
    } steps[] = {
        {"same map", 1000, 0, false, 1, 1, 0, 0},
        {"a reading only", 1000, 1, false, 2, 1, 0, 0},
        {"new hub time", 1000, 1, true, 3, 1, 0, 1},
        {"same map after an hour", 3600000, 1, true, 4, 2, 1, 1},
    };
    QByteArray map = hubMap();
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        fixture.clock.advance(s.advanceMs);
        // The change is added to the fixed 2500.25 and not to the last value, so the steps with
        // change 1 all carry 2501.25.
        if (s.readingChange)
            qToLittleEndian<float>(2500.25f + float(s.readingChange), map.data() + 320);
        if (s.newHubTime)
            map[216 + 6] = 0x31; // second 31
        send(map);
        EXPECT_EQ(published(), s.published);
        EXPECT_EQ(cardRecords().size(), 2 * s.systemRecords); // PPSW and PPSI each
        EXPECT_EQ(sent(0x2484), s.mapMessages);
        EXPECT_EQ(sent(0x2483), s.dataMessages);
    }

    // Wrong shapes are ignored.
    Message shortMap;
    // One byte short of a full map.
    ASSERT_TRUE(shortMap.construct(110, "B", QByteArray(383, 'x')));
    card->handleModbusMessage(shortMap);
    Message wrongFormat;
    // The first parameter has the right size, so only the format "BB" can give this message away.
    // Had either message been taken, the stored map would differ below.
    ASSERT_TRUE(wrongFormat.construct(110, "BB", QByteArray(384, 'x'), QByteArray(1, 'y')));
    card->handleModbusMessage(wrongFormat);
    EXPECT_EQ(card->map(), map);
}

// Follows two sensors through type changes by counting their records: a change between types in
// use keeps the file going, type 0 stops it, and a return continues it.
TEST_F(TarvixCardTest, SensorTypesFollowTheMapWhileTheHubHasASerialNumber)
{
    send(hubMap());
    QByteArray map = hubMap();
    qToLittleEndian<quint16>(4, map.data() + 120); // channel 1: pressure -> P+T
    qToLittleEndian<quint16>(0, map.data() + 122); // channel 2: no sensor
    // Each further map in this test gets a new second in the hub time, so it does not count as a
    // repeat of the one before.
    map[216 + 6] = 0x40;
    send(map);
    EXPECT_EQ(card->sensor(0).type(), 4);
    EXPECT_EQ(card->sensor(1).type(), 0);
    EXPECT_EQ(sensorRecords(1).size(), 2); // same file on
    EXPECT_EQ(sensorRecords(2).size(), 2); // closed: nothing more
    // A sensor out of use no longer holds on to the day folder, even though the card is still on
    // that day.
    EXPECT_FALSE(card->sensor(1).dateStringInUse(card->currentDateString()));

    // Coming back into use opens the day's file again, never emptied.
    qToLittleEndian<quint16>(3, map.data() + 122);
    map[216 + 6] = 0x41;
    send(map);
    // The two earlier records are kept and two more follow, because a reopened flow file starts
    // with the K-factor again before the reading.
    EXPECT_EQ(sensorRecords(2).size(), 4);

    // Serial number 0: no type changes.
    qToLittleEndian<quint16>(0, map.data());
    qToLittleEndian<quint16>(0, map.data() + 120);
    map[216 + 6] = 0x42;
    send(map);
    EXPECT_EQ(card->sensor(0).type(), 4);
}

// The bytes must arrive unchanged as the first parameter of command 120, and the number 7 given
// with them as the second.
TEST_F(TarvixCardTest, ConfigurationsGoToTheHubProcessOfThePort)
{
    const QByteArray config = QByteArray::fromHex("0300010002000a00000000006500000000000000");
    card->setConfig(config, 7);
    ASSERT_EQ(toProcess.size(), 1u);
    EXPECT_EQ(toProcess[0].port, 1);
    EXPECT_EQ(toProcess[0].message.command(), 120);
    EXPECT_STREQ(toProcess[0].message.formatString(), "Bi");
    EXPECT_EQ(toProcess[0].message.parameterAsByteArray(0), config);
    EXPECT_EQ(toProcess[0].message.parameterAsInt32(1), 7);
}

TEST_F(TarvixCardTest, TheDayFolderIsCheckedEveryThirtyThousandAndOneMilliseconds)
{
    // One second before midnight, so that the day has changed long before the next check is due.
    fixture.clock.setNow(QDateTime(QDate(2026, 3, 5), QTime(23, 59, 59), Qt::UTC));
    ASSERT_TRUE(card->recreateFiles());
    send(hubMap());
    const QString day = card->currentDateString();
    EXPECT_EQ(day, QStringLiteral("2026-03-05"));
    // The clock now reads 00:00:29 on 6 March, yet the card still names the old day: at exactly
    // 30000 ms the check is not due. One more millisecond makes it due.
    fixture.clock.advance(30000);
    card->runSlice();
    EXPECT_EQ(card->currentDateString(), day);
    fixture.clock.advance(1);
    card->runSlice();
    EXPECT_EQ(card->currentDateString(), QStringLiteral("2026-03-06"));
    // The card's check also moves a sensor in use to the new day. Index 2 is channel 3, which has
    // no type and so never got a day name.
    EXPECT_EQ(card->sensor(0).currentDateString(), QStringLiteral("2026-03-06"));
    EXPECT_EQ(card->sensor(2).currentDateString(), QString()); // never in use
}

TEST(TarvixHelpers, TimesTypesAndNames)
{
    ScopedZone utc("UTC");
    const char time[8] = {0x24, 0x03, 0x15, 0x00, 0x13, 0x45, 0x30, 0x00};
    EXPECT_EQ(TarvixCard::tarvixTimestamp(time), 1710510330);
    const char zeros[8] = {};
    // An all-zero clock gives 0 instead of a date computed from month 0 and day 0.
    EXPECT_EQ(TarvixCard::tarvixTimestamp(zeros), 0);
    // Each half byte is one decimal digit: 5 * 10 + 9.
    EXPECT_EQ(TarvixCard::bcd(0x59), 59);
    EXPECT_EQ(TarvixCard::sensorTypeAsString(4), QStringLiteral("P+T"));
    EXPECT_EQ(TarvixCard::sensorTypeAsString(9), QStringLiteral("?9?"));
    // A name field has no terminator when all four bytes are used, so reading must stop after four
    // and not run on into the next channel's name.
    EXPECT_EQ(TarvixCard::channelName("ABCDEF"), QStringLiteral("ABCD"));
}

} // namespace
