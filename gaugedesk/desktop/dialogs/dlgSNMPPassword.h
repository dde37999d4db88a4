// Asks for the two passwords of the unit's SNMP user (authentication, privacy).
#pragma once

#include <QtWidgets/QDialog>

class QLineEdit;

class dlgSNMPPassword : public QDialog
{
    Q_OBJECT
public:
    explicit dlgSNMPPassword(QWidget *parent);

    // Empty until OK is pressed.
    QString authPassword;
    QString privPassword;

public slots:
    void on_buttonBox_accepted();

private:
    QLineEdit *m_auth;
    QLineEdit *m_priv;
};
