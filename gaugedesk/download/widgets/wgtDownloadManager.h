// The transfer list at the bottom of a unit's window: an overall bar, a status line and one
// row (label and bar) per single-file transfer of the connection's download manager. Shown
// only while transfers are queued; it reads the manager's queue and sends nothing.
#pragma once

#include <QtCore/QHash>
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

class QLabel;
class QProgressBar;
class QTimer;
class SCADAConnection;

class wgtDownloadManager : public QWidget
{
    Q_OBJECT
public:
    wgtDownloadManager(QWidget *parent, SCADAConnection *connection);

    // Where transfers show their rows.
    QWidget *listWidget() const { return m_list; }
    // The row of a transfer, or none.
    QWidget *rowOf(int transferId) const { return m_rows.value(transferId); }

public slots:
    void runSlice();

private:
    QWidget *createRow(int transferId);

    QPointer<SCADAConnection> m_connection;
    QProgressBar *m_total;
    QLabel *m_status;
    QWidget *m_list;
    QTimer *m_timer;
    QHash<int, QWidget *> m_rows;
};
