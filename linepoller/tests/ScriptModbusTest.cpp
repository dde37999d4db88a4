// The "modbus.h" script functions against a register bank behind a fake bus: request
// frames, byte/word orders in all eight modes, ranges, failures and checked targets.
#include "ScriptModbus.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace
{

// A slave with a holding and an input register bank; answers as a MODBUS RTU slave would
// (without CRC: the bus is past the CRC check).
class BankBus : public ScriptModbusBus
{
public:
    // Both maps are keyed by the zero-based register number sent on the bus. Reading an unset
    // register goes through operator[], which adds it with value 0, so a test sets just the
    // registers it cares about.
    std::map<int, quint16> holding, input;
    // Handed to the script functions through endianMode(). The bank itself ignores it and stores
    // words as they travel, so changing the mode between two reads changes how the same registers
    // are understood.
    int mode = 3;
    int address = 7;
    bool silent = false;
    bool exception = false;
    // Filled before the checks for silence and address, so unanswered requests count too. An
    // unchanged size therefore proves that a call was refused before it reached the bus.
    std::vector<std::string> requests;
    std::vector<QByteArray> lines;

    // Prepares the reply that readResponse() hands out later. A silent or wrongly addressed slave
    // still returns true, because the sending worked; the failure shows up as an empty reply.
    bool sendRequest(int slaveAddress, int function, int start, int count) override
    {
        requests.push_back("read " + std::to_string(function) + " " + std::to_string(start) + " " +
                           std::to_string(count));
        reply_.clear();
        if (silent || slaveAddress != address)
            return true;
        // 125 registers make 250 data bytes, which still fit the one-byte count field. An
        // exception reply is three bytes: address, function with the top bit set (3 becomes 131)
        // and code 2.
        if (exception || count == 0 || count > 125) {
            reply_ = QByteArray(1, char(address)) + char(function | 0x80) + char(2);
            return true;
        }
        reply_.append(char(address));
        reply_.append(char(function));
        reply_.append(char(count * 2));
        for (int r = start; r < start + count; ++r) {
            // Register words go out high byte first whatever the mode: 0x1234 is sent as 0x12,
            // 0x34.
            const quint16 v = (function == 3 ? holding : input)[r];
            reply_.append(char(v >> 8));
            reply_.append(char(v & 0xFF));
        }
        return true;
    }
    bool sendWriteRequest(int slaveAddress, int reg, quint16 value) override
    {
        requests.push_back("write6 " + std::to_string(reg) + " " + std::to_string(value));
        reply_.clear();
        if (silent || slaveAddress != address)
            return true;
        holding[reg] = value;
        reply_ = QByteArray(1, char(address)) + char(6) + char(reg >> 8) + char(reg & 0xFF) +
                 char(value >> 8) + char(value & 0xFF);
        return true;
    }
    // Takes two bytes per register, high byte first, so 0x12, 0x34 stores 0x1234. The reply
    // repeats start and count but not the values.
    bool sendMultiWriteRequest(int slaveAddress, int start, int count, const unsigned char *values) override
    {
        requests.push_back("write16 " + std::to_string(start) + " " + std::to_string(count));
        reply_.clear();
        if (silent || slaveAddress != address)
            return true;
        for (int i = 0; i < count; ++i)
            holding[start + i] = quint16((values[2 * i] << 8) | values[2 * i + 1]);
        reply_ = QByteArray(1, char(address)) + char(16) + char(start >> 8) + char(start & 0xFF) +
                 char(count >> 8) + char(count & 0xFF);
        return true;
    }
    // Copies the whole reply without reading the incoming length, so the buffer needs room for the
    // longest one: 3 header bytes plus 250 data bytes. An empty reply gives length 0 and false,
    // which stands for a timeout.
    bool readResponse(unsigned char *buffer, int &length) override
    {
        length = int(reply_.size());
        memcpy(buffer, reply_.constData(), size_t(reply_.size()));
        return length > 0;
    }
    int endianMode() const override { return mode; }
    void log(const QByteArray &line) override { lines.push_back(line); }
    qint64 milliseconds() override { return 0; }

private:
    QByteArray reply_;
};

// An interpreter tied to one bus. It hands out the addresses of its own members and captures this,
// so it must stay where it was built. The bus pointer is global, so one Script at a time, declared
// after its bus so that it is destroyed first.
struct Script {
    Script(BankBus &bus, int slaveAddress = 7)
    {
        app.slaveAddress = slaveAddress;
        setScriptModbusBus(&bus);
        handle = picoc_initialize(131072, 131072);
        picoc_set_limits(handle, 100000, 5000, 16 << 20);
        picoc_set_app_data(handle, &app);
        picoc_set_output(handle,
                         [this](const char *text, int length) { output.append(text, size_t(length)); });
        picoc_add_include(handle, "modbus.h", MODBUSMasterFunctions);
        // The script's assignments land directly in the host members, which is how the tests read
        // results. They keep their value between runs until a script assigns them again.
        picoc_defineInteger(handle, "INT_RESULT", &intResult, true, 1);
        picoc_defineDouble(handle, "FLOAT_RESULT", &floatResult, true, 1);
        run("#include <modbus.h>\n");
    }
    ~Script()
    {
        picoc_cleanup(handle);
        setScriptModbusBus(nullptr);
    }
    bool run(const std::string &source)
    {
        // Keeps output to the text of this run, so a test can search it for the error of the
        // script just run.
        output.clear();
        picoc_parse(handle, "script", QString::fromLatin1(source.c_str()), true, 100000);
        return picoc_error_flag(handle) == 0;
    }
    ScriptSlaveAddress app;
    PicocHandle *handle;
    int intResult = 0;
    double floatResult = 0;
    std::string output;
};

TEST(ScriptModbus, RegisterNumbersChooseTheFunction)
{
    BankBus bus;
    bus.input[0] = 0x0102;
    bus.holding[0] = 0x0304;
    // Written by the script below through register number 40010, which is index 9 after the 40001
    // base is taken off.
    bus.holding[9] = 0;
    Script s(bus);
    // The braces keep v local to this run, so later scripts in the same interpreter can declare it
    // again.
    ASSERT_TRUE(s.run("{ int v; INT_RESULT = modbusRead(30001, &v); FLOAT_RESULT = v; }"));
    EXPECT_EQ(bus.requests.back(), "read 4 0 1");
    EXPECT_EQ(s.intResult, 1);
    ASSERT_TRUE(s.run("{ int v; INT_RESULT = modbusRead(40001, &v); }"));
    EXPECT_EQ(bus.requests.back(), "read 3 0 1");
    ASSERT_TRUE(s.run("INT_RESULT = modbusWrite(40010, 5);"));
    // Compares the prefix alone, because the value that follows is already in the byte order of
    // the mode and need not read as 5.
    EXPECT_EQ(bus.requests.back().substr(0, 8), "write6 9");
    EXPECT_EQ(s.intResult, 1);
    // out of range or not a holding register: 0, no traffic
    const size_t before = bus.requests.size();
    // 40000 lies just below the first holding register, 30005 is an input register and cannot be
    // written, and 63 floats need 126 registers, one more than a request may ask for.
    for (const char *call : {"modbusRead(40000, &v)", "modbusRead(50000, &v)", "modbusWrite(30005, 1)",
                             "modbusReadFloatMultiple(40001, 63, buf)"}) {
        // INT_RESULT is first set to 7 so that the 0 must come from the call. buf has room for 64
        // doubles, so the refusal is about the register count and not the target.
        ASSERT_TRUE(
            s.run(std::string("{ int v; double buf[64]; INT_RESULT = 7; INT_RESULT = ") + call + "; }"))
            << s.output;
        EXPECT_EQ(s.intResult, 0) << call;
    }
    EXPECT_EQ(bus.requests.size(), before);
    bool logged = false;
    for (const QByteArray &line : bus.lines)
        logged = logged || line == "modbusReadHelper() out of range register number (40000)";
    EXPECT_TRUE(logged);
}

TEST(ScriptModbus, SixteenBitOrderByMode)
{
    BankBus bus;
    bus.holding[0] = 0x1234;
    Script s(bus);
    bus.mode = 3;
    ASSERT_TRUE(s.run("{ int v; modbusRead(40001, &v); INT_RESULT = v; }"));
    // The wire carries 0x12, 0x34. Mode 3 takes the first byte as the low one, mode 4 as the high
    // one.
    EXPECT_EQ(s.intResult, 0x3412);
    bus.mode = 4;
    ASSERT_TRUE(s.run("{ int v; modbusRead(40001, &v); INT_RESULT = v; }"));
    EXPECT_EQ(s.intResult, 0x1234);
}

TEST(ScriptModbus, FloatOfOneByMode)
{
    BankBus bus;
    Script s(bus);
    bus.mode = 3;
    // 1.0f is 0x3F800000. Mode 3 expects the high word in the second register and mode 0 in the
    // first. Inside a register the float bytes stay high first in mode 3, although the same mode
    // swaps a single 16-bit register.
    bus.holding[0] = 0x0000;
    bus.holding[1] = 0x3F80;
    ASSERT_TRUE(s.run("{ double f; INT_RESULT = modbusReadFloat(40001, &f); FLOAT_RESULT = f; }"));
    EXPECT_EQ(s.floatResult, 1.0);
    bus.mode = 0;
    bus.holding[0] = 0x3F80;
    bus.holding[1] = 0x0000;
    ASSERT_TRUE(s.run("{ double f; INT_RESULT = modbusReadFloat(40001, &f); FLOAT_RESULT = f; }"));
    EXPECT_EQ(s.floatResult, 1.0);
}

TEST(ScriptModbus, WritesReadBackInEveryMode)
{
    // A round trip shows that reading and writing agree in a mode, not which layout is used; the
    // tests with fixed register contents pin that. 2.75 is exact as a float, so == is fair, and
    // 0xBEEF shows that a set top bit does not turn the value negative.
    for (int mode = 0; mode < 8; ++mode) {
        BankBus bus;
        bus.mode = mode;
        Script s(bus);
        ASSERT_TRUE(
            s.run("int a; double f; int w; int ok = modbusWriteInt32(40011, -123456789) &&"
                  " modbusReadInt32(40011, &a) && modbusWriteFloat(40021, 2.75) &&"
                  " modbusReadFloat(40021, &f) && modbusWrite(40031, 0xBEEF) && modbusRead(40031, &w);"
                  " INT_RESULT = ok && a == -123456789 && f == 2.75 && w == 0xBEEF;"))
            << s.output;
        EXPECT_EQ(s.intResult, 1) << "mode " << mode;
    }
}

TEST(ScriptModbus, ManyFloatsInOneRequest)
{
    BankBus bus;
    bus.mode = 5;
    Script s(bus);
    // floats 1.5 and -2 laid out in mode 5 (least significant register first, low byte first)
    float values[2] = {1.5f, -2.0f};
    for (int i = 0; i < 2; ++i) {
        unsigned char b[4];
        // On a little-endian host b[0] is the least significant byte. 1.5f is 0x3FC00000, so its
        // registers become 0x0000 and 0xC03F.
        memcpy(b, &values[i], 4);
        bus.holding[2 * i] = quint16((b[0] << 8) | b[1]);
        bus.holding[2 * i + 1] = quint16((b[2] << 8) | b[3]);
    }
    ASSERT_TRUE(s.run(
        "double d[2]; INT_RESULT = modbusReadFloatMultiple(40001, 2, d); FLOAT_RESULT = d[0] * 10 + d[1];"));
    EXPECT_EQ(bus.requests.back(), "read 3 0 4");
    EXPECT_EQ(s.intResult, 1);
    // 1.5 * 10 - 2 = 13. The weight shows the order too: swapped elements would give -18.5.
    EXPECT_EQ(s.floatResult, 13.0);
    // a target too small for the count is an interpreter error, not a host overwrite
    EXPECT_FALSE(s.run("double one[1]; modbusReadFloatMultiple(40001, 2, one);"));
    EXPECT_NE(s.output.find("outside an object of 8 bytes"), std::string::npos) << s.output;
}

TEST(ScriptModbus, FailuresGiveZeroAndLeaveTheTarget)
{
    BankBus bus;
    Script s(bus);
    bus.exception = true;
    ASSERT_TRUE(s.run("{ int v = 99; INT_RESULT = modbusRead(40001, &v); FLOAT_RESULT = v; }"));
    EXPECT_EQ(s.intResult, 0);
    EXPECT_EQ(s.floatResult, 99);
    // The expected byte count is 2 for one register. The reply's own "bc 2" is its third byte,
    // which in an exception reply is the exception code.
    EXPECT_NE(bus.lines.back().indexOf(
                  "bad response (modbus address 7, fc 3 bc 2 message address 7, message fc 131 bc 2)"),
              -1)
        << bus.lines.back().constData();
    bus.exception = false;
    bus.silent = true;
    // With no answer at all, f must keep its 4: the target is written after a good reply, not
    // before.
    ASSERT_TRUE(s.run("{ double f = 4; INT_RESULT = modbusReadFloat(40001, &f); FLOAT_RESULT = f; }"));
    EXPECT_EQ(s.intResult, 0);
    EXPECT_EQ(s.floatResult, 4);
    EXPECT_EQ(bus.lines.back(), QByteArray("modbusReadFloat() helper returned 0!"));
    ASSERT_TRUE(s.run("INT_RESULT = modbusWriteFloat(40001, 1.0);"));
    EXPECT_EQ(s.intResult, 0);
    EXPECT_NE(bus.lines.back().indexOf("ERROR"), -1);
}

TEST(ScriptModbus, ABadPointerIsAnInterpreterError)
{
    BankBus bus;
    Script s(bus);
    EXPECT_FALSE(s.run("int *p = 0; modbusRead(40001, p + 1000);"));
    // The same interpreter must work again after an error, so one failed script does not spoil the
    // next.
    EXPECT_TRUE(s.run("INT_RESULT = 3;"));
    EXPECT_EQ(s.intResult, 3);
}

} // namespace
