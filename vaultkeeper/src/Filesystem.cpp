// The file and folder service.
#include "Filesystem.h"

#include "CheckedOpen.h"
#include "Clock.h"
#include "FileHashManager.h"
#include "LZFDownloadRemoteJob.h"
#include "RemoteJob.h"
#include "StorageBus.h"
#include "StoragePath.h"
#include "SystemActions.h"
#include "UnitOptions.h"
#include "UnitPaths.h"

#include "Message.h"
#include "ReplacedCopy.h"

#include <QDir>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// Serves the file, folder, hash, listing, download and backup requests that peers send over
// numbered connections. handleMessage checks a request and passes it to one handler, which answers
// on the same connection, often with an empty reply for a refusal. Open files and folder listings
// share one handle map: findHandle checks the owner and renews the expiry, while roomForHandle
// drops expired handles and holds each connection to its share, downloads included. Peer paths go
// through StoragePath or CheckedOpen before they are used. connectionClosed releases what a closed
// connection still held.
const char *commandName(int command)
{
    switch (command) {
    case MESSAGE_FILE_OPEN:
        return "MESSAGE_FILE_OPEN";
    case MESSAGE_FILE_CLOSE:
        return "MESSAGE_FILE_CLOSE";
    case MESSAGE_FILE_READ:
        return "MESSAGE_FILE_READ";
    case MESSAGE_FILE_WRITE:
        return "MESSAGE_FILE_WRITE";
    case MESSAGE_FILE_GENERATE_HASH:
        return "MESSAGE_FILE_GENERATE_HASH";
    case MESSAGE_FILE_TRUNCATE:
        return "MESSAGE_FILE_TRUNCATE";
    case MESSAGE_FILE_DELETE:
        return "MESSAGE_FILE_DELETE";
    case MESSAGE_FILE_MOVE:
        return "MESSAGE_FILE_MOVE";
    case MESSAGE_OPEN_DIRECTORY:
        return "MESSAGE_OPEN_DIRECTORY";
    case MESSAGE_CLOSE_DIRECTORY:
        return "MESSAGE_CLOSE_DIRECTORY";
    case MESSAGE_GET_FILE_IN_DIR:
        return "MESSAGE_GET_FILE_IN_DIR";
    case MESSAGE_LZF_DOWNLOAD:
        return "MESSAGE_LZF_DOWNLOAD";
    // Null tells handleMessage that the command is neither logged nor checked against a format.
    default:
        return nullptr;
    }
}

// The request format of each checked command.
const char *requestFormat(int command)
{
    // One letter stands for one parameter, in the order the handlers read them: S a string, i a
    // 32-bit integer, B a block of bytes. A command added to commandName needs its format here
    // too; a null format matches no request, so each one would be refused.
    switch (command) {
    case MESSAGE_FILE_OPEN:
        return "Si";
    case MESSAGE_FILE_CLOSE:
        return "i";
    case MESSAGE_FILE_READ:
        return "iii";
    case MESSAGE_FILE_WRITE:
        return "iiB";
    case MESSAGE_FILE_GENERATE_HASH:
        return "iii";
    case MESSAGE_FILE_TRUNCATE:
        return "ii";
    case MESSAGE_FILE_DELETE:
        return "S";
    case MESSAGE_FILE_MOVE:
        return "SS";
    case MESSAGE_OPEN_DIRECTORY:
        return "SS";
    case MESSAGE_CLOSE_DIRECTORY:
        return "i";
    case MESSAGE_GET_FILE_IN_DIR:
        return "ii";
    case MESSAGE_LZF_DOWNLOAD:
        return "iS";
    default:
        return nullptr;
    }
}

// Keeps the bytes as received: handlers decode them as Latin-1 to work on the path and send the
// same bytes back in the answer.
QByteArray text(const Message &message, int index)
{
    return QByteArray(message.parameterAsString(index));
}

// Copies the source file into a new temporary file in the target's folder, fsyncs it and
// renames it over the target. The temporary file is removed on any failure; the target is
// then unchanged.
bool copyOver(int sourceFolder, const QByteArray &sourceName, int targetFolder, const QByteArray &targetName)
{
    const int in = ::openat(sourceFolder, sourceName.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0)
        return false;
    struct stat linked;
    if (::fstat(in, &linked) != 0 || !CheckedOpen::singlyLinked(linked)) {
        ::close(in); // a copy would read a file that may be a protected one under another name
        return false;
    }
    QByteArray temporary;
    int out = -1;
    // O_EXCL makes a taken name fail with EEXIST, and the next number is tried; another error ends
    // the loop at once. Process 4321 moving onto "a.txt" tries ".a.txt.move4321000", then 4321001
    // and so on. With at most 100 tries the numbers stay within the process's own thousand.
    for (int attempt = 0; attempt < 100 && out < 0; ++attempt) {
        temporary =
            "." + targetName + ".move" + QByteArray::number(quint64(::getpid()) * 1000 + quint64(attempt));
        // Created readable by the owner only, so the contents are not exposed before the source's
        // mode is applied below.
        out = ::openat(targetFolder, temporary.constData(),
                       O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (out < 0 && errno != EEXIST)
            break;
    }
    if (out < 0) {
        ::close(in);
        return false;
    }
    bool ok = true;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n == 0)
            break;
        if (n < 0) {
            // An interrupted read has moved no data, so it is simply repeated.
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        // write may take fewer bytes than asked: if 40000 of 65536 go out, the next round writes
        // the remaining 25536 from offset 40000.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buffer + done, size_t(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            // A result of zero counts as failure too, as repeating it could loop forever.
            if (w <= 0) {
                ok = false;
                break;
            }
            done += w;
        }
        if (!ok)
            break;
    }
    struct stat st;
    // Carries over the permission, set-id and sticky bits; owner and times are not copied.
    if (ok && fstat(in, &st) == 0)
        fchmod(out, st.st_mode & 07777);
    // Synced before the rename, so that after a crash the target's name does not lead to data that
    // never reached the disk.
    ok = ok && fsync(out) == 0;
    // The close stands on the left of && so that it runs even after an earlier failure, and its
    // own error still counts.
    ok = (::close(out) == 0) && ok;
    ::close(in);
    // Both names are in one folder, so the rename replaces the target in a single step: a reader
    // finds either the old file or the complete new one.
    if (ok)
        ok = ::renameat(targetFolder, temporary.constData(), targetFolder, targetName.constData()) == 0;
    if (!ok)
        ::unlinkat(targetFolder, temporary.constData(), 0);
    return ok;
}

// Whether two entries name one file (a move between them changes nothing).
bool sameFile(int folder, const QByteArray &name, int otherFolder, const QByteArray &otherName)
{
    // Device and inode together identify a file. If either entry is missing the answer is false,
    // and a link is compared as itself, not as what it points to.
    struct stat one, other;
    return ::fstatat(folder, name.constData(), &one, AT_SYMLINK_NOFOLLOW) == 0 &&
           ::fstatat(otherFolder, otherName.constData(), &other, AT_SYMLINK_NOFOLLOW) == 0 &&
           one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// The type of a folder's entry, links not followed; 0 when there is none.
mode_t entryType(int folder, const QByteArray &name)
{
    // No file type has the value 0, so it is free to mean "no entry".
    struct stat st;
    return ::fstatat(folder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? (st.st_mode & S_IFMT) : 0;
}

} // namespace

// The option gives the number of handles one connection may hold, and the descriptor limit may
// then lower it. The notice text is filled only when that happens, so the log stays quiet
// otherwise.
Filesystem::Filesystem(StorageBus &bus, RemoteJobManager &jobs)
    : m_bus(bus), m_jobs(jobs), m_debug(QStringLiteral("Filesystem")),
      m_handlesPerConnection(UnitOptions::number(LinkConstants::HandlesPerConnectionOption,
                                                 LinkConstants::HandlesPerConnectionDefault, 1,
                                                 LinkConstants::HandlesPerConnectionHighest))
{
    // Every connection's handles fit the descriptors this process may open.
    QByteArray lowered;
    m_handlesPerConnection = LinkConstants::handlesPerConnectionBound(
        m_handlesPerConnection, LinkConstants::openDescriptorLimit(), &lowered);
    if (!lowered.isEmpty())
        m_debug.send("%s", lowered.constData());
}

Filesystem::~Filesystem() = default;

// Expiry times are set and compared with this one clock; mixing in another would drop handles
// early or keep them too long.
qint64 Filesystem::nowSeconds() const
{
    return m_bus.busClock().now().toSecsSinceEpoch();
}

// Hands out the current number and steps on, going from 0x7FFFFFFF back to 0 rather than
// overflowing into negative numbers, because openFile reports a failed open as -1. A number is
// used up even when the open then fails.
int Filesystem::nextHandle()
{
    const qint32 number = m_handleCounter;
    m_handleCounter = number == 0x7FFFFFFF ? 0 : number + 1;
    return number;
}

// Null covers three cases alike: an unknown number, a handle of another connection, and a handle
// of another kind. A hit extends the handle's life, so each use keeps it open. Expiry itself is
// not tested here; that is left to expireHandles. The map keeps ownership, so the pointer is dead
// once the entry is erased.
template <typename T> T *Filesystem::findHandle(int connectionID, int number)
{
    auto it = m_handles.find(number);
    if (it == m_handles.end() || it->second->connectionID != connectionID)
        return nullptr;
    T *handle = dynamic_cast<T *>(it->second.get());
    if (handle)
        handle->expiry = nowSeconds() + HandleLifetimeSeconds;
    return handle;
}

void Filesystem::reply(int connectionID, const Message &message)
{
    m_bus.sendMessageToConnection(connectionID, message);
}

void Filesystem::emptyReply(int connectionID, int command)
{
    m_bus.sendEmptyReply(connectionID, command);
}

// An empty notice means there is nothing to report. The text is passed as an argument to "%s",
// never as the format, because file names may contain a percent sign.
void Filesystem::logReplaced(const QString &notice)
{
    if (notice.isEmpty())
        return;
    m_debug.send("%s", notice.toLocal8Bit().constData());
    // Into the unit's message log, through scada.
    Message line;
    if (line.construct(0, "S", notice.toLatin1()))
        m_bus.sendTokenMessage(QStringLiteral("LogSystemMessage"), line);
}

// Decides whether a connection may take one more handle or download, and must be asked before
// either is created. Expired handles go first so they do not count. With a bound of 8, five
// handles and two running downloads make 7 and the request passes; one more makes 8 and the next
// is refused.
bool Filesystem::roomForHandle(int connectionID, const char *what)
{
    expireHandles();
    int held = 0;
    for (const auto &handle : m_handles)
        held += handle.second->connectionID == connectionID ? 1 : 0;
    // A download ended or cancelled holds no place, as the relay counts it once its end or the
    // cancel's answer went out (the job itself is cleared away at the next slice).
    for (RemoteJob *job : m_jobs.jobs())
        held += job->connectionID() == connectionID && !job->needsToClose() &&
                        job->type() == QLatin1String("LZFDownloadRemoteJob")
                    ? 1
                    : 0;
    if (held < m_handlesPerConnection) {
        m_atBound.erase(connectionID);
        return true;
    }
    // The insert succeeds only the first time, so a peer that keeps asking at its bound causes one
    // log line. The mark is cleared once a request finds room again.
    if (m_atBound.insert(connectionID).second)
        m_debug.send(
            "%s refused: connectionID %d holds %d handles and downloads, the most one connection may hold",
            what, connectionID, held);
    return false;
}

// Clears the handles of all connections, not just the asking one; a handle is gone in the very
// second its expiry is reached. Erasing destroys the handle, which closes an open file, and erase
// returns the next position so the loop can go on.
void Filesystem::expireHandles()
{
    const qint64 now = nowSeconds();
    for (auto it = m_handles.begin(); it != m_handles.end();) {
        if (it->second->expiry <= now)
            it = m_handles.erase(it);
        else
            ++it;
    }
}

// Downloads are only cancelled here and stay in the job list for the manager to clear away, while
// handles are erased at once, closing their files. The cast relies on the type name tested just
// before it.
void Filesystem::connectionClosed(int connectionID)
{
    for (RemoteJob *job : m_jobs.jobs()) {
        if (job->connectionID() == connectionID && job->type() == QLatin1String("LZFDownloadRemoteJob"))
            static_cast<LZFDownloadRemoteJob *>(job)->cancel("connection closed");
    }
    for (auto it = m_handles.begin(); it != m_handles.end();) {
        if (it->second->connectionID == connectionID)
            it = m_handles.erase(it);
        else
            ++it;
    }
}

// Commands that commandName knows are logged and have their format compared before a handler reads
// any parameter, so those handlers can rely on number and type. A mismatch gets an empty reply and
// goes no further.
void Filesystem::handleMessage(int connectionID, const Message &message)
{
    const int command = message.command();
    if (const char *name = commandName(command)) {
        m_debug.send("%s", name);
        if (qstrcmp(message.formatString(), requestFormat(command)) != 0) {
            if (command == MESSAGE_GET_FILE_IN_DIR)
                m_debug.send("MESSAGE_GET_FILE_IN_DIR bad args");
            else if (command == MESSAGE_LZF_DOWNLOAD)
                m_debug.send("MESSAGE_LZF_DOWNLOAD bad args");
            emptyReply(connectionID, command);
            return;
        }
    }
    switch (command) {
    case LinkConstants::LinkWriteCount:
        passWriteCount(message);
        return;
    case MESSAGE_FILE_OPEN:
        openFile(connectionID, message);
        return;
    case MESSAGE_FILE_CLOSE:
        closeFile(connectionID, message);
        return;
    case MESSAGE_FILE_READ:
        readFile(connectionID, message);
        return;
    case MESSAGE_FILE_WRITE:
        writeFile(connectionID, message);
        return;
    case MESSAGE_FILE_GENERATE_HASH:
        generateHash(connectionID, message);
        return;
    case MESSAGE_FILE_TRUNCATE:
        truncateFile(connectionID, message);
        return;
    case MESSAGE_FILE_DELETE:
        deleteFile(connectionID, message);
        return;
    case MESSAGE_FILE_MOVE:
        moveFile(connectionID, message);
        return;
    case MESSAGE_OPEN_DIRECTORY:
        openDirectory(connectionID, message);
        return;
    case MESSAGE_CLOSE_DIRECTORY:
        closeDirectory(connectionID, message);
        return;
    case MESSAGE_GET_FILE_IN_DIR:
        fileInDirectory(connectionID, message);
        return;
    case MESSAGE_FILE_LISTING_GENERATE:
        generateListing(connectionID, message);
        return;
    case MESSAGE_LZF_DOWNLOAD:
        startDownload(connectionID, message);
        return;
    case MESSAGE_LZF_DOWNLOAD_CANCEL:
        cancelDownload(connectionID, message);
        return;
    // Both commands take the job name and then the archive name, and answer 1 or 0 once the work
    // is finished. After a successful restore the restart token has already been sent when this
    // answer goes out.
    case MESSAGE_CONFIG_BACKUP_CREATE:
    case MESSAGE_CONFIG_BACKUP_RESTORE: {
        const QString job = QString::fromLatin1(message.parameterAsString(0));
        const QString archive = QString::fromLatin1(message.parameterAsString(1));
        const bool done = command == MESSAGE_CONFIG_BACKUP_CREATE ? createConfigBackupFile(job, archive)
                                                                  : loadConfigBackupFile(job, archive);
        Message answer;
        if (answer.construct(command, "c", done ? 1 : 0))
            reply(connectionID, answer);
        return;
    }
    default:
        return; // not ours: no reply
    }
}

namespace
{

// The open(2) flags of a desktop's open mode, as QFile would open the path: writing creates
// the file, and "write only" without append or read truncates it.
int openFlags(QIODevice::OpenMode mode)
{
    // Write only gives O_WRONLY, O_CREAT and O_TRUNC; read and write gives O_RDWR and O_CREAT and
    // keeps the contents; append alone gives O_WRONLY, O_CREAT and O_APPEND, since append counts
    // as writing.
    const bool reads = mode & QIODevice::ReadOnly;
    const bool writes = mode & (QIODevice::WriteOnly | QIODevice::Append);
    int flags = reads && writes ? O_RDWR : writes ? O_WRONLY : O_RDONLY;
    if (writes)
        flags |= O_CREAT;
    if (mode & QIODevice::Append)
        flags |= O_APPEND;
    if ((mode & QIODevice::Truncate) || (writes && !reads && !(mode & QIODevice::Append)))
        flags |= O_TRUNC;
    return flags;
}

} // namespace

// Unlike the other handlers, this one reports a failure in a full answer: the path comes back with
// handle -1 and length -1. Both variables start at -1 and are set only once the file is open, so
// each refused branch needs no reply of its own.
void Filesystem::openFile(int connectionID, const Message &message)
{
    const QByteArray path = text(message, 0);
    const int mode = message.parameterAsInt32(1);
    const QString unitPath = QString::fromLatin1(path);
    int number = -1;
    int length = -1;
    if (StoragePath::check(unitPath, StoragePath::RootUse::Refused).isEmpty()) {
        m_debug.send("INVALID FILENAME \"%s\"", path.constData());
    } else if (!roomForHandle(connectionID, "MESSAGE_FILE_OPEN")) {
        // Its own handles only: nothing of another connection is closed to make room.
    } else {
        auto handle = std::make_unique<FileHandle>();
        handle->number = nextHandle();
        handle->expiry = nowSeconds() + HandleLifetimeSeconds;
        handle->path = unitPath;
        handle->connectionID = connectionID;
        // Keeps the mode bits from ReadOnly up to Unbuffered; higher ones such as NewOnly and
        // ExistingOnly are dropped, not refused.
        const QIODevice::OpenMode openMode = QIODevice::OpenMode(mode & 0x3F);
        // Opened on the file the path names, checked again here; a link swapped in is refused.
        const int fd =
            openMode == QIODevice::NotOpen
                ? -1
                : CheckedOpen::openFile(unitPath, StoragePath::RootUse::Refused, openFlags(openMode));
        // Truncate is taken out because CheckedOpen has already cut the file after its checks.
        // With AutoCloseHandle the QFile closes the descriptor, so erasing the handle is enough to
        // close the file.
        if (fd < 0 || !handle->file.open(fd, openMode & ~QIODevice::Truncate, QFileDevice::AutoCloseHandle)) {
            // The checked open worked but QFile did not accept the mode, so the descriptor is
            // still ours to close.
            if (fd >= 0)
                ::close(fd);
            m_debug.send("FAILED TO OPEN FILE \"%s\" with flags 0x%08X", path.constData(), unsigned(mode));
        } else {
            m_debug.send("OPENED FILE \"%s\"", path.constData());
            number = handle->number;
            // The answer has a signed 32-bit length, so a 3 GiB file is reported as 2147483647.
            length = int(qMin<qint64>(handle->file.size(), 0x7FFFFFFF));
            // Stored last: the move empties the local pointer, so number and length are read
            // before it.
            m_handles[number] = std::move(handle);
        }
    }
    if (number >= 0)
        m_debug.send("MESSAGE_FILE_OPEN file %s handle %d length %d", path.constData(), number, length);
    else
        m_debug.send("MESSAGE_FILE_OPEN ***ERROR*** file %s handle %d length %d", path.constData(), number,
                     length);
    Message answer;
    if (answer.construct(MESSAGE_FILE_OPEN, "Sii", path, qint32(number), qint32(length)))
        reply(connectionID, answer);
}

// Only a file handle of this connection is accepted; a folder handle gets the empty reply. Erasing
// the map entry closes the file.
void Filesystem::closeFile(int connectionID, const Message &message)
{
    const int number = message.parameterAsInt32(0);
    if (!findHandle<FileHandle>(connectionID, number)) {
        emptyReply(connectionID, MESSAGE_FILE_CLOSE);
        return;
    }
    m_handles.erase(number);
    m_debug.send("MESSAGE_FILE_CLOSE handle %d", number);
    Message answer;
    if (answer.construct(MESSAGE_FILE_CLOSE, "i", qint32(number)))
        reply(connectionID, answer);
}

// Answers with exactly the bytes asked for or with an empty reply, never with a shorter block. In
// a file of 100 bytes, offset 90 with length 10 works, but length 20 fails after 10 bytes. The
// peer therefore has to work from the length it got at open.
void Filesystem::readFile(int connectionID, const Message &message)
{
    const int number = message.parameterAsInt32(0);
    const int offset = message.parameterAsInt32(1);
    const int length = message.parameterAsInt32(2);
    FileHandle *handle = findHandle<FileHandle>(connectionID, number);
    if (!handle || offset < 0 || length < 0 || length > MaxReadBytes || !handle->file.seek(offset)) {
        emptyReply(connectionID, MESSAGE_FILE_READ);
        return;
    }
    // Left unfilled for speed; the buffer is sent only if the loop has overwritten all of it.
    QByteArray bytes(length, Qt::Uninitialized);
    int got = 0;
    while (got < length) {
        const qint64 n = handle->file.read(bytes.data() + got, length - got);
        if (n <= 0)
            break;
        got += int(n);
    }
    if (got != length) {
        emptyReply(connectionID, MESSAGE_FILE_READ);
        return;
    }
    m_debug.send("MESSAGE_FILE_READ handle %d offset %d length %d", number, offset, length);
    Message answer;
    if (answer.construct(MESSAGE_FILE_READ, "iiB", qint32(number), qint32(offset), bytes))
        reply(connectionID, answer);
    else
        emptyReply(connectionID, MESSAGE_FILE_READ);
}

// The conditions run from left to right and stop at the first failure, so nothing is written
// unless the handle, offset, mode and seek are good. An offset past the end leaves a gap that
// reads as zeros. On a file opened for append the system puts the bytes at the end, whatever the
// offset.
void Filesystem::writeFile(int connectionID, const Message &message)
{
    const int number = message.parameterAsInt32(0);
    const int offset = message.parameterAsInt32(1);
    int length = 0;
    const char *bytes = message.parameterAsBLOB(2, &length);
    FileHandle *handle = findHandle<FileHandle>(connectionID, number);
    // The flush pushes the bytes out of QFile's buffer before the answer, so an error at that
    // point still turns into an empty reply.
    if (!handle || offset < 0 || !handle->file.isWritable() || !handle->file.seek(offset) ||
        handle->file.write(bytes, length) != length || !handle->file.flush()) {
        emptyReply(connectionID, MESSAGE_FILE_WRITE);
        return;
    }
    m_debug.send("MESSAGE_FILE_WRITE handle %d offset %d length %d", number, offset, length);
    Message answer;
    if (answer.construct(MESSAGE_FILE_WRITE, "ii", qint32(number), qint32(length)))
        reply(connectionID, answer);
}

void Filesystem::generateHash(int connectionID, const Message &message)
{
    const int number = message.parameterAsInt32(0);
    const int offset = message.parameterAsInt32(1);
    const int length = message.parameterAsInt32(2);
    FileHandle *handle = findHandle<FileHandle>(connectionID, number);
    // A missing handle or negative offset gives an empty digest and so joins the failure path
    // below; the length is left for calculateFileHash to judge.
    const QByteArray digest = handle && offset >= 0
                                  ? FileHashManager::calculateFileHash(handle->file, offset, length)
                                  : QByteArray();
    // A digest of any size other than 16 bytes counts as failure.
    if (digest.size() != 16) {
        emptyReply(connectionID, MESSAGE_FILE_GENERATE_HASH);
        return;
    }
    m_debug.send("MESSAGE_FILE_GENERATE_HASH handle %d offset %d length %d", number, offset, length);
    Message answer;
    if (answer.construct(MESSAGE_FILE_GENERATE_HASH, "iiB", qint32(number), qint32(offset), digest))
        reply(connectionID, answer);
}

// Sets the length in either direction: a value above the current size makes the file longer. The
// handle must have been opened for writing.
void Filesystem::truncateFile(int connectionID, const Message &message)
{
    const int number = message.parameterAsInt32(0);
    const int length = message.parameterAsInt32(1);
    FileHandle *handle = findHandle<FileHandle>(connectionID, number);
    if (!handle || length < 0 || !handle->file.isWritable() || !handle->file.resize(length)) {
        emptyReply(connectionID, MESSAGE_FILE_TRUNCATE);
        return;
    }
    m_debug.send("MESSAGE_FILE_TRUNCATE handle %d", number);
    Message answer;
    if (answer.construct(MESSAGE_FILE_TRUNCATE, "i", qint32(number)))
        reply(connectionID, answer);
}

void Filesystem::deleteFile(int connectionID, const Message &message)
{
    const QByteArray path = text(message, 0);
    // Removed from the folder the path names, checked where it is done; a link itself goes.
    QByteArray name;
    // Gives the folder and the bare name, so that the type check and the removal act on this one
    // opened folder even if the path is changed meanwhile.
    const int folder =
        CheckedOpen::openParent(QString::fromLatin1(path), StoragePath::RootUse::Refused, &name);
    // 0 stands for a refused path as well as a missing entry, so both end in the empty reply.
    const mode_t type = folder >= 0 ? entryType(folder, name) : 0;
    // A file that a second hard link reaches is refused, as at open: the other name would
    // keep what may be a protected file's contents. One linked meanwhile is emptied.
    std::optional<ReplacedCopy> held;
    // Only regular files are held; a link has no contents of its own to leave behind and is just
    // unlinked.
    if (type == S_IFREG)
        held.emplace(folder, name, QString::fromLatin1(path));
    // The tests come before unlinkat, so nothing is removed unless they all pass. Folders are
    // refused.
    const bool removed = type != 0 && type != S_IFDIR && !(held && held->linkedElsewhere()) &&
                         ::unlinkat(folder, name.constData(), 0) == 0;
    // Settled only after the name is gone; if the removal failed, the file is still in use under
    // it and must be left alone.
    if (removed && held)
        logReplaced(held->settle());
    if (folder >= 0)
        ::close(folder);
    if (!removed) {
        emptyReply(connectionID, MESSAGE_FILE_DELETE);
        return;
    }
    m_debug.send("MESSAGE_FILE_DELETE handle %s", path.constData());
    Message answer;
    if (answer.construct(MESSAGE_FILE_DELETE, "S", path))
        reply(connectionID, answer);
}

void Filesystem::moveFile(int connectionID, const Message &message)
{
    const QByteArray source = text(message, 0);
    const QByteArray target = text(message, 1);
    // Both folders are checked where the move is done; the source must be a plain file.
    QByteArray fromName, toName;
    const int from =
        CheckedOpen::openParent(QString::fromLatin1(source), StoragePath::RootUse::Refused, &fromName);
    // Skipped when the source was refused, so a valid "to" implies a valid "from", and the checks
    // below need to test only "to".
    const int to = from < 0 ? -1
                            : CheckedOpen::openParent(QString::fromLatin1(target),
                                                      StoragePath::RootUse::Refused, &toName);
    bool moved = false;
    // A target that a second hard link reaches is refused, as at open: the other name would
    // keep what may be a protected file's contents. One linked meanwhile is emptied.
    std::optional<ReplacedCopy> replaced;
    // Two names of one file replace nothing when moved onto each other, so that case is left out;
    // otherwise the file being moved would be treated as the one replaced.
    if (to >= 0 && entryType(to, toName) == S_IFREG && !sameFile(from, fromName, to, toName))
        replaced.emplace(to, toName, QString::fromLatin1(target));
    // The target may be absent, a regular file or a link; a link is replaced itself, not what it
    // points to. A folder as target is refused.
    if (to >= 0 && entryType(from, fromName) == S_IFREG && entryType(to, toName) != S_IFDIR &&
        !(replaced && replaced->linkedElsewhere())) {
        // Only EXDEV, meaning the folders lie on different file systems, leads to the copy. Any
        // other error is final, and errno must be read before another call can change it.
        if (::renameat(from, fromName.constData(), to, toName.constData()) == 0) {
            moved = true;
        } else if (errno == EXDEV && copyOver(from, fromName, to, toName)) {
            // Across file systems: the target is complete before the source goes.
            ::unlinkat(from, fromName.constData(), 0);
            moved = true;
        }
    }
    // After a failed move the old target is still in place, so it is not settled.
    if (moved && replaced)
        logReplaced(replaced->settle());
    if (from >= 0)
        ::close(from);
    if (to >= 0)
        ::close(to);
    if (!moved) {
        emptyReply(connectionID, MESSAGE_FILE_MOVE);
        return;
    }
    m_debug.send("MESSAGE_FILE_MOVE file %s move to %s", source.constData(), target.constData());
    Message answer;
    if (answer.construct(MESSAGE_FILE_MOVE, "SS", source, target))
        reply(connectionID, answer);
}

// Takes a snapshot of the folder under a new handle and answers with the number of entries. The
// peer then fetches them one by one through fileInDirectory, and files added or removed later
// change neither the count nor the positions.
void Filesystem::openDirectory(int connectionID, const Message &message)
{
    const QByteArray path = text(message, 0);
    const QString filter = QString::fromLatin1(message.parameterAsString(1));
    const QString unitPath = QString::fromLatin1(path);
    const QString machine = StoragePath::check(unitPath, StoragePath::RootUse::AsFolder);
    if (machine.isEmpty() || !roomForHandle(connectionID, "MESSAGE_OPEN_DIRECTORY")) {
        emptyReply(connectionID, MESSAGE_OPEN_DIRECTORY);
        return;
    }
    // A folder that does not exist lists empty; one that is there is listed as opened, on
    // the folder the path names.
    QStringList names;
    const QFileInfo named(machine);
    // Links are included so that one is refused by openFolder; a broken link is not a folder and
    // would otherwise pass as missing and list empty.
    if (named.isDir() || named.isSymLink()) {
        const int fd = CheckedOpen::openFolder(unitPath);
        if (fd < 0) {
            m_debug.send("INVALID FILENAME \"%s\"", path.constData());
            emptyReply(connectionID, MESSAGE_OPEN_DIRECTORY);
            return;
        }
        names = CheckedOpen::folderNames(fd);
        ::close(fd);
    }
    // The pattern has to cover the whole name and ignores case: "*.xml" takes "Job.XML" but not
    // "job.xml.old".
    const QRegularExpression pattern(QRegularExpression::wildcardToRegularExpression(filter),
                                     QRegularExpression::CaseInsensitiveOption);
    QFileInfoList kept;
    for (const QString &name : names) {
        // Names with a leading dot are left out, which also hides the temporary files that moves
        // and backups create.
        if (name.startsWith(QLatin1Char('.')) || !pattern.match(name).hasMatch())
            continue;
        const QFileInfo entry(machine + QLatin1Char('/') + name);
        // Files and folders only: no devices, pipes, sockets or broken links.
        if (entry.isFile() || entry.isDir())
            kept.append(entry);
    }
    // folderNames returns the file system's order, which is arbitrary. Sorting compares character
    // codes, so "Z" comes before "a".
    std::sort(kept.begin(), kept.end(),
              [](const QFileInfo &a, const QFileInfo &b) { return a.fileName() < b.fileName(); });
    auto handle = std::make_unique<DirHandle>();
    handle->number = nextHandle();
    handle->expiry = nowSeconds() + HandleLifetimeSeconds;
    handle->path = QString::fromLatin1(path);
    handle->connectionID = connectionID;
    handle->entries = kept;
    // Read before the handle is moved into the map, which leaves the local pointer empty.
    const int number = handle->number;
    const int count = int(kept.size());
    m_handles[number] = std::move(handle);
    m_debug.send("MESSAGE_OPEN_DIRECTORY file %s handle %d fileCount %d", path.constData(), number, count);
    Message answer;
    if (answer.construct(MESSAGE_OPEN_DIRECTORY, "Sii", path, qint32(number), qint32(count)))
        reply(connectionID, answer);
}

// The lookup asks for the base type, so any kind of handle this connection owns is accepted and
// closed here.
void Filesystem::closeDirectory(int connectionID, const Message &message)
{
    const int number = message.parameterAsInt32(0);
    if (!findHandle<Handle>(connectionID, number)) {
        emptyReply(connectionID, MESSAGE_CLOSE_DIRECTORY);
        return;
    }
    m_handles.erase(number);
    m_debug.send("MESSAGE_CLOSE_DIRECTORY handle %d", number);
    Message answer;
    if (answer.construct(MESSAGE_CLOSE_DIRECTORY, "i", qint32(number)))
        reply(connectionID, answer);
}

// Returns one entry of the snapshot that openDirectory stored; valid positions run from 0 to the
// reported count minus 1. Each successful lookup also renews the handle, so a long listing does
// not expire while it is being read.
void Filesystem::fileInDirectory(int connectionID, const Message &message)
{
    const int number = message.parameterAsInt32(0);
    const int index = message.parameterAsInt32(1);
    DirHandle *handle = findHandle<DirHandle>(connectionID, number);
    if (!handle) {
        m_debug.send("_handles does not contain the handle!");
    } else if (index < 0 || index >= handle->entries.size()) {
        m_debug.send("dir index out of range!");
        // Clearing the pointer sends a bad index down the same failure path as an unknown handle.
        handle = nullptr;
    }
    if (!handle) {
        m_debug.send("MESSAGE_GET_FILE_IN_DIR fileInDirectory failed");
        emptyReply(connectionID, MESSAGE_GET_FILE_IN_DIR);
        return;
    }
    const QFileInfo &entry = handle->entries.at(index);
    const QByteArray name = entry.fileName().toLatin1();
    // Folders are marked by -1. For files the low 32 bits of the size are sent: 3 GiB arrives as
    // -1073741824, which reads as 3221225472 when taken as unsigned.
    const int length = entry.isDir() ? -1 : int(quint32(quint64(entry.size()) & 0xFFFFFFFFu));
    // This is the time of the last metadata change, so a new mode or owner moves it as well; it is
    // not the file's birth time.
    const int created = int(entry.metadataChangeTime().toSecsSinceEpoch());
    const int modified = int(entry.lastModified().toSecsSinceEpoch());
    m_debug.send("file %s", name.constData());
    m_debug.send("MESSAGE_GET_FILE_IN_DIR handle %d index %d name %s length %d createTime %d modifyTime %d",
                 number, index, name.constData(), length, created, modified);
    Message answer;
    if (answer.construct(MESSAGE_GET_FILE_IN_DIR, "iiSiii", qint32(number), qint32(index), name,
                         qint32(length), qint32(created), qint32(modified)))
        reply(connectionID, answer);
}

// Only a failure is answered here, with the folder and an empty second string. A folder that does
// not exist is not a failure at this point and goes on to startListing.
void Filesystem::generateListing(int connectionID, const Message &message)
{
    const QByteArray job = text(message, 0);
    const QByteArray folder = text(message, 1);
    const QString machine = StoragePath::check(QString::fromLatin1(folder), StoragePath::RootUse::AsFolder);
    bool valid = FileHashManager::isValidJobName(QString::fromLatin1(job)) && !machine.isEmpty();
    // A folder that is there must be the folder named, not a link to another.
    const QFileInfo named(machine);
    if (valid && (named.exists() || named.isSymLink())) {
        // Opened just for the check that the path leads to the folder it names, and closed again
        // at once; the listing itself is started with the path.
        const int fd = CheckedOpen::openFolder(QString::fromLatin1(folder));
        valid = fd >= 0;
        if (fd >= 0)
            ::close(fd);
    }
    // The listing child answers itself once it has written the listing.
    if (valid && startListing(connectionID, QString::fromLatin1(job), QString::fromLatin1(folder)))
        return;
    Message answer;
    if (answer.construct(MESSAGE_FILE_LISTING_READY, "SS", folder, ""))
        reply(connectionID, answer);
}

// A refusal gets an empty reply; an accepted download gets no answer here. From addJob on, the job
// is reached only through m_jobs, where roomForHandle counts it until it needs to close.
void Filesystem::startDownload(int connectionID, const Message &message)
{
    const int downloadID = message.parameterAsInt32(0);
    const QString list = QString::fromLatin1(message.parameterAsString(1));
    if (!roomForHandle(connectionID, "MESSAGE_LZF_DOWNLOAD")) {
        emptyReply(connectionID, MESSAGE_LZF_DOWNLOAD);
        return;
    }
    m_jobs.addJob(new LZFDownloadRemoteJob(&m_jobs, connectionID, downloadID, list));
}

void Filesystem::cancelDownload(int connectionID, const Message &message)
{
    bool ok = false;
    const int downloadID = message.parameterAsInt32(0, &ok);
    // Without a readable number there is nothing to name in an answer, so none is sent.
    if (!ok)
        return;
    for (RemoteJob *job : m_jobs.jobs()) {
        if (job->connectionID() != connectionID || job->type() != QLatin1String("LZFDownloadRemoteJob"))
            continue;
        auto *download = static_cast<LZFDownloadRemoteJob *>(job);
        // The loop goes on after a match, because startDownload does not refuse a number already
        // in use and all downloads with it are to stop. Those of other connections were skipped
        // above.
        if (download->downloadID() == downloadID)
            download->cancel("cancelled");
    }
    // Answered once, ended or not: nothing more of the download follows this answer.
    Message answer;
    if (answer.construct(MESSAGE_LZF_DOWNLOAD_CANCEL, "i", qint32(downloadID)))
        reply(connectionID, answer);
}

// The connection meant is named in the message itself, which is why handleMessage does not pass on
// the one it came from. Each download of that connection gets the same count.
void Filesystem::passWriteCount(const Message &message)
{
    const int connectionID = message.parameterAsInt32(0);
    const int count = message.parameterAsInt32(1);
    // Works on a copy of the list, so the loop's position stays valid even if handling a count
    // changes the manager's own list.
    const std::list<RemoteJob *> jobs = m_jobs.jobs();
    for (RemoteJob *job : jobs) {
        if (job->connectionID() == connectionID && job->type() == QLatin1String("LZFDownloadRemoteJob"))
            static_cast<LZFDownloadRemoteJob *>(job)->handleWriteCount(count);
    }
}
