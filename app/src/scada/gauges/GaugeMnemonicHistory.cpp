// A gauge's one-minute pressure and temperature histories: fed by decoded frames, rebuilt
// from its stored calc files at load, and published; the same for every family but for the
// few choices a family states.
#include "Gauge.h"
#include "GaugeDayRecords.h"

#include "Clock.h"
#include "DataFile.h"
#include "DataFileRecord.h"
#include "DataFileTime.h"
#include "GaugeManager.h"
#include "MnemonicHistory.h"
#include "StorageManager.h"
#include "System.h"
#include "UnitPaths.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QtEndian>

#include <algorithm>

namespace
{

// Fills a gauge's pressure and temperature histories and publishes them through its gauge manager.
// Decoded frames are added one at a time as they arrive. A rebuild empties both histories, reads
// the previous day's stored calc files, then the gauge's current calc file, and publishes once at
// the end. Stored and current files go through the same record reader. Both histories come from
// mnemonicHistorySource(), and a gauge that lacks either one is left without any history work.
bool passedOver(quint8 id, const std::vector<quint8> &ownIds)
{
    // These ids are skipped without a log line. Ids 5 and 12, for example, fall outside the fixed
    // ranges, so this test passes them over only when the family lists them in ownIds.
    return id == 0 || id == 4 || (id >= 6 && id <= 11) || id >= 251 ||
           std::find(ownIds.begin(), ownIds.end(), id) != ownIds.end();
}

} // namespace

// Needs a GaugeManager as parent; without one nothing is published. The number sent is one-based:
// index 2 with an offset of 4 goes out as 7.
void Gauge::mnemonicHistoryChanged()
{
    const MnemonicHistorySource source = mnemonicHistorySource();
    auto *line = qobject_cast<GaugeManager *>(parent());
    if (line && source.pressures && source.temperatures)
        GaugeDayRecords::publishHistories(line, gaugeIndex() + line->gaugeIndexOffset() + 1,
                                          *source.pressures, *source.temperatures);
}

// Publishes only when addToHistories() reports true, so a frame it turns down causes no
// publishing.
void Gauge::addFrameToMnemonicHistory(const GaugeFrame &frame)
{
    const MnemonicHistorySource source = mnemonicHistorySource();
    if (source.pressures && source.temperatures &&
        GaugeDayRecords::addToHistories(*source.pressures, *source.temperatures, quint64(frame.time),
                                        frame.pressure, frame.temperature))
        mnemonicHistoryChanged();
}

// Returns false only for a null file. A gauge without histories, or a file whose records are all
// skipped, still gives true.
bool Gauge::populateMnemonicHistoryForFile(DataFile *file, bool lock)
{
    if (!file)
        return false;
    MnemonicHistorySource source = mnemonicHistorySource();
    if (!source.pressures || !source.temperatures)
        return true;
    MnemonicHistory &pressures = *source.pressures;
    MnemonicHistory &temperatures = *source.temperatures;
    // Calc records are placed by this running time, which starts at the file's creation time and
    // is shared by all calls of the lambda below.
    quint64 t = file->creationTime();
    GaugeDayRecords::walkRecords(
        *file, lock,
        [&](quint8 id, const char *bytes, int length) {
            // Time records are consumed here, before the switch, so they never reach the
            // unknown-record log.
            if (DataFileTime::apply(bytes, length, t))
                return;
            switch (id) {
            case DataFileRecord::Calc: {
                // The last byte read is the status at offset 9, after two four-byte floats at
                // offsets 1 and 5, so a shorter record would be read past its end.
                if (length < 10)
                    return;
                const quint8 status = quint8(bytes[9]);
                // Status 0 is taken for every family, status 100 only where the family accepts
                // flagged temperatures; other records leave both histories untouched.
                const bool taken = status == 0 || (status == 100 && source.takesFlaggedTemperature);
                if (!taken || !pressures.timeForRecord(t))
                    return;
                // Only the first accepted record sets the start. A record at t = 125 starts both
                // histories at 120.
                if (pressures.isEmpty()) {
                    // Both start on the whole minute, so their steps stay together.
                    pressures.setStartTimestamp(t - t % 60);
                    temperatures.setStartTimestamp(t - t % 60);
                }
                pressures.addRecord(t, qFromLittleEndian<float>(bytes + 1));
                temperatures.addRecord(t, qFromLittleEndian<float>(bytes + 5));
                return;
            }
            default:
                if (!passedOver(id, source.ownRecordIds) && source.log)
                    source.log(source.unknownRecordText.arg(id));
                return;
            }
        },
        source.log);
    return true;
}

// The histories must be cleared before any file is read, because the reader sets a new start time
// only when the pressure history is empty.
bool Gauge::populateMnemonicHistory()
{
    MnemonicHistorySource source = mnemonicHistorySource();
    if (!source.pressures || !source.temperatures)
        return true;
    const auto log = [&source](const QString &text) {
        if (source.log)
            source.log(text);
    };
    if (g_pSystem)
        g_pSystem->logSystemMessage(
            QStringLiteral("Gauge %1 (%2) populating mnemonic history...").arg(name()).arg(address()));
    source.pressures->clear();
    source.temperatures->clear();
    StorageManager *storage = g_pSystem ? g_pSystem->storageManager() : nullptr;
    if (storage) {
        auto *line = qobject_cast<GaugeManager *>(parent());
        const QDate today = (line ? line->clock() : g_pSystem->clock()).now().date();
        // An invalid current date has no valid day before it, so the date itself is then kept.
        const QDate wanted = today.addDays(-1).isValid() ? today.addDays(-1) : today;
        const QString job = g_pSystem->job();
        const QString fileName = QStringLiteral("sys%1_slt%2_adr%3.gauge.calc")
                                     .arg(g_pSystem->serialNumber())
                                     .arg(slot())
                                     .arg(address());
        const struct {
            const char *text;
            QString root;
        } locations[] = {{"checking internal storage location...", storage->internalStorageLocation()},
                         {"checking MMC storage location...", storage->cardStorageLocation()}};
        for (const auto &location : locations) {
            log(QString::fromLatin1(location.text));
            // No storage root set: nothing to read there (not the top of the unit's tree).
            if (location.root.isEmpty())
                continue;
            const QString gauges = location.root + QLatin1Char('/') + job + QStringLiteral("/gauges");
            // By name, oldest first: a later file's records then follow an earlier one's, and
            // no earlier value lands in the newest minute.
            const QStringList folders =
                QDir(UnitPaths::machinePath(gauges)).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
            for (const QString &folder : folders) {
                if (folder.startsWith(QLatin1Char('.')) || folder.size() < 10)
                    continue;
                // Takes year, month and day by position, so "2024-03-07" gives 7 March 2024. The
                // separators and anything after the tenth character are ignored, so several
                // folders can match one day.
                const QDate date(folder.mid(0, 4).toInt(), folder.mid(5, 2).toInt(),
                                 folder.mid(8, 2).toInt());
                if (date != wanted)
                    continue;
                log(QStringLiteral("FOLDER %1").arg(folder));
                const QString path = QStringLiteral("%1/%2/slt%3_adr%4/calcData.gdf")
                                         .arg(gauges, folder)
                                         .arg(slot())
                                         .arg(address());
                // A day folder need not hold data for this gauge; such a folder is skipped without
                // a failure message.
                if (!QFile::exists(UnitPaths::machinePath(path)))
                    continue;
                log(QStringLiteral("LOCATED %1").arg(path));
                DataFile file(fileName);
                if (!file.open(UnitPaths::machinePath(path), 8192)) {
                    log(QStringLiteral("FAILED to open data file %1!").arg(path));
                    continue;
                }
                // The stored file is a local object used only in this loop, so it is read without
                // the lock that is requested for the gauge's own calc file below.
                populateMnemonicHistoryForFile(&file, false);
            }
        }
    }
    populateMnemonicHistoryForFile(calcData(), true);
    // Runs even if no record was found, so the cleared histories are published too.
    mnemonicHistoryChanged();
    return true;
}
