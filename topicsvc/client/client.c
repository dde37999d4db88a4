/* Transport selection, fork handling and argument sizes shared by every transport. */
#define _GNU_SOURCE
#include "endpoint_private.h"
#include "topicsvc_ioctl.h"
#include "unit_root.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

/* Opens endpoints on a socket or device transport and passes later calls to the backend table
   stored in the endpoint. Most calls first go through ensure_own_channel, which compares this
   process-wide counter with the copy in the endpoint and reopens the channel when a fork lies
   between them. Backend results come back as negative errno values, while the functions that
   return a pointer report failure as NULL. The checked copies and the ioctl size functions at the
   end serve code that must handle caller memory without trusting the pointer. */
static unsigned long fork_generation;
static pthread_once_t fork_hook_once = PTHREAD_ONCE_INIT;

/* Only counts. A forked child of a threaded process may do very little before exec, so the
   reopening waits until the endpoint is next used. If a process at 0 forks, the child has 1 and
   its own child 2, while the parent stays at 0. */
static void on_fork_child(void)
{
    __atomic_add_fetch(&fork_generation, 1, __ATOMIC_SEQ_CST);
}

static void install_fork_hook(void)
{
    /* Only the third handler, the one run in the child, is set, so the parent keeps using its
       channel undisturbed. pthread_once around this call matters because handlers add up, and each
       would count the same fork again. */
    pthread_atfork(NULL, NULL, on_fork_child);
}

/* Prepares an endpoint without opening a channel; tsv_endpoint_start does that. The path is
   copied, so the caller may reuse its buffer, and it may be NULL. */
tsv_endpoint *tsv_endpoint_new(const struct tsv_backend *backend, int minor, int flags, const char *path)
{
    tsv_endpoint *endpoint;
    pthread_once(&fork_hook_once, install_fork_hook);
    if (minor != TSV_MINOR_CLIENT && minor != TSV_MINOR_DEBUG) {
        errno = ENXIO;
        return NULL;
    }
    endpoint = (tsv_endpoint *)calloc(1, sizeof(*endpoint));
    if (!endpoint) {
        errno = ENOMEM;
        return NULL;
    }
    endpoint->backend = backend;
    endpoint->minor = minor;
    endpoint->flags = flags;
    /* calloc leaves zeros, and 0 is a valid descriptor, so the descriptors are set to -1 to mark
       them as not open. */
    endpoint->fd = -1;
    endpoint->read_fd = -1;
    endpoint->event_fd = -1;
    endpoint->poll_set_fd = -1;
    endpoint->held_fd = -1;
    endpoint->fork_generation = __atomic_load_n(&fork_generation, __ATOMIC_SEQ_CST);
    pthread_mutex_init(&endpoint->control_lock, NULL);
    pthread_mutex_init(&endpoint->read_lock, NULL);
    pthread_mutex_init(&endpoint->ready_lock, NULL);
    if (path) {
        /* A path exactly as long as the array is refused too, since its terminating zero would not
           fit. */
        if (strlen(path) >= sizeof(endpoint->path)) {
            free(endpoint);
            errno = ENAMETOOLONG;
            return NULL;
        }
        strcpy(endpoint->path, path);
    }
    return endpoint;
}

static void endpoint_free(tsv_endpoint *endpoint)
{
    pthread_mutex_destroy(&endpoint->control_lock);
    pthread_mutex_destroy(&endpoint->read_lock);
    pthread_mutex_destroy(&endpoint->ready_lock);
    free(endpoint);
}

/* Takes over the endpoint: when the backend cannot open, it is freed here and must not be used
   again. A NULL from tsv_endpoint_new passes through with its errno untouched. */
tsv_endpoint *tsv_endpoint_start(tsv_endpoint *endpoint)
{
    int result;
    if (!endpoint)
        return NULL;
    result = endpoint->backend->open(endpoint);
    if (result < 0) {
        endpoint_free(endpoint);
        /* Set after the cleanup, which could otherwise overwrite errno. */
        errno = -result;
        return NULL;
    }
    return endpoint;
}

/* In a forked child the inherited channel belongs to the parent: open our own. Locks
 * held by the parent's other threads at fork time are reset, since those threads do
 * not exist here. */
static int ensure_own_channel(tsv_endpoint *endpoint)
{
    unsigned long generation = __atomic_load_n(&fork_generation, __ATOMIC_SEQ_CST);
    /* The usual case, one atomic load and a comparison. An endpoint created at generation 0 and
       used in a forked child, where the counter is 1, goes on to the reopening below. */
    if (endpoint->fork_generation == generation)
        return 0;
    pthread_mutex_init(&endpoint->control_lock, NULL);
    pthread_mutex_init(&endpoint->read_lock, NULL);
    pthread_mutex_init(&endpoint->ready_lock, NULL);
    /* The 1 tells the backend that the channel was inherited through a fork; tsv_close passes 0
       for an ordinary close. */
    endpoint->backend->close(endpoint, 1);
    /* Both values describe traffic on the parent's channel and would be wrong for the new one. */
    endpoint->unsynced = 0;
    endpoint->failures_seen = 0;
    endpoint->fork_generation = generation;
    return endpoint->backend->open(endpoint);
}

tsv_endpoint *tsv_open_socket(const char *socket_path, int minor, int flags)
{
    return tsv_endpoint_start(tsv_endpoint_new(&tsv_socket_backend, minor, flags, socket_path));
}

tsv_endpoint *tsv_open_device(const char *device_path, int minor, int flags)
{
    return tsv_endpoint_start(tsv_endpoint_new(&tsv_device_backend, minor, flags, device_path));
}

/* Tries TOPICSVC_SOCKET first, then the device node, then the default socket under the unit root.
   An empty variable counts as unset. */
tsv_endpoint *tsv_open(int minor, int flags)
{
    const char *socket_path = getenv("TOPICSVC_SOCKET");
    char path[256];
    struct stat info;

    if (socket_path && socket_path[0])
        return tsv_open_socket(socket_path, minor, flags);
    /* Only a character device is accepted, so a missing node or an ordinary file at that path
       leads on to the socket. */
    if (unit_root_path(minor == TSV_MINOR_DEBUG ? "/dev/topicsvc_debug" : "/dev/topicsvc", path,
                       sizeof(path)) >= 0 &&
        stat(path, &info) == 0 && S_ISCHR(info.st_mode))
        return tsv_open_device(path, minor, flags);
    if (unit_root_path("/run/topicsvc.sock", path, sizeof(path)) < 0) {
        errno = ENAMETOOLONG;
        return NULL;
    }
    return tsv_open_socket(path, minor, flags);
}

void tsv_close(tsv_endpoint *endpoint)
{
    if (!endpoint)
        return;
    endpoint->backend->close(endpoint, 0);
    endpoint_free(endpoint);
}

long tsv_write(tsv_endpoint *endpoint, const void *record, size_t count)
{
    int result = ensure_own_channel(endpoint);
    if (result < 0)
        return result;
    return endpoint->backend->write(endpoint, record, count);
}

/* Sends head and body as one record. A backend with its own write_parts gets the pieces directly;
   otherwise they are joined here and sent with a single write, because two writes would make two
   records. */
long tsv_write_parts(tsv_endpoint *endpoint, const void *head, size_t head_length, const void *body,
                     size_t body_length)
{
    unsigned char small[512];
    unsigned char *record = small;
    size_t count = head_length + body_length;
    long result = ensure_own_channel(endpoint);
    if (result < 0)
        return result;
    if (endpoint->backend->write_parts)
        return endpoint->backend->write_parts(endpoint, head, head_length, body, body_length);
    /* Up to 512 bytes are joined on the stack; 513 or more take a heap buffer, freed below whether
       or not the write succeeds. */
    if (count > sizeof(small)) {
        record = (unsigned char *)malloc(count);
        if (!record)
            return -ENOMEM;
    }
    /* Copying through the kernel turns a bad caller pointer into -EFAULT, where memcpy would crash
       the process. */
    if (tsv_checked_read(record, head, head_length) < 0 ||
        tsv_checked_read(record + head_length, body, body_length) < 0)
        result = -EFAULT;
    else
        result = endpoint->backend->write(endpoint, record, count);
    if (record != small)
        free(record);
    return result;
}

long tsv_read_view(tsv_endpoint *endpoint, size_t count, const void **record)
{
    int result = ensure_own_channel(endpoint);
    if (result < 0)
        return result;
    /* read_view is optional in a backend; on -EOPNOTSUPP a caller can still use tsv_read. */
    if (!endpoint->backend->read_view)
        return -EOPNOTSUPP;
    return endpoint->backend->read_view(endpoint, count, record);
}

long tsv_read(tsv_endpoint *endpoint, void *buffer, size_t count)
{
    int result = ensure_own_channel(endpoint);
    if (result < 0)
        return result;
    return endpoint->backend->read(endpoint, buffer, count);
}

long tsv_ioctl(tsv_endpoint *endpoint, unsigned long command, void *argument)
{
    int result = ensure_own_channel(endpoint);
    if (result < 0)
        return result;
    return endpoint->backend->ioctl(endpoint, command, argument);
}

/* The const is cast away because the fork check may replace the channel. A descriptor obtained
   before a fork should therefore be asked for again in the child. */
int tsv_poll_fd(const tsv_endpoint *endpoint)
{
    if (ensure_own_channel((tsv_endpoint *)endpoint) < 0)
        return -1;
    return endpoint->backend->poll_fd(endpoint);
}

int tsv_set_nonblocking(tsv_endpoint *endpoint, int nonblocking)
{
    int result = ensure_own_channel(endpoint);
    if (result < 0)
        return result;
    return endpoint->backend->set_nonblocking(endpoint, nonblocking);
}

int tsv_set_posted_writes(tsv_endpoint *endpoint, int posted)
{
    int result = ensure_own_channel(endpoint);
    if (result < 0)
        return result;
    return endpoint->backend->set_posted_writes(endpoint, posted);
}

long tsv_flush(tsv_endpoint *endpoint)
{
    int result = ensure_own_channel(endpoint);
    if (result < 0)
        return result;
    return endpoint->backend->flush(endpoint);
}

long tsv_take_posted_failure(tsv_endpoint *endpoint, int *token_id)
{
    /* Cleared first, so that the early return below also leaves a defined token id. */
    if (token_id)
        *token_id = 0;
    if (ensure_own_channel(endpoint) < 0)
        return 0;
    return endpoint->backend->take_posted_failure(endpoint, token_id);
}

/* Failure is NULL, not MAP_FAILED as with mmap itself, and the backend's error is then moved into
   errno. */
void *tsv_mmap_region(tsv_endpoint *endpoint, size_t length, int prot, int flags, long offset)
{
    int error = 0;
    void *address;
    if (ensure_own_channel(endpoint) < 0)
        return NULL;
    address = endpoint->backend->mmap(endpoint, length, prot, flags, offset, &error);
    if (!address)
        errno = error;
    return address;
}

void *tsv_mmap(tsv_endpoint *endpoint, size_t length)
{
    return tsv_mmap_region(endpoint, length, 3 /* PROT_READ | PROT_WRITE */, 1 /* MAP_SHARED */, 0);
}

int tsv_munmap(tsv_endpoint *endpoint, void *address, size_t length)
{
    return endpoint->backend->munmap(endpoint, address, length);
}

int tsv_client_id(const tsv_endpoint *endpoint)
{
    return endpoint->client_id;
}

/* Has the kernel copy within this same process, so an unreadable source yields an error instead of
   a signal. A count of 0 succeeds without looking at either pointer. */
int tsv_checked_read(void *destination, const void *source, size_t count)
{
    struct iovec local = {destination, count};
    struct iovec remote = {(void *)source, count};
    if (count == 0)
        return 0;
    /* A transfer may stop at the first bad page. If 300 of 512 bytes arrive, the result is
       -EFAULT, and the destination may already be partly overwritten. */
    return process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == (ssize_t)count ? 0 : -EFAULT;
}

/* The mirror of tsv_checked_read: the destination is now the remote side, so it is the one that
   may be unwritable. */
int tsv_checked_write(void *destination, const void *source, size_t count)
{
    struct iovec local = {(void *)source, count};
    struct iovec remote = {destination, count};
    if (count == 0)
        return 0;
    return process_vm_writev(getpid(), &local, 1, &remote, 1, 0) == (ssize_t)count ? 0 : -EFAULT;
}

/* Tells how many bytes a command takes from its argument. 0 means there is nothing to copy in,
   while -1 marks a command that is not known here. */
long tsv_ioctl_in_size(unsigned long command, const void *argument, int *fault)
{
    (void)argument;
    *fault = 0;
    switch (command) {
    case TOPICSVC_CONNECT:
    case IOCTL_PS_TOKEN_LIST_COUNT:
    case TOPICSVC_FREE_MMAP:
    case TOPICSVC_GET_MMAP_AREA:
        return 0;
    case TOPICSVC_SET_APP_NAME:
    case TOPICSVC_TOKEN_REGISTER:
    case TOPICSVC_TOKEN_LOOKUP:
        return TOPICSVC_NAME_BLOCK_SIZE;
    case TOPICSVC_SET_BUFFER_SIZE:
    case TOPICSVC_SET_WAKE_USE_SYNC:
    case TOPICSVC_TOKEN_UNREGISTER:
    case IOCTL_PS_TOKEN_LIST:
    case TOPICSVC_TOKEN_ADD_WANTED:
    case TOPICSVC_TOKEN_REM_WANTED:
    case TOPICSVC_TOKEN_ADD_PROVIDED:
    case TOPICSVC_TOKEN_REM_PROVIDED:
    case TOPICSVC_USE_DIRECT_WRITES:
    case TOPICSVC_INIT_MMAP:
        return 4;
    default:
        return -1;
    }
}

long tsv_ioctl_out_size(unsigned long command, const void *argument)
{
    int32_t room;
    if (command == TOPICSVC_GET_MMAP_AREA)
        return 4;
    if (command != IOCTL_PS_TOKEN_LIST)
        return 0;
    /* For a token list, the argument's first four bytes hold the number of entries the caller has
       room for. An unreadable, zero or negative count gives size 0. */
    if (tsv_checked_read(&room, argument, sizeof(room)) < 0 || room <= 0)
        return 0;
    /* Limits the count so that the 4-byte head and the entries together stay within
       TSV_CLIENT_MAX_LIST_BYTES, however large a room the caller claims. A room of 3 below that
       limit gives 4 bytes plus three entries. */
    if ((long)room > (long)((TSV_CLIENT_MAX_LIST_BYTES - 4) / TOPICSVC_TOKEN_LIST_ENTRY_SIZE))
        room = (int32_t)((TSV_CLIENT_MAX_LIST_BYTES - 4) / TOPICSVC_TOKEN_LIST_ENTRY_SIZE);
    return 4 + (long)room * TOPICSVC_TOKEN_LIST_ENTRY_SIZE;
}
