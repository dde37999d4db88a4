// sondereader: register access to ZirUDU G6 sensors over MODBUS RTU.
#include "SondeReader.h"

#include <QStringList>

int main(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    SondeReader reader;
    return reader.run(arguments);
}
