// The data behind one explorer view.
#include "DEDataSource.h"

#include "DECacheBudget.h"
#include "DECoarseSummary.h"
#include "DEDeferredRelease.h"

#include <QtCore/QDebug>
#include <QtCore/QFile>
#include <QtCore/QPair>

#include <algorithm>
#include <cmath>

namespace
{
// A fragment starting this long after a request's end ends the walk.
constexpr quint32 WalkReachSeconds = 2764800;
} // namespace

// The extra parent object lets the destructor pass on all fragments created under it with a single
// pointer.
DEDataSource::DEDataSource(QObject *parent) : QObject(parent), m_fragmentParent(new QObject(this)) {}

DEDataSource::~DEDataSource()
{
    // The budget keeps its charges by address, so both are taken back while the addresses still
    // belong to these objects.
    DECacheBudget::instance().chargeAnswer(this, 0);
    if (m_coarse)
        DECacheBudget::instance().chargeAnswer(m_coarse.get(), 0);
    const QVector<DEDataFragment *> fragments = m_fragments;
    m_fragments.clear();
    m_byLocation.clear();
    // Years of fragments are freed a slice at a time after the source: freed here they would
    // hold the GUI thread for a fifth of a second.
    QVector<QObject *> later;
    for (DEDataFragment *fragment : fragments) {
        release(fragment, true);
        if (fragment->autoDelete() && !fragment->parent())
            later.append(fragment);
    }
    // Fragments made for the source but not yet in its list forget it too.
    for (QObject *parent : {static_cast<QObject *>(this), m_fragmentParent})
        for (QObject *child : parent->children())
            if (auto *fragment = qobject_cast<DEDataFragment *>(child);
                fragment && fragment->source() == this)
                fragment->setSource(nullptr);
    // Without this the QObject destructor would delete the parent, and all fragments under it, at
    // once.
    m_fragmentParent->setParent(nullptr);
    later.append(m_fragmentParent);
    DEDeferredRelease::hand(std::move(later));
}

// Callers take the fragment out of m_fragments and m_byLocation first, since it may be deleted
// here. A fragment without autoDelete belongs to someone else and is only cut loose from the
// source.
void DEDataSource::release(DEDataFragment *fragment, bool sourceGoing)
{
    if (sourceGoing && fragment->autoDelete()) {
        // Freed later, or with its parent; the source's connections go with the source, and
        // the budget counts its cache no more.
        fragment->setSource(nullptr);
        DECacheBudget::instance().forget(fragment);
        if (QObject *parent = fragment->parent(); parent && parent != this && parent != m_fragmentParent)
            delete fragment;
        return;
    }
    // This also removes the destroyed connection made in addFragment, so the delete below does not
    // come back through fragmentGone.
    disconnect(fragment, nullptr, this, nullptr);
    m_followed.remove(fragment);
    fragment->dropCache();
    fragment->setSource(nullptr);
    if (fragment->autoDelete())
        delete fragment;
}

// The first info for a name stays; a later description has to come through describeMnemonic. Each
// info has its own allocation, so references given out by mnemonicInfo stay valid as more are
// added.
void DEDataSource::addMnemonic(const DEMnemonicInfo &info)
{
    if (m_mnemonicNames.contains(info.name))
        return;
    m_mnemonicInfos.push_back(std::make_unique<DEMnemonicInfo>(info));
    m_mnemonicNames.append(info.name);
    emit mnemonicAdded();
}

// An unknown name or an unchanged text passes without a signal.
void DEDataSource::describeMnemonic(const QString &name, const QString &description)
{
    for (const auto &info : m_mnemonicInfos) {
        if (info->name != name || info->description == description)
            continue;
        info->description = description;
        emit mnemonicDescribed(name);
        return;
    }
}

// The fragment goes to the end of the list whatever its times, so sortFragments must run before
// requests rely on the order by end time. The result is false for null or when the data signal
// could not be connected, which includes a fragment already connected.
bool DEDataSource::addFragment(DEDataFragment *fragment)
{
    if (!fragment)
        return false;
    // Qt::UniqueConnection does not work for lambdas, so m_followed is what prevents a second
    // destroyed connection.
    const bool known = m_followed.contains(fragment);
    m_fragments.append(fragment);
    ++m_fragmentsChanged;
    m_byLocation.insert(fragment->location(), fragment);
    fragment->setSource(this);
    // A fragment its owner deletes (the live one) leaves the list with it. One the source owns
    // tells it itself when deleted otherwise: years of connections would cost their undoing
    // when the source goes.
    if (!known && !fragment->autoDelete()) {
        m_followed.insert(fragment);
        connect(fragment, &QObject::destroyed, this,
                [this](QObject *gone) { fragmentGone(static_cast<DEDataFragment *>(gone)); });
    }
    if (!fragment->announcesData())
        return true;
    const auto slot = qOverload<DEDataFragmentPtr, quint32, quint32>(&DEDataSource::newDataAvailable);
    return bool(connect(fragment, &DEDataFragment::newDataAvailable, this, slot, Qt::UniqueConnection));
}

// Runs from the destroyed signal, when the fragment's own part is already destructed: only its
// address may be compared. That is why the locations are searched by value instead of asking the
// fragment for its location.
void DEDataSource::fragmentGone(DEDataFragment *gone)
{
    m_followed.remove(gone);
    m_fragments.removeAll(gone);
    ++m_fragmentsChanged;
    for (auto it = m_byLocation.begin(); it != m_byLocation.end();)
        it = it.value() == gone ? m_byLocation.erase(it) : std::next(it);
}

// Skips the leading fragments that end before start. With ends 100, 200 and 300, a start of 150 or
// 200 gives 1; a start of 301 gives 3, the list's size, and the callers' loops then do nothing.
int DEDataSource::firstReaching(quint32 start) const
{
    int first = 0;
    while (first < m_fragments.size() && m_fragments[first]->endTime() < start)
        ++first;
    return first;
}

// The result tells whether some fragment ends at or after start, not whether samples were found. A
// set with columnsPerSecond already above 0 keeps that mode, and the samples fold as they arrive.
bool DEDataSource::getDataForRange(const QStringList &mnemonics, quint32 start, quint32 end, DEDataSet &set)
{
    DECacheBudget &budget = DECacheBudget::instance();
    budget.beginRequest();
    set.setMnemonics(mnemonics, true);
    set.bucketSeconds = 0;
    const int first = firstReaching(start);
    // The list is ordered by end time, so a fragment starting after the request may be followed by
    // one that starts earlier. The reach is 32 days: past it, a later fragment could touch the
    // request only if it spanned more than 32 days. The sum is 64-bit because an end near the top
    // of quint32 would wrap and stop the walk too early.
    const quint64 reach = quint64(end) + WalkReachSeconds;
    // Each series takes its room once: growing a large answer would hold it twice meanwhile.
    for (DEDataSeries &series : set.series) {
        qint64 room = 0;
        for (int i = first; i < m_fragments.size() && room >= 0; ++i) {
            const qint64 one = m_fragments[i]->estimateSamples({series.mnemonic}, start, end);
            // A negative estimate means the number is not known; the room stays -1, the loop ends
            // and nothing is reserved.
            room = one < 0 ? -1 : room + one;
            if (quint64(m_fragments[i]->startTime()) > reach)
                break;
        }
        // A folded series holds at most three points a column when samples come in time order,
        // however many are read. For 3600 seconds at 0.5 columns a second that is 3 * (1800 + 3) =
        // 5409 points. An unknown room of -1 passes through the minimum unchanged.
        if (set.columnsPerSecond > 0.0)
            room = std::min<qint64>(room,
                                    3 * (qint64((double(end) - double(start)) * set.columnsPerSecond) + 3));
        if (room > 0)
            series.points.reserve(room);
    }
    for (int i = first; i < m_fragments.size(); ++i) {
        DEDataFragment *fragment = m_fragments[i];
        fragment->getData(mnemonics, start, end, set);
        if (quint64(fragment->startTime()) > reach)
            break;
    }
    budget.chargeAnswer(this, set.pointCount() * qint64(sizeof(DEDataPoint)));
    budget.endRequest();
    return first < m_fragments.size();
}

// Picks the power of two that leaves 16 to 32 buckets in a pixel column. At 100 seconds a column,
// 100 / 16 = 6.25 and its log2 is about 2.6, so level 2: buckets of 4 seconds, 25 a column. Below
// 32 seconds a column, or for NaN, the level is 0. The cap of 31 keeps 1 << level within quint32.
int DEDataSource::summaryLevel(double secondsPerColumn)
{
    const double bucket = secondsPerColumn / 16.0;
    if (!(bucket >= 2.0))
        return 0;
    return std::min(31, int(std::floor(std::log2(bucket))));
}

// Chooses between decoding every sample and answering from summaries. Samples are taken when no
// column width is given, or when the estimate is not dense and fits in half the budget; the set's
// bucketSeconds tells the caller which way it went.
bool DEDataSource::getDataForRange(const QStringList &mnemonics, quint32 start, quint32 end, DEDataSet &set,
                                   double secondsPerColumn)
{
    DECacheBudget &budget = DECacheBudget::instance();
    const int first = firstReaching(start);
    const quint64 reach = quint64(end) + WalkReachSeconds;
    qint64 estimate = 0;
    bool allStored = true;
    if (secondsPerColumn > 0) {
        for (int i = first; i < m_fragments.size() && estimate >= 0; ++i) {
            const qint64 one = m_fragments[i]->estimateSamples(mnemonics, start, end);
            // Fragments with an unknown count add nothing, so the estimate can be too low.
            estimate = one < 0 ? estimate : estimate + one;
            // A fragment with nothing to give for these mnemonics needs no stored summary.
            allStored = allStored && (one == 0 || m_fragments[i]->storedSummary());
            if (quint64(m_fragments[i]->startTime()) > reach)
                break;
        }
    }
    // With stored summaries, samples are decoded only for fewer than about 16 a pixel column.
    const double columns =
        secondsPerColumn > 0 ? std::max(1.0, (double(end) - double(start)) / secondsPerColumn) : 1.0;
    // The density is per mnemonic and column. One mnemonic sampled each second over ten days gives
    // 864000 samples; on 1000 columns that is 864 a column, well past 16.
    const bool dense =
        allStored && double(estimate) / std::max<qsizetype>(1, mnemonics.size()) / columns >= 16.0;
    if (secondsPerColumn <= 0 ||
        (!dense && estimate * qint64(sizeof(DEDataPoint)) <= budget.budgetBytes() / 2))
        return getDataForRange(mnemonics, start, end, set);

    // The full answer would not fit: drop what earlier answers hold before building summaries.
    budget.chargeAnswer(this, 0);
    budget.beginRequest();
    set.setMnemonics(mnemonics, true);
    // Dense answers go no finer than FinestLevel even when the column width would allow it.
    const int level = dense ? std::max(DESummaryFile::FinestLevel, summaryLevel(secondsPerColumn))
                            : summaryLevel(secondsPerColumn);
    set.bucketSeconds = quint32(1) << level;
    for (int i = first; i < m_fragments.size(); ++i) {
        DEDataFragment *fragment = m_fragments[i];
        fragment->getSummaryData(mnemonics, start, end, level, set);
        if (quint64(fragment->startTime()) > reach)
            break;
    }
    budget.chargeAnswer(this, set.pointCount() * qint64(sizeof(DEDataPoint)));
    budget.endRequest();
    requestDone();
    return first < m_fragments.size();
}

// The column fields must be in the set before any sample is appended, as append() reads them. They
// stay there afterwards, so a set reused for plain samples has to be cleared first. A
// columnsPerSecond of 0 asks for every sample.
bool DEDataSource::getColumnsForRange(const QStringList &mnemonics, quint32 start, quint32 end,
                                      DEDataSet &set, quint32 columnOrigin, double columnsPerSecond)
{
    set.columnsPerSecond = columnsPerSecond;
    set.columnOrigin = columnOrigin;
    const double secondsPerColumn = columnsPerSecond > 0.0 ? 1.0 / columnsPerSecond : 0.0;
    return getDataForRange(mnemonics, start, end, set, secondsPerColumn);
}

// Splits a frame's work: fragments with a file plan go into request.files to be read later, the
// others are answered here into request.memory. True means that nothing is left to read and the
// memory part is the whole answer; false means that the files are still to be read and joined to
// it.
bool DEDataSource::planFrame(const QStringList &mnemonics, quint32 start, quint32 end, quint32 viewStart,
                             quint32 viewEnd, quint32 columnOrigin, double columnsPerSecond,
                             DEFrameRequest &request)
{
    request.mnemonics = mnemonics;
    request.start = start;
    request.end = end;
    request.viewStart = viewStart;
    request.viewEnd = viewEnd;
    request.columnOrigin = columnOrigin;
    request.columnsPerSecond = columnsPerSecond;
    request.files.clear();
    request.memoryStatistics.clear();
    const int first = firstReaching(start);
    const quint64 reach = quint64(end) + WalkReachSeconds;
    QVector<DEDataFragment *> inMemory;
    // The merged levels hold for the frame while the list of fragments is the same and they
    // know the plan of every file the frame reaches.
    bool stale = !m_coarse || m_coarseFragments != m_fragmentsChanged;
    // Files of one layout share its list of mnemonics: whether they provide any of those asked
    // is answered once per list, not once per file (years of newly opened files would hold
    // the paint).
    QHash<QPair<const QString *, qsizetype>, bool> providedByList;
    for (int i = first; i < m_fragments.size(); ++i) {
        DEDataFragment *fragment = m_fragments[i];
        if (std::shared_ptr<const DEDataFilePlan> plan = fragment->filePlan()) {
            const QStringList &provided = fragment->mnemonics();
            stale = stale || (!provided.isEmpty() && m_coarse->indexOf(plan.get()) < 0);
            // Copies of a QStringList share their data until one is changed, so an equal data
            // pointer and size mean the same list without comparing strings.
            const auto key = qMakePair(provided.constData(), provided.size());
            auto known = providedByList.constFind(key);
            if (known == providedByList.cend())
                known = providedByList.insert(key, fragment->providesAny(mnemonics));
            if (known.value())
                request.files.append(std::move(plan));
        } else {
            inMemory.append(fragment);
        }
        if (quint64(fragment->startTime()) > reach)
            break;
    }
    if (stale) {
        request.coarse = coarseSummary();
    } else {
        request.coarse = m_coarse;
        DECacheBudget::instance().chargeAnswer(m_coarse.get(), m_coarse->bytes());
    }
    if (request.files.isEmpty()) {
        // Nothing to read from a file: answered here as a request always was.
        getColumnsForRange(mnemonics, start, end, request.memory, columnOrigin, columnsPerSecond);
        for (const DEDataSeries &series : std::as_const(request.memory.series)) {
            if (series.points.isEmpty())
                continue;
            DEWindowStatistics &stats = request.memoryStatistics[series.mnemonic];
            // Columns repeat their first time and hold only extremes, so their statistics are
            // taken from the fragments instead of from the points.
            if (request.memory.holdsSamples()) {
                for (const DEDataPoint &p : series.points)
                    if (p.time >= viewStart && p.time <= viewEnd)
                        stats.add(p.value);
            } else {
                windowStatistics(series.mnemonic, viewStart, viewEnd, stats);
            }
        }
        return true;
    }
    request.memory.setMnemonics(mnemonics, true);
    // These fields are set by hand because getData is called directly here, without
    // getColumnsForRange. The points were cleared just before, so folding starts on empty series.
    request.memory.bucketSeconds = 0;
    request.memory.columnsPerSecond = columnsPerSecond;
    request.memory.columnOrigin = columnOrigin;
    for (DEDataFragment *fragment : std::as_const(inMemory)) {
        fragment->getData(mnemonics, start, end, request.memory);
        for (const QString &mnemonic : mnemonics)
            fragment->addStatistics(mnemonic, viewStart, viewEnd, false, 0.0, 0.0,
                                    request.memoryStatistics[mnemonic]);
    }
    return false;
}

// Returns the merged levels for the present plans, rebuilding them only when a plan was added,
// removed, replaced or moved. The result is null when no opened fragment has a file plan. Being
// shared, an older summary stays alive for a request that still holds it.
std::shared_ptr<DECoarseSummary> DEDataSource::coarseSummary()
{
    DECacheBudget &budget = DECacheBudget::instance();
    bool same = bool(m_coarse);
    qsizetype known = 0;
    for (qsizetype i = 0; same && i < m_fragments.size(); ++i) {
        if (m_fragments[i]->mnemonics().isEmpty())
            continue;
        const std::shared_ptr<const DEDataFilePlan> plan = m_fragments[i]->filePlan();
        if (!plan)
            continue;
        // Plans are compared by address and in list order, so a reordering of the files counts as
        // a change too.
        same = known < m_coarse->plans().size() && m_coarse->plans()[known].get() == plan.get();
        ++known;
    }
    // The count catches plans missing from the end: with A, B, C held and only A, B in the list,
    // each comparison succeeds but known is 2 against 3.
    if (!same || known != m_coarse->plans().size()) {
        // The charge is tied to the old object's address and could not be taken back once the
        // object is replaced.
        if (m_coarse)
            budget.chargeAnswer(m_coarse.get(), 0);
        QVector<std::shared_ptr<const DEDataFilePlan>> plans;
        plans.reserve(m_fragments.size());
        // A file that provides no mnemonic (not opened yet) has no levels to merge.
        for (DEDataFragment *fragment : std::as_const(m_fragments))
            if (!fragment->mnemonics().isEmpty())
                if (std::shared_ptr<const DEDataFilePlan> plan = fragment->filePlan())
                    plans.append(std::move(plan));
        m_coarse = plans.isEmpty()
                       ? nullptr
                       : std::make_shared<DECoarseSummary>(std::move(plans), budget.budgetBytes() / 2);
    }
    // Stored even when nothing was rebuilt, so that planFrame stops finding the summary stale
    // after a change that left the plans as they were.
    m_coarseFragments = m_fragmentsChanged;
    if (m_coarse)
        budget.chargeAnswer(m_coarse.get(), m_coarse->bytes());
    return m_coarse;
}

// Each fragment adds its share to out, which is reset first, so statistics from several calls
// cannot be gathered in one object. False means that no value was counted.
bool DEDataSource::windowStatistics(const QString &mnemonic, quint32 start, quint32 end,
                                    DEWindowStatistics &out, bool rangeCheck, double validMin,
                                    double validMax)
{
    out = DEWindowStatistics();
    const int first = firstReaching(start);
    const quint64 reach = quint64(end) + WalkReachSeconds;
    for (int i = first; i < m_fragments.size(); ++i) {
        DEDataFragment *fragment = m_fragments[i];
        fragment->addStatistics(mnemonic, start, end, rangeCheck, validMin, validMax, out);
        if (quint64(fragment->startTime()) > reach)
            break;
    }
    requestDone();
    return out.count > 0;
}

// Statistics come from the points only when the set holds every sample. A column with the samples
// 1, 1, 1, 9 is kept as 1, 1, 9, whose mean is 3.67 instead of 3.
void DEDataSource::updateRanges(const DEDataSet &set, quint32 start, quint32 end)
{
    for (const DEDataSeries &series : set.series) {
        // A series without samples near the window keeps its range invalid.
        if (series.points.isEmpty())
            continue;
        DEMnemonicInfo &info = mnemonicInfo(series.mnemonic);
        if (set.holdsSamples()) {
            info.updateRange(series.points, start, end);
            continue;
        }
        DEWindowStatistics stats;
        windowStatistics(series.mnemonic, start, end, stats);
        info.minimum = stats.minimum;
        info.maximum = stats.maximum;
        info.mean = stats.mean();
        info.rangeValid = true;
    }
}

// Must run after fragments are added or their end times change: the walks stop early and endTime()
// searches from the back on the strength of this order. Fragments with equal end times keep their
// relative order.
void DEDataSource::sortFragments()
{
    ++m_fragmentsChanged;
    std::stable_sort(m_fragments.begin(), m_fragments.end(),
                     [](DEDataFragment *a, DEDataFragment *b) { return a->endTime() < b->endTime(); });
}

// Null when no fragment was added under that location.
DEDataFragment *DEDataSource::findFragment(const QString &path) const
{
    return m_byLocation.value(path);
}

// A fragment ending exactly at time stays: with ends 400, 500 and 600 and time 500, only the first
// goes and the result is 1. With keepBorrowed, fragments the source does not own stay however old
// they are.
int DEDataSource::removeFragmentsBefore(quint32 time, bool keepBorrowed)
{
    QVector<DEDataFragment *> kept;
    QVector<DEDataFragment *> dropped;
    kept.reserve(m_fragments.size());
    for (DEDataFragment *fragment : std::as_const(m_fragments))
        (fragment->endTime() >= time || (keepBorrowed && !fragment->autoDelete()) ? kept : dropped)
            .append(fragment);
    // The shorter list is in place before any fragment is released, so the source holds no pointer
    // to a deleted one.
    m_fragments = kept;
    ++m_fragmentsChanged;
    for (DEDataFragment *fragment : std::as_const(dropped)) {
        // Another fragment may have been added under the same location since; its entry must stay.
        if (m_byLocation.value(fragment->location()) == fragment)
            m_byLocation.remove(fragment->location());
        release(fragment);
    }
    return int(dropped.size());
}

// Takes the start of the non-empty fragment that ends first, relying on the list's order; 0 when
// all are empty.
quint32 DEDataSource::startTime() const
{
    for (DEDataFragment *fragment : m_fragments)
        if (!fragment->isEmpty())
            return fragment->startTime();
    return 0;
}

quint32 DEDataSource::endTime() const
{
    for (int i = m_fragments.size() - 1; i >= 0; --i)
        if (!m_fragments[i]->isEmpty())
            return m_fragments[i]->endTime();
    return 0;
}

// An unknown name gets the one shared m_emptyInfo, so callers need no null check but cannot tell
// from the reference that the name was missing.
DEMnemonicInfo &DEDataSource::mnemonicInfo(const QString &name)
{
    for (const auto &info : m_mnemonicInfos)
        if (info->name == name)
            return *info;
    return m_emptyInfo;
}

// Called before updateRanges, this leaves only the mnemonics with points in the new set with a
// valid range.
void DEDataSource::invalidateMnemonicRanges()
{
    for (const auto &info : m_mnemonicInfos)
        info->invalidateRange();
}

void DEDataSource::fragmentCacheChanged(DEDataFragment *) {}

// Each path is reported once, and it is in the list before the signal goes out, so a receiver that
// reads the list finds it.
void DEDataSource::reportUnreadable(const QString &path, const QString &why)
{
    if (m_unreadable.contains(path))
        return;
    qWarning("Explorer: %s could not be read (%s)", qPrintable(path), qPrintable(why));
    m_unreadable.append(path);
    emit unreadableFilesChanged();
}

void DEDataSource::reportIndexNotSaved(const QString &reason)
{
    // Told once, whichever month's file failed first.
    if (m_indexNotSavedTold)
        return;
    // The flag is needed beside the check in reportIndexNote, which compares whole texts: two
    // files failing would give two different texts.
    m_indexNotSavedTold = true;
    // The file is named from the job's folder.
    QString shown = reason;
    // With the folder /data/job, a reason naming /data/job/indexes/a.idx shows indexes/a.idx.
    const QString root = folder();
    if (!root.isEmpty())
        shown.replace(root + QLatin1Char('/'), QString());
    reportIndexNote(
        QStringLiteral("The index could not be saved (%1): the job is indexed again at each opening")
            .arg(shown));
}

// The same text is noted and signalled once only.
void DEDataSource::reportIndexNote(const QString &text)
{
    if (m_indexNotes.contains(text))
        return;
    qWarning("Explorer: %s", qPrintable(text));
    m_indexNotes.append(text);
    emit indexNotesChanged();
}

// Keeps m_unindexed as sorted, separate spans with both ends included. With 100 to 200 in the
// list, marking 150 to 300 as not covered gives 100 to 300, while marking 150 to 160 as covered
// leaves 100 to 149 and 161 to 200. An end before start changes nothing.
void DEDataSource::markUnindexed(quint32 start, quint32 end, bool covered)
{
    if (end < start)
        return;
    // The spans it overlaps or touches are merged with it, or cut back to what lies outside it.
    auto at = std::lower_bound(
        m_unindexed.begin(), m_unindexed.end(), start,
        [](const QPair<quint32, quint32> &span, quint32 t) { return qint64(span.second) + 1 < qint64(t); });
    QVector<QPair<quint32, quint32>> outside;
    // start and end grow with each merged span, so the cuts need the bounds as they were given.
    const quint32 from = start;
    const quint32 to = end;
    while (at != m_unindexed.end() && qint64(at->first) <= qint64(end) + 1) {
        // The comparisons also guard the arithmetic: from - 1 is reached only when from is above
        // 0, and to + 1 only when to is below the largest value.
        if (at->first < from)
            outside.append(qMakePair(at->first, from - 1));
        if (at->second > to)
            outside.append(qMakePair(to + 1, at->second));
        start = std::min(start, at->first);
        end = std::max(end, at->second);
        at = m_unindexed.erase(at);
    }
    // The pieces cut off above matter only for a covered span; otherwise the one merged span
    // replaces them all.
    if (!covered)
        outside = {qMakePair(start, end)};
    // Each insert goes in front of the one before, so running backwards leaves the pieces in
    // ascending order.
    for (auto span = outside.crbegin(); span != outside.crend(); ++span)
        at = m_unindexed.insert(at, *span);
}

// The file is removed only if a fragment still held its summary, so a repeated report for the same
// path does not delete a file written there since.
void DEDataSource::forgetStoredSummary(const QString &path)
{
    bool held = false;
    for (DEDataFragment *fragment : std::as_const(m_fragments))
        if (fragment->storedSummary() && fragment->storedSummary()->path == path) {
            fragment->setStoredSummary(nullptr);
            held = true;
        }
    if (held && QFile::remove(path))
        qDebug("Summary file %s cannot be read; removed", qPrintable(path));
}

// The order matters: the fragment first drops what it holds from startTime on, then the list is
// sorted because its end time may have moved, and only then do receivers hear of it, as they may
// ask for data at once.
void DEDataSource::newDataAvailable(DEDataFragmentPtr fragment, quint32 startTime, quint32 endTime)
{
    if (fragment)
        fragment->discardFrom(startTime);
    sortFragments();
    emit newDataAvailable(startTime, endTime);
}
