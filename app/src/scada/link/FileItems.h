// The one table of which item a file or folder of the unit needs, for writing (creating,
// renaming and deleting included) and for reading: the relay judges every path by it, and
// the dispatcher takes from it the item of each command that changes one of these files,
// so a command and the file it writes never disagree. A file directly in the configuration
// folder that no row names needs "UserAdmin".
#pragma once

#include <QList>
#include <QString>

namespace FileItems
{

enum class Shape {
    File,      // exactly the path
    Folder,    // the folder and everything below it
    Suffix,    // files directly in the configuration folder ending so (letter case ignored)
    Prefix,    // files directly in the configuration folder beginning so
    AnyFolder, // every other folder directly in the configuration folder (job folders)
};

struct Row {
    const char *path; // a unit path (File, Folder) or the start or end of a file name
    Shape shape;
    const char *write;   // the item for writing, creating, renaming and deleting
    const char *read;    // the item for reading and listing; null: a login alone
    QList<int> commands; // the commands that change it, which need the write item
    const char *what;    // what it holds
};

// In the order they are tried: the first that matches decides.
const QList<Row> &rows();
// The row of a cleaned unit path; null when none matches.
const Row *rowFor(const QString &cleanedUnitPath);
// The item a cleaned unit path needs (null: a login alone), the default for configuration
// files included; paths outside the storage areas need nothing here (the storage process
// refuses them).
const char *itemFor(const QString &cleanedUnitPath, bool write);
// The write item of the row that names the command; null when no row does.
const char *itemForCommand(int command);

} // namespace FileItems
