// The identity library's cloud side. No cloud server exists for this system: every request
// answers error() from the event loop, and a connection never connects.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class Message;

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
    // Whether a server reply reports success; false with the reason while no server exists.
    static bool checkReplyServer(const QByteArray &reply, int &status, QString &error);

signals:
    void error(int code, const QString &text);
    void activatedIdentity(const QByteArray &keyAndIdentity);
    void blockChain(const QString &chain);

private:
    void answerNoServer();

    TLCloudConnection *m_connection;
};
