// linkwarden's modem role against a hostile modem: modem-sim sends garbage, an overlong line
// without a line end, replies split at every byte, restarts in the middle of a dial and
// answers once before falling silent. The process stays up, its memory stays bounded and
// the link comes back once the modem behaves.
#include "ModemLinkFixture.h"

#include <QRegularExpression>

#include <algorithm>

namespace
{

const char *const ConnectedLine = "Checking routing table for our ppp connection...";

class ModemFaultBase : public ModemLinkBase
{
protected:
    // The routing table already holds the cloud server's route, so the first check after
    // a dial finds it and the link is connected from that line on.
    bool startConnected(int type)
    {
        writeSettings(standardSettings);
        writeRoutes(true);
        if (!startModem(type, {QStringLiteral("--pin"), QStringLiteral("4321")}))
            return false;
        if (!startLink({QStringLiteral("om"), QStringLiteral("t%1").arg(type), QStringLiteral("k")}))
            return false;
        return waitConnected(90000);
    }

    bool waitConnected(int timeoutMs)
    {
        return scada.waitForDebugLine(QStringLiteral("linkwarden"), ConnectedLine, timeoutMs);
    }

    // Drops the debug lines received so far that contain text, so that a wait sees only new ones.
    void forget(const QByteArray &text)
    {
        scada.poll(1000);
        auto &records = scada.records();
        records.erase(std::remove_if(records.begin(), records.end(),
                                     [&](const ReceivedRecord &r) {
                                         return r.token == QLatin1String("DTT_linkwarden") &&
                                                r.payload.contains(text);
                                     }),
                      records.end());
    }

    bool command(int number, int on)
    {
        Message message;
        return message.construct(number, "c", on) &&
               scada.send(ExtProcProtocol::toChildToken(link.pid()), message);
    }

    // A modem status report with this signal strength (dBm).
    bool waitForSignal(int dbm, int timeoutMs)
    {
        const QString token = ExtProcProtocol::fromChildToken(link.pid());
        return scada.waitFor(
            [&](const ReceivedRecord &r) {
                return r.token == token && r.message.command() == 103 && r.message.parameterAsInt8(0) == dbm;
            },
            timeoutMs);
    }

    // A status report of the signal-measuring mode (registration -1), after dropping the
    // reports received so far.
    bool waitForMeasuring(int timeoutMs)
    {
        scada.poll(1000);
        const QString token = ExtProcProtocol::fromChildToken(link.pid());
        auto &records = scada.records();
        records.erase(std::remove_if(records.begin(), records.end(),
                                     [&](const ReceivedRecord &r) {
                                         return r.token == token && r.message.command() == 103;
                                     }),
                      records.end());
        return scada.waitFor(
            [&](const ReceivedRecord &r) {
                return r.token == token && r.message.command() == 103 && r.message.parameterAsInt8(1) == -1;
            },
            timeoutMs);
    }

    // The process's peak resident memory in KiB (-1 when it cannot be read).
    long peakMemoryKiB()
    {
        QFile status(QStringLiteral("/proc/%1/status").arg(link.pid()));
        if (!status.open(QIODevice::ReadOnly))
            return -1;
        const QRegularExpression peak(QStringLiteral("VmHWM:\\s+(\\d+) kB"));
        const QRegularExpressionMatch match = peak.match(QString::fromLatin1(status.readAll()));
        return match.hasMatch() ? match.captured(1).toLong() : -1;
    }

    int linesContaining(const QString &text) { return int(modemControl(ctl, "lines").filter(text).size()); }

    bool sim(const QByteArray &command)
    {
        const QStringList reply = modemControl(ctl, command);
        if (!reply.isEmpty())
            ADD_FAILURE() << command.constData() << ": " << reply.join(' ').toStdString();
        return reply.isEmpty();
    }
};

class ModemFaults : public ModemFaultBase, public ::testing::WithParamInterface<int>
{
};
class ModemRetry : public ModemFaultBase
{
};

QString dialCommand(int type)
{
    return type == 0 ? QStringLiteral("AT+CGDATA=\"ppp\",3,1") : QStringLiteral("ATD*99***1#");
}

} // namespace

TEST_P(ModemFaults, LinkSurvivesAHostileModemAndComesBack)
{
    const int type = GetParam();
    ASSERT_TRUE(startConnected(type));
    const long baseline = peakMemoryKiB();
    ASSERT_GT(baseline, 0);

    // Noise while the call is up goes to pppd through the pump like any data.
    ASSERT_TRUE(sim("garbage 65536"));
    ASSERT_TRUE(sim("overlong 1048576"));

    // Signal-measuring mode keeps the modem in command mode, reading the signal every pass.
    ASSERT_TRUE(command(100, 1));
    ASSERT_TRUE(waitForSignal(-73, 60000)) << "no signal report in measuring mode";
    // After each fault a new signal index: its report shows the answers are read cleanly again.
    // Split bytes go 6 ms apart: each one a read of its own (a read ends after 5 ms without
    // a byte), and the longest bring-up answer (55 bytes) well within its 750 ms.
    const struct {
        const char *fault;
        int index;
    } faults[] = {{"garbage 4096", 25}, {"overlong 1048576", 10}, {"split on 6", 31}};
    for (const auto &f : faults) {
        SCOPED_TRACE(f.fault);
        ASSERT_TRUE(sim(f.fault));
        ASSERT_TRUE(sim(QByteArray("csq ") + QByteArray::number(f.index)));
        EXPECT_TRUE(waitForSignal(2 * f.index - 113, 60000));
        ASSERT_TRUE(link.running());
    }

    // Measuring off: a full bring-up, its replies still split at every byte; the first dial
    // restarts the modem (its SIM locked again), the dial fails and a later bring-up connects.
    const int dialsBefore = linesContaining(dialCommand(type));
    forget(ConnectedLine);
    ASSERT_TRUE(sim("reset-mid-dial 1"));
    ASSERT_TRUE(command(100, 0));
    ASSERT_TRUE(waitConnected(180000)) << modemControl(ctl, "lines").join('\n').toStdString();
    EXPECT_GE(linesContaining(dialCommand(type)) - dialsBefore, 3);
    EXPECT_EQ(modemControl(ctl, "state").filter(QStringLiteral("locked 0")).size(), 1);
    ASSERT_TRUE(sim("split off"));

    // A modem that answers once and then falls silent: every bring-up fails until it speaks again.
    forget("MDM taking out of reset...");
    forget(ConnectedLine);
    ASSERT_TRUE(sim("silent-after 1"));
    ASSERT_TRUE(command(100, 1));
    // Off only once measuring: an off that came during the escape would be overridden by it.
    ASSERT_TRUE(waitForMeasuring(60000));
    ASSERT_TRUE(command(100, 0));
    ASSERT_TRUE(scada.waitForDebugLine(QStringLiteral("linkwarden"), "MDM taking out of reset...", 60000));
    ASSERT_TRUE(scada.waitForDebugLine(QStringLiteral("linkwarden"), "MDM taking out of reset...", 90000))
        << "the failed bring-up was not tried again";
    ASSERT_TRUE(link.running());
    ASSERT_TRUE(sim("silent off"));
    ASSERT_TRUE(waitConnected(120000));

    // Bounded: the 1 MiB lines and the rest left no trace in the peak memory (a buffer that
    // kept either would add at least 1 MiB).
    const long peak = peakMemoryKiB();
    EXPECT_LT(peak - baseline, 768) << "peak " << peak << " KiB, after the first connect " << baseline
                                    << " KiB";

    ASSERT_TRUE(scada.send(ExtProcProtocol::toChildToken(link.pid()), makeMessage(1)));
    EXPECT_EQ(link.wait(60000), 0);
}

INSTANTIATE_TEST_SUITE_P(Types, ModemFaults, ::testing::Values(0, 1, 2, 3));

// A bring-up that fails after the start is tried again inside linkwarden every 5 s: the modem
// hangs for 30 s, pppd gives up on the dead link, and once the modem answers again the link
// reaches Connected with nobody doing anything.
TEST_F(ModemRetry, SilentThirtySecondsThenHealthyReconnects)
{
    ASSERT_TRUE(startConnected(2));
    const QString log = root + QStringLiteral("/run/pppd-unit.log");
    pid_t pppd = -1;
    for (const QByteArray &line : fileText(log).split('\n'))
        if (line.startsWith("start pid "))
            pppd = pid_t(line.split(' ').value(2).toInt());
    ASSERT_GT(pppd, 0);
    ASSERT_TRUE(sim("silent on 30"));
    const long long hung = testNowMs();
    ASSERT_EQ(::kill(pppd, SIGKILL), 0);
    ASSERT_TRUE(scada.waitForDebugLine(QStringLiteral("linkwarden"), "pppd ended", 30000));
    ASSERT_TRUE(waitConnected(150000));
    EXPECT_GE(testNowMs() - hung, 30000);
    // At least two bring-ups failed on the silent modem before one connected.
    int bringUps = 0;
    for (const ReceivedRecord &r : scada.records())
        bringUps +=
            r.token == QLatin1String("DTT_linkwarden") && r.payload.contains("MDM taking out of reset...");
    EXPECT_GE(bringUps, 3);
    EXPECT_TRUE(link.running());
}
