// panelkeeper: the front-panel display process.
#include "PanelKeeper.h"

#include <QStringList>

// Passes the arguments after the program name to the display process and returns its exit status.
int main(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    PanelKeeper keeper;
    return keeper.run(arguments);
}
