// The explorer's memory budget.
#include "DECacheBudget.h"

#include "DEDataFragment.h"

#include <QtCore/QSettings>

#include <algorithm>
#include <vector>

DECacheBudget &DECacheBudget::instance()
{
    static DECacheBudget budget;
    return budget;
}

// Anything below 1 MB is raised to 1 MB, and a lowered budget takes effect at once.
void DECacheBudget::setBudgetBytes(qint64 bytes)
{
    m_budget = std::max<qint64>(bytes, 1024 * 1024);
    trim();
}

void DECacheBudget::loadSetting()
{
    bool ok = false;
    // A value that is no number, or not above 0, gives the default. Larger ones stop at 2^20 MB,
    // which keeps the product in bytes within qint64.
    const qint64 mb = QSettings().value(QStringLiteral("explorerCacheMB"), DefaultMegabytes).toLongLong(&ok);
    setBudgetBytes((ok && mb > 0 ? std::min<qint64>(mb, 1 << 20) : DefaultMegabytes) * 1024 * 1024);
}

// `bytes` is the fragment's new total, not an increment: 100 followed by 150 adds 50 to m_used.
void DECacheBudget::charge(DEDataFragment *fragment, qint64 bytes)
{
    // trim() measures each fragment itself after a drop, so a charge made meanwhile would
    // interfere with its sums.
    if (m_trimming)
        return;
    Entry &entry = m_entries[fragment];
    m_used += bytes - entry.bytes;
    entry.bytes = bytes;
    entry.lastUse = ++m_clock;
    if (m_requestDepth > 0)
        m_pinned.insert(fragment);
    if (bytes == 0) {
        m_entries.remove(fragment);
        return;
    }
    // Also while a request runs: what it answered from is in its caller's set by now.
    trim(fragment);
}

// Answers count in m_used but trim() cannot drop them; they only push out fragments at the next
// trim.
void DECacheBudget::chargeAnswer(const void *source, qint64 bytes)
{
    m_used += bytes - m_answers.value(source);
    if (bytes > 0)
        m_answers.insert(source, bytes);
    else
        m_answers.remove(source);
}

// trim() calls through these pointers, so a fragment must be forgotten before it is deleted.
void DECacheBudget::forget(DEDataFragment *fragment)
{
    const auto found = m_entries.find(fragment);
    if (found != m_entries.end()) {
        m_used -= found->bytes;
        m_entries.erase(found);
    }
    m_pinned.remove(fragment);
}

void DECacheBudget::beginRequest()
{
    ++m_requestDepth;
}

void DECacheBudget::endRequest()
{
    if (m_requestDepth > 0 && --m_requestDepth == 0) {
        // Before the pins are cleared, so that the request's own fragments still go last.
        trim();
        m_pinned.clear();
    }
}

// The total may stay above the budget when what is left belongs to `keep` or to answers.
void DECacheBudget::trim(DEDataFragment *keep)
{
    if (m_used <= m_budget || m_trimming)
        return;
    std::vector<std::pair<quint64, DEDataFragment *>> order;
    order.reserve(size_t(m_entries.size()));
    for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it)
        if (it.key() != keep)
            order.emplace_back(it->lastUse, it.key());
    std::sort(order.begin(), order.end());
    m_trimming = true;
    // Samples before summaries (summaries are costly to build and small), and what the
    // running request uses last.
    for (int pass = 0; pass < 4 && m_used > m_budget; ++pass) {
        const bool pinnedPass = pass == 1 || pass == 3;
        const bool summaries = pass >= 2;
        for (const auto &entry : order) {
            DEDataFragment *fragment = entry.second;
            if (m_used <= m_budget)
                break;
            // An earlier pass may have removed the entry when it reached 0 bytes.
            if (m_pinned.contains(fragment) != pinnedPass || !m_entries.contains(fragment))
                continue;
            if (summaries)
                fragment->dropCache();
            else
                fragment->dropSamples();
            const qint64 now = fragment->cacheBytes();
            Entry &e = m_entries[fragment];
            m_used += now - e.bytes;
            e.bytes = now;
            if (now == 0)
                m_entries.remove(fragment);
        }
    }
    m_trimming = false;
}
