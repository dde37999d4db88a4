/* Multi-process fan-out check on the topicsvc device node: two writer processes send
 * records on one token while two readers receive every record in per-writer order and a
 * stalled reader keeps exactly what its default queue holds, losing the rest with one
 * trace line each. Exits 0 when every check holds.
 * Environment: TOPICSVC_DEVICE (default /dev/topicsvc), TOPICSVC_DEBUG_DEVICE (default
 * /dev/topicsvc_debug). */
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "topicsvc_ioctl.h"

/* Forks two writers and three readers, pushes 200 records through the device and checks content,
   order and losses. The parent opens the trace log first, waits until all readers have subscribed,
   releases the writers, and lets the stalled reader go only after both writers have exited. Pipes
   carry these signals one byte at a time, and each child reports its result through its exit
   status. With all children gone, the parent counts the stalled reader's drop lines in the log. */
#define RECORDS_PER_WRITER 100
#define WRITERS 2
#define RECORD_SIZE 64
#define DEFAULT_QUEUE 8192
/* 8192 / 64 = 128 records fit, so of the 200 sent the stalled reader must lose 72. */
#define STALLED_KEEPS (DEFAULT_QUEUE / RECORD_SIZE)
#define TOKEN_NAME "FanoutCheck.record"
#define STALLED_NAME "fanout-stalled"

struct record {
    struct ps_message header;
    int32_t writer;
    int32_t sequence;
    /* The 16 bytes taken off are the header and the two int32 fields, which leaves 48 of fill and
       makes the struct exactly RECORD_SIZE, the count every read and write is checked against. */
    uint8_t fill[RECORD_SIZE - 16];
};

static const char *device_path;
static const char *debug_path;

static void fail(const char *format, ...) __attribute__((format(printf, 1, 2), noreturn));
static void fail(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    fprintf(stdout, "fanout-check [%d] FAIL: ", (int)getpid());
    vfprintf(stdout, format, args);
    fputc('\n', stdout);
    va_end(args);
    /* _exit does not flush stdio, so the message has to be pushed out by hand. */
    fflush(stdout);
    _exit(1);
}

static int open_client(const char *name)
{
    /* The block is zeroed because the ioctl is handed a fixed-size block, not just the string;
       snprintf cuts a name that is too long and keeps the terminator. */
    char block[TOPICSVC_NAME_BLOCK_SIZE] = {0};
    int fd = open(device_path, O_RDWR | O_CLOEXEC);
    if (fd < 0)
        fail("open %s: %s", device_path, strerror(errno));
    snprintf(block, sizeof block, "%s", name);
    if (ioctl(fd, TOPICSVC_SET_APP_NAME, block) != 0)
        fail("SET_APP_NAME: %s", strerror(errno));
    return fd;
}

static int register_token(int fd)
{
    char block[TOPICSVC_NAME_BLOCK_SIZE] = {0};
    int id;
    snprintf(block, sizeof block, "%s", TOKEN_NAME);
    id = ioctl(fd, TOPICSVC_TOKEN_REGISTER, block);
    /* Besides the -1 of a failed ioctl, ids 0 and 1 are also rejected. */
    if (id < 2)
        fail("TOKEN_REGISTER returned %d (%s)", id, strerror(errno));
    return id;
}

static void fill_record(struct record *r, int token, int writer, int sequence)
{
    /* check_record compares whole structs with memcmp, so every byte has to be determined by the
       arguments. */
    memset(r, 0, sizeof *r);
    r->header.length = sizeof *r;
    r->header.token_id = token;
    r->writer = writer;
    r->sequence = sequence;
    /* Each byte depends on writer, sequence and position, so mixed-up or shifted payloads show:
       writer 1, sequence 2 gives 33, 34 and so on up to 80. */
    for (size_t i = 0; i < sizeof r->fill; ++i)
        r->fill[i] = (uint8_t)(writer * 31 + sequence + i);
}

/* Checks one received record against the next expected sequence of its writer. */
static void check_record(const struct record *r, int token, int *next, const char *who)
{
    struct record expected;
    /* The writer number is range-checked before anything else uses it, because it indexes next[]
       below. */
    if (r->header.length != RECORD_SIZE || r->header.token_id != token || r->writer < 0 ||
        r->writer >= WRITERS)
        fail("%s: bad record header (length %d token %d writer %d)", who, r->header.length,
             r->header.token_id, r->writer);
    /* Each writer counts from 0 without gaps, so this one comparison catches a lost, repeated or
       reordered record. Nothing is assumed about how the two writers interleave. */
    if (r->sequence != next[r->writer])
        fail("%s: writer %d record %d arrived when %d was expected", who, r->writer, r->sequence,
             next[r->writer]);
    /* The record is rebuilt from its own writer and sequence, both already verified, and must
       match byte for byte. */
    fill_record(&expected, token, r->writer, r->sequence);
    if (memcmp(&expected, r, sizeof expected) != 0)
        fail("%s: payload of writer %d record %d differs", who, r->writer, r->sequence);
    next[r->writer]++;
}

static void wait_byte(int fd)
{
    char c;
    /* One byte releases one waiter; end of file or an error counts as a failure. */
    if (read(fd, &c, 1) != 1)
        fail("synchronisation pipe closed");
}

static void send_byte(int fd)
{
    if (write(fd, "x", 1) != 1)
        fail("synchronisation pipe: %s", strerror(errno));
}

/* A reader that receives everything: blocking reads, or poll plus non-blocking reads. */
static void live_reader(int use_poll, int ready_fd)
{
    const char *who = use_poll ? "poll reader" : "blocking reader";
    int fd = open_client(who);
    int token = register_token(fd);
    /* 2 * 100 * 64 = 12800 bytes holds every record of the run, so this reader loses nothing even
       if it is not scheduled until all writes are done. The default 8192 would not be enough. */
    int queue = WRITERS * RECORDS_PER_WRITER * RECORD_SIZE;
    int next[WRITERS] = {0};
    struct record r;

    if (ioctl(fd, TOPICSVC_SET_BUFFER_SIZE, &queue) != 0)
        fail("%s: SET_BUFFER_SIZE: %s", who, strerror(errno));
    if (ioctl(fd, TOPICSVC_TOKEN_ADD_WANTED, &token) != 1)
        fail("%s: TOKEN_ADD_WANTED: %s", who, strerror(errno));
    if (use_poll)
        fcntl(fd, F_SETFL, O_NONBLOCK);
    /* Ready is reported only after the token is wanted; a writer released earlier could send
       records this reader would never receive. */
    send_byte(ready_fd);
    for (int got = 0; got < WRITERS * RECORDS_PER_WRITER;) {
        ssize_t n;
        if (use_poll) {
            struct pollfd p = {fd, POLLIN, 0};
            /* The 60-second limit turns a missing record into a failure instead of an endless
               wait. */
            if (poll(&p, 1, 60000) != 1 || !(p.revents & POLLIN))
                fail("%s: poll gave no record after %d records", who, got);
        }
        n = read(fd, &r, sizeof r);
        /* No other process reads from this descriptor, so a record that poll announced cannot have
           been taken by someone else. */
        if (n < 0 && errno == EAGAIN)
            fail("%s: poll said readable but the read found nothing", who);
        if (n != RECORD_SIZE)
            fail("%s: read returned %zd (%s)", who, n, n < 0 ? strerror(errno) : "short");
        check_record(&r, token, next, who);
        ++got;
    }
    close(fd);
    printf("fanout-check %s: %d records from %d writers, in order\n", who, WRITERS * RECORDS_PER_WRITER,
           WRITERS);
    _exit(0);
}

/* A reader that reads nothing until every write is done. */
static void stalled_reader(int ready_fd, int go_fd)
{
    const char *who = "stalled reader";
    int fd = open_client(STALLED_NAME);
    int token = register_token(fd);
    int next[WRITERS] = {0};
    int got = 0;
    struct record r;
    struct pollfd p = {fd, POLLIN | POLLOUT, 0};

    if (ioctl(fd, TOPICSVC_TOKEN_ADD_WANTED, &token) != 1)
        fail("%s: TOKEN_ADD_WANTED: %s", who, strerror(errno));
    send_byte(ready_fd);
    wait_byte(go_fd);
    /* Non-blocking mode lets the loop below end with EAGAIN once the queue is empty, instead of
       waiting for more. */
    fcntl(fd, F_SETFL, O_NONBLOCK);
    for (;;) {
        ssize_t n = read(fd, &r, sizeof r);
        if (n < 0 && errno == EAGAIN)
            break;
        if (n != RECORD_SIZE)
            fail("%s: read returned %zd (%s)", who, n, n < 0 ? strerror(errno) : "short");
        /* Records of the two writers interleave, each writer's stay in order. */
        check_record(&r, token, next, who);
        ++got;
    }
    /* Together with the sequence checks in the loop this shows that the oldest records were kept
       and the later ones dropped: a gap in either writer's numbers would already have failed. */
    if (got != STALLED_KEEPS)
        fail("%s: kept %d records, the %d-byte queue holds %d", who, got, DEFAULT_QUEUE, STALLED_KEEPS);
    /* The comparison is exact, so POLLIN or an error bit next to POLLOUT also fails. */
    if (poll(&p, 1, 0) != 1 || p.revents != POLLOUT)
        fail("%s: empty queue polls 0x%x, expected writable only", who, p.revents);
    close(fd);
    printf("fanout-check %s: kept the first %d records\n", who, got);
    _exit(0);
}

static void writer(int index, int token_fd_unused, int go_fd)
{
    int fd = open_client(index == 0 ? "writer-0" : "writer-1");
    int token = register_token(fd);
    struct record r;
    (void)token_fd_unused;

    /* The client is opened and the token registered before the wait, so once released a writer
       only has to send. */
    wait_byte(go_fd);
    for (int i = 0; i < RECORDS_PER_WRITER; ++i) {
        ssize_t n;
        fill_record(&r, token, index, i);
        n = write(fd, &r, sizeof r);
        if (n != RECORD_SIZE)
            fail("writer %d: write %d returned %zd (%s)", index, i, n, n < 0 ? strerror(errno) : "");
    }
    close(fd);
    _exit(0);
}

static pid_t spawn(void (*body)(void *), void *arg)
{
    pid_t pid = fork();
    if (pid < 0)
        fail("fork: %s", strerror(errno));
    if (pid == 0) {
        body(arg);
        /* Keeps a child whose body returns from running on into the parent's part of main. */
        _exit(0);
    }
    return pid;
}

struct pipes {
    int ready[2];
    int go_writers[2];
    int go_stalled[2];
};

/* Filled in before the first fork, so every child inherits the same pipes; index 0 is the read end
   and 1 the write end. */
static struct pipes g_pipes;
static void run_blocking(void *arg)
{
    (void)arg;
    live_reader(0, g_pipes.ready[1]);
}
static void run_polling(void *arg)
{
    (void)arg;
    live_reader(1, g_pipes.ready[1]);
}
static void run_stalled(void *arg)
{
    (void)arg;
    stalled_reader(g_pipes.ready[1], g_pipes.go_stalled[0]);
}
static void run_writer(void *arg)
{
    /* The pointer carries the writer's index itself, not an address. */
    writer((int)(intptr_t)arg, -1, g_pipes.go_writers[0]);
}

/* Reads the trace log gathered so far and counts the stalled reader's drop lines. */
static int count_drops(int debug_fd, int *stalled_id)
{
    static char text[256 * 1024];
    size_t used = 0;
    int drops = 0;
    for (;;) {
        /* One byte is held back for the terminator. The descriptor is non-blocking, so the loop
           ends when the log is drained or the buffer is full. */
        ssize_t n = read(debug_fd, text + used, sizeof text - 1 - used);
        if (n <= 0)
            break;
        used += (size_t)n;
        if (used == sizeof text - 1)
            break;
    }
    text[used] = 0;
    /* Turning newlines into terminators makes each line a string of its own, so sscanf cannot
       match across lines and both passes can step by strlen + 1. */
    for (size_t i = 0; i < used; ++i)
        if (text[i] == '\n')
            text[i] = 0;
    *stalled_id = -1;
    /* Drop lines carry only a client id, and the line that links the id to a name is written when
       the client goes away, after its drops. The id is therefore found in a first pass and the
       drops counted in a second. */
    for (char *line = text; line < text + used; line += strlen(line) + 1) {
        int id, hwm, capacity;
        char name[80];
        /* The width 79 leaves room for the terminator in name[80]. */
        if (sscanf(line, "client_destroy client %d (\"%79[^\"]\") - fifo high water mark %d out of %d", &id,
                   name, &hwm, &capacity) == 4 &&
            strcmp(name, STALLED_NAME) == 0) {
            *stalled_id = id;
            if (hwm != DEFAULT_QUEUE || capacity != DEFAULT_QUEUE)
                fail("stalled reader high-water mark %d of %d, expected a full %d-byte queue", hwm, capacity,
                     DEFAULT_QUEUE);
        }
    }
    for (char *line = text; line < text + used; line += strlen(line) + 1) {
        int id, room, needed;
        if (sscanf(line, "topicsvc client_write client id %d kfifo_in NO SPACE FOR MESSAGE got %d, needed %d",
                   &id, &room, &needed) == 3 &&
            id == *stalled_id) {
            /* 8192 is a multiple of 64, so a queue that refuses a record is completely full and
               has 0 bytes of room, not a remainder. */
            if (room != 0 || needed != RECORD_SIZE)
                fail("drop line says room %d needed %d", room, needed);
            ++drops;
        }
    }
    return drops;
}

int main(void)
{
    pid_t readers[3], writers[WRITERS];
    int status, failed = 0, debug_fd, stalled_id, drops;

    /* Children leave through _exit, which drops buffered output; with line buffering each finished
       line is already written, and a fork does not copy pending text. */
    setvbuf(stdout, NULL, _IOLBF, 0);
    device_path = getenv("TOPICSVC_DEVICE") ? getenv("TOPICSVC_DEVICE") : "/dev/topicsvc";
    debug_path = getenv("TOPICSVC_DEBUG_DEVICE") ? getenv("TOPICSVC_DEBUG_DEVICE") : "/dev/topicsvc_debug";
    if (pipe(g_pipes.ready) || pipe(g_pipes.go_writers) || pipe(g_pipes.go_stalled))
        fail("pipe: %s", strerror(errno));
    /* The first reader of the debug minor receives the trace log from now on. */
    debug_fd = open(debug_path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (debug_fd < 0)
        fail("open %s: %s", debug_path, strerror(errno));

    readers[0] = spawn(run_blocking, NULL);
    readers[1] = spawn(run_polling, NULL);
    readers[2] = spawn(run_stalled, NULL);
    for (int i = 0; i < WRITERS; ++i)
        writers[i] = spawn(run_writer, (void *)(intptr_t)i);
    /* The bytes are not told apart: three of them mean that all three readers have subscribed. */
    for (int i = 0; i < 3; ++i)
        wait_byte(g_pipes.ready[0]);
    for (int i = 0; i < WRITERS; ++i)
        send_byte(g_pipes.go_writers[1]);
    /* The stalled reader must stay idle until the last write; reading earlier would free room and
       more than 128 records would get through. */
    for (int i = 0; i < WRITERS; ++i) {
        if (waitpid(writers[i], &status, 0) != writers[i] || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            failed = 1;
    }
    send_byte(g_pipes.go_stalled[1]);
    for (int i = 0; i < 3; ++i) {
        /* A failure is only noted here, so the remaining children are still waited for. */
        if (waitpid(readers[i], &status, 0) != readers[i] || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            failed = 1;
    }
    if (failed)
        fail("a writer or reader process failed");

    /* All clients are closed by now, so both the drop lines and the client_destroy line have had
       their chance to be logged. */
    drops = count_drops(debug_fd, &stalled_id);
    close(debug_fd);
    /* Checked before the drop count, which means nothing without the client's id. */
    if (stalled_id < 0)
        fail("no client_destroy trace line for the stalled reader");
    if (drops != WRITERS * RECORDS_PER_WRITER - STALLED_KEEPS)
        fail("stalled reader (client %d): %d drop lines, expected %d", stalled_id, drops,
             WRITERS * RECORDS_PER_WRITER - STALLED_KEEPS);
    printf("fanout-check: stalled reader client %d lost %d records with one trace line each\n", stalled_id,
           drops);
    printf("fanout-check: PASS\n");
    return 0;
}
