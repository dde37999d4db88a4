// Which files of a job folder become fragments of a job-set source, with which source name,
// label, span and index.
#include "CardController.h"
#include "DEDataFragmentDataFile.h"
#include "DEDataIndex.h"
#include "DEDataSourceJobSet.h"
#include "DEFolderListing.h"
#include "DEFolderPrefetch.h"
#include "DayName.h"
#include "SCADAConnection.h"
#include "UnitCommands.h"

#include <QtCore/QDateTime>
#include <QtCore/QDebug>
#include <QtCore/QDir>
#include <QtCore/QScopeGuard>

#include <algorithm>

namespace
{

// Days are counted in UTC, where each has 86400 seconds, so callers may add 86399 to reach a day's
// last second. 2 January 1970 gives 86400.
quint32 midnightUtc(const QDate &day)
{
    return quint32(QDateTime(day, QTime(0, 0), Qt::UTC).toSecsSinceEpoch());
}

// Given to the fragments of day files: each makes its file info when it needs it.
const QFileInfo &noFileInfo()
{
    // One shared empty object: the returned reference stays valid after the call, and a scan over
    // many days builds no QFileInfo per file.
    static const QFileInfo none;
    return none;
}

} // namespace

// The name decides which indexes a file can share, since addFragmentAt looks them up by it. A
// Gauge file "errData.gdf" of channel "slt3" gives "Gauge.slt3.Err", apart from the same channel's
// Raw and Calc data.
QString DEDataSourceJobSet::sourceName(JobSetKind kind, const QString &dayFile, const QString &channel)
{
    switch (kind) {
    case Gauge:
        if (dayFile.compare(QLatin1String("errData.gdf"), Qt::CaseInsensitive) == 0)
            return QStringLiteral("Gauge.%1.Err").arg(channel);
        if (dayFile.compare(QLatin1String("rawData.gdf"), Qt::CaseInsensitive) == 0)
            return QStringLiteral("Gauge.%1.Raw").arg(channel);
        // Any other day file counts as calculated data, and so does the empty name that
        // addThumbnailFile passes.
        return QStringLiteral("Gauge.%1.Calc").arg(channel);
    case GaugeCard:
        return QStringLiteral("Gaugecard.%1.Raw").arg(channel);
    case Input:
        return QStringLiteral("Input.%1.Raw").arg(channel);
    case RD1:
        return QStringLiteral("RD1.%1.Raw").arg(channel);
    // The channel is left out on purpose of the result: wireless files of different channel
    // folders carry one name and can share an index.
    case Wireless:
        return QStringLiteral("WI.Raw");
    case SensorHub:
        return QStringLiteral("TV.%1.Raw").arg(channel);
    case System:
        return QStringLiteral("System.Raw");
    }
    return {};
}

// Takes one month's file, whose name starts with year and month: "2024-03-slt2.gdt" is March 2024
// of channel "slt2". True means the name and the range fit, even when addFragmentFile finds the
// file already held, because its result is not passed on.
bool DEDataSourceJobSet::addThumbnailFile(const QString &folder, const QString &fileName, JobSetKind kind,
                                          const OrdinalMap &ordinals)
{
    if (fileName.size() < 8 || fileName.at(4) != '-')
        return false;
    // A System file has no channel, so only the other kinds need the second dash and at least one
    // character after it.
    if (kind != System && (fileName.size() < 9 || fileName.at(7) != '-'))
        return false;
    const quint32 rangeStart = midnightUtc(m_startDate);
    const quint32 rangeEnd = midnightUtc(m_endDate.addDays(1)) - 1;
    bool yearOk = false;
    bool monthOk = false;
    const int year = fileName.left(4).toInt(&yearOk);
    const int month = fileName.mid(5, 2).toInt(&monthOk);
    // A failed conversion leaves 0. Building the date before testing the flags does no harm, since
    // QDate turns month 0 into an invalid date.
    const QDate first(year, month, 1);
    if (!yearOk || !monthOk || !first.isValid())
        return false;
    // One month on and one day back finds the month's true length: 2024-02-01 becomes 2024-03-01,
    // then 2024-02-29.
    const QDate last = first.addMonths(1).addDays(-1);
    if (m_startDate > last)
        return false;
    // While new data is followed, a month past the end date is not refused here but moves the end
    // date further down.
    if (!m_followNewData && m_endDate < first)
        return false;
    if (m_endDate < last)
        m_endDate = last;
    // A month that begins before the range is cut at its start: with a start date of 10 March, the
    // March file's span begins at midnight of that day.
    const quint32 start = std::max(midnightUtc(first), rangeStart);
    const quint32 end = std::min(midnightUtc(first.addMonths(1)) - 1, rangeEnd);
    const QString path = QStringLiteral("%1/%2").arg(folder, fileName);
    if (kind == System) {
        addFragmentFile(path, QFileInfo(path), sourceName(System, {}, {}), QStringLiteral("System"),
                        QStringLiteral("System"), start, end);
        return true;
    }
    // The channel follows the eight characters of "2024-03-". A name without ".gdt" keeps its
    // whole rest as the channel.
    QString channel = fileName.mid(8);
    const int gdt = int(channel.indexOf(QLatin1String(".gdt")));
    if (gdt >= 0)
        channel.truncate(gdt);
    // With no day file name, a gauge's monthly file gets the "Calc" source name, the same as its
    // calculated day files.
    addFragmentFile(path, QFileInfo(path), sourceName(kind, QString(), channel), channel,
                    channelLabel(kind, channel, ordinals), start, end);
    return true;
}

// Adds the files of one day: a single one for System, a single one when the channel is given, else
// one for each channel folder found. True means the day lies in the range, even when the folder
// has no channels or the files were already held.
bool DEDataSourceJobSet::addDayFolder(const QString &dataFolder, JobSetKind kind, const QString &dayFile,
                                      const QString &dayFolder, const QString &channel,
                                      const OrdinalMap &ordinals)
{
    const QDate day = DayName::dateOf(dayFolder);
    if (!day.isValid())
        return false;
    if (m_startDate > day)
        return false;
    // As with monthly files, a later day is refused only when new data is not followed; otherwise
    // it becomes the new end date.
    if (!m_followNewData && m_endDate < day)
        return false;
    if (m_endDate < day)
        m_endDate = day;
    const QString dayPath = dataFolder + QLatin1Char('/') + dayFolder;
    const quint32 start = midnightUtc(day);
    // The end is inclusive: the next day begins at start + 86400, so neighbouring days do not
    // overlap.
    const quint32 end = start + 86399;
    // The index place of the day's files follows from the day folder alone, unless a later part
    // of the path is a thumbnail folder.
    IndexPlace dayPlace;
    dayPlace.found = indexPlace(dayPath + QLatin1Char('/'), dayPlace.folder, dayPlace.month);
    const auto placeOf = [&](const QString &path, const QString &channelName) {
        if (channelName.compare(QLatin1String("thumbnails"), Qt::CaseInsensitive) != 0 &&
            dayFile.compare(QLatin1String("thumbnails"), Qt::CaseInsensitive) != 0)
            return dayPlace;
        IndexPlace own;
        own.found = indexPlace(path, own.folder, own.month);
        return own;
    };
    // System files lie directly in the day folder, with no channel level between.
    if (kind == System) {
        const QString path = dayPath + QLatin1Char('/') + dayFile;
        addFragmentAt(path, noFileInfo(), sourceName(System, {}, {}), QStringLiteral("System"),
                      QStringLiteral("System"), start, end, placeOf(path, QString()));
        return true;
    }
    const auto addChannel = [&](const QString &name, const OrdinalMap &map) {
        QString path;
        // The 2 stands for the two slashes, so the path is put together in one allocation.
        path.reserve(dayPath.size() + name.size() + dayFile.size() + 2);
        path.append(dayPath).append(QLatin1Char('/')).append(name).append(QLatin1Char('/')).append(dayFile);
        QString fragmentName;
        QString label;
        if (kind == Gauge && m_state >= 101 && m_state <= 103) {
            // The same few channels day after day: their names and labels once per stage.
            auto known = m_gaugeNamesOfStage.constFind(name);
            if (known == m_gaugeNamesOfStage.constEnd())
                known = m_gaugeNamesOfStage.insert(
                    name, {sourceName(kind, dayFile, name), channelLabel(kind, name, map)});
            // The table is keyed by channel alone although the name also depends on the day file,
            // so its entries fit one gauge file and must be dropped before the next is scanned.
            fragmentName = known->first;
            label = known->second;
        } else {
            fragmentName = sourceName(kind, dayFile, name);
            label = channelLabel(kind, name, map);
        }
        addFragmentAt(path, noFileInfo(), fragmentName, name, label, start, end, placeOf(path, name));
    };
    // The caller's ordinals are used only here. When the channels are listed below, the numbering
    // is made anew from the day's own folders.
    if (!channel.isEmpty()) {
        addChannel(channel, ordinals);
        return true;
    }
    // The gauge folder is scanned once per gauge file: its days' channel folders are listed
    // once per scan.
    const bool keep = kind == Gauge && m_state >= 101 && m_state <= 103;
    // Outside these stages this is the end iterator, so the list is fetched afresh. The insert
    // below comes after the last use of the iterator, because inserting may invalidate it.
    const auto kept = keep ? m_gaugeChannels.constFind(dayPath) : m_gaugeChannels.constEnd();
    // The cheapest source comes first: the list kept from an earlier pass, then the prefetch if
    // there is one, then a direct listing.
    const QStringList channels = kept != m_gaugeChannels.constEnd() ? *kept
                                 : m_prefetch                       ? m_prefetch->subfolders(dayPath)
                                              : DEFolderListing::subfolders(dayPath, true);
    // An empty list is kept too, so a day without channels is not listed again.
    if (keep && kept == m_gaugeChannels.constEnd())
        m_gaugeChannels.insert(dayPath, channels);
    // Gauge labels come from the gauge name map and not from ordinals, so an empty map is enough
    // for them.
    const OrdinalMap map = kind == Gauge ? OrdinalMap() : dayFolderOrdinals(channels);
    for (const QString &name : channels)
        addChannel(name, map);
    return true;
}

// Finds the index folder and month from the path's parts: the first thumbnails folder decides,
// else the first day folder before it. With job folder "/jobs/a", the path
// "/jobs/a/gauges/thumbnails/2024-03-slt1.gdt" gives "/jobs/a/gauges/thumbnails" and "2024-03".
// When it returns false, both outputs are left as they were.
bool DEDataSourceJobSet::indexPlace(const QString &path, QString &folder, QString &month) const
{
    // The closing slash keeps "/jobs/a" from matching a path in "/jobs/ab".
    const QString prefix = m_jobFolder.endsWith('/') ? m_jobFolder : m_jobFolder + '/';
    const QString relative = path.startsWith(prefix) ? path.mid(prefix.size()) : path;
    const QStringList parts = relative.split('/');
    bool found = false;
    for (int i = 0; i < parts.size(); ++i) {
        if (parts[i].compare(QLatin1String("thumbnails"), Qt::CaseInsensitive) == 0) {
            // With nothing after the thumbnails part there is no name to take a month from; the
            // search then falls back to a day folder in front of it.
            if (i + 1 < parts.size()) {
                folder = prefix + QStringList(parts.mid(0, i + 1)).join('/');
                month = parts[i + 1].left(7);
                found = true;
            }
            break;
        }
    }
    if (!found) {
        for (int i = 0; i < parts.size(); ++i) {
            if (parts[i].compare(QLatin1String("thumbnails"), Qt::CaseInsensitive) == 0)
                break;
            if (DayName::isDay(parts[i])) {
                folder = prefix + QStringList(parts.mid(0, i)).join('/');
                // For a day folder directly in the job folder the joined part is empty, which
                // would leave the prefix's slash at the end.
                if (i == 0)
                    folder.chop(1);
                month = parts[i].left(7);
                found = true;
                break;
            }
        }
    }
    return found;
}

// Works out the index place from the file's own path, for callers that have no place shared by a
// whole day.
bool DEDataSourceJobSet::addFragmentFile(const QString &path, const QFileInfo &info, const QString &name,
                                         const QString &channel, const QString &label, quint32 startTime,
                                         quint32 endTime)
{
    IndexPlace place;
    place.found = indexPlace(path, place.folder, place.month);
    return addFragmentAt(path, info, name, channel, label, startTime, endTime, place);
}

// Makes the fragment, hands it to one index and then to addFragment. The index is looked for in
// three steps: the one of the same name, folder and month, then the others of that name, then a
// new one. A file already held returns false and changes nothing.
bool DEDataSourceJobSet::addFragmentAt(const QString &path, const QFileInfo &info, const QString &name,
                                       const QString &channel, const QString &label, quint32 startTime,
                                       quint32 endTime, const IndexPlace &at)
{
    // A file already held (a second scan, or one a download brought in) keeps its one
    // fragment. A first scan of a source with none meets each file once.
    if ((!m_inScanSlice || m_fragmentsBeforeScan) && findFragment(path))
        return false;
    auto *fragment =
        new DEDataFragmentDataFile(m_overview, path, info, name, channel, label, startTime, endTime, this);
    const QString &folder = at.folder;
    const QString &month = at.month;
    const bool found = at.found;
    // The indexes of the folder and month the scan is in, by name: a day's files look there.
    if (folder != m_placeFolder || month != m_placeMonth) {
        m_placeFolder = folder;
        m_placeMonth = month;
        // The table is keyed by source name alone, so entries of the former place would send files
        // to another month's index.
        m_indexesOfPlace.clear();
    }
    DEDataIndex *own = found ? m_indexesOfPlace.value(name) : nullptr;
    // The key is built only when the quick table has no answer. Newlines keep its three parts from
    // running into each other.
    const QString place = own ? QString() : name + QLatin1Char('\n') + folder + QLatin1Char('\n') + month;
    if (found && !own) {
        own = m_indexesByPlace.value(place);
        if (own)
            m_indexesOfPlace.insert(name, own);
    }
    DEDataIndex *placed = nullptr;
    // The index of the file's own folder and month first: over years, one look instead of many.
    if (own && own->accepts(fragment)) {
        own->addAccepted(fragment);
        placed = own;
    }
    // Reading with value() gives an unknown name an empty list without adding an entry for it.
    for (DEDataIndex *index : m_indexesByName.value(name)) {
        if (placed)
            break;
        if (index->accepts(fragment)) {
            index->addFragment(fragment);
            placed = index;
        }
    }
    if (!placed) {
        // A file without a place that no index accepts still becomes a fragment of the source,
        // only without an index.
        if (!found) {
            qDebug("FAILED to process dateFolder and monthString out of fragment file %s", qPrintable(path));
        } else {
            // The signals are connected before the first fragment goes in, so nothing the index
            // emits while taking it is lost. The index is then entered in the list and the three
            // lookup tables; left out of one, it would be missed and later files could get a
            // second index.
            auto *index = new DEDataIndex(this, m_overview, name, folder, month, fragmentParent());
            index->setClock(m_clock);
            connect(index, &DEDataIndex::fragmentIndexed, this, &DEDataSourceJobSet::fragmentIndexed);
            connect(index, &DEDataIndex::workDone, this, &DEDataSourceJobSet::indexWorkDone);
            index->addFragment(fragment);
            m_indexes.append(index);
            m_indexesByName[name].append(index);
            // If an index of this place refused the file, the new one takes over its key and is
            // asked first from now on. The older one can still be found through m_indexesByName.
            m_indexesByPlace.insert(
                place.isEmpty() ? name + QLatin1Char('\n') + folder + QLatin1Char('\n') + month : place,
                index);
            m_indexesOfPlace.insert(name, index);
            placed = index;
        }
    }
    // The scan after the views opened loads the indexes it gave files to.
    if (placed && m_laterPass && m_inScanSlice)
        m_laterIndexes.insert(placed);
    return addFragment(fragment);
}

// Finds the kind from the path's start inside the job folder and passes the file to
// addThumbnailFile or addDayFolder, the same ways a scan can use. Paths that fit no table row
// return false.
bool DEDataSourceJobSet::addDownloadedFile(SCADAConnection *connection, const QString &path)
{
    if (!path.startsWith(m_jobFolder))
        return false;
    // Following new data is switched on for this call only, so a file newer than the end date
    // widens the range instead of being refused. The guard puts the old value back on each return
    // below.
    const bool saved = m_followNewData;
    m_followNewData = true;
    // A scan still going on may meet this file again.
    m_fragmentsBeforeScan = true;
    const auto restore = qScopeGuard([&] { m_followNewData = saved; });

    // Slots are collected per card kind to number the labels. Without a connection the lists stay
    // empty, and channelLabel falls back to the slot itself.
    QList<int> gaugeCards, inputs, rd1s, hubs;
    if (connection) {
        for (CardController *card : connection->cards()) {
            if (!card)
                continue;
            const unsigned type = unsigned(card->cardType());
            if (CardType::isGaugeDriver(type))
                gaugeCards.append(card->slot());
            else if (type == CardType::Analog420Input || type == CardType::DGH_D5251)
                inputs.append(card->slot());
            else if (type == CardType::MorningstarRD1)
                rd1s.append(card->slot());
            else if (type == CardType::Tarvix)
                hubs.append(card->slot());
        }
    }
    const OrdinalMap gaugeCardMap = cardOrdinals(gaugeCards);
    const OrdinalMap inputMap = cardOrdinals(inputs);
    const OrdinalMap rd1Map = cardOrdinals(rd1s);
    const OrdinalMap hubMap = cardOrdinals(hubs);

    QString relative = path.mid(m_jobFolder.size());
    if (relative.startsWith('/'))
        relative.remove(0, 1);
    const QString &job = m_jobFolder;
    // An overview source takes only monthly thumbnail files, the other sort only day files.
    if (m_overview) {
        const struct {
            const char *prefix;
            const char *folder;
            JobSetKind kind;
            const OrdinalMap *map;
        } rows[] = {
            {"gauges/thumbnails/", "/gauges/thumbnails", Gauge, nullptr},
            {"gaugecards/thumbnails/", "/gaugecards/thumbnails", GaugeCard, &gaugeCardMap},
            {"inputs/thumbnails/", "/inputs/thumbnails", Input, &inputMap},
            {"chargewatch/thumbnails/", "/chargewatch/thumbnails", RD1, &rd1Map},
            {"wireless/thumbnails/", "/wireless/thumbnails", Wireless, nullptr},
            {"tarvix/thumbnails/", "/tarvix/thumbnails", SensorHub, &hubMap},
            {"system/thumbnails/", "/system/thumbnails", System, nullptr},
        };
        // No prefix is the start of another, so at most one row fits and their order does not
        // matter. A null map marks kinds whose labels need no ordinals.
        for (const auto &row : rows) {
            const QString prefix = QLatin1String(row.prefix);
            if (relative.startsWith(prefix))
                return addThumbnailFile(job + QLatin1String(row.folder), relative.mid(prefix.size()),
                                        row.kind, row.map ? *row.map : OrdinalMap());
        }
        return false;
    }
    // The parts are kind folder, day, then channel. For System the third part is already the file,
    // which is why an empty channel is passed on for it.
    const QStringList parts = relative.split('/');
    if (parts.size() < 3)
        return false;
    const QString day = parts[1];
    const QString channel = parts[2];
    const struct {
        const char *prefix;
        const char *folder;
        JobSetKind kind;
        const char *dayFile;
        const OrdinalMap *map;
    } rows[] = {
        {"gauges/", "/gauges", Gauge, nullptr, nullptr},
        {"gaugecards/", "/gaugecards", GaugeCard, "rawData.gdf", &gaugeCardMap},
        {"inputs/", "/inputs", Input, "rawData.gdf", &inputMap},
        {"wireless/", "/wireless", Wireless, "rawData.gdf", nullptr},
        {"tarvix/", "/tarvix", SensorHub, "rawData.gdf", &hubMap},
        {"chargewatch/", "/chargewatch", RD1, "rawData.gdf", &rd1Map},
        {"system/", "/system", System, "systemData.gdf", nullptr},
    };
    for (const auto &row : rows) {
        if (!relative.startsWith(QLatin1String(row.prefix)))
            continue;
        // A null pointer makes an empty string here, so a gauge file's name stays empty until one
        // of the three known endings matches.
        QString dayFile = QLatin1String(row.dayFile);
        if (row.kind == Gauge) {
            for (const char *name : {"calcData.gdf", "errData.gdf", "rawData.gdf"})
                if (relative.endsWith(QLatin1String(name), Qt::CaseInsensitive))
                    dayFile = QLatin1String(name);
            if (dayFile.isEmpty())
                return false;
        }
        return addDayFolder(job + QLatin1String(row.folder), row.kind, dayFile, day,
                            row.kind == System ? QString() : channel, row.map ? *row.map : OrdinalMap());
    }
    return false;
}
