/* The packets between topicsvcd and its clients over AF_UNIX SOCK_SEQPACKET.
 *
 * A client connects to the daemon's socket and sends OPEN; the reply carries, as
 * SCM_RIGHTS, the client's read channel (one end of a socketpair) and an eventfd that
 * is readable exactly while a record (or trace text) waits in the client's queue.
 * Writes, control commands and mappings are request/reply on the connection; reads are
 * request/reply on the read channel, so a thread blocked in a read never holds up
 * writes. Each request is one packet: the header below, then its payload. Each reply
 * is one packet: an int64 result, then its payload (a record, trace text, or the
 * command's output block). Records stay in the daemon's queue until a READ takes them,
 * so queue capacities and drops are exactly the device's. */
#ifndef TOPICSVC_WIRE_H
#define TOPICSVC_WIRE_H

#include <stdint.h>

enum tsv_wire_op {
    TSV_WIRE_OPEN = 1,   /* command = minor; reply: client id, fds read channel + eventfd */
    TSV_WIRE_WRITE = 2,  /* payload = one record; reply: the write's result */
    TSV_WIRE_READ = 3,   /* read channel; value = buffer size, command = non-blocking */
    TSV_WIRE_IOCTL = 4,  /* command = control command, payload = argument block in,
                            value = bytes of the argument block to send back */
    TSV_WIRE_MMAP = 5,   /* value = length, command = TSV_WIRE_MAP_* bits, offset in
                            the payload as int64 pages; reply: fd of the area */
    TSV_WIRE_CANCEL = 6  /* read channel: ends a waiting READ, which replies first */
};

#define TSV_WIRE_MAP_WRITABLE 1u
#define TSV_WIRE_MAP_SHARED 2u

struct tsv_wire_request {
    uint32_t op;
    uint32_t command;
    int64_t value;
};

struct tsv_wire_reply {
    int64_t result;
};

/* Largest packet either side sends: a record or argument block plus its header. */
#define TSV_WIRE_MAX_PACKET (1024 * 1024)

#endif
