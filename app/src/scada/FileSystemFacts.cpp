// The machine's file systems through statvfs and stat.
#include "FileSystemFacts.h"

#include "UnitPaths.h"

#include <QFile>

#include <sys/stat.h>
#include <sys/statvfs.h>

namespace
{

// Answers space and device questions about a path by translating it to the machine's path and
// asking the system. Both calls must succeed before the reading is filled, so a failure leaves the
// caller's values unchanged.
class MachineFileSystems : public FileSystemFacts
{
public:
    bool read(const QString &unitPath, FileSystemReading &reading) const override
    {
        const QByteArray path = QFile::encodeName(UnitPaths::machinePath(unitPath));
        struct statvfs fs;
        struct stat st;
        if (::statvfs(path.constData(), &fs) != 0 || ::stat(path.constData(), &st) != 0)
            return false;
        reading.availableBlocks = fs.f_bavail;
        reading.totalBlocks = fs.f_blocks;
        reading.blockSize = fs.f_bsize;
        reading.fragmentSize = fs.f_frsize;
        reading.device = quint64(st.st_dev);
        return true;
    }
};

} // namespace

FileSystemFacts &FileSystemFacts::system()
{
    // Created on the first call and shared by all callers afterwards.
    static MachineFileSystems machine;
    return machine;
}
