/* Per-open client state: its queue, delivery into it and its release. */
#include "service.h"

/* Only the queue allocation can fail. Every list, lock and the service pointer are still set in
   that case, and the negative result is handed back last. */
int client_init(struct ps_client *client, struct ps_service *service)
{
    int result;
    tsv_list_init(&client->list);
    tsv_mutex_init(&client->mutex_wanted);
    tsv_list_init(&client->tokens_wanted);
    tsv_mutex_init(&client->mutex_provided);
    tsv_list_init(&client->tokens_provided);
    tsv_mutex_init(&client->mutex_refs);
    tsv_list_init(&client->token_refs);
    tsv_mutex_init(&client->mutex_area);
    tsv_mutex_init(&client->mutex_write);
    tsv_waitq_init(&client->write_wait);
    tsv_atomic_set(&client->write_message_count, 0);
    client->id = -1;
    client->wake_use_sync = 1;
    client->write_max_used = 0;
    result = tsv_fifo_alloc(&client->write_fifo, TOPICSVC_QUEUE_SIZE_DEFAULT);
    client->service = service;
    return result;
}

/* Drops the client's token references, its queue and its hold on the shared area, then destroys
   the locks. The locks go last because the three list releases and free_mmap still take them. No
   other thread may use the client by now. */
void client_destroy(struct ps_client *client)
{
    struct ps_service *service = client->service;
    /* Saved here because the trace line below is printed after the queue has been freed. */
    unsigned capacity = client->write_fifo.size;

    token_list_release_all(service, &client->tokens_wanted, &client->mutex_wanted);
    token_list_release_all(service, &client->tokens_provided, &client->mutex_provided);
    token_list_release_all(service, &client->token_refs, &client->mutex_refs);
    tsv_fifo_free(&client->write_fifo);
    free_mmap(client);
    buf_write_message(service->dev, "client_destroy client %d (\"%s\") - fifo high water mark %d out of %d\n",
                      client->id, client->client_name, (int)client->write_max_used, (int)capacity);
    tsv_waitq_destroy(&client->write_wait);
    tsv_mutex_destroy(&client->mutex_write);
    tsv_mutex_destroy(&client->mutex_area);
    tsv_mutex_destroy(&client->mutex_refs);
    tsv_mutex_destroy(&client->mutex_provided);
    tsv_mutex_destroy(&client->mutex_wanted);
}

/* Queues the whole record or nothing. A record of 100 bytes meeting 60 free bytes is dropped with
   a trace line, and since nothing is returned the caller does not learn of it. */
void client_write(struct ps_client *client, const struct ps_message *record, int wake_use_sync)
{
    uint32_t length = (uint32_t)record->length;
    uint32_t room, taken, used;

    tsv_mutex_lock(&client->mutex_write);
    room = tsv_fifo_avail(&client->write_fifo);
    if (room < length) {
        tsv_mutex_unlock(&client->mutex_write);
        buf_write_message(
            client->service->dev,
            "topicsvc client_write client id %d kfifo_in NO SPACE FOR MESSAGE got %d, needed %d\n",
            client->id, (int)room, (int)length);
        return;
    }
    taken = tsv_fifo_in(&client->write_fifo, record, length);
    used = tsv_fifo_len(&client->write_fifo);
    if (used > client->write_max_used)
        client->write_max_used = used;
    /* Raised under the same lock as the bytes, so the count and the queue contents agree for
       whoever holds mutex_write. It must also precede the wake, because a woken reader tests this
       count and would go back to sleep on 0. */
    tsv_atomic_inc_return(&client->write_message_count);
    tsv_mutex_unlock(&client->mutex_write);

    if (wake_use_sync)
        tsv_wake_sync(&client->write_wait);
    else
        tsv_wake(&client->write_wait);
    if (taken != length)
        buf_write_message(client->service->dev,
                          "topicsvc client_write client id %d kfifo_in wrote %d, needed %d\n", client->id,
                          (int)taken, (int)length);
}

/* Stops at the first matching entry, so a token listed twice still delivers one copy. mutex_wanted
   is released before client_write takes mutex_write, so the two are not held together here. */
void client_write_if_wanted(struct ps_client *client, const struct ps_message *record, int wake_use_sync)
{
    struct tsv_list *pos;
    int wanted = 0;

    tsv_mutex_lock(&client->mutex_wanted);
    tsv_list_for_each(pos, &client->tokens_wanted)
    {
        struct ps_token_list *entry = tsv_container_of(pos, struct ps_token_list, list);
        if (entry->token->id == record->token_id) {
            wanted = 1;
            break;
        }
    }
    tsv_mutex_unlock(&client->mutex_wanted);
    if (wanted)
        client_write(client, record, wake_use_sync);
}

/* Length of the record at the head of the queue: 0 when fewer than 8 bytes are queued.
 * mutex_write held. */
int client_msg_avail(struct ps_client *client)
{
    uint8_t head[4];
    int32_t length;
    uint32_t held = tsv_fifo_len(&client->write_fifo);
    uint32_t peeked;

    if (held < TOPICSVC_RECORD_HEADER_SIZE)
        return 0;
    peeked = tsv_fifo_peek(&client->write_fifo, head, sizeof(head));
    /* The first four bytes are read as the length in host byte order. Copying them avoids relying
       on the alignment of head, and the peek leaves them queued for the reader. */
    memcpy(&length, head, sizeof(length));
    /* An oversized length is only traced and is still returned. The readers compare it with the
       bytes held and reset the queue when it cannot fit. */
    if (length > 1048576)
        buf_write_message(
            client->service->dev,
            "topicsvc client_msg_avail client id %d len %d (peek ret %d, kfifo_len %d, 0x%02X%02X%02X%02X)\n",
            client->id, (int)length, (int)peeked, (int)held, head[0], head[1], head[2], head[3]);
    return (int)length;
}

/* Moves the queued bytes into a queue of the new size and swaps it in. mutex_write is held
   throughout, except while waiting for a reader, so no record can arrive between the copy and the
   swap. */
int ps_client_resize_fifo(struct ps_client *client, int size)
{
    struct tsv_fifo replacement;
    uint8_t chunk[512];
    uint32_t held;
    int result;

    tsv_mutex_lock(&client->mutex_write);
    /* A reader copying the head out still uses the old queue's memory. */
    result = client_wait_head_released(client);
    if (result < 0) {
        tsv_mutex_unlock(&client->mutex_write);
        return result;
    }
    if ((uint32_t)size == client->write_fifo.size) {
        tsv_mutex_unlock(&client->mutex_write);
        return 0;
    }
    held = tsv_fifo_len(&client->write_fifo);
    /* Compared after rounding: a request for 5000 becomes 8192, so 6000 queued bytes pass and 9000
       are refused. */
    if (tsv_roundup_pow_of_two((uint32_t)size) < held) {
        /* Cutting a record is never acceptable; the caller keeps the larger queue. */
        tsv_mutex_unlock(&client->mutex_write);
        buf_write_message(client->service->dev, "topicsvc client %d resize to %d refused: %d bytes queued\n",
                          client->id, size, (int)held);
        return -EBUSY;
    }
    /* Allocated before the old queue is touched, so a failure leaves the client with its records
       intact. */
    result = tsv_fifo_alloc(&replacement, (uint32_t)size);
    if (result < 0) {
        tsv_mutex_unlock(&client->mutex_write);
        return result;
    }
    /* Chunks ignore record boundaries, which is harmless as the byte order is kept: 1200 bytes
       move as 512, 512 and 176. The records stay the same, so write_message_count needs no change. */
    while (tsv_fifo_len(&client->write_fifo) > 0) {
        uint32_t moved = tsv_fifo_out(&client->write_fifo, chunk, sizeof(chunk));
        tsv_fifo_in(&replacement, chunk, moved);
    }
    tsv_fifo_free(&client->write_fifo);
    /* The structure copy hands the new buffer to the client, so replacement must not be freed
       here. */
    client->write_fifo = replacement;
    tsv_mutex_unlock(&client->mutex_write);
    return 0;
}
