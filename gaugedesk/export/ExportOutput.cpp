// The export's output file: rows go to "<target>.part", which replaces the target only
// once every row is written, so a cancelled or failed export leaves nothing half-written
// under the target's name and an earlier file as it was. A target that exists and is not
// a regular file (a device, a pipe) is written directly. The working file's sync at the good
// end runs on a thread of its own, so the window never waits for the disk.
#include "ExportData.h"

#include "DeskLog.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTimer>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <system_error>
#include <thread>
#include <unistd.h>

// Shared by the export and the thread that syncs its working file: the export may be gone
// before the sync ends.
struct ExportData::OutputSync {
    std::atomic<bool> done{false};
    int error = 0; // errno of a failed sync, written before done
};

bool ExportData::openOutput(const QString &target)
{
    discardOutput();
    m_targetPath = target;
    const QFileInfo info(target);
    auto *file = new QFile;
    bool opened = false;
    if (info.exists() && !info.isFile()) {
        file->setFileName(target);
        opened = file->open(QIODevice::WriteOnly | QIODevice::Truncate);
    } else {
        // A link is replaced at the file it points to, not by a file of its own.
        const QString finalPath = info.isSymLink()
                                      ? (info.exists() ? info.canonicalFilePath() : info.symLinkTarget())
                                      : target;
        m_workingPath = finalPath + QStringLiteral(".part");
        const QFileInfo working(m_workingPath);
        if (working.exists() || working.isSymLink())
            QFile::remove(m_workingPath); // left by an earlier run that was killed
        file->setFileName(m_workingPath);
        opened = file->open(QIODevice::WriteOnly | QIODevice::NewOnly);
        if (opened && info.exists())
            file->setPermissions(info.permissions());
    }
    if (!opened) {
        delete file;
        m_workingPath.clear();
        return false;
    }
    m_outputFile = file;
    m_writtenBack = 0;
    return true;
}

void ExportData::startWriteBack()
{
    if (m_exportState != 1 || !m_outputFile || m_workingPath.isEmpty() || !m_outputFile->flush())
        return; // a failed write shows at the good end
#ifdef __linux__
    const qint64 written = m_outputFile->size();
    if (written > m_writtenBack &&
        ::sync_file_range(m_outputFile->handle(), m_writtenBack, written - m_writtenBack, SYNC_FILE_RANGE_WRITE) == 0)
        m_writtenBack = written;
#endif
}

bool ExportData::outputSynced()
{
    if (m_workingPath.isEmpty() || !m_outputFile)
        return true;
    if (m_sync)
        return m_sync->done.load();
    if (!m_outputFile->flush())
        return true; // replaceTarget reports it
    const int fd = ::dup(m_outputFile->handle());
    if (fd < 0)
        return true; // replaceTarget syncs on this thread
    auto sync = std::make_shared<OutputSync>();
    try {
        std::thread([sync, fd] {
            sync->error = ::fsync(fd) == 0 ? 0 : errno;
            ::close(fd);
            sync->done.store(true);
        }).detach();
    } catch (const std::system_error &) {
        ::close(fd);
        return true;
    }
    m_sync = sync;
    m_timer->setInterval(5); // looks again now and then, without spinning
    return false;
}

void ExportData::discardOutput()
{
    m_sync.reset();
    m_timer->setInterval(0);
    if (m_outputFile) {
        m_outputFile->close();
        delete m_outputFile;
        m_outputFile = nullptr;
    }
    if (!m_workingPath.isEmpty())
        QFile::remove(m_workingPath);
    m_workingPath.clear();
}

bool ExportData::replaceTarget(QString *reason)
{
    QFile *file = m_outputFile;
    bool ok = file->flush();
    if (!ok) {
        *reason = file->errorString();
    } else if (!m_workingPath.isEmpty()) {
        const int error = m_sync && m_sync->done.load() ? m_sync->error : (::fsync(file->handle()) == 0 ? 0 : errno);
        if (error != 0) {
            *reason = QString::fromLocal8Bit(std::strerror(error));
            ok = false;
        }
    }
    m_sync.reset();
    m_timer->setInterval(0);
    file->close();
    if (ok && file->error() != QFileDevice::NoError) {
        *reason = file->errorString();
        ok = false;
    }
    if (!ok) {
        discardOutput();
        return false;
    }
    delete file;
    m_outputFile = nullptr;
    if (m_workingPath.isEmpty())
        return true;
    const QString finalPath = m_workingPath.chopped(5);
    if (std::rename(QFile::encodeName(m_workingPath).constData(), QFile::encodeName(finalPath).constData()) != 0) {
        *reason = QString::fromLocal8Bit(std::strerror(errno));
        discardOutput();
        return false;
    }
    m_workingPath.clear();
    return true;
}

void ExportData::cancelExport()
{
    if (m_exportState != 1)
        return;
    m_exportState = 0;
    m_timer->stop();
    closeDayFiles();
    m_dayOpen = false;
    discardOutput();
    DeskLog::linef("Export to \"%s\" cancelled", m_targetPath.toLocal8Bit().constData());
    emit exportCancelled();
}
