/* The bus core as its hosts see it: one device, open handles on minor 0 (records,
 * control commands, shared area) or minor 1 (the trace log), and the file operations.
 * Hosts (kernel module, topicsvcd, in-process) call these from their own entry points;
 * buffer and argument addresses are in the caller's space and are only touched through
 * tsv_copy_from_caller / tsv_copy_to_caller. Results are byte counts or 0, or negative
 * errno values exactly as the device returns them. */
#ifndef TOPICSVC_CORE_H
#define TOPICSVC_CORE_H

#include "../include/topicsvc_ioctl.h"
#include "tsv_os.h"

#ifdef __cplusplus
extern "C" {
#endif

struct topicsvc_dev;
struct topicsvc_handle;
struct tsv_area;

/* Poll mask bits, with the Linux values. */
#define TSV_POLLIN 0x0001
#define TSV_POLLOUT 0x0004
#define TSV_POLLRDNORM 0x0040
#define TSV_POLLWRNORM 0x0100

/* Creates the device with an empty registry and starts its two periodic timers. NULL
 * when memory runs out. */
struct topicsvc_dev *topicsvc_dev_create(void);
/* Stops the timers and frees the device; every handle must be released first. */
void topicsvc_dev_destroy(struct topicsvc_dev *dev);

/* Opens minor 0 or 1: 0 and *handle set, or -ENOMEM / -ENXIO. */
int topicsvc_open(struct topicsvc_dev *dev, int minor, struct topicsvc_handle **handle);
/* Closes the handle: gives back its tokens, frees its queue and shared area. */
void topicsvc_release(struct topicsvc_handle *handle);

/* Reads one record (minor 0) or trace text (minor 1). */
long topicsvc_read(struct topicsvc_handle *handle, void *buffer, size_t count, int nonblock);
/* Writes one record (minor 0); minor 1 accepts nothing and returns 0. */
long topicsvc_write(struct topicsvc_handle *handle, const void *buffer, size_t count);
/* Takes the head record out of a minor-0 queue as a read would, without copying it (a
 * user-space host whose client already holds a copy): its length, or -EAGAIN when none
 * can be taken (the queue is empty, a reader holds the head, or the queue was reset). */
long topicsvc_skip_record(struct topicsvc_handle *handle);
/* Takes up to count head records out as topicsvc_skip_record would, under one lock: how
 * many (their bytes in *bytes), or -EAGAIN when none could be taken. After a reset the
 * result is -EAGAIN even if some were taken before it. */
long topicsvc_skip_records(struct topicsvc_handle *handle, uint32_t count, uint32_t *bytes);
/* As topicsvc_write, for a record already in the host's own memory (a user-space host
 * that received it): the same checks, results and traces, without copying it first. */
long topicsvc_write_local(struct topicsvc_handle *handle, const void *record, size_t count);
/* A control command; argument is the caller's address of the command's argument block. */
long topicsvc_ioctl(struct topicsvc_handle *handle, unsigned int command, void *argument);
/* The current poll mask (TSV_POLL* bits). */
unsigned topicsvc_poll(struct topicsvc_handle *handle);
/* The wait queue that is woken whenever the poll mask may have changed. */
tsv_waitq *topicsvc_poll_waitq(struct topicsvc_handle *handle);
/* The wait queue of every minor-1 reader (woken on each trace line). */
tsv_waitq *topicsvc_poll_waitq_of_device(struct topicsvc_dev *dev);

/* Checks a mapping request of the shared area (length in bytes, file offset in pages)
 * and on success returns the area with a reference the mapping holds until it calls
 * tsv_area_put. 0, -ENXIO (too long, no area, non-zero offset) or -EINVAL (writable
 * and not shared). */
int topicsvc_mmap(struct topicsvc_handle *handle, unsigned long length, int writable, int shared,
                  unsigned long page_offset, struct tsv_area **area);
void tsv_area_get(struct tsv_area *area);
void tsv_area_put(struct tsv_area *area);
void *tsv_area_memory(const struct tsv_area *area);
size_t tsv_area_bytes(const struct tsv_area *area);
long tsv_area_os_handle(const struct tsv_area *area);

int topicsvc_handle_minor(const struct topicsvc_handle *handle);
int topicsvc_handle_client_id(const struct topicsvc_handle *handle);

/* Copies every trace line, whether or not a minor-1 reader is attached, to echo (user
 * hosts use it for a debug echo; NULL turns it off). Called with the trace lock held. */
void topicsvc_set_trace_echo(struct topicsvc_dev *dev, void (*echo)(const char *line, void *context),
                             void *context);

/* Test seams: the next token and client identifiers to draw, and timer run counts. */
void topicsvc_set_next_ids(struct topicsvc_dev *dev, int token_next_id, int client_next_id);
int topicsvc_timer_runs(struct topicsvc_dev *dev, int slow);

#ifdef __cplusplus
}
#endif

#endif
