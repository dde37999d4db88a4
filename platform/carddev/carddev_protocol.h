/* The card driver contract shared by scada, iokeeper, panelkeeper and the card-rack
 * simulator: register request records, driver requests, ioctl numbers, the flash and
 * reconfiguration registers. Only ever extended. */
#ifndef CARDDEV_PROTOCOL_H
#define CARDDEV_PROTOCOL_H

#include <stdint.h>

/* DriverRegisterRequest, packed little-endian, one per write on a control device:
 *   offset 0  uint16 register
 *   offset 2  uint8  operation (CARDDEV_OP_*)
 *   offset 3  uint16 count of 32-bit words
 *   offset 5  count x uint32 words (write only)
 * Operations 1 and 2 are answered with one record of count x 4 bytes (none when count is 0). */
#define CARDDEV_REQUEST_HEADER_SIZE 5
#define CARDDEV_OP_WRITE 0  /* write registers of the device's slot */
#define CARDDEV_OP_READ 1   /* read registers of the device's slot */
#define CARDDEV_OP_DRIVER 2 /* driver request, on slot 0's control device */

/* Driver requests (operation 2). */
#define CARDDEV_DRIVER_TEMPERATURES 0 /* count 2: die, ambient; int32 tenths of a degree C */
#define CARDDEV_DRIVER_CARD_TYPES 1   /* count 7: board IDs of slots 1..7 */
#define CARDDEV_DRIVER_WATCHDOG 2     /* count 0: toggles the hardware watchdog */

/* Device control calls. */
#define CARDDEV_IOCTL_STREAM_ON 0x40043301u /* I/O device; pointer to int32 1 */
#define CARDDEV_IOCTL_SPI_CLOCK 0x80043312u
/* Main clock node ("rtc0"): RTC_RD_TIME; the answer is one record of struct rtc_time (36 bytes). */
#define CARDDEV_IOCTL_RTC_RD_TIME 0x80247009u
#define CARDDEV_RTC_TIME_SIZE 36 /* control device; (slot << 28) | Hz, by value */

/* The ioctl record on a socket node: "IOC", uint32 request, uint32 argument. */
#define CARDDEV_IOCTL_RECORD_SIZE 11
#define CARDDEV_IOCTL_MAGIC "IOC"

/* Stream records on I/O devices carry at most this many bytes (2,000 words). */
#define CARDDEV_STREAM_RECORD_MAX 8000

/* Identification registers. */
#define CARDDEV_REG_BOARD_ID 0x7FFF     /* card type code; 0 or 0xFFFFFFFF: no card */
#define CARDDEV_REG_FPGA_VERSION 0x7FFE /* upper 16 bits: the image's sub type */

/* SPI flash access registers. */
#define CARDDEV_REG_FLASH_WORD                                                                               \
    0x7FE0 /* write: command byte 31..24 + 24-bit address; read: last bytes received */
#define CARDDEV_REG_FLASH_DATA 0x7FE1    /* 4 data bytes, lowest flash address in bits 7..0 */
#define CARDDEV_REG_FLASH_BYTE 0x7FE2    /* one byte in bits 7..0 */
#define CARDDEV_REG_FLASH_CONTROL 0x7FE3 /* 1 selects the chip, 0 releases it, 5 link set-up */

/* SPI flash commands. */
#define CARDDEV_FLASH_READ 0x03
#define CARDDEV_FLASH_PAGE_PROGRAM 0x02
#define CARDDEV_FLASH_WRITE_ENABLE 0x06
#define CARDDEV_FLASH_WRITE_DISABLE 0x04
#define CARDDEV_FLASH_READ_STATUS 0x05
#define CARDDEV_FLASH_SECTOR_ERASE 0xD8
#define CARDDEV_FLASH_LINK_SETUP 0xF5
#define CARDDEV_FLASH_STATUS_BUSY 0x01
#define CARDDEV_FLASH_STATUS_WRITE_ENABLED 0x02
#define CARDDEV_FLASH_SIZE 0x200000u
#define CARDDEV_FLASH_PAGE_SIZE 256u
#define CARDDEV_FLASH_SECTOR_SIZE 0x10000u

/* FPGA reconfiguration: unlock word to 0x7FFC, image address to 0x7FFB, then the
 * reconfigure word to 0x7FFC. */
#define CARDDEV_REG_FPGA_IMAGE_ADDRESS 0x7FFB
#define CARDDEV_REG_FPGA_RECONFIGURE 0x7FFC
#define CARDDEV_FPGA_UNLOCK_WORD 0x5AFE0A11u
#define CARDDEV_FPGA_RECONFIGURE_WORD 0xB007F00Du

/* Writes a request header into out (at least 5 bytes). */
static inline void carddev_put_request_header(uint8_t *out, uint16_t reg, uint8_t operation, uint16_t count)
{
    out[0] = (uint8_t)(reg & 0xFF);
    out[1] = (uint8_t)(reg >> 8);
    out[2] = operation;
    out[3] = (uint8_t)(count & 0xFF);
    out[4] = (uint8_t)(count >> 8);
}

/* Little-endian 32-bit word helpers. */
static inline void carddev_put_u32(uint8_t *out, uint32_t value)
{
    out[0] = (uint8_t)value;
    out[1] = (uint8_t)(value >> 8);
    out[2] = (uint8_t)(value >> 16);
    out[3] = (uint8_t)(value >> 24);
}

static inline uint32_t carddev_get_u32(const uint8_t *in)
{
    return (uint32_t)in[0] | ((uint32_t)in[1] << 8) | ((uint32_t)in[2] << 16) | ((uint32_t)in[3] << 24);
}

#endif
