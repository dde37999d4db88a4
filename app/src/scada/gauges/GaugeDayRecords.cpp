/*
 * Reads and writes the day-file records that the gauge families have in common, and feeds the
 * pressure and temperature histories. Recounting goes through walkRecords(), which hands each
 * record to a callback and puts the read position back, so a caller decides only what a record
 * means. A counter reset mark is a record of its own: writers append it, and a recount starts
 * again from zero when it meets one. Nothing is kept here between calls; the files, histories and
 * log callback belong to the caller.
 */
#include "gauges/GaugeDayRecords.h"

#include "DataFile.h"
#include "DataFileRecord.h"
#include "MnemonicHistory.h"
#include "gauges/GaugeManager.h"

#include <QtEndian>

#include <cstring>
#include <vector>

namespace GaugeDayRecords
{

// Stops at the first refusal; the type and the fields accepted before it are not taken back here.
bool declare(DataFile &file, const char *name, quint8 id, std::initializer_list<Field> fields)
{
    const int index = file.addRecordType(QString::fromLatin1(name), id);
    if (index < 0)
        return false;
    for (const Field &f : fields) {
        if (!file.addRecordTypeMnemonic(index, QString::fromLatin1(f.name), f.type, f.width))
            return false;
    }
    return true;
}

bool walkRecords(DataFile &file, bool lock, const Visit &visit, const Log &log)
{
    if (lock)
        file.lock();
    // Saved after locking and restored before unlocking, so with lock set the moved position stays
    // inside the locked stretch.
    const qint64 kept = file.location();
    const bool ok = file.seekToFirstRecord();
    if (!ok) {
        log(QStringLiteral("FAILED TO SEEK TO FIRST RECORD!"));
    } else {
        std::vector<char> buffer(65536);
        for (;;) {
            DataFileRecord::Type id;
            const int length = file.readRecord(buffer.data(), int(buffer.size()), id);
            // Only a negative length ends the walk. A record of length 0 is still visited, so a
            // visitor has to check the length before it reads bytes.
            if (length < 0)
                break;
            visit(quint8(id), buffer.data(), length);
        }
    }
    file.seekToOffset(kept);
    if (lock)
        file.unlock();
    return ok;
}

bool writeErrorRecord(DataFile *file, qint64 time, qint32 code, const QByteArray &text, int textBytes,
                      const Log &log)
{
    if (!file) {
        log(QStringLiteral("NO _errData!"));
        return false;
    }
    // The time is a record of its own and goes first, so an error is never written when its
    // timestamp failed.
    if (!file->addRecordTimestamp(static_cast<quint32>(time))) {
        log(QStringLiteral("writeErrorRecord failed to add timestamp"));
        return false;
    }
    // One id byte, four code bytes, then the text block. With textBytes 64 the record is 69 bytes,
    // and a text of 100 bytes is cut to 63, leaving the last byte zero.
    std::vector<char> record(size_t(1 + 4 + textBytes), 0);
    record[0] = char(DataFileRecord::Erro);
    qToLittleEndian<qint32>(code, record.data() + 1);
    const QByteArray kept = text.left(textBytes - 1);
    std::memcpy(record.data() + 5, kept.constData(), size_t(kept.size()));
    if (!file->writeRecord(record.data(), int(record.size()))) {
        log(QStringLiteral("writeErrorRecord failed to write record"));
        return false;
    }
    return true;
}

bool writeCounterReset(DataFile *file, const char *kind, int slot, int address, const Log &log)
{
    if (!file) {
        log(QStringLiteral("NO _%1Data!").arg(QLatin1String(kind)));
        return false;
    }
    // The mark is the id byte alone; kind only changes the log text.
    const char record = char(DataFileRecord::CounterReset);
    if (!file->writeRecord(&record, 1))
        return false;
    log(QStringLiteral("Wrote %1 file reset counter record for gauge slot %2 address %3")
            .arg(QLatin1String(kind))
            .arg(slot)
            .arg(address));
    return true;
}

// The result of the walk is not passed on, so a file whose first record cannot be reached counts
// as 0.
int countGoodFrames(DataFile &file, bool lock, const Log &log)
{
    int good = 0;
    walkRecords(
        file, lock,
        [&](quint8 id, const char *, int) {
            if (id == DataFileRecord::Calc) {
                ++good;
            } else if (id == DataFileRecord::CounterReset) {
                good = 0;
                log(QStringLiteral("calc reset counters record found"));
            }
        },
        log);
    return good;
}

void publishHistories(GaugeManager *line, int gaugeNumber, const MnemonicHistory &pressures,
                      const MnemonicHistory &temperatures)
{
    if (!line)
        return;
    const QString g = QString::number(gaugeNumber);
    const auto &p = pressures.history();
    const auto &t = temperatures.history();
    for (int i = 0; i < MnemonicHistory::kSlots; ++i) {
        // Steps are padded to three digits: step 7 of gauge 2 becomes G2PH007 and G2TH007.
        const QString step = QStringLiteral("%1").arg(i, 3, 10, QLatin1Char('0'));
        line->setMnemonic(QStringLiteral("G%1PH%2").arg(g, step), p[size_t(i)]);
        line->setMnemonic(QStringLiteral("G%1TH%2").arg(g, step), t[size_t(i)]);
    }
}

bool addToHistories(MnemonicHistory &pressures, MnemonicHistory &temperatures, quint64 time, float pressure,
                    float temperature)
{
    // The pressure history alone decides whether a step is due, and both then get a record with
    // the same time, which keeps their steps paired.
    if (!pressures.timeForRecord(time))
        return false;
    pressures.addRecord(time, pressure);
    temperatures.addRecord(time, temperature);
    return true;
}

} // namespace GaugeDayRecords
