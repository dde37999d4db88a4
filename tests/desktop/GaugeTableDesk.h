// The gauge table of a line's page as the end-to-end tests drive it through the UI map: a row
// found by its text, its context menu opened and an entry picked.
#pragma once

#include "DesktopHarness.h"
#include "UnitTestSupport.h"

#include <unistd.h>

namespace GaugeTableDesk
{
// The map name of the table's row whose texts contain the text, waiting for it; empty when
// none shows in time.
inline QString row(const DesktopHarness &desk, const QString &contains, int timeoutMs = 20000)
{
    const long long deadline = testNowMs() + timeoutMs;
    do {
        for (const UiEntry &e : desk.uiMap())
            if (e.name.startsWith(QLatin1String("tableWidget/")) && e.text.contains(contains))
                return e.name;
        ::usleep(100 * 1000);
    } while (testNowMs() < deadline);
    return QString();
}

// Selects the row and opens its context menu until the entry shows in it.
inline bool openMenu(DesktopHarness &desk, const QString &rowText, const QString &entry)
{
    const QString name = row(desk, rowText);
    if (name.isEmpty() || !desk.click(name))
        return false;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (desk.rightClick(name) && desk.waitFor(QStringLiteral("gaugeTableMenu/") + entry, 5000).valid())
            return true;
        desk.key(QStringLiteral("Escape"));
    }
    return false;
}

inline bool pickEntry(DesktopHarness &desk, const QString &entry)
{
    return desk.click(QStringLiteral("gaugeTableMenu/") + entry);
}
} // namespace GaugeTableDesk
