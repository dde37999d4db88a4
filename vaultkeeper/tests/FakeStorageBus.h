// A StorageBus that records what the services send, with a ManualClock and a temporary
// unit root holding the three storage roots.
#pragma once

#include "Clock.h"
#include "Message.h"
#include "StorageBus.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QTemporaryDir>

#include <cstdlib>
#include <utility>
#include <vector>

// Stands in for the bus by appending each send to a vector, in order, so a test can inspect
// replies, token messages and raw records afterwards. Files live under a temporary directory that
// SCADA_ROOT points to and that disappears with the object. The vectors keep growing until a test
// clears them, and time moves when the test advances the clock.
class FakeStorageBus : public StorageBus
{
public:
    FakeStorageBus() : m_clock(QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC), 1000)
    {
        // The final 1 overwrites an earlier value, so each new bus redirects the process to its
        // own root.
        setenv("SCADA_ROOT", QFile::encodeName(m_root.path()).constData(), 1);
        for (const char *folder : {"/root/config", "/root/data", "/mmc"})
            QDir().mkpath(m_root.path() + QLatin1String(folder));
    }

    void sendMessageToConnection(int connectionID, const Message &message) override
    {
        replies.emplace_back(connectionID, message);
    }
    int sendTokenMessage(const QString &token, const Message &message) override
    {
        tokenMessages.emplace_back(token, message);
        return message.length();
    }
    int sendToken(const QString &token, const QByteArray &payload) override
    {
        rawRecords.emplace_back(token, payload);
        return int(payload.size());
    }
    void holdToken(const QString &token) override { ++held[token]; }
    // The entry goes at zero, so held lists just the tokens that still have a holder.
    void releaseToken(const QString &token) override
    {
        if (--held[token] <= 0)
            held.remove(token);
    }
    Clock &busClock() override { return m_clock; }

    ManualClock &clock() { return m_clock; }
    QString root() const { return m_root.path(); }
    // Machine path of a unit path.
    QString path(const QString &unitPath) const { return m_root.path() + unitPath; }
    // Creates missing parent folders and replaces old content; true means that the whole array was
    // accepted.
    bool write(const QString &unitPath, const QByteArray &bytes)
    {
        QDir().mkpath(QFileInfo(path(unitPath)).path());
        QFile file(path(unitPath));
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
    }

    std::vector<std::pair<int, Message>> replies;
    std::vector<std::pair<QString, Message>> tokenMessages;
    std::vector<std::pair<QString, QByteArray>> rawRecords;
    QHash<QString, int> held;

private:
    QTemporaryDir m_root;
    ManualClock m_clock;
};
