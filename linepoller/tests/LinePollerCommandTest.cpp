// linepoller's command set in process: slaves made by a scripted factory, the replies
// sent from here for missing capabilities and failed operations, the map kept across
// failed additions, and the acceptance rule of read answers.
#include "LinePoller.h"
#include "ReadAnswerCheck.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QList>

#include <memory>
#include <string>
#include <vector>

namespace
{

// What the fake slaves did, in order.
std::vector<std::string> g_events;

// A slave type for the fake factory is text: "caps=<a><l><v>;init=<0|1>;ops=<0|1>;name=<n>"
// with capability digits for set address, line data, line voltage.
struct FakeType {
    // The defaults describe a slave without capabilities whose initialisation and operations
    // succeed, so a test's text needs to name only what differs.
    bool canSetAddress = false, canReadLineData = false, canSetLineVoltage = false;
    bool initializes = true, operationsSucceed = true;
    QString name;
    // Fails, leaving the type untouched, unless the text begins with "caps=". Fields missing from
    // the text keep the value the type already had, which matters when updateSlaveType() parses
    // into a type in use.
    static bool parse(const QByteArray &bytes, FakeType *type)
    {
        if (!bytes.startsWith("caps="))
            return false;
        for (const QByteArray &field : bytes.split(';')) {
            const QByteArray value = field.mid(field.indexOf('=') + 1);
            // A "caps=" field without exactly three digits matches no branch and is ignored. For
            // example, "caps=101" allows setting the address and the line voltage, but not reading
            // line data.
            if (field.startsWith("caps=") && value.size() == 3) {
                type->canSetAddress = value[0] == '1';
                type->canReadLineData = value[1] == '1';
                type->canSetLineVoltage = value[2] == '1';
            } else if (field.startsWith("init=")) {
                // Only "1" counts as true; other text turns the flag off.
                type->initializes = value == "1";
            } else if (field.startsWith("ops=")) {
                type->operationsSucceed = value == "1";
            } else if (field.startsWith("name=")) {
                type->name = QString::fromLatin1(value);
            }
        }
        return true;
    }
};

// Writes each operation to g_events and answers as its FakeType says, so a test can check both
// what was called and what the poller made of the result.
class FakeSlave : public MODBUSSlaveInterface
{
public:
    FakeSlave(int address, FakeType type) : m_address(address), m_type(std::move(type)) {}
    // Recorded so that tests can see when a slave goes in relation to the initialisation of its
    // successor.
    ~FakeSlave() override { note("destroyed"); }
    bool initialize() override
    {
        note("initialize");
        return m_type.initializes;
    }
    QString typeName() const override { return m_type.name; }
    bool canSetAddress() const override { return m_type.canSetAddress; }
    bool canReadLineData() const override { return m_type.canReadLineData; }
    bool canSetLineVoltage() const override { return m_type.canSetLineVoltage; }
    bool updateSlaveType(const QByteArray &serialized) override
    {
        // Noted before parsing, so the event carries the old name: turning s into t at address 7
        // is logged as "s@7 update".
        note("update");
        return FakeType::parse(serialized, &m_type);
    }
    void setActiveGaugeIndex(int index) override { note("gauge " + std::to_string(index)); }
    bool takeReadings() override { return operation("takeReadings"); }
    bool readLineData() override { return operation("readLineData"); }
    bool setLineVoltage(float volts) override
    {
        // The cast cuts the fraction and keeps the event text simple: 24.0f becomes
        // "setLineVoltage 24".
        return operation("setLineVoltage " + std::to_string(int(volts)));
    }
    bool setAddress(int newAddress) override { return operation("setAddress " + std::to_string(newAddress)); }
    bool setDynamicData(const QByteArray &values) override
    {
        return operation("dynamic " + values.toStdString());
    }

private:
    // Events read "name@address what", for example "s@7 readLineData", with the address as the
    // factory received it.
    void note(const std::string &what) const
    {
        g_events.push_back(m_type.name.toStdString() + "@" + std::to_string(m_address) + " " + what);
    }
    // Notes the call before giving the result, so a failing operation still shows that it was
    // tried.
    bool operation(const std::string &what)
    {
        note(what);
        return m_type.operationsSucceed;
    }
    int m_address;
    FakeType m_type;
};

class FakeFactory : public MODBUSSlaveFactory
{
public:
    std::unique_ptr<MODBUSSlaveInterface> createSlave(int address, const QByteArray &serializedType,
                                                      const QByteArray &, LinePollerServices &,
                                                      bool *typeLoaded) override
    {
        FakeType type;
        *typeLoaded = FakeType::parse(serializedType, &type);
        // Follows the factory contract: null goes with *typeLoaded false, and no slave exists that
        // could log an event.
        if (!*typeLoaded)
            return nullptr;
        return std::make_unique<FakeSlave>(address, type);
    }
};

// Collects the replies linepoller makes itself instead of passing them on, so tests can compare
// them.
class CapturingPoller : public LinePoller
{
public:
    void reply(const Message &message) override { replies.push_back(message); }
    std::vector<Message> replies;
};

// Gives each test a fresh poller with the fake factory. Commands go in through command(), and the
// results are read from replies() and g_events.
class LinePollerCommands : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // g_events outlives the fixtures: slaves left in the previous test's poller log their
        // "destroyed" when that poller goes, after the test body has ended.
        g_events.clear();
        poller.setSlaveFactory(std::make_unique<FakeFactory>());
    }
    // Builds the message and has it processed before returning, so its effects can be checked on
    // the next line. A failed ASSERT_TRUE leaves only this helper, not the calling test.
    template <typename... Args> void command(int number, const char *format, Args... values)
    {
        Message message;
        ASSERT_TRUE(message.construct(number, format, values...));
        poller.processMessage(message);
    }
    void add(int address, const char *type)
    {
        const QByteArray bytes(type);
        // Command 140 adds a slave; the type text goes in the first blob and the second, the
        // dynamic data, has length 0. The blob points into bytes, which lives until the message
        // has been processed.
        command(140, "cBB", address, Message::Blob{bytes.constData(), int(bytes.size())},
                Message::Blob{"", 0});
    }
    // The replies so far as "command format p0 p1 ..." (integers), then cleared.
    std::vector<std::string> replies()
    {
        std::vector<std::string> out;
        for (const Message &m : poller.replies) {
            // The loop below pairs format letter i with parameter i, and floats are cut to
            // integers. A reply of format "cc" with 7 and -1 reads "170 cc 7 -1".
            std::string text = std::to_string(m.command()) + " " + m.formatString();
            for (int i = 0; i < m.parameterCount(); ++i)
                text += " " + std::to_string(m.formatString()[i] == 'f' ? int(m.parameterAsFloat(i))
                                                                        : m.parameterAsInt32(i));
            out.push_back(text);
        }
        // Clearing makes the next call return only what was sent after this one.
        poller.replies.clear();
        return out;
    }

    CapturingPoller poller;
};

using Strings = std::vector<std::string>;

// A slave is replaced only by one that is ready: a failed addition must not cost the line its
// working slave.
TEST_F(LinePollerCommands, AddKeepsTheOldSlaveUntilTheNewOneHasInitialised)
{
    add(5, "caps=000;name=a");
    ASSERT_NE(poller.slave(5), nullptr);
    add(5, "caps=000;init=0;name=b"); // fails: a stays
    EXPECT_EQ(poller.slave(5)->typeName(), QStringLiteral("a"));
    add(5, "caps=000;name=c"); // replaces a once c is ready
    EXPECT_EQ(poller.slave(5)->typeName(), QStringLiteral("c"));
    // The order is the point. b is initialised and destroyed while a stays untouched, and a is
    // destroyed only after c has been initialised.
    EXPECT_EQ(g_events, (Strings{"a@5 initialize", "b@5 initialize", "b@5 destroyed", "c@5 initialize",
                                 "a@5 destroyed"}));
    // The fake type refuses this text for lack of "caps=", so address 6 gets no slave and the
    // count stays at the one slave of address 5.
    add(6, "not a type");
    EXPECT_EQ(poller.slave(6), nullptr);
    EXPECT_EQ(poller.slaveCount(), 1);
    EXPECT_TRUE(replies().empty());
}

// The address travels as a signed byte: 200 becomes 200 - 256 = -56, and both spellings must find
// the same slave.
TEST_F(LinePollerCommands, AddressesAbove127AreKeptAsSignedKeys)
{
    add(200, "caps=111;name=hi");
    ASSERT_NE(poller.slave(200), nullptr);
    EXPECT_EQ(poller.slave(-56), poller.slave(200));
    command(180, "c", 200);
    // The factory was given the signed form too, hence "@-56" in the event.
    EXPECT_EQ(g_events.back(), "hi@-56 readLineData");
    // Command 145 removes the slave, again found through the unsigned spelling.
    command(145, "c", 200);
    EXPECT_EQ(poller.slaveCount(), 0);
}

// One row of the table: a slave type, a command for it, and everything that must come out of it.
struct CapabilityCase {
    const char *type;
    int command;
    Strings replies; // from linepoller itself
    Strings events;  // of the slave after its initialisation
};

class LinePollerCapabilities : public LinePollerCommands, public ::testing::WithParamInterface<CapabilityCase>
{
};

TEST_P(LinePollerCapabilities, RepliesFromHereOnlyForMissingCapabilityOrFailure)
{
    const CapabilityCase &c = GetParam();
    add(7, c.type);
    // Drops the "initialize" event of add(), leaving only what the command itself causes.
    g_events.clear();
    // The commands differ in format and argument types, so each one needs its own call; the table
    // holds only the number.
    switch (c.command) {
    case 170:
        command(170, "cc", 7, 9);
        break;
    case 180:
        command(180, "c", 7);
        break;
    case 190:
        command(190, "cf", 7, 24.0f);
        break;
    case 220:
        // 0x0301 carries gauge index 3 in its high byte; the failure reply repeats the whole word,
        // 769.
        command(220, "cs", 7, 0x0301);
        break;
    }
    EXPECT_EQ(replies(), c.replies);
    EXPECT_EQ(g_events, c.events);
}

// Commands 170, 180 and 190 have three rows each: without the capability the reply is -1 and the
// slave is not called, a failed operation gives 0, and a success gives no reply from here. Command
// 220 has no capability to lack, so it has two rows, and its failure reply echoes the request.
INSTANTIATE_TEST_SUITE_P(
    Table, LinePollerCapabilities,
    ::testing::Values(
        CapabilityCase{"caps=000;name=s", 170, {"170 cc 7 -1"}, {}},
        CapabilityCase{"caps=100;name=s;ops=0", 170, {"170 cc 7 0"}, {"s@7 setAddress 9"}},
        CapabilityCase{"caps=100;name=s", 170, {}, {"s@7 setAddress 9"}},
        CapabilityCase{"caps=000;name=s", 180, {"180 cc 7 -1"}, {}},
        CapabilityCase{"caps=010;name=s;ops=0", 180, {"180 cc 7 0"}, {"s@7 readLineData"}},
        CapabilityCase{"caps=010;name=s", 180, {}, {"s@7 readLineData"}},
        CapabilityCase{"caps=000;name=s", 190, {"190 cc 7 -1"}, {}},
        CapabilityCase{"caps=001;name=s;ops=0", 190, {"190 cc 7 0"}, {"s@7 setLineVoltage 24"}},
        CapabilityCase{"caps=001;name=s", 190, {}, {"s@7 setLineVoltage 24"}},
        CapabilityCase{"caps=000;name=s;ops=0", 220, {"220 cs 7 769"}, {"s@7 gauge 3", "s@7 takeReadings"}},
        CapabilityCase{"caps=000;name=s", 220, {}, {"s@7 gauge 3", "s@7 takeReadings"}}));

TEST_F(LinePollerCommands, GaugeIndexIsTheHighByteWithItsSign)
{
    add(7, "caps=000;name=s");
    g_events.clear();
    // -32767 is 0x8001 as a 16-bit word; its high byte 0x80, taken with its sign, is -128.
    command(220, "cs", 7, qint16(-32767));
    EXPECT_EQ(g_events.front(), "s@7 gauge -128");
}

TEST_F(LinePollerCommands, DynamicDataAndTypeUpdates)
{
    add(7, "caps=000;name=s");
    // The reply repeats the last value, 99, followed by the result: 1 for the slave at address 7.
    // The next command goes to address 8, where no slave exists, and is still answered, with 0.
    command(240, "cBci", 7, Message::Blob{"xy", 2}, 1, 99);
    command(240, "cBci", 8, Message::Blob{"xy", 2}, 1, 98);
    EXPECT_EQ(replies(), (Strings{"240 cic 7 99 1", "240 cic 8 98 0"}));
    const QByteArray update("caps=111;name=t");
    command(230, "cB", 7, Message::Blob{update.constData(), int(update.size())});
    EXPECT_EQ(poller.slave(7)->typeName(), QStringLiteral("t"));
    // The slave exists, but the update needs a blob, so a message in another format must leave it
    // alone.
    command(230, "cc", 7, 1); // wrong format: nothing happens
    command(230, "cB", 9, Message::Blob{update.constData(), int(update.size())}); // no slave
    EXPECT_EQ(std::count(g_events.begin(), g_events.end(), std::string("s@7 update")), 1);
    EXPECT_TRUE(replies().empty());
}

// The inner block ends the poller's life, so the last event has to come from its destructor.
TEST_F(LinePollerCommands, SlavesAreDestroyedWithTheProcess)
{
    {
        CapturingPoller other;
        other.setSlaveFactory(std::make_unique<FakeFactory>());
        const QByteArray bytes("caps=000;name=z");
        Message message;
        ASSERT_TRUE(message.construct(140, "cBB", 3, Message::Blob{bytes.constData(), int(bytes.size())},
                                      Message::Blob{"", 0}));
        other.processMessage(message);
        ASSERT_EQ(other.slaveCount(), 1);
    }
    EXPECT_EQ(g_events.back(), "z@3 destroyed");
}

// received stands for the outcome of reading the reply, CRC check included; the answer bytes alone
// do not decide it.
struct AnswerCase {
    const char *name;
    const char *answer; // hex
    bool received;
    ReadAnswer expected;
};

class ReadAnswers : public ::testing::TestWithParam<AnswerCase>
{
};

TEST_P(ReadAnswers, OnlyTheRequestsOwnAnswerCounts)
{
    const AnswerCase &c = GetParam();
    const QByteArray bytes = QByteArray::fromHex(c.answer);
    // The request is fixed: slave 9, function 3, two registers. A full answer thus has 3 header
    // bytes, 4 data bytes and 2 CRC bytes, 9 in all.
    EXPECT_EQ(checkReadAnswer(9, 3, 2, reinterpret_cast<const unsigned char *>(bytes.constData()),
                              int(bytes.size()), c.received),
              c.expected)
        << c.name;
}

// The CRC bytes are plain zeros, because the verdict on them comes in through received. An
// exception answer has the top bit of the function set: 0x83 belongs to function 3 and is accepted
// as such, while 0x84 belongs to function 4 and counts as no answer. The short rows announce 2
// data bytes instead of 4, or announce 4 in a frame of 7 bytes.
INSTANTIATE_TEST_SUITE_P(
    Table, ReadAnswers,
    ::testing::Values(AnswerCase{"data", "090304000100020000", true, ReadAnswer::Data},
                      AnswerCase{"bad CRC", "090304000100020000", false, ReadAnswer::NoAnswer},
                      AnswerCase{"exception", "0983020000", true, ReadAnswer::Exception},
                      AnswerCase{"other slave", "0a0304000100020000", true, ReadAnswer::NoAnswer},
                      AnswerCase{"other function", "090404000100020000", true, ReadAnswer::NoAnswer},
                      AnswerCase{"other exception", "0984020000", true, ReadAnswer::NoAnswer},
                      AnswerCase{"byte count short", "0903020001000000", true, ReadAnswer::NoAnswer},
                      AnswerCase{"frame short", "09030400010000", true, ReadAnswer::NoAnswer},
                      AnswerCase{"tiny", "0983", true, ReadAnswer::NoAnswer}));

TEST(ReadAnswersCount, CountZeroTakesAnyGoodAnswerOfFiveBytes)
{
    const unsigned char answer[5] = {9, 3, 0, 0, 0};
    EXPECT_EQ(checkReadAnswer(9, 3, 0, answer, 5, true), ReadAnswer::Data);
    // 9 + 256 = 265 has the low byte 9, so it matches the answer's address byte.
    EXPECT_EQ(checkReadAnswer(9 + 256, 3, 0, answer, 5, true),
              ReadAnswer::Data); // the address byte on the wire
}

} // namespace
