// Serial traffic log: reference counting, queued entries and 900 records.
#include "SerialLog.h"

#include "Message.h"
#include "ProcessProtocol.h"

#include <cstring>

namespace
{

// Queues serial traffic in memory and later turns it into messages and debug lines. serialLogInit
// has to run first, since log drops entries without a list; it also makes that object the one
// portLogFunction reaches. The reference count switches queuing on and off, and
// sendSerialLogEntries empties the queue through the caller's callbacks.
SerialLog *g_currentLog = nullptr;

} // namespace

SerialLog::SerialLog(SerialLogVariant variant) : m_variant(variant) {}

// The global pointer is cleared only if it still points here, so a log initialised later stays
// reachable.
SerialLog::~SerialLog()
{
    serialLogCleanup();
    if (g_currentLog == this)
        g_currentLog = nullptr;
}

SerialLog *SerialLog::current()
{
    return g_currentLog;
}

void SerialLog::serialLogInit()
{
    if (!m_entries)
        m_entries = new std::vector<SerialLogEntry>;
    m_entries->clear();
    m_showMessages = false;
    m_references = 0;
    g_currentLog = this;
}

// The global pointer may keep pointing here: log finds no list and returns. A second call is
// harmless because the pointer is null by then.
void SerialLog::serialLogCleanup()
{
    delete m_entries;
    m_entries = nullptr;
}

// Only the step up from zero switches the log on, so a log hidden while referenced stays hidden
// when another reference arrives.
void SerialLog::serialLogAddReference()
{
    if (m_references <= 0)
        m_showMessages = true;
    ++m_references;
}

// The count stops at zero, so a surplus release cannot cancel a later reference. Entries already
// queued stay and are still sent.
void SerialLog::serialLogReleaseReference()
{
    if (m_references > 0)
        --m_references;
    if (m_references <= 0)
        m_showMessages = false;
}

// With two references and the log hidden, a reset to 2 leaves Older off but switches Newer on.
void SerialLog::serialLogResetReferenceCounts(int refs)
{
    if (m_variant == SerialLogVariant::Older && refs == m_references)
        return;
    m_references = refs;
    m_showMessages = refs > 0;
}

void SerialLog::log(int logType, int logProtocol, const void *data, int length)
{
    if (!m_entries || !m_showMessages)
        return;
    // Null data still queues an entry, with no bytes. The null test comes first because strlen
    // needs a valid pointer.
    if (!data)
        length = 0;
    else if (length < 0)
        length = int(strlen(static_cast<const char *>(data)));
    length = qMin(length, maxEntryBytes);
    m_entries->push_back(SerialLogEntry{quint8(logType), quint8(logProtocol),
                                        QByteArray(static_cast<const char *>(data), length)});
}

// The cut to maxDisplayBytes is made before conversion, so the result can be longer: 511 bytes
// give 1024 characters in hex form. The bytes 01 0A show as [010A].
QByteArray SerialLog::displayText(quint8 logProtocol, const QByteArray &data)
{
    const QByteArray shown = data.left(maxDisplayBytes);
    const bool asText = logProtocol == LogProtocolDebugMessage || logProtocol == LogProtocolError ||
                        logProtocol == LogProtocolPortSettings ||
                        logProtocol == LogProtocolSerialStreamer_Master;
    QByteArray text;
    if (!asText) {
        text.reserve(shown.size() * 2 + 2);
        text += '[';
        text += shown.toHex().toUpper();
        text += ']';
        return text;
    }
    text.reserve(shown.size() * 2);
    for (char c : shown) {
        // Plain char may be signed; the cast keeps bytes from 128 up positive, and they end as a
        // dot.
        const unsigned char byte = static_cast<unsigned char>(c);
        switch (byte) {
        case '\a':
            text += "\\a";
            break;
        case '\b':
            text += "\\b";
            break;
        case '\f':
            text += "\\f";
            break;
        case '\n':
            text += "\\n";
            break;
        case '\r':
            text += "\\r";
            break;
        case '\t':
            text += "\\t";
            break;
        case '\v':
            text += "\\v";
            break;
        default:
            text += (byte >= 32 && byte <= 126) ? char(byte) : '.';
        }
    }
    return text;
}

void SerialLog::sendSerialLogEntries(int portNumber, qint64 secondsSince1970,
                                     const std::function<void(const Message &)> &send,
                                     const std::function<void(const QByteArray &)> &debugLine)
{
    if (!m_entries || m_entries->empty())
        return;
    std::vector<SerialLogEntry> entries;
    // Swapping first leaves an empty queue, so an entry logged from inside a callback waits for
    // the next call and cannot upset this loop.
    entries.swap(*m_entries);
    for (const SerialLogEntry &entry : entries) {
        if (m_showMessages && debugLine) {
            debugLine(QStringLiteral("PORT %1:%2 (%3 bytes) : ")
                          .arg(logTypeText(entry.logType), logProtocolText(entry.logProtocol))
                          .arg(entry.data.size())
                          .toLatin1() +
                      displayText(entry.logProtocol, entry.data));
        }
        Message record;
        if (record.construct(ExtProcProtocol::CommandSerialLogEntry, ExtProcProtocol::SerialLogEntryFormat,
                             qint8(portNumber), qint32(secondsSince1970), entry.logType, entry.logProtocol,
                             entry.data) &&
            send)
            send(record);
    }
}

void portLogFunction(int logType, int logProtocol, const unsigned char *data, int length)
{
    if (SerialLog *log = SerialLog::current())
        log->log(logType, logProtocol, data, length);
}
