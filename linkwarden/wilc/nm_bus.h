/* Board and bus ports of the Wi-Fi chip's host driver: the bus turns every transfer into word
 * framed writes (and, for reads, a write followed by a read) on the "scada_wifi" device. */
#ifndef LINKWARDEN_NM_BUS_H
#define LINKWARDEN_NM_BUS_H

#include <stdint.h>

#ifdef __cplusplus
#include <functional>
#include <string>
extern "C" {
#endif

#define NM_BUS_IOCTL_RW 3

/* Words of the device's byte stream, each sent least significant byte first. */
#define NM_WORD_WRITE_START 0xE00F0F0Cu
#define NM_WORD_READ_START 0xE00F0F0Du
#define NM_WORD_END 0xE00F0F0Eu
#define NM_WORD_NO_DATA 0xE0000000u
#define NM_WORD_ONE_BYTE 0xE1000000u
#define NM_WORD_TWO_BYTES 0xE2000000u
#define NM_WORD_THREE_BYTES 0xE3000000u
#define NM_WORD_BUFFER_WORDS 4096
/* Largest transfer whose words fit the buffer in the worst packing (three bytes a word). */
#define NM_MAX_TRANSFER 12000

typedef struct {
    uint8_t *pu8InBuf;
    uint8_t *pu8OutBuf;
    uint16_t u16Sz;
} tstrNmSpiRw;

typedef struct {
    uint16_t u16MaxTrxSz;
} tstrNmBusCapabilities;

extern tstrNmBusCapabilities egstrNmBusCapabilities;

int8_t nm_bsp_init(void);
void nm_bsp_reset(void);
void nm_bsp_sleep(uint32_t milliseconds);
void *nm_bsp_malloc(uint32_t size);
void nm_bsp_free(void *pointer);

int8_t nm_bus_init(void *config);
int8_t nm_bus_ioctl(uint8_t request, void *parameter);
int8_t nm_bus_deinit(void);
int8_t nm_bus_reinit(void *config);

/* The body of a write transfer: words written, at least 1. */
int byteBufferToWordBuffer(const uint8_t *bytes, uint32_t *words, int count);
/* One transfer; 0, or -1 (write count), -2 (read count), -4 (no answer), -6 (no device,
 * select failure, no buffer). */
int8_t spi_write_read(const uint8_t *writeBuffer, uint8_t *readBuffer, uint16_t size);

#ifdef __cplusplus
}

/* The port's link to its process: the device descriptor (-1 when closed), debug mode and
 * the log line sink. */
void nm_bus_set_device(int fd);
int nm_bus_device();
void nm_bus_set_debug(bool on);
void nm_bus_set_log(std::function<void(const std::string &)> log);
/* Replaces the board's sleep (tests). */
void nm_bsp_set_sleep(std::function<void(uint32_t milliseconds)> sleep);
#endif

#endif
