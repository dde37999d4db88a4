// Token dispatch: the reader thread queues copies of records, the main loop drains the
// queue and hands each record, by its token's name, to the object that handles it.
#include "System.h"

#include "LinkConstants.h"

#include "cards/CardClasses.h"
#include "cards/DriverInterface.h"
#include "gauges/Gauge.h"
#include "gauges/GaugeManager.h"
#include "link/ConnectionManager.h"
#include "modbus/MODBUSManager.h"
#include "process/ExternalProcessManager.h"

#include "DebugText.h"
#include "Message.h"

#include <QElapsedTimer>
#include <QThread>
#include <QtEndian>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{

// Room for the error-count pairs of one gauge in the gauge list.
constexpr int MaxErrorPairs = 64;

// The decimal number after a prefix (0 when it does not parse), limited to 0..highest.
int slotAfterPrefix(const QString &token, int prefixLength, int highest)
{
    // A suffix that is not wholly a number also ends up as slot 0, and a large one is pulled down
    // to the limit: with a prefix length of 13 and a highest of 20, "LineData.slot7" gives 7,
    // "LineData.slot7x" gives 0 and "LineData.slot99" gives 20.
    bool ok = false;
    int slot = token.mid(prefixLength).toInt(&ok, 10);
    if (!ok)
        slot = 0;
    return qBound(0, slot, highest);
}

// The payload's text up to its first NUL and at most maxLength bytes.
QByteArray textUpToNul(const PubSubMessage *record, int maxLength)
{
    // The search stays within the shorter of payload and limit, so text without a terminator is
    // taken whole and never read past its end. The bytes a, b, NUL, c give "ab".
    const int length = qMin(record->dataLength(), maxLength);
    const char *data = record->data();
    const void *nul = std::memchr(data, '\0', size_t(length));
    return QByteArray(data, nul ? int(static_cast<const char *>(nul) - data) : length);
}

// 32-bit little-endian words of a payload, copied so they are aligned.
std::vector<quint32> wordsOf(const char *bytes, int count)
{
    // A negative count yields an empty vector. The caller must make sure that 4 * count bytes are
    // readable, because this function is not given the payload's length.
    std::vector<quint32> words(size_t(qMax(count, 0)));
    for (int i = 0; i < count; ++i)
        words[size_t(i)] = qFromLittleEndian<quint32>(bytes + 4 * i);
    return words;
}

} // namespace

// The fixed part of the subscription, registered by joinBus before the bus thread starts. A name
// here needs a matching branch in dispatchRecord, or its records only reach the "Got PubSubMessage
// token" log line. The per-slot line data names and the ConnectionManager names are not listed
// here; a late join adds them itself.
QStringList System::wantedTokens()
{
    return {QStringLiteral("Message"),
            QStringLiteral("LogSystemMessage"),
            QStringLiteral("MnemonicChanged.float"),
            QStringLiteral("MnemonicChanged.int"),
            QStringLiteral("MnemonicChanged.Text"),
            QStringLiteral("System.restartApplication"),
            QStringLiteral("System.rebootSystem"),
            QStringLiteral("System.haltSystem"),
            QStringLiteral("System.cardTypes.request"),
            QStringLiteral("System.lineCalibration.request"),
            QStringLiteral("System.gaugeList.request"),
            QStringLiteral("System.tarvix.request"),
            QStringLiteral("System.tarvix.map"),
            QStringLiteral("System.property.set"),
            QStringLiteral("System.property.get"),
            QStringLiteral("GaugeCommand.latestSequences"),
            QStringLiteral("GaugeCommand.sentACK"),
            QStringLiteral("Notification.add"),
            QStringLiteral("Notification.update"),
            QStringLiteral("Notification.delete"),
            QStringLiteral("MODBUS.write"),
            QStringLiteral("HistoricalData.gaugeData")};
}

// The bus takes a plain function and an opaque pointer. joinBus registers this System as that
// pointer, so the cast back is valid, and the System must outlive the bus's use of the callback.
void System::pubSubCallback(void *context, PubSubMessage *record)
{
    static_cast<System *>(context)->handlePubSubMessage(record);
}

// Does no handling itself: it copies the whole record, header included, so that dispatch can later
// read the token and the length from the copy. The queue owns the copy until processPubSubMessages
// frees it with std::free, which is why it is made with malloc.
void System::handlePubSubMessage(const PubSubMessage *record)
{
    if (!record || record->length < PubSubMessage::headerSize)
        return;
    // A copy that cannot be allocated is dropped: nothing relies on every record arriving.
    auto *copy = static_cast<PubSubMessage *>(std::malloc(size_t(record->length)));
    // The allocation and the copy come before or outside the lock's scope as far as possible;
    // giving up here leaves the queue untouched.
    if (!copy)
        return;
    std::memcpy(copy, record, size_t(record->length));
    QMutexLocker locker(&m_recordMutex);
    m_recordQueue.append(copy);
}

// The count is a snapshot: the callback may append another record as soon as the lock is released.
// Records already swapped out by processPubSubMessages are no longer counted.
int System::queuedRecordCount() const
{
    QMutexLocker locker(&m_recordMutex);
    return int(m_recordQueue.size());
}

// One turn of the main loop: join the bus if needed, take the queue, wait briefly if it was empty,
// then dispatch in arrival order. Records that arrive while the handlers run stay queued for the
// next turn.
void System::processPubSubMessages()
{
    QList<PubSubMessage *> records;
    if (!m_pubSubInterface.isRunning() && m_environment.startUp) {
        // Without the bus the turn still waits its 50 ms, and joining is tried again
        // every 5 s. (A System built for tests pumps its bus itself.)
        const quint32 now = getSystemTicks();
        // The unsigned difference stays right when the tick counter wraps: a last attempt at
        // 0xFFFFFF00 and a present tick of 0x00001300 give 0x1400, or 5120, so the retry is due.
        if (quint32(now - m_lastJoinAttempt) >= 5000) {
            m_lastJoinAttempt = now;
            if (!joinBus(true))
                debug("PubSubInterface not joined, retrying in 5 seconds");
        }
        // Tested again because the join just above may have succeeded. In that case there is no
        // sleep here, and the wait on the bus below paces the turn instead.
        if (!m_pubSubInterface.isRunning())
            QThread::msleep(50);
    }
    {
        QMutexLocker locker(&m_recordMutex);
        // Swapping with an empty list empties the queue in one short step. The handlers then run
        // without the lock, so the reader thread is not held up by them and a handler may itself
        // look at the queue.
        records.swap(m_recordQueue);
    }
    // The second swap below is only reached with an empty local list; otherwise it would put
    // records already taken back into the queue.
    if (records.isEmpty() && m_pubSubInterface.isRunning()) {
        // Paces an idle loop: one wait of up to 50 ms, then short waits while records come.
        int waits = 1;
        bool arrived = m_pubSubInterface.waitForMessage(50);
        // At most nine waits of 1 ms follow the first one, so a steady stream of records can hold
        // the turn for about 59 ms before they are dispatched.
        while (arrived && waits < 10) {
            arrived = m_pubSubInterface.waitForMessage(1);
            ++waits;
        }
        QMutexLocker locker(&m_recordMutex);
        records.swap(m_recordQueue);
    }
    for (PubSubMessage *record : records) {
        processPubSubMessage(record);
        // The copy ends here, so a handler that is given the raw record must not keep the pointer,
        // or any pointer into its payload, after it returns.
        std::free(record);
    }
}

// Polls the queue without taking anything out: true means that a record with this token is
// waiting, and processPubSubMessages still has to dispatch it. The calling thread blocks for the
// whole wait. The queue is checked before the clock, so a timeout of 0 still makes one check.
bool System::waitForQueuedRecord(const QString &token, int timeoutMs)
{
    if (!m_pubSubInterface.isRunning())
        return false;
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        {
            QMutexLocker locker(&m_recordMutex);
            for (const PubSubMessage *record : std::as_const(m_recordQueue))
                if (m_pubSubInterface.tokenName(record->tokenID) == token)
                    return true;
        }
        if (timer.elapsed() >= timeoutMs)
            return false;
        // The lock's scope has ended by this point, so the callback can append during the sleep.
        // Holding the mutex here would keep out the very record being waited for.
        QThread::msleep(10);
    }
}

// Returns true when the bus is running or has been started. It can be called repeatedly: a running
// bus is left alone, and a failed initialization leaves everything to be tried again by the next
// call. Each call also restarts the 5 s retry interval.
bool System::joinBus(bool late)
{
    m_lastJoinAttempt = getSystemTicks();
    if (m_pubSubInterface.isRunning())
        return true;
    // An interface that is already initialized but not running skips initialize and goes straight
    // on to the tokens and the start.
    const bool joined = m_pubSubInterface.isInitialized() ||
                        m_pubSubInterface.initialize(QStringLiteral("scada"), &System::pubSubCallback, this,
                                                     131072, 65536, 0, IOPriorityDefault);
    debug("PubSubInterface initialized %d", joined ? 1 : 0);
    if (!joined)
        return false;
    for (const QString &token : wantedTokens())
        m_pubSubInterface.addWantedToken(token);
    // On a late join the cards are already in the list, so their tokens are derived from it: a
    // gauge driver card in slot 4 adds "LineData.slot4" and "LineDataTR.slot4". Other cards have
    // no line data tokens.
    if (late) {
        m_pubSubInterface.addWantedToken(QStringLiteral("ConnectionManager.to"));
        m_pubSubInterface.addWantedToken(QStringLiteral("ConnectionManager.clientMessage"));
        for (ExpansionCard *card : std::as_const(m_cards)) {
            if (!dynamic_cast<GaugeDriverCard *>(card))
                continue;
            m_pubSubInterface.addWantedToken(QStringLiteral("LineData.slot%1").arg(card->slot()));
            m_pubSubInterface.addWantedToken(QStringLiteral("LineDataTR.slot%1").arg(card->slot()));
        }
    }
    debug("Starting PubSubInterface thread.");
    m_pubSubInterface.start();
    return true;
}

// Records carry only a numeric token ID. The name is looked up at dispatch time, and an ID without
// a name is logged and dropped, since routing works on names alone.
void System::processPubSubMessage(const PubSubMessage *record)
{
    const QString token = m_pubSubInterface.tokenName(record->tokenID);
    if (token.isEmpty()) {
        debug("Got PubSubMessage UNKNOWN token %d length %d", record->tokenID, record->length);
        return;
    }
    dispatchRecord(token, record);
}

// The first letter picks a group and string comparisons inside it pick the handler, so a new token
// must go under the case of its own first letter. Where a branch compares by prefix, longer names
// with the same start are routed there too.
void System::dispatchRecord(const QString &token, const PubSubMessage *record)
{
    const char *data = record->data();
    const int length = record->dataLength();

    // Most rows carry a Message; one that does not parse is logged and dropped.
    Message message;
    // Fills the shared message above, so its parameters may be read only after this has returned
    // true.
    auto parseMessage = [&]() {
        if (message.construct(data, length))
            return true;
        debug("dropped record on \"%s\": malformed message (%s)", token.toLatin1().constData(),
              message.errorString());
        return false;
    };

    // Tells whether the token was recognized, not whether the record was usable. A malformed or
    // too short record of a known token leaves it true, so the final log line is kept for tokens
    // without a route.
    bool handled = true;
    const char16_t first = token.isEmpty() ? u'\0' : char16_t(token.at(0).unicode());
    switch (first) {
    case 'C':
        if (token.startsWith(QLatin1String("ConnectionManager.to"))) {
            if (parseMessage())
                m_connectionManager->handlePubSubMessage(message);
        } else if (token.startsWith(QLatin1String("ConnectionManager.clientMessage"))) {
            // The payload is a 4-byte little-endian connection ID followed by the client's
            // message. Without these four bytes there is no ID to read; with exactly four, the
            // message is parsed from zero bytes.
            if (length < 4)
                break;
            const qint32 connectionID = qFromLittleEndian<qint32>(data);
            if (message.construct(data + 4, length - 4))
                m_connectionManager->handleClientMessage(connectionID, message);
            else
                debug("dropped record on \"%s\": malformed message (%s)", token.toLatin1().constData(),
                      message.errorString());
        } else {
            handled = false;
        }
        break;
    case 'D':
        if (token.startsWith(QLatin1String("DTT_"))) {
            // The part of the name after the 4-character prefix travels as the first string:
            // "DTT_Pump" is broadcast under "Pump", with the payload's text as the second string.
            Message text;
            if (text.construct(MESSAGE_DEBUG_TEXT, "SS", token.mid(4).toLatin1(),
                               textUpToNul(record, DebugText::maxTextLength)))
                m_connectionManager->broadcastDebugMessage(text);
        } else if (token.startsWith(QLatin1String("DMT_"))) {
            Message debugMessage;
            // Unlike the text variant above, the payload goes out whole as a binary block, NUL
            // bytes included.
            if (debugMessage.construct(MESSAGE_DEBUG_MESSAGE, "SB", token.mid(4).toLatin1(),
                                       QByteArray(data, length)))
                m_connectionManager->broadcastDebugMessage(debugMessage);
        } else {
            handled = false;
        }
        break;
    case 'G':
        if (token == QLatin1String("GaugeCommand.latestSequences")) {
            if (parseMessage()) {
                int count = 0;
                const qint32 *sequences = message.parameterAsInt32Array(0, &count);
                m_driverInterface->handleLatestSequences(sequences, count);
            }
        } else if (token == QLatin1String("GaugeCommand.sentACK")) {
            if (parseMessage())
                m_driverInterface->handleCommandSentACK(int(message.parameterAsInt8(0)));
        } else {
            handled = false;
        }
        break;
    case 'H':
        if (token == QLatin1String("HistoricalData.gaugeData")) {
            if (!parseMessage())
                break;
            // Two kinds of record share this token, told apart by the parameter count: three
            // parameters report completion, anything else is taken as a data block whose values
            // are in the fourth parameter.
            if (message.parameterCount() == 3) {
                m_modbusManager->handleHistoricalDataComplete(message.parameterAsInt32(0),
                                                              message.parameterAsInt32(1),
                                                              quint32(message.parameterAsInt32(2)));
            } else {
                int blockLength = 0;
                const char *block = message.parameterAsBLOB(3, &blockLength);
                // Only whole 4-byte values count: a block of 10 bytes gives 2 values. They are
                // copied into a vector because the block need not be aligned for float, and the
                // copy is skipped for 0 values, when the pointers may be null.
                const int count = blockLength / 4;
                std::vector<float> values;
                values.resize(size_t(count));
                if (count > 0)
                    std::memcpy(values.data(), block, size_t(count) * 4);
                m_modbusManager->handleHistoricalData(message.parameterAsInt32(0),
                                                      message.parameterAsInt32(1),
                                                      message.parameterAsInt32(2), count, values.data());
            }
        } else {
            handled = false;
        }
        break;
    case 'L':
        if (token.startsWith(QLatin1String("LineData.slot"))) {
            const int slot = slotAfterPrefix(token, 13, 20);
            if (length <= 4) {
                // No sample after the sequence number: nothing to route, still acknowledged.
                m_driverInterface->acknowledgeLineData(slot, 0, false);
                break;
            }
            // The first word is the sequence number, hence the minus one: a payload of 12 bytes
            // holds three words, so two samples starting at byte 4.
            const int count = length / 4 - 1;
            const std::vector<quint32> samples = wordsOf(data + 4, count);
            m_driverInterface->handleLineData(slot, qFromLittleEndian<quint32>(data), samples.data(), count);
        } else if (token.startsWith(QLatin1String("LineDataTR.slot"))) {
            const int slot = slotAfterPrefix(token, 15, 20);
            // All words are passed on here, the first one included; no sequence number is split
            // off as it is for the plain line data.
            const std::vector<quint32> words = wordsOf(data, length / 4);
            m_driverInterface->handleLineDataTR(slot, words.data(), length / 4);
        } else if (token == QLatin1String("LogSystemMessage")) {
            if (parseMessage())
                logSystemMessage(QString::fromLatin1(message.parameterAsString(0)));
        } else {
            handled = false;
        }
        break;
    case 'M':
        if (token == QLatin1String("MODBUS.write")) {
            if (parseMessage())
                m_modbusManager->handleMODBUSWrite(message.parameterAsInt32(0), message.parameterAsInt32(1));
        } else if (token.startsWith(QLatin1String("Message.ExtProc.from."))) {
            // The process ID follows the 21-character prefix, so "Message.ExtProc.from.312" gives
            // 312. The MODBUS manager is asked first, and the process manager gets the record only
            // when the first one returns false.
            const int pid = token.mid(21).toInt();
            if (!m_modbusManager->handleMessage(pid, record))
                m_processManager->handleMessage(pid, record);
        } else if (token.startsWith(QLatin1String("MnemonicChanged."))) {
            // Our own mnemonic records coming back.
        } else {
            handled = false;
        }
        break;
    case 'N':
        if (token.startsWith(QLatin1String("Notification."))) {
            const bool add = token == QLatin1String("Notification.add");
            const bool update = token == QLatin1String("Notification.update");
            const bool remove = token == QLatin1String("Notification.delete");
            if (!add && !update && !remove) {
                handled = false;
                break;
            }
            if (!parseMessage())
                break;
            const qint32 pid = message.parameterAsInt32(0);
            // The sender's ID is negated before add, update and delete alike, so 7 becomes -7 in
            // all three and they keep referring to the same notification. A change to the mapping
            // must cover all of them.
            qint32 id = -message.parameterAsInt32(1);
            // Delete needs only the first two parameters and must leave before the others are
            // read.
            if (remove) {
                deleteNotification(pid, id);
                break;
            }
            const quint32 timestamp = quint32(message.parameterAsInt32(2));
            const QString text = QString::fromLatin1(message.parameterAsString(3));
            const QString longText = QString::fromLatin1(message.parameterAsString(4));
            const qint32 start = message.parameterAsInt32(5);
            const qint32 end = message.parameterAsInt32(6);
            const qint32 current = message.parameterAsInt32(7);
            const qint32 timeout = message.parameterAsInt32(8);
            if (add)
                addNotification(pid, id, timestamp, text, longText, start, end, current, timeout);
            else
                updateNotification(pid, id, timestamp, text, longText, start, end, current, timeout, false);
        } else {
            handled = false;
        }
        break;
    case 'S':
        if (token.startsWith(QLatin1String("System.property"))) {
            if (token == QLatin1String("System.property.set")) {
                // Constructs the message directly instead of through parseMessage, which would log
                // the malformed ones. The exact format test comes before the reads, so parameter 0
                // is known to be a string and parameter 1 a binary block.
                if (!message.construct(data, length) || std::strcmp(message.formatString(), "SB") != 0)
                    break; // another format: dropped silently
                int valueLength = 0;
                const char *value = message.parameterAsBLOB(1, &valueLength);
                setProperty(QString::fromLatin1(message.parameterAsString(0)),
                            QByteArray(value, valueLength));
            } else if (token == QLatin1String("System.property.get")) {
                // The request is bare text, not a Message, and its NUL is optional. The reply
                // repeats the name so that the requester can match the value to its question.
                const QByteArray name = textUpToNul(record, length);
                const QByteArray value = getProperty(QString::fromLatin1(name));
                Message reply;
                if (reply.construct(0, "SB", name, value))
                    sendTokenMessage(QStringLiteral("System.property.value"), reply);
            } else {
                handled = false;
            }
        } else if (token == QLatin1String("System.restartApplication")) {
            restartApplication(QString::fromLatin1(LinkConstants::RestartConfirmation));
        } else if (token == QLatin1String("System.rebootSystem")) {
            // The payload's text, at most 63 bytes of it, is handed over as the argument. An empty
            // payload makes no call and, as the token is known, no log entry either.
            if (length > 0)
                rebootSystem(QString::fromLatin1(textUpToNul(record, 63)));
        } else if (token == QLatin1String("System.haltSystem")) {
            if (length > 0)
                haltSystem(QString::fromLatin1(textUpToNul(record, 63)));
        } else if (token == QLatin1String("System.cardTypes.request")) {
            sendCardTypes();
        } else if (token == QLatin1String("System.lineCalibration.request") && length == 1) {
            // The cast keeps the byte unsigned: 0xFF arrives as 255 and is limited to slot 19,
            // whereas a signed char would turn it into -1 and select slot 0. A request of any
            // other length fails the test above and ends in the unhandled log line.
            sendLineCalibration(int(quint8(data[0])));
        } else if (token == QLatin1String("System.tarvix.request")) {
            sendTarvixMap();
        } else if (token == QLatin1String("System.tarvix.map")) {
            // Our own replies coming back.
        } else if (token == QLatin1String("System.gaugeList.request")) {
            sendGaugeList();
        } else {
            handled = false;
        }
        break;
    default:
        handled = false;
        break;
    }

    if (!handled)
        debug("Got PubSubMessage token \"%s\" length %d", token.toLatin1().constData(), record->length);
}

// The reply has a fixed layout of 20 little-endian words, 80 bytes in all, with the word for slot
// n at byte 4 * n. An empty slot is sent as 0, so the positions never shift.
void System::sendCardTypes()
{
    char reply[80];
    for (int slot = 0; slot < 20; ++slot) {
        const ExpansionCard *card = cardInSlot(slot);
        qToLittleEndian<quint32>(card ? card->type() : 0u, reply + 4 * slot);
    }
    sendToken(QStringLiteral("System.cardTypes.response"), reply, int(sizeof reply));
}

// Answers every request, even for an empty slot or another kind of card, in which case the
// calibration bytes stay zero. The first reply byte is the slot after limiting, so a request for
// 25 is answered as 19.
void System::sendLineCalibration(int requestedSlot)
{
    const int slot = qBound(0, requestedSlot, 19);
    char reply[1 + GaugeDriverCard::GaugeFlashData::Size];
    reply[0] = char(slot);
    GaugeDriverCard::GaugeFlashData flash; // cleared
    ExpansionCard *card = cardInSlot(slot);
    // The type test must come before the static_cast, which checks nothing at run time.
    if (card && CardType::isGaugeDriver(card->type()))
        flash = static_cast<GaugeDriverCard *>(card)->flashConfig();
    std::memcpy(reply + 1, flash.bytes, sizeof flash.bytes);
    sendToken(QStringLiteral("System.lineCalibration.response"), reply, int(sizeof reply));
}

void System::sendTarvixMap()
{
    // Starts as a zero-filled map, which is what goes out when no such card is fitted. With
    // several, the first in the card list wins.
    QByteArray map(TarvixCard::MapSize, '\0');
    for (ExpansionCard *card : m_cards) {
        if (card->type() == CardType::Tarvix) {
            map = static_cast<TarvixCard *>(card)->map();
            break;
        }
    }
    sendToken(QStringLiteral("System.tarvix.map"), map.constData(), int(map.size()));
}

// Builds one entry per gauge, joined by '|', with fields separated by '/'. Slot 2, address 5, name
// P1, pressure 12.5, no temperature and one error pair 3, 7 give
// "2/5/P1/12.5000000000/NULL/NULL/3/7". Disabled cards and cards without a gauge manager add
// nothing.
QString System::gaugeListResponseText() const
{
    auto reading = [](double value) {
        return value == Gauge::NoValue ? QStringLiteral("NULL") : QString::number(value, 'f', 10);
    };
    QString text;
    bool first = true;
    for (ExpansionCard *card : m_cards) {
        GaugeManager *manager = card->gaugeManager();
        if (!card->isEnabled() || !manager)
            continue;
        const int count = int(manager->gauges().size());
        for (int index = 0; index < count; ++index) {
            const Gauge *gauge = manager->gaugeAtIndex(index);
            if (!gauge)
                continue;
            // The flag lives outside both loops, so the separator also falls between the gauges of
            // different cards, and skipped gauges leave no empty entry.
            if (!first)
                text += QLatin1Char('|');
            first = false;
            // The four texts go into a single arg call, which replaces their markers in one pass.
            // A gauge name that contains something like "%4" is therefore kept as it is; chained
            // calls would substitute into it.
            text += QStringLiteral("%1/%2/%3/%4/%5/%6")
                        .arg(gauge->slot())
                        .arg(gauge->address())
                        .arg(gauge->name(), reading(gauge->lastPressure()), reading(gauge->lastTemperature()),
                             QStringLiteral("NULL"));
            // Each pair takes two elements, while the limit passed to buildErrorCounts is in
            // pairs: 64 pairs need 128 integers.
            qint32 pairs[2 * MaxErrorPairs];
            const int pairCount = gauge->buildErrorCounts(pairs, MaxErrorPairs);
            for (int i = 0; i < pairCount; ++i)
                text += QStringLiteral("/%1/%2").arg(pairs[2 * i]).arg(pairs[2 * i + 1]);
        }
    }
    return text;
}

void System::sendGaugeList()
{
    QByteArray reply = gaugeListResponseText().toLatin1();
    // The terminating NUL is part of the payload and counted in its length, so with no gauges the
    // reply is a single NUL byte rather than an empty record.
    reply.append('\0');
    sendToken(QStringLiteral("System.gaugeList.response"), reply.constData(), int(reply.size()));
}
