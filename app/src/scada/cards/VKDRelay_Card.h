// The VKD relay card: the virtual card (slot = serial port + 8) of a two-relay board that
// relaydriver drives. It keeps each relay's settings, stores them in "system.xml", records
// every change in its day file, hands the settings to relaydriver and passes relaydriver's
// switch reports on to the desktops.
#pragma once

#include "CardDayFile.h"
#include "CardTypeTable.h"
#include "ExpansionCard.h"
#include "LinkCommandTable.h"

class DataFile;
class Message;

class VKDRelay_Card : public ExpansionCard
{
    Q_OBJECT

public:
    static constexpr int RawRecordID = 107;
    static constexpr int RawRecordLength = 29;

    struct RelaySettings {
        int line = 0;
        int sourceType = 0;      // 0 manual, 1 gauge pressure, 2 gauge temperature
        int gaugeIndex = 0;      // 0..49
        int thresholdOnType = 0; // 0 never, 1 above, 2 below
        float thresholdOn = 2000.0f;
        int thresholdOffType = 0;
        float thresholdOff = 1000.0f;
        bool value = false; // manual state
    };

    VKDRelay_Card(int slot, QObject *parent);
    ~VKDRelay_Card() override;

    quint32 type() const override { return CardType::VKDRelay; }
    QString typeText() const override { return QStringLiteral("vkdrelay-driver"); }
    QString typeName() const override { return QStringLiteral("LITE_RELAY"); }
    bool load(QXmlStreamReader &reader) override;
    bool save(QXmlStreamWriter &writer) const override;
    bool defaultSettings() override;
    bool safeForFileRollover(const QString &date) override;
    bool dateStringInUse(const QString &date) const override;
    bool allFilesAreOnDate(const QString &date) const override;
    void runSlice() override {}

    bool initialize();
    void clear();
    // False (nothing stored, recorded or sent) unless relay 0..1, types 0..2, gauge 0..49.
    bool setRelaySettings(int relay, int sourceType, int gaugeIndex, int thresholdOnType, float thresholdOn,
                          int thresholdOffType, float thresholdOff, bool value);
    bool getRelaySettings(int relay, int &sourceType, int &gaugeIndex, int &thresholdOnType,
                          float &thresholdOn, int &thresholdOffType, float &thresholdOff, bool &value) const;
    // Makes the relay manual and sets its state.
    bool setRelayValue(int relay, bool on);
    // A message of the relaydriver process of the card's port.
    void handleModbusMessage(const Message &message);

    bool recreateFiles();
    bool writeRawRecord();
    // The 29-byte record of both relays.
    QByteArray rawRecord() const;
    static bool addRawRecordTypes(DataFile &file);
    const RelaySettings &relay(int index) const { return _relays[index]; }
    QString currentDateString() const { return _rawData.dateString(); }

private:
    static bool validSettings(int sourceType, int gaugeIndex, int thresholdOnType, int thresholdOffType);
    void sendSettings(int relay);
    void settingsChanged(int relay);

    RelaySettings _relays[2];
    CardDayFile _rawData;
    DebugTextTarget *_debug;
};
