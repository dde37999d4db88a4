// The gauges of one card's line: it owns them and one decoder per decoder type, feeds the
// line data to the decoders, keeps the line averages, polls the gauges with the line state
// machine (GaugeManagerLine.cpp) and turns decoded frames into records and mnemonics.
#pragma once

#include "DataEvent.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QVector>

#include <vector>

class Clock;
class ExpansionCard;
class Gauge;
class GaugeDecoder;
class GaugeFrame;
class LogSink;
class Message;

class GaugeManager : public QObject
{
    Q_OBJECT

public:
    enum LineState {
        Initializing = 0,
        WaitingForPowerRestored = 10,
        WaitingForPowerRestoredCommsDelay = 11,
        StartOfPoll = 50,
        SelectNextGauge = 100,
        QueryGauge = 200,
        QueryGaugeWaitingForCommand = 201,
        WaitingForResponse = 300,
        InterSampleDelay = 400,
        PowerCycleRecoveryStart = 500,
        PowerCycleRecoveryWaitOff = 501,
        PowerCycleRecoveryWaitOn = 502,
        CustomGaugeSequence = 550,
        HXRGaugeSearchStartDelay = 2700,
        HXRGaugeSearchSelectNextAddress = 2701,
        HXRGaugeSearchWaitingForResponse = 2702,
        HXRAutoVoltStartDelay = 2710,
        HXRAutoVoltSelectNextGauge = 2711,
        HXRAutoVoltWaitingForResponse = 2712,
        HXRSetNewAddressStartDelay = 2720,
        HXRSetNewAddressSend = 2721,
        HXRSetNewAddressChangeDelay = 2722,
        HXRSetNewAddressWaitingForResponse = 2723,
        HXRReadGaugeInfoStartDelay = 2730,
        HXRReadGaugeInfoWaitingForResponse = 2731,
    };
    static constexpr int NoPendingState = 9999;
    // Legacy name of the first state.
    static constexpr int Idle = Initializing;

    explicit GaugeManager(QObject *parent);
    ~GaugeManager() override;

    const QList<Gauge *> &gauges() const { return m_gauges; }
    // Loads one gauge from its settings file (its family read from the file) and adds it.
    bool load(const QString &path);
    bool load(const QString &typeString, const QString &path);
    // The trimmed text of the file's first "gauge-type" element; empty when none.
    QString detectGaugeTypeFromConfigFile(const QString &path) const;
    // A new gauge of the family ("hxr"), or null; the caller owns it.
    Gauge *constructGaugeFromTypeString(const QString &typeString) const;
    // Writes every gauge's own settings file.
    bool save() const;
    // The card's gauge list (0x2100) to a connection, or to every one when negative.
    void sendGaugeListForCard(int connectionId);
    void clearGauges();
    // Takes ownership and puts the gauge on a decoder of its family; a gauge without an
    // index goes to the end of the poll order.
    // With renumber, the unit's gauges are numbered again afterwards.
    bool addGauge(Gauge *gauge, bool renumber = false);
    void removeGauge(Gauge *gauge);
    // The first gauge whose gauge index is the index, or null.
    Gauge *gaugeAtIndex(int index) const;
    Gauge *gaugeAtAddress(int address) const;
    // Sorts the gauges by gauge index and numbers them 0, 1, 2 ... in that order; false when
    // a moved gauge's settings file could not be saved.
    bool renumberGauges();
    bool hasHXRGauge() const;
    // The first gauge, in list order, with a custom command sequence waiting; null when none.
    Gauge *gaugeWithCustomCommands() const;
    bool allGaugesInactive() const;
    const QList<GaugeDecoder *> &decoders() const { return m_decoders; }
    GaugeDecoder *decoderForGauge(const Gauge *gauge) const;

    // Line data from the driver interface.
    bool addData(quint32 *samples, int count, quint32 firstSequence);
    bool addDataTR(const quint32 *samples, int count);
    void handleLatestSequence(qint32 sequence);
    void handleCommandSentACK() { m_commandSentACK = true; }
    // The last complete short block's averages, in counts.
    void getLineAverage(float &current, float &voltage) const;
    float getLongRawCurrentAverageForDelay(int delayMs) const;
    float getLongRawVoltageAverageForDelay(int delayMs) const;
    void setTRTypeCard();
    // The line of a gauge simulator card: its gauges are marked simulated, get no decoder
    // and adding or removing one renumbers no lines.
    void setSimulatedGaugesFlag() { m_simulatedGauges = true; }
    bool simulatedGauges() const { return m_simulatedGauges; }
    bool transitionModeCard() const { return m_shortAverageSamples == 500; }

    // A gauge put a command of count samples on the line.
    void sentCommand(int count);
    // One step of the line state machine.
    void runSlice();

    // The card the line belongs to (the parent), or null.
    ExpansionCard *card() const;
    virtual int slot() const;

    void setClock(Clock *clock) { m_clock = clock; }
    Clock &clock() const;
    // Unit seconds and slice ticks of the current loop turn.
    qint64 currentTime() const;
    quint32 sliceTicks() const;

    void setLog(LogSink *log) { m_log = log; }
    LogSink *log() const { return m_log; }

    // Current counts of the idle line, and the same in amperes.
    quint16 idleCurrentRaw() const { return m_idleCurrentRaw; }
    void setIdleCurrentRaw(quint16 counts) { m_idleCurrentRaw = counts; }
    double idleCurrent() const { return m_idleCurrent; }
    // Counts to volts and amperes with the card's calibration (uncalibrated without a card).
    virtual double adcCountsToVoltageCalibrated(float counts) const;
    virtual double adcCountsToCurrentCalibrated(float counts) const;

    int state() const { return m_state; }
    void setState(int state) { m_state = state; }
    QString stateText() const;
    // The answer of this exchange is dropped on purpose: rest, then poll the next gauge.
    void ignorePacket();
    int ignoredPackets() const { return m_ignoredPackets; }
    void captureDebugData() { m_captureDebugRequested = true; }

    // The line services: queued, run at the next start of a polling pass.
    bool initiateHXRGaugeSearch(int connectionId);
    bool initiateHXRGaugeInfo(int connectionId, int address);
    bool hxrWriteNewAddress(int connectionId, int oldAddress, int newAddress);
    // Measures the line's communication current and proposes a line voltage (0x212E); the
    // notify flag starts a new notification and a fresh retry count.
    bool initiateHXRAutoVolt(bool notify);
    int hxrAutoVoltRetries() const { return m_hxrAutoVoltRetries; }
    // The auto-voltage arithmetic, in single precision, from the lowest and highest
    // communication currents (A) and the idle line voltage (V).
    struct AutoVoltResult {
        float commCurrent, minHeadVoltage, maxHeadVoltage, minLineVoltageDrop, maxLineVoltageDrop;
        float minLineResistance, maxLineResistance, minTargetLineVoltageDrop, maxTargetLineVoltageDrop;
        float minTargetSurfaceVoltage, maxTargetSurfaceVoltage, minSafetyCheckLineVoltageDrop;
        float minSafetyCheckSurfaceVoltage, selectedBeforeFixup, adjusted, selected;
        bool limited;
    };
    static AutoVoltResult hxrAutoVoltTarget(float minCurrent, float maxCurrent, float idleVoltage);
    double idleVoltage() const { return m_idleVoltage; }
    QString hxrFoundAddresses() const { return m_hxrFoundAddresses; }
    // Card waveform heights before each query.
    void setWaveformHeight(int height);
    void setHXRWaveformHeight();

    // Answers to the line services' special commands.
    virtual void handleGaugeSearchResponse(const unsigned char *bytes, int count, bool crcBad);
    virtual void handleSetNewAddressResponse(const unsigned char *bytes, int count, bool crcBad);
    virtual void handleHXRGaugeInfoResponse(const unsigned char *bytes, int count, bool crcBad);
    virtual void addHXRCurrentMeasurement(double amperes);

    // What the line does to its card and the unit; the defaults go through the unit core.
    virtual bool writeCardRegister(int reg, quint32 value);
    virtual quint32 readCardRegister(int reg);
    // Publishes the command for iokeeper ("GaugeCommand.sent", message 102).
    virtual void transmitCommand(const QVector<qint32> &samples, int triggerRegister, qint32 triggerValue);
    // Sets the line voltage (temporary: the configured value stays).
    virtual void setLineVoltage(double volts, bool temporary);
    virtual double configuredVoltage() const;
    // Sends a message to one desktop connection, or to all when the id is negative.
    virtual void sendToDesktop(int connectionId, const Message &message);
    // Posts or updates the service notification (a new one while the id is negative).
    virtual void serviceNotification(const QString &title, const QString &text, int timeoutSeconds);
    // Saves the unit's configuration (after a gauge took its serial number as its name);
    // false when it could not be written.
    virtual bool saveSystemConfiguration();
    // Sets a mnemonic of the unit.
    virtual void setMnemonic(const QString &name, float value);
    virtual void setMnemonic(const QString &name, int value);
    virtual void setMnemonic(const QString &name, const QString &text, int width);
    // The unit-wide numbers of this card's first gauge and of its line.
    virtual int gaugeIndexOffset() const;
    virtual int lineNumber() const;
    // Shows or clears the low line voltage notification.
    virtual void lowVoltageNotification(bool show);

    // Unit path of the folder for diagnostic captures: the one set, else the job's
    // diagnostics folder; empty without storage (captures are not saved).
    QString diagnosticsFolder() const;
    void setDiagnosticsFolder(const QString &folder) { m_diagnosticsFolder = folder; }

    // Test fail percentages and their mode, handed to new decoders.
    void setTestFailPercentages(float temperature, float pressure, float packet, bool testMode);

public slots:
    void frameDecoded(Gauge *gauge, GaugeFrame *frame);
    void handleSyncFound();
    void handleMarkerFound();

signals:
    void dataEvent(Gauge *gauge, const DataEvent &event);

private:
    void logLine(const QString &text) const;
    void enter(int state, int timeoutMs);
    quint32 stateElapsed() const { return sliceTicks() - m_stateStart; }
    quint32 syncElapsed() const { return sliceTicks() - m_syncStart; }
    GaugeDecoder *constructDecoder(int type);
    bool isCompatible(const Gauge *gauge, const GaugeDecoder *decoder) const;
    void selectNextGauge();
    void queryGauge(Gauge *gauge);
    void waitForResponse(Gauge *gauge);
    void startOfPoll();
    // The line services' states (GaugeManagerServices.cpp); true when the state was one.
    bool runServiceState(Gauge *gauge);
    void endService(int timeoutMs = 10000);
    // Sends a special command through the gauge and tells its decoder the answer length.
    bool sendSpecial(Gauge *gauge, quint8 functionCode, const unsigned char data[4], int answerBits);
    void hxrSearchOver();
    void hxrAutoVoltEvaluate();
    void customGaugeSequence(Gauge *gauge);
    // Takes the search's own gauge and its settings folder off the line.
    void removeSearchGauge();
    // A dropped answer during a service: its command goes out once more.
    bool retryServiceCommand();

    QList<Gauge *> m_gauges;
    QList<GaugeDecoder *> m_decoders;
    Clock *m_clock = nullptr;
    LogSink *m_log = nullptr;

    int m_state = Initializing;
    int m_lastLoggedState = -1;
    quint32 m_stateStart = 0;
    int m_stateTimeout = 0;
    quint32 m_syncStart = 0;
    int m_syncTimeout = 0;
    qint32 m_lowVoltageNotificationId = -1;
    bool m_lowVoltageShown = false;
    quint32 m_lowVoltageShownTicks = 0;
    bool m_commandSentACK = false;
    int m_currentGauge = -1;
    bool m_powerCycleNeeded = false;
    int m_framesSinceQuery = 0;
    bool m_captureDebugRequested = false;
    bool m_captureDebugMode = false;
    bool m_lineDataReceived = false;
    bool m_hxrVoltageLimitSet = false;
    int m_pendingState = NoPendingState;
    int m_pendingStateTimeout = 0;
    int m_ignoredPackets = 0;
    // Where polling goes on after another gauge's custom sequence: the index last handled
    // (-1: none yet in this pass), valid while m_resumeSet.
    int m_resumeGauge = -1;
    bool m_resumeSet = false;
    float m_hxrCurrentMin = 1000000.0f, m_hxrCurrentMax = -1000000.0f;
    int m_hxrAutoVoltRetries = 0;
    int m_waveformHeight = -1;
    int m_waveformHeight2 = -1;
    int m_hxrSearchAddress = 32;
    qint32 m_hxrNotificationId = -1;
    bool m_hxrSearchGaugeAdded = false;
    Gauge *m_hxrSearchGauge = nullptr;
    bool m_serviceRetried = false;
    bool m_retryPending = false;
    int m_hxrConnectionId = -1;
    QString m_hxrFoundAddresses;
    int m_hxrAddressConnectionId = -1;
    int m_hxrOldAddress = 0;
    int m_hxrNewAddress = 0;
    // The connections and addresses of the queued service; they become the four above at the
    // StartOfPoll that starts it, so a request never changes those of a running service.
    struct QueuedService {
        int connectionId = -1;
        int addressConnectionId = -1;
        int oldAddress = 0;
        int newAddress = 0;
    } m_queued;

    quint32 m_shortVoltageSum = 0, m_shortCurrentSum = 0;
    int m_shortCount = 0;
    float m_shortVoltageTotal = 0, m_shortCurrentTotal = 0;
    int m_shortTotalCount = 1;
    int m_shortAverageSamples = 10000;
    int m_longCount = 0;
    int m_longSamplesPerEntry = 100;
    static constexpr int LongAverageEntries = 200;
    int m_longAverageIndex = 0;
    quint32 m_longCurrentSum = 0, m_longVoltageSum = 0;
    std::vector<int> m_longCurrentAverages = std::vector<int>(LongAverageEntries, 0);
    std::vector<int> m_longVoltageAverages = std::vector<int>(LongAverageEntries, 0);
    quint32 m_lastIdleLevelsTicks = 0;
    bool m_idleLevelsMeasured = false;
    double m_idleVoltage = 0, m_idleCurrent = 0;
    quint16 m_idleVoltageRaw = 0, m_idleCurrentRaw = 0;

    float m_testTemperature = 0, m_testPressure = 0, m_testPacket = 0;
    bool m_testMode = false;
    QString m_diagnosticsFolder;
    bool m_simulatedGauges = false;
};
