// Typed view of data-file records: the value type codes stored for each field, one field
// with its value (DataFileMnemonic) and a record type with its fields (DataFileRecordType).
#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

#include <memory>

class DataFileTemplate;

// One field of a record: its description and its value as little-endian bytes.
class DataFileMnemonic
{
public:
    DataFileMnemonic() = default;

    QString name() const { return _name; }
    void setName(const QString &name) { _name = name; }
    QString description() const { return _description; }
    void setDescription(const QString &description) { _description = description; }
    qint32 valueType() const { return _valueType; }
    void setValueType(qint32 valueType) { _valueType = valueType; }
    qint32 count() const { return _count; }
    void setCount(qint32 count) { _count = count; }
    QString unitsClass() const { return _unitsClass; }
    void setUnitsClass(const QString &unitsClass) { _unitsClass = unitsClass; }
    QString scaleGroup() const { return _scaleGroup; }
    void setScaleGroup(const QString &scaleGroup) { _scaleGroup = scaleGroup; }
    qint32 categoryBits() const { return _categoryBits; }
    void setCategoryBits(qint32 bits) { _categoryBits = bits; }
    QByteArray value() const { return _value; }

    // Each sets the value type and count and makes the value exactly the element bytes.
    void setValue(float value);
    void setValue(int value);
    void setValue(unsigned int value);
    void setValue(short value);
    void setValue(unsigned short value);
    void setValue(signed char value);
    void setValue(unsigned char value);
    // Text: value type 5, count = length + 1, the bytes and their terminating zero.
    void setValue(const char *text);

    // Count x element width of the value type; 0 for a negative count.
    int dataLength() const;

    // Writes dataLength() bytes to the destination, which must have room for them. A value
    // shorter than the field is padded with zeros. Answers the length written.
    int writeToRecord(char *destination) const;
    // Takes dataLength() bytes from the source as the value. Answers the length read.
    int extractFromRecord(const char *source);

    // The field `name` (whole, case-sensitive) of the record type `id` of a template, with
    // an empty value; null when the template lacks the type or the field.
    static std::unique_ptr<DataFileMnemonic> fromTemplate(quint8 id, const QString &name,
                                                          const DataFileTemplate &source);

private:
    QString _name;
    QString _description;
    qint32 _valueType = 0;
    qint32 _count = 0;
    QString _unitsClass;
    QString _scaleGroup;
    qint32 _categoryBits = 0;
    QByteArray _value;
};

// A record type id with its fields in record order.
class DataFileRecordType
{
public:
    // Value type codes of a field, stored as one byte per field in headers and templates.
    enum MnemonicType {
        Int32 = 0,
        UInt32 = 1,
        Int16 = 2,
        UInt16 = 3,
        Int8 = 4,
        UInt8 = 5, // a run of them holds text
        Float = 6,
    };

    // Bytes per element of a value type; any unknown code counts as 4.
    static int elementWidth(int valueType);

    DataFileRecordType() = default;
    explicit DataFileRecordType(quint8 id) : _id(id) {}

    quint8 id() const { return _id; }
    void setId(quint8 id) { _id = id; }
    QVector<DataFileMnemonic> &fields() { return _fields; }
    const QVector<DataFileMnemonic> &fields() const { return _fields; }
    void addField(const DataFileMnemonic &field) { _fields.append(field); }

    // 1 + the sum of the fields' data lengths.
    int recordLength() const;

    // Writes the id as byte 0 and the fields after it; the destination must have room for
    // recordLength() bytes. Answers recordLength().
    int writeToRecord(char *destination) const;
    // As above, but answers -1 and writes nothing when capacity is below recordLength().
    int writeToRecord(char *destination, int capacity) const;
    // Fills the fields from byte 1 on (the id byte is not read). Answers recordLength().
    int extractFromRecord(const char *source);
    // As above, but answers -1 and changes nothing when length is below recordLength().
    int extractFromRecord(const char *source, int length);

private:
    quint8 _id = 0;
    QVector<DataFileMnemonic> _fields;
};
