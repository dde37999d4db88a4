// Small data files for the explorer tests, written through the unit's data-file class.
#pragma once

#include "DataFile.h"

#include <QtCore/QByteArray>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QtEndian>

#include <functional>

namespace gdffixture
{

struct Field {
    QString name;
    quint8 valueType;
    int width;
};

// A file of one record type (name, id, fields); for every time of `times` a time record and
// one data record whose bytes `fill` writes (after the type byte).
inline bool write(const QString &path, quint32 creation, const QString &typeName, quint8 id,
                  const QList<Field> &fields, const QList<quint32> &times,
                  const std::function<void(quint32 time, char *payload)> &fill)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    DataFile file(QStringLiteral("fixture"));
    if (!file.create(path))
        return false;
    file.setCreationTime(creation);
    const int entry = file.addRecordType(typeName, id);
    int length = 1;
    for (const Field &f : fields) {
        if (!file.addRecordTypeMnemonic(entry, f.name, f.valueType, f.width))
            return false;
        length += f.width;
    }
    if (!file.writeHeader())
        return false;
    QByteArray record(length, 0);
    record[0] = char(id);
    for (quint32 t : times) {
        if (!file.addRecordTimestamp(t))
            return false;
        record.fill(0, length);
        record[0] = char(id);
        fill(t, record.data() + 1);
        if (!file.writeRecord(record.constData(), length))
            return false;
    }
    return file.close();
}

inline void putFloat(char *at, float v)
{
    qToLittleEndian<float>(v, at);
}

// Pressure = time - creation, Temperature = 20, as floats.
inline bool writeCalc(const QString &path, quint32 creation, const QList<quint32> &times)
{
    return write(path, creation, "Calc", 5, {{"Pressure", 6, 4}, {"Temperature", 6, 4}}, times,
                 [creation](quint32 t, char *p) {
                     putFloat(p, float(t - creation));
                     putFloat(p + 4, 20.0f);
                 });
}

inline QList<quint32> every(quint32 from, quint32 to, quint32 step)
{
    QList<quint32> out;
    for (quint32 t = from; t <= to; t += step)
        out.append(t);
    return out;
}

} // namespace gdffixture
