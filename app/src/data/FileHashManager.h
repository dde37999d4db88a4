// MD5 digests of file ranges, the 32-bit memory hash, the check that a unit path lies in
// one of the storage areas, and file listings (".files." files: one line per file below a
// folder, "size,modification time,path").
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class Clock;
class LogSink;
class QFile;

// One progress report of a listing, for the notification of that id.
struct FileListingProgress {
    int pid = -1;
    int id = -1;
    quint32 time = 0; // seconds since 1970 (UTC)
    QString text;
    QString longText;
    int start = 0;
    int end = 0;     // entries of the listed folder
    int current = 0; // entries handled so far
    int timeout = 3600;
};

// Receives the progress of a listing (the unit turns it into "Notification.update").
class FileListingReporter
{
public:
    virtual ~FileListingReporter() = default;
    virtual void update(const FileListingProgress &progress) = 0;
};

// What a listing needs from its program: where to log, the clock for its timings, and
// where progress goes (null for none).
struct FileListingContext {
    LogSink &log;
    Clock &clock;
    FileListingReporter *reporter = nullptr;
};

class FileHashManager : public QObject
{
    Q_OBJECT
public:
    // The object only carries the program's log target; every operation is static.
    explicit FileHashManager(LogSink &log, QObject *parent = nullptr);
    LogSink &log() const { return _log; }

    // True for a unit path that lies below "/root/config", "/root/data" or "/mmc", compared
    // segment by segment after "." and ".." are resolved; "/root/data" and "/mmc"
    // themselves are valid, "/root/config" itself, "/mmcdata/x" and relative paths are not.
    static bool validateFilename(const QString &name);
    // A folder that may be listed: any valid path, and the configuration root itself, each
    // with its real place checked the same way.
    static bool validateListingFolder(const QString &folder);

    // Base64 MD5 of length bytes from offset of the file at path (a path of this machine:
    // callers holding a unit path map it first). A negative length runs to the end of the
    // file. Empty when the file does not open, the offset is negative, the range runs past
    // the end or a read fails.
    static QString calculateFileHash(const QString &path, int offset, int length);

    // Raw 16-byte MD5 of the length bytes from offset of a file open for reading, read in
    // constant memory; the file is left after the last byte read. Length 0 or less hashes
    // no bytes. Empty when the seek fails or the file ends before the range does.
    static QByteArray calculateFileHash(QFile &file, int offset, int length);

    // The first four bytes of the MD5 of a memory block as a little-endian number.
    static quint32 calculate32BitMemoryHash(const void *data, int length);

    // Unit paths of the finished and the temporary listing of folder for job.
    static QString listingPath(const QString &job, const QString &folder);
    static QString temporaryListingPath(const QString &job, const QString &folder);

    // A job name that can be used as one folder name (it becomes part of a file path).
    static bool isValidJobName(const QString &job);

    // Writes the listing of folder (a unit path, written unchanged into the lines) into the
    // job's folder under "/root/data", through a temporary file renamed over the old
    // listing. Answers the listing's unit path, or an empty text on failure, which is
    // logged. A notification id of 0 or more sends progress to the context's reporter.
    static QString generateFileListing(const QString &job, const QString &folder, int notificationPid,
                                       int notificationId, const FileListingContext &context);

    // Writes the lines of folder and, depth first, of its sub-folders into output. Hidden
    // entries, special files and symbolic links are left out; links are never followed.
    // False when the folder cannot be read or a write fails.
    static bool generateFileListingHelper(QFile &output, const QString &folder, int notificationPid,
                                          int notificationId, const FileListingContext &context);

    // Deletes every ".files." file in folder except the card listing of the job
    // (".files..mmc.<job>"). Failures are ignored.
    static void removeUserFileListings(const QString &job, const QString &folder);

private:
    LogSink &_log;
};
