/* Transport over the topicsvcd socket (see topicsvc_wire.h for the packets). */
#define _GNU_SOURCE
#include "endpoint_private.h"
#include "topicsvc_ioctl.h"
#include "topicsvc_wire.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#define SOCKET_BUFFER_BYTES (2 * 1024 * 1024)

static long send_request(int fd, uint32_t op, uint32_t command, int64_t value, const void *payload, size_t length)
{
    struct tsv_wire_request request = {op, command, value};
    struct iovec parts[2] = {{&request, sizeof(request)}, {(void *)payload, length}};
    struct msghdr message;
    memset(&message, 0, sizeof(message));
    message.msg_iov = parts;
    message.msg_iovlen = length ? 2 : 1;
    for (;;) {
        ssize_t sent = sendmsg(fd, &message, MSG_NOSIGNAL);
        if (sent >= 0)
            return 0;
        if (errno != EINTR)
            return errno == EPIPE || errno == ECONNRESET ? -EPIPE : -errno;
    }
}

/* Receives one reply: its result, payload into buffer (at most capacity bytes), and up
 * to two descriptors. Returns the payload length or -errno; -EINTR only when
 * interruptible and a signal came before anything arrived. */
static long receive_reply(int fd, int64_t *result, void *buffer, size_t capacity, int *fds, int fd_count,
                          int interruptible)
{
    struct tsv_wire_reply reply;
    struct iovec parts[2] = {{&reply, sizeof(reply)}, {buffer, capacity}};
    union {
        struct cmsghdr header;
        char space[CMSG_SPACE(2 * sizeof(int))];
    } control;
    struct msghdr message;
    struct cmsghdr *item;
    ssize_t received;

    for (;;) {
        memset(&message, 0, sizeof(message));
        message.msg_iov = parts;
        message.msg_iovlen = capacity ? 2 : 1;
        message.msg_control = control.space;
        message.msg_controllen = sizeof(control.space);
        received = recvmsg(fd, &message, MSG_CMSG_CLOEXEC);
        if (received >= 0)
            break;
        if (errno != EINTR || interruptible)
            return -errno;
    }
    if (received == 0)
        return -EPIPE;
    if ((size_t)received < sizeof(reply))
        return -EPROTO;
    for (item = CMSG_FIRSTHDR(&message); item; item = CMSG_NXTHDR(&message, item)) {
        if (item->cmsg_level == SOL_SOCKET && item->cmsg_type == SCM_RIGHTS) {
            int count = (int)((item->cmsg_len - CMSG_LEN(0)) / sizeof(int));
            int i;
            for (i = 0; i < count; i++) {
                int received_fd;
                memcpy(&received_fd, CMSG_DATA(item) + i * sizeof(int), sizeof(int));
                if (fds && i < fd_count)
                    fds[i] = received_fd;
                else
                    close(received_fd);
            }
        }
    }
    *result = reply.result;
    return (long)((size_t)received - sizeof(reply));
}

static int socket_open(tsv_endpoint *endpoint)
{
    struct sockaddr_un address;
    int size = SOCKET_BUFFER_BYTES;
    int fds[2] = {-1, -1};
    int64_t result;
    long received;

    if (strlen(endpoint->path) >= sizeof(address.sun_path))
        return -ENAMETOOLONG;
    endpoint->fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (endpoint->fd < 0)
        return -errno;
    setsockopt(endpoint->fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
    setsockopt(endpoint->fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    strcpy(address.sun_path, endpoint->path);
    if (connect(endpoint->fd, (struct sockaddr *)&address, sizeof(address)) < 0) {
        int error = errno;
        close(endpoint->fd);
        endpoint->fd = -1;
        return -error;
    }
    result = send_request(endpoint->fd, TSV_WIRE_OPEN, (uint32_t)endpoint->minor, 0, NULL, 0);
    if (result == 0) {
        received = receive_reply(endpoint->fd, &result, NULL, 0, fds, 2, 0);
        if (received < 0)
            result = received;
        else if (result >= 0 && (fds[0] < 0 || fds[1] < 0))
            result = -EPROTO;
    }
    if (result < 0) {
        if (fds[0] >= 0)
            close(fds[0]);
        if (fds[1] >= 0)
            close(fds[1]);
        close(endpoint->fd);
        endpoint->fd = -1;
        return (int)result;
    }
    endpoint->client_id = (int)result;
    endpoint->read_fd = fds[0];
    endpoint->event_fd = fds[1];
    setsockopt(endpoint->read_fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
    setsockopt(endpoint->read_fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    return 0;
}

static void socket_close(tsv_endpoint *endpoint, int after_fork)
{
    (void)after_fork;
    if (endpoint->fd >= 0)
        close(endpoint->fd);
    if (endpoint->read_fd >= 0)
        close(endpoint->read_fd);
    if (endpoint->event_fd >= 0)
        close(endpoint->event_fd);
    endpoint->fd = endpoint->read_fd = endpoint->event_fd = -1;
}

/* Collects the replies of posted writes; control_lock held. */
static long collect_acknowledgements(tsv_endpoint *endpoint)
{
    while (endpoint->unacknowledged > 0) {
        int64_t ignored;
        long received = receive_reply(endpoint->fd, &ignored, NULL, 0, NULL, 0, 0);
        if (received < 0)
            return received;
        endpoint->unacknowledged--;
    }
    return 0;
}

static long settle_posted_writes(tsv_endpoint *endpoint)
{
    long result = 0;
    if (!endpoint->posted_writes)
        return 0;
    pthread_mutex_lock(&endpoint->control_lock);
    result = collect_acknowledgements(endpoint);
    pthread_mutex_unlock(&endpoint->control_lock);
    return result;
}

/* One request/reply on the connection. */
static long control_call(tsv_endpoint *endpoint, uint32_t op, uint32_t command, int64_t value, const void *payload,
                         size_t length, void *out, size_t out_capacity, long *out_length, int *fd)
{
    int64_t result;
    long received;

    pthread_mutex_lock(&endpoint->control_lock);
    result = collect_acknowledgements(endpoint);
    if (result == 0)
        result = send_request(endpoint->fd, op, command, value, payload, length);
    if (result == 0) {
        received = receive_reply(endpoint->fd, &result, out, out_capacity, fd, fd ? 1 : 0, 0);
        if (received < 0)
            result = received;
        else if (out_length)
            *out_length = received;
    }
    pthread_mutex_unlock(&endpoint->control_lock);
    return (long)result;
}

#define POSTED_WRITES_MAX 64

/* A posted write: the device's own checks give its result; the daemon's reply is
 * collected later. */
static long posted_write(tsv_endpoint *endpoint, const void *record, size_t count)
{
    int32_t length;
    long result;

    if (count < TOPICSVC_RECORD_HEADER_SIZE)
        return 0;
    if (tsv_checked_read(&length, record, sizeof(length)) < 0)
        return -EFAULT;
    pthread_mutex_lock(&endpoint->control_lock);
    result = send_request(endpoint->fd, TSV_WIRE_WRITE, 0, (int64_t)count, record, count);
    if (result == 0) {
        endpoint->unacknowledged++;
        if (endpoint->unacknowledged >= POSTED_WRITES_MAX)
            result = collect_acknowledgements(endpoint);
    }
    pthread_mutex_unlock(&endpoint->control_lock);
    if (result < 0)
        return result;
    return length >= 0 && (size_t)length == count ? (long)length : -EINVAL;
}

static long socket_write(tsv_endpoint *endpoint, const void *record, size_t count)
{
    if (endpoint->posted_writes)
        return posted_write(endpoint, record, count);
    return control_call(endpoint, TSV_WIRE_WRITE, 0, (int64_t)count, record, count, NULL, 0, NULL, NULL);
}

static long socket_read(tsv_endpoint *endpoint, void *buffer, size_t count)
{
    int nonblock = (endpoint->flags & TSV_OPEN_NONBLOCK) != 0;
    int64_t result, ignored;
    long received;

    result = settle_posted_writes(endpoint);
    if (result < 0)
        return (long)result;
    pthread_mutex_lock(&endpoint->read_lock);
    result = send_request(endpoint->read_fd, TSV_WIRE_READ, (uint32_t)nonblock, (int64_t)count, NULL, 0);
    if (result == 0) {
        received = receive_reply(endpoint->read_fd, &result, buffer, count, NULL, 0, 1);
        if (received == -EINTR) {
            /* Withdraw the waiting read; a record that raced the signal still comes. */
            send_request(endpoint->read_fd, TSV_WIRE_CANCEL, 0, 0, NULL, 0);
            received = receive_reply(endpoint->read_fd, &result, buffer, count, NULL, 0, 0);
            receive_reply(endpoint->read_fd, &ignored, NULL, 0, NULL, 0, 0);
        }
        if (received < 0)
            result = received;
    }
    pthread_mutex_unlock(&endpoint->read_lock);
    return (long)result;
}

static long socket_ioctl(tsv_endpoint *endpoint, unsigned long command, void *argument)
{
    char in[TOPICSVC_NAME_BLOCK_SIZE];
    int fault;
    long in_size = tsv_ioctl_in_size(command, argument, &fault);
    long out_size = tsv_ioctl_out_size(command, argument);
    long out_length = 0;
    char *out = NULL;
    long result;

    if (in_size < 0)
        in_size = 0;
    if (in_size > 0 && tsv_checked_read(in, argument, (size_t)in_size) < 0)
        return -EFAULT;
    if (out_size > 0) {
        out = (char *)malloc((size_t)out_size);
        if (!out)
            return -ENOMEM;
    }
    result = control_call(endpoint, TSV_WIRE_IOCTL, (uint32_t)command, out_size, in, (size_t)in_size, out,
                          (size_t)out_size, &out_length, NULL);
    if (result >= 0 && out_length > 0) {
        /* The token list's room field stays the caller's; entries follow it. */
        size_t skip = command == IOCTL_PS_TOKEN_LIST ? TOPICSVC_TOKEN_LIST_HEADER_SIZE : 0;
        if ((size_t)out_length > skip &&
            tsv_checked_write((char *)argument + skip, out + skip, (size_t)out_length - skip) < 0)
            result = -EFAULT;
    }
    free(out);
    return result;
}

static int socket_poll_fd(const tsv_endpoint *endpoint)
{
    settle_posted_writes((tsv_endpoint *)endpoint);
    return endpoint->event_fd;
}

static int socket_set_posted_writes(tsv_endpoint *endpoint, int posted)
{
    long result = settle_posted_writes(endpoint);
    endpoint->posted_writes = posted != 0;
    return (int)result;
}

static int socket_set_nonblocking(tsv_endpoint *endpoint, int nonblocking)
{
    if (nonblocking)
        endpoint->flags |= TSV_OPEN_NONBLOCK;
    else
        endpoint->flags &= ~TSV_OPEN_NONBLOCK;
    return 0;
}

static void *socket_mmap(tsv_endpoint *endpoint, size_t length, int prot, int flags, long offset, int *error)
{
    uint32_t bits = ((prot & PROT_WRITE) ? TSV_WIRE_MAP_WRITABLE : 0) | ((flags & MAP_SHARED) ? TSV_WIRE_MAP_SHARED : 0);
    int64_t pages;
    int area_fd = -1;
    void *address;
    long result;

    if (offset < 0 || (offset & 4095) != 0) {
        *error = EINVAL;
        return NULL;
    }
    pages = offset / 4096;
    result = control_call(endpoint, TSV_WIRE_MMAP, bits, (int64_t)length, &pages, sizeof(pages), NULL, 0, NULL,
                          &area_fd);
    if (result < 0 || area_fd < 0) {
        if (area_fd >= 0)
            close(area_fd);
        *error = result < 0 ? (int)-result : EPROTO;
        return NULL;
    }
    address = mmap(NULL, length, prot, flags, area_fd, 0);
    close(area_fd);
    if (address == MAP_FAILED) {
        *error = errno;
        return NULL;
    }
    return address;
}

static int socket_munmap(tsv_endpoint *endpoint, void *address, size_t length)
{
    (void)endpoint;
    return munmap(address, length) < 0 ? -errno : 0;
}

const struct tsv_backend tsv_socket_backend = {
    "socket", socket_open, socket_close, socket_write, socket_read, socket_ioctl,
    socket_poll_fd, socket_set_nonblocking, socket_set_posted_writes, socket_mmap, socket_munmap,
};
