// Storage roots, the job folder tree and the day folders of every data source.
#include "StorageManager.h"

#include "Clock.h"
#include "LogSink.h"
#include "UnitPaths.h"

#include <QDir>
#include <QFileInfo>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace
{

// load() and save() share these names, so a section that save() writes can be read back.
const QString internalElement = QStringLiteral("internalStorageLocation");
const QString cardElement = QStringLiteral("cardStorageLocation");

// Creates a unit folder with its missing parents. Failures are not reported here: the
// writer that needs the folder reports its own failure to create its file.
void makeUnitFolder(const QString &unitPath)
{
    QDir().mkpath(UnitPaths::machinePath(unitPath));
}

} // namespace

// The body already calls jobName through createJobFolders(), so it must be callable and able to
// answer by now. The clock is held by reference and must outlive this object.
StorageManager::StorageManager(JobName jobName, const Clock &clock, LogSink *log, QObject *parent)
    : QObject(parent), m_internalStorageLocation(defaultInternalStorageLocation()),
      m_cardStorageLocation(defaultCardStorageLocation()), m_jobName(std::move(jobName)), m_clock(clock),
      m_log(log)
{
    createJobFolders();
}

QStringList StorageManager::keywordList()
{
    // A new kind of data folder needs its keyword here, or createJobFolders() does not make its
    // folders. "diagnostics" is left out because it has no day level and is created separately.
    return {QStringLiteral("gauges"),      QStringLiteral("gaugecards"), QStringLiteral("relays"),
            QStringLiteral("chargewatch"), QStringLiteral("inputs"),     QStringLiteral("tarvix"),
            QStringLiteral("wireless"),    QStringLiteral("system")};
}

void StorageManager::createJobFolders()
{
    // Asked once, so all folders of this call belong to the same job.
    const QString job = m_jobName();
    // This folder lies directly on the root, outside any job, and has no counterpart on the card.
    makeUnitFolder(m_internalStorageLocation + QStringLiteral("/updates"));
    for (const QString &keyword : keywordList()) {
        makeUnitFolder(QStringLiteral("%1/%2/%3").arg(m_internalStorageLocation, job, keyword));
        makeUnitFolder(QStringLiteral("%1/%2/%3").arg(m_cardStorageLocation, job, keyword));
    }
    makeUnitFolder(QStringLiteral("%1/%2/diagnostics").arg(m_internalStorageLocation, job));
    makeUnitFolder(QStringLiteral("%1/%2/diagnostics").arg(m_cardStorageLocation, job));
}

bool StorageManager::acceptLocation(const QString &element, const QString &location) const
{
    const bool absolute = location.startsWith(QLatin1Char('/'));
    // Only a whole path part ".." counts: "/mmc/../etc" is refused, "/data..old" is accepted. An
    // empty location already fails the test for a leading slash.
    const bool climbs = location.split(QLatin1Char('/')).contains(QStringLiteral(".."));
    if (absolute && !climbs)
        return true;
    log(QStringLiteral("load() ignoring %1 \"%2\": not an absolute folder").arg(element, location));
    return false;
}

// Changes only the roots and creates no folders on them; createJobFolders() does that when called
// afterwards. Day folders appear on demand through dayFolder().
bool StorageManager::load(QXmlStreamReader &reader, const QString &elementName)
{
    if (!reader.isStartElement() || reader.name() != elementName)
        return false;
    while (reader.readNextStartElement()) {
        if (reader.name() == internalElement) {
            // Reads up to the child's end tag, so the loop goes on with the next sibling. Elements
            // nested in the text are passed over instead of raising an error.
            const QString location = reader.readElementText(QXmlStreamReader::SkipChildElements);
            if (acceptLocation(internalElement, location))
                m_internalStorageLocation = location;
        } else if (reader.name() == cardElement) {
            const QString location = reader.readElementText(QXmlStreamReader::SkipChildElements);
            if (acceptLocation(cardElement, location))
                m_cardStorageLocation = location;
        } else {
            // Without this the loop would step into the unknown child and take that child's end
            // tag for the end of the section.
            reader.skipCurrentElement();
        }
    }
    // The loop stops both at the section's end tag and at broken XML; only the error state tells
    // them apart. Roots accepted before the break stay set.
    return !reader.hasError();
}

bool StorageManager::save(QXmlStreamWriter &writer, const QString &elementName) const
{
    const bool internalConfigured = m_internalStorageLocation != defaultInternalStorageLocation();
    const bool cardConfigured = m_cardStorageLocation != defaultCardStorageLocation();
    // With nothing configured, not even an empty section element is written.
    if (!internalConfigured && !cardConfigured)
        return true;
    writer.writeStartElement(elementName);
    if (internalConfigured)
        writer.writeTextElement(internalElement, m_internalStorageLocation);
    if (cardConfigured)
        writer.writeTextElement(cardElement, m_cardStorageLocation);
    writer.writeEndElement();
    return true;
}

// With slot 2 and address 5, filePrefixForGauge() gets the job's "gauges" folder, then the day,
// then "slt2_adr5/". The closing slash lets a writer append its file name directly. The day is
// taken at the call, so a folder kept past midnight still names the old day.
QString StorageManager::dayFolder(const QString &keyword, const QString &source) const
{
    QString folder = QStringLiteral("%1/%2/%3/%4/")
                         .arg(m_internalStorageLocation, m_jobName(), keyword,
                              m_clock.now().date().toString(QStringLiteral("yyyy-MM-dd")));
    if (!source.isEmpty())
        folder += source + QLatin1Char('/');
    makeUnitFolder(folder);
    return folder;
}

QString StorageManager::filePrefixForGauge(int slot, int address) const
{
    // Gauges join slot and address with an underscore, while gauge cards and tarvix sensors use a
    // hyphen.
    return dayFolder(QStringLiteral("gauges"), QStringLiteral("slt%1_adr%2").arg(slot).arg(address));
}

QString StorageManager::filePrefixForGaugeCard(int slot, int address) const
{
    // A negative address means the card itself: slot 3 gives "slt3". Address 0 is a real address
    // and gives "slt3-adr0".
    if (address < 0)
        return dayFolder(QStringLiteral("gaugecards"), QStringLiteral("slt%1").arg(slot));
    return dayFolder(QStringLiteral("gaugecards"), QStringLiteral("slt%1-adr%2").arg(slot).arg(address));
}

QString StorageManager::filePrefixForInputCard(int slot) const
{
    return dayFolder(QStringLiteral("inputs"), QStringLiteral("slt%1").arg(slot));
}

QString StorageManager::filePrefixForRelayCard(int slot) const
{
    return dayFolder(QStringLiteral("relays"), QStringLiteral("slt%1").arg(slot));
}

QString StorageManager::filePrefixForTarvixCard(int slot) const
{
    return dayFolder(QStringLiteral("tarvix"), QStringLiteral("slt%1").arg(slot));
}

QString StorageManager::filePrefixForTarvixSensor(int slot, int address) const
{
    // Sensors share the day folder of their card's keyword and differ only in the last level:
    // "slt4" for the card, "slt4-adr7" for a sensor on it.
    return dayFolder(QStringLiteral("tarvix"), QStringLiteral("slt%1-adr%2").arg(slot).arg(address));
}

QString StorageManager::filePrefixForWirelessCard(int slot) const
{
    return dayFolder(QStringLiteral("wireless"), QStringLiteral("slt%1").arg(slot));
}

QString StorageManager::filePrefixForMorningstarRD1Card(int slot) const
{
    // The folder keyword is "chargewatch", which must stay as keywordList() spells it.
    return dayFolder(QStringLiteral("chargewatch"), QStringLiteral("slt%1").arg(slot));
}

QString StorageManager::filePrefixForDiagnostics() const
{
    // Built without dayFolder() because there is no day level: captures of different days lie side
    // by side in one folder per job.
    const QString folder = QStringLiteral("%1/%2/diagnostics/").arg(m_internalStorageLocation, m_jobName());
    makeUnitFolder(folder);
    return folder;
}

QString StorageManager::filePrefixForSystem() const
{
    // The empty source leaves out the last level, so the files lie directly in the day folder.
    return dayFolder(QStringLiteral("system"), QString());
}

void StorageManager::log(const QString &text) const
{
    if (m_log)
        m_log->log(QStringLiteral("StorageManager"), text);
}
