/* The endpoint behind topicsvc_client.h and the interface each transport implements. */
#ifndef TOPICSVC_ENDPOINT_PRIVATE_H
#define TOPICSVC_ENDPOINT_PRIVATE_H

#include "topicsvc_client.h"

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

struct tsv_backend {
    const char *name;
    /* Opens the channel for endpoint->minor / endpoint->flags: 0 or -errno. */
    int (*open)(tsv_endpoint *endpoint);
    /* Drops the channel; close_only_local: after fork, the parent's channel is not ours. */
    void (*close)(tsv_endpoint *endpoint, int after_fork);
    long (*write)(tsv_endpoint *endpoint, const void *record, size_t count);
    long (*read)(tsv_endpoint *endpoint, void *buffer, size_t count);
    long (*ioctl)(tsv_endpoint *endpoint, unsigned long command, void *argument);
    int (*poll_fd)(const tsv_endpoint *endpoint);
    int (*set_nonblocking)(tsv_endpoint *endpoint, int nonblocking);
    int (*set_posted_writes)(tsv_endpoint *endpoint, int posted);
    long (*flush)(tsv_endpoint *endpoint);
    long (*take_posted_failure)(tsv_endpoint *endpoint, int *token_id);
    void *(*mmap)(tsv_endpoint *endpoint, size_t length, int prot, int flags, long offset, int *error);
    int (*munmap)(tsv_endpoint *endpoint, void *address, size_t length);
    /* Optional (NULL: the record is put together and written): one record in two parts. */
    long (*write_parts)(tsv_endpoint *endpoint, const void *head, size_t head_length, const void *body,
                        size_t body_length);
    /* Optional (NULL: -EOPNOTSUPP): the next record left in the transport's memory. */
    long (*read_view)(tsv_endpoint *endpoint, size_t count, const void **record);
};

struct tsv_endpoint {
    const struct tsv_backend *backend;
    int minor;
    int flags; /* TSV_OPEN_* */
    unsigned long fork_generation;
    char path[256]; /* device node or socket */
    /* Transport state. */
    int fd;       /* device node, or the daemon connection */
    int read_fd;  /* daemon: read channel */
    int event_fd; /* daemon and in-process: readable while something waits */
    int client_id;
    pthread_mutex_t control_lock; /* daemon: one request at a time on fd; unsynced */
    int posted_writes;            /* daemon: writes return without waiting for the daemon */
    int unsynced;                 /* daemon: posted writes sent since the last reply */
    uint32_t failures_seen;       /* daemon minor 0: failed posted writes already reported */
    pthread_mutex_t read_lock;    /* daemon: one read at a time on read_fd; staging */
    int poll_set_fd;              /* daemon minor 0: epoll set of read_fd, event_fd, held_fd */
    int held_fd;                  /* daemon minor 0: eventfd readable while records are held */
    void *shared;                 /* daemon minor 0: the page counting records taken */
    unsigned char *staging;       /* daemon minor 0: the packet last taken from read_fd */
    size_t staging_size;
    size_t held_start;          /* daemon minor 0: staging[held_start, held_end) holds the */
    size_t held_end;            /* records taken from read_fd and not yet delivered */
    int held_posted;            /* daemon minor 0: held_fd currently readable */
    void *host;                 /* in-process: the host */
    void *handle;               /* in-process: the core handle */
    int posted;                 /* in-process: event_fd currently readable */
    pthread_mutex_t ready_lock; /* in-process: posted and event_fd state */
};

tsv_endpoint *tsv_endpoint_new(const struct tsv_backend *backend, int minor, int flags, const char *path);
/* Opens the transport; frees the endpoint and sets errno on failure. */
tsv_endpoint *tsv_endpoint_start(tsv_endpoint *endpoint);

/* Largest token-list reply a transport carries in one packet. */
#define TSV_CLIENT_MAX_LIST_BYTES (512 * 1024)

extern const struct tsv_backend tsv_device_backend;
extern const struct tsv_backend tsv_socket_backend;

/* Size of a control command's argument block as the device reads it (in) and writes
 * it back (out); -1 for an unknown command (sent without an argument). */
long tsv_ioctl_in_size(unsigned long command, const void *argument, int *fault);
long tsv_ioctl_out_size(unsigned long command, const void *argument);

/* Copies within this process, -EFAULT instead of a crash on a bad address. */
int tsv_checked_read(void *destination, const void *source, size_t count);
int tsv_checked_write(void *destination, const void *source, size_t count);

#ifdef __cplusplus
}
#endif

#endif
