// Serial process test support: instruments, the RTU server, records and the child.
#include "SerialTestSupport.h"

#include "ProcessProtocol.h"
#include "PubSubInterface.h"

#include <QtEndian>

#include <unistd.h>

// Starts the processes of a serial test and carries messages between the test and its child.
// Instruments and the RTU server count as started once they have printed "ready", so their device
// is open before a child uses it. The fixture joins the bus as scada in SetUp(); a test then adds
// port pairs, starts its instrument and last the child. Tokens contain the child's process id, so
// sendToChild() and reply() work only after startChild().
bool startInstrument(TestProcess &process, const QString &script, const QStringList &arguments)
{
    QStringList all{QStringLiteral("-u"), QStringLiteral(SERIAL_TOOLS_DIR "/") + script};
    all << arguments;
    return process.start(QStringLiteral(SERIAL_TEST_PYTHON), all,
                         {QStringLiteral("PYTHONDONTWRITEBYTECODE=1")}, -1,
                         TestProcess::Capture::OutputOnly) &&
           process.waitForLine("ready", 10000);
}

bool startRtuServer(TestProcess &process, const QStringList &arguments)
{
    return process.start(QStringLiteral(RTU_SERVER_PATH), arguments, {}, -1,
                         TestProcess::Capture::OutputOnly) &&
           process.waitForLine("ready", 10000);
}

QByteArray floatMnemonicRecord(const QString &name, float value)
{
    // The four value bytes follow the name with no separator: "G1P" with 1500 is 47 31 50 00 80 bb
    // 44.
    QByteArray record = name.toLatin1();
    char bytes[4];
    qToLittleEndian<float>(value, bytes);
    record.append(bytes, 4);
    return record;
}

QByteArray intMnemonicRecord(const QString &name, qint32 value)
{
    QByteArray record = name.toLatin1();
    char bytes[4];
    qToLittleEndian<qint32>(value, bytes);
    record.append(bytes, 4);
    return record;
}

QByteArray textMnemonicRecord(const QString &name, const QString &text)
{
    // Here a zero byte ends the name, and the length counts the text's own final zero: "AB" with
    // "ok" is 41 42 00, 03 00 00 00, 6f 6b 00.
    QByteArray record = name.toLatin1();
    record.append('\0');
    char bytes[4];
    qToLittleEndian<qint32>(qint32(text.size() + 1), bytes);
    record.append(bytes, 4);
    record.append(text.toLatin1());
    record.append('\0');
    return record;
}

void SerialProcessFixture::SetUp()
{
    ASSERT_TRUE(unit.start());
    unit.enterEnvironment();
    ASSERT_TRUE(scada.join(QStringLiteral("scada")));
}

SocatPair &SerialProcessFixture::addPair(const QString &unitName, const QString &peerName)
{
    // The pairs are held by pointer, so a returned reference stays valid when a later call makes
    // the vector grow.
    pairs.push_back(std::make_unique<SocatPair>());
    EXPECT_TRUE(pairs.back()->start(unit.root(), unitName, peerName));
    return *pairs.back();
}

bool SerialProcessFixture::startChild(const QString &program, const QStringList &arguments,
                                      const QByteArray &readyLine)
{
    childLabel = program;
    // Watching begins before the program starts, so its first debug lines are not missed.
    if (!scada.watchDebug(program))
        return false;
    if (!child.start(unitBinDir() + QStringLiteral("/") + program, arguments, unit.environment()))
        return false;
    // This subscription needs the process id, so it can only follow the start.
    if (!scada.want(ExtProcProtocol::fromChildToken(child.pid())))
        return false;
    return scada.waitForDebugLine(program, readyLine, 20000);
}

bool SerialProcessFixture::sendToChild(const Message &message)
{
    return scada.send(ExtProcProtocol::toChildToken(child.pid()), message);
}

bool SerialProcessFixture::sendKeepalive()
{
    return sendToChild(keepaliveMessage(qint32(getpid())));
}

bool SerialProcessFixture::reply(int command, ReceivedRecord *found, int timeoutMs)
{
    const QString token = ExtProcProtocol::fromChildToken(child.pid());
    // Both token and command must match, so a different kind of message from the child does not
    // end the wait.
    return scada.waitFor(
        [&](const ReceivedRecord &r) { return r.token == token && r.message.command() == command; },
        timeoutMs, found);
}

bool SerialProcessFixture::publish(const QString &token, const QByteArray &payload)
{
    return scada.bus().sendToken(token, payload.constData(), int(payload.size())) >= 0;
}
