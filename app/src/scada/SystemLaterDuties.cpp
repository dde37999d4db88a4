// The MODBUS slave-type library's placeholder: read by the MODBUS work; here a request
// ends at once.
#include "System.h"

void System::updateSlaveTypes()
{
    m_slaveTypeUpdateRequested = true;
}

bool System::checkSlaveTypes()
{
    m_slaveTypeUpdateRequested = false;
    m_slaveTypeLoadInProgress = false;
    return false;
}
