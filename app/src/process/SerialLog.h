// The serial traffic log of a serial process: entries queued between passes and sent to
// scada as command 900, switched on while desktops watch the port (command 901).
#pragma once

#include "SerialLogText.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <vector>

class Message;

// One queued traffic record.
struct SerialLogEntry {
    quint8 logType;
    quint8 logProtocol;
    QByteArray data;
};

// The two builds of the log: they differ only in how a reset of the reference count
// treats an unchanged count.
enum class SerialLogVariant {
    Newer, // every reset sets the count and the on/off state
    Older, // a reset to the current count changes nothing (a hidden log stays off)
};

class SerialLog
{
public:
    // Bytes of one entry at most: a 900 record with more would exceed a message.
    static constexpr int maxEntryBytes = 65512;
    // Bytes of an entry shown in its debug line.
    static constexpr int maxDisplayBytes = 511;

    explicit SerialLog(SerialLogVariant variant = SerialLogVariant::Newer);
    ~SerialLog();

    SerialLogVariant variant() const { return m_variant; }

    // The log of the process for portLogFunction (the last one initialised), or null.
    static SerialLog *current();

    // Creates the entry list: log off, no references. Makes this the process's log.
    void serialLogInit();
    // Frees every entry and the list; portLogFunction then queues nothing.
    void serialLogCleanup();

    void serialLogAddReference();
    void serialLogReleaseReference();
    void serialLogResetReferenceCounts(int refs);
    bool serialLogEnabled() const { return m_showMessages; }
    void serialLogHideMessages() { m_showMessages = false; }
    int references() const { return m_references; }

    // Queues one entry while the log is on; a negative length takes data as a
    // zero-terminated text. Entries longer than maxEntryBytes are cut to it.
    void log(int logType, int logProtocol, const void *data, int length);
    int pendingEntries() const { return m_entries ? int(m_entries->size()) : 0; }

    // Sends and frees every queued entry: one 900 "ciccB" record each through send, all
    // stamped with the given time; while the log is on each also gets a debug line
    // through debugLine.
    void sendSerialLogEntries(int portNumber, qint64 secondsSince1970,
                              const std::function<void(const Message &)> &send,
                              const std::function<void(const QByteArray &)> &debugLine);

    // The display text of an entry: printable text for the text protocols (255, 253,
    // 254, 5), "[HEX]" for the others; at most maxDisplayBytes bytes of data shown.
    static QByteArray displayText(quint8 logProtocol, const QByteArray &data);

private:
    SerialLogVariant m_variant;
    std::vector<SerialLogEntry> *m_entries = nullptr;
    bool m_showMessages = false;
    int m_references = 0;
};

// The plain-callback form of SerialLog::log on the process's log (a port-log hook).
void portLogFunction(int logType, int logProtocol, const unsigned char *data, int length);
