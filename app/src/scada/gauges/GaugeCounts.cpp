// A gauge's counts kept across restarts: the reset marks in its day files and the recounts
// from them at load, the same for every family.
#include "Gauge.h"
#include "GaugeDayRecords.h"

#include "DataFile.h"
#include "DataFileRecord.h"

#include <QtEndian>

#include <algorithm>

bool Gauge::writeErrorResetCounterRecord()
{
    const QString label = counterSource().logLabel;
    return GaugeDayRecords::writeCounterReset(errData(), "err", slot(), address(),
                                              [&](const QString &text) { logLine(label, text); });
}

bool Gauge::writeCalcResetCounterRecord()
{
    const QString label = counterSource().logLabel;
    return GaugeDayRecords::writeCounterReset(calcData(), "calc", slot(), address(),
                                              [&](const QString &text) { logLine(label, text); });
}

// Both marks are attempted even when the first write fails, because each result is stored before
// the two are combined. The counts in memory are cleared regardless of the outcome, while the
// marks make a later recount from the day files start at the same point.
bool Gauge::resetErrorCounters()
{
    clearErrorCounts();
    // The rollover check comes before the marks, so they go through whatever errData() and
    // calcData() return after it.
    checkForFileRollover();
    const bool err = writeErrorResetCounterRecord();
    const bool calc = writeCalcResetCounterRecord();
    return err && calc;
}

// The good count is rebuilt from the calc file, one per calc record after the last reset mark.
// Without a calc file the count in memory stays as it was.
bool Gauge::loadGoodPackets(bool lock)
{
    DataFile *file = calcData();
    if (!file)
        return false;
    const QString label = counterSource().logLabel;
    const auto logText = [&](const QString &text) { logLine(label, text); };
    logText(QStringLiteral("Gauge %1 (%2) counting good packets...").arg(name()).arg(address()));
    const int good = GaugeDayRecords::countGoodFrames(*file, lock, logText);
    setErrorCount(GoodPacket, good);
    logText(QStringLiteral("%1 good packets found.").arg(good));
    return true;
}

bool Gauge::loadErrorCounts(bool lock)
{
    DataFile *file = errData();
    if (!file)
        return false;
    const CounterSource source = counterSource();
    const auto logText = [&](const QString &text) { logLine(source.logLabel, text); };
    logText(QStringLiteral("Gauge %1 (%2) counting errors...").arg(name()).arg(address()));
    // Ids 0 to 9, 251 to 255 and the family's own are skipped silently. Any other unexpected id is
    // logged, and the walk goes on.
    const auto passedOver = [&](quint8 id) {
        return id <= 9 || id >= 251 ||
               std::find(source.ownRecordIds.begin(), source.ownRecordIds.end(), id) !=
                   source.ownRecordIds.end();
    };
    // Held over the clear further down, since the good count comes from the calc file and cannot
    // be rebuilt from this one.
    const qint32 good = errorCount(GoodPacket);
    QMap<qint32, qint32> counts;
    GaugeDayRecords::walkRecords(
        *file, lock,
        [&](quint8 id, const char *bytes, int length) {
            // A mark discards what was counted before it: three BadCRC records, a mark and one
            // more BadCRC give a count of 1.
            if (id == DataFileRecord::CounterReset) {
                counts.clear();
                logText(QStringLiteral("err reset counters record found"));
            } else if (id == DataFileRecord::Erro && length >= 5) {
                ++counts[qFromLittleEndian<qint32>(bytes + 1)];
            } else if (!passedOver(id)) {
                logText(source.unknownRecordText.arg(id));
            }
        },
        logText);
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
        // A GoodPacket code found in this file must not overwrite the good count restored above.
        if (it.key() == GoodPacket)
            continue;
        any = true;
        setErrorCount(it.key(), it.value());
        // The table only serves the log. A code without a name here is still counted.
        for (const auto &n : names) {
            if (n.code == it.key())
                logText(QString::fromLatin1(n.text).arg(it.value()));
        }
    }
    if (!any)
        logText(QStringLiteral("No error records found."));
    return true;
}
