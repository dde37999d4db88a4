// chargewatch: Morningstar RD-1 registers read over MODBUS RTU for scada.
#include "ChargeWatch.h"

#include <QStringList>

int main(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    ChargeWatch watch;
    return watch.run(arguments);
}
