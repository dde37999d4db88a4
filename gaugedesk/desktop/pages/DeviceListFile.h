// The ".dl" device-list file: XML, root "deviceList", one nested "device" element per entry.
// Written through StagedFile; a damaged file is kept as "<file>.corrupt" before it is read.
#pragma once

#include "DeviceListEntry.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>

class QXmlStreamReader;
class QXmlStreamWriter;

namespace DeviceListFile
{
QByteArray serialize(const DeviceList &list);
bool save(const QString &path, const DeviceList &list, QString *error);

struct LoadResult {
    enum Status {
        Loaded,          // read in full
        Repaired,        // NUL bytes replaced by "?" (backup kept) or a parse error (backup kept, read up to it)
        NotReadable,     // the file could not be opened: list unchanged
        BackupFailed,    // damaged and no backup could be written: list unchanged
    };
    Status status = NotReadable;
    QString backupPath;  // "<file>.corrupt" when one was written
    QString problem;     // the parser's error text, or why a file could not be read/backed up
    bool hadNul = false;
    bool partial = false; // the parser stopped at an error: only the entries before it were read
};

// Reads the file into *list (deleting what it held) unless the result is NotReadable or
// BackupFailed. Entries without "poll" are polled; without "port" (or 0) take linkPort.
LoadResult load(const QString &path, DeviceList *list, int linkPort);
// Parses bytes into *list (appended); false with *error at a parse error (entries read so far stay).
bool parse(const QByteArray &bytes, DeviceList *list, int linkPort, QString *error);
} // namespace DeviceListFile
