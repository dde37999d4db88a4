// The Wi-Fi role: powers the board's chip through its control word, starts our host driver,
// enables an open access point on 10.219.0.0/16, reports it to scada (121), pumps the chip's
// events from the main loop and bridges the access point's own traffic to the "wifi" tap.
#pragma once

#include "WifiResponders.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>

class Message;

class WifiAccessPoint
{
public:
    static constexpr uint32_t kControlRead = 0x8004330Du;
    static constexpr uint32_t kControlWrite = 0x4004330Cu;
    static constexpr uint32_t kPowerOff = 1u << 31;
    static constexpr uint32_t kReset = 1u << 30;
    static constexpr uint32_t kWake = 1u << 29;
    static constexpr int kReceiveBufferSize = 32768;
    static constexpr int kTapBufferSize = 8192;

    struct Hooks {
        std::function<void(const QString &line)> log;
        std::function<void(const Message &message)> sendMessage;
        // Runs a program and waits for it: its exit status, 255 when it could not run.
        std::function<int(const QString &program, const QStringList &arguments)> systemCall;
        // The chip's control word (the frame's control register); false when it failed.
        std::function<bool(uint32_t &value)> readControl;
        std::function<bool(uint32_t value)> writeControl;
        std::function<void(int microseconds)> sleep;
        std::function<uint32_t()> seconds; // monotonic seconds for lease ages
        // Makes the "wifi" tap: its descriptor and confirmed name, or -1. Defaults to
        // /dev/net/tun (tests hand in a socket that carries prefixed frames).
        std::function<int(QString &name)> openTap;
    };

    explicit WifiAccessPoint(Hooks hooks);
    ~WifiAccessPoint();

    WifiAccessPoint(const WifiAccessPoint &) = delete;
    WifiAccessPoint &operator=(const WifiAccessPoint &) = delete;

    void setDevice(int fd);
    int device() const { return m_wifi; }
    void setChannel(int channel) { m_channel = channel; }
    int channel() const { return m_channel; }
    void setDebugMode(bool on);
    void setDomain(const QByteArray &domain) { m_responders.setDomain(domain); }

    // The unit's serial number from the fuses or the system file; true when one was found.
    bool get_sn();
    int serialNumber() const { return m_sn; }
    void setSerialNumber(int sn) { m_sn = sn; }

    bool wifi_init();
    void wifi_process_events();
    void wifi_shutdown();
    void wifi_send_info();

    bool tun_init();
    void tun_shutdown();
    int tun_process_messages(int timeoutMicroseconds);
    int tunFd() const { return m_tun; }
    QString tunName() const { return m_tunName; }

    QString ssid() const { return m_ssid; }
    const MacAddress &macAP() const { return m_macAP; }
    const MacAddress &macSTA() const { return m_macSTA; }
    int maxEventLoops() const { return m_maxEventLoops; }
    WifiResponders &responders() { return m_responders; }

private:
    static void wifiCallback(uint8_t type, void *message);
    static void ethernetCallback(uint8_t type, void *message, void *control);

    void log(const QString &line);
    void sleepMicroseconds(int microseconds);
    bool readControl(uint32_t &value);
    bool writeControl(uint32_t value);
    int systemCall(const QString &program, const QStringList &arguments);

    Hooks m_hooks;
    WifiResponders m_responders;
    int m_wifi = -1;
    int m_tun = -1;
    QString m_tunName;
    int m_channel = 6;
    int m_sn = -1;
    bool m_debugMode = false;
    QString m_ssid;
    MacAddress m_macAP{};
    MacAddress m_macSTA{};
    int m_eventCount = 0;
    int m_maxEventLoops = 0;
    bool m_driverStarted = false;
    std::unique_ptr<uint8_t[]> m_receiveBuffer;
};
