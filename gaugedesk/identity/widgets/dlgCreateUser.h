// Creates an account on the unit: name, password twice, administrator flag, and whether the
// user may change the unit's settings (the unit item "Control", granted after the creation).
#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QDialog>

class QAbstractButton;
class QCheckBox;
class QDialogButtonBox;
class QLineEdit;
class SCADAConnection;

class dlgCreateUser : public QDialog
{
    Q_OBJECT
public:
    dlgCreateUser(SCADAConnection *connection, QWidget *parent = nullptr);

signals:
    // A create request for the name went to the unit.
    void requestSent(QString name);

public slots:
    void on_buttonBox_clicked(QAbstractButton *button);

private:
    QPointer<SCADAConnection> m_connection;
    QLineEdit *m_userName;
    QLineEdit *m_password1;
    QLineEdit *m_password2;
    QCheckBox *m_admin;
    QCheckBox *m_control;
    QDialogButtonBox *m_buttons;
};
