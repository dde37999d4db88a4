// Named properties stored as files, and the system commands guarded by confirmation texts.
#include "System.h"

#include "LinkConstants.h"

#include "CardTypeTable.h"
#include "PanelProtocol.h"
#include "StagedFile.h"
#include "cards/DisplayCard.h"
#include "cards/DriverInterface.h"
#include "link/ConnectionManager.h"

#include "AccessPanelProtocol.h"
#include "DataFile.h"
#include "SystemActions.h"

#include "Message.h"
#include "UnitPaths.h"

#include <QDir>
#include <QFile>
#include <QThread>

#include <unistd.h>

namespace
{

// Stores named properties as one file each, sends LED settings to the access panel, and carries
// out restart, reboot, halt and power cycle. Each of those four commands does nothing until its
// text equals its own confirmation constant. They then record the event, and all end by setting
// g_quit, so the main loop stops. Halt and power cycle also flush the data files and run the halt
// command, while restart and reboot leave through g_quit alone.
constexpr int MESSAGE_PROPERTY_VALUE = 4400;
constexpr unsigned DisplayPauseMs = 500; // lets the display show a system command
constexpr int PowerCycleRepeats = 10;
constexpr unsigned PowerCycleGapMs = 50;

// The machine path of a property's file, or empty when the name is refused: a property
// name is a plain file name. Creates the properties folder when it is missing.
QString propertyFilePath(const QString &name)
{
    // For a property called pump the result ends in /properties/pump.prop. A name such as ../pump
    // is refused for its slash, so no property can reach outside the folder.
    const QString folder = UnitPaths::machinePath(System::configDirectory() + QStringLiteral("/properties"));
    QDir().mkpath(folder);
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") ||
        name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) || name.contains(QChar(0)))
        return QString();
    return folder + QLatin1Char('/') + name + QStringLiteral(".prop");
}

} // namespace

// A refused name, a file that cannot be opened and an empty property all give an empty array; the
// caller cannot tell them apart.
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
    // The value is stored before anyone hears of it, so a failed write is never announced.
    if (!StagedFile::writeAll(path, value, StagedFile::readableByAll(), &why)) {
        debug("setProperty(%s) not stored: %s", name.toLatin1().constData(), why.toLatin1().constData());
        return false;
    }
    Message announcement;
    // The property is already on disk here, so a value that cannot be put into a message still
    // counts as stored and only the announcement is left out.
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
    // The token carries raw bytes, so the name gets a closing NUL that is counted in the length:
    // pump goes out as 5 bytes.
    QByteArray payload = name.toLatin1();
    payload.append('\0');
    sendToken(QStringLiteral("System.property.deleted"), payload.constData(), int(payload.size()));
}

// The first three values travel as single signed bytes and the last two as 32-bit integers, so the
// first three must lie between -128 and 127 to arrive unchanged.
void System::configureLED(int a, int b, int c, quint32 d, quint32 e)
{
    Message message;
    if (!message.construct(PanelCommand::ConfigureLED, "cccii", qint8(a), qint8(b), qint8(c), qint32(d),
                           qint32(e)))
        return;
    sendTokenMessage(QStringLiteral("panelkeeper.to"), message);
}

void System::showSystemCommand(const QString &text)
{
    if (!m_driverInterface)
        return;
    // A plain display is preferred and a graphic one is the fallback. When neither is found, the
    // cast of a null pointer gives null, so the one test below covers that case as well.
    ExpansionCard *card = m_driverInterface->findCardByType(CardType::Display);
    if (!card)
        card = m_driverInterface->findCardByType(CardType::DisplayGraphic);
    auto *display = qobject_cast<DisplayCard *>(card);
    if (!display)
        return;
    display->switchToMenu(QStringLiteral("STATIC_MESSAGE"));
    display->staticMessage_newQueue();
    display->staticMessage_addText(0, 2, text, false);
    display->staticMessage_applyQueue();
    // Blocks the calling thread for half a second, so a command that shows its text starts its
    // real work only after that.
    QThread::msleep(DisplayPauseMs);
}

bool System::restartApplication(const QString &confirmation)
{
    if (confirmation != QLatin1String(LinkConstants::RestartConfirmation)) {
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
    if (confirmation != QLatin1String(LinkConstants::RebootConfirmation)) {
        debug("rebootSystem: bad key!");
        return false;
    }
    showSystemCommand(QStringLiteral("REBOOTING SYSTEM..."));
    debug("rebootSystem: rebooting system");
    // No reboot command is run here. The method leaves this marker file behind and lets the main
    // loop end.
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
    if (confirmation != QLatin1String(LinkConstants::HaltConfirmation)) {
        debug("haltSystem: bad key!");
        return false;
    }
    showSystemCommand(QStringLiteral("HALTING SYSTEM..."));
    debug("haltSystem: halting system");
    // Both records are written before haltMachine(), whose flush then carries them to disk.
    logSystemMessage(QStringLiteral("HALTING SYSTEM"));
    saveSystemDataFileMessage("User initiated system halt");
    haltMachine();
    return true;
}

bool System::powerCycleSystem(const QString &confirmation)
{
    if (confirmation != QLatin1String(LinkConstants::PowerCycleConfirmation)) {
        debug("powerCycleSystem: bad key!");
        return false;
    }
    showSystemCommand(QStringLiteral("CYCLING POWER..."));
    debug("powerCycleSystem: cycling power!");
    logSystemMessage(QStringLiteral("CYCLING POWER TO SYSTEM"));
    saveSystemDataFileMessage("User initiated power cycle");
    // Flushed before the first power command, since the power may go at any moment once the loop
    // below starts.
    flushAllDataFiles();
    const QByteArray command(reinterpret_cast<const char *>(AccessPanelProtocol::PowerCycleCommand.data()),
                             int(AccessPanelProtocol::PowerCycleCommand.size()));
    // Ten sends with 50 ms after each take about half a second. If the machine is still running
    // after that, it is halted.
    for (int i = 0; i < PowerCycleRepeats; ++i) {
        sendAccessPanel(command);
        QThread::msleep(PowerCycleGapMs);
    }
    haltMachine();
    return true;
}

// The order matters: the program's own waiting data is written out first, then sync() has the
// system write its cached file data to disk.
void System::flushAllDataFiles()
{
    // The system file and every card's and gauge's files: what waits for the next 5 s
    // flush would be lost when the power goes.
    const int flushed = DataFile::flushAll();
    debug("flushed %d data files", flushed);
    ::sync();
}

// Flushes before the halt command because nothing after it is sure to run.
void System::haltMachine()
{
    flushAllDataFiles();
    const SystemActions::Result result = SystemActions::run(QStringLiteral("halt"));
    debug("halt returned %d", result.exitCode);
    // The machine stops under the program; should it not, the main loop ends after this turn.
    g_quit = true;
}
