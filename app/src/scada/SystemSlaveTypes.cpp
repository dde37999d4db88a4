// The MODBUS slave-type library: the types of the slave-type folder, reloaded one file per
// slice on request, listed to the desktops and looked up by the MODBUS master cards.
#include "System.h"

#include "LinkCommandTable.h"
#include "MODBUSMasterSlaveType.h"
#include "Message.h"
#include "UnitPaths.h"
#include "process/ClientLink.h"

#include <QDir>

namespace
{

// A backslash doubled, then a backslash before every bar.
QString escapeListItem(QString text)
{
    // Backslashes must come first. The name a|b becomes a\|b; with the bars done first, the added
    // backslash would itself be doubled to a\\|b, and the bar would read as a separator again.
    text.replace(QLatin1String("\\"), QLatin1String("\\\\"));
    text.replace(QLatin1String("|"), QLatin1String("\\|"));
    return text;
}

} // namespace

// Only raises a flag, so it is cheap to call and repeated requests merge into one. A request made
// during a load waits until that load has finished.
void System::updateSlaveTypes()
{
    m_slaveTypeUpdateRequested = true;
}

// Does one step per call and returns true while a load has more to do. With three files, the first
// call lists the folder, the next three read one file each, and the fifth swaps the new types in
// and returns false.
bool System::checkSlaveTypes()
{
    if (m_slaveTypeLoadInProgress && !m_slaveTypeFilesToRead.isEmpty()) {
        const QString name = m_slaveTypeFilesToRead.takeFirst();
        auto *type = new MODBUSMasterSlaveType(this);
        const QString path =
            UnitPaths::machinePath(MODBUSMasterSlaveType::slaveTypeFolder() + QLatin1Char('/') + name);
        // A file that fails to load is skipped and the rest of the library still loads.
        if (type->load(path)) {
            m_incomingSlaveTypes.append(type);
        } else {
            debug("slave type file %s left out of the library", name.toLocal8Bit().constData());
            delete type;
        }
        return true;
    }
    if (m_slaveTypeLoadInProgress) {
        m_slaveTypeLoadInProgress = false;
        // The old types stay usable until this point and are then deleted together, so a pointer
        // from findSlaveType() must not be kept across a reload. The desktops are told after the
        // swap, when a new request already gets the new list.
        qDeleteAll(m_slaveTypes);
        m_slaveTypes = m_incomingSlaveTypes;
        m_incomingSlaveTypes.clear();
        Message reloaded;
        if (reloaded.construct(MESSAGE_MODBUSMASTER_RELOAD_SLAVE_TYPES, "c", qint8(1)))
            ClientLink::connectionManagerLink().broadcast(reloaded);
        return false;
    }
    if (m_slaveTypeUpdateRequested) {
        m_slaveTypeUpdateRequested = false;
        const QDir folder(UnitPaths::machinePath(MODBUSMasterSlaveType::slaveTypeFolder()));
        m_slaveTypeFilesToRead = folder.entryList(QDir::Files | QDir::Hidden, QDir::Name);
        m_slaveTypeLoadInProgress = true;
        qDeleteAll(m_incomingSlaveTypes);
        m_incomingSlaveTypes.clear();
        return true;
    }
    return false;
}

// The library keeps ownership of the type it returns. Of two types with the same name, the one
// from the file that sorts first is found.
MODBUSMasterSlaveType *System::findSlaveType(const QString &name) const
{
    for (MODBUSMasterSlaveType *type : m_slaveTypes) {
        if (type->name() == name)
            return type;
    }
    return nullptr;
}

bool System::buildSlaveTypeList(Message &list) const
{
    QStringList names;
    QStringList descriptions;
    // Both lists are filled in the same pass, so the nth name belongs to the nth description.
    for (const MODBUSMasterSlaveType *type : std::as_const(m_slaveTypes)) {
        names << escapeListItem(type->name());
        descriptions << escapeListItem(type->description());
    }
    return list.construct(MESSAGE_MODBUSMASTER_GET_SLAVE_TYPES, "SS", names.join(QLatin1Char('|')).toLatin1(),
                          descriptions.join(QLatin1Char('|')).toLatin1());
}

void System::sendSlaveTypes(int connectionID)
{
    Message list;
    if (!buildSlaveTypeList(list)) {
        debug("sendSlaveTypes() list does not fit in one message");
        return;
    }
    // A negative connection number sends the list to all desktops.
    if (connectionID < 0)
        ClientLink::connectionManagerLink().broadcast(list);
    else
        ClientLink::connectionManagerLink().sendToConnection(connectionID, list);
}
