// streamrelay: every change of the gauge values out of one serial port as "name:value"
// lines, in arrival order, in batches of at most 256 bytes.
#pragma once

#include "SerialFeedProcess.h"

#include <deque>

class StreamRelay : public SerialFeedProcess
{
public:
    // Bytes of one batch at most.
    static constexpr int BatchBytes = 256;
    // Changes kept waiting at most; beyond it the oldest is dropped with a log line.
    static constexpr int MaxQueued = 20000;

    explicit StreamRelay(Clock &clock = Clock::system());

    // One line of a change.
    QByteArray formatRecord(const StreamMnemonicRecord &record);
    // The next batch, taken from the queue; *more is set when lines were left over.
    QByteArray takeBatch(bool *more);
    // Writes one batch; 1 when lines were left in the queue because the batch was full.
    int sendMnemonicRecords();

    int queued() const { return int(m_records.size()); }
    qint64 dropped() const { return m_dropped; }

protected:
    void storeMnemonic(const StreamMnemonicRecord &record) override;
    void runOwnWork() override;

private:
    std::deque<StreamMnemonicRecord> m_records;
    qint64 m_dropped = 0;
};
