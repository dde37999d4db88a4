// System's start-up in its fixed order, its teardown, and the small accessors of the root.
#include "System.h"

#include "CPUUsageTracker.h"
#include "StorageManager.h"
#include "cards/CardClasses.h"
#include "cards/DriverInterface.h"
#include "gauges/Gauge.h"
#include "gauges/GaugeManager.h"
#include "link/ConnectionManager.h"
#include "modbus/MODBUSManager.h"
#include "process/ExternalProcessManager.h"

#include "BuiltInTemplates.h"
#include "Clock.h"
#include "DataFile.h"
#include "DebugText.h"
#include "FileHashManager.h"
#include "LogSink.h"
#include "MnemonicManager.h"
#include "UnitPaths.h"

#include <QFile>
#include <QTimeZone>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

const char *const SCADA_VERSION = "v3.32";
std::atomic<bool> g_quit{false};
// Set in construct() and cleared at the end of the destructor. dayFileEnvironment depends on it.
System *g_pSystem = nullptr;

namespace
{

// Library lines become debug lines of the target "System", under the library's label.
class SystemLogSink : public LogSink
{
public:
    explicit SystemLogSink(System *system) : m_system(system) {}
    void log(const QString &label, const QString &text) override
    {
        // The mnemonic table has a debug target of its own.
        if (label == QLatin1String("MnemonicManager")) {
            // The text is passed as a value and not as the format, so a percent sign in it is
            // printed and not interpreted.
            DebugText::send(label, "%s", text.toLatin1().constData());
            return;
        }
        // Passes through System::debug, which drops the line while there is no debug target.
        m_system->debug("%s: %s", label.toLatin1().constData(), text.toLatin1().constData());
    }

private:
    System *m_system;
};

// Lines become lines of the messages log.
class SystemMessagesLogSink : public LogSink
{
public:
    explicit SystemMessagesLogSink(System *system) : m_system(system) {}
    void log(const QString &, const QString &text) override { m_system->logSystemMessage(text); }

private:
    System *m_system;
};

// The turn's second as wall time: day files are dated with the second their records carry,
// not with a clock reading taken later in the turn.
class TurnClock : public Clock
{
public:
    explicit TurnClock(System *system) : m_system(system) {}
    QDateTime now() const override
    {
        // The second comes from the turn, the time zone from the real clock. A record of 23:59:59
        // written a moment after midnight is therefore still dated with its own day.
        return QDateTime::fromSecsSinceEpoch(m_system->currentTime(), m_system->clock().now().timeZone());
    }
    qint64 ticks() const override { return m_system->clock().ticks(); }

private:
    System *m_system;
};

} // namespace

// Without a System the environment is returned with its defaults. The clock and sinks are lent,
// not handed over: System deletes them in its destructor, so a data file must not use them after
// that.
DataFileEnvironment System::dayFileEnvironment()
{
    DataFileEnvironment environment;
    if (g_pSystem) {
        environment.clock = g_pSystem->m_turnClock;
        environment.log = g_pSystem->m_logSink;
        environment.errors = g_pSystem->m_messagesLogSink;
    }
    return environment;
}

System::System(QObject *parent) : System(SystemEnvironment(), parent) {}

System::System(const SystemEnvironment &environment, QObject *parent)
    : QObject(parent), m_environment(environment)
{
    construct();
    if (m_environment.startUp)
        startUp();
}

// The part that is common to both ways of starting. The clock and sinks come first, because the
// objects created afterwards are given them.
void System::construct()
{
    g_pSystem = this;
    m_clock = m_environment.clock ? m_environment.clock : &Clock::system();
    m_logSink = new SystemLogSink(this);
    m_messagesLogSink = new SystemMessagesLogSink(this);
    m_turnClock = new TurnClock(this);
    m_job = QStringLiteral("Default");

    m_firstSlice = true;
    m_sliceTick = getSystemTicks();
    clearCurrentTime();
    m_startTime = quint32(currentTime());

    m_cpuUsageTracker = new CPUUsageTracker(*m_clock, m_logSink, this);
    m_cpuUsageTracker->getStats();

    if (!m_environment.startUp) {
        // Members only: the managers exist so that tests can drive dispatch and turns.
        m_debugTarget = new DebugTextTarget(QStringLiteral("System"));
        m_processManager = new ExternalProcessManager(this);
        m_connectionManager = new ConnectionManager(this);
        m_mnemonicManager = new MnemonicManager(this, m_logSink);
        m_driverInterface = new DriverInterface(this);
        m_modbusManager = new MODBUSManager(this);
        connectMnemonicSignals();
    }
}

// Needs both managers to exist. The casts pick one overload each, since signal and slots share one
// name for float, int and text.
void System::connectMnemonicSignals()
{
    // The register map takes each change before it is published.
    using FloatSignal = void (MnemonicManager::*)(const QString &, float);
    using IntSignal = void (MnemonicManager::*)(const QString &, int);
    using TextSignal = void (MnemonicManager::*)(const QString &, const QString &, int);
    using FloatSlot = void (MODBUSManager::*)(const QString &, float);
    using IntSlot = void (MODBUSManager::*)(const QString &, int);
    using TextSlot = void (MODBUSManager::*)(const QString &, const QString &, int);
    using OwnFloatSlot = void (System::*)(const QString &, float);
    using OwnIntSlot = void (System::*)(const QString &, int);
    using OwnTextSlot = void (System::*)(const QString &, const QString &, int);
    // Qt calls directly connected slots in the order of connection, so these three have to stay
    // ahead of the three that lead to System.
    connect(m_mnemonicManager, FloatSignal(&MnemonicManager::mnemonicChanged), m_modbusManager,
            FloatSlot(&MODBUSManager::mnemonicChanged));
    connect(m_mnemonicManager, IntSignal(&MnemonicManager::mnemonicChanged), m_modbusManager,
            IntSlot(&MODBUSManager::mnemonicChanged));
    connect(m_mnemonicManager, TextSignal(&MnemonicManager::mnemonicChanged), m_modbusManager,
            TextSlot(&MODBUSManager::mnemonicChanged));
    connect(m_mnemonicManager, FloatSignal(&MnemonicManager::mnemonicChanged), this,
            OwnFloatSlot(&System::mnemonicChanged));
    connect(m_mnemonicManager, IntSignal(&MnemonicManager::mnemonicChanged), this,
            OwnIntSlot(&System::mnemonicChanged));
    connect(m_mnemonicManager, TextSignal(&MnemonicManager::mnemonicChanged), this,
            OwnTextSlot(&System::mnemonicChanged));
}

// Runs once from the constructor, and the order of its steps is part of its meaning: log and bus
// first, then serial number, options, folders and job, then the managers, then the cards, and
// child processes and storage upkeep last. It returns early when the serial number cannot be
// loaded.
void System::startUp()
{
    // Start values until their owners set them.
    m_canPowerCycle = false;
    m_accessPanelPort = -1;
    m_requiresLogin = true;
    m_lineModeOneAtATime = false;
    m_lineModeSlot = -1;
    m_lastMainClockAdjustment = 0;
    m_lastAuxClockCheck = 0;
    m_nextRemoteID = 1;
    m_clockNotificationID = m_storageNotificationID = -1;
    m_mainClockNotificationID = m_auxClockNotificationID = -1;
    m_slaveTypeUpdateRequested = true;
    m_slaveTypeLoadInProgress = false;

    validateVersionFile();

    std::printf("%s\n", QByteArray(78, '*').constData());
    std::printf("SCADA application version %s started.\n", SCADA_VERSION);
    std::fflush(stdout);

    // Set before the bus is joined, so that lines logged while joining have somewhere to go.
    PubSubInterface::setLogSink(m_logSink);
    m_debugTarget = new DebugTextTarget(QStringLiteral("System"));
    joinBus(false);

    checkMessagesLogSize();
    logSystemMessage(QString(78, QLatin1Char('*')));
    logSystemMessage(
        QStringLiteral("SCADA application version %1 started.").arg(QLatin1String(SCADA_VERSION)));

    if (!loadSerialNumber()) {
        // The managers below are not created in this case; the flag asks the program to end.
        g_quit = true;
        return;
    }

    getKernelVersion();

    loadOptions();
    // Any decimal number other than 0 turns the mode on, with spaces around it allowed. "0", an
    // empty value or a word leaves it off, as set above.
    if (m_options.contains(QStringLiteral("lineModeOneAtATime"))) {
        bool ok = false;
        const int value = m_options.value(QStringLiteral("lineModeOneAtATime")).trimmed().toInt(&ok, 10);
        if (ok && value != 0)
            m_lineModeOneAtATime = true;
    }

    m_processManager = new ExternalProcessManager(this);

    m_status = SystemStatus();
    getDiskStats();

    testReadOnly();
    createDefaultDirectories();
    // The built-in templates' files, each written once when it is missing or unreadable.
    if (BuiltInTemplates::registerAll(UnitPaths::machinePath(QStringLiteral("/root/config/templates")),
                                      m_logSink) < 0)
        debug("built-in templates could not all be written");

    m_nextGaugeID = 0;
    m_nextInputID = 0;
    // Stands as the job name until loadJob has run.
    m_job = QStringLiteral("Default");
    m_pendingMove = false;
    m_lastTenSecondDuty = 0;
    m_previousSliceStart = 0;
    m_lastSixtySecondDuty = 0;
    loadJob();

    m_connectionManager = new ConnectionManager(this);
    // The job name is passed as a function, so the storage manager sees a later change of m_job
    // without being told.
    m_storageManager = new StorageManager([this] { return m_job; }, *m_clock, m_logSink, this);
    connectStorageServices();

    m_testNodeAddress = quint32(-1);
    m_testTemperatureFailPercentage = 0;
    m_testPressureFailPercentage = 0;
    m_testPacketFailPercentage = 0;
    m_temperatureStandardDeviationMaxEnabled = false;
    m_temperatureStandardDeviationMax = -1.0f;

    m_fileHashManager = new FileHashManager(*m_logSink, this);

    m_mnemonicManager = new MnemonicManager(this, m_logSink);
    m_mnemonicManager->loadUserMnemonics();

    m_systemDataFile = nullptr;
    reopenFiles();

    openAccessPanelPort();

    saveSystemDataFileMessage(QStringLiteral("SCADA application version %1 started.")
                                  .arg(QLatin1String(SCADA_VERSION))
                                  .toLatin1()
                                  .constData());

    m_systemID = 0;
    // Emptied before the driver is opened and the configuration is loaded, so that no slot holds
    // an undefined pointer.
    for (ExpansionCard *&entry : m_cardTable)
        entry = nullptr;

    m_driverInterface = new DriverInterface(this);
    m_driverInterface->open();
    debug("DriverInterface opened.");

    m_modbusManager = new MODBUSManager(this);
    // Comes after both managers have been created. Changes signalled before this point, such as
    // during loadUserMnemonics, reach neither the register map nor System.
    connectMnemonicSignals();

    updateSlaveTypes();
    // Repeats until checkSlaveTypes has nothing more to do; start-up stands still meanwhile.
    while (checkSlaveTypes()) {
    }

    loadNetworkSettings();

    load(QString());

    m_sliceTick = getSystemTicks();

    m_modbusManager->launchDelayedProcesses();
    m_driverInterface->checkForFirmwareUpdates();
    checkForVirtualCards();

    // Children are looked up only in the unit's install folder, by program name.
    m_processManager->addProcess(QStringLiteral("vaultkeeper"), true, 0);
    m_processManager->addProcess(QStringLiteral("netbridge"), true, 0);
    if (QFile::exists(UnitPaths::machinePath(QStringLiteral("/root/linebridge"))))
        m_processManager->addProcess(QStringLiteral("linebridge"), true, 0);

    bool snmpEnabled = false;
    bool gaugeDataEnabled = false;
    parseSNMPConfig(snmpEnabled, gaugeDataEnabled);
    // Needs three things: the setting, the bridge program and the system's snmpd. If one is
    // missing, the bridge is left out without an error.
    if (snmpEnabled && QFile::exists(UnitPaths::machinePath(QStringLiteral("/root/snmpbridge"))) &&
        QFile::exists(UnitPaths::machinePath(QStringLiteral("/usr/sbin/snmpd"))))
        m_processManager->addProcess(QStringLiteral("snmpbridge"), true, 0);

    m_driverInterface->launchIOProcess();

    // Fresh figures for the two space checks that follow, which decide by the values in m_status.
    getDiskStats();
    m_storageManager->deleteOldFilesIfRequired(true, 0);
    m_storageManager->deleteOldFilesIfRequired(false, 0);
    // Comes after the card check on purpose: while a move runs, the card is not checked from this
    // process. If the check has started a removal on the card, moveFiles queues this request until
    // it is over.
    if (allFilesAreOnDate(m_currentDateString))
        m_storageManager->moveOldDateFiles(m_currentDateString);

    sendSystemDescriptionToken();

    checkIfRebooted();
    validateSystemClock();

    checkForOldJobToMove();

    m_largestInterval = 0;
    m_largestIntervalEver = 0;
    // Taken again, with both maxima cleared, so that the time spent in start-up does not count as
    // a long interval.
    m_sliceTick = getSystemTicks();

    // Child processes were added well before this point, so their keepalives begin anew once
    // start-up is over.
    m_processManager->resetAllKeepalives();
    m_modbusManager->resetAllKeepalives();

    m_firstSlice = true;
}

// The explicit deletes matter although the managers are children of this object: left to QObject,
// they would be destroyed after the sinks and the turn clock they may still use. Hence managers
// first, then the debug target, then sinks and clock. An object built without start-up saves no
// options and writes no closing lines.
System::~System()
{
    if (m_environment.startUp)
        saveOptions();
    if (m_driverInterface)
        m_driverInterface->close();
    qDeleteAll(m_cards);
    m_cards.clear();
    // The table only points at cards owned by m_cards, which have just been deleted.
    for (ExpansionCard *&entry : m_cardTable)
        entry = nullptr;
    if (m_environment.startUp)
        saveSystemDataFileMessage(QStringLiteral("SCADA application version %1 shutting down.")
                                      .arg(QLatin1String(SCADA_VERSION))
                                      .toLatin1()
                                      .constData());
    // Only after the closing message above has been handed over for saving.
    delete m_systemDataFile;
    m_systemDataFile = nullptr;
    delete m_modbusManager;
    m_modbusManager = nullptr;
    delete m_processManager;
    m_processManager = nullptr;
    closeAccessPanelPort();

    // The reader thread is woken and joined; records still queued are dropped.
    m_pubSubInterface.stop();
    {
        // Taken after the reader has stopped. The queue owns its records, and they are released
        // with free, not delete, so whoever queues one must have allocated it with malloc.
        QMutexLocker locker(&m_recordMutex);
        for (PubSubMessage *record : m_recordQueue)
            std::free(record);
        m_recordQueue.clear();
    }
    if (m_environment.startUp)
        logSystemMessage(QStringLiteral("SCADA application shutdown."));

    // Children that reach System through g_pSystem while being deleted see a System
    // without cards or managers.
    delete m_connectionManager;
    m_connectionManager = nullptr;
    delete m_storageManager;
    m_storageManager = nullptr;
    delete m_fileHashManager;
    m_fileHashManager = nullptr;
    delete m_mnemonicManager;
    m_mnemonicManager = nullptr;
    delete m_driverInterface;
    m_driverInterface = nullptr;
    delete m_debugTarget;
    m_debugTarget = nullptr;
    // The interface was given m_logSink in startUp, so it must let go of it before the sink is
    // deleted below.
    PubSubInterface::setLogSink(nullptr);
    delete m_messagesLogSink;
    m_messagesLogSink = nullptr;
    delete m_turnClock;
    m_turnClock = nullptr;
    delete m_logSink;
    m_logSink = nullptr;
    // A System created later may already have put itself here; its pointer must stay.
    if (g_pSystem == this)
        g_pSystem = nullptr;
}

// Connects the storage manager to this object through callbacks, so it needs no knowledge of
// System. They capture this, which holds because the destructor deletes the manager while System's
// members still exist. Does nothing when there is no storage manager.
void System::connectStorageServices()
{
    if (!m_storageManager)
        return;
    StorageManager::Services services;
    services.internalFree = [this] { return m_status.internalFree; };
    services.cardFree = [this] { return m_status.cardFree; };
    // The storage manager compares this count to know whether free space was measured again after
    // a removal.
    services.diskReadings = [this] { return m_diskReadings; };
    services.dateInUse = [this](const QString &date) { return dateStringInUse(date); };
    services.systemMessage = [this](const QString &text) { logSystemMessage(text); };
    // The storage manager reads true as a writable card, so the result of testReadOnly is passed
    // on without negation.
    services.cardWritable = [this] { return testReadOnly(); };
    services.nextNotificationId = [this] { return getNextRemoteID(); };
    services.publish = [this](const QString &token, const Message &message) {
        sendTokenMessage(token, message);
    };
    services.requestQuit = [] { g_quit = true; };
    // Without start-up the bus was not joined, so the worker gets none.
    services.bus = m_environment.startUp ? &m_pubSubInterface : nullptr;
    m_storageManager->setServices(services);
}

// The new text must be in place before save() runs, and the old one is put back if saving fails,
// so memory and file do not drift apart.
bool System::setDescription(const QString &comments)
{
    const QString before = m_comments;
    m_comments = comments;
    if (save(QString()))
        return true;
    m_comments = before;
    return false;
}

// From here on debug() drops its lines. The pointer is cleared so that the destructor does not
// delete the target a second time.
void System::detachDebugTargets()
{
    delete m_debugTarget;
    m_debugTarget = nullptr;
}

void System::debug(const char *format, ...)
{
    if (!m_debugTarget)
        return;
    va_list values;
    va_start(values, format);
    m_debugTarget->sendv(format, values);
    va_end(values);
}

// Gauges take the limit squared, so 1.5 is handed over as 2.25; -1 stands for no limit. Cards that
// are disabled or have no gauge manager are skipped and keep what they had.
void System::populateGaugeSettings()
{
    const float value = m_temperatureStandardDeviationMaxEnabled
                            ? m_temperatureStandardDeviationMax * m_temperatureStandardDeviationMax
                            : -1.0f;
    for (ExpansionCard *card : m_cards) {
        if (!card->isEnabled() || !card->gaugeManager())
            continue;
        for (Gauge *gauge : card->gaugeManager()->gauges())
            gauge->setTemperatureHistoryStandardDeviationSquaredMax(value);
    }
}

// Null and repeated cards are ignored. The destructor deletes each entry of m_cards, so a card
// listed twice would be freed twice. From here on the list owns the card.
void System::appendCard(ExpansionCard *card)
{
    if (card && !m_cards.contains(card))
        m_cards.append(card);
}

// Accepts slots 0 to 20, both included; a card with another slot number is left out without a
// message. A second card for the same slot replaces the first in the table, which does not own
// either of them.
void System::enterCardInTable(ExpansionCard *card)
{
    if (card && card->slot() >= 0 && card->slot() <= 20)
        m_cardTable[card->slot()] = card;
}
