// chargewatch: registers of a Morningstar RD-1 read over MODBUS RTU for scada; six failed
// reads in a row end the process so that scada starts it afresh.
#pragma once

#include "RtuMaster.h"
#include "SerialUnitProcess.h"

enum ChargeWatchCommand {
    MORNINGSTAR_RD1_READ_REGISTERS = 110, // "ccss" tag, function, first, count
};

class ChargeWatch : public SerialUnitProcess
{
public:
    // The RD-1's address: every request goes there.
    static constexpr int SlaveAddress = 9;
    // Failed reads in a row after which the process ends.
    static constexpr int FailLimit = 5;

    explicit ChargeWatch(Clock &clock = Clock::system());

    int failCount() const { return m_failCount; }

protected:
    bool parseArgument(char letter, const QString &value) override;
    bool openDevices() override;
    bool processMessage(Message &message) override;

private:
    void readRegisters(Message &message);

    RtuMaster m_rtu;
    int m_failCount = 0;
    int m_rs485Request = 1; // "4": non-zero switches the driver's own RS-485 handling off
};
