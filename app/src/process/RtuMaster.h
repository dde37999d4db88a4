// The MODBUS RTU master requests that the device processes share: request frames with
// their CRC, the line direction switched around a transmission, the answer read until the
// line falls silent (or its deadline passes) with the echo of an RS-485 transmission
// skipped, the CRC verdict, and the byte-order helpers of the slave types. Each process picks its variant's
// policy.
#pragma once

#include "EndianSwap.h"

#include <QByteArray>
#include <QtGlobal>

class SerialUnitProcess;

// How one process's copy of the requests differs from the fullest form (linepoller's).
struct RtuPolicy {
    enum Variant { LinePoller, Tarvix, ZirUdu, MorningstarRD1 };

    Variant variant = LinePoller;
    int masterProtocol = 2; // traffic-log protocol of sent frames
    int slaveProtocol = 1;  // traffic-log protocol of received frames

    static RtuPolicy forVariant(Variant variant);
};

// Largest RTU frame; answer buffers hold at least this many bytes.
constexpr int RtuMaxFrame = 256;
// Registers one write-multiple request may carry (the protocol's limit for function 16).
constexpr int RtuMaxWriteRegisters = 123;

// Request frames, CRC appended low byte first; empty when the request is refused.
QByteArray rtuReadRequest(int slaveAddress, int functionCode, int startRegister, int registerCount);
QByteArray rtuWriteRequest(int slaveAddress, int reg, quint16 value);
QByteArray rtuMultiWriteRequest(int slaveAddress, int startRegister, int registerCount,
                                const unsigned char *values);

// The verdict on a received frame: "CRC OK", "CRC OK(B)" (one stray byte after a good
// frame) or "CRC ERROR"; good tells whether the frame is usable.
QByteArray rtuCrcVerdict(const unsigned char *message, int length, bool *good);
// Lower-case hex digits of the bytes, no separators.
QByteArray rtuHex(const unsigned char *bytes, int length);

// Byte-order helpers (EndianSwap.h): the value's bytes as they stand in a response (first
// register first, each high byte first) rearranged in place into little-endian order.
// One register copied with its two bytes exchanged.
void copy16(unsigned char *destination, const unsigned char *source);

// The requests of one process on its serial port. Blocks for each exchange: the loop's
// work is one request and its answer at a time.
class RtuMaster
{
public:
    RtuMaster(SerialUnitProcess &process, const RtuPolicy &policy);

    // Each returns 1 once the frame is on the line; 0 when the request was refused
    // (a write of more than 123 registers) and nothing was sent.
    int send_request(int slaveAddress, int functionCode, int startRegister, int registerCount);
    int send_write_request(int slaveAddress, int reg, quint16 value);
    int send_multi_write_request(int slaveAddress, int startRegister, int registerCount,
                                 const unsigned char *values);

    // Reads one answer into message (at least RtuMaxFrame bytes), sets its length and
    // returns whether its CRC is good. retryAllowance lengthens the sensor hub's quiet time.
    bool read_response(unsigned char *message, int &msgLength, int retryAllowance = 0);
    // Checks a frame's CRC and logs it as the variant does.
    bool parse_message(const char *label, const unsigned char *message, int msgLength);
    // Waits until the port has input or the time passes; true when input is ready.
    bool wait_for_comms(int timeoutMicroseconds);

    // Bytes of the own transmission still expected back as echo.
    int pending() const { return m_pending; }

private:
    int sendFrame(const QByteArray &frame, const char *label, int kind);
    // Discards unread input, and with it any echo still owed.
    void flushInput(int fd);
    // How long one answer may take in all, from the start of its read.
    qint64 answerDeadlineMs(int limitBefore, int limitAfter, int waitUs) const;
    void directionTransmit();
    void directionReceive();
    // One byte from the port: 1 read, 0 nothing waiting, negative a failed read.
    int readByte(unsigned char *byte);

    SerialUnitProcess &m_process;
    RtuPolicy m_policy;
    int m_pending = 0;
};
