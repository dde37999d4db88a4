// The coefficients of a generic gauge. A generic gauge's readings arrive in engineering
// units, so calibration leaves a frame alone; the reader recognises a generic COE text.
// Beside that the class carries the typed-field COE form: the text read into a header, a
// text and a value block and a two-variable polynomial, the blocks written back as text, the
// polynomial's evaluation, the temperature counts that give a wanted value, and the
// rewrites of the stored text into a fixed-temperature and a constant form.
#pragma once

#include "GaugeCoefficients.h"

#include <QStringList>

#include <functional>

class GenericGaugeCoefficients : public GaugeCoefficients
{
public:
    static constexpr int HeaderBlockBytes = 32;
    static constexpr int TextBlockBytes = 256;
    static constexpr int ValueBlockBytes = 232;
    static constexpr int TextFieldBytes = 32;
    static constexpr int MaxCoefficients = 25;
    static constexpr int MaxPower = 4;

    explicit GenericGaugeCoefficients(LogSink *log = nullptr);

    // Nothing to clear: only parseFile fills the members.
    void clear() override {}
    // True when a line of the text reads "GenericGauge" once trimmed; fills nothing.
    bool loadContents(const QString &fileName, const QByteArray &contents) override;
    // Generic coefficients are never written back.
    bool save(const QString &fileName) const override;
    // The readings are already in engineering units: the frame stays as it is.
    bool calibrate(const QObject *gauge, GaugeFrame *frame) const override;
    void dumpCoefficients() override;

    // The COE text into its three blocks (byteOrder set: little-endian, clear: big-endian)
    // and the polynomial; false when lines are missing or the orders ask for more than 25
    // coefficients.
    bool parseFile(const QString &text, QByteArray &header, QByteArray &texts, QByteArray &values,
                   bool byteOrder);
    // The blocks back into a COE text; false (text untouched) unless they have their sizes.
    static bool buildFile(QString &text, const QByteArray &header, const QByteArray &texts,
                          const QByteArray &values, bool byteOrder);

    double computeXP(quint32 pressureCounts) const;
    double computeXT(quint32 temperatureCounts) const;
    double calculate(quint32 pressureCounts, quint32 temperatureCounts) const;
    // The temperature count in [from, to] whose value at pressureCounts lies nearest the
    // target (the first of equals); 0 for an empty range.
    quint32 findTempCounts(double target, quint32 pressureCounts, quint32 fromCounts, quint32 toCounts) const;
    // Collapses the polynomial at a fixed temperature: it then depends on XP alone.
    void generateFixedTempCoefficients(quint32 temperatureCounts);
    // Rewrites of the stored text: with the collapsed coefficients (temperature order 0),
    // or as the constant value. Both answer whether the stored text was read whole.
    bool replaceCFF(QString &text);
    bool replaceCFT(QString &text, double value);

    const QString &coeText() const { return _coeText; }
    const QString &headerText() const { return _headerText; }
    qint32 temperatureOrder() const { return _nT; }
    qint32 temperatureExtra() const { return _temperatureExtra; }
    float temperatureScale() const { return _sT; }
    quint32 temperatureOffset() const { return _oT; }
    qint32 pressureOrder() const { return _nP; }
    qint32 pressureExtra() const { return _pressureExtra; }
    float pressureScale() const { return _sP; }
    quint32 pressureOffset() const { return _oP; }
    double coefficient(int index) const { return index >= 0 && index < MaxCoefficients ? _c[index] : 0.0; }
    double matrix(int k, int l) const
    {
        return k >= 0 && k <= MaxPower && l >= 0 && l <= MaxPower ? _m[k][l] : 0.0;
    }
    float trailing1() const { return _trailing1; }
    float trailing2() const { return _trailing2; }

    // The line-by-line readers of the typed-field form. With the failure flag set they read
    // and append nothing; at the end of the lines they set it.
    class LineReader
    {
    public:
        explicit LineReader(const QString &text);
        bool atEnd() const { return _next >= _lines.size(); }
        QString readLine() { return _lines.at(_next++).trimmed(); }

    private:
        QStringList _lines;
        int _next = 0;
    };
    static QString readText(LineReader &in, QByteArray &block, bool &failed);
    static qint32 readShiftedByte(LineReader &in, QByteArray &block, bool &failed, bool byteOrder);
    static quint32 readLong(LineReader &in, QByteArray &block, bool &failed, bool byteOrder);
    static float readFloat(LineReader &in, QByteArray &block, bool &failed, bool byteOrder);
    static double readDouble(LineReader &in, QByteArray &block, bool &failed, bool byteOrder);
    static void padDouble(QByteArray &block);

    // The writers: one line " value\n" each, advancing the byte position by the field size.
    static void appendText(QString &out, const QByteArray &block, int &position);
    static void appendShiftedByte(QString &out, const QByteArray &block, int &position, bool byteOrder);
    static void appendLong(QString &out, const QByteArray &block, int &position, bool byteOrder);
    static void appendFloat(QString &out, const QByteArray &block, int &position, bool byteOrder);
    static void appendDouble(QString &out, const QByteArray &block, int &position, bool byteOrder);

private:
    void rebuildMatrix();
    // Reads the stored text again and writes the parts both rewrites share around the
    // group lines and coefficients that write writes.
    bool rewrite(QString &text, const std::function<void(QString &)> &write);
    double row(int k, double xt) const;

    QString _coeText;
    QString _headerText;
    qint32 _nT = 0;
    qint32 _temperatureExtra = 0;
    float _sT = 0;
    quint32 _oT = 0;
    qint32 _nP = 0;
    qint32 _pressureExtra = 0;
    float _sP = 0;
    quint32 _oP = 0;
    double _c[MaxCoefficients] = {};
    double _m[MaxPower + 1][MaxPower + 1] = {};
    float _trailing1 = 0;
    float _trailing2 = 0;
};
