// Coarse levels merged across a source's data files.
#include "DECoarseSummary.h"

#include "DESummaryFile.h"

#include <QtCore/QFile>

#include <algorithm>

#include <fcntl.h>

namespace
{

// More bytes than this between a series' first and last coarse level is no day file's record.
constexpr qint64 MaximumSpan = 16ll << 20;

bool provides(const DEDataFilePlan &plan, const QString &mnemonic)
{
    return std::any_of(plan.fields.cbegin(), plan.fields.cend(),
                       [&](const DEDataFileField &f) { return f.mnemonic == mnemonic; });
}

} // namespace

const DECoarseSummary::Level *DECoarseSummary::Series::levelFor(int level) const
{
    const Level *best = nullptr;
    for (const Level &l : levels)
        if (l.level <= level)
            best = &l;
    return best;
}

qint64 DECoarseSummary::Series::bytes() const
{
    qint64 total = qint64(includedFrom.size() + holds.size());
    for (const Level &l : levels)
        total += qint64(l.buckets.capacity()) * qint64(sizeof(Bucket));
    return total;
}

DECoarseSummary::DECoarseSummary(QVector<std::shared_ptr<const DEDataFilePlan>> plans, qint64 byteLimit)
    : m_plans(std::move(plans)), m_byteLimit(byteLimit)
{
    m_index.reserve(m_plans.size());
    for (int i = 0; i < m_plans.size(); ++i)
        m_index.insert(m_plans[i].get(), i);
}

std::shared_ptr<const DECoarseSummary::Series>
DECoarseSummary::series(const QString &mnemonic, const std::atomic<bool> *cancel, QStringList &damaged)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_series.find(mnemonic);
    if (found != m_series.end())
        return found->second;
    if (m_tooLarge.contains(mnemonic))
        return nullptr;
    std::shared_ptr<const Series> built = build(mnemonic, cancel, damaged);
    if (built) {
        m_series.emplace(mnemonic, built);
        m_bytes += built->bytes();
    }
    return built;
}

std::shared_ptr<const DECoarseSummary::Series>
DECoarseSummary::build(const QString &mnemonic, const std::atomic<bool> *cancel, QStringList &damaged)
{
    // The files that hold enough samples for buckets at every merged level, and what their
    // levels take at most.
    std::vector<int> chosen;
    std::vector<qsizetype> room(size_t(CoarsestLevel - FinestLevel + 1), 0);
    std::vector<char> holds(size_t(m_plans.size()), 0);
    qint64 estimate = 0;
    for (int i = 0; i < m_plans.size(); ++i) {
        const DEDataFilePlan &plan = *m_plans[i];
        holds[size_t(i)] = provides(plan, mnemonic);
        if (plan.empty || !plan.stored || !holds[size_t(i)])
            continue;
        const double fileSeconds = double(plan.endTime) - double(plan.startTime) + 1.0;
        const qint64 samples = plan.stored->samples(mnemonic);
        if (samples <= 0 || !(double(samples) * double(1 << FinestLevel) >= fileSeconds))
            continue;
        for (int level = FinestLevel; level <= CoarsestLevel; ++level)
            if (const DEStoredSummary::Level *stored = plan.stored->levelFor(mnemonic, level);
                stored && isMerged(level)) {
                room[size_t(level - FinestLevel)] += qsizetype(stored->buckets);
                estimate += qint64(stored->buckets) * qint64(sizeof(Bucket));
            }
        chosen.push_back(i);
    }
    if (m_bytes.load() + estimate > m_byteLimit) {
        m_tooLarge.append(mnemonic);
        return nullptr;
    }

    auto out = std::make_shared<Series>();
    out->includedFrom.assign(size_t(m_plans.size()), Series::NotIncluded);
    out->holds = std::move(holds);
    for (int level = FinestLevel; level <= CoarsestLevel; ++level)
        if (isMerged(level)) {
            out->levels.push_back({level, {}});
            // Written in place up to `used`, and cut to that at the end.
            out->levels.back().buckets.resize(room[size_t(level - FinestLevel)]);
        }
    std::vector<qsizetype> used(out->levels.size(), 0);
    QHash<QString, std::shared_ptr<QFile>> files;
    QByteArray span;
    for (int i : chosen) {
        if (cancel && cancel->load(std::memory_order_relaxed))
            return nullptr;
        const DEDataFilePlan &plan = *m_plans[i];
        const DEStoredSummary &stored = *plan.stored;
        // The stored levels the merged ones come from lie one after another in the record:
        // one read for all of them.
        // Merged levels finer than the file keeps are left to its own reading.
        const DEStoredSummary::Level *sources[CoarsestLevel - FinestLevel + 1];
        qint64 from = -1, to = -1;
        bool usable = true;
        int first = -1;
        int count = 0;
        for (const Level &merged : out->levels) {
            const int level = merged.level;
            const DEStoredSummary::Level *s = stored.levelFor(mnemonic, level);
            sources[count++] = s;
            if (s && s->level > level && first < 0)
                continue;
            usable = s && s->level <= level;
            if (!usable)
                break;
            if (first < 0)
                first = count - 1;
            const qint64 begin = qint64(s->offset);
            const qint64 end = begin + qint64(s->buckets) * DESummaryFile::BucketSize;
            from = from < 0 ? begin : std::min(from, begin);
            to = std::max(to, end);
        }
        if (!usable || first < 0)
            continue;
        bool good = stored.recordAt >= 0 && to - from <= MaximumSpan;
        if (good) {
            std::shared_ptr<QFile> &file = files[stored.path];
            if (!file) {
                file = std::make_shared<QFile>(stored.path);
                if (!file->open(QIODevice::ReadOnly | QIODevice::Unbuffered))
                    file->setFileName(QString());
                else // a few kilobytes a record, far apart: read ahead of them is wasted
                    posix_fadvise(file->handle(), 0, 0, POSIX_FADV_RANDOM);
            }
            span.resize(to - from);
            good = file->isOpen() && file->seek(stored.recordAt + from) &&
                   file->read(span.data(), span.size()) == span.size();
        }
        // Each stored level checked against its hash once, before any is taken in.
        quint32 checked = 0; // a bit per stored level
        for (int k = first; good && k < count; ++k) {
            const DEStoredSummary::Level *s = sources[k];
            const quint32 bit = quint32(1) << s->level;
            if (checked & bit)
                continue;
            const char *at = span.constData() + (qint64(s->offset) - from);
            const int bytes = int(qint64(s->buckets) * DESummaryFile::BucketSize);
            good = DESummaryFile::hashOf(at, bytes) == s->hash;
            checked |= bit;
        }
        if (!good) {
            if (!damaged.contains(stored.path))
                damaged.append(stored.path);
            continue;
        }
        // Then folded into each merged level straight from the bytes read, the file's buckets
        // apart from those of the files before it.
        for (int k = first; k < count; ++k) {
            const DEStoredSummary::Level *s = sources[k];
            const char *at = span.constData() + (qint64(s->offset) - from);
            Level &into = out->levels[size_t(k)];
            qsizetype &next = used[size_t(k)];
            // Room for every stored bucket: the merged ones are as many at most.
            if (into.buckets.size() - next < qsizetype(s->buckets))
                into.buckets.resize(next + qsizetype(s->buckets));
            Bucket *const base = into.buckets.data();
            const qsizetype before = next;
            quint32 current = 0;
            for (quint32 n = 0; n < s->buckets; ++n, at += DESummaryFile::BucketSize) {
                const DESummaryBucket b = DESummaryFile::bucketAt(at);
                const quint32 bucket = DESummarySeries::bucketOf(b.firstTime, into.level);
                if (s->level == into.level || next == before || bucket != current) {
                    base[next++] = {b.firstTime, b.firstValue, b.minimum, b.maximum, b.count, b.sum};
                    current = bucket;
                    continue;
                }
                Bucket &last = base[next - 1];
                last.minimum = std::min(last.minimum, b.minimum);
                last.maximum = std::max(last.maximum, b.maximum);
                last.sum += b.sum;
                last.count += b.count;
            }
        }
        out->includedFrom[size_t(i)] = quint8(out->levels[size_t(first)].level);
    }
    // The files come in time order, so their buckets mostly do too: sorted only when not.
    const auto earlier = [](const Bucket &a, const Bucket &b) { return a.firstTime < b.firstTime; };
    for (size_t k = 0; k < out->levels.size(); ++k)
        out->levels[k].buckets.resize(used[k]);
    for (Level &level : out->levels) {
        if (!std::is_sorted(level.buckets.cbegin(), level.buckets.cend(), earlier))
            std::stable_sort(level.buckets.begin(), level.buckets.end(), earlier);
        level.buckets.squeeze();
    }
    return out;
}
