// Handlers of the system commands: identity and status, clock, description, cards, kernel
// version, temperature limit, properties and mnemonics.
#include "Connection.h"
#include "ConnectionManager.h"
#include "LinkHandlers.h"

#include "CardTypeTable.h"
#include "System.h"
#include "cards/CardClasses.h"

#include "Clock.h"
#include "LinkConstants.h"
#include "Message.h"
#include "MnemonicManager.h"
#include "SystemActions.h"

#include <QDateTime>

#include <cstring>

using namespace LinkConstants;

namespace
{

// Answers requests about the unit as a whole: identity, status, clock, cards, limits, properties
// and mnemonics. The handlers work straight on the system object and rely on it being there.
// Reading requests turn its values into a reply, while changing requests check the message, hand
// the values on and answer with one byte. Setting the clock is the longest path: a guard word is
// checked, the system clock is set by a command, and only when that succeeds do the hardware
// clocks follow.
void handleSystemInfo(const LinkRequest &request)
{
    System *system = g_pSystem;
    request.reply("iSSS", qint32(system->systemID()), system->serialNumber().toLatin1(), UnitVersionText,
                  system->comments().toLatin1());
}

void handleSystemStatus(const LinkRequest &request)
{
    const SystemStatus &s = g_pSystem->status();
    // The seventeen format letters pair with the values in order, so a new value needs its letter
    // in the same place. The connection count is cut to one byte: 300 would be told as 44.
    request.reply("ffifciiiifffscfff", s.dieTemperature, s.ambientTemperature, s.freeMemory, s.load,
                  request.manager.connectionCount() & 0xFF, s.internalFree, s.cardFree, s.cardSize,
                  qint32(s.time), s.systemVoltage, s.systemCurrent, s.systemTemperature, qint16(s.apvcc),
                  qint8(s.flags), s.cpuUser, s.cpuSystem, s.cpuIdle);
}

void handleSystemTime(const LinkRequest &request)
{
    request.reply("i", g_pSystem->currentTime());
}

SystemActions::Result runLogged(const QString &program, const QStringList &arguments,
                                const LinkRequest &request)
{
    QString shown = program;
    // The quotes are for the log line alone, which then shows where each argument ends, as in
    // hwclock "-w". The run itself gets the program and the list unchanged.
    for (const QString &argument : arguments)
        shown += QStringLiteral(" \"%1\"").arg(argument);
    // Logged before the run, so the log names the command even if the call does not return.
    g_pSystem->logSystemMessage(QStringLiteral("system call : %1").arg(shown));
    const SystemActions::Result result = SystemActions::run(program, arguments);
    request.manager.debug("system call %s returned %d", shown.toLatin1().constData(), result.exitCode);
    return result;
}

void handleSetSystemTime(const LinkRequest &request)
{
    const Message &message = request.message;
    if (message.parameterCount() != 2) {
        request.replyEmpty();
        return;
    }
    // Read as unsigned, so seconds beyond 2147483647 stay positive: 2147483648 arrives as a
    // negative number and is turned back by the cast.
    const quint32 time = quint32(message.parameterAsInt32(0));
    const quint32 guard = quint32(message.parameterAsInt32(1));
    // The guard word is computed again from the received time. If the two do not belong together,
    // no command is run and the clock stays as it is.
    if (guard != clockGuard(time)) {
        request.manager.debug("MESSAGE_SET_SYSTEM_TIME: guard word does not match");
        request.replyEmpty();
        return;
    }
    const QString format = QStringLiteral("yyyy-MM-dd hh:mm:ss");
    // Must be read before the date command runs, because afterwards the old time is gone and the
    // log lines need it.
    const QDateTime before = g_pSystem->clock().now().toUTC();
    const QDateTime after = QDateTime::fromSecsSinceEpoch(qint64(time)).toLocalTime();
    // The change is told once the clock took it; a refused one is told as a failure, and
    // neither clock chip is given the time the system clock refused. The reply is hwclock's
    // status, or date's when date failed (never 0: a start failure or a signal reads 255).
    const SystemActions::Result set = runLogged(QStringLiteral("date"), {after.toString(format)}, request);
    int status = set.exitCode;
    if (set.succeeded()) {
        g_pSystem->logSystemMessage(QStringLiteral("System time change: was %1, now %2")
                                        .arg(before.toString(format), after.toString(format)));
        g_pSystem->saveSystemDataFileMessage(QStringLiteral("TIME CHANGE BY USER: was %1, now %2")
                                                 .arg(before.toString(format), after.toString(format))
                                                 .toLatin1()
                                                 .constData());
        // hwclock -w copies the system time into the hardware clock, so it has to follow a
        // successful date. Its exit code then replaces that of date in the reply.
        status = runLogged(QStringLiteral("hwclock"), {QStringLiteral("-w")}, request).exitCode;
        g_pSystem->setAuxRTC(after);
    } else {
        g_pSystem->logSystemMessage(
            QStringLiteral("System time change failed: still %1, not set to %2 (date: %3)")
                .arg(before.toString(format), after.toString(format), set.errorText));
    }
    // Done on success and failure alike, and after the clock may have jumped, so that the
    // connection's activity time starts afresh.
    if (request.connection)
        request.connection->resetLastActivityTimer();
    request.reply("c", status & 0xFF);
}

void handleSetDescription(const LinkRequest &request)
{
    if (!request.message.formatIs("S")) {
        request.manager.debug("MESSAGE_SET_SYSTEM_DESCRIPTION: invalid message format!");
        return;
    }
    const bool saved = g_pSystem->setDescription(QString::fromLatin1(request.message.parameterAsString(0)));
    // 0 means that the description was not saved. A message of another format is left without a
    // reply.
    request.reply("c", saved ? 1 : 0);
}

void handleCardList(const LinkRequest &request)
{
    QList<qint32> types;
    // Each slot gives one entry, so the position tells the slot: the first entry is slot 1. An
    // empty slot or an absent card gives 0 and keeps the later ones in place; a single card in
    // slot 3 reads 0, 0, its type, then zeros.
    for (int slot = 1; slot <= 20; ++slot) {
        ExpansionCard *card = g_pSystem->cardInSlot(slot);
        types.append(card && card->isPresent() ? qint32(card->type()) : 0);
    }
    request.reply("A", types);
}

void handleCardSerialNumber(const LinkRequest &request)
{
    if (!request.message.formatIs("c")) {
        request.replyEmpty();
        return;
    }
    const int slot = request.message.parameterAsInt8(0);
    // Stays empty for a slot without a card and for card types not named below. The reply still
    // goes out with the slot, so the client gets an answer for each well-formed request.
    QString serial;
    // Slot -1 stands for the access panel, which is not a card: panel ID 42 gives "APB42".
    if (slot == -1) {
        serial = QStringLiteral("APB%1").arg(g_pSystem->status().accessPanelID);
    } else if (ExpansionCard *card = g_pSystem->cardInSlot(slot)) {
        // The cast gives access to the flash configuration, and the card type then picks the
        // prefix. Card ID 17 reads "GIC1_17" on a GaugeDriver and "VKD1_17" on a GaugeDriverVKD.
        if (auto *gaugeCard = qobject_cast<GaugeDriverCard *>(card)) {
            if (card->type() == CardType::GaugeDriver)
                serial = QStringLiteral("GIC1_%1").arg(gaugeCard->flashConfig().cardID());
            else if (card->type() == CardType::GaugeDriverVKD)
                serial = QStringLiteral("VKD1_%1").arg(gaugeCard->flashConfig().cardID());
        }
    }
    request.reply("cS", slot, serial.toLatin1());
}

void handleKernelVersion(const LinkRequest &request)
{
    const QString version = g_pSystem->kernelVersion();
    // When no version is known the client gets no reply at all, not an empty text.
    if (version.isEmpty())
        return;
    request.reply("S", version.toLocal8Bit());
}

void handleGetTemperatureLimit(const LinkRequest &request)
{
    // The limit is sent even while it is switched off; the first byte tells whether it applies.
    request.reply("cf", g_pSystem->temperatureStandardDeviationMaxEnabled() ? 1 : 0,
                  g_pSystem->temperatureStandardDeviationMax());
}

void handleSetTemperatureLimit(const LinkRequest &request)
{
    if (!request.message.formatIs("cf")) {
        request.manager.debug("MESSAGE_SET_TEMPERATURE_STD_MAX: bad format!");
        return;
    }
    // Any value but 0 switches the limit on. The number is passed along in both cases, so a
    // request that switches the limit off must carry one too.
    const bool saved = g_pSystem->setTemperatureStandardDeviationMax(request.message.parameterAsInt8(0) != 0,
                                                                     request.message.parameterAsFloat(1));
    request.reply("c", saved ? 1 : 0);
}

void handleGetProperty(const LinkRequest &request)
{
    if (!request.message.formatIs("S")) {
        request.manager.debug("MESSAGE_GET_SYSTEM_PROPERTY: invalid message format!");
        return;
    }
    const QByteArray name(request.message.parameterAsString(0));
    // The name is decoded for the lookup only; the reply echoes the bytes as they came, so the
    // client can match it to its request.
    QByteArray value = g_pSystem->getProperty(QString::fromLatin1(name));
    g_pSystem->debug("Got system property %s", name.constData());
    // The value travels as a counted block and still ends like a C string: 3 bytes are sent as 4,
    // and an empty value as a single zero byte.
    value.append('\0');
    Message reply;
    reply.construct(request.message.command(), "SB", name, value);
    request.sendBuilt(reply, "SB", false);
}

void handleSetProperty(const LinkRequest &request)
{
    if (!request.message.formatIs("SB")) {
        request.manager.debug("MESSAGE_SET_SYSTEM_PROPERTY: invalid message format!");
        return;
    }
    // The value is handed on as raw bytes, and no ending zero is added here as it is in the
    // reading reply.
    const bool written = g_pSystem->setProperty(QString::fromLatin1(request.message.parameterAsString(0)),
                                                request.message.parameterAsByteArray(1));
    request.reply("c", written ? 1 : 0);
}

void handleDeleteProperty(const LinkRequest &request)
{
    if (!request.message.formatIs("S")) {
        request.manager.debug("MESSAGE_DELETE_SYSTEM_PROPERTY: invalid message format!");
        return;
    }
    g_pSystem->deleteProperty(QString::fromLatin1(request.message.parameterAsString(0)));
    // Tells that the request was carried out, not that a property of this name existed.
    request.reply("c", 1);
}

void handleMnemonicList(const LinkRequest &request)
{
    // Without a mnemonic manager the three blocks stay empty and are sent all the same, so the
    // client always gets a list.
    QByteArray names, descriptions, types;
    if (MnemonicManager *mnemonics = g_pSystem->mnemonicManager())
        mnemonics->buildMnemonicList(names, descriptions, types);
    request.reply("BBB", names, descriptions, types);
}

void handleMnemonicValue(const LinkRequest &request)
{
    if (!request.message.formatIs("S")) {
        request.manager.debug("MESSAGE_GET_MNEMONIC_VALUE: invalid message format!");
        return;
    }
    MnemonicManager *mnemonics = g_pSystem->mnemonicManager();
    const QByteArray name(request.message.parameterAsString(0));
    const QString key = QString::fromLatin1(name);
    // -1 stands for a missing manager as well as for an unknown mnemonic. The other cases can
    // therefore use the manager without testing it again.
    const int type = mnemonics ? mnemonics->getMnemonicType(key) : -1;
    switch (type) {
    // Leaves a debug line only; the client gets no reply for a mnemonic that is not found.
    case -1:
        request.manager.debug("MESSAGE_GET_MNEMONIC_VALUE: missing mnemonic!");
        break;
    // The type picks the form of the reply: 0 is sent as a float, 1 as an integer and any other
    // type as text. The client can tell them apart by the format "Sf", "Si" or "SS".
    case 0:
        request.reply("Sf", name, mnemonics->mnemonicValueAsFloat(key));
        break;
    case 1:
        request.reply("Si", name, mnemonics->mnemonicValueAsInt(key));
        break;
    default:
        request.reply("SS", name, mnemonics->mnemonicValueAsString(key).toLocal8Bit());
        break;
    }
}

} // namespace

void registerSystemHandlers(LinkHandlerTable &table)
{
    // "c" 0 would read as a clock set by a hardware-clock command that exited with 0.
    const LinkAccess clockAccess =
        adminAccess("Unauthorized attempt to set the system time!", LinkAccess::EmptyReply);

    // The reading commands are entered with loginOnly and the changing ones with control access.
    // The clock is the exception, with admin access and an empty reply on refusal, the same reply
    // its handler gives for a wrong guard word.
    table.add(MESSAGE_GET_SYSTEM_INFO, handleSystemInfo, loginOnly());
    table.add(MESSAGE_GET_SYSTEM_STATUS, handleSystemStatus, loginOnly());
    table.add(MESSAGE_GET_SYSTEM_TIME, handleSystemTime, loginOnly());
    table.add(MESSAGE_SET_SYSTEM_TIME, handleSetSystemTime, clockAccess);
    table.add(MESSAGE_SET_SYSTEM_DESCRIPTION, handleSetDescription,
              controlAccess("Unauthorized attempt to change the system description!"));
    table.add(MESSAGE_GET_CARD_LIST, handleCardList, loginOnly());
    table.add(MESSAGE_GET_CARD_SERIAL_NUMBER, handleCardSerialNumber, loginOnly());
    table.add(MESSAGE_GET_KERNEL_VERSION, handleKernelVersion, loginOnly());
    table.add(MESSAGE_GET_TEMPERATURE_STD_MAX, handleGetTemperatureLimit, loginOnly());
    table.add(MESSAGE_SET_TEMPERATURE_STD_MAX, handleSetTemperatureLimit,
              controlAccess("Unauthorized attempt to change the temperature limit!"));
    table.add(MESSAGE_GET_SYSTEM_PROPERTY, handleGetProperty, loginOnly());
    table.add(MESSAGE_SET_SYSTEM_PROPERTY, handleSetProperty,
              controlAccess("Unauthorized attempt to set a system property!"));
    table.add(MESSAGE_DELETE_SYSTEM_PROPERTY, handleDeleteProperty,
              controlAccess("Unauthorized attempt to delete a system property!"));
    table.add(MESSAGE_GET_MNEMONIC_LIST, handleMnemonicList, loginOnly());
    table.add(MESSAGE_GET_MNEMONIC_VALUE, handleMnemonicValue, loginOnly());
}
