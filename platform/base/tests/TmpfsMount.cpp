// A private size-limited tmpfs held open by a child process.
#include "TmpfsMount.h"

#include <QDir>
#include <QFile>

#include <sys/statvfs.h>
#include <unistd.h>

namespace
{

// Applies to each wait separately, not to a whole mount or unmount.
constexpr int HolderDeadlineMs = 10000;

} // namespace

TmpfsMount::~TmpfsMount()
{
    unmount();
}

bool TmpfsMount::mount(qint64 sizeBytes)
{
    unmount();
    m_hostFolder = QDir::tempPath() + QStringLiteral("/tmpfs-XXXXXX");
    QByteArray pattern = QFile::encodeName(m_hostFolder);
    // mkdtemp writes the chosen name over the X's in the buffer, so the folder's name is read back
    // from it afterwards.
    if (!::mkdtemp(pattern.data())) {
        m_reason = QStringLiteral("cannot make a mount point");
        m_hostFolder.clear();
        return false;
    }
    m_hostFolder = QFile::decodeName(pattern);

    QStringList arguments = {QStringLiteral("--mount"), QStringLiteral("--propagation"),
                             QStringLiteral("private")};
    // An ordinary user may not mount; as root of a new user namespace the holder may.
    if (::getuid() != 0)
        arguments << QStringLiteral("--map-root-user");
    // unshare and the shell exec in turn, so the holder's pid is the namespace's.
    arguments << QStringLiteral("--") << QStringLiteral("/bin/sh") << QStringLiteral("-c")
              << QStringLiteral("mount -t tmpfs -o size=\"$1\" tmpfs \"$0\" && echo mounted && exec cat")
              << m_hostFolder << QString::number(sizeBytes);
    m_holder.setProgram(QStringLiteral("unshare"));
    m_holder.setArguments(arguments);
    m_holder.start();
    if (!m_holder.waitForStarted(HolderDeadlineMs)) {
        m_reason = QStringLiteral("unshare cannot be started");
        unmount();
        return false;
    }
    // The shell prints its line only after the mount succeeded, so the path is not used too early.
    // If the mount fails, the shell ends and the wait returns false.
    while (!m_holder.canReadLine()) {
        if (!m_holder.waitForReadyRead(HolderDeadlineMs)) {
            m_reason = QStringLiteral("mount namespaces with tmpfs are refused here: ") +
                       QString::fromLocal8Bit(m_holder.readAllStandardError()).trimmed();
            unmount();
            return false;
        }
    }
    m_path = QStringLiteral("/proc/%1/root%2").arg(m_holder.processId()).arg(m_hostFolder);
    return true;
}

void TmpfsMount::unmount()
{
    if (m_holder.state() != QProcess::NotRunning) {
        // The holder is a cat reading this pipe: end of input ends it, and the namespace and its
        // mount go with it.
        m_holder.closeWriteChannel();
        if (!m_holder.waitForFinished(HolderDeadlineMs)) {
            m_holder.kill();
            m_holder.waitForFinished(HolderDeadlineMs);
        }
    }
    // Outside the holder's namespace this folder stayed empty, so a plain rmdir is enough.
    if (!m_hostFolder.isEmpty())
        QDir().rmdir(m_hostFolder);
    m_hostFolder.clear();
    m_path.clear();
}

bool TmpfsMount::fillLeaving(qint64 freeBytes)
{
    struct statvfs facts;
    if (::statvfs(QFile::encodeName(m_path).constData(), &facts) != 0)
        return false;
    const qint64 available = qint64(facts.f_bavail) * qint64(facts.f_frsize);
    const qint64 filler = available - freeBytes;
    if (filler <= 0)
        return true;
    QFile file(path(QStringLiteral("/filler")));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // The flush makes a refused write show here instead of staying in QFile's buffer.
    return file.write(QByteArray(int(filler), 'f')) == filler && file.flush();
}
