// The live line graph of a gauge-line card: line voltage over line current as two stacked
// traces with a grid, the window's minimum, maximum and average and the line's idle levels.
// It keeps the last 10,000 stored samples of each trace in fixed buffers.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QTimer>
#include <QtWidgets/QWidget>

#include <functional>

class GenericGaugeCardController;
class QPainter;

class widgetGraph : public QWidget
{
    Q_OBJECT
public:
    static constexpr int Capacity = 10000;
    static constexpr double NoValue = -999.0;
    static constexpr int CalibrationBytes = 174;
    static constexpr quint32 CalibrationMagic = 0x12AB34BA;

    explicit widgetGraph(QWidget *parent = nullptr);

    void setController(GenericGaugeCardController *controller) { m_controller = controller; }
    void setSlot(int slot) { m_slot = slot; }
    // 1 << the view index: 1 and above 64 calibrated, 2..64 raw values.
    void setViewMode(int viewMode) { m_viewMode = viewMode; }
    // Store one sample in every (seconds - 1) + 1; a change clears the data.
    void setSpeed(int seconds);
    void setZoom(int factor);
    void setPaused(bool paused);
    bool isPaused() const { return m_paused; }

    int slot() const { return m_slot; }
    int zoom() const { return m_zoom; }
    int speed() const { return m_speed; }
    int viewMode() const { return m_viewMode; }
    float sampleRate() const { return m_sampleRate; }
    bool isPairMode() const { return m_pairMode; }
    int storedCount() const { return m_count; }
    double voltageSample(int index) const { return m_voltage[index]; }
    double currentSample(int index) const { return m_current[index]; }
    // The milliseconds clock the idle levels age by (tests give their own).
    void setClock(std::function<qint64()> nowMilliseconds);

public slots:
    void handleDataClear();
    void handleSampleRate(float sampleRate);
    void handleLineIdleLevels(float voltage, float current);
    void handleNewData(int samplesPerBucket, int slot, int *samples, int sampleCount);
    void setCalibration(float voltageOffset, float voltageFactor, float currentOffset, float currentFactor);
    // A card's flash calibration block; taken whole only with its magic word.
    void setCalibration(const QByteArray &flashData);
    void onTimer();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void storeSample(const int *samples, int index, int samplesPerBucket, double *previousVoltage,
                     double *previousCurrent, double *voltage, double *current) const;
    void readPolynomials();
    // A grid line's label, drawn after both plots; it stays inside its plot's rows (first to
    // last), where no summary text lies.
    struct GridLabel {
        int y;
        int firstRow;
        int lastRow;
        QString text;
    };
    void drawPlot(QPainter &painter, const double *values, int start, int n, int base, int plotHeight,
                  const QString &unitsClass, double limit, const QColor &traceColour, float idleValue,
                  const QString &name, QList<GridLabel> *labels);
    void drawTrace(QPainter &painter, const double *values, int start, int n, int base, int plotHeight,
                   double minimum, double range);

    GenericGaugeCardController *m_controller = nullptr;
    double m_voltage[Capacity];
    double m_current[Capacity];
    int m_slot = 0;
    int m_count = Capacity;
    int m_zoom = 1;
    int m_viewMode = 1;
    int m_speed = 0;
    int m_skipCountdown = 0;
    bool m_paused = false;
    float m_sampleRate = 10000.0f;
    QByteArray m_calibration;
    float m_voltagePoly[5] = {};
    float m_currentPoly[5] = {};
    qint64 m_idleAt = 0;
    float m_idleVoltage = 0.0f;
    float m_idleCurrent = 0.0f;
    bool m_pairMode = false;
    QTimer m_timer;
    std::function<qint64()> m_now;
};
