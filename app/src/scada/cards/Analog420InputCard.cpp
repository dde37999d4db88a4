// The 4-20 mA input card: loop supplies, sampling, settings and day file.
#include "Analog420InputCard.h"

#include "Analog420Line.h"
#include "CardProcessLink.h"
#include "DriverInterface.h"
#include "System.h"

#include "DebugText.h"
#include "Message.h"
#include "MnemonicManager.h"

#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace
{
constexpr quint16 CountRegister = 1;
constexpr quint16 PowerRegister = 17;
constexpr quint16 ReconfigureRegister = 22;
} // namespace

// Only members are set up here. The board is first touched by initialize(), which load() and
// defaultSettings() call.
Analog420InputCard::Analog420InputCard(int slot, QObject *parent)
    : ExpansionCard(slot, parent), _debug(new DebugTextTarget(QStringLiteral("Analog420InputCard")))
{
    // The callback captures this card, which is sound because the day file is a member and is
    // destroyed with it.
    _rawData.setRollover(
        {QStringLiteral("System::checkForFileRollover() : found analog input card on date \"%1\""),
         QStringLiteral("allFilesAreOnDate(%1) analog input slt") + QString::number(slot) +
             QStringLiteral(" is on %2"),
         [this] { return recreateFiles(); }});
    setDayFile(&_rawData);
    setDefaults();
}

Analog420InputCard::~Analog420InputCard()
{
    delete _debug;
}

// Changes the members only; the supplies follow when initialize() writes them. The default scaling
// runs from 0 at 4 mA to 10000 at 20 mA, so 12 mA reads as 5000.
void Analog420InputCard::setDefaults()
{
    _sampleRate = 1;
    for (int line = 0; line < Lines; ++line) {
        _linePowered[line] = false;
        _currentOffset[line] = 0.0f;
        _currentFactor[line] = 1.0f;
        _output4mA[line] = 0.0f;
        _output20mA[line] = 10000.0f;
    }
}

// Starting from the defaults means that a setting absent from the file gets its default, which
// save() relies on when it leaves elements out. An unknown element ends the load before
// initialize(), with the settings read so far kept in the members.
bool Analog420InputCard::load(QXmlStreamReader &reader)
{
    _debug->send("load()");
    setDefaults();
    if (reader.isStartElement()) {
        while (reader.readNextStartElement()) {
            const QString name = reader.name().toString();
            const QXmlStreamAttributes a = reader.attributes();
            // Converted up front for every element, although sample-rate does not use it. An
            // absent or unreadable attribute converts to 0.
            const int line = a.value(QLatin1String("line")).toInt();
            const bool inRange = line >= 0 && line < Lines;
            const float value = a.value(QLatin1String("value")).toFloat();
            if (name == QLatin1String("sample-rate")) {
                setSampleRate(a.value(QLatin1String("value")).toInt());
            } else if (name == QLatin1String("enabled")) {
                // An element for a line outside 0 to 3 is passed over without failing the load.
                if (inRange)
                    _linePowered[line] = a.value(QLatin1String("value")).toInt() != 0;
            } else if (name == QLatin1String("current-offset")) {
                if (inRange)
                    _currentOffset[line] = value;
            } else if (name == QLatin1String("current-factor")) {
                if (inRange)
                    _currentFactor[line] = value;
            } else if (name == QLatin1String("output-4ma")) {
                if (inRange)
                    _output4mA[line] = value;
            } else if (name == QLatin1String("output-20ma")) {
                if (inRange)
                    _output20mA[line] = value;
            } else {
                _debug->send("load() unexpected element %s", name.toLatin1().constData());
                return false;
            }
            // Moves to the end of this element, so that the next readNextStartElement() finds its
            // sibling and not the end tag.
            reader.skipCurrentElement();
        }
    }
    return initialize();
}

bool Analog420InputCard::save(QXmlStreamWriter &writer) const
{
    writer.writeStartElement(QStringLiteral("expansionCard"));
    writer.writeAttribute(QStringLiteral("slot"), QString::number(_slot));
    writer.writeAttribute(QStringLiteral("type"), typeText());
    writer.writeEmptyElement(QStringLiteral("sample-rate"));
    writer.writeAttribute(QStringLiteral("value"), QString::number(_sampleRate));
    auto element = [&writer](const char *name, int line, const QString &value) {
        writer.writeEmptyElement(QLatin1String(name));
        writer.writeAttribute(QStringLiteral("line"), QString::number(line));
        writer.writeAttribute(QStringLiteral("value"), value);
    };
    for (int line = 0; line < Lines; ++line) {
        element("enabled", line, QString::number(_linePowered[line] ? 1 : 0));
        // A neutral offset or factor is left out, since load() begins with exactly these values.
        // The exact comparison is enough because the defaults are assigned and not computed.
        if (_currentOffset[line] != 0.0f)
            element("current-offset", line, QString::number(double(_currentOffset[line]), 'g'));
        if (_currentFactor[line] != 1.0f)
            element("current-factor", line, QString::number(double(_currentFactor[line]), 'g'));
        element("output-4ma", line, QString::number(double(_output4mA[line]), 'g'));
        element("output-20ma", line, QString::number(double(_output20mA[line]), 'g'));
    }
    writer.writeEndElement();
    return true;
}

bool Analog420InputCard::defaultSettings()
{
    _debug->send("defaultSettings()");
    setDefaults();
    return initialize();
}

// Applies the current settings to the board and opens the day file. When findBoard() fails it
// still returns true: the settings stay in place and load() succeeds, but no register is written
// and no file opened.
bool Analog420InputCard::initialize()
{
    Analog420Line::warnSharedInputNames(_slot, type());
    if (!findBoard({CardType::Analog420Input}, *_debug, nullptr, nullptr))
        return true;
    // Passing each flag back to setPower() leaves the member unchanged and writes it to the board.
    for (int line = 0; line < Lines; ++line)
        setPower(line, _linePowered[line]);
    _debug->send("Reconfiguring ADCs...");
    // The ADCs are reconfigured by a pulse: the register is set to 1, held for the delay and put
    // back to 0. The supplies have been written before it starts.
    setReconfigure(true);
    delay(1000);
    setReconfigure(false);
    _debug->send("Reconfigure complete.");
    return recreateFiles();
}

// The flag is kept even without a driver, as save() and runSlice() go by it and initialize() can
// write it later.
void Analog420InputCard::setPower(int line, bool on)
{
    if (line < 0 || line >= Lines)
        return;
    _linePowered[line] = on;
    const quint32 word = on ? PowerOnWord : 0;
    if (DriverInterface *driver = driverInterface())
        driver->writeRegister(_slot, quint16(PowerRegister + line), 1, &word);
}

void Analog420InputCard::setReconfigure(bool on)
{
    const quint32 word = on ? 1 : 0;
    if (DriverInterface *driver = driverInterface())
        driver->writeRegister(_slot, ReconfigureRegister, 1, &word);
}

void Analog420InputCard::setSampleRate(int seconds)
{
    // An unreadable value arrives from load() as 0 and becomes 1, and 5000 becomes 3600. A rate of
    // 0 would make runSlice() sample on every call.
    _sampleRate = qBound(1, seconds, 3600);
}

// runSlice() subtracts the offset before it applies the factor: with offset 0.1 and factor 1.02, a
// measured 12.1 mA becomes 12.24 mA.
void Analog420InputCard::setCalibration(int line, float offset, float factor)
{
    if (line < 0 || line >= Lines)
        return;
    _currentOffset[line] = offset;
    _currentFactor[line] = factor;
}

void Analog420InputCard::setScaling(int line, float value4mA, float value20mA)
{
    if (line < 0 || line >= Lines)
        return;
    _output4mA[line] = value4mA;
    _output20mA[line] = value20mA;
}

float Analog420InputCard::countsToMilliamps(int counts)
{
    // 16000 counts give about 20.04 mA, and the full 32767 about 41.04 mA, so a loop above 20 mA
    // is still measured.
    return float(double(counts) * 2048.0 / 32767.0 / 49.9);
}

void Analog420InputCard::runSlice()
{
    if (!g_pSystem)
        return;
    const qint32 now = g_pSystem->currentTime();
    // A clock set back samples at once and counts on from the new time.
    if (now - _lastSampleTime < _sampleRate && now >= _lastSampleTime)
        return;
    // Stored before the reads, so a sample in which reads fail also waits a full interval before
    // the next try.
    _lastSampleTime = now;
    // Done before any record is written, so that this sample goes into the file that fits the
    // present folder.
    checkForFileRollover();
    MnemonicManager *mnemonics = g_pSystem->mnemonicManager();
    const int offset = g_pSystem->getAnalog420LineOffsetForSlot(_slot);
    DriverInterface *driver = driverInterface();
    for (int line = 0; line < Lines; ++line) {
        quint32 word = 0;
        if (!driver || driver->readRegister(_slot, quint16(CountRegister + line), 1, &word) != 4) {
            // An unanswered read leaves the line's last values as they are.
            _debug->send("ANALOG 420 LINE %d: read failed", line);
            continue;
        }
        // The word is taken as signed before clamping, so a reading just below zero such as
        // 0xFFFFFFFE counts as -2 and becomes 0, not full scale.
        const int counts = qBound<qint32>(0, qint32(word), 32767);
        const float milliamps = (countsToMilliamps(counts) - _currentOffset[line]) * _currentFactor[line];
        const float value = Analog420Line::scaled(milliamps, _output4mA[line], _output20mA[line]);
        _debug->send("ANALOG 420 LINE %d: CNTS:%d (%.2f mA, %.2f)", line, counts, double(milliamps),
                     double(value));
        // Kept before the supply is tested, so an unpowered line still shows its values in the
        // message below, though it gets no mnemonics and no record.
        _current[line] = milliamps;
        _scaled[line] = value;
        if (!_linePowered[line])
            continue;
        if (mnemonics)
            Analog420Line::setMnemonics(*mnemonics, offset + line + 1, _slot, line, milliamps, value);
        writeRawRecord(quint8(line), quint16(counts), milliamps, value);
    }
    Message values;
    // The letters must match the arguments in order: the slot and four supply flags as c, then
    // four currents and four scaled values as f. The message goes out even when reads failed,
    // carrying the last values of those lines.
    if (values.construct(MESSAGE_A420IN_LINE_VALUES, "cccccffffffff", _slot, _linePowered[0] ? 1 : 0,
                         _linePowered[1] ? 1 : 0, _linePowered[2] ? 1 : 0, _linePowered[3] ? 1 : 0,
                         _current[0], _current[1], _current[2], _current[3], _scaled[0], _scaled[1],
                         _scaled[2], _scaled[3]))
        CardProcessLink::broadcastMessage(values);
}

// The counts are those before calibration, while the current and the output are calibrated.
// Without a system the record is written with second 0.
bool Analog420InputCard::writeRawRecord(quint8 line, quint16 counts, float current, float output)
{
    const QByteArray record = Analog420Line::frameRecord(line, counts, current, output);
    const quint32 second = g_pSystem ? quint32(g_pSystem->currentTime()) : 0;
    return _rawData.writeRecord(second, record.constData(), int(record.size()), *_debug);
}

void Analog420InputCard::checkForFileRollover()
{
    Analog420Line::checkInputFileRollover(_rawData, _slot, *_debug);
}

bool Analog420InputCard::recreateFiles()
{
    return Analog420Line::recreateInputFile(_rawData, _slot, *_debug);
}
