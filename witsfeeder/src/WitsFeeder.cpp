// witsfeeder: latest values, the built-in record and the 2 s blocks.
#include "WitsFeeder.h"

#include "SerialLog.h"

#include <cmath>

// Keeps the latest value per mnemonic name and periodically turns those values into framed WITS
// text for the serial port. storeMnemonic fills the table as readings arrive, and runOwnWork calls
// sendMnemonicRecords, which checks each record's timer. A due record goes through buildBlock and
// formatRecord, which look values up by name at that moment, so readings replaced between two
// blocks are not sent. The constructor installs the built-in record as the sole entry in
// m_records.
WitsFeeder::WitsFeeder(Clock &clock)
    : SerialFeedProcess(
          ProcessProfile::forProgram(QStringLiteral("witsfeeder")),
          {QStringLiteral("G[0-9]+T"), QStringLiteral("G[0-9]+P"), QStringLiteral("G[0-9]+time")},
          LogProtocolSerialWITS_L0_Master, clock)
{
    m_records << defaultRecord();
}

WITSRecord WitsFeeder::defaultRecord()
{
    WITSRecord record;
    record.recordID = 4;
    record.enabled = true;
    record.description = QStringLiteral("WITS");
    record.updateInterval = 2000;
    record.lastUpdate = 0;
    for (int kind = 0; kind < 2; ++kind) {
        for (int gauge = 1; gauge <= 4; ++gauge) {
            WITSMnemonicRecord item;
            item.recordID = 4;
            // Gives G1P to G4P the indexes 35 to 38 and G1T to G4T 39 to 42.
            item.indexID = quint8((kind == 0 ? 34 : 38) + gauge);
            item.type = WITSFloat;
            item.localMnemonic = QString::fromLatin1(kind == 0 ? "G%1P" : "G%1T").arg(gauge);
            item.witsMnemonic = item.localMnemonic;
            // With the offset of 32 below, a temperature of 100 goes out as 32 + 100 * 1.8 = 212;
            // pressures pass unchanged.
            item.factor = kind == 0 ? 1.0f : 1.8f;
            item.offsetAfter = kind == 0 ? 0.0f : 32.0f;
            record.mnemonics << item;
        }
    }
    return record;
}

StreamMnemonicRecord WitsFeeder::findMnemonic(const QString &name) const
{
    for (const StreamMnemonicRecord &record : m_mnemonics) {
        if (record.name == name)
            return record;
    }
    return StreamMnemonicRecord();
}

QByteArray WitsFeeder::formatRecord(const WITSMnemonicRecord &item)
{
    const StreamMnemonicRecord value = findMnemonic(item.localMnemonic);
    // An empty name is findMnemonic's mark for "not found".
    if (value.name.isEmpty())
        return QByteArray();
    // The remainders hold each number to two digits, so record 4, index 35 gives "0435".
    QString line = QString::asprintf("%02d%02d", item.recordID % 100, item.indexID % 100);
    switch (item.type) {
    case WITSFloat: {
        // A value that came as an integer is printed by its value.
        const float input =
            value.type == StreamMnemonicRecord::Int ? float(value.intValue) : value.floatValue;
        const float scaled = item.offsetAfter + (input - item.offsetBefore) * item.factor;
        // WITS has no text for a value that is no number: the item is left out.
        if (!std::isfinite(scaled)) {
            log("%02d%02d %s is no number (%f), left out", item.recordID % 100, item.indexID % 100,
                item.localMnemonic.toLatin1().constData(), double(scaled));
            return QByteArray();
        }
        line += QString::asprintf("%.6f", double(scaled));
        break;
    }
    case WITSLong:
        line += QString::number(value.intValue);
        break;
    case WITSUnsigned:
        line += QString::number(quint32(value.intValue));
        break;
    case WITSString:
        line += value.textValue;
        break;
    }
    line += QLatin1String("\r\n");
    const QByteArray bytes = line.toLatin1();
    log("%s", bytes.trimmed().constData());
    return bytes;
}

QByteArray WitsFeeder::buildBlock(const WITSRecord &record)
{
    QByteArray lines;
    for (const WITSMnemonicRecord &item : record.mnemonics)
        lines += formatRecord(item);
    // Without this, a record with no printable items would send a bare header and trailer.
    if (lines.isEmpty())
        return QByteArray();
    return QByteArrayLiteral("&&\r\n") + lines + QByteArrayLiteral("!!\r\n");
}

int WitsFeeder::sendMnemonicRecords()
{
    const quint32 ticks = quint32(clock().ticks());
    for (WITSRecord &record : m_records) {
        // The unsigned difference stays right when the tick counter wraps: from 4294967000 to 2000
        // it gives 2296, which exceeds 2000, so the record is due.
        if (!record.enabled || quint32(ticks - record.lastUpdate) <= record.updateInterval)
            continue;
        // Stamped even if the block turns out empty, so the next try waits a full interval.
        record.lastUpdate = ticks;
        const QByteArray block = buildBlock(record);
        if (!block.isEmpty())
            sendData(block);
    }
    return 0;
}

void WitsFeeder::storeMnemonic(const StreamMnemonicRecord &record)
{
    // Replacing in place keeps names unique and lets known names update even when the table is
    // full.
    for (StreamMnemonicRecord &stored : m_mnemonics) {
        if (stored.name == record.name) {
            const float previous = stored.floatValue;
            stored = record;
            log("Mnemonic %s : %f (%f)", record.name.toLatin1().constData(), double(record.floatValue),
                double(previous));
            return;
        }
    }
    if (m_mnemonics.size() >= MaxMnemonics) {
        if (!m_fullLogged)
            log("mnemonic table full (%d names), dropping %s", MaxMnemonics,
                record.name.toLatin1().constData());
        // Never cleared here, so only the first dropped name is logged.
        m_fullLogged = true;
        return;
    }
    m_mnemonics << record;
}

void WitsFeeder::runOwnWork()
{
    sendMnemonicRecords();
}
