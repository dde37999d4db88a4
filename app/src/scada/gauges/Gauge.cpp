// The gauge base: settings file, day files, readings, error counts and the temperature
// history.
#include "Gauge.h"

#include "Clock.h"
#include "DataFile.h"
#include "GaugeManager.h"
#include "LinkCommandTable.h"
#include "LogSink.h"
#include "Message.h"
#include "StagedFile.h"
#include "StorageManager.h"
#include "System.h"
#include "UnitPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace
{

// With no System object the job is "Default", so settings paths can still be built.
QString jobName()
{
    return g_pSystem ? g_pSystem->job() : QStringLiteral("Default");
}

// Empty without a System; a day file source then starts "sys_slt" with nothing between.
QString unitSerialNumber()
{
    return g_pSystem ? g_pSystem->serialNumber() : QString();
}

// A coefficient file is a bare name in the gauge's folder.
bool isBareFileName(const QString &name)
{
    // Refusing separators, "." and ".." keeps folder + '/' + name inside the gauge's own folder:
    // "a.coe" passes, "../a.coe" does not. An empty name and one holding a NUL character fail too.
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) &&
           name != QLatin1String(".") && name != QLatin1String("..") && !name.contains(QChar(0));
}

} // namespace

// Constructing touches no file: the day file pointers stay null and the gauge index stays -1 until
// later calls set them.
Gauge::Gauge(int slot, int address, const QString &name, QObject *parent)
    : QObject(parent), m_slot(slot), m_address(address), m_name(name)
{
}

// Defaulted here and not in the header because the unique_ptr members need the complete DataFile
// type to delete it, and the header only forward declares it.
Gauge::~Gauge() = default;

// The parent decides: a gauge inside a GaugeManager shares the manager's sink, one outside it uses
// the System's, and with neither the lines are discarded.
LogSink *Gauge::log() const
{
    if (auto *manager = qobject_cast<GaugeManager *>(parent()))
        return manager->log();
    return g_pSystem ? &g_pSystem->logSink() : &LogSink::discard();
}

void Gauge::logLine(const QString &label, const QString &text) const
{
    log()->log(label, text);
}

// Same order of sources as log(). The last fallback is the system clock in whole seconds since the
// epoch.
qint64 Gauge::unitTime() const
{
    if (auto *manager = qobject_cast<GaugeManager *>(parent()))
        return manager->currentTime();
    return g_pSystem ? g_pSystem->currentTime() : Clock::system().now().toSecsSinceEpoch();
}

// Paths are kept, passed and logged as unit paths and converted here just before the disk is
// touched. Convert once only: openOrCreate() does its own conversion, so it must be given a unit
// path.
QString Gauge::machine(const QString &unitPath)
{
    return UnitPaths::machinePath(unitPath);
}

QString Gauge::configFileDirectory() const
{
    return configFileDirectoryFor(m_slot, m_address);
}

// Slot 9, address 3 in job "Default" gives "<config directory>/Default/gauges/slt9_adr3". The path
// follows slot and address, so changing either member makes configFile() point to another folder.
QString Gauge::configFileDirectoryFor(int slot, int address)
{
    return QStringLiteral("%1/%2/gauges/slt%3_adr%4")
        .arg(System::configDirectory(), jobName())
        .arg(slot)
        .arg(address);
}

QString Gauge::configFile() const
{
    return configFileDirectory() + QLatin1Char('/') + settingsFileName();
}

// The members are set first because save() writes them out, and because an empty file name
// resolves through configFile(), which needs the new slot and address. The coefficient file is
// only recorded by name here; its content is not read. On a false return the members keep the new
// values.
bool Gauge::create(const QString &file, int slot, int address, bool enabled, const QString &name,
                   const QString &serialNumber, const QString &desc, const QString &coeffFile)
{
    m_slot = slot;
    m_address = address;
    m_enabled = enabled;
    m_name = name;
    m_serialNumber = serialNumber;
    m_desc = desc;
    m_coeffFile = coeffFile;
    // save() makes only the parent folder of the file it writes, which may lie elsewhere when a
    // path is given; this makes the gauge's own folder in either case.
    QDir().mkpath(machine(configFileDirectory()));
    if (!save(file)) {
        logLine(QStringLiteral("Gauge"), QStringLiteral("create() save file failed!"));
        return false;
    }
    // A failure here does not undo the settings file already written; it only becomes the return
    // value, after the load time is stamped.
    const bool opened = recreateFiles();
    // The clock's ticks are the fallback for a gauge without a manager; under a manager its slice
    // ticks replace them.
    loadedTicks = static_cast<quint32>((g_pSystem ? g_pSystem->clock() : Clock::system()).ticks());
    if (auto *manager = qobject_cast<GaugeManager *>(parent()))
        loadedTicks = manager->sliceTicks();
    return opened;
}

// The document is built whole in memory and then handed to StagedFile in one piece, so an XML
// writer error is noticed before anything reaches the disk. The element names must match those
// load() compares against.
bool Gauge::save(const QString &file) const
{
    const QString path = file.isEmpty() ? configFile() : file;
    logLine(QStringLiteral("Gauge"), QStringLiteral("Gauge::save(%1)").arg(path));
    QDir().mkpath(QFileInfo(machine(path)).path());
    QByteArray bytes;
    QXmlStreamWriter writer(&bytes);
    writer.setAutoFormatting(true);
    writer.writeStartDocument();
    writer.writeStartElement(QStringLiteral("root"));
    writer.writeTextElement(QStringLiteral("slot"), QString::number(m_slot));
    writer.writeTextElement(QStringLiteral("address"), QString::number(m_address));
    writer.writeTextElement(QStringLiteral("gauge-type"), typeString());
    // Flags are written as 1 or 0 because load() reads them as integers: a word such as "true"
    // would come back as 0, meaning off.
    writer.writeTextElement(QStringLiteral("enabled"), m_enabled ? QStringLiteral("1") : QStringLiteral("0"));
    writer.writeTextElement(QStringLiteral("index"), QString::number(m_gaugeIndex));
    writer.writeTextElement(QStringLiteral("name"), m_name);
    writer.writeTextElement(QStringLiteral("SN"), m_serialNumber);
    writer.writeTextElement(QStringLiteral("desc"), m_desc);
    writer.writeTextElement(QStringLiteral("coeffFile"), m_coeffFile);
    writer.writeTextElement(QStringLiteral("interval"), QString::number(m_secondsPerSample));
    writer.writeTextElement(QStringLiteral("logInterval"), QString::number(m_secondsPerLogWrite));
    writer.writeTextElement(QStringLiteral("retry-count"), QString::number(m_retryCountBeforePowerCycle));
    writer.writeTextElement(QStringLiteral("cycles-until-ignored"),
                            QString::number(m_powerCyclesUntilIgnored));
    writer.writeTextElement(QStringLiteral("ignore-wakeup-interval"),
                            QString::number(m_secondsIgnoredUntilRetry));
    writer.writeTextElement(QStringLiteral("power-cycle-recovery"),
                            m_powerCycleRecovery ? QStringLiteral("1") : QStringLiteral("0"));
    writer.writeEndElement();
    writer.writeEndDocument();
    QString error;
    if (writer.hasError() || !StagedFile::writeAll(machine(path), bytes, &error)) {
        logLine(
            QStringLiteral("Gauge"),
            QStringLiteral("Gauge %1 failed to save configuration file \"%2\".").arg(m_address).arg(path));
        if (!error.isEmpty())
            logLine(QStringLiteral("Gauge"), error);
        return false;
    }
    return true;
}

// An element missing from the file leaves its member as it was, except for the name, description,
// coefficient file name and coefficients, which are cleared first. The day files are opened only
// after parsing, since their names depend on the slot and address just read.
bool Gauge::load(const QString &file)
{
    const QString path = file.isEmpty() ? configFile() : file;
    QFile in(machine(path));
    if (!in.open(QIODevice::ReadOnly)) {
        logLine(QStringLiteral("Gauge"),
                QStringLiteral("Failed to load gauge config file \"%1\".").arg(path));
        return false;
    }
    const QString folder = QFileInfo(path).path();
    logLine(QStringLiteral("Gauge"), QStringLiteral("Gauge dir: \"%1\"").arg(folder));
    m_name.clear();
    m_desc.clear();
    m_coeffFile.clear();
    if (m_coeffs)
        m_coeffs->clear();
    QXmlStreamReader reader(&in);
    // Elements nested deeper than this are skipped whole: a hostile file cannot recurse.
    int depth = 0;
    // Only the outer root element is left open, so only its end arrives here as a token; the
    // others are read to their end inside the loop. For root holding slot, depth goes 1 at root, 2
    // at slot, back to 1 once slot is read, and 0 at the end of root. A branch that does not
    // consume its element would upset this count.
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::EndElement) {
            --depth;
            continue;
        }
        if (token != QXmlStreamReader::StartElement)
            continue;
        ++depth;
        const QString element = reader.name().toString();
        logLine(QStringLiteral("Gauge"), QStringLiteral("gauge load element %1").arg(element));
        if (element == QLatin1String("root") && depth == 1)
            continue;
        // Text that is no int, such as a blank or "1.5", yields 0 and not an error, so a damaged
        // number silently becomes 0.
        const auto number = [&reader]() {
            return reader.readElementText(QXmlStreamReader::SkipChildElements).trimmed().toInt();
        };
        if (element == QLatin1String("slot"))
            m_slot = number();
        else if (element == QLatin1String("address"))
            m_address = number();
        else if (element == QLatin1String("index"))
            m_gaugeIndex = number();
        else if (element == QLatin1String("interval"))
            m_secondsPerSample = number();
        else if (element == QLatin1String("logInterval"))
            m_secondsPerLogWrite = number();
        else if (element == QLatin1String("retry-count"))
            m_retryCountBeforePowerCycle = number();
        else if (element == QLatin1String("cycles-until-ignored"))
            m_powerCyclesUntilIgnored = number();
        else if (element == QLatin1String("ignore-wakeup-interval"))
            m_secondsIgnoredUntilRetry = number();
        else if (element == QLatin1String("enabled"))
            m_enabled = number() != 0;
        else if (element == QLatin1String("power-cycle-recovery"))
            m_powerCycleRecovery = number() != 0;
        else if (element == QLatin1String("name"))
            m_name = reader.readElementText(QXmlStreamReader::SkipChildElements);
        else if (element == QLatin1String("SN"))
            m_serialNumber = reader.readElementText(QXmlStreamReader::SkipChildElements);
        else if (element == QLatin1String("desc"))
            m_desc = reader.readElementText(QXmlStreamReader::SkipChildElements);
        else if (element == QLatin1String("gauge-type")) {
            // save() writes the type ahead of the coefficient file, so a file of another family
            // stops here before its coefficients are read. Elements ahead of it, such as slot and
            // address, have been taken by then. A file without this element is not refused.
            if (reader.readElementText(QXmlStreamReader::SkipChildElements).trimmed() != typeString()) {
                logLine(
                    QStringLiteral("Gauge"),
                    QStringLiteral("Failed to load gauge config file \"%1\" (wrong gauge type).").arg(path));
                return false;
            }
        } else if (element == QLatin1String("coeffFile")) {
            // The name is kept even when its file cannot be loaded, so a later save() writes it
            // back; the failure is logged and loading goes on. The coefficients object must be set
            // before load(), otherwise every non-blank name is reported as invalid.
            m_coeffFile = reader.readElementText(QXmlStreamReader::SkipChildElements).trimmed();
            if (m_coeffFile.isEmpty()) {
                logLine(QStringLiteral("Gauge"),
                        QStringLiteral("Gauge %1 has blank coefficient filename.").arg(m_address));
            } else if (!isBareFileName(m_coeffFile) || !m_coeffs ||
                       !m_coeffs->load(machine(folder + QLatin1Char('/') + m_coeffFile))) {
                logLine(QStringLiteral("Gauge"),
                        QStringLiteral("Gauge %1 has invalid coefficient filename \"%2\".")
                            .arg(m_address)
                            .arg(m_coeffFile));
            }
        } else if (element == QLatin1String("sample-interval") || element == QLatin1String("log-interval")) {
            // These two are passed over without a log line and without being offered to the
            // family; the intervals in use come from "interval" and "logInterval".
            reader.skipCurrentElement();
        } else {
            // The text is read before the family is asked, so the reader stands on the element's
            // end whether or not the family takes it. Text inside child elements is dropped.
            const QString text = reader.readElementText(QXmlStreamReader::SkipChildElements);
            if (!loadCustomSetting(element, text))
                logLine(QStringLiteral("Gauge"),
                        QStringLiteral("Ignoring unknown gauge config file record \"%1\"").arg(element));
        }
        --depth; // the element was read to its end
    }
    // A malformed file does not fail the load: the values read before the break stay in force and
    // the day files are still opened.
    if (reader.hasError())
        logLine(QStringLiteral("Gauge"),
                QStringLiteral("gauge config file \"%1\": %2").arg(path, reader.errorString()));
    if (auto *manager = qobject_cast<GaugeManager *>(parent()))
        loadedTicks = manager->sliceTicks();
    else
        loadedTicks = static_cast<quint32>((g_pSystem ? g_pSystem->clock() : Clock::system()).ticks());
    // A simulated gauge ends here with its settings and load time, but without day files, recounts
    // or histories.
    if (m_simulated)
        return true;
    if (!openDayFiles(false))
        return false;
    // The recounts and histories read back recorded data, so they must follow openDayFiles().
    // Their results are ignored: a gauge whose counts cannot be rebuilt still loads.
    loadGoodPackets(false);
    loadErrorCounts(false);
    populateTemperatureHistory();
    populateMnemonicHistory();
    return true;
}

namespace
{

// Opens the day file, or creates it with its record types and header.
std::unique_ptr<DataFile> openOrCreate(const QString &unitPath, const QString &source,
                                       const std::function<bool(DataFile &)> &addTypes,
                                       const char *const texts[3],
                                       const std::function<void(const QString &)> &log)
{
    // The three texts match the three ways creation can fail, in order: create, add types, write
    // header. Null tells the caller that one of them was logged.
    const QString path = UnitPaths::machinePath(unitPath);
    std::unique_ptr<DataFile> file(new DataFile(source, System::dayFileEnvironment()));
    // An existing file is returned as it stands: no record types are added and no header is
    // written, so a change to a family's types shows up only in newly created files.
    if (file->open(path, 8192))
        return file;
    // Creation starts from a fresh DataFile, so nothing is carried over from the failed open.
    file.reset(new DataFile(source, System::dayFileEnvironment()));
    if (!file->create(path, 8192)) {
        log(QString::fromLatin1(texts[0]));
        return nullptr;
    }
    // The types are declared before the header is written.
    if (!addTypes(*file)) {
        log(QString::fromLatin1(texts[1]));
        return nullptr;
    }
    if (!file->writeHeader()) {
        log(QString::fromLatin1(texts[2]));
        return nullptr;
    }
    return file;
}

} // namespace

// Unlike load(), this asks the storage to free space before opening; create() and the rollover
// both come through here.
bool Gauge::recreateFiles()
{
    return openDayFiles(true);
}

// Sets the prefix and date, then opens the raw, calc and error files in turn, stopping at the
// first failure. True does not prove that files are open: a simulated gauge and a unit without
// storage also get true, so users of the file pointers must check for null.
bool Gauge::openDayFiles(bool freeSpaceFirst)
{
    if (m_simulated)
        return true;
    StorageManager *storage = g_pSystem ? g_pSystem->storageManager() : nullptr;
    if (!storage) {
        // No storage (yet): the gauge runs without day files; its writes report that.
        logLine(QStringLiteral("Gauge"), QStringLiteral("no storage manager, day files left closed"));
        return true;
    }
    if (freeSpaceFirst)
        storage->deleteOldFilesIfRequired(false, 0);
    // Remembered for checkForFileRollover(), which detects a new day folder by comparing against
    // this string.
    m_filePrefix = storage->filePrefixForGauge(m_slot, m_address);
    m_dateString = (g_pSystem ? g_pSystem->clock() : Clock::system())
                       .now()
                       .date()
                       .toString(QStringLiteral("yyyy-MM-dd"));
    // With serial number 12, slot 9 and address 3 the raw file's source reads
    // "sys12_slt9_adr3.gauge.raw".
    const QString base =
        QStringLiteral("sys%1_slt%2_adr%3.gauge.").arg(unitSerialNumber()).arg(m_slot).arg(m_address);
    const auto logText = [this](const QString &text) { logLine(QStringLiteral("Gauge"), text); };
    static const char *const rawTexts[3] = {"rawData create failed", "rawData add raw failed",
                                            "rawData raw write header failed"};
    static const char *const calcTexts[3] = {"calcData create failed", "calcData add calc failed",
                                             "calcData write header failed"};
    static const char *const errTexts[3] = {"errData create failed", "errData add err failed",
                                            "errData write header failed"};
    // One row per file: the member to fill, its name on disk, its source suffix, how its types are
    // declared and its failure texts. A further day file needs a row here and a case in
    // getFileOfType().
    struct Step {
        std::unique_ptr<DataFile> *file;
        const char *name;
        const char *suffix;
        std::function<bool(DataFile &)> addTypes;
        const char *const *texts;
    };
    // The lambdas call virtual methods, so the family's own record types go into a new file. For
    // the same reason this must not run from the base constructor, where the overrides are not yet
    // active.
    const Step steps[] = {
        {&m_rawData, "rawData.gdf", "raw", [this](DataFile &f) { return addRawRecordTypes(f); }, rawTexts},
        {&m_calcData, "calcData.gdf", "calc", [this](DataFile &f) { return addCalcRecordTypes(f); },
         calcTexts},
        {&m_errData, "errData.gdf", "err", [this](DataFile &f) { return addErrorRecordTypes(f); }, errTexts},
    };
    for (const Step &step : steps) {
        // The new file is held in a local until it is ready, so a failed step leaves the member's
        // old file in place. If calc fails, raw is already replaced while calc and error are not.
        std::unique_ptr<DataFile> file =
            openOrCreate(m_filePrefix + QLatin1String(step.name), base + QLatin1String(step.suffix),
                         step.addTypes, step.texts, logText);
        if (!file)
            return false;
        *step.file = std::move(file);
    }
    return true;
}

// A gauge loaded before storage existed has an empty prefix, so the first call that gets a real
// prefix from the storage opens its files. Reopening destroys the old DataFile objects, so
// pointers from rawData() or getFileOfType() must not be kept across this call.
void Gauge::checkForFileRollover()
{
    if (m_simulated || !g_pSystem || !g_pSystem->storageManager())
        return;
    if (g_pSystem->storageManager()->filePrefixForGauge(m_slot, m_address) != m_filePrefix)
        recreateFiles();
}

// The gauge keeps ownership of the returned file.
DataFile *Gauge::getFileOfType(int type) const
{
    switch (type) {
    case 0:
        return m_rawData.get();
    case 1:
        return m_calcData.get();
    case 2:
        return m_errData.get();
    default:
        return nullptr;
    }
}

// Returns 0 both for an empty file and for one that is not open.
int Gauge::getFileLength(int type) const
{
    DataFile *file = getFileOfType(type);
    if (!file)
        return 0;
    file->lock();
    const qint64 size = file->size();
    file->unlock();
    // Clamped to the int range: a file of 3,000,000,000 bytes is reported as 2147483647, and a
    // negative size as 0.
    return static_cast<int>(qBound(qint64(0), size, qint64(INT_MAX)));
}

// Reads through the same open DataFile that the rest of the gauge uses, hence the lock around the
// whole sequence. A return of 0 covers bad arguments, no open file, an offset at or past the end,
// and a failed read alike.
int Gauge::getFileContents(char *buffer, int bufferSize, int type, int offset, int length) const
{
    DataFile *file = getFileOfType(type);
    if (!file || !buffer || offset < 0 || length <= 0 || bufferSize <= 0)
        return 0;
    file->lock();
    const qint64 size = file->size();
    int read = 0;
    if (offset < size) {
        // The position is saved and put back below, so the file's other users find it where they
        // left it.
        const qint64 kept = file->location();
        // The smallest of three limits counts: with 1000 bytes in the file, offset 900, length 500
        // and a 256-byte buffer, 100 bytes are wanted.
        const int wanted = static_cast<int>(qMin<qint64>(qMin(length, bufferSize), size - offset));
        // A negative result from readData() is turned into 0, so callers never see a negative
        // count.
        if (file->seekToOffset(offset))
            read = static_cast<int>(qMax<qint64>(0, file->readData(buffer, wanted)));
        file->seekToOffset(kept);
    }
    file->unlock();
    return read;
}

bool Gauge::buildGaugeInfo(Message &info, Message &extended) const
{
    // Named arrays keep the bytes alive while construct() reads them through constData().
    const QByteArray name = m_name.toLocal8Bit(), desc = m_desc.toLocal8Bit(),
                     coeff = m_coeffFile.toLocal8Bit(), serial = m_serialNumber.toLocal8Bit();
    // The arguments must follow the format letter by letter: c takes a qint8, s a qint16, i a
    // qint32 and S a string. Adding a field means changing both together, and the receiving side
    // as well. The extended message is built only if this one succeeds.
    return info.construct(MESSAGE_GET_GAUGE_INFO, "cscSSSiiiiiciS", qint8(m_slot), qint16(m_address),
                          qint8(m_enabled ? 1 : 0), name.constData(), desc.constData(), coeff.constData(),
                          qint32(m_secondsPerSample), qint32(m_secondsPerLogWrite),
                          qint32(m_retryCountBeforePowerCycle), qint32(m_powerCyclesUntilIgnored),
                          qint32(m_secondsIgnoredUntilRetry), qint8(m_powerCycleRecovery ? 1 : 0),
                          qint32(m_gaugeIndex), serial.constData()) &&
           extended.construct(MESSAGE_GET_GAUGE_EXTENDED_INFO, "csS", qint8(m_slot), qint16(m_address),
                              extendedInfo().toLocal8Bit().constData());
}

// QMap iterates in key order, so a short buffer loses the highest codes: with counts for 0, 100
// and 400 and a maximum of 2, the pairs for 0 and 100 are written and 2 is returned. A maximum of
// 0 writes nothing.
int Gauge::buildErrorCounts(qint32 *pairs, int maximum) const
{
    int written = 0;
    for (auto it = m_errorCounts.constBegin(); it != m_errorCounts.constEnd() && written < maximum; ++it) {
        pairs[2 * written] = it.key();
        pairs[2 * written + 1] = it.value();
        ++written;
    }
    return written;
}

// The base keeps only the two readings, not the frame itself; a family that resends its last frame
// has to store it in its override.
void Gauge::saveLastFrame(const GaugeFrame &frame)
{
    setLastReadings(frame.pressure, frame.temperature);
}

// The base writes no file and ignores the time. An override that records to the error file must
// still count the error and emit the signal, or call this method. Counting comes first, so a
// directly connected slot already sees the new total.
bool Gauge::writeErrorRecord(qint64 time, qint32 code, const QString &text)
{
    Q_UNUSED(time);
    countError(code);
    emit errorRecorded(code, text);
    return true;
}

// The history takes the time as 32 bits, so it must be in seconds, not milliseconds.
void Gauge::addTemperatureToHistory(qint64 time, float temperature, float raw)
{
    m_temperatureHistory.add(static_cast<qint32>(time), temperature, raw);
}
