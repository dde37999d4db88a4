// Lists the desktop keeps from what a unit sends are capped. What exceeds a cap is dropped,
// and each kind of drop is written to the debug lines once for as long as its owner lives.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QSet>
#include <QtCore/QString>

class DropNotes
{
public:
    // Writes "<kind> : <text>" the first time this kind is dropped.
    void note(const char *kind, const QString &text);
    bool noted(const char *kind) const { return m_noted.contains(QByteArray(kind)); }

private:
    QSet<QByteArray> m_noted;
};
