/* ASCII framing: ":" then address, PDU and LRC as upper-case hex pairs, then CR LF. */
#include "mbframe.h"

/* Turns the hex text of one request into bytes, checks it, has the protocol core execute it and
   writes the answer back as a hex line. The check byte is computed by the same function in both
   directions, over address and PDU. */
UCHAR mb_lrc(const UCHAR *bytes, int length)
{
    UCHAR sum = 0;
    for (int i = 0; i < length; ++i)
        sum = (UCHAR)(sum + bytes[i]);
    /* Two's complement of the sum: 11 03 adds up to 14 hex, so the LRC is EC and everything
       together sums to 0 modulo 256. */
    return (UCHAR)(-(signed char)sum);
}

static int hex_value(UCHAR c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

static const char hex_digits[] = "0123456789ABCDEF";

int mb_ascii_handle_line(const UCHAR *line, int length, UCHAR *reply)
{
    /* Address, function and LRC at least; never more bytes than an RTU frame holds. */
    if (length < 6 || (length & 1) || length / 2 > MB_RTU_FRAME_MAX - 1)
        return -1;
    UCHAR frame[MB_RTU_FRAME_MAX];
    const int bytes = length / 2;
    for (int i = 0; i < bytes; ++i) {
        const int high = hex_value(line[2 * i]);
        const int low = hex_value(line[2 * i + 1]);
        if (high < 0 || low < 0)
            return -1;
        frame[i] = (UCHAR)((high << 4) | low);
    }
    if (mb_lrc(frame, bytes - 1) != frame[bytes - 1])
        return -1;
    const UCHAR address = frame[0];
    const BOOL broadcast = address == MB_ADDRESS_BROADCAST;
    if (!broadcast && address != mb_stack_address())
        return 0;
    /* The answer is built in place and can outgrow the request: a 5-byte read of 125 registers
       becomes 252 bytes, hence a full-size buffer. */
    UCHAR pdu[MB_RTU_FRAME_MAX];
    const int pduLength = bytes - 2;
    for (int i = 0; i < pduLength; ++i)
        pdu[i] = frame[1 + i];
    const int answer = mb_pdu_execute(pdu, pduLength, broadcast);
    if (answer <= 0)
        return 0;
    UCHAR out[MB_RTU_FRAME_MAX];
    out[0] = address;
    for (int i = 0; i < answer; ++i)
        out[1 + i] = pdu[i];
    /* Covers the address and the answer PDU, so it must follow both copies. */
    out[answer + 1] = mb_lrc(out, answer + 1);
    int at = 0;
    reply[at++] = ':';
    for (int i = 0; i < answer + 2; ++i) {
        reply[at++] = (UCHAR)hex_digits[out[i] >> 4];
        reply[at++] = (UCHAR)hex_digits[out[i] & 0x0F];
    }
    reply[at++] = '\r';
    reply[at++] = '\n';
    return at;
}
