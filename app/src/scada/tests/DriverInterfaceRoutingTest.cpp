// The driver interface without card devices: line data routing with its sequence check
// and acknowledgements, the latest-sequence hand-off, and refusals on closed devices.
#include "ScadaTestSupport.h"

#include "cards/CardClasses.h"
#include "cards/DriverInterface.h"

#include "Message.h"

#include <gtest/gtest.h>

#include <QtEndian>

namespace
{

// Builds a payload of little-endian 32-bit words: the sequence number of the first sample, then
// count sample words running 0x08000800, 0x08000801 and so on. lineData(250, 100) is therefore 101
// words, or 404 bytes, and a count of 0 leaves the sequence word alone.
QByteArray lineData(quint32 firstSequence, int count)
{
    QByteArray payload(4 * (count + 1), '\0');
    qToLittleEndian<quint32>(firstSequence, payload.data());
    for (int i = 0; i < count; ++i)
        qToLittleEndian<quint32>(quint32(0x08000800 + i), payload.data() + 4 * (i + 1));
    return payload;
}

// googletest builds a new fixture object for each test, so cards added in one test are not there
// in the next and each test sets up its own slots.
class DriverInterfaceRouting : public ::testing::Test
{
protected:
    // The extra arguments go between the slot and the system pointer, so addCard<DisplayCard>(5,
    // type) calls DisplayCard(5, type, system). The card is both appended to the system and
    // entered in its table.
    template <typename Card, typename... Args> Card *addCard(int slot, Args... args)
    {
        Card *card = new Card(slot, args..., f.system.get());
        f.system->appendCard(card);
        f.system->enterCardInTable(card);
        return card;
    }

    // Decodes afresh, at each call, what has been published on the ioProcess token. The list grows
    // over a test, so callers compare its size with an earlier one or count from the start.
    // Payloads that do not construct a Message are left out.
    QList<Message> acknowledgements() const
    {
        QList<Message> out;
        for (const PublishedRecord &record : f.publishedOn(DriverInterface::ioProcessToken())) {
            Message message;
            if (message.construct(record.payload))
                out.append(message);
        }
        return out;
    }

    SystemFixture f;
};

TEST_F(DriverInterfaceRouting, LineDataIsAcknowledgedAndTheSequenceResynchronises)
{
    addCard<GaugeDriverCard>(2, quint32(CardType::GaugeDriver));
    // The expected sequence starts at 0 and moves on by the samples received: 0 + 250 matches the
    // start of the second block, and 250 + 100 gives 350.
    f.dispatch(QStringLiteral("LineData.slot2"), lineData(0, 250));
    f.dispatch(QStringLiteral("LineData.slot2"), lineData(250, 100));
    EXPECT_EQ(f.system->driverInterface()->nextSequence(2), 350);
    EXPECT_EQ(DebugLineCollector::count(
                  QStringLiteral("DriverInterface|ADJUSTING START SEQUENCE FOR SLOT 2 (was 350, now 1000)")),
              0);
    // A gap is accepted after one log line; the expectation runs on from the new number.
    f.dispatch(QStringLiteral("LineData.slot2"), lineData(1000, 10));
    EXPECT_EQ(DebugLineCollector::count(
                  QStringLiteral("DriverInterface|ADJUSTING START SEQUENCE FOR SLOT 2 (was 350, now 1000)")),
              1);
    // The new number replaces the old expectation, hence 1000 + 10 and not 350 + 10.
    EXPECT_EQ(f.system->driverInterface()->nextSequence(2), 1010);

    const QList<Message> acks = acknowledgements();
    ASSERT_EQ(acks.size(), 3);
    // Each acknowledgement carries the sample count of its own block, not a running total, and the
    // block after the gap is acknowledged like the others.
    const int counts[] = {250, 100, 10};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(acks[i].command(), 101);
        EXPECT_STREQ(acks[i].formatString(), "ci");
        EXPECT_EQ(acks[i].parameterAsInt8(0), 2);
        EXPECT_EQ(acks[i].parameterAsInt32(1), counts[i]);
    }
}

TEST_F(DriverInterfaceRouting, TransitionDataIsAcknowledgedWith105)
{
    addCard<GaugeDriverCard>(3, quint32(CardType::GaugeDriverVKD));
    f.dispatch(QStringLiteral("LineDataTR.slot3"), lineData(7, 4)); // whole payload is words
    const QList<Message> acks = acknowledgements();
    ASSERT_EQ(acks.size(), 1);
    EXPECT_EQ(acks[0].command(), 105);
    // lineData(7, 4) makes five words, and with no sequence word set apart here the leading 7
    // counts as a sample too.
    EXPECT_EQ(acks[0].parameterAsInt32(1), 5);
    EXPECT_EQ(DebugLineCollector::count(
                  QStringLiteral("DriverInterface|processing TR line data for slot 3 (5 samples)")),
              1);
}

// Line data that no gauge line takes is dropped, and still acknowledged with what it held,
// so iokeeper's window for the slot never fills with samples nobody will free.
TEST_F(DriverInterfaceRouting, LineDataNobodyTakesIsDroppedAndStillAcknowledged)
{
    // Slot 5 gets a card of the wrong kind, slot 2 a gauge driver, and slot 4 stays empty.
    addCard<DisplayCard>(5, quint32(CardType::Display));
    addCard<GaugeDriverCard>(2, quint32(CardType::GaugeDriver));
    // The same lineData(0, 10) counts as 10 under LineData, which sets the sequence word apart,
    // and as 11 under LineDataTR. A payload too short for the sequence word must give 0, not a
    // negative count.
    struct Case {
        const char *token;
        QByteArray payload;
        int command; // the acknowledgement
        int slot;
        int count;
        const char *debugLine; // nullptr: none expected
    } cases[] = {
        {"LineData.slot5", lineData(0, 10), 101, 5, 10, "card in slot 5 is not a gauge driver or gauge sim"},
        {"LineData.slot4", lineData(0, 10), 101, 4, 10, "no card for slot 4"},
        {"LineDataTR.slot5", lineData(0, 10), 105, 5, 11, "card in slot 5 is not a gauge driver"},
        {"LineData.slot99", lineData(0, 7), 101, 20, 7, "no card for slot 20"}, // slot past the table
        {"LineData.slot2", lineData(0, 0), 101, 2, 0, nullptr},                 // the sequence alone
        {"LineData.slot2", QByteArray(3, '\x01'), 101, 2, 0, nullptr},          // cut inside it
        {"LineData.slot2", QByteArray(), 101, 2, 0, nullptr},
    };
    for (const Case &c : cases) {
        // Names the failing row. The testing:: prefix is needed because plain Message is the
        // program's own class.
        SCOPED_TRACE(testing::Message() << c.token << " " << c.payload.size() << " bytes");
        const int before = int(acknowledgements().size());
        f.dispatch(QLatin1String(c.token), c.payload);
        const QList<Message> acks = acknowledgements();
        ASSERT_EQ(acks.size(), before + 1);
        EXPECT_EQ(acks.last().command(), c.command);
        EXPECT_STREQ(acks.last().formatString(), "ci");
        EXPECT_EQ(acks.last().parameterAsInt8(0), c.slot);
        EXPECT_EQ(acks.last().parameterAsInt32(1), c.count);
        // The texts differ from row to row, so a count of 1 holds without clearing the collector
        // inside the loop.
        if (c.debugLine) {
            EXPECT_EQ(
                DebugLineCollector::count(QStringLiteral("DriverInterface|") + QLatin1String(c.debugLine)),
                1);
        }
    }
    EXPECT_EQ(f.system->driverInterface()->nextSequence(2), 0) << "nothing reached the gauge line";
}

TEST_F(DriverInterfaceRouting, ClosedDevicesRefuseRegisterWork)
{
    DriverInterface *driver = f.system->driverInterface();
    quint32 word = 0;
    // No device is opened in this test. The refusal value depends on the call: -1 from
    // readRegister and writeRegister, 0 from readRegisterSimple and writeIO, false from
    // toggleWatchdog.
    EXPECT_EQ(driver->readRegister(1, 0x7FFF, 1, &word), -1);
    EXPECT_EQ(driver->writeRegister(1, 0x100, 1, &word), -1);
    EXPECT_EQ(driver->readRegisterSimple(1, 0x7FFF), 0u);
    EXPECT_EQ(driver->writeIO(1, &word, 4), 0);
    EXPECT_FALSE(driver->toggleWatchdog());
    EXPECT_EQ(driver->cardType(0), 0u);
    // Slot numbers outside the table, below or above, give the same 0 as slot 0.
    EXPECT_EQ(driver->cardType(-1), 0u);
    EXPECT_EQ(driver->cardType(21), 0u);
}

} // namespace
