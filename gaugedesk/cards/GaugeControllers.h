// Gauge records and the controllers of gauge-bearing cards.
#pragma once

#include "CardController.h"

#include <QtCore/QByteArray>
#include <QtCore/QList>

#include <functional>

class GenericGaugeCardController;
class GaugeDriverPanel;

// The desktop's copy of one gauge's configuration on the unit and its last reading.
class GaugeController : public QObject
{
    Q_OBJECT
public:
    GaugeController(GenericGaugeCardController *card, int address, QObject *parent = nullptr);

    int address() const { return m_address; }
    void setAddress(int address) { m_address = address; }
    GenericGaugeCardController *card() const { return m_card; }
    bool enabled() const { return m_enabled; }
    void setEnabled(bool enabled) { m_enabled = enabled; }
    int gaugeIndex() const { return m_gaugeIndex; }
    void setGaugeIndex(int index) { m_gaugeIndex = index; }
    int secondsPerSample() const { return m_secondsPerSample; }
    void setSecondsPerSample(int value) { m_secondsPerSample = value; }
    int secondsPerLogWrite() const { return m_secondsPerLogWrite; }
    void setSecondsPerLogWrite(int value) { m_secondsPerLogWrite = value; }
    int retryCountBeforePowerCycle() const { return m_retryCountBeforePowerCycle; }
    void setRetryCountBeforePowerCycle(int value) { m_retryCountBeforePowerCycle = value; }
    int powerCyclesUntilIgnored() const { return m_powerCyclesUntilIgnored; }
    void setPowerCyclesUntilIgnored(int value) { m_powerCyclesUntilIgnored = value; }
    int secondsIgnoredUntilRetry() const { return m_secondsIgnoredUntilRetry; }
    void setSecondsIgnoredUntilRetry(int value) { m_secondsIgnoredUntilRetry = value; }
    bool powerCycleRecovery() const { return m_powerCycleRecovery; }
    void setPowerCycleRecovery(bool value) { m_powerCycleRecovery = value; }
    QString name() const { return m_name; }
    void setName(const QString &name)
    {
        m_name = name;
        m_nameKnown = true;
    }
    // Whether the name is the unit's (or the user's) rather than the placeholder made from
    // the system, slot and address.
    bool nameKnown() const { return m_nameKnown && !m_name.isEmpty(); }
    QString serialNumber() const { return m_serialNumber; }
    void setSerialNumber(const QString &value) { m_serialNumber = value; }
    QString desc() const { return m_desc; }
    void setDesc(const QString &value) { m_desc = value; }
    QString coeffFile() const { return m_coeffFile; }
    void setCoeffFile(const QString &value) { m_coeffFile = value; }
    QString extendedInfo() const { return m_extendedInfo; }
    void setExtendedInfo(const QString &value) { m_extendedInfo = value; }
    bool infoReceived() const { return m_infoReceived; }
    void setInfoReceived(bool value) { m_infoReceived = value; }
    int lastTimestamp() const { return m_lastTimestamp; }
    float lastPressure() const { return m_lastPressure; }
    float lastTemperature() const { return m_lastTemperature; }
    int lastStatus() const { return m_lastStatus; }

    void copyFrom(const GaugeController &other);
    void setLastReading(int timestamp, float pressure, float temperature, int status);
    bool hasLastReading() const { return m_lastStatus != -1 || m_lastTimestamp != 0; }
    // Last reading and whether there is one.
    bool lastReading(int *time, float *pressure, float *temperature, int *status) const;
    bool isAutoVoltage() const { return m_extendedInfo.startsWith(QLatin1String("AV")); }
    // Sends the settings to the unit; false (with a log line) when they make no message.
    bool sendSettings();

private:
    int m_address;
    GenericGaugeCardController *m_card;
    bool m_enabled = false;
    int m_gaugeIndex = -1;
    int m_secondsPerSample = 0;
    int m_secondsPerLogWrite = 0;
    int m_retryCountBeforePowerCycle = 3;
    int m_powerCyclesUntilIgnored = 3;
    int m_secondsIgnoredUntilRetry = 1800;
    bool m_powerCycleRecovery = true;
    QString m_name;
    bool m_nameKnown = false;
    QString m_serialNumber;
    QString m_desc;
    QString m_coeffFile;
    QString m_extendedInfo;
    bool m_infoReceived = false;
    int m_lastTimestamp = 0;
    float m_lastPressure = 0.0f;
    float m_lastTemperature = 0.0f;
    int m_lastStatus = -1;
};

// What the gauge-bearing cards (gauge driver, gauge simulator, MODBUS master) share: their
// gauge records, the gauge-list handling, the gauge requests and the gauge signals.
class GenericGaugeCardController : public CardController
{
    Q_OBJECT
public:
    GenericGaugeCardController(SCADAConnection *connection, int slot, QObject *parent = nullptr);
    ~GenericGaugeCardController() override;

    QList<GaugeController *> gauges;
    // The most gauges a card keeps; addresses the unit reports beyond it are dropped.
    static constexpr int MaxGauges = 256;

    virtual void clearGauges();
    virtual void addGauge(int address) = 0;
    virtual void removeGauge(GaugeController *gauge) = 0;
    virtual void setGaugeEnabled(int address, bool enabled);
    virtual void sortGauges();
    virtual bool sendCoefficients(QString file) = 0;
    virtual void setWaveformEnabled(bool on);

    GaugeController *gaugeForAddress(int address) const;

    // Requests about the card's gauges (GaugeCardRequests.cpp). Each is false when it was not
    // sent: no connection, or values that make no message (logged).
    bool requestGaugeInfo(int address);
    bool requestGaugeErrorCounts(int address);
    bool requestGaugeFrame(int address);
    // Moves the gauge to place `index` of the card's list.
    bool reorderGauge(int address, int index);
    // Deletes the gauge on the unit; its record goes when the unit confirms.
    bool deleteGauge(int address);
    // Clears the packet and error counters of every gauge of the card.
    bool clearGaugeErrorCounts();
    bool startHXRGaugeSearch();
    bool startHXRAutoVoltage();
    bool readHXRGaugeInfo(int address);
    bool changeHXRAddress(int oldAddress, int newAddress);
    // The diagnostic files of a gauge: the length of file `index`, and a block's digest or data.
    bool requestDiagnosticFileLength(int address, int index);
    bool requestDiagnosticFileHash(int address, int index, int offset, int length);
    bool requestDiagnosticFileData(int address, int index, int offset, int length);

signals:
    // The gauge signals of the three cards, declared once: a card emits those its messages
    // bring (the line data only the driver and the simulator, the files and readings only the
    // driver and the MODBUS master).
    void newGaugeList(GenericGaugeCardController *controller);
    void gaugeChanged(GenericGaugeCardController *controller, int address);
    void gaugeExtendedInfo(GenericGaugeCardController *controller, int address);
    void eventAddGauge(int address);
    void eventRemoveGauge(int address);
    void eventInfo(QString name, int address);
    void eventErrorMessage(int address, int errorCode, const char *errorString);
    void eventReorder(int address, int index);
    void eventGaugeErrorCounts(int address, int *counts, int count);
    void eventUpdateRowForAddress(int address);
    void eventSelectGauge(int address);
    void eventGaugeTimeout(int address);
    void eventPressure(int address, float pressure);
    void eventTemperature(int address, float temperature, bool isCorrected);
    void eventDecodeText(int address, QString text);
    void eventHandleGaugeData(int address, quint32 timestamp, float pressure, float temperature);
    void newData(int samplesPerBucket, int slot, int *samples, int sampleCount);
    void sampleRate(float sampleRate);
    void gaugeFrameDataItems(int slot, int address, QByteArray serialized);
    void gaugeFileInfo(int slot, int address, int type, int length);
    void gaugeFileData(int slot, int address, int type, int offset, const char *data, int dataLength);
    void gaugeFileHash(int slot, int address, int type, int offset, const char *data, int dataLength);

protected:
    // False, with one debug line, once the card holds MaxGauges gauges.
    bool roomForGauge();
    // The gauge-list handling shared by the gauge driver and simulator cards. Each returns
    // true when it took the message (also when it dropped it for a bad format).
    bool handleSharedGaugeMessage(Message *message, bool countInfo);
    // Line samples that came, after newData went out.
    virtual void countSamples(int count);
    void updateInfoComplete();
    void removeFirstWithAddress(int address);
    // Sends a parsed coefficient file for its gauge (the simulator's: address -1, named and
    // described after the file); false, sending nothing, when the file is unusable.
    bool uploadCoefficients(const QString &file, bool simulated);
    // Sends command with the card's slot and a gauge's address ("cs").
    bool requestForGauge(int command, int address);

    float m_lastSampleRate = 0.0f;
};

class GaugeDriverCardController : public GenericGaugeCardController
{
    Q_OBJECT
public:
    GaugeDriverCardController(SCADAConnection *connection, int cardTypeId, int slot,
                              QObject *parent = nullptr);
    ~GaugeDriverCardController() override;

    int cardType() override { return m_cardTypeId; }
    CardPanel *createPanel(QObject *parent) override;
    void addGauge(int address) override;
    void removeGauge(GaugeController *gauge) override;
    bool sendCoefficients(QString file) override;
    void setWaveformEnabled(bool on) override;
    void setWaveformView(int view);
    void sendWaveformSettings();
    bool hasAVGauge() const;
    bool hideInputsTab() const;
    // Asks the unit for a debug-data capture of the line. Only an asked capture's reports (its
    // start, then its files) go on to the window; others are a debug line.
    void requestCapture();
    // The line's settings (GaugeCardRequests.cpp); false when not sent.
    bool setLineVoltage(float volts);
    bool setCurrentLimit(float amperes);

    float voltageOffsetADC = 0.0f;
    float voltageFactorADC = 1.0f;
    float currentOffsetADC = 0.0f;
    float currentFactorADC = 1.0f;
    qint32 receivedSampleCount = 0;
    bool waveformEnabled = false;
    qint32 waveformView = 0;

    static constexpr int FlashConfigAddress = 0xF0000;
    static constexpr int FlashConfigLength = 174;
    static constexpr quint32 FlashMagic = 0x12AB34BA;

public slots:
    void handleNewMessage(Message *message) override;

signals:
    void gaugeData(GenericGaugeCardController *controller, int address, int timestamp, float pressure,
                   float temperature, int status);
    void lineDataClear();
    void lineIdleLevels(float voltage, float current);
    void gaugeExtendedState(GenericGaugeCardController *controller, int address, QString extendedState);
    void gaugeCustomCommand(GenericGaugeCardController *controller, int address, bool ok);
    void gaugeDiagnosticInfo(int slot, int address, int index, int length, int timestamp);
    void gaugeDiagnosticData(int slot, int address, int index, int offset, const char *data, int dataLength);
    void gaugeDiagnosticHash(int slot, int address, int index, int offset, const char *data, int dataLength);
    void debugCaptureFileReady(int slot, QString filename);
    void avTestState(int timestamp, QString stateText);
    void avTestRecv(int timestamp, int commandSent, QString bitStream);
    void avPromptToRecord(int address, bool showPrompt);
    void avMessage(int slot, int address, QString message);
    void cardReadFlash(int slot, int address, QByteArray data);
    void cardWriteFlash(int slot, int address, int count, int ok);
    void cardErasePage(int slot, int address, int ok);

protected:
    void countSamples(int count) override;

private:
    void handleGaugeFrame(Message *message);
    void handleFlashRead(Message *message);

    PanelPointer<GaugeDriverPanel> m_panel;
    int m_cardTypeId;
    enum class Capture { None, Asked, Started };
    Capture m_capture = Capture::None;
};

// Gauge simulator card: its simulated gauges, their line data and the coefficient upload of
// the simulated gauge (address -1). Counts as complete from the start.
class GaugeSimCardController : public GenericGaugeCardController
{
    Q_OBJECT
public:
    GaugeSimCardController(SCADAConnection *connection, int slot, QObject *parent = nullptr);
    ~GaugeSimCardController() override;

    int cardType() override;
    CardPanel *createPanel(QObject *parent) override;
    void addGauge(int address) override;
    void removeGauge(GaugeController *gauge) override;
    bool sendCoefficients(QString file) override;
    void setWaveformEnabled(bool on) override;
    void sendWaveformSettings();

    CardPanel *panel = nullptr;
    bool waveformEnabled = false;
    qint32 waveformView = 0;

public slots:
    void handleNewMessage(Message *message) override;
};
