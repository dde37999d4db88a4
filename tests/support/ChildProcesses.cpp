/*
 * Reads process states from /proc/<pid>/stat, so results are a snapshot that may be outdated at
 * once.
 */
#include "ChildProcesses.h"

#include <QDir>
#include <QFile>
#include <QString>

QList<pid_t> childrenOf(pid_t parent, const QByteArray &name)
{
    QList<pid_t> found;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        // A process may end between the listing and this open.
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state ppid ...": the name may hold spaces and parentheses.
        const QByteArray line = stat.readAll();
        const int open = line.indexOf('(');
        const int close = line.lastIndexOf(')');
        if (open < 0 || close < open)
            continue;
        // Skipping ") " leaves the state first and the parent second: "12 (a b) S 7" gives "S" and
        // "7".
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        if (line.mid(open + 1, close - open - 1) == name && fields.size() > 1 && fields[0] != "Z" &&
            fields[1].toInt() == parent)
            found << pid_t(entry.toInt());
    }
    return found;
}

bool alive(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    return stat.open(QIODevice::ReadOnly) && !stat.readAll().contains(") Z ");
}
