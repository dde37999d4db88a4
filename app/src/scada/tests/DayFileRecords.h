// Reads back the data records of a day file, as the tests of the unit's writers check them.
#pragma once

#include "DataFile.h"
#include "DataFileRecord.h"
#include "UnitPaths.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

// The records of the file at a machine path, type byte first, time records left out; empty
// when the file does not open.
inline QList<QByteArray> dataRecordsAt(const QString &path)
{
    QList<QByteArray> found;
    DataFile file(QStringLiteral("reader"));
    if (!file.open(path))
        return found;
    file.seekToFirstRecord();
    char buffer[DataFile::MinimumReadBuffer];
    for (;;) {
        DataFileRecord::Type id;
        const int length = file.readRecord(buffer, sizeof buffer, id);
        if (length < 0)
            break;
        if (id > DataFileRecord::TimeStep16)
            found << QByteArray(buffer, length);
    }
    return found;
}

// dataRecordsAt for a unit path.
inline QList<QByteArray> dayFileRecords(const QString &unitPath)
{
    return dataRecordsAt(UnitPaths::machinePath(unitPath));
}

// dayFileRecords as (id, record) pairs.
inline QList<QPair<int, QByteArray>> dayFileRecordsById(const QString &unitPath)
{
    QList<QPair<int, QByteArray>> found;
    for (const QByteArray &record : dayFileRecords(unitPath))
        found.append({quint8(record.at(0)), record});
    return found;
}
