// netbridge: carries the desktop link between TCP sockets and scada, and answers the
// desktops' unit searches on UDP.
#include "NetBridge.h"

#include <QCoreApplication>
#include <QStringList>

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    NetBridge bridge;
    return bridge.run(arguments);
}
