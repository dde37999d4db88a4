// The calibration of a Zenith gauge from its COE text: a span and a zero for pressure and
// for temperature. The reader also decides whether a COE text is a Zenith one.
#pragma once

#include "GaugeCoefficients.h"

class ZenithCoefficients : public GaugeCoefficients
{
public:
    explicit ZenithCoefficients(LogSink *log = nullptr);

    void clear() override;
    // False when the first line does not start with "Zenith"; missing or malformed value
    // lines read as 0 (an empty model).
    bool loadContents(const QString &fileName, const QByteArray &contents) override;
    bool save(const QString &fileName) const override;
    // pressure = P1 x pressSpan + pressZero, temperature = T1 x tempSpan + tempZero.
    bool calibrate(const QObject *gauge, GaugeFrame *frame) const override;
    void dumpCoefficients() override;

    // The COE text of these values ("Zenith", model, address, the four numbers).
    QByteArray buildFile() const;

    const QString &model() const { return _model; }
    int address() const { return _address; }
    double pressSpan() const { return _pressSpan; }
    double tempSpan() const { return _tempSpan; }
    double pressZero() const { return _pressZero; }
    double tempZero() const { return _tempZero; }
    void setValues(const QString &model, int address, double pressSpan, double tempSpan, double pressZero,
                   double tempZero);

private:
    QString _model;
    int _address = -1;
    double _pressSpan = -1.0;
    double _tempSpan = -1.0;
    double _pressZero = -1.0;
    double _tempZero = -1.0;
};
