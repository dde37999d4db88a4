// The generic gauge's counts from its day files with their reset marks, and the one-minute
// pressure and temperature histories filled from yesterday's and today's calc files.
#include "gauges/GenericGauge.h"
#include "gauges/GaugeDayRecords.h"

#include "Clock.h"
#include "DataFile.h"
#include "DataFileRecord.h"
#include "StorageManager.h"
#include "System.h"
#include "UnitPaths.h"
#include "gauges/GaugeManager.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QtEndian>

#include <algorithm>
#include <functional>
#include <vector>

bool GenericGauge::writeErrorResetCounterRecord()
{
    return GaugeDayRecords::writeCounterReset(errData(), "err", slot(), address(),
                                              [this](const QString &text) { debug(text); });
}

bool GenericGauge::writeCalcResetCounterRecord()
{
    return GaugeDayRecords::writeCounterReset(calcData(), "calc", slot(), address(),
                                              [this](const QString &text) { debug(text); });
}

bool GenericGauge::resetErrorCounters()
{
    clearErrorCounts();
    checkForFileRollover();
    const bool err = writeErrorResetCounterRecord();
    const bool calc = writeCalcResetCounterRecord();
    return err && calc;
}

bool GenericGauge::loadGoodPackets(bool lock)
{
    DataFile *file = calcData();
    if (!file)
        return false;
    debug(QStringLiteral("Gauge %1 (%2) counting good packets...").arg(name()).arg(address()));
    const int good = GaugeDayRecords::countGoodFrames(*file, lock, [this](const QString &text) { debug(text); });
    setErrorCount(GoodPacket, good);
    debug(QStringLiteral("%1 good packets found.").arg(good));
    return true;
}

bool GenericGauge::loadErrorCounts(bool lock)
{
    DataFile *file = errData();
    if (!file)
        return false;
    debug(QStringLiteral("Gauge %1 (%2) counting errors...").arg(name()).arg(address()));
    const qint32 good = errorCount(GoodPacket);
    QMap<qint32, qint32> counts;
    const auto logText = [this](const QString &text) { debug(text); };
    GaugeDayRecords::walkRecords(*file, lock, [&](quint8 id, const char *bytes, int length) {
        if (id == DataFileRecord::CounterReset) {
            counts.clear();
            logText(QStringLiteral("err reset counters record found"));
        } else if (id == DataFileRecord::Erro && length >= 5) {
            ++counts[qFromLittleEndian<qint32>(bytes + 1)];
        } else if (!(id <= 9 || id == DataFileRecord::GEN || id >= 251)) {
            logText(QStringLiteral("Unknown record %1").arg(id));
        }
    }, logText);
    clearErrorCounts();
    setErrorCount(GoodPacket, good);
    static const struct {
        qint32 code;
        const char *text;
    } names[] = {{NoResponse, "Timeouts: %1"},         {GaugeIgnored, "Gave up on gauges: %1"},
                 {FramingError, "Framing errors: %1"}, {BadCRC, "Bad CRCs: %1"},
                 {QualityError, "Quality errors: %1"}, {CorrectedTemperature, "Corrected temperatures: %1"}};
    bool any = false;
    for (auto it = counts.constBegin(); it != counts.constEnd(); ++it) {
        if (it.key() == GoodPacket || it.value() == 0)
            continue;
        any = true;
        setErrorCount(it.key(), it.value());
        for (const auto &n : names) {
            if (n.code == it.key())
                logText(QString::fromLatin1(n.text).arg(it.value()));
        }
    }
    if (!any)
        logText(QStringLiteral("No error records found."));
    return true;
}

void GenericGauge::mnemonicHistoryChanged()
{
    if (GaugeManager *line = manager())
        GaugeDayRecords::publishHistories(line, gaugeIndex() + line->gaugeIndexOffset() + 1, m_pressureHistory,
                                          m_temperatureHistory);
}

void GenericGauge::addFrameToMnemonicHistory(const GaugeFrame &frame)
{
    if (GaugeDayRecords::addToHistories(m_pressureHistory, m_temperatureHistory, quint64(frame.time), frame.pressure,
                                        frame.temperature))
        mnemonicHistoryChanged();
}

bool GenericGauge::populateMnemonicHistoryForFile(DataFile *file, bool lock)
{
    if (!file)
        return false;
    quint64 t = file->creationTime();
    const auto logText = [this](const QString &text) { debug(text); };
    GaugeDayRecords::walkRecords(*file, lock, [&](quint8 id, const char *bytes, int length) {
        switch (id) {
        case DataFileRecord::AbsoluteTime:
            if (length >= 5)
                t = qFromLittleEndian<quint32>(bytes + 1);
            return;
        case DataFileRecord::TimeStep8:
            if (length >= 2)
                t += quint64(qint64(qint8(bytes[1])));
            return;
        case DataFileRecord::TimeStep16:
            if (length >= 3)
                t += quint64(qint64(qFromLittleEndian<qint16>(bytes + 1)));
            return;
        case DataFileRecord::Calc: {
            if (length < 10 || bytes[9] != 0 || !m_pressureHistory.timeForRecord(t))
                return;
            if (m_pressureHistory.isEmpty()) {
                m_pressureHistory.setStartTimestamp(t - t % 60);
                m_temperatureHistory.setStartTimestamp(t - t % 60);
            }
            m_pressureHistory.addRecord(t, qFromLittleEndian<float>(bytes + 1));
            m_temperatureHistory.addRecord(t, qFromLittleEndian<float>(bytes + 5));
            return;
        }
        default:
            if (!(id == 0 || id == 4 || (id >= 6 && id <= 11) || id >= 251))
                logText(QStringLiteral("Unknown record %1").arg(id));
            return;
        }
    }, logText);
    return true;
}

bool GenericGauge::populateMnemonicHistory()
{
    if (g_pSystem)
        g_pSystem->logSystemMessage(QStringLiteral("Gauge %1 (%2) populating mnemonic history...").arg(name()).arg(address()));
    m_pressureHistory.clear();
    m_temperatureHistory.clear();
    StorageManager *storage = g_pSystem ? g_pSystem->storageManager() : nullptr;
    if (storage) {
        GaugeManager *line = manager();
        QDate wanted = (line ? line->clock() : g_pSystem->clock()).now().date().addDays(-1);
        if (!wanted.isValid())
            wanted = (line ? line->clock() : g_pSystem->clock()).now().date();
        const QString job = g_pSystem->job();
        const QString source =
            QStringLiteral("sys%1_slt%2_adr%3.gauge.calc").arg(g_pSystem->serialNumber()).arg(slot()).arg(address());
        const struct {
            const char *text;
            QString root;
            bool reverse;
        } locations[] = {{"checking internal storage location...", storage->internalStorageLocation(), false},
                         {"checking MMC storage location...", storage->cardStorageLocation(), true}};
        for (const auto &location : locations) {
            debug(QString::fromLatin1(location.text));
            if (location.root.isEmpty())
                continue;
            const QString gauges = location.root + QLatin1Char('/') + job + QStringLiteral("/gauges");
            QStringList folders =
                QDir(UnitPaths::machinePath(gauges)).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
            if (location.reverse)
                std::reverse(folders.begin(), folders.end());
            for (const QString &folder : folders) {
                if (folder.startsWith(QLatin1Char('.')) || folder.size() < 10)
                    continue;
                const QDate date(folder.mid(0, 4).toInt(), folder.mid(5, 2).toInt(), folder.mid(8, 2).toInt());
                if (date != wanted)
                    continue;
                debug(QStringLiteral("FOLDER %1").arg(folder));
                const QString path =
                    QStringLiteral("%1/%2/slt%3_adr%4/calcData.gdf").arg(gauges, folder).arg(slot()).arg(address());
                if (!QFile::exists(UnitPaths::machinePath(path)))
                    continue;
                debug(QStringLiteral("LOCATED %1").arg(path));
                DataFile file(source);
                if (!file.open(UnitPaths::machinePath(path), 8192)) {
                    debug(QStringLiteral("FAILED to open data file %1!").arg(path));
                    continue;
                }
                populateMnemonicHistoryForFile(&file, false);
            }
        }
    }
    populateMnemonicHistoryForFile(calcData(), true);
    mnemonicHistoryChanged();
    return true;
}
