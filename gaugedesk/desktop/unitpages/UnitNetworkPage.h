// The unit's Ethernet settings: DHCP or a fixed address with netmask, broadcast, gateway and
// name server; automatic netmask and broadcast. Saved as one record; the unit applies it after
// a reboot. The unit's answer decides what the page says: a reboot is due, or the refusal.
#pragma once

#include "SCADAConnection.h"

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

class UnitNetworkPage : public QWidget
{
    Q_OBJECT
public:
    UnitNetworkPage(SCADAConnection *connection, QWidget *parent);

    // The record the form stands for; fills the automatic netmask and broadcast texts.
    SCADANetworkSettings networkSettingsFromForm();
    // The caption of the first field that is no address of four numbers 0-255 (or, for the
    // netmask, no contiguous mask); empty when every field is usable.
    QString invalidField() const;

public slots:
    void handleNetworkSettings(bool useDHCP, QString ip, QString netmask, QString broadcast, QString gateway,
                               QString nameserver);
    void on_chkUseDHCP_clicked();
    void on_chkAutoNetmask_clicked();
    void on_chkAutoBroadcast_clicked();
    void on_txtIPAddress_textChanged();
    void on_txtNetmask_textChanged();
    void on_txtBroadcast_textChanged();
    void on_txtGateway_textChanged();
    void on_txtNameserver_textChanged();
    void on_btnSaveNetworkSettings_clicked();
    // The unit's answer to settings this page sent.
    void handleSettingsAnswer(bool accepted, const QString &refusal);

private:
    void updateEnabled();
    void checkNetworkSettingsChanged();

    QPointer<SCADAConnection> m_connection;
    int m_formDepth = 0;
    int m_awaitedReplies = 0; // records sent whose answer has not come
    QLabel *m_ipLabel, *m_netmaskLabel, *m_broadcastLabel, *m_gatewayLabel, *m_nameserverLabel;
    QLineEdit *m_ip, *m_netmask, *m_broadcast, *m_gateway, *m_nameserver;
    QCheckBox *m_autoNetmask, *m_autoBroadcast, *m_useDhcp;
    QPushButton *m_save;
};
