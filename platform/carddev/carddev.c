/* Card device access over a device node or the simulator's SOCK_SEQPACKET sockets. */
#define _GNU_SOURCE
#include "carddev.h"
#include "carddev_protocol.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

/* ioctl direction and size fields (the Linux generic encoding). */
#define CARDDEV_IOC_DIRECTION(request) (((request) >> 30) & 3u)
#define CARDDEV_IOC_SIZE(request) (((request) >> 16) & 0x3FFFu)
#define CARDDEV_IOC_WRITE 1u

int carddev_open(const char *path, int flags)
{
    struct stat info;
    if (stat(path, &info) < 0)
        return -1;
    if (!S_ISSOCK(info.st_mode))
        return open(path, flags | O_CLOEXEC);

    struct sockaddr_un address;
    memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    if (strlen(path) >= sizeof(address.sun_path)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    strcpy(address.sun_path, path);
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (connect(fd, (struct sockaddr *)&address, sizeof(address)) < 0) {
        int saved = errno;
        close(fd);
        errno = saved == ECONNREFUSED ? ENXIO : saved;
        return -1;
    }
    if ((flags & O_NONBLOCK) && fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) < 0) {
        int saved = errno;
        close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

/* Calls interrupted by a signal are repeated: a read or write that returned EINTR has not
 * happened, and giving up would leave the card's answer queued for the next request. */
ssize_t carddev_read(int fd, void *buffer, size_t length)
{
    ssize_t got;
    do
        got = read(fd, buffer, length);
    while (got < 0 && errno == EINTR);
    return got;
}

ssize_t carddev_write(int fd, const void *buffer, size_t length)
{
    /* An empty record would read as end of file at the card's end: nothing is sent. */
    if (length == 0)
        return 0;
    ssize_t sent;
    do
        sent = write(fd, buffer, length);
    while (sent < 0 && errno == EINTR);
    return sent;
}

int carddev_is_socket(int fd)
{
    struct stat info;
    return fstat(fd, &info) == 0 && S_ISSOCK(info.st_mode);
}

/* RTC_RD_TIME on a socket node: the request record, then one answer record of the time. */
static int carddev_read_clock(int fd, void *time)
{
    if (!time) {
        errno = EFAULT;
        return -1;
    }
    uint8_t record[CARDDEV_IOCTL_RECORD_SIZE];
    memcpy(record, CARDDEV_IOCTL_MAGIC, 3);
    carddev_put_u32(record + 3, CARDDEV_IOCTL_RTC_RD_TIME);
    carddev_put_u32(record + 7, 0);
    if (send(fd, record, sizeof(record), MSG_NOSIGNAL) != (ssize_t)sizeof(record))
        return -1;
    uint8_t answer[CARDDEV_RTC_TIME_SIZE + 1];
    ssize_t got;
    do {
        got = recv(fd, answer, sizeof(answer), 0);
    } while (got < 0 && errno == EINTR);
    if (got != CARDDEV_RTC_TIME_SIZE) {
        errno = got < 0 ? errno : EIO;
        return -1;
    }
    memcpy(time, answer, CARDDEV_RTC_TIME_SIZE);
    return 0;
}

int carddev_ioctl(int fd, unsigned long request, unsigned long argument)
{
    if (!carddev_is_socket(fd))
        return ioctl(fd, request, argument);

    if (request == CARDDEV_IOCTL_RTC_RD_TIME)
        return carddev_read_clock(fd, (void *)argument);
    if (request != CARDDEV_IOCTL_STREAM_ON && request != CARDDEV_IOCTL_SPI_CLOCK) {
        errno = ENOTTY;
        return -1;
    }
    uint32_t value = (uint32_t)argument;
    if (CARDDEV_IOC_DIRECTION(request) == CARDDEV_IOC_WRITE && CARDDEV_IOC_SIZE(request) == 4) {
        if (argument == 0) {
            errno = EFAULT;
            return -1;
        }
        int32_t pointed;
        memcpy(&pointed, (const void *)argument, sizeof(pointed));
        value = (uint32_t)pointed;
    }
    uint8_t record[CARDDEV_IOCTL_RECORD_SIZE];
    memcpy(record, CARDDEV_IOCTL_MAGIC, 3);
    carddev_put_u32(record + 3, (uint32_t)request);
    carddev_put_u32(record + 7, value);
    ssize_t sent;
    do
        sent = send(fd, record, sizeof(record), MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    if (sent != (ssize_t)sizeof(record))
        return -1;
    return 0;
}

int carddev_close(int fd)
{
    return close(fd);
}
