// One debug line per kind of dropped unit input.
#include "DropNotes.h"

#include "DeskLog.h"

void DropNotes::note(const char *kind, const QString &text)
{
    const QByteArray key(kind);
    if (m_noted.contains(key))
        return;
    m_noted.insert(key);
    DeskLog::line(QStringLiteral("%1 : %2").arg(QLatin1String(kind), text));
}
