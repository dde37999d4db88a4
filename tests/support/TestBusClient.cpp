// A bus client for tests that keeps the records it receives, and the messages tests send.
#include "UnitTestSupport.h"

#include "ProcessProtocol.h"
#include "PubSubInterface.h"
#include "PubSubMessage.h"

#include <QtEndian>

#include <cmath>

namespace
{

// Collects the records the bus hands to callback in one list, in order of arrival, and lets a test
// take matching ones out again. A test first joins, then names what it wants with want or
// watchDebug, and then waits. waitFor does the searching and the reading from the bus, while
// waitForFloat and waitForDebugLine only give it a condition. The list is shared by these waits,
// so a record one of them takes is gone for the others.
int remainingMs(long long deadline)
{
    const long long left = deadline - testNowMs();
    return left < 0 ? 0 : int(left);
}

} // namespace

Message makeMessage(int command, const char *format)
{
    Message m;
    m.construct(command, format);
    return m;
}

Message keepaliveMessage(qint32 pid)
{
    Message m;
    m.construct(ExtProcProtocol::CommandKeepalive, "i", pid);
    return m;
}

TestBusClient::TestBusClient() : m_bus(new PubSubInterface) {}

TestBusClient::~TestBusClient() = default;

bool TestBusClient::join(const QString &label)
{
    return m_bus->initialize(label, &TestBusClient::callback, this, 1 << 20, 0, 0);
}

void TestBusClient::callback(void *context, PubSubMessage *record)
{
    TestBusClient *self = static_cast<TestBusClient *>(context);
    ReceivedRecord received;
    received.token = self->m_bus->tokenName(record->tokenID);
    // This constructor copies the bytes, so the kept record does not depend on the bus's buffer
    // after the callback returns.
    received.payload = QByteArray(record->data(), record->dataLength());
    received.message.construct(received.payload);
    self->m_records.push_back(std::move(received));
}

bool TestBusClient::want(const QString &token)
{
    return m_bus->addWantedToken(token);
}

bool TestBusClient::send(const QString &token, const Message &message)
{
    return m_bus->sendTokenMessage(token, message) >= 0;
}

void TestBusClient::poll(int microseconds)
{
    m_bus->readWaitingMessages(microseconds);
}

bool TestBusClient::waitFor(const std::function<bool(const ReceivedRecord &)> &match, int timeoutMs,
                            ReceivedRecord *found)
{
    const long long deadline = testNowMs() + timeoutMs;
    for (;;) {
        // Records received before the call count too, and those that do not match stay for later
        // waits, so a test may wait in another order than that of arrival.
        for (auto it = m_records.begin(); it != m_records.end(); ++it) {
            if (match(*it)) {
                if (found)
                    *found = *it;
                m_records.erase(it);
                return true;
            }
        }
        // Checked after the search, so a timeout of 0 still finds a record already in the list.
        const int left = remainingMs(deadline);
        if (left == 0)
            return false;
        // The read takes microseconds: with 120 ms left it is given 50000, with 20 ms left 20000.
        m_bus->readWaitingMessages(qMin(left, 50) * 1000);
    }
}

bool TestBusClient::waitForFloat(const char *name, float wanted, float tolerance, int timeoutMs)
{
    return waitFor(
        [&](const ReceivedRecord &r) {
            const float v = floatOf(r, name);
            return !std::isnan(v) && std::fabs(v - wanted) <= tolerance;
        },
        timeoutMs);
}

float floatOf(const ReceivedRecord &record, const char *name)
{
    if (record.token != QLatin1String("MnemonicChanged.float"))
        return NAN;
    const QByteArray wanted(name);
    // The four value bytes follow the name directly. The exact size keeps longer names out: "Temp"
    // needs 8 bytes, so a record for "Temp2" with 9 is refused.
    if (record.payload.size() != wanted.size() + 4 || !record.payload.startsWith(wanted))
        return NAN;
    return qFromLittleEndian<float>(record.payload.constData() + wanted.size());
}

bool TestBusClient::watchDebug(const QString &label)
{
    return m_bus->addWantedDebugText(label);
}

bool TestBusClient::waitForDebugLine(const QString &label, const QByteArray &text, int timeoutMs,
                                     QByteArray *line)
{
    const QString token = QStringLiteral("DTT_") + label;
    ReceivedRecord found;
    const bool ok = waitFor(
        [&](const ReceivedRecord &record) { return record.token == token && record.payload.contains(text); },
        timeoutMs, &found);
    if (ok && line)
        *line = found.payload.left(found.payload.indexOf('\0'));
    return ok;
}
