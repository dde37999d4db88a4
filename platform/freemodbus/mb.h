/* The unit's MODBUS serial slave layer: RTU and ASCII framing on one serial port, the
 * register functions 3, 4, 6, 16, the coil and discrete functions 1, 2, 5, 15 through
 * the application's callbacks, report slave identifier (17), broadcast writes, RTS
 * control around transmissions, an extra wake-up descriptor and a traffic-log hook.
 *
 * The application supplies the four eMBReg*CB callbacks; they receive 1-based register
 * (or coil) numbers and the data in wire order (high byte first). Single-threaded: every
 * call, and every callback, runs on the thread that calls eMBPoll. */
#ifndef PLATFORM_FREEMODBUS_MB_H
#define PLATFORM_FREEMODBUS_MB_H

#ifdef __cplusplus
extern "C" {
#endif

typedef unsigned char UCHAR;
typedef unsigned short USHORT;
typedef unsigned long ULONG;
typedef int BOOL;

typedef enum {
    MB_RTU = 0,   /* binary frames ended by a 3.5-character gap, CRC-16 */
    MB_ASCII = 1, /* ":" hex pairs LRC CR LF, 7 data bits */
} eMBMode;

typedef enum {
    MB_PAR_NONE = 0,
    MB_PAR_ODD = 1,
    MB_PAR_EVEN = 2,
} eMBParity;

typedef enum {
    MB_ENOERR = 0,    /* no error */
    MB_ENOREG = 1,    /* register (or coil) not there: exception 2 */
    MB_EINVAL = 2,    /* invalid argument or value: exception 3 */
    MB_EPORTERR = 3,  /* the serial port failed */
    MB_ENORES = 4,    /* out of room */
    MB_EIO = 5,       /* I/O error: exception 4 */
    MB_EILLSTATE = 6, /* call not allowed in this state */
    MB_ETIMEDOUT = 7, /* busy: exception 6 */
} eMBErrorCode;

typedef enum {
    MB_REG_READ = 0,
    MB_REG_WRITE = 1,
} eMBRegisterMode;

/* Traffic-log entry types and protocols the layer reports with. */
enum {
    MB_LOG_READ = 0,  /* a frame received */
    MB_LOG_WRITE = 1, /* a frame sent */
    MB_LOG_PROTOCOL_RTU = 1,
    MB_LOG_PROTOCOL_ASCII = 3,
};

/* Receives every frame read or written: entry type, protocol, the bytes. */
typedef void (*pxMBPortLogFunction)(int logType, int logProtocol, const unsigned char *data, int length);

/* Set-up. eMBInit opens "/dev/ttySP<ucPort>" (under the unit root) with the line settings
 * and makes the stack answer ucSlaveAddress (1-247; 0 refused). */
eMBErrorCode eMBInit(eMBMode eMode, UCHAR ucSlaveAddress, UCHAR ucPort, ULONG ulBaudRate, eMBParity eParity);
/* The report-slave-identifier answer: identifier, run indicator and up to 32 extra bytes. */
eMBErrorCode eMBSetSlaveID(UCHAR ucSlaveID, BOOL xIsRunning, UCHAR const *pucAdditional,
                           USHORT usAdditionalLen);
eMBErrorCode eMBEnable(void);
eMBErrorCode eMBDisable(void);
/* Closes the port; eMBInit may be called again afterwards. */
eMBErrorCode eMBClose(void);
/* Waits for traffic (up to about 100 ms without any), serves what arrived and returns;
 * returns at once when an extra descriptor is readable (it is not read here). */
eMBErrorCode eMBPoll(void);
/* Adds a descriptor that ends eMBPoll's wait (up to 8); MB_ENORES when full. */
eMBErrorCode eMBPollAddExtraFD(int fd);

/* The open port's descriptor; -1 before eMBInit. */
int xMBPortSerialGetHandle(void);
/* Drives RTS around transmissions: the level while sending and the level while
 * receiving (so (0, 1) clears RTS while sending, (1, 0) sets it, (1, 1) keeps it set).
 * Before this call RTS is not touched. */
void xMBPortSerialSetRTSFlags(BOOL xLevelWhileSending, BOOL xLevelWhileReceiving);
void xMBPortSerialSetPortLogFunction(pxMBPortLogFunction pxLog);

/* Application callbacks. */
eMBErrorCode eMBRegInputCB(UCHAR *pucRegBuffer, USHORT usAddress, USHORT usNRegs);
eMBErrorCode eMBRegHoldingCB(UCHAR *pucRegBuffer, USHORT usAddress, USHORT usNRegs, eMBRegisterMode eMode);
eMBErrorCode eMBRegCoilsCB(UCHAR *pucRegBuffer, USHORT usAddress, USHORT usNCoils, eMBRegisterMode eMode);
eMBErrorCode eMBRegDiscreteCB(UCHAR *pucRegBuffer, USHORT usAddress, USHORT usNDiscrete);

#ifdef __cplusplus
}
#endif

#endif
