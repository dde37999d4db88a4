// The generic COE reader and the typed-field COE form.
#include "GenericGaugeCoefficients.h"

#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{

const QString Label = QStringLiteral("GenericGaugeCoefficients");

// Uniform line feeds; the text ends at its first NUL.
QString normalised(const QString &text)
{
    QString out = text;
    const int nul = int(out.indexOf(QChar(0)));
    if (nul >= 0)
        out.truncate(nul);
    // Pairs must go before lone CRs. The other way round, each CR LF would become two line feeds
    // and add an empty line.
    out.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    out.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return out;
}

// The byteOrder flag passed through the readers and writers ends up here: true stores the low byte
// first, false the high byte first.
template <typename T> void appendValue(QByteArray &block, T value, bool littleEndian)
{
    char bytes[sizeof(T)];
    if (littleEndian)
        qToLittleEndian<T>(value, bytes);
    else
        qToBigEndian<T>(value, bytes);
    block.append(bytes, int(sizeof(T)));
}

// The value at position, or 0 when the block is too short for it.
template <typename T> T valueAt(const QByteArray &block, int position, bool littleEndian)
{
    if (position < 0 || position + int(sizeof(T)) > block.size())
        return T(0);
    const char *bytes = block.constData() + position;
    return littleEndian ? qFromLittleEndian<T>(bytes) : qFromBigEndian<T>(bytes);
}

} // namespace

GenericGaugeCoefficients::LineReader::LineReader(const QString &text)
{
    const QString clean = normalised(text);
    // Splitting an empty text would give one empty line, so it is left with none.
    if (clean.isEmpty())
        return;
    _lines = clean.split(QLatin1Char('\n'));
    // A closing line feed ends the last line; it opens no empty one.
    if (clean.endsWith(QLatin1Char('\n')))
        _lines.removeLast();
}

GenericGaugeCoefficients::GenericGaugeCoefficients(LogSink *log) : GaugeCoefficients(log) {}

// Only looks for a line equal to "GenericGauge", wherever it stands, and stores no coefficients;
// those come from parseFile. The log line is written whether or not the marker was found.
bool GenericGaugeCoefficients::loadContents(const QString &, const QByteArray &contents)
{
    LineReader in(QString::fromLatin1(fixNewlines(contents)));
    bool generic = false;
    while (!in.atEnd() && !generic)
        generic = in.readLine() == QLatin1String("GenericGauge");
    log(Label, QStringLiteral("Loaded COE file."));
    return generic;
}

bool GenericGaugeCoefficients::save(const QString &) const
{
    return false;
}

bool GenericGaugeCoefficients::calibrate(const QObject *, GaugeFrame *) const
{
    return true;
}

void GenericGaugeCoefficients::dumpCoefficients()
{
    log(Label, QStringLiteral("COE dump started"));
    log(Label, QStringLiteral("COE dump complete."));
}

// ---- Field readers and writers ---------------------------------------------------------

QString GenericGaugeCoefficients::readText(LineReader &in, QByteArray &block, bool &failed)
{
    // Once a read has failed, every later reader returns at once without taking a line or adding
    // to the block. Callers can therefore read all fields in a row and test the flag once at the
    // end.
    if (failed)
        return QString();
    if (in.atEnd()) {
        failed = true;
        return QString();
    }
    const QString text = in.readLine().left(TextFieldBytes);
    QByteArray bytes = text.toLatin1();
    // Padding to the full width keeps each text at a fixed offset in the block; the returned text
    // stays unpadded.
    bytes.append(QByteArray(TextFieldBytes - bytes.size(), ' '));
    block.append(bytes);
    return text;
}

// Returns the whole number but stores only its low 16 bits: 70000 is returned as it is and stored
// as 4464. A line that is no number counts as 0, while the end of the text gives -1 and sets the
// failure flag.
qint32 GenericGaugeCoefficients::readShiftedByte(LineReader &in, QByteArray &block, bool &failed,
                                                 bool byteOrder)
{
    if (failed)
        return -1;
    if (in.atEnd()) {
        failed = true;
        return -1;
    }
    bool ok = false;
    qint32 value = in.readLine().toInt(&ok, 10);
    if (!ok)
        value = 0;
    appendValue<quint16>(block, quint16(quint32(value) & 0xFFFF), byteOrder);
    return value;
}

// A negative, oversized or unreadable number becomes 0 without failing the parse. Its four bytes
// are still appended, so the fields after it keep their offsets.
quint32 GenericGaugeCoefficients::readLong(LineReader &in, QByteArray &block, bool &failed, bool byteOrder)
{
    if (failed)
        return 0;
    if (in.atEnd()) {
        failed = true;
        return 0;
    }
    bool ok = false;
    quint32 value = in.readLine().toUInt(&ok, 10);
    if (!ok)
        value = 0;
    appendValue<quint32>(block, value, byteOrder);
    return value;
}

float GenericGaugeCoefficients::readFloat(LineReader &in, QByteArray &block, bool &failed, bool byteOrder)
{
    if (failed)
        return 0;
    if (in.atEnd()) {
        failed = true;
        return 0;
    }
    bool ok = false;
    float value = in.readLine().toFloat(&ok);
    if (!ok)
        value = 0;
    appendValue<float>(block, value, byteOrder);
    return value;
}

double GenericGaugeCoefficients::readDouble(LineReader &in, QByteArray &block, bool &failed, bool byteOrder)
{
    if (failed)
        return 0;
    if (in.atEnd()) {
        failed = true;
        return 0;
    }
    bool ok = false;
    double value = in.readLine().toDouble(&ok);
    if (!ok)
        value = 0;
    appendValue<double>(block, value, byteOrder);
    return value;
}

// Eight zero bytes read back as 0.0 in either byte order, so no order flag is needed.
void GenericGaugeCoefficients::padDouble(QByteArray &block)
{
    block.append(QByteArray(8, '\0'));
}

// Undoes readText: cuts the field at a NUL, trims the padding and moves position on by the full
// field width whatever the text's length.
void GenericGaugeCoefficients::appendText(QString &out, const QByteArray &block, int &position)
{
    QByteArray field = block.mid(position, TextFieldBytes);
    const int nul = int(field.indexOf('\0'));
    if (nul >= 0)
        field.truncate(nul);
    out += QStringLiteral(" %1\n").arg(QString::fromLatin1(field).trimmed());
    position += TextFieldBytes;
}

void GenericGaugeCoefficients::appendShiftedByte(QString &out, const QByteArray &block, int &position,
                                                 bool byteOrder)
{
    const quint16 field = valueAt<quint16>(block, position, byteOrder);
    // The field takes two bytes but only the low one is printed, so a stored 258 appears as 2.
    out += QStringLiteral(" %1\n").arg(unsigned(field & 0xFF));
    position += 2;
}

void GenericGaugeCoefficients::appendLong(QString &out, const QByteArray &block, int &position,
                                          bool byteOrder)
{
    out += QStringLiteral(" %1\n").arg(valueAt<quint32>(block, position, byteOrder));
    position += 4;
}

void GenericGaugeCoefficients::appendFloat(QString &out, const QByteArray &block, int &position,
                                           bool byteOrder)
{
    out += QStringLiteral(" %1\n").arg(double(valueAt<float>(block, position, byteOrder)), 0, 'g', 8);
    position += 4;
}

void GenericGaugeCoefficients::appendDouble(QString &out, const QByteArray &block, int &position,
                                            bool byteOrder)
{
    // Twelve significant digits may round a stored double, so text built from a block need not
    // parse back to identical bytes.
    out += QStringLiteral(" %1\n").arg(valueAt<double>(block, position, byteOrder), 0, 'g', 12);
    position += 8;
}

// ---- The typed-field form ----------------------------------------------------------------

void GenericGaugeCoefficients::rebuildMatrix()
{
    // Coefficients lie row by row, with the temperature power running fastest. With _nT = 1, _c[0]
    // and _c[1] fill row 0 and _c[2] starts row 1.
    int p = 0;
    for (int k = 0; k <= MaxPower; ++k) {
        for (int l = 0; l <= MaxPower; ++l) {
            _m[k][l] = 0;
            if (l <= _nT && p < MaxCoefficients)
                _m[k][l] = _c[p++];
        }
    }
}

// Reads the fields strictly in text order: header, two texts, the temperature group, the pressure
// group, the coefficients, two trailing floats and six texts. Members and blocks are overwritten
// as it goes, so after a false return they hold a mixture and must not be used.
bool GenericGaugeCoefficients::parseFile(const QString &text, QByteArray &header, QByteArray &texts,
                                         QByteArray &values, bool byteOrder)
{
    header.clear();
    texts.clear();
    values.clear();
    // Kept because rewrite goes through this source text again.
    _coeText = text;
    LineReader in(text);
    bool failed = false;

    _headerText = readText(in, header, failed);
    readText(in, texts, failed);
    readText(in, texts, failed);

    // Clamping turns a negative order, or the -1 of a failed read, into 0. The block still
    // receives the number as it was read.
    _nT = std::max(0, readShiftedByte(in, values, failed, byteOrder));
    _temperatureExtra = readShiftedByte(in, values, failed, byteOrder);
    _sT = readFloat(in, values, failed, byteOrder);
    _oT = readLong(in, values, failed, byteOrder);
    _nP = std::max(0, readShiftedByte(in, values, failed, byteOrder));
    _pressureExtra = readShiftedByte(in, values, failed, byteOrder);
    _sP = readFloat(in, values, failed, byteOrder);
    _oP = readLong(in, values, failed, byteOrder);

    // Each order includes power zero, so orders 2 and 3 need 3 * 4 = 12 coefficients. The 64-bit
    // product cannot overflow for 32-bit orders, which keeps the limit check below meaningful.
    const qint64 count = (qint64(_nT) + 1) * (qint64(_nP) + 1);
    if (count < 0 || count > MaxCoefficients) {
        failed = true;
    } else {
        for (int i = 0; i < int(count); ++i)
            _c[i] = readDouble(in, values, failed, byteOrder);
        // Unused slots are zeroed in both places: in _c so that nothing remains from an earlier
        // parse, and in the block so that its size stays fixed for buildFile.
        for (int i = int(count); i < MaxCoefficients; ++i) {
            _c[i] = 0;
            padDouble(values);
        }
    }
    rebuildMatrix();

    _trailing1 = readFloat(in, values, failed, byteOrder);
    _trailing2 = readFloat(in, values, failed, byteOrder);
    for (int i = 0; i < 6; ++i)
        readText(in, texts, failed);
    return !failed;
}

bool GenericGaugeCoefficients::buildFile(QString &text, const QByteArray &header, const QByteArray &texts,
                                         const QByteArray &values, bool byteOrder)
{
    // Exact sizes are required because the appenders walk the blocks by fixed offsets. On a
    // mismatch the output text is left untouched.
    if (header.size() != HeaderBlockBytes || texts.size() != TextBlockBytes ||
        values.size() != ValueBlockBytes)
        return false;
    text.clear();
    int h = 0;
    int t = 0;
    int v = 0;
    appendText(text, header, h);
    appendText(text, texts, t);
    appendText(text, texts, t);
    // The temperature group comes first, then the pressure group; both have the same 12-byte
    // layout of 2 + 2 + 4 + 4.
    for (int group = 0; group < 2; ++group) {
        appendShiftedByte(text, values, v, byteOrder);
        appendShiftedByte(text, values, v, byteOrder);
        appendFloat(text, values, v, byteOrder);
        appendLong(text, values, v, byteOrder);
    }
    for (int i = 0; i < MaxCoefficients; ++i)
        appendDouble(text, values, v, byteOrder);
    appendFloat(text, values, v, byteOrder);
    appendFloat(text, values, v, byteOrder);
    for (int i = 0; i < 6; ++i)
        appendText(text, texts, t);
    return true;
}

double GenericGaugeCoefficients::computeXP(quint32 pressureCounts) const
{
    // Both counts are widened before the subtraction, so a reading below the offset goes negative
    // instead of wrapping. With scale 0.5 and offset 100, 90 counts give -5.
    return double(_sP) * (double(pressureCounts) - double(_oP));
}

double GenericGaugeCoefficients::computeXT(quint32 temperatureCounts) const
{
    return double(_sT) * (double(temperatureCounts) - double(_oT));
}

// Evaluates the temperature polynomial belonging to pressure power k by Horner's scheme. A row of
// 1, 2, 0, 0, 0 at xt = 3 gives 7.
double GenericGaugeCoefficients::row(int k, double xt) const
{
    return (((_m[k][4] * xt + _m[k][3]) * xt + _m[k][2]) * xt + _m[k][1]) * xt + _m[k][0];
}

// Sums _m[k][l] * xp^k * xt^l by nesting the five row results in xp. All powers up to 4 are
// evaluated, so matrix entries that are not in use have to be zero.
double GenericGaugeCoefficients::calculate(quint32 pressureCounts, quint32 temperatureCounts) const
{
    const double xp = computeXP(pressureCounts);
    const double xt = computeXT(temperatureCounts);
    return (((row(4, xt) * xp + row(3, xt)) * xp + row(2, xt)) * xp + row(1, xt)) * xp + row(0, xt);
}

// Tries every count in the range, so the time grows with its width. On a tie the lowest count
// wins. An empty range returns 0, which looks the same as a real answer of 0.
quint32 GenericGaugeCoefficients::findTempCounts(double target, quint32 pressureCounts, quint32 fromCounts,
                                                 quint32 toCounts) const
{
    double best = 1e300;
    quint32 answer = 0;
    // A 64-bit count: a range that ends at the largest count still ends.
    for (quint64 t = fromCounts; t <= quint64(toCounts); ++t) {
        const double d = std::fabs(calculate(pressureCounts, quint32(t)) - target);
        if (d < best) {
            best = d;
            answer = quint32(t);
        }
    }
    return answer;
}

// Folds the temperature dependence into one constant per pressure power: a row of 1, 2 at xt = 3
// becomes 7. The loaded temperature terms are lost from _m and _c until parseFile runs again,
// though _coeText still has them.
void GenericGaugeCoefficients::generateFixedTempCoefficients(quint32 temperatureCounts)
{
    const double xt = computeXT(temperatureCounts);
    // The matrix holds powers up to 4: a higher pressure order has nothing beyond them.
    const int top = std::min(_nP, qint32(MaxPower));
    for (int k = 0; k <= top; ++k) {
        // row needs the higher terms, so it has to run before they are zeroed.
        _m[k][0] = row(k, xt);
        for (int l = 1; l <= MaxPower; ++l)
            _m[k][l] = 0;
    }
    _nT = 0;
    // _c is repacked to one coefficient per pressure power, the layout that goes with _nT = 0 and
    // that replaceCFF writes out.
    for (int k = 0; k < MaxCoefficients; ++k)
        _c[k] = k <= top ? _m[k][0] : 0.0;
}

// Copies the text lines of the parsed source and lets write supply the orders, scales and
// coefficients between them. parseFile must have run first, as the source text and the trailing
// floats come from it. The output is filled even when the source runs short, so use it only after
// a true return.
bool GenericGaugeCoefficients::rewrite(QString &text, const std::function<void(QString &)> &write)
{
    text.clear();
    LineReader in(_coeText);
    bool failed = false;
    QByteArray scratch;
    for (int i = 0; i < 3; ++i)
        text += readText(in, scratch, failed) + QLatin1Char('\n');

    // The orders are taken from the source text, not from _nT, which generateFixedTempCoefficients
    // may have set to 0. They decide how many coefficient lines to skip.
    const qint32 nT = readShiftedByte(in, scratch, failed, false);
    readShiftedByte(in, scratch, failed, false);
    readFloat(in, scratch, failed, false);
    readLong(in, scratch, failed, false);
    const qint32 nP = readShiftedByte(in, scratch, failed, false);
    // The pressure extra, scale and offset are reloaded into the members before write uses them;
    // the temperature fields are only read past.
    _pressureExtra = readShiftedByte(in, scratch, failed, false);
    _sP = readFloat(in, scratch, failed, false);
    _oP = readLong(in, scratch, failed, false);
    const qint64 count = (qint64(std::max(0, nT)) + 1) * (qint64(std::max(0, nP)) + 1);
    if (count < 0 || count > MaxCoefficients) {
        failed = true;
    } else {
        for (int i = 0; i < int(count); ++i)
            readDouble(in, scratch, failed, false);
    }
    readFloat(in, scratch, failed, false);
    readFloat(in, scratch, failed, false);

    write(text);

    text +=
        QStringLiteral(" %1\n %2\n").arg(double(_trailing1), 0, 'g', 8).arg(double(_trailing2), 0, 'g', 8);
    for (int i = 0; i < 6; ++i) {
        const QString line = readText(in, scratch, failed);
        // The first four closing lines get a leading blank unless they begin with a minus sign;
        // the last two are copied as read.
        if (i < 4 && !line.startsWith(QLatin1Char('-')))
            text += QStringLiteral(" %1\n").arg(line);
        else
            text += line + QLatin1Char('\n');
    }
    return !failed;
}

// Meant to follow generateFixedTempCoefficients: it declares temperature order 0 and writes _c[0]
// to _c[_nP], which are one constant per pressure power only after that call.
bool GenericGaugeCoefficients::replaceCFF(QString &text)
{
    return rewrite(text, [this](QString &out) {
        out += QStringLiteral(" 0\n 1\n %1\n %2\n %3\n %4\n %5\n %6\n")
                   .arg(double(_sT), 0, 'g', 6)
                   .arg(_oT)
                   .arg(_nP)
                   .arg(_pressureExtra)
                   .arg(double(_sP), 0, 'g', 6)
                   .arg(_oP);
        const int top = std::min(_nP, qint32(MaxCoefficients - 1));
        for (int k = 0; k <= top; ++k) {
            const QString value = QString::number(_c[k], 'g', 12);
            // A minus sign takes the place of the leading blank, so digits line up whatever the
            // sign.
            out += (_c[k] < 0 ? QStringLiteral("%1\n") : QStringLiteral(" %1\n")).arg(value);
        }
    });
}

// Declares both orders as 1, which calls for 2 * 2 = 4 coefficients: the value and three zeros.
// The polynomial then yields that value at any pressure or temperature counts.
bool GenericGaugeCoefficients::replaceCFT(QString &text, double value)
{
    return rewrite(text, [this, value](QString &out) {
        out += QStringLiteral(" 1\n 1\n %1\n %2\n 1\n 1\n %3\n %4\n")
                   .arg(double(_sT), 0, 'g', 6)
                   .arg(_oT)
                   .arg(double(_sP), 0, 'g', 6)
                   .arg(_oP);
        out += QStringLiteral(" %1\n 0.0\n 0.0\n 0.0\n").arg(value, 0, 'g', 12);
    });
}
