// tarvix: the sensor hub register block read over MODBUS RTU for scada.
#include "TarvixPoller.h"

#include <QStringList>

int main(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    TarvixPoller poller;
    return poller.run(arguments);
}
