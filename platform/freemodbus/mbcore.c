/* The protocol core: one request PDU executed through the application's callbacks. */
#include "mbframe.h"

#include <string.h>

/* Executes one request PDU in the caller's buffer: the function code picks a handler, which checks
   lengths and ranges, calls the application and leaves the answer or a two-byte exception in place
   of the request. The handlers return the answer's length. This static state holds the address the
   framings compare with and the data for the slave identifier answer; it is set before requests
   are served and has no lock. The initializer is positional, so it must follow the field order. */
static struct {
    eMBMode mode;
    UCHAR address;
    UCHAR slaveId;
    BOOL running;
    UCHAR extra[MB_SLAVE_ID_EXTRA_MAX];
    USHORT extraLength;
} stack = {MB_RTU, 1, 1, 1, {0}, 0};

void mb_stack_configure(eMBMode mode, UCHAR slaveAddress)
{
    stack.mode = mode;
    stack.address = slaveAddress;
}

UCHAR mb_stack_address(void)
{
    return stack.address;
}

eMBErrorCode eMBSetSlaveID(UCHAR ucSlaveID, BOOL xIsRunning, UCHAR const *pucAdditional,
                           USHORT usAdditionalLen)
{
    /* Refuses before anything is stored, so a failed call leaves the previous identifier data
       whole. A null pointer is accepted when the length is 0. */
    if (usAdditionalLen > MB_SLAVE_ID_EXTRA_MAX || (usAdditionalLen > 0 && !pucAdditional))
        return MB_ENORES;
    stack.slaveId = ucSlaveID;
    stack.running = xIsRunning ? 1 : 0;
    if (usAdditionalLen > 0)
        memcpy(stack.extra, pucAdditional, usAdditionalLen);
    stack.extraLength = usAdditionalLen;
    return MB_ENOERR;
}

static USHORT be16(const UCHAR *bytes)
{
    return (USHORT)((bytes[0] << 8) | bytes[1]);
}

static int exception(UCHAR *pdu, UCHAR code)
{
    /* The function code is still in pdu[0] and only gains the top bit: a failed function 3 answers
       0x83 and the code. The buffer needs room for two bytes even when the request had one. */
    pdu[0] = (UCHAR)(pdu[0] | MB_FUNC_ERROR);
    pdu[1] = code;
    return 2;
}

static int error_exception(UCHAR *pdu, eMBErrorCode error)
{
    switch (error) {
    case MB_ENOREG:
        return exception(pdu, MB_EX_ILLEGAL_DATA_ADDRESS);
    case MB_EINVAL:
        return exception(pdu, MB_EX_ILLEGAL_DATA_VALUE);
    case MB_ETIMEDOUT:
        return exception(pdu, MB_EX_SLAVE_BUSY);
    default:
        return exception(pdu, MB_EX_SLAVE_DEVICE_FAILURE);
    }
}

/* Functions 3 and 4: address, quantity 1-125. */
static int read_registers(UCHAR *pdu, int length, BOOL holding)
{
    if (length != 5)
        return exception(pdu, MB_EX_ILLEGAL_DATA_VALUE);
    /* Address and quantity are taken out first, because the callback writes its data from pdu + 2
       on, over the request's own fields. */
    const USHORT address = be16(pdu + 1);
    const USHORT quantity = be16(pdu + 3);
    if (quantity < 1 || quantity > 125)
        return exception(pdu, MB_EX_ILLEGAL_DATA_VALUE);
    /* The wire counts from 0 and the callbacks from 1, so wire address 0 is register 1. */
    const USHORT number = (USHORT)(address + 1);
    const eMBErrorCode e = holding ? eMBRegHoldingCB(pdu + 2, number, quantity, MB_REG_READ)
                                   : eMBRegInputCB(pdu + 2, number, quantity);
    if (e != MB_ENOERR)
        return error_exception(pdu, e);
    /* Written after the callback succeeded; 125 registers give 250, which still fits the one-byte
       count. */
    pdu[1] = (UCHAR)(quantity * 2);
    return 2 + quantity * 2;
}

/* Function 6: address, value; the answer echoes the request. */
static int write_register(UCHAR *pdu, int length)
{
    if (length != 5)
        return exception(pdu, MB_EX_ILLEGAL_DATA_VALUE);
    /* The callback gets a copy, so whatever it does to its buffer, the echoed request stays as
       received. */
    UCHAR value[2] = {pdu[3], pdu[4]};
    const eMBErrorCode e = eMBRegHoldingCB(value, (USHORT)(be16(pdu + 1) + 1), 1, MB_REG_WRITE);
    if (e != MB_ENOERR)
        return error_exception(pdu, e);
    return 5;
}

/* Function 16: address, quantity 1-123, byte count 2 x quantity, the values. */
static int write_multiple_registers(UCHAR *pdu, int length)
{
    if (length < 6)
        return exception(pdu, MB_EX_ILLEGAL_DATA_VALUE);
    const USHORT quantity = be16(pdu + 3);
    const int byteCount = pdu[5];
    /* The count byte must agree with both the quantity and the real length. For 2 registers that
       means a count of 4 and a PDU of 10 bytes. This check also bounds the copy below: 123
       registers are exactly the 246 bytes of values. */
    if (quantity < 1 || quantity > 123 || byteCount != quantity * 2 || length != 6 + byteCount)
        return exception(pdu, MB_EX_ILLEGAL_DATA_VALUE);
    UCHAR values[246];
    memcpy(values, pdu + 6, (size_t)byteCount);
    const eMBErrorCode e = eMBRegHoldingCB(values, (USHORT)(be16(pdu + 1) + 1), quantity, MB_REG_WRITE);
    if (e != MB_ENOERR)
        return error_exception(pdu, e);
    /* The answer is the first five bytes of the request, function, address and quantity, which are
       still untouched. */
    return 5;
}

/* Functions 1 and 2: address, quantity 1-2000; the bits packed low bit first. */
static int read_bits(UCHAR *pdu, int length, BOOL coils)
{
    if (length != 5)
        return exception(pdu, MB_EX_ILLEGAL_DATA_VALUE);
    const USHORT quantity = be16(pdu + 3);
    if (quantity < 1 || quantity > 2000)
        return exception(pdu, MB_EX_ILLEGAL_DATA_VALUE);
    /* Rounds up to whole bytes: 10 bits need 2 bytes, and the maximum of 2000 needs the 250 that
       bits holds. */
    const int bytes = (quantity + 7) / 8;
    UCHAR bits[250];
    /* Unused high bits of the last byte, and bits the callback leaves alone, go out as 0 instead
       of stack contents. */
    memset(bits, 0, sizeof(bits));
    const USHORT number = (USHORT)(be16(pdu + 1) + 1);
    const eMBErrorCode e =
        coils ? eMBRegCoilsCB(bits, number, quantity, MB_REG_READ) : eMBRegDiscreteCB(bits, number, quantity);
    if (e != MB_ENOERR)
        return error_exception(pdu, e);
    pdu[1] = (UCHAR)bytes;
    memcpy(pdu + 2, bits, (size_t)bytes);
    return 2 + bytes;
}

/* Function 5: address, 0xFF00 (on) or 0x0000 (off). */
static int write_coil(UCHAR *pdu, int length)
{
    if (length != 5)
        return exception(pdu, MB_EX_ILLEGAL_DATA_VALUE);
    const USHORT value = be16(pdu + 3);
    if (value != 0xFF00 && value != 0x0000)
        return exception(pdu, MB_EX_ILLEGAL_DATA_VALUE);
    /* The callback expects packed bits even for a single coil, so 0xFF00 becomes a 1 in the lowest
       bit. */
    UCHAR bit = value ? 1 : 0;
    const eMBErrorCode e = eMBRegCoilsCB(&bit, (USHORT)(be16(pdu + 1) + 1), 1, MB_REG_WRITE);
    if (e != MB_ENOERR)
        return error_exception(pdu, e);
    return 5;
}

/* Function 15: address, quantity 1-1968, byte count, the bits. */
static int write_coils(UCHAR *pdu, int length)
{
    if (length < 6)
        return exception(pdu, MB_EX_ILLEGAL_DATA_VALUE);
    const USHORT quantity = be16(pdu + 3);
    const int byteCount = pdu[5];
    /* Same agreement of count, quantity and length as for registers, here in packed bits: 1968
       coils are 246 bytes, the size of the copy. */
    if (quantity < 1 || quantity > 1968 || byteCount != (quantity + 7) / 8 || length != 6 + byteCount)
        return exception(pdu, MB_EX_ILLEGAL_DATA_VALUE);
    UCHAR bits[246];
    memcpy(bits, pdu + 6, (size_t)byteCount);
    const eMBErrorCode e = eMBRegCoilsCB(bits, (USHORT)(be16(pdu + 1) + 1), quantity, MB_REG_WRITE);
    if (e != MB_ENOERR)
        return error_exception(pdu, e);
    return 5;
}

/* Function 17: byte count, identifier, run indicator, the extra bytes. */
static int report_slave_id(UCHAR *pdu, int length)
{
    if (length != 1)
        return exception(pdu, MB_EX_ILLEGAL_DATA_VALUE);
    /* The count includes the identifier and the run indicator, so 3 extra bytes give a count of 5
       and a PDU of 7. */
    pdu[1] = (UCHAR)(2 + stack.extraLength);
    pdu[2] = stack.slaveId;
    pdu[3] = stack.running ? 0xFF : 0x00;
    memcpy(pdu + 4, stack.extra, stack.extraLength);
    return 4 + stack.extraLength;
}

static BOOL is_write(UCHAR function)
{
    return function == MB_FUNC_WRITE_REGISTER || function == MB_FUNC_WRITE_MULTIPLE_REGISTERS ||
           function == MB_FUNC_WRITE_SINGLE_COIL || function == MB_FUNC_WRITE_MULTIPLE_COILS;
}

int mb_pdu_execute(UCHAR *pdu, int length, BOOL broadcast)
{
    if (length < 1 || length > MB_PDU_SIZE_MAX)
        return 0;
    /* Nobody answers a broadcast, so a read would be wasted work; unknown functions end here too
       and raise no exception. */
    if (broadcast && !is_write(pdu[0]))
        return 0;
    int answer;
    switch (pdu[0]) {
    case MB_FUNC_READ_HOLDING_REGISTERS:
        answer = read_registers(pdu, length, 1);
        break;
    case MB_FUNC_READ_INPUT_REGISTERS:
        answer = read_registers(pdu, length, 0);
        break;
    case MB_FUNC_WRITE_REGISTER:
        answer = write_register(pdu, length);
        break;
    case MB_FUNC_WRITE_MULTIPLE_REGISTERS:
        answer = write_multiple_registers(pdu, length);
        break;
    case MB_FUNC_READ_COILS:
        answer = read_bits(pdu, length, 1);
        break;
    case MB_FUNC_READ_DISCRETE_INPUTS:
        answer = read_bits(pdu, length, 0);
        break;
    case MB_FUNC_WRITE_SINGLE_COIL:
        answer = write_coil(pdu, length);
        break;
    case MB_FUNC_WRITE_MULTIPLE_COILS:
        answer = write_coils(pdu, length);
        break;
    case MB_FUNC_REPORT_SLAVE_ID:
        answer = report_slave_id(pdu, length);
        break;
    default:
        answer = exception(pdu, MB_EX_ILLEGAL_FUNCTION);
        break;
    }
    /* The write has been carried out by now; a broadcast drops its answer, and also any exception. */
    return broadcast ? 0 : answer;
}
