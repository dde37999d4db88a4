// The Morningstar RD-1 card: the virtual card (slot = serial port + 8) of an RD-1 read by
// chargewatch. It asks for registers 0-11 about every 2 s, publishes the battery voltage
// and temperature, sends them to the desktops and records them every 30 s.
#pragma once

#include "CardDayFile.h"
#include "CardTypeTable.h"
#include "ExpansionCard.h"
#include "LinkCommandTable.h"

class DataFile;
class Message;

class MorningstarRD1Card : public ExpansionCard
{
    Q_OBJECT

public:
    enum Command {
        MORNINGSTAR_RD1_READ_REGISTERS = 110,
    };
    static constexpr int RawRecordID = 97;
    static constexpr int RetryMs = 2000;
    static constexpr int HoldMs = 500;
    static constexpr int RecordMs = 30000;

    MorningstarRD1Card(int slot, QObject *parent);
    ~MorningstarRD1Card() override;

    quint32 type() const override { return CardType::MorningstarRD1; }
    QString typeText() const override { return QStringLiteral("chargewatch-driver"); }
    QString typeName() const override { return QStringLiteral("MORNINGSTAR_RD1"); }
    bool load(QXmlStreamReader &reader) override;
    bool save(QXmlStreamWriter &writer) const override;
    bool defaultSettings() override;
    void runSlice() override;

    bool initialize();
    void handleModbusMessage(const Message &message);
    void handleRead(int firstRegister, int count, const QByteArray &block);
    static bool validate(int first, int count, int expectedFirst, int expectedCount);
    bool writeRawRecord(quint32 second, float batteryVoltage, float temperature);
    void checkForFileRollover();
    bool recreateFiles();
    static bool addRawRecordTypes(DataFile &file);
    QString currentDateString() const { return _rawData.dateString(); }

    float batteryVoltage() const { return _batteryVoltage; }
    float temperature() const { return _temperature; }
    int state() const { return _state; }

private:
    void sendStateRequest();
    void doRetry();
    bool openFiles(bool rollover);

    int _state = 0;
    qint64 _retryStart = -1; // ticks of the last retry or reading; -1 unset
    quint32 _lastReadTicks = 0;
    float _batteryVoltage = 0.0f;
    float _temperature = 0.0f;
    quint32 _lastRecordTicks = 0;
    bool _sharedNamesChecked = false;
    CardDayFile _rawData;
    DebugTextTarget *_debug;
};
