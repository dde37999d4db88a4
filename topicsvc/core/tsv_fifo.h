/* The bus's own power-of-two byte FIFO, so every host has identical queue capacities,
 * high-water marks and drop behaviour. Not locked: callers hold the owner's mutex. */
#ifndef TSV_FIFO_H
#define TSV_FIFO_H

#include "tsv_os.h"

#ifdef __cplusplus
extern "C" {
#endif

struct tsv_fifo {
    uint8_t *data;
    uint32_t size; /* capacity, a power of two */
    uint32_t in;   /* free-running write index */
    uint32_t out;  /* free-running read index */
};

/* Allocates a queue of size bytes rounded up to a power of two. 0 or -ENOMEM. */
int tsv_fifo_alloc(struct tsv_fifo *fifo, uint32_t size);
void tsv_fifo_free(struct tsv_fifo *fifo);

static inline uint32_t tsv_fifo_len(const struct tsv_fifo *fifo)
{
    return fifo->in - fifo->out;
}

static inline uint32_t tsv_fifo_avail(const struct tsv_fifo *fifo)
{
    return fifo->size - tsv_fifo_len(fifo);
}

static inline void tsv_fifo_reset(struct tsv_fifo *fifo)
{
    fifo->in = 0;
    fifo->out = 0;
}

/* Appends up to count bytes; returns how many were taken. */
uint32_t tsv_fifo_in(struct tsv_fifo *fifo, const void *buffer, uint32_t count);
/* Copies up to count bytes from the head without consuming them; returns the count. */
uint32_t tsv_fifo_peek(const struct tsv_fifo *fifo, void *buffer, uint32_t count);
/* Consumes up to count bytes into buffer; returns the count. */
uint32_t tsv_fifo_out(struct tsv_fifo *fifo, void *buffer, uint32_t count);
/* Drops count bytes from the head (count must not exceed the length). */
static inline void tsv_fifo_skip(struct tsv_fifo *fifo, uint32_t count)
{
    fifo->out += count;
}

/* The held bytes [offset, offset + count) after the head, as at most two spans of the
 * ring without copying (the second empty unless the range wraps). 0, or -EINVAL when the
 * range is not held. The spans stay valid until the fifo is changed. */
struct tsv_fifo_spans {
    const uint8_t *first;
    uint32_t first_length;
    const uint8_t *second;
    uint32_t second_length;
};
int tsv_fifo_spans_at(const struct tsv_fifo *fifo, uint32_t offset, uint32_t count,
                      struct tsv_fifo_spans *spans);

uint32_t tsv_roundup_pow_of_two(uint32_t value);

#ifdef __cplusplus
}
#endif

#endif
