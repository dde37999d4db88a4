// The page of the wireless board: the modem's and the access point's state, and for users
// with "control" their switches and the access point's channel.
#pragma once

#include "DeskHooks.h"

#include <QtWidgets/QWidget>

class QComboBox;
class QGroupBox;
class QLabel;
class QTabWidget;
class WirelessController;

class wgtWireless : public QWidget, public CardPanel
{
    Q_OBJECT
public:
    wgtWireless(WirelessController *controller, QWidget *parent);

public slots:
    void handleModemInfo(int enabled, QString imei, QString simid, QString ip);
    void handleModemStatus(int rssi, int status, int tac, int cid, int txBytes, int rxBytes);
    void handleWifiInfo(int enabled, int channel, QString ssid, QString mac, QString ip);
    void handleWifiStatus(int connectionCount, int txBytes, int rxBytes);
    void on_btnSaveSettings_clicked();
    void on_btnModemActivate_clicked() {}
    void on_btnModemDeactivate_clicked() {}
    void on_btnCheckDataUsage_clicked() {}
    void on_btnWifiChannelSearch_clicked() {}
    void activated() {}
    void inactivated() {}

private:
    QLabel *label(QWidget *parent, const char *name, const QString &text);

    WirelessController *m_controller;
    QTabWidget *m_tabs = nullptr;
    QGroupBox *m_modem = nullptr;
    QGroupBox *m_wifi = nullptr;
    QComboBox *m_channel = nullptr;
};
