/*
 * Drives one shell on the unit and turns the replies about it into console text and button
 * changes. Requests only go out; the state follows the replies, so a session begins when
 * handleLaunch() gets its number and ends when handleClose() gets the same one. Replies that carry
 * another number are ignored by the close and output handlers.
 */
#include "ShellSession.h"

#include "DeskLog.h"
#include "SCADAConnection.h"

ShellSession::ShellSession(SCADAConnection *connection, QObject *parent)
    : QObject(parent), m_connection(connection), m_clock([] { return QDateTime::currentDateTime(); })
{
    // The methods that send test m_connection again, since the QPointer turns null when the
    // connection is destroyed.
    if (!connection)
        return;
    connect(connection, &SCADAConnection::interactiveLaunch, this, &ShellSession::handleLaunch);
    connect(connection, &SCADAConnection::interactiveClose, this, &ShellSession::handleClose);
    connect(connection, &SCADAConnection::interactiveOutput, this, &ShellSession::handleOutput);
}

QString ShellSession::buttonText() const
{
    return isRunning() ? QStringLiteral("Close") : QStringLiteral("Connect");
}

QByteArray ShellSession::closedText(const QDateTime &when)
{
    return QStringLiteral("\n\n*** Session closed at %1.")
        .arg(when.toString(QStringLiteral("MM/dd/yyyy hh:mm:ss")))
        .toLatin1();
}

QByteArray ShellSession::notStartedText()
{
    return QByteArrayLiteral("\n\n*** Shell not started.");
}

void ShellSession::connectOrClose(const QString &commandLine)
{
    if (!m_connection)
        return;
    if (isRunning()) {
        // m_sessionId stays set until the unit confirms, so output sent before the close still
        // reaches the console.
        m_connection->closeInteractive(m_sessionId);
        return;
    }
    m_connection->launchInteractive(commandLine);
    emit launchRequested();
}

void ShellSession::handleLaunch(int id)
{
    if (id < 0) {
        DeskLog::line(QStringLiteral("Shell launch refused by the unit"));
        // While a shell runs, the refusal belongs to a second launch and must not disturb its
        // console.
        if (!isRunning())
            emit consoleData(notStartedText());
        return;
    }
    // A second launch request answered while the first shell runs: that shell would be left
    // behind on the unit with nobody to read it.
    if (isRunning() && id != m_sessionId && m_connection)
        m_connection->closeInteractive(m_sessionId);
    // Set before the signals, because buttonText() and sendGrid() read it.
    m_sessionId = id;
    emit started();
    emit buttonTextChanged(buttonText());
    sendGrid();
}

void ShellSession::handleClose(int id)
{
    if (!isRunning() || id != m_sessionId)
        return;
    m_sessionId = NoSession;
    emit ended();
    emit consoleData(closedText(m_clock()));
    emit buttonTextChanged(buttonText());
}

void ShellSession::handleOutput(int id, const QByteArray &output, const QByteArray &error)
{
    if (!isRunning() || id != m_sessionId)
        return;
    emit consoleData(output + error);
}

void ShellSession::sendInput(const QByteArray &bytes)
{
    if (!isRunning() || !m_connection)
        return;
    // In pieces that each fit one frame.
    constexpr qsizetype Piece = 32768;
    // The last piece is whatever remains: 70000 bytes go out as 32768, 32768 and 4464.
    for (qsizetype at = 0; at < bytes.size(); at += Piece)
        m_connection->sendInteractiveInput(m_sessionId, bytes.mid(at, Piece));
}

void ShellSession::setGrid(const QSize &size)
{
    if (size.width() <= 0 || size.height() <= 0)
        return;
    m_grid = size;
    sendGrid();
}

void ShellSession::sendGrid()
{
    if (!isRunning() || !m_connection || !m_grid.isValid() || m_grid.isEmpty())
        return;
    m_connection->resizeInteractive(m_sessionId, m_grid.width(), m_grid.height());
}
