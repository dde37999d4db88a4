// relaydriver: a two-relay VKD relay card on a serial line; each relay is switched by hand
// or follows a gauge reading between an on and an off threshold, and the card's status
// lines report the relays' actual states.
#pragma once

#include "LinkCommandTable.h"
#include "SerialUnitProcess.h"

#include <QByteArray>

// With the card in scada it speaks the link's relay commands: MESSAGE_VKD_RELAY_GET_SETTINGS
// (out "cc" -1, relay; in "cccscfcfc" the settings) and MESSAGE_VKD_RELAY_GET_VALUE (in "cc"
// slot, relay; out "ccfc" first byte, relay, value, state).

struct RelaySettings {
    qint32 index = 0;
    qint32 sourceType = 0; // 0 manual, 1 pressure, 2 temperature of a gauge
    qint32 gaugeIndex = 0;
    qint32 onType = 0; // 0 never, 1 above, 2 below
    float onValue = 2000.0f;
    qint32 offType = 0;
    float offValue = 1000.0f;
    qint32 manualValue = -1;
};

class RelayDriver : public SerialUnitProcess
{
public:
    // Characters of a status line held at most.
    static constexpr int LineBytes = 63;

    explicit RelayDriver(Clock &clock = Clock::system());

    // A reading of a float mnemonic: the thresholds of the relays that follow it.
    void handleReading(const QString &name, float value);
    // Takes status-line bytes as read from the port.
    void takeSerialBytes(const QByteArray &bytes);

    const RelaySettings &settings(int relay) const { return m_settings[relay]; }
    int relayState(int relay) const { return m_relays[relay]; }
    float sourceValue(int relay) const { return m_currentSourceValue[relay]; }

protected:
    bool parseArgument(char letter, const QString &value) override;
    bool openDevices() override;
    bool takeRecord(const PubSubMessage &record) override;
    bool processMessage(Message &message) override;
    void sendPendingOutput() override {}
    void runOwnWork() override;

private:
    void processSerial();
    void sendData(const QByteArray &bytes);
    void sendValue(int firstByte, int relay, float value, int state);
    static QByteArray relayCommand(int relay, bool on);

    RelaySettings m_settings[2];
    float m_currentSourceValue[2] = {0.0f, 0.0f};
    int m_relays[2] = {0, 0};
    QByteArray m_line; // status line being assembled
    QByteArray m_startCommands;
    int m_startCount = 0;
    int m_floatToken = -1;
};
