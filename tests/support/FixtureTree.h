// Fixture folders copied into a test's unit root.
#pragma once

#include <QString>

// Copies every file below from to the same place below to, hidden files too (a job folder's
// ".exists" tells scada the job is not new), making the folders on the way. A link to a file
// is copied as the file it names, with that file's permissions. False at the first file that
// was not copied (one already there included).
bool copyTree(const QString &from, const QString &to);
