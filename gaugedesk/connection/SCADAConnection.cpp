// SCADAConnection: link control, handshake, login, keepalive and closing.
#include "SCADAConnection.h"

#include "CardController.h"
#include "DeskHooks.h"
#include "DeskLog.h"
#include "DownloadData.h"
#include "DownloadManager.h"
#include "GaugeControllers.h"
#include "LinkConstants.h"
#include "LinkWords.h"
#include "UnitCommands.h"
#include "UnitsCatalogue.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDateTime>
#include <QtCore/QSettings>
#include <QtNetwork/QTcpSocket>

// Runs one TCP link to a unit. Bytes the socket delivers go into the message stream, which hands
// each finished message to the dispatcher, while outgoing messages are queued there and written
// when the stream reports new output. Sending works only while isOpen is set, so a link goes from
// connected, through the reset of its per-link state, to the login's round of requests. Changes
// sent are counted per command so that a later answer can be matched to them, and a refusal is
// worded only after the user's own rights have been asked again.
QString ipv4ToString(quint32 address)
{
    // The lowest byte is printed first: 0x0100A8C0 gives 192.168.0.1.
    return QStringLiteral("%1.%2.%3.%4")
        .arg(address & 0xFF)
        .arg((address >> 8) & 0xFF)
        .arg((address >> 16) & 0xFF)
        .arg((address >> 24) & 0xFF);
}

SCADAConnection::SCADAConnection(const QString &dataLocation, QObject *parent)
    : QObject(parent), m_stream(new MessageStream()), m_socket(new QTcpSocket(this)),
      m_keepalive(new QTimer(this)), m_dataLocation(dataLocation)
{
    QSettings settings;
    // The default applies only when the key is absent; a stored value that is no number reads as
    // 0.
    m_downloadSettingsMask = settings.value(QStringLiteral("downloadSettingsMask"), 561371).toInt();
    m_downloadAutoLast3Days =
        settings.value(QStringLiteral("downloadSettingsAutoDownloadLast3Days"), true).toBool();

    m_downloadManager = new DownloadManager(this, this);
    connect(m_downloadManager, &DownloadManager::handleSuccess, this, &SCADAConnection::transferSucceeded);
    connect(m_downloadManager, &DownloadManager::handleFailed, this, &SCADAConnection::transferFailed);
    connect(m_downloadManager, &DownloadManager::handleProgress, this, &SCADAConnection::transferProgress);
    connect(m_downloadManager, &DownloadManager::lzfRecordProgress, this,
            &SCADAConnection::batchRecordProgress);
    connect(m_downloadManager, &DownloadManager::lzfRecordSuccess, this,
            &SCADAConnection::batchRecordSuccess);
    connect(m_downloadManager, &DownloadManager::lzfRecordFailed, this, &SCADAConnection::batchRecordFailed);
    connect(m_downloadManager, &DownloadManager::lzfJobComplete, this, &SCADAConnection::batchJobComplete);
    m_keepalive->setInterval(5000);
    // What a fast unit sends waits in the kernel, not in our heap: each read takes at most this.
    m_socket->setReadBufferSize(256 * 1024);
    // The clock must run before m_steadyMs is first called, since the waits for answers are
    // differences of its elapsed milliseconds. Changes of the computer's time therefore do not
    // shorten or stretch a wait.
    m_sentClock.start();
    m_steadyMs = [this] { return m_sentClock.elapsed(); };

    connect(m_keepalive, &QTimer::timeout, this, &SCADAConnection::onKeepalive);
    connect(m_socket, &QTcpSocket::connected, this, &SCADAConnection::socketConnected);
    connect(m_socket, &QTcpSocket::disconnected, this, &SCADAConnection::socketClosed);
    connect(m_socket, &QAbstractSocket::errorOccurred, this, &SCADAConnection::connectionError);
    connect(m_socket, &QTcpSocket::readyRead, this, &SCADAConnection::socketReadyRead);
    // The three stream connections close the loop: queued output is written to the socket, parsed
    // input is dispatched, and a framing error closes the socket.
    connect(m_stream, &MessageStream::outputDataAdded, this, &SCADAConnection::handleOutputDataAdded);
    connect(m_stream, &MessageStream::newMessage, this, &SCADAConnection::handleNewMessage);
    connect(m_stream, &MessageStream::streamError, this, &SCADAConnection::handleStreamError);

    m_downloadData = new DownloadData(this, this);
    connect(m_downloadManager, &DownloadManager::fileListingReady, this, &SCADAConnection::fileListingReady);
    connect(m_downloadManager, &DownloadManager::configBackupSaved, this,
            &SCADAConnection::configBackupSaved);
    connect(m_downloadManager, &DownloadManager::configBackupFailed, this,
            &SCADAConnection::configBackupFailed);
    connect(m_downloadData, &DownloadData::fileDownloadNotification, this,
            &SCADAConnection::fileDownloadNotification);
}

SCADAConnection::~SCADAConnection()
{
    // The controllers go first, while the stream, the socket and the download manager still exist.
    deleteCardControllers();
    m_connectionWindow = nullptr;
    delete m_downloadManager;
    m_downloadManager = nullptr;
    // The list holds plain pointers, so its requests are freed here before the list is emptied.
    qDeleteAll(m_directoryRequests);
    m_directoryRequests.clear();
    // The socket goes with its parent; stop it reporting into a half-destroyed object first.
    m_socket->disconnect(this);
    m_stream->disconnect(this);
    // The stream was created without a parent, so nothing else deletes it.
    delete m_stream;
}

int SCADAConnection::linkPort()
{
    return LinkConstants::linkPort();
}

bool SCADAConnection::connectToHost(const QHostAddress &address, int port)
{
    m_addressText = address.toString();
    m_port = port;
    // The attempt runs in the background: success arrives as connected and failure as
    // connectionError. The true returned below means only that it was started. The port is cut to
    // 16 bits, so it must lie within 0 to 65535.
    m_socket->connectToHost(address, quint16(port), QIODevice::ReadWrite);
    return true;
}

void SCADAConnection::abort()
{
    // Drops the link at once, discarding whatever is still waiting to be written.
    m_socket->abort();
}

void SCADAConnection::sendMessage(Message *message)
{
    // The cast picks the const reference overload; without it the call would come back to this one
    // without end.
    sendMessage(static_cast<const Message &>(*message));
}

void SCADAConnection::sendMessage(const Message &message)
{
    if (!isOpen) {
        DeskLog::line(QStringLiteral("ATTEMPTING TO SEND MESSAGE TO CLOSED CONNECTION"));
        return;
    }
    // Only a message the stream took is noted, so one it turned down never leaves an answer
    // awaited.
    if (m_stream->sendMessage(&message))
        noteSent(message.command());
}

void SCADAConnection::sendMessage(int command)
{
    if (!isOpen) {
        DeskLog::line(QStringLiteral("ATTEMPTING TO SEND MESSAGE TO CLOSED CONNECTION"));
        return;
    }
    if (m_stream->sendMessage(command))
        noteSent(command);
}

// Commands that change nothing on the unit are not tracked. For the others one entry per command
// holds a count and the time of the latest send, so a new send also prolongs the wait of earlier
// ones. Sent at 0 and 20000 ms, both are still awaited at 45000 ms, because only 25000 ms have
// passed since the last.
void SCADAConnection::noteSent(int command)
{
    if (!UnitRefusals::isChange(command))
        return;
    AwaitedChange &awaited = m_awaitedChanges[command];
    awaited.count = qMin(awaited.count + 1, MaxAwaitedPerCommand);
    awaited.sentMs = m_steadyMs();
}

bool SCADAConnection::takeAwaitedAnswer(int command)
{
    auto found = m_awaitedChanges.find(command);
    if (found == m_awaitedChanges.end())
        return false;
    // A change whose answer is long overdue is no longer waited on (some are answered only
    // when refused).
    if (m_steadyMs() - found->sentMs > AwaitedAnswerMs) {
        m_awaitedChanges.erase(found);
        return false;
    }
    // An entry leaves with its last answer, so a stored entry stands for at least one open change.
    if (--found->count <= 0)
        m_awaitedChanges.erase(found);
    return true;
}

// The order of the tests matters. Without users there are no levels to look at, and an
// administrator level settles the matter before the single item is considered. After that the
// level of the item the command needs decides: 0 is a known lack, 1 or more a known holding, and
// -1 (not told yet, or another item) gives the general UnitUser wording.
UnitRefusals::Refused SCADAConnection::refusedWho(int command) const
{
    if (m_openWithoutLogin)
        return UnitRefusals::Refused::NoUsers;
    if (m_userAdminLevel >= 1)
        return UnitRefusals::Refused::Administrator;
    const QLatin1String needed(UnitRefusals::neededItem(command));
    const int level = needed == QLatin1String(UserAdminItem) ? m_userAdminLevel
                      : needed == QLatin1String(ControlItem) ? m_controlLevel
                                                             : -1;
    if (level == 0)
        return UnitRefusals::Refused::LacksItem;
    if (level >= 1)
        return UnitRefusals::Refused::HoldsItem;
    return UnitRefusals::Refused::UnitUser;
}

void SCADAConnection::refusalCame(int command)
{
    // Only a unit user logged in has items to ask for.
    if (m_loginCompleted && !m_openWithoutLogin) {
        // When neither question could be sent no answer would ever release the refusal, so it is
        // told at once below.
        if (askOwnItems() > 0) {
            // The unit answers in order: every own question still open is answered first.
            m_refusalsToWord.append({command, m_controlAsked + m_userAdminAsked});
            return;
        }
    }
    tellRefusal(command);
}

// The text is built once, so the general signal and the typed answer carry the same words.
void SCADAConnection::tellRefusal(int command)
{
    const QString text = UnitRefusals::text(command, refusedWho(command));
    emit unitRefused(command, text);
    tellAnswer(command, false, text);
}

void SCADAConnection::ownItemAnswered()
{
    // The due refusals are gathered first and told after the loop. Telling emits signals, and a
    // handler that led to another refusal would change m_refusalsToWord under the iterator.
    QList<int> told;
    for (auto refusal = m_refusalsToWord.begin(); refusal != m_refusalsToWord.end();) {
        // Each answer counts for every waiting refusal, also for those not yet due.
        if (--refusal->answersLeft > 0) {
            ++refusal;
            continue;
        }
        told.append(refusal->command);
        refusal = m_refusalsToWord.erase(refusal);
    }
    for (int command : told)
        tellRefusal(command);
}

// Each counter rises only when its question was built, because refusalCame adds both up as the
// number of answers still to come.
int SCADAConnection::askOwnItems()
{
    if (m_openWithoutLogin)
        return 0;
    int asked = 0;
    if (requestAuth(QString::fromLatin1(ControlItem))) {
        ++m_controlAsked;
        ++asked;
    }
    if (requestAuth(QString::fromLatin1(UserAdminItem))) {
        ++m_userAdminAsked;
        ++asked;
    }
    return asked;
}

// Hashes the zero-padded password followed by the challenge with SHA-1, which gives 20 bytes. Both
// the padding and the order are part of the result, so changing either yields a different answer.
QByteArray SCADAConnection::loginResponse(const QString &password, const QByteArray &challenge)
{
    QByteArray block(512, '\0');
    QByteArray bytes = password.toLatin1();
    int copied = 0;
    // Copying stops at the first zero byte or after 511 bytes, so the block's last byte stays
    // zero.
    while (copied < 511 && copied < bytes.size() && bytes.at(copied) != '\0') {
        block[copied] = bytes.at(copied);
        ++copied;
    }
    // Rounds the length up to a multiple of 8: 5 characters hash 8 bytes, 8 hash 8, 9 hash 16, and
    // an empty password hashes none, leaving the challenge alone. The cap keeps the read inside
    // the block.
    int n = (int(password.size()) + 7) / 8 * 8;
    if (n > 512)
        n = 512;
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(QByteArrayView(block.constData(), n));
    hash.addData(challenge);
    QByteArray answer = hash.result();
    // Overwrites both local copies of the password before their buffers are released.
    block.fill('\0');
    bytes.fill('\0');
    return answer;
}

void SCADAConnection::setLocalUserInfo(const QString &login, const QString &computerName, const QString &user,
                                       const QString &company, const QString &group)
{
    m_login = login;
    m_computerName = computerName;
    m_user = user;
    m_userCompany = company;
    m_group = group;
    // On a closed link the values are only stored, which avoids the log line of a dropped message.
    if (isOpen)
        sendLocalUserInfo();
}

// Unlike setLocalUserInfo this sends without testing the link; on a closed one sendMessage logs
// and drops the message.
void SCADAConnection::handleLocalUserInfo(QString login, QString computerName, QString user, QString company,
                                          QString group)
{
    m_login = login;
    m_computerName = computerName;
    m_user = user;
    m_userCompany = company;
    m_group = group;
    sendLocalUserInfo();
}

void SCADAConnection::sendLocalUserInfo()
{
    Message message;
    message.construct(MESSAGE_SYSTEM_USER_INFO, "SSSSS", m_login.toLatin1(), m_computerName.toLatin1(),
                      m_user.toLatin1(), m_userCompany.toLatin1(), m_group.toLatin1());
    sendMessage(&message);
}

void SCADAConnection::sendLoginResponse(const QString &userName, const QString &password,
                                        const QByteArray &challenge)
{
    QByteArray answer = loginResponse(password, challenge);
    Message message;
    // A message that could not be built is logged by its cause alone; neither the name nor the
    // digest is written to the log.
    if (message.construct(MESSAGE_LOGIN_RESPONSE, "SB", userName.toLatin1(), answer))
        sendMessage(&message);
    else
        DeskLog::line(
            QStringLiteral("MESSAGE_LOGIN_RESPONSE : the user name does not fit in a message; not sent"));
    answer.fill('\0');
}

void SCADAConnection::quitProgram()
{
    Message message;
    // The command carries a fixed confirmation text as its only parameter; reboot does the same
    // with its own text.
    message.construct(MESSAGE_QUIT_PROGRAM, "S", LinkConstants::RestartConfirmation);
    sendMessage(&message);
}

void SCADAConnection::reboot()
{
    Message message;
    message.construct(MESSAGE_REBOOT, "S", LinkConstants::RebootConfirmation);
    sendMessage(&message);
}

bool SCADAConnection::setSystemTime()
{
    quint32 now = quint32(QDateTime::currentSecsSinceEpoch());
    Message message;
    // The second word is the bitwise complement of the first, so the two always XOR to 0xFFFFFFFF.
    message.construct(MESSAGE_SET_SYSTEM_TIME, "ii", qint32(now), qint32(~now));
    sendMessage(&message);
    return true;
}

double SCADAConnection::firmwareVersion() const
{
    bool ok = false;
    // Drops the leading letter and reads the rest as a decimal number: "v1.4" gives 1.4, and
    // "v1.10" gives 1.1, which is below 1.14. An empty text or one such as "v1.7.2" does not parse
    // and gives 0.0.
    double value = m_version.mid(1).toDouble(&ok);
    return ok ? value : 0.0;
}

qint64 SCADAConnection::unitTime() const
{
    // The offset is in seconds; while it is 0 this is the desktop's own time.
    return QDateTime::currentSecsSinceEpoch() + timeOffset;
}

// The accessors hand out references to both members, so callers change them in place and then call
// this to store them.
void SCADAConnection::saveDownloadSettings()
{
    QSettings settings;
    settings.setValue(QStringLiteral("downloadSettingsMask"), m_downloadSettingsMask);
    settings.setValue(QStringLiteral("downloadSettingsAutoDownloadLast3Days"), m_downloadAutoLast3Days);
    settings.sync();
}

void SCADAConnection::onKeepalive()
{
    // Runs every 5 seconds from socketConnected until socketClosed stops the timer.
    sendMessage(int(MESSAGE_GET_SYSTEM_STATUS));
    sendMessage(int(MESSAGE_GET_SYSTEM_TIME));
}

void SCADAConnection::socketConnected()
{
    m_stream->clear();
    m_keepalive->start();
    m_stream->clear();
    // Directly connected handlers run while isOpen is still false, so a message they send here is
    // logged and dropped.
    emit connectionOpened();
    isOpen = true;
    cardListReceived = false;
    m_loginCompleted = false;
    m_cardSerialNumbers.clear();
    // Answers owed on an earlier link never come on this one. Counts carried over would make a
    // refusal wait for too many answers or match an answer to an old change, and old levels could
    // belong to another user.
    m_awaitedChanges.clear();
    m_userAdminLevel = -1;
    m_userAdminAsked = 0;
    m_controlLevel = -1;
    m_controlAsked = 0;
    m_refusalsToWord.clear();
    m_notificationCountsAsked = 0;
    Message message;
    // Both greetings must follow isOpen = true, or sendMessage would drop them. One Message object
    // is rebuilt for the second.
    message.construct(MESSAGE_CUSTOMER_TYPE, "S", LinkWords::CustomerWord);
    sendMessage(&message);
    message.construct(MESSAGE_VERSION, "S", LinkWords::DesktopVersion);
    sendMessage(&message);
}

void SCADAConnection::socketClosed()
{
    m_keepalive->stop();
    m_stream->clear();
    // Cleared before the signal, so handlers of connectionClosed already find the link closed. The
    // controllers are retired only after it, so those handlers can still reach them.
    isOpen = false;
    m_awaitedChanges.clear();
    emit connectionClosed();
    retireCardControllers();
    m_stream->clear();
}

void SCADAConnection::socketReadyRead()
{
    // While the program is closing, arriving bytes stay unread and no further message is
    // dispatched.
    if (DeskHooks::isClosing())
        return;
    QByteArray bytes = m_socket->readAll();
    if (!bytes.isEmpty())
        m_stream->addInputBytes(bytes);
}

void SCADAConnection::closeMessageReceived()
{
    // Set before the socket is closed, so socketReadyRead ignores anything that still arrives.
    DeskHooks::setClosing(true);
    DeskLog::line(QStringLiteral("SCADAConnection closed!"));
    m_socket->close();
    isOpen = false;
    // The offset belongs to the unit just left; with 0, unitTime falls back to the desktop's
    // clock.
    timeOffset = 0;
    m_timeOffsetKnown = false;
    emit connectionClosed();
}

void SCADAConnection::handleOutputDataAdded()
{
    m_stream->writeOutputData(m_socket);
}

void SCADAConnection::handleNewMessage(Message *message)
{
    dispatchMessage(message);
    // The message returns to the stream for reuse, so no handler may keep the pointer beyond the
    // dispatch.
    m_stream->addFreeMessage(message);
}

void SCADAConnection::handleStreamError(QString text)
{
    emit connectionStreamError(text);
    DeskLog::linef("Stream error: %s", text.toLatin1().constData());
    // The link is given up rather than resumed in the middle of the stream.
    m_socket->close();
}

void SCADAConnection::completeLogin()
{
    // Once per link: a second completion would ask everything again and repeat the login's boxes.
    if (m_loginCompleted) {
        m_drops.note("MESSAGE_CHECK_LOGIN_REQUIRED",
                     QStringLiteral("login completion nobody asked for; dropped"));
        return;
    }
    // Set before the requests go out, so a completion arriving meanwhile is already turned away.
    m_loginCompleted = true;
    sendMessage(int(MESSAGE_GET_JOB));
    sendMessage(int(MESSAGE_GET_SYSTEM_TIME));
    sendMessage(int(MESSAGE_GET_SYSTEM_STATUS));
    sendMessage(int(MESSAGE_GET_TEMPERATURE_STD_MAX));
    sendMessage(int(MESSAGE_SNMP_GET_STATUS));
    sendMessage(int(MESSAGE_GET_INSTALLED_PACKAGES));
    if (!liveValuesMode)
        m_downloadData->requestStorageLocation();

    // Empty or a single letter means no version number is known yet, so it is asked for instead of
    // choosing requests by it.
    if (m_version.size() <= 1) {
        emit requestVersionUpdate();
    } else {
        double v = firmwareVersion();
        DeskLog::linef("Firmware version: %s", m_version.toLatin1().constData());
        // The thresholds add up. A unit at v1.5 is asked for notifications, the card list and the
        // network settings; v1.7 adds Company and Location; v1.8 adds the display properties.
        // Below 1.14, or without the leading "v", only a version update is requested, and no card
        // list is asked for.
        if (m_version.startsWith(QLatin1Char('v')) && v >= 1.14) {
            Message message;
            if (v >= 1.4) {
                sendMessage(int(MESSAGE_GET_NOTIFICATIONS));
                ++m_notificationCountsAsked;
            }
            if (v > 1.685) {
                for (const char *name : {"Company", "Location"}) {
                    message.construct(MESSAGE_GET_SYSTEM_PROPERTY, "S", name);
                    sendMessage(&message);
                }
            }
            if (v > 1.765) {
                for (const char *name : {"Display.brightness", "Display.timeout", "Display.startupMenu",
                                         "Display.pressureUnits", "Display.temperatureUnits"}) {
                    message.construct(MESSAGE_GET_SYSTEM_PROPERTY, "S", name);
                    sendMessage(&message);
                }
            }
            sendMessage(int(MESSAGE_GET_CARD_LIST));
            sendMessage(int(MESSAGE_GET_NETWORK_SETTINGS));
        } else {
            emit requestVersionUpdate();
        }
    }
    // A logged-in user's "UserAdmin" allows every change: a refusal of its changes then
    // means the unit could not make or save them; "Control" allows most of them.
    askOwnItems();
    // Emitted last, so requests made by its handlers queue behind those above, and emitted
    // whatever the version was.
    emit loginComplete();
}

// Builds the header and collects the gauges in one pass, then writes the values from that list, so
// each value stands under its own name. Pressures and temperatures are converted to the units
// currently selected.
QString SCADAConnection::liveValuesCsv() const
{
    // Unit texts in the header are quoted only when they would break the CSV line.
    auto field = [](const QString &text) {
        if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) &&
            !text.contains(QLatin1Char('\r')) && !text.contains(QLatin1Char('\n')))
            return text;
        QString quoted = text;
        // Inner quotes are doubled before the text is wrapped: a"b becomes "a""b".
        quoted.replace(QLatin1String("\""), QLatin1String("\"\""));
        return QLatin1Char('"') + quoted + QLatin1Char('"');
    };
    const unitsConversion pressure = findUnitsClass(QStringLiteral("Pressure")).currentConversion;
    const unitsConversion temperature = findUnitsClass(QStringLiteral("Temperature")).currentConversion;

    QString text = QStringLiteral("DATETIME");
    int rowTime = 0;
    QList<GaugeController *> gauges;
    for (CardController *card : m_cards) {
        unsigned type = unsigned(card->cardType());
        // The cast below is valid only for gauge driver cards, so every other type has to be
        // skipped first.
        if (!CardType::isGaugeDriver(type))
            continue;
        for (GaugeController *gauge : static_cast<GenericGaugeCardController *>(card)->gauges) {
            text += QLatin1Char(',') + field(gauge->name() + QLatin1String("_PRESS")) + QLatin1Char(',') +
                    field(gauge->name() + QLatin1String("_TEMP"));
            // Each gauge overwrites the time, so the row carries that of the last gauge listed.
            // Without gauges it stays 0, and the row shows the start of the Unix epoch in local
            // time.
            rowTime = gauge->lastTimestamp();
            gauges.append(gauge);
        }
    }
    text += QLatin1Char('\n') + QDateTime::fromSecsSinceEpoch(rowTime).toLocalTime().toString(
                                    QStringLiteral("MM/dd/yyyy hh:mm:ss"));
    // Two gauges give five columns: the time, then pressure and temperature of the first, then
    // those of the second.
    for (GaugeController *gauge : gauges) {
        text += QLatin1Char(',') + generalNumber(pressure.toScaled(gauge->lastPressure())) +
                QLatin1Char(',') + generalNumber(temperature.toScaled(gauge->lastTemperature()));
    }
    text += QLatin1Char('\n');
    return text;
}
