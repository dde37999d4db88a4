// One desktop connection: framing of received bytes, chunked writes, write-count reports,
// the desktop's wants and details.
#include "Connection.h"

#include "ConnectionManager.h"
#include "LinkText.h"

#include "System.h"
#include "modbus/MODBUSManager.h"

#include "DebugText.h"
#include "LinkConstants.h"

using namespace LinkConstants;

// Turns a byte stream into dispatched messages and outgoing messages into chunks the manager
// publishes. Received bytes go in through addReadData, and a later checkMessages call takes frames
// out and passes them to the manager, whose handlers may write back on this same object or close
// it. The write count ties the directions together: write raises it, ackWriteData lowers it, and
// checkMessages stops serving while it is too high. Objects are reused, so reset must run before
// one serves another connection.
Connection::Connection(ConnectionManager *manager, int connectionID) : QObject(manager), m_manager(manager)
{
    reset(connectionID);
}

quint32 Connection::ticks() const
{
    // The time differences in this class are taken between values of this one clock. They are
    // unsigned, so they stay right across a wrap: 5 - 0xFFFFFFFB is 10.
    return m_manager ? m_manager->sliceTicks() : System::getCurrentSliceSystemTicks();
}

void Connection::reset(int connectionID, const QString &source)
{
    m_connectionID = connectionID;
    m_source = source;
    resetState();
}

// Leaves the id and source alone; reset sets those first.
void Connection::resetState()
{
    m_version.clear();
    m_sentVersion = false;
    m_customerType.clear();
    m_loginAccount.clear();
    m_computerName.clear();
    m_userName.clear();
    m_company.clear();
    m_group.clear();
    for (int i = 0; i < WaveformSlots; ++i) {
        m_waveformWanted[i] = false;
        m_waveformSkip[i] = 0;
        m_waveformSkipCounter[i] = 0;
    }
    for (bool &wanted : m_serialLogWanted)
        wanted = false;
    m_user = UserObject();
    m_challenge.clear();
    m_lastActivity = ticks();
    // Kept apart from m_lastActivity because resetLastActivityTimer moves only that one; the age
    // of a fragment must follow received bytes alone.
    m_lastReceive = m_lastActivity;
    m_reader.clear();
    m_writeCount = 0;
    // Zero means nothing reported yet, so the first report of a connection is not held back.
    m_lastWriteCountReport = 0;
    m_writeCountReportDue = false;
    m_loginRefusals = 0;
    m_admittedAt = m_lastActivity;
    m_trackerData->clear();
}

bool Connection::addReadData(const char *bytes, int count)
{
    if (count <= 0)
        return true;
    // All or nothing: a partly stored block would leave a gap in the stream and break the framing
    // after it.
    if (count > m_reader.freeSpace())
        return false;
    m_reader.append(bytes, count);
    m_lastActivity = ticks();
    m_lastReceive = m_lastActivity;
    return true;
}

void Connection::checkMessages()
{
    if (m_reader.bufferedBytes() == 0)
        return;
    // Copied because a handler may close this object or reset it to another id while the loop is
    // still running.
    const int id = m_connectionID;
    for (int frame = 0; frame < FramesPerPass; ++frame) {
        // Tested before each frame, since every reply adds to the count. At the limit of 65,536 a
        // reply of 65,535 bytes still fits: together they make 131,071.
        if (m_writeCount > WriteBacklogLimit)
            return;
        if (m_reader.bufferedBytes() < MessageFrameReader::MinimumLook) {
            checkReadBufferExpiration();
            return;
        }
        const int buffered = m_reader.bufferedBytes();
        const MessageFrameReader::Result result = m_reader.next(m_message);
        m_manager->debug("checkMessages checking %d bytes (msg length %d)", buffered, result.declaredLength);
        switch (result.status) {
        case MessageFrameReader::NeedMore:
            return;
        case MessageFrameReader::BadLength:
            // A length no frame can have: its whole length field goes.
            m_reader.dropOldestByte();
            m_manager->debug("checkMessages bad frame length %d, dropped 2 bytes", result.declaredLength);
            return;
        // Ends this pass only; whatever is still buffered is looked at on the next call.
        case MessageFrameReader::BadChecksum:
            m_manager->debug("checkMessages bad checksum 0x%02X%02X != 0x%02X%02X", result.expectedCheck,
                             result.expectedComplement, result.receivedCheck, result.receivedComplement);
            return;
        case MessageFrameReader::BadMessage:
            m_manager->debug("CheckMessages failed to construct message!");
            return;
        case MessageFrameReader::Frame:
            break;
        }
        m_message.setTag(id);
        m_manager->processMessage(this, m_message);
        if (m_connectionID != id || !m_manager->isValidConnectionID(id))
            return; // the handler closed this connection
    }
}

void Connection::checkReadBufferExpiration()
{
    if (m_reader.bufferedBytes() == 0)
        return;
    // m_lastReceive is not moved here, so later calls go on dropping until the buffer is empty or
    // new bytes arrive.
    if (ticks() - m_lastReceive > StaleFragmentMs) {
        m_reader.dropOldestByte();
        m_manager->debug("REMOVED BYTE");
    }
}

int Connection::write(const char *bytes, int count)
{
    // With chunks of 60,000 bytes, a block of 130,000 goes out as 60,000, 60,000 and 10,000, in
    // order, so the receiver can simply join them.
    for (int offset = 0; offset < count; offset += MaxChunk) {
        const int length = qMin(MaxChunk, count - offset);
        Message chunk;
        if (!chunk.construct(LinkWriteData, "iB", m_connectionID, Message::Blob{bytes + offset, length}))
            break;
        m_manager->publishMessage(QStringLiteral("ConnectionManager.commData"), chunk);
    }
    m_writeCount += count;
    sendWriteCountToken();
    return 1;
}

bool Connection::sendMessage(const Message &message)
{
    if (!message.isValid())
        return false;
    write(message.buffer(), message.length());
    return true;
}

bool Connection::sendMessage(int command)
{
    Message empty;
    if (!empty.construct(command, ""))
        return false;
    return sendMessage(empty);
}

// Takes the bytes reported as written off the backlog, which lets checkMessages resume once the
// count is back within the limit.
int Connection::ackWriteData(int written)
{
    m_writeCount -= written;
    sendWriteCountToken();
    return m_writeCount;
}

void Connection::sendWriteCountToken()
{
    const quint32 now = ticks();
    if (m_lastWriteCountReport != 0 && now - m_lastWriteCountReport < WriteCountReportMs) {
        // Only the need for a report is kept, not its value. Writes at ticks 1000 and 1040 give
        // one report at once and, from 1100 on, a second with the count as it then stands.
        m_writeCountReportDue = true;
        return;
    }
    // A tick of 0 is stored as 1, because 0 stands for no report yet.
    m_lastWriteCountReport = now ? now : 1;
    m_writeCountReportDue = false;
    Message report;
    if (report.construct(LinkWriteCount, "ii", m_connectionID, m_writeCount))
        m_manager->publishMessage(QStringLiteral("ConnectionManager.writeCount.%1").arg(m_connectionID),
                                  report);
}

void Connection::flushWriteCountReport()
{
    // Uses the same limit as sendWriteCountToken, so the call made here is not held back again.
    if (m_writeCountReportDue && ticks() - m_lastWriteCountReport >= WriteCountReportMs)
        sendWriteCountToken();
}

int Connection::idleTime() const
{
    // Whole seconds, rounded down: 1999 ms gives 1.
    return int((ticks() - m_lastActivity) / 1000);
}

void Connection::resetLastActivityTimer()
{
    m_lastActivity = ticks();
}

void Connection::setShowWaveform(int slot, bool on, int skip)
{
    if (slot < 0 || slot >= WaveformSlots)
        return;
    // Read before the new value overwrites it; the comparison below needs the old one.
    const int previousSkip = m_waveformSkip[slot];
    m_waveformWanted[slot] = on;
    m_waveformSkip[slot] = skip;
    m_waveformSkipCounter[slot] = 0;
    if (on && skip != previousSkip)
        sendMessageOrLog(this, MESSAGE_GAUGEDRIVER_WAVEFORM_STATE, slot);
}

bool Connection::showWaveform(int slot) const
{
    return slot >= 0 && slot < WaveformSlots && m_waveformWanted[slot];
}

void Connection::setSendSerialLog(int port, bool on)
{
    if (port > 5)
        return;
    // Any negative port shares entry 6, so -1 becomes 6 while 5 stays 5. Port 6 itself was refused
    // above and cannot be set directly.
    const int entry = port < 0 ? 6 : port;
    // A change takes or releases one reference at the MODBUS process of the port; the
    // manager also recounts every connection's flags (getSerialReferenceCounts).
    if (m_serialLogWanted[entry] != on && g_pSystem) {
        if (MODBUSManager *modbus = g_pSystem->modbusManager()) {
            if (on)
                modbus->serialLogAddReference(entry);
            else
                modbus->serialLogReleaseReference(entry);
        }
    }
    m_serialLogWanted[entry] = on;
}

bool Connection::sendSerialLog(int port) const
{
    // Unlike the setter, this accepts 6, which reads the same entry as a negative port.
    if (port > 6)
        return false;
    return m_serialLogWanted[port < 0 ? 6 : port];
}

void Connection::setLocalUserInfo(const QString &loginAccount, const QString &computerName,
                                  const QString &userName, const QString &company, const QString &group)
{
    m_loginAccount = loginAccount;
    m_computerName = computerName;
    m_userName = userName;
    m_company = company;
    m_group = group;
    // Each text as the desktop sent it is its own; the log gets it escaped and cut.
    QString line = QStringLiteral("Connected PC \"%1\", account \"%2\"")
                       .arg(loggedField(computerName), loggedField(loginAccount));
    if (!userName.isEmpty())
        line += QStringLiteral(", user:\"%1\"").arg(loggedField(userName));
    if (!company.isEmpty())
        line += QStringLiteral(", company:\"%1\"").arg(loggedField(company));
    if (!group.isEmpty())
        line += QStringLiteral(", group:\"%1\"").arg(loggedField(group));
    if (g_pSystem)
        g_pSystem->logSystemMessage(line);
}

// Id, user and write count stay as they are until reset prepares the object for its next use.
void Connection::close()
{
    m_reader.clear();
    m_challenge.clear();
    m_trackerData->clear();
}
