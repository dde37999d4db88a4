/* Writing one record on minor 0: checks and fan-out. */
#include "service.h"

/* Takes one record, checks that its length field equals the byte count given and hands it to
   service_add_msg. topicsvc_write_io first copies the record out of the caller's space, while
   topicsvc_write_local works on one already in host memory. Both return 0 for input shorter than a
   header, the record's length on success and a negative errno on failure. last_activity moves only
   once the length check has passed. */
long topicsvc_write_io(struct topicsvc_handle *handle, const void *buffer, size_t count)
{
    struct ps_client *client = &handle->client;
    uint8_t stack_buffer[TSV_STACK_RECORD_SIZE];
    struct ps_message header;
    uint8_t *record = stack_buffer;
    int on_heap = 0;
    long result;

    if (count < TOPICSVC_RECORD_HEADER_SIZE)
        return 0;

    if (count > TOPICSVC_QUEUE_SIZE_MAX) {
        /* No queue can hold it: check the header, then let every wanting client
         * drop it, without copying the whole record. */
        if (tsv_copy_from_caller(&header, buffer, sizeof(header)) < 0) {
            tsv_log(3, "topicsvc_write_io FAULT trying to copy %d bytes from userspace", (int)count);
            return -EFAULT;
        }
        /* From here record covers the header alone, so nothing behind it may be read, whatever
           length says. */
        record = (uint8_t *)&header;
    } else {
        /* A count equal to the stack buffer's size still fits; only larger records pay for an
           allocation. */
        if (count > sizeof(stack_buffer)) {
            record = (uint8_t *)tsv_valloc(count);
            if (!record) {
                tsv_log(3, "\ntopicsvc_write_io failed to allocate memory for message\n");
                return -ENOMEM;
            }
            on_heap = 1;
        }
        if (tsv_copy_from_caller(record, buffer, count) < 0) {
            tsv_log(3, "topicsvc_write_io FAULT trying to copy %d bytes from userspace", (int)count);
            result = -EFAULT;
            goto free_record;
        }
        /* The header comes from the private copy, so the length checked is the one service_add_msg
           receives even if the caller changes its buffer meanwhile. */
        memcpy(&header, record, sizeof(header));
    }

    /* The sign is tested first because the cast would turn -1 into a huge size. A length of 100
       sent with 96 bytes is refused. */
    if (header.length < 0 || (size_t)header.length != count) {
        tsv_log(3, "topicsvc_write_io bad message length (msg->length is %d, got %d bytes)",
                (int)header.length, (int)count);
        buf_write_message(handle->dev,
                          "topicsvc_write_io bad message length (msg->length is %d, got %d bytes)\n",
                          (int)header.length, (int)count);
        result = -EINVAL;
        goto free_record;
    }

    client->last_activity = tsv_ticks();
    /* The buffer is freed or goes out of scope on return, so this pointer is good only during the
       call. */
    service_add_msg(&handle->dev->service, (const struct ps_message *)record, client->wake_use_sync);
    result = header.length;

free_record:
    if (on_heap)
        tsv_vfree(record);
    return result;
}

long topicsvc_write_local(struct topicsvc_handle *handle, const void *record, size_t count)
{
    struct ps_client *client = &handle->client;
    struct ps_message header;

    /* Minor 1 accepts no records: a write there returns 0 and queues nothing. */
    if (handle->devno == 1 || count < TOPICSVC_RECORD_HEADER_SIZE)
        return 0;
    /* Copying the header out avoids relying on the alignment of the caller's bytes for this check. */
    memcpy(&header, record, sizeof(header));
    if (header.length < 0 || (size_t)header.length != count) {
        tsv_log(3, "topicsvc_write_io bad message length (msg->length is %d, got %d bytes)",
                (int)header.length, (int)count);
        buf_write_message(handle->dev,
                          "topicsvc_write_io bad message length (msg->length is %d, got %d bytes)\n",
                          (int)header.length, (int)count);
        return -EINVAL;
    }
    client->last_activity = tsv_ticks();
    /* The record is passed on without a copy, so the caller must keep it unchanged until this
       returns. */
    service_add_msg(&handle->dev->service, (const struct ps_message *)record, client->wake_use_sync);
    return header.length;
}
