// Listing sub-folders with readdir.
#include "DEFolderListing.h"

#include <QtCore/QFile>

#include <algorithm>

#include <dirent.h>
#include <sys/stat.h>

namespace DEFolderListing
{

QStringList subfolders(const QString &folder, bool sorted)
{
    QStringList names;
    const QByteArray path = QFile::encodeName(folder);
    DIR *dir = opendir(path.constData());
    if (!dir)
        return names;
    while (const dirent *entry = readdir(dir)) {
        // Hidden entries, "." and ".." among them, are not listed.
        if (entry->d_name[0] == '.')
            continue;
        bool isFolder = entry->d_type == DT_DIR;
        // Some file systems report no entry type, and a link's type says nothing of its target.
        // stat() follows links, so a link to a folder is taken and a broken one, for which stat()
        // fails, is left out.
        if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
            struct stat info {
            };
            const QByteArray full = path + '/' + entry->d_name;
            isFolder = stat(full.constData(), &info) == 0 && S_ISDIR(info.st_mode);
        }
        if (isFolder)
            names.append(QFile::decodeName(entry->d_name));
    }
    closedir(dir);
    // Compares character codes, so "B" comes before "a".
    if (sorted)
        std::sort(names.begin(), names.end());
    return names;
}

} // namespace DEFolderListing
