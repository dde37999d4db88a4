/* Token registry: creation, lookup, deletion and the clients' reference lists. */
#include "service.h"

/* XORs the bytes together, so order does not count: "ab" and "ba" both give 0x61 ^ 0x62 = 3 and
   share a bucket. An empty name gives 0. */
static unsigned name_hash(const char *name)
{
    unsigned hash = 0;
    while (*name)
        hash ^= (unsigned char)*name++;
    return hash & 0xff;
}

/* Takes the low eight bits, so ids 1 and 257 both land in bucket 1 and lookups must still compare
   the full id. */
static unsigned id_hash(int id)
{
    return (unsigned)id & 0xff;
}

/* Pushes link at the front of a bucket. The former first entry's back link must move to
   link->next, or a later hash_del of that entry would write through the bucket head and drop link. */
static void hash_add(struct tsv_hash_link **head, struct tsv_hash_link *link)
{
    link->next = *head;
    if (*head)
        (*head)->pprev = &link->next;
    *head = link;
    link->pprev = head;
}

/* Needs no bucket argument, because pprev addresses whichever pointer leads here, the bucket head
   or the previous entry's next. */
static void hash_del(struct tsv_hash_link *link)
{
    *link->pprev = link->next;
    if (link->next)
        link->next->pprev = link->pprev;
    link->next = NULL;
    link->pprev = NULL;
}

/* The caller holds mutex_token, and must keep it for as long as it uses the result. */
static struct ps_token *find_by_name_locked(struct ps_service *service, const char *name)
{
    struct tsv_hash_link *link;
    for (link = service->token_hash.hash_by_name[name_hash(name)]; link; link = link->next) {
        struct ps_token *token = tsv_container_of(link, struct ps_token, list_hash_by_name);
        if (strcmp(token->name, name) == 0)
            return token;
    }
    return NULL;
}

static struct ps_token *find_by_id_locked(struct ps_service *service, int id)
{
    struct tsv_hash_link *link;
    for (link = service->token_hash.hash_by_id[id_hash(id)]; link; link = link->next) {
        struct ps_token *token = tsv_container_of(link, struct ps_token, list_hash_by_id);
        if (token->id == id)
            return token;
    }
    return NULL;
}

/* On a hit mutex_token stays held, so the token cannot be deleted while the caller uses it, and
   the caller must end with token_unlock. On a miss the mutex is already released. */
struct ps_token *token_find_by_name(struct ps_service *service, const char *name)
{
    struct ps_token *token;
    tsv_mutex_lock(&service->mutex_token);
    token = find_by_name_locked(service, name);
    if (!token)
        tsv_mutex_unlock(&service->mutex_token);
    return token;
}

/* Follows the same locking as token_find_by_name: held on a hit, released on NULL. */
struct ps_token *token_find_by_id(struct ps_service *service, int id)
{
    struct ps_token *token;
    tsv_mutex_lock(&service->mutex_token);
    token = find_by_id_locked(service, id);
    if (!token)
        tsv_mutex_unlock(&service->mutex_token);
    return token;
}

/* Draws the next identifier; after the counter wraps, identifiers of live tokens and
 * values that would read as errors are skipped. mutex_token held. */
static int draw_token_id(struct ps_service *service)
{
    int id;
    for (;;) {
        id = tsv_atomic_inc_return(&service->token_next_id);
        if (id <= 0) {
            /* The next pass increments before it returns, so the first identifier tried after a
               wrap is TSV_TOKEN_ID_START + 1. */
            tsv_atomic_set(&service->token_next_id, TSV_TOKEN_ID_START);
            continue;
        }
        if (!find_by_id_locked(service, id))
            return id;
    }
}

struct ps_token *token_find_or_add(struct ps_service *service, const char *name, int *created)
{
    struct ps_token *token;
    size_t length = strnlen(name, TSV_TOKEN_NAME_BUFFER - 1);

    *created = 0;
    /* Held from the lookup through both hash insertions, so two callers with the same new name
       cannot both create it. */
    tsv_mutex_lock(&service->mutex_token);
    token = find_by_name_locked(service, name);
    if (token)
        return token;

    /* The name lives in the same block as the token: "abc" needs 3 + 1 bytes beyond the structure,
       and one tsv_free releases both. */
    token = (struct ps_token *)tsv_zalloc(sizeof(*token) + length + 1);
    if (!token) {
        tsv_mutex_unlock(&service->mutex_token);
        return NULL;
    }
    /* A new token starts without references; token_add_to_list_locked takes them. */
    tsv_atomic_set(&token->ref_count, 0);
    token->id = draw_token_id(service);
    memcpy(token->name, name, length);
    token->name[length] = '\0';
    buf_write_message(service->dev, "topicsvc token_add \"%s\" as token id %d (hashes %d and %d)\n",
                      token->name, token->id, id_hash(token->id), name_hash(token->name));
    /* The token joins the ordered list and both hash tables together; token_del has to undo all
       three. */
    tsv_list_add_tail(&token->list, &service->tokens);
    hash_add(&service->token_hash.hash_by_name[name_hash(token->name)], &token->list_hash_by_name);
    hash_add(&service->token_hash.hash_by_id[id_hash(token->id)], &token->list_hash_by_id);
    *created = 1;
    return token;
}

/* Returns -1 for an unknown name, which no token can have as its identifier since draw_token_id
   only yields positive values. The id is copied out before the unlock, after which the token may
   be gone. */
int token_find_id(struct ps_service *service, const char *name)
{
    struct ps_token *token = token_find_by_name(service, name);
    int id;
    if (!token)
        return -1;
    id = token->id;
    token_unlock(service);
    return id;
}

/* Does nothing without a destination or capacity, otherwise truncates and always terminates:
   "topic" into capacity 4 becomes "top". */
static void copy_name(char *destination, int capacity, const char *name)
{
    size_t length;
    if (!destination || capacity <= 0)
        return;
    length = strnlen(name, (size_t)capacity - 1);
    memcpy(destination, name, length);
    destination[length] = '\0';
}

/* Returns 1 when the id was found and 0 when not, in which case destination is left untouched. */
int token_get_name(struct ps_service *service, int id, char *destination, int capacity)
{
    struct ps_token *token = token_find_by_id(service, id);
    if (!token)
        return 0;
    copy_name(destination, capacity, token->name);
    token_unlock(service);
    return 1;
}

/* Linear scan by token address; a list has at most one entry per token because
   token_add_to_list_locked looks here first. */
static struct ps_token_list *find_entry(struct tsv_list *list, struct ps_token *token)
{
    struct tsv_list *pos;
    tsv_list_for_each(pos, list)
    {
        struct ps_token_list *entry = tsv_container_of(pos, struct ps_token_list, list);
        if (entry->token == token)
            return entry;
    }
    return NULL;
}

/* Raises the entry's count and the token's count together, so the token's total equals the sum
   over its entries. Adding a token twice to one list leaves one entry with count 2 and adds 2 to
   the token. The caller holds mutex_token, and list_mutex, which may be NULL, is taken inside it. */
int token_add_to_list_locked(struct ps_token *token, struct tsv_list *list, tsv_mutex *list_mutex)
{
    struct ps_token_list *entry;
    int result;

    if (list_mutex)
        tsv_mutex_lock(list_mutex);
    entry = find_entry(list, token);
    if (entry) {
        tsv_atomic_inc_return(&token->ref_count);
        result = tsv_atomic_inc_return(&entry->ref_count);
    } else {
        entry = (struct ps_token_list *)tsv_zalloc(sizeof(*entry));
        if (entry) {
            /* The token's count rises only with a held reference, so a failed
             * addition leaves nothing behind. */
            tsv_atomic_inc_return(&token->ref_count);
            entry->token = token;
            tsv_atomic_set(&entry->ref_count, 1);
            tsv_list_add_tail(&entry->list, list);
            result = 1;
        } else {
            result = -ENOMEM;
        }
    }
    if (list_mutex)
        tsv_mutex_unlock(list_mutex);
    return result;
}

/* Returns the entry's new count, -ENOENT for an unknown id or -ENOMEM. The name is copied out even
   when the addition then fails. */
int token_helper_add_to_list(struct ps_service *service, int id, struct tsv_list *list, tsv_mutex *list_mutex,
                             char *name_out, int name_capacity)
{
    struct ps_token *token = token_find_by_id(service, id);
    int result;

    if (!token)
        return -ENOENT;
    copy_name(name_out, name_capacity, token->name);
    result = token_add_to_list_locked(token, list, list_mutex);
    token_unlock(service);
    return result;
}

/* Gives back one reference, the reverse of token_helper_add_to_list. -ENOENT means either that the
   id is unknown or that the list has no entry for it; in the second case the name has still been
   copied out. */
int token_helper_remove_from_list(struct ps_service *service, int id, struct tsv_list *list,
                                  tsv_mutex *list_mutex, char *name_out, int name_capacity)
{
    struct ps_token *token = token_find_by_id(service, id);
    struct ps_token_list *entry;

    if (!token)
        return -ENOENT;
    /* Copied first because token_del below may free the token and its name. */
    copy_name(name_out, name_capacity, token->name);
    if (list_mutex)
        tsv_mutex_lock(list_mutex);
    entry = find_entry(list, token);
    if (!entry) {
        if (list_mutex)
            tsv_mutex_unlock(list_mutex);
        token_unlock(service);
        return -ENOENT;
    }
    /* Only the last reference removes the entry: at count 2 the entry stays with 1. */
    if (tsv_atomic_dec_return(&entry->ref_count) == 0) {
        tsv_list_del(&entry->list);
        tsv_free(entry);
    }
    if (list_mutex)
        tsv_mutex_unlock(list_mutex);
    /* mutex_token is still held from token_find_by_id, as token_del requires. */
    if (tsv_atomic_dec_return(&token->ref_count) == 0)
        token_del(service, token);
    token_unlock(service);
    return 0;
}

void token_del(struct ps_service *service, struct ps_token *token)
{
    char name[TSV_TOKEN_NAME_BUFFER];
    int id = token->id;

    tsv_list_del(&token->list);
    hash_del(&token->list_hash_by_name);
    hash_del(&token->list_hash_by_id);
    /* The name is saved, like the id above, because the trace line is written after the token has
       been freed. */
    copy_name(name, sizeof(name), token->name);
    tsv_free(token);
    buf_write_message(service->dev, "topicsvc token_del \"%s\" token id %d\n", name, id);
}

/* The splice call takes the source first, the reverse of this function's own order. */
void token_list_move(struct tsv_list *destination, struct tsv_list *source)
{
    tsv_list_splice_tail(source, destination);
}

/* Detaches the whole list under list_mutex, then settles the references under mutex_token alone.
   The locks nest in the same order as in the add and remove helpers, which prevents a deadlock
   between them. */
void token_list_release_all(struct ps_service *service, struct tsv_list *list, tsv_mutex *list_mutex)
{
    struct tsv_list taken;
    struct tsv_list *pos, *tmp;

    tsv_list_init(&taken);
    tsv_mutex_lock(&service->mutex_token);
    tsv_mutex_lock(list_mutex);
    token_list_move(&taken, list);
    tsv_mutex_unlock(list_mutex);

    /* Still under mutex_token, so no token can be deleted or looked up half-released. */
    tsv_list_for_each_safe(pos, tmp, &taken)
    {
        struct ps_token_list *entry = tsv_container_of(pos, struct ps_token_list, list);
        struct ps_token *token = entry->token;
        /* Read before the entry is freed, so all its references can be given back in one step: an
           entry with 3 takes a token from 5 to 2, or from 3 to 0, which deletes it. */
        int count = tsv_atomic_read(&entry->ref_count);
        tsv_list_del(&entry->list);
        tsv_free(entry);
        if (tsv_atomic_sub_return(count, &token->ref_count) <= 0)
            token_del(service, token);
    }
    tsv_mutex_unlock(&service->mutex_token);
}

/* Walks the list under mutex_token, so the caller must not already hold it. */
int token_count(struct ps_service *service)
{
    struct tsv_list *pos;
    int count = 0;
    tsv_mutex_lock(&service->mutex_token);
    tsv_list_for_each(pos, &service->tokens) count++;
    tsv_mutex_unlock(&service->mutex_token);
    return count;
}
