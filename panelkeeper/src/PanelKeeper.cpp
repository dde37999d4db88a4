// The display process: devices, the record hook and the command dispatcher.
#include "PanelKeeper.h"

#include "DisplayInterface.h"
#include "DisplayMenuStaticMessage.h"
#include "PubSubInterface.h"
#include "PubSubMessage.h"
#include "UnitPaths.h"
#include "carddev.h"

#include <QFileInfo>

#include <fcntl.h>
#include <unistd.h>

// Runs the front panel as a process: the profile configures the frame, openDevices() opens the two
// card devices and builds the bus and the display interface on them, and runOwnWork() then gives
// the interface its slices. Records are offered to the interface, and commands are turned into
// calls on it or on its static-message menu. The interface is null until the devices are open and
// again after cleanUp(), so the methods that use it test for that.
ProcessProfile PanelKeeper::panelProfile()
{
    ProcessProfile profile;
    profile.label = QStringLiteral("panelkeeper");
    profile.wantedTokens = {QStringLiteral("panelkeeper.to")};
    profile.queueSize = 0x20000;
    profile.maxRecordSize = 0x10000;
    profile.niceValue = -5;
    profile.changeIOPriority = false;
    profile.waitMicroseconds = 10000;
    profile.passSleepMs = 0; // the key stream's wait paces the loop
    profile.takesNoKeepaliveLetter = true;
    profile.pidCheck = ProcessProfile::PidNoCheck;
    profile.exitLine = QStringLiteral("exiting!");
    return profile;
}

PanelKeeper::PanelKeeper(Clock &clock) : UnitProcess(panelProfile(), clock) {}

PanelKeeper::~PanelKeeper()
{
    // Called here rather than left to the base destructor, where virtual calls such as cleanUp()
    // would no longer reach this class.
    shutDown();
}

bool PanelKeeper::openDevices()
{
    // One probe decides the folder for both devices, so they are always taken from the same place.
    const bool underDev = QFileInfo::exists(UnitPaths::machinePath(QStringLiteral("/dev/scada_ctl")));
    const QString folder = underDev ? QStringLiteral("dev") : QStringLiteral("root");
    const QByteArray ioPath =
        UnitPaths::machinePath(QStringLiteral("/%1/scada_io_e").arg(folder)).toLocal8Bit();
    const QByteArray controlPath =
        UnitPaths::machinePath(QStringLiteral("/%1/scada_ctl_e").arg(folder)).toLocal8Bit();
    for (int attempt = 0; attempt < m_openAttempts; ++attempt) {
        // A retry opens just the handle that is still missing; reopening the other would leak its
        // descriptor.
        if (m_fileIO < 0) {
            m_fileIO = carddev_open(ioPath.constData(), O_RDWR);
            log("listening to %s on handle %d", ioPath.constData(), m_fileIO);
        }
        if (m_fileControl < 0) {
            m_fileControl = carddev_open(controlPath.constData(), O_RDWR);
            log("listening to %s on handle %d", controlPath.constData(), m_fileControl);
        }
        if (m_fileIO >= 0 && m_fileControl >= 0)
            break;
        log("failed to open a handle, retry in 1 second...");
        // There is no pause after the last attempt: the default 5 attempts wait 4 times.
        if (attempt + 1 < m_openAttempts)
            usleep(useconds_t(m_openPauseMs) * 1000);
    }
    if (m_fileIO < 0 || m_fileControl < 0) {
        // Ends with status 0 so that scada starts the process again.
        log("failed to open a handle, so we need to restart.");
        // One of the two handles may have opened, so both are passed through the close. The method
        // still returns true, with the interface left null and the quit request ending the
        // process.
        closeDevices();
        requestQuit();
        return true;
    }
    // The bus has to exist before the interface, which receives a plain pointer to it.
    m_bus.reset(new PubSubPanelBus(pubSubInterface()));
    m_interface = new DisplayInterface(m_fileIO, m_fileControl, m_bus.get(), clock(), m_delay);
    const QByteArray networkInterface = qgetenv("SCADA_PANEL_NETWORK_INTERFACE");
    // An unset variable and an empty one are treated alike: the interface keeps its own setting.
    // The name is handed over before initialize() runs.
    if (!networkInterface.isEmpty())
        m_interface->setNetworkInterface(QString::fromLatin1(networkInterface));
    m_interface->setQuitHandler([this] { requestQuit(); });
    m_interface->initialize();
    m_interface->configureLED(0, 0, 1, 0, 0);
    m_interface->configureLED(1, 0, 0, 0, 0);
    return true;
}

void PanelKeeper::runOwnWork()
{
    // No further slice starts once quitting has been requested, which also covers the case where
    // the devices did not open.
    if (m_interface && !quitRequested())
        m_interface->runSlice();
}

void PanelKeeper::closeDevices()
{
    if (m_fileIO >= 0)
        carddev_close(m_fileIO);
    if (m_fileControl >= 0)
        carddev_close(m_fileControl);
    // Resetting the handles makes a second call harmless, as happens when openDevices() gives up
    // and cleanUp() follows.
    m_fileIO = -1;
    m_fileControl = -1;
}

void PanelKeeper::cleanUp()
{
    closeDevices();
    // Deleted before the bus is released, because the interface was given a plain pointer to that
    // bus.
    delete m_interface;
    m_interface = nullptr;
    m_bus.reset();
}

bool PanelKeeper::takeRecord(const PubSubMessage &record)
{
    // Without an interface the record is reported as not handled.
    return m_interface && m_interface->handleToken(record.tokenID, const_cast<PubSubMessage *>(&record));
}

bool PanelKeeper::processMessage(Message &message)
{
    using namespace PanelCommand;
    // The cast gives null when the menu is missing or of another type, and the static-text
    // commands then do nothing. They still return true, so the command counts as taken.
    DisplayMenuStaticMessage *staticMessage =
        m_interface ? qobject_cast<DisplayMenuStaticMessage *>(
                          m_interface->findMenu(QStringLiteral("STATIC_MESSAGE")))
                    : nullptr;
    switch (message.command()) {
    case ConfigureLED:
        if (m_interface)
            m_interface->configureLED(message.parameterAsInt8(0), message.parameterAsInt8(1),
                                      message.parameterAsInt8(2), message.parameterAsInt32(3),
                                      message.parameterAsInt32(4));
        return true;
    case Key:
        if (m_interface) {
            // The value is widened as a signed number first, so -1 becomes 0xFFFFFFFF.
            const quint32 state = quint32(qint32(message.parameterAsInt8(0)));
            m_interface->handleKeys(&state, 1);
        }
        return true;
    case SwitchMenu:
        // The format is compared before the parameter is read as a string; a message of another
        // shape is dropped but still counts as taken.
        if (m_interface && qstrcmp(message.formatString(), "S") == 0)
            m_interface->switchToMenu(QString::fromLatin1(message.parameterAsString(0)));
        return true;
    case NewStaticQueue:
        if (staticMessage)
            staticMessage->newQueue();
        return true;
    case AddStaticText:
        // The format must match the four reads below: two 16-bit numbers, a string and a one-byte
        // flag.
        if (staticMessage && qstrcmp(message.formatString(), "ssSc") == 0)
            staticMessage->drawText(message.parameterAsInt16(0), message.parameterAsInt16(1),
                                    QString::fromLatin1(message.parameterAsString(2)),
                                    message.parameterAsInt8(3) != 0);
        return true;
    case ApplyStaticQueue:
        if (staticMessage)
            staticMessage->applyQueue();
        return true;
    default:
        return UnitProcess::processMessage(message);
    }
}
