// The compressed batch download job.
#include "LZFDownloadRemoteJob.h"

#include "CheckedOpen.h"
#include "FileHashManager.h"
#include "LZFDownloadRecord.h"
#include "StorageBus.h"
#include "StoragePath.h"

#include "LinkCommandTable.h"
#include "LinkConstants.h"
#include "Message.h"

#include <QDir>

#include <cstring>
#include <fcntl.h>
#include <lzf.h>
#include <unistd.h>

namespace
{
// Streams a list of files and folders to one connection as typed records, gathered in a send
// buffer and cut into block messages. Each runSlice() does one thing: wait for the connection,
// send a message, open the next entry or produce one block of the current one. Pacing rests on
// m_pendingEstimate, which sendData() raises and handleWriteCount() replaces. An entry that fails
// becomes an error record and the list goes on; the job closes with an end record, or without one
// through cancel().
const char *const StatusToken = "ConnectionManager.status";
const char *const ConnectionToken = "ConnectionManager.to";
} // namespace

QString LZFDownloadRemoteJob::writeCountToken(int connectionID)
{
    return QStringLiteral("ConnectionManager.writeCount.%1").arg(connectionID);
}

// All three timers start at creation, so the first write count has 60 s to arrive. Empty parts of
// the list are kept: a blank line is an entry too and is answered with "Missing".
LZFDownloadRemoteJob::LZFDownloadRemoteJob(RemoteJobManager *manager, int connectionID, int downloadID,
                                           const QString &list)
    : RemoteJob(manager, connectionID), m_downloadID(downloadID),
      m_entries(list.split(QLatin1Char('\n'), Qt::KeepEmptyParts)), m_sendBuffer(SendBufferBytes),
      m_blockBuffer(LZFDownload::MaxBlockBytes), m_compressBuffer(LZFDownload::MaxBlockBytes),
      m_debug(QStringLiteral("LZFDownloadRemoteJob"))
{
    m_debug.send("created");
    const quint32 now = m_manager->ticks();
    m_lastSend = now;
    m_lastCount = now;
    m_lastQuery = now;
    StorageBus &bus = m_manager->bus();
    // Held before the query goes out, so that its answer finds the subscription; the destructor
    // gives back the same two tokens.
    bus.holdToken(QString::fromLatin1(StatusToken));
    bus.holdToken(writeCountToken(connectionID));
    Message query;
    if (query.construct(LinkConstants::LinkWriteCount, "i", qint32(connectionID)))
        bus.sendTokenMessage(QString::fromLatin1(ConnectionToken), query);
}

LZFDownloadRemoteJob::~LZFDownloadRemoteJob()
{
    m_debug.send("destroyed");
    StorageBus &bus = m_manager->bus();
    bus.releaseToken(QString::fromLatin1(StatusToken));
    bus.releaseToken(writeCountToken(m_connectionID));
    m_file.close();
}

void LZFDownloadRemoteJob::handleWriteCount(int count)
{
    // Replaces the estimate, including what sendData() added. Until the first report it is
    // 1073741824, far above PacingLimit, so nothing is sent before the connection has answered.
    m_pendingEstimate = quint32(count);
    m_lastCount = m_manager->ticks();
}

void LZFDownloadRemoteJob::cancel(const char *why)
{
    if (m_needsToClose)
        return;
    m_debug.send("download %d ended: %s", m_downloadID, why);
    m_file.close();
    m_needsToClose = true;
}

void LZFDownloadRemoteJob::runSlice()
{
    if (m_needsToClose)
        return;
    const quint32 now = m_manager->ticks();
    // Pacing: wait for the connection to drain, asking again now and then.
    if (m_pendingEstimate > PacingLimit) {
        // Waiting counts as activity, so timeout() stays false here and the 60 s limit on write
        // counts decides instead.
        hadActivity();
        if (now - m_lastCount > CountTimeoutMs) {
            cancel("no write count for 60 s");
            return;
        }
        if (now - m_lastQuery >= QueryRepeatMs) {
            m_lastQuery = now;
            Message query;
            if (query.construct(LinkConstants::LinkWriteCount, "i", qint32(m_connectionID)))
                m_manager->bus().sendTokenMessage(QString::fromLatin1(ConnectionToken), query);
        }
        return;
    }
    m_progress = true;
    // After 4 s without a block message one goes out with whatever is gathered, even nothing.
    if (m_sendCount >= LZFDownload::MessageBytes || now - m_lastSend >= FlushAfterMs) {
        sendData();
        return;
    }
    if (!m_current.filePath().isEmpty() && (m_currentIsFolder || m_position < m_size))
        produceBlock();
    else
        nextEntry();
}

// Appends type, two length bytes (low one first) and payload: length 1000 (0x03E8) becomes E8 03.
// Room is not tested here, so callers must see to it that the record fits m_sendBuffer.
void LZFDownloadRemoteJob::addData(quint8 type, const char *bytes, int length)
{
    char *at = m_sendBuffer.data() + m_sendCount;
    at[0] = char(type);
    at[1] = char(length & 0xFF);
    at[2] = char((length >> 8) & 0xFF);
    if (length > 0)
        memcpy(at + 3, bytes, size_t(length));
    m_sendCount += LZFDownload::RecordHeaderBytes + length;
    hadActivity();
}

void LZFDownloadRemoteJob::addError(const QString &text, bool entryStarted)
{
    const QByteArray latin = text.toLatin1();
    // An entry that already has its first record carries the error without 0x04, so that a
    // reader does not take it for the start of a further entry.
    const quint8 type =
        entryStarted ? LZFDownload::TypeError : (LZFDownload::TypeError | LZFDownload::TypeFirst);
    addData(type, latin.constData(), int(latin.size()));
}

void LZFDownloadRemoteJob::sendData()
{
    const int n = qMin(LZFDownload::MessageBytes, m_sendCount);
    Message block;
    if (block.construct(MESSAGE_LZF_DOWNLOAD, "iB", qint32(m_downloadID), n, m_sendBuffer.data()))
        m_manager->sendMessage(m_connectionID, block);
    // Counted as unwritten at once, so that pacing also works between two reports: at 90112 the
    // next slice may still send, at 90113 it waits.
    m_pendingEstimate += quint32(n);
    if (n > 0)
        memmove(m_sendBuffer.data(), m_sendBuffer.data() + n, size_t(m_sendCount - n));
    m_sendCount -= n;
    m_lastSend = m_manager->ticks();
    hadActivity();
}

void LZFDownloadRemoteJob::finishEntry()
{
    m_current = QFileInfo();
    m_currentIsFolder = false;
    m_folderEntries.clear();
    m_nextFolderEntry = 0;
    m_size = 0;
    m_position = 0;
    m_file.close();
}

void LZFDownloadRemoteJob::nextEntry()
{
    if (m_entries.isEmpty()) {
        m_debug.send("done!");
        // The end record is TypeFirst alone with length 0; the record of an empty file differs by
        // also carrying TypeRaw. The buffer is then emptied without pacing, since no slice
        // follows.
        addData(LZFDownload::TypeFirst, nullptr, 0);
        while (m_sendCount > 0)
            sendData();
        m_needsToClose = true;
        return;
    }
    const QString entry = m_entries.takeFirst();
    finishEntry();
    m_resumeOffset = 0;
    m_debug.send("pid %d : move to next file: %s", int(getpid()), entry.toLatin1().constData());

    QString path = entry;
    QString hash;
    qint64 offset = 0;
    const bool resumeEntry = entry.contains(QLatin1Char('|'));
    // The resume form is path|hash|offset: "/mmc/a.dat|H|4096" asks to go on at byte 4096 if the
    // first 4096 bytes hash to H. Without a second bar, or with an offset that is no number, the
    // offset is 0 and the whole file is sent.
    if (resumeEntry) {
        const int bar = entry.indexOf(QLatin1Char('|'));
        path = entry.left(bar);
        const QString rest = entry.mid(bar + 1);
        const int second = rest.indexOf(QLatin1Char('|'));
        hash = second < 0 ? rest : rest.left(second);
        bool ok = false;
        offset = second < 0 ? 0 : rest.mid(second + 1).toLongLong(&ok);
        if (!ok)
            offset = 0;
    }
    const QString machine = StoragePath::check(path, StoragePath::RootUse::AsFolder);
    const QFileInfo info(machine);
    if (machine.isEmpty() || !(info.exists() || info.isSymLink())) {
        addError(QStringLiteral("Missing"), false);
        return;
    }
    // Each entry is checked again where it is opened, on the file actually opened: one that
    // now resolves elsewhere (a link put in its place) is an open error.
    if (info.isDir() && !info.isSymLink()) {
        // No record is written while the folder is read; produceBlock() sends the listing in later
        // slices. A link to a folder does not come here but goes to the file open below.
        const quint32 started = m_manager->ticks();
        const int fd = CheckedOpen::openFolder(path);
        if (fd < 0) {
            addError(QStringLiteral("Open error"), false);
            return;
        }
        m_folderEntries.clear();
        for (const QString &name : CheckedOpen::folderNames(fd)) {
            const QFileInfo item(machine + QLatin1Char('/') + name);
            if (item.isFile() || item.isDir())
                m_folderEntries.append(item);
        }
        ::close(fd);
        m_nextFolderEntry = 0;
        m_debug.send("got directory in %d ms for %s", int(m_manager->ticks() - started),
                     path.toLatin1().constData());
        m_current = info;
        m_currentIsFolder = true;
        m_firstBlock = true;
        hadActivity();
        return;
    }
    const int fd = CheckedOpen::openFile(path, StoragePath::RootUse::AsFolder, O_RDONLY);
    if (fd < 0 || !m_file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        if (fd >= 0)
            ::close(fd);
        addError(QStringLiteral("Open error"), false);
        return;
    }
    const qint64 size = m_file.size();
    // Size and position are kept as qint32, so 2147483647 bytes is the largest file sent. This
    // also keeps the int cast of the offset below lossless.
    if (size > 0x7FFFFFFF) {
        m_file.close();
        addError(QStringLiteral("Open error"), false);
        return;
    }
    // A negative offset, 0 or one past the end is no resume; the digest is taken of the
    // file opened.
    if (resumeEntry && offset > 0 && offset <= size) {
        // The digest of the first offset bytes must match the entry's Base64 hash. On a mismatch
        // m_resumeOffset stays 0 and the file goes out from its start, without TypeResumed to tell
        // the two cases apart.
        const QByteArray digest = FileHashManager::calculateFileHash(m_file, 0, int(offset));
        if (digest.size() == 16 && digest.toBase64() == hash.toLatin1()) {
            if (offset == size) {
                m_debug.send("zero length delta");
                addData(LZFDownload::TypeFirst | LZFDownload::TypeRaw | LZFDownload::TypeResumed, nullptr, 0);
                m_file.close();
                return; // nothing is left to send: the entry is complete
            }
            m_resumeOffset = qint32(offset);
        }
    }
    m_size = qint32(size);
    m_position = m_resumeOffset;
    m_firstBlock = true;
    if (!m_file.seek(m_resumeOffset)) {
        addError(QStringLiteral("Open error"), false);
        finishEntry();
        return;
    }
    m_current = info;
    m_currentIsFolder = false;
    // An empty file never reaches produceBlock(), as m_position < m_size fails at once, so its
    // only record is written here.
    if (m_size == 0) {
        m_debug.send("zero length file");
        addData(LZFDownload::TypeFirst | LZFDownload::TypeRaw, nullptr, 0);
        finishEntry();
    }
}

void LZFDownloadRemoteJob::produceBlock()
{
    if (m_sendCount > LZFDownload::MessageBytes - 4)
        return;
    bool listing = false;
    if (m_currentIsFolder) {
        if (m_folderEntries.isEmpty()) {
            m_debug.send("no more dir entries");
            addData(LZFDownload::TypeFirst | LZFDownload::TypeListing | LZFDownload::TypeRaw, nullptr, 0);
            finishEntry();
            return;
        }
        m_blockCount = 0;
        while (m_nextFolderEntry < m_folderEntries.size()) {
            const QFileInfo &item = m_folderEntries.at(m_nextFolderEntry);
            LZFDirectoryEntry entry;
            entry.folder = item.isDir();
            // Only the low 32 bits of the size are kept: 3 GiB (3221225472) becomes -1073741824,
            // and 5 GiB becomes 1073741824.
            entry.size = qint32(quint32(quint64(item.size()) & 0xFFFFFFFFu));
            entry.modificationTime = quint32(item.lastModified().toSecsSinceEpoch());
            entry.name = item.fileName();
            const QByteArray bytes = entry.encode();
            // The block ends before an entry that would not fit, so none is split between records;
            // m_nextFolderEntry keeps the place for the next slice.
            if (m_blockCount + bytes.size() > LZFDownload::MaxBlockBytes) {
                if (m_blockCount > 0)
                    break;
                ++m_nextFolderEntry; // a name that could never fit a block is left out
                continue;
            }
            memcpy(m_blockBuffer.data() + m_blockCount, bytes.constData(), size_t(bytes.size()));
            m_blockCount += int(bytes.size());
            ++m_nextFolderEntry;
        }
        listing = true;
    } else {
        // The size taken at opening is the limit, so bytes appended later are not sent. A file
        // that became shorter gives a short block first, then a read error once no byte comes.
        const int n = int(qMin<qint64>(qint64(m_size) - m_position, LZFDownload::MaxBlockBytes));
        m_debug.send("read next %d bytes of file", n);
        int got = 0;
        while (got < n) {
            const qint64 r = m_file.read(m_blockBuffer.data() + got, n - got);
            if (r <= 0)
                break;
            got += int(r);
        }
        if (got <= 0) {
            m_debug.send("file read error");
            addError(QStringLiteral("Read error"), !m_firstBlock);
            finishEntry();
            return;
        }
        m_blockCount = got;
    }

    quint8 type = 0;
    if (m_firstBlock)
        type |= LZFDownload::TypeFirst;
    // Only the first record of a resumed file carries TypeResumed. m_position already holds the
    // offset, so clearing it here loses nothing.
    if (m_resumeOffset != 0) {
        type |= LZFDownload::TypeResumed;
        m_resumeOffset = 0;
    }
    if (listing)
        type |= LZFDownload::TypeListing;
    // lzf_compress returns 0 when its result does not fit the room given. Offering one byte less
    // than the input makes every compressed record shorter than its block: 1000 bytes must shrink
    // to 999 or fewer, or they go raw. Blocks of 0 or 1 byte are not tried.
    const unsigned int compressed = m_blockCount > 1
                                        ? lzf_compress(m_blockBuffer.data(), unsigned(m_blockCount),
                                                       m_compressBuffer.data(), unsigned(m_blockCount - 1))
                                        : 0;
    if (compressed == 0) {
        m_debug.send("compression failed, write uncompressed");
        addData(type | LZFDownload::TypeRaw, m_blockBuffer.data(), m_blockCount);
    } else {
        m_debug.send("compressed from %d to %d bytes", m_blockCount, int(compressed));
        addData(type | LZFDownload::TypeCompressed, m_compressBuffer.data(), int(compressed));
    }
    m_position += m_blockCount;
    m_blockCount = 0;
    m_firstBlock = false;
    if (listing && m_nextFolderEntry >= m_folderEntries.size())
        finishEntry();
}
