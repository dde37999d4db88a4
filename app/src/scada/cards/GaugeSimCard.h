// The gauge simulator card: stands on a gauge line in place of downhole gauges. Its line
// samples go to a simulator decoder that hears the commands on the line and lets the
// simulated gauges of the card's gauge definitions answer through the card; it keeps a
// daily "rawData.gdf" in its day folder.
#pragma once

#include "CardDayFile.h"
#include "CardTypeTable.h"
#include "ExpansionCard.h"

#include <memory>

class DataFile;
class DebugTextTarget;
class GaugeSimDecoder;

class GaugeSimCard : public ExpansionCard
{
    Q_OBJECT

public:
    static constexpr quint32 RolloverCheckMs = 30000;
    static constexpr quint32 GaugeCheckMs = 500;

    GaugeSimCard(int slot, QObject *parent);
    ~GaugeSimCard() override;

    quint32 type() const override { return CardType::GaugeSimulator; }
    QString typeText() const override { return QStringLiteral("gaugesimcard"); }
    QString typeName() const override { return QStringLiteral("GAUGESIM"); }
    GaugeManager *gaugeManager() const override { return m_gaugeManager; }
    bool load(QXmlStreamReader &reader) override;
    bool save(QXmlStreamWriter &writer) const override;
    bool defaultSettings() override;
    void runSlice() override;

    // Board check, day file, gauges, then the line-data tokens.
    bool initialize();
    bool setVoltage(float volts);
    bool setCurrentLimit(float amperes);
    static int voltageToCounts(float volts);
    static int currentToCounts(float amperes);
    static float countsToVoltage(int counts);
    static float countsToCurrent(int counts);

    // Line samples from the driver interface (the block may have its marker words replaced).
    void addData(quint32 *samples, int count, quint32 firstSequence);
    void addDataTR(const quint32 *words, int count);

    void loadGauges();
    void tryLoadGauge(const QString &path);
    GaugeSimDecoder *decoder() const { return m_decoder.get(); }

    void checkForFileRollover();
    bool recreateFiles();
    QString currentDateString() const { return m_rawData.dateString(); }
    static bool addRawRecordTypes(DataFile &file);
    bool writeRawRecord(quint32 time, quint32 raw, float volts, float amperes);

    QString configFile() const;
    QString configFileDirectory() const;
    // The line-data tokens were asked for.
    bool wantsLineData() const { return m_wantsLineData; }

private:
    void debug(const QString &text) const;
    QString folder() const;

    GaugeManager *m_gaugeManager;
    CardDayFile m_rawData;
    quint32 m_lastRolloverCheck = 0;
    quint32 m_lastGaugeCheck = 0;
    bool m_present = false;
    bool m_wantsLineData = false;
    std::unique_ptr<GaugeSimDecoder> m_decoder;
    std::unique_ptr<DebugTextTarget> m_debug;
};
