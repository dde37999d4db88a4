// witsfeeder: WITS level-0 blocks of the gauge readings out of one serial port.
#include "WitsFeeder.h"

#include <QStringList>

int main(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    WitsFeeder feeder;
    return feeder.run(arguments);
}
