/* RTU framing: address, PDU, CRC-16 (low byte first); frames end at a 3.5-character gap. */
#include "mbframe.h"

#include <string.h>

/* Shifts the low bit out first with the reflected polynomial 0xA001; a length of 0 returns the
   start value 0xFFFF. */
USHORT mb_crc16(const UCHAR *bytes, int length)
{
    USHORT crc = 0xFFFF;
    for (int i = 0; i < length; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? (USHORT)((crc >> 1) ^ 0xA001) : (USHORT)(crc >> 1);
    }
    return crc;
}

/* Works on a prefix of a request; 0 means that more bytes are needed or that the function is not
   in the switch. */
int mb_rtu_expected_length(const UCHAR *frame, int length)
{
    if (length < 2)
        return 0;
    switch (frame[1]) {
    case MB_FUNC_READ_COILS:
    case MB_FUNC_READ_DISCRETE_INPUTS:
    case MB_FUNC_READ_HOLDING_REGISTERS:
    case MB_FUNC_READ_INPUT_REGISTERS:
    case MB_FUNC_WRITE_SINGLE_COIL:
    case MB_FUNC_WRITE_REGISTER:
        return 8;
    case MB_FUNC_WRITE_MULTIPLE_COILS:
    case MB_FUNC_WRITE_MULTIPLE_REGISTERS:
        /* Seven bytes up to the byte count and two of CRC make the 9: a byte count of 4 gives 13. */
        return length < 7 ? 0 : 9 + frame[6];
    case MB_FUNC_REPORT_SLAVE_ID:
        return 4;
    default:
        return 0;
    }
}

/* Returns -1 for a dropped frame, 0 for no answer, otherwise the reply's length with its CRC. */
int mb_rtu_handle_frame(const UCHAR *frame, int length, UCHAR *reply)
{
    /* The upper bound also keeps the copy below within pdu. */
    if (length < 4 || length > MB_RTU_FRAME_MAX)
        return -1;
    const USHORT crc = (USHORT)(frame[length - 2] | (frame[length - 1] << 8));
    if (mb_crc16(frame, length - 2) != crc)
        return -1;
    const UCHAR address = frame[0];
    const BOOL broadcast = address == MB_ADDRESS_BROADCAST;
    if (!broadcast && address != mb_stack_address())
        return 0;
    /* A copy, because mb_pdu_execute leaves its answer in the buffer that held the request. */
    UCHAR pdu[MB_RTU_FRAME_MAX];
    const int pduLength = length - 3;
    memcpy(pdu, frame + 1, (size_t)pduLength);
    const int answer = mb_pdu_execute(pdu, pduLength, broadcast);
    if (answer <= 0)
        return 0;
    reply[0] = address;
    memcpy(reply + 1, pdu, (size_t)answer);
    const USHORT replyCrc = mb_crc16(reply, answer + 1);
    reply[answer + 1] = (UCHAR)(replyCrc & 0xFF);
    reply[answer + 2] = (UCHAR)(replyCrc >> 8);
    return answer + 3;
}
