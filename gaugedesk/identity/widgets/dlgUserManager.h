// The unit's user accounts: opens the create and delete dialogs on the connection and
// reports the unit's verdict on each request.
#pragma once

#include "UserRequests.h"

#include <QtCore/QPointer>
#include <QtWidgets/QDialog>

class SCADAConnection;

class dlgUserManager : public QDialog
{
    Q_OBJECT
public:
    dlgUserManager(SCADAConnection *connection, QWidget *parent = nullptr);

public slots:
    void on_btnCreateUser_clicked();
    void on_btnDeleteUser_clicked();

private:
    void report(UserRequests::Kind kind, bool done);

    QPointer<SCADAConnection> m_connection;
    QPointer<QDialog> m_open; // the account dialog running, parent of the verdict boxes
    UserRequests m_requests;
};
