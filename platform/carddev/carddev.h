/* Card device access: opens a card device node ("/dev/scada_ctl_a", "/dev/scada_io_a", ...)
 * as a file or, when the node is a Unix socket (the card-rack simulator), as a
 * SOCK_SEQPACKET connection. The descriptor behaves like the device's in both cases.
 *
 * Record mapping on a socket node (one device transfer = one socket record):
 *   - write:  one write call is one record holding exactly the bytes written. Control
 *             devices take one DriverRegisterRequest per record; I/O devices take whole
 *             32-bit words.
 *   - read:   one read call returns one record: the answer to the register read or
 *             driver request just written (count x 4 bytes), or one block of stream
 *             words (at most CARDDEV_STREAM_RECORD_MAX bytes) on I/O devices. A buffer
 *             shorter than the record truncates it, as a short device read would.
 *   - ioctl:  one record of exactly CARDDEV_IOCTL_RECORD_SIZE (11) bytes: the three bytes
 *             "IOC", the uint32 request, then the uint32 argument, little-endian. For
 *             requests of direction "write" with a 4-byte size (e.g. 0x40043301) the
 *             argument is a pointer and the pointed 32-bit value travels; every other
 *             request passes its argument by value. No valid write can be 11 bytes long
 *             (control records are 5 + 4n bytes, I/O writes whole words), so the record
 *             is unambiguous. The call returns 0 once the record is sent; requests the
 *             driver does not know fail locally with ENOTTY.
 * Plain read(2), write(2), select(2) and poll(2) work on the descriptor directly;
 * ioctl must go through carddev_ioctl. Every descriptor is close-on-exec.
 * Functions return -1 and set errno on failure, like the system calls they stand for. */
#ifndef CARDDEV_H
#define CARDDEV_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Opens the device node at a machine path (already mapped through unit_root_path).
 * flags are open(2) flags; O_NONBLOCK is honoured on sockets too. Returns a descriptor
 * or -1 (errno ENOENT when neither a device nor a socket exists there). */
int carddev_open(const char *path, int flags);

/* read(2) and write(2) on a card descriptor. */
ssize_t carddev_read(int fd, void *buffer, size_t length);
ssize_t carddev_write(int fd, const void *buffer, size_t length);

/* ioctl(2) on a device node; the ioctl record above on a socket node. */
int carddev_ioctl(int fd, unsigned long request, unsigned long argument);

/* Closes the descriptor. */
int carddev_close(int fd);

/* True when the descriptor is a socket node (the simulator), false for a real device. */
int carddev_is_socket(int fd);

#ifdef __cplusplus
}
#endif

#endif
