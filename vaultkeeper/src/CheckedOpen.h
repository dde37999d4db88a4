// Opens a peer's path on the file it names and nothing else: the path passes the storage
// path rule, its folder is opened and must resolve to the very folder the path names, the
// last segment is opened without following a link, and the opened file's resolved path must
// equal the path named. A path that resolves elsewhere (a link put in its place, or a link
// among its folders) is refused, whenever it was swapped in, and so is a regular file with
// a second hard link, which may be a protected file under another name.
#pragma once

#include "StoragePath.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <sys/stat.h>

namespace CheckedOpen
{

// The descriptor (close-on-exec, owned by the caller), or -1 when the path is refused or
// cannot be opened. flags: open(2) flags (O_NOFOLLOW and O_CLOEXEC are added). machine,
// when given, receives the machine path.
int open(const QString &unitPath, StoragePath::RootUse rootUse, int flags, QString *machine = nullptr);

// The folder that holds the path's last segment, opened (O_PATH) and checked to resolve to
// the folder the path names, with the segment's name; -1 for a refused path or a root.
int openParent(const QString &unitPath, StoragePath::RootUse rootUse, QByteArray *name);
// The same for a regular file with one link only (blocking mode restored); O_TRUNC is
// applied after the checks, so a refused file is never cut.
int openFile(const QString &unitPath, StoragePath::RootUse rootUse, int flags, QString *machine = nullptr);
// Whether a regular file has no second hard link.
bool singlyLinked(const struct stat &st);
// The same for a folder only, opened for reading its entries.
int openFolder(const QString &unitPath, QString *machine = nullptr);
// The names in an opened folder, "." and ".." left out, in the file system's order; the
// descriptor stays open.
QStringList folderNames(int fd);

// The path a descriptor's file resolves to now (empty when it cannot be told).
QString resolvedPath(int fd);

} // namespace CheckedOpen
