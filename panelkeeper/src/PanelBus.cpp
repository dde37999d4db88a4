// The display's bus on libtopicbus.
#include "PanelBus.h"

#include "Message.h"
#include "PubSubInterface.h"

// Forwards the display's bus calls to the libtopicbus client it was given. With a null client the
// calls report failure through false, -1 or an empty name, so callers need no check of their own.
// The client is not owned and must outlive this object.
bool PubSubPanelBus::addWantedToken(const QString &token)
{
    return m_bus && m_bus->addWantedToken(token);
}

bool PubSubPanelBus::removeWantedToken(const QString &token)
{
    return m_bus && m_bus->removeWantedToken(token);
}

int PubSubPanelBus::findToken(const QString &token)
{
    return m_bus ? m_bus->findToken(token) : -1;
}

QString PubSubPanelBus::tokenName(int tokenId)
{
    return m_bus ? m_bus->tokenName(tokenId) : QString();
}

int PubSubPanelBus::sendToken(const QString &token, const QByteArray &payload)
{
    return m_bus ? m_bus->sendToken(token, payload.constData(), int(payload.size())) : -1;
}

int PubSubPanelBus::sendTokenMessage(const QString &token, const Message &message)
{
    return m_bus ? m_bus->sendTokenMessage(token, message) : -1;
}
