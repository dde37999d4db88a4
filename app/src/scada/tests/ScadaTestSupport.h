// A System built for tests: manual clock, published records and debug lines collected.
#pragma once

#include "System.h"

#include "Clock.h"
#include "DebugText.h"
#include "PubSubMessage.h"
#include "UnitPaths.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

struct PublishedRecord {
    QString token;
    QByteArray payload;
};

// A System of members only (no start-up) on the given clock, publishing into `published`.
inline std::unique_ptr<System> makeMembersOnlySystem(Clock &clock, QList<PublishedRecord> &published)
{
    SystemEnvironment environment;
    environment.clock = &clock;
    environment.startUp = false;
    environment.publish = [&published](const QString &token, const QByteArray &payload) {
        published.append({token, payload});
        return int(payload.size());
    };
    return std::make_unique<System>(environment);
}

// Collects every debug line echoed while it lives ("label|text").
class DebugLineCollector
{
public:
    DebugLineCollector()
    {
        lines().clear();
        DebugText::setLocalEcho(true);
        DebugText::setEchoFunction([](const QString &label, const QByteArray &text) {
            lines() << label + QLatin1Char('|') + QString::fromLatin1(text);
        });
    }
    ~DebugLineCollector()
    {
        DebugText::setEchoFunction(nullptr);
        DebugText::setLocalEcho(false);
    }
    static QStringList &lines()
    {
        static QStringList collected;
        return collected;
    }
    static int count(const QString &line) { return int(lines().count(line)); }
    static bool containsStart(const QString &start)
    {
        for (const QString &line : lines()) {
            if (line.startsWith(start))
                return true;
        }
        return false;
    }
};

// A System of members only, in a temporary unit root, on a manual clock.
class SystemFixture
{
public:
    explicit SystemFixture(qint64 startTicks = 1000)
        : clock(QDateTime(QDate(2026, 3, 5), QTime(12, 0, 0)), startTicks)
    {
        qputenv("SCADA_ROOT", root.path().toLocal8Bit());
        g_quit = false;
        system = makeMembersOnlySystem(clock, published);
    }
    ~SystemFixture()
    {
        system.reset();
        qunsetenv("SCADA_ROOT");
        g_quit = false;
    }

    // Dispatches one record with the given token name and payload.
    void dispatch(const QString &token, const QByteArray &payload)
    {
        std::vector<char> bytes(size_t(PubSubMessage::headerSize + payload.size()));
        auto *record = reinterpret_cast<PubSubMessage *>(bytes.data());
        record->length = qint32(bytes.size());
        record->tokenID = 1;
        std::memcpy(record->data(), payload.constData(), size_t(payload.size()));
        system->dispatchRecord(token, record);
    }

    QList<PublishedRecord> publishedOn(const QString &token) const
    {
        QList<PublishedRecord> found;
        for (const PublishedRecord &record : published) {
            if (record.token == token)
                found.append(record);
        }
        return found;
    }

    DebugLineCollector debugLines; // first: targets made by the System echo
    QTemporaryDir root;
    ManualClock clock;
    QList<PublishedRecord> published;
    std::unique_ptr<System> system;
};
