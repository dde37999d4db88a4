// libFuzzer target: untrusted RTU answers through linepoller's acceptance rule of read
// answers, and the data a taken answer hands on. Input: address, function, count (two
// bytes), the CRC verdict bit, then the answer bytes (at most one frame's worth).
#include "ReadAnswerCheck.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace
{
volatile unsigned g_sink;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 5)
        return 0;
    const int address = data[0];
    const int function = data[1];
    const int count = (data[2] << 8) | data[3];
    const bool received = data[4] & 1;
    // The answer lives in a frame buffer of 256 bytes, as read_response fills it.
    unsigned char frame[256];
    const int length = int(size - 5 > sizeof(frame) ? sizeof(frame) : size - 5);
    std::memcpy(frame, data + 5, size_t(length));
    switch (checkReadAnswer(address, function, count, frame, length, received)) {
    case ReadAnswer::Data:
        for (int i = 0; i < count * 2; ++i)
            g_sink += frame[3 + i];
        break;
    case ReadAnswer::Exception:
        g_sink += frame[1] + frame[2];
        break;
    case ReadAnswer::NoAnswer:
        break;
    }
    return 0;
}
