// A file about to be replaced (renamed over) or removed, held open across that step: once its
// name is gone, a file that another name (a hard link) still reaches is emptied, so its old
// contents stay readable nowhere. For files that hold secrets.
#pragma once

#include <QByteArray>
#include <QString>

class ReplacedCopy
{
public:
    // Holds the file named `name` in the folder `folder` (a descriptor, or AT_FDCWD with a
    // path); nothing is held when there is no regular file. Opened for writing where it may
    // be, else for reading only (a link left is then told, not emptied). `shown` names it in
    // the notice.
    ReplacedCopy(int folder, const QByteArray &name, const QString &shown);
    explicit ReplacedCopy(const QString &path);
    ~ReplacedCopy();
    ReplacedCopy(const ReplacedCopy &) = delete;
    ReplacedCopy &operator=(const ReplacedCopy &) = delete;

    // Whether the held file has another name than the one it is held by (before the step).
    bool linkedElsewhere() const;
    // Only once the name was replaced or removed: empties the file when a name still reaches it.
    // What was done, for the caller's log; empty when no name was left.
    QString settle();

private:
    int m_descriptor = -1;
    QString m_shown;
};
