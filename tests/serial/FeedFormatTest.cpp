// The lines the feeds write and the answers voltsampler accepts, as tables: WITS items,
// stream lines and batches, and DGH reading answers with their checksums.
#include "SerialTestSupport.h"
#include "StreamRelay.h"
#include "VoltSampler.h"
#include "WitsFeeder.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{

// The token a record arrives on tells a feeder how to read the bytes, so the same tokens go to
// both the WITS and the stream tests.
const QString Float = QStringLiteral("MnemonicChanged.float");
const QString Int = QStringLiteral("MnemonicChanged.int");
const QString Text = QStringLiteral("MnemonicChanged.Text");

TEST(WitsFeederFormat, TheBuiltInRecordCarriesTheReceivedItemsInOrder)
{
    WitsFeeder feeder;
    WITSRecord record = WitsFeeder::defaultRecord();
    // With no value held the block is wholly empty, without even the && and !! frame lines.
    EXPECT_TRUE(feeder.buildBlock(record).isEmpty()); // nothing arrived yet
    EXPECT_TRUE(feeder.takeMnemonic(Float, floatMnemonicRecord(QStringLiteral("G1T"), 100.0f)));
    EXPECT_TRUE(feeder.takeMnemonic(Float, floatMnemonicRecord(QStringLiteral("G1P"), 1234.5f)));
    // Each item is its four-digit code followed directly by the value with six decimals. G1T
    // arrived first, yet 0435 leads because the record sets the order. Its 100 degrees Celsius go
    // out as 100 * 9 / 5 + 32 = 212 Fahrenheit.
    EXPECT_EQ(feeder.buildBlock(record), QByteArray("&&\r\n04351234.500000\r\n0439212.000000\r\n!!\r\n"));
    // A newer value replaces the held one, while the unchanged G1T is repeated in the next block.
    EXPECT_TRUE(feeder.takeMnemonic(Float, floatMnemonicRecord(QStringLiteral("G1P"), -1.5f)));
    EXPECT_EQ(feeder.buildBlock(record), QByteArray("&&\r\n0435-1.500000\r\n0439212.000000\r\n!!\r\n"));
    // A value that came on the integer token is printed by its value.
    EXPECT_TRUE(feeder.takeMnemonic(Int, intMnemonicRecord(QStringLiteral("G2P"), 77)));
    EXPECT_TRUE(feeder.buildBlock(record).contains("043677.000000\r\n"));
}

TEST(WitsFeederFormat, AValueThatIsNoNumberLeavesItsItemOut)
{
    const WITSRecord record = WitsFeeder::defaultRecord();
    struct Case {
        const char *name;
        float value;
    } cases[] = {
        {"G2P", std::numeric_limits<float>::quiet_NaN()},
        {"G2P", std::numeric_limits<float>::infinity()},
        {"G2P", -std::numeric_limits<float>::infinity()},
        {"G2T", 3.0e38f}, // finite, but not once scaled to Fahrenheit
    };
    for (const Case &c : cases) {
        // Each case needs its own feeder: the G1P taken at the end of one case would otherwise
        // make the next case's first block non-empty.
        WitsFeeder feeder;
        // Intake accepts the value even when it is no number; it is buildBlock that leaves the
        // item out.
        EXPECT_TRUE(feeder.takeMnemonic(Float, floatMnemonicRecord(QString::fromLatin1(c.name), c.value)));
        EXPECT_TRUE(feeder.buildBlock(record).isEmpty()) << c.name << " " << c.value;
        EXPECT_TRUE(feeder.takeMnemonic(Float, floatMnemonicRecord(QStringLiteral("G1P"), 1234.5f)));
        EXPECT_EQ(feeder.buildBlock(record), QByteArray("&&\r\n04351234.500000\r\n!!\r\n"))
            << c.name << " " << c.value;
    }
}

// The whole name must match, case included: a prefix (XG1P), a suffix (G1Px) or a small g is
// enough for refusal, while gauge numbers may have two digits.
TEST(WitsFeederFormat, OnlyGaugeNamesAndSambientAreKept)
{
    WitsFeeder feeder;
    struct Case {
        const char *name;
        bool kept;
    } cases[] = {{"G5P", true},     {"G1time", true}, {"G12P", true},  {"Sambient", true},
                 {"G1name", false}, {"g1P", false},   {"XG1P", false}, {"G1Px", false}};
    for (const Case &c : cases)
        EXPECT_EQ(feeder.takeMnemonic(Float, floatMnemonicRecord(QString::fromLatin1(c.name), 1.0f)), c.kept)
            << c.name;
    EXPECT_EQ(feeder.mnemonics().size(), 4);
}

TEST(WitsFeederFormat, MalformedRecordsAreDropped)
{
    WitsFeeder feeder;
    // Two bytes cannot hold a name and the four-byte value that follows it.
    EXPECT_FALSE(feeder.takeMnemonic(Float, QByteArray("G1")));
    EXPECT_FALSE(feeder.takeMnemonic(Float, QByteArray(70, 'G') + QByteArray(4, '\0')));
    EXPECT_FALSE(feeder.takeMnemonic(Text, QByteArray("G1P")));
    // The record itself is well formed; only the unknown token causes the refusal.
    EXPECT_FALSE(
        feeder.takeMnemonic(QStringLiteral("MnemonicChanged.other"), floatMnemonicRecord("G1P", 1.0f)));
    EXPECT_TRUE(feeder.mnemonics().isEmpty());
}

TEST(StreamRelayFormat, LinesByKind)
{
    StreamRelay relay;
    struct Case {
        QString token;
        QByteArray record;
        const char *line;
    } cases[] = {
        {Float, floatMnemonicRecord("G1P", 1234.5f), "G1P:1234.5\r\n"},
        {Float, floatMnemonicRecord("G1T", 21.123456f), "G1T:21.1235\r\n"},
        {Float, floatMnemonicRecord("G1P", 0.00001f), "G1P:1e-05\r\n"},
        {Int, intMnemonicRecord("G1time", 1300000000), "G1time:1300000000\r\n"},
        {Text, textMnemonicRecord("G1name", "  Well A  "), "G1name:Well A\r\n"},
        {Float, floatMnemonicRecord("Sambient", 20.5f), "Sambient:20.5\r\n"},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(relay.takeMnemonic(c.token, c.record)) << c.line;
        bool more = true;
        // Taking the batch empties the queue, so one relay can serve every case.
        EXPECT_EQ(relay.takeBatch(&more), QByteArray(c.line));
        EXPECT_FALSE(more);
    }
    for (const char *name : {"Sdie", "G1err", "G1sn"})
        EXPECT_FALSE(relay.takeMnemonic(Float, floatMnemonicRecord(name, 1.0f))) << name;
}

// Twelve lines make 240 bytes and a thirteenth would make 260, so a batch closes before the line
// that would overfill it. Texts repeat every ten lines, yet all 30 are sent: equal values are not
// merged.
TEST(StreamRelayFormat, ThirtyTwentyByteLinesGoOutAsTwelveTwelveAndSix)
{
    StreamRelay relay;
    // "G1name:" + 11 characters + CR LF = 20 bytes a line.
    for (int i = 0; i < 30; ++i)
        ASSERT_TRUE(relay.takeMnemonic(
            Text, textMnemonicRecord("G1name", QStringLiteral("Well %1 abcd").arg(i % 10))));
    QList<int> lines;
    bool more = true;
    while (relay.queued() > 0) {
        const QByteArray batch = relay.takeBatch(&more);
        lines << int(batch.count("\r\n"));
        // A remainder would mean that a line had been cut between two batches.
        EXPECT_EQ(batch.size() % 20, 0);
    }
    EXPECT_EQ(lines, QList<int>({12, 12, 6}));
    EXPECT_FALSE(more);
}

TEST(StreamRelayFormat, ALineLongerThanABatchGoesOutAlone)
{
    StreamRelay relay;
    ASSERT_TRUE(relay.takeMnemonic(Float, floatMnemonicRecord("G1P", 1.0f)));
    ASSERT_TRUE(relay.takeMnemonic(Text, textMnemonicRecord("G2name", QString(254, QLatin1Char('x')))));
    ASSERT_TRUE(relay.takeMnemonic(Float, floatMnemonicRecord("G3P", 3.0f)));
    // Starts as false so that the first check proves takeBatch sets it.
    bool more = false;
    EXPECT_EQ(relay.takeBatch(&more), QByteArray("G1P:1\r\n"));
    EXPECT_TRUE(more);
    // The 263-byte line is neither cut nor dropped, and neither 7-byte neighbour shares its batch,
    // which keeps the order of arrival.
    EXPECT_EQ(relay.takeBatch(&more).size(), 7 + 254 + 2);
    EXPECT_TRUE(more);
    EXPECT_EQ(relay.takeBatch(&more), QByteArray("G3P:3\r\n"));
    EXPECT_FALSE(more);
}

TEST(DghAnswers, ReadingAnswersFillTheirChannels)
{
    // Channel index 0 is addressed as module 1.
    EXPECT_EQ(dghRequest(0, "RB"), QByteArray("#1RB\r"));
    // The checksum is the low byte of the sum of all characters, the star included: here the sum
    // is 0x29C, giving 9C.
    EXPECT_EQ(dghChecksum("*1RB+04000.00"), QByteArray("9C"));
    struct Case {
        const char *answer;
        double ch[4];
        bool ok;
    } cases[] = {
        {"*1RB+04000.009C\r", {4.0, 0, 0, 0}, true}, {"*1RB+04000.009D\r", {0, 0, 0, 0}, false},
        {"*1RB+04000.009c\r", {4.0, 0, 0, 0}, true}, {"\x13noise*1RB+04000.009C\r", {4.0, 0, 0, 0}, true},
        {"*1RB-99999.99", {0, 0, 0, 0}, false}, // too short
        {"*1XB+04000.009C\r", {0, 0, 0, 0}, false},
    };
    // One sampler parses every case, so the zeros expected after a refused answer also show that
    // no earlier 4.0 is carried over.
    VoltSampler sampler;
    for (const Case &c : cases) {
        const DGHReadings r = sampler.parse_response(QByteArray(c.answer));
        EXPECT_EQ(r.ok, c.ok) << c.answer;
        for (int i = 0; i < 4; ++i)
            EXPECT_DOUBLE_EQ(r.milliamperes[i], c.ch[i]) << c.answer << " channel " << i;
    }
}

QByteArray dghFrame(char address, const QByteArray &text)
{
    // Starting from a QByteArray makes the plus signs join bytes; a bare literal plus a char would
    // move a pointer instead.
    QByteArray body = QByteArray("*") + address + text;
    return body + dghChecksum(body) + "\r";
}

TEST(DghAnswers, AddressesPlaceChannelsAndOtherModulesAreIgnored)
{
    VoltSampler sampler;
    QByteArray answer = dghFrame('1', "RB+04000.00") + dghFrame('2', "RB+08000.00") +
                        dghFrame('3', "RB+12000.00") + dghFrame('4', "RB+20000.00");
    // Address n fills index n - 1, and the number is divided by 1000: +08000.00 from module 2 is
    // 8.0 mA in channel 1.
    DGHReadings r = sampler.parse_response(answer);
    EXPECT_TRUE(r.ok);
    EXPECT_DOUBLE_EQ(r.milliamperes[0], 4.0);
    EXPECT_DOUBLE_EQ(r.milliamperes[1], 8.0);
    EXPECT_DOUBLE_EQ(r.milliamperes[2], 12.0);
    EXPECT_DOUBLE_EQ(r.milliamperes[3], 20.0);
    // Answers of modules beyond the four channels take no channel's place.
    r = sampler.parse_response(dghFrame('7', "RB+05000.00") + dghFrame('0', "RB+06000.00") +
                               dghFrame('2', "RB+07000.00"));
    EXPECT_TRUE(r.ok);
    // Channels without an answer in this call read 0.0, not the 4.0 and 20.0 of the call before.
    EXPECT_DOUBLE_EQ(r.milliamperes[0], 0.0);
    EXPECT_DOUBLE_EQ(r.milliamperes[1], 7.0);
    EXPECT_DOUBLE_EQ(r.milliamperes[3], 0.0);
    // A negative reading with a valid checksum still counts as an answer, but its channel reads
    // 0.0.
    r = sampler.parse_response(dghFrame('1', "RB-99999.99"));
    EXPECT_TRUE(r.ok);
    EXPECT_DOUBLE_EQ(r.milliamperes[0], 0.0);
    // dghFrame gives this text a correct checksum, so it is the malformed number that gets it
    // refused.
    r = sampler.parse_response(dghFrame('1', "RB+0x000.00"));
    EXPECT_FALSE(r.ok);
}

TEST(DghAnswers, OtherAnswersGiveTheirTextWhenTheChecksumHolds)
{
    VoltSampler sampler;
    QByteArray text;
    // The sum is 0x302, so the checksum keeps its leading zero as 02.
    EXPECT_EQ(dghFrame('1', "RMX+25000.00"), QByteArray("*1RMX+25000.0002\r"));
    EXPECT_TRUE(sampler.parse_line(dghFrame('1', "RMX+25000.00"), &text));
    // The star, address, checksum and carriage return are all stripped from the text.
    EXPECT_EQ(text, QByteArray("RMX+25000.00"));
    EXPECT_TRUE(sampler.parse_line(dghFrame('1', "WE"), &text));
    EXPECT_EQ(text, QByteArray("WE"));
    EXPECT_FALSE(sampler.parse_line("*1RMX+25000.0003\r", &text));
    EXPECT_FALSE(sampler.parse_line("*1", &text));
    EXPECT_FALSE(sampler.parse_line("", &text));
    // The ending is present, but there are no checksum digits before it.
    EXPECT_FALSE(sampler.parse_line("*1\r", &text));
}

} // namespace
