// netresponder: the unit's MODBUS TCP server process. scada feeds its register map
// (commands 10, 11, 12) and supervises it; clients' writes go back to scada on
// "MODBUS.write".
#pragma once

#include "MODBUSMapSimple.h"
#include "MODBUSRegisterRules.h"
#include "SerialLog.h"
#include "UnitProcess.h"

#include <memory>

class MODBUSManager;

class NetResponder : public UnitProcess
{
public:
    static constexpr int DefaultTcpPort = 502;
    // Requests served before the loop pauses (the unit's throttle).
    static constexpr int RequestsBeforePause = 4;

    explicit NetResponder(Clock &clock = Clock::system());
    ~NetResponder() override;

    bool processMessage(Message &message) override;

    // The shared-memory key of the register store: "netresponder-shm", with the unit root
    // appended in a rooted run so that units side by side keep their own maps.
    static QString sharedMemoryKey();
    // $MODBUS_TCP_PORT when it holds a port number (0: any free port), else 502.
    static int tcpPort();

    MODBUSMapSimple *map() const { return m_map.get(); }
    MODBUSManager *manager() const { return m_manager.get(); }

protected:
    void prepare() override;
    bool parseArgument(char letter, const QString &value) override;
    bool openDevices() override;
    void sendPendingOutput() override;
    void runOwnWork() override;
    void cleanUp() override;

private:
    void publishWrite(int reg, qint32 value);
    void handleKeepalive(const Message &message);
    void handleSerialLogReference(const Message &message);

    SerialLog m_serialLog{SerialLogVariant::Newer};
    std::unique_ptr<MODBUSMapSimple> m_map;
    std::unique_ptr<MODBUSRegisterRules> m_rules;
    std::unique_ptr<MODBUSManager> m_manager;
    DebugTextTarget m_modbusLabel{QStringLiteral("modbus")};
    int m_unitId = 1;
    int m_endianBits = 0;
    qint64 m_currentSecond = -1;
    int m_pauseMs = 50;
    bool m_throttle = true;
};
