/* Reading one record on minor 0: wait, peek the length, copy, then commit. */
#include "service.h"

static int records_waiting(void *arg)
{
    struct ps_client *client = (struct ps_client *)arg;
    return tsv_atomic_read(&client->write_message_count) != 0;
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

    result = tsv_fifo_peek_to_caller(&client->write_fifo, buffer, (uint32_t)length);
    if (result < 0) {
        /* The record stays queued: a fault in the caller's buffer loses nothing. */
        tsv_mutex_unlock(&client->mutex_write);
        tsv_log(6, "\nFAULT on copy back to user\n");
        return -EFAULT;
    }
    tsv_fifo_skip(&client->write_fifo, (uint32_t)length);
    tsv_atomic_dec_return(&client->write_message_count);
    tsv_mutex_unlock(&client->mutex_write);
    return length;
}
