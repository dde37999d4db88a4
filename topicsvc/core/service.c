/* The registry of tokens and clients, and fan-out of one record to every wanting client. */
#include "service.h"

void service_init(struct ps_service *service, struct topicsvc_dev *dev)
{
    int i;
    tsv_list_init(&service->tokens);
    for (i = 0; i < TSV_TOKEN_HASH_SIZE; i++) {
        service->token_hash.hash_by_name[i] = NULL;
        service->token_hash.hash_by_id[i] = NULL;
    }
    tsv_atomic_set(&service->token_next_id, TSV_TOKEN_ID_START);
    tsv_mutex_init(&service->mutex_token);
    tsv_list_init(&service->clients);
    tsv_mutex_init(&service->mutex_clients);
    tsv_atomic_set(&service->client_next_id, TSV_CLIENT_ID_START);
    service->dev = dev;
}

/* Unlinks the clients without freeing them, then deletes the tokens. Both walks use the safe form
   because the current node leaves its list. Nobody may use the service any more, as its locks are
   destroyed at the end. */
void service_destroy(struct ps_service *service)
{
    struct tsv_list *pos, *tmp;

    tsv_mutex_lock(&service->mutex_clients);
    tsv_list_for_each_safe(pos, tmp, &service->clients) tsv_list_del(pos);
    tsv_mutex_unlock(&service->mutex_clients);

    tsv_mutex_lock(&service->mutex_token);
    tsv_list_for_each_safe(pos, tmp, &service->tokens)
    {
        struct ps_token *token = tsv_container_of(pos, struct ps_token, list);
        token_del(service, token);
    }
    tsv_mutex_unlock(&service->mutex_token);
    tsv_mutex_destroy(&service->mutex_token);
    tsv_mutex_destroy(&service->mutex_clients);
}

/* mutex_clients is held for the whole walk, so no client can leave the list during delivery; the
   clients' own locks are taken inside it. A client with a full queue loses only its own copy. */
void service_add_msg(struct ps_service *service, const struct ps_message *record, int wake_use_sync)
{
    struct tsv_list *pos;
    tsv_mutex_lock(&service->mutex_clients);
    tsv_list_for_each(pos, &service->clients)
    {
        struct ps_client *client = tsv_container_of(pos, struct ps_client, list);
        client_write_if_wanted(client, record, wake_use_sync);
    }
    tsv_mutex_unlock(&service->mutex_clients);
}

/* The caller holds mutex_clients, and should keep it while using the result, since the client may
   otherwise be unlinked. Returns NULL when no id matches. */
struct ps_client *service_find_client_no_lock(struct ps_service *service, int id)
{
    struct tsv_list *pos;
    tsv_list_for_each(pos, &service->clients)
    {
        struct ps_client *client = tsv_container_of(pos, struct ps_client, list);
        if (client->id == id)
            return client;
    }
    return NULL;
}
