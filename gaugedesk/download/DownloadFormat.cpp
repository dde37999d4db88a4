// Duration and byte-count texts.
#include "DownloadFormat.h"

#include <QtCore/QLocale>
#include <QtCore/QStringList>

// Turns a number of seconds or bytes into short text for progress displays. Both functions pick a
// unit by size and keep no state between calls; only the byte text follows the default locale,
// while the duration words are fixed English.
QString formatDuration(int seconds)
{
    if (seconds <= 0)
        return QString();
    struct Unit {
        int seconds;
        const char *name;
    };
    static const Unit units[] = {{86400, "day"}, {3600, "hour"}, {60, "minute"}, {1, "second"}};
    auto part = [](int count, const char *name) {
        return QStringLiteral("%1 %2%3").arg(count).arg(QLatin1String(name)).arg(count == 1 ? "" : "s");
    };
    for (int i = 0; i < 4; ++i) {
        const int count = seconds / units[i].seconds;
        if (count == 0)
            continue;
        QString text = part(count, units[i].name);
        if (i < 3) {
            // Only the unit directly below is looked at, and the rest is cut off: 3725 seconds
            // give "1 hour, 2 minutes", and 3605 give "1 hour".
            const int below = (seconds % units[i].seconds) / units[i + 1].seconds;
            if (below != 0)
                text += QStringLiteral(", ") + part(below, units[i + 1].name);
        }
        return text;
    }
    return QString();
}

QString formatByteSize(qint64 count, bool withUnit)
{
    const QLocale locale;
    QString number;
    const char *unit = " bytes";
    if (count < 1024) {
        number = locale.toString(count);
    } else if (count < 10240) {
        number = locale.toString(double(count) / 1024.0, 'f', 1);
        unit = " KB";
    } else if (count < 1048576) {
        // Integer division rounds down here, so 20000 bytes show as 19 KB, while 10239 in the
        // branch above rounds to 10.0.
        number = locale.toString(count / 1024);
        unit = " KB";
    } else if (count < 10485760) {
        number = locale.toString(double(count) / 1048576.0, 'f', 1);
        unit = " MB";
    } else if (count < 1073741824) {
        number = locale.toString(count / 1048576);
        unit = " MB";
    } else {
        number = locale.toString(double(count) / 1073741824.0, 'f', 1);
        unit = " GB";
    }
    return withUnit ? number + QLatin1String(unit) : number;
}
