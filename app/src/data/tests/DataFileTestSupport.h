// Helpers shared by the data-file tests: a log sink that keeps lines, and file helpers.
#pragma once

#include "LogSink.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

class CollectingSink : public LogSink
{
public:
    void log(const QString &label, const QString &text) override { lines << label + ": " + text; }
    bool contains(const QString &part) const
    {
        for (const QString &line : lines)
            if (line.contains(part))
                return true;
        return false;
    }
    QStringList lines;
};

inline QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Bytes from a hex text that may contain spaces.
inline QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// A text zero-padded to a field of `size` bytes.
inline QByteArray padded(const QByteArray &text, int size)
{
    QByteArray field = text.left(size - 1);
    field.resize(size, '\0');
    return field;
}
