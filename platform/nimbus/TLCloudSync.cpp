/*
 * Reports every cloud request as failed without contacting a server, and checks replies to posts
 * made elsewhere. Requests queue their error() signal through a zero timer, so it arrives after
 * the call has returned and is dropped if the object is destroyed first. checkReplyServer() stands
 * apart from that path and keeps no state.
 */
#include "TLCloudSync.h"

#include <QTimer>
#include <QtNetwork/QNetworkReply>

namespace
{
const char NoServerText[] = "No cloud server is available.";
}

TLCloudConnection::TLCloudConnection(QObject *parent) : QObject(parent) {}

bool TLCloudConnection::sendMessage(Message *message)
{
    Q_UNUSED(message)
    QTimer::singleShot(0, this, &TLCloudConnection::error);
    return false;
}

TLCloudSync::TLCloudSync(TLCloudConnection *connection, QObject *parent)
    : QObject(parent), m_connection(connection)
{
}

void TLCloudSync::answerNoServer()
{
    QTimer::singleShot(0, this, [this] { emit error(NoCloudServer, QString::fromLatin1(NoServerText)); });
}

void TLCloudSync::activateUser(const QString &code)
{
    Q_UNUSED(code)
    answerNoServer();
}

void TLCloudSync::getSingleBlockChain(const QString &md5)
{
    Q_UNUSED(md5)
    answerNoServer();
}

void TLCloudSync::saveBlockChain(const QString &md5)
{
    Q_UNUSED(md5)
    answerNoServer();
}

bool TLCloudSync::checkReplyServer(QNetworkReply *reply, int &status, QString &error)
{
    status = 0;
    if (!reply) {
        error = QStringLiteral("No reply from the cloud server.");
        return false;
    }
    const QVariant code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!code.isValid()) {
        error = reply->error() == QNetworkReply::NoError
                    ? QStringLiteral("The cloud server gave no HTTP answer.")
                    : reply->errorString();
        return false;
    }
    // Any HTTP status passes, so a 404 returns true with status 404 and the caller must still
    // judge it.
    status = code.toInt();
    error.clear();
    return true;
}
