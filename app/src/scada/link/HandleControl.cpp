// Handlers of the shells, program and power control, notifications, raw card flash and the
// wireless board.
#include "Connection.h"
#include "ConnectionManager.h"
#include "LinkCommandTable.h"
#include "LinkHandlers.h"
#include "LinkText.h"
#include "UnitItems.h"

#include "System.h"
#include "cards/CardClasses.h"
#include "modbus/MODBUSManager.h"
#include "process/ExternalProcess.h"
#include "process/ExternalProcessManager.h"

#include "LinkConstants.h"
#include "Message.h"

#include <QVector>

namespace
{

// Answers link commands that run shells, restart or power the unit, list notifications, access
// card flash and switch the wireless board. registerControlHandlers ties each command number to a
// handler and an access rule; a handler then gets a LinkRequest, checks the message's format
// string where it has one, acts through g_pSystem and replies on the same request. Where several
// commands share one handler, the handler looks at the command number again to pick its row or
// case. Failure is not reported uniformly: depending on the command it is a negative number, a 0,
// an empty reply or just a debug line.
constexpr int FlashSlots = 20;
// A slot index as cardInSlot() takes it, on the same scale as the flash commands' slots, which run
// from 0 to 19.
constexpr int WirelessSlot = 6;

// ---- Shells ----------------------------------------------------------------------------

// The refusal replies of the shell commands (the dispatcher has logged the refusal).
void refuseShell(const LinkRequest &request)
{
    // Each refusal keeps the format of its own command, with -1 in the leading integer: launch and
    // close share "i", input adds a zero count, and output adds two empty blobs. A new shell
    // command needs a case here, or its refusal goes unanswered.
    switch (request.message.command()) {
    case MESSAGE_INTERACTIVE_LAUNCH:
    case MESSAGE_INTERACTIVE_CLOSE:
        request.reply("i", -1);
        break;
    case MESSAGE_INTERACTIVE_INPUT:
        request.reply("ii", -1, 0);
        break;
    case MESSAGE_INTERACTIVE_OUTPUT:
        request.reply("iBB", -1, QByteArray(), QByteArray());
        break;
    default:
        break; // a refused resize: dropped without a word
    }
}

// Serves all five shell commands. It does no format check and sends no reply of its own once a
// process manager exists: the whole message is handed over with the connection's ID. A request
// without a connection is dropped, since there would be no ID to pass on.
void handleShell(const LinkRequest &request)
{
    const int command = request.message.command();
    Connection *connection = request.connection;
    if (!connection)
        return;
    // Logged before the process manager is looked up, so the line records the request, not that a
    // session really started or ended.
    if (command == MESSAGE_INTERACTIVE_LAUNCH)
        logToBoth(QStringLiteral("Interactive session launched"));
    else if (command == MESSAGE_INTERACTIVE_CLOSE)
        logToBoth(QStringLiteral("Interactive session closed"));
    ExternalProcessManager *processes = g_pSystem->processManager();
    if (!processes) {
        // Without a process manager just the launch is answered, with the same -1 that a refusal
        // gives; the other shell commands end silently.
        if (command == MESSAGE_INTERACTIVE_LAUNCH)
            request.reply("i", -1);
        return;
    }
    processes->handleMessage(connection->connectionID(), request.message);
}

// ---- Program and power control ---------------------------------------------------------

struct PowerCommand {
    // One row per command: the number to match, the debug text for a malformed message, and the
    // System method to run. All the methods must share the signature that takes one string,
    // because handlePower calls them through this pointer.
    int command;
    const char *badFormat;
    bool (System::*operation)(const QString &);
};
// A row here only selects the operation. The command must also be added in
// registerControlHandlers, where each one has its own refusal text.
const PowerCommand PowerCommands[] = {
    {MESSAGE_QUIT_PROGRAM, "MESSAGE_QUIT_PROGRAM: bad format!", &System::restartApplication},
    {MESSAGE_REBOOT, "MESSAGE_REBOOT: bad format!", &System::rebootSystem},
    {MESSAGE_HALT, "MESSAGE_HALT: bad format!", &System::haltSystem},
    {MESSAGE_POWER_CYCLE, "MESSAGE_POWER_CYCLE: bad format!", &System::powerCycleSystem},
};

// Finds the row for the command and passes the message's single string to that row's System
// method. A message that isn't "S" is logged and gets no reply, and nothing is run.
void handlePower(const LinkRequest &request)
{
    for (const PowerCommand &power : PowerCommands) {
        if (power.command != request.message.command())
            continue;
        if (!request.message.formatIs("S")) {
            request.manager.debug("%s", power.badFormat);
            return;
        }
        (g_pSystem->*power.operation)(QString::fromLatin1(request.message.parameterAsString(0)));
        // Sent after the operation has returned. The reply is empty, so it doesn't carry the
        // operation's bool result.
        request.replyEmpty();
        return;
    }
}

void handleCanPowerCycle(const LinkRequest &request)
{
    request.reply("c", g_pSystem->canPowerCycle() ? 1 : 0);
}

// The replies run opposite to most handlers: a successful restart is only logged, while an empty
// reply means that there is no MODBUS manager or that it turned the port down. A malformed message
// gets neither.
void handleRestartModbusProcess(const LinkRequest &request)
{
    if (!request.message.formatIs("i")) {
        request.manager.debug("MESSAGE_RESTART_MODBUS_PROCESS: bad format!");
        return;
    }
    const int port = request.message.parameterAsInt32(0);
    MODBUSManager *modbus = g_pSystem->modbusManager();
    if (modbus && modbus->restartProcess(port)) {
        request.manager.debug("MESSAGE_RESTART_MODBUS_PROCESS: restarting port %d", port);
        return;
    }
    request.manager.debug("MESSAGE_RESTART_MODBUS_PROCESS: error!");
    request.replyEmpty();
}

// ---- Notifications ---------------------------------------------------------------------

// The unit program's notifications first, then each child process's, in list order.
QList<const Notification *> allNotifications()
{
    // Holds addresses, not copies, so the list is good only while the notifications stay where
    // they are. Both callers build it afresh and finish with it within one request.
    QList<const Notification *> all;
    for (const Notification &notification : g_pSystem->notifications())
        all << &notification;
    if (ExternalProcessManager *processes = g_pSystem->processManager()) {
        for (const ExternalProcess *process : processes->processes()) {
            for (const Notification &notification : process->notifications())
                all << &notification;
        }
    }
    return all;
}

void handleNotificationCount(const LinkRequest &request)
{
    request.reply("i", qint32(allNotifications().size()));
}

void handleNotification(const LinkRequest &request)
{
    // The index is a position in the combined list, counted from 0. With two notifications of the
    // unit program and three of the first child process, index 2 is that process's first. An index
    // outside the list gets no reply.
    const int index = request.message.parameterAsInt32(0);
    const QList<const Notification *> all = allNotifications();
    if (index < 0 || index >= all.size())
        return;
    const Notification &n = *all.at(index);
    request.reply("iiiSSiii", n.pid(), n.id(), qint32(n.timestamp()), n.text().toLatin1(),
                  n.longText().toLatin1(), n.start(), n.end(), n.current());
}

// ---- Card flash ------------------------------------------------------------------------

void handleReadFlash(const LinkRequest &request)
{
    const Message &m = request.message;
    if (!m.formatIs("cis")) {
        request.manager.debug("MESSAGE_CARD_READ_FLASH: invalid message format!");
        return;
    }
    const int slot = m.parameterAsInt8(0);
    const int address = m.parameterAsInt32(1);
    // The count travels as a signed 16-bit field but is meant unsigned: 40000 arrives as -25536,
    // and the cast to quint16 restores 40000. The reply casts it back to the same 16 bits.
    const int count = quint16(m.parameterAsInt16(2));
    if (slot < 0 || slot >= FlashSlots) {
        request.manager.debug("MESSAGE_CARD_READ_FLASH: bad slot number!");
        return;
    }
    ExpansionCard *card = g_pSystem->cardInSlot(slot);
    if (!card) {
        request.manager.debug("MESSAGE_CARD_READ_FLASH: no card found for slot %d!", slot);
        return;
    }
    request.manager.debug("MESSAGE_CARD_READ_FLASH: about to call readFlash()");
    // The count can be at most 65535, so this buffer holds any read that a request can ask for.
    QVector<quint8> buffer(65536);
    // readFlash() returns the number of bytes read; anything but the full count is dropped, so a
    // client never gets a partial block.
    if (card->readFlash(address, count, buffer.data()) != count) {
        request.manager.debug("MESSAGE_CARD_READ_FLASH: incomplete FLASH read!");
        return;
    }
    request.manager.debug("MESSAGE_CARD_READ_FLASH: back from readFlash()");
    request.reply("cisB", slot, address, qint16(count),
                  Message::Blob{reinterpret_cast<const char *>(buffer.constData()), count});
}

void handleWriteFlash(const LinkRequest &request)
{
    const Message &m = request.message;
    if (!m.formatIs("ciisB")) {
        request.manager.debug("MESSAGE_CARD_WRITE_FLASH: invalid message format!");
        return;
    }
    const int slot = m.parameterAsInt8(0);
    const quint32 guard = quint32(m.parameterAsInt32(1));
    const int address = m.parameterAsInt32(2);
    const int count = quint16(m.parameterAsInt16(3));
    const QByteArray data = m.parameterAsByteArray(4);
    if (slot < 0 || slot >= FlashSlots) {
        request.manager.debug("MESSAGE_CARD_WRITE_FLASH: bad slot number!");
        return;
    }
    // The key must match before the card is even looked up, so a message without it can't reach
    // the flash. Erasing asks for the same key.
    if (guard != LinkConstants::FlashWriteGuard) {
        request.manager.debug("MESSAGE_CARD_WRITE_FLASH: bad write key!");
        return;
    }
    // writeFlash() gets a bare pointer and the count, with no size of the blob. Without this
    // check, a count larger than the blob would make it read past the end of data.
    if (data.size() != count) {
        request.manager.debug("MESSAGE_CARD_WRITE_FLASH: BLOB size != count!");
        return;
    }
    ExpansionCard *card = g_pSystem->cardInSlot(slot);
    if (!card) {
        request.manager.debug("MESSAGE_CARD_WRITE_FLASH: no card found for slot %d!", slot);
        return;
    }
    // Success is 0 here, but 1 for eraseFlashSector() and the byte count for readFlash(), so the
    // three tests can't be copied from one another.
    if (card->writeFlash(address, count, reinterpret_cast<const quint8 *>(data.constData())) != 0) {
        request.manager.debug("MESSAGE_CARD_WRITE_FLASH: FLASH write error!");
        return;
    }
    request.reply("cisc", slot, address, qint16(count), 1);
}

void handleEraseFlash(const LinkRequest &request)
{
    const Message &m = request.message;
    if (!m.formatIs("cii")) {
        request.manager.debug("MESSAGE_CARD_ERASE_FLASH_PAGE: invalid message format!");
        return;
    }
    const int slot = m.parameterAsInt8(0);
    const quint32 guard = quint32(m.parameterAsInt32(1));
    const int address = m.parameterAsInt32(2);
    if (slot < 0 || slot >= FlashSlots) {
        request.manager.debug("MESSAGE_CARD_ERASE_FLASH_PAGE: bad slot number!");
        return;
    }
    if (guard != LinkConstants::FlashWriteGuard) {
        request.manager.debug("MESSAGE_CARD_ERASE_FLASH_PAGE: bad write key!");
        return;
    }
    ExpansionCard *card = g_pSystem->cardInSlot(slot);
    if (!card) {
        request.manager.debug("MESSAGE_CARD_ERASE_FLASH_PAGE: no card found for slot %d!", slot);
        return;
    }
    // The address is passed on as received; the reply repeats it with the slot, so the client can
    // match the answer to its request.
    if (card->eraseFlashSector(address) != 1) {
        request.manager.debug("MESSAGE_CARD_ERASE_FLASH_PAGE: FLASH erase error!");
        return;
    }
    request.reply("cic", slot, address, 1);
}

void handleBootImage(const LinkRequest &request)
{
    if (!request.message.formatIs("cii"))
        request.manager.debug("MESSAGE_CARD_BOOT_IMAGE: invalid message format!");
}

void handleFpgaVersion(const LinkRequest &request)
{
    if (!request.message.formatIs("c"))
        request.manager.debug("MESSAGE_CARD_GET_FPGA_VERSION: invalid message format!");
}

// ---- Wireless board --------------------------------------------------------------------

BottomWirelessBoard *wirelessBoard()
{
    // Looked up again for every request, so no pointer to a card is kept between commands. An
    // empty slot, another card type or a failed cast all give null, which each caller must handle.
    ExpansionCard *card = g_pSystem->cardInSlot(WirelessSlot);
    if (!card || card->type() != CardType::BottomWirelessBoard)
        return nullptr;
    return qobject_cast<BottomWirelessBoard *>(card);
}

void handleModemEnable(const LinkRequest &request)
{
    request.manager.debug("MESSAGE_CELLMODEM_MODEM_ENABLE");
    if (!request.message.formatIs("c")) {
        request.replyEmpty();
        return;
    }
    BottomWirelessBoard *board = wirelessBoard();
    if (!board) {
        request.reply("c", 0);
        return;
    }
    // Any nonzero byte switches the modem on. The 1 sent next says that the board was found and
    // the call made; a missing board answers 0, and a malformed message an empty reply.
    board->modemEnable(request.message.parameterAsInt8(0) != 0);
    request.reply("c", 1);
}

void handleWifiEnable(const LinkRequest &request)
{
    request.manager.debug("MESSAGE_CELLMODEM_WIFI_ENABLE");
    if (!request.message.formatIs("cc")) {
        request.replyEmpty();
        return;
    }
    BottomWirelessBoard *board = wirelessBoard();
    if (!board) {
        request.reply("c", 0);
        return;
    }
    // The first byte is reduced to on or off, while the second goes to the board as its plain
    // number.
    board->wifiEnable(request.message.parameterAsInt8(0) != 0, request.message.parameterAsInt8(1));
    request.reply("c", 1);
}

struct WirelessReport {
    int command;
    const char *name;
    void (BottomWirelessBoard::*operation)();
};
// Both the registration loop and handleWirelessReport walk this table, so one new row is enough to
// add a report command.
const WirelessReport WirelessReports[] = {
    {MESSAGE_CELLMODEM_MODEM_INFO, "MESSAGE_CELLMODEM_MODEM_INFO", &BottomWirelessBoard::sendModemInfo},
    {MESSAGE_CELLMODEM_MODEM_STATUS, "MESSAGE_CELLMODEM_MODEM_STATUS", &BottomWirelessBoard::sendModemStatus},
    {MESSAGE_CELLMODEM_WIFI_INFO, "MESSAGE_CELLMODEM_WIFI_INFO", &BottomWirelessBoard::sendWifiInfo},
    {MESSAGE_CELLMODEM_WIFI_STATUS, "MESSAGE_CELLMODEM_WIFI_STATUS", &BottomWirelessBoard::sendWifiStatus},
};

// The board method takes no request and returns nothing, so no reply is sent from here. Without a
// board the debug line is the only effect.
void handleWirelessReport(const LinkRequest &request)
{
    for (const WirelessReport &report : WirelessReports) {
        if (report.command != request.message.command())
            continue;
        request.manager.debug("%s", report.name);
        if (BottomWirelessBoard *board = wirelessBoard())
            (board->*report.operation)();
        return;
    }
}

} // namespace

void registerControlHandlers(LinkHandlerTable &table)
{
    struct ShellRow {
        int command;
        const char *refusalText;
    };
    // The array is local, but the texts are string literals that live as long as the program, so
    // the pointers copied into the access rules stay valid after this function returns.
    const ShellRow shellRows[] = {
        {MESSAGE_INTERACTIVE_LAUNCH, "Unauthorized attempt to launch interactive session!"},
        {MESSAGE_INTERACTIVE_CLOSE, "Unauthorized attempt to close interactive session!"},
        {MESSAGE_INTERACTIVE_INPUT, "Unauthorized attempt to write data to interactive session!"},
        {MESSAGE_INTERACTIVE_OUTPUT, "Unauthorized attempt to read data from interactive session!"},
        {MESSAGE_INTERACTIVE_RESIZE, nullptr},
    };
    for (const ShellRow &row : shellRows) {
        LinkAccess shellAccess;
        shellAccess.item = UnitItems::LaunchShell;
        shellAccess.scope = LinkAccess::Always;
        shellAccess.refusalText = row.refusalText;
        // HandlerReply goes together with the refuse callback: the shell commands need refusals in
        // their own formats, which refuseShell supplies.
        shellAccess.refusal = LinkAccess::HandlerReply;
        shellAccess.refuse = refuseShell;
        table.add(row.command, handleShell, shellAccess);
    }

    table.add(MESSAGE_QUIT_PROGRAM, handlePower,
              adminAccess("Unauthorized attempt to restart the unit program!"));
    table.add(MESSAGE_REBOOT, handlePower, adminAccess("Unauthorized attempt to reboot the unit!"));
    table.add(MESSAGE_HALT, handlePower, adminAccess("Unauthorized attempt to halt the unit!"));
    table.add(MESSAGE_POWER_CYCLE, handlePower,
              adminAccess("Unauthorized attempt to cycle the unit's power!"));
    table.add(MESSAGE_CAN_POWER_CYCLE, handleCanPowerCycle, loginOnly());
    table.add(MESSAGE_RESTART_MODBUS_PROCESS, handleRestartModbusProcess,
              adminAccess("Unauthorized attempt to restart a MODBUS process!"));

    table.add(MESSAGE_GET_NOTIFICATIONS, handleNotificationCount, loginOnly());
    table.add(MESSAGE_NOTIFICATION, handleNotification, loginOnly());

    table.add(MESSAGE_CARD_READ_FLASH, handleReadFlash, loginOnly());
    table.add(MESSAGE_CARD_WRITE_FLASH, handleWriteFlash,
              adminAccess("Unauthorized attempt to write card flash!"));
    table.add(MESSAGE_CARD_BOOT_IMAGE, handleBootImage, loginOnly());
    table.add(MESSAGE_CARD_GET_FPGA_VERSION, handleFpgaVersion, loginOnly());
    table.add(MESSAGE_CARD_ERASE_FLASH_PAGE, handleEraseFlash,
              adminAccess("Unauthorized attempt to erase card flash!"));

    table.add(MESSAGE_CELLMODEM_MODEM_ENABLE, handleModemEnable,
              controlAccess("Unauthorized attempt to switch the cellular modem!"));
    table.add(MESSAGE_CELLMODEM_WIFI_ENABLE, handleWifiEnable,
              controlAccess("Unauthorized attempt to switch the Wi-Fi!"));
    for (const WirelessReport &report : WirelessReports)
        table.add(report.command, handleWirelessReport, loginOnly());
}
