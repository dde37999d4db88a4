/* The packets between topicsvcd and its clients over AF_UNIX SOCK_SEQPACKET.
 *
 * A client connects to the daemon's socket and sends OPEN; the reply carries, as
 * SCM_RIGHTS, the client's read channel (one end of a socketpair), an eventfd and, on
 * minor 0, a one-page shared consumption counter (struct tsv_wire_shared).
 * Writes, control commands and mappings are request/reply on the connection. Each
 * request is one packet: the header below, then its payload. Each reply is one packet:
 * an int64 result, then its payload (trace text or the command's output block).
 *
 * Minor 0 (records): the daemon pushes the queued records on the read channel without
 * being asked, consecutive records back to back in one packet (up to 64 KiB; a longer
 * record goes alone). A pushed record stays in the client's queue, and counts against
 * its capacity, until the client has delivered it to its caller and counted it in the
 * shared page; the daemon applies that count before any write or
 * control command, so queue capacities, drops and high-water marks are exactly the
 * device's. The eventfd is readable while queued records wait that the read channel
 * could not take yet (its buffer was full); the daemon pushes them as soon as it can.
 *
 * Minor 1 (trace text): reads are request/reply on the read channel, so a thread
 * blocked in a read never holds up control commands; the eventfd is readable exactly
 * while text waits. */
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
    TSV_WIRE_CANCEL = 6, /* read channel: ends a waiting READ, which replies first */
    TSV_WIRE_REFUSE = 7, /* minor 0: the head record does not fit value bytes; the
                            daemon refuses it as a read would (-E2BIG), keeping it */
    TSV_WIRE_SYNC = 8,   /* reply 0 once every earlier packet has been handled */
    TSV_WIRE_CLOSE = 9   /* releases the client; the reply comes once it is released */
};

/* TSV_WIRE_WRITE command bit: no reply (a posted write; the client checked it). */
#define TSV_WIRE_WRITE_POSTED 1u

/* The daemon takes packets in batches; a packet longer than this may only be sent as a
 * request whose reply the client waits for (so a batch holds at most one), and posted
 * writes stay within it. */
#define TSV_WIRE_BATCH_PACKET (16 * 1024 + 64 + 16)

/* The page shared between a minor-0 client and the daemon. A posted write that fails
 * in the daemon (nothing the client could check first) is counted here with its result
 * and token: the daemon stores the result and token, then raises the count (release). */
struct tsv_wire_shared {
    uint64_t consumed;         /* records the client has delivered to its caller */
    uint32_t backlog;          /* the daemon's: as the eventfd, records wait unpushed */
    uint32_t failed_writes;    /* the daemon's: posted writes that failed so far */
    int32_t last_failure;      /* the daemon's: the latest failure's result (-errno) */
    int32_t last_failed_token; /* the daemon's: the token of that record */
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
