/* The device, registry, open handle, client and text-ring structures of the bus core. */
#ifndef TSV_SERVICE_H
#define TSV_SERVICE_H

#include "tokens.h"
#include "topicsvc.h"
#include "tsv_fifo.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TSV_TEXT_RING_SIZE 16384
#define TSV_TRACE_SCRATCH_SIZE 8192
#define TSV_STACK_RECORD_SIZE 256
#define TSV_CLIENT_NAME_SIZE 64
#define TSV_TOKEN_ID_START 1
#define TSV_CLIENT_ID_START 1

/* Text ring of one handle; receives the trace log while it is the debug reader's. */
struct msg_buf {
    char buf[TSV_TEXT_RING_SIZE];
    int next_in;                          /* where the next byte goes */
    int next_out;                         /* where the reader takes the next byte */
    tsv_mutex sem;                        /* guards buf, next_in, next_out */
    char scratch[TSV_TRACE_SCRATCH_SIZE]; /* buf_printf formatting, under sem */
};

struct ps_service {
    struct tsv_list tokens;          /* every live token, oldest first; mutex_token */
    struct ps_token_hash token_hash; /* mutex_token */
    tsv_atomic_t token_next_id;
    tsv_mutex mutex_token;   /* token list, hashes, token/entry links */
    struct tsv_list clients; /* open clients, oldest first; mutex_clients */
    tsv_mutex mutex_clients; /* clients, client-id allocation, fan-out */
    tsv_atomic_t client_next_id;
    struct topicsvc_dev *dev;
};

/* A client's shared memory area; lives while the client or a mapping holds it. */
struct tsv_area {
    tsv_atomic_t refs;
    void *memory;
    size_t bytes; /* allocated bytes (size plus slack, whole pages) */
    int size;     /* usable bytes */
    long os_handle;
};

struct ps_client {
    struct tsv_list list; /* in service->clients; mutex_clients */
    struct ps_service *service;
    tsv_mutex mutex_wanted; /* tokens_wanted */
    struct tsv_list tokens_wanted;
    tsv_mutex mutex_provided; /* tokens_provided */
    struct tsv_list tokens_provided;
    tsv_mutex mutex_refs; /* token_refs */
    struct tsv_list token_refs;
    int id; /* -1 until the open completes */
    char client_name[TSV_CLIENT_NAME_SIZE];
    unsigned long last_activity; /* ticks of the last successful write */
    int write_use_direct;
    tsv_mutex mutex_area; /* vmalloc_area and vmalloc_size */
    struct tsv_area *vmalloc_area;
    int vmalloc_size;
    int vmalloc_has_message;
    struct tsv_fifo write_fifo;       /* incoming records; mutex_write */
    tsv_mutex mutex_write;            /* write_fifo, write_max_used, taking records out */
    tsv_atomic_t write_message_count; /* whole records in write_fifo */
    unsigned write_max_used;          /* high-water mark of write_fifo; mutex_write */
    tsv_waitq write_wait;             /* readers and pollers of this client */
    int wake_use_sync;
    /* A reader copies the head record out without mutex_write, so writers never wait on
     * a slow caller buffer; the head stays queued (and its bytes counted) meanwhile.
     * Both fields under mutex_write. */
    int read_reserved;  /* the head record is being copied out */
    int read_contended; /* someone waits for read_reserved to clear */
};

struct topicsvc_handle {
    struct tsv_list list; /* in dev->handles; service.mutex_clients */
    struct topicsvc_dev *dev;
    int devno; /* minor: 0 or 1 */
    struct msg_buf buf;
    struct ps_client client;
};

struct topicsvc_dev {
    tsv_mutex sem; /* taken by nothing; kept for layout */
    struct ps_service service;
    int debug_flags;
    struct tsv_list handles; /* newest first; service.mutex_clients */
    tsv_waitq wait;          /* debug-text readers */
    tsv_timer timer;
    unsigned long timer_delay;
    tsv_timer timer_slow;
    unsigned long timer_delay_slow;
    tsv_atomic_t timer_runs;
    tsv_atomic_t timer_slow_runs;
    int ref_count[2];             /* open handles per minor; service.mutex_clients */
    struct msg_buf *buf_messages; /* ring receiving the trace log; buf_messages_sem */
    tsv_mutex buf_messages_sem;   /* buf_messages and trace_scratch */
    char trace_scratch[TSV_TRACE_SCRATCH_SIZE];
    void (*trace_echo)(const char *line, void *context); /* buf_messages_sem */
    void *trace_echo_context;
};

static inline void token_unlock(struct ps_service *service)
{
    tsv_mutex_unlock(&service->mutex_token);
}

/* service */
void service_init(struct ps_service *service, struct topicsvc_dev *dev);
void service_destroy(struct ps_service *service);
void service_add_msg(struct ps_service *service, const struct ps_message *record, int wake_use_sync);
struct ps_client *service_find_client_no_lock(struct ps_service *service, int id);

/* client */
int client_init(struct ps_client *client, struct ps_service *service);
void client_destroy(struct ps_client *client);
void client_write(struct ps_client *client, const struct ps_message *record, int wake_use_sync);
void client_write_if_wanted(struct ps_client *client, const struct ps_message *record, int wake_use_sync);
int client_msg_avail(struct ps_client *client);
/* Waits, mutex_write held, until no reader copies the head record out: 0 or -TSV_ERESTARTSYS. */
int client_wait_head_released(struct ps_client *client);
int ps_client_resize_fifo(struct ps_client *client, int size);

/* read / write */
long topicsvc_read_io(struct topicsvc_handle *handle, void *buffer, size_t count, int nonblock);
long topicsvc_write_io(struct topicsvc_handle *handle, const void *buffer, size_t count);
long topicsvc_read_messages(struct topicsvc_handle *handle, void *buffer, size_t count, int nonblock);

/* mmap */
int init_mmap(struct ps_client *client, int size);
void free_mmap(struct ps_client *client);

/* timer */
void topicsvc_timers_start(struct topicsvc_dev *dev);
void topicsvc_timers_stop(struct topicsvc_dev *dev);

/* text ring */
void msg_buf_init(struct msg_buf *ring);
void msg_buf_destroy(struct msg_buf *ring);
int buf_next(int index);
int buf_write_message(struct topicsvc_dev *dev, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
int buf_printf(struct msg_buf *ring, const char *format, ...) __attribute__((format(printf, 2, 3)));
int buf_set_pos(struct msg_buf *ring, int x, int y);
int buf_default_color(struct msg_buf *ring);
int buf_set_color(struct msg_buf *ring, int fore, int back);
int buf_clear_line(struct msg_buf *ring);
int buf_clear_to_EOL(struct msg_buf *ring);
int buf_clear_screen(struct msg_buf *ring);
int msg_buf_empty(struct msg_buf *ring);
int msg_buf_full(struct msg_buf *ring);

#ifdef __cplusplus
}
#endif

#endif
