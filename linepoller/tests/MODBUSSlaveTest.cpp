// MODBUSSlave with its slave-type script against a register bank behind a fake bus: the
// interpreter set-up, the settings statements, the operations and the messages to scada.
#include "MODBUSSlave.h"

#include "DynamicSettingsManager.h"
#include "MODBUSMasterSlaveType.h"
#include "Message.h"
#include "SlaveScriptCorpus.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

namespace
{

// A register bank in place of the line. Each send call acts on the registers at once and leaves
// its reply in reply_, which readResponse() then hands out, so a transaction needs the send first.
class Bank : public ScriptModbusBus
{
public:
    // Keyed by register number. Reading through operator[] creates missing entries as 0, so a read
    // of a register that was never set succeeds with 0.
    std::map<int, quint16> holding;
    int mode = 3;
    int requests = 0;
    bool sendRequest(int address, int function, int start, int count) override
    {
        ++requests;
        reply_.clear();
        reply_.append(char(address));
        reply_.append(char(function));
        // The byte count is one byte, two per register: reading 4 registers announces 8. No CRC
        // follows the data, since readResponse() gives the verdict itself.
        reply_.append(char(count * 2));
        for (int r = start; r < start + count; ++r) {
            reply_.append(char(holding[r] >> 8));
            reply_.append(char(holding[r] & 0xFF));
        }
        return true;
    }
    bool sendWriteRequest(int address, int reg, quint16 value) override
    {
        ++requests;
        holding[reg] = value;
        // A single write is answered by an echo of address, function 6, register and value, high
        // bytes first.
        reply_ = QByteArray(1, char(address)) + char(6) + char(reg >> 8) + char(reg & 0xFF) +
                 char(value >> 8) + char(value & 0xFF);
        return true;
    }
    bool sendMultiWriteRequest(int address, int start, int count, const unsigned char *values) override
    {
        ++requests;
        // The values arrive high byte first: 0x12 followed by 0x34 is stored as 0x1234.
        for (int i = 0; i < count; ++i)
            holding[start + i] = quint16((values[2 * i] << 8) | values[2 * i + 1]);
        // The count's high byte is fixed at 0, so the reply is right for counts up to 255.
        reply_ = QByteArray(1, char(address)) + char(16) + char(start >> 8) + char(start & 0xFF) + char(0) +
                 char(count);
        return true;
    }
    bool readResponse(unsigned char *buffer, int &length) override
    {
        // The reply is copied, not consumed: a second read without a new request returns the same
        // bytes. Before the first request the length is 0 and the result false.
        length = int(reply_.size());
        memcpy(buffer, reply_.constData(), size_t(length));
        return length > 0;
    }
    int endianMode() const override { return mode; }
    void log(const QByteArray &) override {}
    // The clock stands still, so time measured through this bus comes out as 0.
    qint64 milliseconds() override { return 0; }

    // A float in mode 3 (low word first, each word high byte first) at holding register reg.
    void setFloat(int reg, float value)
    {
        // Relies on a little-endian host, where b[0] is the lowest byte. 1234.5f is 0x449A5000, so
        // reg gets 0x5000 and reg + 1 gets 0x449A.
        unsigned char b[4];
        memcpy(b, &value, 4);
        holding[reg] = quint16((b[1] << 8) | b[0]);
        holding[reg + 1] = quint16((b[3] << 8) | b[2]);
    }

private:
    QByteArray reply_;
};

// Connects the script library to the bank and collects the slaves' messages in sent. Both
// connections are global, so they are made before each test and undone after it.
class SlaveTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setScriptModbusBus(&bank);
        MODBUSSlave::setMessageSender([this](const Message &m) { sent.push_back(m); });
    }
    void TearDown() override
    {
        // Undone while the fixture still exists: the sender refers to sent and the library to
        // bank, and both go with the fixture.
        MODBUSSlave::setMessageSender(nullptr);
        setScriptModbusBus(nullptr);
    }
    // Builds a slave type from a script and a settings definition. The types get owner as parent
    // and go with the fixture, after the slaves local to the test bodies.
    MODBUSMasterSlaveType *type(const QString &script, const QString &settings = QString())
    {
        auto *t = new MODBUSMasterSlaveType(&owner);
        t->setName(QStringLiteral("Test type"));
        t->setScript(script);
        t->setDynamicSettingsDefinition(settings);
        return t;
    }
    // Finds the newest message with this command, or null if there is none. The pointer leads into
    // sent and may become invalid when the next message is appended, so use it before the slave's
    // next operation.
    const Message *last(int command)
    {
        for (auto it = sent.rbegin(); it != sent.rend(); ++it)
            if (it->command() == command)
                return &*it;
        return nullptr;
    }

    QObject owner;
    Bank bank;
    std::vector<Message> sent;
};

// Each gauge takes four registers, two per float: with GAUGE_INDEX 1 the script reads from 40005,
// which is register 4 of the bank. The other functions return fixed or easily chosen results, so
// that the messages can be checked.
const char kTwoFloats[] = "int takeReadings() {\n"
                          "  double v[2];\n"
                          "  if (!modbusReadFloatMultiple(40001 + 4 * GAUGE_INDEX, 2, v)) return 0;\n"
                          "  PRESSURE = v[0];\n"
                          "  TEMPERATURE = v[1];\n"
                          "  return 1;\n"
                          "}\n"
                          "int readLineData() { LINE_VOLTAGE = 24.5; LINE_CURRENT = 3.25; return 0; }\n"
                          "int setLineVoltage(double v) { return v > 20; }\n"
                          "int setAddress(int a) { return a == 9; }\n"
                          "int GLOBAL_ADDRESS = 77;\n";

TEST_F(SlaveTest, ReadsTwoFloatsAndReportsThem)
{
    // Registers 4 to 7 are the ones the script reads for gauge index 1.
    bank.setFloat(4, 1234.5f);
    bank.setFloat(6, 56.25f);
    MODBUSSlave slave(7, type(kTwoFloats), QByteArray());
    ASSERT_TRUE(slave.initialize());
    slave.setActiveGaugeIndex(1);
    ASSERT_TRUE(slave.takeReadings());
    const Message *m = last(220);
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->formatString(), "csff");
    EXPECT_EQ(m->parameterAsInt8(0), 7);
    EXPECT_EQ(m->parameterAsInt16(1), 1);
    EXPECT_FLOAT_EQ(m->parameterAsFloat(2), 1234.5f);
    EXPECT_FLOAT_EQ(m->parameterAsFloat(3), 56.25f);

    ASSERT_TRUE(slave.readLineData()); // a result of 0 still sends the line values
    ASSERT_NE(last(180), nullptr);
    EXPECT_FLOAT_EQ(last(180)->parameterAsFloat(1), 24.5f);
    // True means that the script function ran, not that it agreed: 12 is not above 20, so message
    // 190 carries 0.
    ASSERT_TRUE(slave.setLineVoltage(12.0f));
    EXPECT_EQ(last(190)->parameterAsInt8(1), 0);
    ASSERT_TRUE(slave.setAddress(9));
    // The report still goes out under the old address 7, with result 1; only slaveAddress() shows
    // the new 9.
    EXPECT_EQ(last(170)->parameterAsInt8(0), 7);
    EXPECT_EQ(last(170)->parameterAsInt8(1), 1);
    EXPECT_EQ(slave.slaveAddress(), 9);
    EXPECT_EQ(slave.globalAddress(), 77);
}

TEST_F(SlaveTest, LoopingScriptsAreStoppedAndTheSlaveGoesOn)
{
    // This loop stands outside any function, so it already runs during initialize(), which has to
    // end and fail.
    MODBUSSlave looping(3, type("int n = 0;\nwhile (1) { n++; }\n"), QByteArray());
    EXPECT_FALSE(looping.initialize());

    // Only the first call loops. It is stopped and sends no message 220, yet calls keeps its
    // value, so the second call reports 2.
    MODBUSSlave slave(4,
                      type("int calls = 0;\nint takeReadings() { calls++; if (calls == 1) { while (1) { } } "
                           "PRESSURE = calls; return 1; }\n"),
                      QByteArray());
    ASSERT_TRUE(slave.initialize());
    EXPECT_FALSE(slave.takeReadings());
    EXPECT_EQ(last(220), nullptr);
    ASSERT_TRUE(slave.takeReadings());
    EXPECT_FLOAT_EQ(last(220)->parameterAsFloat(2), 2.0f);
}

// Covers settings with and without script functions, in both directions: script to message 250
// during initialize(), then new values to the script through setDynamicData().
TEST_F(SlaveTest, SettingsStatementsAndTheirMessage)
{
    const QString definition = QStringLiteral("gain|Gain||0|0|||0.1\n"
                                              "count|Count||1|1|getCount|setCount|5\n"
                                              "tag|Tag||2|1|getTag|setTag|x|16\n"
                                              "label|Label||2|0|||plain|8\n");
    const QString script =
        QStringLiteral("int stored = 0;\n"
                       "int getCount(int current) { INT_RESULT = current * 2; return current * 2; }\n"
                       "int setCount(int v) { stored = v; return 1; }\n"
                       "int getTag(char *out) { out[0] = 'o'; out[1] = 'k'; out[2] = 0; return 1; }\n"
                       "char lastTag[32];\n"
                       "int setTag(char *t) { lastTag = t; return 1; }\n"
                       "int takeReadings() { PRESSURE = gain * 10; TEMPERATURE = stored; return 1; }\n");
    // a stored value block whose string setting holds a quote and a backslash
    DynamicSettingsManager packer(definition, QByteArray());
    ASSERT_FALSE(packer.hasError());
    ASSERT_EQ(packer.settings().size(), 4);
    // The value ends up in a script statement, where an unescaped quote or backslash would change
    // its meaning.
    packer.settings()[3].stringValue = QStringLiteral("a\"b\\c");
    MODBUSSlave slave(5, type(script, definition), packer.values());
    ASSERT_TRUE(slave.initialize());
    const Message *m = last(250);
    ASSERT_NE(m, nullptr);
    int length = 0;
    const char *block = m->parameterAsBLOB(1, &length);
    DynamicSettingsManager back(definition, QByteArray(block, length));
    // The default 5 went through getCount(), which doubles it.
    EXPECT_EQ(back.settings()[1].intValue, 10);
    EXPECT_EQ(back.settings()[2].stringValue, QStringLiteral("ok"));
    EXPECT_EQ(back.settings()[3].stringValue, QStringLiteral("a\"b\\c"));
    ASSERT_TRUE(slave.takeReadings());
    // gain still has its default: 0.1 * 10 = 1.
    EXPECT_FLOAT_EQ(last(220)->parameterAsFloat(2), 1.0f);

    // new values reach the script through the set functions and assignments
    packer.settings()[0].doubleValue = 2.5;
    packer.settings()[1].intValue = 42;
    packer.settings()[3].stringValue = QStringLiteral("q\"\\");
    ASSERT_TRUE(slave.setDynamicData(packer.values()));
    ASSERT_TRUE(slave.takeReadings());
    // gain is now 2.5, giving 25; the 42 below arrives through setCount(), which puts it in
    // stored.
    EXPECT_FLOAT_EQ(last(220)->parameterAsFloat(2), 25.0f);
    EXPECT_FLOAT_EQ(last(220)->parameterAsFloat(3), 42.0f);
}

// As a statement this name would assign x and then go on with y, so it must not reach the
// interpreter as a setting.
TEST_F(SlaveTest, ASettingNameThatIsNoIdentifierIsRefused)
{
    const QString definition = QStringLiteral("x=1;y|Bad||1|0|||3\n");
    MODBUSSlave slave(6, type("int takeReadings() { return 1; }\n", definition), QByteArray());
    EXPECT_TRUE(slave.initialize()); // the failed settings statement ends the pass, not the slave
    EXPECT_EQ(last(250), nullptr);
    // The same refusal does fail this call, because passing on the settings is all it has to do.
    EXPECT_FALSE(slave.setDynamicData(DynamicSettingsManager(definition, QByteArray()).values()));
}

TEST_F(SlaveTest, ASyntaxErrorFailsTheScriptStep)
{
    // The parameter list is never closed, so the script cannot be parsed and initialize() fails.
    MODBUSSlave slave(8, type("int takeReadings( { return 1; }\n"), QByteArray());
    EXPECT_FALSE(slave.initialize());
    MODBUSSlave none(9, type("int takeReadings() { return 1; }\n"), QByteArray());
    ASSERT_TRUE(none.initialize());
    // The script defines no GLOBAL_ADDRESS, which gives -1. Asking twice checks that the failed
    // lookup leaves the interpreter usable.
    EXPECT_EQ(none.globalAddress(), -1);
    EXPECT_EQ(none.globalAddress(), -1);
}

} // namespace

// The corpus the desktop's script test runs too: the same verdict for the script and for a
// call of readLineData() (the bank answers the reads).
TEST_F(SlaveTest, CorpusVerdictsMatchTheDesktopsScriptTest)
{
    const QList<SlaveScriptCase> corpus = loadSlaveScriptCorpus(QStringLiteral(SLAVE_SCRIPT_CORPUS));
    // Without a minimum, a corpus that failed to load would pass, as the loop would have nothing
    // to check.
    ASSERT_GE(corpus.size(), 10);
    // Registers 0 and 1 hold 24.0; others read as 0 unless a script writes them. The bank is
    // shared by all cases, so such writes remain for the later ones.
    bank.setFloat(0, 24.0f);
    for (const SlaveScriptCase &c : corpus) {
        MODBUSSlave slave(3, type(c.script, c.settings), QByteArray());
        const bool initialized = slave.initialize();
        EXPECT_EQ(initialized, c.scriptRuns) << c.name.toStdString();
        // A slave that did not initialise has no script to call, so the second verdict is checked
        // only for the others.
        if (initialized) {
            EXPECT_EQ(slave.readLineData(), c.readLineDataRuns) << c.name.toStdString();
        }
    }
}
