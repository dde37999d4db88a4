// The Wi-Fi role as the process frame calls it: one access point per process, driven by the
// frame's descriptors, control register, settings and message sending.
#include "wifi.h"

#include "LinkProcess.h"
#include "PubSubInterface.h"
#include "WifiAccessPoint.h"

#include <memory>
#include <poll.h>

namespace
{

std::unique_ptr<WifiAccessPoint> g_accessPoint;
int g_sn = -1;

// The role's wait for a record or a readable chip or tap: at most 10 ms, so the chip is
// polled at least every 10 ms while idle.
constexpr int kWaitMilliseconds = 10;

} // namespace

bool get_sn(LinkProcess &)
{
    WifiAccessPoint probe{WifiAccessPoint::Hooks{}};
    const bool found = probe.get_sn();
    g_sn = probe.serialNumber();
    return found;
}

bool wifi_init(LinkProcess &process)
{
    WifiAccessPoint::Hooks hooks;
    hooks.log = [&process](const QString &line) { process.log("%s", line.toUtf8().constData()); };
    hooks.sendMessage = [&process](const Message &message) { process.sendMessage(message); };
    hooks.systemCall = [&process](const QString &program, const QStringList &arguments) {
        return process.systemCall((QStringList{program} + arguments).join(QLatin1Char(' ')));
    };
    hooks.readControl = [&process](uint32_t &value) {
        quint32 word = 0;
        if (!process.wifiControl().read(&word))
            return false;
        value = word;
        return true;
    };
    hooks.writeControl = [&process](uint32_t value) { return process.wifiControl().write(value); };
    hooks.seconds = [&process] { return uint32_t(process.clock().ticks() / 1000); };

    g_accessPoint = std::make_unique<WifiAccessPoint>(hooks);
    g_accessPoint->setDevice(process.wifiFd());
    g_accessPoint->setChannel(process.wifiChannel());
    g_accessPoint->setDebugMode(process.debugMode());
    g_accessPoint->setDomain(process.settings().apDomain().toLatin1());
    g_accessPoint->setSerialNumber(g_sn);
    if (!g_accessPoint->wifi_init()) {
        // The process ends with -1; the chip stays as it is, the tap goes now, while the
        // process can still log.
        g_accessPoint.reset();
        process.setTunFd(-1);
        return false;
    }
    process.setTunFd(g_accessPoint->tunFd());
    return true;
}

void wifi_process_events(LinkProcess &process)
{
    if (!g_accessPoint)
        return;
    g_accessPoint->wifi_process_events();
    // Wait for the next record, chip answer or tap frame before the frame's own short wait.
    pollfd fds[3];
    int count = 0;
    if (process.pubSubInterface() != nullptr && process.pubSubInterface()->fd() >= 0)
        fds[count++] = pollfd{process.pubSubInterface()->fd(), POLLIN, 0};
    if (process.wifiFd() >= 0)
        fds[count++] = pollfd{process.wifiFd(), POLLIN, 0};
    if (g_accessPoint->tunFd() >= 0)
        fds[count++] = pollfd{g_accessPoint->tunFd(), POLLIN, 0};
    if (count > 0)
        poll(fds, nfds_t(count), kWaitMilliseconds);
}

void wifi_shutdown(LinkProcess &process)
{
    if (!g_accessPoint)
        return;
    g_accessPoint->wifi_shutdown();
    process.setTunFd(-1);
    g_accessPoint.reset();
}
