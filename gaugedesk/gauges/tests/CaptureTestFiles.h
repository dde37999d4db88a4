// Capture files for the tests: the Python generator and Debian's bzip2.
#pragma once

#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QString>
#include <QtCore/QStringList>

namespace CaptureTestFiles
{
inline QByteArray read(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(120000))
        return false;
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        fprintf(stderr, "%s failed: %s\n", qPrintable(program), process.readAllStandardError().constData());
        return false;
    }
    return true;
}

// Writes a capture of the form and its expectations (json: path + ".json").
inline bool generate(const QString &form, const QString &path, int seed, QString *json = nullptr)
{
    if (json)
        *json = path + QStringLiteral(".json");
    return run(QStringLiteral("/usr/bin/python3"),
               {QStringLiteral(CAPTURE_GENERATOR), form, path, QString::number(seed)});
}

// Compresses a copy of path to path + ".bz2".
inline bool bzip2(const QString &path, QString *compressed)
{
    *compressed = path + QStringLiteral(".bz2");
    QFile::remove(*compressed);
    return run(QStringLiteral("/usr/bin/bzip2"), {QStringLiteral("-k"), QStringLiteral("-f"), path});
}
} // namespace CaptureTestFiles
