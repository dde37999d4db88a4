// iokeeper: the card sample streams between the card devices and scada.
#include "IOKeeper.h"

#include <QCoreApplication>
#include <QStringList>

int main(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    IOKeeper keeper;
    return keeper.run(arguments);
}
