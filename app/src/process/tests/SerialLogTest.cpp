// Serial traffic log: texts, display forms, reference counting in both builds, 900 records.
#include "SerialLog.h"
#include "ProcessProtocol.h"
#include "SerialPort.h"

#include "Message.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace
{

// Checks the serial log from its name texts to the messages it sends, plus the checksum used on
// serial lines. Tables drive the tests of names and reference counts. The entry tests follow one
// path: a reference switches the log on, calls queue entries, and sendSerialLogEntries() hands
// each to a message callback and, if given, a line callback. Entries count only after
// serialLogInit() and while the log is enabled.
struct TextCase {
    int value;
    const char *type;     // logTypeText
    const char *protocol; // logProtocolText
};

class UnitProcessSerialLogTexts : public ::testing::TestWithParam<TextCase>
{
};

TEST_P(UnitProcessSerialLogTexts, NameEveryTypeAndProtocol)
{
    const TextCase c = GetParam();
    // The same number goes through both functions, whose results are independent: 254 is PORT_CHG
    // as a type and COM_CHG as a protocol.
    EXPECT_EQ(logTypeText(quint8(c.value)), QString::fromLatin1(c.type));
    EXPECT_EQ(logProtocolText(quint8(c.value)), QString::fromLatin1(c.protocol));
}

// Covers values with a name and gaps such as 6 and 14, where the number itself is shown. Several
// protocol numbers share one name: 2, 7 and 20 all read MB_RTU_M.
INSTANTIATE_TEST_SUITE_P(
    UnitProcessTable, UnitProcessSerialLogTexts,
    ::testing::Values(TextCase{0, "READ", "RAW"}, TextCase{1, "WRITE", "MB_RTU_S"},
                      TextCase{2, "UNKNOWN(2)", "MB_RTU_M"}, TextCase{5, "UNKNOWN(5)", "STREAM_M"},
                      TextCase{6, "UNKNOWN(6)", "UNKNOWN(6)"}, TextCase{7, "UNKNOWN(7)", "MB_RTU_M"},
                      TextCase{8, "UNKNOWN(8)", "MB_RTU_S"}, TextCase{13, "UNKNOWN(13)", "WITS_L0_M"},
                      TextCase{14, "UNKNOWN(14)", "UNKNOWN(14)"}, TextCase{19, "UNKNOWN(19)", "WIFI_ETH"},
                      TextCase{20, "UNKNOWN(20)", "MB_RTU_M"}, TextCase{21, "UNKNOWN(21)", "MB_RTU_S"},
                      TextCase{253, "ERROR", "ERROR"}, TextCase{254, "PORT_CHG", "COM_CHG"},
                      TextCase{255, "DEBUG", "DEBUG"}),
    [](const ::testing::TestParamInfo<TextCase> &info) {
        // Test names may hold only letters, digits and underscores and must be unique, so each
        // value may appear once in the table.
        return "value" + std::to_string(info.param.value);
    });

TEST(UnitProcessSerialLogDisplay, HexForDataProtocolsAndEscapedTextForTextProtocols)
{
    EXPECT_EQ(SerialLog::displayText(LogProtocolMODBUS_RTU_Master, QByteArray("\x01\x03", 2)),
              QByteArray("[0103]"));
    // The explicit length keeps the zero byte, which would otherwise end the string.
    EXPECT_EQ(SerialLog::displayText(LogProtocolRaw, QByteArray("\xab\x00", 2)), QByteArray("[AB00]"));
    EXPECT_EQ(SerialLog::displayText(LogProtocolDebugMessage, QByteArray("A\r\n")), QByteArray("A\\r\\n"));
    // Control characters with a C escape are spelled out, the other unprintable ones (7F and 01)
    // become dots, and space and tilde stay as they are.
    EXPECT_EQ(SerialLog::displayText(LogProtocolSerialStreamer_Master, QByteArray("\a\b\f\t\v\x7f\x01 ~", 9)),
              QByteArray("\\a\\b\\f\\t\\v.. ~"));
    EXPECT_EQ(SerialLog::displayText(LogProtocolError, QByteArray()), QByteArray());
}

TEST(UnitProcessSerialLogDisplay, ShowsAtMost511Bytes)
{
    const QByteArray data(600, 'x');
    EXPECT_EQ(SerialLog::displayText(LogProtocolDebugMessage, data).size(), 511);
    // The limit counts input bytes, not characters shown: 511 bytes in hex take 1022 digits plus
    // two brackets, 1024 in all.
    EXPECT_EQ(SerialLog::displayText(LogProtocolRaw, data).size(), 2 + 511 * 2);
}

// One 901 sequence and the state it leaves, per build.
struct ReferenceCase {
    const char *name;
    SerialLogVariant variant;
    std::vector<int> commands; // values of 901 records; 1000 = serialLogHideMessages()
    int references;
    bool enabled;
};

class UnitProcessSerialLogReferences : public ::testing::TestWithParam<ReferenceCase>
{
};

// Replays the commands on a fresh log, then compares the count and the enabled state. Both are
// needed, since a hidden log can be off while its count is above 0.
TEST_P(UnitProcessSerialLogReferences, FollowThe901Commands)
{
    const ReferenceCase c = GetParam();
    SerialLog log(c.variant);
    log.serialLogInit();
    EXPECT_FALSE(log.serialLogEnabled());
    for (int value : c.commands) {
        // Has to come before the test for positive values, or 1000 would add a reference.
        if (value == 1000)
            log.serialLogHideMessages();
        else if (value > 0)
            log.serialLogAddReference();
        else if (value == 0)
            log.serialLogReleaseReference();
        else
            log.serialLogResetReferenceCounts(~value);
    }
    EXPECT_EQ(log.references(), c.references);
    EXPECT_EQ(log.serialLogEnabled(), c.enabled);
}

// The two builds differ after a hide. With {1, 1000, -2} the count is 1 before and after the
// reset: Newer switches the log on again, Older leaves it off. With -4 the count changes from 1 to
// 3, and Older comes back on as well.
INSTANTIATE_TEST_SUITE_P(
    UnitProcessBuilds, UnitProcessSerialLogReferences,
    ::testing::Values(
        ReferenceCase{"ResetToZero", SerialLogVariant::Newer, {1, -1}, 0, false},
        ReferenceCase{"ResetToTwo", SerialLogVariant::Newer, {-3}, 2, true},
        ReferenceCase{"TwoAddsOneRelease", SerialLogVariant::Newer, {1, 1, 0}, 1, true},
        ReferenceCase{"ReleaseBelowZeroStaysZero", SerialLogVariant::Newer, {0, 0}, 0, false},
        ReferenceCase{"NewerResetRevivesHiddenLog", SerialLogVariant::Newer, {1, 1000, -2}, 1, true},
        ReferenceCase{
            "OlderResetToSameCountKeepsHiddenLogOff", SerialLogVariant::Older, {1, 1000, -2}, 1, false},
        ReferenceCase{"OlderResetToOtherCount", SerialLogVariant::Older, {1, 1000, -4}, 3, true},
        ReferenceCase{"OlderResetToZero", SerialLogVariant::Older, {1, 1, -1}, 0, false}),
    [](const ::testing::TestParamInfo<ReferenceCase> &info) { return std::string(info.param.name); });

TEST(UnitProcessSerialLogEntries, NothingIsQueuedWhileTheLogIsOff)
{
    SerialLog log;
    log.serialLogInit();
    // portLogFunction() is given no log object; the call reaches the one set up by
    // serialLogInit().
    portLogFunction(LogTypeRead, LogProtocolRaw, reinterpret_cast<const unsigned char *>("ab"), 2);
    EXPECT_EQ(log.pendingEntries(), 0);
    log.serialLogAddReference();
    portLogFunction(LogTypeRead, LogProtocolRaw, reinterpret_cast<const unsigned char *>("ab"), 2);
    EXPECT_EQ(log.pendingEntries(), 1);
    log.serialLogCleanup();
    portLogFunction(LogTypeRead, LogProtocolRaw, reinterpret_cast<const unsigned char *>("ab"), 2);
    // Clean-up drops the entry that was waiting, and the call after it adds none.
    EXPECT_EQ(log.pendingEntries(), 0);
}

TEST(UnitProcessSerialLogEntries, SendsEachEntryWholeAs900WithOneTimeAndShortDebugLines)
{
    SerialLog log(SerialLogVariant::Newer);
    log.serialLogInit();
    log.serialLogAddReference();
    // Longer than the 511 bytes a debug line shows, so the test can tell the shortened line from
    // the message, which must carry all 600.
    const QByteArray big(600, 'z');
    log.log(LogTypeWrite, LogProtocolMODBUS_RTU_Master, big.constData(), int(big.size()));
    // With length -1 the text is measured up to its NUL, giving 3 bytes here.
    log.log(LogTypeDebugMessage, LogProtocolDebugMessage, "A\r\n", -1);

    std::vector<Message> sent;
    QList<QByteArray> lines;
    // The first two arguments return as parameters 0 and 1 of both messages, so entries sent
    // together carry the same time.
    log.sendSerialLogEntries(
        -2, 1700000000, [&](const Message &m) { sent.push_back(m); },
        [&](const QByteArray &l) { lines << l; });
    EXPECT_EQ(log.pendingEntries(), 0);
    // Stops the test on a wrong count, because the checks below index into the vector.
    ASSERT_EQ(sent.size(), 2u);
    for (const Message &m : sent) {
        EXPECT_EQ(m.command(), ExtProcProtocol::CommandSerialLogEntry);
        EXPECT_STREQ(m.formatString(), "ciccB");
        EXPECT_EQ(m.parameterAsInt8(0), -2);
        EXPECT_EQ(m.parameterAsInt32(1), 1700000000);
    }
    // The parameter is read as a signed byte; the cast brings values above 127 back, such as 255
    // from -1.
    EXPECT_EQ(quint8(sent[0].parameterAsInt8(2)), LogTypeWrite);
    EXPECT_EQ(quint8(sent[0].parameterAsInt8(3)), LogProtocolMODBUS_RTU_Master);
    EXPECT_EQ(sent[0].parameterAsByteArray(4), big);
    EXPECT_EQ(quint8(sent[1].parameterAsInt8(2)), LogTypeDebugMessage);
    EXPECT_EQ(sent[1].parameterAsByteArray(4), QByteArray("A\r\n"));

    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].startsWith("PORT WRITE:MB_RTU_M (600 bytes) : [7A7A"));
    // The prefix has 34 characters, so the whole line comes to 34 + 1024 = 1058.
    EXPECT_EQ(lines[0].size(), QByteArray("PORT WRITE:MB_RTU_M (600 bytes) : ").size() + 2 + 511 * 2);
    EXPECT_EQ(lines[1], QByteArray("PORT DEBUG:DEBUG (3 bytes) : A\\r\\n"));
}

TEST(UnitProcessSerialLogEntries, AnEntryTooLargeForOneMessageIsCutToFit)
{
    SerialLog log;
    log.serialLogInit();
    log.serialLogAddReference();
    const QByteArray huge(70000, 'h');
    log.log(LogTypeRead, LogProtocolRaw, huge.constData(), int(huge.size()));
    std::vector<Message> sent;
    // Passing nullptr for the line callback is allowed; just the message is produced.
    log.sendSerialLogEntries(
        1, 0, [&](const Message &m) { sent.push_back(m); }, nullptr);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].parameterAsByteArray(4).size(), SerialLog::maxEntryBytes);
    // The cut message fills the frame exactly, so maxEntryBytes has to follow any change to the
    // frame limit or to the parameters ahead of the data.
    EXPECT_EQ(sent[0].length(), Message::MaxFrameLength);
}

TEST(UnitProcessSerialCRC, MatchesTheSerialLineStandard)
{
    const unsigned char request[] = {0x01, 0x03, 0x00, 0x00, 0x00, 0x01};
    // MODBUS RTU sends the low byte first, so this result goes out on the line as 84 0A.
    EXPECT_EQ(CRC16(request, sizeof(request)), 0x0A84);
    const unsigned char check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(CRC16(check, sizeof(check)), 0x4B37); // CRC-16/MODBUS check value
    // No input leaves the start value of the checksum unchanged.
    EXPECT_EQ(CRC16(request, 0), 0xFFFF);
}

} // namespace
