// Slave types: their XML form in files and in transfer.
#include "MODBUSMasterSlaveType.h"

#include "LogSink.h"
#include "StagedFile.h"
#include "UnitPaths.h"
#ifndef MODBUS_SLAVE_TYPE_LOAD_ONLY
#include "MODBUSMap.h"
#endif

#include <QBuffer>
#include <QFile>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace
{

// Holds a slave type's settings, texts, flags and register map, and moves them between memory and
// one XML element. The two stream methods, load(reader) and save(writer), define the format;
// files, byte arrays and copyFrom() go through them, so a new field has to be added to both.
// load() clears the old contents once it has recognised the root element, and the reader must
// already stand on that element. With MODBUS_SLAVE_TYPE_LOAD_ONLY defined there is no map: its
// element is skipped on reading, and saving to a file is refused.
const QString Label = QStringLiteral("MODBUSMasterSlaveType");

// An absent attribute arrives as an empty text and so counts as 0.
int readInt(QStringView text)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok, 10);
    return ok ? value : 0;
}

// The desktop stores script and settings texts escaped once more than XML needs.
QString unescapeAgain(QString text)
{
    // The angle brackets are replaced before the ampersand, so that one level only is removed:
    // &amp;lt; becomes &lt; and not a bare bracket.
    text.replace(QLatin1String("&lt;"), QLatin1String("<"));
    text.replace(QLatin1String("&gt;"), QLatin1String(">"));
    text.replace(QLatin1String("&amp;"), QLatin1String("&"));
    text.replace(QLatin1String("&quot;"), QLatin1String("\""));
    return text;
}

// Indexed by Flag, so the order must follow that enumeration, and a flag added there needs its
// name here, or its entry would be a null pointer. The names are also the XML attributes: after a
// renaming, existing files would read that flag as 0.
const char *const FlagNames[MODBUSMasterSlaveType::FlagCount] = {
    "canSetAddress",           "canReadAddress",      "canSetCalibration", "canReadCalibration",
    "slaveDoesCalibration",    "canSetLineVoltage",   "canReadLineData",   "hasGlobalAddress",
    "hasNewGaugeNameFunction", "canReadSerialNumber",
};

} // namespace

// The map gets no owner, so it only stores values and reports nothing.
MODBUSMasterSlaveType::MODBUSMasterSlaveType(QObject *parent)
    : QObject(parent),
#ifndef MODBUS_SLAVE_TYPE_LOAD_ONLY
      m_map(new MODBUSMap(nullptr)),
#endif
      m_log(&LogSink::discard())
{
}

MODBUSMasterSlaveType::~MODBUSMasterSlaveType()
{
#ifndef MODBUS_SLAVE_TYPE_LOAD_ONLY
    delete m_map;
#endif
}

const char *MODBUSMasterSlaveType::flagName(Flag which)
{
    // A value outside the enumeration gives an empty string, so the result is never null.
    return which >= 0 && which < FlagCount ? FlagNames[which] : "";
}

// Sets the sink of this object only; the map's own sink is not changed here.
void MODBUSMasterSlaveType::setLogSink(LogSink *log)
{
    m_log = log ? log : &LogSink::discard();
}

void MODBUSMasterSlaveType::log(const QString &text) const
{
    m_log->log(Label, text);
}

// The gauge count and endian mode are not reset here; load() overwrites both, with 0 when the
// attribute is absent.
void MODBUSMasterSlaveType::clear()
{
    m_name.clear();
    m_description.clear();
#ifndef MODBUS_SLAVE_TYPE_LOAD_ONLY
    m_map->clear();
#endif
    m_dynamicSettingsDefinition.clear();
    m_script.clear();
}

// A file that cannot be opened leaves the present contents as they are, and so does one with
// another root element.
bool MODBUSMasterSlaveType::load(const QString &filePath)
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QXmlStreamReader reader(&file);
    reader.readNextStartElement();
    return load(reader);
}

bool MODBUSMasterSlaveType::load(QXmlStreamReader &reader)
{
    // Tested before clear(), so an element of another kind costs nothing. After this point a
    // failure leaves the object with whatever had been read.
    if (!reader.isStartElement() || reader.name() != QLatin1String("slave-type"))
        return false;
    clear();
    const QXmlStreamAttributes attributes = reader.attributes();
    m_name = attributes.value(QLatin1String("name")).toString();
    m_description = attributes.value(QLatin1String("description")).toString();
    m_maxGaugeCount = readInt(attributes.value(QLatin1String("max_gauge_count")));
    m_endianMode = readInt(attributes.value(QLatin1String("endian_mode")));
    while (reader.readNextStartElement()) {
        const QStringView element = reader.name();
        if (element == QLatin1String("map")) {
#ifndef MODBUS_SLAVE_TYPE_LOAD_ONLY
            // On success the map has consumed its element up to the end tag, so the loop goes on
            // with the next sibling. Several map elements would add up, since the map is cleared
            // only once above.
            if (!m_map->load(reader, QStringLiteral("map"))) {
                log(QStringLiteral("Failed to parse map!"));
                return false;
            }
#else
            reader.skipCurrentElement();
#endif
        } else if (element == QLatin1String("dyn_settings_def")) {
            m_dynamicSettingsDefinition =
                unescapeAgain(reader.readElementText(QXmlStreamReader::SkipChildElements));
        } else if (element == QLatin1String("script")) {
            m_script = unescapeAgain(reader.readElementText(QXmlStreamReader::SkipChildElements));
        } else if (element == QLatin1String("flags")) {
            const QXmlStreamAttributes flags = reader.attributes();
            // A flag without an attribute becomes false; any integer other than 0 counts as true.
            for (int i = 0; i < FlagCount; ++i)
                m_flags[i] = readInt(flags.value(QLatin1String(FlagNames[i]))) != 0;
            // Reading attributes does not move the reader, so the element still has to be passed
            // over.
            reader.skipCurrentElement();
        } else {
            reader.skipCurrentElement();
        }
    }
    // The loop also ends when the XML breaks off, so the error has to be asked for separately.
    if (reader.hasError()) {
        log(QStringLiteral("slave type XML unreadable at line %1: %2")
                .arg(reader.lineNumber())
                .arg(reader.errorString()));
        return false;
    }
    return true;
}

// Switches on indentation in the caller's writer, where it stays on afterwards. Without a map in
// the build, the element is written without one.
bool MODBUSMasterSlaveType::save(QXmlStreamWriter &writer) const
{
    writer.setAutoFormatting(true);
    writer.setAutoFormattingIndent(1);
    writer.writeStartElement(QStringLiteral("slave-type"));
    writer.writeAttribute(QStringLiteral("name"), m_name);
    writer.writeAttribute(QStringLiteral("description"), m_description);
    writer.writeAttribute(QStringLiteral("max_gauge_count"), QString::number(m_maxGaugeCount));
    writer.writeAttribute(QStringLiteral("endian_mode"), QString::number(m_endianMode));
#ifndef MODBUS_SLAVE_TYPE_LOAD_ONLY
    m_map->save(writer, QStringLiteral("map"));
#endif
    writer.writeTextElement(QStringLiteral("dyn_settings_def"), m_dynamicSettingsDefinition);
    writer.writeTextElement(QStringLiteral("script"), m_script);
    writer.writeStartElement(QStringLiteral("flags"));
    for (int i = 0; i < FlagCount; ++i)
        writer.writeAttribute(QLatin1String(FlagNames[i]),
                              m_flags[i] ? QStringLiteral("1") : QStringLiteral("0"));
    writer.writeEndElement();
    writer.writeEndElement();
    return !writer.hasError();
}

bool MODBUSMasterSlaveType::save(const QString &filePath) const
{
#ifdef MODBUS_SLAVE_TYPE_LOAD_ONLY
    Q_UNUSED(filePath);
    // A file written by this build would lack the map element, so nothing is written.
    return false;
#else
    QByteArray bytes;
    QXmlStreamWriter writer(&bytes);
    // The XML is completed in memory first, so a failure here happens before the file is touched.
    if (!save(writer))
        return false;
    QString error;
    if (!StagedFile::writeAll(filePath, bytes, &error)) {
        log(QStringLiteral("cannot write slave type file %1: %2").arg(filePath, error));
        return false;
    }
    return true;
#endif
}

// Accepts a name that stays a single path component: "Type 1.v2" passes, while "a/b", "..", an
// empty name and control characters are refused. Backslashes are refused on every platform.
bool MODBUSMasterSlaveType::isPlainFileName(const QString &name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() < 0x20 || c.unicode() == 0x7F)
            return false;
    }
    return true;
}

bool MODBUSMasterSlaveType::save() const
{
    // The name comes from XML or a caller and becomes part of a path, so it is checked before the
    // path is built.
    if (!isPlainFileName(m_name)) {
        log(QStringLiteral("save() refused: slave type name \"%1\" is not a plain file name").arg(m_name));
        return false;
    }
    // Both texts are given to one arg() call, so a %1 or %2 inside the name is not taken for a
    // placeholder.
    return save(UnitPaths::machinePath(QStringLiteral("%1/%2.xml").arg(slaveTypeFolder(), m_name)));
}

// An empty array means failure, since a successful save writes at least the root element.
QByteArray MODBUSMasterSlaveType::serialized() const
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QXmlStreamWriter writer(&buffer);
    if (!save(writer)) {
        log(QStringLiteral("serialized() slave type save failed!"));
        return QByteArray();
    }
    buffer.close();
    return bytes;
}

// Replaces the present contents, under the same conditions on failure as load().
bool MODBUSMasterSlaveType::deserialize(const QByteArray &bytes)
{
    QXmlStreamReader reader(bytes);
    reader.readNextStartElement();
    if (!load(reader)) {
        log(QStringLiteral("deserialize() slave type load failed!"));
        return false;
    }
    return true;
}

// Copies what the XML form carries; the log sink stays this object's own. A failure shows only in
// the log.
void MODBUSMasterSlaveType::copyFrom(const MODBUSMasterSlaveType *other)
{
    if (!other || other == this)
        return;
    QByteArray bytes;
    {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QXmlStreamWriter writer(&buffer);
        // The other object is written out in full before load() clears this one, so a failed save
        // leaves this object unchanged.
        if (!other->save(writer)) {
            log(QStringLiteral("copyFrom() slave type save failed!"));
            return;
        }
    }
    QXmlStreamReader reader(bytes);
    reader.readNextStartElement();
    if (!load(reader))
        log(QStringLiteral("copyFrom() slave type load failed!"));
}
