// The VKD analog I/O card: three 4-20 mA inputs and two 4-20 mA outputs on one card, with
// its calibration in the card's SPI flash. Every sample interval it reads the inputs,
// publishes them as input mnemonics, records them in its day file and sends them to the
// desktops; each output follows a manual current or a gauge's pressure or temperature.
#pragma once

#include "CardDayFile.h"
#include "CardTypeTable.h"
#include "ExpansionCard.h"
#include "LinkCommandTable.h"

#include <QByteArray>

class DebugTextTarget;
class DataFile;

class VKDIOCard : public ExpansionCard
{
    Q_OBJECT

public:
    enum Command {};
    static constexpr int Inputs = 3;
    static constexpr int Outputs = 2;
    static constexpr quint32 FlashAddress = 0x100000;
    static constexpr int FlashBlockSize = 253;
    static constexpr quint32 FlashMagic = 0x12AB34BE;
    static constexpr float DefaultInputCounts4mA = 278770.0f;
    static constexpr float DefaultInputCounts20mA = 1383060.0f;
    static constexpr float DefaultOutputCounts4mA = 10805.0f;
    static constexpr float DefaultOutputCounts20mA = 54500.0f;

    // The 253-byte calibration block as kept in flash (little-endian, packed).
    struct IOFlashData {
        quint32 magic = 0;
        quint32 version = 0;
        quint16 size = 0;
        quint8 validInputs = 0;
        quint8 validOutputs = 0;
        float inputCounts4mA[15] = {};
        float inputCounts20mA[15] = {};
        float outputCounts4mA[15] = {};
        float outputCounts20mA[15] = {};
        quint8 crc = 0;

        static IOFlashData fromBytes(const QByteArray &bytes);
        QByteArray toBytes() const; // the crc byte as stored
        // CRC-8 over the first size - 1 bytes (size above 253 counts as 253).
        static quint8 crcOf(const QByteArray &bytes, int size);
    };

    struct InputSettings {
        float scaled4mA = 0.0f;
        float scaled20mA = 10000.0f;
    };
    struct OutputSettings {
        int sourceType = 0; // 0 manual current, 1 gauge pressure, 2 gauge temperature
        int gaugeIndex = 0; // 0..49
        float minValue = 0.0f;
        float maxValue = 10000.0f;
        float manualValue = 0.0f;
    };

    VKDIOCard(int slot, QObject *parent);
    ~VKDIOCard() override;

    quint32 type() const override { return CardType::VKDIO; }
    QString typeText() const override { return QStringLiteral("vkd-io"); }
    QString typeName() const override { return QStringLiteral("LITE_IO"); }
    bool load(QXmlStreamReader &reader) override;
    bool save(QXmlStreamWriter &writer) const override;
    bool defaultSettings() override;
    bool safeForFileRollover(const QString &date) override;
    bool dateStringInUse(const QString &date) const override;
    bool allFilesAreOnDate(const QString &date) const override;
    void runSlice() override;

    bool initialize();
    void writeFlashConfig(const IOFlashData &block);
    bool flashConfigIsValid() const { return _flashConfig.magic == FlashMagic; }
    const IOFlashData &flashConfig() const { return _flashConfig; }

    bool setInputSettings(int line, float scaled4mA, float scaled20mA);
    bool getInputSettings(int line, float &scaled4mA, float &scaled20mA) const;
    // Refuses a line, source type or gauge index out of range, and an empty range.
    bool setOutputSettings(int line, int sourceType, int gaugeIndex, float minValue, float maxValue,
                           float manualValue);
    bool getOutputSettings(int line, int &sourceType, int &gaugeIndex, float &minValue, float &maxValue,
                           float &manualValue) const;
    bool setOutputValue(int line, float milliamps);
    bool getOutputValue(int line, float &sourceValue, float &milliamps) const;
    // Drives an output from a source value over its range, or at a current.
    void setOutput(int line, float value);
    void setOutputMA(int line, float milliamps);
    bool updateOutputValues();
    bool inputValid(int line) const;
    bool outputValid(int line) const;
    void broadcastInputValues();
    void clear();

    void checkForFileRollover();
    bool recreateFiles();
    bool writeRawRecord(quint8 line, quint16 counts, float milliamps, float scaled);

    void setSampleRate(int seconds);
    int sampleRate() const { return _sampleRate; }
    bool setInputCalibration(int line, float counts4mA, float counts20mA);
    bool setOutputCalibration(int line, float counts4mA, float counts20mA);
    // Last values of an accepted line, else 0.
    float currentSourceValue(int line) const;
    float currentValue(int line) const;
    float currentInputCurrent(int line) const;
    float currentInputScaled(int line) const;
    QString currentDateString() const { return _rawData.dateString(); }
    // The output current and source value (MODBUS writes read them back).
    float outputMA(int line) const { return currentValue(line); }
    float output(int line) const { return currentSourceValue(line); }

private:
    bool inputAccepted(int line) const;
    bool outputAccepted(int line) const;
    void setDefaults();
    void readFlashBlock();
    bool readRegister(quint16 reg, quint32 &value) const;
    void writeOutputCounts(int line, float milliamps, float argument, const char *logText);

    int _sampleRate = 1;
    IOFlashData _flashConfig;
    bool _inputValid[Inputs] = {};
    float _inputCounts4mA[Inputs];
    float _inputCounts20mA[Inputs];
    bool _outputValid[Outputs] = {};
    float _outputCounts4mA[Outputs];
    float _outputCounts20mA[Outputs];
    float _outputSourceValue[Outputs] = {};
    float _outputCurrent[Outputs] = {};
    OutputSettings _outputSettings[Outputs];
    float _inputCurrent[Inputs] = {};
    float _inputScaled[Inputs] = {};
    InputSettings _inputSettings[Inputs];
    qint32 _lastSampleTime = 0;
    CardDayFile _rawData;
    DebugTextTarget *_debug;
};
