// The register feed: formats checked, short blocks cut to what they hold, word-order
// registers kept away from the feed.
#include "MODBUSServerProtocol.h"

#include "MODBUSMapSimple.h"
#include "Message.h"

#include <cstring>

namespace MODBUSServerProtocol
{

// The meaning of value depends on the type: for Text it is the number of registers, all starting
// at zero; otherwise it is the starting value of a single entry. A definition outside the range is
// dropped without notice, as the store's result is not passed on.
void define(MODBUSMapSimple &map, int mode, quint16 start, int type, qint32 value)
{
    if (type == MODBUSMapSimple::Text)
        map.defineRegisters(mode, type, start, value, 0);
    else
        map.defineRegisters(mode, type, start, 1, quint32(value));
}

namespace
{

void registerData(const Message &message, MODBUSMapSimple &map)
{
    const int mode = message.parameterAsInt8(0);
    // Register numbers exceed a signed 16-bit value: 40001 arrives as -25535 and the cast restores
    // it. The count is widened the same way.
    const quint16 start = quint16(message.parameterAsInt16(1));
    int count = quint16(message.parameterAsInt16(2));
    int length = 0;
    const char *block = message.parameterAsBLOB(3, &length);
    if (!block)
        return;
    // The word-order registers belong to the server.
    if (mode == MODBUSMapSimple::Holding && (start == 49997 || start == 49998 || start == 49999 ||
                                             start == 9997 || start == 9998 || start == 9999))
        return;
    // Only the whole registers the block holds.
    if (count > length / 2)
        count = length / 2;
    // The cut above ensures the block covers the 2 x count bytes the store reads: 5 bytes with a
    // count of 10 give 2 registers.
    map.receiveNewRegisterData(mode, reinterpret_cast<const quint8 *>(block), start, count);
}

void defineBatch(const Message &message, MODBUSMapSimple &map)
{
    int count = message.parameterAsInt8(0);
    int length = 0;
    const char *block = message.parameterAsBLOB(1, &length);
    if (!block)
        return;
    // The count is a signed byte and may be negative; it is raised to 0 here, then limited to the
    // whole entries present.
    count = qBound(0, count, MaxBatchEntries);
    count = qMin(count, length / int(sizeof(RegisterEntry)));
    for (int i = 0; i < count; ++i) {
        RegisterEntry entry;
        // Entries are copied out because the block need not be aligned for RegisterEntry.
        std::memcpy(&entry, block + i * sizeof(RegisterEntry), sizeof(entry));
        define(map, entry.registerClass, quint16(entry.start), entry.type, entry.value);
    }
}

} // namespace

// True means the command belongs to the feed, not that it was applied: a message with the wrong
// format is dropped and still returns true. The format is compared first because the parameters
// are then read by position and type.
bool handle(const Message &message, MODBUSMapSimple &map)
{
    switch (message.command()) {
    case RegisterData:
        if (qstrcmp(message.formatString(), RegisterDataFormat) == 0)
            registerData(message, map);
        return true;
    case DefineRegisters:
        if (qstrcmp(message.formatString(), DefineRegistersFormat) == 0)
            define(map, message.parameterAsInt8(0), quint16(message.parameterAsInt16(1)),
                   message.parameterAsInt8(2), message.parameterAsInt32(3));
        return true;
    case DefineBatch:
        if (qstrcmp(message.formatString(), DefineBatchFormat) == 0)
            defineBatch(message, map);
        return true;
    default:
        return false;
    }
}

} // namespace MODBUSServerProtocol
