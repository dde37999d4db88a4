// The fragment base and its caching read.
#include "DEDataFragment.h"

#include "DECacheBudget.h"
#include "DEDataSource.h"

#include <QtCore/QDebug>
#include <QtCore/QFile>

#include <algorithm>

// Answers requests for samples, bucket summaries and window statistics over a time range, decoding
// through the virtual loadData only where memory cannot answer. Two stores back this: m_cache,
// valid for one contiguous span from m_cacheStart to m_cacheEnd, and m_summaries, buckets per
// mnemonic covering the whole fragment. getData grows or replaces the cached span, while
// getSummaryData fills summaries through ensureSummaries, from the stored summary file when it can
// and otherwise by one full decode. addStatistics uses whatever summary is already there and reads
// samples for the rest. Code that changes either store ends in cacheChanged, which reports the new
// size to the budget and the source.
DEDataFragment::DEDataFragment(DEDataSource *source, const QString &name, quint32 startTime, quint32 endTime,
                               QObject *parent)
    : QObject(parent), m_source(source), m_name(name), m_startTime(startTime), m_endTime(endTime),
      m_nominalStart(startTime), m_nominalEnd(endTime)
{
}

// The source and the budget were both handed this pointer, so both have to let go of it before the
// object is gone. The source may be null for a detached fragment.
DEDataFragment::~DEDataFragment()
{
    if (m_source)
        m_source->fragmentGone(this);
    DECacheBudget::instance().forget(this);
}

bool DEDataFragment::keepLoaded()
{
    return m_keepLoaded;
}

void DEDataFragment::setKeepLoaded(bool keep)
{
    m_keepLoaded = keep;
    // Uses dropCache rather than dropSamples, so the summaries go along with the samples.
    if (!keep && !m_cache.series.isEmpty())
        dropCache();
}

// Compares buffer addresses and sizes instead of strings. Because the kept copies share their
// buffers with the callers' lists, a later change to either list detaches it to a new address, and
// a freed address cannot come back with other contents.
bool DEDataFragment::providesAny(const QStringList &asked)
{
    const QStringList &provided = mnemonics();
    if (asked.constData() != m_askedFor.constData() || asked.size() != m_askedFor.size() ||
        provided.constData() != m_askedOf.constData() || provided.size() != m_askedOf.size()) {
        m_askedFor = asked;
        m_askedOf = provided;
        m_provides =
            std::any_of(asked.cbegin(), asked.cend(), [&](const QString &m) { return provided.contains(m); });
    }
    return m_provides;
}

bool DEDataFragment::autoDelete()
{
    return true;
}
bool DEDataFragment::isOpen()
{
    return m_open;
}

bool DEDataFragment::open()
{
    m_open = true;
    return true;
}

void DEDataFragment::close()
{
    m_open = false;
}
QByteArray DEDataFragment::buildIndexRecord()
{
    return {};
}
quint32 DEDataFragment::startTime()
{
    return m_startTime;
}
quint32 DEDataFragment::endTime()
{
    return m_endTime;
}
bool DEDataFragment::hasData()
{
    return true;
}
bool DEDataFragment::isEmpty()
{
    return false;
}
QStringList &DEDataFragment::mnemonics()
{
    return m_mnemonics;
}
QString &DEDataFragment::name()
{
    return m_name;
}

// Returns false without touching out when the ranges do not overlap; both ends are inclusive.
bool DEDataFragment::getData(const QStringList &mnemonics, quint32 start, quint32 end, DEDataSet &out)
{
    if (!hasData())
        return false;
    if (startTime() > end || endTime() < start)
        return false;
    // Without caching, a set that holds samples takes the decoded values directly; any other set
    // gets them through a temporary set and copyRange.
    if (!keepLoaded()) {
        if (out.holdsSamples()) {
            loadData(start, end, out);
            return true;
        }
        DEDataSet samples;
        samples.setMnemonics(mnemonics, true);
        loadData(start, end, samples);
        out.copyRange(samples, start, end);
        return true;
    }
    if (!m_cache.series.isEmpty()) {
        // The cached span has to hold for every series in the cache. A newly added mnemonic has no
        // samples for that span, so the whole cache is cleared and loaded afresh below.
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
    // Four cases: the request lies inside the span, runs past its end, begins before its start, or
    // does neither cleanly. With a span of 100 to 200, a request for 150 to 260 loads only 201 to
    // 260, and one for 50 to 120 loads only 50 to 99. The conditions also keep ce + 1 and cs - 1
    // from wrapping.
    if (start >= cs && end <= ce) {
        out.copyRange(m_cache, start, end);
    } else if (cs <= start && start <= ce && ce < end) {
        out.copyRange(m_cache, start, ce);
        loadData(ce + 1, end, m_cache);
        m_cacheEnd = end;
        out.copyRange(m_cache, ce + 1, end);
    } else if (start < cs && cs <= end && end <= ce) {
        // Earlier samples cannot be appended behind later ones without breaking time order, so the
        // missing front part is loaded into a new set, the old span is copied after it, and the
        // result replaces the cached series.
        DEDataSet before;
        before.setMnemonics(mnemonics, false);
        loadData(start, cs - 1, before);
        before.copyRange(m_cache, cs, ce);
        m_cache.series = std::move(before.series);
        m_cacheStart = start;
        out.copyRange(m_cache, start, cs - 1);
        out.copyRange(m_cache, cs, end);
    } else {
        // The request is disjoint from the span or extends past both ends. Keeping the old points
        // would leave a gap or duplicates, so the span starts over with the request.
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
    // Also covers time 0, so time - 1 below cannot wrap.
    if (m_cacheStart >= time) {
        dropCache();
        return;
    }
    for (DEDataSeries &s : m_cache.series) {
        // Relies on ascending times: everything from the first point at or after time is cut. With
        // points at 10, 20 and 30 and time 20, one point stays and the span ends at 19.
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
    // What the buffers hold, room included.
    qint64 bytes = 0;
    for (const DEDataSeries &s : m_cache.series)
        bytes += qint64(s.points.capacity()) * qint64(sizeof(DEDataPoint));
    for (const DESummarySeries &s : m_summaries)
        bytes += s.bytes();
    return bytes;
}

void DEDataFragment::dropSamples()
{
    m_cache.clear();
    cacheChanged();
}

void DEDataFragment::dropCache()
{
    m_cache.clear();
    m_summaries.clear();
    cacheChanged();
}

// Tries the sources from most to least exact: summary bucket counts, the stored total, then the
// cached rate. One provided mnemonic with none of them makes the whole answer -1.
qint64 DEDataFragment::estimateSamples(const QStringList &mnemonics, quint32 start, quint32 end)
{
    qint64 total = 0;
    for (const QString &name : mnemonics) {
        if (!m_mnemonics.contains(name))
            continue;
        const auto found = m_summaries.constFind(name);
        if (found != m_summaries.constEnd()) {
            // A bucket counts in full when its first sample is in range, so the edges are
            // approximate.
            for (const DESummaryBucket &b : found->buckets)
                if (b.firstTime >= start && b.firstTime <= end)
                    total += b.count;
            continue;
        }
        const qint64 stored = m_stored ? m_stored->samples(name) : -1;
        if (stored >= 0) {
            // The file's samples spread evenly over its range.
            const double span = double(endTime()) - double(startTime()) + 1.0;
            // For 5000 stored samples over 1000 to 1999, a request for 1500 to 2500 is clipped to
            // 1500 to 1999 and gives 2500. Doubles let a range outside the fragment come out as to
            // < from instead of wrapping.
            const double from = std::max<double>(start, startTime());
            const double to = std::min<double>(end, endTime());
            total += to >= from ? qint64(double(stored) * (to - from + 1.0) / span) : 0;
            continue;
        }
        // From the cached samples' rate over the cached range.
        const DEDataSeries *cached = m_cache.find(name);
        if (!cached || cached->points.isEmpty() || m_cacheEnd <= m_cacheStart)
            return -1;
        const double rate = double(cached->points.size()) / (double(m_cacheEnd) - double(m_cacheStart) + 1.0);
        const double from = std::max<double>(start, startTime());
        const double to = std::min<double>(end, endTime());
        total += to >= from ? qint64(rate * (to - from + 1.0)) : 0;
    }
    return total;
}

const DESummarySeries *DEDataFragment::summary(const QString &mnemonic) const
{
    const auto found = m_summaries.constFind(mnemonic);
    return found == m_summaries.constEnd() ? nullptr : &*found;
}

void DEDataFragment::ensureSummaries(const QStringList &mnemonics, int level)
{
    QStringList missing;
    for (const QString &name : mnemonics) {
        if (!m_mnemonics.contains(name))
            continue;
        // A finer summary can be coarsened later, but a coarser one cannot be refined, so only the
        // latter counts as missing.
        const auto found = m_summaries.constFind(name);
        if (found == m_summaries.constEnd() || found->level > level)
            missing.append(name);
    }
    if (missing.isEmpty())
        return;
    if (m_stored && level >= DESummaryFile::FinestLevel) {
        QStringList unread;
        bool damaged = false;
        for (const QString &name : std::as_const(missing)) {
            const DEStoredSummary::Level *stored = m_stored->levelFor(name, level);
            DESummarySeries series;
            // A file keeps no level finer than its samples: finer ones come from the samples.
            if (stored && stored->level > level) {
                unread.append(name);
                continue;
            }
            if (stored && DESummaryFile::readLevel(*m_stored, *stored, series)) {
                m_summaries.insert(name, std::move(series));
                continue;
            }
            // A null level only means the file has none for this mnemonic; a level that is listed
            // but fails to read marks the file as damaged.
            damaged = damaged || stored;
            unread.append(name);
        }
        if (damaged) {
            // Damaged or gone: the index writes it anew at its next opening.
            qDebug("Summary file %s cannot be read; removed", qPrintable(m_stored->path));
            QFile::remove(m_stored->path);
            // Released only after the loop, since the level pointers used there come from
            // m_stored. Later calls then decode the samples instead.
            m_stored.reset();
        }
        missing = unread;
        if (missing.isEmpty()) {
            cacheChanged();
            return;
        }
    }
    // All remaining mnemonics share one decode of the full range, because a summary must cover the
    // whole fragment to serve any later window.
    DEDataSet whole;
    whole.setMnemonics(missing, true);
    loadData(startTime(), endTime(), whole);
    for (const DEDataSeries &series : std::as_const(whole.series))
        m_summaries.insert(series.mnemonic, DESummarySeries::build(series.points, level));
    cacheChanged();
}

bool DEDataFragment::getSummaryData(const QStringList &mnemonics, quint32 start, quint32 end, int level,
                                    DEDataSet &out)
{
    if (!hasData() || startTime() > end || endTime() < start)
        return false;
    ensureSummaries(mnemonics, level);
    for (DEDataSeries &series : out.series) {
        const auto found = m_summaries.constFind(series.mnemonic);
        if (found == m_summaries.constEnd())
            continue;
        // The kept summary may be finer than asked for, so its buckets are merged to the requested
        // level first.
        const DESummarySeries coarse = found->coarsened(level);
        for (const DESummaryBucket &b : coarse.buckets) {
            if (b.firstTime < start || b.firstTime > end)
                continue;
            // The order first, minimum, maximum is fixed: readers such as DEColumnFold::addColumns
            // take the points in threes by position.
            out.append(series, {b.firstTime, b.firstValue});
            out.append(series, {b.firstTime, b.minimum});
            out.append(series, {b.firstTime, b.maximum});
        }
    }
    cacheChanged();
    return true;
}

void DEDataFragment::addSamples(const QString &mnemonic, quint32 start, quint32 end, bool rangeCheck,
                                double validMin, double validMax, DEWindowStatistics &out)
{
    // From the cache when it holds the range, else read.
    const DEDataSeries *cached = m_cache.find(mnemonic);
    // Declared outside the branch because cached may point into it until the loop ends. Samples
    // read here do not enter m_cache.
    DEDataSet part;
    if (!cached || m_cacheStart > start || m_cacheEnd < end) {
        part.setMnemonics({mnemonic}, true);
        loadData(start, end, part);
        cached = &part.series[0];
    }
    for (const DEDataPoint &p : std::as_const(cached->points)) {
        if (p.time < start || p.time > end)
            continue;
        const double v = p.value;
        if (rangeCheck && (v < validMin || v > validMax))
            continue;
        out.add(v);
    }
}

void DEDataFragment::addStatistics(const QString &mnemonic, quint32 start, quint32 end, bool rangeCheck,
                                   double validMin, double validMax, DEWindowStatistics &out)
{
    if (!hasData() || startTime() > end || endTime() < start || !m_mnemonics.contains(mnemonic))
        return;
    const DESummarySeries *s = summary(mnemonic);
    if (!s) {
        addSamples(mnemonic, start, end, rangeCheck, validMin, validMax, out);
        return;
    }
    // Runs of buckets that must be read are read in one piece.
    qint64 readFrom = -1;
    qint64 readTo = -1;
    const auto flush = [&] {
        if (readFrom >= 0)
            addSamples(mnemonic, quint32(readFrom), quint32(readTo), rangeCheck, validMin, validMax, out);
        readFrom = readTo = -1;
    };
    for (const DESummaryBucket &b : s->buckets) {
        const quint64 bucket = DESummarySeries::bucketOf(b.firstTime, s->level);
        // At level 4, bucket 62 spans 992 to 1007. The arithmetic is 64-bit because the end of the
        // last bucket, before the 1 is taken off, can reach 2^32.
        const quint64 from = bucket << s->level;
        const quint64 to = std::min<quint64>(((bucket + 1) << s->level) - 1, 0xffffffffu);
        if (to < start || from > end)
            continue;
        const bool whole = from >= start && to <= end;
        // A bucket whose extremes pass the valid limits may still hold valid samples. With limits
        // 0 to 100 and a maximum of 140, it has to be read value by value.
        const bool valid = !rangeCheck || (b.minimum >= validMin && b.maximum <= validMax);
        if (whole && valid) {
            flush();
            out.add(b);
            continue;
        }
        const qint64 lo = qint64(std::max<quint64>(from, start));
        const qint64 hi = qint64(std::min<quint64>(to, end));
        // Adjacent pieces join: after 1000 to 1007, a piece starting at 1008 extends the run,
        // while one starting at 1024 flushes it and begins another.
        if (readFrom >= 0 && lo <= readTo + 1) {
            readTo = std::max(readTo, hi);
        } else {
            flush();
            readFrom = lo;
            readTo = hi;
        }
    }
    // The last run has no following bucket to trigger its read.
    flush();
}

void DEDataFragment::cacheChanged()
{
    DECacheBudget::instance().charge(this, cacheBytes());
    if (m_source)
        m_source->fragmentCacheChanged(this);
}
