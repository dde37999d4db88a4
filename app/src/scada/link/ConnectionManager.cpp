// The desktop link server of this build: the bus side only, no desktop connection.
#include "ConnectionManager.h"

#include "System.h"

#include "DebugText.h"
#include "Message.h"
#include "PubSubInterface.h"

ConnectionManager::ConnectionManager(QObject *parent)
    : QObject(parent), m_debug(new DebugTextTarget(QStringLiteral("ConnectionManager")))
{
    if (PubSubInterface *bus = PubSubInterface::instance()) {
        if (bus->isInitialized()) {
            bus->addWantedToken(QStringLiteral("ConnectionManager.to"));
            bus->addWantedToken(QStringLiteral("ConnectionManager.clientMessage"));
        }
    }
}

ConnectionManager::~ConnectionManager()
{
    delete m_debug;
}

void ConnectionManager::handlePubSubMessage(const Message &message)
{
    if (message.command() == 90 && message.parameterCount() == 0) {
        if (g_pSystem)
            g_pSystem->sendSystemDescriptionToken();
        return;
    }
    DebugText::send(m_debug, "UNRECOGNIZED PubSub Message!");
}

void ConnectionManager::handleClientMessage(int, const Message &) {}

int ConnectionManager::broadcastMessage(const Message &)
{
    return 0;
}

int ConnectionManager::broadcastMessageIfSerialLogWanted(const Message &, int)
{
    return 0;
}

bool ConnectionManager::isValidConnectionID(int) const
{
    return false;
}

int ConnectionManager::pendingWriteCount(int) const
{
    return -1;
}

void ConnectionManager::sendComponentSerialData(const QString &text)
{
    Message message;
    if (!message.construct(110, "S", text.toLatin1()))
        return;
    if (g_pSystem)
        g_pSystem->sendTokenMessage(QStringLiteral("ConnectionManager.components"), message);
}

void ConnectionManager::processMessage(void *, const Message &message)
{
    DebugText::send(m_debug, "processMessage() command 0x%04X not handled in this build", message.command());
}
