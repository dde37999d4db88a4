// The transfer list at the bottom of a unit's window: a total line and a list area where each
// transfer adds its progress row. Only the list area stands yet; the progress rows arrive
// with the download windows.
#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

class QLabel;
class SCADAConnection;

class wgtDownloadManager : public QWidget
{
    Q_OBJECT
public:
    wgtDownloadManager(QWidget *parent, SCADAConnection *connection);

    // Where transfers add their rows.
    QWidget *listWidget() const { return m_list; }

private:
    QPointer<SCADAConnection> m_connection;
    QLabel *m_status;
    QWidget *m_list;
};
