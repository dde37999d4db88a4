/* One endpoint of the bus, whichever host carries it: the kernel device node, the
 * topicsvcd socket or the in-process host used by tests. Every call returns what the
 * device itself returns: a byte count or 0 on success, a negative errno on failure. */
#ifndef TOPICSVC_CLIENT_H
#define TOPICSVC_CLIENT_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct tsv_endpoint tsv_endpoint;

enum tsv_minor {
    TSV_MINOR_CLIENT = 0, /* records, control commands, shared area */
    TSV_MINOR_DEBUG = 1   /* the driver's trace log */
};

enum tsv_open_flags {
    TSV_OPEN_NONBLOCK = 1 /* reads return -EAGAIN instead of waiting */
};

/* Opens a minor on the default transport: $TOPICSVC_SOCKET when set, else the device
 * node when present, else the topicsvcd socket under the unit root. NULL with errno set
 * on failure. The returned endpoint's descriptors are close-on-exec. */
tsv_endpoint *tsv_open(int minor, int flags);

/* Opens a minor on the topicsvcd socket at the given path. */
tsv_endpoint *tsv_open_socket(const char *socket_path, int minor, int flags);

/* Opens a minor on a device node at the given path. */
tsv_endpoint *tsv_open_device(const char *device_path, int minor, int flags);

void tsv_close(tsv_endpoint *endpoint);

/* Endpoints survive fork: the first call made in a child opens the child's own channel
 * to the host (a new client, wanting nothing), so a forked worker can still send with
 * the token identifiers its parent registered. */

/* One whole record (its length field must equal count). */
long tsv_write(tsv_endpoint *endpoint, const void *record, size_t count);

/* As tsv_write, for the record made of head followed by body. */
long tsv_write_parts(tsv_endpoint *endpoint, const void *head, size_t head_length, const void *body,
                     size_t body_length);

/* At most one whole record; -E2BIG leaves it queued when count is too small. */
long tsv_read(tsv_endpoint *endpoint, void *buffer, size_t count);

/* As tsv_read, but the record is not copied: *record points at it in the transport's
 * memory, valid until the next read on this endpoint (minor 0 on topicsvcd only;
 * -EOPNOTSUPP elsewhere, where tsv_read serves). */
long tsv_read_view(tsv_endpoint *endpoint, size_t count, const void **record);

/* A control command of topicsvc_ioctl.h with its argument block. */
long tsv_ioctl(tsv_endpoint *endpoint, unsigned long command, void *argument);

/* Descriptor that polls readable while a record (or trace text) waits. */
int tsv_poll_fd(const tsv_endpoint *endpoint);

/* Switches blocking reads on or off. */
int tsv_set_nonblocking(tsv_endpoint *endpoint, int nonblocking);

/* Maps the client's shared area (after INIT_MMAP); NULL with errno set on failure. */
void *tsv_mmap(tsv_endpoint *endpoint, size_t length);
int tsv_munmap(tsv_endpoint *endpoint, void *address, size_t length);

/* Maps the shared area with explicit mmap protection, flags and byte offset, as the
 * device's mmap would be called; NULL with errno set (ENXIO, EINVAL) on failure. */
void *tsv_mmap_region(tsv_endpoint *endpoint, size_t length, int prot, int flags, long offset);

/* Posted writes (topicsvcd only; other transports deliver before write returns anyway):
 * tsv_write checks what the client can know as the device does (size, length field,
 * readable record, live connection), sends the record and returns the device's result
 * without waiting for the daemon, which still delivers every record in order with the
 * same queue capacities and drops. Reads never wait for posted writes; control commands
 * and tsv_flush come after them. A record longer than 16 KiB is still written as an
 * exact write. Turning posted writes off flushes. */
int tsv_set_posted_writes(tsv_endpoint *endpoint, int posted);

/* Waits until the host has handled every posted write: 0, a failure the host met on one
 * of them and not yet reported (see tsv_take_posted_failure), or -errno (-EPIPE once the
 * host is gone). */
long tsv_flush(tsv_endpoint *endpoint);

/* A posted write that failed in the host after tsv_write had returned: its result
 * (-errno), with the record's token in *token_id; 0 when none is left to report. Each
 * failure is reported once; of several since the last call, the latest. */
long tsv_take_posted_failure(tsv_endpoint *endpoint, int *token_id);

/* The host's identifier of this endpoint's client (0 when the transport cannot tell). */
int tsv_client_id(const tsv_endpoint *endpoint);

#ifdef __cplusplus
}
#endif

#endif
