// The updater process: the unit process frame around one UpdaterTask, one step per turn.
#pragma once

#include "UpdaterTask.h"

#include "UnitProcess.h"

class UpdaterProcess : public UnitProcess
{
public:
    explicit UpdaterProcess(Clock &clock = Clock::system());

    bool processMessage(Message &message) override;
    Updater::UpdaterTask &task() { return m_task; }

protected:
    void runOwnWork() override;

private:
    Updater::UpdaterTask m_task;
};
