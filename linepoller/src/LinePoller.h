// linepoller: the MODBUS RTU master on one serial line. scada's commands read and write
// registers directly (110, 120, 130) and manage the slaves of the line (140-240), whose
// operations run through their slave types.
#pragma once

#include "MODBUSSlaveInterface.h"
#include "RtuMaster.h"
#include "SerialUnitProcess.h"

#include <map>
#include <memory>

// Commands between scada and linepoller.
enum LinePollerCommand {
    MODBUSMASTER_SLAVE_READ_REGISTERS = 110,        // "ccssi" -> "ccssBi" / "ccscci"
    MODBUSMASTER_SLAVE_WRITE_SINGLE_REGISTER = 120, // "css" -> "cc"
    MODBUSMASTER_SLAVE_MULTIPLE_REGISTERS = 130,    // "cssB" -> "css" / "cc"
    MODBUSMASTER_ADD_SLAVE = 140,                   // "cBB"
    MODBUSMASTER_REMOVE_SLAVE = 145,                // "c"
    MODBUSMASTER_REQUEST_SLAVES = 150,              // to scada, no parameters
    MODBUSMASTER_SET_ADDRESS = 170,                 // "cc"
    MODBUSMASTER_GET_LINE_DATA = 180,               // "c"
    MODBUSMASTER_SET_LINE_VOLTAGE = 190,            // "cf"
    MODBUSMASTER_POLL_GAUGE = 220,                  // "cs"
    MODBUSMASTER_UPDATE_SLAVE_TYPE = 230,           // "cB"
    MODBUSMASTER_SET_DYNAMIC_DATA = 240,            // "cBci" -> "cic"
    MODBUSMASTER_DYNAMIC_DATA = 250,                // to scada "cB"
};

class LinePoller : public SerialUnitProcess, public LinePollerServices
{
public:
    explicit LinePoller(Clock &clock = Clock::system());
    ~LinePoller() override;

    bool processMessage(Message &message) override;

    // The slave factory (the script environment's, or the build's default).
    void setSlaveFactory(std::unique_ptr<MODBUSSlaveFactory> factory) { m_slaveFactory = std::move(factory); }
    int slaveCount() const { return int(m_slaves.size()); }
    MODBUSSlaveInterface *slave(int address) const;
    bool setDynamicData(int address, const QByteArray &values);

    // LinePollerServices.
    RtuMaster &rtu() override { return m_rtu; }
    void sendMessage(const Message &message) override { reply(message); }
    void debugLine(const QString &label, const QByteArray &line) override;
    int endianMode() const override { return m_endianMode; }

    // Every message to scada goes out here.
    virtual void reply(const Message &message);

protected:
    bool parseArgument(char letter, const QString &value) override;
    bool openDevices() override;
    void runOwnWork() override;
    void cleanUp() override;

private:
    // False (with "<name> : BAD FORMAT") when the message's format is not the expected one.
    bool formatIs(const Message &message, const char *format, const char *name);
    MODBUSSlaveInterface *lookUp(int address);
    void replyCodes(int command, int address, int code);

    void readRegisters(const Message &message);
    void writeSingleRegister(const Message &message);
    void writeMultipleRegisters(const Message &message);
    void addSlave(const Message &message);
    void removeSlave(const Message &message);
    void setAddress(const Message &message);
    void getLineData(const Message &message);
    void setLineVoltage(const Message &message);
    void pollGauge(const Message &message);
    void updateSlaveType(const Message &message);
    void setDynamicDataCommand(const Message &message);

    RtuMaster m_rtu;
    std::map<int, std::unique_ptr<MODBUSSlaveInterface>> m_slaves; // by signed 8-bit address
    std::unique_ptr<MODBUSSlaveFactory> m_slaveFactory;
    int m_endianMode = 3;
};
