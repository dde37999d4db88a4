/* Inside the serial slave layer: the protocol core shared by RTU and ASCII (one PDU in,
 * one PDU out), the two framings, and the port. Tests and fuzz targets drive the frame
 * functions directly, without a port. */
#ifndef PLATFORM_FREEMODBUS_MBFRAME_H
#define PLATFORM_FREEMODBUS_MBFRAME_H

#include "mb.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    MB_ADDRESS_BROADCAST = 0,
    MB_ADDRESS_MIN = 1,
    MB_ADDRESS_MAX = 247,
    MB_PDU_SIZE_MAX = 253,      /* function code and data */
    MB_RTU_FRAME_MAX = 256,     /* address, PDU, CRC */
    MB_ASCII_LINE_MAX = 513,    /* ":" + 2 x 255 hex digits + CR LF */
    MB_SLAVE_ID_EXTRA_MAX = 32, /* extra bytes of the report-slave-identifier answer */
};

/* Function codes served. */
enum {
    MB_FUNC_READ_COILS = 1,
    MB_FUNC_READ_DISCRETE_INPUTS = 2,
    MB_FUNC_READ_HOLDING_REGISTERS = 3,
    MB_FUNC_READ_INPUT_REGISTERS = 4,
    MB_FUNC_WRITE_SINGLE_COIL = 5,
    MB_FUNC_WRITE_REGISTER = 6,
    MB_FUNC_WRITE_MULTIPLE_COILS = 15,
    MB_FUNC_WRITE_MULTIPLE_REGISTERS = 16,
    MB_FUNC_REPORT_SLAVE_ID = 17,
    MB_FUNC_ERROR = 0x80, /* set in the function code of an exception answer */
};

/* Exception codes. */
enum {
    MB_EX_ILLEGAL_FUNCTION = 1,
    MB_EX_ILLEGAL_DATA_ADDRESS = 2,
    MB_EX_ILLEGAL_DATA_VALUE = 3,
    MB_EX_SLAVE_DEVICE_FAILURE = 4,
    MB_EX_SLAVE_BUSY = 6,
};

/* Stack set-up without a port (eMBInit does this too). */
void mb_stack_configure(eMBMode mode, UCHAR slaveAddress);
UCHAR mb_stack_address(void);

/* Executes one request PDU (pdu[0] the function code, length bytes) in place: the answer
 * PDU replaces it; its length is returned. A broadcast executes writes only and gives 0
 * (no answer). */
int mb_pdu_execute(UCHAR *pdu, int length, BOOL broadcast);

/* One received RTU frame (address, PDU, CRC): the answer frame in reply (room for
 * MB_RTU_FRAME_MAX) and its length; 0 when nothing is answered (broadcast, another
 * address), -1 when the frame is dropped (short, bad CRC). */
int mb_rtu_handle_frame(const UCHAR *frame, int length, UCHAR *reply);
/* One received ASCII line: the characters between ":" and CR LF (hex pairs with the
 * LRC). The answer line with ":" and CR LF in reply (room for MB_ASCII_LINE_MAX); 0 for
 * no answer, -1 when dropped (bad hex pair, odd length, bad LRC, short). */
int mb_ascii_handle_line(const UCHAR *line, int length, UCHAR *reply);

/* How many bytes the request whose first length bytes are given will have in all, when
 * its function says so; 0 when that cannot be told (yet). */
int mb_rtu_expected_length(const UCHAR *frame, int length);

USHORT mb_crc16(const UCHAR *bytes, int length);
UCHAR mb_lrc(const UCHAR *bytes, int length);

#ifdef __cplusplus
}
#endif

#endif
