// lineresponder: the unit's MODBUS serial slave.
#include "LineResponder.h"

#include <QStringList>

int main(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    LineResponder responder;
    return responder.run(arguments);
}
