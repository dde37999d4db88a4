// witsfeeder and streamrelay as scada's children on a pseudo-terminal pair: values
// published on the mnemonic tokens reach an independent WITS receiver and stream reader.
#include "SerialTestSupport.h"

#include <limits>

namespace
{

class FeedProcessTest : public SerialProcessFixture
{
};

TEST_F(FeedProcessTest, WitsReceiverReadsPressureAndFahrenheitFromTheFeed)
{
    addPair(QStringLiteral("ttySP0"), QStringLiteral("wits0"));
    TestProcess reader;
    ASSERT_TRUE(
        startInstrument(reader, QStringLiteral("wits_reader.py"), {devicePath(QStringLiteral("wits0"))}));
    ASSERT_TRUE(startChild(QStringLiteral("witsfeeder"), {QStringLiteral("d0"), QStringLiteral("b19200"),
                                                          QStringLiteral("pe"), QStringLiteral("a1")}));
    // A value that is no number never reaches the line; it comes first, so every block
    // that carries the two good items was built after it.
    ASSERT_TRUE(publish(QStringLiteral("MnemonicChanged.float"),
                        floatMnemonicRecord("G2P", std::numeric_limits<float>::quiet_NaN())));
    ASSERT_TRUE(publish(QStringLiteral("MnemonicChanged.float"), floatMnemonicRecord("G1P", 1234.5f)));
    ASSERT_TRUE(publish(QStringLiteral("MnemonicChanged.float"), floatMnemonicRecord("G1T", 100.0f)));
    ASSERT_TRUE(publish(QStringLiteral("MnemonicChanged.float"), floatMnemonicRecord("G1name", 5.0f)));
    // Blocks follow every 2 s; the first one holding both values shows both items.
    QByteArray line;
    bool pressure = false, temperature = false;
    const long long deadline = testNowMs() + 15000;
    while (!(pressure && temperature) && testNowMs() < deadline && reader.readLine(&line, 5000)) {
        if (line.startsWith("BLOCK"))
            pressure = temperature = false;
        pressure = pressure || line == "ITEM 0435 1234.500000";
        temperature = temperature || line == "ITEM 0439 212.000000";
        EXPECT_FALSE(line.startsWith("BAD")) << line.constData();
    }
    EXPECT_TRUE(pressure && temperature) << reader.output().constData();
    ASSERT_TRUE(sendToChild(makeMessage(ExtProcProtocol::CommandQuit)));
    EXPECT_EQ(child.wait(10000), 0);
}

TEST_F(FeedProcessTest, StreamReaderGetsEveryChangeInOrder)
{
    addPair(QStringLiteral("ttySP2"), QStringLiteral("stream2"));
    TestProcess reader;
    ASSERT_TRUE(
        startInstrument(reader, QStringLiteral("stream_reader.py"), {devicePath(QStringLiteral("stream2"))}));
    ASSERT_TRUE(startChild(QStringLiteral("streamrelay"), {QStringLiteral("d2")}));
    const QString floats = QStringLiteral("MnemonicChanged.float");
    ASSERT_TRUE(publish(floats, floatMnemonicRecord("G1P", 1.0f)));
    ASSERT_TRUE(publish(floats, floatMnemonicRecord("Sdie", 9.0f)));
    ASSERT_TRUE(publish(floats, floatMnemonicRecord("G1P", 2.0f)));
    ASSERT_TRUE(publish(QStringLiteral("MnemonicChanged.int"), intMnemonicRecord("G1time", 1300000000)));
    ASSERT_TRUE(publish(QStringLiteral("MnemonicChanged.Text"), textMnemonicRecord("G1name", " Well A ")));
    ASSERT_TRUE(publish(floats, floatMnemonicRecord("G1P", 3.0f)));
    const QList<QByteArray> expected = {"LINE G1P 1", "LINE G1P 2", "LINE G1time 1300000000",
                                        "LINE G1name Well A", "LINE G1P 3"};
    for (const QByteArray &want : expected) {
        QByteArray line;
        ASSERT_TRUE(reader.readLine(&line, 10000)) << reader.output().constData();
        EXPECT_EQ(line, want);
    }
    ASSERT_TRUE(sendToChild(makeMessage(ExtProcProtocol::CommandQuit)));
    EXPECT_EQ(child.wait(10000), 0);
}

} // namespace
