// The storage process frame: the record callback, the wait policy, the dispatcher.
#include "Vaultkeeper.h"

#include "FileListingWorker.h"
#include "Filesystem.h"
#include "HistoricalDataManager.h"
#include "RemoteJob.h"
#include "ThumbnailQueue.h"

#include "LogSink.h"
#include "Message.h"
#include "PubSubInterface.h"
#include "PubSubMessage.h"

#include <poll.h>
#include <vector>

namespace
{
// Takes records off the bus in two stages. takeRecord passes finished-day records to the thumbnail
// queue at once, but parks storage messages, tagged with their connection, until runOwnWork swaps
// them out and feeds them to processMessage. After that batch runOwnWork works out how long it may
// sleep in poll, while sendPendingOutput gives the services their turns. Replies go out through
// sendMessageToConnection, which puts back the connection id that takeRecord stripped. The
// services exist between openDevices and cleanUp, so the code tests their pointers before use.
const char *const StorageToken = "Message.storage";
const char *const ClientMessageToken = "ConnectionManager.clientMessage";
// Size of the connection id in front of a message, in both directions; takeRecord and
// sendMessageToConnection must agree on it.
constexpr int ConnectionTagBytes = 4;
constexpr int LocalReplyBytes = 768;
} // namespace

namespace
{

// Library lines (the listing child's) go to the debug target of their label.
class DebugLineSink : public LogSink
{
public:
    // The text goes through "%s" so that a percent sign in a line is not read as a format.
    void log(const QString &label, const QString &text) override
    {
        DebugText::send(label, "%s", text.toLatin1().constData());
    }
};

DebugLineSink s_debugLines;

} // namespace

// The reply carries the command and no parameters, which a client can tell apart from a normal
// answer. Nothing is sent if the message cannot be built.
void StorageBus::sendEmptyReply(int connectionID, int command)
{
    Message empty;
    if (empty.construct(command, ""))
        sendMessageToConnection(connectionID, empty);
}

Vaultkeeper::Vaultkeeper(Clock &clock)
    : UnitProcess(ProcessProfile::forProgram(QStringLiteral("vaultkeeper")), clock)
{
}

// The services must go while the other members still exist, because they hold references to this
// object. A cleanUp that has run before does no harm: resetting an empty pointer does nothing.
Vaultkeeper::~Vaultkeeper()
{
    cleanUp();
}

// The wait grows in steps with the idle time, and each bound belongs to the longer wait: 499 ms
// idle gives 50, 500 gives 1000, 9999 gives 10000 and 10000 gives 25000.
int Vaultkeeper::waitForIdle(quint32 idleMs)
{
    if (idleMs < 500)
        return 50;
    if (idleMs < 2000)
        return 1000;
    if (idleMs < 5000)
        return 2000;
    if (idleMs < 10000)
        return 10000;
    return 25000; // also past ten days: the process keeps reading its records
}

// The order matters: Filesystem takes a reference to the job manager, so m_remoteJobs must be
// built before it.
bool Vaultkeeper::openDevices()
{
    m_storageTokenID = pubSubInterface()->findToken(QString::fromLatin1(StorageToken));
    m_dayFinishedTokenID = pubSubInterface()->findToken(QStringLiteral("ThumbnailManager.dayFinished"));
    m_thumbnails = std::make_unique<ThumbnailQueue>(*this);
    m_thumbnails->loadTodoFiles();
    m_remoteJobs = std::make_unique<RemoteJobManager>(*this);
    m_filesystem = std::make_unique<Filesystem>(*this, *m_remoteJobs);
    m_historicalData = std::make_unique<HistoricalDataManager>();
    // The starter captures this and builds its context afresh for each request. It reports success
    // when the fork call returns zero or more.
    m_filesystem->setListingStarter([this](int connectionID, const QString &job, const QString &folder) {
        const FileListingWorker::Context context{*pubSubInterface(), s_debugLines, clock(),
                                                 [this] { return getNextRemoteID(); }};
        return FileListingWorker::forkGenerateFileListing(connectionID, job, folder, context) >= 0;
    });
    return true;
}

void Vaultkeeper::cleanUp()
{
    m_remoteJobs.reset(); // the downloads first: they give their tokens back
    m_filesystem.reset();
    m_thumbnails.reset();
    m_historicalData.reset();
}

// Each service gets one call per pass, so long work has to be cut into steps inside the services
// or it would hold up the records.
void Vaultkeeper::sendPendingOutput()
{
    if (m_filesystem)
        m_filesystem->expireHandles();
    if (m_remoteJobs)
        m_remoteJobs->runSlice();
    if (m_thumbnails)
        m_thumbnails->step();
    if (m_historicalData)
        m_historicalData->step();
}

// Returns 0 after progress, 1 when the activity time has changed since the last call, and
// otherwise a wait from waitForIdle. With activity at 10000 and the clock at 11500, the idle time
// is 1500 and the wait 1000 ms.
int Vaultkeeper::nextWaitMs()
{
    const quint32 activity = m_remoteJobs ? m_remoteJobs->lastActivity() : 0;
    // A job that moved on has its next step ready: look for records without waiting.
    if (m_remoteJobs && m_remoteJobs->progressed()) {
        m_lastJobActivity = activity;
        return 0;
    }
    if (activity != m_lastJobActivity) {
        m_lastJobActivity = activity;
        return 1;
    }
    // Unsigned subtraction stays right when the tick count wraps: last activity 4294967196 and
    // ticks 200 give 300.
    const quint32 idle = quint32(clock().ticks()) - m_lastJobActivity;
    return waitForIdle(idle);
}

void Vaultkeeper::runOwnWork()
{
    std::deque<Message> batch;
    // Swapping leaves the member empty, so a storage record that arrives while the batch is
    // handled joins the next batch and does not disturb the loop below.
    batch.swap(m_storageMessages);
    // While this is set, processMessage takes the message tag as the connection id.
    m_handlingStorage = true;
    for (Message &message : batch)
        processMessage(message);
    m_handlingStorage = false;
    // Storage messages that came in during the batch must not sit through a wait, so the pass ends
    // here.
    if (!pubSubInterface() || quitRequested() || !m_storageMessages.empty())
        return;
    int waitMs = nextWaitMs();
    // Work that the records of this pass made ready starts at the next pass.
    if ((m_thumbnails && m_thumbnails->queued() > 0 && m_thumbnails->outstanding() == 0) ||
        (m_historicalData && m_historicalData->lookupWaiting() && !m_historicalData->lookupRunning()))
        return;
    // While jobs are listed the wait is at most 1 ms, whatever the idle steps gave; a 0 stays 0.
    if (m_remoteJobs && !m_remoteJobs->jobs().empty())
        waitMs = qMin(waitMs, 1);
    // A worker that ended is noticed within a second.
    if ((m_thumbnails && m_thumbnails->outstanding() > 0) ||
        (m_historicalData && m_historicalData->lookupRunning()))
        waitMs = qMin(waitMs, 1000);
    if (waitMs <= 0)
        return;
    // The result of poll is not looked at: it just ends the sleep, and the reading is done
    // elsewhere. Without a signal descriptor the count of 1 leaves the second entry out.
    pollfd fds[2] = {{pubSubInterface()->fd(), POLLIN, 0}, {signalFD(), POLLIN, 0}};
    poll(fds, signalFD() >= 0 ? 2 : 1, waitMs);
}

// True means the record is used up, including the malformed ones dropped here; false leaves it to
// the frame.
bool Vaultkeeper::takeRecord(const PubSubMessage &record)
{
    const int length = record.dataLength();
    Message message;
    if (record.tokenID == m_dayFinishedTokenID) {
        if (m_thumbnails && length >= 0)
            m_thumbnails->dayFinished(QByteArray(record.data(), length));
        return true;
    }
    if (record.tokenID == m_storageTokenID) {
        if (length < ConnectionTagBytes) {
            log("dropped a \"Message.storage\" record of %d bytes: no connection id", length);
            return true;
        }
        const uchar *p = reinterpret_cast<const uchar *>(record.data());
        // The id is little-endian: bytes 5, 1, 0, 0 give 5 + 256 = 261. The bytes are widened as
        // unsigned so that the top one can be shifted by 24 without overflowing a signed int.
        const qint32 connectionID =
            qint32(quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24);
        if (!message.construct(record.data() + ConnectionTagBytes, length - ConnectionTagBytes)) {
            log("dropped a \"Message.storage\" record for connection %d that is not a message: %s",
                connectionID, message.errorString());
            return true;
        }
        // The tag is the one place the connection id survives until runOwnWork handles the
        // message.
        message.setTag(connectionID);
        m_storageMessages.push_back(std::move(message));
        return true;
    }
    return false; // the frame queues it
}

bool Vaultkeeper::processMessage(Message &message)
{
    switch (message.command()) {
    case 0:
    case 1:
        return UnitProcess::processMessage(message);
    case LinkConstants::LinkWriteCount:
        if (m_filesystem)
            m_filesystem->handleMessage(message.parameterAsInt32(0), message);
        return true;
    case 100: // a new connection: nothing to do
        return true;
    case 220: // a day to summarise into the thumbnail files
        if (m_thumbnails)
            m_thumbnails->enqueue(QString::fromLatin1(message.parameterAsString(0)),
                                  QString::fromLatin1(message.parameterAsString(1)), false);
        return true;
    case 101: // a connection went away: its downloads and handles end
        // A message whose format is not a single integer is ignored, as its first parameter could
        // not be relied on as a connection id.
        if (m_filesystem && qstrcmp(message.formatString(), "i") == 0)
            m_filesystem->connectionClosed(message.parameterAsInt32(0));
        return true;
    case 230: // a lookup for a MODBUS client
        if (m_historicalData)
            m_historicalData->lookup(QString::fromLatin1(message.parameterAsString(0)),
                                     message.parameterAsInt32(1), message.parameterAsInt32(2),
                                     QString::fromLatin1(message.parameterAsString(3)),
                                     QString::fromLatin1(message.parameterAsString(4)),
                                     QString::fromLatin1(message.parameterAsString(5)));
        return true;
    case 231: // a replay: its worker answers on our own token
        if (m_historicalData)
            m_historicalData->beginHistoricalReplay(QString::fromLatin1(message.parameterAsString(0)),
                                                    QString::fromLatin1(message.parameterAsString(1)),
                                                    ourPubSubToken());
        return true;
    case 232: // a continue that no worker of ours took: the process itself holds no jobs
        DebugText::send("HistoricalDataManager", "Failed to find jobID %d", message.parameterAsInt32(0));
        return true;
    case 234: // acknowledgements belong to the replay workers
        return true;
    // The mask compares the second-lowest byte, so 0x1406 goes to the filesystem while 0x1506 is
    // dropped without an answer.
    default:
        // Desktop requests carry their connection; from any other token the default tag.
        if (m_filesystem && (message.command() & 0xFF00) == 0x1400)
            m_filesystem->handleMessage(m_handlingStorage ? message.tag() : Message::NoTag, message);
        return true;
    }
}

void Vaultkeeper::sendMessageToConnection(int connectionID, const Message &message)
{
    if (!pubSubInterface() || !message.isValid())
        return;
    // The tag counts towards the size: a 764-byte message makes 768 and fits the stack buffer,
    // while 765 makes 769 and goes to the heap.
    const int n = message.length() + ConnectionTagBytes;
    char local[LocalReplyBytes];
    std::vector<char> heap;
    char *buffer = local;
    if (n > LocalReplyBytes) {
        heap.resize(size_t(n));
        buffer = heap.data();
    }
    const quint32 id = quint32(connectionID);
    // Lowest byte first, the inverse of the decoding in takeRecord: 261 is written as 5, 1, 0, 0.
    for (int i = 0; i < ConnectionTagBytes; ++i)
        buffer[i] = char((id >> (8 * i)) & 0xFF);
    memcpy(buffer + ConnectionTagBytes, message.buffer(), size_t(message.length()));
    pubSubInterface()->sendToken(ClientMessageToken, buffer, n);
}

int Vaultkeeper::sendTokenMessage(const QString &token, const Message &message)
{
    return UnitProcess::sendTokenMessage(token, message);
}

// Returns -1 without a bus interface. An empty payload is sent as a null pointer with length 0.
int Vaultkeeper::sendToken(const QString &token, const QByteArray &payload)
{
    if (!pubSubInterface())
        return -1;
    return pubSubInterface()->sendToken(token, payload.isEmpty() ? nullptr : payload.constData(),
                                        int(payload.size()));
}

// Holds are counted per token. A missing entry starts at 0, so the first holder alone asks the bus
// for the token.
void Vaultkeeper::holdToken(const QString &token)
{
    if (m_heldTokens[token]++ == 0 && pubSubInterface())
        pubSubInterface()->addWantedToken(token);
}

// Two holds need two releases before the bus is told to drop the token. Releasing a token that
// nobody holds does nothing.
void Vaultkeeper::releaseToken(const QString &token)
{
    auto it = m_heldTokens.find(token);
    if (it == m_heldTokens.end())
        return;
    if (--it.value() <= 0) {
        m_heldTokens.erase(it);
        if (pubSubInterface())
            pubSubInterface()->removeWantedToken(token);
    }
}
