// updater: brings stored settings and data up to date after new unit software is installed;
// run once before scada next starts. Arguments are ignored.
#include "Updater.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    UpdaterProcess updater;
    updater.run(QStringList());
    // The work needs no other process: without the bus it runs on its own.
    if (updater.task().currentTask() == Updater::UpdaterTask::StepStartup && !updater.quitRequested()) {
        Updater::console(QStringLiteral("updater: no bus to join, running without it"));
        while (!updater.task().runSlice()) {
        }
    }
    return 0;
}
