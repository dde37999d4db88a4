/* The command set between our host driver layer and the Wi-Fi chip's firmware, carried in
 * bus transfers. Shared with the chip simulator.
 *
 * A command is one write transfer: an opcode byte, then its payload. Commands that answer
 * leave an answer that the host fetches with a read transfer of CHIP_ANSWER_HEADER bytes
 * (kind, status, uint16 length little-endian) and read transfers for the body, in chunks of
 * at most CHIP_MAX_CHUNK bytes. A chip that is off, in reset or not woken answers zeros. */
#ifndef LINKWARDEN_CHIP_PROTOCOL_H
#define LINKWARDEN_CHIP_PROTOCOL_H

#include <stdint.h>

#define CHIP_OP_FIRMWARE_START 0x01  /* uint32 image size; no answer */
#define CHIP_OP_FIRMWARE_DATA 0x02   /* image bytes in order; no answer */
#define CHIP_OP_FIRMWARE_FINISH 0x03 /* answer: status 0 when the image checks out */
#define CHIP_OP_GET_MAC 0x10         /* answer: 12 bytes, access point MAC then station MAC */
#define CHIP_OP_ENABLE_AP 0x11       /* 108-byte access point configuration; answer: status */
#define CHIP_OP_TX_DATA 0x12         /* frame bytes, appended to the frame being sent */
#define CHIP_OP_TX_SEND 0x13         /* sends the frame (its last 4 bytes are its check sequence) */
#define CHIP_OP_POLL 0x20            /* answer: the next event (kind 0 when none) */
#define CHIP_OP_DEINIT 0x30          /* answer: status */

#define CHIP_ANSWER_HEADER 4
#define CHIP_KIND_NONE 0
#define CHIP_KIND_REPLY 0x80
/* Event kinds are the driver's callback message types: 44 state change (body: state byte,
 * error byte), 61 received Ethernet frame (body: the frame), 67 frame sent. */

/* Bytes of one transfer: the bus's 1,550 less 8. */
#define CHIP_MAX_CHUNK 1542

/* Firmware image: "LWFW", uint16 version, uint16 zero, uint32 payload length, payload, then
 * the CRC-32 (IEEE 802.3) of everything before it; all little-endian. */
#define CHIP_FIRMWARE_MAGIC "LWFW"
#define CHIP_FIRMWARE_HEADER 12

#endif
