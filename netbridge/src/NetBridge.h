// The netbridge process: the unit process frame around one NetworkManager.
#pragma once

#include "NetworkManager.h"

#include "UnitProcess.h"

#include <memory>

class NetBridge : public UnitProcess
{
public:
    explicit NetBridge(Clock &clock = Clock::system());
    ~NetBridge() override;

    bool processMessage(Message &message) override;

protected:
    bool openDevices() override;
    void runOwnWork() override;
    void cleanUp() override;

private:
    std::unique_ptr<NetworkManager> m_manager;
};
