// The modem role in process against modem-sim, every timer and sleep on a manual clock.
#include "CellModem.h"
#include "ControlRegister.h"
#include "LinkProcess.h"
#include "ModemControl.h"
#include "PPP_Process.h"
#include "SerialIO.h"
#include "SystemActions.h"
#include "UnitPaths.h"
#include "UnitTestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{

// A modem role assembled as the process does it, on a manual clock, without a bus.
class ModemRole : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char folder[] = "/tmp/modem-role-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        root = QString::fromLocal8Bit(folder);
        QDir().mkpath(root + QStringLiteral("/root/config"));
        QDir().mkpath(root + QStringLiteral("/run"));
        QDir().mkpath(root + QStringLiteral("/proc/net"));
        previousRoot = qgetenv("SCADA_ROOT");
        qputenv("SCADA_ROOT", QFile::encodeName(root));
        qputenv("SCADA_PROC_ROOT", QFile::encodeName(root + QStringLiteral("/proc")));
        QString error;
        ASSERT_TRUE(SystemActions::installStandIns(root, QString(), &error)) << error.toStdString();
        process.reset(new LinkProcess(clock));
        process->setLogHook([this](const QByteArray &line) { lines << line; });
        process->settings().parse("sim-pin=4321\napn-verizon=vzwinternet\napn-att=m2m.att.example\n"
                                  "cloud-server=203.0.113.9\n");
    }

    void TearDown() override
    {
        modem.reset();
        serial.reset();
        if (ppp)
            ppp->close();
        ppp.reset();
        if (fd >= 0)
            close(fd);
        if (sim.running()) {
            sim.signal(SIGTERM);
            sim.wait(5000);
        }
        process.reset();
        if (previousRoot.isNull())
            qunsetenv("SCADA_ROOT");
        else
            qputenv("SCADA_ROOT", previousRoot);
        qunsetenv("SCADA_PROC_ROOT");
        QDir(root).removeRecursively();
    }

    void startSim(int type, const QStringList &extra = {})
    {
        ctl = root + QStringLiteral("/run/modem.ctl");
        const QString device = root + QStringLiteral("/root/scada_mdm");
        QStringList arguments{unitBinDir() + QStringLiteral("/modem-sim"),
                              QStringLiteral("--type"),
                              QString::number(type),
                              QStringLiteral("--device"),
                              device,
                              QStringLiteral("--ctl"),
                              ctl,
                              QStringLiteral("--powered")};
        arguments << extra;
        ASSERT_TRUE(sim.start(QStringLiteral("/usr/bin/python3"), arguments, {}, -1,
                              TestProcess::Capture::OutputOnly));
        ASSERT_TRUE(sim.waitForLine("ready", 20000));
        fd = ::open(QFile::encodeName(device).constData(), O_RDWR | O_NONBLOCK | O_NOCTTY);
        ASSERT_GE(fd, 0);
        control.attach(fd, device);
        ASSERT_TRUE(control.simulated());
        ppp.reset(new PPP_Process(*process));
        serial.reset(new SerialIO(*process));
        modem.reset(new CellModem(*process, control));
        serial->setFDs(fd);
        serial->setModem(modem.get());
        modem->setSerialSockets(fd);
        modem->setModemType(type);
        ppp->setModemType(type);
        ppp->setModem(modem.get());
        modem->setCallbacks(serial.get(), &SerialIO::receiveCallback, &SerialIO::sendCallback, ppp.get(),
                            &PPP_Process::receiveCallback, &PPP_Process::sendCallback);
    }

    int count(const QByteArray &text) const
    {
        int n = 0;
        for (const QByteArray &line : lines)
            n += line.contains(text) ? 1 : 0;
        return n;
    }

    ManualClock clock{QDateTime(QDate(2026, 12, 17), QTime(12, 0), Qt::UTC)};
    std::unique_ptr<LinkProcess> process;
    std::unique_ptr<PPP_Process> ppp;
    std::unique_ptr<SerialIO> serial;
    std::unique_ptr<CellModem> modem;
    ControlRegister control = ControlRegister::modem();
    TestProcess sim;
    QString root;
    QString ctl;
    QByteArray previousRoot;
    int fd = -1;
    QList<QByteArray> lines;
};

} // namespace

// A bring-up that fails is tried again once 5 s have passed since it began, without limit.
TEST_F(ModemRole, FailedBringUpIsRetriedEveryFiveSeconds)
{
    startSim(2);
    ASSERT_TRUE(modemControl(ctl, "error AT+CFUN? 100").isEmpty());
    EXPECT_FALSE(modem->initialize(false));
    const int first = count("MDM taking out of reset...");
    EXPECT_EQ(first, 1);
    // Still within 5 s of the failed attempt's state change: nothing happens.
    modem->setState(CellModem::StateInitializing);
    clock.advance(4000);
    modem->runSlice();
    EXPECT_EQ(count("MDM taking out of reset..."), first);
    clock.advance(1001);
    modem->runSlice();
    EXPECT_EQ(count("MDM taking out of reset..."), first + 1);
}

// Signal-measuring mode: the link is left, every pass reads the signal; off leads to a bring-up.
TEST_F(ModemRole, SignalMeasurementMode)
{
    startSim(3);
    modem->setMeasureSignalStrengthMode(true);
    // Bring-up stops after the phone functions in this mode.
    ASSERT_TRUE(modem->initialize(false));
    EXPECT_EQ(modem->state(), CellModem::StateStartingSignalMeasurementMode);
    EXPECT_TRUE(modemControl(ctl, "lines").filter(QStringLiteral("AT+CPIN")).isEmpty());
    modem->runSlice();
    EXPECT_EQ(modem->state(), CellModem::StateSignalMeasuringMode);
    modem->runSlice();
    modem->runSlice();
    EXPECT_EQ(modemControl(ctl, "lines").filter(QStringLiteral("AT+CSQ")).size(), 2);
    EXPECT_EQ(modem->lastRSSI(), -73);
    modem->setMeasureSignalStrengthMode(false);
    EXPECT_EQ(modem->state(), CellModem::StateInitializing);
    clock.advance(5000);
    modem->runSlice();
    EXPECT_EQ(count("Attaching to network..."), 1);
}

// Supervision readings: registration, network time (the clock already set: only logged).
TEST_F(ModemRole, ReadingsAndNetworkTime)
{
    startSim(0, {QStringLiteral("--cereg"), QStringLiteral("5")});
    ASSERT_TRUE(modem->forceCommandMode(false));
    ASSERT_TRUE(modem->checkNetworkStatus());
    EXPECT_EQ(modem->lastNetworkStatus(), 6);
    EXPECT_EQ(modem->lastTAC(), 0x2B0C);
    EXPECT_EQ(modem->lastCID(), 42u);
    ASSERT_TRUE(modem->checkNetworkTime());
    EXPECT_EQ(count("Network time is 2024-03-01 17:00:00"), 1);
    // A year-2017 network time never sets an unset clock, and a bad one is skipped.
    clock.setNow(QDateTime(QDate(1970, 1, 2), QTime(0, 0), Qt::UTC));
    modemControl(ctl, "cclk 17/03/01,12:00:00+00");
    ASSERT_TRUE(modem->checkNetworkTime());
    modemControl(ctl, "cclk 24/03/01,12:00:00+99");
    ASSERT_TRUE(modem->checkNetworkTime());
    EXPECT_EQ(count("does not check out"), 1);
    for (const QStringList &call : SystemActions::readStandInLog(root))
        EXPECT_NE(call.value(0), QStringLiteral("date"));
    // An unset clock and a good network time: date with one argument, then hwclock -w.
    modemControl(ctl, "cclk 24/03/01,12:00:00-20");
    ASSERT_TRUE(modem->checkNetworkTime());
    EXPECT_EQ(count("CLOCK IS NOT SET! Setting time to 2024-03-01 17:00:00"), 1);
    QList<QStringList> calls;
    for (const QStringList &call : SystemActions::readStandInLog(root))
        if (call.value(0) == QLatin1String("date") || call.value(0) == QLatin1String("hwclock"))
            calls << call;
    ASSERT_EQ(calls.size(), 2);
    EXPECT_EQ(calls.at(0), (QStringList{"date", "2024-03-01 17:00:00"}));
    EXPECT_EQ(calls.at(1), (QStringList{"hwclock", "-w"}));
}

// A dial refused with NO CARRIER three times: one light reset, then heavy ones.
TEST_F(ModemRole, DialResets)
{
    startSim(3);
    ASSERT_TRUE(modem->forceCommandMode(false));
    modemControl(ctl, "dial-nocarrier 3");
    EXPECT_TRUE(modem->connectPPP());
    const QStringList lines = modemControl(ctl, "lines");
    EXPECT_EQ(lines.filter(QStringLiteral("ATD*99***1#")).size(), 4);
    EXPECT_EQ(lines.filter(QStringLiteral("AT+CGACT=0,3")).size(), 1);
    EXPECT_EQ(lines.filter(QStringLiteral("AT+CGATT=0")).size(), 2);
}

// The route: made through the route stand-in once pppd's peer route shows, connected only
// once the table shows the server's route.
TEST_F(ModemRole, RouteToTheCloudServer)
{
    startSim(0);
    const QString table = root + QStringLiteral("/proc/net/route");
    modem->setState(CellModem::StateSettingRoute);
    writeFile(table, "Iface\tDestination\tGateway\nppp0\t0100400A\t00000000\t0005\t0\t0\t0\tFFFFFFFF\n");
    modem->checkRoutes();
    EXPECT_EQ(modem->state(), CellModem::StateSettingRoute);
    bool routed = false;
    for (const QStringList &call : SystemActions::readStandInLog(root))
        routed = routed || call == QStringList{"route", "add", "203.0.113.9", "gw", "10.64.0.1"};
    EXPECT_TRUE(routed);
    writeFile(table, "Iface\tDestination\tGateway\nppp0\t0100400A\t00000000\t0005\t0\t0\t0\tFFFFFFFF\n"
                     "ppp0\t097100CB\t0100400A\t0007\t0\t0\t0\tFFFFFFFF\n");
    modem->checkRoutes();
    EXPECT_EQ(modem->state(), CellModem::StateConnected);
}

// Every 30 s while connected: escape, time, signal, registration, then back with ATO; a call
// that ended meanwhile is dialled again.
TEST_F(ModemRole, HousekeepingEscapesAndRedials)
{
    // The escape's guard time passes on the manual clock only.
    startSim(0, {QStringLiteral("--guard"), QStringLiteral("0")});
    ASSERT_TRUE(modem->forceCommandMode(false));
    ASSERT_TRUE(modem->connectPPP());
    modem->setState(CellModem::StateConnected);
    clock.advance(30001);
    modem->runSlice();
    QStringList lines = modemControl(ctl, "lines");
    const int time = int(lines.indexOf(QStringLiteral("AT+CCLK?")));
    ASSERT_GE(time, 0) << lines.join(QLatin1Char('\n')).toStdString() << "\n"
                       << this->lines.join('\n').constData();
    EXPECT_EQ(lines.mid(time), (QStringList{"AT+CCLK?", "AT+CSQ", "AT+CEREG?", "ATO"}));
    EXPECT_EQ(modemControl(ctl, "mode"), QStringList{"data"});
    EXPECT_EQ(modem->state(), CellModem::StateConnected);

    // The call drops; the next housekeeping finds NO CARRIER after ATO and dials again.
    modemControl(ctl, "nocarrier");
    clock.advance(30001);
    modem->runSlice();
    lines = modemControl(ctl, "lines");
    EXPECT_EQ(lines.filter(QStringLiteral("AT+CGDATA=\"ppp\",3,1")).size(), 2)
        << lines.join('\n').toStdString();
    EXPECT_EQ(modemControl(ctl, "mode"), QStringList{"data"});
}
