// Command line splitting and the install folder of the unit's programs.
#include "ProcessCommandLine.h"

#include <QFileInfo>
#include <QRegularExpression>

namespace ProcessCommandLine
{

// Cuts command lines into words and finds the unit's programs on disk, without involving a shell.
// A program word must pass the plain name test before it is joined to the install folder and
// checked to be an executable file. Nothing is cached, so UNIT_BIN_DIR is read again at each
// lookup.
QStringList split(const QString &commandLine)
{
    QStringList words = commandLine.split(QLatin1Char(' '), Qt::KeepEmptyParts);
    while (words.size() > MaxArguments)
        words.removeLast();
    return words;
}

bool hasShellSyntax(const QString &commandLine)
{
    static const QString special = QStringLiteral(";|&$`<>(){}[]*?'\"\\!#");
    for (const QChar character : commandLine) {
        if (character.unicode() < 0x20 || character.unicode() == 0x7F || special.contains(character))
            return true;
    }
    return false;
}

bool isPlainProgramName(const QString &word)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_][A-Za-z0-9._+-]*$"));
    return plain.match(word).hasMatch();
}

QString installFolder()
{
    const QByteArray fromEnvironment = qgetenv("UNIT_BIN_DIR");
    if (!fromEnvironment.isEmpty())
        return QString::fromLocal8Bit(fromEnvironment);
    // The link target is the running program's full path; /opt/unit/bin/scada would give
    // /opt/unit/bin.
    return QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget()).absolutePath();
}

QString resolveInstalledProgram(const QString &word, QString *error)
{
    auto fail = [&](const QString &why) {
        if (error)
            *error = why;
        return QString();
    };
    // Checked before the path is built, so a word such as "../x" cannot lead out of the install
    // folder.
    if (!isPlainProgramName(word))
        return fail(QStringLiteral("\"%1\" is not the plain name of a unit program").arg(word));
    const QString path = installFolder() + QLatin1Char('/') + word;
    const QFileInfo info(path);
    if (!info.isFile() || !info.isExecutable())
        return fail(QStringLiteral("no program \"%1\" in %2").arg(word, installFolder()));
    return path;
}

} // namespace ProcessCommandLine
