// An HXR downhole gauge: an addressed gauge answering each poll with raw pressure and
// temperature words; keeps the five-frame history by which its decoder holds back spikes.
#pragma once

#include "HXRFrame.h"
#include "MnemonicHistory.h"
#include "gauges/Gauge.h"

#include <functional>

class HXRGauge : public Gauge
{
    Q_OBJECT

public:
    static constexpr int HistorySize = 5;
    // History entries older than this (or later than now) are dropped.
    static constexpr qint64 HistorySeconds = 300;

    struct HXRFrameHistory {
        bool sent = false;
        HXRFrame frame;
        double deviationRatio = 1e300;
    };

    HXRGauge(int slot, int address, const QString &name, QObject *parent = nullptr);

    QString typeString() const override { return QStringLiteral("hxr"); }
    int preferredDecoderType() const override { return 71; }
    GaugeCommand *prepareCommand() override;
    int sendCommand(GaugeCommand *command) override;
    void saveLastFrame(const GaugeFrame &frame) override;
    void notifyPowerIsOff() override;
    bool initiateCustomCommand(const QString &command) override;
    QString extendedInfo() const override { return QStringLiteral("hxr"); }

    // Day files: record types, records and the recounts of today's files.
    bool addRawRecordTypes(DataFile &file) override;
    bool addCalcRecordTypes(DataFile &file) override;
    bool addErrorRecordTypes(DataFile &file) override;
    bool writeRawRecord(const GaugeFrame &frame) override;
    virtual bool writeRawVibRecord(const GaugeFrame &frame);
    bool writeCalcRecord(const GaugeFrame &frame) override;
    bool writeErrorRecord(qint64 time, qint32 code, const QString &text) override;
    CounterSource counterSource() const override;
    // MESSAGE_GAUGE_FRAME (0x2200) of a frame.
    bool constructGaugeFrameMessage(const GaugeFrame &frame, Message &message) const override;
    // The 0x2210 status message of an error code (0: a good frame).
    bool buildErrorMessage(qint32 code, const QString &text, Message &message) const;
    using Gauge::setAddress;
    void setAddress(int slot, int address)
    {
        Q_UNUSED(slot);
        Gauge::setAddress(address);
    }

    const HXRFrame &lastFrame() const { return _lastFrame; }
    int gaugeSubType() const { return _gaugeSubType; }
    void setGaugeSubType(int subType) { _gaugeSubType = subType; }
    int hxrPacketsSincePowerOn() const { return _packetsSincePowerOn; }
    void hxrAddPacketCount() { ++_packetsSincePowerOn; }
    qint64 lastValidTemperatureTimestamp() const { return _lastValidTemperatureTimestamp; }
    void setLastValidTemperature(qint64 time, quint16 raw)
    {
        _lastValidTemperatureTimestamp = time;
        _lastValidTemperatureRaw = raw;
    }
    int hxrTimeoutsInRow() const { return _timeoutsInRow; }
    void hxrAddTimeout() { ++_timeoutsInRow; }
    void hxrClearTimeouts() { _timeoutsInRow = 0; }
    bool infoCheckDone() const { return _infoCheckDone; }
    void setInfoCheckDone(bool done) { _infoCheckDone = done; }

    // Pressure and temperature at one-minute steps over the last 30 minutes, published as
    // "G%1PH000".."G%1PH029" and "G%1TH000".."G%1TH029" (position 0 newest).
    const MnemonicHistory &pressureHistory() const { return _pressureHistory; }
    const MnemonicHistory &temperatureHistory() const { return _temperatureHistory; }

    // The unit time the history ages against (the current loop turn's second).
    void setTimeSource(std::function<qint64()> now) { _now = std::move(now); }

    void addFrameHistory(const HXRFrame &frame, bool sent);
    void removeOldFrameHistory();
    bool hasEnoughHistory();
    bool framePassesStdDevChecks(const HXRFrame &frame);
    void markFrameHistoryAsSent(const HXRFrame &frame);
    bool removeFrameFromHistory(const HXRFrame &frame);
    bool hasDelayedFrame(int k) const;
    bool delayedFrameIsBad(int k) const;
    HXRFrame getDelayedFrame(int k) const;
    void markDelayedFrameAsSent(int k);
    bool removeDelayedFrame(int k);
    int frameHistoryCount() const { return _frameHistoryCount; }
    const HXRFrameHistory &frameHistory(int i) const { return _frameHistory[i]; }

protected:
    MnemonicHistorySource mnemonicHistorySource() override;

private:
    static bool sameFrame(const HXRFrame &a, const HXRFrame &b);
    void removeHistoryAt(int index);

    HXRFrame _lastFrame;
    HXRFrameHistory _frameHistory[HistorySize];
    int _frameHistoryCount = 0;
    int _gaugeSubType = 0;
    int _timeoutsInRow = 0;
    int _packetsSincePowerOn = 0;
    qint64 _lastValidTemperatureTimestamp = 0;
    quint16 _lastValidTemperatureRaw = 0;
    bool _infoCheckDone = false;
    quint32 _nextCommandTime = 0;
    std::function<qint64()> _now;
    MnemonicHistory _pressureHistory{QStringLiteral("P")};
    MnemonicHistory _temperatureHistory{QStringLiteral("T")};
};
