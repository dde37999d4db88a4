// One little-endian field of a record read from its byte offset (the type byte is offset 0).
#pragma once

#include <cstring>

template <typename T> T gdfField(const char *record, int offset)
{
    T value;
    std::memcpy(&value, record + offset, sizeof value);
    return value;
}
