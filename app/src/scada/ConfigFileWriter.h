// Replaces a settings file as a whole: a temporary file beside it, flushed to disk and
// renamed over the old one, so a reader or a crash never meets a half-written file.
#pragma once

#include <QByteArray>
#include <QString>

#include <sys/types.h>

class ConfigFileWriter
{
public:
    // Writes bytes to the machine path through "<path>.tmp" and renames it over the path;
    // the file ends with exactly the given mode whatever the umask or the old file's mode.
    // False with the reason in error when any step fails; the old file is then untouched
    // and no temporary is left behind.
    static bool writeFile(const QString &machinePath, const QByteArray &bytes, mode_t mode,
                          QString *error = nullptr);

    // The temporary file that writeFile uses for a path.
    static QString temporaryPath(const QString &machinePath);

    // Called by writeFile once the temporary is complete on disk and before it replaces
    // the file; tests use it to stand in for a process killed at that point.
    using CommitHook = void (*)(const QString &temporaryPath);
    static void setCommitHook(CommitHook hook);
};
