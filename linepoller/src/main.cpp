// linepoller: the MODBUS RTU master of one serial line.
#include "LinePoller.h"

#include <QStringList>

int main(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    LinePoller poller;
    return poller.run(arguments);
}
