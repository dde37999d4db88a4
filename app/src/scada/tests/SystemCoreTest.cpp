// System's core: token dispatch, mnemonic record layouts, the main-loop turn on a manual
// clock, slot offsets and the gauge lists.
#include "IOKeeperProtocol.h"
#include "LinkConstants.h"
#include "ScadaTestSupport.h"

#include "cards/CardClasses.h"
#include "gauges/Gauge.h"
#include "gauges/GaugeManager.h"
#include "link/ConnectionManager.h"
#include "modbus/MODBUSMasterSlave.h"

#include "Message.h"
#include "MnemonicManager.h"

#include <QFile>
#include <QtEndian>

#include <gtest/gtest.h>

namespace
{

// Takes ints rather than chars so that a value above 0x7F, such as 0xFE, can stand in a braced
// list without a narrowing error. Each value is then cut to one byte by char(value), so entries
// are expected in 0..255.
QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray result;
    for (int value : values)
        result.append(char(value));
    return result;
}

// Copies by the message's own length, not up to the first NUL, because a frame holds binary fields
// with zero bytes in them. The copy does not depend on the message, so it can be dispatched after
// the message is gone.
QByteArray frameOf(const Message &message)
{
    return QByteArray(message.buffer(), message.length());
}

// A card that counts its turns.
class CountingCard : public ExpansionCard
{
public:
    CountingCard(int slot, QObject *parent) : ExpansionCard(slot, parent) {}
    quint32 type() const override { return 0x12345678; }
    QString typeName() const override { return QStringLiteral("COUNTING"); }
    QString typeText() const override { return QStringLiteral("counting"); }
    // Does nothing but count, so a test can tell from the number alone how often System gave this
    // card its turn.
    void runSlice() override { ++turns; }
    int turns = 0;
};

// Adds a card to the list, and to the table when enabled.
template <typename Card> Card *addCard(System &system, Card *card, bool enabled = true)
{
    // The enabled state is set before System sees the card. An enabled card goes into both the
    // list and the slot table; a disabled one goes into the list only, so look-ups by slot do not
    // find it. The pointer comes back with its own type, so a test can go on to call members of
    // the derived card.
    card->setEnabled(enabled);
    system.appendCard(card);
    if (enabled)
        system.enterCardInTable(card);
    return card;
}

// The slot is taken from the card, so the gauge and its card cannot disagree about it. The index
// is set before the gauge is handed over; it is separate from the address, and the gauge list text
// is ordered by it.
Gauge *addGauge(ExpansionCard *card, int address, const QString &name, int index)
{
    auto *gauge = new Gauge(card->slot(), address, name);
    gauge->setGaugeIndex(index);
    card->gaugeManager()->addGauge(gauge);
    return gauge;
}

} // namespace

// ---- Mnemonic records --------------------------------------------------------------

TEST(SystemCorePublish, MnemonicRecordsHaveTheirExactByteLayouts)
{
    // The name goes in without a terminator, followed by four value bytes, low byte first. 1013.25
    // as a 32-bit float is 0x447D5000, which gives 00 50 7D 44 after the three letters, 7 bytes in
    // total.
    EXPECT_EQ(System::mnemonicFloatRecord(QStringLiteral("G1P"), 1013.25f),
              bytes({0x47, 0x31, 0x50, 0x00, 0x50, 0x7D, 0x44}));
    // A negative value is written in two's complement: -2 is 0xFFFFFFFE, so its low byte FE comes
    // first.
    EXPECT_EQ(System::mnemonicIntRecord(QStringLiteral("G1P"), -2),
              bytes({0x47, 0x31, 0x50, 0xFE, 0xFF, 0xFF, 0xFF}));
    // Width 1: an empty text, a single NUL after the width.
    EXPECT_EQ(System::mnemonicTextRecord(QStringLiteral("T"), QStringLiteral("xyz"), 1),
              bytes({'T', 0, 1, 0, 0, 0, 0}));
    // Width 10 and a 16-letter text: 9 letters and a NUL.
    EXPECT_EQ(System::mnemonicTextRecord(QStringLiteral("T"), QStringLiteral("ABCDEFGHIJKLMNOP"), 10),
              QByteArray("T\0\x0a\0\0\0ABCDEFGHI\0", 16));
    // A short text takes its length + 1 bytes.
    EXPECT_EQ(System::mnemonicTextRecord(QStringLiteral("T"), QStringLiteral("ab"), 10),
              QByteArray("T\0\x0a\0\0\0ab\0", 9));
}

// Pins both sides of two limits. A name may have up to 64 characters and a text width must lie in
// 1..256; outside these the record comes back empty, and an empty record is what the publishing
// side takes as nothing to send.
TEST(SystemCorePublish, NamesOver64CharactersAndBadWidthsAreNotPublished)
{
    const QString name64(64, QLatin1Char('N'));
    const QString name65(65, QLatin1Char('N'));
    // 64 name bytes and 4 value bytes make 68.
    EXPECT_EQ(System::mnemonicFloatRecord(name64, 1.0f).size(), 68);
    EXPECT_EQ(System::mnemonicIntRecord(name64, 1).size(), 68);
    EXPECT_FALSE(System::mnemonicTextRecord(name64, QStringLiteral("x"), 4).isEmpty());
    EXPECT_TRUE(System::mnemonicFloatRecord(name65, 1.0f).isEmpty());
    EXPECT_TRUE(System::mnemonicIntRecord(name65, 1).isEmpty());
    EXPECT_TRUE(System::mnemonicTextRecord(name65, QStringLiteral("x"), 4).isEmpty());
    EXPECT_TRUE(System::mnemonicTextRecord(QStringLiteral("T"), QStringLiteral("x"), 0).isEmpty());
    // 256 is the last width accepted; 257 below is the first one refused.
    EXPECT_FALSE(System::mnemonicTextRecord(QStringLiteral("T"), QStringLiteral("x"), 256).isEmpty());
    EXPECT_TRUE(System::mnemonicTextRecord(QStringLiteral("T"), QStringLiteral("x"), 257).isEmpty());
}

// The type of the value picks the token: the float, int and text overloads of setMnemonicValue
// each publish on their own one. Four values are set but three records are expected, since the
// name of the last has 65 characters.
TEST(SystemCorePublish, MnemonicTableChangesArePublishedOnTheirThreeTokens)
{
    SystemFixture fixture;
    MnemonicManager *mnemonics = fixture.system->mnemonicManager();
    mnemonics->setMnemonicValue(QStringLiteral("G1P"), 1013.25f);
    mnemonics->setMnemonicValue(QStringLiteral("Sflags"), -2);
    mnemonics->setMnemonicValue(QStringLiteral("Ssn"), QStringLiteral("300"), 10);
    mnemonics->setMnemonicValue(QString(65, QLatin1Char('X')), 1);
    // Stops the test here if the count is wrong, because the lines below index into the list.
    ASSERT_EQ(fixture.published.size(), 3);
    EXPECT_EQ(fixture.published[0].token, QStringLiteral("MnemonicChanged.float"));
    EXPECT_EQ(fixture.published[0].payload, bytes({0x47, 0x31, 0x50, 0x00, 0x50, 0x7D, 0x44}));
    EXPECT_EQ(fixture.published[1].token, QStringLiteral("MnemonicChanged.int"));
    EXPECT_EQ(fixture.published[2].token, QStringLiteral("MnemonicChanged.Text"));
    // 3 name letters, a NUL, the width 10 in four bytes, then "300" and its NUL make 12 bytes. The
    // literal is split in two because "\0" directly followed by the digits 300 would be read as
    // one longer octal escape.
    EXPECT_EQ(fixture.published[2].payload, QByteArray("Ssn\0\x0a\0\0\0"
                                                       "300\0",
                                                       12));
}

// ---- Dispatch table ----------------------------------------------------------------

struct DispatchCase {
    // Also becomes the last part of the test's name, so it must be unique in the table and hold
    // only letters, digits and underscores.
    const char *name;
    const char *token;
    QByteArray payload;
    const char *replyToken;  // expected reply token, or null for none
    QByteArray replyPayload; // expected reply, compared when replyToken is set
    const char *debugLine;   // a debug line expected, or null
    bool unhandledLine;      // whether the "Got PubSubMessage token" line is expected
};

// GoogleTest finds this by argument type and uses it to print a parameter. Without it a failing
// row would be shown as a dump of the struct's raw bytes.
void PrintTo(const DispatchCase &c, std::ostream *os)
{
    *os << c.name;
}

class SystemCoreDispatch : public ::testing::TestWithParam<DispatchCase>
{
};

// Runs one row on a fresh System: dispatch the token, then check in turn the unhandled line, the
// reply and the debug line. A row therefore states what must not happen as well as what must.
TEST_P(SystemCoreDispatch, TokenAndPayloadGiveTheirEffect)
{
    const DispatchCase &c = GetParam();
    SystemFixture fixture;
    fixture.dispatch(QString::fromLatin1(c.token), c.payload);
    // The logged length covers the whole record, an 8-byte header and the payload. For the row
    // with payload "abc" that is 8 + 3 = 11.
    const QString unhandled = QStringLiteral("System|Got PubSubMessage token \"%1\" length %2")
                                  .arg(QLatin1String(c.token))
                                  .arg(8 + c.payload.size());
    // An exact count: the line must appear once when nothing takes the token, and not at all when
    // a handler does, even if that handler drops the payload silently.
    EXPECT_EQ(DebugLineCollector::count(unhandled), c.unhandledLine ? 1 : 0)
        << DebugLineCollector::lines().join('\n').toStdString();
    if (c.replyToken) {
        const QList<PublishedRecord> replies = fixture.publishedOn(QString::fromLatin1(c.replyToken));
        ASSERT_EQ(replies.size(), 1);
        // Compared as hex text, so a mismatch in a binary reply can be read in the failure output.
        EXPECT_EQ(replies[0].payload.toHex().toStdString(), c.replyPayload.toHex().toStdString());
    } else {
        // A row without a reply token demands that nothing was published on any token.
        EXPECT_TRUE(fixture.published.isEmpty());
    }
    // Matched by its beginning, so a row needs to give only the fixed first part of a line.
    if (c.debugLine) {
        EXPECT_TRUE(DebugLineCollector::containsStart(QString::fromLatin1(c.debugLine)))
            << DebugLineCollector::lines().join('\n').toStdString();
    }
}

// The calibration reply expected for a slot without a gauge driver card: one slot byte, then the
// bytes of a default-constructed flash record.
QByteArray clearedCalibration(int slot)
{
    GaugeDriverCard::GaugeFlashData flash;
    return QByteArray(1, char(slot)) +
           QByteArray(reinterpret_cast<const char *>(flash.bytes), sizeof flash.bytes);
}

// Builds the acknowledgement through Message, so the expected bytes follow the same framing as the
// real ones. The count is of samples, not bytes: the rows that use it expect 0 for a 4-byte
// payload and 2 for a 12-byte one.
QByteArray lineDataAck(int slot, int count)
{
    Message ack;
    ack.construct(IOProcessProtocol::LineDataAck, "ci", qint8(slot), qint32(count));
    return QByteArray(ack.buffer(), ack.length());
}

// Adds one to strlen so that the terminator is part of the payload, as the text tokens here expect
// it.
QByteArray nulTerminated(const char *text)
{
    return QByteArray(text, int(std::strlen(text)) + 1);
}

// The rows run without cards, so replies show what an empty rack gives: card types are 80 zero
// bytes, the map 384. Slot numbers are limited, not refused, and the limits differ: calibration
// turns 25 into 19, while line data turns 99 into 20. A payload of the wrong size is either left
// unhandled, as with the two-byte calibration request, or dropped silently, as with the short
// client message. The lambda at the end turns each row's name into the test's name.
INSTANTIATE_TEST_SUITE_P(
    Table, SystemCoreDispatch,
    ::testing::Values(
        DispatchCase{"MessageHasNoRow", "Message", QByteArray("abc"), nullptr, {}, nullptr, true},
        DispatchCase{"UnknownFirstCharacter", "Zebra", QByteArray(), nullptr, {}, nullptr, true},
        DispatchCase{"CardTypesOfAnEmptyRack", "System.cardTypes.request", QByteArray(),
                     "System.cardTypes.response", QByteArray(80, '\0'), nullptr, false},
        DispatchCase{"LineCalibrationSlotLimitedTo19", "System.lineCalibration.request", bytes({25}),
                     "System.lineCalibration.response", clearedCalibration(19), nullptr, false},
        DispatchCase{"LineCalibrationOfTwoBytesIsUnhandled",
                     "System.lineCalibration.request",
                     bytes({1, 2}),
                     nullptr,
                     {},
                     nullptr,
                     true},
        DispatchCase{"TarvixMapWithoutHubIsZeros", "System.tarvix.request", QByteArray(), "System.tarvix.map",
                     QByteArray(384, '\0'), nullptr, false},
        DispatchCase{
            "OwnTarvixMapIsSilent", "System.tarvix.map", QByteArray(384, '\0'), nullptr, {}, nullptr, false},
        DispatchCase{"GaugeListWithoutGaugesIsOneNul", "System.gaugeList.request", QByteArray(),
                     "System.gaugeList.response", QByteArray(1, '\0'), nullptr, false},
        DispatchCase{"OwnMnemonicRecordsAreSilent",
                     "MnemonicChanged.float",
                     bytes({'A', 0, 0, 0, 0}),
                     nullptr,
                     {},
                     nullptr,
                     false},
        DispatchCase{"EmptyRebootIsSilent", "System.rebootSystem", QByteArray(), nullptr, {}, nullptr, false},
        DispatchCase{"WrongRebootKeyIsRefused",
                     "System.rebootSystem",
                     nulTerminated("please"),
                     nullptr,
                     {},
                     "System|rebootSystem: bad key!",
                     false},
        // Line data is acknowledged to iokeeper (101 "ci" slot, samples) whether or not a
        // gauge line takes it.
        DispatchCase{"ShortLineDataIsAcknowledged", "LineData.slot3", QByteArray(4, '\1'), "iokeeper.to",
                     lineDataAck(3, 0), nullptr, false},
        DispatchCase{"LineDataGoesToItsSlot", "LineData.slot3", QByteArray(12, '\1'), "iokeeper.to",
                     lineDataAck(3, 2), "DriverInterface|no card for slot 3", false},
        DispatchCase{"LineDataSlotIsLimitedTo20", "LineData.slot99", QByteArray(12, '\1'), "iokeeper.to",
                     lineDataAck(20, 2), "DriverInterface|no card for slot 20", false},
        DispatchCase{"LineDataSlotThatIsNoNumberIs0", "LineData.slotx", QByteArray(12, '\1'), "iokeeper.to",
                     lineDataAck(0, 2), "DriverInterface|no card for slot 0", false},
        DispatchCase{"ShortClientMessageIsDropped",
                     "ConnectionManager.clientMessage",
                     bytes({1, 2, 3}),
                     nullptr,
                     {},
                     nullptr,
                     false},
        DispatchCase{"MalformedMessageIsLoggedAndDropped",
                     "MODBUS.write",
                     QByteArray("junk"),
                     nullptr,
                     {},
                     "System|dropped record on \"MODBUS.write\"",
                     false},
        DispatchCase{"OtherNotificationNameIsUnhandled",
                     "Notification.other",
                     QByteArray(),
                     nullptr,
                     {},
                     nullptr,
                     true},
        DispatchCase{"OtherPropertyNameIsUnhandled",
                     "System.property.list",
                     QByteArray(),
                     nullptr,
                     {},
                     nullptr,
                     true}),
    [](const ::testing::TestParamInfo<DispatchCase> &info) { return std::string(info.param.name); });

TEST(SystemCoreDispatchRecords, UnknownTokenIdentifierGivesTheUnknownLine)
{
    SystemFixture fixture;
    // A raw record, both header fields low byte first: total length 11 (8 header bytes and 3 of
    // payload), then the token identifier 0x3039, which is 12345. The alignment is needed because
    // the bytes are read through a PubSubMessage pointer.
    alignas(8) char bytes[8 + 3] = {11, 0, 0, 0, 0x39, 0x30, 0, 0, 'a', 'b', 'c'};
    fixture.system->processPubSubMessage(reinterpret_cast<const PubSubMessage *>(bytes));
    EXPECT_EQ(
        DebugLineCollector::count(QStringLiteral("System|Got PubSubMessage UNKNOWN token 12345 length 11")),
        1);
}

// handlePubSubMessage only queues; the effects come when processPubSubMessages drains the queue.
// The same buffer is queued twice and must give two entries and two log lines, so equal records
// are not merged.
TEST(SystemCoreDispatchRecords, QueuedCopiesAreDispatchedInOrderByTheDrain)
{
    SystemFixture fixture;
    // A header alone: length 8, so no payload, and token 7.
    alignas(8) char bytes[8] = {8, 0, 0, 0, 7, 0, 0, 0};
    fixture.system->handlePubSubMessage(reinterpret_cast<const PubSubMessage *>(bytes));
    fixture.system->handlePubSubMessage(reinterpret_cast<const PubSubMessage *>(bytes));
    EXPECT_EQ(fixture.system->queuedRecordCount(), 2);
    fixture.system->processPubSubMessages();
    EXPECT_EQ(fixture.system->queuedRecordCount(), 0);
    EXPECT_EQ(DebugLineCollector::count(QStringLiteral("System|Got PubSubMessage UNKNOWN token 7 length 8")),
              2);
}

// Unlike the reboot token, which ignores an empty payload and refuses a wrong key, a restart needs
// no payload at all.
TEST(SystemCoreDispatchRecords, RestartTokenEndsTheLoopEvenWithAnEmptyPayload)
{
    SystemFixture fixture;
    fixture.dispatch(QStringLiteral("System.restartApplication"), QByteArray());
    EXPECT_TRUE(g_quit);
}

TEST(SystemCoreDispatchRecords, RightRebootKeyWritesTheMarkerAndEndsTheLoop)
{
    SystemFixture fixture;
    // The folder for the marker is made first; machinePath turns the unit's path into the one used
    // for the test.
    QDir().mkpath(UnitPaths::machinePath(QStringLiteral("/root/data/updates")));
    fixture.dispatch(QStringLiteral("System.rebootSystem"), nulTerminated(LinkConstants::RebootConfirmation));
    EXPECT_TRUE(g_quit);
    QFile marker(UnitPaths::machinePath(QStringLiteral("/root/data/updates/needs_reboot")));
    ASSERT_TRUE(marker.open(QIODevice::ReadOnly));
    // The content is compared whole, so a line break after "yes" would fail.
    EXPECT_EQ(marker.readAll(), QByteArray("yes"));
}

// Both replies are built from the slot table, so a card that is only in the list counts as absent.
// One enabled and one disabled card show the difference.
TEST(SystemCoreDispatchRecords, CardTypesAndCalibrationComeFromTheCardTable)
{
    SystemFixture fixture;
    auto *card =
        addCard(*fixture.system, new GaugeDriverCard(2, CardType::GaugeDriver, fixture.system.get()));
    addCard(*fixture.system, new TarvixCard(5, fixture.system.get()), false); // disabled: not in the table
    fixture.dispatch(QStringLiteral("System.cardTypes.request"), QByteArray());
    fixture.dispatch(QStringLiteral("System.lineCalibration.request"), bytes({2}));
    // value(0) gives a default record when no reply came, so a missing reply shows up as a failed
    // size check instead of an index out of range.
    const QByteArray types =
        fixture.publishedOn(QStringLiteral("System.cardTypes.response")).value(0).payload;
    ASSERT_EQ(types.size(), 80);
    // Each slot takes four bytes, low byte first, at slot * 4: slot 2 is at offset 8, and the
    // disabled card's slot 5 at offset 20 must read 0.
    EXPECT_EQ(qFromLittleEndian<quint32>(types.constData() + 8), CardType::GaugeDriver);
    EXPECT_EQ(qFromLittleEndian<quint32>(types.constData() + 20), 0u);
    const QByteArray calibration =
        fixture.publishedOn(QStringLiteral("System.lineCalibration.response")).value(0).payload;
    // One slot byte and 177 bytes of flash data; mid(1) below skips the slot byte before comparing
    // with the card's own data.
    ASSERT_EQ(calibration.size(), 178);
    EXPECT_EQ(calibration.mid(1), QByteArray(reinterpret_cast<const char *>(card->flashConfig().bytes), 177));
}

TEST(SystemCoreDispatchRecords, OnlyTheFirstHubCardAnswersTheMap)
{
    SystemFixture fixture;
    auto *first = addCard(*fixture.system, new TarvixCard(9, fixture.system.get()));
    auto *second = addCard(*fixture.system, new TarvixCard(10, fixture.system.get()));
    // The two maps have different fill bytes, so the reply alone tells which card answered. The
    // card in the lower slot was also added first.
    first->setMap(QByteArray(384, '\x11'));
    second->setMap(QByteArray(384, '\x22'));
    fixture.dispatch(QStringLiteral("System.tarvix.request"), QByteArray());
    EXPECT_EQ(fixture.publishedOn(QStringLiteral("System.tarvix.map")).value(0).payload,
              QByteArray(384, '\x11'));
}

TEST(SystemCoreDispatchRecords, GaugeListTextFollowsGaugeIndexOrder)
{
    SystemFixture fixture;
    auto *card =
        addCard(*fixture.system, new GaugeDriverCard(2, CardType::GaugeDriver, fixture.system.get()));
    // Added in the reverse of their index order: address 3 has index 1 and comes first, address 1
    // has index 0 and comes second. A list in order of adding would therefore fail.
    Gauge *g3 = addGauge(card, 3, QStringLiteral("G3"), 1);
    Gauge *g1 = addGauge(card, 1, QStringLiteral("G1"), 0);
    g1->setLastReadings(1013.25, Gauge::NoValue);
    // The same error counted twice must show as code 4 and count 2, the "4/2" at the end of the
    // first entry.
    g1->countError(4);
    g1->countError(4);
    Q_UNUSED(g3);
    auto *disabled =
        addCard(*fixture.system, new GaugeDriverCard(3, CardType::GaugeDriver, fixture.system.get()), false);
    addGauge(disabled, 5, QStringLiteral("G5"), 0);
    fixture.dispatch(QStringLiteral("System.gaugeList.request"), QByteArray());
    // Entries are joined by "|" and start with slot, address and name. A value that is not there
    // is written NULL, and the error pair is left out for a gauge without errors. G5 is missing
    // because its card is disabled.
    EXPECT_EQ(fixture.publishedOn(QStringLiteral("System.gaugeList.response")).value(0).payload,
              nulTerminated("2/1/G1/1013.2500000000/NULL/NULL/4/2|2/3/G3/NULL/NULL/NULL"));
}

// Four requests go in and two records must come out. The good set is announced and the get is
// answered; the set with the wrong format and the set with a path in its name must leave no record
// on the value token.
TEST(SystemCoreDispatchRecords, PropertiesAreStoredAnsweredAndAnnounced)
{
    SystemFixture fixture;
    Message set;
    ASSERT_TRUE(set.construct(0, "SB", "units", QByteArray("psi")));
    fixture.dispatch(QStringLiteral("System.property.set"), frameOf(set));
    fixture.dispatch(QStringLiteral("System.property.get"), nulTerminated("units"));
    Message wrongFormat;
    ASSERT_TRUE(wrongFormat.construct(0, "SS", "units", "bar"));
    fixture.dispatch(QStringLiteral("System.property.set"), frameOf(wrongFormat));
    Message unsafe;
    ASSERT_TRUE(unsafe.construct(0, "SB", "../escape", QByteArray("x")));
    fixture.dispatch(QStringLiteral("System.property.set"), frameOf(unsafe));

    const QList<PublishedRecord> values = fixture.publishedOn(QStringLiteral("System.property.value"));
    ASSERT_EQ(values.size(), 2);
    Message announced;
    ASSERT_TRUE(announced.construct(values[0].payload));
    // Announcement and answer share one token and are told apart by the command: 4400 after a set,
    // 0 for the reply to a get.
    EXPECT_EQ(announced.command(), 4400);
    Message answer;
    ASSERT_TRUE(answer.construct(values[1].payload));
    EXPECT_EQ(answer.command(), 0);
    EXPECT_STREQ(answer.formatString(), "SB");
    EXPECT_STREQ(answer.parameterAsString(0), "units");
    EXPECT_EQ(answer.parameterAsByteArray(1), QByteArray("psi"));
    // The refused name must not have become a file in the config folder either.
    EXPECT_FALSE(QFile::exists(UnitPaths::machinePath(QStringLiteral("/root/config/escape.prop"))));
}

TEST(SystemCoreDispatchRecords, NotificationIdsFromOtherProcessesAreNegated)
{
    SystemFixture fixture;
    Message add;
    // The first two numbers are the sender's process id and its own notification id, 4242 and 7.
    // System stores the id as -7.
    ASSERT_TRUE(add.construct(0, "iiiSSiiii", 4242, 7, 1000, "title", "long", 0, 10, 5, -1));
    fixture.dispatch(QStringLiteral("Notification.add"), frameOf(add));
    ASSERT_EQ(fixture.system->notifications().size(), 1);
    EXPECT_EQ(fixture.system->notifications()[0].id(), -7);
    EXPECT_EQ(fixture.system->notifications()[0].pid(), 4242);
    Message remove;
    // The sender deletes with the id it knows, 7, together with its process id. The delete must
    // apply the same negation as the add, or the notification would stay in the list.
    ASSERT_TRUE(remove.construct(0, "ii", 4242, 7));
    fixture.dispatch(QStringLiteral("Notification.delete"), frameOf(remove));
    EXPECT_TRUE(fixture.system->notifications().isEmpty());
}

// ---- The turn ----------------------------------------------------------------------

TEST(SystemCoreTurn, FirstTurnRecordsNoIntervalAndLaterTurnsDo)
{
    SystemFixture fixture;
    // There is no earlier turn to measure from, so the first turn must leave the interval at 0
    // rather than count from tick 0.
    fixture.system->runSlice();
    EXPECT_EQ(fixture.system->largestInterval(), 0u);
    fixture.clock.advance(120);
    fixture.system->runSlice();
    EXPECT_EQ(fixture.system->largestInterval(), 120u);
    // A shorter gap of 40 ms must not lower the recorded maximum of 120.
    fixture.clock.advance(40);
    fixture.system->runSlice();
    EXPECT_EQ(fixture.system->largestInterval(), 120u);
    EXPECT_EQ(fixture.system->largestIntervalEver(), 120u);
}

TEST(SystemCoreTurn, TenSecondDutiesRunOnceTheTickPassesTenSeconds)
{
    SystemFixture fixture(1000);
    const QString report = QStringLiteral("System|Max System::RunSlice() delta: ");
    // Counts the report lines gathered so far, so the numbers expected below are running totals,
    // not reports per turn.
    auto reports = [&] {
        int count = 0;
        for (const QString &line : DebugLineCollector::lines())
            count += line.startsWith(report) ? 1 : 0;
        return count;
    };
    fixture.system->runSlice(); // tick 1000: not more than 10,000 since 0
    EXPECT_EQ(reports(), 0);
    fixture.clock.advance(9000); // 10,000: not more than
    fixture.system->runSlice();
    EXPECT_EQ(reports(), 0);
    // Tick 10,001 is the first that is more than 10,000 after 0; the comparison is strict.
    fixture.clock.advance(1);
    fixture.system->runSlice();
    EXPECT_EQ(reports(), 1);
    EXPECT_EQ(fixture.system->largestInterval(), 0u); // reset by the report
    EXPECT_FALSE(fixture.publishedOn(QStringLiteral("MnemonicChanged.Text")).isEmpty()); // status mnemonics
}

TEST(SystemCoreTurn, DutiesCompareTicksAcrossTheWrap)
{
    // Starts 256 ms before the 32-bit tick count wraps to 0.
    SystemFixture fixture(qint64(0x100000000LL) - 256);
    int reports = 0;
    auto countReports = [&] {
        reports = 0;
        for (const QString &line : DebugLineCollector::lines())
            reports += line.startsWith(QStringLiteral("System|Max System::RunSlice() delta")) ? 1 : 0;
    };
    fixture.system->runSlice(); // last 10-second duty = 2^32 - 256
    countReports();
    ASSERT_EQ(reports, 1);
    // The tick goes from 2^32 - 256 to 10,240. As an unsigned 32-bit difference that is 10,496,
    // more than 10,000, so the duty runs; comparing the plain values would make the new tick look
    // earlier than the last one.
    fixture.clock.advance(10496); // slice tick 10,240 after the wrap
    fixture.system->runSlice();
    countReports();
    EXPECT_EQ(reports, 2);
    EXPECT_EQ(System::getCurrentSliceSystemTicks(), 10240u);
    // Tick 15,240 is only 5,000 after the last run, so the total stays at 2.
    fixture.clock.advance(5000);
    fixture.system->runSlice();
    countReports();
    EXPECT_EQ(reports, 2);
}

TEST(SystemCoreTurn, SixtySecondDutySendsTheComponentText)
{
    SystemFixture fixture(1000);
    addCard(*fixture.system, new GaugeDriverCard(1, CardType::GaugeDriver, fixture.system.get()));
    // Disabled, so the component text must name slot 1 and nothing for slot 2.
    addCard(*fixture.system, new GaugeDriverCard(2, CardType::GaugeDriver, fixture.system.get()), false);
    fixture.system->runSlice();
    EXPECT_TRUE(fixture.publishedOn(QStringLiteral("ConnectionManager.components")).isEmpty());
    // Brings the tick to 61,001, more than 60,000 after 0; the first turn at tick 1000 was too
    // early.
    fixture.clock.advance(60001);
    fixture.system->runSlice();
    const QList<PublishedRecord> sent = fixture.publishedOn(QStringLiteral("ConnectionManager.components"));
    ASSERT_EQ(sent.size(), 1);
    Message message;
    ASSERT_TRUE(message.construct(sent[0].payload));
    EXPECT_EQ(message.command(), 110);
    EXPECT_STREQ(message.parameterAsString(0), "|GIC1_0:SLT1:v0|AP 0:0");
}

// With this card type the whole text is one fixed name: neither the slot part nor the "AP" part of
// the ordinary text appears.
TEST(SystemCoreTurn, IntegratedBoardComponentTextHasNoAccessPanelPart)
{
    SystemFixture fixture;
    addCard(*fixture.system, new GaugeDriverCard(1, CardType::GaugeDriverVKD, fixture.system.get()));
    EXPECT_EQ(fixture.system->componentText(), QStringLiteral("|BREVANT LITE"));
}

TEST(SystemCoreTurn, QuitRequestSetsTheFlagAndTheTurnStillDoesItsDuties)
{
    // Starting at tick 20,000 makes the ten-second duty due in the very first turn, the same turn
    // that takes the quit request. The report line then proves that the turn went on after setting
    // the flag.
    SystemFixture fixture(20000);
    fixture.system->connectionManager()->requestQuitOnNextSlice();
    fixture.system->runSlice();
    EXPECT_TRUE(g_quit);
    EXPECT_TRUE(DebugLineCollector::containsStart(QStringLiteral("System|Max System::RunSlice() delta")));
}

// Both cards are in the list, so the enabled state alone must decide who gets a turn.
TEST(SystemCoreTurn, DisabledCardsGetNoTurn)
{
    SystemFixture fixture;
    auto *enabled = addCard(*fixture.system, new CountingCard(1, fixture.system.get()));
    auto *disabled = addCard(*fixture.system, new CountingCard(2, fixture.system.get()), false);
    fixture.system->runSlice();
    fixture.system->runSlice();
    EXPECT_EQ(enabled->turns, 2);
    EXPECT_EQ(disabled->turns, 0);
}

TEST(SystemCoreTurn, FrozenSecondHoldsWithinATurn)
{
    SystemFixture fixture;
    // Drops the held second; the next currentTime() reads the clock and holds the result until the
    // next clear. Code within one turn thus sees one time, however far the clock moves meanwhile.
    fixture.system->clearCurrentTime();
    const qint32 first = fixture.system->currentTime();
    fixture.clock.advance(1500);
    EXPECT_EQ(fixture.system->currentTime(), first);
    fixture.system->clearCurrentTime();
    // Whole seconds only: 1500 ms later reads as one second more, not two.
    EXPECT_EQ(fixture.system->currentTime(), first + 1);
}

TEST(SystemCoreTurn, FirstTurnGivesNewGaugeCardsTheirDefaultLineSettings)
{
    SystemFixture fixture;
    auto *low = addCard(*fixture.system, new GaugeDriverCard(1, CardType::GaugeDriver, fixture.system.get()));
    auto *high =
        addCard(*fixture.system, new GaugeDriverCard(2, CardType::GaugeDriver, fixture.system.get()));
    // Set before the first turn, so the defaults must not overwrite it: this card keeps 24.0,
    // while the untouched card in slot 1 gets 20.0 and a current limit of 0.05.
    high->setVoltage(24.0f, false);
    fixture.system->setNewJob(true);
    fixture.system->runSlice();
    EXPECT_EQ(DebugLineCollector::count(QStringLiteral("System|Card 0x00000B01 in slot 1 is OLD")), 1);
    EXPECT_EQ(DebugLineCollector::count(QStringLiteral("System|_firstSlice newJob=YES")), 1);
    EXPECT_EQ(DebugLineCollector::count(QStringLiteral("System|Creating new gauge for the new job.")), 2);
    EXPECT_FLOAT_EQ(low->voltage(), 20.0f);
    EXPECT_FLOAT_EQ(low->currentLimit(), 0.05f);
    EXPECT_FLOAT_EQ(high->voltage(), 24.0f);
    // The first turn also clears the card's new mark and System's own first-slice state, so the
    // defaults are a matter of that turn alone.
    EXPECT_FALSE(low->isNewCard());
    EXPECT_FALSE(fixture.system->isFirstSlice());
}

TEST(SystemCoreTurn, CardInSlotOutsideTheTableIsNull)
{
    SystemFixture fixture;
    // Slot 20 is the last one the table holds, although the card types reply covers only slots 0
    // to 19. The numbers on either side of the table, -1 and 21, give null.
    addCard(*fixture.system, new CountingCard(20, fixture.system.get()));
    EXPECT_EQ(fixture.system->cardInSlot(-1), nullptr);
    EXPECT_EQ(fixture.system->cardInSlot(21), nullptr);
    EXPECT_NE(fixture.system->cardInSlot(20), nullptr);
}

// ---- Slot offsets and gauge list ---------------------------------------------------

class SystemCoreSlots : public ::testing::Test
{
protected:
    // Builds the rack that the offset tests count through: a gauge driver in slot 1 with three
    // gauges, slot 2 left empty, a MODBUS master in slot 3 with two slaves, and an analog input
    // card in slot 4 without gauges.
    void SetUp() override
    {
        System &system = *fixture.system;
        auto *driver = addCard(system, new GaugeDriverCard(1, CardType::GaugeDriver, &system));
        // Gives the addresses 3, 7 and 11 for the indexes 0, 1 and 2, so address and index cannot
        // be confused.
        for (int i = 0; i < 3; ++i)
            addGauge(driver, 3 + 4 * i, QStringLiteral("G%1").arg(i), i);
        auto *master = addCard(system, new MODBUSMaster(3, &system));
        // Slaves and gauges are added separately under the same addresses: the line offsets look
        // up the slave, the gauge counts use the gauges.
        master->addSlave(new MODBUSMasterSlave(master, 5, nullptr, master));
        master->addSlave(new MODBUSMasterSlave(master, 9, nullptr, master));
        addGauge(master, 5, QStringLiteral("M5"), 0);
        addGauge(master, 9, QStringLiteral("M9"), 1);
        addCard(system, new Analog420InputCard(4, &system));
    }
    SystemFixture fixture;
};

TEST_F(SystemCoreSlots, OffsetsAndCountsFollowTheCardTable)
{
    System &system = *fixture.system;
    // Pairs of slot and offset, the offset being the number of gauges in lower slots. Slot 4 has 3
    // + 2 = 5 before it. Slots out of range are accepted: -1 gives 0, and 40 gives the full count.
    const int gaugeOffsets[][2] = {{0, 0}, {1, 0}, {2, 3}, {3, 3}, {4, 5}, {-1, 0}, {40, 5}};
    for (const auto &row : gaugeOffsets)
        EXPECT_EQ(system.getGaugeIndexOffsetForSlot(row[0]), row[1]) << "slot " << row[0];
    EXPECT_EQ(system.getGaugeCount(), 5);
    const int lineOffsets[][3] = {{1, -1, 0}, {3, 5, 1}, {3, 9, 2}, {3, 7, 3}, {3, -1, 3}, {2, -1, 0}};
    for (const auto &row : lineOffsets)
        EXPECT_EQ(system.getGaugeLineOffsetForSlot(row[0], row[1]), row[2])
            << "slot " << row[0] << " address " << row[1];
    EXPECT_EQ(system.getGaugeLineCount(), 4);
    // Slot 4 lies before slot 5 and brings four analog lines.
    EXPECT_EQ(system.getAnalog420LineOffsetForSlot(5), 4);
    EXPECT_EQ(system.getAnalog420LineCount(), 4);
}

TEST_F(SystemCoreSlots, GaugeListNamesEveryGaugeBySlotAndAddress)
{
    // Separated by line breaks with none at the end. Address 11 comes after 7, so the addresses
    // are not sorted as text.
    EXPECT_EQ(fixture.system->buildGaugeList(),
              QStringLiteral("slt1_adr3\nslt1_adr7\nslt1_adr11\nslt3_adr5\nslt3_adr9"));
}

TEST(SystemCoreSlotsEmpty, EmptyUnitHasAnEmptyGaugeListAndRemoteIdsStartAt1)
{
    SystemFixture fixture;
    EXPECT_EQ(fixture.system->buildGaugeList(), QString());
    // The member and the free function draw from one counter: the member takes 1, so the free
    // function must continue with 2.
    EXPECT_EQ(fixture.system->getNextRemoteID(), 1);
    EXPECT_EQ(getNextRemoteID(), 2);
}

TEST(SystemCoreSlotsEmpty, LineModeCyclesGaugeDriverSlotsOnlyWhenOn)
{
    SystemFixture fixture;
    System &system = *fixture.system;
    // Both gauge driver types take part in the cycle. It starts at -1, no slot, steps to the next
    // occupied slot, 2 and then 5, skipping the gap, and wraps to 2 after the last.
    addCard(system, new GaugeDriverCard(2, CardType::GaugeDriver, &system));
    addCard(system, new GaugeDriverCard(5, CardType::GaugeDriverVKD, &system));
    system.lineModeGoToNextSlot();
    EXPECT_EQ(system.lineModeCurrentSlot(), -1); // option off: nothing changes, a timeout neither
    system.setLineModeOneAtATime(true);
    system.lineModeGoToNextSlot();
    EXPECT_EQ(system.lineModeCurrentSlot(), 2);
    system.lineModeGoToNextSlot();
    EXPECT_EQ(system.lineModeCurrentSlot(), 5);
    system.lineModeGoToNextSlot();
    EXPECT_EQ(system.lineModeCurrentSlot(), 2);
}
