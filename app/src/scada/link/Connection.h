// One desktop connection as scada sees it: the bytes netbridge relays are cut into frames
// and handed to the dispatcher; replies go back through netbridge in bounded chunks. It
// also holds what the unit knows of the desktop (customer word, version, local user, the
// logged-in user, the login challenge) and what it wants sent unasked.
#pragma once

#include "FileTrackerConnectionData.h"
#include "UserObject.h"

#include "Message.h"
#include "MessageFrameReader.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>

class ConnectionManager;

class Connection : public QObject
{
    Q_OBJECT

public:
    static constexpr int WaveformSlots = 20;
    static constexpr int SerialLogEntries = 7; // ports 0..5, entry 6 for negative ports
    static constexpr int ReceiveRingSize = 0x40000;
    static constexpr int FramesPerPass = 10;
    static constexpr quint32 StaleFragmentMs = 250;
    static constexpr quint32 WriteCountReportMs = 100;
    // While more bytes than this wait for the socket, no further request is served, so the
    // largest reply (one frame) still fits netbridge's ring of 131,071 bytes: a desktop that
    // keeps several requests in flight is paced instead of overflowing the ring, and one
    // that stops reading is dropped there by what others send it.
    static constexpr int NetBridgeRingBytes = 0x20000 - 1;
    static constexpr int WriteBacklogLimit = NetBridgeRingBytes - 65535;

    Connection(ConnectionManager *manager, int connectionID);

    // Gives the pool object the state of a new connection with this id (0: idle slot) and
    // the address netbridge accepted it from (empty when not told).
    void reset(int connectionID, const QString &source = QString());
    int connectionID() const { return m_connectionID; }
    const QString &source() const { return m_source; }

    // Appends received bytes; false (nothing kept) when they would overflow the ring.
    bool addReadData(const char *bytes, int count);
    // Cuts and dispatches at most ten frames.
    void checkMessages();
    // Drops the oldest byte of a fragment nobody has added to for more than 250 ms.
    void checkReadBufferExpiration();
    int bufferedBytes() const { return m_reader.bufferedBytes(); }

    // Hands bytes to netbridge as ordered chunks of at most 60,000 bytes; returns 1.
    int write(const char *bytes, int count);
    // A whole message; false (nothing sent) for an empty one.
    bool sendMessage(const Message &message);
    // The empty reply: the command with no parameters.
    bool sendMessage(int command);

    int writeCount() const { return m_writeCount; }
    int ackWriteData(int written);
    // Reports the write count, at most once per 100 ms; a held-back report is kept due.
    void sendWriteCountToken();
    // Sends a held-back report once its 100 ms have passed (every slice).
    void flushWriteCountReport();
    bool writeCountReportDue() const { return m_writeCountReportDue; }

    // Whole seconds since the last received bytes (or reset).
    int idleTime() const;
    // Milliseconds since the last received bytes (or reset).
    quint32 idleMs() const { return ticks() - m_lastActivity; }
    void resetLastActivityTimer();

    void setShowWaveform(int slot, bool on, int skip);
    bool showWaveform(int slot) const;
    int waveformSkipCounter(int slot) const { return m_waveformSkipCounter[slot]; }
    void resetWaveformSkipCounter(int slot) { m_waveformSkipCounter[slot] = m_waveformSkip[slot]; }
    void decrementWaveformSkipCounter(int slot) { --m_waveformSkipCounter[slot]; }

    void setSendSerialLog(int port, bool on);
    bool sendSerialLog(int port) const;

    void setLocalUserInfo(const QString &loginAccount, const QString &computerName, const QString &userName,
                          const QString &company, const QString &group);
    QString computerName() const { return m_computerName; }

    const UserObject &user() const { return m_user; }
    void setUser(const UserObject &user) { m_user = user; }
    bool isLoggedIn() const { return !m_user.name().isEmpty(); }
    QByteArray challenge() const { return m_challenge; }
    void setChallenge(const QByteArray &challenge) { m_challenge = challenge; }

    QString version() const { return m_version; }
    void setVersion(const QString &version)
    {
        m_version = version;
        m_sentVersion = true;
    }
    // Whether the desktop reported its version on this connection (compressed waveforms).
    bool sentVersion() const { return m_sentVersion; }
    QString customerTypeID() const { return m_customerType; }
    void setCustomerTypeID(const QString &word) { m_customerType = word; }

    // Login refusals on this connection so far (the hold after a refusal is kept per
    // source address by the manager).
    int loginRefusals() const { return m_loginRefusals; }
    void countLoginRefusal() { ++m_loginRefusals; }

    // Milliseconds since the connection was last admitted (or opened): the handshake and
    // login deadlines count from there, and bytes received do not move it.
    quint32 unadmittedFor(quint32 now) const { return now - m_admittedAt; }
    void markAdmitted(quint32 now) { m_admittedAt = now; }

    // The connection's file-tracking state; never null.
    FileTrackerConnectionData *trackerData() const { return m_trackerData.get(); }

    // Drops what the connection holds for files; the manager returns it to the pool after.
    void close();

private:
    quint32 ticks() const;
    void resetState();

    ConnectionManager *m_manager;
    int m_connectionID = 0;
    QString m_source;
    QString m_version;
    bool m_sentVersion = false;
    QString m_customerType;
    QString m_loginAccount, m_computerName, m_userName, m_company, m_group;
    bool m_waveformWanted[WaveformSlots] = {};
    qint32 m_waveformSkip[WaveformSlots] = {};
    qint32 m_waveformSkipCounter[WaveformSlots] = {};
    bool m_serialLogWanted[SerialLogEntries] = {};
    UserObject m_user;
    QByteArray m_challenge;
    quint32 m_lastActivity = 0;
    quint32 m_lastReceive = 0;
    MessageFrameReader m_reader{ReceiveRingSize};
    Message m_message; // reused for every frame
    int m_writeCount = 0;
    quint32 m_lastWriteCountReport = 0;
    bool m_writeCountReportDue = false;
    int m_loginRefusals = 0;
    quint32 m_admittedAt = 0;
    std::unique_ptr<FileTrackerConnectionData> m_trackerData = std::make_unique<FileTrackerConnectionData>();
};
