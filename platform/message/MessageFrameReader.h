// MessageFrameReader: cuts a byte stream into Message frames, with a bounded input buffer.
#pragma once

#include "Message.h"

#include <QtCore/QtGlobal>

#include <vector>

// Shared by the desktop's MessageStream and the unit's desktop-link connections. Bytes are
// appended in any slicing; next() takes one frame at a time from the front, so the caller
// decides how many frames a pass handles. Damaged input is dropped and reported so the
// reader resynchronises on the following frames:
//  - a declared length below the smallest frame: one byte is dropped;
//  - wrong check bytes: the declared length is dropped;
//  - good check bytes but a body Message refuses: the declared length is dropped.
class MessageFrameReader
{
public:
    enum Status {
        NeedMore,    // no whole frame buffered yet
        Frame,       // `message` holds the next frame, which has been removed
        BadLength,   // declared length impossible; `dropped` (1) byte removed
        BadChecksum, // check bytes wrong; `dropped` (the declared length) bytes removed
        BadMessage,  // frame refused by Message; `dropped` bytes removed
    };

    struct Result {
        Status status = NeedMore;
        int declaredLength = 0;   // length in the first two bytes, when there were two
        int dropped = 0;          // bytes removed because of damage
        quint8 expectedCheck = 0; // BadChecksum: the sum and its complement that were due
        quint8 expectedComplement = 0;
        quint8 receivedCheck = 0; // BadChecksum: the two bytes received
        quint8 receivedComplement = 0;
        const char *reason = ""; // BadMessage: why Message refused
    };

    // Fewest bytes that must be buffered before a frame is looked at.
    static constexpr int MinimumLook = 6;
    static constexpr int DefaultCapacity = 0x40000;

    // capacity: most bytes held; at least one largest frame.
    explicit MessageFrameReader(int capacity = DefaultCapacity);

    // Appends bytes. When they do not fit, the oldest buffered bytes are dropped to make
    // room (the frame checks then resynchronise); returns how many were dropped.
    int append(const void *bytes, int length);
    // Room left before append() starts dropping.
    int freeSpace() const { return m_capacity - bufferedBytes(); }

    // Takes the next frame into `message` (reused; tag reset) or reports damage.
    Result next(Message &message);

    int bufferedBytes() const { return int(m_bytes.size() - m_head); }
    int capacity() const { return m_capacity; }
    // Drops the oldest buffered byte (a stale fragment); false when empty.
    bool dropOldestByte();
    void clear();

    // Checks one whole frame of `length` bytes: Frame, BadLength or BadChecksum (with the
    // check bytes filled in). Does not parse the body.
    static Result checkFrame(const void *frame, int length);

private:
    void consume(int count);

    std::vector<char> m_bytes;
    size_t m_head = 0; // first unread byte in m_bytes
    int m_capacity;
};
