// The sub-folders of a folder by name, as QDir lists them with QDir::Dirs | QDir::NoDotAndDotDot
// (hidden ones left out, links to folders taken), from one pass of readdir: a years-long job
// lists thousands of day folders, and a QDir listing makes a file info for each entry.
#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

namespace DEFolderListing
{

// Empty when the folder does not exist or cannot be read. Sorted by name (case-sensitive) when
// sorted is set, else in the order the folder gives.
QStringList subfolders(const QString &folder, bool sorted);

} // namespace DEFolderListing
