// The desktop's side of one shell on the unit: launch, input, terminal size and close over the
// unit link, and what the Shell page shows of it. Nothing goes out for a session before the
// unit has named it.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QDateTime>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QSize>
#include <QtCore/QString>

#include <functional>

class SCADAConnection;

class ShellSession : public QObject
{
    Q_OBJECT
public:
    static constexpr qint32 NoSession = -1;

    explicit ShellSession(SCADAConnection *connection, QObject *parent = nullptr);

    qint32 sessionId() const { return m_sessionId; }
    bool isRunning() const { return m_sessionId >= 0; }
    // "Connect" while no shell runs, "Close" while one does.
    QString buttonText() const;
    QSize grid() const { return m_grid; }
    // The clock that dates "Session closed" (tests pin it).
    void setClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }

    // The texts written into the console.
    static QByteArray closedText(const QDateTime &when);
    static QByteArray notStartedText();

public slots:
    // The page's button (and Return in the command field): launch when no shell runs, else close.
    void connectOrClose(const QString &commandLine);
    void handleLaunch(int id);
    void handleClose(int id);
    void handleOutput(int id, const QByteArray &output, const QByteArray &error);
    // Bytes typed or answered by the console.
    void sendInput(const QByteArray &bytes);
    // The console's grid; sent at once while a shell runs, else kept for the launch.
    void setGrid(const QSize &size);

signals:
    // A shell runs: clear the console and take keys.
    void started();
    // The shell ended: stop taking keys.
    void ended();
    // Bytes for the console.
    void consoleData(const QByteArray &bytes);
    void buttonTextChanged(const QString &text);
    // A launch request went out.
    void launchRequested();

private:
    void sendGrid();

    QPointer<SCADAConnection> m_connection;
    qint32 m_sessionId = NoSession;
    QSize m_grid;
    std::function<QDateTime()> m_clock;
};
