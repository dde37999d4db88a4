// relaydriver: the two relays of a VKD relay card on a serial line.
#include "RelayDriver.h"

#include <QStringList>

int main(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    RelayDriver driver;
    return driver.run(arguments);
}
