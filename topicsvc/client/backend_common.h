/* Backend operations that are the same on more than one transport. */
#ifndef TOPICSVC_BACKEND_COMMON_H
#define TOPICSVC_BACKEND_COMMON_H

#include "endpoint_private.h"

#include <errno.h>
#include <sys/mman.h>

/* Records the blocking mode in the endpoint's flags, where reads and waits look for it. */
static inline void tsv_backend_note_nonblocking(tsv_endpoint *endpoint, int nonblocking)
{
    if (nonblocking)
        endpoint->flags |= TSV_OPEN_NONBLOCK;
    else
        endpoint->flags &= ~TSV_OPEN_NONBLOCK;
}

/* set_posted_writes for a transport whose writes are delivered before they return. */
static inline int tsv_backend_no_posted_writes(tsv_endpoint *endpoint, int posted)
{
    (void)endpoint;
    (void)posted;
    return 0;
}

/* flush for a transport whose writes are delivered before they return. */
static inline long tsv_backend_no_flush(tsv_endpoint *endpoint)
{
    (void)endpoint;
    return 0;
}

/* take_posted_failure for a transport without posted writes. */
static inline long tsv_backend_no_posted_failure(tsv_endpoint *endpoint, int *token_id)
{
    (void)endpoint;
    if (token_id)
        *token_id = 0;
    return 0;
}

/* munmap for a transport whose mappings are plain mappings of this process. */
static inline int tsv_backend_munmap(tsv_endpoint *endpoint, void *address, size_t length)
{
    (void)endpoint;
    return munmap(address, length) < 0 ? -errno : 0;
}

#endif
