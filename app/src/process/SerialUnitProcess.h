// The process frame of a serial process: the shared serial letters, the port's start-up
// and shut-down, the settings commands 2 and 3, and the traffic log (900, 901).
#pragma once

#include "SerialLog.h"
#include "SerialPort.h"
#include "UnitProcess.h"

class SerialUnitProcess : public UnitProcess
{
public:
    // Which parts of the serial layer a process has (its own rules).
    struct Features {
        SerialLogVariant variant = SerialLogVariant::Older;
        bool settingsCommands = true; // answers 2 and 3
        bool logReferences = false;   // answers 901 (only then can its traffic log turn on)
        bool rs485Letter = true;      // takes "4" and drives RTS and DTR at start and quit
        // Defaults before the command line.
        int baudRate = 9600;
        int parity = 0;
        int stopBits = 1;
        int portNumber = 0;
        int portType = -1; // negative: the RS-485 mode decides
        int rs485 = 0;
    };

    SerialUnitProcess(const ProcessProfile &profile, const Features &features,
                      Clock &clock = Clock::system());
    ~SerialUnitProcess() override;

    bool processMessage(Message &message) override;

    SerialPort &port() { return m_port; }
    SerialLog &serialLog() { return m_serialLog; }
    const Features &features() const { return m_features; }
    int rs485Mode() const { return m_rs485; }

    // Queues one traffic entry (while the log is on).
    void portLog(int logType, int logProtocol, const void *data, int length)
    {
        m_serialLog.log(logType, logProtocol, data, length);
    }
    // Sends and frees the queued entries now (the loop does this once per pass).
    void sendSerialLogEntries();

protected:
    void prepare() override;
    bool parseArgument(char letter, const QString &value) override;
    bool openDevices() override;
    void sendPendingOutput() override;
    void closeDevicesOnQuit() override;
    void cleanUp() override;

private:
    Features m_features;
    SerialLog m_serialLog;
    SerialPort m_port;
    int m_baudRate;
    int m_parity;
    int m_stopBits;
    int m_rs485;
};
