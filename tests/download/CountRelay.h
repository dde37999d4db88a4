// Starts count_relay.py between the desktop and a unit's link port (COUNT_RELAY names the
// script) and reads the bytes it counted.
#pragma once

#include "UnitTestSupport.h"

#include <QtCore/QFile>
#include <QtCore/QStringList>

// The relay's port, or 0.
inline int startCountRelay(TestProcess &relay, const QString &python, int target, const QString &countFile,
                           const QStringList &extra = {})
{
    const QStringList args =
        QStringList{QStringLiteral(COUNT_RELAY), QString::number(target), countFile} + extra;
    if (!relay.start(python, args, {}, -1, TestProcess::Capture::OutputOnly))
        return 0;
    QByteArray line;
    if (!relay.waitForLine("PORT ", 10000, &line))
        return 0;
    return line.mid(5).trimmed().toInt();
}

// Unit-to-desktop bytes the relay has passed on so far.
inline qint64 relayCount(const QString &countFile)
{
    QFile file(countFile);
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toLongLong() : 0;
}
