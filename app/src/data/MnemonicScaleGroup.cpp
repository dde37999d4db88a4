// Scale groups: the "sg" element and the build from a template's scale group.
#include "MnemonicScaleGroup.h"

#include "DataFileTemplate.h"

#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace
{

// Shared by save() and fromStream(), so the written and the expected element name cannot drift
// apart.
const QString kElement = QStringLiteral("sg");

// fromStream() looks only at the first letter of this text, so the System text must keep its S and
// the User text must not start with one.
QString ownerText(Mnemonic::Owner owner)
{
    return owner == Mnemonic::System ? QStringLiteral("System") : QStringLiteral("User");
}

QString numberText(double value)
{
    // Sixteen significant digits keep short decimals short: 0.1 is written as 0.1, where 17 digits
    // would give 0.10000000000000001.
    return QString::number(value, 'g', 16);
}

} // namespace

MnemonicScaleGroup::MnemonicScaleGroup(const QString &name, const QString &description,
                                       const QString &unitsClass, const QString &sourceTemplate,
                                       Mnemonic::Owner owner, bool autoScale, double lowerBound,
                                       double upperBound, double minimumDelta, bool autoColour,
                                       quint32 colourFc, quint32 colourBc, qint32 graphColumn,
                                       qint32 graphTop, qint32 graphBottom)
    : _name(name), _description(description), _unitsClass(unitsClass), _sourceTemplate(sourceTemplate),
      _owner(owner), _autoScale(autoScale), _lowerBound(lowerBound), _upperBound(upperBound),
      _minimumDelta(minimumDelta), _autoColour(autoColour), _colourFc(colourFc), _colourBc(colourBc),
      _graphColumn(graphColumn), _graphTop(graphTop), _graphBottom(graphBottom)
{
}

MnemonicScaleGroup::~MnemonicScaleGroup()
{
    clearMnemonics();
}

void MnemonicScaleGroup::clearMnemonics()
{
    _mnemonics.clear();
}

void MnemonicScaleGroup::addMnemonic(const QString &name)
{
    // Duplicates are not checked here, unlike in fromTemplate(), so a name can be listed twice.
    _mnemonics.append(name);
}

void MnemonicScaleGroup::insertMnemonic(int index, const QString &name)
{
    // The index is clamped to the list: with three names, 10 inserts at the end and -1 at the
    // front.
    _mnemonics.insert(qBound(0, index, int(_mnemonics.size())), name);
}

QString MnemonicScaleGroup::takeMnemonic(const QString &name)
{
    // Finds the first match, so of a name listed twice the later one stays.
    const int index = int(_mnemonics.indexOf(name));
    // A null string stands for "not in the list"; removeMnemonic() builds its result on that.
    if (index < 0)
        return QString();
    return _mnemonics.takeAt(index);
}

bool MnemonicScaleGroup::removeMnemonic(const QString &name)
{
    return !takeMnemonic(name).isEmpty();
}

bool MnemonicScaleGroup::save(QXmlStreamWriter &writer) const
{
    // The attributes must all be written before the first child element, because the writer
    // accepts them only directly after the start tag. Their short names are the file format and
    // have to match the ones fromStream() asks for.
    writer.writeStartElement(kElement);
    writer.writeAttribute(QStringLiteral("n"), _name);
    writer.writeAttribute(QStringLiteral("d"), _description);
    writer.writeAttribute(QStringLiteral("u"), _unitsClass);
    writer.writeAttribute(QStringLiteral("o"), ownerText(_owner));
    writer.writeAttribute(QStringLiteral("st"), _sourceTemplate);
    writer.writeAttribute(QStringLiteral("as"), _autoScale ? QStringLiteral("1") : QStringLiteral("0"));
    // The bounds are stored as "ls" (lower) and "ms" (upper), the smallest delta as "ds".
    writer.writeAttribute(QStringLiteral("ls"), numberText(_lowerBound));
    writer.writeAttribute(QStringLiteral("ms"), numberText(_upperBound));
    writer.writeAttribute(QStringLiteral("ds"), numberText(_minimumDelta));
    writer.writeAttribute(QStringLiteral("ac"), _autoColour ? QStringLiteral("1") : QStringLiteral("0"));
    // Colours are written as unsigned decimal numbers, so 0xFF000000 becomes 4278190080 and needs
    // toUInt() when read back.
    writer.writeAttribute(QStringLiteral("fc"), QString::number(_colourFc));
    writer.writeAttribute(QStringLiteral("bc"), QString::number(_colourBc));
    writer.writeAttribute(QStringLiteral("gc"), QString::number(_graphColumn));
    writer.writeAttribute(QStringLiteral("gt"), QString::number(_graphTop));
    writer.writeAttribute(QStringLiteral("gb"), QString::number(_graphBottom));
    // One "m" element for each name, in list order, which fromStream() restores by appending.
    for (const QString &mnemonic : _mnemonics)
        writer.writeTextElement(QStringLiteral("m"), mnemonic);
    writer.writeEndElement();
    return true;
}

MnemonicScaleGroup *MnemonicScaleGroup::fromStream(QXmlStreamReader &reader)
{
    // The reader must already stand on the start element. With another element the result is null
    // and the reader has not moved, so the caller can still handle that element itself.
    if (reader.name() != kElement)
        return nullptr;
    // The attributes belong to the current start element, so they are taken before the loop below
    // moves the reader on to the children.
    const QXmlStreamAttributes a = reader.attributes();
    // The caller owns the returned group.
    auto *group = new MnemonicScaleGroup(a.value(QStringLiteral("n")).toString());
    group->_description = a.value(QStringLiteral("d")).toString();
    group->_unitsClass = a.value(QStringLiteral("u")).toString();
    group->_sourceTemplate = a.value(QStringLiteral("st")).toString();
    const QStringView owner = a.value(QStringLiteral("o"));
    // An S in either case means System; any other text, and a missing attribute, means User.
    group->_owner = owner.startsWith(QLatin1Char('S')) || owner.startsWith(QLatin1Char('s'))
                        ? Mnemonic::System
                        : Mnemonic::User;
    // A missing or unreadable number converts to 0, so an incomplete element still loads: flags
    // become false, and bounds, colours and graph positions 0.
    group->_autoScale = a.value(QStringLiteral("as")).toInt() != 0;
    group->_lowerBound = a.value(QStringLiteral("ls")).toDouble();
    group->_upperBound = a.value(QStringLiteral("ms")).toDouble();
    group->_minimumDelta = a.value(QStringLiteral("ds")).toDouble();
    group->_autoColour = a.value(QStringLiteral("ac")).toInt() != 0;
    group->_colourFc = a.value(QStringLiteral("fc")).toUInt();
    group->_colourBc = a.value(QStringLiteral("bc")).toUInt();
    group->_graphColumn = a.value(QStringLiteral("gc")).toInt();
    group->_graphTop = a.value(QStringLiteral("gt")).toInt();
    group->_graphBottom = a.value(QStringLiteral("gb")).toInt();
    // The loop ends at the group's own end tag, which leaves the reader ready for the next
    // sibling. It also ends on an XML error; the group then holds the names read so far, and the
    // error has to be asked from the reader.
    while (reader.readNextStartElement())
        // Child elements are skipped without recursion, however deeply a file nests them.
        group->_mnemonics.append(reader.readElementText(QXmlStreamReader::SkipChildElements));
    return group;
}

MnemonicScaleGroup *MnemonicScaleGroup::fromTemplate(const QString &name,
                                                     const DataFileTemplate &dataTemplate)
{
    // Template texts are Latin-1 and hold at most 64 bytes.
    const QByteArray key = name.toLatin1().left(64);
    // The lookup uses the shortened key: a name of 70 characters is searched by its first 64
    // bytes.
    const DataFileTemplateScaleGroup source = dataTemplate.findScaleGroup(key);
    if (source.isNull())
        return nullptr;
    // The group keeps the full name as passed in, not the shortened key. The caller owns it.
    auto *group = new MnemonicScaleGroup(name);
    group->_unitsClass = QString::fromLatin1(source.unitsClass);
    group->_autoScale = source.autoScale != 0;
    group->_lowerBound = source.lowerBound;
    group->_upperBound = source.upperBound;
    group->_minimumDelta = source.minimumDelta;
    group->_autoColour = source.autoColour != 0;
    group->_colourFc = source.colourFc;
    group->_colourBc = source.colourBc;
    group->_graphColumn = source.graphColumn;
    group->_graphTop = source.graphTop;
    group->_graphBottom = source.graphBottom;
    group->_sourceTemplate = dataTemplate.name();
    // Any owner other than User becomes System here, the opposite default to fromStream().
    group->_owner = dataTemplate.owner() == Mnemonic::User ? Mnemonic::User : Mnemonic::System;
    const QList<DataFileTemplate::RecordTypeEntry> recordTypes = dataTemplate.recordTypes();
    for (const DataFileTemplate::RecordTypeEntry &recordType : recordTypes) {
        for (const DataFileTemplateMnemonic &field : recordType.fields) {
            // Both sides are Latin-1 bytes, and the field is compared with the shortened key, just
            // as the group itself was looked up.
            if (field.scaleGroup != key)
                continue;
            const QString fieldName = QString::fromLatin1(field.name);
            // Several record types may contain a field of the same name; it is listed once, at the
            // place where it first appears.
            if (!group->_mnemonics.contains(fieldName))
                group->_mnemonics.append(fieldName);
        }
    }
    return group;
}
