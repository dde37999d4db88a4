// sondereader: MODBUS RTU access to ZirUDU G6 sensors on an RS-485 line; register reads
// and writes arrive as process commands and each is answered with its result.
#pragma once

#include "RtuMaster.h"
#include "SerialUnitProcess.h"

enum SondeReaderCommand {
    ZIRUDU_G6_READ_REGISTERS = 110,        // "ccss" address, function, first, count
    ZIRUDU_G6_WRITE_SINGLE_REGISTER = 120, // "css" address, register, value
    ZIRUDU_G6_MULTIPLE_REGISTERS = 130,    // "cssB" address, first, count, wire-order bytes
};

class SondeReader : public SerialUnitProcess
{
public:
    explicit SondeReader(Clock &clock = Clock::system());

protected:
    bool parseArgument(char letter, const QString &value) override;
    bool openDevices() override;
    bool processMessage(Message &message) override;

private:
    void readRegisters(Message &message);
    void writeSingle(Message &message);
    void writeMultiple(Message &message);
    void replyFailure(int command, int address);

    RtuMaster m_rtu;
    int m_slaveAddress = 1;
};
