#include "wgtMODBUSPortConfig.h"

#include "DeskLog.h"
#include "SCADAConnection.h"

namespace
{
QString portTitle(int port)
{
    if (port < 0)
        return QStringLiteral("MODBUS TCP server");
    if (port == 5)
        return QStringLiteral("MODBUS master over TCP");
    return QStringLiteral("Serial port %1").arg(port + 1);
}
} // namespace

wgtMODBUSPortConfig::wgtMODBUSPortConfig(QWidget *parent, SCADAConnection *connection, int port)
    : PlaceholderPage(QStringLiteral("wgtMODBUSPortConfig"), portTitle(port),
                      QStringLiteral("The settings of this port cannot be viewed or changed in this version."),
                      parent),
      m_connection(connection), m_port(port)
{
}

QString wgtMODBUSPortConfig::configFileName(int port)
{
    if (port < 0)
        return QStringLiteral("modbus-port-tcp.xml");
    if (port == 5)
        return QStringLiteral("modbus-port-master-tcp.xml");
    return QStringLiteral("modbus-port-serial%1.xml").arg(port);
}

void wgtMODBUSPortConfig::downloadPortConfig()
{
    ++m_downloadRequests;
    DeskLog::linef("%s: settings not fetched, the port settings page is not available",
                   configFileName(m_port).toLatin1().constData());
}
