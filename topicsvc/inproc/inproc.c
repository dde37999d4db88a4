/* The in-process bus host: core calls on the caller's threads, eventfd readiness. */
#define _GNU_SOURCE
#include "backend_common.h"
#include "endpoint_private.h"
#include "topicsvc.h"
#include "topicsvc_inproc.h"

#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>

/* Drives the bus core directly on the caller's threads, with no kernel device behind it.
   tsv_open_inproc ties an endpoint to a host, and the inproc_backend table then routes its calls
   to the core's topicsvc_* functions. Each endpoint owns an eventfd as its pollable descriptor;
   wait-queue callbacks and inproc_read both go through update_ready to keep it in step with the
   core's poll mask. Debug endpoints share the device's wait queue and are reached through the
   host's table, while other endpoints have a callback of their own. */
#define MAX_DEBUG_READERS 64

struct tsv_inproc_host {
    struct topicsvc_dev *dev;
    pthread_mutex_t lock; /* debug_readers */
    /* A NULL slot is free; the pointers are borrowed, and inproc_close clears an endpoint's slot
       before its handle is released. */
    tsv_endpoint *debug_readers[MAX_DEBUG_READERS];
};

/* Makes the endpoint's eventfd readable exactly while its poll mask says readable. */
static void update_ready(tsv_endpoint *endpoint)
{
    uint64_t value = 1;
    int want;
    /* Polling the core and changing the eventfd form one step under this lock; otherwise two
       threads could act on masks of different age and leave the older answer in place. */
    pthread_mutex_lock(&endpoint->ready_lock);
    want = (topicsvc_poll((struct topicsvc_handle *)endpoint->handle) & TSV_POLLIN) != 0;
    /* Only a change touches the eventfd, so its counter is either 0 or 1: turning readable writes
       1, and turning unreadable reads it back to 0. Repeated wakes with data still queued do
       nothing. */
    if (want != endpoint->posted) {
        if (want)
            (void)!write(endpoint->event_fd, &value, sizeof(value));
        else
            (void)!read(endpoint->event_fd, &value, sizeof(value));
        endpoint->posted = want;
    }
    pthread_mutex_unlock(&endpoint->ready_lock);
}

static void notify_client(void *context)
{
    update_ready((tsv_endpoint *)context);
}

static void notify_debug_readers(void *context)
{
    tsv_inproc_host *host = (tsv_inproc_host *)context;
    int i;
    /* Holding the lock for the whole walk keeps inproc_close from releasing a handle that
       update_ready is about to poll. */
    pthread_mutex_lock(&host->lock);
    for (i = 0; i < MAX_DEBUG_READERS; i++)
        if (host->debug_readers[i])
            update_ready(host->debug_readers[i]);
    pthread_mutex_unlock(&host->lock);
}

tsv_inproc_host *tsv_inproc_host_create(void)
{
    /* The zeroed memory matters: it makes every debug slot free from the start. */
    tsv_inproc_host *host = (tsv_inproc_host *)calloc(1, sizeof(*host));
    if (!host)
        return NULL;
    tsv_os_set_checked_copies(1);
    host->dev = topicsvc_dev_create();
    if (!host->dev) {
        free(host);
        return NULL;
    }
    /* The lock has to exist before the callback is installed, because notify_debug_readers takes
       it. */
    pthread_mutex_init(&host->lock, NULL);
    tsv_waitq_set_notify(topicsvc_poll_waitq_of_device(host->dev), notify_debug_readers, host);
    return host;
}

void tsv_inproc_host_destroy(tsv_inproc_host *host)
{
    if (!host)
        return;
    /* Detaching the callback first keeps a wake during teardown from reaching the host's lock and
       table after they are gone. */
    tsv_waitq_set_notify(topicsvc_poll_waitq_of_device(host->dev), NULL, NULL);
    topicsvc_dev_destroy(host->dev);
    pthread_mutex_destroy(&host->lock);
    free(host);
}

struct topicsvc_dev *tsv_inproc_device(tsv_inproc_host *host)
{
    return host->dev;
}

static int inproc_open(tsv_endpoint *endpoint)
{
    tsv_inproc_host *host = (tsv_inproc_host *)endpoint->host;
    struct topicsvc_handle *handle;
    int result, i;

    endpoint->event_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (endpoint->event_fd < 0)
        return -errno;
    result = topicsvc_open(host->dev, endpoint->minor, &handle);
    if (result < 0) {
        close(endpoint->event_fd);
        endpoint->event_fd = -1;
        return result;
    }
    /* The fields update_ready reads are filled in before the endpoint is put in the table or given
       a callback, since a wake on another thread may use them at once. */
    endpoint->handle = handle;
    endpoint->posted = 0;
    endpoint->client_id = topicsvc_handle_client_id(handle);
    if (endpoint->minor == TSV_MINOR_DEBUG) {
        pthread_mutex_lock(&host->lock);
        for (i = 0; i < MAX_DEBUG_READERS && host->debug_readers[i]; i++)
            ;
        if (i < MAX_DEBUG_READERS)
            host->debug_readers[i] = endpoint;
        pthread_mutex_unlock(&host->lock);
    } else {
        tsv_waitq_set_notify(topicsvc_poll_waitq(handle), notify_client, endpoint);
    }
    /* Data that arrived before the callback was in place caused no notification for this endpoint,
       so the first readiness is worked out here. */
    update_ready(endpoint);
    return 0;
}

static void inproc_close(tsv_endpoint *endpoint, int after_fork)
{
    tsv_inproc_host *host = (tsv_inproc_host *)endpoint->host;
    int i;
    (void)after_fork;
    /* A NULL handle means not open, which makes a second close a no-op. */
    if (!endpoint->handle)
        return;
    /* The endpoint is cut off from notifications before its handle is released, so no later
       callback polls a dead handle. */
    if (endpoint->minor == TSV_MINOR_DEBUG) {
        pthread_mutex_lock(&host->lock);
        for (i = 0; i < MAX_DEBUG_READERS; i++)
            if (host->debug_readers[i] == endpoint)
                host->debug_readers[i] = NULL;
        pthread_mutex_unlock(&host->lock);
    } else {
        tsv_waitq_set_notify(topicsvc_poll_waitq((struct topicsvc_handle *)endpoint->handle), NULL, NULL);
    }
    topicsvc_release((struct topicsvc_handle *)endpoint->handle);
    endpoint->handle = NULL;
    close(endpoint->event_fd);
    endpoint->event_fd = -1;
}

static long inproc_write(tsv_endpoint *endpoint, const void *record, size_t count)
{
    return topicsvc_write((struct topicsvc_handle *)endpoint->handle, record, count);
}

static long inproc_read(tsv_endpoint *endpoint, void *buffer, size_t count)
{
    long result = topicsvc_read((struct topicsvc_handle *)endpoint->handle, buffer, count,
                                (endpoint->flags & TSV_OPEN_NONBLOCK) != 0);
    /* This read may have taken the last record, and the eventfd would then stay readable with
       nothing behind it. */
    update_ready(endpoint);
    return result;
}

static long inproc_ioctl(tsv_endpoint *endpoint, unsigned long command, void *argument)
{
    return topicsvc_ioctl((struct topicsvc_handle *)endpoint->handle, (unsigned int)command, argument);
}

static int inproc_poll_fd(const tsv_endpoint *endpoint)
{
    return endpoint->event_fd;
}

static int inproc_set_nonblocking(tsv_endpoint *endpoint, int nonblocking)
{
    /* No descriptor mode changes here: inproc_read looks at TSV_OPEN_NONBLOCK in the endpoint's
       flags on each call. */
    tsv_backend_note_nonblocking(endpoint, nonblocking);
    return 0;
}

static void *inproc_mmap(tsv_endpoint *endpoint, size_t length, int prot, int flags, long offset, int *error)
{
    struct tsv_area *area;
    void *address;
    int result;

    /* The offset must be a whole number of 4096-byte pages: 8192 is passed to the core as page 2,
       while 100 is refused with EINVAL. */
    if (offset < 0 || (offset & 4095) != 0) {
        *error = EINVAL;
        return NULL;
    }
    result = topicsvc_mmap((struct topicsvc_handle *)endpoint->handle, length, (prot & PROT_WRITE) != 0,
                           (flags & MAP_SHARED) != 0, (unsigned long)offset / 4096, &area);
    if (result < 0) {
        *error = -result;
        return NULL;
    }
    /* The mapping keeps the area's pages alive by itself, whatever the client does. */
    address = mmap(NULL, length, prot, flags, (int)tsv_area_os_handle(area), 0);
    tsv_area_put(area);
    if (address == MAP_FAILED) {
        *error = errno;
        return NULL;
    }
    return address;
}

/* The initializers are positional, so their order must follow the fields of struct tsv_backend. */
static const struct tsv_backend inproc_backend = {
    "inproc",
    inproc_open,
    inproc_close,
    inproc_write,
    inproc_read,
    inproc_ioctl,
    inproc_poll_fd,
    inproc_set_nonblocking,
    tsv_backend_no_posted_writes,
    tsv_backend_no_flush,
    tsv_backend_no_posted_failure,
    inproc_mmap,
    tsv_backend_munmap,
    NULL,
    NULL,
};

tsv_endpoint *tsv_open_inproc(tsv_inproc_host *host, int minor, int flags)
{
    tsv_endpoint *endpoint = tsv_endpoint_new(&inproc_backend, minor, flags, NULL);
    if (!endpoint)
        return NULL;
    /* inproc_open reads the host from the endpoint, so it is set before the endpoint is started. */
    endpoint->host = host;
    return tsv_endpoint_start(endpoint);
}
