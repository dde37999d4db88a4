// Writes the slave-type scripting help page that the desktop carries as a resource.
#include "MODBUSScriptHelp.h"

#include <QtCore/QFile>

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: modbus-script-help <output.html>\n");
        return 2;
    }
    QFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 1;
    const QByteArray page = MODBUSScriptHelp::html().toUtf8();
    return file.write(page) == page.size() && file.flush() ? 0 : 1;
}
