// The wireless board (cellular modem and Wi-Fi access point, always slot 6): its information
// and status messages become signals, relayed by the connection, and live data.
#pragma once

#include "CardController.h"

class WirelessController : public CardController
{
    Q_OBJECT
public:
    WirelessController(SCADAConnection *connection, int slot, QObject *parent = nullptr);

    int cardType() override;
    // The panel belongs to the widget it is made under; the controller never deletes it.
    CardPanel *createPanel(QObject *parent) override;

    // Asks the board for the modem's and the Wi-Fi's information and status.
    void requestInfoAndStatus();
    // Switches the modem and the Wi-Fi (on the channel), has the unit save its configuration
    // and asks for the new information and status; false when a setting was not sent.
    bool applySettings(bool modemOn, bool wifiOn, int wifiChannel);

public slots:
    void handleNewMessage(Message *message) override;

signals:
    void modemInfo(int enabled, QString imei, QString simid, QString ip);
    void modemStatus(int rssi, int status, int tac, int cid, int txBytes, int rxBytes);
    void wifiInfo(int enabled, int channel, QString ssid, QString mac, QString ip);
    void wifiStatus(int connectionCount, int txBytes, int rxBytes);
};
