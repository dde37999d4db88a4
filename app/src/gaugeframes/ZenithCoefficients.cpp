// The Zenith COE reader, writer and calibration.
#include "ZenithCoefficients.h"

#include "StagedFile.h"
#include "ZenithFrame.h"

#include <QBuffer>
#include <QFile>

// Reads a Zenith COE text into a model, an address and two span and zero pairs, writes them back
// as text, and applies them to the first pressure and temperature floats of a ZenithFrame. The
// value lines carry no labels, so loadContents and buildFile have to keep the same line order.
// loadContents clears the values before it checks the head line, so a refused text leaves the
// cleared state and not the earlier calibration.
ZenithCoefficients::ZenithCoefficients(LogSink *log) : GaugeCoefficients(log)
{
    ZenithCoefficients::clear();
}

void ZenithCoefficients::clear()
{
    _model.clear();
    // Differs from the 0 that a load stores for an unreadable address line.
    _address = -1;
    _pressSpan = _tempSpan = _pressZero = _tempZero = -1.0;
}

void ZenithCoefficients::setValues(const QString &model, int address, double pressSpan, double tempSpan,
                                   double pressZero, double tempZero)
{
    _model = model;
    _address = address;
    _pressSpan = pressSpan;
    _tempSpan = tempSpan;
    _pressZero = pressZero;
    _tempZero = tempZero;
}

bool ZenithCoefficients::loadContents(const QString &, const QByteArray &contents)
{
    // The result holds line feeds alone, which readLine below splits on, and ends in an added NUL.
    // The cut below also takes that NUL off; left in place, it would stick to an unterminated last
    // line and make its number unreadable.
    QByteArray text = fixNewlines(contents);
    // The reader stops at the first NUL.
    const int nul = text.indexOf('\0');
    if (nul >= 0)
        text.truncate(nul);
    clear();
    QBuffer buffer(&text);
    buffer.open(QIODevice::ReadOnly);
    // An overlong line is cut and its rest comes back as the next line. Past the end this gives an
    // empty string, so a short text needs no check of its own.
    auto readLine = [&buffer]() { return QString::fromUtf8(buffer.readLine(1025)).trimmed(); };
    if (!readLine().startsWith(QLatin1String("Zenith")))
        return false;
    auto readNumber = [&]() {
        bool ok = false;
        const double value = readLine().toDouble(&ok);
        return ok ? value : 0.0;
    };
    _model = readLine();
    bool ok = false;
    _address = readLine().toInt(&ok);
    if (!ok)
        _address = 0;
    _pressSpan = readNumber();
    _tempSpan = readNumber();
    _pressZero = readNumber();
    _tempZero = readNumber();
    log(QStringLiteral("ZenithCoefficients"), QStringLiteral("Loaded COE file (address %1).").arg(_address));
    dumpCoefficients();
    return true;
}

QByteArray ZenithCoefficients::buildFile() const
{
    QByteArray out("Zenith\n");
    out += _model.toUtf8() + '\n';
    out += QByteArray::number(_address) + '\n';
    // A double needs 17 significant digits to read back unchanged, so 20 lose nothing.
    for (double v : {_pressSpan, _tempSpan, _pressZero, _tempZero})
        out += QByteArray::number(v, 'g', 20) + '\n';
    return out;
}

bool ZenithCoefficients::save(const QString &fileName) const
{
    if (!StagedFile::writeAll(fileName, buildFile()))
        return false;
    log(QStringLiteral("ZenithCoefficients"), QStringLiteral("Saved COE file."));
    return true;
}

bool ZenithCoefficients::calibrate(const QObject *, GaugeFrame *frame) const
{
    // A null frame or one of another kind fails the cast and stays untouched.
    auto *zenith = dynamic_cast<ZenithFrame *>(frame);
    if (!zenith)
        return false;
    // Worked out in double and narrowed once at the end: raw 10 with span 2 and zero 0.5 gives
    // 20.5.
    zenith->pressure = static_cast<float>(double(zenith->raw[ZenithFrame::P1]) * _pressSpan + _pressZero);
    zenith->temperature = static_cast<float>(double(zenith->raw[ZenithFrame::T1]) * _tempSpan + _tempZero);
    return true;
}

void ZenithCoefficients::dumpCoefficients()
{
    QString text;
    text += QStringLiteral("Zenith model %1\n").arg(_model);
    text += QStringLiteral("address %1\n").arg(_address);
    // Six significant digits for the log, so these numbers can look rounder than those in the
    // saved text.
    text += QStringLiteral("pressSpan %1\n").arg(_pressSpan, 0, 'g', 6);
    text += QStringLiteral("tempSpan %1\n").arg(_tempSpan, 0, 'g', 6);
    text += QStringLiteral("pressZero %1\n").arg(_pressZero, 0, 'g', 6);
    text += QStringLiteral("tempZero %1\n").arg(_tempZero, 0, 'g', 6);
    log(QStringLiteral("ZenithCoefficients"), QStringLiteral("Coefficient data:\n%1").arg(text));
}
