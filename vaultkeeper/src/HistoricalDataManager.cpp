// Historical data lookup and replay workers.
#include "HistoricalDataManager.h"

#include "DataFile.h"
#include "DataFileTime.h"
#include "FileHashManager.h"
#include "MnemonicHistory.h"
#include "UnitPaths.h"

#include "Message.h"
#include "PubSubInterface.h"
#include "PubSubMessage.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QTimeZone>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <deque>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{

// Serves recorded gauge data in two ways, each in a forked child, so the calling process does not
// wait for the file reading. Lookups wait in a queue that step() works off one child at a time.
// Such a child samples each listed gauge into a block, sends it on the bus and closes with a
// completion message. A replay child opens its own bus client, announces its job id and waits for
// a continue message. It then merges the files of one day after another by record time into
// blocks, and sends the next block only after the last was acknowledged. Both children leave
// through _exit and never return to their caller.
const char *const GaugeDataToken = "HistoricalData.gaugeData";

// Builds the value from single bytes, lowest first, so neither the alignment of p nor the byte
// order of the machine matters. Reading through uchar keeps bytes above 0x7F from being
// sign-extended. The bytes 10 0E 00 00 give 0x0E10, which is 3600. The caller makes sure that four
// bytes are there.
quint32 getU32(const char *p)
{
    const uchar *b = reinterpret_cast<const uchar *>(p);
    return quint32(b[0]) | quint32(b[1]) << 8 | quint32(b[2]) << 16 | quint32(b[3]) << 24;
}

// Copies the bit pattern instead of converting the number: 00 00 80 3F becomes 0x3F800000, which
// is 1.0. The memcpy avoids the undefined behaviour of a pointer cast between the two types.
float getFloat(const char *p)
{
    const quint32 bits = getU32(p);
    float value;
    memcpy(&value, &bits, 4);
    return value;
}

// Monotonic milliseconds for the timeouts, so setting the wall clock neither ends a replay early
// nor prolongs it. Only differences between two results mean anything.
long long steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Job, gauge folder and replay job names pass through here before they become part of a path; a
// backslash is refused on top of the job name rule.
bool plainName(const QString &name)
{
    return FileHashManager::isValidJobName(name) && !name.contains(QLatin1Char('\\'));
}

} // namespace

HistoricalDataManager::HistoricalDataManager() : m_debug(QStringLiteral("HistoricalDataManager")) {}

HistoricalDataManager::~HistoricalDataManager() = default;

// Reads date and time as UTC and accepts only what fits an unsigned 32-bit count of seconds.
// "1970-01-02" with "00:00:10" gives 86410. On failure *start keeps its old value, and a null
// start makes this a pure check.
bool HistoricalDataManager::lookupStart(const QString &startDate, const QString &startTime, quint32 *start)
{
    const QDate date = QDate::fromString(startDate, QStringLiteral("yyyy-MM-dd"));
    const QTime time = QTime::fromString(startTime, QStringLiteral("hh:mm:ss"));
    if (!date.isValid() || !time.isValid())
        return false;
    const qint64 seconds = QDateTime(date, time, QTimeZone::utc()).toSecsSinceEpoch();
    if (seconds < 0 || seconds > 0xFFFFFFFFLL)
        return false;
    if (start)
        *start = quint32(seconds);
    return true;
}

// Returns up to LookupSlots floats as little-endian bytes, or an empty block when a name is
// refused or nothing matches. startDate goes into the path as given, so the caller must have
// passed it through lookupStart first, as runLookupWorker does.
QByteArray HistoricalDataManager::sampleGauge(const QString &job, const QString &startDate, quint32 start,
                                              const QString &gaugeFolder, int dataType, int gaugeIndex)
{
    MnemonicHistory history;
    history.setHaltWhenFull();
    history.clear();
    history.setStartTimestamp(start);
    QDate day = QDate::fromString(startDate, QStringLiteral("yyyy-MM-dd"));
    QString dayText = startDate;
    const bool namesOk = plainName(job) && plainName(gaugeFolder);
    std::vector<char> buffer(65536);
    // At most two day folders are read, the start day and the next, so a window that begins late
    // in the evening can run on past midnight. If the start day has no file, the next day is not
    // tried.
    for (int d = 0; d < 2 && namesOk; ++d) {
        QString path;
        // The data folder comes first, and the memory card is used only when the file does not
        // exist there. The choice is made anew for each day.
        for (const QString &root : {UnitPaths::dataFolder(), UnitPaths::memoryCardFolder()}) {
            const QString candidate =
                UnitPaths::machinePath(root + QLatin1Char('/') + job + QStringLiteral("/gauges/") + dayText +
                                       QLatin1Char('/') + gaugeFolder + QStringLiteral("/calcData.gdf"));
            if (QFileInfo::exists(candidate)) {
                path = candidate;
                break;
            }
        }
        if (path.isEmpty())
            break;
        DataFile file(QStringLiteral("lookup"));
        if (!file.open(path, 8192))
            break;
        if (!file.seekToFirstRecord()) {
            DebugText::send("HistoricalDataManager", "FAILED TO SEEK TO FIRST RECORD!");
        } else {
            // Records carry no time of their own here: the running time begins at the creation
            // time of the file and is moved on by the time records that DataFileTime::apply takes
            // in.
            quint32 time = file.creationTime();
            for (;;) {
                DataFileRecord::Type id = DataFileRecord::Padding;
                const int length = file.readRecord(buffer.data(), int(buffer.size()), id);
                if (length < 1)
                    break;
                const char *record = buffer.data();
                // The order of the tests matters: apply must see every record, since it keeps the
                // time current. The length of 9 covers the type byte and the two floats after it,
                // so the read below stays inside the record.
                if (!DataFileTime::apply(record, length, time) && quint8(record[0]) == DataFileRecord::Calc &&
                    length >= 9 && time >= start && history.timeForRecord(time)) {
                    // The first float starts at byte 1, behind the type byte, and the second at
                    // byte 5. These are the values that addRecordItems sends as "P" and "T", so
                    // data type 0 selects the former and any other number the latter.
                    const float value = getFloat(record + (dataType == 0 ? 1 : 5));
                    DebugText::send("MODBUSManager", "G%d TS %u value %f", gaugeIndex + 1, time,
                                    double(value));
                    history.addRecord(time, value);
                }
                if (history.isFull())
                    break;
            }
        }
        file.close();
        day = day.addDays(1);
        dayText = day.toString(QStringLiteral("yyyy-MM-dd"));
        if (history.isFull())
            break;
    }
    const int n = std::min<int>(LookupSlots, history.count());
    QByteArray block(n * 4, 0);
    for (int i = 0; i < n; ++i) {
        // Reverses the order of the first n history entries: with n = 3, slots 0, 1 and 2 take
        // entries 2, 1 and 0.
        const float value = history.history()[size_t(n - 1 - i)];
        quint32 bits;
        memcpy(&bits, &value, 4);
        for (int b = 0; b < 4; ++b)
            block[i * 4 + b] = char((bits >> (8 * b)) & 0xFF);
    }
    return block;
}

// Queues the request and tries to start it at once. While another lookup child runs it stays
// queued until a later step() finds that child gone, so step() has to be called repeatedly.
void HistoricalDataManager::lookup(const QString &job, int dataType, int units, const QString &startDate,
                                   const QString &startTime, const QString &gaugeList)
{
    m_lookups.push_back(LookupRequest{job, dataType, units, startDate, startTime, gaugeList});
    step();
}

void HistoricalDataManager::step()
{
    if (m_lookupFD >= 0) {
        // A process descriptor becomes readable when its process ends. The zero timeout makes this
        // a mere check that never blocks the caller.
        pollfd p{m_lookupFD, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0)
            return; // one lookup at a time: their messages carry no request id
        close(m_lookupFD);
        m_lookupFD = -1;
        m_lookupWorker = -1;
    }
    if (m_lookups.empty())
        return;
    // Copied before the erase, because a reference to the front element would not survive it. The
    // child works on its own copy of this object after the fork.
    const LookupRequest request = m_lookups.front();
    m_lookups.erase(m_lookups.begin());
    PubSubInterface *bus = PubSubInterface::instance();
    // The bus is brought into its fork state before the fork, and the parent takes it out again
    // whether or not the fork succeeded.
    if (bus)
        bus->enterSafeToFork();
    const pid_t pid = fork();
    if (pid == 0)
        runLookupWorker(request);
    if (bus)
        bus->leaveSafeToFork();
    if (pid < 0) {
        m_debug.send("Historical data lookup process could not start");
        return;
    }
    m_lookupWorker = pid;
    m_lookupFD = int(syscall(SYS_pidfd_open, pid, 0));
    if (m_lookupFD < 0)
        m_lookupWorker = -1; // cannot watch it: the next lookup may start at once
}

void HistoricalDataManager::runLookupWorker(const LookupRequest &request)
{
    PubSubInterface::setProcessPriority(15);
    PubSubInterface::setThreadIOPriority(3);
    m_debug.send("Historical data lookup process launched");
    PubSubInterface *bus = PubSubInterface::instance();
    quint32 start = 0;
    if (lookupStart(request.startDate, request.startTime, &start)) {
        // Empty parts are kept so that the index sent with a block equals the position in the
        // requested list: "A\n\nB" yields A as 0 and B as 2. Dropping the empty part would label B
        // as 1.
        const QStringList gauges = request.gaugeList.split(QLatin1Char('\n'), Qt::KeepEmptyParts);
        for (int i = 0; i < gauges.size(); ++i) {
            const QByteArray block =
                sampleGauge(request.job, request.startDate, start, gauges.at(i), request.dataType, i);
            Message data;
            if (bus &&
                data.construct(1, "iiiB", qint32(i), qint32(request.dataType), qint32(request.units), block))
                bus->sendTokenMessage(QString::fromLatin1(GaugeDataToken), data);
        }
    }
    // An invalid start still completes, with start 0, so that the client is not left waiting.
    Message done;
    if (bus && done.construct(0, "iii", qint32(request.dataType), qint32(request.units), qint32(start)))
        bus->sendTokenMessage(QString::fromLatin1(GaugeDataToken), done);
    // Leaves without running the exit handlers and static destructors inherited from the parent,
    // whose shared resources they could disturb.
    _exit(0);
}

// ---- replay -------------------------------------------------------------------------

namespace
{

// Appends one item: a kind byte, the name with its terminating zero, then the value. "LV" with a
// float takes 1 + 2 + 1 + 4 = 8 bytes, and its value starts at offset 4. An item that does not fit
// leaves fill unchanged and sets full, which also turns away smaller items after it, so no item is
// left out in the middle.
void addItem(HistoricalDataManager::ReplayData *block, quint8 kind, const char *name, const char *value,
             int valueLength)
{
    const int nameLength = int(strlen(name));
    const int size = 1 + nameLength + 1 + valueLength;
    if (block->full || size > HistoricalDataManager::BlockBytes - block->fill) {
        block->full = true;
        return;
    }
    char *at = block->bytes + block->fill;
    at[0] = char(kind);
    memcpy(at + 1, name, size_t(nameLength) + 1);
    memcpy(at + 2 + nameLength, value, size_t(valueLength));
    block->fill += size;
}

} // namespace

// Kind 0, four bytes, lowest first. The cast to unsigned makes the shifts well defined for
// negative values: -2 is stored as FE FF FF FF.
void HistoricalDataManager::replayAddInt(ReplayData *block, const char *name, qint32 value)
{
    char bytes[4];
    for (int i = 0; i < 4; ++i)
        bytes[i] = char((quint32(value) >> (8 * i)) & 0xFF);
    addItem(block, 0, name, bytes, 4);
}

// Kind 1, the bit pattern of the float in the same byte order as the integers.
void HistoricalDataManager::replayAddFloat(ReplayData *block, const char *name, float value)
{
    quint32 bits;
    memcpy(&bits, &value, 4);
    char bytes[4];
    for (int i = 0; i < 4; ++i)
        bytes[i] = char((bits >> (8 * i)) & 0xFF);
    addItem(block, 1, name, bytes, 4);
}

// Kind 2. The terminating zero counts as part of the value, because an item has no length field
// and a reader finds the end of the text by it.
void HistoricalDataManager::replayAddString(ReplayData *block, const char *name, const char *value)
{
    addItem(block, 2, name, value, int(strlen(value)) + 1);
}

// Turns one record into named items. Record types without a case add nothing, which leaves the
// block as it was. The number is used only for Calc records, where 3 gives the names "G3P", "G3T"
// and "G3status".
void HistoricalDataManager::addRecordItems(ReplayData *block, const char *record, int length, int number)
{
    const char *p = record + 1;
    const int payload = length - 1;
    // Offsets count from behind the type byte, so f32(0) reads record bytes 1 to 4. A field that
    // reaches past the end of a short record reads as zero, and its item is still sent.
    auto u8 = [&](int at) { return at < payload ? qint32(quint8(p[at])) : 0; };
    auto u16 = [&](int at) {
        return at + 2 <= payload ? qint32(quint16(quint8(p[at])) | quint16(quint8(p[at + 1])) << 8) : 0;
    };
    auto u32 = [&](int at) { return at + 4 <= payload ? qint32(getU32(p + at)) : 0; };
    auto f32 = [&](int at) { return at + 4 <= payload ? getFloat(p + at) : 0.0f; };
    switch (quint8(record[0])) {
    case DataFileRecord::Syst:
        replayAddFloat(block, "Sambient", f32(0));
        replayAddFloat(block, "Sdie", f32(4));
        replayAddInt(block, "SfreeMemory", u32(8));
        replayAddFloat(block, "Sload", f32(12));
        replayAddInt(block, "Sconnections", u8(16));
        break;
    case DataFileRecord::SyEx:
        replayAddInt(block, "SdiskFree", u32(0));
        replayAddInt(block, "ScardFree", u32(4));
        replayAddInt(block, "ScardSize", u32(8));
        break;
    case DataFileRecord::SyE2:
        replayAddFloat(block, "SsysVoltage", f32(0));
        replayAddFloat(block, "SsysCurrent", f32(4));
        replayAddFloat(block, "Stemp", f32(8));
        replayAddInt(block, "Sapvcc", u16(12));
        replayAddInt(block, "SsysFlags", u8(14));
        break;
    case DataFileRecord::Gaug:
        replayAddFloat(block, "LV", f32(4));
        replayAddFloat(block, "LC", f32(8));
        break;
    case DataFileRecord::Calc: {
        // The names are held in local arrays because the items take plain pointers, which must
        // stay valid until the calls below are done.
        const QByteArray pressure = "G" + QByteArray::number(number) + "P";
        const QByteArray temperature = "G" + QByteArray::number(number) + "T";
        const QByteArray status = "G" + QByteArray::number(number) + "status";
        replayAddFloat(block, pressure.constData(), f32(0));
        replayAddFloat(block, temperature.constData(), f32(4));
        replayAddInt(block, status.constData(), u8(8));
        break;
    }
    default:
        break;
    }
}

// Splits "name=number|name=number" at the first equals sign of each part. "A=1|B=x|C" gives A as 1
// and B as 0 and leaves C out. A number that cannot be read becomes 0, so its source is still
// replayed, and a repeated name keeps its last number.
QMap<QString, int> HistoricalDataManager::parseSources(const QString &text)
{
    QMap<QString, int> sources;
    for (const QString &part : text.split(QLatin1Char('|'), Qt::KeepEmptyParts)) {
        const int equals = part.indexOf(QLatin1Char('='));
        if (equals < 0)
            continue;
        bool ok = false;
        const int number = part.mid(equals + 1).trimmed().toInt(&ok, 10);
        sources[part.left(equals)] = ok ? number : 0;
    }
    return sources;
}

// Loads the next data record into the entry. Time records only advance entry.time and padding is
// passed over, so after true the time belongs to the record held. False means that no further
// record could be read, and the entry must then not be used for its record.
bool HistoricalDataManager::readHeld(FileEntry &entry)
{
    for (;;) {
        DataFileRecord::Type id = DataFileRecord::Padding;
        const int length = entry.file->readRecord(entry.record, int(sizeof entry.record), id);
        if (length < 1)
            return false;
        if (DataFileTime::apply(entry.record, length, entry.time))
            continue;
        if (quint8(entry.record[0]) == DataFileRecord::Padding)
            continue;
        entry.recordType = quint8(entry.record[0]);
        entry.recordLength = length;
        return true;
    }
}

// Adds a file to the open ones only once it holds a record at or after job.start, which must be
// set before. With start 1000 and record times 990, 998 and 1003, the one at 1003 is held. A file
// that is missing, unreadable or wholly earlier gives false and closes with its entry, and the
// replay goes on without it.
bool HistoricalDataManager::prepFileForHistoricalReplay(ReplayJob &job, int kind, const QString &path,
                                                        int number)
{
    auto entry = std::make_unique<FileEntry>();
    entry->path = path;
    entry->kind = kind;
    entry->number = number;
    entry->file = std::make_unique<DataFile>(QStringLiteral("Replay"));
    if (!entry->file->open(path, 8192) || !entry->file->seekToFirstRecord())
        return false;
    entry->time = entry->file->creationTime();
    do {
        if (!readHeld(*entry))
            return false;
    } while (entry->time < job.start);
    job.openFiles.push_back(std::move(entry));
    return true;
}

// Fills one block from the open files in time order and sends it. Every open file holds exactly
// one unread record, so comparing the held times is enough to find the earliest. Files that run
// out are removed, and an empty list tells the caller that the day is done.
void HistoricalDataManager::processReplayFileList(ReplayJob &job, PubSubInterface &bus,
                                                  const QString &replyToken)
{
    // A positive sequence means a block awaits its acknowledgement, a negative one that it came.
    // After block 4 is acknowledged the value is -4, and 1 - (-4) makes the next block 5.
    job.sequence = 1 - job.sequence;
    if (job.sequence < 0)
        job.sequence = 1;
    ReplayData block;
    while (!job.openFiles.empty() && !block.full) {
        size_t pick = 0;
        // The strict comparison gives equal times to the file that was opened first.
        for (size_t i = 1; i < job.openFiles.size(); ++i)
            if (job.openFiles[i]->time < job.openFiles[pick]->time)
                pick = i;
        FileEntry &entry = *job.openFiles[pick];
        const int before = block.fill;
        addRecordItems(&block, entry.record, entry.recordLength, entry.number);
        // Rolls back a record that fits only in part; it stays held in its entry and opens the
        // next block. A record that overflows an empty block is not rolled back, as it would never
        // fit and the replay would stand still: the items that fitted are sent and reading moves
        // on.
        if (block.full && before > 0) {
            // The record's items go whole into the next block.
            block.fill = before;
            break;
        }
        if (!readHeld(entry))
            job.openFiles.erase(job.openFiles.begin() + long(pick));
    }
    Message message;
    if (message.construct(233, "iiiB", qint32(job.id), qint32(job.sequence), qint32(job.start), block.fill,
                          block.bytes))
        bus.sendTokenMessage(replyToken, message);
}

// The id is drawn before the fork, so the caller and the child know the same number without
// exchanging it. The child names it in every message, and the client has to repeat it in its
// answers. A fork that fails is logged, and the id is returned all the same.
int HistoricalDataManager::beginHistoricalReplay(const QString &job, const QString &startText,
                                                 const QString &replyToken)
{
    const int id = m_nextReplayJobID++;
    // Taken before the fork, so that the child can tell whether its parent is still the same
    // process.
    const pid_t parent = getpid();
    PubSubInterface *bus = PubSubInterface::instance();
    if (bus)
        bus->enterSafeToFork();
    const pid_t pid = fork();
    if (pid == 0) {
        ReplayJob replay;
        replay.id = id;
        replay.jobName = job;
        replay.startText = startText;
        runReplayWorker(replay, replyToken, parent);
    }
    if (bus)
        bus->leaveSafeToFork();
    if (pid < 0)
        m_debug.send("Historical data replay process could not start");
    return id;
}

namespace
{

// Collects the messages that the replay client receives. The callback only decodes and queues
// them, and the worker's loops handle them after readWaitingMessages returns. A record with a
// negative length or undecodable data is dropped.
struct ReplayInbox {
    PubSubInterface *bus = nullptr;
    std::deque<Message> messages;
    static void callback(void *context, PubSubMessage *record)
    {
        ReplayInbox *self = static_cast<ReplayInbox *>(context);
        Message m;
        if (record->dataLength() >= 0 && m.construct(record->data(), record->dataLength()))
            self->messages.push_back(std::move(m));
    }
};

} // namespace

void HistoricalDataManager::runReplayWorker(ReplayJob &job, const QString &replyToken, pid_t parent)
{
    // The worker ends with its parent, and leaves the inherited client to it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // A parent that died between the fork and the prctl call would send no more signal. The child
    // then already has another parent, which this comparison detects.
    if (getppid() != parent)
        _exit(0);
    PubSubInterface::setProcessPriority(15);
    PubSubInterface::setThreadIOPriority(3);
    m_debug.send("Historical data lookup process launched");
    ReplayInbox inbox;
    PubSubInterface own;
    inbox.bus = &own;
    // The token is subscribed before the start message goes out, so a quick continue from the
    // client is not missed.
    if (!own.initialize(QStringLiteral("vaultkeeper-replay"), &ReplayInbox::callback, &inbox, 65536, 0, 0) ||
        !own.addWantedToken(QStringLiteral("StorageManager.to")))
        _exit(0);
    job.timerStart = steadyMs();
    Message started;
    if (started.construct(232, "i", qint32(job.id)))
        own.sendTokenMessage(replyToken, started);

    // Accepts only the acknowledgement of the block now outstanding. While 5 is awaited, a late 4
    // changes nothing, and a second 5 finds -5 and is ignored. The test for a positive sequence
    // keeps a message carrying -5 from turning the state back to waiting.
    auto handleAck = [&](const Message &m) {
        if (m.command() == 234 && m.parameterAsInt32(0) == job.id && m.parameterAsInt32(1) == job.sequence &&
            job.sequence > 0) {
            job.timerStart = steadyMs();
            job.sequence = -job.sequence;
        }
    };

    // Waits for a continue with a valid start.
    bool running = false;
    while (!running) {
        // The timer is not restarted by other messages, so unrelated traffic cannot keep the
        // worker waiting beyond the limit.
        if (steadyMs() - job.timerStart > ContinueTimeoutMs)
            _exit(0);
        own.readWaitingMessages(250000);
        while (!inbox.messages.empty() && !running) {
            const Message m = inbox.messages.front();
            inbox.messages.pop_front();
            if (m.command() != 232 || m.parameterAsInt32(0) != job.id)
                continue;
            job.sources = parseSources(QString::fromLatin1(m.parameterAsString(1)));
            // Qt reads this text in the local time zone, unlike lookupStart, which uses UTC. The
            // start date below is converted back in the same zone and so matches the day in the
            // text.
            const QDateTime start = QDateTime::fromString(job.startText, QStringLiteral("yyyyMMddhhmmss"));
            if (!start.isValid() || start.toSecsSinceEpoch() < 0)
                continue; // a later continue may still start it
            job.start = quint32(start.toSecsSinceEpoch());
            running = true;
        }
    }
    // Whatever is left came before the first block was sent and cannot acknowledge it.
    inbox.messages.clear();

    // Plan the days: every day folder at or after the start date, in each area.
    const QDate startDate = QDateTime::fromSecsSinceEpoch(job.start).date();
    // One place where day folders may lie. The bits are distinct powers of two, so one number per
    // day records where that day exists: gauges on the card and in the data folder give 2 + 16 =
    // 18, and both are then opened.
    struct Area {
        int bit;
        QString root;
        const char *kind;
    };
    const Area areas[] = {
        {1, UnitPaths::memoryCardFolder(), "system"},     {2, UnitPaths::memoryCardFolder(), "gauges"},
        {4, UnitPaths::memoryCardFolder(), "gaugecards"}, {8, UnitPaths::dataFolder(), "system"},
        {16, UnitPaths::dataFolder(), "gauges"},          {32, UnitPaths::dataFolder(), "gaugecards"}};
    const bool jobOk = plainName(job.jobName);
    auto areaFolder = [&](const Area &area) {
        return UnitPaths::machinePath(area.root + QLatin1Char('/') + job.jobName + QLatin1Char('/') +
                                      QLatin1String(area.kind));
    };
    for (const Area &area : areas) {
        if (!jobOk)
            break;
        for (const QString &name :
             QDir(areaFolder(area)).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
            const QDate date = QDate::fromString(name, QStringLiteral("yyyy-MM-dd"));
            // The start day itself stays in, since its later records may qualify;
            // prepFileForHistoricalReplay skips the earlier ones.
            if (!date.isValid() || date < startDate)
                continue;
            if (!job.days.contains(name))
                job.days << name;
            job.dayAreas[name] |= area.bit;
        }
    }
    // The areas were read one after another, so their days are mixed. Zero-padded year-month-day
    // names sort as text in date order, which keeps the replay moving forward in time.
    std::sort(job.days.begin(), job.days.end());

    // Files are opened for one day only and drained before the next day begins, which limits the
    // number open at once.
    for (const QString &day : job.days) {
        for (const Area &area : areas) {
            if (!(job.dayAreas.value(day) & area.bit))
                continue;
            const QString dayFolder = areaFolder(area) + QLatin1Char('/') + day;
            if (qstrcmp(area.kind, "system") == 0) {
                prepFileForHistoricalReplay(job, 0, dayFolder + QStringLiteral("/systemData.gdf"), 0);
                continue;
            }
            const bool gauges = qstrcmp(area.kind, "gauges") == 0;
            for (const QString &source :
                 QDir(dayFolder).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
                // Only sources named in the continue message are replayed; the system file above
                // needs no such entry.
                if (!job.sources.contains(source))
                    continue;
                prepFileForHistoricalReplay(
                    job, gauges ? 2 : 1,
                    dayFolder + QLatin1Char('/') + source +
                        (gauges ? QStringLiteral("/calcData.gdf") : QStringLiteral("/rawData.gdf")),
                    job.sources.value(source));
            }
        }
        bool timedOut = false;
        while (!job.openFiles.empty() && !timedOut) {
            processReplayFileList(job, own, replyToken);
            // Holds back the next block until handleAck turns the sequence negative, so at most
            // one block is outstanding.
            while (job.sequence > 0) {
                own.readWaitingMessages(250000);
                while (!inbox.messages.empty()) {
                    handleAck(inbox.messages.front());
                    inbox.messages.pop_front();
                }
                // Checked after the queued messages, so an acknowledgement that has just arrived
                // still counts. A timeout ends the whole replay, not just this day.
                if (job.sequence > 0 && steadyMs() - job.timerStart > AckTimeoutMs) {
                    timedOut = true;
                    break;
                }
            }
        }
        if (timedOut) {
            job.openFiles.clear();
            break;
        }
    }
    _exit(0);
}
