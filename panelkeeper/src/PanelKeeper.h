// panelkeeper: the front-panel display process on the unit process frame. It opens the
// display card's devices, offers every record to the display interface first and takes
// scada's LED, key, menu and static-message commands.
#pragma once

#include "PanelBus.h"
#include "PanelProtocol.h"
#include "UnitProcess.h"

#include <memory>

class DisplayInterface;

class PanelKeeper : public UnitProcess
{
public:
    explicit PanelKeeper(Clock &clock = Clock::system());
    ~PanelKeeper() override;

    bool processMessage(Message &message) override;
    DisplayInterface *displayInterface() const { return m_interface; }
    // The display waits between power steps with this (tests pass one that does not sleep).
    void setDelayFunction(std::function<void(int)> delay) { m_delay = std::move(delay); }
    // Attempts and the pause between them when the devices are missing.
    void setOpenAttempts(int attempts, int pauseMs)
    {
        m_openAttempts = attempts;
        m_openPauseMs = pauseMs;
    }

    static ProcessProfile panelProfile();

protected:
    bool openDevices() override;
    void runOwnWork() override;
    void cleanUp() override;
    bool takeRecord(const PubSubMessage &record) override;

private:
    void closeDevices();

    int m_fileIO = -1;
    int m_fileControl = -1;
    std::unique_ptr<PubSubPanelBus> m_bus;
    DisplayInterface *m_interface = nullptr;
    std::function<void(int)> m_delay;
    int m_openAttempts = 5;
    int m_openPauseMs = 1000;
};
