/* The client's shared memory area: creation, release and mapping checks. The area is
 * reference counted so that freeing it never frees pages under a live mapping. */
#include "service.h"

#define TSV_AREA_SLACK 8192
#define TSV_PAGE_SIZE 4096

/* A client has at most one area: a second call gives -EBUSY until free_mmap has detached the
   first. */
int init_mmap(struct ps_client *client, int size)
{
    struct tsv_area *area;
    /* Adds the slack and rounds up to whole pages: 5000 + 8192 + 4095 = 17287, masked down to
       16384. The mask works only while the page size is a power of two. */
    size_t bytes = ((size_t)size + TSV_AREA_SLACK + TSV_PAGE_SIZE - 1) & ~(size_t)(TSV_PAGE_SIZE - 1);

    tsv_mutex_lock(&client->mutex_area);
    if (client->vmalloc_area) {
        tsv_mutex_unlock(&client->mutex_area);
        return -EBUSY;
    }
    area = (struct tsv_area *)tsv_zalloc(sizeof(*area));
    if (!area) {
        client->vmalloc_size = 0;
        tsv_mutex_unlock(&client->mutex_area);
        return -ENOMEM;
    }
    area->memory = tsv_area_alloc(bytes, &area->os_handle);
    if (!area->memory) {
        tsv_free(area);
        client->vmalloc_size = 0;
        tsv_mutex_unlock(&client->mutex_area);
        return -ENOMEM;
    }
    area->bytes = bytes;
    area->size = size;
    /* This first reference belongs to the client and is dropped by free_mmap. */
    tsv_atomic_set(&area->refs, 1);
    client->vmalloc_area = area;
    client->vmalloc_size = size;
    tsv_mutex_unlock(&client->mutex_area);
    /* The area's address is not logged: it would disclose the host's layout. */
    tsv_log(6, "vmalloc_area of %d bytes for client %d\n", size, client->id);
    return 0;
}

/* Detaches the area under the lock, then drops the client's reference. A repeated call finds NULL
   and does nothing, so client_destroy can follow an explicit free. */
void free_mmap(struct ps_client *client)
{
    struct tsv_area *area;

    tsv_mutex_lock(&client->mutex_area);
    area = client->vmalloc_area;
    client->vmalloc_area = NULL;
    client->vmalloc_size = 0;
    tsv_mutex_unlock(&client->mutex_area);
    if (area)
        tsv_area_put(area);
}

/* The caller must hold a reference already, or mutex_area with the area still attached; otherwise
   the count may have reached 0. */
void tsv_area_get(struct tsv_area *area)
{
    tsv_atomic_inc_return(&area->refs);
}

/* The caller must not touch the area after this call, which may have freed it. */
void tsv_area_put(struct tsv_area *area)
{
    if (tsv_atomic_dec_return(&area->refs) == 0) {
        tsv_area_free(area->memory, area->bytes, area->os_handle);
        tsv_free(area);
    }
}

void *tsv_area_memory(const struct tsv_area *area)
{
    return area->memory;
}

size_t tsv_area_bytes(const struct tsv_area *area)
{
    return area->bytes;
}

long tsv_area_os_handle(const struct tsv_area *area)
{
    return area->os_handle;
}

/* On success the caller owns one reference through out and gives it back with tsv_area_put. */
int topicsvc_mmap(struct topicsvc_handle *handle, unsigned long length, int writable, int shared,
                  unsigned long page_offset, struct tsv_area **out)
{
    struct ps_client *client = &handle->client;
    struct tsv_area *area;

    *out = NULL;
    if (handle->devno != 0)
        return -ENXIO;
    tsv_mutex_lock(&client->mutex_area);
    area = client->vmalloc_area;
    /* Checked against the usable size, not the allocation: an 8192-byte area rejects a length of
       12288 although 16384 bytes were allocated. */
    if (length > (unsigned long)client->vmalloc_size || !area) {
        tsv_mutex_unlock(&client->mutex_area);
        tsv_log(6, "size too big\n");
        return -ENXIO;
    }
    if (writable && !shared) {
        tsv_mutex_unlock(&client->mutex_area);
        tsv_log(6, "writeable mappings must be shared, rejecting\n");
        return -EINVAL;
    }
    if (page_offset != 0) {
        tsv_mutex_unlock(&client->mutex_area);
        tsv_log(6, "offset out of range\n");
        return -ENXIO;
    }
    /* Taken before the unlock, so a concurrent free_mmap cannot drop the last reference first. */
    tsv_area_get(area);
    tsv_mutex_unlock(&client->mutex_area);
    tsv_log(6, "topicsvc_vopen");
    *out = area;
    return 0;
}
