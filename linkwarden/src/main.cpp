// linkwarden: the wireless board's cellular modem or Wi-Fi access point.
#include "LinkProcess.h"

#include <QStringList>

int main(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    LinkProcess process;
    return process.run(arguments);
}
