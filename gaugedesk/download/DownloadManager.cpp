// Single-file transfers with MD5 checks, and the LZF batch download reader.
#include "DownloadManager.h"
#include "LinkRequest.h"

#include "BatchDownloadText.h"
#include "DeskLog.h"
#include "DownloadPlan.h"
#include "LocalJobLayout.h"
#include "Message.h"
#include "ReplyFormats.h"
#include "SCADAConnection.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QSettings>
#include <QtCore/QTimer>

#include <lzf.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace
{
// Moves files between the desktop and the unit, singly or in LZF batches. A single transfer
// advances by its state: open (0), blocks (1), digest (2), close (3), for uploads a move (4), then
// done (5), with -1 for a local failure; handleMessage passes replies to the step that waits for
// them. A batch job is one request answered by a stream of records, which handleLZFData cuts apart
// and writes to working copies. A timer drives runSlice, which repeats unanswered requests, frees
// ended transfers and ends stalled jobs.
constexpr int BlockBytes = 4096;
constexpr int BlocksInFlight = 2;
// Three digest mismatches each start the data over; the fourth fails the transfer.
constexpr int MaxDigestRestarts = 3;
// Counts repeats of one request without an answer; accepted replies set the counter back to 0.
constexpr int MaxRetries = 3;
constexpr int FailedLingerMs = 2000;
constexpr int ExpandedBytes = 65536;

// Requests send paths with toLatin1(), so replies must be read the same way or the name
// comparisons in handleFileOpen and handleFileMove would not match.
QString latin1(const Message *message, int index)
{
    return QString::fromLatin1(message->parameterAsString(index));
}

QByteArray hex(const QByteArray &bytes)
{
    return bytes.toHex();
}
} // namespace

// MD5 of the first length bytes only, so a longer file can be checked up to a given size. An empty
// result means a seek or read failed or the file is shorter than length; a length of 0 still gives
// the valid 16-byte digest of no data. The file position is left changed.
QByteArray calculateFileHash(QFile *file, qint64 length)
{
    DeskLog::linef("calculateFileHash() file %s length %lld", QFile::encodeName(file->fileName()).constData(),
                   static_cast<long long>(length));
    if (!file->seek(0))
        return QByteArray();
    QCryptographicHash hash(QCryptographicHash::Md5);
    char buffer[8192];
    qint64 left = length;
    while (left > 0) {
        const qint64 got = file->read(buffer, qMin<qint64>(left, qint64(sizeof buffer)));
        // A read of 0 bytes before length is reached means the file is too short, which must not
        // pass as a digest of the shorter content.
        if (got <= 0)
            return QByteArray();
        hash.addData(QByteArrayView(buffer, got));
        left -= got;
    }
    return hash.result();
}

// The expansion buffer is allocated once and reused for each compressed record. The timer starts
// here and runs for the object's whole life, whether or not there is work.
DownloadManager::DownloadManager(SCADAConnection *connection, QObject *parent)
    : QObject(parent), m_connection(connection), m_timer(new QTimer(this)), m_expanded(ExpandedBytes, '\0')
{
    QSettings settings;
    // qMax keeps the limit at 1 ms or more, also when the setting is no number and toInt() gives
    // 0.
    m_transferTimeoutMs =
        qMax(1, settings.value(QStringLiteral("download/transferTimeoutMs"), 30000).toInt());
    m_batchStallMs = qMax(1, settings.value(QStringLiteral("download/batchStallMs"), 60000).toInt());
    m_timer->setInterval(250);
    connect(m_timer, &QTimer::timeout, this, &DownloadManager::runSlice);
    m_timer->start();
}

DownloadManager::~DownloadManager()
{
    cancelAll();
    for (LZFDownloadJob *job : m_lzfJobs) {
        delete job->file;
        delete job;
    }
    m_lzfJobs.clear();
}

// Reported as the error of a batch entry that the unit cuts off with the RightWithdrawn code, in
// place of the code itself.
QString DownloadManager::rightWithdrawnText()
{
    return QStringLiteral("The unit user you logged in with may no longer read this file.");
}

// ---- Download types ----

QString DownloadManager::downloadTypeName(int type)
{
    // Each known type is a single bit. A value with several bits, or 0, falls to the default and
    // is shown in decimal: 3 gives "Unknown(3)".
    switch (type) {
    case 0x1:
        return QStringLiteral("Gauge calculated");
    case 0x2:
        return QStringLiteral("Gauge error");
    case 0x4:
        return QStringLiteral("Gauge raw");
    case 0x100:
        return QStringLiteral("Gauge misc");
    case 0x1000:
        return QStringLiteral("Line");
    case 0x2000:
        return QStringLiteral("Line misc");
    case 0x8:
        return QStringLiteral("Input");
    case 0x200:
        return QStringLiteral("Input misc");
    case 0x10:
        return QStringLiteral("System");
    case 0x20:
        return QStringLiteral("System log");
    case 0x400:
        return QStringLiteral("System misc");
    case 0x40:
        return QStringLiteral("Configuration");
    case 0x800:
        return QStringLiteral("Diagnostic");
    case 0x80:
        return QStringLiteral("Thumbnail");
    case 0x4000:
        return QStringLiteral("Data viewer index");
    case 0x8000:
        return QStringLiteral("RD1 raw");
    case 0x10000:
        return QStringLiteral("RD1 other");
    case 0x20000:
        return QStringLiteral("Wireless raw");
    case 0x40000:
        return QStringLiteral("Wireless other");
    case 0x80000:
        return QStringLiteral("DOD");
    case 0x100000:
        return QStringLiteral("DOD other");
    default:
        return QStringLiteral("Unknown(%1)").arg(type);
    }
}

// Holds the same values in the same order as the cases of downloadTypeName; a type added to one
// needs adding to the other.
QList<int> DownloadManager::downloadTypeList()
{
    return {0x1,  0x2,   0x4,  0x100,  0x1000, 0x2000,  0x8,     0x200,   0x10,    0x20,    0x400,
            0x40, 0x800, 0x80, 0x4000, 0x8000, 0x10000, 0x20000, 0x40000, 0x80000, 0x100000};
}

// ---- Single-file transfers ----

FileTransfer *DownloadManager::createTransfer(bool download, const QString &local, const QString &remote,
                                              QObject *listArea)
{
    auto *t = new FileTransfer;
    t->id = m_nextTransferId;
    // The id goes back to 0 after the largest positive int, so it never turns negative and cannot
    // be mistaken for the -1 that uploadFile returns.
    m_nextTransferId = m_nextTransferId == 0x7FFFFFFF ? 0 : m_nextTransferId + 1;
    t->download = download;
    if (download) {
        // Both directions write to a name ending in .xfer and take the final name only after the
        // digests agree, so a broken transfer never leaves half a file under the final name.
        t->localFileName = local + QStringLiteral(".xfer");
        t->remoteFileName = remote;
        t->finalFileName = local;
        t->label = remote;
    } else {
        t->localFileName = local;
        t->remoteFileName = remote + QStringLiteral(".xfer");
        t->finalFileName = remote;
        t->label = local;
    }
    t->listArea = listArea;
    t->lastActivity.start();
    t->file = new QFile(t->localFileName);
    if (download) {
        // On failure the transfer is returned with state -1 and is not put in m_transfers, so the
        // caller has to delete it together with its QFile.
        if (!t->file->open(QIODevice::ReadWrite | QIODevice::Truncate)) {
            t->state = -1;
            t->label = QStringLiteral("Failed to create the local file!");
            return t;
        }
    } else {
        if (!t->file->open(QIODevice::ReadOnly)) {
            t->state = -1;
            t->label = QStringLiteral("Failed to open the local file!");
            return t;
        }
        t->totalSize = qint32(qMin<qint64>(t->file->size(), 0x7FFFFFFF));
    }
    m_transfers.append(t);
    return t;
}

// Returns the id at once; the outcome comes later as handleSuccess or handleFailed with that id.
// The optional flag only changes how a refused open is recorded, since handleFailed is emitted
// either way.
int DownloadManager::downloadFile(const QString &remotePath, const QString &localFile, QObject *listArea,
                                  bool optional)
{
    FileTransfer *t = createTransfer(true, localFile, remotePath, listArea);
    const int id = t->id;
    t->optional = optional;
    if (t->state == -1) {
        // Nothing goes to the unit; the caller hears of the failure once it has the id.
        DeskLog::linef("%s", t->label.toLocal8Bit().constData());
        delete t->file;
        delete t;
        QTimer::singleShot(0, this, [this, id] { emit handleFailed(id); });
        return id;
    }
    requestOpen(t);
    return id;
}

// A missing local file gives -1 and no signal. If the file exists but cannot be opened, an id is
// returned and handleFailed follows from the event loop, after the caller has stored the id.
int DownloadManager::uploadFile(const QString &localFile, const QString &remotePath, QObject *listArea)
{
    if (!QFileInfo::exists(localFile))
        return -1;
    FileTransfer *t = createTransfer(false, localFile, remotePath, listArea);
    const int id = t->id;
    if (t->state == -1) {
        DeskLog::linef("%s", t->label.toLocal8Bit().constData());
        delete t->file;
        delete t;
        QTimer::singleShot(0, this, [this, id] { emit handleFailed(id); });
        return id;
    }
    requestOpen(t);
    return id;
}

// Drops all single transfers without handleFailed and without closing their handles on the unit.
// It walks a copy because removeTransfer takes entries out of m_transfers.
void DownloadManager::cancelAll()
{
    const QList<FileTransfer *> all = m_transfers;
    for (FileTransfer *t : all)
        removeTransfer(t, true);
}

// Ends one transfer without a signal; false means the id is not, or no longer, in the list.
bool DownloadManager::cancelTransfer(int id)
{
    const auto found = std::find_if(m_transfers.cbegin(), m_transfers.cend(),
                                    [id](const FileTransfer *t) { return t->id == id; });
    if (found == m_transfers.cend())
        return false;
    FileTransfer *t = *found;
    // Only in states 1 to 3 does the unit hold an open handle for the transfer: before that none
    // was given, and from state 4 on the close has been confirmed.
    if (t->handle >= 0 && t->state >= 1 && t->state <= 3)
        requestClose(t); // its reply finds no transfer and is dropped
    // removeTransfer deletes the partial file only while a QFile object exists, so the case
    // without one is handled here.
    if (t->download && t->state != 5 && !t->file)
        QFile::remove(t->localFileName);
    removeTransfer(t, true);
    return true;
}

// No handle exists yet, so the reply is matched by the remote file name. If the message cannot be
// built, nothing is sent and the time-out in runSlice tries again until the retries run out.
void DownloadManager::requestOpen(FileTransfer *t)
{
    t->lastActivity.restart();
    Message message;
    if (message.construct(MESSAGE_FILE_OPEN, "Si", t->remoteFileName.toLatin1(), t->download ? 1 : 11))
        LinkRequest::sendBuilt(m_connection, message);
}

// Keeps up to BlocksInFlight requests outstanding and is called again after each accepted reply. A
// 10000-byte download asks for 4096 bytes at 0 and at 4096, then for 1808 at 8192; after that n is
// 0 and the loop stops. Each request is noted in pending as offset and length, which the reply
// handlers and the time-out rely on.
void DownloadManager::requestBlocks(FileTransfer *t)
{
    t->lastActivity.restart();
    if (t->download && t->totalSize == 0) {
        // Nothing to read: straight to the digest of the empty file.
        t->state = 2;
        requestFileHash(t);
        return;
    }
    while (int(t->pending.size()) < BlocksInFlight) {
        const qint32 start = t->nextOffset;
        const qint32 n = qMax<qint32>(0, qMin<qint32>(BlockBytes, t->totalSize - start));
        Message message;
        if (t->download) {
            if (n == 0)
                break;
            if (!message.construct(MESSAGE_FILE_READ, "iii", t->handle, start, n))
                break;
        } else {
            // An upload ends with one write of 0 bytes at the end offset. Without this flag the
            // loop would go on sending empty writes, as n stays 0. An empty file is sent as that
            // single write.
            if (t->finalWriteSent)
                break;
            QByteArray bytes;
            if (n > 0) {
                // The seek is needed for each block because calculateFileHash moves the position
                // of the same QFile, and a restart or repeat goes back to an earlier offset.
                if (!t->file->seek(start) || (bytes = t->file->read(n)).size() != n) {
                    localFailure(t, QStringLiteral("Failed to read local file!"));
                    return;
                }
            }
            if (!message.construct(MESSAGE_FILE_WRITE, "iiB", t->handle, start, bytes))
                break;
            if (n == 0)
                t->finalWriteSent = true;
        }
        LinkRequest::sendBuilt(m_connection, message);
        t->pending.emplace_back(start, n);
        t->nextOffset = start + n;
    }
    t->inFlight = int(t->pending.size());
}

// Asks the unit for the digest of bytes 0 to totalSize on the still open handle; handleFileHash
// computes the local one over the same range.
void DownloadManager::requestFileHash(FileTransfer *t)
{
    t->lastActivity.restart();
    DeskLog::linef("DownloadManager::requestFileHash(handle %d, file %s)", t->handle,
                   t->remoteFileName.toLocal8Bit().constData());
    Message message;
    if (message.construct(MESSAGE_FILE_GENERATE_HASH, "iii", t->handle, 0, t->totalSize))
        LinkRequest::sendBuilt(m_connection, message);
}

void DownloadManager::requestClose(FileTransfer *t)
{
    t->lastActivity.restart();
    Message message;
    if (message.construct(MESSAGE_FILE_CLOSE, "i", t->handle))
        LinkRequest::sendBuilt(m_connection, message);
}

// Used for uploads only, once the handle is closed: the unit renames the .xfer file to its final
// name. The reply is matched by both names, as the handle is gone by then.
void DownloadManager::requestMove(FileTransfer *t)
{
    t->lastActivity.restart();
    Message message;
    if (message.construct(MESSAGE_FILE_MOVE, "SS", t->remoteFileName.toLatin1(), t->finalFileName.toLatin1()))
        LinkRequest::sendBuilt(m_connection, message);
}

// A locally failed transfer stays in the list for a while, so state -1 is left out here and late
// replies to it are dropped.
FileTransfer *DownloadManager::findTransferByHandle(qint32 handle) const
{
    for (FileTransfer *t : m_transfers)
        if (t->handle == handle && t->state >= 0)
            return t;
    return nullptr;
}

// Deletes t, so callers must not touch it afterwards. The local file is removed only for a
// download that is not done: an upload's local file is the user's source and must stay.
void DownloadManager::removeTransfer(FileTransfer *t, bool deletePartial)
{
    if (t->file) {
        t->file->close();
        if (t->download && deletePartial && t->state != 5)
            QFile::remove(t->localFileName);
        delete t->file;
        t->file = nullptr;
    }
    m_transfers.removeOne(t);
    delete t;
}

// The id is copied first because removeTransfer deletes t. The signal comes last, so a slot that
// starts or cancels transfers finds the list already settled.
void DownloadManager::failTransfer(FileTransfer *t)
{
    const int id = t->id;
    removeTransfer(t, true);
    emit handleFailed(id);
}

// Marks the transfer failed but leaves it in the list, where runSlice removes it after
// FailedLingerMs. The signal is delayed to the event loop so that no slot runs while requestBlocks
// and its callers are still working with t.
void DownloadManager::localFailure(FileTransfer *t, const QString &text)
{
    t->state = -1;
    t->label = text;
    t->lastActivity.restart();
    DeskLog::linef("%s", text.toLocal8Bit().constData());
    if (!t->failureAnnounced) {
        t->failureAnnounced = true;
        const int id = t->id;
        QTimer::singleShot(0, this, [this, id] { emit handleFailed(id); });
    }
}

// The 100.0 makes the calculation floating point, so large counts do not overflow; 4096 of 10000
// bytes give 40.96. A total of 0 gives 0 instead of dividing by it.
void DownloadManager::progress(FileTransfer *t)
{
    t->percent = t->totalSize > 0 ? t->transferred * 100.0 / t->totalSize : 0.0;
    emit handleProgress(t->id, t->percent);
}

// Takes the first transfer in state 0 with this remote name; a repeated reply finds none left
// waiting and is ignored.
bool DownloadManager::handleFileOpen(const QString &path, qint32 handle, qint32 length)
{
    FileTransfer *t = nullptr;
    for (FileTransfer *candidate : m_transfers) {
        if (candidate->state == 0 && candidate->remoteFileName == path) {
            t = candidate;
            break;
        }
    }
    if (!t)
        return false;
    if (length < 0 || handle < 0) {
        if (t->download && t->optional) {
            DeskLog::linef("The unit has no file %s", t->remoteFileName.toLocal8Bit().constData());
            // The id must be in m_absent before failTransfer emits handleFailed, so that a slot
            // can already tell an absent optional file from a real failure.
            m_absent.insert(t->id);
        }
        failTransfer(t);
        return true;
    }
    t->retries = 0;
    t->lastActivity.restart();
    t->handle = handle;
    t->state = 1;
    // A download learns its size only here; an upload keeps the size taken from its local file in
    // createTransfer.
    if (t->download)
        t->totalSize = length;
    t->nextOffset = 0;
    t->pending.clear();
    requestBlocks(t);
    return true;
}

bool DownloadManager::handleFileRead(qint32 handle, qint32 offset, const QByteArray &bytes)
{
    FileTransfer *t = findTransferByHandle(handle);
    if (!t || !t->download || t->state != 1)
        return false;
    // Offset and length must both match an outstanding request. A block shorter than asked for is
    // therefore not accepted, and the time-out requests it again.
    auto it = t->pending.begin();
    while (it != t->pending.end() && !(it->first == offset && it->second == bytes.size()))
        ++it;
    if (it == t->pending.end())
        return false; // a late answer to a request already repeated or answered
    t->lastActivity.restart();
    // With two requests in flight the later block may come first. The file is then extended to the
    // offset, and the gap is filled when the earlier block arrives.
    if (t->file->size() < offset) {
        DeskLog::linef("resizing file to new offset %d", offset);
        t->file->resize(offset);
    }
    if (!t->file->seek(offset) || t->file->write(bytes) != bytes.size())
        return false; // the time-out repeats the request
    // The entry leaves pending only after its bytes are written, so a failed write keeps it
    // outstanding for the time-out to repeat.
    t->pending.erase(it);
    t->inFlight = int(t->pending.size());
    t->transferred += qint32(bytes.size());
    t->retries = 0;
    progress(t);
    if (t->transferred < t->totalSize) {
        requestBlocks(t);
        return true;
    }
    if (t->transferred > t->totalSize) {
        DeskLog::linef("Resizing file to %d", t->totalSize);
        t->file->resize(t->totalSize);
    }
    // The state changes before the request goes out, since handleFileHash accepts a digest in
    // state 2 only.
    t->state = 2;
    requestFileHash(t);
    return true;
}

// The reply carries a handle and a count but no offset, so it is taken to confirm the oldest
// outstanding write; this relies on answers coming in the order of the writes.
bool DownloadManager::handleFileWrite(qint32 handle, qint32 count)
{
    FileTransfer *t = findTransferByHandle(handle);
    if (!t || t->download || t->state != 1 || t->pending.empty())
        return false;
    t->pending.pop_front();
    t->inFlight = int(t->pending.size());
    t->retries = 0;
    t->lastActivity.restart();
    t->transferred += count;
    progress(t);
    // Both conditions are needed: pending can run empty while data is left to send, and the final
    // empty write still needs its own confirmation.
    if (t->pending.empty() && t->finalWriteSent) {
        t->state = 2;
        requestFileHash(t);
    } else {
        requestBlocks(t);
    }
    return true;
}

// Compares the unit's digest with one computed from the local file. If they agree the handle is
// closed; if not, all data is sent or fetched again from offset 0 on the same handle.
bool DownloadManager::handleFileHash(qint32 handle, const QByteArray &digest)
{
    FileTransfer *t = findTransferByHandle(handle);
    if (!t || t->state != 2)
        return false;
    if (!t->file->seek(0))
        return false;
    t->lastActivity.restart();
    if (t->download && t->file->size() != t->totalSize) {
        DeskLog::linef("handleFileHash() truncating file to %d", t->totalSize);
        t->file->resize(t->totalSize);
    }
    const QByteArray local = calculateFileHash(t->file, t->totalSize);
    DeskLog::linef("handle->totalSize %d", t->totalSize);
    // calculateFileHash returns an empty array when it cannot read the file, which must count as a
    // mismatch.
    if (!local.isEmpty() && local == digest) {
        t->percent = 100.0;
        t->state = 3;
        t->retries = 0;
        requestClose(t);
        return true;
    }
    DeskLog::linef("HASH MISMATCH! Lengths: %d:%d, values %s:%s", int(local.size()), int(digest.size()),
                   hex(local).constData(), hex(digest).constData());
    if (++t->digestRestarts > MaxDigestRestarts) {
        failTransfer(t);
        return false;
    }
    // The counters go back to the start together: a leftover pending entry would accept an old
    // reply, and a finalWriteSent still set would stop an upload from sending anything.
    t->transferred = 0;
    t->state = 1;
    t->pending.clear();
    t->nextOffset = 0;
    t->finalWriteSent = false;
    requestBlocks(t);
    return false;
}

bool DownloadManager::handleFileClose(qint32 handle)
{
    FileTransfer *t = findTransferByHandle(handle);
    if (!t)
        return false;
    // A finished transfer stays listed until the next runSlice, so a second close reply can still
    // reach it, for example after a repeated close request.
    if (t->state == 5) {
        DeskLog::line(QStringLiteral("ALREADY COMPLETED!"));
        return true;
    }
    if (t->state != 3)
        return false;
    t->retries = 0;
    t->lastActivity.restart();
    t->file->close();
    t->percent = 100.0;
    // An upload is not done yet: its data is on the unit under the .xfer name and still has to be
    // moved.
    if (!t->download) {
        t->state = 4;
        requestMove(t);
        return true;
    }
    if (!QFile::exists(t->localFileName)) {
        DeskLog::linef("The working file \"%s\" has gone", QFile::encodeName(t->localFileName).constData());
        failTransfer(t);
        return true;
    }
    // QFile::rename() does not replace an existing file, so an older copy has to go first.
    if (QFile::exists(t->finalFileName))
        QFile::remove(t->finalFileName);
    if (!QFile::rename(t->localFileName, t->finalFileName)) {
        DeskLog::linef("Could not rename \"%s\"", QFile::encodeName(t->localFileName).constData());
        failTransfer(t);
        return true;
    }
    // The transfer is done before the signal goes out, and t is not used after it, because a slot
    // may cancel or remove it. runSlice frees it otherwise.
    t->state = 5;
    emit handleSuccess(t->id);
    return true;
}

// Only an upload in state 4 with both names equal is finished by this reply. The loop is left
// right after the signal, as a slot may change m_transfers.
bool DownloadManager::handleFileMove(const QString &source, const QString &target)
{
    for (FileTransfer *t : m_transfers) {
        if (t->download || t->remoteFileName != source || t->finalFileName != target || t->state != 4)
            continue;
        t->retries = 0;
        t->lastActivity.restart();
        t->percent = 100.0;
        t->state = 5;
        emit handleSuccess(t->id);
        return true;
    }
    return false;
}

// Housekeeping on each timer tick. A request gets one first try and MaxRetries repeats, each with
// the full time-out, so with the default 30000 ms a silent unit fails a transfer after about 120
// seconds.
void DownloadManager::runSlice()
{
    const QList<FileTransfer *> snapshot = m_transfers;
    for (FileTransfer *t : snapshot) {
        // Signals emitted for an earlier entry may have led a slot to delete this one, so the
        // pointer is looked up in the live list before it is used.
        if (!m_transfers.contains(t))
            continue;
        if (t->state == 5) {
            removeTransfer(t, false);
            continue;
        }
        if (t->state == -1) {
            if (t->lastActivity.elapsed() > FailedLingerMs)
                removeTransfer(t, true);
            continue;
        }
        if (t->lastActivity.elapsed() <= m_transferTimeoutMs)
            continue;
        if (t->retries >= MaxRetries) {
            failTransfer(t);
            continue;
        }
        ++t->retries;
        switch (t->state) {
        case 0:
            requestOpen(t);
            break;
        case 1:
            // Ask again from the first block not confirmed.
            if (!t->pending.empty())
                t->nextOffset = t->pending.front().first;
            // All outstanding blocks are dropped, not just the first: with 4096 and 8192 pending,
            // requesting starts again at 4096 and covers both. Late answers then count if they
            // match a repeated request.
            t->pending.clear();
            // The final empty write may be among those lost, so it has to be allowed again.
            t->finalWriteSent = false;
            requestBlocks(t);
            break;
        case 2:
            requestFileHash(t);
            break;
        case 3:
            requestClose(t);
            break;
        case 4:
            requestMove(t);
            break;
        default:
            break;
        }
    }

    // stallLZFJob removes jobs and emits signals, so this loop too walks a copy and checks the
    // live list first.
    const QList<LZFDownloadJob *> jobs = m_lzfJobs;
    for (LZFDownloadJob *job : jobs)
        if (m_lzfJobs.contains(job) && job->lastRecord.elapsed() > m_batchStallMs)
            stallLZFJob(job);
}

// Hands a reply to its handler and returns whether it was used here. The parameters are read only
// after ReplyFormats::fits has accepted the message, so the handlers can rely on their number and
// types.
bool DownloadManager::handleMessage(Message *message)
{
    if (!message)
        return false;
    const int command = message->command();
    // The storage answers a failure with the bare reply: it and any other format are dropped.
    const bool fits = ReplyFormats::fits(*message, ReplyFormats::Reader::Downloads);
    switch (command) {
    case MESSAGE_FILE_OPEN:
        // An open reply that does not fit cannot be tied to a transfer; it counts as handled, and
        // the waiting transfer goes on to its time-out.
        if (fits)
            handleFileOpen(latin1(message, 0), message->parameterAsInt32(1), message->parameterAsInt32(2));
        return true;
    case MESSAGE_FILE_CLOSE:
        return fits && handleFileClose(message->parameterAsInt32(0));
    case MESSAGE_FILE_READ:
        return fits && handleFileRead(message->parameterAsInt32(0), message->parameterAsInt32(1),
                                      message->parameterAsByteArray(2));
    case MESSAGE_FILE_WRITE:
        return fits && handleFileWrite(message->parameterAsInt32(0), message->parameterAsInt32(1));
    case MESSAGE_FILE_GENERATE_HASH: {
        if (!fits)
            return false;
        // An MD5 digest has 16 bytes. Another length is dropped here rather than treated as a
        // mismatch, which would cost a full restart.
        const QByteArray digest = message->parameterAsByteArray(2);
        return digest.size() == 16 && handleFileHash(message->parameterAsInt32(0), digest);
    }
    case MESSAGE_FILE_MOVE:
        return fits && handleFileMove(latin1(message, 0), latin1(message, 1));
    case MESSAGE_FILE_LISTING_READY:
        if (!fits)
            return false;
        emit fileListingReady(latin1(message, 0), latin1(message, 1));
        return true;
    case MESSAGE_LZF_DOWNLOAD:
        return fits && handleLZFData(message->parameterAsInt32(0), message->parameterAsByteArray(1));
    case MESSAGE_CONFIG_BACKUP_CREATE:
        // A reply in the wrong format counts as a failed backup, so whoever waits for the result
        // gets an answer.
        if (fits && message->parameterAsInt8(0) == 1)
            emit configBackupSaved();
        else
            emit configBackupFailed();
        return true;
    case MESSAGE_CONFIG_BACKUP_RESTORE:
        return true;
    default:
        return false;
    }
}

// ---- Batch downloads ----

int DownloadManager::startLZFDownload(const QString &remoteFiles, const QString &localFiles,
                                      QObject *receiver)
{
    auto *job = new LZFDownloadJob;
    job->id = m_nextLZFJobId;
    m_nextLZFJobId = m_nextLZFJobId == 0x7FFFFFFF ? 1 : m_nextLZFJobId + 1;
    job->receiver = receiver;
    // Remote and local names are paired by position. Empty parts must be kept, because dropping
    // one would shift the later names and write files under wrong names.
    job->remoteFiles = remoteFiles.split(QLatin1Char('\n'), Qt::KeepEmptyParts);
    job->localFiles = localFiles.split(QLatin1Char('\n'), Qt::KeepEmptyParts);
    job->lastRecord.start();
    Message message;
    if (message.construct(MESSAGE_LZF_DOWNLOAD, "iS", job->id, remoteFiles.toLatin1()))
        LinkRequest::sendBuilt(m_connection, message);
    else
        DeskLog::linef("Batch request %d does not fit one message", job->id); // the stall rule ends it
    // The job is listed even if its request was not sent, so that the caller gets a valid id and
    // hears of the failure through the usual signals.
    m_lzfJobs.append(job);
    return job->id;
}

// Stops a batch without emitting a signal and returns its receiver, or null for an unknown id.
// Working copies stay on disk. Once the job is out of the list, records still arriving for it are
// dropped.
QObject *DownloadManager::cancelLZFDownload(int jobId)
{
    for (LZFDownloadJob *job : m_lzfJobs) {
        if (job->id != jobId)
            continue;
        QObject *receiver = job->receiver.data();
        m_lzfJobs.removeOne(job);
        Message message;
        if (message.construct(MESSAGE_LZF_DOWNLOAD_CANCEL, "i", jobId))
            LinkRequest::sendBuilt(m_connection, message);
        if (job->file)
            job->file->close();
        // A slot may call this while handleLZFData or stallLZFJob is still using the job. Deleting
        // it then would leave them with a dangling pointer, so only the flag is set.
        if (m_parsing == job) {
            job->cancelled = true; // the reader loop frees it
        } else {
            delete job->file;
            delete job;
        }
        return receiver;
    }
    return nullptr;
}

// Collects the bytes of a job and handles each complete record. Messages need not end on record
// borders: an unfinished record stays in the buffer until more bytes arrive.
bool DownloadManager::handleLZFData(int jobId, const QByteArray &bytes)
{
    LZFDownloadJob *job = nullptr;
    for (LZFDownloadJob *candidate : m_lzfJobs)
        if (candidate->id == jobId)
            job = candidate;
    if (!job) {
        DeskLog::linef("Did NOT find the LZFDownload job (id %d)", jobId);
        return false;
    }
    DeskLog::linef("Found the LZFDownload job (id %d)", jobId);
    job->lastRecord.restart();
    job->buffer.append(bytes);
    m_parsing = job;
    while (!job->cancelled) {
        const qsizetype available = job->buffer.size() - job->bufferStart;
        if (available < 3)
            break;
        const auto *head = reinterpret_cast<const uchar *>(job->buffer.constData() + job->bufferStart);
        // A record is one type byte, a two-byte length with the low byte first, and the payload.
        // Length bytes 02 01 mean 258, so the whole record takes 261 bytes.
        const int length = head[1] | (head[2] << 8);
        if (available < 3 + length)
            break;
        handleLZFRecord(job, head[0], job->buffer.constData() + job->bufferStart + 3, length);
        job->bufferStart += 3 + length;
    }
    m_parsing = nullptr;
    if (job->cancelled) {
        delete job->file;
        delete job;
        return true;
    }
    // Handled bytes are removed once after the loop instead of after each record, which saves
    // moving the rest of the buffer every time.
    job->buffer.remove(0, job->bufferStart);
    job->bufferStart = 0;
    if (job->finished)
        endLZFJob(job);
    return true;
}

// Handles one record. A First record closes the entry before it and moves to the next; the others
// add data or an error to the current entry. An entry's result is thus known only when the next
// First record arrives.
void DownloadManager::handleLZFRecord(LZFDownloadJob *job, quint8 type, const char *payload, int length)
{
    if (type & LZFFlag::First) {
        if (job->localEntry >= 0 && job->localEntry < job->localFiles.size())
            finishLZFEntry(job);
        // finishLZFEntry emits signals, and a slot may have cancelled the job; nothing more may be
        // done with it then.
        if (job->cancelled)
            return;
        job->error.clear();
        job->withdrawn = false;
        ++job->localEntry;
        ++job->remoteEntry;
        // The First record after the last file ends the job: with two files it is the one that
        // moves remoteEntry to 2. The job itself is ended by handleLZFData, once the buffer is
        // worked through.
        if (job->remoteEntry >= job->remoteFiles.size()) {
            if (job->file)
                job->file->close();
            job->finished = true;
        }
    }

    const char *data = nullptr;
    int dataLength = 0;
    // Keeps the first error of an entry, as later ones tend to follow from it.
    auto setError = [job](const QString &text) {
        if (job->error.isEmpty())
            job->error = text;
    };
    if (type & LZFFlag::Error) {
        // An error record ends the entry's data, first record or not. A right gone is the
        // cause of whatever the cut record showed before it.
        if (QByteArray(payload, length) == QByteArray(BatchDownloadText::RightWithdrawn)) {
            job->withdrawn = true;
            // Set directly and not through setError, so it replaces an earlier error; the setError
            // call below then changes nothing.
            job->error = rightWithdrawnText();
        }
        setError(QString::fromLatin1(payload, length));
    } else if (type & LZFFlag::Raw) {
        data = payload;
        dataLength = length;
    } else if (type & LZFFlag::Compressed) {
        if (length > 0) {
            // lzf_decompress returns 0 for damaged input and also when the result would not fit in
            // ExpandedBytes.
            const unsigned int out =
                lzf_decompress(payload, unsigned(length), m_expanded.data(), ExpandedBytes);
            if (out == 0) {
                QString shown;
                for (int i = 0; i < qMin(length, 64); ++i)
                    shown += QStringLiteral(" %1").arg(uchar(payload[i]), 2, 16, QLatin1Char('0'));
                DeskLog::linef("Decompression error on input: [%s]", shown.toLatin1().constData());
                setError(QStringLiteral("Decompression error"));
            } else {
                data = m_expanded.constData();
                dataLength = int(out);
            }
        }
    } else if (!job->finished) {
        // A record without a data or error flag is valid only as the one that ends the job.
        setError(QStringLiteral("Download parse error"));
    }

    const bool onEntry = job->localEntry >= 0 && job->localEntry < job->localFiles.size() &&
                         job->remoteEntry >= 0 && job->remoteEntry < job->remoteFiles.size();
    if (!onEntry)
        return;
    if (type & LZFFlag::First)
        openLZFEntry(job, type);
    // After an error the entry's further data is ignored. Writing on would leave a gap in the
    // working copy, which a later resume would take for good content.
    if (job->file && job->file->isOpen() && dataLength > 0 && job->error.isEmpty()) {
        if (job->file->write(data, dataLength) != dataLength) {
            setError(QStringLiteral("Failed to write local file"));
            return;
        }
        // The value is the file position, so resumed bytes are included: 4096 new bytes after a
        // resume at 8192 report 12288.
        emit lzfRecordProgress(job->id, job->localFiles.at(job->localEntry), int(job->file->pos()));
    }
}

// Prepares the file for the current entry: continued from an offset if the unit set the Resumed
// flag, otherwise written from the start. Problems go into job->error, and finishLZFEntry reports
// them.
void DownloadManager::openLZFEntry(LZFDownloadJob *job, quint8 type)
{
    if (job->file) {
        job->file->close();
        delete job->file;
        job->file = nullptr;
    }
    const QString name = job->localFiles.at(job->localEntry);
    // An entry without a local name gets no file; its data is dropped and it counts as good unless
    // an error comes.
    if (name.isEmpty())
        return;
    if (!LocalJobLayout::isSafeLocalPath(name)) {
        DeskLog::linef("Refused local path \"%s\"", name.toLocal8Bit().constData());
        if (job->error.isEmpty())
            job->error = QStringLiteral("Refused local path");
        return;
    }
    QDir().mkpath(QFileInfo(name).absolutePath());
    // The entry is written under its working name and takes its own name at its good end.
    const QString working = DownloadPlan::workingName(name);
    // The object is created even if an error is already set, because finishLZFEntry needs its name
    // to delete the working copy of a withdrawn file.
    job->file = new QFile(working);
    if (!job->error.isEmpty())
        return;
    if (type & LZFFlag::Resumed) {
        const QString remote = job->remoteFiles.at(job->remoteEntry);
        // The offset is the part after the second bar: "path|digest|8192" continues at 8192. A
        // plain path has no second bar, which leaves -1 and gives the error below.
        const int first = remote.indexOf(QLatin1Char('|'));
        const int second = first < 0 ? -1 : remote.indexOf(QLatin1Char('|'), first + 1);
        bool ok = false;
        const qint64 offset = second < 0 ? -1 : remote.mid(second + 1).toLongLong(&ok);
        if (!ok || offset < 0) {
            job->error = QStringLiteral("Failed to decode file offset from remote filename");
        } else if (!QFile::exists(working) && !startWorkingCopy(name, working, offset)) {
            job->error = QStringLiteral("Failed to open local file");
        } else if (!job->file->open(QIODevice::ReadWrite)) {
            // ReadWrite without Truncate keeps the bytes already held, while a file sent whole is
            // truncated instead.
            job->error = QStringLiteral("Failed to open local file");
        } else if (!job->file->seek(offset)) {
            job->error = QStringLiteral("Failed to seek in local file");
        }
    } else if (!job->file->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        job->error = QStringLiteral("Failed to create local file \"%1\"").arg(name);
    }
}

// Copies the first offset bytes of the local file into the working copy. True means exactly that
// many were written; if the source is shorter or a write fails, the incomplete copy is removed.
bool DownloadManager::startWorkingCopy(const QString &name, const QString &working, qint64 offset)
{
    // The local copy the resumed entry continues (the planner hashed it) is copied first, so
    // that it stays whole until the continued copy is.
    QFile held(name);
    QFile copy(working);
    if (!held.open(QIODevice::ReadOnly) || !copy.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    qint64 left = offset;
    while (left > 0) {
        // Copies at most 1 MiB at a time to limit memory use: an offset of 2500000 takes two full
        // pieces and one of 402848 bytes.
        const QByteArray bytes = held.read(qMin<qint64>(left, 1 << 20));
        if (bytes.isEmpty() || copy.write(bytes) != bytes.size())
            break;
        left -= bytes.size();
    }
    // Writes are buffered, so a full disk may show only at the flush.
    const bool copied = left == 0 && copy.flush();
    copy.close();
    if (!copied)
        QFile::remove(working);
    return copied;
}

// Ends the current entry: writes out and closes its file, gives it its own name if there was no
// error, and emits exactly one result. Slots may cancel the job during that signal, so callers
// check job->cancelled before going on.
void DownloadManager::finishLZFEntry(LZFDownloadJob *job)
{
    const QString local = job->localFiles.at(job->localEntry);
    if (job->file && job->file->isOpen()) {
        if (!job->file->flush() && job->error.isEmpty())
            job->error = QStringLiteral("Failed to write local file");
        job->file->close();
        // A failed entry keeps its working copy for the next run to continue.
        if (job->error.isEmpty() && std::rename(QFile::encodeName(job->file->fileName()).constData(),
                                                QFile::encodeName(local).constData()) != 0)
            job->error = QStringLiteral("Failed to rename local file");
    }
    // Of a file the user may no longer read, no working copy stays.
    if (job->withdrawn && job->file) {
        job->file->close();
        QFile::remove(job->file->fileName());
    }
    if (!job->error.isEmpty()) {
        ++job->badCount;
        emit lzfRecordFailed(job->id, local, job->error);
    } else {
        ++job->goodCount;
        emit lzfRecordSuccess(job->id, local);
    }
}

// The job is removed and freed before the signal, with its numbers copied first, so a slot can
// start the next batch at once.
void DownloadManager::endLZFJob(LZFDownloadJob *job)
{
    m_lzfJobs.removeOne(job);
    const int id = job->id, good = job->goodCount, bad = job->badCount;
    delete job->file;
    delete job;
    emit lzfJobComplete(id, good, bad);
}

// Ends a batch that has had no data for m_batchStallMs. The unit is told to stop, and each entry
// without a result is reported as failed: with five files and entry 2 current, entries 2, 3 and 4.
void DownloadManager::stallLZFJob(LZFDownloadJob *job)
{
    DeskLog::linef("Batch download %d stalled; cancelled", job->id);
    Message message;
    if (message.construct(MESSAGE_LZF_DOWNLOAD_CANCEL, "i", job->id))
        LinkRequest::sendBuilt(m_connection, message);
    const QString stalled = QStringLiteral("Download stalled");
    // Makes a cancelLZFDownload call from one of the slots below set only the flag, as in
    // handleLZFData; the job is then freed here.
    m_parsing = job;
    if (job->localEntry >= 0 && job->localEntry < job->localFiles.size()) {
        // An error the entry already has is kept, since it says more than the stall does.
        if (job->error.isEmpty())
            job->error = stalled;
        finishLZFEntry(job);
    }
    for (int i = job->localEntry + 1; i < job->localFiles.size() && !job->cancelled; ++i) {
        ++job->badCount;
        emit lzfRecordFailed(job->id, job->localFiles.at(i), stalled);
    }
    m_parsing = nullptr;
    if (job->cancelled) {
        delete job->file;
        delete job;
        return;
    }
    endLZFJob(job);
}
