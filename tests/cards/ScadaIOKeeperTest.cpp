// scada, the card-rack simulator and iokeeper as processes in one temporary unit root:
// scada detects the rack's cards, starts iokeeper for its gauge slot, and line data flows
// in continuous sequence under scada's acknowledgements.
#include "UnitTestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QtEndian>

#include <csignal>
#include <unistd.h>

namespace
{

// The loop below expects words numbered from 0 and stops at exactly 9000, so the gauge slot must
// send nothing of its own; the stream-rate of 0 keeps it quiet until the push-seq command.
const char *const ioKeeperRackText = "slot 2 gauge-driver\n"
                                     "  fpga 0x00000A05\n"
                                     "  stream-rate 0\n"
                                     "slot 5 display\n"
                                     "  fpga 0x00000301\n";

TEST(ScadaWithIOKeeper, DetectsTheRackAndTakesLineDataUnderAcknowledgement)
{
    TestUnit unit;
    ASSERT_TRUE(unit.start());
    unit.enterEnvironment();
    ASSERT_TRUE(writeFile(unit.root() + QStringLiteral("/rack.txt"), ioKeeperRackText));
    QDir().mkpath(unit.root() + QStringLiteral("/sys/fsl_otp"));
    ASSERT_TRUE(writeFile(unit.root() + QStringLiteral("/sys/fsl_otp/HW_OCOTP_CUST1"), "0x00000064\n"));
    QDir().mkpath(unit.root() + QStringLiteral("/root/data"));

    TestProcess rack;
    ASSERT_TRUE(rack.start(
        unitBinDir() + QStringLiteral("/cardrack-sim"),
        {QStringLiteral("--rack"), unit.root() + QStringLiteral("/rack.txt"), QStringLiteral("--quiet")},
        unit.environment()));
    // scada looks for cards during its start-up, so it is launched only after the simulator has
    // printed "ready".
    ASSERT_TRUE(rack.waitForOutput("ready", 10000)) << rack.output().constData();

    TestBusClient bus;
    ASSERT_TRUE(bus.join(QStringLiteral("cardstest")));
    // The subscriptions are in place before scada is launched: the lines waited for below are sent
    // while it starts, and a client that joined later could miss them.
    ASSERT_TRUE(bus.want(QStringLiteral("LineData.slot2")));
    ASSERT_TRUE(bus.watchDebug(QStringLiteral("DriverInterface")));
    ASSERT_TRUE(bus.watchDebug(QStringLiteral("iokeeper")));

    TestProcess scada;
    ASSERT_TRUE(scada.start(unitBinDir() + QStringLiteral("/scada"), {}, unit.environment()));
    ASSERT_TRUE(
        bus.waitForDebugLine(QStringLiteral("DriverInterface"), "open() slot B card type: 0x00000B01", 20000))
        << scada.output().constData();
    ASSERT_TRUE(
        bus.waitForDebugLine(QStringLiteral("DriverInterface"), "launchIOProcess() card in slot 2", 20000));
    // iokeeper, started by scada, is serving slot 2 once its loop reports.
    ASSERT_TRUE(bus.waitForDebugLine(QStringLiteral("iokeeper"), "loop", 20000))
        << scada.output().constData();

    // More than the acknowledgement window: it all arrives only if scada acknowledges.
    ASSERT_EQ(rackControl(unit.root(), "push-seq 2 9000 0").substr(0, 2), "ok");
    quint32 next = 0;
    while (next < 9000) {
        ReceivedRecord record;
        ASSERT_TRUE(
            bus.waitFor([](const ReceivedRecord &r) { return r.token == QLatin1String("LineData.slot2"); },
                        10000, &record))
            << "after " << next << "\n"
            << scada.output().constData();
        // The word at offset 4 is read below, so a record needs 8 bytes. This also makes words at
        // least 1, without which the loop would not advance.
        ASSERT_GE(record.payload.size(), 8);
        EXPECT_EQ(qFromLittleEndian<quint32>(record.payload.constData()), next);
        // The first word is the sequence number of the record's first data word and is not data
        // itself. A record of 1004 bytes has 251 words, 250 of them data, so next goes from 0 to
        // 250, and 9000 words need at least 36 records.
        const int words = int(record.payload.size() / 4) - 1;
        EXPECT_LE(words, 250);
        EXPECT_EQ(qFromLittleEndian<quint32>(record.payload.constData() + 4), next);
        next += quint32(words);
    }
    EXPECT_EQ(next, 9000u);
    QByteArray line;
    // A short wait for a line that must not come. If it does come, line receives it and the
    // failure shows its text.
    EXPECT_FALSE(
        bus.waitForDebugLine(QStringLiteral("DriverInterface"), "ADJUSTING START SEQUENCE", 200, &line))
        << line.constData();

    scada.signal(SIGTERM);
    EXPECT_NE(scada.wait(15000), -1);
}

} // namespace
