/*
 * Displays the progress of a connection that other code makes; nothing here opens a socket.
 * setTarget() comes first, since it stores the host and port that nextAttempt() builds its text
 * from, and it already counts as an attempt. For a retry the caller uses nextAttempt(), and
 * showResult() puts the reason of a failure below it. Cancel is only reported by a signal, so its
 * receiver has to stop the attempt and close the dialog.
 */
#include "dlgConnectionStatus.h"

#include "SCADAConnection.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

dlgConnectionStatus::dlgConnectionStatus(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("dlgConnectionStatus"));
    setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint);
    setWindowTitle(QStringLiteral("Connecting..."));
    resize(370, 74);
    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(4);
    layout->setContentsMargins(6, 6, 6, 6);
    m_address = new QLabel(QStringLiteral("Connecting to x.x.x.x..."), this);
    m_address->setObjectName(QStringLiteral("lblAddress"));
    m_attempt = new QLabel(QStringLiteral("Last attempt: none"), this);
    m_attempt->setObjectName(QStringLiteral("lblAttempt"));
    // Hidden until showResult() has something to show.
    m_attempt->hide();
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("btnCancel"));
    // Buttons in a QDialog are auto-default, so Enter could otherwise press Cancel.
    cancel->setAutoDefault(false);
    layout->addWidget(m_address);
    layout->addWidget(m_attempt);
    layout->addWidget(cancel);
    connect(cancel, &QPushButton::clicked, this, &dlgConnectionStatus::on_btnCancel_clicked);
}

void dlgConnectionStatus::setTarget(const QString &hostText, int port)
{
    m_hostText = hostText;
    m_port = port;
    nextAttempt();
}

// The count goes on from its last value. The first attempt shows no number; a second one to host
// "pump" on port 5000, if that is not the link port, reads "Connecting to pump:5000... (attempt
// 2)".
void dlgConnectionStatus::nextAttempt()
{
    ++m_attempts;
    QString target = m_hostText;
    if (m_port != SCADAConnection::linkPort())
        target += QStringLiteral(":%1").arg(m_port);
    m_address->setText(m_attempts < 2
                           ? QStringLiteral("Connecting to %1...").arg(target)
                           : QStringLiteral("Connecting to %1... (attempt %2)").arg(target).arg(m_attempts));
}

// The table follows the order of QAbstractSocket::SocketError, so the code is its index: 0 is a
// refused connection, 5 a timeout. The 19 entries cover 0 to 18; the unknown error -1 and codes
// from 19 up get the general text.
QString dlgConnectionStatus::resultText(int socketError)
{
    static const char *const texts[] = {"connection refused",
                                        "The remote host closed the connection",
                                        "host address not found",
                                        "access denied",
                                        "out of resources",
                                        "timeout",
                                        "datagram too large",
                                        "network error",
                                        "bind address already in use",
                                        "bind address is not local",
                                        "not supported",
                                        "the last operation attempted has not finished yet",
                                        "proxy auth requred",
                                        "SSL/TLS handshake failed",
                                        "proxy server connection denied",
                                        "proxy server closed unexpectedly",
                                        "proxy server timed out",
                                        "proxy not found",
                                        "proxy server could not be understood"};
    if (socketError >= 0 && socketError < int(sizeof texts / sizeof texts[0]))
        return QLatin1String(texts[socketError]);
    return QStringLiteral("unknown error");
}

void dlgConnectionStatus::showResult(int socketError)
{
    m_attempt->setText(QStringLiteral("Last result: %1").arg(resultText(socketError)));
    m_attempt->show();
}

void dlgConnectionStatus::on_btnCancel_clicked()
{
    emit connectionCancelled();
}
