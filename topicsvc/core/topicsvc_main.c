/* Device creation and teardown, open, release, poll and routing by minor. */
#include "service.h"

struct topicsvc_dev *topicsvc_dev_create(void)
{
    struct topicsvc_dev *dev;

    tsv_log(4, "topicsvc module init");
    dev = (struct topicsvc_dev *)tsv_zalloc(sizeof(*dev));
    if (!dev) {
        tsv_log(3, "topicsvc module failed to allocate device structure!");
        return NULL;
    }
    tsv_list_init(&dev->handles);
    tsv_mutex_init(&dev->sem);
    tsv_waitq_init(&dev->wait);
    service_init(&dev->service, dev);
    dev->buf_messages = NULL;
    tsv_mutex_init(&dev->buf_messages_sem);
    /* Started last, when the locks, lists and service that the device consists of are set up. */
    topicsvc_timers_start(dev);
    tsv_log(5, "topicsvc module loaded.");
    return dev;
}

/* Accepts NULL. The timers stop first because their work writes to dev, and the rest is undone in
   reverse order of creation. */
void topicsvc_dev_destroy(struct topicsvc_dev *dev)
{
    if (!dev)
        return;
    topicsvc_timers_stop(dev);
    service_destroy(&dev->service);
    tsv_mutex_destroy(&dev->buf_messages_sem);
    tsv_waitq_destroy(&dev->wait);
    tsv_mutex_destroy(&dev->sem);
    tsv_free(dev);
    tsv_log(5, "topicsvc module unloaded.");
}

/* Builds the handle privately and publishes it on the service and device lists only once it has an
   id. On every failure *out stays NULL and what was allocated is freed again. */
int topicsvc_open(struct topicsvc_dev *dev, int minor, struct topicsvc_handle **out)
{
    struct ps_service *service = &dev->service;
    struct topicsvc_handle *handle;
    int id;

    *out = NULL;
    if (minor != 0 && minor != 1)
        return -ENXIO;
    handle = (struct topicsvc_handle *)tsv_zalloc(sizeof(*handle));
    if (!handle) {
        tsv_log(3, "topicsvc module failed to allocate a handle structure!");
        return -ENOMEM;
    }
    /* Initialised before client_init, so the failure path can destroy the queue as well as the
       client. */
    msg_buf_init(&handle->buf);
    handle->dev = dev;
    handle->devno = minor;
    if (client_init(&handle->client, service) < 0) {
        client_destroy(&handle->client);
        msg_buf_destroy(&handle->buf);
        tsv_free(handle);
        tsv_log(3, "topicsvc module failed to allocate a handle structure!");
        return -ENOMEM;
    }

    /* Covers the id draw as well as the list insertion; otherwise two concurrent opens could
       settle on the same id after a wrap. */
    tsv_mutex_lock(&service->mutex_clients);
    /* Drawn under mutex_clients; after a wrap, values that read as errors and ids of
     * open clients are skipped. */
    for (;;) {
        id = tsv_atomic_inc_return(&service->client_next_id);
        if (id <= 0) {
            tsv_atomic_set(&service->client_next_id, TSV_CLIENT_ID_START);
            continue;
        }
        if (!service_find_client_no_lock(service, id))
            break;
    }
    handle->client.id = id;
    dev->ref_count[minor]++;
    /* Only the open that brings the minor-1 count to one attaches its queue as the trace target; a
       further open alongside it leaves buf_messages as it is. buf_messages_sem is taken inside
       mutex_clients, here and in topicsvc_release. */
    if (minor == 1 && dev->ref_count[1] == 1) {
        tsv_mutex_lock(&dev->buf_messages_sem);
        dev->buf_messages = &handle->buf;
        tsv_mutex_unlock(&dev->buf_messages_sem);
    }
    tsv_list_add_tail(&handle->client.list, &service->clients);
    tsv_list_add_head(&handle->list, &dev->handles);
    tsv_mutex_unlock(&service->mutex_clients);

    buf_write_message(dev, "topicsvc device %d opened.\n", minor);
    *out = handle;
    return 0;
}

/* Unlinks the handle and detaches its queue under the locks, then destroys them. The caller must
   not use the handle afterwards. */
void topicsvc_release(struct topicsvc_handle *handle)
{
    struct topicsvc_dev *dev = handle->dev;
    struct ps_service *service = &dev->service;
    /* Kept in a local because the closing trace line is written after the handle is freed. */
    int minor = handle->devno;

    tsv_mutex_lock(&service->mutex_clients);
    tsv_list_del(&handle->list);
    tsv_list_del(&handle->client.list);
    dev->ref_count[minor]--;
    tsv_mutex_lock(&dev->buf_messages_sem);
    /* Cleared only if this handle's queue is the target, and before msg_buf_destroy, so the device
       does not keep a pointer to a destroyed queue. */
    if (dev->buf_messages == &handle->buf)
        dev->buf_messages = NULL;
    tsv_mutex_unlock(&dev->buf_messages_sem);
    tsv_mutex_unlock(&service->mutex_clients);

    client_destroy(&handle->client);
    msg_buf_destroy(&handle->buf);
    tsv_free(handle);
    buf_write_message(dev, "topicsvc device %d closed.\n", minor);
}

long topicsvc_read(struct topicsvc_handle *handle, void *buffer, size_t count, int nonblock)
{
    if (handle->devno == 1)
        return topicsvc_read_messages(handle, buffer, count, nonblock);
    return topicsvc_read_io(handle, buffer, count, nonblock);
}

long topicsvc_write(struct topicsvc_handle *handle, const void *buffer, size_t count)
{
    if (handle->devno == 1)
        return 0;
    return topicsvc_write_io(handle, buffer, count);
}

/* Minor 1 reports the state of its own text queue, both bits when it is partly filled. Minor 0
   always reports writable, and readable while write_message_count is nonzero. */
unsigned topicsvc_poll(struct topicsvc_handle *handle)
{
    unsigned mask = 0;
    if (handle->devno == 1) {
        if (!msg_buf_empty(&handle->buf))
            mask |= TSV_POLLIN | TSV_POLLRDNORM;
        if (!msg_buf_full(&handle->buf))
            mask |= TSV_POLLOUT | TSV_POLLWRNORM;
        return mask;
    }
    mask = TSV_POLLOUT | TSV_POLLWRNORM;
    if (tsv_atomic_read(&handle->client.write_message_count) != 0)
        mask |= TSV_POLLIN | TSV_POLLRDNORM;
    return mask;
}

/* Minor-1 handles share the device's queue, while each minor-0 handle waits on its own client's
   queue. */
tsv_waitq *topicsvc_poll_waitq(struct topicsvc_handle *handle)
{
    return handle->devno == 1 ? &handle->dev->wait : &handle->client.write_wait;
}

tsv_waitq *topicsvc_poll_waitq_of_device(struct topicsvc_dev *dev)
{
    return &dev->wait;
}

int topicsvc_handle_minor(const struct topicsvc_handle *handle)
{
    return handle->devno;
}

int topicsvc_handle_client_id(const struct topicsvc_handle *handle)
{
    return handle->client.id;
}

/* The counters are incremented before use, so setting 41 makes 42 the first id tried, and ids in
   use are still skipped. */
void topicsvc_set_next_ids(struct topicsvc_dev *dev, int token_next_id, int client_next_id)
{
    tsv_atomic_set(&dev->service.token_next_id, token_next_id);
    tsv_atomic_set(&dev->service.client_next_id, client_next_id);
}
