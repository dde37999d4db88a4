/*
 * Reads the options file afresh on each call and scans it to the end, so a changed file takes
 * effect at the next call.
 */
#include "UnitOptions.h"

#include "UnitPaths.h"

#include <QFile>
#include <QList>

namespace UnitOptions
{

int number(const QByteArray &key, int fallback, int lowest, int highest)
{
    QFile file(UnitPaths::machinePath(UnitPaths::configFolder() + QStringLiteral("/options.txt")));
    if (!file.open(QIODevice::ReadOnly))
        return fallback;
    int found = fallback;
    while (!file.atEnd()) {
        const QList<QByteArray> pieces = file.readLine(4096).split('=');
        if (pieces.size() != 2 || pieces.at(0).trimmed() != key)
            continue;
        bool ok = false;
        const int value = pieces.at(1).trimmed().toInt(&ok);
        // The last matching line wins, even a bad one: 5 followed by an out-of-range value returns
        // the fallback.
        found = ok && value >= lowest && value <= highest ? value : fallback;
    }
    return found;
}

} // namespace UnitOptions
