// Fuzzes the slave-type transfer form: any bytes either load or are refused, and a loaded
// type's own form reads back to the same bytes.
#include "MODBUSMasterSlaveType.h"

#include <QByteArray>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    MODBUSMasterSlaveType type;
    if (!type.deserialize(bytes))
        return 0;
    const QByteArray form = type.serialized();
    MODBUSMasterSlaveType again;
    if (!again.deserialize(form) || again.serialized() != form)
        std::abort();
    return 0;
}
