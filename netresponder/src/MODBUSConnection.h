// One accepted MODBUS TCP client: the byte stream cut into MBAP frames, functions 3, 4, 6
// and 16 served through the register rules, answers queued for the manager to write.
#pragma once

#include "SCircularBuffer.h"

#include <QtGlobal>

#include <netinet/in.h>

class MODBUSManager;

class MODBUSConnection
{
public:
    static constexpr int InputCapacity = 1024;    // bytes of an unfinished frame held
    static constexpr int OutputCapacity = 1024;   // one answer frame
    static constexpr int RingSize = 65536;        // queued answer bytes (at most size - 1)
    static constexpr quint32 MaxByteAgeMs = 5000; // held bytes older than this are dropped
    // MBAP length field: unit identifier + PDU; a header outside these closes the connection.
    static constexpr int MinFrameLength = 2;
    static constexpr int MaxFrameLength = 254;
    // MBAP protocol identifier of MODBUS; any other value closes the connection.
    static constexpr int ModbusProtocolId = 0;
    // Unit identifier of a request meant for the server itself (a direct TCP server).
    static constexpr int ServerUnitId = 255;
    // Protocol limits of the register functions.
    static constexpr int MaxReadRegisters = 125;
    static constexpr int MaxWriteRegisters = 123;

    // MODBUS function codes served.
    enum Function {
        ReadHoldingRegisters = 3,
        ReadInputRegisters = 4,
        WriteSingleRegister = 6,
        WriteMultipleRegisters = 16,
    };
    // MODBUS exception codes sent.
    enum Exception {
        IllegalFunction = 1,
        IllegalDataAddress = 2,
        IllegalDataValue = 3,
    };

    MODBUSConnection(MODBUSManager *manager, int socket, const sockaddr_in &peer);
    ~MODBUSConnection();

    MODBUSConnection(const MODBUSConnection &) = delete;
    MODBUSConnection &operator=(const MODBUSConnection &) = delete;

    // Takes a chunk read from the socket (any size) and serves every complete frame.
    void addInputBytes(const quint8 *bytes, int count);
    void dropInputBytes(int count);

    void sendResponse(quint16 transactionId, quint16 length, quint8 functionCode);
    void sendErrorResponse(quint16 transactionId, quint8 functionCode, quint8 exceptionCode);
    // Queues an answer whole, or drops it whole when the ring lacks room.
    bool write(const quint8 *bytes, int length);
    // Hands bytes to the socket; what the socket's write returned.
    int writeToTransport(const quint8 *bytes, int length);

    int writeCount() const { return _writeBuffer.dataAvailable(); }
    void getWriteData(int count, quint8 *buffer) const;
    void dropWriteData(int count);

    void close();
    bool needsToDrop() const { return _needsToDrop; }
    void setNeedsToDrop() { _needsToDrop = true; }
    int handle() const { return _socket; }
    int inputCount() const { return _inputCount; }
    // Milliseconds since the client last sent a byte (or connected), on the manager's tick.
    quint32 idleMs() const;

    static void swapCopy(quint8 *destination, const quint8 *source, int length);

private:
    // Serves the frames held; stops at an incomplete one, or at a malformed header, which
    // flags the connection to be dropped.
    void parseFrames();
    bool isOwnUnit(int unitId) const;
    // Serves one complete frame of the own unit; pdu starts at the function code.
    void serve(quint16 transactionId, const quint8 *pdu, int pduLength);
    QByteArray peerText() const;

    MODBUSManager *_manager;
    int _socket;
    sockaddr_in _sa;
    SCircularBuffer _writeBuffer;
    bool _needsToDrop = false;
    int _inputCount = 0;
    quint32 _inputTimestamps[InputCapacity];
    quint8 _inputBuffer[InputCapacity];
    quint8 _outputBuffer[OutputCapacity];
    quint8 m_requestUnitId = 0; // echoed in the answer being built
    quint32 m_lastActivityTick;
};
