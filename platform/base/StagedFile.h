// Replaces a file atomically and reports every failure: the bytes go to a temporary file in
// the target's folder, every write, the flush, the sync and the close are checked, and only
// then is the temporary file renamed over the target. On any failure the temporary file is
// removed and the target is left as it was. A temporary left by a killed writer is removed by
// the next writer of the same target.
#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QString>
#include <QStringList>

class StagedFile
{
public:
    explicit StagedFile(const QString &targetPath);
    ~StagedFile(); // cancels an uncommitted file
    StagedFile(const StagedFile &) = delete;
    StagedFile &operator=(const StagedFile &) = delete;

    // Permissions of the new file. By default an existing target's are kept, and a new file
    // gets 0666 less the umask. Call before open().
    void setPermissions(QFileDevice::Permissions permissions);

    // rw-r--r-- and rw-------, the usual permissions of settings files.
    static QFileDevice::Permissions readableByAll();
    static QFileDevice::Permissions ownerOnly();

    // The target holds secrets: the file it replaces is held open across the rename and
    // emptied when it still has a name elsewhere (a hard link), so no copy of the old contents
    // stays readable (ReplacedCopy.h). Call before commit().
    void setEmptiesReplacedCopy();
    // After a commit: what was done to a replaced file that kept another name, for the
    // caller's log; empty when there was none.
    QString replacedCopyNotice() const { return m_replacedNotice; }

    // Creates the temporary file. False (with errorString()) when it cannot be created.
    bool open();

    // Appends bytes. False once any write failed; later writes then do nothing.
    bool write(const QByteArray &bytes);
    bool write(const char *data, qint64 size);

    // Syncs and closes the temporary file and renames it over the target. True only when the
    // target now holds every byte written. On false the target is untouched.
    bool commit();

    // Drops what was written; the target is untouched. Safe to call at any time.
    void cancel();

    bool isOpen() const { return m_descriptor >= 0; }
    QString targetPath() const { return m_targetPath; }
    // What went wrong, with the path it concerns; empty while nothing failed.
    QString errorString() const { return m_error; }

    // Replaces path with bytes in one call. On false *error (if given) says why.
    static bool writeAll(const QString &path, const QByteArray &bytes, QString *error = nullptr);
    static bool writeAll(const QString &path, const QByteArray &bytes, QFileDevice::Permissions permissions,
                         QString *error = nullptr);
    // Replaces path with bytes that hold secrets (setEmptiesReplacedCopy). On false *error says
    // why; *notice is replacedCopyNotice().
    static bool writeSecret(const QString &path, const QByteArray &bytes,
                            QFileDevice::Permissions permissions, QString *error, QString *notice);

    // The temporary files of a target that lie in its folder now (live or left by a crash).
    static QStringList temporariesOf(const QString &targetPath);

    // Called once a temporary is complete on disk, before it replaces the target; tests use it
    // to stand in for a process killed at that point.
    using CommitHook = void (*)(const QString &temporaryPath);
    static void setCommitHook(CommitHook hook);

private:
    bool writeWhole(const QByteArray &bytes, QString *error);
    bool fail(const QString &what, int error);
    void removeTemporary();
    void releaseLock();

    QString m_targetPath;
    QString m_resolvedTarget;
    QString m_temporaryPath;
    QString m_error;
    int m_descriptor = -1;
    int m_lockDescriptor = -1;
    bool m_failed = false;
    bool m_permissionsGiven = false;
    bool m_emptiesReplaced = false;
    QString m_replacedNotice;
    QFileDevice::Permissions m_permissions;
};
