// Record fields and record types: values as little-endian bytes, whole records in and out.
#include "DataFileRecordType.h"

#include "DataFileBytes.h"
#include "DataFileTemplate.h"

#include <cstring>

using namespace DataFileBytes;

// Field lengths both in this file and in DataFileTemplate::mnemonicLength() come from this table,
// so changing a width moves the fields that follow in a record.
int DataFileRecordType::elementWidth(int valueType)
{
    switch (valueType) {
    case Int16:
    case UInt16:
        return 2;
    case Int8:
    case UInt8:
        return 1;
    // Int32, UInt32 and Float land here together with unknown codes, so a field of unknown type
    // still has a length and the next field's offset can be worked out.
    default:
        return 4;
    }
}

// ---- DataFileMnemonic ----

namespace
{

// The size of T decides how many bytes are stored, so the integer setters name a fixed-width type;
// 258 as quint16 gives the bytes 02 01.
template <typename T> QByteArray littleEndianBytes(T value)
{
    QByteArray bytes(int(sizeof(T)), '\0');
    qToLittleEndian<T>(value, bytes.data());
    return bytes;
}

} // namespace

// Type, count and bytes change together, so dataLength() matches the stored bytes, here 1 x 4. A
// later setCount() or setValueType() can undo that match, and writeToRecord() then cuts or pads.
void DataFileMnemonic::setValue(float value)
{
    _valueType = DataFileRecordType::Float;
    _count = 1;
    _value = littleEndianBytes(value);
}

void DataFileMnemonic::setValue(int value)
{
    _valueType = DataFileRecordType::Int32;
    _count = 1;
    _value = littleEndianBytes<qint32>(value);
}

void DataFileMnemonic::setValue(unsigned int value)
{
    _valueType = DataFileRecordType::UInt32;
    _count = 1;
    _value = littleEndianBytes<quint32>(value);
}

void DataFileMnemonic::setValue(short value)
{
    _valueType = DataFileRecordType::Int16;
    _count = 1;
    _value = littleEndianBytes<qint16>(value);
}

void DataFileMnemonic::setValue(unsigned short value)
{
    _valueType = DataFileRecordType::UInt16;
    _count = 1;
    _value = littleEndianBytes<quint16>(value);
}

void DataFileMnemonic::setValue(signed char value)
{
    _valueType = DataFileRecordType::Int8;
    _count = 1;
    _value = QByteArray(1, char(value));
}

void DataFileMnemonic::setValue(unsigned char value)
{
    _valueType = DataFileRecordType::UInt8;
    _count = 1;
    _value = QByteArray(1, char(value));
}

void DataFileMnemonic::setValue(const char *text)
{
    // Null is taken as empty text, which still makes a field of one zero byte.
    const QByteArray bytes(text ? text : "");
    _valueType = DataFileRecordType::UInt8;
    // "abc" gives a count of 4 and, at one byte per element, a data length of 4.
    _count = int(bytes.size()) + 1;
    _value = bytes;
    _value.append('\0');
}

int DataFileMnemonic::dataLength() const
{
    if (_count <= 0)
        return 0;
    // The product needs 64 bits: 2^30 elements of 4 bytes make 2^32, which would wrap to 0 in 32
    // bits.
    const qint64 length = qint64(_count) * DataFileRecordType::elementWidth(_valueType);
    return length > 0x7fffffff ? 0x7fffffff : int(length);
}

int DataFileMnemonic::writeToRecord(char *destination) const
{
    const int length = dataLength();
    // The field's length rules, not the value's: a short value with its count then set to 3 copies
    // 2 bytes and zeroes 4, while a longer value is cut.
    const int held = qMin(length, int(_value.size()));
    if (held > 0)
        std::memcpy(destination, _value.constData(), size_t(held));
    if (length > held)
        std::memset(destination + held, 0, size_t(length - held));
    return length;
}

int DataFileMnemonic::extractFromRecord(const char *source)
{
    // Type and count must be set beforehand, since they alone decide how many bytes are taken; the
    // source must hold that many.
    const int length = dataLength();
    _value = QByteArray(source, length);
    return length;
}

std::unique_ptr<DataFileMnemonic> DataFileMnemonic::fromTemplate(quint8 id, const QString &name,
                                                                 const DataFileTemplate &source)
{
    const DataFileTemplate::RecordTypeEntry entry = source.findRecordType(id);
    if (entry.isNull())
        return nullptr;
    // Template names are held as Latin-1 bytes, so the wanted name is converted once and compared
    // byte for byte.
    const QByteArray wanted = name.toLatin1();
    for (const DataFileTemplateMnemonic &field : entry.fields) {
        if (field.name != wanted)
            continue;
        auto mnemonic = std::make_unique<DataFileMnemonic>();
        mnemonic->_name = QString::fromLatin1(field.name);
        mnemonic->_description = QString::fromLatin1(field.description);
        mnemonic->_valueType = field.valueType;
        mnemonic->_count = field.count;
        mnemonic->_unitsClass = QString::fromLatin1(field.unitsClass);
        mnemonic->_scaleGroup = QString::fromLatin1(field.scaleGroup);
        mnemonic->_categoryBits = field.categoryBits;
        return mnemonic;
    }
    return nullptr;
}

// ---- DataFileRecordType ----

int DataFileRecordType::recordLength() const
{
    // The 1 is the id byte: a Float and a UInt16 field, one element each, give 1 + 4 + 2 = 7.
    qint64 length = 1;
    for (const DataFileMnemonic &field : _fields)
        length += field.dataLength();
    return length > 0x7fffffff ? 0x7fffffff : int(length);
}

int DataFileRecordType::writeToRecord(char *destination) const
{
    destination[0] = char(_id);
    int offset = 1;
    for (const DataFileMnemonic &field : _fields)
        offset += field.writeToRecord(destination + offset);
    return offset;
}

int DataFileRecordType::writeToRecord(char *destination, int capacity) const
{
    // The check comes before the first byte is written, so a refused record leaves the destination
    // untouched.
    if (capacity < recordLength())
        return -1;
    return writeToRecord(destination);
}

int DataFileRecordType::extractFromRecord(const char *source)
{
    int offset = 1;
    // Fields are filled in list order with their present types and counts, so the list must
    // describe this record before the call.
    for (DataFileMnemonic &field : _fields)
        offset += field.extractFromRecord(source + offset);
    return offset;
}

int DataFileRecordType::extractFromRecord(const char *source, int length)
{
    if (length < recordLength())
        return -1;
    return extractFromRecord(source);
}
