// Slave types in a build without the slave-type class: nothing loads, so every added
// slave is refused and the line serves direct register commands only.
#include "MODBUSSlaveInterface.h"

class MODBUSMasterSlaveType {};

void MODBUSMasterSlaveTypeDeleter::operator()(MODBUSMasterSlaveType *type) const
{
    delete type;
}

MODBUSMasterSlaveTypePointer loadSlaveType(const QByteArray &)
{
    return MODBUSMasterSlaveTypePointer();
}

MODBUSSlaveFactory defaultSlaveFactory()
{
    return MODBUSSlaveFactory();
}
