/*
 * Brings a Wi-Fi chip up as an access point and carries frames between it and a tap interface. The
 * control word and the system commands go through the hooks, while the chip itself is driven with
 * the m2m_wifi calls. wifi_init() needs setDevice() first, and a serial number if the network name
 * is to carry one. After that wifi_process_events() has to be called repeatedly: the driver's
 * callbacks pass frames to m_responders, and frames read from the tap go out through the driver.
 * Both callbacks find the object through s_instance and raise m_eventCount, which tells the pump
 * whether anything happened.
 */
#include "WifiAccessPoint.h"

#include "Message.h"
#include "UnitPaths.h"
#include "m2m_wifi.h"
#include "nm_bus.h"

#include <QFile>
#include <QTextStream>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

// The driver's callbacks carry no context pointer, so this is how they find the object.
// wifi_init() sets it and the destructor clears it; the last object initialised gets the events.
WifiAccessPoint *s_instance = nullptr;

// "0x..." in a fuse file: the value + 200 when above 0.
int serialFromFuse(const QString &path)
{
    QFile file(UnitPaths::machinePath(path));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QString text = QString::fromLatin1(file.read(256)).trimmed();
    if (!text.startsWith(QLatin1String("0x")))
        return -1;
    bool ok = false;
    const qlonglong value = text.mid(2).toLongLong(&ok, 16);
    // Zero counts as no serial number, and the upper bound keeps the sum below within an int. For
    // example 0x10 is 16 and gives 216.
    if (!ok || value <= 0 || value > 0x7FFFFFFF - 200)
        return -1;
    return int(value) + 200;
}

} // namespace

WifiAccessPoint::WifiAccessPoint(Hooks hooks)
    : m_hooks(std::move(hooks)), m_responders([this] {
          // The lambdas look up m_hooks when they are called, not here, so the default clock set
          // in the constructor body also reaches the responders. They hold this, so the object
          // must stay where it was built.
          WifiResponders::Hooks r;
          r.send = [](uint8_t *buffer, int size) {
              return int(m2m_wifi_send_ethernet_pkt(buffer, uint16_t(size), 0));
          };
          r.log = [this](const QString &line) { log(line); };
          r.seconds = [this] { return m_hooks.seconds(); };
          r.random = [] { return uint32_t(std::rand()); };
          r.event = [this] { ++m_eventCount; };
          return r;
      }()),
      m_receiveBuffer(new uint8_t[kReceiveBufferSize])
{
    if (!m_hooks.seconds) {
        m_hooks.seconds = [] {
            // A monotonic clock keeps a change of the wall clock from ageing the DHCP leases.
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            return uint32_t(now.tv_sec);
        };
    }
    nm_bus_set_log([this](const std::string &line) { log(QString::fromStdString(line)); });
}

WifiAccessPoint::~WifiAccessPoint()
{
    if (s_instance == this)
        s_instance = nullptr;
    // The bus log holds a lambda with this object's pointer, so it must be cleared before the
    // object goes. The driver and the chip's power are not touched here; wifi_shutdown() handles
    // those.
    nm_bus_set_log(nullptr);
    tun_shutdown();
}

void WifiAccessPoint::setDevice(int fd)
{
    m_wifi = fd;
    nm_bus_set_device(fd);
}

void WifiAccessPoint::setDebugMode(bool on)
{
    m_debugMode = on;
    m_responders.setDebugMode(on);
    nm_bus_set_debug(on);
}

void WifiAccessPoint::log(const QString &line)
{
    if (m_hooks.log)
        m_hooks.log(line);
}

void WifiAccessPoint::sleepMicroseconds(int microseconds)
{
    if (m_hooks.sleep) {
        m_hooks.sleep(microseconds);
        return;
    }
    // nanosleep writes the time still left back into wait, so a sleep interrupted by a signal goes
    // on for the rest instead of starting over. 250000 becomes 0 s and 250000000 ns.
    timespec wait{microseconds / 1000000, long(microseconds % 1000000) * 1000L};
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
}

int WifiAccessPoint::systemCall(const QString &program, const QStringList &arguments)
{
    if (!m_hooks.systemCall)
        return 255;
    return m_hooks.systemCall(program, arguments);
}

bool WifiAccessPoint::readControl(uint32_t &value)
{
    // A descriptor of -1 or an empty hook looks the same to the caller as a failed register
    // access.
    return m_wifi >= 0 && m_hooks.readControl && m_hooks.readControl(value);
}

bool WifiAccessPoint::writeControl(uint32_t value)
{
    return m_wifi >= 0 && m_hooks.writeControl && m_hooks.writeControl(value);
}

// ---------------------------------------------------------------- serial number

bool WifiAccessPoint::get_sn()
{
    // The sources are tried in order, each one only if those before gave -1: CUST1, CUST0, then
    // the system file. Fuse values come back with 200 added, while the number in the file is taken
    // as it stands. An earlier setSerialNumber() value is overwritten.
    m_sn = serialFromFuse(QStringLiteral("/sys/fsl_otp/HW_OCOTP_CUST1"));
    if (m_sn == -1)
        m_sn = serialFromFuse(QStringLiteral("/sys/fsl_otp/HW_OCOTP_CUST0"));
    if (m_sn == -1) {
        QFile file(UnitPaths::machinePath(UnitPaths::configFolder() + QStringLiteral("/system.xml")));
        if (file.open(QIODevice::ReadOnly | QIODevice::Text)) {
            while (!file.atEnd()) {
                const QString line = QString::fromUtf8(file.readLine(64 * 1024)).trimmed();
                if (!line.startsWith(QLatin1String("<serialNumber>")))
                    continue;
                // The opening tag is 14 characters long. "<serialNumber>1234</serialNumber>"
                // leaves "1234</serialNumber>", and the cut at '<' leaves 1234. The file is read
                // line by line, not parsed as XML, so the tag must start its line.
                QString value = line.mid(14).trimmed();
                const int cut = value.indexOf(QLatin1Char('<'));
                if (cut >= 0)
                    value = value.left(cut);
                bool ok = false;
                const int number = value.trimmed().toInt(&ok, 10);
                m_sn = (ok && number >= 1) ? number : -1;
            }
        }
    }
    return m_sn > 0;
}

// ---------------------------------------------------------------- callbacks

void WifiAccessPoint::wifiCallback(uint8_t type, void *message)
{
    if (s_instance == nullptr)
        return;
    // Counted before the type is looked at, so event types that are ignored below still keep
    // wifi_process_events() polling.
    ++s_instance->m_eventCount;
    if (type != M2M_WIFI_RESP_CON_STATE_CHANGED || message == nullptr)
        return;
    const auto *state = static_cast<const tstrM2mWifiStateChanged *>(message);
    if (state->u8CurrState == M2M_WIFI_CONNECTED)
        s_instance->log(QStringLiteral("wifi_cb: M2M_WIFI_CONNECTED"));
    else if (state->u8CurrState == M2M_WIFI_DISCONNECTED)
        s_instance->log(QStringLiteral("wifi_cb: M2M_WIFI_DISCONNECTED"));
}

void WifiAccessPoint::ethernetCallback(uint8_t type, void *message, void *control)
{
    if (s_instance != nullptr)
        s_instance->m_responders.wifi_eth_cb(type, message, control);
}

// ---------------------------------------------------------------- bring-up

bool WifiAccessPoint::wifi_init()
{
    uint32_t word = 0;
    if (!readControl(word)) {
        log(QStringLiteral("Failed to read WIFI control register!"));
        return false;
    }
    // Set bits mean off and in reset, so the steps clear them, power first and reset second, with
    // a pause after each write. Steps whose bit is already clear are skipped. The word is carried
    // along so that its other bits are written back unchanged. A failure returns at once and
    // undoes nothing.
    if (word & kPowerOff) {
        log(QStringLiteral("Turning on wifi module..."));
        word &= ~kPowerOff;
        if (!writeControl(word)) {
            log(QStringLiteral("Failed to write WIFI control register!"));
            return false;
        }
        sleepMicroseconds(250000);
    }
    if (word & kReset) {
        log(QStringLiteral("Bringing WIFI module out of reset..."));
        word &= ~kReset;
        if (!writeControl(word)) {
            log(QStringLiteral("Failed to write WIFI control register!"));
            return false;
        }
        sleepMicroseconds(100000);
    }
    log(QStringLiteral("Waking up WIFI controller"));
    // Wake is always driven low and then high again, so the chip sees a rising edge even if the
    // bit was already set.
    word &= ~kWake;
    if (!writeControl(word)) {
        log(QStringLiteral("Failed to write WIFI control register!"));
        return false;
    }
    sleepMicroseconds(500);
    word |= kWake;
    if (!writeControl(word)) {
        log(QStringLiteral("Failed to write WIFI control register!"));
        return false;
    }
    sleepMicroseconds(100000);

    // Must be set before m2m_wifi_init() registers the callbacks, because they drop what arrives
    // while it is null.
    s_instance = this;
    tstrWifiInitParam param;
    std::memset(&param, 0, sizeof param);
    param.pfAppWifiCb = &WifiAccessPoint::wifiCallback;
    param.pfAppMonCb = nullptr;
    param.strEthInitParam.pfAppEthCb = &WifiAccessPoint::ethernetCallback;
    // The driver keeps writing received frames here, so the buffer has to stay allocated for as
    // long as the driver runs.
    param.strEthInitParam.au8ethRcvBuf = m_receiveBuffer.get();
    param.strEthInitParam.u16ethRcvBufSize = kReceiveBufferSize;
    const int8_t result = m2m_wifi_init(&param);
    if (result != 0) {
        log(QString::asprintf("m2m_wifi_init call error! (res %d)\r\n", result));
        return false;
    }
    // Set before the remaining steps, so that wifi_shutdown() also stops the driver when one of
    // them fails.
    m_driverStarted = true;
    if (m2m_wifi_get_mac_address(m_macAP.data(), m_macSTA.data()) != 0) {
        log(QStringLiteral("m2m_wifi_init failed to get MAC addresses!"));
        return false;
    }
    m_responders.setAccessPointMAC(m_macAP);
    // The access point's own lease: ARP for 10.219.0.1 is answered from it and the address
    // is never handed out. It never expires.
    m_responders.dhcpUpdateLease(m_macAP, WifiResponders::kApAddress, true);
    log(QStringLiteral("m2m_wifi_init macAP:%1 macSTA:%2")
            .arg(macToString(m_macAP.data()), macToString(m_macSTA.data())));

    // Comes after the MAC lookup because the tap is configured with m_macAP. The result is not
    // checked: without a tap the access point still starts, and ARP requests, ping, DHCP and DNS
    // are still answered by m_responders.
    tun_init();

    m_ssid = QStringLiteral("%1_SN%2").arg(QStringLiteral("Brevant")).arg(m_sn);
    if (m_ssid.size() > 32)
        m_ssid = QStringLiteral("SCADA_SN%1").arg(m_sn);

    tstrM2MAPConfig config;
    std::memset(&config, 0, sizeof config);
    // An SSID holds at most 32 bytes; the zeroed config fills what follows a shorter name.
    const QByteArray ssid = m_ssid.toLatin1().left(32);
    std::memcpy(config.au8SSID, ssid.constData(), size_t(ssid.size()));
    config.u8ListenChannel = uint8_t(m_channel & 0xFF);
    config.u8SecType = M2M_WIFI_SEC_OPEN;
    const int8_t enabled = m2m_wifi_enable_ap(&config);
    if (enabled != 0) {
        log(QString::asprintf("m2m_wifi_enable_ap() returned error %d\r\n", enabled));
        return false;
    }
    wifi_send_info();
    return true;
}

void WifiAccessPoint::wifi_send_info()
{
    Message message;
    const QByteArray ssid = m_ssid.toLatin1();
    const QByteArray mac = macToString(m_macAP.data()).toLatin1();
    const QByteArray ip = ipToString(WifiResponders::kApAddress.data()).toLatin1();
    // The format has one letter for each value that follows: the 1, the channel, then the three
    // strings. The byte arrays are named variables so that they live through the call.
    if (message.construct(121, "ccSSS", 1, m_channel, ssid, mac, ip) && m_hooks.sendMessage)
        m_hooks.sendMessage(message);
}

// ---------------------------------------------------------------- event pump

void WifiAccessPoint::wifi_process_events()
{
    int polls = 0;
    for (;;) {
        // A round polls the driver until a poll brings no event, seven times at most, then serves
        // the tap once. Rounds repeat while events come and no more than 15 polls were made. An
        // idle chip costs one poll; a busy one gets 7, 14 and finally 21, after which the main
        // loop has its turn again.
        const int before = m_eventCount;
        for (int inner = 0; inner < 7; ++inner) {
            const int last = m_eventCount;
            m2m_wifi_handle_events(nullptr);
            ++polls;
            if (m_eventCount == last)
                break;
        }
        tun_process_messages(0);
        if (m_eventCount == before || polls > 15)
            break;
    }
    // Logs only a new maximum, so steady traffic does not fill the log.
    if (polls > m_maxEventLoops) {
        m_maxEventLoops = polls;
        log(QStringLiteral("wifi_process_events() max loops is now %1").arg(polls));
    }
}

// ---------------------------------------------------------------- tap

bool WifiAccessPoint::tun_init()
{
    QFile modules(UnitPaths::procPath(QStringLiteral("/proc/modules")));
    if (!modules.open(QIODevice::ReadOnly | QIODevice::Text)) {
        log(QStringLiteral("Failed to get list of loaded kernel modules!"));
        return false;
    }
    bool loaded = false;
    while (!modules.atEnd()) {
        // The blank after the name matters: without it modules whose names merely begin with "tun"
        // would match as well.
        if (QString::fromLatin1(modules.readLine(4096)).trimmed().startsWith(QLatin1String("tun "))) {
            loaded = true;
            break;
        }
    }
    modules.close();
    if (loaded) {
        log(QStringLiteral("kernel module 'tun' already loaded."));
    } else {
        log(QStringLiteral("Loading kernel module 'tun'..."));
        if (systemCall(QStringLiteral("/sbin/modprobe"), {QStringLiteral("tun")}) != 0) {
            log(QStringLiteral("Failed to load kernel module 'tun' !"));
            return false;
        }
    }

    int fd = -1;
    if (m_hooks.openTap) {
        fd = m_hooks.openTap(m_tunName);
        if (fd < 0) {
            log(QStringLiteral("FAILED to open tunnel interface!"));
            return false;
        }
    } else {
        // Up to ten tries with 250 ms between them, 2.25 s at most, as the device node may show up
        // a little after the module is loaded.
        for (int attempt = 0; attempt < 10 && fd < 0; ++attempt) {
            if (attempt > 0)
                sleepMicroseconds(250000);
            fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
        }
        if (fd < 0) {
            log(QStringLiteral("FAILED to open tunnel interface!"));
            return false;
        }
        ifreq request;
        std::memset(&request, 0, sizeof request);
        // Because of that prefix each read and write on the tap carries 4 extra bytes before the
        // Ethernet frame. tun_process_messages() and the responders' writeToTap() both count on
        // it.
        request.ifr_flags = IFF_TAP; // the packet-information prefix stays
        std::strncpy(request.ifr_name, "wifi", IFNAMSIZ - 1);
        if (ioctl(fd, TUNSETIFF, &request) < 0) {
            log(QStringLiteral("Failed to create the 'wifi' tap interface: %1")
                    .arg(QString::fromLocal8Bit(std::strerror(errno))));
            ::close(fd);
            m_tun = -1;
            return false;
        }
        // The kernel writes the name it really gave back into the request. The extra byte
        // guarantees a terminator.
        char name[IFNAMSIZ + 1] = {};
        std::memcpy(name, request.ifr_name, IFNAMSIZ);
        m_tunName = QString::fromLatin1(name);
    }
    m_tun = fd;
    // The responders keep their own copy of the descriptor, so it has to change whenever m_tun
    // does, or they would write to a closed one.
    m_responders.setTap(fd);
    log(QStringLiteral("Opening '%1' tunnel interface...").arg(m_tunName));

    const QStringList configure = {QStringLiteral("wifi"),
                                   QStringLiteral("hw"),
                                   QStringLiteral("ether"),
                                   macToString(m_macAP.data()),
                                   ipToString(WifiResponders::kApAddress.data()),
                                   QStringLiteral("netmask"),
                                   ipToString(WifiResponders::kNetmask.data()),
                                   QStringLiteral("mtu"),
                                   QStringLiteral("1482")};
    log(QStringLiteral("Configure tunnel command: /sbin/ifconfig %1").arg(configure.join(QLatin1Char(' '))));
    int status = systemCall(QStringLiteral("/sbin/ifconfig"), configure);
    if (status == 0)
        status = systemCall(QStringLiteral("/sbin/ifconfig"), {QStringLiteral("wifi"), QStringLiteral("up")});
    if (status != 0) {
        log(QStringLiteral("Failed to configure tunnel interface address."));
        ::close(m_tun);
        m_tun = -1;
        m_responders.setTap(-1);
        return false;
    }
    return true;
}

void WifiAccessPoint::tun_shutdown()
{
    // Makes a second call harmless; both wifi_shutdown() and the destructor come through here.
    if (m_tun < 0)
        return;
    log(QStringLiteral("Closing 'wifi' tunnel interface..."));
    ::close(m_tun);
    m_tun = -1;
    m_responders.setTap(-1);
}

int WifiAccessPoint::tun_process_messages(int timeoutMicroseconds)
{
    if (m_tun < 0) {
        log(QStringLiteral("No tunnel socket!"));
        return -1;
    }
    int frames = 0;
    // The pass limit keeps a flood of tap frames from holding up the chip's events.
    for (int pass = 0; pass < 21; ++pass) {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(m_tun, &set);
        int highest = m_tun;
        // The chip's descriptor is watched just to end the wait early. If it alone is ready, the
        // test for m_tun below leaves the loop and the caller can poll the driver.
        if (m_wifi >= 0 && m_wifi < FD_SETSIZE) {
            FD_SET(m_wifi, &set);
            highest = std::max(highest, m_wifi);
        }
        // Built anew for each pass because Linux select() changes it. The timeout therefore
        // applies to each wait, not to the whole call; 0 just looks.
        timeval wait{timeoutMicroseconds / 1000000, timeoutMicroseconds % 1000000};
        const int ready = select(highest + 1, &set, nullptr, nullptr, &wait);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            log(QStringLiteral("Tunnel select failed!"));
            return -1;
        }
        if (!FD_ISSET(m_tun, &set))
            break;
        uint8_t buffer[kTapBufferSize];
        // The 4-byte prefix lands at 34 to 37, so the frame itself starts at 38, behind the room
        // the driver needs for its headers. Reading at most kTapBufferSize - 38 bytes ends 4 short
        // of the buffer, which leaves room for the check value. A read of 64 gives a 60-byte
        // frame, the check value at 98 and a send length of 64.
        const ssize_t got = ::read(m_tun, buffer + 34, kTapBufferSize - 38);
        if (got <= 4)
            continue;
        std::memset(buffer + 34, 0, 4);
        const int frameLength = int(got) - 4;
        const uint32_t fcs = calcEthernetFCS(buffer + 38, frameLength);
        uint8_t *slot = buffer + 38 + frameLength;
        // The check value goes out lowest byte first, as in WifiResponders::constructEthernet().
        slot[0] = uint8_t(fcs);
        slot[1] = uint8_t(fcs >> 8);
        slot[2] = uint8_t(fcs >> 16);
        slot[3] = uint8_t(fcs >> 24);
        if (m2m_wifi_send_ethernet_pkt(buffer, uint16_t(frameLength + 4), 0) != 0)
            log(QStringLiteral("FAILED TO SEND received tunnel packet (%1 bytes)").arg(frameLength + 4));
        else
            ++frames;
    }
    return frames;
}

// ---------------------------------------------------------------- shutdown

void WifiAccessPoint::wifi_shutdown()
{
    // The driver is stopped while the chip still has power, since it needs the bus to talk to it.
    // The tap is closed next, so it is gone even if the control word cannot be reached.
    if (m_driverStarted)
        m2m_wifi_deinit(nullptr);
    m_driverStarted = false;
    tun_shutdown();
    uint32_t word = 0;
    if (!readControl(word)) {
        log(QStringLiteral("wifi_shutdown() failed to read control register!"));
        return;
    }
    // Reset goes on before the power goes off, the reverse of the order in wifi_init().
    if (!(word & kReset)) {
        word |= kReset;
        if (!writeControl(word)) {
            log(QStringLiteral("wifi_shutdown() failed to write control register (reset)!"));
            return;
        }
        sleepMicroseconds(50000);
    }
    word |= kPowerOff;
    if (!writeControl(word)) {
        log(QStringLiteral("wifi_shutdown() failed to write control register (power off)!"));
        return;
    }
    sleepMicroseconds(10000);
}
