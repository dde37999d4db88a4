/*
 * Turns voltage and current settings into register counts for a line board and passes the samples
 * from that line to a decoder. Settings arrive through load() or defaultSettings(), and both end
 * in initialize(), which looks for the board, opens the day file, loads the gauges and only then
 * asks for line data. loadGauges() picks the decoder; while there is none, addData() and
 * addDataTR() drop what they get. runSlice() gives the decoder its time and paces the checks that
 * move m_rawData, the file writeRawRecord() appends to, on to a new day.
 */
#include "GaugeSimCard.h"

#include "Clock.h"
#include "DataFile.h"
#include "DataFileRecord.h"
#include "DebugText.h"
#include "DriverInterface.h"
#include "StorageManager.h"
#include "System.h"
#include "UnitPaths.h"
#include "gauges/GaugeManager.h"
#include "gauges/sim/GaugeSimDecoderHXR.h"

#include <QDir>
#include <QFile>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <QtEndian>

GaugeSimCard::GaugeSimCard(int slot, QObject *parent)
    : ExpansionCard(slot, parent), m_gaugeManager(new GaugeManager(this)),
      m_debug(std::make_unique<DebugTextTarget>(QStringLiteral("GaugeSimCard")))
{
    // The slot number is joined into the text rather than passed to arg(), so that %1 and %2 stay
    // free for the values filled in later.
    m_rawData.setRollover(
        {QStringLiteral("System::checkForFileRollover() : found gauge sim line card on date \"%1\""),
         QStringLiteral("allFilesAreOnDate(%1) sim gaugecard slt") + QString::number(slot) +
             QStringLiteral(" is on %2"),
         [this] { return recreateFiles(); }, true});
    setDayFile(&m_rawData);
    m_gaugeManager->setSimulatedGaugesFlag();
    m_lastRolloverCheck = System::getSystemTicks();
    debug(QStringLiteral("GaugeSimCard()"));
}

GaugeSimCard::~GaugeSimCard()
{
    // The decoder was built with a pointer to this card, so it goes first, while the gauge manager
    // and m_debug still exist. Left to the member order, it would be destroyed after both.
    m_decoder.reset();
    delete m_gaugeManager;
    m_gaugeManager = nullptr;
}

void GaugeSimCard::debug(const QString &text) const
{
    m_debug->sendText(text.toLocal8Bit());
}

// Expects the reader to stand on the card's start element already. Gauge elements are only entered
// and left, with depth telling their end elements from the card's own, so a voltage inside a gauge
// element is applied like one directly under the card. Any other element fails the load.
bool GaugeSimCard::load(QXmlStreamReader &reader)
{
    debug(QStringLiteral("load()"));
    int depth = 0; // inside "gauge" elements
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::EndElement) {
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
        const float value = reader.attributes().value(QLatin1String("value")).toFloat(&ok);
        if (name == QLatin1String("voltage")) {
            // A missing, unreadable or out-of-range value is skipped without failing the load, and
            // the register is then not written.
            if (ok && value >= 0 && value <= 60)
                setVoltage(value);
        } else if (name == QLatin1String("current-limit")) {
            if (ok && value >= 0 && value <= 0.75f)
                setCurrentLimit(value);
        } else {
            m_debug->send("load() unexpected element %s", name.toLocal8Bit().constData());
            return false;
        }
        // Consumes the end element of the setting too; otherwise the loop would take it for the
        // end of a gauge or of the card.
        reader.skipCurrentElement();
    }
    if (reader.hasError())
        return false;
    return initialize();
}

bool GaugeSimCard::save(QXmlStreamWriter &writer) const
{
    writer.writeStartElement(QStringLiteral("expansionCard"));
    writer.writeAttribute(QStringLiteral("slot"), QString::number(_slot));
    writer.writeAttribute(QStringLiteral("type"), typeText());
    m_gaugeManager->save();
    writer.writeEndElement();
    return true;
}

bool GaugeSimCard::defaultSettings()
{
    debug(QStringLiteral("defaultSettings()"));
    setVoltage(0);
    // Zero amperes is not zero counts: currentToCounts(0) gives 3890.
    setCurrentLimit(0);
    return initialize();
}

// Scales 0 to 60 V onto 0 to 4095 counts, rounding to the nearest and clamping at both ends: 30 V
// gives 2047.5 + 0.5 = 2048. The negated comparison also sends NaN to 0.
int GaugeSimCard::voltageToCounts(float volts)
{
    const double counts = double(volts) * 4095.0 / 60.0 + 0.5;
    if (!(counts > 0))
        return 0;
    return counts >= 4095 ? 4095 : int(counts);
}

// The scale runs backwards: more current means fewer counts. At 0.75 A the term is 4.75 - 4.74 =
// 0.01, which makes 8.19 + 0.5, cut to 8 counts. Larger currents soon clamp to 0.
int GaugeSimCard::currentToCounts(float amperes)
{
    const double counts = (4.75 - double(amperes) / 5000.0 * 31600.0) / 5.0 * 4095.0 + 0.5;
    if (!(counts > 0))
        return 0;
    return counts >= 4095 ? 4095 : int(counts);
}

float GaugeSimCard::countsToVoltage(int counts)
{
    return float(double(counts) / 4095.0 * 60.0);
}

// Undoes currentToCounts() up to rounding. Counts above 3890 come out slightly negative, about
// -0.04 A at 4095.
float GaugeSimCard::countsToCurrent(int counts)
{
    return float((4.75 - double(counts) * 5.0 / 4095.0) * 5000.0 / 31600.0);
}

// False means there is no driver interface or the register write did not report success; the value
// itself is clamped, not refused.
bool GaugeSimCard::setVoltage(float volts)
{
    m_debug->send("setVoltage(%f)", double(volts));
    DriverInterface *driver = driverInterface();
    const quint32 counts = quint32(voltageToCounts(volts));
    return driver && driver->writeRegister(_slot, 0x100, 1, &counts) > 0;
}

bool GaugeSimCard::setCurrentLimit(float amperes)
{
    m_debug->send("setCurrentLimit(%f)", double(amperes));
    DriverInterface *driver = driverInterface();
    const quint32 counts = quint32(currentToCounts(amperes));
    return driver && driver->writeRegister(_slot, 0x101, 1, &counts) > 0;
}

QString GaugeSimCard::folder() const
{
    return g_pSystem && g_pSystem->storageManager()
               ? g_pSystem->storageManager()->filePrefixForGaugeCard(_slot, -1)
               : QString();
}

bool GaugeSimCard::initialize()
{
    m_present = findBoard({CardType::GaugeSimulator}, *m_debug, nullptr, nullptr);
    // A missing board is not an error: the settings still load, but the card gets no day file,
    // gauges or line data.
    if (!m_present)
        return true;
    if (g_pSystem && g_pSystem->storageManager()) {
        CardDayFile::Texts texts;
        texts.createFailed = "Failed to create rawData.gdf";
        texts.addFailed = "Failed to add raw record types to rawData.gdf";
        texts.headerFailed = "Failed to write rawData.gdf header";
        const QString prefix = folder();
        const QString date = g_pSystem->clock().now().date().toString(QStringLiteral("yyyy-MM-dd"));
        if (!m_rawData.recreate(prefix, date, prefix + QStringLiteral("rawData.gdf"),
                                &GaugeSimCard::addRawRecordTypes, *m_debug, texts))
            return false;
    }
    loadGauges();
    if (g_pSystem && g_pSystem->pubSubInterface()->isInitialized()) {
        g_pSystem->pubSubInterface()->addWantedToken(QStringLiteral("LineData.slot%1").arg(_slot));
        g_pSystem->pubSubInterface()->addWantedToken(QStringLiteral("LineDataTR.slot%1").arg(_slot));
        m_wantsLineData = true;
    }
    return true;
}

void GaugeSimCard::loadGauges()
{
    const QString job = g_pSystem ? g_pSystem->job() : QStringLiteral("Default");
    const QString folder = QStringLiteral("%1/%2/gauges").arg(System::configDirectory(), job);
    const QStringList names =
        QDir(UnitPaths::machinePath(folder))
            .entryList(QStringList{QStringLiteral("*")}, QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &name : names) {
        if (name.startsWith(QLatin1Char('.')) ||
            name.compare(QLatin1String("updates"), Qt::CaseInsensitive) == 0)
            continue;
        // The path goes on without the machinePath() mapping, because tryLoadGauge() applies that
        // itself before it opens the file.
        tryLoadGauge(QStringLiteral("%1/%2/gauge.xml").arg(folder, name));
    }
    // Dropped first, so that a reload which finds no gauge, or a first gauge of another type,
    // leaves no old decoder running. The first gauge in the list decides for the whole card.
    m_decoder.reset();
    const QList<Gauge *> &gauges = m_gaugeManager->gauges();
    if (!gauges.isEmpty() && gauges.first()->typeString() == QLatin1String("hxr"))
        m_decoder = std::make_unique<GaugeSimDecoderHXR>(this);
}

void GaugeSimCard::tryLoadGauge(const QString &path)
{
    QFile file(UnitPaths::machinePath(path));
    if (!file.open(QIODevice::ReadOnly))
        return;
    QXmlStreamReader reader(&file);
    // Reads just far enough to find the first slot element. The -1 stands for a missing or
    // unreadable number, so such a definition is not loaded for a card in a real slot.
    int slotNumber = -1;
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement && reader.name() == QLatin1String("slot")) {
            bool ok = false;
            slotNumber = reader.readElementText(QXmlStreamReader::SkipChildElements).trimmed().toInt(&ok);
            if (!ok)
                slotNumber = -1;
            break;
        }
    }
    file.close();
    if (slotNumber == _slot)
        m_gaugeManager->load(path);
}

void GaugeSimCard::addData(quint32 *samples, int count, quint32 firstSequence)
{
    if (m_decoder)
        m_decoder->addData(samples, count, firstSequence);
}

void GaugeSimCard::addDataTR(const quint32 *words, int count)
{
    if (m_decoder)
        m_decoder->addDataTR(words, count);
}

void GaugeSimCard::runSlice()
{
    if (m_decoder)
        m_decoder->runSlice();
    const quint32 now = System::getCurrentSliceSystemTicks();
    // The unsigned difference stays right when the tick counter wraps: from 4294967290 to 5 it is
    // 11.
    if (quint32(now - m_lastRolloverCheck) > RolloverCheckMs) {
        m_lastRolloverCheck = now;
        checkForFileRollover();
    }
    if (quint32(now - m_lastGaugeCheck) > GaugeCheckMs) {
        m_lastGaugeCheck = now;
        if (m_decoder)
            m_decoder->checkGauges();
    }
}

bool GaugeSimCard::addRawRecordTypes(DataFile &file)
{
    const int index = file.addRecordType(QStringLiteral("Gaug"), DataFileRecord::Gaug);
    return index >= 0 && file.addRecordTypeMnemonic(index, QStringLiteral("Raw"), 1, 4) &&
           file.addRecordTypeMnemonic(index, QStringLiteral("Voltage"), 6, 4) &&
           file.addRecordTypeMnemonic(index, QStringLiteral("Current"), 6, 4);
}

// Thirteen bytes: the record id, then raw, volts and amperes of four bytes each at offsets 1, 5
// and 9. Order and widths must match the mnemonics declared in addRawRecordTypes().
bool GaugeSimCard::writeRawRecord(quint32 time, quint32 raw, float volts, float amperes)
{
    char record[13];
    record[0] = char(DataFileRecord::Gaug);
    qToLittleEndian<quint32>(raw, record + 1);
    qToLittleEndian<float>(volts, record + 5);
    qToLittleEndian<float>(amperes, record + 9);
    return m_rawData.writeRecord(time, record, sizeof record, *m_debug);
}

void GaugeSimCard::checkForFileRollover()
{
    // The empty-folder test keeps the periodic check from opening a file for a card whose
    // m_rawData has no folder yet.
    if (!m_rawData.folder().isEmpty() && g_pSystem && g_pSystem->storageManager() &&
        m_rawData.needsRollover(folder()))
        recreateFiles();
}

bool GaugeSimCard::recreateFiles()
{
    if (!g_pSystem || !g_pSystem->storageManager())
        return false;
    // Old files are dealt with before the new day's file is opened.
    g_pSystem->storageManager()->deleteOldFilesIfRequired(false, 0);
    const QString prefix = folder();
    const QString date = g_pSystem->clock().now().date().toString(QStringLiteral("yyyy-MM-dd"));
    // Opened when it exists: a day file is never emptied.
    return m_rawData.recreate(prefix, date, prefix + QStringLiteral("rawData.gdf"),
                              &GaugeSimCard::addRawRecordTypes, *m_debug, CardDayFile::Texts());
}

QString GaugeSimCard::configFileDirectory() const
{
    const QString job = g_pSystem ? g_pSystem->job() : QStringLiteral("Default");
    return QStringLiteral("%1/%2/gaugesimv2/slt%3").arg(System::configDirectory(), job).arg(_slot);
}

QString GaugeSimCard::configFile() const
{
    return configFileDirectory() + QStringLiteral("/GaugeSimCard.xml");
}
