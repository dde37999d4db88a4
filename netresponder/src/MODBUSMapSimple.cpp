// The register store: bounds, definitions, feed values and the answer encodings.
#include "MODBUSMapSimple.h"

#include <QSharedMemory>

#include <cstring>

// Keeps a table of register types and 16-bit values and encodes runs of it into answer bytes. The
// constructor puts the table in a private heap block or a shared segment and sets _map and
// _latestTimestamp, so the other methods need not know which was chosen. Methods given a register
// number first test it with inRange(), then subtract base() to get an array index. If the storage
// cannot be had, _failed is set and later reads and writes return early instead of following null
// pointers.
MODBUSMapSimple::MODBUSMapSimple(const QString &sharedMemoryKey,
                                 std::function<void(const QByteArray &)> readLog)
    : _sharedMemoryKey(sharedMemoryKey), _readLog(std::move(readLog))
{
    // In private mode _memory stays null; lock(), unlock() and the destructor tell the two modes
    // apart by that.
    if (_sharedMemoryKey.isEmpty()) {
        _map = new MODBUSMapData;
        _latestTimestamp = new qint32(0);
        _created = true;
        clear();
        return;
    }
    _memory = new QSharedMemory(_sharedMemoryKey);
    // create() fails when the segment already exists, so attaching is the second choice. An
    // existing segment must hold at least 120,004 bytes, or the end of the map would lie outside
    // it.
    if (_memory->create(SegmentSize, QSharedMemory::ReadWrite)) {
        _created = true;
    } else if (!_memory->attach(QSharedMemory::ReadWrite) || _memory->size() < SegmentSize) {
        _failed = true;
        if (_memory->isAttached())
            _memory->detach();
        delete _memory;
        _memory = nullptr;
        return;
    }
    char *data = static_cast<char *>(_memory->data());
    _latestTimestamp = reinterpret_cast<qint32 *>(data);
    _map = reinterpret_cast<MODBUSMapData *>(data + 4);
    // A segment left by an earlier instance holds a map scada no longer describes: start
    // empty either way, scada defines everything again.
    clear();
}

MODBUSMapSimple::~MODBUSMapSimple()
{
    if (_failed)
        return;
    if (!_memory) {
        delete _map;
        delete _latestTimestamp;
        return;
    }
    _memory->detach();
    delete _memory;
}

// Zeroed types read as None, so reads of one or more registers are refused until they are defined
// again.
void MODBUSMapSimple::clear()
{
    lock();
    *_latestTimestamp = 0;
    std::memset(_map, 0, sizeof(MODBUSMapData));
    unlock();
}

void MODBUSMapSimple::lock()
{
    if (_memory)
        _memory->lock();
}

void MODBUSMapSimple::unlock()
{
    if (_memory)
        _memory->unlock();
}

bool MODBUSMapSimple::reattach()
{
    if (!_memory || _failed)
        return false;
    _memory->detach();
    if (!_memory->attach(QSharedMemory::ReadWrite) || _memory->size() < SegmentSize) {
        _failed = true;
        _map = nullptr;
        _latestTimestamp = nullptr;
        return false;
    }
    // The segment may be mapped at another address after attaching, so both pointers are worked
    // out again. The contents are kept, unlike in the constructor.
    char *data = static_cast<char *>(_memory->data());
    _latestTimestamp = reinterpret_cast<qint32 *>(data);
    _map = reinterpret_cast<MODBUSMapData *>(data + 4);
    return true;
}

qint32 MODBUSMapSimple::getLatestTimestamp()
{
    if (_failed)
        return 0;
    lock();
    const qint32 value = *_latestTimestamp;
    unlock();
    return value;
}

void MODBUSMapSimple::setLatestTimestamp(qint32 seconds)
{
    if (_failed)
        return;
    lock();
    *_latestTimestamp = seconds;
    unlock();
}

bool MODBUSMapSimple::inRange(int mode, int start, qint64 span)
{
    if (mode != Input && mode != Holding)
        return false;
    const int first = base(mode);
    // The end of the run, start + span, may equal the limit: 49998 with span 1 gives 49999 and
    // passes, 49999 with span 1 does not. An accepted register therefore has index 9997 at most,
    // which keeps index + 1 inside the arrays for pairs.
    const qint64 limit = first + MODBUSMapData::RegistersPerMode - 2; // 39999 / 49999
    return start >= first && qint64(start) + span <= limit;
}

bool MODBUSMapSimple::defineRegisters(int mode, int type, int start, int n, quint32 value)
{
    if (_failed)
        return false;
    const bool pair = type == Int32 || type == Float32;
    // A negative n counts as an empty run: start is still tested, nothing is stored and the result
    // is true.
    const qint64 span = n < 0 ? 0 : (pair ? 2 * qint64(n) : qint64(n));
    if (!inRange(mode, start, span))
        return false;
    lock();
    int index = start - base(mode);
    for (int i = 0; i < n; ++i) {
        // Only the first register of a pair gets the type; the second keeps the one it had. Int32
        // 0x12345678 at 40001 stores 0x5678 there and 0x1234 at 40002.
        _map->_registerTypes[mode][index] = type;
        _map->_registers[mode][index] = quint16(value & 0xFFFF);
        if (pair) {
            _map->_registers[mode][index + 1] = quint16(value >> 16);
            index += 2;
        } else {
            index += 1;
        }
    }
    unlock();
    return true;
}

bool MODBUSMapSimple::receiveNewRegisterData(int mode, const quint8 *block, int start, int count)
{
    if (_failed || count < 0 || !inRange(mode, start, count))
        return false;
    lock();
    const int index = start - base(mode);
    // Bytes arrive low first: 0x34, 0x12 become 0x1234. The block must hold 2 x count bytes.
    for (int i = 0; i < count; ++i)
        _map->_registers[mode][index + i] = quint16(block[2 * i] | (block[2 * i + 1] << 8));
    unlock();
    return true;
}

void MODBUSMapSimple::appendWord(quint8 *&out, quint16 value) const
{
    if (_endianMode == BigEndian) {
        *out++ = quint8(value >> 8);
        *out++ = quint8(value);
    } else {
        *out++ = quint8(value);
        *out++ = quint8(value >> 8);
    }
}

bool MODBUSMapSimple::readRegisters(int mode, quint8 *buffer, int start, int count)
{
    if (_readLog)
        _readLog(QByteArray("readRegisters(s=") + QByteArray::number(start) +
                 ",c=" + QByteArray::number(count) + ")");
    if (_failed || count < 0 || !inRange(mode, start, count))
        return false;
    lock();
    const int first = start - base(mode);
    const int end = first + count;
    const qint32 *types = _map->_registerTypes[mode];
    const quint16 *values = _map->_registers[mode];
    quint8 *out = buffer;
    bool ok = true;
    for (int i = first; i < end && ok; ++i) {
        switch (types[i]) {
        case Int16:
            appendWord(out, values[i]);
            break;
        // Characters go out low byte first whatever _endianMode says, so text keeps its order.
        case Text:
            *out++ = quint8(values[i]);
            *out++ = quint8(values[i] >> 8);
            break;
        case Int32:
        case Float32: {
            const EndianMode order = types[i] == Int32 ? _endianModeInt32 : _endianModeFloat32;
            const quint16 low = values[i];
            const quint16 high = values[i + 1];
            appendWord(out, order == BigEndian ? high : low);
            // A run may end between the halves of a pair; the second half is then left out, as it
            // would overrun the 2 x count bytes of the buffer. With the default orders, 0x12345678
            // read with count 1 gives 12 34, with count 2 it gives 12 34 56 78.
            if (i + 1 < end) {
                appendWord(out, order == BigEndian ? low : high);
                ++i;
            }
            break;
        }
        // Undefined registers and the SpecialRegister types end the read. Bytes encoded before
        // that stay in the buffer, so callers must go by the result.
        default:
            ok = false;
            break;
        }
    }
    unlock();
    return ok;
}

bool MODBUSMapSimple::writeRegisters(const quint8 *, int, int)
{
    return false;
}

int MODBUSMapSimple::registerType(int mode, int reg) const
{
    if (_failed || !inRange(mode, reg, 1))
        return None;
    return _map->_registerTypes[mode][reg - base(mode)];
}

quint16 MODBUSMapSimple::registerValue(int mode, int reg) const
{
    if (_failed || !inRange(mode, reg, 1))
        return 0;
    return _map->_registers[mode][reg - base(mode)];
}
