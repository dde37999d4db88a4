/* Token registry: names mapped to identifiers, each client's wanted, provided and
 * registered lists with reference counts. */
#ifndef TSV_TOKENS_H
#define TSV_TOKENS_H

#include "tsv_list.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ps_service;

#define TSV_TOKEN_HASH_SIZE 256
#define TSV_TOKEN_NAME_BUFFER 65 /* up to 64 characters and the terminator */

/* Bucket link: singly linked with a back link to whatever points at this entry. */
struct tsv_hash_link {
    struct tsv_hash_link *next;
    struct tsv_hash_link **pprev;
};

struct ps_token {
    struct tsv_list list; /* in ps_service.tokens, oldest first */
    struct tsv_hash_link list_hash_by_name;
    struct tsv_hash_link list_hash_by_id;
    int id;
    tsv_atomic_t ref_count; /* references held by all list entries */
    char name[];            /* NUL-terminated, allocated with the token */
};

struct ps_token_hash {
    struct tsv_hash_link *hash_by_name[TSV_TOKEN_HASH_SIZE];
    struct tsv_hash_link *hash_by_id[TSV_TOKEN_HASH_SIZE];
};

struct ps_token_list {
    struct tsv_list list;   /* in a client's list, order of first addition */
    struct ps_token *token; /* holds ref_count references on it */
    tsv_atomic_t ref_count;
};

/* Results marked locked come back with service->mutex_token held. */
struct ps_token *token_find_by_name(struct ps_service *service, const char *name); /* locked */
struct ps_token *token_find_by_id(struct ps_service *service, int id);             /* locked */
/* Finds name or creates it, as one step under mutex_token. Locked on success; NULL
 * (unlocked) when memory runs out. *created tells whether the token is new. */
struct ps_token *token_find_or_add(struct ps_service *service, const char *name, int *created);
int token_find_id(struct ps_service *service, const char *name);
int token_get_name(struct ps_service *service, int id, char *destination, int capacity);
/* Adds one reference of a token found locked to a client list: the entry's count or
 * -ENOMEM. */
int token_add_to_list_locked(struct ps_token *token, struct tsv_list *list, tsv_mutex *list_mutex);
int token_helper_add_to_list(struct ps_service *service, int id, struct tsv_list *list, tsv_mutex *list_mutex,
                             char *name_out, int name_capacity);
int token_helper_remove_from_list(struct ps_service *service, int id, struct tsv_list *list,
                                  tsv_mutex *list_mutex, char *name_out, int name_capacity);
/* Removes and frees a token; mutex_token held. */
void token_del(struct ps_service *service, struct ps_token *token);
void token_list_move(struct tsv_list *destination, struct tsv_list *source);
/* Gives back every reference a client list holds, deleting tokens left without any. */
void token_list_release_all(struct ps_service *service, struct tsv_list *list, tsv_mutex *list_mutex);
/* Number of live tokens. */
int token_count(struct ps_service *service);

#ifdef __cplusplus
}
#endif

#endif
