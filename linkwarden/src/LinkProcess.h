// linkwarden: the wireless board's link process in one of two roles, the cellular modem
// ("om") or the Wi-Fi access point ("ow"), on the shared unit process frame.
#pragma once

#include "ControlRegister.h"
#include "LinkSettings.h"
#include "UnitProcess.h"

#include <functional>
#include <memory>

class CellModem;
class PPP_Process;
class SerialIO;
class SerialLog;

class LinkProcess : public UnitProcess
{
public:
    // Commands of the wireless board (beside keepalive and quit).
    enum Command {
        CommandMeasureSignal = 100, // "c" on
        CommandModemInfo = 102,     // "cSSS" sent
        CommandModemStatus = 103,   // "ccsiii" sent
        CommandModemEnable = 101,   // "c" on, echoed
        CommandWifiEnable = 120,    // "c" on, echoed
        CommandWifiInfo = 121,      // "ccSSS" sent
    };

    explicit LinkProcess(Clock &clock = Clock::system());
    ~LinkProcess() override;

    bool processMessage(Message &message) override;

    bool modemRole() const { return m_modemRequested && !m_wifiRequested; }
    bool wifiRole() const { return m_wifiRequested && !m_modemRequested; }
    bool debugMode() const { return m_debugMode; }
    int modemType() const { return m_modemType; }
    int wifiChannel() const { return m_wifiChannel; }
    bool identifyOnly() const { return m_identifyOnly; }

    int modemFd() const { return m_fd; }
    int wifiFd() const { return m_wifi; }
    int tunFd() const { return m_tun; }
    void setTunFd(int fd) { m_tun = fd; }
    ControlRegister &modemControl() { return m_modemControl; }
    ControlRegister &wifiControl() { return m_wifiControl; }
    LinkSettings &settings() { return m_settings; }
    CellModem *modem() const { return m_modem.get(); }
    PPP_Process *ppp() const { return m_ppp.get(); }

    // Unit path of a board device: "/dev/<name>" when "/dev/scada_ctl" exists, else "/root/<name>".
    QString devicePath(const QString &name) const;

    // Runs a program and waits for it: the line split at blanks, the first word the
    // program's absolute path. The exit status, 255 when the program cannot run, -1 when
    // no child could be made.
    int systemCall(const QString &commandLine);

    // The modem's and pppd's traffic (queued while the traffic log is on).
    void portLog(int logType, int logProtocol, const void *data, int length);

    // pppd was started again: watch its new output.
    void handlePPPRelaunch();

    static QString modemTypeString(int type);

    // One debug line under the process's label (also handed to the hook, when set).
    void log(const char *format, ...) TOPICBUS_PRINTF(2, 3);
    // Tests see every line of the link code here.
    void setLogHook(std::function<void(const QByteArray &)> hook) { m_logHook = std::move(hook); }

protected:
    void prepare() override;
    bool parseArgument(char letter, const QString &value) override;
    bool openDevices() override;
    void sendPendingOutput() override;
    void runOwnWork() override;
    void cleanUp() override;

private:
    void closePorts();
    void deleteModem();

    bool m_modemRequested = false;
    bool m_wifiRequested = false;
    bool m_debugMode = false;
    bool m_identifyOnly = false;
    bool m_measureMode = false;
    bool m_useSerialPort = false;
    int m_baudRate = 230400;
    int m_modemType = 0;
    int m_wifiChannel = 6;
    int m_fd = -1;
    int m_wifi = -1;
    int m_tun = -1;
    int m_pppStdout = -1;
    bool m_wifiWatched = false;
    bool m_wifiStarted = false;
    ControlRegister m_modemControl = ControlRegister::modem();
    ControlRegister m_wifiControl = ControlRegister::wifi();
    LinkSettings m_settings;
    std::unique_ptr<SerialLog> m_serialLog;
    std::unique_ptr<PPP_Process> m_ppp;
    std::unique_ptr<SerialIO> m_serialIO;
    std::unique_ptr<CellModem> m_modem;
    std::function<void(const QByteArray &)> m_logHook;
};
