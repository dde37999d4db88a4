// Coefficient holders and the HXR COE reader.
#include "GaugeCoefficients.h"

#include "HXRFrame.h"
#include "LogSink.h"

#include <QBuffer>
#include <QFile>

#include <cstring>

// Turns an HXR gauge's COE text into an identity, an address and a model name, and converts raw
// frame words to and from engineering values. load reads the file, clears the old values and hands
// the bytes to the holder's loadContents, which parses them line by line. The conversions use
// fixed factors, so calibrate gives the same result whichever COE text was loaded.
GaugeCoefficients::GaugeCoefficients(LogSink *log) : _log(log) {}

void GaugeCoefficients::log(const QString &label, const QString &text) const
{
    if (_log)
        _log->log(label, text);
}

bool GaugeCoefficients::load(const QString &path)
{
    // The name is stored before the open, so fileName() reports the new path even when the open
    // fails and the old values stay.
    _fileName = path;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        log(QStringLiteral("GaugeCoefficients"), QStringLiteral("Failed to open COE file \"%1\"!").arg(path));
        return false;
    }
    // A COE text is a few lines or a small table: a huge file costs no more than its start.
    const QByteArray contents = file.read(MaximumContentBytes);
    file.close();
    clear();
    return loadContents(path, contents);
}

QByteArray GaugeCoefficients::fixNewlines(const QByteArray &bytes)
{
    QByteArray out;
    out.reserve(bytes.size() + 1);
    for (int i = 0; i < bytes.size(); ++i) {
        const char c = bytes.at(i);
        if (c == '\r') {
            // The CR of a CR LF pair is dropped because the LF follows on the next pass:
            // "A\r\nB\rC" becomes "A\nB\nC" plus the zero byte.
            if (i + 1 < bytes.size() && bytes.at(i + 1) == '\n')
                continue;
            out.append('\n');
        } else {
            out.append(c);
        }
    }
    out.append('\0');
    return out;
}

HXRCoefficients::HXRCoefficients(LogSink *log) : GaugeCoefficients(log)
{
    // The qualified call is needed to fill _gaugeId, which has no initialiser of its own.
    HXRCoefficients::clear();
}

void HXRCoefficients::clear()
{
    _simulated = false;
    std::memset(_gaugeId, 0, sizeof _gaugeId);
    _address = 0;
    _model = QStringLiteral("K210");
}

// Expects an HXR line, the gauge id, an optional SIMULATED line, the address and an optional model
// line, in that order. A wrong first line returns false with the values already cleared.
bool HXRCoefficients::loadContents(const QString &, const QByteArray &contents)
{
    QByteArray text = fixNewlines(contents);
    // The reader stops at the first NUL: a last line without a line end keeps its value.
    const int nul = text.indexOf('\0');
    if (nul >= 0)
        text.truncate(nul);
    clear();
    QBuffer buffer(&text);
    buffer.open(QIODevice::ReadOnly);
    auto readLine = [&buffer]() { return QString::fromLatin1(buffer.readLine(1025)).trimmed(); };

    if (!readLine().startsWith(QLatin1String("HXR")))
        return false;
    // At most 63 bytes are kept, so the zeroed last byte still ends the string that gaugeId() and
    // dumpCoefficients read.
    const QByteArray id = readLine().toLatin1().left(GaugeIdSize - 1);
    std::memcpy(_gaugeId, id.constData(), static_cast<size_t>(id.size()));
    QString addressLine = readLine();
    if (addressLine.startsWith(QLatin1String("SIMULATED"), Qt::CaseInsensitive)) {
        _simulated = true;
        addressLine = readLine();
    }
    bool ok = false;
    _address = addressLine.toInt(&ok);
    if (!ok)
        _address = 0;
    if (!buffer.atEnd()) {
        const QString modelLine = readLine();
        // Skips "HXR" and one separator, so "HXR K210" gives "K210".
        if (modelLine.startsWith(QLatin1String("HXR")))
            _model = modelLine.mid(4).trimmed();
    }
    log(QStringLiteral("HXRCoefficients"), QStringLiteral("Loaded COE file (address %1).").arg(_address));
    return true;
}

bool HXRCoefficients::save(const QString &) const
{
    return false;
}

bool HXRCoefficients::calibrate(const QObject *, GaugeFrame *frame) const
{
    auto *hxr = dynamic_cast<HXRFrame *>(frame);
    if (!hxr)
        return false;
    hxr->temperature = calibrateTemperature(hxr->_rawTemperature);
    hxr->pressure = calibratePressure(hxr->_rawPressure);
    return true;
}

void HXRCoefficients::dumpCoefficients()
{
    if (_simulated)
        log(QStringLiteral("HXRCoefficients"), QStringLiteral("Simulated gauge"));
    else
        log(QStringLiteral("HXRCoefficients"),
            QStringLiteral("Coefficient data:\n%1\n").arg(QString::fromLatin1(_gaugeId)));
}

float HXRCoefficients::calibrateTemperature(quint32 raw)
{
    // For example, 212000 is 212 degrees F, and (212 - 32) * 5 / 9 gives 100 degrees C.
    return (static_cast<float>(raw) / 1000.0f - 32.0f) * 5.0f / 9.0f;
}

float HXRCoefficients::calibratePressure(quint32 raw)
{
    return static_cast<float>(raw) / 1000.0f;
}

int HXRCoefficients::unCalibrateTemperature(float celsius)
{
    // Adding a half before the cast rounds a positive value to the nearest thousandth: 25 degrees
    // C gives 77000.
    return static_cast<int>((celsius * 1.8f + 32.0f) * 1000.0f + 0.5f);
}

int HXRCoefficients::unCalibratePressure(float psi)
{
    return static_cast<int>(static_cast<double>(psi * 1000.0f) + 0.5);
}
