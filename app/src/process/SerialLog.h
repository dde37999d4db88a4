// The serial traffic log of a serial process: entries queued between passes and sent to
// scada as command 900, switched on while desktops watch the port (command 901).
#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <vector>

class Message;

// What an entry records.
enum LogType {
    LogTypeRead = 0,                  // bytes read from the port
    LogTypeWrite = 1,                 // bytes written to the port
    LogTypeError = 253,               // an error text
    LogTypeChangePortSettings = 254,  // the line settings changed
    LogTypeDebugMessage = 255,        // a debug text
};

// Which protocol the bytes belong to (several share a display text).
enum LogProtocol {
    LogProtocolRaw = 0,
    LogProtocolMODBUS_RTU_Slave = 1,
    LogProtocolMODBUS_RTU_Master = 2,
    LogProtocolMODBUS_ASCII_Slave = 3,
    LogProtocolMODBUS_ASCII_Master = 4,
    LogProtocolSerialStreamer_Master = 5,
    LogProtocolZirUdu_Master = 7,
    LogProtocolZirUdu_Slave = 8,
    LogProtocolDGH_5251_Master = 9,
    LogProtocolDGH_5251_Slave = 10,
    LogProtocolMorningStarRD1_Master = 11,
    LogProtocolMorningStarRD1_Slave = 12,
    LogProtocolSerialWITS_L0_Master = 13,
    LogProtocolSerialWITS_L0_Slave = 14,
    LogProtocolMODBUS_TCP_Slave = 15,
    LogProtocolMODBUS_TCP_Master = 16,
    LogProtocolModem_AT = 17,
    LogProtocolModem_PPP = 18,
    LogProtocolWifi_Eth = 19,
    LogProtocolTarvix_Master = 20,
    LogProtocolTarvix_Slave = 21,
    LogProtocolError = 253,
    LogProtocolPortSettings = 254,
    LogProtocolDebugMessage = 255,
};

QString logTypeText(quint8 logType);
QString logProtocolText(quint8 logProtocol);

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

class SerialLog {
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
