// A unit with the further gauge families on its lines, end to end: topicsvcd, the card-rack
// simulator playing families.rack, scada loading the families-unit fixture with the
// iokeeper and netbridge it starts. Zenith gauge 1 on the transition-mode card in slot 1
// reads the played requests and replies on its transition device; its frames become
// mnemonics and day files, its faults error records, and desktop commands start its
// custom sequences and create Zenith gauges from coefficient files.
#include "GaugeUnitSupport.h"
#include "LinkTestSupport.h"

namespace {

using namespace gaugeunit;

class FamiliesUnit : public GaugeUnitTest
{
protected:
    void startFamilies() { startUnit("families.rack", FAMILIES_FIXTURE); }
    // A desktop connection once the unit answers on its link port.
    bool connectLink(RawLink &link, int timeoutMs)
    {
        const long long deadline = testNowMs() + timeoutMs;
        while (testNowMs() < deadline) {
            link.close();
            if (link.connect(unit.linkPort()) && link.identify(2000))
                return true;
            bus.poll(100000);
        }
        return false;
    }
    int occurrences(const QString &path, const QByteArray &text) const
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? int(file.readAll().count(text)) : 0;
    }
    // Waits until the file grows past its present size.
    bool waitForGrowth(const QString &path, int timeoutMs)
    {
        const qint64 before = QFileInfo(path).size();
        const long long deadline = testNowMs() + timeoutMs;
        while (testNowMs() < deadline) {
            if (QFileInfo(path).size() > before)
                return true;
            bus.poll(200000);
        }
        return false;
    }
    // The next message of a command whose text parameter (index 2) is the text.
    bool waitForText(RawLink &link, int command, const QByteArray &text, int timeoutMs)
    {
        const long long deadline = testNowMs() + timeoutMs;
        Message message;
        while (testNowMs() < deadline) {
            if (link.receive(command, &message, int(qMax(1LL, deadline - testNowMs()))) &&
                QByteArray(message.parameterAsString(2)) == text)
                return true;
        }
        return false;
    }
};

TEST_F(FamiliesUnit, ZenithGaugeRepliesBecomeFramesRecordsAndErrors)
{
    startFamilies();
    const QString folder = dayFolder(QStringLiteral("gauges"), QStringLiteral("slt1_adr1"));
    // The first frames: the replies after the two the decoder ignores once powered.
    ASSERT_TRUE(waitForValue("G1P", 1500.25f, 0.001f, 90000)) << control("card 1");
    ASSERT_TRUE(waitForValue("G1T", 75.5f, 0.001f, 20000));
    ASSERT_TRUE(waitForValue("G1PH000", 1500.25f, 0.001f, 20000));
    EXPECT_GE(occurrences(folder + QStringLiteral("errData.gdf"), "No response from gauge"), 2);
    // The simulator's value reaches the mnemonic and the minute history.
    ASSERT_EQ(control("gauge 1 1 pressure 1555.5").substr(0, 2), "ok");
    ASSERT_TRUE(waitForValue("G1P", 1555.5f, 0.001f, 20000)) << control("card 1");
    // Raw and calc day files grow and read back independently.
    const QString raw = folder + QStringLiteral("rawData.gdf");
    const QString calc = folder + QStringLiteral("calcData.gdf");
    ASSERT_TRUE(waitForGrowth(raw, 30000));
    ASSERT_TRUE(waitForGrowth(calc, 30000));
    const QList<FileRecord> rawRecords = readBack(raw);
    ASSERT_FALSE(rawRecords.isEmpty());
    ASSERT_EQ(rawRecords.last().id, 195);
    ASSERT_EQ(rawRecords.last().bytes.size(), 32);
    EXPECT_FLOAT_EQ(qFromLittleEndian<float>(rawRecords.last().bytes.constData()), 1555.5f);
    EXPECT_FLOAT_EQ(qFromLittleEndian<float>(rawRecords.last().bytes.constData() + 4), 75.5f);
    EXPECT_EQ(quint8(rawRecords.last().bytes.at(31)), 0);
    const QList<FileRecord> calcRecords = readBack(calc);
    ASSERT_FALSE(calcRecords.isEmpty());
    ASSERT_EQ(calcRecords.last().id, 5);
    ASSERT_EQ(calcRecords.last().bytes.size(), 9);
    EXPECT_FLOAT_EQ(qFromLittleEndian<float>(calcRecords.last().bytes.constData()), 1555.5f);

    // A reply with its CRC bytes exchanged: error 400, and the capture of that exchange
    // holds the CRC event (201).
    const QString err = folder + QStringLiteral("errData.gdf");
    ASSERT_EQ(control("gauge 1 1 fault swapped-crc 1").substr(0, 2), "ok");
    ASSERT_TRUE(waitForFileText(err, "BadCRC: got ", 30000)) << control("card 1");
    bus.records().clear();
    ASSERT_TRUE(waitForValue("G1P", 1555.5f, 0.001f, 20000));
    int badCaptures = 0;
    const auto captures = readCaptures(1, &badCaptures, 1);
    ASSERT_EQ(captures.size(), 1);
    EXPECT_EQ(badCaptures, 0);
    EXPECT_TRUE(captures.first().second.contains("\nevent 201 ")) << captures.first().second.constData();

    // A silent gauge: "No response from gauge"; frames again once it speaks.
    const int silentBefore = occurrences(err, "No response from gauge");
    ASSERT_EQ(control("gauge 1 1 fault silence 1").substr(0, 2), "ok");
    const long long deadline = testNowMs() + 30000;
    while (occurrences(err, "No response from gauge") <= silentBefore && testNowMs() < deadline)
        bus.poll(200000);
    EXPECT_GT(occurrences(err, "No response from gauge"), silentBefore) << control("card 1");
    ASSERT_EQ(control("gauge 1 1 pressure 1500.25").substr(0, 2), "ok");
    bus.records().clear();
    ASSERT_TRUE(waitForValue("G1P", 1500.25f, 0.001f, 30000)) << control("card 1");
}

TEST_F(FamiliesUnit, DesktopCommandsReachTheZenithFamily)
{
    startFamilies();
    ASSERT_TRUE(waitForValue("G1P", 1500.25f, 0.001f, 90000)) << control("card 1");
    // (a desktop that says nothing for 30 s is dropped: connect once the gauge answers)
    RawLink link;
    ASSERT_TRUE(connectLink(link, 60000)) << "the unit did not answer on its link port";

    // A custom command with the report flag: its status and log lines.
    Message reply;
    ASSERT_TRUE(link.request(&reply, 10000, 0x2126, "csS", 1, 1, "CMD:3R NUM:12"));
    EXPECT_EQ(reply.parameterAsInt8(2), 1);
    EXPECT_TRUE(waitForText(link, 0x2887, "Sending 150A command: Unknown(3)(3) num 12", 30000));
    EXPECT_TRUE(waitForText(link, 0x2123, "Waiting for response: Unknown(3) (num=12)|Waiting", 30000));
    // A text that is not a command is refused.
    ASSERT_TRUE(link.request(&reply, 10000, 0x2126, "csS", 1, 1, "RUN:3"));
    EXPECT_EQ(reply.parameterAsInt8(2), 0);

    // A Zenith coefficient file for a free address creates a Zenith gauge named by its model.
    const QByteArray coe("Zenith\r\nZ150A\r\n2\r\n1\r\n1\r\n0\r\n0\r\n");
    ASSERT_TRUE(link.request(&reply, 20000, 0x2113, "csSB", 1, 2, "Zenith_second.coe", coe));
    EXPECT_EQ(reply.parameterAsInt8(2), 1);
    const QString settings = unit.root() + QStringLiteral("/root/config/Default/gauges/slt1_adr2/gauge.xml");
    EXPECT_TRUE(waitForFileText(settings, "<name>Zenith_Z150A</name>", 10000));
    EXPECT_TRUE(waitForFileText(settings, "<gauge-type>zenith</gauge-type>", 1000));
    ASSERT_TRUE(link.request(&reply, 10000, 0x2100, "c", 1));
    int count = 0;
    const qint32 *addresses = reply.parameterAsInt32Array(1, &count);
    QList<int> listed;
    for (int i = 0; i < count; ++i)
        listed << addresses[i];
    // (the unit may have put its default gauge on the line as well)
    EXPECT_TRUE(listed.contains(1) && listed.contains(2)) << QString::number(count).toStdString();
    EXPECT_EQ(listed.count(2), 1);
    // Bytes no reader accepts create nothing.
    ASSERT_TRUE(link.request(&reply, 10000, 0x2113, "csSB", 1, 3, "junk.coe", QByteArray("zenith\nM\n")));
    EXPECT_EQ(reply.parameterCount(), 0);
    EXPECT_FALSE(QFile::exists(unit.root() + QStringLiteral("/root/config/Default/gauges/slt1_adr3/gauge.xml")));
}

} // namespace
