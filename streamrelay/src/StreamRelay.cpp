// streamrelay: the change queue, line format and batches.
#include "StreamRelay.h"

#include "SerialLog.h"

// Turns gauge value changes into text lines for one serial port. storeMnemonic() queues each
// record, and runOwnWork() lets takeBatch() format lines from the front of the queue until the
// next one would overflow the batch, which is then sent in one go. Apart from drops at the queue
// limit, a record leaves the queue only when its line is in a batch. Leftover lines make the next
// turn follow without a pause.
StreamRelay::StreamRelay(Clock &clock)
    : SerialFeedProcess(ProcessProfile::forProgram(QStringLiteral("streamrelay")),
                        {QStringLiteral("G[0-9]+T"), QStringLiteral("G[0-9]+P"),
                         QStringLiteral("G[0-9]+name"), QStringLiteral("G[0-9]+time")},
                        LogProtocolSerialStreamer_Master, clock)
{
}

QByteArray StreamRelay::formatRecord(const StreamMnemonicRecord &record)
{
    QString value;
    switch (record.type) {
    case StreamMnemonicRecord::Int:
        value = QString::number(record.intValue);
        break;
    case StreamMnemonicRecord::Float:
        value = QString::asprintf("%g", double(record.floatValue));
        break;
    default:
        value = record.textValue.rightJustified(record.textWidth, QLatin1Char(' '));
        break;
    }
    const QByteArray line = QStringLiteral("%1:%2\r\n").arg(record.name, value).toLatin1();
    log("%s", line.trimmed().constData());
    return line;
}

QByteArray StreamRelay::takeBatch(bool *more)
{
    QByteArray batch;
    bool full = false;
    while (!m_records.empty()) {
        const QByteArray line = formatRecord(m_records.front());
        // Exactly 256 bytes still fit: after 250, a line of 6 is added and one of 7 waits.
        if (batch.size() + line.size() > BatchBytes) {
            // A line longer than a whole batch goes out alone so the queue never stops.
            if (batch.isEmpty()) {
                batch = line;
                m_records.pop_front();
            }
            // Looked at after the pop, so an overlong line that was the last one does not report
            // more.
            full = !m_records.empty();
            break;
        }
        batch += line;
        m_records.pop_front();
    }
    if (more)
        *more = full;
    return batch;
}

int StreamRelay::sendMnemonicRecords()
{
    bool more = false;
    const QByteArray batch = takeBatch(&more);
    if (!batch.isEmpty())
        sendData(batch);
    return more ? 1 : 0;
}

void StreamRelay::storeMnemonic(const StreamMnemonicRecord &record)
{
    if (int(m_records.size()) >= MaxQueued) {
        m_records.pop_front();
        // Tests the count before this drop, so drops 1, 1001, 2001 and so on are logged.
        if (m_dropped++ % 1000 == 0)
            log("change queue full (%d), oldest dropped (%lld so far)", MaxQueued, m_dropped);
    }
    m_records.push_back(record);
}

void StreamRelay::runOwnWork()
{
    if (sendMnemonicRecords() == 1)
        skipNextPause();
}
