// SCADAConnection: the dispatcher of the unit's replies and the unit state it keeps.
#include "SCADAConnection.h"

#include "DeskLog.h"
#include "DownloadData.h"
#include "DownloadManager.h"
#include "LinkWords.h"
#include "ReplyFormats.h"
#include "StagedFile.h"
#include "UnitCommands.h"
#include "UnitNames.h"
#include "UnitRefusals.h"

#include <QtCore/QDir>
#include <QtCore/QFile>

#include <cstring>

namespace
{
// Latin-1 maps each byte to the character of the same number, so a name the unit sent goes back to
// it through toLatin1() byte for byte.
QString latin1(const Message *message, int index)
{
    return QString::fromLatin1(message->parameterAsString(index));
}

// Bytes of a "B" (or the text of an "S") parameter.
QByteArray bytesOf(const Message *message, int index)
{
    // The QByteArray built below copies the bytes, so the result may be kept or emitted after the
    // message is gone. A null pointer gives an empty array.
    int length = 0;
    const char *data = message->parameterAsBLOB(index, &length);
    return data ? QByteArray(data, length) : QByteArray();
}

// Reads four bytes, lowest first: 01 02 00 00 gives 0x0201, or 513. There is no bounds check, so
// the caller must make sure that at + 3 lies inside the array. The quint8 casts come first because
// a signed char of 0xC0 would otherwise widen to 0xFFFFFFC0 and spill into the higher bytes.
quint32 word(const QByteArray &bytes, int at)
{
    return quint32(quint8(bytes[at])) | quint32(quint8(bytes[at + 1])) << 8 |
           quint32(quint8(bytes[at + 2])) << 16 | quint32(quint8(bytes[at + 3])) << 24;
}

// Splits at every vertical bar that is not escaped (empty parts kept); "\|" stands for a
// bar inside a name and "\\" for a backslash.
QStringList splitSlaveTypes(const QString &text)
{
    QStringList parts;
    QString part;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // A backslash before any other character, or as the last one, falls through and is kept as
        // plain text. The text a\|b|c gives two parts, a|b and c.
        if (c == QLatin1Char('\\') && i + 1 < text.size() &&
            (text.at(i + 1) == QLatin1Char('|') || text.at(i + 1) == QLatin1Char('\\'))) {
            // The step of i consumes the escaped character as well, so the next turn cannot take
            // it for a separator or for a new escape.
            part += text.at(++i);
        } else if (c == QLatin1Char('|')) {
            parts << part;
            part.clear();
        } else {
            part += c;
        }
    }
    // The last part has no bar behind it and is added here, even when empty: a| gives two parts,
    // and an empty text gives one empty part.
    parts << part;
    return parts;
}
} // namespace

// Turns the outcome of one change into its signal. Quitting and the network settings report both
// outcomes, while the default case reports a refusal alone.
void SCADAConnection::tellAnswer(int command, bool accepted, const QString &refusal)
{
    switch (command) {
    case MESSAGE_QUIT_PROGRAM:
        emit quitProgramAnswered(accepted, refusal);
        return;
    case MESSAGE_SET_NETWORK_SETTINGS:
        emit networkSettingsAnswered(accepted, refusal);
        return;
    // The panels that write registers or restart a MODBUS port tell their own refusals.
    case MESSAGE_WRITE_REGISTER:
    case MESSAGE_RESTART_MODBUS_PROCESS:
        return;
    default:
        if (!accepted)
            emit refusalToShow(refusal);
        return;
    }
}

// Takes a reply through fixed stages: settle an awaited change, check the format, then try the
// named commands, the file transfer range and the card mask in turn. The order decides who gets a
// message: a command named in an earlier switch never reaches the range or mask test below it,
// even if its number would match.
void SCADAConnection::dispatchMessage(Message *message)
{
    const int command = message->command();
    using namespace UnitCommand;
    // A refusal or acceptance counts only for a change this link sent and still waits on.
    const bool awaited = takeAwaitedAnswer(command);
    const bool refusal = UnitRefusals::isRefusal(*message);
    // Tested before the plain refusal, because a clock failure also meets the next condition and
    // would then be handled by refusalCame(). No branch of this chain returns, so the same message
    // still goes on to the format check and the switches.
    if (refusal && awaited && UnitRefusals::isClockFailure(*message)) {
        // The clock's failure is worded without the user's rights.
        emit unitRefused(command, UnitRefusals::clockFailureText());
        tellAnswer(command, false, UnitRefusals::clockFailureText());
    } else if (refusal && awaited) {
        refusalCame(command);
    } else if (refusal || UnitRefusals::isUnplaced(*message)) {
        // The command is padded to four hex digits, so 0x90 is logged as 0x0090.
        DeskLog::line(QStringLiteral("0x%1 refusal of no change this link waits on; not shown")
                          .arg(command, 4, 16, QLatin1Char('0')));
    } else if (awaited && UnitRefusals::isAcceptance(*message)) {
        emit changeAccepted(command);
        tellAnswer(command, true, QString());
    }
    // A reply read here goes on only in a format of its row in the reply table.
    if (ReplyFormats::find(command, ReplyFormats::Reader::Connection) &&
        !ReplyFormats::check(*message, ReplyFormats::Reader::Connection))
        return;

    // A command with a row in the reply table has passed its format check by now, which is why the
    // cases below read parameters by index without testing the count first.
    switch (command) {
    case MESSAGE_CUSTOMER_TYPE:
        m_customerTypeEcho = latin1(message, 0);
        return;
    case MESSAGE_DEBUG_TEXT:
        emit debugText(latin1(message, 0), latin1(message, 1));
        return;
    case MESSAGE_DEBUG_MESSAGE:
        emit debugMessage(latin1(message, 0), bytesOf(message, 1));
        return;
    case MESSAGE_LOGIN_REQUEST:
        DeskLog::line(QStringLiteral("Login required"));
        emit loginRequested(bytesOf(message, 0));
        return;
    case MESSAGE_CHECK_LOGIN_REQUIRED:
        // Set before completeLogin(), so that whatever runs from that call already sees the link
        // as open without a login.
        m_openWithoutLogin = true;
        completeLogin();
        return;
    case MESSAGE_LOGIN_RESPONSE:
        // Zero means the login failed and leaves the link's login incomplete; any other value
        // completes it.
        if (message->parameterAsInt8(0) == 0) {
            emit loginFailed();
            return;
        }
        DeskLog::line(QStringLiteral("Login accepted"));
        completeLogin();
        return;
    case MESSAGE_OPEN_DIRECTORY:
        handleDirectoryOpen(message);
        return;
    case MESSAGE_GET_FILE_IN_DIR:
        handleDirectoryEntry(message);
        return;
    case MESSAGE_CLOSE_DIRECTORY:
        handleDirectoryClose(message);
        return;
    default:
        break;
    }

    // Both ends of the range belong to it. The download manager gets the whole message, and
    // nothing further down sees it.
    if (command >= FileTransferFirst && command <= FileTransferLast) {
        m_downloadManager->handleMessage(message);
        return;
    }

    switch (command) {
    case MESSAGE_GET_JOB:
        // Kept as well as emitted, because captureFolder() and the configuration backup requests
        // build on the last job name the unit reported.
        m_job = latin1(message, 0);
        emit job(m_job);
        return;
    case MESSAGE_GET_JOB_LIST:
        // Empty parts are kept, so a,,b gives three entries and an empty reply gives a list
        // holding one empty name, not an empty list.
        emit jobList(latin1(message, 0).split(QLatin1Char(','), Qt::KeepEmptyParts));
        return;
    case MESSAGE_SNMP_GET_STATUS:
        m_snmpInstalled = message->parameterAsInt8(0) != 0;
        m_snmpEnabled = message->parameterAsInt8(1) != 0;
        m_snmpGaugeDataEnabled = message->parameterAsInt8(2) != 0;
        m_snmpStatusText = latin1(message, 3);
        emit snmpStatus(m_snmpInstalled, m_snmpEnabled, m_snmpGaugeDataEnabled, m_snmpStatusText);
        return;
    case MESSAGE_SNMP_SET_STATUS:
        // The acknowledgement is not used as the new state. The status is asked again, so the kept
        // SNMP fields and the snmpStatus signal carry what the unit itself reports.
        sendMessage(int(MESSAGE_SNMP_GET_STATUS));
        return;
    case MESSAGE_SNMP_SET_PASSWORD:
        emit snmpPasswordSet(message->parameterAsInt8(0) != 0);
        return;
    case MESASGE_SET_USER_AUTH:
        // A user's rights changed, perhaps this link's own user's: ask its items again.
        if (message->parameterAsInt8(0) == 1)
            askOwnItems();
        return;
    case MESSAGE_CREATE_USER:
    case MESSAGE_DELETE_USER: {
        const bool done = message->parameterAsInt8(0) != 0;
        if (done)
            askOwnItems(); // the link's own user may have been made anew
        if (command == MESSAGE_CREATE_USER)
            emit userCreated(done);
        else
            emit userDeleted(done);
        return;
    }
    case MESSAGE_GET_INSTALLED_PACKAGES:
        emit installedPackagesList(latin1(message, 0));
        return;
    case MESSAGE_INTERACTIVE_LAUNCH:
        emit interactiveLaunch(message->parameterAsInt32(0));
        return;
    case MESSAGE_INTERACTIVE_CLOSE:
        emit interactiveClose(message->parameterAsInt32(0));
        return;
    case MESSAGE_INTERACTIVE_INPUT:
        // Dropped here; without this case the command would go on to the card test below.
        return;
    case MESSAGE_INTERACTIVE_OUTPUT:
        emit interactiveOutput(message->parameterAsInt32(0), bytesOf(message, 1), bytesOf(message, 2));
        return;
    case MESASGE_GET_AUTH:
        if (latin1(message, 0) == QLatin1String(UserAdminItem)) {
            // The level is stored from every answer for this item, whoever asked. The counter then
            // decides whether the answer is also emitted: with one own question open and two
            // answers coming, the first lowers the counter to 0 and ends here, and the second goes
            // out as authResponse.
            m_userAdminLevel = message->parameterAsInt32(1);
            // The connection's own question is answered to it alone.
            if (m_userAdminAsked > 0) {
                --m_userAdminAsked;
                ownItemAnswered();
                return;
            }
        } else if (latin1(message, 0) == QLatin1String(ControlItem)) {
            m_controlLevel = message->parameterAsInt32(1);
            if (m_controlAsked > 0) {
                --m_controlAsked;
                ownItemAnswered();
                return;
            }
        }
        emit authResponse(latin1(message, 0), message->parameterAsInt32(1));
        return;
    case MESSAGE_GET_SYSTEM_INFO:
        handleSystemInfo(message);
        return;
    case MESSAGE_GET_SYSTEM_TIME: {
        qint32 time = message->parameterAsInt32(0);
        // The offset in seconds between the unit's clock and the desktop's is taken from one
        // answer and kept while the flag stands. A unit time of 1000 against a desktop time of 990
        // gives 10. Later answers are emitted without moving it.
        if (!m_timeOffsetKnown) {
            timeOffset = qint32(time - qint32(QDateTime::currentSecsSinceEpoch()));
            m_timeOffsetKnown = true;
        }
        emit systemTime(time_t(time));
        return;
    }
    case MESSAGE_GET_SYSTEM_STATUS:
        handleSystemStatus(message);
        return;
    case MESSAGE_CAN_POWER_CYCLE:
        emit canPowerCycle(message->parameterAsInt8(0) != 0);
        return;
    case MESSAGE_GET_SYSTEM_PROPERTY:
        handleProperty(message);
        return;
    case MESSAGE_GET_NOTIFICATIONS: {
        // The unit sends the count only as an answer: one nobody asked for would have the
        // desktop ask for 64 notifications each time, a flood of requests its peer may not read.
        if (m_notificationCountsAsked == 0) {
            m_drops.note("MESSAGE_GET_NOTIFICATIONS", QStringLiteral("a count nobody asked for; dropped"));
            return;
        }
        // Each request admits one count, so two requests in flight let two answers through and a
        // third is dropped.
        --m_notificationCountsAsked;
        // The cap bounds how many requests one answer can set off: a count of 100 asks for indexes
        // 0 to 63. Zero or a negative count asks for none.
        int count = qMin(message->parameterAsInt32(0), 64);
        for (int i = 0; i < count; ++i) {
            Message request;
            request.construct(MESSAGE_NOTIFICATION, "i", i);
            sendMessage(&request);
        }
        return;
    }
    case MESSAGE_NOTIFICATION:
        handleNotification(message);
        return;
    case MESSAGE_NOTIFICATION_DELETED: {
        int pid = message->parameterAsInt32(0);
        int id = message->parameterAsInt32(1);
        // A notification is identified by pid and id together. handleNotification() replaces an
        // entry with the same pair instead of adding a second, so the search can stop at the first
        // match. A pair not in the list is ignored without a signal.
        for (int i = 0; i < m_notifications.size(); ++i) {
            if (m_notifications[i].pid() == pid && m_notifications[i].id() == id) {
                m_notifications.removeAt(i);
                emit notificationDeleted(pid, id);
                break;
            }
        }
        return;
    }
    case MESSAGE_GET_NETWORK_SETTINGS: {
        QByteArray block = bytesOf(message, 0);
        // Six words of four bytes make 24. The test has to come before word(), which does not
        // check its bounds; a block of another size leaves the kept settings as they were.
        if (block.size() != 24) {
            DeskLog::line(QStringLiteral("MESSAGE_GET_NETWORK_SETTINGS : BAD LENGTH"));
            return;
        }
        // The record is filled by position, so the offsets must stay in the order of its fields.
        // It keeps the addresses as numbers, and the signal carries them as text.
        m_networkSettings = {word(block, 0),  word(block, 4),  word(block, 8),
                             word(block, 12), word(block, 16), word(block, 20)};
        emit networkSettings(
            m_networkSettings.dhcp != 0, ipv4ToString(m_networkSettings.ip),
            ipv4ToString(m_networkSettings.netmask), ipv4ToString(m_networkSettings.broadcast),
            ipv4ToString(m_networkSettings.gateway), ipv4ToString(m_networkSettings.nameserver));
        return;
    }
    case MESSAGE_GET_TEMPERATURE_STD_MAX:
        emit temperatureStdMax(message->parameterAsInt8(0) != 0, double(message->parameterAsFloat(1)));
        return;
    case MESSAGE_GET_STORAGE_LOCATION:
        emit gotStorageLocation(latin1(message, 0));
        return;
    case MESSAGE_SERIAL_LOG_DATA:
        emit serialLogData(message->parameterAsInt8(0), quint32(message->parameterAsInt32(1)),
                           quint8(message->parameterAsInt8(2)), quint8(message->parameterAsInt8(3)),
                           bytesOf(message, 4));
        return;
    case MESSAGE_RESTART_MODBUS_PROCESS:
        // The unit answers only a restart it did not do: bare, or "c" 0 when refused.
        emit modbusRestartFailed();
        return;
    case MESSAGE_MODBUSMASTER_GET_SLAVE_TYPES:
        emit slaveTypeList(splitSlaveTypes(latin1(message, 0)), splitSlaveTypes(latin1(message, 1)));
        return;
    case MESSAGE_GET_CARD_LIST:
        handleCardList(message);
        return;
    case MESSAGE_GET_CARD_SERIAL_NUMBER: {
        int slot = message->parameterAsInt8(0);
        QString serial = latin1(message, 1);
        m_cardSerialNumbers[slot] = serial;
        emit cardSerialNumber(slot, serial);
        return;
    }
    default:
        break;
    }

    // Takes any command with a CardMask bit that no case above has claimed. The version and
    // handshake cases below are therefore reached only by commands without such a bit.
    if (command & CardMask) {
        routeCardMessage(message);
        return;
    }

    switch (command) {
    case MESSAGE_VERSION:
        // With two parameters the first is the pcVersion and the second the scadaVersion;
        // otherwise the first is the scadaVersion.
        if (message->parameterCount() == 2)
            DeskLog::linef("pcVersion: %s scadaVersion: %s", message->parameterAsString(0),
                           message->parameterAsString(1));
        else
            DeskLog::linef("scadaVersion: %s", message->parameterAsString(0));
        // The opening questions go out once: the flag is cleared before they are sent, and a later
        // version reply is just logged. The user information follows them only when a user name is
        // set.
        if (firstVersionPending) {
            firstVersionPending = false;
            sendMessage(int(MESSAGE_GET_SYSTEM_INFO));
            sendMessage(int(MESSAGE_CHECK_LOGIN_REQUIRED));
            if (!m_user.isEmpty())
                sendLocalUserInfo();
        }
        return;
    case MESASGE_AUTH_HANDSHAKE_COMPLETE: {
        Message reply;
        // The desktop answers under the same command that the case above reads from the unit, so
        // MESSAGE_VERSION travels in both directions.
        reply.construct(MESSAGE_VERSION, "S", LinkWords::DesktopVersion);
        sendMessage(&reply);
        return;
    }
    default:
        return; // 0x1290 and anything else: ignored
    }
}

// Builds the path of the unit's folder without creating it; whoever writes there must make the
// directory first. With a data location of data and serial number 1234 the result is data/SN_1234.
// On false, path is left untouched.
bool SCADAConnection::unitFolder(QString *path)
{
    // Until a system information reply has come, m_serialNumber does not name this unit, and files
    // would land in the wrong folder.
    if (!m_systemInfoReceived) {
        DeskLog::line(QStringLiteral("Unit serial number not known yet; nothing written"));
        return false;
    }
    // The serial number is text from the unit and becomes part of a path, so it is checked on
    // every call. A rejected one stops the captures, mnemonics, properties and systemInfo.txt
    // alike, since their paths start from this folder.
    if (!UnitNames::isSafe(m_serialNumber)) {
        DeskLog::linef("Unit serial number unusable as a folder name; nothing written for it");
        emit unsafeUnitName(QStringLiteral("serial number"), m_serialNumber);
        return false;
    }
    *path = QStringLiteral("%1/SN_%2").arg(m_dataLocation, m_serialNumber);
    return true;
}

// Adds the job to the unit's folder, as in data/SN_1234/Job1/capturedDebugData, so both the serial
// number and the job name must pass their checks. Nothing is created here.
bool SCADAConnection::captureFolder(QString *path)
{
    QString folder;
    if (!unitFolder(&folder))
        return false;
    // Checked anew each time because a MESSAGE_GET_JOB reply can change m_job. An unusable job
    // name stops only this path; files kept directly under the unit's folder are still written.
    if (!UnitNames::isSafe(m_job)) {
        DeskLog::line(QStringLiteral("Job name unusable as a folder name; nothing written for it"));
        emit unsafeUnitName(QStringLiteral("job"), m_job);
        return false;
    }
    *path = QStringLiteral("%1/%2/capturedDebugData").arg(folder, m_job);
    return true;
}

// The path depends on the serial number and not on the job, so one mnemonics file serves all jobs
// of a unit.
bool SCADAConnection::mnemonicFile(QString *path)
{
    QString folder;
    if (!unitFolder(&folder))
        return false;
    *path = folder + QStringLiteral("/user-mnemonics.xml");
    return true;
}

void SCADAConnection::handleSystemInfo(Message *message)
{
    // Must be set before unitFolder() is called below, which refuses while it is false. The serial
    // number is stored before that call for the same reason.
    m_systemInfoReceived = true;
    m_systemID = message->parameterAsInt32(0);
    m_serialNumber = latin1(message, 1);
    m_version = latin1(message, 2);
    m_comments = latin1(message, 3);
    DeskLog::linef("Serial number: %s", message->parameterAsString(1));

    // Compares with the values last written, not with those last received, so a failed write is
    // tried again when the next reply brings the same values.
    bool differs = !m_systemInfoWritten || m_writtenSystemID != m_systemID ||
                   m_writtenSerial != m_serialNumber || m_writtenVersion != m_version ||
                   m_writtenComments != m_comments;
    QString folder;
    if (differs && unitFolder(&folder)) {
        QDir().mkpath(folder);
        QFile file(folder + QStringLiteral("/systemInfo.txt"));
        // The three texts go into a single arg() call, which fills their places in one pass. In
        // chained calls, a %3 inside the serial number would be taken for a place and replaced by
        // the version.
        const QByteArray text = QStringLiteral("SystemID:%1\nSN:%2\nVersion:%3\nComments:%4\n")
                                    .arg(m_systemID)
                                    .arg(m_serialNumber, m_version, m_comments)
                                    .toLatin1();
        // A file that already holds these lines (an earlier run) is left as it is.
        bool same = false;
        // A missing file does not open, same stays false, and the file is written below.
        if (file.open(QIODevice::ReadOnly)) {
            same = file.readAll() == text;
            file.close();
        }
        QString error;
        const bool written = same || StagedFile::writeAll(file.fileName(), text, &error);
        if (!written) {
            DeskLog::line(QStringLiteral("systemInfo.txt not written: %1").arg(error));
        } else {
            // Recorded also when the file already held the text, so the next identical reply skips
            // the disk altogether.
            m_systemInfoWritten = true;
            m_writtenSystemID = m_systemID;
            m_writtenSerial = m_serialNumber;
            m_writtenVersion = m_version;
            m_writtenComments = m_comments;
        }
    }
    // Sent whether or not the file was written, so listeners do not depend on the disk.
    emit systemInfo(m_hostName, m_systemID, m_serialNumber, m_version, m_comments);
}

// The reply comes in several lengths. The first five values are read from every one, and each
// longer format adds a signal of its own, all sent before the plain systemStatus.
void SCADAConnection::handleSystemStatus(Message *message)
{
    float dieTemp = message->parameterAsFloat(0);
    float ambientTemp = message->parameterAsFloat(1);
    int freeMemory = message->parameterAsInt32(2);
    float cpuLoad = message->parameterAsFloat(3);
    int connectionCount = message->parameterAsInt8(4);
    // Eight format letters mean that indexes 5 to 7 exist. The last of them is multiplied by 1024,
    // so 2 goes out as 2048.
    if (message->formatBegins("ffifciii"))
        emit systemStatusExtended(message->parameterAsInt32(5), message->parameterAsInt32(6),
                                  message->parameterAsInt32(7) * 1024);
    // Index 8 exists only from nine letters on. A shorter reply is stamped with the low 32 bits of
    // unitTime() instead.
    quint32 timestamp = message->formatBegins("ffifciiii") ? quint32(message->parameterAsInt32(8))
                                                           : quint32(unitTime() & 0xFFFFFFFF);
    // The small s is a 16-bit number here, unlike the capital S of a text. The unsigned casts turn
    // a stored -1 into 65535 for it and into 255 for the c after it.
    if (message->formatBegins("ffifciiiifffsc"))
        emit systemStatusExtended2(message->parameterAsFloat(9), message->parameterAsFloat(10),
                                   message->parameterAsFloat(11), quint16(message->parameterAsInt16(12)),
                                   quint8(message->parameterAsInt8(13)));
    // This format begins with the previous one, so a reply of this length sends all three extended
    // signals.
    if (message->formatBegins("ffifciiiifffscfff"))
        emit systemStatusExtended3(message->parameterAsFloat(14), message->parameterAsFloat(15),
                                   message->parameterAsFloat(16));
    emit systemStatus(timestamp, dieTemp, ambientTemp, freeMemory, cpuLoad, connectionCount);
}

// Keeps a property in two forms: memory holds the bytes before the first zero byte, while the file
// and the signal carry the whole value. The four bytes A, B, 0, C are kept as AB and written as
// all four.
void SCADAConnection::handleProperty(Message *message)
{
    QString name = latin1(message, 0);
    QByteArray value = bytesOf(message, 1);
    QByteArray kept = value;
    int zero = kept.indexOf('\0');
    if (zero >= 0)
        kept.truncate(zero);
    // Company and Location have members of their own and do not count towards MaxProperties. A
    // name already in the map can still be updated when the map is full.
    if (name == QLatin1String("Company"))
        m_company = QString::fromLatin1(kept);
    else if (name == QLatin1String("Location"))
        m_location = QString::fromLatin1(kept);
    else if (m_properties.contains(name) || m_properties.size() < MaxProperties)
        m_properties[name] = kept;
    else {
        m_drops.note("MESSAGE_GET_SYSTEM_PROPERTY",
                     QStringLiteral("more than %1 properties; the others dropped").arg(MaxProperties));
        // A dropped property gets neither a file nor a signal, so the limit also bounds the files
        // written.
        return;
    }

    QString folder;
    // Storing on disk is optional: with no usable folder or file name, the value is still kept in
    // memory and emitted.
    if (unitFolder(&folder)) {
        if (!UnitNames::isSafe(name)) {
            DeskLog::linef("Unit property name unusable as a file name; not written");
            emit unsafeUnitName(QStringLiteral("property"), name);
        } else {
            QString propertiesFolder = folder + QStringLiteral("/properties");
            QDir().mkpath(propertiesFolder);
            QFile file(QStringLiteral("%1/%2.prop").arg(propertiesFolder, name));
            QByteArray current;
            // A value equal to the file's bytes leaves the file untouched.
            if (file.open(QIODevice::ReadOnly)) {
                current = file.readAll();
                file.close();
                if (current == value && file.size() == value.size()) {
                    // The signal goes out even though nothing was written, so a listener waiting
                    // for the value gets it either way.
                    emit systemProperty(name, value);
                    return;
                }
            }
            QString error;
            if (!StagedFile::writeAll(file.fileName(), value, &error))
                DeskLog::line(QStringLiteral("Property file %1 not written: %2").arg(name, error));
        }
    }
    emit systemProperty(name, value);
}

void SCADAConnection::handleNotification(Message *message)
{
    ::Notification record(message->parameterAsInt32(0), message->parameterAsInt32(1),
                          quint32(message->parameterAsInt32(2)), latin1(message, 3), latin1(message, 4),
                          message->parameterAsInt32(5), message->parameterAsInt32(6),
                          message->parameterAsInt32(7), -1);
    // The search comes before the limit test, so a known notification can still be updated when
    // the list is full. Replacing it in place keeps its position in the list.
    for (int i = 0; i < m_notifications.size(); ++i) {
        if (m_notifications[i].pid() == record.pid() && m_notifications[i].id() == record.id()) {
            m_notifications[i] = record;
            emit notificationUpdated(record);
            return;
        }
    }
    if (m_notifications.size() >= MaxNotifications) {
        m_drops.note("MESSAGE_NOTIFICATION",
                     QStringLiteral("more than %1 notifications; the others dropped").arg(MaxNotifications));
        return;
    }
    m_notifications.append(record);
    emit notificationAdded(record);
}
