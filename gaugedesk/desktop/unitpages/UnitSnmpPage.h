// The SNMP setup page: agent state, SNMP and gauge data on or off, the SNMP user's passwords.
#pragma once

#include "SCADAConnection.h"

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

class QCheckBox;
class QGroupBox;
class QLabel;
class QPushButton;

class UnitSnmpPage : public QWidget
{
    Q_OBJECT
public:
    UnitSnmpPage(SCADAConnection *connection, QWidget *parent);

    // Sends both passwords masked; false, with a box, when either is not 8 to 40 bytes.
    bool sendPasswords(const QString &authPassword, const QString &privPassword);

public slots:
    void handleSNMPStatus(bool snmpInstalled, bool snmpEnabled, bool snmpGaugeDataEnabled,
                          QString snmpStatus);
    void handleSNMPPasswordSet(bool success);
    void on_grpSNMP_clicked();
    void on_chkSNMPGaugeData_clicked();
    void on_btnSNMPSaveSettings_clicked();
    void on_btnSNMPSetPassword_clicked();
    void checkSNMPSettingsChanged();

private:
    QPointer<SCADAConnection> m_connection;
    // Passwords were sent and the unit's answer is awaited.
    bool m_passwordsPending = false;
    QPushButton *m_save;
    QLabel *m_status;
    QGroupBox *m_group;
    QCheckBox *m_gaugeData;
    QPushButton *m_setPassword;
};
