/* The serial side of the slave layer: the port and its line settings, RTS around
 * transmissions, the receivers of both framings and the poll. */
#define _GNU_SOURCE
#include "mbframe.h"

#include "unit_root.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

/* Runs the serial port of the slave: it opens and configures the line, collects bytes into one
   frame at a time, passes finished frames to the RTU or ASCII handler and transmits the answer.
   The single static port state is shared by all of it. The port must be initialised and then
   enabled before polling. Each poll call takes in at most one chunk or finishes one frame, so a
   frame may build up over several calls; RTU frames end by silence, ASCII frames by their line
   end. */
enum {
    EXTRA_FD_MAX = 8,
    IDLE_WAIT_MS = 100,                /* eMBPoll's wait when nothing arrives */
    ASCII_CHARACTER_TIMEOUT_MS = 1000, /* silence inside an ASCII frame that drops it */
    RTU_STALL_LIMIT_US = 50000, /* longest pause tolerated inside a frame whose function says more is due */
    WRITE_TIMEOUT_MS = 2000,    /* a transmission that cannot leave in this time is abandoned */
};

/* The initializer is positional and must follow the field order. Extra descriptors, RTS settings
   and the log hook are not reset by eMBInit or eMBClose, so they survive reopening the port. */
static struct {
    int fd;
    eMBMode mode;
    BOOL enabled;
    long t35Us; /* the RTU frame-end gap */
    int extra[EXTRA_FD_MAX];
    int extraCount;
    BOOL rtsControl;
    BOOL rtsSending;
    BOOL rtsReceiving;
    pxMBPortLogFunction log;
    /* Receiver. */
    UCHAR rx[MB_ASCII_LINE_MAX + 1];
    int rxCount;
    BOOL rxOverflow; /* more bytes came than a frame holds: dropped at its end */
    BOOL asciiInFrame;
    long long lastByteUs;
} port = {-1, MB_RTU, 0, 1750, {0}, 0, 0, 0, 1, NULL, {0}, 0, 0, 0, 0};

static long long monotonic_us(void)
{
    /* The monotonic clock does not jump when the system time is set, which would otherwise cut
       frames short or stretch timeouts. */
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000000LL + now.tv_nsec / 1000;
}

static void traffic(int type, const UCHAR *bytes, int length)
{
    if (port.log && length > 0)
        port.log(type, port.mode == MB_ASCII ? MB_LOG_PROTOCOL_ASCII : MB_LOG_PROTOCOL_RTU, bytes, length);
}

static speed_t speed_of(ULONG baud)
{
    switch (baud) {
    case 1200:
        return B1200;
    case 2400:
        return B2400;
    case 4800:
        return B4800;
    case 9600:
        return B9600;
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    case 57600:
        return B57600;
    case 115200:
        return B115200;
    case 230400:
        return B230400;
    case 460800:
        return B460800;
    case 921600:
        return B921600;
    default:
        /* Equal to B0, which asks a terminal to hang up, so eMBInit can treat 0 as an unsupported
           rate. */
        return 0;
    }
}

int xMBPortSerialGetHandle(void)
{
    return port.fd;
}

void xMBPortSerialSetRTSFlags(BOOL xLevelWhileSending, BOOL xLevelWhileReceiving)
{
    /* Only stores the levels; the line itself changes at the next eMBEnable or transmission. */
    port.rtsControl = 1;
    port.rtsSending = xLevelWhileSending ? 1 : 0;
    port.rtsReceiving = xLevelWhileReceiving ? 1 : 0;
}

void xMBPortSerialSetPortLogFunction(pxMBPortLogFunction pxLog)
{
    port.log = pxLog;
}

eMBErrorCode eMBPollAddExtraFD(int fd)
{
    if (fd < 0)
        return MB_EINVAL;
    if (port.extraCount >= EXTRA_FD_MAX)
        return MB_ENORES;
    port.extra[port.extraCount++] = fd;
    return MB_ENOERR;
}

static void set_rts(BOOL level)
{
    /* A port without modem lines (a pseudo-terminal) refuses: nothing to drive then. */
    int lines = 0;
    /* Reads the current modem lines first, so that only RTS changes and the others keep their
       level. */
    if (ioctl(port.fd, TIOCMGET, &lines) != 0)
        return;
    if (level)
        lines |= TIOCM_RTS;
    else
        lines &= ~TIOCM_RTS;
    ioctl(port.fd, TIOCMSET, &lines);
}

eMBErrorCode eMBInit(eMBMode eMode, UCHAR ucSlaveAddress, UCHAR ucPort, ULONG ulBaudRate, eMBParity eParity)
{
    if ((eMode != MB_RTU && eMode != MB_ASCII) || ucSlaveAddress < MB_ADDRESS_MIN ||
        ucSlaveAddress > MB_ADDRESS_MAX)
        return MB_EINVAL;
    const speed_t speed = speed_of(ulBaudRate);
    if (!speed || (eParity != MB_PAR_NONE && eParity != MB_PAR_ODD && eParity != MB_PAR_EVEN))
        return MB_EINVAL;
    /* Comes after the argument checks: a call with bad arguments leaves an open port running,
       while a later failure leaves no port open. */
    if (port.fd >= 0)
        eMBClose();

    char unitPath[32];
    char path[4096];
    snprintf(unitPath, sizeof(unitPath), "/dev/ttySP%u", (unsigned)ucPort);
    if (unit_root_path(unitPath, path, sizeof(path)) < 0)
        return MB_EPORTERR;
    /* Non-blocking, so that a full output buffer returns to transmit, which keeps its own
       deadline. */
    const int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return MB_EPORTERR;

    struct termios tio;
    memset(&tio, 0, sizeof(tio));
    if (tcgetattr(fd, &tio) != 0) {
        close(fd);
        return MB_EPORTERR;
    }
    cfmakeraw(&tio);
    /* Clears size, parity, second stop bit and hardware flow control first, because the settings
       below are only ORed in. PARENB without PARODD means even parity. */
    tio.c_cflag &= (tcflag_t) ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    tio.c_cflag |= CREAD | CLOCAL | (eMode == MB_ASCII ? CS7 : CS8);
    if (eParity == MB_PAR_ODD)
        tio.c_cflag |= PARENB | PARODD;
    else if (eParity == MB_PAR_EVEN)
        tio.c_cflag |= PARENB;
    /* Replaces all input flags: no software flow control or character translation, and bytes with
       parity errors are discarded. */
    tio.c_iflag = IGNPAR;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    cfsetispeed(&tio, speed);
    cfsetospeed(&tio, speed);
    if (tcsetattr(fd, TCSANOW, &tio) != 0) {
        close(fd);
        return MB_EPORTERR;
    }
    /* Bytes queued before the new settings took effect would otherwise be taken for the start of a
       frame. */
    tcflush(fd, TCIOFLUSH);

    /* Stored only once everything has succeeded, since fd >= 0 is how the other calls recognise an
       open port. */
    port.fd = fd;
    port.mode = eMode;
    port.enabled = 0;
    port.rxCount = 0;
    port.rxOverflow = 0;
    port.asciiInFrame = 0;
    /* 3.5 characters of 11 bits; fixed at 1.75 ms above 19200 baud. */
    port.t35Us = ulBaudRate > 19200 ? 1750 : (long)(3.5 * 11.0 * 1000000.0 / (double)ulBaudRate);
    mb_stack_configure(eMode, ucSlaveAddress);
    return MB_ENOERR;
}

eMBErrorCode eMBEnable(void)
{
    if (port.fd < 0 || port.enabled)
        return MB_EILLSTATE;
    port.enabled = 1;
    /* Drops a frame left half received when the port was disabled. */
    port.rxCount = 0;
    port.asciiInFrame = 0;
    if (port.rtsControl)
        set_rts(port.rtsReceiving);
    return MB_ENOERR;
}

eMBErrorCode eMBDisable(void)
{
    if (port.fd < 0)
        return MB_EILLSTATE;
    /* The port stays open; eMBPoll refuses to run until eMBEnable is called again. */
    port.enabled = 0;
    return MB_ENOERR;
}

eMBErrorCode eMBClose(void)
{
    if (port.fd < 0)
        return MB_EILLSTATE;
    close(port.fd);
    port.fd = -1;
    port.enabled = 0;
    return MB_ENOERR;
}

/* Sends a whole frame with RTS switched around it; false when the port failed. */
static BOOL transmit(const UCHAR *bytes, int length)
{
    if (port.rtsControl)
        set_rts(port.rtsSending);
    int sent = 0;
    /* One deadline for the whole frame, so a line that accepts a few bytes now and then cannot
       prolong it. */
    const long long deadline = monotonic_us() + (long long)WRITE_TIMEOUT_MS * 1000;
    BOOL ok = 1;
    while (sent < length) {
        const ssize_t n = write(port.fd, bytes + sent, (size_t)(length - sent));
        if (n > 0) {
            sent += (int)n;
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            ok = 0;
            break;
        }
        const long long left = deadline - monotonic_us();
        if (left <= 0) {
            ok = 0;
            break;
        }
        struct pollfd pfd = {port.fd, POLLOUT, 0};
        /* The added millisecond rounds up: with 400 us left the wait would be 0 and the loop would
           spin. */
        poll(&pfd, 1, (int)(left / 1000) + 1);
    }
    /* write only queues the bytes. Without waiting for them to leave, RTS would switch back in the
       middle of the frame. */
    tcdrain(port.fd);
    if (port.rtsControl)
        set_rts(port.rtsReceiving);
    /* Logs what was really accepted, which after a failure is less than the frame. */
    traffic(MB_LOG_WRITE, bytes, sent);
    return ok;
}

static void rtu_frame_end(void)
{
    const int length = port.rxCount;
    const BOOL overflow = port.rxOverflow;
    /* Cleared before the frame is handled; the bytes in rx stay valid because nothing is received
       until this returns. */
    port.rxCount = 0;
    port.rxOverflow = 0;
    traffic(MB_LOG_READ, port.rx, length);
    if (overflow || !port.enabled)
        return;
    UCHAR reply[MB_RTU_FRAME_MAX];
    const int answer = mb_rtu_handle_frame(port.rx, length, reply);
    if (answer > 0)
        transmit(reply, answer);
}

static void ascii_frame_end(void)
{
    const int length = port.rxCount;
    const BOOL overflow = port.rxOverflow;
    port.rxCount = 0;
    port.rxOverflow = 0;
    port.asciiInFrame = 0;
    if (overflow || !port.enabled)
        return;
    UCHAR logged[MB_ASCII_LINE_MAX + 3];
    logged[0] = ':';
    /* The receiver strips the colon and line end, so they are put back for the log. At most 512
       characters arrive here, which with the three added ones fit the buffer. */
    memcpy(logged + 1, port.rx, (size_t)length);
    logged[length + 1] = '\r';
    logged[length + 2] = '\n';
    traffic(MB_LOG_READ, logged, length + 3);
    UCHAR reply[MB_ASCII_LINE_MAX];
    const int answer = mb_ascii_handle_line(port.rx, length, reply);
    if (answer > 0)
        transmit(reply, answer);
}

/* ASCII characters: ":" starts a frame, CR LF ends it. */
static void ascii_take(const UCHAR *bytes, int count)
{
    for (int i = 0; i < count; ++i) {
        /* Only seven bits count, so 0xBA is taken as the colon 0x3A. */
        const UCHAR c = (UCHAR)(bytes[i] & 0x7F);
        /* A colon restarts the frame even in the middle of another one, which is how the receiver
           recovers after a lost line end. */
        if (c == ':') {
            port.asciiInFrame = 1;
            port.rxCount = 0;
            port.rxOverflow = 0;
            continue;
        }
        if (!port.asciiInFrame)
            continue;
        if (c == '\n') {
            /* The CR was stored like any other character and is only recognised and removed here.
               A bare LF abandons the frame. */
            if (port.rxCount > 0 && port.rx[port.rxCount - 1] == '\r') {
                --port.rxCount;
                ascii_frame_end();
            } else {
                port.asciiInFrame = 0;
                port.rxCount = 0;
            }
            continue;
        }
        if (port.rxCount < MB_ASCII_LINE_MAX)
            port.rx[port.rxCount++] = c;
        else
            port.rxOverflow = 1;
    }
}

static void rtu_take(const UCHAR *bytes, int count)
{
    /* Surplus bytes are not stored but set the overflow flag, so the frame is dropped as a whole
       at its end and not cut to size. */
    for (int i = 0; i < count; ++i) {
        if (port.rxCount < MB_RTU_FRAME_MAX)
            port.rx[port.rxCount++] = bytes[i];
        else
            port.rxOverflow = 1;
    }
}

/* Whether an RTU frame in progress ends after a gap of gapUs. */
static BOOL rtu_gap_ends_frame(long long gapUs)
{
    if (gapUs < port.t35Us)
        return 0;
    /* A pause inside a frame whose function says more bytes are due is waited out (a
     * pseudo-terminal or a USB adapter may deliver a frame in pieces), but not for long. */
    const int expected = mb_rtu_expected_length(port.rx, port.rxCount);
    /* With an expected length of 8 and 5 bytes in, a 5 ms gap keeps the frame open and 50 ms ends
       it. With no known length, a frame of fewer than 2 bytes gets the same patience. After an
       overflow there is nothing worth waiting for. */
    if (!port.rxOverflow && (expected == 0 ? port.rxCount < 2 : port.rxCount < expected))
        return gapUs >= RTU_STALL_LIMIT_US;
    return 1;
}

eMBErrorCode eMBPoll(void)
{
    if (port.fd < 0 || !port.enabled)
        return MB_EILLSTATE;
    struct pollfd fds[1 + EXTRA_FD_MAX];
    for (;;) {
        int timeoutMs = IDLE_WAIT_MS;
        const long long now = monotonic_us();
        /* An unfinished RTU frame needs microsecond waits, which ppoll offers; the idle and ASCII
           cases below manage with milliseconds. */
        if (port.mode == MB_RTU && port.rxCount > 0) {
            const long long gap = now - port.lastByteUs;
            if (rtu_gap_ends_frame(gap)) {
                rtu_frame_end();
                return MB_ENOERR;
            }
            /* Wake at the frame-end gap, or at the stall limit once past it. */
            long long wait = gap < port.t35Us ? port.t35Us - gap : RTU_STALL_LIMIT_US - gap;
            /* A lower limit, so a nearly expired gap does not turn into a series of tiny waits. */
            if (wait < 100)
                wait = 100;
            struct timespec ts = {(time_t)(wait / 1000000), (long)(wait % 1000000) * 1000};
            fds[0].fd = port.fd;
            fds[0].events = POLLIN;
            fds[0].revents = 0;
            for (int i = 0; i < port.extraCount; ++i) {
                fds[1 + i].fd = port.extra[i];
                fds[1 + i].events = POLLIN;
                fds[1 + i].revents = 0;
            }
            const int ready = ppoll(fds, (nfds_t)(1 + port.extraCount), &ts, NULL);
            if (ready < 0 && errno != EINTR)
                return MB_EPORTERR;
            /* Timeout or signal: go round again and measure the gap anew, which is where the frame
               end is noticed. */
            if (ready <= 0)
                continue;
        } else {
            if (port.mode == MB_ASCII && port.asciiInFrame) {
                const long long silentMs = (now - port.lastByteUs) / 1000;
                /* The partial line is dropped without an answer or a log entry. */
                if (silentMs >= ASCII_CHARACTER_TIMEOUT_MS) {
                    port.asciiInFrame = 0;
                    port.rxCount = 0;
                    port.rxOverflow = 0;
                    return MB_ENOERR;
                }
                /* Shortens the wait to the remaining silence: after 950 ms it is 51 ms instead of
                   100, the extra one making sure the limit has passed on waking. */
                if (ASCII_CHARACTER_TIMEOUT_MS - silentMs < timeoutMs)
                    timeoutMs = (int)(ASCII_CHARACTER_TIMEOUT_MS - silentMs) + 1;
            }
            fds[0].fd = port.fd;
            fds[0].events = POLLIN;
            fds[0].revents = 0;
            for (int i = 0; i < port.extraCount; ++i) {
                fds[1 + i].fd = port.extra[i];
                fds[1 + i].events = POLLIN;
                fds[1 + i].revents = 0;
            }
            const int ready = poll(fds, (nfds_t)(1 + port.extraCount), timeoutMs);
            if (ready < 0 && errno != EINTR)
                return MB_EPORTERR;
            if (ready <= 0)
                return MB_ENOERR;
        }
        if (fds[0].revents & (POLLERR | POLLNVAL))
            return MB_EPORTERR;
        /* A hang-up is read as well, because bytes may still be queued behind it. */
        if (fds[0].revents & (POLLIN | POLLHUP)) {
            UCHAR chunk[512];
            const ssize_t n = read(port.fd, chunk, sizeof(chunk));
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                return MB_EPORTERR;
            if (n > 0) {
                /* One chunk per call, so that a line full of noise never keeps the caller
                 * from its other work; the frame in progress waits for the next call. */
                port.lastByteUs = monotonic_us();
                if (port.mode == MB_RTU)
                    rtu_take(chunk, (int)n);
                else
                    ascii_take(chunk, (int)n);
                return MB_ENOERR;
            } else if (n == 0 || (fds[0].revents & POLLHUP)) {
                /* The other side of a pseudo-terminal went away: nothing to read until it
                 * comes back; wait rather than spin. */
                struct timespec pause = {0, 20 * 1000000L};
                nanosleep(&pause, NULL);
            }
        }
        for (int i = 0; i < port.extraCount; ++i) {
            /* Any event counts, not just readable data, so a closed or failed extra descriptor
               also ends the wait. */
            if (fds[1 + i].revents)
                return MB_ENOERR;
        }
    }
}
