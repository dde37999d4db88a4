// One slave device on a MODBUS master line: its address, its own copy of its slave type,
// its settings and line voltage, and the state machine that, in turn with the other slaves
// of the card, asks the port process for its gauges' readings and its line values.
#pragma once

#include "cards/CardDayFile.h"

#include <QByteArray>
#include <QObject>
#include <QString>

class DataFile;
class DebugTextTarget;
class Gauge;
class MODBUSMaster;
class MODBUSMasterSlaveType;
class Message;
class QXmlStreamReader;
class QXmlStreamWriter;

class MODBUSMasterSlave : public QObject
{
    Q_OBJECT

public:
    enum State { Idle = -1, PollGauge = 1, GetLineData = 2, InvalidState = 999 };
    // Why the slave waits for the bus.
    enum BusReason { NoReason = 0, ReasonPoll = 1, ReasonLineData = 2 };

    // Milliseconds: a request without an answer, between line-data requests, between poll
    // cycles, between line records, and how fresh line values must be for one.
    static constexpr quint32 StateTimeoutMs = 5000;
    static constexpr quint32 LineDataIntervalMs = 5000;
    static constexpr quint32 PollIntervalMs = 1000;
    static constexpr quint32 LineRecordIntervalMs = 30000;
    static constexpr quint32 LineValuesFreshMs = 9999;
    // The float a missing reading carries (bits 0xF179344E).
    static constexpr float NoReading = -1.234e30f;

    MODBUSMasterSlave(MODBUSMaster *card, int address, const MODBUSMasterSlaveType *type, QObject *parent);
    ~MODBUSMasterSlave() override;

    int address() const { return m_address; }
    MODBUSMasterSlaveType *slaveType() const { return m_slaveType; }
    // The type name this slave is saved with (the name read from the file when the type was
    // missing from the library).
    QString slaveTypeName() const;
    float lineVoltage() const { return m_lineVoltage; }
    const QByteArray &dynamicSettingsData() const { return m_dynamicSettingsData; }
    int activeGaugeAddress() const { return m_activeGaugeAddress; }
    State state() const { return m_state; }
    static QString stateText(int state);
    bool busHeld() const { return m_busHeld; }
    float lineVoltageReading() const { return m_lineVoltageReading; }
    float lineCurrentReading() const { return m_lineCurrentReading; }
    bool markedForDeletion() const { return m_markedForDeletion; }
    bool typeUpdatePending() const { return m_typeUpdatePending; }

    // The slave element of the card section; false for a missing type or an element with
    // children (the reader then stands at the element's end either way).
    bool load(QXmlStreamReader &reader);
    bool save(QXmlStreamWriter &writer) const;

    virtual void runSlice();
    void checkState();
    void sendStateRequest();
    void setActiveGauge();
    void nextGauge();
    // A record from the port process, routed here by its address.
    void handleModbusMessage(const Message &message);
    void handleLineValues(float voltage, float current);
    void busGranted() { m_busHeld = true; }
    void busReleased() { m_busHeld = false; }
    // Makes the request the slave waits for due at once.
    void prepareForBus();
    // From the desktop: new settings (and line voltage when the type can set it).
    void writeSettings(int connectionID, float lineVoltage, const QByteArray &data);
    // Makes the slave's gauge at that index; false when it cannot be made.
    bool addGauge(int index);
    // Takes a loaded gauge into the card's gauge manager.
    bool addGauge(Gauge *gauge);
    bool removeGauge(int index);
    bool removeGauge(Gauge *gauge);
    void removeGauges();
    int gaugeCount() const;
    void pendingSlaveTypeUpdate() { m_typeUpdatePending = true; }
    void markForDeletion() { m_markedForDeletion = true; }
    // The deletion could not be saved: the slave stays.
    void cancelDeletion() { m_markedForDeletion = false; }
    // "<config>/<job>/slt<slot>_adr<address>" (unit path).
    QString configDirectory() const;

    // The day's "rawData.gdf" of the slave's line records (MBML: voltage, current).
    static constexpr int LineRecordID = 99;
    bool recreateFiles();
    void checkForFileRollover();
    bool writeRawRecord(quint32 time, float voltage, float current);
    static bool addRawRecordTypes(DataFile &file);
    bool safeForFileRollover(const QString &date);
    bool dateStringInUse(const QString &date) const;
    bool allFilesAreOnDate(const QString &date) const;
    const QString &currentDateString() const { return m_rawData.dateString(); }

private:
    void log(const char *format, ...) const __attribute__((format(printf, 2, 3)));
    void setState(State state);
    void goIdle();
    void sendToProcess(const Message &message);
    quint32 now() const;
    Gauge *gaugeAt(int address) const;

    MODBUSMaster *m_card;
    bool m_busHeld = false;
    State m_state = Idle;
    quint32 m_stateSince;
    quint32 m_lastPollTicks = quint32(-1);
    quint32 m_lastLineDataTicks = quint32(-1);
    int m_activeGaugeAddress = -1;
    int m_address;
    quint32 m_lastLineRecordTicks;
    quint32 m_lineValuesSince;
    float m_lineVoltageReading = -999.0f;
    float m_lineCurrentReading = 0.0f;
    BusReason m_pendingBusReason = NoReason;
    bool m_typeUpdatePending = false;
    bool m_markedForDeletion = false;
    MODBUSMasterSlaveType *m_slaveType; // owned copy
    float m_lineVoltage = 0.0f;
    QByteArray m_dynamicSettingsData;
    // What the file said for a type the library lacked, kept for the next save.
    bool m_typeMissing = false;
    QString m_missingTypeName;
    QString m_missingLineVoltage;
    QString m_missingDynamicData;
    DebugTextTarget *m_debugTarget;
    CardDayFile m_rawData;
};
