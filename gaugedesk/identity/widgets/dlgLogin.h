// The unit's login dialog: user name and password for one login challenge.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QPointer>
#include <QtWidgets/QDialog>

class QAbstractButton;
class QDialogButtonBox;
class QLineEdit;
class SCADAConnection;

class dlgLogin : public QDialog
{
    Q_OBJECT
public:
    dlgLogin(SCADAConnection *connection, const QByteArray &challenge, QWidget *parent = nullptr);

    // A newer challenge of the same unit: the answer goes to it.
    void takeChallenge(const QByteArray &challenge);

private slots:
    void on_buttonBox_clicked(QAbstractButton *button);

private:
    QPointer<SCADAConnection> m_connection;
    QByteArray m_challenge;
    QLineEdit *m_userName;
    QLineEdit *m_password;
    QDialogButtonBox *m_buttons;
};
