// Decoder events and their binary form.
#include "DataEvent.h"

#include "DataFileBytes.h"

#include <QIODevice>

using namespace DataFileBytes;

void DataEvent::construct(qint32 type, qint32 start, qint32 end, const QString &text)
{
    _type = type;
    _start = start;
    _end = end;
    _text = text;
}

void DataEvent::shift(qint32 offset)
{
    // A negative position stays as it is: shift(100) turns start 40 and end -1 into 140 and -1. A
    // negative offset can itself take a position below zero, and later shifts then leave it alone.
    if (_start >= 0)
        _start += offset;
    if (_end >= 0)
        _end += offset;
}

bool DataEvent::serialize(QIODevice *device) const
{
    if (!device)
        return false;
    const QByteArray text = _text.toLatin1(); // unmappable characters become '?'
    char head[HeadSize];
    putI32(head + 0, _type);
    putI32(head + 4, _start);
    putI32(head + 8, _end);
    // Counts the converted Latin-1 bytes, which are what follows the head on the device.
    putI32(head + 12, qint32(text.size()));
    if (device->write(head, HeadSize) != HeadSize)
        return false;
    // When this write fails the head is already on the device, so a false answer can leave part of
    // an event behind.
    if (!text.isEmpty() && device->write(text) != text.size())
        return false;
    return true;
}

bool DataEvent::unSerialize(QIODevice *device)
{
    if (!device)
        return false;
    char head[HeadSize];
    if (device->read(head, HeadSize) != HeadSize)
        return false;
    // The length is checked before any member changes, which keeps the event intact on refusal and
    // limits the read below to 1 << 20 = 1048576 bytes however damaged the head is.
    const qint32 length = getI32(head + 12);
    if (length < 0 || length > MaximumTextLength)
        return false;
    _type = getI32(head + 0);
    _start = getI32(head + 4);
    _end = getI32(head + 8);
    if (length == 0)
        _text.clear();
    else
        _text = QString::fromLatin1(device->read(length));
    return true;
}

QString DataEvent::typeString(qint32 type)
{
    switch (type) {
    case Message:
        return QStringLiteral("Message");
    case SyncFound:
        return QStringLiteral("SyncFound");
    case FrameStart:
        return QStringLiteral("FrameStart");
    case BitWindow:
        return QStringLiteral("BitWindow");
    case Bit0:
        return QStringLiteral("Bit0");
    case Bit1:
        return QStringLiteral("Bit1");
    case ErrorFrame:
        return QStringLiteral("ErrorFrame");
    case ErrorCRC:
        return QStringLiteral("ErrorCRC");
    case ErrorQuality:
        return QStringLiteral("ErrorQuality");
    case ErrorCalibration:
        return QStringLiteral("ErrorCalibration");
    default:
        return QStringLiteral("?(%1)").arg(type);
    }
}
