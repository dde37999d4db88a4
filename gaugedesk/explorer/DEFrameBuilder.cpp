// Frame answers from data files, stored summaries and the in-memory part of a request.
#include "DEFrameBuilder.h"

#include "DECoarseSummary.h"
#include "DEColumnFold.h"
#include "DEDataSource.h"

#include <algorithm>
#include <array>

// The working state of one requested series during a build. Memory columns, merged buckets, file
// buckets and single samples all go into the same fold and statistics, so each sample must arrive
// by just one of these ways.
struct DEFrameBuilder::Wanted {
    QString mnemonic;
    DEColumnFold fold;
    DEWindowStatistics statistics;
    // The series' merged coarse levels, when the frame takes its buckets from there, and the
    // merged level it takes.
    std::shared_ptr<const DECoarseSummary::Series> coarse;
    int coarseLevel = -1;
};

namespace
{

// Turns the frame's zoom into the summary level to ask for, never finer than the stored files'
// finest. A request without a column rate counts as zero seconds per column, which later makes
// readFile() read samples.
int bucketLevelFor(const DEFrameRequest &request)
{
    const double secondsPerColumn = request.columnsPerSecond > 0.0 ? 1.0 / request.columnsPerSecond : 0.0;
    return std::max(DESummaryFile::FinestLevel, DEDataSource::summaryLevel(secondsPerColumn));
}

// Adds a bucket to the window's statistics when it lies wholly inside the window; one cut by
// an edge of the window adds its part inside to edges, whose samples count one by one.
template <typename Bucket>
void addToStatistics(const Bucket &b, int bucketLevel, const DEFrameRequest &request,
                     DEWindowStatistics &statistics, QVector<QPair<quint32, quint32>> &edges)
{
    const quint64 width = quint64(1) << bucketLevel;
    // firstTime is the time of a sample, not the bucket's start, so it is rounded down to the
    // width. At level 4 a first time of 100 gives the bucket 96 to 111. The 64-bit arithmetic
    // keeps the last bucket before the 32-bit limit from wrapping.
    const quint64 bucketFrom = (quint64(b.firstTime) >> bucketLevel) << bucketLevel;
    const quint64 bucketTo = std::min<quint64>(bucketFrom + width - 1, 0xFFFFFFFFu);
    if (bucketTo < request.viewStart || bucketFrom > request.viewEnd)
        return;
    if (bucketFrom >= request.viewStart && bucketTo <= request.viewEnd) {
        DESummaryBucket whole;
        whole.minimum = b.minimum;
        whole.maximum = b.maximum;
        whole.count = b.count;
        whole.sum = b.sum;
        statistics.add(whole);
        return;
    }
    const quint32 lo = quint32(std::max<quint64>(bucketFrom, request.viewStart));
    const quint32 hi = quint32(std::min<quint64>(bucketTo, request.viewEnd));
    // Buckets come in time order, so only the last edge can touch the new one. A window of 100 to
    // 115 at level 4 cuts the buckets 96 to 111 and 112 to 127; their parts 100 to 111 and 112 to
    // 115 join into one range, read in one pass.
    if (!edges.isEmpty() && quint64(edges.last().second) + 1 >= lo)
        edges.last().second = std::max(edges.last().second, hi);
    else
        edges.append({lo, hi});
}

} // namespace

// Works in a fixed order: the in-memory part, then the merged coarse levels, then the files one by
// one. The coarse levels must come before the files, since readFile() skips a file for a series
// whose buckets were already taken from there.
DEFrameAnswer DEFrameBuilder::build(const DEFrameRequest &request, const std::atomic<bool> *cancel)
{
    DEFrameAnswer answer;
    answer.generation = request.generation;
    answer.window = request;
    answer.data.setMnemonics(request.mnemonics, true);
    answer.data.columnsPerSecond = request.columnsPerSecond;
    answer.data.columnOrigin = request.columnOrigin;
    std::vector<Wanted> wanted;
    wanted.reserve(answer.data.series.size());
    for (const DEDataSeries &series : std::as_const(answer.data.series)) {
        Wanted w{series.mnemonic,
                 DEColumnFold(request.start, request.end, request.columnOrigin, request.columnsPerSecond),
                 request.memoryStatistics.value(series.mnemonic), nullptr, -1};
        if (const DEDataSeries *memory = request.memory.find(series.mnemonic))
            w.fold.addColumns(memory->points);
        wanted.push_back(std::move(w));
    }
    const int level = bucketLevelFor(request);
    if (request.coarse && level >= DECoarseSummary::FinestLevel) {
        for (Wanted &w : wanted) {
            w.coarse = request.coarse->series(w.mnemonic, cancel, answer.damagedSummaries);
            if (cancel && cancel->load(std::memory_order_relaxed))
                break;
            const DECoarseSummary::Level *merged = w.coarse ? w.coarse->levelFor(level) : nullptr;
            if (!merged) {
                // Without a merged level the series drops its coarse data, so readFile() takes
                // every file for it.
                w.coarse = nullptr;
                continue;
            }
            w.coarseLevel = merged->level;
            foldCoarse(w, level, request, answer, cancel);
        }
    }
    for (const auto &plan : request.files) {
        // A build stopped here returns before the folds are written out, so its series hold no
        // points.
        if (cancel && cancel->load(std::memory_order_relaxed)) {
            answer.cancelled = true;
            break;
        }
        readFile(*plan, request, wanted, answer, cancel);
    }
    m_summaries.closeFiles();
    if (answer.cancelled)
        return answer;
    // wanted was filled in the order of the answer's series, so the same index names the same
    // series in both.
    for (size_t i = 0; i < wanted.size(); ++i) {
        wanted[i].fold.appendTo(answer.data.series[qsizetype(i)].points);
        answer.statistics.insert(wanted[i].mnemonic, wanted[i].statistics);
    }
    return answer;
}

void DEFrameBuilder::readFile(const DEDataFilePlan &plan, const DEFrameRequest &request,
                              std::vector<Wanted> &wanted, DEFrameAnswer &answer,
                              const std::atomic<bool> *cancel)
{
    if (plan.empty || plan.startTime > request.end || plan.endTime < request.start)
        return;
    const double secondsPerColumn = request.columnsPerSecond > 0.0 ? 1.0 / request.columnsPerSecond : 0.0;
    const int level = bucketLevelFor(request);
    // Both ends belong to the file, hence the added second; converting before subtracting avoids
    // unsigned wrapping.
    const double fileSeconds = double(plan.endTime) - double(plan.startTime) + 1.0;
    const int merged = request.coarse ? request.coarse->indexOf(&plan) : -1;
    QVector<Wanted *> samples;
    for (Wanted &w : wanted) {
        // Its buckets came from the merged levels, or it holds none of the mnemonic.
        if (merged >= 0 && w.coarse &&
            (w.coarse->includes(size_t(merged), w.coarseLevel) || !w.coarse->holds[size_t(merged)]))
            continue;
        const bool provided = std::any_of(plan.fields.cbegin(), plan.fields.cend(),
                                          [&](const DEDataFileField &f) { return f.mnemonic == w.mnemonic; });
        if (!provided)
            continue;
        const DEStoredSummary::Level *stored =
            plan.stored ? plan.stored->levelFor(w.mnemonic, level) : nullptr;
        // Buckets only where the file holds 16 samples or more per column; fewer are read as samples.
        const double perColumn =
            stored ? double(plan.stored->samples(w.mnemonic)) / fileSeconds * secondsPerColumn : 0.0;
        // Nor where the file keeps no level of two buckets a column or more.
        if (!stored || !(perColumn >= 16.0) || double(quint64(2) << stored->level) > secondsPerColumn) {
            samples.append(&w);
            continue;
        }
        const int bucketLevel = stored->level;
        const quint64 width = quint64(1) << bucketLevel;
        // A bucket that began up to its width before the range may reach into the window.
        const quint32 from = quint32(std::max<qint64>(0, qint64(request.start) - qint64(width) + 1));
        QVector<DESummaryBucket> buckets;
        const bool wholeFile = plan.startTime >= from && plan.endTime <= request.end;
        // Nothing has been folded or counted for this file yet, so falling back to its samples
        // cannot count anything twice.
        if (!m_summaries.read(*plan.stored, *stored, from, request.end, buckets, wholeFile)) {
            if (!answer.damagedSummaries.contains(plan.stored->path))
                answer.damagedSummaries.append(plan.stored->path);
            samples.append(&w);
            continue;
        }
        answer.bucketSeconds = std::max(answer.bucketSeconds, quint32(width));
        QVector<QPair<quint32, quint32>> edges;
        for (const DESummaryBucket &b : std::as_const(buckets)) {
            // A bucket that began before the range is not drawn, but its part inside the window
            // still counts in the statistics.
            if (b.firstTime >= request.start)
                w.fold.addBucket(b.firstTime, b.firstValue, b.minimum, b.maximum);
            addToStatistics(b, bucketLevel, request, w.statistics, edges);
        }
        // Decoded without folding: the cut buckets have already gone to the columns, and only the
        // statistics need their single samples.
        for (const auto &edge : std::as_const(edges))
            decode(plan, edge.first, edge.second, request, {&w}, false, answer, cancel);
    }
    // The series left over share one pass through the file, which fills both columns and
    // statistics.
    if (!samples.isEmpty())
        decode(plan, request.start, request.end, request, samples, true, answer, cancel);
}

// Does for the merged levels what readFile() does for one file's stored summary, with one search
// over all merged files. The binary search needs the buckets sorted by first time.
void DEFrameBuilder::foldCoarse(Wanted &w, int level, const DEFrameRequest &request, DEFrameAnswer &answer,
                                const std::atomic<bool> *cancel)
{
    const DECoarseSummary::Level *merged = w.coarse->levelFor(level);
    if (!merged)
        return;
    const int bucketLevel = merged->level;
    const quint64 width = quint64(1) << bucketLevel;
    // A bucket that began up to its width before the range may reach into the window.
    const quint32 from = quint32(std::max<qint64>(0, qint64(request.start) - qint64(width) + 1));
    const auto first =
        std::lower_bound(merged->buckets.cbegin(), merged->buckets.cend(), from,
                         [](const DECoarseSummary::Bucket &b, quint32 t) { return b.firstTime < t; });
    QVector<QPair<quint32, quint32>> edges;
    bool any = false;
    for (auto b = first; b != merged->buckets.cend() && b->firstTime <= request.end; ++b) {
        any = true;
        if (b->firstTime >= request.start)
            w.fold.addBucket(b->firstTime, b->firstValue, b->minimum, b->maximum);
        addToStatistics(*b, bucketLevel, request, w.statistics, edges);
    }
    if (any)
        answer.bucketSeconds = std::max(answer.bucketSeconds, quint32(width));
    // The merged files' samples in the cut buckets.
    for (const auto &edge : std::as_const(edges))
        for (const auto &plan : request.files) {
            if (plan->empty || plan->startTime > edge.second || plan->endTime < edge.first)
                continue;
            const int index = request.coarse->indexOf(plan.get());
            // Files not merged at this level are left to readFile(); decoding them here as well
            // would count their samples twice.
            if (index >= 0 && w.coarse->includes(size_t(index), bucketLevel))
                decode(*plan, edge.first, edge.second, request, {&w}, false, answer, cancel);
        }
}

// Reads the samples of one time range straight from the data file and hands them to the given
// series. With fold unset they reach only the statistics. A file that provides none of the series
// is not opened and counts as success.
bool DEFrameBuilder::decode(const DEDataFilePlan &plan, quint32 from, quint32 to,
                            const DEFrameRequest &request, const QVector<Wanted *> &series, bool fold,
                            DEFrameAnswer &answer, const std::atomic<bool> *cancel)
{
    struct Pair {
        const DEDataFileField *field;
        Wanted *wanted;
    };
    QVector<Pair> pairs;
    std::array<bool, 256> types{};
    for (Wanted *w : series)
        for (const DEDataFileField &field : plan.fields)
            if (field.mnemonic == w->mnemonic) {
                // One record type can serve several series and one series can have several fields,
                // so each match gets its own pair.
                pairs.append({&field, w});
                types[field.recordType] = true;
            }
    if (pairs.isEmpty())
        return true;
    DataFile file(QStringLiteral("DEFrameBuilder"));
    // Counts attempts, so a file that fails to open is included.
    ++m_fileOpens;
    if (!file.openForReading(plan.path, 8192) || file.size() < qint64(file.headerLength())) {
        answer.unreadable.append({plan.path, QStringLiteral("it does not open as a data file")});
        return false;
    }
    qint64 clock = 0;
    // When the seek gives no place to read from, the file adds nothing and is not reported as
    // unreadable.
    if (!DEDataFileDecode::seekToRange(file, plan.timeIndex, from, clock))
        return true;
    const quint32 viewStart = request.viewStart;
    const quint32 viewEnd = request.viewEnd;
    return DEDataFileDecode::readRecords(
        file, from, to, clock, types,
        [&](quint8 id, const char *record, int length, quint32 time) {
            for (const Pair &pair : std::as_const(pairs)) {
                if (pair.field->recordType != id)
                    continue;
                Wanted &w = *pair.wanted;
                DEDataFileDecode::forEachValue(*pair.field, record, length, time, [&](quint32 t, float v) {
                    if (fold)
                        w.fold.add(t, v);
                    // The decoded range can include margins around the window; samples there are
                    // drawn but stay out of the statistics.
                    if (t >= viewStart && t <= viewEnd)
                        w.statistics.add(v);
                });
            }
        },
        cancel);
}
