// clockwright: keeps the unit clock right from NTP servers.
#include "ClockWright.h"

#include <QCoreApplication>
#include <QStringList>

// Creates the Qt application before the process object, takes the start-up-only letter off the
// arguments ahead of run, and returns run's result as the exit status.
int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    bool startupOnly = false;
    arguments = ClockWright::takeStartupOnlyLetter(arguments, &startupOnly);
    ClockWright clockwright;
    clockwright.setStartupOnly(startupOnly);
    return clockwright.run(arguments);
}
