// streamrelay: every change of the gauge values out of one serial port as text lines.
#include "StreamRelay.h"

#include <QStringList>

int main(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    StreamRelay relay;
    return relay.run(arguments);
}
