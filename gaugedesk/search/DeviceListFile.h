// The ".dl" device-list file: XML, root "deviceList", one nested "device" element per entry.
// Written through StagedFile; a damaged file is kept as "<name>.corrupt" before it is read.
#pragma once

#include "DeviceListEntry.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>

class QXmlStreamReader;
class QXmlStreamWriter;

namespace DeviceListFile
{
// The largest file read: a list of thousands of units stays far below it.
constexpr qint64 MaxFileSize = 4 * 1024 * 1024;

QByteArray serialize(const DeviceList &list);
bool save(const QString &path, const DeviceList &list, QString *error);

struct LoadResult {
    enum Status {
        Loaded,       // read in full
        Repaired,     // NUL bytes replaced by "?" (backup kept) or a parse error (backup kept, read up to it)
        NotReadable,  // the file could not be opened: list unchanged
        BackupFailed, // damaged and no backup could be written: list unchanged
        TooLarge,     // larger than MaxFileSize: not read, list unchanged
    };
    Status status = NotReadable;
    QString backupPath; // "<file>.corrupt" when one was written
    QString problem;    // the parser's error text, or why a file could not be read/backed up
    bool hadNul = false;
    bool partial = false; // the parser stopped at an error: only the entries before it were read
    int dropped = 0;      // entries torn by the error (their element not ended, fields missing), left out
};

// Reads the file into *list (deleting what it held) unless the result is NotReadable,
// BackupFailed or TooLarge. Entries without "poll" are polled; without "port" (or 0) take
// linkPort. The backup of a damaged file goes into backupFolder ("<name>.corrupt"), or beside
// the file when backupFolder is empty.
LoadResult load(const QString &path, DeviceList *list, int linkPort, const QString &backupFolder = QString());
// Parses bytes into *list (appended); false with *error at a parse error: the entries read so
// far stay, except those the error tore before all their fields were read (counted in *dropped).
bool parse(const QByteArray &bytes, DeviceList *list, int linkPort, QString *error, int *dropped = nullptr);
} // namespace DeviceListFile
