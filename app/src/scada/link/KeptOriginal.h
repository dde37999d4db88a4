// A file's present contents kept aside while the file is replaced, so a change the unit
// cannot complete puts them back. The copy is a file of its own, never a second link to the
// file (the storage process refuses files with more than one); a disk too full to hold the
// copy leaves nothing to put back, and the change is reported as not put back.
#pragma once

#include <QString>

class KeptOriginal
{
public:
    // Keeps the file at the machine path aside when it exists.
    explicit KeptOriginal(const QString &machinePath);
    // Drops the kept copy; the file stays as it is now.
    ~KeptOriginal();
    KeptOriginal(const KeptOriginal &) = delete;
    KeptOriginal &operator=(const KeptOriginal &) = delete;

    // Puts the file back as it was: the kept contents, or no file when there was none.
    bool restore();

private:
    QString m_path;
    QString m_aside; // the kept copy; empty when none
    bool m_existed = false;
};
