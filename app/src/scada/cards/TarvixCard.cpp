// The sensor hub card: maps, records, mnemonics, desktop messages and configuration.
#include "TarvixCard.h"

#include "CardProcessLink.h"
#include "StorageManager.h"
#include "System.h"
#include "TarvixSensor.h"
#include "link/ConnectionManager.h"

#include "Clock.h"
#include "DataFile.h"
#include "DebugText.h"
#include "Message.h"
#include "MnemonicManager.h"

#include <QDateTime>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <QtEndian>

#include <cstring>

namespace
{

// Map layout.
constexpr int NameOffset = 38;
// The offsets join up for sixteen channels: names fill 38 to 101, this text 102 to 119, types 120
// to 151, K factors 152 to 215, status words 224 to 319, and readings start at 320.
constexpr int SystemIdOffset = 102;
constexpr int SystemIdSize = 18;
constexpr int TypeOffset = 120;
constexpr int KFactorOffset = 152;
constexpr int TimeOffset = 216;
constexpr int StatusOffset = 224; // signal, battery, temperature words per channel
constexpr int ReadingOffset = 320;
constexpr int SystemPartSize = 148;
// Looked for in a channel's battery word, where it marks a sensor that gave no reading.
constexpr quint16 NoReading = 0xFFFF;

// The settings words from offset 0 to 32 with their mnemonics.
const char *const SettingsMnemonics[] = {
    "TRVXSN",    "TRVXCONFIGID", "TRVXADDRESS", "TRVXPORT",   "TRVXRATE",  "TRVXPUSH",
    "TRVXGSMID", "TRVXPUNIT",    "TRVXATMOS",   "TRVXPOFF",   "TRVXTUNIT", "TRVXFUNIT",
    "TRVXXPRE",  "TRVXXNET",     "TRVXXPOWER",  "TRVXSDFILE", "TRVXRES"};

// The "PPSW" fields: map offset and width (the push and RES words are not recorded).
struct Field {
    // Every field is a 16-bit word in the map; a width of 1 keeps only its low byte in the record.
    const char *name;
    int offset;
    int width;
};
// addRawRecordTypes() declares the fields and systemRecord() writes them by walking this one
// table, so the two cannot drift apart. Changing the order or a width changes the layout of the
// recorded data.
const Field SystemFields[] = {{"LoggerSN", 0, 2},   {"ConfigID", 2, 2},   {"Address", 4, 1},
                              {"PortConfig", 6, 1}, {"SampleRate", 8, 1}, {"GSMID", 12, 2},
                              {"PresUnit", 14, 1},  {"PresAtmos", 16, 2}, {"PresOffset", 18, 1},
                              {"TempUnit", 20, 1},  {"FlowUnit", 22, 1},  {"XBEEPreID", 24, 1},
                              {"XBEENetID", 26, 2}, {"XBEEPower", 28, 1}, {"SDFileNo", 30, 2}};

// Ends at the first zero byte or at size, because a field that is filled completely has no
// terminator in the map.
QString textOf(const char *bytes, int size)
{
    int length = 0;
    while (length < size && bytes[length] != '\0')
        ++length;
    return QString::fromLatin1(bytes, length);
}

} // namespace

// Both maps start as MapSize zero bytes, so word() has something to read before the hub has sent
// anything. The sensors are added in channel order, which lets the rest of the code find channel n
// at index n - 1.
TarvixCard::TarvixCard(int slot, QObject *parent)
    : ExpansionCard(slot, parent), m_previousMap(MapSize, '\0'), m_currentMap(MapSize, '\0'),
      m_debug(new DebugTextTarget(QStringLiteral("TarvixCard")))
{
    m_debug->send("TarvixCard()");
    for (int channel = 1; channel <= Channels; ++channel)
        m_sensors.push_back(std::make_unique<TarvixSensor>(slot, channel));
    m_lastRolloverCheck = ticks();
    m_systemRecordTimer = ticks();
}

TarvixCard::~TarvixCard()
{
    delete m_debug;
}

qint64 TarvixCard::ticks() const
{
    return g_pSystem ? g_pSystem->clock().ticks() : 0;
}

// Does no bounds check. It relies on m_currentMap being MapSize bytes long, which the constructor,
// setMap() and the size test in handleModbusMessage() ensure, and on the caller's offset lying
// inside the map.
quint16 TarvixCard::word(int offset) const
{
    return qFromLittleEndian<quint16>(m_currentMap.constData() + offset);
}

// Cuts a long map and pads a short one with zeros to keep the length at MapSize. It neither
// touches m_previousMap nor processes the contents.
void TarvixCard::setMap(const QByteArray &map)
{
    m_currentMap = map.left(MapSize);
    m_currentMap.append(QByteArray(MapSize - m_currentMap.size(), '\0'));
}

// ---- Settings -----------------------------------------------------------------------------

bool TarvixCard::load(QXmlStreamReader &reader)
{
    m_debug->send("load()");
    if (reader.isStartElement() && reader.readNextStartElement()) {
        m_debug->send("load() unexpected element %s", reader.name().toLatin1().constData());
        return false;
    }
    return initialize();
}

bool TarvixCard::save(QXmlStreamWriter &writer) const
{
    writer.writeStartElement(QStringLiteral("expansionCard"));
    writer.writeAttribute(QStringLiteral("slot"), QString::number(_slot));
    writer.writeAttribute(QStringLiteral("type"), typeText());
    writer.writeEndElement();
    return true;
}

bool TarvixCard::defaultSettings()
{
    m_debug->send("defaultSettings()");
    return initialize();
}

// ---- Day files ---------------------------------------------------------------------------

bool TarvixCard::makeFile(bool recreate)
{
    // Counts as success, so that a card loaded before storage exists is still accepted;
    // checkForFileRollover() can open the file once there is a storage manager.
    if (!g_pSystem || !g_pSystem->storageManager()) {
        m_debug->send("no storage manager yet, day file left for later");
        return true;
    }
    const QString folder = g_pSystem->storageManager()->filePrefixForTarvixCard(_slot);
    const QString date = g_pSystem->clock().now().date().toString(QStringLiteral("yyyy-MM-dd"));
    CardDayFile::Texts texts;
    // Only the texts for the log depend on recreate; the file is opened in the same way in both
    // cases.
    texts.createFailed = recreate ? "rawData create failed" : "Failed to create rawData.gdf";
    texts.addFailed = recreate ? "rawData add raw failed" : "Failed to add raw record types to rawData.gdf";
    texts.headerFailed = recreate ? "rawData raw write header failed" : "Failed to write rawData.gdf header";
    return m_rawData.recreate(folder, date, folder + QStringLiteral("rawData.gdf"),
                              &TarvixCard::addRawRecordTypes, *m_debug, texts);
}

bool TarvixCard::initialize()
{
    return makeFile(false);
}

bool TarvixCard::recreateFiles()
{
    return makeFile(true);
}

void TarvixCard::checkForFileRollover()
{
    if (!g_pSystem || !g_pSystem->storageManager())
        return;
    StorageManager *storage = g_pSystem->storageManager();
    if (m_rawData.needsRollover(storage->filePrefixForTarvixCard(_slot)))
        recreateFiles();
    // Each sensor in use keeps its own file and folder, so it is compared and moved separately,
    // even when the card's own file is already up to date.
    for (auto &sensor : m_sensors) {
        if (sensor->inUse() && sensor->currentFilePrefix() != sensor->folderForToday())
            sensor->recreateFiles();
    }
}

void TarvixCard::runSlice()
{
    const qint64 now = ticks();
    // The slice does nothing but this timed check; readings are handled when a map message
    // arrives.
    if (now - m_lastRolloverCheck < FolderCheckIntervalMs)
        return;
    m_lastRolloverCheck = now;
    checkForFileRollover();
}

bool TarvixCard::safeForFileRollover(const QString &date)
{
    if (g_pSystem)
        g_pSystem->logSystemMessage(
            QStringLiteral("System::checkForFileRollover() : found Tarvix on date \"%1\"")
                .arg(m_rawData.dateString()));
    // The sensors are asked first. One that is not ready ends the attempt before the card's own
    // file is touched.
    for (auto &sensor : m_sensors) {
        if (sensor->inUse() && !sensor->safeForFileRollover(date))
            return false;
    }
    if (date != m_rawData.dateString())
        recreateFiles();
    // The result of recreateFiles() is not needed: if the new file could not be opened on the
    // wanted date, the comparison reports it.
    return date == m_rawData.dateString();
}

bool TarvixCard::dateStringInUse(const QString &date) const
{
    // Asks every sensor, in use or not, since one that has been switched off may still hold a file
    // of that date.
    for (const auto &sensor : m_sensors) {
        if (sensor->dateStringInUse(date))
            return true;
    }
    return m_rawData.dateStringInUse(date);
}

bool TarvixCard::allFilesAreOnDate(const QString &date) const
{
    // The slot is joined in beforehand, which leaves %1 and %2 for the two dates.
    if (!m_rawData.allFilesAreOnDate(date, QStringLiteral("allFilesAreOnDate(%1) Tarvix slt") +
                                               QString::number(_slot) + QStringLiteral(" is on %2")))
        return false;
    for (const auto &sensor : m_sensors) {
        if (sensor->inUse() && sensor->currentDateString() != date) {
            if (g_pSystem)
                g_pSystem->logSystemMessage(
                    QStringLiteral("allFilesAreOnDate(%1) Tarvix slt%2 channel%3 is on %4")
                        .arg(date)
                        .arg(_slot)
                        .arg(sensor->channel())
                        .arg(m_rawData.dateString()));
            return false;
        }
    }
    return true;
}

// Declares the two record types that systemRecord() writes together: the settings with the sensor
// types, then signal, battery and temperature of all channels. The order here is the byte order
// there. The first failure stops the set-up and is reported as false.
bool TarvixCard::addRawRecordTypes(DataFile &file)
{
    const int system = file.addRecordType(QStringLiteral("PPSW"), SystemRecordID);
    if (system < 0)
        return false;
    for (const Field &f : SystemFields) {
        if (!file.addRecordTypeMnemonic(system, QString::fromLatin1(f.name), f.width == 2 ? 3 : 5, f.width))
            return false;
    }
    for (int n = 1; n <= Channels; ++n) {
        if (!file.addRecordTypeMnemonic(system, QStringLiteral("STypeCH%1").arg(n), 5, 1))
            return false;
    }
    const int info = file.addRecordType(QStringLiteral("PPSI"), SensorInfoRecordID);
    if (info < 0)
        return false;
    for (const char *name : {"SSigCH", "SBatCH", "STempCH"}) {
        for (int n = 1; n <= Channels; ++n) {
            const int type = std::strcmp(name, "STempCH") == 0 ? 4 : 5;
            if (!file.addRecordTypeMnemonic(info, QString::fromLatin1(name) + QString::number(n), type, 1))
                return false;
        }
    }
    return true;
}

// Builds both records in one buffer: an id, 21 bytes of settings and one type byte per channel,
// then a second id and three bytes per channel. With sixteen channels that is 38 + 49 = 87 bytes,
// the size reserved. The map must reach to the end of the status words, as nothing here checks its
// length.
QByteArray TarvixCard::systemRecord(const QByteArray &map)
{
    QByteArray bytes;
    bytes.reserve(87);
    auto wordAt = [&map](int offset) { return qFromLittleEndian<quint16>(map.constData() + offset); };
    bytes.append(char(SystemRecordID));
    for (const Field &f : SystemFields) {
        const quint16 value = wordAt(f.offset);
        // Low byte first: 0x1234 is stored as 0x34, 0x12, or as 0x34 alone when the width is 1.
        bytes.append(char(value & 0xFF));
        if (f.width == 2)
            bytes.append(char(value >> 8));
    }
    for (int i = 0; i < Channels; ++i)
        bytes.append(char(wordAt(TypeOffset + 2 * i) & 0xFF));
    bytes.append(char(SensorInfoRecordID));
    // The map groups the three status words by channel, but the record groups them by kind: all
    // signals, then all batteries, then all temperatures. For part 1 and i 2 the offset is 224 +
    // 12 + 2 = 238, the battery of channel 3.
    for (int part = 0; part < 3; ++part) {
        for (int i = 0; i < Channels; ++i)
            bytes.append(char(wordAt(StatusOffset + 6 * i + 2 * part) & 0xFF));
    }
    return bytes;
}

bool TarvixCard::writeRawRecord(quint32 t)
{
    const QByteArray bytes = systemRecord(m_currentMap);
    return m_rawData.writeRecord(t, bytes.constData(), int(bytes.size()), *m_debug);
}

// ---- Hub exchanges ------------------------------------------------------------------------

void TarvixCard::setConfig(const QByteArray &config, int connectionID)
{
    // The connection id travels with the request and comes back in the answer, which is how
    // handleModbusMessage() knows which connection to reply to.
    Message request;
    if (request.construct(TARVIX_SET_CONFIG, "Bi", config, connectionID))
        CardProcessLink::sendProcessMessage(CardProcessLink::portOfSlot(_slot), request);
}

void TarvixCard::handleModbusMessage(const Message &message)
{
    if (message.command() == TARVIX_MODBUS_MAP) {
        m_debug->send("handleModbusMessage() TARVIX_MODBUS_MAP");
        if (qstrcmp(message.formatString(), "B") != 0)
            return;
        const QByteArray block = message.parameterAsByteArray(0);
        // Only a map of the exact size is taken over, because the code behind this reads it
        // through fixed offsets and a raw pointer.
        if (block.size() != MapSize)
            return;
        // The old map must be saved before it is overwritten; processReceivedMap() compares the
        // two to see what changed.
        m_previousMap = m_currentMap;
        m_currentMap = block;
        processReceivedMap();
    } else if (message.command() == TARVIX_SET_CONFIG) {
        m_debug->send("handleModbusMessage() TARVIX_SET_CONFIG");
        if (qstrcmp(message.formatString(), "ci") != 0)
            return;
        Message answer;
        // Passes the result byte on unchanged to the connection that asked, and to no other.
        if (answer.construct(MESSAGE_TARVIX_SET_CONFIG, "cc", _slot, message.parameterAsInt8(0)) &&
            g_pSystem && g_pSystem->connectionManager())
            g_pSystem->connectionManager()->sendMessage(message.parameterAsInt32(1), answer);
    }
}

QByteArray TarvixCard::fillSensorInfo(int &count) const
{
    // Lists every channel, used or not, in eight bytes: number, type, four name bytes and two
    // zeros. The count is therefore fixed.
    QByteArray records;
    for (int i = 0; i < Channels; ++i) {
        records.append(char(i + 1));
        records.append(char(word(TypeOffset + 2 * i) & 0xFF));
        records.append(m_currentMap.mid(NameOffset + 4 * i, 4));
        records.append(2, '\0');
    }
    count = Channels;
    return records;
}

// Lists only channels with a type other than 0, in twelve bytes each: number, signal, battery,
// temperature, then reading and K factor copied as they stand in the map. The number in each entry
// is needed because skipped channels leave gaps.
QByteArray TarvixCard::fillSensorData(quint32 &hubTime, int &count) const
{
    hubTime = quint32(tarvixTimestamp(m_currentMap.constData() + TimeOffset));
    QByteArray records;
    count = 0;
    for (int i = 0; i < Channels; ++i) {
        if (word(TypeOffset + 2 * i) == 0)
            continue;
        records.append(char(i + 1));
        records.append(char(word(StatusOffset + 6 * i) & 0xFF));
        records.append(char(word(StatusOffset + 6 * i + 2) & 0xFF));
        records.append(char(word(StatusOffset + 6 * i + 4) & 0xFF));
        records.append(m_currentMap.mid(ReadingOffset + 4 * i, 4));
        records.append(m_currentMap.mid(KFactorOffset + 4 * i, 4));
        ++count;
    }
    return records;
}

// Works in two stages with separate triggers. A change in the system part, or the interval running
// out, writes the system record, refreshes the settings and status mnemonics and broadcasts the
// map. A new hub time stamp then publishes and records the readings. A map identical to the last
// one is dropped unless the system record is due.
void TarvixCard::processReceivedMap()
{
    // Taken once, because the timer is reset below and both tests must see the same age.
    const qint64 sinceSystemRecord = ticks() - m_systemRecordTimer;
    if (m_currentMap == m_previousMap && sinceSystemRecord < SystemRecordIntervalMs) {
        m_debug->send("No MODBUS map changes");
        return;
    }
    if (g_pSystem)
        g_pSystem->sendToken(QStringLiteral("System.tarvix.map"), m_currentMap.constData(),
                             int(m_currentMap.size()));
    const qint32 t = g_pSystem ? g_pSystem->currentTime() : 0;
    MnemonicManager *mnemonics = g_pSystem ? g_pSystem->mnemonicManager() : nullptr;
    const char *map = m_currentMap.constData();

    // Only the leading SystemPartSize bytes are compared, so new readings, time stamps or status
    // words alone do not cause a system record; the status values wait for the next one.
    if (std::memcmp(map, m_previousMap.constData(), SystemPartSize) != 0 ||
        sinceSystemRecord >= SystemRecordIntervalMs) {
        m_debug->send("System record needs to be written!");
        m_systemRecordTimer = ticks();
        writeRawRecord(quint32(t));
        if (mnemonics) {
            // Entry i belongs to the word at offset 2 * i, so the order of the names matters:
            // TRVXPUNIT is entry 7 and reads offset 14.
            for (int i = 0; i < int(sizeof SettingsMnemonics / sizeof *SettingsMnemonics); ++i)
                mnemonics->setMnemonicValue(QString::fromLatin1(SettingsMnemonics[i]), int(word(2 * i)));
            mnemonics->setMnemonicValue(QStringLiteral("TRVXSYSID"),
                                        textOf(map + SystemIdOffset, SystemIdSize), SystemIdSize);
            for (int i = 0; i < Channels; ++i) {
                const QString n = QString::number(i + 1);
                mnemonics->setMnemonicValue(QStringLiteral("TRVXNAME") + n,
                                            channelName(map + NameOffset + 4 * i), 4);
                mnemonics->setMnemonicValue(QStringLiteral("TRVXSTYPE") + n, int(word(TypeOffset + 2 * i)));
                mnemonics->setMnemonicValue(QStringLiteral("TRVXSSIG") + n, int(word(StatusOffset + 6 * i)));
                mnemonics->setMnemonicValue(QStringLiteral("TRVXSBAT") + n,
                                            int(word(StatusOffset + 6 * i + 2)));
                // Read as signed, unlike signal and battery: 0xFFF6 means -10.
                mnemonics->setMnemonicValue(QStringLiteral("TRVXSTEMP") + n,
                                            int(qint16(word(StatusOffset + 6 * i + 4))));
            }
        }
        // A map whose first word is zero, such as one that is blank, must not switch the sensors
        // to type 0. For other maps setType() is called only where the type really differs.
        if (word(0) != 0) {
            for (int i = 0; i < Channels; ++i) {
                const int mapType = word(TypeOffset + 2 * i);
                if (m_sensors[size_t(i)]->type() != mapType)
                    m_sensors[size_t(i)]->setType(mapType);
            }
        }
        Message sensorMap;
        if (sensorMap.construct(MESSAGE_TARVIX_SENSOR_MAP, "ciB", _slot, t, m_currentMap))
            CardProcessLink::broadcastMessage(sensorMap);
    }

    const qint64 hubTime = tarvixTimestamp(map + TimeOffset);
    // The same stamp as last time means there is no new set of readings, so changes elsewhere in
    // the map do not record old readings twice.
    if (hubTime == m_lastHubTime)
        return;
    m_lastHubTime = hubTime;
    m_debug->send("SN %d, sampleRate %d", int(word(0)), int(word(8)));
    m_debug->send("Sensor timestamp %s", QDateTime::fromSecsSinceEpoch(hubTime)
                                             .toString(QStringLiteral("MM/dd/yyyy hh:mm:ss"))
                                             .toLatin1()
                                             .constData());
    const char *unit = word(14) == 0 ? "kPa" : "psi";
    for (int i = 0; i < Channels; ++i) {
        const QString n = QString::number(i + 1);
        const float kFactor = qFromLittleEndian<float>(map + KFactorOffset + 4 * i);
        const float reading = qFromLittleEndian<float>(map + ReadingOffset + 4 * i);
        if (mnemonics) {
            mnemonics->setMnemonicValue(QStringLiteral("TRVXSFLK") + n, kFactor);
            mnemonics->setMnemonicValue(QStringLiteral("TRVXSREAD") + n, reading);
        }
        // Records are stamped with the system's time, not the hub's. The call is made for all
        // channels, since the test for missing readings below only decides what goes into the
        // debug text.
        m_sensors[size_t(i)]->writeRawRecord(quint32(t), kFactor, reading);
        const int type = word(TypeOffset + 2 * i);
        const quint16 battery = word(StatusOffset + 6 * i + 2);
        // No reading and no type means an empty channel, which is left out of the debug text; a
        // configured sensor without a reading is still reported.
        if (battery == NoReading && type == 0)
            continue;
        const QByteArray name = channelName(map + NameOffset + 4 * i).toLatin1();
        const QByteArray typeText = sensorTypeAsString(type).toLatin1();
        if (battery == NoReading)
            m_debug->send("Sensor %d (%s:%s) : NO READING", i + 1, name.constData(), typeText.constData());
        else
            m_debug->send("Sensor %d (%s:%s) : %f %s, batt %d%%, signal %d, sensorTemp %d degC", i + 1,
                          name.constData(), typeText.constData(), double(reading), unit, int(battery),
                          int(word(StatusOffset + 6 * i)), int(qint16(word(StatusOffset + 6 * i + 4))));
    }
    // The hub time is not used here, as the broadcast carries the system time t.
    quint32 ignored = 0;
    int count = 0;
    const QByteArray records = fillSensorData(ignored, count);
    m_debug->send("Broadcasting Tarvix sensor data for %d channels", count);
    Message data;
    if (data.construct(MESSAGE_TARVIX_GET_SENSOR_DATA, "ciB", _slot, t, records))
        CardProcessLink::broadcastMessage(data);
}

// ---- Helpers ------------------------------------------------------------------------------

QString TarvixCard::sensorTypeAsString(int type)
{
    static const char *const names[] = {"None", "Pressure", "Temperature", "Flow", "P+T"};
    // The range test guards the table, as the type comes straight from the hub: 7 gives "?7?".
    if (type >= 0 && type <= 4)
        return QString::fromLatin1(names[type]);
    return QStringLiteral("?%1?").arg(type);
}

QString TarvixCard::channelName(const char *bytes)
{
    return textOf(bytes, 4);
}

// Each half of the byte is one decimal digit: 0x25 gives 5 + 10 * 2 = 25. Halves above 9 are not
// refused, so 0x1F also gives 25.
int TarvixCard::bcd(quint8 value)
{
    return quint8((value & 0x0F) + 10 * (value >> 4));
}

// Bytes 0 to 2 are year, month and day, and bytes 4 to 6 are hour, minute and second, all in BCD;
// byte 3 is not used. A year byte of 0x24 means 2024. The hub's clock is taken as local time, so
// the resulting seconds depend on the time zone of this machine.
qint64 TarvixCard::tarvixTimestamp(const char *bytes)
{
    const QDate date(2000 + bcd(quint8(bytes[0])), bcd(quint8(bytes[1])), bcd(quint8(bytes[2])));
    const QTime time(bcd(quint8(bytes[4])), bcd(quint8(bytes[5])), bcd(quint8(bytes[6])));
    const QDateTime local(date, time, Qt::LocalTime);
    // An impossible date (a hub without a clock reads zeros) counts as 0.
    return local.isValid() ? local.toSecsSinceEpoch() : 0;
}
