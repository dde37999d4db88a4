// SCADAConnection: the card factory, card message routing and lookups; directory listings
// and the transfer wrappers.
#include "SCADAConnection.h"

#include "CardController.h"
#include "DeskLog.h"
#include "DownloadManager.h"
#include "GaugeControllers.h"
#include "MODBUSMasterCardController.h"
#include "NestedLoops.h"
#include "UnitCommands.h"
#include "VKDControllers.h"
#include "WirelessController.h"

#include <cstring>

// The list order in m_cards follows the order of these calls, and the lookups that return a first
// match depend on it.
void SCADAConnection::addController(CardController *controller, const QString &name)
{
    controller->setName(name);
    m_cards.append(controller);
}

// Rebuilds the slot table from the reported types, then creates a controller for each type handled
// here and asks that card for its state. Existing entries in m_cards are not removed, so new
// controllers are appended after them. A message without the array leaves table and controllers
// alone, but still counts as a received list.
void SCADAConnection::handleCardList(Message *message)
{
    int count = 0;
    const qint32 *types = message->parameterAsInt32Array(0, &count);
    if (types) {
        Message request;
        request.construct(MESSAGE_GET_CARD_SERIAL_NUMBER, "c", -1);
        sendMessage(&request);

        std::memset(m_cardTypes, 0, sizeof(m_cardTypes));
        // Slots are numbered from 1, so the list shifts up by one and slot 0 stays 0. At most
        // SlotCount - 1 entries fit; a longer list is cut. For example, two reported types fill
        // m_cardTypes[1] and m_cardTypes[2], and the rest stay 0 from the memset.
        int kept = qMin(count, SlotCount - 1);
        for (int i = 0; i < kept; ++i)
            m_cardTypes[i + 1] = types[i];

        bool displayListed = false;
        auto sendForSlot = [this](int command, int slot) {
            Message m;
            m.construct(command, "c", slot);
            sendMessage(&m);
        };
        // Ascending slots put the new controllers into m_cards in slot order.
        for (int s = 1; s <= kept; ++s) {
            const unsigned t = unsigned(m_cardTypes[s]);
            switch (t) {
            case CardType::GaugeDriver:
            case CardType::GaugeDriverVKD: {
                DeskLog::linef("slt%d CARDTYPE_GAUGEDRIVER", s);
                auto *c = new GaugeDriverCardController(this, int(t), s, this);
                QString name;
                if (t == CardType::GaugeDriverVKD) {
                    // The flag is set before the signal so that slots can read it. The new
                    // controller is not in m_cards yet at this point, so controllerForSlot cannot
                    // find it from a systemIsVKD slot.
                    isVKD = true;
                    name = QStringLiteral("TEC line");
                    emit systemIsVKD();
                } else {
                    name = QStringLiteral("Line %1").arg(m_cards.size() + 1);
                }
                // Registration comes before the requests because replies reach the controller
                // through controllerForSlot, which searches m_cards.
                addController(c, name);
                sendForSlot(MESSAGE_GET_GAUGEDRIVER_STATUS, s);
                sendForSlot(MESSAGE_GET_GAUGEDRIVER_CALIBRATION, s);
                Message flash;
                flash.construct(MESSAGE_CARD_READ_FLASH, "cis", s,
                                GaugeDriverCardController::FlashConfigAddress,
                                GaugeDriverCardController::FlashConfigLength);
                sendMessage(&flash);
                sendForSlot(MESSAGE_GET_GAUGE_LIST_FOR_CARD, s);
                sendForSlot(MESSAGE_GET_CARD_SERIAL_NUMBER, s);
                DeskLog::linef("slt%d CARDTYPE_GAUGEDRIVER - emitting cardAdded", s);
                // Emitted last, when the card has its name, is in m_cards and its first requests
                // have been handed to sendMessage.
                emit cardAdded(c);
                DeskLog::linef("slt%d CARDTYPE_GAUGEDRIVER - DONE", s);
                break;
            }
            case CardType::BottomWirelessBoard: {
                DeskLog::linef("slt%d CARDTYPE_BOTTOMWIRELESS", s);
                auto *c = new WirelessController(this, s, this);
                addController(c, QStringLiteral("Wireless"));
                emit cardAdded(c);
                break;
            }
            case CardType::GaugeSimulator: {
                DeskLog::linef("slt%d CARDTYPE_GAUGESIM", s);
                auto *c = new GaugeSimCardController(this, s, this);
                addController(c, QStringLiteral("Sim %1").arg(m_cards.size() + 1));
                sendForSlot(MESSAGE_GET_GAUGE_LIST_FOR_CARD, s);
                emit cardAdded(c);
                break;
            }
            // These three types differ only in controller class and name; the status and gauge
            // list requests are shared.
            case CardType::MODBUSMaster:
            case CardType::DGH_D5251:
            case CardType::MorningstarRD1: {
                CardController *c;
                if (t == CardType::MODBUSMaster) {
                    DeskLog::linef("slt%d CARDTYPE_MODBUSMASTER", s);
                    c = new MODBUSMasterCardController(this, s, this);
                    addController(c, QStringLiteral("MODBUS Master"));
                } else if (t == CardType::DGH_D5251) {
                    DeskLog::linef("slt%d CARDTYPE_DGHD5251", s);
                    c = new DGHD5251InputCardController(this, s, this);
                    addController(c, QStringLiteral("DGH D5251"));
                } else {
                    DeskLog::linef("slt%d CARDTYPE_MORNINGSTAR_RD1", s);
                    c = new MorningstarRD1CardController(this, s, this);
                    addController(c, QStringLiteral("Morningstar RD1"));
                }
                sendForSlot(MESSAGE_GET_GAUGEDRIVER_STATUS, s);
                sendForSlot(MESSAGE_GET_GAUGE_LIST_FOR_CARD, s);
                emit cardAdded(c);
                break;
            }
            case CardType::Tarvix: {
                DeskLog::linef("slt%d CARDTYPE_TARVIX", s);
                auto *c = new TarvixCardController(this, s, this);
                addController(c, QStringLiteral("DOD"));
                sendForSlot(MESSAGE_TARVIX_GET_SENSOR_INFO, s);
                sendForSlot(MESSAGE_TARVIX_GET_SENSOR_DATA, s);
                sendForSlot(MESSAGE_TARVIX_GET_CONFIG, s);
                emit cardAdded(c);
                break;
            }
            case CardType::Display:
                DeskLog::linef("slt%d CARDTYPE_DISPLAY", s);
                // A display gets no controller. It is only noted here and reported once after the
                // loop, so hasDisplay also fires with false when the list holds none.
                displayListed = true;
                break;
            case CardType::VKDIO:
            case CardType::VKDRelay: {
                const bool io = t == CardType::VKDIO;
                const char *label = io ? "CARDTYPE_VKD_IO" : "CARDTYPE_VKD_RELAY";
                DeskLog::linef("slt%d %s", s, label);
                // The cast gives both branches of the conditional a common type; two unrelated
                // derived pointers would not compile.
                CardController *c = io ? static_cast<CardController *>(new VKDIOCardController(this, s, this))
                                       : new VKDRelayCardController(this, s, this);
                addController(c, io ? QStringLiteral("Peripherals") : QStringLiteral("Relays"));
                DeskLog::linef("slt%d %s - emitting cardAdded", s, label);
                emit cardAdded(c);
                DeskLog::linef("slt%d %s - DONE", s, label);
                break;
            }
            case 0:
                break;
            default:
                // Types without a case get no controller but stay in m_cardTypes, so hasCardType
                // and slotOfCardType still find them. Analog420Input is one of these, and
                // routeCardMessage relies on its table entry.
                DeskLog::linef("slt%d unhandled CARDTYPE 0x%08X", s, t);
                break;
            }
        }
        emit hasDisplay(displayListed);
    }
    // Set before the signal, and also when the message held no array. routeCardMessage reads it
    // before testing for live values.
    cardListReceived = true;
    emit gotCardList();
}

// Finds the controller a card message belongs to, by fixed slot for wireless commands and by the
// first parameter for the others, then raises the connection-wide signals that depend on the
// content just delivered.
void SCADAConnection::routeCardMessage(Message *message)
{
    const int command = message->command();
    // Only the second-lowest byte decides: 0x1234 would be compared as 0x1200. These commands go
    // to a fixed slot without reading one from the message, and they return before the live value
    // and gauge frame checks below.
    if ((command & 0xFF00) == UnitCommand::WirelessMask) {
        if (CardController *c = controllerForSlot(UnitCommand::WirelessSlot))
            c->handleNewMessage(message);
        return;
    }
    // The format is checked before parameterAsInt8 reads the slot, since a message with another
    // first type carries no slot there.
    if (message->formatString()[0] != 'c') {
        DeskLog::linef(
            "MESSAGE_MASK_CARD : first parameter must be the slot (Int8 type) (%d parameters found)",
            message->parameterCount());
        return;
    }
    const int slot = message->parameterAsInt8(0);
    if (CardController *c = controllerForSlot(slot))
        c->handleNewMessage(message);
    else if (command == MESSAGE_A420IN_LINE_VALUES && slot >= 0 && slot < SlotCount &&
             m_cardTypes[slot] == int(CardType::Analog420Input))
        routeInputCardValues(message);
    // cardListReceived is needed because allLiveValuesPresent returns true for an empty m_cards,
    // which would report completion before any card was known. The test runs after each message
    // that gets this far, so the signal can fire repeatedly while liveValuesMode stays on.
    if (liveValuesMode && cardListReceived && allLiveValuesPresent())
        emit gotAllLiveValues();
    // Depends on the command alone, so it fires even if no controller took the frame.
    if (command == MESSAGE_GAUGE_FRAME)
        emit gotGaugeData();
}

void SCADAConnection::routeInputCardValues(Message *message)
{
    // The 4-20 mA card has no controller: its readings belong to the gauge-driver panel that
    // shows the Inputs tab.
    for (CardController *c : m_cards) {
        const unsigned type = unsigned(c->cardType());
        if (!CardType::isGaugeDriver(type))
            continue;
        auto *driver = static_cast<GaugeDriverCardController *>(c);
        if (!driver->hideInputsTab()) {
            driver->handleNewMessage(message);
            // Only the first matching driver in m_cards order receives the readings; with no match
            // they are dropped.
            return;
        }
    }
}

// Every controller must have complete card info, but only gauge drivers must also have a reading
// on each gauge. A driver with an empty gauge list passes, as does an empty m_cards.
bool SCADAConnection::allLiveValuesPresent() const
{
    for (CardController *c : m_cards) {
        if (!c->cardInfoComplete)
            return false;
        unsigned type = unsigned(c->cardType());
        if (!CardType::isGaugeDriver(type))
            continue;
        for (GaugeController *g : static_cast<GenericGaugeCardController *>(c)->gauges)
            if (!g->hasLastReading())
                return false;
    }
    return true;
}

// Searches the reported slot table rather than the controllers, so it also finds types that have
// none, such as Display.
bool SCADAConnection::hasCardType(int typeId) const
{
    for (int s = 0; s < SlotCount; ++s)
        if (m_cardTypes[s] == typeId)
            return true;
    return false;
}

// Returns null for an empty slot and also for an occupied one whose type gets no controller, so
// callers must test the result.
CardController *SCADAConnection::controllerForSlot(int slot) const
{
    for (CardController *c : m_cards)
        if (c->slot() == slot)
            return c;
    return nullptr;
}

// Returns the first match in m_cards order. Because it looks at controllers, it gives null for a
// Display even when hasCardType reports one.
CardController *SCADAConnection::cardOfType(int typeId) const
{
    for (CardController *c : m_cards)
        if (c->cardType() == typeId)
            return c;
    return nullptr;
}

// Gives the lowest matching slot from the reported table, or -1. The result does not imply that
// controllerForSlot finds a controller there.
int SCADAConnection::slotOfCardType(int typeId) const
{
    for (int s = 0; s < SlotCount; ++s)
        if (m_cardTypes[s] == typeId)
            return s;
    return -1;
}

// Counts controllers, not reported slots, so types that get no controller count as 0.
int SCADAConnection::cardCountOfType(int typeId) const
{
    int count = 0;
    for (CardController *c : m_cards)
        if (c->cardType() == typeId)
            ++count;
    return count;
}

// Returns an empty string unless the gauge exists and its name is known, which lets callers tell a
// real name from a placeholder; gaugeName makes no such distinction.
QString SCADAConnection::knownGaugeName(int slot, int address) const
{
    CardController *c = controllerForSlot(slot);
    if (!c)
        return QString();
    const unsigned type = unsigned(c->cardType());
    // The type test must come before the cast below, which is unchecked and valid only for
    // controllers that hold a gauge list.
    if (type != CardType::GaugeDriver && type != CardType::GaugeDriverVKD && type != CardType::GaugeSimulator)
        return QString();
    for (GaugeController *g : static_cast<GenericGaugeCardController *>(c)->gauges)
        if (g->address() == address && g->nameKnown())
            return g->name();
    return QString();
}

QString SCADAConnection::gaugeName(int slot, int address) const
{
    CardController *c = controllerForSlot(slot);
    if (c) {
        unsigned type = unsigned(c->cardType());
        if (CardType::carriesLineData(type)) {
            for (GaugeController *g : static_cast<GenericGaugeCardController *>(c)->gauges)
                if (g->address() == address)
                    return g->name();
        }
    }
    // Fallback for a missing card, a card type without line data or an unlisted address: slot 3,
    // address 12 gives "slt3_adr12".
    return QStringLiteral("slt%1_adr%2").arg(slot).arg(address);
}

void SCADAConnection::deleteCardControllers()
{
    QList<CardController *> cards;
    // Emptying m_cards first means that code run by the destructors finds no controllers through
    // the lookups, rather than ones being destroyed. The slot table and cardListReceived are left
    // as they were.
    cards.swap(m_cards);
    qDeleteAll(cards);
}

// Detaches the controllers at once, so no further message is routed to them, but leaves their
// deletion to NestedLoops instead of destroying them here as deleteCardControllers does.
void SCADAConnection::retireCardControllers()
{
    QList<CardController *> cards;
    cards.swap(m_cards);
    for (CardController *card : cards)
        NestedLoops::deleteWhenReturned(card);
}

// Starts an asynchronous listing and returns its id. The open reply supplies a handle, entries are
// then fetched one at a time, and a close follows the last. The request stays in
// m_directoryRequests until closeDirectory is called with the id, even after the listing has
// ended.
int SCADAConnection::openDirectory(QObject *receiver, const DirectoryListener &listener,
                                   const QString &remotePath, const QString &nameFilter)
{
    auto *request = new DirectoryRequest;
    request->id = m_nextDirectoryRequestId++;
    request->remotePath = remotePath;
    request->listener = listener;
    request->receiver = receiver;
    // Queued before sending, because handleDirectoryOpen finds the request by searching this list.
    m_directoryRequests.append(request);
    Message message;
    message.construct(MESSAGE_OPEN_DIRECTORY, "SS", remotePath.toLatin1(), nameFilter.toLatin1());
    sendMessage(&message);
    return request->id;
}

// Drops the request and deletes it, so pointers to it are invalid afterwards. Returns false for an
// unknown id.
bool SCADAConnection::closeDirectory(int id)
{
    for (int i = 0; i < m_directoryRequests.size(); ++i) {
        DirectoryRequest *request = m_directoryRequests[i];
        if (request->id != id)
            continue;
        // A handle of -1 means the directory is not open, either because no open reply has come or
        // because the close was already confirmed, so there is nothing to close remotely.
        if (request->handle != -1) {
            Message message;
            message.construct(MESSAGE_CLOSE_DIRECTORY, "i", request->handle);
            sendMessage(&message);
        }
        m_directoryRequests.removeAt(i);
        delete request;
        return true;
    }
    return false;
}

// Sends one step of the listing. With fileCount 3 it asks for indexes 0, 1 and 2 on successive
// calls and closes on the fourth; an empty directory is closed straight away.
void SCADAConnection::requestNext(DirectoryRequest *request)
{
    Message message;
    if (request->nextIndex < request->fileCount)
        message.construct(MESSAGE_GET_FILE_IN_DIR, "ii", request->handle, request->nextIndex);
    else
        message.construct(MESSAGE_CLOSE_DIRECTORY, "i", request->handle);
    sendMessage(&message);
}

void SCADAConnection::handleDirectoryOpen(Message *message)
{
    const QString path = QString::fromLatin1(message->parameterAsString(0));
    for (DirectoryRequest *request : m_directoryRequests) {
        // The reply is matched by path, as the request has no handle yet. If two requests wait on
        // the same path, the earlier one takes the first reply and its handle then excludes it
        // from the next.
        if (request->remotePath != path || request->handle != -1)
            continue;
        request->handle = message->parameterAsInt32(1);
        request->fileCount = message->parameterAsInt32(2);
        request->nextIndex = 0;
        const int id = request->id;
        const qint32 handle = request->handle;
        // Called through a copy: a receiver that closes the request deletes it.
        const auto opened = request->listener.opened;
        if (request->receiver && opened)
            opened(id, request->fileCount);
        // The receiver may not close the request here, but look it up again to be safe.
        for (DirectoryRequest *again : m_directoryRequests)
            if (again->id == id && again->handle == handle)
                requestNext(again);
        // Leaving here is required: the callback may have changed m_directoryRequests, so the
        // outer loop must not go on.
        return;
    }
}

void SCADAConnection::handleDirectoryEntry(Message *message)
{
    const qint32 handle = message->parameterAsInt32(0);
    for (DirectoryRequest *request : m_directoryRequests) {
        if (request->handle != handle)
            continue;
        // Id and handle are copied because the callback may close, and so delete, the request. The
        // search below then finds nothing and the listing stops.
        const int id = request->id;
        const auto entry = request->listener.entry;
        if (request->receiver && entry)
            entry(id, message->parameterAsInt32(1), QString::fromLatin1(message->parameterAsString(2)),
                  message->parameterAsInt32(3), message->parameterAsInt32(4), message->parameterAsInt32(5));
        for (DirectoryRequest *again : m_directoryRequests) {
            if (again->id == id && again->handle == handle) {
                // Advances only once an entry has arrived, so a single entry request is
                // outstanding per listing.
                ++again->nextIndex;
                requestNext(again);
            }
        }
        return;
    }
}

void SCADAConnection::handleDirectoryClose(Message *message)
{
    const qint32 handle = message->parameterAsInt32(0);
    QList<int> closed;
    for (DirectoryRequest *request : m_directoryRequests) {
        if (request->handle == handle) {
            // Cleared before any callback runs, so a receiver that calls closeDirectory from there
            // does not send a second close message. Collecting ids first also keeps callbacks from
            // changing the list during this loop.
            request->handle = -1;
            closed.append(request->id);
        }
    }
    // The receiver may close its request from its Close method: look each one up again.
    for (int id : closed) {
        for (DirectoryRequest *request : m_directoryRequests) {
            if (request->id != id)
                continue;
            // A copy: the receiver may close the request, which deletes it.
            const DirectoryListener listener = request->listener;
            if (request->receiver && listener.closed)
                listener.closed(id);
            // The callback may have removed entries from the list, so this inner loop must end
            // before touching it again.
            break;
        }
    }
}

// The return value is true whatever the manager answers; the transfer number goes out through id,
// which may be null if the caller does not need it.
bool SCADAConnection::startUpload(const QString &localFile, const QString &remotePath, int *id)
{
    int transfer = m_downloadManager->uploadFile(localFile, remotePath, m_transferList);
    if (id)
        *id = transfer;
    return true;
}

bool SCADAConnection::startDownload(const QString &remotePath, const QString &localFile, int *id,
                                    bool optional)
{
    int transfer = m_downloadManager->downloadFile(remotePath, localFile, m_transferList, optional);
    if (id)
        *id = transfer;
    return true;
}

// Hands the file lists to the download manager as one job. The job number written to id is what
// cancelLZFDownload takes.
bool SCADAConnection::startBatch(const QString &remoteFiles, const QString &localFiles, QObject *receiver,
                                 int *id)
{
    int job = m_downloadManager->startLZFDownload(remoteFiles, localFiles, receiver);
    if (id)
        *id = job;
    return true;
}

void SCADAConnection::cancelLZFDownload(int jobId)
{
    // A null result leaves the connections alone. Otherwise the null slot argument removes every
    // connection from these four signals to that receiver, not just those made for this job.
    if (QObject *receiver = m_downloadManager->cancelLZFDownload(jobId)) {
        disconnect(this, &SCADAConnection::batchRecordProgress, receiver, nullptr);
        disconnect(this, &SCADAConnection::batchRecordFailed, receiver, nullptr);
        disconnect(this, &SCADAConnection::batchRecordSuccess, receiver, nullptr);
        disconnect(this, &SCADAConnection::batchJobComplete, receiver, nullptr);
    }
}
