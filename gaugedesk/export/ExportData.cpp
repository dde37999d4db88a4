// The exporter object, the job folder scan and the start of an export.
#include "ExportData.h"

#include "ExportLanes.h"
#include "ExportRowText.h"

#include "DataFile.h"
#include "DayName.h"
#include "DeskLog.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTimeZone>
#include <QtCore/QTimer>
#include <QtCore/QXmlStreamReader>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <sys/stat.h>

// Keeps the choice in two forms: the offset from UTC and the difference from this machine's own
// offset. With 7200 chosen on a machine now at 3600, timeZoneOffset becomes 3600. The machine's
// offset is read at the moment of the call, so daylight saving time counts as it stands then.
void ExportOptions::chooseZone(qint32 offsetSeconds)
{
    zoneChosen = true;
    zoneOffset = offsetSeconds;
    timeZoneOffset = offsetSeconds - QDateTime::currentDateTime().offsetFromUtc();
}

ExportData::ExportData(const QString &dataFolder, const QString &serialNumber, const QString &jobName,
                       QObject *parent)
    : QObject(parent), m_dataFolder(dataFolder), m_batch(new ExportRowBatch), m_timer(new QTimer(this)),
      m_recordBuffer(new char[65536])
{
    options.serialNumber = serialNumber;
    options.jobName = jobName;
    const QDateTime local = QDateTime::currentDateTime();
    const qint64 offset = local.offsetFromUtc();
    // Whole hours from UTC, shifted by 12: UTC gives 12, UTC+2 gives 14 and UTC-5 gives 7. The
    // division drops part hours towards zero, so UTC+5:30 gives 17.
    m_localTimezoneIndex = int(offset / 3600) + 12;
    // A zero interval fires whenever the event loop has nothing else waiting, so exportTimer can
    // work in slices without blocking the application. The timer stays idle until startExport
    // starts it.
    m_timer->setInterval(0);
    connect(m_timer, &QTimer::timeout, this, &ExportData::exportTimer);
}

ExportData::~ExportData()
{
    // The day files are closed while the sources still exist; startExport keeps the same order
    // before it drops the old sources.
    closeDayFiles();
    qDeleteAll(m_sources);
    discardOutput(); // an export still running leaves no working file
}

QString ExportData::jobPath() const
{
    return QStringLiteral("%1/SN_%2/%3").arg(m_dataFolder, options.serialNumber, options.jobName);
}

// Prefers config/gauges where that folder exists and falls back to config itself, so both job
// layouts are read.
QString ExportData::configFolder() const
{
    QString folder = jobPath() + QStringLiteral("/config");
    if (QDir(folder + QStringLiteral("/gauges")).exists())
        folder += QStringLiteral("/gauges");
    return folder;
}

QString ExportData::gaugeName(const QString &key) const
{
    return m_gaugeNames.value(key, key);
}

// An unknown key gives -1, the same value readGaugeConfig stores for a gauge without an address;
// compareGaugeKeys puts both kinds last.
int ExportData::gaugeIndex(const QString &key) const
{
    return m_gaugeIndexes.value(key, -1);
}

// Rewrites a list of gauge names or keys into keys, in place and in the same order. An entry that
// matches nothing is kept as it stands and logged; the result is true either way.
bool ExportData::resolveGaugeKeys(QStringList &list) const
{
    QStringList resolved;
    for (const QString &entry : list) {
        bool found = false;
        for (auto it = m_gaugeNameToKey.cbegin(); it != m_gaugeNameToKey.cend(); ++it) {
            // Entries may be given as a name or as a key, so both sides of the map are compared
            // and the first match ends the search.
            if (it.key() == entry || it.value() == entry) {
                resolved.append(it.value());
                found = true;
                break;
            }
        }
        if (!found) {
            resolved.append(entry);
            DeskLog::linef("Gauge \"%s\" not found!", entry.toLocal8Bit().constData());
        }
    }
    list = resolved;
    return true;
}

// ---- The job scan ----

QStringList ExportData::listFolder(const QString &path)
{
    QDir dir(path);
    if (!dir.exists()) {
        // Hidden by a folder above it that may not be searched: that one is named.
        QString above = path;
        struct stat info {
        };
        // EACCES means a folder higher up may not be searched, so this climbs until stat succeeds.
        // With /a/b/c and an unsearchable b, stat fails on c, succeeds on b, and b is the one
        // noted. A path that is simply missing fails with another error, so the loop ends at once
        // and nothing is noted.
        while (::stat(QFile::encodeName(above).constData(), &info) != 0 && errno == EACCES) {
            const QString parent = QFileInfo(above).path();
            // The root is its own parent; without this stop the climb could go on for ever.
            if (parent == above)
                break;
            above = parent;
        }
        if (above != path) {
            DeskLog::linef("Could not list the folder \"%s\"", above.toLocal8Bit().constData());
            noteUnreadable(above);
        }
        return {};
    }
    if (!canList(path)) { // QDir lists it as empty
        DeskLog::linef("Could not list the folder \"%s\"", path.toLocal8Bit().constData());
        noteUnreadable(path);
    }
    QStringList names;
    for (const QString &name : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name))
        if (!name.startsWith(QLatin1Char('.')))
            names.append(name);
    return names;
}

// Tries a real opendir because its failure is visible, while QDir gives the same empty list for an
// unreadable folder as for an empty one.
bool ExportData::canList(const QString &folder)
{
    DIR *listing = ::opendir(QFile::encodeName(folder).constData());
    if (!listing)
        return false;
    ::closedir(listing);
    return true;
}

// Names at most the given number of entries, unreadable folders first, with damaged files filling
// the places left. With 3 folders, 4 damaged files and 5 shown, it gives 3 folders, 2 files and
// "and 2 more".
QStringList ExportData::unreadableNames(int shown) const
{
    // The closing slash keeps a neighbour such as "job2" from passing as a path inside "job". The
    // path is cleaned just as noteUnreadable cleans its entries, so the prefixes can match.
    const QString job = QDir::cleanPath(QFileInfo(jobPath()).absoluteFilePath()) + QLatin1Char('/');
    const auto name = [&job](const QString &path) {
        return path.startsWith(job) ? path.mid(job.size()) : path;
    };
    QStringList names;
    for (const QString &path : m_unreadable.mid(0, shown))
        names.append(name(path));
    // The count must not go negative, since mid would then return the whole list.
    for (const DamagedFile &file : m_damaged.mid(0, qMax(0, shown - int(names.size()))))
        names.append(name(file.path) + QStringLiteral(", damaged ") + damageText(file.damage));
    const qsizetype all = m_unreadable.size() + m_damaged.size();
    if (all > shown)
        names.append(QStringLiteral("and %1 more").arg(all - shown));
    return names;
}

QString ExportData::damageText(const ExportDamage &damage) const
{
    // Without following records there is no first or last time to show, so the offset alone is
    // reported.
    if (!damage.recordsFollow)
        return QStringLiteral("at offset %1: no record's time rests on what was lost").arg(damage.offset);
    ExportRowText text(timeStyle());
    // Times go through ExportRowText with the export's time style, so the message shows them as
    // that class writes them for the export.
    const auto shown = [&text](qint64 t) {
        ExportText row;
        text.appendTime(row, t);
        return QString::fromLatin1(row.data(), qsizetype(row.size()));
    };
    // The offset fills %1 first; the three texts then go in together, so a percent sign inside one
    // of them is not taken for another marker.
    return QStringLiteral("at offset %1: the times of its records from %2 to %3 rest on what was lost (%4)")
        .arg(damage.offset)
        .arg(shown(damage.firstTime), shown(damage.lastTime),
             damage.toEnd ? QStringLiteral("to the file's end")
                          : QStringLiteral("to its next absolute time, at offset %1").arg(damage.endOffset));
}

// Stores the cleaned absolute path, so that "a/b" and "a/./b/" count as one folder and a folder
// met in several passes is listed once.
void ExportData::noteUnreadable(const QString &path)
{
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    if (!m_unreadable.contains(absolute))
        m_unreadable.append(absolute);
}

namespace
{
// Unlike listFolder, this keeps names with a leading dot and notes nothing when the folder cannot
// be listed.
QStringList subFolders(const QString &path, bool sorted)
{
    QDir dir(path);
    if (!dir.exists())
        return {};
    return dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden,
                         sorted ? QDir::Name : QDir::Unsorted);
}

// Gives 0 for text that is not wholly a number, so "3-adr5" yields 0 and not 3. A caller that must
// tell this from a real slot 0 passes plain.
int slotNumber(const QString &text, bool *plain = nullptr)
{
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    if (plain)
        *plain = ok;
    return ok ? value : 0;
}
} // namespace

// Stretches the found time range to cover a whole day, counted in UTC. A zero limit means not set
// yet, which is why findGauges zeroes both before it scans.
void ExportData::widenRange(const QString &day)
{
    const QDate date = DayName::dateOf(day);
    if (!date.isValid())
        return; // no day, no time
    const qint64 start = QDateTime(date, QTime(0, 0), QTimeZone::utc()).toSecsSinceEpoch();
    // The last second of the day, not the first of the next: 2 January 1970 covers 86400 to
    // 172799.
    const qint64 end = start + 86399;
    if (m_firstTime == 0 || m_firstTime > start)
        m_firstTime = start;
    if (m_lastTime == 0 || m_lastTime < end)
        m_lastTime = end;
}

// Fills the four lookup maps for one gauge. If the file cannot be opened nothing is stored, and
// gaugeName and gaugeIndex then fall back to the key and -1.
void ExportData::readGaugeConfig(const QString &path, const QString &key)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    QString name = key;
    int address = -1, index = -1;
    QXmlStreamReader xml(&file);
    xml.readNext();
    // An empty file ends the reader at its first token; the gauge is then known under its key.
    if (xml.atEnd()) {
        m_gaugeNames[key] = key;
        m_gaugeIndexes[key] = -1;
    } else {
        // Elements are matched by name at whatever depth they stand, and a later one replaces an
        // earlier one. readElementText stops on the closing tag, so the readNext below moves on
        // without skipping an element.
        while (!xml.atEnd()) {
            if (xml.isStartElement()) {
                const QStringView element = xml.name();
                if (element == QLatin1String("name")) {
                    name = xml.readElementText(QXmlStreamReader::IncludeChildElements);
                } else if (element == QLatin1String("address")) {
                    address = xml.readElementText(QXmlStreamReader::IncludeChildElements).trimmed().toInt();
                } else if (element == QLatin1String("index")) {
                    index = xml.readElementText(QXmlStreamReader::IncludeChildElements).trimmed().toInt();
                }
            }
            xml.readNext();
        }
        // A gauge named "Inlet" at address 5 is shown as "Inlet (5)". The index is kept only
        // together with an address; otherwise it is stored as -1 whatever the file says.
        if (address >= 0) {
            m_gaugeNames[key] = QStringLiteral("%1 (%2)").arg(name).arg(address);
            m_gaugeIndexes[key] = index;
        } else {
            m_gaugeNames[key] = name;
            m_gaugeIndexes[key] = -1;
        }
    }
    // These two maps hold the name without its address, so resolveGaugeKeys matches "Inlet" but
    // not "Inlet (5)". If two gauges share a name, the one read last owns the entry from name to
    // key.
    m_gaugeKeyToName[key] = name;
    m_gaugeNameToKey[name] = key;
    DeskLog::linef("Gauge %d name %s (%s)", index + 1, name.toLocal8Bit().constData(),
                   key.toLocal8Bit().constData());
}

// Orders by slot number, then by configured index, then by text. Comparing slots as numbers puts
// slt2_x before slt10_x, which plain text order would reverse.
bool ExportData::compareGaugeKeys(const QString &a, const QString &b) const
{
    if (a.startsWith(QLatin1String("slt")) && b.startsWith(QLatin1String("slt"))) {
        const int sa = slotNumber(a.mid(3).section(QLatin1Char('_'), 0, 0));
        const int sb = slotNumber(b.mid(3).section(QLatin1Char('_'), 0, 0));
        if (sa != sb)
            return sa < sb;
    }
    const int ia = gaugeIndex(a), ib = gaugeIndex(b);
    if (ia != ib) {
        // Gauges without an index go after those that have one.
        if (ia == -1)
            return false;
        if (ib == -1)
            return true;
        return ia < ib;
    }
    return a < b;
}

// Compares slots as numbers, so slt2 comes before slt10. A name such as "slt2-adr5" is no plain
// number and counts as slot 0; such names are ordered among themselves by text.
bool ExportData::compareSlotNames(const QString &a, const QString &b)
{
    if (a.startsWith(QLatin1String("slt")) && b.startsWith(QLatin1String("slt"))) {
        const int sa = slotNumber(a.mid(3)), sb = slotNumber(b.mid(3));
        if (sa != sb)
            return sa < sb;
    }
    return a < b;
}

void ExportData::findGauges()
{
    const QString job = jobPath();
    const QString config = configFolder();
    m_gaugeNames.clear();
    m_gaugeKeyToName.clear();
    m_gaugeNameToKey.clear();
    m_gaugeIndexes.clear();
    // The configuration is read before the day folders, because the sort of the found gauges and
    // the name lookup both need its maps.
    for (const QString &key : subFolders(config, false))
        readGaugeConfig(QStringLiteral("%1/%2/gauge.xml").arg(config, key), key);

    m_firstTime = 0;
    m_lastTime = 0;
    // What cannot be listed is noted, as the export notes it.
    m_unreadable.clear();
    m_damaged.clear();
    // The day folders of a category folder, by name: only names that are real days, so that a
    // stray folder neither stretches the time range nor brings sources of its own.
    const auto dayFolders = [this](const QString &path) {
        QStringList days;
        for (const QString &name : listFolder(path))
            if (DayName::isDay(name))
                days.append(name);
        return days;
    };
    QStringList found;
    const QString gaugesFolder = job + QStringLiteral("/gauges");
    for (const QString &day : dayFolders(gaugesFolder)) {
        widenRange(day);
        for (const QString &gauge : listFolder(gaugesFolder + QLatin1Char('/') + day)) {
            if (gauge.startsWith(QLatin1Char('.')) || found.contains(gauge))
                continue;
            // The resolved copy is dropped: the call serves to log a folder that matches no
            // configured gauge, while the list keeps the folder's own name.
            QStringList one{gauge};
            resolveGaugeKeys(one);
            found.append(gauge);
        }
    }
    std::sort(found.begin(), found.end(),
              [this](const QString &a, const QString &b) { return compareGaugeKeys(a, b); });
    m_gauges = found;

    struct Category {
        const char *folder;
        bool enabled;
        QStringList *list;
        bool hub;
    };
    const Category categories[] = {
        {"gaugecards", options.exportLineData, &m_lineFolders, false},
        {"chargewatch", options.exportRD1, &m_rd1Folders, false},
        {"wireless", options.exportWireless, &m_wirelessFolders, false},
        {"tarvix", options.exportHubSensors || options.exportHubDetails, &m_hubFolders, true},
        {"inputs", options.exportInputs, &m_inputFolders, false},
    };
    for (const Category &category : categories) {
        // Cleared even for a category that is switched off, so that no folders of an earlier scan
        // stay in the list.
        category.list->clear();
        if (!category.enabled)
            continue;
        const QString folder = job + QLatin1Char('/') + QLatin1String(category.folder);
        QStringList names;
        for (const QString &day : dayFolders(folder)) {
            // The day counts towards the range even if the hub filter below then rejects its
            // folders.
            widenRange(day);
            for (const QString &name : listFolder(folder + QLatin1Char('/') + day)) {
                if (name.startsWith(QLatin1Char('.')) || names.contains(name))
                    continue;
                if (category.hub) {
                    DeskLog::linef("DOD %s %d %d", name.toLocal8Bit().constData(),
                                   int(options.exportHubSensors), int(options.exportHubDetails));
                    // A name containing "adr" is a sensor, any other a hub unit. Both share one
                    // folder, so each kind is filtered by its own option; startExport repeats the
                    // test with the options as they are then.
                    const bool sensor = name.contains(QLatin1String("adr"));
                    if ((sensor && !options.exportHubSensors) || (!sensor && !options.exportHubDetails))
                        continue;
                }
                names.append(name);
            }
        }
        std::sort(names.begin(), names.end(), &ExportData::compareSlotNames);
        *category.list = names;
    }
    // System data has no folders per source, so its days only widen the range.
    if (options.exportSystemData) {
        for (const QString &day : dayFolders(job + QStringLiteral("/system")))
            widenRange(day);
    }
    // The scan overwrites the chosen times with the full range found, so a narrower range has to
    // be set after this call and before startExport.
    options.startTime = m_firstTime;
    options.endTime = m_lastTime;
    m_timeRangeFound = true;
}

// ---- The start of an export ----

namespace
{
// The flag tells an empty file from one that could not be opened: startExport uses an empty prefix
// for the first and the gauge's key for the second.
QString readTrimmed(const QString &path, bool *ok)
{
    QFile file(path);
    *ok = file.open(QIODevice::ReadOnly | QIODevice::Text);
    return *ok ? QString::fromLatin1(file.readAll()).trimmed() : QString();
}

// Looks only at the root's direct children. A child before gauge-type that itself holds elements
// makes readElementText raise an error, and the search ends with false.
bool gaugeIsZirUDU(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QXmlStreamReader xml(&file);
    if (!xml.readNextStartElement())
        return false;
    while (xml.readNextStartElement()) {
        if (xml.name() == QLatin1String("gauge-type"))
            return xml.readElementText().trimmed() == QLatin1String("sondereader");
        xml.readElementText();
        if (xml.hasError())
            return false;
    }
    return false;
}

// The date of a moment in the export's time base.
QDate dateIn(qint64 t, const ExportOptions &options)
{
    // Shifting the moment and reading it as UTC gives the date in the chosen zone: with an offset
    // of 7200, 23:00 UTC already belongs to the next day.
    if (options.zoneChosen)
        return QDateTime::fromSecsSinceEpoch(t + options.zoneOffset, QTimeZone::utc()).date();
    return QDateTime::fromSecsSinceEpoch(t).toLocalTime().date();
}
} // namespace

// Puts a source back to its state before any record: the listed readings carry the no-value mark,
// so that they cannot pass for a measured zero. The whole row is replaced first, as that would
// wipe marks set earlier.
void ExportData::resetRunningValues(ExportSource &source)
{
    ExportValues &row = source.row;
    const float mark = noValue();
    row = ExportValues();
    row.lineVoltage = row.lineCurrent = row.dieTemperature = row.ambient = row.cpuLoad = mark;
    row.cpuUser = row.cpuSystem = row.cpuIdle = row.batteryVoltage = row.rd1Temperature = mark;
    source.lastPressure = 0;
    source.lastTemperature = 0;
}

// Prepares an export and hands it to the timer; exportTimer does the rest in slices. findGauges
// must have run, since the gauges, the category folders and the time limits come from it.
void ExportData::startExport()
{
    DeskLog::linef("Start %lld, end %lld", static_cast<long long>(options.startTime),
                   static_cast<long long>(options.endTime));
    DeskLog::linef("min %lld, max %lld", static_cast<long long>(m_firstTime),
                   static_cast<long long>(m_lastTime));
    // The chosen range is cut to what the scan found: a start of 100 with data from 200 becomes
    // 200, while a start inside the data stays.
    if (m_firstTime > options.startTime)
        options.startTime = m_firstTime;
    if (options.endTime > m_lastTime)
        options.endTime = m_lastTime;

    const QString job = jobPath();
    DeskLog::linef("Job path: %s", job.toLocal8Bit().constData());
    const QString output =
        options.outputFileName.isEmpty() ? job + QStringLiteral("/export.csv") : options.outputFileName;
    DeskLog::linef("Export filename: %s", output.toLocal8Bit().constData());
    if (!options.testOnly) {
        // A test run leaves an existing file as it is.
        if (!openOutput(output)) {
            DeskLog::linef("Could not create the export file \"%s\"", output.toLocal8Bit().constData());
            // Leaving here keeps the sources and days of an earlier run as they were, and the
            // timer is not started.
            emit exportError(QStringLiteral("Failed to Create Output File"),
                             QStringLiteral("Could not create the export file \"%1\"").arg(output));
            return;
        }
    }

    m_unreadable.clear();
    m_damaged.clear();
    // Listed after the two lists are cleared, so that a failure noted here belongs to this run;
    // the days are filtered further down.
    const QStringList gaugeDays = listFolder(job + QStringLiteral("/gauges"));
    m_headerWritten = false;
    closeDayFiles(); // a day left open by an earlier run
    m_dayOpen = false;
    qDeleteAll(m_sources);
    m_sources.clear();
    const QString config = configFolder();

    resolveGaugeKeys(options.includedGauges);
    resolveGaugeKeys(options.excludedGauges);
    QStringList chosen;
    if (!options.excludedGauges.isEmpty())
        for (const QString &key : m_gauges)
            if (!options.excludedGauges.contains(key))
                chosen.append(key);
    if (!options.includedGauges.isEmpty())
        chosen += options.includedGauges;
    // With neither list given, all gauges found are taken unless noGauges is set; that flag does
    // not hold back gauges included by name.
    if (options.excludedGauges.isEmpty() && options.includedGauges.isEmpty() && !options.noGauges)
        chosen = m_gauges;
    for (const QString &key : chosen)
        DeskLog::linef("Exporting gauge %s (%s)", m_gaugeKeyToName.value(key).toLocal8Bit().constData(),
                       key.toLocal8Bit().constData());

    // A test run stops after the choice has been logged: it reports completion without
    // exportStarted and builds no sources.
    if (options.testOnly) {
        emit exportComplete();
        return;
    }

    // m_sources owns what is made here; the objects are deleted at the next start or in the
    // destructor.
    auto add = [this](int kind, const QString &key, const QString &prefix) {
        auto *source = new ExportSource;
        source->kind = kind;
        source->key = key;
        source->columnPrefix = prefix;
        m_sources.append(source);
        return source;
    };
    for (const QString &key : chosen) {
        ExportSource *source = add(ExportSource::gauge, key, QString());
        if (options.reprocess && gaugeIsZirUDU(QStringLiteral("%1/%2/gauge.xml").arg(config, key))) {
            source->isZirUDU = true;
            m_hasGeo = true;
        }
        bool ok = false;
        const QString prefix = readTrimmed(QStringLiteral("%1/%2.txt").arg(job, key), &ok);
        source->columnPrefix = ok ? prefix : key;
    }
    // Slots up to 7 take the base name, 8 to 12 the spare one counted from 1, and higher ones an
    // empty prefix. For RD1, slot 3 gives "RD1_3", slot 8 "RD1_SP1" and slot 12 "RD1_SP5".
    auto numbered = [](const QString &base, const QString &spare, int slot) {
        if (slot <= 7)
            return base + QString::number(slot);
        if (slot <= 12)
            return spare + QString::number(slot - 7);
        return QString();
    };
    if (options.exportLineData) {
        for (const QString &name : m_lineFolders) {
            bool plain = false;
            // "slt4" gives the prefix "LINE4"; "slt4-adr2" fails the number test and gives
            // "LINE4-adr2".
            const int slot = slotNumber(name.mid(3), &plain);
            if (plain)
                add(ExportSource::line, QStringLiteral("slt%1").arg(slot),
                    QStringLiteral("LINE%1").arg(slot));
            else // a MODBUS slave's folder "slt%1-adr%2": its own name is the key
                add(ExportSource::line, name, QStringLiteral("LINE") + name.mid(3));
        }
    }
    if (options.exportRD1)
        for (const QString &name : m_rd1Folders) {
            const int slot = slotNumber(name.mid(3));
            add(ExportSource::rd1, QStringLiteral("slt%1").arg(slot),
                numbered(QStringLiteral("RD1_"), QStringLiteral("RD1_SP"), slot));
        }
    if (options.exportWireless)
        for (const QString &name : m_wirelessFolders)
            add(ExportSource::wireless, name, QStringLiteral("Wireless"));
    if (options.exportHubSensors || options.exportHubDetails) {
        for (const QString &name : m_hubFolders) {
            const bool sensor = name.contains(QLatin1String("adr"));
            if ((sensor && !options.exportHubSensors) || (!sensor && !options.exportHubDetails))
                continue;
            if (!sensor) {
                add(ExportSource::hubUnit, name, QStringLiteral("TV"));
                continue;
            }
            // Takes the digits straight after "adr" as the address, so "slt2-adr05" gives 5; the
            // part before the first dash gives hub slot 2.
            const QString afterAdr = name.mid(name.indexOf(QLatin1String("adr")) + 3);
            int digits = 0;
            while (digits < afterAdr.size() && afterAdr.at(digits).isDigit())
                ++digits;
            const int address = afterAdr.left(digits).toInt();
            const QString head = name.section(QLatin1Char('-'), 0, 0);
            // Stays -1 when the name has no slot; the names file is then not looked for and the
            // sensor keeps the name "DOD".
            int hubSlot = -1;
            if (head.contains(QLatin1String("slt"))) {
                const QString afterSlt = head.mid(head.indexOf(QLatin1String("slt")) + 3);
                hubSlot = slotNumber(afterSlt);
            }
            QString sensorName = QStringLiteral("DOD");
            if (hubSlot >= 0) {
                QFile names(QStringLiteral("%1/tarvix/slt%2_names.txt").arg(job).arg(hubSlot));
                if (names.open(QIODevice::ReadOnly | QIODevice::Text)) {
                    while (!names.atEnd()) {
                        const QString line = QString::fromLatin1(names.readLine()).trimmed();
                        // The name is the fourth field, so a line with fewer than three commas has
                        // none.
                        if (line.count(QLatin1Char(',')) < 3)
                            continue;
                        if (line.section(QLatin1Char(','), 1, 1).toInt() == address) {
                            // Everything from the fourth field on is the name, commas included:
                            // "1,5,x,North, upper" gives "North, upper" for address 5. The first
                            // matching line wins.
                            sensorName = line.section(QLatin1Char(','), 3).trimmed();
                            break;
                        }
                    }
                }
            }
            // The address is padded to two digits, so address 5 without a listed name becomes
            // "CH05_DOD".
            add(ExportSource::hubSensor, name,
                QStringLiteral("CH%1_%2").arg(address, 2, 10, QLatin1Char('0')).arg(sensorName));
        }
    }
    if (options.exportInputs)
        for (const QString &name : m_inputFolders) {
            const int slot = slotNumber(name.mid(3));
            add(ExportSource::inputs, QStringLiteral("slt%1").arg(slot),
                numbered(QStringLiteral("IN"), QStringLiteral("IN_SP"), slot));
        }
    if (options.exportSystemData)
        add(ExportSource::system, QStringLiteral("System"), QStringLiteral("System"));
    for (ExportSource *source : m_sources)
        resetRunningValues(*source);

    // One spare day on either side: widenRange counts folder days in UTC while dateIn works in the
    // export's zone, so a record's folder can lie a day away from its date there.
    const QDate firstDay = dateIn(options.startTime, options).addDays(-1);
    const QDate lastDay = dateIn(options.endTime, options).addDays(1);
    DeskLog::linef("Limiting dates to range %s to %s", firstDay.toString().toLocal8Bit().constData(),
                   lastDay.toString().toLocal8Bit().constData());
    m_days.clear();
    auto qualifies = [&](const QString &name) {
        const QDate date = DayName::dateOf(name);
        return date.isValid() && date >= firstDay && date <= lastDay;
    };
    for (const QString &name : gaugeDays)
        if (qualifies(name))
            m_days.append(name);
    struct Folder {
        const char *name;
        bool enabled;
    };
    // The names and conditions match the table in findGauges, with system added. A category added
    // only there would bring sources but none of its own days.
    const Folder folders[] = {{"gaugecards", options.exportLineData},
                              {"chargewatch", options.exportRD1},
                              {"wireless", options.exportWireless},
                              {"tarvix", options.exportHubSensors || options.exportHubDetails},
                              {"inputs", options.exportInputs},
                              {"system", options.exportSystemData}};
    for (const Folder &folder : folders) {
        if (!folder.enabled)
            continue;
        // Several categories can hold the same day, so a day already collected is not added again.
        for (const QString &name : listFolder(job + QLatin1Char('/') + QLatin1String(folder.name)))
            if (qualifies(name) && !m_days.contains(name))
                m_days.append(name);
    }
    // The days were gathered category by category, so they need sorting before they are worked
    // through.
    std::sort(m_days.begin(), m_days.end());
    m_currentDay = 0;
    m_exportState = 1;
    m_firstSlice = true;
    // The timer fires only from the event loop, so the values set below are in place before the
    // first slice, provided no slot on exportStarted runs an event loop of its own.
    m_timer->start();
    m_lastProgress = 0;
    emit exportStarted();
    m_daysDone = 0;
}
