// The fragment base and its caching read.
#include "DEDataFragment.h"

#include "DEDataSource.h"

DEDataFragment::DEDataFragment(DEDataSource *source, const QString &name, quint32 startTime, quint32 endTime,
                               QObject *parent)
    : QObject(parent), m_source(source), m_name(name), m_startTime(startTime), m_endTime(endTime),
      m_nominalStart(startTime), m_nominalEnd(endTime)
{
}

DEDataFragment::~DEDataFragment() = default;

bool DEDataFragment::keepLoaded() { return m_keepLoaded; }

void DEDataFragment::setKeepLoaded(bool keep)
{
    m_keepLoaded = keep;
    if (!keep && !m_cache.series.isEmpty())
        dropCache();
}

bool DEDataFragment::autoDelete() { return true; }
bool DEDataFragment::isOpen() { return m_open; }

bool DEDataFragment::open()
{
    m_open = true;
    return true;
}

void DEDataFragment::close() { m_open = false; }
QByteArray DEDataFragment::buildIndexRecord() { return {}; }
quint32 DEDataFragment::startTime() { return m_startTime; }
quint32 DEDataFragment::endTime() { return m_endTime; }
bool DEDataFragment::hasData() { return true; }
bool DEDataFragment::isEmpty() { return false; }
QStringList &DEDataFragment::mnemonics() { return m_mnemonics; }
QString &DEDataFragment::name() { return m_name; }

bool DEDataFragment::getData(const QStringList &mnemonics, quint32 start, quint32 end, DEDataSet &out)
{
    if (!hasData())
        return false;
    if (startTime() > end || endTime() < start)
        return false;
    if (!keepLoaded()) {
        loadData(start, end, out);
        return true;
    }
    if (!m_cache.series.isEmpty()) {
        bool added = false;
        m_cache.setMnemonics(mnemonics, false, &added);
        if (added)
            m_cache.clear();
    }
    if (m_cache.series.isEmpty()) {
        m_cache.setMnemonics(mnemonics, false);
        loadData(start, end, m_cache);
        m_cacheStart = start;
        m_cacheEnd = end;
        out.copyRange(m_cache, start, end);
        cacheChanged();
        return true;
    }
    const quint32 cs = m_cacheStart;
    const quint32 ce = m_cacheEnd;
    if (start >= cs && end <= ce) {
        out.copyRange(m_cache, start, end);
    } else if (cs <= start && start <= ce && ce < end) {
        out.copyRange(m_cache, start, ce);
        loadData(ce + 1, end, m_cache);
        m_cacheEnd = end;
        out.copyRange(m_cache, ce + 1, end);
    } else if (start < cs && cs <= end && end <= ce) {
        DEDataSet before;
        before.setMnemonics(mnemonics, false);
        loadData(start, cs - 1, before);
        before.copyRange(m_cache, cs, ce);
        m_cache.series = std::move(before.series);
        m_cacheStart = start;
        out.copyRange(m_cache, start, cs - 1);
        out.copyRange(m_cache, cs, end);
    } else {
        m_cache.clearPoints();
        loadData(start, end, m_cache);
        m_cacheStart = start;
        m_cacheEnd = end;
        out.copyRange(m_cache, start, end);
    }
    cacheChanged();
    return true;
}

bool DEDataFragment::registerMnemonic(const DEMnemonicInfo &info)
{
    if (!m_source)
        return false;
    m_source->addMnemonic(info);
    return true;
}

void DEDataFragment::discardFrom(quint32 time)
{
    if (m_cache.series.isEmpty())
        return;
    if (m_cacheStart >= time) {
        dropCache();
        return;
    }
    for (DEDataSeries &s : m_cache.series) {
        int cut = 0;
        while (cut < s.points.size() && s.points[cut].time < time)
            ++cut;
        s.points.resize(cut);
    }
    if (m_cacheEnd >= time)
        m_cacheEnd = time - 1;
    cacheChanged();
}

qint64 DEDataFragment::cacheBytes() const
{
    return m_cache.pointCount() * qint64(sizeof(DEDataPoint));
}

void DEDataFragment::dropCache()
{
    m_cache.clear();
    cacheChanged();
}

void DEDataFragment::cacheChanged()
{
    if (m_source)
        m_source->fragmentCacheChanged(this);
}
