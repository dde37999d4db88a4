// In-process support for the display tests: a recording bus, a card peer on a
// SEQPACKET socket pair that collects register writes and answers reads, and an
// interface built on both with a ManualClock.
#pragma once

#include "Clock.h"
#include "DisplayInterface.h"
#include "Message.h"
#include "PanelBus.h"
#include "PubSubMessage.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QtEndian>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

// A mnemonic record: the name then the value as four little-endian bytes.
inline QByteArray intRecord(const char *name, qint32 value)
{
    char bytes[4];
    qToLittleEndian<qint32>(value, bytes);
    return QByteArray(name) + QByteArray(bytes, 4);
}

struct SentRecord {
    QString token;
    QByteArray payload;
};

class RecordingBus : public PanelBus
{
public:
    bool addWantedToken(const QString &token) override
    {
        wanted[token]++;
        findToken(token);
        return true;
    }
    bool removeWantedToken(const QString &token) override
    {
        wanted[token]--;
        return true;
    }
    int findToken(const QString &token) override
    {
        if (!ids.contains(token))
            ids.insert(token, int(ids.size()) + 10);
        return ids.value(token);
    }
    QString tokenName(int tokenId) override { return ids.key(tokenId); }
    int sendToken(const QString &token, const QByteArray &payload) override
    {
        sent.append({token, payload});
        return int(payload.size());
    }
    int sendTokenMessage(const QString &token, const Message &message) override
    {
        sent.append({token, message.frame()});
        return message.length();
    }
    QList<SentRecord> sentOn(const QString &token) const
    {
        QList<SentRecord> list;
        for (const SentRecord &record : sent)
            if (record.token == token)
                list.append(record);
        return list;
    }

    QHash<QString, int> ids;
    QHash<QString, int> wanted;
    QList<SentRecord> sent;
};

// One register write as the card received it.
struct RegisterWrite {
    int reg;
    QList<quint32> words;
};

// The card's side of the two devices. A thread keeps reading the control device, as the
// card does, so that a long drawing never fills the socket and blocks the interface.
class CardPeer
{
public:
    CardPeer()
    {
        socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, control);
        socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, io);
        m_reader = std::thread([this] {
            while (!m_stop) {
                pollfd ready{control[1], POLLIN, 0};
                if (poll(&ready, 1, 10) > 0) {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    collect();
                }
            }
        });
    }
    ~CardPeer()
    {
        m_stop = true;
        m_reader.join();
        for (int fd : {control[0], control[1], io[0], io[1]})
            close(fd);
    }
    // Queues the answer to the next register read.
    void answer(quint32 word) { ::send(control[1], &word, 4, 0); }
    // Key-state samples as one read of the I/O device.
    void keys(const QList<quint32> &samples)
    {
        QByteArray bytes;
        for (quint32 sample : samples)
            bytes.append(reinterpret_cast<const char *>(&sample), 4);
        ::send(io[1], bytes.constData(), size_t(bytes.size()), 0);
    }
    // Every write request received since the last call (reads are dropped).
    QList<RegisterWrite> take()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        collect();
        QList<RegisterWrite> writes;
        writes.swap(m_writes);
        return writes;
    }
    int control[2] = {-1, -1};
    int io[2] = {-1, -1};

private:
    void collect()
    {
        static thread_local quint8 buffer[9000];
        for (;;) {
            const ssize_t n = recv(control[1], buffer, sizeof buffer, MSG_DONTWAIT);
            if (n < 5)
                break;
            if (buffer[2] != 0)
                continue;
            RegisterWrite write;
            write.reg = buffer[0] | buffer[1] << 8;
            const int count = buffer[3] | buffer[4] << 8;
            for (int i = 0; i < count && 5 + 4 * i + 4 <= n; ++i) {
                quint32 word;
                std::memcpy(&word, buffer + 5 + 4 * i, 4);
                write.words.append(word);
            }
            m_writes.append(write);
        }
    }

    std::mutex m_mutex;
    QList<RegisterWrite> m_writes;
    std::atomic<bool> m_stop{false};
    std::thread m_reader;
};

// An interface on a card peer that reports the given card type.
struct PanelFixture {
    explicit PanelFixture(quint32 cardType = DisplayInterface::CardTypeText, bool withMenus = false)
    {
        // An unknown type is read ten times before the text display is taken.
        const bool known =
            cardType == DisplayInterface::CardTypeText || cardType == DisplayInterface::CardTypeOLED;
        for (int i = 0; i < (known ? 1 : 10); ++i)
            peer.answer(cardType);
        display.reset(new DisplayInterface(peer.io[0], peer.control[0], &bus, clock, [](int) {}));
        display->setNetworkInterface(QStringLiteral("lo"));
        if (withMenus)
            display->initialize();
        peer.take();
    }
    // A record on a token as the bus would hand it over.
    bool deliver(const QString &token, const QByteArray &payload)
    {
        QByteArray record(8, '\0');
        const qint32 length = qint32(8 + payload.size());
        const qint32 id = bus.findToken(token);
        std::memcpy(record.data(), &length, 4);
        std::memcpy(record.data() + 4, &id, 4);
        record.append(payload);
        return display->handleToken(id, reinterpret_cast<PubSubMessage *>(record.data()));
    }
    bool deliverProperty(const QString &name, const QByteArray &value, int command = 0)
    {
        Message message;
        message.construct(command, "SB", name.toLatin1(), value);
        return deliver(QStringLiteral("System.property.value"), message.frame());
    }

    ManualClock clock;
    RecordingBus bus;
    CardPeer peer;
    std::unique_ptr<DisplayInterface> display;
};
