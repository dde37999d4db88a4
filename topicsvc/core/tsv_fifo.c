/* Power-of-two byte FIFO of the bus queues. */
#include "tsv_fifo.h"

/* Gives 8 for 5, and 1 for 0 or 1. The upper bound stops the shift at 0x80000000; one more would
   make result 0 and the loop endless. */
uint32_t tsv_roundup_pow_of_two(uint32_t value)
{
    uint32_t result = 1;
    while (result < value && result < 0x80000000u)
        result <<= 1;
    return result;
}

int tsv_fifo_alloc(struct tsv_fifo *fifo, uint32_t size)
{
    uint32_t rounded = tsv_roundup_pow_of_two(size < 2 ? 2 : size);
    fifo->data = (uint8_t *)tsv_valloc(rounded);
    if (!fifo->data) {
        fifo->size = 0;
        return -ENOMEM;
    }
    fifo->size = rounded;
    fifo->in = 0;
    fifo->out = 0;
    return 0;
}

/* Clearing the pointer makes a second call harmless. */
void tsv_fifo_free(struct tsv_fifo *fifo)
{
    if (fifo->data)
        tsv_vfree(fifo->data);
    fifo->data = NULL;
    fifo->size = 0;
    fifo->in = 0;
    fifo->out = 0;
}

uint32_t tsv_fifo_in(struct tsv_fifo *fifo, const void *buffer, uint32_t count)
{
    uint32_t offset, first;
    if (count > tsv_fifo_avail(fifo))
        count = tsv_fifo_avail(fifo);
    /* The mask replaces a modulo and relies on size being a power of two, which also keeps offsets
       right when the 32-bit indices wrap. With size 8, in 6 and out 3, writing 4 bytes puts 2 at
       offset 6 and 2 at offset 0, and in becomes 10. */
    offset = fifo->in & (fifo->size - 1);
    first = fifo->size - offset;
    if (first > count)
        first = count;
    memcpy(fifo->data + offset, buffer, first);
    memcpy(fifo->data, (const uint8_t *)buffer + first, count - first);
    fifo->in += count;
    return count;
}

/* Copies in up to two pieces as tsv_fifo_in does, but leaves out unchanged; tsv_fifo_out advances
   it. */
uint32_t tsv_fifo_peek(const struct tsv_fifo *fifo, void *buffer, uint32_t count)
{
    uint32_t offset, first;
    if (count > tsv_fifo_len(fifo))
        count = tsv_fifo_len(fifo);
    offset = fifo->out & (fifo->size - 1);
    first = fifo->size - offset;
    if (first > count)
        first = count;
    memcpy(buffer, fifo->data + offset, first);
    memcpy((uint8_t *)buffer + first, fifo->data, count - first);
    return count;
}

uint32_t tsv_fifo_out(struct tsv_fifo *fifo, void *buffer, uint32_t count)
{
    count = tsv_fifo_peek(fifo, buffer, count);
    fifo->out += count;
    return count;
}

int tsv_fifo_spans_at(const struct tsv_fifo *fifo, uint32_t offset, uint32_t count,
                      struct tsv_fifo_spans *spans)
{
    uint32_t start, first;
    /* Subtracting after the offset check avoids the overflow that offset + count could have. */
    if (offset > tsv_fifo_len(fifo) || count > tsv_fifo_len(fifo) - offset)
        return -EINVAL;
    start = (fifo->out + offset) & (fifo->size - 1);
    first = fifo->size - start;
    if (first > count)
        first = count;
    spans->first = fifo->data + start;
    spans->first_length = first;
    spans->second = fifo->data;
    spans->second_length = count - first;
    return 0;
}
