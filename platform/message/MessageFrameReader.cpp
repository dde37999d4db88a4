// MessageFrameReader: frame cutting and resynchronisation over a bounded byte buffer.
#include "MessageFrameReader.h"

#include <cstring>

// The capacity is raised to at least one maximum frame; with less, next() could wait forever for a
// frame that never fits.
MessageFrameReader::MessageFrameReader(int capacity)
    : m_capacity(qMax(capacity, int(Message::MaxFrameLength)))
{
}

// Makes room by discarding the oldest bytes and returns how many were lost. With a capacity of
// 65535, a block of 70000 loses its first 4465 bytes, and then everything buffered before it goes
// too.
int MessageFrameReader::append(const void *bytes, int length)
{
    if (!bytes || length <= 0)
        return 0;
    const char *data = static_cast<const char *>(bytes);
    int dropped = 0;
    if (length > m_capacity) { // only the newest bytes can be kept
        dropped += length - m_capacity;
        data += length - m_capacity;
        length = m_capacity;
    }
    const int overflow = bufferedBytes() + length - m_capacity;
    if (overflow > 0) {
        consume(overflow);
        dropped += overflow;
    }
    // Consumed bytes are still in front of m_head; they are removed only when the new data would
    // push the storage past the capacity, which saves moving the rest on each call.
    if (m_head > 0 && m_bytes.size() + size_t(length) > size_t(m_capacity)) {
        m_bytes.erase(m_bytes.begin(), m_bytes.begin() + std::ptrdiff_t(m_head));
        m_head = 0;
    }
    m_bytes.insert(m_bytes.end(), data, data + length);
    return dropped;
}

// Only moves m_head forward, and resets the storage once everything has been consumed.
void MessageFrameReader::consume(int count)
{
    m_head += size_t(qMin(count, bufferedBytes()));
    if (m_head == m_bytes.size()) {
        m_bytes.clear();
        m_head = 0;
    }
}

bool MessageFrameReader::dropOldestByte()
{
    if (bufferedBytes() == 0)
        return false;
    consume(1);
    return true;
}

void MessageFrameReader::clear()
{
    m_bytes.clear();
    m_head = 0;
}

MessageFrameReader::Result MessageFrameReader::checkFrame(const void *frame, int length)
{
    Result r;
    const uchar *p = static_cast<const uchar *>(frame);
    if (!p || length < MinimumLook) {
        r.status = BadLength;
        return r;
    }
    r.declaredLength = Message::declaredLength(p);
    // The lengths must agree before the sum is taken, so that the check bytes are looked for at
    // the true end.
    if (r.declaredLength != length) {
        r.status = BadLength;
        return r;
    }
    const quint8 sum = Message::checksum(p, length - Message::TrailerLength);
    r.expectedCheck = sum;
    r.expectedComplement = quint8(~sum);
    r.receivedCheck = p[length - 2];
    r.receivedComplement = p[length - 1];
    r.status = (r.receivedCheck == r.expectedCheck && r.receivedComplement == r.expectedComplement)
                   ? Frame
                   : BadChecksum;
    return r;
}

// Handles at most one frame or one fault per call, so the caller repeats it until more bytes are
// needed.
MessageFrameReader::Result MessageFrameReader::next(Message &message)
{
    Result r;
    const int available = bufferedBytes();
    if (available < MinimumLook)
        return r;
    const char *front = m_bytes.data() + m_head;
    r.declaredLength = Message::declaredLength(front);
    // Skipping by the declared length could mean skipping 0 bytes and never advancing.
    if (r.declaredLength < MinimumLook) {
        // Never a frame; step one byte so the stream keeps moving.
        r.status = BadLength;
        r.dropped = 1;
        consume(1);
        return r;
    }
    if (available < r.declaredLength)
        return r; // NeedMore: the rest of the frame is on its way

    const int length = r.declaredLength;
    // construct() checks the sum; only a refused frame is looked at again, to say why.
    if (!message.construct(front, length)) {
        const Result check = checkFrame(front, length);
        if (check.status != Frame) {
            r = check;
        } else {
            // The check bytes were right, so the fault lies in the format or fields and the
            // message's own reason is passed on.
            r.status = BadMessage;
            r.reason = message.errorString();
        }
        // Set after r may have been replaced by check, which would otherwise lose the count.
        r.dropped = length;
        consume(length);
        return r;
    }
    // Only now may the bytes go, since front points into the buffer; construct() has made its own
    // copy.
    consume(length);
    r.status = Frame;
    return r;
}
