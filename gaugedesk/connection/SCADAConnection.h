// SCADAConnection: the desktop's link to one field unit (socket, framing, handshake, login,
// keepalive), the unit state it keeps, the card controllers and the directory listings.
#pragma once

#include "DropNotes.h"
#include "Message.h"
#include "MessageStream.h"
#include "Notification.h"
#include "UnitRefusals.h"

#include <QtCore/QByteArray>
#include <QtCore/QDate>
#include <QtCore/QElapsedTimer>
#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QTimer>
#include <QtNetwork/QAbstractSocket>
#include <QtNetwork/QHostAddress>

#include <ctime>
#include <functional>

class QTcpSocket;
class CardController;
class ConnectionWindow;
class DownloadManager;
class DownloadData;

// The unit's Ethernet settings: six little-endian 32-bit words.
struct SCADANetworkSettings {
    quint32 dhcp = 0;
    quint32 ip = 0;
    quint32 netmask = 0;
    quint32 broadcast = 0;
    quint32 gateway = 0;
    quint32 nameserver = 0;
};

// "%1.%2.%3.%4" with the lowest byte first.
QString ipv4ToString(quint32 address);

class SCADAConnection : public QObject
{
    Q_OBJECT
public:
    // What a listing reports to its receiver: the folder opened (id, entry count), each entry
    // (id, index, name, length, created, modified) and the end of the listing (id).
    struct DirectoryListener {
        std::function<void(int, int)> opened;
        std::function<void(int, int, QString, int, int, int)> entry;
        std::function<void(int)> closed;
    };
    // The listener calling three member functions of receiver.
    template <class Receiver>
    static DirectoryListener directoryListener(Receiver *receiver, void (Receiver::*opened)(int, int),
                                               void (Receiver::*entry)(int, int, QString, int, int, int),
                                               void (Receiver::*closed)(int))
    {
        return {[receiver, opened](int id, int count) { (receiver->*opened)(id, count); },
                [receiver, entry](int id, int index, QString name, int length, int created, int modified) {
                    (receiver->*entry)(id, index, name, length, created, modified);
                },
                [receiver, closed](int id) { (receiver->*closed)(id); }};
    }

    // One open listing of a unit folder.
    struct DirectoryRequest {
        qint32 id = 0;
        qint32 handle = -1;
        QString remotePath;
        DirectoryListener listener;
        QPointer<QObject> receiver; // the listener is called only while it lives
        qint32 fileCount = -1;
        qint32 nextIndex = 0;
    };

    static constexpr int SlotCount = 21; // entry 0 unused, slots 1 to 20

    SCADAConnection(const QString &dataLocation, QObject *parent = nullptr);
    ~SCADAConnection() override;

    // Link control.
    bool connectToHost(const QHostAddress &address, int port);
    void abort();
    void setHostName(const QString &hostName) { m_hostName = hostName; }
    QString hostName() const { return m_hostName; }
    QString addressText() const { return m_addressText; }
    int port() const { return m_port; }
    // The port units take the link on: $SCADA_LINK_PORT (1..65535), else the default.
    static int linkPort();

    // The 20-byte answer to a login challenge.
    static QByteArray loginResponse(const QString &password, const QByteArray &challenge);

    // Local user information sent to the unit.
    void setLocalUserInfo(const QString &login, const QString &computerName, const QString &user,
                          const QString &company, const QString &group);
    void sendLocalUserInfo();
    // Answers a login challenge: the user name (Latin-1) and the digest of password and challenge.
    void sendLoginResponse(const QString &userName, const QString &password, const QByteArray &challenge);

    // Commands the connection offers itself.
    void quitProgram();
    void reboot();
    bool setSystemTime();
    void halt();
    void powerCycle();
    void requestCanPowerCycle();

    // Requests of the unit window's pages and the shell (SCADAConnectionRequests.cpp). Texts go
    // as Latin-1; each returns false when the message could not be built (nothing is sent).
    bool requestAuth(const QString &item);
    // Unit user accounts; the unit answers with userCreated/userDeleted.
    bool createUser(const QString &name, const QString &password, bool admin);
    bool deleteUser(const QString &name);
    // Sets one authorisation item of a unit user (the unit answers "c" 1 when it was set).
    bool setUserAuthorization(const QString &name, const QString &item, int level);
    bool setTemperatureStdMax(bool enabled, double limit);
    bool requestTemperatureStdMax();
    bool setSystemProperty(const QString &name, const QByteArray &value);
    bool requestSystemProperty(const QString &name);
    bool setNetworkSettings(const SCADANetworkSettings &settings);
    bool requestNetworkSettings();
    bool reloadUserMnemonics();
    bool setSnmpStatus(bool enabled, bool gaugeDataEnabled);
    bool requestSnmpStatus();
    // Masks both passwords with a fresh nonce and sends them; false (nothing sent) unless
    // each is a valid length (see SnmpMask).
    bool setSnmpPasswords(const QByteArray &authPassword, const QByteArray &privPassword);
    bool launchInteractive(const QString &commandLine);
    bool closeInteractive(qint32 sessionId);
    bool sendInteractiveInput(qint32 sessionId, const QByteArray &bytes);
    bool resizeInteractive(qint32 sessionId, qint32 columns, qint32 rows);
    bool watchDebugText(const QString &source);
    bool unwatchDebugText(const QString &source);
    // A fresh login challenge (answered by loginRequested).
    void requestLoginChallenge();
    // The unit's information (answered by systemInfo).
    void requestSystemInfo();
    bool setSystemDescription(const QString &description);
    // Jobs: the list (answered by jobList), the change of the active job, the deletion of one
    // with all its data.
    void requestJobList();
    bool setJob(const QString &name);
    bool deleteJob(const QString &name);
    // Where the unit stores its data (answered by gotStorageLocation).
    void requestStorageLocation();
    // Has the unit make the thumbnails of one day of the job.
    bool generateThumbnails(const QDate &day);
    // Deletes a file of the unit (path in unit form).
    bool deleteUnitFile(const QString &path);
    // The configuration backup archive of the job under the unit's "/root/config/": made
    // (answered by configBackupSaved or configBackupFailed) or restored from.
    bool createConfigBackup(const QString &archiveName);
    bool restoreConfigBackup(const QString &archiveName);

    // Local folders named by the unit: "<data>/SN_<serial>", its job's "capturedDebugData" and
    // the unit's "user-mnemonics.xml". False (nothing to write) until the serial number is known
    // or when a name is no plain name.
    bool unitFolder(QString *path);
    bool captureFolder(QString *path);
    bool mnemonicFile(QString *path);

    // Accessors.
    QString dataLocation() const { return m_dataLocation; }
    void setDataLocation(const QString &location) { m_dataLocation = location; }
    QString job() const { return m_job; }
    qint32 systemID() const { return m_systemID; }
    QString serialNumber() const { return m_serialNumber; }
    QString version() const { return m_version; }
    QString comments() const { return m_comments; }
    double firmwareVersion() const;
    QString company() const { return m_company; }
    QString location() const { return m_location; }
    bool snmpEnabled() const { return m_snmpEnabled; }
    bool snmpGaugeDataEnabled() const { return m_snmpGaugeDataEnabled; }
    QByteArray property(const QString &name) const { return m_properties.value(name); }
    SCADANetworkSettings storedNetworkSettings() const { return m_networkSettings; }
    qint64 unitTime() const;
    ConnectionWindow *connectionWindow() const { return m_connectionWindow; }
    void setConnectionWindow(ConnectionWindow *window) { m_connectionWindow = window; }
    DownloadManager *downloadManager() const { return m_downloadManager; }
    DownloadData *downloadData() const { return m_downloadData; }
    qint32 &downloadSettingsMask() { return m_downloadSettingsMask; }
    bool &downloadSettingsAutoDownloadLast3Days() { return m_downloadAutoLast3Days; }
    void saveDownloadSettings();
    void setTransferListWidget(QObject *widget) { m_transferList = widget; }
    QObject *transferListWidget() const { return m_transferList; }
    QString customerTypeEcho() const { return m_customerTypeEcho; }
    QMap<int, QString> cardSerialNumbers() const { return m_cardSerialNumbers; }
    const QList<Notification> &notifications() const { return m_notifications; }

    // Cards.
    const QList<CardController *> &cards() const { return m_cards; }
    bool hasCardType(int typeId) const;
    CardController *controllerForSlot(int slot) const;
    CardController *cardOfType(int typeId) const;
    int cardCountOfType(int typeId) const;
    // The first slot of the card list that holds the card type; -1 when none does.
    int slotOfCardType(int typeId) const;
    QString gaugeName(int slot, int address) const;
    // The gauge's name once the unit (or the user) gave it; empty before.
    QString knownGaugeName(int slot, int address) const;
    void deleteCardControllers();
    // At the link's end: the controllers leave the list at once (no message reaches them) and
    // are deleted once every dialog their panels opened has returned.
    void retireCardControllers();
    qint32 cardType(int slot) const { return slot >= 0 && slot < SlotCount ? m_cardTypes[slot] : 0; }

    // Directory listings and transfers. A listing reports to its listener while receiver
    // lives; a transfer's results reach the receiver's fileSuccess, fileFailed and
    // fileProgress slots, a batch download's its lzfRecordProgress, lzfRecordSuccess,
    // lzfRecordFailed and lzfJobComplete slots (each receiver connected once).
    int openDirectory(QObject *receiver, const DirectoryListener &listener, const QString &remotePath,
                      const QString &nameFilter);
    bool closeDirectory(int id);
    const QList<DirectoryRequest *> &directoryRequests() const { return m_directoryRequests; }
    template <class Receiver>
    bool uploadFile(const QString &localFile, const QString &remotePath, Receiver *receiver, int *id)
    {
        connectFileSignals(receiver);
        return startUpload(localFile, remotePath, id);
    }
    template <class Receiver>
    // optional: a file the unit may lack (DownloadManager::isAbsent tells it apart).
    bool downloadFile(const QString &remotePath, const QString &localFile, Receiver *receiver, int *id,
                      bool optional = false)
    {
        connectFileSignals(receiver);
        return startDownload(remotePath, localFile, id, optional);
    }
    template <class Receiver> void disconnectFileSignals(Receiver *receiver)
    {
        disconnect(this, &SCADAConnection::transferSucceeded, receiver, &Receiver::fileSuccess);
        disconnect(this, &SCADAConnection::transferFailed, receiver, &Receiver::fileFailed);
        disconnect(this, &SCADAConnection::transferProgress, receiver, &Receiver::fileProgress);
    }
    template <class Receiver>
    bool startLZFDownload(const QString &remoteFiles, const QString &localFiles, Receiver *receiver, int *id)
    {
        const auto unique = Qt::UniqueConnection;
        connect(this, &SCADAConnection::batchRecordProgress, receiver, &Receiver::lzfRecordProgress, unique);
        connect(this, &SCADAConnection::batchRecordFailed, receiver, &Receiver::lzfRecordFailed, unique);
        connect(this, &SCADAConnection::batchRecordSuccess, receiver, &Receiver::lzfRecordSuccess, unique);
        connect(this, &SCADAConnection::batchJobComplete, receiver, &Receiver::lzfJobComplete, unique);
        return startBatch(remoteFiles, localFiles, receiver, id);
    }
    void cancelLZFDownload(int jobId);

    // Unit message dispatch (one record at a time; the record is not kept).
    void dispatchMessage(Message *message);
    // Whether the unit let this desktop in without a login (it has no users, or needs none):
    // anyone who reaches it can change it.
    bool openWithoutLogin() const { return m_openWithoutLogin; }

    // The live-values text of the command-line program: a header line and one row.
    QString liveValuesCsv() const;

    // What the connection keeps from the unit is capped: notifications and named properties
    // beyond these counts are dropped (one debug line per kind).
    static constexpr int MaxNotifications = 256;
    static constexpr int MaxProperties = 256;
    // A change sent is waited on until the unit answers it or this long has passed; only then
    // is its refusal shown (some changes are answered only when refused).
    static constexpr qint64 AwaitedAnswerMs = 30000;
    static constexpr int MaxAwaitedPerCommand = 1000;
    // Milliseconds of a steady clock for that wait; tests set their own.
    void setSteadyClock(std::function<qint64()> clock) { m_steadyMs = std::move(clock); }
    // The unit item whose holder may make every change, and the one most changes need.
    static constexpr const char *UserAdminItem = "UserAdmin";
    static constexpr const char *ControlItem = "Control";

    // Public flags.
    bool isOpen = false;
    bool firstVersionPending = true;
    bool cardListReceived = false;
    bool liveValuesMode = false;
    bool isVKD = false;
    // Console form of the card handlers: gauge frames are taken only in live-values mode and
    // printed one line each (the command-line program sets it).
    bool consoleForms = false;
    qint32 timeOffset = 0;

    // Requests of the MODBUS pages.
    // Has the unit restart the MODBUS process of a port (-1 its TCP server, 0-4 a serial
    // port); the unit answers only when it failed (modbusRestartFailed).
    bool restartMODBUSProcess(int port);
    // Starts or stops the unit's sending of a serial port's traffic log (serialLogData).
    bool subscribeSerialLog(int port, bool subscribed);
    // The unit's slave types (answered with slaveTypeList), and its reading them again.
    bool requestSlaveTypes();
    bool reloadSlaveTypes();
    // Deletes the unit file a slave type was read from, then has the unit read them again;
    // false, sending neither, when the path does not fit a message.
    bool removeSlaveType(const QString &remoteFile);

signals:
    void systemIsVKD();
    void requestVersionUpdate();
    void job(QString jobName);
    void systemInfo(QString hostName, int systemID, QString serialNumber, QString version, QString comments);
    void systemTime(time_t time);
    void systemProperty(QString name, QByteArray value);
    void networkSettings(bool useDHCP, QString ip, QString netmask, QString broadcast, QString gateway,
                         QString nameserver);
    void gotStorageLocation(QString storageLocation);
    void jobList(QStringList list);
    void temperatureStdMax(bool enabled, double stdMax);
    void fileListingReady(QString listingRoot, QString listingFile);
    // The download manager's transfer and batch results, which the transfer functions above
    // connect to their receivers.
    void transferSucceeded(int id);
    void transferFailed(int id);
    void transferProgress(int id, double percent);
    void batchRecordProgress(int id, QString localFile, int bytesSoFar);
    void batchRecordSuccess(int id, QString localFile);
    void batchRecordFailed(int id, QString localFile, QString error);
    void batchJobComplete(int id, int goodCount, int badCount);
    void hasDisplay(bool hasDisplay);
    void gotGaugeData();
    void gotAllLiveValues();
    void debugCaptureFileReady(int slot, QString filename);
    void canPowerCycle(bool canPowerCycle);
    void modemInfo(int enabled, QString imei, QString simid, QString ip);
    void modemStatus(int rssi, int status, int tac, int cid, int txBytes, int rxBytes);
    void wifiInfo(int enabled, int channel, QString ssid, QString mac, QString ip);
    void wifiStatus(int connectionCount, int txBytes, int rxBytes);
    void registersRead(int slot, int address, int functionCode, int startRegister, int registerCount,
                       QByteArray data);
    void gaugeFrameDataItems(int slot, int address, QByteArray serialized);
    void connectionOpened();
    void connectionClosed();
    void connectionError(QAbstractSocket::SocketError err);
    void connectionStreamError(QString text);
    void cardAdded(CardController *controller);
    void gotCardList();
    void fileDownloadNotification(QString filePath);
    void notificationAdded(Notification n);
    void notificationUpdated(Notification n);
    void notificationDeleted(int remoteID, int id);
    void configBackupSaved();
    void configBackupFailed();
    void loginRequested(QByteArray challenge);
    void loginComplete();
    void loginFailed();
    // The unit turned down a change (text: the words to show), or confirmed one that the
    // desktop waits for (UnitRefusals).
    void unitRefused(int command, QString text);
    void changeAccepted(int command);
    // The answers to the changes whose page tells the user itself (refusal: the words to show
    // when turned down), and a refusal that no page tells, for the shell to show.
    void quitProgramAnswered(bool accepted, QString refusal);
    void networkSettingsAnswered(bool accepted, QString refusal);
    void refusalToShow(QString text);
    void systemStatus(quint32 timestamp, float dieTemp, float ambientTemp, int freeMemory, float cpuLoad,
                      int connectionCount);
    void systemStatusExtended(int diskFree, int cardFree, int cardSize);
    void systemStatusExtended2(float sysVoltage, float sysCurrent, float sysTemp, quint16 sysAPVCC,
                               quint8 sysFlags);
    void systemStatusExtended3(float cpuUser, float cpuSystem, float cpuIdle);
    void cardSerialNumber(int slot, QString serialNumber);
    void debugText(QString target, QString text);
    void debugMessage(QString target, QByteArray msg);
    void interactiveLaunch(int id);
    void interactiveClose(int id);
    void interactiveOutput(int id, QByteArray output, QByteArray error);
    void snmpStatus(bool snmpInstalled, bool snmpEnabled, bool snmpGaugeDataEnabled, QString snmpStatus);
    void snmpPasswordSet(bool success);
    void userCreated(bool success);
    void userDeleted(bool success);
    void installedPackagesList(QString packageList);
    void authResponse(QString authID, int authLevel);
    void serialLogData(int portNumber, quint32 timestamp, quint8 logType, quint8 logProtocol,
                       QByteArray data);
    void slaveTypeList(QStringList slaveTypes, QStringList slaveTypeDescs);
    // A name the unit supplied was not usable as a path segment; nothing was written for it.
    void unsafeUnitName(QString what, QString name);
    // The unit could not restart a MODBUS port process (0x1520 answered without parameters).
    void modbusRestartFailed();

public slots:
    void onKeepalive();
    void socketConnected();
    void socketClosed();
    void socketReadyRead();
    void closeMessageReceived();
    void handleOutputDataAdded();
    void handleNewMessage(Message *message);
    void handleStreamError(QString text);
    void handleLocalUserInfo(QString login, QString computerName, QString user, QString company,
                             QString group);

private:
    // The raw send, for the core's requests only (LinkRequest); dropped with a debug line
    // while the link is not open.
    friend class LinkRequest;
    void sendMessage(Message *message);
    void sendMessage(const Message &message);
    void sendMessage(int command);

    // Changes sent on this link whose answers are still awaited, by command.
    struct AwaitedChange {
        int count = 0;
        qint64 sentMs = 0; // when the last of them was sent
    };
    void noteSent(int command);
    // Whether an answer under this number is awaited; takes it off the list.
    bool takeAwaitedAnswer(int command);
    UnitRefusals::Refused refusedWho(int command) const;
    // Asks the unit which of the two items the logged-in user holds now; the answers are
    // the connection's own. The number of questions sent.
    int askOwnItems();
    // Emits the typed answer signals for a change this link waited on.
    void tellAnswer(int command, bool accepted, const QString &refusal);
    // A refusal is worded from the rights the user holds when it comes: the items are asked
    // again and the refusal told once their answers are in (at once without a logged-in
    // unit user).
    void refusalCame(int command);
    void tellRefusal(int command);
    // One of the connection's own item answers came: the refusals waiting for it are told.
    void ownItemAnswered();

    bool m_openWithoutLogin = false;
    // Once per receiver: a second transfer must not deliver every result twice.
    template <class Receiver> void connectFileSignals(Receiver *receiver)
    {
        const auto unique = Qt::UniqueConnection;
        connect(this, &SCADAConnection::transferSucceeded, receiver, &Receiver::fileSuccess, unique);
        connect(this, &SCADAConnection::transferFailed, receiver, &Receiver::fileFailed, unique);
        connect(this, &SCADAConnection::transferProgress, receiver, &Receiver::fileProgress, unique);
    }
    bool startUpload(const QString &localFile, const QString &remotePath, int *id);
    bool startDownload(const QString &remotePath, const QString &localFile, int *id, bool optional);
    bool startBatch(const QString &remoteFiles, const QString &localFiles, QObject *receiver, int *id);
    void completeLogin();
    void handleCardList(Message *message);
    void routeCardMessage(Message *message);
    bool allLiveValuesPresent() const;
    void routeInputCardValues(Message *message);
    void handleSystemInfo(Message *message);
    void handleSystemStatus(Message *message);
    void handleProperty(Message *message);
    void handleNotification(Message *message);
    void handleDirectoryOpen(Message *message);
    void handleDirectoryEntry(Message *message);
    void handleDirectoryClose(Message *message);
    void requestNext(DirectoryRequest *request);
    void addController(CardController *controller, const QString &name);

    // Local user information.
    QString m_login, m_computerName, m_user, m_userCompany, m_group;
    MessageStream *m_stream;
    QTcpSocket *m_socket;
    QTimer *m_keepalive;
    QString m_hostName;
    QString m_addressText;
    qint32 m_port = 0;
    QString m_dataLocation;
    QString m_job;
    QString m_customerTypeEcho;
    qint32 m_systemID = 0;
    QString m_serialNumber, m_version, m_comments;
    bool m_systemInfoReceived = false;
    bool m_systemInfoWritten = false;
    qint32 m_writtenSystemID = 0;
    QString m_writtenSerial, m_writtenVersion, m_writtenComments;
    ConnectionWindow *m_connectionWindow = nullptr;
    DownloadManager *m_downloadManager = nullptr;
    DownloadData *m_downloadData = nullptr;
    QList<CardController *> m_cards;
    qint32 m_cardTypes[SlotCount] = {};
    QMap<int, QString> m_cardSerialNumbers;
    QList<DirectoryRequest *> m_directoryRequests;
    qint32 m_nextDirectoryRequestId = 0;
    SCADANetworkSettings m_networkSettings;
    bool m_timeOffsetKnown = false;
    QList<Notification> m_notifications;
    // The login completed on this link (the unit's later completions are not taken again).
    bool m_loginCompleted = false;
    DropNotes m_drops;
    qint32 m_downloadSettingsMask = 561371;
    bool m_downloadAutoLast3Days = true;
    QString m_company, m_location;
    QMap<QString, QByteArray> m_properties;
    QObject *m_transferList = nullptr;
    bool m_snmpInstalled = false, m_snmpEnabled = false, m_snmpGaugeDataEnabled = false;
    QString m_snmpStatusText;
    QHash<int, AwaitedChange> m_awaitedChanges;
    QElapsedTimer m_sentClock;
    std::function<qint64()> m_steadyMs;
    // The logged-in user's level of "UserAdmin"; -1 until the unit told it.
    int m_userAdminLevel = -1;
    int m_userAdminAsked = 0; // answers to the connection's own question still to come
    int m_controlLevel = -1;  // the same for "Control"
    int m_controlAsked = 0;
    // Refusals to be told once this many of the connection's own item answers have come.
    struct RefusalToWord {
        int command = 0;
        int answersLeft = 0;
    };
    QList<RefusalToWord> m_refusalsToWord;
    int m_notificationCountsAsked = 0; // notification counts asked for and not yet answered
};
