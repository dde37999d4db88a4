// The register feed scada sends to both MODBUS slave processes: 10 values, 11 and 12
// definitions. The receiving side, applied to a register store.
#pragma once

#include <QtGlobal>

class Message;
class MODBUSMapSimple;

namespace MODBUSServerProtocol
{

enum Command {
    RegisterData = 10,    // "cssB" mode, start, count, native 16-bit values
    DefineRegisters = 11, // "csci" mode, start, type, value (Text: register count)
    DefineBatch = 12,     // "cB" record count, RegisterEntry records
};

constexpr const char *RegisterDataFormat = "cssB";
constexpr const char *DefineRegistersFormat = "csci";
constexpr const char *DefineBatchFormat = "cB";

// One record of command 12: four native int32.
struct RegisterEntry {
    qint32 registerClass; // the mode
    qint32 start;         // used as uint16
    qint32 type;
    qint32 value;
};
static_assert(sizeof(RegisterEntry) == 16, "records are four int32");

// The most records one command 12 applies.
constexpr int MaxBatchEntries = 10;

// Applies a feed command to the store. True when the command is one of the feed's (also
// when its format did not match and it was dropped); false for any other command.
bool handle(const Message &message, MODBUSMapSimple &map);

// One definition as commands 11 and 12 make it.
void define(MODBUSMapSimple &map, int mode, quint16 start, int type, qint32 value);

} // namespace MODBUSServerProtocol
