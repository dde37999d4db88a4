/*
 * Reads "key=value" text into a hash that the getters query by key. load() empties the hash before
 * it opens the file, so a failed open leaves no old values behind, while parse() adds to what is
 * there and lets a later line replace an earlier one with the same key.
 */
#include "LinkSettings.h"

#include "UnitPaths.h"

#include <QFile>

#include <sys/stat.h>

bool LinkSettings::load(QString *warning)
{
    m_values.clear();
    const QString path = UnitPaths::machinePath(filePath());
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // Any group or other permission bit raises the warning: 0640 & 077 is 040, 0600 & 077 is 0.
    struct stat info;
    if (warning && ::stat(QFile::encodeName(path).constData(), &info) == 0 && (info.st_mode & 077))
        *warning = QStringLiteral("%1 is readable by others (mode %2); it should be 0600")
                       .arg(filePath())
                       .arg(info.st_mode & 0777, 4, 8, QLatin1Char('0'));
    // A settings file is small; a huge one is cut rather than read whole.
    parse(file.read(64 * 1024));
    return true;
}

void LinkSettings::parse(const QByteArray &text)
{
    for (const QByteArray &raw : text.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const int eq = line.indexOf('=');
        // An "=" in first place means an empty key, so that line is dropped too; later "=" signs
        // stay in the value, "a=b=c" giving "b=c".
        if (eq <= 0)
            continue;
        m_values.insert(QString::fromUtf8(line.left(eq).trimmed()),
                        QString::fromUtf8(line.mid(eq + 1).trimmed()));
    }
}
