// The job-set source: the timed scan, the indexing stage, reloads and range requests.
#include "DEDataSourceJobSet.h"

#include "DEDataFragmentDataFile.h"
#include "DEDataIndex.h"
#include "DEFolderListing.h"
#include "DEFolderPrefetch.h"
#include "DayName.h"

#include <QtCore/QDebug>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QSet>
#include <QtCore/QThread>

#include <algorithm>

namespace
{

const QString GaugeStage = QStringLiteral("Scanning gauge data");
const QString GaugeErrorStage = QStringLiteral("Scanning gauge data (error files)");
const QString GaugeRawStage = QStringLiteral("Scanning gauge data (raw files)");
const QString GaugeCardStage = QStringLiteral("Scanning gauge card data");
const QString InputStage = QStringLiteral("Scanning input data");
const QString RD1Stage = QStringLiteral("Scanning RD1 data");
const QString SensorHubStage = QStringLiteral("Scanning DOD data");
const QString WirelessStage = QStringLiteral("Scanning wireless data");
const QString SystemStage = QStringLiteral("Scanning system data");
const QString IndexingStage = QStringLiteral("Indexing data");
const QString LaunchingStage = QStringLiteral("Launching viewer");

} // namespace

DEDataSourceJobSet::DEDataSourceJobSet(QObject *parent, bool overview)
    : DEDataSource(parent), m_overview(overview)
{
    m_clock = [] {
        static QElapsedTimer clock;
        if (!clock.isValid())
            clock.start();
        return clock.elapsed();
    };
}

DEDataSourceJobSet::~DEDataSourceJobSet()
{
    // The indexes go with the fragments, after the source; none works on meanwhile. Their
    // workers are all told first, then waited for.
    for (DEDataIndex *index : std::as_const(m_indexes))
        index->requestStop();
    for (DEDataIndex *index : std::as_const(m_indexes)) {
        index->detachFromSource();
        if (index->parent() != fragmentParent())
            delete index;
    }
    m_indexes.clear();
    m_indexesByName.clear();
    m_indexesByPlace.clear();
}

void DEDataSourceJobSet::setClock(std::function<qint64()> msNow)
{
    m_clock = std::move(msNow);
    for (DEDataIndex *index : std::as_const(m_indexes))
        index->setClock(m_clock);
}

bool DEDataSourceJobSet::initialize(const QString &jobFolder, const QDate &startDate, const QDate &endDate)
{
    m_followNewData = false;
    m_fragmentsBeforeScan = !m_fragments.isEmpty();
    m_jobFolder = jobFolder;
    m_startDate = startDate;
    m_endDate = endDate;
    loadGaugeNameMap(jobFolder);
    delete m_scanTimer;
    m_scanTimer = new QTimer(this);
    m_scanTimer->setInterval(0);
    connect(m_scanTimer, &QTimer::timeout, this, &DEDataSourceJobSet::initializeTimer);
    m_scanTimer->start();
    m_state = 0;
    m_stateText = QStringLiteral("Starting");
    m_pendingEntries.clear();
    m_laterDays.clear();
    m_laterPass = false;
    m_laterIndexes.clear();
    m_prefetch.reset();
    m_gaugeChannels.clear();
    m_gaugeNamesOfStage.clear();
    m_progress = -1;
    m_initialized = false;
    return true;
}

QStringList DEDataSourceJobSet::stageTexts() const
{
    QStringList texts{GaugeStage};
    if (!m_overview)
        texts << GaugeErrorStage << GaugeRawStage;
    texts << GaugeCardStage << InputStage << RD1Stage << SystemStage << IndexingStage << LaunchingStage;
    return texts;
}

void DEDataSourceJobSet::setStage(int state, const QString &text)
{
    m_gaugeNamesOfStage.clear();
    m_state = state;
    m_stateText = text;
    emit stateChanged();
}

void DEDataSourceJobSet::initializeTimer()
{
    const QString &job = m_jobFolder;
    switch (m_state) {
    case 0:
        setStage(101, GaugeStage);
        break;
    case 101:
        if (m_overview)
            scanThumbnailFolder(job + "/gauges/thumbnails", Gauge);
        else
            scanDayFolders(job + "/gauges", Gauge, QStringLiteral("calcData.gdf"));
        break;
    case 102:
        scanDayFolders(job + "/gauges", Gauge, QStringLiteral("errData.gdf"));
        break;
    case 103:
        scanDayFolders(job + "/gauges", Gauge, QStringLiteral("rawData.gdf"));
        break;
    case 200:
        if (m_overview)
            scanThumbnailFolder(job + "/gaugecards/thumbnails", GaugeCard);
        else
            scanDayFolders(job + "/gaugecards", GaugeCard, QStringLiteral("rawData.gdf"));
        break;
    case 300:
        if (m_overview)
            scanThumbnailFolder(job + "/inputs/thumbnails", Input);
        else
            scanDayFolders(job + "/inputs", Input, QStringLiteral("rawData.gdf"));
        break;
    case 350:
        if (m_overview)
            scanThumbnailFolder(job + "/chargewatch/thumbnails", RD1);
        else
            scanDayFolders(job + "/chargewatch", RD1, QStringLiteral("rawData.gdf"));
        break;
    case 375:
        if (m_overview)
            scanThumbnailFolder(job + "/wireless/thumbnails", Wireless);
        else
            scanDayFolders(job + "/wireless", Wireless, QStringLiteral("rawData.gdf"));
        break;
    case 380:
        if (m_overview)
            scanThumbnailFolder(job + "/tarvix/thumbnails", SensorHub);
        else
            scanDayFolders(job + "/tarvix", SensorHub, QStringLiteral("rawData.gdf"));
        break;
    case 400:
        if (m_overview)
            scanThumbnailFolder(job + "/system/thumbnails", System);
        else
            scanDayFolders(job + "/system", System, QStringLiteral("systemData.gdf"));
        break;
    case 700: {
        // Waiting on the workers, the scan looks again after a few milliseconds rather than on
        // every turn of the event loop, which would take a core from them.
        const int cursor = m_indexCursor, started = m_indexStarted;
        indexingStep();
        const bool waited = m_state == 700 && cursor == m_indexCursor && started == m_indexStarted;
        if (m_scanTimer)
            m_scanTimer->setInterval(waited ? DEDataIndex::PollMs : 0);
        break;
    }
    case 1000:
        // Files a download brings in later may be held already.
        m_fragmentsBeforeScan = true;
        if (m_scanTimer)
            m_scanTimer->stop();
        if (!m_initialized) {
            m_initialized = true;
            emit initialized();
        }
        break;
    default:
        break;
    }
}

template <typename Handle> void DEDataSourceJobSet::workSlice(Handle handle)
{
    const qint64 began = m_clock();
    while (!m_pendingEntries.isEmpty()) {
        const QString entry = m_pendingEntries.takeFirst();
        m_inScanSlice = true;
        handle(entry);
        m_inScanSlice = false;
        if (m_clock() - began > (m_laterPass ? LaterSliceMs : SliceMs))
            break;
    }
    if (!m_pendingEntries.isEmpty()) {
        const int remaining = int(m_pendingEntries.size());
        const int percent =
            m_pendingTotal > 0 ? int((m_pendingTotal - remaining) * 100.0 / m_pendingTotal) : -1;
        if (percent != m_progress) {
            m_progress = percent;
            emit stateProgress(percent);
        }
        return;
    }
    m_pendingEntries.clear();
    m_progress = -1;
    nextStage();
}

void DEDataSourceJobSet::scanThumbnailFolder(const QString &folder, JobSetKind kind)
{
    if (m_pendingEntries.isEmpty()) {
        m_pendingEntries = QDir(folder).entryList({QStringLiteral("*.gdt")}, QDir::Files, QDir::Unsorted);
        m_thumbnailOrdinals = kind == System ? OrdinalMap() : thumbnailOrdinals(m_pendingEntries);
        m_pendingTotal = int(m_pendingEntries.size());
        m_progress = 0;
    }
    workSlice([&](const QString &entry) { addThumbnailFile(folder, entry, kind, m_thumbnailOrdinals); });
}

void DEDataSourceJobSet::scanDayFolders(const QString &folder, JobSetKind kind, const QString &dayFile)
{
    if (m_pendingEntries.isEmpty()) {
        // By name: the days of a month come together, and their files go to the same indexes.
        if (m_laterPass) {
            m_pendingEntries = m_laterDays.take(m_state);
        } else {
            m_pendingEntries = DEFolderListing::subfolders(folder, true);
            setLaterDaysAside(m_pendingEntries);
        }
        m_pendingTotal = int(m_pendingEntries.size());
        m_progress = 0;
        // Their channel folders are listed ahead meanwhile (a gauge day's once for all three
        // gauge files; the system's days have none).
        m_prefetch.reset();
        if (kind != System && (kind != Gauge || m_state == 101)) {
            QStringList days;
            for (const QString &day : std::as_const(m_pendingEntries))
                days.append(folder + QLatin1Char('/') + day);
            m_prefetch = std::make_unique<DEFolderPrefetch>(days);
        }
    }
    workSlice([&](const QString &entry) { addDayFolder(folder, kind, dayFile, entry, QString(), {}); });
}

void DEDataSourceJobSet::setLaterDaysAside(QStringList &days)
{
    // Only the days the scan takes count: those of the range, as addDayFolder has it.
    QSet<QStringView> months;
    QStringView first, last;
    for (const QString &day : std::as_const(days)) {
        const QDate date = DayName::dateOf(day);
        if (!date.isValid() || m_startDate > date || (!m_followNewData && m_endDate < date))
            continue;
        const QStringView month = QStringView(day).left(7);
        months.insert(month);
        if (first.isEmpty() || month < first)
            first = month;
        if (last.isEmpty() || month > last)
            last = month;
    }
    if (months.size() <= EarlyViewMonths)
        return;
    QStringList now;
    QStringList later;
    for (const QString &day : std::as_const(days)) {
        const QStringView month = QStringView(day).left(7);
        (month == first || month == last ? now : later).append(day);
    }
    m_laterDays[m_state] = later;
    days = now;
}

void DEDataSourceJobSet::nextStage()
{
    m_prefetch.reset();
    switch (m_state) {
    case 101:
        m_overview ? setStage(200, GaugeCardStage) : setStage(102, GaugeErrorStage);
        break;
    case 102:
        setStage(103, GaugeRawStage);
        break;
    case 103:
        m_gaugeChannels.clear();
        setStage(200, GaugeCardStage);
        break;
    case 200:
        setStage(300, InputStage);
        break;
    case 300:
        setStage(350, RD1Stage);
        break;
    case 350:
        setStage(380, SensorHubStage);
        break;
    case 380:
        setStage(375, WirelessStage);
        break;
    case 375:
        setStage(400, SystemStage);
        break;
    case 400:
        m_laterPass ? prepareLaterIndexing() : prepareIndexing();
        break;
    default:
        break;
    }
}

void DEDataSourceJobSet::prepareIndexing()
{
    sortFragments();
    std::stable_sort(m_indexes.begin(), m_indexes.end(), [](DEDataIndex *a, DEDataIndex *b) {
        if (a->monthStart() != b->monthStart())
            return a->monthStart() < b->monthStart();
        return a->name() < b->name();
    });
    // Over more than a few months the view opens once the months it needs are indexed: the
    // first index of each name (whose mnemonics come first, in the indexes' order) and the last
    // month's, where the view opens. The others follow in order, and the views are told.
    m_order.clear();
    m_earlyCount = 0;
    QSet<quint32> months;
    quint32 lastMonth = 0;
    for (DEDataIndex *index : std::as_const(m_indexes)) {
        months.insert(index->monthStart());
        lastMonth = std::max(lastMonth, index->monthStart());
    }
    if (months.size() > EarlyViewMonths) {
        QSet<QString> named;
        QVector<int> later;
        for (int i = 0; i < m_indexes.size(); ++i) {
            const bool first = !named.contains(m_indexes[i]->name());
            named.insert(m_indexes[i]->name());
            (first || m_indexes[i]->monthStart() == lastMonth ? m_order : later).append(i);
        }
        m_earlyCount = int(m_order.size());
        m_order += later;
    } else {
        for (int i = 0; i < m_indexes.size(); ++i)
            m_order.append(i);
    }
    m_indexCursor = 0;
    m_indexStarted = 0;
    m_indexedTotal = 0;
    for (DEDataIndex *index : std::as_const(m_indexes))
        m_indexedTotal += int(index->fragments().size());
    m_indexedCount = 0;
    m_progress = 0;
    setStage(700, IndexingStage);
}

void DEDataSourceJobSet::prepareLaterIndexing()
{
    // The views are open on the first pass's indexes, all handed over. The indexes this pass
    // gave files to (new ones, or a rescan's of those months) follow in batches, in the order
    // of months and names.
    sortFragments();
    QVector<int> later;
    for (int i = 0; i < m_indexes.size(); ++i)
        if (m_laterIndexes.contains(m_indexes[i]))
            later.append(i);
    m_laterIndexes.clear();
    std::stable_sort(later.begin(), later.end(), [this](int a, int b) {
        if (m_indexes[a]->monthStart() != m_indexes[b]->monthStart())
            return m_indexes[a]->monthStart() < m_indexes[b]->monthStart();
        return m_indexes[a]->name() < m_indexes[b]->name();
    });
    m_order = m_order.mid(0, m_indexCursor) + later;
    m_indexStarted = m_indexCursor;
    m_batchFrom = m_indexCursor;
    m_batchBegan = m_clock();
    m_indexedTotal = 0;
    for (int i : std::as_const(later))
        m_indexedTotal += int(m_indexes[i]->fragments().size());
    m_indexedCount = 0;
    m_progress = 0;
    setStage(700, IndexingStage);
}

void DEDataSourceJobSet::indexingStep()
{
    // A few indexes load at once, each on its own worker, a new one as soon as a worker is done;
    // the cursor passes them as they are ready, in order.
    // Only the index at the cursor hands its results to its fragments, so that the mnemonics
    // come in the indexes' order. Indexes whose workers are done hand over here one after
    // another within the slice: waiting a tick for each would pace years of months by the
    // event loop rather than by the workers.
    // The count follows the process's CPU affinity; two at the least, so that on two cores the
    // reading of one index overlaps the folding of another.
    static const int parallel = std::clamp(QThread::idealThreadCount() - 1, 2, 6);
    const qint64 began = m_clock();
    const auto at = [this](int position) { return m_indexes[m_order.value(position, position)]; };
    // Once the views are open the others hand over in batches, at most one a second (and the
    // last when all their workers are done): the frames between keep the same files, rather
    // than each a few more.
    const auto holding = [&] {
        if (!handsOverInBatches() || m_clock() - m_batchBegan >= BatchMs)
            return false;
        if (m_indexStarted < m_order.size())
            return true;
        for (int i = m_indexCursor; i < m_indexStarted; ++i)
            if (!at(i)->isReady() && !at(i)->hasFinishedWork())
                return true;
        return false;
    };
    // The months of a batch handed over: the views are told.
    const auto batchDone = [&] {
        if (handsOverInBatches() && m_indexCursor > m_batchFrom)
            emit DEDataSource::newDataAvailable(at(m_batchFrom)->monthStart(),
                                                at(m_indexCursor - 1)->monthEnd());
        m_batchFrom = m_indexCursor;
        m_batchBegan = m_clock();
    };
    for (;;) {
        while (m_indexCursor < m_indexStarted && at(m_indexCursor)->isReady()) {
            ++m_indexCursor;
            if (m_earlyCount > 0 && m_indexCursor == m_earlyCount && !m_initialized) {
                qDebug("Viewer opens with %d of %d indexes; the others follow", m_indexCursor,
                       int(m_indexes.size()));
                m_initialized = true;
                m_batchFrom = m_indexCursor;
                m_batchBegan = m_clock();
                emit initialized();
                return;
            }
        }
        const bool held = holding();
        int loading = 0;
        for (int i = m_indexCursor; i < m_indexStarted; ++i)
            loading += at(i)->isWorking();
        for (; m_indexStarted < m_order.size() && loading < parallel; ++loading, ++m_indexStarted)
            at(m_indexStarted)->startLoad(!held && m_indexStarted == m_indexCursor);
        if (m_indexCursor >= m_order.size()) {
            batchDone();
            if (!m_laterPass && !m_laterDays.isEmpty()) {
                // The first and last months are in: the views open, and the days put aside
                // are scanned now.
                m_laterPass = true;
                if (!m_initialized) {
                    qDebug("Viewer opens with the first and last months; the others follow");
                    m_initialized = true;
                    emit initialized();
                }
                setStage(101, GaugeStage);
                return;
            }
            setStage(1000, LaunchingStage);
            return;
        }
        if (m_indexCursor >= m_indexStarted || held)
            return;
        DEDataIndex *current = at(m_indexCursor);
        current->allowHandOver();
        if (!current->hasFinishedWork()) {
            if (m_initialized)
                batchDone();
            return;
        }
        if (m_clock() - began > DEDataIndex::SliceMs)
            return;
        current->stateTimer();
        if (!current->isReady())
            return;
    }
}

void DEDataSourceJobSet::cancelLoading()
{
    if (!canCancelLoading())
        return;
    // What is indexed is shown: the indexes whose workers are done hand over, in order; the
    // others stop.
    const auto at = [this](int position) { return m_indexes[m_order.value(position, position)]; };
    QVector<bool> done;
    for (int i = m_indexCursor; i < m_indexStarted; ++i) {
        done.append(at(i)->hasFinishedWork());
        if (!done.last())
            at(i)->requestStop();
    }
    // The views mark the days of the indexes stopped or never started that no index done covers.
    const auto days = [this](DEDataIndex *index, bool covered) {
        for (DEDataFragmentDataFile *fragment : index->fragments())
            markUnindexed(fragment->nominalStart(), fragment->nominalEnd(), covered);
    };
    for (int i = 0; i < m_order.size(); ++i)
        if (i >= m_indexStarted || (i >= m_indexCursor && !done[i - m_indexCursor]))
            days(at(i), false);
    for (int i = 0; i < m_indexStarted; ++i)
        if (i < m_indexCursor || done[i - m_indexCursor])
            days(at(i), true);
    int indexed = m_indexCursor;
    for (int i = m_indexCursor; i < m_indexStarted; ++i) {
        DEDataIndex *index = at(i);
        if (!done[i - m_indexCursor]) {
            index->cancel();
            continue;
        }
        index->allowHandOver();
        while (!index->isReady())
            index->stateTimer();
        ++indexed;
    }
    qDebug("Indexing cancelled: %d of %d indexes done", indexed, int(m_order.size()));
    if (indexed < m_order.size() || !m_laterDays.isEmpty())
        reportIndexNote(
            QStringLiteral("The job is only partly indexed (indexing was cancelled): opening it again "
                           "completes it"));
    m_indexCursor = m_indexStarted = int(m_order.size());
    // The months not scanned yet stay out with those not indexed.
    m_laterDays.clear();
    setStage(1000, LaunchingStage);
}

void DEDataSourceJobSet::indexWorkDone()
{
    if (m_state == 700 && m_scanTimer)
        m_scanTimer->setInterval(0);
}

void DEDataSourceJobSet::fragmentIndexed()
{
    ++m_indexedCount;
    const int percent = m_indexedTotal != 0 ? m_indexedCount * 100 / m_indexedTotal : -1;
    if (percent != m_progress) {
        m_progress = percent;
        emit stateProgress(percent);
    }
}

bool DEDataSourceJobSet::reloadFragment(DEDataFragment *fragment)
{
    bool any = false;
    for (DEDataIndex *index : std::as_const(m_indexes))
        for (DEDataFragmentDataFile *held : index->fragments())
            if (held == fragment && !held->buildIndexRecord().isEmpty())
                any = true;
    return any;
}

bool DEDataSourceJobSet::getDataForRange(const QStringList &mnemonics, quint32 start, quint32 end,
                                         DEDataSet &set)
{
    const bool result = DEDataSource::getDataForRange(mnemonics, start, end, set);
    requestDone();
    return result;
}

void DEDataSourceJobSet::requestDone()
{
    for (DEDataFragment *fragment : std::as_const(m_fragments))
        if (auto *file = qobject_cast<DEDataFragmentDataFile *>(fragment))
            file->releaseFile();
}
