// snmpbridge: serves the unit's live values to SNMP managers through the SNMP daemon.
#include "SnmpBridge.h"

#include "DebugText.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    // Both checks come before joining the bus: a unit without SNMP has no use for it.
    DebugTextTarget debug(QStringLiteral("snmpbridge"));
    if (!SnmpBridge::checkConfig().enabled) {
        debug.send("SNMP NOT ENABLED!");
        puts("SNMP NOT ENABLED!");
        return -1;
    }
    if (!SnmpBridge::masterPresent()) {
        debug.send("SNMP daemon doesn't appear to be started yet!");
        puts("SNMP daemon doesn't appear to be started yet!");
        return -1;
    }
    SnmpBridge bridge;
    return bridge.run(arguments);
}
