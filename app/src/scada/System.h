// System: the root object of scada. It owns every manager and card of the unit program,
// performs the start-up and teardown, dispatches bus records and runs the main-loop turn.
#pragma once

#include "MessagesLog.h"
#include "NetworkSettings.h"
#include "Notification.h"
#include "link/UserObject.h"

#include "MemoryCache.h"
#include "PubSubInterface.h"
#include "PubSubMessage.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

class Clock;
class CPUUsageTracker;
class FileSystemFacts;
class QDate;
class ConnectionManager;
class DataFile;
struct DataFileEnvironment;
class DebugTextTarget;
class DriverInterface;
class ExpansionCard;
class ExternalProcessManager;
class FileHashManager;
class GaugeDriverCard;
class LogSink;
class Message;
class MnemonicManager;
class MODBUSManager;
class MODBUSMasterSlaveType;
class QDateTime;
class QXmlStreamReader;
class StorageManager;

// Program version, shown in the start and shutdown texts and kept in "/root/version.txt".
extern const char *const SCADA_VERSION;

// Set to end the main loop after the current turn; never cleared once set. Written by the
// signal handlers (it is lock-free) and the main thread, read by the main loop.
extern std::atomic<bool> g_quit;

// The one System of the process; set by the constructor before anything else.
class System;
extern System *g_pSystem;

// The latest health readings (taken every 10 s).
struct SystemStatus {
    quint32 ticks = 0;            // slice tick of the turn that took the readings, ms
    float dieTemperature = 0;     // board die temperature, degrees
    float ambientTemperature = 0; // board ambient temperature, degrees
    qint32 freeMemory = 0;        // KiB; -1 when no reading could be taken
    float load = 0;               // one-minute load average; -1.0 when it failed
    qint32 internalFree = 0;      // KiB free on internal storage; -1 when unreadable
    qint32 cardFree = 0;          // KiB free on "/mmc"; -1 when no card
    qint32 cardSize = 0;          // MiB size of "/mmc"; -1 when no card
    quint32 time = 0;             // frozen second of the turn
    float systemVoltage = 0;      // access panel, -1.0 without a valid line
    float systemCurrent = 0;      // access panel, -1.0 without a valid line
    float systemTemperature = 0;  // access panel, -1.0 without a valid line
    quint16 apvcc = 0;            // access panel supply counts
    quint8 flags = 0;             // access panel flags
    qint32 accessPanelSeries = 0; // 0 when not reported
    qint32 accessPanelID = 0;     // -1 when not reported
    float cpuUser = 0;            // %
    float cpuSystem = 0;          // %
    float cpuIdle = 0;            // %
};

// What a System runs on. Production uses the defaults; tests hand in a manual clock, catch
// published records and build only the members they need.
struct SystemEnvironment {
    // Wall time and slice ticks (the slice tick is the clock's ticks modulo 2^32). Null: the
    // machine's clocks.
    Clock *clock = nullptr;
    // Where published records go instead of the bus client (token name, payload). Empty:
    // the bus client.
    std::function<int(const QString &token, const QByteArray &payload)> publish;
    // False: the constructor only builds the members and the managers, without joining
    // the bus, touching files or starting anything (for tests).
    bool startUp = true;
    // Free space, size and identity of file systems. Null: statvfs and stat.
    FileSystemFacts *fileSystem = nullptr;
};

class System : public QObject
{
    Q_OBJECT

public:
    // ---- Start-up, teardown, accessors (System.cpp) ----------------------------------

    // The whole start-up of the unit program, in its fixed order. When it sets g_quit
    // (no serial number, for one) the program must exit with -1 without running a turn.
    explicit System(QObject *parent = nullptr);
    System(const SystemEnvironment &environment, QObject *parent = nullptr);
    ~System() override;

    static QString configDirectory() { return QStringLiteral("/root/config"); }

    quint32 systemID() const { return m_systemID; }
    QString serialNumber() const { return m_serialNumber; }
    QString comments() const { return m_comments; }
    QString job() const { return m_job; }
    quint32 startTime() const { return m_startTime; }
    quint32 testNodeAddress() const { return m_testNodeAddress; }
    float testTemperatureFailPercentage() const { return m_testTemperatureFailPercentage; }
    float testPressureFailPercentage() const { return m_testPressureFailPercentage; }
    float testPacketFailPercentage() const { return m_testPacketFailPercentage; }

    ExternalProcessManager *processManager() const { return m_processManager; }
    MODBUSManager *modbusManager() const { return m_modbusManager; }
    MnemonicManager *mnemonicManager() const { return m_mnemonicManager; }
    FileHashManager *fileHashManager() const { return m_fileHashManager; }
    ConnectionManager *connectionManager() const { return m_connectionManager; }
    StorageManager *storageManager() const { return m_storageManager; }
    DriverInterface *driverInterface() const { return m_driverInterface; }
    MemoryCache *memoryCache() { return &m_memoryCache; }
    PubSubInterface *pubSubInterface() { return &m_pubSubInterface; }
    QString lastPCVersion() const { return m_lastPCVersion; }
    void setLastPCVersion(const QString &version) { m_lastPCVersion = version; }
    Clock &clock() const { return *m_clock; }
    // Lines of the libraries System hands it to end up as System debug lines.
    LogSink &logSink() const { return *m_logSink; }
    // What the unit's day files are made with: the turn's second (currentTime) as their
    // creation time, this System's debug lines, and the messages log for what went wrong
    // with a file. Without a System: the defaults.
    static DataFileEnvironment dayFileEnvironment();

    // Sets the unit's description and saves the configuration; the save's result. A failed
    // save leaves the description as it was.
    bool setDescription(const QString &comments);

    // Deletes the debug target "System"; System's own debug lines are dropped from then on.
    void detachDebugTargets();
    DebugTextTarget *debugTarget() const { return m_debugTarget; }
    // One debug line on the target "System" (dropped once it is detached).
    void debug(const char *format, ...) __attribute__((format(printf, 2, 3)));

    // Gives every gauge of every enabled card the squared temperature limit (-1 when off).
    void populateGaugeSettings();

    // The card list (every configured card, in the order added) and its maintenance.
    const QList<ExpansionCard *> &cards() const { return m_cards; }
    // Appends a card to the card list; System owns it from then on.
    void appendCard(ExpansionCard *card);
    // Enters a card in the card table at its slot (slots 0 to 20; others are ignored).
    void enterCardInTable(ExpansionCard *card);

    // ---- Publishing (SystemPublish.cpp) -----------------------------------------------

    // Publishes the bytes on the token; the library's result (length or negative errno).
    int sendToken(const QString &token, const void *bytes, int length);
    int sendTokenMessage(const QString &token, const Message &message);

public slots:
    // Publish a mnemonic change as the raw records of "MnemonicChanged.float", ".int" and
    // ".Text". Names of more than 64 characters, and text widths outside 1..256, are not
    // published.
    void mnemonicChanged(const QString &mnemonic, float value);
    void mnemonicChanged(const QString &mnemonic, int value);
    void mnemonicChanged(const QString &mnemonic, const QString &value, int width);

public:
    // The payloads of the three mnemonic records; empty when the change is not published.
    static QByteArray mnemonicFloatRecord(const QString &mnemonic, float value);
    static QByteArray mnemonicIntRecord(const QString &mnemonic, int value);
    static QByteArray mnemonicTextRecord(const QString &mnemonic, const QString &value, int width);

    // ---- Token dispatch (SystemDispatch.cpp) ------------------------------------------

    // Reader thread: queues a copy of the record.
    void handlePubSubMessage(const PubSubMessage *record);
    // Main thread: drains the queue (waiting briefly when it is empty) and dispatches.
    void processPubSubMessages();
    // Main thread: dispatches one record by its token's name.
    void processPubSubMessage(const PubSubMessage *record);
    // Dispatches one record whose token name is known.
    void dispatchRecord(const QString &token, const PubSubMessage *record);
    // The 22 tokens System wants, in the order it asks for them.
    static QStringList wantedTokens();
    // The text of the "System.gaugeList.response" reply, without its NUL.
    QString gaugeListResponseText() const;
    // Records queued and not yet dispatched.
    int queuedRecordCount() const;
    // Joins the bus, wants System's tokens and starts the reader; true once joined. A
    // join that comes late also wants the tokens that the link and the cards asked for
    // while there was no bus.
    bool joinBus(bool late);
    // Waits up to timeoutMs until a record on the token is queued (it stays queued for
    // the main loop); false at the deadline or without a running reader.
    bool waitForQueuedRecord(const QString &token, int timeoutMs);

    // ---- The main-loop turn (SystemSlice.cpp) -----------------------------------------

    // One turn of the periodic duties. Called only by the main loop.
    void runSlice();
    // Monotonic milliseconds now, modulo 2^32 (from the process's System clock).
    static quint32 getSystemTicks();
    // The slice tick of the current turn.
    static quint32 getCurrentSliceSystemTicks();
    void clearCurrentTime();
    // The wall-clock second of the turn, taken at its first use in the turn.
    qint32 currentTime();
    // The enabled card in a slot 0..20, or null.
    ExpansionCard *cardInSlot(int slot) const;
    // The component text of the 60-second duty.
    QString componentText() const;
    quint32 largestInterval() const { return m_largestInterval; }
    quint32 largestIntervalEver() const { return m_largestIntervalEver; }
    bool isFirstSlice() const { return m_firstSlice; }
    void setNewJob(bool newJob) { m_newJob = newJob; }

    // ---- Slot offsets, gauge list, line mode (SystemSlots.cpp) ------------------------

    int getGaugeIndexOffsetForSlot(int slot) const;
    int getGaugeCount() const;
    int getAnalog420LineOffsetForSlot(int slot) const;
    int getAnalog420LineCount() const;
    int getGaugeLineOffsetForSlot(int slot, int address) const;
    int getGaugeLineCount() const;
    QString buildGaugeList() const;
    // The counter's value, then incremented (starts at 1).
    int getNextRemoteID();
    int lineModeCurrentSlot();
    void lineModeGoToNextSlot();
    bool lineModeOneAtATime() const { return m_lineModeOneAtATime; }
    void setLineModeOneAtATime(bool on) { m_lineModeOneAtATime = on; }
    const SCADANetworkSettings &networkSettings() const { return m_networkSettings; }

    // ---- Configuration file "system.xml" (SystemConfig.cpp, configuration work) -------

    bool load(const QString &path);
    bool save(const QString &path);
    bool loadUser(QXmlStreamReader &reader);
    bool loadExpansionCard(QXmlStreamReader &reader);
    bool addDefaultCard(qint32 slot, quint32 cardType);
    void checkForVirtualCards();
    void sendSystemDescriptionToken();
    void renumberGauges();
    // Makes the manager the storage manager whose section "system.xml" carries (System
    // owns it; a previous one is deleted). Start-up makes its own; a members-only System
    // (tests) has none until given one.
    void adoptStorageManager(StorageManager *manager);

    // ---- Folders, messages log, users, temperature limit (SystemLog.cpp, configuration
    // work) ---------------------------------------------------------------------------

    void createDefaultDirectories();
    bool testReadOnly();
    void logSystemMessage(const QString &text);
    void checkMessagesLogSize();
    void error(const QString &text);
    bool requiresLogin() const;
    bool hasUsers() const;
    bool findUser(const QString &name, UserObject &user) const;
    QList<UserObject> &users();
    bool temperatureStandardDeviationMaxEnabled() const;
    float temperatureStandardDeviationMax() const;
    // Sets and saves the limit; false (the old limit kept) when the save failed.
    bool setTemperatureStandardDeviationMax(bool enabled, float limit);

    // ---- Serial number, options, version file, SNMP, memory (SystemIdentity.cpp,
    // identity work) ------------------------------------------------------------------

    // False when no source gives a serial number: the start-up then sets g_quit and stops.
    bool loadSerialNumber();
    void validateVersionFile();
    bool loadOptions();
    bool saveOptions();
    void setOption(const QString &key, const QString &value);
    QString option(const QString &key) const;
    bool optionsChanged() const { return m_optionsChanged; }
    void parseSNMPConfig(bool &snmpEnabled, bool &gaugeDataEnabled);
    void checkMemory();
    // Free memory in KiB: /proc/meminfo (through UnitPaths::procPath) when it has MemTotal,
    // MemFree, Buffers, Cached and SwapCached, else sysinfo; -1 when neither can be read.
    static qint32 readFreeMemory();

    // ---- Network settings in "rc.conf" (NetworkSettings.cpp, identity work) ------------

    bool loadNetworkSettings();
    bool saveNetworkSettings(const SCADANetworkSettings &settings);

    // ---- Duties whose subsystems come with later work (SystemLaterDuties.cpp). Each
    // does the least the start-up and the turn need and says so where it is defined. ----

    // Jobs.
    bool loadJob();
    bool saveJob();
    bool setJob(const QString &job);
    bool deleteJob(const QString &job);
    void checkForOldJobToMove();
    // Status readings and the system data file.
    const SystemStatus &status() const { return m_status; }
    void takeStatusReadings();
    void getDiskStats();
    bool saveStatusReadings();
    bool saveSystemDataFileMessage(const char *text);
    bool addFileRecordTypes();
    DataFile *dataFile() const { return m_systemDataFile; }
    // Day rollover.
    void checkForFileRollover();
    void reopenFiles();
    QString currentDateString() const { return m_currentDateString; }
    bool dateStringInUse(const QString &date) const;
    bool allFilesAreOnDate(const QString &date) const;
    // Clocks.
    void checkRTCs();
    void getKernelVersion();
    QString kernelVersion() const { return m_kernelVersion; }
    // Access panel.
    bool openAccessPanelPort();
    bool closeAccessPanelPort();
    bool checkAccessPanelPort();
    bool canPowerCycle() const { return m_canPowerCycle; }
    // Boot, clock and card checks.
    void checkIfRebooted();
    void validateSystemClock();
    void checkSystemClock();
    void checkCardInserted();
    // Properties and system commands.
    QByteArray getProperty(const QString &name);
    // False when the property was not written (no announcement then).
    bool setProperty(const QString &name, const QByteArray &value);
    void deleteProperty(const QString &name);
    bool restartApplication(const QString &confirmation);
    bool rebootSystem(const QString &confirmation);
    bool haltSystem(const QString &confirmation);
    bool powerCycleSystem(const QString &confirmation);
    // Notifications.
    const QList<Notification> &notifications() const { return m_notifications; }
    void addNotification(qint32 pid, qint32 id, quint32 timestamp, const QString &text,
                         const QString &longText, qint32 start, qint32 end, qint32 current, qint32 timeout);
    bool isNotificationValid(qint32 id) const;
    void updateNotification(qint32 pid, qint32 &id, quint32 timestamp, const QString &text,
                            const QString &longText, qint32 start, qint32 end, qint32 current, qint32 timeout,
                            bool create);
    void deleteNotification(qint32 pid, qint32 id);
    void expireOldNotifications();
    // MODBUS slave-type library (SystemSlaveTypes.cpp): a reload is requested, then loads
    // one file per call; the old library serves until the last file is read.
    void updateSlaveTypes();
    bool checkSlaveTypes();
    // The first type of that exact name, or null.
    MODBUSMasterSlaveType *findSlaveType(const QString &name) const;
    const QList<MODBUSMasterSlaveType *> &slaveTypes() const { return m_slaveTypes; }
    // 0x241B "SS" names and descriptions, to one connection or (negative) every one.
    void sendSlaveTypes(int connectionID);
    bool buildSlaveTypeList(Message &list) const;

    // ---- Jobs (SystemJobs.cpp) ----
    // One path component: not empty, ".", ".." and without "/", "\" or NUL.
    static bool isValidJobName(const QString &job);
    // The one rule of which names are jobs, for setting, listing, deleting and loading alike:
    // a valid name, not hidden, without control characters, and none of the unit's own
    // folders of the storage roots ("updates", ...) or of the configuration ("properties",
    // ...), letter case ignored.
    static bool isJobName(const QString &name);
    void checkForOldJobToMove(const QString &markerName);

    // ---- Status readings and the system data file (SystemStatusReadings.cpp) ----
    // The 60-byte status group and the 128-byte message record of "systemData.gdf".
    static QByteArray statusGroupRecord(const SystemStatus &status, int connections);
    static QByteArray messageRecord(const char *text);
    // Storage readings taken so far (the upkeep waits for a fresh one after a removal).
    quint64 diskReadingCount() const { return m_diskReadings; }
    // Sets the storage fields of the readings as getDiskStats would (tests of the checks).
    void setStorageReadings(qint32 internalFree, qint32 cardFree, qint32 cardSize)
    {
        m_status.internalFree = internalFree;
        m_status.cardFree = cardFree;
        m_status.cardSize = cardSize;
        ++m_diskReadings;
    }
    CPUUsageTracker *cpuUsageTracker() const { return m_cpuUsageTracker; }

    // ---- Clocks (SystemClocks.cpp); both clocks hold UTC ----
    // The main clock's seconds and the system time of the reading; -1 when the clock
    // cannot be opened or read.
    qint64 getRTCTime(qint64 &systemTime);
    void adjustRTCToSystemTime();
    void checkMainRTCBattery();
    bool getAuxRTC(QDateTime &time, quint8 &status) const;
    void checkAuxRTC();
    void setAuxRTC(const QDateTime &time);
    // A clock difference folded by one hour when it lies within 30 minutes of it.
    static qint64 foldClockDifference(qint64 difference);
    // The low byte of the "status_reg" line of "/proc/driver/rtc".
    static bool parseRTCStatus(const QByteArray &text, quint8 &status);

    // ---- Access panel (SystemAccessPanel.cpp) ----
    bool sendAccessPanel(const QByteArray &bytes);
    bool getLatestAccessPanelPort();
    // Frames received bytes as the per-turn poll does.
    void receiveAccessPanelBytes(const QByteArray &bytes);
    QByteArray latestAccessPanelLine() const { return m_accessPanelLastLine; }

    // ---- Front-panel LED (SystemProperties.cpp) ----
    void configureLED(int a, int b, int c, quint32 d, quint32 e);

private:
    void construct(); // members and start values shared by both constructors
    void startUp();   // the start-up steps after the members exist
    void connectMnemonicSignals();
    void connectStorageServices();
    bool saveJobFile(const QString &job);
    QString writeOldJobMarker(const QString &job, const QString &date);
    void reopenFilesOn(const QDate &date);
    void applyClockStatus(quint8 status, bool main);
    void frameAccessPanelBuffer();
    void showSystemCommand(const QString &text);
    // Every data file of the program to disk, then sync (before a halt or power cycle).
    void flushAllDataFiles();
    void haltMachine();
    void createDefaultGauge(GaugeDriverCard *card);
    void sendCardTypes();
    void sendLineCalibration(int slot);
    void sendTarvixMap();
    void sendGaugeList();
    static void pubSubCallback(void *context, PubSubMessage *record);

    // Members in the unit's declaration order.
    quint32 m_systemID = 0;
    QString m_serialNumber;
    QString m_comments;
    QString m_job;
    quint32 m_startTime = 0;
    qint32 m_nextGaugeID = 0;
    qint32 m_nextInputID = 0;
    QString m_currentDateString;
    bool m_pendingMove = false;
    quint32 m_lastTenSecondDuty = 0;
    quint32 m_previousSliceStart = 0;
    quint32 m_largestInterval = 0;
    quint32 m_largestIntervalEver = 0;
    quint32 m_lastSixtySecondDuty = 0;
    SystemStatus m_status;
    DriverInterface *m_driverInterface = nullptr;
    QList<ExpansionCard *> m_cards; // owned
    ExpansionCard *m_cardTable[21] = {};
    MemoryCache m_memoryCache{false}; // single-thread mode
    DataFile *m_systemDataFile = nullptr;
    quint32 m_testNodeAddress = quint32(-1);
    float m_testTemperatureFailPercentage = 0;
    float m_testPressureFailPercentage = 0;
    float m_testPacketFailPercentage = 0;
    ExternalProcessManager *m_processManager = nullptr;
    MODBUSManager *m_modbusManager = nullptr;
    MnemonicManager *m_mnemonicManager = nullptr;
    FileHashManager *m_fileHashManager = nullptr;
    ConnectionManager *m_connectionManager = nullptr;
    StorageManager *m_storageManager = nullptr;
    QString m_systemFilePrefix;
    SCADANetworkSettings m_networkSettings;
    QList<UserObject> m_users;
    bool m_requiresLogin = true;
    bool m_temperatureStandardDeviationMaxEnabled = false;
    float m_temperatureStandardDeviationMax = -1.0f;
    PubSubInterface m_pubSubInterface;
    quint32 m_lastJoinAttempt = 0;        // ticks of the last try to join the bus
    QList<PubSubMessage *> m_recordQueue; // heap copies (malloc), guarded by m_recordMutex
    mutable QMutex m_recordMutex;         // guards m_recordQueue only
    qint32 m_frozenSecond = -1;
    QString m_lastPCVersion;
    quint32 m_lastMainClockAdjustment = 0;
    quint32 m_lastAuxClockCheck = 0;
    QList<Notification> m_notifications;
    qint32 m_nextRemoteID = 1;
    qint32 m_clockNotificationID = -1;
    qint32 m_storageNotificationID = -1;
    qint32 m_mainClockNotificationID = -1;
    qint32 m_auxClockNotificationID = -1;
    QMap<QString, QString> m_options;
    bool m_optionsChanged = false;
    quint32 m_sliceTick = 0;
    int m_accessPanelPort = -1;
    QByteArray m_accessPanelBuffer;
    QByteArray m_accessPanelLastLine;
    quint32 m_accessPanelLastOpenAttempt = 0;
    bool m_canPowerCycle = false;
    bool m_lineModeOneAtATime = false;
    qint32 m_lineModeSlot = -1;
    quint32 m_lineModeSelectionTick = 0;
    DebugTextTarget *m_debugTarget = nullptr; // owned
    MessagesLog::Outage m_logOutage;          // lines the messages log could not take, until it takes one
    QString m_kernelVersion;
    bool m_newJob = false;
    bool m_firstSlice = false;
    bool m_slaveTypeUpdateRequested = false;
    QStringList m_slaveTypeFilesToRead;
    bool m_slaveTypeLoadInProgress = false;
    QList<MODBUSMasterSlaveType *> m_slaveTypes;         // the library; children of System
    QList<MODBUSMasterSlaveType *> m_incomingSlaveTypes; // read so far in this reload
    // Configuration file (SystemConfig.cpp): card entries that made no card, as XML text,
    // written back by every save; the machine path of a file that loaded only in part,
    // kept as a dated copy before the next save replaces it (empty: none).
    QStringList m_unloadedCardEntries;
    QString m_partialConfigPath;

    CPUUsageTracker *m_cpuUsageTracker = nullptr; // child of System
    quint64 m_internalDevice = 0;                 // file system of internal storage
    bool m_internalDeviceKnown = false;
    quint64 m_diskReadings = 0;
    bool m_recoveryAttempted = false; // the last clock adjustment found the system time not set

    // Not part of the unit's own state: what this System runs on.
    SystemEnvironment m_environment;
    Clock *m_clock = nullptr;
    LogSink *m_logSink = nullptr;         // owned
    LogSink *m_messagesLogSink = nullptr; // owned
    Clock *m_turnClock = nullptr;         // owned
};

// Publishes a message for one desktop connection on "ConnectionManager.clientMessage"
// through the process-wide bus client: usable from forked children too.
int sendMessageToConnection(int connectionID, const Message &message);

// The next notification id of the process's System.
int getNextRemoteID();

// Access panel port helpers: the RTS and DTR modem lines, and the number at a position of
// a panel line (0 when no digit stands there).
bool rts_enable(int fd, int on);
bool dtr_enable(int fd, int on);
unsigned getNumber(const QByteArray &line, int position);
