// The register map the MODBUS slave processes serve: 10,000 input and 10,000 holding
// registers, each with a value type and a 16-bit value, encoded into answer bytes in the
// process's byte and word order. Either in a shared-memory segment (netresponder) or in a
// private block (lineresponder).
#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>

class QSharedMemory;

// The map proper: fixed native little-endian layout, 120,000 bytes.
struct MODBUSMapData {
    static constexpr int RegistersPerMode = 10000;
    qint32 _registerTypes[2][RegistersPerMode]; // MODBUSMapSimple::Type per register
    quint16 _registers[2][RegistersPerMode];    // value per register
};
static_assert(sizeof(MODBUSMapData) == 120000, "the map layout is fixed");

class MODBUSMapSimple
{
public:
    enum Mode { Input = 0, Holding = 1 };
    enum Type {
        None = 0, // not defined
        Int16 = 1,
        Int32 = 2,   // two registers: low half first in the store
        Float32 = 3, // two registers: low half first in the store
        Text = 4,    // two characters per register, first in the low byte
        SpecialRegisterEndianMode = 5,
        SpecialRegisterEndianModeInt32 = 6,
        SpecialRegisterEndianModeFloat32 = 7,
    };
    enum EndianMode { BigEndian = 0, LittleEndian = 1 };

    // Bytes of the shared segment: the time-stamp word, then the map.
    static constexpr int SegmentSize = 4 + int(sizeof(MODBUSMapData));
    static constexpr int InputBase = 30001;
    static constexpr int HoldingBase = 40001;

    // An empty key makes a private store; otherwise the segment of that key is created,
    // or attached when it exists. Either way the map starts cleared. readLog, when given,
    // receives the "readRegisters(s=%d,c=%d)" lines.
    explicit MODBUSMapSimple(const QString &sharedMemoryKey = QString(),
                             std::function<void(const QByteArray &)> readLog = {});
    ~MODBUSMapSimple();

    MODBUSMapSimple(const MODBUSMapSimple &) = delete;
    MODBUSMapSimple &operator=(const MODBUSMapSimple &) = delete;

    bool hasFailed() const { return _failed; }
    // True when this store created its segment (false: attached to an existing one).
    bool createdSegment() const { return _created; }
    bool reattach();

    qint32 getLatestTimestamp();
    void setLatestTimestamp(qint32 seconds);

    // Defines n values from start (two registers each for Int32 and Float32); false, with
    // nothing changed, when the run leaves the mode's range or the mode is unknown.
    bool defineRegisters(int mode, int type, int start, int n, quint32 value);
    // Encodes count registers from start into buffer (room for 2 x count bytes); false
    // when a register in the run is undefined or the run leaves the range.
    bool readRegisters(int mode, quint8 *buffer, int start, int count);
    // Stores count native 16-bit values from start; types are not looked at.
    bool receiveNewRegisterData(int mode, const quint8 *block, int start, int count);
    // Clients' writes never reach the store.
    bool writeRegisters(const quint8 *buffer, int start, int count);

    // Type and value of one register (for tests and tools); None / 0 outside the range.
    int registerType(int mode, int reg) const;
    quint16 registerValue(int mode, int reg) const;

    // Word-order settings of this process (not part of the segment).
    EndianMode _endianMode = BigEndian;
    EndianMode _endianModeInt32 = BigEndian;
    EndianMode _endianModeFloat32 = BigEndian;

private:
    // Whether [start, start + span) lies inside the mode's definable range; the sum is
    // formed in 64 bits so no count passes by wrapping.
    static bool inRange(int mode, int start, qint64 span);
    static int base(int mode) { return mode == Input ? InputBase : HoldingBase; }
    void clear();
    void lock();
    void unlock();
    void appendWord(quint8 *&out, quint16 value) const;

    bool _failed = false;
    bool _created = false;
    QString _sharedMemoryKey;
    QSharedMemory *_memory = nullptr;
    MODBUSMapData *_map = nullptr;
    qint32 *_latestTimestamp = nullptr;
    std::function<void(const QByteArray &)> _readLog;
};
