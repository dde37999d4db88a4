// The "modbus.h" functions of slave-type scripts on the process's RTU transactions.
#include "ScriptModbus.h"

#include "DebugText.h"
#include "EndianSwap.h"
#include "PubSubInterface.h"
#include "RtuMaster.h"
#include "SlaveScriptEnvironment.h"

#include <cstring>

namespace
{

// Implements the register functions that scripts call, translating between script values and RTU
// transactions on the current bus. A read goes through readHelper(), which checks the reply and
// returns its data bytes; the caller reorders them for the line's endian mode and stores the value
// in script memory. A write takes the reverse path: the value is reordered first, then
// writeHelper() sends it and compares the echo. Scripts see 1 for success and 0 for failure. The
// bus pointer is shared by the scripts of the process and may be null, in which case no traffic is
// made.
ScriptModbusBus *g_bus = nullptr;

// Largest RTU frame: a reply buffer holds at least this many bytes.
constexpr int RtuMaxFrame = 256;

// Largest float count of one read: the reply's byte count is one byte and a slave reads at
// most 125 registers per request.
constexpr int MaxFloatsPerRead = 62;

// Declared separately because GCC does not accept the format attribute on a function definition.
void logLine(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Text beyond 511 characters is cut off by vsnprintf(); without a bus the line is dropped.
void logLine(const char *format, ...)
{
    if (!g_bus)
        return;
    char line[512];
    va_list values;
    va_start(values, format);
    vsnprintf(line, sizeof line, format, values);
    va_end(values);
    g_bus->log(QByteArray(line));
}

// Relies on the app data having been attached as a ScriptSlaveAddress pointer, as
// MODBUSSlave::initialize() does; another type behind the void pointer would be misread. Gives 0
// when nothing is attached.
int slaveAddressOf(ParseState *call)
{
    auto *app = static_cast<ScriptSlaveAddress *>(picoc_app_data(picoc_call_handle(call)));
    return app ? app->slaveAddress : 0;
}

// The common part of the reads: the reply's data bytes, or an empty array on any failure
// (the result is set to 0 then, 1 on success).
QByteArray readHelper(ParseState *call, PicocValue *result, PicocValue **args, int argCount,
                      int registerCount, bool threeArguments)
{
    picoc_set_int(result, 0);
    if (argCount != (threeArguments ? 3 : 2)) {
        logLine("modbusReadHelper() bad number of arguments (%d)", argCount);
        return QByteArray();
    }
    // The register number selects both function and offset: 30001 becomes function 4, start 0, and
    // 40010 becomes function 3, start 9. Numbers outside the two ranges cause no traffic.
    const int reg = picoc_value_int(args[0]);
    int function, start;
    if (reg >= 30001 && reg <= 39999) {
        function = 4;
        start = reg - 30001;
    } else if (reg >= 40001 && reg <= 49999) {
        function = 3;
        start = reg - 40001;
    } else {
        logLine("modbusReadHelper() out of range register number (%d)", reg);
        return QByteArray();
    }
    if (!g_bus)
        return QByteArray();
    picoc_check_limits(call); // a script over its budget or time makes no more traffic
    const int address = slaveAddressOf(call);
    g_bus->sendRequest(address, function, start, registerCount);
    const qint64 started = g_bus->milliseconds();
    // Sized for a whole RTU frame, because readResponse() is not told how large the buffer is.
    unsigned char reply[RtuMaxFrame];
    int length = 0;
    if (!g_bus->readResponse(reply, length)) {
        logLine("modbusReadHelper() no response (modbus address %d) in %d ms", address,
                int(g_bus->milliseconds() - started));
        return QByteArray();
    }
    // Two registers need a byte count of 4 and at least 7 bytes of reply. The length test stands
    // first so that the header bytes are not read from a shorter reply. An exception reply carries
    // the function with its high bit set, 0x83 for 3, and so fails the comparison.
    const int byteCount = 2 * registerCount;
    if (length < 3 || reply[0] != (address & 0xFF) || reply[1] != function ||
        reply[2] != (byteCount & 0xFF) || byteCount > 255 || length < 3 + byteCount) {
        // The length tests in the arguments keep bytes that were never received out of the log
        // line.
        logLine("modbusReadHelper() bad response (modbus address %d, fc %d bc %d message address %d, message "
                "fc %d bc %d)",
                address, function, byteCount, length > 0 ? reply[0] : 0, length > 1 ? reply[1] : 0,
                length > 2 ? reply[2] : 0);
        return QByteArray();
    }
    picoc_set_int(result, 1);
    return QByteArray(reinterpret_cast<const char *>(reply + 3), byteCount);
}

// Falls back to 3 without a bus, the same mode LinePoller starts with.
int endian()
{
    return g_bus ? g_bus->endianMode() : 3;
}

// Works on a copy, as swapFloat() reorders in place and the reply is const. memcpy() avoids the
// alignment and aliasing trouble of a pointer cast.
double floatFromWire(const unsigned char *wire)
{
    unsigned char b[4] = {wire[0], wire[1], wire[2], wire[3]};
    swapFloat(endian(), b);
    float f;
    memcpy(&f, b, 4);
    return f;
}

// The script gets an int from 0 to 65535, not a signed 16-bit number: a register of 0xFFFF reads
// as 65535. On failure the script's variable is not written.
void modbusRead(ParseState *call, PicocValue *result, PicocValue **args, int argCount)
{
    const QByteArray data = readHelper(call, result, args, argCount, 1, false);
    // A wrong argument count also ends here with empty data, so args[1] is touched only when it
    // exists.
    if (data.size() < 2)
        return;
    // the register as W0 * 256 + W1, then the mode's 16-bit order
    unsigned char b[2] = {uchar(data[1]), uchar(data[0])};
    // Reply bytes 0x12 0x34 stand in b as 0x34 0x12. Left in that order they make 0x1234, or 4660;
    // swapped they make 0x3412, or 13330.
    swapInt16(endian(), b);
    const int32_t value = b[0] | (b[1] << 8);
    picoc_write(call, picoc_value_pointer(args[1]), &value, 4);
    logLine("modbusRead(%d) = %d (address %d)", picoc_value_int(args[0]), value, slaveAddressOf(call));
}

// Reads two registers as one signed 32-bit value. After swapInt32() the four bytes are taken in
// the machine's own byte order.
void modbusReadInt32(ParseState *call, PicocValue *result, PicocValue **args, int argCount)
{
    const QByteArray data = readHelper(call, result, args, argCount, 2, false);
    if (data.size() < 4)
        return;
    unsigned char b[4];
    memcpy(b, data.constData(), 4);
    swapInt32(endian(), b);
    int32_t value;
    memcpy(&value, b, 4);
    picoc_write(call, picoc_value_pointer(args[1]), &value, 4);
    logLine("modbusReadInt32(%d) = %d (address %d)", picoc_value_int(args[0]), value, slaveAddressOf(call));
}

void modbusReadFloat(ParseState *call, PicocValue *result, PicocValue **args, int argCount)
{
    const QByteArray data = readHelper(call, result, args, argCount, 2, false);
    if (data.size() < 4) {
        logLine("modbusReadFloat() helper returned 0!");
        return;
    }
    const double value = floatFromWire(reinterpret_cast<const unsigned char *>(data.constData()));
    // Eight bytes are stored although the wire carries four, so the script's target must have room
    // for a double.
    picoc_write(call, picoc_value_pointer(args[1]), &value, 8);
}

// Reads consecutive floats in a single request, two registers each. 62 floats take 124 registers
// and 248 data bytes; 63 would need 126 registers, above the limit of 125.
void modbusReadFloatMultiple(ParseState *call, PicocValue *result, PicocValue **args, int argCount)
{
    picoc_set_int(result, 0);
    // With a wrong argument count args[1] may not exist, so it is not read; readHelper() then logs
    // and refuses the call.
    const int count = argCount == 3 ? picoc_value_int(args[1]) : 0;
    if (argCount == 3 && (count < 0 || count > MaxFloatsPerRead))
        return; // more than one reply can carry: no traffic
    const QByteArray data = readHelper(call, result, args, argCount, 2 * count, true);
    // Tests the result instead of the data size, because an empty array alone does not tell
    // failure from a count of 0.
    if (picoc_value_int(result) == 0)
        return;
    const uint32_t target = picoc_value_pointer(args[2]);
    // The source advances by 4 bytes and the target by 8: float 1 comes from data offset 4 and
    // goes to target offset 8.
    for (int i = 0; i < count; ++i) {
        const double value = floatFromWire(reinterpret_cast<const unsigned char *>(data.constData()) + 4 * i);
        picoc_write(call, target + uint32_t(8 * i), &value, 8);
    }
    logLine("modbusReadFloatMultiple(%d, %d) (address %d)", picoc_value_int(args[0]), count,
            slaveAddressOf(call));
}

// The common part of the writes: the transaction and the check of the echo.
bool writeHelper(ParseState *call, PicocValue *result, PicocValue **args, int argCount, int registerCount,
                 const unsigned char *data)
{
    // Set to failure first, so each early return below already leaves the script with 0.
    picoc_set_int(result, 0);
    if (argCount != 2)
        return false;
    const int reg = picoc_value_int(args[0]);
    // Only 40001 to 49999 can be written; the 30001 range that reads accept is refused here.
    if (reg < 40001 || reg > 49999 || !g_bus)
        return false;
    // Ends a script that has used up its limits before it can put another write on the line.
    picoc_check_limits(call);
    const int address = slaveAddressOf(call);
    const int start = reg - 40001;
    // One register goes out with function 6, several with function 16. The data holds the high
    // byte first, so 0x01 0x02 becomes the word 258.
    const int function = registerCount == 1 ? 6 : 16;
    const quint16 word = quint16((data[0] << 8) | data[1]);
    if (registerCount == 1)
        g_bus->sendWriteRequest(address, start, word);
    else
        g_bus->sendMultiWriteRequest(address, start, registerCount, data);
    unsigned char reply[RtuMaxFrame];
    int length = 0;
    // Six bytes cover address, function, register and value, which are the parts compared below.
    if (!g_bus->readResponse(reply, length) || length < 6)
        return false;
    const int echoedRegister = (reply[2] << 8) | reply[3];
    const int echoedValue = (reply[4] << 8) | reply[5];
    // Function 6 echoes the value written, function 16 the number of registers, so a float write
    // expects 2 here. A mismatch yields 0, but that does not prove the device ignored the write.
    const bool ok = reply[0] == (address & 0xFF) && reply[1] == function && echoedRegister == start &&
                    echoedValue == (registerCount == 1 ? word : registerCount);
    picoc_set_int(result, ok ? 1 : 0);
    return ok;
}

// Sends the low 16 bits only: -1 and 65535 both go out as 0xFFFF, and 70000 goes out as 4464.
void modbusWrite(ParseState *call, PicocValue *result, PicocValue **args, int argCount)
{
    const int value = argCount == 2 ? picoc_value_int(args[1]) : 0;
    unsigned char b[2] = {uchar(value & 0xFF), uchar((value >> 8) & 0xFF)};
    swapInt16(endian(), b);
    const quint16 word = quint16(b[0] | (b[1] << 8));
    // writeHelper() expects wire order, high byte first, hence the turn from the low-first pair in
    // b. This mirrors modbusRead(), so a value written and read back in the same mode keeps its
    // byte order.
    const unsigned char wire[2] = {uchar(word >> 8), uchar(word & 0xFF)};
    const bool ok = writeHelper(call, result, args, argCount, 1, wire);
    if (argCount == 2)
        logLine("modbusWrite(%d, %d) %s (address %d)", picoc_value_int(args[0]), int(qint16(word)),
                ok ? "OK" : "ERROR", slaveAddressOf(call));
}

void modbusWriteInt32(ParseState *call, PicocValue *result, PicocValue **args, int argCount)
{
    const int32_t value = argCount == 2 ? picoc_value_int(args[1]) : 0;
    unsigned char b[4];
    memcpy(b, &value, 4);
    swapInt32(endian(), b);
    const bool ok = writeHelper(call, result, args, argCount, 2, b);
    // The log shows the bytes after reordering, so the number can differ from the one the script
    // passed.
    int32_t reordered;
    memcpy(&reordered, b, 4);
    if (argCount == 2)
        logLine("modbusWriteInt32(%d, %d) %s (address %d)", picoc_value_int(args[0]), reordered,
                ok ? "OK" : "ERROR", slaveAddressOf(call));
}

// The script's double is narrowed to a 32-bit float before sending, so digits beyond float
// precision are lost.
void modbusWriteFloat(ParseState *call, PicocValue *result, PicocValue **args, int argCount)
{
    const float value = argCount == 2 ? float(picoc_value_double(args[1])) : 0.0f;
    unsigned char b[4];
    memcpy(b, &value, 4);
    swapFloat(endian(), b);
    const bool ok = writeHelper(call, result, args, argCount, 2, b);
    // As with the 32-bit integer, this is the reordered pattern; in a swapping mode the logged
    // float may look unrelated to the argument.
    float reordered;
    memcpy(&reordered, b, 4);
    if (argCount == 2)
        logLine("modbusWriteFloat(%d, %f) %s (address %d)", picoc_value_int(args[0]), double(reordered),
                ok ? "OK" : "ERROR", slaveAddressOf(call));
}

} // namespace

// The endian mode is taken as a plain number here, so a later change of the process's mode does
// not reach an existing bus.
RtuScriptModbusBus::RtuScriptModbusBus(RtuMaster &master, int endianMode, DebugTextTarget &debug)
    : m_master(master), m_endianMode(endianMode), m_debug(debug)
{
}

bool RtuScriptModbusBus::sendRequest(int slaveAddress, int functionCode, int startRegister, int registerCount)
{
    return m_master.send_request(slaveAddress, functionCode, startRegister, registerCount) != 0;
}

bool RtuScriptModbusBus::sendWriteRequest(int slaveAddress, int reg, quint16 value)
{
    return m_master.send_write_request(slaveAddress, reg, value) != 0;
}

bool RtuScriptModbusBus::sendMultiWriteRequest(int slaveAddress, int startRegister, int registerCount,
                                               const unsigned char *values)
{
    return m_master.send_multi_write_request(slaveAddress, startRegister, registerCount, values) != 0;
}

// The buffer must hold a full RTU frame, as the reply arrays of readHelper() and writeHelper() do.
bool RtuScriptModbusBus::readResponse(unsigned char *buffer, int &length)
{
    return m_master.read_response(buffer, length);
}

void RtuScriptModbusBus::log(const QByteArray &line)
{
    m_debug.sendText(line);
}

// Used for the difference between two calls, to log how long a missing reply was waited for.
qint64 RtuScriptModbusBus::milliseconds()
{
    return PubSubInterface::getSystemTicks();
}

// Keeps the bare pointer and takes no ownership: the bus has to outlive its use by scripts, or be
// replaced with null before it is destroyed.
void setScriptModbusBus(ScriptModbusBus *bus)
{
    g_bus = bus;
}

// May be null when no bus is set.
ScriptModbusBus *scriptModbusBus()
{
    return g_bus;
}

// The environment's "modbus.h" prototypes over the routines, in its table order.
const PicocLibraryFunction MODBUSMasterFunctions[] = {
    {modbusRead, SlaveScript::ModbusFunctions[0].prototype},
    {modbusWrite, SlaveScript::ModbusFunctions[1].prototype},
    {modbusReadInt32, SlaveScript::ModbusFunctions[2].prototype},
    {modbusWriteInt32, SlaveScript::ModbusFunctions[3].prototype},
    {modbusReadFloat, SlaveScript::ModbusFunctions[4].prototype},
    {modbusWriteFloat, SlaveScript::ModbusFunctions[5].prototype},
    {modbusReadFloatMultiple, SlaveScript::ModbusFunctions[6].prototype},
    {nullptr, nullptr},
};
