// The generic gauge's counts from its day files with their reset marks, and the one-minute
// pressure and temperature histories filled from yesterday's and today's calc files.
#include "GenericGauge.h"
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

Gauge::MnemonicHistorySource GenericGauge::mnemonicHistorySource()
{
    MnemonicHistorySource source;
    source.pressures = &m_pressureHistory;
    source.temperatures = &m_temperatureHistory;
    source.unknownRecordText = QStringLiteral("Unknown record %1");
    source.log = [this](const QString &text) { debug(text); };
    return source;
}

