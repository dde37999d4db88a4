// The sensor hub card: the virtual card (slot = serial port + 8) of a hub polled by the
// tarvix process. It keeps the last two 384-byte register maps, records the hub's
// settings and its sensors' readings, publishes them as mnemonics, sends them to the
// desktops and passes configuration changes from a desktop to the hub.
#pragma once

#include "CardDayFile.h"
#include "CardTypeTable.h"
#include "ExpansionCard.h"
#include "LinkCommandTable.h"

#include <QByteArray>

#include <memory>
#include <vector>

class DataFile;
class DebugTextTarget;
class Message;
class TarvixSensor;

class TarvixCard : public ExpansionCard
{
    Q_OBJECT

public:
    enum Command {
        TARVIX_MODBUS_MAP = 110,
        TARVIX_SET_CONFIG = 120,
    };
    static constexpr int MapSize = 384;
    static constexpr int ConfigOffset = 4;
    static constexpr int ConfigSize = 20;
    static constexpr int Channels = 16;
    static constexpr int SensorInfoSize = 8;
    static constexpr int SensorDataSize = 12;
    static constexpr int SystemRecordID = 101;     // "PPSW"
    static constexpr int SensorInfoRecordID = 102; // "PPSI"
    static constexpr qint64 SystemRecordIntervalMs = 3600000;
    static constexpr qint64 FolderCheckIntervalMs = 30001;

    TarvixCard(int slot, QObject *parent);
    ~TarvixCard() override;

    quint32 type() const override { return CardType::Tarvix; }
    QString typeText() const override { return QStringLiteral("tarvix-driver"); }
    QString typeName() const override { return QStringLiteral("TARVIX"); }
    bool load(QXmlStreamReader &reader) override;
    bool save(QXmlStreamWriter &writer) const override;
    bool defaultSettings() override;
    bool safeForFileRollover(const QString &date) override;
    bool dateStringInUse(const QString &date) const override;
    bool allFilesAreOnDate(const QString &date) const override;
    void runSlice() override;

    bool initialize();
    bool recreateFiles();
    void checkForFileRollover();

    // The 384-byte register map as last received (zeros until then), and its 20-byte
    // configuration part (offsets 4..23).
    const QByteArray &map() const { return m_currentMap; }
    QByteArray config() const { return m_currentMap.mid(ConfigOffset, ConfigSize); }
    // Sets the current map (cut or zero-padded to 384 bytes) without handling it.
    void setMap(const QByteArray &map);
    // Hands a configuration to the hub process; its answer goes to the connection alone.
    void setConfig(const QByteArray &config, int connectionID);
    // 16 records of 8 bytes, one per channel.
    QByteArray fillSensorInfo(int &count) const;
    // 12 bytes per channel with a sensor; the hub time of the readings.
    QByteArray fillSensorData(quint32 &hubTime, int &count) const;
    void handleModbusMessage(const Message &message);
    void processReceivedMap();
    bool writeRawRecord(quint32 t);
    // The system record bytes ("PPSW" then "PPSI", 87 bytes) of a map.
    static QByteArray systemRecord(const QByteArray &map);
    static bool addRawRecordTypes(DataFile &file);

    const TarvixSensor &sensor(int index) const { return *m_sensors[size_t(index)]; }
    static QString sensorTypeAsString(int type);
    static QString channelName(const char *bytes);
    static int bcd(quint8 value);
    // Seconds since 1970 of the hub's 8-byte BCD time, taken as local time.
    static qint64 tarvixTimestamp(const char *bytes);
    QString currentDateString() const { return m_rawData.dateString(); }

private:
    quint16 word(int offset) const;
    qint64 ticks() const;
    bool makeFile(bool recreate);

    QByteArray m_previousMap;
    QByteArray m_currentMap;
    std::vector<std::unique_ptr<TarvixSensor>> m_sensors;
    CardDayFile m_rawData;
    qint64 m_lastRolloverCheck = 0;
    qint64 m_systemRecordTimer = 0;
    qint64 m_lastHubTime = 0;
    DebugTextTarget *m_debug;
};
