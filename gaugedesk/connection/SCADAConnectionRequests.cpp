// The connection's requests of the unit window's pages and the shell.
#include "SCADAConnection.h"

#include "DeskLog.h"
#include "LinkConstants.h"
#include "LinkRequest.h"
#include "NetworkRecord.h"
#include "SnmpMask.h"
#include "UnitCommands.h"

void SCADAConnection::halt()
{
    // The fixed text goes along as the command's parameter, as it does for the power cycle below.
    // Neither method returns whether the request was sent.
    LinkRequest::send(this, MESSAGE_HALT, "S", LinkConstants::HaltConfirmation);
}

void SCADAConnection::powerCycle()
{
    LinkRequest::send(this, MESSAGE_POWER_CYCLE, "S", LinkConstants::PowerCycleConfirmation);
}

void SCADAConnection::requestCanPowerCycle()
{
    // A request without parameters goes out as a bare command number. Its answer arrives later in
    // dispatchMessage(), here as the canPowerCycle signal.
    sendMessage(int(MESSAGE_CAN_POWER_CYCLE));
}

void SCADAConnection::requestLoginChallenge()
{
    // The reply comes back under the same command, and its bytes are emitted as loginRequested.
    sendMessage(int(MESSAGE_LOGIN_REQUEST));
}

void SCADAConnection::requestSystemInfo()
{
    // Also sent once by dispatchMessage() after the first version reply. Asking again refreshes
    // the kept fields and can rewrite systemInfo.txt.
    sendMessage(int(MESSAGE_GET_SYSTEM_INFO));
}

bool SCADAConnection::setSystemDescription(const QString &description)
{
    // The result speaks of the sending alone; the unit's acceptance or refusal comes later through
    // dispatchMessage(). Characters outside Latin-1 cannot be carried and do not arrive as typed.
    return LinkRequest::send(this, MESSAGE_SET_SYSTEM_DESCRIPTION, "S", description.toLatin1());
}

void SCADAConnection::requestJobList()
{
    sendMessage(int(MESSAGE_GET_JOB_LIST));
}

// Does not touch m_job, which changes when a MESSAGE_GET_JOB reply arrives. A backup requested
// before that reply still names the old job.
bool SCADAConnection::setJob(const QString &name)
{
    return LinkRequest::send(this, MESSAGE_SET_JOB, "S", name.toLatin1());
}

bool SCADAConnection::deleteJob(const QString &name)
{
    // The unit deletes a job only when its name comes twice.
    return LinkRequest::send(this, MESSAGE_DELETE_JOB, "SS", name.toLatin1(), name.toLatin1());
}

void SCADAConnection::requestStorageLocation()
{
    sendMessage(int(MESSAGE_GET_STORAGE_LOCATION));
}

bool SCADAConnection::generateThumbnails(const QDate &day)
{
    // Month and day are padded to two digits, so the fifth of March ends in 03-05. An invalid day
    // gives an empty text, which is passed on as it is.
    return LinkRequest::send(this, MESSAGE_GENERATE_THUMBNAILS, "S",
                             day.toString(QStringLiteral("yyyy-MM-dd")).toLatin1());
}

bool SCADAConnection::deleteUnitFile(const QString &path)
{
    return LinkRequest::send(this, MESSAGE_FILE_DELETE, "S", path.toLatin1());
}

bool SCADAConnection::createConfigBackup(const QString &archiveName)
{
    // The job is the last one the unit reported, not one the caller chooses.
    return LinkRequest::send(this, MESSAGE_CONFIG_BACKUP_CREATE, "SS", m_job.toLatin1(),
                             archiveName.toLatin1());
}

bool SCADAConnection::restoreConfigBackup(const QString &archiveName)
{
    // Names the job current at the restore, which differs from the one the archive was made under
    // if the job has changed in between.
    return LinkRequest::send(this, MESSAGE_CONFIG_BACKUP_RESTORE, "SS", m_job.toLatin1(),
                             archiveName.toLatin1());
}

// Does not raise the counters of the connection's own questions, so the answer is emitted as
// authResponse. If an own question for the same item is still open, the first answer is counted to
// that one.
bool SCADAConnection::requestAuth(const QString &item)
{
    return LinkRequest::send(this, MESASGE_GET_AUTH, "S", item.toLatin1());
}

bool SCADAConnection::createUser(const QString &name, const QString &password, bool admin)
{
    QByteArray secret = password.toLatin1();
    const bool sent =
        LinkRequest::send(this, MESSAGE_CREATE_USER, "SSc", name.toLatin1(), secret, admin ? 1 : 0);
    // Wiped only after the send has read it. This clears the local copy; the caller's password
    // string is unchanged.
    secret.fill('\0');
    return sent;
}

bool SCADAConnection::deleteUser(const QString &name)
{
    return LinkRequest::send(this, MESSAGE_DELETE_USER, "S", name.toLatin1());
}

bool SCADAConnection::setUserAuthorization(const QString &name, const QString &item, int level)
{
    return LinkRequest::send(this, MESASGE_SET_USER_AUTH, "SSi", name.toLatin1(), item.toLatin1(), level);
}

bool SCADAConnection::setTemperatureStdMax(bool enabled, double limit)
{
    // The limit is narrowed to a float, so 0.1 travels as about 0.1000000015. A value read back
    // should not be compared with the one set for exact equality.
    return LinkRequest::send(this, MESSAGE_SET_TEMPERATURE_STD_MAX, "cf", enabled ? 1 : 0, float(limit));
}

bool SCADAConnection::requestTemperatureStdMax()
{
    sendMessage(int(MESSAGE_GET_TEMPERATURE_STD_MAX));
    // There is no result to pass on from this kind of send, so true does not mean that an answer
    // will come. The other requests without parameters that return true work the same way.
    return true;
}

bool SCADAConnection::setSystemProperty(const QString &name, const QByteArray &value)
{
    // The value travels as bytes with a length and may contain zero bytes.
    return LinkRequest::send(this, MESSAGE_SET_SYSTEM_PROPERTY, "SB", name.toLatin1(), value);
}

bool SCADAConnection::requestSystemProperty(const QString &name)
{
    return LinkRequest::send(this, MESSAGE_GET_SYSTEM_PROPERTY, "S", name.toLatin1());
}

bool SCADAConnection::setNetworkSettings(const SCADANetworkSettings &settings)
{
    // m_networkSettings is left alone here and follows the unit's next settings reply. The outcome
    // of the change is told by networkSettingsAnswered.
    return LinkRequest::send(this, MESSAGE_SET_NETWORK_SETTINGS, "B", NetworkRecord::toBytes(settings));
}

bool SCADAConnection::requestNetworkSettings()
{
    sendMessage(int(MESSAGE_GET_NETWORK_SETTINGS));
    return true;
}

bool SCADAConnection::reloadUserMnemonics()
{
    sendMessage(int(MESSAGE_RELOAD_USER_MNEMONICS));
    return true;
}

bool SCADAConnection::setSnmpStatus(bool enabled, bool gaugeDataEnabled)
{
    return LinkRequest::send(this, MESSAGE_SNMP_SET_STATUS, "cc", enabled ? 1 : 0, gaugeDataEnabled ? 1 : 0);
}

bool SCADAConnection::requestSnmpStatus()
{
    sendMessage(int(MESSAGE_SNMP_GET_STATUS));
    return true;
}

bool SCADAConnection::setSnmpPasswords(const QByteArray &authPassword, const QByteArray &privPassword)
{
    // Both lengths are checked before anything is built, so one bad password stops the whole
    // request and the pair is never half changed by it.
    if (!SnmpMask::lengthAccepted(authPassword) || !SnmpMask::lengthAccepted(privPassword)) {
        DeskLog::line(QStringLiteral("MESSAGE_SNMP_SET_PASSWORD : a password of the wrong length; not sent"));
        return false;
    }
    // One nonce masks both passwords and goes first in the message. The salt enters the masks but
    // is not among the parameters.
    const QByteArray nonce = SnmpMask::makeNonce();
    const QByteArray salt = SnmpMask::salt();
    return LinkRequest::send(this, MESSAGE_SNMP_SET_PASSWORD, "BBB", nonce,
                             SnmpMask::mask(authPassword, nonce, salt),
                             SnmpMask::mask(privPassword, nonce, salt));
}

bool SCADAConnection::launchInteractive(const QString &commandLine)
{
    // The session has no number yet; the unit names it in its reply, which comes out as
    // interactiveLaunch.
    return LinkRequest::send(this, MESSAGE_INTERACTIVE_LAUNCH, "S", commandLine.toLatin1());
}

bool SCADAConnection::closeInteractive(qint32 sessionId)
{
    return LinkRequest::send(this, MESSAGE_INTERACTIVE_CLOSE, "i", sessionId);
}

bool SCADAConnection::sendInteractiveInput(qint32 sessionId, const QByteArray &bytes)
{
    // Sends the bytes as one message. Splitting long input is left to the caller, as
    // ShellSession::sendInput() does.
    return LinkRequest::send(this, MESSAGE_INTERACTIVE_INPUT, "iB", sessionId, bytes);
}

bool SCADAConnection::resizeInteractive(qint32 sessionId, qint32 columns, qint32 rows)
{
    return LinkRequest::send(this, MESSAGE_INTERACTIVE_RESIZE, "iii", sessionId, columns, rows);
}

bool SCADAConnection::watchDebugText(const QString &source)
{
    return LinkRequest::send(this, MESSAGE_WATCH_DEBUG_TEXT, "S", source.toLatin1());
}

bool SCADAConnection::unwatchDebugText(const QString &source)
{
    return LinkRequest::send(this, MESSAGE_UNWATCH_DEBUG_TEXT, "S", source.toLatin1());
}

// Requests of the MODBUS pages.
bool SCADAConnection::restartMODBUSProcess(int port)
{
    return LinkRequest::send(this, MESSAGE_RESTART_MODBUS_PROCESS, "i", port);
}

bool SCADAConnection::subscribeSerialLog(int port, bool subscribed)
{
    return LinkRequest::send(this, MESSAGE_SERIAL_LOG_SUBSCRIBE, "cc", port, subscribed ? 1 : 0);
}

bool SCADAConnection::requestSlaveTypes()
{
    sendMessage(int(MESSAGE_MODBUSMASTER_GET_SLAVE_TYPES));
    return true;
}

bool SCADAConnection::reloadSlaveTypes()
{
    sendMessage(int(MESSAGE_MODBUSMASTER_RELOAD_SLAVE_TYPES));
    return true;
}

bool SCADAConnection::removeSlaveType(const QString &remoteFile)
{
    // The reload follows at once, without waiting for the unit's answer to the deletion. It is
    // skipped when the deletion could not be sent.
    if (!LinkRequest::send(this, MESSAGE_FILE_DELETE, "S", remoteFile.toLatin1()))
        return false;
    return reloadSlaveTypes();
}
