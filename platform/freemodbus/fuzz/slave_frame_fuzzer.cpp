// libFuzzer target: untrusted RTU frames and ASCII lines through the serial slave layer's
// framing and protocol core, with callbacks that touch every byte they are handed.
#include "mbframe.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace
{

// Feeds each fuzz input to one of the two framings and supplies the register, coil and discrete
// callbacks the protocol core calls back into. The first byte selects the set-up, the rest is the
// frame or line. Replies and coil bytes are added to a volatile sink, so the compiler cannot drop
// the reads that expose a bad length.
volatile unsigned g_sink;
unsigned short g_registers[64];

eMBErrorCode touch(UCHAR *buffer, USHORT address, USHORT count, bool write)
{
    // The layer promises a buffer of 2 x count bytes for registers.
    if (address < 1 || address + count - 1 > 64)
        return MB_ENOREG;
    for (int i = 0; i < count; ++i) {
        if (write) {
            g_registers[address - 1 + i] = (unsigned short)((buffer[2 * i] << 8) | buffer[2 * i + 1]);
        } else {
            buffer[2 * i] = UCHAR(g_registers[address - 1 + i] >> 8);
            buffer[2 * i + 1] = UCHAR(g_registers[address - 1 + i]);
        }
    }
    // Register 13 fails only after its data was copied, which drives the exception path with the
    // buffer already overwritten.
    return address == 13 ? MB_EINVAL : MB_ENOERR;
}

} // namespace

extern "C" eMBErrorCode eMBRegInputCB(UCHAR *pucRegBuffer, USHORT usAddress, USHORT usNRegs)
{
    return touch(pucRegBuffer, usAddress, usNRegs, false);
}

extern "C" eMBErrorCode eMBRegHoldingCB(UCHAR *pucRegBuffer, USHORT usAddress, USHORT usNRegs,
                                        eMBRegisterMode eMode)
{
    return touch(pucRegBuffer, usAddress, usNRegs, eMode == MB_REG_WRITE);
}

extern "C" eMBErrorCode eMBRegCoilsCB(UCHAR *pucRegBuffer, USHORT, USHORT usNCoils, eMBRegisterMode)
{
    // Rounds up to whole bytes: 9 coils touch 2 bytes, the most the core promises for that count.
    for (int i = 0; i < (usNCoils + 7) / 8; ++i)
        g_sink += pucRegBuffer[i];
    return usNCoils % 2 ? MB_ENOREG : MB_ENOERR;
}

extern "C" eMBErrorCode eMBRegDiscreteCB(UCHAR *pucRegBuffer, USHORT, USHORT usNDiscrete)
{
    for (int i = 0; i < (usNDiscrete + 7) / 8; ++i)
        pucRegBuffer[i] = UCHAR(i);
    return MB_ENOERR;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const int selector = data[0];
    const UCHAR *body = data + 1;
    const int length = int(size - 1);
    const UCHAR extra[3] = {1, 2, 3};
    // One byte drives the whole set-up. Selector 6 gives run indicator 0, two extra bytes (6 % 4),
    // ASCII (bit 1 set) and address 2 (1 + 1 % 3). The remainder by 4 stays within the three bytes
    // of extra.
    eMBSetSlaveID(UCHAR(selector), selector & 1, extra, UCHAR(selector % 4));
    mb_stack_configure(selector & 2 ? MB_ASCII : MB_RTU, UCHAR(1 + (selector >> 2) % 3));
    if (selector & 2) {
        UCHAR reply[MB_ASCII_LINE_MAX];
        const int n = mb_ascii_handle_line(body, length, reply);
        for (int i = 0; i < n; ++i)
            g_sink += reply[i];
    } else {
        UCHAR reply[MB_RTU_FRAME_MAX];
        const int n = mb_rtu_handle_frame(body, length, reply);
        for (int i = 0; i < n; ++i)
            g_sink += reply[i];
        g_sink += unsigned(mb_rtu_expected_length(body, length));
    }
    return 0;
}
