// relaydriver as scada's child against the relay board instrument: start commands, manual
// settings, thresholds with hysteresis, status lines (also after garbage) and value requests.
#include "SerialTestSupport.h"

namespace
{

// Runs the relaydriver process between a scripted relay board on its serial port and a bus client
// acting as scada. Input goes in two ways: settings() sends message 9041 to the child, and
// reading() publishes a float mnemonic for the thresholds to judge. Results come back in three
// places: CMD lines printed by the board, 9043 messages from the child, and the child's debug
// lines. startWith() has to come first, because it starts the board before the child and returns
// once the child has made its first pass.
class RelayDriverTest : public SerialProcessFixture
{
protected:
    void startWith(const QStringList &boardOptions, const QStringList &arguments)
    {
        // The port pair must exist before either process starts, since both open their end by
        // path. An ASSERT that fails in this helper leaves the helper alone, and the test body
        // would still run on.
        addPair(QStringLiteral("ttySP1"), QStringLiteral("relay1"));
        QStringList options{devicePath(QStringLiteral("relay1"))};
        options << boardOptions;
        ASSERT_TRUE(startInstrument(board, QStringLiteral("relay_board.py"), options));
        QStringList all{QStringLiteral("d1")};
        all << arguments;
        ASSERT_TRUE(startChild(QStringLiteral("relaydriver"), all));
    }
    void settings(int relay, int source, int gauge, int onType, float on, int offType, float off, int manual)
    {
        Message message;
        // The leading 9 is the same in each settings message, and the other eight fields follow
        // the parameter order. The format string must match the argument types one by one: relay
        // is a char, source and the types likewise, gauge a short, the thresholds floats.
        ASSERT_TRUE(
            message.construct(9041, "cccscfcfc", 9, relay, source, gauge, onType, on, offType, off, manual));
        ASSERT_TRUE(sendToChild(message));
    }
    void reading(const char *name, float value)
    {
        ASSERT_TRUE(publish(QStringLiteral("MnemonicChanged.float"), floatMnemonicRecord(name, value)));
    }

    TestProcess board;
};

TEST_F(RelayDriverTest, StartCommandsGoOutOnceBeforeAnythingElse)
{
    // a1 becomes cA and b0 becomes cb: the letter picks the relay, upper case is on and lower case
    // off. The second argument for relay a, a0, must not produce a third command.
    startWith({}, {QStringLiteral("a1"), QStringLiteral("b0"), QStringLiteral("a0")});
    QByteArray line;
    ASSERT_TRUE(board.waitForLine("CMD", 5000, &line));
    EXPECT_EQ(line, "CMD cA");
    ASSERT_TRUE(board.waitForLine("CMD", 5000, &line));
    EXPECT_EQ(line, "CMD cb");
    EXPECT_FALSE(board.waitForLine("CMD", 300, &line)) << line.constData();
}

TEST_F(RelayDriverTest, ThresholdsSwitchWithHysteresisAndReportIt)
{
    startWith({}, {});
    // Relay 0 goes on above 2000 and off below 1000. So 2500 gives cA, 1500 lies between the
    // limits and leaves the relay alone, and 900 gives ca.
    settings(0, 1, 0, 1, 2000.0f, 2, 1000.0f, 0);
    // The debug text counts relays from 1, so index 0 is logged as relay 1. Waiting here makes
    // sure the thresholds are in force before the first reading is published.
    ASSERT_TRUE(scada.waitForDebugLine(childLabel, "Got relay settings for relay 1", 5000));
    reading("G1P", 2500.0f);
    QByteArray line;
    ASSERT_TRUE(board.waitForLine("CMD", 5000, &line));
    EXPECT_EQ(line, "CMD cA");
    ReceivedRecord found;
    ASSERT_TRUE(reply(9043, &found));
    EXPECT_STREQ(found.message.formatString(), "ccfc");
    // A report sent on switching has 2 in its first field, while the answer to a request further
    // down has 9, the value the request carried.
    EXPECT_EQ(found.message.parameterAsInt8(0), 2);
    EXPECT_EQ(found.message.parameterAsFloat(2), 2500.0f);
    EXPECT_EQ(found.message.parameterAsInt8(3), 1);
    // The board's status line tells the relay is on.
    ASSERT_TRUE(scada.waitForDebugLine(childLabel, "relay0 ON, relay1 OFF", 5000));
    reading("G2T", 100.0f);  // another source: nothing
    reading("G1P", 1500.0f); // inside the band: nothing
    ASSERT_TRUE(scada.waitForDebugLine(childLabel, "Got source mnemonic G1P = 1500", 5000));
    // The same value is published again to get the "(unchanged)" line, which shows that the
    // reading was taken in and found equal to the last one.
    reading("G1P", 1500.0f);
    ASSERT_TRUE(scada.waitForDebugLine(childLabel, "(unchanged)", 5000));
    reading("G1P", 900.0f);
    ASSERT_TRUE(board.waitForLine("CMD", 5000, &line));
    EXPECT_EQ(line, "CMD ca");
    ASSERT_TRUE(reply(9043, &found));
    EXPECT_EQ(found.message.parameterAsInt8(3), 0);
    ASSERT_TRUE(scada.waitForDebugLine(childLabel, "relay0 OFF, relay1 OFF", 5000));

    // A value request answers with the source value and the reported state.
    Message request;
    ASSERT_TRUE(request.construct(9043, "cc", 9, 0));
    ASSERT_TRUE(sendToChild(request));
    ASSERT_TRUE(reply(9043, &found));
    EXPECT_EQ(found.message.parameterAsInt8(0), 9);
    EXPECT_EQ(found.message.parameterAsFloat(2), 900.0f);
    EXPECT_EQ(found.message.parameterAsInt8(3), 0);
}

TEST_F(RelayDriverTest, ManualSettingsSwitchAtOnceAndGarbageIsSkipped)
{
    startWith({QStringLiteral("--garbage")}, {});
    // With source and both types 0, the last field decides the state: 1 gives cB for relay 1 and 0
    // gives cb, with no reading published.
    settings(1, 0, 0, 0, 0.0f, 0, 0.0f, 1);
    QByteArray line;
    ASSERT_TRUE(board.waitForLine("CMD", 5000, &line));
    EXPECT_EQ(line, "CMD cB");
    ASSERT_TRUE(scada.waitForDebugLine(childLabel, "relay0 OFF, relay1 ON", 5000));
    settings(1, 0, 0, 0, 0.0f, 0, 0.0f, 0);
    ASSERT_TRUE(board.waitForLine("CMD", 5000, &line));
    EXPECT_EQ(line, "CMD cb");
    ASSERT_TRUE(scada.waitForDebugLine(childLabel, "relay0 OFF, relay1 OFF", 5000));
}

TEST_F(RelayDriverTest, MalformedSettingsAreLoggedAndIgnored)
{
    startWith({}, {});
    Message bad;
    // Two fields instead of the nine of "cccscfcfc".
    ASSERT_TRUE(bad.construct(9041, "cc", 9, 0));
    ASSERT_TRUE(sendToChild(bad));
    ASSERT_TRUE(scada.waitForDebugLine(childLabel, "BAD MESSAGE_VKD_RELAY_GET_SETTINGS!", 5000));
    // Indexes 0 and 1 exist, so 2 is the first one out of range. Its manual field asks for on,
    // which would show up as a command if the index were let through.
    settings(2, 0, 0, 0, 0.0f, 0, 0.0f, 1);
    ASSERT_TRUE(scada.waitForDebugLine(childLabel, "BAD MESSAGE_VKD_RELAY_GET_SETTINGS index!", 5000));
    Message value;
    ASSERT_TRUE(value.construct(9043, "cc", 9, 7));
    ASSERT_TRUE(sendToChild(value));
    ASSERT_TRUE(scada.waitForDebugLine(childLabel, "BAD MESSAGE_VKD_RELAY_GET_VALUE index!", 5000));
    QByteArray line;
    // Passing means waiting out the full 300 ms, because silence is what is being checked.
    EXPECT_FALSE(board.waitForLine("CMD", 300, &line)) << line.constData();
}

} // namespace
