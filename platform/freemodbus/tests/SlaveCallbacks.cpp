// The test application's register callbacks.
#include "SlaveCallbacks.h"

#include <cstdio>

// The C callbacks get no context pointer, so they and the tests meet in this one object, built at
// first use.
SlaveCallbacks &SlaveCallbacks::instance()
{
    static SlaveCallbacks callbacks;
    return callbacks;
}

// The two bases make a value show its table and index: 0x2009 is input[9].
void SlaveCallbacks::reset()
{
    for (int i = 0; i < 10; ++i) {
        holding[i] = (unsigned short)(0x1000 + i);
        input[i] = (unsigned short)(0x2000 + i);
    }
    calls.clear();
    writeResult = MB_ENOERR;
}

namespace
{

// The callbacks call this before any check, so refused calls are recorded too.
void note(const char *what, int address, int count)
{
    char line[64];
    std::snprintf(line, sizeof(line), "%s %d %d", what, address, count);
    SlaveCallbacks::instance().calls.push_back(line);
}

// Addresses count from 1 and words go out high byte first: address 1 reads table[0], and 0x1000
// becomes 10 00.
eMBErrorCode readWords(const unsigned short *table, UCHAR *buffer, USHORT address, USHORT count)
{
    // Address 10 with count 1 just fits; count 2 ends at 11 and is refused. The sum is made in
    // int, so it cannot wrap at 16 bits.
    if (address < 1 || address + count - 1 > 10)
        return MB_ENOREG;
    for (int i = 0; i < count; ++i) {
        buffer[2 * i] = UCHAR(table[address - 1 + i] >> 8);
        buffer[2 * i + 1] = UCHAR(table[address - 1 + i]);
    }
    return MB_ENOERR;
}

} // namespace

extern "C" eMBErrorCode eMBRegInputCB(UCHAR *pucRegBuffer, USHORT usAddress, USHORT usNRegs)
{
    note("input read", usAddress, usNRegs);
    return readWords(SlaveCallbacks::instance().input, pucRegBuffer, usAddress, usNRegs);
}

extern "C" eMBErrorCode eMBRegHoldingCB(UCHAR *pucRegBuffer, USHORT usAddress, USHORT usNRegs,
                                        eMBRegisterMode eMode)
{
    SlaveCallbacks &self = SlaveCallbacks::instance();
    if (eMode == MB_REG_READ) {
        note("holding read", usAddress, usNRegs);
        return readWords(self.holding, pucRegBuffer, usAddress, usNRegs);
    }
    note("holding write", usAddress, usNRegs);
    // A forced error comes before the range check and leaves the registers unchanged.
    if (self.writeResult != MB_ENOERR)
        return self.writeResult;
    if (usAddress < 1 || usAddress + usNRegs - 1 > 10)
        return MB_ENOREG;
    for (int i = 0; i < usNRegs; ++i)
        self.holding[usAddress - 1 + i] =
            (unsigned short)((pucRegBuffer[2 * i] << 8) | pucRegBuffer[2 * i + 1]);
    return MB_ENOERR;
}

// Refuses reads and writes alike without touching the buffer.
extern "C" eMBErrorCode eMBRegCoilsCB(UCHAR *, USHORT usAddress, USHORT usNCoils, eMBRegisterMode eMode)
{
    note(eMode == MB_REG_READ ? "coils read" : "coils write", usAddress, usNCoils);
    return MB_ENOREG;
}

extern "C" eMBErrorCode eMBRegDiscreteCB(UCHAR *, USHORT usAddress, USHORT usNDiscrete)
{
    note("discrete read", usAddress, usNDiscrete);
    return MB_ENOREG;
}
