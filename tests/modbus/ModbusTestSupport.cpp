// MODBUS process test support: the child, the feed and the tools.
#include "ModbusTestSupport.h"

#include "ProcessProtocol.h"
#include "PubSubInterface.h"

#include <QFileInfo>

#include <csignal>
#include <cstring>
#include <unistd.h>

ToolRun runTool(const QString &program, const QStringList &arguments, int timeoutMs)
{
    ToolRun run;
    TestProcess process;
    if (!process.start(program, arguments, {}, -1, TestProcess::Capture::OutputAndErrors))
        return run;
    run.status = process.wait(timeoutMs);
    run.output = process.output();
    return run;
}

QString systemPython()
{
    return QFileInfo::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                                  : QStringLiteral("python3");
}

void ModbusProcessFixture::SetUp()
{
    ASSERT_TRUE(unit.start());
    unit.enterEnvironment();
    ASSERT_TRUE(scada.join(QStringLiteral("scada")));
}

void ModbusProcessFixture::TearDown()
{
    for (const std::unique_ptr<TestProcess> &process : children) {
        if (!process->running())
            continue;
        scada.send(ExtProcProtocol::toChildToken(process->pid()), makeMessage(ExtProcProtocol::CommandQuit));
        scada.bus().flush();
        if (process->wait(5000) < 0) {
            // Not answering the bus: SIGINT still ends it through its own handler.
            process->signal(SIGINT);
            process->wait(5000);
        }
    }
}

bool ModbusProcessFixture::startChild(const QString &program, const QStringList &arguments,
                                      const QByteArray &readyLine, const QStringList &environment, QByteArray *line)
{
    if (!scada.watchDebug(program))
        return false;
    QStringList env = unit.environment();
    env << environment;
    children.push_back(std::make_unique<TestProcess>());
    if (!child().start(unitBinDir() + QStringLiteral("/") + program, arguments, env))
        return false;
    if (!scada.want(ExtProcProtocol::fromChildToken(child().pid())))
        return false;
    return scada.waitForDebugLine(program, readyLine, 20000, line);
}

bool ModbusProcessFixture::sendToChild(const Message &message)
{
    return scada.send(ExtProcProtocol::toChildToken(child().pid()), message);
}

bool ModbusProcessFixture::reply(int command, ReceivedRecord *found, int timeoutMs)
{
    const QString token = ExtProcProtocol::fromChildToken(child().pid());
    return scada.waitFor(
        [&](const ReceivedRecord &r) { return r.token == token && r.message.command() == command; }, timeoutMs,
        found);
}

bool ModbusProcessFixture::barrier()
{
    if (!sendToChild(keepaliveMessage(qint32(getpid()))))
        return false;
    ReceivedRecord answer;
    return reply(ExtProcProtocol::CommandKeepalive, &answer);
}

bool ModbusProcessFixture::define(const std::vector<FeedDefinition> &definitions)
{
    for (size_t at = 0; at < definitions.size(); at += 10) {
        QByteArray block;
        int count = 0;
        for (size_t i = at; i < definitions.size() && i < at + 10; ++i, ++count) {
            const qint32 record[4] = {definitions[i].mode, definitions[i].start, definitions[i].type,
                                      definitions[i].value};
            block.append(reinterpret_cast<const char *>(record), sizeof(record));
        }
        Message message;
        if (!message.construct(12, "cB", count, Message::Blob{block.constData(), int(block.size())})
            || !sendToChild(message))
            return false;
    }
    return barrier();
}

bool ModbusProcessFixture::feedValues(int mode, int start, const std::vector<quint16> &words)
{
    QByteArray block;
    for (quint16 word : words) {
        block.append(char(word & 0xFF));
        block.append(char(word >> 8));
    }
    Message message;
    return message.construct(10, "cssB", mode, start, int(words.size()), Message::Blob{block.constData(), int(block.size())})
           && sendToChild(message) && barrier();
}

bool ModbusProcessFixture::feedFloat(int mode, int start, float value)
{
    quint32 bits = 0;
    std::memcpy(&bits, &value, 4);
    return feedValues(mode, start, {quint16(bits & 0xFFFF), quint16(bits >> 16)});
}

int ModbusProcessFixture::startNetResponder(const QStringList &arguments)
{
    QByteArray line;
    if (!startChild(QStringLiteral("netresponder"), arguments, "listening on port",
                    {QStringLiteral("MODBUS_TCP_PORT=0")}, &line))
        return -1;
    const int at = line.indexOf("listening on port ");
    return line.mid(at + int(strlen("listening on port "))).trimmed().toInt();
}
