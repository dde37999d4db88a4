// The bottom wireless board: the cellular modem and the Wi-Fi module of the unit. The
// board starts one linkwarden process per role and turns what they report into
// mnemonics, "WR" day-file records and messages for the desktops.
#pragma once

#include "CardDayFile.h"
#include "CardTypeTable.h"
#include "ExpansionCard.h"
#include "LinkCommandTable.h"
#include "process/ExternalProcess.h"

#include <QByteArray>

class BottomWirelessBoard;
class DataFile;
class DebugTextTarget;
class Message;

// A link process as scada supervises it; its reports go to the board.
class BottomWirelessProcess : public ExternalProcess
{
    Q_OBJECT

public:
    BottomWirelessProcess(const QString &configuration, int handle, bool temporary, int redirectMask,
                          BottomWirelessBoard *board);
    bool processMessage(const Message &message) override;

private:
    BottomWirelessBoard *m_board;
};

class BottomWirelessBoard : public ExpansionCard
{
    Q_OBJECT

public:
    enum Command {
        CELLMODEM_INTERFACE_MODEM_INFO = 102,
        CELLMODEM_INTERFACE_MODEM_STATUS = 103,
        CELLMODEM_INTERFACE_NOTIFICATION = 110,
        CELLMODEM_INTERFACE_WIFI_INFO = 121,
        CELLMODEM_INTERFACE_WIFI_STATUS = 122,
        CELLMODEM_INTERFACE_WIFI_CLIENTS = 123,
        CELLMODEM_INTERFACE_WIFI_STATE = 124,
    };
    static constexpr quint32 FlashAddress = 0xF0000;
    static constexpr int FlashBlockSize = 23;
    static constexpr quint32 FlashMagic = 0x12AB35BF;
    static constexpr int RawRecordID = 20;
    static constexpr qint32 RolloverCheckSeconds = 900;

    BottomWirelessBoard(int slot, QObject *parent);
    ~BottomWirelessBoard() override;

    quint32 type() const override { return CardType::BottomWirelessBoard; }
    QString typeText() const override { return QStringLiteral("bottom-wireless-board"); }
    QString typeName() const override { return QStringLiteral("WIRELESS"); }
    bool load(QXmlStreamReader &reader) override;
    bool save(QXmlStreamWriter &writer) const override;
    bool defaultSettings() override;
    void runSlice() override;

    void setDefaults();
    bool initialize();
    bool loadFlashConfig();
    // Switch the link processes; always true.
    bool modemEnable(bool on);
    bool wifiEnable(bool on, int channel);
    void sendModemInfo();
    void sendModemStatus();
    void sendWifiInfo();
    void sendWifiStatus();
    bool writeRawRecord(quint8 rssi, quint8 status, quint16 tac, quint32 cid);
    void stopProcess(int handle);
    bool recreateFiles();
    void checkForFileRollover();
    // A report of a link process; true when handled.
    bool handleProcessMessage(const Message &message);
    QString currentDateString() const { return m_rawData.dateString(); }
    static bool addRawRecordTypes(DataFile &file);
    // "a.b.c.d" as a 32-bit number with a in the low byte; 0 unless four parts.
    static qint32 toIPint(const QString &text);

    bool modemOn() const { return m_modemEnabled; }
    bool wifiOn() const { return m_wifiEnabled; }
    int modemType() const { return m_modemType; }
    int baudDivisor() const { return m_baudDivisor; }
    int wifiChannel() const { return m_wifiChannel; }
    int modemProcessHandle() const { return m_modemProcessHandle; }
    int wifiProcessHandle() const { return m_wifiProcessHandle; }

private:
    int startProcess(const QString &configuration);
    void startModemProcess();
    void startWifiProcess();

    // Settings.
    bool m_modemEnabled = false;
    int m_modemType = 0;
    int m_baudDivisor = 84;
    bool m_simActivated = false;
    QString m_configuredIMEI;
    QString m_configuredSimID;
    bool m_wifiEnabled = false;
    int m_wifiChannel = 6;
    // Run-time state.
    int m_modemProcessHandle = -1;
    int m_wifiProcessHandle = -1;
    QByteArray m_flashConfig;
    quint32 m_flashValue = 0;
    CardDayFile m_rawData;
    qint32 m_lastRolloverCheck = 0;
    QString m_imei, m_simid, m_ip;
    qint32 m_rssi = -1, m_status = -1, m_tac = -1, m_cid = -1;
    qint32 m_txBytes = 0, m_rxBytes = 0, m_statusTime = 0;
    QString m_ssid, m_mac, m_wifiIP;
    qint32 m_connectionCount = 0, m_wifiTxBytes = 0, m_wifiRxBytes = 0;
    DebugTextTarget *m_debug;
};
