// The identity library's cloud side. No cloud server speaks its protocol in this system: every
// request answers error() from the event loop, and a connection never connects. The forms' own
// HTTPS posts to the server check their replies with checkReplyServer().
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class Message;
class QNetworkReply;

class TLCloudConnection : public QObject
{
    Q_OBJECT
public:
    explicit TLCloudConnection(QObject *parent = nullptr);
    // Nothing is sent: false, and error() follows.
    bool sendMessage(Message *message);

signals:
    void connected();
    void disconnected();
    void error();
};

class TLCloudSync : public QObject
{
    Q_OBJECT
public:
    static constexpr int NoCloudServer = -1;

    TLCloudSync(TLCloudConnection *connection, QObject *parent = nullptr);

    void activateUser(const QString &code);
    void getSingleBlockChain(const QString &md5);
    void saveBlockChain(const QString &md5);
    // Whether the reply came from the server (a TLS-verified HTTP answer), with its HTTP status;
    // false with the reason (transport or TLS failure, no reply).
    static bool checkReplyServer(QNetworkReply *reply, int &status, QString &error);

signals:
    void error(int code, const QString &text);
    void activatedIdentity(const QByteArray &keyAndIdentity);
    void blockChain(const QString &chain);

private:
    void answerNoServer();

    TLCloudConnection *m_connection;
};
