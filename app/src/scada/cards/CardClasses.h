// The card classes the configuration makes, apart from the display card (DisplayCard.h).
// Here they are the card types' shells: type, names, gauge manager and the few accessors
// the unit core reads; their settings are carried through by the base. Talking to the
// hardware, data files and each type's own settings belong to the card types themselves.
#pragma once

#include "CardTypes.h"
#include "DGH_D5251_Card.h"
#include "DisplayCard.h"
#include "GaugeDriverCard.h"
#include "GaugeSimCard.h"
#include "ExpansionCard.h"
#include "MorningstarRD1Card.h"
#include "VKDRelay_Card.h"
#include "modbus/MODBUSMaster.h"

#include <QByteArray>
#include <QList>

class MODBUSMasterSlave;
class Message;

class TarvixCard : public ExpansionCard
{
    Q_OBJECT
public:
    static constexpr int MapSize = 384;
    TarvixCard(int slot, QObject *parent);
    quint32 type() const override { return CardType::Tarvix; }
    QString typeText() const override { return QStringLiteral("tarvix-driver"); }
    QString typeName() const override { return QStringLiteral("TARVIX"); }
    // The 384-byte register map as last received from the hub process (zeros until then).
    const QByteArray &map() const { return m_map; }
    void setMap(const QByteArray &map);
    // A record of the hub process: 110 "B" carries a new register map.
    void handleModbusMessage(const Message &message);

private:
    QByteArray m_map;
};

class Analog420InputCard : public ExpansionCard
{
    Q_OBJECT
public:
    Analog420InputCard(int slot, QObject *parent) : ExpansionCard(slot, parent) {}
    quint32 type() const override { return CardType::Analog420Input; }
    QString typeText() const override { return QStringLiteral("analog-420-input"); }
    QString typeName() const override { return QStringLiteral("ANALOG420"); }
};

class VKDIOCard : public ExpansionCard
{
    Q_OBJECT
public:
    static constexpr int OutputLines = 50;
    VKDIOCard(int slot, QObject *parent) : ExpansionCard(slot, parent) {}
    quint32 type() const override { return CardType::VKDIO; }
    QString typeText() const override { return QStringLiteral("vkd-io"); }
    QString typeName() const override { return QStringLiteral("LITE_IO"); }
    // The requested analogue outputs: milliamps, or a value in the line's engineering
    // range. Lines outside 0-49 are ignored.
    void setOutputMA(int line, float milliamps);
    void setOutput(int line, float value);
    float outputMA(int line) const { return line >= 0 && line < OutputLines ? m_outputMA[line] : 0.0f; }
    float output(int line) const { return line >= 0 && line < OutputLines ? m_output[line] : 0.0f; }

private:
    float m_outputMA[OutputLines] = {};
    float m_output[OutputLines] = {};
};

class BottomWirelessBoard : public ExpansionCard
{
    Q_OBJECT
public:
    BottomWirelessBoard(int slot, QObject *parent) : ExpansionCard(slot, parent) {}
    quint32 type() const override { return CardType::BottomWirelessBoard; }
    QString typeText() const override { return QStringLiteral("bottom-wireless-board"); }
    QString typeName() const override { return QStringLiteral("WIRELESS"); }

    // The modem and Wi-Fi switches as the desktop sets them. Until the link process is
    // started from here they only record the wish; the reports broadcast the switched-off
    // values (empty texts, -1 readings, zero counts).
    bool modemEnable(bool on);
    bool wifiEnable(bool on, int channel);
    void sendModemInfo();
    void sendModemStatus();
    void sendWifiInfo();
    void sendWifiStatus();
    bool modemOn() const { return m_modemOn; }
    bool wifiOn() const { return m_wifiOn; }

private:
    bool m_modemOn = false;
    bool m_wifiOn = false;
    int m_wifiChannel = 0;
    qint32 m_lastModemReading = 0;
};

