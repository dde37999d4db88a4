// The unit's user accounts dialog. The account editor is not built yet: the dialog says so and
// offers Close; it closes by itself when the link to the unit ends.
#pragma once

#include "SCADAConnection.h"

#include <QtCore/QPointer>
#include <QtWidgets/QDialog>


class dlgUserManager : public QDialog
{
    Q_OBJECT
public:
    dlgUserManager(SCADAConnection *connection, QWidget *parent);

private:
    QPointer<SCADAConnection> m_connection;
};
