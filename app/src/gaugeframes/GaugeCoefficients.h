// Coefficient holders that turn a frame's raw words into engineering values, and the HXR
// holder read from its COE text.
#pragma once

#include <QByteArray>
#include <QString>

class GaugeFrame;
class LogSink;
class QObject;

class GaugeCoefficients
{
public:
    explicit GaugeCoefficients(LogSink *log = nullptr);
    virtual ~GaugeCoefficients() = default;

    // load reads at most this much of a file; every COE form is far smaller.
    static constexpr qint64 MaximumContentBytes = 1 << 20;

    virtual void clear() = 0;
    virtual bool loadContents(const QString &fileName, const QByteArray &contents) = 0;
    virtual bool save(const QString &fileName) const = 0;
    // The gauge is passed through for holders that need it; it may be null.
    virtual bool calibrate(const QObject *gauge, GaugeFrame *frame) const = 0;
    virtual void dumpCoefficients() = 0;

    // Reads the file (a path the caller already mapped to the file system). An unreadable
    // file keeps the previous values.
    bool load(const QString &path);
    const QString &fileName() const { return _fileName; }

    // Uniform line feeds (CR LF and lone CR become LF) and one appended zero byte.
    static QByteArray fixNewlines(const QByteArray &bytes);

protected:
    void log(const QString &label, const QString &text) const;

    QString _fileName;
    LogSink *_log;
};

class HXRCoefficients : public GaugeCoefficients
{
public:
    static constexpr int GaugeIdSize = 64;

    explicit HXRCoefficients(LogSink *log = nullptr);

    void clear() override;
    bool loadContents(const QString &fileName, const QByteArray &contents) override;
    bool save(const QString &fileName) const override;
    bool calibrate(const QObject *gauge, GaugeFrame *frame) const override;
    void dumpCoefficients() override;

    int address() const { return _address; }
    bool simulated() const { return _simulated; }
    QByteArray gaugeId() const { return QByteArray(_gaugeId); }
    const QString &model() const { return _model; }

    // Thousandths of degrees F to degrees C; thousandths of psi to psi, and back.
    static float calibrateTemperature(quint32 raw);
    static float calibratePressure(quint32 raw);
    static int unCalibrateTemperature(float celsius);
    static int unCalibratePressure(float psi);

private:
    bool _simulated = false;
    char _gaugeId[GaugeIdSize];
    int _address = 0;
    QString _model;
};
