// The gauge driver card: DACs, calibration block, line readings, gauges and day file.
#include "GaugeDriverCard.h"

#include "CardTypeTable.h"
#include "Clock.h"
#include "DataFile.h"
#include "DataFileRecord.h"
#include "DebugText.h"
#include "DriverInterface.h"
#include "LinkCommandTable.h"
#include "LogSink.h"
#include "Message.h"
#include "MnemonicManager.h"
#include "Polynomial.h"
#include "StorageManager.h"
#include "System.h"
#include "UnitPaths.h"
#include "gauges/Gauge.h"
#include "gauges/GaugeManager.h"
#include "link/ConnectionManager.h"

#include <QDir>
#include <QFile>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <QtEndian>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>

namespace
{

// The line's log lines go to one debug target per label ("GaugeManager", "HXRDecoder", ...).
class DebugTargetSink : public LogSink
{
public:
    // Creates a label's debug target at its first line and reuses it afterwards, so new labels
    // need no registration.
    void log(const QString &label, const QString &text) override
    {
        // The reference points into the map. For a new label operator[] inserts an empty pointer,
        // which the null test below turns into a target.
        auto &target = m_targets[label];
        if (!target)
            target = std::make_unique<DebugTextTarget>(label);
        target->sendText(text.toLocal8Bit());
    }

private:
    std::map<QString, std::unique_ptr<DebugTextTarget>> m_targets;
};

// The sink is a function-local static shared by all cards. It is built at the first call and lives
// until the program exits, so the pointer handed to a gauge manager outlasts the card.
LogSink &lineLog()
{
    static DebugTargetSink sink;
    return sink;
}

} // namespace

// ---- Calibration block ----------------------------------------------------------------

void GaugeDriverCard::GaugeFlashData::clear()
{
    // Zeroing also wipes the magic, so valid() is false afterwards. The ADC factors must then
    // become 1, or every count would convert to 0. The DAC factors can stay 0 because they are
    // applied only when the block is valid.
    std::memset(bytes, 0, sizeof bytes);
    setValue(VoltageFactorADC, 1.0);
    setValue(CurrentFactorADC, 1.0);
    constructPolys();
}

quint32 GaugeDriverCard::GaugeFlashData::cardID() const
{
    return qFromLittleEndian<quint32>(bytes + CardIDOffset);
}

quint32 GaugeDriverCard::GaugeFlashData::magic() const
{
    return qFromLittleEndian<quint32>(bytes);
}

quint32 GaugeDriverCard::GaugeFlashData::magic2() const
{
    return qFromLittleEndian<quint32>(bytes + Magic2Offset);
}

// The offset is in bytes and is not checked, so pass one of the offset constants: the eight bytes
// from there must lie inside the block.
double GaugeDriverCard::GaugeFlashData::value(int offset) const
{
    return qFromLittleEndian<double>(bytes + offset);
}

void GaugeDriverCard::GaugeFlashData::setValue(int offset, double value)
{
    qToLittleEndian<double>(value, bytes + offset);
}

// Coefficient i is a four-byte float. VoltagePoly starts at 136, so its fifth coefficient (i = 4)
// fills bytes 152 to 155, right before CurrentPoly at 156.
float GaugeDriverCard::GaugeFlashData::poly(int offset, int i) const
{
    return qFromLittleEndian<float>(bytes + offset + 4 * i);
}

void GaugeDriverCard::GaugeFlashData::setPoly(int offset, int i, float value)
{
    qToLittleEndian<float>(value, bytes + offset + 4 * i);
}

// The polynomials are a derived copy of the ADC offsets and factors. Call this after changing any
// of those with setValue, because the count conversions read the polynomials alone.
void GaugeDriverCard::GaugeFlashData::constructPolys()
{
    // Four polynomials of five floats take 80 bytes, from 96 to 175, which stops just short of the
    // second CRC at 176.
    std::memset(bytes + PolyA, 0, 80);
    // The offset goes in negated, as the constant term. With factor 1.02 and offset 0.5, a nominal
    // 30 V becomes 30.6 - 0.5 = 30.1 V.
    setPoly(VoltagePoly, 0, float(-value(VoltageOffsetADC)));
    setPoly(VoltagePoly, 1, float(value(VoltageFactorADC)));
    setPoly(CurrentPoly, 0, float(-value(CurrentOffsetADC)));
    setPoly(CurrentPoly, 1, float(value(CurrentFactorADC)));
}

// ---- Card ------------------------------------------------------------------------------

GaugeDriverCard::GaugeDriverCard(int slot, quint32 cardType, QObject *parent)
    : ExpansionCard(slot, parent), m_cardType(cardType), m_gaugeManager(new GaugeManager(this)),
      m_debug(new DebugTextTarget(QStringLiteral("GaugeDriverCard")))
{
    m_gaugeManager->setLog(&lineLog());
    // Starts the reading interval at construction, so the first line reading is not due at once.
    m_lastReadingTicks = g_pSystem ? static_cast<quint32>(g_pSystem->clock().ticks()) : 0;
    m_debug->send("GaugeDriverCard()");
}

GaugeDriverCard::~GaugeDriverCard()
{
    // Deleted in the body, while the card's own members still exist; m_debug goes after it. The
    // null keeps gaugeWithCustomCommands() from using a dead manager.
    delete m_gaugeManager;
    m_gaugeManager = nullptr;
    delete m_debug;
}

void GaugeDriverCard::debug(const QString &text) const
{
    m_debug->sendText(text.toLocal8Bit());
}

QString GaugeDriverCard::typeText() const
{
    // Every card type other than the VKD one is written as the plain gauge driver.
    return m_cardType == CardType::GaugeDriverVKD ? QStringLiteral("gauge-driver-vkd")
                                                  : QStringLiteral("gauge-driver");
}

// Expects the reader just past the card's start element and consumes up to its end element.
// Settings take effect at the end, through initialize(). An unknown element or an XML error fails
// the load before the hardware is touched.
bool GaugeDriverCard::load(QXmlStreamReader &reader)
{
    debug(QStringLiteral("load()"));
    // save() leaves out calibration values that equal the defaults, so a missing element has to
    // mean the default and not a value left from an earlier load. A block read from flash is not
    // disturbed.
    if (!m_flash.valid()) {
        m_flash.setValue(GaugeFlashData::VoltageOffsetADC, 0);
        m_flash.setValue(GaugeFlashData::VoltageFactorADC, 1);
        m_flash.setValue(GaugeFlashData::CurrentOffsetADC, 0);
        m_flash.setValue(GaugeFlashData::CurrentFactorADC, 1);
        m_flash.constructPolys();
    }
    int depth = 0; // inside "gauge" elements
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::EndElement) {
            // Setting elements are read or skipped through to their end below, so the end elements
            // arriving here belong to a gauge (depth above 0) or to the card itself.
            if (depth == 0)
                break; // the card's own end element
            --depth;
            continue;
        }
        if (token != QXmlStreamReader::StartElement)
            continue;
        const QString name = reader.name().toString();
        if (name == QLatin1String("gauge")) {
            ++depth;
            continue;
        }
        bool ok = false;
        // The value attribute; an older file may carry the value as the element's text.
        double value = 0;
        bool consumed = false;
        // In both forms a text that is no number leaves ok false, and the setting keeps its
        // present value.
        if (reader.attributes().hasAttribute(QLatin1String("value"))) {
            value = reader.attributes().value(QLatin1String("value")).toDouble(&ok);
        } else {
            // readElementText() already moves to the element's end. Skipping once more would
            // swallow everything up to the parent's end, hence the consumed flag.
            value = reader.readElementText(QXmlStreamReader::SkipChildElements).trimmed().toDouble(&ok);
            consumed = true;
        }
        if (name == QLatin1String("voltage")) {
            // 60 V is the full scale of voltageToCounts(). A value out of range, NaN included, is
            // ignored without failing the load.
            if (ok && value >= 0 && value <= 60)
                m_voltage = float(value);
        } else if (name == QLatin1String("current-limit")) {
            // 0.75 A lies just inside the DAC's range: currentToCounts() gives 8 for it, and
            // slightly more current would reach 0.
            if (ok && value >= 0 && value <= 0.75)
                m_currentLimit = float(value);
        } else if (name == QLatin1String("voltage-offset") || name == QLatin1String("voltage-factor") ||
                   name == QLatin1String("current-offset") || name == QLatin1String("current-factor")) {
            if (!m_flash.valid() && ok && std::isfinite(value)) {
                const int offset =
                    name == QLatin1String("voltage-offset")   ? GaugeFlashData::VoltageOffsetADC
                    : name == QLatin1String("voltage-factor") ? GaugeFlashData::VoltageFactorADC
                    : name == QLatin1String("current-offset") ? GaugeFlashData::CurrentOffsetADC
                                                              : GaugeFlashData::CurrentFactorADC;
                m_flash.setValue(offset, value);
            }
        } else {
            debug(QStringLiteral("load() unexpected element %1").arg(name));
            return false;
        }
        if (!consumed)
            reader.skipCurrentElement();
    }
    // atEnd() is also true after a parse error, so the loop ends the same way for a broken file
    // and has to be told apart here.
    if (reader.hasError())
        return false;
    // Brings the polynomials in line with the offsets and factors just read.
    if (!m_flash.valid())
        m_flash.constructPolys();
    return initialize();
}

bool GaugeDriverCard::save(QXmlStreamWriter &writer) const
{
    writer.writeStartElement(QStringLiteral("expansionCard"));
    writer.writeAttribute(QStringLiteral("slot"), QString::number(_slot));
    writer.writeAttribute(QStringLiteral("type"), typeText());
    const auto child = [&writer](const char *name, double value) {
        writer.writeEmptyElement(QString::fromLatin1(name));
        writer.writeAttribute(QStringLiteral("value"), QString::number(value));
    };
    child("voltage", m_voltage);
    child("current-limit", m_currentLimit);
    // Factors held in flash are not copied to the file. Otherwise just the values that differ from
    // load()'s defaults are written.
    if (!m_flash.valid()) {
        if (m_flash.value(GaugeFlashData::VoltageOffsetADC) != 0)
            child("voltage-offset", m_flash.value(GaugeFlashData::VoltageOffsetADC));
        if (m_flash.value(GaugeFlashData::VoltageFactorADC) != 1)
            child("voltage-factor", m_flash.value(GaugeFlashData::VoltageFactorADC));
        if (m_flash.value(GaugeFlashData::CurrentOffsetADC) != 0)
            child("current-offset", m_flash.value(GaugeFlashData::CurrentOffsetADC));
        if (m_flash.value(GaugeFlashData::CurrentFactorADC) != 1)
            child("current-factor", m_flash.value(GaugeFlashData::CurrentFactorADC));
    }
    // The manager is not given the writer, so the gauges add nothing to the card's element.
    m_gaugeManager->save();
    writer.writeEndElement();
    return true;
}

// Sets up a card that has no saved settings: zero voltage and zero current limit, marked as new,
// then the same start-up as after load().
bool GaugeDriverCard::defaultSettings()
{
    debug(QStringLiteral("defaultSettings()"));
    if (!m_flash.valid()) {
        m_flash.setValue(GaugeFlashData::VoltageOffsetADC, 0);
        m_flash.setValue(GaugeFlashData::VoltageFactorADC, 1);
        m_flash.setValue(GaugeFlashData::CurrentOffsetADC, 0);
        m_flash.setValue(GaugeFlashData::CurrentFactorADC, 1);
        m_flash.constructPolys();
    }
    m_voltage = 0;
    m_currentLimit = 0;
    m_newCard = true;
    return initialize();
}

// Start-up in dependency order: the board is found first, the card type is passed on before gauges
// load, and the uncalibrated check comes last because it looks at the loaded gauges.
bool GaugeDriverCard::initialize()
{
    quint32 boardID = 0, version = 0;
    m_present = findBoard({CardType::GaugeDriver, CardType::GaugeDriverVKD}, *m_debug, &boardID, &version);
    // A missing board counts as success, so the configured settings survive without the hardware.
    // Such a card gets no day file and loads no gauges.
    if (!m_present)
        return true;
    m_fpgaVersion = version;
    // A plain gauge driver counts as a TR type from FPGA version 32 on; the VKD board does at any
    // version.
    m_trTypeCard = boardID == CardType::GaugeDriverVKD || m_fpgaVersion > 31;
    if (m_trTypeCard)
        m_gaugeManager->setTRTypeCard();
    setVoltage(m_voltage, false);
    setCurrentLimit(m_currentLimit, false);
    m_debug->send("Config FLASH status for slot %d: 0x%02X", _slot, flashStatusRegister() & 0xFF);
    // The result is not checked: without a usable block the card goes on with the factors from the
    // file or the defaults.
    loadCalibrationWithRetries([this] { return loadFlashConfig(); }, *m_debug);
    // Without a storage manager the card starts with no day file. With one, failing to open the
    // file ends the start-up before any gauge is loaded.
    if (g_pSystem && g_pSystem->storageManager()) {
        CardDayFile::Texts texts;
        texts.createFailed = "Failed to create rawData.gdf";
        texts.addFailed = "Failed to add raw record types to rawData.gdf";
        texts.headerFailed = "Failed to write rawData.gdf header";
        const QString prefix = g_pSystem->storageManager()->filePrefixForGaugeCard(_slot, -1);
        const QString date = g_pSystem->clock().now().date().toString(QStringLiteral("yyyy-MM-dd"));
        if (!m_rawData.recreate(prefix, date, prefix + QStringLiteral("rawData.gdf"),
                                &GaugeDriverCard::addRawRecordTypes, *m_debug, texts))
            return false;
    }
    loadGauges();
    wantLineData();
    notifyIfUncalibrated();
    return true;
}

void GaugeDriverCard::notifyIfUncalibrated()
{
    if (m_flash.valid() || !g_pSystem)
        return;
    // One matching gauge is enough; the loop returns after the first so that the warning is issued
    // once per call.
    for (const Gauge *gauge : m_gaugeManager->gauges()) {
        if (!gauge->extendedInfo().startsWith(QLatin1String("AV")))
            continue;
        // The card's own id: a second start-up of the card updates its notification
        // instead of raising another.
        g_pSystem->updateNotification(
            qint32(::getpid()), m_uncalibratedNotificationId, quint32(g_pSystem->currentTime()),
            QStringLiteral("Card Uncalibrated"),
            QStringLiteral("WARNING: The gauge interface card is not fully calibrated! "
                           "The use of this system with AVAs is not recommended."),
            0, 0, 0, -1, true);
        return;
    }
}

Gauge *GaugeDriverCard::gaugeWithCustomCommands() const
{
    return m_gaugeManager ? m_gaugeManager->gaugeWithCustomCommands() : nullptr;
}

// Reads into a local block and copies it to m_flash only once the first section's CRC matches, so
// a failed attempt leaves the present calibration as it was. The second section is optional: a
// problem there still returns true.
bool GaugeDriverCard::loadFlashConfig()
{
    GaugeFlashData read;
    // The magic first: a card without a block costs four bytes of flash reads, not 177
    // (the start-up waits for every card).
    if (readFlash(int(GaugeFlashData::Address), 4, read.bytes) == 4 &&
        read.magic() != GaugeFlashData::Magic) {
        // Reached only when all four bytes were read and the magic differs. A short read falls
        // through to the full read, which reports the length.
        m_debug->send("FLASH DATA on slot %d : no valid configuration found", _slot);
        return false;
    }
    const int count = readFlash(int(GaugeFlashData::Address), GaugeFlashData::Size, read.bytes);
    if (count != GaugeFlashData::Size) {
        m_debug->send("FLASH DATA on slot %d : bad read length (%d instead of %d)", _slot, count,
                      GaugeFlashData::Size);
        return false;
    }
    // The split after 81 bytes shows section 1 with its CRC byte (0 to 80) apart from the
    // remaining 96 bytes.
    QByteArray hex =
        QByteArray(reinterpret_cast<const char *>(read.bytes), 81).toHex() + ' ' +
        QByteArray(reinterpret_cast<const char *>(read.bytes) + 81, GaugeFlashData::Size - 81).toHex();
    m_debug->send("FLASH DATA: [%s]", hex.constData());
    // Tested again because the full read fetched the magic anew, and the short read above may have
    // failed.
    if (read.magic() != GaugeFlashData::Magic) {
        m_debug->send("FLASH DATA on slot %d : no valid configuration found", _slot);
        return false;
    }
    // Covers bytes 0 to 79, magic included; the stored CRC is byte 80.
    quint8 crc = 0;
    for (int i = 0; i < GaugeFlashData::CrcOffset; ++i)
        crc = dowcrc(crc, read.bytes[i]);
    if (crc != read.bytes[GaugeFlashData::CrcOffset]) {
        m_debug->send("FLASH DATA on slot %d : bad CRC in configuration data", _slot);
        return false;
    }
    m_flash = read;
    m_debug->send(
        "FLASH DATA on slot %d : VALID! vf%fo%f cf%fo%f", _slot,
        m_flash.value(GaugeFlashData::VoltageFactorADC), m_flash.value(GaugeFlashData::VoltageOffsetADC),
        m_flash.value(GaugeFlashData::CurrentFactorADC), m_flash.value(GaugeFlashData::CurrentOffsetADC));
    // Without a second section the polynomials come from section 1's ADC offsets and factors, and
    // the card still counts as calibrated.
    if (m_flash.magic2() != GaugeFlashData::Magic2) {
        m_flash.constructPolys();
        m_debug->send("FLASH DATA on slot %d : no valid configuration section 2 found", _slot);
        return true;
    }
    // Covers bytes 84 to 175, starting with the second magic; the stored CRC is byte 176. Bytes 81
    // to 83 belong to neither CRC.
    quint8 crc2 = 0;
    for (int i = GaugeFlashData::Magic2Offset; i < GaugeFlashData::Crc2Offset; ++i)
        crc2 = dowcrc(crc2, read.bytes[i]);
    if (crc2 != read.bytes[GaugeFlashData::Crc2Offset]) {
        // m_flash already holds the damaged coefficients from the copy above, so they must be
        // overwritten before returning.
        m_flash.constructPolys();
        m_debug->send("FLASH DATA on slot %d : bad CRC in configuration data section 2", _slot);
        return true;
    }
    QString polys;
    for (int offset : {int(GaugeFlashData::VoltagePoly), int(GaugeFlashData::CurrentPoly)}) {
        for (int i = 0; i < 5; ++i)
            polys += QString::number(double(m_flash.poly(offset, i))) + QLatin1Char(' ');
    }
    debug(polys);
    m_debug->send("FLASH DATA on slot %d : VALID section 2!", _slot);
    return true;
}

int GaugeDriverCard::voltageToCounts(double volts)
{
    const double counts = volts * 4095.0 / 60.0 + 0.5;
    // Written as a negated test so that NaN lands here too. Converting NaN to int would be
    // undefined, as would a value beyond int, which the clamp below catches.
    if (!(counts > 0))
        return 0;
    return counts >= 4095 ? 4095 : int(counts);
}

// The scale runs backwards: more current means fewer counts. 0 A gives 3890, 0.1 A gives 3373 and
// 0.75 A gives 8. Results outside 0 to 4095 are clamped.
int GaugeDriverCard::currentToCounts(double amperes)
{
    const double counts = (amperes / 5000.0 * -31600.0 + 4.75) / 5.0 * 4095.0 + 0.5;
    if (!(counts > 0))
        return 0;
    return counts >= 4095 ? 4095 : int(counts);
}

bool GaugeDriverCard::setVoltage(float volts, bool temporary)
{
    // Stores the requested volts, before calibration and even if the register write then fails, so
    // save() writes what was asked for.
    if (!temporary)
        m_voltage = volts;
    m_debug->send("setVoltage(%f)", double(volts));
    double value = volts;
    // With factor 1.02 and offset 0.1, a request for 20 V becomes 20.3 V, or 1385 counts. Without
    // a valid block the DAC factor is 0 and would turn every request into 0 V, hence the test.
    if (m_flash.valid())
        value = value * m_flash.value(GaugeFlashData::VoltageFactorDAC) -
                m_flash.value(GaugeFlashData::VoltageOffsetDAC);
    DriverInterface *driver = driverInterface();
    if (!driver)
        return false;
    const quint32 counts = quint32(voltageToCounts(value));
    return driver->writeRegister(slot(), 0x100, 1, &counts) > 0;
}

bool GaugeDriverCard::setCurrentLimit(float amperes, bool temporary)
{
    if (!temporary)
        m_currentLimit = amperes;
    m_debug->send("setCurrentLimit(%f)", double(amperes));
    double value = amperes;
    // The same correction as for the voltage. Applied without a valid block, the zero factor would
    // turn every limit into 0 A.
    if (m_flash.valid())
        value = value * m_flash.value(GaugeFlashData::CurrentLimitFactorDAC) -
                m_flash.value(GaugeFlashData::CurrentLimitOffsetDAC);
    DriverInterface *driver = driverInterface();
    if (!driver)
        return false;
    const quint32 counts = quint32(currentToCounts(value));
    return driver->writeRegister(slot(), 0x101, 1, &counts) > 0;
}

// Scales the averaged counts to nominal volts, then corrects them with the voltage polynomial.
// 1000 counts are about 29.49 V, which the default polynomial (0, 1, 0, 0, 0) leaves unchanged.
double GaugeDriverCard::adcCountsToVoltageCalibrated(float counts) const
{
    float poly[5];
    for (int i = 0; i < 5; ++i)
        poly[i] = m_flash.poly(GaugeFlashData::VoltagePoly, i);
    // Only the input is held at 0 or above; the polynomial's constant term can still make the
    // result negative.
    const float x = std::max(0.0f, float(2.0 * counts * 3.52 / 4095.0 * 17.15508885298869));
    return Polynomial::doPoly(x, poly, 5);
}

double GaugeDriverCard::adcCountsToCurrentCalibrated(float counts) const
{
    float poly[5];
    for (int i = 0; i < 5; ++i)
        poly[i] = m_flash.poly(GaugeFlashData::CurrentPoly, i);
    const float x = std::max(0.0f, float(2.0 * counts * 3.52 / 4095.0 / 50.0 * 10.0));
    return Polynomial::doPoly(x, poly, 5);
}

void GaugeDriverCard::getLineReading(quint32 &raw, float &volts, float &amperes) const
{
    float current = 0, voltage = 0;
    // Mind the order: the current comes first here, while the results list volts first.
    m_gaugeManager->getLineAverage(current, voltage);
    // The raw word drops the fractions of the averages, but the conversions below keep them. A
    // current of 300 and a voltage of 1000 counts pack to 0x012C03E8.
    raw = (quint32(current) << 16) | (quint32(voltage) & 0xFFFF);
    volts = float(adcCountsToVoltageCalibrated(voltage));
    amperes = float(adcCountsToCurrentCalibrated(current));
}

float GaugeDriverCard::getSampleRate() const
{
    DriverInterface *driver = driverInterface();
    if (!driver)
        return 0;
    const quint32 a = driver->readRegisterSimple(_slot, 0x203), b = driver->readRegisterSimple(_slot, 0x511);
    // A zero in either register would mean a division by zero, so the rate is reported as 0, as it
    // is without a driver.
    if (a == 0 || b == 0)
        return 0;
    // Dividing twice in double avoids a 32-bit product that could overflow. Register values 100
    // and 1000 give 260.
    return float(26000000.0 / double(a) / double(b));
}

// Asks for both kinds of line data whatever the card type; slot 3 requests LineData.slot3 and
// LineDataTR.slot3. Nothing is requested while the interface is not initialized.
void GaugeDriverCard::wantLineData()
{
    if (!g_pSystem || !g_pSystem->pubSubInterface()->isInitialized())
        return;
    g_pSystem->pubSubInterface()->addWantedToken(QStringLiteral("LineData.slot%1").arg(slot()));
    g_pSystem->pubSubInterface()->addWantedToken(QStringLiteral("LineDataTR.slot%1").arg(slot()));
}

void GaugeDriverCard::loadGauges()
{
    const QString job = g_pSystem ? g_pSystem->job() : QStringLiteral("Default");
    const QString folder = QStringLiteral("%1/%2/gauges").arg(System::configDirectory(), job);
    // Sorted by name, so gauges load in the same order at each start. Only the directory listing
    // uses the machine path here; tryLoadGauge() translates its path itself.
    const QStringList names =
        QDir(UnitPaths::machinePath(folder)).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &name : names) {
        if (name.startsWith(QLatin1Char('.')) ||
            name.compare(QLatin1String("updates"), Qt::CaseInsensitive) == 0)
            continue;
        tryLoadGauge(QStringLiteral("%1/%2/gauge.xml").arg(folder, name));
    }
    // Numbering waits until all of this card's gauges are loaded. With a system it is done there,
    // otherwise by this card's manager alone.
    if (g_pSystem)
        g_pSystem->renumberGauges();
    else
        m_gaugeManager->renumberGauges();
}

// Looks through the file just for its slot number and lets the manager load it if that is this
// card's slot. A file that cannot be opened, or has no numeric slot, is passed over silently.
void GaugeDriverCard::tryLoadGauge(const QString &path)
{
    QFile file(UnitPaths::machinePath(path));
    if (!file.open(QIODevice::ReadOnly))
        return;
    QXmlStreamReader reader(&file);
    int slotNumber = -1;
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement && reader.name() == QLatin1String("slot")) {
            bool ok = false;
            slotNumber = reader.readElementText(QXmlStreamReader::SkipChildElements).trimmed().toInt(&ok);
            if (!ok)
                slotNumber = -1;
            // The first slot element decides, at whatever depth it stands; later ones are not
            // looked at.
            break;
        }
    }
    file.close();
    if (slotNumber == _slot)
        m_gaugeManager->load(path);
}

// Describes the record that writeRawRecord() writes. Order and width must agree with it: raw,
// voltage, current, four bytes each. The chain stops at the first failure.
bool GaugeDriverCard::addRawRecordTypes(DataFile &file)
{
    const int index = file.addRecordType(QStringLiteral("Gaug"), DataFileRecord::Gaug);
    return index >= 0 && file.addRecordTypeMnemonic(index, QStringLiteral("Raw"), 1, 4) &&
           file.addRecordTypeMnemonic(index, QStringLiteral("Voltage"), 6, 4) &&
           file.addRecordTypeMnemonic(index, QStringLiteral("Current"), 6, 4);
}

bool GaugeDriverCard::writeRawRecord(quint32 time, quint32 raw, float volts, float amperes)
{
    // One type byte plus three four-byte fields make 13 bytes, at offsets 0, 1, 5 and 9. Filling a
    // byte array keeps struct padding out of the file.
    char record[13];
    record[0] = char(DataFileRecord::Gaug);
    qToLittleEndian<quint32>(raw, record + 1);
    qToLittleEndian<float>(volts, record + 5);
    qToLittleEndian<float>(amperes, record + 9);
    return m_rawData.writeRecord(time, record, sizeof record, *m_debug);
}

QString GaugeDriverCard::folder() const
{
    return g_pSystem && g_pSystem->storageManager()
               ? g_pSystem->storageManager()->filePrefixForGaugeCard(_slot, -1)
               : QString();
}

void GaugeDriverCard::checkForFileRollover()
{
    // The day file test comes first, so a card whose board was not found never creates files here.
    if (hasDayFile() && g_pSystem && g_pSystem->storageManager() && m_rawData.needsRollover(folder()))
        recreateFiles();
}

bool GaugeDriverCard::recreateFiles()
{
    debug(QStringLiteral("GaugeDriverCard::recreateFiles()"));
    if (!g_pSystem || !g_pSystem->storageManager())
        return false;
    g_pSystem->storageManager()->deleteOldFilesIfRequired(false, 0);
    const QString prefix = folder();
    const QString date = g_pSystem->clock().now().date().toString(QStringLiteral("yyyy-MM-dd"));
    // Opened when it exists: a day file is never emptied.
    return m_rawData.recreate(prefix, date, prefix + QStringLiteral("rawData.gdf"),
                              &GaugeDriverCard::addRawRecordTypes, *m_debug, CardDayFile::Texts());
}

// More than a query: a gauge on another date is told to recreate its files and is asked again. The
// first one that still differs ends the check with false, leaving later gauges untouched.
bool GaugeDriverCard::safeForFileRollover(const QString &date)
{
    for (Gauge *gauge : m_gaugeManager->gauges()) {
        if (g_pSystem)
            g_pSystem->logSystemMessage(
                QStringLiteral("System::checkForFileRollover() : found gauge on date \"%1\"")
                    .arg(gauge->currentDateString()));
        if (gauge->currentDateString() != date) {
            gauge->recreateFiles();
            if (gauge->currentDateString() != date)
                return false;
        }
    }
    // With all gauges on the date, a card without a day file has nothing left to hold the rollover
    // back.
    if (!hasDayFile())
        return true;
    return m_rawData.safeForFileRollover(
        date, QStringLiteral("System::checkForFileRollover() : found gaugecard on date \"%1\""),
        [this] { return recreateFiles(); });
}

// Simulated gauges count here, whereas allFilesAreOnDate() skips them.
bool GaugeDriverCard::dateStringInUse(const QString &date) const
{
    if (m_rawData.dateStringInUse(date))
        return true;
    for (const Gauge *gauge : m_gaugeManager->gauges()) {
        if (gauge->currentDateString() == date)
            return true;
    }
    return false;
}

bool GaugeDriverCard::allFilesAreOnDate(const QString &date) const
{
    // The slot is joined on by concatenation because %1 and %2 must stay in the text as places for
    // the two dates.
    if (hasDayFile() &&
        !m_rawData.allFilesAreOnDate(date, QStringLiteral("allFilesAreOnDate(%1) gauge line card slt") +
                                               QString::number(_slot) + QStringLiteral(" is on %2")))
        return false;
    for (const Gauge *gauge : m_gaugeManager->gauges()) {
        if (gauge->isSimulated() || gauge->currentDateString() == date)
            continue;
        if (g_pSystem)
            g_pSystem->logSystemMessage(QStringLiteral("allFilesAreOnDate(%1) gauge slt%2 adr%3 is on %4")
                                            .arg(date)
                                            .arg(_slot)
                                            .arg(gauge->address())
                                            .arg(gauge->currentDateString()));
        return false;
    }
    return true;
}

// The gauge manager runs in every slice; the line reading below follows only when its interval has
// passed.
void GaugeDriverCard::runSlice()
{
    m_gaugeManager->runSlice();
    if (!g_pSystem)
        return;
    const quint32 now = System::getCurrentSliceSystemTicks();
    // Unsigned subtraction stays right when the tick counter wraps: from 4294967000 to 30000 is
    // 30296 ms. A difference of exactly 30000 still waits.
    if (now - m_lastReadingTicks <= quint32(ReadingIntervalMs))
        return;
    // Set to the present ticks, not advanced by the interval, so a long delay leads to one reading
    // and not a burst of late ones.
    m_lastReadingTicks = now;
    // Done before the record is written, so the first reading after a date change can go to the
    // new file.
    checkForFileRollover();
    quint32 raw = 0;
    float volts = 0, amperes = 0;
    getLineReading(raw, volts, amperes);
    // Taken once, so the broadcast and the stored record carry the same time.
    const quint32 time = quint32(g_pSystem->currentTime());
    Message average;
    // The format must match the arguments in order and width: an 8-bit slot, two 32-bit integers
    // and two floats. If no message can be sent, the reading is still recorded.
    if (g_pSystem->connectionManager() &&
        average.construct(MESSAGE_GAUGEDRIVER_AVERAGE_DATA, "ciiff", qint8(_slot), qint32(time), qint32(raw),
                          volts, amperes))
        g_pSystem->connectionManager()->broadcastMessage(average);
    writeRawRecord(time, raw, volts, amperes);
    // Lines are numbered from 1 in the mnemonics, so offset 0 sets L1V and L1C.
    const int line = g_pSystem->getGaugeLineOffsetForSlot(_slot, -1) + 1;
    if (MnemonicManager *mnemonics = g_pSystem->mnemonicManager()) {
        mnemonics->setMnemonicValue(QStringLiteral("L%1V").arg(line), volts);
        // The current mnemonic is in milliamperes, unlike the record and the message: 0.125 A is
        // set as 125.
        mnemonics->setMnemonicValue(QStringLiteral("L%1C").arg(line), amperes * 1000.0f);
    }
}
