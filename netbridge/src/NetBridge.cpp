#include "NetBridge.h"

#include "LinkConstants.h"
#include "PubSubInterface.h"

namespace
{

// The frame's row, with the bus's largest receive queue: scada's replies to several desktops
// come in bursts, and a record the bus drops would cut bytes out of a desktop's stream.
ProcessProfile netbridgeProfile()
{
    ProcessProfile profile = ProcessProfile::forProgram(QStringLiteral("netbridge"));
    profile.queueSize = 4 * 1024 * 1024;
    return profile;
}

} // namespace

NetBridge::NetBridge(Clock &clock) : UnitProcess(netbridgeProfile(), clock) {}

NetBridge::~NetBridge() = default;

bool NetBridge::openDevices()
{
    m_manager = std::make_unique<NetworkManager>(
        LinkConstants::linkPort(), clock(),
        [this](const QString &token, const Message &message) { sendTokenMessage(token, message); },
        [this](const QString &line) { log("%s", line.toLatin1().constData()); });
    if (pubSubInterface())
        m_manager->addWakeFD(pubSubInterface()->fd());
    if (signalFD() >= 0)
        m_manager->addWakeFD(signalFD());
    log("Creating network manager...");
    m_manager->startListening();
    log("Network manager created.");
    m_manager->requestSystemDescription();
    return true;
}

bool NetBridge::processMessage(Message &message)
{
    if (message.command() == 0 || message.command() == 1)
        return UnitProcess::processMessage(message);
    if (m_manager && m_manager->handlePubSubMessage(message))
        return true;
    log("UNRECOGNIZED PubSub Message!");
    return false;
}

void NetBridge::runOwnWork()
{
    if (!m_manager)
        return;
    m_manager->processEvents();
    m_manager->checkIPTimer();
    m_manager->reportDroppedSearches();
}

void NetBridge::cleanUp()
{
    m_manager.reset();
}
