// The explorer index: its worker started and its results handed to the fragments.
#include "DEDataIndex.h"

#include "DEDataFragmentDataFile.h"
#include "DEDataSource.h"

#include <QtCore/QDateTime>
#include <QtCore/QDebug>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTimeZone>

#include <algorithm>

#include <pthread.h>
#include <sys/resource.h>

namespace
{

// Seconds since 1970 of the month's first instant in UTC: "2024-03" gives 1709251200. Text that
// does not form a date with "-01" behind it gives 0.
quint32 monthStartOf(const QString &month)
{
    const QDate first = QDate::fromString(month + "-01", QStringLiteral("yyyy-MM-dd"));
    if (!first.isValid())
        return 0;
    return quint32(QDateTime(first, QTime(0, 0), Qt::UTC).toSecsSinceEpoch());
}

// The month's last second, inclusive: one second before the next month begins, so month lengths
// and leap years need no table. "2024-03" gives 1711929599, which is 2024-03-31 23:59:59 UTC; an
// invalid month gives 0.
quint32 monthEndOf(const QString &month)
{
    const QDate first = QDate::fromString(month + "-01", QStringLiteral("yyyy-MM-dd"));
    if (!first.isValid())
        return 0;
    return quint32(QDateTime(first.addMonths(1), QTime(0, 0), Qt::UTC).toSecsSinceEpoch() - 1);
}

} // namespace

DEDataIndex::DEDataIndex(DEDataSource *source, bool overview, const QString &name, const QString &prefix,
                         const QString &month, QObject *parent)
    : QObject(parent), m_source(source), m_overview(overview), m_name(name), m_prefix(prefix), m_month(month),
      m_monthStart(monthStartOf(month)), m_monthEnd(monthEndOf(month))
{
    m_timer.setInterval(0);
    connect(&m_timer, &QTimer::timeout, this, &DEDataIndex::stateTimer);
    // Milliseconds from one static timer, started on first use and shared by the indexes that keep
    // this default. stateTimer uses only differences, so the starting point does not matter.
    m_clock = [] {
        static QElapsedTimer clock;
        if (!clock.isValid())
            clock.start();
        return clock.elapsed();
    };
}

DEDataIndex::~DEDataIndex()
{
    // The thread must be joined before m_worker is destroyed: destroying a joinable std::thread
    // ends the program.
    stopWorker();
}

// The name must match exactly and the location must begin with the prefix, but the month may stand
// anywhere in the location.
bool DEDataIndex::accepts(DEDataFragment *fragment) const
{
    if (!fragment || fragment->name() != m_name)
        return false;
    const QString location = fragment->location();
    return location.startsWith(m_prefix) && location.contains(m_month);
}

bool DEDataIndex::addFragment(DEDataFragment *fragment)
{
    auto *file = qobject_cast<DEDataFragmentDataFile *>(fragment);
    if (!file || !accepts(fragment))
        return false;
    m_fragments.append(file);
    return true;
}

// Appends without the checks of addFragment, so the caller must already know that the fragment
// belongs here.
void DEDataIndex::addAccepted(DEDataFragmentDataFile *fragment)
{
    m_fragments.append(fragment);
}

QString DEDataIndex::indexFolder() const
{
    return QStringLiteral("%1/indexes").arg(m_source ? m_source->folder() : QString());
}

QString DEDataIndex::indexFileName() const
{
    // The four texts are filled in by one arg call, so a "%1" inside a folder or name is not
    // replaced in turn.
    return QStringLiteral("%1/%2.%3%4.idx")
        .arg(indexFolder(), m_month, m_overview ? QStringLiteral("T-") : QString(), m_name);
}

QString DEDataIndex::summaryFileName() const
{
    QString name = indexFileName();
    // Drops the four characters of ".idx", so the summary lies beside its index under the same
    // base name.
    name.chop(4);
    return name + QStringLiteral(".sum");
}

QString DEDataIndex::relativePath(const DEDataFragmentDataFile *fragment) const
{
    return QFile::decodeName(fragment->relativeName());
}

void DEDataIndex::sortFragmentsByEnd()
{
    // Stable, so fragments with equal end times keep the order in which they were added.
    std::stable_sort(
        m_fragments.begin(), m_fragments.end(),
        [](DEDataFragmentDataFile *a, DEDataFragmentDataFile *b) { return a->endTime() < b->endTime(); });
}

// Starts a load from scratch: the old worker is joined, the counters are reset and a new worker
// gets a plan of its own. With handOver false the results are fetched but held back until
// allowHandOver.
void DEDataIndex::startLoad(bool handOver)
{
    stopWorker();
    m_handOver = handOver;
    m_entries.clear();
    m_results.clear();
    m_layouts.clear();
    m_bytesRead = 0;
    m_handled = 0;
    m_finished = false;
    m_counted = 0;
    m_applied = 0;
    // Must come before the tasks are made: a result names its fragment by position in m_fragments,
    // so that list must keep its order until the results are handed over.
    sortFragmentsByEnd();
    DEIndexBuild::Plan plan;
    plan.indexFolder = indexFolder();
    plan.indexFile = indexFileName();
    plan.summaryFile = summaryFileName();
    plan.overview = m_overview;
    plan.name = m_name;
    plan.tasks.reserve(m_fragments.size());
    for (const DEDataFragmentDataFile *fragment : std::as_const(m_fragments)) {
        const QByteArray relName = fragment->relativeName();
        plan.tasks.append({QFile::decodeName(relName), relName, fragment->location()});
    }
    QDir().mkpath(plan.indexFolder);
    m_progress = std::make_shared<DEIndexBuild::Progress>();
    m_progress->stage = Validating;
    // The thread owns its plan and shares the progress block, so it touches neither this object
    // nor the fragments.
    m_worker = std::thread([plan = std::move(plan), progress = m_progress] {
        pthread_setname_np(pthread_self(), "DEIndexBuild");
        // Work in the background: the window's thread goes first (on Linux this thread only).
        setpriority(PRIO_PROCESS, 0, std::min(19, getpriority(PRIO_PROCESS, 0) + 5));
        DEIndexBuild::run(plan, *progress);
    });
    // From here m_state only says that a load is running; state() reads the actual stage from the
    // progress block.
    m_state = Validating;
    m_timer.setInterval(0);
    m_timer.start();
}

// Lifts the hold on the results. stateTimer stops the timer when the worker is done but the turn
// has not come, so it is started again here; a timer still polling slowly is set back to 0.
void DEDataIndex::allowHandOver()
{
    m_handOver = true;
    m_timer.setInterval(0);
    if (m_state != Idle && m_state != Ready && !m_timer.isActive())
        m_timer.start();
}

int DEDataIndex::state() const
{
    if (m_state == Idle || m_state == Ready || !m_progress)
        return m_state;
    return m_progress->stage.load();
}

// True between the worker's end and the last hand-over. It looks into the progress block under its
// lock, so it can answer before the next tick has fetched the results.
bool DEDataIndex::hasFinishedWork() const
{
    if (m_state == Idle || m_state == Ready || !m_progress)
        return false;
    if (m_finished)
        return true;
    std::lock_guard<std::mutex> lock(m_progress->mutex);
    return m_progress->finished;
}

// Only raises the flag and does not wait; stopWorker also joins.
void DEDataIndex::requestStop()
{
    if (m_progress)
        m_progress->cancel = true;
}

void DEDataIndex::stopWorker()
{
    requestStop();
    if (m_worker.joinable())
        m_worker.join();
}

// Ends the load as Ready without emitting workDone. Results not yet handed over stay unapplied,
// since stateTimer does nothing in that state.
void DEDataIndex::cancel()
{
    m_timer.stop();
    stopWorker();
    if (m_state != Idle)
        m_state = Ready;
}

void DEDataIndex::detachFromSource()
{
    m_timer.stop();
    stopWorker();
    m_state = Idle;
    m_source = nullptr;
}

// One tick of the load: fetch the worker's progress, report newly handled files, then, once the
// worker is done and the turn has come, hand over results until the slice is used up. workDone is
// emitted twice in a full load: when the worker finishes and after the hand-over.
void DEDataIndex::stateTimer()
{
    if (m_state == Idle || m_state == Ready || !m_progress)
        return;
    // Taken before takeResults, so time spent waiting there counts against the slice.
    const qint64 began = m_clock();
    const int handledBefore = m_handled;
    const bool finishedBefore = m_finished;
    takeResults();
    // Counted as the worker checks or reads them: a month of new files shows its progress.
    while (m_counted < std::min<int>(m_handled, m_fragments.size())) {
        ++m_counted;
        emit fragmentIndexed();
    }
    if (!m_finished) {
        // The index that hands over waits for its worker in takeResults; the others look again
        // after a while.
        m_timer.setInterval(!m_handOver && m_handled == handledBefore ? PollMs : 0);
        return;
    }
    m_timer.setInterval(0);
    if (!finishedBefore)
        emit workDone();
    // Done, and waiting for its turn: no ticks until then.
    if (!m_handOver) {
        m_timer.stop();
        return;
    }
    while (m_applied < m_results.size()) {
        // m_applied outlives the tick, so the next one resumes at the following result. It
        // advances before the checks, so a skipped result is not tried again.
        const DEIndexBuild::Result &result = m_results[m_applied++];
        DEDataFragmentDataFile *fragment = m_fragments.value(result.task);
        if (!fragment)
            continue;
        if (result.opened) {
            fragment->openFromLayout(result.record, layoutFor(result.record.recordTypes, fragment->label()));
            fragment->setStoredSummary(result.stored);
            fragment->close();
            // Its plan for the frames now, within the slice: else the next paint makes those
            // of every file handed over since.
            fragment->filePlan();
            if (result.damageAt >= 0 && m_source)
                m_source->reportIndexNote(
                    QStringLiteral("%1 holds damage at offset %2 (at %3 UTC): the times after it, up to its "
                                   "next absolute time, may be off")
                        .arg(relativePath(fragment))
                        .arg(result.damageAt)
                        .arg(QDateTime::fromSecsSinceEpoch(result.damageTime, QTimeZone::utc())
                                 .toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"))));
        } else if (m_source) {
            m_source->reportUnreadable(fragment->location(),
                                       QStringLiteral("it does not open as a data file"));
        }
        // Checked after a result is applied, so each tick gets at least one done, however slow it
        // is.
        if (m_clock() - began > SliceMs)
            return;
    }
    // Makes up the count when the worker handled fewer files than there are fragments: with 5
    // fragments and 3 handled, two more signals follow here.
    while (m_counted < m_fragments.size()) {
        ++m_counted;
        emit fragmentIndexed();
    }
    m_results.clear();
    // Set before workDone, so that a directly connected slot already sees Ready.
    m_state = Ready;
    m_timer.stop();
    emit workDone();
    if (m_worker.joinable())
        m_worker.join();
}

// Files with the same record types and label share one layout. m_name is not compared because it
// is the same for the whole index.
std::shared_ptr<const DEFieldLayout> DEDataIndex::layoutFor(const QByteArray &recordTypes,
                                                            const QString &label)
{
    for (const auto &layout : std::as_const(m_layouts))
        if (layout->label == label && layout->recordTypes == recordTypes)
            return layout;
    // The first fragment of a layout registers its mnemonics, as each fragment would: the
    // source keeps the first of each name.
    std::shared_ptr<const DEFieldLayout> made = DEDataFragmentDataFile::layoutOf(recordTypes, m_name, label);
    if (m_source)
        for (const DEMnemonicInfo &info : made->infos)
            m_source->addMnemonic(info);
    m_layouts.append(made);
    return made;
}

void DEDataIndex::takeResults()
{
    DEIndexBuild::Progress &progress = *m_progress;
    std::unique_lock<std::mutex> lock(progress.mutex);
    // The results are moved out only once; a second pass would overwrite m_results while
    // stateTimer is still working through it.
    if (m_finished)
        return;
    // Nothing new: wait a little for the worker, rather than spin. Only an index that may hand
    // over waits; the others only look, so that a tick of the event loop waits once, not once
    // per index loading.
    if (m_handOver && !progress.finished && progress.handled == m_handled)
        progress.changed.wait_for(lock, std::chrono::milliseconds(WaitMs),
                                  [&] { return progress.finished || progress.handled != m_handled; });
    m_handled = progress.handled;
    if (!progress.finished)
        return;
    m_finished = true;
    // Moved while the lock is held; from here the hand-over reads m_results without it.
    m_results = std::move(progress.results);
    m_entries = std::move(progress.entries);
    m_bytesRead = progress.bytesRead;
    if (!progress.writeFailure.isEmpty() && m_source)
        m_source->reportIndexNotSaved(progress.writeFailure);
}
