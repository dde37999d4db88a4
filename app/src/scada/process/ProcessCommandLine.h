// Command lines of supervised processes: splitting into an argument vector, and where the
// unit's own programs are found.
#pragma once

#include <QString>
#include <QStringList>

namespace ProcessCommandLine
{

// Words beyond this many are dropped.
constexpr int MaxArguments = 64;

// The words of a command line, split at every blank; two blanks in a row give an empty
// word. At most MaxArguments words; the first is the program word.
QStringList split(const QString &commandLine);

// Whether the line holds characters that only a shell would give meaning to (separators,
// redirections, substitutions, quotes, globs, control characters). Lines are never run
// through a shell, so such a line was written for something else and is refused.
bool hasShellSyntax(const QString &commandLine);

// Whether a program word is a plain program name: no folder, no leading dot or dash.
bool isPlainProgramName(const QString &word);

// The folder holding the unit's programs: $UNIT_BIN_DIR when set, else the folder of the
// running program.
QString installFolder();

// The machine path of a unit program named by a plain name, found in the install folder.
// Empty, with the reason in error, for a path, a name that is not plain, or a program that
// is not there.
QString resolveInstalledProgram(const QString &word, QString *error);

} // namespace ProcessCommandLine
