// A Zenith downhole gauge on a gauge-driver card line: its request, its day-file records,
// the counts from today's files, the frame message, the one-minute pressure and
// temperature history, and the custom command sequences started from the desktop.
#pragma once

#include "ZenithFrame.h"
#include "gauges/Gauge.h"

#include "MnemonicHistory.h"

#include <QElapsedTimer>
#include <QList>

class GaugeManager;

class ZenithGauge : public Gauge
{
    Q_OBJECT

public:
    static constexpr int DecoderType = 10421;
    // Record ids of the day files.
    static constexpr quint8 RawZNRecord = 195;
    static constexpr int RawZNBytes = 33;
    // The system's "never set" float.
    static constexpr float NeverSet = -1.234e30f;

    // Command numbers of the custom sequences: they carry no names or effects.
    enum ZenithCommands { ZenithCommandNone = -1 };
    struct ZenithPendingCommand {
        int command = 0;
        quint8 number = 0;
        bool report = false;
    };
    enum SequenceState { SequenceIdle = 0, SequenceSend = 5, SequenceWait = 10 };

    ZenithGauge(int slot, int address, const QString &name, QObject *parent = nullptr);

    QString typeString() const override { return QStringLiteral("zenith"); }
    int preferredDecoderType() const override { return DecoderType; }
    GaugeCommand *prepareCommand() override;
    int sendCommand(GaugeCommand *command) override;
    void saveLastFrame(const GaugeFrame &frame) override;
    double lastPressure() const override { return _lastFrame.pressure; }
    double lastTemperature() const override { return _lastFrame.temperature; }
    bool constructGaugeFrameMessage(const GaugeFrame &frame, Message &message) const override;
    // Broadcasts the frame message of the last frame.
    bool sendLastFrame() override;

    bool addRawRecordTypes(DataFile &file) override;
    bool addCalcRecordTypes(DataFile &file) override;
    bool addErrorRecordTypes(DataFile &file) override;
    bool writeRawRecord(const GaugeFrame &frame) override;
    bool writeCalcRecord(const GaugeFrame &frame) override;
    bool writeErrorRecord(qint64 time, qint32 code, const QString &text) override;
    CounterSource counterSource() const override;

    // The temperature history starts empty each day.
    bool populateTemperatureHistory() override { return false; }
    const MnemonicHistory &pressureHistory() const { return _pressureHistory; }
    const MnemonicHistory &temperatureHistory() const { return _temperatureHistory; }

    bool hasCustomCommandSequence() const override { return !_pendingCommands.isEmpty(); }
    bool commandSequenceRunSlice() override;
    bool inCustomCommandSequence() const override { return _sequenceState != SequenceIdle; }
    bool initiateCustomCommand(const QString &command) override;
    void startNextCommand();
    static QString commandText(int command);
    void sendActiveCommand();
    void send150Status(const QString &text);
    void log150Message(const QString &text);
    static void log150Message(int slot, int address, const QString &text);

    void setLastValidTemperature(qint64 time, float temperature)
    {
        _lastValidTemperatureTimestamp = qint32(time);
        _lastValidTemperature = temperature;
    }
    qint64 lastValidTemperatureTimestamp() const { return _lastValidTemperatureTimestamp; }
    float lastValidTemperature() const { return _lastValidTemperature; }
    const ZenithFrame &lastFrame() const { return _lastFrame; }
    const QList<ZenithPendingCommand> &pendingCommands() const { return _pendingCommands; }
    int sequenceState() const { return _sequenceState; }
    float voltageBeforeCommand() const { return _voltageBeforeCommand; }

    // The frame message's integers: value x 100000 cut toward zero, held at the int32 limits.
    static qint32 scaledInteger(float value);

protected:
    MnemonicHistorySource mnemonicHistorySource() override;

private:
    GaugeManager *manager() const;
    void setSequenceState(int state);
    quint32 ticks() const;
    void zlog(const QString &text) const { logLine(QStringLiteral("ZenithGauge"), text); }
    void broadcast(const Message &message) const;

    qint32 _lastValidTemperatureTimestamp = 0;
    float _lastValidTemperature = NeverSet;
    ZenithFrame _lastFrame;
    QList<ZenithPendingCommand> _pendingCommands;
    int _sequenceState = SequenceIdle;
    quint32 _sequenceStart = 0;
    ZenithPendingCommand _activeCommand;
    float _voltageBeforeCommand = 0;
    QString _lastStatusText;
    MnemonicHistory _pressureHistory{QStringLiteral("P")};
    MnemonicHistory _temperatureHistory{QStringLiteral("T")};
};
