// The VKD relay card: settings, "system.xml", the day file and relaydriver's messages.
#include "VKDRelay_Card.h"

#include "CardProcessLink.h"
#include "StorageManager.h"
#include "System.h"

#include "Clock.h"
#include "DataFile.h"
#include "DebugText.h"
#include "Message.h"

#include <QDate>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <QtEndian>

namespace
{

// Value types of the day file's fields.
constexpr quint8 ValueInt8 = 4;
constexpr quint8 ValueInt16 = 2;
constexpr quint8 ValueFloat = 6;

QString number16(float value)
{
    return QString::asprintf("%.16g", double(value));
}

} // namespace

VKDRelay_Card::VKDRelay_Card(int slot, QObject *parent)
    : ExpansionCard(slot, parent), _debug(new DebugTextTarget(QStringLiteral("VKDRelay_Card")))
{
    clear();
}

VKDRelay_Card::~VKDRelay_Card()
{
    delete _debug;
}

void VKDRelay_Card::clear()
{
    for (int i = 0; i < 2; ++i) {
        _relays[i] = RelaySettings();
        _relays[i].line = i;
    }
}

bool VKDRelay_Card::validSettings(int sourceType, int gaugeIndex, int thresholdOnType, int thresholdOffType)
{
    return sourceType >= 0 && sourceType <= 2 && thresholdOnType >= 0 && thresholdOnType <= 2 &&
           thresholdOffType >= 0 && thresholdOffType <= 2 && gaugeIndex >= 0 && gaugeIndex <= 49;
}

bool VKDRelay_Card::load(QXmlStreamReader &reader)
{
    _debug->send("load()");
    clear();
    if (reader.isStartElement()) {
        while (reader.readNextStartElement()) {
            if (reader.name() != QLatin1String("relay")) {
                _debug->send("load() unexpected element %s", reader.name().toLatin1().constData());
                reader.skipCurrentElement();
                continue;
            }
            const QXmlStreamAttributes a = reader.attributes();
            bool ok = false;
            const int line = a.value(QLatin1String("line")).toInt(&ok);
            if (ok && (line == 0 || line == 1)) {
                auto integer = [&](const char *name, int fallback) {
                    bool valid = false;
                    const int value = a.value(QLatin1String(name)).toInt(&valid);
                    return valid ? value : fallback;
                };
                auto real = [&](const char *name, float fallback) {
                    bool valid = false;
                    const float value = a.value(QLatin1String(name)).toFloat(&valid);
                    return valid ? value : fallback;
                };
                RelaySettings s;
                s.line = line;
                s.sourceType = integer("source_type", 0);
                s.gaugeIndex = integer("gauge_index", 0);
                s.thresholdOnType = integer("threshold_on_type", 0);
                s.thresholdOn = real("threshold_on", 2000.0f);
                s.thresholdOffType = integer("threshold_off_type", 0);
                s.thresholdOff = real("threshold_off", 1000.0f);
                s.value = integer("value", 0) != 0;
                // The stored file gets the checks the desktop's settings get.
                if (validSettings(s.sourceType, s.gaugeIndex, s.thresholdOnType, s.thresholdOffType)) {
                    _relays[line] = s;
                } else {
                    _debug->send(
                        "load() relay %d settings out of range (source %d, gauge %d, on %d, off %d), "
                        "keeping defaults",
                        line, s.sourceType, s.gaugeIndex, s.thresholdOnType, s.thresholdOffType);
                }
            }
            reader.skipCurrentElement();
        }
    }
    return initialize();
}

bool VKDRelay_Card::save(QXmlStreamWriter &writer) const
{
    writer.writeStartElement(QStringLiteral("expansionCard"));
    writer.writeAttribute(QStringLiteral("slot"), QString::number(_slot));
    writer.writeAttribute(QStringLiteral("type"), typeText());
    for (const RelaySettings &s : _relays) {
        writer.writeEmptyElement(QStringLiteral("relay"));
        writer.writeAttribute(QStringLiteral("line"), QString::number(s.line));
        writer.writeAttribute(QStringLiteral("source_type"), QString::number(s.sourceType));
        writer.writeAttribute(QStringLiteral("gauge_index"), QString::number(s.gaugeIndex));
        writer.writeAttribute(QStringLiteral("threshold_on_type"), QString::number(s.thresholdOnType));
        writer.writeAttribute(QStringLiteral("threshold_on"), number16(s.thresholdOn));
        writer.writeAttribute(QStringLiteral("threshold_off_type"), QString::number(s.thresholdOffType));
        writer.writeAttribute(QStringLiteral("threshold_off"), number16(s.thresholdOff));
        writer.writeAttribute(QStringLiteral("value"), s.value ? QStringLiteral("1") : QStringLiteral("0"));
    }
    writer.writeEndElement();
    return true;
}

bool VKDRelay_Card::defaultSettings()
{
    _debug->send("defaultSettings()");
    clear();
    return initialize();
}

bool VKDRelay_Card::initialize()
{
    return recreateFiles();
}

bool VKDRelay_Card::safeForFileRollover(const QString &date)
{
    return _rawData.safeForFileRollover(
        date, QStringLiteral("System::checkForFileRollover() : found analog input card on date \"%1\""),
        [this] { return recreateFiles(); });
}

bool VKDRelay_Card::dateStringInUse(const QString &date) const
{
    return _rawData.dateStringInUse(date);
}

bool VKDRelay_Card::allFilesAreOnDate(const QString &date) const
{
    return _rawData.allFilesAreOnDate(date, QStringLiteral("allFilesAreOnDate(%1) vkd relay slt") +
                                                QString::number(_slot) + QStringLiteral(" is on %2"));
}

bool VKDRelay_Card::setRelaySettings(int relay, int sourceType, int gaugeIndex, int thresholdOnType,
                                     float thresholdOn, int thresholdOffType, float thresholdOff, bool value)
{
    if (relay < 0 || relay > 1 || !validSettings(sourceType, gaugeIndex, thresholdOnType, thresholdOffType))
        return false;
    RelaySettings &s = _relays[relay];
    s.sourceType = sourceType;
    s.gaugeIndex = gaugeIndex;
    s.thresholdOnType = thresholdOnType;
    s.thresholdOn = thresholdOn;
    s.thresholdOffType = thresholdOffType;
    s.thresholdOff = thresholdOff;
    s.value = value;
    settingsChanged(relay);
    return true;
}

bool VKDRelay_Card::getRelaySettings(int relay, int &sourceType, int &gaugeIndex, int &thresholdOnType,
                                     float &thresholdOn, int &thresholdOffType, float &thresholdOff,
                                     bool &value) const
{
    if (relay < 0 || relay > 1)
        return false;
    const RelaySettings &s = _relays[relay];
    sourceType = s.sourceType;
    gaugeIndex = s.gaugeIndex;
    thresholdOnType = s.thresholdOnType;
    thresholdOn = s.thresholdOn;
    thresholdOffType = s.thresholdOffType;
    thresholdOff = s.thresholdOff;
    value = s.value;
    return true;
}

bool VKDRelay_Card::setRelayValue(int relay, bool on)
{
    if (relay < 0 || relay > 1)
        return false;
    _relays[relay].sourceType = 0;
    _relays[relay].value = on;
    settingsChanged(relay);
    return true;
}

void VKDRelay_Card::settingsChanged(int relay)
{
    writeRawRecord();
    if (g_pSystem)
        g_pSystem->save(QString());
    sendSettings(relay);
}

void VKDRelay_Card::sendSettings(int relay)
{
    const RelaySettings &s = _relays[relay];
    Message message;
    if (message.construct(MESSAGE_VKD_RELAY_GET_SETTINGS, "cccscfcfc", _slot, relay, s.sourceType,
                          s.gaugeIndex, s.thresholdOnType, s.thresholdOn, s.thresholdOffType, s.thresholdOff,
                          s.value ? 1 : 0))
        CardProcessLink::sendProcessMessage(CardProcessLink::portOfSlot(_slot), message);
}

void VKDRelay_Card::handleModbusMessage(const Message &message)
{
    if (message.command() == MESSAGE_VKD_RELAY_GET_SETTINGS && qstrcmp(message.formatString(), "cc") == 0) {
        const int relay = message.parameterAsInt8(1);
        if (relay == 0 || relay == 1)
            sendSettings(relay);
        return;
    }
    if (message.command() == MESSAGE_VKD_RELAY_GET_VALUE && qstrcmp(message.formatString(), "ccfc") == 0) {
        const int relay = message.parameterAsInt8(1);
        const float sourceValue = message.parameterAsFloat(2);
        const int state = message.parameterAsInt8(3) != 0 ? 1 : 0;
        _debug->send("VKDRelay_Card got modbus response GET VALUE %d sv:%f v:%d", relay, double(sourceValue),
                     state);
        if (relay != 0 && relay != 1)
            return;
        Message report;
        if (report.construct(MESSAGE_VKD_RELAY_GET_VALUE, "ccfc", _slot, relay, sourceValue, state))
            CardProcessLink::broadcastMessage(report);
    }
}

bool VKDRelay_Card::addRawRecordTypes(DataFile &file)
{
    const int index = file.addRecordType(QStringLiteral("vkdr"), RawRecordID);
    if (index < 0)
        return false;
    const struct {
        const char *name;
        quint8 type;
        int width;
    } fields[] = {
        {"R1ST", ValueInt8, 1},  {"R1GI", ValueInt16, 2}, {"R1OT", ValueInt8, 1},  {"R1OV", ValueFloat, 4},
        {"R1FT", ValueInt8, 1},  {"R1FV", ValueFloat, 4}, {"R1MV", ValueInt8, 1},  {"R2ST", ValueInt8, 1},
        {"R2GI", ValueInt16, 2}, {"R2OT", ValueInt8, 1},  {"R2OV", ValueFloat, 4}, {"R2FT", ValueInt8, 1},
        {"R2FV", ValueFloat, 4}, {"R2MV", ValueInt8, 1},
    };
    for (const auto &field : fields) {
        if (!file.addRecordTypeMnemonic(index, QString::fromLatin1(field.name), field.type, field.width))
            return false;
    }
    return true;
}

bool VKDRelay_Card::recreateFiles()
{
    if (!g_pSystem || !g_pSystem->storageManager()) {
        // No storage yet: the day file is opened by the first rollover check.
        _debug->send("no storage manager yet, day file left for later");
        return true;
    }
    const QString folder = g_pSystem->storageManager()->filePrefixForRelayCard(_slot);
    const QString date = g_pSystem->clock().now().date().toString(QStringLiteral("yyyy-MM-dd"));
    CardDayFile::Texts texts;
    texts.opened = "input rawData opened";
    texts.created = "input rawData created";
    texts.createFailed = "input rawData create failed";
    texts.addFailed = "input rawData add raw failed";
    texts.headerFailed = "input rawData raw write header failed";
    const QString source = QStringLiteral("sys%1_slt%2.relay.raw").arg(g_pSystem->serialNumber()).arg(_slot);
    return _rawData.recreate(folder, date, source, &VKDRelay_Card::addRawRecordTypes, *_debug, texts);
}

QByteArray VKDRelay_Card::rawRecord() const
{
    QByteArray record(RawRecordLength, '\0');
    char *p = record.data();
    p[0] = char(RawRecordID);
    int at = 1;
    for (const RelaySettings &s : _relays) {
        p[at++] = char(s.sourceType);
        qToLittleEndian<qint16>(qint16(s.gaugeIndex), p + at);
        at += 2;
        p[at++] = char(s.thresholdOnType);
        qToLittleEndian<float>(s.thresholdOn, p + at);
        at += 4;
        p[at++] = char(s.thresholdOffType);
        qToLittleEndian<float>(s.thresholdOff, p + at);
        at += 4;
        p[at++] = char(s.value ? 1 : 0);
    }
    return record;
}

bool VKDRelay_Card::writeRawRecord()
{
    const QByteArray record = rawRecord();
    const quint32 second = g_pSystem ? quint32(g_pSystem->currentTime()) : 0;
    return _rawData.writeRecord(second, record.constData(), int(record.size()), *_debug);
}
