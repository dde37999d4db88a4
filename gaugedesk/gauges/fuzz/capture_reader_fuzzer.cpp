// Feeds arbitrary bytes to the capture reader as every form it reads: plain, bzip2 and the
// old data-sampler file, with both loading methods of block captures.
#include "CaptureReader.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size));
    CaptureReader reader;
    for (int method = 0; method < 2; ++method) {
        reader.setLoadingMethod(method);
        const CaptureLoad plain = reader.load(bytes, false, false);
        for (const DataEvent &event : plain.events) {
            if (event.start() < 0 || event.start() >= plain.points.size() ||
                event.end() >= plain.points.size())
                __builtin_trap();
        }
    }
    reader.load(bytes, false, true);
    reader.load(bytes, true, false);
    return 0;
}
