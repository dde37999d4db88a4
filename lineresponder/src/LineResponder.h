// lineresponder: the unit's MODBUS serial slave (RTU or ASCII) on one serial port, over
// the same register map, feed and rules as the TCP server, on the serial slave layer.
#pragma once

#include "MODBUSMapSimple.h"
#include "MODBUSRegisterRules.h"
#include "SerialLog.h"
#include "SerialPort.h"
#include "UnitProcess.h"

#include <memory>

class LineResponder : public UnitProcess
{
public:
    // Exit codes of the layer's steps.
    enum ExitCode {
        ExitInitFailed = -1,
        ExitSlaveIdRefused = -2,
        ExitEnableFailed = -3,
        ExitDisableFailed = -4,
        ExitPollFailed = -5,
    };

    explicit LineResponder(Clock &clock = Clock::system());
    ~LineResponder() override;

    bool processMessage(Message &message) override;

    // The process the layer's register callbacks reach (the one running).
    static LineResponder *current();
    MODBUSRegisterRules &rules() { return *m_rules; }
    MODBUSMapSimple &map() { return *m_map; }

    // Settings as the command line left them.
    int baudRate() const { return m_baudRate; }
    int parity() const { return m_parity; }   // SerialParity
    int framing() const { return m_framing; } // 0 RTU, 1 ASCII
    int slaveAddress() const { return m_slaveAddress; }
    quint32 slaveIdWord() const { return m_slaveIdWord; }
    int rtsMode() const { return m_rtsMode; }
    int portType() const { return m_portType; }

protected:
    void prepare() override;
    bool parseArgument(char letter, const QString &value) override;
    bool openDevices() override;
    void sendPendingOutput() override;
    void runOwnWork() override;
    void closeDevicesOnQuit() override;
    void cleanUp() override;

private:
    void publishWrite(int reg, qint32 value);
    void handleSerialLogReference(const Message &message);
    void fail(int code, const char *line);

    SerialLog m_serialLog{SerialLogVariant::Newer};
    std::unique_ptr<SerialPort> m_port;
    std::unique_ptr<MODBUSMapSimple> m_map;
    std::unique_ptr<MODBUSRegisterRules> m_rules;
    int m_baudRate = 38400;
    int m_parity = SerialParity::Even;
    int m_framing = 0;
    int m_slaveAddress = 1;
    quint32 m_slaveIdWord = 1;
    int m_portNumber = 0;
    int m_endianBits = 0;
    int m_rtsMode = 1;
    int m_portType = -1;
    bool m_stackOpen = false;
    int m_failureCode = 0; // a layer step's exit code, applied at shut-down
};
