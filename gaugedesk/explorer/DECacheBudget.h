// The one memory budget of the explorer (setting "explorerCacheMB", default 256 MB): every
// fragment's decoded samples and summaries are charged to it, and the least recently used
// outside the window being drawn are dropped first; they are read again from their files
// when needed. Used on the GUI thread only: the frame workers keep no samples between frames
// and charge nothing.
#pragma once

#include <QtCore/QHash>
#include <QtCore/QSet>

class DEDataFragment;

class DECacheBudget
{
public:
    static constexpr qint64 DefaultMegabytes = 256;

    static DECacheBudget &instance();

    qint64 budgetBytes() const { return m_budget; }
    void setBudgetBytes(qint64 bytes);
    // Reads "explorerCacheMB" from the application's settings.
    void loadSetting();

    // A fragment's samples and summaries now take `bytes`; it becomes the most recently used.
    void charge(DEDataFragment *fragment, qint64 bytes);
    void forget(DEDataFragment *fragment);
    // While a request runs, the fragments it touched go last.
    void beginRequest();
    void endRequest();
    // Drops least recently used fragments' caches until the total fits; keep is spared.
    void trim(DEDataFragment *keep = nullptr);
    // The samples a source's last answer holds in its caller's set count too.
    void chargeAnswer(const void *source, qint64 bytes);

    qint64 usedBytes() const { return m_used; }
    qint64 bytesOf(DEDataFragment *fragment) const { return m_entries.value(fragment).bytes; }

private:
    DECacheBudget() = default;

    struct Entry {
        qint64 bytes = 0;
        quint64 lastUse = 0;
    };
    QHash<DEDataFragment *, Entry> m_entries;
    QHash<const void *, qint64> m_answers;
    QSet<DEDataFragment *> m_pinned;
    int m_requestDepth = 0;
    qint64 m_used = 0;
    qint64 m_budget = DefaultMegabytes * 1024 * 1024;
    quint64 m_clock = 0;
    bool m_trimming = false;
};
