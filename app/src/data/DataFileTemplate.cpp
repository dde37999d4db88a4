// Data-file templates: building, finding, and the ".gdft" file layout.
#include "DataFileTemplate.h"

#include "DataFileBytes.h"
#include "DataFileRecordType.h"
#include "StagedFile.h"
#include "UnitPaths.h"

#include <QFile>

using namespace DataFileBytes;

namespace
{

// A name as stored: at most `maxBytes` bytes, cut on a character boundary.
QByteArray storedUtf8(const QString &text, int maxBytes)
{
    // A UTF-16 unit never takes less than one byte in UTF-8, so units beyond maxBytes could not
    // fit; dropping them first keeps the loop below short.
    QString cut = text.left(maxBytes);
    QByteArray bytes = cut.toUtf8();
    // Shortening the text and encoding it again avoids cutting inside a multi-byte sequence. With
    // a limit of 64, forty "é" start at 80 bytes and lose eight characters to reach 64.
    while (bytes.size() > maxBytes) {
        cut.chop(1);
        bytes = cut.toUtf8();
    }
    return bytes;
}

// Latin-1 takes one byte per character, so cutting the encoded bytes cannot split one. Names pass
// through here before they are compared or stored, which keeps duplicate checks in step with the
// file.
QByteArray storedLatin1(const QString &text, int maxBytes)
{
    return text.toLatin1().left(maxBytes);
}

} // namespace

// ---- Field, scale group and conversion layouts ----

QByteArray DataFileTemplateMnemonic::toBytes() const
{
    // Fields are packed without alignment gaps, so each offset is the previous offset plus the
    // previous width: 192 + 1 = 193, 193 + 2 = 195, and at the end 325 + 4 = 329, which is Size.
    // The text widths are one more than the longest text, for the closing zero.
    QByteArray out(Size, '\0');
    char *p = out.data();
    putText(p + 0, 65, name);
    putText(p + 65, 127, description);
    putU8(p + 192, valueType);
    putU16(p + 193, count);
    putText(p + 195, 65, unitsClass);
    putText(p + 260, 65, scaleGroup);
    putI32(p + 325, categoryBits);
    return out;
}

// Mirrors toBytes() offset for offset, so a layout change must be made in both. The caller must
// supply Size readable bytes; load() checks that before calling.
DataFileTemplateMnemonic DataFileTemplateMnemonic::fromBytes(const char *p)
{
    DataFileTemplateMnemonic m;
    m.name = getText(p + 0, 65);
    m.description = getText(p + 65, 127);
    m.valueType = getU8(p + 192);
    m.count = getU16(p + 193);
    m.unitsClass = getText(p + 195, 65);
    m.scaleGroup = getText(p + 260, 65);
    m.categoryBits = getI32(p + 325);
    return m;
}

QByteArray DataFileTemplateScaleGroup::toBytes() const
{
    // The three doubles start at 131, an odd offset, which is why the values go through the
    // unaligned put functions rather than a struct copy. The last colour ends at 164 + 4 = 168,
    // the Size.
    QByteArray out(Size, '\0');
    char *p = out.data();
    putText(p + 0, 65, name);
    putText(p + 65, 65, unitsClass);
    putU8(p + 130, autoScale);
    putF64(p + 131, lowerBound);
    putF64(p + 139, upperBound);
    putF64(p + 147, minimumDelta);
    putU16(p + 155, graphColumn);
    putU8(p + 157, graphTop);
    putU8(p + 158, graphBottom);
    putU8(p + 159, autoColour);
    putU32(p + 160, colourFc);
    putU32(p + 164, colourBc);
    return out;
}

// Reads the same offsets as toBytes() above. Bounds and flags are taken as stored, without checks;
// a group whose name field starts with a zero comes back as null.
DataFileTemplateScaleGroup DataFileTemplateScaleGroup::fromBytes(const char *p)
{
    DataFileTemplateScaleGroup g;
    g.name = getText(p + 0, 65);
    g.unitsClass = getText(p + 65, 65);
    g.autoScale = getU8(p + 130);
    g.lowerBound = getF64(p + 131);
    g.upperBound = getF64(p + 139);
    g.minimumDelta = getF64(p + 147);
    g.graphColumn = getU16(p + 155);
    g.graphTop = getU8(p + 157);
    g.graphBottom = getU8(p + 158);
    g.autoColour = getU8(p + 159);
    g.colourFc = getU32(p + 160);
    g.colourBc = getU32(p + 164);
    return g;
}

QByteArray DataFileTemplateUnitsConversion::toBytes() const
{
    // The widest of the three layouts: four texts fill bytes 0 to 211, numbers and single bytes
    // follow, and the format text closes it at 271 + 33 = 304, the Size.
    QByteArray out(Size, '\0');
    char *p = out.data();
    putText(p + 0, 65, name);
    putText(p + 65, 65, unitsClass);
    putText(p + 130, 17, unitsText);
    putText(p + 147, 65, unitsLongText);
    putU8(p + 212, scalingMethod);
    putF64(p + 213, rawOffset);
    putF64(p + 221, factor);
    putF64(p + 229, scaledOffset);
    putU8(p + 237, rangeCheckOn);
    putF64(p + 238, minimumValid);
    putF64(p + 246, maximumValid);
    putF64(p + 254, unitEpsilon);
    putU8(p + 262, displayMethod);
    putI32(p + 263, width);
    putU8(p + 267, base);
    // The format type and fill character are plain single bytes, so they need neither a byte order
    // nor a terminator.
    p[268] = formatType;
    putU8(p + 269, precision);
    p[270] = fillCharacter;
    putText(p + 271, 33, format);
    return out;
}

// Must stay the exact reverse of toBytes(), including the 32-bit width at the unaligned offset
// 263. Needs Size readable bytes, as load() ensures.
DataFileTemplateUnitsConversion DataFileTemplateUnitsConversion::fromBytes(const char *p)
{
    DataFileTemplateUnitsConversion c;
    c.name = getText(p + 0, 65);
    c.unitsClass = getText(p + 65, 65);
    c.unitsText = getText(p + 130, 17);
    c.unitsLongText = getText(p + 147, 65);
    c.scalingMethod = getU8(p + 212);
    c.rawOffset = getF64(p + 213);
    c.factor = getF64(p + 221);
    c.scaledOffset = getF64(p + 229);
    c.rangeCheckOn = getU8(p + 237);
    c.minimumValid = getF64(p + 238);
    c.maximumValid = getF64(p + 246);
    c.unitEpsilon = getF64(p + 254);
    c.displayMethod = getU8(p + 262);
    c.width = getI32(p + 263);
    c.base = getU8(p + 267);
    c.formatType = p[268];
    c.precision = getU8(p + 269);
    c.fillCharacter = p[270];
    c.format = getText(p + 271, 33);
    return c;
}

// ---- The template ----

DataFileTemplate::DataFileTemplate(const QString &name, qint32 owner, QObject *parent)
    : QObject(parent), _name(storedUtf8(name, 64)), _owner(owner)
{
}

QString DataFileTemplate::templateDir()
{
    return UnitPaths::configFolder() + QStringLiteral("/templates");
}

QString DataFileTemplate::defaultFilename() const
{
    // Both texts go into one arg() call, which replaces in a single pass, so a "%1" inside the
    // name is not expanded again.
    return QStringLiteral("%1/%2.gdft").arg(templateDir(), name());
}

bool DataFileTemplate::exists() const
{
    // An empty path selects the default file, the same one save() and load() use when called
    // without a path.
    return QFile::exists(resolvedPath(QString()));
}

QString DataFileTemplate::name() const
{
    return QString::fromUtf8(_name);
}

QString DataFileTemplate::resolvedPath(const QString &path) const
{
    // Only the default path is mapped to this machine; a path given by the caller is used as it
    // stands, so it must already be a machine path.
    return path.isEmpty() ? UnitPaths::machinePath(defaultFilename()) : path;
}

bool DataFileTemplate::addRecordType(const QString &name, quint8 id)
{
    // The name is cut before the duplicate check, so two names that differ only after their 64th
    // character count as the same.
    const QByteArray stored = storedLatin1(name, 64);
    if (hasRecordType(stored) || hasRecordType(id))
        return false;
    RecordTypeEntry entry;
    entry.name = stored;
    entry.id = id;
    _recordTypes.append(entry);
    return true;
}

bool DataFileTemplate::addRecordTypeMnemonic(quint8 id, const QString &name, const QString &unitsClass,
                                             const QString &description, qint32 categoryBits,
                                             quint8 valueType, int count, const QString &scaleGroup)
{
    // The entry is changed in place through a reference; findRecordType() would not do, because it
    // answers a copy.
    for (RecordTypeEntry &entry : _recordTypes) {
        if (entry.id != id)
            continue;
        DataFileTemplateMnemonic field;
        field.name = storedLatin1(name, 64);
        field.description = storedLatin1(description, 126);
        field.valueType = valueType;
        // Storing 1 for 0 agrees with mnemonicLength(), which counts 0 as one element.
        field.count = quint16(count == 0 ? 1 : count);
        field.unitsClass = storedLatin1(unitsClass, 64);
        field.scaleGroup = storedLatin1(scaleGroup, 64);
        field.categoryBits = categoryBits;
        entry.fields.append(field);
        // The length and count are kept in step with the list: a Float field of 3 elements adds
        // 12, a following UInt16 of 1 adds 2, so recordTypeLength() answers 14.
        entry.payloadLength = quint16(entry.payloadLength + mnemonicLength(field));
        entry.fieldCount = quint16(entry.fieldCount + 1);
        return true;
    }
    return false;
}

bool DataFileTemplate::addScaleGroup(const QString &name, const QString &unitsClass, bool autoScale,
                                     double lowerBound, double upperBound, double minimumDelta,
                                     bool autoColour, quint32 colourFc, quint32 colourBc, int graphColumn,
                                     int graphTop, int graphBottom)
{
    DataFileTemplateScaleGroup group;
    group.name = storedLatin1(name, 64);
    // Checked on the cut name and before anything is appended, so a refused call leaves the list
    // unchanged.
    if (hasScaleGroup(group.name))
        return false;
    group.unitsClass = storedLatin1(unitsClass, 64);
    group.autoScale = autoScale ? 1 : 0;
    group.lowerBound = lowerBound;
    group.upperBound = upperBound;
    group.minimumDelta = minimumDelta;
    // The casts match the widths in the file, so the column keeps values from 0 to 65535 and top
    // and bottom from 0 to 255.
    group.graphColumn = quint16(graphColumn);
    group.graphTop = quint8(graphTop);
    group.graphBottom = quint8(graphBottom);
    group.autoColour = autoColour ? 1 : 0;
    group.colourFc = colourFc;
    group.colourBc = colourBc;
    _scaleGroups.append(group);
    return true;
}

bool DataFileTemplate::addUnitConversion(const QString &name, const QString &unitsClass,
                                         const QString &unitsText, const QString &unitsLongText,
                                         const QString &format, int scalingMethod, double rawOffset,
                                         double factor, double scaledOffset, bool rangeCheckOn,
                                         double minimumValid, double maximumValid, double unitEpsilon,
                                         int displayMethod, int width, int base, char formatType,
                                         int precision, char fillCharacter)
{
    DataFileTemplateUnitsConversion c;
    c.name = storedLatin1(name, 64);
    // As with scale groups, uniqueness is judged on the name as stored; the units class plays no
    // part, so one name cannot serve two classes.
    if (hasUnitConversion(c.name))
        return false;
    c.unitsClass = storedLatin1(unitsClass, 64);
    c.unitsText = storedLatin1(unitsText, 16);
    c.unitsLongText = storedLatin1(unitsLongText, 64);
    // Method, base and precision are each one byte in the file, while the width below keeps its
    // full 32 bits.
    c.scalingMethod = quint8(scalingMethod);
    c.rawOffset = rawOffset;
    c.factor = factor;
    c.scaledOffset = scaledOffset;
    c.rangeCheckOn = rangeCheckOn ? 1 : 0;
    c.minimumValid = minimumValid;
    c.maximumValid = maximumValid;
    c.unitEpsilon = unitEpsilon;
    c.displayMethod = quint8(displayMethod);
    c.width = width;
    c.base = quint8(base);
    c.formatType = formatType;
    c.precision = quint8(precision);
    c.fillCharacter = fillCharacter;
    c.format = format.isEmpty() ? QByteArray("%1") : storedLatin1(format, 32);
    _unitConversions.append(c);
    return true;
}

bool DataFileTemplate::hasRecordType(const QByteArray &name) const
{
    return !findRecordType(name).isNull();
}

bool DataFileTemplate::hasRecordType(quint8 id) const
{
    // Compares ids directly instead of testing findRecordType(id).isNull(), because isNull() looks
    // at the name and would report an entry with an empty name as missing.
    for (const RecordTypeEntry &entry : _recordTypes)
        if (entry.id == id)
            return true;
    return false;
}

bool DataFileTemplate::hasScaleGroup(const QByteArray &name) const
{
    return !findScaleGroup(name).isNull();
}

bool DataFileTemplate::hasUnitConversion(const QByteArray &name) const
{
    return !findUnitConversion(name).isNull();
}

DataFileTemplate::RecordTypeEntry DataFileTemplate::findRecordType(const QByteArray &name) const
{
    // An empty name is what marks a null entry, so it is never searched for. The result is a copy:
    // changing it does not change the template.
    if (!name.isEmpty())
        for (const RecordTypeEntry &entry : _recordTypes)
            if (entry.name == name)
                return entry;
    return RecordTypeEntry();
}

DataFileTemplate::RecordTypeEntry DataFileTemplate::findRecordType(quint8 id) const
{
    for (const RecordTypeEntry &entry : _recordTypes)
        if (entry.id == id)
            return entry;
    // The default entry has no name, a payload length of 0 and no fields, which recordTypeLength()
    // and findMnemonic() rely on when the id is unknown.
    return RecordTypeEntry();
}

DataFileTemplateMnemonic DataFileTemplate::findMnemonic(const QByteArray &recordTypeName,
                                                        const QByteArray &fieldName) const
{
    // No check for a missing record type is needed: the null entry has no fields, so the search in
    // it ends with a null field.
    return findMnemonic(findRecordType(recordTypeName), fieldName);
}

DataFileTemplateMnemonic DataFileTemplate::findMnemonic(quint8 id, const QByteArray &fieldName) const
{
    return findMnemonic(findRecordType(id), fieldName);
}

DataFileTemplateMnemonic DataFileTemplate::findMnemonic(const RecordTypeEntry &entry,
                                                        const QByteArray &fieldName)
{
    // Field names are not checked for duplicates when added, so with two of the same name the
    // earlier one is found.
    if (!fieldName.isEmpty())
        for (const DataFileTemplateMnemonic &field : entry.fields)
            if (field.name == fieldName)
                return field;
    return DataFileTemplateMnemonic();
}

DataFileTemplateScaleGroup DataFileTemplate::findScaleGroup(const QByteArray &name) const
{
    if (!name.isEmpty())
        for (const DataFileTemplateScaleGroup &group : _scaleGroups)
            if (group.name == name)
                return group;
    return DataFileTemplateScaleGroup();
}

DataFileTemplateUnitsConversion DataFileTemplate::findUnitConversion(const QByteArray &name) const
{
    if (!name.isEmpty())
        for (const DataFileTemplateUnitsConversion &c : _unitConversions)
            if (c.name == name)
                return c;
    return DataFileTemplateUnitsConversion();
}

int DataFileTemplate::recordTypeLength(quint8 id) const
{
    // The type byte is not included, unlike in DataFileRecordType::recordLength(): a payload of 14
    // belongs to a record of 15 bytes.
    return findRecordType(id).payloadLength;
}

int DataFileTemplate::mnemonicLength(const DataFileTemplateMnemonic &field)
{
    // Widths come from the same table the records use, so template lengths follow the value types;
    // an Int16 field with count 0 takes 2 bytes.
    return DataFileRecordType::elementWidth(field.valueType) * (field.count == 0 ? 1 : field.count);
}

QByteArray DataFileTemplate::toBytes() const
{
    // The image is a head followed by the variable parts. One record type with two fields and one
    // scale group take 79 + 70 + 2 x 329 + 168 = 975 bytes.
    QByteArray out(HeadSize, '\0');
    char *head = out.data();
    putU32(head + 0, Version);
    putText(head + 4, 65, _name);
    putI32(head + 69, _owner);
    putU16(head + 73, quint16(_recordTypes.size()));
    // The head counts conversions before scale groups, but the bodies below come the other way
    // round. load() depends on both orders.
    putU16(head + 75, quint16(_unitConversions.size()));
    putU16(head + 77, quint16(_scaleGroups.size()));

    for (const RecordTypeEntry &entry : _recordTypes) {
        // Length and count always follow the field list, whatever was stored before.
        int payload = 0;
        for (const DataFileTemplateMnemonic &field : entry.fields)
            payload += mnemonicLength(field);
        QByteArray bytes(RecordTypeEntrySize, '\0');
        putText(bytes.data() + 0, 65, entry.name);
        putU8(bytes.data() + 65, entry.id);
        putU16(bytes.data() + 66, quint16(payload));
        // The count is taken from the list itself because a reader uses it to find where this
        // entry's fields end and the next entry begins.
        putU16(bytes.data() + 68, quint16(entry.fields.size()));
        out += bytes;
        for (const DataFileTemplateMnemonic &field : entry.fields)
            out += field.toBytes();
    }
    for (const DataFileTemplateScaleGroup &group : _scaleGroups)
        out += group.toBytes();
    for (const DataFileTemplateUnitsConversion &c : _unitConversions)
        out += c.toBytes();
    return out;
}

bool DataFileTemplate::save(const QString &path) const
{
    // The complete image is built in memory before the write is started, and its result is passed
    // on to the caller.
    return StagedFile::writeAll(resolvedPath(path), toBytes());
}

bool DataFileTemplate::load(const QString &path)
{
    QFile file(resolvedPath(path));
    if (!file.open(QIODevice::ReadOnly))
        return false;

    // A read can return fewer bytes than asked for at the end of the file or on an error.
    // Comparing sizes catches both before the fixed offsets are read from the buffer.
    auto readExactly = [&file](int n, QByteArray &into) {
        into = file.read(n);
        return into.size() == n;
    };

    QByteArray head;
    if (!readExactly(HeadSize, head))
        return false;
    // The name is replaced as soon as the head is complete, so it stays changed even if a later
    // part turns out short. This also changes the default path, which was resolved above with the
    // old name.
    _name = getText(head.constData() + 4, 65);
    const int recordTypeCount = getU16(head.constData() + 73);
    const int conversionCount = getU16(head.constData() + 75);
    const int scaleGroupCount = getU16(head.constData() + 77);

    QByteArray bytes;
    for (int i = 0; i < recordTypeCount; ++i) {
        if (!readExactly(RecordTypeEntrySize, bytes))
            return false;
        RecordTypeEntry entry;
        entry.name = getText(bytes.constData() + 0, 65);
        entry.id = getU8(bytes.constData() + 65);
        entry.payloadLength = getU16(bytes.constData() + 66);
        entry.fieldCount = getU16(bytes.constData() + 68);
        // The buffer is reused for the fields, so the entry's own values must be copied out before
        // this loop, as is done above.
        for (int f = 0; f < entry.fieldCount; ++f) {
            if (!readExactly(DataFileTemplateMnemonic::Size, bytes))
                return false;
            entry.fields.append(DataFileTemplateMnemonic::fromBytes(bytes.constData()));
        }
        // Appended only once its fields are complete: a file cut in the third field of an entry
        // leaves out that whole entry but keeps the earlier ones. Names and ids already in the
        // template are not checked, and the finders answer the entry that was there first.
        _recordTypes.append(entry);
    }
    // Scale groups are read before conversions, as toBytes() writes them. Swapping the loops would
    // read 168-byte groups as 304-byte conversions.
    for (int i = 0; i < scaleGroupCount; ++i) {
        if (!readExactly(DataFileTemplateScaleGroup::Size, bytes))
            return false;
        _scaleGroups.append(DataFileTemplateScaleGroup::fromBytes(bytes.constData()));
    }
    for (int i = 0; i < conversionCount; ++i) {
        if (!readExactly(DataFileTemplateUnitsConversion::Size, bytes))
            return false;
        _unitConversions.append(DataFileTemplateUnitsConversion::fromBytes(bytes.constData()));
    }
    return true;
}
