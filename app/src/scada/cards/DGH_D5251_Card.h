// The DGH D5251 card: the virtual card (slot = serial port + 8) of a four-channel 4-20 mA
// module read by voltsampler. Once per sample interval it asks for the four currents,
// scales them, publishes the input mnemonics, records them and sends them to the desktops.
#pragma once

#include "CardDayFile.h"
#include "CardTypeTable.h"
#include "ExpansionCard.h"
#include "LinkCommandTable.h"

class DataFile;
class Message;

class DGH_D5251_Card : public ExpansionCard
{
    Q_OBJECT

public:
    enum Command {
        DGH_D5251_READ_INPUTS = 110,
    };
    static constexpr int RawRecordID = 105;
    static constexpr int Lines = 4;

    DGH_D5251_Card(int slot, QObject *parent);
    ~DGH_D5251_Card() override;

    quint32 type() const override { return CardType::DGH_D5251; }
    QString typeText() const override { return QStringLiteral("voltsampler-driver"); }
    QString typeName() const override { return QStringLiteral("VOLTSAMPLER"); }
    bool load(QXmlStreamReader &reader) override;
    bool save(QXmlStreamWriter &writer) const override;
    bool defaultSettings() override;
    void runSlice() override;

    bool initialize();
    void handleModbusMessage(const Message &message);
    void setSampleRate(int seconds);
    void setScaling(int line, float value4mA, float value20mA);
    bool writeRawRecord(const float currents[4], const float scaled[4]);
    void checkForFileRollover();
    bool recreateFiles();
    static bool addRawRecordTypes(DataFile &file);
    QString currentDateString() const { return _rawData.dateString(); }

    int sampleRate() const { return _sampleRate; }
    float current(int line) const { return _current[line]; }
    float scaled(int line) const { return _scaled[line]; }
    float output4mA(int line) const { return _output4mA[line]; }
    float output20mA(int line) const { return _output20mA[line]; }

private:
    void resetScaling();

    int _sampleRate = 5;
    float _output4mA[Lines];
    float _output20mA[Lines];
    float _current[Lines] = {0, 0, 0, 0};
    float _scaled[Lines] = {0, 0, 0, 0};
    qint32 _lastSampleTime = 0;
    CardDayFile _rawData;
    DebugTextTarget *_debug;
};
