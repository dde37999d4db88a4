// Feeds arbitrary bytes to the explorer's index record reader as an index file: records are
// read until the first one that fails its checks; each record read must write out and read
// back the same.
#include "DEIndexRecord.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray image = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    qint64 at = 0;
    QByteArray rewritten;
    while (at < image.size()) {
        DEIndexRecord record;
        qint64 next = 0, typesAt = 0;
        bool full = false;
        if (!DEIndexRecord::read(image, at, record, &next, &typesAt, &full))
            break;
        if (next <= at || next > image.size() || record.name.contains('\0'))
            __builtin_trap();
        const qint64 written = rewritten.size();
        record.appendTo(rewritten);
        DEIndexRecord back;
        qint64 after = 0;
        if (!DEIndexRecord::read(rewritten, written, back, &after) || after != rewritten.size() ||
            back.name != record.name || back.recordTypes != record.recordTypes ||
            back.timeEntries.size() != record.timeEntries.size() || back.fileSize != record.fileSize ||
            back.modificationTime != record.modificationTime || back.headerHash != record.headerHash)
            __builtin_trap();
        at = next;
    }
    return 0;
}
