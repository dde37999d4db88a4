// The production link: every call goes to the connection manager of g_pSystem.
#include "ClientLink.h"

#include "System.h"
#include "link/ConnectionManager.h"

namespace
{

// Carries messages for the PCs to the connection manager of the running System. Each call looks
// the manager up again through g_pSystem, so a System that comes or goes between calls is noticed,
// and without one the call sends nothing and gives a neutral result.
ConnectionManager *connections()
{
    return g_pSystem ? g_pSystem->connectionManager() : nullptr;
}

class ConnectionManagerLink : public ClientLink
{
public:
    void sendToConnection(int connectionID, const Message &message) override
    {
        if (ConnectionManager *manager = connections())
            manager->handleClientMessage(connectionID, message);
    }
    int broadcast(const Message &message) override
    {
        ConnectionManager *manager = connections();
        return manager ? manager->broadcastMessage(message) : 0;
    }
    int broadcastIfSerialLogWanted(const Message &message, int port) override
    {
        ConnectionManager *manager = connections();
        return manager ? manager->broadcastMessageIfSerialLogWanted(message, port) : 0;
    }
    bool isValidConnectionID(int connectionID) const override
    {
        ConnectionManager *manager = connections();
        return manager && manager->isValidConnectionID(connectionID);
    }
    int pendingWriteCount(int connectionID) const override
    {
        ConnectionManager *manager = connections();
        // Without a manager the answer is -1, as for an id that is not open; 0 would read as an
        // open connection with nothing left to write.
        return manager ? manager->pendingWriteCount(connectionID) : -1;
    }
};

} // namespace

ClientLink &ClientLink::connectionManagerLink()
{
    static ConnectionManagerLink link;
    return link;
}
