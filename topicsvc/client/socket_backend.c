/* Transport over the topicsvcd socket (see topicsvc_wire.h for the packets). */
#define _GNU_SOURCE
#include "endpoint_private.h"
#include "topicsvc_ioctl.h"
#include "topicsvc_wire.h"

#include <errno.h>
#include <poll.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#define SOCKET_BUFFER_BYTES (2 * 1024 * 1024)

/* One request packet: its header, then the payload's parts (either may be empty). */
static long send_parts(int fd, uint32_t op, uint32_t command, int64_t value, const void *head,
                       size_t head_length, const void *body, size_t body_length)
{
    struct tsv_wire_request request = {op, command, value};
    struct iovec parts[3];
    struct msghdr message;
    int count = 0;
    parts[count].iov_base = &request;
    parts[count++].iov_len = sizeof(request);
    if (head_length) {
        parts[count].iov_base = (void *)head;
        parts[count++].iov_len = head_length;
    }
    if (body_length) {
        parts[count].iov_base = (void *)body;
        parts[count++].iov_len = body_length;
    }
    memset(&message, 0, sizeof(message));
    message.msg_iov = parts;
    message.msg_iovlen = (size_t)count;
    for (;;) {
        ssize_t sent = sendmsg(fd, &message, MSG_NOSIGNAL);
        if (sent >= 0)
            return 0;
        if (errno != EINTR)
            return errno == EPIPE || errno == ECONNRESET ? -EPIPE : -errno;
    }
}

static long send_request(int fd, uint32_t op, uint32_t command, int64_t value, const void *payload,
                         size_t length)
{
    return send_parts(fd, op, command, value, payload, length, NULL, 0);
}

/* Receives one reply: its result, payload into buffer (at most capacity bytes), and up
 * to three descriptors. Returns the payload length or -errno; -EINTR only when
 * interruptible and a signal came before anything arrived. */
static long receive_reply(int fd, int64_t *result, void *buffer, size_t capacity, int *fds, int fd_count,
                          int interruptible)
{
    struct tsv_wire_reply reply;
    struct iovec parts[2] = {{&reply, sizeof(reply)}, {buffer, capacity}};
    union {
        struct cmsghdr header;
        char space[CMSG_SPACE(3 * sizeof(int))];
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

/* Minor 0: maps the shared count and builds the poll set (pushed records, records the
 * daemon could not push yet, a record taken but not delivered). */
static int start_record_channel(tsv_endpoint *endpoint, int shared_fd)
{
    struct epoll_event event;
    int fds[3], i;

    endpoint->shared = mmap(NULL, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, shared_fd, 0);
    if (endpoint->shared == MAP_FAILED) {
        endpoint->shared = NULL;
        return -errno;
    }
    endpoint->held_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    endpoint->poll_set_fd = epoll_create1(EPOLL_CLOEXEC);
    if (endpoint->held_fd < 0 || endpoint->poll_set_fd < 0)
        return -errno;
    fds[0] = endpoint->read_fd;
    fds[1] = endpoint->event_fd;
    fds[2] = endpoint->held_fd;
    for (i = 0; i < 3; i++) {
        memset(&event, 0, sizeof(event));
        event.events = EPOLLIN;
        event.data.fd = fds[i];
        if (epoll_ctl(endpoint->poll_set_fd, EPOLL_CTL_ADD, fds[i], &event) < 0)
            return -errno;
    }
    return 0;
}

static void socket_close(tsv_endpoint *endpoint, int after_fork);

static int socket_open(tsv_endpoint *endpoint)
{
    struct sockaddr_un address;
    int size = SOCKET_BUFFER_BYTES;
    int fds[3] = {-1, -1, -1};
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
        received = receive_reply(endpoint->fd, &result, NULL, 0, fds, 3, 0);
        if (received < 0)
            result = received;
        else if (result >= 0 && (fds[0] < 0 || fds[1] < 0 || (endpoint->minor == 0) != (fds[2] >= 0)))
            result = -EPROTO;
    }
    if (result < 0) {
        int i;
        for (i = 0; i < 3; i++)
            if (fds[i] >= 0)
                close(fds[i]);
        close(endpoint->fd);
        endpoint->fd = -1;
        return (int)result;
    }
    endpoint->client_id = (int)result;
    endpoint->read_fd = fds[0];
    endpoint->event_fd = fds[1];
    endpoint->held_start = endpoint->held_end = 0;
    endpoint->held_posted = 0;
    setsockopt(endpoint->read_fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
    setsockopt(endpoint->read_fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    if (fds[2] >= 0) {
        result = start_record_channel(endpoint, fds[2]);
        close(fds[2]);
        if (result < 0) {
            socket_close(endpoint, 0);
            return (int)result;
        }
    }
    return 0;
}

static long control_call(tsv_endpoint *endpoint, uint32_t op, uint32_t command, int64_t value,
                         const void *payload, size_t length, void *out, size_t out_capacity, long *out_length,
                         int *fd);

static void socket_close(tsv_endpoint *endpoint, int after_fork)
{
    /* The device's close releases the client before it returns; so does this one.
     * After fork the channel is the parent's and is only let go. */
    if (!after_fork && endpoint->fd >= 0 && endpoint->read_fd >= 0)
        control_call(endpoint, TSV_WIRE_CLOSE, 0, 0, NULL, 0, NULL, 0, NULL, NULL);
    if (endpoint->fd >= 0)
        close(endpoint->fd);
    if (endpoint->read_fd >= 0)
        close(endpoint->read_fd);
    if (endpoint->event_fd >= 0)
        close(endpoint->event_fd);
    if (endpoint->held_fd >= 0)
        close(endpoint->held_fd);
    if (endpoint->poll_set_fd >= 0)
        close(endpoint->poll_set_fd);
    if (endpoint->shared)
        munmap(endpoint->shared, 4096);
    free(endpoint->staging);
    endpoint->shared = NULL;
    endpoint->staging = NULL;
    endpoint->staging_size = 0;
    endpoint->held_start = endpoint->held_end = 0;
    endpoint->held_posted = 0;
    endpoint->fd = endpoint->read_fd = endpoint->event_fd = endpoint->held_fd = endpoint->poll_set_fd = -1;
}

/* One request/reply on the connection, its payload in two parts. The daemon handles
 * packets in order, so the reply also settles every posted write sent before it. */
static long control_call_parts(tsv_endpoint *endpoint, uint32_t op, uint32_t command, int64_t value,
                               const void *head, size_t head_length, const void *body, size_t body_length,
                               void *out, size_t out_capacity, long *out_length, int *fd)
{
    int64_t result;
    long received;

    pthread_mutex_lock(&endpoint->control_lock);
    endpoint->unsynced = 0;
    result = send_parts(endpoint->fd, op, command, value, head, head_length, body, body_length);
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

static long control_call(tsv_endpoint *endpoint, uint32_t op, uint32_t command, int64_t value,
                         const void *payload, size_t length, void *out, size_t out_capacity, long *out_length,
                         int *fd)
{
    return control_call_parts(endpoint, op, command, value, payload, length, NULL, 0, out, out_capacity,
                              out_length, fd);
}

/* Waits until the daemon has handled every posted write. */
static long settle_posted_writes(tsv_endpoint *endpoint)
{
    int unsynced;
    pthread_mutex_lock(&endpoint->control_lock);
    unsynced = endpoint->unsynced;
    pthread_mutex_unlock(&endpoint->control_lock);
    if (!unsynced)
        return 0;
    return control_call(endpoint, TSV_WIRE_SYNC, 0, 0, NULL, 0, NULL, 0, NULL, NULL);
}

/* A posted write of the record head + body: the device's own checks give its result;
 * the daemon's reply is collected later. */
static long posted_write(tsv_endpoint *endpoint, const void *head, size_t head_length, const void *body,
                         size_t body_length)
{
    size_t count = head_length + body_length;
    unsigned char field[4];
    int32_t length;
    long result;

    if (count < TOPICSVC_RECORD_HEADER_SIZE)
        return 0;
    pthread_mutex_lock(&endpoint->control_lock);
    /* The kernel copies the record or fails with EFAULT and sends nothing; once it has
     * read the record, its length field is plainly readable here. */
    result = send_parts(endpoint->fd, TSV_WIRE_WRITE, TSV_WIRE_WRITE_POSTED, (int64_t)count, head,
                        head_length, body, body_length);
    if (result == 0)
        endpoint->unsynced = 1;
    pthread_mutex_unlock(&endpoint->control_lock);
    if (result < 0)
        return result;
    /* The daemon refuses a bad length field too, but reports only what this side
     * cannot know. */
    if (head_length >= sizeof(field)) {
        memcpy(field, head, sizeof(field));
    } else {
        memcpy(field, head, head_length);
        memcpy(field + head_length, body, sizeof(field) - head_length);
    }
    memcpy(&length, field, sizeof(length));
    return length >= 0 && (size_t)length == count ? (long)length : -EINVAL;
}

static long socket_write_parts(tsv_endpoint *endpoint, const void *head, size_t head_length, const void *body,
                               size_t body_length)
{
    size_t count = head_length + body_length;
    /* A long record goes as an exact write: the daemon batches only short packets. */
    if (endpoint->posted_writes && count + sizeof(struct tsv_wire_request) <= TSV_WIRE_BATCH_PACKET)
        return posted_write(endpoint, head, head_length, body, body_length);
    return control_call_parts(endpoint, TSV_WIRE_WRITE, 0, (int64_t)count, head, head_length, body,
                              body_length, NULL, 0, NULL, NULL);
}

static long socket_write(tsv_endpoint *endpoint, const void *record, size_t count)
{
    return socket_write_parts(endpoint, record, count, NULL, 0);
}

/* Takes the next pushed packet (one or more whole records) from the read channel into
 * staging; read_lock held. Returns its length, -EAGAIN (nonblocking, nothing waits),
 * -EINTR, -ENOMEM or -errno. */
static long take_packet(tsv_endpoint *endpoint, int nonblock)
{
    if (!endpoint->staging) {
        endpoint->staging_size = TOPICSVC_QUEUE_SIZE_MAX + 64;
        endpoint->staging = (unsigned char *)malloc(endpoint->staging_size);
        if (!endpoint->staging)
            return -ENOMEM;
    }
    for (;;) {
        ssize_t received =
            recv(endpoint->read_fd, endpoint->staging, endpoint->staging_size, nonblock ? MSG_DONTWAIT : 0);
        if (received > 0)
            return (long)received;
        if (received == 0)
            return -EPIPE;
        if (errno == EINTR && nonblock)
            continue;
        if ((errno == EAGAIN || errno == EWOULDBLOCK) && nonblock) {
            /* Records the daemon could not push yet still wait and come as soon as the
             * daemon sees the room in the emptied channel, so the read waits for them. */
            if (!__atomic_load_n(&((struct tsv_wire_shared *)endpoint->shared)->backlog, __ATOMIC_ACQUIRE))
                return -EAGAIN;
            nonblock = 0;
            continue;
        }
        return errno == ECONNRESET ? -EPIPE : -errno;
    }
}

/* Keeps the held eventfd readable exactly while records wait in staging once a read
 * returns; read_lock held. A record taken and handed over in one read never touches it. */
static void settle_held(tsv_endpoint *endpoint)
{
    uint64_t value = 1;
    int held = endpoint->held_end > endpoint->held_start;
    if (held == endpoint->held_posted)
        return;
    if (held)
        (void)!write(endpoint->held_fd, &value, sizeof(value));
    else
        (void)!read(endpoint->held_fd, &value, sizeof(value));
    endpoint->held_posted = held;
}

/* Length of the held record at staging[held_start]: the rest of the packet when its
 * length field does not describe a record within it (the caller drops it as malformed). */
static size_t held_record_length(const tsv_endpoint *endpoint)
{
    size_t left = endpoint->held_end - endpoint->held_start;
    int32_t length;
    if (left < sizeof(length))
        return left;
    memcpy(&length, endpoint->staging + endpoint->held_start, sizeof(length));
    return length >= TOPICSVC_RECORD_HEADER_SIZE && (size_t)length <= left ? (size_t)length : left;
}

/* Minor 0: the next pushed record, copied into buffer, or with view set, left in staging
 * for the caller to use until its next read. Records wait in staging, still counted in
 * the queue, until each is delivered: a record that does not fit count bytes, or whose
 * copy faults, stays held there, as on the device (the buffer's contents after -E2BIG
 * are unspecified). The held eventfd keeps the poll descriptor readable meanwhile. */
static long read_record(tsv_endpoint *endpoint, void *buffer, size_t count, const void **view)
{
    int nonblock = (endpoint->flags & TSV_OPEN_NONBLOCK) != 0;
    const unsigned char *record;
    size_t length;
    long result;

    /* Posted writes are not waited for: records of other processes are ordered by the
     * daemon's single queue, and this process's own come as soon as the daemon has them. */
    if (count == 0)
        return 0;
    pthread_mutex_lock(&endpoint->read_lock);
    if (endpoint->held_end == endpoint->held_start) {
        result = take_packet(endpoint, nonblock);
        if (result < 0) {
            pthread_mutex_unlock(&endpoint->read_lock);
            return result;
        }
        endpoint->held_start = 0;
        endpoint->held_end = (size_t)result;
    }
    length = held_record_length(endpoint);
    record = endpoint->staging + endpoint->held_start;
    if (length > count) {
        result = control_call(endpoint, TSV_WIRE_REFUSE, 0, (int64_t)count, NULL, 0, NULL, 0, NULL, NULL);
    } else if (!view && tsv_checked_write(buffer, record, length) < 0) {
        result = -EFAULT;
    } else {
        if (view)
            *view = record;
        endpoint->held_start += length;
        if (endpoint->held_start == endpoint->held_end)
            endpoint->held_start = endpoint->held_end = 0;
        result = (long)length;
        __atomic_add_fetch(&((struct tsv_wire_shared *)endpoint->shared)->consumed, 1, __ATOMIC_RELEASE);
    }
    settle_held(endpoint);
    pthread_mutex_unlock(&endpoint->read_lock);
    return result;
}

static long socket_read_view(tsv_endpoint *endpoint, size_t count, const void **record)
{
    if (endpoint->minor != 0)
        return -EOPNOTSUPP;
    return read_record(endpoint, NULL, count, record);
}

static long socket_read(tsv_endpoint *endpoint, void *buffer, size_t count)
{
    int nonblock = (endpoint->flags & TSV_OPEN_NONBLOCK) != 0;
    int64_t result, ignored;
    long received;

    if (endpoint->minor == 0)
        return read_record(endpoint, buffer, count, NULL);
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
    return endpoint->poll_set_fd >= 0 ? endpoint->poll_set_fd : endpoint->event_fd;
}

static int socket_set_posted_writes(tsv_endpoint *endpoint, int posted)
{
    long result = settle_posted_writes(endpoint);
    /* Only a record client writes, and only it has the page that reports failures. */
    endpoint->posted_writes = posted != 0 && endpoint->shared != NULL;
    return (int)result;
}

static long socket_take_posted_failure(tsv_endpoint *endpoint, int *token_id)
{
    volatile struct tsv_wire_shared *shared = (volatile struct tsv_wire_shared *)endpoint->shared;
    uint32_t failures;
    long result = 0;

    if (!shared)
        return 0;
    pthread_mutex_lock(&endpoint->control_lock);
    failures = __atomic_load_n(&shared->failed_writes, __ATOMIC_ACQUIRE);
    if (failures != endpoint->failures_seen) {
        endpoint->failures_seen = failures;
        result = shared->last_failure < 0 ? shared->last_failure : -EIO;
        if (token_id)
            *token_id = shared->last_failed_token;
    }
    pthread_mutex_unlock(&endpoint->control_lock);
    return result;
}

static long socket_flush(tsv_endpoint *endpoint)
{
    long result = settle_posted_writes(endpoint);
    if (result < 0)
        return result;
    return socket_take_posted_failure(endpoint, NULL);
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
    uint32_t bits =
        ((prot & PROT_WRITE) ? TSV_WIRE_MAP_WRITABLE : 0) | ((flags & MAP_SHARED) ? TSV_WIRE_MAP_SHARED : 0);
    int64_t pages;
    int area_fd = -1;
    void *address;
    long result;

    if (offset < 0 || (offset & 4095) != 0) {
        *error = EINVAL;
        return NULL;
    }
    pages = offset / 4096;
    result = control_call(endpoint, TSV_WIRE_MMAP, bits, (int64_t)length, &pages, sizeof(pages), NULL, 0,
                          NULL, &area_fd);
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
    "socket",
    socket_open,
    socket_close,
    socket_write,
    socket_read,
    socket_ioctl,
    socket_poll_fd,
    socket_set_nonblocking,
    socket_set_posted_writes,
    socket_flush,
    socket_take_posted_failure,
    socket_mmap,
    socket_munmap,
    socket_write_parts,
    socket_read_view,
};
