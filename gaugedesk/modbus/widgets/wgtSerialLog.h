// The live traffic log of one port of the unit: each entry's bytes, MODBUS TCP frames decoded,
// paused on demand and saved as a text file.
#pragma once

#include "SerialLogDecoder.h"

#include <QtCore/QPointer>
#include <QtCore/QStringList>
#include <QtCore/QTimer>
#include <QtWidgets/QWidget>

class QPlainTextEdit;
class QTextCursor;
class QPushButton;
class SCADAConnection;

class wgtSerialLog : public QWidget
{
    Q_OBJECT
public:
    // port: 0-4 the serial ports, 5 the MODBUS TCP master, -1 the MODBUS TCP server.
    wgtSerialLog(SCADAConnection *connection, int port, QWidget *parent = nullptr);
    // Ends the subscription when the window goes without being closed.
    ~wgtSerialLog() override;

    static constexpr int MaxLines = 1000;
    // Entries are gathered and shown together, in one edit and one repaint, at most this long
    // after the first of them: a flood costs a repaint per interval, not one per entry.
    static constexpr int FlushIntervalMs = 50;
    // Entries shown or waiting to be shown, at most MaxLines.
    int entryCount() const { return m_entries; }
    int pendingCount() const { return int(m_pending.size()); }
    // The file name the save proposes at that local time.
    static QString defaultFileName(int port, const QDateTime &now);
    // Appends one entry line (the decoder's text with <b>, <i>, <br> and entities) at the
    // cursor as the view shows it: runs of text with their formats, spaces collapsed as in
    // HTML, without parsing it as a document. Anything else goes in as HTML.
    static void insertEntryLine(QTextCursor &cursor, const QString &line);

signals:
    void closed();

public slots:
    void handleSerialLogData(int portNumber, quint32 timestamp, quint8 logType, quint8 logProtocol,
                             QByteArray data);
    void handleClose();
    void handleDestroy();
    void on_btnStopGo_clicked(bool checked);
    void on_btnSave_clicked();
    // Appends the gathered entries in one edit; the view keeps the last MaxLines.
    void flushEntries();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    QPointer<SCADAConnection> m_connection;
    int m_port;
    SerialLogDecoder m_decoder;
    int m_entries = 0;
    QStringList m_pending;
    QTimer m_flushTimer;
    QPushButton *m_stopGo;
    QPlainTextEdit *m_text;
};
