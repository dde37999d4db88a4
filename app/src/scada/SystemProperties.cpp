// Named properties stored as files, and the system commands guarded by confirmation texts.
#include "System.h"

#include "ConfigFileWriter.h"
#include "link/ConnectionManager.h"

#include "Message.h"
#include "UnitPaths.h"

#include <QDir>
#include <QFile>

namespace {

constexpr int MESSAGE_PROPERTY_VALUE = 4400;

// The machine path of a property's file, or empty when the name is refused: a property
// name is a plain file name. Creates the properties folder when it is missing.
QString propertyFilePath(const QString &name)
{
    const QString folder = UnitPaths::machinePath(System::configDirectory() + QStringLiteral("/properties"));
    QDir().mkpath(folder);
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")
        || name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) || name.contains(QChar(0)))
        return QString();
    return folder + QLatin1Char('/') + name + QStringLiteral(".prop");
}

} // namespace

QByteArray System::getProperty(const QString &name)
{
    const QString path = propertyFilePath(name);
    if (path.isEmpty())
        return QByteArray();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

bool System::setProperty(const QString &name, const QByteArray &value)
{
    const QString path = propertyFilePath(name);
    if (path.isEmpty())
        return false;
    QString why;
    if (!ConfigFileWriter::writeFile(path, value, 0644, &why)) {
        debug("setProperty(%s) not stored: %s", name.toLatin1().constData(), why.toLatin1().constData());
        return false;
    }
    Message announcement;
    if (!announcement.construct(MESSAGE_PROPERTY_VALUE, "SB", name.toLatin1(), value))
        return true;
    sendTokenMessage(QStringLiteral("System.property.value"), announcement);
    if (m_connectionManager)
        m_connectionManager->broadcastMessage(announcement);
    return true;
}

void System::deleteProperty(const QString &name)
{
    const QString path = propertyFilePath(name);
    if (path.isEmpty())
        return;
    QFile::remove(path);
    QByteArray payload = name.toLatin1();
    payload.append('\0');
    sendToken(QStringLiteral("System.property.deleted"), payload.constData(), int(payload.size()));
}

bool System::restartApplication(const QString &confirmation)
{
    if (confirmation != restartConfirmation()) {
        debug("restartApplication: bad key!");
        return false;
    }
    debug("restartApplication: exiting program");
    saveSystemDataFileMessage("User initiated application restart");
    logSystemMessage(QStringLiteral("User initiated application restart"));
    g_quit = true;
    return true;
}

bool System::rebootSystem(const QString &confirmation)
{
    if (confirmation != rebootConfirmation()) {
        debug("rebootSystem: bad key!");
        return false;
    }
    // The display card shows "REBOOTING SYSTEM..." once display cards are part of the build.
    debug("rebootSystem: rebooting system");
    QFile marker(UnitPaths::machinePath(QStringLiteral("/root/data/updates/needs_reboot")));
    if (marker.open(QIODevice::WriteOnly | QIODevice::Truncate))
        marker.write("yes");
    marker.close();
    saveSystemDataFileMessage("User initiated system reboot");
    logSystemMessage(QStringLiteral("User initiated system reboot"));
    g_quit = true;
    return true;
}

bool System::haltSystem(const QString &confirmation)
{
    if (confirmation != haltConfirmation()) {
        debug("haltSystem: bad key!");
        return false;
    }
    // Halting the machine comes with the system-command work; refused here, not faked.
    debug("haltSystem: halting is not part of this build");
    return false;
}

bool System::powerCycleSystem(const QString &confirmation)
{
    if (confirmation != powerCycleConfirmation()) {
        debug("powerCycleSystem: bad key!");
        return false;
    }
    debug("powerCycleSystem: power cycling is not part of this build");
    return false;
}
