// The access point brought up on the chip simulator: the control word, the firmware download,
// the access point and its 121 report, and frames both ways between the simulator's air
// socket and the responders or the tap.
#include "WifiAccessPoint.h"
#include "FrameKit.h"

#include "Message.h"
#include "carddev.h"
#include "chip_protocol.h"
#include "nm_bus.h"
#include "wilc_firmware.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace framekit;

namespace
{

const MacAddress kSimAp{0x02, 0x5a, 0x00, 0x00, 0x01, 0x2c};
const MacAddress kSimSta{0x02, 0x5a, 0x00, 0x00, 0x01, 0x2d};

// Sequenced packets keep message boundaries, so one send or recv on this socket is one whole
// frame. Returns -1 when the connection fails; otherwise the caller owns the descriptor.
int connectSeqpacket(const QString &path)
{
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray p = path.toLocal8Bit();
    // The path has to be shorter than sun_path; the zeroed structure then supplies its terminator.
    std::memcpy(address.sun_path, p.constData(), size_t(p.size()));
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The simulator's register socket: one connection per access, a line each way.
QByteArray registerExchange(const QString &path, const QByteArray &line)
{
    // The descriptor is closed after each exchange. A failed connection or an incomplete write
    // leaves the reply empty, which both callers below treat as failure.
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray p = path.toLocal8Bit();
    std::memcpy(address.sun_path, p.constData(), size_t(p.size()));
    QByteArray reply;
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
        ::write(fd, line.constData(), size_t(line.size())) == line.size()) {
        char buffer[64];
        ssize_t n;
        // A stream may deliver the line in pieces, so reading goes on until the newline, the end
        // of the stream or an error.
        while (!reply.endsWith('\n') && (n = ::read(fd, buffer, sizeof buffer)) > 0)
            reply.append(buffer, int(n));
    }
    ::close(fd);
    return reply.trimmed();
}

bool readRegister(const QString &node, uint32_t &value)
{
    bool ok = false;
    // Base 0 lets the prefix decide, so a reply in 0x form and a decimal one both parse. An empty
    // reply leaves ok false.
    value = registerExchange(node + QStringLiteral(".reg"), "get\n").toUInt(&ok, 0);
    return ok;
}

bool writeRegister(const QString &node, uint32_t value)
{
    // The value is sent as eight hex digits, for example "set 0x00000010", and counts as written
    // when the simulator answers "ok".
    return registerExchange(node + QStringLiteral(".reg"),
                            QString::asprintf("set 0x%08x\n", value).toLatin1()) == "ok";
}

// Runs the access point against a simulator process, with the test playing the rest of the world:
// it holds the far ends of the air and tap sockets and records what the hooks are told. SetUp only
// builds the object; each test calls wifi_init() itself, so it can change the serial number, tap
// or module list first. Nothing runs in the background on the access point's side, so frames move
// when a test calls wifi_process_events().
class WifiApOnSim : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // The kernel's module list as the unit would have it.
        QDir(dir.path()).mkpath(QStringLiteral("proc"));
        QFile modules(dir.filePath(QStringLiteral("proc/modules")));
        ASSERT_TRUE(modules.open(QIODevice::WriteOnly));
        // With tun listed as loaded, wifi_init() has no reason to call modprobe. The indented line
        // checks that leading blanks do not hide the module.
        modules.write("ppp_generic 45056 0 - Live 0x0\n  tun 61440 2 - Live 0x0\n");
        modules.close();
        // The environment belongs to the whole test process, so TearDown removes the variable
        // again before the directory goes away.
        qputenv("SCADA_PROC_ROOT", dir.filePath(QStringLiteral("proc")).toLocal8Bit());
        devicePath = dir.filePath(QStringLiteral("scada_wifi"));
        airPath = dir.filePath(QStringLiteral("air"));
        sim.setProgram(QStringLiteral(WIFI_SIM_PATH));
        sim.setArguments(QStringList{QStringLiteral("--device"), devicePath, QStringLiteral("--air"), airPath,
                                     QStringLiteral("--mac-ap"), macToString(kSimAp.data()),
                                     QStringLiteral("--mac-sta"), macToString(kSimSta.data())} +
                         simExtraArguments);
        // Keeps the simulator's error output out of simOutput, which is searched for exact text.
        sim.setProcessChannelMode(QProcess::SeparateChannels);
        sim.start();
        ASSERT_TRUE(sim.waitForStarted(10000));
        // The word may arrive in several reads, so the output is collected until it is complete.
        // The device and the air socket are opened after that, once the simulator has announced
        // itself.
        QDeadlineTimer deadline(20000);
        while (!simOutput.contains("ready\n") && !deadline.hasExpired()) {
            sim.waitForReadyRead(int(deadline.remainingTime()));
            simOutput += sim.readAllStandardOutput();
        }
        ASSERT_TRUE(simOutput.contains("ready\n")) << simOutput.constData();
        device = carddev_open(devicePath.toLocal8Bit().constData(), O_RDWR);
        ASSERT_GE(device, 0);
        air = connectSeqpacket(airPath);
        ASSERT_GE(air, 0);
        // Stands in for the tap: tap[0] goes to the access point and tap[1] stays with the test.
        // Sequenced packets make each read one frame, as on a real tap.
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, tap), 0);

        WifiAccessPoint::Hooks hooks;
        hooks.log = [this](const QString &line) { logs << line; };
        hooks.sendMessage = [this](const Message &m) { sentMessages.push_back(m); };
        // Commands are noted as one joined string and reported as successful, so nothing on the
        // test machine is changed.
        hooks.systemCall = [this](const QString &program, const QStringList &arguments) {
            calls << (QStringList{program} + arguments).join(QLatin1Char(' '));
            return 0;
        };
        // Delays return at once and the clock stands still at 5000, so the bring-up does not wait
        // and time-based values stay the same between runs.
        hooks.sleep = [](int) {};
        hooks.seconds = [] { return 5000u; };
        hooks.readControl = [this](uint32_t &value) { return readRegister(devicePath, value); };
        hooks.writeControl = [this](uint32_t value) { return writeRegister(devicePath, value); };
        // tapOpens is read when the hook is called, not now, so a test can still clear it before
        // wifi_init().
        hooks.openTap = [this](QString &name) {
            name = QStringLiteral("wifi");
            return tapOpens ? tap[0] : -1;
        };
        ap = std::make_unique<WifiAccessPoint>(hooks);
        ap->setDevice(device);
        ap->setChannel(11);
        ap->setSerialNumber(300);
        ap->setDomain("unit.lan");
    }

    void TearDown() override
    {
        qunsetenv("SCADA_PROC_ROOT");
        // Must go while the hooks' targets still exist: logs, calls and sentMessages are declared
        // after ap and would be destroyed before it. It also goes before the device it uses is
        // closed.
        ap.reset();
        if (device >= 0)
            carddev_close(device);
        if (air >= 0)
            ::close(air);
        ::close(tap[1]);
        // When the hook refused the tap, nobody else has this end. Otherwise it is left alone
        // here, since the hook gives it to the access point.
        if (!tapOpens)
            ::close(tap[0]);
        // Asks the simulator to stop first and kills it after ten seconds, then waits again so
        // that it is gone before the temporary directory is removed.
        if (sim.state() != QProcess::NotRunning) {
            sim.terminate();
            if (!sim.waitForFinished(10000))
                sim.kill();
            sim.waitForFinished(10000);
        }
    }

    // Pumps the access point until the air peer gets a frame; the frame, or empty.
    Bytes pumpUntilAirFrame()
    {
        QDeadlineTimer deadline(20000);
        while (!deadline.hasExpired()) {
            // The access point and the test share one thread, so each round lets it work once and
            // then waits at most 5 ms for a frame. Without this call no reply would ever be sent.
            // An empty result means that 20 seconds passed.
            ap->wifi_process_events();
            pollfd p{air, POLLIN, 0};
            if (poll(&p, 1, 5) > 0) {
                uint8_t buffer[70000];
                const ssize_t n = recv(air, buffer, sizeof buffer, 0);
                if (n > 0)
                    return Bytes(buffer, buffer + n);
            }
        }
        return Bytes();
    }

    // Looks for the text inside each line, so callers can give just the fixed part of a message.
    bool logged(const QString &needle) const
    {
        for (const QString &l : logs)
            if (l.contains(needle))
                return true;
        return false;
    }

    void sendOnAir(const Bytes &frame)
    {
        // A failed assertion leaves this helper but not the test that called it; the missing frame
        // then shows up as a timeout in the pump.
        ASSERT_EQ(::send(air, frame.data(), frame.size(), 0), ssize_t(frame.size()));
    }

    QTemporaryDir dir;
    // Read in SetUp when the simulator is started, so a derived fixture has to fill it in its
    // constructor.
    QStringList simExtraArguments;
    QString devicePath, airPath;
    QProcess sim;
    QByteArray simOutput;
    int device = -1;
    int air = -1;
    int tap[2] = {-1, -1};
    bool tapOpens = true;
    std::unique_ptr<WifiAccessPoint> ap;
    QStringList logs, calls;
    std::vector<Message> sentMessages;
};

TEST_F(WifiApOnSim, BringsTheChipUpAndReportsTheAccessPoint)
{
    ASSERT_TRUE(ap->wifi_init()) << logs.join('\n').toStdString();
    const QStringList expectedOrder = {QStringLiteral("Turning on wifi module..."),
                                       QStringLiteral("Bringing WIFI module out of reset..."),
                                       QStringLiteral("Waking up WIFI controller")};
    // indexOf gives -1 for a missing line, which is not greater than the last position, so one
    // comparison catches both a missing and a misplaced line.
    int at = -1;
    for (const QString &line : expectedOrder) {
        const int found = int(logs.indexOf(line));
        EXPECT_GT(found, at) << line.toStdString();
        at = found;
    }
    EXPECT_TRUE(logged(QStringLiteral("m2m_wifi_init macAP:02:5a:00:00:01:2c macSTA:02:5a:00:00:01:2d")));
    EXPECT_EQ(ap->ssid(), QStringLiteral("Brevant_SN300"));

    // Exactly one report per bring-up. Its five parameters are checked in order below: two
    // numbers, then SSID, MAC and address.
    ASSERT_EQ(sentMessages.size(), 1u);
    const Message &m = sentMessages[0];
    EXPECT_EQ(m.command(), 121);
    EXPECT_STREQ(m.formatString(), "ccSSS");
    EXPECT_EQ(m.parameterAsInt32(0), 1);
    EXPECT_EQ(m.parameterAsInt32(1), 11);
    EXPECT_STREQ(m.parameterAsString(2), "Brevant_SN300");
    EXPECT_STREQ(m.parameterAsString(3), "02:5a:00:00:01:2c");
    EXPECT_STREQ(m.parameterAsString(4), "10.219.0.1");

    // The tap was configured with the access point's MAC and address.
    EXPECT_EQ(
        calls,
        (QStringList{
            QStringLiteral(
                "/sbin/ifconfig wifi hw ether 02:5a:00:00:01:2c 10.219.0.1 netmask 255.255.0.0 mtu 1482"),
            QStringLiteral("/sbin/ifconfig wifi up")}));

    // The simulator saw an open access point with the SSID on channel 11.
    QDeadlineTimer deadline(10000);
    // The simulator is another process, so its line may arrive after wifi_init() has returned and
    // has to be waited for.
    while (!simOutput.contains("access point ") && !deadline.hasExpired()) {
        sim.waitForReadyRead(int(deadline.remainingTime()));
        simOutput += sim.readAllStandardOutput();
    }
    EXPECT_TRUE(simOutput.contains("access point ssid=Brevant_SN300 channel=11 open mac=02:5a:00:00:01:2c"))
        << simOutput.constData();

    // A chip already powered and out of reset gets only the wake pulse.
    ap->wifi_shutdown();
    uint32_t word = 0;
    ASSERT_TRUE(readRegister(devicePath, word));
    // Both bits are active when set: after the shutdown the chip is without power and held in
    // reset.
    EXPECT_EQ(word & (WifiAccessPoint::kPowerOff | WifiAccessPoint::kReset),
              WifiAccessPoint::kPowerOff | WifiAccessPoint::kReset);
    // Writing the wake bit alone clears the other two, which gives the powered chip that the
    // second bring-up should find.
    ASSERT_TRUE(writeRegister(devicePath, WifiAccessPoint::kWake));
    // Drops the lines of the first bring-up; they contain the two messages that must now be
    // absent.
    logs.clear();
    ASSERT_TRUE(ap->wifi_init());
    EXPECT_FALSE(logged(QStringLiteral("Turning on wifi module...")));
    EXPECT_FALSE(logged(QStringLiteral("Bringing WIFI module out of reset...")));
    EXPECT_TRUE(logged(QStringLiteral("Waking up WIFI controller")));
}

// A chip that answers one read twice: the copy is drained and logged before the next read,
// and the access point comes up as usual.
class WifiApOnStutteringSim : public WifiApOnSim
{
protected:
    // Set in the constructor because the inherited SetUp starts the simulator with these
    // arguments.
    WifiApOnStutteringSim() { simExtraArguments = {QStringLiteral("--double-answer"), QStringLiteral("3")}; }
};

TEST_F(WifiApOnStutteringSim, ALeftoverAnswerIsClearedAndLogged)
{
    ASSERT_TRUE(ap->wifi_init()) << logs.join('\n').toStdString();
    // The pattern requires a byte count and the bytes themselves in lowercase hex. One answer is
    // doubled, so one such line is expected; more would mean that reads stay out of step.
    const QStringList cleared = logs.filter(
        QRegularExpression(QStringLiteral("^Cleared \\d+ bytes from input buffer: \\[[0-9a-f]*\\]$")));
    EXPECT_EQ(cleared.size(), 1) << logs.join('\n').toStdString();
    ASSERT_EQ(sentMessages.size(), 1u);
    EXPECT_EQ(sentMessages[0].command(), 121);
}

TEST_F(WifiApOnSim, ClientsFramesAreAnsweredOverTheChip)
{
    ASSERT_TRUE(ap->wifi_init());

    // DHCP through the chip: the offer's check sequence held in the simulator.
    sendOnAir(ethernet(kBroadcastMac, kClientMac, 0x0800,
                       ipv4(IpAddress{0, 0, 0, 0}, IpAddress{255, 255, 255, 255}, 17,
                            udp(68, 67, dhcpRequest(kClientMac, 0x11223344, 1)))));
    const Bytes offer = pumpUntilAirFrame();
    // Ethernet, IP and UDP headers take 14 + 20 + 8 = 42 bytes, so the BOOTP message starts at
    // offset 42. Its first byte is 2 for a reply, and the transaction number four bytes in must be
    // the one sent.
    ASSERT_GE(offer.size(), 14u + 20 + 8 + 240);
    EXPECT_EQ(Bytes(offer.begin(), offer.begin() + 6), Bytes(kClientMac.begin(), kClientMac.end()));
    EXPECT_EQ(offer[42], 2);
    EXPECT_EQ(get32(offer, 42 + 4), 0x11223344u);
    EXPECT_TRUE(logged(QStringLiteral("wifi_cb: M2M_WIFI_CONNECTED")));

    // A 1,200-byte ping gets 940 bytes back.
    sendOnAir(ethernet(kSimAp, kClientMac, 0x0800, ipv4(kClientIp, kAp, 1, icmpEcho(3, 4, 1200))));
    const Bytes pong = pumpUntilAirFrame();
    // The reply's data is cut to 940 bytes, so the frame has 982 bytes where the request had 1242.
    ASSERT_EQ(pong.size(), 14u + 20 + 8 + 940);
    // The ICMP header starts at 14 + 20 = 34, and type 0 is an echo reply. Summing a message
    // together with its own correct checksum gives 0, so the next check needs no separate expected
    // value.
    EXPECT_EQ(pong[34], 0);
    EXPECT_EQ(inetChecksum(pong.data() + 34, pong.size() - 34), 0);

    // ARP for the access point names the chip's MAC.
    sendOnAir(ethernet(kBroadcastMac, kClientMac, 0x0806, arp(1, kClientMac, kClientIp, MacAddress{}, kAp)));
    const Bytes arpReply = pumpUntilAirFrame();
    // 14 bytes of Ethernet header and 28 of ARP, with no padding to the minimum frame size. The
    // reply swaps the two sides and puts the chip's MAC in the sender field.
    ASSERT_EQ(arpReply.size(), 42u);
    EXPECT_EQ(Bytes(arpReply.begin() + 14, arpReply.end()), arp(2, kSimAp, kAp, kClientMac, kClientIp));
    EXPECT_TRUE(logged(QStringLiteral("wifi_eth_cb packet sent!")));
}

TEST_F(WifiApOnSim, TheTapCarriesTheUnitsTrafficBothWays)
{
    ASSERT_TRUE(ap->wifi_init());
    // A TCP segment from the air for the access point reaches the tap with its prefix.
    const Bytes syn = ethernet(kSimAp, kClientMac, 0x0800, ipv4(kClientIp, kAp, 6, Bytes(20, 0x50)));
    sendOnAir(syn);
    QDeadlineTimer deadline(20000);
    Bytes onTap;
    // The same pumping as pumpUntilAirFrame(), but watching the test's end of the tap.
    while (onTap.empty() && !deadline.hasExpired()) {
        ap->wifi_process_events();
        pollfd p{tap[1], POLLIN, 0};
        if (poll(&p, 1, 5) > 0) {
            uint8_t buffer[9000];
            const ssize_t n = recv(tap[1], buffer, sizeof buffer, 0);
            onTap.assign(buffer, buffer + std::max<ssize_t>(n, 0));
        }
    }
    // Four bytes of prefix, the 54-byte frame and four more behind it make 62. The last four are
    // counted but not compared.
    ASSERT_EQ(onTap.size(), 4 + syn.size() + 4);
    EXPECT_EQ(Bytes(onTap.begin() + 4, onTap.begin() + 4 + long(syn.size())), syn);

    // A frame the unit's stack sends on the tap goes out on the air as it was.
    Bytes fromStack = {0, 0, 0x08, 0};
    const Bytes reply = ethernet(kClientMac, kSimAp, 0x0800, ipv4(kAp, kClientIp, 6, Bytes(20, 0x51)));
    append(fromStack, reply);
    ASSERT_EQ(::send(tap[1], fromStack.data(), fromStack.size(), 0), ssize_t(fromStack.size()));
    // Compared with the frame alone, so the prefix must have been taken off and nothing added.
    EXPECT_EQ(pumpUntilAirFrame(), reply);
    // A read of the prefix alone is skipped.
    ASSERT_EQ(::send(tap[1], fromStack.data(), 4, 0), 4);
    // One round is enough to read the four bytes already waiting; with no frame behind the prefix,
    // no send may be attempted and fail.
    ap->wifi_process_events();
    EXPECT_FALSE(logged(QStringLiteral("FAILED TO SEND received tunnel packet")));
}

TEST_F(WifiApOnSim, WithoutASerialNumberTheSsidSaysSo)
{
    // -1 stands for "no serial number" and goes into the name as it is, so the access point still
    // gets an SSID and the report carries the same one.
    ap->setSerialNumber(-1);
    ASSERT_TRUE(ap->wifi_init());
    EXPECT_EQ(ap->ssid(), QStringLiteral("Brevant_SN-1"));
    ASSERT_EQ(sentMessages.size(), 1u);
    EXPECT_STREQ(sentMessages[0].parameterAsString(2), "Brevant_SN-1");
}

TEST_F(WifiApOnSim, TheTunModuleIsLoadedWhenMissing)
{
    QFile modules(dir.filePath(QStringLiteral("proc/modules")));
    // Opening for writing empties the list SetUp wrote. The new entry only begins with "tun", so
    // the module's whole name has to be compared.
    ASSERT_TRUE(modules.open(QIODevice::WriteOnly));
    modules.write("tunnel4 16384 0 - Live 0x0\n");
    modules.close();
    ASSERT_TRUE(ap->wifi_init());
    EXPECT_TRUE(logged(QStringLiteral("Loading kernel module 'tun'...")));
    ASSERT_FALSE(calls.isEmpty());
    // The module has to be loaded before the tap can be configured, so modprobe must come ahead of
    // the ifconfig calls.
    EXPECT_EQ(calls.first(), QStringLiteral("/sbin/modprobe tun"));
}

TEST_F(WifiApOnSim, WithoutATapTheAccessPointStillAnswers)
{
    // Has to be cleared before wifi_init(), which is when the hook is asked for the tap. The 121
    // report is still expected without it.
    tapOpens = false;
    ASSERT_TRUE(ap->wifi_init());
    EXPECT_TRUE(logged(QStringLiteral("FAILED to open tunnel interface!")));
    EXPECT_EQ(sentMessages.size(), 1u);
    sendOnAir(ethernet(kSimAp, kClientMac, 0x0800, ipv4(kClientIp, kAp, 1, icmpEcho(3, 4, 8))));
    // Eight bytes are below the 940-byte limit, so the echo returns at full length; pings are
    // answered without the tap.
    EXPECT_EQ(pumpUntilAirFrame().size(), 14u + 20 + 8 + 8);
    EXPECT_TRUE(logged(QStringLiteral("No tunnel socket!")));
}

TEST_F(WifiApOnSim, FailuresLeaveTheAccessPointDownWithoutA121)
{
    // No device: the control word cannot be read.
    ap->setDevice(-1);
    EXPECT_FALSE(ap->wifi_init());
    EXPECT_TRUE(logged(QStringLiteral("Failed to read WIFI control register!")));
    EXPECT_TRUE(sentMessages.empty());
    ap->setDevice(device);

    // A firmware image whose check fails is refused by the chip.
    ASSERT_TRUE(writeRegister(devicePath, 0));
    // The zero written before clears power-off and reset; the wake bit then readies the chip for
    // the raw commands below, which go past the access point.
    ASSERT_TRUE(writeRegister(devicePath, WifiAccessPoint::kWake));
    std::vector<uint8_t> image(g_wilcFirmwareImage, g_wilcFirmwareImage + g_wilcFirmwareImageSize);
    // Flips a single bit, enough to break the image's check. The same operation further down
    // restores it.
    image[40] ^= 1;
    // Sends the operation byte and its payload as one transfer. The length is passed as 16 bits,
    // so the image plus one byte has to stay below 65536.
    auto command = [&](uint8_t op, const uint8_t *payload, size_t length) {
        std::vector<uint8_t> bytes{op};
        bytes.insert(bytes.end(), payload, payload + length);
        return spi_write_read(bytes.data(), nullptr, uint16_t(bytes.size()));
    };
    // Length of the image, low byte first: 0x1234 would be sent as 34 12 00 00.
    const uint8_t size[4] = {uint8_t(image.size()), uint8_t(image.size() >> 8), 0, 0};
    ASSERT_EQ(command(CHIP_OP_FIRMWARE_START, size, 4), 0);
    ASSERT_EQ(command(CHIP_OP_FIRMWARE_DATA, image.data(), image.size()), 0);
    // A result of 0 says that the transfer worked, not that the image was accepted. The verdict
    // has to be read afterwards, in the second byte of the reply header.
    ASSERT_EQ(command(CHIP_OP_FIRMWARE_FINISH, nullptr, 0), 0);
    uint8_t header[4] = {};
    ASSERT_EQ(spi_write_read(nullptr, header, 4), 0);
    EXPECT_EQ(header[0], CHIP_KIND_REPLY);
    EXPECT_EQ(header[1], 1) << "image refused";
    // The genuine image is taken.
    image[40] ^= 1;
    // A new start command is enough after a refusal; the chip needs no reset before the next
    // download.
    ASSERT_EQ(command(CHIP_OP_FIRMWARE_START, size, 4), 0);
    ASSERT_EQ(command(CHIP_OP_FIRMWARE_DATA, image.data(), image.size()), 0);
    ASSERT_EQ(command(CHIP_OP_FIRMWARE_FINISH, nullptr, 0), 0);
    ASSERT_EQ(spi_write_read(nullptr, header, 4), 0);
    EXPECT_EQ(header[1], 0);

    // A chip held in reset answers nothing the driver can use.
    ASSERT_TRUE(writeRegister(devicePath, WifiAccessPoint::kReset));
    ap->setDevice(device);
    // Uses its own hooks, so the fixture's access point keeps working ones.
    WifiAccessPoint::Hooks hooks;
    hooks.log = [this](const QString &line) { logs << line; };
    hooks.sendMessage = [this](const Message &m) { sentMessages.push_back(m); };
    hooks.sleep = [](int) {};
    hooks.writeControl = [](uint32_t) { return true; }; // the writes go nowhere
    // A word of 0 looks like a chip with power and out of reset, so the bring-up gets past the
    // control step and fails at m2m_wifi_init, because the real chip is still in reset.
    hooks.readControl = [](uint32_t &value) {
        value = 0;
        return true;
    };
    WifiAccessPoint stuck(hooks);
    stuck.setDevice(device);
    // Cleared so that the error line can come only from this attempt. The messages are not
    // cleared: none may have been sent in the whole test.
    logs.clear();
    EXPECT_FALSE(stuck.wifi_init());
    EXPECT_TRUE(logged(QStringLiteral("m2m_wifi_init call error!")));
    EXPECT_TRUE(sentMessages.empty());
}

TEST(WifiSerialNumber, FusesThenTheSystemFile)
{
    struct Case {
        const char *cust1;
        const char *cust0;
        const char *system;
        int sn;
    };
    // Fuse values get 200 added: 0x10 is 16 and gives 216, 0x4D2 is 1234 and gives 1434. A zero in
    // CUST1 passes on to CUST0, and "1234" without the 0x is passed over for the system file. In
    // that file the last entry decides, so 5 followed by 0 gives -1 and not 5.
    const std::vector<Case> cases = {
        {"0x10\n", nullptr, nullptr, 216},
        {"0x0", "0x4D2", nullptr, 1434},
        {"1234", nullptr, "<serialNumber>77</serialNumber>\n", 77},
        {nullptr, nullptr, "  <serialNumber> 77 </serialNumber>\n", 77},
        {nullptr, nullptr, "<serialNumber>5</serialNumber>\n<serialNumber>1234</serialNumber>\n", 1234},
        {nullptr, nullptr, "<serialNumber>5</serialNumber>\n<serialNumber>0</serialNumber>\n", -1},
        {nullptr, nullptr, "<serialNumber>abc</serialNumber>\n", -1},
        {nullptr, nullptr, nullptr, -1},
    };
    for (const Case &c : cases) {
        // A new directory for each case, so no file from an earlier row is found.
        QTemporaryDir root;
        QDir(root.path()).mkpath(QStringLiteral("sys/fsl_otp"));
        QDir(root.path()).mkpath(QStringLiteral("root/config"));
        auto write = [&](const QString &path, const char *text) {
            // A null text leaves the file out altogether, which is how a row says that a source is
            // missing.
            if (!text)
                return;
            QFile f(root.filePath(path));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(text);
        };
        write(QStringLiteral("sys/fsl_otp/HW_OCOTP_CUST1"), c.cust1);
        write(QStringLiteral("sys/fsl_otp/HW_OCOTP_CUST0"), c.cust0);
        write(QStringLiteral("root/config/system.xml"), c.system);
        // Set before the object is created and removed after the checks, so the lookups for this
        // row stay inside its directory.
        qputenv("SCADA_ROOT", root.path().toLocal8Bit());
        WifiAccessPoint ap(WifiAccessPoint::Hooks{});
        // Success is expected just for a positive number; otherwise the stored number must be -1.
        EXPECT_EQ(ap.get_sn(), c.sn > 0);
        EXPECT_EQ(ap.serialNumber(), c.sn) << (c.cust1 ? c.cust1 : "") << (c.system ? c.system : "");
        qunsetenv("SCADA_ROOT");
    }
}

} // namespace
