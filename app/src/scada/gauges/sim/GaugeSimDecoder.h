// The listening side of a gauge simulator card: one decoder per card hears the line's
// commands and keeps one simulated gauge per gauge defined on the card's line. The base
// keeps the board temperature (a day of readings) and the noise the simulated gauges
// draw; the families add the line code (GaugeSimDecoderHXR).
#pragma once

#include "SimNoiseSource.h"
#include "gauges/Gauge.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class DebugTextTarget;
class GaugeManager;
class GaugeSimCard;
class GaugeSimDecoder;

// What the simulator does to the card and reads of the board. The default goes through
// the unit's driver interface; tests record.
class GaugeSimIO
{
public:
    virtual ~GaugeSimIO() = default;
    // The slice ticks of the current main-loop turn.
    virtual quint32 ticks();
    // The board's two temperature sensors, degrees C.
    virtual void readSystemTemperatures(float &first, float &second);
    // One word to a card register; the driver's byte count.
    virtual int writeRegister(int slot, quint16 reg, quint32 value);
    // Words to the card's I/O device; the driver's byte count.
    virtual int writeIO(int slot, const quint32 *words, int count);
};

// One simulated gauge, bound to one gauge of the card's line.
class GaugeSimGauge
{
public:
    GaugeSimGauge(GaugeSimDecoder *decoder, Gauge *gauge);
    virtual ~GaugeSimGauge();

    // A command heard on the line: address in bits 8-15, command in bits 0-7.
    virtual void handleMessage(quint32 message) = 0;
    virtual bool hasMoreData() = 0;
    virtual int sendMoreData() = 0;
    // "name:pressure:temperature"; fewer fields give one atmosphere and 25 degrees C.
    virtual void setDesc(const QString &desc);

    // A simulated gauge of the gauge's family, or null when the family has no simulator.
    static GaugeSimGauge *constructForGauge(GaugeSimDecoder *decoder, Gauge *gauge);

    // Null once the gauge was deleted.
    Gauge *gauge() const { return m_gauge.data(); }
    GaugeSimDecoder *decoder() const { return m_decoder; }
    int address() const { return m_address; }
    float basePressure() const { return m_basePressure; }
    float baseTemperature() const { return m_baseTemperature; }
    void setMark(bool mark) { m_mark = mark; }
    bool isMarked() const { return m_mark; }

protected:
    void debug(const QString &text) const;

    GaugeSimDecoder *m_decoder;
    QPointer<Gauge> m_gauge;
    float m_basePressure = 14.695949f;
    float m_baseTemperature = 25.0f;
    int m_address;
    bool m_mark = false;
    std::unique_ptr<DebugTextTarget> m_debug;
};

class GaugeSimDecoder : public QObject
{
    Q_OBJECT

public:
    static constexpr int HistoryEntries = 1440;
    static constexpr quint32 RunIntervalMs = 62;

    // The line's gauges come from the card's gauge manager, or from the one given (tests).
    explicit GaugeSimDecoder(GaugeSimCard *card, GaugeManager *manager = nullptr);
    ~GaugeSimDecoder() override;

    virtual QString getDecoderType() const = 0;
    virtual bool addData(quint32 *samples, int count, quint32 firstSequence) = 0;
    virtual bool addDataTR(const quint32 *words, int count);
    virtual void initialize();

    // The board's mean temperature over the history, degrees C.
    float latestTemperature() const { return float(double(m_historySum) / 14400.0); }
    // A new noise draw.
    float random() { return m_noise.draw(); }
    SimNoiseSource &noise() { return m_noise; }

    // Follows the line's gauge list (the card calls it every 500 ms).
    void checkGauges();
    // The card's share of a main-loop turn.
    void runSlice();
    void updateTemperatureHistory();

    GaugeSimCard *card() const { return m_card; }
    GaugeManager *gaugeManager() const { return m_manager; }
    int slot() const;
    const QList<GaugeSimGauge *> &simulatedGauges() const { return m_gauges; }
    bool usesFirstSensor() const { return m_useFirstSensor; }

    // Where the simulator's card and board access goes (not owned; null: the driver).
    void setIO(GaugeSimIO *io) { m_io = io ? io : &m_defaultIO; }
    GaugeSimIO &io() const { return *m_io; }

    // The unit path of the noise table's file.
    static QString noiseTablePath() { return QStringLiteral("/root/data/random.dist"); }

protected:
    void debug(const QString &text) const;

private:
    GaugeSimCard *m_card;
    GaugeManager *m_manager;
    quint32 m_lastRun = 0;
    std::vector<int> m_history;
    int m_historyPosition = -1;
    qint64 m_historySum = 0;
    bool m_useFirstSensor = false;
    bool m_temperatureTurn = true;
    SimNoiseSource m_noise;
    QList<GaugeSimGauge *> m_gauges;
    GaugeSimIO m_defaultIO;
    GaugeSimIO *m_io = &m_defaultIO;
    std::unique_ptr<DebugTextTarget> m_debug;
};
