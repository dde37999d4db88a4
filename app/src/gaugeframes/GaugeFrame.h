// One decoded gauge reading and its named extra values, with the stream form in which the
// extra values travel to the desktop.
#pragma once

#include "Mnemonic.h"

#include <QByteArray>
#include <QList>
#include <QString>

class QDataStream;

// One named extra value of a frame (second pressure, vibration, ...).
class GaugeFrameDataItem
{
public:
    enum Source { SourceDecoder = 0 };

    GaugeFrameDataItem(const QString &name = QString(), Mnemonic::Type type = Mnemonic::Float,
                       const QString &unitsClass = QString(), Source source = SourceDecoder,
                       const QString &description = QString(), bool showInList = false,
                       const QString &auxText = QString(), quint8 auxByte = 0,
                       const QString &auxText2 = QString(), qint32 auxIndex = -1);
    // The rest of an item from the stream, after the caller read its name and type.
    GaugeFrameDataItem(QDataStream &stream, const QString &name, Mnemonic::Type type);

    void serialize(QDataStream &stream) const;

    Mnemonic *mnemonic() { return &_mnemonic; }
    const Mnemonic *mnemonic() const { return &_mnemonic; }
    Source source() const { return _source; }
    const QString &unitsClass() const { return _unitsClass; }
    bool showInList() const { return _showInList; }
    const QString &auxText() const { return _auxText; }
    quint8 auxByte() const { return _auxByte; }
    const QString &auxText2() const { return _auxText2; }
    qint32 auxIndex() const { return _auxIndex; }

    QString toString() const;

    // Flags word bits of the stream form.
    static constexpr qint32 FlagUnitsClass = 0x1000;
    static constexpr qint32 FlagShowInList = 0x2000;
    static constexpr qint32 FlagAuxText = 0x4000;
    static constexpr qint32 FlagAuxByte = 0x8000;
    static constexpr qint32 FlagAuxText2 = 0x10000;
    static constexpr qint32 FlagAuxIndex = 0x20000;

private:
    Source _source = SourceDecoder;
    Mnemonic _mnemonic;
    QString _unitsClass;
    bool _showInList = false;
    QString _auxText;
    quint8 _auxByte = 0;
    QString _auxText2;
    qint32 _auxIndex = -1;
};

class GaugeFrame
{
public:
    // Pressure or temperature "no value".
    static constexpr float NoValue = -999.0f;
    // Items deserializeDataItems accepts at most; a larger count marks a damaged stream.
    static constexpr qint32 MaximumDataItems = 1024;

    GaugeFrame() { GaugeFrame::clear(); }
    GaugeFrame(const GaugeFrame &other) { GaugeFrame::copyFrom(other); }
    GaugeFrame &operator=(const GaugeFrame &other);
    virtual ~GaugeFrame() = default;

    virtual void clear();
    virtual void copyFrom(const GaugeFrame &other);
    QByteArray serializeDataItems() const;
    // False, with no items, for a stream of a later version or a damaged one (cut short,
    // an impossible count or type).
    bool deserializeDataItems(const QByteArray &bytes);

    void clearDataItems() { _dataItems.clear(); }
    void addDataItem(const GaugeFrameDataItem &item) { _dataItems.append(item); }
    // The item at the index, or the shared empty item when there is none.
    GaugeFrameDataItem &dataItem(int index);
    bool hasDataItems() const { return !_dataItems.isEmpty(); }
    int dataItemCount() const { return _dataItems.size(); }

    // Set the first item of that exact name; a value of another kind or an unknown name
    // changes nothing.
    void setDataItem(const QString &name, float value);
    void setDataItem(const QString &name, double value);
    void setDataItem(const QString &name, int value);
    void setDataItem(const QString &name, const QString &text, int width);

    qint64 time = 0;
    float pressure = NoValue;
    float temperature = NoValue;

protected:
    QList<GaugeFrameDataItem> _dataItems;

private:
    GaugeFrameDataItem *findItem(const QString &name);
};
