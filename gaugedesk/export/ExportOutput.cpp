// The export's output file: rows go to "<target>.part", which replaces the target only
// once every row is written and synced, so a cancelled or failed export leaves nothing
// half-written under the target's name and an earlier file as it was. A target that exists
// and is not a regular file (a device, a pipe) is written directly. Writes and the sync run
// on the writer's thread, so the window never waits for the disk; so does freeing the file
// the target replaces.
#include "ExportData.h"

#include "DeskLog.h"
#include "ExportFileWriter.h"
#include "ExportRowText.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTimer>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// The file a rename is about to replace, held open so that the rename does not free its
// blocks (for a large file, tens or hundreds of milliseconds of the file system's time); -1
// when there is none or others keep it anyway.
int holdReplaced(const QByteArray &path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0)
        return -1;
    struct stat info {
    };
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Its blocks are freed on a thread of its own.
void letGo(int fd)
{
    if (fd >= 0)
        std::thread([fd] { ::close(fd); }).detach();
}

} // namespace

ExportTimeStyle ExportData::timeStyle() const
{
    ExportTimeStyle style;
    style.timeZoneOffset = options.timeZoneOffset;
    style.timestampShift = options.timestampShift;
    style.minimumValidTime = m_minimumValidTime;
    style.zoneChosen = options.zoneChosen;
    style.zoneOffset = options.zoneOffset;
    return style;
}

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
        const QString finalPath =
            info.isSymLink() ? (info.exists() ? info.canonicalFilePath() : info.symLinkTarget()) : target;
        m_workingPath = finalPath + QStringLiteral(".part");
        const QFileInfo working(m_workingPath);
        if (working.exists() || working.isSymLink())
            QFile::remove(m_workingPath); // left by an earlier run that was killed
        file->setFileName(m_workingPath);
        opened = file->open(QIODevice::WriteOnly | QIODevice::NewOnly);
        if (opened && info.exists())
            file->setPermissions(info.permissions());
    }
    if (opened)
        m_writer = ExportFileWriter::start(file->handle(), !m_workingPath.isEmpty());
    if (m_writer) {
        // The end of the sync (or a failure) is taken up at once, not at the timer's next look.
        m_writer->whenDone([this] {
            QMetaObject::invokeMethod(
                this,
                [this] {
                    if (m_exportState == 1)
                        exportTimer();
                },
                Qt::QueuedConnection);
        });
        m_formatter = ExportRowFormatter::start(m_writer, timeStyle());
        if (!m_formatter) {
            m_writer->abandon();
            m_writer.reset();
        }
    }
    *m_batch = ExportRowBatch();
    if (!opened || !m_writer) {
        file->close();
        delete file;
        if (opened && !m_workingPath.isEmpty())
            QFile::remove(m_workingPath);
        m_workingPath.clear();
        return false;
    }
    m_outputFile = file;
    m_outputFinishing = false;
    return true;
}

QString ExportData::writeFailureText(int error)
{
    if (error == EPIPE)
        return QStringLiteral("the reader of the pipe went away");
    return QString::fromLocal8Bit(std::strerror(error));
}

qint64 ExportData::outputBacklog() const
{
    return (m_writer ? m_writer->backlog() : 0) + (m_formatter ? m_formatter->backlog() : 0);
}

void ExportData::endRows()
{
    if (!m_writer || m_outputFinishing)
        return;
    m_outputFinishing = true;
    m_formatter->finish();
    m_timer->setInterval(1); // looks again each millisecond until the file is on the disk, without spinning
}

bool ExportData::outputSynced(qint64 waitMs)
{
    if (!m_writer)
        return true;
    endRows();
    // The writer learns that the rows are all there once the formatter has handed on the last.
    if (m_formatter) {
        if (!m_formatter->waitDone(int(qBound(qint64(0), waitMs, qint64(1000)))))
            return false;
        m_formatter.reset();
        m_writer->finish();
    }
    return m_writer->isDone(); // the window never waits for the write or the sync
}

void ExportData::discardOutput()
{
    if (m_formatter)
        m_formatter->abandon();
    m_formatter.reset(); // joins its thread before the writer goes
    if (m_writer)
        m_writer->abandon();
    m_writer.reset();
    *m_batch = ExportRowBatch();
    m_outputFinishing = false;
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
    const int error = m_writer ? m_writer->error() : 0;
    if (error != 0) {
        *reason = writeFailureText(error);
        discardOutput();
        return false;
    }
    m_formatter.reset();
    m_writer.reset();
    m_outputFinishing = false;
    m_timer->setInterval(0);
    m_outputFile->close();
    delete m_outputFile;
    m_outputFile = nullptr;
    if (m_workingPath.isEmpty())
        return true;
    const QString finalPath = m_workingPath.chopped(5);
    const QByteArray target = QFile::encodeName(finalPath);
    const int replaced = holdReplaced(target);
    if (std::rename(QFile::encodeName(m_workingPath).constData(), target.constData()) != 0) {
        *reason = QString::fromLocal8Bit(std::strerror(errno));
        if (replaced >= 0)
            ::close(replaced);
        discardOutput();
        return false;
    }
    letGo(replaced);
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
