// The window of a connected unit, shown as a page of the main window. It owns its connection
// from the moment the start screen hands it over.
#pragma once

#include "DeskHooks.h"

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include "SCADAConnection.h"

class wgtSCADAConnection : public QWidget, public ConnectionWindow
{
    Q_OBJECT
public:
    wgtSCADAConnection(SCADAConnection *connection, QWidget *parent);
    ~wgtSCADAConnection() override;

    SCADAConnection *connection() const { return m_connection; }
    LiveDataView *liveData() override { return nullptr; }

private:
    QPointer<SCADAConnection> m_connection;
};
