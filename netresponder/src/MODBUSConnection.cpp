// MBAP framing, request checks and answers of one MODBUS TCP client.
#include "MODBUSConnection.h"

#include "MODBUSManager.h"
#include "MODBUSRegisterRules.h"
#include "SerialLog.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

// Turns a client's byte stream into requests and queued answers. addInputBytes() stamps and stores
// the bytes, parseFrames() cuts whole frames from them, and serve() runs each through the register
// rules and builds the answer in _outputBuffer. That one buffer is shared by all answers, so each
// is copied into the write ring before the next is started. The manager later peeks at the ring,
// sends, and drops what the socket took. A malformed header flags the connection, and the manager
// destroys it.
quint16 be16(const quint8 *bytes)
{
    return quint16((bytes[0] << 8) | bytes[1]);
}

// High byte first, whatever the host's own order: 0x1234 is stored as 0x12, 0x34. Writing single
// bytes also avoids any alignment need.
void putBe16(quint8 *bytes, quint16 value)
{
    bytes[0] = quint8(value >> 8);
    bytes[1] = quint8(value);
}

} // namespace

// Takes over the socket, which close() or the destructor releases. Activity starts at the current
// tick, so a client that has just connected does not count as long idle.
MODBUSConnection::MODBUSConnection(MODBUSManager *manager, int socket, const sockaddr_in &peer)
    : _manager(manager), _socket(socket), _sa(peer), _writeBuffer(RingSize, false, 1, manager->logSink()),
      m_lastActivityTick(manager->systemTick())
{
    std::memset(_inputTimestamps, 0, sizeof(_inputTimestamps));
    const QByteArray text = "Connection opened from " + peerText();
    _manager->portLog(LogTypeChangePortSettings, LogProtocolPortSettings, text.constData(), int(text.size()));
}

// After an earlier close() the socket is already 0, so the descriptor is not closed twice.
MODBUSConnection::~MODBUSConnection()
{
    close();
}

QByteArray MODBUSConnection::peerText() const
{
    char address[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &_sa.sin_addr, address, sizeof(address));
    return QByteArray(address) + ':' + QByteArray::number(ntohs(_sa.sin_port));
}

// The first call closes the socket but does not flag the connection for removal; callers who want
// it gone also call setNeedsToDrop(). A call with no open socket sets the flag. The peer is logged
// before the descriptor goes.
void MODBUSConnection::close()
{
    if (_socket > 0) {
        const QByteArray text = "Connection from " + peerText() + " dropped";
        _manager->portLog(LogTypeChangePortSettings, LogProtocolPortSettings, text.constData(),
                          int(text.size()));
        ::close(_socket);
        _socket = 0;
    } else {
        _needsToDrop = true;
    }
}

// Unsigned subtraction stays right when the tick wraps: from 0xFFFFFF00 to 0x100 is 512 ms.
quint32 MODBUSConnection::idleMs() const
{
    return quint32(_manager->systemTick() - m_lastActivityTick);
}

bool MODBUSConnection::isOwnUnit(int unitId) const
{
    return unitId == _manager->unitID() || unitId == ServerUnitId;
}

// Old leftovers are discarded before new bytes are added, so a stale fragment is not joined to a
// fresh request. Empty chunks are ignored and do not count as activity.
void MODBUSConnection::addInputBytes(const quint8 *bytes, int count)
{
    if (count <= 0 || _needsToDrop)
        return;
    const quint32 now = _manager->systemTick();
    m_lastActivityTick = now;
    _manager->portLog(LogTypeRead, LogProtocolMODBUS_TCP_Master, bytes, count);

    // Bytes of an unfinished frame that waited too long are a lost frame's start.
    int aged = 0;
    // A byte held for exactly 5000 ms stays; one held for 5001 ms goes.
    while (aged < _inputCount && quint32(now - _inputTimestamps[aged]) > MaxByteAgeMs)
        ++aged;
    // Bytes arrive in order, so the aged ones are a prefix; count them all anyway.
    for (int i = aged; i < _inputCount; ++i) {
        if (quint32(now - _inputTimestamps[i]) > MaxByteAgeMs)
            ++aged;
    }
    dropInputBytes(aged);

    // The chunk enters the buffer in pieces that fit; each piece is parsed before the next.
    while (count > 0 && !_needsToDrop) {
        // After parsing, at most 259 bytes remain, one short of the largest frame of 260, so at
        // least 765 are free. A chunk of 3000 bytes therefore goes through in several turns.
        const int room = InputCapacity - _inputCount;
        const int piece = qMin(room, count);
        if (piece <= 0) {
            // Cannot happen: parsing always leaves less than one largest frame held.
            dropInputBytes(1);
            continue;
        }
        std::memcpy(_inputBuffer + _inputCount, bytes, size_t(piece));
        for (int i = 0; i < piece; ++i)
            _inputTimestamps[_inputCount + i] = now;
        _inputCount += piece;
        bytes += piece;
        count -= piece;
        parseFrames();
    }
}

// Moves the bytes and their timestamps together, since index i must refer to the same byte in both
// arrays. The ranges can overlap, hence memmove. A count at or above what is held empties the
// buffer.
void MODBUSConnection::dropInputBytes(int count)
{
    if (count <= 0)
        return;
    if (count >= _inputCount) {
        _inputCount = 0;
        return;
    }
    const int rest = _inputCount - count;
    std::memmove(_inputBuffer, _inputBuffer + count, size_t(rest));
    std::memmove(_inputTimestamps, _inputTimestamps + count, size_t(rest) * sizeof(quint32));
    _inputCount = rest;
}

// The smallest frame is 8 bytes: six up to the end of the length field, then the unit identifier
// and the function code. The length field counts from the unit identifier, so a frame takes length
// + 6 bytes; a register read with length 6 takes 12.
void MODBUSConnection::parseFrames()
{
    while (_inputCount >= 8) {
        const quint16 transactionId = be16(_inputBuffer);
        const int protocolId = be16(_inputBuffer + 2);
        const int length = be16(_inputBuffer + 4);
        const int unitId = _inputBuffer[6];
        if (protocolId != ModbusProtocolId || length < MinFrameLength || length > MaxFrameLength) {
            // A stream that lost its framing cannot be trusted to find it again: the
            // client reconnects and starts clean.
            _manager->debugLine("malformed MBAP header from " + peerText() + " (protocol " +
                                QByteArray::number(protocolId) + ", length " + QByteArray::number(length) +
                                "): closing the connection");
            // Answers already in the write ring are left alone, so the manager can still send
            // them.
            _inputCount = 0;
            _needsToDrop = true;
            return;
        }
        if (_inputCount < length + 6)
            return;
        // A frame for another unit gets no answer, but is still removed whole below so that the
        // next header lines up.
        if (!isOwnUnit(unitId)) {
            static const char text[] = "Not our unit ID.";
            _manager->portLog(LogTypeDebugMessage, LogProtocolDebugMessage, text, int(sizeof(text) - 1));
        } else {
            _manager->countRequest();
            // Echoes the identifier the client used, so a request to 255 is answered as 255 and
            // not with the configured unit.
            m_requestUnitId = quint8(unitId);
            serve(transactionId, _inputBuffer + 7, length - 1);
        }
        // Must follow serve(), whose pdu pointer looks into this buffer.
        dropInputBytes(length + 6);
    }
}

// Sends one answer or one exception for each frame. The minimum frame length guarantees that the
// function code exists; every case checks the length for the rest. Register numbers given to the
// rules start at 1, so address 0 on the wire becomes 1.
void MODBUSConnection::serve(quint16 transactionId, const quint8 *pdu, int pduLength)
{
    const quint8 function = pdu[0];
    MODBUSRegisterRules &rules = _manager->rules();
    switch (function) {
    case ReadHoldingRegisters:
    case ReadInputRegisters: {
        if (pduLength < 5) {
            sendErrorResponse(transactionId, function, IllegalDataValue);
            return;
        }
        const quint16 address = be16(pdu + 1);
        const int quantity = be16(pdu + 3);
        if (quantity < 1 || quantity > MaxReadRegisters) {
            sendErrorResponse(transactionId, function, IllegalDataValue);
            return;
        }
        const quint16 n = quint16(address + 1);
        // The rules write the register data straight to its place in the answer, after the byte
        // count at offset 8. On an error, the exception frame overwrites the start of the buffer.
        const MODBUSError e =
            function == ReadHoldingRegisters
                ? rules.callbackHoldingRegisters(_outputBuffer + 9, n, quint16(quantity), MB_Read)
                : rules.callbackInputRegisters(_outputBuffer + 9, n, quint16(quantity));
        if (e != MB_NoError) {
            sendErrorResponse(transactionId, function, quint8(e));
            return;
        }
        _outputBuffer[8] = quint8(quantity * 2);
        // The length covers unit, function, byte count and data: two registers give 7, a frame of
        // 13 bytes.
        sendResponse(transactionId, quint16(quantity * 2 + 3), function);
        return;
    }
    case WriteSingleRegister: {
        if (pduLength < 5) {
            sendErrorResponse(transactionId, function, IllegalDataValue);
            return;
        }
        const quint16 address = be16(pdu + 1);
        // The same callback fills its buffer on a read, so it is given a copy rather than the
        // constant request.
        quint8 value[2] = {pdu[3], pdu[4]};
        const MODBUSError e = rules.callbackHoldingRegisters(value, quint16(address + 1), 1, MB_Write);
        if (e != MB_NoError) {
            sendErrorResponse(transactionId, function, quint8(e));
            return;
        }
        // The answer repeats the address as it came in, without the 1 added for the rules.
        putBe16(_outputBuffer + 8, address);
        _outputBuffer[10] = pdu[3];
        _outputBuffer[11] = pdu[4];
        sendResponse(transactionId, 6, function);
        return;
    }
    case WriteMultipleRegisters: {
        if (pduLength < 6) {
            sendErrorResponse(transactionId, function, IllegalDataValue);
            return;
        }
        const quint16 address = be16(pdu + 1);
        const int quantity = be16(pdu + 3);
        const int byteCount = pdu[5];
        // Quantity, byte count and received length must all agree: two registers need a byte count
        // of 4 and a PDU of at least 10 bytes. This check also bounds the copy below to the size
        // of values.
        if (quantity < 1 || quantity > MaxWriteRegisters || byteCount != quantity * 2 ||
            pduLength < 6 + quantity * 2) {
            sendErrorResponse(transactionId, function, IllegalDataValue);
            return;
        }
        quint8 values[MaxWriteRegisters * 2];
        std::memcpy(values, pdu + 6, size_t(quantity) * 2);
        const MODBUSError e =
            rules.callbackHoldingRegisters(values, quint16(address + 1), quint16(quantity), MB_Write);
        if (e != MB_NoError) {
            sendErrorResponse(transactionId, function, quint8(e));
            return;
        }
        putBe16(_outputBuffer + 8, address);
        putBe16(_outputBuffer + 10, quint16(quantity));
        sendResponse(transactionId, 6, function);
        return;
    }
    default:
        sendErrorResponse(transactionId, function, IllegalFunction);
        return;
    }
}

// Expects the caller to have filled _outputBuffer from offset 8. length counts from the unit
// identifier, so the six bytes before it are added for the write.
void MODBUSConnection::sendResponse(quint16 transactionId, quint16 length, quint8 functionCode)
{
    putBe16(_outputBuffer, transactionId);
    putBe16(_outputBuffer + 2, 0);
    putBe16(_outputBuffer + 4, length);
    _outputBuffer[6] = m_requestUnitId;
    _outputBuffer[7] = functionCode;
    write(_outputBuffer, length + 6);
}

void MODBUSConnection::sendErrorResponse(quint16 transactionId, quint8 functionCode, quint8 exceptionCode)
{
    putBe16(_outputBuffer, transactionId);
    putBe16(_outputBuffer + 2, 0);
    putBe16(_outputBuffer + 4, 3);
    _outputBuffer[6] = m_requestUnitId;
    // The high bit marks an exception: function 3 is answered as 0x83, function 16 as 0x90.
    _outputBuffer[7] = quint8((functionCode & 0x7F) | 0x80);
    _outputBuffer[8] = exceptionCode;
    write(_outputBuffer, 9);
}

bool MODBUSConnection::write(const quint8 *bytes, int length)
{
    // Part of an answer would throw off the client's framing for everything after it, so a frame
    // that does not fit is left out whole. Both senders ignore the result, and the connection
    // carries on.
    if (_writeBuffer.spaceAvailable() < length) {
        _manager->debugLine("\n\n=============================\n\nWRITE BUFFER FULL : SKIPPING WRITE\n\n"
                            "=============================\n\n");
        return false;
    }
    return _writeBuffer.add(bytes, length);
}

// May take fewer bytes than offered; the caller drops just the number returned. Gives -1 without a
// socket.
int MODBUSConnection::writeToTransport(const quint8 *bytes, int length)
{
    _manager->portLog(LogTypeWrite, LogProtocolMODBUS_TCP_Slave, bytes, length);
    if (_socket <= 0)
        return -1;
    // A peer gone away gives an error here, not a SIGPIPE.
    return int(::send(_socket, bytes, size_t(length), MSG_NOSIGNAL));
}

// Leaves the bytes in the ring, so whatever the socket refuses can be offered again.
void MODBUSConnection::getWriteData(int count, quint8 *buffer) const
{
    _writeBuffer.peek(buffer, count, 0);
}

void MODBUSConnection::dropWriteData(int count)
{
    _writeBuffer.remove(nullptr, count);
}

// Swaps the bytes of each pair. An odd last byte is not copied: a length of 3 writes two bytes.
// The buffers must not overlap, because the second assignment reads a source byte after the first
// has written.
void MODBUSConnection::swapCopy(quint8 *destination, const quint8 *source, int length)
{
    for (int i = 0; i + 1 < length; i += 2) {
        destination[i] = source[i + 1];
        destination[i + 1] = source[i];
    }
}
