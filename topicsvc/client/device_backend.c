/* Transport over a device node: the kernel module's character device. */
#define _GNU_SOURCE
#include "endpoint_private.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

static int device_open(tsv_endpoint *endpoint)
{
    int flags = O_RDWR | O_CLOEXEC | ((endpoint->flags & TSV_OPEN_NONBLOCK) ? O_NONBLOCK : 0);
    endpoint->fd = open(endpoint->path, flags);
    if (endpoint->fd < 0)
        return -errno;
    return 0;
}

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
    int flags = fcntl(endpoint->fd, F_GETFL);
    if (flags < 0)
        return -errno;
    flags = nonblocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    if (fcntl(endpoint->fd, F_SETFL, flags) < 0)
        return -errno;
    if (nonblocking)
        endpoint->flags |= TSV_OPEN_NONBLOCK;
    else
        endpoint->flags &= ~TSV_OPEN_NONBLOCK;
    return 0;
}

/* Writes on this transport are delivered before they return. */
static int no_posted_writes(tsv_endpoint *endpoint, int posted)
{
    (void)endpoint;
    (void)posted;
    return 0;
}

static void *device_mmap(tsv_endpoint *endpoint, size_t length, int prot, int flags, long offset, int *error)
{
    void *address = mmap(NULL, length, prot, flags, endpoint->fd, offset);
    if (address == MAP_FAILED) {
        *error = errno;
        return NULL;
    }
    return address;
}

static int device_munmap(tsv_endpoint *endpoint, void *address, size_t length)
{
    (void)endpoint;
    return munmap(address, length) < 0 ? -errno : 0;
}

const struct tsv_backend tsv_device_backend = {
    "device", device_open, device_close, device_write, device_read, device_ioctl,
    device_poll_fd, device_set_nonblocking, no_posted_writes, device_mmap, device_munmap,
};
