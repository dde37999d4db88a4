// The process's client of the publish-subscribe bus: tokens, sending, and the delivery of
// received records to one callback, either on a reader thread or on the caller's thread.
#pragma once

#include "PubSubMessage.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <QtGlobal>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <pthread.h>
#include <vector>

class LogSink;
class Message;
struct tsv_endpoint;

// I/O scheduling classes of setThreadIOPriority (the kernel's ioprio classes).
enum IOPriority {
    IOPriorityDefault = 0,    // no class of its own: follows the process's nice value
    IOPriorityRealtime = 1,   // served first; needs privileges
    IOPriorityBestEffort = 2, // the normal class
    IOPriorityIdle = 3        // served only when the disk is otherwise idle
};

// Receives every record of a wanted token. The record belongs to the library and is
// valid only during the call.
typedef void (*PubSubCallback)(void *context, PubSubMessage *message);

// One per process; instance() finds it. All members may be called from any thread; the
// callback must not delete the interface. Results: bool for success, token identifiers
// and byte counts as non-negative ints, failures as negative errno values. Failures are
// reported to the log sink (setLogSink), never printed; payloads are never logged.
class PubSubInterface
{
public:
    // Sizes used when initialize is given 0 or less.
    static constexpr int defaultQueueSize = 65536;
    static constexpr int defaultMaxRecordSize = 65536;

    PubSubInterface();
    ~PubSubInterface(); // stops the reader thread, gives back every token and closes the bus

    PubSubInterface(const PubSubInterface &) = delete;
    PubSubInterface &operator=(const PubSubInterface &) = delete;

    // The process's interface (the first one constructed and not yet destroyed), or null.
    static PubSubInterface *instance();

    // Joins the bus under the label (the program name, at most 63 bytes kept).
    //   queueSize       capacity in bytes of this client's receive queue on the bus: once
    //                   it is full further records for this client are dropped by the bus
    //                   (0 or less: defaultQueueSize; above 4 MiB refused)
    //   maxRecordSize   the read buffer; larger records still arrive, the buffer grows up
    //                   to the queue size (0 or less: defaultMaxRecordSize)
    //   sharedAreaSize  bytes of a shared memory area to create and map (0: none); see
    //                   sharedArea()
    //   ioPriority      I/O class of the reader thread (start)
    // False when the bus cannot be reached or a setting is refused; the interface then
    // stays uninitialised and may be initialised again.
    bool initialize(const QString &label, PubSubCallback callback, void *context, int queueSize,
                    int maxRecordSize, int sharedAreaSize, IOPriority ioPriority = IOPriorityDefault);
    bool isInitialized() const;
    QString label() const;

    // Thread mode: from start() until stop() every record is handed to the callback on
    // the library's reader thread (created with the caller's scheduling priority).
    bool start();
    // Wakes the reader thread and joins it; a callback in progress completes first.
    void stop();
    bool isRunning() const;

    // Thread mode: true once the reader thread has delivered a record since the previous
    // call, waiting at most the given milliseconds for one. Without the reader thread:
    // true when a record is waiting to be read.
    bool waitForMessage(int milliseconds);

    // Waits at most the given microseconds for a record or for an extra descriptor to
    // become readable, then hands every waiting record to the callback on this thread.
    // Returns the number of records delivered, or a negative errno (-EPIPE once the bus
    // is gone). In thread mode it only waits: records go to the reader thread.
    int readWaitingMessages(int microseconds);

    // A descriptor that polls readable while a record waits (-1 before initialize).
    int fd() const;

    // Descriptors that also end the wait of readWaitingMessages when readable.
    bool addExtraFD(int descriptor);
    bool removeExtraFD(int descriptor);

    // Token names are at most 64 bytes of Latin-1 text, compared exactly.
    // Registration and wanting are counted by the bus: each call adds or removes one
    // reference. Results: the identifier, or a negative errno.
    int registerToken(const QString &name);
    bool unRegisterToken(const QString &name);
    bool addWantedToken(const QString &name); // registers the name first when needed
    bool removeWantedToken(const QString &name);
    void unRegisterAllTokens(); // gives back every reference this process holds

    // The identifier received records carry for the name; -1 when no such token lives.
    int findToken(const QString &name);
    // The name of an identifier; empty when none. Cached: no bus call per record.
    QString tokenName(int tokenID);

    // Sends one record of the payload on the token (registering the name on first use).
    // A null pointer with length 0 sends an empty payload. Returns the record's length or
    // a negative errno.
    // By default a send does not wait for the bus: what the library can know is checked
    // first and answered at once (the name, a record of at most 4 MiB, a live connection),
    // the record is then handed over in order. A failure only the bus can see is logged
    // with the token's name and returned by the next send (which then sends nothing) or
    // by flush(). Reads never wait for this process's own sends.
    int sendToken(const char *name, const void *bytes, int length);
    int sendToken(const QString &name, const void *bytes, int length);
    int sendTokenMessage(const char *name, const Message &message);
    int sendTokenMessage(const QString &name, const Message &message);

    // Waits until the bus has handled every record sent so far: 0, the failure of one of
    // them not yet reported, or a negative errno.
    int flush();
    // Exact writes: every send waits for the bus's own result (slower; default off).
    void setExactWrites(bool exact);
    bool exactWrites() const;

    // Debug watching: want "DTT_" / "DMT_" followed by the label.
    bool addWantedDebugText(const QString &label);
    bool removeWantedDebugText(const QString &label);
    bool addWantedDebugMessage(const QString &label);
    bool removeWantedDebugMessage(const QString &label);

    // Monotonic milliseconds, wrapping at 2^32.
    static quint32 getSystemTicks();
    // The process's nice value; false (and a log line) when refused.
    static bool setProcessPriority(int niceValue);
    // The calling thread's I/O class; false (and a log line) when refused.
    static bool setThreadIOPriority(int ioPriority);

    // Bracket a fork: enterSafeToFork before it, leaveSafeToFork after it in the parent.
    // Meanwhile no other thread is inside the library, so the child inherits no lock
    // held elsewhere. The child need not call leaveSafeToFork: it can send at once, on
    // a bus connection of its own, with the identifiers the parent registered.
    void enterSafeToFork();
    void leaveSafeToFork();

    // The shared area asked for in initialize, or null.
    void *sharedArea() const;
    int sharedAreaSize() const;

    // Where failures are reported (process-wide; null restores the discarding sink).
    static void setLogSink(LogSink *sink);

    // Control commands issued on the bus so far (registering, wanting, lookups, lists).
    quint64 controlCallCount() const;

private:
    struct TokenEntry {
        int id = -1;
        int registered = 0; // references held in the bus's registered list
        int wanted = 0;     // references held in the bus's wanted list
    };

    static QByteArray tokenKey(const QString &name);
    static bool validTokenName(const QByteArray &name);
    static void log(const QString &text);
    static void *readerThreadMain(void *self);
    static void childAfterFork();

    long control(unsigned long command, void *argument);
    int registerName(const QByteArray &name);
    int idForSending(const QByteArray &name);
    int send(const QByteArray &name, const void *bytes, int length);
    bool adjustWanted(const QByteArray &name, bool add);
    void refreshTokenNames();
    // Reads and delivers records until none waits (or the limit); negative errno when
    // the bus failed.
    int deliverWaiting(int limit);
    // One record into the read buffer: its length, 0 when none waits, negative errno.
    int readRecord();
    void readerLoop();
    void markBusLost(int error);
    void logLateFailure(int tokenID, long result);
    void close();

    // Serialises every transport call (the endpoint is shared by all threads). Recursive so
    // the thread inside a fork bracket can still send and log.
    mutable std::recursive_mutex m_transportMutex;
    tsv_endpoint *m_endpoint = nullptr;

    // Guards the token caches and the extra descriptors (recursive for the fork bracket).
    mutable std::recursive_mutex m_cacheMutex;
    QHash<QByteArray, TokenEntry> m_tokens; // names this process holds references on
    QHash<int, QByteArray> m_names;         // identifier -> name; identifiers are never reused
    QSet<int> m_unknownIDs;                 // identifiers the last list did not name
    std::vector<int> m_extraFDs;

    // Held by whichever thread reads records (reader thread or readWaitingMessages).
    std::mutex m_readMutex;
    std::vector<char> m_readBuffer;
    int m_readBufferLimit = 0;
    bool m_readInPlace = true; // the transport lends its copy of each record (tsv_read_view)
    char *m_record = nullptr;  // the record last read: in m_readBuffer or the transport's

    QString m_label;
    PubSubCallback m_callback = nullptr;
    void *m_context = nullptr;
    IOPriority m_ioPriority = IOPriorityDefault;
    std::atomic<bool> m_initialized{false};
    std::atomic<bool> m_busLost{false};
    std::atomic<bool> m_exactWrites{false};
    std::atomic<quint64> m_controlCalls{0};

    void *m_sharedArea = nullptr;
    int m_sharedAreaSize = 0;

    // Reader thread.
    pthread_t m_thread{};
    std::atomic<bool> m_threadRunning{false};
    std::atomic<bool> m_stopRequested{false};
    int m_wakeFD = -1;
    std::mutex m_deliveryMutex;
    std::condition_variable m_deliveryCondition;
    bool m_delivered = false;

    // Fork bracket.
    bool m_safeToFork = false;
    pthread_t m_safeToForkThread{};
};
