// A decoder event (sync, frame start, bit window, bit, error or message) over a stretch
// of line samples, with its compact binary form used by diagnostic captures.
#pragma once

#include <QString>

class QIODevice;

class DataEvent
{
public:
    enum Type {
        Message = 0,
        SyncFound = 1,
        FrameStart = 2,
        BitWindow = 3,
        Bit0 = 16,
        Bit1 = 17,
        ErrorFrame = 200,
        ErrorCRC = 201,
        ErrorQuality = 202,
        ErrorCalibration = 203,
    };

    // Bytes of the binary head: type, start, end, text length, each signed 32-bit.
    static constexpr int HeadSize = 16;
    // Longest text unSerialize accepts; a longer length marks a damaged stream.
    static constexpr qint32 MaximumTextLength = 1 << 20;

    DataEvent() = default;
    virtual ~DataEvent() = default;
    DataEvent(const DataEvent &) = default;
    DataEvent &operator=(const DataEvent &) = default;

    virtual void construct(qint32 type, qint32 start, qint32 end, const QString &text);

    qint32 start() const { return _start; }
    qint32 end() const { return _end; }
    qint32 type() const { return _type; }
    QString text() const { return _text; }

    // Moves start and end by the offset, each only when it is not negative.
    void shift(qint32 offset);

    // Writes the head and the Latin-1 text (characters outside Latin-1 become "?").
    bool serialize(QIODevice *device) const;
    // Reads one event. False, with the event unchanged, when the head is cut short or its
    // text length is negative or above MaximumTextLength. A text cut short by the end of
    // the device is taken as far as it goes.
    bool unSerialize(QIODevice *device);

    // "Message", "SyncFound", ... or "?(<type>)".
    static QString typeString(qint32 type);

private:
    qint32 _start = 0;
    qint32 _end = 0;
    qint32 _type = 0;
    QString _text;
};
