/* Reading one record on minor 0: wait, reserve the head under the queue's lock, copy it
 * to the caller without the lock, then commit under the lock. */
#include "service.h"

static int records_waiting(void *arg)
{
    struct ps_client *client = (struct ps_client *)arg;
    return tsv_atomic_read(&client->write_message_count) != 0;
}

static int head_released(void *arg)
{
    struct ps_client *client = (struct ps_client *)arg;
    return !__atomic_load_n(&client->read_reserved, __ATOMIC_ACQUIRE);
}

/* Waits until no reader copies the head out; mutex_write held on entry and on return.
 * 0, or -TSV_ERESTARTSYS when a signal ends the wait. */
int client_wait_head_released(struct ps_client *client)
{
    while (client->read_reserved) {
        int result;
        client->read_contended = 1;
        tsv_mutex_unlock(&client->mutex_write);
        result = tsv_wait(&client->write_wait, head_released, client);
        tsv_mutex_lock(&client->mutex_write);
        if (result < 0)
            return result;
    }
    return 0;
}

/* Ends a reservation, consuming the head record when taken; mutex_write held. */
static void release_head(struct ps_client *client, uint32_t taken)
{
    int contended = client->read_contended;
    if (taken) {
        tsv_fifo_skip(&client->write_fifo, taken);
        tsv_atomic_dec_return(&client->write_message_count);
    }
    __atomic_store_n(&client->read_reserved, 0, __ATOMIC_RELEASE);
    client->read_contended = 0;
    tsv_mutex_unlock(&client->mutex_write);
    if (contended)
        tsv_wake(&client->write_wait);
}

/* Drops everything queued after the queue was found inconsistent; mutex_write held. */
static void reset_queue(struct topicsvc_handle *handle, int length, uint32_t held)
{
    struct ps_client *client = &handle->client;
    tsv_log(3, "topicsvc_read bad message in fifo!");
    buf_write_message(handle->dev, "topicsvc_read bad message in fifo!\n");
    buf_write_message(handle->dev, "topicsvc_read client id %d queue reset (head length %d, %d bytes held)\n",
                      client->id, length, (int)held);
    tsv_fifo_reset(&client->write_fifo);
    tsv_atomic_set(&client->write_message_count, 0);
}

long topicsvc_read_io(struct topicsvc_handle *handle, void *buffer, size_t count, int nonblock)
{
    struct ps_client *client = &handle->client;
    struct tsv_fifo_spans spans;
    uint32_t held;
    int length;
    int result;

    if (count == 0)
        return 0;

    for (;;) {
        while (tsv_atomic_read(&client->write_message_count) == 0) {
            if (nonblock)
                return -EAGAIN;
            result = tsv_wait(&client->write_wait, records_waiting, client);
            if (result < 0)
                return result;
        }
        tsv_mutex_lock(&client->mutex_write);
        /* Another reader of this client copying the head out holds it: wait for it, as
         * for the lock, even when non-blocking. */
        result = client_wait_head_released(client);
        if (result < 0) {
            tsv_mutex_unlock(&client->mutex_write);
            return result;
        }
        if (tsv_atomic_read(&client->write_message_count) == 0) {
            /* Another reader of this client took it first. */
            tsv_mutex_unlock(&client->mutex_write);
            continue;
        }
        held = tsv_fifo_len(&client->write_fifo);
        length = client_msg_avail(client);
        if (length < TOPICSVC_RECORD_HEADER_SIZE || (uint32_t)length > held) {
            reset_queue(handle, length, held);
            tsv_mutex_unlock(&client->mutex_write);
            continue;
        }
        break;
    }

    if ((size_t)length > count) {
        tsv_mutex_unlock(&client->mutex_write);
        buf_write_message(handle->dev, "topicsvc read msg_len %d, sz %d\n", length, (int)count);
        return -E2BIG;
    }

    /* Reserved, the head's bytes stay counted as held, so writers append behind them
     * and the queue is neither reset nor resized until the reservation ends. */
    tsv_fifo_spans_at(&client->write_fifo, 0, (uint32_t)length, &spans);
    client->read_reserved = 1;
    tsv_mutex_unlock(&client->mutex_write);

    result = tsv_copy_to_caller(buffer, spans.first, spans.first_length);
    if (result == 0 && spans.second_length > 0)
        result =
            tsv_copy_to_caller((uint8_t *)buffer + spans.first_length, spans.second, spans.second_length);

    tsv_mutex_lock(&client->mutex_write);
    if (result < 0) {
        /* The record stays queued: a fault in the caller's buffer loses nothing. */
        release_head(client, 0);
        tsv_log(6, "\nFAULT on copy back to user\n");
        return -EFAULT;
    }
    release_head(client, (uint32_t)length);
    return length;
}

long topicsvc_skip_record(struct topicsvc_handle *handle)
{
    struct ps_client *client = &handle->client;
    uint32_t held;
    int length;

    tsv_mutex_lock(&client->mutex_write);
    if (client->read_reserved || tsv_atomic_read(&client->write_message_count) == 0) {
        tsv_mutex_unlock(&client->mutex_write);
        return -EAGAIN;
    }
    held = tsv_fifo_len(&client->write_fifo);
    length = client_msg_avail(client);
    if (length < TOPICSVC_RECORD_HEADER_SIZE || (uint32_t)length > held) {
        reset_queue(handle, length, held);
        tsv_mutex_unlock(&client->mutex_write);
        return -EAGAIN;
    }
    tsv_fifo_skip(&client->write_fifo, (uint32_t)length);
    tsv_atomic_dec_return(&client->write_message_count);
    tsv_mutex_unlock(&client->mutex_write);
    return length;
}

long topicsvc_skip_records(struct topicsvc_handle *handle, uint32_t count, uint32_t *bytes)
{
    struct ps_client *client = &handle->client;
    uint32_t skipped = 0;

    *bytes = 0;
    tsv_mutex_lock(&client->mutex_write);
    while (skipped < count) {
        uint32_t held;
        int length;
        if (client->read_reserved || tsv_atomic_read(&client->write_message_count) == 0)
            break;
        held = tsv_fifo_len(&client->write_fifo);
        length = client_msg_avail(client);
        if (length < TOPICSVC_RECORD_HEADER_SIZE || (uint32_t)length > held) {
            reset_queue(handle, length, held);
            tsv_mutex_unlock(&client->mutex_write);
            return -EAGAIN;
        }
        tsv_fifo_skip(&client->write_fifo, (uint32_t)length);
        tsv_atomic_dec_return(&client->write_message_count);
        *bytes += (uint32_t)length;
        skipped++;
    }
    tsv_mutex_unlock(&client->mutex_write);
    return skipped > 0 ? (long)skipped : -EAGAIN;
}
