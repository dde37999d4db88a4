/* Control commands. Trace lines print "arg 0" where the device once printed the
 * argument's address, so the trace never discloses addresses. */
#include "service.h"

/* Returns a negative result when the copy from the caller fails; value must not be used then. */
static int read_int(const void *argument, int32_t *value)
{
    return tsv_copy_from_caller(value, argument, sizeof(*value));
}

/* Copies a 64-byte name block and terminates it at terminate_at. */
static int read_name(struct topicsvc_dev *dev, const void *argument, char *name, int terminate_at,
                     int trace_fault)
{
    /* The name buffer must hold the full block, since all of it is copied before the terminator is
       placed. A fault is always logged, but reaches the trace ring only when trace_fault is set. */
    if (tsv_copy_from_caller(name, argument, TOPICSVC_NAME_BLOCK_SIZE) < 0) {
        tsv_log(3, "topicsvc_ioctl FAULT trying to copy %d bytes from userspace", TOPICSVC_NAME_BLOCK_SIZE);
        if (trace_fault)
            buf_write_message(dev, "topicsvc_ioctl FAULT trying to copy %d bytes from userspace",
                              TOPICSVC_NAME_BLOCK_SIZE);
        return -EFAULT;
    }
    name[terminate_at] = '\0';
    return 0;
}

/* Finds or creates the named token, adds a reference to this client's token_refs and returns the
   token id. On success token_find_or_add leaves the registry lock held, which is why the later
   paths end in token_unlock. The NULL path returns without unlocking. */
static long token_register(struct topicsvc_handle *handle, void *argument)
{
    struct topicsvc_dev *dev = handle->dev;
    struct ps_service *service = &dev->service;
    char name[TSV_TOKEN_NAME_BUFFER];
    struct ps_token *token;
    int created, id, result;

    buf_write_message(dev, "topicsvc ioctl TOKEN_REGISTER arg %d\n", 0);
    result = read_name(dev, argument, name, TOPICSVC_TOKEN_NAME_MAX, 1);
    if (result < 0)
        return result;
    token = token_find_or_add(service, name, &created);
    if (!token)
        return -ENOMEM;
    /* Copied while the lock is held, because the trace line and the return come after the unlock,
       when another thread may delete the token. */
    id = token->id;
    /* Referenced before the registry lock is let go, so the token cannot vanish between
     * its lookup and its first reference. */
    result = token_add_to_list_locked(token, &handle->client.token_refs, &handle->client.mutex_refs);
    /* When the add fails and nobody else references the token, it is deleted under the same lock,
       so the registry keeps no token without a holder. */
    if (result < 0 && tsv_atomic_read(&token->ref_count) == 0) {
        token_del(service, token);
        token_unlock(service);
        return -ENOMEM;
    }
    token_unlock(service);
    buf_write_message(dev, "topicsvc ioctl register token \"%s\" token id %d\n", name, id);
    return id;
}

/* The argument serves both ways: its first integer gives the number of entries the caller has room
   for, and the entries are written behind the header. The registry lock is held for the whole
   walk, so the list cannot change halfway through. */
static long token_list(struct topicsvc_handle *handle, void *argument)
{
    struct topicsvc_dev *dev = handle->dev;
    struct ps_service *service = &dev->service;
    struct IOCTL_PS_TOKEN_LIST_entry entry;
    struct tsv_list *pos;
    int32_t room;
    int written = 0;

    buf_write_message(dev, "topicsvc ioctl IOCTL_PS_TOKEN_LIST arg %d\n", 0);
    if (read_int(argument, &room) < 0)
        return -EFAULT;
    buf_write_message(dev, "topicsvc ioctl IOCTL_PS_TOKEN_LIST space for %d entries\n", (int)room);
    tsv_mutex_lock(&service->mutex_token);
    tsv_list_for_each(pos, &service->tokens)
    {
        struct ps_token *token = tsv_container_of(pos, struct ps_token, list);
        size_t length;
        /* With room for 2 and 3 tokens registered, the two oldest are copied and 2 is returned. A
           room of 0 or less copies nothing and returns 0. */
        if (written >= room)
            break;
        /* Clearing the whole entry keeps leftover stack bytes from reaching the caller. It also
           terminates the name, because the copy below stops at least one byte short of the field's
           end. */
        memset(&entry, 0, sizeof(entry));
        entry.tokenID = token->id;
        length = strnlen(token->name, sizeof(entry.tokenName) - 1);
        memcpy(entry.tokenName, token->name, length);
        buf_write_message(dev, "topicsvc ioctl IOCTL_PS_TOKEN_LIST entry %d : token id %d name \"%s\"\n",
                          written, token->id, entry.tokenName);
        /* Entry n goes to the header size plus n times the entry size. sizeof(entry) has to match
           TOPICSVC_TOKEN_LIST_ENTRY_SIZE, or neighbouring entries would overlap or leave gaps. */
        if (tsv_copy_to_caller((char *)argument + TOPICSVC_TOKEN_LIST_HEADER_SIZE +
                                   (size_t)written * TOPICSVC_TOKEN_LIST_ENTRY_SIZE,
                               &entry, sizeof(entry)) < 0) {
            /* A fault ends the walk with an error, though entries copied earlier remain in the
               caller's buffer. */
            tsv_mutex_unlock(&service->mutex_token);
            tsv_log(3, "topicsvc_ioctl FAULT trying to copy %d bytes to userspace",
                    TOPICSVC_TOKEN_LIST_ENTRY_SIZE);
            return -EFAULT;
        }
        written++;
    }
    tsv_mutex_unlock(&service->mutex_token);
    buf_write_message(dev, "topicsvc ioctl IOCTL_PS_TOKEN_LIST returning token count %d\n", written);
    return written;
}

/* Add or remove one reference in a wanted or provided list. */
static long list_command(struct topicsvc_handle *handle, void *argument, const char *command,
                         const char *what, int add, struct tsv_list *list, tsv_mutex *list_mutex)
{
    struct topicsvc_dev *dev = handle->dev;
    char name[TSV_TOKEN_NAME_BUFFER];
    int32_t id;
    long result;

    buf_write_message(dev, "topicsvc ioctl %s arg %d\n", command, 0);
    if (read_int(argument, &id) < 0)
        return -EFAULT;
    if (add)
        result = token_helper_add_to_list(&dev->service, id, list, list_mutex, name, sizeof(name));
    else
        result = token_helper_remove_from_list(&dev->service, id, list, list_mutex, name, sizeof(name));
    /* name has no initial value here, so the failure line prints only the id and leaves the name
       out. */
    if (result < 0)
        buf_write_message(dev, "topicsvc ioctl %s %s token FAILED TO FIND TOKEN ID %d\n",
                          add ? "add" : "remove", what, (int)id);
    else
        buf_write_message(dev, "topicsvc ioctl %s %s token \"%s\" token id %d\n", add ? "add" : "remove",
                          what, name, (int)id);
    return result;
}

/* Runs one command for the handle's own client. Failures come back as negative error codes, while
   token ids, counts and list results use the return value itself, so a positive result is not an
   error. */
long topicsvc_ioctl(struct topicsvc_handle *handle, unsigned int command, void *argument)
{
    struct topicsvc_dev *dev = handle->dev;
    struct ps_client *client = &handle->client;
    struct ps_service *service = &dev->service;
    char name[TSV_TOKEN_NAME_BUFFER];
    int32_t value;
    long result;

    switch (command) {
    case TOPICSVC_CONNECT:
        buf_write_message(dev, "topicsvc ioctl CONNECT arg %d\n", 0);
        return 0;

    case TOPICSVC_SET_BUFFER_SIZE:
        if (read_int(argument, &value) < 0)
            return -EFAULT;
        buf_write_message(dev, "topicsvc ioctl SET_BUFFER_SIZE size %d\n", (int)value);
        /* Checked before the resize, which converts the size to unsigned: -1 would turn into
           4294967295 there. */
        if (value <= 0 || value > TOPICSVC_QUEUE_SIZE_MAX)
            return -EINVAL;
        return ps_client_resize_fifo(client, value);

    case TOPICSVC_SET_APP_NAME:
        buf_write_message(dev, "topicsvc ioctl SET_APP_NAME arg %d\n", 0);
        result = read_name(dev, argument, name, TOPICSVC_CLIENT_NAME_MAX, 1);
        if (result < 0)
            return result;
        /* Copies the full name block, including whatever follows the terminator. The terminator
           set by read_name must lie within these bytes, as later trace lines print client_name as
           a string. */
        memcpy(client->client_name, name, TSV_CLIENT_NAME_SIZE);
        buf_write_message(dev, "topicsvc_ioctl client id %d name is \"%s\"\n", client->id,
                          client->client_name);
        return 0;

    case TOPICSVC_SET_WAKE_USE_SYNC:
        if (read_int(argument, &value) < 0)
            return -EFAULT;
        client->wake_use_sync = value;
        buf_write_message(dev, "topicsvc ioctl SET_WAKE_USE_SYNC set to %d\n", (int)value);
        return 0;

    case TOPICSVC_TOKEN_REGISTER:
        return token_register(handle, argument);

    case TOPICSVC_TOKEN_UNREGISTER:
        buf_write_message(dev, "topicsvc ioctl TOKEN_UNREGISTER arg %d\n", 0);
        if (read_int(argument, &value) < 0)
            return -EFAULT;
        /* The trace line below runs even when the removal fails, so the name must already be a
           valid string in case the helper does not fill it. */
        name[0] = '\0';
        /* Only this client's token_refs list is touched. Entries in its wanted and provided lists
           are removed by their own commands. */
        result = token_helper_remove_from_list(service, value, &client->token_refs, &client->mutex_refs, name,
                                               sizeof(name));
        buf_write_message(dev, "topicsvc ioctl unregister token \"%s\" token id %d\n", name, (int)value);
        return result;

    case TOPICSVC_TOKEN_LOOKUP:
        buf_write_message(dev, "topicsvc ioctl TOKEN_LOOKUP arg %d\n", 0);
        /* The last argument is 0, so a bad name pointer is logged but adds no fault line to the
           trace ring. */
        result = read_name(dev, argument, name, TOPICSVC_TOKEN_NAME_MAX, 0);
        if (result < 0)
            return result;
        result = token_find_id(service, name);
        /* Unlike registering, a lookup does not create the token. Any negative result is reported
           as -ENOENT. */
        return result < 0 ? -ENOENT : result;

    case IOCTL_PS_TOKEN_LIST_COUNT:
        buf_write_message(dev, "topicsvc ioctl IOCTL_PS_TOKEN_LIST_COUNT arg %d\n", 0);
        /* The count may be out of date by the time the caller asks for the list, because the two
           are separate commands. The list command therefore relies on the room the caller states,
           not on this number. */
        result = token_count(service);
        buf_write_message(dev, "topicsvc ioctl IOCTL_PS_TOKEN_LIST_COUNT returning token count %d\n",
                          (int)result);
        return result;

    case IOCTL_PS_TOKEN_LIST:
        return token_list(handle, argument);

    /* The four list commands differ only in the add flag and in the list and mutex they pass. Each
       list must go with its own mutex, since client_write_if_wanted walks tokens_wanted under
       mutex_wanted. */
    case TOPICSVC_TOKEN_ADD_WANTED:
        return list_command(handle, argument, "TOKEN_ADD_WANTED", "wanted", 1, &client->tokens_wanted,
                            &client->mutex_wanted);
    case TOPICSVC_TOKEN_REM_WANTED:
        return list_command(handle, argument, "TOKEN_REM_WANTED", "wanted", 0, &client->tokens_wanted,
                            &client->mutex_wanted);
    case TOPICSVC_TOKEN_ADD_PROVIDED:
        return list_command(handle, argument, "TOKEN_ADD_PROVIDED", "provided", 1, &client->tokens_provided,
                            &client->mutex_provided);
    case TOPICSVC_TOKEN_REM_PROVIDED:
        return list_command(handle, argument, "TOKEN_REM_PROVIDED", "provided", 0, &client->tokens_provided,
                            &client->mutex_provided);

    case TOPICSVC_USE_DIRECT_WRITES:
        if (read_int(argument, &value) < 0)
            return -EFAULT;
        client->write_use_direct = value;
        buf_write_message(dev, "topicsvc ioctl USE_DIRECT_WRITES set to %d\n", (int)value);
        return 0;

    case TOPICSVC_INIT_MMAP:
        if (read_int(argument, &value) < 0)
            return -EFAULT;
        /* The range is tested on the caller's value, before the rounding below, so a negative
           number never reaches the unsigned conversion. A request for 5000 bytes then creates an
           area of 8192. */
        if (value <= 0 || value > TOPICSVC_AREA_SIZE_MAX)
            return -EINVAL;
        return init_mmap(client, (int)tsv_roundup_pow_of_two((uint32_t)value));

    case TOPICSVC_FREE_MMAP:
        free_mmap(client);
        return 0;

    case TOPICSVC_GET_MMAP_AREA:
        /* The area's size, never its address: 0 means there is none. */
        tsv_mutex_lock(&client->mutex_area);
        /* The pointer and the size are read under one lock, so the answer cannot mix an old area
           with a new size. The copy to the caller follows the unlock, so a slow buffer does not
           hold up other users of the area. */
        value = client->vmalloc_area ? client->vmalloc_size : 0;
        tsv_mutex_unlock(&client->mutex_area);
        if (tsv_copy_to_caller(argument, &value, sizeof(value)) < 0)
            return -EFAULT;
        return 0;

    default:
        buf_write_message(dev, "topicsvc ioctl unknown req %d arg %d\n", (int)command, 0);
        return -EINVAL;
    }
}
