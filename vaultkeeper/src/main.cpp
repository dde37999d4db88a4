// vaultkeeper: the storage process.
#include "Vaultkeeper.h"

#include <QStringList>

// Passes the arguments after the program name to a Vaultkeeper and returns run's result.
int main(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    Vaultkeeper keeper;
    return keeper.run(arguments);
}
