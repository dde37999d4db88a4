// netresponder: the unit's MODBUS TCP server.
#include "NetResponder.h"

#include <QStringList>

int main(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    NetResponder responder;
    return responder.run(arguments);
}
