// The 4-20 mA input card: four current loops with switchable loop supplies. Once per
// sample interval it reads the four ADC counts, calibrates and scales them, publishes the
// powered lines as input mnemonics, records them in its day file and sends all four
// lines to the desktops.
#pragma once

#include "CardDayFile.h"
#include "CardTypeTable.h"
#include "ExpansionCard.h"
#include "LinkCommandTable.h"

class DebugTextTarget;

class Analog420InputCard : public ExpansionCard
{
    Q_OBJECT

public:
    enum Command {};
    static constexpr int Lines = 4;
    static constexpr quint32 PowerOnWord = 0x308;

    Analog420InputCard(int slot, QObject *parent);
    ~Analog420InputCard() override;

    quint32 type() const override { return CardType::Analog420Input; }
    QString typeText() const override { return QStringLiteral("analog-420-input"); }
    QString typeName() const override { return QStringLiteral("ANALOG420"); }
    bool load(QXmlStreamReader &reader) override;
    bool save(QXmlStreamWriter &writer) const override;
    bool defaultSettings() override;
    void runSlice() override;

    bool initialize();
    void setPower(int line, bool on);
    void setReconfigure(bool on);
    void setSampleRate(int seconds);
    void setCalibration(int line, float offset, float factor);
    void setScaling(int line, float value4mA, float value20mA);
    bool writeRawRecord(quint8 line, quint16 counts, float current, float output);
    void checkForFileRollover();
    bool recreateFiles();
    QString currentDateString() const { return _rawData.dateString(); }

    // The current of a count: count * 2048 / 32767 / 49.9 mA.
    static float countsToMilliamps(int counts);

    int sampleRate() const { return _sampleRate; }
    bool linePowered(int line) const { return line >= 0 && line < Lines && _linePowered[line]; }
    float currentOffset(int line) const { return line >= 0 && line < Lines ? _currentOffset[line] : 0.0f; }
    float currentFactor(int line) const { return line >= 0 && line < Lines ? _currentFactor[line] : 0.0f; }
    float output4mA(int line) const { return line >= 0 && line < Lines ? _output4mA[line] : 0.0f; }
    float output20mA(int line) const { return line >= 0 && line < Lines ? _output20mA[line] : 0.0f; }
    float current(int line) const { return line >= 0 && line < Lines ? _current[line] : 0.0f; }
    float scaled(int line) const { return line >= 0 && line < Lines ? _scaled[line] : 0.0f; }

private:
    void setDefaults();

    int _sampleRate = 1;
    bool _linePowered[Lines] = {};
    float _currentOffset[Lines] = {};
    float _currentFactor[Lines] = {1, 1, 1, 1};
    float _output4mA[Lines] = {};
    float _output20mA[Lines] = {10000, 10000, 10000, 10000};
    float _current[Lines] = {};
    float _scaled[Lines] = {};
    qint32 _lastSampleTime = 0;
    CardDayFile _rawData;
    DebugTextTarget *_debug;
};
