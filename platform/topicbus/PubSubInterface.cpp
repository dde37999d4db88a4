// The bus client: transport calls, the token caches, the reader thread and fork safety.
#include "PubSubInterface.h"

#include "LogSink.h"
#include "Message.h"

#include "Clock.h"
#include "topicsvc_client.h"
#include "topicsvc_ioctl.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{

// Connects a process to the topic bus: it registers named tokens, sends records on them and hands
// arriving records to a callback. initialize() must succeed before sending or reading. Records are
// then read either by the caller through readWaitingMessages() or by the thread that start()
// creates, and both paths go through deliverWaiting() and readRecord(). registerName() turns names
// into bus identifiers and caches them, so repeated sends need no further registration.
// m_transportMutex guards the endpoint, m_cacheMutex the name tables and m_readMutex the read
// buffer.
const QString logLabel = QStringLiteral("PubSubInterface");

std::atomic<PubSubInterface *> g_instance{nullptr};
std::atomic<LogSink *> g_logSink{nullptr};
thread_local bool t_logging = false;

// Records handed over by one readWaitingMessages call at most, so a flood cannot hold
// the caller's loop.
constexpr int maxRecordsPerCall = 4096;

// Identifiers remembered as naming no token, so repeated look-ups cost no bus call.
constexpr int maxUnknownIDs = 1024;

// The kernel's ioprio encoding.
constexpr int ioprioClassShift = 13;
constexpr int ioprioWhoProcess = 1;
constexpr int ioprioLevel = 4; // middle of the 0..7 range of the realtime and best-effort classes

// Gives the smallest power of two not below value: 5000 gives 8192, 4096 stays 4096, and zero or
// negative values give 1. The shift stops at 1 << 30, so result cannot overflow an int.
int roundUpToPowerOfTwo(int value)
{
    int result = 1;
    while (result < value && result < (1 << 30))
        result <<= 1;
    return result;
}

void fillNameBlock(char (&block)[TOPICSVC_NAME_BLOCK_SIZE], const QByteArray &name)
{
    memset(block, 0, sizeof(block));
    memcpy(block, name.constData(), size_t(qMin(name.size(), int(sizeof(block)))));
}

std::once_flag g_atforkOnce;

} // namespace

PubSubInterface::PubSubInterface()
{
    PubSubInterface *expected = nullptr;
    // The exchange succeeds only while no instance is set. An object created beside the current
    // one is not found by instance() or by the fork handler.
    g_instance.compare_exchange_strong(expected, this);
    // pthread_atfork handlers cannot be removed, so one is installed per process and finds the
    // current object through g_instance.
    std::call_once(g_atforkOnce, [] { pthread_atfork(nullptr, nullptr, &PubSubInterface::childAfterFork); });
}

PubSubInterface::~PubSubInterface()
{
    // The order matters: the reader thread has to end before its endpoint closes, and token
    // references can only be given back while the endpoint is open.
    stop();
    if (m_initialized)
        unRegisterAllTokens();
    close();
    PubSubInterface *expected = this;
    g_instance.compare_exchange_strong(expected, nullptr);
}

PubSubInterface *PubSubInterface::instance()
{
    return g_instance.load();
}

void PubSubInterface::setLogSink(LogSink *sink)
{
    g_logSink.store(sink);
}

void PubSubInterface::log(const QString &text)
{
    // A sink that sends debug text through this library must not loop back into it.
    if (t_logging)
        return;
    t_logging = true;
    LogSink *sink = g_logSink.load();
    (sink ? *sink : LogSink::discard()).log(logLabel, text);
    t_logging = false;
}

bool PubSubInterface::initialize(const QString &label, PubSubCallback callback, void *context, int queueSize,
                                 int maxRecordSize, int sharedAreaSize, IOPriority ioPriority)
{
    if (m_initialized) {
        log(QStringLiteral("initialize: already initialised as \"%1\"").arg(m_label));
        return false;
    }
    if (queueSize > TOPICSVC_QUEUE_SIZE_MAX || sharedAreaSize < 0 ||
        sharedAreaSize > TOPICSVC_AREA_SIZE_MAX) {
        log(QStringLiteral("initialize: refused sizes (queue %1, shared area %2)")
                .arg(queueSize)
                .arg(sharedAreaSize));
        return false;
    }
    if (queueSize <= 0)
        queueSize = defaultQueueSize;
    if (maxRecordSize <= 0)
        maxRecordSize = defaultMaxRecordSize;
    maxRecordSize = qMax(maxRecordSize, PubSubMessage::headerSize);

    tsv_endpoint *endpoint = tsv_open(TSV_MINOR_CLIENT, TSV_OPEN_NONBLOCK);
    if (!endpoint) {
        log(QStringLiteral("initialize: cannot reach the bus (%1)")
                .arg(QString::fromLocal8Bit(strerror(errno))));
        return false;
    }
    int wakeFD = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFD < 0) {
        log(QStringLiteral("initialize: eventfd failed (%1)").arg(QString::fromLocal8Bit(strerror(errno))));
        tsv_close(endpoint);
        return false;
    }
    {
        std::lock_guard<std::recursive_mutex> lock(m_transportMutex);
        m_endpoint = endpoint;
    }
    m_wakeFD = wakeFD;

    char nameBlock[TOPICSVC_NAME_BLOCK_SIZE];
    fillNameBlock(nameBlock, label.toLatin1().left(TOPICSVC_CLIENT_NAME_MAX));
    long result = control(TOPICSVC_SET_APP_NAME, nameBlock);
    if (result < 0) {
        log(QStringLiteral("initialize: SET_APP_NAME failed (%1)").arg(result));
        close();
        return false;
    }
    int32_t size = queueSize;
    result = control(TOPICSVC_SET_BUFFER_SIZE, &size);
    if (result < 0) {
        log(QStringLiteral("initialize: SET_BUFFER_SIZE %1 failed (%2)").arg(queueSize).arg(result));
        close();
        return false;
    }
    if (sharedAreaSize > 0) {
        int32_t areaSize = sharedAreaSize;
        result = control(TOPICSVC_INIT_MMAP, &areaSize);
        void *area = nullptr;
        if (result >= 0) {
            std::lock_guard<std::recursive_mutex> lock(m_transportMutex);
            area = tsv_mmap(m_endpoint, size_t(sharedAreaSize));
        }
        if (!area) {
            log(QStringLiteral("initialize: shared area of %1 bytes failed (%2)")
                    .arg(sharedAreaSize)
                    .arg(result));
            close();
            return false;
        }
        m_sharedArea = area;
        m_sharedAreaSize = sharedAreaSize;
    }

    {
        std::lock_guard<std::mutex> lock(m_readMutex);
        // The buffer starts at maxRecordSize and readRecord() doubles it on demand up to the
        // limit. For example, with a queue of 5000 and a record size of 1024 it may grow from 1024
        // to 8192 bytes.
        m_readBuffer.assign(size_t(maxRecordSize), 0);
        // A record never exceeds the queue that holds it.
        m_readBufferLimit = qMax(maxRecordSize, roundUpToPowerOfTwo(queueSize));
    }
    {
        std::lock_guard<std::recursive_mutex> lock(m_transportMutex);
        tsv_set_posted_writes(m_endpoint, m_exactWrites ? 0 : 1);
    }
    m_label = label;
    m_callback = callback;
    m_context = context;
    m_ioPriority = ioPriority;
    m_busLost = false;
    // Set last, because send(), start() and readWaitingMessages() test this flag and rely on
    // everything above being in place.
    m_initialized = true;
    return true;
}

void PubSubInterface::setExactWrites(bool exact)
{
    std::lock_guard<std::recursive_mutex> lock(m_transportMutex);
    m_exactWrites = exact;
    if (m_endpoint)
        tsv_set_posted_writes(m_endpoint, exact ? 0 : 1);
}

bool PubSubInterface::exactWrites() const
{
    return m_exactWrites;
}

int PubSubInterface::flush()
{
    long result;
    {
        std::lock_guard<std::recursive_mutex> lock(m_transportMutex);
        if (!m_endpoint)
            return -ENOTCONN;
        int token = 0;
        // A failure left by an earlier send takes precedence: it is logged with its token's name
        // and returned. The remaining writes are still flushed, but the result of that flush is
        // dropped in favour of the older error.
        result = tsv_take_posted_failure(m_endpoint, &token);
        if (result < 0) {
            logLateFailure(token, result);
            tsv_flush(m_endpoint);
            return int(result);
        }
        result = tsv_flush(m_endpoint);
    }
    if (result < 0)
        log(QStringLiteral("flush failed (%1)").arg(result));
    return int(result);
}

void PubSubInterface::logLateFailure(int tokenID, long result)
{
    QByteArray name;
    {
        std::lock_guard<std::recursive_mutex> lock(m_cacheMutex);
        name = m_names.value(tokenID, QByteArray::number(tokenID));
    }
    log(QStringLiteral("send on \"%1\" failed in the bus after it was sent (%2)")
            .arg(QString::fromLatin1(name))
            .arg(result));
}

void PubSubInterface::close()
{
    // Cleared before the lock is taken, so new send() calls are turned away with -ENOTCONN while
    // the endpoint is being released.
    m_initialized = false;
    std::lock_guard<std::recursive_mutex> lock(m_transportMutex);
    if (m_endpoint) {
        if (m_sharedArea) {
            tsv_munmap(m_endpoint, m_sharedArea, size_t(m_sharedAreaSize));
            tsv_ioctl(m_endpoint, TOPICSVC_FREE_MMAP, nullptr);
        }
        tsv_close(m_endpoint);
        m_endpoint = nullptr;
    }
    m_sharedArea = nullptr;
    m_sharedAreaSize = 0;
    if (m_wakeFD >= 0) {
        ::close(m_wakeFD);
        m_wakeFD = -1;
    }
}

bool PubSubInterface::isInitialized() const
{
    return m_initialized;
}

QString PubSubInterface::label() const
{
    return m_label;
}

long PubSubInterface::control(unsigned long command, void *argument)
{
    std::lock_guard<std::recursive_mutex> lock(m_transportMutex);
    if (!m_endpoint)
        return -ENOTCONN;
    ++m_controlCalls;
    return tsv_ioctl(m_endpoint, command, argument);
}

quint64 PubSubInterface::controlCallCount() const
{
    return m_controlCalls.load();
}

// ---- tokens -------------------------------------------------------------------------

QByteArray PubSubInterface::tokenKey(const QString &name)
{
    return name.toLatin1();
}

bool PubSubInterface::validTokenName(const QByteArray &name)
{
    // A zero byte inside a name is refused because names travel in zero-padded blocks, where it
    // would look like the end.
    return !name.isEmpty() && name.size() <= TOPICSVC_TOKEN_NAME_MAX && !name.contains('\0');
}

int PubSubInterface::registerName(const QByteArray &rawName)
{
    // The caches keep the name: never the caller's bytes (sendToken passes them raw).
    const QByteArray name(rawName.constData(), rawName.size());
    if (!validTokenName(name)) {
        log(QStringLiteral("refused token name \"%1\" (1 to %2 bytes)")
                .arg(QString::fromLatin1(name.left(80)))
                .arg(TOPICSVC_TOKEN_NAME_MAX));
        return -EINVAL;
    }
    char block[TOPICSVC_NAME_BLOCK_SIZE];
    fillNameBlock(block, name);
    long id = control(TOPICSVC_TOKEN_REGISTER, block);
    if (id < 0) {
        log(QStringLiteral("TOKEN_REGISTER \"%1\" failed (%2)").arg(QString::fromLatin1(name)).arg(id));
        return int(id);
    }
    std::lock_guard<std::recursive_mutex> lock(m_cacheMutex);
    TokenEntry &entry = m_tokens[name];
    entry.id = int(id);
    // Each successful call takes one more reference on the bus and this count mirrors it: two
    // registrations of a name need two unRegisterToken() calls.
    ++entry.registered;
    m_names.insert(int(id), name);
    m_unknownIDs.remove(int(id));
    return int(id);
}

int PubSubInterface::registerToken(const QString &name)
{
    return registerName(tokenKey(name));
}

// Gives back one registration. The cache entry lives while either count is above zero: with
// registered 1 and wanted 1, this call leaves 0 and 1, and a later removeWantedToken() erases the
// entry.
bool PubSubInterface::unRegisterToken(const QString &name)
{
    QByteArray key = tokenKey(name);
    int id;
    {
        std::lock_guard<std::recursive_mutex> lock(m_cacheMutex);
        auto it = m_tokens.find(key);
        if (it == m_tokens.end() || it->registered <= 0)
            return false;
        id = it->id;
        // Counted down before the call so that a concurrent unregister cannot give back
        // one reference twice.
        if (--it->registered == 0 && it->wanted == 0)
            m_tokens.erase(it);
    }
    int32_t argument = id;
    long result = control(TOPICSVC_TOKEN_UNREGISTER, &argument);
    if (result < 0) {
        log(QStringLiteral("TOKEN_UNREGISTER \"%1\" failed (%2)").arg(name).arg(result));
        return false;
    }
    return true;
}

// Adding and removing share this path but count at different times: a removal is counted down
// before the bus call, an addition only after the bus has accepted it. Adding a name with no entry
// also registers it, giving registered 1 and wanted 1. Removing that interest leaves registered 1
// and wanted 0, so the entry stays until the registration is returned as well.
bool PubSubInterface::adjustWanted(const QByteArray &name, bool add)
{
    int id = -1;
    {
        std::lock_guard<std::recursive_mutex> lock(m_cacheMutex);
        auto it = m_tokens.find(name);
        if (it != m_tokens.end()) {
            if (!add && it->wanted <= 0)
                return false;
            id = it->id;
            if (!add && --it->wanted == 0 && it->registered == 0)
                m_tokens.erase(it);
        } else if (!add) {
            return false;
        }
    }
    if (id < 0) {
        id = registerName(name);
        if (id < 0)
            return false;
    }
    int32_t argument = id;
    long result = control(add ? TOPICSVC_TOKEN_ADD_WANTED : TOPICSVC_TOKEN_REM_WANTED, &argument);
    if (result < 0) {
        log(QStringLiteral("%1 \"%2\" failed (%3)")
                .arg(add ? QStringLiteral("TOKEN_ADD_WANTED") : QStringLiteral("TOKEN_REM_WANTED"))
                .arg(QString::fromLatin1(name))
                .arg(result));
        return false;
    }
    if (add) {
        std::lock_guard<std::recursive_mutex> lock(m_cacheMutex);
        // The entry is looked up again because the lock was released during the bus call and
        // another thread may have erased it meanwhile; operator[] then creates a new one.
        TokenEntry &entry = m_tokens[name];
        entry.id = id;
        ++entry.wanted;
    }
    return true;
}

bool PubSubInterface::addWantedToken(const QString &name)
{
    return adjustWanted(tokenKey(name), true);
}

bool PubSubInterface::removeWantedToken(const QString &name)
{
    return adjustWanted(tokenKey(name), false);
}

void PubSubInterface::unRegisterAllTokens()
{
    QHash<QByteArray, TokenEntry> tokens;
    {
        std::lock_guard<std::recursive_mutex> lock(m_cacheMutex);
        // Taking the whole table at once avoids holding the lock across the bus calls, and a
        // second call finds nothing left to return.
        tokens.swap(m_tokens);
    }
    for (auto it = tokens.cbegin(); it != tokens.cend(); ++it) {
        int32_t id = it->id;
        // Interest goes first, while the registrations still hold the token. An entry with wanted
        // 2 and registered 1 makes three bus calls.
        for (int i = 0; i < it->wanted; ++i)
            control(TOPICSVC_TOKEN_REM_WANTED, &id);
        for (int i = 0; i < it->registered; ++i)
            control(TOPICSVC_TOKEN_UNREGISTER, &id);
    }
}

// Looks a name up without registering it. Names in m_tokens cost no bus call; others are asked for
// each time. An invalid name, an unknown one and a failed call all give -1, so the caller cannot
// tell them apart.
int PubSubInterface::findToken(const QString &name)
{
    QByteArray key = tokenKey(name);
    {
        std::lock_guard<std::recursive_mutex> lock(m_cacheMutex);
        auto it = m_tokens.constFind(key);
        if (it != m_tokens.cend())
            return it->id;
    }
    if (!validTokenName(key))
        return -1;
    char block[TOPICSVC_NAME_BLOCK_SIZE];
    fillNameBlock(block, key);
    long id = control(TOPICSVC_TOKEN_LOOKUP, block);
    if (id < 0)
        return -1;
    // Only the identifier -> name direction is kept: nothing here holds the token alive,
    // so the name may later stand for a new identifier.
    std::lock_guard<std::recursive_mutex> lock(m_cacheMutex);
    m_names.insert(int(id), key);
    m_unknownIDs.remove(int(id));
    return int(id);
}

QString PubSubInterface::tokenName(int tokenID)
{
    {
        std::lock_guard<std::recursive_mutex> lock(m_cacheMutex);
        auto it = m_names.constFind(tokenID);
        if (it != m_names.cend())
            return QString::fromLatin1(*it);
        if (m_unknownIDs.contains(tokenID))
            return QString();
    }
    refreshTokenNames();
    std::lock_guard<std::recursive_mutex> lock(m_cacheMutex);
    auto it = m_names.constFind(tokenID);
    if (it != m_names.cend())
        return QString::fromLatin1(*it);
    // Bounded: only garbage identifiers end up here.
    if (m_unknownIDs.size() >= maxUnknownIDs)
        m_unknownIDs.clear();
    m_unknownIDs.insert(tokenID);
    return QString();
}

void PubSubInterface::refreshTokenNames()
{
    long count = control(IOCTL_PS_TOKEN_LIST_COUNT, nullptr);
    if (count < 0)
        return;
    // Room for tokens created between the two calls.
    const int room = int(qMin(count + 32, 100000L));
    // The request is a header followed by the entries. A count of 10 gives room for 42, and the
    // cap of 100000 bounds the allocation whatever count the bus reports.
    std::vector<char> request(size_t(TOPICSVC_TOKEN_LIST_HEADER_SIZE + TOPICSVC_TOKEN_LIST_ENTRY_SIZE * room),
                              0);
    int32_t roomField = room;
    memcpy(request.data(), &roomField, sizeof(roomField));
    long written = control(IOCTL_PS_TOKEN_LIST, request.data());
    if (written < 0)
        return;
    written = qMin(written, long(room));
    std::lock_guard<std::recursive_mutex> lock(m_cacheMutex);
    for (long i = 0; i < written; ++i) {
        IOCTL_PS_TOKEN_LIST_entry entry;
        memcpy(&entry, request.data() + TOPICSVC_TOKEN_LIST_HEADER_SIZE + TOPICSVC_TOKEN_LIST_ENTRY_SIZE * i,
               sizeof(entry));
        // strnlen stops at the end of the field, because a name that fills it completely has no
        // terminating zero.
        QByteArray name(entry.tokenName, int(strnlen(entry.tokenName, sizeof(entry.tokenName))));
        if (validTokenName(name)) {
            m_names.insert(entry.tokenID, name);
            m_unknownIDs.remove(entry.tokenID);
        }
    }
}

bool PubSubInterface::addWantedDebugText(const QString &label)
{
    // The prefix has to match the one textToken() in DebugText.cpp puts before a label, or the
    // interest would go to a different token.
    return addWantedToken(QStringLiteral("DTT_") + label);
}

bool PubSubInterface::removeWantedDebugText(const QString &label)
{
    return removeWantedToken(QStringLiteral("DTT_") + label);
}

bool PubSubInterface::addWantedDebugMessage(const QString &label)
{
    return addWantedToken(QStringLiteral("DMT_") + label);
}

bool PubSubInterface::removeWantedDebugMessage(const QString &label)
{
    return removeWantedToken(QStringLiteral("DMT_") + label);
}

// ---- sending ------------------------------------------------------------------------

int PubSubInterface::idForSending(const QByteArray &name)
{
    {
        std::lock_guard<std::recursive_mutex> lock(m_cacheMutex);
        // After the first send this finds the identifier without a bus call. Two threads sending a
        // new name at once may both miss here and register it twice; both registrations are
        // counted, so unRegisterAllTokens() returns both.
        auto it = m_tokens.constFind(name);
        if (it != m_tokens.cend())
            return it->id;
    }
    // The registration keeps the identifier valid for as long as this process sends.
    return registerName(name);
}

int PubSubInterface::send(const QByteArray &name, const void *bytes, int length)
{
    if (!m_initialized)
        return -ENOTCONN;
    // A null pointer is accepted with length zero, which sends a record of the header alone. The
    // last test keeps the addition below from overflowing an int.
    if (length < 0 || (length > 0 && !bytes) || length > INT_MAX - PubSubMessage::headerSize)
        return -EINVAL;
    const int total = length + PubSubMessage::headerSize;
    if (total > TOPICSVC_QUEUE_SIZE_MAX) {
        // No queue on the bus holds it: it would reach nobody.
        log(QStringLiteral("send on \"%1\" of %2 bytes refused: a record holds at most %3 bytes")
                .arg(QString::fromLatin1(name.left(80)))
                .arg(length)
                .arg(TOPICSVC_QUEUE_SIZE_MAX - PubSubMessage::headerSize));
        return -EMSGSIZE;
    }
    int id = idForSending(name);
    if (id < 0)
        return id;

    // The header's length covers itself and the payload; readRecord() compares it with the size it
    // received.
    PubSubMessage header{total, id};
    long result;
    int failedToken = 0;
    {
        // One lock spans the check for an older failure and the write, so another thread cannot
        // slip a send in between. The new record is written only if no failure was waiting.
        std::lock_guard<std::recursive_mutex> lock(m_transportMutex);
        if (!m_endpoint)
            result = -ENOTCONN;
        else if ((result = tsv_take_posted_failure(m_endpoint, &failedToken)) == 0)
            result = tsv_write_parts(m_endpoint, &header, sizeof(header), bytes, size_t(length));
    }
    if (failedToken != 0) {
        // An earlier record failed where only the bus could tell: this call reports it
        // and sends nothing, so the caller may send again.
        logLateFailure(failedToken, result);
        return int(result);
    }
    if (result < 0)
        log(QStringLiteral("send on \"%1\" of %2 bytes failed (%3)")
                .arg(QString::fromLatin1(name))
                .arg(length)
                .arg(result));
    return int(result);
}

int PubSubInterface::sendToken(const char *name, const void *bytes, int length)
{
    // The name is wrapped without copying its bytes, which suffices for a cache look-up;
    // registerName() copies it before storing. A null name becomes an empty one, which
    // registerName() refuses with -EINVAL.
    return send(QByteArray::fromRawData(name, name ? int(strlen(name)) : 0), bytes, length);
}

int PubSubInterface::sendToken(const QString &name, const void *bytes, int length)
{
    return send(tokenKey(name), bytes, length);
}

int PubSubInterface::sendTokenMessage(const char *name, const Message &message)
{
    return sendToken(name, message.buffer(), int(message.length()));
}

int PubSubInterface::sendTokenMessage(const QString &name, const Message &message)
{
    return sendToken(name, message.buffer(), int(message.length()));
}

// ---- receiving ----------------------------------------------------------------------

int PubSubInterface::fd() const
{
    std::lock_guard<std::recursive_mutex> lock(m_transportMutex);
    return m_endpoint ? tsv_poll_fd(m_endpoint) : -1;
}

bool PubSubInterface::addExtraFD(int descriptor)
{
    if (descriptor < 0)
        return false;
    std::lock_guard<std::recursive_mutex> lock(m_cacheMutex);
    if (std::find(m_extraFDs.begin(), m_extraFDs.end(), descriptor) != m_extraFDs.end())
        return false;
    // The descriptor is only borrowed: it can end the wait in readWaitingMessages() early, but it
    // is not read or closed here and its readiness is not reported, so the caller has to check it.
    // The reader thread does not watch these descriptors.
    m_extraFDs.push_back(descriptor);
    return true;
}

bool PubSubInterface::removeExtraFD(int descriptor)
{
    std::lock_guard<std::recursive_mutex> lock(m_cacheMutex);
    auto it = std::find(m_extraFDs.begin(), m_extraFDs.end(), descriptor);
    if (it == m_extraFDs.end())
        return false;
    m_extraFDs.erase(it);
    return true;
}

void PubSubInterface::markBusLost(int error)
{
    // exchange() returns the former value, so only the first caller logs. From then on
    // readWaitingMessages() and the reader thread leave the transport out of their polls, until
    // initialize() clears the flag.
    if (!m_busLost.exchange(true))
        log(QStringLiteral("bus connection lost (%1)").arg(error));
}

// Reads one well-formed record and points m_record at it. Returns its size, 0 when nothing is
// waiting, or a negative errno. The loop goes round again after a signal, a buffer growth, a
// malformed record or a change of read mode. deliverWaiting() is called with m_readMutex held,
// which protects the buffer and m_record.
int PubSubInterface::readRecord()
{
    for (;;) {
        long result;
        const void *view = nullptr;
        {
            std::lock_guard<std::recursive_mutex> lock(m_transportMutex);
            if (!m_endpoint)
                return -ENOTCONN;
            // Where the transport keeps the record itself, it is used there, uncopied.
            if (m_readInPlace) {
                result = tsv_read_view(m_endpoint, m_readBuffer.size(), &view);
                if (result == -EOPNOTSUPP) {
                    m_readInPlace = false;
                    continue;
                }
            } else {
                result = tsv_read(m_endpoint, m_readBuffer.data(), m_readBuffer.size());
            }
        }
        if (result == -EAGAIN)
            return 0;
        if (result == -E2BIG) {
            if (int(m_readBuffer.size()) >= m_readBufferLimit) {
                log(QStringLiteral("a record larger than %1 bytes cannot be read").arg(m_readBufferLimit));
                return -E2BIG;
            }
            // The read is tried again with a buffer twice as large, for example 4096 and then 8192
            // bytes, but never above the limit.
            m_readBuffer.resize(size_t(qMin(int(m_readBuffer.size()) * 2, m_readBufferLimit)));
            continue;
        }
        if (result == -EINTR)
            continue;
        if (result < 0)
            return int(result);
        m_record = m_readBuffer.data();
        if (view) {
            // Records sit back to back in the transport: one that is not 8-byte aligned
            // is copied, so callbacks may read its fields directly.
            if ((reinterpret_cast<uintptr_t>(view) & 7) == 0)
                m_record = static_cast<char *>(const_cast<void *>(view));
            else
                memcpy(m_record, view, size_t(result));
        }
        // The size is tested first, because the length field can be read only once a whole header
        // has arrived.
        if (result < PubSubMessage::headerSize ||
            reinterpret_cast<const PubSubMessage *>(m_record)->length != result) {
            log(QStringLiteral("dropped a malformed record of %1 bytes").arg(result));
            continue;
        }
        return int(result);
    }
}

int PubSubInterface::deliverWaiting(int limit)
{
    int delivered = 0;
    while (delivered < limit && !m_stopRequested) {
        int result = readRecord();
        if (result == 0)
            break;
        if (result < 0) {
            if (result != -E2BIG)
                markBusLost(result);
            // Records already handed over are reported first; if the connection is lost, the next
            // readWaitingMessages() call returns -EPIPE. An oversized record does not count as a
            // lost connection.
            return delivered > 0 ? delivered : result;
        }
        // The memory behind m_record is reused, so a callback must copy what it wants to keep.
        // Without a callback, records are still consumed and counted.
        if (m_callback)
            m_callback(m_context, reinterpret_cast<PubSubMessage *>(m_record));
        ++delivered;
    }
    return delivered;
}

int PubSubInterface::readWaitingMessages(int microseconds)
{
    if (!m_initialized)
        return -ENOTCONN;
    if (m_threadRunning) {
        // The thread does the reading, so the caller only waits for a delivery. Whole milliseconds
        // are used: 2500 microseconds wait 2 ms, and 999 do not wait at all.
        waitForMessage(qMax(0, microseconds) / 1000);
        return 0;
    }
    std::vector<pollfd> fds;
    {
        std::lock_guard<std::recursive_mutex> lock(m_cacheMutex);
        fds.reserve(m_extraFDs.size() + 1);
        for (int extra : m_extraFDs)
            fds.push_back(pollfd{extra, POLLIN, 0});
    }
    // A lost connection is left out, since a descriptor in an error state would end the wait at
    // once. The call still waits for its timeout or an extra descriptor before it returns -EPIPE.
    if (!m_busLost)
        fds.push_back(pollfd{fd(), POLLIN, 0});
    if (microseconds < 0)
        microseconds = 0;
    timespec timeout{microseconds / 1000000, long(microseconds % 1000000) * 1000};
    // An interrupted wait (a signal) simply ends the wait.
    ppoll(fds.data(), nfds_t(fds.size()), &timeout, nullptr);
    if (m_busLost)
        return -EPIPE;

    std::unique_lock<std::mutex> reading(m_readMutex, std::try_to_lock);
    if (!reading.owns_lock())
        return 0; // another thread (or a callback of this one) is reading
    return deliverWaiting(maxRecordsPerCall);
}

bool PubSubInterface::waitForMessage(int milliseconds)
{
    if (m_threadRunning) {
        std::unique_lock<std::mutex> lock(m_deliveryMutex);
        // A flag is kept rather than a count: several deliveries before the wait satisfy it once,
        // and the first waiter to take it clears it for the others. Because the predicate tests
        // the flag, a delivery made before the wait began is not missed.
        m_deliveryCondition.wait_for(lock, std::chrono::milliseconds(qMax(0, milliseconds)),
                                     [this] { return m_delivered; });
        bool delivered = m_delivered;
        m_delivered = false;
        return delivered;
    }
    int descriptor = fd();
    if (descriptor < 0)
        return false;
    pollfd pfd{descriptor, POLLIN, 0};
    return poll(&pfd, 1, qMax(0, milliseconds)) > 0 && (pfd.revents & POLLIN);
}

bool PubSubInterface::start()
{
    if (!m_initialized || m_threadRunning)
        return false;
    // Cleared before the thread exists; a value left over from an earlier request would end its
    // loop at once.
    m_stopRequested = false;
    // Default attributes inherit the creating thread's scheduling.
    if (pthread_create(&m_thread, nullptr, &PubSubInterface::readerThreadMain, this) != 0) {
        log(QStringLiteral("reader thread not started"));
        return false;
    }
    m_threadRunning = true;
    return true;
}

bool PubSubInterface::isRunning() const
{
    return m_threadRunning;
}

void PubSubInterface::stop()
{
    if (!m_threadRunning)
        return;
    m_stopRequested = true;
    uint64_t one = 1;
    // EAGAIN means the eventfd counter is full, so the descriptor is already readable and the
    // thread wakes anyway.
    if (m_wakeFD >= 0 && write(m_wakeFD, &one, sizeof(one)) < 0 && errno != EAGAIN)
        log(QStringLiteral("reader thread wake-up failed"));
    // A thread cannot join itself. m_threadRunning stays true here, so a later stop() from another
    // thread still joins it.
    if (pthread_equal(pthread_self(), m_thread))
        return; // called from a callback: the thread ends once the callback returns
    pthread_join(m_thread, nullptr);
    m_threadRunning = false;
    m_stopRequested = false;
    {
        std::lock_guard<std::mutex> lock(m_deliveryMutex);
        m_delivered = false;
    }
}

void *PubSubInterface::readerThreadMain(void *self)
{
    static_cast<PubSubInterface *>(self)->readerLoop();
    return nullptr;
}

void PubSubInterface::readerLoop()
{
    if (m_ioPriority != IOPriorityDefault)
        setThreadIOPriority(m_ioPriority);
    // Held for the life of the loop, so a readWaitingMessages() call that reaches its own lock
    // attempt meanwhile returns 0 instead of reading alongside.
    std::lock_guard<std::mutex> reading(m_readMutex);
    while (!m_stopRequested) {
        // poll() ignores a negative descriptor. Once the bus is lost the second entry stays at -1
        // and the thread sleeps until stop() writes to the eventfd.
        pollfd fds[2] = {{m_wakeFD, POLLIN, 0}, {-1, POLLIN, 0}};
        if (!m_busLost)
            fds[1].fd = fd();
        int ready = poll(fds, 2, -1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            log(QStringLiteral("reader thread poll failed (%1)").arg(errno));
            break;
        }
        if (fds[0].revents & POLLIN) {
            uint64_t count;
            // Emptying the counter keeps the next poll() from returning at once. The loop ends
            // because the descriptor is non-blocking.
            while (read(m_wakeFD, &count, sizeof(count)) > 0) {
            }
        }
        if (m_stopRequested)
            break;
        // An error is acted on only when nothing is readable, so records still waiting when the
        // connection ends are read first.
        if (fds[1].revents & (POLLERR | POLLHUP | POLLNVAL) && !(fds[1].revents & POLLIN)) {
            markBusLost(-EPIPE);
            continue;
        }
        if (fds[1].revents & POLLIN) {
            // One record at a time so waiters hear of each as it is handed over.
            for (;;) {
                int delivered = deliverWaiting(1);
                if (delivered <= 0)
                    break;
                {
                    std::lock_guard<std::mutex> lock(m_deliveryMutex);
                    m_delivered = true;
                }
                m_deliveryCondition.notify_all();
            }
        }
    }
}

// ---- priorities and time ------------------------------------------------------------

quint32 PubSubInterface::getSystemTicks()
{
    // The value wraps at 32 bits, so intervals need unsigned subtraction: from 0xFFFFFFF0 to 0x10
    // is 0x20, or 32 ticks.
    return quint32(Clock::system().ticks());
}

bool PubSubInterface::setProcessPriority(int niceValue)
{
    if (setpriority(PRIO_PROCESS, 0, niceValue) != 0) {
        log(QStringLiteral("setpriority %1 refused (%2)")
                .arg(niceValue)
                .arg(QString::fromLocal8Bit(strerror(errno))));
        return false;
    }
    return true;
}

bool PubSubInterface::setThreadIOPriority(int ioPriority)
{
    int value;
    switch (ioPriority) {
    case IOPriorityDefault:
        value = 0;
        break;
    case IOPriorityRealtime:
    case IOPriorityBestEffort:
        // The class occupies the bits from 13 upwards and the level the low bits: a class value of
        // 2 gives 2 * 8192 + 4 = 16388.
        value = (ioPriority << ioprioClassShift) | ioprioLevel;
        break;
    case IOPriorityIdle:
        value = ioPriority << ioprioClassShift;
        break;
    default:
        log(QStringLiteral("unknown I/O priority class %1").arg(ioPriority));
        return false;
    }
    // Who 0 is the calling thread.
    if (syscall(SYS_ioprio_set, ioprioWhoProcess, 0, value) != 0) {
        log(QStringLiteral("ioprio_set class %1 refused (%2)")
                .arg(ioPriority)
                .arg(QString::fromLocal8Bit(strerror(errno))));
        return false;
    }
    return true;
}

// ---- fork ---------------------------------------------------------------------------

void PubSubInterface::enterSafeToFork()
{
    // Same order as everywhere else: the cache lock is never taken under the transport lock.
    m_cacheMutex.lock();
    m_transportMutex.lock();
    // Both locks stay held until leaveSafeToFork(), so a fork inside the bracket cannot copy the
    // caches or the endpoint in the middle of another thread's locked change. A flag records the
    // bracket, not a count: brackets must not be nested, and the thread that opened one has to
    // close it.
    m_safeToFork = true;
    m_safeToForkThread = pthread_self();
}

void PubSubInterface::leaveSafeToFork()
{
    // Also makes the call do nothing in the child process, where childAfterFork() has already
    // cleared the flag and replaced the locks.
    if (!m_safeToFork || !pthread_equal(m_safeToForkThread, pthread_self()))
        return;
    m_safeToFork = false;
    m_transportMutex.unlock();
    m_cacheMutex.unlock();
}

void PubSubInterface::childAfterFork()
{
    PubSubInterface *self = g_instance.load();
    if (!self)
        return;
    // The child's only thread is the one that forked and held the bracket's locks, but
    // recursive locks record the owner's kernel thread id, which differs in the child:
    // start them afresh instead of unlocking them.
    if (self->m_safeToFork && pthread_equal(self->m_safeToForkThread, pthread_self())) {
        self->m_safeToFork = false;
        new (&self->m_transportMutex) std::recursive_mutex;
        new (&self->m_cacheMutex) std::recursive_mutex;
    }
    // The reader thread does not exist here; the bus gives the child a client of its own
    // that holds no references, while the parent's keep the identifiers valid.
    if (self->m_threadRunning) {
        // Locks the reader thread held are owned by nobody here.
        new (&self->m_readMutex) std::mutex;
        new (&self->m_deliveryMutex) std::mutex;
        new (&self->m_deliveryCondition) std::condition_variable;
        // With the flag cleared the child can start() a thread of its own, and stop() does not try
        // to join one that exists only in the parent.
        self->m_threadRunning = false;
        self->m_delivered = false;
    }
    for (auto it = self->m_tokens.begin(); it != self->m_tokens.end(); ++it) {
        // The entries keep their identifiers, so the child can send on them without registering.
        // It has no references to give back, though: until it registers a name itself,
        // unRegisterToken() returns false and unRegisterAllTokens() makes no bus calls for it.
        it->registered = 0;
        it->wanted = 0;
    }
}

void *PubSubInterface::sharedArea() const
{
    // Null unless initialize() was given a non-zero area size, and null again after close(), which
    // unmaps the area; the pointer must not be used past that.
    return m_sharedArea;
}

int PubSubInterface::sharedAreaSize() const
{
    return m_sharedAreaSize;
}
