// The settings page of one of the unit's MODBUS or serial port processes: port -1 the MODBUS
// TCP server, 0 to 4 the serial ports, 5 the MODBUS master over TCP. The settings form is not
// built yet: the page names its port and fetches nothing.
#pragma once

#include "PlaceholderPage.h"

#include "SCADAConnection.h"

#include <QtCore/QPointer>


class wgtMODBUSPortConfig : public PlaceholderPage
{
    Q_OBJECT
public:
    wgtMODBUSPortConfig(QWidget *parent, SCADAConnection *connection, int port);

    int port() const { return m_port; }
    // True once the page has read its port's configuration file; never here.
    bool isLoaded() const { return false; }
    // Asked at login; counted and logged, nothing is fetched yet.
    void downloadPortConfig();
    int downloadRequests() const { return m_downloadRequests; }
    // The port's configuration file on the unit.
    static QString configFileName(int port);

private:
    QPointer<SCADAConnection> m_connection;
    int m_port;
    int m_downloadRequests = 0;
};
