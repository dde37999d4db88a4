#include "wgtMODBUSMasterSlaveTypes.h"

#include "SCADAConnection.h"

wgtMODBUSMasterSlaveTypes::wgtMODBUSMasterSlaveTypes(QWidget *parent)
    : PlaceholderPage(QStringLiteral("wgtMODBUSMasterSlaveTypes"), QStringLiteral("MODBUS slave types"),
                      QStringLiteral("The slave types of the unit's MODBUS master cannot be viewed or edited in "
                                     "this version."),
                      parent)
{
}

void wgtMODBUSMasterSlaveTypes::setConnection(SCADAConnection *connection)
{
    m_connection = connection;
}
