// Gauge frames and the stream form of their data items.
#include "GaugeFrame.h"

#include <QDataStream>

namespace
{
// The version the items travel in (Qt 4.6 layout; floats as 8-byte doubles).
constexpr int kStreamVersion = 12;
// Written ahead of the item count. Raise it together with the limit in deserializeDataItems, which
// refuses 2 and above.
constexpr qint32 kFormatVersion = 1;

// Hands out one shared item, reset on each call so that nothing written through an earlier
// reference shows up later. All callers get the same object, so a reference must not be kept
// across calls.
GaugeFrameDataItem &staticGFDI()
{
    static GaugeFrameDataItem item;
    item = GaugeFrameDataItem();
    return item;
}
} // namespace

GaugeFrameDataItem::GaugeFrameDataItem(const QString &name, Mnemonic::Type type, const QString &unitsClass,
                                       Source source, const QString &description, bool showInList,
                                       const QString &auxText, quint8 auxByte, const QString &auxText2,
                                       qint32 auxIndex)
    : _source(source), _mnemonic(name, type), _unitsClass(unitsClass), _showInList(showInList),
      _auxText(auxText), _auxByte(auxByte), _auxText2(auxText2), _auxIndex(auxIndex)
{
    _mnemonic.setDescription(description);
}

// Must read the fields in exactly the order serialize writes them: value, description, flags, then
// the optional fields. Nothing is checked here, so the caller has to test the stream status before
// using the item.
GaugeFrameDataItem::GaugeFrameDataItem(QDataStream &stream, const QString &name, Mnemonic::Type type)
    : _mnemonic(name, type)
{
    if (type == Mnemonic::Int) {
        qint32 value = 0;
        stream >> value;
        _mnemonic.setValue(static_cast<int>(value));
    } else if (type == Mnemonic::Text) {
        qint32 width = 0;
        QString text;
        stream >> width >> text;
        _mnemonic.setValue(text, width);
    } else {
        float value = 0;
        // The stream's default double precision makes this take 8 bytes, matching what serialize
        // writes for a float.
        stream >> value;
        _mnemonic.setValue(value);
    }
    QString description;
    qint32 flags = 0;
    stream >> description >> flags;
    _mnemonic.setDescription(description);
    // The source sits in the low byte and the field bits start at 0x1000, so the two never
    // overlap. A flags word of 0xA000 means source 0, shown in the list, with an auxiliary byte
    // following.
    _source = static_cast<Source>(flags & 0xFF);
    _showInList = (flags & FlagShowInList) != 0;
    // A field whose bit is clear is absent from the stream and keeps its member default.
    if (flags & FlagUnitsClass)
        stream >> _unitsClass;
    if (flags & FlagAuxText)
        stream >> _auxText;
    if (flags & FlagAuxByte)
        stream >> _auxByte;
    if (flags & FlagAuxText2)
        stream >> _auxText2;
    if (flags & FlagAuxIndex)
        stream >> _auxIndex;
}

// Writes name and type first because the reader needs both before it can construct the item.
// Optional fields at their default value are left out and marked absent in the flags.
void GaugeFrameDataItem::serialize(QDataStream &stream) const
{
    stream << _mnemonic.name() << static_cast<qint32>(_mnemonic.type());
    if (_mnemonic.type() == Mnemonic::Int)
        stream << static_cast<qint32>(_mnemonic.intValue());
    else if (_mnemonic.type() == Mnemonic::Text)
        stream << static_cast<qint32>(_mnemonic.stringWidth()) << _mnemonic.stringValue();
    else
        stream << _mnemonic.floatValue();
    qint32 flags = static_cast<qint32>(_source) & 0xFF;
    if (!_unitsClass.isEmpty())
        flags |= FlagUnitsClass;
    if (_showInList)
        flags |= FlagShowInList;
    if (!_auxText.isEmpty())
        flags |= FlagAuxText;
    if (_auxByte != 0)
        flags |= FlagAuxByte;
    if (!_auxText2.isEmpty())
        flags |= FlagAuxText2;
    // Here -1 means absent, so an index of 0 is still written.
    if (_auxIndex != -1)
        flags |= FlagAuxIndex;
    stream << _mnemonic.description() << flags;
    if (flags & FlagUnitsClass)
        stream << _unitsClass;
    if (flags & FlagAuxText)
        stream << _auxText;
    if (flags & FlagAuxByte)
        stream << _auxByte;
    if (flags & FlagAuxText2)
        stream << _auxText2;
    if (flags & FlagAuxIndex)
        stream << _auxIndex;
}

QString GaugeFrameDataItem::toString() const
{
    switch (_mnemonic.type()) {
    case Mnemonic::Int:
        return QString::number(_mnemonic.intValue());
    case Mnemonic::Text:
        return _mnemonic.stringValue();
    default:
        // Sixteen digits expose the float's own rounding: a stored 0.1 reads 0.1000000014901161.
        return QStringLiteral("%1").arg(static_cast<double>(_mnemonic.floatValue()), 0, 'g', 16);
    }
}

GaugeFrame &GaugeFrame::operator=(const GaugeFrame &other)
{
    if (this != &other) {
        time = other.time;
        pressure = other.pressure;
        temperature = other.temperature;
        _dataItems = other._dataItems;
    }
    return *this;
}

void GaugeFrame::clear()
{
    time = 0;
    pressure = NoValue;
    temperature = NoValue;
    _dataItems.clear();
}

// The other frame must not be this one, since the clear would empty the source before it is
// copied. The qualified clear resets only the base fields and also works from the copy
// constructor.
void GaugeFrame::copyFrom(const GaugeFrame &other)
{
    GaugeFrame::clear();
    time = other.time;
    pressure = other.pressure;
    temperature = other.temperature;
    _dataItems = other._dataItems;
}

// Layout is the format version, the item count, then the items. Time, pressure and temperature are
// not included.
QByteArray GaugeFrame::serializeDataItems() const
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream.setVersion(kStreamVersion);
    stream << kFormatVersion << static_cast<qint32>(_dataItems.size());
    for (const GaugeFrameDataItem &item : _dataItems)
        item.serialize(stream);
    return bytes;
}

// Items are gathered in a local list and stored only after the last one has been read, so a
// failure part way leaves the frame with none.
bool GaugeFrame::deserializeDataItems(const QByteArray &bytes)
{
    _dataItems.clear();
    QDataStream stream(bytes);
    stream.setVersion(kStreamVersion);
    qint32 version = 0;
    qint32 count = 0;
    stream >> version;
    if (stream.status() != QDataStream::Ok || version >= 2)
        return false;
    stream >> count;
    if (stream.status() != QDataStream::Ok || count < 0 || count > MaximumDataItems)
        return false;
    QList<GaugeFrameDataItem> items;
    for (qint32 i = 0; i < count; ++i) {
        QString name;
        qint32 type = 0;
        stream >> name >> type;
        // The type is checked before the cast because it decides how many bytes the item
        // constructor takes for the value.
        if (stream.status() != QDataStream::Ok || type < Mnemonic::Float || type > Mnemonic::Text)
            return false;
        GaugeFrameDataItem item(stream, name, static_cast<Mnemonic::Type>(type));
        if (stream.status() != QDataStream::Ok)
            return false;
        items.append(item);
    }
    _dataItems = items;
    return true;
}

GaugeFrameDataItem &GaugeFrame::dataItem(int index)
{
    if (index < 0 || index >= _dataItems.size())
        return staticGFDI();
    return _dataItems[index];
}

// The loop detaches a list shared with a copied frame, so a change through the pointer affects
// this frame alone. The pointer is good only until the list is next changed.
GaugeFrameDataItem *GaugeFrame::findItem(const QString &name)
{
    for (GaugeFrameDataItem &item : _dataItems) {
        if (item.mnemonic()->name() == name)
            return &item;
    }
    return nullptr;
}

void GaugeFrame::setDataItem(const QString &name, float value)
{
    if (GaugeFrameDataItem *item = findItem(name))
        item->mnemonic()->setValue(value);
}

// Values are held as floats, so this narrows. Without the overload, a double argument would be
// ambiguous between float and int.
void GaugeFrame::setDataItem(const QString &name, double value)
{
    setDataItem(name, static_cast<float>(value));
}

void GaugeFrame::setDataItem(const QString &name, int value)
{
    if (GaugeFrameDataItem *item = findItem(name))
        item->mnemonic()->setValue(value);
}

void GaugeFrame::setDataItem(const QString &name, const QString &text, int width)
{
    if (GaugeFrameDataItem *item = findItem(name))
        item->mnemonic()->setValue(text, width);
}
