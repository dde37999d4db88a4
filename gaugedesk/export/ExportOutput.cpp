// The export's output file: rows go to "<target>.part", which replaces the target only
// once every row is written, so a cancelled or failed export leaves nothing half-written
// under the target's name and an earlier file as it was. A target that exists and is not
// a regular file (a device, a pipe) is written directly.
#include "ExportData.h"

#include "DeskLog.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTimer>

#include <cerrno>
#include <fcntl.h>
#include <cstdio>
#include <cstring>
#include <unistd.h>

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

void ExportData::discardOutput()
{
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
    } else if (!m_workingPath.isEmpty() && ::fsync(file->handle()) != 0) {
        *reason = QString::fromLocal8Bit(std::strerror(errno));
        ok = false;
    }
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
