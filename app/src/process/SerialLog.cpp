// Serial traffic log: reference counting, queued entries, display texts and 900 records.
#include "SerialLog.h"

#include "Message.h"
#include "ProcessProtocol.h"

#include <cstring>

namespace {

SerialLog *g_currentLog = nullptr;

} // namespace

QString logTypeText(quint8 logType)
{
    switch (logType) {
    case LogTypeRead:
        return QStringLiteral("READ");
    case LogTypeWrite:
        return QStringLiteral("WRITE");
    case LogTypeError:
        return QStringLiteral("ERROR");
    case LogTypeChangePortSettings:
        return QStringLiteral("PORT_CHG");
    case LogTypeDebugMessage:
        return QStringLiteral("DEBUG");
    default:
        return QStringLiteral("UNKNOWN(%1)").arg(logType);
    }
}

QString logProtocolText(quint8 logProtocol)
{
    switch (logProtocol) {
    case LogProtocolRaw:
        return QStringLiteral("RAW");
    case LogProtocolMODBUS_RTU_Slave:
    case LogProtocolZirUdu_Slave:
    case LogProtocolTarvix_Slave:
        return QStringLiteral("MB_RTU_S");
    case LogProtocolMODBUS_RTU_Master:
    case LogProtocolZirUdu_Master:
    case LogProtocolTarvix_Master:
        return QStringLiteral("MB_RTU_M");
    case LogProtocolMODBUS_ASCII_Slave:
        return QStringLiteral("MB_ASC_S");
    case LogProtocolMODBUS_ASCII_Master:
        return QStringLiteral("MB_ASC_M");
    case LogProtocolSerialStreamer_Master:
        return QStringLiteral("STREAM_M");
    case LogProtocolDGH_5251_Master:
        return QStringLiteral("DGH_5251_M");
    case LogProtocolDGH_5251_Slave:
        return QStringLiteral("DGH_5251_S");
    case LogProtocolMorningStarRD1_Master:
        return QStringLiteral("MS_RD1_M");
    case LogProtocolMorningStarRD1_Slave:
        return QStringLiteral("MS_RD1_S");
    case LogProtocolSerialWITS_L0_Master:
        return QStringLiteral("WITS_L0_M");
    case LogProtocolMODBUS_TCP_Slave:
        return QStringLiteral("MB_TCP_S");
    case LogProtocolMODBUS_TCP_Master:
        return QStringLiteral("MB_TCP_M");
    case LogProtocolModem_AT:
        return QStringLiteral("MDM_AT");
    case LogProtocolModem_PPP:
        return QStringLiteral("MDM_PPP");
    case LogProtocolWifi_Eth:
        return QStringLiteral("WIFI_ETH");
    case LogProtocolError:
        return QStringLiteral("ERROR");
    case LogProtocolPortSettings:
        return QStringLiteral("COM_CHG");
    case LogProtocolDebugMessage:
        return QStringLiteral("DEBUG");
    default: // 6 and 14 have no text of their own
        return QStringLiteral("UNKNOWN(%1)").arg(logProtocol);
    }
}

SerialLog::SerialLog(SerialLogVariant variant) : m_variant(variant) {}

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

void SerialLog::serialLogCleanup()
{
    delete m_entries;
    m_entries = nullptr;
}

void SerialLog::serialLogAddReference()
{
    if (m_references <= 0)
        m_showMessages = true;
    ++m_references;
}

void SerialLog::serialLogReleaseReference()
{
    if (m_references > 0)
        --m_references;
    if (m_references <= 0)
        m_showMessages = false;
}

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
    if (!data)
        length = 0;
    else if (length < 0)
        length = int(strlen(static_cast<const char *>(data)));
    length = qMin(length, maxEntryBytes);
    m_entries->push_back(SerialLogEntry{quint8(logType), quint8(logProtocol),
                                        QByteArray(static_cast<const char *>(data), length)});
}

QByteArray SerialLog::displayText(quint8 logProtocol, const QByteArray &data)
{
    const QByteArray shown = data.left(maxDisplayBytes);
    const bool asText = logProtocol == LogProtocolDebugMessage || logProtocol == LogProtocolError
                        || logProtocol == LogProtocolPortSettings
                        || logProtocol == LogProtocolSerialStreamer_Master;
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
        const unsigned char byte = static_cast<unsigned char>(c);
        switch (byte) {
        case '\a': text += "\\a"; break;
        case '\b': text += "\\b"; break;
        case '\f': text += "\\f"; break;
        case '\n': text += "\\n"; break;
        case '\r': text += "\\r"; break;
        case '\t': text += "\\t"; break;
        case '\v': text += "\\v"; break;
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
    entries.swap(*m_entries);
    for (const SerialLogEntry &entry : entries) {
        if (m_showMessages && debugLine) {
            debugLine(QStringLiteral("PORT %1:%2 (%3 bytes) : ")
                          .arg(logTypeText(entry.logType), logProtocolText(entry.logProtocol))
                          .arg(entry.data.size())
                          .toLatin1()
                      + displayText(entry.logProtocol, entry.data));
        }
        Message record;
        if (record.construct(ExtProcProtocol::CommandSerialLogEntry, ExtProcProtocol::SerialLogEntryFormat,
                             qint8(portNumber), qint32(secondsSince1970), entry.logType, entry.logProtocol,
                             entry.data)
            && send)
            send(record);
    }
}

void portLogFunction(int logType, int logProtocol, const unsigned char *data, int length)
{
    if (SerialLog *log = SerialLog::current())
        log->log(logType, logProtocol, data, length);
}
