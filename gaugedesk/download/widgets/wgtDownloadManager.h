// The transfer list at the bottom of a unit's window: an overall bar, a status line and one
// row (label and bar) per single-file transfer of the connection's download manager. Shown
// while transfers are queued, and for a while after the manager gave up on some; it reads the
// manager's queue and sends nothing. A transfer the unit has not answered within the manager's
// time-out says so on its row and in the status line.
#pragma once

#include <QtCore/QHash>
#include <QtCore/QPointer>
#include <QtCore/QSet>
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

    // Slices (of 250 ms) the note of transfers given up stays.
    static constexpr int GivenUpNoteSlices = 40;

public slots:
    void runSlice();

private:
    QWidget *createRow(int transferId);
    void noteFailed(int transferId);
    QString statusText(int queued, int unanswered) const;

    QPointer<SCADAConnection> m_connection;
    QProgressBar *m_total;
    QLabel *m_status;
    QWidget *m_list;
    QTimer *m_timer;
    QHash<int, QWidget *> m_rows;
    QSet<int> m_unanswered;      // listed transfers past a time-out without an answer
    int m_givenUp = 0;           // listed transfers the manager gave up on lately
    int m_givenUpUnanswered = 0; // of those, the ones the unit had stopped answering
    QHash<int, QString> m_names; // the unit file of each listed transfer
    QStringList m_givenUpNames;  // the unit files of the transfers given up lately
    int m_noteSlices = 0;        // slices the note of those stays
};
