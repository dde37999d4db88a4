// CommandLineInterface: options, start-up checks, time-outs and the three modes of
// gaugedesk-cli over one SCADAConnection.
#pragma once

#include "ExportData.h"

#include <QtCore/QByteArray>
#include <QtCore/QElapsedTimer>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>

class QTimer;
class SCADAConnection;

// Exit statuses of the program.
namespace ExitStatus
{
enum : int {
    Done = 0,
    Usage = 1,     // missing or malformed option value, bad combination
    LocalFile = 2, // password file, live CSV, unsafe name from the unit
    LoginRefused = 3,
    LinkClosed = 4,        // the unit closed the link before the work was done
    TransferFailed = 5,    // download or export failed
    Stalled = 6,           // no login verdict, or no download state, progress or record
    HostUnknown = 7,       // the host name has no address
    PartialDownload = 8,   // every file but the named ones the unit's listing cannot name
    NoLocalData = 9,       // the export's serial number or job has no data in the data folder
    IncompleteExport = 10, // the export was written without the named folders and files it could not read,
                           // or with named damage in its data files
    ConnectTimeout = 255,
    NoGaugeData = 254,
};
}

class CommandLineInterface : public QObject
{
    Q_OBJECT
public:
    CommandLineInterface(const QStringList &arguments, SCADAConnection *connection);
    ~CommandLineInterface() override;

    bool isDone() const { return m_done; }
    bool noDownload() const { return m_noDownload; }
    bool liveOnly() const { return m_liveOnly; }
    QString host() const { return m_host; }
    int port() const { return m_port; }
    const ExportOptions &options() const { return m_options; }
    int connectTimeout() const { return m_connectTimeout; }
    QString userName() const { return m_userName; }
    // The status decided before the event loop (start-up errors).
    int startupStatus() const { return m_startupStatus; }

    void startExport();
    void loadUnits();
    // Connects to the host (a numeric address, or a name looked up first); prints what it tries.
    void connectToUnit();

    static QString usageText();
    // Every option word the parser takes, with a value or without.
    static QStringList optionWords();
    // Program messages go to standard output, or to standard error when the arguments ask for
    // -liveonly: there standard output carries the live values alone.
    static void chooseMessageStream(const QStringList &arguments);
    static void message(const QString &text);
    // Built-in unit address used when the host text is empty.
    static QString defaultHost();

public slots:
    void handleExportComplete();
    void handleLoginRequested(QByteArray challenge);
    void handleLoginFailed();
    void handleFileListingsProcessed();
    void handleDebugText(QString target, QString text);
    void handleDebugMessage(QString target, QByteArray msg);
    void handleDownloadComplete();
    void handleStateMessageChanged(QString text);
    void handleProgressValueChanged(int value);
    void onTimer();
    void handleConnect();
    void handleGotGaugeData();
    void handleGotAllLiveValues();

private slots:
    void handleLoginComplete();
    void handleConnectionClosed();
    void handleUnsafeName(QString what, QString name);
    void handleDownloadFailed(QString reason);
    void handleExportError(QString title, QString message);
    void onStall();
    void onFirstReadingTimeout();

private:
    void parse(const QStringList &arguments);
    // Records a start-up failure (the first one wins) and marks the run done.
    void usageError(const QString &problem);
    void startupFailure(int status, const QString &stdoutText);
    void finish(int status);
    void restartStall();
    int gaugesWithReading() const;

    SCADAConnection *m_connection;
    ExportData *m_exporter = nullptr;
    bool m_done = false;
    bool m_noDownload = false;
    bool m_liveOnly = false;
    QString m_userName;
    QString m_password;
    QString m_host;
    int m_port = 1102;
    ExportOptions m_options;
    QTimer *m_timer = nullptr;

    int m_connectTimeout = 30;
    bool m_hostSeen = false;
    bool m_helpRequested = false;
    bool m_utc = false;
    int m_startupStatus = 0;
    QString m_usageProblem;
    bool m_finished = false;
    bool m_workDone = false;
    bool m_partial = false; // the download skipped files the unit cannot be asked for
    QTimer *m_stallTimer = nullptr;
    QTimer *m_firstReadingTimer = nullptr;
    int m_readingCount = 0;
    QElapsedTimer m_lastProgressText;
};
