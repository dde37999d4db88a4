// The gauge driver card: powers a gauge line through its voltage and current-limit DACs,
// reads its calibration block from flash, turns line counts into volts and amperes, owns
// the line's gauge manager and records the line's voltage and current every 30 s.
#pragma once

#include "CardDayFile.h"
#include "ExpansionCard.h"

#include <QString>

class DataFile;
class DebugTextTarget;
class Gauge;

class GaugeDriverCard : public ExpansionCard
{
    Q_OBJECT

public:
    // The card's 177-byte flash calibration block (little-endian, packed).
    struct GaugeFlashData {
        static constexpr int Size = 177;
        static constexpr int CardIDOffset = 12; // int32 card id
        static constexpr quint32 Magic = 0x12AB34BA;
        static constexpr quint32 Magic2 = 0x23BC45CB;
        static constexpr quint32 Address = 0xF0000;
        unsigned char bytes[Size];

        GaugeFlashData() { clear(); }
        // All bytes 0, the two ADC factors 1.0, then constructPolys.
        void clear();
        quint32 cardID() const;
        quint32 magic() const;
        quint32 magic2() const;
        bool valid() const { return magic() == Magic; }
        double value(int offset) const;
        void setValue(int offset, double value);
        float poly(int offset, int i) const;
        void setPoly(int offset, int i, float value);
        // Zeroes every polynomial, then volts = factor x - offset for both ADC channels.
        void constructPolys();

        // Offsets of the doubles and polynomials.
        static constexpr int VoltageOffsetDAC = 16, VoltageFactorDAC = 24, CurrentLimitOffsetDAC = 32,
                             CurrentLimitFactorDAC = 40, VoltageOffsetADC = 48, VoltageFactorADC = 56,
                             CurrentOffsetADC = 64, CurrentFactorADC = 72, CrcOffset = 80, Magic2Offset = 84,
                             PolyA = 96, PolyB = 116, VoltagePoly = 136, CurrentPoly = 156, Crc2Offset = 176;
    };

    static constexpr int ReadingIntervalMs = 30000;

    GaugeDriverCard(int slot, quint32 cardType, QObject *parent);
    ~GaugeDriverCard() override;

    quint32 type() const override { return m_cardType; }
    QString typeText() const override;
    QString typeName() const override { return QStringLiteral("GAUGECARD"); }
    GaugeManager *gaugeManager() const override { return m_gaugeManager; }
    bool load(QXmlStreamReader &reader) override;
    bool save(QXmlStreamWriter &writer) const override;
    bool defaultSettings() override;
    bool safeForFileRollover(const QString &date) override;
    bool dateStringInUse(const QString &date) const override;
    bool allFilesAreOnDate(const QString &date) const override;
    void runSlice() override;

    // Board, registers, calibration, day file, gauges and line-data tokens.
    bool initialize();
    bool loadFlashConfig();
    const GaugeFlashData &flashConfig() const { return m_flash; }
    unsigned fpgaVersion() const { return m_fpgaVersion; }
    bool trTypeCard() const { return m_trTypeCard; }
    bool isNewCard() const { return m_newCard; }
    void setNewCard() { m_newCard = true; }
    void clearNewCard() { m_newCard = false; }
    float voltage() const { return m_voltage; }
    float currentLimit() const { return m_currentLimit; }
    // Unless temporary, the value also becomes the configured value. False when the
    // register could not be written.
    bool setVoltage(float volts, bool temporary);
    bool setCurrentLimit(float amperes, bool temporary);
    static int voltageToCounts(double volts);
    static int currentToCounts(double amperes);
    double adcCountsToVoltageCalibrated(float counts) const;
    double adcCountsToCurrentCalibrated(float counts) const;
    // The line's averages: raw word (current << 16 | voltage), volts and amperes.
    void getLineReading(quint32 &raw, float &volts, float &amperes) const;
    float getSampleRate() const;
    // Loads the job's gauges configured for this slot.
    void loadGauges();
    void tryLoadGauge(const QString &path);

    void checkForFileRollover();
    bool recreateFiles();
    QString currentDateString() const { return m_rawData.dateString(); }
    static bool addRawRecordTypes(DataFile &file);
    bool writeRawRecord(quint32 time, quint32 raw, float volts, float amperes);
    // The first gauge of the line with a custom command sequence waiting; null when none.
    Gauge *gaugeWithCustomCommands() const;
    // Without a valid calibration block and with a gauge whose extended information begins
    // with "AV": raises the "Card Uncalibrated" notification, or updates the one it raised.
    void notifyIfUncalibrated();
    // Id of the card's "Card Uncalibrated" notification; -1 when none was raised.
    qint32 uncalibratedNotificationId() const { return m_uncalibratedNotificationId; }
    // Ticks of the last 30-s reading.
    quint32 lastReadingTicks() const { return m_lastReadingTicks; }

private:
    void wantLineData();
    QString folder() const;
    // A card that was found has a day file (a missing card has none to roll over).
    bool hasDayFile() const { return !m_rawData.folder().isEmpty(); }
    void debug(const QString &text) const;

    quint32 m_cardType;
    GaugeManager *m_gaugeManager;
    GaugeFlashData m_flash;
    unsigned m_fpgaVersion = 0;
    bool m_trTypeCard = false;
    bool m_newCard = false;
    bool m_present = false;
    float m_voltage = 0;
    float m_currentLimit = 0;
    quint32 m_lastReadingTicks = 0;
    qint32 m_uncalibratedNotificationId = -1;
    CardDayFile m_rawData;
    DebugTextTarget *m_debug;
};
