// Byte ring: at most two copies per operation, no allocation after construction.
#include "SCircularBuffer.h"

#include "LogSink.h"

#include <cstring>

namespace
{
// Keeps bytes in a fixed array with a wrapping write index and a wrapping read index, plus a
// counter each for held and free bytes. add() copies in at the write index, remove() takes from
// the read index, and the peeks read relative to that index without moving it. The two counters
// sum to the size minus one between calls, so equal indices mean an empty ring, not a full one.
const QString kLabel = QStringLiteral("SCircularBuffer");
}

// Sizes below 2 become 2, because one byte of storage stays out of the counts and the alignment
// needs a valid range from 1 to _size - 1.
SCircularBuffer::SCircularBuffer(int size, bool overwriteOkay, int alignment, LogSink &log)
    : _size(size < 2 ? 2 : size), _buffer(new char[size_t(_size) + 1]), _overwriteOkay(overwriteOkay),
      _alignment(qBound(1, alignment, _size - 1)), _log(log)
{
    std::memset(_buffer, 0, size_t(_size) + 1);
    clear();
}

SCircularBuffer::~SCircularBuffer()
{
    delete[] _buffer;
}

void SCircularBuffer::clear()
{
    _nextIn = 0;
    _nextOut = 0;
    _dataAvailable = 0;
    _spaceAvailable = _size - 1;
}

// The % operator keeps the sign of the dividend, so with a size of 8 the index -1 gives -1 and is
// raised to 7. The 64-bit argument keeps the callers' sums from overflowing an int.
int SCircularBuffer::wrap(qint64 index) const
{
    qint64 r = index % _size;
    if (r < 0)
        r += _size;
    return int(r);
}

void SCircularBuffer::copyIn(const char *data, int length)
{
    // With a size of 8, a write index of 6 and 5 bytes, 2 go to the end and 3 to the start. The
    // length must not exceed _size, since the second copy does not wrap again.
    const int first = qMin(length, _size - _nextIn);
    std::memcpy(_buffer + _nextIn, data, size_t(first));
    if (length > first)
        std::memcpy(_buffer, data + first, size_t(length - first));
    _nextIn = wrap(qint64(_nextIn) + length);
}

void SCircularBuffer::copyOut(char *data, int from, int length) const
{
    const int first = qMin(length, _size - from);
    std::memcpy(data, _buffer + from, size_t(first));
    if (length > first)
        std::memcpy(data + first, _buffer, size_t(length - first));
}

bool SCircularBuffer::add(const void *data, int length)
{
    // A zero length succeeds even with null data; a negative length, or null data with a positive
    // one, fails without a log line.
    if (length <= 0 || !data)
        return length == 0;
    if (_spaceAvailable >= length) {
        copyIn(static_cast<const char *>(data), length);
        _dataAvailable += length;
        _spaceAvailable -= length;
        return true;
    }

    _log.log(kLabel, QStringLiteral("add() wrote too much!"));
    if (!_overwriteOkay)
        return false;

    // Only the last _size bytes can survive; the ones before them are passed over as if
    // written, so the write position ends where a full copy would have left it.
    const char *bytes = static_cast<const char *>(data);
    if (length > _size) {
        const int skipped = length - _size;
        _nextIn = wrap(qint64(_nextIn) + skipped);
        bytes += skipped;
        length = _size;
    }
    copyIn(bytes, length);
    // With a size of 8 and an alignment of 2, a write that ends at index 3 moves reading to index
    // 5, leaving 6 bytes held and 1 free.
    _nextOut = wrap(qint64(_nextIn) + _alignment);
    // The counts follow the indices, so nothing between the write position and the new
    // read position is ever handed out as data.
    _dataAvailable = _size - _alignment;
    _spaceAvailable = _alignment - 1;
    return true;
}

bool SCircularBuffer::remove(void *data, int length)
{
    if (length < 0 || _dataAvailable < length) {
        _log.log(kLabel, QStringLiteral("remove() removed too much!"));
        return false;
    }
    if (data)
        copyOut(static_cast<char *>(data), _nextOut, length);
    _nextOut = wrap(qint64(_nextOut) + length);
    _dataAvailable -= length;
    _spaceAvailable += length;
    return true;
}

bool SCircularBuffer::peek(void *data, int length, int relativePosition) const
{
    if (length < 0 || _dataAvailable < length) {
        _log.log(kLabel, QStringLiteral("peek() not enough data available!"));
        return false;
    }
    if (length > 0)
        copyOut(static_cast<char *>(data), wrap(qint64(_nextOut) + relativePosition), length);
    return true;
}

bool SCircularBuffer::peekByte(char &data, int relativePosition) const
{
    if (_dataAvailable <= 0)
        return false;
    data = _buffer[wrap(qint64(_nextOut) + relativePosition)];
    return true;
}

bool SCircularBuffer::peekByte(unsigned char &data, int relativePosition) const
{
    char byte = 0;
    if (!peekByte(byte, relativePosition))
        return false;
    data = static_cast<unsigned char>(byte);
    return true;
}
