// What the storage code needs to know of a file system: its free space, its size and which
// file system a path lies on. One seam, so tests give free space, size and "no card"
// without mounts.
#pragma once

#include <QString>
#include <QtGlobal>

struct FileSystemReading {
    quint64 availableBlocks = 0; // blocks free for unprivileged users
    quint64 totalBlocks = 0;     // size in fragments
    quint64 blockSize = 0;
    quint64 fragmentSize = 0;
    quint64 device = 0; // the file system's id: paths on one file system share it
};

class FileSystemFacts
{
public:
    virtual ~FileSystemFacts() = default;
    // Reads the file system that holds a unit path; false when it cannot be read.
    virtual bool read(const QString &unitPath, FileSystemReading &reading) const = 0;
    // statvfs and stat of the machine path.
    static FileSystemFacts &system();
};
