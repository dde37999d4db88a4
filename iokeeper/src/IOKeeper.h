// iokeeper: moves the line samples of the gauge-driver and gauge-simulator cards between
// the card devices and scada. Sample words go out in sequence-numbered blocks of at most
// 250 under an acknowledgement window; gauge commands go onto the line with a marker in
// the sample stream where they went out.
#pragma once

#include "UnitProcess.h"

#include <QtGlobal>

#include <memory>

class LogSink;
class SCircularBuffer;

class IOKeeper : public UnitProcess
{
public:
    static constexpr int SlotCount = 8;          // slots 0..7; 0 is never opened
    static constexpr int RecordSamples = 250;    // samples per record at most
    static constexpr int AckWindow = 6000;       // unacknowledged samples per slot and stream
    static constexpr int BufferBytes = 1200000;  // per slot and stream
    static constexpr int DeviceReadBytes = 8000; // one device read
    static constexpr int ScratchBytes = 8192;    // reads, records and register requests
    static constexpr quint32 PartialBlockAgeMs = 500;
    static constexpr quint32 PartialTRBlockAgeMs = 250;
    static constexpr quint32 MarkerHigh = 0xFFFF0000u;  // upper half of the command marker
    static constexpr quint32 EscapedHigh = 0xFFFE0000u; // card words that looked like one

    // Per slot.
    struct SlotData {
        int fileIO = -1;      // I/O device: sample stream in, command samples out
        int fileTR = -1;      // transition-mode stream device
        int fileControl = -1; // control device: DriverRegisterRequest records
        std::unique_ptr<SCircularBuffer> sampleBuffer;
        std::unique_ptr<SCircularBuffer> trSampleBuffer;
        quint32 startSequence = 0; // sequence of the next sample published on "LineData"
        quint32 lastSend = 0;      // tick of the last "LineData" record; 0 = not yet
        int insertMarker = 0;      // device reads still to carry the command marker
        int commandSamples = 0;    // command words of the last gauge command
        quint32 lastTRSend = 0;    // tick of the last "LineDataTR" record; 0 = not yet
        bool reopening = false;    // a stream device hung up: the slot's devices are reopened
        quint32 lastReopenAttempt = 0;
    };

    explicit IOKeeper(Clock &clock = Clock::system());
    ~IOKeeper() override;

    // Reads what the slots' devices have ready (waiting up to 5 ms); 1 when some read
    // filled its whole request (more may wait), else 0. Draining waits for nothing and
    // answers 1 whenever a read brought samples, so a loop ends only once nothing waits.
    int readADC(bool drain = false);
    // Publishes buffered samples within each slot's acknowledgement window. A slot whose
    // window is full waits; the other slots and streams are still served.
    void processSampleBuffers();
    bool processMessage(Message &message) override;
    // One DriverRegisterRequest (write) to a control device; the write's result, or -1
    // for a slot outside 0..7, a closed device or a request above 8,192 bytes.
    int registerWrite(int fileControl, int slot, int command, const quint32 *data, int wordCount);

    const SlotData &slotData(int slot) const { return m_slots[slot]; }
    int samplesWaitingForAck(int slot) const { return m_samplesWaitingForAck[slot]; }
    int trSamplesWaitingForAck(int slot) const { return m_trSamplesWaitingForAck[slot]; }
    // The slots named on the command line, in order.
    const QList<int> &requestedSlots() const { return m_requestedSlots; }

protected:
    void prepare() override;
    bool parseArgument(char letter, const QString &value) override;
    bool openDevices() override;
    void runOwnWork() override;
    void cleanUp() override;

private:
    bool openSlot(int slot);
    void openDevice(int slot, int &fd, const char *kind);
    // A stream device that reads end of file was closed at the card's end: the slot's
    // devices are closed and opened again (at most once a second while that fails).
    void deviceHungUp(int slot, const char *kind);
    void reopenHungUpSlots();
    void publishStream(int slot, bool transition);
    void handleGaugeCommand(const Message &message);
    void acknowledge(int *table, const Message &message);

    SlotData m_slots[SlotCount];
    int m_samplesWaitingForAck[SlotCount] = {};
    int m_trSamplesWaitingForAck[SlotCount] = {};
    // Consecutive passes a slot's stream found its window full.
    int m_waitingForAcksLoops[SlotCount] = {};
    int m_trWaitingForAcksLoops[SlotCount] = {};
    alignas(4) unsigned char m_tempBuffer[ScratchBytes];
    quint32 m_currentSliceSystemTicks = 0;
    QList<int> m_requestedSlots;
    std::unique_ptr<LogSink> m_bufferLog;
};
