// The base of the line decoders: the gauges a decoder holds, the gauge whose answer is
// expected, and the diagnostic capture of one exchange (samples, transition bytes, events),
// which it writes into ".rec" files.
#pragma once

#include "DataEvent.h"
#include "GaugeFrame.h"

#include <QList>
#include <QObject>

#include <vector>

class Gauge;
class GaugeManager;
class LogSink;

class GaugeDecoder : public QObject
{
    Q_OBJECT

public:
    static constexpr int CaptureSamples = 100000;
    static constexpr int CaptureTransitions = 10000;
    static constexpr int MaximumEvents = 4096;

    GaugeDecoder(GaugeManager *manager, LogSink *log);
    ~GaugeDecoder() override;

    virtual int decoderType() const = 0;
    virtual bool addGauge(Gauge *gauge);
    virtual void removeGauge(Gauge *gauge);
    virtual void setCurrentGauge(Gauge *gauge) { _currentGauge = gauge; }
    virtual QString stateText() const = 0;
    virtual void initialize() = 0;
    virtual void clearPartialFrame() = 0;
    // A block of line sample words; the decoder may replace marker words in place.
    virtual bool addData(quint32 *samples, int count, quint32 firstSequence) = 0;
    // A block of transition-mode words (four interval bytes each).
    virtual bool addDataTR(const quint32 *samples, int count) = 0;
    virtual void handleLatestSequence(quint32 sequence) = 0;
    virtual void sentCommand(int count) { Q_UNUSED(count); }
    virtual int stateForNextGauge() = 0;
    virtual void notifyPowerOff() {}
    virtual void notifyPowerOn() {}

    int state() const { return _state; }
    Gauge *currentGauge() const { return _currentGauge; }
    int gaugeCount() const { return _gauges.size(); }
    bool hasGauge(const Gauge *gauge) const;
    GaugeManager *manager() const { return _manager; }

    void emitDataEvent(Gauge *gauge, const DataEvent &event);
    void addLastFrameSamples(const quint32 *samples, int count, quint32 firstSequence);
    void addLastFrameTransitions(const unsigned char *bytes, int count);
    void clearLastFrameSamples();
    void incrementLastFrameGoodFrames() { ++_lastFrameGoodFrames; }
    void decrementLastFrameGoodFrames() { --_lastFrameGoodFrames; }
    int lastFrameGoodFrames() const { return _lastFrameGoodFrames; }
    void setDebugCaptureMode(bool on) { _debugCaptureMode = on; }
    void setLastFrameSlotAndAddress(int slot, int address)
    {
        _lastFrameSlot = slot;
        _lastFrameAddress = address;
    }
    // Writes the capture into the next of the ten ".rec" files of the slot and address in
    // the diagnostics folder, then clears it; a file that cannot be written keeps it.
    bool saveLastFrame();

    int capturedSampleCount() const { return _lastFrameSampleCount; }
    int capturedTransitionCount() const { return _lastFrameTransitionCount; }
    int capturedEventCount() const { return _events.size(); }

signals:
    void debugText(GaugeDecoder *decoder, const QString &text);
    void stateChange(GaugeDecoder *decoder, int state);
    void utilityFrame();
    void decodedFrame(Gauge *gauge, GaugeFrame *frame);
    void dataEvent(Gauge *gauge, const DataEvent &event);
    void syncFound();
    void markerFound();
    // A capture was saved in capture mode (slot, unit path of the file).
    void captureSaved(int slot, const QString &path);

protected:
    void log(const QString &label, const QString &text) const;

    GaugeManager *_manager;
    LogSink *_log;
    QList<Gauge *> _gauges;
    Gauge *_currentGauge = nullptr;
    std::vector<quint32> _lastFrameSamples;
    std::vector<unsigned char> _lastFrameTransitions;
    int _lastFrameSlot = -1;
    int _lastFrameAddress = -1;
    int _lastFrameSampleCount = 0;
    int _lastFrameTransitionCount = 0;
    quint32 _lastFrameFirstSequence = 0;
    QList<DataEvent> _events;
    int _lastFrameGoodFrames = 10;
    bool _debugCaptureMode = false;
    int _state = 0;
};
