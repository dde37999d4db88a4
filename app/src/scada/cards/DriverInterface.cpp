// The card driver devices: DriverRegisterRequest records on the control devices, the
// I/O devices, the card I/O processes and the routing of their line data.
#include "DriverInterface.h"
#include "link/ConnectionManager.h"

#include <vector>

#include "CardTypeTable.h"
#include "DisplayCard.h"
#include "ExpansionCard.h"
#include "GaugeSimCard.h"
#include "System.h"
#include "gauges/GaugeManager.h"
#include "process/ExternalProcess.h"
#include "process/ExternalProcessManager.h"

#include "DebugText.h"
#include "IOKeeperProtocol.h"
#include "Message.h"
#include "ProcessProtocol.h"
#include "UnitPaths.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>
#include <QtEndian>

#include "carddev.h"
#include "carddev_protocol.h"

#include <fcntl.h>
#include <unistd.h>

// Holds the handles of the control and I/O devices and connects the cards with two child
// processes, iokeeper and panelkeeper. open() gets the handles, turns streaming on and reads the
// card types; register access then sends request records through a control device, with slot 0
// serving the driver-level requests. Incoming sample blocks go to the slot's simulator or gauge
// manager and are acknowledged to the I/O process. close(), which the destructor also calls, ends
// the children and closes the handles.
DriverInterface::DriverInterface(QObject *parent)
    : QObject(parent), _debug(new DebugTextTarget(QStringLiteral("DriverInterface")))
{
    // A closed device is marked by -1, because 0 is a valid file descriptor.
    for (int slot = 0; slot < SlotCount; ++slot) {
        _controlDevices[slot] = -1;
        _ioDevices[slot] = -1;
    }
}

DriverInterface::~DriverInterface()
{
    close();
    delete _debug;
}

QString DriverInterface::deviceName(const QString &folder, const char *kind, int slot) const
{
    QString name = folder + QStringLiteral("/scada_") + QLatin1String(kind);
    // Slot 0 keeps the bare name and the others get a letter: for kind ctl in /dev, slot 0 gives
    // /dev/scada_ctl, slot 1 /dev/scada_ctl_a and slot 3 /dev/scada_ctl_c.
    if (slot > 0)
        name += QStringLiteral("_") + QLatin1Char(char('a' + slot - 1));
    return name;
}

bool DriverInterface::open()
{
    // The slot 0 control device decides the folder for all devices: if it is not found under /dev,
    // every name is built under /root.
    const QString folder = QFileInfo::exists(UnitPaths::machinePath(QStringLiteral("/dev/scada_ctl")))
                               ? QStringLiteral("/dev")
                               : QStringLiteral("/root");
    for (int slot = 0; slot < DeviceSlots; ++slot) {
        // Opening only negative handles lets open() be called again: devices already open keep
        // their handle and the others get another try.
        if (_controlDevices[slot] < 0)
            _controlDevices[slot] = carddev_open(
                UnitPaths::machinePath(deviceName(folder, "ctl", slot)).toLocal8Bit().constData(), O_RDWR);
    }
    for (int slot = 0; slot < DeviceSlots; ++slot) {
        if (_ioDevices[slot] < 0)
            _ioDevices[slot] = carddev_open(
                UnitPaths::machinePath(deviceName(folder, "io", slot)).toLocal8Bit().constData(), O_RDWR);
    }
    for (int slot = 0; slot < DeviceSlots; ++slot) {
        if (_ioDevices[slot] < 0)
            continue;
        qint32 on = 1;
        carddev_ioctl(_ioDevices[slot], CARDDEV_IOCTL_STREAM_ON, reinterpret_cast<unsigned long>(&on));
    }
    quint32 types[7] = {};
    // The types are taken over only from a complete answer of 28 bytes, so a short or failed read
    // leaves the earlier ones in place. Word 0 belongs to slot 1, hence the shift by one.
    if (readRegisterDriver(CARDDEV_DRIVER_CARD_TYPES, 7, types) == int(sizeof types))
        for (int slot = 1; slot <= 7; ++slot)
            _cardTypes[slot] = types[slot - 1];
    DebugText::send(_debug, "open()");
    for (int slot = 1; slot <= 7; ++slot)
        DebugText::send(_debug, "open() slot %c card type: 0x%08X", 'A' + slot - 1, _cardTypes[slot]);
    return true;
}

void DriverInterface::close()
{
    ExternalProcessManager *manager = g_pSystem ? g_pSystem->processManager() : nullptr;
    if (manager && _displayProcessHandle >= 0)
        manager->endProcess(_displayProcessHandle);
    if (manager && _ioProcessHandle >= 0)
        manager->endProcess(_ioProcessHandle);
    // All handles go back to -1, so a second call, such as the destructor's after an explicit
    // close(), ends and closes nothing twice.
    _displayProcessHandle = -1;
    _ioProcessHandle = -1;
    for (int slot = 0; slot < SlotCount; ++slot) {
        if (_controlDevices[slot] >= 0)
            carddev_close(_controlDevices[slot]);
        if (_ioDevices[slot] >= 0)
            carddev_close(_ioDevices[slot]);
        _controlDevices[slot] = -1;
        _ioDevices[slot] = -1;
    }
}

quint32 DriverInterface::cardType(int slot) const
{
    if (slot < 0 || slot >= SlotCount)
        return 0;
    return _cardTypes[slot];
}

void DriverInterface::setCardType(int slot, quint32 type)
{
    if (slot >= 0 && slot < SlotCount)
        _cardTypes[slot] = type;
}

// Writes a request header and then reads the answer from the same control device. The result is -1
// for a bad argument or a closed device, 0 when the header was not written in full, and otherwise
// what the read returned, in bytes. A caller that needs every word must compare it with 4 * count.
int DriverInterface::readRegister(int slot, quint16 reg, int count, quint32 *buffer)
{
    if (slot < 0 || slot >= DeviceSlots || _controlDevices[slot] < 0 || count < 0 || count > 0xFFFF)
        return -1;
    quint8 request[CARDDEV_REQUEST_HEADER_SIZE];
    carddev_put_request_header(request, reg, CARDDEV_OP_READ, quint16(count));
    if (carddev_write(_controlDevices[slot], request, sizeof request) != ssize_t(sizeof request))
        return 0;
    const int result = int(carddev_read(_controlDevices[slot], buffer, size_t(count) * 4));
    // Converts just the words that the answer reached: with count 3 and 8 bytes read, words 0 and
    // 1. A negative result converts none.
    for (int i = 0; i < count && i * 4 < result; ++i)
        buffer[i] = qFromLittleEndian(buffer[i]);
    return result;
}

quint32 DriverInterface::readRegisterSimple(int slot, quint16 reg)
{
    quint32 value = 0;
    // A failed or short read gives 0, which the caller cannot tell from a register that holds 0;
    // use readRegister() where that matters.
    return readRegister(slot, reg, 1, &value) == 4 ? value : 0;
}

int DriverInterface::writeRegister(int slot, quint16 reg, int count, const quint32 *values)
{
    if (!_quietMode)
        DebugText::send(_debug, "Slot %d : DriverInterface::writeRegister(0x%X, %d)", slot, reg, count);
    if (slot < 0 || slot >= DeviceSlots || _controlDevices[slot] < 0)
        return -1;
    // The count is checked before the record length is worked out from it. A null values pointer
    // is accepted only with count 0, which sends the bare header.
    if (count < 0 || count > MaxWriteWords || (count > 0 && !values)) {
        DebugText::send(_debug, "Slot %d : writeRegister of %d words refused", slot, count);
        return -1;
    }
    const int length = CARDDEV_REQUEST_HEADER_SIZE + 4 * count;
    QByteArray local;
    MemoryCache *cache = g_pSystem ? g_pSystem->memoryCache() : nullptr;
    char *buffer = cache ? cache->acquireBuffer(RequestBufferSize) : nullptr;
    // Without a cache, or when it has no buffer to give, the record is built in local. The length
    // includes the header, so local is then never empty, and the release below uses that to tell
    // whether the buffer came from the cache.
    if (!buffer) {
        local.resize(length);
        buffer = local.data();
    }
    quint8 *record = reinterpret_cast<quint8 *>(buffer);
    carddev_put_request_header(record, reg, CARDDEV_OP_WRITE, quint16(count));
    for (int i = 0; i < count; ++i)
        carddev_put_u32(record + CARDDEV_REQUEST_HEADER_SIZE + 4 * i, values[i]);
    // The length covers header and data, so a complete write of 3 words returns
    // CARDDEV_REQUEST_HEADER_SIZE + 12, not 3 or 12.
    const int result = int(carddev_write(_controlDevices[slot], record, size_t(length)));
    if (cache && local.isEmpty())
        cache->releaseBuffer(buffer);
    return result;
}

// Works like readRegister(), but always through the slot 0 device and with the driver operation
// code.
int DriverInterface::readRegisterDriver(quint16 reg, int count, quint32 *buffer)
{
    if (_controlDevices[0] < 0 || count < 0 || count > 0xFFFF)
        return -1;
    quint8 request[CARDDEV_REQUEST_HEADER_SIZE];
    carddev_put_request_header(request, reg, CARDDEV_OP_DRIVER, quint16(count));
    if (carddev_write(_controlDevices[0], request, sizeof request) != ssize_t(sizeof request))
        return 0;
    // With count 0 the request has been sent but no answer is read, so the buffer may be null.
    if (count == 0)
        return 0;
    const int result = int(carddev_read(_controlDevices[0], buffer, size_t(count) * 4));
    for (int i = 0; i < count && i * 4 < result; ++i)
        buffer[i] = qFromLittleEndian(buffer[i]);
    return result;
}

bool DriverInterface::toggleWatchdog()
{
    if (_controlDevices[0] < 0)
        return false;
    quint8 request[CARDDEV_REQUEST_HEADER_SIZE];
    // The header alone is the command: its count is 0 and no answer is read.
    carddev_put_request_header(request, CARDDEV_DRIVER_WATCHDOG, CARDDEV_OP_DRIVER, 0);
    return carddev_write(_controlDevices[0], request, sizeof request) == ssize_t(sizeof request);
}

bool DriverInterface::readSystemTemperatures(float &die, float &ambient)
{
    quint32 words[2] = {};
    readRegisterDriver(CARDDEV_DRIVER_TEMPERATURES, 2, words);
    // The words are signed tenths of a degree. 253 gives 25.3, and 0xFFFFFFF6 gives -1.0 because
    // the cast to qint32 turns it into -10 before the division.
    die = float(qint32(words[0])) / 10.0f;
    ambient = float(qint32(words[1])) / 10.0f;
    return true;
}

void DriverInterface::setFreq(int slot, int frequencyHz)
{
    if (slot < 0 || slot >= SlotCount || _controlDevices[slot] < 0)
        return;
    DebugText::send(_debug, "Changing slot %d frequency to %d", slot, frequencyHz);
    // The slot sits from bit 28 upward and the frequency below it: slot 2 at 1000000 Hz gives
    // 0x200F4240. The frequency must be non-negative and below 268435456, or its bits would run
    // into the slot.
    const unsigned long argument =
        (static_cast<unsigned long>(slot) << 28) | static_cast<unsigned long>(frequencyHz);
    carddev_ioctl(_controlDevices[slot], CARDDEV_IOCTL_SPI_CLOCK, argument);
    delay(1);
}

int DriverInterface::writeIO(int slot, const void *bytes, int length)
{
    // A refused call returns 0. Otherwise the result is that of the write, so a caller must
    // compare it with length to know that all bytes went out.
    if (slot < 0 || slot >= DeviceSlots || _ioDevices[slot] < 0 || length < 0)
        return 0;
    return int(carddev_write(_ioDevices[slot], bytes, size_t(length)));
}

ExpansionCard *DriverInterface::findCardByType(quint32 type) const
{
    if (!g_pSystem)
        return nullptr;
    // The search runs upward from slot 1, so with two cards of the same type the lower slot wins.
    for (int slot = 1; slot <= 7; ++slot) {
        ExpansionCard *card = g_pSystem->cardInSlot(slot);
        if (card && card->type() == type)
            return card;
    }
    return nullptr;
}

bool DriverInterface::launchIOProcess()
{
    if (!g_pSystem || !g_pSystem->processManager())
        return false;
    // The slots of the line-data cards become the arguments: such cards in slots 2 and 5 give
    // "iokeeper 2 5". With no such card the process is started without arguments.
    QString commandLine = QStringLiteral("iokeeper");
    for (int slot = 1; slot <= 7; ++slot) {
        ExpansionCard *card = g_pSystem->cardInSlot(slot);
        if (card && CardType::carriesLineData(card->type())) {
            DebugText::send(_debug, "launchIOProcess() card in slot %d", slot);
            commandLine += QStringLiteral(" %1").arg(slot);
        }
    }
    // This starts no second display process if the firmware check has already launched one, since
    // launchDisplayProcess() then just returns the existing handle.
    launchDisplayProcess();
    _ioProcessHandle = g_pSystem->processManager()->addProcess(commandLine, true, 0);
    return _ioProcessHandle > 0;
}

// Starts panelkeeper for the first display card found and remembers its handle. With no display
// card the handle is returned unchanged, so callers must test for a value above 0.
int DriverInterface::launchDisplayProcess()
{
    if (_displayProcessHandle > 0 || !g_pSystem || !g_pSystem->processManager())
        return _displayProcessHandle;
    for (int slot = 1; slot <= 7; ++slot) {
        ExpansionCard *card = g_pSystem->cardInSlot(slot);
        if (card && CardType::isDisplay(card->type())) {
            _displayProcessHandle =
                g_pSystem->processManager()->addProcess(QStringLiteral("panelkeeper"), true, 0);
            break;
        }
    }
    return _displayProcessHandle;
}

bool DriverInterface::waitForDisplayProcess(int timeoutMs)
{
    ExternalProcessManager *manager = g_pSystem ? g_pSystem->processManager() : nullptr;
    ExternalProcess *process =
        manager && _displayProcessHandle > 0 ? manager->findProcess(_displayProcessHandle) : nullptr;
    // Past this test g_pSystem cannot be null, because a process is found only through its
    // manager. The bus must be running too, since both the keepalive and the answer depend on it.
    if (!process || process->pid() <= 0 || !g_pSystem->pubSubInterface()->isRunning())
        return false;
    // A keepalive sent before the child joined the bus is lost, so it is repeated; the
    // answer stays queued for the main loop.
    const QString reply = ExtProcProtocol::fromChildToken(process->pid());
    QElapsedTimer timer;
    timer.start();
    // The call blocks until an answer is queued or the time is up. The limit is tested only
    // between rounds, so the last wait can run past timeoutMs.
    while (timer.elapsed() < timeoutMs) {
        Message keepalive;
        if (keepalive.construct(ExtProcProtocol::CommandKeepalive, ExtProcProtocol::KeepaliveFormat,
                                qint32(getpid())))
            process->sendProcessMessage(keepalive);
        if (g_pSystem->waitForQueuedRecord(reply, 250))
            return true;
    }
    DebugText::send(_debug, "display process pid %d did not answer within %d ms", int(process->pid()),
                    timeoutMs);
    return false;
}

// False means that nothing was sent, so the caller can use another route without sending twice.
// True means that the message was handed over, not that the child has read it.
bool DriverInterface::sendToProcess(int handle, const Message &message)
{
    ExternalProcessManager *manager = g_pSystem ? g_pSystem->processManager() : nullptr;
    ExternalProcess *process = manager && handle >= 0 ? manager->findProcess(handle) : nullptr;
    if (!process || process->pid() <= 0)
        return false; // not running now: the caller falls back to the program's own token
    process->sendProcessMessage(message);
    return true;
}

void DriverInterface::sendToIOProcess(const Message &message)
{
    if (sendToProcess(_ioProcessHandle, message))
        return;
    DebugText::send(_debug, "COULD NOT FIND IOPROC PROCESS %d", _ioProcessHandle);
    // iokeeper also reads its own token, so an iokeeper this unit did not start (or one
    // between supervision rounds) still gets its acknowledgement.
    if (g_pSystem)
        g_pSystem->sendTokenMessage(ioProcessToken(), message);
}

void DriverInterface::sendDisplayProcessMessage(const Message &message)
{
    if (sendToProcess(_displayProcessHandle, message))
        return;
    DebugText::send(_debug, "COULD NOT FIND DISPLAYPROC PROCESS %d", _displayProcessHandle);
    // panelkeeper also reads its own token (as for the LED commands).
    if (g_pSystem)
        g_pSystem->sendTokenMessage(displayProcessToken(), message);
}

ExpansionCard *DriverInterface::lineDataCard(int slot, const char *wrongTypeText)
{
    ExpansionCard *card = g_pSystem ? g_pSystem->cardInSlot(slot) : nullptr;
    if (!card) {
        DebugText::send(_debug, "no card for slot %d", slot);
        return nullptr;
    }
    // wrongTypeText serves as a format string with the slot as its one argument, so it must
    // contain exactly one %d.
    if (!CardType::carriesLineData(card->type())) {
        DebugText::send(_debug, wrongTypeText, slot);
        return nullptr;
    }
    return card;
}

void DriverInterface::acknowledgeLineData(int slot, int count, bool transition)
{
    Message ack;
    // The limits let a rejected block be acknowledged even with bad arguments: slot -1 goes out as
    // slot 0, and a count of -5 as 0.
    if (ack.construct(transition ? IOProcessProtocol::LineDataTRAck : IOProcessProtocol::LineDataAck, "ci",
                      qint8(qBound(0, slot, SlotCount - 1)), qint32(qMax(0, count))))
        sendToIOProcess(ack);
}

// Checks the block, aligns the sequence number, passes the samples on and acknowledges them. The
// rejecting path acknowledges too, with the count it was given, so a slot without a suitable card
// still answers the I/O process.
void DriverInterface::handleLineData(int slot, quint32 firstSequence, const quint32 *samples, int count)
{
    if (slot < 0 || slot >= SlotCount || count < 0 || (count > 0 && !samples) ||
        !lineDataCard(slot, "card in slot %d is not a gauge driver or gauge sim")) {
        acknowledgeLineData(slot, count, false);
        return;
    }
    // _nextSequence holds the number expected next. On a mismatch the incoming number wins and no
    // samples are filled in or dropped: if 500 was expected and 520 arrives, the block counts from
    // 520.
    if (qint32(firstSequence) != _nextSequence[slot]) {
        DebugText::send(_debug, "ADJUSTING START SEQUENCE FOR SLOT %d (was %d, now %d)", slot,
                        _nextSequence[slot], qint32(firstSequence));
        _nextSequence[slot] = qint32(firstSequence);
    }
    // The desktops that watch the line get its samples, thinned per connection.
    if (count > 0 && g_pSystem->connectionManager())
        g_pSystem->connectionManager()->broadcastWaveform(slot, samples, count);
    // The gauge line's decoders may replace marker words in place: they get a copy.
    ExpansionCard *card = g_pSystem->cardInSlot(slot);
    // The simulator is tried first, so a simulator card takes the samples itself and its gauge
    // manager is not called from here. An empty block reaches neither.
    if (auto *simulator = qobject_cast<GaugeSimCard *>(card); simulator && count > 0) {
        std::vector<quint32> block(samples, samples + count);
        simulator->addData(block.data(), count, firstSequence);
    } else if (card && card->gaugeManager() && count > 0) {
        std::vector<quint32> block(samples, samples + count);
        card->gaugeManager()->addData(block.data(), count, firstSequence);
    }
    // The sum is formed unsigned, where wrapping is defined, while signed overflow is not. A block
    // of 10 that starts at 4294967290 therefore leaves 4 as the next number.
    _nextSequence[slot] = qint32(quint32(_nextSequence[slot]) + quint32(count));
    acknowledgeLineData(slot, count, false);
}

// Takes the TR form of line data, which has no sequence number: _nextSequence stays as it is and
// the desktops get nothing. The words are passed on without a copy, so the receivers get them as
// const. Rejected blocks are acknowledged here as well, with the TR acknowledgement.
void DriverInterface::handleLineDataTR(int slot, const quint32 *words, int count)
{
    if (slot < 0 || slot >= SlotCount || count < 0 || (count > 0 && !words) ||
        !lineDataCard(slot, "card in slot %d is not a gauge driver")) {
        acknowledgeLineData(slot, count, true);
        return;
    }
    DebugText::send(_debug, "processing TR line data for slot %d (%d samples)", slot, count);
    ExpansionCard *card = g_pSystem->cardInSlot(slot);
    if (auto *simulator = qobject_cast<GaugeSimCard *>(card); simulator && count > 0)
        simulator->addDataTR(words, count);
    else if (card && card->gaugeManager() && count > 0)
        card->gaugeManager()->addDataTR(words, count);
    acknowledgeLineData(slot, count, true);
}

void DriverInterface::handleLatestSequences(const qint32 *sequences, int count)
{
    if (!g_pSystem || !sequences)
        return;
    // The array is indexed by slot, so entry 0 is passed over and a count of 4 covers slots 1 to
    // 3. Entries beyond slot 7 are ignored, and a count of 0 or 1 leaves nothing to do.
    const int last = qMin(count - 1, 7);
    for (int slot = 1; slot <= last; ++slot) {
        ExpansionCard *card = g_pSystem->cardInSlot(slot);
        if (card && CardType::isGaugeDriver(card->type()) && card->gaugeManager())
            card->gaugeManager()->handleLatestSequence(sequences[slot]);
    }
}

void DriverInterface::handleCommandSentACK(int slot)
{
    if (!g_pSystem || slot < 0 || slot > 7)
        return;
    ExpansionCard *card = g_pSystem->cardInSlot(slot);
    // An acknowledgement for an empty slot, or for a card that is not a gauge driver, is ignored.
    if (card && CardType::isGaugeDriver(card->type()) && card->gaugeManager())
        card->gaugeManager()->handleCommandSentACK();
}

void DriverInterface::checkForFirmwareUpdates()
{
    if (!g_pSystem)
        return;
    ExpansionCard *found = findCardByType(CardType::Display);
    if (!found)
        found = findCardByType(CardType::DisplayGraphic);
    // The text display is preferred and the graphic one is looked for only without it. If neither
    // is found, display is null and the cards are still checked, just without a progress screen.
    DisplayCard *display = qobject_cast<DisplayCard *>(found);
    // The display process runs before any card is checked, so the progress screens of an
    // update have a reader.
    if (display && launchDisplayProcess() > 0)
        waitForDisplayProcess(10000);
    // One flag is shared by all the checks, so the menu is switched back once, after the last
    // card, and only if some card has set it.
    bool displayUsed = false;
    for (int slot = 1; slot <= 7; ++slot) {
        if (ExpansionCard *card = g_pSystem->cardInSlot(slot))
            card->checkForFirmwareUpdates(display, &displayUsed);
    }
    if (displayUsed && display)
        display->switchToMenu(QStringLiteral("STARTUP"));
}

qint32 DriverInterface::nextSequence(int slot) const
{
    // An invalid slot gives 0, which is also the value of a valid slot whose next number is 0.
    return slot >= 0 && slot < SlotCount ? _nextSequence[slot] : 0;
}

void DriverInterface::delay(int milliseconds) const
{
    // When _delay is set it replaces the sleep and receives the value unchanged, even zero or
    // negative. The real sleep needs a positive value, because the cast to unsigned would turn -1
    // into an enormous wait.
    if (_delay)
        _delay(milliseconds);
    else if (milliseconds > 0)
        QThread::msleep(static_cast<unsigned long>(milliseconds));
}
