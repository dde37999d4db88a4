/* Transport over a device node: the kernel module's character device. */
#define _GNU_SOURCE
#include "backend_common.h"
#include "endpoint_private.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

/* Carries endpoint operations straight to the matching system calls on endpoint->fd; failed reads,
   writes and ioctls come back as -errno. The open step stores the descriptor that reading,
   writing, polling and mapping then share, and close resets it to -1. */
static int device_open(tsv_endpoint *endpoint)
{
    int flags = O_RDWR | O_CLOEXEC | ((endpoint->flags & TSV_OPEN_NONBLOCK) ? O_NONBLOCK : 0);
    endpoint->fd = open(endpoint->path, flags);
    if (endpoint->fd < 0)
        return -errno;
    return 0;
}

/* after_fork can be ignored because close only drops this process's reference to the open device;
   a parent's descriptor stays valid. */
static void device_close(tsv_endpoint *endpoint, int after_fork)
{
    (void)after_fork;
    if (endpoint->fd >= 0)
        close(endpoint->fd);
    endpoint->fd = -1;
}

static long device_write(tsv_endpoint *endpoint, const void *record, size_t count)
{
    ssize_t result = write(endpoint->fd, record, count);
    return result < 0 ? -errno : result;
}

static long device_read(tsv_endpoint *endpoint, void *buffer, size_t count)
{
    ssize_t result = read(endpoint->fd, buffer, count);
    return result < 0 ? -errno : result;
}

static long device_ioctl(tsv_endpoint *endpoint, unsigned long command, void *argument)
{
    int result = ioctl(endpoint->fd, command, argument);
    return result < 0 ? -errno : result;
}

static int device_poll_fd(const tsv_endpoint *endpoint)
{
    return endpoint->fd;
}

static int device_set_nonblocking(tsv_endpoint *endpoint, int nonblocking)
{
    /* F_SETFL replaces the whole set of status flags, so the current ones are fetched first and
       only O_NONBLOCK changes. */
    int flags = fcntl(endpoint->fd, F_GETFL);
    if (flags < 0)
        return -errno;
    flags = nonblocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    if (fcntl(endpoint->fd, F_SETFL, flags) < 0)
        return -errno;
    tsv_backend_note_nonblocking(endpoint, nonblocking);
    return 0;
}

static void *device_mmap(tsv_endpoint *endpoint, size_t length, int prot, int flags, long offset, int *error)
{
    void *address = mmap(NULL, length, prot, flags, endpoint->fd, offset);
    /* mmap signals failure with MAP_FAILED, not NULL, so it is translated here. */
    if (address == MAP_FAILED) {
        *error = errno;
        return NULL;
    }
    return address;
}

/* Filled by position, so the order must follow struct tsv_backend; the closing NULLs are
   write_parts and read_view. */
const struct tsv_backend tsv_device_backend = {
    "device",
    device_open,
    device_close,
    device_write,
    device_read,
    device_ioctl,
    device_poll_fd,
    device_set_nonblocking,
    tsv_backend_no_posted_writes,
    tsv_backend_no_flush,
    tsv_backend_no_posted_failure,
    device_mmap,
    tsv_backend_munmap,
    NULL,
    NULL,
};
