// What the display needs of the bus: wanted tokens, token ids and names, and sending.
// The process hands in the libtopicbus client; tests hand in a recorder.
#pragma once

#include <QByteArray>
#include <QString>

class Message;
class PubSubInterface;

class PanelBus
{
public:
    virtual ~PanelBus() = default;
    virtual bool addWantedToken(const QString &token) = 0;
    virtual bool removeWantedToken(const QString &token) = 0;
    // The token's id, or a negative value when it is unknown.
    virtual int findToken(const QString &token) = 0;
    virtual QString tokenName(int tokenId) = 0;
    virtual int sendToken(const QString &token, const QByteArray &payload) = 0;
    virtual int sendTokenMessage(const QString &token, const Message &message) = 0;
};

// The bus of a running process.
class PubSubPanelBus : public PanelBus
{
public:
    explicit PubSubPanelBus(PubSubInterface *bus) : m_bus(bus) {}
    bool addWantedToken(const QString &token) override;
    bool removeWantedToken(const QString &token) override;
    int findToken(const QString &token) override;
    QString tokenName(int tokenId) override;
    int sendToken(const QString &token, const QByteArray &payload) override;
    int sendTokenMessage(const QString &token, const Message &message) override;

private:
    PubSubInterface *m_bus;
};
