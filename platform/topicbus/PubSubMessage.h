// The record view handed to bus callbacks: the record's own bytes, header first.
#pragma once

#include <QtGlobal>

#include <cstddef>

// One record as it lies in memory: int32 total length (header included), int32 token
// identifier, then the payload. A callback receives a pointer into the library's read
// buffer, valid during the call only; copying `length` bytes from it gives a record
// that can be viewed through this type again.
struct PubSubMessage {
    qint32 length;  // whole record in bytes, these 8 header bytes included
    qint32 tokenID; // identifier of the token the record was sent on

    static constexpr int headerSize = 8;

    // The payload, right after the header.
    const char *data() const { return reinterpret_cast<const char *>(this) + headerSize; }
    char *data() { return reinterpret_cast<char *>(this) + headerSize; }

    // Payload bytes: the total length less the header.
    int dataLength() const { return length - headerSize; }
};

static_assert(sizeof(PubSubMessage) == PubSubMessage::headerSize, "record header is 8 bytes");
static_assert(offsetof(PubSubMessage, tokenID) == 4, "token identifier follows the length");
