/* topicsvcd: the user-space host of the bus. One AF_UNIX SOCK_SEQPACKET socket, one
 * core client per connection, packets as topicsvc_wire.h describes: records are pushed
 * to minor-0 clients and leave their queues only as the clients count them taken. */
#define _GNU_SOURCE
#include "service.h"
#include "topicsvc.h"
#include "topicsvc_wire.h"
#include "unit_root.h"

#include <errno.h>
#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#define MAX_EVENTS 64
#define SOCKET_BUFFER_BYTES (2 * 1024 * 1024)
#define LIST_BYTES_MAX (512 * 1024)
#define PACKET_BYTES (sizeof(struct tsv_wire_request) + TOPICSVC_QUEUE_SIZE_MAX + 64)
#define PUSH_BATCH 64
#define PUSH_PACKET_BYTES (64 * 1024)
#define CONTROL_BURST 256
#define RECEIVE_BATCH 64

enum channel_kind { CHANNEL_LISTEN, CHANNEL_SIGNAL, CHANNEL_CONTROL, CHANNEL_READ, CHANNEL_IGNORE };

struct connection;

struct channel {
    enum channel_kind kind;
    struct connection *connection;
};

struct connection {
    struct channel control; /* the accepted socket */
    struct channel reading; /* daemon end of the read channel */
    int fd;
    int read_fd;
    int event_fd;
    int minor;
    struct topicsvc_handle *handle; /* NULL until OPEN */
    int posted;                     /* event_fd currently readable */
    int read_waiting;               /* minor 1: a blocking READ waits for text */
    size_t read_count;
    /* Minor 0: the records at the head of the queue already pushed on read_fd, and the
     * client's count of records taken, shared with it (untrusted). */
    uint32_t pushed_records;
    uint32_t pushed_bytes;
    uint64_t applied; /* the shared count already applied to the queue */
    volatile struct tsv_wire_shared *shared;
    int shared_fd;
    int write_watch; /* read_fd watched for room (records wait unpushed) */
    int dirty;       /* on the dirty list */
    struct connection *next_dirty;
    struct connection *next; /* all connections */
};

struct daemon {
    struct topicsvc_dev *dev;
    int epoll_fd;
    int listen_fd;
    int signal_fd;
    struct channel listen_channel;
    struct channel signal_channel;
    struct channel ignore_channel; /* stands in for events of a closed connection */
    struct connection *connections;
    struct connection *dirty;
    unsigned char *packet; /* one incoming packet, contiguous */
    unsigned char *slots;  /* a batch of incoming packets */
    unsigned char *reply;  /* one outgoing payload */
    uid_t uid;
    int trace_stderr;
};

static struct daemon daemon_state;

/* The system log: errors, warnings and notices; everything with --trace-stderr. */
static void log_to_stderr(int level, const char *text, void *context)
{
    (void)context;
    if (level > 5 && !daemon_state.trace_stderr)
        return;
    fprintf(stderr, "topicsvcd <%d>%s%s", level, text, text[0] && text[strlen(text) - 1] == '\n' ? "" : "\n");
}

static void trace_to_stderr(const char *line, void *context)
{
    (void)context;
    fputs(line, stderr);
}

static void mark_dirty(void *context)
{
    struct connection *connection = (struct connection *)context;
    if (connection->dirty)
        return;
    connection->dirty = 1;
    connection->next_dirty = daemon_state.dirty;
    daemon_state.dirty = connection;
}

static void mark_debug_readers_dirty(void *context)
{
    struct connection *connection;
    (void)context;
    for (connection = daemon_state.connections; connection; connection = connection->next)
        if (connection->handle && connection->minor == 1 /* trace reader */)
            mark_dirty(connection);
}

static int send_reply(int fd, int64_t result, const void *payload, size_t length, const int *fds,
                      int fd_count)
{
    struct tsv_wire_reply reply = {result};
    struct iovec parts[2] = {{&reply, sizeof(reply)}, {(void *)payload, length}};
    union {
        struct cmsghdr header;
        char space[CMSG_SPACE(3 * sizeof(int))];
    } control;
    struct msghdr message;

    memset(&message, 0, sizeof(message));
    message.msg_iov = parts;
    message.msg_iovlen = length ? 2 : 1;
    if (fd_count > 0) {
        struct cmsghdr *item;
        memset(&control, 0, sizeof(control));
        message.msg_control = control.space;
        message.msg_controllen = CMSG_SPACE((size_t)fd_count * sizeof(int));
        item = CMSG_FIRSTHDR(&message);
        item->cmsg_level = SOL_SOCKET;
        item->cmsg_type = SCM_RIGHTS;
        item->cmsg_len = CMSG_LEN((size_t)fd_count * sizeof(int));
        memcpy(CMSG_DATA(item), fds, (size_t)fd_count * sizeof(int));
    }
    for (;;) {
        if (sendmsg(fd, &message, MSG_NOSIGNAL) >= 0)
            return 0;
        if (errno != EINTR)
            return -errno;
    }
}

/* Keeps the connection's eventfd readable exactly while its poll mask is. */
static void update_ready(struct connection *connection)
{
    uint64_t value = 1;
    int want = (topicsvc_poll(connection->handle) & TSV_POLLIN) != 0;
    if (want == connection->posted)
        return;
    if (want)
        (void)!write(connection->event_fd, &value, sizeof(value));
    else
        (void)!read(connection->event_fd, &value, sizeof(value));
    connection->posted = want;
}

/* Answers a READ: a record or trace text, or an error; returns 0 when it must wait. */
static int try_read(struct connection *connection, size_t count, int nonblock)
{
    long result;
    if (count > TOPICSVC_QUEUE_SIZE_MAX + 64)
        count = TOPICSVC_QUEUE_SIZE_MAX + 64;
    result = topicsvc_read(connection->handle, daemon_state.reply, count, 1);
    if (result == -EAGAIN && !nonblock)
        return 0;
    /* The poll state is settled before the reply leaves, so a client that polls right
     * after its read never sees a stale readable eventfd. */
    update_ready(connection);
    send_reply(connection->read_fd, result, daemon_state.reply, result > 0 ? (size_t)result : 0, NULL, 0);
    return 1;
}

static struct ps_client *core_client(struct connection *connection)
{
    return &connection->handle->client;
}

/* Takes out of the queue the pushed records the client has counted as taken, as its
 * own reads would have. The count is the client's: never more than was pushed. */
static void apply_consumed(struct connection *connection)
{
    uint64_t consumed, count;

    if (!connection->shared || connection->pushed_records == 0)
        return;
    consumed = __atomic_load_n(&connection->shared->consumed, __ATOMIC_ACQUIRE);
    count = consumed - connection->applied;
    if (count == 0)
        return;
    connection->applied = consumed;
    if (count > connection->pushed_records) {
        fprintf(stderr, "topicsvcd: client %d counted %llu records taken, %u were pushed\n",
                topicsvc_handle_client_id(connection->handle), (unsigned long long)count,
                connection->pushed_records);
        count = connection->pushed_records;
    }
    while (count > 0) {
        uint32_t bytes;
        long result = topicsvc_skip_records(connection->handle, (uint32_t)count, &bytes);
        if (result < 0) {
            /* The queue was reset or emptied under us: nothing pushed is left in it. */
            connection->pushed_records = 0;
            connection->pushed_bytes = 0;
            return;
        }
        connection->pushed_records -= (uint32_t)result;
        connection->pushed_bytes -= bytes;
        count -= (uint64_t)result;
    }
}

/* Brings every queue up to date with what its client has taken, so a write or control
 * command sees the queues the device would. */
static void apply_all_consumed(void)
{
    struct connection *connection;
    for (connection = daemon_state.connections; connection; connection = connection->next)
        apply_consumed(connection);
}

static void watch_for_room(struct connection *connection, int watch)
{
    struct epoll_event event;
    if (connection->write_watch == watch)
        return;
    memset(&event, 0, sizeof(event));
    event.events = EPOLLIN | (watch ? EPOLLOUT : 0);
    event.data.ptr = &connection->reading;
    epoll_ctl(daemon_state.epoll_fd, EPOLL_CTL_MOD, connection->read_fd, &event);
    connection->write_watch = watch;
}

static void set_backlog(struct connection *connection, int backlog)
{
    uint64_t value = 1;
    if (backlog == connection->posted)
        return;
    __atomic_store_n(&connection->shared->backlog, (uint32_t)backlog, __ATOMIC_RELEASE);
    if (backlog)
        (void)!write(connection->event_fd, &value, sizeof(value));
    else
        (void)!read(connection->event_fd, &value, sizeof(value));
    connection->posted = backlog;
}

/* Pushes the queued records not yet pushed, consecutive records sharing a packet up to
 * PUSH_PACKET_BYTES (a longer record goes alone), until the read channel is full; then
 * the eventfd stays readable and the channel is watched for room. A packet is a byte
 * range of the queue, sent without copying. */
static void push_records(struct connection *connection)
{
    struct ps_client *client = core_client(connection);
    struct mmsghdr messages[PUSH_BATCH];
    struct iovec parts[PUSH_BATCH][2];
    uint32_t lengths[PUSH_BATCH];
    uint32_t records[PUSH_BATCH];
    int blocked = 0, oversize = 0;

    tsv_mutex_lock(&client->mutex_write);
    for (;;) {
        struct tsv_fifo *fifo = &client->write_fifo;
        uint32_t held = tsv_fifo_len(fifo);
        uint32_t waiting = (uint32_t)tsv_atomic_read(&client->write_message_count);
        uint32_t offset = connection->pushed_bytes;
        uint32_t next = connection->pushed_records;
        int count = 0, sent, i, broken = 0;

        if (connection->pushed_records > waiting || offset > held) {
            /* The queue was reset: nothing pushed is left in it. */
            connection->pushed_records = 0;
            connection->pushed_bytes = offset = 0;
            next = 0;
        }
        while (count < PUSH_BATCH && next < waiting && !broken) {
            struct tsv_fifo_spans spans;
            uint32_t start = offset, bytes = 0, in_packet = 0;
            while (next < waiting) {
                int32_t length;
                unsigned char head[4];
                if (tsv_fifo_spans_at(fifo, offset, sizeof(head), &spans) != 0) {
                    broken = 1;
                    break;
                }
                memcpy(head, spans.first, spans.first_length);
                memcpy(head + spans.first_length, spans.second, spans.second_length);
                memcpy(&length, head, sizeof(length));
                if (length < TOPICSVC_RECORD_HEADER_SIZE || (uint32_t)length > held - offset) {
                    broken = 1; /* inconsistent: the client's next read resets the queue */
                    break;
                }
                if (in_packet > 0 && bytes + (uint32_t)length > PUSH_PACKET_BYTES)
                    break;
                bytes += (uint32_t)length;
                offset += (uint32_t)length;
                in_packet++;
                next++;
                if (bytes >= PUSH_PACKET_BYTES)
                    break;
            }
            if (in_packet == 0)
                break;
            tsv_fifo_spans_at(fifo, start, bytes, &spans);
            parts[count][0].iov_base = (void *)spans.first;
            parts[count][0].iov_len = spans.first_length;
            parts[count][1].iov_base = (void *)spans.second;
            parts[count][1].iov_len = spans.second_length;
            memset(&messages[count], 0, sizeof(messages[count]));
            messages[count].msg_hdr.msg_iov = parts[count];
            messages[count].msg_hdr.msg_iovlen = spans.second_length > 0 ? 2 : 1;
            lengths[count] = bytes;
            records[count] = in_packet;
            count++;
        }
        if (count == 0)
            break;
        sent = sendmmsg(connection->read_fd, messages, (unsigned)count, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0) {
            /* A record larger than the channel can ever carry waits for good. */
            oversize = errno == EMSGSIZE;
            if (oversize)
                fprintf(stderr, "topicsvcd: client %d: a %u-byte record does not fit its read channel\n",
                        topicsvc_handle_client_id(connection->handle), lengths[0]);
            sent = 0;
        }
        for (i = 0; i < sent; i++) {
            connection->pushed_records += records[i];
            connection->pushed_bytes += lengths[i];
        }
        if (sent < count) {
            blocked = 1;
            break;
        }
        if (broken)
            break;
    }
    tsv_mutex_unlock(&client->mutex_write);
    /* The eventfd is set before the watch ends and cleared only once all is pushed, so
     * the client always sees either a packet or the eventfd while records wait. */
    set_backlog(connection, blocked);
    watch_for_room(connection, blocked && !oversize);
}

static void service_dirty(void)
{
    while (daemon_state.dirty) {
        struct connection *connection = daemon_state.dirty;
        daemon_state.dirty = connection->next_dirty;
        connection->dirty = 0;
        if (!connection->handle)
            continue;
        if (connection->minor == 0) {
            push_records(connection);
            continue;
        }
        if (connection->read_waiting && try_read(connection, connection->read_count, 0))
            connection->read_waiting = 0;
        update_ready(connection);
    }
}

/* Replies on a connection once every client touched by the request has its pending
 * read answered and its poll state settled, so the caller observes a consistent bus. */
static int reply(int fd, int64_t result, const void *payload, size_t length, const int *fds, int fd_count)
{
    service_dirty();
    return send_reply(fd, result, payload, length, fds, fd_count);
}

/* Closes the core handle as the device's release does: tokens, queue, area. */
static void release_handle(struct connection *connection)
{
    if (!connection->handle)
        return;
    if (connection->minor == 0)
        tsv_waitq_set_notify(topicsvc_poll_waitq(connection->handle), NULL, NULL);
    topicsvc_release(connection->handle);
    connection->handle = NULL;
    connection->pushed_records = 0;
    connection->pushed_bytes = 0;
}

static void close_connection(struct connection *connection)
{
    struct connection **link;

    for (link = &daemon_state.connections; *link; link = &(*link)->next) {
        if (*link == connection) {
            *link = connection->next;
            break;
        }
    }
    for (link = &daemon_state.dirty; *link; link = &(*link)->next_dirty) {
        if (*link == connection) {
            *link = connection->next_dirty;
            break;
        }
    }
    release_handle(connection);
    if (connection->read_fd >= 0)
        close(connection->read_fd);
    if (connection->event_fd >= 0)
        close(connection->event_fd);
    if (connection->shared)
        munmap((void *)connection->shared, 4096);
    if (connection->shared_fd >= 0)
        close(connection->shared_fd);
    close(connection->fd);
    free(connection);
}

static int add_to_epoll(int fd, struct channel *channel)
{
    struct epoll_event event;
    memset(&event, 0, sizeof(event));
    event.events = EPOLLIN;
    event.data.ptr = channel;
    return epoll_ctl(daemon_state.epoll_fd, EPOLL_CTL_ADD, fd, &event);
}

static void accept_connection(void)
{
    struct ucred peer;
    socklen_t length = sizeof(peer);
    struct connection *connection;
    int size = SOCKET_BUFFER_BYTES;
    int fd = accept4(daemon_state.listen_fd, NULL, NULL, SOCK_CLOEXEC | SOCK_NONBLOCK);

    if (fd < 0)
        return;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) < 0 ||
        (peer.uid != daemon_state.uid && peer.uid != 0)) {
        fprintf(stderr, "topicsvcd: refused a peer of another user (uid %d, pid %d)\n", (int)peer.uid,
                (int)peer.pid);
        close(fd);
        return;
    }
    connection = (struct connection *)calloc(1, sizeof(*connection));
    if (!connection) {
        close(fd);
        return;
    }
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    connection->fd = fd;
    connection->read_fd = -1;
    connection->event_fd = -1;
    connection->shared_fd = -1;
    connection->control.kind = CHANNEL_CONTROL;
    connection->control.connection = connection;
    connection->reading.kind = CHANNEL_READ;
    connection->reading.connection = connection;
    connection->next = daemon_state.connections;
    daemon_state.connections = connection;
    if (add_to_epoll(fd, &connection->control) < 0)
        close_connection(connection);
}

/* The page a minor-0 client counts its taken records in. */
static int create_shared_page(struct connection *connection)
{
    void *page;
    connection->shared_fd = memfd_create("topicsvc-consumed", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (connection->shared_fd < 0)
        return -errno;
    /* Sealed at one page, so the client cannot pull it from under the daemon. */
    if (ftruncate(connection->shared_fd, 4096) < 0 ||
        fcntl(connection->shared_fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) < 0)
        return -errno;
    page = mmap(NULL, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, connection->shared_fd, 0);
    if (page == MAP_FAILED)
        return -errno;
    connection->shared = (volatile struct tsv_wire_shared *)page;
    return 0;
}

static int handle_open(struct connection *connection, const struct tsv_wire_request *request)
{
    int pair[2];
    int fds[3];
    int size = SOCKET_BUFFER_BYTES;
    int result;

    if (connection->handle)
        return reply(connection->fd, -EBUSY, NULL, 0, NULL, 0);
    if (request->command > 1)
        return reply(connection->fd, -ENXIO, NULL, 0, NULL, 0);
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) < 0)
        return reply(connection->fd, -errno, NULL, 0, NULL, 0);
    connection->event_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (connection->event_fd < 0) {
        result = -errno;
        close(pair[0]);
        close(pair[1]);
        return reply(connection->fd, result, NULL, 0, NULL, 0);
    }
    if (request->command == 0 && (result = create_shared_page(connection)) < 0) {
        close(pair[0]);
        close(pair[1]);
        return reply(connection->fd, result, NULL, 0, NULL, 0);
    }
    fcntl(pair[0], F_SETFL, O_NONBLOCK);
    setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
    setsockopt(pair[0], SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    connection->read_fd = pair[0];
    result = topicsvc_open(daemon_state.dev, (int)request->command, &connection->handle);
    if (result < 0 || add_to_epoll(connection->read_fd, &connection->reading) < 0) {
        close(pair[1]);
        if (result >= 0)
            result = -errno;
        reply(connection->fd, result, NULL, 0, NULL, 0);
        return -1;
    }
    connection->minor = (int)request->command;
    if (connection->minor == 0)
        tsv_waitq_set_notify(topicsvc_poll_waitq(connection->handle), mark_dirty, connection);
    mark_dirty(connection); /* its first poll state, e.g. the trace line of this open */
    fds[0] = pair[1];
    fds[1] = connection->event_fd;
    fds[2] = connection->shared_fd;
    result = reply(connection->fd, topicsvc_handle_client_id(connection->handle), NULL, 0, fds,
                   connection->minor == 0 ? 3 : 2);
    close(pair[1]);
    return result;
}

static int handle_ioctl(struct connection *connection, const struct tsv_wire_request *request,
                        const unsigned char *payload, size_t length)
{
    unsigned char argument_block[LIST_BYTES_MAX];
    size_t capacity = request->value > 0 ? (size_t)request->value : 0;
    size_t out_length = 0;
    long result;

    if (capacity > sizeof(argument_block))
        capacity = sizeof(argument_block);
    memset(argument_block, 0, TOPICSVC_NAME_BLOCK_SIZE);
    if (length > TOPICSVC_NAME_BLOCK_SIZE)
        length = TOPICSVC_NAME_BLOCK_SIZE;
    memcpy(argument_block, payload, length);
    if (request->command == IOCTL_PS_TOKEN_LIST) {
        /* Never more entries than the reply can carry. */
        int32_t room;
        int32_t fits = capacity >= 4 ? (int32_t)((capacity - 4) / TOPICSVC_TOKEN_LIST_ENTRY_SIZE) : 0;
        memcpy(&room, argument_block, sizeof(room));
        if (room > fits)
            room = fits;
        memcpy(argument_block, &room, sizeof(room));
    }
    apply_all_consumed();
    result = topicsvc_ioctl(connection->handle, request->command, argument_block);
    if (request->command == IOCTL_PS_TOKEN_LIST && result > 0)
        out_length = 4 + (size_t)result * TOPICSVC_TOKEN_LIST_ENTRY_SIZE;
    else if (request->command == TOPICSVC_GET_MMAP_AREA && result == 0)
        out_length = 4;
    if (out_length > capacity)
        out_length = capacity;
    return reply(connection->fd, result, argument_block, out_length, NULL, 0);
}

static int handle_mmap(struct connection *connection, const struct tsv_wire_request *request,
                       const unsigned char *payload, size_t length)
{
    struct tsv_area *area;
    int64_t pages = 0;
    int fd, result;

    if (length >= sizeof(pages))
        memcpy(&pages, payload, sizeof(pages));
    if (request->value < 0 || pages < 0)
        return reply(connection->fd, -EINVAL, NULL, 0, NULL, 0);
    apply_all_consumed();
    result = topicsvc_mmap(connection->handle, (unsigned long)request->value,
                           (request->command & TSV_WIRE_MAP_WRITABLE) != 0,
                           (request->command & TSV_WIRE_MAP_SHARED) != 0, (unsigned long)pages, &area);
    if (result < 0)
        return reply(connection->fd, result, NULL, 0, NULL, 0);
    /* The client's mapping of the descriptor keeps the pages; the area may go now. */
    fd = (int)tsv_area_os_handle(area);
    result = reply(connection->fd, 0, NULL, 0, &fd, 1);
    tsv_area_put(area);
    return result;
}

/* The client found its next pushed record longer than its buffer: the record stays
 * queued and the device's refusal (result and trace line) comes from the core, which
 * sees that record at the head once the client's count is applied. */
static int handle_refuse(struct connection *connection, const struct tsv_wire_request *request)
{
    struct ps_client *client;
    int32_t length = 0;
    long result = -EINVAL;

    if (connection->minor != 0)
        return reply(connection->fd, -EINVAL, NULL, 0, NULL, 0);
    apply_consumed(connection);
    client = core_client(connection);
    tsv_mutex_lock(&client->mutex_write);
    if (tsv_atomic_read(&client->write_message_count) > 0)
        tsv_fifo_peek(&client->write_fifo, &length, sizeof(length));
    tsv_mutex_unlock(&client->mutex_write);
    /* Only a record that cannot fit is handed to the core, which then keeps it. */
    if (connection->pushed_records > 0 && request->value >= 0 && length > request->value)
        result = topicsvc_read(connection->handle, daemon_state.reply, (size_t)request->value, 1);
    return reply(connection->fd, result, NULL, 0, NULL, 0);
}

/* A posted write failed here after the client had returned: the client learns it from
 * the shared page on its next write or flush. A bad length field is not counted: the
 * client checks that itself and has answered it already. */
static void note_posted_failure(struct connection *connection, const unsigned char *record, size_t length,
                                long result)
{
    int32_t header[2] = {0, 0};
    uint32_t failures;

    if (result == -EINVAL || !connection->shared)
        return;
    if (length >= sizeof(header))
        memcpy(header, record, sizeof(header));
    fprintf(stderr, "topicsvcd: client %d: posted write on token %d failed (%ld)\n",
            topicsvc_handle_client_id(connection->handle), (int)header[1], result);
    connection->shared->last_failure = (int32_t)result;
    connection->shared->last_failed_token = header[1];
    failures = connection->shared->failed_writes;
    __atomic_store_n(&connection->shared->failed_writes, failures + 1, __ATOMIC_RELEASE);
}

/* One packet on the connection: 2 handled without a reply, 1 handled and answered,
 * -1 closes it. */
static int handle_control_packet(struct connection *connection, const unsigned char *packet, size_t received)
{
    struct tsv_wire_request request;
    const unsigned char *payload = packet + sizeof(request);
    size_t length;

    if (received < sizeof(request)) {
        fprintf(stderr, "topicsvcd: dropped a short packet (%d bytes)\n", (int)received);
        return 2;
    }
    memcpy(&request, packet, sizeof(request));
    length = received - sizeof(request);
    if (request.op == TSV_WIRE_OPEN)
        return handle_open(connection, &request) < 0 ? -1 : 1;
    if (!connection->handle) {
        fprintf(stderr, "topicsvcd: request %u before open\n", request.op);
        return -1;
    }
    switch (request.op) {
    case TSV_WIRE_WRITE: {
        long result;
        apply_all_consumed();
        result = topicsvc_write_local(connection->handle, payload, length);
        /* A posted write's pushes go out with the rest of its burst. */
        if (request.command & TSV_WIRE_WRITE_POSTED) {
            if (result < 0)
                note_posted_failure(connection, payload, length, result);
            return 2;
        }
        return reply(connection->fd, result, NULL, 0, NULL, 0) < 0 ? -1 : 1;
    }
    case TSV_WIRE_SYNC:
        return reply(connection->fd, 0, NULL, 0, NULL, 0) < 0 ? -1 : 1;
    case TSV_WIRE_CLOSE:
        /* Released before the reply, so the client's close is finished when it returns. */
        release_handle(connection);
        reply(connection->fd, 0, NULL, 0, NULL, 0);
        return -1;
    case TSV_WIRE_REFUSE:
        return handle_refuse(connection, &request) < 0 ? -1 : 1;
    case TSV_WIRE_IOCTL:
        return handle_ioctl(connection, &request, payload, length) < 0 ? -1 : 1;
    case TSV_WIRE_MMAP:
        return handle_mmap(connection, &request, payload, length) < 0 ? -1 : 1;
    default:
        fprintf(stderr, "topicsvcd: dropped unknown request %u\n", request.op);
        return reply(connection->fd, -EINVAL, NULL, 0, NULL, 0) < 0 ? -1 : 1;
    }
}

/* Handles a burst of posted writes (they arrive many at a time), bounded so one busy
 * client cannot starve the others; a request that is answered ends the burst, since
 * its client's next request waits for the answer anyway. */
static int handle_control(struct connection *connection)
{
    struct mmsghdr messages[RECEIVE_BATCH];
    struct iovec parts[RECEIVE_BATCH][2];
    int burst, i;

    for (burst = 0; burst < CONTROL_BURST; burst += RECEIVE_BATCH) {
        int count, long_packets = 0, answered = 0;
        for (i = 0; i < RECEIVE_BATCH; i++) {
            /* A packet longer than its slot runs on into the one long buffer. */
            parts[i][0].iov_base = daemon_state.slots + (size_t)i * TSV_WIRE_BATCH_PACKET;
            parts[i][0].iov_len = TSV_WIRE_BATCH_PACKET;
            parts[i][1].iov_base = daemon_state.packet + TSV_WIRE_BATCH_PACKET;
            parts[i][1].iov_len = PACKET_BYTES - TSV_WIRE_BATCH_PACKET;
            memset(&messages[i], 0, sizeof(messages[i]));
            messages[i].msg_hdr.msg_iov = parts[i];
            messages[i].msg_hdr.msg_iovlen = 2;
        }
        count = recvmmsg(connection->fd, messages, RECEIVE_BATCH, MSG_DONTWAIT, NULL);
        if (count < 0)
            return errno == EAGAIN || errno == EINTR ? 0 : -1;
        for (i = 0; i < count; i++)
            if (messages[i].msg_len > TSV_WIRE_BATCH_PACKET)
                long_packets++;
        if (long_packets > 1) {
            fprintf(stderr, "topicsvcd: client sent long packets without waiting for replies\n");
            return -1;
        }
        for (i = 0; i < count; i++) {
            const unsigned char *packet = (const unsigned char *)parts[i][0].iov_base;
            int result;
            if (messages[i].msg_len == 0)
                return -1; /* the client closed */
            if (messages[i].msg_len > TSV_WIRE_BATCH_PACKET) {
                memcpy(daemon_state.packet, packet, TSV_WIRE_BATCH_PACKET);
                packet = daemon_state.packet;
            }
            result = handle_control_packet(connection, packet, messages[i].msg_len);
            if (result < 0)
                return -1;
            answered |= result == 1;
        }
        if (answered || count < RECEIVE_BATCH)
            return 0;
        /* Readers get each batch while the next is received, not the whole burst at once. */
        service_dirty();
    }
    return 0;
}

/* One event on the read channel; -1 closes the connection. */
static int handle_read_channel(struct connection *connection)
{
    struct tsv_wire_request request;
    ssize_t received;

    if (connection->minor == 0 && connection->handle) {
        /* Room for pushes, or the client went away; it sends nothing here. */
        received = recv(connection->read_fd, &request, sizeof(request), MSG_DONTWAIT);
        if (received == 0 || (received < 0 && errno != EAGAIN && errno != EINTR))
            return -1;
        if (received > 0)
            fprintf(stderr, "topicsvcd: dropped a read-channel packet of a record client\n");
        mark_dirty(connection);
        return 0;
    }
    received = recv(connection->read_fd, &request, sizeof(request), 0);

    if (received < 0)
        return errno == EAGAIN || errno == EINTR ? 0 : -1;
    if (received == 0)
        return -1;
    if ((size_t)received < sizeof(request))
        return 0;
    if (request.op == TSV_WIRE_CANCEL) {
        if (connection->read_waiting) {
            connection->read_waiting = 0;
            send_reply(connection->read_fd, -EINTR, NULL, 0, NULL, 0);
        }
        return send_reply(connection->read_fd, 0, NULL, 0, NULL, 0) < 0 ? -1 : 0;
    }
    if (request.op != TSV_WIRE_READ || connection->read_waiting) {
        fprintf(stderr, "topicsvcd: dropped read-channel request %u\n", request.op);
        return send_reply(connection->read_fd, -EINVAL, NULL, 0, NULL, 0) < 0 ? -1 : 0;
    }
    if (request.value < 0)
        request.value = 0;
    if (!try_read(connection, (size_t)request.value, request.command != 0)) {
        connection->read_waiting = 1;
        connection->read_count = (size_t)request.value;
    }
    update_ready(connection);
    return 0;
}

static int listen_on(const char *path)
{
    struct sockaddr_un address;
    mode_t old_mask;
    int fd, probe;

    if (strlen(path) >= sizeof(address.sun_path)) {
        fprintf(stderr, "topicsvcd: socket path too long: %s\n", path);
        return -1;
    }
    memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    strcpy(address.sun_path, path);

    /* A live daemon keeps its socket; a stale file is replaced. */
    probe = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (probe >= 0 && connect(probe, (struct sockaddr *)&address, sizeof(address)) == 0) {
        close(probe);
        fprintf(stderr, "topicsvcd: another daemon serves %s\n", path);
        return -1;
    }
    if (probe >= 0)
        close(probe);
    unlink(path);

    fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    old_mask = umask(0177);
    if (bind(fd, (struct sockaddr *)&address, sizeof(address)) < 0) {
        umask(old_mask);
        fprintf(stderr, "topicsvcd: cannot bind %s: %s\n", path, strerror(errno));
        close(fd);
        return -1;
    }
    umask(old_mask);
    chmod(path, 0600);
    if (listen(fd, 128) < 0) {
        close(fd);
        return -1;
    }
    return fd;
}

static void usage(void)
{
    fprintf(stderr, "usage: topicsvcd [--socket PATH] [--trace-stderr] [--ready-fd FD]\n"
                    "  PATH defaults to $TOPICSVC_SOCKET, else $SCADA_ROOT/run/topicsvc.sock\n");
}

int main(int argc, char **argv)
{
    char default_path[256];
    const char *path = getenv("TOPICSVC_SOCKET");
    struct epoll_event events[MAX_EVENTS];
    sigset_t signals;
    int ready_fd = -1;
    int running = 1;
    int i;

    for (i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--socket") == 0 && i + 1 < argc) {
            path = argv[++i];
        } else if (strcmp(argv[i], "--trace-stderr") == 0) {
            daemon_state.trace_stderr = 1;
        } else if (strcmp(argv[i], "--ready-fd") == 0 && i + 1 < argc) {
            ready_fd = atoi(argv[++i]);
        } else {
            usage();
            return 2;
        }
    }
    if (!path || !path[0]) {
        if (unit_root_path("/run/topicsvc.sock", default_path, sizeof(default_path)) < 0) {
            fprintf(stderr, "topicsvcd: unit root path too long\n");
            return 1;
        }
        path = default_path;
        {
            /* The run folder of a fresh unit root may not exist yet. */
            char folder[256];
            if (unit_root_path("/run", folder, sizeof(folder)) >= 0)
                mkdir(folder, 0755);
        }
    }

    /* Blocked before any thread starts (the core's timers run on threads of their own),
     * so a stop signal always reaches the loop below and never kills the process. */
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, NULL);
    signal(SIGPIPE, SIG_IGN);
    daemon_state.signal_fd = signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
    if (daemon_state.signal_fd < 0) {
        fprintf(stderr, "topicsvcd: signalfd failed: %s\n", strerror(errno));
        return 1;
    }

    /* Records of up to 16 KiB pass through the heap many thousand times a second: keep
     * freed memory instead of giving it back and faulting it in again. */
    mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);

    tsv_os_set_log_sink(log_to_stderr, NULL);
    daemon_state.uid = geteuid();
    daemon_state.packet = (unsigned char *)malloc(PACKET_BYTES);
    daemon_state.reply = (unsigned char *)malloc(PACKET_BYTES);
    daemon_state.slots = (unsigned char *)malloc((size_t)RECEIVE_BATCH * TSV_WIRE_BATCH_PACKET);
    daemon_state.dev = topicsvc_dev_create();
    if (!daemon_state.packet || !daemon_state.reply || !daemon_state.slots || !daemon_state.dev) {
        fprintf(stderr, "topicsvcd: out of memory\n");
        return 1;
    }
    if (daemon_state.trace_stderr)
        topicsvc_set_trace_echo(daemon_state.dev, trace_to_stderr, NULL);
    tsv_waitq_set_notify(topicsvc_poll_waitq_of_device(daemon_state.dev), mark_debug_readers_dirty, NULL);

    daemon_state.listen_fd = listen_on(path);
    if (daemon_state.listen_fd < 0)
        return 1;
    daemon_state.epoll_fd = epoll_create1(EPOLL_CLOEXEC);
    daemon_state.listen_channel.kind = CHANNEL_LISTEN;
    daemon_state.signal_channel.kind = CHANNEL_SIGNAL;
    daemon_state.ignore_channel.kind = CHANNEL_IGNORE;
    if (daemon_state.epoll_fd < 0 || add_to_epoll(daemon_state.listen_fd, &daemon_state.listen_channel) < 0 ||
        add_to_epoll(daemon_state.signal_fd, &daemon_state.signal_channel) < 0) {
        fprintf(stderr, "topicsvcd: cannot set up the event loop: %s\n", strerror(errno));
        unlink(path);
        return 1;
    }
    if (ready_fd >= 0) {
        (void)!write(ready_fd, "ready\n", 6);
        close(ready_fd);
    }

    while (running) {
        int count = epoll_wait(daemon_state.epoll_fd, events, MAX_EVENTS, -1);
        if (count < 0 && errno != EINTR)
            break;
        for (i = 0; i < count; i++) {
            struct channel *channel = (struct channel *)events[i].data.ptr;
            int result = 0;
            switch (channel->kind) {
            case CHANNEL_LISTEN:
                accept_connection();
                break;
            case CHANNEL_SIGNAL:
                running = 0;
                break;
            case CHANNEL_CONTROL:
                result = handle_control(channel->connection);
                break;
            case CHANNEL_READ:
                result = handle_read_channel(channel->connection);
                break;
            case CHANNEL_IGNORE:
                break;
            }
            if (result < 0) {
                /* Later events of this batch may name the closed connection. */
                struct connection *gone = channel->connection;
                int j;
                for (j = i + 1; j < count; j++) {
                    struct channel *later = (struct channel *)events[j].data.ptr;
                    if ((later->kind == CHANNEL_CONTROL || later->kind == CHANNEL_READ) &&
                        later->connection == gone)
                        events[j].data.ptr = &daemon_state.ignore_channel;
                }
                close_connection(gone);
            }
            service_dirty();
        }
    }

    while (daemon_state.connections)
        close_connection(daemon_state.connections);
    topicsvc_dev_destroy(daemon_state.dev);
    close(daemon_state.listen_fd);
    unlink(path);
    return 0;
}
