// The device search dialog: lists every unit that answers the search broadcast on the PC's
// networks and lets the user pick one. The start screen keeps one for the program's life and
// also polls known units through its sockets.
#pragma once

#include "DeviceSearchResults.h"
#include "DeviceSearchSockets.h"

#include <QtCore/QString>
#include <QtWidgets/QDialog>

class QCheckBox;
class QDialogButtonBox;
class QLabel;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

class dlgDeviceSearch : public QDialog
{
    Q_OBJECT
public:
    explicit dlgDeviceSearch(QWidget *parent);

    // Switches the once-a-second search on or off; false when no address could be bound.
    bool setSearching(bool on);
    // Makes sure a socket is bound; false (after the "Listen Failed" box) when none can be.
    bool openSockets();
    // Sends one query to one unit address through the interfaces whose network holds it.
    void queryHost(const QHostAddress &address);

    // Host text of the unit chosen with OK; empty until then.
    QString selectedHost;

    const DeviceSearchResults &results() const { return m_results; }
    bool isSearching() const { return m_searching; }
    DeviceSearchSockets *sockets() const { return m_sockets; }

signals:
    void deviceResponse(QHostAddress host, QString hostString, QString serialNumber, QString version,
                        QString comments);

public slots:
    void onTimer();

private slots:
    void on_buttonBox_accepted();
    void on_tree_itemDoubleClicked(QTreeWidgetItem *item, int column);
    void handleReply(const DeviceSearchResult &reply);

private:
    DeviceSearchResults m_results;
    DeviceSearchSockets *m_sockets;
    QLabel *m_label;
    QDialogButtonBox *m_buttonBox;
    QCheckBox *m_forceIP;
    QTreeWidget *m_tree;
    QTimer *m_timer;
    bool m_searching = false;
};
