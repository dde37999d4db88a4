// Handlers of the settings commands: configuration save, Ethernet settings, storage
// location, the active job and the job list, user mnemonics, thumbnails, serial traffic
// log, installed packages and SNMP; the cloud and certificate commands are only logged.
#include "Connection.h"
#include "ConnectionManager.h"
#include "LinkCommandTable.h"
#include "LinkHandlers.h"
#include "LinkText.h"

#include "NetworkSettings.h"
#include "StorageManager.h"
#include "System.h"
#include "process/ExternalProcessManager.h"

#include "Message.h"
#include "MnemonicManager.h"
#include "StagedFile.h"
#include "UnitPaths.h"

#include <QDate>
#include <QDir>
#include <QFile>

namespace
{

const QString PackagesFile = QStringLiteral("/root/installed_packages.txt");
const QString SnmpSettingsFile = QStringLiteral("/root/config/snmp.txt");
const QString SnmpAgentUsersFile = QStringLiteral("/var/net-snmp/snmpd.conf");

QByteArray readUnitFile(const QString &unitPath, bool *ok = nullptr)
{
    QFile file(UnitPaths::machinePath(unitPath));
    const bool opened = file.open(QIODevice::ReadOnly);
    if (ok)
        *ok = opened;
    return opened ? file.readAll() : QByteArray();
}

void handleSaveConfiguration(const LinkRequest &request)
{
    request.reply("c", g_pSystem->save(QString()) ? 1 : 0);
}

void handleGetNetworkSettings(const LinkRequest &request)
{
    request.reply("B", g_pSystem->networkSettings().toBlock());
}

QString describe(const SCADANetworkSettings &s)
{
    if (s.dhcp != 0)
        return QStringLiteral("DHCP ON");
    return QStringLiteral("IP %1 MASK %2 GW %3 BCAST %4 NS %5")
        .arg(constructIP(s.ipAddress), constructIP(s.netmask), constructIP(s.gateway),
             constructIP(s.broadcast), constructIP(s.nameServer));
}

void handleSetNetworkSettings(const LinkRequest &request)
{
    SCADANetworkSettings settings;
    if (!request.message.formatIs("B") ||
        !SCADANetworkSettings::fromBlock(request.message.parameterAsByteArray(0), &settings)) {
        request.replyEmpty();
        return;
    }
    bool saved = false;
    for (int attempt = 0; attempt < 3 && !saved; ++attempt)
        saved = g_pSystem->saveNetworkSettings(settings);
    logToBoth(QStringLiteral("Network settings changed. (%1)").arg(describe(settings)));
    request.reply("c", saved ? 1 : 0);
}

void handleGetStorageLocation(const LinkRequest &request)
{
    StorageManager *storage = g_pSystem->storageManager();
    const QString location =
        storage ? storage->internalStorageLocation() : StorageManager::defaultInternalStorageLocation();
    request.reply("S", location.toLatin1());
}

void handleGetJob(const LinkRequest &request)
{
    request.reply("S", g_pSystem->job().toLatin1());
}

void handleSetJob(const LinkRequest &request)
{
    if (!request.message.formatIs("S")) {
        request.replyEmpty();
        return;
    }
    const QString job = QString::fromLatin1(request.message.parameterAsString(0));
    if (!isPlainName(job) || !System::isJobName(job)) {
        request.manager.debug("SET JOB refused: \"%s\" is not a job name",
                              escapeControlCharacters(job).toLatin1().constData());
        request.reply("c", 0);
        return;
    }
    request.manager.debug("SET JOB TO %s", job.toLatin1().constData());
    logToBoth(QStringLiteral("Set job to %1").arg(job));
    const bool set = g_pSystem->setJob(job);
    request.reply("c", set ? 1 : 0);
    // The unit program restarts with the new job at the start of the next turn.
    request.manager.requestQuitOnNextSlice();
}

void handleGetJobList(const LinkRequest &request)
{
    StorageManager *storage = g_pSystem->storageManager();
    const QString root =
        storage ? storage->cardStorageLocation() : StorageManager::defaultCardStorageLocation();
    QDir folder(UnitPaths::machinePath(root));
    QStringList jobs;
    const QStringList names =
        folder.entryList({QStringLiteral("*")}, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    for (const QString &name : names) {
        if (System::isJobName(name))
            jobs << name;
    }
    QByteArray text = jobs.join(QLatin1Char(',')).toLatin1();
    Message reply;
    if (!reply.construct(request.message.command(), "S", text))
        text.clear();
    request.reply("S", text);
}

void handleDeleteJob(const LinkRequest &request)
{
    if (!request.message.formatIs("SS")) {
        request.replyEmpty();
        return;
    }
    const QString job = QString::fromLatin1(request.message.parameterAsString(0));
    const QString again = QString::fromLatin1(request.message.parameterAsString(1));
    bool started = false;
    if (job == again)
        started = g_pSystem->deleteJob(job);
    logToBoth(QStringLiteral("DELETING job %1").arg(escapeControlCharacters(job)));
    request.reply("c", started ? 1 : 0);
}

void handleReloadUserMnemonics(const LinkRequest &request)
{
    if (MnemonicManager *mnemonics = g_pSystem->mnemonicManager())
        mnemonics->loadUserMnemonics();
    request.reply("c", 1);
}

void handleGenerateThumbnails(const LinkRequest &request)
{
    const QByteArray day(request.message.parameterAsString(0));
    const QDate date = QDate::fromString(QString::fromLatin1(day), QStringLiteral("yyyy-MM-dd"));
    if (day.size() != 10 || !date.isValid()) {
        request.manager.debug("MESSAGE_GENERATE_THUMBNAILS: not a day \"yyyy-MM-dd\", nothing queued");
        return;
    }
    Message queue;
    if (queue.construct(220, "SS", g_pSystem->job().toLatin1(), day))
        request.manager.publishMessage(QStringLiteral("StorageManager.to"), queue);
}

void handleSerialLogSubscribe(const LinkRequest &request)
{
    if (!request.message.formatIs("cc")) {
        request.replyEmpty();
        return;
    }
    if (request.connection)
        request.connection->setSendSerialLog(request.message.parameterAsInt8(0),
                                             request.message.parameterAsInt8(1) != 0);
}

void handleGetInstalledPackages(const LinkRequest &request)
{
    QByteArray text = readUnitFile(PackagesFile);
    Message reply;
    if (!reply.construct(request.message.command(), "S", text)) {
        request.manager.debug("MESSAGE_GET_INSTALLED_PACKAGES: the list does not fit one frame");
        text.clear();
    }
    request.reply("S", text);
}

void handleSnmpGetStatus(const LinkRequest &request)
{
    const bool installed = readUnitFile(PackagesFile).toLower().contains("snmp_core");
    bool enabled = false, gaugeData = false, password = false;
    if (installed) {
        g_pSystem->parseSNMPConfig(enabled, gaugeData);
        // The agent turns the createUser line written by 0x1262 into a usmUser line when
        // it starts; either stands for a configured password.
        const QByteArray users = readUnitFile(SnmpAgentUsersFile);
        password = users.contains("usmUser") || users.contains("createUser");
    }
    const char *status = !installed  ? "SNMP package not installed"
                         : !password ? "SNMP disabled due to no configured password"
                         : !enabled  ? "SNMP has been disabled"
                                     : "SNMP is enabled";
    request.reply("cccS", installed ? 1 : 0, enabled ? 1 : 0, gaugeData ? 1 : 0, status);
}

void handleSnmpSetStatus(const LinkRequest &request)
{
    if (!request.message.formatIs("cc")) {
        request.replyEmpty();
        return;
    }
    const bool on = request.message.parameterAsInt8(0) != 0;
    const bool gaugeData = request.message.parameterAsInt8(1) != 0;
    bool oldOn = false, oldGaugeData = false;
    g_pSystem->parseSNMPConfig(oldOn, oldGaugeData);

    const QByteArray text = QStringLiteral("# AUTOGENERATED DO NOT EDIT\nEnabled:%1\nGaugeDataEnabled:%2\n")
                                .arg(on ? QLatin1String("yes") : QLatin1String("no"),
                                     gaugeData ? QLatin1String("yes") : QLatin1String("no"))
                                .toUtf8();
    QString error;
    if (!StagedFile::writeAll(UnitPaths::machinePath(SnmpSettingsFile), text, StagedFile::readableByAll(),
                              &error)) {
        // Nothing changes: the agent runs on as the old file says, and the answer is the
        // command's refusal ("c" 0 is its success).
        request.manager.debug("SNMP settings not written: %s", error.toLocal8Bit().constData());
        request.replyEmpty();
        return;
    }

    ExternalProcessManager *processes = g_pSystem->processManager();
    if (processes && (on != oldOn || gaugeData != oldGaugeData)) {
        const QString name = QStringLiteral("snmpbridge");
        if (on && !oldOn) {
            if (QFile::exists(UnitPaths::machinePath(QStringLiteral("/root/snmpbridge"))) &&
                QFile::exists(UnitPaths::machinePath(QStringLiteral("/usr/sbin/snmpd")))) {
                request.manager.debug("SNMP enabled, starting process...");
                processes->addProcess(name, true, 0);
            }
        } else if (!on && oldOn) {
            request.manager.debug("SNMP disabled, removing process...");
            processes->removeProcess(name);
        } else {
            request.manager.debug("SNMP configuration changed, restarting process...");
            processes->restartProcess(name);
        }
    }
    request.reply("c", 0);
}

void handleSnmpSetPassword(const LinkRequest &request)
{
    if (!request.message.formatIs("BBB")) {
        request.replyEmpty();
        return;
    }
    const bool set = request.manager.setSNMPPassword(request.message.parameterAsByteArray(0),
                                                     request.message.parameterAsByteArray(1),
                                                     request.message.parameterAsByteArray(2));
    request.reply("c", set ? 1 : 0);
}

// The cloud and certificate commands: a debug line with the command's name, nothing else.
struct NamedCommand {
    int command;
    const char *name;
};
const NamedCommand LoggedOnly[] = {
    {MESSAGE_CLOUD_SETTINGS, "MESSAGE_CLOUD_SETTINGS"},
    {MESSAGE_SET_CLOUD_SETTINGS, "MESSAGE_SET_CLOUD_SETTINGS"},
    {MESSAGE_AUTH_SETTINGS, "MESSAGE_AUTH_SETTINGS"},
    {MESSAGE_AUTH_CERT_LIST, "MESSAGE_AUTH_CERT_LIST"},
    {MESSAGE_AUTH_SYNC_WITH_CLOUD, "MESSAGE_AUTH_SYNC_WITH_CLOUD"},
    {MESSAGE_AUTH_INSTALL_CERT_UNIT, "MESSAGE_AUTH_INSTALL_CERT_UNIT"},
    {MESSAGE_AUTH_INSTALL_CERT_COMPANY, "MESSAGE_AUTH_INSTALL_CERT_COMPANY"},
    {MESSAGE_AUTH_INSTALL_CERT_USER, "MESSAGE_AUTH_INSTALL_CERT_USER"},
    {MESSAGE_AUTH_SET_CERT_ENABLED, "MESSAGE_AUTH_SET_CERT_ENABLED"},
    {MESSAGE_AUTH_REMOVE_CERT_USER, "MESSAGE_AUTH_REMOVE_CERT_USER"},
};

void handleLoggedOnly(const LinkRequest &request)
{
    for (const NamedCommand &named : LoggedOnly) {
        if (named.command == request.message.command()) {
            request.manager.debug("%s", named.name);
            return;
        }
    }
}

} // namespace

void registerConfigHandlers(LinkHandlerTable &table)
{
    table.add(MESSAGE_SAVE_CONFIGURATION, handleSaveConfiguration,
              controlAccess("Unauthorized attempt to save the configuration!"));
    table.add(MESSAGE_GET_NETWORK_SETTINGS, handleGetNetworkSettings, loginOnly());
    table.add(MESSAGE_SET_NETWORK_SETTINGS, handleSetNetworkSettings,
              adminAccess("Unauthorized attempt to change the network settings!"));
    table.add(MESSAGE_GET_STORAGE_LOCATION, handleGetStorageLocation, loginOnly());
    table.add(MESSAGE_GET_JOB, handleGetJob, loginOnly());
    table.add(MESSAGE_SET_JOB, handleSetJob, adminAccess("Unauthorized attempt to change the job!"));
    table.add(MESSAGE_GET_JOB_LIST, handleGetJobList, loginOnly());
    table.add(MESSAGE_DELETE_JOB, handleDeleteJob, adminAccess("Unauthorized attempt to delete a job!"));
    table.add(MESSAGE_RELOAD_USER_MNEMONICS, handleReloadUserMnemonics,
              controlAccess("Unauthorized attempt to reload the user mnemonics!"));
    table.add(MESSAGE_GENERATE_THUMBNAILS, handleGenerateThumbnails, loginOnly());
    table.add(MESSAGE_SERIAL_LOG_SUBSCRIBE, handleSerialLogSubscribe, loginOnly());
    table.add(MESSAGE_GET_INSTALLED_PACKAGES, handleGetInstalledPackages, loginOnly());
    table.add(MESSAGE_SNMP_GET_STATUS, handleSnmpGetStatus, loginOnly());
    // "c" 0 is this command's answer when it succeeds.
    table.add(MESSAGE_SNMP_SET_STATUS, handleSnmpSetStatus,
              adminAccess("Unauthorized attempt to change the SNMP settings!", LinkAccess::EmptyReply));
    table.add(MESSAGE_SNMP_SET_PASSWORD, handleSnmpSetPassword,
              adminAccess("Unauthorized attempt to set the SNMP passwords!"));
    // Accepted and only logged: nothing on the unit changes.
    for (const NamedCommand &named : LoggedOnly)
        table.add(named.command, handleLoggedOnly, loginOnly());
}
