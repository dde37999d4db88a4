// libFuzzer target: untrusted bytes through the Message parser and the frame reader.
#include "Message.h"
#include "MessageFrameReader.h"
#include "tests/MessageRebuild.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{

// Touches every byte an accessor hands out, so reads past the frame show up under ASan.
void readEverything(const Message &m)
{
    volatile unsigned sink = 0;
    for (const char *f = m.formatString(); *f; ++f)
        sink += unsigned(*f);
    for (int i = -1; i <= m.parameterCount(); ++i) {
        sink += unsigned(m.parameterAsInt8(i)) + unsigned(m.parameterAsInt16(i)) +
                unsigned(m.parameterAsInt32(i));
        sink += unsigned(m.parameterAsFloat(i) != 0.0f);
        sink += unsigned(std::strlen(m.parameterAsString(i)));
        int n = 0;
        if (const char *p = m.parameterAsBLOB(i, &n))
            for (int k = 0; k < n; ++k)
                sink += unsigned(uint8_t(p[k]));
        if (const qint32 *a = m.parameterAsInt32Array(i, &n))
            for (int k = 0; k < n; ++k)
                sink += unsigned(a[k]);
        sink += unsigned(m.parameterType(i) + m.parameterSize(i));
    }
    (void)sink;
}

// A parsed frame rebuilt from its accessors must give the same bytes (floats aside: a NaN
// may come back with other payload bits).
void checkRebuild(const Message &m, const uint8_t *data, size_t size)
{
    bool exact = true;
    const std::vector<Message::Argument> args = messagerebuild::argumentsOf(m, &exact);
    if (!exact)
        return;
    Message rebuilt;
    if (!rebuilt.constructFromArguments(m.command(), m.formatString(), args.data(), int(args.size())))
        std::abort();
    if (size_t(rebuilt.length()) != size || std::memcmp(rebuilt.buffer(), data, size) != 0)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Message m;
    if (m.construct(data, int(size > 0x7FFFFFFF ? 0x7FFFFFFF : size))) {
        readEverything(m);
        checkRebuild(m, data, size);
    } else if (m.isValid() || m.length() != 0 || m.parameterCount() != 0) {
        std::abort(); // a refused frame must leave nothing behind
    }

    // The same bytes as a stream, in two slicings; both must agree frame for frame.
    const int capacity = size > size_t(Message::MaxFrameLength) ? int(size) : Message::MaxFrameLength;
    MessageFrameReader whole(capacity), sliced(capacity);
    whole.append(data, int(size));
    Message a, b;
    size_t at = 0;
    for (int guard = 0; guard < 1 << 20; ++guard) {
        MessageFrameReader::Result ra = whole.next(a);
        if (ra.status == MessageFrameReader::NeedMore)
            break;
        if (ra.status == MessageFrameReader::Frame)
            readEverything(a);
        MessageFrameReader::Result rb;
        for (;;) {
            rb = sliced.next(b);
            if (rb.status != MessageFrameReader::NeedMore || at >= size)
                break;
            const size_t n = 1 + (data[at] % 7);
            const size_t take = n < size - at ? n : size - at;
            sliced.append(data + at, int(take));
            at += take;
        }
        if (rb.status != ra.status || rb.dropped != ra.dropped)
            std::abort();
        if (ra.status == MessageFrameReader::Frame &&
            (a.length() != b.length() || std::memcmp(a.buffer(), b.buffer(), size_t(a.length())) != 0))
            std::abort();
    }
    return 0;
}
