// The VKD analog I/O card: calibration block, input sampling, outputs, settings, day file.
#include "VKDIOCard.h"

#include "Analog420Line.h"
#include "CardProcessLink.h"
#include "DriverInterface.h"
#include "System.h"

#include "DebugText.h"
#include "Message.h"
#include "MnemonicManager.h"

#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <QtEndian>

#include <cmath>
#include <cstring>

namespace
{

// Samples the card's analog inputs, drives its outputs and logs the readings to a day file,
// converting between register counts and milliamps along a straight line through two calibration
// points, 4 mA and 20 mA. load and defaultSettings fill in the settings and then call initialize,
// which looks for the board, lets a valid calibration block in flash replace the working
// calibration and opens the day file. After that runSlice does the periodic work: it reads,
// converts, publishes and records the inputs, then has updateOutputValues drive the outputs. The
// setters change the same per-line arrays, so their changes show in later slices.
constexpr quint16 InputRegister = 0x620;
constexpr quint16 OutputRegister = 0x630;
// The fault flags sit at different places in the two status words: bit 24 for inputs, just above
// the 24 bits runSlice tests for data, and bit 16 for outputs, just above the 16-bit count
// writeOutputCounts sends.
constexpr quint32 InputFaultBit = 1u << 24;
constexpr quint32 OutputFaultBit = 1u << 16;

QString line6(float value)
{
    return QString::number(double(value), 'g', 6);
}

QString line16(float value)
{
    // A float needs at most 9 significant digits to survive a trip through text, so 16 bring back
    // exactly the same value when load parses it.
    return QString::number(double(value), 'g', 16);
}

// Stores 15 floats, 60 bytes, in little-endian order whatever the host uses. Nothing is checked
// here: the array must hold 15 values and the buffer must reach offset + 60.
void putFloats(QByteArray &bytes, int offset, const float *values)
{
    for (int i = 0; i < 15; ++i)
        qToLittleEndian<float>(values[i], bytes.data() + offset + 4 * i);
}

void getFloats(const QByteArray &bytes, int offset, float *values)
{
    for (int i = 0; i < 15; ++i)
        values[i] = qFromLittleEndian<float>(bytes.constData() + offset + 4 * i);
}

} // namespace

// ---- Calibration block --------------------------------------------------------------------

VKDIOCard::IOFlashData VKDIOCard::IOFlashData::fromBytes(const QByteArray &bytes)
{
    IOFlashData block;
    // Too short a buffer gives a default block instead of a read past its end.
    if (bytes.size() < FlashBlockSize)
        return block;
    const char *b = bytes.constData();
    block.magic = qFromLittleEndian<quint32>(b);
    block.version = qFromLittleEndian<quint32>(b + 4);
    block.size = qFromLittleEndian<quint16>(b + 8);
    block.validInputs = quint8(b[10]);
    block.validOutputs = quint8(b[11]);
    // Each array has 15 slots of 4 bytes, so the four start at 12, 72, 132 and 192 and the CRC
    // follows at 252. The block has 15 slots whatever number of lines the card uses; toBytes must
    // keep the same offsets.
    getFloats(bytes, 12, block.inputCounts4mA);
    getFloats(bytes, 72, block.inputCounts20mA);
    getFloats(bytes, 132, block.outputCounts4mA);
    getFloats(bytes, 192, block.outputCounts20mA);
    block.crc = quint8(b[252]);
    return block;
}

QByteArray VKDIOCard::IOFlashData::toBytes() const
{
    // Zero filling gives a fixed value to every byte that no field covers, so the CRC taken over
    // the result is repeatable.
    QByteArray bytes(FlashBlockSize, '\0');
    char *b = bytes.data();
    qToLittleEndian<quint32>(magic, b);
    qToLittleEndian<quint32>(version, b + 4);
    qToLittleEndian<quint16>(size, b + 8);
    b[10] = char(validInputs);
    b[11] = char(validOutputs);
    putFloats(bytes, 12, inputCounts4mA);
    putFloats(bytes, 72, inputCounts20mA);
    putFloats(bytes, 132, outputCounts4mA);
    putFloats(bytes, 192, outputCounts20mA);
    b[252] = char(crc);
    return bytes;
}

quint8 VKDIOCard::IOFlashData::crcOf(const QByteArray &bytes, int size)
{
    // The length is the smallest of the stated size, the block size and the bytes at hand, less
    // one, so the last byte is left out. A size read from flash can therefore be too large without
    // running past the buffer, and a size of 0 gives -1, which skips the loop and returns 0.
    const int length = qMin(qMin(size, FlashBlockSize), int(bytes.size())) - 1;
    quint8 crc = 0;
    for (int i = 0; i < length; ++i)
        crc = ExpansionCard::dowcrc(crc, quint8(bytes[i]));
    return crc;
}

// ---- Construction and settings --------------------------------------------------------------

VKDIOCard::VKDIOCard(int slot, QObject *parent)
    : ExpansionCard(slot, parent), _debug(new DebugTextTarget(QStringLiteral("VKDIOCard")))
{
    setDefaults();
}

VKDIOCard::~VKDIOCard()
{
    delete _debug;
}

// Resets the calibration and the sample rate, then has clear() wipe readings and line settings.
// The calibration block copy in _flashConfig is left alone, so the line limits taken from it stay
// in force until the next flash read.
void VKDIOCard::setDefaults()
{
    _sampleRate = 1;
    for (int line = 0; line < Inputs; ++line) {
        _inputCounts4mA[line] = DefaultInputCounts4mA;
        _inputCounts20mA[line] = DefaultInputCounts20mA;
    }
    for (int line = 0; line < Outputs; ++line) {
        _outputCounts4mA[line] = DefaultOutputCounts4mA;
        _outputCounts20mA[line] = DefaultOutputCounts20mA;
    }
    clear();
}

// Zeroing _outputCurrent has an effect on the hardware side: updateOutputValues compares it with
// the manual value, so any nonzero manual value is driven again on its next call.
void VKDIOCard::clear()
{
    for (int line = 0; line < Inputs; ++line) {
        _inputValid[line] = false;
        _inputCurrent[line] = 0.0f;
        _inputScaled[line] = 0.0f;
        _inputSettings[line] = InputSettings();
    }
    for (int line = 0; line < Outputs; ++line) {
        _outputValid[line] = false;
        _outputSourceValue[line] = 0.0f;
        _outputCurrent[line] = 0.0f;
        _outputSettings[line] = OutputSettings();
    }
}

bool VKDIOCard::load(QXmlStreamReader &reader)
{
    _debug->send("load()");
    // Defaults come first because elements missing from the configuration are simply not assigned,
    // and nothing of an earlier configuration may remain.
    setDefaults();
    if (reader.isStartElement()) {
        while (reader.readNextStartElement()) {
            const QString name = reader.name().toString();
            const QXmlStreamAttributes a = reader.attributes();
            auto number = [&a](const char *attribute) { return a.value(QLatin1String(attribute)).toFloat(); };
            // A missing or unreadable line attribute parses as 0 and so addresses the first line.
            // Lines out of range are skipped without failing the load.
            const int line = a.value(QLatin1String("line")).toInt();
            const bool input = line >= 0 && line < Inputs;
            const bool output = line >= 0 && line < Outputs;
            if (name == QLatin1String("sample-rate")) {
                setSampleRate(a.value(QLatin1String("value")).toInt());
            } else if (name == QLatin1String("input-counts-4ma")) {
                if (input)
                    _inputCounts4mA[line] = number("value");
            } else if (name == QLatin1String("input-counts-20ma")) {
                if (input)
                    _inputCounts20mA[line] = number("value");
            } else if (name == QLatin1String("input-settings")) {
                // The combined element and the separate input-4ma and input-20ma elements write
                // the same two fields, so whichever comes later in the configuration wins. save()
                // writes the combined form.
                if (input)
                    _inputSettings[line] = InputSettings{number("scaled_4ma"), number("scaled_20ma")};
            } else if (name == QLatin1String("input-4ma")) {
                if (input)
                    _inputSettings[line].scaled4mA = number("value");
            } else if (name == QLatin1String("input-20ma")) {
                if (input)
                    _inputSettings[line].scaled20mA = number("value");
            } else if (name == QLatin1String("output-counts-4ma")) {
                if (output)
                    _outputCounts4mA[line] = number("value");
            } else if (name == QLatin1String("output-counts-20ma")) {
                if (output)
                    _outputCounts20mA[line] = number("value");
            } else if (name == QLatin1String("output-settings")) {
                if (output) {
                    OutputSettings &s = _outputSettings[line];
                    s.sourceType = a.value(QLatin1String("source_type")).toInt();
                    s.gaugeIndex = a.value(QLatin1String("gauge_index")).toInt();
                    s.minValue = number("min_value");
                    s.maxValue = number("max_value");
                    s.manualValue = number("manual_value");
                }
            } else if (name == QLatin1String("output-4ma")) {
                if (output)
                    _outputSettings[line].minValue = number("value");
            } else if (name == QLatin1String("output-20ma")) {
                // These two output names are just other ways to set the range: the value at 4 mA
                // is minValue and the value at 20 mA is maxValue.
                if (output)
                    _outputSettings[line].maxValue = number("value");
            } else if (name != QLatin1String("valid-inputs") && name != QLatin1String("valid-outputs")) {
                _debug->send("load() unexpected element %s", name.toLatin1().constData());
                // Leaves before initialize(), so after an unknown element the settings read so far
                // stay in memory but neither the board nor the day file is set up.
                return false;
            }
            reader.skipCurrentElement();
        }
    }
    // Runs after the settings are complete, because a calibration block created in erased flash is
    // filled from the calibration just loaded.
    return initialize();
}

bool VKDIOCard::save(QXmlStreamWriter &writer) const
{
    writer.writeStartElement(QStringLiteral("expansionCard"));
    writer.writeAttribute(QStringLiteral("slot"), QString::number(_slot));
    writer.writeAttribute(QStringLiteral("type"), typeText());
    writer.writeEmptyElement(QStringLiteral("sample-rate"));
    writer.writeAttribute(QStringLiteral("value"), QString::number(_sampleRate));
    auto lineElement = [&writer](const char *name, int line) {
        writer.writeEmptyElement(QLatin1String(name));
        writer.writeAttribute(QStringLiteral("line"), QString::number(line));
    };
    for (int line = 0; line < Inputs; ++line) {
        lineElement("input-counts-4ma", line);
        writer.writeAttribute(QStringLiteral("value"), line6(_inputCounts4mA[line]));
        lineElement("input-counts-20ma", line);
        writer.writeAttribute(QStringLiteral("value"), line6(_inputCounts20mA[line]));
        lineElement("input-settings", line);
        // The scaled values are written with 16 digits so that repeated loading and saving does
        // not shift them.
        writer.writeAttribute(QStringLiteral("scaled_4ma"), line16(_inputSettings[line].scaled4mA));
        writer.writeAttribute(QStringLiteral("scaled_20ma"), line16(_inputSettings[line].scaled20mA));
    }
    for (int line = 0; line < Outputs; ++line) {
        const OutputSettings &s = _outputSettings[line];
        lineElement("output-counts-4ma", line);
        writer.writeAttribute(QStringLiteral("value"), line6(_outputCounts4mA[line]));
        lineElement("output-counts-20ma", line);
        writer.writeAttribute(QStringLiteral("value"), line6(_outputCounts20mA[line]));
        lineElement("output-settings", line);
        writer.writeAttribute(QStringLiteral("source_type"), QString::number(s.sourceType));
        writer.writeAttribute(QStringLiteral("gauge_index"), QString::number(s.gaugeIndex));
        writer.writeAttribute(QStringLiteral("min_value"), line16(s.minValue));
        writer.writeAttribute(QStringLiteral("max_value"), line16(s.maxValue));
        writer.writeAttribute(QStringLiteral("manual_value"), line16(s.manualValue));
        _debug->send("output %d manual value %f", line, double(s.manualValue));
    }
    writer.writeEndElement();
    return true;
}

bool VKDIOCard::defaultSettings()
{
    _debug->send("defaultSettings()");
    setDefaults();
    return initialize();
}

void VKDIOCard::setSampleRate(int seconds)
{
    // Keeps the interval between one second and one hour. A missing or unreadable value in the
    // configuration arrives as 0 and becomes 1.
    _sampleRate = qBound(1, seconds, 3600);
}

// ---- Start-up and flash ---------------------------------------------------------------------

bool VKDIOCard::initialize()
{
    Analog420Line::warnSharedInputNames(_slot, type());
    // A missing board is not an error: the settings stay loaded and true is returned, but flash,
    // outputs and day file are not touched.
    if (!findBoard({CardType::VKDIO}, *_debug, nullptr, nullptr))
        return true;
    readFlashBlock();
    if (flashConfigIsValid()) {
        // The block in flash outranks the calibration from the configuration. Without a valid
        // block the configuration's values remain in use.
        for (int line = 0; line < Inputs; ++line) {
            _inputCounts4mA[line] = _flashConfig.inputCounts4mA[line];
            _inputCounts20mA[line] = _flashConfig.inputCounts20mA[line];
        }
        for (int line = 0; line < Outputs; ++line) {
            _outputCounts4mA[line] = _flashConfig.outputCounts4mA[line];
            _outputCounts20mA[line] = _flashConfig.outputCounts20mA[line];
        }
        _debug->send("VKD IO Flash : magic 0x%08X version %d size %d", _flashConfig.magic,
                     int(_flashConfig.version), int(_flashConfig.size));
        // validInputs is a byte from flash and may be larger than the card's line count, hence
        // both limits. The lines begin as valid and stay so until runSlice reads a fault bit.
        for (int line = 0; line < Inputs && line < _flashConfig.validInputs; ++line) {
            _inputValid[line] = true;
            _debug->send("Input %d calibration 4mA:%.0f 20mA:%.0f", line + 1, double(_inputCounts4mA[line]),
                         double(_inputCounts20mA[line]));
        }
        for (int line = 0; line < Outputs && line < _flashConfig.validOutputs; ++line)
            _debug->send("Output %d calibration 4mA:%.0f 20mA:%.0f", line + 1, double(_outputCounts4mA[line]),
                         double(_outputCounts20mA[line]));
    }
    // Outputs are driven before the day file is made, so a file failure does not hold them back.
    // The return value reports the day file alone.
    updateOutputValues();
    return recreateFiles();
}

// Reads the calibration block. Only a sector that reads erased (all 0xFF) in two agreeing
// reads gets a default block; a block with a bad CRC, another magic or a failed read is
// left in flash and the card runs on its working calibration.
void VKDIOCard::readFlashBlock()
{
    DriverInterface *driver = driverInterface();
    // Each pass reads the block and leaves at once unless the sector is erased. An erased sector
    // is written and the next pass reads it back, so there are at most two writes and a third read
    // to judge the second one.
    for (int attempt = 1; attempt <= 3; ++attempt) {
        _debug->send("Reading VKD IO FLASH configuration (%d bytes)", FlashBlockSize);
        QByteArray bytes(FlashBlockSize, '\0');
        if (driver)
            driver->setQuietMode(true);
        const int read =
            readFlashVerified(int(FlashAddress), FlashBlockSize, reinterpret_cast<quint8 *>(bytes.data()), 2);
        // Quiet mode is ended before the result is looked at, so that no return below can leave
        // the driver in it.
        if (driver) {
            driver->toggleWatchdog();
            driver->setQuietMode(false);
        }
        if (read != FlashBlockSize) {
            _flashConfig = IOFlashData();
            _debug->send("VKD IO Flash config could not be read; running on the working calibration");
            return;
        }
        _flashConfig = IOFlashData::fromBytes(bytes);
        if (_flashConfig.magic == FlashMagic) {
            // The block's own size field decides how many bytes the CRC covers; crcOf limits it to
            // the bytes read.
            const quint8 calculated = IOFlashData::crcOf(bytes, _flashConfig.size);
            if (calculated != _flashConfig.crc) {
                _debug->send("VKD IO Flash config CRC is bad!  Stored 0x%02X, calc 0x%02X", _flashConfig.crc,
                             calculated);
                // Clears the magic in the memory copy only, so that the rejected contents do not
                // pass as a valid block in the later checks.
                _flashConfig.magic = 0;
                _debug->send("VKD IO Flash config left as it is; running on the working calibration");
            }
            return;
        }
        if (bytes != QByteArray(FlashBlockSize, char(0xFF))) {
            _debug->send(
                "VKD IO Flash config magic 0x%08X is not ours; left as it is, running on the working "
                "calibration",
                _flashConfig.magic);
            _flashConfig.magic = 0;
            return;
        }
        // By now two writes have been tried and the sector still reads erased, so no third write
        // is made.
        if (attempt == 3) {
            _debug->send("Failed to update FLASH configuration!");
            return;
        }
        IOFlashData block;
        block.magic = FlashMagic;
        block.version = 1;
        block.size = FlashBlockSize;
        block.validInputs = Inputs;
        block.validOutputs = Outputs;
        // The first slots take the working calibration, which keeps values loaded from the
        // configuration, and the slots beyond the card's lines get defaults so that all 15 are
        // filled.
        for (int i = 0; i < 15; ++i) {
            block.inputCounts4mA[i] = i < Inputs ? _inputCounts4mA[i] : DefaultInputCounts4mA;
            block.inputCounts20mA[i] = i < Inputs ? _inputCounts20mA[i] : DefaultInputCounts20mA;
            block.outputCounts4mA[i] = i < Outputs ? _outputCounts4mA[i] : DefaultOutputCounts4mA;
            block.outputCounts20mA[i] = i < Outputs ? _outputCounts20mA[i] : DefaultOutputCounts20mA;
        }
        writeFlashConfig(block);
    }
}

void VKDIOCard::writeFlashConfig(const IOFlashData &block)
{
    _flashConfig = block;
    // The CRC is taken from the serialized block and then stored in it, so the block has to be
    // serialized a second time below. crcOf leaves out the last byte.
    _flashConfig.crc = IOFlashData::crcOf(block.toBytes(), FlashBlockSize);
    const QByteArray bytes = _flashConfig.toBytes();
    DriverInterface *driver = driverInterface();
    if (driver)
        driver->setQuietMode(true);
    // The sector must be erased before writing, because programming flash can only clear bits;
    // setting them again takes an erase.
    eraseFlashSector(int(FlashAddress));
    if (driver)
        driver->toggleWatchdog();
    _debug->send("Writing FLASH configuration (%d bytes)", FlashBlockSize);
    // Writes at most FlashWriteMax bytes at a time, the last piece being whatever is left. Whether
    // it worked is judged by readFlashBlock, which reads the sector again.
    for (int offset = 0; offset < FlashBlockSize; offset += FlashWriteMax)
        writeFlash(int(FlashAddress) + offset, qMin(FlashWriteMax, FlashBlockSize - offset),
                   reinterpret_cast<const quint8 *>(bytes.constData()) + offset);
    if (driver) {
        driver->toggleWatchdog();
        driver->setQuietMode(false);
    }
    // Brings the working calibration in line with the block, so that conversions use the same
    // numbers as the flash copy.
    for (int line = 0; line < Inputs; ++line) {
        _inputCounts4mA[line] = _flashConfig.inputCounts4mA[line];
        _inputCounts20mA[line] = _flashConfig.inputCounts20mA[line];
    }
    for (int line = 0; line < Outputs; ++line) {
        _outputCounts4mA[line] = _flashConfig.outputCounts4mA[line];
        _outputCounts20mA[line] = _flashConfig.outputCounts20mA[line];
    }
}

// ---- Line gating ------------------------------------------------------------------------------

bool VKDIOCard::inputAccepted(int line) const
{
    if (line < 0 || line >= Inputs)
        return false;
    return !flashConfigIsValid() || line < _flashConfig.validInputs;
}

bool VKDIOCard::outputAccepted(int line) const
{
    if (line < 0 || line >= Outputs)
        return false;
    return !flashConfigIsValid() || line < _flashConfig.validOutputs;
}

bool VKDIOCard::inputValid(int line) const
{
    // Acceptance is tested first because it also checks the range, which guards the array access.
    // The getters below rely on the same order and return 0 for a refused line.
    return inputAccepted(line) && _inputValid[line];
}

bool VKDIOCard::outputValid(int line) const
{
    return outputAccepted(line) && _outputValid[line];
}

float VKDIOCard::currentSourceValue(int line) const
{
    return outputAccepted(line) ? _outputSourceValue[line] : 0.0f;
}

float VKDIOCard::currentValue(int line) const
{
    return outputAccepted(line) ? _outputCurrent[line] : 0.0f;
}

float VKDIOCard::currentInputCurrent(int line) const
{
    return inputAccepted(line) ? _inputCurrent[line] : 0.0f;
}

float VKDIOCard::currentInputScaled(int line) const
{
    return inputAccepted(line) ? _inputScaled[line] : 0.0f;
}

bool VKDIOCard::setInputCalibration(int line, float counts4mA, float counts20mA)
{
    if (!inputAccepted(line))
        return false;
    // Changes the working calibration only: flash is not written, and the present readings stay as
    // they are until the line is next sampled.
    _inputCounts4mA[line] = counts4mA;
    _inputCounts20mA[line] = counts20mA;
    return true;
}

bool VKDIOCard::setOutputCalibration(int line, float counts4mA, float counts20mA)
{
    if (!outputAccepted(line))
        return false;
    _outputCounts4mA[line] = counts4mA;
    _outputCounts20mA[line] = counts20mA;
    return true;
}

// ---- Inputs --------------------------------------------------------------------------------

bool VKDIOCard::setInputSettings(int line, float scaled4mA, float scaled20mA)
{
    if (!inputAccepted(line))
        return false;
    _inputSettings[line] = InputSettings{scaled4mA, scaled20mA};
    // Rescales the last current at once, so the new range shows without waiting for the next
    // sample.
    _inputScaled[line] = Analog420Line::scaled(_inputCurrent[line], scaled4mA, scaled20mA);
    // One message carries all inputs, so a single valid line, not necessarily the one changed, is
    // enough to send it. With no valid line nothing goes out.
    for (bool valid : _inputValid) {
        if (valid) {
            broadcastInputValues();
            break;
        }
    }
    return true;
}

bool VKDIOCard::getInputSettings(int line, float &scaled4mA, float &scaled20mA) const
{
    if (!inputAccepted(line))
        return false;
    scaled4mA = _inputSettings[line].scaled4mA;
    scaled20mA = _inputSettings[line].scaled20mA;
    return true;
}

void VKDIOCard::broadcastInputValues()
{
    Message values;
    if (values.construct(MESSAGE_VKDIO_INPUT_VALUES, "cffffff", _slot, _inputCurrent[0], _inputCurrent[1],
                         _inputCurrent[2], _inputScaled[0], _inputScaled[1], _inputScaled[2]))
        CardProcessLink::broadcastMessage(values);
}

bool VKDIOCard::readRegister(quint16 reg, quint32 &value) const
{
    DriverInterface *driver = driverInterface();
    // One register is 4 bytes, so any other count is a failed read. Having no driver counts as a
    // failure too.
    return driver && driver->readRegister(_slot, reg, 1, &value) == 4;
}

void VKDIOCard::runSlice()
{
    if (!g_pSystem)
        return;
    const qint32 now = g_pSystem->currentTime();
    // A clock set back samples at once and counts on from the new time.
    if (now - _lastSampleTime < _sampleRate && now >= _lastSampleTime)
        return;
    _lastSampleTime = now;
    // Comes before sampling, so the records written below go to the file this check has settled
    // on.
    checkForFileRollover();
    MnemonicManager *mnemonics = g_pSystem->mnemonicManager();
    bool fresh = false;
    for (int line = 0; line < Inputs; ++line) {
        quint32 word = 0;
        if (!readRegister(quint16(InputRegister + line), word)) {
            // An unanswered read tells nothing about the line: it keeps its last state.
            _debug->send("VKD INPUT LINE %d: read failed", line);
            continue;
        }
        // The fault bit wins over any data. Data without a fault makes the line valid, while a
        // word with neither changes nothing: a line that was valid is then still sampled, at 0
        // counts, but does not by itself cause a broadcast.
        if (word & InputFaultBit) {
            _inputValid[line] = false;
        } else if (word & 0xFFFFFF) {
            _inputValid[line] = true;
            fresh = true;
        }
        if (!_inputValid[line])
            continue;
        // Limits the count to 22 bits. A word with its top bit set is negative as a signed number
        // and becomes 0.
        const qint32 counts = qBound<qint32>(0, qint32(word), 0x3FFFFF);
        const float c4 = _inputCounts4mA[line], c20 = _inputCounts20mA[line];
        // Maps the count along the calibration line. With 1000 counts at 4 mA and 5000 at 20 mA,
        // 3000 counts give 2000 * 16 / 4000 + 4 = 12 mA. Counts outside the two points extend the
        // line, so currents below 4 or above 20 mA are reported as such.
        const float milliamps = (float(counts) - c4) * 16.0f / (c20 - c4) + 4.0f;
        const float value =
            Analog420Line::scaled(milliamps, _inputSettings[line].scaled4mA, _inputSettings[line].scaled20mA);
        _inputCurrent[line] = milliamps;
        _inputScaled[line] = value;
        _debug->send("VKD INPUT CAL %d: 4mA:%.0f 20mA:%.0f", line, double(c4), double(c20));
        _debug->send("VKD INPUT LINE %d: CNTS:%d (%.2f mA, %.2f)", line, counts, double(milliamps),
                     double(value));
        if (mnemonics)
            Analog420Line::setMnemonics(*mnemonics, line + 1, _slot, line, milliamps, value);
        writeRawRecord(quint8(line), quint16(counts & 0xFFFF), milliamps, value);
    }
    if (fresh)
        broadcastInputValues();
    for (int line = 0; line < Outputs; ++line) {
        quint32 word = 0;
        // A failed read leaves the output's last state, as with the inputs.
        if (readRegister(quint16(OutputRegister + line), word))
            _outputValid[line] = !(word & OutputFaultBit);
    }
    // Called on each sample even if no input answered, so outputs follow their sources
    // independently of the inputs.
    updateOutputValues();
}

// ---- Outputs -------------------------------------------------------------------------------

bool VKDIOCard::setOutputSettings(int line, int sourceType, int gaugeIndex, float minValue, float maxValue,
                                  float manualValue)
{
    if (line < 0 || line >= Outputs || sourceType < 0 || sourceType > 2 || gaugeIndex < 0 ||
        gaugeIndex > 49 || !outputAccepted(line))
        return false;
    // setOutput divides by maxValue - minValue, so an empty range is refused. A reversed range,
    // with min above max, is allowed and makes the current fall as the value rises.
    if (minValue == maxValue) {
        _debug->send("setOutputSettings line %d: min and max value are both %f", line, double(minValue));
        return false;
    }
    // Only stores the settings. No register is written here; updateOutputValues works from them on
    // its next call.
    _outputSettings[line] = OutputSettings{sourceType, gaugeIndex, minValue, maxValue, manualValue};
    return true;
}

bool VKDIOCard::getOutputSettings(int line, int &sourceType, int &gaugeIndex, float &minValue,
                                  float &maxValue, float &manualValue) const
{
    if (!outputAccepted(line))
        return false;
    const OutputSettings &s = _outputSettings[line];
    sourceType = s.sourceType;
    gaugeIndex = s.gaugeIndex;
    minValue = s.minValue;
    maxValue = s.maxValue;
    manualValue = s.manualValue;
    return true;
}

bool VKDIOCard::setOutputValue(int line, float milliamps)
{
    if (!outputAccepted(line))
        return false;
    milliamps = qBound(4.0f, milliamps, 20.0f);
    // Switching to the manual source keeps updateOutputValues from replacing this current with a
    // gauge value. Since setOutputMA then sets _outputCurrent to the same number, the next update
    // finds no difference and does not write again.
    _outputSettings[line].sourceType = 0;
    _outputSettings[line].manualValue = milliamps;
    setOutputMA(line, milliamps);
    return true;
}

bool VKDIOCard::getOutputValue(int line, float &sourceValue, float &milliamps) const
{
    if (!outputAccepted(line))
        return false;
    sourceValue = _outputSourceValue[line];
    milliamps = _outputCurrent[line];
    return true;
}

void VKDIOCard::setOutput(int line, float value)
{
    if (line < 0 || line >= Outputs) {
        _debug->send("setOutput bad line %d", line);
        return;
    }
    if (!outputAccepted(line))
        return;
    const OutputSettings &s = _outputSettings[line];
    _outputSourceValue[line] = value;
    // An empty range (only a hand-edited configuration has one) drives 4 mA.
    const float milliamps =
        s.maxValue == s.minValue ? 4.0f : (value - s.minValue) / (s.maxValue - s.minValue) * 16.0f + 4.0f;
    // Kept without limits, so a value beyond the range is reported as a current outside 4 to 20
    // mA, while writeOutputCounts limits the count sent to the card.
    _outputCurrent[line] = milliamps;
    writeOutputCounts(line, milliamps, value, "setOutput(%d, %f) counts %d");
}

void VKDIOCard::setOutputMA(int line, float milliamps)
{
    if (line < 0 || line >= Outputs) {
        _debug->send("setOutputMA bad line %d", line);
        return;
    }
    if (!outputAccepted(line))
        return;
    _outputCurrent[line] = milliamps;
    writeOutputCounts(line, milliamps, milliamps, "setOutputMA(%d, %f) counts %d");
}

// Logs the call as made (its value argument) with the counts written.
void VKDIOCard::writeOutputCounts(int line, float milliamps, float argument, const char *logText)
{
    const float c4 = _outputCounts4mA[line], c20 = _outputCounts20mA[line];
    // The reverse of the input conversion. With 10000 counts at 4 mA and 50000 at 20 mA, 8 mA
    // gives 10000 + 40000 * 0.25 = 20000.
    const float counts = c4 + (c20 - c4) * ((milliamps - 4.0f) / 16.0f);
    // Not a number (an infinite or undefined current) drives the 4 mA count.
    long long n = std::isnan(counts) ? (long long)std::trunc(double(c4))
                                     : (long long)std::trunc(qBound(-1e12, double(counts) + 0.5, 1e12));
    // First held between the two calibration counts, which keeps the output within 4 to 20 mA,
    // then within the 16 bits of the count. Adding 0.5 before truncating has already rounded it to
    // the nearest whole count.
    n = qMax((long long)std::trunc(double(c4)), qMin((long long)std::trunc(double(c20)), n));
    n = qMax(0LL, qMin(65535LL, n));
    _debug->send(logText, line, double(argument), int(n));
    const quint32 word = quint32(n);
    if (DriverInterface *driver = driverInterface())
        driver->writeRegister(_slot, quint16(OutputRegister + line), 1, &word);
}

bool VKDIOCard::updateOutputValues()
{
    MnemonicManager *mnemonics = g_pSystem ? g_pSystem->mnemonicManager() : nullptr;
    for (int line = 0; line < Outputs; ++line) {
        // Accepted outputs are the lowest-numbered ones, so the first refused line ends the loop.
        if (!outputAccepted(line))
            break;
        const OutputSettings &s = _outputSettings[line];
        if (s.sourceType == 0) {
            // Written only on a difference, which spares the register a write on every sample.
            if (_outputCurrent[line] != s.manualValue)
                setOutputMA(line, s.manualValue);
        } else if (s.sourceType == 1 || s.sourceType == 2) {
            // Gauge indexes count from 0 and the names from 1: index 4 is "G5P" for source type 1
            // and "G5T" for type 2.
            const QString name =
                QStringLiteral("G%1%2").arg(s.gaugeIndex + 1).arg(s.sourceType == 1 ? 'P' : 'T');
            // An unknown name, or no mnemonic manager, counts as a value of 0.
            const float value =
                mnemonics && mnemonics->findMnemonic(name) ? mnemonics->mnemonicValueAsFloat(name) : 0.0f;
            if (value != _outputSourceValue[line]) {
                _outputSourceValue[line] = value;
                setOutput(line, value);
            }
        }
        // Sent for each accepted output on every call, changed or not.
        Message values;
        if (values.construct(MESSAGE_VKDIO_OUTPUT_VALUES, "ccff", _slot, line, _outputSourceValue[line],
                             _outputCurrent[line]))
            CardProcessLink::broadcastMessage(values);
    }
    return true;
}

// ---- Day file ----------------------------------------------------------------------------

bool VKDIOCard::writeRawRecord(quint8 line, quint16 counts, float milliamps, float scaled)
{
    const QByteArray record = Analog420Line::frameRecord(line, counts, milliamps, scaled);
    // The record is stamped in whole seconds, with 0 when there is no system object to ask for the
    // time.
    const quint32 second = g_pSystem ? quint32(g_pSystem->currentTime()) : 0;
    return _rawData.writeRecord(second, record.constData(), int(record.size()), *_debug);
}

void VKDIOCard::checkForFileRollover()
{
    Analog420Line::checkInputFileRollover(_rawData, _slot, *_debug);
}

bool VKDIOCard::recreateFiles()
{
    return Analog420Line::recreateInputFile(_rawData, _slot, *_debug);
}

bool VKDIOCard::safeForFileRollover(const QString &date)
{
    // The date placeholder is left in the text for CardDayFile, and the lambda lets it remake the
    // file with this card's slot.
    return _rawData.safeForFileRollover(
        date, QStringLiteral("System::checkForFileRollover() : found analog input card on date \"%1\""),
        [this] { return recreateFiles(); });
}

bool VKDIOCard::dateStringInUse(const QString &date) const
{
    return _rawData.dateStringInUse(date);
}

bool VKDIOCard::allFilesAreOnDate(const QString &date) const
{
    // The slot is joined in as text rather than with arg(), which would replace %1, the lowest
    // placeholder, and so take the place meant for a later argument.
    return _rawData.allFilesAreOnDate(date, QStringLiteral("allFilesAreOnDate(%1) analog input slt") +
                                                QString::number(_slot) + QStringLiteral(" is on %2"));
}
