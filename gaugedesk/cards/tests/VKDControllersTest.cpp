// The VKD I/O and relay controllers and the gauge driver's calibration block, against an
// in-process unit.
#include "ConnectedUnit.h"
#include "LinkRequest.h"

#include "CardController.h"
#include "DeskHooks.h"
#include "GaugeControllers.h"
#include "VKDControllers.h"

#include <QtTest/QSignalSpy>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace UnitCommand;

namespace
{
// Adds nothing to ConnectedUnitTest; it gives these tests a suite name of their own.
class CardControllerTest : public ConnectedUnitTest
{
};

TEST_F(CardControllerTest, IoCardAsksForValidityAndCompletesOnTheReply)
{
    struct Case {
        QByteArray inputs, outputs;
        int inputCount, outputCount;
    };
    // The count is the position of the last valid channel plus one, not the number of valid ones:
    // inputs 1,0,1 give 3 and outputs 0,1 give 2. Entries past the sixteenth are ignored, so 16
    // zeros followed by 4 ones give 0, and 20 ones give 16. The explicit lengths are needed
    // because a zero byte would otherwise end the literal.
    const Case cases[] = {
        {QByteArray("\1\1\1", 3), QByteArray("\1\1", 2), 3, 2},
        {QByteArray(16, '\0'), QByteArray(), 0, 0},
        {QByteArray("\1\0\1", 3), QByteArray("\0\1", 2), 3, 2},
        {QByteArray(16, '\0') + QByteArray(4, '\1'), QByteArray(20, '\1'), 0, 16},
    };
    cardList({qint32(CardType::VKDIO)});
    auto *io = qobject_cast<VKDIOCardController *>(connection->controllerForSlot(1));
    ASSERT_NE(io, nullptr);
    ASSERT_TRUE(unit.waitFor(MESSAGE_VKDIO_IO_VALIDITY));
    EXPECT_STREQ(unit.last(MESSAGE_VKDIO_IO_VALIDITY)->formatString(), "c");
    EXPECT_EQ(unit.last(MESSAGE_VKDIO_IO_VALIDITY)->parameterAsInt8(0), 1);
    // The card stays incomplete until a usable validity reply comes, unlike the relay card, which
    // is complete from the start.
    EXPECT_EQ(io->cardInfoComplete, 0);
    QSignalSpy counts(io, &VKDIOCardController::validChannelCounts);
    {
        DebugLines debug;
        // The block for the outputs is missing, so this is logged as a bad return. Neither this
        // message nor the one for slot 2 may complete the card or emit counts.
        unit.send(MESSAGE_VKDIO_IO_VALIDITY, "cB", 1, QByteArray("\1", 1));
        unit.send(MESSAGE_VKDIO_IO_VALIDITY, "cBB", 2, QByteArray("\1", 1),
                  QByteArray("\1", 1)); // another slot
        sync();
        EXPECT_TRUE(debug.contains("MESSAGE_VKDIO_IO_VALIDITY : BAD RETURN"));
        EXPECT_EQ(counts.count(), 0);
        EXPECT_EQ(io->cardInfoComplete, 0);
    }
    for (const Case &c : cases) {
        // Clearing the spy makes the wait below refer to this round's reply and not to an earlier
        // one.
        counts.clear();
        unit.send(MESSAGE_VKDIO_IO_VALIDITY, "cBB", 1, c.inputs, c.outputs);
        ASSERT_TRUE(waitUntil([&] { return counts.count() == 1; }));
        EXPECT_EQ(counts.at(0).at(1).toInt(), c.inputCount) << c.inputs.toHex().constData();
        EXPECT_EQ(counts.at(0).at(2).toInt(), c.outputCount);
        EXPECT_EQ(io->cardInfoComplete, 1);
    }
    // The flags come from the last case. Input 0 was valid in the round before, so this also shows
    // that each reply replaces the old flags.
    EXPECT_TRUE(io->inputValid[0] == false && io->outputValid[15] == true);
}

TEST_F(CardControllerTest, IoCardReportsBecomeSignalsAndSettingsGoOut)
{
    cardList({qint32(CardType::VKDIO)});
    auto *io = qobject_cast<VKDIOCardController *>(connection->controllerForSlot(1));
    ASSERT_NE(io, nullptr);
    QSignalSpy inputSettings(io, &VKDIOCardController::inputSettings);
    QSignalSpy outputSettings(io, &VKDIOCardController::outputSettings);
    QSignalSpy inputValues(io, &VKDIOCardController::inputValues);
    QSignalSpy outputValues(io, &VKDIOCardController::outputValues);
    QSignalSpy readFlash(io, &VKDIOCardController::cardReadFlash);
    QSignalSpy writeFlash(io, &VKDIOCardController::cardWriteFlash);
    QSignalSpy erase(io, &VKDIOCardController::cardErasePage);

    // Collects log lines from before the first message. The sync after the last one makes sure
    // everything has been handled, so the exact counts below are final.
    DebugLines debug;
    unit.send(MESSAGE_VKDIO_GET_INPUT_SETTINGS, "ccff", 1, 2, 0.5f, 10.0f);
    unit.send(MESSAGE_VKDIO_GET_INPUT_SETTINGS, "ccf", 1, 2, 0.5f); // malformed: silent
    // The signal's arguments follow the order of the message fields, so the 16-bit value 7 is
    // argument 3.
    unit.send(MESSAGE_VKDIO_GET_OUTPUT_SETTINGS, "cccsfff", 1, 1, 2, 7, 0.0f, 100.0f, 4.0f);
    unit.send(MESSAGE_VKDIO_SET_OUTPUT_SETTINGS, "cccsfff", 1, 1, 2, 7, 0.0f, 100.0f,
              4.0f); // the unit's echo: ignored
    unit.send(MESSAGE_VKDIO_INPUT_VALUES, "cffffff", 1, 4.0f, 12.0f, 20.0f, 0.0f, 50.0f, 100.0f);
    unit.send(MESSAGE_VKDIO_OUTPUT_VALUES, "ccff", 1, 0, 33.0f, 9.5f);
    // The block is 269 bytes long, matching the count in the first read reply. The second reply
    // says 268 for the same block and the third has no block, so neither reaches the signal.
    QByteArray bad(269, '\x11');
    unit.send(MESSAGE_CARD_READ_FLASH, "cisB", 1, 0x100000, 269, bad);
    unit.send(MESSAGE_CARD_READ_FLASH, "cisB", 1, 0x100000, 268, bad); // count and block differ
    unit.send(MESSAGE_CARD_READ_FLASH, "cis", 1, 0x100000, 269);
    // The write and erase replies each come once complete and once without their last field; only
    // the complete one becomes a signal, the other is logged.
    unit.send(MESSAGE_CARD_WRITE_FLASH, "cisc", 1, 0x100000, 16, 1);
    unit.send(MESSAGE_CARD_WRITE_FLASH, "cis", 1, 0x100000, 16);
    unit.send(MESSAGE_CARD_ERASE_FLASH_PAGE, "cic", 1, 0x100000, 1);
    unit.send(MESSAGE_CARD_ERASE_FLASH_PAGE, "ci", 1, 0x100000);
    sync();
    // One signal from two messages: the one lacking its last float is dropped without a log line.
    ASSERT_EQ(inputSettings.count(), 1);
    EXPECT_EQ(inputSettings.at(0).at(1).toInt(), 2);
    EXPECT_FLOAT_EQ(inputSettings.at(0).at(3).toFloat(), 10.0f);
    // The set command carried the same fields as the get reply, so a count of 1 shows that the
    // echo was not taken for a report.
    ASSERT_EQ(outputSettings.count(), 1);
    EXPECT_EQ(outputSettings.at(0).at(3).toInt(), 7);
    ASSERT_EQ(inputValues.count(), 1);
    EXPECT_FLOAT_EQ(inputValues.at(0).at(6).toFloat(), 100.0f);
    ASSERT_EQ(outputValues.count(), 1);
    EXPECT_FLOAT_EQ(outputValues.at(0).at(3).toFloat(), 9.5f);
    ASSERT_EQ(readFlash.count(), 1);
    EXPECT_EQ(readFlash.at(0).at(2).toByteArray(), bad);
    // A block with a bad magic is still delivered whole through the signal; the fault is only
    // logged, and the read is then logged as done.
    EXPECT_TRUE(debug.contains("  Bad MAGIC, card not calibrated."));
    EXPECT_TRUE(debug.contains("SLOT 1 FLASH CONFIG : DONE"));
    EXPECT_TRUE(debug.contains("MESSAGE_CARD_READ_FLASH : BAD RETURN"));
    EXPECT_EQ(writeFlash.count(), 1);
    EXPECT_TRUE(debug.contains("MESSAGE_CARD_WRITE_FLASH : BAD RETURN"));
    EXPECT_EQ(erase.count(), 1);
    EXPECT_TRUE(debug.contains("MESSAGE_CARD_ERASE_FLASH_PAGE : BAD RETURN (format \"ci\")"));

    io->setOutputSettings(1, 3, 5, 0.0f, 10.0f, 2.0f);
    io->setInputSettings(0, 1.0f, 2.0f);
    ASSERT_TRUE(unit.waitFor(MESSAGE_VKDIO_SET_OUTPUT_SETTINGS));
    ASSERT_TRUE(unit.waitFor(MESSAGE_VKDIO_SET_INPUT_SETTINGS));
    const Message *out = unit.last(MESSAGE_VKDIO_SET_OUTPUT_SETTINGS);
    EXPECT_STREQ(out->formatString(), "cccsfff");
    // The 3 passed as the second argument goes out as 0, while the 5 after it is sent unchanged.
    EXPECT_EQ(out->parameterAsInt8(2), 0);
    EXPECT_EQ(out->parameterAsInt16(3), 5);
    EXPECT_STREQ(unit.last(MESSAGE_VKDIO_SET_INPUT_SETTINGS)->formatString(), "ccff");
}

TEST_F(CardControllerTest, RelayCardIsCompleteAndTruncatesSourceValues)
{
    cardList({qint32(CardType::VKDRelay)});
    auto *relay = qobject_cast<VKDRelayCardController *>(connection->controllerForSlot(1));
    ASSERT_NE(relay, nullptr);
    EXPECT_EQ(relay->cardInfoComplete, 1);
    // This card has no panel, so code that opens panels must accept null.
    EXPECT_EQ(relay->createPanel(nullptr), nullptr);
    QSignalSpy values(relay, &VKDRelayCardController::relayCurrentValues);
    QSignalSpy settings(relay, &VKDRelayCardController::relaySettings);
    // Values are cut toward zero: 12.9 gives 12 and -3.7 gives -3, where rounding down would give
    // -4. 1.0e30 does not fit an int, and converting it directly would be undefined in C++, so 0
    // is expected.
    const float sources[] = {12.9f, -0.5f, -3.7f, 1.0e30f};
    const int expected[] = {12, 0, -3, 0};
    for (float source : sources)
        unit.send(MESSAGE_VKD_RELAY_GET_VALUE, "ccfc", 1, 2, source, 1);
    // The last field is missing, so this must not add a fifth entry to the four values checked
    // below.
    unit.send(MESSAGE_VKD_RELAY_GET_VALUE, "ccf", 1, 2, 1.0f);
    unit.send(MESSAGE_VKD_RELAY_GET_SETTINGS, "cccscfcfc", 1, 0, 1, 4, 1, 5.5f, 0, 2.5f, 1);
    sync();
    ASSERT_EQ(values.count(), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(values.at(i).at(2).toInt(), expected[i]) << sources[i];
    ASSERT_EQ(settings.count(), 1);
    EXPECT_FLOAT_EQ(settings.at(0).at(5).toFloat(), 5.5f);
    EXPECT_EQ(settings.at(0).at(8).toInt(), 1);

    relay->setRelaySettings(0, 3, 4, 1, 5.5f, 0, 2.5f, true);
    ASSERT_TRUE(unit.waitFor(MESSAGE_VKD_RELAY_SET_SETTINGS));
    const Message *sent = unit.last(MESSAGE_VKD_RELAY_SET_SETTINGS);
    EXPECT_STREQ(sent->formatString(), "cccscfcfc");
    // As with the I/O card's outputs, the second argument 3 goes out as 0. The final true is sent
    // as 1 in the last field.
    EXPECT_EQ(sent->parameterAsInt8(2), 0);
    EXPECT_EQ(sent->parameterAsInt8(8), 1);
}

// Ignores every panel call except the calibration block, so the test sees just what the controller
// hands over.
class FakeDriverPanel : public GaugeDriverPanel
{
public:
    void addReceivedSamples(int) override {}
    void beginRemoteUpdate() override {}
    void endRemoteUpdate() override {}
    void setVoltageDial(int) override {}
    void setCurrentLimitDial(int) override {}
    void setGraphCalibration(float, float, float, float) override {}
    // Blocks are collected and not overwritten, so a test can check how many arrived as well as
    // their bytes.
    void setGraphFlashData(const QByteArray &block) override { blocks.append(block); }
    void setInputRow(int, const QString &, const QString &, const QString &) override {}
    QList<QByteArray> blocks;
};

// A card request too big for one message is logged by number and name and nothing goes out.
TEST_F(CardControllerTest, ARequestThatMakesNoMessageIsLoggedAndNotSent)
{
    cardList({qint32(CardType::VKDIO), qint32(CardType::Tarvix)});
    CardController *io = connection->controllerForSlot(1);
    auto *hub = qobject_cast<TarvixCardController *>(connection->controllerForSlot(2));
    ASSERT_NE(io, nullptr);
    ASSERT_NE(hub, nullptr);
    // The unit has everything the desktop sent before this once it has this request.
    const auto flush = [&] {
        // Counting first makes the wait look for this call's own request and not one left from an
        // earlier flush.
        const int before = unit.count(MESSAGE_GET_JOB);
        LinkRequest::sendCommand(connection.get(), MESSAGE_GET_JOB);
        ASSERT_TRUE(unit.waitFor(MESSAGE_GET_JOB, before + 1));
    };
    // Gets the requests the cards send on their own when they appear out of the way, so that they
    // are not counted in the cases.
    flush();
    const std::vector<int> registers(17000, 1); // 68,000 bytes of values
    // The requests are wrapped in functions so that each runs inside the loop, after its log
    // collector and start index are in place.
    const struct {
        const char *what;
        std::function<bool()> request;
        const char *logged;
    } cases[] = {
        {"register write", [&] { return io->writeRegister(0x500, registers.data(), int(registers.size())); },
         "Command 0x1001 (a card register write) could not be built"},
        {"hub settings", [&] { return hub->setHubConfig(QByteArray(70000, '\1')); },
         "Command 0x2481 (the sensor hub's settings) could not be built"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        DebugLines log;
        const size_t from = unit.received.size();
        // The caller learns of the failure from the return value; the log line names the request.
        EXPECT_FALSE(c.request());
        flush();
        EXPECT_TRUE(log.contains(QLatin1String(c.logged))) << log.lines.join('\n').toStdString();
        // Messages keep their order on the connection, so anything the failed request had sent
        // would be listed ahead of the flush's own command.
        EXPECT_EQ(unit.commands(from), std::vector<int>{MESSAGE_GET_JOB}) << "only the flush's request";
    }
    // The same requests at their size go out.
    const size_t from = unit.received.size();
    // The same array and register address as in the failing case, but 3 values in place of 17,000,
    // so the size alone makes the difference.
    EXPECT_TRUE(io->writeRegister(0x500, registers.data(), 3));
    EXPECT_TRUE(hub->setHubConfig(QByteArray(20, '\1')));
    flush();
    EXPECT_EQ(unit.commands(from),
              (std::vector<int>{MESSAGE_WRITE_REGISTER, MESSAGE_TARVIX_SET_CONFIG, MESSAGE_GET_JOB}));
}

TEST_F(CardControllerTest, CalibrationBlocksOf174BytesOrMoreReachThePanelCutTo174)
{
    // The controller owns its panel and deletes it.
    auto *made = new FakeDriverPanel;
    // Valid only while the controller lives, since the controller deletes the panel.
    FakeDriverPanel &panel = *made;
    // The lambda returns the same panel on each call, so createPanel may be called only once in
    // this test.
    DeskHooks::setPanelFactory([made](CardController *, QObject *) -> CardPanel * { return made; });
    cardList({0x0B01});
    // The cast is unchecked, so the type number in the list above must be one that creates a
    // GaugeDriverCardController.
    auto *card = static_cast<GaugeDriverCardController *>(connection->controllerForSlot(1));
    ASSERT_NE(card, nullptr);
    card->createPanel(nullptr);
    struct Case {
        int length;
        bool shown;
    };
    // The lengths sit around the limit: 173 bytes are dropped, 174 pass whole, and 177 lose their
    // last three.
    for (const Case c : {Case{173, false}, Case{174, true}, Case{177, true}}) {
        panel.blocks.clear();
        QByteArray block(c.length, '\0');
        // Every byte differs from the others at these lengths, so a block cut at the wrong end or
        // shifted would not match.
        for (int i = 0; i < c.length; ++i)
            block[i] = char(i);
        unit.send(MESSAGE_GET_GAUGEDRIVER_CALIBRATION, "cB", 1, block);
        // The wait has to be on the connection and not on the panel, because the 173-byte block
        // leaves nothing on the panel to wait for.
        sync();
        ASSERT_EQ(panel.blocks.size(), c.shown ? 1 : 0) << c.length;
        if (c.shown) {
            EXPECT_EQ(panel.blocks[0], block.left(174));
        }
    }
    // The installed lambda still holds the panel's pointer, which dangles once the controller is
    // gone, so later tests must not find it.
    DeskHooks::setPanelFactory(nullptr);
}
} // namespace
