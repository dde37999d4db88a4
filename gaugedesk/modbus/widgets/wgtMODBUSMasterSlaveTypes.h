// The list of the unit's MODBUS slave types. Not built yet: the form says so and asks the unit
// for nothing.
#pragma once

#include "PlaceholderPage.h"

#include "SCADAConnection.h"

#include <QtCore/QPointer>


class wgtMODBUSMasterSlaveTypes : public PlaceholderPage
{
    Q_OBJECT
public:
    explicit wgtMODBUSMasterSlaveTypes(QWidget *parent = nullptr);

    void setConnection(SCADAConnection *connection);
    SCADAConnection *connection() const { return m_connection; }

private:
    QPointer<SCADAConnection> m_connection;
};
